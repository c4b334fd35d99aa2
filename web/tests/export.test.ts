// @vitest-environment node
// Export's rules over fragments made here: lines and cells, tables against paragraphs of words,
// headings, hyphens, two columns with a heading across them, OCR text for empty pages, the
// limits, base names, notes appended page by page, and the three writers (the Word file read
// back by python's zipfile and XML parser).
import { describe, expect, it } from "vitest";
import { execFileSync } from "node:child_process";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { appendNotesToExport, baseName, buildLines, cleanText, extractDocumentText, layoutPage, markParagraph, type DocumentText, type ExportPdf, type Fragment } from "../src/export/extract";
import { toMarkdown, toPlainText, writeExportFile } from "../src/export/writers";
import type { MarkSnapshot } from "../src/marks/types";

const frag = (text: string, x: number, y: number, height = 10): Fragment => ({ text, x, y, width: text.length * height * 0.5, height });

// A fake pdf.js document whose pages hold these fragments (y top-down, as the viewport gives).
function pdfOf(pages: Fragment[][], width = 600): ExportPdf {
  return {
    numPages: pages.length,
    getPage: async (n: number) => ({
      getViewport: () => ({ width, convertToViewportPoint: (x: number, y: number) => [x, y] }),
      getTextContent: async () => ({ items: pages[n - 1].map((f) => ({ str: f.text, transform: [f.height, 0, 0, f.height, f.x, f.y], width: f.width, height: f.height })) }),
    }),
  };
}

describe("layout", () => {
  it("joins fragments into lines with spaces by the gap, and wide gaps into cells", () => {
    const [line] = buildLines([frag("Hello", 0, 100), frag("world", 27, 100.5), frag("far", 200, 99), frag("ab", 217, 100), frag("cd", 227, 100)]);
    expect(line.text).toBe("Hello world far abcd");
    expect(line.cells.map((c) => c.text)).toEqual(["Hello world", "far abcd"]);
  });

  it("a numeric table becomes a table; the same layout with words stays paragraphs", () => {
    const rows = (cells: string[][]) => cells.flatMap((r, i) => r.map((c, j) => frag(c, 50 + j * 150, 100 + i * 14)));
    const numbers = layoutPage(rows([["Year", "Sales", "Costs"], ["2019", "1.5", "2.5"], ["2020", "3.25", "4.0"], ["2021", "5", "6"]]), 600);
    expect(numbers).toEqual([{ kind: "table", rows: [["Year", "Sales", "Costs"], ["2019", "1.5", "2.5"], ["2020", "3.25", "4.0"], ["2021", "5", "6"]] }]);
    const words = layoutPage(rows([["Name", "Town", "Role"], ["Ada", "London", "poet"], ["Alan", "Leeds", "maker"], ["Grace", "Paris", "chief"]]), 600);
    expect(words.every((b) => b.kind === "paragraph")).toBe(true);
  });

  it("headings, paragraph breaks, and a hyphen kept before a line break", () => {
    const blocks = layoutPage([frag("Chapter One", 50, 60, 20), frag("The first line ends in a hy-", 50, 100), frag("phen and goes on", 50, 112), frag("still the same paragraph.", 50, 124), frag("A new one after a gap.", 50, 170)], 600);
    expect(blocks).toEqual([
      { kind: "paragraph", text: "Chapter One", heading: true },
      { kind: "paragraph", text: "The first line ends in a hy-\nphen and goes on still the same paragraph.", heading: false },
      { kind: "paragraph", text: "A new one after a gap.", heading: false },
    ]);
  });

  it("two columns: left then right, a heading across both stays between the groups", () => {
    const fragments: Fragment[] = [];
    for (let i = 0; i < 6; i++) fragments.push(frag(`left one ${i}`, 40, 100 + i * 12), frag(`right one ${i}`, 340, 100 + i * 12));
    fragments.push(frag("A heading that runs across the middle of the page", 150, 200, 16));
    for (let i = 0; i < 6; i++) fragments.push(frag(`left two ${i}`, 40, 240 + i * 12), frag(`right two ${i}`, 340, 240 + i * 12));
    const texts = layoutPage(fragments, 600).map((b) => (b.kind === "paragraph" ? b.text : ""));
    expect(texts).toEqual([
      "left one 0 left one 1 left one 2 left one 3 left one 4 left one 5",
      "right one 0 right one 1 right one 2 right one 3 right one 4 right one 5",
      "A heading that runs across the middle of the page",
      "left two 0 left two 1 left two 2 left two 3 left two 4 left two 5",
      "right two 0 right two 1 right two 2 right two 3 right two 4 right two 5",
    ]);
  });
});

