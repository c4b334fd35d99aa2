// The workspace key under which a document's notes and conversation live. Earlier versions
// keyed large files by a sample of their bytes, which two different PDFs could share; such
// data is only copied to a document after the user agrees.
import { inLibrary, request, STORES } from "./libraryDb";
import { sampledKeyOf, workspaceKeyOf } from "./hashes";
import { readRecord, type LibraryRecord, type NotesRecord } from "./library";
import { reportStorageFailure, StorageFailure } from "./failures";
import { t } from "../i18n/i18n";
import { readViewText } from "./readingPosition";

export type OlderDataAnswer = "copy" | "empty" | "cancel";

export class OpeningCancelled extends Error {}

export interface KeyRequest {
  bytes: Uint8Array;
  contentHash: string;
  record?: LibraryRecord;
  explicitKey?: string;
  ask(message: string, collision: boolean): Promise<OlderDataAnswer>;
  abandoned(): boolean;
}

const MIB = 1024 * 1024;

function hasNotes(notes: NotesRecord | undefined): boolean {
  if (!notes) return false;
  return (notes.note ?? "") !== "" || (notes.marks?.length ?? 0) > 0 || (notes.embeddedMarks?.length ?? 0) > 0;
}

async function dataUnder(key: string): Promise<boolean> {
  return inLibrary([STORES.notes, STORES.ai], "readonly", async (tx) => {
    const notes = (await request(tx.objectStore(STORES.notes).get(key))) as NotesRecord | undefined;
    const ai = (await request(tx.objectStore(STORES.ai).get(key))) as { messages?: unknown[] } | undefined;
    return hasNotes(notes) || (Array.isArray(ai?.messages) && ai.messages.length > 0);
  });
}

// The two questions: copy the older data, or open without it.
export async function askAboutOlderData(
  collision: boolean,
  choose: (message: string, ok: string) => Promise<boolean>,
): Promise<OlderDataAnswer> {
  const first =
    (collision
      ? t("An older version may have shared notes and chat between different PDFs.", "Eski bir sürüm, notları ve sohbeti farklı PDF'ler arasında paylaşmış olabilir.")
      : t("An older version has saved notes and chat that may belong to this PDF.", "Eski bir sürümün bu PDF'e ait olabilecek kayıtlı notları ve sohbeti var.")) +
    "\n\n" +
    t("Copy the older notes and conversation into this PDF? They might belong to a different document.", "Eski notlar ve sohbet bu PDF'e kopyalansın mı? Başka bir belgeye ait olabilirler.");
  if (await choose(first, t("Copy", "Kopyala"))) return "copy";
  const second = t(
    "Open this PDF without copying the older notes and conversation? The older data will remain on this device. Cancel stops opening the PDF.",
    "Bu PDF eski notlar ve sohbet kopyalanmadan açılsın mı? Eski veriler bu cihazda kalır. İptal, PDF'in açılmasını durdurur.",
  );
  if (await choose(second, t("Open", "Aç"))) return "empty";
  return "cancel";
}

