// Measurements: units, scales, the measured value and its label, the measure mark, and the
// arithmetic of the scale panel (ratios, calibration) and of drawing (snapping, label place).
import type { DocumentMark } from "../marks/types";

export type MeasureUnit = "mm" | "cm" | "m" | "km" | "in" | "ft" | "yd" | "pt";
export type MeasureKind = "distance" | "perimeter" | "area";
export type MeasurePoint = [number, number];

export interface MeasureScale {
  factor: number;
  yFactor?: number;
  unit: MeasureUnit;
  decimals: number;
  ratio: string;
}

export interface PageScale {
  scale: MeasureScale;
  embedded: boolean;
  userUnit: number;
}

// PDF points per unit.
export const UNIT_POINTS: Readonly<Record<MeasureUnit, number>> = {
  mm: 72 / 25.4,
  cm: 72 / 2.54,
  m: 7200 / 2.54,
  km: 7_200_000 / 2.54,
  in: 72,
  ft: 864,
  yd: 2592,
  pt: 1,
};
export const UNITS = Object.keys(UNIT_POINTS) as MeasureUnit[];

export const MEASURE_COLOUR = "#bd3826";
export const INVALID_MEASUREMENT = "Invalid measurement.";
const MAX_FACTOR = 1_000_000_000_000;
const MAX_POINTS = 10_000;
const MAX_COORD = 1_000_000;
const MAX_RATIO = 200;

export const DEFAULT_SCALE: MeasureScale = { factor: 1, unit: "pt", decimals: 2, ratio: "1 pt = 1 pt" };

const isObject = (v: unknown): v is Record<string, unknown> => typeof v === "object" && v !== null && !Array.isArray(v);
const validFactor = (v: unknown): v is number => typeof v === "number" && Number.isFinite(v) && v > 0 && v < MAX_FACTOR;

export const isUnit = (v: unknown): v is MeasureUnit => typeof v === "string" && Object.prototype.hasOwnProperty.call(UNIT_POINTS, v);

// A scale when every rule holds, else nothing: a value breaking one is ignored wherever it is read.
export function validScale(value: unknown): MeasureScale | null {
  if (!isObject(value)) return null;
  const { factor, yFactor, unit, decimals, ratio } = value;
  if (!validFactor(factor)) return null;
  if (yFactor !== undefined && !validFactor(yFactor)) return null;
  if (!isUnit(unit)) return null;
  if (typeof decimals !== "number" || !Number.isInteger(decimals) || decimals < 0 || decimals > 6) return null;
  if (typeof ratio !== "string" || ratio.length > MAX_RATIO) return null;
  const scale: MeasureScale = { factor, unit, decimals, ratio };
  if (yFactor !== undefined) scale.yFactor = yFactor as number;
  return scale;
}

export const isKind = (v: unknown): v is MeasureKind => v === "distance" || v === "perimeter" || v === "area";

export function validPoints(kind: MeasureKind, points: unknown): points is MeasurePoint[] {
  if (!Array.isArray(points)) return false;
  const n = points.length;
  if (n > MAX_POINTS || (kind === "distance" ? n !== 2 : kind === "perimeter" ? n < 2 : n < 3)) return false;
  return points.every((p) => Array.isArray(p) && p.length === 2 && p.every((c) => typeof c === "number" && Number.isFinite(c) && Math.abs(c) <= MAX_COORD));
}

// A page's userUnit as the engine reads it: finite, positive, at most 75,000; else 1.
export const userUnitOf = (v: unknown) => (typeof v === "number" && Number.isFinite(v) && v > 0 && v <= 75_000 ? v : 1);

export function measureValue(kind: MeasureKind, points: readonly MeasurePoint[], scale: MeasureScale): number {
  const fx = scale.factor;
  const fy = scale.yFactor ?? scale.factor;
  if (kind === "area") {
    let sum = 0;
    for (let i = 0; i < points.length; i++) {
      const [x1, y1] = points[i];
      const [x2, y2] = points[(i + 1) % points.length];
      sum += x1 * y2 - x2 * y1;
    }
    return (Math.abs(sum) / 2) * fx * fy;
  }
  let length = 0;
  for (let i = 1; i < points.length; i++) length += Math.hypot((points[i][0] - points[i - 1][0]) * fx, (points[i][1] - points[i - 1][1]) * fy);
  return length;
}

