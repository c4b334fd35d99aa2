// The arithmetic of marks: selection boxes to quad points, line rectangles merged, pins and
// bands, colours.
export interface Box {
  x: number;
  y: number;
  width: number;
  height: number;
}

// pdf.js's raw page dimensions: the page box size and its origin, in PDF points.
export interface PageDims {
  pageWidth: number;
  pageHeight: number;
  pageX: number;
  pageY: number;
}

// Selection boxes in page fractions (top-left origin) to quad points: per box (x1, y1), (x2, y1),
// (x1, y2), (x2, y2) with y1 the top.
export function quadsFromBoxes(boxes: Box[], dims: PageDims): number[] {
  const quads: number[] = [];
  for (const b of boxes) {
    const x1 = b.x * dims.pageWidth + dims.pageX;
    const y1 = (1 - b.y) * dims.pageHeight + dims.pageY;
    const x2 = x1 + b.width * dims.pageWidth;
    const y2 = y1 - b.height * dims.pageHeight;
    quads.push(x1, y1, x2, y1, x1, y2, x2, y2);
  }
  return quads;
}

export function quadBounds(quads: number[]): [number, number, number, number] | null {
  if (quads.length < 8 || quads.length % 8 !== 0) return null;
  let x1 = Infinity;
  let y1 = Infinity;
  let x2 = -Infinity;
  let y2 = -Infinity;
  for (let i = 0; i < quads.length; i += 2) {
    x1 = Math.min(x1, quads[i]);
    x2 = Math.max(x2, quads[i]);
    y1 = Math.min(y1, quads[i + 1]);
    y2 = Math.max(y2, quads[i + 1]);
  }
  return [x1, y1, x2, y2];
}

export interface ScreenRect {
  left: number;
  top: number;
  right: number;
  bottom: number;
}

const NEAR = 2;

// Rectangles sorted by top then left; rectangles of one line (top and bottom within 2 pixels)
// that touch within 2 pixels become one.
export function mergeLineRects(rects: ScreenRect[]): ScreenRect[] {
  const sorted = rects.filter((r) => r.right > r.left && r.bottom > r.top).sort((a, b) => a.top - b.top || a.left - b.left);
  const out: ScreenRect[] = [];
  for (const r of sorted) {
    const same = out.find((m) => Math.abs(m.top - r.top) <= NEAR && Math.abs(m.bottom - r.bottom) <= NEAR && r.left <= m.right + NEAR && r.right >= m.left - NEAR);
    if (same) {
      same.left = Math.min(same.left, r.left);
      same.right = Math.max(same.right, r.right);
      same.top = Math.min(same.top, r.top);
      same.bottom = Math.max(same.bottom, r.bottom);
    } else out.push({ ...r });
  }
  return out;
}

// Client rectangles of a page's selected text kept for marking: non-empty, vertical centre on
// the canvas, overlapping it horizontally, clipped to it.
export function clipToCanvas(rects: ScreenRect[], canvas: ScreenRect): ScreenRect[] {
  const out: ScreenRect[] = [];
  for (const r of rects) {
    if (r.right - r.left <= 0 || r.bottom - r.top <= 0) continue;
    const middle = (r.top + r.bottom) / 2;
    if (middle < canvas.top || middle > canvas.bottom) continue;
    if (r.right <= canvas.left || r.left >= canvas.right) continue;
    out.push({ left: Math.max(r.left, canvas.left), right: Math.min(r.right, canvas.right), top: Math.max(r.top, canvas.top), bottom: Math.min(r.bottom, canvas.bottom) });
  }
  return out;
}

// A screen point (y down) turned clockwise by quarter turns.
function turned([x, y]: [number, number], quarters: number): [number, number] {
  switch (((quarters % 4) + 4) % 4) {
    case 1:
      return [-y, x];
    case 2:
      return [-x, -y];
    case 3:
      return [y, -x];
    default:
      return [x, y];
  }
}

function turnedRect(r: ScreenRect, quarters: number): ScreenRect {
  const [ax, ay] = turned([r.left, r.top], quarters);
  const [bx, by] = turned([r.right, r.bottom], quarters);
  return { left: Math.min(ax, bx), top: Math.min(ay, by), right: Math.max(ax, bx), bottom: Math.max(ay, by) };
}

// Client rectangles of text that runs `quarters` quarter turns clockwise from left to right on
// the screen, merged per line and made quad points in the text's own order: its top-left,
// top-right, bottom-left and bottom-right, so that a strike-out runs along the text and an
// underline lies under it on a turned page too.
export function textQuads(rects: ScreenRect[], quarters: number, toPdf: (x: number, y: number) => [number, number]): number[] {
  const upright = mergeLineRects(rects.map((r) => turnedRect(r, -quarters)));
  const quads: number[] = [];
  for (const r of upright) {
    for (const corner of [[r.left, r.top], [r.right, r.top], [r.left, r.bottom], [r.right, r.bottom]] as [number, number][]) quads.push(...toPdf(...turned(corner, quarters)));
  }
  return quads;
}

// Relative luminance (sRGB) of a hex colour.
export function luminance(hex: string): number {
  const channel = (i: number) => {
    const c = parseInt(hex.slice(i, i + 2), 16) / 255;
    return c <= 0.04045 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4;
  };
  return 0.2126 * channel(1) + 0.7152 * channel(3) + 0.0722 * channel(5);
}

export const pinInk = (hex: string) => (luminance(hex) < 0.179 ? "#ffffff" : "#1c1b19");

