// @vitest-environment node
// The page engine in Node: the real WebAssembly module from the emscripten build, with
// the page's pako as its DEFLATE.
import { beforeAll, describe, expect, it } from "vitest";
import { deflateRawSync, constants as zlibConstants } from "node:zlib";
import { existsSync, readFileSync } from "node:fs";
import { resolve } from "node:path";
import * as pako from "pako";
import createTarvikEngine, { type TarvikEngineModule } from "@tarvik/page-engine/tarvik-engine.mjs";
import { loadPageEngine, createBrowserAssetProvider, type AssetProvider, type PageEngine } from "../src/engine/pageEngine";
import { EngineError, PdfToolError } from "../src/engine/errors";
import { pageCode } from "../src/engine/operations";
import { STANDARD_FONT_FILES, STANDARD_FONT_NAMES } from "../src/engine/standardFonts";
import { engineBuilt, wasmBinary } from "./engineModule";
import { writePdf } from "./pdfBuild";

const CAP = 104_857_600; // the decode filters' output cap for one step

const rawModule = () => createTarvikEngine({ pako, wasmBinary: wasmBinary() });

// A raw DEFLATE stream of `segments` × 4 MiB of zeros in a few KiB: the same non-final
// blocks repeated (each starts with a literal, so every copy is valid after the last).
function bomb(segments: number): Uint8Array {
  const segment = deflateRawSync(Buffer.alloc(4 << 20), { level: 9, finishFlush: zlibConstants.Z_SYNC_FLUSH });
  const out = new Uint8Array(segment.length * segments + 2);
  for (let i = 0; i < segments; i++) out.set(segment, i * segment.length);
  out.set([0x03, 0x00], segment.length * segments); // a final empty block
  return out;
}

describe.skipIf(!engineBuilt)("inflate in the page build", () => {
  let m: TarvikEngineModule;
  beforeAll(async () => {
    m = await rawModule();
  });

  it("stops a decompression bomb at the output cap without inflating the rest", () => {
    const raw = bomb(1024); // 4 GiB of output
    const before = process.memoryUsage().arrayBuffers;
    const zlibWrapped = new Uint8Array(raw.length + 2);
    zlibWrapped.set([0x78, 0xda]);
    zlibWrapped.set(raw, 2);
    expect(m.devInflate(raw, true, CAP)).toEqual({ ok: false, message: "inflate output limit exceeded" });
    expect(m.devInflate(zlibWrapped, false, CAP)).toEqual({ ok: false, message: "inflate output limit exceeded" });
    // The engine's memory holds the input, not the output.
    expect(m.memoryBytes()).toBeLessThan(64 << 20);
    expect(process.memoryUsage().arrayBuffers - before).toBeLessThan(2 * CAP);
    // The FlateDecode filter holds every step to the same cap.
    expect(m.devFlateDecode(raw)).toEqual({ ok: false, message: "Failed to decompress Flate stream" });
    expect(m.memoryBytes()).toBeLessThan(64 << 20);
    const fits = m.devFlateDecode(bomb(3));
    expect(fits.ok && fits.bytes.length).toBe(12 << 20);
    // The same stream within a cap it fits: all of it, exactly.
    const small = bomb(2);
    const out = m.devInflate(small, true, 8 << 20);
    expect(out.ok && out.bytes.length).toBe(8 << 20);
    expect(out.ok && out.bytes.every((b) => b === 0)).toBe(true);
  });

  it("round-trips through its own DEFLATE, which is pako's byte for byte", () => {
    const text = new TextEncoder().encode("BT /F1 12 Tf (Hello) Tj ET\n".repeat(20000));
    for (const level of [1, 6] as const) {
      const z = m.devDeflate(text, level);
      expect(Buffer.from(z).equals(Buffer.from(pako.deflate(text, { level })))).toBe(true);
      const back = m.devInflate(z, false, text.length);
      expect(back.ok && Buffer.from(back.bytes).equals(Buffer.from(text))).toBe(true);
    }
  });

  it("draws randomness from crypto.getRandomValues, beyond its 64 KiB limit per call", () => {
    const a = m.devRandom(200_000);
    const b = m.devRandom(200_000);
    expect(a.length).toBe(200_000);
    expect(Buffer.from(a).equals(Buffer.from(b))).toBe(false);
    // Every byte value turns up: the tail past the first 64 KiB is filled too.
    expect(new Set(a.subarray(150_000)).size).toBe(256);
  });
});

