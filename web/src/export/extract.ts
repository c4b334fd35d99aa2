// The document's text for export: each page's positioned text laid out into lines, cells,
// tables, headings and paragraphs (two-column pages column by column), saved OCR text for
// pages without any, and the notes and marks appended page by page.
import type { DocumentMark, EmbeddedMark, MarkSnapshot } from "../marks/types";
import type { AnswerNote } from "../marks/notes";

export type ExportBlock = { kind: "paragraph"; text: string; heading: boolean } | { kind: "table"; rows: string[][] };

export interface ExportPage {
  page: number;
  blocks: ExportBlock[];
  source: "embedded" | "ocr" | "empty";
}

export interface DocumentText {
  pages: ExportPage[];
  emptyPages: number[];
}

export interface Fragment {
  text: string;
  x: number;
  y: number;
  width: number;
  height: number;
}

export interface Line {
  fragments: Fragment[];
  text: string;
  x: number;
  y: number;
  height: number;
  cells: { x: number; text: string }[];
}

export const MAX_EXPORT_PAGES = 2_000;
const MAX_PAGE_ITEMS = 100_000;
const MAX_CHARS = 5_000_000;
export const MAX_EXPORT_BYTES = 20_971_520;
export const MAX_NAME = 180;

export class ExportError extends Error {}

export const TOO_MANY_PAGES = (n: string) => `Export supports up to ${n} pages at a time.`;
export const PAGE_TOO_LARGE = "One page contains too much text to export safely.";
export const TOO_MUCH_TEXT = "This PDF contains too much text to export at once (5 million characters maximum).";
export const FILE_TOO_LARGE = "The converted document is too large (20 MB maximum).";
export const NO_TEXT = "No text was found. Run OCR on scanned pages, then export again.";

// Line ends as LF, the control characters removed, unpaired surrogates as U+FFFD.
// eslint-disable-next-line no-control-regex
const CONTROLS = /[\u0000-\u0008\u000b\u000c\u000e-\u001f\ufffe\uffff]/g;
const LONE = /[\ud800-\udbff](?![\udc00-\udfff])|(?<![\ud800-\udbff])[\udc00-\udfff]/g;
export function cleanText(text: string): string {
  return text.replace(/\r\n?/g, "\n").replace(CONTROLS, "").replace(LONE, "\ufffd");
}

// The name a file is saved under, without its extension.
export function baseName(name: string): string {
  // eslint-disable-next-line no-control-regex
  const out = cleanText(name)
    .replace(/\.pdf$/i, "")
    .replace(/[\\/<>:"|?*\u007f]/g, "_")
    .trim()
    .slice(0, MAX_NAME);
  return out === "" ? "Document" : out;
}

export function median(values: readonly number[]): number {
  if (values.length === 0) return 12;
  const sorted = values.slice().sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)];
}

const space = /\s/;

// Fragments into lines, and each line into its cells.
export function buildLines(fragments: readonly Fragment[]): Line[] {
  const sorted = fragments.slice().sort((a, b) => a.y - b.y || a.x - b.x);
  const groups: Fragment[][] = [];
  for (const f of sorted) {
    const last = groups[groups.length - 1];
    if (last && Math.abs(f.y - last[0].y) <= Math.max(2, 0.3 * Math.min(f.height, last[0].height))) last.push(f);
    else groups.push([f]);
  }
  const lines: Line[] = [];
  for (const group of groups) {
    const frags = group.slice().sort((a, b) => a.x - b.x);
    const h = median(frags.map((f) => f.height));
    let text = "";
    let end = frags[0].x;
    const cells: { x: number; text: string }[] = [];
    const joined = (before: string, next: string, gap: number) => before !== "" && gap > 0.12 * h && !space.test(before[before.length - 1]) && !space.test(next[0]);
    for (const f of frags) {
      const gap = f.x - end;
      text += (joined(text, f.text, gap) ? " " : "") + f.text;
      const cell = cells[cells.length - 1];
      if (!cell || gap > Math.max(18, 2.2 * h)) cells.push({ x: f.x, text: f.text });
      else cell.text += (joined(cell.text, f.text, gap) ? " " : "") + f.text;
      end = Math.max(end, f.x + f.width);
    }
    const trimmed = text.trim();
    if (trimmed === "") continue;
    lines.push({ fragments: frags, text: trimmed, x: frags[0].x, y: median(frags.map((f) => f.y)), height: h, cells: cells.map((c) => ({ x: c.x, text: c.text.trim() })) });
  }
  return lines;
}

