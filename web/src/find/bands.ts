// The find box's bands: one element per line rectangle of a match, laid over the page view in
// percentages of it, the current match stronger.
import type { Match } from "../actionTools/pageText";

export const BAND_CLASS = "quenlow-search-highlight-band";
const LAYER_CLASS = "quenlow-search-layer";

export interface BandSource {
  matches: Match[];
  index: number;
  onPage(page: number): { match: Match; index: number }[];
}

export interface BandViewport {
  width: number;
  height: number;
  convertToViewportRectangle(rect: number[]): number[];
}

const ACTIVE_STYLE = "background: rgba(245, 158, 11, 0.50); outline: 2px solid #d97706; z-index: 2;";
const OTHER_STYLE = "background: rgba(255, 216, 77, 0.42); outline: 1px solid rgba(217, 119, 6, 0.30); z-index: 1;";

function pagesOf(container: HTMLElement): HTMLElement[] {
  return Array.from(container.querySelectorAll<HTMLElement>(".page[data-page-number]"));
}

export function clearBands(container: HTMLElement, page?: HTMLElement): void {
  for (const layer of Array.from((page ?? container).querySelectorAll(`.${LAYER_CLASS}`))) layer.remove();
}

function drawPage(div: HTMLElement, entries: { match: Match; index: number }[], active: number, viewport: BandViewport): void {
  clearBands(div, div);
  if (entries.length === 0) return;
  const layer = document.createElement("div");
  layer.className = LAYER_CLASS;
  layer.setAttribute("aria-hidden", "true");
  const { width, height } = viewport;
  if (!(width > 0 && height > 0)) return;
  for (const { match, index } of entries) {
    for (const rect of match.lineRects) {
      const [a, b, c, d] = viewport.convertToViewportRectangle(rect);
      let left = Math.min(a, c);
      let top = Math.min(b, d);
      let w = Math.abs(c - a);
      let h = Math.abs(d - b);
      if (w < 8) {
        left -= (8 - w) / 2;
        w = 8;
      }
      if (h < 10) {
        top -= (10 - h) / 2;
        h = 10;
      }
      const band = document.createElement("div");
      band.className = index === active ? `${BAND_CLASS} is-active` : BAND_CLASS;
      band.dataset.searchMatchIndex = String(index);
      band.style.cssText =
        `position: absolute; left: ${(left / width) * 100}%; top: ${(top / height) * 100}%; width: ${(w / width) * 100}%; height: ${(h / height) * 100}%;` +
        ` border-radius: 3px; mix-blend-mode: multiply; pointer-events: none; ${index === active ? ACTIVE_STYLE : OTHER_STYLE}`;
      layer.append(band);
    }
  }
  div.append(layer);
}

// Redraws the bands of one page, or of every page shown; the container carries
// `data-direct-search` while there are matches (the viewer library's own highlights hide).
export function drawBands(container: HTMLElement, source: BandSource, viewportOf: (page: number) => BandViewport | null, page?: number): void {
  if (source.matches.length === 0) {
    container.removeAttribute("data-direct-search");
    clearBands(container);
    return;
  }
  container.setAttribute("data-direct-search", "");
  const divs = page === undefined ? pagesOf(container) : pagesOf(container).filter((d) => Number(d.dataset.pageNumber) === page);
  for (const div of divs) {
    const number = Number(div.dataset.pageNumber);
    const entries = source.onPage(number);
    const viewport = entries.length > 0 ? viewportOf(number) : null;
    if (!viewport) {
      clearBands(div, div);
      continue;
    }
    drawPage(div, entries, source.index, viewport);
  }
}

// Bands on the current page (the test driver's count).
export function bandsOnPage(container: HTMLElement, page: number): number {
  const div = container.querySelector(`.page[data-page-number="${page}"]`);
  return div ? div.querySelectorAll(`.${BAND_CLASS}`).length : 0;
}
