// The redaction workspace's rules that need no page: the page text model built from the
// security inspection, marks and their history, find and mark, repeated marked text, and
// the coordinates of the page preview. Rectangles are x0, y0, x1, y1 in page (user) space.

export type Rect = [number, number, number, number];

export const MAX_MARKS = 200;

export interface PageWord {
  text: string;
  rect: Rect;
  line: number;
  start: number;
  end: number;
}

export interface PageText {
  page: number;
  bounds: Rect;
  rotation: number;
  words: PageWord[];
  // The words joined with blanks.
  text: string;
}

export interface Mark {
  id: number;
  page: number;
  rect: Rect;
  text?: string;
  phrase?: string;
}

export type NewMark = Omit<Mark, "id">;

export interface Region {
  page: number;
  rect: Rect;
}

const isObject = (v: unknown): v is Record<string, unknown> => typeof v === "object" && v !== null;

function rectOf(value: unknown): Rect | null {
  if (!Array.isArray(value) || value.length !== 4 || !value.every((n) => typeof n === "number" && Number.isFinite(n))) return null;
  const [a, b, c, d] = value as number[];
  return [Math.min(a, c), Math.min(b, d), Math.max(a, c), Math.max(b, d)];
}

// Zero-width characters removed and white space collapsed, as the page text and queries are.
export function normaliseText(text: string): string {
  return text.replace(/[\u200B-\u200D\u2060\uFEFF\u00AD]/g, "").replace(/\s+/gu, " ").trim();
}

const centre = (r: Rect): [number, number] => [(r[0] + r[2]) / 2, (r[1] + r[3]) / 2];
const inside = (p: [number, number], r: Rect) => p[0] >= r[0] && p[0] <= r[2] && p[1] >= r[1] && p[1] <= r[3];

// The page text model of the redaction inspection: the words in the engine's order, each
// given the number of the listed line that holds its centre (words no line holds start a
// line of their own, or join the previous word's when they share its height).
export function pageTextModel(inspection: unknown): PageText[] {
  const pages = isObject(inspection) && Array.isArray(inspection.pages) ? inspection.pages : [];
  const out: PageText[] = [];
  for (const entry of pages) {
    if (!isObject(entry)) continue;
    const page = Number(entry.page);
    const bounds = rectOf(entry.bounds);
    if (!Number.isInteger(page) || page < 1 || !bounds) continue;
    const lines = (Array.isArray(entry.text) ? entry.text : []).map((l) => (isObject(l) ? rectOf(l.rect) : null));
    const words: PageWord[] = [];
    let text = "";
    let extra = lines.length;
    let previous: PageWord | null = null;
    for (const w of Array.isArray(entry.words) ? entry.words : []) {
      if (!isObject(w) || typeof w.text !== "string") continue;
      const rect = rectOf(w.rect);
      const wordText = normaliseText(w.text);
      if (!rect || wordText === "") continue;
      const c = centre(rect);
      let line = lines.findIndex((l) => l !== null && inside(c, l));
      if (line < 0) {
        const sameHeight = previous !== null && lines[previous.line] === undefined && c[1] >= previous.rect[1] && c[1] <= previous.rect[3];
        line = sameHeight && previous ? previous.line : extra++;
      }
      const start = text === "" ? 0 : text.length + 1;
      text = text === "" ? wordText : `${text} ${wordText}`;
      const word: PageWord = { text: wordText, rect, line, start, end: start + wordText.length };
      words.push(word);
      previous = word;
    }
    out.push({ page, bounds, rotation: ((Number(entry.rotation) % 360) + 360) % 360 || 0, words, text });
  }
  return out;
}

export function clipRect(rect: Rect, bounds: Rect): Rect | null {
  const r: Rect = [Math.max(rect[0], bounds[0]), Math.max(rect[1], bounds[1]), Math.min(rect[2], bounds[2]), Math.min(rect[3], bounds[3])];
  return r[2] > r[0] && r[3] > r[1] ? r : null;
}

const union = (rects: Rect[]): Rect => [
  Math.min(...rects.map((r) => r[0])),
  Math.min(...rects.map((r) => r[1])),
  Math.max(...rects.map((r) => r[2])),
  Math.max(...rects.map((r) => r[3])),
];

// Words become one mark per line, spanning the words and carrying their text.
export function wordMarks(page: PageText, indexes: number[], phrase?: string): NewMark[] {
  const byLine = new Map<number, PageWord[]>();
  for (const i of [...new Set(indexes)].sort((a, b) => a - b)) {
    const w = page.words[i];
    if (!w) continue;
    const list = byLine.get(w.line) ?? [];
    list.push(w);
    byLine.set(w.line, list);
  }
  const marks: NewMark[] = [];
  for (const words of byLine.values()) {
    const rect = clipRect(union(words.map((w) => w.rect)), page.bounds);
    if (!rect) continue;
    marks.push({ page: page.page, rect, text: words.map((w) => w.text).join(" "), ...(phrase !== undefined ? { phrase } : {}) });
  }
  return marks;
}

