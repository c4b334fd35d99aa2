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
