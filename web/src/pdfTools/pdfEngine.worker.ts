/// <reference lib="webworker" />
// The PDF tool worker. Its name says which tool it serves. The message handler is
// installed before anything is awaited (a module worker in WebKitGTK that awaits first
// loses its first message); the engine and its fonts load on the first message, and
// every message waits for that.
import type { FormChanges, PageTextItems } from "../engine/forms";
import type { PageEngine } from "../engine/pageEngine";
import {
  BUSY_SENTENCE,
  errorCode,
  isDocumentTool,
  isJobTool,
  isPdfToolName,
  unknownWorkerSentence,
  workerErrorSentence,
  type DocumentTool,
  type JobTool,
  type PdfToolName,
} from "./tools";
import { isMarkBuild, markBuildReply, sessionAnnotationsResult } from "./markTools";

const scope = self as unknown as DedicatedWorkerGlobalScope;
const tool = scope.name;
if (!isPdfToolName(tool)) throw new Error(unknownWorkerSentence(tool));

type Message = Record<string, unknown>;
const isObject = (value: unknown): value is Message => typeof value === "object" && value !== null && !Array.isArray(value);

// ---- engine preparation --------------------------------------------------------------

let preparing: Promise<PageEngine> | null = null;

function engine(): Promise<PageEngine> {
  if (!preparing) {
    const attempt = (async () => {
      const { loadPageEngine, createBrowserAssetProvider } = await import("../engine/pageEngine");
      const { STANDARD_FONT_NAMES } = await import("../engine/standardFonts");
      const loaded = await loadPageEngine();
      loaded.setAssetProvider(
        createBrowserAssetProvider({ base: "/", standardFonts: "fonts/standard", cmaps: "pdfjs/cmaps", wasm: "pdfjs/wasm", ocrFonts: "ocr/fonts" }),
      );
      await Promise.all(STANDARD_FONT_NAMES.map((name) => loaded.loadAssetAsync("font", name).catch(() => undefined)));
      return loaded;
    })();
    preparing = attempt;
    // A failed start is tried again by the next message.
    attempt.catch(() => {
      if (preparing === attempt) preparing = null;
    });
  }
  return preparing;
}

// The engine for one message, or null when it could not start: that is a failure of
// the worker itself, raised as its error event (the clients answer it with their
// start-failure sentences), and the message gets no reply.
async function engineOrStartFailure(): Promise<PageEngine | null> {
  try {
    return await engine();
  } catch (error) {
    setTimeout(() => {
      throw error instanceof Error ? error : new Error(String(error));
    });
    return null;
  }
}

// A module that stopped (out of memory) is replaced before the next operation.
function afterOperation(used: PageEngine | null) {
  if (used?.stopped) preparing = null;
}

// ---- byte buffers ----------------------------------------------------------------------

function bytesOf(value: unknown): Uint8Array {
  if (value instanceof Uint8Array) return value;
  if (value instanceof ArrayBuffer) return new Uint8Array(value);
  throw new TypeError("Expected PDF bytes.");
}

// Returned PDFs move by transfer; bytes that share a larger buffer are copied first.
function movable(bytes: Uint8Array): Uint8Array {
  return bytes.byteOffset === 0 && bytes.byteLength === bytes.buffer.byteLength ? bytes : bytes.slice();
}

// The metadata date of a prepared copy: now, in UTC, without fractions of a second.
const isoNow = () => new Date().toISOString().replace(/\.\d+Z$/, "Z");

const post = (message: Message, transfer: Transferable[] = []) => scope.postMessage(message, transfer);

// ---- job tools -----------------------------------------------------------------------

interface JobAnswer {
  result: unknown;
  transfer?: Transferable[];
}

type JobHandler = (engine: PageEngine, payload: Message, progress: (value: unknown) => void) => Promise<JobAnswer>;

// The security worker's redaction policy, run by the engine: the exact path first, read back
// by the proof, the rasterise path when that refuses or does not verify. Its phases become the
// progress replies; the answer carries the copy whatever its verdict (the page saves only a
// verified one).
async function redact(e: PageEngine, payload: Message, progress: (value: unknown) => void): Promise<JobAnswer> {
  const regions = Array.isArray(payload.regions) ? payload.regions : [];
  // Run once: a second run would report its phases again (the standard fonts are loaded at start).
  const answer = await e.runRedactionWorker(bytesOf(payload.bytes), regions, { onPhase: (phase) => progress(phase) });
  const bytes = movable(answer.bytes);
  const { verdict, html, summary } = answer.proof;
  return {
    result: { bytes, notices: answer.notices, proof: { verdict, html, summary }, redactionMs: answer.redactionMs },
    transfer: [bytes.buffer],
  };
}

