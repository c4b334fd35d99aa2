// @vitest-environment node
// Table extraction's primitives over positioned text made here: boundaries, rows and columns,
// the limits and their codes, boundary editing, formula protection and the text forms; the
// XLSX read back by unzip, python's zipfile and XML parser, and openpyxl when installed.
import { describe, expect, it } from "vitest";
import { execFileSync, spawnSync } from "node:child_process";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import {
  addBoundary,
  areaBox,
  buildGrid,
  checkGrid,
  gridToCsv,
  gridToLatex,
  gridToMarkdown,
  gridToTsv,
  moveBoundary,
  proposeBoundaries,
  protectFormula,
  tableCandidates,
  TableError,
  type PositionedText,
  type TextItem,
} from "../src/tables/tables";
import { columnName, gridToXlsx } from "../src/tables/xlsx";

const item = (text: string, x: number, y: number, size = 10): TextItem => {
  const width = text.length * size * 0.5;
  return { text, x, y, width, fontSize: size, midX: x + width / 2, midY: y - size / 2 };
};

// Three columns at x 50, 200 and a right-aligned one ending at 450, on a 600 × 800 page.
function table(): PositionedText {
  const rows = [
    ["Name", "City", "Amount"],
    ["Ada Lovelace", "London", "12.50"],
    ["Alan", "Manchester", "1,234.00"],
    ["Grace", "New York", "7.00"],
  ];
  const items: TextItem[] = [];
  rows.forEach((row, r) => {
    const y = 100 + r * 20;
    items.push(item(row[0], 50, y), item(row[1], 200, y));
    const right = item(row[2], 0, y);
    items.push(item(row[2], 450 - right.width, y));
  });
  return { page: 1, width: 600, height: 800, items };
}

const box = areaBox({ page: 1, rotation: 0, region: { left: 0, top: 0, right: 1, bottom: 0.5 } });

const code = (fn: () => unknown) => {
  try {
    fn();
  } catch (error) {
    return error instanceof TableError ? error.code : String(error);
  }
  return null;
};

describe("grids from positioned text", () => {
  it("proposes a boundary in each gap and builds the rows, a multi-word cell and a right-aligned column", () => {
    const text = table();
    const boundaries = proposeBoundaries(text, box);
    expect(boundaries).toHaveLength(2);
    expect(buildGrid(text, box, boundaries)).toEqual([
      ["Name", "City", "Amount"],
      ["Ada Lovelace", "London", "12.50"],
      ["Alan", "Manchester", "1,234.00"],
      ["Grace", "New York", "7.00"],
    ]);
    // Only what lies in the box; none there gives an empty grid.
    expect(buildGrid(text, areaBox({ page: 1, rotation: 0, region: { left: 0, top: 0.6, right: 1, bottom: 1 } }), [])).toEqual([]);
    expect(buildGrid(text, box, [])).toEqual([["Name City Amount"], ["Ada Lovelace London 12.50"], ["Alan Manchester 1,234.00"], ["Grace New York 7.00"]]);
  });

  it.each([
    ["a region outside the page", () => areaBox({ page: 1, rotation: 0, region: { left: 0.5, top: 0, right: 1.2, bottom: 1 } }), "table-region"],
    ["an empty region", () => areaBox({ page: 1, rotation: 0, region: { left: 0.5, top: 0.5, right: 0.5, bottom: 1 } }), "table-region"],
    ["boundaries out of order", () => buildGrid(table(), box, [50, 40]), "table-boundaries"],
    ["30 boundaries", () => buildGrid(table(), box, Array.from({ length: 30 }, (_, i) => i + 1)), "table-boundaries"],
    ["151 rows", () => buildGrid({ page: 1, width: 600, height: 8000, items: Array.from({ length: 151 }, (_, i) => item(`r${i}`, 10, 20 + i * 20)) }, { u: 0, v: 0, width: 1, height: 1 }, []), "table-size"],
    ["a grid of 151 rows", () => checkGrid(Array.from({ length: 151 }, () => ["a"])), "table-size"],
    ["40 × 40", () => checkGrid(Array.from({ length: 40 }, () => Array.from({ length: 40 }, () => "1"))), "table-size"],
    ["uneven rows", () => checkGrid([["a", "b"], ["c"]]), "table-shape"],
    ["a control character", () => checkGrid([["a\u0001"]]), "table-size"],
    ["a cell of 32,768 characters", () => checkGrid([["x".repeat(32_768)]]), "table-size"],
  ])("%s: %s", (_name, fn, expected) => {
    expect(code(fn)).toBe(expected);
  });

  it("boundary editing keeps order and a 0.1 margin; Add goes into the widest column", () => {
    expect(moveBoundary([20, 40, 60], 1, 70)).toEqual([20, 59.9, 60]);
    expect(moveBoundary([20, 40, 60], 0, -5)).toEqual([0.1, 40, 60]);
    expect(addBoundary([20, 40])).toEqual([20, 40, 70]);
    expect(addBoundary([])).toEqual([50]);
    expect(addBoundary(Array.from({ length: 29 }, (_, i) => i + 1))).toHaveLength(29);
  });
});

