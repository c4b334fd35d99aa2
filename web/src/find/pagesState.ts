// The list of matching pages a document view shows (drop-down and search panel).
import { findMatchingPages, type MatchingPage, type MatchingRun } from "./matchingPages";
import type { SearchOptions } from "../search/matcher";
import type { DocumentSource } from "../actionTools/pageText";

export const LIST_DELAY_MS = 75;

export class MatchingPagesState {
  query = "";
  pages: MatchingPage[] = [];
  done = true;
  private run: MatchingRun | null = null;
  private timer: ReturnType<typeof setTimeout> | null = null;
  private listeners = new Set<() => void>();
  private key = "";

  subscribe(listener: () => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  private changed(): void {
    for (const listener of Array.from(this.listeners)) listener();
  }

  // Searched 75 ms after the query or options change.
  request(doc: DocumentSource | null, query: string, options: SearchOptions): void {
    const key = `${query}\u0000${options.caseSensitive ? 1 : 0}${options.entireWord ? 1 : 0}${options.ignoreDiacritics ? 1 : 0}`;
    if (key === this.key && doc === this.doc) return;
    this.key = key;
    this.doc = doc;
    if (this.timer) clearTimeout(this.timer);
    this.run?.cancel();
    this.run = null;
    if (!doc || query.trim() === "") {
      this.query = query;
      this.pages = [];
      this.done = true;
      this.changed();
      return;
    }
    this.done = false;
    this.timer = setTimeout(() => {
      this.timer = null;
      this.query = query;
      this.pages = [];
      this.changed();
      this.run = findMatchingPages(doc, query, options, (pages, done) => {
        this.pages = pages;
        this.done = done;
        this.changed();
      });
    }, LIST_DELAY_MS);
  }

  private doc: DocumentSource | null = null;

  clear(): void {
    this.request(null, "", {});
  }
}
