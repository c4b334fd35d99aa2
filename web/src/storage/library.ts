// The library: stored documents keyed by content hash, their bytes, notes and conversations,
// and the operations every other part of the page calls. Each operation is one transaction;
// failures that reach the user go through the storage failure report.
import { inLibrary, request, STORES, toBlob } from "./libraryDb";
import { reportStorageFailure, StorageFailure, type StorageAction } from "./failures";
import { t } from "../i18n/i18n";
import { localStore } from "../shell/storage";
import { readViewText } from "./readingPosition";
import { emitPageEvent } from "../shell/pageEvents";
import { clearOcrCache, deleteOcrDocument } from "./ocrCache";

export const MAX_LIBRARY_BYTES = 314_572_800;

export interface LibraryRecord {
  id: string;
  key: string;
  name: string;
  nativeFile?: boolean;
  fileHandle?: string;
  fileVersion?: string;
  contentHash?: string;
  savedHash?: string;
  size: number;
  pages: number;
  openedAt: number;
  lastPage?: number;
  thumb?: string;
  savedAt?: number;
  favorite?: boolean;
  category?: string;
  renamed?: boolean;
  legacyRecoveryId?: string;
  legacyWorkspaceKey?: string;
  workspaceConflict?: string;
}

export interface StoredDocument extends LibraryRecord {
  data: Uint8Array;
  savedPdf?: Uint8Array;
}

export interface NotesRecord {
  id: string;
  note: string;
  marks: unknown[];
  embeddedMarks: unknown[];
  measureScale?: unknown;
  updatedAt?: number;
}

export interface WorkspaceRecoveryRecord {
  id: string;
  file: LibraryRecord & { data: Blob; savedPdf?: Blob };
  workspaceKey: string;
  view?: string;
  createdAt: number;
}

function fail(action: StorageAction) {
  return (error: unknown): never => {
    throw reportStorageFailure(action, error);
  };
}

export function withoutBytes<T extends Partial<StoredDocument>>(value: T): LibraryRecord {
  const { data: _data, savedPdf: _saved, ...rest } = value as StoredDocument;
  void _data;
  void _saved;
  return rest as LibraryRecord;
}

async function blobBytes(value: unknown): Promise<Uint8Array> {
  if (value instanceof Blob) return new Uint8Array(await value.arrayBuffer());
  throw new StorageFailure(t("The stored PDF bytes could not be read.", "Kayıtlı PDF baytları okunamadı."), "read this library PDF");
}

// Every record, newest opening first, with the last page of its stored reading position.
export async function listLibrary(): Promise<LibraryRecord[]> {
  const records = await inLibrary([STORES.recent], "readonly", (tx) =>
    request(tx.objectStore(STORES.recent).getAll() as IDBRequest<LibraryRecord[]>),
  ).catch(fail("read the library"));
  for (const record of records) {
    const view = readViewText(record.id);
    if (view) {
      try {
        const page = (JSON.parse(view) as { page?: unknown }).page;
        if (typeof page === "number" && Number.isInteger(page) && page >= 1) record.lastPage = page;
      } catch {
        // A broken position keeps the record's own last page.
      }
    }
  }
  return records.sort((a, b) => (b.openedAt ?? 0) - (a.openedAt ?? 0));
}

// Records whose content or saved-PDF hash is `contentHash`, plus an id match without a content
// hash; and whether a record with that id exists.
export async function candidatesFor(contentHash: string): Promise<{ records: LibraryRecord[]; exists: boolean }> {
  return inLibrary([STORES.recent], "readonly", async (tx) => {
    const recent = tx.objectStore(STORES.recent);
    const [byContent, bySaved, byId] = await Promise.all([
      request(recent.index("contentHash").getAll(contentHash) as IDBRequest<LibraryRecord[]>),
      request(recent.index("savedHash").getAll(contentHash) as IDBRequest<LibraryRecord[]>),
      request(recent.get(contentHash) as IDBRequest<LibraryRecord | undefined>),
    ]);
    const out = new Map<string, LibraryRecord>();
    for (const r of [...byContent, ...bySaved]) out.set(r.id, r);
    if (byId && !byId.contentHash) out.set(byId.id, byId);
    return { records: Array.from(out.values()), exists: byId !== undefined };
  }).catch(fail("read the library"));
}

export async function recordExists(id: string): Promise<boolean> {
  const found = await inLibrary([STORES.recent], "readonly", (tx) =>
    request(tx.objectStore(STORES.recent).getKey(id)),
  ).catch(fail("read the library"));
  return found !== undefined;
}

export async function readRecordOnly(id: string): Promise<LibraryRecord | undefined> {
  return inLibrary([STORES.recent], "readonly", (tx) =>
    request(tx.objectStore(STORES.recent).get(id) as IDBRequest<LibraryRecord | undefined>),
  ).catch(fail("read this library PDF"));
}

