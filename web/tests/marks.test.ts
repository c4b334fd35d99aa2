// The marks without a browser: quad arithmetic and line merging, tool settings and their
// fall-backs, the controller's rules (replies, removal, change of kind, what a save sends to the
// worker, the stored form after a save), the lists' search and filters, and the Markdown exports.
import { beforeEach, describe, expect, it, vi } from "vitest";

const underlines = vi.fn();
vi.mock("../src/pdfTools/clients", () => ({ sessionAnnotationsClient: () => ({ underlines }) }));
const saveNotes = vi.fn(async (_record: unknown) => undefined);
vi.mock("../src/storage/library", () => ({ saveNotes: (record: unknown) => saveNotes(record) }));

import { clipToCanvas, constrained, longEnough, mergeLineRects, pinInk, pinPlace, pinRect, quadsFromBoxes, textQuads } from "../src/marks/geometry";
import { customColour, normaliseRotation, setCustomColour, setTextBoxStyle, textBoxStyle, toolColour, toolLayout } from "../src/marks/settings";
import { MarkController } from "../src/marks/markController";
import type { DocumentMark } from "../src/marks/types";
import { cardText, collectMarks, collectedMarkdown, commentsMarkdown, filterCounts, matchesSearch, noteFileName, noteMarkdown, researchPack, researchPackName, type ListedMark } from "../src/marks/lists";

beforeEach(() => {
  localStorage.clear();
  underlines.mockReset();
  saveNotes.mockClear();
});

describe("selection boxes to quad points", () => {
  it("maps page fractions through the page box and its origin, top edge first", () => {
    const dims = { pageWidth: 600, pageHeight: 800, pageX: 10, pageY: 20 };
    const quads = quadsFromBoxes([{ x: 0.1, y: 0.25, width: 0.5, height: 0.05 }], dims);
    // x1 = 0.1 × 600 + 10, y1 = 0.75 × 800 + 20, x2 = x1 + 300, y2 = y1 − 40
    expect(quads).toEqual([70, 620, 370, 620, 70, 580, 370, 580]);
  });
});

describe("line rectangles merged", () => {
  const r = (left: number, right: number, top = 100, bottom = 112) => ({ left, right, top, bottom });
  it.each([
    ["touching within 2 pixels", [r(10, 50), r(52, 90)], [r(10, 90)]],
    ["a gap of 3 pixels", [r(10, 50), r(53, 90)], [r(10, 50), r(53, 90)]],
    ["same left, tops 1 pixel apart", [r(10, 50, 100, 112), r(40, 80, 101, 113)], [r(10, 80, 100, 113)]],
    ["another line", [r(10, 50), r(10, 50, 120, 132)], [r(10, 50), r(10, 50, 120, 132)]],
    ["empty rectangles", [r(10, 10), r(20, 30)], [r(20, 30)]],
  ])("%s", (_name, input, expected) => {
    expect(mergeLineRects(input)).toEqual(expected);
  });

  it("keeps rectangles whose middle lies on the canvas, clipped to it", () => {
    const canvas = { left: 0, top: 0, right: 100, bottom: 100 };
    const kept = clipToCanvas(
      [
        { left: -10, right: 40, top: 90, bottom: 108 }, // middle 99: kept, clipped
        { left: 10, right: 40, top: 95, bottom: 115 }, // middle 105: dropped
        { left: 100, right: 140, top: 10, bottom: 20 }, // beside the canvas
      ],
      canvas,
    );
    expect(kept).toEqual([{ left: 0, right: 40, top: 90, bottom: 100 }]);
  });
});

