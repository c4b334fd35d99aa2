// The library search's stored index records ("librarySearch").
import { inLibrary, request, STORES } from "./libraryDb";
import type { IndexRecord } from "../search/searchCore";
import type { LibraryRecord } from "./library";

export const INDEX_TOTAL_LIMIT = 67_108_864;

export async function readIndexRecords(): Promise<unknown[]> {
  return inLibrary([STORES.index], "readonly", (tx) => request(tx.objectStore(STORES.index).getAll()));
}

export async function deleteIndexRecord(id: string): Promise<void> {
  await inLibrary([STORES.index], "readwrite", (tx) => request(tx.objectStore(STORES.index).delete(id)));
}

export async function clearIndexRecords(): Promise<void> {
  await inLibrary([STORES.index], "readwrite", (tx) => request(tx.objectStore(STORES.index).clear()));
}

export type IndexWrite = "stored" | "changed" | "full";

// Stores an index record only while its library record keeps the save time and size it was
// built from, and while the whole index stays within 64 MiB.
export async function writeIndexRecord(record: IndexRecord, built: { savedAt?: number; size: number }): Promise<IndexWrite> {
  return inLibrary([STORES.recent, STORES.index], "readwrite", async (tx) => {
    const library = (await request(tx.objectStore(STORES.recent).get(record.id))) as LibraryRecord | undefined;
    if (!library || library.savedAt !== built.savedAt || library.size !== built.size) return "changed";
    const index = tx.objectStore(STORES.index);
    let total = 0;
    await new Promise<void>((resolve, reject) => {
      // The sizes come from the index on `bytes`, without reading the page texts.
      const cursor = index.index("bytes").openKeyCursor();
      cursor.onsuccess = () => {
        const at = cursor.result;
        if (!at) return resolve();
        if (at.primaryKey !== record.id && typeof at.key === "number") total += at.key;
        at.continue();
      };
      cursor.onerror = () => reject(cursor.error);
    });
    if (total + record.bytes > INDEX_TOTAL_LIMIT) return "full";
    await request(index.put(record));
    return "stored";
  });
}
