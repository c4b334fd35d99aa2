// Writing a tab's marks into its PDF, in Chromium: 2,000 marks of every kind (highlight and ink
// through pdf.js's annotation storage, the page-drawn kinds and text boxes through the worker)
// on a ~300-page corpus document, against a `mutool run` script that adds the same annotations
// (kinds, rects, colours, contents) and saves. The page's time is `pdfBytes` alone, timed
// inside the page (median of RUNS, the document already open); mutool's is its whole run.
// Goal: the page within 2x of mutool.
// Run: cd web && npm run build:e2e && npx vitest run --config vitest.bench.config.ts bench/pdfBytes.bench.ts
// TARVIK_BENCH_PDF names another document; TARVIK_BENCH_MARKS another count.
import { afterAll, beforeAll, expect, it } from "vitest";
import type { Browser } from "playwright-core";
import { execFileSync, spawnSync } from "node:child_process";
import { existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { deflateSync } from "node:zlib";
import { launch, openPage, serve, webRoot } from "../e2e/harness";
import { annotationCounts } from "../e2e/pdfs";

const SOURCE = resolve(process.env.TARVIK_BENCH_PDF ?? resolve(webRoot, "../../shared/corpus/debian/microtype-code.pdf"));
const COUNT = Number(process.env.TARVIK_BENCH_MARKS ?? 2000);
const RUNS = 5;
const NOW = 1_766_880_000_000;
const KINDS = ["highlight", "ink", "underline", "strikeout", "comment", "measure", "freetext", "rectangle", "ellipse", "line", "arrow", "stamp"] as const;

const hasMutool = spawnSync("mutool", ["-v"]).error === undefined;
const missing = !existsSync(SOURCE)
  ? `${SOURCE} is absent (the corpus is not here), so the benchmark is skipped.`
  : !hasMutool
    ? "mutool is not installed (Debian's mupdf-tools), so the benchmark is skipped."
    : !existsSync(join(webRoot, "dist-e2e", "index.html"))
      ? "The page's test build is absent (cd web && npm run build:e2e), so the benchmark is skipped."
      : null;
if (missing) console.log(missing);

interface Mark {
  id: string;
  type: string;
  page: number;
  color: string;
  text: string;
  note: string;
  createdAt: number;
  data: Record<string, unknown>;
}

// A small RGBA picture for the stamps: left half opaque red, right half half-transparent blue.
function png(width = 60, height = 20): Buffer {
  const crcTable = Array.from({ length: 256 }, (_, n) => {
    let c = n;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    return c >>> 0;
  });
  const crc = (b: Buffer) => {
    let c = 0xffffffff;
    for (const byte of b) c = crcTable[(c ^ byte) & 0xff] ^ (c >>> 8);
    return (c ^ 0xffffffff) >>> 0;
  };
  const chunk = (kind: string, data: Buffer) => {
    const body = Buffer.concat([Buffer.from(kind, "latin1"), data]);
    const out = Buffer.alloc(body.length + 8);
    out.writeUInt32BE(data.length, 0);
    body.copy(out, 4);
    out.writeUInt32BE(crc(body), body.length + 4);
    return out;
  };
  const row = Buffer.concat([Buffer.from([0]), ...Array.from({ length: width }, (_, x) => Buffer.from(x < width / 2 ? [200, 40, 40, 255] : [40, 40, 200, 128]))]);
  const header = Buffer.alloc(13);
  header.writeUInt32BE(width, 0);
  header.writeUInt32BE(height, 4);
  header.set([8, 6, 0, 0, 0], 8);
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk("IHDR", header),
    chunk("IDAT", deflateSync(Buffer.concat(Array.from({ length: height }, () => row)))),
    chunk("IEND", Buffer.alloc(0)),
  ]);
}

const rgb = (hex: string) => [1, 3, 5].map((i) => parseInt(hex.slice(i, i + 2), 16));

