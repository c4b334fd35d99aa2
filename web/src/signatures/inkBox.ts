// Background removal for photographed or drawn signatures: paper becomes transparent, ink a
// near-black, and the result is cut to the ink with a small margin.
import { t } from "../i18n/i18n";

export interface Pixels {
  width: number;
  height: number;
  data: Uint8ClampedArray<ArrayBuffer>;
}

export const SENSITIVITY_MIN = 70;
export const SENSITIVITY_MAX = 245;
export const SENSITIVITY_DEFAULT = 180;
export const PHOTO_MAX_SIDE = 1600;
const MARGIN = 4;

export function noSignatureSentence(): string {
  return t("No signature found. Crop closer or increase ink sensitivity.", "İmza bulunamadı. Daha yakından kırpın veya mürekkep hassasiyetini artırın.");
}

// The scale a photo is drawn at so that its longer side is at most 1,600 pixels.
export function photoScale(width: number, height: number): number {
  return Math.min(1, PHOTO_MAX_SIDE / Math.max(width, height, 1));
}

// The scale the crop box is drawn at before the ink is found.
export function boxScale(width: number, height: number): number {
  return Math.min(1, 1200 / Math.max(width, 1), 600 / Math.max(height, 1));
}

// Turns the pixels into ink over transparency in place and returns the ink box cut out with its
// margin, or the sentence when there is too little ink.
export function removeBackground(pixels: Pixels, sensitivity: number): Pixels | string {
  const s = Math.min(SENSITIVITY_MAX, Math.max(SENSITIVITY_MIN, Number.isFinite(sensitivity) ? sensitivity : SENSITIVITY_DEFAULT));
  const { width, height, data } = pixels;
  let left = width;
  let top = height;
  let right = -1;
  let bottom = -1;
  for (let y = 0; y < height; y++) {
    for (let x = 0; x < width; x++) {
      const i = (y * width + x) * 4;
      const tone = Math.min(data[i], data[i + 1], data[i + 2]);
      const alpha = (data[i + 3] / 255) * Math.min(255, Math.max(0, (s - tone) * 4));
      data[i] = 25;
      data[i + 1] = 25;
      data[i + 2] = 25;
      data[i + 3] = alpha;
      if (data[i + 3] > 40) {
        if (x < left) left = x;
        if (x > right) right = x;
        if (y < top) top = y;
        if (y > bottom) bottom = y;
      }
    }
  }
  const inkWidth = right - left;
  const inkHeight = bottom - top;
  if (right < 0 || inkWidth < 8 || inkHeight < 3) return noSignatureSentence();
  const outWidth = inkWidth + 2 * MARGIN + 1;
  const outHeight = inkHeight + 2 * MARGIN + 1;
  const out = new Uint8ClampedArray(outWidth * outHeight * 4);
  for (let y = top; y <= bottom; y++) {
    const from = (y * width + left) * 4;
    out.set(data.subarray(from, from + (inkWidth + 1) * 4), ((y - top + MARGIN) * outWidth + MARGIN) * 4);
  }
  return { width: outWidth, height: outHeight, data: out };
}