export async function resolveWorkspaceKey(req: KeyRequest): Promise<string> {
  const size = req.bytes.length;
  const current = workspaceKeyOf(req.contentHash, size);
  const known = req.explicitKey ?? req.record?.key;
  if (size <= 2 * MIB) return known ?? current;
  const sampled = await sampledKeyOf(req.bytes);
  if (known && known !== sampled) return known;

  // Other records of the same size that share the sampled key.
  const all = (await inLibrary([STORES.recent], "readonly", (tx) => request(tx.objectStore(STORES.recent).getAll()))) as LibraryRecord[];
  const others: LibraryRecord[] = [];
  for (const r of all) {
    if (r.id === req.record?.id || r.size !== size) continue;
    if (r.key === sampled || r.workspaceConflict === sampled) others.push(r);
    else if (!r.key) {
      const stored = await readRecord(r.id).catch(() => undefined);
      if (stored && (await sampledKeyOf(stored.data)) === sampled) others.push(r);
    }
  }
  const older = await dataUnder(sampled);
  if (!req.record) {
    if (!older || (await dataUnder(current))) return current;
  }
  const collision = req.record !== undefined || others.length > 0;
  let answer: OlderDataAnswer = "empty";
  if (older) answer = await req.ask("", collision);
  if (answer === "cancel") throw new OpeningCancelled();

  try {
    await inLibrary([STORES.recent, STORES.blobs, STORES.notes, STORES.ai, STORES.recovery], "readwrite", async (tx) => {
      if (req.abandoned()) {
        throw new StorageFailure(t("Opening this PDF was cancelled. No existing data was changed.", "Bu PDF'in açılması iptal edildi. Mevcut verilerin hiçbiri değiştirilmedi."), "separate this PDF's saved workspace");
      }
      const notes = tx.objectStore(STORES.notes);
      const ai = tx.objectStore(STORES.ai);
      if (answer === "copy") {
        const [currentNotes, currentAi] = await Promise.all([request(notes.get(current)), request(ai.get(current))]);
        const aiMessages = (currentAi as { messages?: unknown[] } | undefined)?.messages;
        if (hasNotes(currentNotes as NotesRecord | undefined) || (Array.isArray(aiMessages) && aiMessages.length > 0)) {
          throw new StorageFailure(t("This PDF already has separate saved notes or chat. No existing data was changed.", "Bu PDF'in zaten ayrı kayıtlı notları veya sohbeti var. Mevcut verilerin hiçbiri değiştirilmedi."), "separate this PDF's saved workspace");
        }
        const [oldNotes, oldAi] = await Promise.all([request(notes.get(sampled)), request(ai.get(sampled))]);
        if (oldNotes) await request(notes.put({ ...(oldNotes as NotesRecord), id: current }));
        if (oldAi) await request(ai.put({ ...(oldAi as object), id: current }));
      }
      const recent = tx.objectStore(STORES.recent);
      for (const other of others) {
        const fresh = (await request(recent.get(other.id))) as LibraryRecord | undefined;
        if (fresh) await request(recent.put({ ...fresh, workspaceConflict: sampled }));
      }
      if (!req.record) return;
      const record = (await request(recent.get(req.record.id))) as LibraryRecord | undefined;
      const blobs = tx.objectStore(STORES.blobs);
      const bytes = (await request(blobs.get(req.record.id))) as { id: string; data?: unknown; savedPdf?: unknown } | undefined;
      if (!record || !bytes || !(bytes.data instanceof Blob)) {
        throw new StorageFailure(t("The library changed while preparing this PDF. Please try again.", "Bu PDF hazırlanırken kitaplık değişti. Lütfen yeniden deneyin."), "separate this PDF's saved workspace");
      }
      const recoveryId = `legacy:${record.id}:${record.key}`;
      const recovery = tx.objectStore(STORES.recovery);
      if ((await request(recovery.getKey(recoveryId))) === undefined) {
        const view = readViewText(record.id);
        await request(
          recovery.put({
            id: recoveryId,
            file: { ...record, data: bytes.data, ...(bytes.savedPdf instanceof Blob ? { savedPdf: bytes.savedPdf } : {}) },
            workspaceKey: record.key,
            ...(view ? { view } : {}),
            createdAt: Date.now(),
          }),
        );
      }
      const next: LibraryRecord = {
        ...record,
        key: current,
        legacyWorkspaceKey: sampled,
        legacyRecoveryId: record.legacyRecoveryId ?? recoveryId,
        lastPage: 1,
      };
      delete next.thumb;
      delete next.savedAt;
      await request(recent.put(next));
      await request(blobs.put({ id: record.id, data: bytes.data }));
    });
  } catch (error) {
    if (error instanceof StorageFailure) throw reportStorageFailure("separate this PDF's saved workspace", error);
    throw reportStorageFailure(
      "separate this PDF's saved workspace",
      new StorageFailure(t("Couldn't safely separate the saved workspace.", "Kayıtlı çalışma alanı güvenle ayrılamadı."), "separate this PDF's saved workspace", error),
    );
  }
  return current;
}
