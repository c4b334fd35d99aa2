// The reading data a cloud copy carries beside its PDF (note, marks, view, conversation,
// OCR text): converted to and from its stored JSON form, where typed arrays become tagged
// objects, and checked again on opening because a copy may come from another computer.
import { validOcrResult } from "../storage/ocrCache";
import { isKind, validPoints, validScale } from "../measure/measure";

export const INVALID_READING_DATA = "That saved copy contains invalid Tarvik reading data.";
export const READING_DATA_TOO_LARGE = "Reading data is limited to 10 MB per saved copy.";
export const TYPED_ARRAY_KEY = "__quenlowpdfTypedArray";

export const MAX_READING_BYTES = 10_485_760;
const MAX_VALUES = 200_000;
const MAX_DEPTH = 32;
const MAX_ELEMENTS = 1_000_000;
const MARK_TYPES = ["highlight", "underline", "ink", "freetext", "comment", "measure"] as const;
const PROVIDERS = ["quenlow", "chatgpt", "claude", "local", "other"];

export class ReadingDataError extends Error {}

const invalid = (): never => {
  throw new ReadingDataError(INVALID_READING_DATA);
};

type TypedKind =
  | "Uint8Array" | "Uint8ClampedArray" | "Int8Array" | "Uint16Array" | "Int16Array"
  | "Uint32Array" | "Int32Array" | "Float32Array" | "Float64Array";

const TYPED: Record<TypedKind, new (values: number[]) => ArrayLike<number>> = {
  Uint8Array, Uint8ClampedArray, Int8Array, Uint16Array, Int16Array, Uint32Array, Int32Array, Float32Array, Float64Array,
};

const isPlain = (v: object) => {
  const proto = Object.getPrototypeOf(v);
  return proto === Object.prototype || proto === null;
};

const finite = (n: unknown): n is number => typeof n === "number" && Number.isFinite(n);

// The shared walk of both directions; iterative, so a deep value cannot exhaust the stack.
export function convertReadingValue(value: unknown, encoding: boolean): unknown {
  let count = 0;
  const root: { v: unknown } = { v: undefined };
  const stack: { source: unknown; depth: number; put: (v: unknown) => void }[] = [
    { source: value, depth: 0, put: (v) => (root.v = v) },
  ];
  while (stack.length) {
    const { source, depth, put } = stack.pop()!;
    if (depth > MAX_DEPTH || ++count > MAX_VALUES) invalid();
    if (source === null || source === undefined || typeof source === "string" || typeof source === "boolean") {
      put(source);
      continue;
    }
    if (typeof source === "number") {
      if (!Number.isFinite(source)) invalid();
      put(source);
      continue;
    }
    if (typeof source !== "object") invalid();
    const obj = source as object;
    if (encoding && (obj instanceof ArrayBuffer || ArrayBuffer.isView(obj))) {
      put(encodeTyped(obj));
      continue;
    }
    if (Array.isArray(obj)) {
      const out: unknown[] = new Array(obj.length);
      for (let i = obj.length - 1; i >= 0; i--) stack.push({ source: obj[i], depth: depth + 1, put: (v) => (out[i] = v) });
      put(out);
      continue;
    }
    if (!isPlain(obj)) invalid();
    const record = obj as Record<string, unknown>;
    if (!encoding && Object.prototype.hasOwnProperty.call(record, TYPED_ARRAY_KEY)) {
      put(decodeTyped(record));
      continue;
    }
    const out: Record<string, unknown> = {};
    const keys = Object.keys(record);
    for (const key of keys) {
      if (key === "__proto__" || key === "constructor" || key === "prototype") invalid();
      if (encoding && key === TYPED_ARRAY_KEY) invalid();
    }
    for (const key of keys) out[key] = undefined;  // the source's key order, filled in below
    for (let i = keys.length - 1; i >= 0; i--) {
      const key = keys[i];
      stack.push({ source: record[key], depth: depth + 1, put: (v) => (out[key] = v) });
    }
    put(out);
  }
  return root.v;
}

function encodeTyped(obj: ArrayBuffer | ArrayBufferView) {
  if (obj instanceof ArrayBuffer) {
    if (obj.byteLength > MAX_ELEMENTS) invalid();
    return { [TYPED_ARRAY_KEY]: "ArrayBuffer", values: Array.from(new Uint8Array(obj)) };
  }
  const kind = Object.getPrototypeOf(obj)?.constructor?.name as string;
  if (!Object.hasOwn(TYPED, kind) || (obj as unknown as ArrayLike<number>).length > MAX_ELEMENTS) invalid();
  const values = Array.from(obj as unknown as ArrayLike<number>);
  if (!values.every(finite)) invalid();
  return { [TYPED_ARRAY_KEY]: kind, values };
}

