// What the open organiser and batch dialog show, for the test build's drivers and the
// workspace (which refuses other work while a review tool is open).
export interface OrganiserState {
  open: boolean;
  plan: { id: string; sourceId: string; page: number | null; rotate: number; label: string }[];
  selected: string[];
  capability: "full" | "reorder" | "rotation" | "none" | null;
  preview: { kind: "edited" | "extracted"; pageCount: number; pageMap: Record<number, number> } | null;
  message: string;
  error: string;
  unapplied: boolean;
}

export interface BatchState {
  open: boolean;
  running: boolean;
  files: { name: string; status: string; outputName: string; error: string; errorCode: string }[];
  message: string;
  // The archive of the completed PDFs, built when asked for.
  zip: (() => Uint8Array) | null;
}

const CLOSED_ORGANISER: OrganiserState = { open: false, plan: [], selected: [], capability: null, preview: null, message: "", error: "", unapplied: false };
const CLOSED_BATCH: BatchState = { open: false, running: false, files: [], message: "", zip: null };

let organiser = CLOSED_ORGANISER;
let batch = CLOSED_BATCH;

// The open review tool's own undo (the organiser's "Undo last change"), for the menu's Undo.
let reviewUndo: (() => void) | null = null;

export function reportOrganiser(state: OrganiserState | null): void {
  organiser = state ?? CLOSED_ORGANISER;
}

export function organiserState(): OrganiserState {
  return organiser;
}

export function reportBatch(state: BatchState | null): void {
  batch = state ?? CLOSED_BATCH;
}

export function batchState(): BatchState {
  return batch;
}

export function setReviewUndo(undo: (() => void) | null): void {
  reviewUndo = undo;
}

export function runReviewUndo(): boolean {
  if (!reviewUndo) return false;
  reviewUndo();
  return true;
}

// The open organiser's plan set to an order of its current pages, for the test build's drivers
// (a benchmark reverses a long document in one step).
let arrange: ((order: number[]) => boolean) | null = null;

export function setOrganiserArrange(fn: ((order: number[]) => boolean) | null): void {
  arrange = fn;
}

export function arrangeOrganiser(order: number[]): boolean {
  return arrange ? arrange(order) : false;
}
