// The viewer against a bare page that shows the same file with the viewer library's own
// component at its defaults, in the same Chromium: a 1,000-page document made with qpdf from a
// corpus PDF. Time to the first page, time to the last page after End, the renderer's peak
// memory, and the longest main-thread task while scrolling 200 pages, each as a ratio.
// Run: cd web && npm run build:e2e && npx vitest run --config vitest.bench.config.ts
import { afterAll, beforeAll, it } from "vitest";
import type { Browser, Page } from "playwright-core";
import { execFileSync } from "node:child_process";
import { createServer, type Server } from "node:http";
import type { AddressInfo } from "node:net";
import { existsSync, mkdtempSync, readFileSync, rmSync, statSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { extname, join, normalize, resolve } from "node:path";
import { launch, openPage, webRoot } from "../e2e/harness";

const SOURCE = resolve(webRoot, "../../shared/corpus/debian/psnfss2e.pdf");
const PAGES = 1_000;
const MIME: Record<string, string> = { ".html": "text/html", ".js": "text/javascript", ".mjs": "text/javascript", ".css": "text/css", ".json": "application/json", ".wasm": "application/wasm", ".pdf": "application/pdf", ".svg": "image/svg+xml", ".png": "image/png" };

const BARE = `<!doctype html><html><head><meta charset="utf-8">
<link rel="stylesheet" href="/pdfjs-dist/web/pdf_viewer.css">
<style>body{margin:0} #viewerContainer{position:absolute;inset:0;overflow:auto}</style></head>
<body><div id="viewerContainer"><div id="viewer" class="pdfViewer"></div></div>
<script type="module">
import * as pdfjsLib from "/pdfjs-dist/build/pdf.mjs";
globalThis.pdfjsLib = pdfjsLib;
pdfjsLib.GlobalWorkerOptions.workerSrc = "/pdfjs-dist/build/pdf.worker.mjs";
const { EventBus, PDFLinkService, PDFViewer } = await import("/pdfjs-dist/web/pdf_viewer.mjs");
const container = document.getElementById("viewerContainer");
const eventBus = new EventBus();
const linkService = new PDFLinkService({ eventBus });
const viewer = new PDFViewer({ container, eventBus, linkService });
linkService.setViewer(viewer);
window.bareOpen = async (data) => {
  const doc = await pdfjsLib.getDocument({ data }).promise;
  viewer.setDocument(doc);
  linkService.setDocument(doc, null);
};
window.bareLast = () => { viewer.currentPageNumber = viewer.pagesCount; };
window.bareReady = true;
</script></body></html>`;

function serveBoth(page: string, pdf: Buffer): Promise<{ url: string; close(): Promise<void> }> {
  const dist = resolve(webRoot, "dist-e2e");
  const pdfjs = resolve(webRoot, "node_modules/pdfjs-dist");
  const server: Server = createServer((req, res) => {
    const path = decodeURIComponent(new URL(req.url ?? "/", "http://127.0.0.1").pathname);
    if (path === "/bare.html") return void res.writeHead(200, { "content-type": "text/html" }).end(page);
    if (path === "/big.pdf") return void res.writeHead(200, { "content-type": "application/pdf" }).end(pdf);
    const [root, rest] = path.startsWith("/pdfjs-dist/") ? [pdfjs, path.slice("/pdfjs-dist".length)] : [dist, path];
    let file = normalize(join(root, rest));
    if (!file.startsWith(root)) return void res.writeHead(403).end();
    if (existsSync(file) && statSync(file).isDirectory()) file = join(file, "index.html");
    if (!existsSync(file)) return void res.writeHead(404).end();
    res.writeHead(200, { "content-type": MIME[extname(file)] ?? "application/octet-stream", "cache-control": "no-store" });
    res.end(readFileSync(file));
  });
  return new Promise((done) =>
    server.listen(0, "127.0.0.1", () => {
      const { port } = server.address() as AddressInfo;
      done({ url: `http://127.0.0.1:${port}/`, close: () => new Promise((ok) => server.close(() => ok())) });
    }),
  );
}

// The largest peak resident size among the browser's renderer processes (kB), from the process
// list the browser itself gives.
async function rendererPeak(browser: Browser): Promise<number> {
  const session = await browser.newBrowserCDPSession();
  const { processInfo } = (await session.send("SystemInfo.getProcessInfo")) as { processInfo: { type: string; id: number }[] };
  await session.detach();
  let best = 0;
  for (const { type, id } of processInfo) {
    if (type !== "renderer") continue;
    try {
      const status = readFileSync(`/proc/${id}/status`, "utf8");
      best = Math.max(best, Number(/VmHWM:\s+(\d+)/.exec(status)?.[1] ?? 0));
    } catch {
      // The process ended.
    }
  }
  return best;
}

const loaded = (page: Page, n: number) =>
  page.waitForFunction((k) => document.querySelector(`.page[data-page-number="${k}"][data-loaded="true"] canvas`) !== null, n, { timeout: 120_000, polling: 16 });

async function longestTaskWhileScrolling(page: Page, selector: string): Promise<number> {
  return page.evaluate(async (sel) => {
    const container = document.querySelector<HTMLElement>(sel)!;
    let longest = 0;
    const observer = new PerformanceObserver((list) => {
      for (const entry of list.getEntries()) longest = Math.max(longest, entry.duration);
    });
    observer.observe({ type: "longtask", buffered: false });
    container.scrollTop = 0;
    await new Promise((r) => setTimeout(r, 500));
    const pageHeight = (document.querySelector<HTMLElement>(".page")?.offsetHeight ?? 1000) + 10;
    for (let i = 0; i < 200; i++) {
      container.scrollTop += pageHeight;
      await new Promise((r) => requestAnimationFrame(() => setTimeout(r, 16)));
    }
    await new Promise((r) => setTimeout(r, 1000));
    observer.disconnect();
    return longest;
  }, selector);
}

interface Figures {
  first: number;
  last: number;
  peakKb: number;
  longestTask: number;
}

async function ours(browser: Browser, url: string): Promise<Figures> {
  const shell = await openPage(browser, url, { disk: true });
  const { page } = shell;
  await page.setViewportSize({ width: 1340, height: 860 });
  await page.waitForSelector("#root main");
  await page.evaluate(() => window.__tarvikE2E!.settle());
  const first = await page.evaluate(async () => {
    const data = new Uint8Array(await (await fetch("/big.pdf")).arrayBuffer());
    const start = performance.now();
    void window.__tarvikE2E!.open({ name: "big.pdf", data });
    await new Promise<void>((done) => {
      const look = () => (document.querySelector('.document-view:not([hidden]) .page[data-page-number="1"][data-loaded="true"] canvas') ? done() : requestAnimationFrame(look));
      look();
    });
    return performance.now() - start;
  });
  await page.waitForTimeout(1000);
  await page.evaluate(() => document.querySelector<HTMLElement>(".document-view:not([hidden]) .viewer-container")!.focus());
  const before = Date.now();
  await page.keyboard.press("End");
  await loaded(page, PAGES);
  const last = Date.now() - before;
  const longestTask = await longestTaskWhileScrolling(page, ".document-view:not([hidden]) .viewer-container");
  const peakKb = await rendererPeak(browser);
  await shell.close();
  return { first, last, peakKb, longestTask };
}

async function bare(browser: Browser, url: string): Promise<Figures> {
  const context = await browser.newContext();
  const page = await context.newPage();
  await page.setViewportSize({ width: 1340, height: 860 });
  await page.goto(url + "bare.html");
  await page.waitForFunction(() => (window as unknown as { bareReady?: boolean }).bareReady === true);
  const first = await page.evaluate(async () => {
    const data = new Uint8Array(await (await fetch("/big.pdf")).arrayBuffer());
    const start = performance.now();
    void (window as unknown as { bareOpen(d: Uint8Array): Promise<void> }).bareOpen(data);
    await new Promise<void>((done) => {
      const look = () => (document.querySelector('.page[data-page-number="1"][data-loaded="true"] canvas') ? done() : requestAnimationFrame(look));
      look();
    });
    return performance.now() - start;
  });
  await page.waitForTimeout(1000);
  const before = Date.now();
  await page.evaluate(() => (window as unknown as { bareLast(): void }).bareLast());
  await loaded(page, PAGES);
  const last = Date.now() - before;
  const longestTask = await longestTaskWhileScrolling(page, "#viewerContainer");
  const peakKb = await rendererPeak(browser);
  await context.close();
  return { first, last, peakKb, longestTask };
}

let work = "";
let pdf: Buffer;

beforeAll(() => {
  if (!existsSync(SOURCE)) throw new Error(`${SOURCE} is absent`);
  work = mkdtempSync(join(tmpdir(), "tarvik-bench-"));
  const copies = Math.ceil(PAGES / 14);
  const args = ["--empty", "--pages", ...Array.from({ length: copies }, () => [SOURCE, "1-z"]).flat(), "--", join(work, "many.pdf")];
  execFileSync("qpdf", args);
  execFileSync("qpdf", ["--empty", "--pages", join(work, "many.pdf"), `1-${PAGES}`, "--", join(work, "big.pdf")]);
  pdf = readFileSync(join(work, "big.pdf"));
  writeFileSync(join(work, "bare.html"), BARE);
});

afterAll(() => {
  if (work) rmSync(work, { recursive: true, force: true });
});

it("the viewer against the bare viewer component on 1,000 pages", { timeout: 900_000 }, async () => {
  const site = await serveBoth(BARE, pdf);
  const rounds: { ours: Figures; bare: Figures }[] = [];
  try {
    for (let round = 0; round < 2; round++) {
      // A fresh browser for each side, so each renderer's peak is its own.
      let browser = await launch();
      const b = await bare(browser, site.url);
      await browser.close();
      browser = await launch();
      const o = await ours(browser, site.url);
      await browser.close();
      rounds.push({ ours: o, bare: b });
    }
  } finally {
    await site.close();
  }
  const best = (side: "ours" | "bare", key: keyof Figures) => Math.min(...rounds.map((r) => r[side][key]));
  const row = (key: keyof Figures, unit: string) =>
    `${key}: ours ${best("ours", key).toFixed(0)} ${unit}, bare ${best("bare", key).toFixed(0)} ${unit}, ratio ${(best("ours", key) / Math.max(1e-9, best("bare", key))).toFixed(2)}`;
  console.log(`viewer on ${PAGES} pages (${(pdf.length / 1e6).toFixed(1)} MB), best of ${rounds.length} rounds:`);
  console.log("  " + row("first", "ms"));
  console.log("  " + row("last", "ms"));
  console.log("  " + row("peakKb", "kB"));
  console.log("  " + row("longestTask", "ms"));
});
