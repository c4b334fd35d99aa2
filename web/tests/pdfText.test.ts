// @vitest-environment node
// The text editor in the page engine (the real WebAssembly module under Node): the
// inspection session, one-off inspection and replacement, with the editor's sentences.
import { beforeAll, describe, expect, it } from "vitest";
import { loadPageEngine, type PageEngine } from "../src/engine/pageEngine";
import { engineBuilt, wasmBinary } from "./engineModule";
import { writePdf } from "./pdfBuild";

function pdf(lines: string[], rotate = 0): Uint8Array {
  const content = lines.map((text, i) => `BT /F1 14 Tf 72 ${700 - 40 * i} Td (${text}) Tj ET`).join("\n");
  return writePdf([
    "<< /Type /Catalog /Pages 2 0 R >>",
    "<< /Type /Pages /Kids [4 0 R 6 0 R] /Count 2 /MediaBox [0 0 612 792] /Resources << /Font << /F1 3 0 R >> >> >>",
    "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>",
    `<< /Type /Page /Parent 2 0 R /Contents 5 0 R /Rotate ${rotate} >>`,
    `<< /Length ${content.length} >>\nstream\n${content}\nendstream`,
    "<< /Type /Page /Parent 2 0 R >>",
  ]);
}

const failure = (fn: () => unknown) => {
  try {
    fn();
    return null;
  } catch (e) {
    return (e as Error).message;
  }
};

describe.skipIf(!engineBuilt)("text editing in the page engine", () => {
  let engine: PageEngine;
  beforeAll(async () => {
    engine = await loadPageEngine({ wasmBinary: wasmBinary() });
  });

  it("inspects pages through a session until it is destroyed", () => {
    const session = engine.createPdfTextInspectionSession();
    const first = session.load(pdf(["Total: 100", "Second line"]), 1, null);
    expect(first.pageCount).toBe(2);
    expect(first.lines.map((l) => [l.text, l.editable, l.fontName])).toEqual([
      ["Total: 100", true, "Helvetica"],
      ["Second line", true, "Helvetica"],
    ]);
    const empty = session.inspectPage(2);
    expect(empty.lines).toEqual([]);
    expect(empty.unsupportedReason).toBe("This page has no editable text. Scanned pages require OCR.");
    expect(failure(() => session.inspectPage(3))).toBe("Choose a valid PDF page.");
    session.destroy();
    expect(failure(() => session.inspectPage(1))).toBe("Choose a PDF page before editing its text.");
  });

  it("replaces a line, and refuses with the editor's sentences", () => {
    const bytes = pdf(["Total: 100", "Second line"]);
    const line = engine.inspectPdfText(bytes, 1, null).lines[0];
    const result = engine.replacePdfText(bytes, 1, line.lineIds[0], "Total: 100", "Total: 010", { fitToOriginalWidth: true });
    expect([result.fontSubstituted, result.horizontalScale, result.outputFontName]).toEqual([false, 1, "Helvetica"]);
    const again = engine.inspectPdfText(result.bytes, 1, null);
    expect(again.lines.map((l) => l.text)).toEqual(["Total: 010", "Second line"]);
    expect(failure(() => engine.replacePdfText(bytes, 1, line.lineIds[0], "Total: 1", "x", { fitToOriginalWidth: true }))).toBe(
      "The selected text has changed. Select it again.",
    );
    expect(failure(() => engine.replacePdfText(bytes, 1, line.lineIds[0], "Total: 100", "a\nb", { fitToOriginalWidth: true }))).toBe(
      "Enter a short, single-line replacement.",
    );
    const rotated = pdf(["Total: 100"], 90);
    expect(engine.inspectPdfText(rotated, 1, null).lines[0].reason).toBe("Text editing currently supports unrotated PDF pages.");
    expect(failure(() => engine.inspectPdfText(new Uint8Array(3), 1, null))).toBe("Choose a PDF smaller than 100 MB.");
    expect(failure(() => engine.inspectPdfText("x" as unknown as Uint8Array, 1, null))).toBe("Choose a PDF smaller than 100 MB.");
  });
});
