// Building one document's index record from its page texts, within the page, document and
// total limits.
import type { IndexIssue, IndexPage, IndexRecord } from "./searchCore";
import { contentHashOf } from "../storage/hashes";

export const PAGE_LIMIT = 524_288;
export const DOCUMENT_LIMIT = 4_194_304;
export const TOTAL_LIMIT = 67_108_864;

export function recordBytes(id: string, hash: string, pages: { text: string }[]): number {
  let bytes = 512 + 2 * (id.length + hash.length);
  for (const page of pages) bytes += 2 * page.text.length + 128;
  return bytes;
}

export interface OcrTextPage {
  page: number;
  text: string;
}

// "{content hash}:{hash of the OCR page list}".
export async function indexHash(contentHash: string, ocr: OcrTextPage[]): Promise<string> {
  const parts: string[] = [];
  for (const page of ocr.slice().sort((a, b) => a.page - b.page)) parts.push(`${page.page}:${await contentHashOf(page.text)}`);
  return `${contentHash}:${await contentHashOf(parts.join("|"))}`;
}

export interface BuildOptions {
  id: string;
  hash: string;
  pageCount: number;
  pageText(page: number): Promise<string>;
  ocr: Map<number, string>;
  // Bytes the other stored records already take.
  storedBytes: number;
  // Called with the partial record every fifth page.
  partial?(record: IndexRecord): void;
  pause?(): Promise<void>;
  cancelled?(): boolean;
}

export async function buildIndexRecord(options: BuildOptions): Promise<IndexRecord | null> {
  const budget = Math.min(DOCUMENT_LIMIT, TOTAL_LIMIT - options.storedBytes);
  const pages: IndexPage[] = [];
  let bytes = recordBytes(options.id, options.hash, []);
  let issue: IndexIssue | undefined;
  for (let n = 1; n <= options.pageCount; n++) {
    if (options.cancelled?.()) return null;
    let text = await options.pageText(n);
    let source: IndexPage["source"] = "pdf";
    if (text.trim() === "") {
      const ocr = options.ocr.get(n);
      if (ocr !== undefined && ocr.trim() !== "") {
        text = ocr;
        source = "ocr";
      }
    }
    const cost = 2 * text.length + 128;
    if (2 * text.length > PAGE_LIMIT || bytes + cost > budget) {
      issue = 2 * text.length > PAGE_LIMIT || budget >= DOCUMENT_LIMIT ? "document-limit" : "total-limit";
      break;
    }
    pages.push({ page: n, text, source });
    bytes += cost;
    if (n % 5 === 0) options.partial?.({ version: 1, id: options.id, hash: options.hash, pages: pages.slice(), bytes, complete: false });
    await options.pause?.();
  }
  return { version: 1, id: options.id, hash: options.hash, pages, bytes, complete: issue === undefined, ...(issue ? { issue } : {}) };
}
