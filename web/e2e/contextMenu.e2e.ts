// The viewer's context menu in Chromium: what it records for the clicked point, its entries in
// order, the selection's quick row, a comment, a text box and an image placed at the point, the
// mark under the pointer, the keyboard, what closes it, and entries without their work.
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import type { Browser, Locator, Page } from "playwright-core";
import { join } from "node:path";
import { launch, openPage, serve, webRoot } from "./harness";
import { bytesOf, makePdf } from "./pdfs";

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

const LINES = ["First line with some words", "The quick brown fox jumps over", "Third line closes the page"];
const NOT_AVAILABLE = "This feature is not available yet.";

async function start() {
  const shell = await openPage(browser, site.url, { disk: true });
  const { page } = shell;
  await page.setViewportSize({ width: 1340, height: 900 });
  await page.waitForSelector("#root main");
  await page.evaluate(() => window.__tarvikE2E!.settle());
  await page.evaluate(
    async (data) => {
      await window.__tarvikE2E!.open({ name: "menu.pdf", data });
    },
    bytesOf(makePdf([LINES.join("\n"), "Second page"])),
  );
  await page.waitForFunction(() => window.__tarvikE2E!.viewerDetails()?.ready === true, undefined, { timeout: 30_000 });
  await page.waitForFunction(() => document.querySelectorAll(".document-view:not([hidden]) .page[data-page-number='1'] .textLayer span").length >= 3, undefined, { timeout: 30_000 });
  // The editor layer is there once pdf.js has drawn the page.
  await page.waitForSelector(".document-view:not([hidden]) .page[data-page-number='1'] .canvasWrapper canvas", { timeout: 30_000 });
  return shell;
}

// The drawn part of a page (inside its border), in client pixels.
async function pageBox(page: Page, n = 1) {
  return page.evaluate((number) => {
    const div = document.querySelector<HTMLElement>(`.document-view:not([hidden]) .page[data-page-number="${number}"]`)!;
    const r = div.getBoundingClientRect();
    return { left: r.left + div.clientLeft, top: r.top + div.clientTop, width: r.width - 2 * div.clientLeft, height: r.height - 2 * div.clientTop };
  }, n);
}

// A client point of an unrotated 612 × 792 page, in PDF points, worked out from the page's box.
function pdfPointOf(box: { left: number; top: number; width: number; height: number }, x: number, y: number): [number, number] {
  return [((x - box.left) / box.width) * 612, 792 - ((y - box.top) / box.height) * 792];
}

async function spanBox(page: Page, text: string) {
  return page.evaluate((t) => {
    const span = Array.from(document.querySelectorAll(".document-view:not([hidden]) .textLayer span")).find((s) => s.textContent === t)!;
    const r = span.getBoundingClientRect();
    return { left: r.left, top: r.top, right: r.right, bottom: r.bottom, width: r.width, height: r.height };
  }, text);
}

// An element's box inside its border.
const innerBox = (element: Locator) =>
  element.evaluate((e) => {
    const r = e.getBoundingClientRect();
    return { x: r.left + e.clientLeft, y: r.top + e.clientTop, width: r.width - 2 * e.clientLeft, height: r.height - 2 * e.clientTop };
  });
const menu = (page: Page) => page.locator(".viewer-context-menu");
const entries = (page: Page) => menu(page).getByRole("menuitem").allTextContents();
const details = (page: Page) => page.evaluate(() => window.__tarvikE2E!.viewerDetails()!);
const marks = (page: Page) => page.evaluate(() => window.__tarvikE2E!.marks()!.marks);
const markData = (page: Page, id: string) => page.evaluate((i) => (window.__tarvikE2E!.marksCall("markById", i) as { data: Record<string, unknown> }).data, id);
const message = (page: Page) => page.locator(".document-view:not([hidden]) .message-bar[role=status]");
const focused = (page: Page) => page.evaluate(() => document.activeElement?.textContent ?? "");

async function selectLine(page: Page, text: string) {
  const box = await spanBox(page, text);
  await page.mouse.click(box.left + 20, box.top + box.height / 2, { clickCount: 3 });
  await page.waitForFunction((t) => window.__tarvikE2E!.viewerDetails()!.selection?.text === t, text);
  return box;
}

