// Writes the page's built-in sample document (public/sample.pdf): three pages of text about
// Tarvik in the standard Helvetica fonts, with a classic cross-reference table at computed
// offsets. Run by hand when the text changes: node scripts/make-sample.mjs
import { writeFileSync } from "node:fs";

const pages = [
  {
    title: "Welcome to Tarvik",
    lines: [
      "This is a sample document to try Tarvik with.",
      "",
      "Tarvik keeps the PDFs you open in a library on this computer.",
      "Every document opens in its own tab, and you can show two",
      "documents side by side or one above the other.",
      "",
      "Save writes your changes back to the file you opened, but only",
      "when nobody else changed that file in the meantime. Before it",
      "replaces a file, Tarvik keeps the previous version as a recovery",
      "snapshot, so an overwritten version can still be saved elsewhere.",
    ],
  },
  {
    title: "Searching your library",
    lines: [
      "Switch on Search inside PDFs in the library to find words in",
      "the text of every stored document, not only in their names.",
      "",
      "Put a phrase in double quotes to find it as a whole, for example",
      "\"recovery snapshot\". Whole words, Match case and Ignore",
      "diacritics narrow the search further.",
    ],
  },
  {
    title: "Languages and appearance",
    lines: [
      "Tarvik speaks ten interface languages and follows the language",
      "of your system unless you choose one in Settings.",
      "",
      "The appearance buttons switch between light panels, dark panels",
      "with a white page, and dark panels with a dark page.",
    ],
  },
];

function escape(text) {
  return text.replace(/[\\()]/g, (c) => "\\" + c);
}

function content(page, number) {
  let out = "BT /F2 22 Tf 72 720 Td (" + escape(page.title) + ") Tj ET\n";
  out += "BT /F1 12 Tf 72 680 Td 16 TL\n";
  for (const line of page.lines) out += "(" + escape(line) + ") Tj T*\n";
  out += "ET\n";
  out += `BT /F1 9 Tf 72 48 Td (Tarvik sample - page ${number} of ${pages.length}) Tj ET\n`;
  return out;
}

const objects = [];
const add = (body) => {
  objects.push(body);
  return objects.length;
};
const catalog = add(null);
const tree = add(null);
const regular = add("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
const bold = add("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica-Bold /Encoding /WinAnsiEncoding >>");
const kids = [];
pages.forEach((page, i) => {
  const text = content(page, i + 1);
  const stream = add(`<< /Length ${Buffer.byteLength(text, "latin1")} >>\nstream\n${text}endstream`);
  kids.push(
    add(
      `<< /Type /Page /Parent ${tree} 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 ${regular} 0 R /F2 ${bold} 0 R >> >> /Contents ${stream} 0 R >>`,
    ),
  );
});
objects[catalog - 1] = `<< /Type /Catalog /Pages ${tree} 0 R >>`;
objects[tree - 1] = `<< /Type /Pages /Kids [${kids.map((k) => `${k} 0 R`).join(" ")}] /Count ${kids.length} >>`;
const info = add("<< /Title (Tarvik sample) /Author (Tarvik) /Creator (Tarvik) /Producer (Tarvik) /CreationDate (D:20240101120000Z) >>");

let pdf = "%PDF-1.7\n%\xe2\xe3\xcf\xd3\n";
const offsets = [];
objects.forEach((body, i) => {
  offsets.push(Buffer.byteLength(pdf, "latin1"));
  pdf += `${i + 1} 0 obj\n${body}\nendobj\n`;
});
const xref = Buffer.byteLength(pdf, "latin1");
pdf += `xref\n0 ${objects.length + 1}\n0000000000 65535 f \n`;
for (const offset of offsets) pdf += `${String(offset).padStart(10, "0")} 00000 n \n`;
pdf += `trailer\n<< /Size ${objects.length + 1} /Root ${catalog} 0 R /Info ${info} 0 R >>\nstartxref\n${xref}\n%%EOF\n`;
writeFileSync(new URL("../public/sample.pdf", import.meta.url), Buffer.from(pdf, "latin1"));
