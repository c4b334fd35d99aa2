// Menus and pop-overs stay inside the window: on the frame after any change their height is
// limited and they are shifted at least the margin (`--viewport-pad`, 8 pixels) inside.

const POPUPS = "[data-popup]";

export function placePopup(element: HTMLElement): void {
  const style = getComputedStyle(element);
  if (style.position !== "absolute" && style.position !== "fixed") return;
  if (element.hidden || style.display === "none" || style.visibility === "hidden") return;
  const pad = Number.parseFloat(style.getPropertyValue("--viewport-pad")) || 8;
  element.style.maxHeight = `${Math.max(0, window.innerHeight - 2 * pad)}px`;
  const shiftX = Number.parseFloat(element.dataset.shiftX ?? "0") || 0;
  const shiftY = Number.parseFloat(element.dataset.shiftY ?? "0") || 0;
  const box = element.getBoundingClientRect();
  const left = box.left - shiftX;
  const top = box.top - shiftY;
  let dx = 0;
  let dy = 0;
  if (left + box.width > window.innerWidth - pad) dx = window.innerWidth - pad - (left + box.width);
  if (left + dx < pad) dx = pad - left;
  if (top + box.height > window.innerHeight - pad) dy = window.innerHeight - pad - (top + box.height);
  if (top + dy < pad) dy = pad - top;
  if (dx !== shiftX || dy !== shiftY) {
    element.dataset.shiftX = String(dx);
    element.dataset.shiftY = String(dy);
    element.style.translate = dx || dy ? `${dx}px ${dy}px` : "";
  }
}

export function installPopupPlacement(): void {
  let scheduled = false;
  const schedule = () => {
    if (scheduled) return;
    scheduled = true;
    requestAnimationFrame(() => {
      scheduled = false;
      document.querySelectorAll<HTMLElement>(POPUPS).forEach((element) => {
        if (!element.closest("[data-page-controls]")) placePopup(element);
      });
    });
  };
  window.addEventListener("resize", schedule);
  document.addEventListener("scroll", schedule, true);
  document.addEventListener("animationend", schedule, true);
  new MutationObserver(schedule).observe(document.body, {
    subtree: true,
    childList: true,
    attributes: true,
    attributeFilter: ["class", "style", "open", "hidden", "dir"],
  });
  void document.fonts?.ready.then(schedule);
}
