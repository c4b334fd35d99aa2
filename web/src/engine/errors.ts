// Failures of the page engine. Engine errors cross the module boundary as data (code,
// sentence, details) and become EngineError here; the page-level operations turn them
// into PdfToolError with the page's own codes.
export type Details = Record<string, unknown>;

// A failure answer of the engine: code (a JobErrorCode name), the sentence, retryable,
// details, and any extra details spread beside them.
export interface EngineFailure {
  ok: false;
  code: string;
  message: string;
  retryable: boolean;
  details: Details;
  [extra: string]: unknown;
}

export class EngineError extends Error {
  readonly code: string;
  readonly retryable: boolean;
  readonly details: Details;
  readonly extra: Details;

  constructor(failure: Pick<EngineFailure, "code" | "message"> & Partial<EngineFailure>) {
    super(failure.message);
    this.name = "EngineError";
    this.code = failure.code;
    this.retryable = failure.retryable === true;
    this.details = failure.details ?? {};
    const extra: Details = {};
    for (const [key, value] of Object.entries(failure)) {
      if (!["ok", "code", "message", "retryable", "details"].includes(key)) extra[key] = value;
    }
    this.extra = extra;
  }
}

// A refusal of a page tool (PDF_PASSWORD, PDF_SIGNED, PDF_UNSUPPORTED, ...). Its details
// keep the engine's code (engineCode) and details.
export class PdfToolError extends Error {
  readonly code: string;
  readonly details: Details;

  constructor(code: string, message: string, details: Details = {}) {
    super(message);
    this.name = "PdfToolError";
    this.code = code;
    this.details = details;
  }
}

// What the page answers when the engine module itself failed (it ran out of memory or
// stopped on an internal check); the module is replaced before the next operation.
export const ENGINE_STOPPED_SENTENCE = "This PDF could not be processed. It may be damaged. The original file has not changed.";

export function assetMissingError(kind: string, name: string): EngineError {
  return new EngineError({
    code: "ASSET_MISSING",
    message: `Required PDF engine asset is missing (${kind}: ${name}).`,
    details: { kind, name, assetKind: kind, assetName: name },
  });
}
