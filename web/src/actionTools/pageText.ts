// The text of each page as the renderer reads it, with positions in PDF points (y upwards), and
// the operations that locate passages in it: match rectangles from a span of text, a tolerant
// finder for quoted passages, and the document search the find box runs.

export interface TextItemSource {
  str?: string;
  transform?: number[];
  width?: number;
  height?: number;
  hasEOL?: boolean;
  fontName?: string;
}

// The renderer's text styles by font name; `fontFamily` is the CSS family its text layer uses.
export type TextStyles = Record<string, { fontFamily?: string } | undefined>;

export interface PageSource {
  view?: number[];
  getTextContent(params?: { disableNormalization?: boolean }): Promise<{ items: unknown[]; styles?: TextStyles }>;
}

export interface DocumentSource {
  numPages: number;
  getPage(pageNumber: number): Promise<PageSource>;
}

export type Rect = [number, number, number, number];

export interface IndexItem {
  text: string;
  box: Rect;
  // The CSS font family the item is measured in (as the text layer draws it).
  font?: string;
}

// The advance of a text in a CSS font family at one fixed size; 0 when it cannot be measured.
export type TextMeasure = (text: string, family: string) => number;

export interface PageTextIndex {
  page: number;
  width: number;
  height: number;
  items: IndexItem[];
  // Items joined (a space between items, a line feed after one that ends a line), each
  // character through NFKC; the maps give each character's item and character index (-1 for
  // the separators).
  raw: string;
  rawItem: Int32Array;
  rawChar: Int32Array;
  // Letters and digits of the raw text, lower-cased, with the same maps.
  letters: string;
  letterItem: Int32Array;
  letterChar: Int32Array;
  measure?: TextMeasure;
}

export interface Match {
  page: number;
  matchedText: string;
  lineRects: Rect[];
  boundingRect: Rect;
  pinRect: Rect;
  quadPoints: number[];
}

// A span of the text layer, in page points (used when the renderer gives no items).
export interface LayerSpan {
  text: string;
  box: Rect;
  endsLine: boolean;
  font?: string;
}

const DEFAULT_WIDTH = 612;
const DEFAULT_HEIGHT = 792;
const LETTER_OR_DIGIT = /[\p{L}\p{Nd}]/u;

// --- the index ---------------------------------------------------------------------------

function pageSize(view: number[] | undefined): { width: number; height: number } {
  if (!view || view.length < 4) return { width: DEFAULT_WIDTH, height: DEFAULT_HEIGHT };
  const width = Math.abs(view[2] - view[0]);
  const height = Math.abs(view[3] - view[1]);
  return width > 0 && height > 0 ? { width, height } : { width: DEFAULT_WIDTH, height: DEFAULT_HEIGHT };
}

function itemBox(item: TextItemSource, text: string, maxX: number, maxY: number): Rect {
  const t = item.transform;
  const x = typeof t?.[4] === "number" && Number.isFinite(t[4]) ? t[4] : 72;
  const y = typeof t?.[5] === "number" && Number.isFinite(t[5]) ? t[5] : 700;
  const scale = typeof t?.[3] === "number" ? Math.abs(t[3]) : 0;
  const h = Math.max(10, scale || (typeof item.height === "number" && item.height > 0 ? item.height : 0) || 11);
  const w = Math.max(8, typeof item.width === "number" && item.width > 0 ? item.width : text.length * h * 0.5);
  return [Math.max(8, x), Math.max(8, y - 2), Math.min(maxX, Math.max(x + 8, x + w)), Math.min(maxY, y + h + 2)];
}

class Builder {
  raw: string[] = [];
  rawItem: number[] = [];
  rawChar: number[] = [];
  endsWithSpace = true;

  push(text: string, item: number, char: number): void {
    this.raw.push(text);
    for (let k = 0; k < text.length; k++) {
      this.rawItem.push(item);
      this.rawChar.push(char);
    }
    const last = text.charCodeAt(text.length - 1);
    this.endsWithSpace = last === 32 || last === 10;
  }
}

interface Entry {
  text: string;
  box: Rect;
  endsLine: boolean;
  font?: string;
}