describe("text rectangles to quad points", () => {
  // Screen points kept as they are, so each quad reads as the text's top-left, top-right,
  // bottom-left and bottom-right corners on the screen.
  const same = (x: number, y: number): [number, number] => [x, y];
  const across = { left: 10, top: 100, right: 50, bottom: 112 };
  const down = { left: 100, top: 10, right: 112, bottom: 50 };
  it.each([
    ["upright text", [across], 0, [10, 100, 50, 100, 10, 112, 50, 112]],
    ["text running down, its tops to the right", [down], 1, [112, 10, 112, 50, 100, 10, 100, 50]],
    ["text upside down", [across], 2, [50, 112, 10, 112, 50, 100, 10, 100]],
    ["text running up, its tops to the left", [down], 3, [100, 50, 100, 10, 112, 50, 112, 10]],
    // One line of text running down: pieces above one another, touching, become one quad.
    ["a line running down, in two pieces", [down, { left: 100, top: 52, right: 112, bottom: 90 }], 1, [112, 10, 112, 90, 100, 10, 100, 90]],
    ["two upright lines", [across, { ...across, top: 120, bottom: 132 }], 0, [10, 100, 50, 100, 10, 112, 50, 112, 10, 120, 50, 120, 10, 132, 50, 132]],
  ])("%s", (_name, rects, quarters, expected) => {
    expect(textQuads(rects, quarters, same)).toEqual(expected);
  });
});

describe("tool settings", () => {
  it.each([
    ["highlight", "#8fd694", "#8fd694"],
    ["highlight", "#8FD694", "#8fd694"],
    ["highlight", "#123456", "#f5d44a"],
    ["underline", "#6cb8ff", "#6CB8FF"],
    ["strikeout", "not a colour", "#dc2626"],
    ["ink", "#2f5fb3", "#2f5fb3"],
  ] as const)("%s with %s stored uses %s", (tool, stored, used) => {
    localStorage.setItem("tarvik:colour:" + tool, stored);
    expect(toolColour(tool)).toBe(used);
  });

  it("honours a custom colour that was set, not one that wasn't", () => {
    setCustomColour("highlight", "#abcdef");
    expect(customColour("highlight")).toBe("#ABCDEF");
    localStorage.setItem("tarvik:colour:highlight", "#ABCDEF");
    expect(toolColour("highlight")).toBe("#ABCDEF");
    localStorage.setItem("tarvik:colour:highlight", "#6CB8FF");
    expect(toolColour("highlight")).toBe("#f5d44a");
  });

  it("keeps text box sizes and rotations in range", () => {
    expect(textBoxStyle()).toEqual({ font: "handwriting", bold: false, italic: false, size: 14, rotation: 0 });
    setTextBoxStyle({ font: "serif", bold: true, italic: false, size: 200, rotation: 270 });
    expect(textBoxStyle()).toEqual({ font: "serif", bold: true, italic: false, size: 96, rotation: -90 });
    localStorage.setItem("tarvik:textbox-style", "{broken");
    expect(textBoxStyle().size).toBe(14);
    expect([180, -180, 540, 45.5, -181].map(normaliseRotation)).toEqual([180, 180, 180, 45.5, 179]);
  });

  it("reads a stored bar layout of version 3 only", () => {
    expect(toolLayout().pinned).toEqual(["highlight", "underline", "strikeout", "ink", "freetext", "comment"]);
    localStorage.setItem("tarvik:annotate-tools", JSON.stringify({ version: 3, order: ["comment", "nonsense", "highlight"], pinned: ["comment"] }));
    const layout = toolLayout();
    expect(layout.order.slice(0, 2)).toEqual(["comment", "highlight"]);
    expect(layout.order).toHaveLength(14);
    expect(layout.pinned).toEqual(["comment"]);
    localStorage.setItem("tarvik:annotate-tools", JSON.stringify({ version: 2, order: [], pinned: [] }));
    expect(toolLayout().pinned).toHaveLength(6);
  });
});