const jobHandlers: Record<JobTool, JobHandler> = {
  async pdfCompression(e, payload) {
    const result = await e.runWithAsyncAssets(() => e.compressPdf(bytesOf(payload.bytes)));
    const bytes = movable(result.bytes);
    return { result: { ...result, bytes }, transfer: [bytes.buffer] };
  },
  async pdfSecurity(e, payload, progress) {
    // The engine answers the inspection for "redact" and "protect" and refuses any other.
    if (payload.type === "inspect") return { result: e.inspectSecurityPdf(bytesOf(payload.bytes), { operation: payload.operation }) };
    if (payload.type !== "protect") return redact(e, payload, progress);
    const bytes = movable(
      await e.runWithAsyncAssets(() =>
        e.protectPdf({
          bytes: bytesOf(payload.bytes),
          openPassword: String(payload.openPassword ?? ""),
          ownerPassword: payload.ownerPassword === undefined || payload.ownerPassword === null ? undefined : String(payload.ownerPassword),
          permissions: isObject(payload.permissions) ? payload.permissions : undefined,
        }),
      ),
    );
    return { result: bytes, transfer: [bytes.buffer] };
  },
  async pdfUa(e, payload) {
    const options = isObject(payload.options) ? payload.options : {};
    if (payload.type === "inspect") return { result: { type: "inspect", inspection: e.inspectPdfUa(bytesOf(payload.bytes), options) } };
    const result = e.preparePdfUa(bytesOf(payload.bytes), options, isoNow());
    const bytes = movable(result.bytes);
    return { result: { type: "prepare", result: { ...result, bytes } }, transfer: [bytes.buffer] };
  },
  async pdfForms(e, payload) {
    switch (payload.type) {
      case "inspect":
        return { result: e.inspectPdfForms(bytesOf(payload.bytes)) };
      case "apply": {
        const changes = (isObject(payload.changes) ? payload.changes : {}) as FormChanges;
        const bytes = movable(await e.runWithAsyncAssets(() => e.applyPdfForms(bytesOf(payload.bytes), changes)));
        return { result: bytes, transfer: [bytes.buffer] };
      }
      case "detect":
        return { result: e.detectFlatFormFields((payload.pagesTextItems ?? []) as PageTextItems[]) };
      default:
        throw new Error("Couldn't prepare this PDF.");
    }
  },
  async sessionAnnotations(e, payload) {
    return sessionAnnotationsResult(e, payload);
  },
};

let jobRunning = false;

async function runJobTool(name: JobTool, id: number, payload: unknown) {
  const used = await engineOrStartFailure();
  if (!used) return;
  try {
    const progress = (value: unknown) => post({ id, type: "progress", progress: value });
    const answer = await jobHandlers[name](used, isObject(payload) ? payload : {}, progress);
    post({ id, type: "done", result: answer.result }, answer.transfer);
  } catch (error) {
    const code = errorCode(error);
    post({ id, type: "error", error: workerErrorSentence(error, "Couldn't prepare this PDF."), ...(code ? { code } : {}) });
  } finally {
    afterOperation(used);
  }
}

function onJobMessage(name: JobTool, data: unknown) {
  if (!isObject(data)) return;
  const id = data.id;
  if (typeof id !== "number" || !Number.isInteger(id) || id < 1) return;
  if (jobRunning) {
    post({ id, type: "error", error: BUSY_SENTENCE });
    return;
  }
  jobRunning = true;
  void runJobTool(name, id, data.payload).finally(() => {
    jobRunning = false;
  });
}

// ---- document tools --------------------------------------------------------------------

interface TextState {
  bytes: Uint8Array;
  password: string;
}

let textDocument: TextState | null = null;
let textSession: ReturnType<PageEngine["createPdfTextInspectionSession"]> | null = null;
let pagesPrimary: Uint8Array | null = null;
const pagesSources = new Map<string, Uint8Array>();

const UNREADABLE_EDITOR = "The PDF editor returned an unreadable result. Close it and try again.";
const NO_PAGE_CHOSEN = "Choose a PDF page before editing its text.";

class Refusal extends Error {}

