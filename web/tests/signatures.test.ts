// Handwritten signatures without a browser: the saved cards and their validity rule, background
// removal, where signatures are suggested, and where a placed image lands.
import { beforeEach, describe, expect, it } from "vitest";
import { CARDS_CHANGED, CARDS_KEY, readCards, rememberSignature, rememberedSignature, removeCard, replaceCard, REMEMBERED_KEY, saveCard } from "../src/signatures/cards";
import { removeBackground, photoScale, boxScale } from "../src/signatures/inkBox";
import { carriesSignature, fieldTargets, labelTargets, pageTargets, TargetCache, type WidgetData } from "../src/signatures/targets";
import { fitInto, placeAt, typedText } from "../src/signatures/placement";
import { imageFrame } from "../src/marks/geometry";

const png = (n: number) => ({ url: `data:image/png;base64,${"A".repeat(n)}`, width: 100 + n, height: 40 });

describe("signature cards", () => {
  beforeEach(() => localStorage.clear());

  it("keeps twelve: a thirteenth pushes out the oldest", () => {
    for (let i = 1; i <= 13; i++) saveCard(png(i), false);
    const cards = readCards();
    expect(cards).toHaveLength(12);
    expect(cards[0].width).toBe(102);
    expect(cards[11].width).toBe(113);
  });

  it("ignores invalid stored cards", () => {
    const good = { id: "a", ...png(1), initials: true };
    localStorage.setItem(
      CARDS_KEY,
      JSON.stringify([
        { id: "j", url: "data:image/jpeg;base64,AAAA", width: 10, height: 10, initials: false },
        { id: "z", ...png(2), width: 0 },
        { id: "n", ...png(3), height: -1 },
        { id: "big", url: `data:image/png;base64,${"A".repeat(4_000_000)}`, width: 1, height: 1 },
        { ...png(4) },
        good,
      ]),
    );
    expect(readCards()).toEqual([good]);
    localStorage.setItem(CARDS_KEY, "{not json");
    expect(readCards()).toEqual([]);
  });

  it("adds the remembered signature as a card when read, once", () => {
    localStorage.setItem(REMEMBERED_KEY, JSON.stringify(png(5)));
    const first = readCards();
    expect(first).toHaveLength(1);
    expect(first[0]).toMatchObject({ ...png(5), initials: false });
    expect(readCards()).toEqual(first);
  });

  it("updates the initials flag of a card with the same image rather than adding one", () => {
    saveCard(png(1), false);
    rememberSignature(png(1), true);
    const cards = readCards();
    expect(cards).toHaveLength(1);
    expect(cards[0].initials).toBe(true);
    expect(rememberedSignature()?.url).toBe(png(1).url);
  });

  it("removing or replacing the remembered card forgets it, and every change is announced", () => {
    let events = 0;
    const count = () => events++;
    window.addEventListener(CARDS_CHANGED, count);
    try {
      rememberSignature(png(1), false);
      const [card] = readCards();
      removeCard(card.id);
      expect(localStorage.getItem(REMEMBERED_KEY)).toBeNull();
      expect(readCards()).toEqual([]);

      rememberSignature(png(2), false);
      const [other] = readCards();
      const replaced = replaceCard(other.id, png(3));
      expect(replaced.id).toBe(other.id);
      expect(localStorage.getItem(REMEMBERED_KEY)).toBeNull();
      expect(readCards().map((c) => c.url)).toEqual([png(3).url]);
      expect(events).toBe(4);
    } finally {
      window.removeEventListener(CARDS_CHANGED, count);
    }
  });
});

// A white sheet with optional dark pixels.
function sheet(width: number, height: number, ink: [number, number][] = [], tone = 20) {
  const data = new Uint8ClampedArray(width * height * 4).fill(255);
  for (const [x, y] of ink) data.set([tone, tone, tone, 255], (y * width + x) * 4);
  return { width, height, data };
}

