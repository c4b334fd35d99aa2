// Reading a PDF's last revision as far as an incremental update needs it: the previous
// cross-reference section, the object numbers in use, the catalog and the page list. The file
// is read as text, one character per byte; no earlier byte is ever changed.
import { latin1 } from "./bytes";

export const PDF_SENTENCES = {
  binary: "Invalid PDF binary.",
  identity: "A valid X.509 signing identity is required.",
  encrypted: "Unlock an encrypted PDF before certificate signing.",
  eof: "PDF is missing a valid startxref / %%EOF marker.",
  root: "Could not locate PDF Catalog (/Root) reference.",
  dict: "Unclosed PDF dictionary.",
  streamLength: "Unsupported PDF stream length.",
  object: "Unclosed PDF object.",
  pageTree: "Invalid or unsupported PDF page tree.",
  pageNode: "This PDF page tree is not supported for incremental signing.",
  compressed: "This PDF uses a compressed object stream catalog that requires flattening before signing.",
  annots: "Indirect annotation arrays are not supported for certificate signing yet.",
  fields: "Indirect form field arrays are not supported for certificate signing yet.",
  container: "Certificate chain exceeds reserved PDF signature container size.",
} as const;

const MAX_OBJECT_NUMBER = 2_000_000;
const MAX_PAGE_NODES = 10_000;
const TAIL = 65_536;

export interface PdfObject {
  num: number;
  gen: number;
  // The dictionary's text, exactly as in the file.
  dict: string;
  // Where it is defined (a compressed object: where its object stream is), so that later
  // definitions win.
  at: number;
  // The dictionary's bytes: `dict` is read through a single-byte decoding that keeps offsets
  // but not every byte, so an object written back is taken from here.
  source: { bytes: Uint8Array; start: number; end: number };
}

// The dictionary's text with every byte as it is in the file, for writing it back.
export const exactDict = (o: PdfObject) => latin1(o.source.bytes.subarray(o.source.start, o.source.end));

interface ObjectStream {
  at: number;
  dict: string;
  data: Uint8Array;
}

export interface PdfLayout {
  length: number;
  // Where "%PDF-" starts: cross-reference offsets count from there.
  base: number;
  endsWithLineBreak: boolean;
  prevStartxref: number;
  prevIsStream: boolean;
  // max(the highest object header, the last /Size − 1): no new number can collide.
  highest: number;
  prevSize: number;
  catalog: PdfObject;
  info: string | null;
  objects: Map<number, PdfObject>;
  pages: PdfObject[];
  signatures: number;
}

const isSpace = (c: number) => c === 0x20 || c === 0x0a || c === 0x0d || c === 0x09 || c === 0x0c || c === 0x00;
const isDelimiter = (c: number) => isSpace(c) || c === 0x28 || c === 0x29 || c === 0x3c || c === 0x3e || c === 0x5b || c === 0x5d || c === 0x7b || c === 0x7d || c === 0x2f || c === 0x25;

function skipSpace(s: string, i: number): number {
  while (i < s.length) {
    const c = s.charCodeAt(i);
    if (isSpace(c)) i++;
    else if (c === 0x25) {
      while (i < s.length && s[i] !== "\n" && s[i] !== "\r") i++;
    } else break;
  }
  return i;
}

// The end of a literal string starting at `i` ("("), with nested parentheses and escapes.
function stringEnd(s: string, i: number): number {
  let depth = 0;
  for (; i < s.length; i++) {
    const c = s[i];
    if (c === "\\") i++;
    else if (c === "(") depth++;
    else if (c === ")" && --depth === 0) return i + 1;
  }
  return -1;
}

// The end of the container starting at `i` ("<<" or "["), strings and comments skipped; -1
// when it never closes.
function containerEnd(s: string, i: number): number {
  let depth = 0;
  while (i < s.length) {
    const c = s[i];
    if (c === "%") {
      while (i < s.length && s[i] !== "\n" && s[i] !== "\r") i++;
    } else if (c === "(") {
      i = stringEnd(s, i);
      if (i < 0) return -1;
    } else if (c === "<" && s[i + 1] === "<") {
      depth++;
      i += 2;
    } else if (c === "<") {
      const close = s.indexOf(">", i);
      if (close < 0) return -1;
      i = close + 1;
    } else if ((c === ">" && s[i + 1] === ">") || c === "]") {
      depth--;
      i += c === "]" ? 1 : 2;
      if (depth === 0) return i;
    } else if (c === "[") {
      depth++;
      i++;
    } else i++;
  }
  return -1;
}

const reference = /\s+\d+\s+R(?=[\s()<>[\]{}/%]|$)/y;

