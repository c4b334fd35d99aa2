// Applying the assistant's actions to the open document: text edits first, then each tool in
// the order given, form filling, and the batch closed with one change of marks, one summary
// and one undo for the whole batch. The host (the document view, or the Node driver's stand-in)
// gives the document's services; failures inside a tool are swallowed and that tool reports
// nothing.
import { AUTO_TITLE, actionsFromRequest, colourFromText, isFormRequest, type AssistantAction } from "./actions";
import {
  auditCitations,
  detectTitle,
  extractTables,
  locateQuote,
  markFromMatch,
  pageCommentAnchor,
  semanticMatches,
  verifyNumbers,
  type DocumentSource,
  type ExtractedTable,
  type Match,
  type Rect,
} from "./actionTools";
import type { PdfDocumentLike } from "../tables/tables";
import type { DocumentMark } from "../marks/types";
import { shapeData } from "../marks/shapes";
import type { FormChanges, FormField, FormInspection, FormProposal, PageTextItems } from "../engine/forms";
import type { PdfTextInspection, PdfTextReplacement } from "../engine/pageEngine";

export interface AssistantActionResult {
  applied: boolean;
  summary: string;
  SummaryTr: string;
  pages: number[];
  redactRegions?: { page: number; rect: Rect }[];
  extractedTables?: ExtractedTable[];
  reportMarkdown?: string;
  undo?: () => Promise<boolean>;
}

// A revision the host made, as its history holds it.
export type RevisionToken = object;

export interface ExecutorMarks {
  all(): DocumentMark[];
  byId(id: string): DocumentMark | undefined;
  // One change: `added` (new marks, and copies of removed ones flagged deleted), `removed` ids.
  change(added: DocumentMark[], removed: string[]): void;
  flush(): Promise<void>;
  sync(): void;
}

export interface PageManagerLike {
  inspect(bytes: Uint8Array): Promise<{ pageCount: number; pages: unknown[]; unsupportedReason?: string; rotationOnlyReason?: string; reorderOnlyReason?: string; rotations?: number[] }>;
  edit(plan: unknown[]): Promise<Uint8Array>;
  close?(): void;
}

export interface TextEditorLike {
  inspect(bytes: Uint8Array, page: number): Promise<unknown>;
  replace(line: { id: string; text: string }, newText: string, fit: boolean, page: number): Promise<unknown>;
  close?(): void;
}

export interface FormsLike {
  inspect(bytes: Uint8Array): Promise<FormInspection>;
  apply(bytes: Uint8Array, changes: FormChanges): Promise<Uint8Array>;
  detect(pages: PageTextItems[]): Promise<FormProposal[]>;
  learn?(input: { fields: FormField[]; pagesTextItems: PageTextItems[]; title: string }): Promise<unknown>;
  fill?(input: { template: unknown; documents: { fileName: string; name: string; text: string }[] }): Promise<{ values: Record<string, string | boolean>; auditByField: Record<string, { status: string }> }>;
}

export interface ExecutorHost {
  // The document as the renderer reads it now (after the last revision).
  document(): (DocumentSource & PdfDocumentLike) | null;
  pageCount(): number;
  currentPage(): number;
  documentName(): string;
  // The pending save or revision, settled (failure ignored).
  settle(): Promise<void>;
  annotatedBytes(): Promise<Uint8Array>;
  applyRevision(name: string, bytes: Uint8Array, options: { page: number; touchedPages?: number[]; pageMap?: Record<number, number> }): Promise<RevisionToken | null>;
  // "newest", "older" (a newer one stands on it) or "gone" (undone or dropped).
  revisionState(token: RevisionToken): "newest" | "older" | "gone";
  canUndoRevision(): boolean;
  undoRevision(): Promise<boolean>;
  marks: ExecutorMarks | null;
  pageManager?(): PageManagerLike;
  textEditor?(): TextEditorLike;
  forms?: FormsLike;
  // Batch brackets: the view's history keeps what happens between them as one step.
  beginBatch?(): void;
  endBatch?(changed: boolean): void;
  showPage?(page: number): void;
  refresh?(): void;
  status?(text: string): void;
  markDirty?(): void;
  undoStack?: AssistantUndoStack;
}

export const NEWER_CHANGE_FIRST = "Undo the newer PDF change first.";
export const UNDID_CHANGES = "Undid AI PDF changes.";

// Per document view: the batch undos, newest last, emptied when the document changes.
export class AssistantUndoStack {
  private items: (() => Promise<boolean>)[] = [];
  private key: string | null = null;

  bind(key: string | null): void {
    if (key !== this.key) this.items = [];
    this.key = key;
  }
  push(undo: () => Promise<boolean>): void {
    this.items.push(undo);
  }
  pop(): (() => Promise<boolean>) | undefined {
    return this.items.pop();
  }
  get size(): number {
    return this.items.length;
  }
}

const s = (n: number, word: string) => `${word}${n === 1 ? "" : "s"}`;

function rectsClose(a: unknown, b: unknown, within = 3): boolean {
  if (!Array.isArray(a) || !Array.isArray(b) || a.length !== 4 || b.length !== 4) return false;
  return a.every((v, i) => typeof v === "number" && typeof b[i] === "number" && Math.abs(v - (b[i] as number)) <= within);
}

