// The page marks in Chromium through the page's annotations client: the real worker script,
// the engine's WebAssembly module and the standard fonts served with the test build, held to
// the same module under Node.
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { pathToFileURL } from "node:url";
import type { Browser } from "playwright-core";
import { liberationDir, pageEngineDir } from "../build/pageAssets";
import { STANDARD_FONT_FILES } from "../src/engine/standardFonts";
import { writePdf } from "../tests/pdfBuild";
import { launch, openPage, serve } from "./harness";

// The module under Node with the twelve font programs in its asset store, as the worker
// loads them.
async function nodeEngine() {
  const { default: create } = await import(pathToFileURL(join(pageEngineDir, "tarvik-engine.mjs")).href);
  const pako = await import("pako");
  const engine = await create({ pako, wasmBinary: readFileSync(join(pageEngineDir, "tarvik-engine.wasm")) });
  for (const file of STANDARD_FONT_FILES) engine.putAsset(`fonts/standard/${file}`, new Uint8Array(readFileSync(join(liberationDir, file))));
  return engine;
}

const pagePdf = () =>
  Array.from(
    writePdf([
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 300] /Contents 4 0 R >>",
      "<< /Length 38 >>\nstream\nBT /F1 12 Tf 72 120 Td (Hello) Tj ET\nendstream",
    ]),
  );

const CREATED = 1_700_000_000_000;
const inch = { factor: 1 / 72, unit: "in", decimals: 2, ratio: "1 in = 1 in" };
const marks = [
  { id: "u", type: "underline", page: 0, color: "#2563eb", text: "Hello", note: "", createdAt: CREATED, data: { quadPoints: [72, 134, 110, 134, 72, 118, 110, 118] } },
  {
    id: "r1",
    type: "rectangle",
    page: 0,
    color: "#c03020",
    text: "",
    note: "box",
    createdAt: CREATED,
    data: { rect: [100, 100, 200, 150], points: [[100, 100], [200, 150]], width: 2, opacity: 1, fill: "", dashed: false },
  },
  {
    id: "f1",
    type: "freetext",
    page: 0,
    color: "#000000",
    text: "Hello there",
    note: "",
    createdAt: CREATED,
    data: { rect: [20, 20, 140, 60], fontSize: 12, textFont: "serif", textBold: true, textItalic: false, rotation: 0 },
  },
  {
    id: "m1",
    type: "measure",
    page: 0,
    color: "#bd3826",
    text: "1.00 in",
    note: "",
    createdAt: CREATED,
    data: { kind: "distance", points: [[10, 200], [82, 200]], scale: inch, rect: [6, 196, 86, 204] },
  },
];

const fromBase64 = (text: string) => new Uint8Array(Buffer.from(text, "base64"));

let browser: Browser;
let site: Awaited<ReturnType<typeof serve>>;

beforeAll(async () => {
  browser = await launch();
  site = await serve("dist-e2e");
});

afterAll(async () => {
  await browser?.close();
  await site?.close();
});

async function open() {
  const shell = await openPage(browser, site.url, {});
  await shell.page.waitForSelector("#root main");
  return shell;
}