// The marks as the page keeps them: highlight, ink and text-box data in the form pdf.js's
// editors serialize, the page-drawn kinds in the page's own form.
function makeMarks(pages: number, count: number): Mark[] {
  const image = png().toString("base64");
  const scale = { factor: 1 / 72, unit: "in", decimals: 2, ratio: "1 in = 1 in" };
  const out: Mark[] = [];
  for (let i = 0; i < count; i++) {
    const type = KINDS[i % KINDS.length];
    const page = (i * 7) % pages;
    const x = 40 + ((i * 13) % 300);
    const y = 60 + ((i * 29) % 500);
    const rect = [x, y, x + 120, y + 40];
    const mark: Mark = { id: `bench-${i}`, type, page, color: "#c03020", text: "", note: `note ${i}`, createdAt: NOW - i * 1000, data: {} };
    const d = mark.data;
    if (type === "highlight") {
      mark.color = "#f5d44a";
      mark.text = `highlighted words ${i}`;
      Object.assign(d, {
        annotationType: 9,
        color: rgb(mark.color),
        opacity: 0.25,
        thickness: 12,
        quadPoints: [x, y + 12, x + 120, y + 12, x, y, x + 120, y],
        outlines: [[x, y, x, y + 12, x + 120, y + 12, x + 120, y]],
        rect: [x, y, x + 120, y + 12],
        rotation: 0,
        structTreeParentId: null,
      });
    } else if (type === "ink") {
      mark.color = "#2050c0";
      // One stroke of three curves, as pdf.js's ink editor writes it: the start point, then
      // two control points and an end point per curve.
      const points = [x, y, x + 40, y + 30, x + 80, y + 10, x + 120, y + 40];
      const line = [x, y, x, y, x, y];
      for (let k = 2; k < points.length; k += 2) line.push(points[k - 2] + 10, points[k - 1] + 10, points[k] - 10, points[k + 1] - 10, points[k], points[k + 1]);
      Object.assign(d, { annotationType: 15, color: rgb(mark.color), opacity: 1, thickness: 2, paths: { lines: [line], points: [points] }, rect: [x - 2, y - 2, x + 122, y + 42], rotation: 0, structTreeParentId: null });
    } else if (type === "underline" || type === "strikeout") {
      d.quadPoints = [x, y + 12, x + 120, y + 12, x, y, x + 120, y];
      if (type === "strikeout") d.rect = [x, y, x + 120, y + 12];
    } else if (type === "comment") {
      d.rect = [x, y, x + 20, y + 20];
    } else if (type === "measure") {
      const kind = (["distance", "perimeter", "area"] as const)[i % 3];
      const pts = kind === "distance" ? [[x, y], [x + 72, y]] : [[x, y], [x + 72, y], [x, y + 72]];
      mark.color = "#bd3826";
      Object.assign(d, {
        kind,
        points: pts,
        scale,
        rect: [Math.min(...pts.map((p) => p[0])) - 4, Math.min(...pts.map((p) => p[1])) - 4, Math.max(...pts.map((p) => p[0])) + 4, Math.max(...pts.map((p) => p[1])) + 4],
      });
    } else if (type === "freetext") {
      mark.color = "#000000";
      mark.text = `Text box ${i}\nsecond line`;
      Object.assign(d, { annotationType: 3, color: [0, 0, 0], value: mark.text, rect, rotation: 0, fontSize: 12, textFont: "sans", textBold: false, textItalic: false });
    } else {
      Object.assign(d, { rect, points: [[x, y], [x + 120, y + 40]], width: 2, opacity: 0.8, fill: type === "rectangle" || type === "ellipse" ? "#ffeeaa" : "", dashed: i % 2 === 0 });
      if (type === "stamp") {
        mark.text = "APPROVED";
        d.image = image;
      }
    }
    out.push(mark);
  }
  return out;
}

