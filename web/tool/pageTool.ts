// The page's own table, export and measure code under Node with pdf.js's Node build and the page
// engine, for the script tests and benchmarks (built by `npm run build:tool` into
// web/dist-tool/page-tool.mjs):
//
//   table IN.pdf --page N --region l,t,r,b [--boundaries p1,p2,…] [--csv F] [--tsv F] [--xlsx F] [--markdown F]
//   find-tables IN.pdf [--page N] [--query Q]
//   export IN.pdf --format docx|txt|md OUT [--name N] [--pages a-b] [--accept-empty] [--notes MARKS.json]
//   measure IN.pdf OUT.pdf --page N --kind distance|perimeter|area --points x,y,x,y,… [--scale JSON]
//   measure-read IN.pdf [--password PW] [--now MS]
//   reading-data encode|decode FILE   (in FILE, {"$typed":KIND,"values":[…]} stands for a typed array)
//   sign IN.pdf OUT.pdf (--p12 F [--password P] | --pem F | --new ec|rsa [--cn NAME]) [--page N]
//        [--rect x1,y1,x2,y2] [--invisible] [--reason R] [--location L] [--export-p12 F --export-password P]
//   identity F [--password P]
//   ink-box IMAGE.png [--sensitivity S]
//
// Each prints one JSON line; a refusal prints its answer and exits 1, a bad command line 2.
import { existsSync, readFileSync, writeFileSync } from "node:fs";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { areaBox, buildGrid, findTables, gridToCsv, gridToMarkdown, gridToTsv, proposeBoundaries, readAreaText, TableError } from "../src/tables/tables";
import { gridToXlsx } from "../src/tables/xlsx";
import { appendNotesToExport, extractDocumentText, ExportError } from "../src/export/extract";
import { writeExportFile, type TextFormat } from "../src/export/writers";
import { createBrowserAssetProvider, loadPageEngine, type PageEngine } from "../src/engine/pageEngine";
import { makeMeasureRecord, measureValue, readPdfMeasures, type MeasureKind } from "../src/engine/measureEngine";
import { addPdfUnderlinesAsync } from "../src/engine/underlineEngine";
import { scaleForPage, validScale, type PageScale } from "../src/measure/measure";
import type { MarkSnapshot } from "../src/marks/types";
import { decodeReadingData, encodeReadingData, ReadingDataError, TYPED_ARRAY_KEY } from "../src/cloud/readingData";
import { exportPkcs12, importIdentity } from "../src/signing/pkcs12";
import { signPdf } from "../src/signing/signPdf";
import { generateIdentity, type SigningIdentity } from "../src/signing/x509";
import { removeBackground } from "../src/signatures/inkBox";

const here = dirname(fileURLToPath(import.meta.url));
const web = resolve(here, "..");
const pdfjsDir = join(web, "node_modules/pdfjs-dist");
const engineDir = resolve(process.env.TARVIK_PAGE_ENGINE ?? join(web, "../build/wasm-check/page-engine"));
const fontsDir = process.env.TARVIK_LIBERATION_FONTS ?? "/usr/share/fonts/truetype/liberation2";

class Usage extends Error {}
// pdf.js could not open the file at all.
class Unreadable extends Error {}

function flags(list: string[]) {
  const rest: string[] = [];
  const named = new Map<string, string>();
  const switches = new Set<string>();
  for (let i = 0; i < list.length; i++) {
    const a = list[i];
    if (a === "--accept-empty" || a === "--invisible") switches.add(a);
    else if (a.startsWith("--")) {
      if (i + 1 >= list.length) throw new Usage(`${a} needs a value`);
      named.set(a, list[++i]);
    } else rest.push(a);
  }
  return { rest, named, switches };
}

const numbers = (text: string) => {
  const out = text.split(",").map((s) => Number(s));
  if (out.some((n) => !Number.isFinite(n))) throw new Usage(`not a list of numbers: ${text}`);
  return out;
};

const whole = (text: string | undefined, name: string) => {
  if (text === undefined || !/^\d+$/.test(text)) throw new Usage(`${name} needs a whole number`);
  return Number(text);
};

async function openPdf(file: string) {
  // Loaded on first use: the signing commands never need pdf.js, and start quicker without it.
  const { getDocument } = await import("pdfjs-dist/legacy/build/pdf.mjs");
  const task = getDocument({
    data: new Uint8Array(readFileSync(file)),
    standardFontDataUrl: `${pdfjsDir}/standard_fonts/`,
    cMapUrl: `${pdfjsDir}/cmaps/`,
    cMapPacked: true,
    enableXfa: false,
    isEvalSupported: false,
    verbosity: 0,
  });
  try {
    return await task.promise;
  } catch (error) {
    throw new Unreadable(error instanceof Error ? error.message : String(error));
  }
}

