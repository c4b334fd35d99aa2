// The measure tools in Chromium: a distance with the scale the page declares, an area that two
// points and a double click do not finish, Shift's 15° snap and Backspace in a perimeter, a
// document scale applied and reset (the page's own scale comes back), a stored scale of seven
// decimals ignored, the copied table, the marks written into the PDF and read back by qpdf, and a
// measurement selected, its handle dragged (undone) and deleted.
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import type { Browser, Page } from "playwright-core";
import { execFileSync } from "node:child_process";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { launch, openPage, serve } from "./harness";
import { bytesOf, makeDocument } from "./pdfs";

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

// Page 1 declares 1 in = 10 ft in its viewport's measure dictionary.
const VP = "/VP [<< /Type /Viewport /BBox [0 0 612 792] /Measure << /Type /Measure /Subtype /RL /R (1 in = 10 ft) /X [<< /U (ft) /C 0.1388888888888889 /D 100 >>] >> >>]";

interface MeasureState {
  mode: string | null;
  drawing: { page: number; points: number[][] } | null;
  pages: { embedded: boolean; userUnit: number; scale: { ratio: string } }[];
  reading: boolean;
  documentScale: unknown;
  marks: { id: string; page: number; text: string; data: { kind: string; points: number[][] } }[];
}

const state = (page: Page) => page.evaluate(() => window.__tarvikE2E!.measure() as unknown as MeasureState);

async function start(): Promise<Page> {
  const { page } = await openPage(browser, site.url, { disk: true });
  await page.setViewportSize({ width: 1340, height: 900 });
  await page.waitForSelector("#root main");
  await page.evaluate(() => window.__tarvikE2E!.settle());
  const pdf = makeDocument([{ text: "A plan with a scale", extra: VP }, { text: "A page without one" }]);
  await page.evaluate(async (b) => {
    await window.__tarvikE2E!.open({ name: "plan.pdf", data: b });
  }, bytesOf(pdf));
  await page.waitForFunction(() => window.__tarvikE2E!.viewerDetails()?.ready === true, undefined, { timeout: 30_000 });
  await page.waitForSelector('.document-view:not([hidden]) .page[data-page-number="1"] .textLayer span', { timeout: 30_000 });
  await page.waitForFunction(() => (window.__tarvikE2E!.measure() as { pages: unknown[]; reading: boolean }).pages.length === 2, undefined, { timeout: 30_000 });
  // The copied text, without the system clipboard.
  await page.evaluate(() => {
    navigator.clipboard.writeText = async (text: string) => {
      (window as unknown as { __copied: string }).__copied = text;
    };
  });
  return page;
}

// A PDF point of page 1 in client pixels, through the page's own viewport.
async function client(page: Page, x: number, y: number): Promise<[number, number]> {
  return page.evaluate(
    ([px, py]) => {
      const view = window.__tarvikE2E!.marksCall("pageView", 0) as { div: HTMLElement; viewport: { convertToViewportPoint(x: number, y: number): number[] } };
      const r = view.div.getBoundingClientRect();
      const [vx, vy] = view.viewport.convertToViewportPoint(px, py);
      return [r.left + view.div.clientLeft + vx, r.top + view.div.clientTop + vy] as [number, number];
    },
    [x, y] as const,
  );
}

async function clickAt(page: Page, x: number, y: number, options: { shift?: boolean; count?: number } = {}) {
  const [cx, cy] = await client(page, x, y);
  if (options.shift) await page.keyboard.down("Shift");
  await page.mouse.click(cx, cy, { clickCount: options.count ?? 1 });
  if (options.shift) await page.keyboard.up("Shift");
}

