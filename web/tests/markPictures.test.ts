// Pictures of single marks: the region and scale drawn, which pixels are kept and in what
// colour, the cache of 96, and that pictures are made one at a time.
import { afterEach, describe, expect, it, vi } from "vitest";
import { MarkPictures, notVisible, PictureCache, keepDifferences, pictureGeometry, pictureKey, type PictureGeometry } from "../src/marks/markPictures";
import type { DocumentMark } from "../src/marks/types";

describe("the region drawn", () => {
  it.each([
    ["a small mark at twice its size", [100, 100, 120, 110], [96, 96, 124, 114], 2],
    ["a wide one fits 240 pixels", [0, 0, 592, 10], [-4, -4, 596, 14], 0.4],
    ["a tall one fits 68 pixels", [0, 0, 10, 128], [-4, -4, 14, 132], 0.5],
  ] as const)("%s", (_name, rect, region, scale) => {
    const g = pictureGeometry([...rect])!;
    expect(g.region).toEqual(region);
    expect(g.scale).toBeCloseTo(scale);
    expect(g.width).toBeLessThanOrEqual(240);
    expect(g.height).toBeLessThanOrEqual(68);
  });

  it("refuses a rectangle that is not finite", () => {
    expect(pictureGeometry([0, 0, Infinity, 10])).toBeNull();
  });
});

// One row of RGB pixels as RGBA.
const row = (...pixels: [number, number, number][]) => new Uint8ClampedArray(pixels.flatMap((p) => [...p, 255]));

describe("the pixels kept", () => {
  it("keeps changed pixels: the marked colour over white, else the row's last such colour", () => {
    const marked = row([250, 200, 0], [40, 30, 0], [255, 255, 255], [60, 60, 60]);
    const unmarked = row([255, 255, 255], [0, 0, 0], [255, 255, 255], [0, 0, 0]);
    const { pixels, changed } = keepDifferences(marked, unmarked, 4, 1);
    expect(changed).toBe(true);
    expect(Array.from(pixels)).toEqual([250, 200, 0, 255, 250, 200, 0, 255, 255, 255, 255, 255, 250, 200, 0, 255]);
  });

  it("takes a difference of 30 as none, and a change over dark ink without a colour before it keeps its own", () => {
    const { pixels, changed } = keepDifferences(row([10, 10, 10]), row([0, 0, 0]), 1, 1);
    expect(changed).toBe(false);
    expect(Array.from(pixels)).toEqual([255, 255, 255, 255]);
    expect(Array.from(keepDifferences(row([90, 0, 0]), row([0, 0, 0]), 1, 1).pixels)).toEqual([90, 0, 0, 255]);
  });

  it("starts every row afresh", () => {
    const marked = new Uint8ClampedArray([250, 0, 0, 255, 90, 90, 90, 255]);
    const unmarked = new Uint8ClampedArray([255, 255, 255, 255, 0, 0, 0, 255]);
    expect(Array.from(keepDifferences(marked, unmarked, 1, 2).pixels)).toEqual([250, 0, 0, 255, 90, 90, 90, 255]);
  });
});

describe("the cache", () => {
  it("keeps the 96 most recently used", () => {
    const cache = new PictureCache<number>();
    for (let i = 0; i < 96; i++) cache.set(`k${i}`, i);
    expect(cache.get("k0")).toBe(0);
    cache.set("k96", 96);
    expect(cache.size).toBe(96);
    // k1 was the least recently used once k0 was read.
    expect(cache.get("k1")).toBeUndefined();
    expect(cache.get("k0")).toBe(0);
  });

  it("tells embedded from live marks and any change of data apart", () => {
    const mark = { id: "a", type: "rectangle", page: 0, text: "", note: "", color: "#c8372d", createdAt: 1, data: { rect: [0, 0, 10, 10] } } as DocumentMark;
    expect(pictureKey(mark, true)).not.toBe(pictureKey(mark, false));
    expect(pictureKey(mark, false)).not.toBe(pictureKey({ ...mark, data: { rect: [0, 0, 10, 11] } }, false));
    // The note and text do not change the picture.
    expect(pictureKey({ ...mark, note: "x", id: "b" }, false)).toBe(pictureKey(mark, false));
  });
});

describe("making pictures", () => {
  afterEach(() => vi.restoreAllMocks());

  const mark = (over: Partial<DocumentMark>): DocumentMark => ({ id: "m", type: "highlight", page: 0, text: "", note: "", color: "#f5d44a", createdAt: 1, data: { rect: [10, 10, 30, 20] }, ...over });

  function canvases() {
    vi.spyOn(HTMLCanvasElement.prototype, "getContext").mockReturnValue({ putImageData: vi.fn() } as never);
    vi.spyOn(HTMLCanvasElement.prototype, "toDataURL").mockReturnValue("data:image/png;base64,AAAA");
    (globalThis as { ImageData?: unknown }).ImageData ??= class {
      constructor(
        readonly data: Uint8ClampedArray,
        readonly width: number,
        readonly height: number,
      ) {}
    };
  }

  it("draws one at a time, writes page-drawn live kinds first, and answers a cached picture at once", async () => {
    canvases();
    const order: string[] = [];
    let running = 0;
    const render = vi.fn(async (source: "current" | Uint8Array, _page: number, g: PictureGeometry, withMarks: boolean) => {
      running++;
      expect(running).toBe(1);
      order.push(`${source === "current" ? "current" : "written"}:${withMarks}`);
      await new Promise((r) => setTimeout(r, 5));
      running--;
      return new Uint8ClampedArray(g.width * g.height * 4).fill(withMarks ? 0 : 255);
    });
    const written = vi.fn(async () => new Uint8Array([1]));
    const pictures = new MarkPictures(render, written);
    const a = pictures.picture(mark({}), false);
    const b = pictures.picture(mark({ id: "r", type: "rectangle", data: { rect: [0, 0, 40, 40] } }), false);
    expect(await a).toBe("data:image/png;base64,AAAA");
    expect(await b).toBe("data:image/png;base64,AAAA");
    expect(order).toEqual(["current:true", "current:false", "written:true", "current:false"]);
    expect(written).toHaveBeenCalledTimes(1);
    render.mockClear();
    expect(await pictures.picture(mark({}), false)).toBe("data:image/png;base64,AAAA");
    expect(render).not.toHaveBeenCalled();
  });

  it("says the mark is not visible when nothing differs or it has no rectangle, and goes on after a failure", async () => {
    canvases();
    const same = async (_s: unknown, _p: number, g: PictureGeometry) => new Uint8ClampedArray(g.width * g.height * 4).fill(255);
    const failing = new MarkPictures(same, async () => {
      throw new Error("This feature is not available yet.");
    });
    await expect(failing.picture(mark({ type: "line" }), false)).rejects.toThrow("not available yet");
    expect(await failing.picture(mark({}), false)).toBe(notVisible());
    expect(await failing.picture(mark({ data: {} }), true)).toBe(notVisible());
  });
});