describe("the annotations worker", () => {
  it("underlines answers the Node module's bytes, and both reads answer what Node reads", async () => {
    const shell = await open();
    const answer = await shell.page.evaluate(
      async ([bytes, list, scale]) => {
        const toBase64 = (b: Uint8Array) => {
          let text = "";
          for (let i = 0; i < b.length; i += 0x8000) text += String.fromCharCode(...b.subarray(i, i + 0x8000));
          return btoa(text);
        };
        const client = window.__tarvikE2E!.pdf.sessionAnnotationsClient();
        const input = new Uint8Array(bytes);
        const before = Date.now();
        const saved = await client.underlines(input, list, null, scale);
        const after = Date.now();
        const markup = await client.markupRead(saved, null);
        const measures = await client.measureRead(saved, null);
        return { saved: toBase64(saved), isBytes: saved instanceof Uint8Array, inputKept: input.length === bytes.length, before, after, markup, measures };
      },
      [pagePdf(), marks, inch] as const,
    );
    expect(answer.isBytes).toBe(true);
    expect(answer.inputKept).toBe(true);
    const engine = await nodeEngine();
    const input = new Uint8Array(pagePdf());
    // The worker stamps with its own clock, to the second: one second of its run matches.
    const saved = fromBase64(answer.saved);
    const candidates: number[] = [];
    for (let t = Math.floor(answer.before / 1000) * 1000; t <= answer.after; t += 1000) candidates.push(t);
    const matching = candidates.filter((t) => Buffer.from(engine.addPdfUnderlines(input, marks, null, inch, t)).equals(Buffer.from(saved)));
    expect(matching.length).toBeGreaterThan(0);
    expect(answer.markup).toEqual(engine.readPdfPageMarkup(saved, null));
    expect((answer.markup as { id: string }[]).map((m) => m.id).sort()).toEqual(["f1", "r1"]);
    expect(answer.measures).toEqual(engine.readPdfMeasures(saved, null, answer.after));
    expect((answer.measures as { marks: { text: string }[] }).marks.map((m) => m.text)).toEqual(["1.00 in"]);
    await shell.close();
  });

  it("refuses a second message while one runs, and the first completes", async () => {
    const shell = await open();
    const replies = await shell.page.evaluate(async (bytes) => {
      const worker = window.__tarvikE2E!.pdf.startPdfToolWorker("sessionAnnotations");
      const seen: unknown[] = [];
      const done = new Promise<void>((resolve) => {
        worker.onmessage = (e) => {
          const data = e.data as { id: number; type: string; error?: string; result?: { type: string; bytes?: Uint8Array } };
          seen.push(data.type === "done" ? { id: data.id, type: data.type, result: data.result?.type, bytes: data.result?.bytes instanceof Uint8Array } : data);
          if (data.id === 1) resolve();
        };
      });
      const underline = { id: "u", type: "underline", page: 0, color: "#2563eb", text: "", note: "", createdAt: 0, data: { quadPoints: [72, 134, 110, 134, 72, 118, 110, 118] } };
      const many = Array.from({ length: 2000 }, () => underline);
      worker.postMessage({ id: 1, payload: { type: "underlines", data: new Uint8Array(bytes), marks: many, password: null, measureScale: null } });
      worker.postMessage({ id: 2, payload: { type: "markupRead", bytes: new Uint8Array(bytes), password: null } });
      await done;
      worker.terminate();
      return seen;
    }, pagePdf());
    expect(replies).toEqual([
      { id: 2, type: "error", error: "Another PDF operation is still in progress." },
      { id: 1, type: "done", result: "underlines", bytes: true },
    ]);
    await shell.close();
  });

  it("the glyph failure arrives with its code, and the next request works", async () => {
    const shell = await open();
    const outcome = await shell.page.evaluate(async (bytes) => {
      const client = window.__tarvikE2E!.pdf.createSessionAnnotationsClient();
      try {
        const text = { id: "f", type: "freetext", page: 0, color: "#000000", text: "\u4e2d\u6587", note: "", createdAt: 0, data: { rect: [20, 20, 140, 60], fontSize: 12, textFont: "sans", textBold: false, textItalic: false, rotation: 0 } };
        const failed = await client.underlines(new Uint8Array(bytes), [text], null, null).then(
          () => null,
          (e: Error & { code?: string }) => ({ message: e.message, code: e.code }),
        );
        const marks = await client.markupRead(new Uint8Array(bytes), null);
        return { failed, marks };
      } finally {
        client.jobs.destroy();
      }
    }, pagePdf());
    expect(outcome).toEqual({
      failed: { message: "This free text contains a glyph that is not supported by the available fonts.", code: "PDF_UNSUPPORTED" },
      marks: [],
    });
    await shell.close();
  });
});