// The end of the value starting at `i` (a reference "N G R" is one value); -1 when it never
// closes or there is none.
export function valueEnd(s: string, i: number): number {
  const c = s[i];
  if (c === "(") return stringEnd(s, i);
  if (c === "<" && s[i + 1] !== "<") {
    const close = s.indexOf(">", i);
    return close < 0 ? -1 : close + 1;
  }
  if (c === "<" || c === "[") return containerEnd(s, i);
  let k = c === "/" ? i + 1 : i;
  while (k < s.length && !isDelimiter(s.charCodeAt(k))) k++;
  if (k === i) return -1;
  if (/^\d+$/.test(s.slice(i, k))) {
    reference.lastIndex = k;
    if (reference.exec(s)) return reference.lastIndex;
  }
  return k;
}

export interface Entry {
  key: string;
  start: number;
  end: number;
}

// The top-level entries of a dictionary's text (which starts with "<<").
export function entries(dict: string): Map<string, Entry> {
  const out = new Map<string, Entry>();
  let i = skipSpace(dict, 2);
  while (i < dict.length && !dict.startsWith(">>", i)) {
    if (dict[i] !== "/") throw new Error(PDF_SENTENCES.dict);
    let k = i + 1;
    while (k < dict.length && !isDelimiter(dict.charCodeAt(k))) k++;
    const key = dict.slice(i, k);
    const start = skipSpace(dict, k);
    const end = valueEnd(dict, start);
    if (end < 0 || end === start) throw new Error(PDF_SENTENCES.dict);
    out.set(key, { key, start, end });
    i = skipSpace(dict, end);
  }
  return out;
}

export const entryValue = (dict: string, key: string) => {
  const e = entries(dict).get(key);
  return e ? dict.slice(e.start, e.end).trim() : null;
};

export const refTarget = (value: string | null): { num: number; gen: number } | null => {
  const m = value ? /^(\d+)\s+(\d+)\s+R$/.exec(value) : null;
  return m ? { num: Number(m[1]), gen: Number(m[2]) } : null;
};

// Text to append to: trailing white space dropped, then a line feed when the last line may end
// in a comment (which would swallow what follows), else a space.
function openEnd(text: string): string {
  const trimmed = text.replace(/\s*$/, "");
  const lastLine = trimmed.slice(Math.max(trimmed.lastIndexOf("\n"), trimmed.lastIndexOf("\r")) + 1);
  return trimmed + (lastLine.includes("%") ? "\n" : " ");
}

// Sets an entry, replacing its value or adding it before the closing ">>".
export function setEntry(dict: string, key: string, value: string): string {
  const e = entries(dict).get(key);
  if (e) return dict.slice(0, e.start) + value + dict.slice(e.end);
  const close = dict.lastIndexOf(">>");
  return `${openEnd(dict.slice(0, close))}${key} ${value} ${dict.slice(close)}`;
}

// An array's text with one more element.
export const appendToArray = (array: string, item: string) => `${openEnd(array.slice(0, array.lastIndexOf("]")))}${item}]`;

// The end of the balanced dictionary at `i` ("<<").
function dictEnd(text: string, i: number): number {
  const end = containerEnd(text, i);
  if (end < 0) throw new Error(PDF_SENTENCES.dict);
  return end;
}

const isDigit = (c: number) => c >= 0x30 && c <= 0x39;

interface Header {
  index: number;
  end: number;
  num: number;
  gen: number;
}

// The next object header "N G obj" at or after `from`: found by its keyword and read backwards,
// so that long runs of digits and spaces in stream data cost one pass.
function nextHeader(text: string, from: number): Header | null {
  for (let at = text.indexOf("obj", from); at >= 0; at = text.indexOf("obj", at + 3)) {
    if (at + 3 < text.length && !isDelimiter(text.charCodeAt(at + 3))) continue;
    let i = at - 1;
    const spaceEnd = i;
    while (i >= 0 && isSpace(text.charCodeAt(i))) i--;
    if (i === spaceEnd) continue;
    const genEnd = i + 1;
    while (i >= 0 && isDigit(text.charCodeAt(i)) && genEnd - i <= 6) i--;
    if (i === genEnd - 1 || genEnd - i > 6) continue;
    const genStart = i + 1;
    const gapEnd = i;
    while (i >= 0 && isSpace(text.charCodeAt(i))) i--;
    if (i === gapEnd) continue;
    const numEnd = i + 1;
    while (i >= 0 && isDigit(text.charCodeAt(i)) && numEnd - i <= 11) i--;
    if (i === numEnd - 1 || numEnd - i > 11) continue;
    if (i >= 0 && !isDelimiter(text.charCodeAt(i))) continue;
    const index = i + 1;
    if (index < from) continue;
    return { index, end: at + 3, num: Number(text.slice(index, numEnd)), gen: Number(text.slice(genStart, genEnd)) };
  }
  return null;
}