// The rectangle marks are compared by: the highlight band for a comment, else its rectangle.
const markRect = (m: DocumentMark) => (m.type === "comment" && Array.isArray(m.data.highlightRect) ? m.data.highlightRect : m.data.rect);

const comparison = (text: string) => text.normalize("NFKC").toLowerCase();
const TRAILING_MARKS = /[*†‡§¶]+$/u;

// `find` and `replace` both lower case: an occurrence with a capital first letter gets one too,
// one in capitals (longer than a letter) gets capitals.
export function casedReplacement(occurrence: string, find: string, replace: string): string {
  if (find !== find.toLowerCase() || replace !== replace.toLowerCase()) return replace;
  if (occurrence.length > 1 && occurrence === occurrence.toUpperCase() && occurrence !== occurrence.toLowerCase()) return replace.toUpperCase();
  if (/^[A-Z]/.test(occurrence)) return replace.charAt(0).toUpperCase() + replace.slice(1);
  return replace;
}

// Every case-insensitive occurrence of `search` in `line` replaced.
export function replaceInLine(line: string, search: string, find: string, replace: string): { text: string; count: number } {
  const lower = comparison(line);
  const needle = comparison(search);
  if (needle === "" || lower.length !== line.length) return { text: line, count: 0 };
  let out = "";
  let count = 0;
  let from = 0;
  for (let at = lower.indexOf(needle); at >= 0; at = lower.indexOf(needle, at + needle.length)) {
    out += line.slice(from, at) + casedReplacement(line.slice(at, at + needle.length), find, replace);
    from = at + needle.length;
    count++;
  }
  return { text: out + line.slice(from), count };
}

function sortedPages(set: Set<number>): number[] {
  return [...set].sort((a, b) => a - b);
}

const EMPTY: AssistantActionResult = { applied: false, summary: "", SummaryTr: "", pages: [] };

// Whether the user's own message asks for a change to the document (actions an answer derives
// from document text run only then).
const CHANGE_WORDS =
  /(?<![\p{L}\p{N}])(?:highlight\w*|underline\w*|strike\s?(?:out|through)|annotat\w*|comment(?:s|ing)?\s+(?:on|at|to)|add\s+(?:a\s+)?(?:comment|note)|mark(?:s|ing)?\s|colou?r\s|edit|replace|rewrite|change|correct|fix|redact\w*|black\s?out|censor|delete|remove|rotate|duplicate|undo|revert|extract|export|audit|verify|check|cross-check|vurgula\w*|işaretle\w*|isaretle\w*|altını\s+çiz\w*|üstünü\s+çiz\w*|yorum\s+ekle\w*|not\s+ekle\w*|düzenle\w*|duzenle\w*|değiştir\w*|degistir\w*|düzelt\w*|karart\w*|sil\w*|kaldır\w*|kaldir\w*|döndür\w*|dondur\w*|çoğalt\w*|cogalt\w*|geri\s+al\w*|çıkar\w*|cikar\w*|denetle\w*|doğrula\w*|dogrula\w*|kontrol\s+et\w*)(?![\p{L}\p{N}])/iu;

export function requestAsksForChange(request: string, pageCount = 1, selection = ""): boolean {
  const text = typeof request === "string" ? request.slice(0, 20_000) : "";
  if (text.trim() === "") return false;
  if (actionsFromRequest(text, Math.max(1, pageCount), selection).length > 0) return true;
  if (isFormRequest(text)) return true;
  return CHANGE_WORDS.test(text);
}

type ChangeKind = "mark" | "unmark" | "edit" | "redact" | "pages" | "undo" | "table" | "citations" | "numbers" | "form" | "semantic";

const KIND_WORDS: [ChangeKind, RegExp][] = [
  ["mark", /(?<![\p{L}])(?:highlight|underline|strike|annotat|comment|mark|vurgula|işaretle|isaretle|altını|üstünü|yorum|not ekle)/iu],
  ["semantic", /(?<![\p{L}])(?:highlight|vurgula|mark|işaretle)/iu],
  ["unmark", /(?<![\p{L}])(?:delete|remove|clear|sil|kaldır|kaldir|temizle)[^.?!\n]{0,60}(?:highlight|annotation|comment|mark|vurgu|açıklama|yorum|işaret)/iu],
  ["edit", /(?<![\p{L}])(?:edit|replace|rewrite|change|correct|fix|düzenle|duzenle|değiştir|degistir|düzelt)/iu],
  ["redact", /(?<![\p{L}])(?:redact|black\s?out|censor|karart|gizle)/iu],
  ["pages", /(?<![\p{L}])(?:delete|remove|rotate|duplicate|turn|sil|kaldır|kaldir|döndür|dondur|çoğalt|cogalt)[^.?!\n]{0,40}(?:page|sayfa)|(?:page|sayfa)[^.?!\n]{0,40}(?:delete|remove|rotate|duplicate|sil|döndür|çoğalt)/iu],
  ["undo", /(?<![\p{L}])(?:undo|revert|geri al)/iu],
  ["table", /(?<![\p{L}])(?:table|tablo|extract|çıkar)/iu],
  ["citations", /(?<![\p{L}])(?:citation|cite|reference|bibliograph|atıf|atif|kaynak)/iu],
  ["numbers", /(?<![\p{L}])(?:number|percentage|equation|verify|sayı|sayi|denklem|doğrula|dogrula)/iu],
];