// The record with its bytes; nothing when absent.
export async function readRecord(id: string): Promise<StoredDocument | undefined> {
  const found = await inLibrary([STORES.recent, STORES.blobs], "readonly", async (tx) => {
    const [record, bytes] = await Promise.all([
      request(tx.objectStore(STORES.recent).get(id) as IDBRequest<LibraryRecord | undefined>),
      request(tx.objectStore(STORES.blobs).get(id) as IDBRequest<{ data?: unknown; savedPdf?: unknown } | undefined>),
    ]);
    return { record, bytes };
  }).catch(fail("read this library PDF"));
  if (!found.record) return undefined;
  try {
    const data = await blobBytes(found.bytes?.data);
    const savedPdf = found.bytes?.savedPdf === undefined ? undefined : await blobBytes(found.bytes.savedPdf);
    return { ...found.record, data, ...(savedPdf ? { savedPdf } : {}) };
  } catch (error) {
    throw reportStorageFailure("read this library PDF", error);
  }
}

function pdfBlob(bytes: Uint8Array): Blob {
  return new Blob([bytes as BlobPart], { type: "application/pdf" });
}

// Sets an older record aside as a workspace-recovery record; answers its id.
async function setAside(tx: IDBTransaction, old: LibraryRecord): Promise<string> {
  const blobs = tx.objectStore(STORES.blobs);
  const bytes = (await request(blobs.get(old.id))) as { data?: unknown; savedPdf?: unknown } | undefined;
  if (!bytes || !(bytes.data instanceof Blob)) {
    throw new StorageFailure(t("The library changed while preparing this PDF. Please try again.", "Bu PDF hazırlanırken kitaplık değişti. Lütfen yeniden deneyin."), "save this PDF in the library");
  }
  const id = `legacy:${old.id}:${old.key}`;
  const recovery = tx.objectStore(STORES.recovery);
  if ((await request(recovery.getKey(id))) === undefined) {
    const view = readViewText(old.id);
    const record: WorkspaceRecoveryRecord = {
      id,
      file: { ...old, data: bytes.data, ...(bytes.savedPdf instanceof Blob ? { savedPdf: bytes.savedPdf } : {}) },
      workspaceKey: old.key,
      ...(view ? { view } : {}),
      createdAt: Date.now(),
    };
    await request(recovery.put(record));
  }
  return id;
}

// Writes a record with its bytes; `previousId` names the id it had before when it moves.
export async function writeRecord(document: StoredDocument, previousId?: string): Promise<LibraryRecord> {
  if (document.data.length > MAX_LIBRARY_BYTES) {
    throw reportStorageFailure(
      "save a PDF larger than 300 MB",
      new StorageFailure(t("PDFs larger than 300 MB cannot be kept in the local library.", "300 MB'tan büyük PDF'ler yerel kitaplıkta tutulamaz."), "save a PDF larger than 300 MB"),
    );
  }
  const record = withoutBytes(document);
  const bytes: Record<string, unknown> = { id: record.id, data: pdfBlob(document.data) };
  if (document.savedPdf) bytes.savedPdf = pdfBlob(document.savedPdf);
  return inLibrary([STORES.recent, STORES.blobs, STORES.recovery, STORES.index], "readwrite", async (tx) => {
    const recent = tx.objectStore(STORES.recent);
    if (previousId && previousId !== record.id) {
      const old = (await request(recent.get(previousId))) as LibraryRecord | undefined;
      if (old) {
        const aside = await setAside(tx, old);
        record.legacyRecoveryId = old.legacyRecoveryId ?? record.legacyRecoveryId ?? aside;
        await request(recent.delete(previousId));
        await request(tx.objectStore(STORES.blobs).delete(previousId));
        await request(tx.objectStore(STORES.index).delete(previousId));
      }
    }
    await request(recent.put(record));
    await request(tx.objectStore(STORES.blobs).put(bytes));
    return record;
  }).catch(fail("save this PDF in the library"));
}

async function update(
  id: string,
  action: StorageAction,
  change: (record: LibraryRecord) => LibraryRecord | null,
): Promise<LibraryRecord | null> {
  return inLibrary([STORES.recent], "readwrite", async (tx) => {
    const recent = tx.objectStore(STORES.recent);
    const record = (await request(recent.get(id))) as LibraryRecord | undefined;
    if (!record) return null;
    const next = change({ ...record });
    if (next) await request(recent.put(next));
    return next ?? record;
  }).catch(fail(action));
}

export function renameRecord(id: string, name: string): Promise<LibraryRecord | null> {
  return update(id, "rename this PDF in the library", (r) => ({ ...r, name, renamed: true }));
}

