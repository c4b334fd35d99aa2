// The OCR cache: IndexedDB "quenlowpdf-ocr", version 1, one record per recognised page.
import { request, transaction } from "./idb";
import { t } from "../i18n/i18n";

export const OCR_DB = "quenlowpdf-ocr";
export const OCR_LANGUAGES = ["eng+tur", "eng", "tur", "deu", "fra", "spa", "por", "chi_sim", "jpn", "ara", "rus"] as const;

export interface OcrWord {
  text: string;
  start: number;
  end: number;
  confidence: number;
  quad: number[];
}

export interface OcrPageResult {
  version: 1;
  page: number;
  language: (typeof OCR_LANGUAGES)[number];
  text: string;
  words: OcrWord[];
  rotation: 0 | 90 | 180 | 270;
  viewBox: number[];
  [key: string]: unknown;
}

export class OcrCacheError extends Error {}

const finite = (n: unknown): n is number => typeof n === "number" && Number.isFinite(n);

export function validDocumentId(id: unknown): id is string {
  // eslint-disable-next-line no-control-regex
  return typeof id === "string" && id.length > 0 && id.length <= 512 && !/[\u0000-\u001f\u007f]/.test(id);
}

export function validOcrResult(value: unknown, pageLimit = 5_000): value is OcrPageResult {
  if (!value || typeof value !== "object") return false;
  const r = value as Record<string, unknown>;
  if (r.version !== 1) return false;
  if (typeof r.page !== "number" || !Number.isInteger(r.page) || r.page < 1 || r.page > pageLimit) return false;
  if (!(OCR_LANGUAGES as readonly unknown[]).includes(r.language)) return false;
  if (typeof r.text !== "string" || r.text.length > 500_000) return false;
  if (!Array.isArray(r.words) || r.words.length > 20_000) return false;
  if (!Array.isArray(r.viewBox) || r.viewBox.length !== 4 || !r.viewBox.every(finite)) return false;
  if (![0, 90, 180, 270].includes(r.rotation as number)) return false;
  const text = r.text;
  for (const w of r.words as unknown[]) {
    if (!w || typeof w !== "object") return false;
    const word = w as Record<string, unknown>;
    if (typeof word.text !== "string" || word.text === "" || word.text.length > 5_000) return false;
    if (!Number.isInteger(word.start) || !Number.isInteger(word.end)) return false;
    const start = word.start as number;
    const end = word.end as number;
    if (start < 0 || start >= end || text.slice(start, end) !== word.text) return false;
    if (!finite(word.confidence) || word.confidence < 0 || word.confidence > 100) return false;
    if (!Array.isArray(word.quad) || word.quad.length !== 8) return false;
    if (!word.quad.every((q) => finite(q) && Math.abs(q) <= 1_000_000)) return false;
  }
  return true;
}

let connection: Promise<IDBDatabase> | null = null;

function openOcr(): Promise<IDBDatabase> {
  if (connection) return connection;
  const opening = new Promise<IDBDatabase>((resolve, reject) => {
    let req: IDBOpenDBRequest;
    try {
      req = indexedDB.open(OCR_DB, 1);
    } catch (error) {
      reject(error);
      return;
    }
    req.onupgradeneeded = () => {
      const db = req.result;
      if (!db.objectStoreNames.contains("pages")) {
        db.createObjectStore("pages", { keyPath: ["documentId", "page"] }).createIndex("document", "documentId");
      }
    };
    req.onsuccess = () => {
      const db = req.result;
      db.onversionchange = () => {
        db.close();
        connection = null;
      };
      db.onclose = () => {
        connection = null;
      };
      resolve(db);
    };
    req.onerror = () => reject(req.error);
  });
  connection = opening;
  opening.catch(() => {
    if (connection === opening) connection = null;
  });
  return opening;
}

