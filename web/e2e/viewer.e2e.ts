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

  // pdf.js puts an element of its own before its page layer: the margins that keep the page
  // beside the left bar and panel went to that element, and the page sat under them.
  it("fits width and page inside the area beside the left bar, the pages panel and the Comments panel, centred there", async () => {
    const shell = await start();
    const { page } = shell;
    await open(page, makePdf(["Fit page one", "Fit page two"]));
    // The gaps between the drawn page and the usable area's sides, in pixels.
    const gaps = () =>
      page.evaluate(() => {
        const canvas = document.querySelector(".document-view:not([hidden]) .page[data-page-number='1'] .canvasWrapper")!.getBoundingClientRect();
        const container = document.querySelector(".document-view:not([hidden]) .viewer-container")!.getBoundingClientRect();
        const usable = window.__tarvikE2E!.viewerDetails()!.usable;
        return {
          left: Math.round(canvas.left - usable.left),
          right: Math.round(usable.right - canvas.right),
          covered: Math.round(usable.left - container.left),
          coveredRight: Math.round(container.left + (document.querySelector(".document-view:not([hidden]) .viewer-container") as HTMLElement).clientWidth - usable.right),
        };
      });
    for (const [sidebar, mode, comments] of [
      [false, "page-width", false],
      [true, "page-width", false],
      [true, "page-fit", false],
      [false, "page-fit", false],
      [true, "page-width", true],
    ] as const) {
      await call(page, "setSidebar", sidebar, "pages");
      if (comments) {
        await page.evaluate(() => window.__tarvikE2E!.action("comments"));
        await page.waitForSelector(".comments-panel");
      }
      await call(page, "setZoom", mode);
      await expect.poll(async () => (await viewer(page)).scaleMode).toBe(mode);
      await expect
        .poll(async () => {
          const g = await gaps();
          // Page width: 28 pixels of room in all, pdf.js's page border and a margin either side.
          const room = mode !== "page-width" || g.left + g.right <= 28;
          return g.left >= 0 && g.right >= 0 && Math.abs(g.left - g.right) <= 2 && room;
        })
        .toBe(true);
      const g = await gaps();
      // The left bar (and the panel) cover the container's left side.
      expect(g.covered).toBeGreaterThanOrEqual(sidebar ? 300 : 100);
      // The Comments panel covers its right side.
      expect(g.coveredRight).toBeGreaterThanOrEqual(comments ? 300 : 0);
      if (mode === "page-width") expect(g.left + g.right).toBeLessThanOrEqual(28);
    }
    await shell.close();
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

  // Its waits are hang limits of 30 s each (a loaded machine delays the page's timers), so the
  // test as a whole gets room for them.
  it("stores the reading position in batches and opens there again, a fixed zoom stored as its text", async () => {
    const bytes = makePdf(Array.from({ length: 6 }, (_, i) => lines(40, `Page ${i + 1}`)));
    const shell = await start();
    const { page } = shell;
    await open(page, bytes);
    await call(page, "setZoom", 1.5);
    await call(page, "goToPage", 4);
    await page.waitForFunction(() => window.__tarvikE2E!.viewer()!.page === 4);
    const key = `tarvik:view:${recordId(bytes)}`;
    // Written 2 seconds after the first change (the wait is a hang limit: a loaded machine
    // delays the page's timers).
    await page.waitForFunction((k) => JSON.parse(localStorage.getItem(k) ?? "{}").page === 4, key, { timeout: 30_000 });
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
  }, 90_000);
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

// The screen box of a text-layer span holding the text.
async function spanBox(page: Page, text: string) {
  const box = await page.evaluate((t) => {
    const span = Array.from(document.querySelectorAll(".document-view:not([hidden]) .textLayer span")).find((s) => s.textContent === t);
    if (!span) return null;
    const r = span.getBoundingClientRect();
    return { left: r.left, top: r.top, right: r.right, bottom: r.bottom, width: r.width, height: r.height };
  }, text);
  if (!box) throw new Error(`no span "${text}"`);
  return box;
}

async function drag(page: Page, from: [number, number], to: [number, number]) {
  await page.mouse.move(from[0], from[1]);
  await page.mouse.down();
  for (let i = 1; i <= 8; i++) await page.mouse.move(from[0] + ((to[0] - from[0]) * i) / 8, from[1] + ((to[1] - from[1]) * i) / 8);
  await page.mouse.up();
}

function pdftotextLines(bytes: Uint8Array): string[] {
  const dir = mkdtempSync(join(tmpdir(), "tarvik-e2e-"));
  try {
    writeFileSync(join(dir, "in.pdf"), bytes);
    return execFileSync("pdftotext", ["-q", join(dir, "in.pdf"), "-"], { encoding: "utf8" }).split("\n").map((l) => l.trim()).filter(Boolean);
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}

const words = (text: string) => text.split(/\s+/u).filter(Boolean);

describe("selection", () => {
  const text = ["First line with some words", "The quick brown fox jumps over", "Third line closes the page"].join("\n");

  it("a triple click selects exactly one visual line; a drag widens to whole words and copies what pdftotext reads", async () => {
    const bytes = makePdf([text]);
    const shell = await start();
    const { page } = shell;
    // What a copy puts on the clipboard, as the page writes it into the copy event.
    await page.evaluate(() => {
      const original = DataTransfer.prototype.setData;
      DataTransfer.prototype.setData = function (format: string, data: string) {
        (window as unknown as { __copied: string }).__copied = data;
        return original.call(this, format, data);
      };
    });
    await open(page, bytes);
    const second = await spanBox(page, "The quick brown fox jumps over");
    await page.mouse.click(second.left + 30, second.top + second.height / 2, { clickCount: 3 });
    await page.waitForFunction(() => window.__tarvikE2E!.viewerDetails()!.selection !== null);
    expect((await details(page))!.selection!.text).toBe("The quick brown fox jumps over");
    // A click on the paper left of the line and below it, clear of the selection card, drops the selection.
    await page.mouse.click(second.left - 30, second.top + 300);
    // From inside "quick" to inside "fox": whole words.
    const charWidth = second.width / "The quick brown fox jumps over".length;
    await drag(page, [second.left + charWidth * 6, second.top + second.height / 2], [second.left + charWidth * 17.5, second.top + second.height / 2]);
    await page.waitForFunction(() => window.__tarvikE2E!.viewerDetails()!.selection?.text === "quick brown fox");
    expect((await details(page))!.card).toBe(true);
    // A drag over the whole line copies the words pdftotext gives for it.
    await page.mouse.click(second.left - 30, second.top + 300);
    await drag(page, [second.left + 1, second.top + second.height / 2], [second.right - 1, second.top + second.height / 2]);
    await page.waitForFunction(() => (window.__tarvikE2E!.viewerDetails()!.selection?.text ?? "").length > 20);
    await page.keyboard.press("Control+c");
    const copied = await page.evaluate(() => (window as unknown as { __copied: string }).__copied);
    const line = pdftotextLines(bytes).find((l) => l.startsWith("The quick"))!;
    expect(words(copied)).toEqual(words(line));
    await shell.close();
  });

  // Points of the text layer's own box (between lines, in a margin, past a line's end) are no
  // place in its text: the browser put them at an end of the page's text, so a drag from the
  // gap between paragraphs selected the whole page and one past a line's end dropped that line.
  it("a drag follows the pointer through the gap between paragraphs, the margins and past the ends of lines", async () => {
    const lines = ["First paragraph opens here", "and its second line ends", "", "Second paragraph starts now", "then goes pdf-Plain Text", "last line of the page"];
    const shell = await start();
    const { page } = shell;
    await open(page, makePdf([lines.join("\n")]));
    await page.waitForFunction(() => document.querySelectorAll(".document-view:not([hidden]) .textLayer span").length >= 5);
    const box: Record<string, Awaited<ReturnType<typeof spanBox>>> = {};
    for (const line of lines.filter(Boolean)) box[line] = await spanBox(page, line);
    const [a1, a2, b1, b2, b3] = lines.filter(Boolean).map((l) => box[l]);
    const mid = (b: typeof a1) => b.top + b.height / 2;
    // Inside character n of a line.
    const at = (line: string, n: number): [number, number] => [box[line].left + (box[line].width / line.length) * (n + 0.5), mid(box[line])];
    const gap = (a2.bottom + b1.top) / 2;
    const cases: [string, [number, number], [number, number], string][] = [
      ["down from the gap", [b1.left + 40, gap], at("Second paragraph starts now", 11), "Second paragraph"],
      ["up from the gap", [b1.left + 40, gap], at("First paragraph opens here", 18), "opens here and its second line ends"],
      ["to well past a line's end", at("and its second line ends", 1), [b2.right + 60, mid(b2)], "and its second line ends Second paragraph starts now then goes pdf-Plain Text"],
      ["from past a line's end, back", [b2.right + 40, mid(b2)], at("Second paragraph starts now", 18), "starts now then goes pdf-Plain Text"],
      ["below all the text", at("Second paragraph starts now", 1), [b1.left + 100, b3.bottom + 120], "Second paragraph starts now then goes pdf-Plain Text last line of the page"],
      ["from the left margin", [b2.left - 30, mid(b2)], [b3.right + 30, mid(b3)], "then goes pdf-Plain Text last line of the page"],
    ];
    for (const [what, from, to, expected] of cases) {
      await page.mouse.click(a1.left + 200, b3.bottom + 300);
      await expect.poll(async () => (await details(page))!.selection, { message: `${what}: cleared by a click` }).toBe(null);
      await drag(page, from, to);
      await expect.poll(async () => (await details(page))!.selection?.text, { message: what }).toBe(expected);
    }
    await shell.close();
  });

  it("a drag held past the bottom of the view scrolls on and selects into the next page", async () => {
    const shell = await start();
    const { page } = shell;
    await open(page, makePdf([lines(40, "One"), lines(40, "Two")]));
    const from = await spanBox(page, "One line 2");
    const view = await page.evaluate(() => {
      const c = document.querySelector(".document-view:not([hidden]) .viewer-container")!;
      return { bottom: c.getBoundingClientRect().bottom, top: c.scrollTop };
    });
    await page.mouse.move(from.left + 2, from.top + from.height / 2);
    await page.mouse.down();
    await page.mouse.move(from.left + 40, from.top + 60, { steps: 4 });
    await page.mouse.move(from.left + 40, view.bottom + 30, { steps: 4 });
    await page.waitForFunction(() => (window.__tarvikE2E!.viewerDetails()!.selection?.text ?? "").includes("Two line 3"), undefined, { timeout: 10_000 });
    await page.mouse.up();
    const text = (await details(page))!.selection!.text;
    expect(text.startsWith("One line 2 One line 3")).toBe(true);
    expect(await page.evaluate(() => document.querySelector(".document-view:not([hidden]) .viewer-container")!.scrollTop)).toBeGreaterThan(view.top + 500);
    await shell.close();
  });

  it("a drag that starts on a link selects text, and the click that ends it does not follow the link", async () => {
    const bytes = makeDocument([{ text, links: [{ rect: [70, 720, 300, 738], uri: "https://example.invalid/linked" }] }]);
    const shell = await start();
    const { page } = shell;
    await open(page, bytes);
    await page.waitForSelector(".document-view:not([hidden]) .annotationLayer a");
    const link = await page.evaluate(() => {
      const r = document.querySelector(".document-view:not([hidden]) .annotationLayer a")!.getBoundingClientRect();
      return { left: r.left, top: r.top, width: r.width, height: r.height };
    });
    await drag(page, [link.left + 10, link.top + link.height / 2], [link.left + link.width - 10, link.top + link.height / 2 + 20]);
    await page.waitForFunction(() => window.__tarvikE2E!.viewerDetails()!.selection !== null);
    const selected = (await details(page))!.selection!.text;
    expect(selected.length).toBeGreaterThan(5);
    await page.waitForTimeout(300);
    const opened = (await shell.calls()).filter((c) => c.command === "tarvik_open_external");
    expect(opened).toEqual([]);
    // An ordinary click on the link still follows it.
    await page.mouse.click(link.left + 20, link.top + link.height / 2);
    await expect.poll(async () => (await shell.calls()).filter((c) => c.command === "tarvik_open_external").length).toBe(1);
    await shell.close();
  });

  it("the context menu bookmarks the clicked page, and Shift+F10 opens it from the keyboard", async () => {
    const shell = await start();
    const { page } = shell;
    await open(page, makePdf(["Page one", "Page two"]));
    const box = await spanBox(page, "Page one");
    await page.mouse.click(box.left + 200, box.top + 200, { button: "right" });
    await page.getByRole("menuitem", { name: "Bookmark page" }).click();
    expect((await details(page))!.bookmarks).toEqual([1]);
    await page.mouse.click(box.left + 200, box.top + 200);
    await page.keyboard.press("Shift+F10");
    await page.getByRole("menuitem", { name: "Remove bookmark" }).waitFor();
    await page.keyboard.press("Escape");
    expect(await page.locator(".viewer-context-menu").count()).toBe(0);
    await shell.close();
  });
});

describe("Escape", () => {
  it("closes Settings wherever the focus is, and leaves the tool armed and the page where it was behind it", async () => {
    const shell = await start();
    const { page } = shell;
    await open(page, makePdf(["Page one", "Page two"]));
    const scrolled = () => page.evaluate(() => document.querySelector(".document-view:not([hidden]) .viewer-container")!.scrollTop);
    // The page's text holds the focus, as a click on it leaves it.
    const text = await spanBox(page, "Page one");
    await page.mouse.click(text.left + 100, text.top + 300);
    await page.evaluate(() => document.querySelector(".document-view:not([hidden]) .viewer-container")!.scrollBy(0, 200));
    const before = await scrolled();
    await page.keyboard.press("h");
    const tool = () => page.evaluate(() => window.__tarvikE2E!.marks()!.tool);
    expect(await tool()).toBe("highlight");
    const settings = page.getByRole("dialog", { name: "Settings" });
    await page.keyboard.press("Control+Comma");
    await settings.waitFor();
    // It took the focus: the keys are its own.
    expect(await page.evaluate(() => document.activeElement?.closest("[role=dialog]")?.getAttribute("aria-label"))).toBe("Settings");
    await page.keyboard.press("Escape");
    await settings.waitFor({ state: "detached" });
    expect(await tool()).toBe("highlight");
    // The focus went back to the page's text without scrolling to it.
    expect(await page.evaluate(() => document.activeElement?.classList.contains("textLayer"))).toBe(true);
    expect(await scrolled()).toBe(before);
    await page.keyboard.press("Control+Comma");
    await settings.waitFor();
    await page.evaluate(() => (document.activeElement as HTMLElement).blur());
    await page.keyboard.press("Escape");
    await settings.waitFor({ state: "detached" });
    expect(await tool()).toBe("highlight");
    await shell.close();
  });

  it("leaves full screen once nothing of the view is left to close", async () => {
    const shell = await start({ answers: { tarvik_get_fullscreen: { value: true }, tarvik_set_fullscreen: { value: null } } });
    const { page } = shell;
    await open(page, makePdf(["Page one"]));
    const left = async () => (await shell.calls()).filter((c) => c.command === "tarvik_set_fullscreen").map((c) => c.args);
    await page.keyboard.press("h");
    await page.keyboard.press("Escape");
    expect(await page.evaluate(() => window.__tarvikE2E!.marks()!.tool)).toBe("select");
    await page.waitForTimeout(200);
    expect(await left()).toEqual([]);
    await page.keyboard.press("Escape");
    await expect.poll(left).toEqual([{ enabled: false }]);
    await shell.close();
  });
});

describe("bookmarks", () => {
  it("refuses the 5,001st bookmark with the limit sentence and leaves the stored list as it was", { timeout: 120_000 }, async () => {
    const bytes = makePdf(Array.from({ length: 5_001 }, (_, i) => `P${i + 1}`));
    const key = `tarvik:page-bookmarks:v1:${encodeURIComponent(recordId(bytes))}`;
    const stored = JSON.stringify({ version: 1, items: Array.from({ length: 5_000 }, (_, i) => ({ page: i + 1, createdAt: 1_700_000_000_000 + i })) });
    const shell = await start({ storage: { [key]: stored } });
    const { page } = shell;
    await open(page, bytes);
    expect((await details(page))!.bookmarks.length).toBe(5_000);
    await call(page, "goToPage", 5_001);
    await page.waitForFunction(() => window.__tarvikE2E!.viewer()!.page === 5_001);
    await call(page, "toggleBookmark");
    await page.getByText("Bookmark limit reached").waitFor();
    expect(await page.evaluate((k) => localStorage.getItem(k), key)).toBe(stored);
    await shell.close();
  });

  it("removing the last bookmark deletes the stored value and its older copies", async () => {
    const bytes = makePdf(["One", "Two"]);
    const id = encodeURIComponent(recordId(bytes));
    const older = JSON.stringify({ version: 1, items: [{ page: 2, createdAt: 5 }] });
    const shell = await start({ storage: { [`quenlowpdf:page-bookmarks:v1:${id}`]: older } });
    const { page } = shell;
    await open(page, bytes);
    // Read from the older key and copied forward.
    expect((await details(page))!.bookmarks).toEqual([2]);
    expect(await page.evaluate((k) => localStorage.getItem(k), `tarvik:page-bookmarks:v1:${id}`)).toBe(older);
    await call(page, "toggleBookmark", 2);
    expect((await details(page))!.bookmarks).toEqual([]);
    const left = await page.evaluate((i) => [localStorage.getItem(`tarvik:page-bookmarks:v1:${i}`), localStorage.getItem(`quenlowpdf:page-bookmarks:v1:${i}`)], id);
    expect(left).toEqual([null, null]);
    // The panel lists a bookmark with the page's first text as its title.
    await call(page, "toggleBookmark", 1);
    await call(page, "setSidebar", true, "bookmarks");
    await page.locator(".bookmark-list li").first().waitFor();
    expect(await page.locator(".bookmark-title").first().textContent()).toBe("One");
    await shell.close();
  });
});

describe("panels", () => {
  it("thumbnails exist only for rows near the view, and a double click opens the page", async () => {
    const shell = await start();
    const { page } = shell;
    await open(page, makePdf(Array.from({ length: 300 }, (_, i) => `Thumb ${i + 1}`)));
    await call(page, "setSidebar", true, "pages");
    await page.locator(".thumb[data-thumb-page='1']").waitFor();
    const count = await page.locator(".thumb").count();
    expect(count).toBeGreaterThan(4);
    expect(count).toBeLessThan(80);
    await page.locator(".thumb[data-thumb-page='5']").dblclick();
    await page.waitForFunction(() => window.__tarvikE2E!.viewer()!.page === 5);
    await page.locator(".thumb[data-thumb-page='5']").press("End");
    await page.waitForFunction(() => document.querySelector(".thumb[data-thumb-page='300']") !== null);
    await page.locator(".thumb[data-thumb-page='300']").press("Enter");
    await page.waitForFunction(() => window.__tarvikE2E!.viewer()!.page === 300);
    // The current page's thumbnail is kept in view.
    expect(await page.locator(".thumb.current[data-thumb-page='300']").isVisible()).toBe(true);
    await shell.close();
  });

  // A hidden view measured its thumbnail list as empty and at the top: back in front, the
  // thumbnails in view were made anew and stayed blank until drawn again.
  it("keeps the thumbnails in view drawn across a switch to another tab and back", async () => {
    const shell = await start();
    const { page } = shell;
    await open(page, makePdf(Array.from({ length: 200 }, (_, i) => `Kept thumbnail ${i + 1}`)), "long.pdf");
    await call(page, "setSidebar", true, "pages");
    await page.locator(".thumb[data-thumb-page='1']").waitFor();
    await page.evaluate(() => {
      document.querySelector<HTMLElement>(".document-view:not([hidden]) .thumbnails")!.scrollTop = 3000;
    });
    // The thumbnails in view, each with whether its canvas holds a drawing and is the one
    // marked before the switch.
    const inView = () =>
      page.evaluate(() => {
        const list = document.querySelector<HTMLElement>(".document-view:not([hidden]) .thumbnails")!;
        const box = list.getBoundingClientRect();
        return Array.from(list.querySelectorAll<HTMLElement>(".thumb"))
          .filter((t) => {
            const r = t.getBoundingClientRect();
            return r.bottom > box.top && r.top < box.bottom;
          })
          .map((t) => {
            const canvas = t.querySelector("canvas")!;
            const pixels = canvas.width > 1 ? canvas.getContext("2d")!.getImageData(0, 0, canvas.width, canvas.height).data : new Uint8ClampedArray();
            let inked = false;
            for (let i = 0; i < pixels.length && !inked; i += 4) inked = pixels[i + 3] > 0 && pixels[i] < 200;
            return { page: Number(t.dataset.thumbPage), inked, kept: (canvas as HTMLCanvasElement & { kept?: true }).kept === true };
          });
      });
    await expect.poll(async () => (await inView()).length > 0 && (await inView()).every((t) => t.inked), { timeout: 20_000 }).toBe(true);
    const before = await inView();
    expect(before[0].page).toBeGreaterThan(20);
    await page.evaluate(() => {
      for (const c of document.querySelectorAll<HTMLCanvasElement & { kept?: true }>(".document-view:not([hidden]) .thumb canvas")) c.kept = true;
    });
    await open(page, makePdf(["Another document"]), "other.pdf");
    await page.locator(".document-tab", { hasText: "long.pdf" }).click();
    await page.waitForFunction(() => window.__tarvikE2E!.viewer()?.pageCount === 200);
    expect(await inView()).toEqual(before.map((t) => ({ ...t, kept: true })));
    await shell.close();
  });

  it("lists the outline with page numbers, goes to a chosen row and marks the current one", async () => {
    const bytes = makeDocument(
      Array.from({ length: 6 }, (_, i) => ({ text: `Chapter page ${i + 1}` })),
      "Outlined",
      [
        { title: "Introduction", page: 1 },
        { title: "Methods", page: 3, children: [{ title: "Data", page: 4 }] },
        { title: "Results", page: 6 },
      ],
    );
    const shell = await start();
    const { page } = shell;
    await open(page, bytes);
    await call(page, "setSidebar", true, "outline");
    await page.getByRole("treeitem").first().waitFor();
    const rows = await page.locator(".outline-title").allTextContents();
    expect(rows).toEqual(["Introduction1", "Methods3", "Data4", "Results6"]);
    await page.locator(".outline-title", { hasText: "Data" }).click();
    await page.waitForFunction(() => window.__tarvikE2E!.viewer()!.page === 4);
    await expect.poll(() => page.locator(".outline li.current .outline-title").textContent()).toBe("Data4");
    await call(page, "goToPage", 5);
    await expect.poll(() => page.locator(".outline li.current .outline-title").textContent()).toBe("Data4");
    await shell.close();
  });

  it("night reading inverts the pages and draws their images again, uninverted", async () => {
    const bytes = makeDocument([{ text: "A page with an image", image: [100, 300, 200, 200] }]);
    const shell = await start();
    const { page } = shell;
    await open(page, bytes);
    await page.evaluate(() => window.__tarvikE2E!.action("appearance:2"));
    await page.waitForSelector(".document-view:not([hidden]) .viewer-container.night .quenlowpdf-image-overlay");
    const check = await page.evaluate(() => {
      const overlay = document.querySelector<HTMLCanvasElement>(".document-view:not([hidden]) .quenlowpdf-image-overlay")!;
      const canvas = document.querySelector<HTMLCanvasElement>(".document-view:not([hidden]) .canvasWrapper canvas")!;
      const data = overlay.getContext("2d")!.getImageData(0, 0, overlay.width, overlay.height).data;
      let drawn = 0;
      for (let i = 3; i < data.length; i += 4) if (data[i] > 0) drawn++;
      return { drawn, total: overlay.width * overlay.height, filter: getComputedStyle(canvas).filter, overlayFilter: getComputedStyle(overlay).filter };
    });
    expect(check.filter).toContain("invert");
    expect(check.overlayFilter).toBe("none");
    // The image covers about a ninth of the page; the overlay draws that and no more.
    expect(check.drawn / check.total).toBeGreaterThan(0.05);
    expect(check.drawn / check.total).toBeLessThan(0.2);
    await page.evaluate(() => window.__tarvikE2E!.action("appearance:0"));
    await page.waitForFunction(() => document.querySelector(".quenlowpdf-image-overlay") === null);
    await shell.close();
  });
});

describe("presentation and snapshots", () => {
  it("presents one fitted page at a time, turns pages with the keys and restores the view on Escape", async () => {
    const shell = await start();
    const { page } = shell;
    await open(page, makePdf(["Slide A", "Slide B", "Slide C"]));
    await call(page, "setZoom", 1.5);
    await page.locator(".document-view:not([hidden]) .viewer-container").click({ position: { x: 400, y: 300 } });
    await page.keyboard.press("Control+Shift+L");
    await page.waitForFunction(() => window.__tarvikE2E!.viewer()!.presenting && window.__tarvikE2E!.viewer()!.scaleMode === "page-fit");
    expect(await viewer(page)).toMatchObject({ scrolling: false, spread: false });
    await page.keyboard.press("ArrowRight");
    await page.waitForFunction(() => window.__tarvikE2E!.viewer()!.page === 2);
    await page.keyboard.press("End");
    await page.waitForFunction(() => window.__tarvikE2E!.viewer()!.page === 3);
    await page.keyboard.press("Shift+Space");
    await page.waitForFunction(() => window.__tarvikE2E!.viewer()!.page === 2);
    expect(await page.locator(".presentation-timer").textContent()).toMatch(/^\d\d:\d\d$/);
    await page.keyboard.press("t");
    expect(await page.locator(".presentation-timer").count()).toBe(0);
    await page.keyboard.press("b");
    expect(await page.locator(".presentation-black").count()).toBe(1);
    // The presenter's own window is not built: P says so.
    await page.keyboard.press("p");
    await page.getByText("This feature is not available yet.").waitFor();
    await page.keyboard.press("Escape");
    await page.waitForFunction(() => !window.__tarvikE2E!.viewer()!.presenting);
    await expect.poll(async () => (await viewer(page)).scale).toBeCloseTo(1.5, 5);
    expect(await viewer(page)).toMatchObject({ page: 1, scrolling: true, scaleMode: null });
    await shell.close();
  });

  it("the snapshot tool captures a dragged area of a page into the snapshot list", async () => {
    const bytes = makePdf(["Snapshot this page"]);
    const shell = await start();
    const { page } = shell;
    await open(page, bytes);
    await page.evaluate(() => window.__tarvikE2E!.action("snapshot"));
    await page.locator(".area-capture").waitFor();
    const box = await spanBox(page, "Snapshot this page");
    await drag(page, [box.left - 10, box.top - 10], [box.right + 10, box.bottom + 10]);
    await expect.poll(async () => (await page.evaluate((id) => window.__tarvikE2E!.snapshots(id), recordId(bytes))).length, { timeout: 15_000 }).toBe(1);
    const [item] = await page.evaluate((id) => window.__tarvikE2E!.snapshots(id), recordId(bytes));
    expect(item.page).toBe(1);
    expect(item.png).toBeGreaterThan(100);
    // The tool stays armed until Escape.
    expect(await page.locator(".area-capture").count()).toBe(1);
    await page.keyboard.press("Escape");
    expect(await page.locator(".area-capture").count()).toBe(0);
    await shell.close();
  });
});
