// Searching recognised text: page text and query are compared cluster by cluster after
// normalising, and every match maps back to an exact range of the original text.
import type { OcrPageResult } from "../storage/ocrCache";
import { CJK_OCR_LANGUAGES, textLocaleOf } from "./languages";

export const MAX_OCR_MATCHES = 10_000;
const MAX_QUERY = 5_000;
const BEFORE = 55;
const AFTER = 100;

export interface OcrSearchOptions {
  caseSensitive?: boolean;
  entireWord?: boolean;
}

export interface OcrMatch {
  page: number;
  start: number;
  end: number;
  before: string;
  text: string;
  after: string;
}

interface Normalised {
  text: string;
  // For each character of `text`, the original cluster's start and end.
  starts: number[];
  ends: number[];
}

function normaliseCluster(cluster: string, caseSensitive: boolean, locale: string): string {
  let out = cluster.normalize("NFC");
  if (/^\s+$/u.test(out)) return " ";
  if (!caseSensitive) {
    out = out.replace(/[IİıI]/g, "i").toLocaleLowerCase(locale).replace(/i\u0307/g, "i").replace(/ß/g, "ss");
  }
  return out;
}

function normalise(text: string, caseSensitive: boolean, locale: string): Normalised {
  const out: Normalised = { text: "", starts: [], ends: [] };
  const segmenter = new Intl.Segmenter(locale, { granularity: "grapheme" });
  for (const { segment, index } of segmenter.segment(text)) {
    const piece = normaliseCluster(segment, caseSensitive, locale);
    const end = index + segment.length;
    if (piece === " " && out.text.endsWith(" ")) {
      // A run of white space counts as one.
      out.ends[out.ends.length - 1] = end;
      continue;
    }
    for (let i = 0; i < piece.length; i++) {
      out.starts.push(index);
      out.ends.push(end);
    }
    out.text += piece;
  }
  return out;
}

const WORD_CHAR = /[\p{L}\p{M}\p{N}_]/u;

function charBefore(text: string, at: number): string {
  return Array.from(text.slice(Math.max(0, at - 2), at)).pop() ?? "";
}

function charAfter(text: string, at: number): string {
  return Array.from(text.slice(at, at + 2))[0] ?? "";
}

function wordBoundaries(text: string, locale: string): Set<number> {
  const bounds = new Set<number>([0, text.length]);
  for (const { index, segment } of new Intl.Segmenter(locale, { granularity: "word" }).segment(text)) {
    bounds.add(index);
    bounds.add(index + segment.length);
  }
  return bounds;
}

function snippet(text: string, start: number, end: number): Pick<OcrMatch, "before" | "text" | "after"> {
  const from = Math.max(0, start - BEFORE);
  const to = Math.min(text.length, end + AFTER);
  return {
    before: (from > 0 ? "…" : "") + text.slice(from, start),
    text: text.slice(start, end),
    after: text.slice(end, to) + (to < text.length ? "…" : ""),
  };
}

export function searchOcrText(results: readonly OcrPageResult[], query: string, options: OcrSearchOptions = {}): OcrMatch[] {
  if (typeof query !== "string" || query.trim() === "" || query.length > MAX_QUERY) return [];
  const caseSensitive = options.caseSensitive === true;
  const matches: OcrMatch[] = [];
  const queries = new Map<string, string>();
  for (const result of [...results].sort((a, b) => a.page - b.page)) {
    const locale = textLocaleOf(result.language);
    let needle = queries.get(locale);
    if (needle === undefined) {
      needle = normalise(query, caseSensitive, locale).text;
      queries.set(locale, needle);
    }
    if (needle === "" || needle === " ") continue;
    const hay = normalise(result.text, caseSensitive, locale);
    const cjk = CJK_OCR_LANGUAGES.has(result.language);
    const bounds = options.entireWord && cjk ? wordBoundaries(result.text, locale) : null;
    let from = 0;
    for (;;) {
      const at = hay.text.indexOf(needle, from);
      if (at < 0) break;
      const start = hay.starts[at];
      const end = hay.ends[at + needle.length - 1];
      // A match inside a cluster that the query does not end on is not a match.
      const aligned = (at === 0 || hay.starts[at - 1] !== start) && (at + needle.length === hay.text.length || hay.starts[at + needle.length] !== hay.starts[at + needle.length - 1]);
      let whole = true;
      if (options.entireWord) {
        whole = bounds ? bounds.has(start) && bounds.has(end) : !WORD_CHAR.test(charBefore(result.text, start)) && !WORD_CHAR.test(charAfter(result.text, end));
      }
      if (aligned && whole) {
        matches.push({ page: result.page, start, end, ...snippet(result.text, start, end) });
        if (matches.length >= MAX_OCR_MATCHES) return matches;
        from = at + needle.length;
      } else from = at + 1;
    }
  }
  return matches;
}
