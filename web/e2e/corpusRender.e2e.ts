// Rendering fidelity over real PDFs: page 1 of each corpus PDF whose page-1 fonts are all
// embedded, as the viewer draws it, against pdftoppm's render of its crop box at the same size.
// The top half of the page is compared by normalised cross-correlation (both sides blurred by one
// pixel, a few scales and offsets tried). Skips without the shared corpus or poppler-utils.
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import type { Browser } from "playwright-core";
import { execFileSync } from "node:child_process";
import { existsSync, mkdtempSync, readdirSync, readFileSync, rmSync, statSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { launch, openPage, serve, webRoot } from "./harness";
import { type CorpusFiles, corpusFull, corpusSample, withinShare } from "../tests/corpusSample";

const corpus = join(webRoot, "../../shared/corpus");
const folders = ["debian", "pdf20", "py-pdf", "qpdf"];
const THRESHOLD = 0.85;

function have(program: string): boolean {
  try {
    execFileSync(program, ["-v"], { stdio: "ignore" });
    return true;
  } catch {
    return false;
  }
}

const ready = existsSync(corpus) && have("pdftoppm") && have("pdffonts") && have("pdfinfo");

function run(program: string, args: string[]): string | null {
  try {
    return execFileSync(program, args, { encoding: "utf8", stdio: ["ignore", "pipe", "ignore"], timeout: 60_000 });
  } catch {
    return null;
  }
}

// Files of at most 3 MB, not encrypted, whose page 1 has fonts and all of them embedded.
function candidates(): CorpusFiles {
  const out: string[] = [];
  for (const folder of folders) {
    const dir = join(corpus, folder);
    if (!existsSync(dir)) continue;
    for (const name of readdirSync(dir).sort()) {
      if (!name.toLowerCase().endsWith(".pdf")) continue;
      const path = join(dir, name);
      if (statSync(path).size > 3_000_000) continue;
      const info = run("pdfinfo", [path]);
      if (!info || /^Encrypted:\s+yes/m.test(info)) continue;
      const fonts = run("pdffonts", ["-f", "1", "-l", "1", path]);
      if (!fonts) continue;
      const rows = fonts.split("\n").slice(2).filter((l) => l.trim() !== "");
      const embedded = rows.map((r) => /\s(yes|no)\s+(yes|no)\s+(yes|no)\s+\d+\s+\d+\s*$/.exec(r));
      if (rows.length === 0 || embedded.some((m) => m === null || m[1] !== "yes")) continue;
      out.push(path);
    }
  }
  return corpusSample(out, [], "corpus render");
}

interface Grey {
  width: number;
  height: number;
  data: Float32Array;
}

// A binary greyscale PGM (P5, 8 bits).
function readPgm(bytes: Buffer): Grey {
  let at = 0;
  const fields: string[] = [];
  while (fields.length < 4) {
    while (at < bytes.length && /\s/.test(String.fromCharCode(bytes[at]))) at++;
    if (bytes[at] === 35) {
      while (at < bytes.length && bytes[at] !== 10) at++;
      continue;
    }
    let token = "";
    while (at < bytes.length && !/\s/.test(String.fromCharCode(bytes[at]))) token += String.fromCharCode(bytes[at++]);
    fields.push(token);
  }
  at++;
  const [magic, w, h] = fields;
  if (magic !== "P5") throw new Error("not a binary PGM");
  const width = Number(w);
  const height = Number(h);
  const data = new Float32Array(width * height);
  for (let i = 0; i < data.length; i++) data[i] = bytes[at + i];
  return { width, height, data };
}

// A Gaussian blur of one pixel (sigma 1, radius 3), separable.
function blur(image: Grey): Grey {
  const kernel = [-3, -2, -1, 0, 1, 2, 3].map((x) => Math.exp(-(x * x) / 2));
  const sum = kernel.reduce((a, b) => a + b, 0);
  const k = kernel.map((v) => v / sum);
  const { width, height } = image;
  const tmp = new Float32Array(width * height);
  const out = new Float32Array(width * height);
  for (let y = 0; y < height; y++)
    for (let x = 0; x < width; x++) {
      let v = 0;
      for (let i = -3; i <= 3; i++) v += k[i + 3] * image.data[y * width + Math.min(width - 1, Math.max(0, x + i))];
      tmp[y * width + x] = v;
    }
  for (let y = 0; y < height; y++)
    for (let x = 0; x < width; x++) {
      let v = 0;
      for (let i = -3; i <= 3; i++) v += k[i + 3] * tmp[Math.min(height - 1, Math.max(0, y + i)) * width + x];
      out[y * width + x] = v;
    }
  return { width, height, data: out };
}

// The correlation of the reference with the screen at an offset, over the reference's top half.
function ncc(screen: Grey, ref: Grey, dx: number, dy: number): number {
  const rows = Math.floor(ref.height / 2);
  let n = 0;
  let sa = 0;
  let sb = 0;
  for (let y = 0; y < rows; y++) {
    const sy = y + dy;
    if (sy < 0 || sy >= screen.height) continue;
    for (let x = 0; x < ref.width; x++) {
      const sx = x + dx;
      if (sx < 0 || sx >= screen.width) continue;
      sa += screen.data[sy * screen.width + sx];
      sb += ref.data[y * ref.width + x];
      n++;
    }
  }
  if (n === 0) return 0;
  const ma = sa / n;
  const mb = sb / n;
  let ab = 0;
  let aa = 0;
  let bb = 0;
  for (let y = 0; y < rows; y++) {
    const sy = y + dy;
    if (sy < 0 || sy >= screen.height) continue;
    for (let x = 0; x < ref.width; x++) {
      const sx = x + dx;
      if (sx < 0 || sx >= screen.width) continue;
      const a = screen.data[sy * screen.width + sx] - ma;
      const b = ref.data[y * ref.width + x] - mb;
      ab += a * b;
      aa += a * a;
      bb += b * b;
    }
  }
  // Two blank areas agree perfectly.
  if (aa === 0 && bb === 0) return 1;
  return aa > 0 && bb > 0 ? ab / Math.sqrt(aa * bb) : 0;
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

describe.skipIf(!ready)("page 1 of the corpus PDFs as the viewer draws it", () => {
  it("matches pdftoppm's render at 0.85 or better on nearly every file", { timeout: 900_000 }, async () => {
    const files = candidates();
    const work = mkdtempSync(join(tmpdir(), "tarvik-render-"));
    const shell = await openPage(browser, site.url, {});
    const { page } = shell;
    await page.setViewportSize({ width: 1340, height: 860 });
    await page.waitForSelector("#root main");
    await page.evaluate(() => window.__tarvikE2E!.settle());
    const scores: { name: string; score: number }[] = [];
    const failedToShow: string[] = [];
    try {
      for (const file of files) {
        const name = file.split("/").slice(-2).join("/");
        await page.evaluate(async (bytes) => {
          await window.__tarvikE2E!.open({ name: "page.pdf", data: bytes });
        }, Array.from(readFileSync(file)));
        const drawn = await page
          .waitForFunction(
            () => {
              const p = document.querySelector<HTMLElement>('.document-view:not([hidden]) .page[data-page-number="1"]');
              return window.__tarvikE2E!.viewerDetails()?.ready === true && p?.dataset.loaded === "true" && p.querySelector(".canvasWrapper canvas") !== null;
            },
            undefined,
            { timeout: 30_000 },
          )
          .then(
            () => true,
            () => false,
          );
        if (!drawn) failedToShow.push(name);
        else {
          await page.waitForTimeout(300);
          // The canvas as drawn, in grey (the page's own pixels, whatever its place on screen).
          const canvas = await page.evaluate(() => {
            const c = document.querySelector<HTMLCanvasElement>('.document-view:not([hidden]) .page[data-page-number="1"] .canvasWrapper canvas')!;
            const data = c.getContext("2d")!.getImageData(0, 0, c.width, c.height).data;
            let grey = "";
            for (let i = 0; i < data.length; i += 4) {
              const a = data[i + 3] / 255;
              // Transparent pixels are the white paper.
              grey += String.fromCharCode(Math.round((0.299 * data[i] + 0.587 * data[i + 1] + 0.114 * data[i + 2]) * a + 255 * (1 - a)));
            }
            return { width: c.width, height: c.height, grey };
          });
          const screen = blur({ width: canvas.width, height: canvas.height, data: Float32Array.from(canvas.grey, (ch) => ch.charCodeAt(0)) });
          let best = -1;
          for (const factor of [0.99, 1, 1.01]) {
            const out = join(work, "ref");
            const render = (across: number) => {
              execFileSync("pdftoppm", ["-cropbox", "-gray", "-f", "1", "-l", "1", "-scale-to-x", String(across), "-scale-to-y", "-1", "-singlefile", file, out], { timeout: 60_000, stdio: "ignore" });
              return readPgm(readFileSync(out + ".pgm"));
            };
            const width = Math.round(canvas.width * factor);
            let drawn = render(width);
            // pdftoppm sizes the unrotated page: on a page turned by 90 or 270 its width is the height.
            if (Math.abs(drawn.width - width) > 2) drawn = render(Math.round(canvas.height * factor));
            const ref = blur(drawn);
            for (const dy of [-2, 0, 2]) for (const dx of [-2, 0, 2]) best = Math.max(best, ncc(screen, ref, dx, dy));
          }
          scores.push({ name, score: best });
        }
        await page.evaluate(async () => {
          while (window.__tarvikE2E!.workspace().tabs.length > 0) await window.__tarvikE2E!.close(0);
        });
      }
    } finally {
      rmSync(work, { recursive: true, force: true });
      await shell.close();
    }
    const sorted = scores.map((s) => s.score).sort((a, b) => a - b);
    const at = (q: number) => sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))]?.toFixed(3);
    const below = scores.filter((s) => s.score < THRESHOLD);
    console.log(
      `corpus render: ${scores.length} files compared; min ${at(0)}, 10 % ${at(0.1)}, median ${at(0.5)}, 90 % ${at(0.9)}; ` +
        `${below.length} below ${THRESHOLD}${failedToShow.length ? `; not drawn: ${failedToShow.join(", ")}` : ""}`,
    );
    for (const s of below) console.log(`  ${s.name}: ${s.score.toFixed(3)}`);
    expect(scores.length).toBeGreaterThan(corpusFull ? 20 : files.length / 2);
    expect(withinShare(below.length, scores.length, 0.1, files.total), `${below.length} below ${THRESHOLD}`).toBe(true);
  });
});