describe.skipIf(!engineBuilt)("engine errors", () => {
  let engine: PageEngine;
  beforeAll(async () => {
    engine = await loadPageEngine({ wasmBinary: wasmBinary() });
  });

  it("cross as values with code, sentence and details", () => {
    const cases: [string, string, string, Record<string, unknown>][] = [
      ["noSuchJob", "UNSUPPORTED", 'Unsupported job "noSuchJob".', { job: "noSuchJob" }],
      ["redact", "UNSUPPORTED", "redact is not available in the tarvikpdf engine.", { job: "redact", reason: "not_ported" }],
    ];
    for (const [job, code, message, details] of cases) {
      let error: unknown;
      try {
        engine.runJob(job, new Uint8Array([37, 80, 68, 70]), { password: "x" });
      } catch (e) {
        error = e;
      }
      expect(error).toBeInstanceOf(EngineError);
      expect(error).toMatchObject({ code, message, details, retryable: false });
    }
    // The module keeps working after a refusal.
    expect(() => engine.runJob("Search", new Uint8Array())).toThrow('Unsupported job "Search".');
  });

  it("end a module that runs out of memory, which then refuses every call", async () => {
    const m = await rawModule();
    expect(m.devAllocate(1 << 20)).toBe(1 << 20);
    expect(() => m.devAllocate(3_500_000_000)).toThrow(expect.objectContaining({ name: "EngineAbort" }));
    expect(() => m.runJob("compress", new Uint8Array(8))).toThrow(expect.objectContaining({ name: "EngineAbort" }));
  });
});

// The engine's refusals of compress and protect, each with the code it carries.
describe("the page's codes for engine refusals", () => {
  const refusal = (code: string, message: string) => new EngineError({ code, message });
  it.each([
    ["compress", "DAMAGED", "Compressing this digitally signed PDF would invalidate its signature.", "PDF_SIGNED"],
    ["protect", "DAMAGED", "Changing this digitally signed PDF would invalidate its signature. Protect an unsigned copy instead.", "PDF_SIGNED"],
    ["compress", "DAMAGED", "Choose an unprotected PDF for compression.", "PDF_PASSWORD"],
    ["compress", "PASSWORD_REQUIRED", "This PDF requires a password to open.", "PDF_PASSWORD"],
    ["protect", "PASSWORD_REQUIRED", "This PDF requires a password to open.", "PDF_PASSWORD"],
    ["protect", "WRONG_PASSWORD", "The password is incorrect for this PDF.", "PDF_PASSWORD"],
    ["protect", "DAMAGED", "Open an unprotected original PDF to use this tool.", "PDF_PASSWORD"],
    ["compress", "UNSUPPORTED", "This PDF needs repair before it can be compressed safely.", "PDF_UNSUPPORTED"],
    ["compress", "LIMIT_EXCEEDED", "Files up to 300 MB can be compressed locally.", "PDF_UNSUPPORTED"],
    ["compress", "DAMAGED", "Invalid PDF: missing Root catalog", "PDF_UNSUPPORTED"],
    ["protect", "UNSUPPORTED", "This PDF has an unsupported form structure.", "PDF_UNSUPPORTED"],
    ["protect", "INVALID_INPUT", "The password must be at most 127 UTF-8 bytes.", "INVALID_REQUEST"],
  ] as const)("%s %s %j → %s", (operation, code, message, page) => {
    expect(pageCode(refusal(code, message), operation)).toBe(page);
  });
});

// A two-page PDF with correct offsets and uncompressed page text.
function smallPdf(): Uint8Array {
  const text = (n: number) => `BT /F1 18 Tf 30 150 Td (Page ${n} of a small file, written plainly.) Tj ET\n`.repeat(3);
  return writePdf([
    "<< /Type /Catalog /Pages 2 0 R >>",
    "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>",
    "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 200] /Resources << /Font << /F1 5 0 R >> >> /Contents 6 0 R >>",
    "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 200] /Resources << /Font << /F1 5 0 R >> >> /Contents 7 0 R >>",
    "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
    `<< /Length ${text(1).length} >>\nstream\n${text(1)}\nendstream`,
    `<< /Length ${text(2).length} >>\nstream\n${text(2)}\nendstream`,
  ]);
}