async function engine(): Promise<PageEngine> {
  const e = await loadPageEngine({ wasmBinary: readFileSync(join(engineDir, "tarvik-engine.wasm")) });
  const fetchImpl = (async (url: string) => new Response(readFileSync(join(fontsDir, new URL(url).pathname.split("/").pop()!)))) as unknown as typeof fetch;
  e.setAssetProvider(createBrowserAssetProvider({ base: "/", standardFonts: "fonts/standard", cmaps: "c", wasm: "w", ocrFonts: "o" }, fetchImpl));
  return e;
}

type Answer = { line: unknown; code: number };

async function table(args: string[]): Promise<Answer> {
  const { rest, named } = flags(args);
  if (rest.length !== 1) throw new Usage("table IN.pdf --page N --region l,t,r,b");
  const region = numbers(named.get("--region") ?? "");
  if (region.length !== 4) throw new Usage("--region needs four numbers");
  const pdf = await openPdf(rest[0]);
  try {
    const area = { page: whole(named.get("--page"), "--page"), rotation: 0, region: { left: region[0], top: region[1], right: region[2], bottom: region[3] } };
    if (area.page < 1 || area.page > pdf.numPages) throw new TableError("table-region");
    const box = areaBox(area);
    const text = await readAreaText(pdf as never, area);
    const boundaries = named.has("--boundaries") ? (named.get("--boundaries") === "" ? [] : numbers(named.get("--boundaries")!)) : proposeBoundaries(text, box);
    const grid = buildGrid(text, box, boundaries);
    const out = (flag: string, data: string | Uint8Array) => named.has(flag) && writeFileSync(named.get(flag)!, data);
    out("--csv", gridToCsv(grid));
    out("--tsv", gridToTsv(grid));
    out("--markdown", gridToMarkdown(grid));
    if (named.has("--xlsx")) out("--xlsx", gridToXlsx(grid));
    return { line: { boundaries, rows: grid.length, columns: grid[0]?.length ?? 0, grid }, code: 0 };
  } catch (error) {
    if (error instanceof TableError) return { line: { error: error.code }, code: 1 };
    throw error;
  } finally {
    await pdf.destroy();
  }
}

async function tables(args: string[]): Promise<Answer> {
  const { rest, named } = flags(args);
  if (rest.length !== 1) throw new Usage("find-tables IN.pdf [--page N] [--query Q]");
  const pdf = await openPdf(rest[0]);
  try {
    const found = await findTables(pdf as never, { page: named.has("--page") ? whole(named.get("--page"), "--page") : undefined, query: named.get("--query") });
    return { line: found.map((f) => ({ id: f.id, title: f.title, page: f.page, rows: f.grid.length, columns: Math.max(...f.grid.map((r) => r.length)), grid: f.grid })), code: 0 };
  } finally {
    await pdf.destroy();
  }
}

async function exportText(args: string[]): Promise<Answer> {
  const { rest, named, switches } = flags(args);
  const format = named.get("--format") as TextFormat | undefined;
  if (rest.length !== 2 || !format || !["docx", "txt", "md"].includes(format)) throw new Usage("export IN.pdf --format docx|txt|md OUT");
  const pdf = await openPdf(rest[0]);
  try {
    let pages: number[] | undefined;
    const range = named.get("--pages");
    if (range) {
      const m = /^(\d+)-(\d+)$/.exec(range);
      if (!m) throw new Usage("--pages needs a-b");
      pages = [];
      for (let n = Number(m[1]); n <= Number(m[2]); n++) pages.push(n);
    }
    let text = await extractDocumentText(pdf as never, { pages });
    if (named.has("--notes")) {
      const state = JSON.parse(readFileSync(named.get("--notes")!, "utf8")) as MarkSnapshot;
      text = appendNotesToExport(text, { note: state.note ?? "", marks: state.marks ?? [], embeddedMarks: state.embeddedMarks ?? [] }, [], "Notes");
    }
    if (text.emptyPages.length > 0 && !switches.has("--accept-empty")) {
      const n = text.emptyPages.length;
      const list = text.emptyPages.slice(0, 12).join(", ") + (n > 12 ? "…" : "");
      return { line: `${n} ${n === 1 ? "page has" : "pages have"} no text (pages ${list}). Run OCR first, or export the available text with those pages left empty.`, code: 1 };
    }
    const name = named.get("--name") ?? rest[0].split("/").pop()!;
    const file = await writeExportFile(text, format, name);
    writeFileSync(rest[1], file.data);
    return { line: { name: file.name, pages: text.pages.length, emptyPages: text.emptyPages, bytes: file.data.length }, code: 0 };
  } catch (error) {
    if (error instanceof ExportError) return { line: error.message, code: 1 };
    throw error;
  } finally {
    await pdf.destroy();
  }
}

