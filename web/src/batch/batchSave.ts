// Saving batch results: through the desktop bridge when the page has it (one PDF, or all
// of them as one ZIP), else as a browser download.
import { batchZipBytes, batchZipParts, type BatchResult } from "./batch";
import { BATCH_ZIP_NAME } from "./batchDialogRules";

export const SAVED_SENTENCE = "Copy saved.";
export const SAVE_CANCELLED_SENTENCE = "Save cancelled. Your results are still here.";
export const SAVE_FAILED_SENTENCE = "Couldn't save these PDFs.";

interface SavingBridge {
  saveBatchZip(name: string, bytes: Uint8Array): Promise<unknown>;
  saveEditedPdf(name: string, bytes: Uint8Array, protect?: boolean): Promise<unknown>;
}

export interface SaveEnvironment {
  bridge?: SavingBridge | null;
  download?: (name: string, parts: BlobPart[], type: string) => void;
}

function browserDownload(name: string, parts: BlobPart[], type: string) {
  const url = URL.createObjectURL(new Blob(parts, { type }));
  const link = document.createElement("a");
  link.href = url;
  link.download = name;
  link.rel = "noopener";
  document.body.appendChild(link);
  link.click();
  link.remove();
  setTimeout(() => URL.revokeObjectURL(url), 10_000);
}

function currentBridge(): SavingBridge | null {
  if (typeof window === "undefined") return null;
  const bridge = (window as unknown as { quenlowPdfDesktop?: SavingBridge }).quenlowPdfDesktop;
  return bridge && typeof bridge.saveBatchZip === "function" ? bridge : null;
}

// Saves one result (`one`) or every completed one; answers the sentence to show.
export async function saveBatchResults(results: BatchResult[], one?: BatchResult, env: SaveEnvironment = {}): Promise<string> {
  const bridge = env.bridge === undefined ? currentBridge() : env.bridge;
  const download = env.download ?? browserDownload;
  try {
    if (!bridge) {
      if (one && one.bytes) download(one.outputName, [one.bytes() as BlobPart], "application/pdf");
      else download(BATCH_ZIP_NAME, batchZipParts(results) as BlobPart[], "application/zip");
      return SAVED_SENTENCE;
    }
    const answer = (
      one && one.bytes ? await bridge.saveEditedPdf(one.outputName, one.bytes(), false) : await bridge.saveBatchZip(BATCH_ZIP_NAME, batchZipBytes(results))
    ) as { saved?: unknown } | null;
    return answer && answer.saved === false ? SAVE_CANCELLED_SENTENCE : SAVED_SENTENCE;
  } catch (error) {
    return error instanceof Error && error.message ? error.message : SAVE_FAILED_SENTENCE;
  }
}
