// The program's own earlier marks taken over when a document opens: the engine's list merged
// into the live marks, read before the PDF's Text annotations, and pdf.js's drawing of them
// left out of the page and its annotation layer.
import { beforeEach, describe, expect, it, vi } from "vitest";

const underlines = vi.fn();
const markupRead = vi.fn();
const measureRead = async () => ({ marks: [], pages: [] });
vi.mock("../src/pdfTools/clients", () => ({ sessionAnnotationsClient: () => ({ underlines, markupRead, measureRead }) }));
vi.mock("../src/storage/library", () => ({ saveNotes: async () => undefined }));

import { MarkController } from "../src/marks/markController";
import { filterPdfDrawing, hidePdfMarkupElements, keepOutWhileEditing, mergeTakenOver } from "../src/marks/pdfMarkup";
import type { DocumentMark } from "../src/marks/types";

const CREATED = 1_700_000_000_000;
const read = (id: string, type: string, number: number, data: Record<string, unknown> = {}) => ({
  id,
  type,
  page: 0,
  color: "#c03020",
  text: "",
  note: "",
  createdAt: CREATED,
  data: { rect: [100, 100, 200, 150], ...data, nativeId: number, nativeRef: `${number}R` },
});
const rectangle = read("r1", "rectangle", 12, { points: [[100, 100], [200, 150]], width: 2 });
const strike = read("s1", "strikeout", 13, { quadPoints: [72, 134, 110, 134, 72, 118, 110, 118] });
const box = read("f1", "freetext", 14, { fontSize: 12, textFont: "serif" });

describe("merging the marks read from the PDF", () => {
  const live = (id: string, note: string, data: Record<string, unknown> = {}): DocumentMark => ({ id, type: "rectangle", page: 0, text: "", note, color: "#c03020", createdAt: CREATED, data: { rect: [100, 100, 200, 150], ...data } });

  it.each([
    {
      name: "a read mark replaces the embedded description with its id",
      live: [],
      embedded: [{ id: "r1", type: "rectangle", page: 0, text: "", note: "", color: "#c03020", createdAt: CREATED }, { id: "h1", type: "highlight", page: 0, text: "x", note: "", color: "#ffd84d", createdAt: CREATED }],
      read: [rectangle],
      marks: [["r1", "", "12R"]],
      embeddedLeft: ["h1"],
      hidden: ["12R"],
    },
    {
      name: "a live mark changed since that save keeps its content and learns its annotation",
      live: [live("r1", "edited here")],
      embedded: [],
      read: [rectangle],
      marks: [["r1", "edited here", "12R"]],
      embeddedLeft: [],
      hidden: ["12R"],
    },
    {
      name: "text boxes stay drawn by pdf.js; invalid, unnumbered and repeated entries are ignored",
      live: [],
      embedded: [],
      read: [box, { ...rectangle, data: { rect: [1, 1, 2, 2] } }, { id: "", type: "rectangle" }, "junk", { ...strike }, { ...strike, data: { ...strike.data, nativeRef: "99R" } }],
      marks: [["f1", "", "14R"], ["s1", "", "13R"]],
      embeddedLeft: [],
      hidden: ["13R"],
    },
  ])("$name", ({ live: marks, embedded, read: list, marks: expected, embeddedLeft, hidden }) => {
    const merged = mergeTakenOver(marks, embedded as never, list);
    expect(merged.marks.map((m) => [m.id, m.note, m.data.nativeRef])).toEqual(expected);
    expect(merged.embedded.map((e) => e.id)).toEqual(embeddedLeft);
    expect([...merged.hidden]).toEqual(hidden);
    expect(merged.changed).toBe(true);
  });

  it("reports no change when every read mark is already live with its annotation", () => {
    const taken = mergeTakenOver([], [], [rectangle]);
    const again = mergeTakenOver(taken.marks, [], [rectangle]);
    expect(again.changed).toBe(false);
    expect(again.marks).toEqual(taken.marks);
  });
});