function kindOf(action: AssistantAction): ChangeKind {
  switch (action.tool) {
    case "annotate":
      return "mark";
    case "semantic_annotate":
      return "semantic";
    case "delete_annotation":
      return "unmark";
    case "edit_text":
      return "edit";
    case "redact":
      return "redact";
    case "manage_pages":
      return "pages";
    case "undo":
      return "undo";
    case "extract_table":
      return "table";
    case "audit_citations":
      return "citations";
    case "verify_numbers":
      return "numbers";
    case "fill_form":
      return "form";
  }
}

// The held-actions rule per kind: which of an answer's actions may run now for this request;
// the rest wait for the user's Apply.
export function splitHeldActions(request: string, actions: AssistantAction[], pageCount = 1, selection = ""): { run: AssistantAction[]; held: AssistantAction[] } {
  if (!requestAsksForChange(request, pageCount, selection)) return { run: [], held: actions.slice() };
  const asked = new Set<ChangeKind>();
  for (const a of actionsFromRequest(request, Math.max(1, pageCount), selection)) asked.add(kindOf(a));
  if (isFormRequest(request)) asked.add("form");
  for (const [kind, pattern] of KIND_WORDS) if (pattern.test(request)) asked.add(kind);
  const run: AssistantAction[] = [];
  const held: AssistantAction[] = [];
  for (const a of actions) (asked.has(kindOf(a)) ? run : held).push(a);
  return { run, held };
}

interface Batch {
  added: DocumentMark[];
  removed: DocumentMark[];
  touched: Set<number>;
  parts: string[];
  partsTr: string[];
  reports: string[];
  tables: ExtractedTable[];
  regions: { page: number; rect: Rect }[];
  notFound: string[];
  revisions: RevisionToken[];
  highlighted: number;
  commented: number;
  pinned: Set<number>;
  textItems: number;
  redacted: number;
  removedCount: number;
  editedSearches: string[];
  hasUndoAction: boolean;
}

function liveMarks(host: ExecutorHost, batch: Batch): DocumentMark[] {
  const removed = new Set(batch.removed.map((m) => m.id));
  return [...(host.marks?.all() ?? []).filter((m) => !m.data.deleted && !removed.has(m.id)), ...batch.added];
}

function removeMark(batch: Batch, mark: DocumentMark): void {
  const at = batch.added.findIndex((m) => m.id === mark.id);
  if (at >= 0) batch.added.splice(at, 1);
  else if (!batch.removed.some((m) => m.id === mark.id)) batch.removed.push(mark);
}

async function revision(host: ExecutorHost, batch: Batch, bytes: Uint8Array, options: { page: number; touchedPages?: number[]; pageMap?: Record<number, number> }): Promise<boolean> {
  const token = await host.applyRevision(host.documentName(), bytes, options);
  if (!token) return false;
  batch.revisions.push(token);
  return true;
}

// --- text edits ---------------------------------------------------------------------------------

interface EditLine {
  id: string;
  text: string;
  editable: boolean;
}

function editableLines(inspection: unknown): EditLine[] | null {
  const value = inspection as PdfTextInspection | null;
  if (!value || value.unsupportedReason || !Array.isArray(value.lines)) return null;
  return value.lines.filter((l) => l && l.editable && typeof l.id === "string" && typeof l.text === "string").map((l) => ({ id: l.id, text: l.text, editable: true }));
}

