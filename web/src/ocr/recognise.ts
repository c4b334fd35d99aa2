// A recognition run over pages of a loaded document: each page rendered by pdf.js, its PNG
// recognised in the `ocr.worker`, read into a page result and handed to `onPage` before the
// next page starts. Cancel, page hide and the run's time limit end it at once.
import type { PDFDocumentProxy, PDFPageProxy } from "pdfjs-dist";
import { createJobClient, type JobClient } from "../pdfTools/jobClient";
import type { OcrPageResult } from "../storage/ocrCache";
import { t } from "../i18n/i18n";
import { isOcrLanguage, type OcrLanguageId } from "./languages";
import { MAX_RUN_PAGES } from "./pages";
import { dropCoveredWords, parseOcrTsv, type OcrTextContent } from "./tsv";

export const RUN_LIMIT_MS = 900_000;
// pdf.js's AnnotationMode.DISABLE, without loading pdf.js's display code here.
const ANNOTATIONS_OFF = 0;
const MAX_PNG_BYTES = 33_554_432;
const MAX_TSV_CHARS = 5_000_000;

export const TOO_LONG = () => t("Recognition took too long. Try a smaller page range.", "Tanıma çok uzun sürdü. Daha küçük bir sayfa aralığı deneyin.");
export const CANCELLED = () => t("Recognition cancelled.", "Tanıma iptal edildi.");

export interface OcrProgress {
  completed: number;
  total: number;
  page: number;
  progress: number;
  status: string;
}

export interface RecogniseOptions {
  pages: number[];
  language: OcrLanguageId;
  signal?: AbortSignal;
  skipTextPages?: boolean;
  onPage?: (result: OcrPageResult) => unknown;
  onProgress?: (progress: OcrProgress) => void;
  client?: JobClient;
  base?: string;
  limitMs?: number;
}

export class OcrRunError extends Error {
  constructor(message: string, name = "OcrRunError") {
    super(message);
    this.name = name;
  }
}

/** The render scale: 200 dpi, no side above 4,000 pixels, no more than 6,000,000 pixels. */
export function recognitionScale(width: number, height: number): number {
  return Math.min(200 / 72, 4_000 / width, 4_000 / height, Math.sqrt(6_000_000 / (width * height)));
}

export function canvasSizeFor(width: number, height: number): { width: number; height: number } {
  return { width: Math.max(1, Math.ceil(width)), height: Math.max(1, Math.ceil(height)) };
}

let shared: JobClient | null = null;

export function ocrJobClient(): JobClient {
  shared ??= createJobClient(() => new Worker(new URL("./ocr.worker.ts", import.meta.url), { type: "module", name: "ocr" }), {
    limitMs: RUN_LIMIT_MS,
    idleMs: 60_000,
    maxWaiting: 1,
    timeoutMessage: TOO_LONG(),
    failureMessage: t("Couldn't start local recognition. Reopen this PDF and try again.", "Yerel tanıma başlatılamadı. Bu PDF'i yeniden açıp tekrar deneyin."),
    busyMessage: t("Recognition failed. Try a smaller page range or a clearer scan.", "Tanıma başarısız oldu. Daha küçük bir sayfa aralığı veya daha net bir tarama deneyin."),
    acceptResult: (result) => typeof result === "string" && result.length <= MAX_TSV_CHARS,
  });
  return shared;
}

export function ocrAssetBase(): string {
  return new URL("/ocr/", location.href).href;
}

async function renderPng(page: PDFPageProxy, viewport: ReturnType<PDFPageProxy["getViewport"]>, signal: AbortSignal): Promise<Uint8Array> {
  const size = canvasSizeFor(viewport.width, viewport.height);
  const canvas = document.createElement("canvas");
  canvas.width = size.width;
  canvas.height = size.height;
  try {
    const context = canvas.getContext("2d");
    if (!context) throw new OcrRunError(t("Couldn't prepare this page for recognition.", "Bu sayfa tanıma için hazırlanamadı."));
    context.fillStyle = "#ffffff";
    context.fillRect(0, 0, size.width, size.height);
    const task = page.render({ canvas, canvasContext: context, viewport, background: "#ffffff", annotationMode: ANNOTATIONS_OFF });
    const cancel = () => task.cancel();
    signal.addEventListener("abort", cancel, { once: true });
    try {
      await task.promise;
    } finally {
      signal.removeEventListener("abort", cancel);
    }
    const blob = await new Promise<Blob | null>((resolve) => canvas.toBlob(resolve, "image/png"));
    if (!blob) throw new OcrRunError(t("Couldn't prepare this page for recognition.", "Bu sayfa tanıma için hazırlanamadı."));
    if (blob.size > MAX_PNG_BYTES) throw new OcrRunError(t("This page is too large for recognition.", "Bu sayfa tanıma için çok büyük."));
    return new Uint8Array(await blob.arrayBuffer());
  } finally {
    canvas.width = 0;
    canvas.height = 0;
  }
}

