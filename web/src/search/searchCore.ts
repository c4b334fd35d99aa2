// The library search's worker side, without the worker: the records it holds and one search
// over them, paged by matching pages and sent per document.
import { matchPage, PreparedText, queryTerms, snippet, type SearchOptions, type SnippetPart } from "./matcher";

export type PageSource = "pdf" | "ocr";

export interface IndexPage {
  page: number;
  text: string;
  source: PageSource;
}

export type IndexIssue = "document-limit" | "total-limit" | "protected" | "unreadable";

export interface IndexRecord {
  version: 1;
  id: string;
  hash: string;
  pages: IndexPage[];
  bytes: number;
  complete: boolean;
  issue?: IndexIssue;
}

export interface SearchHit {
  id: string;
  page: number;
  source: PageSource;
  count: number;
  parts: SnippetPart[];
  complete: boolean;
  indexing: boolean;
  documentMatches: number;
}

export interface SearchRequest {
  requestId: number;
  query: string;
  options: SearchOptions;
  ids: string[];
  offset: number;
}

export interface SearchResults {
  type: "results";
  requestId: number;
  hits: SearchHit[];
  pageCount: number;
  count: number;
  documentCount: number;
  done: boolean;
}

export const RESULTS_PER_PAGE = 300;
export const YIELD_MS = 8;

interface Held {
  record: IndexRecord;
  pages: { entry: IndexPage; prepared: PreparedText }[];
}

export class SearchCore {
  private held = new Map<string, Held>();
  private latest = 0;

  put(record: IndexRecord): void {
    const earlier = this.held.get(record.id);
    // Prepared texts are kept when the same content comes again (a partial record growing).
    const reuse = new Map<number, PreparedText>();
    if (earlier && earlier.record.hash === record.hash) {
      for (const p of earlier.pages) reuse.set(p.entry.page, p.prepared);
    }
    this.held.set(record.id, {
      record,
      pages: record.pages.map((entry) => {
        const known = reuse.get(entry.page);
        if (known && known.source === entry.text) return { entry, prepared: known };
        // Prepared as the record arrives, so that the first search finds it ready.
        const prepared = new PreparedText(entry.text);
        prepared.plainText();
        return { entry, prepared };
      }),
    });
  }

  remove(id: string): void {
    this.held.delete(id);
  }

  has(id: string): boolean {
    return this.held.has(id);
  }

  // Every new search makes the running one stop at its next yield.
  async search(
    request: SearchRequest,
    send: (results: SearchResults) => void,
    pause: () => Promise<void> = () => new Promise((resolve) => setTimeout(resolve, 0)),
  ): Promise<void> {
    const token = ++this.latest;
    const terms = queryTerms(request.query, request.options);
    const from = Math.max(0, Math.floor(request.offset) || 0);
    const to = from + RESULTS_PER_PAGE;
    let pageCount = 0;
    let count = 0;
    let documentCount = 0;
    let lastYield = Date.now();
    const result = (hits: SearchHit[], done: boolean): SearchResults => ({
      type: "results",
      requestId: request.requestId,
      hits,
      pageCount,
      count,
      documentCount,
      done,
    });
    if (terms.length > 0) {
      for (const id of request.ids) {
        const held = this.held.get(id);
        if (!held) continue;
        const hits: SearchHit[] = [];
        let documentMatches = 0;
        let matchedPages = 0;
        for (const { entry, prepared } of held.pages) {
          if (Date.now() - lastYield >= YIELD_MS) {
            await pause();
            lastYield = Date.now();
            if (token !== this.latest) return;
          }
          const inWindow = pageCount >= from && pageCount < to;
          const match = matchPage(prepared, terms, request.options, inWindow);
          if (!match) continue;
          if (inWindow) {
            hits.push({
              id,
              page: entry.page,
              source: entry.source,
              count: match.count,
              parts: snippet(entry.text, match.ranges),
              complete: held.record.complete,
              indexing: !held.record.complete && !held.record.issue,
              documentMatches: 0,
            });
          }
          pageCount++;
          matchedPages++;
          count += match.count;
          documentMatches += match.count;
        }
        if (matchedPages === 0) continue;
        documentCount++;
        for (const hit of hits) hit.documentMatches = documentMatches;
        if (token !== this.latest) return;
        send(result(hits, false));
      }
    }
    if (token !== this.latest) return;
    send(result([], true));
  }
}
