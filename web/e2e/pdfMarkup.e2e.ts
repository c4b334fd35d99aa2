// A PDF the program saved with a shape, a strike-out and a text box, opened again in Chromium:
// each comes back once as a live mark, pdf.js no longer draws the page-drawn ones, and a save
// without changes updates the annotations in place instead of adding copies.
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { pathToFileURL } from "node:url";
import type { Browser, Page } from "playwright-core";
import { liberationDir, pageEngineDir } from "../build/pageAssets";
import { STANDARD_FONT_FILES } from "../src/engine/standardFonts";
import { launch, openPage, serve } from "./harness";
import { annotationCounts as qpdfAnnotationCounts, bytesOf, makeDocument } from "./pdfs";

let browser: Browser;
let site: Awaited<ReturnType<typeof serve>>;
const work = mkdtempSync(join(tmpdir(), "pdf-markup-"));

beforeAll(async () => {
  browser = await launch();
  site = await serve("dist-e2e");
});

afterAll(async () => {
  await browser?.close();
  await site?.close();
  rmSync(work, { recursive: true, force: true });
});

async function nodeEngine() {
  const { default: create } = await import(pathToFileURL(join(pageEngineDir, "tarvik-engine.mjs")).href);
  const pako = await import("pako");
  const engine = await create({ pako, wasmBinary: readFileSync(join(pageEngineDir, "tarvik-engine.wasm")) });
  for (const file of STANDARD_FONT_FILES) engine.putAsset(`fonts/standard/${file}`, new Uint8Array(readFileSync(join(liberationDir, file))));
  return engine as { addPdfUnderlines(bytes: Uint8Array, marks: unknown, password: string | null, scale: unknown, now?: number): Uint8Array };
}

// Annotations per subtype of these bytes, as qpdf reads them.
function annotationCounts(bytes: Uint8Array, name: string): Record<string, number> {
  const path = join(work, name);
  writeFileSync(path, bytes);
  return qpdfAnnotationCounts(path);
}

const CREATED = 1_700_000_000_000;
const written = [
  {
    id: "r1",
    type: "rectangle",
    page: 0,
    color: "#d01010",
    text: "",
    note: "box",
    createdAt: CREATED,
    data: { rect: [97, 397, 303, 503], points: [[100, 400], [300, 500]], width: 6, opacity: 1, fill: "", dashed: false },
  },
  { id: "s1", type: "strikeout", page: 0, color: "#2563eb", text: "Struck", note: "", createdAt: CREATED, data: { rect: [72, 700, 130, 716], quadPoints: [72, 716, 130, 716, 72, 700, 130, 700] } },
  {
    id: "f1",
    type: "freetext",
    page: 0,
    color: "#000000",
    text: "Boxed words",
    note: "",
    createdAt: CREATED,
    data: { rect: [320, 200, 480, 240], fontSize: 12, textFont: "sans", textBold: false, textItalic: false, rotation: 0 },
  },
];

async function open(page: Page, bytes: Uint8Array) {
  await page.evaluate(async (b) => {
    await window.__tarvikE2E!.open({ name: "reopened.pdf", data: b });
  }, bytesOf(bytes));
  await page.waitForFunction(() => window.__tarvikE2E!.viewerDetails()?.ready === true, undefined, { timeout: 30_000 });
  await page.waitForSelector('.document-view:not([hidden]) .page[data-page-number="1"] .textLayer span', { timeout: 30_000 });
}

// The colour pdf.js painted on the page canvas at a PDF point.
const canvasPixel = (page: Page, x: number, y: number) =>
  page.evaluate(
    ([px, py]) => {
      const view = window.__tarvikE2E!.marksCall("pageView", 0) as { div: HTMLElement; viewport: { convertToViewportPoint(x: number, y: number): number[] } };
      const canvas = view.div.querySelector<HTMLCanvasElement>(".canvasWrapper canvas")!;
      const [vx, vy] = view.viewport.convertToViewportPoint(px, py);
      const ratio = canvas.width / canvas.getBoundingClientRect().width;
      const [r, g, b] = canvas.getContext("2d")!.getImageData(Math.round(vx * ratio), Math.round(vy * ratio), 1, 1).data;
      return [r, g, b];
    },
    [x, y] as const,
  );