describe("opening on a page", () => {
  it("records the clicked page and PDF point, lists the entries in order, and Add comment puts a pin at the point that the menu then finds under the pointer", async () => {
    const shell = await start();
    const { page } = shell;
    try {
      const box = await pageBox(page);
      const at = { x: box.left + box.width * 0.6, y: box.top + box.height * 0.4 };
      await page.mouse.click(at.x, at.y, { button: "right" });
      await menu(page).waitFor();
      expect(await entries(page)).toEqual([
        "Annotate",
        "Add comment",
        "Bookmark page",
        "Take a snapshot",
        "Add textT",
        "Add image",
        "Edit text",
        "Redact…",
        "Arrange pages",
        "Sign",
        "Share PDF",
        "Export this PDF",
        "Read aloud",
        "Ask AI about this page",
        "FindCtrl+F",
        "Rotate viewR",
        "Document properties",
      ]);
      const recorded = (await details(page)).contextMenu!;
      expect(recorded.page).toBe(1);
      expect(recorded.selection).toBe(false);
      expect(recorded.mark).toBeNull();
      const expected = pdfPointOf(box, at.x, at.y);
      expect(Math.abs(recorded.pdfPoint[0] - expected[0])).toBeLessThan(1);
      expect(Math.abs(recorded.pdfPoint[1] - expected[1])).toBeLessThan(1);
      // The first entry has the focus; the menu lies inside the viewing area.
      expect(await focused(page)).toBe("Annotate");
      const shown = (await menu(page).boundingBox())!;
      const usable = (await details(page)).usable;
      expect(shown.y + shown.height).toBeLessThanOrEqual(usable.bottom + 0.5);

      await menu(page).getByRole("menuitem", { name: "Add comment" }).click();
      await page.locator(".comment-box textarea").fill("Look at this paragraph");
      await page.locator(".comment-box").getByRole("button", { name: "Save" }).click();
      await page.waitForFunction(() => window.__tarvikE2E!.marks()!.marks.some((m) => m.type === "comment"));
      const pin = (await marks(page)).find((m) => m.type === "comment")!;
      const rect = (await markData(page, pin.id)).rect as number[];
      expect(Math.abs((rect[0] + rect[2]) / 2 - expected[0])).toBeLessThan(1);
      expect(Math.abs((rect[1] + rect[3]) / 2 - expected[1])).toBeLessThan(1);

      // A right click on the pin offers the mark's own entries; Delete keeps it for the writer.
      const pinBox = (await page.locator(".document-view:not([hidden]) .mark-pin").boundingBox())!;
      await page.mouse.click(pinBox.x + pinBox.width / 2, pinBox.y + pinBox.height / 2, { button: "right" });
      await menu(page).waitFor();
      expect((await details(page)).contextMenu!.mark).toBe(pin.id);
      expect((await entries(page)).slice(0, 4)).toEqual(["Add comment", "DeleteDelete", "Annotate", "Bookmark page"]);
      await menu(page).getByRole("menuitem", { name: "Delete" }).click();
      await page.waitForFunction((id) => window.__tarvikE2E!.marks()!.marks.find((m) => m.id === id)?.deleted === true, pin.id);
    } finally {
      await shell.close();
    }
  });
});