describe("measure", () => {
  it("draws, snaps, finishes, rescales and copies as the rules say", async () => {
    const page = await start();
    try {
      const first = await state(page);
      expect(first.pages[0]).toMatchObject({ embedded: true, userUnit: 1, scale: { ratio: "1 in = 10 ft" } });
      expect(first.pages[1].embedded).toBe(false);

      // The bar's tool arms the distance; the panel names the page's scale.
      await page.locator(".annotate-bar [data-tool=measure]").click();
      await page.locator(".measure-panel").waitFor();
      expect(await page.locator(".measure-ratio").textContent()).toBe("1 in = 10 ft Scale supplied by this PDF page");
      expect((await state(page)).mode).toBe("distance");
      await clickAt(page, 100, 600);
      await clickAt(page, 172, 600);
      await expect.poll(async () => (await state(page)).marks.map((m) => m.text)).toEqual(["10.00 ft"]);
      await page.locator('.measure-layer [data-measure-id] text.measure-label', { hasText: "10.00 ft" }).waitFor();

      // An area: two points and a double click finish nothing; Escape drops the drawing.
      await page.locator(".measure-modes button", { hasText: "Area" }).click();
      await clickAt(page, 100, 400);
      await clickAt(page, 200, 400, { count: 2 });
      let now = await state(page);
      expect(now.marks).toHaveLength(1);
      expect(now.drawing?.points).toHaveLength(2);
      await page.keyboard.press("Escape");
      expect((await state(page)).drawing).toBeNull();

      // A perimeter: Shift keeps the length and snaps the angle; Backspace removes a point.
      await page.locator(".measure-modes button", { hasText: "Perimeter" }).click();
      await clickAt(page, 100, 480);
      await clickAt(page, 150, 480);
      await page.keyboard.press("Backspace");
      expect((await state(page)).drawing?.points).toHaveLength(1);
      await clickAt(page, 200, 500, { shift: true });
      now = await state(page);
      const [a, b] = now.drawing!.points;
      const degrees = (Math.atan2(b[1] - a[1], b[0] - a[0]) * 180) / Math.PI;
      expect(Math.abs(degrees / 15 - Math.round(degrees / 15))).toBeLessThan(1e-6);
      expect(Math.hypot(b[0] - a[0], b[1] - a[1])).toBeCloseTo(Math.hypot(100, 20), 0);
      await page.keyboard.press("Enter");
      await expect.poll(async () => (await state(page)).marks.length).toBe(2);

      // 1 in = 1 ft for the document: 72 points read 1.00 ft; resetting brings back 10.00 ft.
      await page.locator(".measure-fields label", { hasText: "Paper length" }).locator("input").fill("1");
      await page.locator(".measure-fields label", { hasText: "Paper unit" }).locator("select").selectOption("in");
      await page.locator(".measure-fields label", { hasText: "Real length" }).locator("input").fill("1");
      await page.locator(".measure-fields label", { hasText: "Measurement unit" }).locator("select").selectOption("ft");
      await page.locator(".measure-actions button", { hasText: "Apply scale" }).click();
      await expect.poll(async () => (await state(page)).marks[0]?.text).toBe("1.00 ft");
      expect(await page.locator(".measure-ratio").textContent()).toBe("1 in = 1 ft Document scale");
      await page.locator(".measure-actions button", { hasText: "Reset scale" }).click();
      await expect.poll(async () => (await state(page)).marks.find((m) => m.data.kind === "distance")?.text).toBe("10.00 ft");
      expect((await state(page)).documentScale).toBeNull();

      // "Copy measurements".
      await page.locator(".measure-actions button", { hasText: "Copy measurements" }).click();
      await page.locator(".measure-actions button", { hasText: "Copied" }).waitFor();
      const copied = await page.evaluate(() => (window as unknown as { __copied: string }).__copied);
      const rows = copied.split("\n");
      expect(rows[0]).toBe("Page\tType\tValue\tUnit");
      expect(rows.slice(1).sort()).toEqual(["1\tDistance\t10.00\tft", `1\tPerimeter\t${(Math.hypot(100, 20) * 0.1388888888888889).toFixed(2)}\tft`].sort());

      // The marks and a document scale in the PDF: qpdf checks it and finds the Line annotation.
      await page.locator(".measure-actions button", { hasText: "Apply scale" }).click();
      const bytes = await page.evaluate(() => window.__tarvikE2E!.markedPdf());
      const dir = mkdtempSync(join(tmpdir(), "measure-"));
      try {
        const file = join(dir, "m.pdf");
        writeFileSync(file, Uint8Array.from(bytes!));
        execFileSync("qpdf", ["--check", file]);
        const json = JSON.parse(execFileSync("qpdf", ["--json", file], { encoding: "utf8" }));
        const entries = Object.values(json.qpdf[1] as Record<string, { value?: Record<string, unknown>; stream?: { dict: Record<string, unknown> } }>);
        const objects = entries.map((o) => o.value ?? o.stream?.dict ?? {});
        const line = objects.find((o) => o && o["/Subtype"] === "/Line");
        expect(String(line?.["/NM"])).toMatch(/^u:QuenlowPDF-measure:/);
        expect(line?.["/Measure"]).toBeDefined();
        const catalog = objects.find((o) => o && o["/Type"] === "/Catalog");
        expect(String(catalog?.["/QuenlowPDFMeasureScale"])).toContain("1 in = 1 ft");
      } finally {
        rmSync(dir, { recursive: true, force: true });
      }

      // Editing: a click on the path selects it, its handle drags (measured again with its own
      // scale, one undoable step), Delete removes it (kept as deleted for the writer).
      await page.locator(".measure-modes button", { hasText: "Distance" }).click();
      await page.locator(".measure-modes button", { hasText: "Distance" }).click();
      const distance = (await state(page)).marks.find((m) => m.data.kind === "distance")!;
      await page.evaluate(() => window.__tarvikE2E!.marksCall("redraw"));
      const [mx, my] = await client(page, 136, 600);
      await page.mouse.click(mx, my);
      await expect.poll(async () => (await page.evaluate(() => window.__tarvikE2E!.measure()))?.selected).toBe(distance.id);
      const handle = page.locator(`.measure-layer circle.measure-handle[data-measure-id="${distance.id}"][data-measure-handle="1"]`);
      await handle.waitFor();
      const [hx, hy] = await client(page, 172, 600);
      const [tx, ty] = await client(page, 244, 600);
      await page.mouse.move(hx, hy);
      await page.mouse.down();
      await page.mouse.move((hx + tx) / 2, hy, { steps: 3 });
      await page.mouse.move(tx, ty, { steps: 3 });
      await page.mouse.up();
      await expect.poll(async () => (await state(page)).marks.find((m) => m.id === distance.id)?.text).toBe("2.00 ft");
      await page.evaluate(() => window.__tarvikE2E!.undo());
      await expect.poll(async () => (await state(page)).marks.find((m) => m.id === distance.id)?.text).toBe("1.00 ft");
      await page.mouse.click(mx, my);
      await page.keyboard.press("Delete");
      await expect.poll(async () => (await state(page)).marks.some((m) => m.id === distance.id)).toBe(false);
      const kept = (await page.evaluate(() => window.__tarvikE2E!.marks()))!.marks.find((m) => m.id === distance.id);
      expect(kept?.deleted).toBe(true);

      // A stored scale of seven decimals is not a scale; a valid one is kept.
      await page.evaluate(() => window.__tarvikE2E!.reloadMarks({ note: "", marks: [], embeddedMarks: [], measureScale: { factor: 1, unit: "pt", decimals: 7, ratio: "x" } }));
      expect((await state(page)).documentScale).toBeNull();
      await page.evaluate(() => window.__tarvikE2E!.reloadMarks({ note: "", marks: [], embeddedMarks: [], measureScale: { factor: 2, unit: "m", decimals: 1, ratio: "y" } }));
      expect((await state(page)).documentScale).toEqual({ factor: 2, unit: "m", decimals: 1, ratio: "y" });
    } finally {
      await page.context().close();
    }
  });
});
