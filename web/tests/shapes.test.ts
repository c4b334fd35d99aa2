// Shapes and stamps without a browser: the records a drag makes, their style's limits, the
// stamp's box and picture layout, the selection handles and what dragging them does, and the
// controller's style changes, removal and undo of a selected shape.
import { beforeEach, describe, expect, it, vi } from "vitest";

const underlines = vi.hoisted(() => vi.fn());
vi.mock("../src/pdfTools/clients", () => ({ sessionAnnotationsClient: () => ({ underlines }) }));
vi.mock("../src/storage/library", () => ({ saveNotes: vi.fn(async () => undefined) }));

import { cleanStyle, dragEnd, dragHandle, handlePoints, shapeMark, stampLayout, stampMark, withPoints, type Point } from "../src/marks/shapes";
import { MarkController } from "../src/marks/markController";
import { SHAPE_STYLE } from "../src/marks/settings";
import { dotStrokes, strokeKey } from "../src/marks/ink";
import { drawPageMarks } from "../src/marks/overlay";

beforeEach(() => localStorage.clear());

describe("shape records", () => {
  it.each(["rectangle", "ellipse", "line", "arrow"] as const)("a %s keeps its two points, their box and the style; its colour is the stroke", (kind) => {
    const style = cleanStyle({ stroke: "#1A2B3C", fill: "#00ff00", width: 3, opacity: 0.6, dashed: true });
    const mark = shapeMark(kind, 2, [300.12345, 100], [120, 400.5], style, 1234, "m-1")!;
    expect(Object.keys(mark)).toEqual(["id", "type", "page", "color", "text", "note", "createdAt", "data"]);
    expect(mark).toMatchObject({ id: "m-1", type: kind, page: 2, color: "#1a2b3c", text: "", note: "", createdAt: 1234 });
    expect(mark.data).toEqual({
      points: [
        [300.123, 100],
        [120, 400.5],
      ],
      rect: [120, 100, 300.123, 400.5],
      stroke: "#1a2b3c",
      fill: "#00ff00",
      width: 3,
      opacity: 0.6,
      dashed: true,
    });
    expect(Object.keys(mark.data)).toEqual(["points", "rect", "stroke", "fill", "width", "opacity", "dashed"]);
  });

  it.each([
    ["1.9 points across", [10, 10], [11.9, 10], false],
    ["exactly 2 points down", [10, 10], [10, 12], true],
    ["a click", [10, 10], [10, 10], false],
  ] as const)("%s", (_name, a, b, made) => {
    expect(shapeMark("rectangle", 0, [...a] as Point, [...b] as Point, cleanStyle(SHAPE_STYLE)) !== null).toBe(made);
  });

  it("gives new shapes the default style and keeps any style within its limits", () => {
    expect(cleanStyle({})).toEqual({ stroke: "#c8372d", fill: "", width: 2, opacity: 1, dashed: false });
    expect(cleanStyle({ stroke: "red", fill: "#12345", width: 0.1, opacity: 0 })).toEqual({ stroke: "#c8372d", fill: "", width: 0.5, opacity: 0.1, dashed: false });
    expect(cleanStyle({ width: 30, opacity: 2 })).toMatchObject({ width: 24, opacity: 1 });
    // Width in halves, opacity in twentieths.
    expect(cleanStyle({ width: 2.3, opacity: 0.53 })).toMatchObject({ width: 2.5, opacity: 0.55 });
    expect(cleanStyle({ width: NaN, opacity: Infinity })).toMatchObject({ width: 2, opacity: 1 });
  });

  it("with Shift makes a square or a 45° line from the press", () => {
    expect(dragEnd("ellipse", [0, 0], [30, -10], true)).toEqual([30, -30]);
    expect(dragEnd("rectangle", [0, 0], [30, -10], false)).toEqual([30, -10]);
    const [x, y] = dragEnd("arrow", [0, 0], [100, 8], true);
    expect(x).toBeCloseTo(Math.hypot(100, 8));
    expect(y).toBeCloseTo(0);
  });
});