describe("with a selection", () => {
  it("the quick row highlights the line; from the keyboard the menu opens at the selection and Enter underlines", async () => {
    const shell = await start();
    const { page } = shell;
    try {
      const line = await selectLine(page, LINES[1]);
      await page.mouse.click(line.left + 40, line.top + line.height / 2, { button: "right" });
      await menu(page).waitFor();
      expect((await details(page)).contextMenu!.selection).toBe(true);
      expect(await menu(page).getByRole("group", { name: "Quick actions" }).getByRole("menuitem").allTextContents()).toEqual(["HighlightH", "UnderlineU", "Strikethrough", "Add comment"]);
      expect((await entries(page)).slice(4)).toEqual(["CopyCtrl+C", "Edit text", "Redact", "Ask AI", "Read aloud", "Share…", "Annotate"]);
      await menu(page).getByRole("menuitem", { name: "Highlight" }).click();
      await page.waitForFunction(() => window.__tarvikE2E!.marks()!.marks.some((m) => m.type === "highlight"));
      const highlight = (await marks(page)).find((m) => m.type === "highlight")!;
      expect(highlight.text).toBe(LINES[1]);
      expect(await menu(page).count()).toBe(0);

      // pdf.js draws the highlight: the menu finds it under the pointer by its quads.
      await page.mouse.click(line.left + 60, line.top + line.height / 2, { button: "right" });
      await menu(page).waitFor();
      expect((await details(page)).contextMenu).toMatchObject({ selection: false, mark: highlight.id });
      await menu(page).getByRole("menuitem", { name: "Add comment" }).click();
      await page.locator(".comment-box textarea").fill("Check the source");
      await page.locator(".comment-box").getByRole("button", { name: "Save" }).click();
      await expect.poll(() => page.evaluate((id) => (window.__tarvikE2E!.marksCall("markById", id) as { note: string }).note, highlight.id)).toBe("Check the source");
      // Beside the line, no mark.
      await page.mouse.click(line.right + 40, line.top + line.height / 2, { button: "right" });
      await menu(page).waitFor();
      expect((await details(page)).contextMenu!.mark).toBeNull();
      await page.keyboard.press("Escape");

      await selectLine(page, LINES[2]);
      await page.keyboard.press("ContextMenu");
      await menu(page).waitFor();
      expect((await details(page)).contextMenu!.selection).toBe(true);
      expect(await focused(page)).toBe("HighlightH");
      await page.keyboard.press("ArrowRight");
      expect(await focused(page)).toBe("UnderlineU");
      await page.keyboard.press("ArrowLeft");
      await page.keyboard.press("ArrowLeft");
      expect(await focused(page)).toBe("Add comment");
      await page.keyboard.press("Home");
      await page.keyboard.press("ArrowRight");
      await page.keyboard.press("Enter");
      await page.waitForFunction(() => window.__tarvikE2E!.marks()!.marks.some((m) => m.type === "underline"));
      expect((await marks(page)).find((m) => m.type === "underline")!.text).toBe(LINES[2]);
      expect(await menu(page).count()).toBe(0);
    } finally {
      await shell.close();
    }
  });
});

describe("placing at the point", () => {
  it("Add image puts the chosen PNG centred on the point within 180 × 140 points, and a broken file is refused with the sentence", async () => {
    const shell = await start();
    const { page } = shell;
    try {
      const box = await pageBox(page);
      const at = { x: box.left + box.width * 0.5, y: box.top + box.height * 0.35 };
      await page.mouse.click(at.x, at.y, { button: "right" });
      const chooser = page.waitForEvent("filechooser");
      await menu(page).getByRole("menuitem", { name: "Add image" }).click();
      // A 192 × 192 picture: scaled by 140 / 192 to 140 × 140 points.
      await (await chooser).setFiles(join(webRoot, "public/icon-192.png"));
      const stamp = page.locator(".document-view:not([hidden]) .annotationEditorLayer .stampEditor");
      await stamp.locator("canvas").waitFor({ timeout: 15_000 });
      const shown = await innerBox(stamp);
      const pixels = (140 / 612) * box.width;
      expect(shown.width).toBeCloseTo(pixels, -0.5);
      expect(shown.height).toBeCloseTo(pixels, -0.5);
      expect(shown.x + shown.width / 2).toBeCloseTo(at.x, -0.5);
      expect(shown.y + shown.height / 2).toBeCloseTo(at.y, -0.5);
      expect(await stamp.getAttribute("aria-label")).toBe("Inserted image");

      await page.mouse.click(at.x - 200, at.y + 100, { button: "right" });
      const again = page.waitForEvent("filechooser");
      await menu(page).getByRole("menuitem", { name: "Add image" }).click();
      await (await again).setFiles({ name: "broken.png", mimeType: "image/png", buffer: Buffer.from("not a picture at all") });
      await expect.poll(() => message(page).textContent()).toBe("Couldn't add this image.");
      expect(await stamp.count()).toBe(1);
    } finally {
      await shell.close();
    }
  });

  it("Add text opens a text box at the point, typed into at once, and kept as a text box mark", async () => {
    const shell = await start();
    const { page } = shell;
    try {
      const box = await pageBox(page);
      const at = { x: box.left + box.width * 0.3, y: box.top + box.height * 0.4 };
      await page.mouse.click(at.x, at.y, { button: "right" });
      await menu(page).getByRole("menuitem", { name: "Add text" }).click();
      const editor = page.locator(".document-view:not([hidden]) .annotationEditorLayer .freeTextEditor");
      await editor.waitFor();
      const shown = await innerBox(editor);
      // As a click with the text tool places it: the first line starts at the point.
      expect(at.x - shown.x).toBeGreaterThanOrEqual(0);
      expect(at.x - shown.x).toBeLessThan(12);
      expect(at.y).toBeGreaterThan(shown.y);
      expect(at.y).toBeLessThan(shown.y + shown.height);
      expect(await page.evaluate(() => document.activeElement?.closest(".freeTextEditor") !== null)).toBe(true);
      await page.keyboard.type("Margin note");
      await page.mouse.click(box.left + box.width * 0.8, box.top + box.height * 0.2);
      await page.waitForFunction(() => window.__tarvikE2E!.marks()!.marks.some((m) => m.type === "freetext" && m.text === "Margin note"), undefined, { timeout: 10_000 });
    } finally {
      await shell.close();
    }
  });
});

