// The viewer's rules that need no browser: zoom steps and fits, stored views, the page memory
// window, bookmarks, thumbnail rows, the outline's current row, the presentation timer, and the
// page text index with the find box's search underneath.
import { beforeEach, describe, expect, it } from "vitest";
import { defaultScale, fitScale, usableArea, zoomInFrom, zoomOutFrom, type FitInput } from "../src/viewer/zoom";
import { parseViewState } from "../src/storage/readingPosition";
import { pagesToKeep } from "../src/viewer/pageMemory";
import { MAX_BOOKMARKS, readBookmarks, toggledBookmarks, writeBookmarks, type PageBookmark } from "../src/viewer/bookmarks";
import { layout, rowsToShow } from "../src/viewer/thumbnailLayout";
import { currentRow, shownRows, type OutlineRow } from "../src/viewer/outline";
import { formatTimer, laserTrail } from "../src/viewer/presentation";
import { dottedVariants, libraryQuery } from "../src/find/findCore";
import { findQuoteInIndex, indexFromItems, matchFromSpan, searchDocumentText, type DocumentSource } from "../src/actionTools/pageText";
import { lineEnd, nearestBox, offsetAcross, type TextBox } from "../src/viewer/textCaret";
import { isEditing } from "../src/viewer/typing";

describe("zoom steps", () => {
  it.each([
    [2, 2, 1.5],
    [0.6, 0.75, 0.5],
    [1.003, 1.25, 0.75],
    [1, 1.25, 0.75],
    [0.1, 0.5, 0.5],
    [25, 2, 2],
  ])("from %s: in %s, out %s", (scale, up, down) => {
    expect(zoomInFrom(scale)).toBe(up);
    expect(zoomOutFrom(scale)).toBe(down);
  });
});

describe("fits over the usable area", () => {
  const input = (over: Partial<FitInput>): FitInput => ({ scale: 1, usableWidth: 1200, usableHeight: 800, spreadWidth: 816, tallestHeight: 1056, landscape: false, ...over });

  it("takes the width less 28 and the height less 24, auto at most 1.25 and height-bound only for landscape pages", () => {
    expect(fitScale("page-width", input({}))).toBeCloseTo((1200 - 28) / 816, 6);
    expect(fitScale("page-fit", input({}))).toBeCloseTo((800 - 24) / 1056, 6);
    expect(fitScale("auto", input({}))).toBe(1.25);
    expect(fitScale("auto", input({ usableWidth: 899 - 0 }))).toBeCloseTo((899 - 28) / 816, 6);
    // A landscape slide: the height bounds auto too.
    expect(fitScale("auto", input({ spreadWidth: 1280, tallestHeight: 720, landscape: true, usableHeight: 600 }))).toBeCloseTo(576 / 720, 6);
  });

  it("opens a slide deck at page-fit and a narrow window at page-width", () => {
    expect(defaultScale(true, 1920)).toBe("page-fit");
    expect(defaultScale(false, 899)).toBe("page-width");
    expect(defaultScale(false, 900)).toBe("auto");
  });

  it("leaves out side panels that cover an edge of the viewing area", () => {
    const container = { left: 0, top: 50, right: 1000, bottom: 800 };
    const area = usableArea(container, [
      { left: 0, top: 50, right: 104, bottom: 800 },
      { left: 700, top: 50, right: 1000, bottom: 800 },
      { left: 300, top: 900, right: 400, bottom: 950 },
    ]);
    expect(area).toEqual({ left: 104, top: 50, right: 700, bottom: 800 });
  });
});

describe("stored views", () => {
  const base = { page: 3, scale: "page-width", rotation: 90, sidebar: false, spread: true };
  it.each([
    ["a rotation of 45", { ...base, rotation: 45 }],
    ["a scale of 30", { ...base, scale: 30 }],
    ["a scale of 0.05", { ...base, scale: 0.05 }],
    ["page 0", { ...base, page: 0 }],
    ["a fractional page", { ...base, page: 1.5 }],
    ["no sidebar flag", { page: 1, scale: 1, rotation: 0, spread: false }],
  ])("ignores %s", (_name, value) => {
    expect(parseViewState(JSON.stringify(value))).toBeNull();
  });

  it("keeps a sound view, reads numeric text scales and drops only a bad viewport width", () => {
    expect(parseViewState(JSON.stringify({ ...base, scale: "1.5", top: 12, viewportWidth: -4 }))).toEqual({ ...base, scale: 1.5, top: 12 });
    expect(parseViewState("not json")).toBeNull();
  });
});

