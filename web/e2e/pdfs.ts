// Small PDFs for the browser tests: pages of text in Helvetica, with a classic cross-reference
// table at computed offsets.
import { execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";

function escape(text: string): string {
  return text.replace(/[\\()]/g, (c) => "\\" + c);
}

// Each page's text; a page's lines are split at "\n". Latin-1 text only.
export function makePdf(pages: string[], title = "Test"): Uint8Array {
  const objects: string[] = [];
  const add = (body: string) => objects.push(body);
  add("");
  add("");
  add("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
  const kids: number[] = [];
  for (const text of pages) {
    let content = "BT /F1 12 Tf 72 740 Td 15 TL\n";
    for (const line of text.split("\n")) content += `(${escape(line)}) Tj T*\n`;
    content += "ET\n";
    add(`<< /Length ${Buffer.byteLength(content, "latin1")} >>\nstream\n${content}endstream`);
    const stream = objects.length;
    add(`<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 3 0 R >> >> /Contents ${stream} 0 R >>`);
    kids.push(objects.length);
  }
  objects[0] = "<< /Type /Catalog /Pages 2 0 R >>";
  objects[1] = `<< /Type /Pages /Kids [${kids.map((k) => `${k} 0 R`).join(" ")}] /Count ${kids.length} >>`;
  add(`<< /Title (${escape(title)}) /Author (Tarvik tests) >>`);
  const info = objects.length;
  let out = "%PDF-1.7\n";
  const offsets: number[] = [];
  objects.forEach((body, i) => {
    offsets.push(Buffer.byteLength(out, "latin1"));
    out += `${i + 1} 0 obj\n${body}\nendobj\n`;
  });
  const xref = Buffer.byteLength(out, "latin1");
  out += `xref\n0 ${objects.length + 1}\n0000000000 65535 f \n`;
  for (const o of offsets) out += `${String(o).padStart(10, "0")} 00000 n \n`;
  out += `trailer\n<< /Size ${objects.length + 1} /Root 1 0 R /Info ${info} 0 R >>\nstartxref\n${xref}\n%%EOF\n`;
  return new Uint8Array(Buffer.from(out, "latin1"));
}

// The same PDF protected with a user password (qpdf, AES-256).
export function protectPdf(bytes: Uint8Array, password: string): Uint8Array {
  const dir = mkdtempSync(join(tmpdir(), "tarvik-e2e-"));
  try {
    writeFileSync(join(dir, "in.pdf"), bytes);
    execFileSync("qpdf", ["--encrypt", password, `${password}-owner`, "256", "--", join(dir, "in.pdf"), join(dir, "out.pdf")]);
    return new Uint8Array(readFileSync(join(dir, "out.pdf")));
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}

export const bytesOf = (bytes: Uint8Array) => Array.from(bytes);
