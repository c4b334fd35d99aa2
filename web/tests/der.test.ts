// DER: encodings checked against known bytes, elements read back with their offsets, and
// malformed input refused with its sentence.
import { describe, expect, it } from "vitest";
import { execFileSync } from "node:child_process";
import { bitString, bmpString, derLength, derText, derTime, integerFromBytes, integerFromNumber, oid, readDer, sequence, setOf, tlv, utcTime, utf8String, octetString, context, DER_SENTENCES } from "../src/signing/der";

const hex = (b: Uint8Array) => Buffer.from(b).toString("hex");
const bytes = (h: string) => Uint8Array.from(Buffer.from(h.replace(/\s/g, ""), "hex"));

describe("encoding", () => {
  it.each([
    ["length 127", hex(derLength(127)), "7f"],
    ["length 128", hex(derLength(128)), "8180"],
    ["length 65,536", hex(derLength(65536)), "83010000"],
    ["zero", hex(integerFromNumber(0)), "020100"],
    ["128 gains a leading zero", hex(integerFromNumber(128)), "02020080"],
    ["65,537", hex(integerFromNumber(65537)), "0203010001"],
    ["bytes lose leading zeros", hex(integerFromBytes(bytes("00007f"))), "02017f"],
    ["but keep the one before a top bit", hex(integerFromBytes(bytes("000080"))), "02020080"],
    ["a top bit gains a zero", hex(integerFromBytes(bytes("ff"))), "020200ff"],
    ["sha256WithRSAEncryption", hex(oid("1.2.840.113549.1.1.11")), "06092a864886f70d01010b"],
    ["BMPString", hex(bmpString("Aé")), "1e04004100e9"],
    ["BIT STRING", hex(bitString(bytes("ff"), 1)), "030201ff"],
    ["UTCTime", hex(utcTime(new Date(Date.UTC(2026, 11, 29, 3, 4, 5)))), hex(new TextEncoder().encode("\x17\x0d261229030405Z"))],
  ])("%s", (_name, got, want) => expect(got).toBe(want));

  it("sorts a SET OF by encoded bytes, shorter first on a common prefix", () => {
    expect(hex(setOf([bytes("0402aabb"), bytes("0401aa"), bytes("0201ff")]))).toBe("310a" + "0201ff" + "0401aa" + "0402aabb");
  });

  it("writes what openssl reads", () => {
    const der = sequence(integerFromNumber(300), oid("2.5.4.3"), utf8String("Tarvik"), context(0, octetString(bytes("0102"))));
    const text = execFileSync("openssl", ["asn1parse", "-inform", "DER"], { input: Buffer.from(der), encoding: "utf8" });
    expect(text).toMatch(/INTEGER\s+:012C/);
    expect(text).toMatch(/OBJECT\s+:commonName/);
    expect(text).toMatch(/UTF8STRING\s+:Tarvik/);
    expect(text).toMatch(/cont \[ 0 \]/);
  });
});

describe("reading", () => {
  it("reads elements with their offsets, children, strings and times", () => {
    const der = sequence(utf8String("ü"), bmpString("Zé"), tlv(0x17, new TextEncoder().encode("491231235959Z")), tlv(0x18, new TextEncoder().encode("19991231235959.5Z")), tlv(0x17, new TextEncoder().encode("500101000000Z")));
    const e = readDer(der);
    expect([e.tag, e.constructed, e.headerLength, e.start, e.end]).toEqual([0x30, true, 2, 0, der.length]);
    expect(e.children.map((c) => c.start)).toEqual([2, 6, 12, 27, 46]);
    expect(derText(e.children[0])).toBe("ü");
    expect(derText(e.children[1])).toBe("Zé");
    expect(e.children.slice(2).map(derTime)).toEqual(["2049-12-31T23:59:59Z", "1999-12-31T23:59:59Z", "1950-01-01T00:00:00Z"]);
    expect(hex(e.children[0].rawBytes)).toBe("0c02c3bc");
    expect(hex(e.children[0].valueBytes)).toBe("c3bc");
  });

  it("reads indefinite lengths on constructed elements up to their end-of-contents", () => {
    const e = readDer(bytes("3080 0401aa 3080 0500 0000 0000 0500"));
    expect(e.end).toBe(13);
    expect(e.children.map((c) => c.tag)).toEqual([0x04, 0x30]);
    expect(e.children[1].children.map((c) => c.tag)).toEqual([0x05]);
    expect(hex(e.valueBytes)).toBe("0401aa308005000000");
  });

  const nested = (levels: number) => {
    let der: Uint8Array = Uint8Array.of(0x05, 0x00);
    for (let i = 1; i < levels; i++) der = sequence(der);
    return der;
  };

  it.each([
    ["49 levels of nesting", nested(49), DER_SENTENCES.depth],
    ["nothing", new Uint8Array(0), DER_SENTENCES.end],
    ["a tag with no length", bytes("30"), DER_SENTENCES.truncated],
    ["five length bytes", bytes("048500000000010000"), DER_SENTENCES.length],
    ["length bytes past the data", bytes("0482ff"), DER_SENTENCES.length],
    ["an element running past the end", bytes("3005 0201"), DER_SENTENCES.past],
    ["a child running past its parent", bytes("3003 0405aabbccddee"), DER_SENTENCES.past],
    ["indefinite length on a primitive", bytes("0480aa0000"), DER_SENTENCES.indefinite],
    ["an indefinite element never closed", bytes("3080 0500"), DER_SENTENCES.end],
  ])("refuses %s", (_name, der, sentence) => {
    expect(() => readDer(der)).toThrow(sentence);
  });

  it("accepts 48 levels", () => {
    expect(readDer(nested(48)).tag).toBe(0x30);
  });
});
