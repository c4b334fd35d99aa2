// The viewer's context menu: what a right click (or the ContextMenu key, or Shift+F10) on a page
// offers for the point, the selection and the mark under the pointer, and the comment box it
// opens at the point.
import { useEffect, useLayoutEffect, useRef, useState, useSyncExternalStore } from "react";
import { AnnotationEditorType } from "pdfjs-dist";
import type { DocumentController } from "../workspace/documentController";
import type { ContextMenuState, ViewerController } from "./viewerController";
import { describeSelection, type SelectionInfo } from "./selection";
import { CommentBox, type CommentBoxState } from "../marks/AnnotateBar";
import { t } from "../i18n/i18n";
import { contextGroups, keyboardPoint, markAtPoint, menuKey, NOT_BUILT, placeMenu, type ContextAction, type ContextItem } from "./contextMenu";
import { copyText } from "../shell/clipboard";
import { workspace } from "../workspace/workspace";
import { findBoxOf } from "../find/findRegistry";

// The menu's record for a point of the stage (client coordinates), or null off the pages.
export function contextMenuAt(viewer: ViewerController, stage: HTMLElement, clientX: number, clientY: number): ContextMenuState | null {
  const element = document.elementFromPoint(clientX, clientY);
  const pageDiv = element?.closest<HTMLElement>(".page[data-page-number]") ?? viewer.pageDiv(viewer.page);
  if (!pageDiv) return null;
  const page = Number(pageDiv.dataset.pageNumber);
  const r = pageDiv.getBoundingClientRect();
  const px = clientX - r.left - pageDiv.clientLeft;
  const py = clientY - r.top - pageDiv.clientTop;
  const viewport = viewer.pdfViewer?.getPageView(page - 1)?.viewport as { convertToPdfPoint(x: number, y: number): number[] } | undefined;
  const pdfPoint = viewport ? (viewport.convertToPdfPoint(px, py) as [number, number]) : ([0, 0] as [number, number]);
  const outer = stage.getBoundingClientRect();
  // A selected line within 2 pixels of the point counts as the click's selection. The selection
  // is read now: the viewer's copy follows it only at the next frame.
  let selection: SelectionInfo | null = null;
  const current = describeSelection(document.getSelection(), stage);
  if (current) {
    for (const rect of Array.from(current.range.getClientRects())) {
      if (clientX >= rect.left - 2 && clientX <= rect.right + 2 && clientY >= rect.top - 2 && clientY <= rect.bottom + 2) {
        selection = current;
        break;
      }
    }
  }
  const marks = viewer.view.marks;
  const mark = selection ? null : (marks.markAt(clientX, clientY) ?? (viewport ? markAtPoint(marks.allMarks(), page - 1, pdfPoint) : null));
  return { page, x: clientX - outer.left, y: clientY - outer.top, pagePoint: [px, py], pdfPoint, selection, mark: mark?.id ?? null };
}

// Opens the menu from the keyboard, at the selection or the current page.
export function openFromKeyboard(viewer: ViewerController): boolean {
  const stage = viewer.container?.parentElement;
  if (!stage) return false;
  const selection = describeSelection(document.getSelection(), stage);
  const range = selection?.range.getClientRects()[0] ?? null;
  const pageBox = viewer.pageDiv(viewer.page)?.getBoundingClientRect() ?? null;
  const point = keyboardPoint(range ?? pageBox, viewer.usable());
  if (!point) return false;
  const menu = contextMenuAt(viewer, stage, point.x, point.y);
  if (!menu) return false;
  if (selection) {
    menu.selection = selection;
    menu.mark = null;
  }
  viewer.openContextMenu(menu);
  return true;
}

export const notAvailable = () => t("This feature is not available yet.", "Bu özellik henüz kullanılamıyor.");

const sleep = (ms: number) => new Promise((done) => setTimeout(done, ms));

interface FreeTextLayer {
  div: HTMLElement | null;
  createAndAddNewEditor(at: { offsetX: number; offsetY: number }, centred: boolean, data?: Record<string, unknown>): unknown;
}