export const formatValue = (value: number, scale: MeasureScale) => value.toFixed(scale.decimals);

export function measureLabel(kind: MeasureKind, value: number, scale: MeasureScale): string {
  return `${formatValue(value, scale)} ${scale.unit}${kind === "area" ? "²" : ""}`;
}

export function measureText(kind: MeasureKind, points: readonly MeasurePoint[], scale: MeasureScale): string {
  return measureLabel(kind, measureValue(kind, points, scale), scale);
}

export function boundsOf(points: readonly MeasurePoint[], grow = 4): [number, number, number, number] {
  let x0 = Infinity;
  let y0 = Infinity;
  let x1 = -Infinity;
  let y1 = -Infinity;
  for (const [x, y] of points) {
    x0 = Math.min(x0, x);
    y0 = Math.min(y0, y);
    x1 = Math.max(x1, x);
    y1 = Math.max(y1, y);
  }
  return [x0 - grow, y0 - grow, x1 + grow, y1 + grow];
}

// The mark of a new measurement (as the engine's record constructor makes it).
export function makeMeasureMark(page: number, kind: MeasureKind, points: readonly MeasurePoint[], scale: MeasureScale, id: string, now: number): DocumentMark {
  if (!isKind(kind) || !validPoints(kind, points) || !validScale(scale) || !Number.isInteger(page) || page < 0 || id === "") throw new Error(INVALID_MEASUREMENT);
  const copy = points.map((p) => [p[0], p[1]] as MeasurePoint);
  return {
    id,
    type: "measure",
    page,
    text: measureText(kind, copy, scale),
    note: "",
    color: MEASURE_COLOUR,
    createdAt: now,
    data: { kind, points: copy, scale: { ...scale }, rect: boundsOf(copy) },
  };
}

export interface MeasureData {
  kind: MeasureKind;
  points: MeasurePoint[];
  scale: MeasureScale;
}

export function measureDataOf(mark: { type: string; data?: Record<string, unknown> }): MeasureData | null {
  if (mark.type !== "measure" || !mark.data) return null;
  const { kind, points, scale } = mark.data;
  const valid = validScale(scale);
  if (!isKind(kind) || !validPoints(kind, points) || !valid) return null;
  return { kind, points, scale: valid };
}

// The same mark measured again, with other points or another scale.
export function remeasure(mark: DocumentMark, change: { points?: MeasurePoint[]; scale?: MeasureScale }): DocumentMark | null {
  const data = measureDataOf(mark);
  if (!data) return null;
  const points = change.points ?? data.points;
  const scale = change.scale ?? data.scale;
  if (!validPoints(data.kind, points)) return null;
  return { ...mark, text: measureText(data.kind, points, scale), data: { ...mark.data, points: points.map((p) => [p[0], p[1]]), scale: { ...scale }, rect: boundsOf(points) } };
}

// The document scale with its factors multiplied by the page's userUnit.
export function scaledForUserUnit(scale: MeasureScale, userUnit: number): MeasureScale {
  const out: MeasureScale = { ...scale, factor: scale.factor * userUnit };
  if (scale.yFactor !== undefined) out.yFactor = scale.yFactor * userUnit;
  return out;
}

// The scale a new measurement on a page uses: the document scale at the page's userUnit, else
// the page's own, else the default.
export function scaleForPage(documentScale: MeasureScale | null, pages: readonly PageScale[], pageIndex: number): MeasureScale {
  const page = pages[pageIndex];
  if (documentScale) return scaledForUserUnit(documentScale, page?.userUnit ?? 1);
  if (page && validScale(page.scale)) return { ...page.scale };
  return { ...DEFAULT_SCALE };
}

