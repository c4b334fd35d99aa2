// The edit text dialog in Chromium: the real text worker and page engine, the fake IPC's
// in-memory disk, and the edited document read back with poppler and qpdf.
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { spawnSync } from "node:child_process";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import type { Browser, Page } from "playwright-core";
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

function tool(command: string, bytes: Uint8Array, args: (file: string) => string[]) {
  const dir = mkdtempSync(join(tmpdir(), "tarvik-e2e-"));
  try {
    const file = join(dir, "in.pdf");
    writeFileSync(file, bytes);
    const r = spawnSync(command, args(file), { encoding: "utf8" });
    if (r.error) throw new Error(`${command} could not run: ${r.error.message}`);
    return { status: r.status, out: r.stdout + r.stderr };
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}

const DOC = makeDocument([{ text: "Total: 100\n\n\nSecond line of text", size: 14 }, { text: "Page two words" }], "Edit");

async function start() {
  const opened = await openPage(browser, site.url, { disk: true });
  const { page } = opened;
  await page.waitForSelector("#root main");
  await page.evaluate(() => window.__tarvikE2E!.settle());
  await page.evaluate(
    async ([p, b]) => {
      window.__fakeDisk.put(p, b);
      window.__fakeDisk.queueOpen([p]);
      await window.__tarvikOnNativeOpenFile!();
      await window.__tarvikE2E!.settle();
    },
    ["/docs/edit.pdf", bytesOf(DOC)] as const,
  );
  return opened;
}

type EditView = ReturnType<NonNullable<typeof window.__tarvikE2E>["editText"]>;
const state = (page: Page) => page.evaluate(() => window.__tarvikE2E!.editText());

async function until(page: Page, test: (s: EditView) => boolean) {
  const deadline = Date.now() + 20_000;
  for (;;) {
    const s = await state(page);
    if (test(s)) return s;
    if (Date.now() > deadline) throw new Error(`the dialog stayed at ${JSON.stringify(s)}`);
    await page.waitForTimeout(50);
  }
}

const current = async (page: Page) => new Uint8Array((await page.evaluate(() => window.__tarvikE2E!.current()))!.data);
const lineBox = (page: Page, text: string) => page.locator(`.edit-text-line[aria-label="${text}"]`);

describe("the edit text dialog", () => {
  it("applies a pending paragraph when another line is clicked, steps back with Undo, and Discard restores the document", async () => {
    const { page } = await start();
    const original = await current(page);
    await page.evaluate(() => window.__tarvikE2E!.openEditText(1));
    await page.getByRole("dialog", { name: "Edit text" }).waitFor();
    const opened = await until(page, (s) => s.open && s.lines.length > 0 && !s.busy);
    expect(opened.lines.map((l) => [l.text, l.editable])).toEqual([
      ["Total: 100", true],
      ["Second line of text", true],
    ]);
    // The first line, edited and left pending; a click on the second applies it first.
    await lineBox(page, "Total: 100").click();
    const area = page.locator(".edit-text-area");
    await area.waitFor();
    await area.press("Control+a");
    await area.pressSequentially("Total: 250");
    await lineBox(page, "Second line of text").click();
    let s = await until(page, (v) => v.changes === 1 && !v.busy && v.selected !== null);
    expect(s.lines.map((l) => l.text)).toEqual(["Total: 250", "Second line of text"]);
    expect(s.selected).toBe(s.lines[1].id);
    // The second, applied with Ctrl+Enter.
    await area.press("Control+a");
    await area.pressSequentially("Second line of fun");
    await area.press("Control+Enter");
    s = await until(page, (v) => v.changes === 2 && !v.busy);
    expect(s.lines.map((l) => l.text)).toEqual(["Total: 250", "Second line of fun"]);
    const edited = await current(page);
    expect(tool("qpdf", edited, (f) => ["--check", f]).status).toBe(0);
    const text = tool("pdftotext", edited, (f) => ["-f", "1", "-l", "1", f, "-"]).out;
    expect(text).toContain("Total: 250");
    expect(text).toContain("Second line of fun");
    // Undo steps back to the first edit alone.
    await page.getByRole("dialog", { name: "Edit text" }).getByRole("button", { name: "Undo", exact: true }).click();
    s = await until(page, (v) => v.changes === 1 && !v.busy);
    expect(s.lines.map((l) => l.text)).toEqual(["Total: 250", "Second line of text"]);
    // Discard restores the document as it was.
    await page.getByRole("dialog", { name: "Edit text" }).getByRole("button", { name: "Discard changes" }).click();
    await page.getByRole("alertdialog").getByRole("button", { name: "Discard changes" }).click();
    s = await until(page, (v) => v.changes === 0 && !v.busy);
    expect(s.lines.map((l) => l.text)).toEqual(["Total: 100", "Second line of text"]);
    expect(Array.from(await current(page))).toEqual(Array.from(original));
    // The text area takes at most 4,000 characters.
    await lineBox(page, "Total: 100").click();
    await area.press("Control+a");
    await area.press("Delete");
    await page.keyboard.insertText("x".repeat(4001));
    expect((await area.inputValue()).length).toBe(4000);
    // Escape drops the pending paragraph, a second one closes the dialog.
    await page.keyboard.press("Escape");
    await until(page, (v) => v.selected === null);
    await page.keyboard.press("Escape");
    await until(page, (v) => !v.open);
  });

  it("opens from the selection card on the selected page, and refuses other work while open", async () => {
    const { page } = await start();
    await page.waitForFunction(() => document.querySelectorAll(".document-view:not([hidden]) .textLayer span").length > 0);
    const box = await page.evaluate(() => {
      const span = Array.from(document.querySelectorAll(".document-view:not([hidden]) .textLayer span")).find((e) => e.textContent === "Total: 100")!;
      const r = span.getBoundingClientRect();
      return { left: r.left, top: r.top, height: r.height };
    });
    await page.mouse.click(box.left + 10, box.top + box.height / 2, { clickCount: 3 });
    await page.locator(".selection-card").getByRole("button", { name: "Edit text" }).click();
    const s = await until(page, (v) => v.open && v.lines.length > 0 && !v.busy);
    expect(s.page).toBe(1);
    await page.evaluate(() => window.__tarvikE2E!.action("rotateRight"));
    await page.getByText("Finish or close the current review before opening another PDF.").waitFor({ timeout: 5000 });
  });

  it("saving the document applies the pending paragraph first", async () => {
    const { page } = await start();
    await page.evaluate(() => window.__tarvikE2E!.openEditText(1));
    await until(page, (s) => s.open && s.lines.length > 0 && !s.busy);
    await lineBox(page, "Second line of text").click();
    const area = page.locator(".edit-text-area");
    await area.press("Control+a");
    await area.pressSequentially("Second line of tea");
    await page.evaluate(() => window.__tarvikE2E!.action("save"));
    await until(page, (v) => v.changes === 1 && !v.busy);
    await page.waitForFunction(() => window.__tarvikE2E!.current()?.dirty === false);
    const saved = new Uint8Array((await page.evaluate(() => window.__fakeDisk.read("/docs/edit.pdf"))) as number[]);
    expect(tool("qpdf", saved, (f) => ["--check", f]).status).toBe(0);
    expect(tool("pdftotext", saved, (f) => ["-f", "1", "-l", "1", f, "-"]).out).toContain("Second line of tea");
  });

  it("shows a line's refusal and keeps the paragraph open on a failed replacement", async () => {
    const { page } = await start();
    await page.evaluate(() => window.__tarvikE2E!.openEditText(1));
    await until(page, (s) => s.open && s.lines.length > 0 && !s.busy);
    await lineBox(page, "Total: 100").click();
    const area = page.locator(".edit-text-area");
    await area.press("Control+a");
    await page.keyboard.insertText("Total:\t100");
    await area.press("Control+Enter");
    const s = await until(page, (v) => v.error !== "" && !v.busy);
    expect(s.error).toBe("Use a paragraph of at most 4,000 characters.");
    expect(s.changes).toBe(0);
    expect(s.selected).not.toBeNull();
    await area.waitFor();
  });
});
