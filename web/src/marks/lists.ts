// What the mark lists share: search normalisation, filters and their counts, and the Markdown
// and plain-text forms of marks.
import type { DocumentMark, EmbeddedMark, MarkKind } from "./types";

export type ListedMark = (DocumentMark | EmbeddedMark) & { embedded?: boolean };

// NFC; an i or I with a combining dot above is i; I, İ and ı are i; then Turkish lower case.
export function normaliseSearch(text: string): string {
  return text
    .normalize("NFC")
    .replace(/[iI]\u0307/g, "i")
    .replace(/[Iİı]/g, "i")
    .toLocaleLowerCase("tr");
}

export function matchesSearch(query: string, fields: string[]): boolean {
  const q = normaliseSearch(query.trim());
  if (q === "") return true;
  return fields.some((f) => normaliseSearch(f).includes(q));
}

const DRAWINGS: MarkKind[] = ["ink", "rectangle", "ellipse", "line", "arrow", "stamp", "measure"];

export type ViewFilter =
  | "all"
  | "comments"
  | "notes"
  | "annotations"
  | "highlights"
  | "underlines"
  | "strikeouts"
  | "drawings"
  | "textboxes"
  | `kind:${"ink" | "rectangle" | "ellipse" | "line" | "arrow" | "stamp" | "measure" | "comment"}`;

const hasReply = (m: ListedMark) => (m.replies ?? []).some((r) => r.body.trim() !== "");

export function isCommentEntry(m: ListedMark): boolean {
  return m.note.trim() !== "" || hasReply(m) || m.type === "comment";
}

export function passesFilter(m: ListedMark, filter: ViewFilter): boolean {
  switch (filter) {
    case "all":
      return true;
    case "comments":
      return isCommentEntry(m);
    case "notes":
      return false;
    case "annotations":
      return m.type !== "comment";
    case "highlights":
      return m.type === "highlight";
    case "underlines":
      return m.type === "underline";
    case "strikeouts":
      return m.type === "strikeout";
    case "drawings":
      return DRAWINGS.includes(m.type);
    case "textboxes":
      return m.type === "freetext";
    default:
      return m.type === filter.slice(5);
  }
}

export const VIEW_FILTERS: ViewFilter[] = ["all", "comments", "notes", "annotations", "highlights", "underlines", "strikeouts", "drawings", "textboxes"];
export const KIND_FILTERS: ViewFilter[] = ["kind:ink", "kind:rectangle", "kind:ellipse", "kind:line", "kind:arrow", "kind:stamp", "kind:measure", "kind:comment"];

// Each filter's count; "All" also counts the notes, "Notes" is the notes alone.
export function filterCounts(entries: ListedMark[], notesCount: number): Record<ViewFilter, number> {
  const counts = {} as Record<ViewFilter, number>;
  for (const f of [...VIEW_FILTERS, ...KIND_FILTERS]) counts[f] = entries.filter((m) => passesFilter(m, f)).length;
  counts.all += notesCount;
  counts.notes = notesCount;
  return counts;
}

export function statusPasses(m: ListedMark, showResolved: boolean, resolvedOnly: boolean): boolean {
  if (resolvedOnly) return m.resolved === true;
  return showResolved || m.resolved !== true;
}

export const latestActivity = (m: ListedMark) => Math.max(m.createdAt, ...(m.replies ?? []).map((r) => r.createdAt));

export function sortEntries(entries: ListedMark[], sort: "page" | "recent"): ListedMark[] {
  const list = entries.slice();
  if (sort === "page") list.sort((a, b) => a.page - b.page || a.createdAt - b.createdAt);
  else list.sort((a, b) => latestActivity(b) - latestActivity(a));
  return list;
}

export function kindLabel(m: { type: MarkKind; data?: Record<string, unknown> }): string {
  switch (m.type) {
    case "highlight":
      return "Highlight";
    case "underline":
      return "Underline";
    case "strikeout":
      return "Strikethrough";
    case "freetext":
      return "Text box";
    case "ink":
      return "Drawing";
    case "comment":
      return "Comment";
    case "stamp":
      return "Stamp";
    case "rectangle":
      return "Rectangle";
    case "ellipse":
      return "Ellipse";
    case "line":
      return "Line";
    case "arrow":
      return "Arrow";
    case "measure": {
      const kind = m.data?.kind;
      return kind === "perimeter" ? "Perimeter" : kind === "area" ? "Area" : "Distance";
    }
  }
}

const withoutPdf = (name: string) => name.replace(/\.pdf$/i, "");
const oneLine = (s: string) => s.replace(/\r\n|\r|\n/g, " ");
const breaks = (s: string) => s.replace(/\r\n|\r|\n/g, "\n  ");

// The Comments panel's Copy all.
export function commentsMarkdown(name: string, docNote: string, entries: ListedMark[]): string {
  const lines: string[] = [`# Comments: ${withoutPdf(name)}`, ""];
  if (docNote.trim() !== "") lines.push(docNote, "");
  const marks = entries.filter((m) => !(m.data as { deleted?: unknown } | undefined)?.deleted).sort((a, b) => a.page - b.page || a.createdAt - b.createdAt);
  for (const m of marks) {
    const p = ` (p. ${m.page + 1})`;
    if (m.type === "highlight" || m.type === "underline" || m.type === "strikeout") lines.push(`> ${oneLine(m.text)}${p}`);
    else if (m.type === "measure") lines.push(`- ${typeof m.data?.kind === "string" && m.data.kind ? m.data.kind : "Measure"}${p}: ${m.text}`);
    else if (m.type === "comment") lines.push(`- Comment${p}`);
    else if (m.type === "freetext") lines.push(`- Text box${p}: ${m.text}`);
    else lines.push(`- Drawing${p}`);
    if (m.note.trim() !== "") lines.push("", m.note);
    for (const r of m.replies ?? []) lines.push("", `- ${breaks(r.body)}`);
    if (m.resolved) lines.push("", "Status: Resolved");
    lines.push("");
  }
  return lines.join("\n").trim() + "\n";
}

