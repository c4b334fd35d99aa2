// The matching pages of the open document for the find box's drop-down and the search panel:
// the library search's matcher over each page's text (computed once per loaded document).
import { matchPage, PreparedText, queryTerms, snippet, type SearchOptions, type SnippetPart } from "../search/matcher";
import { pageTextIndex, type DocumentSource } from "../actionTools/pageText";

export interface MatchingPage {
  page: number;
  count: number;
  parts: SnippetPart[];
}

export const DROPDOWN_PAGES = 100;
const REFRESH_EVERY = 10;
const SLICE_MS = 8;

const texts = new WeakMap<object, Map<number, PreparedText | null>>();

async function pageText(doc: DocumentSource, page: number): Promise<PreparedText | null> {
  let kept = texts.get(doc);
  if (!kept) texts.set(doc, (kept = new Map()));
  if (kept.has(page)) return kept.get(page)!;
  const index = await pageTextIndex(doc, page);
  const prepared = index ? new PreparedText(index.raw) : null;
  kept.set(page, prepared);
  return prepared;
}

export interface MatchingRun {
  cancel(): void;
}

// Walks the pages; `update` hears the list as it grows (every ten matching pages) and at the end.
export function findMatchingPages(
  doc: DocumentSource,
  query: string,
  options: SearchOptions,
  update: (pages: MatchingPage[], done: boolean) => void,
): MatchingRun {
  let cancelled = false;
  const terms = queryTerms(query, options);
  void (async () => {
    const found: MatchingPage[] = [];
    if (terms.length === 0) {
      update(found, true);
      return;
    }
    let slice = performance.now();
    let lastSent = 0;
    for (let page = 1; page <= doc.numPages; page++) {
      const text = await pageText(doc, page);
      if (cancelled) return;
      if (text) {
        const match = matchPage(text, terms, options);
        if (match) {
          found.push({ page, count: match.count, parts: snippet(text.source, match.ranges) });
          if (found.length - lastSent >= REFRESH_EVERY) {
            lastSent = found.length;
            update(found.slice(), false);
          }
        }
      }
      if (performance.now() - slice > SLICE_MS) {
        await new Promise((resolve) => setTimeout(resolve, 0));
        if (cancelled) return;
        slice = performance.now();
      }
    }
    update(found, true);
  })();
  return {
    cancel: () => {
      cancelled = true;
    },
  };
}
