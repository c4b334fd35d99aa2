// Table extraction: the positioned text of an area of a page (pdf.js text and OCR words), the
// proposed column boundaries, the grid with its limits, and the text forms of a grid.
import type { OcrPageResult } from "../storage/ocrCache";

export type TableErrorCode = "table-size" | "table-shape" | "table-region" | "table-boundaries";

export class TableError extends Error {
  constructor(readonly code: TableErrorCode) {
    super(code);
  }
}

export interface TableArea {
  page: number;
  rotation: number;
  region: { left: number; top: number; right: number; bottom: number };
}

export interface TableBox {
  u: number;
  v: number;
  width: number;
  height: number;
}

export interface TextItem {
  text: string;
  x: number;
  y: number;
  width: number;
  fontSize: number;
  midX: number;
  midY: number;
}

export interface PositionedText {
  page: number;
  width: number;
  height: number;
  items: TextItem[];
}

export type Grid = string[][];

export const MAX_ROWS = 150;
export const MAX_COLUMNS = 30;
export const MAX_CELLS = 1_500;
export const MAX_BOUNDARIES = 29;
export const MAX_CELL_CHARS = 32_767;
const MAX_GRID_CHARS = 2_000_000;
const MAX_ITEMS = 15_000;
const MAX_TEXT_CHARS = 200_000;

// The pdf.js surface the primitives use (the display library's document, page and viewport).
export interface PdfViewportLike {
  width: number;
  height: number;
  transform: number[];
  convertToViewportPoint(x: number, y: number): number[];
}
export interface PdfPageLike {
  rotate: number;
  getViewport(options: { scale: number; rotation?: number }): PdfViewportLike;
  getTextContent(): Promise<{ items: unknown[] }>;
}
export interface PdfDocumentLike {
  numPages: number;
  getPage(n: number): Promise<PdfPageLike>;
}

// eslint-disable-next-line no-control-regex
const CONTROL = /[\u0000-\u0008\u000b\u000c\u000e-\u001f\u007f\ufffe\uffff]/;
// eslint-disable-next-line no-control-regex
const CONTROL_ALL = /[\u0000-\u001f\u007f\ufffe\uffff]/g;

export function areaBox(area: TableArea): TableBox {
  const { left, top, right, bottom } = area.region;
  const box = { u: left, v: top, width: right - left, height: bottom - top };
  const ok = [box.u, box.v, box.width, box.height].every(Number.isFinite) && box.u >= 0 && box.v >= 0 && box.width > 0 && box.height > 0 && box.u + box.width <= 1.000001 && box.v + box.height <= 1.000001;
  if (!ok) throw new TableError("table-region");
  return box;
}

const finite = (...values: number[]) => values.every(Number.isFinite);

interface RawItem {
  str?: unknown;
  transform?: unknown;
  width?: unknown;
}

