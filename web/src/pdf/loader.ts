// The loader every opening, thumbnail and preview goes through: pdf.js gets a copy of the
// bytes, the password, XFA off, and its assets (character maps, standard fonts, decoder
// modules) fetched by the page from /pdfjs/; a failed asset fetch yields empty data.
import { getDocument, GlobalWorkerOptions, PasswordResponses, PDFWorker } from "pdfjs-dist";
import type { PDFDocumentProxy, PDFPageProxy } from "pdfjs-dist";
import workerUrl from "pdfjs-dist/build/pdf.worker.min.mjs?url";
import { t } from "../i18n/i18n";

export const MAX_PDF_BYTES = 314_572_800;
export const MAX_PAGES = 10_000;
export const ASSET_BASE = "/pdfjs/";

GlobalWorkerOptions.workerSrc = workerUrl;

async function fetchAsset(url: string): Promise<Uint8Array> {
  try {
    const response = await fetch(url);
    if (!response.ok) return new Uint8Array(0);
    return new Uint8Array(await response.arrayBuffer());
  } catch {
    return new Uint8Array(0);
  }
}

class PageCMapReaderFactory {
  private readonly baseUrl: string;
  private readonly isCompressed: boolean;
  constructor({ baseUrl = null, isCompressed = true }: { baseUrl?: string | null; isCompressed?: boolean }) {
    this.baseUrl = baseUrl ?? `${ASSET_BASE}cmaps/`;
    this.isCompressed = isCompressed;
  }
  async fetch({ name }: { name: string }) {
    const cMapData = await fetchAsset(this.baseUrl + name + (this.isCompressed ? ".bcmap" : ""));
    return { cMapData, isCompressed: this.isCompressed };
  }
}

class PageStandardFontDataFactory {
  private readonly baseUrl: string;
  constructor({ baseUrl = null }: { baseUrl?: string | null }) {
    this.baseUrl = baseUrl ?? `${ASSET_BASE}standard_fonts/`;
  }
  fetch({ filename }: { filename: string }) {
    return fetchAsset(this.baseUrl + filename);
  }
}

class PageWasmFactory {
  private readonly baseUrl: string;
  constructor({ baseUrl = null }: { baseUrl?: string | null }) {
    this.baseUrl = baseUrl ?? `${ASSET_BASE}wasm/`;
  }
  fetch({ filename }: { filename: string }) {
    return fetchAsset(this.baseUrl + filename);
  }
}

export class PdfLoadError extends Error {
  constructor(
    message: string,
    readonly kind: "limit" | "password" | "wrong-password" | "damaged" | "cancelled",
  ) {
    super(message);
  }
}

let sharedWorker: PDFWorker | null = null;

// A pdf.js worker of its own (the library indexer reads documents side by side).
export function createPdfWorker(): PDFWorker {
  return new PDFWorker();
}

function worker(): PDFWorker {
  if (!sharedWorker || sharedWorker.destroyed) sharedWorker = new PDFWorker();
  return sharedWorker;
}

export interface LoadedPdf {
  doc: PDFDocumentProxy;
  pageCount: number;
  encrypted: boolean;
  restricted: boolean;
  destroy(): Promise<void>;
}

export function checkPdfSize(bytes: Uint8Array): void {
  if (bytes.length > MAX_PDF_BYTES) {
    throw new PdfLoadError(t("Choose a PDF no larger than 300 MB.", "300 MB'tan büyük olmayan bir PDF seçin."), "limit");
  }
}