// The new point at the same distance from the previous one, its angle a multiple of 15°.
export function snapPoint(previous: MeasurePoint, point: MeasurePoint): MeasurePoint {
  const dx = point[0] - previous[0];
  const dy = point[1] - previous[1];
  const length = Math.hypot(dx, dy);
  if (length === 0) return [point[0], point[1]];
  const step = Math.PI / 12;
  const angle = Math.round(Math.atan2(dy, dx) / step) * step;
  return [previous[0] + length * Math.cos(angle), previous[1] + length * Math.sin(angle)];
}

export const samePoint = (a: MeasurePoint, b: MeasurePoint) => Math.abs(a[0] - b[0]) <= 0.000001 && Math.abs(a[1] - b[1]) <= 0.000001;

// Where the label goes, in view pixels.
export function labelPlace(last: readonly [number, number], length: number, viewWidth: number, viewHeight: number): [number, number] {
  const x = Math.max(6, Math.min(last[0] + 9, viewWidth - 7 * length - 6));
  const y = Math.max(16, Math.min(last[1] - 10, viewHeight - 6));
  return [x, y];
}

// --- the scale panel -------------------------------------------------------------------------

export const ENTER_POSITIVE = "Enter a positive length.";

const number = (text: string) => (/^\s*[+]?(\d+\.?\d*|\.\d+)(e[+-]?\d+)?\s*$/i.test(text) ? Number(text) : NaN);

// "Apply scale": a paper length in its unit stands for a real length in the measurement unit.
export function ratioScale(paperLength: string, paperUnit: MeasureUnit, realLength: string, unit: MeasureUnit, decimals: number): MeasureScale | null {
  const paper = number(paperLength);
  const real = number(realLength);
  if (!(paper > 0) || !(real > 0) || !Number.isFinite(paper) || !Number.isFinite(real)) return null;
  const factor = real / (paper * UNIT_POINTS[paperUnit]);
  const ratio = `${paperLength.trim()} ${paperUnit} = ${realLength.trim()} ${unit}`;
  return validScale({ factor, unit, decimals, ratio });
}

// The panel's fields from a ratio it wrote.
export function parseRatio(ratio: string): { paperLength: string; paperUnit: MeasureUnit; realLength: string; unit: MeasureUnit } | null {
  const m = /^(\S+) (\S+) = (\S+) (\S+)$/.exec(ratio);
  if (!m || !isUnit(m[2]) || !isUnit(m[4]) || !(number(m[1]) > 0) || !(number(m[3]) > 0)) return null;
  return { paperLength: m[1], paperUnit: m[2], realLength: m[3], unit: m[4] };
}

// "Apply calibration": a line of `length` PDF units on a page of `userUnit` is `known` units long.
export function calibrationScale(length: number, userUnit: number, known: string, unit: MeasureUnit, decimals: number): MeasureScale | null {
  const real = number(known);
  if (!(real > 0) || !Number.isFinite(real) || !(length > 0.000001) || !(real / length < MAX_FACTOR)) return null;
  const factor = real / (length * userUnit);
  return validScale({ factor, unit, decimals, ratio: `${(length * userUnit).toFixed(4)} pt = ${known.trim()} ${unit}` });
}

export interface TableWords {
  header: [string, string, string, string];
  kinds: Record<MeasureKind, string>;
}

const ENGLISH: TableWords = { header: ["Page", "Type", "Value", "Unit"], kinds: { distance: "Distance", perimeter: "Perimeter", area: "Area" } };

// "Copy measurements": a header and one row per live measurement, tab-separated.
export function measurementsText(marks: readonly DocumentMark[], words: TableWords = ENGLISH): string {
  const KIND_NAMES = words.kinds;
  const rows = [words.header.join("\t")];
  for (const mark of marks) {
    if (mark.data.deleted) continue;
    const data = measureDataOf(mark);
    if (!data) continue;
    const value = measureValue(data.kind, data.points, data.scale);
    rows.push(`${mark.page + 1}\t${KIND_NAMES[data.kind]}\t${formatValue(value, data.scale)}\t${data.scale.unit}${data.kind === "area" ? "²" : ""}`);
  }
  return rows.join("\n");
}