async function runTextEdits(host: ExecutorHost, batch: Batch, edits: Extract<AssistantAction, { tool: "edit_text" }>[]): Promise<void> {
  if (edits.length === 0 || !host.textEditor) return;
  const doc = host.document();
  if (!doc) return;
  let editor: TextEditorLike | null = null;
  const seen = new Set<string>();
  let bytes: Uint8Array | null = null;
  let replacedAny = false;
  const touched = new Set<number>();
  try {
    for (const action of edits) {
      let find = action.find;
      const key = `${action.page ?? ""}\u0000${find.toLowerCase()}\u0000${action.replace}`;
      if (seen.has(key)) continue;
      seen.add(key);
      if (find === AUTO_TITLE) {
        const title = await detectTitle(doc).catch(() => null);
        if (!title) continue;
        find = title.matchedText;
      }
      const search = find.replace(TRAILING_MARKS, "") || find;
      let found = await locateQuote(doc, search, action.page).catch(() => [] as Match[]);
      if (found.length === 0 && action.page !== undefined) found = await locateQuote(doc, search).catch(() => [] as Match[]);
      const count = host.pageCount();
      const pages = found.length > 0 ? [...new Set(found.map((m) => m.page))] : action.page !== undefined ? [action.page] : Array.from({ length: count }, (_, i) => i + 1);
      let replacedHere = 0;
      for (const page of pages) {
        editor ??= host.textEditor();
        bytes ??= await host.annotatedBytes();
        const tried = new Set<string>();
        for (let attempt = 0; attempt < 20; attempt++) {
          let lines: EditLine[] | null;
          try {
            lines = editableLines(await editor.inspect(bytes, page));
          } catch {
            break;
          }
          if (!lines || lines.length === 0) break;
          const wanted = comparison(search);
          const candidates = lines.filter((l) => !tried.has(l.id) && comparison(l.text).includes(wanted));
          if (candidates.length === 0) break;
          const line = candidates[0];
          let { text: next, count: n } = replaceInLine(line.text, search, action.find, action.replace);
          if (n === 0 || next === line.text) {
            const at = comparison(line.text).indexOf(wanted);
            if (at >= 0) {
              next = line.text.slice(0, at) + action.replace + line.text.slice(at + wanted.length);
              n = 1;
            }
          }
          if (next === line.text) {
            tried.add(line.id);
            continue;
          }
          let written: PdfTextReplacement | null = null;
          try {
            written = (await editor.replace(line, next, true, page)) as PdfTextReplacement;
          } catch {
            try {
              written = (await editor.replace(line, next, false, page)) as PdfTextReplacement;
            } catch {
              written = null;
            }
          }
          if (!written || !(written.bytes instanceof Uint8Array)) {
            tried.add(line.id);
            continue;
          }
          bytes = written.bytes;
          touched.add(page);
          batch.textItems += n;
          replacedHere += n;
          replacedAny = true;
          if (candidates.length === 1) break;
        }
      }
      if (replacedHere > 0) {
        batch.editedSearches.push(comparison(search));
        continue;
      }
      const already = action.replace !== "" ? await locateQuote(doc, action.replace, action.page).catch(() => [] as Match[]) : [];
      if (already.length > 0) {
        batch.textItems += already.length;
        for (const m of already) batch.touched.add(m.page);
      } else batch.notFound.push(search);
    }
    if (replacedAny && bytes) {
      const ok = await revision(host, batch, bytes, { page: host.currentPage(), touchedPages: sortedPages(touched) });
      if (ok) {
        for (const p of touched) batch.touched.add(p);
        const searches = batch.editedSearches.filter((t) => t.length >= 2);
        for (const mark of liveMarks(host, batch)) {
          const overlay = mark.type === "rectangle" && typeof mark.data.overlayText === "string" && mark.data.overlayText !== "";
          const stale = (mark.type === "comment" || mark.type === "highlight") && searches.some((t) => comparison(`${mark.text} ${mark.note}`).includes(t));
          if (overlay || stale) removeMark(batch, mark);
        }
      } else batch.textItems = 0;
    }
  } catch {
    // The edits report nothing.
  } finally {
    editor?.close?.();
  }
}

// --- the other tools ----------------------------------------------------------------------------

async function runUndo(host: ExecutorHost, batch: Batch): Promise<void> {
  batch.hasUndoAction = true;
  let done = false;
  const stack = host.undoStack;
  while (stack && stack.size > 0 && !done) {
    const undo = stack.pop()!;
    try {
      done = await undo();
    } catch {
      done = false;
    }
  }
  if (!done && host.canUndoRevision()) done = await host.undoRevision().catch(() => false);
  if (done) {
    batch.parts.push("Restored previous PDF state");
    batch.partsTr.push("Önceki PDF durumu geri yüklendi");
    batch.touched.add(host.currentPage() || 1);
    return;
  }
  const marks = liveMarks(host, batch);
  if (marks.length === 0) return;
  const newest = Math.max(...marks.map((m) => m.createdAt));
  const recent = marks.filter((m) => m.createdAt >= newest - 1500);
  for (const m of recent) {
    removeMark(batch, m);
    batch.touched.add(m.page + 1);
  }
  batch.parts.push(`Undid ${recent.length} ${s(recent.length, "annotation")}`);
  batch.partsTr.push(`${recent.length} açıklama geri alındı`);
}

function addUnlessThere(host: ExecutorHost, batch: Batch, mark: DocumentMark, sameColour: boolean): void {
  const rect = markRect(mark);
  const there = liveMarks(host, batch).some(
    (m) => m.page === mark.page && m.type === mark.type && (!sameColour || m.color.toLowerCase() === mark.color.toLowerCase()) && rectsClose(markRect(m), rect),
  );
  if (!there) batch.added.push(mark);
}

async function runAnnotate(host: ExecutorHost, batch: Batch, doc: DocumentSource, action: Extract<AssistantAction, { tool: "annotate" }>): Promise<void> {
  const quote = action.quote.trim();
  const isComment = action.kind === "comment" || (action.comment ?? "").trim() !== "";
  let places = quote ? await locateQuote(doc, quote, action.page) : [];
  if (places.length === 0 && isComment) {
    const page = Math.min(Math.max(1, action.page ?? (host.currentPage() || 1)), Math.max(1, doc.numPages));
    places = [await pageCommentAnchor(doc, page)];
    if (quote) batch.pinned.add(page);
  } else if (places.length === 0) {
    if (quote) batch.notFound.push(quote);
    return;
  }
  for (const place of places) {
    const mark = markFromMatch(place, action.kind, action.color, action.comment, batch.added.length);
    addUnlessThere(host, batch, mark, true);
    batch.touched.add(place.page);
    if (action.kind === "comment" || (isComment && !quote)) batch.commented++;
    else batch.highlighted++;
  }
}

