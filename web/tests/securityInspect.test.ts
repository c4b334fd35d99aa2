// @vitest-environment node
// The page engine's security inspection for the protect tool: the read-only opening's
// page list against qpdf and pdfinfo on the shared corpus, and its refusals.
import { beforeAll, describe, expect, it } from "vitest";
import { execFileSync, spawnSync } from "node:child_process";
import { existsSync, mkdtempSync, readdirSync, readFileSync, rmSync, statSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { loadPageEngine, type PageEngine } from "../src/engine/pageEngine";
import { engineBuilt, wasmBinary } from "./engineModule";
import { writePdf } from "./pdfBuild";
import { corpusFull, corpusSample } from "./corpusSample";

const CORPUS = resolve(__dirname, "../../../shared/corpus");
if (!existsSync(CORPUS)) console.warn(`SKIP corpus security inspection: ${CORPUS} is absent`);

const encoder = new TextEncoder();

const pdf = (objects: string[]) => writePdf(objects);

function withFile<T>(bytes: Uint8Array, body: (file: string) => T): T {
  const dir = mkdtempSync(join(tmpdir(), "tarvik-security-"));
  try {
    const file = join(dir, "in.pdf");
    writeFileSync(file, bytes);
    return body(file);
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}

function pdfFiles(dir: string): string[] {
  const out: string[] = [];
  for (const name of readdirSync(dir).sort()) {
    const path = join(dir, name);
    if (statSync(path).isDirectory()) out.push(...pdfFiles(path));
    else if (name.toLowerCase().endsWith(".pdf")) out.push(path);
  }
  return out;
}

// qpdf's page count, or null when qpdf cannot read the file without a password.
function qpdfPages(file: string): number | null {
  const r = spawnSync("qpdf", ["--show-npages", file], { encoding: "utf8", timeout: 30_000 });
  if (r.error && (r.error as NodeJS.ErrnoException).code === "ETIMEDOUT") return null;
  if (r.error) throw new Error(`qpdf could not run (Debian package qpdf): ${r.error.message}`);
  return r.status === 0 || r.status === 3 ? Number(r.stdout.trim()) : null;
}

// pdfinfo's CropBox of every page (poppler clips it to the MediaBox).
function cropBoxes(file: string, pages: number): number[][] | null {
  const r = spawnSync("pdfinfo", ["-box", "-f", "1", "-l", String(pages), file], { encoding: "utf8", timeout: 30_000 });
  // A file pdfinfo cannot finish (some damaged ones loop) is left out.
  if (r.error && (r.error as NodeJS.ErrnoException).code === "ETIMEDOUT") return null;
  if (r.error) throw new Error(`pdfinfo could not run (Debian package poppler-utils): ${r.error.message}`);
  if (r.status !== 0) return null;
  const boxes: number[][] = [];
  for (const line of r.stdout.split("\n")) {
    const m = /^Page\s+(\d+)\s+CropBox:\s+(\S+)\s+(\S+)\s+(\S+)\s+(\S+)/.exec(line);
    if (m) boxes[Number(m[1]) - 1] = m.slice(2, 6).map(Number);
  }
  return boxes;
}

describe.skipIf(!engineBuilt)("inspectSecurityPdf for protect", () => {
  let engine: PageEngine;
  beforeAll(async () => {
    engine = await loadPageEngine({ wasmBinary: wasmBinary() });
  });

  const refusal = (bytes: Uint8Array, options: { operation?: unknown } = { operation: "protect" }) => {
    try {
      engine.inspectSecurityPdf(bytes, options);
      return "accepted";
    } catch (e) {
      const error = e as Error & { code?: string };
      return `${error.name} ${error.code} ${error.message}`;
    }
  };

  it("lists pages with their visible box in user space, rotation, no text and no notices", () => {
    const bytes = pdf([
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 /MediaBox [0 0 612 792] >>",
      "<< /Type /Page /Parent 2 0 R /CropBox [36 -10 576 700] /Rotate 90 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 400] /Rotate -90 >>",
    ]);
    expect(engine.inspectSecurityPdf(bytes, { operation: "protect" })).toEqual({
      pageCount: 2,
      pages: [
        { page: 1, bounds: [36, 0, 576, 700], rotation: 90, text: [], words: [] },
        { page: 2, bounds: [0, 0, 300, 400], rotation: 270, text: [], words: [] },
      ],
      notices: [],
    });
  });

  it("refuses with the read-only opening's codes and sentences", () => {
    const page = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 10 10] >>";
    const plain = pdf(["<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>", page]);
    const locked = withFile(plain, (file) => {
      execFileSync("qpdf", ["--encrypt", "user", "owner", "256", "--", file, `${file}.enc`]);
      return new Uint8Array(readFileSync(`${file}.enc`));
    });
    const openWithoutPassword = withFile(plain, (file) => {
      execFileSync("qpdf", ["--encrypt", "", "owner", "256", "--print=none", "--", file, `${file}.enc`]);
      return new Uint8Array(readFileSync(`${file}.enc`));
    });
    const damaged = "PdfToolError PDF_UNSUPPORTED This PDF has a damaged or cyclic page tree. No redacted copy was created.";
    const cases: [string, Uint8Array, string, { operation?: unknown }?][] = [
      ["needs a password", locked, "PdfToolError PDF_PASSWORD Open an unprotected original PDF to use this tool."],
      ["too short", encoder.encode("%PDF-1"), "PdfToolError INVALID_PDF Choose a valid PDF no larger than 300 MB."],
      ["not a PDF", encoder.encode("x".repeat(100)), "PdfToolError INVALID_PDF This file could not be opened as a PDF."],
      ["a kid met twice", pdf(["<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R 3 0 R] /Count 2 >>", page]), damaged],
      ["a kid that is not a dictionary", pdf(["<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R 3] /Count 2 >>", page]), damaged],
      ["a cycle", pdf(["<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [2 0 R] /Count 1 >>"]), damaged],
      ["no pages", pdf(["<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [] /Count 0 >>"]), "PdfToolError INVALID_PDF This PDF has no readable pages."],
      ["an unknown operation", plain, "PdfToolError INVALID_REQUEST Choose a supported PDF operation.", { operation: "sign" }],
    ];
    for (const [what, bytes, expected, options] of cases) expect(refusal(bytes, options), what).toBe(expected);
    // An Encrypt dictionary that opens without a password is accepted.
    expect(engine.inspectSecurityPdf(openWithoutPassword, { operation: "protect" }).pageCount).toBe(1);
  });

  it.skipIf(!existsSync(CORPUS))("agrees with qpdf's page count and pdfinfo's crop boxes over the corpus", () => {
    let compared = 0;
    const disagreements: string[] = [];
    const refusals = new Map<string, number>();
    // A file that needs its password is always among them.
    const files = corpusSample(pdfFiles(CORPUS), ["debian/pdf-example-password.original.pdf"], "corpus security inspection");
    for (const file of files) {
      const bytes = new Uint8Array(readFileSync(file));
      let inspected;
      try {
        inspected = engine.inspectSecurityPdf(bytes, { operation: "protect" });
      } catch (e) {
        const error = e as Error & { code?: string };
        expect(["INVALID_PDF", "PDF_PASSWORD", "PDF_UNSUPPORTED"], `${file}: ${error.message}`).toContain(error.code);
        refusals.set(error.code!, (refusals.get(error.code!) ?? 0) + 1);
        continue;
      }
      const pages = qpdfPages(file);
      if (pages === null) continue;
      const boxes = cropBoxes(file, pages);
      // Only files whose every page pdfinfo can read (it skips direct page objects).
      if (!boxes || boxes.filter(Boolean).length !== pages) continue;
      compared++;
      const where = file.slice(CORPUS.length + 1);
      if (inspected.pageCount !== pages || inspected.pages.length !== pages) {
        disagreements.push(`${where}: ${inspected.pageCount} pages, qpdf ${pages}`);
        continue;
      }
      inspected.pages.forEach((p, i) => {
        const box = boxes[i];
        if (!box || p.bounds.some((v, k) => Math.abs(v - box[k]) > 0.01)) disagreements.push(`${where} page ${i + 1}: ${p.bounds} pdfinfo ${box}`);
      });
    }
    expect(disagreements).toEqual([]);
    expect(compared).toBeGreaterThan(corpusFull ? 500 : files.length / 2);
    // The corpus holds files that need a password and damaged ones.
    expect(refusals.get("PDF_PASSWORD") ?? 0).toBeGreaterThan(0);
    // Two outside programs per file: minutes over the whole corpus on a busy machine.
  }, 900_000);
});
