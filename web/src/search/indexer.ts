// Indexing the library for the search inside PDFs: reuses stored records of unchanged
// documents, builds the others page by page, and stores them when they still fit.
import type { IndexIssue, IndexRecord } from "./searchCore";
import type { SearchClient } from "./searchClient";
import { buildIndexRecord, indexHash, recordBytes } from "./indexBuilder";
import { clearIndexRecords, deleteIndexRecord, readIndexRecords, writeIndexRecord, INDEX_TOTAL_LIMIT } from "../storage/searchIndexStore";
import { readRecord, type LibraryRecord } from "../storage/library";
import { readOcrResults } from "../storage/ocrCache";
import { createPdfWorker, loadPdf, pageIndexText, PdfLoadError } from "../pdf/loader";
import type { PDFDocumentProxy, PDFWorker } from "pdfjs-dist";
import { t } from "../i18n/i18n";

export interface OpenProtected {
  id: string;
  doc: PDFDocumentProxy;
  pageCount: number;
  ocr: { page: number; text: string }[];
}

export interface IndexerProgress {
  running: boolean;
  indexed: number;
  total: number;
  issues: Map<string, IndexIssue>;
  complete: Set<string>;
  error: string | null;
}

export interface IndexerHost {
  busy(): boolean;
  changed(progress: IndexerProgress): void;
  indexed(): void;
}

// Documents indexed at once, each in its own pdf.js worker.
export const INDEX_SLOTS = Math.max(1, Math.min(4, (typeof navigator !== "undefined" && navigator.hardwareConcurrency ? navigator.hardwareConcurrency : 2) - 1));

const sleep = (ms: number) => new Promise((resolve) => setTimeout(resolve, ms));

export class Indexer {
  progress: IndexerProgress = { running: false, indexed: 0, total: 0, issues: new Map(), complete: new Set(), error: null };
  private run = 0;
  private known = new Set<string>();

  constructor(
    private readonly client: SearchClient,
    private readonly host: IndexerHost,
  ) {}

  private update(change: Partial<IndexerProgress>): void {
    this.progress = { ...this.progress, ...change };
    this.host.changed(this.progress);
  }

  stop(): void {
    this.run++;
    this.update({ running: false });
  }

  async clear(): Promise<string | null> {
    this.stop();
    for (const id of this.known) this.client.remove(id);
    this.known.clear();
    this.update({ indexed: 0, issues: new Map(), complete: new Set() });
    try {
      await clearIndexRecords();
      this.host.indexed();
      return null;
    } catch {
      return t("Couldn't clear the search index. Try again.", "Arama dizini temizlenemedi. Yeniden deneyin.");
    }
  }

  private async pause(run: number): Promise<boolean> {
    await sleep(0);
    while (this.host.busy() && run === this.run) await sleep(100);
    return run === this.run;
  }

  private put(record: IndexRecord): void {
    this.known.add(record.id);
    this.client.put(record);
  }

  private drop(id: string): void {
    this.known.delete(id);
    this.client.remove(id);
  }