async function runSemantic(host: ExecutorHost, batch: Batch, doc: DocumentSource, action: Extract<AssistantAction, { tool: "semantic_annotate" }>): Promise<void> {
  const found = await semanticMatches(doc, action.topic, action.page !== undefined ? { page: action.page } : {});
  if (found.length === 0) return;
  for (const f of found) {
    const mark = markFromMatch(f.geo, action.kind, action.color, `[${f.topicLabel}] ${f.geo.matchedText}`, batch.added.length);
    addUnlessThere(host, batch, mark, false);
    batch.touched.add(f.geo.page);
  }
  const n = found.length;
  batch.parts.push(`Semantically highlighted ${n} ${s(n, "passage")} for "${action.topic}"`);
  batch.partsTr.push(`"${action.topic}" konusu için ${n} cümle anlamsal olarak vurgulandı`);
  batch.reports.push([`### Semantic Auto-Annotation: ${found[0]?.topicLabel ?? action.topic}`, ...found.map((f) => `- **p. ${f.geo.page}**: "${f.geo.matchedText}"`)].join("\n"));
}

async function runTables(batch: Batch, doc: PdfDocumentLike, action: Extract<AssistantAction, { tool: "extract_table" }>): Promise<void> {
  const tables = await extractTables(doc, { ...(action.page !== undefined ? { page: action.page } : {}), ...(action.query ? { query: action.query } : {}) });
  if (tables.length > 0) {
    batch.tables.push(...tables);
    const pages = [...new Set(tables.map((t) => t.page))].sort((a, b) => a - b);
    for (const p of pages) batch.touched.add(p);
    batch.parts.push(`Extracted ${tables.length} ${s(tables.length, "table")} (${pages.map((p) => `p. ${p}`).join(", ")})`);
    batch.partsTr.push(`${tables.length} tablo çıkarıldı (${pages.map((p) => `s. ${p}`).join(", ")})`);
  } else {
    batch.parts.push(`No structured table found${action.page !== undefined ? ` on page ${action.page}` : ""}`);
    batch.partsTr.push(`Yapılandırılmış tablo bulunamadı${action.page !== undefined ? ` (sayfa ${action.page})` : ""}`);
  }
}

async function runAnalysis(batch: Batch, host: ExecutorHost, result: Awaited<ReturnType<typeof auditCitations>>): Promise<void> {
  for (const mark of result.marks) batch.added.push(mark);
  for (const p of result.pages) batch.touched.add(p);
  if (result.summary) {
    batch.parts.push(result.summary);
    batch.partsTr.push(result.SummaryTr);
  }
  if (result.reportMarkdown) batch.reports.push(result.reportMarkdown);
  void host;
}

function runDeleteAnnotation(host: ExecutorHost, batch: Batch, action: Extract<AssistantAction, { tool: "delete_annotation" }>): void {
  const colour = action.color !== undefined ? colourFromText(action.color) : undefined;
  const quote = action.quote?.toLowerCase();
  for (const mark of liveMarks(host, batch)) {
    if (action.page !== undefined && mark.page !== action.page - 1) continue;
    if (colour !== undefined && mark.color.toLowerCase() !== colour) continue;
    if (quote && !`${mark.text} ${mark.note}`.toLowerCase().includes(quote)) continue;
    removeMark(batch, mark);
    batch.removedCount++;
    batch.touched.add(mark.page + 1);
  }
}

export const REDACTION_PREVIEW = "redactionPreview";

async function runRedact(batch: Batch, doc: DocumentSource, action: Extract<AssistantAction, { tool: "redact" }>): Promise<void> {
  const quote = action.quote.trim();
  const places = quote ? await locateQuote(doc, quote, action.page) : [];
  if (places.length === 0) {
    if (quote) batch.notFound.push(quote);
    return;
  }
  for (const place of places) {
    for (const [x0, y0, x1, y1] of place.lineRects) {
      const rect: Rect = [Math.max(4, x0 - 1), Math.max(4, y0 - 1), x1 + 1, y1 + 1];
      batch.added.push({
        id: crypto.randomUUID(),
        type: "rectangle",
        page: place.page - 1,
        text: place.matchedText,
        note: "Redacted (preview)",
        color: "#000000",
        createdAt: Date.now() + batch.added.length,
        data: { ...shapeData([rect[0], rect[1]], [rect[2], rect[3]], { stroke: "#000000", fill: "#000000", width: 1, opacity: 1, dashed: false }), [REDACTION_PREVIEW]: true },
      });
      batch.regions.push({ page: place.page, rect });
    }
    batch.touched.add(place.page);
    batch.redacted++;
  }
}