describe("stamps", () => {
  it("is 180 × 52 points centred on the click; a dated stamp's text carries the date", () => {
    const mark = stampMark(1, [300, 400], "Approved", "2026-03-04", "iVBORw0KGgo=", cleanStyle({}), 5, "s-1");
    expect(mark).toMatchObject({ id: "s-1", type: "stamp", page: 1, color: "#c8372d", text: "Approved · 2026-03-04", createdAt: 5 });
    expect(mark.data).toMatchObject({
      points: [
        [210, 374],
        [390, 426],
      ],
      rect: [210, 374, 390, 426],
      stampText: "Approved",
      stampDate: "2026-03-04",
      image: "iVBORw0KGgo=",
      width: 2,
      opacity: 1,
    });
    expect(stampMark(0, [0, 0], "Draft", "", "", cleanStyle({})).text).toBe("Draft");
  });

  it.each([
    [90, [274, 310, 326, 490]],
    [270, [274, 310, 326, 490]],
    [-90, [274, 310, 326, 490]],
    [180, [210, 374, 390, 426]],
  ])("on a page turned %i° is 180 points wide as the page is shown", (rotate, rect) => {
    expect(stampMark(1, [300, 400], "Approved", "", "", cleanStyle({}), 5, "s-1", rotate).data.rect).toEqual(rect);
  });

  it("cuts the label to 80 characters", () => {
    const long = "x".repeat(100);
    const mark = stampMark(0, [0, 0], long, "", "", cleanStyle({}));
    expect(mark.data.stampText).toBe("x".repeat(80));
    expect(mark.text).toBe("x".repeat(80));
  });

  it.each([
    ["a short label keeps 70 pixels", false, 400, { labelSize: 70, labelY: 130 }],
    ["a wide label shrinks to 830 pixels wide", false, 1660, { labelSize: 35, labelY: 130 }],
    ["dated: the label moves up for the date", true, 400, { labelSize: 70, labelY: 100, dateSize: 40, dateY: 195 }],
  ] as const)("%s", (_name, dated, width, expected) => {
    expect(stampLayout(dated, width)).toMatchObject(expected);
  });
});

describe("selection handles", () => {
  const a: Point = [10, 20];
  const b: Point = [110, 70];

  it("are the two ends of a line, else eight: corners and edge middles clockwise from the top-left", () => {
    expect(handlePoints("arrow", a, b)).toEqual([a, b]);
    expect(handlePoints("rectangle", b, a)).toEqual([
      [10, 20],
      [60, 20],
      [110, 20],
      [110, 45],
      [110, 70],
      [60, 70],
      [10, 70],
      [10, 45],
    ]);
  });

  it.each([
    ["the top-left corner", 0, [0, 0], false, [[0, 0], [110, 70]]],
    ["the top edge moves only the top", 1, [999, 5], false, [[10, 5], [110, 70]]],
    ["the right edge moves only the right", 3, [150, 999], false, [[10, 20], [150, 70]]],
    ["the bottom-left corner", 6, [0, 90], false, [[0, 20], [110, 90]]],
    ["a corner with Shift keeps a square on the opposite corner", 4, [150, 90], true, [[10, 20], [150, 160]]],
  ] as const)("%s", (_name, handle, to, shift, expected) => {
    expect(dragHandle("rectangle", a, b, handle, [...to] as Point, shift)).toEqual(expected);
  });

  it("moves a line's end, snapped to 45° with Shift", () => {
    expect(dragHandle("line", a, b, 1, [200, 200], false)).toEqual([a, [200, 200]]);
    const [, end] = dragHandle("line", a, b, 1, [110, 24], true);
    expect(end[0]).toBeCloseTo(10 + Math.hypot(100, 4));
    expect(end[1]).toBeCloseTo(20);
    expect(dragHandle("line", a, b, 0, [0, 0], false)).toEqual([[0, 0], b]);
  });

  it("keeps a box's points as its corners after a handle crossed over, and a line's as they are", () => {
    const rect = shapeMark("rectangle", 0, [0, 0], [50, 50], cleanStyle({}))!;
    expect(withPoints(rect, [80, 10], [20, 60]).data).toMatchObject({ points: [[20, 10], [80, 60]], rect: [20, 10, 80, 60] });
    const line = shapeMark("line", 0, [0, 0], [50, 50], cleanStyle({}))!;
    expect(withPoints(line, [80, 10], [20, 60]).data).toMatchObject({ points: [[80, 10], [20, 60]], rect: [20, 10, 80, 60] });
  });
});