// A card's Copy and Share.
export function cardText(m: ListedMark): { name: string; text: string } {
  const parts = [m.text, m.note, ...(m.replies ?? []).map((r) => r.body)].filter((s) => s && s.trim() !== "");
  return { name: `comment-p${m.page + 1}.txt`, text: `${parts.join("\n\n")}\n\np. ${m.page + 1}` };
}

// --- the Collected marks dialog --------------------------------------------------------------

export interface CollectedMark {
  documentId: string;
  documentName: string;
  mark: ListedMark;
}

const COLLECTED_KIND: Record<MarkKind, string> = {
  stamp: "Stamp",
  strikeout: "Strikeout",
  highlight: "Highlight",
  underline: "Underline",
  ink: "Drawing",
  freetext: "Text box",
  comment: "Comment",
  measure: "Measure",
  rectangle: "Rectangle",
  ellipse: "Ellipse",
  line: "Line",
  arrow: "Arrow",
};

export const collectedKindName = (kind: MarkKind) => COLLECTED_KIND[kind];

export const escapeMarkdown = (s: string) => s.replace(/[\\`*_{}[\]<>#!|]/g, (c) => "\\" + c);

export function collectedMarkdown(marks: CollectedMark[]): string {
  const lines: string[] = ["# Collected marks", ""];
  for (const { documentName, mark } of marks) {
    lines.push(`## ${escapeMarkdown(oneLine(documentName))} · p. ${mark.page + 1}`, "");
    lines.push(`${escapeMarkdown(collectedKindName(mark.type))} · ${escapeMarkdown(mark.color.toLowerCase())}`, "");
    if (mark.text !== "") lines.push(...escapeMarkdown(mark.text).split(/\r\n|\r|\n/).map((l) => `> ${l}`), "");
    if (mark.note !== "") lines.push(escapeMarkdown(mark.note), "");
    for (const r of mark.replies ?? []) lines.push(`- ${breaks(escapeMarkdown(r.body))}`, "");
  }
  return lines.join("\n").trim() + "\n";
}

// Stored marks of one document as the dialog lists them: embedded and live merged by id (live
// wins), deleted ones and ones beyond the last page dropped.
export function collectMarks(documentId: string, documentName: string, pageCount: number, live: ListedMark[], embedded: ListedMark[]): CollectedMark[] {
  const byId = new Map<string, ListedMark>();
  for (const m of embedded) byId.set(m.id, { ...m, embedded: true });
  for (const m of live) byId.set(m.id, m);
  const kept = [...byId.values()].filter((m) => !(m.data as { deleted?: unknown } | undefined)?.deleted && m.page >= 0 && m.page < pageCount);
  const top = (m: ListedMark) => {
    const r = m.data?.rect;
    return Array.isArray(r) && typeof r[3] === "number" ? Math.max(r[1] as number, r[3] as number) : -Infinity;
  };
  kept.sort((a, b) => a.page - b.page || top(b) - top(a) || a.createdAt - b.createdAt || (a.id < b.id ? -1 : a.id > b.id ? 1 : 0));
  return kept.map((mark) => ({ documentId, documentName, mark }));
}

// --- notes -------------------------------------------------------------------------------------

export interface NoteForExport {
  title: string;
  body: string;
  question: string;
  sourcePages: number[];
  createdAt: number;
}

export function noteMarkdown(note: NoteForExport, documentName: string): string {
  const items = [
    `# ${note.title}`,
    note.body,
    "---",
    `Document: ${documentName}`,
    `Created: ${new Date(note.createdAt).toISOString()}`,
    `Question: ${note.question}`,
    `Source pages: ${note.sourcePages.map((p) => `(p. ${p})`).join(", ")}`,
  ];
  return items.join("\n\n") + "\n";
}

export function researchPack(notes: NoteForExport[], documentName: string, exportedAt: number): string {
  const head = [
    `# Research Pack: ${documentName}`,
    "",
    `- **Document:** ${documentName}`,
    `- **Exported:** ${new Date(exportedAt).toISOString()}`,
    `- **Saved notes:** ${notes.length}`,
    "",
    "---",
    "",
    "",
  ].join("\n");
  const bodies = notes.map((n, i) => {
    const pages = n.sourcePages.length > 0 ? n.sourcePages.map((p) => `p. ${p}`).join(", ") : "No page citations";
    return [`## ${i + 1}. ${n.title}`, "", `> **Question:** ${n.question}`, `> **Source pages:** ${pages} · **Created:** ${new Date(n.createdAt).toISOString()}`, "", n.body.trim()].join("\n");
  });
  return head + bodies.join("\n\n---\n\n") + "\n";
}

const RESERVED = /^(con|prn|aux|nul|com[1-9]|lpt[1-9])(\.|$)/i;

export function noteFileName(title: string): string {
  // eslint-disable-next-line no-control-regex
  let name = title.replace(/[<>:"/\\|?*\u0000-\u001f\u007f]/g, "_").slice(0, 100).replace(/[. ]+$/, "");
  if (name === "") name = "note";
  if (RESERVED.test(name)) name = "_" + name;
  return name + ".md";
}

export function researchPackName(documentName: string): string {
  return `${withoutPdf(documentName) || "Document"} - Research Pack`;
}