function lastMatch(re: RegExp, text: string): RegExpExecArray | null {
  let last: RegExpExecArray | null = null;
  re.lastIndex = 0;
  for (let m = re.exec(text); m; m = re.exec(text)) last = m;
  return last;
}

export async function readLayout(bytes: Uint8Array): Promise<PdfLayout> {
  // One UTF-16 unit per byte, so offsets in the text are offsets in the file.
  const text = new TextDecoder("windows-1252").decode(bytes);
  if (text.includes("/Encrypt")) throw new Error(PDF_SENTENCES.encrypted);
  const tailStart = Math.max(0, text.length - TAIL);
  const marker = lastMatch(/startxref\s+(\d+)\s+%%EOF/g, text.slice(tailStart));
  if (!marker) throw new Error(PDF_SENTENCES.eof);
  const prevStartxref = Number(marker[1]);
  // Bytes before the header shift every offset the file's sections give.
  const header = text.indexOf("%PDF-");
  const base = header > 0 && header < 1024 ? header : 0;
  const prevIsStream = !text.startsWith("xref", base + prevStartxref);

  let highest = 1;
  for (let h = nextHeader(text, 0); h; h = nextHeader(text, h.end)) if (h.num < MAX_OBJECT_NUMBER && h.num > highest) highest = h.num;
  // The previous section's /Size also counts objects that live only in object streams.
  let prevSize = 0;
  const sizeAt = (from: number) => {
    const m = /\/Size\s+(\d+)/.exec(text.slice(from, from + 4096));
    return m ? Number(m[1]) : 0;
  };
  if (base + prevStartxref < text.length) prevSize = sizeAt(base + prevStartxref);
  if (!prevSize) {
    const trailer = text.lastIndexOf("trailer");
    if (trailer >= 0) prevSize = sizeAt(trailer);
  }
  if (prevSize > MAX_OBJECT_NUMBER) prevSize = MAX_OBJECT_NUMBER;
  highest = Math.max(highest, prevSize - 1);

  const rootRef = lastMatch(/\/Root\s+(\d+)\s+(\d+)\s+R/g, text);
  if (!rootRef) throw new Error(PDF_SENTENCES.root);
  const infoRef = lastMatch(/\/Info\s+(\d+)\s+(\d+)\s+R/g, text);

  const { objects, streams } = readObjects(bytes, text);
  const rootNumber = Number(rootRef[1]);
  let catalog = objects.get(rootNumber);
  let pages: PdfObject[] = [];
  try {
    if (catalog) pages = pageList(catalog, objects);
  } catch (error) {
    if (!(error instanceof Error) || error.message !== PDF_SENTENCES.compressed) throw error;
  }
  // The catalog or a page node lives in an object stream: read those, and the rewritten
  // objects are written out plainly in the update.
  if ((!catalog || pages.length === 0) && streams.length > 0) {
    await readObjectStreams(streams, objects);
    catalog = objects.get(rootNumber);
    if (catalog) pages = pageList(catalog, objects);
  }
  if (!catalog || pages.length === 0) throw new Error(PDF_SENTENCES.compressed);

  let signatures = 0;
  for (let at = text.indexOf("/ByteRange ["); at >= 0; at = text.indexOf("/ByteRange [", at + 1)) signatures++;
  const last = bytes[bytes.length - 1];
  return {
    length: bytes.length,
    base,
    endsWithLineBreak: last === 0x0a || last === 0x0d,
    prevStartxref,
    prevIsStream,
    highest,
    prevSize,
    catalog,
    info: infoRef ? `${infoRef[1]} ${infoRef[2]} R` : null,
    objects,
    pages,
    signatures,
  };
}