// A text box at the PDF point of a page (index from 0), typed into at once.
export async function addTextAt(view: DocumentController, pageIndex: number, point: [number, number]): Promise<boolean> {
  const marks = view.marks;
  const doc = view.doc;
  marks.setTool("freetext");
  // pdf.js takes the mode before its layers follow, and a layer following it drops empty text
  // boxes: the box is made once the page's layer shows the mode.
  const layerOf = () => marks.ui?.getLayer(pageIndex) as unknown as FreeTextLayer | undefined;
  const ready = () => marks.ui?.getMode() === AnnotationEditorType.FREETEXT && !!layerOf()?.div?.classList.contains("freetextEditing");
  for (let i = 0; i < 120 && !ready(); i++) await sleep(25);
  if (!ready() || view.doc !== doc) return false;
  const pv = marks.pageView(pageIndex);
  if (!pv) return false;
  // The editor layer lies over the page as shown, so its pixels are the viewport's.
  const [x, y] = pv.viewport.convertToViewportPoint(point[0], point[1]);
  if (!(Number.isFinite(x) && Number.isFinite(y))) return false;
  return !!layerOf()!.createAndAddNewEditor({ offsetX: x, offsetY: y }, false, {});
}

// A PNG, JPEG or WebP chosen in the file chooser, placed at the point.
function chooseImage(view: DocumentController, pageIndex: number, point: [number, number]): void {
  const input = document.createElement("input");
  input.type = "file";
  input.accept = "image/png,image/jpeg,image/webp";
  input.style.display = "none";
  input.addEventListener("change", () => {
    const file = input.files?.[0] ?? null;
    input.remove();
    if (!file) return;
    view.showMessage(t("Adding image…", "Görüntü ekleniyor…"));
    view.marks.addImage(file, pageIndex, point).then(
      () => {
        // The busy line goes once the image is there (unless another message took its place).
        if (view.message === t("Adding image…", "Görüntü ekleniyor…")) {
          view.message = null;
          view.changed();
        }
      },
      () => view.showMessage(t("Couldn't add this image.", "Bu görüntü eklenemedi.")),
    );
  });
  input.addEventListener("cancel", () => input.remove());
  document.body.appendChild(input);
  input.click();
}

// The page's text items joined with spaces, white space collapsed, cut to 12,000 characters.
async function pageTextForAi(view: DocumentController, page: number): Promise<string> {
  try {
    const content = await view.doc?.pdf.doc.getPage(page).then((p) => p.getTextContent());
    const text = (content?.items ?? []).map((item) => ("str" in item ? item.str : "")).join(" ");
    return text.replace(/\s+/g, " ").trim().slice(0, 12_000);
  } catch {
    return "";
  }
}

function restoreSelection(info: SelectionInfo): void {
  const selection = document.getSelection();
  if (!selection) return;
  selection.removeAllRanges();
  selection.addRange(info.range.cloneRange());
}

