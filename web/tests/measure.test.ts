// The measure tools' rules: scales, values and labels (held to the page engine's own), the
// scale for a page, the panel's ratio and calibration, snapping, the label's place, the copied
// table, and the workspace's drawing and finishing rules over a fake controller.
import { describe, expect, it } from "vitest";
import { loadPageEngine } from "../src/engine/pageEngine";
import { makeMeasureRecord, measureText as engineText } from "../src/engine/measureEngine";
import {
  calibrationScale,
  DEFAULT_SCALE,
  labelPlace,
  makeMeasureMark,
  measurementsText,
  measureText,
  parseRatio,
  ratioScale,
  scaleForPage,
  snapPoint,
  validScale,
  type MeasureKind,
  type MeasurePoint,
  type MeasureScale,
  type PageScale,
} from "../src/measure/measure";
import { MeasureWorkspace, type MeasureHost } from "../src/measure/workspace";
import type { DocumentMark } from "../src/marks/types";
import { engineBuilt, wasmBinary } from "./engineModule";

const inchToFoot = ratioScale("1", "in", "1", "ft", 2)!;

describe("scales", () => {
  it.each([
    ["the default", DEFAULT_SCALE, true],
    ["with yFactor", { ...DEFAULT_SCALE, yFactor: 2 }, true],
    ["7 decimals", { ...DEFAULT_SCALE, decimals: 7 }, false],
    ["1.5 decimals", { ...DEFAULT_SCALE, decimals: 1.5 }, false],
    ["factor 0", { ...DEFAULT_SCALE, factor: 0 }, false],
    ["factor 1e12", { ...DEFAULT_SCALE, factor: 1e12 }, false],
    ["an infinite yFactor", { ...DEFAULT_SCALE, yFactor: Infinity }, false],
    ["a furlong", { ...DEFAULT_SCALE, unit: "furlong" }, false],
    ["a ratio of 201 characters", { ...DEFAULT_SCALE, ratio: "x".repeat(201) }, false],
    ["the old pointsPerUnit form", { pointsPerUnit: 72, unit: "in" }, false],
  ])("%s is %s", (_name, scale, valid) => {
    expect(validScale(scale) !== null).toBe(valid);
  });

  it("a page's scale: the document scale at its userUnit, else the page's own, else the default", () => {
    const pages: PageScale[] = [
      { scale: { ...DEFAULT_SCALE }, embedded: false, userUnit: 1 },
      { scale: { ...DEFAULT_SCALE, factor: 2 }, embedded: false, userUnit: 2 },
      { scale: { factor: 0.5, unit: "m", decimals: 1, ratio: "1:200" }, embedded: true, userUnit: 1 },
    ];
    expect(scaleForPage(null, pages, 2)).toEqual(pages[2].scale);
    expect(scaleForPage(null, pages, 9)).toEqual(DEFAULT_SCALE);
    const doc = { ...inchToFoot, yFactor: 1 / 36 };
    expect(scaleForPage(doc, pages, 1)).toEqual({ ...doc, factor: 2 / 72, yFactor: 2 / 36 });
    expect(scaleForPage(doc, pages, 2).factor).toBe(1 / 72);
  });
});

describe("values and labels", () => {
  const cases: [string, MeasureKind, MeasurePoint[], MeasureScale, string][] = [
    ["72 points across", "distance", [[100, 100], [172, 100]], DEFAULT_SCALE, "72.00 pt"],
    ["72 points at 1 in = 1 ft", "distance", [[100, 100], [172, 100]], inchToFoot, "1.00 ft"],
    ["an open perimeter", "perimeter", [[0, 0], [30, 0], [30, 40]], DEFAULT_SCALE, "70.00 pt"],
    ["a triangle's area", "area", [[0, 0], [72, 0], [0, 72]], DEFAULT_SCALE, "2592.00 pt²"],
    ["an area the other way round", "area", [[0, 72], [72, 0], [0, 0]], { ...inchToFoot, decimals: 3 }, "0.500 ft²"],
    ["x and y factors", "distance", [[0, 0], [3, 4]], { factor: 2, yFactor: 1, unit: "mm", decimals: 0, ratio: "" }, "7 mm"],
  ];
  it.each(cases)("%s", (_name, kind, points, scale, text) => {
    expect(measureText(kind, points, scale)).toBe(text);
  });

  it.skipIf(!engineBuilt)("agree with the page engine's, and so does the mark", async () => {
    const engine = await loadPageEngine({ wasmBinary: wasmBinary() });
    for (const [, kind, points, scale] of cases) expect(measureText(kind, points, scale)).toBe(engineText(engine, kind, points, scale));
    const ours = makeMeasureMark(3, "perimeter", [[10, 20], [82, 20], [82, 60]], inchToFoot, "m-1", 5);
    expect(ours).toEqual(makeMeasureRecord(engine, 3, "perimeter", [[10, 20], [82, 20], [82, 60]], inchToFoot, "m-1", 5));
  });

  it("refuses what a measurement cannot hold", () => {
    const bad: [MeasureKind, MeasurePoint[]][] = [
      ["area", [[0, 0], [1, 1]]],
      ["distance", [[0, 0], [1, 1], [2, 2]]],
      ["perimeter", [[0, 0]]],
      ["distance", [[0, 0], [1_000_001, 0]]],
      ["distance", [[0, 0], [NaN, 0]]],
    ];
    for (const [kind, points] of bad) expect(() => makeMeasureMark(0, kind, points, DEFAULT_SCALE, "x", 0)).toThrow("Invalid measurement.");
    expect(() => makeMeasureMark(0, "distance", [[0, 0], [1, 0]], { ...DEFAULT_SCALE, decimals: 7 }, "x", 0)).toThrow("Invalid measurement.");
  });
});

