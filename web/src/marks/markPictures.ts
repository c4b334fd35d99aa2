// Small pictures of single marks for the lists: the mark's region drawn with and without the
// mark, keeping only what the mark changed. Made one at a time, the last 96 kept.
import type { DocumentMark, EmbeddedMark } from "./types";
import { rectOf } from "./types";
import { t } from "../i18n/i18n";

export const notVisible = () => t("Mark not visible", "İşaret görünmüyor");
const CACHE_SIZE = 96;

export interface PictureGeometry {
  region: [number, number, number, number];
  scale: number;
  width: number;
  height: number;
}

// The rectangle plus 4 points each side, at min(2, 240 / width, 68 / height).
export function pictureGeometry(rect: [number, number, number, number]): PictureGeometry | null {
  const x0 = Math.min(rect[0], rect[2]) - 4;
  const y0 = Math.min(rect[1], rect[3]) - 4;
  const x1 = Math.max(rect[0], rect[2]) + 4;
  const y1 = Math.max(rect[1], rect[3]) + 4;
  const w = x1 - x0;
  const h = y1 - y0;
  if (!(w > 0 && h > 0) || !Number.isFinite(w + h)) return null;
  const scale = Math.min(2, 240 / w, 68 / h);
  return { region: [x0, y0, x1, y1], scale, width: Math.max(1, Math.round(w * scale)), height: Math.max(1, Math.round(h * scale)) };
}

// Pixels whose summed RGB difference exceeds 30 keep the marked colour where the unmarked one
// is near white, else the last such colour on their row; everything else is white.
export function keepDifferences(marked: ArrayLike<number>, unmarked: ArrayLike<number>, width: number, height: number): { pixels: Uint8ClampedArray<ArrayBuffer>; changed: boolean } {
  const out = new Uint8ClampedArray(new ArrayBuffer(width * height * 4)).fill(255);
  let changed = false;
  for (let y = 0; y < height; y++) {
    let last: [number, number, number] | null = null;
    for (let x = 0; x < width; x++) {
      const i = (y * width + x) * 4;
      const diff = Math.abs(marked[i] - unmarked[i]) + Math.abs(marked[i + 1] - unmarked[i + 1]) + Math.abs(marked[i + 2] - unmarked[i + 2]);
      if (diff <= 30) continue;
      changed = true;
      const white = unmarked[i] > 235 && unmarked[i + 1] > 235 && unmarked[i + 2] > 235;
      const here: [number, number, number] = [marked[i], marked[i + 1], marked[i + 2]];
      if (white) last = here;
      const colour = white ? here : (last ?? here);
      out[i] = colour[0];
      out[i + 1] = colour[1];
      out[i + 2] = colour[2];
    }
  }
  return { pixels: out, changed };
}

export function pictureKey(mark: EmbeddedMark | DocumentMark, embedded: boolean): string {
  return JSON.stringify([embedded, mark.page, mark.type, mark.color, mark.data ?? null]);
}

// The most recently used pictures, at most 96.
export class PictureCache<T> {
  private entries = new Map<string, T>();
  constructor(private readonly limit = CACHE_SIZE) {}

  get(key: string): T | undefined {
    const value = this.entries.get(key);
    if (value !== undefined) {
      this.entries.delete(key);
      this.entries.set(key, value);
    }
    return value;
  }

  set(key: string, value: T): void {
    this.entries.delete(key);
    this.entries.set(key, value);
    while (this.entries.size > this.limit) this.entries.delete(this.entries.keys().next().value as string);
  }

  get size(): number {
    return this.entries.size;
  }
}

// Draws a page region of a document into RGBA pixels, with or without its annotations.
export type RegionRenderer = (source: "current" | Uint8Array, page: number, geometry: PictureGeometry, withMarks: boolean) => Promise<Uint8ClampedArray>;

export class MarkPictures {
  private cache = new PictureCache<string>();
  private queue: Promise<unknown> = Promise.resolve();

  // `written` gives the PDF bytes with a live mark of a page-drawn kind written in.
  constructor(
    private readonly render: RegionRenderer,
    private readonly written: (mark: DocumentMark) => Promise<Uint8Array>,
  ) {}

  // A PNG data URL of the mark, or "Mark not visible".
  picture(mark: DocumentMark | EmbeddedMark, embedded: boolean): Promise<string> {
    const key = pictureKey(mark, embedded);
    const known = this.cache.get(key);
    if (known) return Promise.resolve(known);
    const made = this.queue.then(() => this.make(mark, embedded, key));
    this.queue = made.catch(() => undefined);
    return made;
  }

  private async make(mark: DocumentMark | EmbeddedMark, embedded: boolean, key: string): Promise<string> {
    const known = this.cache.get(key);
    if (known) return known;
    const rect = rectOf(mark.data);
    const geometry = rect && pictureGeometry(rect);
    if (!geometry) return notVisible();
    // Highlights and ink are pdf.js's to draw from its storage; other live kinds are written first.
    const source: "current" | Uint8Array = embedded || mark.type === "highlight" || mark.type === "ink" ? "current" : await this.written(mark as DocumentMark);
    const withMark = await this.render(source, mark.page, geometry, true);
    const without = await this.render("current", mark.page, geometry, false);
    const { pixels, changed } = keepDifferences(withMark, without, geometry.width, geometry.height);
    if (!changed) return notVisible();
    const canvas = document.createElement("canvas");
    canvas.width = geometry.width;
    canvas.height = geometry.height;
    const ctx = canvas.getContext("2d");
    if (!ctx) return notVisible();
    ctx.putImageData(new ImageData(pixels, geometry.width, geometry.height), 0, 0);
    const url = canvas.toDataURL("image/png");
    this.cache.set(key, url);
    return url;
  }
}