// Text widths from a 2D canvas, as the text layer measures its spans; none where no canvas draws.
let canvasContext: CanvasRenderingContext2D | OffscreenCanvasRenderingContext2D | null | undefined;
const measured = new Map<string, number>();

export const canvasMeasure: TextMeasure = (text, family) => {
  if (canvasContext === undefined) {
    canvasContext = null;
    try {
      if (typeof OffscreenCanvas !== "undefined") canvasContext = new OffscreenCanvas(1, 1).getContext("2d");
    } catch {
      canvasContext = null;
    }
  }
  if (!canvasContext) return 0;
  const key = `${family}\u0000${text}`;
  const known = measured.get(key);
  if (known !== undefined) return known;
  canvasContext.font = `100px ${family}`;
  const width = canvasContext.measureText(text).width;
  if (measured.size > 20_000) measured.clear();
  measured.set(key, width);
  return width;
};

export function buildIndex(page: number, width: number, height: number, entries: Entry[], measure: TextMeasure = canvasMeasure): PageTextIndex | null {
  const items: IndexItem[] = [];
  const b = new Builder();
  for (const entry of entries) {
    if (entry.text === "") continue;
    const index = items.length;
    items.push(entry.font ? { text: entry.text, box: entry.box, font: entry.font } : { text: entry.text, box: entry.box });
    if (b.raw.length > 0 && !b.endsWithSpace) b.push(" ", -1, -1);
    let at = 0;
    for (const ch of entry.text) {
      const code = ch.codePointAt(0)!;
      b.push(code < 0x80 ? ch : ch.normalize("NFKC") || ch, index, at);
      at += ch.length;
    }
    if (entry.endsLine) b.push("\n", -1, -1);
  }
  if (items.length === 0) return null;
  const raw = b.raw.join("");
  const letters: string[] = [];
  const letterItem: number[] = [];
  const letterChar: number[] = [];
  for (let i = 0; i < raw.length; i++) {
    const code = raw.charCodeAt(i);
    let ch: string;
    if (code >= 0xd800 && code <= 0xdbff && i + 1 < raw.length) ch = raw.slice(i, i + 2);
    else ch = raw[i];
    const keep = code < 0x80 ? (code >= 48 && code <= 57) || (code >= 65 && code <= 90) || (code >= 97 && code <= 122) : LETTER_OR_DIGIT.test(ch);
    if (keep) {
      const lower = ch.toLowerCase();
      letters.push(lower);
      for (let k = 0; k < lower.length; k++) {
        letterItem.push(b.rawItem[i]);
        letterChar.push(b.rawChar[i]);
      }
    }
    if (ch.length === 2) i++;
  }
  return {
    page,
    width,
    height,
    items,
    raw,
    rawItem: Int32Array.from(b.rawItem),
    rawChar: Int32Array.from(b.rawChar),
    letters: letters.join(""),
    letterItem: Int32Array.from(letterItem),
    letterChar: Int32Array.from(letterChar),
    measure,
  };
}

// The index of a page from the renderer's text items.
export function indexFromItems(
  page: number,
  view: number[] | undefined,
  rawItems: unknown[],
  styles?: TextStyles,
  measure?: TextMeasure,
): PageTextIndex | null {
  const { width, height } = pageSize(view);
  const maxX = width - 12;
  const maxY = height - 12;
  const entries: Entry[] = [];
  for (const value of rawItems) {
    const item = value as TextItemSource;
    if (typeof item?.str !== "string" || item.str === "") continue;
    const family = typeof item.fontName === "string" ? styles?.[item.fontName]?.fontFamily : undefined;
    entries.push({
      text: item.str,
      box: itemBox(item, item.str, maxX, maxY),
      endsLine: item.hasEOL === true,
      font: typeof family === "string" && family !== "" ? family : undefined,
    });
  }
  return buildIndex(page, width, height, entries, measure);
}

export function indexFromSpans(page: number, view: number[] | undefined, spans: LayerSpan[], measure?: TextMeasure): PageTextIndex | null {
  const { width, height } = pageSize(view);
  return buildIndex(page, width, height, spans.map((s) => ({ text: s.text, box: s.box, endsLine: s.endsLine, font: s.font || undefined })), measure);
}

