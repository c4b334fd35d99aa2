// The page preview of the print and edit-text dialogs: one PDF at a time (a new one cancels
// the renders of the last), one page drawn by pdf.js into a PNG image within a time limit.
import { t } from "../i18n/i18n";
import { loadPdf, type LoadedPdf } from "./loader";
import { renderToCanvas } from "./render";

export const PREVIEW_TIME_LIMIT_MS = 45_000;
const MAX_SIDE = 8192;
const MAX_PIXELS = 8_000_000;

export class PreviewError extends Error {}

export interface PreviewImage {
  // An object URL of the PNG; release it with PagePreview.release.
  url: string;
  // The page's size in points, as shown (its rotation applied).
  width: number;
  height: number;
}

const tooLong = () => t("Editing took too long. Close the editor and try again.", "Düzenleme çok uzun sürdü. Düzenleyiciyi kapatıp yeniden deneyin.");
const invalidPage = () => t("Choose a valid PDF page.", "Geçerli bir PDF sayfası seçin.");
const notEncoded = () => t("Couldn't display the edited page. Try previewing again.", "Düzenlenen sayfa gösterilemedi. Önizlemeyi yeniden deneyin.");

// Pixels per point: sharp enough for a dialog, within the canvas limits of every engine.
export function previewScale(width: number, height: number, pixelRatio = globalThis.devicePixelRatio || 1): number {
  const scale = Math.min(2, 1200 / width) * Math.min(pixelRatio, 2);
  return Math.min(scale, MAX_SIDE / width, MAX_SIDE / height, Math.sqrt(MAX_PIXELS / (width * height)));
}

function pngOf(canvas: HTMLCanvasElement): Promise<Blob> {
  return new Promise((resolve, reject) => {
    try {
      canvas.toBlob((blob) => (blob ? resolve(blob) : reject(new PreviewError(notEncoded()))), "image/png");
    } catch {
      reject(new PreviewError(notEncoded()));
    }
  });
}

export class PagePreview {
  private loaded: LoadedPdf | null = null;
  private loading: Promise<LoadedPdf> | null = null;
  private renders = new AbortController();
  private destroyed = false;

  // Loads the PDF in place of the last one; answers its page count.
  async load(bytes: Uint8Array): Promise<number> {
    this.renders.abort();
    this.renders = new AbortController();
    const previous = this.loaded;
    this.loaded = null;
    if (previous) void previous.destroy();
    const loading = loadPdf(bytes, { signal: this.renders.signal });
    this.loading = loading;
    const pdf = await loading;
    if (this.loading !== loading || this.destroyed) {
      void pdf.destroy();
      throw new PreviewError("cancelled");
    }
    this.loaded = pdf;
    return pdf.pageCount;
  }

  // Draws a page (from 1) of the loaded PDF, at the dialogs' scale unless the caller gives
  // its own (pixels per point for the page's size).
  async render(pageNumber: number, scaleFor: (width: number, height: number) => number = previewScale): Promise<PreviewImage> {
    const pdf = this.loaded ?? (this.loading ? await this.loading : null);
    if (!pdf || this.destroyed) throw new PreviewError(invalidPage());
    const signal = this.renders.signal;
    const controller = new AbortController();
    const stop = () => controller.abort();
    signal.addEventListener("abort", stop, { once: true });
    let size = { width: 0, height: 0 };
    let timer: ReturnType<typeof setTimeout> | undefined;
    const limit = new Promise<never>((_, reject) => {
      timer = setTimeout(() => {
        controller.abort();
        reject(new PreviewError(tooLong()));
      }, PREVIEW_TIME_LIMIT_MS);
    });
    try {
      const drawing = renderToCanvas(
        pdf.doc,
        pageNumber,
        (width, height) => {
          if (!(Number.isFinite(width) && Number.isFinite(height) && width > 0 && height > 0)) throw new PreviewError(invalidPage());
          size = { width, height };
          return scaleFor(width, height);
        },
        0,
        controller.signal,
      );
      const canvas = await Promise.race([drawing, limit]);
      const blob = await Promise.race([pngOf(canvas), limit]);
      canvas.width = canvas.height = 0;
      if (signal.aborted) throw new PreviewError("cancelled");
      return { url: URL.createObjectURL(blob), ...size };
    } finally {
      clearTimeout(timer);
      signal.removeEventListener("abort", stop);
    }
  }

  release(image: PreviewImage | null): void {
    if (image) URL.revokeObjectURL(image.url);
  }

  destroy(): void {
    this.destroyed = true;
    this.renders.abort();
    this.loading = null;
    const pdf = this.loaded;
    this.loaded = null;
    if (pdf) void pdf.destroy();
  }
}
