// The find box over real PDFs: a word of six or more letters that pdftotext reads on a page is
// found on that page by the viewer's find. Skips without the shared corpus or poppler-utils.
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import type { Browser } from "playwright-core";
import { execFileSync } from "node:child_process";
import { existsSync, readdirSync, readFileSync, statSync } from "node:fs";
import { join } from "node:path";
import { launch, openPage, serve, webRoot } from "./harness";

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

// One page a file (the middle one), and the middle word of six or more letters on it.
function samples(): Sample[] {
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
  return out;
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
    const list = samples();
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
    expect(tried).toBeGreaterThan(40);
    expect(rate).toBeGreaterThanOrEqual(0.95);
    await shell.close();
  });
});