const NUMERIC = /^[\s\d.,%$€£¥+−()/:–—-]*$/;

// The rows of a table starting at `start`, or nothing.
export function tableAt(lines: readonly Line[], start: number): string[][] | null {
  const first = lines[start];
  const n = first.cells.length;
  if (n < 2 || n > 8) return null;
  const rows: Line[] = [first];
  for (let j = start + 1; j < lines.length && j < start + 64; j++) {
    const line = lines[j];
    const prev = rows[rows.length - 1];
    if (line.cells.length !== n || line.y - prev.y > Math.max(24, 2.2 * prev.height)) break;
    if (!line.cells.every((c, i) => Math.abs(c.x - first.cells[i].x) <= Math.max(10, first.height))) break;
    rows.push(line);
  }
  if (rows.length < 3 || rows.some((r) => r.cells.some((c) => c.text.length > 90))) return null;
  const rest = rows.slice(1).flatMap((r) => r.cells);
  if (rest.filter((c) => NUMERIC.test(c.text)).length < 0.35 * rest.length) return null;
  return rows.map((r) => r.cells.map((c) => c.text));
}

const HYPHEN = /[-\u2010\u2011]$/;

export function paragraphs(lines: readonly Line[], m: number): ExportBlock[] {
  const blocks: ExportBlock[] = [];
  let current: { kind: "paragraph"; text: string; heading: boolean } | null = null;
  let prev: Line | null = null;
  for (let i = 0; i < lines.length; i++) {
    const line = lines[i];
    const table = tableAt(lines, i);
    if (table) {
      blocks.push({ kind: "table", rows: table });
      i += table.length - 1;
      current = null;
      prev = null;
      continue;
    }
    const heading = line.height > 1.3 * m && line.text.length < 180 && /\p{L}/u.test(line.text);
    const fresh = !prev || !current || line.y - prev.y > 1.65 * Math.max(line.height, prev.height) || Math.abs(line.x - prev.x) > 2 * m || heading || current.heading;
    if (fresh) {
      current = { kind: "paragraph", text: line.text, heading };
      blocks.push(current);
    } else current!.text += (HYPHEN.test(current!.text) ? "\n" : " ") + line.text;
    prev = line;
  }
  return blocks;
}

// A page's blocks: one flow, or column groups left then right around lines that cross the middle.
export function layoutPage(fragments: readonly Fragment[], pageWidth: number): ExportBlock[] {
  const lines = buildLines(fragments);
  const m = median(fragments.map((f) => f.height));
  if (lines.some((_, i) => tableAt(lines, i))) return paragraphs(lines, m);
  const mid = pageWidth / 2;
  const crosses = (f: Fragment) => f.x < mid - 8 && f.x + f.width > mid + 8;
  const twoColumn = (l: Line) => l.fragments.some((f) => f.x + f.width < mid - 8) && l.fragments.some((f) => f.x > mid + 8) && !l.fragments.some(crosses);
  const count = lines.filter(twoColumn).length;
  if (count < 5 || count < 0.45 * lines.length) return paragraphs(lines, m);
  const blocks: ExportBlock[] = [];
  let group: Line[] = [];
  const flush = () => {
    if (group.length === 0) return;
    const frags = group.flatMap((l) => l.fragments);
    blocks.push(...paragraphs(buildLines(frags.filter((f) => f.x < mid)), m), ...paragraphs(buildLines(frags.filter((f) => f.x >= mid)), m));
    group = [];
  };
  for (const line of lines) {
    if (line.fragments.some(crosses)) {
      flush();
      blocks.push(...paragraphs([line], m));
    } else group.push(line);
  }
  flush();
  return blocks;
}