describe("entries without their work, Redact, and closing", () => {
  it("answer with the sentence, for a point and for a selection; Redact opens the workspace", async () => {
    const shell = await start();
    const { page } = shell;
    try {
      const box = await pageBox(page);
      await page.mouse.click(box.left + 300, box.top + 400, { button: "right" });
      expect(await message(page).count()).toBe(0);
      await menu(page).getByRole("menuitem", { name: "Read aloud" }).click();
      await expect.poll(() => message(page).textContent()).toBe(NOT_AVAILABLE);
      await message(page).waitFor({ state: "detached", timeout: 10_000 });

      const line = await selectLine(page, LINES[0]);
      await page.mouse.click(line.left + 10, line.top + line.height / 2, { button: "right" });
      // Redact opens the workspace with the selected line as its first mark; the document's
      // own marks stay as they were.
      await menu(page).getByRole("menuitem", { name: "Redact" }).click();
      await page.getByRole("dialog", { name: "Redact PDF" }).waitFor();
      await page.waitForFunction(() => window.__tarvikE2E!.redaction().state === "marking", undefined, { timeout: 30_000 });
      expect((await page.evaluate(() => window.__tarvikE2E!.redaction())).marks.map((m) => m.text)).toEqual([LINES[0]]);
      await page.keyboard.press("Escape");
      await page.getByRole("dialog", { name: "Redact PDF" }).waitFor({ state: "detached" });
      expect(await marks(page)).toEqual([]);
      // The selection card's Redact does the same.
      await selectLine(page, LINES[0]);
      await page.locator(".selection-card").getByRole("button", { name: "Redact" }).click();
      await page.waitForFunction(() => window.__tarvikE2E!.redaction().state === "marking", undefined, { timeout: 30_000 });
      expect((await page.evaluate(() => window.__tarvikE2E!.redaction())).marks.map((m) => m.text)).toEqual([LINES[0]]);
      await page.keyboard.press("Escape");
      await page.getByRole("dialog", { name: "Redact PDF" }).waitFor({ state: "detached" });
      // Edit text opens the editor on the page.
      await page.mouse.click(line.left + 10, line.top + line.height / 2, { button: "right" });
      await menu(page).getByRole("menuitem", { name: "Edit text" }).click();
      await page.getByRole("dialog", { name: "Edit text" }).waitFor();
    } finally {
      await shell.close();
    }
  });

  it("closes on Escape (the viewer keeps the keys), Tab, scrolling, and a change of tool or panel", async () => {
    const shell = await start();
    const { page } = shell;
    try {
      const box = await pageBox(page);
      const open = async () => {
        await page.mouse.click(box.left + 300, box.top + 300, { button: "right" });
        await menu(page).waitFor();
      };
      await open();
      await page.keyboard.press("End");
      expect(await focused(page)).toBe("Document properties");
      await page.keyboard.press("Escape");
      expect(await menu(page).count()).toBe(0);
      expect(await page.evaluate(() => document.activeElement?.classList.contains("viewer-container"))).toBe(true);

      await open();
      await page.keyboard.press("Tab");
      await menu(page).waitFor({ state: "detached" });

      await open();
      await page.evaluate(() => document.querySelector(".document-view:not([hidden]) .viewer-container")!.scrollBy(0, 120));
      await menu(page).waitFor({ state: "detached" });

      await open();
      await page.evaluate(() => window.__tarvikE2E!.marksCall("setTool", "ink"));
      await menu(page).waitFor({ state: "detached" });
      await page.evaluate(() => window.__tarvikE2E!.marksCall("setTool", "select"));

      await open();
      await page.evaluate(() => window.__tarvikE2E!.action("panel"));
      await menu(page).waitFor({ state: "detached" });
    } finally {
      await shell.close();
    }
  });
});
