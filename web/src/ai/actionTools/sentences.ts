// The sentences of a page's raw text, found in one pass (no backtracking patterns: the text is
// outside input and may be large).
import type { PageTextIndex } from "../../actionTools/pageText";

export interface Sentence {
  // [start, end) in the page's raw text.
  start: number;
  end: number;
  text: string;
}

const ABBREVIATIONS = new Set([
  "et al", "fig", "eq", "sec", "pp", "vol", "no", "vs", "dr", "prof", "mr", "mrs", "ms", "inc", "ltd", "jr", "sr", "st", "ave",
  "jan", "feb", "mar", "apr", "jun", "jul", "aug", "sep", "sept", "oct", "nov", "dec",
]);

const isSpace = (code: number) => code === 32 || (code >= 9 && code <= 13) || code === 0xa0;

// Whether the 8 characters before a stop end with an abbreviation or a single capital letter.
function endsWithAbbreviation(raw: string, stop: number): boolean {
  const before = raw.slice(Math.max(0, stop - 8), stop);
  const word = /([A-Za-z]+(?: al)?)$/.exec(before);
  if (!word) return false;
  const w = word[1];
  const start = stop - w.length;
  const prev = start > 0 ? raw.charCodeAt(start - 1) : 32;
  const standsAlone = !/[A-Za-z]/.test(String.fromCharCode(prev));
  if (w.length === 1 && /[A-Z]/.test(w) && standsAlone) return true;
  const lower = w.toLowerCase();
  if (lower.endsWith("et al")) return true;
  return standsAlone && ABBREVIATIONS.has(lower);
}

export function splitSentences(raw: string): Sentence[] {
  const out: Sentence[] = [];
  let start = 0;
  const cut = (end: number) => {
    if (end > start) out.push({ start, end, text: raw.slice(start, end) });
    start = end;
  };
  for (let i = 0; i < raw.length; i++) {
    const code = raw.charCodeAt(i);
    if (code === 46 || code === 63 || code === 33) {
      const next = i + 1 < raw.length ? raw.charCodeAt(i + 1) : -1;
      if (next !== -1 && !isSpace(next)) continue;
      if (code === 46 && endsWithAbbreviation(raw, i)) continue;
      cut(i + 1);
    } else if (code === 10) {
      // A blank line: a line feed, optional spaces, another line feed.
      let j = i + 1;
      while (j < raw.length && (raw.charCodeAt(j) === 32 || raw.charCodeAt(j) === 9)) j++;
      if (j < raw.length && raw.charCodeAt(j) === 10) {
        cut(i);
        i = j;
        start = j + 1;
      }
    }
  }
  cut(raw.length);
  return out;
}

// A sentence counts with 38 to 460 characters, six words and letters at least 55% of it.
export function countsAsSentence(text: string): boolean {
  const collapsed = text.replace(/\s+/g, " ").trim();
  if (collapsed.length < 38 || collapsed.length > 460) return false;
  if (collapsed.split(" ").length < 6) return false;
  let letters = 0;
  for (const ch of collapsed) if (/\p{L}/u.test(ch)) letters++;
  return letters >= collapsed.length * 0.55;
}

// The sentences of a page that count, with white space collapsed in `text`.
export function pageSentences(index: PageTextIndex): Sentence[] {
  return splitSentences(index.raw)
    .map((s) => {
      let start = s.start;
      let end = s.end;
      while (start < end && isSpace(index.raw.charCodeAt(start))) start++;
      while (end > start && isSpace(index.raw.charCodeAt(end - 1))) end--;
      return { start, end, text: index.raw.slice(start, end).replace(/\s+/g, " ") };
    })
    .filter((s) => countsAsSentence(s.text));
}
