// Supporting files for a fill: PDFs read into lines by pdf.js (with their boxes), other files
// as text; the limits are checked before any file is read.
import type { SupportingDocument } from "../smartForms";

export const MAX_SUPPORTING_FILES = 20;
export const MAX_SUPPORTING_BYTES = 20_971_520;

export interface PdfTextItem {
  str?: string;
  transform?: number[];
  width?: number;
  height?: number;
  hasEOL?: boolean;
}

export interface MergedLine {
  text: string;
  bbox: [number, number, number, number];
}

// Items in order become lines: a new line where an item's top moves by more than
// max(2, half its height), or after an item that ends a line. Boxes are [x, y, w, h], y down.
export function mergeTextItems(items: PdfTextItem[], pageHeight: number, scaleMatrix: (x: number, y: number) => [number, number] = (x, y) => [x, pageHeight - y]): MergedLine[] {
  const lines: MergedLine[] = [];
  let text = "";
  let box: [number, number, number, number] | null = null;
  let top = 0;
  const end = () => {
    if (text.trim() !== "" && box) lines.push({ text: text.trim(), bbox: [box[0], box[1], box[2] - box[0], box[3] - box[1]] });
    text = "";
    box = null;
  };
  for (const item of items) {
    const str = typeof item.str === "string" ? item.str : "";
    const t = Array.isArray(item.transform) ? item.transform : [1, 0, 0, 1, 0, 0];
    const height = Math.abs(Number(item.height) || Math.hypot(t[2], t[3]) || 0);
    const [x, baseline] = scaleMatrix(t[4], t[5]);
    const itemTop = baseline - height;
    if (str !== "") {
      if (box && Math.abs(itemTop - top) > Math.max(2, height / 2)) end();
      if (!box) {
        top = itemTop;
        box = [x, itemTop, x + (Number(item.width) || 0), baseline];
        text = str;
      } else {
        box = [Math.min(box[0], x), Math.min(box[1], itemTop), Math.max(box[2], x + (Number(item.width) || 0)), Math.max(box[3], baseline)];
        text += /\s$/.test(text) || /^\s/.test(str) ? str : ` ${str}`;
      }
    }
    if (item.hasEOL) end();
  }
  end();
  return lines;
}

function isPdfFile(file: File): boolean {
  return /\.pdf$/i.test(file.name) || file.type === "application/pdf";
}

async function readPdf(file: File): Promise<SupportingDocument> {
  const { loadPdf } = await import("../pdf/loader");
  const loaded = await loadPdf(new Uint8Array(await file.arrayBuffer()));
  try {
    const pages: { page: number; lines: MergedLine[] }[] = [];
    for (let n = 1; n <= loaded.pageCount; n += 1) {
      const page = await loaded.doc.getPage(n);
      const viewport = page.getViewport({ scale: 1 });
      const content = await page.getTextContent();
      const m = viewport.transform;
      const toView = (x: number, y: number): [number, number] => [m[0] * x + m[2] * y + m[4], m[1] * x + m[3] * y + m[5]];
      pages.push({ page: n, lines: mergeTextItems(content.items as PdfTextItem[], viewport.height, toView) });
    }
    return { name: file.name, pages };
  } finally {
    await loaded.destroy();
  }
}

// Refuses before reading when the files are too many or one is too large.
export function checkSupportingFiles(already: number, files: { size: number }[]): "count" | "size" | null {
  if (already + files.length > MAX_SUPPORTING_FILES) return "count";
  if (files.some((f) => f.size > MAX_SUPPORTING_BYTES)) return "size";
  return null;
}

export async function readSupportingFiles(files: File[]): Promise<SupportingDocument[]> {
  const out: SupportingDocument[] = [];
  for (const file of files) out.push(isPdfFile(file) ? await readPdf(file) : { name: file.name, text: await file.text() });
  return out;
}

// A batch row's file name: the characters a file name cannot hold become "-", at most 80.
export function batchFileName(documentName: string, rowName: string, index: number): string {
  // eslint-disable-next-line no-control-regex
  const cleaned = rowName.replace(/[\\/:*?"<>|\u0000-\u001f\u007f]/g, "-").slice(0, 80);
  return `${baseName(documentName)} - ${cleaned || `row-${index}`}.pdf`;
}

export function baseName(documentName: string): string {
  return documentName.replace(/\.pdf$/i, "");
}