async function runPages(host: ExecutorHost, batch: Batch, action: Extract<AssistantAction, { tool: "manage_pages" }>): Promise<void> {
  const count = host.pageCount();
  const listed = [...new Set(action.pages.filter((p) => Number.isInteger(p) && p >= 1 && p <= count))].sort((a, b) => a - b);
  if (listed.length === 0 || !host.pageManager) return;
  if (action.action === "delete" && listed.length >= count) return;
  const manager = host.pageManager();
  try {
    const bytes = await host.annotatedBytes();
    const inspection = await manager.inspect(bytes);
    if (inspection.unsupportedReason) return;
    if (action.action !== "rotate" && inspection.rotationOnlyReason) return;
    const plan: { sourceId: string; page: number; rotate?: number }[] = [];
    const map: Record<number, number> = {};
    const chosen = new Set(listed);
    for (let page = 1; page <= count; page++) {
      const picked = chosen.has(page);
      if (action.action === "delete" && picked) continue;
      map[page] = plan.length + 1;
      const ref: { sourceId: string; page: number; rotate?: number } = { sourceId: "original", page };
      if (action.action === "rotate" && picked) ref.rotate = (action.degrees ?? 90) % 360;
      plan.push(ref);
      if (action.action === "duplicate" && picked) plan.push({ sourceId: "original", page });
    }
    const edited = await manager.edit(plan);
    const newCount = plan.length;
    const shown = Math.min(listed[0], newCount);
    const touched = listed.map((p) => Math.min(p, newCount));
    if (!(await revision(host, batch, edited, { page: shown, touchedPages: [...new Set(touched)], pageMap: map }))) return;
    for (const p of touched) batch.touched.add(p);
    const list = listed.join(", ");
    const word = action.action === "delete" ? "Deleted" : action.action === "rotate" ? "Rotated" : "Duplicated";
    const tr = action.action === "delete" ? "silindi" : action.action === "rotate" ? "döndürüldü" : "çoğaltıldı";
    batch.parts.push(`${word} ${s(listed.length, "page")} ${list}`);
    batch.partsTr.push(`Sayfa ${list} ${tr}`);
    // Marks of deleted pages went with the revision; the batch's own follow the map.
    for (const mark of batch.added) {
      const moved = map[mark.page + 1];
      if (moved === undefined) mark.data = { ...mark.data, deleted: true };
      else mark.page = moved - 1;
    }
  } catch {
    // The page tool reports nothing.
  } finally {
    manager.close?.();
  }
}

// --- form filling ---------------------------------------------------------------------------------

const normalise = (text: string) =>
  text
    .toLowerCase()
    .replace(/[^a-z0-9]+/g, " ")
    .trim();
const NUMBERING = /^(?:(?:section|sec\.)\s*\d+|line\s*[0-9a-z]+|\d{1,2}|[A-Z])[.:\s-]+/i;
const withoutNumbering = (text: string) => normalise(text.replace(NUMBERING, "").replace(/\([^)]*\)/g, " "));
const CHECK = /^(?:☑|✓|✔|\[x\])\s*/i;
const TRUE_TEXTS = new Set(["true", "yes", "checked", "1", "on", "☑", "✓", "✔", "[x]"]);
const GROUP = /^(?:status_|account_type_|type_|scheme_)/i;

function isBlankMarker(value: string): boolean {
  const v = value.trim().toLowerCase();
  if (v === "" || v === "-" || v === "–" || v === "—") return true;
  if (/^[([]?blank[)\]]?$/.test(v)) return true;
  return /^(?:leave blank|left blank|not provided|not specified)/.test(v);
}

const groupOf = (name: string) => {
  const m = GROUP.exec(name);
  return m ? m[0].toLowerCase() : null;
};