describe("reading a document", () => {
  it("empty pages take saved OCR text, else are listed; progress per page", async () => {
    const progress: number[] = [];
    const text = await extractDocumentText(pdfOf([[frag("Page one text", 50, 100)], [], []]), {
      getOcrText: async (page) => (page === 2 ? "Scanned words\r\n\r\nSecond paragraph" : null),
      onProgress: (p) => progress.push(p.page),
    });
    expect(progress).toEqual([1, 2, 3]);
    expect(text.pages.map((p) => p.source)).toEqual(["embedded", "ocr", "empty"]);
    expect(text.pages[1].blocks).toEqual([
      { kind: "paragraph", text: "Scanned words", heading: false },
      { kind: "paragraph", text: "Second paragraph", heading: false },
    ]);
    expect(text.emptyPages).toEqual([3]);
  });

  it.each([
    ["2,001 pages", pdfOf(Array.from({ length: 2001 }, () => [frag("x", 0, 0)])), {}, "Export supports up to 2,000 pages at a time."],
    ["a page that is not there", pdfOf([[frag("x", 0, 0)]]), { pages: [2] }, "Export supports up to 2,000 pages at a time."],
    ["no text anywhere", pdfOf([[], []]), {}, "No text was found. Run OCR on scanned pages, then export again."],
    ["over 5 million characters", pdfOf([[frag("x".repeat(5_000_001), 0, 0)]]), {}, "This PDF contains too much text to export at once (5 million characters maximum)."],
  ])("refuses %s", async (_name, pdf, options, sentence) => {
    await expect(extractDocumentText(pdf, options)).rejects.toThrow(sentence);
  });

  it("stops on abort", async () => {
    const controller = new AbortController();
    controller.abort();
    await expect(extractDocumentText(pdfOf([[frag("x", 0, 0)]]), { signal: controller.signal })).rejects.toMatchObject({ name: "AbortError" });
  });
});

describe("names and clean text", () => {
  it.each([
    ["report.PDF", "report"],
    ["a/b\\c:d*e?f\"g<h>i|j\u007f.pdf", "a_b_c_d_e_f_g_h_i_j_"],
    ["///", "___"],
    ["  .pdf", "Document"],
    ["\u0001\u0002", "Document"],
    ["x".repeat(200), "x".repeat(180)],
  ])("%j saves as %j", (name, base) => {
    expect(baseName(name)).toBe(base);
  });

  it("line ends, control characters and lone surrogates", () => {
    expect(cleanText("a\r\nb\rc\u0000d\u000be\ud800f")).toBe("a\nb\ncde\ufffdf");
  });
});

describe("notes", () => {
  const text = (): DocumentText => ({
    pages: [
      { page: 1, blocks: [{ kind: "paragraph", text: "Body", heading: false }], source: "embedded" },
      { page: 2, blocks: [], source: "empty" },
    ],
    emptyPages: [2],
  });

  it.each([
    [{ type: "comment", text: "", note: "" }, "Comment"],
    [{ type: "ink", text: "", note: "" }, "Drawing"],
    [{ type: "highlight", text: "marked\nwords", note: " mine " }, '"marked words": mine'],
    [{ type: "freetext", text: "Box", note: "" }, "Box"],
    [{ type: "measure", text: "72.00 pt", note: "wall", data: { kind: "distance" } }, "Distance: 72.00 pt. wall"],
    [{ type: "comment", text: "", note: "n", replies: [{ id: "r", body: " yes ", createdAt: 1 }, { id: "s", body: " ", createdAt: 2 }] }, "n\nyes"],
  ])("%j reads %j", (mark, paragraph) => {
    expect(markParagraph({ data: {}, ...mark } as never)).toBe(paragraph);
  });

  it("each page gets its notes after its blocks; an empty page that receives some is no longer empty", () => {
    const state: MarkSnapshot = {
      note: "Document note",
      marks: [
        { id: "b", type: "comment", page: 1, text: "", note: "On two", color: "#ffd84d", createdAt: 2, data: {} },
        { id: "c", type: "ink", page: 0, text: "", note: "", color: "#ffd84d", createdAt: 3, data: { deleted: true } },
      ],
      embeddedMarks: [{ id: "a", type: "underline", page: 0, text: "under", note: "", color: "#ffd84d", createdAt: 1 }],
    };
    const answers = [{ id: "q", documentId: "d", title: "Answer", body: "Because.", question: "", sourcePages: [], kind: "answer" as const, createdAt: 1, updatedAt: 1 }];
    const out = appendNotesToExport(text(), state, answers, "Notes");
    expect(out.pages[0].blocks.map((b) => (b.kind === "paragraph" ? [b.text, b.heading] : null))).toEqual([
      ["Body", false],
      ["Notes", true],
      ["Document note", false],
      ['"under"', false],
      ["Answer\nBecause.", false],
    ]);
    expect(out.pages[1]).toMatchObject({ source: "embedded", blocks: [{ text: "Notes" }, { text: "On two" }] });
    expect(out.emptyPages).toEqual([]);
    expect(appendNotesToExport(text(), { note: " ", marks: [], embeddedMarks: [] }, [], "Notes")).toEqual(text());
  });
});

