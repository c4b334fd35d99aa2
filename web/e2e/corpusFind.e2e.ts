// The find box over real PDFs: a word of six or more letters that pdftotext reads on a page is
// found on that page by the viewer's find, and the band of a word far along a line lies over that
// word's box as pdftotext -bbox gives it. Skips without the shared corpus or poppler-utils.
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import type { Browser } from "playwright-core";
import { execFileSync } from "node:child_process";
import { existsSync, readdirSync, readFileSync, statSync } from "node:fs";
import { join } from "node:path";
import { launch, openPage, serve, webRoot } from "./harness";
import { corpusFull, corpusSample, withinShare } from "../tests/corpusSample";

const corpus = join(webRoot, "../../shared/corpus");
const folders = ["debian", "pdf20", "py-pdf"];

function have(program: string): boolean {
  try {
    execFileSync(program, ["-v"], { stdio: "ignore" });
    return true;
  } catch {
    return false;
  }
}

const ready = existsSync(corpus) && have("pdftotext") && have("pdfinfo");

interface Sample {
  file: string;
  page: number;
  word: string;
}

function info(path: string): { pages: number; encrypted: boolean } {
  try {
    const text = execFileSync("pdfinfo", [path], { encoding: "utf8", stdio: ["ignore", "pipe", "ignore"] });
    return { pages: Number(/^Pages:\s+(\d+)/m.exec(text)?.[1] ?? 0), encrypted: /^Encrypted:\s+yes/m.test(text) };
  } catch {
    return { pages: 0, encrypted: true };
  }
}

// One page a file (the middle one), and the middle word of six or more letters on it; with
// how many the whole corpus gives.
function samples(): { list: Sample[]; full: number } {
  const out: Sample[] = [];
  for (const folder of folders) {
    const dir = join(corpus, folder);
    if (!existsSync(dir)) continue;
    for (const name of readdirSync(dir).sort()) {
      if (!name.toLowerCase().endsWith(".pdf")) continue;
      const path = join(dir, name);
      if (statSync(path).size > 3_000_000) continue;
      const { pages, encrypted } = info(path);
      if (encrypted || pages < 1 || pages > 120) continue;
      const page = Math.ceil(pages / 2);
      let text = "";
      try {
        text = execFileSync("pdftotext", ["-q", "-f", String(page), "-l", String(page), path, "-"], { encoding: "utf8" });
      } catch {
        continue;
      }
      const words = text.split(/[^\p{L}]+/u).filter((w) => [...w].length >= 6);
      if (words.length === 0) continue;
      out.push({ file: path, page, word: words[Math.floor(words.length / 2)] });
    }
  }
  const chosen = new Set(corpusSample(out.map((s) => s.file), [], "corpus find"));
  return { list: out.filter((s) => chosen.has(s.file)), full: out.length };
}

let browser: Browser;
let site: Awaited<ReturnType<typeof serve>>;

beforeAll(async () => {
  if (!ready) return;
  browser = await launch();
  site = await serve("dist-e2e");
});

afterAll(async () => {
  await browser?.close();
  await site?.close();
});

