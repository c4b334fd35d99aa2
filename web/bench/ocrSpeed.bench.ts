// Recognition of one 200-dpi page: the page's ocr worker in Chromium (tesseract.js's LSTM
// core with Debian's English data, as the page serves them) against Debian's tesseract
// program on the same PNG with the same data (--oem 1, automatic segmentation, TSV out).
// Reports the engine start, the median of three recognitions and their ratio, with the
// program on one thread and on its default threads.
// Run: cd web && npm run build:e2e && npx vitest run --config vitest.bench.config.ts bench/ocrSpeed.bench.ts
import { afterAll, beforeAll, it } from "vitest";
import type { Browser } from "playwright-core";
import { execFileSync, spawnSync } from "node:child_process";
import { mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { launch, openPage, serve, webRoot } from "../e2e/harness";

let browser: Browser;
let site: Awaited<ReturnType<typeof serve>>;
const dir = mkdtempSync(join(tmpdir(), "tarvik-ocr-bench-"));

beforeAll(async () => {
  browser = await launch();
  site = await serve("dist-e2e");
});

afterAll(async () => {
  await browser?.close();
  await site?.close();
  rmSync(dir, { recursive: true, force: true });
});

// A letter page of 40 lines of running text, drawn by ghostscript at 200 dpi.
function pagePng(): string {
  const words = "the quarterly report lists revenue costs and margins for every region while the appendix explains each figure".split(" ");
  const lines = Array.from({ length: 40 }, (_, i) => Array.from({ length: 11 }, (_, j) => words[(i * 7 + j) % words.length]).join(" "));
  const ps = ["%!PS", "<< /PageSize [612 792] >> setpagedevice", "/Times-Roman findfont 11 scalefont setfont"];
  lines.forEach((line, i) => ps.push(`54 ${740 - i * 17} moveto (${line}) show`));
  ps.push("showpage");
  writeFileSync(join(dir, "page.ps"), ps.join("\n"));
  const png = join(dir, "page.png");
  execFileSync("gs", ["-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-sDEVICE=pnggray", "-r200", `-sOutputFile=${png}`, join(dir, "page.ps")]);
  return png;
}

const median = (values: number[]) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

function program(png: string, threads: string | null): { ms: number; words: number } {
  const times: number[] = [];
  let words = 0;
  for (let i = 0; i < 3; i++) {
    const started = process.hrtime.bigint();
    const env = { ...process.env, ...(threads ? { OMP_THREAD_LIMIT: threads } : {}) };
    const r = spawnSync("tesseract", [png, "-", "--oem", "1", "--psm", "3", "-l", "eng", "-c", "preserve_interword_spaces=1", "tsv"], { env, encoding: "utf8" });
    times.push(Number(process.hrtime.bigint() - started) / 1e6);
    if (r.status !== 0) throw new Error(r.stderr);
    words = r.stdout.split("\n").filter((l) => l.startsWith("5\t") && l.split("\t")[11]?.trim()).length;
  }
  return { ms: median(times), words };
}

it("recognition in the page's worker against the tesseract program", async () => {
  const png = pagePng();
  const bytes = Array.from(readFileSync(png));
  const worker = readdirSync(resolve(webRoot, "dist-e2e/assets")).find((f) => /^ocr\.worker-.*\.js$/.test(f));
  if (!worker) throw new Error("dist-e2e holds no ocr worker: run npm run build:e2e");
  const { page, close } = await openPage(browser, site.url, null);
  const inPage = await page.evaluate(
    async ([script, data]) => {
      const w = new Worker(`/assets/${script}`, { type: "module" });
      let id = 0;
      const ask = (payload: Record<string, unknown>, transfer: Transferable[] = []) =>
        new Promise<string>((resolve, reject) => {
          const mine = ++id;
          w.onmessage = (e) => {
            if (e.data.id !== mine || e.data.type === "progress") return;
            if (e.data.type === "done") resolve(e.data.result);
            else reject(new Error(e.data.error));
          };
          w.postMessage({ id: mine, payload }, transfer);
        });
      const base = new URL("/ocr/", location.href).href;
      let started = performance.now();
      await ask({ type: "init", language: "eng", base });
      const init = performance.now() - started;
      const times: number[] = [];
      let tsv = "";
      for (let i = 0; i < 3; i++) {
        const image = new Uint8Array(data);
        started = performance.now();
        tsv = await ask({ type: "recognize", language: "eng", base, image }, [image.buffer]);
        times.push(performance.now() - started);
      }
      w.terminate();
      const words = tsv.split("\n").filter((l) => l.startsWith("5\t") && l.split("\t")[11]?.trim()).length;
      return { init, times, words };
    },
    [worker, bytes] as const,
  );
  await close();
  const one = program(png, "1");
  const all = program(png, null);
  const chromium = median(inPage.times);
  console.log(
    [
      `page: 1700 x 2200 px (200 dpi), 40 lines`,
      `Chromium worker: engine start ${inPage.init.toFixed(0)} ms, recognition ${chromium.toFixed(0)} ms (median of 3: ${inPage.times.map((t) => t.toFixed(0)).join(", ")}), ${inPage.words} words`,
      `tesseract --oem 1, one thread: ${one.ms.toFixed(0)} ms (start included), ${one.words} words; ratio ${(chromium / one.ms).toFixed(2)}x`,
      `tesseract --oem 1, default threads: ${all.ms.toFixed(0)} ms, ${all.words} words; ratio ${(chromium / all.ms).toFixed(2)}x`,
    ].join("\n"),
  );
});