export async function setFavourite(id: string, value?: boolean): Promise<boolean> {
  let result = false;
  await update(id, "update this PDF in the library", (r) => {
    result = value ?? !r.favorite;
    return { ...r, favorite: result };
  });
  return result;
}

export function categorise(id: string, category: string): Promise<LibraryRecord | null> {
  return update(id, "categorize this PDF in the library", (r) => {
    const next = { ...r };
    if (category.trim() === "") delete next.category;
    else next.category = category;
    return next;
  });
}

export function touchOpened(id: string, at = Date.now()): Promise<LibraryRecord | null> {
  return update(id, "update this PDF in the library", (r) => ({ ...r, openedAt: at }));
}

export function saveLastPage(id: string, page: number): Promise<LibraryRecord | null> {
  return update(id, "update this PDF in the library", (r) => (r.lastPage === page ? null : { ...r, lastPage: page }));
}

export interface SavedFacts {
  savedAt: number;
  pages: number;
  size: number;
  name: string;
  nativeFile?: boolean;
  fileHandle?: string;
  fileVersion?: string;
  contentHash: string;
  savedHash?: string;
}

// After Save: the record's saved facts, new base bytes when given, the saved PDF, and the
// notes record, in one transaction.
export async function saveChanges(
  id: string,
  facts: SavedFacts,
  savedPdf: Uint8Array,
  base?: Uint8Array,
  notes?: NotesRecord,
): Promise<LibraryRecord> {
  return inLibrary([STORES.recent, STORES.blobs, STORES.notes], "readwrite", async (tx) => {
    const recent = tx.objectStore(STORES.recent);
    const record = (await request(recent.get(id))) as LibraryRecord | undefined;
    if (!record) throw new StorageFailure(t("The PDF isn't in the library.", "PDF kitaplıkta değil."), "save your PDF changes");
    const next: LibraryRecord = { ...record, ...facts };
    if (facts.savedHash === undefined) delete next.savedHash;
    if (facts.fileHandle === undefined) delete next.fileHandle;
    if (facts.fileVersion === undefined) delete next.fileVersion;
    await request(recent.put(next));
    const blobs = tx.objectStore(STORES.blobs);
    const bytes = ((await request(blobs.get(id))) as Record<string, unknown> | undefined) ?? { id };
    if (base) bytes.data = pdfBlob(base);
    bytes.savedPdf = pdfBlob(savedPdf);
    await request(blobs.put(bytes));
    if (notes) await putNotes(tx, notes);
    return next;
  }).catch(fail("save your PDF changes"));
}

function emptyNotes(notes: NotesRecord): boolean {
  return (notes.note ?? "") === "" && (notes.marks?.length ?? 0) === 0 && (notes.embeddedMarks?.length ?? 0) === 0;
}

async function putNotes(tx: IDBTransaction, notes: NotesRecord): Promise<void> {
  const target = tx.objectStore(STORES.notes);
  if (emptyNotes(notes)) await request(target.delete(notes.id));
  else await request(target.put({ ...notes, updatedAt: Date.now() }));
}

export async function readNotes(key: string): Promise<NotesRecord | undefined> {
  return inLibrary([STORES.notes], "readonly", (tx) =>
    request(tx.objectStore(STORES.notes).get(key) as IDBRequest<NotesRecord | undefined>),
  );
}

export async function saveNotes(notes: NotesRecord): Promise<void> {
  await inLibrary([STORES.notes], "readwrite", (tx) => putNotes(tx, notes)).catch(fail("save your notes"));
}

export async function readConversation(key: string): Promise<unknown[]> {
  const record = await inLibrary([STORES.ai], "readonly", (tx) =>
    request(tx.objectStore(STORES.ai).get(key) as IDBRequest<{ messages?: unknown[] } | undefined>),
  ).catch(fail("read this conversation"));
  return Array.isArray(record?.messages) ? record.messages : [];
}

export async function saveConversation(key: string, messages: unknown[]): Promise<void> {
  await inLibrary([STORES.ai], "readwrite", (tx) => {
    const target = tx.objectStore(STORES.ai);
    return messages.length === 0
      ? request(target.delete(key))
      : request(target.put({ id: key, messages, updatedAt: Date.now() }));
  }).catch(fail("save this conversation"));
}

export async function importNotesAndConversation(notes: NotesRecord, messages: unknown[]): Promise<void> {
  await inLibrary([STORES.notes, STORES.ai], "readwrite", async (tx) => {
    await putNotes(tx, notes);
    const ai = tx.objectStore(STORES.ai);
    if (messages.length === 0) await request(ai.delete(notes.id));
    else await request(ai.put({ id: notes.id, messages, updatedAt: Date.now() }));
  }).catch(fail("save the imported notes and conversation"));
}