// Runs one entry for the menu's record; `openBox` shows the comment box.
export function runContextAction(view: DocumentController, menu: ContextMenuState, action: ContextAction, openBox: (box: CommentBoxState) => void): void {
  const viewer = view.viewer;
  const marks = view.marks;
  if (NOT_BUILT.has(action)) {
    view.showMessage(notAvailable());
    return;
  }
  const selection = menu.selection;
  switch (action) {
    case "highlight":
      if (selection) restoreSelection(selection);
      void marks.highlightArmed();
      return;
    case "underline":
    case "strikeout":
      if (selection) restoreSelection(selection);
      marks.underlineSelection(action);
      return;
    case "comment":
      if (selection) openBox({ page: selection.page - 1, point: [0, 0], left: selection.box.left, top: selection.box.bottom + 6, range: selection.range.cloneRange() });
      else openBox({ page: menu.page - 1, point: menu.pdfPoint, left: menu.x, top: menu.y, range: null });
      return;
    case "share":
      if (selection) void import("../share/openShare").then((m) => m.sharePassage(view, selection.rawText, selection.page));
      return;
    case "sign":
      marks.setTool("sign");
      return;
    case "sharePdf":
      void import("../share/openShare").then((m) => m.shareDocument(view));
      return;
    case "copy":
      if (selection)
        void copyText(selection.rawText).then((ok) => {
          if (!ok) view.showMessage(t("Couldn't copy text.", "Metin kopyalanamadı."));
        });
      return;
    case "annotate": {
      if (viewer.focusMode) viewer.toggleFocusMode(false);
      requestAnimationFrame(() => document.querySelector<HTMLElement>(`.document-view[data-view="${CSS.escape(view.id)}"] .annotate-bar button`)?.focus());
      return;
    }
    case "markComment": {
      const mark = menu.mark ? marks.markById(menu.mark) : undefined;
      if (mark) openBox({ page: mark.page, point: menu.pdfPoint, left: menu.x, top: menu.y, range: null, mark: mark.id, text: mark.note });
      return;
    }
    case "deleteMark":
      if (menu.mark) marks.remove(menu.mark);
      return;
    case "bookmark":
      viewer.toggleBookmark(menu.page);
      return;
    case "export":
      void import("../export/openExport").then((m) => m.openExportDialog(view));
      return;
    case "editText":
      void import("../editText/openEditText").then((m) => m.openEditText(view, menu.page));
      return;
    case "redact":
      // With a selection its lines become the first marks; without, the workspace opens on the page.
      void Promise.all([import("../redaction/openRedaction"), import("./selectionRegions")]).then(([m, r]) =>
        m.openRedaction(view, selection ? { page: selection.page, regions: r.selectionRegions(viewer, selection.range), fromSelection: true } : { page: menu.page }),
      );
      return;
    case "arrange":
      void import("../organiser/openOrganiser").then((m) => m.openOrganiser(view, { pages: [menu.page] }));
      return;
    case "snapshot":
      view.snapshotPanel = true;
      view.changed();
      viewer.armCapture("area");
      return;
    case "addText":
      void addTextAt(view, menu.page - 1, menu.pdfPoint)
        .catch(() => false)
        .then((ok) => {
          if (!ok) view.showMessage(t("Couldn't add text here.", "Buraya metin eklenemedi."));
        });
      return;
    case "addImage":
      chooseImage(view, menu.page - 1, menu.pdfPoint);
      return;
    case "find":
      findBoxOf(view.id)?.focusAndSelect();
      return;
    case "askAi":
      if (selection) view.askAi({ page: selection.page, text: selection.rawText });
      return;
    case "askAiPage":
      void pageTextForAi(view, menu.page).then((text) => view.askAi({ page: menu.page, text }));
      return;
    case "rotate":
      viewer.rotate(90);
      return;
    case "properties":
      workspace.action("info");
      return;
  }
}

// What closes the menu when it changes: the tool, the panels and the document.
export function contextKey(view: DocumentController): string {
  const v = view.viewer;
  return [view.marks.tool, v.sidebar, v.sidebarTab, v.leftBar, v.searchPanel, v.focusMode, v.presenting, view.snapshotPanel, view.commentsPanel, view.doc?.id ?? "", view.opening].join("|");
}