// One page whose content stream is stored uncompressed, so compression gains; the
// catalog and the objects after the content stream are the caller's.
function fixturePdf(catalogExtra = "", extraObjects: string[] = []): Uint8Array {
  const content = "BT /F1 12 Tf 72 720 Td (Hello) Tj ET\n".repeat(200);
  return writePdf([
    `<< /Type /Catalog /Pages 2 0 R ${catalogExtra}>>`,
    "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
    "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 4 0 R >>",
    `<< /Length ${content.length} >>\nstream\n${content}endstream`,
    ...extraObjects,
  ]);
}

const OWNER_ONLY = resolve(__dirname, "../../../shared/corpus/debian/pdf-example-encryption.original.pdf");

function refusal(run: () => unknown): PdfToolError {
  try {
    run();
  } catch (e) {
    expect(e).toBeInstanceOf(PdfToolError);
    return e as PdfToolError;
  }
  throw new Error("the operation did not fail");
}

describe.skipIf(!engineBuilt)("compressPdf and protectPdf", () => {
  let engine: PageEngine;
  beforeAll(async () => {
    engine = await loadPageEngine({ wasmBinary: wasmBinary() });
  });

  it("compressPdf answers the six fields; a second pass gains nothing and hands the input back", () => {
    const input = fixturePdf();
    const copy = input.slice();
    const first = engine.compressPdf(input);
    expect(Object.keys(first)).toEqual(["bytes", "originalSize", "compressedSize", "savedBytes", "savedPercent", "changed"]);
    expect(first).toMatchObject({ originalSize: input.length, compressedSize: first.bytes.length, changed: true });
    expect(first.bytes.length).toBeLessThan(input.length / 4);
    expect(first.savedBytes).toBe(input.length - first.bytes.length);
    expect(first.savedPercent).toBe(Math.round((first.savedBytes / input.length) * 10000) / 100);
    expect(input).toEqual(copy);

    const again = engine.compressPdf(first.bytes);
    expect(again).toMatchObject({ changed: false, savedBytes: 0, savedPercent: 0, compressedSize: first.bytes.length });
    expect(again.bytes).toEqual(first.bytes);
    expect(again.bytes).not.toBe(first.bytes);
  });

  it("protectPdf answers the encrypted bytes, which neither tool then opens without the password", () => {
    const input = fixturePdf();
    const locked = engine.protectPdf({ bytes: input, openPassword: "secret", ownerPassword: "owner", permissions: { printing: false } });
    expect(locked).toBeInstanceOf(Uint8Array);
    const text = new TextDecoder("latin1").decode(locked);
    expect(text.startsWith("%PDF-")).toBe(true);
    expect(text).toMatch(/\/V 5\b/);
    for (const run of [() => engine.compressPdf(locked), () => engine.protectPdf({ bytes: locked, openPassword: "again" })]) {
      expect(refusal(run)).toMatchObject({ code: "PDF_PASSWORD", message: "This PDF requires a password to open." });
    }
    // It opens with either password, and with no other.
    for (const password of ["secret", "owner"]) {
      expect(engine.runJob("unprotect", locked, { password }).report).toMatchObject({ ok: true, pageCount: 1, changed: ["encryption_removed"] });
    }
    expect(() => engine.runJob("unprotect", locked, { password: "Secret" })).toThrow(expect.objectContaining({ code: "WRONG_PASSWORD" }));
  });

  it("map the engine's refusals to the page's codes with the engine's sentences, leaving the input unchanged", () => {
    const sigValue = "<< /Type /Sig /Filter /Adobe.PPKLite /Contents <00> >>";
    const cases: [string, Uint8Array, string, string, string][] = [
      ["signed (catalog Perms)", fixturePdf("/Perms << /DocMDP 5 0 R >> ", [sigValue]), "PDF_SIGNED", "DAMAGED",
        "digitally signed PDF would invalidate its signature"],
      ["signed (a signature field with a value)", fixturePdf("/AcroForm << /Fields [5 0 R] >> ", [`<< /FT /Sig /T (s) /V ${sigValue} >>`]),
        "PDF_SIGNED", "DAMAGED", "digitally signed PDF would invalidate its signature"],
      ["not a PDF", new TextEncoder().encode("%PDF-1.7\ngarbage\n"), "PDF_UNSUPPORTED", "DAMAGED", "Invalid PDF: missing Root catalog"],
      ["no objects", new TextEncoder().encode("%PDF-1.7\n%%EOF\n"), "PDF_UNSUPPORTED", "DAMAGED", "Invalid PDF: missing Root catalog"],
      ["empty", new Uint8Array(), "PDF_UNSUPPORTED", "DAMAGED", "The PDF file is empty (0 bytes)."],
    ];
    for (const [label, input, page, engineCode, sentence] of cases) {
      const copy = input.slice();
      for (const [operation, run] of [
        ["compress", () => engine.compressPdf(input)],
        ["protect", () => engine.protectPdf({ bytes: input, openPassword: "secret" })],
      ] as const) {
        const error = refusal(run);
        expect([label, operation, error.code, error.details.engineCode]).toEqual([label, operation, page, engineCode]);
        expect(error.message).toContain(sentence);
        expect(error.details.job).toBe(operation);
      }
      expect(input).toEqual(copy);
    }
    expect(refusal(() => engine.compressPdf(cases[0][1])).message).toBe("Compressing this digitally signed PDF would invalidate its signature.");
    expect(refusal(() => engine.protectPdf({ bytes: cases[1][1], openPassword: "secret" })).message).toBe(
      "Changing this digitally signed PDF would invalidate its signature. Protect an unsigned copy instead.",
    );
    // A refused option is about the request, not the document.
    expect(refusal(() => engine.protectPdf({ bytes: fixturePdf(), openPassword: "x".repeat(128) }))).toMatchObject({
      code: "INVALID_REQUEST",
      message: "The password must be at most 127 UTF-8 bytes.",
    });
  });

  it.skipIf(!existsSync(OWNER_ONLY))("a PDF encrypted under an empty open password is refused as protected (corpus)", () => {
    const input = new Uint8Array(readFileSync(OWNER_ONLY));
    expect(refusal(() => engine.compressPdf(input))).toMatchObject({ code: "PDF_PASSWORD", message: "Choose an unprotected PDF for compression." });
    expect(refusal(() => engine.protectPdf({ bytes: input, openPassword: "secret" }))).toMatchObject({
      code: "PDF_PASSWORD",
      message: "Open an unprotected original PDF to use this tool.",
    });
  });

  it("protect a PDF, refuse the protected copy, and compress the original", () => {
    const input = smallPdf();
    const locked = engine.protectPdf({ bytes: input, openPassword: "secret", permissions: { printing: false }, ownerPassword: "owner" });
    const head = new TextDecoder("latin1").decode(locked);
    expect(head.startsWith("%PDF-1.7")).toBe(true);
    expect(head).toContain("/Filter /Standard /V 5 /R 6");
    expect(head).not.toContain("written plainly");

    expect(refusal(() => engine.compressPdf(locked))).toMatchObject({ code: "PDF_PASSWORD", message: "This PDF requires a password to open." });
    expect(refusal(() => engine.protectPdf({ bytes: locked, openPassword: "x" }))).toMatchObject({ code: "PDF_PASSWORD" });
    expect(refusal(() => engine.protectPdf({ bytes: input, openPassword: " " }))).toMatchObject({
      code: "INVALID_REQUEST",
      message: "Enter a non-empty password without control characters.",
    });

    const compressed = engine.compressPdf(input);
    expect(compressed.changed).toBe(true);
    expect(compressed.originalSize).toBe(input.length);
    expect(compressed.bytes.length).toBe(compressed.compressedSize);
    expect(compressed.compressedSize).toBeLessThan(input.length);
    expect(input).toEqual(smallPdf());
  });
});

