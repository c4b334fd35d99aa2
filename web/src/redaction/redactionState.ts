// The open redaction workspace as the test build's driver sees it, and the one action it
// offers that driver: marking regions as a selection would.
import type { Rect, Region } from "./redactionModel";

export interface RedactionState {
  state: string;
  marks: { page: number; rect: Rect; text: string }[];
  matches: number;
  notice: string;
  proof: { verdict: string } | null;
  saved: string | null;
}

const CLOSED: RedactionState = { state: "closed", marks: [], matches: 0, notice: "", proof: null, saved: null };
let current: RedactionState = CLOSED;
let marker: ((regions: Region[], fromSelection: boolean) => void) | null = null;

export function reportRedaction(state: RedactionState | null): void {
  current = state ?? CLOSED;
}

export function redactionState(): RedactionState {
  return { ...current, marks: current.marks.map((m) => ({ ...m })) };
}

export function setRedactionMarker(next: typeof marker): void {
  marker = next;
}

// Answers whether a workspace was there to take the regions.
export function markRedactionRegions(regions: Region[], fromSelection = true): boolean {
  if (!marker) return false;
  marker(regions, fromSelection);
  return true;
}