// --- reading the document ----------------------------------------------------------------------------

export interface ExportPdfPage {
  getViewport(options: { scale: number }): { width: number; convertToViewportPoint(x: number, y: number): number[] };
  getTextContent(): Promise<{ items: unknown[] }>;
}
export interface ExportPdf {
  numPages: number;
  getPage(n: number): Promise<ExportPdfPage>;
}

export interface ExtractOptions {
  pages?: number[];
  signal?: AbortSignal;
  getOcrText?: (page: number, signal?: AbortSignal) => Promise<string | null | undefined>;
  onProgress?: (progress: { page: number; total: number; stage: "reading" }) => void;
  formatCount?: (n: number) => string;
}

const aborted = () => Object.assign(new Error("Export cancelled."), { name: "AbortError" });

function untilAborted<T>(work: Promise<T>, signal?: AbortSignal): Promise<T> {
  if (!signal) return work;
  if (signal.aborted) return Promise.reject(aborted());
  return new Promise<T>((resolve, reject) => {
    const stop = () => reject(aborted());
    signal.addEventListener("abort", stop, { once: true });
    work.then(
      (v) => {
        signal.removeEventListener("abort", stop);
        resolve(v);
      },
      (e) => {
        signal.removeEventListener("abort", stop);
        reject(e);
      },
    );
  });
}

interface TextItemLike {
  str?: unknown;
  transform?: unknown;
  width?: unknown;
  height?: unknown;
}

export async function extractDocumentText(pdf: ExportPdf, options: ExtractOptions = {}): Promise<DocumentText> {
  const pages = options.pages ?? Array.from({ length: pdf.numPages }, (_, i) => i + 1);
  const format = options.formatCount ?? ((n: number) => n.toLocaleString("en"));
  if (pages.length < 1 || pages.length > MAX_EXPORT_PAGES || !pages.every((p) => Number.isInteger(p) && p >= 1 && p <= pdf.numPages)) throw new ExportError(TOO_MANY_PAGES(format(MAX_EXPORT_PAGES)));
  let chars = 0;
  const count = (text: string) => {
    chars += text.length;
    if (chars > MAX_CHARS) throw new ExportError(TOO_MUCH_TEXT);
  };
  const out: ExportPage[] = [];
  for (const n of pages) {
    if (options.signal?.aborted) throw aborted();
    options.onProgress?.({ page: n, total: pages.length, stage: "reading" });
    const page = await untilAborted(pdf.getPage(n), options.signal);
    const content = await untilAborted(page.getTextContent(), options.signal);
    if (content.items.length > MAX_PAGE_ITEMS) throw new ExportError(PAGE_TOO_LARGE);
    const viewport = page.getViewport({ scale: 1 });
    const fragments: Fragment[] = [];
    for (const raw of content.items as TextItemLike[]) {
      if (typeof raw.str !== "string" || raw.str.trim() === "" || !Array.isArray(raw.transform)) continue;
      const text = cleanText(raw.str);
      count(text);
      const [x, y] = viewport.convertToViewportPoint(Number(raw.transform[4]), Number(raw.transform[5]));
      const fragment = { text, x, y, width: Math.abs(Number(raw.width)), height: Math.max(1, Math.abs(Number(raw.height))) };
      if (![fragment.x, fragment.y, fragment.width, fragment.height].every(Number.isFinite)) continue;
      fragments.push(fragment);
    }
    let blocks = fragments.length > 0 ? layoutPage(fragments, viewport.width) : [];
    let source: ExportPage["source"] = blocks.length > 0 ? "embedded" : "empty";
    if (blocks.length === 0 && options.getOcrText) {
      const ocr = cleanText((await untilAborted(options.getOcrText(n, options.signal), options.signal)) ?? "").trim();
      count(ocr);
      blocks = ocr
        .split(/\n[ \t]*\n/)
        .map((p) => p.trim())
        .filter((p) => p !== "")
        .map((text) => ({ kind: "paragraph" as const, text, heading: false }));
      if (blocks.length > 0) source = "ocr";
    }
    out.push({ page: n, blocks, source });
    await new Promise((resolve) => setTimeout(resolve, 0));
  }
  if (out.every((p) => p.blocks.length === 0)) throw new ExportError(NO_TEXT);
  return { pages: out, emptyPages: out.filter((p) => p.blocks.length === 0).map((p) => p.page) };
}