function recordingFetch(files: Record<string, Uint8Array>) {
  const urls: string[] = [];
  const fetchImpl = (async (url: string) => {
    urls.push(url);
    const path = new URL(url).pathname;
    const body = files[path];
    return body ? new Response(body as BodyInit) : new Response("missing", { status: 404 });
  }) as unknown as typeof fetch;
  return { urls, fetchImpl };
}

const PATHS = { base: "/", standardFonts: "fonts/standard", cmaps: "pdfjs/cmaps", wasm: "pdfjs/wasm", ocrFonts: "ocr/fonts" };

describe("the browser asset provider", () => {
  it("fetches standard fonts only by the twelve fixed names, and other kinds only by plain names", async () => {
    const { urls, fetchImpl } = recordingFetch({
      "/fonts/standard/LiberationSerif-Bold.ttf": new Uint8Array([1, 2, 3]),
      "/ocr/fonts/NotoSans.ttf": new Uint8Array([4]),
    });
    const provider = createBrowserAssetProvider(PATHS, fetchImpl);
    expect(await provider.fetchAsset("font", "LiberationSerif-Bold.ttf")).toEqual(new Uint8Array([1, 2, 3]));
    expect(await provider.fetchAsset("ocrFont", "NotoSans.ttf")).toEqual(new Uint8Array([4]));
    for (const [kind, name] of [
      ["font", "Arial.ttf"],
      ["font", "../../etc/passwd"],
      ["font", "LiberationSans-Regular.ttf/../x"],
      ["cmap", "../secret"],
      ["cmap", ".hidden"],
      ["wasm", "a/b.wasm"],
    ] as const) {
      await expect(provider.fetchAsset(kind, name)).rejects.toMatchObject({
        code: "ASSET_MISSING",
        message: `Required PDF engine asset is missing (${kind}: ${name}).`,
      });
    }
    await expect(provider.fetchAsset("font", "LiberationMono-Bold.ttf")).rejects.toMatchObject({ code: "ASSET_MISSING" });
    expect(urls.map((u) => new URL(u).pathname)).toEqual([
      "/fonts/standard/LiberationSerif-Bold.ttf",
      "/ocr/fonts/NotoSans.ttf",
      "/fonts/standard/LiberationMono-Bold.ttf",
    ]);
  });
});