// Loads a PDF; the bytes given stay untouched (pdf.js takes a copy). `flags: false` is for a
// document already opened once (a tool's result, a revision): it skips the two reads of the
// encryption filter and the permissions, round trips behind whatever the worker is drawing,
// and `encrypted` then follows the password alone, `restricted` is false.
export async function loadPdf(
  bytes: Uint8Array,
  options: { password?: string; signal?: AbortSignal; worker?: PDFWorker; flags?: boolean } = {},
): Promise<LoadedPdf> {
  checkPdfSize(bytes);
  const task = getDocument({
    data: bytes.slice(),
    password: options.password,
    worker: options.worker ?? worker(),
    enableXfa: false,
    isEvalSupported: false,
    useSystemFonts: true,
    useWorkerFetch: false,
    cMapUrl: `${ASSET_BASE}cmaps/`,
    cMapPacked: true,
    standardFontDataUrl: `${ASSET_BASE}standard_fonts/`,
    // pdf.js reads the colour-management module and the CMYK profile itself, by these addresses.
    wasmUrl: `${ASSET_BASE}wasm/`,
    iccUrl: `${ASSET_BASE}iccs/`,
    CMapReaderFactory: PageCMapReaderFactory,
    StandardFontDataFactory: PageStandardFontDataFactory,
    WasmFactory: PageWasmFactory,
  } as Parameters<typeof getDocument>[0]);
  const abort = () => void task.destroy();
  options.signal?.addEventListener("abort", abort, { once: true });
  let doc: PDFDocumentProxy;
  try {
    doc = await task.promise;
  } catch (error) {
    const e = error as { name?: string; code?: number; message?: string };
    if (options.signal?.aborted) throw new PdfLoadError("cancelled", "cancelled");
    if (e?.name === "PasswordException") {
      throw new PdfLoadError(
        e.code === PasswordResponses.INCORRECT_PASSWORD ? t("Incorrect password. Try again.", "Parola yanlış. Yeniden deneyin.") : "password",
        e.code === PasswordResponses.INCORRECT_PASSWORD ? "wrong-password" : "password",
      );
    }
    throw new PdfLoadError(e?.message ?? "", "damaged");
  } finally {
    options.signal?.removeEventListener("abort", abort);
  }
  const pageCount = doc.numPages;
  if (!Number.isInteger(pageCount) || pageCount < 1) {
    await doc.destroy();
    throw new PdfLoadError(t("The PDF has an invalid page count.", "PDF'in sayfa sayısı geçersiz."), "limit");
  }
  if (pageCount > MAX_PAGES) {
    await doc.destroy();
    throw new PdfLoadError(t("Tarvik can open PDFs with up to 10,000 pages.", "Tarvik en fazla 10.000 sayfalık PDF'leri açabilir."), "limit");
  }
  let encrypted = options.password !== undefined && options.password !== "";
  if (options.flags === false) return { doc, pageCount, encrypted, restricted: false, destroy: () => doc.destroy() };
  try {
    const meta = await doc.getMetadata();
    if ((meta.info as { EncryptFilterName?: unknown } | undefined)?.EncryptFilterName) encrypted = true;
  } catch {
    // No document information: the password alone decides.
  }
  let restricted = false;
  try {
    restricted = (await doc.getPermissions()) !== null;
  } catch {
    restricted = false;
  }
  return { doc, pageCount, encrypted, restricted, destroy: () => doc.destroy() };
}

export interface TextItemLike {
  str: string;
  hasEOL?: boolean;
}

export interface TextContentLike {
  items: (TextItemLike | { type: string })[];
  styles: Record<string, unknown>;
  lang: string | null;
}

const wrapped = new WeakSet<PDFPageProxy>();

// Reading a page's text content falls back to the streamed form when the whole read fails.
export function wrapPage(page: PDFPageProxy): PDFPageProxy {
  if (wrapped.has(page)) return page;
  wrapped.add(page);
  const original = page.getTextContent.bind(page);
  page.getTextContent = (async (params?: Parameters<PDFPageProxy["getTextContent"]>[0]) => {
    try {
      return await original(params);
    } catch {
      const reader = page.streamTextContent(params).getReader() as ReadableStreamDefaultReader<TextContentLike>;
      const out: TextContentLike = { items: [], styles: {}, lang: null };
      let first = true;
      for (;;) {
        const { value, done } = await reader.read();
        if (done) break;
        out.items.push(...value.items);
        Object.assign(out.styles, value.styles);
        if (first) out.lang = value.lang;
        first = false;
      }
      return out;
    }
  }) as PDFPageProxy["getTextContent"];
  return page;
}

export async function getPage(doc: PDFDocumentProxy, pageNumber: number): Promise<PDFPageProxy> {
  return wrapPage(await doc.getPage(pageNumber));
}

// A page's text for the library index: items joined, a line break after items that end a line.
export async function pageIndexText(doc: PDFDocumentProxy, pageNumber: number): Promise<string> {
  const page = await getPage(doc, pageNumber);
  // The search normalises text itself (NFKC and more), so pdf.js's own pass is skipped.
  const content = (await page.getTextContent({ disableNormalization: true })) as unknown as TextContentLike;
  let text = "";
  for (const item of content.items) {
    if (!("str" in item)) continue;
    text += item.str;
    if (item.hasEOL) text += "\n";
  }
  page.cleanup();
  return text;
}
