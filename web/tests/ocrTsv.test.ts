import { describe, expect, it } from "vitest";
import {
  OcrTextError,
  TOO_MUCH_EXISTING_TEXT,
  TOO_MUCH_OCR_TEXT,
  UNSUPPORTED_TEXT_DIMENSIONS,
  cjkAwareSpace,
  dropCoveredWords,
  parseOcrTsv,
  type OcrViewport,
} from "../src/ocr/tsv";

const HEADER = "level\tpage_num\tblock_num\tpar_num\tline_num\tword_num\tleft\ttop\twidth\theight\tconf\ttext";

// A 612 × 792 page at 200 dpi, unturned: pixels down from the top-left corner.
const SCALE = 200 / 72;
const viewport: OcrViewport = {
  width: 612 * SCALE,
  height: 792 * SCALE,
  rotation: 0,
  viewBox: [0, 0, 612, 792],
  convertToPdfPoint: (x, y) => [x / SCALE, 792 - y / SCALE],
};

function tsv(rows: Array<[string, number, number, number, number, number | string, string?]>) {
  return [
    HEADER,
    "1\t1\t0\t0\t0\t0\t0\t0\t1700\t2200\t-1\t",
    ...rows.map(([line, left, top, width, height, conf, text]) => {
      const [block, par, ln] = line.split(":");
      return `5\t1\t${block}\t${par}\t${ln}\t1\t${left}\t${top}\t${width}\t${height}\t${conf}\t${text ?? ""}`;
    }),
  ].join("\n");
}

describe("parseOcrTsv", () => {
  it("joins words of a line with a space and lines with a break, offsets and quads in points", () => {
    const result = parseOcrTsv(
      tsv([
        ["1:1:1", 100, 200, 300, 50, 96.5, "Tarvik"],
        ["1:1:1", 450, 200, 500, 50, 91, "recognises"],
        ["1:1:2", 100, 300, 200, 50, 120, "2024"],
      ]),
      3,
      "eng",
      viewport,
    );
    expect(result.text).toBe("Tarvik recognises\n2024");
    expect(result.words.map((w) => [w.text, w.start, w.end, w.confidence])).toEqual([
      ["Tarvik", 0, 6, 96.5],
      ["recognises", 7, 17, 91],
      ["2024", 18, 22, 100],
    ]);
    expect(result.words[0].quad).toEqual([36, 720, 144, 720, 144, 702, 36, 702]);
    expect(result).toMatchObject({ version: 1, page: 3, language: "eng", rotation: 0, viewBox: [0, 0, 612, 792] });
  });

  it.each([
    ["blank text", [["1:1:1", 10, 10, 20, 20, 90, "   "]]],
    ["zero width", [["1:1:1", 10, 10, 0, 20, 90, "a"]]],
    ["negative confidence", [["1:1:1", 10, 10, 20, 20, -1, "a"]]],
    ["negative left", [["1:1:1", -1, 10, 20, 20, 90, "a"]]],
    ["not a number", [["1:1:1", 10, 10, 20, 20, "x", "a"]]],
    ["3 pixels past the right edge", [["1:1:1", 1700 - 17, 10, 20, 20, 90, "a"]]],
  ] as const)("skips a word with %s", (_, rows) => {
    const result = parseOcrTsv(tsv(rows as never), 1, "eng", viewport);
    expect(result.words).toEqual([]);
    expect(result.text).toBe("");
  });

  it("keeps a word 2 pixels past the edge and joins split text columns", () => {
    const text = [HEADER, "5\t1\t1\t1\t1\t1\t1682\t10\t20\t20\t90\tA\t\tB"].join("\n");
    expect(parseOcrTsv(text, 1, "eng", viewport).words.map((w) => w.text)).toEqual(["A B"]);
  });

  it.each([
    ["jpn", ["日本", "語"], "日本語"],
    ["jpn", ["日本", "Tarvik"], "日本 Tarvik"],
    ["chi_sim", ["中文", "。"], "中文。"],
    ["eng", ["日本", "語"], "日本 語"],
  ])("CJK-aware space in %s: %j", (language, parts, text) => {
    const rows = parts.map((p, i) => ["1:1:1", 10 + i * 100, 10, 50, 20, 90, p]);
    expect(parseOcrTsv(tsv(rows as never), 1, language as never, viewport).text).toBe(text);
  });

  it("refuses what is not text, longer than 5,000,000 characters, or more than 20,000 words", () => {
    expect(() => parseOcrTsv(42, 1, "eng", viewport)).toThrow(TOO_MUCH_OCR_TEXT);
    expect(() => parseOcrTsv("x".repeat(5_000_001), 1, "eng", viewport)).toThrow(OcrTextError);
    const rows = Array.from({ length: 20_001 }, () => ["1:1:1", 10, 10, 5, 5, 90, "a"]);
    expect(() => parseOcrTsv(tsv(rows as never), 1, "eng", viewport)).toThrow(TOO_MUCH_OCR_TEXT);
  });

  it("takes a turned viewport's rotation", () => {
    expect(parseOcrTsv(HEADER, 1, "eng", { ...viewport, rotation: -90 }).rotation).toBe(270);
  });
});

