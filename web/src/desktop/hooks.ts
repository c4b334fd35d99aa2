// The page's half of the native hooks: menu actions, opened files and the close handshake, plus
// the page's own window handling (title-bar dragging and external links).
import { invoke } from "./ipc";
import { isWaitingForChoice } from "../shell/dialogs";
import type { BridgeInternals } from "./bridge";

declare global {
  interface Window {
    __tarvikDispatchMenuAction?: (id: unknown) => void;
    __tarvikOnNativeOpenFile?: () => Promise<boolean>;
    __tarvikPrepareClose?: (requestId: number) => Promise<void>;
  }
}

export const ACK_INTERVAL_MS = 1_000;

export function dispatchMenuAction(internals: BridgeInternals, id: unknown): void {
  if (typeof id !== "string" || id === "") return;
  if (id === "open") {
    // The native picker first; the page's own opener only when that attempt failed.
    internals.pickAndOpen().catch(() => internals.menuActionListeners.emit("open"));
    return;
  }
  internals.menuActionListeners.emit(id);
}

export async function prepareClose(internals: BridgeInternals, requestId: number): Promise<void> {
  const handlers = internals.beforeCloseHandlers.list();
  // Without handlers the page stays silent and the native watchdog decides.
  if (handlers.length === 0) return;
  const ack = () => invoke("tarvik_close_ack", { requestId, waitingForChoice: isWaitingForChoice() });
  try {
    if ((await ack()) !== true) return;
  } catch {
    return;
  }
  const again = () => {
    ack().catch(() => undefined);
  };
  const timer = setInterval(again, ACK_INTERVAL_MS);
  const observer = new MutationObserver(again);
  if (document.body) observer.observe(document.body, { childList: true });
  let agreed = true;
  try {
    for (const handler of handlers) {
      if ((await handler()) === false) {
        agreed = false;
        break;
      }
    }
  } catch {
    agreed = false;
  } finally {
    clearInterval(timer);
    observer.disconnect();
  }
  try {
    await invoke(agreed ? "tarvik_close_ready" : "tarvik_close_cancel", { requestId });
  } catch {
    // The native side keeps its own clock.
  }
}

const EXTERNAL_PREFIXES = ["https://", "http://", "mailto:", "sms:"];

function isExternal(address: string): boolean {
  return EXTERNAL_PREFIXES.some((prefix) => address.startsWith(prefix));
}

const DRAG_REGIONS =
  ".topbar, .topbar-row-primary, .topbar-row-secondary, .document-tabs, .document-tab-list, .welcome-head, .Titlebar, [data-tarvik-drag-region]";
const NOT_DRAGGABLE =
  'button, a, input, select, textarea, label, [role="button"], [role="tab"], [role="menuitem"], [contenteditable=""], [contenteditable="true"], .document-tab, .no-drag';

export function isDragPress(event: MouseEvent): boolean {
  if (event.button !== 0) return false;
  const target = event.target instanceof Element ? event.target : null;
  if (!target || !target.closest(DRAG_REGIONS)) return false;
  if (target.closest(NOT_DRAGGABLE)) return false;
  return !(target instanceof HTMLElement && target.isContentEditable);
}

export function installPageHooks(internals: BridgeInternals): void {
  window.__tarvikDispatchMenuAction = (id) => dispatchMenuAction(internals, id);
  window.__tarvikOnNativeOpenFile = () => internals.drainOpenFiles().catch(() => false);
  window.__tarvikPrepareClose = (requestId) => prepareClose(internals, requestId);

  const browserOpen = window.open.bind(window);
  window.open = ((url?: string | URL, target?: string, features?: string) => {
    const address = url === undefined ? "" : String(url);
    if (isExternal(address)) {
      void internals.openExternal(address);
      return null;
    }
    return browserOpen(url, target, features);
  }) as typeof window.open;

  document.addEventListener(
    "click",
    (event) => {
      if (event.defaultPrevented) return;
      const link = event.target instanceof Element ? event.target.closest("a[href]") : null;
      if (!(link instanceof HTMLAnchorElement)) return;
      // The written address: relative links stay on the page's own origin.
      const address = (link.getAttribute("href") ?? "").trim();
      const taken = link.target === "_blank" || address.startsWith("mailto:") || address.startsWith("sms:");
      if (!taken || !isExternal(address)) return;
      event.preventDefault();
      void internals.openExternal(address);
    },
    true,
  );

  document.addEventListener("mousedown", (event) => {
    if (!isDragPress(event)) return;
    event.preventDefault();
    if (event.detail === 2) invoke("tarvik_toggle_maximize").catch(() => undefined);
    else if (event.detail <= 1) invoke("tarvik_start_dragging").catch(() => undefined);
  });
}
