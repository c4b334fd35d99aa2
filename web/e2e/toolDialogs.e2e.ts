// The protect and compress dialogs in Chromium: the real PDF tool workers and the page's
// save path against the fake IPC's in-memory disk; the copies are checked with qpdf and
// poppler.
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { spawnSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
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

// An outside tool over files in a folder of their own: exit status and output.
function tool(command: string, files: Record<string, Uint8Array>, args: (dir: string) => string[]) {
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

function qpdf(bytes: Uint8Array, ...args: string[]) {
  return tool("qpdf", { "in.pdf": bytes }, (dir) => [...args, join(dir, "in.pdf")]);
}

function pdftotext(bytes: Uint8Array, ...args: string[]) {
  return tool("pdftotext", { "in.pdf": bytes }, (dir) => [...args, join(dir, "in.pdf"), "-"]);
}

function encryptWithQpdf(bytes: Uint8Array, user: string): Uint8Array {
  const dir = mkdtempSync(join(tmpdir(), "tarvik-e2e-"));
  try {
    writeFileSync(join(dir, "in.pdf"), bytes);
    const r = spawnSync("qpdf", ["--encrypt", user, "owner-pw", "256", "--", join(dir, "in.pdf"), join(dir, "out.pdf")]);
    if (r.status !== 0) throw new Error(`qpdf --encrypt failed: ${r.stderr}`);
    return new Uint8Array(readFileSync(join(dir, "out.pdf")));
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}

// The page engine under Node: the browser's compressed copy is held to it.
async function nodeCompress(bytes: Uint8Array): Promise<Uint8Array> {
  const { default: create } = await import(pathToFileURL(join(pageEngineDir, "tarvik-engine.mjs")).href);
  const pako = await import("pako");
  const m = await create({ pako, wasmBinary: readFileSync(join(pageEngineDir, "tarvik-engine.wasm")) });
  const answer = m.runJob("compress", bytes, {});
  if (!answer.ok) throw new Error(answer.error.message);
  return answer.bytes ?? bytes;
}

// Text edited into a PDF, its cross-reference table written again by qpdf.
function rewritten(text: string): Uint8Array {
  const dir = mkdtempSync(join(tmpdir(), "tarvik-e2e-"));
  try {
    writeFileSync(join(dir, "in.pdf"), Buffer.from(text, "latin1"));
    const r = spawnSync("qpdf", [join(dir, "in.pdf"), join(dir, "out.pdf")]);
    if (r.status !== 0 && r.status !== 3) throw new Error(`qpdf failed: ${r.stderr}`);
    return new Uint8Array(readFileSync(join(dir, "out.pdf")));
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}

// A one-page PDF with a signed signature field.
function signedPdf(): Uint8Array {
  const base = Buffer.from(makePdf(["Signed"])).toString("latin1");
  return rewritten(
    base.replace("<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [<< /FT /Sig /T (s) /V << /Type /Sig /Contents <00> >> >>] >> >>"),
  );
}

// A wrong start of the cross-reference table and a page-tree entry for an object that is
// not there: the viewer shows the page, the tools want the file repaired first.
function damagedPdf(): Uint8Array {
  const text = Buffer.from(makePdf(["Damaged"])).toString("latin1");
  return new Uint8Array(Buffer.from(text.replace("/Kids [5 0 R]", "/Kids [5 0 R 77 0 R]").replace(/startxref\n\d+/, "startxref\n9999"), "latin1"));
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

// Waits until the dialog is idle with a message (or what the test asks) and answers its state.
async function idle(page: Page, what: (s: Awaited<ReturnType<typeof state>>) => boolean = (s) => s.message !== "") {
  const deadline = Date.now() + 60_000;
  for (;;) {
    const s = await state(page);
    if (!s.busy && what(s)) return s;
    if (Date.now() > deadline) throw new Error(`the dialog stayed at ${JSON.stringify(s)}`);
    await page.waitForTimeout(50);
  }
}

const focused = (page: Page) => page.evaluate(() => {
  const e = document.activeElement as HTMLElement | null;
  return e ? `${e.tagName.toLowerCase()}:${(e as HTMLInputElement).type ?? ""}:${e.textContent ?? ""}` : "";
});

const readDisk = async (page: Page, path: string) => {
  const bytes = await page.evaluate((p) => window.__fakeDisk.read(p), path);
  return bytes ? Uint8Array.from(bytes) : null;
};
const saveDialog = (page: Page, ...answers: ({ cancel: true } | { path: string })[]) =>
  page.evaluate((a) => window.__fakeDisk.saveDialog(...a), answers);

const REPORT = makePdf(["Quarterly report", "Second page of the report"]);

describe("Protect PDF", () => {
  it("from the keyboard: the password twice and Enter save an encrypted copy that needs the password", async () => {
    const { page, close } = await start();
    await openFile(page, "/docs/report.pdf", REPORT);
    await saveDialog(page, { path: "/docs/report - protected.pdf" });
    await page.evaluate(() => window.__tarvikE2E!.action("protect"));
    await page.getByRole("dialog", { name: "Protect PDF" }).waitFor();
    await page.waitForFunction(() => document.activeElement instanceof HTMLInputElement && document.activeElement.type === "password");
    await page.keyboard.type("Tr0ub4dor&3");
    await page.keyboard.press("Tab");
    await page.keyboard.type("Tr0ub4dor&3");
    await page.keyboard.press("Enter");
    const done = await idle(page, (s) => s.saved !== null);
    expect(done).toEqual({ open: "protect", busy: false, message: "PDF copy saved. Your original remains open.", saved: "report - protected.pdf" });
    const log = await page.evaluate(() => window.__fakeDisk.log.filter((e) => e.command === "save_file"));
    // The save dialog starts beside the document, under the tool's own title.
    expect(log).toEqual([expect.objectContaining({ name: "report - protected.pdf", protect: true, folder: "/docs", title: "Save protected copy" })]);
    // The fields are empty again, and the focus is back on the first.
    expect(await page.locator(".pdf-security-dialog input[type=password]").evaluateAll((all) => all.map((i) => (i as HTMLInputElement).value))).toEqual(["", ""]);
    expect(await focused(page)).toBe("input:password:");

    const copy = (await readDisk(page, "/docs/report - protected.pdf"))!;
    expect(qpdf(copy, "--requires-password").status).toBe(0);
    expect(qpdf(copy, "--show-encryption", "--password=Tr0ub4dor&3").out).toContain("R = 6");
    expect(qpdf(copy, "--check", "--password=Tr0ub4dor&3").status).toBe(0);
    expect(pdftotext(copy, "-upw", "Tr0ub4dor&3").out).toBe(pdftotext(REPORT).out);
    expect(await readDisk(page, "/docs/report.pdf")).toEqual(REPORT);
    // Escape closes it.
    await page.keyboard.press("Escape");
    expect(await state(page)).toMatchObject({ open: null });
    await close();
  });

  it("refuses unequal entries and a permissions password equal to the opening one; restricted copies keep the owner password apart", async () => {
    const { page, close } = await start();
    await openFile(page, "/docs/report.pdf", REPORT);
    await page.evaluate(() => window.__tarvikE2E!.action("protect"));
    const dialog = page.getByRole("dialog", { name: "Protect PDF" });
    const fields = dialog.locator("input[type=password]");
    await fields.first().waitFor();
    await fields.nth(0).fill("open-pw");
    await fields.nth(1).fill("open-px");
    await dialog.getByRole("button", { name: "Save protected copy" }).click();
    expect((await idle(page)).message).toBe("Enter the same password in both fields.");
    await fields.nth(1).fill("open-pw");
    await dialog.getByLabel("Restrict editing, copying and printing").check();
    await fields.nth(2).fill("open-pw");
    await fields.nth(3).fill("open-pw");
    await fields.nth(3).press("Enter");
    expect((await idle(page)).message).toBe("Enter and confirm a different permissions password.");
    await saveDialog(page, { path: "/docs/locked.pdf" });
    await fields.nth(2).fill("owner-pw");
    await fields.nth(3).fill("owner-pw");
    await fields.nth(3).press("Enter");
    expect((await idle(page, (s) => s.saved !== null)).saved).toBe("locked.pdf");
    const copy = (await readDisk(page, "/docs/locked.pdf"))!;
    const user = qpdf(copy, "--show-encryption", "--password=open-pw").out;
    expect(user).toMatch(/print low resolution: not allowed/);
    expect(user).toMatch(/extract for any purpose: not allowed/);
    expect(qpdf(copy, "--show-encryption", "--password=owner-pw").out).toContain("Supplied password is owner password");
    await close();
  });

  it("a signed, a damaged and an already protected document get the engine's sentences", async () => {
    const { page, close } = await start();
    const cases: [string, Uint8Array, string][] = [
      ["/docs/signed.pdf", signedPdf(), "Changing this digitally signed PDF would invalidate its signature. Protect an unsigned copy instead."],
      ["/docs/protected.pdf", encryptWithQpdf(REPORT, ""), "Open an unprotected original PDF to use this tool."],
    ];
    for (const [path, bytes, sentence] of cases) {
      await openFile(page, path, bytes);
      await page.evaluate(() => window.__tarvikE2E!.action("protect"));
      // The opening check passes for these; the protect step answers with the engine's sentence.
      const dialog = page.getByRole("dialog", { name: "Protect PDF" });
      const fields = dialog.locator("input[type=password]");
      await fields.first().waitFor();
      await fields.nth(0).fill("pw");
      await fields.nth(1).fill("pw");
      await fields.nth(1).press("Enter");
      expect((await idle(page)).message, path).toBe(sentence);
      await page.keyboard.press("Escape");
    }
    // A damaged page tree is refused by the opening check: no form to fill.
    await openFile(page, "/docs/damaged.pdf", damagedPdf());
    await page.evaluate(() => window.__tarvikE2E!.action("protect"));
    expect((await idle(page)).message).toBe("This PDF has a damaged or cyclic page tree. No redacted copy was created.");
    expect(await page.locator(".pdf-security-dialog input").count()).toBe(0);
    await close();
  }, 120_000);
});

describe("Compress PDF", () => {
  it("Enter, Enter: the compressed copy is the engine's own bytes, smaller, and passes qpdf --check", async () => {
    const { page, close } = await start();
    await openFile(page, "/docs/report.pdf", REPORT);
    await saveDialog(page, { cancel: true }, { path: "/docs/report - compressed.pdf" });
    await page.evaluate(() => window.__tarvikE2E!.action("compress"));
    const dialog = page.getByRole("dialog", { name: "Compress PDF" });
    await dialog.waitFor();
    await page.waitForFunction(() => document.activeElement?.textContent === "Compress PDF");
    expect(await dialog.textContent()).toContain(`Original size${REPORT.length} B`);
    await page.keyboard.press("Enter");
    await page.waitForFunction(() => document.activeElement?.textContent === "Save compressed copy");
    const expected = await nodeCompress(REPORT);
    expect(expected.length).toBeLessThan(REPORT.length);
    const text = await dialog.textContent();
    expect(text).toContain(`Result size${expected.length} B`);
    expect(text).toContain(`Saved${REPORT.length - expected.length} B (`);
    expect(text).toContain("Smaller PDF ready. Text, images and annotations retain their original quality.");
    await page.keyboard.press("Enter");
    expect((await idle(page)).message).toBe("Save cancelled. The result is still available.");
    await page.keyboard.press("Enter");
    expect((await idle(page, (s) => s.saved !== null)).message).toBe("PDF copy saved. Your original remains open.");
    const copy = (await readDisk(page, "/docs/report - compressed.pdf"))!;
    expect(copy).toEqual(expected);
    expect(qpdf(copy, "--check").status).toBe(0);
    const log = await page.evaluate(() => window.__fakeDisk.log.filter((e) => e.command === "save_file"));
    expect(log.map((e) => [e.name, e.folder, e.title])).toEqual([
      ["report - compressed.pdf", "/docs", "Save compressed copy"],
      ["report - compressed.pdf", "/docs", "Save compressed copy"],
    ]);
    await close();
  });

  it("a copy that gains nothing says so and still saves the unchanged bytes", async () => {
    const { page, close } = await start();
    const already = await nodeCompress(REPORT);
    await openFile(page, "/docs/small.pdf", already);
    await saveDialog(page, { path: "/docs/small - compressed.pdf" });
    await page.evaluate(() => window.__tarvikE2E!.action("compress"));
    const dialog = page.getByRole("dialog", { name: "Compress PDF" });
    await dialog.getByRole("button", { name: "Compress PDF" }).click();
    await dialog.getByRole("button", { name: "Save compressed copy" }).waitFor();
    expect(await dialog.textContent()).toContain("No size reduction with lossless compression. The result keeps the original bytes.");
    await dialog.getByRole("button", { name: "Save compressed copy" }).click();
    await idle(page, (s) => s.saved !== null);
    expect(await readDisk(page, "/docs/small - compressed.pdf")).toEqual(already);
    await close();
  });

  it("signed, protected and damaged documents get their sentences", async () => {
    const { page, close } = await start();
    const cases: [string, Uint8Array, string][] = [
      ["/docs/signed.pdf", signedPdf(), "Signed PDFs cannot be compressed without invalidating their signatures."],
      ["/docs/protected.pdf", encryptWithQpdf(REPORT, ""), "Choose an unprotected PDF for compression."],
      ["/docs/damaged.pdf", damagedPdf(), "This PDF cannot be safely compressed. Your original is unchanged."],
    ];
    for (const [path, bytes, sentence] of cases) {
      await openFile(page, path, bytes);
      await page.evaluate(() => window.__tarvikE2E!.action("compress"));
      const dialog = page.getByRole("dialog", { name: "Compress PDF" });
      await dialog.getByRole("button", { name: "Compress PDF" }).click();
      expect((await idle(page)).message, path).toBe(sentence);
      // Still usable: the button is there to try again.
      expect(await dialog.getByRole("button", { name: "Compress PDF" }).isEnabled()).toBe(true);
      await page.keyboard.press("Escape");
    }
    await close();
  }, 120_000);

  it("Cancel during the work answers that the original is unchanged", async () => {
    const { page, close } = await start();
    await openFile(page, "/docs/report.pdf", REPORT);
    await page.evaluate(() => window.__tarvikE2E!.action("compress"));
    await page.getByRole("dialog", { name: "Compress PDF" }).getByRole("button", { name: "Compress PDF" }).waitFor();
    // Both clicks in one turn: the fresh worker is still loading the engine.
    await page.evaluate(async () => {
      const button = (label: string) => Array.from(document.querySelectorAll<HTMLButtonElement>(".compress-pdf-dialog button")).find((b) => b.textContent === label)!;
      button("Compress PDF").click();
      await new Promise((done) => setTimeout(done, 0));
      button("Cancel").click();
    });
    expect((await idle(page)).message).toBe("Cancelled. Your original is unchanged.");
    await close();
  });
});

describe("the save path of tool results", () => {
  it("refuses the document's own file and leaves it byte-identical", async () => {
    const { page, close } = await start();
    await openFile(page, "/docs/report.pdf", REPORT);
    await saveDialog(page, { path: "/docs/report.pdf" });
    await page.evaluate(() => window.__tarvikE2E!.action("compress"));
    const dialog = page.getByRole("dialog", { name: "Compress PDF" });
    await dialog.getByRole("button", { name: "Compress PDF" }).click();
    await dialog.getByRole("button", { name: "Save compressed copy" }).click();
    expect((await idle(page)).message).toBe("Choose a different file name or folder to keep your original unchanged.");
    expect(await readDisk(page, "/docs/report.pdf")).toEqual(REPORT);
    const writes = await page.evaluate(() => window.__fakeDisk.log.filter((e) => e.command === "save_in_place"));
    expect(writes).toEqual([]);
    await close();
  });

  it("replaces another existing file at the version the save dialog answered", async () => {
    const { page, close } = await start();
    await openFile(page, "/docs/report.pdf", REPORT);
    await page.evaluate((b) => window.__fakeDisk.put("/docs/old copy.pdf", b), bytesOf(makePdf(["Old"])));
    await saveDialog(page, { path: "/docs/old copy.pdf" });
    await page.evaluate(() => window.__tarvikE2E!.action("compress"));
    const dialog = page.getByRole("dialog", { name: "Compress PDF" });
    await dialog.getByRole("button", { name: "Compress PDF" }).click();
    await dialog.getByRole("button", { name: "Save compressed copy" }).click();
    expect((await idle(page, (s) => s.saved !== null)).saved).toBe("old copy.pdf");
    expect(await readDisk(page, "/docs/old copy.pdf")).toEqual(await nodeCompress(REPORT));
    await close();
  });

  it("a document changed while the dialog was open cannot be saved from it", async () => {
    const { page, close } = await start();
    await openFile(page, "/docs/report.pdf", REPORT);
    await saveDialog(page, { path: "/docs/report - protected.pdf" });
    await page.evaluate(() => window.__tarvikE2E!.action("protect"));
    const dialog = page.getByRole("dialog", { name: "Protect PDF" });
    const fields = dialog.locator("input[type=password]");
    await fields.first().waitFor();
    expect(await page.evaluate(() => window.__tarvikE2E!.revise())).toBe(true);
    await fields.nth(0).fill("pw");
    await fields.nth(1).fill("pw");
    await fields.nth(1).press("Enter");
    expect((await idle(page)).message).toBe("The document changed while the tool was open. Close it and try again.");
    expect(await page.evaluate(() => window.__fakeDisk.log.filter((e) => e.command === "save_file"))).toEqual([]);
    expect(await readDisk(page, "/docs/report - protected.pdf")).toBeNull();
    await close();
  });
});
