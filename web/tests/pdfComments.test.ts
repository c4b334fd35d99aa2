// The PDF's own Text annotations taken over when a document loads: every page read, stale loads
// dropped, a deleted one handed to the writer with its PDF object, and pdf.js's icons hidden.
import { beforeEach, describe, expect, it, vi } from "vitest";

const underlines = vi.fn();
vi.mock("../src/pdfTools/clients", () => ({ sessionAnnotationsClient: () => ({ underlines }) }));
vi.mock("../src/storage/library", () => ({ saveNotes: async () => undefined }));

import { MarkController } from "../src/marks/markController";
import { hidePdfCommentIcons } from "../src/marks/pdfComments";

type Annotation = { id: string; subtype: string; contentsObj?: { str: string }; titleObj?: { str: string }; rect: number[]; creationDate?: string };

function fakePdf(pages: Annotation[][], gate?: Promise<void>) {
  return {
    numPages: pages.length,
    getPage: async (n: number) => ({
      getAnnotations: async () => {
        await gate;
        if (n === 2 && pages.length === 3) throw new Error("broken page");
        return pages[n - 1];
      },
    }),
    annotationStorage: { size: 0, has: () => false, getRawValue: () => undefined, setValue: () => undefined, remove: () => undefined },
    saveDocument: async () => new Uint8Array([1]),
  };
}

function fakeView(pdf: ReturnType<typeof fakePdf>) {
  const view = {
    doc: { pageCount: pdf.numPages, protected: false, marks: null as unknown, pdf: { doc: pdf } },
    marksChanged: vi.fn(),
    showMessage: vi.fn(),
    notice: vi.fn(),
    viewer: { goToPage: vi.fn() },
  };
  return { view, controller: new MarkController(view as never) };
}

const note = (id: string, text: string, rect = [10, 700, 30, 720]): Annotation => ({ id, subtype: "Text", contentsObj: { str: text }, titleObj: { str: "Ada Reviewer" }, rect, creationDate: "D:20250301120000Z" });

beforeEach(() => underlines.mockReset());

describe("taking over the PDF's comments on load", () => {
  it("reads every page, skips one that fails, and makes pdf-comment marks of Text annotations only", async () => {
    const pdf = fakePdf([[note("5R", "First")], [note("6R", "lost")], [note("9R", "Third"), { id: "10R", subtype: "Link", rect: [0, 0, 5, 5] }, { id: "ann-1", subtype: "Text", rect: [0, 0, 5, 5] }]]);
    const { controller, view } = fakeView(pdf);
    controller.load("k", null, false);
    await vi.waitFor(() => expect(controller.getSnapshot().marks).toHaveLength(2));
    expect(controller.getSnapshot().marks.map((m) => [m.id, m.page, m.note, m.data.author])).toEqual([
      ["pdf-comment:0:5R", 0, "First", "Ada Reviewer"],
      ["pdf-comment:2:9R", 2, "Third", "Ada Reviewer"],
    ]);
    // Taking over is not a change of the user's.
    expect(view.marksChanged).not.toHaveBeenCalled();
  });

  it("drops what an older load read once another document is loaded", async () => {
    let open!: () => void;
    const gate = new Promise<void>((done) => (open = done));
    const first = fakePdf([[note("5R", "Old")]], gate);
    const { controller, view } = fakeView(first);
    controller.load("old", null, false);
    const second = fakePdf([[note("7R", "New")]]);
    view.doc.pdf.doc = second;
    controller.load("new", null, false);
    open();
    await vi.waitFor(() => expect(controller.getSnapshot().marks.map((m) => m.id)).toEqual(["pdf-comment:0:7R"]));
    await new Promise((done) => setTimeout(done, 10));
    expect(controller.getSnapshot().marks.map((m) => m.id)).toEqual(["pdf-comment:0:7R"]);
  });

  it("sends a deleted taken-over comment to the writer with its PDF object, and does not take it again", async () => {
    const pdf = fakePdf([[note("12R", "Remove me")]]);
    const { controller } = fakeView(pdf);
    controller.load("k", null, false);
    await vi.waitFor(() => expect(controller.markById("pdf-comment:0:12R")).toBeDefined());
    controller.remove("pdf-comment:0:12R");
    underlines.mockResolvedValue(new Uint8Array([7]));
    const saved = await controller.pdfBytes(new Uint8Array([1]), null);
    expect(Array.from(saved.bytes)).toEqual([7]);
    const sent = underlines.mock.calls[0][1] as { id: string; type: string; data: Record<string, unknown> }[];
    expect(sent).toEqual([expect.objectContaining({ id: "pdf-comment:0:12R", type: "comment", data: expect.objectContaining({ deleted: true, nativeId: "12R" }) })]);
    // Reopened before the save reached the file: the stored deletion holds.
    const stored = controller.storedState(new Set());
    controller.load("k", stored, false);
    await new Promise((done) => setTimeout(done, 10));
    expect(controller.markById("pdf-comment:0:12R")).toBeUndefined();
    expect(controller.getSnapshot().marks).toHaveLength(1);
  });
});