describe("the scale panel's arithmetic", () => {
  it("a ratio: factor and text as typed, refused when not positive", () => {
    expect(inchToFoot).toEqual({ factor: 1 / 72, unit: "ft", decimals: 2, ratio: "1 in = 1 ft" });
    expect(ratioScale("2.5", "cm", "10", "m", 1)).toEqual({ factor: 10 / (2.5 * (72 / 2.54)), unit: "m", decimals: 1, ratio: "2.5 cm = 10 m" });
    for (const [paper, real] of [["0", "1"], ["1", "-2"], ["", "1"], ["1", "abc"], ["1e-300", "1e300"]]) expect(ratioScale(paper, "in", real, "ft", 2)).toBeNull();
    expect(parseRatio("2.5 cm = 10 m")).toEqual({ paperLength: "2.5", paperUnit: "cm", realLength: "10", unit: "m" });
    expect(parseRatio("1 pt = 1 pt")).toEqual({ paperLength: "1", paperUnit: "pt", realLength: "1", unit: "pt" });
    expect(parseRatio("1:200")).toBeNull();
  });

  it("a calibration: the known length over the line at the page's userUnit", () => {
    expect(calibrationScale(144, 1, "2", "in", 2)).toEqual({ factor: 2 / 144, unit: "in", decimals: 2, ratio: "144.0000 pt = 2 in" });
    expect(calibrationScale(100, 2, "10", "m", 2)).toEqual({ factor: 10 / 200, unit: "m", decimals: 2, ratio: "200.0000 pt = 10 m" });
    expect(calibrationScale(100, 1, "0", "m", 2)).toBeNull();
    expect(calibrationScale(0.001, 1, "1e10", "m", 2)).toBeNull();
  });
});

describe("drawing helpers", () => {
  it.each([
    [[10, 1], 0],
    [[10, 10], 45],
    [[10, 3], 15],
    [[-1, -9], -90],
    [[0, -7], -90],
  ] as [MeasurePoint, number][])("Shift snaps %j to %s° at the same length", (point, angle) => {
    const snapped = snapPoint([5, 5], [point[0] + 5, point[1] + 5]);
    const dx = snapped[0] - 5;
    const dy = snapped[1] - 5;
    expect(Math.hypot(dx, dy)).toBeCloseTo(Math.hypot(...point), 9);
    expect((Math.atan2(dy, dx) * 180) / Math.PI).toBeCloseTo(angle, 9);
  });

  it("the label stays inside the view", () => {
    expect(labelPlace([100, 100], 8, 600, 800)).toEqual([109, 90]);
    expect(labelPlace([595, 2], 8, 600, 800)).toEqual([600 - 56 - 6, 16]);
    expect(labelPlace([-20, 900], 8, 600, 800)).toEqual([6, 794]);
  });

  it("the copied table: live measurements, their decimals and units", () => {
    const marks = [
      makeMeasureMark(0, "distance", [[0, 0], [72, 0]], DEFAULT_SCALE, "a", 1),
      makeMeasureMark(2, "area", [[0, 0], [72, 0], [0, 72]], { ...inchToFoot, decimals: 1 }, "b", 2),
      { ...makeMeasureMark(1, "distance", [[0, 0], [1, 0]], DEFAULT_SCALE, "c", 3), data: { deleted: true } } as DocumentMark,
    ];
    expect(measurementsText(marks)).toBe("Page\tType\tValue\tUnit\n1\tDistance\t72.00\tpt\n3\tArea\t0.5\tft²");
  });
});