function controller() {
  const view = {
    doc: { pageCount: 2, protected: false, marks: { note: "", marks: [], embeddedMarks: [] }, pdf: { doc: { annotationStorage: { size: 0, has: () => false, remove: () => undefined, setValue: () => undefined } } } },
    marksChanged: vi.fn(),
    showMessage: vi.fn(),
    notice: vi.fn(),
    changed: vi.fn(),
    viewer: { goToPage: vi.fn() },
  };
  return { view, marks: new MarkController(view as never) };
}

describe("the controller's shapes", () => {
  it("arms a shape tool instead of saying it is not available", () => {
    const { view, marks } = controller();
    for (const tool of ["rectangle", "ellipse", "line", "arrow", "stamp"] as const) {
      marks.setTool(tool);
      expect(marks.tool).toBe(tool);
    }
    expect(view.showMessage).not.toHaveBeenCalled();
  });

  it("restyles the selected shape, and removes it with Delete as a deleted mark the writer still sees", () => {
    const { marks } = controller();
    const shape = shapeMark("ellipse", 0, [10, 10], [90, 50], cleanStyle({}), 1, "e-1")!;
    marks.load("k", { note: "", marks: [shape], embeddedMarks: [] }, false);
    marks.shapes.select("e-1");
    marks.shapes.setStyle({ stroke: "#2563eb", dashed: true, width: 7.2 });
    expect(marks.markById("e-1")).toMatchObject({ color: "#2563eb", data: { stroke: "#2563eb", dashed: true, width: 7, points: shape.data.points } });
    // New shapes take the style too.
    expect(marks.shapes.style).toMatchObject({ stroke: "#2563eb", dashed: true, width: 7 });
    const container = document.createElement("div");
    const detach = marks.shapes.attach(container);
    window.dispatchEvent(new KeyboardEvent("keydown", { key: "Delete" }));
    detach();
    expect(marks.markById("e-1")).toBeUndefined();
    expect(marks.allMarks().find((m) => m.id === "e-1")?.data.deleted).toBe(true);
    expect(marks.shapes.selected).toBeNull();
  });

  it("leaves Delete to a text field being typed in", () => {
    const { marks } = controller();
    const shape = shapeMark("line", 0, [10, 10], [90, 50], cleanStyle({}), 1, "l-1")!;
    marks.load("k", { note: "", marks: [shape], embeddedMarks: [] }, false);
    marks.shapes.select("l-1");
    const input = document.createElement("input");
    document.body.append(input);
    const detach = marks.shapes.attach(document.createElement("div"));
    input.dispatchEvent(new KeyboardEvent("keydown", { key: "Backspace", bubbles: true }));
    window.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape" }));
    detach();
    input.remove();
    expect(marks.markById("l-1")).toBeDefined();
    expect(marks.shapes.selected).toBeNull();
  });
});

describe("dots a double click leaves in ink", () => {
  const line = [10, 10, 60, 12, 110, 14];
  const dot = [200, 200, 201, 203];
  it.each([
    ["a 1 × 3 point dot at scale 1", [line, dot], 1, [], [1]],
    ["the same dot at scale 5 is 15 pixels tall: kept", [line, dot], 5, [], []],
    ["exactly 12 × 12 pixels is a dot", [[0, 0, 6, 6]], 2, [], [0]],
    ["a dot that was there before the clicks is kept", [line, dot], 1, [strokeKey(dot)], []],
    ["an empty stroke goes", [[]], 1, [], [0]],
    ["a dot at the double click goes", [line, dot], 1, [], [1], [205, 200]],
    ["a dot drawn elsewhere in the same session stays", [dot, line, [400, 400, 401, 401]], 1, [], [2], [400, 400]],
    ["13 pixels from the click is elsewhere", [dot], 1, [], [], [200.5, 214.5]],
    ["the distance counts in pixels: at scale 4 three and a half points are too far", [[100, 100, 101, 101]], 4, [], [], [104, 100.5]],
  ] as const)("%s", (_name, strokes, scale, keep, expected, near?: readonly [number, number]) => {
    expect(dotStrokes(strokes.map((s) => [...s]), scale, new Set(keep), 12, near)).toEqual(expected);
  });
});