async function runFillForm(host: ExecutorHost, batch: Batch, action: Extract<AssistantAction, { tool: "fill_form" }>): Promise<void> {
  const forms = host.forms;
  if (!forms) return;
  try {
    let bytes = await host.annotatedBytes();
    let inspection = await forms.inspect(bytes);
    if (inspection.fields.length === 0) {
      const proposals = await forms.detect(inspection.pagesTextItems);
      if (proposals.length === 0) return;
      bytes = await forms.apply(bytes, { createFields: proposals.map((p) => ({ name: p.name, label: p.label, type: p.type, page: p.page, rect: p.rect })) });
      inspection = await forms.inspect(bytes);
    }
    const fields = inspection.fields;
    if (fields.length === 0) return;
    const template = forms.learn ? await forms.learn({ fields, pagesTextItems: inspection.pagesTextItems, title: host.documentName() }).catch(() => null) : null;
    const lookup = new Map<string, FormField>();
    const put = (key: string, field: FormField) => {
      if (key && !lookup.has(key)) lookup.set(key, field);
    };
    for (const f of fields) {
      put(f.name.toLowerCase(), f);
      put(normalise(f.name), f);
      put(normalise(f.label ?? ""), f);
    }
    const rules = ((template as { fields?: { pdfFieldName: string; label: string; category?: string }[] } | null)?.fields ?? []) as { pdfFieldName: string; label: string; category?: string }[];
    const byName = new Map(fields.map((f) => [f.name, f]));
    for (const rule of rules) {
      const f = byName.get(rule.pdfFieldName);
      if (!f) continue;
      put(normalise(rule.label), f);
      const bare = withoutNumbering(rule.label);
      put(bare, f);
      for (const part of bare.split("/")) if (part.trim().length >= 4) put(part.trim(), f);
    }
    const calculated = new Set(rules.filter((r) => r.category === "calculated").map((r) => r.pdfFieldName));
    const set = new Map<string, string | boolean>();
    const info: string[] = [];
    const findField = (key: string) => lookup.get(key.toLowerCase().trim()) ?? lookup.get(normalise(key)) ?? lookup.get(withoutNumbering(key));
    for (const [key, value] of Object.entries(action.fields)) {
      const field = findField(key);
      if (!field) {
        if (typeof value === "string" && value.trim() !== "") {
          for (const raw of value.split(/[,;\n]/)) {
            const part = raw.trim().replace(CHECK, "");
            const box = part ? findField(part) : undefined;
            if (box && box.type === "checkbox") set.set(box.name, true);
          }
        }
        continue;
      }
      if (field.type === "checkbox") {
        const on = typeof value === "boolean" ? value : TRUE_TEXTS.has(String(value).trim().toLowerCase());
        set.set(field.name, on);
        if (on && field.label) info.push(`[x] ${field.label}`);
      } else {
        const text = String(value).trim();
        if (isBlankMarker(text)) continue;
        set.set(field.name, text);
        if (!calculated.has(field.name)) info.push(`${field.label || field.name}: ${text}`);
      }
    }
    const chat = [action.notes ?? "", ...info].filter((p) => p.trim() !== "").join("\n");
    let filled: { values: Record<string, string | boolean>; auditByField: Record<string, { status: string }> } | null = null;
    if (chat && template && forms.fill) {
      filled = await forms.fill({ template, documents: [{ fileName: "Chat_Information.txt", name: "Chat_Information.txt", text: chat }] }).catch(() => null);
    }
    const reported = (name: string) => filled && filled.auditByField[name]?.status === "filled" && name in filled.values;
    const answered = new Set<string>();
    for (const f of fields) {
      const g = groupOf(f.name);
      if (!g || f.type !== "checkbox") continue;
      if ((reported(f.name) && filled!.values[f.name] === true) || set.get(f.name) === true) answered.add(g);
    }
    const values: Record<string, string | boolean> = {};
    let count = 0;
    let calc = 0;
    const pages = new Set<number>();
    for (const f of fields) {
      const g = groupOf(f.name);
      let value: string | boolean | undefined;
      if (reported(f.name)) {
        const v = filled!.values[f.name];
        if (f.type === "checkbox" ? v === true || (g !== null && answered.has(g)) : typeof v === "string" && v !== "") value = v;
      }
      if (value === undefined && set.has(f.name)) value = set.get(f.name);
      if (value === undefined && f.type === "checkbox" && g !== null && answered.has(g)) value = false;
      if (value === undefined) continue;
      values[f.name] = value;
      if (f.type === "checkbox" && value === false && !set.has(f.name)) continue;
      if (calculated.has(f.name)) calc++;
      else count++;
      for (const w of f.widgets ?? []) pages.add(w.page);
    }
    const total = count + calc;
    if (total === 0) return;
    const written = await forms.apply(bytes, { values });
    if (!(await revision(host, batch, written, { page: host.currentPage() }))) return;
    for (const p of pages) batch.touched.add(p);
    batch.parts.push(`Filled ${total} form ${s(total, "field")}${calc > 0 ? ` (${calc} calculated)` : ""}`);
    batch.partsTr.push(`${total} form alanı dolduruldu${calc > 0 ? ` (${calc} hesaplanan)` : ""}`);
  } catch {
    // The form tool reports nothing.
  }
}

// --- the executor -----------------------------------------------------------------------------

let running: Promise<unknown> = Promise.resolve();

// One action list at a time.
export function applyAssistantActions(host: ExecutorHost | null, actions: AssistantAction[]): Promise<AssistantActionResult> {
  const next = running.then(() => applyNow(host, actions));
  running = next.catch(() => undefined);
  return next;
}

