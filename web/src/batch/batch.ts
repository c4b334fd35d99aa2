// The batch runner: every queued PDF goes through all steps on its own (rotate, delete,
// extract, searchable OCR), the originals stay as they were, and the finished PDFs are
// collected in one archive. Page steps run through the page manager, OCR through the
// runtime's recogniser; a failing file is recorded and the run goes on.
import { BATCH_MAX_BYTES, BATCH_MAX_FILES, BATCH_MAX_PAGES, BATCH_MAX_STEPS, BatchError } from "./batchErrors";
import { BatchArchive, foldName, isReservedDeviceName } from "./batchZip";

export type BatchAction = "rotate" | "delete" | "extract" | "ocr";
export const BATCH_ACTIONS: readonly BatchAction[] = ["rotate", "delete", "extract", "ocr"];
export const OCR_LANGUAGES = ["eng", "tur", "deu", "fra", "spa", "por", "chi_sim", "jpn", "ara", "rus", "eng+tur"] as const;
export type OcrLanguage = (typeof OCR_LANGUAGES)[number];

export interface BatchStep {
  type: BatchAction;
  pages: string;
  angle?: 90 | 180 | 270;
  language?: OcrLanguage;
}

export interface BatchFile {
  id: string;
  name: string;
  read(signal?: AbortSignal): Promise<Uint8Array> | Uint8Array;
}

export type BatchStatus = "skipped" | "done" | "error" | "cancelled";

export interface BatchResult {
  id: string;
  name: string;
  outputName: string;
  status: BatchStatus;
  byteLength?: number;
  bytes?: () => Uint8Array;
  error?: string;
  errorCode?: string;
}

export type BatchResults = BatchResult[] & { archive?: BatchArchive };

export interface BatchUpdate {
  id: string;
  index: number;
  total: number;
  steps: number;
  status: "skipped" | "reading" | "processing" | "done" | "error" | "cancelled";
  step?: number;
  action?: BatchAction;
  progress?: unknown;
}

export interface BatchInspection {
  pageCount: number;
  unsupportedReason?: string;
}

export interface PagePlanEntry {
  sourceId: "original";
  page: number;
  rotate?: number;
}

export interface BatchRuntime {
  inspect(bytes: Uint8Array, signal: AbortSignal): Promise<BatchInspection>;
  edit(bytes: Uint8Array, plan: PagePlanEntry[], signal: AbortSignal): Promise<Uint8Array>;
  ocr(bytes: Uint8Array, pages: number[], language: OcrLanguage, signal: AbortSignal, onProgress: (progress: unknown) => void): Promise<Uint8Array>;
}

const RANGE_TEXT = "Enter pages such as 1-3, 5.";
const SIGNED_SENTENCE = "Digitally signed PDFs cannot be reorganised without invalidating their signatures.";

// ---- page ranges ---------------------------------------------------------------------------

export function parseBatchPages(text: unknown, pageCount: unknown, allowAll: boolean): number[] {
  if (typeof pageCount !== "number" || !Number.isInteger(pageCount) || pageCount < 1 || pageCount > BATCH_MAX_PAGES)
    throw new BatchError("RANGE_INVALID", "This PDF must contain between 1 and 5,000 pages.");
  if (typeof text !== "string" || text.length > 1000 || text.trim() === "") throw new BatchError("RANGE_INVALID", RANGE_TEXT);
  if (allowAll && text.trim().toLowerCase() === "all") return Array.from({ length: pageCount }, (_, i) => i + 1);
  const chosen = new Set<number>();
  for (const part of text.split(",")) {
    const m = /^\s*(\d+)\s*(?:[-\u2013]\s*(\d+)\s*)?$/.exec(part);
    if (!m) throw new BatchError("RANGE_INVALID", RANGE_TEXT);
    const a = Number(m[1]);
    const b = m[2] === undefined ? a : Number(m[2]);
    if (!(a >= 1 && a <= b && b <= pageCount))
      throw new BatchError("RANGE_INVALID", `Choose pages between 1 and ${pageCount} in the current PDF.`);
    for (let n = a; n <= b; n++) chosen.add(n);
  }
  return [...chosen].sort((x, y) => x - y);
}