// Copies a document's notes and conversation to a new workspace key (Save as a new record).
export async function copyWorkspace(fromKey: string, toKey: string): Promise<void> {
  await inLibrary([STORES.notes, STORES.ai], "readwrite", async (tx) => {
    const notes = (await request(tx.objectStore(STORES.notes).get(fromKey))) as NotesRecord | undefined;
    if (notes) await request(tx.objectStore(STORES.notes).put({ ...notes, id: toKey }));
    const ai = (await request(tx.objectStore(STORES.ai).get(fromKey))) as { messages?: unknown[] } | undefined;
    if (ai) await request(tx.objectStore(STORES.ai).put({ ...ai, id: toKey }));
  }).catch(fail("save your notes"));
}

export async function readWorkspaceRecovery(id: string): Promise<WorkspaceRecoveryRecord | undefined> {
  return inLibrary([STORES.recovery], "readonly", (tx) =>
    request(tx.objectStore(STORES.recovery).get(id) as IDBRequest<WorkspaceRecoveryRecord | undefined>),
  ).catch(fail("read this library PDF"));
}

async function deleteByDocument(tx: IDBTransaction, name: string, id: string): Promise<void> {
  const keys = await request(tx.objectStore(name).index("documentId").getAllKeys(id));
  for (const key of keys) await request(tx.objectStore(name).delete(key));
}

const BOOKMARKS = "tarvik:page-bookmarks:v1:";

function removeBookmarks(id: string): boolean {
  try {
    localStore.remove(BOOKMARKS + encodeURIComponent(id));
    return true;
  } catch {
    return false;
  }
}

// Removes one document with its bytes, index, snapshots, answer notes, OCR text and the
// recovery records only it referred to. Its notes and conversation stay.
export async function removeDocument(id: string): Promise<void> {
  try {
    await deleteOcrDocument(id);
  } catch {
    // Recognised text left behind is harmless; the record goes anyway.
  }
  await inLibrary(
    [STORES.recent, STORES.blobs, STORES.recovery, STORES.snapshots, STORES.answerNotes, STORES.index],
    "readwrite",
    async (tx) => {
      const recent = tx.objectStore(STORES.recent);
      const removed = (await request(recent.get(id))) as LibraryRecord | undefined;
      await request(recent.delete(id));
      await request(tx.objectStore(STORES.blobs).delete(id));
      await request(tx.objectStore(STORES.index).delete(id));
      await deleteByDocument(tx, STORES.snapshots, id);
      await deleteByDocument(tx, STORES.answerNotes, id);
      const remaining = (await request(recent.getAll())) as LibraryRecord[];
      const remainingIds = new Set(remaining.map((r) => r.id));
      const recovery = tx.objectStore(STORES.recovery);
      const records = (await request(recovery.getAll())) as WorkspaceRecoveryRecord[];
      for (const item of records) {
        const owner = item.file?.id;
        const keptByRemaining = remaining.some((r) => r.legacyRecoveryId === item.id) || (owner !== undefined && remainingIds.has(owner));
        if (keptByRemaining) continue;
        if (owner === id || removed?.legacyRecoveryId === item.id) await request(recovery.delete(item.id));
      }
    },
  ).catch(fail("remove this library PDF"));
  if (!removeBookmarks(id)) {
    emitPageEvent("quenlowpdf:storage-error", t("The PDF was removed, but its local bookmarks could not be cleared.", "PDF kaldırıldı, ancak yerel yer imleri temizlenemedi."));
  }
}

export async function clearLibrary(): Promise<void> {
  await inLibrary(
    [STORES.recent, STORES.blobs, STORES.recovery, STORES.snapshots, STORES.answerNotes, STORES.index],
    "readwrite",
    async (tx) => {
      for (const name of [STORES.recent, STORES.blobs, STORES.recovery, STORES.snapshots, STORES.answerNotes, STORES.index]) {
        await request(tx.objectStore(name).clear());
      }
    },
  ).catch(fail("clear the library"));
  try {
    await clearOcrCache();
  } catch {
    // As for one document.
  }
  let cleared = true;
  try {
    const keys: string[] = [];
    for (let i = 0; i < localStorage.length; i++) {
      const key = localStorage.key(i);
      if (key && /^(tarvik|quenlowpdf|durerezad):page-bookmarks:v1:/.test(key)) keys.push(key);
    }
    for (const key of keys) localStorage.removeItem(key);
  } catch {
    cleared = false;
  }
  if (!cleared) {
    emitPageEvent("quenlowpdf:storage-error", t("PDFs were removed, but their local bookmarks could not be cleared.", "PDF'ler kaldırıldı, ancak yerel yer imleri temizlenemedi."));
  }
}

export { toBlob };