async function applyNow(host: ExecutorHost | null, actions: AssistantAction[]): Promise<AssistantActionResult> {
  if (!host) return { ...EMPTY };
  await host.settle().catch(() => undefined);
  const marks = host.marks;
  if (!host.document() || !marks || !Array.isArray(actions) || actions.length === 0) return { ...EMPTY };
  const batch: Batch = {
    added: [],
    removed: [],
    touched: new Set(),
    parts: [],
    partsTr: [],
    reports: [],
    tables: [],
    regions: [],
    notFound: [],
    revisions: [],
    highlighted: 0,
    commented: 0,
    pinned: new Set(),
    textItems: 0,
    redacted: 0,
    removedCount: 0,
    editedSearches: [],
    hasUndoAction: false,
  };
  host.beginBatch?.();
  let closed = false;
  try {
    marks.sync();
    await runTextEdits(
      host,
      batch,
      actions.filter((a): a is Extract<AssistantAction, { tool: "edit_text" }> => a.tool === "edit_text"),
    );
    for (const action of actions) {
      const doc = host.document();
      if (!doc) break;
      try {
        switch (action.tool) {
          case "edit_text":
            break;
          case "undo":
            await runUndo(host, batch);
            break;
          case "annotate":
            await runAnnotate(host, batch, doc, action);
            break;
          case "semantic_annotate":
            await runSemantic(host, batch, doc, action);
            break;
          case "extract_table":
            await runTables(batch, doc, action);
            break;
          case "audit_citations":
            await runAnalysis(batch, host, await auditCitations(doc, action.page));
            break;
          case "verify_numbers":
            await runAnalysis(batch, host, await verifyNumbers(doc, action.page));
            break;
          case "delete_annotation":
            runDeleteAnnotation(host, batch, action);
            break;
          case "redact":
            await runRedact(batch, doc, action);
            break;
          case "manage_pages":
            await runPages(host, batch, action);
            break;
          case "fill_form":
            await runFillForm(host, batch, action);
            break;
        }
      } catch {
        // This tool reports nothing; the others still run.
      }
    }
    // Closing the batch.
    const added = batch.added.filter((m) => !m.data.deleted);
    const removed = batch.removed;
    const marksChanged = added.length > 0 || removed.length > 0;
    if (marksChanged) {
      marks.change([...added, ...removed.map((m) => ({ ...m, data: { ...m.data, deleted: true } }))], removed.map((m) => m.id));
      await marks.flush().catch(() => undefined);
      host.markDirty?.();
    }
    const parts = [...batch.parts];
    const partsTr = [...batch.partsTr];
    if (batch.highlighted > 0) {
      parts.push(`Highlighted ${batch.highlighted} ${s(batch.highlighted, "passage")}`);
      partsTr.push(`${batch.highlighted} bölüm vurgulandı`);
    }
    if (batch.commented > 0) {
      const pinned = sortedPages(batch.pinned).join(", ");
      parts.push(`Added ${batch.commented} ${s(batch.commented, "comment")}${pinned ? ` (quote not found, pinned to p. ${pinned})` : ""}`);
      partsTr.push(`${batch.commented} yorum eklendi${pinned ? ` (alıntı bulunamadı, s. ${pinned} üstüne sabitlendi)` : ""}`);
    }
    if (batch.textItems > 0) {
      parts.push(`Updated ${batch.textItems} text ${s(batch.textItems, "item")}`);
      partsTr.push(`${batch.textItems} metin öğesi düzenlendi`);
    }
    if (batch.redacted > 0) {
      parts.push(`Redacted ${batch.redacted} ${s(batch.redacted, "item")} (preview)`);
      partsTr.push(`${batch.redacted} öğe karartıldı (önizleme)`);
    }
    if (batch.removedCount > 0) {
      parts.push(`Removed ${batch.removedCount} ${s(batch.removedCount, "annotation")}`);
      partsTr.push(`${batch.removedCount} açıklama kaldırıldı`);
    }
    let applied = parts.length > 0;
    if (!applied && batch.notFound.length > 0) {
      const q = batch.notFound[0].slice(0, 48);
      parts.push(`No matches found in PDF for "${q}"`);
      partsTr.push(`PDF içinde "${q}" için eşleşme bulunamadı`);
      applied = false;
    }
    const pages = sortedPages(batch.touched);
    const changed = marksChanged || batch.revisions.length > 0;
    host.endBatch?.(changed);
    closed = true;
    const result: AssistantActionResult = { applied, summary: parts.join(" · "), SummaryTr: partsTr.join(" · "), pages };
    if (batch.regions.length > 0) result.redactRegions = batch.regions;
    if (batch.tables.length > 0) result.extractedTables = batch.tables;
    if (batch.reports.length > 0) result.reportMarkdown = batch.reports.join("\n\n");
    if (applied && pages.length > 0) {
      host.showPage?.(pages[0]);
      host.refresh?.();
      setTimeout(() => host.refresh?.(), 120);
      host.status?.(result.summary);
    }
    if (applied && changed) {
      const token = batch.revisions.length > 0 ? batch.revisions[batch.revisions.length - 1] : null;
      const addedIds = added.map((m) => m.id);
      result.undo = () => undoBatch(host, token, addedIds, removed);
      if (!batch.hasUndoAction) host.undoStack?.push(result.undo);
    }
    return result;
  } finally {
    if (!closed) host.endBatch?.(false);
  }
}

async function undoBatch(host: ExecutorHost, token: RevisionToken | null, addedIds: string[], removed: DocumentMark[]): Promise<boolean> {
  await host.settle().catch(() => undefined);
  let undone = false;
  if (token) {
    const state = host.revisionState(token);
    if (state === "older") throw new Error(NEWER_CHANGE_FIRST);
    if (state === "newest") undone = await host.undoRevision();
  }
  const marks = host.marks;
  if (marks) {
    marks.sync();
    const flagged: DocumentMark[] = [];
    for (const id of addedIds) {
      const mark = marks.byId(id);
      if (mark && !mark.data.deleted) flagged.push({ ...mark, data: { ...mark.data, deleted: true } });
    }
    const back = removed.filter((m) => {
      const now = marks.byId(m.id);
      return !now || now.data.deleted;
    });
    if (flagged.length > 0 || back.length > 0) {
      marks.change([...flagged, ...back], []);
      await marks.flush().catch(() => undefined);
      undone = true;
    }
  }
  if (undone) {
    host.refresh?.();
    host.status?.(UNDID_CHANGES);
  }
  return undone;
}