// The page's text (and OCR words) in viewport units of the page turned by its own and the area's rotation.
export async function readAreaText(pdf: PdfDocumentLike, area: TableArea, ocr?: OcrPageResult | null): Promise<PositionedText> {
  const page = await pdf.getPage(area.page);
  const rotation = ((((page.rotate + area.rotation) % 360) + 360) % 360) as number;
  const viewport = page.getViewport({ scale: 1, rotation });
  const content = await page.getTextContent();
  const raw = content.items as RawItem[];
  if (raw.length > MAX_ITEMS) throw new TableError("table-size");
  let chars = 0;
  for (const item of raw) if (typeof item.str === "string") chars += item.str.replace(/\s+/g, "").length;
  if (chars > MAX_TEXT_CHARS) throw new TableError("table-size");
  const [va, vb, vc, vd] = viewport.transform;
  const items: TextItem[] = [];
  for (const item of raw) {
    if (typeof item.str !== "string" || !Array.isArray(item.transform) || item.transform.length < 6) continue;
    const text = item.str.replace(CONTROL_ALL, "");
    if (text.trim() === "") continue;
    const [a, b, c, d, e, f] = item.transform as number[];
    const [ox, oy] = viewport.convertToViewportPoint(e, f);
    const dx0 = va * a + vc * b;
    const dy0 = vb * a + vd * b;
    const dirLength = Math.hypot(dx0, dy0);
    const dx = dx0 / dirLength;
    const dy = dy0 / dirLength;
    const side = Math.hypot(va * c + vc * d, vb * c + vd * d);
    const fontSize = side > 0 ? side : dirLength;
    const width = typeof item.width === "number" ? item.width : 0;
    const ex = ox + dx * width;
    const ey = oy + dy * width;
    // The run's middle: halfway along the baseline, half the size above it.
    const midX = (ox + ex) / 2 + (dy * fontSize) / 2;
    const midY = (oy + ey) / 2 - (dx * fontSize) / 2;
    const out = { text, x: Math.min(ox, ex), y: oy, width: Math.abs(ex - ox), fontSize, midX, midY };
    if (!finite(out.x, out.y, out.width, out.fontSize, out.midX, out.midY)) continue;
    items.push(out);
  }
  if (ocr && Array.isArray(ocr.words)) {
    const pageView = page.getViewport({ scale: 1, rotation });
    for (const word of ocr.words) {
      const text = String(word.text ?? "").replace(CONTROL_ALL, "");
      const q = word.quad;
      if (text.trim() === "" || !Array.isArray(q) || q.length < 8) continue;
      const xs: number[] = [];
      const ys: number[] = [];
      for (let i = 0; i + 1 < 8; i += 2) {
        const [x, y] = pageView.convertToViewportPoint(q[i], q[i + 1]);
        xs.push(x);
        ys.push(y);
      }
      const x0 = Math.min(...xs);
      const x1 = Math.max(...xs);
      const y0 = Math.min(...ys);
      const y1 = Math.max(...ys);
      const w = { text, x: x0, y: y1, width: x1 - x0, fontSize: y1 - y0, midX: (x0 + x1) / 2, midY: (y0 + y1) / 2 };
      if (!finite(w.x, w.y, w.width, w.fontSize) || w.fontSize <= 0) continue;
      const covered = items.some((it) => Math.abs(it.midX - w.midX) < Math.max(it.width, w.width) / 2 && Math.abs(it.midY - w.midY) < it.fontSize);
      if (!covered) items.push(w);
    }
  }
  return { page: area.page, width: viewport.width, height: viewport.height, items };
}

const inBox = (text: PositionedText, box: TableBox) => {
  const left = box.u * text.width;
  const top = box.v * text.height;
  const right = left + box.width * text.width;
  const bottom = top + box.height * text.height;
  return text.items.filter((it) => it.midX >= left && it.midX <= right && it.midY >= top && it.midY <= bottom);
};

const median = (values: number[], empty: number) => {
  if (values.length === 0) return empty;
  const sorted = values.slice().sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)];
};

// Column boundaries (percentages of the box width) in the middle of the gaps between runs of text.
export function proposeBoundaries(text: PositionedText, box: TableBox): number[] {
  const items = inBox(text, box);
  const threshold = Math.max(6, 0.9 * median(items.map((i) => i.fontSize), 10));
  const spans = items.map((i) => [i.x, i.x + i.width] as [number, number]).sort((a, b) => a[0] - b[0]);
  const runs: [number, number][] = [];
  for (const [start, end] of spans) {
    const last = runs[runs.length - 1];
    if (last && start - last[1] < threshold) last[1] = Math.max(last[1], end);
    else runs.push([start, end]);
  }
  const left = box.u * text.width;
  const width = box.width * text.width;
  const out: number[] = [];
  for (let i = 1; i < Math.min(runs.length, 30); i++) {
    const middle = (runs[i - 1][1] + runs[i][0]) / 2;
    const percent = Math.round(((middle - left) / width) * 100 * 100) / 100;
    if (percent > 0 && percent < 100 && (out.length === 0 || percent > out[out.length - 1])) out.push(percent);
  }
  return out.slice(0, MAX_BOUNDARIES);
}

// The grid's limits: rows and columns, equal rows, cell and total sizes, no control characters.
export function checkGrid(grid: Grid): Grid {
  if (!Array.isArray(grid) || grid.length < 1) throw new TableError("table-size");
  if (grid.length > MAX_ROWS) throw new TableError("table-size");
  const columns = grid[0]?.length ?? 0;
  if (columns < 1 || columns > MAX_COLUMNS) throw new TableError("table-size");
  let total = 0;
  for (const row of grid) {
    if (!Array.isArray(row) || row.length !== columns) throw new TableError("table-shape");
    for (const cell of row) {
      if (typeof cell !== "string" || cell.length > MAX_CELL_CHARS || CONTROL.test(cell)) throw new TableError("table-size");
      total += cell.length;
    }
  }
  if (total > MAX_GRID_CHARS) throw new TableError("table-size");
  return grid;
}