describe("saving taken-over comments", () => {
  it("sends only the ones changed here: a pin left as it was is in the file already", async () => {
    const pdf = fakePdf([[note("5R", "Keep"), note("6R", "Move", [100, 100, 120, 120])]]);
    const { controller } = fakeView(pdf);
    controller.load("k", null, false);
    await vi.waitFor(() => expect(controller.markById("pdf-comment:0:6R")).toBeDefined());
    controller.moveComment("pdf-comment:0:6R", [200, 200]);
    underlines.mockResolvedValue(new Uint8Array([7]));
    const saved = await controller.pdfBytes(new Uint8Array([1]), null);
    const sent = underlines.mock.calls[0][1] as { id: string }[];
    expect(sent.map((m) => m.id)).toEqual(["pdf-comment:0:6R"]);
    expect([...saved.written].sort()).toEqual(["pdf-comment:0:5R", "pdf-comment:0:6R"]);
  });

  it("sends a changed pin with what the file holds of it, which each save brings up to date", async () => {
    const pdf = fakePdf([[note("6R", "Move", [100, 100, 120, 120])]]);
    const { controller } = fakeView(pdf);
    controller.load("k", null, false);
    await vi.waitFor(() => expect(controller.markById("pdf-comment:0:6R")).toBeDefined());
    underlines.mockResolvedValue(new Uint8Array([7]));
    const seenBy = (call: number) => (underlines.mock.calls[call][1] as { data: { rect: number[]; nativeNote: string; nativeRect: number[] } }[])[0].data;

    controller.moveComment("pdf-comment:0:6R", [200, 200]);
    const moved = controller.markById("pdf-comment:0:6R")!.data.rect as number[];
    controller.markWritten((await controller.pdfBytes(new Uint8Array([1]), null)).written);
    expect(seenBy(0)).toMatchObject({ nativeNote: "Move", nativeRect: [100, 100, 120, 120] });
    // Saved and left alone: nothing to write.
    await controller.pdfBytes(new Uint8Array([7]), null);
    expect(underlines).toHaveBeenCalledTimes(1);
    // Moved again: the file now holds the first move.
    controller.moveComment("pdf-comment:0:6R", [300, 300]);
    await controller.pdfBytes(new Uint8Array([7]), null);
    expect(seenBy(1).nativeRect).toEqual(moved);
  });
});

describe("pdf.js's drawing of taken-over comments", () => {
  it("hides the icon and its popup, and leaves other annotations alone", () => {
    const page = document.createElement("div");
    page.innerHTML = `<div class="annotationLayer">
      <section data-annotation-id="12R" class="textAnnotation"></section>
      <section data-annotation-id="popup_12R" class="popupAnnotation"></section>
      <section data-annotation-id="14R" class="popupAnnotation" aria-controls="pdfjs_internal_id_12R"></section>
      <section data-annotation-id="13R" class="textAnnotation"></section>
      <section data-annotation-id="15R" class="linkAnnotation"></section>
    </div>`;
    const host = {
      allMarks: () => [
        { type: "comment", page: 0, data: { nativeId: "12R", deleted: true } },
        { type: "comment", page: 1, data: { nativeId: "13R" } },
      ],
      importComments: () => undefined,
      pageView: (i: number) => (i === 0 ? { div: page } : null),
    };
    hidePdfCommentIcons(host, 0);
    const hidden = Array.from(page.querySelectorAll<HTMLElement>("section")).filter((s) => s.hidden).map((s) => s.dataset.annotationId);
    expect(hidden).toEqual(["12R", "popup_12R", "14R"]);
  });
});
