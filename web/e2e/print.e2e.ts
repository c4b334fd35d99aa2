// The print dialog in Chromium: the real printCopy worker lays the document out, pdf.js draws
// the preview, and the fake IPC answers the printer list and the print job. The copies the
// worker builds are read back with pdftotext.
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { spawnSync } from "node:child_process";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import type { Browser, Page } from "playwright-core";
import { launch, openPage, serve, type Answer, type RecordedCall } from "./harness";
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

const DOC = makePdf(["Alpha page one", "Bravo page two", "Charlie page three"]);
const PRINTERS = [
  { name: "Plain_Laser", displayName: "Plain Laser", isDefault: true, status: 0, state: "ready", supportsDuplex: false },
  { name: "Duplex_Jet", displayName: "Duplex Jet", isDefault: false, status: 0, state: "ready", supportsDuplex: true },
  { name: "Held", displayName: "Held", isDefault: false, status: 1, state: "paused", supportsDuplex: false },
];

// Each page's text of a PDF, by pdftotext.
function pageTexts(bytes: Uint8Array): string[] {
  const dir = mkdtempSync(join(tmpdir(), "tarvik-e2e-"));
  try {
    writeFileSync(join(dir, "in.pdf"), bytes);
    const r = spawnSync("pdftotext", ["-layout", join(dir, "in.pdf"), "-"], { encoding: "utf8" });
    if (r.status !== 0) throw new Error(`pdftotext failed: ${r.stderr}`);
    return r.stdout.split("\f").slice(0, -1).map((s) => s.replace(/\s+/g, " ").trim());
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}

interface Start {
  storage?: Record<string, string>;
  language?: string;
  answers?: Record<string, Answer>;
}

async function start({ storage = {}, language = "en-GB", answers = {} }: Start = {}) {
  const opened = await openPage(browser, site.url, {
    disk: true,
    storage,
    before: `Object.defineProperty(navigator, "language", { get: () => ${JSON.stringify(language)} });`,
    answers: { tarvik_print_printers: { value: PRINTERS }, ...answers },
  });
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
    ["/docs/letters.pdf", bytesOf(DOC)] as const,
  );
  return opened;
}

type PrintState = Awaited<ReturnType<typeof printState>>;
const printState = (page: Page, bytes = false) => page.evaluate((b) => window.__tarvikE2E!.print(b), bytes);

// Waits for the dialog to finish its build (the next one after a change) and answers its state.
async function built(page: Page, what: (s: PrintState) => boolean = () => true): Promise<PrintState> {
  const deadline = Date.now() + 30_000;
  await page.waitForTimeout(300);
  for (;;) {
    const s = await printState(page, true);
    if (s.open && !s.building && what(s)) return s;
    if (Date.now() > deadline) throw new Error(`the print dialog stayed at ${JSON.stringify({ ...s, copy: s.copy && { ...s.copy, bytes: null } })}`);
    await page.waitForTimeout(50);
  }
}

const dialogOf = (page: Page) => page.getByRole("dialog", { name: "Print" });
const printCalls = async (calls: () => Promise<RecordedCall[]>) => (await calls()).filter((c) => c.command === "tarvik_print_pdf");
const optionsOf = (call: RecordedCall) => {
  const header = call.headers?.["x-tarvik-options"];
  return header === undefined ? undefined : JSON.parse(decodeURIComponent(header));
};

