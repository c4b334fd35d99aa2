// Zoom steps and the fit computation over the usable part of the viewing area.

export const MIN_SCALE = 0.1;
export const MAX_SCALE = 25;
export const ZOOM_STEPS = [0.5, 0.75, 1, 1.25, 1.5, 2] as const;
const STEP_SLACK = 0.005;

export type FitMode = "auto" | "page-width" | "page-fit" | "page-height" | "page-content";
// The fit modes a reading position may store; the other two are stored as their value.
export const STORED_FIT_MODES: readonly FitMode[] = ["auto", "page-width", "page-fit"];

export function clampScale(scale: number): number {
  if (!Number.isFinite(scale)) return 1;
  return Math.min(MAX_SCALE, Math.max(MIN_SCALE, scale));
}

// The next step above the current scale (at least half a per cent beyond it), else 2.
export function zoomInFrom(scale: number): number {
  for (const step of ZOOM_STEPS) if (step > scale + STEP_SLACK) return step;
  return ZOOM_STEPS[ZOOM_STEPS.length - 1];
}

// The next step below the current scale, else 0.5.
export function zoomOutFrom(scale: number): number {
  for (let i = ZOOM_STEPS.length - 1; i >= 0; i--) if (ZOOM_STEPS[i] < scale - STEP_SLACK) return ZOOM_STEPS[i];
  return ZOOM_STEPS[0];
}

// Ctrl with the mouse wheel: a factor per wheel movement.
export function wheelFactor(deltaY: number): number {
  return Math.exp(-deltaY / 300);
}

export interface Box {
  left: number;
  top: number;
  right: number;
  bottom: number;
}

// The viewing area less the side elements that overlap it from its left or right edge.
export function usableArea(container: Box, sides: Box[]): Box {
  let left = container.left;
  let right = container.right;
  const middle = (container.left + container.right) / 2;
  for (const side of sides) {
    if (side.right <= container.left || side.left >= container.right) continue;
    if (side.bottom <= container.top || side.top >= container.bottom) continue;
    if (side.left <= container.left + 1 || (side.right < middle && side.left < middle)) left = Math.max(left, side.right);
    else if (side.right >= container.right - 1 || side.left > middle) right = Math.min(right, side.left);
  }
  if (right < left) right = left;
  return { left, top: container.top, right, bottom: container.bottom };
}

export interface FitInput {
  // The scale the page sizes below were measured at.
  scale: number;
  usableWidth: number;
  usableHeight: number;
  // Width on screen of the current page, or of both pages of its spread.
  spreadWidth: number;
  // Height on screen of the tallest page shown.
  tallestHeight: number;
  landscape: boolean;
}

export function widthFit(input: FitInput): number {
  return (input.scale * Math.max(1, input.usableWidth - 28)) / Math.max(1e-6, input.spreadWidth);
}

export function heightFit(input: FitInput): number {
  return (input.scale * Math.max(1, input.usableHeight - 24)) / Math.max(1e-6, input.tallestHeight);
}

// The scale of a fit mode ("page-height" and "page-content" are computed elsewhere).
export function fitScale(mode: "auto" | "page-width" | "page-fit", input: FitInput): number {
  const width = widthFit(input);
  if (mode === "page-width") return clampScale(width);
  const height = heightFit(input);
  if (mode === "page-fit") return clampScale(Math.min(width, height));
  return clampScale(Math.min(1.25, width, input.landscape ? height : Infinity));
}

// "Fit height": the unscaled page height against the usable height.
export function fitHeightScale(usableHeight: number, unscaledHeight: number): number {
  return clampScale(Math.max(1, usableHeight - 24) / Math.max(1e-6, unscaledHeight));
}

// "Fit visible content": the text's bounding box (in unscaled screen units) against the usable area.
export function fitContentScale(usableWidth: number, usableHeight: number, boxWidth: number, boxHeight: number): number {
  return clampScale(Math.min((usableWidth - 24) / Math.max(1e-6, boxWidth), (usableHeight - 24) / Math.max(1e-6, boxHeight)));
}

// The default scale of a document opened without a stored position.
export function defaultScale(slideDeck: boolean, windowWidth: number): FitMode {
  if (slideDeck) return "page-fit";
  return windowWidth < 900 ? "page-width" : "auto";
}

// Page Up / Page Down on the zoom slider jump through these per cent values.
export const SLIDER_STOPS = [50, 75, 100, 150, 200] as const;

export function sliderJump(percent: number, up: boolean): number {
  if (up) {
    for (const stop of SLIDER_STOPS) if (stop > percent) return stop;
    return SLIDER_STOPS[SLIDER_STOPS.length - 1];
  }
  for (let i = SLIDER_STOPS.length - 1; i >= 0; i--) if (SLIDER_STOPS[i] < percent) return SLIDER_STOPS[i];
  return SLIDER_STOPS[0];
}