// --- notes -----------------------------------------------------------------------------------------------

const single = (text: string) => text.replace(/[\r\n]+/g, " ").trim();

export function markParagraph(mark: Pick<DocumentMark, "type" | "text" | "note" | "replies" | "data">): string {
  const T = single(mark.text ?? "");
  const N = (mark.note ?? "").trim();
  const both = (a: string, b: string, joint: string) => [a, b].filter((s) => s !== "").join(joint);
  let body: string;
  switch (mark.type) {
    case "highlight":
    case "underline":
    case "strikeout":
      body = both(T ? `"${T}"` : "", N, ": ");
      break;
    case "comment":
      body = N || "Comment";
      break;
    case "freetext":
      body = both(T, N, ": ");
      break;
    case "measure": {
      const kind = typeof mark.data?.kind === "string" ? mark.data.kind : "";
      const name = kind === "distance" ? "Distance" : kind === "perimeter" ? "Perimeter" : kind === "area" ? "Area" : "Measure";
      body = `${name}: ${T}${N ? `. ${N}` : ""}`;
      break;
    }
    default:
      body = N || "Drawing";
  }
  const replies = (mark.replies ?? []).map((r) => r.body.trim()).filter((b) => b !== "");
  return [body, ...replies].filter((s) => s !== "").join("\n");
}

export function appendNotesToExport(text: DocumentText, state: MarkSnapshot | null, answers: readonly AnswerNote[] | null, heading: string, kindNames?: (mark: Pick<DocumentMark, "type" | "text" | "note" | "replies" | "data">) => string): DocumentText {
  const notes = answers ?? [];
  if (!state && notes.length === 0) return text;
  const marks = state ? ([...state.embeddedMarks, ...state.marks] as (DocumentMark | EmbeddedMark)[]).filter((m) => !m.data?.deleted) : [];
  const note = state?.note.trim() ?? "";
  if (note === "" && marks.length === 0 && notes.length === 0) return text;
  marks.sort((a, b) => a.page - b.page || a.createdAt - b.createdAt);
  const first = text.pages[0]?.page;
  const received = new Map<number, string[]>();
  const give = (page: number | undefined, body: string) => {
    if (page === undefined || body === "" || !text.pages.some((p) => p.page === page)) return;
    received.set(page, [...(received.get(page) ?? []), body]);
  };
  if (note) give(first, note);
  for (const m of marks) give(m.page + 1, (kindNames ?? markParagraph)({ type: m.type, text: m.text, note: m.note, replies: m.replies, data: m.data ?? {} }));
  for (const a of notes) give(a.sourcePages.length > 0 ? a.sourcePages[0] : first, [a.title.trim(), a.body.trim()].filter((s) => s !== "").join("\n"));
  const pages = text.pages.map((p) => {
    const bodies = received.get(p.page);
    if (!bodies) return p;
    return { page: p.page, source: p.source === "empty" ? ("embedded" as const) : p.source, blocks: [...p.blocks, { kind: "paragraph" as const, text: heading, heading: true }, ...bodies.map((b) => ({ kind: "paragraph" as const, text: b, heading: false }))] };
  });
  return { pages, emptyPages: pages.filter((p) => p.blocks.length === 0).map((p) => p.page) };
}
