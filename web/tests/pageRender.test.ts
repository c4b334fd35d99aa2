// @vitest-environment node
// The page engine's renderer against the native one: the same pages give the same pixels
// (tarvik-dev render from the native test build, when it is there), on small fixtures and
// on first pages of the shared corpus.
import { beforeAll, describe, expect, it } from "vitest";
import { execFileSync } from "node:child_process";
import { existsSync, mkdtempSync, readdirSync, readFileSync, rmSync, statSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import * as pako from "pako";
import createTarvikEngine, { type TarvikEngineModule } from "@tarvik/page-engine/tarvik-engine.mjs";
import { STANDARD_FONT_FILES } from "../src/engine/standardFonts";
import { engineBuilt, wasmBinary } from "./engineModule";

const FONTS = "/usr/share/fonts/truetype/liberation2";
const NATIVE = resolve(process.env.TARVIK_BUILD ?? resolve(__dirname, "../../build/test"), "tools/tarvik-dev");
const CORPUS = resolve(__dirname, "../../../shared/corpus");
const nativeBuilt = existsSync(NATIVE) && existsSync(FONTS);
if (!nativeBuilt) console.warn(`SKIP page render parity: no native ${NATIVE} or no ${FONTS}`);

// A one-page PDF with classic cross-reference offsets.
function pdf(content: string, resources: string, objects: string[] = []): Uint8Array {
  const bodies = [
    "<< /Type /Catalog /Pages 2 0 R >>",
    "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
    `<< /Type /Page /Parent 2 0 R /MediaBox [0 0 120 90] /Resources ${resources} /Contents 4 0 R >>`,
    `<< /Length ${content.length} >>\nstream\n${content}\nendstream`,
    ...objects,
  ];
  let out = "%PDF-1.7\n";
  const offsets: number[] = [];
  bodies.forEach((b, i) => {
    offsets.push(out.length);
    out += `${i + 1} 0 obj\n${b}\nendobj\n`;
  });
  const xref = out.length;
  out += `xref\n0 ${bodies.length + 1}\n0000000000 65535 f \n`;
  for (const o of offsets) out += `${String(o).padStart(10, "0")} 00000 n \n`;
  out += `trailer\n<< /Size ${bodies.length + 1} /Root 1 0 R >>\nstartxref\n${xref}\n%%EOF\n`;
  return new Uint8Array(Buffer.from(out, "latin1"));
}

const FIXTURES: Record<string, Uint8Array> = {
  paths: pdf("1 0 0 rg 10 10 50.5 30.25 re f 0 0 1 RG 3 w 1 J 10 80 m 110 20 l S q 60 10 40 40 re W n 0 g 0 0 120 90 re f Q", "<< >>"),
  shading: pdf(
    "/S sh",
    "<< /Shading << /S 5 0 R >> >>",
    ["<< /ShadingType 3 /ColorSpace /DeviceRGB /Coords [60 45 0 60 45 40] /Function << /FunctionType 2 /Domain [0 1] /C0 [1 1 0] /C1 [0 0 1] /N 1 >> >>"],
  ),
  text: pdf(
    "BT /F 24 Tf 8 30 Td (Tarvik) Tj 2 Tr 0 1 0 RG 0.5 w 0 -24 Td (Page) Tj ET",
    "<< /Font << /F 5 0 R >> >>",
    ["<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica-Bold >>"],
  ),
  // A square 60 points up a BBox of 80, repeated every 15: four steps from the cell origin.
  tiling: pdf("/Pattern cs /T scn 0 0 120 90 re f", "<< /Pattern << /T 5 0 R >> >>", [
    "<< /PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 80 80] /XStep 15 /YStep 15 /Resources << >> /Length 17 >>\nstream\n0 g 2 62 4 4 re f\nendstream",
  ]),
};

function nativeRender(file: string, scale: number): { width: number; height: number; pixels: Uint8Array } | null {
  const dir = mkdtempSync(join(tmpdir(), "tarvik-render-"));
  try {
    const out = join(dir, "page.ppm");
    const line = execFileSync(NATIVE, ["render", file, "1", "--scale", String(scale), "--fonts", FONTS, "-o", out], {
      encoding: "utf8",
      timeout: 120_000,
    });
    const info = JSON.parse(line.trim().split("\n").pop() ?? "{}");
    if (info.error || !existsSync(out)) return null;
    const data = readFileSync(out);
    const header = `P6\n${info.width} ${info.height}\n255\n`;
    return { width: info.width, height: info.height, pixels: new Uint8Array(data.subarray(header.length)) };
  } catch {
    return null;
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}

// Samples that differ, and the largest difference.
function differences(a: Uint8Array, b: Uint8Array): { count: number; largest: number } {
  let count = 0;
  let largest = 0;
  for (let i = 0; i < a.length; i++) {
    const d = Math.abs(a[i] - b[i]);
    if (d) {
      count++;
      largest = Math.max(largest, d);
    }
  }
  return { count, largest };
}

describe.skipIf(!engineBuilt || !nativeBuilt)("page rendering in the page build", () => {
  let m: TarvikEngineModule;
  let dir: string;
  beforeAll(async () => {
    m = await createTarvikEngine({ pako, wasmBinary: wasmBinary() });
    for (const f of STANDARD_FONT_FILES) {
      if (existsSync(join(FONTS, f))) m.putAsset(`fonts/standard/${f}`, new Uint8Array(readFileSync(join(FONTS, f))));
    }
    dir = mkdtempSync(join(tmpdir(), "tarvik-render-fixtures-"));
  });

  const same = (file: string, bytes: Uint8Array, scale: number) => {
    const page = m.devRender(bytes, 1, scale);
    const native = nativeRender(file, scale);
    if (!native) {
      expect(page.ok).toBe(false);
      return;
    }
    expect(page.ok).toBe(true);
    if (!page.ok) return;
    expect([page.width, page.height]).toEqual([native.width, native.height]);
    const diff = differences(page.pixels, native.pixels);
    // A sample one level apart (a maths function rounding the other way) is tolerated.
    expect(diff.largest, file).toBeLessThanOrEqual(1);
  };

  it("gives the native pixels on the fixtures", () => {
    for (const [name, bytes] of Object.entries(FIXTURES)) {
      const file = join(dir, `${name}.pdf`);
      writeFileSync(file, bytes);
      same(file, bytes, 2);
    }
  });

  it("draws every tile that reaches a pixel", () => {
    // pdftoppm and mutool draw at 144 dpi: 8 x 6 squares of 8 x 8 dark pixels.
    const page = m.devRender(FIXTURES.tiling, 1, 2);
    expect(page.ok).toBe(true);
    if (!page.ok) return;
    let dark = 0;
    for (let i = 0; i < page.pixels.length; i += 3) if (page.pixels[i] < 128) dark++;
    expect(dark).toBe(3072);
  });

  it.skipIf(!existsSync(CORPUS))("gives the native pixels on 20 corpus first pages", () => {
    const files: string[] = [];
    const walk = (d: string) => {
      for (const e of readdirSync(d).sort()) {
        const p = join(d, e);
        if (statSync(p).isDirectory()) walk(p);
        else if (p.toLowerCase().endsWith(".pdf")) files.push(p);
      }
    };
    walk(CORPUS);
    const sample = files.filter((_, i) => i % Math.max(1, Math.floor(files.length / 20)) === 0).slice(0, 20);
    for (const f of sample) same(f, new Uint8Array(readFileSync(f)), 0.5);
  }, 600_000);
});