async function inOcr<T>(mode: IDBTransactionMode, body: (pages: IDBObjectStore) => Promise<T>): Promise<T> {
  let db: IDBDatabase;
  try {
    db = await openOcr();
  } catch {
    throw new OcrCacheError(t("Couldn't open the local OCR cache.", "Yerel OCR önbelleği açılamadı."));
  }
  return transaction(db, ["pages"], mode, (tx) => body(tx.objectStore("pages")));
}

function checkId(documentId: string): void {
  if (!validDocumentId(documentId)) throw new OcrCacheError(t("Invalid OCR document.", "Geçersiz OCR belgesi."));
}

function checkResults(results: OcrPageResult[], pageLimit?: number): void {
  const pages = new Set<number>();
  for (const result of results) {
    if (!validOcrResult(result, pageLimit)) throw new OcrCacheError(t("Invalid saved OCR text.", "Geçersiz kayıtlı OCR metni."));
    if (pages.has(result.page)) throw new OcrCacheError(t("Invalid OCR page mapping.", "Geçersiz OCR sayfa eşlemesi."));
    pages.add(result.page);
  }
}

export async function readOcrResults(documentId: string, pageLimit?: number): Promise<OcrPageResult[]> {
  checkId(documentId);
  const unreadable = () => new OcrCacheError(t("Couldn't read saved OCR text. Recognise the pages again to recover it.", "Kayıtlı OCR metni okunamadı. Kurtarmak için sayfaları yeniden tanıyın."));
  const records = await inOcr("readonly", (pages) => request(pages.index("document").getAll(documentId))).catch((error) => {
    throw error instanceof OcrCacheError ? error : unreadable();
  });
  const out: OcrPageResult[] = [];
  for (const record of records as { documentId?: unknown; page?: unknown; version?: unknown; result?: unknown }[]) {
    const result = record.result as OcrPageResult | undefined;
    if (record.version !== 1 || record.documentId !== documentId || !validOcrResult(result, pageLimit) || result.page !== record.page) {
      throw unreadable();
    }
    out.push(result);
  }
  return out.sort((a, b) => a.page - b.page);
}

export async function writeOcrResults(documentId: string, results: OcrPageResult[], pageLimit?: number): Promise<void> {
  checkId(documentId);
  checkResults(results, pageLimit);
  await inOcr("readwrite", async (pages) => {
    for (const result of results) await request(pages.put({ documentId, page: result.page, version: 1, result }));
  }).catch(() => {
    throw new OcrCacheError(t("OCR text is available now, but couldn't be saved on this device.", "OCR metni şimdi kullanılabilir, ancak bu cihaza kaydedilemedi."));
  });
}

export async function replaceOcrResults(documentId: string, results: OcrPageResult[], pageLimit?: number): Promise<void> {
  checkId(documentId);
  checkResults(results, pageLimit);
  await inOcr("readwrite", async (pages) => {
    const keys = await request(pages.index("document").getAllKeys(documentId));
    for (const key of keys) await request(pages.delete(key));
    for (const result of results) await request(pages.put({ documentId, page: result.page, version: 1, result }));
  }).catch(() => {
    throw new OcrCacheError(t("Couldn't update saved OCR text.", "Kayıtlı OCR metni güncellenemedi."));
  });
}

export async function deleteOcrDocument(documentId: string): Promise<void> {
  await inOcr("readwrite", async (pages) => {
    const keys = await request(pages.index("document").getAllKeys(documentId));
    for (const key of keys) await request(pages.delete(key));
  }).catch(() => {
    throw new OcrCacheError(t("Couldn't remove saved OCR text.", "Kayıtlı OCR metni kaldırılamadı."));
  });
}

export async function clearOcrCache(): Promise<void> {
  await inOcr("readwrite", async (pages) => {
    await request(pages.clear());
  }).catch(() => {
    throw new OcrCacheError(t("Couldn't remove saved OCR text.", "Kayıtlı OCR metni kaldırılamadı."));
  });
}