// The same annotations added by mutool's scripting, saved compressed.
const MUTOOL_SCRIPT = String.raw`
var doc = new PDFDocument(scriptArgs[0]);
var marks = JSON.parse(read(scriptArgs[1]));
var pages = {};
function page(i) { if (!pages[i]) pages[i] = doc.loadPage(i); return pages[i]; }
function colour(c) { return [parseInt(c.substring(1, 3), 16) / 255, parseInt(c.substring(3, 5), 16) / 255,
                             parseInt(c.substring(5, 7), 16) / 255]; }
var subtype = {highlight: "Highlight", ink: "Ink", underline: "Underline", strikeout: "StrikeOut", comment: "Text",
               freetext: "FreeText", rectangle: "Square", ellipse: "Circle", line: "Line", arrow: "Line", stamp: "Stamp"};
for (var i = 0; i < marks.length; i++) {
  var m = marks[i], d = m.data, kind = m.type;
  if (kind == "measure") kind = {distance: "Line", perimeter: "PolyLine", area: "Polygon"}[d.kind];
  var a = page(m.page).createAnnotation(subtype[kind] || kind);
  a.setColor(colour(m.color));
  a.setContents(m.type == "freetext" ? m.text : m.note);
  if (m.type == "highlight" || m.type == "underline" || m.type == "strikeout") {
    var q = d.quadPoints; a.setQuadPoints([[q[0], q[1], q[2], q[3], q[4], q[5], q[6], q[7]]]);
    if (m.type == "highlight") a.setOpacity(d.opacity);
  } else if (m.type == "ink") {
    var p = d.paths.points[0], stroke = [];
    for (var k = 0; k < p.length; k += 2) stroke.push([p[k], p[k + 1]]);
    a.setInkList([stroke]); a.setBorder(d.thickness);
  } else if (m.type == "measure") {
    if (d.kind == "distance") a.setLine(d.points[0], d.points[1]);
    else a.setVertices(d.points);
  } else if (m.type == "line" || m.type == "arrow") {
    a.setLine(d.points[0], d.points[1]);
    if (m.type == "arrow") a.setLineEndingStyles("None", "OpenArrow");
    a.setBorder(d.width); a.setOpacity(d.opacity);
  } else {
    a.setRect(d.rect);
    if (d.width) { a.setBorder(d.width); a.setOpacity(d.opacity); }
    if (d.fill) a.setInteriorColor(colour(d.fill));
  }
  a.update();
}
doc.save(scriptArgs[2], "compress");
`;

// The annotations a file gained, by subtype.
const added = (after: Record<string, number>, before: Record<string, number>) =>
  Object.fromEntries(Object.entries(after).map(([k, v]) => [k, v - (before[k] ?? 0)]).filter(([, v]) => v !== 0));

const median = (values: number[]) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

function timedRun(args: string[]): number {
  const start = process.hrtime.bigint();
  const r = spawnSync("mutool", args, { encoding: "utf8", maxBuffer: 64 << 20 });
  const seconds = Number(process.hrtime.bigint() - start) / 1e9;
  if (r.status !== 0) throw new Error(`mutool ${args[0]} failed: ${(r.stderr ?? "").slice(0, 400)}`);
  return seconds;
}

let work = "";
let browser: Browser;
let site: Awaited<ReturnType<typeof serve>>;

beforeAll(async () => {
  if (missing) return;
  work = mkdtempSync(join(tmpdir(), "tarvik-pdfbytes-bench-"));
  browser = await launch();
  site = await serve("dist-e2e");
});

afterAll(async () => {
  await browser?.close();
  await site?.close();
  if (work) rmSync(work, { recursive: true, force: true });
});

