// The job tool clients the dialogs use, each over its own worker. Every request sends a
// fresh copy of the document bytes and transfers that copy's buffer, so nothing the
// worker does can touch the open document.
import type { FormChanges, FormInspection, FormProposal, PageTextItems } from "../engine/forms";
import type { CompressResult, ProtectPermissions } from "../engine/operations";
import type { PdfUaInspection, PdfUaResult } from "../engine/pageEngine";
import { createJobClient, type JobClientSettings } from "./jobClient";
import { startPdfToolWorker } from "./startWorker";
import type { JobTool } from "./tools";

type StartWorker = () => Worker;

const copy = (bytes: Uint8Array) => bytes.slice();
const isObject = (v: unknown): v is Record<string, unknown> => typeof v === "object" && v !== null;
const isStringList = (v: unknown) => Array.isArray(v) && v.every((s) => typeof s === "string");

function job(type: string | undefined, bytes: Uint8Array | null, fields: Record<string, unknown> = {}) {
  const data = bytes ? copy(bytes) : null;
  const payload: Record<string, unknown> = { ...(type ? { type } : {}), ...fields };
  if (data) payload.bytes = data;
  return { payload, transfer: data ? [data.buffer] : [] };
}

export const JOB_CLIENT_SETTINGS: Record<JobTool, JobClientSettings> = {
  sessionAnnotations: {
    idleMs: 300_000,
    limitMs: 90_000,
    maxWaiting: 8,
    timeoutMessage: "Saving page annotations took too long. Please try again.",
    failureMessage: "Couldn't prepare page annotations.",
  },
  pdfSecurity: {
    idleMs: 60_000,
    limitMs: 180_000,
    maxWaiting: 1,
    failureMessage: "Couldn't start the local PDF security tool.",
    acceptResult: (r) => {
      if (r instanceof Uint8Array) return true;
      if (!isObject(r) || !isStringList(r.notices)) return false;
      if (typeof r.pageCount === "number" && Number.isInteger(r.pageCount) && Array.isArray(r.pages)) return true;
      const proof = r.proof;
      return r.bytes instanceof Uint8Array && isObject(proof) && "verdict" in proof && "html" in proof && "summary" in proof;
    },
  },
  pdfCompression: {
    idleMs: 60_000,
    limitMs: 180_000,
    maxWaiting: 1,
    timeoutMessage: "Compression took too long. Try a smaller PDF.",
    failureMessage: "Couldn't start local PDF compression.",
    acceptResult: (r) => isObject(r) && r.bytes instanceof Uint8Array,
  },
  pdfUa: {
    idleMs: 45_000,
    limitMs: 120_000,
    maxWaiting: 1,
    timeoutMessage: "Preparing the PDF/UA copy took too long. Try a smaller PDF.",
    failureMessage: "Couldn't run PDF/UA accessibility preparation. Try again.",
  },
  pdfForms: {
    idleMs: 60_000,
    limitMs: 180_000,
    maxWaiting: 1,
    timeoutMessage: "Preparing this form took too long. Try a smaller PDF.",
    failureMessage: "Couldn't start the local forms tool.",
  },
};

const client = (tool: JobTool, start?: StartWorker) => createJobClient(start ?? (() => startPdfToolWorker(tool)), JOB_CLIENT_SETTINGS[tool]);

export function createPdfCompressionClient(start?: StartWorker) {
  const jobs = client("pdfCompression", start);
  return {
    jobs,
    compress: (bytes: Uint8Array, signal?: AbortSignal, onProgress?: (p: unknown) => void) =>
      jobs.run<CompressResult>(() => job(undefined, bytes), signal, onProgress),
  };
}

export interface ProtectJob {
  bytes: Uint8Array;
  openPassword: string;
  ownerPassword?: string;
  permissions?: ProtectPermissions;
}

export function createPdfSecurityClient(start?: StartWorker) {
  const jobs = client("pdfSecurity", start);
  return {
    jobs,
    inspect: (bytes: Uint8Array, operation: "protect" | "redact", signal?: AbortSignal) =>
      jobs.run<unknown>(() => job("inspect", bytes, { operation }), signal),
    protect: (request: ProtectJob, signal?: AbortSignal) =>
      jobs.run<Uint8Array>(
        () =>
          job("protect", request.bytes, {
            openPassword: request.openPassword,
            ...(request.ownerPassword !== undefined ? { ownerPassword: request.ownerPassword } : {}),
            ...(request.permissions ? { permissions: request.permissions } : {}),
          }),
        signal,
      ),
    redact: (bytes: Uint8Array, regions: unknown[], signal?: AbortSignal, onProgress?: (p: unknown) => void) =>
      jobs.run<unknown>(() => job("redact", bytes, { regions }), signal, onProgress),
  };
}

