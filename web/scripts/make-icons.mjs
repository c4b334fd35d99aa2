// Draws the page's icon set (favicons, touch icon, manifest icons) as PNG files into public/.
// Run by hand when the artwork changes: node scripts/make-icons.mjs
import { deflateSync } from "node:zlib";
import { writeFileSync, mkdirSync } from "node:fs";

const crcTable = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});
function crc32(bytes) {
  let c = 0xffffffff;
  for (const b of bytes) c = crcTable[(c ^ b) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}
function chunk(type, data) {
  const out = Buffer.alloc(12 + data.length);
  out.writeUInt32BE(data.length, 0);
  out.write(type, 4, "ascii");
  data.copy(out, 8);
  out.writeUInt32BE(crc32(out.subarray(4, 8 + data.length)), 8 + data.length);
  return out;
}
function png(size, pixel) {
  const raw = Buffer.alloc(size * (size * 4 + 1));
  for (let y = 0; y < size; y++) {
    raw[y * (size * 4 + 1)] = 0;
    for (let x = 0; x < size; x++) raw.set(pixel((x + 0.5) / size, (y + 0.5) / size), y * (size * 4 + 1) + 1 + x * 4);
  }
  const header = Buffer.alloc(13);
  header.writeUInt32BE(size, 0);
  header.writeUInt32BE(size, 4);
  header[8] = 8;
  header[9] = 6;
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk("IHDR", header),
    chunk("IDAT", deflateSync(raw, { level: 9 })),
    chunk("IEND", Buffer.alloc(0)),
  ]);
}

const ground = [0x2f, 0x5d, 0x50, 255];
const paper = [0xfa, 0xf8, 0xf4, 255];
const clear = [0, 0, 0, 0];
// A rounded tile with a "T" cut from paper; the maskable icon fills the whole square.
function artwork(maskable) {
  return (u, v) => {
    const inset = maskable ? 0 : 0.04;
    const r = maskable ? 0 : 0.2;
    const cx = Math.min(Math.max(u, inset + r), 1 - inset - r);
    const cy = Math.min(Math.max(v, inset + r), 1 - inset - r);
    if (Math.hypot(u - cx, v - cy) > r || u < inset || v < inset || u > 1 - inset || v > 1 - inset) return clear;
    const scale = maskable ? 0.8 : 1;
    const x = (u - 0.5) / scale + 0.5;
    const y = (v - 0.5) / scale + 0.5;
    const bar = y > 0.24 && y < 0.38 && x > 0.22 && x < 0.78;
    const stem = x > 0.43 && x < 0.57 && y >= 0.38 && y < 0.8;
    return bar || stem ? paper : ground;
  };
}

mkdirSync("public", { recursive: true });
for (const [name, size, maskable] of [
  ["favicon-16x16.png", 16, false],
  ["favicon-32x32.png", 32, false],
  ["favicon-48x48.png", 48, false],
  ["apple-touch-icon.png", 180, false],
  ["icon-192.png", 192, false],
  ["icon-512.png", 512, false],
  ["icon-512-maskable.png", 512, true],
]) {
  writeFileSync(`public/${name}`, png(size, artwork(maskable)));
}
