// The PDF tool workers: one script, started once per tool and told its tool by name.
export const DOCUMENT_TOOLS = ["pdfText", "pdfPages"] as const;
export const JOB_TOOLS = ["pdfSecurity", "pdfCompression", "pdfUa", "pdfForms", "sessionAnnotations"] as const;
export const SINGLE_BUILDS = ["searchablePdf", "printCopy", "underlines", "markupRead", "measureRead"] as const;

export type DocumentTool = (typeof DOCUMENT_TOOLS)[number];
export type JobTool = (typeof JOB_TOOLS)[number];
export type SingleBuild = (typeof SINGLE_BUILDS)[number];
export type PdfToolName = DocumentTool | JobTool | SingleBuild;

export const PDF_TOOL_NAMES: readonly PdfToolName[] = [...DOCUMENT_TOOLS, ...JOB_TOOLS, ...SINGLE_BUILDS];

export const isPdfToolName = (name: string): name is PdfToolName => (PDF_TOOL_NAMES as readonly string[]).includes(name);
export const isJobTool = (name: string): name is JobTool => (JOB_TOOLS as readonly string[]).includes(name);
export const isDocumentTool = (name: string): name is DocumentTool => (DOCUMENT_TOOLS as readonly string[]).includes(name);

export const unknownWorkerSentence = (name: string) => `Unknown PDF tool worker: ${name}`;

export const BUSY_SENTENCE = "Another PDF operation is still in progress.";
export const CANCELLED_SENTENCE = "Cancelled.";
export const DAMAGED_SENTENCE = "This PDF could not be processed. It may be damaged. The original file has not changed.";

// The sentence the worker answers for a failure: malformed input (the engine's type and
// range errors) reads as damage, any other error keeps its own sentence, and anything
// thrown that is not an error gets the operation's fall-back.
export function workerErrorSentence(error: unknown, fallback: string): string {
  if (error instanceof TypeError || error instanceof RangeError) return DAMAGED_SENTENCE;
  if (error instanceof Error) return error.message || fallback;
  return fallback;
}

// The code a failure carries across, when it has one.
export function errorCode(error: unknown): string | undefined {
  const code = error && typeof error === "object" ? (error as { code?: unknown }).code : undefined;
  return typeof code === "string" && code ? code : undefined;
}

// Failures of tools whose engine operations this version does not have yet.
export const NOT_AVAILABLE_CODE = "NOT_AVAILABLE";

export class NotAvailableError extends Error {
  readonly code = NOT_AVAILABLE_CODE;
  constructor(what: string) {
    super(`${what} is not available yet.`);
    this.name = "NotAvailableError";
  }
}