describe("shapes and pins", () => {
  it("drops shapes under 2 points and snaps with Shift", () => {
    expect(longEnough([0, 0, 1.9, 0])).toBe(false);
    expect(longEnough([0, 0, 1.2, 1.6])).toBe(true);
    expect(constrained("rectangle", 0, 0, 10, -4)).toEqual([10, -10]);
    const [x, y] = constrained("line", 0, 0, 10, 9);
    expect(x).toBeCloseTo(Math.hypot(10, 9) / Math.SQRT2);
    expect(y).toBeCloseTo(x);
  });

  it("keeps a pin inside the page and picks its ink by luminance", () => {
    expect(pinRect(2, 795, [0, 0, 612, 792])).toEqual([0, 772, 20, 792]);
    expect(pinInk("#ffd84d")).toBe("#1c1b19");
    expect(pinInk("#2563eb")).toBe("#ffffff");
    // Relative luminance 0.179 lies between these two greys.
    expect(pinInk("#757575")).toBe("#ffffff");
    expect(pinInk("#767676")).toBe("#1c1b19");
  });
});

// A document view as the controller sees it, with pdf.js's storage standing in.
function fakeView(pageCount = 3) {
  const storage = new Map<string, unknown>();
  const view = {
    doc: {
      pageCount,
      protected: false,
      marks: { note: "", marks: [], embeddedMarks: [] },
      pdf: {
        doc: {
          annotationStorage: {
            get size() {
              return storage.size;
            },
            has: (k: string) => storage.has(k),
            getRawValue: (k: string) => storage.get(k),
            setValue: (k: string, v: unknown) => storage.set(k, v),
            remove: (k: string) => storage.delete(k),
          },
          saveDocument: vi.fn(async () => new Uint8Array([1, 2, 3])),
        },
      },
    },
    marksChanged: vi.fn(),
    showMessage: vi.fn(),
    notice: vi.fn(),
    viewer: { goToPage: vi.fn() },
  };
  return { view, storage, controller: new MarkController(view as never) };
}

const mark = (over: Partial<DocumentMark>): DocumentMark => ({ id: crypto.randomUUID(), type: "underline", page: 0, text: "", note: "", color: "#2563eb", createdAt: 1, data: { quadPoints: [10, 20, 50, 20, 10, 10, 50, 10], rect: [10, 10, 50, 20] }, ...over });

