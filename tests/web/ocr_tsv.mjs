// node tests/web/ocr_tsv.mjs TSV PAGE LANG VIEWPORT_JSON [--covered ITEMS_JSON]
// Prints the page's parseOcrTsv result for the recognition engine's TSV file, with
// dropCoveredWords applied when --covered names a file of pdf.js text content ({items,
// styles}, or the items alone). VIEWPORT_JSON (or @FILE) is {viewBox, scale, rotation}: the
// viewport is made as pdf.js makes its PageViewport. The module is the page's own, bundled
// with the page's esbuild (web/node_modules). A failure prints {"error": sentence} and exits 1.
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { createRequire } from "node:module";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";

const root = resolve(dirname(fileURLToPath(import.meta.url)), "..", "..");
const web = join(root, "web");

function usage() {
  process.stderr.write("usage: ocr_tsv.mjs TSV PAGE LANG VIEWPORT_JSON [--covered ITEMS_JSON]\n");
  process.exit(2);
}

const args = process.argv.slice(2);
let covered = null;
const rest = [];
for (let i = 0; i < args.length; i++) {
  if (args[i] === "--covered" && i + 1 < args.length) covered = args[++i];
  else rest.push(args[i]);
}
if (rest.length !== 4) usage();
const [tsvFile, pageText, language, viewportText] = rest;

function jsonArgument(text) {
  return JSON.parse(text.startsWith("@") ? readFileSync(text.slice(1), "utf8") : text);
}

// pdf.js's PageViewport: the page's view box scaled, turned and moved into the canvas.
function viewportOf({ viewBox, scale = 1, rotation = 0 }) {
  const [x0, y0, x1, y1] = viewBox;
  const cx = (x0 + x1) / 2;
  const cy = (y0 + y1) / 2;
  const turn = (((rotation % 360) + 360) % 360);
  const [a, b, c, d] = { 0: [1, 0, 0, -1], 90: [0, 1, 1, 0], 180: [-1, 0, 0, 1], 270: [0, -1, -1, 0] }[turn];
  let ox, oy, width, height;
  if (a === 0) {
    ox = Math.abs(cy - y0) * scale;
    oy = Math.abs(cx - x0) * scale;
    width = (y1 - y0) * scale;
    height = (x1 - x0) * scale;
  } else {
    ox = Math.abs(cx - x0) * scale;
    oy = Math.abs(cy - y0) * scale;
    width = (x1 - x0) * scale;
    height = (y1 - y0) * scale;
  }
  const m = [a * scale, b * scale, c * scale, d * scale, ox - a * scale * cx - c * scale * cy, oy - b * scale * cx - d * scale * cy];
  const det = m[0] * m[3] - m[1] * m[2];
  return {
    width,
    height,
    rotation: turn,
    viewBox: [x0, y0, x1, y1],
    convertToPdfPoint(x, y) {
      const px = x - m[4];
      const py = y - m[5];
      return [(px * m[3] - py * m[2]) / det, (py * m[0] - px * m[1]) / det];
    },
  };
}

const require = createRequire(join(web, "package.json"));
const esbuild = require("esbuild");
const dir = mkdtempSync(join(tmpdir(), "ocr-tsv-"));
try {
  const outfile = join(dir, "tsv.mjs");
  esbuild.buildSync({
    entryPoints: [join(web, "src", "ocr", "tsv.ts")],
    outfile,
    bundle: true,
    platform: "node",
    format: "esm",
    target: "node20",
    logLevel: "error",
  });
  const { parseOcrTsv, dropCoveredWords } = await import(pathToFileURL(outfile).href);
  try {
    let result = parseOcrTsv(readFileSync(tsvFile, "utf8"), Number(pageText), language, viewportOf(jsonArgument(viewportText)));
    if (covered) {
      const content = JSON.parse(readFileSync(covered, "utf8"));
      result = dropCoveredWords(result, Array.isArray(content) ? { items: content, styles: {} } : content);
    }
    process.stdout.write(JSON.stringify(result) + "\n");
  } catch (error) {
    process.stdout.write(JSON.stringify({ error: error instanceof Error ? error.message : String(error) }) + "\n");
    process.exitCode = 1;
  }
} finally {
  rmSync(dir, { recursive: true, force: true });
}
