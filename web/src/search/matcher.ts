// The text matcher of the library search, the viewer's list of matching pages and the search in
// recognised text: normalised text with a map back to the source, query terms, page matching
// and snippets.

export interface SearchOptions {
  caseSensitive?: boolean;
  entireWord?: boolean;
  ignoreDiacritics?: boolean;
}

export interface Normalised {
  text: string;
  // Source offsets of each normalised UTF-16 unit: [starts[i], ends[i]).
  starts: Int32Array;
  ends: Int32Array;
}

export const MAX_QUERY_LENGTH = 500;
export const MAX_RANGES_PER_PAGE = 1000;

const MARK = /\p{M}/u;
const SPACE = /^\s+$/u;

function isMarkAt(text: string, at: number): boolean {
  const code = text.charCodeAt(at);
  if (code < 0x300) return false;
  return MARK.test(String.fromCodePoint(text.codePointAt(at)!));
}

function foldCluster(cluster: string, options: SearchOptions): string {
  let out = cluster.normalize("NFKC");
  if (!options.caseSensitive) {
    out = out.replace(/[Iİıi]/g, "i").toLowerCase().replace(/i\u0307/g, "i").replace(/ß/g, "ss");
  }
  if (options.ignoreDiacritics) out = out.normalize("NFD").replace(/\p{M}/gu, "");
  return out;
}

// Text normalisation: clusters, NFKC, case folding with the Turkish i and the sharp s,
// optional removal of diacritics, runs of white space as one space. With `map` false only the
// text is built.
export function normalise(source: string, options: SearchOptions = {}, map = true): Normalised {
  const length = source.length;
  // The output's code units go to a typed array and become one flat string at the end: built
  // by concatenation, V8 keeps a rope that the first search would have to copy.
  let units = new Uint16Array(length + 8);
  let starts = new Int32Array(map ? length + 8 : 0);
  let ends = new Int32Array(map ? length + 8 : 0);
  let size = 0;
  let lastSpace = false;
  const lower = !options.caseSensitive;

  const room = (extra: number) => {
    if (size + extra <= units.length) return;
    const grow = Math.max(units.length * 2, size + extra + 8);
    const u = new Uint16Array(grow);
    u.set(units.subarray(0, size));
    units = u;
    if (map) {
      const s2 = new Int32Array(grow);
      s2.set(starts.subarray(0, size));
      starts = s2;
      const e2 = new Int32Array(grow);
      e2.set(ends.subarray(0, size));
      ends = e2;
    }
  };
  const pushUnit = (unit: number, start: number, end: number) => {
    room(1);
    units[size] = unit;
    if (map) {
      starts[size] = start;
      ends[size] = end;
    }
    size++;
  };
  const pushText = (text: string, start: number, end: number) => {
    room(text.length);
    for (let k = 0; k < text.length; k++) {
      units[size] = text.charCodeAt(k);
      if (map) {
        starts[size] = start;
        ends[size] = end;
      }
      size++;
    }
  };
  const space = (start: number, end: number) => {
    if (lastSpace) {
      if (map) ends[size - 1] = end;
    } else {
      pushUnit(32, start, end);
      lastSpace = true;
    }
  };

  let i = 0;
  while (i < length) {
    const code = source.charCodeAt(i);
    // Plain ASCII not followed by a combining mark: its own cluster, unchanged by NFKC.
    if (code < 0x80 && !(i + 1 < length && isMarkAt(source, i + 1))) {
      if (code === 32 || (code >= 9 && code <= 13)) {
        space(i, i + 1);
      } else {
        pushUnit(lower && code >= 65 && code <= 90 ? code + 32 : code, i, i + 1);
        lastSpace = false;
      }
      i++;
      continue;
    }
    const start = i;
    const first = source.codePointAt(i)!;
    i += first > 0xffff ? 2 : 1;
    // A base character with the marks after it, or a run of marks on their own.
    while (i < length && isMarkAt(source, i)) i += source.codePointAt(i)! > 0xffff ? 2 : 1;
    const cluster = source.slice(start, i);
    if (SPACE.test(cluster)) {
      space(start, i);
      continue;
    }
    const folded = foldCluster(cluster, options);
    if (folded.length === 0) continue;
    if (SPACE.test(folded)) {
      space(start, i);
      continue;
    }
    pushText(folded, start, i);
    lastSpace = false;
  }
  const text = decoder.decode(units.subarray(0, size));
  return { text, starts: map ? starts.subarray(0, size) : starts, ends: map ? ends.subarray(0, size) : ends };
}

const decoder = new TextDecoder("utf-16le");

// The query's terms: quoted phrases and the runs between them, normalised, each once.
export function queryTerms(query: string, options: SearchOptions = {}): string[] {
  if (query.length > MAX_QUERY_LENGTH) return [];
  const raw: string[] = [];
  let i = 0;
  let run = "";
  const flush = () => {
    for (const part of run.split(/\s+/u)) if (part.trim() !== "") raw.push(part.trim());
    run = "";
  };
  while (i < query.length) {
    const c = query[i];
    if (c === '"') {
      const close = query.indexOf('"', i + 1);
      flush();
      if (close < 0) {
        i++;
        continue;
      }
      const phrase = query.slice(i + 1, close).trim();
      if (phrase !== "") raw.push(phrase);
      i = close + 1;
      continue;
    }
    run += c;
    i++;
  }
  flush();
  const out: string[] = [];
  for (const term of raw) {
    const normalised = normalise(term, options, false).text.trim();
    if (normalised !== "" && !out.includes(normalised)) out.push(normalised);
  }
  return out;
}

