// Full screen: through the desktop window, else the document's own full-screen request.
import { t } from "../i18n/i18n";

export async function toggleFullscreen(): Promise<string | null> {
  const bridge = window.quenlowPdfDesktop;
  try {
    if (bridge) {
      const now = await bridge.getFullscreen();
      await bridge.setFullscreen(!now);
    } else if (document.fullscreenElement) {
      await document.exitFullscreen();
    } else {
      await document.documentElement.requestFullscreen();
    }
    return null;
  } catch {
    return t("Couldn't change fullscreen. Try again.", "Tam ekran değiştirilemedi. Yeniden deneyin.");
  }
}

// Leaves full screen when the window is in it (Escape with nothing else to close): answers
// whether it was.
export async function leaveFullscreen(): Promise<boolean> {
  const bridge = window.quenlowPdfDesktop;
  try {
    if (bridge) {
      if (!(await bridge.getFullscreen())) return false;
      await bridge.setFullscreen(false);
      return true;
    }
    if (!document.fullscreenElement) return false;
    await document.exitFullscreen();
    return true;
  } catch {
    return false;
  }
}
