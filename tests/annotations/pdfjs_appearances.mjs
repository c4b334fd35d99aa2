// node pdfjs_appearances.mjs PDFJS_DIR FILE: for each page, pdf.js's operator list with
// annotation appearances drawn, as one JSON line per page: [{id, painted}] in order, where
// painted counts the painting operators between an annotation's begin and end.
import { readFileSync } from "node:fs";
import { pathToFileURL } from "node:url";

globalThis.DOMMatrix ??= class DOMMatrix {
  constructor() {
    Object.assign(this, { a: 1, b: 0, c: 0, d: 1, e: 0, f: 0 });
  }
};
globalThis.Path2D ??= class Path2D {};
globalThis.ImageData ??= class ImageData {};

const [pdfjsDir, file] = process.argv.slice(2);
const warn = console.warn;
console.warn = () => {};
const pdfjs = await import(pathToFileURL(`${pdfjsDir}/legacy/build/pdf.mjs`).href);
console.warn = warn;
const OPS = pdfjs.OPS;
const PAINTING = new Set(
  ["fill", "eoFill", "stroke", "fillStroke", "eoFillStroke", "closeStroke", "closeFillStroke", "closeEOFillStroke",
   "showText", "showSpacedText", "nextLineShowText", "nextLineSetSpacingShowText", "constructPath",
   "paintImageXObject", "paintFormXObjectBegin"].map((n) => OPS[n]).filter((v) => v !== undefined),
);
const data = new Uint8Array(readFileSync(file));
const doc = await pdfjs.getDocument({ data, isEvalSupported: false, verbosity: 0 }).promise;
for (let p = 1; p <= doc.numPages; ++p) {
  const page = await doc.getPage(p);
  const list = await page.getOperatorList({ annotationMode: pdfjs.AnnotationMode.ENABLE });
  const out = [];
  let current = null;
  for (let i = 0; i < list.fnArray.length; ++i) {
    const fn = list.fnArray[i];
    if (fn === OPS.beginAnnotation) {
      current = { id: list.argsArray[i][0], painted: 0 };
    } else if (fn === OPS.endAnnotation) {
      if (current) out.push(current);
      current = null;
    } else if (current && PAINTING.has(fn)) {
      current.painted += 1;
    }
  }
  console.log(JSON.stringify(out));
}
await doc.destroy();