describe("text forms", () => {
  it.each([
    ["=SUM(A1)", "'=SUM(A1)"],
    ["-12.5%", "-12.5%"],
    ["+1,234.5e3", "+1,234.5e3"],
    [" 42 ", " 42 "],
    ["-", "'-"],
    ["  @cmd", "'  @cmd"],
    ["\ufeff=1+1", "'\ufeff=1+1"],
    ["\tx", "'\tx"],
    ["+49 30 1234", "'+49 30 1234"],
    ["plain", "plain"],
  ])("%j is written %j", (cell, written) => {
    expect(protectFormula(cell)).toBe(written);
  });

  const grid = [
    ["Item", "Note"],
    ["=SUM(A1)", 'say "hi"'],
    ["-12.5%", "a\tb | c"],
  ];

  it("CSV: byte-order mark, quoted cells, CR LF after every row; tab-separated text quotes only when needed", () => {
    expect(gridToCsv(grid)).toBe('\ufeff"Item","Note"\r\n"\'=SUM(A1)","say ""hi"""\r\n"-12.5%","a\tb | c"\r\n');
    expect(gridToTsv(grid)).toBe('Item\tNote\r\n\'=SUM(A1)\t"say ""hi"""\r\n-12.5%\t"a\tb | c"');
  });

  it("Markdown and LaTeX drop blank rows and escape", () => {
    expect(gridToMarkdown([...grid, ["", " "]])).toBe("| Item | Note |\n| --- | --- |\n| =SUM(A1) | say \"hi\" |\n| -12.5% | a b \\| c |");
    expect(gridToLatex([["A & B", "50%"], ["x_1", "~^\\"]], "Table 1")).toBe(
      "\\begin{table}[htbp]\n\\centering\n\\caption{Table 1}\n\\begin{tabular}{lr}\n\\hline\nA \\& B & 50\\% \\\\\n\\hline\nx\\_1 & \\textasciitilde{}\\textasciicircum{}\\textbackslash{} \\\\\n\\hline\n\\end{tabular}\n\\end{table}",
    );
  });
});

