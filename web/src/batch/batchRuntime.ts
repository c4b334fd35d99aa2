// The batch runner's runtime in the page: every page step uses a page-manager client of
// its own, closed when the step ends; OCR needs the page's recogniser and the
// searchable-PDF builder.
import { createPageManagerClient } from "../pdfTools/documentClients";
import type { LoadedPdf } from "../pdf/loader";
import { buildSearchablePdfInWorker } from "../pdfTools/searchablePdfClient";
import { MAX_RUN_PAGES } from "../ocr/pages";
import type { OcrPageResult } from "../storage/ocrCache";
import type { BatchInspection, BatchRuntime, OcrLanguage, PagePlanEntry } from "./batch";

const OPEN_LIMIT_MS = 30_000;
const MAX_WORDS = 200_000;
const MAX_CHARS = 5_000_000;

async function openForOcr(bytes: Uint8Array, signal: AbortSignal): Promise<LoadedPdf> {
  const opening = new AbortController();
  const onAbort = () => opening.abort();
  signal.addEventListener("abort", onAbort, { once: true });
  const timer = setTimeout(() => opening.abort(), OPEN_LIMIT_MS);
  try {
    // pdf.js comes with the first OCR step, not with the batch dialog.
    const { loadPdf } = await import("../pdf/loader");
    return await loadPdf(bytes, { signal: opening.signal, flags: false });
  } catch (error) {
    if (signal.aborted) throw new Error("Cancelled.");
    if (opening.signal.aborted) throw new Error("Opening this PDF took too long.");
    throw error;
  } finally {
    clearTimeout(timer);
    signal.removeEventListener("abort", onAbort);
  }
}

// Recognises the pages in runs of 50 (pages with their own text keep it), then writes the
// text layer; a PDF where nothing was found stays as it was.
export async function batchOcr(bytes: Uint8Array, pages: number[], language: OcrLanguage, signal: AbortSignal, onProgress: (progress: unknown) => void): Promise<Uint8Array> {
  if (signal.aborted) throw new Error("Cancelled.");
  const pdf = await openForOcr(bytes, signal);
  const { recognisePages } = await import("../ocr/recognise");
  const found: OcrPageResult[] = [];
  let words = 0;
  let chars = 0;
  try {
    for (let at = 0; at < pages.length; at += MAX_RUN_PAGES) {
      const group = pages.slice(at, at + MAX_RUN_PAGES);
      const done = at;
      await recognisePages(pdf.doc, {
        pages: group,
        language,
        signal,
        skipTextPages: true,
        onProgress: (p) => onProgress({ phase: "recognising", completed: done + p.completed, total: pages.length, page: p.page }),
        onPage: (result) => {
          words += result.words.length;
          chars += result.text.length;
          if (words > MAX_WORDS || chars > MAX_CHARS) throw new Error("This PDF has too much recognised text. Choose fewer pages.");
          if (result.words.length > 0) found.push(result);
        },
      });
    }
  } finally {
    void pdf.destroy();
  }
  if (found.length === 0) return bytes;
  onProgress({ phase: "exporting", completed: 0, total: found.length, page: found[0].page });
  return buildSearchablePdfInWorker(bytes, found, {
    signal,
    onProgress: (p) => onProgress({ phase: "exporting", completed: p.completed, total: p.total, page: p.page }),
  });
}

type PageManagerClient = ReturnType<typeof createPageManagerClient>;

async function withClient<T>(make: () => PageManagerClient, signal: AbortSignal, body: (client: PageManagerClient) => Promise<T>): Promise<T> {
  const client = make();
  const onAbort = () => client.destroy("Cancelled.");
  if (signal.aborted) onAbort();
  signal.addEventListener("abort", onAbort, { once: true });
  try {
    return await body(client);
  } finally {
    signal.removeEventListener("abort", onAbort);
    client.destroy();
  }
}

export function createBatchRuntime(makeClient: () => PageManagerClient = () => createPageManagerClient()): BatchRuntime {
  return {
    inspect(bytes: Uint8Array, signal: AbortSignal): Promise<BatchInspection> {
      return withClient(makeClient, signal, (client) => client.inspect(bytes));
    },
    edit(bytes: Uint8Array, plan: PagePlanEntry[], signal: AbortSignal): Promise<Uint8Array> {
      return withClient(makeClient, signal, async (client) => {
        await client.inspect(bytes);
        if (signal.aborted) throw new Error("Cancelled.");
        return client.edit(plan);
      });
    },
    ocr: batchOcr,
  };
}