// The engine of the document message being handled.
let current: PageEngine | null = null;
function engineNow(): PageEngine {
  if (!current) throw new Refusal("Couldn't organize these pages.");
  return current;
}

async function runDocumentOperation(name: DocumentTool, message: Message): Promise<Message> {
  if (name === "pdfText") {
    switch (message.type) {
      case "inspect": {
        textDocument = null;
        textSession?.destroy();
        textSession = null;
        const data = bytesOf(message.data);
        const password = typeof message.password === "string" ? message.password : "";
        const session = engineNow().createPdfTextInspectionSession();
        const inspection = session.load(data, Number(message.page), password);
        textSession = session;
        textDocument = { bytes: data, password };
        return { result: inspection };
      }
      case "inspectPage":
        if (!textDocument || !textSession) throw new Refusal(NO_PAGE_CHOSEN);
        return { result: textSession.inspectPage(Number(message.page)) };
      case "replace": {
        if (!textDocument) throw new Refusal(NO_PAGE_CHOSEN);
        const replaced = engineNow().replacePdfText(
          textDocument.bytes,
          Number(message.page),
          String(message.lineId ?? ""),
          String(message.expectedText ?? ""),
          String(message.newText ?? ""),
          { fitToOriginalWidth: message.fitToOriginalWidth !== false, password: textDocument.password },
        );
        const bytes = movable(replaced.bytes);
        return { result: { ...replaced, bytes }, transfer: [bytes.buffer] };
      }
      default:
        throw new Refusal(UNREADABLE_EDITOR);
    }
  }
  switch (message.type) {
    case "inspect": {
      pagesPrimary = null;
      pagesSources.clear();
      const data = bytesOf(message.data);
      const inspection = engineNow().inspectPdfPages(data);
      pagesPrimary = data;
      return { result: inspection };
    }
    case "add": {
      const data = bytesOf(message.data);
      const inspection = engineNow().inspectPdfPages(data);
      if (!inspection.unsupportedReason) pagesSources.set(String(message.sourceId), data);
      return { result: inspection };
    }
    case "drop":
      for (const id of Array.isArray(message.sourceIds) ? message.sourceIds : []) pagesSources.delete(String(id));
      return { result: null };
    case "edit": {
      if (!pagesPrimary) throw new Refusal("Open a PDF before organizing its pages.");
      const sources = [...pagesSources].map(([id, data]) => ({ id, data }));
      const edited = engineNow().editPdfPages(pagesPrimary, sources, message.plan);
      const notices = edited.notices ?? [];
      const bytes = movable(edited);
      const reply: Message = { result: bytes, transfer: [bytes.buffer] };
      if (notices.length) {
        reply.notices = notices;
        reply.notice = notices.join(" ");
      }
      return reply;
    }
    default:
      throw new Refusal("Couldn't organize these pages.");
  }
}

let documentQueue: Promise<void> = Promise.resolve();

function onDocumentMessage(name: DocumentTool, data: unknown) {
  const message = isObject(data) ? data : {};
  const id = message.id;
  documentQueue = documentQueue.then(async () => {
    const used = await engineOrStartFailure();
    if (!used) return;
    try {
      current = used;
      const { transfer, ...answer } = await runDocumentOperation(name, message);
      post({ id, ok: true, ...answer }, Array.isArray(transfer) ? (transfer as Transferable[]) : []);
    } catch (error) {
      const fallback = name === "pdfText" ? "Couldn't edit this PDF." : "Couldn't organize these pages.";
      post({ id, ok: false, error: workerErrorSentence(error, fallback) });
    } finally {
      afterOperation(used);
    }
  });
}

// ---- single builds ---------------------------------------------------------------------

const singleBuilds: Record<string, { what: string; fallback: string }> = {
  searchablePdf: { what: "Searchable PDF export", fallback: "Couldn't prepare the searchable PDF." },
  printCopy: { what: "The print layout", fallback: "Couldn't prepare the print copy." },
  underlines: { what: "Saving page annotations", fallback: "Couldn't save page annotations." },
  markupRead: { what: "Reading PDF annotations", fallback: "Couldn't read PDF annotations." },
  measureRead: { what: "Reading PDF measurements", fallback: "Couldn't read PDF measurements." },
};

const PRINT_CHOICE_KEYS = ["total", "mode", "range", "currentPage", "parity", "reverse"] as const;
const PRINT_LAYOUT_KEYS = ["paper", "orientation", "sizing", "nup", "order", "border", "markups"] as const;