describe.skipIf(!engineBuilt)("asset loading in the engine", () => {
  const fonts = Object.fromEntries(STANDARD_FONT_FILES.map((f, i) => [`/fonts/standard/${f}`, new Uint8Array([i, i, i])]));

  it("loads the 14 standard fonts as their twelve files, each fetched once", async () => {
    const engine = await loadPageEngine({ wasmBinary: wasmBinary() });
    const { urls, fetchImpl } = recordingFetch(fonts);
    engine.setAssetProvider(createBrowserAssetProvider(PATHS, fetchImpl));
    await Promise.all([...STANDARD_FONT_NAMES, ...STANDARD_FONT_NAMES].map((name) => engine.loadAssetAsync("font", name)));
    expect(urls.map((u) => new URL(u).pathname.split("/").pop()).sort()).toEqual([...STANDARD_FONT_FILES].sort());
    await expect(engine.loadAssetAsync("font", "Arial")).rejects.toMatchObject({ code: "ASSET_MISSING" });
    expect(urls).toHaveLength(12);
  });

  it("fetches a missing standard font on demand and runs again; any other missing asset is final", async () => {
    const engine = await loadPageEngine({ wasmBinary: wasmBinary() });
    const { urls, fetchImpl } = recordingFetch(fonts);
    engine.setAssetProvider(createBrowserAssetProvider(PATHS, fetchImpl));
    const missing = (file: string) =>
      new EngineError({ code: "ASSET_MISSING", message: "missing", details: { assetKind: "font", assetName: file } });
    let runs = 0;
    const answer = await engine.runWithAsyncAssets(() => {
      runs++;
      if (runs < 3) throw missing(runs === 1 ? "LiberationSans-Bold.ttf" : "LiberationMono-Regular.ttf");
      return "done";
    });
    expect([answer, runs]).toEqual(["done", 3]);
    // A program it already holds is not fetched again: that failure stands.
    await expect(engine.runWithAsyncAssets(() => Promise.reject(missing("LiberationSans-Bold.ttf")))).rejects.toMatchObject({
      code: "ASSET_MISSING",
    });
    expect(urls.map((u) => new URL(u).pathname)).toEqual([
      "/fonts/standard/LiberationSans-Bold.ttf",
      "/fonts/standard/LiberationMono-Regular.ttf",
    ]);

    runs = 0;
    await expect(
      engine.runWithAsyncAssets(() => {
        runs++;
        throw missing("Arial.ttf");
      }),
    ).rejects.toMatchObject({ code: "ASSET_MISSING" });
    expect(runs).toBe(1);
    expect(urls).toHaveLength(2);
  });

  it("a provider that cannot fetch leaves the engine usable", async () => {
    const engine = await loadPageEngine({ wasmBinary: wasmBinary() });
    const failing: AssetProvider = { fetchAsset: async (kind, name) => Promise.reject(new EngineError({ code: "ASSET_MISSING", message: `${kind} ${name}` })) };
    engine.setAssetProvider(failing);
    await expect(engine.loadAssetAsync("font", "Times-Roman")).rejects.toMatchObject({ code: "ASSET_MISSING" });
    await expect(engine.loadAssetAsync("font", "Symbol")).resolves.toBeUndefined();
    expect(() => engine.runJob("Search", new Uint8Array())).toThrow(EngineError);
  });
});
