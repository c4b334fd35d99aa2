// The page's drawing marks as stored in a PDF: the record the page keeps, and reading back
// every mark the page stored (shapes, stamps, strike-outs and free texts).
import type { PageEngine } from "./pageEngine";

export type PageMarkType = "underline" | "strikeout" | "comment" | "measure" | "freetext" | "rectangle" | "ellipse" | "line" | "arrow" | "stamp";

export interface PageMark {
  id: string;
  type: PageMarkType;
  page: number;
  color: string;
  text: string;
  note: string;
  createdAt: number;
  data: Record<string, unknown>;
  resolved?: boolean;
  replies?: { id: string; body: string; createdAt: number }[];
  [key: string]: unknown;
}

// A mark read back: as it was sent, with its page, and in `data` the annotation's object
// number (`nativeId`) and "{number}R" (`nativeRef`).
export type StoredPageMark = PageMark & { data: { nativeId: number; nativeRef: string } };

export function readPdfPageMarkup(engine: PageEngine, bytes: Uint8Array, password: string | null): StoredPageMark[] {
  return engine.readPdfPageMarkup(bytes, password) as StoredPageMark[];
}
