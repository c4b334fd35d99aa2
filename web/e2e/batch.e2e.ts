// The batch dialog in Chromium: opened from the thumbnail panel's menu, run over the real
// page-manager workers, its results saved through the fake IPC's disk and read back with
// poppler, qpdf, unzip and python's zipfile.
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { spawnSync } from "node:child_process";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import type { Browser, Page } from "playwright-core";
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

function run(command: string, files: Record<string, Uint8Array>, args: (dir: string) => string[]) {
  const dir = mkdtempSync(join(tmpdir(), "tarvik-e2e-"));
  try {
    for (const [name, bytes] of Object.entries(files)) writeFileSync(join(dir, name), bytes);
    const r = spawnSync(command, args(dir), { encoding: "utf8" });
    if (r.error) throw new Error(`${command} could not run: ${r.error.message}`);
    return { status: r.status, out: r.stdout + r.stderr };
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}

const pdfFacts = (bytes: Uint8Array) => {
  const info = run("pdfinfo", { "in.pdf": bytes }, (d) => ["-f", "1", "-l", "99", join(d, "in.pdf")]).out;
  const texts = (n: number) => run("pdftotext", { "in.pdf": bytes }, (d) => ["-f", String(n), "-l", String(n), join(d, "in.pdf"), "-"]).out.trim();
  const pages = Number(/Pages: +(\d+)/.exec(info)?.[1]);
  return {
    pages,
    rotations: [...info.matchAll(/Page +\d+ rot: +(\d+)/g)].map((m) => Number(m[1])),
    texts: Array.from({ length: pages }, (_, i) => texts(i + 1)),
    check: run("qpdf", { "in.pdf": bytes }, (d) => ["--check", join(d, "in.pdf")]).status,
  };
};

const DOC = makePdf(["Alpha page", "Bravo page", "Charlie page"], "Three");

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
    ["/docs/three.pdf", bytesOf(DOC)] as const,
  );
  return opened;
}

type BatchView = ReturnType<NonNullable<typeof window.__tarvikE2E>["batch"]>;
const batch = (page: Page) => page.evaluate(() => window.__tarvikE2E!.batch());

async function until(page: Page, test: (s: BatchView) => boolean) {
  const deadline = Date.now() + 60_000;
  for (;;) {
    const s = await batch(page);
    if (test(s)) return s;
    if (Date.now() > deadline) throw new Error(`the batch dialog stayed at ${JSON.stringify({ ...s, zipBytes: s.zipBytes?.length })}`);
    await page.waitForTimeout(50);
  }
}

const dialog = (page: Page) => page.getByRole("dialog", { name: "Process several PDFs" });
const button = (page: Page, name: string) => dialog(page).getByRole("button", { name, exact: true });

// The panel's menu opens the dialog; the document stays open behind it.
async function openBatch(page: Page) {
  await page.evaluate(() => window.__tarvikE2E!.action("pages"));
  await page.getByRole("button", { name: "Page thumbnail actions" }).click();
  await page.getByRole("menu", { name: "Page thumbnail actions" }).getByRole("menuitem", { name: "Process several PDFs…" }).click();
  await dialog(page).getByRole("button", { name: "Start batch" }).waitFor();
}

const pdfFile = (name: string, bytes: Uint8Array) => ({ name, mimeType: "application/pdf", buffer: Buffer.from(bytes) });