describe("background removal", () => {
  it("finds no signature on blank or light-grey paper", () => {
    expect(removeBackground(sheet(50, 20), 180)).toBe("No signature found. Crop closer or increase ink sensitivity.");
    const grey = sheet(50, 20, [...Array(40).keys()].map((x) => [x, 10] as [number, number]), 200);
    expect(removeBackground(grey, 180)).toBe("No signature found. Crop closer or increase ink sensitivity.");
    // Too narrow (7 pixels) or too low (2 pixels) an ink box is not a signature either.
    expect(removeBackground(sheet(50, 20, [[2, 2], [9, 10]]), 180)).toMatch(/^No signature/);
    expect(removeBackground(sheet(50, 20, [[2, 2], [30, 4]]), 180)).toMatch(/^No signature/);
  });

  it("cuts the ink box with a 4-pixel margin, ink dark and paper transparent", () => {
    const result = removeBackground(sheet(60, 30, [[10, 5], [40, 20], [20, 12]]), 180);
    if (typeof result === "string") throw new Error(result);
    expect([result.width, result.height]).toEqual([30 + 9, 15 + 9]);
    const at = (x: number, y: number) => [...result.data.subarray((y * result.width + x) * 4, (y * result.width + x) * 4 + 4)];
    expect(at(4, 4)).toEqual([25, 25, 25, 255]);
    expect(at(34, 19)).toEqual([25, 25, 25, 255]);
    expect(at(0, 0)[3]).toBe(0);
    expect(at(5, 5)[3]).toBe(0);
  });

  it("takes a grey stroke in only at a higher sensitivity, and keeps the photo's own alpha", () => {
    const ink = [...Array(20).keys()].map((x) => [x + 5, 10] as [number, number]).concat([[5, 15]]);
    expect(removeBackground(sheet(40, 30, ink, 170), 180)).toMatch(/^No signature/);
    const taken = removeBackground(sheet(40, 30, ink, 170), 245);
    expect(typeof taken).toBe("object");
    const clear = sheet(40, 30, ink);
    for (let i = 3; i < clear.data.length; i += 4) clear.data[i] = 0;
    expect(removeBackground(clear, 180)).toMatch(/^No signature/);
  });

  it("scales photos to 1,600 pixels and crop boxes to 1,200 × 600", () => {
    expect(photoScale(3200, 1000)).toBe(0.5);
    expect(photoScale(800, 600)).toBe(1);
    expect(boxScale(2400, 300)).toBe(0.5);
    expect(boxScale(600, 1200)).toBe(0.5);
  });
});

