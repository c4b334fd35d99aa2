// A text selection as redaction regions: each of its line boxes in the page space of the page
// it lies on (the redaction workspace turns the words they cover into one mark per line).
import type { ViewerController } from "./viewerController";

export interface SelectionRegion {
  page: number;
  rect: [number, number, number, number];
}

type Viewport = { convertToPdfPoint(x: number, y: number): number[] };

export function selectionRegions(viewer: ViewerController, range: Range, container: ParentNode = document): SelectionRegion[] {
  const pageDivs = Array.from(container.querySelectorAll<HTMLElement>(".page[data-page-number]"));
  const out: SelectionRegion[] = [];
  for (const r of Array.from(range.getClientRects())) {
    if (r.width <= 0 || r.height <= 0) continue;
    const cx = (r.left + r.right) / 2;
    const cy = (r.top + r.bottom) / 2;
    const div = pageDivs.find((d) => {
      const b = d.getBoundingClientRect();
      return cx >= b.left && cx <= b.right && cy >= b.top && cy <= b.bottom;
    });
    if (!div) continue;
    const page = Number(div.dataset.pageNumber);
    const viewport = viewer.pdfViewer?.getPageView(page - 1)?.viewport as Viewport | undefined;
    if (!viewport || !Number.isInteger(page)) continue;
    const origin = div.getBoundingClientRect();
    const [x0, y0] = viewport.convertToPdfPoint(r.left - origin.left - div.clientLeft, r.bottom - origin.top - div.clientTop);
    const [x1, y1] = viewport.convertToPdfPoint(r.right - origin.left - div.clientLeft, r.top - origin.top - div.clientTop);
    out.push({ page, rect: [Math.min(x0, x1), Math.min(y0, y1), Math.max(x0, x1), Math.max(y0, y1)] });
  }
  return out;
}
