// The page's PDF engine: the engine's WebAssembly build with its asset loading and the
// operations the page's tools call. Runs only inside the PDF tool workers (and in Node
// for tests); one instance per worker.
import createTarvikEngine, {
  type PdfTextInspection,
  type PdfTextReplacement,
  type SecurityPage,
  type TarvikEngineModule,
} from "@tarvik/page-engine/tarvik-engine.mjs";
import * as pako from "pako";
import { ENGINE_STOPPED_SENTENCE, EngineError, PdfToolError, assetMissingError, type EngineFailure } from "./errors";
import { compressResult, protectOptions, toolError, type CompressResult, type ProtectRequest } from "./operations";
import type { FormChanges, FormInspection, FormProposal, PageTextItems } from "./forms";
import { STANDARD_FONTS, STANDARD_FONT_FILES, isStandardFontFile, standardFontAssetName, type StandardFontFile } from "./standardFonts";

export type AssetKind = "font" | "cmap" | "wasm" | "ocrFont";

export interface AssetProvider {
  // The asset's bytes; fails with ASSET_MISSING when it cannot be fetched.
  fetchAsset(kind: AssetKind, name: string): Promise<Uint8Array>;
}

export interface BrowserAssetPaths {
  base: string;
  standardFonts: string;
  cmaps: string;
  wasm: string;
  ocrFonts: string;
}

export interface ExtraSource {
  key: string;
  bytes: Uint8Array;
}

// A print copy: the sheets' PDF, their number and size in points, and the scale of the
// first page placed.
export type { PdfTextInspection, PdfTextParagraph, PdfTextRect, PdfTextReplacement } from "@tarvik/page-engine/tarvik-engine.mjs";

export interface PrintCopyResult {
  bytes: Uint8Array;
  sheets: number;
  paper: [number, number];
  landscape: boolean;
  scale: number;
}

export interface PdfUaCheck {
  id: string;
  label: string;
  passed: boolean;
  fixable: boolean;
}

// The audit's report (the keys the page reads; the engine gives more).
export interface PdfUaInspection {
  pageCount: number;
  suggestedTitle: string;
  suggestedLanguage: string;
  readyForUa: boolean;
  compliant: boolean;
  hasStructTree: boolean;
  structureCounts: { totalElements: number; headings: number; paragraphs: number; figures: number };
  textCoverage: { canAutoTag: boolean; needsOcr: boolean };
  passedChecks: number;
  totalChecks: number;
  checks: PdfUaCheck[];
}

export interface PdfUaResult {
  bytes: Uint8Array;
  before: PdfUaInspection;
  after: PdfUaInspection;
  fixesApplied: string[];
  actions: string[];
  notices: string[];
  stats: Record<string, number>;
}

export interface SecurityInspection {
  pageCount: number;
  pages: SecurityPage[];
  notices: string[];
}

export interface JobResult {
  report: Record<string, unknown>;
  bytes: Uint8Array | null;
}

// A plain file name: no folders, no leading dot.
const PLAIN_NAME = /^[A-Za-z0-9][A-Za-z0-9._-]{0,127}$/;

// Fetches engine assets from the page's own origin. Standard fonts are fetched only by
// the twelve fixed file names; other kinds only by plain file names.
export function createBrowserAssetProvider(
  paths: BrowserAssetPaths,
  fetchImpl: typeof fetch = (...args) => fetch(...args),
): AssetProvider {
  const folder: Record<AssetKind, string> = {
    font: paths.standardFonts,
    cmap: paths.cmaps,
    wasm: paths.wasm,
    ocrFont: paths.ocrFonts,
  };
  const join = (...parts: string[]) => parts.map((p, i) => (i === 0 ? p.replace(/\/+$/, "") : p.replace(/^\/+|\/+$/g, ""))).join("/");
  return {
    async fetchAsset(kind, name) {
      const allowed = kind === "font" ? isStandardFontFile(name) : kind in folder && PLAIN_NAME.test(name);
      if (!allowed) throw assetMissingError(kind, name);
      const origin = typeof location === "undefined" ? "http://localhost/" : location.href;
      const url = new URL(join(paths.base, folder[kind], name), origin);
      let response: Response;
      try {
        response = await fetchImpl(url.href, { credentials: "same-origin" });
      } catch {
        throw assetMissingError(kind, name);
      }
      if (!response.ok) throw assetMissingError(kind, name);
      return new Uint8Array(await response.arrayBuffer());
    },
  };
}

export interface PageEngineOptions {
  // The module's bytes (Node); in a browser or worker the module is fetched.
  wasmBinary?: ArrayBuffer | Uint8Array;
  wasmUrl?: string;
}