// The measure the index uses where no canvas draws (the Node driver's font files).
let pageMeasure: TextMeasure = canvasMeasure;
export function setPageTextMeasure(measure: TextMeasure): void {
  pageMeasure = measure;
}

const indexes = new WeakMap<object, Map<number, PageTextIndex>>();
const pending = new WeakMap<object, Map<number, Promise<PageTextIndex | null>>>();
const fallbacks = new WeakMap<object, (page: number) => { view?: number[]; spans: LayerSpan[] } | null>();

// The viewer's text-layer spans for a page, used when the renderer gives no items.
export function setTextLayerFallback(doc: object, fallback: (page: number) => { view?: number[]; spans: LayerSpan[] } | null): void {
  fallbacks.set(doc, fallback);
}

export function textLayerFallbackOf(doc: object): ((page: number) => { view?: number[]; spans: LayerSpan[] } | null) | undefined {
  return fallbacks.get(doc);
}

// `page_text_index`: built once per document and page; a page that yields nothing or fails is
// not kept.
export function pageTextIndex(doc: DocumentSource, pageNumber: number): Promise<PageTextIndex | null> {
  let kept = indexes.get(doc);
  if (!kept) indexes.set(doc, (kept = new Map()));
  const found = kept.get(pageNumber);
  if (found) return Promise.resolve(found);
  let waiting = pending.get(doc);
  if (!waiting) pending.set(doc, (waiting = new Map()));
  const running = waiting.get(pageNumber);
  if (running) return running;
  const work = (async () => {
    let index: PageTextIndex | null = null;
    let view: number[] | undefined;
    try {
      const page = await doc.getPage(pageNumber);
      view = page.view;
      const content = await page.getTextContent({ disableNormalization: true });
      index = indexFromItems(pageNumber, view, content.items, content.styles, pageMeasure);
    } catch {
      index = null;
    }
    if (!index) {
      const layer = fallbacks.get(doc)?.(pageNumber);
      if (layer && layer.spans.length > 0) index = indexFromSpans(pageNumber, layer.view ?? view, layer.spans, pageMeasure);
    }
    if (index) kept!.set(pageNumber, index);
    waiting!.delete(pageNumber);
    return index;
  })();
  waiting.set(pageNumber, work);
  return work;
}

export function forgetTextIndex(doc: object): void {
  indexes.delete(doc);
  pending.delete(doc);
}

// --- match rectangles --------------------------------------------------------------------

function collapse(text: string): string {
  return text.replace(/\s+/gu, " ").trim();
}

// The share of an item's width before its character `at`. An item is often a whole line, and
// shares by character count put a word on the right of a line several points off its glyphs:
// widths measured in the item's font family (the text layer's own measure) follow them.
function shareBefore(index: PageTextIndex, item: IndexItem, at: number): number {
  const length = item.text.length;
  if (at <= 0) return 0;
  if (at >= length) return 1;
  if (item.font && index.measure) {
    const whole = index.measure(item.text, item.font);
    if (whole > 0 && Number.isFinite(whole)) {
      const part = index.measure(item.text.slice(0, at), item.font);
      if (part >= 0 && Number.isFinite(part)) return Math.min(1, part / whole);
    }
  }
  return at / length;
}