// Every object whose body is a dictionary, in file order (later ones replace earlier ones);
// streams are stepped over by a direct /Length, else by their "endstream".
function readObjects(bytes: Uint8Array, text: string): { objects: Map<number, PdfObject>; streams: ObjectStream[] } {
  const objects = new Map<number, PdfObject>();
  const streams: ObjectStream[] = [];
  let pos = 0;
  while (pos < text.length) {
    const m = nextHeader(text, pos);
    if (!m) break;
    const { num, gen } = m;
    let at = skipSpace(text, m.end);
    if (!text.startsWith("<<", at)) {
      pos = at;
      continue;
    }
    const end = dictEnd(text, at);
    const dict = text.slice(at, end);
    const source = { bytes, start: at, end };
    at = skipSpace(text, end);
    if (text.startsWith("stream", at)) {
      let data = at + 6;
      if (text[data] === "\r") data++;
      if (text[data] === "\n") data++;
      const length = entryValue(dict, "/Length");
      let after = -1;
      if (length && /^\d+$/.test(length)) {
        const probe = skipSpace(text, data + Number(length));
        if (text.startsWith("endstream", probe)) after = probe + 9;
      }
      if (after < 0) {
        const found = text.indexOf("endstream", data);
        if (found < 0) throw new Error(PDF_SENTENCES.streamLength);
        after = found + 9;
      }
      if (entryValue(dict, "/Type") === "/ObjStm") {
        let dataEnd = length && /^\d+$/.test(length) && data + Number(length) <= after - 9 ? data + Number(length) : after - 9;
        while (dataEnd > data && (text[dataEnd - 1] === "\n" || text[dataEnd - 1] === "\r") && !(length && /^\d+$/.test(length))) dataEnd--;
        streams.push({ at: m.index, dict, data: bytes.subarray(data, dataEnd) });
      }
      at = after;
    }
    const close = text.indexOf("endobj", at);
    if (close < 0) throw new Error(PDF_SENTENCES.object);
    if (num < MAX_OBJECT_NUMBER) objects.set(num, { num, gen, dict, at: m.index, source });
    pos = close + 6;
  }
  return { objects, streams };
}

async function inflate(data: Uint8Array): Promise<Uint8Array> {
  const stream = new Blob([data.slice()]).stream().pipeThrough(new DecompressionStream("deflate"));
  return new Uint8Array(await new Response(stream).arrayBuffer());
}

// The dictionaries inside object streams (Flate or unfiltered, no predictor), each taking the
// place of an earlier definition of its number.
async function readObjectStreams(streams: ObjectStream[], objects: Map<number, PdfObject>) {
  for (const stream of streams) {
    const filter = entryValue(stream.dict, "/Filter");
    if (entryValue(stream.dict, "/DecodeParms") !== null) continue;
    let data: Uint8Array;
    if (filter === "/FlateDecode" || filter === "[/FlateDecode]" || filter === "[ /FlateDecode ]") {
      try {
        data = await inflate(stream.data);
      } catch {
        continue;
      }
    } else if (filter === null) data = stream.data;
    else continue;
    const text = new TextDecoder("windows-1252").decode(data);
    const count = Number(entryValue(stream.dict, "/N") ?? "0");
    const first = Number(entryValue(stream.dict, "/First") ?? "-1");
    if (!Number.isInteger(count) || !Number.isInteger(first) || first < 0 || first > text.length) continue;
    const pairs = text.slice(0, first).trim().split(/\s+/).map(Number);
    for (let i = 0; i < count && 2 * i + 1 < pairs.length; i++) {
      const num = pairs[2 * i];
      const start = first + pairs[2 * i + 1];
      const end = 2 * i + 3 < pairs.length && i + 1 < count ? first + pairs[2 * i + 3] : text.length;
      if (!Number.isInteger(num) || num >= MAX_OBJECT_NUMBER || !(start >= first && start <= end && end <= text.length)) continue;
      const bodyStart = skipSpace(text, start);
      const body = text.slice(bodyStart, end);
      if (!body.startsWith("<<")) continue;
      const close = containerEnd(body, 0);
      if (close < 0) continue;
      const known = objects.get(num);
      if (!known || known.at < stream.at) objects.set(num, { num, gen: 0, dict: body.slice(0, close), at: stream.at, source: { bytes: data, start: bodyStart, end: bodyStart + close } });
    }
  }
}

const refs = (array: string) => Array.from(array.matchAll(/(\d+)\s+(\d+)\s+R/g), (m) => Number(m[1]));

function pageList(catalog: PdfObject, objects: Map<number, PdfObject>): PdfObject[] {
  const root = refTarget(entryValue(catalog.dict, "/Pages"));
  if (!root) return [];
  const pages: PdfObject[] = [];
  const seen = new Set<number>();
  const stack = [root.num];
  while (stack.length > 0) {
    const n = stack.pop()!;
    if (seen.has(n) || seen.size >= MAX_PAGE_NODES) throw new Error(PDF_SENTENCES.pageTree);
    seen.add(n);
    const node = objects.get(n);
    if (!node) throw new Error(PDF_SENTENCES.compressed);
    if (entryValue(node.dict, "/Type") === "/Page") {
      pages.push(node);
      continue;
    }
    const kids = entryValue(node.dict, "/Kids");
    if (!kids || !kids.startsWith("[")) throw new Error(PDF_SENTENCES.pageNode);
    stack.push(...refs(kids).reverse());
  }
  return pages;
}