describe("the mark controller", () => {
  it("ignores the 1,001st reply and blank ones", () => {
    const { controller } = fakeView();
    const m = mark({ type: "comment", data: { rect: [0, 0, 20, 20] } });
    controller.load("k", { note: "", marks: [m], embeddedMarks: [] }, false);
    for (let i = 0; i < 1_000; i++) expect(controller.addReply(m.id, `reply ${i}`)).toBe(true);
    expect(controller.addReply(m.id, "one too many")).toBe(false);
    expect(controller.addReply(m.id, "   ")).toBe(false);
    expect(controller.markById(m.id)!.replies).toHaveLength(1_000);
  });

  it("drops a removed underline but keeps removed strikeouts and comments for the writer", () => {
    const { controller } = fakeView();
    const u = mark({ type: "underline" });
    const s = mark({ type: "strikeout" });
    const c = mark({ type: "comment", id: "pdf-comment:0:12R", data: { rect: [0, 0, 20, 20], nativeId: "12R" } });
    controller.load("k", { note: "", marks: [u, s, c], embeddedMarks: [] }, false);
    for (const m of [u, s, c]) controller.remove(m.id);
    const left = controller.getSnapshot().marks;
    expect(left.map((m) => [m.type, m.data.deleted])).toEqual([
      ["strikeout", true],
      ["comment", true],
    ]);
    expect(controller.markById(s.id)).toBeUndefined();
  });

  it("turns an underline into a pinless comment with bands, and back", () => {
    const { controller } = fakeView();
    const u = mark({ type: "underline", text: "x".repeat(200), data: { quadPoints: [10, 20, 50, 20, 10, 10, 50, 10, 5, 40, 30, 40, 5, 30, 30, 30], rect: [5, 10, 50, 40] } });
    controller.load("k", { note: "", marks: [u], embeddedMarks: [] }, false);
    controller.changeStyle(u.id, "highlight");
    const c = controller.markById(u.id)!;
    expect(c.type).toBe("comment");
    expect(c.note).toBe("x".repeat(140));
    expect(c.data.hidePin).toBe(true);
    expect(c.data.highlightRects).toEqual([
      [10, 10, 50, 20],
      [5, 30, 30, 40],
    ]);
    expect(c.data.highlightRect).toEqual([5, 10, 50, 40]);
    // The pin square sits 10 points right of the first band.
    expect(c.data.rect).toEqual([50, 5, 70, 25]);
    controller.changeStyle(u.id, "strikeout");
    const s = controller.markById(u.id)!;
    expect(s.type).toBe("strikeout");
    expect(s.data.quadPoints).toEqual([10, 20, 50, 20, 10, 10, 50, 10, 5, 40, 30, 40, 5, 30, 30, 30]);
  });

  it("sends nothing to the worker for a document with only highlights", async () => {
    const { controller, storage } = fakeView();
    const h = mark({ type: "highlight", data: { annotationType: 9, color: [245, 212, 74], quadPoints: [1, 2, 3, 2, 1, 0, 3, 0], rect: [1, 0, 3, 2], opacity: 0.25 } });
    controller.load("k", { note: "", marks: [h], embeddedMarks: [] }, false);
    const result = await controller.pdfBytes(new Uint8Array([9]), null);
    expect(underlines).not.toHaveBeenCalled();
    expect(Array.from(result.bytes)).toEqual([1, 2, 3]);
    expect(result.written).toEqual(new Set([h.id]));
    // The temporary storage entry is gone again.
    expect(storage.size).toBe(0);
  });

  it("hands an ink mark read from its stored record to pdf.js with its straight segments as NaN again", async () => {
    const { controller, view } = fakeView();
    // JSON turned pdf.js's NaN control points into null.
    const ink = mark({ type: "ink", data: JSON.parse(JSON.stringify({ annotationType: 15, color: [0, 0, 0], thickness: 2, opacity: 1, paths: { lines: [[NaN, NaN, NaN, NaN, 10, 10, NaN, NaN, NaN, NaN, 20, 20]], points: [[10, 10, 20, 20]] }, rect: [9, 9, 21, 21] })) });
    controller.load("k", { note: "", marks: [ink], embeddedMarks: [] }, false);
    const setValue = vi.spyOn(view.doc.pdf.doc.annotationStorage, "setValue");
    await controller.pdfBytes(new Uint8Array([9]), null);
    const seen = setValue.mock.calls[0][1] as { paths: { lines: number[][] } };
    expect(seen.paths.lines[0].map((v) => (Number.isNaN(v) ? "NaN" : v))).toEqual(["NaN", "NaN", "NaN", "NaN", 10, 10, "NaN", "NaN", "NaN", "NaN", 20, 20]);
  });

  it("answers the engine's not-available sentence visibly and keeps page-drawn marks live", async () => {
    const { controller, view } = fakeView();
    underlines.mockRejectedValue(Object.assign(new Error("Reading and saving page annotations is not available yet."), { code: "NOT_AVAILABLE" }));
    const u = mark({ type: "underline" });
    controller.load("k", { note: "", marks: [u], embeddedMarks: [] }, false);
    const result = await controller.pdfBytes(new Uint8Array([9]), null);
    expect(underlines).toHaveBeenCalledTimes(1);
    expect(Array.from(result.bytes)).toEqual([9]);
    expect(result.written.has(u.id)).toBe(false);
    expect(view.notice).toHaveBeenCalledWith("Reading and saving page annotations is not available yet.");
    // Any other failure fails the save.
    underlines.mockRejectedValue(new Error("This PDF is too large to save with underlines."));
    await expect(controller.pdfBytes(new Uint8Array([9]), null)).rejects.toThrow("too large");
  });

  it("stores written marks as embedded descriptions until they change", () => {
    const { controller } = fakeView();
    const s = mark({ type: "strikeout", note: "why" });
    const u = mark({ type: "underline" });
    controller.load("k", { note: "", marks: [s, u], embeddedMarks: [] }, false);
    controller.markWritten(new Set([s.id]));
    let stored = controller.storedState();
    expect(stored.marks.map((m) => m.id)).toEqual([u.id]);
    expect(stored.embeddedMarks).toMatchObject([{ id: s.id, type: "strikeout", note: "why", data: { nativeNote: "why" } }]);
    controller.setNote(s.id, "changed");
    stored = controller.storedState();
    expect(stored.marks.map((m) => m.id).sort()).toEqual([s.id, u.id].sort());
  });

  it("writes the stored record 400 ms after the last change, and nothing when nothing changed", async () => {
    vi.useFakeTimers();
    try {
      const { controller } = fakeView();
      const u = mark({ type: "underline" });
      controller.load("key", { note: "", marks: [u], embeddedMarks: [] }, true);
      await controller.flush();
      expect(saveNotes).not.toHaveBeenCalled();
      controller.setNote(u.id, "one");
      vi.advanceTimersByTime(300);
      controller.setNote(u.id, "two");
      vi.advanceTimersByTime(399);
      expect(saveNotes).not.toHaveBeenCalled();
      vi.advanceTimersByTime(1);
      expect(saveNotes).toHaveBeenCalledTimes(1);
      expect(saveNotes.mock.calls[0][0]).toMatchObject({ id: "key", marks: [{ id: u.id, note: "two" }] });
      await controller.flush();
      expect(saveNotes).toHaveBeenCalledTimes(1);
    } finally {
      vi.useRealTimers();
    }
  });

  it("refuses a comment outside the document or without text", () => {
    const { controller } = fakeView(2);
    controller.load("k", null, false);
    expect(() => controller.addComment(2, [10, 10], "hi")).toThrow("The comment page is unavailable.");
    expect(() => controller.addComment(0, [10, 10], "   ")).toThrow("A page comment contains invalid data.");
    const id = controller.addComment(1, [100, 100], "  hello ");
    expect(controller.markById(id)).toMatchObject({ type: "comment", page: 1, note: "hello", color: "#ffd84d", data: { rect: [90, 90, 110, 110] } });
  });

  it("takes over the PDF's Text annotations once, linking an equal comment", () => {
    const { controller } = fakeView();
    const mine = mark({ type: "comment", note: "same", data: { rect: [100, 100, 120, 120] } });
    controller.load("k", { note: "", marks: [mine], embeddedMarks: [] }, false);
    const annotations = [
      { id: "7R", subtype: "Text", contentsObj: { str: "From the PDF" }, titleObj: { str: "Ada" }, rect: [10, 10, 30, 30], creationDate: "D:20240102030405Z" },
      { id: "8R", subtype: "Text", contentsObj: { str: "same" }, rect: [100.005, 100, 120, 120] },
      { id: "9R", subtype: "Link", rect: [0, 0, 1, 1] },
    ];
    controller.importComments(0, annotations);
    controller.importComments(0, annotations);
    const marks = controller.getSnapshot().marks;
    expect(marks).toHaveLength(2);
    const taken = marks.find((m) => m.id === "pdf-comment:0:7R")!;
    expect(taken).toMatchObject({ note: "From the PDF", data: { nativeId: "7R", author: "Ada" } });
    expect(taken.createdAt).toBe(Date.UTC(2024, 0, 2, 3, 4, 5));
    expect(marks.find((m) => m.id === mine.id)!.data.nativeId).toBe("8R");
  });
});