// Rows from the items' vertical centres, columns from the boundaries.
export function buildGrid(text: PositionedText, box: TableBox, boundaries: readonly number[]): Grid {
  const edges = [0, ...boundaries, 100];
  if (edges.length > MAX_BOUNDARIES + 2 || !edges.every((e, i) => Number.isFinite(e) && e >= 0 && e <= 100 && (i === 0 || e > edges[i - 1]))) throw new TableError("table-boundaries");
  const items = inBox(text, box).sort((a, b) => a.midY - b.midY || a.x - b.x);
  const rows: { y: number; size: number; items: TextItem[] }[] = [];
  for (const item of items) {
    const row = rows[rows.length - 1];
    if (row && Math.abs(item.midY - row.y) <= Math.max(2, Math.min(8, 0.45 * Math.max(row.size, item.fontSize)))) {
      row.items.push(item);
      row.size = Math.max(row.size, item.fontSize);
    } else rows.push({ y: item.midY, size: item.fontSize, items: [item] });
  }
  const columns = edges.length - 1;
  if (rows.length > MAX_ROWS || rows.length * columns > MAX_CELLS) throw new TableError("table-size");
  const left = box.u * text.width;
  const width = box.width * text.width;
  const grid = rows.map((row) => {
    const cells: string[][] = Array.from({ length: columns }, () => []);
    for (const item of row.items.sort((a, b) => a.x - b.x)) {
      const at = ((item.midX - left) / width) * 100;
      let column = edges.slice(1).findIndex((edge) => edge >= at);
      if (column < 0) column = columns - 1;
      cells[column].push(item.text.trim());
    }
    return cells.map((parts) => parts.filter((p) => p !== "").join(" "));
  });
  return grid.length === 0 ? grid : checkGrid(grid);
}

// --- boundary editing ---------------------------------------------------------------------------------

export function moveBoundary(boundaries: readonly number[], index: number, value: number): number[] {
  const lower = (index > 0 ? boundaries[index - 1] : 0) + 0.1;
  const upper = (index < boundaries.length - 1 ? boundaries[index + 1] : 100) - 0.1;
  const next = boundaries.slice();
  if (!Number.isFinite(value) || lower > upper) return next;
  next[index] = Math.round(Math.max(lower, Math.min(upper, value)) * 100) / 100;
  return next;
}

export function addBoundary(boundaries: readonly number[]): number[] {
  if (boundaries.length >= MAX_BOUNDARIES) return boundaries.slice();
  const edges = [0, ...boundaries, 100];
  let widest = 0;
  for (let i = 1; i < edges.length - 1; i++) if (edges[i + 1] - edges[i] > edges[widest + 1] - edges[widest]) widest = i;
  const middle = Math.round(((edges[widest] + edges[widest + 1]) / 2) * 100) / 100;
  return [...boundaries.slice(0, widest), middle, ...boundaries.slice(widest)];
}

export const removeBoundary = (boundaries: readonly number[], index: number) => boundaries.filter((_, i) => i !== index);

// --- text forms -----------------------------------------------------------------------------------------

const PLAIN_NUMBER = /^ *[+-]?(\d{1,3}(,\d{3})+|\d+)?(\.\d+)?([eE][+-]?\d+)?%? *$/;
const isPlainNumber = (cell: string) => PLAIN_NUMBER.test(cell) && /^ *[+-]?(\d|\.\d)/.test(cell);

// Cells a spreadsheet would run as formulas get a leading apostrophe.
export function protectFormula(cell: string): string {
  if (isPlainNumber(cell)) return cell;
  return /^[\t\r\n]/.test(cell) || /^[\s\ufeff]*[=+\-@]/.test(cell) ? `'${cell}` : cell;
}

export function gridToCsv(grid: Grid): string {
  return "\ufeff" + grid.map((row) => row.map((cell) => `"${protectFormula(cell).replace(/"/g, '""')}"`).join(",") + "\r\n").join("");
}

