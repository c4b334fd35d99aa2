// The viewer in Chromium: opening and fitting, stored views, zoom steps, page navigation keys,
// bookmarks, selection, the context menu, thumbnails, outline, night reading and presentation.
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import type { Browser, Page } from "playwright-core";
import { createHash } from "node:crypto";
import { execFileSync } from "node:child_process";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { launch, openPage, serve, type FakeShell } from "./harness";
import { bytesOf, makeDocument, makePdf } from "./pdfs";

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

type Viewer = { page: number; pageCount: number; scale: number; scaleMode: string | null; rotation: number; spread: boolean; scrolling: boolean; presenting: boolean };

async function start(shell: FakeShell = {}, size = { width: 1340, height: 860 }) {
  const opened = await openPage(browser, site.url, { disk: true, ...shell });
  await opened.page.setViewportSize(size);
  await opened.page.waitForSelector("#root main");
  await opened.page.evaluate(() => window.__tarvikE2E!.settle());
  return opened;
}

const viewer = (page: Page) => page.evaluate(() => window.__tarvikE2E!.viewer() as Viewer);
const details = (page: Page) => page.evaluate(() => window.__tarvikE2E!.viewerDetails());
const call = (page: Page, name: string, ...args: unknown[]) => page.evaluate(([n, a]) => window.__tarvikE2E!.viewerCall(n as string, ...(a as unknown[])), [name, args] as const);

async function open(page: Page, bytes: Uint8Array, name = "doc.pdf") {
  await page.evaluate(async ([n, b]) => {
    await window.__tarvikE2E!.open({ name: n as string, data: b as number[] });
  }, [name, bytesOf(bytes)] as const);
  await page.waitForFunction(() => window.__tarvikE2E!.viewerDetails()?.ready === true, undefined, { timeout: 30_000 });
  // The first page drawn.
  await page.waitForSelector(".document-view:not([hidden]) .page[data-page-number] .canvasWrapper canvas", { timeout: 30_000 });
}

function recordId(bytes: Uint8Array): string {
  return "pdf:" + createHash("sha256").update(bytes).digest("hex");
}

const lines = (n: number, prefix: string) => Array.from({ length: n }, (_, i) => `${prefix} line ${i + 1}`).join("\n");

describe("opening and fitting", () => {
  it("opens a two-page landscape document at page-fit, a portrait one at page-width in an 899-pixel window and auto in a wide one", async () => {
    const landscape = makeDocument([
      { text: "Slide one", width: 960, height: 540 },
      { text: "Slide two", width: 960, height: 540 },
    ]);
    const portrait = makePdf(["Portrait page one", "Portrait page two"]);
    const wide = await start();
    await open(wide.page, landscape, "slides.pdf");
    let v = await viewer(wide.page);
    expect(v.scaleMode).toBe("page-fit");
    // The whole slide fits the usable area: 24 pixels of room above and below at most.
    const d = await details(wide.page);
    const slideHeight = 540 * (96 / 72) * v.scale;
    const slideWidth = 960 * (96 / 72) * v.scale;
    expect(slideHeight).toBeLessThanOrEqual(d!.usable.bottom - d!.usable.top - 24 + 0.5);
    expect(slideWidth).toBeLessThanOrEqual(d!.usable.right - d!.usable.left - 28 + 0.5);
    await open(wide.page, portrait, "portrait.pdf");
    v = await viewer(wide.page);
    expect(v.scaleMode).toBe("auto");
    expect(v.scale).toBeCloseTo(1.25, 5);
    await wide.close();

    const narrow = await start({}, { width: 899, height: 860 });
    await open(narrow.page, portrait, "portrait.pdf");
    v = await viewer(narrow.page);
    expect(v.scaleMode).toBe("page-width");
    const n = await details(narrow.page);
    expect(612 * (96 / 72) * v.scale).toBeCloseTo(n!.usable.right - n!.usable.left - 28, 0);
    await narrow.close();
  });

  it("ignores a stored view with rotation 45 or scale 30, and keeps one whose viewport width is 0 without the width", async () => {
    const bytes = makePdf(["One", "Two", "Three", "Four"]);
    const key = `tarvik:view:${recordId(bytes)}`;
    for (const bad of [
      { page: 3, scale: "1.5", rotation: 45, sidebar: false, spread: false },
      { page: 3, scale: 30, rotation: 0, sidebar: false, spread: false },
    ]) {
      const shell = await start({ storage: { [key]: JSON.stringify(bad) } });
      await open(shell.page, bytes);
      const v = await viewer(shell.page);
      expect(v).toMatchObject({ page: 1, rotation: 0, scaleMode: "auto" });
      await shell.close();
    }
    const shell = await start({ storage: { [key]: JSON.stringify({ page: 3, scale: "page-width", rotation: 90, sidebar: false, spread: false, viewportWidth: 0 }) } });
    await open(shell.page, bytes);
    const v = await viewer(shell.page);
    expect(v).toMatchObject({ page: 3, rotation: 90, scaleMode: "page-width" });
    await shell.close();
  });

  it("stores the reading position in batches and opens there again, a fixed zoom stored as its text", async () => {
    const bytes = makePdf(Array.from({ length: 6 }, (_, i) => lines(40, `Page ${i + 1}`)));
    const shell = await start();
    const { page } = shell;
    await open(page, bytes);
    await call(page, "setZoom", 1.5);
    await call(page, "goToPage", 4);
    await page.waitForFunction(() => window.__tarvikE2E!.viewer()!.page === 4);
    const key = `tarvik:view:${recordId(bytes)}`;
    // Written 2 seconds after the first change.
    await page.waitForFunction((k) => JSON.parse(localStorage.getItem(k) ?? "{}").page === 4, key, { timeout: 10_000 });
    const stored = JSON.parse((await page.evaluate((k) => localStorage.getItem(k), key))!);
    expect(stored).toMatchObject({ page: 4, scale: "1.5", rotation: 0, spread: false });
    expect(typeof stored.top).toBe("number");
    await shell.reload();
    await page.waitForSelector("#root main");
    await page.evaluate(() => window.__tarvikE2E!.settle());
    await page.waitForFunction(() => window.__tarvikE2E!.viewerDetails()?.ready === true, undefined, { timeout: 30_000 });
    const v = await viewer(page);
    expect(v).toMatchObject({ page: 4, scaleMode: null });
    expect(v.scale).toBeCloseTo(1.5, 5);
    await shell.close();
  });
});

