// Whether the AI panel in the foreground holds the focus or the pointer: the zoom keys and the
// native menu's zoom then size the panel's text instead of the page.
export const AI_FONT_ZOOM = "quenlowpdf:ai-font-zoom";

export function aiPanelHolds(): boolean {
  if (typeof document === "undefined") return false;
  const active = document.activeElement;
  if (active instanceof Element && active.closest(".ai-panel:not(.is-background)")) return true;
  try {
    return document.querySelector(".ai-panel:not(.is-background):hover") !== null;
  } catch {
    return false;
  }
}

export function sendAiFontZoom(delta: number): void {
  window.dispatchEvent(new CustomEvent(AI_FONT_ZOOM, { detail: { delta } }));
}
