// Snapshots and recovery snapshots in the library's "snapshots" store.
import { inLibrary, request, STORES } from "./libraryDb";
import { t } from "../i18n/i18n";

export const SNAPSHOT_LIMIT = 200;

export interface SnapshotRecord {
  id: string;
  documentId: string;
  page: number;
  createdAt: number;
  name: string;
  text: string;
  png: Blob;
  pdf?: Blob;
  recoveryVersion?: string;
}

export class SnapshotLimitError extends Error {
  constructor() {
    super("Snapshot limit reached");
    this.name = "SnapshotLimitError";
  }
}

export class SnapshotDocumentError extends Error {
  constructor() {
    super("Snapshot document is not in the library");
  }
}

export function orderSnapshots<T extends { createdAt: number; id: string }>(items: T[]): T[] {
  return items.slice().sort((a, b) => b.createdAt - a.createdAt || (a.id < b.id ? 1 : a.id > b.id ? -1 : 0));
}

export async function listSnapshots(documentId: string): Promise<SnapshotRecord[]> {
  const items = await inLibrary([STORES.snapshots], "readonly", (tx) =>
    request(tx.objectStore(STORES.snapshots).index("documentId").getAll(documentId) as IDBRequest<SnapshotRecord[]>),
  );
  return orderSnapshots(items);
}

export type AddOutcome = "added" | "kept" | "replaced";

// Adds a snapshot: a recovery version already kept is not added twice; at the limit a recovery
// snapshot takes the place of the oldest one that holds a PDF.
export async function addSnapshot(snapshot: SnapshotRecord): Promise<AddOutcome> {
  return inLibrary([STORES.recent, STORES.snapshots], "readwrite", async (tx) => {
    const record = await request(tx.objectStore(STORES.recent).getKey(snapshot.documentId));
    if (record === undefined) throw new SnapshotDocumentError();
    const target = tx.objectStore(STORES.snapshots);
    const existing = (await request(target.index("documentId").getAll(snapshot.documentId))) as SnapshotRecord[];
    const recovery = snapshot.pdf !== undefined;
    if (recovery && existing.some((s) => s.recoveryVersion !== undefined && s.recoveryVersion === snapshot.recoveryVersion)) {
      return "kept";
    }
    let outcome: AddOutcome = "added";
    if (existing.length >= SNAPSHOT_LIMIT) {
      const withPdf = existing.filter((s) => s.pdf !== undefined).sort((a, b) => a.createdAt - b.createdAt || (a.id < b.id ? -1 : 1));
      if (!recovery || withPdf.length === 0) throw new SnapshotLimitError();
      await request(target.delete(withPdf[0].id));
      outcome = "replaced";
    }
    await request(target.add(snapshot));
    return outcome;
  });
}

// Deletes a snapshot only when it belongs to the document.
export async function deleteSnapshot(documentId: string, id: string): Promise<boolean> {
  return inLibrary([STORES.snapshots], "readwrite", async (tx) => {
    const target = tx.objectStore(STORES.snapshots);
    const found = (await request(target.get(id))) as SnapshotRecord | undefined;
    if (!found || found.documentId !== documentId) return false;
    await request(target.delete(id));
    return true;
  });
}

export function snapshotSentence(error: unknown): string {
  if (error instanceof SnapshotLimitError) {
    return t("Snapshot limit reached (200). Delete a snapshot to add another.", "Anlık görüntü sınırına ulaşıldı (200). Yenisini eklemek için bir anlık görüntüyü silin.");
  }
  return t("Couldn't save the snapshot. Try again.", "Anlık görüntü kaydedilemedi. Yeniden deneyin.");
}
