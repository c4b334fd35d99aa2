// Small PDFs for the browser tests: pages of text in Helvetica, with a classic cross-reference
// table at computed offsets.
import { execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";

function escape(text: string): string {
  return text.replace(/[\\()]/g, (c) => "\\" + c);
}

export interface PageSpec {
  text: string;
  width?: number;
  height?: number;
  // Lines start here (PDF points from the bottom left), 15 points apart.
  x?: number;
  y?: number;
  size?: number;
  // Link annotations to web addresses.
  links?: { rect: [number, number, number, number]; uri: string }[];
  // Other annotations, as their dictionaries.
  annots?: string[];
  // A 2 by 2 pixel image (red, green, blue, white) drawn over this box [x, y, width, height].
  image?: [number, number, number, number];
  // More entries of the page dictionary, as PDF source.
  extra?: string;
  // Texts of their own at these places (PDF points from the bottom left).
  cells?: { x: number; y: number; text: string }[];
}

export interface OutlineSpec {
  title: string;
  page: number;
  children?: OutlineSpec[];
}

// Pages of text in Helvetica at computed offsets, with optional sizes and links.
export function makeDocument(pages: PageSpec[], title = "Test", outline: OutlineSpec[] = []): Uint8Array {
  const objects: string[] = ["", "", "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>"];
  const add = (body: string) => {
    objects.push(body);
    return objects.length;
  };
  const kids: number[] = [];
  for (const spec of pages) {
    const size = spec.size ?? 12;
    let content = `BT /F1 ${size} Tf ${spec.x ?? 72} ${spec.y ?? (spec.height ?? 792) - 52} Td ${Math.round(size * 1.25)} TL\n`;
    for (const line of spec.text.split("\n")) content += `(${escape(line)}) Tj T*\n`;
    content += "ET\n";
    for (const cell of spec.cells ?? []) content += `BT /F1 ${size} Tf ${cell.x} ${cell.y} Td (${escape(cell.text)}) Tj ET\n`;
    if (spec.image) {
      const [ix, iy, iw, ih] = spec.image;
      content += `q ${iw} 0 0 ${ih} ${ix} ${iy} cm BI /W 2 /H 2 /CS /RGB /BPC 8 /F /AHx ID ff000000ff000000ffffffff> EI Q\n`;
    }
    const stream = add(`<< /Length ${Buffer.byteLength(content, "latin1")} >>\nstream\n${content}endstream`);
    const annots = (spec.links ?? []).map((l) =>
      add(`<< /Type /Annot /Subtype /Link /Rect [${l.rect.join(" ")}] /Border [0 0 0] /A << /S /URI /URI (${escape(l.uri)}) >> >>`),
    );
    for (const body of spec.annots ?? []) annots.push(add(body));
    const annotText = annots.length ? ` /Annots [${annots.map((a) => `${a} 0 R`).join(" ")}]` : "";
    kids.push(add(`<< /Type /Page /Parent 2 0 R /MediaBox [0 0 ${spec.width ?? 612} ${spec.height ?? 792}] /Resources << /Font << /F1 3 0 R >> >> /Contents ${stream} 0 R${annotText}${spec.extra ? ` ${spec.extra}` : ""} >>`));
  }
  let outlines = "";
  if (outline.length > 0) {
    const root = add("");
    const build = (items: OutlineSpec[], parent: number): { first: number; last: number; count: number } => {
      const ids = items.map(() => add(""));
      let count = items.length;
      items.forEach((item, i) => {
        const kidsOf = item.children?.length ? build(item.children, ids[i]) : null;
        if (kidsOf) count += kidsOf.count;
        const links = [
          `/Title (${escape(item.title)})`,
          `/Parent ${parent} 0 R`,
          `/Dest [${kids[item.page - 1]} 0 R /XYZ null null null]`,
          i > 0 ? `/Prev ${ids[i - 1]} 0 R` : "",
          i < ids.length - 1 ? `/Next ${ids[i + 1]} 0 R` : "",
          kidsOf ? `/First ${kidsOf.first} 0 R /Last ${kidsOf.last} 0 R /Count ${kidsOf.count}` : "",
        ];
        objects[ids[i] - 1] = `<< ${links.filter(Boolean).join(" ")} >>`;
      });
      return { first: ids[0], last: ids[ids.length - 1], count };
    };
    const top = build(outline, root);
    objects[root - 1] = `<< /Type /Outlines /First ${top.first} 0 R /Last ${top.last} 0 R /Count ${top.count} >>`;
    outlines = ` /Outlines ${root} 0 R`;
  }
  objects[0] = `<< /Type /Catalog /Pages 2 0 R${outlines} >>`;
  objects[1] = `<< /Type /Pages /Kids [${kids.map((k) => `${k} 0 R`).join(" ")}] /Count ${kids.length} >>`;
  const info = add(`<< /Title (${escape(title)}) /Author (Tarvik tests) >>`);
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

// Annotations per subtype on a file's pages, as qpdf reads it; the file must pass qpdf's check.
export function annotationCounts(path: string): Record<string, number> {
  execFileSync("qpdf", ["--check", path], { stdio: "pipe", maxBuffer: 256 << 20 });
  const json = JSON.parse(execFileSync("qpdf", ["--json=1", "--json-key=pages", "--json-key=objects", path], { encoding: "utf8", maxBuffer: 1 << 30 })) as {
    pages: { object: string }[];
    objects: Record<string, unknown>;
  };
  const deref = (value: unknown) => (typeof value === "string" && / R$/.test(value) ? json.objects[value] : value);
  const counts: Record<string, number> = {};
  for (const page of json.pages) {
    const annots = deref((json.objects[page.object] as Record<string, unknown>)["/Annots"]);
    for (const a of Array.isArray(annots) ? annots : []) {
      const subtype = String((deref(a) as Record<string, unknown>)?.["/Subtype"] ?? "?").replace(/^\//, "");
      counts[subtype] = (counts[subtype] ?? 0) + 1;
    }
  }
  return counts;
}

