import { describe, expect, it } from "vitest";
import {
  blankEntry,
  capabilityOf,
  deleteSelected,
  duplicateSelected,
  extractionRefs,
  initialPlan,
  insertAt,
  isUnchanged,
  moveStep,
  moveTo,
  pageMapOf,
  parseInsertPosition,
  parseSelectionRange,
  PlanIds,
  readingPageOf,
  reasonHint,
  refOf,
  replaceSelected,
  rotateSelected,
  sourceEntries,
  type PagesInspection,
} from "../src/organiser/plan";
import { carriedState, remapBookmarks, remapNotePages, remapPages, type DocumentSnapshot } from "../src/workspace/revisions";

const sizes = (n: number, width = 612, height = 792): PagesInspection => ({ pageCount: n, pages: Array.from({ length: n }, () => ({ width, height })) });

function plan(n: number) {
  const ids = new PlanIds();
  return { ids, plan: initialPlan(sizes(n), ids) };
}
// The plan as "source:page[@rotation]" pieces.
const shape = (p: ReturnType<typeof plan>["plan"]) => p.map((e) => `${e.ref.sourceId === "original" || e.ref.sourceId === "blank" ? "" : e.ref.sourceId + ":"}${e.ref.page ?? "blank"}${e.ref.rotate ? "@" + e.ref.rotate : ""}`).join(" ");
const idsOf = (p: ReturnType<typeof plan>["plan"], ...pages: number[]) => new Set(pages.map((n) => p[n - 1].id));

describe("page ranges and positions", () => {
  it.each([
    ["1-3, 5", 6, [1, 2, 3, 5]],
    ["2", 3, [2]],
    [" 3 – 4 ,1", 4, [1, 3, 4]],
  ])("%j of %i pages selects %j", (text, n, expected) => {
    expect(parseSelectionRange(text, n)).toEqual(expected);
  });

  it.each([
    ["0-2", 3, "Choose pages between 1 and 3."],
    ["2-9", 3, "Choose pages between 1 and 3."],
    ["", 3, "Enter page numbers such as 1-3, 5."],
    ["1;2", 3, "Enter page numbers such as 1-3, 5."],
    ["3-1", 3, "Enter page numbers such as 1-3, 5."],
    ["1,".repeat(501), 3, "Use a shorter page range."],
  ])("%j is refused", (text, n, sentence) => {
    expect(() => parseSelectionRange(text, n)).toThrow(sentence);
  });

  it("takes insertion positions from 0 to the page count", () => {
    expect(parseInsertPosition("0", 3)).toBe(0);
    expect(parseInsertPosition(" 3 ", 3)).toBe(3);
    for (const bad of ["4", "-1", "1.5", ""]) expect(() => parseInsertPosition(bad, 3)).toThrow("Choose an insertion position between 0 and 3.");
  });
});

