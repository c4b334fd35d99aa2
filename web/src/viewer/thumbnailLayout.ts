// The thumbnail grid's layout: columns, one scale for every page, rows and which rows exist.

export const FALLBACK_SIZE = { width: 595.28, height: 841.89 };
export const MIN_THUMB_WIDTH = 96;
export const CELL_GAP = 12;
export const LABEL_HEIGHT = 22;

export interface PageSize {
  width: number;
  height: number;
}

export function columnsFor(panelWidth: number): number {
  return panelWidth - CELL_GAP >= 3 * (MIN_THUMB_WIDTH + CELL_GAP) ? 3 : 2;
}

export interface Layout {
  columns: number;
  cellWidth: number;
  scale: number;
  rowTops: number[];
  rowHeights: number[];
  total: number;
}

// One scale fits the widest page into a cell; a thumbnail's longer side is at least 40 pixels.
export function thumbSize(size: PageSize, scale: number): PageSize {
  const longer = Math.max(size.width, size.height);
  const s = Math.max(scale, 40 / Math.max(1e-6, longer));
  return { width: Math.round(size.width * s), height: Math.round(size.height * s) };
}

export function layout(panelWidth: number, sizes: PageSize[]): Layout {
  const columns = columnsFor(panelWidth);
  const cellWidth = Math.max(MIN_THUMB_WIDTH, Math.floor((panelWidth - CELL_GAP * (columns + 1)) / columns));
  const widest = sizes.reduce((w, s) => Math.max(w, s.width), 1);
  const scale = cellWidth / widest;
  const rowTops: number[] = [];
  const rowHeights: number[] = [];
  let top = CELL_GAP;
  for (let i = 0; i < sizes.length; i += columns) {
    let tallest = 0;
    for (let k = i; k < Math.min(sizes.length, i + columns); k++) tallest = Math.max(tallest, thumbSize(sizes[k], scale).height);
    rowTops.push(top);
    rowHeights.push(tallest + LABEL_HEIGHT);
    top += tallest + LABEL_HEIGHT + CELL_GAP;
  }
  return { columns, cellWidth, scale, rowTops, rowHeights, total: top };
}

// Rows within 480 pixels above and below the visible area, plus two rows either side.
export function rowsToShow(l: Layout, scrollTop: number, height: number): [number, number] {
  const from = scrollTop - 480;
  const to = scrollTop + height + 480;
  let first = 0;
  while (first < l.rowTops.length && l.rowTops[first] + l.rowHeights[first] < from) first++;
  let last = first;
  while (last < l.rowTops.length && l.rowTops[last] <= to) last++;
  return [Math.max(0, first - 2), Math.min(l.rowTops.length - 1, last + 1)];
}

// Whether a row is within 400 pixels of the visible area (its thumbnails render).
export function rowNearView(l: Layout, row: number, scrollTop: number, height: number): boolean {
  const top = l.rowTops[row];
  const bottom = top + l.rowHeights[row];
  return bottom >= scrollTop - 400 && top <= scrollTop + height + 400;
}