describe("signature targets", () => {
  const view: [number, number, number, number] = [0, 0, 612, 792];
  const sig = (extra: Partial<WidgetData>): WidgetData => ({ id: "5R", subtype: "Widget", fieldType: "Sig", fieldName: "Signer", rect: [100, 100, 300, 150], ...extra });

  it("offers empty, usable signature fields, clipped to the page", () => {
    expect(fieldTargets([sig({ alternativeText: "Sign here please" })], view)).toEqual([{ id: "field:5R", label: "Sign here please", rect: [100, 100, 300, 150], kind: "field" }]);
    expect(fieldTargets([sig({ fieldName: "", rect: [500, 700, 700, 900] })], view)[0]).toMatchObject({ label: "Signature field", rect: [500, 700, 612, 792] });
    const refused = [
      sig({ fieldFlags: 1 }),
      sig({ annotationFlags: 2 }),
      sig({ annotationFlags: 32 }),
      sig({ annotationFlags: 1 }),
      sig({ rect: [100, 100, 104, 150] }),
      sig({ rect: [100, 100, Number.NaN, 150] }),
      sig({ fieldType: "Tx" }),
      sig({ fieldValue: "signed" }),
    ];
    expect(fieldTargets(refused, view)).toEqual([]);
  });

  it("suggests areas above signature words, not digital or verified ones", () => {
    const item = (str: string, x: number, y: number, height = 12) => ({ str, transform: [1, 0, 0, 1, x, y], height });
    const found = labelTargets([item("Signature:", 72, 100), item("Digital signature", 72, 200), item("Signed by", 560, 770, 4), item("Design", 10, 10), item("signatures", 10, 10)], view);
    expect(found).toEqual([
      { id: "label:0", label: "Signature: (suggested)", rect: [72, 115, 252, 157], kind: "label" },
      { id: "label:1", label: "Signed by (suggested)", rect: [432, 750, 612, 792], kind: "label" },
    ]);
    expect(labelTargets(Array.from({ length: 20 }, () => item("Sign here", 0, 0)), view)).toHaveLength(12);
    // Fields come first; a signed document gets nothing.
    expect(pageTargets([sig({})], [item("Signature", 0, 0)], view, false).map((x) => x.kind)).toEqual(["field"]);
    expect(pageTargets([sig({})], [], view, true)).toEqual([]);
  });

  it("knows a signed document by its byte range", () => {
    const enc = (s: string) => new TextEncoder().encode(s);
    expect(carriesSignature(enc("%PDF-1.7\n5 0 obj << /Type /Sig /ByteRange [0 10 20 30] >>"))).toBe(true);
    expect(carriesSignature(enc("%PDF-1.7\n5 0 obj << /FT /Sig >> /ByteRang"))).toBe(false);
  });

  it("caches 64 pages and forgets a failed search", async () => {
    const asked: number[] = [];
    const cache = new TargetCache(async (n) => {
      asked.push(n);
      if (n === 2 && asked.filter((x) => x === 2).length === 1) throw new Error("busy");
      return [];
    });
    await cache.get(1);
    await cache.get(1);
    await expect(cache.get(2)).rejects.toThrow("busy");
    await cache.get(2);
    for (let n = 3; n <= 70; n++) await cache.get(n);
    await cache.get(70);
    await cache.get(1);
    expect(asked.filter((x) => x === 1)).toHaveLength(2);
    expect(asked.filter((x) => x === 2)).toHaveLength(2);
    expect(asked.filter((x) => x === 70)).toHaveLength(1);
  });
});

describe("placement", () => {
  const page: [number, number, number, number] = [0, 0, 612, 792];

  it("cuts initials at eight characters and signatures at a hundred", () => {
    expect(typedText("ABCDEFGHI", true)).toBe("ABCDEFGH");
    expect(typedText("x".repeat(150), false)).toHaveLength(100);
  });

  it("centres a manual signature on the point within 40–300 points and the page", () => {
    expect(placeAt([300, 400], 150, 3, page)).toEqual([225, 375, 375, 425]);
    expect(placeAt([0, 0], 500, 0, page)).toEqual([0, 0, 300, 300 / 2.8]);
    expect(placeAt([600, 790], 10, 2, page)).toEqual([572, 772, 612, 792]);
  });

  it("fits an image into a target, aspect kept and centred", () => {
    expect(fitInto([100, 100, 300, 150], 2)).toEqual([150, 100, 250, 150]);
    expect(fitInto([0, 0, 100, 100], 4)).toEqual([0, 37.5, 100, 62.5]);
  });

  it("places stamp images by rectangle, by point and width, or within 180 × 140", () => {
    expect(imageFrame({ width: 400, height: 100 }, page, { rect: [100, 100, 300, 200] })).toEqual({ w: 200, h: 50, cx: 200, cy: 150 });
    expect(imageFrame({ width: 160, height: 160 }, page, { point: [5, 5], width: 24 })).toEqual({ w: 24, h: 24, cx: 12, cy: 12 });
    expect(imageFrame({ width: 360, height: 100 }, page, { point: [300, 300] })).toEqual({ w: 180, h: 50, cx: 300, cy: 300 });
    expect(imageFrame({ width: 100, height: 100 }, [0, 0, 50, 50], { point: [0, 0], width: 150 })).toEqual({ w: 50, h: 50, cx: 25, cy: 25 });
  });
});
