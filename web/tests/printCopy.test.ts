// @vitest-environment node
// Print copies in the page engine (the real WebAssembly module under Node), and the print
// dialog's client against a scripted stand-in for its worker; the real worker runs in the
// browser tests.
import { beforeAll, describe, expect, it } from "vitest";
import { loadPageEngine, type PageEngine } from "../src/engine/pageEngine";
import { buildPrintCopyInWorker } from "../src/pdfTools/printCopyClient";
import { engineBuilt, wasmBinary } from "./engineModule";
import { writePdf } from "./pdfBuild";

// A PDF of `pages` pages of the given size, each with a line of text.
function pdf(pages: number, width = 595, height = 842): Uint8Array {
  const kids = Array.from({ length: pages }, (_, i) => `${4 + 2 * i} 0 R`).join(" ");
  const objects = [
    "<< /Type /Catalog /Pages 2 0 R >>",
    `<< /Type /Pages /Kids [${kids}] /Count ${pages} /MediaBox [0 0 ${width} ${height}] /Resources << /Font << /F1 3 0 R >> >> >>`,
    "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
  ];
  for (let i = 0; i < pages; i++) {
    const content = `BT /F1 24 Tf 72 700 Td (Page ${i + 1}) Tj ET`;
    objects.push(`<< /Type /Page /Parent 2 0 R /Contents ${5 + 2 * i} 0 R >>`);
    objects.push(`<< /Length ${content.length} >>\nstream\n${content}\nendstream`);
  }
  return writePdf(objects);
}

const thrown = (fn: () => unknown) => {
  try {
    fn();
    return null;
  } catch (e) {
    return { type: (e as Error).constructor.name, message: (e as Error).message };
  }
};

describe.skipIf(!engineBuilt)("print copies in the page engine", () => {
  let engine: PageEngine;
  beforeAll(async () => {
    engine = await loadPageEngine({ wasmBinary: wasmBinary() });
  });

  it("has the paper sizes and grids, and callers cannot change them", () => {
    expect(engine.PRINT_PAPER_SIZES).toEqual({
      A4: { width: 595, height: 842 },
      Letter: { width: 612, height: 792 },
      Legal: { width: 612, height: 1008 },
      A3: { width: 842, height: 1191 },
      A5: { width: 420, height: 595 },
    });
    expect(engine.PRINT_NUP_GRIDS).toEqual({
      1: { columns: 1, rows: 1 },
      2: { columns: 2, rows: 1 },
      4: { columns: 2, rows: 2 },
      6: { columns: 3, rows: 2 },
      9: { columns: 3, rows: 3 },
      16: { columns: 4, rows: 4 },
    });
    engine.PRINT_PAPER_SIZES.A4.width = 1;
    expect(engine.PRINT_PAPER_SIZES.A4.width).toBe(595);
  });

  it("chooses pages, and refuses with the dialog's sentences as plain errors", () => {
    expect(engine.parsePrintPageRanges("1-3, 7", 8)).toEqual([1, 2, 3, 7]);
    expect(engine.parsePrintPageRanges("5-3 5", 8)).toEqual([5, 4, 3, 5]);
    expect(thrown(() => engine.parsePrintPageRanges(null, 8))).toEqual({ type: "Error", message: "Enter a page range, for example 1-3, 7." });
    expect(thrown(() => engine.parsePrintPageRanges("0", 8))).toEqual({ type: "Error", message: "Page 0 is not in this document." });
    expect(thrown(() => engine.parsePrintPageRanges("1,".repeat(2049), 8))).toEqual({ type: "Error", message: "Enter a shorter page range." });
    expect(engine.selectPrintPages({ total: 8, mode: "current", currentPage: 99 })).toEqual([8]);
    expect(engine.selectPrintPages({ total: 8, mode: "range", range: "1-3", reverse: true })).toEqual([3, 2, 1]);
    expect(engine.selectPrintPages({ total: 5, parity: "odd", currentPage: undefined })).toEqual([1, 3, 5]);
    expect(thrown(() => engine.selectPrintPages({ total: 1, parity: "even" }))).toEqual({ type: "Error", message: "No pages match this choice." });
    expect(thrown(() => engine.selectPrintPages({ total: Number.NaN }))).toEqual({ type: "Error", message: "This document has no pages to print." });
    // refusals are answers, not a stopped engine
    expect(engine.stopped).toBe(false);
  });

  it("builds a copy, and fails with the engine's sentence or a type error for bytes that are not bytes", () => {
    const copy = engine.buildPrintCopy(pdf(5), { pages: [1, 2, 3, 4, 5], nup: 4, paper: "Letter", border: true });
    expect(copy.bytes).toBeInstanceOf(Uint8Array);
    expect(copy.bytes.byteOffset).toBe(0);
    expect(copy.bytes.byteLength).toBe(copy.bytes.buffer.byteLength);
    expect(new TextDecoder().decode(copy.bytes.subarray(0, 5))).toBe("%PDF-");
    expect({ sheets: copy.sheets, paper: copy.paper, landscape: copy.landscape, scale: copy.scale }).toEqual({
      sheets: 2,
      paper: [612, 792],
      landscape: false,
      scale: 396 / 842,
    });
    const wide = engine.buildPrintCopy(pdf(1, 842, 595), { pages: [1], orientation: "auto" });
    expect([wide.paper, wide.landscape]).toEqual([[842, 595], true]);
    expect(thrown(() => engine.buildPrintCopy(pdf(2), { pages: [3] }))).toEqual({ type: "Error", message: "A chosen page is not in this document." });
    expect(thrown(() => engine.buildPrintCopy(pdf(2), { pages: [1], sizing: { mode: "custom", scale: 0 } }))).toEqual({
      type: "Error",
      message: "Enter a scale between 1% and 1000%.",
    });
    expect(thrown(() => engine.buildPrintCopy(pdf(2), {}))).toEqual({ type: "Error", message: "Choose the pages to print." });
    expect(thrown(() => engine.buildPrintCopy([1, 2, 3] as unknown as Uint8Array, { pages: [1] }))?.type).toBe("TypeError");
    const damaged = thrown(() => engine.buildPrintCopy(new TextEncoder().encode("not a PDF at all"), { pages: [1] }));
    expect(damaged?.type).toBe("Error");
    expect(damaged?.message).toBeTruthy();
    expect(engine.stopped).toBe(false);
  });
});