  async start(library: LibraryRecord[], open: OpenProtected | null): Promise<void> {
    const run = ++this.run;
    const live = () => run === this.run;
    const ids = new Set(library.map((r) => r.id));
    for (const id of Array.from(this.known)) if (!ids.has(id) && id !== open?.id) this.drop(id);
    const issues = new Map<string, IndexIssue>();
    const complete = new Set<string>();
    const total = library.length + (open && !ids.has(open.id) ? 1 : 0);
    this.update({ running: true, indexed: 0, total, issues, complete, error: null });
    try {
      // The stored records first: searchable at once, marked as not complete yet.
      const stored = new Map<string, IndexRecord>();
      let storedBytes = 0;
      for (const value of await readIndexRecords()) {
        if (!live()) return;
        const record = value as IndexRecord;
        if (record?.version === 1 && typeof record.id === "string" && ids.has(record.id)) {
          stored.set(record.id, record);
          storedBytes += record.bytes;
          this.put({ ...record, complete: false });
        } else if (record && typeof (record as { id?: unknown }).id === "string") {
          await deleteIndexRecord(record.id);
        }
      }
      this.host.indexed();
      let indexed = 0;
      // Documents are read by INDEX_SLOTS pdf.js workers side by side; the stored records'
      // total is checked again when each record is stored, so the limit holds.
      const queue = library.slice();
      const slot = async () => {
        const worker = createPdfWorker();
        try {
          for (let entry = queue.shift(); entry; entry = queue.shift()) {
            if (!(await this.pause(run))) return;
            const before = stored.get(entry.id)?.bytes ?? 0;
            const outcome = await this.indexOne(entry.id, stored, storedBytes, live, worker);
            if (!live()) return;
            if (outcome.record) {
              storedBytes += outcome.stored ? outcome.record.bytes - before : -before;
              if (outcome.record.complete) complete.add(entry.id);
            }
            if (outcome.issue) issues.set(entry.id, outcome.issue);
            indexed++;
            this.update({ indexed, issues: new Map(issues), complete: new Set(complete) });
            this.host.indexed();
          }
        } finally {
          worker.destroy();
        }
      };
      await Promise.all(Array.from({ length: Math.min(INDEX_SLOTS, library.length) }, slot));
      if (!live()) return;
      if (open && !ids.has(open.id)) {
        if (!(await this.pause(run))) return;
        const hash = `open-view:${await indexHash(open.id, open.ocr)}`;
        const ocr = new Map(open.ocr.map((p) => [p.page, p.text]));
        const record = await buildIndexRecord({
          id: open.id,
          hash,
          pageCount: open.pageCount,
          pageText: (n) => pageIndexText(open.doc, n),
          ocr,
          storedBytes: 0,
          partial: (partial) => this.put(partial),
          cancelled: () => !live(),
        });
        if (!live() || !record) return;
        this.put(record);
        if (record.complete) complete.add(open.id);
        if (record.issue) issues.set(open.id, record.issue);
        this.update({ indexed: indexed + 1, issues: new Map(issues), complete: new Set(complete) });
        this.host.indexed();
      }
      this.update({ running: false });
    } catch {
      if (!live()) return;
      this.update({ running: false, error: t("Couldn't build the search index. Try indexing again.", "Arama dizini oluşturulamadı. Dizinlemeyi yeniden deneyin.") });
    }
  }

  private async indexOne(
    id: string,
    stored: Map<string, IndexRecord>,
    storedBytes: number,
    live: () => boolean,
    worker: PDFWorker,
  ): Promise<{ record?: IndexRecord; stored?: boolean; issue?: IndexIssue }> {
    let document;
    try {
      document = await readRecord(id);
    } catch {
      document = undefined;
    }
    if (!document) {
      this.drop(id);
      return {};
    }
    const built = { savedAt: document.savedAt, size: document.size };
    let ocrPages: { page: number; text: string }[] = [];
    try {
      ocrPages = (await readOcrResults(id, document.pages)).map((r) => ({ page: r.page, text: r.text }));
    } catch {
      ocrPages = [];
    }
    const contentHash = document.contentHash ?? "";
    const hash = await indexHash(contentHash, ocrPages);
    const earlier = stored.get(id);
    if (earlier && earlier.hash === hash && earlier.issue !== "total-limit") {
      this.put(earlier);
      return { record: earlier, stored: true, issue: earlier.issue };
    }
    if (earlier) {
      await deleteIndexRecord(id).catch(() => undefined);
      stored.delete(id);
    }
    const others = storedBytes - (earlier?.bytes ?? 0);
    let pdf;
    try {
      pdf = await loadPdf(document.data, { worker });
    } catch (error) {
      this.drop(id);
      const issue: IndexIssue = error instanceof PdfLoadError && (error.kind === "password" || error.kind === "wrong-password") ? "protected" : "unreadable";
      return { issue };
    }
    try {
      if (pdf.restricted) {
        this.drop(id);
        return { issue: "protected" };
      }
      const record = await buildIndexRecord({
        id,
        hash,
        pageCount: pdf.pageCount,
        pageText: (n) => pageIndexText(pdf.doc, n),
        ocr: new Map(ocrPages.map((p) => [p.page, p.text])),
        storedBytes: Math.max(0, others),
        partial: (partial) => this.put(partial),
        pause: () => new Promise((resolve) => setTimeout(resolve, 0)),
        cancelled: () => !live(),
      });
      if (!record || !live()) return {};
      let written = false;
      if (record.bytes + Math.max(0, others) <= INDEX_TOTAL_LIMIT) {
        const outcome = await writeIndexRecord(record, built).catch(() => "full" as const);
        written = outcome === "stored";
        if (outcome === "changed") {
          // An index of an older version is never kept; the next run builds it again.
          this.put(record);
          return { record, stored: false, issue: record.issue };
        }
      }
      if (!written) {
        this.drop(id);
        const full: IndexRecord = { ...record, complete: false, issue: "total-limit" };
        return { record: full, stored: false, issue: "total-limit" };
      }
      this.put(record);
      return { record, stored: true, issue: record.issue };
    } catch {
      this.drop(id);
      await deleteIndexRecord(id).catch(() => undefined);
      return { issue: "unreadable" };
    } finally {
      void pdf.destroy();
    }
  }
}

export { recordBytes };
