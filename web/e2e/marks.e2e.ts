// Marks in Chromium: a highlight drawn from a real text selection and saved into PDF bytes that
// qpdf and pdftotext read back; underlines across pages; ink drawn with the pointer; comment
// pins; the Comments panel's counts, search and delete with Undo.
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import type { Browser, Page } from "playwright-core";
import { execFileSync } from "node:child_process";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { launch, openPage, serve } from "./harness";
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

type Marks = { revision: number; tool: string; marks: { id: string; type: string; page: number; color: string; text: string; note: string; deleted: boolean }[]; embeddedMarks: number; stored: { marks: number; embeddedMarks: number } };

async function start() {
  const opened = await openPage(browser, site.url, { disk: true });
  await opened.page.setViewportSize({ width: 1340, height: 900 });
  await opened.page.waitForSelector("#root main");
  await opened.page.evaluate(() => window.__tarvikE2E!.settle());
  return opened;
}

async function open(page: Page, bytes: Uint8Array, pages = 1) {
  await page.evaluate(async (b) => {
    await window.__tarvikE2E!.open({ name: "marks.pdf", data: b });
  }, bytesOf(bytes));
  await page.waitForFunction(() => window.__tarvikE2E!.viewerDetails()?.ready === true, undefined, { timeout: 30_000 });
  await page.waitForFunction((n) => document.querySelectorAll(".document-view:not([hidden]) .textLayer span").length >= n, pages, { timeout: 30_000 });
  await page.waitForSelector(".document-view:not([hidden]) .annotationEditorLayer", { state: "attached", timeout: 30_000 });
}

const marks = (page: Page) => page.evaluate(() => window.__tarvikE2E!.marks() as Marks);

// Selects `word` inside the text-layer span holding it (on the given page).
async function selectWord(page: Page, word: string, pageNumber = 1) {
  await page.evaluate(
    ([w, p]) => {
      const spans = Array.from(document.querySelectorAll(`.document-view:not([hidden]) .page[data-page-number="${p}"] .textLayer span`));
      const span = spans.find((s) => s.textContent?.includes(w as string));
      const node = span?.firstChild;
      if (!node?.textContent) throw new Error(`no span holding ${w}`);
      const at = node.textContent.indexOf(w as string);
      document.getSelection()!.setBaseAndExtent(node, at, node, at + (w as string).length);
    },
    [word, pageNumber] as const,
  );
  await page.waitForFunction((w) => window.__tarvikE2E!.viewerDetails()?.selection?.text === w, word);
}

interface Box {
  xMin: number;
  yMin: number;
  xMax: number;
  yMax: number;
}

// T, a click 150 × 400 pixels into page 1's editor layer, the text typed and Escape; waits for
// the text box's mark. Answers the layer's box.
async function typeTextBox(page: Page, typed: string) {
  await page.keyboard.press("t");
  const layer = await page.locator('.document-view:not([hidden]) .page[data-page-number="1"] .annotationEditorLayer').boundingBox();
  await page.mouse.click(layer!.x + 150, layer!.y + 400);
  await page.waitForSelector(".document-view:not([hidden]) .freeTextEditor .internal[contenteditable=true]", { timeout: 10_000 });
  await page.keyboard.type(typed);
  await page.keyboard.press("Escape");
  await page.waitForFunction((text) => window.__tarvikE2E!.marks()!.marks.some((m) => m.type === "freetext" && m.text === text), typed, { timeout: 10_000 });
  return layer!;
}