const UNEXPECTED_UA = "Unexpected PDF/UA worker response.";

export function createPdfUaClient(start?: StartWorker) {
  const jobs = client("pdfUa", start);
  const expect = async (type: string, key: string, pending: Promise<unknown>) => {
    const answer = await pending;
    if (!isObject(answer) || answer.type !== type || !(key in answer)) throw new Error(UNEXPECTED_UA);
    return answer[key];
  };
  return {
    jobs,
    inspect: async (bytes: Uint8Array, options: Record<string, unknown>, signal?: AbortSignal) =>
      (await expect("inspect", "inspection", jobs.run(() => job("inspect", bytes, { options }), signal))) as PdfUaInspection,
    prepare: async (bytes: Uint8Array, options: Record<string, unknown>, signal?: AbortSignal) => {
      const result = await expect("prepare", "result", jobs.run(() => job("prepare", bytes, { options }), signal));
      // A prepared copy always arrives as its bytes.
      if (!isObject(result) || !(result.bytes instanceof Uint8Array)) throw new Error(UNEXPECTED_UA);
      return result as unknown as PdfUaResult;
    },
  };
}

export function createPdfFormsClient(start?: StartWorker) {
  const jobs = client("pdfForms", start);
  return {
    jobs,
    inspect: (bytes: Uint8Array, signal?: AbortSignal) => jobs.run<FormInspection>(() => job("inspect", bytes), signal),
    apply: (bytes: Uint8Array, changes: FormChanges, signal?: AbortSignal) =>
      jobs.run<Uint8Array>(() => job("apply", bytes, { changes }), signal),
    // Detection runs in the worker too: the engine never runs on the page's thread.
    detect: (pagesTextItems: PageTextItems[], signal?: AbortSignal) =>
      jobs.run<FormProposal[]>(() => job("detect", null, { pagesTextItems }), signal),
  };
}

// The form appearances a save draws after pdf.js wrote the values: one worker for the page.
let sharedForms: ReturnType<typeof createPdfFormsClient> | null = null;
export function pdfFormsClient() {
  sharedForms ??= createPdfFormsClient();
  return sharedForms;
}

// The answers arrive as {type, ...}; the client hands back what the caller asked for: the
// marks, the measurement fields, or the new bytes.
const ANNOTATIONS_FAILURE = JOB_CLIENT_SETTINGS.sessionAnnotations.failureMessage as string;

async function annotationsAnswer<T>(pending: Promise<unknown>, type: string, take: (answer: Record<string, unknown>) => T | undefined): Promise<T> {
  const answer = await pending;
  const value = isObject(answer) && answer.type === type ? take(answer) : undefined;
  if (value === undefined) throw new Error(ANNOTATIONS_FAILURE);
  return value;
}

export interface MeasureReadAnswer {
  marks: unknown[];
  pages: unknown[];
  measureScale?: unknown;
}

export function createSessionAnnotationsClient(start?: StartWorker) {
  const jobs = client("sessionAnnotations", start);
  return {
    jobs,
    markupRead: (bytes: Uint8Array, password: string | null, signal?: AbortSignal) =>
      annotationsAnswer(jobs.run<unknown>(() => job("markupRead", bytes, { password }), signal), "markupRead", (a) =>
        Array.isArray(a.marks) ? (a.marks as unknown[]) : undefined,
      ),
    measureRead: (bytes: Uint8Array, password: string | null, signal?: AbortSignal) =>
      annotationsAnswer(jobs.run<unknown>(() => job("measureRead", bytes, { password }), signal), "measureRead", (a) => {
        if (!Array.isArray(a.marks) || !Array.isArray(a.pages)) return undefined;
        const out: MeasureReadAnswer = { marks: a.marks, pages: a.pages };
        if (a.measureScale !== undefined) out.measureScale = a.measureScale;
        return out;
      }),
    underlines: (data: Uint8Array, marks: unknown[], password: string | null, measureScale: unknown, signal?: AbortSignal) =>
      annotationsAnswer(
        jobs.run<unknown>(() => {
          const copyOf = copy(data);
          return { payload: { type: "underlines", data: copyOf, marks, password, measureScale }, transfer: [copyOf.buffer] };
        }, signal),
        "underlines",
        (a) => (a.bytes instanceof Uint8Array ? a.bytes : undefined),
      ),
  };
}

// The marks store's client lives as long as the page.
let sharedAnnotations: ReturnType<typeof createSessionAnnotationsClient> | null = null;
export function sessionAnnotationsClient() {
  sharedAnnotations ??= createSessionAnnotationsClient();
  return sharedAnnotations;
}
