// The page preview both placement steps draw on: the page rendered to fit 480 × 580 pixels,
// its box in PDF points, and pointer positions turned into page points.
import { useEffect, useRef, useState, type ReactNode } from "react";
import { t } from "../i18n/i18n";
import { renderToCanvas } from "../pdf/render";
import type { DocumentController } from "../workspace/documentController";

type Rect = [number, number, number, number];

// Arrow keys move a placed box by 5 points; Enter and space place it where it is.
export const KEY_STEPS: Record<string, [number, number]> = { ArrowLeft: [-5, 0], ArrowRight: [5, 0], ArrowUp: [0, 5], ArrowDown: [0, -5], Enter: [0, 0], " ": [0, 0] };

export function usePagePreview(view: DocumentController, page: number) {
  const host = useRef<HTMLDivElement>(null);
  const [box, setBox] = useState<Rect | null>(null);
  const [scale, setScale] = useState(1);
  const [error, setError] = useState<string | null>(null);

  useEffect(() => {
    const pdf = view.doc?.pdf.doc;
    if (!pdf) return;
    let live = true;
    void (async () => {
      try {
        const p = await pdf.getPage(page);
        const vb = p.view as number[];
        let s = 1;
        const canvas = await renderToCanvas(pdf, page, (w, h) => (s = Math.min(480 / w, 580 / h)));
        if (!live) return;
        setScale(s);
        setBox([vb[0], vb[1], vb[2], vb[3]]);
        host.current?.replaceChildren(canvas);
      } catch (e) {
        if (live) setError(t("Couldn't preview this page: ", "Bu sayfa önizlenemedi: ") + String((e as Error)?.message ?? e));
      }
    })();
    return () => {
      live = false;
    };
  }, [view, page]);

  const pdfPoint = (clientX: number, clientY: number): [number, number] | null => {
    const el = host.current;
    if (!el || !box) return null;
    const r = el.getBoundingClientRect();
    return [box[0] + (clientX - r.left) / scale, box[3] - (clientY - r.top) / scale];
  };
  // Where a rectangle in page points sits over the preview, in CSS pixels.
  const frame = (rect: Rect) => (box ? { left: (rect[0] - box[0]) * scale, top: (box[3] - rect[3]) * scale, width: (rect[2] - rect[0]) * scale, height: (rect[3] - rect[1]) * scale } : {});
  return { host, box, error, pdfPoint, frame };
}

// The preview's surface: a press or drag moves the box to the pointer, keys go to `onKey`.
export function PreviewSurface({ preview, onKey, moveTo, children }: { preview: ReturnType<typeof usePagePreview>; onKey: (e: React.KeyboardEvent) => void; moveTo: (point: [number, number]) => void; children: ReactNode }) {
  return (
    <div
      className="signature-page"
      tabIndex={0}
      role="application"
      aria-label={t("Place on page", "Sayfaya yerleştir")}
      onKeyDown={onKey}
      onPointerDown={(e) => {
        const p = preview.pdfPoint(e.clientX, e.clientY);
        if (p) moveTo(p);
        e.currentTarget.setPointerCapture?.(e.pointerId);
      }}
      onPointerMove={(e) => {
        if (e.buttons !== 1) return;
        const p = preview.pdfPoint(e.clientX, e.clientY);
        if (p) moveTo(p);
      }}
    >
      <div ref={preview.host} />
      {children}
    </div>
  );
}
