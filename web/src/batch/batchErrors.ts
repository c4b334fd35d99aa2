// The failures of the batch workflows: a code the dialog and its tests read, and the
// sentence shown.
export type BatchErrorCode =
  | "INVALID_BATCH"
  | "RANGE_INVALID"
  | "INPUT_TOO_LARGE"
  | "PDF_UNSUPPORTED"
  | "PDF_SIGNED"
  | "EMPTY_DOCUMENT"
  | "OUTPUT_TOO_LARGE";

export class BatchError extends Error {
  readonly code: BatchErrorCode;
  constructor(code: BatchErrorCode, message: string) {
    super(message);
    this.name = "BatchError";
    this.code = code;
  }
}

export const BATCH_MAX_BYTES = 314_572_800;
export const BATCH_MAX_ARCHIVE_BYTES = BATCH_MAX_BYTES + 65_536;
export const BATCH_MAX_FILES = 200;
export const BATCH_MAX_STEPS = 8;
export const BATCH_MAX_PAGES = 5000;