export async function recognisePages(document: PDFDocumentProxy, options: RecogniseOptions): Promise<OcrPageResult[]> {
  const { language, signal, onPage, onProgress } = options;
  if (!isOcrLanguage(language)) throw new OcrRunError(t("Choose a supported recognition language.", "Desteklenen bir tanıma dili seçin."));
  const pages = Array.from(new Set(options.pages)).sort((a, b) => a - b);
  if (pages.length < 1 || pages.length > MAX_RUN_PAGES || pages.some((p) => !Number.isInteger(p) || p < 1 || p > document.numPages))
    throw new OcrRunError(t("Choose between 1 and 50 pages from this PDF.", "Bu PDF'ten 1 ile 50 arasında sayfa seçin."));
  if (signal?.aborted) throw new OcrRunError(CANCELLED(), "AbortError");

  const client = options.client ?? ocrJobClient();
  const base = options.base ?? ocrAssetBase();
  const skip = options.skipTextPages !== false;
  const run = new AbortController();
  let ended: OcrRunError | null = null;
  let endRun: (error: OcrRunError) => void = () => undefined;
  const aborted = new Promise<never>((_, reject) => {
    endRun = (error) => {
      if (ended) return;
      ended = error;
      run.abort();
      reject(error);
    };
  });
  aborted.catch(() => undefined);
  const onAbort = () => endRun(new OcrRunError(CANCELLED(), "AbortError"));
  const onHide = (event: PageTransitionEvent) => {
    if (!event.persisted) onAbort();
  };
  signal?.addEventListener("abort", onAbort, { once: true });
  window.addEventListener("pagehide", onHide);
  const timer = setTimeout(() => endRun(new OcrRunError(TOO_LONG())), options.limitMs ?? RUN_LIMIT_MS);
  const race = <T>(work: Promise<T>): Promise<T> => Promise.race([work, aborted]);

  const results: OcrPageResult[] = [];
  let completed = 0;
  let current = pages[0];
  const report = (status: string, progress = 0) => {
    try {
      onProgress?.({ completed, total: pages.length, page: current, progress, status });
    } catch {
      // a broken progress display must not end the run
    }
  };
  const workerProgress = (value: unknown) => {
    const p = value as { status?: unknown; progress?: unknown } | null;
    const fraction = typeof p?.progress === "number" && Number.isFinite(p.progress) ? Math.min(1, Math.max(0, p.progress)) : 0;
    report(p?.status === "recognizing text" ? t("Recognising text…", "Metin tanınıyor…") : t("Preparing local recognition…", "Yerel tanıma hazırlanıyor…"), fraction);
  };
  try {
    report(t("Preparing local recognition…", "Yerel tanıma hazırlanıyor…"));
    await race(client.run(() => ({ payload: { type: "init", language, base } }), run.signal, workerProgress));
    for (const number of pages) {
      current = number;
      report(t("Reading page…", "Sayfa okunuyor…"));
      const page = await race(document.getPage(number));
      const content: OcrTextContent | null = skip ? ((await race(page.getTextContent())) as unknown as OcrTextContent) : null;
      const base1 = page.getViewport({ scale: 1 });
      if (!(Number.isFinite(base1.width) && Number.isFinite(base1.height) && base1.width > 0 && base1.height > 0))
        throw new OcrRunError(t("This page has invalid dimensions.", "Bu sayfanın boyutları geçersiz."));
      const viewport = page.getViewport({ scale: recognitionScale(base1.width, base1.height) });
      report(t("Rendering page…", "Sayfa çiziliyor…"));
      const png = await race(renderPng(page, viewport, run.signal));
      report(t("Recognising text…", "Metin tanınıyor…"));
      const tsv = await race(
        client.run<string>(() => ({ payload: { type: "recognize", language, base, image: png }, transfer: [png.buffer] }), run.signal, workerProgress),
      );
      let result = parseOcrTsv(tsv, number, language, viewport);
      if (content) result = dropCoveredWords(result, { ...content, items: content.items.filter((item) => typeof (item as { str?: unknown }).str === "string") });
      await race(Promise.resolve(onPage?.(result)));
      results.push(result);
      completed++;
      report(result.words.length > 0 ? t("Page recognised.", "Sayfa tanındı.") : t("No text found on this page.", "Bu sayfada metin bulunamadı."), 1);
    }
    return results;
  } catch (error) {
    if (ended) throw ended;
    throw error;
  } finally {
    clearTimeout(timer);
    signal?.removeEventListener("abort", onAbort);
    window.removeEventListener("pagehide", onHide);
    if (!run.signal.aborted) run.abort();
    client.resetIfIdle();
  }
}
