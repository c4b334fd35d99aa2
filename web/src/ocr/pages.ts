// Page ranges of a recognition run, and checking and moving stored page results.
import { validOcrResult, type OcrPageResult } from "../storage/ocrCache";
import { t } from "../i18n/i18n";

export const MAX_RUN_PAGES = 50;

export class OcrInputError extends Error {
  constructor(message: string) {
    super(message);
    this.name = "OcrInputError";
  }
}

const enterRange = () => t("Enter a page or range, such as 1-5, 8.", "1-5, 8 gibi bir sayfa veya aralık girin.");
const validPages = () => t("Choose valid pages, up to 50 per run.", "Her çalıştırmada en fazla 50 geçerli sayfa seçin.");

export function parseOcrPages(text: string, pageCount: number): number[] {
  if (typeof text !== "string" || text.trim() === "" || text.length > 1_000) throw new OcrInputError(enterRange());
  const pages = new Set<number>();
  for (const part of text.split(",")) {
    const match = /^\s*(\d+)\s*(?:[-\u2013]\s*(\d+)\s*)?$/.exec(part);
    if (!match) throw new OcrInputError(enterRange());
    const a = Number(match[1]);
    const b = match[2] === undefined ? a : Number(match[2]);
    if (a < 1 || b < a || b > pageCount || b - a >= MAX_RUN_PAGES) throw new OcrInputError(validPages());
    for (let n = a; n <= b; n++) pages.add(n);
    if (pages.size > MAX_RUN_PAGES) throw new OcrInputError(t("Choose at most 50 pages per run.", "Her çalıştırmada en fazla 50 sayfa seçin."));
  }
  return Array.from(pages).sort((x, y) => x - y);
}

export function validateOcrPage(value: unknown, pageLimit = 5_000): OcrPageResult {
  if (!validOcrResult(value, pageLimit)) throw new OcrInputError(t("Invalid saved OCR text.", "Geçersiz kayıtlı OCR metni."));
  return value;
}

/** Results after a page edit: removed pages go, the others take their new numbers. */
export function remapOcrPages(results: readonly OcrPageResult[], map: Record<number, number>, removed: Iterable<number> = []): OcrPageResult[] {
  const gone = new Set(removed);
  const out: OcrPageResult[] = [];
  const taken = new Set<number>();
  for (const result of results) {
    if (gone.has(result.page)) continue;
    const page = Object.hasOwn(map, result.page) ? map[result.page] : result.page;
    if (!Number.isInteger(page) || page < 1 || taken.has(page)) continue;
    taken.add(page);
    out.push({ ...result, page });
  }
  return out.sort((a, b) => a.page - b.page);
}
