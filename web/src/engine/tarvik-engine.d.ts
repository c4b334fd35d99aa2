// The emscripten module of the engine (built by CMake into build/wasm-check/page-engine and
// reached through the @tarvik/page-engine alias); its entry points come from
// wasm/engine_api.js.
declare module "@tarvik/page-engine/tarvik-engine.mjs" {
  export interface RawJobAnswer {
    ok: boolean;
    text: string;
    bytes: Uint8Array | null;
  }

  export interface RawFailure {
    ok: false;
    code: string;
    message: string;
    retryable: boolean;
    details: Record<string, unknown>;
  }

  export interface SecurityPage {
    page: number;
    bounds: [number, number, number, number];
    rotation: number;
    text: { text: string; rect: number[] }[];
    words: { text: string; rect: number[] }[];
  }

  export interface TarvikEngineModule {
    runJobText(job: string, input: Uint8Array, optionsJson: string, extraSources?: { key: string; bytes: Uint8Array }[]): RawJobAnswer;
    runJob(
      job: string,
      input: Uint8Array,
      options?: unknown,
      extraSources?: { key: string; bytes: Uint8Array }[],
    ):
      | { ok: true; report: Record<string, unknown>; bytes: Uint8Array | null }
      | { ok: false; error: { ok: false; code: string; message: string; retryable: boolean; details: Record<string, unknown> } };
    inspectPdfPages(bytes: Uint8Array, options?: unknown): { ok: true; inspection: Record<string, unknown> } | { ok: false; error: string };
    editPdfPages(
      bytes: Uint8Array,
      sources: { id: string; data: Uint8Array }[],
      plan: unknown,
    ): { ok: true; bytes: Uint8Array; notices: string[]; notice?: string } | { ok: false; error: string };
    formsInspect(bytes: Uint8Array): { ok: true; result: unknown } | { ok: false; error: RawFailure };
    formsApply(bytes: Uint8Array, changes: unknown): { ok: true; result: Uint8Array } | { ok: false; error: RawFailure };
    formsDetect(pagesTextItems: unknown): { ok: true; result: unknown } | { ok: false; error: RawFailure };
    putAsset(name: string, bytes: Uint8Array): void;
    hasAsset(name: string): boolean;
    devDeflate(bytes: Uint8Array, level: 1 | 6 | "parity"): Uint8Array;
    devInflate(bytes: Uint8Array, raw: boolean, maxOutput: number, prefix?: boolean): { ok: true; bytes: Uint8Array } | { ok: false; message: string };
    devFlateDecode(bytes: Uint8Array): { ok: true; bytes: Uint8Array } | { ok: false; message: string };
    devRandom(size: number): Uint8Array;
    devAllocate(size: number): number;
    devRender(
      pdf: Uint8Array,
      page: number,
      scale: number,
    ):
      | { ok: true; width: number; height: number; skipped: { kind: string; reason: string }[]; pixels: Uint8Array }
      | { ok: false; code: string; message: string };
    devRenderPages(
      pdf: Uint8Array,
      first: number,
      last: number,
      scale: number,
    ):
      | {
          ok: true;
          pages: (
            | { page: number; width: number; height: number; skipped: { kind: string; reason: string }[] }
            | { page: number; code: string; message: string }
          )[];
        }
      | { ok: false; code: string; message: string };
    securityPages(
      pdf: Uint8Array,
    ): { ok: true; report: { pageCount: number; pages: SecurityPage[]; notices: string[] } } | { ok: false; code: string; message: string };
    // The redaction proof; never throws (faults come back as a could-not-verify answer).
    proveRedaction(input: {
      original: unknown;
      redacted: unknown;
      marks: unknown;
      engine: unknown;
      rasterisedPages?: number[];
      date?: string;
      timeLimitMs?: number;
    }): {
      verdict: "verified" | "failed" | "could-not-verify";
      summary: string;
      html: string;
      reasons: string[];
      durationMs: number;
      checks: { id: string; status: "pass" | "fail" | "not-checked"; severity: "normal" | "blocker"; detail: string; evidence: string[] }[];
    };
    memoryBytes(): number;
    readonly PRINT_PAPER_SIZES: Record<string, { width: number; height: number }>;
    readonly PRINT_NUP_GRIDS: Record<string, { columns: number; rows: number }>;
    // Each throws an Error with the dialog's sentence (a RangeError for a fault of the engine).
    parsePrintPageRanges(text: string | null, total: number): number[];
    selectPrintPages(choice: Record<string, unknown>): number[];
    buildPrintCopy(
      bytes: Uint8Array,
      options: Record<string, unknown>,
    ): { bytes: Uint8Array; sheets: number; paper: [number, number]; landscape: boolean; scale: number };
    devPrintPageCount(bytes: Uint8Array): number;
    // The searchable-PDF build a page at a time; a refusal answers ok false with {code, error}.
    searchableStart(
      bytes: Uint8Array,
      pagesJson: string,
      latin: Uint8Array | null,
      arabic: Uint8Array | null,
    ): { ok: boolean; value: Record<string, unknown>; bytes: Uint8Array | null };
    searchableStep(handle: number): { ok: boolean; value: Record<string, unknown>; bytes: Uint8Array | null };
    searchableFinish(handle: number): { ok: boolean; value: Record<string, unknown>; bytes: Uint8Array | null };
    searchableFree(handle: number): void;
    // Redaction, stepped by the wrapper (the signal checked, progress reported and a zero-delay
    // yield between steps). Refusals reject with an Error named "PdfSecurityError" with its
    // `code`; an abort rejects with the signal's reason.
    redactPdfDetailed(
      bytes: Uint8Array,
      options: {
        regions: unknown;
        layout?: string;
        fallback?: string;
        allowSignatureRemoval?: boolean;
        signal?: AbortSignal;
        onProgress?: (progress: { completed: number; total: number; page: number }) => void;
        onNotice?: (notice: string) => void;
      },
    ): Promise<{
      bytes: Uint8Array;
      boxes: { page: number; rect: number[]; quad: number[] }[];
      layout: string;
      fallback: string;
      notices: string[];
      removedBeyondMarks: { page: number; rect: number[]; kind: string; reason: string }[];
      rasterisedPages: number[];
    }>;
    redactPdf(bytes: Uint8Array, options: Record<string, unknown>): Promise<Uint8Array>;
    // Throws a PdfSecurityError for a refusal.
    inspectSecurityPdf(
      bytes: Uint8Array,
      options?: { operation?: string },
    ): { pageCount: number; pages: SecurityPage[]; notices: string[] };
    // The security worker's redaction policy: the exact path, its proof, the rasterise path
    // when needed. `onPhase` gets "removing" before each attempt and "checking" before each proof.
    runRedactionWorker(
      bytes: Uint8Array,
      regions: unknown,
      options?: {
        signal?: AbortSignal;
        onPhase?: (phase: "removing" | "checking") => void;
        onProgress?: (progress: { completed: number; total: number; page: number }) => void;
        date?: string;
        timeLimitMs?: number;
      },
    ): Promise<{
      bytes: Uint8Array;
      notices: string[];
      proof: { verdict: "verified" | "failed" | "could-not-verify"; summary: string; reasons: string[]; html: string };
      redactionMs: number;
      fallback: "none" | "rasterise";
      firstAttempt: { code?: string; verdict?: string };
      rasterisedPages: number[];
    }>;
    // The PDF/UA audit and preparation. A refusal throws an Error named "PdfUaError" with its
    // `code`; a fault of the engine a RangeError. `now` is the metadata date (ISO 8601 UTC).
    inspectPdfUa(bytes: Uint8Array, options: Record<string, unknown>): Record<string, unknown>;
    preparePdfUa(bytes: Uint8Array, options: Record<string, unknown>, now?: string): Record<string, unknown> & { bytes: Uint8Array };
    // The text editor. Each throws an Error with the editor's sentence (a RangeError for a
    // fault of the engine).
    PdfTextInspectionSession: new () => {
      load(bytes: Uint8Array, page: number, password: string | null): PdfTextInspection;
      inspectPage(page: number): PdfTextInspection;
      destroy(): void;
    };
    inspectPdfText(bytes: Uint8Array, page: number, password: string | null): PdfTextInspection;
    replacePdfText(
      bytes: Uint8Array,
      page: number,
      lineId: string,
      expectedText: string,
      newText: string,
      options: { fitToOriginalWidth: boolean; password?: string | null },
    ): PdfTextReplacement;
    // The page marks. Each throws an Error with the sentence (and `code` when the failure has
    // one; ASSET_MISSING with `details` for a font to fetch), a RangeError for a fault of the
    // engine. `now` is milliseconds since 1970 (Date.now() when absent).
    addPdfUnderlines(bytes: Uint8Array, marks: unknown, password: string | null, measureScale: unknown, now?: number): Uint8Array;
    readPdfPageMarkup(bytes: Uint8Array, password: string | null): unknown[];
    readPdfMeasures(bytes: Uint8Array, password: string | null, now?: number): Record<string, unknown>;
    // The measure tool's arithmetic; invalid input throws "Invalid measurement.".
    measureValue(kind: string, points: unknown, scale: unknown): number;
    measureText(kind: string, points: unknown, scale: unknown): string;
    makeMeasureRecord(page: unknown, kind: string, points: unknown, scale: unknown, id: string | null | undefined, now?: number): Record<string, unknown>;
  }

  export interface TarvikEngineOptions {
    pako: unknown;
    wasmBinary?: ArrayBuffer | Uint8Array;
    locateFile?: (path: string, prefix: string) => string;
    print?: (text: string) => void;
    printErr?: (text: string) => void;
  }

  export default function createTarvikEngine(options: TarvikEngineOptions): Promise<TarvikEngineModule>;
  export interface PdfTextRect {
    x: number;
    y: number;
    width: number;
    height: number;
  }

  export interface PdfTextParagraph {
    id: string;
    text: string;
    rect: PdfTextRect;
    fontName: string;
    fontSize: number;
    editable: boolean;
    reason?: string;
    lineIds: string[];
    lineRects: PdfTextRect[];
    baseline: number;
    lineGap: number;
  }

  export interface PdfTextInspection {
    pageNumber: number;
    pageCount: number;
    bounds: PdfTextRect;
    lines: PdfTextParagraph[];
    unsupportedReason?: string;
  }

  export interface PdfTextReplacement {
    bytes: Uint8Array;
    horizontalScale: number;
    fontName: string;
    fontSize: number;
    rect: PdfTextRect;
    outputFontName: string;
    fontSubstituted: boolean;
    invalidatesSignature?: boolean;
    notice?: string;
  }
}