function decodeTyped(record: Record<string, unknown>) {
  const keys = Object.keys(record);
  if (keys.some((k) => k !== TYPED_ARRAY_KEY && k !== "values")) invalid();
  const kind = record[TYPED_ARRAY_KEY];
  const values = record.values;
  if (typeof kind !== "string" || !Array.isArray(values) || values.length > MAX_ELEMENTS || !values.every(finite)) invalid();
  const list = values as number[];
  if (kind === "ArrayBuffer") {
    if (!list.every((n) => Number.isInteger(n) && n >= 0 && n <= 255)) invalid();
    return new Uint8Array(list).buffer;
  }
  if (!Object.hasOwn(TYPED, kind as string)) invalid();
  const typed = new TYPED[kind as TypedKind](list);
  for (let i = 0; i < list.length; i++) if (!Object.is(typed[i], list[i]) && typed[i] !== list[i]) invalid();
  return typed;
}

const isObject = (v: unknown): v is Record<string, unknown> => !!v && typeof v === "object" && !Array.isArray(v);
const text = (v: unknown, max: number): v is string => typeof v === "string" && v.length <= max;
const whole = (v: unknown, lo: number, hi: number): v is number => Number.isInteger(v) && (v as number) >= lo && (v as number) <= hi;
const optional = (v: unknown, test: (v: unknown) => boolean) => v === undefined || test(v);

function validScaleText(v: unknown) {
  if (!text(v, 30)) return false;
  if (v === "auto" || v === "page-width" || v === "page-fit") return true;
  if (!/^\s*[-+]?(\d+\.?\d*|\.\d+)([eE][-+]?\d+)?\s*$/.test(v)) return false;
  const n = Number(v);
  return Number.isFinite(n) && n >= 0.1 && n <= 10;
}

function normaliseView(v: unknown) {
  if (!isObject(v)) return invalid();
  if (!whole(v.page, 1, 5_000) || !validScaleText(v.scale) || ![0, 90, 180, 270].includes(v.rotation as number)) invalid();
  if (typeof v.sidebar !== "boolean" || typeof v.spread !== "boolean") invalid();
  if (!optional(v.top, finite) || !optional(v.left, finite)) invalid();
  if (!optional(v.viewportWidth, (w) => finite(w) && w > 0 && w <= 100_000)) invalid();
  const out: Record<string, unknown> = {
    page: v.page, scale: v.scale, rotation: v.rotation, sidebar: v.sidebar, spread: v.spread, top: v.top, left: v.left,
  };
  if (v.viewportWidth !== undefined) out.viewportWidth = v.viewportWidth;
  return out;
}

const validRect = (r: unknown) =>
  Array.isArray(r) && r.length === 4 && r.every((n) => finite(n) && Math.abs(n) <= 1_000_000) && r[0] < r[2] && r[1] < r[3];

function validData(type: string, data: unknown) {
  if (!isObject(data)) return false;
  if (type === "comment") {
    return validRect(data.rect) && optional(data.deleted, (d) => typeof d === "boolean")
      && optional(data.nativeNote, (n) => text(n, 1_000_000))
      && optional(data.nativeId, (n) => typeof n === "string" && /^\d+R\d*$/.test(n));
  }
  if (type === "measure") {
    return isKind(data.kind) && validScale(data.scale) !== null && validPoints(data.kind, data.points)
      && optional(data.deleted, (d) => typeof d === "boolean");
  }
  return true;
}

function normaliseMark(m: unknown, embedded: boolean) {
  if (!isObject(m)) return invalid();
  if (!text(m.id, 1_000) || !(MARK_TYPES as readonly unknown[]).includes(m.type) || !whole(m.page, 0, 4_999)) invalid();
  if (!text(m.text, 1_000_000) || !text(m.note, 1_000_000) || !text(m.color, 100) || !finite(m.createdAt)) invalid();
  if (!optional(m.resolved, (r) => typeof r === "boolean")) invalid();
  const type = m.type as string;
  const out: Record<string, unknown> = { id: m.id, type, page: m.page, text: m.text, note: m.note, color: m.color, createdAt: m.createdAt };
  if (m.replies !== undefined) {
    if (!Array.isArray(m.replies) || m.replies.length > 1_000) invalid();
    out.replies = (m.replies as unknown[]).map((r) => {
      if (!isObject(r) || !text(r.id, 1_000) || !text(r.body, 100_000) || !finite(r.createdAt)) invalid();
      const reply = r as Record<string, unknown>;
      return { id: reply.id, body: reply.body, createdAt: reply.createdAt };
    });
  }
  if (m.resolved !== undefined) out.resolved = m.resolved;
  if (!embedded) {
    if (!isObject(m.data) || !validData(type, m.data)) invalid();
    out.data = m.data;
  } else if ((type === "comment" || type === "measure") && isObject(m.data)) {
    if (!validData(type, m.data)) invalid();
    out.data = m.data;
  }
  return out;
}

