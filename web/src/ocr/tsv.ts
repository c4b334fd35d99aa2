// The recognition engine's TSV to an OCR page result, and the words left out because the
// page already carries real text where they lie.
import type { OcrPageResult, OcrWord } from "../storage/ocrCache";

export const TOO_MUCH_OCR_TEXT = "OCR returned too much text for this page.";
export const TOO_MUCH_EXISTING_TEXT = "This page has too much existing text for recognition.";
export const UNSUPPORTED_TEXT_DIMENSIONS = "This page has unsupported text dimensions.";

const MAX_TSV_CHARS = 5_000_000;
const MAX_WORDS = 20_000;
const MAX_PAGE_CHARS = 500_000;
const MAX_TEXT_ITEMS = 50_000;
const CELL = 64;
const MAX_CELLS_PER_BOX = 4_096;
const MAX_CELL_ENTRIES = 200_000;

export class OcrTextError extends Error {
  constructor(message: string) {
    super(message);
    this.name = "OcrTextError";
  }
}

/** The page viewport at recognition scale (pdf.js's PageViewport has this shape). */
export interface OcrViewport {
  width: number;
  height: number;
  rotation: number;
  viewBox: number[];
  convertToPdfPoint(x: number, y: number): number[];
}

/** pdf.js text content, as much as the covered-word test reads. */
export interface OcrTextContent {
  items: Array<{ str?: string; transform?: number[]; width?: number; fontName?: string } | Record<string, unknown>>;
  styles?: Record<string, { ascent?: number; descent?: number } | undefined>;
}

const CJK_LANGUAGES = new Set(["chi_sim", "jpn"]);
const CJK_CHAR = /[\p{Script=Han}\p{Script=Hiragana}\p{Script=Katakana}\u3000-\u303f\uff00-\uffef]/u;

function lastChar(text: string): string {
  const chars = Array.from(text.slice(-2));
  return chars[chars.length - 1] ?? "";
}

/** What goes between two words of one line: nothing between CJK characters of a CJK language. */
export function cjkAwareSpace(language: string, before: string, next: string): string {
  if (!CJK_LANGUAGES.has(language)) return " ";
  const first = Array.from(next.slice(0, 2))[0] ?? "";
  return CJK_CHAR.test(lastChar(before)) && CJK_CHAR.test(first) ? "" : " ";
}

const round3 = (n: number) => {
  const r = Math.round(n * 1000) / 1000;
  return Object.is(r, -0) ? 0 : r;
};

export function parseOcrTsv(
  tsv: unknown,
  page: number,
  language: OcrPageResult["language"],
  viewport: OcrViewport,
): OcrPageResult {
  if (typeof tsv !== "string" || tsv.length > MAX_TSV_CHARS) throw new OcrTextError(TOO_MUCH_OCR_TEXT);
  const lines = tsv.split(/\r?\n/);
  const words: OcrWord[] = [];
  let text = "";
  let lineKey: string | null = null;
  for (let i = 1; i < lines.length; i++) {
    const columns = lines[i].split("\t");
    if (columns.length < 12 || columns[0].trim() !== "5") continue;
    const wordText = columns.slice(11).join(" ").replace(/\s+/g, " ").trim();
    const [left, top, width, height, confidence] = columns.slice(6, 11).map((c) => (c.trim() === "" ? NaN : Number(c)));
    if (!wordText) continue;
    if (![left, top, width, height, confidence].every(Number.isFinite)) continue;
    if (width <= 0 || height <= 0 || confidence < 0 || left < 0 || top < 0) continue;
    if (left + width > viewport.width + 2 || top + height > viewport.height + 2) continue;
    if (words.length >= MAX_WORDS) throw new OcrTextError(TOO_MUCH_OCR_TEXT);
    const key = columns.slice(2, 5).join(":");
    if (words.length > 0) text += key === lineKey ? cjkAwareSpace(language, text, wordText) : "\n";
    lineKey = key;
    const start = text.length;
    text += wordText;
    if (text.length > MAX_PAGE_CHARS) throw new OcrTextError(TOO_MUCH_OCR_TEXT);
    const right = left + width;
    const bottom = top + height;
    const quad: number[] = [];
    for (const [x, y] of [
      [left, top],
      [right, top],
      [right, bottom],
      [left, bottom],
    ]) {
      const [px, py] = viewport.convertToPdfPoint(x, y);
      quad.push(round3(px), round3(py));
    }
    words.push({ text: wordText, start, end: text.length, confidence: Math.min(100, Math.max(0, confidence)), quad });
  }
  const rotation = (((Math.round(viewport.rotation) % 360) + 360) % 360) as OcrPageResult["rotation"];
  return { version: 1, page, language, text, words, rotation, viewBox: [...viewport.viewBox] };
}

interface Box {
  x0: number;
  y0: number;
  x1: number;
  y1: number;
}

const area = (b: Box) => Math.max(0, b.x1 - b.x0) * Math.max(0, b.y1 - b.y0);