// A controller's measure half, over a page 600 × 800 view pixels at scale 1 (PDF y upwards).
function fakeHost(): MeasureHost & { marks: DocumentMark[]; scale: MeasureScale | null } {
  const listeners = new Set<() => void>();
  const viewport = {
    width: 600,
    height: 800,
    scale: 1,
    rotation: 0,
    convertToViewportPoint: (x: number, y: number) => [x, 800 - y],
    convertToPdfPoint: (x: number, y: number) => [x, 800 - y],
  };
  const host = {
    marks: [] as DocumentMark[],
    scale: null as MeasureScale | null,
    allMarks: () => host.marks,
    markById: (id: string) => host.marks.find((m) => m.id === id && !m.data.deleted),
    pageView: () => ({ div: document.createElement("div"), viewport }),
    get documentScale() {
      return host.scale;
    },
    changeMeasurements(added: DocumentMark[], removed: string[]) {
      host.marks = [...host.marks.filter((m) => !added.some((a) => a.id === m.id) && !removed.includes(m.id)), ...added];
      for (const l of listeners) l();
    },
    setMeasureScale(scale: MeasureScale | null) {
      host.scale = scale;
    },
    subscribe: (l: () => void) => {
      listeners.add(l);
      return () => listeners.delete(l);
    },
    getSnapshot: () => ({ marks: host.marks, note: "", embeddedMarks: [] }),
    pageCount: () => 1,
    leaveOtherTools: () => {},
  };
  return host;
}

describe("the workspace's drawing", () => {
  it("a distance finishes at its second point with the page's scale; a repeated point is not added", () => {
    const host = fakeHost();
    const ws = new MeasureWorkspace(host);
    ws.arm("distance");
    ws.addPoint(0, [100, 100]);
    ws.addPoint(0, [100, 100.0000001]);
    expect(host.marks).toEqual([]);
    ws.addPoint(1, [300, 100]);
    expect(ws.drawing?.points).toHaveLength(1);
    ws.addPoint(0, [172, 100]);
    expect(host.marks).toHaveLength(1);
    expect(host.marks[0].text).toBe("72.00 pt");
    expect(ws.selected).toBe(host.marks[0].id);
  });

  it("an area needs three points; it closes near its first point; Backspace removes a point", () => {
    const host = fakeHost();
    const ws = new MeasureWorkspace(host);
    ws.arm("area");
    ws.addPoint(0, [0, 0]);
    ws.addPoint(0, [72, 0]);
    expect(ws.finish()).toBeNull();
    expect(host.marks).toEqual([]);
    ws.addPoint(0, [50, 50]);
    ws.removeLastPoint();
    expect(ws.drawing?.points).toEqual([[0, 0], [72, 0]]);
    ws.addPoint(0, [0, 72]);
    ws.addPoint(0, [5, 5]);
    expect(host.marks.map((m) => m.text)).toEqual(["2592.00 pt²"]);
    expect(ws.drawing).toBeNull();
  });

  it("Shift snaps the new point; a calibration line becomes the calibration, no mark", () => {
    const host = fakeHost();
    const ws = new MeasureWorkspace(host);
    ws.arm("perimeter");
    ws.addPoint(0, [0, 0]);
    ws.addPoint(0, [100, 3], true);
    expect(ws.drawing?.points[1][1]).toBeCloseTo(0, 9);
    ws.finish();
    expect(host.marks[0].text).toBe(`${Math.hypot(100, 3).toFixed(2)} pt`);
    ws.arm("calibrate");
    ws.addPoint(0, [0, 0]);
    ws.addPoint(0, [0, 144]);
    expect(ws.calibration).toEqual({ length: 144, page: 0 });
    expect(host.marks).toHaveLength(1);
    expect(ws.mode).toBeNull();
  });

  it("a moved handle measures the mark again with its own stored scale", () => {
    const host = fakeHost();
    const ws = new MeasureWorkspace(host);
    host.marks = [makeMeasureMark(0, "distance", [[0, 0], [72, 0]], inchToFoot, "m", 1)];
    host.scale = DEFAULT_SCALE;
    ws.moveHandle("m", 1, [144, 0]);
    ws.releaseHandle();
    expect(host.marks[0].text).toBe("2.00 ft");
    expect(host.marks[0].data.rect).toEqual([-4, -4, 148, 4]);
  });
});
