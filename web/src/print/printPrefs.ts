// The print dialog's remembered choices (local storage "tarvik:print-prefs"): each member is
// taken only when valid, otherwise its default stays.
export const PRINT_PREFS_KEY = "tarvik:print-prefs";

export const PAPERS = ["A4", "Letter", "Legal", "A3", "A5"] as const;
export const SIZINGS = ["fit", "actual", "shrink", "custom"] as const;
export const ORIENTATIONS = ["auto", "portrait", "landscape"] as const;
export const NUPS = [1, 2, 4, 6, 9, 16] as const;
export const ORDERS = ["across", "down"] as const;
export const DUPLEXES = ["off", "long", "short"] as const;

export type Paper = (typeof PAPERS)[number];
export type Sizing = (typeof SIZINGS)[number];
export type Orientation = (typeof ORIENTATIONS)[number];
export type Nup = (typeof NUPS)[number];
export type Order = (typeof ORDERS)[number];
export type Duplex = (typeof DUPLEXES)[number];

export interface PrintPrefs {
  printer: string;
  copies: number;
  grayscale: boolean;
  sizing: Sizing;
  scale: number;
  paper: Paper;
  orientation: Orientation;
  nup: Nup;
  order: Order;
  border: boolean;
  duplex: Duplex;
}

// Letter where the web view's language is that of the United States, Canada or the Philippines.
export function localePaper(language: string = typeof navigator === "undefined" ? "" : navigator.language): Paper {
  return ["en-us", "en-ca", "en-ph"].includes(String(language).toLowerCase()) ? "Letter" : "A4";
}

export function defaultPrintPrefs(language?: string): PrintPrefs {
  return {
    printer: "",
    copies: 1,
    grayscale: false,
    sizing: "fit",
    scale: 100,
    paper: localePaper(language),
    orientation: "auto",
    nup: 1,
    order: "across",
    border: false,
    duplex: "off",
  };
}

function oneOf<T>(list: readonly T[], value: unknown): value is T {
  return list.includes(value as T);
}

export function parsePrintPrefs(text: string | null, language?: string): PrintPrefs {
  const prefs = defaultPrintPrefs(language);
  let stored: unknown;
  try {
    stored = text === null ? null : JSON.parse(text);
  } catch {
    return prefs;
  }
  if (typeof stored !== "object" || stored === null || Array.isArray(stored)) return prefs;
  const s = stored as Record<string, unknown>;
  if (typeof s.printer === "string") prefs.printer = s.printer;
  if (typeof s.copies === "number" && Number.isFinite(s.copies)) {
    const copies = Math.trunc(s.copies);
    if (copies >= 1 && copies <= 999) prefs.copies = copies;
  }
  if (typeof s.grayscale === "boolean") prefs.grayscale = s.grayscale;
  if (oneOf(SIZINGS, s.sizing)) prefs.sizing = s.sizing;
  if (typeof s.scale === "number" && Number.isFinite(s.scale) && s.scale >= 1 && s.scale <= 1000) prefs.scale = s.scale;
  if (oneOf(PAPERS, s.paper)) prefs.paper = s.paper;
  if (oneOf(ORIENTATIONS, s.orientation)) prefs.orientation = s.orientation;
  if (oneOf(NUPS, s.nup)) prefs.nup = s.nup;
  if (oneOf(ORDERS, s.order)) prefs.order = s.order;
  if (typeof s.border === "boolean") prefs.border = s.border;
  if (oneOf(DUPLEXES, s.duplex)) prefs.duplex = s.duplex;
  return prefs;
}

export function readPrintPrefs(language?: string): PrintPrefs {
  let text: string | null = null;
  try {
    text = localStorage.getItem(PRINT_PREFS_KEY);
  } catch {
    text = null;
  }
  return parsePrintPrefs(text, language);
}

export function writePrintPrefs(prefs: PrintPrefs): void {
  try {
    localStorage.setItem(PRINT_PREFS_KEY, JSON.stringify(prefs));
  } catch {
    // storage full or refused: the choices last for this dialog only
  }
}