function pick(from: Message, keys: readonly string[]): Message {
  const out: Message = {};
  for (const key of keys) if (key in from) out[key] = from[key];
  return out;
}

// One print-copy build: the pages, one progress reply, the copy with its buffer moved.
async function runPrintCopy(message: Message) {
  const used = await engineOrStartFailure();
  if (!used) return;
  const id = message.id;
  try {
    const options = isObject(message.options) ? message.options : {};
    const pages = used.selectPrintPages(pick(options, PRINT_CHOICE_KEYS));
    const nup = Number(options.nup);
    post({ id, type: "progress", progress: { page: 1, total: Math.ceil(pages.length / (nup > 0 ? nup : 1)) } });
    const copy = used.buildPrintCopy(bytesOf(message.bytes), { pages, ...pick(options, PRINT_LAYOUT_KEYS) });
    const bytes = movable(copy.bytes);
    post({ id, ok: true, result: { bytes, sheets: copy.sheets, paper: copy.paper, landscape: copy.landscape, scale: copy.scale } }, [
      bytes.buffer,
    ]);
  } catch (error) {
    post({ id, ok: false, error: workerErrorSentence(error, singleBuilds.printCopy.fallback) });
  } finally {
    afterOperation(used);
  }
}

// The Arabic blocks: records holding them get the Arabic font from the start.
const ARABIC_TEXT = /[\u0600-\u06FF\u0750-\u077F\u08A0-\u08FF\uFB50-\uFDFF\uFE70-\uFEFF]/u;

function recordsNeedArabic(pages: unknown[]): boolean {
  return pages.some((record) => {
    if (!isObject(record)) return false;
    if (record.language === "ara") return true;
    if (typeof record.text === "string" && ARABIC_TEXT.test(record.text)) return true;
    return Array.isArray(record.words) && record.words.some((w) => isObject(w) && typeof w.text === "string" && ARABIC_TEXT.test(w.text));
  });
}

const LOCAL_EXPORT_FILES = "Couldn't load local PDF export files.";

// One searchable-PDF build: the Latin font, the Arabic one up front when the records call
// for it, else once more after UNSUPPORTED_GLYPH. The worker ends after its answer.
async function runSearchablePdf(used: PageEngine, message: Message) {
  const fallback = singleBuilds.searchablePdf.fallback;
  const controller = new AbortController();
  const bytes = bytesOf(message.bytes);
  const pages = Array.isArray(message.pages) ? message.pages : [];
  const font = async (name: string) => {
    try {
      return await used.fetchOcrFont(name);
    } catch {
      throw new Error(LOCAL_EXPORT_FILES);
    }
  };
  const build = (latin: Uint8Array, arabic: Uint8Array | null) =>
    used.buildSearchablePdf({
      bytes,
      pages,
      fonts: { latin, arabic },
      signal: controller.signal,
      onProgress: (progress) => post({ type: "progress", progress }),
    });
  try {
    const latin = await font("NotoSans.ttf");
    let result: Uint8Array;
    if (recordsNeedArabic(pages)) result = await build(latin, await font("NotoSansArabic.ttf"));
    else {
      try {
        result = await build(latin, null);
      } catch (error) {
        if (errorCode(error) !== "UNSUPPORTED_GLYPH") throw error;
        result = await build(latin, await font("NotoSansArabic.ttf"));
      }
    }
    const out = movable(result);
    post({ type: "done", bytes: out }, [out.buffer]);
  } catch (error) {
    const code = errorCode(error);
    post({ type: "error", error: workerErrorSentence(error, fallback), ...(code ? { code } : {}) });
  } finally {
    afterOperation(used);
  }
}

async function onSingleBuild(name: PdfToolName, data: unknown) {
  const message = isObject(data) ? data : {};
  if (name === "printCopy") return runPrintCopy(message);
  const used = await engineOrStartFailure();
  if (!used) return;
  if (name === "searchablePdf") return runSearchablePdf(used, message);
  if (!isMarkBuild(name)) return;
  try {
    const answer = await markBuildReply(name, used, message);
    post(answer.message, answer.transfer);
  } finally {
    afterOperation(used);
  }
}

// ---- the handler, installed at once ----------------------------------------------------

scope.onmessage = (event: MessageEvent) => {
  if (isJobTool(tool)) onJobMessage(tool, event.data);
  else if (isDocumentTool(tool)) onDocumentMessage(tool, event.data);
  else void onSingleBuild(tool, event.data);
};
