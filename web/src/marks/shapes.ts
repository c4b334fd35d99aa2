// Shapes and stamps the page draws itself: their records, their style, the stamp's picture and
// the arithmetic of selection handles. Coordinates are PDF points unless named otherwise.
import type { DocumentMark } from "./types";
import { isHexColour } from "./types";
import { constrained, longEnough } from "./geometry";
import { SHAPE_STYLE } from "./settings";

export type ShapeKind = "rectangle" | "ellipse" | "line" | "arrow";
export type Point = [number, number];

export interface ShapeStyle {
  stroke: string;
  fill: string;
  width: number;
  opacity: number;
  dashed: boolean;
}

export const isShapeKind = (kind: string): kind is ShapeKind => kind === "rectangle" || kind === "ellipse" || kind === "line" || kind === "arrow";
export const isDrawnShape = (kind: string): boolean => isShapeKind(kind) || kind === "stamp";

const round = (n: number) => Math.round(n * 1000) / 1000;
const finite = (v: unknown): v is number => typeof v === "number" && Number.isFinite(v);

// Width in steps of 0.5 within 0.5 to 24, opacity in steps of 0.05 within 0.1 to 1.
export function cleanStyle(style: Partial<ShapeStyle>): ShapeStyle {
  const stroke = isHexColour(style.stroke) ? style.stroke.toLowerCase() : SHAPE_STYLE.stroke;
  const fill = isHexColour(style.fill) ? style.fill.toLowerCase() : "";
  const width = finite(style.width) ? Math.min(24, Math.max(0.5, Math.round(style.width * 2) / 2)) : SHAPE_STYLE.width;
  const opacity = finite(style.opacity) ? Math.min(1, Math.max(0.1, Math.round(style.opacity * 20) / 20)) : SHAPE_STYLE.opacity;
  return { stroke, fill, width, opacity, dashed: style.dashed === true };
}

export function styleOf(mark: DocumentMark): ShapeStyle {
  const d = mark.data;
  return cleanStyle({ stroke: (d.stroke as string) ?? mark.color, fill: d.fill as string, width: d.width as number, opacity: d.opacity as number, dashed: d.dashed as boolean });
}

export function boundsOf(a: Point, b: Point): [number, number, number, number] {
  return [Math.min(a[0], b[0]), Math.min(a[1], b[1]), Math.max(a[0], b[0]), Math.max(a[1], b[1])];
}

export function pointsOf(mark: DocumentMark): [Point, Point] | null {
  const p = mark.data.points;
  if (!Array.isArray(p) || p.length !== 2) return null;
  const [a, b] = p as unknown[];
  if (!Array.isArray(a) || !Array.isArray(b) || a.length !== 2 || b.length !== 2 || ![...a, ...b].every(finite)) return null;
  return [a as Point, b as Point];
}

// A shape's data: its two points, their bounding box and its style.
export function shapeData(a: Point, b: Point, style: ShapeStyle): Record<string, unknown> {
  const p: [Point, Point] = [
    [round(a[0]), round(a[1])],
    [round(b[0]), round(b[1])],
  ];
  return { points: p, rect: boundsOf(p[0], p[1]), stroke: style.stroke, fill: style.fill, width: style.width, opacity: style.opacity, dashed: style.dashed };
}

// The second point of a drag: with Shift a square or circle, or a line at a multiple of 45°.
export function dragEnd(kind: ShapeKind, start: Point, end: Point, shift: boolean): Point {
  return shift ? constrained(kind, start[0], start[1], end[0], end[1]) : end;
}

// The mark a finished drag makes, or nothing for a shape shorter than 2 points.
export function shapeMark(kind: ShapeKind, page: number, start: Point, end: Point, style: ShapeStyle, now = Date.now(), id: string = crypto.randomUUID()): DocumentMark | null {
  if (!longEnough([start[0], start[1], end[0], end[1]])) return null;
  return { id, type: kind, page, color: style.stroke, text: "", note: "", createdAt: now, data: shapeData(start, end, style) };
}

// --- stamps ---------------------------------------------------------------------------------

export const STAMP_WIDTH = 180;
export const STAMP_HEIGHT = 52;
export const STAMP_CANVAS = { width: 900, height: 260 };
export const STAMP_LABEL_MAX = 80;

// The local calendar date, year-month-day.
export function isoDate(when: Date): string {
  const two = (n: number) => String(n).padStart(2, "0");
  return `${when.getFullYear()}-${two(when.getMonth() + 1)}-${two(when.getDate())}`;
}

// Where the stamp's texts go on its canvas: the label in bold at up to 70 pixels (smaller when
// it would be wider than 830), higher when a date goes under it.
export function stampLayout(dated: boolean, widthAt70: number): { labelSize: number; labelY: number; dateSize: number; dateY: number } {
  const labelSize = widthAt70 > 0 ? Math.min(70, (830 / widthAt70) * 70) : 70;
  return { labelSize, labelY: dated ? 100 : 130, dateSize: 40, dateY: 195 };
}

