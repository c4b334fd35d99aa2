// The page-level shape of the engine's compress and protect jobs: their results, their
// options, and the page's codes for the engine's refusals.
import { EngineError, PdfToolError } from "./errors";
import type { JobResult } from "./pageEngine";

export interface CompressResult {
  bytes: Uint8Array;
  originalSize: number;
  compressedSize: number;
  savedBytes: number;
  savedPercent: number;
  changed: boolean;
}

export interface ProtectPermissions {
  printing: boolean;
  copying: boolean;
  editing: boolean;
}

export interface ProtectRequest {
  bytes: Uint8Array;
  openPassword: string;
  ownerPassword?: string;
  permissions?: Partial<ProtectPermissions>;
}

export function compressResult(result: JobResult, input: Uint8Array): CompressResult {
  const r = result.report;
  const bytes = result.bytes ?? input.slice();
  const number = (value: unknown, fallback: number) => (typeof value === "number" ? value : fallback);
  return {
    bytes,
    originalSize: number(r.originalSize, input.length),
    compressedSize: number(r.compressedSize, bytes.length),
    savedBytes: number(r.savedBytes, Math.max(0, input.length - bytes.length)),
    savedPercent: number(r.savedPercent, 0),
    changed: r.changed === true,
  };
}

export function protectOptions(request: ProtectRequest): Record<string, unknown> {
  const options: Record<string, unknown> = { openPassword: request.openPassword };
  if (request.ownerPassword !== undefined) options.ownerPassword = request.ownerPassword;
  if (request.permissions !== undefined) options.permissions = request.permissions;
  return options;
}

// The engine's sentences for a document that is already protected.
const PROTECTED_SENTENCES = new Set(["Choose an unprotected PDF for compression.", "Open an unprotected original PDF to use this tool."]);

// Engine refusals by the page's codes: a signed document PDF_SIGNED, a protected one
// PDF_PASSWORD, every other PDF_UNSUPPORTED; the engine's sentence stays. For protect, a
// refused option (INVALID_INPUT: a password the handler cannot take) is INVALID_REQUEST,
// which is about the request, not the document.
export function pageCode(error: EngineError, operation: "compress" | "protect"): string {
  if (error.code === "PASSWORD_REQUIRED" || error.code === "WRONG_PASSWORD" || PROTECTED_SENTENCES.has(error.message))
    return "PDF_PASSWORD";
  if (error.message.includes("digitally signed PDF would invalidate its signature")) return "PDF_SIGNED";
  if (operation === "protect" && error.code === "INVALID_INPUT") return "INVALID_REQUEST";
  return "PDF_UNSUPPORTED";
}

export function toolError(error: unknown, operation: "compress" | "protect"): unknown {
  if (!(error instanceof EngineError)) return error;
  return new PdfToolError(pageCode(error, operation), error.message, { ...error.details, engineCode: error.code });
}
