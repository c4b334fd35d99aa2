// Measurements stored in a PDF: the page's own and those other programs wrote, with every
// page's scale and the document's measurement scale.
import type { PageEngine } from "./pageEngine";
import type { PageMark } from "./pageMarkupEngine";

export type MeasureUnit = "mm" | "cm" | "m" | "km" | "in" | "ft" | "yd" | "pt";
export type MeasureKind = "distance" | "perimeter" | "area";

export interface MeasureScale {
  factor: number;
  yFactor?: number;
  unit: MeasureUnit;
  decimals: number;
  ratio: string;
}

export interface PageMeasureScale {
  scale: MeasureScale;
  embedded: boolean;
  userUnit: number;
}

export interface MeasureRead {
  marks: PageMark[];
  pages: PageMeasureScale[];
  measureScale?: MeasureScale;
}

// `now` stamps the marks that carry no date of their own.
export function readPdfMeasures(engine: PageEngine, bytes: Uint8Array, password: string | null, now: number = Date.now()): MeasureRead {
  return engine.readPdfMeasures(bytes, password, now) as unknown as MeasureRead;
}

export type MeasurePoint = [number, number];

// The measured value: lengths between consecutive points (a perimeter stays open), or the
// enclosed area, in the scale's units. Invalid input throws "Invalid measurement.".
export function measureValue(engine: PageEngine, kind: MeasureKind, points: readonly MeasurePoint[], scale: MeasureScale): number {
  return engine.measureValue(kind, points, scale);
}

// The value as shown: the scale's decimals, a space, the unit, and "²" after an area.
export function measureText(engine: PageEngine, kind: MeasureKind, points: readonly MeasurePoint[], scale: MeasureScale): string {
  return engine.measureText(kind, points, scale);
}

// The mark of a new measurement on a page (a random id when none is given).
export function makeMeasureRecord(
  engine: PageEngine,
  page: number,
  kind: MeasureKind,
  points: readonly MeasurePoint[],
  scale: MeasureScale,
  id?: string,
  now: number = Date.now(),
): PageMark {
  return engine.makeMeasureRecord(page, kind, points, scale, id ?? null, now) as unknown as PageMark;
}
