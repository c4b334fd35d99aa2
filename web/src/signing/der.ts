// DER encoding and reading for certificates, key files and signature containers. Reading is
// iterative and bounded; every failure is one of the sentences below, thrown as an Error.

export interface DerElement {
  tag: number;
  constructed: boolean;
  headerLength: number;
  start: number;
  end: number;
  rawBytes: Uint8Array;
  valueBytes: Uint8Array;
  children: DerElement[];
}

export const MAX_DEPTH = 48;
export const DER_SENTENCES = {
  depth: "ASN.1 structure exceeds maximum nesting depth.",
  end: "Unexpected end of ASN.1 data.",
  truncated: "Truncated ASN.1 length.",
  length: "Invalid ASN.1 length.",
  past: "ASN.1 element extends past buffer end.",
  indefinite: "Indefinite length only allowed on constructed ASN.1 types.",
} as const;

// --- encoding --------------------------------------------------------------------------------

function concat(parts: Uint8Array[]): Uint8Array {
  let n = 0;
  for (const p of parts) n += p.length;
  const out = new Uint8Array(n);
  let at = 0;
  for (const p of parts) {
    out.set(p, at);
    at += p.length;
  }
  return out;
}

export function derLength(n: number): Uint8Array {
  if (n < 128) return Uint8Array.of(n);
  const bytes: number[] = [];
  for (let v = n; v > 0; v = Math.floor(v / 256)) bytes.unshift(v % 256);
  return Uint8Array.of(0x80 + bytes.length, ...bytes);
}

export function tlv(tag: number, ...content: Uint8Array[]): Uint8Array {
  const body = concat(content);
  return concat([Uint8Array.of(tag), derLength(body.length), body]);
}

export const sequence = (...items: Uint8Array[]) => tlv(0x30, ...items);
export const set = (...items: Uint8Array[]) => tlv(0x31, ...items);
export const octetString = (bytes: Uint8Array) => tlv(0x04, bytes);
export const derNull = () => Uint8Array.of(0x05, 0x00);
export const derTrue = () => Uint8Array.of(0x01, 0x01, 0xff);
export const context = (n: number, ...content: Uint8Array[]) => tlv(0xa0 + n, ...content);

export function bitString(bytes: Uint8Array, unusedBits = 0): Uint8Array {
  return tlv(0x03, Uint8Array.of(Math.min(7, Math.max(0, unusedBits))), bytes);
}

export function integerFromNumber(n: number): Uint8Array {
  if (n === 0) return Uint8Array.of(0x02, 0x01, 0x00);
  const bytes: number[] = [];
  for (let v = n; v > 0; v = Math.floor(v / 256)) bytes.unshift(v % 256);
  if (bytes[0] & 0x80) bytes.unshift(0);
  return tlv(0x02, Uint8Array.from(bytes));
}

export function integerFromBytes(bytes: Uint8Array): Uint8Array {
  let i = 0;
  while (i < bytes.length - 1 && bytes[i] === 0 && !(bytes[i + 1] & 0x80)) i++;
  const body = bytes.subarray(i);
  if (body.length === 0) return Uint8Array.of(0x02, 0x01, 0x00);
  return body[0] & 0x80 ? tlv(0x02, Uint8Array.of(0), body) : tlv(0x02, body);
}

export function oid(dotted: string): Uint8Array {
  const arcs = dotted.split(".").map(Number);
  const out: number[] = [40 * arcs[0] + arcs[1]];
  for (const arc of arcs.slice(2)) {
    const groups: number[] = [arc % 128];
    for (let v = Math.floor(arc / 128); v > 0; v = Math.floor(v / 128)) groups.unshift((v % 128) | 0x80);
    out.push(...groups);
  }
  return tlv(0x06, Uint8Array.from(out));
}

function compareBytes(a: Uint8Array, b: Uint8Array): number {
  const n = Math.min(a.length, b.length);
  for (let i = 0; i < n; i++) if (a[i] !== b[i]) return a[i] - b[i];
  return a.length - b.length;
}

// A SET OF sorted by the encoded items.
export function setOf(items: Uint8Array[]): Uint8Array {
  return set(...[...items].sort(compareBytes));
}

export const utf8String = (text: string) => tlv(0x0c, new TextEncoder().encode(text));
export const printableString = (text: string) => tlv(0x13, Uint8Array.from(text, (c) => c.charCodeAt(0) & 0x7f));
export const ia5String = (text: string) => tlv(0x16, Uint8Array.from(text, (c) => c.charCodeAt(0) & 0x7f));

export function bmpString(text: string): Uint8Array {
  const out = new Uint8Array(text.length * 2);
  for (let i = 0; i < text.length; i++) {
    out[2 * i] = text.charCodeAt(i) >> 8;
    out[2 * i + 1] = text.charCodeAt(i) & 0xff;
  }
  return tlv(0x1e, out);
}

export function utcTime(date: Date): Uint8Array {
  const two = (n: number) => String(n).padStart(2, "0");
  const text = `${two(date.getUTCFullYear() % 100)}${two(date.getUTCMonth() + 1)}${two(date.getUTCDate())}${two(date.getUTCHours())}${two(date.getUTCMinutes())}${two(date.getUTCSeconds())}Z`;
  return tlv(0x17, new TextEncoder().encode(text));
}

// --- reading ---------------------------------------------------------------------------------