function boundsOf(points: number[]): Box {
  const xs = points.filter((_, i) => i % 2 === 0);
  const ys = points.filter((_, i) => i % 2 === 1);
  return { x0: Math.min(...xs), y0: Math.min(...ys), x1: Math.max(...xs), y1: Math.max(...ys) };
}

function cellRange(b: Box) {
  const cx0 = Math.floor(b.x0 / CELL);
  const cy0 = Math.floor(b.y0 / CELL);
  const cx1 = Math.floor(b.x1 / CELL);
  const cy1 = Math.floor(b.y1 / CELL);
  return { cx0, cy0, cx1, cy1, count: (cx1 - cx0 + 1) * (cy1 - cy0 + 1) };
}

/** The page's own text boxes (user space) from pdf.js text items. */
function textBoxes(content: OcrTextContent): Box[] {
  const boxes: Box[] = [];
  for (const raw of content.items) {
    const item = raw as { str?: unknown; transform?: unknown; width?: unknown; fontName?: unknown };
    if (typeof item.str !== "string" || item.str.trim() === "") continue;
    const m = item.transform;
    if (!Array.isArray(m) || m.length !== 6 || !m.every((n) => typeof n === "number")) continue;
    const [a, b, c, d, e, f] = m as number[];
    const scale = Math.hypot(a, b);
    const size = Math.hypot(c, d);
    const width = Math.abs(typeof item.width === "number" ? item.width : NaN);
    if (![scale, size, width].every((n) => Number.isFinite(n) && n !== 0)) continue;
    const style = typeof item.fontName === "string" ? content.styles?.[item.fontName] : undefined;
    const ascent = typeof style?.ascent === "number" && Number.isFinite(style.ascent) ? style.ascent : 0.8;
    const descent = typeof style?.descent === "number" && Number.isFinite(style.descent) ? style.descent : -0.2;
    // Along the baseline by the width, across it by the font's ascent and descent.
    const ux = (a / scale) * width;
    const uy = (b / scale) * width;
    const vx = c / size;
    const vy = d / size;
    const points: number[] = [];
    for (const along of [0, 1])
      for (const h of [ascent * size, descent * size]) points.push(e + along * ux + h * vx, f + along * uy + h * vy);
    const box = boundsOf(points);
    if (![box.x0, box.y0, box.x1, box.y1].every((n) => Number.isFinite(n) && Math.abs(n) <= 1_000_000)) continue;
    boxes.push(box);
  }
  return boxes;
}

export function dropCoveredWords(result: OcrPageResult, content: OcrTextContent): OcrPageResult {
  if (content.items.length > MAX_TEXT_ITEMS) throw new OcrTextError(TOO_MUCH_EXISTING_TEXT);
  const boxes = textBoxes(content);
  const grid = new Map<string, number[]>();
  let entries = 0;
  boxes.forEach((box, index) => {
    const r = cellRange(box);
    if (r.count > MAX_CELLS_PER_BOX) throw new OcrTextError(UNSUPPORTED_TEXT_DIMENSIONS);
    entries += r.count;
    if (entries > MAX_CELL_ENTRIES) throw new OcrTextError(TOO_MUCH_EXISTING_TEXT);
    for (let x = r.cx0; x <= r.cx1; x++)
      for (let y = r.cy0; y <= r.cy1; y++) {
        const key = `${x}:${y}`;
        const list = grid.get(key);
        if (list) list.push(index);
        else grid.set(key, [index]);
      }
  });
  const kept: OcrWord[] = [];
  for (const word of result.words) {
    const box = boundsOf(word.quad);
    const wordArea = area(box);
    if (wordArea <= 0) continue;
    const r = cellRange(box);
    if (r.count > MAX_CELLS_PER_BOX) throw new OcrTextError(UNSUPPORTED_TEXT_DIMENSIONS);
    const seen = new Set<number>();
    let covered = false;
    for (let x = r.cx0; x <= r.cx1 && !covered; x++)
      for (let y = r.cy0; y <= r.cy1 && !covered; y++)
        for (const index of grid.get(`${x}:${y}`) ?? []) {
          if (seen.has(index)) continue;
          seen.add(index);
          const t = boxes[index];
          const cut = { x0: Math.max(box.x0, t.x0), y0: Math.max(box.y0, t.y0), x1: Math.min(box.x1, t.x1), y1: Math.min(box.y1, t.y1) };
          if (area(cut) >= 0.5 * wordArea) {
            covered = true;
            break;
          }
        }
    if (!covered) kept.push(word);
  }
  if (kept.length === result.words.length) return result;
  let text = "";
  const words: OcrWord[] = [];
  kept.forEach((word, i) => {
    if (i > 0) {
      const between = result.text.slice(kept[i - 1].end, word.start);
      text += between.includes("\n") ? "\n" : cjkAwareSpace(result.language, text, word.text);
    }
    const start = text.length;
    text += word.text;
    words.push({ ...word, start, end: text.length });
  });
  return { ...result, text, words };
}
