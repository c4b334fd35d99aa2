// The thumbnails' page menu: its entries and what each asks the organiser for.
import { describe, expect, it } from "vitest";
import { thumbnailEntries, thumbnailRequest } from "../src/viewer/ThumbnailMenu";

describe("the thumbnail menu", () => {
  it("offers the page entries, and in the panel also the whole document and the batch dialog", () => {
    const entries = ["insert", "blank", "replace", "duplicate", "extract", "delete", "left", "right"];
    expect(thumbnailEntries(false).map((e) => e.action)).toEqual(entries);
    expect(thumbnailEntries(true).map((e) => e.action)).toEqual([...entries, "organise", "batch"]);
    expect(thumbnailEntries(true).at(-1)!.label).toBe("Process several PDFs…");
  });

  it("asks for insertions after the last chosen page and passes the pages in order", () => {
    const cases: [Parameters<typeof thumbnailRequest>, ReturnType<typeof thumbnailRequest>][] = [
      [["insert", [3, 1]], { action: "insert", pages: [1, 3], target: 3 }],
      [["blank", [2]], { action: "blank", pages: [2], target: 2 }],
      [["delete", [4, 2]], { action: "delete", pages: [2, 4] }],
      [["right", [1]], { action: "right", pages: [1] }],
    ];
    for (const [args, expected] of cases) expect(thumbnailRequest(...args)).toEqual(expected);
  });
});