function normaliseNotes(n: unknown) {
  if (n === null) return null;
  if (!isObject(n)) return invalid();
  if (!text(n.id, 1_000) || !text(n.note, 1_000_000) || !finite(n.updatedAt)) invalid();
  if (!Array.isArray(n.marks) || n.marks.length > 10_000) invalid();
  if (!optional(n.embeddedMarks, (e) => Array.isArray(e) && e.length <= 10_000)) invalid();
  let scale = null;
  if (n.measureScale !== undefined) {
    scale = validScale(n.measureScale);
    if (!scale) invalid();
  }
  const out: Record<string, unknown> = {};
  if (scale) out.measureScale = n.measureScale;
  out.id = n.id;
  out.note = n.note;
  out.marks = (n.marks as unknown[]).map((m) => normaliseMark(m, false));
  if (n.embeddedMarks !== undefined) out.embeddedMarks = (n.embeddedMarks as unknown[]).map((m) => normaliseMark(m, true));
  out.updatedAt = n.updatedAt;
  return out;
}

const provider = (p: unknown) => typeof p === "string" && PROVIDERS.includes(p);

function normaliseMessage(m: unknown) {
  if (!isObject(m) || (m.role !== "user" && m.role !== "assistant") || !text(m.content, 1_000_000)) return invalid();
  const out: Record<string, unknown> = { role: m.role, content: m.content };
  if (m.context !== undefined) {
    const c = m.context;
    if (!isObject(c) || !text(c.text, 1_000_000) || !whole(c.page, 1, 5_000)) invalid();
    out.context = m.context;
  }
  if (m.source !== undefined) {
    const s = m.source;
    if (!isObject(s) || !provider(s.provider) || !text(s.model, 1_000)) invalid();
    out.source = m.source;
  }
  if (m.provider !== undefined) {
    if (!provider(m.provider)) invalid();
    out.provider = m.provider;
  }
  return out;
}

export interface ReadingData {
  version: 1;
  name?: string;
  documentId?: string;
  contentKey?: string;
  view?: Record<string, unknown>;
  notes?: Record<string, unknown> | null;
  chat?: Record<string, unknown>[];
  ocr?: unknown[];
}

// The stored form, checked: decoded back with every rule applied, and its JSON text
// within the 10 MB a sidecar may carry.
export function encodeReadingData(value: unknown): unknown {
  const stored = convertReadingValue(value, true);
  decodeReadingData(stored);
  if (new TextEncoder().encode(JSON.stringify(stored)).length > MAX_READING_BYTES) throw new ReadingDataError(READING_DATA_TOO_LARGE);
  return stored;
}

export function decodeReadingData(value: unknown): ReadingData {
  const data = convertReadingValue(value, false);
  if (!isObject(data) || data.version !== 1) return invalid();
  if (!optional(data.name, (v) => text(v, 500)) || !optional(data.documentId, (v) => text(v, 1_000))
    || !optional(data.contentKey, (v) => text(v, 1_000))) invalid();
  let ocr: unknown[] | undefined;
  if (data.ocr !== undefined) {
    if (!Array.isArray(data.ocr) || data.ocr.length > 5_000) invalid();
    const pages = new Set<number>();
    for (const r of data.ocr as unknown[]) {
      if (!validOcrResult(r, 5_000)) invalid();
      const page = (r as { page: number }).page;
      if (pages.has(page)) invalid();
      pages.add(page);
    }
    ocr = data.ocr as unknown[];
  }
  const out: ReadingData = {
    version: 1,
    name: data.name as string | undefined,
    documentId: data.documentId as string | undefined,
    contentKey: data.contentKey as string | undefined,
    view: data.view === undefined ? undefined : normaliseView(data.view),
    notes: data.notes === undefined ? undefined : normaliseNotes(data.notes),
    chat: undefined,
  };
  if (data.chat !== undefined) {
    if (!Array.isArray(data.chat) || data.chat.length > 1_000) invalid();
    out.chat = (data.chat as unknown[]).map(normaliseMessage);
  }
  if (ocr) out.ocr = ocr;
  return out;
}