async function measure(args: string[]): Promise<Answer> {
  const { rest, named } = flags(args);
  const kind = named.get("--kind") as MeasureKind | undefined;
  if (rest.length !== 2 || !kind) throw new Usage("measure IN.pdf OUT.pdf --page N --kind K --points x,y,…");
  const page = whole(named.get("--page"), "--page") - 1;
  const flat = numbers(named.get("--points") ?? "");
  if (flat.length % 2 !== 0) throw new Usage("--points needs pairs");
  const points = Array.from({ length: flat.length / 2 }, (_, i) => [flat[2 * i], flat[2 * i + 1]] as [number, number]);
  const documentScale = named.has("--scale") ? validScale(JSON.parse(named.get("--scale")!)) : null;
  const e = await engine();
  const bytes = new Uint8Array(readFileSync(rest[0]));
  try {
    const read = readPdfMeasures(e, bytes, null, 0);
    const scale = scaleForPage(documentScale, read.pages as PageScale[], page);
    const mark = makeMeasureRecord(e, page, kind, points, scale);
    const saved = await addPdfUnderlinesAsync(e, bytes, [mark], null, documentScale, Date.now());
    writeFileSync(rest[1], saved);
    return { line: { text: mark.text, value: measureValue(e, kind, points, scale), unit: scale.unit, id: mark.id }, code: 0 };
  } catch (error) {
    return { line: { error: error instanceof Error ? error.message : String(error) }, code: 1 };
  }
}

async function measureRead(args: string[]): Promise<Answer> {
  const { rest, named } = flags(args);
  if (rest.length !== 1) throw new Usage("measure-read IN.pdf");
  const e = await engine();
  try {
    const now = named.has("--now") ? Number(named.get("--now")) : Date.now();
    return { line: { ok: true, ...readPdfMeasures(e, new Uint8Array(readFileSync(rest[0])), named.get("--password") ?? null, now) }, code: 0 };
  } catch (error) {
    return { line: { ok: false, error: error instanceof Error ? error.message : String(error) }, code: 1 };
  }
}

// Typed arrays written the way a sidecar holds them.
const storedText = (value: unknown) =>
  JSON.stringify(value, (_key, v: unknown) => {
    if (v instanceof ArrayBuffer) return { [TYPED_ARRAY_KEY]: "ArrayBuffer", values: Array.from(new Uint8Array(v)) };
    if (ArrayBuffer.isView(v)) return { [TYPED_ARRAY_KEY]: v.constructor.name, values: Array.from(v as unknown as ArrayLike<number>) };
    return v;
  });

const TYPED_INPUT: Record<string, new (values: number[]) => unknown> = {
  Uint8Array, Uint8ClampedArray, Int8Array, Uint16Array, Int16Array, Uint32Array, Int32Array, Float32Array, Float64Array,
};

async function readingData(args: string[]): Promise<Answer> {
  const [direction, file] = args;
  if (args.length !== 2 || (direction !== "encode" && direction !== "decode")) throw new Usage("reading-data encode|decode FILE");
  const input: unknown = JSON.parse(readFileSync(file, "utf8"), (_key, v: unknown) => {
    if (direction !== "encode" || !v || typeof v !== "object" || !("$typed" in v)) return v;
    const t = v as { $typed: string; values: number[] };
    if (t.$typed === "ArrayBuffer") return new Uint8Array(t.values).buffer;
    const make = Object.hasOwn(TYPED_INPUT, t.$typed) ? TYPED_INPUT[t.$typed] : null;
    if (!make) throw new Usage(`unknown typed array ${t.$typed}`);
    return new make(t.values);
  });
  try {
    const out = direction === "encode" ? encodeReadingData(input) : decodeReadingData(input);
    return { line: storedText(out), code: 0 };
  } catch (error) {
    if (!(error instanceof ReadingDataError)) throw error;
    return { line: { error: error.message }, code: 1 };
  }
}

// Failures of the signing library are its sentences; anything else is a fault of the driver.
const refused = (error: unknown): Answer => ({ line: { error: error instanceof Error ? error.message : String(error) }, code: 1 });