describe("comment pins on turned pages", () => {
  it("places an upright pin from its Rect's top-left corner, any other over its Rect", () => {
    // The area [50 50 70 70] of a page turned 0, 90, 180 and 270, as the engine pins it.
    const pinned: [number, [number, number, number, number]][] = [
      [0, [50, 50, 70, 70]],
      [90, [50, 30, 70, 50]],
      [180, [70, 30, 90, 50]],
      [270, [70, 50, 90, 70]],
      [-90, [70, 50, 90, 70]],
      [450, [50, 30, 70, 50]],
    ];
    for (const [turn, rect] of pinned) {
      expect(pinPlace(rect, 28, turn), String(turn)).toEqual([50, 50, 70, 70]);
      expect(pinPlace(rect, 4, turn), String(turn)).toEqual(rect);
    }
    expect(pinPlace([70, 70, 50, 50], 0, 90)).toEqual([50, 50, 70, 70]);
  });

  it("takes a turned page's pins over at their place and links an older save's", () => {
    const { controller } = fakeView();
    const mine = mark({ type: "comment", note: "mine", data: { rect: [100, 100, 120, 120] } });
    controller.load("k", { note: "", marks: [mine], embeddedMarks: [] }, false);
    controller.importComments(
      0,
      [
        { id: "7R", subtype: "Text", annotationFlags: 28, contentsObj: { str: "pinned" }, rect: [50, 30, 70, 50] },
        { id: "8R", subtype: "Text", annotationFlags: 4, contentsObj: { str: "older" }, rect: [200, 200, 216, 216] },
        // What an older save of this program wrote: F 28 over the whole area.
        { id: "9R", subtype: "Text", annotationFlags: 28, contentsObj: { str: "mine" }, rect: [100, 100, 120, 120] },
      ],
      90,
    );
    const marks = controller.getSnapshot().marks;
    expect(marks).toHaveLength(3);
    expect(marks.find((m) => m.id === "pdf-comment:0:7R")!.data).toMatchObject({ rect: [50, 50, 70, 70], nativeRect: [50, 50, 70, 70] });
    expect(marks.find((m) => m.id === "pdf-comment:0:8R")!.data).toMatchObject({ rect: [200, 200, 216, 216] });
    expect(marks.find((m) => m.id === mine.id)!.data).toMatchObject({ rect: [100, 100, 120, 120], nativeId: "9R" });
  });
});

