// The view preferences ("1"/"0" in local storage) and the page view a document keeps for itself.
import { localStore } from "../shell/storage";

export const PREFS = {
  spread: { key: "tarvik:spread", fallback: false },
  showCover: { key: "tarvik:show-cover", fallback: false },
  scrolling: { key: "tarvik:scrolling", fallback: true },
  pageStill: { key: "tarvik:page-still", fallback: true },
  leftBar: { key: "tarvik:left-bar", fallback: true },
} as const;

export type PrefName = keyof typeof PREFS;

export function readPref(name: PrefName): boolean {
  const { key, fallback } = PREFS[name];
  const value = localStore.read(key);
  if (value === "1") return true;
  if (value === "0") return false;
  return fallback;
}

// Answers whether the value was written.
export function writePref(name: PrefName, value: boolean): boolean {
  try {
    localStore.write(PREFS[name].key, value ? "1" : "0");
    return true;
  } catch {
    return false;
  }
}

export interface PageView {
  spread: boolean;
  showCover: boolean;
  scrolling: boolean;
}

const PAGE_VIEW = "tarvik:pageview:";

// The global three, overridden by what the document stored for itself.
export function readPageView(recordId: string | undefined): PageView {
  const global: PageView = { spread: readPref("spread"), showCover: readPref("showCover"), scrolling: readPref("scrolling") };
  if (!recordId) return global;
  const text = localStore.read(PAGE_VIEW + recordId);
  if (!text) return global;
  try {
    const value = JSON.parse(text) as Partial<Record<keyof PageView, unknown>>;
    return {
      spread: typeof value.spread === "boolean" ? value.spread : global.spread,
      showCover: typeof value.showCover === "boolean" ? value.showCover : global.showCover,
      scrolling: typeof value.scrolling === "boolean" ? value.scrolling : global.scrolling,
    };
  } catch {
    return global;
  }
}

// A change of spread, cover or scrolling: the global preference and the document's own page view.
export function writePageView(recordId: string | undefined, view: PageView, changed: "spread" | "showCover" | "scrolling"): boolean {
  let ok = writePref(changed, view[changed]);
  if (recordId) {
    try {
      localStore.write(PAGE_VIEW + recordId, JSON.stringify({ spread: view.spread, showCover: view.showCover, scrolling: view.scrolling }));
    } catch {
      ok = false;
    }
  }
  return ok;
}

const PANEL_WIDTH = "tarvik:left-panel-width";
export const DEFAULT_PANEL_WIDTH = 264;

export function panelWidthLimit(windowWidth: number): number {
  return Math.max(210, Math.min(520, windowWidth * 0.44));
}

export function readPanelWidth(windowWidth: number): number {
  const value = Number(localStore.read(PANEL_WIDTH));
  if (!Number.isFinite(value) || value <= 0) return Math.min(DEFAULT_PANEL_WIDTH, panelWidthLimit(windowWidth));
  return Math.round(Math.min(panelWidthLimit(windowWidth), Math.max(210, value)));
}

export function writePanelWidth(width: number): void {
  try {
    localStore.write(PANEL_WIDTH, String(Math.round(width)));
  } catch {
    // The width applies for this run.
  }
}
