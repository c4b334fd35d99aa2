// @vitest-environment node
// The page marks through the page's engine callers and the worker's mark tools, in Node with
// the real WebAssembly module; fonts are fetched on demand from Debian's Liberation files,
// as the worker fetches them.
import { describe, expect, it } from "vitest";
import { existsSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { liberationDir } from "../build/pageAssets";
import { createBrowserAssetProvider, loadPageEngine, type PageEngine } from "../src/engine/pageEngine";
import { addPdfUnderlines } from "../src/engine/underlineEngine";
import { readPdfPageMarkup, type PageMark } from "../src/engine/pageMarkupEngine";
import { makeMeasureRecord, measureText, measureValue, readPdfMeasures } from "../src/engine/measureEngine";
import { markBuildReply, sessionAnnotationsResult } from "../src/pdfTools/markTools";
import { DAMAGED_SENTENCE, errorCode, workerErrorSentence } from "../src/pdfTools/tools";
import { engineBuilt, wasmBinary } from "./engineModule";
import { writePdf } from "./pdfBuild";

const fontsThere = existsSync(join(liberationDir, "LiberationSans-Regular.ttf"));
const NOW = 1_767_000_000_000;
const CREATED = 1_700_000_000_000;

async function engineWithFonts(): Promise<{ engine: PageEngine; fetched: string[] }> {
  const engine = await loadPageEngine({ wasmBinary: wasmBinary() });
  const fetched: string[] = [];
  const fetchImpl = (async (url: string) => {
    const file = new URL(url).pathname.split("/").pop()!;
    fetched.push(file);
    return new Response(readFileSync(join(liberationDir, file)));
  }) as unknown as typeof fetch;
  engine.setAssetProvider(
    createBrowserAssetProvider({ base: "/", standardFonts: "fonts/standard", cmaps: "c", wasm: "w", ocrFonts: "o" }, fetchImpl),
  );
  return { engine, fetched };
}

// A one-page document with a line of text and an annotation of its own.
const pagePdf = () =>
  writePdf([
    "<< /Type /Catalog /Pages 2 0 R >>",
    "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
    "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 300] /Contents 4 0 R /Annots [5 0 R] >>",
    "<< /Length 38 >>\nstream\nBT /F1 12 Tf 72 120 Td (Hello) Tj ET\nendstream",
    "<< /Type /Annot /Subtype /Square /Rect [250 250 290 290] /C [0 0 1] >>",
  ]);

const mark = (type: PageMark["type"], id: string, data: Record<string, unknown>, extra: Partial<PageMark> = {}): PageMark => ({
  id,
  type,
  page: 0,
  color: "#c03020",
  text: "",
  note: "",
  createdAt: CREATED,
  data,
  ...extra,
});

const rectangle = mark("rectangle", "r1", { rect: [100, 100, 200, 150], points: [[100, 100], [200, 150]], width: 2, opacity: 1, fill: "", dashed: false }, { note: "box" });
const freeText = mark(
  "freetext",
  "f1",
  { rect: [20, 20, 140, 60], fontSize: 12, textFont: "sans", textBold: false, textItalic: false, rotation: 0 },
  { text: "Hello there", color: "#000000" },
);
const inch = { factor: 1 / 72, unit: "in", decimals: 2, ratio: "1 in = 1 in" };
const distance = mark(
  "measure",
  "m1",
  { kind: "distance", points: [[10, 200], [82, 200]], scale: inch, rect: [6, 196, 86, 204] },
  { text: "1.00 in", color: "#bd3826" },
);
const underline = mark("underline", "u1", { quadPoints: [72, 134, 110, 134, 72, 118, 110, 118] });

describe.skipIf(!engineBuilt || !fontsThere)("page marks through the worker's tools", () => {
  it("saves every kind in one pass, reads the markup and the measurement back, and moves the bytes", async () => {
    const { engine, fetched } = await engineWithFonts();
    const input = pagePdf();
    const copy = input.slice();
    const marks = [rectangle, freeText, distance, underline];
    const saved = await sessionAnnotationsResult(engine, { type: "underlines", data: input, marks, password: null, measureScale: inch }, NOW);
    const result = saved.result as { type: string; bytes: Uint8Array };
    expect(result.type).toBe("underlines");
    expect(new TextDecoder().decode(result.bytes.subarray(0, 5))).toBe("%PDF-");
    expect(saved.transfer).toEqual([result.bytes.buffer]);
    expect(result.bytes.byteLength).toBe(result.bytes.buffer.byteLength);
    expect(Buffer.from(input).equals(Buffer.from(copy))).toBe(true);
    // The free text drew with the one font it needed, fetched when the engine asked for it.
    expect(fetched).toEqual(["LiberationSans-Regular.ttf"]);

    const read = await sessionAnnotationsResult(engine, { type: "markupRead", bytes: result.bytes, password: null });
    const { marks: stored } = read.result as { type: string; marks: PageMark[] };
    expect((read.result as { type: string }).type).toBe("markupRead");
    const byId = new Map(stored.map((m) => [m.id, m]));
    expect(byId.get("r1")).toMatchObject({ ...rectangle, page: 0 });
    expect(byId.get("f1")).toMatchObject({ ...freeText, page: 0 });
    for (const m of stored) expect(m.data.nativeRef).toBe(`${m.data.nativeId}R`);

    const measured = await sessionAnnotationsResult(engine, { type: "measureRead", bytes: result.bytes, password: null }, NOW);
    const fields = measured.result as { type: string; marks: PageMark[]; pages: unknown[]; measureScale?: unknown };
    expect(Object.keys(fields).slice(0, 3)).toEqual(["type", "marks", "pages"]);
    expect(fields.type).toBe("measureRead");
    expect(fields.marks.map((m) => [m.id, m.text])).toEqual([["m1", "1.00 in"]]);
    expect(fields.pages).toHaveLength(1);
    expect(fields.measureScale).toEqual(inch);

    // The one-shot builds answer the same operations in their own envelopes.
    const again = await markBuildReply("underlines", engine, { data: input, marks: [rectangle], password: null, measureScale: null }, NOW);
    expect(again.message.ok).toBe(true);
    expect(again.transfer).toEqual([(again.message.data as Uint8Array).buffer]);
    const listed = await markBuildReply("markupRead", engine, { bytes: again.message.data, password: null });
    expect((listed.message.marks as PageMark[]).map((m) => m.id)).toEqual(["r1"]);
    const measures = await markBuildReply("measureRead", engine, { bytes: again.message.data, password: null }, NOW);
    expect(measures.message).toMatchObject({ ok: true, marks: [] });
    expect(measures.message).not.toHaveProperty("measureScale");
  });

  it("words failures as the worker answers them: the sentence, the glyph failure's code, damage for bad input", async () => {
    const { engine } = await engineWithFonts();
    const pdf = pagePdf();
    const save = (marks: unknown, data: unknown = pdf) => sessionAnnotationsResult(engine, { data, marks, password: null, measureScale: null }, NOW);
    const outcome = async (pending: Promise<unknown>) => {
      try {
        await pending;
      } catch (error) {
        return { error: workerErrorSentence(error, "Couldn't prepare this PDF."), code: errorCode(error) };
      }
      throw new Error("expected a failure");
    };
    const cases: [string, () => Promise<unknown>, { error: string; code?: string }][] = [
      ["a page past the last", () => save([{ ...rectangle, page: 1 }]), { error: "A page annotation contains invalid reading data." }],
      ["twelve quad-point numbers", () => save([mark("underline", "u", { quadPoints: [1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12] })]), { error: "An underline contains invalid coordinates." }],
      ["no bytes at all", () => save([], new Uint8Array(0)), { error: "This PDF is too large to save with underlines." }],
      [
        "a glyph no standard font holds",
        () => save([{ ...freeText, text: "\u4e2d\u6587" }]),
        { error: "This free text contains a glyph that is not supported by the available fonts.", code: "PDF_UNSUPPORTED" },
      ],
      ["bytes that are not a PDF", () => sessionAnnotationsResult(engine, { type: "markupRead", bytes: new Uint8Array([1, 2, 3]), password: null }), { error: DAMAGED_SENTENCE }],
      ["no bytes sent", () => save([], "not bytes"), { error: DAMAGED_SENTENCE }],
    ];
    for (const [what, pending, expected] of cases) expect({ what, ...(await outcome(pending())) }).toEqual({ what, code: undefined, ...expected });

    // The one-shot builds reply {ok: false, error} and carry no code.
    const refused = await markBuildReply("underlines", engine, { data: pdf, marks: [{ ...freeText, text: "\u4e2d" }], password: null });
    expect(refused).toEqual({
      message: { ok: false, error: "This free text contains a glyph that is not supported by the available fonts." },
      transfer: [],
    });
    const unreadable = await markBuildReply("measureRead", engine, { bytes: null, password: null });
    expect(unreadable.message).toEqual({ ok: false, error: DAMAGED_SENTENCE });
  });

  it("the thin callers pass the engine's answers through unchanged", async () => {
    const { engine } = await engineWithFonts();
    const bytes = await engine.runWithAsyncAssets(() => addPdfUnderlines(engine, pagePdf(), [rectangle, distance], "", null, NOW));
    expect(readPdfPageMarkup(engine, bytes, null)).toEqual(engine.readPdfPageMarkup(bytes, ""));
    const measures = readPdfMeasures(engine, bytes, null, NOW);
    expect(measures).toEqual(engine.readPdfMeasures(bytes, null, NOW));
    expect(measures).not.toHaveProperty("measureScale");
  });
});

describe.skipIf(!engineBuilt)("page marks input the worker refuses before the engine", () => {
  it("answers damage for bytes that are not bytes, in both envelopes", async () => {
    const engine = await loadPageEngine({ wasmBinary: wasmBinary() });
    for (const [name, message] of [
      ["underlines", { data: [37, 80, 68, 70], marks: [], password: null }],
      ["markupRead", { bytes: "%PDF-1.7", password: null }],
      ["measureRead", {}],
    ] as const) {
      expect((await markBuildReply(name, engine, message)).message).toEqual({ ok: false, error: DAMAGED_SENTENCE });
      const type = name === "underlines" ? "underlines" : name;
      const thrown = await sessionAnnotationsResult(engine, { type, ...message }).catch((e: unknown) => e);
      expect(thrown).toBeInstanceOf(TypeError);
      expect(workerErrorSentence(thrown, "Couldn't prepare this PDF.")).toBe(DAMAGED_SENTENCE);
    }
  });
});

describe.skipIf(!engineBuilt)("the measure tool's arithmetic through the page engine", () => {
  it("values, texts and the record of a new measurement; invalid input refused", async () => {
    const engine = await loadPageEngine({ wasmBinary: wasmBinary() });
    const points = { factor: 1, unit: "pt", decimals: 2, ratio: "1 pt = 1 pt" } as const;
    const cases: [Parameters<typeof measureText>[1], [number, number][], Parameters<typeof measureText>[3], number, string][] = [
      ["distance", [[0, 0], [72, 0]], inch as never, 1, "1.00 in"],
      ["area", [[0, 0], [72, 0], [0, 72]], points, 2592, "2592.00 pt\u00b2"],
      // open: the closing side is not added
      ["perimeter", [[0, 0], [30, 0], [30, 40]], points, 70, "70.00 pt"],
      ["distance", [[0, 0], [3, 4]], { factor: 2, yFactor: 1, unit: "mm", decimals: 0, ratio: "" }, Math.hypot(6, 4), "7 mm"],
    ];
    for (const [kind, pts, scale, value, text] of cases) {
      expect(measureValue(engine, kind, pts, scale)).toBeCloseTo(value, 9);
      expect(measureText(engine, kind, pts, scale)).toBe(text);
    }
    const record = makeMeasureRecord(engine, 1, "distance", [[10, 20], [82, 20]], inch as never, "m-1", NOW);
    expect(record).toEqual({
      id: "m-1",
      type: "measure",
      page: 1,
      text: "1.00 in",
      note: "",
      color: "#bd3826",
      createdAt: NOW,
      data: { kind: "distance", points: [[10, 20], [82, 20]], scale: inch, rect: [6, 16, 86, 24] },
    });
    const fresh = makeMeasureRecord(engine, 0, "area", [[0, 0], [72, 0], [0, 72]], points);
    expect(fresh.id).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
    expect(fresh.id).not.toBe(makeMeasureRecord(engine, 0, "area", [[0, 0], [72, 0], [0, 72]], points).id);
    for (const call of [
      () => measureText(engine, "area", [[0, 0], [1, 1]], points),
      () => measureValue(engine, "volume" as never, [[0, 0], [1, 1]], points),
      () => measureText(engine, "distance", [[0, 0], [1, 1]], { ...points, unit: "furlong" as never }),
      () => makeMeasureRecord(engine, -1, "distance", [[0, 0], [1, 1]], points),
      () => makeMeasureRecord(engine, 0, "distance", [[0, 0], [1, 1]], points, ""),
      () => makeMeasureRecord(engine, 0.5, "distance", [[0, 0], [1, 1]], points),
    ])
      expect(call).toThrow(new Error("Invalid measurement."));
  });
});