describe("the lists", () => {
  it("finds Istanbul in every Turkish spelling", () => {
    for (const text of ["istanbul", "İstanbul", "i\u0307stanbul", "ıstanbul"]) expect(matchesSearch("ISTANBUL", [text])).toBe(true);
    expect(matchesSearch("İSTANBUL", ["istanbul"])).toBe(true);
    expect(matchesSearch("ankara", ["istanbul"])).toBe(false);
  });

  it("counts a highlight without a note under Highlights and All annotations, not Comments", () => {
    const entries = [mark({ type: "highlight" }), mark({ type: "underline", note: "n" }), mark({ type: "comment" }), mark({ type: "ink" }), mark({ type: "stamp", replies: [{ id: "r", body: " ok ", createdAt: 2 }] })];
    const counts = filterCounts(entries, 4);
    expect(counts).toMatchObject({ all: 9, notes: 4, comments: 3, annotations: 4, highlights: 1, underlines: 1, drawings: 2, "kind:ink": 1, "kind:comment": 1 });
  });

  it("copies a card as its texts and page", () => {
    const m = mark({ page: 4, text: "quoted", note: "", replies: [{ id: "r", body: "yes", createdAt: 2 }] });
    expect(cardText(m)).toEqual({ name: "comment-p5.txt", text: "quoted\n\nyes\n\np. 5" });
  });

  it("collects marks of one document: live over embedded, deleted and out-of-range ones left out", () => {
    const live = [mark({ id: "a", text: "live", page: 0 }), mark({ id: "gone", page: 1, data: { deleted: true } }), mark({ id: "far", page: 11 })];
    const embedded = [mark({ id: "a", text: "old" }), mark({ id: "b", page: 2, text: "embedded" })] as ListedMark[];
    const got = collectMarks("d", "Doc", 10, live, embedded);
    expect(got.map((c) => [c.mark.id, c.mark.text, c.mark.embedded === true])).toEqual([
      ["a", "live", false],
      ["b", "embedded", true],
    ]);
  });
});