async function signCommand(args: string[]): Promise<Answer> {
  const { rest, named, switches } = flags(args);
  if (rest.length !== 2) throw new Usage("sign IN.pdf OUT.pdf (--p12 F [--password P] | --pem F | --new ec|rsa [--cn NAME]) …");
  const rect = named.has("--rect") ? numbers(named.get("--rect")!) : undefined;
  if (rect && rect.length !== 4) throw new Usage("--rect needs x1,y1,x2,y2");
  try {
    let identity: SigningIdentity;
    if (named.has("--p12")) identity = await importIdentity(new Uint8Array(readFileSync(named.get("--p12")!)), named.get("--password") ?? "");
    else if (named.has("--pem")) identity = await importIdentity(new Uint8Array(readFileSync(named.get("--pem")!)), "");
    else if (named.has("--new")) identity = await generateIdentity({ algorithm: named.get("--new") === "ec" ? "EC" : "RSA-2048", commonName: named.get("--cn") ?? "Local signer" });
    else throw new Usage("sign needs --p12, --pem or --new");
    if (named.has("--export-p12")) writeFileSync(named.get("--export-p12")!, await exportPkcs12(identity, named.get("--export-password") ?? ""));
    const result = await signPdf({
      pdfBytes: new Uint8Array(readFileSync(rest[0])),
      identity,
      page: named.has("--page") ? whole(named.get("--page"), "--page") : undefined,
      rect: rect as [number, number, number, number] | undefined,
      visible: !switches.has("--invisible"),
      reason: named.get("--reason"),
      location: named.get("--location"),
    });
    writeFileSync(rest[1], result.bytes);
    return { line: { fieldName: result.fieldName, page: result.page, byteRange: result.byteRange, signerName: result.signerName, fingerprintSha256: result.fingerprintSha256 }, code: 0 };
  } catch (error) {
    if (error instanceof Usage) throw error;
    return refused(error);
  }
}

async function identityCommand(args: string[]): Promise<Answer> {
  const { rest, named } = flags(args);
  if (rest.length !== 1) throw new Usage("identity F [--password P]");
  try {
    const identity = await importIdentity(new Uint8Array(readFileSync(rest[0])), named.get("--password") ?? "");
    const subject = identity.certificate.subject;
    return { line: { algorithm: identity.algorithm, commonName: subject.commonName, organization: subject.organization, email: subject.email, fingerprintSha256: identity.certificate.fingerprintSha256, chain: identity.chainCerts.length }, code: 0 };
  } catch (error) {
    return refused(error);
  }
}

async function inkBox(args: string[]): Promise<Answer> {
  const { rest, named } = flags(args);
  if (rest.length !== 1) throw new Usage("ink-box IMAGE.png [--sensitivity S]");
  const { createCanvas, loadImage } = await import("@napi-rs/canvas");
  const image = await loadImage(readFileSync(rest[0]));
  const canvas = createCanvas(image.width, image.height);
  const ctx = canvas.getContext("2d");
  ctx.drawImage(image, 0, 0);
  const pixels = ctx.getImageData(0, 0, image.width, image.height);
  const result = removeBackground({ width: pixels.width, height: pixels.height, data: new Uint8ClampedArray(pixels.data) }, named.has("--sensitivity") ? Number(named.get("--sensitivity")) : NaN);
  if (typeof result === "string") return { line: result, code: 1 };
  return { line: { width: result.width, height: result.height }, code: 0 };
}

const COMMANDS: Record<string, (args: string[]) => Promise<Answer>> = {
  table, "find-tables": tables, export: exportText, measure, "measure-read": measureRead, "reading-data": readingData,
  sign: signCommand, identity: identityCommand, "ink-box": inkBox,
};

async function main() {
  const [name, ...args] = process.argv.slice(2);
  const command = COMMANDS[name ?? ""];
  try {
    if (!command) throw new Usage(`commands: ${Object.keys(COMMANDS).join(", ")}`);
    if ((name === "measure" || name === "measure-read") && !existsSync(join(engineDir, "tarvik-engine.wasm"))) throw new Usage(`the page engine is not built (${engineDir})`);
    const answer = await command(args);
    process.stdout.write(`${typeof answer.line === "string" ? answer.line : JSON.stringify(answer.line)}\n`);
    process.exitCode = answer.code;
  } catch (error) {
    if (error instanceof Usage) {
      process.stderr.write(`usage: ${error.message}\n`);
      process.exitCode = 2;
    } else if (error instanceof Unreadable) {
      process.stdout.write(`${JSON.stringify({ error: "unreadable", message: error.message })}\n`);
      process.exitCode = 3;
    } else throw error;
  }
}

void main();