describe("the page memory window", () => {
  it("keeps rendered pages near the view, nearest first, up to the cap", () => {
    const rendered = Array.from({ length: 40 }, (_, i) => i + 1);
    const kept = pagesToKeep(20, 21, 2, false, rendered);
    expect(kept.size).toBe(12);
    expect(kept.has(20) && kept.has(21) && kept.has(15) && kept.has(26)).toBe(true);
    expect(kept.has(14) || kept.has(27)).toBe(false);
    expect(pagesToKeep(20, 21, 2, true, rendered).size).toBe(14);
  });
});

describe("page bookmarks", () => {
  beforeEach(() => localStorage.clear());

  it("refuses the 5,001st bookmark and toggles an existing one off", () => {
    const full: PageBookmark[] = Array.from({ length: MAX_BOOKMARKS }, (_, i) => ({ page: i + 1, createdAt: i }));
    expect(() => toggledBookmarks(full, MAX_BOOKMARKS + 1, MAX_BOOKMARKS + 1)).toThrow("Bookmark limit reached");
    expect(toggledBookmarks(full, 7, MAX_BOOKMARKS + 1)).toHaveLength(MAX_BOOKMARKS - 1);
    expect(() => toggledBookmarks([], 0, 3)).toThrow("Invalid bookmark page");
  });

  it("stores under the document's key and removes the key with the last bookmark", () => {
    writeBookmarks("pdf:abc", [{ page: 2, createdAt: 1 }], 3);
    expect(readBookmarks("pdf:abc", 3).items.map((b) => b.page)).toEqual([2]);
    writeBookmarks("pdf:abc", [], 3);
    expect(Object.keys(localStorage).filter((k) => k.includes("page-bookmarks"))).toEqual([]);
  });
});

describe("thumbnail rows", () => {
  it("lays out three columns in a wide panel and makes rows only near the view", () => {
    const sizes = Array.from({ length: 3000 }, () => ({ width: 612, height: 792 }));
    const grid = layout(400, sizes);
    expect(grid.columns).toBe(3);
    expect(grid.rowTops).toHaveLength(1000);
    const [first, last] = rowsToShow(grid, grid.rowTops[500], 800);
    expect(first).toBeGreaterThan(480);
    expect(last - first).toBeLessThan(30);
    expect(layout(200, sizes).columns).toBe(2);
  });
});

describe("the outline's current row", () => {
  const row = (id: number, page: number | null, parent: number | null = null): OutlineRow =>
    ({ id, page, parent, depth: parent === null ? 0 : 1, children: [], title: `r${id}` }) as unknown as OutlineRow;
  const rows = [row(0, 1), row(1, 3), row(2, 4, 1), row(3, 4), row(4, 6)];

  it("is the row with the highest page at or before the current one, first among equals", () => {
    expect(currentRow(rows, 5, null)).toBe(2);
    expect(currentRow(rows, 2, null)).toBe(0);
    expect(currentRow([row(0, 9)], 2, 0)).toBe(0);
    expect(shownRows(rows, new Set()).map((r) => r.id)).toEqual([0, 1, 3, 4]);
  });
});

describe("presentation", () => {
  it("shows the talk timer as minutes and seconds, and fades the laser trail", () => {
    expect(formatTimer(0)).toBe("00:00");
    expect(formatTimer(754)).toBe("12:34");
    const trail = laserTrail(
      [
        { x: 1, y: 1, at: 0 },
        { x: 2, y: 2, at: 900 },
      ],
      1_000,
    );
    expect(trail).toHaveLength(1);
  });
});