describe("Markdown exports", () => {
  const marks: ListedMark[] = [
    { id: "1", type: "highlight", page: 0, text: "First\nline", note: "Why *this*", color: "#f5d44a", createdAt: 10, data: {} },
    { id: "2", type: "comment", page: 0, text: "", note: "A pin", color: "#ffd84d", createdAt: 5, data: { rect: [0, 0, 20, 20] }, replies: [{ id: "r", body: "Two\nlines", createdAt: 11 }], resolved: true },
    { id: "3", type: "freetext", page: 2, text: "Boxed", note: "", color: "#111318", createdAt: 1, data: {} },
    { id: "4", type: "measure", page: 1, text: "12 cm", note: "", color: "#c8372d", createdAt: 1, data: { kind: "Distance" } },
    { id: "5", type: "ink", page: 3, text: "", note: "", color: "#111318", createdAt: 1, data: {} },
    { id: "6", type: "underline", page: 3, text: "gone", note: "", color: "#2563eb", createdAt: 2, data: { deleted: true } },
  ];

  it("writes the Comments Markdown", async () => {
    await expect(commentsMarkdown("Report.PDF", "The document note", marks)).toMatchFileSnapshot("golden/comments.md");
  });

  it("writes the Collected marks export with Markdown escaped", async () => {
    const collected = [
      { documentId: "a", documentName: "A [draft] #1\nname", mark: marks[0] },
      { documentId: "a", documentName: "A [draft] #1\nname", mark: marks[1] },
      { documentId: "b", documentName: "b_file.pdf", mark: { ...marks[2], text: "<b>not html</b> | `code`" } },
    ];
    await expect(collectedMarkdown(collected)).toMatchFileSnapshot("golden/collected.md");
  });

  it("writes one note and the Research Pack", async () => {
    const note = { title: "Findings", body: "The answer (p. 3).\n", question: "What?", sourcePages: [3, 5], createdAt: Date.UTC(2025, 0, 2, 3, 4, 5) };
    const other = { title: "Other", body: "  No pages  ", question: "", sourcePages: [], createdAt: Date.UTC(2025, 1, 1) };
    await expect(noteMarkdown(note, "Study.pdf")).toMatchFileSnapshot("golden/note.md");
    await expect(researchPack([note, other], "Study.pdf", Date.UTC(2025, 2, 3, 4, 5, 6))).toMatchFileSnapshot("golden/research-pack.md");
    expect(researchPackName("Study.pdf")).toBe("Study - Research Pack");
    expect(researchPackName(".pdf")).toBe("Document - Research Pack");
  });

  it.each([
    ['a<b>:"c"/d\\e|f?g*h', "a_b___c__d_e_f_g_h.md"],
    ["trailing dots. . .", "trailing dots.md"],
    ["", "note.md"],
    ["...", "note.md"],
    ["CON", "_CON.md"],
    ["lpt9.notes", "_lpt9.notes.md"],
    ["console", "console.md"],
    ["tab\there", "tab_here.md"],
    ["x".repeat(150), "x".repeat(100) + ".md"],
  ])("note file name of %j is %j", (title, name) => {
    expect(noteFileName(title)).toBe(name);
  });
});

describe("pdf.js's editor constants", () => {
  it("match the display library's", async () => {
    const pdfjs = await import("pdfjs-dist/legacy/build/pdf.mjs");
    expect(pdfjs.AnnotationEditorType).toMatchObject({ NONE: 0, FREETEXT: 3, HIGHLIGHT: 9, STAMP: 13, INK: 15 });
    expect(pdfjs.AnnotationEditorParamsType).toMatchObject({ FREETEXT_SIZE: 11, FREETEXT_COLOR: 12, INK_COLOR: 21, INK_THICKNESS: 22, INK_OPACITY: 23, HIGHLIGHT_COLOR: 31 });
  });
});
