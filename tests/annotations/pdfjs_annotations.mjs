// node pdfjs_annotations.mjs PDFJS_DIR FILE...: pdf.js's annotations of each file, one JSON
// line per file: {"file", "pages": [[{id, type, subtype, color, inReplyTo}, ...], ...]} or
// {"file", "error"}. Nothing is rendered, so the drawing classes pdf.js looks for at load
// time are stood in for by empty ones.
import { readFileSync } from "node:fs";
import { pathToFileURL } from "node:url";

globalThis.DOMMatrix ??= class DOMMatrix {
  constructor() {
    Object.assign(this, { a: 1, b: 0, c: 0, d: 1, e: 0, f: 0 });
  }
};
globalThis.Path2D ??= class Path2D {};
globalThis.ImageData ??= class ImageData {};

const [pdfjsDir, ...files] = process.argv.slice(2);
// pdf.js warns once that it cannot load its canvas package; nothing here needs it.
const warn = console.warn;
console.warn = () => {};
const pdfjs = await import(pathToFileURL(`${pdfjsDir}/legacy/build/pdf.mjs`).href);
console.warn = warn;

for (const file of files) {
  let doc;
  try {
    const data = new Uint8Array(readFileSync(file));
    doc = await pdfjs.getDocument({ data, isEvalSupported: false, verbosity: 0, stopAtErrors: false }).promise;
    const pages = [];
    for (let p = 1; p <= doc.numPages; ++p) {
      const page = await doc.getPage(p);
      const annotations = await page.getAnnotations();
      pages.push(
        annotations.map((a) => ({
          id: a.id,
          type: a.annotationType ?? null,
          subtype: a.subtype ?? null,
          color: a.color ? Array.from(a.color) : null,
          inReplyTo: a.inReplyTo ?? null,
        })),
      );
    }
    console.log(JSON.stringify({ file, pages }));
  } catch (e) {
    console.log(JSON.stringify({ file, error: String(e && e.message ? e.message : e) }));
  } finally {
    if (doc) await doc.destroy();
  }
}
