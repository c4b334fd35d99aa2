import { describe, expect, it } from "vitest";
import {
  decodeReadingData, encodeReadingData, INVALID_READING_DATA, MAX_READING_BYTES, READING_DATA_TOO_LARGE, TYPED_ARRAY_KEY,
} from "../src/cloud/readingData";

const mark = (extra: Record<string, unknown> = {}) => ({
  id: "m1", type: "highlight", page: 0, text: "t", note: "", color: "#ff0", createdAt: 1, data: {}, ...extra,
});
const ocrPage = (page: number) => ({ version: 1, page, language: "eng", text: "", words: [], viewBox: [0, 0, 10, 10], rotation: 0 });
const view = (scale: string) => ({ page: 1, scale, rotation: 0, sidebar: false, spread: false });
const refused = (fn: () => unknown) => expect(fn).toThrow(INVALID_READING_DATA);

describe("reading data of a cloud copy", () => {
  it("stores a Float32Array as a tagged list and brings it back as one", () => {
    const points = new Float32Array([1.5, 2.25, -3]);
    const data = { version: 1, notes: { id: "n", note: "", updatedAt: 2, marks: [mark({ data: { points } })] } };
    const stored = encodeReadingData(data) as { notes: { marks: { data: { points: unknown } }[] } };
    expect(JSON.parse(JSON.stringify(stored)).notes.marks[0].data.points).toEqual({ [TYPED_ARRAY_KEY]: "Float32Array", values: [1.5, 2.25, -3] });
    const back = decodeReadingData(JSON.parse(JSON.stringify(stored)));
    const got = (back.notes as { marks: { data: { points: unknown } }[] }).marks[0].data.points;
    expect(got).toBeInstanceOf(Float32Array);
    expect(Array.from(got as Float32Array)).toEqual([1.5, 2.25, -3]);
    const buffer = decodeReadingData({ version: 1, extra: { [TYPED_ARRAY_KEY]: "ArrayBuffer", values: [0, 255] } } as never);
    expect(buffer).toEqual({ version: 1 });  // keys outside the rules are not kept
  });

  it.each([
    ["a Uint8Array value of 256", { version: 1, x: { [TYPED_ARRAY_KEY]: "Uint8Array", values: [256] } }],
    ["a Uint8Array value of 1.5", { version: 1, x: { [TYPED_ARRAY_KEY]: "Uint8Array", values: [1.5] } }],
    ["a Float32Array value that changes", { version: 1, x: { [TYPED_ARRAY_KEY]: "Float32Array", values: [0.1] } }],
    ["an ArrayBuffer byte of 300", { version: 1, x: { [TYPED_ARRAY_KEY]: "ArrayBuffer", values: [300] } }],
    ["an unknown kind", { version: 1, x: { [TYPED_ARRAY_KEY]: "BigInt64Array", values: [1] } }],
    ["an inherited name as the kind", { version: 1, x: { [TYPED_ARRAY_KEY]: "constructor", values: [] } }],
    ["a third key beside the tag", { version: 1, x: { [TYPED_ARRAY_KEY]: "Uint8Array", values: [1], more: 1 } }],
    ["__proto__", JSON.parse('{"version":1,"x":{"__proto__":{"a":1}}}')],
    ["constructor", { version: 1, x: { constructor: 1 } }],
    ["two OCR results for one page", { version: 1, ocr: [ocrPage(1), ocrPage(1)] }],
    ["5,001 OCR results", { version: 1, ocr: Array.from({ length: 5001 }, (_, i) => ocrPage(i + 1)) }],
    ["scale 11", { version: 1, view: view("11") }],
    ["scale as a word", { version: 1, view: view("big") }],
    ["version 2", { version: 2 }],
    ["a strike-out mark", { version: 1, notes: { id: "n", note: "", updatedAt: 1, marks: [mark({ type: "strikeout" })] } }],
    ["an unknown assistant", { version: 1, chat: [{ role: "user", content: "q", provider: "bard" }] }],
    ["a comment without its box", { version: 1, notes: { id: "n", note: "", updatedAt: 1, marks: [mark({ type: "comment", data: {} })] } }],
    ["nesting 40 deep", { version: 1, x: JSON.parse("[".repeat(40) + "]".repeat(40)) }],
  ])("refuses %s when decoding", (_, stored) => refused(() => decodeReadingData(stored)));

  it("refuses what cannot be stored when encoding", () => {
    refused(() => encodeReadingData({ version: 1, when: new Date() }));
    refused(() => encodeReadingData({ version: 1, n: NaN }));
    refused(() => encodeReadingData({ version: 1, x: { [TYPED_ARRAY_KEY]: "Uint8Array", values: [] } }));
    refused(() => encodeReadingData({ version: 1, x: new Float64Array([Infinity]) }));
  });

  it("passes page-fit and 1.5, 5,000 OCR pages, and keys the rules do not look at", () => {
    for (const scale of ["page-fit", "1.5", "auto", "10", "0.1"]) expect(decodeReadingData({ version: 1, view: view(scale) }).view?.scale).toBe(scale);
    const ocr = Array.from({ length: 5000 }, (_, i) => ocrPage(i + 1));
    expect(decodeReadingData({ version: 1, ocr }).ocr).toHaveLength(5000);
    const stored = encodeReadingData({ version: 1, later: { kept: true, b: 1, a: 2 } }) as Record<string, unknown>;
    expect(JSON.stringify(stored)).toBe('{"version":1,"later":{"kept":true,"b":1,"a":2}}');
  });

  it("normalises marks, messages and the view in their order", () => {
    const data = decodeReadingData({
      version: 1, name: "a.pdf",
      view: { left: 3, top: 2, spread: true, sidebar: false, rotation: 90, scale: "auto", page: 4, extra: 1 },
      notes: {
        updatedAt: 5, marks: [mark({ replies: [{ id: "r", body: "b", createdAt: 1, x: 1 }], resolved: true, extra: 1 })],
        note: "n", id: "i",
        embeddedMarks: [mark({ type: "underline", data: { a: 1 } }), mark({ type: "comment", data: { rect: [0, 0, 1, 1] } })],
      },
      chat: [{ provider: "claude", content: "c", role: "assistant", other: 1 }],
    });
    expect(Object.keys(data.view!)).toEqual(["page", "scale", "rotation", "sidebar", "spread", "top", "left"]);
    const notes = data.notes as Record<string, unknown[]>;
    expect(Object.keys(notes)).toEqual(["id", "note", "marks", "embeddedMarks", "updatedAt"]);
    expect(Object.keys(notes.marks[0] as object)).toEqual(["id", "type", "page", "text", "note", "color", "createdAt", "replies", "resolved", "data"]);
    expect((notes.marks[0] as { replies: unknown[] }).replies).toEqual([{ id: "r", body: "b", createdAt: 1 }]);
    expect(notes.embeddedMarks[0]).not.toHaveProperty("data");
    expect(notes.embeddedMarks[1]).toHaveProperty("data");
    expect(data.chat).toEqual([{ role: "assistant", content: "c", provider: "claude" }]);
  });

  it("accepts 10,485,760 bytes of stored text and refuses one more", () => {
    const base = JSON.stringify({ version: 1, pad: "" }).length;
    const exact = { version: 1, pad: "x".repeat(MAX_READING_BYTES - base) };
    expect(new TextEncoder().encode(JSON.stringify(exact)).length).toBe(MAX_READING_BYTES);
    expect(() => encodeReadingData(exact)).not.toThrow();
    expect(() => encodeReadingData({ ...exact, pad: exact.pad + "x" })).toThrow(READING_DATA_TOO_LARGE);
  });
});
