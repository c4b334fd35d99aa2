// The page's copy function: through the desktop bridge when present, else the web clipboard.
// Only an exception counts as failure.
export async function copyContent(content: { text?: string; png?: Uint8Array }): Promise<boolean> {
  try {
    const bridge = window.quenlowPdfDesktop;
    if (bridge) await bridge.copyContent(content);
    else if (content.png) {
      const blob = new Blob([content.png as BlobPart], { type: "image/png" });
      await navigator.clipboard.write([new ClipboardItem({ "image/png": blob })]);
    } else await navigator.clipboard.writeText(content.text ?? "");
    return true;
  } catch {
    return false;
  }
}

export function copyText(text: string): Promise<boolean> {
  return copyContent({ text });
}

export function copyImage(png: Uint8Array): Promise<boolean> {
  return copyContent({ png });
}
