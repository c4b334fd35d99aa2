// The viewer's key handler (the focused document view), in its order: Escape, the modal tools,
// the shell's keys, the keys with Ctrl, the keys without modifiers and page navigation.
import { aiPanelHolds, sendAiFontZoom } from "../ai/panel/attention";
import type { Workspace } from "../workspace/workspace";
import type { DocumentController } from "../workspace/documentController";
import { atEdge, EDGE, FORWARD, ignoredTarget, navKeyOf, type NavKey } from "./navigation";
import { presentationCommand } from "./Presentation";
import { findBoxOf } from "../find/findRegistry";
import { openFromKeyboard } from "./ViewerContextMenu";
import { leaveFullscreen } from "../shell/fullscreen";
import { isEditing, isTyping } from "./typing";

function modalOpen(): boolean {
  return document.querySelector(".modal-layer, .confirm-dialog-backdrop, .notice-dialog-backdrop") !== null;
}

// Escape, in its order of precedence; answers whether it did something.
function escape(view: DocumentController): boolean {
  const viewer = view.viewer;
  if (findBoxOf(view.id)?.escape()) return true;
  // The comment box, also when the focus has left it: Escape presses its close button.
  const box = document.querySelector<HTMLElement>(`.document-view[data-view="${CSS.escape(view.id)}"] .comment-box`);
  if (box) {
    box.querySelector<HTMLButtonElement>("button[data-close]")?.click();
    return true;
  }
  if (viewer.capture) {
    viewer.armCapture(null);
    return true;
  }
  if (viewer.contextMenu) {
    viewer.closeContextMenu();
    return true;
  }
  if (viewer.searchPanel) {
    viewer.setSearchPanel(false);
    return true;
  }
  if (viewer.cardOpen) {
    viewer.closeCard();
    return true;
  }
  if (view.snapshotPanel) {
    view.snapshotPanel = false;
    view.changed();
    return true;
  }
  if (view.commentsPanel) {
    view.commentsPanel = false;
    view.changed();
    return true;
  }
  if (viewer.focusMode) {
    viewer.toggleFocusMode(false);
    return true;
  }
  if (view.marks.tool !== "select") {
    view.marks.setTool("select");
    return true;
  }
  return false;
}

function scrollBy(container: HTMLElement, key: NavKey): void {
  const forward = FORWARD.has(key);
  const page = key === "Space" || key === "ShiftSpace" || key === "PageDown" || key === "PageUp";
  const amount = page ? Math.max(40, container.clientHeight - 40) : 40;
  container.scrollBy({ top: forward ? amount : -amount });
}

// Page navigation: scroll until the edge, then turn the page.
export function navigate(view: DocumentController, key: NavKey, target: EventTarget | null): boolean {
  const viewer = view.viewer;
  const container = viewer.container;
  if (!container || !viewer.ready) return false;
  if (ignoredTarget(target instanceof Element ? target : null, key, container)) return false;
  const horizontal = key === "ArrowLeft" || key === "ArrowRight";
  const focusInside = container.contains(document.activeElement);
  if (viewer.scrolling && !horizontal) {
    // Continuous scrolling keeps the browser's own scrolling; from outside the container it is
    // done here.
    if (focusInside) return false;
    scrollBy(container, key);
    return true;
  }
  const forward = FORWARD.has(key);
  const box = container.getBoundingClientRect();
  const edges = { top: box.top, bottom: box.top + container.clientHeight };
  // The drawn part of each page, without its transparent border.
  const visible = Array.from(container.querySelectorAll<HTMLElement>(".page[data-page-number]"))
    .map((div) => {
      const r = div.getBoundingClientRect();
      return { top: r.top + div.clientTop, bottom: r.top + div.clientTop + div.clientHeight, height: div.clientHeight };
    })
    .filter((r) => r.bottom > edges.top && r.top < edges.bottom && r.height > 0);
  const remaining = forward ? container.scrollHeight - container.clientHeight - container.scrollTop : container.scrollTop;
  if (!atEdge(edges, visible, forward) && remaining > EDGE) {
    scrollBy(container, key);
    return true;
  }
  const before = viewer.page;
  if (forward) viewer.next();
  else {
    viewer.previous();
    if (viewer.page !== before) requestAnimationFrame(() => viewer.showBottomOf(viewer.page));
  }
  return true;
}

function digit(event: KeyboardEvent, n: number): boolean {
  return event.code === `Digit${n}` || event.code === `Numpad${n}`;
}

// Escape in a text box, seen before pdf.js commits the box and keeps the key to itself: then
// the box is let go as by its Done button, and the text tool is left.
export function textBoxEscape(event: KeyboardEvent, workspace: Workspace): void {
  const target = event.target instanceof Element ? event.target : null;
  if (event.key !== "Escape" || event.ctrlKey || event.metaKey || !target?.closest(".annotationEditorLayer .freeTextEditor")) return;
  const view = workspace.focused;
  if (!view?.doc) return;
  setTimeout(() => {
    view.marks.commitActiveFreeText();
    if (view.marks.tool === "freetext") view.marks.setTool("select");
  }, 0);
}

