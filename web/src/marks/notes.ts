// The notes of a document (the library's answer notes): stored per document, newest first, or
// only in memory for a password-protected document.
import { inLibrary, request, STORES } from "../storage/libraryDb";
import { answerSourcePages } from "../markdown/citations";

export interface AnswerNote {
  id: string;
  documentId: string;
  title: string;
  body: string;
  question: string;
  sourcePages: number[];
  kind: "answer" | "summary";
  createdAt: number;
  updatedAt: number;
}

export const byNewest = (a: AnswerNote, b: AnswerNote) => b.createdAt - a.createdAt || (a.id < b.id ? 1 : a.id > b.id ? -1 : 0);

// Without a title: the first non-empty line without its leading Markdown marks, cut to 80
// characters; else "Note · p. N".
export function noteTitle(title: string, body: string, page: number): string {
  const own = title.trim().slice(0, 200);
  if (own) return own;
  for (const line of body.split(/\r\n|\r|\n/)) {
    const cleaned = line.replace(/^[#>*\-\s]+/, "").trim();
    if (cleaned) return cleaned.slice(0, 80);
  }
  return `Note · p. ${page}`;
}

export function notePages(body: string, pageCount: number, currentPage: number): number[] {
  const cited = answerSourcePages(body, pageCount);
  if (cited.length > 0) return cited;
  return [currentPage >= 1 && currentPage <= pageCount ? currentPage : 1];
}

function valid(value: unknown): AnswerNote | null {
  const v = value as Partial<AnswerNote> | null;
  if (!v || typeof v.id !== "string" || typeof v.documentId !== "string" || typeof v.body !== "string") return null;
  return {
    id: v.id,
    documentId: v.documentId,
    title: typeof v.title === "string" ? v.title.slice(0, 200) : "",
    body: v.body,
    question: typeof v.question === "string" ? v.question : "",
    sourcePages: Array.isArray(v.sourcePages) ? v.sourcePages.filter((p): p is number => Number.isInteger(p) && p >= 1) : [],
    kind: v.kind === "summary" ? "summary" : "answer",
    createdAt: typeof v.createdAt === "number" ? v.createdAt : 0,
    updatedAt: typeof v.updatedAt === "number" ? v.updatedAt : 0,
  };
}

// One document's notes: the library's, or the tab's own for a protected document.
export class NotesStore {
  private memory: AnswerNote[] = [];
  constructor(
    readonly documentId: string,
    private readonly persisted: boolean,
  ) {}

  async list(): Promise<AnswerNote[]> {
    if (!this.persisted) return this.memory.slice().sort(byNewest);
    const rows = await inLibrary([STORES.answerNotes], "readonly", (tx) => request(tx.objectStore(STORES.answerNotes).index("documentId").getAll(this.documentId)));
    return (rows as unknown[])
      .map(valid)
      .filter((n): n is AnswerNote => n !== null)
      .sort(byNewest);
  }

  async put(note: AnswerNote): Promise<void> {
    if (!this.persisted) {
      this.memory = [...this.memory.filter((n) => n.id !== note.id), note];
      return;
    }
    await inLibrary([STORES.answerNotes], "readwrite", (tx) => request(tx.objectStore(STORES.answerNotes).put(note)));
  }

  async remove(id: string): Promise<void> {
    if (!this.persisted) {
      this.memory = this.memory.filter((n) => n.id !== id);
      return;
    }
    await inLibrary([STORES.answerNotes], "readwrite", (tx) => request(tx.objectStore(STORES.answerNotes).delete(id)));
  }

  // A changed note: its cited pages follow the body.
  async edit(note: AnswerNote, fields: { title: string; body: string }, pageCount: number, now = Date.now()): Promise<AnswerNote> {
    const changed: AnswerNote = { ...note, title: fields.title.trim().slice(0, 200) || note.title, body: fields.body, sourcePages: answerSourcePages(fields.body, pageCount), updatedAt: now };
    await this.put(changed);
    return changed;
  }

  // Another view's list of a protected document's notes (kept only in memory).
  adopt(items: AnswerNote[]): void {
    if (!this.persisted) this.memory = items.filter((n) => n.documentId === this.documentId);
  }

  async add(fields: { title: string; body: string; question: string; sourcePages: number[]; kind?: "answer" | "summary" }, now = Date.now()): Promise<AnswerNote> {
    const note: AnswerNote = { id: crypto.randomUUID(), documentId: this.documentId, title: fields.title.slice(0, 200), body: fields.body, question: fields.question, sourcePages: fields.sourcePages, kind: fields.kind ?? "answer", createdAt: now, updatedAt: now };
    await this.put(note);
    return note;
  }

  // The document note of the marks becomes a note titled "Document note", unless an identical
  // one exists; the stored marks record loses its note in the same transaction.
  async moveDocumentNote(text: string, marksKey: string): Promise<boolean> {
    if (!this.persisted || text.trim() === "") return false;
    return inLibrary([STORES.answerNotes, STORES.notes], "readwrite", async (tx) => {
      const notes = tx.objectStore(STORES.answerNotes);
      const existing = ((await request(notes.index("documentId").getAll(this.documentId))) as unknown[]).map(valid);
      if (!existing.some((n) => n?.title === "Document note" && n.body === text)) {
        const now = Date.now();
        await request(notes.put({ id: crypto.randomUUID(), documentId: this.documentId, title: "Document note", body: text, question: "", sourcePages: [1], kind: "answer", createdAt: now, updatedAt: now }));
      }
      const record = (await request(tx.objectStore(STORES.notes).get(marksKey))) as { note?: string } | undefined;
      if (record) await request(tx.objectStore(STORES.notes).put({ ...record, note: "", updatedAt: Date.now() }));
      return true;
    });
  }
}

// Every open view of a document's notes keeps in step through two window events.
export const NOTES_EVENT = "quenlowpdf:answer-notes";
export const NOTES_REQUEST_EVENT = "quenlowpdf:answer-notes-request";

export function announceNotes(documentId: string, items: AnswerNote[], owner: string): void {
  window.dispatchEvent(new CustomEvent(NOTES_EVENT, { detail: { documentId, items, owner } }));
}

export function requestNotes(documentId: string, owner: string): void {
  window.dispatchEvent(new CustomEvent(NOTES_REQUEST_EVENT, { detail: { documentId, owner } }));
}

const sameList = (a: AnswerNote[] | null, b: AnswerNote[]) => a !== null && JSON.stringify(a) === JSON.stringify(b);

// Listens for other views of the same document: their lists (ignored when identical to ours)
// and their requests for ours.
export function followNotes(documentId: string, owner: string, current: () => AnswerNote[] | null, onItems: (items: AnswerNote[]) => void): () => void {
  const listed = (event: Event) => {
    const detail = (event as CustomEvent).detail as { documentId?: unknown; items?: unknown; owner?: unknown } | null;
    if (!detail || detail.owner === owner || detail.documentId !== documentId || !Array.isArray(detail.items)) return;
    const items = detail.items.map(valid).filter((n): n is AnswerNote => n !== null && n.documentId === documentId).sort(byNewest);
    if (!sameList(current(), items)) onItems(items);
  };
  const asked = (event: Event) => {
    const detail = (event as CustomEvent).detail as { documentId?: unknown; owner?: unknown } | null;
    if (!detail || detail.owner === owner || detail.documentId !== documentId) return;
    const items = current();
    if (items) announceNotes(documentId, items, owner);
  };
  window.addEventListener(NOTES_EVENT, listed);
  window.addEventListener(NOTES_REQUEST_EVENT, asked);
  return () => {
    window.removeEventListener(NOTES_EVENT, listed);
    window.removeEventListener(NOTES_REQUEST_EVENT, asked);
  };
}