function fakeView(annotations: unknown[][], order: string[]) {
  const pdf = {
    numPages: annotations.length,
    getPage: async (n: number) => ({
      getAnnotations: async () => {
        order.push(`annotations ${n}`);
        return annotations[n - 1];
      },
    }),
    annotationStorage: new (class {
      size = 0;
      get modifiedIds() {
        return { ids: new Set(["3R"]), hash: "3R" };
      }
      has = () => false;
      getRawValue = () => undefined;
      setValue = () => undefined;
      remove = () => undefined;
    })(),
    saveDocument: async () => new Uint8Array([1]),
  };
  const view = {
    doc: { pageCount: annotations.length, protected: false, marks: null as unknown, data: new Uint8Array([37, 80, 68, 70]), password: null, pdf: { doc: pdf } },
    marksChanged: vi.fn(),
    showMessage: vi.fn(),
    notice: vi.fn(),
    viewer: { goToPage: vi.fn() },
  };
  return { view, pdf, controller: new MarkController(view as never) };
}

const ownComment = { id: "20R", subtype: "Text", contentsObj: { str: "Ours" }, rect: [10, 700, 30, 720] };

beforeEach(() => {
  underlines.mockReset();
  markupRead.mockReset();
});

describe("taking over the program's marks on load", () => {
  it("reads the marks before the PDF's comments, makes them live once, and keeps pdf.js from drawing the page-drawn ones", async () => {
    const order: string[] = [];
    const { controller, view, pdf } = fakeView([[ownComment]], order);
    markupRead.mockImplementation(async (bytes: Uint8Array) => {
      order.push(`markup ${bytes.length}`);
      return [rectangle, strike, box];
    });
    const stored = {
      note: "",
      marks: [],
      embeddedMarks: [
        { id: "r1", type: "rectangle", page: 0, text: "", note: "", color: "#c03020", createdAt: CREATED, data: { rect: [100, 100, 200, 150], nativeNote: "" } },
        { id: "c1", type: "comment", page: 0, text: "", note: "Ours", color: "#ffd84d", createdAt: CREATED, data: { rect: [10, 700, 30, 720], nativeNote: "Ours" } },
      ],
    };
    controller.load("k", stored, false);
    await vi.waitFor(() => expect(order).toEqual(["markup 4", "annotations 1"]));
    await vi.waitFor(() => expect(controller.markById("c1")?.data.nativeId).toBe("20R"));
    const snapshot = controller.getSnapshot();
    expect(snapshot.marks.map((m) => m.id).sort()).toEqual(["c1", "f1", "r1", "s1"]);
    expect(snapshot.embeddedMarks).toEqual([]);
    // Our own comment is linked under its own id, not taken over as a foreign one.
    expect(snapshot.marks.some((m) => m.id.startsWith("pdf-comment:"))).toBe(false);
    expect(view.marksChanged).not.toHaveBeenCalled();
    expect(view.showMessage).not.toHaveBeenCalled();
    // pdf.js's own modified annotations stay left out, and ours join them.
    const ids = (pdf.annotationStorage as unknown as { modifiedIds: { ids: Set<string>; hash: string } }).modifiedIds;
    expect([...ids.ids].sort()).toEqual(["12R", "13R", "3R"]);
    expect(ids.hash).not.toBe("3R");
    // A save sends every taken-over mark with its annotation, so the engine updates it in place.
    underlines.mockResolvedValue(new Uint8Array([9]));
    await controller.pdfBytes(new Uint8Array([1]), null);
    const sent = underlines.mock.calls[0][1] as { id: string; data: Record<string, unknown> }[];
    expect(Object.fromEntries(sent.map((m) => [m.id, m.data.nativeId]))).toEqual({ r1: 12, s1: 13, f1: 14, c1: "20R" });
  });

  it("says when the marks can't be read, and still takes over the PDF's comments", async () => {
    const order: string[] = [];
    const { controller, view } = fakeView([[ownComment]], order);
    markupRead.mockRejectedValue(new Error("Couldn't read PDF annotations."));
    controller.load("k", null, false);
    await vi.waitFor(() => expect(controller.markById("pdf-comment:0:20R")).toBeDefined());
    expect(view.showMessage).toHaveBeenCalledWith("Couldn't read PDF annotations.");
  });

  it("drops what an older load read", async () => {
    let answer!: (marks: unknown[]) => void;
    markupRead.mockReturnValueOnce(new Promise((done) => (answer = done))).mockResolvedValue([]);
    const { controller } = fakeView([[]], []);
    controller.load("old", null, false);
    controller.load("new", null, false);
    answer([rectangle]);
    await new Promise((done) => setTimeout(done, 10));
    expect(controller.getSnapshot().marks).toEqual([]);
  });
});

