// Suggested places to sign on a page: empty signature fields first, else text that reads like a
// signature line.

export interface SignatureTarget {
  id: string;
  label: string;
  rect: [number, number, number, number];
  kind: "field" | "label";
}

// The parts of pdf.js's annotation data read here.
export interface WidgetData {
  id?: string;
  subtype?: string;
  fieldType?: string;
  fieldName?: string;
  alternativeText?: string;
  fieldValue?: unknown;
  fieldFlags?: number;
  annotationFlags?: number;
  rect?: number[];
  readOnly?: boolean;
  hidden?: boolean;
  noView?: boolean;
}

export interface TextItemData {
  str: string;
  transform: number[];
  height: number;
}

type Box = [number, number, number, number];

const WANTED = /\b(signature|sign here|signed by)\b/i;
const UNWANTED = /\b(digital|electronic|verified|invalid)\b/i;
const MAX_LABELS = 12;

function emptyValue(value: unknown): boolean {
  return value === undefined || value === null || value === "" || (Array.isArray(value) && value.length === 0);
}

export function fieldTargets(annotations: WidgetData[], view: Box): SignatureTarget[] {
  const targets: SignatureTarget[] = [];
  for (const a of annotations) {
    if (a.subtype !== "Widget" || a.fieldType !== "Sig" || !emptyValue(a.fieldValue)) continue;
    if ((a.fieldFlags ?? 0) & 1 || a.readOnly) continue;
    if ((a.annotationFlags ?? 0) & (1 | 2 | 32) || a.hidden || a.noView) continue;
    const r = a.rect;
    if (!r || r.length !== 4 || !r.every(Number.isFinite)) continue;
    const x1 = Math.max(view[0], Math.min(r[0], r[2]));
    const y1 = Math.max(view[1], Math.min(r[1], r[3]));
    const x2 = Math.min(view[2], Math.max(r[0], r[2]));
    const y2 = Math.min(view[3], Math.max(r[1], r[3]));
    if (!(x2 - x1 > 4 && y2 - y1 > 4)) continue;
    const label = a.alternativeText?.trim() || a.fieldName?.trim() || "Signature field";
    targets.push({ id: `field:${a.id ?? targets.length}`, label, rect: [x1, y1, x2, y2], kind: "field" });
  }
  return targets;
}

export function labelTargets(items: TextItemData[], view: Box): SignatureTarget[] {
  const targets: SignatureTarget[] = [];
  const [left, bottom, right, top] = view;
  const span = Math.min(180, right - left);
  for (const item of items) {
    if (targets.length >= MAX_LABELS) break;
    const text = item.str ?? "";
    if (!WANTED.test(text) || UNWANTED.test(text)) continue;
    const ix = item.transform?.[4];
    const iy = item.transform?.[5];
    if (!Number.isFinite(ix) || !Number.isFinite(iy)) continue;
    const x = Math.max(left, Math.min(ix, right - span));
    const y = Math.min(iy + Math.max(Number.isFinite(item.height) ? item.height : 0, 10) + 3, top - 42);
    const rect: Box = [x, Math.max(bottom, y), Math.min(right, x + 180), Math.min(top, y + 42)];
    targets.push({ id: `label:${targets.length}`, label: `${text.trim().slice(0, 80)} (suggested)`, rect, kind: "label" });
  }
  return targets;
}

export function pageTargets(annotations: WidgetData[], items: TextItemData[], view: Box, signed: boolean): SignatureTarget[] {
  if (signed) return [];
  const fields = fieldTargets(annotations, view);
  return fields.length > 0 ? fields : labelTargets(items, view);
}

// Whether the document already carries a digital signature. pdf.js hides signature values, so
// the file's own signature dictionaries are looked for: their byte ranges are never compressed.
export function carriesSignature(bytes: Uint8Array): boolean {
  const needle = [0x2f, 0x42, 0x79, 0x74, 0x65, 0x52, 0x61, 0x6e, 0x67, 0x65]; // "/ByteRange"
  const last = bytes.length - needle.length;
  for (let i = bytes.indexOf(0x2f); i >= 0 && i <= last; i = bytes.indexOf(0x2f, i + 1)) {
    let k = 1;
    while (k < needle.length && bytes[i + k] === needle[k]) k++;
    if (k === needle.length) return true;
  }
  return false;
}

// Targets per page of one document, 64 pages at most; a failed search is not kept.
export class TargetCache {
  private pages = new Map<number, Promise<SignatureTarget[]>>();
  constructor(private readonly find: (page: number) => Promise<SignatureTarget[]>) {}

  get(page: number): Promise<SignatureTarget[]> {
    const known = this.pages.get(page);
    if (known) {
      this.pages.delete(page);
      this.pages.set(page, known);
      return known;
    }
    const search = this.find(page);
    this.pages.set(page, search);
    while (this.pages.size > 64) this.pages.delete(this.pages.keys().next().value as number);
    search.catch(() => {
      if (this.pages.get(page) === search) this.pages.delete(page);
    });
    return search;
  }
}
