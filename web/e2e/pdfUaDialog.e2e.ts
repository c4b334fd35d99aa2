// The accessibility dialog in Chromium: opened from the Convert panel and the pdfua action,
// the real pdfUa worker, and the page's save path against the fake IPC's in-memory disk; the
// prepared copies are read back with qpdf and poppler and held to the page engine under Node.
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { spawnSync } from "node:child_process";
import { existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { pathToFileURL } from "node:url";
import type { Browser, Page } from "playwright-core";
import { pageEngineDir } from "../build/pageAssets";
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

function tool(command: string, bytes: Uint8Array, args: (file: string) => string[]) {
  const dir = mkdtempSync(join(tmpdir(), "tarvik-e2e-"));
  try {
    writeFileSync(join(dir, "in.pdf"), bytes);
    const r = spawnSync(command, args(join(dir, "in.pdf")), { encoding: "utf8" });
    if (r.error) throw new Error(`${command} could not run: ${r.error.message}`);
    return { status: r.status, out: r.stdout + r.stderr };
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}

// The page engine under Node, preparing with the date the browser's copy carries.
async function nodePrepare(bytes: Uint8Array, options: Record<string, unknown>, now: string): Promise<Uint8Array> {
  const { default: create } = await import(pathToFileURL(join(pageEngineDir, "tarvik-engine.mjs")).href);
  const pako = await import("pako");
  const m = await create({ pako, wasmBinary: readFileSync(join(pageEngineDir, "tarvik-engine.wasm")) });
  return m.preparePdfUa(bytes, options, now).bytes;
}

async function start() {
  const opened = await openPage(browser, site.url, { disk: true });
  await opened.page.waitForSelector("#root main");
  await opened.page.evaluate(() => window.__tarvikE2E!.settle());
  return opened;
}

async function openFile(page: Page, path: string, bytes: Uint8Array) {
  await page.evaluate(
    async ([p, b]) => {
      window.__fakeDisk.put(p, b);
      window.__fakeDisk.queueOpen([p]);
      await window.__tarvikOnNativeOpenFile!();
      await window.__tarvikE2E!.settle();
    },
    [path, bytesOf(bytes)] as const,
  );
}

const state = (page: Page) => page.evaluate(() => window.__tarvikE2E!.dialog());

async function idle(page: Page, what: (s: Awaited<ReturnType<typeof state>>) => boolean) {
  const deadline = Date.now() + 90_000;
  for (;;) {
    const s = await state(page);
    if (!s.busy && what(s)) return s;
    if (Date.now() > deadline) throw new Error(`the dialog stayed at ${JSON.stringify(s)}`);
    await page.waitForTimeout(50);
  }
}

const readDisk = async (page: Page, path: string) => {
  const bytes = await page.evaluate((p) => window.__fakeDisk.read(p), path);
  return bytes ? Uint8Array.from(bytes) : null;
};
const saveDialog = (page: Page, ...answers: ({ cancel: true } | { path: string })[]) =>
  page.evaluate((a) => window.__fakeDisk.saveDialog(...a), answers);

async function openFromConvert(page: Page) {
  await page.getByRole("button", { name: "Convert", exact: true }).click();
  await page.getByRole("button", { name: "PDF/UA accessibility", exact: true }).click();
  const dialog = page.getByRole("dialog", { name: "PDF/UA accessibility" });
  await dialog.getByRole("button", { name: "Prepare PDF/UA copy" }).waitFor();
  return dialog;
}

const CORPUS_FILE = join(process.cwd(), "..", "..", "shared", "corpus", "debian", "default-testpage.pdf");

describe("PDF/UA accessibility", () => {
  it("from the Convert panel: the audit, a copy prepared with the suggested title, saved as the prepared bytes", async () => {
    const { page, close } = await start();
    const original = makePdf(["Quarterly report", "Second page of the report"], "");
    await openFile(page, "/docs/quarterly-report.pdf", original);
    const dialog = await openFromConvert(page);
    const audit = await idle(page, (s) => s.open === "pdfua" && s.total === 9);
    expect(audit.passed).toBeLessThan(9);
    await expect.poll(() => dialog.locator(".pdfua-summary").textContent()).toBe(`${audit.passed}/9 checks passed`);
    expect(await dialog.locator(".pdfua-checklist li").count()).toBe(9);
    await dialog.getByLabel("Automatically tag untagged text and figures into a logical structure tree").waitFor();
    // An empty title: the suggested one, made from the file name.
    const title = dialog.getByLabel("Document title (dc:title & /Title)");
    expect(await title.inputValue()).toBe("quarterly report");
    await title.fill("");
    await dialog.getByLabel("Document language (/Lang)").selectOption("de-DE");
    await dialog.getByRole("button", { name: "Prepare PDF/UA copy" }).click();
    const prepared = await idle(page, (s) => s.message === "" && (s.passed ?? 0) >= 8);
    expect(prepared).toMatchObject({ open: "pdfua", passed: 8, total: 9 });
    await expect.poll(() => dialog.locator(".pdfua-summary").textContent()).toBe("Ready (8/9)");
    expect(await dialog.locator(".pdfua-fixes li").allTextContents()).toContain('Set document title to "quarterly report"');
    await expect.poll(() => dialog.getByText("Output size").count()).toBe(1);

    await saveDialog(page, { path: "/docs/quarterly-report - pdfua.pdf" });
    await dialog.getByRole("button", { name: "Save PDF/UA copy" }).click();
    const saved = await idle(page, (s) => s.saved !== null);
    expect(saved).toMatchObject({ saved: "quarterly-report - pdfua.pdf", message: "PDF/UA copy saved. Your original remains open." });
    const copy = (await readDisk(page, "/docs/quarterly-report - pdfua.pdf"))!;
    expect(tool("qpdf", copy, (f) => ["--check", f]).status).toBe(0);
    const info = tool("pdfinfo", copy, (f) => [f]).out;
    expect(info).toMatch(/Title:\s+quarterly report/);
    expect(info).toMatch(/Tagged:\s+yes/);
    expect(tool("pdftotext", copy, (f) => [f, "-"]).out).toBe(tool("pdftotext", original, (f) => [f, "-"]).out);
    const meta = tool("pdfinfo", copy, (f) => ["-meta", f]).out;
    expect(meta).toContain("<pdfuaid:part>1</pdfuaid:part>");
    // The same module under Node, given the copy's date, writes the same bytes.
    const now = /<xmp:ModifyDate>([^<]+)<\/xmp:ModifyDate>/.exec(meta)![1];
    const reference = await nodePrepare(
      original,
      { fileName: "quarterly-report.pdf", title: "quarterly report", language: "de-DE", defaultFigureAlt: "Figure", autoTagUntagged: true },
      now,
    );
    expect(Buffer.from(copy).equals(Buffer.from(reference))).toBe(true);
    expect(await readDisk(page, "/docs/quarterly-report.pdf")).toEqual(original);
    await close();
  });

  it("the pdfua action opens it; a changed option drops the copy; a document changed meanwhile cannot be saved from it", async () => {
    const { page, close } = await start();
    await openFile(page, "/docs/report.pdf", makePdf(["A report"]));
    await page.evaluate(() => window.__tarvikE2E!.action("pdfua"));
    const dialog = page.getByRole("dialog", { name: "PDF/UA accessibility" });
    await dialog.getByRole("button", { name: "Prepare PDF/UA copy" }).waitFor();
    await idle(page, (s) => s.total === 9);
    await dialog.getByRole("button", { name: "Prepare PDF/UA copy" }).click();
    await dialog.getByRole("button", { name: "Save PDF/UA copy" }).waitFor();
    // Changing the prefix discards the prepared copy.
    await dialog.getByLabel("Fallback figure alt text prefix (/Alt)").fill("Picture");
    await dialog.getByRole("button", { name: "Prepare PDF/UA copy" }).waitFor();
    await dialog.getByRole("button", { name: "Prepare PDF/UA copy" }).click();
    await dialog.getByRole("button", { name: "Save PDF/UA copy" }).waitFor();
    expect(await page.evaluate(() => window.__tarvikE2E!.revise())).toBe(true);
    await saveDialog(page, { path: "/docs/report - pdfua.pdf" });
    await dialog.getByRole("button", { name: "Save PDF/UA copy" }).click();
    expect((await idle(page, (s) => s.message !== "")).message).toBe("The document changed while the tool was open. Close it and try again.");
    expect(await readDisk(page, "/docs/report - pdfua.pdf")).toBeNull();
    await page.keyboard.press("Escape");
    expect(await state(page)).toMatchObject({ open: null });
    await close();
  });

  it("a corpus file's audit shows its passed checks", async () => {
    if (!existsSync(CORPUS_FILE)) {
      console.log(`SKIP: the shared corpus is absent (${CORPUS_FILE})`);
      return;
    }
    const { page, close } = await start();
    await openFile(page, "/docs/testpage.pdf", new Uint8Array(readFileSync(CORPUS_FILE)));
    const dialog = await openFromConvert(page);
    const audit = await idle(page, (s) => s.total === 9);
    await expect.poll(() => dialog.locator(".pdfua-summary").textContent()).toMatch(new RegExp(`^(Ready \\(${audit.passed}/9\\)|${audit.passed}/9 checks passed)$`));
    await close();
  });
});
