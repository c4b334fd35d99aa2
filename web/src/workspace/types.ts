// What opens a document, and what a loaded document holds.
import type { ViewState } from "../storage/readingPosition";
import type { LoadedPdf } from "../pdf/loader";
import type { MarksState } from "./revisions";

export interface RestoreInfo {
  id: string;
  key?: string;
  view?: ViewState;
}

export interface OpenRequest {
  name: string;
  data: Uint8Array;
  password?: string;
  restore?: RestoreInfo;
  sourceUrl?: string;
  background?: boolean;
  nativeFile?: boolean;
  fileHandle?: string;
  fileVersion?: string;
  matchFileVersion?: boolean;
  savedFileMatch?: boolean;
}

export type SaveStatus = "saving" | "saved" | "private" | "error";

export interface DocumentRecord {
  id: string;
  generation: number;
  key: string;
  name: string;
  // The base bytes the viewer shows, and their content hash.
  data: Uint8Array;
  contentHash: string;
  pdf: LoadedPdf;
  pageCount: number;
  nativeFile: boolean;
  fileHandle?: string;
  fileVersion?: string;
  sourceUrl?: string;
  password?: string;
  protected: boolean;
  marks: MarksState;
  bookmarks: unknown[];
  ocr: unknown[];
  autoSaveMarks: boolean;
  legacyRecoveryId?: string;
}

export type CloseState = "busy" | "review" | "clean" | "unsaved";
