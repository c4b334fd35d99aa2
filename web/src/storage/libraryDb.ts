// The library database: IndexedDB "quenlowpdf", version 9. Its connection is opened once and
// opened again after it was closed or another version asked it to close.
import { request, transaction } from "./idb";

export const LIBRARY_DB = "quenlowpdf";
export const LIBRARY_VERSION = 9;

export const STORES = {
  recent: "recent",
  blobs: "recentBlobs",
  notes: "notes",
  ai: "ai",
  recovery: "workspaceRecovery",
  snapshots: "snapshots",
  answerNotes: "answerNotes",
  index: "librarySearch",
} as const;

function ensureStore(db: IDBDatabase, tx: IDBTransaction, name: string): IDBObjectStore {
  return db.objectStoreNames.contains(name) ? tx.objectStore(name) : db.createObjectStore(name, { keyPath: "id" });
}

function ensureIndex(target: IDBObjectStore, name: string, keyPath: string): void {
  if (!target.indexNames.contains(name)) target.createIndex(name, keyPath);
}

// Creates what is missing and moves bytes that older versions kept inside `recent` records
// into `recentBlobs`. Any failure aborts the upgrade, and the open fails with it.
function upgrade(db: IDBDatabase, tx: IDBTransaction): void {
  const recent = ensureStore(db, tx, STORES.recent);
  ensureIndex(recent, "contentHash", "contentHash");
  ensureIndex(recent, "savedHash", "savedHash");
  const blobs = ensureStore(db, tx, STORES.blobs);
  ensureStore(db, tx, STORES.notes);
  ensureStore(db, tx, STORES.ai);
  ensureIndex(ensureStore(db, tx, STORES.recovery), "fileId", "file.id");
  ensureIndex(ensureStore(db, tx, STORES.snapshots), "documentId", "documentId");
  ensureIndex(ensureStore(db, tx, STORES.answerNotes), "documentId", "documentId");
  ensureIndex(ensureStore(db, tx, STORES.index), "bytes", "bytes");
  const cursor = recent.openCursor();
  cursor.onsuccess = () => {
    const at = cursor.result;
    if (!at) return;
    const value = at.value as Record<string, unknown>;
    if ("data" in value || "savedPdf" in value) {
      const { data, savedPdf, ...rest } = value;
      const bytes: Record<string, unknown> = { id: value.id, data: toBlob(data) };
      if (savedPdf !== undefined && savedPdf !== null) bytes.savedPdf = toBlob(savedPdf);
      blobs.put(bytes);
      at.update(rest);
    }
    at.continue();
  };
}

export function toBlob(value: unknown): unknown {
  if (value instanceof Blob) return value;
  if (value instanceof ArrayBuffer || ArrayBuffer.isView(value)) {
    return new Blob([value as BlobPart], { type: "application/pdf" });
  }
  return value;
}

let connection: Promise<IDBDatabase> | null = null;

export function openLibraryDb(): Promise<IDBDatabase> {
  if (connection) return connection;
  const opening = new Promise<IDBDatabase>((resolve, reject) => {
    let req: IDBOpenDBRequest;
    try {
      req = indexedDB.open(LIBRARY_DB, LIBRARY_VERSION);
    } catch (error) {
      reject(error);
      return;
    }
    req.onupgradeneeded = () => {
      try {
        upgrade(req.result, req.transaction!);
      } catch (error) {
        req.transaction?.abort();
        reject(error);
      }
    };
    req.onsuccess = () => {
      const db = req.result;
      db.onversionchange = () => {
        db.close();
        if (connection === opening) connection = null;
      };
      db.onclose = () => {
        if (connection === opening) connection = null;
      };
      resolve(db);
    };
    req.onerror = () => reject(req.error ?? new Error("The library database could not be opened."));
    req.onblocked = () => undefined;
  });
  connection = opening;
  opening.catch(() => {
    if (connection === opening) connection = null;
  });
  return opening;
}

// Closes the connection (tests, and a page that wants the next call to reopen).
export async function closeLibraryDb(): Promise<void> {
  const open = connection;
  connection = null;
  if (open) (await open.catch(() => null))?.close();
}

export async function inLibrary<T>(
  stores: string[],
  mode: IDBTransactionMode,
  body: (tx: IDBTransaction) => Promise<T> | T,
): Promise<T> {
  const db = await openLibraryDb();
  try {
    return await transaction(db, stores, mode, body);
  } catch (error) {
    // A connection closed underneath is opened again once.
    if (error instanceof DOMException && error.name === "InvalidStateError") {
      if (connection) await closeLibraryDb();
      return transaction(await openLibraryDb(), stores, mode, body);
    }
    throw error;
  }
}

export { request };
