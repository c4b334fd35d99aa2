// Saving bytes without the desktop: the browser's save picker when it has one, else a download.

interface SavePickerWindow {
  showSaveFilePicker?: (options: unknown) => Promise<{ createWritable(): Promise<{ write(data: BlobPart): Promise<void>; close(): Promise<void> }> }>;
}

export async function pickAndSaveInBrowser(name: string, bytes: Uint8Array): Promise<"saved" | "cancelled" | "unavailable"> {
  const picker = (window as unknown as SavePickerWindow).showSaveFilePicker;
  if (typeof picker !== "function") return "unavailable";
  try {
    const handle = await picker({
      suggestedName: name,
      types: [{ description: "PDF document", accept: { "application/pdf": [".pdf"] } }],
    });
    const writable = await handle.createWritable();
    await writable.write(bytes as BlobPart);
    await writable.close();
    return "saved";
  } catch (error) {
    if ((error as { name?: string })?.name === "AbortError") return "cancelled";
    throw error;
  }
}

export function downloadBytes(name: string, bytes: Uint8Array, type = "application/pdf", revokeMs = 30_000): void {
  const url = URL.createObjectURL(new Blob([bytes as BlobPart], { type }));
  const link = document.createElement("a");
  link.href = url;
  link.download = name;
  link.style.display = "none";
  document.body.appendChild(link);
  link.click();
  link.remove();
  setTimeout(() => URL.revokeObjectURL(url), revokeMs);
}