// A page of text items as the renderer reports them: one item per line at 12 points.
function textDocument(pages: string[][]): DocumentSource {
  return {
    numPages: pages.length,
    async getPage(n: number) {
      const lines = pages[n - 1];
      return {
        view: [0, 0, 612, 792],
        async getTextContent() {
          return { items: lines.map((str, i) => ({ str, transform: [12, 0, 0, 12, 72, 720 - i * 15], width: str.length * 6, height: 12, hasEOL: true })) };
        },
      };
    },
  };
}

describe("the page text index and the document search", () => {
  it("finds every occurrence in page order, up to the limit", async () => {
    const doc = textDocument([["alpha beta alpha"], ["no match here"], ["alpha"]]);
    const all = await searchDocumentText(doc, "alpha", {});
    expect(all.map((m) => m.page)).toEqual([1, 1, 3]);
    expect((await searchDocumentText(doc, "alpha", {}, 2)).length).toBe(2);
  });

  it("with whole words, a digit after the word blocks it and an underscore does not", async () => {
    const doc = textDocument([["count2 count_ count"]]);
    const found = await searchDocumentText(doc, "count", { entireWord: true });
    expect(found.map((m) => m.matchedText)).toEqual(["count", "count"]);
  });

  it("folds the four Turkish i letters together without Match case, and keeps them apart with it", async () => {
    const doc = textDocument([["KIRMIZI ırmak İzmir"]]);
    expect((await searchDocumentText(doc, "ırmak", {})).length).toBe(1);
    expect((await searchDocumentText(doc, "izmir", {})).length).toBe(1);
    expect((await searchDocumentText(doc, "izmir", { caseSensitive: true })).length).toBe(0);
  });

  it("finds a sentence broken over lines with a hyphen only through the tolerant fall-back", async () => {
    const doc = textDocument([["The results were signifi-", "cant in every trial we ran."]]);
    const sentence = "The results were significant in every trial";
    expect((await searchDocumentText(doc, sentence, {})).length).toBe(1);
    expect((await searchDocumentText(doc, sentence, { caseSensitive: true })).length).toBe(0);
    expect((await searchDocumentText(doc, sentence, { entireWord: true })).length).toBe(0);
  });

  it("gives rectangles for a span of items and for a quoted passage", () => {
    const index = indexFromItems(1, [0, 0, 612, 792], [
      { str: "First line", transform: [12, 0, 0, 12, 72, 720], width: 60, height: 12, hasEOL: true },
      { str: "Second line", transform: [12, 0, 0, 12, 72, 705], width: 66, height: 12, hasEOL: true },
    ])!;
    const both = matchFromSpan(index, 0, 6, 1, 5)!;
    expect(both.lineRects).toHaveLength(2);
    expect(both.matchedText).toBe("line Second");
    expect(matchFromSpan(index, 1, 0, 5, 0)).toBeNull();
    const quoted = findQuoteInIndex(index, "first, line second!");
    expect(quoted).toHaveLength(1);
    expect(quoted[0].page).toBe(1);
  });

  it("places a word along a line by the widths of the letters before it, by their count only when nothing measures", () => {
    // A line in one item whose narrow letters come first: "iiii mmmm" over 170 points.
    const advance: Record<string, number> = { i: 1, m: 3, " ": 1 };
    const widths = (text: string) => [...text].reduce((sum, ch) => sum + advance[ch], 0);
    const item = { str: "iiii mmmm", transform: [12, 0, 0, 12, 72, 720], width: 170, height: 12, fontName: "f1" };
    const styles = { f1: { fontFamily: "serif" } };
    // [what, styles, measure, share of the line before "mmmm", share taken by "iiii"]
    const cases: [string, Parameters<typeof indexFromItems>[3], ((text: string, family: string) => number) | undefined, number, number][] = [
      ["measured in the item's family", styles, (text, family) => (family === "serif" ? widths(text) : NaN), 5 / 17, 4 / 17],
      ["no family for the item", undefined, widths, 5 / 9, 4 / 9],
      ["a measure that answers nothing", styles, () => 0, 5 / 9, 4 / 9],
    ];
    for (const [what, itemStyles, measure, before, narrow] of cases) {
      const index = indexFromItems(1, [0, 0, 612, 792], [item], itemStyles, measure)!;
      const word = matchFromSpan(index, 0, 5, 0, 8)!;
      expect(word.matchedText, what).toBe("mmmm");
      expect(word.lineRects[0][0], what).toBeCloseTo(72 + 170 * before - 1, 6);
      expect(word.lineRects[0][2], what).toBeCloseTo(72 + 170 + 1, 6);
      const first = matchFromSpan(index, 0, 0, 0, 3)!;
      expect(first.lineRects[0][0], what).toBeCloseTo(72 - 1, 6);
      expect(first.lineRects[0][2], what).toBeCloseTo(72 + 170 * narrow + 1, 6);
    }
  });
});

