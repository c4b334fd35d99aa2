// The searchable export in the page engine (a page at a time, progress, abort, refusals)
// and its client (one worker per build, the code of an error reply, the time limit).
import { existsSync, readFileSync } from "node:fs";
import { beforeAll, describe, expect, it, vi } from "vitest";
import { loadPageEngine, type PageEngine } from "../src/engine/pageEngine";
import { buildSearchablePdfInWorker } from "../src/pdfTools/searchablePdfClient";
import type { OcrPageResult } from "../src/storage/ocrCache";
import { engineBuilt, wasmBinary } from "./engineModule";
import { writePdf } from "./pdfBuild";

const NOTO = "/usr/share/fonts/truetype/noto/NotoSans-Regular.ttf";

// Three blank pages 300 × 200: nothing on them covers a word.
const blank = writePdf([
  "<< /Type /Catalog /Pages 2 0 R >>",
  "<< /Type /Pages /Kids [3 0 R 4 0 R 5 0 R] /Count 3 /MediaBox [0 0 300 200] >>",
  "<< /Type /Page /Parent 2 0 R >>",
  "<< /Type /Page /Parent 2 0 R >>",
  "<< /Type /Page /Parent 2 0 R >>",
]);

function record(page: number, words: string[]): OcrPageResult {
  const text = words.join(" ");
  let at = 0;
  return {
    version: 1,
    page,
    language: "eng",
    rotation: 0,
    viewBox: [0, 0, 300, 200],
    text,
    words: words.map((word, i) => {
      const start = at;
      at += word.length + 1;
      const x = 20 + i * 80;
      return { text: word, start, end: start + word.length, confidence: 90, quad: [x, 120, x + 60, 120, x + 60, 100, x, 100] };
    }),
  };
}

describe.skipIf(!engineBuilt)("buildSearchablePdf in the page engine", () => {
  let engine: PageEngine;
  beforeAll(async () => {
    engine = await loadPageEngine({ wasmBinary: wasmBinary() });
  });

  it("reports each page, yields between them and returns the layered copy", async () => {
    const progress: unknown[] = [];
    const latin = existsSync(NOTO) ? new Uint8Array(readFileSync(NOTO)) : null;
    const bytes = await engine.buildSearchablePdf({
      bytes: blank,
      pages: [record(3, ["Tarvik"]), record(1, ["recognises", "2024"])],
      fonts: { latin },
      onProgress: (p) => progress.push(p),
    });
    expect(new TextDecoder().decode(bytes.slice(0, 5))).toBe("%PDF-");
    expect(progress).toEqual([
      { completed: 1, total: 2, page: 1 },
      { completed: 2, total: 2, page: 3 },
    ]);
    expect(engine.stopped).toBe(false);
  });

  it("stops with the signal's reason between pages", async () => {
    const controller = new AbortController();
    const reason = new DOMException("Export cancelled.", "AbortError");
    const run = engine.buildSearchablePdf({
      bytes: blank,
      pages: [record(1, ["a"]), record(2, ["b"]), record(3, ["c"])],
      fonts: {},
      signal: controller.signal,
      onProgress: (p) => {
        if (p.completed === 1) controller.abort(reason);
      },
    });
    await expect(run).rejects.toBe(reason);
  });

  it.each([
    [[], "INVALID_OCR", "Choose recognised text from between 1 and 5000 pages."],
    [[{ ...record(1, ["a"]), rotation: 90 }], "STALE_OCR", "The page geometry changed. Recognise this page again before exporting."],
    [[record(4, ["a"])], "INVALID_OCR", "The recognised text contains invalid page data."],
    [[record(1, ["中"])], "UNSUPPORTED_GLYPH", null],
  ])("refuses %j with %s", async (pages, code, message) => {
    const words = pages as OcrPageResult[];
    if (code === "UNSUPPORTED_GLYPH") {
      // No font has a glyph for a private-use character.
      words[0].words[0].text = "\uE000";
      words[0].text = "\uE000";
      words[0].words[0].end = 1;
    }
    const error = await engine.buildSearchablePdf({ bytes: blank, pages: words, fonts: {} }).catch((e: Error) => e);
    expect(error).toMatchObject({ name: "SearchablePdfError", code });
    if (message) expect((error as Error).message).toBe(message);
  });
});

class ScriptedWorker {
  static started: ScriptedWorker[] = [];
  posted: unknown[] = [];
  terminated = false;
  onmessage: ((e: MessageEvent) => void) | null = null;
  onerror: ((e: Event) => void) | null = null;
  onmessageerror: ((e: MessageEvent) => void) | null = null;
  constructor() {
    ScriptedWorker.started.push(this);
  }
  postMessage(message: unknown) {
    this.posted.push(message);
  }
  terminate() {
    this.terminated = true;
  }
  reply(data: unknown) {
    this.onmessage?.({ data } as MessageEvent);
  }
}

const start = () => new ScriptedWorker() as unknown as Worker;

describe("the searchable export's client", () => {
  it("sends bytes and pages, passes progress on, keeps an error's code and ends the worker", async () => {
    ScriptedWorker.started = [];
    const progress: unknown[] = [];
    const done = buildSearchablePdfInWorker(new Uint8Array([1, 2]), [record(1, ["a"])], {
      startWorker: start,
      onProgress: (p) => progress.push(p),
    });
    const failing = buildSearchablePdfInWorker(new Uint8Array([1]), [], { startWorker: start });
    const [w1, w2] = ScriptedWorker.started;
    expect((w1.posted[0] as { pages: unknown[] }).pages).toHaveLength(1);
    w1.reply({ type: "progress", progress: { completed: 1, total: 1, page: 1 } });
    w1.reply({ type: "done", bytes: new Uint8Array([37]) });
    expect(Array.from(await done)).toEqual([37]);
    expect(progress).toEqual([{ completed: 1, total: 1, page: 1 }]);
    expect(w1.terminated).toBe(true);
    w2.reply({ type: "error", error: "The recognised text lies outside its page.", code: "INVALID_OCR" });
    await expect(failing).rejects.toMatchObject({ message: "The recognised text lies outside its page.", code: "INVALID_OCR" });
    expect(w2.terminated).toBe(true);
  });

  it("answers the limit, an abort and a worker that cannot start", async () => {
    vi.useFakeTimers();
    try {
      ScriptedWorker.started = [];
      const slow = buildSearchablePdfInWorker(new Uint8Array(1), [], { startWorker: start }).catch((e: Error) => e);
      vi.advanceTimersByTime(180_000);
      expect(await slow).toMatchObject({ message: "Preparing the searchable PDF took too long. Try fewer pages." });
      expect(ScriptedWorker.started[0].terminated).toBe(true);
    } finally {
      vi.useRealTimers();
    }
    const controller = new AbortController();
    const cancelled = buildSearchablePdfInWorker(new Uint8Array(1), [], { startWorker: start, signal: controller.signal });
    controller.abort();
    await expect(cancelled).rejects.toMatchObject({ name: "AbortError", message: "Export cancelled." });
    const broken = buildSearchablePdfInWorker(new Uint8Array(1), [], { startWorker: start });
    ScriptedWorker.started[ScriptedWorker.started.length - 1].onerror?.(new Event("error"));
    await expect(broken).rejects.toMatchObject({ message: "Couldn't start searchable PDF export. Try again." });
  });
});
