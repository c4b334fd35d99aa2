// Saving a Markdown export: through the desktop's save dialog, or in a browser its save picker
// (a download when it has none).
import { downloadBytes } from "../workspace/browserSave";

interface SavePickerWindow {
  showSaveFilePicker?: (options: unknown) => Promise<{ createWritable(): Promise<{ write(data: BlobPart): Promise<void>; close(): Promise<void> }> }>;
}

export async function saveMarkdownFile(name: string, text: string): Promise<"saved" | "cancelled"> {
  const data = new TextEncoder().encode(text);
  const bridge = window.quenlowPdfDesktop;
  if (bridge) {
    const answer = (await bridge.saveExport({ name, data })) as { saved?: unknown } | null;
    return answer?.saved === true ? "saved" : "cancelled";
  }
  const picker = (window as unknown as SavePickerWindow).showSaveFilePicker;
  if (typeof picker !== "function") {
    downloadBytes(name, data, "text/markdown");
    return "saved";
  }
  try {
    const handle = await picker({ suggestedName: name, types: [{ description: "Markdown", accept: { "text/markdown": [".md"] } }] });
    const writable = await handle.createWritable();
    await writable.write(data as BlobPart);
    await writable.close();
    return "saved";
  } catch (error) {
    if ((error as { name?: string })?.name === "AbortError") return "cancelled";
    throw error;
  }
}
