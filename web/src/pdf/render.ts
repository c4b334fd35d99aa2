// Drawing pages with pdf.js: the library thumbnail and snapshot captures.
import type { PDFDocumentProxy } from "pdfjs-dist";
import { getPage } from "./loader";

export async function renderToCanvas(
  doc: PDFDocumentProxy,
  pageNumber: number,
  scaleFor: (width: number, height: number) => number,
  extraRotation = 0,
  signal?: AbortSignal,
): Promise<HTMLCanvasElement> {
  const page = await getPage(doc, pageNumber);
  const rotation = (((page.rotate + extraRotation) % 360) + 360) % 360;
  const base = page.getViewport({ scale: 1, rotation });
  const scale = scaleFor(base.width, base.height);
  const viewport = page.getViewport({ scale, rotation });
  const canvas = document.createElement("canvas");
  canvas.width = Math.max(1, Math.floor(viewport.width));
  canvas.height = Math.max(1, Math.floor(viewport.height));
  const context = canvas.getContext("2d");
  if (!context) throw new Error("canvas");
  context.fillStyle = "#ffffff";
  context.fillRect(0, 0, canvas.width, canvas.height);
  const task = page.render({ canvas, canvasContext: context, viewport, background: "#ffffff" });
  const cancel = () => task.cancel();
  signal?.addEventListener("abort", cancel, { once: true });
  try {
    await task.promise;
  } finally {
    signal?.removeEventListener("abort", cancel);
  }
  return canvas;
}

// Page 1, 220 pixels wide, as a JPEG data URL of quality 0.8.
export async function thumbnailOf(doc: PDFDocumentProxy): Promise<string | undefined> {
  try {
    const canvas = await renderToCanvas(doc, 1, (width) => 220 / width);
    return canvas.toDataURL("image/jpeg", 0.8);
  } catch {
    return undefined;
  }
}

export function captureScale(width: number, height: number): number {
  return Math.min(2, 3200 / Math.max(width, height), Math.sqrt(8_000_000 / (width * height)));
}

export interface Region {
  left: number;
  top: number;
  right: number;
  bottom: number;
}

// The pixel rectangle of a region given as fractions of the page as shown.
export function regionPixels(region: Region, width: number, height: number) {
  const x = Math.floor(region.left * width);
  const y = Math.floor(region.top * height);
  return {
    x,
    y,
    width: Math.max(1, Math.ceil(region.right * width) - x),
    height: Math.max(1, Math.ceil(region.bottom * height) - y),
  };
}

export class CaptureError extends Error {}

// A region of a page as PNG bytes, drawn with marks at the capture scale.
export async function capturePng(
  doc: PDFDocumentProxy,
  pageNumber: number,
  region: Region,
  viewRotation: number,
): Promise<Uint8Array> {
  const canvas = await renderToCanvas(doc, pageNumber, captureScale, viewRotation);
  const cut = regionPixels(region, canvas.width, canvas.height);
  const out = document.createElement("canvas");
  out.width = cut.width;
  out.height = cut.height;
  const context = out.getContext("2d");
  if (!context) throw new CaptureError("canvas");
  context.drawImage(canvas, cut.x, cut.y, cut.width, cut.height, 0, 0, cut.width, cut.height);
  const blob = await new Promise<Blob | null>((resolve) => out.toBlob(resolve, "image/png"));
  if (!blob) throw new CaptureError("png");
  return new Uint8Array(await blob.arrayBuffer());
}
