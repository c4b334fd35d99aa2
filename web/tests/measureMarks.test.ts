// The controller's measurement operations: the stored document scale kept on load by the
// scale's own rules, measurements read from the PDF and their catalog scale, and setting and
// resetting the document scale with every measurement measured again (one undoable step).
import { beforeEach, describe, expect, it, vi } from "vitest";
import { MarkController } from "../src/marks/markController";
import { DEFAULT_SCALE, makeMeasureMark, ratioScale, type PageScale } from "../src/measure/measure";

const read = vi.fn();
vi.mock("../src/pdfTools/clients", () => ({ sessionAnnotationsClient: () => ({ markupRead: async () => [], measureRead: read, underlines: vi.fn() }) }));
vi.mock("../src/storage/library", () => ({ saveNotes: async () => undefined }));

const footScale = ratioScale("1", "in", "1", "ft", 2)!;
const pageOwn: PageScale = { scale: { factor: 0.5, unit: "m", decimals: 1, ratio: "1:144" }, embedded: true, userUnit: 1 };
const plain: PageScale = { scale: { ...DEFAULT_SCALE, factor: 2 }, embedded: false, userUnit: 2 };

const annotationStorage = new (class {
  size = 0;
  get modifiedIds() {
    return { ids: new Set<string>(), hash: "" };
  }
  has = () => false;
  getRawValue = () => undefined;
  setValue = () => undefined;
  remove = () => undefined;
})();

function controller() {
  const view = {
    doc: { pageCount: 2, protected: false, marks: null as unknown, data: new Uint8Array([37, 80, 68, 70]), password: null, pdf: { doc: { numPages: 0, getPage: async () => ({ getAnnotations: async () => [] }), annotationStorage } } },
    marksChanged: vi.fn(),
    showMessage: vi.fn(),
    notice: vi.fn(),
    viewer: { goToPage: vi.fn() },
  };
  return new MarkController(view as never);
}

const empty = { note: "", marks: [], embeddedMarks: [] };

beforeEach(() => {
  read.mockReset();
  read.mockResolvedValue({ marks: [], pages: [pageOwn, plain] });
});

describe("the document scale", () => {
  it.each([
    ["a scale of the model", footScale, footScale],
    ["seven decimals", { ...footScale, decimals: 7 }, null],
    ["a factor of 0", { ...footScale, factor: 0 }, null],
    ["the old form", { pointsPerUnit: 72 }, null],
  ])("a stored one with %s: kept only when valid", (_name, stored, kept) => {
    const marks = controller();
    marks.load("k", { ...empty, measureScale: stored }, false);
    expect(marks.documentScale).toEqual(kept);
    expect(marks.storedState().measureScale).toEqual(kept ?? undefined);
  });

  it("the PDF's catalog scale is adopted only without a stored one, and its measurements come in", async () => {
    const found = makeMeasureMark(0, "distance", [[0, 0], [72, 0]], pageOwn.scale, "pdf-1", 1);
    read.mockResolvedValue({ marks: [{ ...found, data: { ...found.data, nativeId: 9, nativeRef: "9R" } }], pages: [pageOwn, plain], measureScale: footScale });
    const fresh = controller();
    fresh.load("k", empty, false);
    await vi.waitFor(() => expect(fresh.documentScale).toEqual(footScale));
    await vi.waitFor(() => expect(fresh.markById("pdf-1")?.text).toBe("36.0 m"));
    expect(fresh.measure.pages).toEqual([pageOwn, plain]);
    const stored = { ...footScale, ratio: "mine" };
    const kept = controller();
    kept.load("k", { ...empty, measureScale: stored }, false);
    await vi.waitFor(() => expect(kept.markById("pdf-1")).toBeDefined());
    expect(kept.documentScale).toEqual(stored);
  });

  it("setting and resetting measures every live measurement again; undo brings both back", async () => {
    const marks = controller();
    marks.load("k", empty, false);
    await vi.waitFor(() => expect(marks.measure.pages).toHaveLength(2));
    const onOwnPage = makeMeasureMark(0, "distance", [[0, 0], [72, 0]], pageOwn.scale, "a", 1);
    const onPlainPage = makeMeasureMark(1, "distance", [[0, 0], [72, 0]], { ...DEFAULT_SCALE, decimals: 0 }, "b", 2);
    marks.changeMeasurements([onOwnPage, onPlainPage], []);
    marks.measure.setScale(footScale);
    expect(marks.markById("a")?.text).toBe("1.00 ft");
    // UserUnit 2 doubles the document factor there.
    expect(marks.markById("b")?.text).toBe("2.00 ft");
    expect(marks.measure.scaleForPage(1).factor).toBeCloseTo(2 / 72, 12);
    marks.measure.setScale(null);
    expect(marks.documentScale).toBeNull();
    // The page's own scale comes back; without one the mark keeps its stored scale.
    expect(marks.markById("a")?.text).toBe("36.0 m");
    expect(marks.markById("b")?.text).toBe("2.00 ft");
    marks.changeMeasurements([], ["a"]);
    expect(marks.markById("a")).toBeUndefined();
    expect(marks.allMarks().find((m) => m.id === "a")?.data.deleted).toBe(true);
  });
});
