// The revision history of one document: whole-document changes with the state before and
// after, undo and redo through them, and the position of the last save.
import type { ViewState } from "../storage/readingPosition";

export interface MarksState {
  note: string;
  marks: unknown[];
  embeddedMarks: unknown[];
  measureScale?: unknown;
}

export interface DocumentSnapshot {
  bookmarks: unknown[];
  data: Uint8Array;
  state: MarksState;
  ocr: unknown[];
  view: Partial<ViewState>;
  dirty: boolean;
  answerPages?: unknown;
  notePageMap?: Record<number, number>;
}

export interface RevisionEntry {
  before: DocumentSnapshot;
  after: DocumentSnapshot;
}

export const MAX_REVISIONS = 20;
export const MAX_REVISION_BYTES = 134_217_728;

export class RevisionHistory {
  entries: RevisionEntry[] = [];
  // Entries applied: the current state is the `after` of entry position - 1.
  position = 0;
  // The position of the last save, or -1 when that state is no longer in the list.
  savedPosition = 0;
  savedSnapshot: DocumentSnapshot | null = null;

  constructor(
    readonly maxEntries = MAX_REVISIONS,
    readonly maxBytes = MAX_REVISION_BYTES,
  ) {}

  get length(): number {
    return this.entries.length;
  }

  canUndo(): boolean {
    return this.position > 0;
  }

  canRedo(): boolean {
    return this.position < this.entries.length;
  }

  isDirtyAt(position = this.position): boolean {
    return position !== this.savedPosition;
  }

  bytes(): number {
    let total = 0;
    for (const entry of this.entries) total += entry.before.data.length;
    const newest = this.entries[this.entries.length - 1];
    if (newest) total += newest.after.data.length;
    return total;
  }

  // A new revision: redo entries after the current position go, the oldest beyond the limits too.
  push(entry: RevisionEntry): void {
    if (this.savedPosition > this.position) this.savedPosition = -1;
    this.entries.splice(this.position);
    this.entries.push(entry);
    this.position = this.entries.length;
    while (this.entries.length > 0 && (this.entries.length > this.maxEntries || this.bytes() > this.maxBytes)) {
      this.entries.shift();
      this.position--;
      if (this.savedPosition >= 0) this.savedPosition = this.savedPosition === 0 ? -1 : this.savedPosition - 1;
    }
  }

  // The state undo installs, or null.
  undo(): DocumentSnapshot | null {
    if (!this.canUndo()) return null;
    this.position--;
    return this.entries[this.position].before;
  }

  redo(): DocumentSnapshot | null {
    if (!this.canRedo()) return null;
    const entry = this.entries[this.position];
    this.position++;
    return entry.after;
  }

  // After a save: the neighbouring entries take the saved state, and it becomes the saved position.
  markSaved(snapshot: DocumentSnapshot): void {
    if (this.position > 0) this.entries[this.position - 1].after = snapshot;
    if (this.position < this.entries.length) this.entries[this.position].before = snapshot;
    this.savedPosition = this.position;
    this.savedSnapshot = snapshot;
  }

  // What Don't save goes back to: the last saved state, else the oldest one recorded.
  lastSavedOrOldest(): DocumentSnapshot | null {
    if (this.savedSnapshot) return this.savedSnapshot;
    if (this.savedPosition === 0 && this.entries[0]) return this.entries[0].before;
    return this.entries[0]?.before ?? null;
  }

  reset(): void {
    this.entries = [];
    this.position = 0;
    this.savedPosition = 0;
    this.savedSnapshot = null;
  }
}

// Page-numbered records carried through a page map (old page number, from 1, to its new
// one); a record whose page was removed goes. `base` is 0 for marks, which count from 0.
export function remapPages<T>(records: readonly T[], map: Record<number, number>, base: 0 | 1): T[] {
  const out: T[] = [];
  for (const record of records) {
    const page = (record as { page?: unknown } | null)?.page;
    if (typeof page !== "number") continue;
    const moved = map[page + 1 - base];
    if (moved === undefined) continue;
    out.push({ ...record, page: moved - 1 + base });
  }
  return out;
}

// Bookmarks: one per page, the earliest kept when two pages fall together.
export function remapBookmarks<T extends { page: number }>(bookmarks: readonly T[], map: Record<number, number>): T[] {
  const seen = new Set<number>();
  return remapPages(bookmarks, map, 1).filter((b) => !seen.has(b.page) && (seen.add(b.page), true));
}

// The page map read backwards (new page to the old one it came from); inserted pages have none.
export function invertPageMap(map: Record<number, number>): Record<number, number> {
  const out: Record<number, number> = {};
  for (const [from, to] of Object.entries(map)) if (out[to] === undefined) out[to] = Number(from);
  return out;
}

const markId = (mark: unknown) => (mark as { id?: unknown } | null)?.id;
const bookmarkKey = (b: unknown) => JSON.stringify([(b as { page?: unknown }).page, (b as { createdAt?: unknown }).createdAt]);

// What undo ("undo": `target` is the entry's before, `left` its after) or redo (the other way)
// installs: marks made since `left` was current move to `target` through the entry's page map
// (read backwards for undo), those edited since keep their note, replies and resolved state,
// and bookmarks made since follow the same map.
export function carriedState(target: DocumentSnapshot, left: DocumentSnapshot, current: DocumentSnapshot, map: Record<number, number> | undefined, direction: "undo" | "redo"): DocumentSnapshot {
  const through = map ? (direction === "undo" ? invertPageMap(map) : map) : null;
  const move = <T>(records: readonly T[], base: 0 | 1): T[] => (through ? remapPages(records, through, base) : records.slice());
  const known = new Set([...left.state.marks, ...left.state.embeddedMarks].map(markId));
  const live = [...current.state.marks, ...current.state.embeddedMarks];
  const byId = new Map(live.map((m) => [markId(m), m as Record<string, unknown>]));
  const keep = (mark: unknown) => {
    const now = byId.get(markId(mark));
    if (!now) return mark;
    const out: Record<string, unknown> = { ...(mark as Record<string, unknown>), note: now.note };
    if (now.replies !== undefined) out.replies = now.replies;
    else delete out.replies;
    if (now.resolved !== undefined) out.resolved = now.resolved;
    else delete out.resolved;
    return out;
  };
  const made = live.filter((m) => markId(m) !== undefined && !known.has(markId(m)));
  const leftBookmarks = new Set(left.bookmarks.map(bookmarkKey));
  const targetPages = new Set(target.bookmarks.map((b) => (b as { page: number }).page));
  const newBookmarks = move(
    current.bookmarks.filter((b) => !leftBookmarks.has(bookmarkKey(b))),
    1,
  ).filter((b) => !targetPages.has((b as { page: number }).page));
  return {
    ...target,
    state: {
      ...target.state,
      marks: [...target.state.marks.map(keep), ...move(made, 0)],
      embeddedMarks: target.state.embeddedMarks.map(keep),
    },
    bookmarks: [...target.bookmarks, ...newBookmarks],
  };
}

// An answer note's cited pages through a page map: pages removed go, pages that fall
// together are cited once.
export function remapNotePages(pages: readonly number[], map: Record<number, number>): number[] {
  const out = new Set<number>();
  for (const page of pages) if (map[page] !== undefined) out.add(map[page]);
  return [...out].sort((a, b) => a - b);
}