describe("pdf.js's drawing of taken-over marks", () => {
  it("hides their annotation-layer elements and pop-ups, and leaves others alone", () => {
    const layer = document.createElement("div");
    layer.innerHTML = `
      <section data-annotation-id="12R"></section>
      <section data-annotation-id="popup_12R"></section>
      <section data-annotation-id="30R" aria-controls="pdfjs_internal_id_13R"></section>
      <section data-annotation-id="120R"></section>
      <section data-annotation-id="14R"></section>`;
    hidePdfMarkupElements(layer, new Set(["12R", "13R"]));
    const hidden = Array.from(layer.querySelectorAll<HTMLElement>("section")).filter((s) => s.hidden).map((s) => s.dataset.annotationId);
    expect(hidden).toEqual(["12R", "popup_12R", "30R"]);
  });

  it("adds later ids to the same filter and follows pdf.js's own list as it changes", () => {
    let own = { ids: new Set<string>(), hash: "" };
    const storage = new (class {
      get modifiedIds() {
        return own;
      }
    })();
    filterPdfDrawing(storage, new Set(["12R"]));
    expect([...storage.modifiedIds.ids]).toEqual(["12R"]);
    const first = storage.modifiedIds.hash;
    filterPdfDrawing(storage, new Set(["15R"]));
    expect([...storage.modifiedIds.ids].sort()).toEqual(["12R", "15R"]);
    expect(storage.modifiedIds.hash).not.toBe(first);
    own = { ids: new Set(["2R"]), hash: "2R" };
    expect([...storage.modifiedIds.ids].sort()).toEqual(["12R", "15R", "2R"]);
  });
});

describe("keeping taken-over annotations out of the drawing while a pdf.js tool is armed", () => {
  it("sends a noView entry for each with what is shown, keeps the storage's own entries, and leaves printing alone", () => {
    const empty = Object.freeze({ map: null, hash: "", transfer: undefined });
    const transport = {
      getRenderingIntent(intent: string, mode = 2) {
        return { renderingIntent: intent === "print" ? 2 : 1, cacheKey: `${intent}_${mode}`, annotationStorageSerializable: mode === 3 ? { map: new Map<string, unknown>([["12R", { value: "kept" }]]), hash: "h" } : empty, modifiedIds: new Set() };
      },
    };
    let hidden = new Set(["12R", "15R"]);
    keepOutWhileEditing(transport, () => hidden);
    keepOutWhileEditing(transport, () => new Set(["99R"]));
    const shown = transport.getRenderingIntent("display");
    expect([...(shown.annotationStorageSerializable.map as Map<string, unknown>)]).toEqual([
      ["12R", { noView: true }],
      ["15R", { noView: true }],
    ]);
    expect(shown.cacheKey).toBe("display_2");
    expect(empty.map).toBeNull();
    expect([...(transport.getRenderingIntent("display", 3).annotationStorageSerializable.map as Map<string, unknown>)]).toEqual([
      ["12R", { value: "kept" }],
      ["15R", { noView: true }],
    ]);
    expect(transport.getRenderingIntent("print").annotationStorageSerializable).toBe(empty);
    hidden = new Set();
    expect(transport.getRenderingIntent("display").annotationStorageSerializable).toBe(empty);
  });
});

