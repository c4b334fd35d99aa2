// The viewer's context menu without a browser: its entries for a selection, a mark and a bare
// point, the keys that move through it, where it is placed, and which mark a point hits.
import { describe, expect, it } from "vitest";
import { contextGroups, keyboardPoint, markAtPoint, menuKey, NOT_BUILT, placeMenu } from "../src/viewer/contextMenu";
import type { DocumentMark } from "../src/marks/types";

const labels = (groups: ReturnType<typeof contextGroups>) => groups.map((g) => g.items.map((i) => i.label));

describe("the entries", () => {
  it("for a selection: the quick row, then copying and the text tools, then sharing", () => {
    const groups = contextGroups({ selection: true, mark: true, bookmarked: false, snapshotsFull: false });
    expect(labels(groups)).toEqual([
      ["Highlight", "Underline", "Strikethrough", "Add comment"],
      ["Copy", "Edit text", "Redact", "Ask AI", "Read aloud"],
      ["Share…", "Annotate"],
    ]);
    expect(groups.map((g) => !!g.row)).toEqual([true, false, false]);
  });

  it("without a selection: the mark's own entries first, and Add comment only once", () => {
    const tail = [
      ["Add text", "Add image", "Edit text", "Redact…", "Arrange pages", "Sign"],
      ["Share PDF", "Export this PDF"],
      ["Read aloud", "Ask AI about this page", "Find", "Rotate view", "Document properties"],
    ];
    expect(labels(contextGroups({ selection: false, mark: true, bookmarked: true, snapshotsFull: false }))).toEqual([["Add comment", "Delete"], ["Annotate", "Remove bookmark", "Take a snapshot"], ...tail]);
    const bare = contextGroups({ selection: false, mark: false, bookmarked: false, snapshotsFull: true });
    expect(labels(bare)).toEqual([["Annotate", "Add comment", "Bookmark page", "Take a snapshot"], ...tail]);
    expect(bare[0].items.find((i) => i.action === "snapshot")!.disabled).toBe(true);
  });

  it("marks as not built exactly the entries whose work the page lacks", () => {
    const all = [true, false].flatMap((selection) => contextGroups({ selection, mark: !selection, bookmarked: false, snapshotsFull: false }).flatMap((g) => g.items));
    const notBuilt = [...new Set(all.filter((i) => NOT_BUILT.has(i.action)).map((i) => i.label))].sort();
    expect(notBuilt).toEqual(["Read aloud"]);
  });
});

describe("keys", () => {
  // Four entries in the quick row, then three below.
  const rows = [true, true, true, true, false, false, false];
  it.each([
    ["ArrowDown", -1, 0],
    ["ArrowDown", 3, 4],
    ["ArrowDown", 6, 0],
    ["ArrowUp", 0, 6],
    ["ArrowUp", 4, 3],
    ["ArrowRight", 1, 2],
    ["ArrowRight", 3, 0],
    ["ArrowLeft", 0, 3],
    ["ArrowRight", 5, 6],
    ["ArrowLeft", 4, 3],
    ["Home", 5, 0],
    ["End", 1, 6],
    ["Enter", 2, "activate"],
    [" ", 2, "activate"],
    ["Enter", -1, null],
    ["Escape", 3, "close"],
    ["Tab", 3, "leave"],
    ["a", 3, null],
  ] as const)("%j from %i gives %j", (key, at, result) => {
    expect(menuKey(key, at, rows)).toBe(result);
  });

  it("with no enabled entry only close and leave", () => {
    expect(menuKey("ArrowDown", -1, [])).toBeNull();
    expect(menuKey("Escape", -1, [])).toBe("close");
    expect(menuKey("Tab", -1, [])).toBe("leave");
  });
});

describe("placing", () => {
  const bounds = { left: 100, top: 0, right: 900, bottom: 600 };
  const size = { width: 200, height: 300 };
  const narrow = { left: 100, top: 0, right: 400, bottom: 600 };
  it.each([
    ["room right and below", bounds, { x: 300, y: 100 }, { left: 300, top: 100 }],
    ["flipped left near the right edge", bounds, { x: 850, y: 100 }, { left: 650, top: 100 }],
    ["flipped up near the bottom", bounds, { x: 300, y: 500 }, { left: 300, top: 200 }],
    ["against the far edge when neither side has room", narrow, { x: 250, y: 100 }, { left: 196, top: 100 }],
  ])("%s", (_, box, point, at) => {
    const place = placeMenu(point, size, box);
    expect({ left: place.left, top: place.top }).toEqual(at);
    expect(place.left).toBeGreaterThanOrEqual(box.left);
    expect(place.left + size.width).toBeLessThanOrEqual(box.right);
  });

  it("a menu taller than the area starts at its top and scrolls", () => {
    const place = placeMenu({ x: 300, y: 250 }, { width: 200, height: 900 }, bounds);
    expect(place.top).toBe(4);
    expect(place.maxHeight).toBe(592);
  });

  it("from the keyboard: inside the selection's line or the page's corner, within the usable area", () => {
    const area = { left: 100, top: 50, right: 900, bottom: 700 };
    expect(keyboardPoint({ left: 300, top: 200, right: 500, bottom: 216 }, area)).toEqual({ x: 340, y: 216 });
    // A page scrolled up past the top: the point stays in view.
    expect(keyboardPoint({ left: 150, top: -900, right: 850, bottom: 400 }, area)).toEqual({ x: 190, y: 58 });
    expect(keyboardPoint({ left: 950, top: 800, right: 1200, bottom: 1000 }, area)).toEqual({ x: 892, y: 692 });
    expect(keyboardPoint(null, area)).toBeNull();
    expect(keyboardPoint({ left: 0, top: 0, right: 10, bottom: 10 }, { left: 0, top: 0, right: 0, bottom: 0 })).toBeNull();
  });
});

describe("the mark under the pointer", () => {
  const mark = (id: string, type: DocumentMark["type"], page: number, data: Record<string, unknown>): DocumentMark => ({ id, type, page, text: "", note: "", color: "#ffd84d", createdAt: 0, data });
  // Two highlighted lines with a gap between them, a shape over the second, a deleted pin.
  const marks = [
    mark("lines", "highlight", 0, { quadPoints: [100, 700, 300, 700, 100, 688, 300, 688, 100, 650, 200, 650, 100, 638, 200, 638], rect: [100, 638, 300, 700] }),
    mark("box", "rectangle", 0, { rect: [180, 600, 260, 660] }),
    mark("gone", "comment", 0, { rect: [390, 390, 410, 410], deleted: true }),
    mark("other page", "comment", 1, { rect: [390, 390, 410, 410] }),
  ];
  it.each([
    ["inside the first line", [150, 695], "lines"],
    ["within 2 points of it", [301.5, 695], "lines"],
    ["in the gap between the lines (inside the bounding box)", [120, 670], null],
    ["on both: the one drawn last", [190, 645], "box"],
    ["on the shape only", [240, 610], "box"],
    ["on a deleted pin", [400, 400], null],
  ] as const)("%s", (_, point, id) => {
    expect(markAtPoint(marks, 0, point as unknown as [number, number])?.id ?? null).toBe(id);
  });

  it("only on its own page", () => {
    expect(markAtPoint(marks, 1, [400, 400])?.id).toBe("other page");
    expect(markAtPoint(marks, 2, [400, 400])).toBeNull();
  });
});