describe("drawing shapes in the page's layer", () => {
  // A page of 200 × 100 points at scale 2, no rotation: y runs down from the top edge.
  const vp = { width: 400, height: 200, scale: 2, rotation: 0, convertToViewportPoint: (x: number, y: number) => [x * 2, (100 - y) * 2], convertToPdfPoint: (x: number, y: number) => [x / 2, 100 - y / 2] };
  function draw(marks: ReturnType<typeof shapeMark>[]) {
    const div = document.createElement("div");
    drawPageMarks({ allMarks: () => marks.filter((m) => m !== null), pageView: () => ({ div, viewport: vp }), moveComment: () => undefined, openComment: null }, 0);
    return div;
  }

  it("scales the stroke and dashes, and gives an arrow a two-stroke head of width × 4 × scale at ±0.5 radians", () => {
    const arrow = shapeMark("arrow", 0, [10, 50], [60, 50], cleanStyle({ width: 3, dashed: true }))!;
    const div = draw([arrow]);
    const lines = Array.from(div.querySelectorAll(".mark-arrow line:not(.mark-hit)"));
    expect(lines).toHaveLength(3);
    expect(lines[0].getAttribute("stroke-width")).toBe("6");
    expect(lines[0].getAttribute("stroke-dasharray")).toBe("18 12");
    const [x1, y1, x2, y2] = ["x1", "y1", "x2", "y2"].map((k) => Number(lines[1].getAttribute(k)));
    expect(Math.hypot(x2 - x1, y2 - y1)).toBeCloseTo(24);
    expect(Math.atan2(y1 - y2, x1 - x2)).toBeCloseTo(-0.5);
    // The hit outline is the shaft itself, at least 14 pixels wide.
    expect(div.querySelector(".mark-arrow line.mark-hit")?.getAttribute("stroke-width")).toBe("16");
  });

  it("draws a page tool's text inside its rectangle in its own style", () => {
    const rect = shapeMark("rectangle", 0, [10, 90], [100, 40], cleanStyle({}))!;
    rect.data = { ...rect.data, overlayText: "Total\nchecked", overlayFontSize: 4, overlayBold: true, overlaySerif: true };
    const text = draw([rect]).querySelector(".mark-rectangle text")!;
    expect(Array.from(text.querySelectorAll("tspan"), (s) => s.textContent)).toEqual(["Total", "checked"]);
    expect(text.getAttribute("font-size")).toBe("10");
    expect(text.getAttribute("font-weight")).toBe("bold");
    expect(text.getAttribute("font-family")).toContain("Georgia");
    expect(text.getAttribute("fill")).toBe("#1c1b19");
  });
});

describe("saving shapes", () => {
  it("sends shapes and stamps, a deleted one too, to the worker as the page's mark records", async () => {
    const { marks } = controller();
    const rect = shapeMark("rectangle", 0, [10, 10], [90, 50], cleanStyle({ fill: "#ffeeaa", dashed: true }), 1, "r-1")!;
    const stamp = stampMark(1, [200, 300], "Draft", "", "iVBORw0KGgo=", cleanStyle({}), 2, "s-1");
    const gone = { ...shapeMark("line", 0, [0, 0], [40, 0], cleanStyle({}), 3, "l-1")!, data: { ...shapeMark("line", 0, [0, 0], [40, 0], cleanStyle({}))!.data, deleted: true } };
    marks.load("k", { note: "", marks: [rect, stamp, gone], embeddedMarks: [] }, false);
    underlines.mockResolvedValue(new Uint8Array([9]));
    const base = new Uint8Array([1]);
    const { bytes, written } = await marks.pdfBytes(base, null);
    expect(bytes).toEqual(new Uint8Array([9]));
    const [sentBase, sent, password, scale] = underlines.mock.calls[0];
    expect([sentBase, password, scale]).toEqual([base, null, null]);
    // In the snapshot's order: page, then the top of the box from the top of the page down.
    expect(sent.map((m: { id: string }) => m.id)).toEqual(["r-1", "l-1", "s-1"]);
    expect(sent.find((m: { id: string }) => m.id === "r-1")).toEqual(rect);
    expect(sent.find((m: { id: string }) => m.id === "s-1").data).toMatchObject({ image: "iVBORw0KGgo=", stampText: "Draft", rect: [110, 274, 290, 326] });
    expect(sent.find((m: { id: string }) => m.id === "l-1").data.deleted).toBe(true);
    expect([...written].sort()).toEqual(["l-1", "r-1", "s-1"]);
  });
});
