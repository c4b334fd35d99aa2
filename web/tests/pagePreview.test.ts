import { afterEach, describe, expect, it, vi } from "vitest";

const size = { width: 612, height: 792, never: false };
vi.mock("../src/pdf/loader", () => ({ loadPdf: vi.fn(async () => ({ doc: {}, pageCount: 2, destroy: vi.fn(async () => {}) })) }));
vi.mock("../src/pdf/render", () => ({
  renderToCanvas: vi.fn(async (_doc: unknown, _page: number, scaleFor: (w: number, h: number) => number) => {
    scaleFor(size.width, size.height);
    if (size.never) await new Promise(() => {});
    const canvas = document.createElement("canvas");
    canvas.toBlob = (done: BlobCallback) => done(null);
    return canvas;
  }),
}));
const { PagePreview, PREVIEW_TIME_LIMIT_MS, previewScale } = await import("../src/pdf/pagePreview");

afterEach(() => {
  vi.useRealTimers();
  Object.assign(size, { width: 612, height: 792, never: false });
});

describe("the page preview", () => {
  it("draws up to 1200 pixels across at twice the device's pixels, within 8,192 per side and 8 million in all", () => {
    expect(previewScale(612, 792, 1)).toBeCloseTo(1200 / 612);
    expect(previewScale(612, 792, 3)).toBeCloseTo((1200 / 612) * 2);
    expect(previewScale(300, 400, 1)).toBe(2);
    expect(previewScale(100, 20000, 2) * 20000).toBeCloseTo(8192);
    const s = previewScale(600, 4000, 2);
    expect(600 * s * 4000 * s).toBeLessThanOrEqual(8_000_000 + 1);
  });

  it("refuses a page without a size, a picture that does not encode, and a render past the time limit", async () => {
    const preview = new PagePreview();
    expect(await preview.load(new Uint8Array([1]))).toBe(2);
    size.width = 0;
    await expect(preview.render(1)).rejects.toThrow("Choose a valid PDF page.");
    size.width = Number.NaN;
    await expect(preview.render(1)).rejects.toThrow("Choose a valid PDF page.");
    size.width = 612;
    await expect(preview.render(1)).rejects.toThrow("Couldn't display the edited page. Try previewing again.");
    vi.useFakeTimers();
    size.never = true;
    const late = preview.render(2);
    const seen = expect(late).rejects.toThrow("Editing took too long. Close the editor and try again.");
    await vi.advanceTimersByTimeAsync(PREVIEW_TIME_LIMIT_MS + 1);
    await seen;
    preview.destroy();
  });
});
