// The print dialog's client: each build runs in a fresh `printCopy` worker, which is ended
// when its answer arrives or the build is abandoned (the dialog starts a new build after
// every change).
import { PdfJobError, cancelledError } from "./jobClient";
import { startPdfToolWorker } from "./startWorker";

export const PRINT_START_FAILURE = "Couldn't start the print layout.";
export const PRINT_COPY_FALLBACK = "Couldn't prepare the print copy.";

// The layout request the dialog sends (the worker chooses the pages from it).
export interface PrintLayoutRequest {
  total: number;
  mode: "all" | "current" | "range";
  range: string;
  currentPage: number;
  parity: "all" | "odd" | "even";
  reverse: boolean;
  paper: string;
  orientation: "auto" | "portrait" | "landscape";
  sizing: { mode: "fit" | "actual" | "shrink" | "custom"; scale: number };
  nup: number;
  order: "across" | "down";
  border: boolean;
  markups: "document-and-markups" | "document-only" | "form-fields-only";
}

export interface PrintCopy {
  bytes: Uint8Array;
  sheets: number;
  paper: [number, number];
  landscape: boolean;
  scale: number;
}

export interface PrintProgress {
  page: number;
  total: number;
}

export interface PrintBuildOptions {
  signal?: AbortSignal;
  onProgress?: (progress: PrintProgress) => void;
  startWorker?: () => Worker;
}

function isPrintCopy(value: unknown): value is PrintCopy {
  if (typeof value !== "object" || value === null) return false;
  const r = value as Record<string, unknown>;
  return (
    r.bytes instanceof Uint8Array &&
    typeof r.sheets === "number" &&
    Array.isArray(r.paper) &&
    r.paper.length === 2 &&
    typeof r.landscape === "boolean" &&
    typeof r.scale === "number"
  );
}

// One build. The document's bytes are copied, and the copy's buffer moves to the worker.
export function buildPrintCopyInWorker(
  bytes: Uint8Array,
  request: PrintLayoutRequest | Record<string, unknown>,
  options: PrintBuildOptions = {},
): Promise<PrintCopy> {
  const { signal, onProgress } = options;
  if (signal?.aborted) return Promise.reject(cancelledError());
  return new Promise<PrintCopy>((resolve, reject) => {
    let worker: Worker | null = null;
    const finish = (outcome: { copy: PrintCopy } | { error: Error }) => {
      if (!worker) return;
      const w = worker;
      worker = null;
      w.onmessage = w.onerror = w.onmessageerror = null;
      w.terminate();
      signal?.removeEventListener("abort", onAbort);
      if ("copy" in outcome) resolve(outcome.copy);
      else reject(outcome.error);
    };
    const onAbort = () => finish({ error: cancelledError() });
    try {
      worker = (options.startWorker ?? (() => startPdfToolWorker("printCopy")))();
    } catch {
      reject(new PdfJobError(PRINT_START_FAILURE));
      return;
    }
    const id = 1;
    const started = worker;
    started.onerror = (event) => {
      event.preventDefault?.();
      finish({ error: new PdfJobError(PRINT_START_FAILURE) });
    };
    started.onmessageerror = () => finish({ error: new PdfJobError(PRINT_COPY_FALLBACK) });
    started.onmessage = (event: MessageEvent) => {
      const reply = event.data as Record<string, unknown> | null;
      if (typeof reply !== "object" || reply === null || reply.id !== id) return;
      if (reply.type === "progress") {
        try {
          onProgress?.(reply.progress as PrintProgress);
        } catch {
          // a broken progress display must not fail the build
        }
        return;
      }
      if (reply.ok === true && isPrintCopy(reply.result)) return finish({ copy: reply.result });
      const sentence = reply.ok === false && typeof reply.error === "string" && reply.error ? reply.error : PRINT_COPY_FALLBACK;
      finish({ error: new PdfJobError(sentence) });
    };
    signal?.addEventListener("abort", onAbort, { once: true });
    const data = bytes.slice();
    try {
      started.postMessage({ id, bytes: data, options: request }, [data.buffer]);
    } catch {
      finish({ error: new PdfJobError(PRINT_START_FAILURE) });
    }
  });
}
