// Reading positions ("tarvik:view:{recordId}"), written in batches, and the stored active
// document.
import { localStore } from "../shell/storage";
import { emitPageEvent } from "../shell/pageEvents";
import { t } from "../i18n/i18n";

export type ViewScale = "auto" | "page-width" | "page-fit" | number;

export interface ViewState {
  page: number;
  scale: ViewScale;
  rotation: 0 | 90 | 180 | 270;
  sidebar: boolean;
  spread: boolean;
  top?: number;
  left?: number;
  viewportWidth?: number;
}

const PREFIX = "tarvik:view:";
export const WRITE_DELAY_MS = 2_000;

function validScale(value: unknown): value is ViewScale {
  if (value === "auto" || value === "page-width" || value === "page-fit") return true;
  const n = typeof value === "string" && value.trim() !== "" ? Number(value) : value;
  return typeof n === "number" && Number.isFinite(n) && n >= 0.1 && n <= 25;
}

// A stored position, or null when any rule fails; a bad viewportWidth alone is dropped.
export function parseViewState(text: string | null): ViewState | null {
  if (!text) return null;
  let value: unknown;
  try {
    value = JSON.parse(text);
  } catch {
    return null;
  }
  if (!value || typeof value !== "object") return null;
  const v = value as Record<string, unknown>;
  if (typeof v.page !== "number" || !Number.isInteger(v.page) || v.page < 1) return null;
  if (!validScale(v.scale)) return null;
  if (![0, 90, 180, 270].includes(v.rotation as number)) return null;
  if (typeof v.sidebar !== "boolean" || typeof v.spread !== "boolean") return null;
  const scale = typeof v.scale === "string" && !["auto", "page-width", "page-fit"].includes(v.scale) ? Number(v.scale) : v.scale;
  const out: ViewState = {
    page: v.page,
    scale: scale as ViewScale,
    rotation: v.rotation as ViewState["rotation"],
    sidebar: v.sidebar,
    spread: v.spread,
  };
  if (typeof v.top === "number" && Number.isFinite(v.top)) out.top = v.top;
  if (typeof v.left === "number" && Number.isFinite(v.left)) out.left = v.left;
  if (typeof v.viewportWidth === "number" && Number.isFinite(v.viewportWidth) && v.viewportWidth > 0 && v.viewportWidth <= 100_000) {
    out.viewportWidth = v.viewportWidth;
  }
  return out;
}

const pending = new Map<string, string>();
let timer: ReturnType<typeof setTimeout> | null = null;

export function readViewText(recordId: string): string | null {
  return pending.get(recordId) ?? localStore.read(PREFIX + recordId);
}

export function readViewState(recordId: string): ViewState | null {
  return parseViewState(readViewText(recordId));
}

export function flushReadingPositions(): void {
  if (timer !== null) clearTimeout(timer);
  timer = null;
  let failed = false;
  for (const [id, text] of pending) {
    try {
      localStore.write(PREFIX + id, text);
    } catch {
      failed = true;
    }
  }
  pending.clear();
  if (failed) {
    emitPageEvent("quenlowpdf:storage-error", t("Couldn't save your reading position on this device.", "Okuma konumunuz bu cihaza kaydedilemedi."));
  }
}

// A fixed zoom is stored as its text ("1" for actual size).
export function viewStateText(state: ViewState): string {
  return JSON.stringify({ ...state, scale: typeof state.scale === "number" ? String(state.scale) : state.scale });
}

export function writeViewState(recordId: string, state: ViewState): void {
  pending.set(recordId, viewStateText(state));
  if (timer === null) timer = setTimeout(flushReadingPositions, WRITE_DELAY_MS);
}

export function forgetViewState(recordId: string): void {
  pending.delete(recordId);
  localStore.remove(PREFIX + recordId);
}

let watching = false;

// Pending positions are written at once when the page is hidden or unloaded.
export function watchPageHide(): void {
  if (watching || typeof window === "undefined") return;
  watching = true;
  window.addEventListener("pagehide", flushReadingPositions);
  window.addEventListener("beforeunload", flushReadingPositions);
  document.addEventListener("visibilitychange", () => {
    if (document.visibilityState === "hidden") flushReadingPositions();
  });
}

const ACTIVE = "tarvik:active-document";

export function readActiveDocument(): string | null {
  return localStore.read(ACTIVE);
}

export function storeActiveDocument(recordId: string | null): void {
  try {
    if (recordId === null) {
      localStore.remove(ACTIVE);
      if (localStore.read(ACTIVE) !== null) throw new Error("kept");
    } else {
      localStore.write(ACTIVE, recordId);
    }
  } catch {
    emitPageEvent("quenlowpdf:storage-error", t("Couldn't remember the open PDF on this device.", "Açık PDF bu cihazda hatırlanamadı."));
  }
}