describe("zoom", () => {
  it("steps through the zoom levels: in at 2 stays, out at 0.6 goes to 0.5, in at 1.003 goes to 1.25", async () => {
    const shell = await start();
    const { page } = shell;
    await open(page, makePdf(["Zoom"]));
    for (const [from, method, to] of [
      [2, "zoomIn", 2],
      [0.6, "zoomOut", 0.5],
      [1.003, "zoomIn", 1.25],
      [1.25, "zoomOut", 1],
      [0.5, "zoomOut", 0.5],
    ] as const) {
      await call(page, "setZoom", from);
      await call(page, method);
      const v = await viewer(page);
      expect(v.scale, `${method} from ${from}`).toBeCloseTo(to, 5);
      expect(v.scaleMode).toBeNull();
    }
    // Ctrl+= and Ctrl+0 from the keyboard.
    await call(page, "setZoom", 1);
    await page.locator(".document-view:not([hidden]) .viewer-container").click({ position: { x: 400, y: 300 } });
    await page.keyboard.press("Control+Equal");
    expect((await viewer(page)).scale).toBeCloseTo(1.25, 5);
    await page.keyboard.press("Control+0");
    expect((await viewer(page)).scaleMode).toBe("auto");
    await shell.close();
  });
});

describe("page navigation keys", () => {
  it("Page Down scrolls in scrolling mode, and turns the page only at the bottom edge one page at a time", async () => {
    const bytes = makeDocument(Array.from({ length: 3 }, (_, i) => ({ text: lines(80, `Tall ${i + 1}`), width: 612, height: 1600 })));
    const shell = await start();
    const { page } = shell;
    await open(page, bytes);
    await call(page, "setZoom", 1);
    const container = page.locator(".document-view:not([hidden]) .viewer-container");
    await container.click({ position: { x: 400, y: 200 } });
    const top = () => page.evaluate(() => document.querySelector(".document-view:not([hidden]) .viewer-container")!.scrollTop);
    const before = await top();
    await page.keyboard.press("PageDown");
    await page.waitForFunction((b) => document.querySelector(".document-view:not([hidden]) .viewer-container")!.scrollTop > b, before);
    expect((await viewer(page)).page).toBe(1);

    await call(page, "setScrolling", false);
    await call(page, "goToPage", 1);
    await page.waitForTimeout(100);
    let presses = 0;
    while ((await viewer(page)).page === 1 && presses < 10) {
      const at = await top();
      await page.keyboard.press("PageDown");
      presses++;
      await page.waitForTimeout(120);
      if ((await viewer(page)).page === 1) expect(await top()).toBeGreaterThan(at);
    }
    // The page is taller than the view: it took more than one press to turn it.
    expect(presses).toBeGreaterThan(1);
    expect((await viewer(page)).page).toBe(2);
    // Back onto a tall page shows its bottom.
    await page.keyboard.press("PageUp");
    await page.waitForFunction(() => window.__tarvikE2E!.viewer()!.page === 1);
    await page.waitForTimeout(100);
    const atBottom = await page.evaluate(() => {
      const c = document.querySelector(".document-view:not([hidden]) .viewer-container")!;
      return c.scrollTop + c.clientHeight >= c.scrollHeight - 20;
    });
    expect(atBottom).toBe(true);
    await shell.close();
  });

  it("moves with Home, End, the arrows in page mode, and R rotates", async () => {
    const shell = await start();
    const { page } = shell;
    await open(page, makePdf(["A", "B", "C", "D", "E"]));
    await page.locator(".document-view:not([hidden]) .viewer-container").click({ position: { x: 400, y: 300 } });
    await page.keyboard.press("End");
    await page.waitForFunction(() => window.__tarvikE2E!.viewer()!.page === 5);
    await page.keyboard.press("Home");
    await page.waitForFunction(() => window.__tarvikE2E!.viewer()!.page === 1);
    await call(page, "setScrolling", false);
    // A whole page in view: the arrow turns it.
    await call(page, "setZoom", "page-fit");
    await page.keyboard.press("ArrowRight");
    await page.waitForFunction(() => window.__tarvikE2E!.viewer()!.page === 2);
    await page.keyboard.press("r");
    expect((await viewer(page)).rotation).toBe(90);
    await page.keyboard.press("2");
    expect((await viewer(page)).spread).toBe(true);
    await shell.close();
  });
});