interface Header {
  tag: number;
  constructed: boolean;
  headerLength: number;
  length: number | null;
}

function header(bytes: Uint8Array, at: number, limit: number): Header {
  if (at >= limit) throw new Error(DER_SENTENCES.end);
  const tag = bytes[at];
  const constructed = (tag & 0x20) !== 0;
  if (at + 1 >= limit) throw new Error(DER_SENTENCES.truncated);
  const first = bytes[at + 1];
  if (first < 0x80) {
    if (at + 2 + first > limit) throw new Error(DER_SENTENCES.past);
    return { tag, constructed, headerLength: 2, length: first };
  }
  if (first === 0x80) {
    if (!constructed) throw new Error(DER_SENTENCES.indefinite);
    return { tag, constructed, headerLength: 2, length: null };
  }
  const count = first & 0x7f;
  if (count > 4 || at + 2 + count > limit) throw new Error(DER_SENTENCES.length);
  let length = 0;
  for (let i = 0; i < count; i++) length = length * 256 + bytes[at + 2 + i];
  if (at + 2 + count + length > limit) throw new Error(DER_SENTENCES.past);
  return { tag, constructed, headerLength: 2 + count, length };
}

interface Frame {
  element: DerElement;
  // Where the contents end (definite), or the most they may take (indefinite).
  limit: number;
  indefinite: boolean;
}

// Reads the element at `offset`, with its children, without recursion.
export function readDer(bytes: Uint8Array, offset = 0): DerElement {
  const empty = new Uint8Array(0);
  const make = (h: Header, start: number): DerElement => ({ tag: h.tag, constructed: h.constructed, headerLength: h.headerLength, start, end: h.length === null ? start : start + h.headerLength + h.length, rawBytes: empty, valueBytes: empty, children: [] });
  const finish = (e: DerElement, indefinite: boolean) => {
    e.rawBytes = bytes.subarray(e.start, e.end);
    e.valueBytes = bytes.subarray(e.start + e.headerLength, e.end - (indefinite ? 2 : 0));
  };
  const rootHeader = header(bytes, offset, bytes.length);
  const root = make(rootHeader, offset);
  if (!root.constructed) {
    finish(root, false);
    return root;
  }
  const stack: Frame[] = [{ element: root, limit: rootHeader.length === null ? bytes.length : root.end, indefinite: rootHeader.length === null }];
  let at = offset + rootHeader.headerLength;
  while (stack.length > 0) {
    const frame = stack[stack.length - 1];
    if (frame.indefinite) {
      if (at + 1 < frame.limit && bytes[at] === 0 && bytes[at + 1] === 0) {
        at += 2;
        frame.element.end = at;
        finish(frame.element, true);
        stack.pop();
        continue;
      }
    } else if (at >= frame.limit) {
      finish(frame.element, false);
      stack.pop();
      continue;
    }
    if (stack.length + 1 > MAX_DEPTH) throw new Error(DER_SENTENCES.depth);
    const h = header(bytes, at, frame.limit);
    const child = make(h, at);
    frame.element.children.push(child);
    if (child.constructed) {
      stack.push({ element: child, limit: h.length === null ? frame.limit : child.end, indefinite: h.length === null });
      at += h.headerLength;
    } else {
      finish(child, false);
      at = child.end;
    }
  }
  return root;
}

// The text of a string element: BMPString as UTF-16 big-endian, the rest as UTF-8.
export function derText(e: DerElement): string {
  if (e.tag === 0x1e) {
    let s = "";
    for (let i = 0; i + 1 < e.valueBytes.length; i += 2) s += String.fromCharCode((e.valueBytes[i] << 8) | e.valueBytes[i + 1]);
    return s;
  }
  return new TextDecoder("utf-8", { fatal: false }).decode(e.valueBytes);
}

// UTCTime and GeneralizedTime as ISO times; other text unchanged.
export function derTime(e: DerElement): string {
  const text = derText(e);
  const iso = (y: string, d: string) => `${y}-${d.slice(0, 2)}-${d.slice(2, 4)}T${d.slice(4, 6)}:${d.slice(6, 8)}:${d.slice(8, 10)}Z`;
  if (e.tag === 0x17 && /^\d{12}/.test(text)) {
    const yy = Number(text.slice(0, 2));
    return iso(String(yy >= 50 ? 1900 + yy : 2000 + yy), text.slice(2, 12));
  }
  if (e.tag === 0x18 && /^\d{14}/.test(text)) return iso(text.slice(0, 4), text.slice(4, 14));
  return text;
}

// An OBJECT IDENTIFIER's dotted form.
export function oidText(e: DerElement): string {
  const v = e.valueBytes;
  if (v.length === 0) return "";
  const arcs: number[] = [];
  let value = 0;
  for (let i = 0; i < v.length; i++) {
    value = value * 128 + (v[i] & 0x7f);
    if (!(v[i] & 0x80)) {
      arcs.push(value);
      value = 0;
    }
  }
  if (arcs.length === 0) return "";
  const first = arcs[0] < 80 ? Math.floor(arcs[0] / 40) : 2;
  return [first, arcs[0] - 40 * first, ...arcs.slice(1)].join(".");
}

// An INTEGER's value as a number (small counts: versions, iterations).
export function integerValue(e: DerElement): number {
  let n = 0;
  for (const b of e.valueBytes) n = n * 256 + b;
  return n;
}

export { concat };