const WORD = /[\p{L}\p{M}\p{Nd}_]/u;

function wordCharBefore(source: string, at: number): boolean {
  if (at <= 0) return false;
  let start = at - 1;
  const low = source.charCodeAt(start);
  if (low >= 0xdc00 && low <= 0xdfff && start > 0) start--;
  return WORD.test(String.fromCodePoint(source.codePointAt(start)!));
}

function wordCharAfter(source: string, at: number): boolean {
  if (at >= source.length) return false;
  return WORD.test(String.fromCodePoint(source.codePointAt(at)!));
}

export interface PageMatch {
  count: number;
  // Merged source ranges [start, end), sorted.
  ranges: [number, number][];
}

// A page prepared for matching: its source text and, lazily, its normalised forms.
export class PreparedText {
  private plain: string | null = null;
  private mapped: Normalised | null = null;
  private other = new Map<string, Normalised>();

  constructor(readonly source: string) {}

  // The default-options text without offsets (the fast first test of every page).
  plainText(): string {
    if (this.mapped) return this.mapped.text;
    this.plain ??= normalise(this.source, {}, false).text;
    return this.plain;
  }

  normalised(options: SearchOptions): Normalised {
    const key = `${options.caseSensitive ? 1 : 0}${options.ignoreDiacritics ? 1 : 0}`;
    if (key === "00") {
      this.mapped ??= normalise(this.source, {}, true);
      this.plain = null;
      return this.mapped;
    }
    let found = this.other.get(key);
    if (!found) {
      found = normalise(this.source, options, true);
      // Only the latest other form is kept.
      this.other.clear();
      this.other.set(key, found);
    }
    return found;
  }
}

function defaultOptions(options: SearchOptions): boolean {
  return !options.caseSensitive && !options.ignoreDiacritics;
}

// Matches a page against the terms; `wantRanges` false only counts (pages outside the shown
// results). Null when some term has no accepted hit.
export function matchPage(
  page: PreparedText | string,
  terms: string[],
  options: SearchOptions = {},
  wantRanges = true,
): PageMatch | null {
  if (terms.length === 0) return null;
  const prepared = typeof page === "string" ? new PreparedText(page) : page;
  // Fast rejection on the plain text, which needs no offsets.
  if (defaultOptions(options)) {
    const plain = prepared.plainText();
    for (const term of terms) if (plain.indexOf(term) < 0) return null;
    if (!wantRanges && !options.entireWord) {
      let count = 0;
      for (const term of terms) {
        const step = Math.max(1, term.length);
        for (let at = plain.indexOf(term); at >= 0; at = plain.indexOf(term, at + step)) count++;
      }
      return { count, ranges: [] };
    }
  }
  const { text, starts, ends } = prepared.normalised(options);
  const source = prepared.source;
  let count = 0;
  const ranges: [number, number][] = [];
  for (const term of terms) {
    const step = Math.max(1, term.length);
    let accepted = 0;
    for (let at = text.indexOf(term); at >= 0; at = text.indexOf(term, at + step)) {
      const start = starts[at];
      const end = ends[at + term.length - 1];
      if (options.entireWord && (wordCharBefore(source, start) || wordCharAfter(source, end))) continue;
      accepted++;
      if (wantRanges && ranges.length < MAX_RANGES_PER_PAGE) ranges.push([start, end]);
    }
    if (accepted === 0) return null;
    count += accepted;
  }
  return { count, ranges: wantRanges ? mergeRanges(ranges) : [] };
}

export function mergeRanges(ranges: [number, number][]): [number, number][] {
  const sorted = ranges.slice().sort((a, b) => a[0] - b[0] || b[1] - a[1]);
  const out: [number, number][] = [];
  for (const range of sorted) {
    const last = out[out.length - 1];
    if (last && range[0] < last[1]) {
      if (range[1] > last[1]) last[1] = range[1];
      continue;
    }
    if (last && range[0] === last[0] && range[1] === last[1]) continue;
    out.push([range[0], range[1]]);
  }
  return out;
}

export interface SnippetPart {
  text: string;
  match: number | null;
}

export const SNIPPET_BEFORE = 55;
export const SNIPPET_AFTER = 100;

// The text around the first range, its ranges highlighted, "…" where the window was clipped.
export function snippet(source: string, ranges: [number, number][]): SnippetPart[] {
  if (ranges.length === 0) return [];
  const from = Math.max(0, ranges[0][0] - SNIPPET_BEFORE);
  const to = Math.min(source.length, ranges[0][1] + SNIPPET_AFTER);
  const parts: SnippetPart[] = [];
  if (from > 0) parts.push({ text: "…", match: null });
  let at = from;
  ranges.forEach(([start, end], index) => {
    if (end <= from || start >= to) return;
    const s = Math.max(start, from);
    const e = Math.min(end, to);
    if (s > at) parts.push({ text: source.slice(at, s), match: null });
    parts.push({ text: source.slice(s, e), match: index });
    at = e;
  });
  if (at < to) parts.push({ text: source.slice(at, to), match: null });
  if (to < source.length) parts.push({ text: "…", match: null });
  return parts;
}