// The words from one word to another in reading order (a drag over the text).
export function wordSpan(from: number, to: number): number[] {
  const out: number[] = [];
  for (let i = Math.min(from, to); i <= Math.max(from, to); i++) out.push(i);
  return out;
}

// Initial regions: a selection's regions that cover words (word centres inside) give those
// words as one mark per line; every other region keeps its rectangle, clipped.
export function marksFromRegions(pages: PageText[], regions: Region[], fromSelection: boolean): NewMark[] {
  const marks: NewMark[] = [];
  const covered = new Map<number, number[]>();
  for (const region of regions) {
    const page = pages.find((p) => p.page === region.page);
    const rect = page ? rectOf(region.rect) : null;
    if (!page || !rect) continue;
    const words = fromSelection ? page.words.map((w, i) => (inside(centre(w.rect), rect) ? i : -1)).filter((i) => i >= 0) : [];
    if (words.length) covered.set(page.page, [...(covered.get(page.page) ?? []), ...words]);
    else {
      const clipped = clipRect(rect, page.bounds);
      if (clipped) marks.push({ page: page.page, rect: clipped });
    }
  }
  for (const [number, words] of covered) {
    const page = pages.find((p) => p.page === number);
    if (page) marks.push(...wordMarks(page, words));
  }
  return marks;
}

// The assistant's regions: each is the padded box of one line of a quoted passage, which
// reaches the glyphs of the lines above and below. Each region gives the words whose centres
// it holds as its own marks (regions are not merged, so two matches on one line do not
// mark the words between them); a region over no word keeps its rectangle, clipped.
export function marksFromAnswerRegions(pages: PageText[], regions: Region[]): NewMark[] {
  const marks: NewMark[] = [];
  for (const region of regions) {
    const page = pages.find((p) => p.page === region.page);
    const rect = page ? rectOf(region.rect) : null;
    if (!page || !rect) continue;
    const words = page.words.map((w, i) => (inside(centre(w.rect), rect) ? i : -1)).filter((i) => i >= 0);
    if (words.length) marks.push(...wordMarks(page, words));
    else {
      const clipped = clipRect(rect, page.bounds);
      if (clipped) marks.push({ page: page.page, rect: clipped });
    }
  }
  return marks;
}

const sameRect = (a: Rect, b: Rect) => a.every((v, i) => Math.abs(v - b[i]) < 1e-6);

export interface AddResult {
  marks: Mark[];
  added: number;
  refused: boolean;
}

// Adds marks up to the limit, skipping any identical to one on the same page; `allOrNone`
// takes none when the limit would be passed (the initial regions).
export function addMarks(current: Mark[], incoming: NewMark[], nextId: () => number, allOrNone = false): AddResult {
  const fresh: NewMark[] = [];
  for (const m of incoming) {
    if ([...current, ...fresh].some((c) => c.page === m.page && sameRect(c.rect, m.rect))) continue;
    fresh.push(m);
  }
  const room = MAX_MARKS - current.length;
  if (fresh.length > room && allOrNone) return { marks: current, added: 0, refused: true };
  const taken = fresh.slice(0, Math.max(0, room));
  return { marks: [...current, ...taken.map((m) => ({ ...m, id: nextId() }))], added: taken.length, refused: fresh.length > taken.length };
}

// --- history -------------------------------------------------------------------------------

export interface MarkHistory {
  past: Mark[][];
  present: Mark[];
  future: Mark[][];
}

export const emptyHistory = (present: Mark[] = []): MarkHistory => ({ past: [], present, future: [] });

export function record(h: MarkHistory, next: Mark[]): MarkHistory {
  if (next === h.present) return h;
  return { past: [...h.past, h.present], present: next, future: [] };
}

export function undo(h: MarkHistory): MarkHistory {
  if (!h.past.length) return h;
  return { past: h.past.slice(0, -1), present: h.past[h.past.length - 1], future: [h.present, ...h.future] };
}

export function redo(h: MarkHistory): MarkHistory {
  if (!h.future.length) return h;
  return { past: [...h.past, h.present], present: h.future[0], future: h.future.slice(1) };
}

// --- coverage ------------------------------------------------------------------------------

// A word is covered when a mark on its page contains it within 10 % of its width and 20 % of
// its height.
export function wordCovered(page: number, word: PageWord, marks: Mark[]): boolean {
  const [x0, y0, x1, y1] = word.rect;
  const dx = (x1 - x0) * 0.1;
  const dy = (y1 - y0) * 0.2;
  return marks.some((m) => m.page === page && m.rect[0] <= x0 + dx && m.rect[1] <= y0 + dy && m.rect[2] >= x1 - dx && m.rect[3] >= y1 - dy);
}

