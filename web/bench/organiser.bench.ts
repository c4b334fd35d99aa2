// The page organiser in Chromium on the corpus file with the most pages (under 5,000) that page
// management takes (the one with more, microtype-code.pdf, is layered and refused):
// opening it to a drawn first row of thumbnails against the viewer's first page of the same
// document, and Done after reversing every page (the worker's edit, the check of the result and
// the new revision installed) against the page manager's own edit of the same plan
// (`wasm_tool.mjs pages time`, module start left out). Each is the median of RUNS.
// Goals: the first row within 2x of the viewer's first page; Done within 1.5x of the edit.
// Run: cd web && npm run build:e2e && npx vitest run --config vitest.bench.config.ts bench/organiser.bench.ts
// TARVIK_BENCH_PDF names another document.
import { afterAll, beforeAll, it } from "vitest";
import type { Browser, Page } from "playwright-core";
import { execFileSync } from "node:child_process";
import { existsSync, readFileSync } from "node:fs";
import { resolve } from "node:path";
import { launch, openPage, serve, webRoot } from "../e2e/harness";

const SOURCE = resolve(process.env.TARVIK_BENCH_PDF ?? resolve(webRoot, "../../shared/corpus/py-pdf/009-pdflatex-geotopo__GeoTopo-komprimiert.pdf"));
const RUNS = Number(process.env.TARVIK_BENCH_RUNS ?? 3);
const TOOL = resolve(webRoot, "../tests/wasm/wasm_tool.mjs");
const ENGINE_DIR = resolve(webRoot, "../build/wasm-check/page-engine");
const ENGINE = resolve(ENGINE_DIR, "tarvik-engine.mjs");

const missing = !existsSync(SOURCE)
  ? `${SOURCE} is absent (the corpus is not here), so the benchmark is skipped.`
  : !existsSync(resolve(webRoot, "dist-e2e", "index.html"))
    ? "The page's test build is absent (cd web && npm run build:e2e), so the benchmark is skipped."
    : !existsSync(ENGINE)
      ? "The page engine is not built (build/wasm-check), so the benchmark is skipped."
      : null;
if (missing) console.log(missing);

let browser: Browser;
let site: Awaited<ReturnType<typeof serve>>;

beforeAll(async () => {
  if (missing) return;
  browser = await launch();
  site = await serve("dist-e2e");
});

afterAll(async () => {
  await browser?.close();
  await site?.close();
});

const median = (values: number[]) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

// Opens the document and answers the milliseconds to its first page drawn.
async function openDocument(page: Page, bytes: number[]): Promise<number> {
  return page.evaluate(async (b) => {
    window.__fakeDisk.put("/docs/bench.pdf", b);
    window.__fakeDisk.queueOpen(["/docs/bench.pdf"]);
    const start = performance.now();
    await window.__tarvikOnNativeOpenFile!();
    for (;;) {
      if (document.querySelector('.document-view:not([hidden]) .page[data-page-number="1"][data-loaded="true"] canvas')) break;
      if (performance.now() - start > 120_000) throw new Error("the first page was not drawn");
      await new Promise((r) => requestAnimationFrame(r));
    }
    return performance.now() - start;
  }, bytes);
}

// Opens the organiser and answers the milliseconds to its plan (the copy inspected and loaded)
// and to its first row of thumbnails drawn.
async function openOrganiser(page: Page): Promise<{ plan: number; row: number }> {
  return page.evaluate(async () => {
    const start = performance.now();
    let plan = 0;
    window.__tarvikE2E!.organise();
    for (;;) {
      if (!plan && window.__tarvikE2E!.organiser().plan.length > 0) plan = performance.now() - start;
      const cells = Array.from(document.querySelectorAll<HTMLElement>(".organiser-page"));
      const firstRow = cells.filter((c) => c.style.top === "0px");
      if (firstRow.length > 0 && firstRow.every((c) => c.querySelector("canvas[data-drawn]"))) break;
      if (window.__tarvikE2E!.organiser().error) throw new Error(window.__tarvikE2E!.organiser().error);
      if (performance.now() - start > 120_000) throw new Error(`the first row was not drawn: ${JSON.stringify(window.__tarvikE2E!.organiser())}`);
      await new Promise((r) => requestAnimationFrame(r));
    }
    return { plan, row: performance.now() - start };
  });
}