// The stamp's PNG in Base64, drawn on its 900 × 260 canvas.
export function stampImage(label: string, date: string, colour: string): string {
  const canvas = document.createElement("canvas");
  canvas.width = STAMP_CANVAS.width;
  canvas.height = STAMP_CANVAS.height;
  const ctx = canvas.getContext("2d");
  if (!ctx) throw new Error("no canvas");
  const ink = isHexColour(colour) ? colour : SHAPE_STYLE.stroke;
  ctx.strokeStyle = ink;
  ctx.fillStyle = ink;
  ctx.lineWidth = 8;
  ctx.strokeRect(8, 8, 884, 244);
  ctx.textAlign = "center";
  ctx.textBaseline = "middle";
  ctx.font = "bold 70px sans-serif";
  const layout = stampLayout(date !== "", ctx.measureText(label).width);
  ctx.font = `bold ${layout.labelSize}px sans-serif`;
  ctx.fillText(label, 450, layout.labelY);
  if (date) {
    ctx.font = `${layout.dateSize}px sans-serif`;
    ctx.fillText(date, 450, layout.dateY);
  }
  return canvas.toDataURL("image/png").replace(/^data:image\/png;base64,/, "");
}

// A stamp of 180 × 52 points centred on the point; `image` is its picture. On a page turned
// a quarter (its /Rotate) the sides are swapped, so it is 180 wide as the page is shown.
export function stampMark(page: number, centre: Point, label: string, date: string, image: string, style: ShapeStyle, now = Date.now(), id: string = crypto.randomUUID(), pageRotation = 0): DocumentMark {
  const stampText = label.slice(0, STAMP_LABEL_MAX);
  const sideways = ((Math.round(pageRotation / 90) % 4) + 4) % 2 === 1;
  const [w, h] = sideways ? [STAMP_HEIGHT, STAMP_WIDTH] : [STAMP_WIDTH, STAMP_HEIGHT];
  const a: Point = [centre[0] - w / 2, centre[1] - h / 2];
  const b: Point = [centre[0] + w / 2, centre[1] + h / 2];
  const text = date ? `${stampText} · ${date}` : stampText;
  return { id, type: "stamp", page, color: style.stroke, text, note: "", createdAt: now, data: { ...shapeData(a, b, style), stampText, stampDate: date, image } };
}

// --- selection ------------------------------------------------------------------------------

// Handles in view pixels: the two ends of a line or arrow, else the corners and edge middles
// clockwise from the top-left.
export function handlePoints(kind: string, a: Point, b: Point): Point[] {
  if (kind === "line" || kind === "arrow") return [a, b];
  const [l, t, r, bt] = boundsOf(a, b);
  const cx = (l + r) / 2;
  const cy = (t + bt) / 2;
  return [
    [l, t],
    [cx, t],
    [r, t],
    [r, cy],
    [r, bt],
    [cx, bt],
    [l, bt],
    [l, cy],
  ];
}

// A handle dragged to `to` (view pixels): an end of a line, or a corner or edge of a box. With
// Shift a corner keeps a square on the opposite corner.
export function dragHandle(kind: string, a: Point, b: Point, handle: number, to: Point, shift: boolean): [Point, Point] {
  if (kind === "line" || kind === "arrow") {
    if (handle === 0) return [shift ? constrained(kind, b[0], b[1], to[0], to[1]) : to, b];
    return [a, shift ? constrained(kind, a[0], a[1], to[0], to[1]) : to];
  }
  let [l, t, r, bt] = boundsOf(a, b);
  const moves = [
    ["l", "t"],
    ["t"],
    ["r", "t"],
    ["r"],
    ["r", "b"],
    ["b"],
    ["l", "b"],
    ["l"],
  ][handle];
  if (!moves) return [a, b];
  if (shift && moves.length === 2) {
    const fixed: Point = [moves[0] === "l" ? r : l, moves[1] === "t" ? bt : t];
    const end = constrained("rectangle", fixed[0], fixed[1], to[0], to[1]);
    return [fixed, end];
  }
  for (const m of moves) {
    if (m === "l") l = to[0];
    if (m === "r") r = to[0];
    if (m === "t") t = to[1];
    if (m === "b") bt = to[1];
  }
  return [
    [l, t],
    [r, bt],
  ];
}

// The mark with new points (PDF), its box and, for a stamp, its size kept to the box.
export function withPoints(mark: DocumentMark, a: Point, b: Point): DocumentMark {
  const p: [Point, Point] = [
    [round(a[0]), round(a[1])],
    [round(b[0]), round(b[1])],
  ];
  if (mark.type !== "line" && mark.type !== "arrow") {
    const box = boundsOf(p[0], p[1]);
    return { ...mark, data: { ...mark.data, points: [box.slice(0, 2), box.slice(2)], rect: box } };
  }
  return { ...mark, data: { ...mark.data, points: p, rect: boundsOf(p[0], p[1]) } };
}

// The mark in a new style: the stroke is also its colour.
export function withStyle(mark: DocumentMark, style: ShapeStyle): DocumentMark {
  return { ...mark, color: style.stroke, data: { ...mark.data, stroke: style.stroke, fill: style.fill, width: style.width, opacity: style.opacity, dashed: style.dashed } };
}