describe("the batch dialog", () => {
  it("extracts 2-3 then turns page 1 of two files of one name, and saves both as one stored ZIP", async () => {
    const { page, close } = await start();
    await openBatch(page);
    // While it is open the page is busy: other work is refused.
    await page.evaluate(() => window.__tarvikE2E!.action("rotateRight"));
    await page.getByText("Finish or close the current review before opening another PDF.").waitFor();

    const input = dialog(page).locator(".batch-files-input");
    await input.setInputFiles([pdfFile("a.pdf", makePdf(["One A", "Two A", "Three A"]))]);
    await input.setInputFiles([pdfFile("a.pdf", makePdf(["One B", "Two B", "Three B", "Four B"]))]);
    const step1 = dialog(page).locator('[data-batch-step="1"]');
    await step1.getByRole("combobox", { name: "Action 1" }).selectOption("extract");
    await step1.getByRole("textbox", { name: "Pages for step 1" }).fill("2-3");
    await button(page, "Add action").click();
    const step2 = dialog(page).locator('[data-batch-step="2"]');
    await step2.getByRole("textbox", { name: "Pages for step 2" }).fill("1");
    await button(page, "Start batch").click();
    const done = await until(page, (s) => !s.running && s.files.every((f) => f.status === "done" || f.status === "error"));
    expect(done.files.map((f) => [f.status, f.outputName, f.error])).toEqual([
      ["done", "a - batch.pdf", ""],
      ["done", "a - batch (2).pdf", ""],
    ]);
    expect(done.message).toBe("Finished. Originals are unchanged.");
    await dialog(page).getByText("2 of 2 PDFs ready. Only completed files are included in the ZIP.").waitFor();

    await page.evaluate(() => window.__fakeDisk.saveDialog({ path: "/out/processed.zip" }));
    await button(page, "Save completed PDFs (ZIP)").click();
    await until(page, (s) => s.message === "Copy saved.");
    const log = await page.evaluate(() => window.__fakeDisk.log.filter((e) => e.command === "save_file"));
    expect(log).toEqual([expect.objectContaining({ name: "Tarvik - processed.zip", protect: false })]);
    const zip = Uint8Array.from((await page.evaluate(() => window.__fakeDisk.read("/out/processed.zip")))!);
    expect(zip).toEqual(Uint8Array.from((await batch(page)).zipBytes!));

    expect(run("unzip", { "out.zip": zip }, (d) => ["-t", join(d, "out.zip")]).status).toBe(0);
    const listing = run("python3", { "out.zip": zip }, (d) => [
      "-c",
      "import json,sys,zipfile\nz=zipfile.ZipFile(sys.argv[1])\nprint(json.dumps([[i.filename,i.compress_type,i.flag_bits,list(i.date_time),i.file_size==i.compress_size] for i in z.infolist()]))",
      join(d, "out.zip"),
    ]);
    expect(JSON.parse(listing.out)).toEqual([
      ["a - batch.pdf", 0, 0x800, [1980, 1, 1, 0, 0, 0], true],
      ["a - batch (2).pdf", 0, 0x800, [1980, 1, 1, 0, 0, 0], true],
    ]);
    // Each entry as unzip gives it out.
    const entry = (name: string) => {
      const dir = mkdtempSync(join(tmpdir(), "tarvik-e2e-"));
      try {
        writeFileSync(join(dir, "out.zip"), zip);
        return new Uint8Array(spawnSync("unzip", ["-p", join(dir, "out.zip"), name]).stdout);
      } finally {
        rmSync(dir, { recursive: true, force: true });
      }
    };
    expect(pdfFacts(entry("a - batch.pdf"))).toEqual({ pages: 2, rotations: [90, 0], texts: ["Two A", "Three A"], check: 0 });
    expect(pdfFacts(entry("a - batch (2).pdf"))).toEqual({ pages: 2, rotations: [90, 0], texts: ["Two B", "Three B"], check: 0 });

    // One file saved on its own under its output name.
    await page.evaluate(() => window.__fakeDisk.saveDialog({ path: "/out/second.pdf" }));
    await dialog(page).locator(".batch-files li").nth(1).getByRole("button", { name: "Save PDF" }).click();
    await page.waitForFunction(() => window.__fakeDisk.read("/out/second.pdf") !== null, undefined, { polling: 50, timeout: 20_000 });
    const second = Uint8Array.from((await page.evaluate(() => window.__fakeDisk.read("/out/second.pdf")))!);
    expect(pdfFacts(second).texts).toEqual(["Two B", "Three B"]);
    const names = await page.evaluate(() => window.__fakeDisk.log.filter((e) => e.command === "save_file").map((e) => e.name));
    expect(names).toEqual(["Tarvik - processed.zip", "a - batch (2).pdf"]);
    // The open document is untouched.
    expect(Uint8Array.from((await page.evaluate(() => window.__fakeDisk.read("/docs/three.pdf")))!)).toEqual(DOC);
    await close();
  }, 120_000);

  it("Stop batch during the second of three files: done, cancelled, skipped", async () => {
    const { page, close } = await start();
    await openBatch(page);
    const long = makePdf(Array.from({ length: 600 }, (_, i) => `Long page ${i + 1}`));
    await dialog(page)
      .locator(".batch-files-input")
      .setInputFiles([pdfFile("first.pdf", makePdf(["First"])), pdfFile("second.pdf", long), pdfFile("third.pdf", makePdf(["Third"]))]);
    // Stopped from inside the page the moment the second file starts, so the run cannot finish first.
    await page.evaluate(() => {
      const timer = setInterval(() => {
        const s = window.__tarvikE2E!.batch();
        if (s.files[1]?.status !== "reading" && s.files[1]?.status !== "processing") return;
        clearInterval(timer);
        const stop = Array.from(document.querySelectorAll<HTMLButtonElement>(".batch-dialog button")).find((b) => b.textContent === "Stop batch");
        stop?.click();
      }, 1);
    });
    await button(page, "Start batch").click();
    const stopped = await until(page, (s) => !s.running && s.files.every((f) => f.status !== "waiting" && f.status !== "reading" && f.status !== "processing"));
    expect(stopped.files.map((f) => f.status)).toEqual(["done", "cancelled", "skipped"]);
    expect(stopped.message).toBe("Stopped. Completed PDFs can still be saved.");
    await dialog(page).getByText("1 of 3 PDFs ready. Only completed files are included in the ZIP.").waitFor();
    expect(stopped.zipBytes).not.toBeNull();
    await close();
  }, 120_000);

  it("adds the current PDF and shows a file's own failure beside the others' results", async () => {
    const { page, close } = await start();
    await openBatch(page);
    await button(page, "Add current PDF").click();
    await dialog(page).locator(".batch-files-input").setInputFiles([pdfFile("broken.pdf", new TextEncoder().encode("%PDF-1.7\nnot really"))]);
    await until(page, (s) => s.files.length === 2);
    const step = dialog(page).locator('[data-batch-step="1"]');
    await step.getByRole("combobox", { name: "Action 1" }).selectOption("delete");
    await step.getByRole("textbox", { name: "Pages for step 1" }).fill("2");
    await button(page, "Start batch").click();
    const done = await until(page, (s) => !s.running && s.files.every((f) => f.status === "done" || f.status === "error"));
    expect(done.files.map((f) => [f.name, f.status, f.outputName])).toEqual([
      ["three.pdf", "done", "three - batch.pdf"],
      ["broken.pdf", "error", "broken - batch.pdf"],
    ]);
    expect(done.files[1].error).not.toBe("");
    await dialog(page).locator(".batch-file-error").waitFor();
    await close();
  }, 120_000);
});
