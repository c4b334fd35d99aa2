// Signing a PDF: the signature field, its appearance and a reserved container appended as an
// incremental update, the byte ranges patched in, then the CMS written into the container. The
// signed bytes exist only in memory until everything has succeeded.
import { buildSignedData } from "./cms";
import { digest, hexOf, latin1Bytes } from "./bytes";
import { appendToArray, entryValue, exactDict, PDF_SENTENCES, readLayout, refTarget, setEntry, type PdfObject } from "./pdfUpdate";
import type { SigningIdentity } from "./x509";

export const CONTAINER_DIGITS = 16_384;
export const FIELD_PREFIX = "QuenlowPDF_Signature_";
const BYTE_RANGE_PLACEHOLDER = "/ByteRange [0000000000 0000000000 0000000000 0000000000]";

export interface SignOptions {
  pdfBytes: Uint8Array;
  identity: SigningIdentity | null;
  reason?: string;
  location?: string;
  contactInfo?: string;
  signerName?: string;
  page?: number;
  rect?: [number, number, number, number];
  signingDate?: Date;
  visible?: boolean;
}

export interface SignResult {
  bytes: Uint8Array;
  fieldName: string;
  page: number;
  byteRange: [number, number, number, number];
  signerName: string;
  organization: string;
  reason: string;
  location: string;
  signedAt: string;
  fingerprintSha256: string;
}

// Printable ASCII only, with the string delimiters escaped.
export const pdfText = (text: string) => `(${text.replace(/[^\x20-\x7e]/g, "?").replace(/[\\()]/g, (c) => `\\${c}`)})`;

export function pdfDate(date: Date): string {
  const two = (n: number) => String(n).padStart(2, "0");
  return `D:${String(date.getUTCFullYear()).padStart(4, "0")}${two(date.getUTCMonth() + 1)}${two(date.getUTCDate())}${two(date.getUTCHours())}${two(date.getUTCMinutes())}${two(date.getUTCSeconds())}+00'00'`;
}

const num = (n: number) => String(Math.round(n * 1000) / 1000);

export function appearanceContent(w: number, h: number, lines: string[]): string {
  return [
    "q",
    "0.96 0.98 0.97 rg",
    "0.13 0.52 0.36 RG",
    "1 w",
    `0.5 0.5 ${num(w - 1)} ${num(h - 1)} re`,
    "B",
    "0.13 0.52 0.36 rg",
    `0 0 4 ${num(h)} re`,
    "f",
    "BT",
    "/F1 8.5 Tf",
    "0.08 0.28 0.20 rg",
    `10 ${num(h - 13)} Td`,
    `${pdfText(lines[0])} Tj`,
    "/F1 7 Tf",
    "0.22 0.27 0.25 rg",
    `0 -10 Td ${pdfText(lines[1])} Tj`,
    `0 -9 Td ${pdfText(lines[2])} Tj`,
    `0 -9 Td ${pdfText(lines[3])} Tj`,
    "ET",
    "Q",
  ].join("\n");
}

function withAnnotation(page: PdfObject, widget: number): string {
  const dict = exactDict(page);
  const annots = entryValue(dict, "/Annots");
  if (annots === null) return setEntry(dict, "/Annots", `[${widget} 0 R]`);
  if (refTarget(annots)) throw new Error(PDF_SENTENCES.annots);
  return setEntry(dict, "/Annots", annots.startsWith("[") ? appendToArray(annots, `${widget} 0 R`) : `[${widget} 0 R]`);
}

function withField(form: string, widget: number): string {
  const fields = entryValue(form, "/Fields");
  if (fields !== null && refTarget(fields)) throw new Error(PDF_SENTENCES.fields);
  const list = fields?.startsWith("[") ? appendToArray(fields, `${widget} 0 R`) : `[${widget} 0 R]`;
  return setEntry(setEntry(form, "/Fields", list), "/SigFlags", "3");
}

