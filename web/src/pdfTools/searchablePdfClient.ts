// The searchable export's client: each build runs in a fresh `searchablePdf` worker given
// the PDF bytes and the OCR pages, ended after its one answer, on abort or past its limit.
import type { OcrPageResult } from "../storage/ocrCache";
import { PdfJobError } from "./jobClient";
import { startPdfToolWorker } from "./startWorker";

export const SEARCHABLE_START_FAILURE = "Couldn't start searchable PDF export. Try again.";
export const SEARCHABLE_FALLBACK = "Couldn't prepare the searchable PDF.";
export const SEARCHABLE_TOO_LONG = "Preparing the searchable PDF took too long. Try fewer pages.";
export const SEARCHABLE_CANCELLED = "Export cancelled.";
export const SEARCHABLE_LIMIT_MS = 180_000;

export interface SearchableProgress {
  completed: number;
  total: number;
  page: number;
}

export interface SearchableBuildOptions {
  signal?: AbortSignal;
  onProgress?: (progress: SearchableProgress) => void;
  startWorker?: () => Worker;
  limitMs?: number;
}

function failure(message: string, code?: string): PdfJobError {
  const error = new PdfJobError(message);
  if (code) (error as PdfJobError & { code?: string }).code = code;
  return error;
}

export function buildSearchablePdfInWorker(
  bytes: Uint8Array,
  pages: OcrPageResult[],
  options: SearchableBuildOptions = {},
): Promise<Uint8Array> {
  const { signal, onProgress } = options;
  const cancelled = () => {
    const error = new DOMException(SEARCHABLE_CANCELLED, "AbortError");
    return error;
  };
  if (signal?.aborted) return Promise.reject(cancelled());
  return new Promise<Uint8Array>((resolve, reject) => {
    let worker: Worker | null = null;
    let timer: ReturnType<typeof setTimeout> | null = null;
    const finish = (outcome: { bytes: Uint8Array } | { error: unknown }) => {
      if (!worker) return;
      const w = worker;
      worker = null;
      if (timer) clearTimeout(timer);
      w.onmessage = w.onerror = w.onmessageerror = null;
      w.terminate();
      signal?.removeEventListener("abort", onAbort);
      if ("bytes" in outcome) resolve(outcome.bytes);
      else reject(outcome.error);
    };
    const onAbort = () => finish({ error: cancelled() });
    try {
      worker = (options.startWorker ?? (() => startPdfToolWorker("searchablePdf")))();
    } catch {
      reject(failure(SEARCHABLE_START_FAILURE));
      return;
    }
    const started = worker;
    started.onerror = (event) => {
      event.preventDefault?.();
      finish({ error: failure(SEARCHABLE_START_FAILURE) });
    };
    started.onmessageerror = () => finish({ error: failure(SEARCHABLE_START_FAILURE) });
    started.onmessage = (event: MessageEvent) => {
      const reply = event.data as Record<string, unknown> | null;
      if (typeof reply !== "object" || reply === null) return;
      if (reply.type === "progress") {
        try {
          onProgress?.(reply.progress as SearchableProgress);
        } catch {
          // a broken progress display must not fail the build
        }
        return;
      }
      if (reply.type === "done" && reply.bytes instanceof Uint8Array) return finish({ bytes: reply.bytes });
      const sentence = typeof reply.error === "string" && reply.error ? reply.error : SEARCHABLE_FALLBACK;
      finish({ error: failure(sentence, typeof reply.code === "string" ? reply.code : undefined) });
    };
    signal?.addEventListener("abort", onAbort, { once: true });
    timer = setTimeout(() => finish({ error: failure(SEARCHABLE_TOO_LONG) }), options.limitMs ?? SEARCHABLE_LIMIT_MS);
    const data = bytes.slice();
    try {
      started.postMessage({ bytes: data, pages }, [data.buffer]);
    } catch {
      finish({ error: failure(SEARCHABLE_START_FAILURE) });
    }
  });
}