describe("the print dialog", () => {
  it("falls back from bad stored choices, replaces a vanished printer by the default, and prints one-sided to a printer without duplex", async () => {
    const stored = { copies: 0, paper: "B5", printer: "Gone", duplex: "long", nup: 1, border: true };
    const { page, calls, close } = await start({
      storage: { "tarvik:print-prefs": JSON.stringify(stored) },
      language: "en-US",
      answers: { tarvik_print_pdf: { value: { printed: true, jobId: "Plain_Laser-4" } } },
    });
    const button = page.locator("button.print-button");
    expect(await button.getAttribute("data-tooltip")).toBe("Print (Ctrl+P)");
    await button.click();
    const dialog = dialogOf(page);
    await dialog.waitFor();
    const s = await built(page);
    const copy = s.copy!;
    expect(copy.sheets).toBe(3);
    expect(copy.paper).toEqual([612, 792]);
    expect(s.caption).toBe(`Sheet 1 of 3 · Letter · 216 × 279 mm · ${Math.round(copy.scale * 100)}%`);
    expect(await dialog.locator(".print-caption").textContent()).toBe(s.caption);
    expect(await dialog.getByLabel("Copies").inputValue()).toBe("1");
    expect(await dialog.getByLabel("Printer").inputValue()).toBe("Plain_Laser");
    expect(await dialog.getByLabel("Paper").inputValue()).toBe("Letter");
    expect(await dialog.getByLabel("Printer").locator("option").allTextContents()).toEqual(["Plain Laser", "Duplex Jet", "Held (paused)"]);
    expect(await dialog.getByRole("radiogroup", { name: "Both sides" }).count()).toBe(0);
    // The preview is drawn.
    await dialog.locator(".print-preview-sheet img").waitFor();
    // Pages per sheet 1 never draws a border: the copy is the one without.
    const withBorder = Array.from(copy.bytes!);
    await dialog.getByRole("radiogroup", { name: "Pages per sheet" }).getByRole("radio", { name: "2", exact: true }).click();
    await dialog.getByLabel("Page border").uncheck();
    await dialog.getByRole("radiogroup", { name: "Pages per sheet" }).getByRole("radio", { name: "1", exact: true }).click();
    const plain = (await built(page)).copy!;
    expect(plain.bytes).toEqual(withBorder);

    await dialog.getByRole("button", { name: "Print", exact: true }).click();
    await dialog.waitFor({ state: "detached" });
    const [call] = await printCalls(calls);
    expect(call.bodyLength).toBe(plain.bytes!.length);
    const options = optionsOf(call);
    expect(Object.keys(options)).toEqual(["deviceName", "copies", "color", "duplexMode", "landscape", "paper"]);
    expect(options).toEqual({ deviceName: "Plain_Laser", copies: 1, color: true, duplexMode: "simplex", landscape: false, paper: "Letter" });
    await page.getByText("Sent to the printer.").waitFor();
    const prefs = JSON.parse((await page.evaluate(() => localStorage.getItem("tarvik:print-prefs")))!);
    expect(prefs).toMatchObject({ printer: "Plain_Laser", copies: 1, paper: "Letter", border: false });
    await close();
  });

  it("lays out ranges in their order, shows the engine's sentence for a page that is not there, and offers both sides on a duplex printer", async () => {
    const { page, calls, close } = await start({
      storage: { "tarvik:print-prefs": JSON.stringify({ copies: 1000, printer: "Duplex_Jet", duplex: "short", grayscale: true }) },
      answers: { tarvik_print_pdf: { error: "The printer didn't accept the job: lp: Out of paper" } },
    });
    await page.keyboard.press("Control+p");
    const dialog = dialogOf(page);
    await dialog.waitFor();
    let s = await built(page);
    expect(s.caption).toMatch(/^Sheet 1 of 3 · A4 · 210 × 297 mm · \d+%$/);
    expect(await dialog.getByLabel("Copies").inputValue()).toBe("1");
    await dialog.getByRole("radiogroup", { name: "Pages", exact: true }).getByRole("radio", { name: "Range" }).click();
    const range = dialog.getByLabel("Page range");
    expect(await range.getAttribute("placeholder")).toBe("1-3, 7");
    const cases: [string, string[]][] = [
      ["3-1", ["Charlie page three", "Bravo page two", "Alpha page one"]],
      ["2, 2", ["Bravo page two", "Bravo page two"]],
    ];
    for (const [text, pages] of cases) {
      await range.fill(text);
      s = await built(page, (x) => x.copy?.sheets === pages.length);
      expect(pageTexts(Uint8Array.from(s.copy!.bytes!)), text).toEqual(pages);
    }
    await range.fill("0");
    s = await built(page, (x) => x.copy === null);
    expect(await dialog.locator(".print-build-error").textContent()).toBe("Page 0 is not in this document.");
    expect(await dialog.getByRole("button", { name: "Print", exact: true }).isDisabled()).toBe(true);
    await range.fill("2-3");
    s = await built(page, (x) => x.copy?.sheets === 2);
    // Sheet navigation.
    await dialog.getByRole("button", { name: "Next sheet" }).click();
    await page.waitForFunction(() => window.__tarvikE2E!.print().caption.startsWith("Sheet 2 of 2"));
    expect(await dialog.getByRole("button", { name: "Next sheet" }).isDisabled()).toBe(true);
    expect(await dialog.locator(".print-preview-sheet img").getAttribute("class")).toBe("print-preview-gray");

    expect(await dialog.getByRole("radiogroup", { name: "Both sides" }).count()).toBe(1);
    await dialog.getByRole("button", { name: "Print", exact: true }).click();
    await page.waitForFunction(() => window.__tarvikE2E!.print().message !== "" && !window.__tarvikE2E!.print().printing);
    expect(await dialog.locator(".print-message").textContent()).toBe("The printer didn't accept the job: lp: Out of paper");
    const [call] = await printCalls(calls);
    expect(optionsOf(call)).toEqual({ deviceName: "Duplex_Jet", copies: 1, color: false, duplexMode: "shortEdge", landscape: false, paper: "A4" });

    // System dialog: the copy without options; the viewer's sentence shows as an error line.
    await page.evaluate(() => {
      (window as unknown as { __ipcAnswers: Record<string, unknown> }).__ipcAnswers.tarvik_print_pdf = {
        error: "The print copy is open in your PDF viewer. Print it from there.",
      };
    });
    await dialog.getByRole("button", { name: "System dialog…" }).click();
    await page.waitForFunction(() => window.__tarvikE2E!.print().message.startsWith("The print copy is open"));
    const second = (await printCalls(calls))[1];
    expect(second.headers).toEqual({});
    expect(second.bodyLength).toBe(s.copy!.bytes!.length);
    await dialog.getByRole("button", { name: "Close" }).click();
    await dialog.waitFor({ state: "detached" });
    await close();
  });

  it("moves segmented choices with the arrow keys, mirrored in Arabic, and with Home and End", async () => {
    for (const [language, forward] of [["en", "ArrowRight"], ["ar", "ArrowLeft"]] as const) {
      const { page, close } = await start({ storage: { "tarvik:language-preference": language } });
      await page.evaluate(() => window.__tarvikE2E!.action("print"));
      await page.locator(".print-dialog").waitFor();
      await built(page);
      const group = page.locator(".print-dialog .segmented").first();
      const checked = () => group.locator('[aria-checked="true"]').evaluate((e) => Array.from(e.parentElement!.children).indexOf(e));
      await group.locator('[aria-checked="true"]').focus();
      await page.keyboard.press(forward);
      expect(await checked(), language).toBe(1);
      await page.keyboard.press(forward === "ArrowRight" ? "ArrowLeft" : "ArrowRight");
      expect(await checked(), language).toBe(0);
      await page.keyboard.press("End");
      expect(await checked(), language).toBe(2);
      await page.keyboard.press("Home");
      expect(await checked(), language).toBe(0);
      await close();
    }
  });
});