export async function loadPageEngine(options: PageEngineOptions = {}): Promise<PageEngine> {
  let wasmUrl = options.wasmUrl;
  if (!options.wasmBinary && !wasmUrl) {
    wasmUrl = (await import("@tarvik/page-engine/tarvik-engine.wasm?url")).default;
  }
  const module = await createTarvikEngine({
    pako,
    wasmBinary: options.wasmBinary,
    locateFile: (path, prefix) => (path.endsWith(".wasm") && wasmUrl ? wasmUrl : prefix + path),
  });
  return new PageEngine(module);
}

function isEngineAbort(error: unknown): boolean {
  return error instanceof Error && error.name === "EngineAbort";
}

export interface PageInspection {
  pageCount: number;
  pages: { width: number; height: number }[];
  unsupportedReason?: string;
  rotationOnlyReason?: string;
  reorderOnlyReason?: string;
  taggedSubsetSupported?: boolean;
  articleFlowPreserved?: boolean;
}

export type EditedPdfBytes = Uint8Array & { notices?: string[]; notice?: string };

export interface ProofInput {
  original: unknown;
  redacted: unknown;
  marks: { page: number; rect: number[] }[];
  engine?: unknown;
  rasterisedPages?: number[];
  // The day the report names (the local date when absent), and a shorter time limit for tests.
  date?: string;
  timeLimitMs?: number;
}

export interface ProofCheck {
  id: string;
  status: "pass" | "fail" | "not-checked";
  severity: "normal" | "blocker";
  detail: string;
  evidence: string[];
}

export interface ProofResult {
  verdict: "verified" | "failed" | "could-not-verify";
  summary: string;
  html: string;
  reasons: string[];
  durationMs: number;
  checks: ProofCheck[];
}

const PROOF_STOPPED_SENTENCE =
  "The saved copy could not be fully checked because verification stopped unexpectedly. It may still contain marked content.";

function proofStopped(): ProofResult {
  return {
    verdict: "could-not-verify",
    summary: "Redaction could not be verified: 0 words removed on 0 pages, 0 found afterwards.",
    html: "",
    reasons: [PROOF_STOPPED_SENTENCE],
    durationMs: 0,
    checks: [{ id: "proof", status: "not-checked", severity: "normal", detail: PROOF_STOPPED_SENTENCE, evidence: [] }],
  };
}

export interface SearchablePdfOptions {
  bytes: Uint8Array;
  pages: unknown[];
  fonts: { latin?: Uint8Array | null; arabic?: Uint8Array | null };
  signal?: AbortSignal;
  onProgress?: (progress: { completed: number; total: number; page: number }) => void;
}

export class PageEngine {
  #module: TarvikEngineModule;
  #provider: AssetProvider | null = null;
  #stopped = false;
  #loading = new Map<string, Promise<void>>();

  constructor(module: TarvikEngineModule) {
    this.#module = module;
  }

  // True once the module has stopped (out of memory, an internal check); every later call
  // fails and the worker loads a fresh module.
  get stopped(): boolean {
    return this.#stopped;
  }

