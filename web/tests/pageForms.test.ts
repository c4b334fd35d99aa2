// @vitest-environment node
// The page engine's form operations in Node: the real WebAssembly module, its standard
// fonts fetched on demand from Debian's Liberation files as the worker fetches them.
import { describe, expect, it } from "vitest";
import { spawnSync } from "node:child_process";
import { existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { liberationDir } from "../build/pageAssets";
import { EngineError } from "../src/engine/errors";
import type { FormInspection } from "../src/engine/forms";
import { createBrowserAssetProvider, loadPageEngine, type PageEngine } from "../src/engine/pageEngine";
import { engineBuilt, wasmBinary } from "./engineModule";
import { makeFormPdf } from "./formPdf";

const fontsThere = existsSync(join(liberationDir, "LiberationSans-Regular.ttf"));
const qpdfThere = spawnSync("qpdf", ["--version"]).status === 0;

async function engineWithFonts(): Promise<{ engine: PageEngine; fetched: string[] }> {
  const engine = await loadPageEngine({ wasmBinary: wasmBinary() });
  const fetched: string[] = [];
  const fetchImpl = (async (url: string) => {
    const file = new URL(url).pathname.split("/").pop()!;
    fetched.push(file);
    return new Response(readFileSync(join(liberationDir, file)));
  }) as unknown as typeof fetch;
  engine.setAssetProvider(
    createBrowserAssetProvider({ base: "/", standardFonts: "fonts/standard", cmaps: "c", wasm: "w", ocrFonts: "o" }, fetchImpl),
  );
  return { engine, fetched };
}

function qpdf(bytes: Uint8Array, ...args: string[]) {
  const dir = mkdtempSync(join(tmpdir(), "tarvik-forms-"));
  try {
    const file = join(dir, "in.pdf");
    writeFileSync(file, bytes);
    const r = spawnSync("qpdf", [...args, file], { encoding: "utf8" });
    return { status: r.status, out: r.stdout + r.stderr };
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}

// qpdf's output file for the input and its arguments.
function qpdfOut(bytes: Uint8Array, ...args: string[]): Uint8Array {
  const dir = mkdtempSync(join(tmpdir(), "tarvik-forms-"));
  try {
    writeFileSync(join(dir, "in.pdf"), bytes);
    const r = spawnSync("qpdf", [join(dir, "in.pdf"), ...args, join(dir, "out.pdf")], { encoding: "utf8" });
    if (r.status !== 0) throw new Error(`qpdf failed: ${r.stderr}`);
    return new Uint8Array(readFileSync(join(dir, "out.pdf")));
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}

const failureOf = (fn: () => unknown) => {
  try {
    fn();
  } catch (error) {
    if (error instanceof EngineError) return { code: error.code, message: error.message };
    throw error;
  }
  throw new Error("expected a failure");
};

describe.skipIf(!engineBuilt || !fontsThere)("form operations in the page engine", () => {
  it("inspects fields and page text, fills with fonts fetched on demand, and reads the values back", async () => {
    const { engine, fetched } = await engineWithFonts();
    const input = makeFormPdf();
    const copy = input.slice();
    const inspection: FormInspection = engine.inspectPdfForms(input);
    expect(Object.keys(inspection)).toEqual(["pageCount", "fields", "pagesTextItems"]);
    expect(inspection.pageCount).toBe(2);
    expect(inspection.fields.map((f) => [f.name, f.label, f.type, f.value])).toEqual([
      ["name", "Full name", "text", ""],
      ["agree", "agree", "checkbox", false],
    ]);
    expect(inspection.pagesTextItems.map((p) => [p.page, p.width, p.height, p.items.map((i) => i.text)])).toEqual([
      [1, 612, 792, ["Name:", "I agree"]],
      [2, 612, 792, ["Phone: ______________", "Email address:"]],
    ]);
    const name = inspection.pagesTextItems[0].items[0];
    expect(Object.keys(name)).toEqual(["text", "x", "y", "width", "height"]);
    expect(name.x).toBeCloseTo(72, 0);
    expect(name.y).toBeGreaterThan(50); // y downward: 720 from the bottom of 792
    expect(name.y).toBeLessThan(72);

    const filled = await engine.runWithAsyncAssets(() => engine.applyPdfForms(input, { values: { name: "Ada Lovelace", agree: true } }));
    expect(fetched).toEqual(["LiberationSans-Regular.ttf"]);
    expect(Buffer.from(input).equals(Buffer.from(copy))).toBe(true);
    const again = engine.inspectPdfForms(filled);
    expect(again.fields.map((f) => [f.name, f.value])).toEqual([
      ["name", "Ada Lovelace"],
      ["agree", true],
    ]);
    if (qpdfThere) {
      expect(qpdf(filled, "--check").out).toContain("No syntax or stream encoding errors found");
      const json = JSON.parse(qpdf(filled, "--json=2", "--json-key=acroform").out);
      const values = Object.fromEntries(json.acroform.fields.map((f: { fullname: string; value: string }) => [f.fullname, f.value]));
      expect(values).toEqual({ name: "u:Ada Lovelace", agree: "/Yes" });
    }
  });

  it("creates detected fields on the flat page (page given as text) in a form of their own", async () => {
    const { engine } = await engineWithFonts();
    const flat = engine.inspectPdfForms(makeFormPdf());
    const proposals = engine.detectFlatFormFields(flat.pagesTextItems);
    expect(proposals.map((p) => [p.name, p.label, p.type, p.page])).toEqual([
      ["name", "Name", "text", 1],
      ["phone", "Phone", "text", 2],
      ["email_address", "Email address", "text", 2],
    ]);
    const fresh = proposals.filter((p) => !flat.fields.some((f) => f.name === p.name)).map((p) => ({ ...p, page: String(p.page) }));
    const created = await engine.runWithAsyncAssets(() => engine.applyPdfForms(makeFormPdf(), { createFields: fresh }));
    const after = engine.inspectPdfForms(created);
    expect(after.fields.map((f) => [f.name, f.type, f.widgets[0].page])).toEqual([
      ["name", "text", 1],
      ["agree", "checkbox", 1],
      ["phone", "text", 2],
      ["email_address", "text", 2],
    ]);
    expect(after.fields[2].rect).toEqual(fresh[0].rect);
    if (qpdfThere) expect(qpdf(created, "--check").out).toContain("No syntax or stream encoding errors found");
    // Detection refuses what is not page text.
    expect(failureOf(() => engine.detectFlatFormFields({} as never)).code).toBe("INVALID_INPUT");
  });

  it("refuses encrypted PDFs and XFA forms with the page's sentences", async () => {
    const { engine } = await engineWithFonts();
    const locked = engine.protectPdf({ bytes: makeFormPdf(), openPassword: "secret" });
    const unlock = { code: "UNSUPPORTED", message: "Unlock the PDF before changing its form fields." };
    expect(failureOf(() => engine.applyPdfForms(locked, { values: { name: "x" } }))).toEqual(unlock);
    expect(failureOf(() => engine.inspectPdfForms(locked)).code).toBe("PASSWORD_REQUIRED");
    expect(failureOf(() => engine.applyPdfForms(makeFormPdf("/XFA (x) "), { values: {} }))).toEqual({
      code: "UNSUPPORTED",
      message: "XFA forms are not supported.",
    });
    // Encrypted with an empty open password: it opens, and is refused all the same.
    if (qpdfThere) {
      const readable = qpdfOut(makeFormPdf(), "--encrypt", "", "owner", "256", "--");
      expect(failureOf(() => engine.applyPdfForms(readable, { values: { name: "x" } }))).toEqual(unlock);
      expect(failureOf(() => engine.inspectPdfForms(readable))).toEqual({
        code: "UNSUPPORTED",
        message: "Password-protected PDFs are not supported in Zurez Ovazu yet.",
      });
    }
  });
});