// `match_from_span`: the rectangles of the text from (startItem, startIndex) to (endItem,
// endIndex), both ends included.
export function matchFromSpan(index: PageTextIndex, startItem: number, startIndex: number, endItem: number, endIndex: number): Match | null {
  if (startItem < 0 || endItem < startItem || endItem >= index.items.length) return null;
  const maxX = index.width - 12;
  const maxY = index.height - 12;
  const lines: Rect[] = [];
  const texts: string[] = [];
  for (let i = startItem; i <= endItem; i++) {
    const item = index.items[i];
    const length = item.text.length;
    if (length === 0 || item.text.trim() === "") continue;
    const from = i === startItem ? Math.min(length, Math.max(0, startIndex)) : 0;
    const to = i === endItem ? Math.min(length, Math.max(from + 1, endIndex + 1)) : length;
    texts.push(item.text.slice(from, to));
    const [bx0, by0, bx1, by1] = item.box;
    let x0 = bx0 + (bx1 - bx0) * shareBefore(index, item, from) - 1;
    let x1 = bx0 + (bx1 - bx0) * shareBefore(index, item, to) + 1;
    if (x1 - x0 < 6) {
      const middle = (x0 + x1) / 2;
      x0 = middle - 3;
      x1 = middle + 3;
    }
    x0 = Math.max(8, Math.min(maxX - 6, x0));
    x1 = Math.min(maxX, Math.max(x0 + 6, x1));
    const piece: Rect = [x0, Math.max(8, by0), x1, Math.min(maxY, by1)];
    const line = lines[lines.length - 1];
    if (
      line &&
      Math.abs(piece[1] - line[1]) <= 4.5 &&
      Math.abs(piece[3] - line[3]) <= 5.5 &&
      piece[0] >= line[0] - 15 &&
      piece[0] <= line[2] + 45
    ) {
      line[0] = Math.min(line[0], piece[0]);
      line[1] = Math.min(line[1], piece[1]);
      line[2] = Math.max(line[2], piece[2]);
      line[3] = Math.max(line[3], piece[3]);
    } else lines.push(piece);
  }
  if (lines.length === 0) return null;
  const bounding: Rect = [
    Math.min(...lines.map((r) => r[0])),
    Math.min(...lines.map((r) => r[1])),
    Math.max(...lines.map((r) => r[2])),
    Math.max(...lines.map((r) => r[3])),
  ];
  const first = lines[0];
  const cx = Math.min(index.width - 4, Math.max(18, first[2] + 10));
  const cy = Math.min(index.height - 4, Math.max(18, (first[1] + first[3]) / 2));
  const quadPoints: number[] = [];
  for (const [x0, y0, x1, y1] of lines) quadPoints.push(x0, y1, x1, y1, x0, y0, x1, y0);
  return {
    page: index.page,
    matchedText: collapse(texts.join(" ")).slice(0, 280),
    lineRects: lines,
    boundingRect: bounding,
    pinRect: [cx - 10, cy - 10, cx + 10, cy + 10],
    quadPoints,
  };
}

// The nearest real character at or after (forward) or at or before a raw position.
function anchor(items: Int32Array, chars: Int32Array, at: number, forward: boolean, limit: number): [number, number] | null {
  let i = at;
  while (i >= 0 && i < items.length && items[i] < 0) {
    if (forward ? i >= limit : i <= limit) return null;
    i += forward ? 1 : -1;
  }
  if (i < 0 || i >= items.length) return null;
  return [items[i], chars[i]];
}

// A match from a range [start, end) of the raw text.
export function matchFromRaw(index: PageTextIndex, start: number, end: number): Match | null {
  if (end <= start) return null;
  const from = anchor(index.rawItem, index.rawChar, start, true, end - 1);
  const to = anchor(index.rawItem, index.rawChar, end - 1, false, start);
  if (!from || !to) return null;
  return matchFromSpan(index, from[0], from[1], to[0], to[1]);
}

function matchFromLetters(index: PageTextIndex, start: number, end: number): Match | null {
  if (end <= start || start < 0 || end > index.letters.length) return null;
  return matchFromSpan(index, index.letterItem[start], index.letterChar[start], index.letterItem[end - 1], index.letterChar[end - 1]);
}

// --- the tolerant quote finder -----------------------------------------------------------

export function lettersOf(text: string): string {
  let out = "";
  for (const ch of text.normalize("NFKC")) if (LETTER_OR_DIGIT.test(ch)) out += ch.toLowerCase();
  return out;
}