describe.skipIf(!ready)("find in the corpus PDFs", () => {
  it("finds a word pdftotext reads on a page on that page, for at least 95 % of the sample", { timeout: 900_000 }, async () => {
    const { list, full } = samples();
    const shell = await openPage(browser, site.url, {});
    const { page } = shell;
    await page.setViewportSize({ width: 1340, height: 860 });
    await page.waitForSelector("#root main");
    await page.evaluate(() => window.__tarvikE2E!.settle());
    const misses: string[] = [];
    let opened = 0;
    for (const sample of list) {
      const name = sample.file.split("/").slice(-2).join("__");
      const ok = await page.evaluate(
        async ([n, bytes]) => {
          await window.__tarvikE2E!.open({ name: n as string, data: bytes as number[] });
          return true;
        },
        [name, Array.from(readFileSync(sample.file))] as const,
      );
      const shown = ok && (await page.waitForFunction(() => window.__tarvikE2E!.viewerDetails()?.ready === true, undefined, { timeout: 30_000 }).then(() => true, () => false));
      if (!shown) {
        // A file pdf.js cannot open is not a miss of the find.
        await page.evaluate(async () => {
          while (window.__tarvikE2E!.workspace().tabs.length > 0) await window.__tarvikE2E!.close(0);
        });
        continue;
      }
      opened++;
      await page.evaluate(() => window.__tarvikE2E!.action("find"));
      const field = page.getByRole("searchbox", { name: "Find in document" });
      await field.fill(sample.word);
      await page.waitForFunction(
        (q) => {
          const f = window.__tarvikE2E!.find();
          const input = document.querySelector<HTMLInputElement>(".find-box input");
          return f !== null && input?.value === q && f.state !== 3 && document.querySelector(".find-status")?.textContent !== "Searching…";
        },
        sample.word,
        { timeout: 60_000 },
      );
      await page.waitForTimeout(150);
      await page.waitForFunction(() => window.__tarvikE2E!.find()!.state !== 3, undefined, { timeout: 60_000 });
      const found = await page.evaluate((number) => window.__tarvikE2E!.viewerDetails()!.matches.some((m) => m.page === number), sample.page);
      if (!found) misses.push(`${name} page ${sample.page}: "${sample.word}"`);
      await page.evaluate(async () => {
        while (window.__tarvikE2E!.workspace().tabs.length > 0) await window.__tarvikE2E!.close(0);
      });
    }
    const tried = opened;
    const rate = tried === 0 ? 0 : 1 - misses.length / tried;
    console.log(`corpus find: ${tried - misses.length} of ${tried} sampled pages found (${(rate * 100).toFixed(1)} %) from ${list.length} samples`);
    if (misses.length > 0) console.log("misses:\n  " + misses.join("\n  "));
    expect(tried).toBeGreaterThan(corpusFull ? 40 : list.length / 2);
    expect(withinShare(misses.length, tried, 0.05, full), `${misses.length} misses`).toBe(true);
    await shell.close();
  });

  // Lines of this file are single text items: a band placed by the count of the letters before
  // the word lay several points off it ("math fonts" showed over "h fon").
  it("lays the band of a word far along a line over that word's glyphs", { timeout: 120_000 }, async () => {
    const file = join(corpus, "debian", "psnfss2e.pdf");
    expect(existsSync(file), `${file} is absent`).toBe(true);
    const shell = await openPage(browser, site.url, {});
    const { page } = shell;
    await page.setViewportSize({ width: 1340, height: 860 });
    await page.waitForSelector("#root main");
    await page.evaluate(() => window.__tarvikE2E!.settle());
    await page.evaluate(async (bytes) => {
      await window.__tarvikE2E!.open({ name: "psnfss2e.pdf", data: bytes });
    }, Array.from(readFileSync(file)));
    await page.waitForFunction(() => window.__tarvikE2E!.viewerDetails()?.ready === true, undefined, { timeout: 30_000 });
    await page.evaluate(() => window.__tarvikE2E!.action("find"));
    const field = page.getByRole("searchbox", { name: "Find in document" });
    // Words found once in the file, each right of the middle of a line that starts at the margin.
    for (const [word, pageNumber] of [["compared", 3], ["quality", 10]] as const) {
      const bbox = execFileSync("pdftotext", ["-bbox", "-f", String(pageNumber), "-l", String(pageNumber), file, "-"], { encoding: "utf8" });
      const pageWidth = Number(/<page width="([\d.]+)"/.exec(bbox)![1]);
      const box = new RegExp(`<word xMin="([\\d.]+)" yMin="([\\d.]+)" xMax="([\\d.]+)" yMax="([\\d.]+)">${word}\\b`).exec(bbox)!;
      const [x0, y0, x1, y1] = box.slice(1, 5).map(Number);
      await field.fill(word);
      await page.keyboard.press("Enter");
      const band = await page
        .waitForFunction(
          (n) => {
            const f = window.__tarvikE2E!.find();
            const active = document.querySelector<HTMLElement>(".document-view:not([hidden]) .quenlow-search-highlight-band.is-active");
            const canvas = active?.closest(".page")?.querySelector(".canvasWrapper canvas");
            if (!f || f.total !== 1 || f.current !== 1 || !active || !canvas || active.closest<HTMLElement>(".page")!.dataset.pageNumber !== String(n)) return null;
            const b = active.getBoundingClientRect();
            const c = canvas.getBoundingClientRect();
            return { band: [b.left - c.left, b.top - c.top, b.right - c.left, b.bottom - c.top], width: c.width };
          },
          pageNumber,
          { timeout: 30_000 },
        )
        .then((h) => h.jsonValue());
      const k = band!.width / pageWidth;
      const [bx0, by0, bx1, by1] = band!.band.map((v) => v / k);
      const what = `"${word}" on page ${pageNumber}: band ${[bx0, by0, bx1, by1].map((v) => v.toFixed(1))}, word ${[x0, y0, x1, y1]}`;
      // The band's middle within 2.5 points of the word's, about its width (1 point wider each side).
      expect(Math.abs((bx0 + bx1) / 2 - (x0 + x1) / 2), what).toBeLessThan(2.5);
      expect(bx1 - bx0, what).toBeGreaterThan((x1 - x0) * 0.85);
      expect(bx1 - bx0, what).toBeLessThan((x1 - x0) * 1.2 + 2);
      expect(Math.min(by1, y1) - Math.max(by0, y0), what).toBeGreaterThan((y1 - y0) * 0.6);
    }
    expect(shell.errors).toEqual([]);
    await shell.close();
  });
});