  #call<T>(body: () => T): T {
    try {
      return body();
    } catch (error) {
      if (!isEngineAbort(error)) throw error;
      this.#stopped = true;
      throw new EngineError({ code: "INTERNAL", message: ENGINE_STOPPED_SENTENCE, details: { reason: (error as Error).message } });
    }
  }

  // Runs one engine job; fails with the engine's error.
  runJob(job: string, bytes: Uint8Array, options: unknown = {}, extraSources: ExtraSource[] = []): JobResult {
    const answer = this.#call(() => this.#module.runJob(job, bytes, options, extraSources));
    if (!answer.ok) throw new EngineError(answer.error as EngineFailure);
    return { report: answer.report, bytes: answer.bytes };
  }

  setAssetProvider(provider: AssetProvider | null): void {
    this.#provider = provider;
  }

  #hasAsset(file: StandardFontFile): boolean {
    return this.#call(() => this.#module.hasAsset(standardFontAssetName(file)));
  }

  async #loadFontFile(file: StandardFontFile): Promise<void> {
    if (this.#hasAsset(file)) return;
    let pending = this.#loading.get(file);
    if (!pending) {
      const provider = this.#provider;
      pending = (async () => {
        if (!provider) throw assetMissingError("font", file);
        const bytes = await provider.fetchAsset("font", file);
        this.#call(() => this.#module.putAsset(standardFontAssetName(file), bytes));
      })().finally(() => this.#loading.delete(file));
      this.#loading.set(file, pending);
    }
    return pending;
  }

  // Loads one of the 14 standard fonts (its Liberation program) and keeps it for every
  // later job; Symbol and ZapfDingbats have no program and need nothing.
  async loadAssetAsync(kind: "font", name: string): Promise<void> {
    if (kind !== "font" || !Object.hasOwn(STANDARD_FONTS, name)) throw assetMissingError(kind, name);
    const file = STANDARD_FONTS[name];
    if (file) await this.#loadFontFile(file);
  }

  // Runs fn; when it fails for a standard font program that is not loaded yet, fetches
  // that program and runs fn again. Any other missing asset is final.
  async runWithAsyncAssets<T>(fn: () => T | Promise<T>): Promise<T> {
    for (let fetched = 0; ; fetched++) {
      try {
        return await fn();
      } catch (error) {
        const file = missingFontFile(error);
        if (!file || fetched >= 12 || this.#hasAsset(file)) throw error;
        await this.#loadFontFile(file);
      }
    }
  }

  // The print dialog's tables: paper sizes in points (portrait) and the grid of each
  // number of pages per sheet.
  get PRINT_PAPER_SIZES(): Record<string, { width: number; height: number }> {
    return this.#call(() => this.#module.PRINT_PAPER_SIZES);
  }

  get PRINT_NUP_GRIDS(): Record<string, { columns: number; rows: number }> {
    return this.#call(() => this.#module.PRINT_NUP_GRIDS);
  }

  // The page numbers a range text names ("1-3, 7"), in its order; fails with the sentence.
  parsePrintPageRanges(text: string | null, total: number): number[] {
    return this.#call(() => this.#module.parsePrintPageRanges(text, total));
  }

  // The pages a print choice names ({total, mode, range, currentPage, parity, reverse}).
  selectPrintPages(choice: Record<string, unknown>): number[] {
    return this.#call(() => this.#module.selectPrintPages(choice));
  }

  // The PDF/UA audit (Part of the accessibility dialog); refusals are Errors named
  // "PdfUaError" with their `code`.
  inspectPdfUa(bytes: Uint8Array, options: Record<string, unknown> = {}): PdfUaInspection {
    return this.#call(() => this.#module.inspectPdfUa(bytes, options)) as unknown as PdfUaInspection;
  }

  // The accessible copy with both audits; `now` is the metadata date (the current UTC time
  // when absent).
  preparePdfUa(bytes: Uint8Array, options: Record<string, unknown> = {}, now?: string): PdfUaResult {
    return this.#call(() => this.#module.preparePdfUa(bytes, options, now)) as unknown as PdfUaResult;
  }

  // The print copy of a PDF with several pages per sheet; fails with the sentence.
  buildPrintCopy(bytes: Uint8Array, options: Record<string, unknown>): PrintCopyResult {
    return this.#call(() => this.#module.buildPrintCopy(bytes, options));
  }

  // The text editor's session over one document: load (the bytes, a page and a password)
  // and inspectPage, then destroy. Failures throw the editor's sentence.
  createPdfTextInspectionSession() {
    const session = this.#call(() => new this.#module.PdfTextInspectionSession());
    return {
      load: (bytes: Uint8Array, page: number, password: string | null): PdfTextInspection =>
        this.#call(() => session.load(bytes, page, password)),
      inspectPage: (page: number): PdfTextInspection => this.#call(() => session.inspectPage(page)),
      destroy: () => session.destroy(),
    };
  }

  inspectPdfText(bytes: Uint8Array, page: number, password: string | null): PdfTextInspection {
    return this.#call(() => this.#module.inspectPdfText(bytes, page, password));
  }

  replacePdfText(
    bytes: Uint8Array,
    page: number,
    lineId: string,
    expectedText: string,
    newText: string,
    options: { fitToOriginalWidth: boolean; password?: string | null },
  ): PdfTextReplacement {
    return this.#call(() => this.#module.replacePdfText(bytes, page, lineId, expectedText, newText, options));
  }

  // An OCR font program from the page's assets (ocr/fonts).
  async fetchOcrFont(name: string): Promise<Uint8Array> {
    if (!this.#provider) throw assetMissingError("ocrFont", name);
    return this.#provider.fetchAsset("ocrFont", name);
  }

  // The searchable copy of a PDF: the recognised words as an invisible text layer, one
  // page per step; between pages the signal is checked, progress reported and the event
  // loop given a turn. Refusals are Errors named "SearchablePdfError" with their `code`.
  async buildSearchablePdf(options: SearchablePdfOptions): Promise<Uint8Array> {
    const { signal, onProgress } = options;
    const aborted = () => {
      if (signal?.aborted) throw signal.reason ?? new DOMException("Aborted", "AbortError");
    };
    aborted();
    const refused = (value: Record<string, unknown>) => {
      const error = new Error(typeof value.error === "string" ? value.error : "Couldn't prepare the searchable PDF.");
      error.name = "SearchablePdfError";
      (error as Error & { code?: unknown }).code = value.code;
      return error;
    };
    const started = this.#call(() =>
      this.#module.searchableStart(options.bytes, JSON.stringify(options.pages), options.fonts.latin ?? null, options.fonts.arabic ?? null),
    );
    if (!started.ok) throw refused(started.value);
    const handle = Number(started.value.handle);
    try {
      for (;;) {
        aborted();
        const step = this.#call(() => this.#module.searchableStep(handle));
        if (!step.ok) throw refused(step.value);
        const { completed, total, page } = step.value as { completed: number; total: number; page: number };
        if (total > 0) onProgress?.({ completed, total, page });
        await new Promise((resolve) => setTimeout(resolve, 0));
        if (step.value.done) break;
      }
      aborted();
      const finished = this.#call(() => this.#module.searchableFinish(handle));
      if (!finished.ok || !finished.bytes) throw refused(finished.value);
      return finished.bytes;
    } finally {
      this.#module.searchableFree(handle);
    }
  }

  // Lossless compression; the input is never changed.
  compressPdf(bytes: Uint8Array): CompressResult {
    try {
      return compressResult(this.runJob("compress", bytes, {}), bytes);
    } catch (error) {
      throw toolError(error, "compress");
    }
  }

  // The page manager's inspection (page count, page sizes, the refusal or the tagged
  // restriction); a failure is an Error with the engine's sentence.
  inspectPdfPages(bytes: Uint8Array, options: { password?: string } = {}): PageInspection {
    const answer = this.#call(() => this.#module.inspectPdfPages(bytes, options));
    if (!answer.ok) throw new Error(answer.error);
    return answer.inspection as unknown as PageInspection;
  }

  // The page manager's edit; the bytes carry the notices when there are any.
  editPdfPages(bytes: Uint8Array, sources: { id: string; data: Uint8Array }[], plan: unknown): EditedPdfBytes {
    const answer = this.#call(() => this.#module.editPdfPages(bytes, sources, plan));
    if (!answer.ok) throw new Error(answer.error);
    const out = answer.bytes as EditedPdfBytes;
    if (answer.notices.length) {
      out.notices = answer.notices;
      out.notice = answer.notice ?? answer.notices.join(" ");
    }
    return out;
  }

  // The form's fields and every page's text items, as readForm reads them.
  inspectPdfForms(bytes: Uint8Array): FormInspection {
    const answer = this.#call(() => this.#module.formsInspect(bytes));
    if (!answer.ok) throw new EngineError(answer.error as EngineFailure);
    return answer.result as FormInspection;
  }

  // The new bytes with the values set or the fields created; the input is never changed.
  applyPdfForms(bytes: Uint8Array, changes: FormChanges): Uint8Array {
    const answer = this.#call(() => this.#module.formsApply(bytes, changes));
    if (!answer.ok) throw new EngineError(answer.error as EngineFailure);
    return answer.result;
  }

  // Fields proposed for a flat form from its pages' text items.
  detectFlatFormFields(pagesTextItems: PageTextItems[]): FormProposal[] {
    const answer = this.#call(() => this.#module.formsDetect(pagesTextItems));
    if (!answer.ok) throw new EngineError(answer.error as EngineFailure);
    return answer.result as FormProposal[];
  }

  // The page marks (underlineEngine, pageMarkupEngine and measureEngine call these). The
  // new bytes with every mark written; a failure is an Error with the sentence and its code.
  addPdfUnderlines(bytes: Uint8Array, marks: unknown, password: string | null, measureScale: unknown, now: number): Uint8Array {
    return this.#call(() => this.#module.addPdfUnderlines(bytes, marks, password, measureScale, now));
  }

  readPdfPageMarkup(bytes: Uint8Array, password: string | null): unknown[] {
    return this.#call(() => this.#module.readPdfPageMarkup(bytes, password));
  }

  readPdfMeasures(bytes: Uint8Array, password: string | null, now: number): Record<string, unknown> {
    return this.#call(() => this.#module.readPdfMeasures(bytes, password, now));
  }

  measureValue(kind: string, points: unknown, scale: unknown): number {
    return this.#call(() => this.#module.measureValue(kind, points, scale));
  }

  measureText(kind: string, points: unknown, scale: unknown): string {
    return this.#call(() => this.#module.measureText(kind, points, scale));
  }

  makeMeasureRecord(page: unknown, kind: string, points: unknown, scale: unknown, id: string | null | undefined, now: number): Record<string, unknown> {
    return this.#call(() => this.#module.makeMeasureRecord(page, kind, points, scale, id, now));
  }

  // The encrypted copy (AES-256).
  protectPdf(request: ProtectRequest): Uint8Array {
    let result: JobResult;
    try {
      result = this.runJob("protect", request.bytes, protectOptions(request));
    } catch (error) {
      throw toolError(error, "protect");
    }
    if (!result.bytes) throw toolError(new EngineError({ code: "INTERNAL", message: "Couldn't prepare this PDF." }), "protect");
    return result.bytes;
  }

  // The redaction proof of a redacted copy against its original. The standard font
  // programs are fetched first (a proof cannot tell which ones the pages need before it
  // draws them; one missing leaves the pixel checks unchecked). Never rejects: faults come
  // back as a proof that could not verify.
  async proveRedaction(input: ProofInput): Promise<ProofResult> {
    if (this.#provider)
      await Promise.all(STANDARD_FONT_FILES.map((file) => this.#loadFontFile(file).catch(() => undefined)));
    try {
      return this.#call(() => this.#module.proveRedaction({ ...input, engine: input.engine ?? this.#module }));
    } catch {
      return proofStopped();
    }
  }

  // The security worker's redaction: the exact path, read back by the proof, and the rasterise
  // path when that refuses or does not verify, run by the engine a step at a time; `onPhase`
  // hears "removing" before each attempt and "checking" before each proof. Refusals are
  // PdfToolError with the engine's code; a module that stopped is replaced by the worker.
  async runRedactionWorker(bytes: Uint8Array, regions: unknown[], options: { signal?: AbortSignal; onPhase?: (phase: string) => void } = {}) {
    const run = this.#module.runRedactionWorker;
    if (typeof run !== "function") throw new PdfToolError("NOT_AVAILABLE", "Redaction is not available yet.");
    try {
      return await this.#call(() => run.call(this.#module, bytes, regions, options));
    } catch (error) {
      if (isEngineAbort(error)) {
        this.#stopped = true;
        throw new EngineError({ code: "INTERNAL", message: ENGINE_STOPPED_SENTENCE, details: { reason: (error as Error).message } });
      }
      throw securityError(error);
    }
  }

  // The page list the protect and redact tools start from, the document opened
  // read-only. Refusals are PdfToolError with the code and sentence of the opening.
  inspectSecurityPdf(bytes: Uint8Array, options: { operation?: unknown } = {}): SecurityInspection {
    const operation = options.operation ?? "redact";
    if (operation !== "protect" && operation !== "redact")
      throw new PdfToolError("INVALID_REQUEST", "Choose a supported PDF operation.");
    if (!(bytes instanceof Uint8Array) || bytes.length < 8 || bytes.length > 314_572_800)
      throw new PdfToolError("INVALID_PDF", "Choose a valid PDF no larger than 300 MB.");
    if (operation === "redact") {
      const inspect = this.#module.inspectSecurityPdf;
      if (typeof inspect !== "function") throw new PdfToolError("NOT_AVAILABLE", "Redaction is not available yet.");
      try {
        return this.#call(() => inspect.call(this.#module, bytes, { operation }));
      } catch (error) {
        throw securityError(error);
      }
    }
    const answer = this.#call(() => this.#module.securityPages(bytes));
    if (!answer.ok) throw new PdfToolError(answer.code, answer.message);
    return answer.report;
  }
}

// The engine's PdfSecurityError as the page's coded tool error; anything else unchanged.
function securityError(error: unknown): unknown {
  const e = error as { name?: unknown; code?: unknown; message?: unknown } | null;
  if (e && e.name === "PdfSecurityError" && typeof e.code === "string") return new PdfToolError(e.code, String(e.message ?? ""));
  return error;
}

function missingFontFile(error: unknown): StandardFontFile | null {
  if (!error || typeof error !== "object") return null;
  const { code, details } = error as { code?: unknown; details?: Record<string, unknown> };
  const engineCode = code === "ASSET_MISSING" ? code : details?.engineCode;
  if (engineCode !== "ASSET_MISSING" || details?.assetKind !== "font") return null;
  const name = details.assetName;
  return typeof name === "string" && isStandardFontFile(name) ? name : null;
}