export function hexToBytes(hex: string): [number, number, number] {
  return [parseInt(hex.slice(1, 3), 16), parseInt(hex.slice(3, 5), 16), parseInt(hex.slice(5, 7), 16)];
}

export function bytesToHex(bytes: unknown): string | null {
  if (!Array.isArray(bytes) && !(bytes instanceof Uint8ClampedArray) && !(bytes instanceof Uint8Array)) return null;
  const list = Array.from(bytes as ArrayLike<number>);
  if (list.length !== 3 || !list.every((n) => Number.isFinite(n))) return null;
  return "#" + list.map((n) => Math.min(255, Math.max(0, Math.round(n))).toString(16).padStart(2, "0")).join("");
}

// A comment pin's square, ±10 points around the point, kept inside the page box.
export function pinRect(x: number, y: number, view: [number, number, number, number]): [number, number, number, number] {
  const cx = Math.min(view[2] - 10, Math.max(view[0] + 10, x));
  const cy = Math.min(view[3] - 10, Math.max(view[1] + 10, y));
  return [cx - 10, cy - 10, cx + 10, cy + 10];
}

// Where a PDF comment pin stands, in PDF space. Flagged NoRotate (16; this program's pins),
// its icon stays upright on a turned page, standing right and down on the screen from its
// Rect's top-left corner, as viewers draw it; otherwise it covers its Rect.
export function pinPlace(rect: [number, number, number, number], flags: number, rotation: number): [number, number, number, number] {
  const x = Math.min(rect[0], rect[2]);
  const y = Math.max(rect[1], rect[3]);
  const w = Math.abs(rect[2] - rect[0]);
  const h = Math.abs(rect[3] - rect[1]);
  if (!(flags & 16)) return [x, Math.min(rect[1], rect[3]), x + w, y];
  switch (((rotation % 360) + 360) % 360) {
    case 90:
      return [x, y, x + h, y + w];
    case 180:
      return [x - w, y, x, y + h];
    case 270:
      return [x - h, y - w, x, y];
    default:
      return [x, y - h, x + w, y];
  }
}

// A shape shorter than 2 points is not made.
export function longEnough(points: [number, number, number, number]): boolean {
  return Math.hypot(points[2] - points[0], points[3] - points[1]) >= 2;
}

// Shift: a square or circle (side the larger distance), or a line snapped to 45°.
export function constrained(kind: string, x0: number, y0: number, x1: number, y1: number): [number, number] {
  const dx = x1 - x0;
  const dy = y1 - y0;
  if (kind === "rectangle" || kind === "ellipse") {
    const side = Math.max(Math.abs(dx), Math.abs(dy));
    return [x0 + Math.sign(dx || 1) * side, y0 + Math.sign(dy || 1) * side];
  }
  const length = Math.hypot(dx, dy);
  const angle = Math.round(Math.atan2(dy, dx) / (Math.PI / 4)) * (Math.PI / 4);
  return [x0 + Math.cos(angle) * length, y0 + Math.sin(angle) * length];
}

// From underline or strikeout quads to a comment's bands: one box per quad and their bounds.
export function bandsFromQuads(quads: number[]): { highlightRects: [number, number, number, number][]; highlightRect: [number, number, number, number] } | null {
  const bounds = quadBounds(quads);
  if (!bounds) return null;
  const highlightRects: [number, number, number, number][] = [];
  for (let i = 0; i < quads.length; i += 8) {
    const q = quads.slice(i, i + 8);
    highlightRects.push(quadBounds(q)!);
  }
  return { highlightRects, highlightRect: bounds };
}

// And back: a box per band as a quad (left-top, right-top, left-bottom, right-bottom).
export function quadsFromRects(rects: [number, number, number, number][]): number[] {
  return rects.flatMap(([x1, y1, x2, y2]) => [x1, y2, x2, y2, x1, y1, x2, y1]);
}

// The part of pdf.js's page viewport the mark overlays use.
export interface Viewport {
  width: number;
  height: number;
  scale: number;
  rotation: number;
  convertToViewportPoint(x: number, y: number): number[];
  convertToPdfPoint(x: number, y: number): number[];
}

// A stamp image placed by a rectangle, or centred on a point at a display width (else within
// 180 × 140 points).
export type ImagePlacement = { rect: [number, number, number, number] } | { point: [number, number]; width?: number };

// Where an image of the given pixel size lands on a page box: its size and centre in PDF points.
export function imageFrame(size: { width: number; height: number }, box: [number, number, number, number], where: ImagePlacement): { w: number; h: number; cx: number; cy: number } {
  const pw = box[2] - box[0];
  const ph = box[3] - box[1];
  let w: number;
  let h: number;
  let cx: number;
  let cy: number;
  if ("rect" in where) {
    const r = where.rect;
    const rw = Math.abs(r[2] - r[0]);
    const rh = Math.abs(r[3] - r[1]);
    const scale = Math.min(rw / size.width, rh / size.height);
    w = size.width * scale;
    h = size.height * scale;
    cx = (r[0] + r[2]) / 2;
    cy = (r[1] + r[3]) / 2;
  } else {
    const scale = where.width !== undefined ? where.width / size.width : Math.min(180 / size.width, 140 / size.height);
    w = size.width * scale;
    h = size.height * scale;
    [cx, cy] = where.point;
  }
  const fit = Math.min(1, pw / w, ph / h);
  w *= fit;
  h *= fit;
  cx = Math.min(box[2] - w / 2, Math.max(box[0] + w / 2, cx));
  cy = Math.min(box[3] - h / 2, Math.max(box[1] + h / 2, cy));
  return { w, h, cx, cy };
}
