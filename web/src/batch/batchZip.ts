// The batch archive: a ZIP of stored (uncompressed) entries with UTF-8 names, dated
// 1 January 1980, written entry by entry into a list of chunks and finished with its
// central directory.
import { BATCH_MAX_ARCHIVE_BYTES, BATCH_MAX_BYTES, BatchError } from "./batchErrors";

const CRC_TABLE = (() => {
  const table = new Uint32Array(256);
  for (let n = 0; n < 256; n++) {
    let c = n;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    table[n] = c >>> 0;
  }
  return table;
})();

export function crc32(bytes: Uint8Array): number {
  let c = 0xffffffff;
  for (let i = 0; i < bytes.length; i++) c = CRC_TABLE[(c ^ bytes[i]) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}

const RESERVED = /^(con|prn|aux|nul|com[1-9]|lpt[1-9])(\..*)?$/i;
const FORBIDDEN = /[<>:"/\\|?*\p{Cc}\p{Cf}]/u;

// The form two names are compared in: names equal here would collide on a disk that
// folds case.
export function foldName(name: string): string {
  return name.normalize("NFKC").toUpperCase().toLowerCase().replace(/ß/g, "ss").normalize("NFC");
}

export function isReservedDeviceName(name: string): boolean {
  return RESERVED.test(name);
}

const INVALID_ENTRY = "A completed PDF has an invalid filename or data.";
const TOO_LARGE = "The batch archive is too large.";

interface ArchiveEntry {
  name: string;
  encodedName: Uint8Array;
  crc: number;
  length: number;
  offset: number;
  data: Uint8Array;
}

const encoder = new TextEncoder();

export class BatchArchive {
  readonly entries: ArchiveEntry[] = [];
  readonly chunks: Uint8Array[] = [];
  finished = false;
  #written = 0;
  #dataTotal = 0;
  #folded = new Set<string>();
  readonly #maxData: number;

  constructor(maxData = BATCH_MAX_BYTES) {
    this.#maxData = maxData;
  }

  get byteLength(): number {
    return this.#written;
  }

  add(name: string, data: Uint8Array): void {
    if (this.finished) throw new BatchError("INVALID_BATCH", INVALID_ENTRY);
    const folded = foldName(name);
    const roundTrip = new TextDecoder().decode(encoder.encode(name)) === name;
    if (
      typeof name !== "string" ||
      !/\.pdf$/i.test(name) ||
      FORBIDDEN.test(name) ||
      /^[. ]|[. ]$/.test(name) ||
      isReservedDeviceName(name) ||
      !roundTrip ||
      name.normalize("NFC") !== name ||
      this.#folded.has(folded)
    )
      throw new BatchError("INVALID_BATCH", INVALID_ENTRY);
    const encodedName = encoder.encode(name);
    if (encodedName.length > 240) throw new BatchError("INVALID_BATCH", "A PDF filename is too long.");
    if (!(data instanceof Uint8Array) || data.length < 5) throw new BatchError("INVALID_BATCH", INVALID_ENTRY);
    const dataTotal = this.#dataTotal + data.length;
    let archive = 22;
    for (const e of this.entries) archive += 30 + e.encodedName.length + e.length + 46 + e.encodedName.length;
    archive += 30 + encodedName.length + data.length + 46 + encodedName.length;
    if (dataTotal > this.#maxData || archive > this.#maxData + 65_536 || archive > BATCH_MAX_ARCHIVE_BYTES)
      throw new BatchError("OUTPUT_TOO_LARGE", TOO_LARGE);

    const crc = crc32(data);
    const header = new Uint8Array(30);
    const v = new DataView(header.buffer);
    v.setUint32(0, 0x04034b50, true);
    v.setUint16(4, 20, true);
    v.setUint16(6, 0x0800, true);
    v.setUint16(8, 0, true);
    v.setUint16(10, 0, true);
    v.setUint16(12, 33, true);
    v.setUint32(14, crc, true);
    v.setUint32(18, data.length, true);
    v.setUint32(22, data.length, true);
    v.setUint16(26, encodedName.length, true);
    v.setUint16(28, 0, true);
    this.entries.push({ name, encodedName, crc, length: data.length, offset: this.#written, data });
    this.#folded.add(folded);
    this.#dataTotal = dataTotal;
    this.#push(header);
    this.#push(encodedName);
    this.#push(data);
  }

  finish(): void {
    if (this.finished) return;
    const start = this.#written;
    for (const e of this.entries) {
      const d = new Uint8Array(46);
      const v = new DataView(d.buffer);
      v.setUint32(0, 0x02014b50, true);
      v.setUint16(4, 20, true);
      v.setUint16(6, 20, true);
      v.setUint16(8, 0x0800, true);
      v.setUint16(10, 0, true);
      v.setUint16(12, 0, true);
      v.setUint16(14, 33, true);
      v.setUint32(16, e.crc, true);
      v.setUint32(20, e.length, true);
      v.setUint32(24, e.length, true);
      v.setUint16(28, e.encodedName.length, true);
      // extra, comment, disk, internal attributes 0; external attributes 0
      v.setUint32(42, e.offset, true);
      this.#push(d);
      this.#push(e.encodedName);
    }
    const size = this.#written - start;
    const end = new Uint8Array(22);
    const v = new DataView(end.buffer);
    v.setUint32(0, 0x06054b50, true);
    v.setUint16(8, this.entries.length, true);
    v.setUint16(10, this.entries.length, true);
    v.setUint32(12, size, true);
    v.setUint32(16, start, true);
    this.#push(end);
    this.finished = true;
  }

  bytes(): Uint8Array {
    const out = new Uint8Array(this.#written);
    let at = 0;
    for (const c of this.chunks) {
      out.set(c, at);
      at += c.length;
    }
    return out;
  }

  #push(chunk: Uint8Array) {
    this.chunks.push(chunk);
    this.#written += chunk.length;
  }
}