// ---- output names --------------------------------------------------------------------------

const encoder = new TextEncoder();
const decoder = new TextDecoder();

// At most `limit` UTF-8 bytes, never half a character.
function cutUtf8(text: string, limit: number): string {
  let out = "";
  let used = 0;
  for (const ch of text) {
    const size = encoder.encode(ch).length;
    if (used + size > limit) break;
    out += ch;
    used += size;
  }
  return out;
}

function baseName(name: string): string {
  let text = decoder.decode(encoder.encode(String(name))).normalize("NFC");
  text = text.replace(/[<>:"/\\|?*\p{Cc}\p{Cf}]/gu, " ").replace(/\s+/gu, " ");
  text = text.replace(/\.pdf$/i, "");
  text = text.replace(/^[. ]+|[. ]+$/g, "");
  if (text === "") text = "document";
  if (isReservedDeviceName(text)) text = `document ${text}`;
  text = cutUtf8(text, 180).replace(/[. ]+$/g, "");
  return `${text} - batch`;
}

export function batchOutputNames(files: readonly { name: string }[]): string[] {
  const taken = new Set<string>();
  return files.map((file) => {
    const base = baseName(file.name);
    let name = `${base}.pdf`;
    for (let n = 2; taken.has(foldName(name)); n++) name = `${base} (${n}).pdf`;
    taken.add(foldName(name));
    return name;
  });
}

// ---- the run -------------------------------------------------------------------------------

function checkSteps(actions: unknown): BatchStep[] {
  if (!Array.isArray(actions) || actions.length < 1 || actions.length > BATCH_MAX_STEPS)
    throw new BatchError("INVALID_BATCH", "Choose between 1 and 8 actions.");
  return actions.map((raw) => {
    const step = (raw ?? {}) as Partial<BatchStep>;
    if (!BATCH_ACTIONS.includes(step.type as BatchAction)) throw new BatchError("INVALID_BATCH", "Choose a supported batch action.");
    const type = step.type as BatchAction;
    parseBatchPages(step.pages, BATCH_MAX_PAGES, type === "rotate" || type === "ocr");
    const pages = (step.pages as string).trim();
    if (type === "rotate") {
      if (step.angle !== 90 && step.angle !== 180 && step.angle !== 270)
        throw new BatchError("INVALID_BATCH", "Choose a rotation of 90, 180 or 270 degrees.");
      return { type, pages, angle: step.angle };
    }
    if (type === "ocr") {
      if (!OCR_LANGUAGES.includes(step.language as OcrLanguage))
        throw new BatchError("INVALID_BATCH", "Choose a supported recognition language.");
      return { type, pages, language: step.language };
    }
    return { type, pages };
  });
}

function checkFiles(files: unknown, maxFiles: unknown): BatchFile[] {
  const limit = typeof maxFiles === "number" && Number.isInteger(maxFiles) && maxFiles >= 1 && maxFiles <= BATCH_MAX_FILES ? maxFiles : null;
  const sentence = `Choose between 1 and ${limit ?? BATCH_MAX_FILES} PDFs with unique IDs.`;
  if (limit === null || !Array.isArray(files) || files.length < 1 || files.length > limit) throw new BatchError("INVALID_BATCH", sentence);
  const ids = new Set<string>();
  for (const f of files as Partial<BatchFile>[]) {
    const valid =
      f !== null &&
      typeof f === "object" &&
      typeof f.id === "string" &&
      f.id.length >= 1 &&
      f.id.length <= 200 &&
      typeof f.name === "string" &&
      f.name.length <= 10_000 &&
      typeof f.read === "function" &&
      !ids.has(f.id);
    if (!valid) throw new BatchError("INVALID_BATCH", sentence);
    ids.add(f.id as string);
  }
  return files as BatchFile[];
}

function abortError(): Error {
  const e = new Error("Cancelled.");
  e.name = "AbortError";
  return e;
}

function abortable<T>(value: Promise<T> | T, signal: AbortSignal): Promise<T> {
  if (signal.aborted) return Promise.reject(abortError());
  return new Promise<T>((resolve, reject) => {
    const onAbort = () => reject(abortError());
    signal.addEventListener("abort", onAbort, { once: true });
    Promise.resolve(value).then(
      (v) => {
        signal.removeEventListener("abort", onAbort);
        resolve(v);
      },
      (e) => {
        signal.removeEventListener("abort", onAbort);
        reject(e);
      },
    );
  });
}

function failureOf(error: unknown): { error: string; errorCode?: string } {
  const message = error instanceof Error && error.message ? error.message : typeof error === "string" && error ? error : "";
  const code = error && typeof error === "object" ? (error as { code?: unknown }).code : undefined;
  const out: { error: string; errorCode?: string } = { error: (message || "Could not process this PDF.").slice(0, 500) };
  if (typeof code === "string" && code) out.errorCode = code;
  return out;
}

export async function runBatch(
  files: BatchFile[],
  actions: BatchStep[],
  runtime: BatchRuntime,
  signal: AbortSignal,
  onUpdate: (update: BatchUpdate) => void = () => undefined,
  maxTotalBytes = BATCH_MAX_BYTES,
  maxFiles = BATCH_MAX_FILES,
): Promise<BatchResults> {
  const steps = checkSteps(actions);
  const queue = checkFiles(files, maxFiles);
  const r = runtime as Partial<BatchRuntime> | null;
  if (
    !r ||
    typeof r.inspect !== "function" ||
    typeof r.edit !== "function" ||
    typeof r.ocr !== "function" ||
    !signal ||
    typeof signal.aborted !== "boolean" ||
    !Number.isInteger(maxTotalBytes) ||
    maxTotalBytes < 1 ||
    maxTotalBytes > BATCH_MAX_BYTES
  )
    throw new BatchError("INVALID_BATCH", "The local batch processor is not ready.");

  const names = batchOutputNames(queue);
  const archive = new BatchArchive(maxTotalBytes);
  const results: BatchResults = [];
  let inputTotal = 0;
  let outputTotal = 0;
  const total = queue.length;
  const tooMuchInput = () =>
    new BatchError("INPUT_TOO_LARGE", "The batch input size limit has been reached. Choose fewer or smaller PDFs.");

  for (let index = 0; index < queue.length; index++) {
    const file = queue[index];
    const base = { id: file.id, name: file.name, outputName: names[index] };
    const update = (status: BatchUpdate["status"], more: Partial<BatchUpdate> = {}) =>
      onUpdate({ id: file.id, index, total, steps: steps.length, status, ...more });
    if (signal.aborted) {
      results.push({ ...base, status: "skipped" });
      update("skipped");
      continue;
    }
    try {
      if (inputTotal >= maxTotalBytes) throw tooMuchInput();
      update("reading");
      const read = await abortable(file.read(signal), signal);
      if (!(read instanceof Uint8Array)) throw new BatchError("INVALID_BATCH", "The file could not be read as PDF data.");
      inputTotal += read.length;
      if (inputTotal > maxTotalBytes) throw tooMuchInput();
      if (read.length < 5) throw new BatchError("PDF_UNSUPPORTED", "Choose a valid PDF.");

      let bytes = read;
      for (let s = 0; s < steps.length; s++) {
        if (signal.aborted) throw abortError();
        const step = steps[s];
        update("processing", { step: s + 1, action: step.type });
        const inspection = await runtime.inspect(bytes, signal);
        const reason = inspection.unsupportedReason;
        if (reason && (step.type !== "ocr" || inspection.pageCount === 0)) throw new BatchError("PDF_UNSUPPORTED", reason);
        // A signed PDF cannot take the text layer without breaking its signatures: refused
        // before any recognition starts.
        if (step.type === "ocr" && reason === SIGNED_SENTENCE)
          throw new BatchError("PDF_SIGNED", "Digitally signed PDFs cannot be exported without invalidating their signatures.");
        const pages = parseBatchPages(step.pages, inspection.pageCount, step.type === "rotate" || step.type === "ocr");
        let next: unknown;
        if (step.type === "ocr") {
          next = await runtime.ocr(bytes, pages, step.language as OcrLanguage, signal, (progress) => {
            if (!signal.aborted) update("processing", { step: s + 1, action: step.type, progress });
          });
        } else {
          const listed = new Set(pages);
          const plan: PagePlanEntry[] = [];
          for (let n = 1; n <= inspection.pageCount; n++) {
            if (step.type === "extract" && !listed.has(n)) continue;
            if (step.type === "delete" && listed.has(n)) continue;
            const entry: PagePlanEntry = { sourceId: "original", page: n };
            if (step.type === "rotate" && listed.has(n)) entry.rotate = step.angle;
            plan.push(entry);
          }
          if (plan.length === 0) throw new BatchError("EMPTY_DOCUMENT", "Keep at least one page in the PDF.");
          next = await runtime.edit(bytes, plan, signal);
        }
        if (!(next instanceof Uint8Array) || next.length < 5)
          throw new BatchError("PDF_UNSUPPORTED", "The operation did not produce a valid PDF.");
        if (next.length > maxTotalBytes || outputTotal + next.length > maxTotalBytes)
          throw new BatchError("OUTPUT_TOO_LARGE", "The batch output size limit has been reached. Choose fewer or smaller PDFs.");
        bytes = next;
      }
      if (signal.aborted) throw abortError();
      archive.add(names[index], bytes);
      outputTotal += bytes.length;
      const output = bytes;
      results.push({ ...base, status: "done", byteLength: output.length, bytes: () => output });
      update("done");
    } catch (error) {
      if (signal.aborted) {
        results.push({ ...base, status: "cancelled" });
        update("cancelled");
      } else {
        results.push({ ...base, status: "error", ...failureOf(error) });
        update("error");
      }
    }
  }
  if (archive.entries.length > 0) {
    archive.finish();
    Object.defineProperty(results, "archive", { value: archive, enumerable: false });
  }
  return results;
}

// ---- the archive of the results ------------------------------------------------------------

function doneResults(results: unknown): BatchResult[] {
  if (!Array.isArray(results)) throw new BatchError("INVALID_BATCH", "Choose completed PDFs to save.");
  const done = (results as BatchResult[]).filter((r) => r && r.status === "done" && typeof r.bytes === "function");
  if (done.length < 1 || done.length > BATCH_MAX_FILES) throw new BatchError("INVALID_BATCH", "There are no completed PDFs to save.");
  return done;
}

// The results' own finished archive when it still holds exactly them; else one built anew.
function archiveFor(results: unknown): { archive: BatchArchive; rebuilt: boolean } {
  const done = doneResults(results);
  const own = (results as BatchResults).archive;
  if (
    own instanceof BatchArchive &&
    own.finished &&
    own.entries.length === done.length &&
    done.every((r, i) => own.entries[i].name === r.outputName && own.entries[i].data === r.bytes!())
  )
    return { archive: own, rebuilt: false };
  const archive = new BatchArchive(BATCH_MAX_BYTES);
  for (const r of done) archive.add(r.outputName, r.bytes!());
  archive.finish();
  return { archive, rebuilt: true };
}

export function batchZipBytes(results: unknown): Uint8Array {
  return archiveFor(results).archive.bytes();
}

export function batchZipParts(results: unknown): Uint8Array[] {
  const { archive, rebuilt } = archiveFor(results);
  return rebuilt ? [archive.bytes()] : [...archive.chunks];
}