describe("writers", () => {
  const doc: DocumentText = {
    pages: [
      { page: 1, blocks: [{ kind: "paragraph", text: "Title *one* & <two>", heading: true }, { kind: "table", rows: [["a|b", "1"], ["c", "2"]] }], source: "embedded" },
      { page: 2, blocks: [{ kind: "paragraph", text: "line one-\nline two", heading: false }], source: "embedded" },
      { page: 3, blocks: [], source: "empty" },
    ],
    emptyPages: [3],
  };

  it("plain text and Markdown", () => {
    expect(toPlainText(doc)).toBe("Title *one* & <two>\n\na|b\t1\nc\t2\n\n\f\n\nline one-\nline two\n\n\f\n\n\n");
    expect(toMarkdown(doc)).toBe("# Title \\*one\\* &amp; \\<two\\>\n\n| a\\|b | 1 |\n| --- | --- |\n| c | 2 |\n\n---\n\nline one-\nline two\n\n---\n\n\n");
  });

  it("the Word document: page breaks, a table, text runs with breaks, the creator and title", async () => {
    const file = await writeExportFile(doc, "docx", "My/Doc.pdf");
    expect(file.name).toBe("My_Doc.docx");
    const dir = mkdtempSync(join(tmpdir(), "docx-"));
    try {
      const path = join(dir, "d.docx");
      writeFileSync(path, file.data);
      const script = `
import json, sys, zipfile, xml.dom.minidom
z = zipfile.ZipFile(sys.argv[1])
d = xml.dom.minidom.parseString(z.read("word/document.xml"))
core = xml.dom.minidom.parseString(z.read("docProps/core.xml"))
W = "http://schemas.openxmlformats.org/wordprocessingml/2006/main"
print(json.dumps({
  "breaks": len([b for b in d.getElementsByTagNameNS(W, "br") if b.getAttributeNS(W, "type") == "page"]),
  "lineBreaks": len([b for b in d.getElementsByTagNameNS(W, "br") if not b.getAttributeNS(W, "type")]),
  "tables": len(d.getElementsByTagNameNS(W, "tbl")),
  "text": [t.firstChild.data if t.firstChild else "" for t in d.getElementsByTagNameNS(W, "t")],
  "fields": len(d.getElementsByTagNameNS(W, "fldSimple")) + len(d.getElementsByTagNameNS(W, "hyperlink")),
  "creator": core.getElementsByTagName("dc:creator")[0].firstChild.data,
  "title": core.getElementsByTagName("dc:title")[0].firstChild.data,
}))`;
      const read = JSON.parse(execFileSync("/usr/bin/python3", ["-c", script, path], { encoding: "utf8" }));
      expect(read).toEqual({ breaks: 2, lineBreaks: 1, tables: 1, text: ["Title *one* & <two>", "a|b", "1", "c", "2", "line one-", "line two"], fields: 0, creator: "Tarvik", title: "My_Doc" });
    } finally {
      rmSync(dir, { recursive: true, force: true });
    }
  });
});