describe("dropCoveredWords", () => {
  // Three words on one line, a fourth below; quads in points.
  const result = parseOcrTsv(
    tsv([
      ["1:1:1", 100 * SCALE, (792 - 712) * SCALE, 100 * SCALE, 12 * SCALE, 90, "half"],
      ["1:1:1", 300 * SCALE, (792 - 712) * SCALE, 90 * SCALE, 12 * SCALE, 90, "third"],
      ["1:1:1", 450 * SCALE, (792 - 712) * SCALE, 50 * SCALE, 12 * SCALE, 90, "free"],
      ["1:1:2", 100 * SCALE, (792 - 612) * SCALE, 50 * SCALE, 12 * SCALE, 90, "below"],
    ]),
    1,
    "eng",
    viewport,
  );
  // A text item of size 10 from y 702 (ascent 1, descent 0: boxes 702..712 high with a style).
  const item = (x: number, width: number) => ({ str: "x", transform: [10, 0, 0, 10, x, 700], width, fontName: "f" });
  const styles = { f: { ascent: 1.2, descent: 0 } };

  it("drops a word half covered and keeps one a third covered, rebuilding text and offsets", () => {
    // Item boxes: x..x+width, y 700..712; the words span 700..712.
    const kept = dropCoveredWords(result, { items: [item(100, 50), item(300, 30)], styles });
    expect(kept.words.map((w) => w.text)).toEqual(["third", "free", "below"]);
    expect(kept.text).toBe("third free\nbelow");
    expect(kept.words.map((w) => [w.start, w.end])).toEqual([
      [0, 5],
      [6, 10],
      [11, 16],
    ]);
  });

  it("leaves the result itself when nothing is covered; skips blank and odd items", () => {
    const items = [
      { str: " ", transform: [10, 0, 0, 10, 100, 700], width: 100 },
      { str: "x", transform: [10, 0, 0, 10, 100, 700], width: 0 },
      { str: "x", transform: [10, 0, 0], width: 100 },
      { transform: [10, 0, 0, 10, 100, 700], width: 100 },
    ];
    expect(dropCoveredWords(result, { items, styles: {} })).toBe(result);
  });

  it("uses 0.8 and -0.2 without a style", () => {
    // Size 10 at baseline 704: box 702..712 covers "half" fully.
    const items = [{ str: "x", transform: [10, 0, 0, 10, 100, 704], width: 100, fontName: "none" }];
    expect(dropCoveredWords(result, { items }).words.map((w) => w.text)).toEqual(["third", "free", "below"]);
  });

  it("refuses too many items, an item of more than 4,096 cells, too many cell entries", () => {
    const many = Array.from({ length: 50_001 }, () => item(0, 1));
    expect(() => dropCoveredWords(result, { items: many, styles })).toThrow(TOO_MUCH_EXISTING_TEXT);
    const huge = { str: "x", transform: [1000, 0, 0, 1000, 0, 0], width: 100_000 };
    expect(() => dropCoveredWords(result, { items: [huge] })).toThrow(UNSUPPORTED_TEXT_DIMENSIONS);
    // About 3,700 cells each: sixty of them pass 200,000 entries.
    const wide = Array.from({ length: 60 }, () => ({ str: "x", transform: [3840, 0, 0, 3840, 0, 0], width: 3840 }));
    expect(() => dropCoveredWords(result, { items: wide.slice(0, 50) })).not.toThrow();
    expect(() => dropCoveredWords(result, { items: wide })).toThrow(TOO_MUCH_EXISTING_TEXT);
  });
});

describe("cjkAwareSpace", () => {
  it.each([
    ["jpn", "ひらがな", "カタカナ", ""],
    ["jpn", "漢字", "ＡＢ", ""],
    ["jpn", "a", "漢", " "],
    ["chi_sim", "中", "、", ""],
    ["deu", "中", "文", " "],
  ])("%s %s|%s", (language, before, next, space) => {
    expect(cjkAwareSpace(language, before, next)).toBe(space);
  });
});