function withForm(catalog: PdfObject, objects: Map<number, PdfObject>, widget: number): string {
  const dict = exactDict(catalog);
  const form = entryValue(dict, "/AcroForm");
  if (form === null) return setEntry(dict, "/AcroForm", `<< /Fields [${widget} 0 R] /SigFlags 3 >>`);
  const target = refTarget(form);
  const referenced = target ? objects.get(target.num) : undefined;
  const inline = target ? (referenced ? exactDict(referenced) : "<< /Fields [] >>") : form.startsWith("<<") ? form : "<< /Fields [] >>";
  return setEntry(dict, "/AcroForm", withField(inline, widget));
}

interface Written {
  num: number;
  gen: number;
  offset: number;
}

// Consecutive numbers grouped: [first, count] pairs.
function runs(numbers: number[]): [number, number][] {
  const out: [number, number][] = [];
  for (const n of numbers) {
    const last = out[out.length - 1];
    if (last && last[0] + last[1] === n) last[1]++;
    else out.push([n, 1]);
  }
  return out;
}

export async function signPdf(options: SignOptions): Promise<SignResult> {
  const { pdfBytes, identity } = options;
  if (!(pdfBytes instanceof Uint8Array) || pdfBytes.length < 32) throw new Error(PDF_SENTENCES.binary);
  const layout = await readLayout(pdfBytes);
  if (!identity?.certificate || !identity.certDer?.length || !identity.privateKey) throw new Error(PDF_SENTENCES.identity);

  const reason = options.reason ?? "Verified document integrity and authorship";
  const location = options.location ?? "";
  const contactInfo = options.contactInfo ?? "";
  const visible = options.visible ?? true;
  const rect = options.rect ?? [36, 36, 260, 88];
  const date = options.signingDate ?? new Date();
  const pageIndex = Math.min(Math.max(1, Math.round(options.page ?? 1)), layout.pages.length);
  const page = layout.pages[pageIndex - 1];
  const certificate = identity.certificate;
  const signerName = options.signerName || certificate.subject.commonName || "Signer";
  const organization = certificate.subject.organization;
  const signedAt = date.toISOString();

  const font = layout.highest + 1;
  const appearance = font + 1;
  const widget = font + 2;
  const value = font + 3;
  const xrefNumber = font + 4;

  const w = Math.max(120, Math.round(rect[2] - rect[0]));
  const h = Math.max(44, Math.round(rect[3] - rect[1]));
  const dateLine = `Date: ${signedAt.slice(0, 19).replace("T", " ")} UTC`;
  const content = appearanceContent(w, h, [
    `Digitally signed by ${signerName}`,
    organization ? `Org: ${organization}` : dateLine,
    reason ? `Reason: ${reason}` : dateLine,
    `Cert SHA-256: ${certificate.fingerprintSha256.slice(0, 23)}...${location ? ` (${location})` : ""}`,
  ]);
  const fieldName = `${FIELD_PREFIX}${layout.signatures + 1}`;
  const widgetRect = visible ? rect.map(num).join(" ") : "0 0 0 0";
  let signature = `<< /Type /Sig /Filter /Adobe.PPKLite /SubFilter /ETSI.CAdES.detached /Name ${pdfText(signerName)} /M ${pdfText(pdfDate(date))}`;
  if (reason) signature += ` /Reason ${pdfText(reason)}`;
  if (location) signature += ` /Location ${pdfText(location)}`;
  if (contactInfo) signature += ` /ContactInfo ${pdfText(contactInfo)}`;
  signature += ` ${BYTE_RANGE_PLACEHOLDER} /Contents <${"0".repeat(CONTAINER_DIGITS)}> >>`;

  const catalog = layout.catalog;
  const bodies: { num: number; gen: number; body: string }[] = [
    { num: page.num, gen: page.gen, body: withAnnotation(page, widget) },
    { num: catalog.num, gen: catalog.gen, body: withForm(catalog, layout.objects, widget) },
    { num: font, gen: 0, body: "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>" },
    { num: appearance, gen: 0, body: `<< /Type /XObject /Subtype /Form /FormType 1 /BBox [0 0 ${w} ${h}] /Resources << /Font << /F1 ${font} 0 R >> >> /Length ${content.length} >>\nstream\n${content}\nendstream` },
    { num: widget, gen: 0, body: `<< /Type /Annot /Subtype /Widget /FT /Sig /Rect [${widgetRect}] /T ${pdfText(fieldName)} /V ${value} 0 R /P ${page.num} ${page.gen} R /F 132 /AP << /N ${appearance} 0 R >> >>` },
    { num: value, gen: 0, body: signature },
  ];

  let update = layout.endsWithLineBreak ? "" : "\n";
  const written: Written[] = [];
  let contentsAt = -1;
  let rangeAt = -1;
  for (const o of bodies) {
    const head = `${o.num} ${o.gen} obj\n`;
    written.push({ num: o.num, gen: o.gen, offset: layout.length + update.length - layout.base });
    if (o.num === value) {
      rangeAt = update.length + head.length + o.body.indexOf(BYTE_RANGE_PLACEHOLDER);
      contentsAt = update.length + head.length + o.body.indexOf("/Contents <") + 10;
    }
    update += `${head}${o.body}\nendobj\n`;
  }
  written.sort((a, b) => a.num - b.num);
  const root = `${catalog.num} ${catalog.gen} R`;
  const info = layout.info ? ` /Info ${layout.info}` : "";
  const sectionAt = layout.length + update.length - layout.base;
  if (!layout.prevIsStream) {
    let section = "xref\n0 1\n0000000000 65535 f \n";
    for (const [first, count] of runs(written.map((o) => o.num))) {
      section += `${first} ${count}\n`;
      for (const o of written.filter((x) => x.num >= first && x.num < first + count)) section += `${String(o.offset).padStart(10, "0")} ${String(o.gen).padStart(5, "0")} n \n`;
    }
    section += `trailer\n<< /Size ${Math.max(layout.prevSize, value + 1)} /Root ${root}${info} /Prev ${layout.prevStartxref} >>\n`;
    update += section;
  } else {
    const rows = [{ num: 0, type: 0, offset: 0, gen: 255 }, ...written.map((o) => ({ num: o.num, type: 1, offset: o.offset, gen: o.gen })), { num: xrefNumber, type: 1, offset: sectionAt, gen: 0 }];
    const genWidth = rows.some((r) => r.gen > 255) ? 2 : 1;
    let data = "";
    for (const r of rows) {
      data += String.fromCharCode(r.type, (r.offset >>> 24) & 0xff, (r.offset >>> 16) & 0xff, (r.offset >>> 8) & 0xff, r.offset & 0xff);
      data += genWidth === 2 ? String.fromCharCode(r.gen >> 8, r.gen & 0xff) : String.fromCharCode(r.gen);
    }
    const index = runs(rows.map((r) => r.num)).flat().join(" ");
    update += `${xrefNumber} 0 obj\n<< /Type /XRef /Size ${Math.max(layout.prevSize, xrefNumber + 1)} /Root ${root}${info} /Prev ${layout.prevStartxref} /W [1 4 ${genWidth}] /Index [${index}] /Length ${data.length} >>\nstream\n${data}\nendstream\nendobj\n`;
  }
  update += `startxref\n${sectionAt}\n%%EOF\n`;

  const total = layout.length + update.length;
  const out = new Uint8Array(total);
  out.set(pdfBytes, 0);
  out.set(latin1Bytes(update), layout.length);
  const a = layout.length + contentsAt;
  const b = a + CONTAINER_DIGITS + 2;
  const c = total - b;
  out.set(latin1Bytes(`/ByteRange [0 ${a} ${b} ${c}]`.padEnd(BYTE_RANGE_PLACEHOLDER.length, " ")), layout.length + rangeAt);
  const covered = new Uint8Array(a + c);
  covered.set(out.subarray(0, a), 0);
  covered.set(out.subarray(b), a);
  const cms = await buildSignedData(identity, await digest("SHA-256", covered), date);
  if (cms.length * 2 > CONTAINER_DIGITS) throw new Error(PDF_SENTENCES.container);
  out.set(latin1Bytes(hexOf(cms)), a + 1);
  return { bytes: out, fieldName, page: pageIndex, byteRange: [0, a, b, c], signerName, organization, reason, location, signedAt, fingerprintSha256: certificate.fingerprintSha256 };
}