it.skipIf(missing !== null)(`pdfBytes of ${COUNT} marks against mutool run`, { timeout: 900_000 }, async () => {
  const pages = Number(execFileSync("qpdf", ["--show-npages", SOURCE], { encoding: "utf8" }).trim());
  const marks = makeMarks(pages, COUNT);
  const source = readFileSync(SOURCE);
  const before = annotationCounts(SOURCE);
  const expected: Record<string, number> = {};
  const subtypeOf = (m: Mark) =>
    m.type === "measure"
      ? { distance: "Line", perimeter: "PolyLine", area: "Polygon" }[m.data.kind as string]!
      : { highlight: "Highlight", ink: "Ink", underline: "Underline", strikeout: "StrikeOut", comment: "Text", freetext: "FreeText", rectangle: "Square", ellipse: "Circle", line: "Line", arrow: "Line", stamp: "Stamp" }[m.type]!;
  for (const m of marks) expected[subtypeOf(m)] = (expected[subtypeOf(m)] ?? 0) + 1;

  // The page: the document opened, its marks loaded as a stored record is, then pdfBytes timed.
  const shell = await openPage(browser, site.url, { disk: true });
  const { page } = shell;
  let times: number[];
  let written: number;
  try {
    await page.setViewportSize({ width: 1340, height: 900 });
    await page.waitForSelector("#root main");
    await page.evaluate(() => window.__tarvikE2E!.settle());
    await page.evaluate(async (b64) => {
      const data = Uint8Array.from(atob(b64), (c) => c.charCodeAt(0));
      (window as unknown as { benchData: Uint8Array }).benchData = data;
      await window.__tarvikE2E!.open({ name: "bench.pdf", data });
    }, source.toString("base64"));
    await page.waitForFunction(() => window.__tarvikE2E!.viewerDetails()?.ready === true, undefined, { timeout: 120_000 });
    await page.evaluate((m) => window.__tarvikE2E!.marksCall("load", "bench", { note: "", marks: m, embeddedMarks: [] }, false), marks);
    // The takeover of the PDF's own marks and the re-created editors of the pages on screen
    // run after the load; the timing starts once the marks have stayed as they are for 2 s.
    let last = -1;
    let stableSince = Date.now();
    while (Date.now() - stableSince < 2_000) {
      const revision = await page.evaluate(() => window.__tarvikE2E!.marks()!.revision);
      if (revision !== last) [last, stableSince] = [revision, Date.now()];
      await page.waitForTimeout(200);
    }
    const live = await page.evaluate(() => window.__tarvikE2E!.marks()!.marks.filter((m) => !m.deleted));
    expect(live.map((m) => m.id).sort()).toEqual(marks.map((m) => m.id).sort());

    const result = await page.evaluate(async (runs) => {
      // The document as opened: no revision has changed it.
      const current = (window as unknown as { benchData: Uint8Array }).benchData;
      const times: number[] = [];
      let out: { bytes: Uint8Array; written: Set<string> } | null = null;
      for (let i = 0; i < runs; i++) {
        const start = performance.now();
        out = (await window.__tarvikE2E!.marksCall("pdfBytes", current, null)) as { bytes: Uint8Array; written: Set<string> };
        times.push(performance.now() - start);
      }
      let binary = "";
      for (let i = 0; i < out!.bytes.length; i += 0x8000) binary += String.fromCharCode(...out!.bytes.subarray(i, i + 0x8000));
      return { times, written: out!.written.size, b64: btoa(binary) };
    }, RUNS);
    times = result.times;
    written = result.written;
    writeFileSync(join(work, "page.pdf"), Buffer.from(result.b64, "base64"));
  } finally {
    await shell.close();
  }
  expect(written).toBe(COUNT);
  // The notes of highlights and ink go in as pop-ups too.
  const popups = marks.filter((m) => m.type === "highlight" || m.type === "ink").length;
  expect(added(annotationCounts(join(work, "page.pdf")), before)).toEqual({ ...expected, Popup: popups });

  // mutool: the same annotations from a script; its whole run, and an open and save alone.
  writeFileSync(join(work, "marks.json"), JSON.stringify(marks));
  writeFileSync(join(work, "marks.js"), MUTOOL_SCRIPT);
  writeFileSync(join(work, "none.json"), "[]");
  const mutool: number[] = [];
  const plain: number[] = [];
  for (let i = 0; i < 3; i++) {
    mutool.push(timedRun(["run", join(work, "marks.js"), SOURCE, join(work, "marks.json"), join(work, "mutool.pdf")]));
    plain.push(timedRun(["run", join(work, "marks.js"), SOURCE, join(work, "none.json"), join(work, "plain.pdf")]));
  }
  // mutool gives its Text annotations pop-ups of its own.
  const { Popup: _, ...theirsAdded } = added(annotationCounts(join(work, "mutool.pdf")), before);
  expect(theirsAdded).toEqual(expected);

  const ours = median(times) / 1000;
  const theirs = median(mutool);
  console.log(`${SOURCE.split("/").pop()}: ${pages} pages, ${COUNT} marks of ${KINDS.length} kinds`);
  console.log(`  pdfBytes: median ${ours.toFixed(3)} s of ${RUNS} runs (${times.map((t) => (t / 1000).toFixed(3)).join(", ")})`);
  console.log(`  mutool run: median ${theirs.toFixed(3)} s of 3 runs; its open and save alone ${median(plain).toFixed(3)} s`);
  console.log(`  ratio pdfBytes / mutool: ${(ours / theirs).toFixed(2)} (goal: at most 2)`);
});