function withFile<T>(bytes: Uint8Array, run: (path: string) => T): T {
  const dir = mkdtempSync(join(tmpdir(), "tarvik-marks-"));
  try {
    const path = join(dir, "in.pdf");
    writeFileSync(path, bytes);
    return run(path);
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}

// Word boxes from pdftotext, in PDF user space (y up).
function wordBoxes(bytes: Uint8Array, pageHeight = 792): Map<string, Box> {
  const html = withFile(bytes, (path) => execFileSync("pdftotext", ["-q", "-bbox", path, "-"], { encoding: "utf8" }));
  const boxes = new Map<string, Box>();
  for (const m of html.matchAll(/<word xMin="([\d.]+)" yMin="([\d.]+)" xMax="([\d.]+)" yMax="([\d.]+)">([^<]*)<\/word>/g)) {
    boxes.set(m[5], { xMin: Number(m[1]), yMin: pageHeight - Number(m[4]), xMax: Number(m[3]), yMax: pageHeight - Number(m[2]) });
  }
  return boxes;
}

// The annotations of page 1 as qpdf reads them.
function annotations(bytes: Uint8Array): Record<string, unknown>[] {
  const json = JSON.parse(withFile(bytes, (path) => execFileSync("qpdf", ["--json", "--json-key=qpdf", path], { encoding: "utf8" }))) as { qpdf: [unknown, Record<string, { value?: Record<string, unknown> }>] };
  const objects = json.qpdf[1];
  const page = Object.values(objects)
    .map((o) => o.value)
    .find((v) => v?.["/Type"] === "/Page");
  const refs = (page?.["/Annots"] as string[] | undefined) ?? [];
  return refs.map((ref) => objects[`obj:${ref}`]?.value ?? {});
}

function covered(box: Box, quads: number[]): number {
  let best = 0;
  for (let i = 0; i + 8 <= quads.length; i += 8) {
    const xs = [quads[i], quads[i + 2], quads[i + 4], quads[i + 6]];
    const ys = [quads[i + 1], quads[i + 3], quads[i + 5], quads[i + 7]];
    const w = Math.max(0, Math.min(box.xMax, Math.max(...xs)) - Math.max(box.xMin, Math.min(...xs)));
    const h = Math.max(0, Math.min(box.yMax, Math.max(...ys)) - Math.max(box.yMin, Math.min(...ys)));
    best = Math.max(best, (w * h) / ((box.xMax - box.xMin) * (box.yMax - box.yMin)));
  }
  return best;
}

const text = ["First line with some words", "The quick brown fox jumps over", "Third line closes the page"].join("\n");

describe("highlights saved into the PDF", () => {
  it("highlights a selected word with H and saves a Highlight whose quads cover it; the text is unchanged", async () => {
    const bytes = makePdf([text]);
    const { page } = await start();
    await open(page, bytes);
    await selectWord(page, "quick");
    await page.keyboard.press("h");
    await page.waitForFunction(() => window.__tarvikE2E!.marks()!.marks.some((m) => m.type === "highlight"));
    const state = await marks(page);
    expect(state.marks).toEqual([expect.objectContaining({ type: "highlight", page: 0, color: "#f5d44a", text: "quick", deleted: false })]);
    // Drawn see-through: an opaque band would hide the word where blending is not applied.
    const drawn = await page.evaluate(() => document.querySelector(".document-view:not([hidden]) .canvasWrapper svg.highlight")?.getAttribute("fill-opacity"));
    expect(Number(drawn)).toBeGreaterThan(0);
    expect(Number(drawn)).toBeLessThanOrEqual(0.25);

    const saved = Uint8Array.from((await page.evaluate(() => window.__tarvikE2E!.markedPdf())) as number[]);
    withFile(saved, (path) => execFileSync("qpdf", ["--check", path]));
    const highlight = annotations(saved).find((a) => a["/Subtype"] === "/Highlight");
    expect(highlight).toBeDefined();
    const quads = highlight!["/QuadPoints"] as number[];
    const box = wordBoxes(bytes).get("quick")!;
    expect(covered(box, quads)).toBeGreaterThanOrEqual(0.5);
    // Only that word: the next one is not covered.
    expect(covered(wordBoxes(bytes).get("brown")!, quads)).toBeLessThan(0.2);
    const colour = (highlight!["/C"] as number[]).map((c) => Math.round(c * 255));
    expect(colour.every((c, i) => Math.abs(c - [245, 212, 74][i]) <= 1)).toBe(true);
    const plain = (b: Uint8Array) => withFile(b, (path) => execFileSync("pdftotext", ["-q", path, "-"], { encoding: "utf8" }));
    expect(plain(saved)).toBe(plain(bytes));
  });

  // The buttons used to arm their tool and leave the selection for the next one.
  it("the Highlight, Underline and Strike out buttons mark the selection there is, as H and U do, and arm nothing", async () => {
    const { page } = await start();
    await open(page, makePdf([text]));
    for (const [tool, word] of [["highlight", "quick"], ["underline", "brown"], ["strikeout", "closes"]]) {
      await selectWord(page, word);
      await page.locator(`.annotate-bar [data-tool=${tool}]`).click();
      await page.waitForFunction(([k, w]) => window.__tarvikE2E!.marks()!.marks.some((m) => m.type === k && m.text === w), [tool, word]);
      expect((await marks(page)).tool).toBe("select");
    }
    expect((await marks(page)).marks.map((m) => [m.type, m.text]).sort()).toEqual([["highlight", "quick"], ["strikeout", "closes"], ["underline", "brown"]]);
    // Without a selection the button arms its tool.
    await page.locator(".annotate-bar [data-tool=highlight]").click();
    expect((await marks(page)).tool).toBe("highlight");
  });

  it("re-creates the highlight after the viewer lets pdf.js go, and writes it once", async () => {
    const bytes = makePdf([text]);
    const { page } = await start();
    await open(page, bytes);
    // Two highlights, the first removed: the one left is not pdf.js's first editor.
    await selectWord(page, "First");
    await page.keyboard.press("h");
    await page.waitForFunction(() => window.__tarvikE2E!.marks()!.marks.length === 1);
    const first = (await marks(page)).marks[0];
    await selectWord(page, "quick");
    await page.keyboard.press("h");
    await page.waitForFunction(() => window.__tarvikE2E!.marks()!.marks.length === 2);
    await page.evaluate((id) => window.__tarvikE2E!.marksCall("remove", id), first.id);
    await page.waitForFunction(() => window.__tarvikE2E!.marks()!.marks.length === 1);
    const before = (await marks(page)).marks[0];
    expect(await page.evaluate(() => window.__tarvikE2E!.reattach())).toBe(true);
    await page.waitForSelector('.document-view:not([hidden]) .page[data-page-number="1"] .annotationEditorLayer .highlightEditor', { state: "attached", timeout: 30_000 });
    await page.evaluate(() => window.__tarvikE2E!.marksCall("sync"));
    const after = await marks(page);
    expect(after.marks).toEqual([expect.objectContaining({ id: before.id, type: "highlight", text: "quick" })]);
    const saved = Uint8Array.from((await page.evaluate(() => window.__tarvikE2E!.markedPdf())) as number[]);
    expect(annotations(saved).filter((a) => a["/Subtype"] === "/Highlight")).toHaveLength(1);
  });

  it("writes a highlight's note as its contents and pop-up while the highlight is shown on its page", async () => {
    const bytes = makePdf([text]);
    const { page } = await start();
    await open(page, bytes);
    await selectWord(page, "quick");
    await page.keyboard.press("h");
    await page.waitForFunction(() => window.__tarvikE2E!.marks()!.marks.some((m) => m.type === "highlight"));
    const { id } = (await marks(page)).marks[0];
    await page.waitForSelector('.document-view:not([hidden]) .page[data-page-number="1"] .annotationEditorLayer .highlightEditor', { state: "attached" });
    // The same note twice (a save leaves the editor as it was), then the note taken away.
    for (const note of ["Why it matters", "Why it matters", ""]) {
      await page.evaluate(([mark, text]) => window.__tarvikE2E!.marksCall("setNote", mark, text), [id, note] as const);
      const saved = Uint8Array.from((await page.evaluate(() => window.__tarvikE2E!.markedPdf())) as number[]);
      withFile(saved, (path) => execFileSync("qpdf", ["--check", path]));
      const all = annotations(saved);
      const highlights = all.filter((a) => a["/Subtype"] === "/Highlight");
      expect(highlights).toHaveLength(1);
      if (note) expect(String(highlights[0]["/Contents"])).toContain(note);
      else expect(highlights[0]["/Contents"]).toBeUndefined();
      expect(all.filter((a) => a["/Subtype"] === "/Popup")).toHaveLength(note ? 1 : 0);
    }
    expect(await page.locator(".document-view:not([hidden]) .highlightEditor").count()).toBe(1);
  });

  it("underlines a selection spanning two pages, one mark per page, and refuses to highlight it", async () => {
    const bytes = makePdf(["Alpha beta gamma", "Delta epsilon zeta"]);
    const { page } = await start();
    await open(page, bytes, 2);
    await page.waitForFunction(() => document.querySelectorAll('.document-view:not([hidden]) .page[data-page-number="2"] .textLayer span').length > 0, undefined, { timeout: 30_000 });
    await page.evaluate(() => {
      const span = (p: number) => document.querySelector(`.document-view:not([hidden]) .page[data-page-number="${p}"] .textLayer span`)!.firstChild!;
      const a = span(1);
      const b = span(2);
      document.getSelection()!.setBaseAndExtent(a, 6, b, 5);
    });
    expect(await page.evaluate(() => window.__tarvikE2E!.marksCall("highlightArmed"))).toBeNull();
    expect((await marks(page)).marks).toEqual([]);
    expect(await page.evaluate(() => window.__tarvikE2E!.marksCall("underlineSelection", "underline"))).toBe(true);
    const state = await marks(page);
    expect(state.marks.map((m) => [m.type, m.page, m.text, m.color])).toEqual([
      ["underline", 0, "beta gamma", "#2563eb"],
      ["underline", 1, "Delta", "#2563eb"],
    ]);
    // Each drawn as a line under its text.
    // (A page's mark layer comes with its drawing, later under load.)
    await expect.poll(() => page.locator(".document-view:not([hidden]) .mark-layer .mark-underline line").count(), { timeout: 15_000 }).toBe(2);
  });
});

describe("saving", () => {
  it("Ctrl+S writes the highlight and the underline into the library's saved PDF", async () => {
    const bytes = makePdf([text]);
    const { page } = await start();
    await open(page, bytes);
    await selectWord(page, "quick");
    await page.keyboard.press("h");
    await page.waitForFunction(() => window.__tarvikE2E!.marks()!.marks.length === 1);
    await selectWord(page, "Third");
    await page.keyboard.press("u");
    await page.waitForFunction(() => window.__tarvikE2E!.marks()!.marks.length === 2);
    await page.keyboard.press("Control+s");
    // Both marks end up embedded in the stored record, with the PDF that holds them.
    await page.waitForFunction(() => window.__tarvikE2E!.marks()!.stored.embeddedMarks === 2, undefined, { timeout: 30_000 });
    expect((await marks(page)).stored).toEqual({ marks: 0, embeddedMarks: 2 });
    const id = await page.evaluate(() => window.__tarvikE2E!.workspace().tabs[0].libraryId);
    const stored = await page.evaluate((i) => window.__tarvikE2E!.stored(i!), id);
    const saved = Uint8Array.from(stored!.savedPdf ?? stored!.data);
    withFile(saved, (path) => execFileSync("qpdf", ["--check", path]));
    expect(annotations(saved).map((a) => a["/Subtype"]).sort()).toEqual(["/Highlight", "/Underline"]);
    // Nothing said the writing is missing.
    expect(await page.locator(".document-view:not([hidden]) .error-bar, .document-view:not([hidden]) [role=alert]").count()).toBe(0);
  });
});

describe("drawing and comments", () => {
  it("draws ink with D and a drag, written as an Ink annotation with an InkList", async () => {
    const bytes = makePdf([text]);
    const { page } = await start();
    await open(page, bytes);
    await page.keyboard.press("d");
    const layer = await page.locator('.document-view:not([hidden]) .page[data-page-number="1"] .annotationEditorLayer').boundingBox();
    const x = layer!.x + 200;
    const y = layer!.y + 300;
    await page.mouse.move(x, y);
    await page.mouse.down();
    for (let i = 1; i <= 10; i++) await page.mouse.move(x + i * 12, y + (i % 2) * 20);
    await page.mouse.up();
    await page.keyboard.press("Escape");
    await page.waitForFunction(() => window.__tarvikE2E!.marks()!.marks.some((m) => m.type === "ink"), undefined, { timeout: 10_000 });
    const saved = Uint8Array.from((await page.evaluate(() => window.__tarvikE2E!.markedPdf())) as number[]);
    const ink = annotations(saved).find((a) => a["/Subtype"] === "/Ink");
    expect(ink).toBeDefined();
    expect((ink!["/InkList"] as number[][])[0].length).toBeGreaterThanOrEqual(4);
  });

  it("places a text box with T and a click; the typed text becomes the mark's text, and Escape leaves the box and the tool", async () => {
    const bytes = makePdf([text]);
    const { page } = await start();
    await open(page, bytes);
    await typeTextBox(page, "Typed note");
    // As the box's Done button does: its bar closes; and the text tool is left.
    await page.waitForSelector(".document-view:not([hidden]) .textbox-tools", { state: "detached" });
    expect((await marks(page)).tool).toBe("select");
  });

  // pdf.js's storage keeps its entries in order and its hash follows that order: a save that put
  // the text box's entry back at the end looked like a change made while it was preparing.
  it("saves a text box and ink drawn after it with Ctrl+S", async () => {
    const bytes = makePdf([text]);
    const { page } = await start();
    await open(page, bytes);
    const layer = await typeTextBox(page, "Kept note");
    await page.keyboard.press("d");
    const x = layer!.x + 300;
    const y = layer!.y + 500;
    await page.mouse.move(x, y);
    await page.mouse.down();
    for (let i = 1; i <= 10; i++) await page.mouse.move(x + i * 12, y + (i % 2) * 20);
    await page.mouse.up();
    await page.keyboard.press("Escape");
    await page.waitForFunction(() => window.__tarvikE2E!.marks()!.marks.some((m) => m.type === "ink"), undefined, { timeout: 10_000 });
    await page.keyboard.press("Control+s");
    await page.waitForFunction(
      () => window.__tarvikE2E!.marks()!.stored.embeddedMarks === 2 || document.querySelector(".document-view:not([hidden]) .error-bar") !== null,
      undefined,
      { timeout: 15_000 },
    );
    expect(await page.locator(".document-view:not([hidden]) .error-bar").allTextContents()).toEqual([]);
    const id = await page.evaluate(() => window.__tarvikE2E!.workspace().tabs[0].libraryId);
    const stored = await page.evaluate((i) => window.__tarvikE2E!.stored(i!), id);
    const saved = Uint8Array.from(stored!.savedPdf ?? stored!.data);
    withFile(saved, (path) => execFileSync("qpdf", ["--check", path]));
    expect(annotations(saved).map((a) => a["/Subtype"]).sort()).toEqual(["/FreeText", "/Ink"]);
    expect(String(annotations(saved).find((a) => a["/Subtype"] === "/FreeText")?.["/Contents"]).replace(/^u:/, "")).toBe("Kept note");
  });

  it("re-creates a text box with its text after the viewer lets pdf.js go, and writes it", async () => {
    const bytes = makePdf([text]);
    const { page } = await start();
    await open(page, bytes);
    await typeTextBox(page, "Kept  words\nSecond line");
    const before = (await marks(page)).marks.find((m) => m.type === "freetext")!;
    expect(await page.evaluate(() => window.__tarvikE2E!.reattach())).toBe(true);
    await page.waitForSelector('.document-view:not([hidden]) .page[data-page-number="1"] .annotationEditorLayer .freeTextEditor', { state: "attached", timeout: 30_000 });
    await page.evaluate(() => window.__tarvikE2E!.marksCall("sync"));
    // The box shows its lines (spaces kept), is not left in typing mode, and stays one mark.
    const shown = await page.evaluate(() => {
      const box = document.querySelector<HTMLElement>(".document-view:not([hidden]) .freeTextEditor .internal")!;
      return { lines: Array.from(box.children, (row) => row.textContent!.replaceAll("\u00a0", " ")), editable: box.contentEditable };
    });
    expect(shown).toEqual({ lines: ["Kept  words", "Second line"], editable: "false" });
    expect((await marks(page)).marks).toEqual([expect.objectContaining({ id: before.id, type: "freetext", text: "Kept  words\nSecond line", deleted: false })]);
    const saved = Uint8Array.from((await page.evaluate(() => window.__tarvikE2E!.markedPdf())) as number[]);
    const boxes = annotations(saved).filter((a) => a["/Subtype"] === "/FreeText");
    expect(boxes).toHaveLength(1);
    expect(String(boxes[0]["/Contents"])).toContain("Second line");
  });

  // The menu's Edit ▸ Add Text reaches the page as the action id addText.
  it("Add Text from the menu arms the text box tool: the next click opens a box that takes the typing", async () => {
    const { page } = await start();
    await open(page, makePdf([text]));
    await page.evaluate(() => window.__tarvikDispatchMenuAction!("addText"));
    expect((await marks(page)).tool).toBe("freetext");
    const layer = (await page.locator('.document-view:not([hidden]) .page[data-page-number="1"] .annotationEditorLayer').boundingBox())!;
    await page.mouse.click(layer.x + 150, layer.y + 400);
    await page.waitForSelector(".document-view:not([hidden]) .freeTextEditor .internal[contenteditable=true]", { timeout: 10_000 });
    await page.keyboard.type("Added from the menu");
    await page.keyboard.press("Escape");
    await page.waitForFunction(() => window.__tarvikE2E!.marks()!.marks.some((m) => m.type === "freetext" && m.text === "Added from the menu"), undefined, { timeout: 10_000 });
    expect(await page.getByText("This feature is not available yet.").count()).toBe(0);
  });

  // The click that places the box moves the focus to the page, where letters are the viewer's
  // shortcuts (space scrolls, H and T arm tools, and a space then drops a text box): the box
  // takes the keys back, however it was placed.
  it("a comment box takes the keys the moment it is placed: typing 'ht uv' gives that note and changes nothing else", async () => {
    const { page } = await start();
    await open(page, makePdf([text, text]), 2);
    const scrolled = () => page.evaluate(() => document.querySelector(".document-view:not([hidden]) .viewer-container")!.scrollTop);
    const pageBox = (await page.locator('.document-view:not([hidden]) .page[data-page-number="1"]').boundingBox())!;
    const ways: [string, () => Promise<void>][] = [
      ["the comment tool and a click", async () => {
        await page.locator(".annotate-bar [data-tool=comment]").click();
        await page.mouse.click(pageBox.x + 300, pageBox.y + 300);
      }],
      ["the context menu's Add comment", async () => {
        await page.mouse.click(pageBox.x + 300, pageBox.y + 450, { button: "right" });
        await page.getByRole("menuitem", { name: "Add comment" }).click();
      }],
    ];
    for (const [way, place] of ways) {
      const before = await scrolled();
      const count = (await marks(page)).marks.length;
      await place();
      await page.keyboard.type("ht uv");
      expect(await page.locator(".comment-box textarea").inputValue(), way).toBe("ht uv");
      await page.locator(".comment-box").getByRole("button", { name: "Save" }).click();
      await page.waitForFunction((n) => window.__tarvikE2E!.marks()!.marks.length > n, count);
      const after = await marks(page);
      expect(after.marks.slice(count).map((m) => [m.type, m.note]), way).toEqual([["comment", "ht uv"]]);
      // A letter let through would have armed another tool (V the select tool).
      expect(after.tool, way).toBe("comment");
      expect(await scrolled(), way).toBe(before);
      expect(await page.locator(".document-view:not([hidden]) .freeTextEditor").count(), way).toBe(0);
    }
    // Escape closes an open box even once the focus has left it, before it leaves the tool.
    await page.mouse.click(pageBox.x + 300, pageBox.y + 550);
    await page.locator(".comment-box textarea").waitFor();
    await page.evaluate(() => (document.activeElement as HTMLElement).blur());
    await page.keyboard.press("Escape");
    expect(await page.locator(".comment-box").count()).toBe(0);
    expect((await marks(page)).tool).toBe("comment");
    await page.keyboard.press("Escape");
    expect((await marks(page)).tool).toBe("select");
  });

  it("places a comment pin, lists it with counts and search, and deletes it with Undo", async () => {
    const bytes = makePdf([text]);
    const { page } = await start();
    await open(page, bytes);
    await page.evaluate(() => window.__tarvikE2E!.marksCall("addComment", 0, [300, 400], "Check İstanbul figures"));
    await selectWord(page, "quick");
    await page.keyboard.press("h");
    await page.waitForFunction(() => window.__tarvikE2E!.marks()!.marks.length === 2);
    await page.waitForSelector(".document-view:not([hidden]) .mark-pin");
    await page.getByRole("button", { name: "Comments", exact: true }).click();
    const counts = await page.evaluate(() =>
      Object.fromEntries(Array.from(document.querySelectorAll<HTMLOptionElement>(".comments-panel option")).map((o) => [o.value, Number(o.dataset.count)])),
    );
    expect(counts).toMatchObject({ all: 2, comments: 1, annotations: 1, highlights: 1, "kind:comment": 1 });
    await page.getByRole("searchbox", { name: "Search comments" }).fill("ISTANBUL");
    expect(await page.locator(".comment-card").count()).toBe(1);
    await page.getByRole("searchbox", { name: "Search comments" }).fill("");
    expect(await page.locator(".comment-card").count()).toBe(2);
    const card = page.locator(".comment-card", { hasText: "Check İstanbul figures" });
    await card.getByRole("button", { name: "Delete" }).click();
    await card.getByRole("button", { name: "Confirm delete" }).click();
    await page.getByText("Annotation deleted.").waitFor();
    expect((await marks(page)).marks.find((m) => m.type === "comment")?.deleted).toBe(true);
    expect(await page.locator(".document-view:not([hidden]) .mark-pin").count()).toBe(0);
    await page.getByRole("button", { name: "Undo" }).last().click();
    await page.waitForFunction(() => window.__tarvikE2E!.marks()!.marks.find((m) => m.type === "comment")?.deleted === false);
    await page.waitForSelector(".document-view:not([hidden]) .mark-pin");
  });
});
