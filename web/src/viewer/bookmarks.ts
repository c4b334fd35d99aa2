// Page bookmarks of a document, kept in local storage as {version: 1, items: [{page, createdAt}]}.

export interface PageBookmark {
  page: number;
  createdAt: number;
}

export type BookmarkError = "invalid" | "unavailable";

export const MAX_BOOKMARKS = 5_000;
export const MAX_BOOKMARK_TEXT = 500_000;
const PREFIX = "tarvik:page-bookmarks:v1:";
const EARLIER = ["quenlowpdf:page-bookmarks:v1:", "durerezad:page-bookmarks:v1:"];

export class BookmarkFailure extends Error {}

function checkId(documentId: string): void {
  if (typeof documentId !== "string" || documentId === "" || documentId.length > 1_024) throw new BookmarkFailure("Invalid bookmark document ID");
}

export function bookmarkKey(documentId: string): string {
  checkId(documentId);
  return PREFIX + encodeURIComponent(documentId);
}

function storage(): Storage {
  return window.localStorage;
}

// The list when every rule holds, else null.
export function validBookmarks(items: unknown, pageCount: number): PageBookmark[] | null {
  if (!Array.isArray(items) || items.length > MAX_BOOKMARKS) return null;
  const seen = new Set<number>();
  const out: PageBookmark[] = [];
  for (const item of items) {
    if (!item || typeof item !== "object") return null;
    const { page, createdAt } = item as Record<string, unknown>;
    if (typeof page !== "number" || !Number.isSafeInteger(page) || page < 1 || page > pageCount || seen.has(page)) return null;
    if (typeof createdAt !== "number" || !Number.isSafeInteger(createdAt) || createdAt < 0) return null;
    seen.add(page);
    out.push({ page, createdAt });
  }
  return out.sort((a, b) => a.page - b.page);
}

export function parseBookmarks(text: string, pageCount: number): PageBookmark[] | null {
  if (text.length > MAX_BOOKMARK_TEXT) return null;
  let value: unknown;
  try {
    value = JSON.parse(text);
  } catch {
    return null;
  }
  if (!value || typeof value !== "object" || (value as { version?: unknown }).version !== 1) return null;
  return validBookmarks((value as { items?: unknown }).items, pageCount);
}

export function readBookmarks(documentId: string, pageCount: number): { items: PageBookmark[]; error: BookmarkError | null } {
  const key = bookmarkKey(documentId);
  let text: string | null;
  try {
    const area = storage();
    text = area.getItem(key);
    if (text === null) {
      const rest = key.slice(PREFIX.length);
      for (const prefix of EARLIER) {
        const earlier = area.getItem(prefix + rest);
        if (earlier === null) continue;
        text = earlier;
        try {
          area.setItem(key, earlier);
        } catch {
          // Still good for this read.
        }
        break;
      }
    }
  } catch {
    return { items: [], error: "unavailable" };
  }
  if (text === null) return { items: [], error: null };
  const items = parseBookmarks(text, pageCount);
  return items ? { items, error: null } : { items: [], error: "invalid" };
}

// Writes the list; an empty one removes the stored value and its older copies.
export function writeBookmarks(documentId: string, items: PageBookmark[], pageCount: number): void {
  const key = bookmarkKey(documentId);
  const checked = validBookmarks(items, pageCount);
  if (!checked) throw new BookmarkFailure("Invalid bookmark data");
  const area = storage();
  if (checked.length === 0) {
    const rest = key.slice(PREFIX.length);
    area.removeItem(key);
    for (const prefix of EARLIER) area.removeItem(prefix + rest);
    return;
  }
  const text = JSON.stringify({ version: 1, items: checked });
  if (text.length > MAX_BOOKMARK_TEXT) throw new BookmarkFailure("Invalid bookmark data");
  area.setItem(key, text);
}

// Removes the page's bookmark when present, else adds it.
export function toggledBookmarks(items: PageBookmark[], page: number, pageCount: number, now = Date.now()): PageBookmark[] {
  const before = validBookmarks(items, pageCount);
  if (!before) throw new BookmarkFailure("Invalid bookmark data");
  if (!Number.isSafeInteger(page) || page < 1 || page > pageCount) throw new BookmarkFailure("Invalid bookmark page");
  let after: PageBookmark[];
  if (before.some((b) => b.page === page)) after = before.filter((b) => b.page !== page);
  else {
    if (before.length >= MAX_BOOKMARKS) throw new BookmarkFailure("Bookmark limit reached");
    after = [...before, { page, createdAt: now }];
  }
  const checked = validBookmarks(after, pageCount);
  if (!checked) throw new BookmarkFailure("Invalid bookmark data");
  return checked;
}