// Answers whether the key was handled (the caller then prevents its default).
export function handleViewerKey(event: KeyboardEvent, workspace: Workspace): boolean {
  const view = workspace.focused;
  const viewer = view?.viewer;
  const target = event.target;
  const element = target instanceof Element ? target : null;
  if (element?.closest(".viewer-context-menu")) return false;
  const typing = isTyping(target);
  const mod = /Mac/.test(navigator.platform) ? event.metaKey : event.ctrlKey;
  const key = event.key;

  if (view && viewer?.presenting) {
    if (mod || event.altKey) return false;
    return presentationCommand(view, key, event.shiftKey);
  }

  // 1. Escape; with nothing of the view's to close, it leaves full screen (as F11 entered it).
  if (key === "Escape" && !typing && !mod) {
    if (view?.doc && escape(view)) return true;
    if (!modalOpen()) void leaveFullscreen();
    return false;
  }
  // 2. No further keys while a modal tool is open.
  if (modalOpen()) return false;
  // 3. The shell's keys.
  if (mod && !event.altKey) {
    const lower = key.length === 1 ? key.toLowerCase() : key;
    if (lower === "," && !event.shiftKey) return act(workspace, "settings");
    if (lower === "o") return act(workspace, event.shiftKey ? "url" : "open");
  }
  if (key === "?" && !isEditing(target) && !event.ctrlKey && !event.metaKey && !event.altKey) return act(workspace, "shortcuts");
  if (!view?.doc || !viewer) return false;

  // 4. With a document, keys with Ctrl.
  if (mod && !event.altKey) {
    const lower = key.length === 1 ? key.toLowerCase() : key;
    if (event.shiftKey && digit(event, 1)) return act(workspace, "leftBar");
    if (event.shiftKey && digit(event, 2)) return act(workspace, "rightBar");
    if (event.shiftKey && lower === "l") return act(workspace, "present");
    // pdf.js's editor manager listens for the same keys on the window while one of its tools is
    // armed or an editor is selected: it must not take a second step.
    if (lower === "z" && !typing) {
      event.stopImmediatePropagation();
      return act(workspace, event.shiftKey ? "redo" : "undo");
    }
    if (lower === "y" && !typing && !event.shiftKey) {
      event.stopImmediatePropagation();
      return act(workspace, "redo");
    }
    if (lower === "f" && !event.shiftKey) return act(workspace, "find");
    if (lower === "g") {
      const box = findBoxOf(view.id);
      if (box && box.hasQuery()) box.step(event.shiftKey);
      else box?.focusAndSelect();
      return true;
    }
    if (lower === "s") return act(workspace, event.shiftKey ? "saveAs" : "save");
    if (lower === "p" && !event.shiftKey) return act(workspace, "print");
    const zoomDelta = key === "=" || key === "+" ? 1 : key === "-" || key === "_" ? -1 : key === "0" || digit(event, 0) ? 0 : null;
    if (zoomDelta !== null && aiPanelHolds()) {
      sendAiFontZoom(zoomDelta);
      return true;
    }
    if (key === "=" || key === "+") return act(workspace, "zoomIn");
    if (key === "-" || key === "_") return act(workspace, "zoomOut");
    if (key === "0" || digit(event, 0)) {
      viewer.setZoom("auto");
      return true;
    }
    if (key === "\\") return act(workspace, "panel");
    return false;
  }
  if (key === "F11" && !mod && !event.altKey) return act(workspace, "fullscreen");
  if (event.ctrlKey || event.metaKey || event.altKey) return false;

  // The context menu from the keyboard.
  if ((key === "ContextMenu" || (key === "F10" && event.shiftKey)) && !typing) return openFromKeyboard(viewer);

  // 5. Keys without modifiers, not while typing.
  if (isEditing(target)) return false;
  if (!event.shiftKey || key === " ") {
    switch (key.length === 1 ? key.toLowerCase() : key) {
      case "f":
        viewer.toggleFocusMode();
        return true;
      case "2":
        viewer.setSpread(!viewer.spread);
        return true;
      case "r":
        viewer.rotate(90);
        return true;
      case "h":
        if (viewer.selection) void view.marks.highlightArmed();
        else view.marks.setTool("highlight");
        return true;
      case "u":
        if (viewer.selection) view.marks.underlineSelection("underline");
        else view.marks.setTool("underline");
        return true;
      case "v":
        view.marks.setTool("select");
        return true;
      case "d":
        view.marks.setTool("ink");
        return true;
      case "t":
        view.marks.setTool("freetext");
        return true;
      case "Home":
        viewer.first();
        return true;
      case "End":
        viewer.last();
        return true;
    }
  }
  const nav = navKeyOf(event);
  if (nav) return navigate(view, nav, target);
  return false;
}

function act(workspace: Workspace, id: string): boolean {
  workspace.action(id);
  return true;
}
