// Text widths under Node, where no canvas draws: advance widths read from the Liberation font
// files the page serves, for the generic families pdf.js gives text items without an embedded font.
import { readFileSync } from "node:fs";
import { join } from "node:path";
import type { TextMeasure } from "../src/actionTools/pageText";
import { STANDARD_FONT_FILES } from "../src/engine/standardFonts";

interface Metrics {
  unitsPerEm: number;
  advances: Uint16Array;
  glyphOf: (code: number) => number;
}

function readMetrics(data: Uint8Array): Metrics | null {
  const view = new DataView(data.buffer, data.byteOffset, data.byteLength);
  const tables = new Map<string, number>();
  const count = view.getUint16(4);
  for (let i = 0; i < count; i++) {
    const at = 12 + i * 16;
    tables.set(String.fromCharCode(data[at], data[at + 1], data[at + 2], data[at + 3]), view.getUint32(at + 8));
  }
  const head = tables.get("head");
  const hhea = tables.get("hhea");
  const hmtx = tables.get("hmtx");
  const cmap = tables.get("cmap");
  if (head === undefined || hhea === undefined || hmtx === undefined || cmap === undefined) return null;
  const unitsPerEm = view.getUint16(head + 18);
  const metrics = view.getUint16(hhea + 34);
  const advances = new Uint16Array(metrics);
  for (let i = 0; i < metrics; i++) advances[i] = view.getUint16(hmtx + i * 4);
  // Format 4 of the Windows Unicode map.
  let sub = -1;
  const subtables = view.getUint16(cmap + 2);
  for (let i = 0; i < subtables; i++) {
    const platform = view.getUint16(cmap + 4 + i * 8);
    const encoding = view.getUint16(cmap + 6 + i * 8);
    if (platform === 3 && encoding === 1) sub = cmap + view.getUint32(cmap + 8 + i * 8);
  }
  if (sub < 0 || view.getUint16(sub) !== 4) return null;
  const segments = view.getUint16(sub + 6) / 2;
  const ends = sub + 14;
  const starts = ends + segments * 2 + 2;
  const deltas = starts + segments * 2;
  const offsets = deltas + segments * 2;
  const glyphOf = (code: number) => {
    for (let i = 0; i < segments; i++) {
      if (code > view.getUint16(ends + i * 2)) continue;
      const start = view.getUint16(starts + i * 2);
      if (code < start) return 0;
      const delta = view.getInt16(deltas + i * 2);
      const offset = view.getUint16(offsets + i * 2);
      if (offset === 0) return (code + delta) & 0xffff;
      const glyph = view.getUint16(offsets + i * 2 + offset + (code - start) * 2);
      return glyph === 0 ? 0 : (glyph + delta) & 0xffff;
    }
    return 0;
  };
  return { unitsPerEm, advances, glyphOf };
}

const FAMILY_FILES: Record<string, (typeof STANDARD_FONT_FILES)[number]> = {
  "sans-serif": "LiberationSans-Regular.ttf",
  serif: "LiberationSerif-Regular.ttf",
  monospace: "LiberationMono-Regular.ttf",
};

export function liberationMeasure(fontsDir: string): TextMeasure {
  const loaded = new Map<string, Metrics | null>();
  const metricsFor = (family: string) => {
    const lower = family.toLowerCase();
    const file = FAMILY_FILES[lower] ?? (lower.includes("mono") || lower.includes("courier") ? FAMILY_FILES.monospace : lower.includes("serif") && !lower.includes("sans") ? FAMILY_FILES.serif : FAMILY_FILES["sans-serif"]);
    if (!loaded.has(file)) {
      try {
        loaded.set(file, readMetrics(new Uint8Array(readFileSync(join(fontsDir, file)))));
      } catch {
        loaded.set(file, null);
      }
    }
    return loaded.get(file) ?? null;
  };
  return (text, family) => {
    const m = metricsFor(family);
    if (!m) return 0;
    let width = 0;
    for (const ch of text) {
      const glyph = m.glyphOf(ch.codePointAt(0)!);
      width += m.advances[Math.min(glyph, m.advances.length - 1)] ?? 0;
    }
    return (width / m.unitsPerEm) * 100;
  };
}
