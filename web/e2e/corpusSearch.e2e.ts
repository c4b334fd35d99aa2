// The library search over real PDFs: a word of six or more letters that pdftotext reads on a
// page finds that page. Skips without the shared corpus or poppler-utils.
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import type { Browser } from "playwright-core";
import { execFileSync } from "node:child_process";
import { existsSync, readdirSync, readFileSync, statSync } from "node:fs";
import { join } from "node:path";
import { launch, openPage, serve, webRoot } from "./harness";
import { corpusSample, withinShare } from "../tests/corpusSample";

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

// Up to three pages a file (first, middle, last), and the middle word of six or more letters;
// with how many pages the whole corpus gives.
function samples(): { files: string[]; samples: Sample[]; full: number } {
  const candidates: { path: string; pages: Sample[] }[] = [];
  for (const folder of folders) {
    const dir = join(corpus, folder);
    if (!existsSync(dir)) continue;
    for (const name of readdirSync(dir).sort()) {
      if (!name.toLowerCase().endsWith(".pdf")) continue;
      const path = join(dir, name);
      if (statSync(path).size > 3_000_000) continue;
      const { pages, encrypted } = info(path);
      if (encrypted || pages < 1 || pages > 120) continue;
      const found: Sample[] = [];
      for (const page of Array.from(new Set([1, Math.ceil(pages / 2), pages]))) {
        let text = "";
        try {
          text = execFileSync("pdftotext", ["-q", "-f", String(page), "-l", String(page), path, "-"], { encoding: "utf8" });
        } catch {
          continue;
        }
        const words = text.split(/[^\p{L}]+/u).filter((w) => [...w].length >= 6);
        if (words.length === 0) continue;
        found.push({ file: path, page, word: words[Math.floor(words.length / 2)] });
      }
      candidates.push({ path, pages: found });
    }
  }
  const chosen = new Set(corpusSample(candidates.map((c) => c.path), [], "corpus search"));
  const picked = candidates.filter((c) => chosen.has(c.path));
  return {
    files: picked.map((c) => c.path),
    samples: picked.flatMap((c) => c.pages),
    full: candidates.reduce((n, c) => n + c.pages.length, 0),
  };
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

describe.skipIf(!ready)("search inside the corpus PDFs", () => {
  it("finds the page of a word pdftotext reads there, on at least 95 % of the sampled pages", { timeout: 600_000 }, async () => {
    const { files, samples: list, full } = samples();
    const shell = await openPage(browser, site.url, {});
    const { page } = shell;
    await page.waitForSelector("#root main");
    await page.evaluate(() => window.__tarvikE2E!.settle());
    const names = new Map<string, string>();
    for (const file of files) {
      const name = `${file.split("/").slice(-2).join("__")}`;
      names.set(file, name);
      await page.evaluate(
        async ([n, bytes]) => {
          await window.__tarvikE2E!.open({ name: n as string, data: bytes as number[], background: true });
        },
        [name, Array.from(readFileSync(file))] as const,
      );
    }
    // The library home, with every document closed again.
    await page.evaluate(async () => {
      while (window.__tarvikE2E!.workspace().tabs.length > 0) {
        if (!(await window.__tarvikE2E!.close(0))) throw new Error("a tab did not close");
      }
    });
    await page.getByLabel("Search inside PDFs").check();
    // A file pdf.js cannot open stays out of the library; the others are indexed.
    const stored = (await page.evaluate(() => window.__tarvikE2E!.library())).length;
    await page.getByText(`Indexed ${stored} of ${stored}`).waitFor({ timeout: 300_000 });
    await page.waitForFunction(() => !document.querySelector(".index-note"), undefined, { timeout: 300_000 });

    const misses: string[] = [];
    for (const sample of list) {
      await page.getByPlaceholder("Search your PDFs…").fill(sample.word);
      await page.waitForTimeout(40);
      await page.waitForFunction(
        (q) => {
          const section = document.querySelector<HTMLElement>(".library-search");
          return section?.dataset.query === q && section.dataset.done === "true";
        },
        sample.word,
      );
      const found = await page.evaluate(
        ([name, number]) =>
          Array.from(document.querySelectorAll(".search-document")).some(
            (doc) =>
              doc.querySelector("header strong")?.textContent === name &&
              Array.from(doc.querySelectorAll<HTMLElement>(".search-hit")).some((hit) => Number(hit.dataset.page) === number),
          ),
        [names.get(sample.file)!, sample.page] as const,
      );
      if (!found) misses.push(`${names.get(sample.file)} page ${sample.page}: "${sample.word}"`);
    }
    const rate = 1 - misses.length / list.length;
    console.log(`corpus search: ${list.length - misses.length} of ${list.length} sampled pages found (${(rate * 100).toFixed(1)} %) over ${stored} of ${files.length} PDFs`);
    if (misses.length > 0) console.log("misses:\n  " + misses.join("\n  "));
    // Most files give three pages with words.
    expect(list.length).toBeGreaterThan(files.length);
    expect(withinShare(misses.length, list.length, 0.05, full), `${misses.length} misses`).toBe(true);
    await shell.close();
  });
});
