// Form fields filled through the viewer's own form layer (pdf.js's annotation layer) and
// saved through the page's Save path, then read by other readers: poppler draws every filled
// value (the saved page differs from the unfilled one at each filled widget), pdftk reads
// every value, pdftotext and mutool find the field texts (those typed and those the form
// held already), and qpdf finds the file sound. On a small form of our own with the five
// kinds, and on the corpus's office-suite form (skipped without the corpus).
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import type { Browser, Page } from "playwright-core";
import { execFileSync } from "node:child_process";
import { existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { FIVE_KINDS, makeFiveKindsFormPdf } from "../tests/formPdf";
import { launch, openPage, serve, webRoot } from "./harness";
import { bytesOf } from "./pdfs";

let browser: Browser;
let site: Awaited<ReturnType<typeof serve>>;
const work = mkdtempSync(join(tmpdir(), "tarvik-form-fill-"));

beforeAll(async () => {
  browser = await launch();
  site = await serve("dist-e2e");
});

afterAll(async () => {
  await browser?.close();
  await site?.close();
  rmSync(work, { recursive: true, force: true });
});

const CORPUS_FORM = join(webRoot, "../../shared/corpus/py-pdf/012-libreoffice-form__libreoffice-form.pdf");

// One filling step on a widget (its pdf.js id is its object number and "R").
type Step = { widget: number; type: string } | { widget: number; click: true } | { widget: number; choose: string };

interface FormCase {
  name: string;
  bytes: () => Uint8Array;
  steps: Step[];
  // What pdftk reads back, by full field name.
  values: Record<string, string>;
  // Texts the saved page shows to pdftotext and mutool.
  texts: string[];
  // Type sizes (points) the viewer's fields show, by widget: what fits the box.
  sizes?: Record<number, [number, number]>;
}

const CASES: FormCase[] = [
  {
    name: "a form of our own",
    bytes: makeFiveKindsFormPdf,
    steps: [
      { widget: FIVE_KINDS.name, type: "Grace Hopper" },
      { widget: FIVE_KINDS.date, type: "1906-12-09" },
      { widget: FIVE_KINDS.blue, click: true },
      { widget: FIVE_KINDS.agree, click: true },
      { widget: FIVE_KINDS.country, choose: "Germany" },
    ],
    values: { name: "Grace Hopper", date: "1906-12-09", given: "Ada", colour: "blue", agree: "Yes", country: "Germany" },
    texts: ["Grace Hopper", "1906-12-09", "Ada", "Germany"],
  },
  {
    name: "py-pdf/012-libreoffice-form",
    bytes: () => new Uint8Array(readFileSync(CORPUS_FORM)),
    // Last Name, Birthday, Female, the privacy box and Nationality.
    steps: [{ widget: 6, type: "Smith" }, { widget: 10, type: "01/02/2024" }, { widget: 7, click: true }, { widget: 11, click: true }, { widget: 14, choose: "German" }],
    values: { "First Name": "Alice", "Last Name": "Smith", Birthday: "01/02/2024", female: "1", gdpr: "Yes", "First Name_2": "Bob", Nationality: "German" },
    texts: ["Alice", "Bob", "01/02/2024", "German"],
    // Last Name is 3.85 points high, First Name 7.75, the multiline First Name_2 8.45.
    sizes: { 6: [3.5, 3.96], 4: [5.5, 5.91], 13: [4.3, 4.72] },
  },
];

async function open(page: Page, bytes: Uint8Array, name: string) {
  await page.evaluate(async ([b, n]) => {
    await window.__tarvikE2E!.open({ name: n as string, data: b as number[] });
  }, [bytesOf(bytes), name] as const);
  await page.waitForFunction(() => window.__tarvikE2E!.viewerDetails()?.ready === true, undefined, { timeout: 30_000 });
  await page.waitForSelector('.document-view:not([hidden]) .page[data-page-number="1"] .annotationLayer section[data-annotation-id]', { timeout: 30_000 });
}

async function fill(page: Page, steps: Step[]) {
  const layer = page.locator('.document-view:not([hidden]) .page[data-page-number="1"] .annotationLayer');
  for (const step of steps) {
    const section = layer.locator(`[data-annotation-id="${step.widget}R"]`);
    if ("type" in step) {
      await section.locator("input, textarea").click();
      await page.keyboard.type(step.type);
    } else if ("click" in step) {
      await section.locator("input").click();
    } else {
      await section.locator("select").selectOption(step.choose);
    }
  }
  // Out of the last field, so its value is committed.
  await page.keyboard.press("Tab");
}

const run = (program: string, args: string[]) => execFileSync(program, args, { encoding: "utf8", stdio: ["ignore", "pipe", "pipe"], maxBuffer: 64 << 20 });

function fieldValues(path: string): Record<string, string> {
  const out: Record<string, string> = {};
  let name = "";
  for (const line of run("pdftk", [path, "dump_data_fields_utf8"]).split("\n")) {
    if (line.startsWith("FieldName: ")) name = line.slice(11);
    else if (line.startsWith("FieldValue: ")) out[name] = line.slice(12);
  }
  return out;
}

interface Picture {
  width: number;
  height: number;
  data: Buffer;
}

// Page 1 at 100 dpi as poppler draws it.
function render(path: string): Picture {
  const out = join(work, "render");
  run("pdftoppm", ["-r", "100", "-f", "1", "-l", "1", "-singlefile", path, out]);
  const file = readFileSync(`${out}.ppm`);
  const header = /^P6\s+(\d+)\s+(\d+)\s+255\s/.exec(file.subarray(0, 64).toString("latin1"))!;
  return { width: Number(header[1]), height: Number(header[2]), data: file.subarray(header[0].length) };
}

// The widget's Rect and the page's height, through qpdf.
function widgetRect(path: string, widget: number): { rect: number[]; pageHeight: number } {
  type Entry = { value?: { "/Rect"?: number[]; "/MediaBox"?: number[]; "/Type"?: string } };
  const json = JSON.parse(run("qpdf", ["--json", "--json-key=qpdf", path])) as { qpdf: [unknown, Record<string, Entry>] };
  const objects = json.qpdf[1];
  const rect = objects[`obj:${widget} 0 R`].value!["/Rect"]!;
  const page = Object.values(objects).find((o) => o.value?.["/Type"] === "/Page" && o.value["/MediaBox"]);
  const box = page?.value?.["/MediaBox"] ?? [0, 0, 612, 792];
  return { rect, pageHeight: box[3] - box[1] };
}

// Pixels that differ clearly inside the widget's rectangle.
function changedPixels(a: Picture, b: Picture, rect: number[], pageHeight: number): number {
  const s = 100 / 72;
  const [x0, y0, x1, y1] = [Math.min(rect[0], rect[2]), Math.min(rect[1], rect[3]), Math.max(rect[0], rect[2]), Math.max(rect[1], rect[3])];
  let count = 0;
  for (let y = Math.floor((pageHeight - y1) * s); y < Math.ceil((pageHeight - y0) * s); y++)
    for (let x = Math.floor(x0 * s); x < Math.ceil(x1 * s); x++) {
      const i = (y * a.width + x) * 3;
      if ([0, 1, 2].some((c) => Math.abs(a.data[i + c] - b.data[i + c]) > 60)) count++;
    }
  return count;
}

describe("forms filled in the viewer", () => {
  for (const c of CASES) {
    const absent = c.name.startsWith("py-pdf") && !existsSync(CORPUS_FORM);
    it.skipIf(absent)(`${c.name}: every filled value reads back and shows in poppler, pdftotext and mutool${absent ? " (skipped: the shared corpus is absent)" : ""}`, async () => {
      const opened = await openPage(browser, site.url, { disk: true });
      try {
        const page = opened.page;
        await page.setViewportSize({ width: 1340, height: 900 });
        await page.waitForSelector("#root main");
        await page.evaluate(() => window.__tarvikE2E!.settle());
        const input = c.bytes();
        const unfilled = join(work, "unfilled.pdf");
        writeFileSync(unfilled, input);
        await open(page, input, "form.pdf");
        await fill(page, c.steps);
        for (const [widget, [low, high]] of Object.entries(c.sizes ?? {})) {
          const points = await page.evaluate((id) => {
            const input = document.querySelector<HTMLElement>(`.document-view:not([hidden]) .annotationLayer [data-annotation-id="${id}R"] :is(input, textarea)`)!;
            // "calc(Npx * var(--total-scale-factor))": N points at any zoom.
            return Number(/calc\(([\d.]+)px/.exec(input.style.fontSize)?.[1]);
          }, widget);
          expect(points, `type size of ${widget}R`).toBeGreaterThanOrEqual(low);
          expect(points, `type size of ${widget}R`).toBeLessThanOrEqual(high);
        }
        const saved = join(work, "saved.pdf");
        writeFileSync(saved, Uint8Array.from((await page.evaluate(() => window.__tarvikE2E!.markedPdf()))!));

        run("qpdf", ["--check", saved]);
        expect(fieldValues(saved)).toMatchObject(c.values);
        const before = render(unfilled);
        const after = render(saved);
        expect([after.width, after.height]).toEqual([before.width, before.height]);
        for (const step of c.steps) {
          const { rect, pageHeight } = widgetRect(unfilled, step.widget);
          expect(changedPixels(before, after, rect, pageHeight), `widget ${step.widget}R`).toBeGreaterThan(0);
        }
        const poppler = run("pdftotext", ["-layout", saved, "-"]);
        const mupdf = run("mutool", ["draw", "-q", "-F", "txt", "-o", "-", saved]);
        for (const text of c.texts) {
          expect(poppler, `pdftotext: ${text}`).toContain(text);
          expect(mupdf, `mutool: ${text}`).toContain(text);
        }
        expect(opened.errors).toEqual([]);
      } finally {
        await opened.close();
      }
    }, 120_000);
  }
});