export function gridToTsv(grid: Grid): string {
  return grid
    .map((row) =>
      row
        .map((cell) => {
          const safe = protectFormula(cell);
          return /[\t\r\n"]/.test(safe) ? `"${safe.replace(/"/g, '""')}"` : safe;
        })
        .join("\t"),
    )
    .join("\r\n");
}

const collapse = (text: string) => text.replace(/\s+/g, " ").trim();

export function gridToMarkdown(grid: Grid): string {
  const rows = grid.filter((row) => row.some((c) => c.trim() !== ""));
  if (rows.length === 0) return "";
  const width = Math.max(...rows.map((r) => r.length));
  const line = (cells: string[]) => `| ${Array.from({ length: width }, (_, i) => collapse(cells[i] ?? "").replace(/\|/g, "\\|")).join(" | ")} |`;
  return [line(rows[0]), line(Array.from({ length: width }, () => "---")), ...rows.slice(1).map(line)].join("\n");
}

const latexEscape = (text: string) =>
  collapse(text).replace(/[\\&%$#_{}~^]/g, (ch) => (ch === "\\" ? "\\textbackslash{}" : ch === "~" ? "\\textasciitilde{}" : ch === "^" ? "\\textasciicircum{}" : `\\${ch}`));

export function gridToLatex(grid: Grid, caption: string): string {
  const rows = grid.filter((row) => row.some((c) => c.trim() !== ""));
  if (rows.length === 0) return "";
  const width = Math.max(...rows.map((r) => r.length));
  const line = (cells: string[]) => `${Array.from({ length: width }, (_, i) => latexEscape(cells[i] ?? "")).join(" & ")} \\\\`;
  return [
    "\\begin{table}[htbp]",
    "\\centering",
    `\\caption{${latexEscape(caption)}}`,
    `\\begin{tabular}{l${"r".repeat(width - 1)}}`,
    "\\hline",
    line(rows[0]),
    "\\hline",
    ...rows.slice(1).map(line),
    "\\hline",
    "\\end{tabular}",
    "\\end{table}",
  ].join("\n");
}

// --- finding tables (the assistant's action) -------------------------------------------------------

export interface FoundTable {
  id: string;
  title: string;
  page: number;
  grid: Grid;
  csv: string;
  tsv: string;
  markdown: string;
  latex: string;
}

const CAPTION_IN_TEXT = /\b(Table\s+(\d+|[IVXLC]+\b|[A-Z]\d*\b)|Tablo\s+\d+|Panel\s+[A-Z]\b)/;
const CAPTION_LINE = /^(Table\s+(\d+|[IVXLC]+\b|[A-Z]\d*\b)|Tablo\s+\d+)/;
const NOTES_LINE = /^(Notes?|Sources?)\s*:/;
const ROW_START = /^(Panel\s+[A-Z]\b|Mean\b|Std\.?\s*Dev|Observations?\b|R-?squared\b|N\b)/;
const MAX_FOUND = 12;

interface Line {
  items: { left: number; right: number; text: string }[];
  centre: number;
  top: number;
  bottom: number;
  text: string;
  segments: number;
  left: number;
  right: number;
}

function pageLines(text: PositionedText): Line[] {
  const boxes = text.items
    .map((it) => {
      const height = Math.max(0.008, it.fontSize / text.height);
      const left = it.x / text.width;
      const width = Math.max(0.004, it.width / text.width);
      return { left, right: left + width, centre: it.midY / text.height, height, text: it.text.trim() };
    })
    .filter((b) => b.text !== "")
    .sort((a, b) => a.centre - b.centre || a.left - b.left);
  const lines: { items: typeof boxes; centre: number }[] = [];
  for (const box of boxes) {
    const last = lines[lines.length - 1];
    if (last && Math.abs(box.centre - last.centre) <= Math.max(0.008, 0.75 * box.height)) last.items.push(box);
    else lines.push({ items: [box], centre: box.centre });
  }
  return lines.map((line) => {
    const items = line.items.sort((a, b) => a.left - b.left);
    let segments = 0;
    let end = -Infinity;
    for (const it of items) {
      if (it.left - end >= 0.022) segments++;
      end = Math.max(end, it.right);
    }
    return {
      items,
      centre: line.centre,
      top: Math.min(...items.map((i) => i.centre - i.height / 2)),
      bottom: Math.max(...items.map((i) => i.centre + i.height / 2)),
      text: collapse(items.map((i) => i.text).join(" ")),
      segments,
      left: Math.min(...items.map((i) => i.left)),
      right: Math.max(...items.map((i) => i.right)),
    };
  });
}

function isRow(line: Line): boolean {
  if (NOTES_LINE.test(line.text)) return false;
  if (line.segments === 1 && line.text.length > 72 && line.right - line.left > 0.62 && !/^(Panel\s+[A-Z]\b|Table\s+\d+)/.test(line.text)) return false;
  if (line.segments >= 2) return true;
  return /\d\.\d/.test(line.text) || /\d\s?%/.test(line.text) || /\(\s*[+-]?\d*\.\d+\s*\)/.test(line.text) || /\b(19|20)\d\d\b/.test(line.text) || ROW_START.test(line.text);
}

function tableBox(rows: Line[]): TableBox {
  let left = Math.min(...rows.map((r) => r.left)) - 0.01;
  let right = Math.max(...rows.map((r) => r.right)) + 0.01;
  let top = Math.min(...rows.map((r) => r.top)) - 0.006;
  let bottom = Math.max(...rows.map((r) => r.bottom)) + 0.006;
  if (right - left < 0.1) right = left + 0.1;
  if (bottom - top < 0.04) bottom = top + 0.04;
  left = Math.max(0, left);
  top = Math.max(0, top);
  right = Math.min(1, right);
  bottom = Math.min(1, bottom);
  return { u: left, v: top, width: right - left, height: bottom - top };
}

// The candidate tables of a page: one per caption with its rows, else its longest run of rows.
export function tableCandidates(text: PositionedText, query = ""): { title: string; box: TableBox }[] {
  const lines = pageLines(text);
  const needle = query.trim().toLowerCase();
  const out: { title: string; box: TableBox }[] = [];
  let captions = 0;
  for (let i = 0; i < lines.length; i++) {
    if (!CAPTION_LINE.test(lines[i].text)) continue;
    captions++;
    let title = lines[i].text;
    let j = i + 1;
    if (j < lines.length && !isRow(lines[j]) && !CAPTION_LINE.test(lines[j].text) && lines[j].top - lines[i].bottom <= 0.025) {
      title += ` — ${lines[j].text}`;
      j++;
    }
    if (needle && !title.toLowerCase().includes(needle)) continue;
    const rows: Line[] = [];
    let misses = 0;
    for (; j < lines.length; j++) {
      const line = lines[j];
      if (CAPTION_LINE.test(line.text)) break;
      if (rows.length > 0 && NOTES_LINE.test(line.text)) break;
      if (isRow(line)) {
        rows.push(line);
        misses = 0;
      } else if (++misses >= 3) break;
    }
    if (rows.length >= 2) out.push({ title: `${title.slice(0, 110)} (p. ${text.page})`, box: tableBox(rows) });
  }
  if (captions === 0) {
    let best: Line[] = [];
    let run: Line[] = [];
    for (const line of [...lines, null]) {
      if (line && isRow(line)) {
        run.push(line);
        continue;
      }
      if (run.length >= 3 && run.some((r) => /\d/.test(r.text)) && run.length > best.length) best = run;
      run = [];
    }
    if (best.length > 0) out.push({ title: `Table on page ${text.page}`, box: tableBox(best) });
  }
  return out;
}

async function pageText(pdf: PdfDocumentLike, n: number): Promise<string> {
  const content = await (await pdf.getPage(n)).getTextContent();
  return (content.items as RawItem[]).map((i) => (typeof i.str === "string" ? i.str : "")).join(" ");
}

export async function findTables(pdf: PdfDocumentLike, options: { page?: number; query?: string } = {}): Promise<FoundTable[]> {
  const query = (options.query ?? "").trim();
  let pages: number[];
  if (options.page !== undefined) pages = [options.page];
  else {
    const all = Array.from({ length: pdf.numPages }, (_, i) => i + 1);
    pages = [];
    for (const n of all) {
      try {
        const text = await pageText(pdf, n);
        if (query ? text.toLowerCase().includes(query.toLowerCase()) : CAPTION_IN_TEXT.test(text)) pages.push(n);
      } catch {
        // An unreadable page is left out.
      }
    }
    if (pages.length === 0) pages = all;
  }
  const found: FoundTable[] = [];
  for (const page of pages) {
    if (found.length >= MAX_FOUND) break;
    try {
      const text = await readAreaText(pdf, { page, rotation: 0, region: { left: 0, top: 0, right: 1, bottom: 1 } });
      let running = 0;
      for (const candidate of tableCandidates(text, query)) {
        if (found.length >= MAX_FOUND) break;
        const grid = buildGrid(text, candidate.box, proposeBoundaries(text, candidate.box))
          .map((row) => row.map(collapse))
          .filter((row) => row.some((c) => c !== ""));
        if (grid.length < 2 || Math.max(...grid.map((r) => r.filter((c) => c !== "").length)) < 2) continue;
        running++;
        found.push({ id: `${page}-${running}`, title: candidate.title, page, grid, csv: gridToCsv(grid), tsv: gridToTsv(grid), markdown: gridToMarkdown(grid), latex: gridToLatex(grid, candidate.title) });
      }
    } catch {
      // A page that fails is skipped.
    }
  }
  return found;
}
