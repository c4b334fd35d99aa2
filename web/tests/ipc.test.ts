import { afterEach, describe, expect, it } from "vitest";
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { encodeHeaderValue, framedBody, invoke, rawInvoke, readFramedReply } from "../src/desktop/ipc";
import { framedReply, installFakeIpc } from "./fakeIpc";

const vectors = JSON.parse(readFileSync(join(__dirname, "../../tests/vectors/percent.json"), "utf8")) as {
  encode: { text: string; encoded: string }[];
};

afterEach(() => {
  delete (window as { __TARVIK_IPC__?: unknown }).__TARVIK_IPC__;
});

describe("framed reply reader", () => {
  it("reads the little-endian header length, the JSON keys and the rest as data", () => {
    const reply = framedReply({ handle: null, version: "v" }, [7, 8, 9]);
    const read = readFramedReply(reply.buffer);
    expect(read.handle).toBeNull();
    expect(read.version).toBe("v");
    expect(Array.from(read.data)).toEqual([7, 8, 9]);
    // A view into the reply, not a copy.
    expect(read.data.buffer).toBe(reply.buffer);
  });

  it("reads a reply whose header fills it exactly as an empty file", () => {
    expect(readFramedReply(framedReply({ handle: "h", version: "1" }, [])).data.length).toBe(0);
  });

  it.each([
    ["shorter than the length field", new Uint8Array([1, 0])],
    ["a length past the end", new Uint8Array([200, 0, 0, 0, 0x7b, 0x7d])],
    // Read big-endian by mistake, this length would be 2: the reader must not accept it.
    ["a big-endian length", new Uint8Array([0, 0, 0, 2, 0x7b, 0x7d])],
    ["a header that is not an object", framedReply([1, 2], [])],
    ["a header that is not JSON", new Uint8Array([1, 0, 0, 0, 0x7b])],
  ])("refuses %s", (_label, bytes) => {
    expect(() => readFramedReply(bytes)).toThrow();
  });
});

describe("framed body writer", () => {
  it("writes the UTF-8 length of the JSON header big-endian, then the header and the payload", () => {
    const header = { name: "ü.pdf" };
    const body = framedBody(header, new Uint8Array([1, 2, 3]));
    const json = new TextEncoder().encode(JSON.stringify(header));
    expect(Array.from(body.subarray(0, 4))).toEqual([0, 0, 0, json.length]);
    expect(new TextDecoder().decode(body.subarray(4, 4 + json.length))).toBe(JSON.stringify(header));
    expect(Array.from(body.subarray(4 + json.length))).toEqual([1, 2, 3]);
  });

  it("writes a long header's length in all four bytes, most significant first", () => {
    const header = { text: "x".repeat(70_000) };
    const body = framedBody(header);
    const length = JSON.stringify(header).length;
    expect(new DataView(body.buffer).getUint32(0, false)).toBe(length);
    expect(body.length).toBe(4 + length);
  });
});

describe("header value encoding", () => {
  it.each(vectors.encode)("encodes $text as the shared vector says", ({ text, encoded }) => {
    expect(encodeHeaderValue(text)).toBe(encoded);
    expect(decodeURIComponent(encoded)).toBe(text);
  });

  it("keeps the encoded value within tab and visible ASCII, so the native side never drops it", () => {
    for (const { text } of vectors.encode) expect(encodeHeaderValue(text)).toMatch(/^[\x20-\x7e]*$/);
  });

  it("writes a lone surrogate half as the replacement character instead of throwing", () => {
    expect(encodeHeaderValue("a\ud800b")).toBe("a%EF%BF%BDb");
  });

  it("encodes every header of a raw-body call and passes the bytes unchanged", async () => {
    const fake = installFakeIpc({ tarvik_save_file: () => ({ saved: true }) });
    const bytes = new Uint8Array([37, 80, 68, 70]);
    await rawInvoke("tarvik_save_file", bytes, { "x-tarvik-name": "Report 1/2 ü.pdf" });
    expect(fake.calls[0].options?.body).toBe(bytes);
    expect(fake.calls[0].options?.headers).toEqual({ "x-tarvik-name": "Report%201%2F2%20%C3%BC.pdf" });
  });
});

describe("invoke", () => {
  it("rejects with a sentence naming the command when the shell is absent", async () => {
    await expect(invoke("tarvik_app_info")).rejects.toMatch(/tarvik_app_info/);
  });

  it("passes the native sentence on as a plain string", async () => {
    installFakeIpc({
      tarvik_same_file: () => {
        throw new Error("Missing file handle.");
      },
      tarvik_read_file_handle: () => Promise.reject("This file changed."),
    });
    await expect(invoke("tarvik_same_file", {})).rejects.toBe("Missing file handle.");
    await expect(invoke("tarvik_read_file_handle", {})).rejects.toBe("This file changed.");
  });
});
