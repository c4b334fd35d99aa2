// Saving an exported file: the desktop's save dialog through `saveExport`, or in a browser a
// download.
import { downloadBytes } from "../workspace/browserSave";

export interface SavedFile {
  saved: boolean;
  name: string;
}

export async function saveExportFile(name: string, format: string, data: Uint8Array, type: string): Promise<SavedFile> {
  const bridge = window.quenlowPdfDesktop;
  if (bridge) {
    const answer = (await bridge.saveExport({ name, format, data } as { name: string; data: Uint8Array })) as { saved?: unknown; name?: unknown } | null;
    return { saved: answer?.saved === true, name: typeof answer?.name === "string" && answer.name !== "" ? answer.name : name };
  }
  downloadBytes(name, data, type);
  return { saved: true, name };
}