describe("plan changes", () => {
  it("moves a selection to a position keeping its order, and step by step past unselected neighbours", () => {
    const { plan: p } = plan(5);
    expect(shape(moveTo(p, idsOf(p, 3), 0))).toBe("3 1 2 4 5");
    expect(shape(moveTo(p, idsOf(p, 2), 5))).toBe("1 3 4 5 2");
    expect(shape(moveTo(p, idsOf(p, 4, 2), 1))).toBe("1 2 4 3 5");
    expect(shape(moveStep(p, idsOf(p, 2, 4), -1))).toBe("2 1 4 3 5");
    expect(shape(moveStep(p, idsOf(p, 1, 2), -1))).toBe("1 2 3 4 5");
    expect(shape(moveStep(p, idsOf(p, 4, 5), 1))).toBe("1 2 3 4 5");
    expect(shape(moveStep(p, idsOf(p, 1, 3), 1))).toBe("2 1 4 3 5");
  });

  it("rotates modulo 360 in both directions", () => {
    const { plan: p } = plan(2);
    const once = rotateSelected(p, idsOf(p, 1), -90);
    expect(shape(once)).toBe("1@270 2");
    expect(shape(rotateSelected(once, idsOf(once, 1), 90))).toBe("1 2");
    expect(refOf(once[0])).toEqual({ sourceId: "original", page: 1, rotate: 270 });
  });

  it("sizes a blank page after the page before it, A4 at the front", () => {
    const ids = new PlanIds();
    const p = initialPlan({ pageCount: 2, pages: [{ width: 300, height: 400 }, { width: 500, height: 600 }] }, ids);
    expect(refOf(blankEntry(p, 2, ids))).toEqual({ sourceId: "blank", width: 500, height: 600 });
    expect(refOf(blankEntry(p, 0, ids))).toEqual({ sourceId: "blank", width: 595.28, height: 841.89 });
  });

  it("inserts a source's pages at position 0 first, and replaces where the first selected page stood", () => {
    const { ids, plan: p } = plan(3);
    const added = sourceEntries("source-9", "extra.pdf", sizes(2), ids);
    expect(added.map((e) => e.label)).toEqual(["extra.pdf · page 1", "extra.pdf · page 2"]);
    expect(shape(insertAt(p, 0, added))).toBe("source-9:1 source-9:2 1 2 3");
    expect(shape(replaceSelected(p, idsOf(p, 2, 3), added))).toBe("1 source-9:1 source-9:2");
    expect(() => replaceSelected(p, new Set(), added)).toThrow("Select pages to replace.");
  });

  it("duplicates after each page, refuses to delete every page and to extract nothing", () => {
    const { ids, plan: p } = plan(3);
    expect(shape(duplicateSelected(p, idsOf(p, 1, 3), ids).plan)).toBe("1 1 2 3 3");
    expect(shape(deleteSelected(p, idsOf(p, 1, 2)))).toBe("3");
    expect(() => deleteSelected(p, idsOf(p, 1, 2, 3))).toThrow("Keep at least one page in the PDF.");
    expect(() => extractionRefs(p, new Set())).toThrow("Select at least one page to extract.");
    expect(extractionRefs(p, idsOf(p, 3, 2)).map((r) => r.page)).toEqual([2, 3]);
  });

  it("knows an untouched plan", () => {
    const { plan: p } = plan(3);
    expect(isUnchanged(p, 3)).toBe(true);
    expect(isUnchanged(moveStep(p, idsOf(p, 2), -1), 3)).toBe(false);
    expect(isUnchanged(rotateSelected(p, idsOf(p, 1), 90), 3)).toBe(false);
    expect(isUnchanged(deleteSelected(p, idsOf(p, 3)), 3)).toBe(false);
  });
});

describe("capabilities", () => {
  it.each([
    [{}, "full", ["move", "rotate", "blank", "insert", "duplicate", "delete", "extract"]],
    [{ rotationOnlyReason: "r" }, "rotation", ["rotate"]],
    [{ reorderOnlyReason: "r" }, "reorder", ["move", "rotate", "blank"]],
    [{ reorderOnlyReason: "r", taggedSubsetSupported: true }, "reorder", ["move", "rotate", "blank", "delete", "extract"]],
    [{ unsupportedReason: "u" }, "none", []],
  ])("%j allows %s", (extra, capability, actions) => {
    const got = capabilityOf({ ...sizes(2), ...extra });
    expect(got.capability).toBe(capability);
    expect(Object.entries(got.allowed).filter(([, v]) => v).map(([k]) => k)).toEqual(actions);
  });

  it("translates the page manager's reasons for Turkish and keeps a file name in front", () => {
    const reason = "Encrypted PDFs are not supported by page management yet.";
    expect(reasonHint(reason, "en")).toBe(reason);
    expect(reasonHint(reason, "tr")).toBe("Şifreli PDF'ler sayfa yönetiminde henüz desteklenmiyor.");
    expect(reasonHint(`a: b.pdf: ${reason}`, "tr")).toBe("a: b.pdf: Şifreli PDF'ler sayfa yönetiminde henüz desteklenmiyor.");
    expect(reasonHint("Something else.", "tr")).toBe("Something else.");
  });
});