describe("marks the program saved into a PDF", () => {
  it("come back once as live marks, pdf.js's drawing of them left out, and a save keeps the annotations' counts", async () => {
    const engine = await nodeEngine();
    const base = makeDocument([{ text: "Struck words on a page\nA second line of text", x: 72, y: 704 }]);
    const saved = engine.addPdfUnderlines(base, written, null, null, CREATED);
    const before = annotationCounts(saved, "saved.pdf");
    expect(before).toEqual({ Square: 1, StrikeOut: 1, FreeText: 1 });

    const { page, close } = await openPage(browser, site.url, { disk: true });
    try {
      await page.setViewportSize({ width: 1340, height: 900 });
      await page.waitForSelector("#root main");
      await page.evaluate(() => window.__tarvikE2E!.settle());
      await open(page, saved);
      await page.waitForFunction(() => ["r1", "s1", "f1"].every((id) => window.__tarvikE2E!.marks()!.marks.some((m) => m.id === id)), undefined, { timeout: 15_000 });
      const state = await page.evaluate(() => window.__tarvikE2E!.marks()!);
      expect(state.marks.map((m) => m.id).sort()).toEqual(["f1", "r1", "s1"]);
      expect(state.marks.every((m) => !m.deleted)).toBe(true);

      // pdf.js's elements for the shape and the strike-out are hidden; our own drawing shows.
      const refs = await page.evaluate(() =>
        ["r1", "s1"].map((id) => (window.__tarvikE2E!.marksCall("markById", id) as { data: { nativeRef: string } }).data.nativeRef),
      );
      for (const ref of refs) {
        const element = page.locator(`.document-view:not([hidden]) .annotationLayer [data-annotation-id="${ref}"]`);
        if ((await element.count()) > 0) expect(await element.first().isVisible()).toBe(false);
      }
      await page.waitForSelector('.document-view:not([hidden]) [data-mark-id="r1"]', { state: "attached" });
      // The rectangle's red sides (its appearance stream, inside the 97–303 box) are no longer
      // painted on pdf.js's canvas.
      const white = async (x: number, y: number) => (await canvasPixel(page, x, y)).every((c) => c > 200);
      await expect.poll(async () => (await white(98, 450)) && (await white(300, 450)), { timeout: 15_000 }).toBe(true);
      // Nor while one of pdf.js's tools is armed (pdf.js draws the page again then).
      await page.keyboard.press("d");
      await page.waitForSelector('.document-view:not([hidden]) .annotationEditorLayer:not(.nonEditing)', { state: "attached", timeout: 15_000 });
      await page.waitForTimeout(1000);
      await expect.poll(async () => (await white(98, 450)) && (await white(300, 450)), { timeout: 15_000 }).toBe(true);
      await page.keyboard.press("Escape");

      // A save without changes updates each annotation in place.
      const again = Uint8Array.from((await page.evaluate(() => window.__tarvikE2E!.markedPdf()))!);
      expect(annotationCounts(again, "again.pdf")).toEqual(before);
    } finally {
      await close();
    }
  });

  it("a pin saved by the program, opened without the library's record, is moved and deleted in place", async () => {
    const engine = await nodeEngine();
    const base = makeDocument([{ text: "A page with a pin", x: 72, y: 704 }]);
    const pin = { id: "c1", type: "comment", page: 0, color: "#ffd84d", text: "", note: "Pinned", createdAt: CREATED, data: { rect: [300, 600, 320, 620] } };
    const saved = engine.addPdfUnderlines(base, [pin], null, null, CREATED);
    expect(annotationCounts(saved, "pin.pdf")).toEqual({ Text: 1 });

    const { page, close } = await openPage(browser, site.url, { disk: true });
    try {
      await page.setViewportSize({ width: 1340, height: 900 });
      await page.waitForSelector("#root main");
      await page.evaluate(() => window.__tarvikE2E!.settle());
      await open(page, saved);
      // Taken over under an id of the page's own (pdf.js gives no annotation names).
      const id = await page.evaluate(async () => {
        for (let i = 0; i < 150; i++) {
          const found = window.__tarvikE2E!.marks()!.marks.find((m) => m.type === "comment");
          if (found) return found.id;
          await new Promise((done) => setTimeout(done, 100));
        }
        return null;
      });
      expect(id).toMatch(/^pdf-comment:0:\d+R$/);
      await page.evaluate((mark) => window.__tarvikE2E!.marksCall("moveComment", mark, [400, 500]), id);
      const moved = Uint8Array.from((await page.evaluate(() => window.__tarvikE2E!.markedPdf()))!);
      expect(annotationCounts(moved, "moved.pdf")).toEqual({ Text: 1 });
      const text = execFileSync("qpdf", ["--qdf", "--object-streams=disable", join(work, "moved.pdf"), "-"], { encoding: "latin1", maxBuffer: 64 << 20 });
      expect(text).toContain("QuenlowPDF-comment:c1");
      expect(text).not.toMatch(/\/Rect \[ 300 600 320 620 \]/);

      await page.evaluate((mark) => window.__tarvikE2E!.marksCall("remove", mark), id);
      const gone = Uint8Array.from((await page.evaluate(() => window.__tarvikE2E!.markedPdf()))!);
      expect(annotationCounts(gone, "gone.pdf")).toEqual({});
    } finally {
      await close();
    }
  });
});
