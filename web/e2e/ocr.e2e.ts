// Recognition in Chromium with the real ocr worker, tesseract.js's core and Debian's English
// data: scanned pages made by ghostscript and img2pdf are recognised, kept in the OCR cache,
// found by the find box's scanned text, and written into a searchable copy that pdftotext reads.
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { spawnSync } from "node:child_process";
import { mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { createHash } from "node:crypto";
import type { Browser, Page } from "playwright-core";
import { launch, openPage, serve } from "./harness";

let browser: Browser;
let site: Awaited<ReturnType<typeof serve>>;

function withDir<T>(body: (dir: string) => T): T {
  const dir = mkdtempSync(join(tmpdir(), "tarvik-ocr-"));
  try {
    return body(dir);
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}

function must(command: string, args: string[]) {
  const r = spawnSync(command, args, { encoding: "utf8" });
  if (r.error || r.status !== 0) throw new Error(`${command} ${args.join(" ")} failed: ${r.error?.message ?? r.stderr}`);
  return r.stdout;
}

// Image-only pages: ghostscript draws each line set at 150 dpi, img2pdf wraps the pictures.
function scannedPdf(pages: string[][], size: [number, number] = [420, 160]): Uint8Array {
  return withDir((dir) => {
    const ps = ["%!PS"];
    for (const lines of pages) {
      ps.push(`<< /PageSize [${size[0]} ${size[1]}] >> setpagedevice`, "/Helvetica findfont 24 scalefont setfont");
      lines.forEach((line, i) => ps.push(`30 ${size[1] - 50 - i * 34} moveto (${line}) show`));
      ps.push("showpage");
    }
    writeFileSync(join(dir, "in.ps"), ps.join("\n"));
    must("gs", ["-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-sDEVICE=pnggray", "-r150", `-sOutputFile=${join(dir, "p%02d.png")}`, join(dir, "in.ps")]);
    const images = readdirSync(dir).filter((f) => f.endsWith(".png")).sort().map((f) => join(dir, f));
    must("img2pdf", [...images, "-o", join(dir, "scan.pdf")]);
    return new Uint8Array(readFileSync(join(dir, "scan.pdf")));
  });
}

// The same line as real PDF text (ghostscript's PDF writer).
function textPdf(line: string, size: [number, number] = [420, 160]): Uint8Array {
  return withDir((dir) => {
    writeFileSync(join(dir, "in.ps"), `%!PS\n<< /PageSize [${size[0]} ${size[1]}] >> setpagedevice\n/Helvetica findfont 24 scalefont setfont\n30 ${size[1] - 50} moveto (${line}) show\nshowpage\n`);
    must("gs", ["-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-sDEVICE=pdfwrite", `-sOutputFile=${join(dir, "out.pdf")}`, join(dir, "in.ps")]);
    return new Uint8Array(readFileSync(join(dir, "out.pdf")));
  });
}

const textOf = (bytes: Uint8Array) =>
  withDir((dir) => {
    writeFileSync(join(dir, "out.pdf"), bytes);
    return must("pdftotext", [join(dir, "out.pdf"), "-"]);
  });

const SCAN = scannedPdf([["Tarvik recognises 2024"]]);

beforeAll(async () => {
  browser = await launch();
  site = await serve("dist-e2e");
});

afterAll(async () => {
  await browser?.close();
  await site?.close();
});

async function start(path: string, bytes: Uint8Array, beforeOpen?: (page: Page) => Promise<void>) {
  const opened = await openPage(browser, site.url, { disk: true });
  const { page } = opened;
  // Every request of the page and its workers, to show none leaves the origin.
  const requests: string[] = [];
  page.context().on("request", (request) => requests.push(request.url()));
  await page.waitForSelector("#root main");
  await page.evaluate(() => window.__tarvikE2E!.settle());
  await beforeOpen?.(page);
  await page.evaluate(
    async ([p, b]) => {
      window.__fakeDisk.put(p, b);
      window.__fakeDisk.queueOpen([p]);
      await window.__tarvikOnNativeOpenFile!();
      await window.__tarvikE2E!.settle();
    },
    [path, Array.from(bytes)] as const,
  );
  await page.waitForFunction(() => window.__tarvikE2E!.ocr().loading === false, undefined, { polling: 50 });
  return { ...opened, requests };
}

type OcrView = ReturnType<NonNullable<typeof window.__tarvikE2E>["ocr"]>;
async function until(page: Page, test: (s: OcrView) => boolean, limit = 90_000): Promise<OcrView> {
  const deadline = Date.now() + limit;
  for (;;) {
    const s = await page.evaluate(() => window.__tarvikE2E!.ocr());
    if (test(s)) return s;
    if (Date.now() > deadline) throw new Error(`recognition stayed at ${JSON.stringify(s)}`);
    await page.waitForTimeout(50);
  }
}

const dialog = (page: Page) => page.getByRole("dialog", { name: "Recognise scanned text" });

async function openDialog(page: Page, range: string) {
  await page.evaluate((r) => window.__tarvikE2E!.ocr({ range: r }), range);
  await dialog(page).getByRole("button", { name: "Recognise text" }).waitFor();
  await dialog(page).getByRole("combobox", { name: "Language" }).selectOption("eng");
}

// The OCR cache's records of the page's documents: page number and text.
const storedPages = (page: Page) =>
  page.evaluate(
    () =>
      new Promise<[number, string][]>((resolve, reject) => {
        const open = indexedDB.open("quenlowpdf-ocr", 1);
        open.onerror = () => reject(open.error);
        open.onsuccess = () => {
          const all = open.result.transaction("pages").objectStore("pages").getAll();
          all.onsuccess = () => resolve((all.result as { page: number; result: { text: string } }[]).map((r) => [r.page, r.result.text] as [number, string]).sort((x, y) => x[0] - y[0]));
          all.onerror = () => reject(all.error);
        };
      }),
  );
const storedNumbers = async (page: Page) => (await storedPages(page)).map(([n]) => n);

describe("recognition in the page", () => {
  it("the built page holds the worker, the LSTM cores, ten gzipped trained-data files and the two fonts", () => {
    const root = join(__dirname, "../dist-e2e/ocr");
    const names = (dir: string) => readdirSync(join(root, dir)).sort();
    expect(names(".").filter((f) => f.endsWith(".js"))).toEqual(["worker.min.js"]);
    expect(names("core")).toEqual(["tesseract-core-lstm.wasm.js", "tesseract-core-relaxedsimd-lstm.wasm.js", "tesseract-core-simd-lstm.wasm.js"]);
    expect(names("fonts")).toEqual(["NotoSans.ttf", "NotoSansArabic.ttf"]);
    const languages = names("languages");
    expect(languages).toEqual(["ara", "chi_sim", "deu", "eng", "fra", "jpn", "por", "rus", "spa", "tur"].map((id) => `${id}.traineddata.gz`));
    for (const file of languages) {
      const path = join(root, "languages", file);
      expect(spawnSync("gzip", ["-t", path]).status, file).toBe(0);
      // No file time in the header: the build gives the same bytes every time.
      expect(Array.from(readFileSync(path).subarray(4, 8)), file).toEqual([0, 0, 0, 0]);
    }
  });

  it("recognises a scanned page, keeps it, finds it as scanned text and saves a searchable copy, all from the page's origin", async () => {
    const { page, close, requests, errors } = await start("/docs/scan.pdf", SCAN);
    await openDialog(page, "1");
    await dialog(page).getByRole("button", { name: "Recognise text" }).click();
    const done = await until(page, (s) => !s.running && s.message !== null);
    expect(done.message).toBe("Recognised 3 words on 1 page. Text is ready to select and search.");
    expect(done.pages).toEqual([{ page: 1, words: ["Tarvik", "recognises", "2024"], language: "eng" }]);
    expect(done.findSource).toBe("ocr");
    expect(await storedNumbers(page)).toEqual([1]);

    // The find box now searches the recognised text.
    const find = page.getByRole("searchbox", { name: "Find in document" });
    await dialog(page).getByRole("button", { name: "Close" }).click();
    await find.fill("RECOGNISES");
    await page.locator(".find-status").filter({ hasText: "1 of 1" }).waitFor();
    await page.getByText("Matching scanned pages").waitFor();
    // One band over the recognised word, where the scan shows it.
    await page.waitForFunction(() => window.__tarvikE2E!.find()?.bands === 1, undefined, { polling: 50, timeout: 10_000 });
    const band = await page.evaluate(() => {
      const style = document.querySelector<HTMLElement>(".quenlow-search-highlight-band")!.style;
      return [style.left, style.top, style.width].map((v) => Math.round(parseFloat(v)));
    });
    // "recognises" starts about 102 points into the 420-point line, its top about 33 points down.
    expect(band[0]).toBeGreaterThanOrEqual(20);
    expect(band[0]).toBeLessThanOrEqual(30);
    expect(band[1]).toBeGreaterThanOrEqual(10);
    expect(band[1]).toBeLessThanOrEqual(30);
    expect(band[2]).toBeGreaterThanOrEqual(22);
    expect(band[2]).toBeLessThanOrEqual(36);
    await page.getByRole("button", { name: "Go to page 1, 1 matches" }).waitFor();
    // The side panel lists the same scanned pages.
    await page.getByRole("button", { name: "Show all in panel" }).click();
    await page.locator(".search-panel").getByRole("button", { name: "Go to page 1, 1 matches" }).waitFor();
    await find.focus();
    // The options menu offers both sources; scanned text has no "Ignore diacritics".
    const options = page.getByRole("button", { name: "Search options" });
    await options.click();
    expect(await page.getByRole("menuitemcheckbox", { name: "Ignore diacritics" }).count()).toBe(0);
    await page.getByRole("menuitemradio", { name: "PDF text" }).click();
    await page.locator(".find-status").filter({ hasText: "No matches" }).waitFor();
    expect((await page.evaluate(() => window.__tarvikE2E!.ocr())).findSource).toBe("pdf");
    await page.getByRole("menuitemcheckbox", { name: "Ignore diacritics" }).waitFor();
    await page.getByRole("menuitemradio", { name: "Scanned text" }).click();
    await page.locator(".find-status").filter({ hasText: "1 of 1" }).waitFor();
    await options.click();

    // The searchable copy through the desktop's save dialog, with a comment made meanwhile.
    await page.evaluate(async () => {
      window.__tarvikE2E!.marksCall("addComment", 0, [300, 40], "Check the year");
      await window.__tarvikE2E!.marksCall("flush");
    });
    await openDialog(page, "1");
    await page.evaluate(() => window.__fakeDisk.saveDialog({ path: "/docs/scan - searchable.pdf" }));
    await dialog(page).getByRole("button", { name: "Save searchable PDF" }).click();
    await until(page, (s) => s.message === "Searchable PDF saved. Your original and library notes are unchanged.");
    const log = await page.evaluate(() => window.__fakeDisk.log.filter((e) => e.command === "save_file").map((e) => e.name));
    expect(log).toEqual(["scan - searchable.pdf"]);
    const saved = Uint8Array.from((await page.evaluate(() => window.__fakeDisk.read("/docs/scan - searchable.pdf")))!);
    expect(textOf(saved).split(/\s+/).filter(Boolean)).toEqual(["Tarvik", "recognises", "2024"]);
    const qdf = withDir((dir) => {
      writeFileSync(join(dir, "out.pdf"), saved);
      expect(spawnSync("qpdf", ["--check", join(dir, "out.pdf")]).status).toBe(0);
      return must("qpdf", ["--qdf", "--object-streams=disable", join(dir, "out.pdf"), "-"]);
    });
    expect(qdf).toContain("/Subtype /Text");
    expect(qdf).toContain("Check the year");
    expect(Uint8Array.from((await page.evaluate(() => window.__fakeDisk.read("/docs/scan.pdf")))!)).toEqual(SCAN);

    const origin = new URL(site.url).origin;
    const foreign = requests.filter((url) => !url.startsWith(`${origin}/`) && !/^(blob|data):/.test(url));
    expect(foreign).toEqual([]);
    expect(requests).toContain(`${origin}/ocr/languages/eng.traineddata.gz`);
    expect(requests.some((url) => url.startsWith(`${origin}/ocr/core/tesseract-core-`))).toBe(true);
    expect(errors).toEqual([]);
    await close();
  }, 120_000);

  it("cancelling on page 3 of 5 keeps pages 1 and 2, in the view and in the OCR cache", async () => {
    const five = scannedPdf(
      Array.from({ length: 5 }, (_, i) => [`Page ${i + 1} of the scanned report`, "Quarterly figures were checked", "against the ledger twice"]),
      [460, 200],
    );
    const { page, close } = await start("/docs/five.pdf", five);
    await openDialog(page, "1-5");
    await dialog(page).getByRole("button", { name: "Recognise text" }).click();
    // Cancelled from inside the page the moment page 3 starts, so the run cannot get past it.
    await page.evaluate(() => {
      const timer = setInterval(() => {
        const line = document.querySelector(".ocr-progress p")?.textContent ?? "";
        if (!line.startsWith("Page 3 ·")) return;
        clearInterval(timer);
        document.querySelector<HTMLButtonElement>(".ocr-cancel")?.click();
      }, 5);
    });
    const done = await until(page, (s) => !s.running && s.message !== null);
    expect(done.message).toBe("Recognition cancelled. Completed pages are still available.");
    expect(done.pages.map((p) => p.page)).toEqual([1, 2]);
    expect(done.pages[0].words.slice(0, 2)).toEqual(["Page", "1"]);
    expect(await storedNumbers(page)).toEqual([1, 2]);
    await close();
  }, 120_000);

  it("a batch OCR step gives a PDF whose text layer holds the recognised words", async () => {
    const { page, close } = await start("/docs/scan.pdf", SCAN);
    const batch = page.getByRole("dialog", { name: "Process several PDFs" });
    await page.evaluate(() => window.__tarvikE2E!.action("pages"));
    await page.getByRole("button", { name: "Page thumbnail actions" }).click();
    await page.getByRole("menu", { name: "Page thumbnail actions" }).getByRole("menuitem", { name: "Process several PDFs…" }).click();
    await batch.getByRole("button", { name: "Start batch" }).waitFor();
    await batch.locator(".batch-files-input").setInputFiles([{ name: "scan.pdf", mimeType: "application/pdf", buffer: Buffer.from(SCAN) }]);
    const step = batch.locator('[data-batch-step="1"]');
    await step.getByRole("combobox", { name: "Action 1" }).selectOption("ocr");
    await step.getByRole("combobox", { name: "OCR language for step 1" }).selectOption("eng");
    await batch.getByRole("button", { name: "Start batch", exact: true }).click();
    const deadline = Date.now() + 90_000;
    let state = await page.evaluate(() => window.__tarvikE2E!.batch());
    while (state.running || !state.files.every((f) => f.status === "done" || f.status === "error")) {
      if (Date.now() > deadline) throw new Error(`the batch stayed at ${JSON.stringify(state.files)}`);
      await page.waitForTimeout(50);
      state = await page.evaluate(() => window.__tarvikE2E!.batch());
    }
    expect(state.files.map((f) => [f.status, f.outputName, f.error])).toEqual([["done", "scan - batch.pdf", ""]]);
    await page.evaluate(() => window.__fakeDisk.saveDialog({ path: "/out/scan - batch.pdf" }));
    await batch.locator(".batch-files li").first().getByRole("button", { name: "Save PDF" }).click();
    await page.waitForFunction(() => window.__fakeDisk.read("/out/scan - batch.pdf") !== null, undefined, { polling: 50, timeout: 20_000 });
    const out = Uint8Array.from((await page.evaluate(() => window.__fakeDisk.read("/out/scan - batch.pdf")))!);
    expect(textOf(out).split(/\s+/).filter(Boolean)).toEqual(["Tarvik", "recognises", "2024"]);
    await close();
  }, 120_000);

  it("unreadable saved OCR text is a notice, and page changes wait until it is resolved", async () => {
    const id = `pdf:${createHash("sha256").update(SCAN).digest("hex")}`;
    const { page, close } = await start("/docs/scan.pdf", SCAN, (p) =>
      p.evaluate(
        (documentId) =>
          new Promise<void>((resolve, reject) => {
            const open = indexedDB.open("quenlowpdf-ocr", 1);
            open.onupgradeneeded = () => open.result.createObjectStore("pages", { keyPath: ["documentId", "page"] }).createIndex("document", "documentId");
            open.onerror = () => reject(open.error);
            open.onsuccess = () => {
              const tx = open.result.transaction("pages", "readwrite");
              tx.objectStore("pages").put({ documentId, page: 1, version: 1, result: { version: 1, page: 1, text: "broken" } });
              tx.oncomplete = () => {
                open.result.close();
                resolve();
              };
              tx.onerror = () => reject(tx.error);
            };
          }),
        id,
      ),
    );
    const sentence = "Couldn't read saved OCR text. Recognise the pages again to recover it.";
    expect((await page.evaluate(() => window.__tarvikE2E!.ocr())).error).toBe(sentence);
    await page.getByText(sentence).waitFor();
    const refused = await page.evaluate(() => window.__tarvikE2E!.revise().then(String, (e: Error) => e.message));
    expect(refused).toBe("Saved OCR text isn't ready. Resolve the OCR error or wait for it to load, then try again.");
    await close();
  });

  it("recognised pages follow a page move of the organiser, in the view and in the OCR cache", async () => {
    const two = scannedPdf([["Alpha harbour"], ["Bravo meadow"]]);
    const { page, close } = await start("/docs/two.pdf", two);
    await openDialog(page, "1-2");
    await dialog(page).getByRole("button", { name: "Recognise text" }).click();
    await until(page, (s) => !s.running && s.message !== null);
    await dialog(page).getByRole("button", { name: "Close" }).click();
    await page.evaluate(() => window.__tarvikE2E!.organise({ pages: [2] }));
    const organiser = page.locator(".organize-pages-dialog");
    await organiser.getByRole("button", { name: "Move earlier", exact: true }).click();
    await page.waitForFunction(() => window.__tarvikE2E!.organiser().plan.map((e) => e.page).join() === "2,1", undefined, { polling: 50 });
    await organiser.getByRole("button", { name: "Done", exact: true }).click();
    await page.getByRole("dialog", { name: "Organize pages" }).waitFor({ state: "detached" });
    const moved = await until(page, (s) => s.pages.length === 2 && s.pages[0].words[0] === "Bravo");
    expect(moved.pages.map((p) => [p.page, p.words])).toEqual([
      [1, ["Bravo", "meadow"]],
      [2, ["Alpha", "harbour"]],
    ]);
    const stored = await storedPages(page);
    expect(stored).toEqual([
      [1, "Bravo meadow"],
      [2, "Alpha harbour"],
    ]);
    await close();
  }, 120_000);

  it("words over the page's own text are left out unless every area is recognised", async () => {
    const { page, close } = await start("/docs/typed.pdf", textPdf("Tarvik recognises 2024"));
    await openDialog(page, "1");
    await dialog(page).getByRole("button", { name: "Recognise text" }).click();
    const skipped = await until(page, (s) => !s.running && s.message !== null);
    expect(skipped.message).toBe("No additional scanned text found. Existing PDF text is kept.");
    expect(skipped.pages).toEqual([{ page: 1, words: [], language: "eng" }]);
    await dialog(page).getByRole("checkbox", { name: "Recognise scanned areas only" }).uncheck();
    await dialog(page).getByRole("button", { name: "Recognise text" }).click();
    const all = await until(page, (s) => !s.running && s.message !== null && s.pages[0]?.words.length > 0);
    expect(all.pages[0].words).toEqual(["Tarvik", "recognises", "2024"]);
    await close();
  }, 120_000);
});