describe("the page map", () => {
  it("maps each old page to its first new position and finds the reading page", () => {
    const { ids, plan: p } = plan(4);
    // 4 3 3' blank 1 (page 2 deleted)
    let next = deleteSelected(p, idsOf(p, 2));
    next = moveTo(next, new Set([next[2].id, next[1].id]), 0);
    next = duplicateSelected(next, new Set([next[1].id]), ids).plan;
    next = insertAt(next, 3, [blankEntry(next, 3, ids)]);
    expect(shape(next)).toBe("3 4 4 blank 1");
    const map = pageMapOf(next);
    expect(map).toEqual({ 3: 1, 4: 2, 1: 5 });
    expect(readingPageOf(map, 4, 4)).toBe(2);
    // Page 2 went: the nearest kept page, the one before it first.
    expect(readingPageOf(map, 2, 4)).toBe(5);
  });

  it("carries marks, bookmarks and OCR pages through it and drops those of removed pages", () => {
    const map = { 1: 3, 3: 1 };
    expect(remapPages([{ id: "a", page: 0 }, { id: "b", page: 1 }, { id: "c", page: 2 }], map, 0)).toEqual([
      { id: "a", page: 2 },
      { id: "c", page: 0 },
    ]);
    expect(remapPages([{ page: 1, words: [] }, { page: 2, words: [] }], map, 1)).toEqual([{ page: 3, words: [] }]);
    expect(remapBookmarks([{ page: 3, createdAt: 1 }, { page: 1, createdAt: 2 }], { 1: 1, 3: 1 })).toEqual([{ page: 1, createdAt: 1 }]);
  });
});

describe("undo and redo across a page change", () => {
  // Three pages reversed and the old page 2 deleted: old 3 is now 1, old 1 is now 2.
  const map = { 1: 2, 3: 1 };
  const snap = (marks: unknown[], embedded: unknown[], bookmarks: unknown[] = []): DocumentSnapshot => ({
    bookmarks,
    data: new Uint8Array(0),
    state: { note: "", marks, embeddedMarks: embedded },
    ocr: [],
    view: {},
    dirty: false,
  });
  const before = snap([{ id: "m1", page: 0, note: "first" }, { id: "m2", page: 1, note: "" }], [], [{ page: 2, createdAt: 1 }]);
  const after = { ...snap([], [{ id: "m1", page: 1, note: "first" }]), notePageMap: map };

  it("undo moves marks made since back through the map and keeps edits of older ones", () => {
    const current = snap(
      [{ id: "new-on-1", page: 0, note: "" }, { id: "new-on-2", page: 1, note: "x" }],
      [{ id: "m1", page: 1, note: "edited", resolved: true, replies: [{ id: "r", body: "ok", createdAt: 2 }] }],
      [{ page: 1, createdAt: 5 }],
    );
    const undone = carriedState(before, after, current, map, "undo");
    expect(undone.state.marks).toEqual([
      { id: "m1", page: 0, note: "edited", resolved: true, replies: [{ id: "r", body: "ok", createdAt: 2 }] },
      { id: "m2", page: 1, note: "" },
      { id: "new-on-1", page: 2, note: "" },
      { id: "new-on-2", page: 0, note: "x" },
    ]);
    // The bookmark the deletion took comes back; the new one on page 1 (old page 3) follows it.
    expect(undone.bookmarks).toEqual([{ page: 2, createdAt: 1 }, { page: 3, createdAt: 5 }]);
    expect(undone.data).toBe(before.data);
  });

  it("redo moves marks made since forward and drops those of pages it removes", () => {
    const current = snap([{ id: "m1", page: 0, note: "first" }, { id: "m2", page: 1, note: "" }, { id: "on-3", page: 2, note: "" }, { id: "on-2", page: 1, note: "" }], []);
    const redone = carriedState(after, before, current, map, "redo");
    expect(redone.state.embeddedMarks).toEqual([{ id: "m1", page: 1, note: "first" }]);
    expect(redone.state.marks).toEqual([{ id: "on-3", page: 0, note: "" }]);
  });

  it("keeps marks made since on their pages when the revision has no page map", () => {
    const plain = snap([], [{ id: "m1", page: 0, note: "" }]);
    const undone = carriedState(snap([{ id: "m1", page: 0, note: "" }], []), plain, snap([{ id: "n", page: 4, note: "" }], plain.state.embeddedMarks), undefined, "undo");
    expect(undone.state.marks).toEqual([{ id: "m1", page: 0, note: "" }, { id: "n", page: 4, note: "" }]);
  });
});

describe("answer notes across a page change", () => {
  it("cite the new numbers of their pages, once each, and drop removed pages", () => {
    const map = { 1: 3, 2: 1, 4: 1 };
    const cases: [number[], number[]][] = [
      [[1, 2], [1, 3]],
      [[2, 4], [1]],
      [[3], []],
      [[], []],
    ];
    for (const [pages, expected] of cases) expect(remapNotePages(pages, map)).toEqual(expected);
  });
});
