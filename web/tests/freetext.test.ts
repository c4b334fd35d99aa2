// Text boxes without a browser: their style's limits and CSS, the rotation handle's snapping,
// the resize handle's arithmetic, where a moved box may go, and the style of new boxes.
import { beforeEach, describe, expect, it, vi } from "vitest";

vi.mock("../src/pdfTools/clients", () => ({ sessionAnnotationsClient: () => ({ underlines: vi.fn() }) }));
vi.mock("../src/storage/library", () => ({ saveNotes: vi.fn(async () => undefined) }));

import { cleanTextStyle, fillTextBoxBar, keptPosition, resizedSize, snapRotation, textCss, type FreeTextStyle } from "../src/marks/freetext";
import { MarkController } from "../src/marks/markController";
import { textBoxStyle } from "../src/marks/settings";

beforeEach(() => localStorage.clear());

const base: FreeTextStyle = { font: "sans", bold: false, italic: false, size: 14, color: "#111318", rotation: 0 };

describe("a text box's style", () => {
  it("keeps a known font, a whole size within 6 to 96, a hex colour and a rotation within (−180, 180]", () => {
    expect(cleanTextStyle({ font: "cursive" as never, size: 200, color: "red", rotation: 540 }, base)).toEqual({ ...base, size: 96, rotation: 180 });
    expect(cleanTextStyle({ font: "mono", size: 2.4, color: "#DC2626", rotation: -190, bold: true }, base)).toEqual({ font: "mono", bold: true, italic: false, size: 6, color: "#dc2626", rotation: 170 });
    expect(cleanTextStyle({ size: NaN }, base).size).toBe(14);
  });

  it.each([
    ["sans", false, false, "Helvetica", "400", "normal"],
    ["serif", true, false, "Times New Roman", "700", "normal"],
    ["mono", false, true, "Courier New", "400", "italic"],
    ["handwriting", false, false, "cursive", "400", "italic"],
  ] as const)("%s, bold %s, italic %s", (font, bold, italic, family, weight, slant) => {
    const css = textCss({ ...base, font, bold, italic, rotation: 30 });
    expect(css.fontFamily).toContain(family);
    expect(css).toMatchObject({ fontWeight: weight, fontStyle: slant, transform: "rotate(30deg)" });
  });
});

describe("the handles", () => {
  it.each([
    [43, 45],
    [49, 45],
    [50, 50],
    [-136, -135],
    [182, 180],
    [186, -174],
    [178.6, 180],
    [12.4, 12],
  ])("a rotation of %s° becomes %s°", (deg, expected) => {
    expect(snapRotation(deg)).toBe(expected);
  });

  it.each([
    ["16 pixels right", 14, 16, 0, 16],
    ["16 pixels up", 14, 0, -16, 16],
    ["7 pixels is not a point yet", 14, 7, 0, 14],
    ["left and down shrinks", 14, -40, 40, 6],
    ["never past 96", 90, 800, 0, 96],
  ])("%s", (_name, start, dx, dy, expected) => {
    expect(resizedSize(start, dx, dy)).toBe(expected);
  });

  it("keeps a moved box within −0.02 to 0.96 of the page", () => {
    expect([keptPosition(-0.5), keptPosition(0.3), keptPosition(1.2)]).toEqual([-0.02, 0.3, 0.96]);
  });
});

describe("the box's own bar", () => {
  it("offers the fonts, sizes, rotations, five colours, Edit, Delete and Done, and applies each", () => {
    const changes: Partial<FreeTextStyle>[] = [];
    const host = { currentFreeTextStyle: () => ({ ...base, size: 18, rotation: 15 }), updateFreeTextStyle: (c: Partial<FreeTextStyle>) => changes.push(c), enterActiveFreeTextEdit: vi.fn(), removeActiveFreeText: vi.fn(), commitActiveFreeText: vi.fn() };
    const bar = document.createElement("div");
    fillTextBoxBar(bar, host);
    const byLabel = (label: string) => bar.querySelector<HTMLButtonElement>(`button[aria-label="${label}"]`)!;
    expect(bar.querySelector(".textbox-size")?.textContent).toBe("18pt");
    expect(bar.querySelectorAll(".swatch")).toHaveLength(5);
    for (const label of ["Handwriting", "Serif", "Larger text", "Smaller text", "Rotate right", "Reset rotation", "#dc2626"]) byLabel(label).click();
    expect(changes).toEqual([{ font: "handwriting" }, { font: "serif" }, { size: 20 }, { size: 16 }, { rotation: 30 }, { rotation: 0 }, { color: "#dc2626" }]);
    expect(byLabel("Sans").getAttribute("aria-pressed")).toBe("true");
    byLabel("Done").click();
    byLabel("Delete").click();
    expect(host.commitActiveFreeText).toHaveBeenCalledOnce();
    expect(host.removeActiveFreeText).toHaveBeenCalledOnce();
  });
});

describe("with no active box", () => {
  it("sets the style new boxes get, stored with the text box colour", () => {
    const view = { doc: { pageCount: 1, protected: false, marks: { note: "", marks: [], embeddedMarks: [] } }, marksChanged: vi.fn(), showMessage: vi.fn(), notice: vi.fn(), viewer: { goToPage: vi.fn() } };
    const marks = new MarkController(view as never);
    marks.updateFreeTextStyle({ font: "serif", bold: true, size: 30, rotation: -15 });
    expect(textBoxStyle()).toEqual({ font: "serif", bold: true, italic: false, size: 30, rotation: -15 });
    marks.updateFreeTextStyle({ color: "#2563eb" });
    expect(marks.currentFreeTextStyle()).toMatchObject({ font: "serif", color: "#2563eb" });
  });
});
