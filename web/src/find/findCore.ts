// Find in a document view: the page's own matcher over the page text index (counts, order and
// bands follow it), the viewer library's find alongside, the generation guard, stepping.
import { searchDocumentText, SEARCH_LIMIT, type DocumentSource, type Match } from "../actionTools/pageText";

export interface FindOptions {
  caseSensitive: boolean;
  entireWord: boolean;
  ignoreDiacritics: boolean;
}

export const DEFAULT_FIND_OPTIONS: FindOptions = { caseSensitive: false, entireWord: false, ignoreDiacritics: true };

// 0 found, 1 nothing found, 2 found after wrapping, 3 searching.
export type FindStateCode = 0 | 1 | 2 | 3;

export interface FindResult {
  current: number;
  total: number;
  state: FindStateCode;
}

export const EMPTY_RESULT: FindResult = { current: 0, total: 0, state: 0 };

// `findInDocument`: matches in page order, at most `limit`.
export function findInDocument(doc: DocumentSource, query: string, options: FindOptions, limit = SEARCH_LIMIT, live?: () => boolean): Promise<Match[]> {
  return searchDocumentText(doc, query, options, limit, live);
}

const I_LETTERS = /[Iİıi]/;

function lowerTurkish(text: string): string {
  return text.replace(/İ/g, "i").replace(/I/g, "ı").toLocaleLowerCase("tr");
}

// The dotted and dotless spellings of a query, for the viewer library's own find.
export function dottedVariants(query: string): string[] {
  const text = query.normalize("NFC").replace(/[iI]\u0307/g, "i");
  const chars = Array.from(text);
  const positions: number[] = [];
  chars.forEach((c, i) => {
    if (I_LETTERS.test(c)) positions.push(i);
  });
  if (positions.length === 0) return [text];
  if (positions.length <= 4) {
    const out = new Set<string>();
    for (let n = 0; n < 1 << positions.length; n++) {
      const copy = chars.slice();
      positions.forEach((at, bit) => {
        copy[at] = n & (1 << bit) ? "ı" : "i";
      });
      out.add(copy.join(""));
    }
    return Array.from(out);
  }
  return Array.from(new Set([text.replace(/İ/g, "i"), lowerTurkish(text), text.replace(/[Iİı]/g, "i"), text.replace(/[Iİi]/g, "ı")]));
}

// What the viewer library is asked to find: the variants when the query holds ı or İ and the
// search ignores case, else the query itself.
export function libraryQuery(query: string, caseSensitive: boolean): string | string[] {
  if (caseSensitive || !/[ıİ]/.test(query)) return query;
  const variants = dottedVariants(query);
  return variants.length === 1 ? variants[0] : variants;
}

export interface FindBus {
  dispatch(name: string, data: Record<string, unknown>): void;
}

export interface FindHost {
  // The document searched now (its identity guards late results).
  document(): DocumentSource | null;
  readingPage(): number;
  eventBus(): FindBus | null;
  // Shows the match: its page when another page is being read, the bands, and the band in view.
  select(match: Match, index: number): void;
  redrawBands(): void;
}

export interface FindRequest {
  again?: boolean;
  previous?: boolean;
  caseSensitive: boolean;
  entireWord: boolean;
  ignoreDiacritics: boolean;
}

function optionsKey(o: FindOptions): string {
  return `${o.caseSensitive ? 1 : 0}${o.entireWord ? 1 : 0}${o.ignoreDiacritics ? 1 : 0}`;
}

// The find state of one document view.
export class FindSession {
  document: DocumentSource | null = null;
  query = "";
  key = "";
  matches: Match[] = [];
  index = -1;
  generation = 0;
  result: FindResult = EMPTY_RESULT;
  private listeners = new Set<() => void>();

  constructor(private readonly host: FindHost) {}

  subscribe(listener: () => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  private publish(result: FindResult): void {
    this.result = result;
    for (const listener of Array.from(this.listeners)) listener();
  }

  get current(): Match | null {
    return this.index >= 0 ? (this.matches[this.index] ?? null) : null;
  }

  // The page's find over PDF text; resolves when the search it started has ended.
  async find(query: string, request: FindRequest): Promise<void> {
    const options: FindOptions = { caseSensitive: request.caseSensitive, entireWord: request.entireWord, ignoreDiacritics: request.ignoreDiacritics };
    const doc = this.host.document();
    if (query.trim() === "" || !doc) {
      this.clear();
      this.publish({ current: 0, total: 0, state: 0 });
      return;
    }
    const key = optionsKey(options);
    this.askLibrary(query, request);
    if (request.again && doc === this.document && query === this.query && key === this.key && this.matches.length > 0) {
      const total = this.matches.length;
      let next = this.index + (request.previous ? -1 : 1);
      let wrapped = false;
      if (next >= total) {
        next = 0;
        wrapped = true;
      } else if (next < 0) {
        next = total - 1;
        wrapped = true;
      }
      this.index = next;
      this.publish({ current: next + 1, total, state: wrapped ? 2 : 0 });
      this.host.select(this.matches[next], next);
      return;
    }
    const generation = ++this.generation;
    this.document = doc;
    this.query = query;
    this.key = key;
    this.matches = [];
    this.index = -1;
    this.publish({ current: 0, total: 0, state: 3 });
    const live = () => generation === this.generation && this.host.document() === doc;
    const matches = await findInDocument(doc, query, options, SEARCH_LIMIT, live);
    if (!live()) return;
    this.matches = matches;
    const reading = this.host.readingPage();
    let first = matches.findIndex((m) => m.page >= reading);
    if (first < 0) first = matches.length > 0 ? 0 : -1;
    this.index = first;
    const total = matches.length;
    this.publish({ current: first + 1, total, state: total === 0 ? 1 : 0 });
    this.host.eventBus()?.dispatch("updatefindmatchescount", { source: this, matchesCount: { current: first + 1, total } });
    if (first >= 0) this.host.select(matches[first], first);
    else this.host.redrawBands();
  }

  private askLibrary(query: string, request: FindRequest): void {
    this.host.eventBus()?.dispatch("find", {
      source: this,
      type: request.again ? "again" : "",
      query: libraryQuery(query, request.caseSensitive),
      caseSensitive: request.caseSensitive,
      entireWord: request.entireWord,
      highlightAll: true,
      findPrevious: request.previous === true,
      matchDiacritics: !request.ignoreDiacritics,
    });
  }

  // A page chosen in the results list: its first match becomes current.
  selectPage(page: number): boolean {
    const at = this.matches.findIndex((m) => m.page === page);
    if (at < 0) return false;
    this.index = at;
    this.publish({ current: at + 1, total: this.matches.length, state: 0 });
    this.host.select(this.matches[at], at);
    return true;
  }

  clear(): void {
    this.generation++;
    this.document = null;
    this.query = "";
    this.key = "";
    this.matches = [];
    this.index = -1;
    this.publish(EMPTY_RESULT);
    this.host.redrawBands();
    const bus = this.host.eventBus();
    bus?.dispatch("quenlowsearchupdated", { source: this });
    bus?.dispatch("findbarclose", { source: this });
  }

  // The matches on one page, with their indexes.
  onPage(page: number): { match: Match; index: number }[] {
    const out: { match: Match; index: number }[] = [];
    this.matches.forEach((match, index) => {
      if (match.page === page) out.push({ match, index });
    });
    return out;
  }
}
