// The page's copy function: through the desktop bridge when present, else the web clipboard.
// Only an exception counts as failure.
export async function copyText(text: string): Promise<boolean> {
  try {
    const bridge = window.quenlowPdfDesktop;
    if (bridge) await bridge.copyContent({ text });
    else await navigator.clipboard.writeText(text);
    return true;
  } catch {
    return false;
  }
}