class ScriptedWorker {
  static started: ScriptedWorker[] = [];
  posted: unknown[] = [];
  transfers: Transferable[][] = [];
  terminated = false;
  onmessage: ((e: MessageEvent) => void) | null = null;
  onerror: ((e: Event) => void) | null = null;
  onmessageerror: ((e: MessageEvent) => void) | null = null;
  constructor() {
    ScriptedWorker.started.push(this);
  }
  postMessage(message: unknown, transfer: Transferable[] = []) {
    this.posted.push(message);
    this.transfers.push(transfer);
  }
  terminate() {
    this.terminated = true;
  }
  reply(data: unknown) {
    this.onmessage?.({ data } as MessageEvent);
  }
}

const start = () => new ScriptedWorker() as unknown as Worker;
const outcome = (p: Promise<unknown>) =>
  p.then(
    (value) => ({ value }),
    (e: Error) => ({ name: e.name, message: e.message }),
  );
const copy = { bytes: new Uint8Array([37, 80]), sheets: 1, paper: [595, 842], landscape: false, scale: 0.5 };

describe("the print dialog's client", () => {
  it("sends a copy of the bytes in a fresh worker per build, passes progress on, and ends the worker with the answer", async () => {
    ScriptedWorker.started = [];
    const bytes = new Uint8Array([1, 2, 3]);
    const progress: unknown[] = [];
    const request = { total: 3, mode: "all", nup: 2 };
    const first = outcome(buildPrintCopyInWorker(bytes, request, { startWorker: start, onProgress: (p) => progress.push(p) }));
    const second = outcome(buildPrintCopyInWorker(bytes, request, { startWorker: start }));
    const [w1, w2] = ScriptedWorker.started;
    expect(ScriptedWorker.started).toHaveLength(2);
    const sent = w1.posted[0] as { id: number; bytes: Uint8Array; options: unknown };
    expect(sent.options).toEqual(request);
    expect(Array.from(sent.bytes)).toEqual([1, 2, 3]);
    expect(sent.bytes.buffer).not.toBe(bytes.buffer);
    expect(w1.transfers[0]).toEqual([sent.bytes.buffer]);
    w1.reply({ id: 999, ok: true, result: copy }); // not this build's
    w1.reply({ id: sent.id, type: "progress", progress: { page: 1, total: 2 } });
    w1.reply({ id: sent.id, ok: true, result: copy });
    expect(await first).toEqual({ value: copy });
    expect(progress).toEqual([{ page: 1, total: 2 }]);
    expect(w1.terminated).toBe(true);
    expect(w2.terminated).toBe(false);
    w2.reply({ id: 1, ok: false, error: "No pages match this choice." });
    expect(await second).toEqual({ name: "PdfJobError", message: "No pages match this choice." });
    expect(w2.terminated).toBe(true);
  });

  it("words failures: no sentence, an unreadable result, a worker that cannot start, an abandoned build", async () => {
    ScriptedWorker.started = [];
    const run = (options = {}) => outcome(buildPrintCopyInWorker(new Uint8Array(4), {}, { startWorker: start, ...options }));
    const silent = run();
    ScriptedWorker.started[0].reply({ id: 1, ok: false });
    expect(await silent).toEqual({ name: "PdfJobError", message: "Couldn't prepare the print copy." });
    const unreadable = run();
    ScriptedWorker.started[1].reply({ id: 1, ok: true, result: { ...copy, bytes: [1] } });
    expect(await unreadable).toEqual({ name: "PdfJobError", message: "Couldn't prepare the print copy." });
    const broken = run();
    ScriptedWorker.started[2].onerror?.(new Event("error"));
    expect(await broken).toEqual({ name: "PdfJobError", message: "Couldn't start the print layout." });
    expect(ScriptedWorker.started[2].terminated).toBe(true);
    const unstartable = await outcome(
      buildPrintCopyInWorker(new Uint8Array(4), {}, {
        startWorker: () => {
          throw new Error("no workers here");
        },
      }),
    );
    expect(unstartable).toEqual({ name: "PdfJobError", message: "Couldn't start the print layout." });
    const controller = new AbortController();
    const abandoned = run({ signal: controller.signal });
    controller.abort();
    expect(await abandoned).toEqual({ name: "AbortError", message: "Cancelled." });
    const last = ScriptedWorker.started.at(-1)!;
    expect(last.terminated).toBe(true);
    last.reply({ id: 1, ok: true, result: copy }); // too late: nothing happens
    const before = ScriptedWorker.started.length;
    expect(await run({ signal: AbortSignal.abort() })).toEqual({ name: "AbortError", message: "Cancelled." });
    expect(ScriptedWorker.started.length).toBe(before);
  });
});