describe("the XLSX", () => {
  it("column names are bijective base 26", () => {
    expect([0, 25, 26, 27, 51, 52, 701, 702].map(columnName)).toEqual(["A", "Z", "AA", "AB", "AZ", "BA", "ZZ", "AAA"]);
  });

  it("five stored entries in order, every part XML, the cells as inline strings; unzip and openpyxl agree", () => {
    const wide = [Array.from({ length: 28 }, (_, i) => `h${i + 1}`), Array.from({ length: 28 }, (_, i) => (i === 26 ? `<&"'>` : `${i}`))];
    wide[1][0] = "=SUM(A1)";
    const bytes = gridToXlsx(wide);
    const dir = mkdtempSync(join(tmpdir(), "xlsx-"));
    try {
      const file = join(dir, "t.xlsx");
      writeFileSync(file, bytes);
      expect(execFileSync("unzip", ["-t", file], { encoding: "utf8" })).toContain("No errors detected");
      const script = `
import json, sys, zipfile, xml.dom.minidom
z = zipfile.ZipFile(sys.argv[1])
out = {"names": [i.filename for i in z.infolist()], "methods": [i.compress_type for i in z.infolist()], "flags": [i.flag_bits for i in z.infolist()]}
for i in z.infolist(): xml.dom.minidom.parseString(z.read(i))
doc = xml.dom.minidom.parseString(z.read("xl/worksheets/sheet1.xml"))
out["cells"] = [[c.getAttribute("r"), c.getElementsByTagName("t")[0].firstChild.data if c.getElementsByTagName("t")[0].firstChild else ""] for c in doc.getElementsByTagName("c")]
try:
    import openpyxl
    ws = openpyxl.load_workbook(sys.argv[1]).active
    out["openpyxl"] = [[c.value for c in row] for row in ws.iter_rows()]
    out["title"] = ws.title
except ImportError:
    pass
print(json.dumps(out))`;
      const read = JSON.parse(execFileSync("/usr/bin/python3", ["-c", script, file], { encoding: "utf8" }));
      expect(read.names).toEqual(["[Content_Types].xml", "_rels/.rels", "xl/workbook.xml", "xl/_rels/workbook.xml.rels", "xl/worksheets/sheet1.xml"]);
      expect(read.methods).toEqual([0, 0, 0, 0, 0]);
      expect(read.flags.every((f: number) => f === 0x0800)).toBe(true);
      expect(read.cells[26]).toEqual(["AA1", "h27"]);
      expect(read.cells[28 + 26]).toEqual(["AA2", `<&"'>`]);
      if (read.openpyxl) {
        expect(read.title).toBe("Table");
        expect(read.openpyxl).toEqual(wide);
      } else console.warn("SKIP openpyxl check: python3-openpyxl is not installed");
    } finally {
      rmSync(dir, { recursive: true, force: true });
    }
  });

  it("drops what XML 1.0 forbids, and refuses what the grid's limits refuse", () => {
    const run = spawnSync("/usr/bin/python3", ["-c", "import sys,zipfile,io;z=zipfile.ZipFile(io.BytesIO(sys.stdin.buffer.read()));print(z.read('xl/worksheets/sheet1.xml').decode())"], { input: gridToXlsx([["a\ud800b"]]) });
    expect(run.stdout.toString()).toContain(">ab</t>");
    expect(code(() => gridToXlsx(Array.from({ length: 151 }, () => ["x"])))).toBe("table-size");
  });
});

describe("finding tables", () => {
  it("a caption's rows until the notes, titled with the caption and the page", () => {
    const items = [
      item("Table 2: Results", 50, 100, 12),
      item("Group", 50, 130),
      item("2019", 250, 130),
      item("2020", 350, 130),
      item("A", 50, 150),
      item("1.5", 250, 150),
      item("2.5", 350, 150),
      item("B", 50, 170),
      item("3.25", 250, 170),
      item("4.0", 350, 170),
      item("Notes: figures are rounded.", 50, 200),
      item("A closing paragraph of ordinary text that goes on.", 50, 260),
    ];
    const text: PositionedText = { page: 1, width: 600, height: 800, items };
    const found = tableCandidates(text);
    expect(found.map((f) => f.title)).toEqual(["Table 2: Results (p. 1)"]);
    const grid = buildGrid(text, found[0].box, proposeBoundaries(text, found[0].box));
    expect(grid).toEqual([
      ["Group", "2019", "2020"],
      ["A", "1.5", "2.5"],
      ["B", "3.25", "4.0"],
    ]);
  });
});