// Reverses the plan and answers the milliseconds of "Preview changes" (the worker's edit and
// the check of the result) and of Done after it (the new revision installed and shown).
async function reverseAndApply(page: Page, count: number): Promise<{ build: number; apply: number }> {
  await page.evaluate((n) => window.__tarvikE2E!.organiserArrange(Array.from({ length: n }, (_, i) => n - 1 - i)), count);
  await page.waitForFunction((n) => window.__tarvikE2E!.organiser().plan[0]?.page === n, count, { polling: 16 });
  return page.evaluate(async () => {
    const press = (label: string) => Array.from(document.querySelectorAll<HTMLButtonElement>(".organize-pages-dialog button")).find((b) => b.textContent === label)!.click();
    const wait = async (done: () => boolean, what: string, start: number) => {
      for (;;) {
        if (done()) return performance.now() - start;
        if (performance.now() - start > 300_000) throw new Error(`${what} did not finish: ${JSON.stringify(window.__tarvikE2E!.organiser())}`);
        await new Promise((r) => requestAnimationFrame(r));
      }
    };
    let start = performance.now();
    press("Preview changes");
    const build = await wait(() => window.__tarvikE2E!.organiser().preview !== null, "Preview changes", start);
    start = performance.now();
    press("Done");
    const apply = await wait(() => !document.querySelector(".organize-pages-dialog") && window.__tarvikE2E!.workspace().tabs[0]?.dirty === true, "Done", start);
    return { build, apply };
  });
}

it.skipIf(missing !== null)(
  "organiser: first row against the viewer's first page, Done against the page manager's edit",
  async () => {
    const bytes = Array.from(readFileSync(SOURCE));
    const count = Number(/Pages:\s+(\d+)/.exec(execFileSync("pdfinfo", [SOURCE], { encoding: "utf8" }))![1]);
    const viewerTimes: number[] = [];
    const rowTimes: number[] = [];
    const planTimes: number[] = [];
    const doneTimes: number[] = [];
    const buildTimes: number[] = [];
    const applyTimes: number[] = [];
    for (let run = 0; run < RUNS; run++) {
      const { page, close } = await openPage(browser, site.url, { disk: true });
      await page.waitForSelector("#root main");
      await page.evaluate(() => window.__tarvikE2E!.settle());
      viewerTimes.push(await openDocument(page, bytes));
      console.log(`run ${run + 1}: first page ${viewerTimes.at(-1)!.toFixed(0)} ms`);
      await page.evaluate(() => window.__tarvikE2E!.settle());
      const opened = await openOrganiser(page);
      rowTimes.push(opened.row);
      planTimes.push(opened.plan);
      console.log(`run ${run + 1}: plan ${opened.plan.toFixed(0)} ms, first row ${opened.row.toFixed(0)} ms`);
      await page.waitForFunction(() => window.__tarvikE2E!.organiser().plan.length > 0, undefined, { polling: 16, timeout: 120_000 });
      const applied = await reverseAndApply(page, count);
      buildTimes.push(applied.build);
      applyTimes.push(applied.apply);
      doneTimes.push(applied.build + applied.apply);
      console.log(`run ${run + 1}: preview ${applied.build.toFixed(0)} ms, then Done ${applied.apply.toFixed(0)} ms`);
      await close();
    }
    const plan = JSON.stringify(Array.from({ length: count }, (_, i) => ({ sourceId: "original", page: count - i })));
    const env = { ...process.env, TARVIK_PAGE_ENGINE: ENGINE_DIR, TARVIK_PAKO: resolve(webRoot, "node_modules/pako") };
    const timeEdit = (rounds: number) =>
      Number(execFileSync("node", [TOOL, "pages", "time", String(rounds), SOURCE, plan], { encoding: "utf8", env, maxBuffer: 64 << 20 }).trim().split(/\s+/)[0]);
    const edit = timeEdit(3);
    // The dialog's edit is its worker's first: a module's first edit, for comparison.
    const firstEdit = timeEdit(1);
    const viewer = median(viewerTimes);
    const row = median(rowTimes);
    const done = median(doneTimes);
    console.log(`${SOURCE} (${count} pages), median of ${RUNS}`);
    console.log(`viewer first page ${viewer.toFixed(0)} ms; organiser plan ${median(planTimes).toFixed(0)} ms, first row ${row.toFixed(0)} ms; ratio ${(row / viewer).toFixed(2)} (goal <= 2)`);
    console.log(
      `page manager edit ${edit.toFixed(0)} ms (a fresh module's first edit ${firstEdit.toFixed(0)} ms); Done after reversing ${done.toFixed(0)} ms (the worker's edit and its check ${median(buildTimes).toFixed(0)} ms, the revision ${median(applyTimes).toFixed(0)} ms); ratio ${(done / edit).toFixed(2)} (goal <= 1.5)`,
    );
  },
  900_000,
);
