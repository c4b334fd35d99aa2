// A mark on a page, as the page holds it and as the library stores it.
export type EditorKind = "highlight" | "ink" | "freetext";
export type DrawnKind = "underline" | "strikeout" | "comment" | "measure" | "rectangle" | "ellipse" | "line" | "arrow" | "stamp";
export type MarkKind = EditorKind | DrawnKind;

export const EDITOR_KINDS: readonly MarkKind[] = ["highlight", "ink", "freetext"];
export const SHAPE_KINDS: readonly MarkKind[] = ["rectangle", "ellipse", "line", "arrow"];
export const MARK_KINDS: readonly MarkKind[] = [...EDITOR_KINDS, "underline", "strikeout", "comment", "measure", ...SHAPE_KINDS, "stamp"];

export interface MarkReply {
  id: string;
  body: string;
  createdAt: number;
}

export interface DocumentMark {
  id: string;
  type: MarkKind;
  page: number;
  text: string;
  note: string;
  color: string;
  createdAt: number;
  replies?: MarkReply[];
  resolved?: boolean;
  data: Record<string, unknown>;
}

// A mark already written into the PDF, as the lists describe it.
export interface EmbeddedMark {
  id: string;
  type: MarkKind;
  page: number;
  text: string;
  note: string;
  color: string;
  createdAt: number;
  replies?: MarkReply[];
  resolved?: boolean;
  data?: Record<string, unknown>;
}

export interface MarkSnapshot {
  marks: DocumentMark[];
  note: string;
  embeddedMarks: EmbeddedMark[];
  measureScale?: unknown;
}

export const isEditorKind = (kind: string): kind is EditorKind => kind === "highlight" || kind === "ink" || kind === "freetext";

const HEX = /^#[0-9a-fA-F]{6}$/;
export const isHexColour = (value: unknown): value is string => typeof value === "string" && HEX.test(value);

const isObject = (v: unknown): v is Record<string, unknown> => typeof v === "object" && v !== null && !Array.isArray(v);

function validReplies(value: unknown): MarkReply[] | undefined {
  if (!Array.isArray(value)) return undefined;
  const out: MarkReply[] = [];
  for (const r of value) {
    if (isObject(r) && typeof r.id === "string" && typeof r.body === "string" && typeof r.createdAt === "number") out.push({ id: r.id, body: r.body, createdAt: r.createdAt });
  }
  return out;
}

// A stored mark checked field by field: stored records come from earlier versions and other tabs.
export function validMark(value: unknown): DocumentMark | null {
  if (!isObject(value)) return null;
  const { id, type, page } = value;
  if (typeof id !== "string" || id === "" || typeof type !== "string" || !(MARK_KINDS as string[]).includes(type)) return null;
  if (typeof page !== "number" || !Number.isInteger(page) || page < 0) return null;
  const mark: DocumentMark = {
    id,
    type: type as MarkKind,
    page,
    text: typeof value.text === "string" ? value.text : "",
    note: typeof value.note === "string" ? value.note : "",
    color: isHexColour(value.color) ? value.color : "#ffd84d",
    createdAt: typeof value.createdAt === "number" && Number.isFinite(value.createdAt) ? value.createdAt : Date.now(),
    data: isObject(value.data) ? value.data : {},
  };
  const replies = validReplies(value.replies);
  if (replies) mark.replies = replies;
  if (typeof value.resolved === "boolean") mark.resolved = value.resolved;
  return mark;
}

export function rectOf(data: Record<string, unknown> | undefined): [number, number, number, number] | null {
  const r = data?.rect;
  if (!Array.isArray(r) || r.length !== 4 || !r.every((n) => typeof n === "number" && Number.isFinite(n))) return null;
  return r as [number, number, number, number];
}

// Page, then the top of the rectangle from the top of the page down, then creation time.
export function compareMarks(a: { page: number; createdAt: number; data?: Record<string, unknown> }, b: typeof a): number {
  if (a.page !== b.page) return a.page - b.page;
  const ta = rectOf(a.data);
  const tb = rectOf(b.data);
  const topA = ta ? Math.max(ta[1], ta[3]) : -Infinity;
  const topB = tb ? Math.max(tb[1], tb[3]) : -Infinity;
  if (topA !== topB) return topB - topA;
  return a.createdAt - b.createdAt;
}