const CITATION = /^\s*([\p{Lu}][\p{L}'’-]{2,})\s+(?:et\s+al\.?\s*)?[,(]?\s*((?:19|20)\d\d)[a-z]?\)?\s*$/u;

// `find_quote_on_page`: occurrences of the quote's letters and digits, tolerant of spacing,
// punctuation, ligatures and hyphenation.
export async function findQuoteOnPage(doc: DocumentSource, pageNumber: number, quote: string, max = 25): Promise<Match[]> {
  const index = await pageTextIndex(doc, pageNumber);
  if (!index) return [];
  return findQuoteInIndex(index, quote, max);
}

export function findQuoteInIndex(index: PageTextIndex, quote: string, max = 25): Match[] {
  const needle = lettersOf(quote);
  const hay = index.letters;
  if (needle === "" || hay === "" || max <= 0) return [];
  const spans: [number, number][] = [];
  for (let at = hay.indexOf(needle); at >= 0 && spans.length < max; at = hay.indexOf(needle, at + needle.length)) {
    spans.push([at, at + needle.length]);
  }
  const citation = CITATION.exec(quote);
  if (citation && spans.length < max) {
    const surname = lettersOf(citation[1]);
    const year = citation[2];
    if (surname.length >= 3) {
      for (let at = hay.indexOf(surname); at >= 0 && spans.length < max; at = hay.indexOf(surname, at + 1)) {
        const after = at + surname.length;
        const y = hay.indexOf(year, after);
        if (y < 0 || y + year.length - after > 42) continue;
        const span: [number, number] = [at, y + year.length];
        if (spans.some(([s, e]) => span[0] < e && s < span[1])) continue;
        spans.push(span);
      }
    }
  }
  if (spans.length === 0 && needle.length >= 24) {
    const k = Math.min(20, Math.floor(needle.length * 0.4));
    const head = hay.indexOf(needle.slice(0, k));
    if (head >= 0) {
      const tail = hay.indexOf(needle.slice(needle.length - k), head + k);
      if (tail >= 0 && tail + k - head <= 2 * needle.length + 120) spans.push([head, tail + k]);
      else spans.push([head, Math.min(hay.length, head + needle.length)]);
    }
  }
  if (spans.length === 0 && needle.length >= 14) {
    const head = hay.indexOf(needle.slice(0, Math.min(18, needle.length)));
    if (head >= 0) spans.push([head, Math.min(hay.length, head + needle.length)]);
  }
  const out: Match[] = [];
  for (const [start, end] of spans.sort((a, b) => a[0] - b[0])) {
    const match = matchFromLetters(index, start, end);
    if (match) out.push(match);
  }
  return out;
}

// --- searching ---------------------------------------------------------------------------

export interface TextSearchOptions {
  caseSensitive?: boolean;
  ignoreDiacritics?: boolean;
  entireWord?: boolean;
}

const folded = new Map<string, string>();

// The normalised form of one character: without combining marks when diacritics are ignored;
// without case (the four Turkish i letters as i) unless case-sensitive.
export function foldChar(ch: string, caseSensitive: boolean, ignoreDiacritics: boolean): string {
  const key = `${caseSensitive ? 1 : 0}${ignoreDiacritics ? 1 : 0}${ch}`;
  const known = folded.get(key);
  if (known !== undefined) return known;
  let out = ch;
  if (ignoreDiacritics) out = out.normalize("NFD").replace(/\p{M}/gu, "");
  if (!caseSensitive) out = out.replace(/[Iİı]/g, "i").toLowerCase();
  if (folded.size > 20_000) folded.clear();
  folded.set(key, out);
  return out;
}

export interface FoldedText {
  text: string;
  // The raw position of each character of `text`.
  map: Int32Array;
}

// The raw text folded character by character, white space runs as one space.
export function foldText(raw: string, options: TextSearchOptions): FoldedText {
  const caseSensitive = options.caseSensitive === true;
  const ignoreDiacritics = options.ignoreDiacritics !== false;
  const parts: string[] = [];
  const map: number[] = [];
  let space = false;
  for (let i = 0; i < raw.length; i++) {
    const code = raw.charCodeAt(i);
    if (code < 0x80) {
      if (code === 32 || (code >= 9 && code <= 13)) {
        if (!space) {
          parts.push(" ");
          map.push(i);
          space = true;
        }
        continue;
      }
      space = false;
      let c = raw[i];
      if (!caseSensitive && code >= 65 && code <= 90) c = code === 73 ? "i" : String.fromCharCode(code + 32);
      parts.push(c);
      map.push(i);
      continue;
    }
    const wide = code >= 0xd800 && code <= 0xdbff && i + 1 < raw.length;
    const ch = wide ? raw.slice(i, i + 2) : raw[i];
    if (/^\s$/u.test(ch)) {
      if (!space) {
        parts.push(" ");
        map.push(i);
        space = true;
      }
      if (wide) i++;
      continue;
    }
    space = false;
    const out = foldChar(ch, caseSensitive, ignoreDiacritics);
    parts.push(out);
    for (let k = 0; k < out.length; k++) map.push(i);
    if (wide) i++;
  }
  return { text: parts.join(""), map: Int32Array.from(map) };
}

export function normaliseQuery(query: string): string {
  return query.trim().normalize("NFKC").replace(/\s+/gu, " ");
}

export function foldQuery(query: string, options: TextSearchOptions): string {
  const text = normaliseQuery(query);
  let out = "";
  for (const ch of text) out += ch === " " ? " " : foldChar(ch, options.caseSensitive === true, options.ignoreDiacritics !== false);
  return out;
}

function isWordChar(text: string, at: number): boolean {
  if (at < 0 || at >= text.length) return false;
  let start = at;
  const code = text.charCodeAt(at);
  if (code >= 0xdc00 && code <= 0xdfff && at > 0) start = at - 1;
  return LETTER_OR_DIGIT.test(String.fromCodePoint(text.codePointAt(start)!));
}

const foldCache = new WeakMap<PageTextIndex, { key: string; folded: FoldedText }>();

function foldedPage(index: PageTextIndex, options: TextSearchOptions): FoldedText {
  const key = `${options.caseSensitive ? 1 : 0}${options.ignoreDiacritics === false ? 0 : 1}`;
  const cached = foldCache.get(index);
  if (cached && cached.key === key) return cached.folded;
  const value = foldText(index.raw, options);
  foldCache.set(index, { key, folded: value });
  return value;
}

// The occurrences of a folded query in one page's index.
export function searchIndex(index: PageTextIndex, needle: string, options: TextSearchOptions, max: number): Match[] {
  if (needle === "" || max <= 0) return [];
  const { text, map } = foldedPage(index, options);
  const out: Match[] = [];
  for (let at = text.indexOf(needle); at >= 0 && out.length < max; at = text.indexOf(needle, at + needle.length)) {
    const end = at + needle.length;
    if (options.entireWord && (isWordChar(text, at - 1) || isWordChar(text, end))) continue;
    const rawStart = map[at];
    const rawEnd = map[end - 1];
    const last = index.raw.charCodeAt(rawEnd);
    const match = matchFromRaw(index, rawStart, rawEnd + (last >= 0xd800 && last <= 0xdbff ? 2 : 1));
    if (match) out.push(match);
  }
  return out;
}

export const SEARCH_LIMIT = 500;
const QUOTE_FALLBACK_LIMIT = 50;

// `search_document_text`: every occurrence over the pages in order, up to the maximum, with the
// tolerant finder for pages where the exact text is not found (only without Match case and
// Whole words). `live` stops the walk when it answers false.
export async function searchDocumentText(
  doc: DocumentSource,
  query: string,
  options: TextSearchOptions = {},
  max = SEARCH_LIMIT,
  live: () => boolean = () => true,
): Promise<Match[]> {
  const needle = foldQuery(query, options);
  if (needle === "") return [];
  const quote = normaliseQuery(query);
  const tolerant = !options.caseSensitive && !options.entireWord;
  const out: Match[] = [];
  for (let page = 1; page <= doc.numPages && out.length < max; page++) {
    const index = await pageTextIndex(doc, page);
    if (!live()) return out;
    if (!index) continue;
    const found = searchIndex(index, needle, options, max - out.length);
    if (found.length === 0 && tolerant) {
      out.push(...findQuoteInIndex(index, quote, Math.min(QUOTE_FALLBACK_LIMIT, max - out.length)));
    } else out.push(...found);
  }
  return out.slice(0, max);
}