// --- find and mark -------------------------------------------------------------------------

export type SearchKind = "text" | "email" | "phone" | "numbers";

export interface Match {
  id: string;
  page: number;
  first: number;
  last: number;
  text: string;
  before: string[];
  after: string[];
}

// One folded code unit per code unit, so offsets stay those of the page text.
function fold(text: string): string {
  let out = "";
  for (const ch of text) {
    const code = ch === "İ" || ch === "I" || ch === "ı" ? "i" : ch.toLowerCase();
    const one = code.length === ch.length ? code : ch;
    out += one;
  }
  return out;
}

const LETTER_OR_DIGIT = /[\p{L}\p{N}]/u;
const JOINER = /[.@_'’\-\u2010-\u2015]/u;
const isLD = (ch: string | undefined) => ch !== undefined && LETTER_OR_DIGIT.test(ch);

// Whole words: not preceded by a letter or digit, nor by a letter or digit followed by one of
// the joining marks; likewise after.
function wholeWordAt(text: string, start: number, end: number): boolean {
  if (isLD(text[start - 1])) return false;
  if (JOINER.test(text[start - 1] ?? "") && isLD(text[start - 2])) return false;
  if (isLD(text[end])) return false;
  if (JOINER.test(text[end] ?? "") && isLD(text[end + 1])) return false;
  return true;
}

const SEP = "[ .\\-\u2010-\u2015]";
const EMAIL = /[\p{L}\p{N}._%+-]+@[\p{L}\p{N}-]+(?:\.[\p{L}\p{N}-]+)*\.\p{L}{2,}/gu;
// Not next to letters or digits, nor to a further group of digits (an account number's).
const PHONE = new RegExp(
  `(?<![\\p{L}\\p{N}+])(?<!\\d${SEP})(?:\\+\\d{1,3}${SEP}?)?(?:\\(\\d{2,5}\\)${SEP}?)?\\d(?:${SEP}?\\d){6,14}(?![\\p{L}\\p{N}])(?!${SEP}\\d)`,
  "gu",
);
const NUMBERS = [
  /(?<![\p{L}\p{N}])[A-Z]{2}\d{2}(?:[ -]?[A-Z0-9]{2,4}){2,8}(?![\p{L}\p{N}])/gu,
  /(?<![\p{L}\p{N}])\p{L}{1,4}[-/]?\d{6,}(?![\p{L}\p{N}])/gu,
  /(?<![\p{L}\p{N}])\d{6,}(?![\p{L}\p{N}])/gu,
];

function patternSpans(text: string, kind: Exclude<SearchKind, "text">): [number, number][] {
  const spans: [number, number][] = [];
  const take = (re: RegExp, accept: (s: string) => boolean = () => true) => {
    for (const m of text.matchAll(re)) {
      const start = m.index ?? 0;
      const end = start + m[0].length;
      if (!accept(m[0]) || spans.some(([s, e]) => start < e && end > s)) continue;
      spans.push([start, end]);
    }
  };
  if (kind === "email") take(EMAIL);
  // A run of twelve or more digits with no separator is an account or card number.
  else if (kind === "phone") take(PHONE, (s) => !/\d{12,}/.test(s));
  else for (const re of NUMBERS) take(re);
  return spans.sort((a, b) => a[0] - b[0]);
}

function textSpans(text: string, query: string, wholeWords: boolean): [number, number][] {
  const q = fold(normaliseText(query));
  if (q === "") return [];
  const hay = fold(text);
  const spans: [number, number][] = [];
  for (let at = hay.indexOf(q); at >= 0; at = hay.indexOf(q, at + 1)) {
    if (wholeWords && !wholeWordAt(text, at, at + q.length)) continue;
    spans.push([at, at + q.length]);
  }
  return spans;
}

function matchOf(page: PageText, start: number, end: number): Match | null {
  const first = page.words.findIndex((w) => w.end > start);
  let last = first;
  while (last + 1 < page.words.length && page.words[last + 1].start < end) last++;
  if (first < 0 || page.words[first].start >= end) return null;
  const words = page.words.map((w) => w.text);
  return {
    id: `${page.page}:${start}:${end}`,
    page: page.page,
    first,
    last,
    text: page.text.slice(start, end),
    before: words.slice(Math.max(0, first - 3), first),
    after: words.slice(last + 1, last + 4),
  };
}

export interface SearchRequest {
  kind: SearchKind;
  query: string;
  // Phrases taken from existing marks match only as whole words.
  wholeWords?: boolean;
}

// The matches in document order, leaving out those whose words the marks already cover.
export function findMatches(pages: PageText[], request: SearchRequest, marks: Mark[]): Match[] {
  const out: Match[] = [];
  for (const page of pages) {
    const spans = request.kind === "text" ? textSpans(page.text, request.query, request.wholeWords === true) : patternSpans(page.text, request.kind);
    for (const [s, e] of spans) {
      const m = matchOf(page, s, e);
      if (!m) continue;
      let all = true;
      for (let i = m.first; i <= m.last && all; i++) all = wordCovered(page.page, page.words[i], marks);
      if (!all) out.push(m);
    }
  }
  return out;
}

// Matches become word marks (a match over two lines gives two marks with its phrase).
export function matchMarks(pages: PageText[], matches: Match[]): NewMark[][] {
  return matches.map((m) => {
    const page = pages.find((p) => p.page === m.page);
    return page ? wordMarks(page, wordSpan(m.first, m.last), normaliseText(m.text)) : [];
  });
}

// Adds whole matches while they fit under the limit; answers whether one was left out.
export function markMatches(current: Mark[], pages: PageText[], matches: Match[], nextId: () => number): AddResult {
  let marks = current;
  let added = 0;
  for (const group of matchMarks(pages, matches)) {
    const r = addMarks(marks, group, nextId, true);
    if (r.refused) return { marks, added, refused: true };
    marks = r.marks;
    added += r.added;
  }
  return { marks, added, refused: false };
}

// --- repetitions ---------------------------------------------------------------------------

export interface Repetition {
  text: string;
  count: number;
}

// For every distinct marked text or phrase holding a letter or digit: its whole-word
// occurrences that no mark covers.
export function repetitions(pages: PageText[], marks: Mark[]): Repetition[] {
  const seen = new Set<string>();
  const out: Repetition[] = [];
  for (const m of marks) {
    const text = normaliseText(m.phrase ?? m.text ?? "");
    const key = fold(text);
    if (!LETTER_OR_DIGIT.test(text) || seen.has(key)) continue;
    seen.add(key);
    const count = findMatches(pages, { kind: "text", query: text, wholeWords: true }, marks).length;
    if (count > 0) out.push({ text, count });
  }
  return out;
}

// --- the page preview ----------------------------------------------------------------------

// Page space to the preview's (rotation applied, y down, origin at the visible box's top left).
export function toPreview(page: Pick<PageText, "bounds" | "rotation">, x: number, y: number): [number, number] {
  const [x0, y0, x1, y1] = page.bounds;
  switch (page.rotation) {
    case 90:
      return [y - y0, x - x0];
    case 180:
      return [x1 - x, y - y0];
    case 270:
      return [y1 - y, x1 - x];
    default:
      return [x - x0, y1 - y];
  }
}

export function fromPreview(page: Pick<PageText, "bounds" | "rotation">, px: number, py: number): [number, number] {
  const [x0, y0, x1, y1] = page.bounds;
  switch (page.rotation) {
    case 90:
      return [py + x0, px + y0];
    case 180:
      return [x1 - px, py + y0];
    case 270:
      return [x1 - py, y1 - px];
    default:
      return [px + x0, y1 - py];
  }
}

// A page rectangle as a preview box: left, top, width, height in points.
export function previewBox(page: Pick<PageText, "bounds" | "rotation">, r: Rect): [number, number, number, number] {
  const a = toPreview(page, r[0], r[1]);
  const b = toPreview(page, r[2], r[3]);
  return [Math.min(a[0], b[0]), Math.min(a[1], b[1]), Math.abs(a[0] - b[0]), Math.abs(a[1] - b[1])];
}

export function rectFromPreview(page: Pick<PageText, "bounds" | "rotation">, ax: number, ay: number, bx: number, by: number): Rect {
  const a = fromPreview(page, ax, ay);
  const b = fromPreview(page, bx, by);
  return [Math.min(a[0], b[0]), Math.min(a[1], b[1]), Math.max(a[0], b[0]), Math.max(a[1], b[1])];
}

export const ZOOM_STEPS = [0.5, 0.67, 0.83, 1, 1.2, 1.45, 1.75, 2, 2.5, 3] as const;

// The largest pixel ratio that keeps a rendering within 32 million pixels.
export function previewPixelRatio(width: number, height: number, wanted: number): number {
  return Math.min(wanted, Math.sqrt(32_000_000 / Math.max(1, width * height)));
}

// "{document name without .pdf} - redacted.pdf" and "{copy name without .pdf} - proof.html".
export function redactedName(documentName: string): string {
  return `${documentName.replace(/\.pdf$/i, "") || "document"} - redacted.pdf`;
}

export function proofName(copyName: string): string {
  return `${copyName.replace(/\.pdf$/i, "") || "document"} - proof.html`;
}