function MenuBody({ view, menu, stage, onBox }: { view: DocumentController; menu: ContextMenuState; stage: HTMLElement; onBox(box: CommentBoxState): void }) {
  const viewer = view.viewer;
  const box = useRef<HTMLDivElement>(null);
  const [size, setSize] = useState({ width: 220, height: 320 });
  const groups = contextGroups({ selection: menu.selection !== null, mark: menu.mark !== null && !!view.marks.markById(menu.mark), bookmarked: viewer.isBookmarked(menu.page), snapshotsFull: view.snapshots.full });

  useLayoutEffect(() => {
    const element = box.current;
    if (!element) return;
    const next = { width: element.offsetWidth, height: element.scrollHeight };
    if (next.width !== size.width || next.height !== size.height) setSize(next);
  });
  useEffect(() => {
    box.current?.querySelector<HTMLButtonElement>('[role="menuitem"]:not(:disabled)')?.focus();
    const away = (event: PointerEvent) => {
      if (box.current && !box.current.contains(event.target as Node)) viewer.closeContextMenu();
    };
    document.addEventListener("pointerdown", away, true);
    return () => document.removeEventListener("pointerdown", away, true);
  }, [viewer, menu]);

  const outer = stage.getBoundingClientRect();
  const area = viewer.usable();
  const bounds = area.right > area.left ? { left: area.left - outer.left, top: area.top - outer.top, right: area.right - outer.left, bottom: area.bottom - outer.top } : { left: 0, top: 0, right: stage.clientWidth, bottom: stage.clientHeight };
  const place = placeMenu({ x: menu.x, y: menu.y }, size, bounds);

  const run = (action: ContextAction) => {
    viewer.closeContextMenu();
    runContextAction(view, menu, action, onBox);
  };
  const onKeyDown = (event: React.KeyboardEvent) => {
    const buttons = Array.from(box.current?.querySelectorAll<HTMLButtonElement>('[role="menuitem"]:not(:disabled)') ?? []);
    const at = buttons.indexOf(document.activeElement as HTMLButtonElement);
    const next = menuKey(event.key, at, buttons.map((b) => b.closest(".context-quick-row") !== null));
    if (next === null) return;
    event.stopPropagation();
    if (next === "leave") {
      viewer.closeContextMenu();
      return;
    }
    event.preventDefault();
    if (next === "close") {
      viewer.closeContextMenu();
      viewer.container?.focus({ preventScroll: true });
    } else if (next === "activate") buttons[at]?.click();
    else buttons[next]?.focus();
  };
  const button = (entry: ContextItem) => (
    <button key={`${entry.action}:${entry.label}`} type="button" role="menuitem" className="menu-item" data-action={entry.action} disabled={entry.disabled} onClick={() => run(entry.action)}>
      <span className="menu-label">{entry.label}</span>
      {entry.shortcut ? <span className="menu-shortcut">{entry.shortcut}</span> : null}
    </button>
  );
  return (
    <div
      ref={box}
      role="menu"
      aria-label={t("Page actions", "Sayfa işlemleri")}
      className="menu viewer-context-menu"
      data-popup
      style={{ position: "absolute", left: place.left, top: place.top, maxHeight: place.maxHeight, overflowY: "auto" }}
      onKeyDown={onKeyDown}
      onContextMenu={(e) => e.preventDefault()}
    >
      {groups.map((group, i) => (
        <div key={i} role="group" className={group.row ? "context-quick-row" : "context-group"} aria-label={group.row ? t("Quick actions", "Hızlı işlemler") : undefined}>
          {i > 0 ? <div role="separator" className="menu-separator" /> : null}
          {group.items.map(button)}
        </div>
      ))}
    </div>
  );
}

// The menu of a document view and the comment box it opened; closed on any change of tool, panel
// or document.
export function ViewerContextMenu({ view, stage }: { view: DocumentController; stage: HTMLElement }) {
  const viewer = view.viewer;
  useSyncExternalStore(
    (fn) => view.marks.subscribe(fn),
    () => `${view.marks.revision}:${view.marks.tool}`,
  );
  useSyncExternalStore(
    (fn) => view.subscribe(fn),
    () => view.snapshotVersion,
  );
  const [box, setBox] = useState<CommentBoxState | null>(null);
  const menu = viewer.contextMenu;
  const key = contextKey(view);
  const opened = useRef<{ menu: ContextMenuState; key: string } | null>(null);
  useEffect(() => {
    if (!menu) {
      opened.current = null;
      return;
    }
    if (opened.current?.menu !== menu) opened.current = { menu, key };
    else if (opened.current.key !== key) viewer.closeContextMenu();
  }, [menu, key, viewer]);
  const doc = view.doc;
  useEffect(() => setBox(null), [doc]);
  return (
    <>
      {menu ? <MenuBody view={view} menu={menu} stage={stage} onBox={setBox} /> : null}
      {box ? <CommentBox view={view} state={box} onClose={() => setBox(null)} /> : null}
    </>
  );
}