describe("the dotted and dotless variants", () => {
  it("sends ı and İ as both spellings without Match case, and the query itself with it", () => {
    expect(new Set(dottedVariants("ılık"))).toEqual(new Set(["ılık", "ilık", "ılik", "ilik"]));
    expect(libraryQuery("ılık", true)).toBe("ılık");
    expect(libraryQuery("plain", false)).toBe("plain");
    expect(Array.isArray(libraryQuery("ılık", false))).toBe(true);
  });
});

describe("the place in the text a point of a drag stands for", () => {
  // Two lines of two boxes each, a paragraph gap, one more line; then a box of a second column.
  const box = (left: number, right: number, top: number): TextBox => ({ left, right, top, bottom: top + 12 });
  const boxes = [box(10, 60, 0), box(64, 120, 0), box(10, 50, 15), box(54, 90, 15), box(10, 100, 60), box(200, 260, 60)];
  it.each([
    ["on a box", 30, 5, 0],
    ["past the end of a line", 400, 20, 3],
    ["in the left margin of a line", 0, 20, 2],
    ["between two boxes of a line, nearer the second", 63, 5, 1],
    ["in the gap, nearer the line above", 40, 35, 2],
    ["in the gap, nearer the line below", 40, 50, 4],
    ["below everything, under the second column", 230, 300, 5],
    ["above everything", 80, -40, 1],
  ])("%s", (_, x, y, index) => {
    expect(nearestBox(boxes, x, y)).toBe(index);
  });
  it("takes a line's first and last boxes, stopping at another line or a column going back", () => {
    expect([lineEnd(boxes, 3, false), lineEnd(boxes, 2, true), lineEnd(boxes, 4, true), lineEnd(boxes, 5, false)]).toEqual([2, 3, 5, 4]);
    // A box of the next line in text order that lies further left ends the line.
    expect(lineEnd([box(10, 60, 0), box(64, 120, 0), box(10, 50, 0)], 0, true)).toBe(1);
  });
  it("answers no box for none, or only empty ones", () => {
    expect(nearestBox([], 1, 1)).toBe(-1);
    expect(nearestBox([{ left: 5, right: 5, top: 0, bottom: 10 }], 1, 1)).toBe(-1);
  });
  it("puts a point across a box at the character it falls on, and outside it at an end", () => {
    expect([offsetAcross(box(10, 110, 0), 0, 10), offsetAcross(box(10, 110, 0), 56, 10), offsetAcross(box(10, 110, 0), 500, 10)]).toEqual([0, 5, 10]);
  });
});

describe("where letters are typed rather than shortcuts", () => {
  it("is a text field or a pdf.js editor open for typing, not a selected one nor a button", () => {
    document.body.innerHTML = `
      <textarea id="area"></textarea><input id="field"><button id="button"></button><div id="plain" tabindex="0"></div>
      <div class="annotationEditorLayer">
        <div id="typing" class="freeTextEditor" tabindex="0"><div class="internal" contenteditable="true"></div></div>
        <div id="selected" class="freeTextEditor" tabindex="0"><div class="internal" contenteditable="false"></div></div>
        <div id="highlight" class="highlightEditor" tabindex="0"></div>
      </div>`;
    const editing = (id: string) => isEditing(document.getElementById(id));
    expect(["area", "field", "typing", "button", "plain", "selected", "highlight"].map(editing)).toEqual([true, true, true, false, false, false, false]);
  });
});
