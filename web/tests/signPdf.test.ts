// @vitest-environment node
// Certificate signing of PDFs, checked by outside tools: pdfsig validates each signature,
// qpdf checks the file and lists its objects, cmp holds the earlier revision byte for byte, and
// openssl verifies the container over the signed byte ranges.
import { beforeAll, describe, expect, it } from "vitest";
import { execFileSync, spawnSync } from "node:child_process";
import { existsSync, mkdtempSync, readdirSync, readFileSync, statSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { generateIdentity, type SigningIdentity } from "../src/signing/x509";
import { readDer } from "../src/signing/der";
import { CONTAINER_DIGITS, signPdf, type SignResult } from "../src/signing/signPdf";
import { PDF_SENTENCES } from "../src/signing/pdfUpdate";
import { CORPUS, corpusFull, corpusName, corpusSample } from "./corpusSample";

const dir = mkdtempSync(join(tmpdir(), "tarvik-sign-"));
let seq = 0;
const save = (bytes: Uint8Array, name = `f${seq++}.pdf`) => {
  writeFileSync(join(dir, name), bytes);
  return join(dir, name);
};
// Bounded: an outside tool can take for ever on a hostile file (pdfsig walks a field tree that
// doubles at every level); such a run answers a null status.
const run = (cmd: string, ...args: string[]) => spawnSync(cmd, args, { encoding: "utf8", maxBuffer: 64 << 20, timeout: 60_000 });

// Objects as [number, generation, body]; a classic table at correct offsets.
function classicPdf(objects: [number, number, string][], trailer: string, { finalNewline = true } = {}): Uint8Array {
  let out = "%PDF-1.7\n%\xe2\xe3\xcf\xd3\n";
  const offsets = new Map<number, [number, number]>();
  for (const [n, g, body] of objects) {
    offsets.set(n, [out.length, g]);
    out += `${n} ${g} obj\n${body}\nendobj\n`;
  }
  const size = Math.max(...objects.map((o) => o[0])) + 1;
  const xref = out.length;
  out += `xref\n0 ${size}\n0000000000 65535 f \n`;
  for (let n = 1; n < size; n++) {
    const o = offsets.get(n);
    out += o ? `${String(o[0]).padStart(10, "0")} ${String(o[1]).padStart(5, "0")} n \n` : "0000000000 00000 f \n";
  }
  out += `trailer\n<< /Size ${size} ${trailer} >>\nstartxref\n${xref}\n%%EOF${finalNewline ? "\n" : ""}`;
  return Uint8Array.from(out, (c) => c.charCodeAt(0));
}

// The same objects with an (unfiltered) cross-reference stream and no object streams.
function xrefStreamPdf(objects: [number, number, string][], trailer: string): Uint8Array {
  let out = "%PDF-1.7\n";
  const offsets = new Map<number, number>();
  for (const [n, g, body] of objects) {
    offsets.set(n, out.length);
    out += `${n} ${g} obj\n${body}\nendobj\n`;
  }
  const self = Math.max(...objects.map((o) => o[0])) + 1;
  const at = out.length;
  offsets.set(self, at);
  let rows = "";
  for (let n = 0; n <= self; n++) {
    const o = offsets.get(n);
    rows += o === undefined ? "\x00\x00\x00\x00\x00\xff" : String.fromCharCode(1, (o >>> 24) & 255, (o >>> 16) & 255, (o >>> 8) & 255, o & 255, 0);
  }
  out += `${self} 0 obj\n<< /Type /XRef /Size ${self + 1} /W [1 4 1] ${trailer} /Length ${rows.length} >>\nstream\n${rows}\nendstream\nendobj\nstartxref\n${at}\n%%EOF\n`;
  return Uint8Array.from(out, (c) => c.charCodeAt(0));
}

const page = (n: number, extra = "") => `<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents ${n} 0 R ${extra}>>`;
const contents = "<< /Length 34 >>\nstream\nBT /F0 12 Tf 72 720 Td (Hi) Tj ET\nendstream";
const simpleObjects = (pageExtra = "", catalogExtra = ""): [number, number, string][] => [
  [1, 0, `<< /Type /Catalog /Pages 2 0 R ${catalogExtra}>>`],
  [2, 0, "<< /Type /Pages /Kids [3 0 R 5 0 R] /Count 2 >>"],
  [3, 0, page(4, pageExtra)],
  [4, 0, contents],
  [5, 0, page(4)],
];

let ec: SigningIdentity;
let rsa: SigningIdentity;
beforeAll(async () => {
  [ec, rsa] = await Promise.all([generateIdentity({ algorithm: "EC", commonName: "Eve Curve" }), generateIdentity({ algorithm: "RSA-2048", commonName: "Ray Rivest-ish" })]);
}, 60_000);

const objectNumbers = (path: string) => {
  const out = run("qpdf", "--show-xref", path).stdout;
  return Array.from(out.matchAll(/^(\d+)\/(\d+):/gm), (m) => Number(m[1]));
};

function pdfsigReport(path: string) {
  const out = run("pdfsig", path).stdout;
  return out.split(/^Signature #\d+:/m).slice(1).map((s) => ({
    valid: s.includes("Signature Validation: Signature is Valid."),
    etsi: s.includes("Signature Type: ETSI.CAdES.detached"),
    field: /Signature Field Name: (.*)/.exec(s)?.[1].trim(),
    whole: s.includes("Total document signed"),
  }));
}

// Everything an outside tool can say about one signed copy.
function checkSigned(before: Uint8Array, result: SignResult, { signatures = 1 } = {}) {
  const input = save(before);
  const output = save(result.bytes);
  const report = pdfsigReport(output);
  expect(report.length).toBe(signatures);
  for (const s of report) expect([s.valid, s.etsi]).toEqual([true, true]);
  expect(report[signatures - 1]).toMatchObject({ field: result.fieldName, whole: true });
  const check = run("qpdf", "--check", output);
  expect(check.status, check.stdout + check.stderr).toBe(0);
  expect(check.stdout + check.stderr).not.toMatch(/WARNING/i);
  expect(run("cmp", "-n", String(before.length), input, output).status).toBe(0);

  const [, a, b, c] = result.byteRange;
  expect(b + c).toBe(result.bytes.length);
  expect(b - a).toBe(CONTAINER_DIGITS + 2);
  const padded = Buffer.from(Buffer.from(result.bytes.subarray(a + 1, b - 1)).toString("latin1"), "hex");
  const cms = padded.subarray(0, readDer(padded).end);
  writeFileSync(join(dir, "cms.der"), cms);
  writeFileSync(join(dir, "content.bin"), Buffer.concat([result.bytes.subarray(0, a), result.bytes.subarray(b)]));
  const verify = run("openssl", "cms", "-verify", "-noverify", "-binary", "-inform", "DER", "-in", join(dir, "cms.der"), "-content", join(dir, "content.bin"), "-out", "/dev/null");
  expect(verify.stderr).toContain("Verification successful");

  const added = objectNumbers(output).filter((n) => !objectNumbers(input).includes(n));
  return { input, output, added, before: objectNumbers(input), after: objectNumbers(output) };
}

const showObject = (path: string, n: number | string) => run("qpdf", `--show-object=${n}`, path).stdout;

describe("signing", () => {
  it.each([
    ["classic, EC", () => classicPdf(simpleObjects(), "/Root 1 0 R"), "ec", 4],
    ["classic, RSA", () => classicPdf(simpleObjects(), "/Root 1 0 R"), "rsa", 4],
    ["cross-reference stream, EC", () => xrefStreamPdf(simpleObjects(), "/Root 1 0 R"), "ec", 5],
    ["cross-reference stream, RSA", () => xrefStreamPdf(simpleObjects(), "/Root 1 0 R"), "rsa", 5],
  ])("%s: a valid detached CAdES signature in a new revision", async (_name, make, who, newObjects) => {
    const before = make();
    const result = await signPdf({ pdfBytes: before, identity: who === "ec" ? ec : rsa, page: 2, rect: [300, 40, 520, 100], reason: "Approved", location: "Bergen (NO)", signingDate: new Date(Date.UTC(2026, 11, 29, 5, 6, 7)) });
    const { output, added, before: old, after } = checkSigned(before, result);
    expect([result.fieldName, result.page, result.signerName]).toEqual(["QuenlowPDF_Signature_1", 2, who === "ec" ? "Eve Curve" : "Ray Rivest-ish"]);
    expect(after.length).toBe(old.length + newObjects);
    expect(Math.min(...added)).toBeGreaterThan(Math.max(...old));
    const widget = showObject(output, added[2]);
    expect(widget).toMatch(/\/FT \/Sig/);
    expect(widget).toMatch(/\/F 132/);
    expect(widget).toMatch(/\/Rect \[ 300 40 520 100 \]/);
    expect(widget).toMatch(/\/P 5 0 R/);
    const value = showObject(output, added[3]);
    expect(value).toMatch(/\/Filter \/Adobe\.PPKLite/);
    expect(value).toMatch(/\/SubFilter \/ETSI\.CAdES\.detached/);
    expect(value).toContain(`/ByteRange [ ${result.byteRange.join(" ")} ]`);
    expect(value).toContain("/M (D:20261229050607+00'00')");
    expect(value).toContain("/Location (Bergen \\(NO\\))");
    expect(showObject(output, 5)).toContain(`/Annots [ ${added[2]} 0 R ]`);
    expect(showObject(output, 1)).toMatch(new RegExp(`/AcroForm << /Fields \\[ ${added[2]} 0 R \\] /SigFlags 3 >>`));
    expect(Buffer.from(result.bytes).toString("latin1")).toMatch(prevIsStream(newObjects) ? /\/Type \/XRef [^]*%%EOF\n$/ : /\nxref\n0 1\n0000000000 65535 f \n[^]*trailer\n<< \/Size \d+ \/Root 1 0 R \/Prev \d+ >>\nstartxref\n\d+\n%%EOF\n$/);
    // pdftoppm draws the appearance inside the rectangle.
    expect(run("pdftotext", "-f", "2", "-l", "2", output, "-").stdout).toContain("Digitally signed by");
  });

  const prevIsStream = (n: number) => n === 5;

  it("signs a signed copy again as field 2, both signatures valid, the first revisions unchanged", async () => {
    const first = await signPdf({ pdfBytes: classicPdf(simpleObjects(), "/Root 1 0 R"), identity: ec });
    const second = await signPdf({ pdfBytes: first.bytes, identity: rsa, visible: false });
    expect(second.fieldName).toBe("QuenlowPDF_Signature_2");
    const { output } = checkSigned(first.bytes, second, { signatures: 2 });
    expect(showObject(output, 3)).toMatch(/\/Annots \[ \d+ 0 R \d+ 0 R \]/);
    expect(showObject(output, 1)).toMatch(/\/Fields \[ \d+ 0 R \d+ 0 R \]/);
    const third = await signPdf({ pdfBytes: second.bytes, identity: ec });
    expect(third.fieldName).toBe("QuenlowPDF_Signature_3");
  });

  it("keeps generations, extends existing arrays and forms, and inlines a referenced form", async () => {
    const objects: [number, number, string][] = [
      [1, 2, "<< /Type /Catalog /Pages 2 0 R /AcroForm 7 0 R >>"],
      [2, 0, "<< /Type /Pages /Kids [3 1 R] /Count 1 >>"],
      [3, 1, page(4, "/Annots [6 0 R]")],
      [4, 0, contents],
      [6, 0, "<< /Type /Annot /Subtype /Text /Rect [10 10 30 30] /Contents (note) >>"],
      [7, 0, "<< /Fields [] /DA (/Helv 0 Tf 0 g) >>"],
    ];
    const before = classicPdf(objects, "/Root 1 2 R");
    const result = await signPdf({ pdfBytes: before, identity: ec });
    const { output } = checkSigned(before, result);
    const text = Buffer.from(result.bytes).toString("latin1");
    expect(text).toContain("\n3 1 obj\n");
    expect(text).toContain("\n1 2 obj\n");
    expect(text).toMatch(/\n1 1\n\d{10} 00002 n \n/);
    expect(showObject(output, "3,1")).toMatch(/\/Annots \[ 6 0 R 10 0 R \]/);
    expect(showObject(output, "1,2")).toMatch(/\/AcroForm << \/DA \(\/Helv 0 Tf 0 g\) \/Fields \[ 10 0 R \] \/SigFlags 3 >>/);
  });

  it("writes a rewritten page back byte for byte, bytes 0x80 to 0x9f included", async () => {
    const before = classicPdf(simpleObjects("/Tarvik (\x80\x8d\x9f\xe9\xff)"), "/Root 1 0 R");
    const result = await signPdf({ pdfBytes: before, identity: ec });
    const update = Buffer.from(result.bytes.subarray(before.length));
    expect(update.includes(Buffer.from([0x2f, ...Buffer.from("Tarvik ("), 0x80, 0x8d, 0x9f, 0xe9, 0xff, 0x29]))).toBe(true);
    checkSigned(before, result);
  });

  it("counts new offsets from the header of a file with bytes before it, as its own sections do", async () => {
    const body = classicPdf(simpleObjects(), "/Root 1 0 R");
    const before = Uint8Array.from([...Buffer.from("# some leading junk\n"), ...body]);
    const result = await signPdf({ pdfBytes: before, identity: rsa });
    const tail = Buffer.from(result.bytes).toString("latin1");
    const startxref = Number(/startxref\n(\d+)\n%%EOF\n$/.exec(tail)![1]);
    expect(tail.startsWith("xref", startxref + 20)).toBe(true);
    checkSigned(before, result);
  });

  it("appends after comments without putting the new entries inside them", async () => {
    const objects: [number, number, string][] = [
      [1, 0, "<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [7 0 R % the one field\n] % a form\n>> % the end\n>>"],
      [2, 0, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>"],
      [3, 0, page(4, "/Annots [6 0 R % a note\n] % and more\n")],
      [4, 0, contents],
      [6, 0, "<< /Type /Annot /Subtype /Text /Rect [10 10 30 30] >>"],
      [7, 0, "<< /FT /Tx /T (name) /Rect [0 0 0 0] >>"],
    ];
    const before = classicPdf(objects, "/Root 1 0 R");
    const result = await signPdf({ pdfBytes: before, identity: ec });
    const { output } = checkSigned(before, result);
    expect(showObject(output, 3)).toMatch(/\/Annots \[ 6 0 R 10 0 R \]/);
    expect(showObject(output, 1)).toMatch(/\/Fields \[ 7 0 R 10 0 R \] \/SigFlags 3/);
  });

  it("puts a line break after a file that does not end with one", async () => {
    const before = classicPdf(simpleObjects(), "/Root 1 0 R", { finalNewline: false });
    const result = await signPdf({ pdfBytes: before, identity: ec });
    expect(result.bytes[before.length]).toBe(0x0a);
    checkSigned(before, result);
  });

  it("signs copies whose catalog and pages live in object streams, never reusing their numbers", async () => {
    const input = save(classicPdf(simpleObjects("/Annots []"), "/Root 1 0 R"));
    const compressed = join(dir, "objstm.pdf");
    execFileSync("qpdf", ["--object-streams=generate", input, compressed]);
    const before = new Uint8Array(readFileSync(compressed));
    for (const identity of [ec, rsa]) {
      const result = await signPdf({ pdfBytes: before, identity });
      const { added, before: old, after } = checkSigned(before, result);
      expect(after.length).toBe(old.length + 5);
      expect(Math.min(...added)).toBeGreaterThan(Math.max(...old));
    }
  });

  it("starts new numbers above the last section's /Size", async () => {
    const objects = simpleObjects();
    const before = classicPdf(objects, "/Root 1 0 R").slice();
    const text = Buffer.from(before).toString("latin1").replace("/Size 6 ", "/Size 40");
    const result = await signPdf({ pdfBytes: Uint8Array.from(Buffer.from(text, "latin1")), identity: ec });
    expect(Buffer.from(result.bytes).toString("latin1")).toContain("\n40 0 obj\n<< /Type /Font");
    expect(Buffer.from(result.bytes).toString("latin1")).toMatch(/trailer\n<< \/Size 44 /);
  });
});

describe("refusals", () => {
  const plain = () => classicPdf(simpleObjects(), "/Root 1 0 R");
  const encrypted = () => {
    const p = save(plain());
    const out = join(dir, "encrypted.pdf");
    execFileSync("qpdf", ["--encrypt", "u", "o", "256", "--", p, out]);
    return new Uint8Array(readFileSync(out));
  };
  const text = (t: string) => Uint8Array.from(t, (c) => c.charCodeAt(0));
  const bigChain = () => ({ ...ec, chainCerts: Array.from({ length: 24 }, () => rsa.certDer) });
  it.each([
    ["an encrypted file, before the missing identity", encrypted, null, PDF_SENTENCES.encrypted],
    ["31 bytes", () => plain().slice(0, 31), "ec", PDF_SENTENCES.binary],
    ["a file cut before its %%EOF", () => plain().slice(0, plain().length - 8), "ec", PDF_SENTENCES.eof],
    ["no identity", plain, null, PDF_SENTENCES.identity],
    ["an indirect /Annots array", () => classicPdf([...simpleObjects("/Annots 6 0 R"), [6, 0, "[]"]], "/Root 1 0 R"), "ec", PDF_SENTENCES.annots],
    ["an indirect /Fields array", () => classicPdf([...simpleObjects("", "/AcroForm << /Fields 6 0 R >>"), [6, 0, "[]"]], "/Root 1 0 R"), "ec", PDF_SENTENCES.fields],
    ["a chain larger than the container", plain, "big", PDF_SENTENCES.container],
    ["no /Root", () => classicPdf(simpleObjects(), "/Info 1 0 R"), "ec", PDF_SENTENCES.root],
    ["a page tree that loops", () => classicPdf([...simpleObjects().slice(0, 1), [2, 0, "<< /Type /Pages /Kids [2 0 R] /Count 1 >>"]], "/Root 1 0 R"), "ec", PDF_SENTENCES.pageTree],
    ["a page node without kids", () => classicPdf([...simpleObjects().slice(0, 1), [2, 0, "<< /Type /Pages /Count 0 >>"]], "/Root 1 0 R"), "ec", PDF_SENTENCES.pageNode],
    ["a catalog that is nowhere", () => classicPdf(simpleObjects().slice(1), "/Root 1 0 R"), "ec", PDF_SENTENCES.compressed],
    ["an unclosed dictionary", () => text(`%PDF-1.7\n${"1 0 obj\n<< /Type /Catalog /Pages 2 0 R\nendobj\n"}trailer\n<< /Root 1 0 R >>\nstartxref\n0\n%%EOF\n`), "ec", PDF_SENTENCES.dict],
    ["a stream without its end", () => text(`%PDF-1.7\n1 0 obj\n<< /Length 900 >>\nstream\nabc\nendobj\ntrailer\n<< /Root 1 0 R >>\nstartxref\n0\n%%EOF\n`), "ec", PDF_SENTENCES.streamLength],
    ["an object without endobj", () => text(`%PDF-1.7\n1 0 obj\n<< /Type /Catalog >>\ntrailer\n<< /Root 1 0 R >>\nstartxref\n0\n%%EOF\n`), "ec", PDF_SENTENCES.object],
  ])("refuses %s", async (_name, make, who, sentence) => {
    const identity = who === "ec" ? ec : who === "big" ? bigChain() : null;
    await expect(signPdf({ pdfBytes: make(), identity })).rejects.toThrow(sentence);
  });
});

describe("corpus", () => {
  const pdfs = (root: string): string[] =>
    readdirSync(root, { withFileTypes: true }).flatMap((e) => (e.isDirectory() ? pdfs(join(root, e.name)) : e.name.toLowerCase().endsWith(".pdf") ? [join(root, e.name)] : []));
  it.skipIf(!existsSync(CORPUS))("signs the sample's well-formed files so that pdfsig and qpdf accept them; the rest are refused with a sentence (skips without the shared corpus)", async () => {
    const files = corpusSample(pdfs(CORPUS), [], "corpus signing").filter((f) => statSync(f).size < 2 << 20);
    const refusals = new Set<string>(Object.values(PDF_SENTENCES));
    let signed = 0;
    let clean = 0;
    const refused = new Map<string, number>();
    for (const [i, path] of files.entries()) {
      const before = new Uint8Array(readFileSync(path));
      const check = run("qpdf", "--check", path);
      const wellFormed = check.status === 0 && !/WARNING/i.test(check.stdout + check.stderr) && !/encrypted|linearized/i.test(check.stdout.replace(/not (encrypted|linearized)/g, ""));
      if (wellFormed) clean++;
      let result: SignResult;
      try {
        result = await signPdf({ pdfBytes: before, identity: i % 2 ? rsa : ec });
      } catch (error) {
        const message = (error as Error).message;
        expect(refusals.has(message as never), `${corpusName(path)}: ${message}`).toBe(true);
        if (wellFormed) refused.set(message, (refused.get(message) ?? 0) + 1);
        continue;
      }
      if (!wellFormed) continue;
      const output = save(result.bytes, "corpus.pdf");
      if (run("pdfsig", output).status === null) {
        console.log(`corpus signing: pdfsig did not finish on ${corpusName(path)}; not counted`);
        clean--;
        continue;
      }
      const report = pdfsigReport(output);
      expect(report.at(-1), corpusName(path)).toMatchObject({ valid: true, etsi: true, field: result.fieldName });
      const after = run("qpdf", "--check", output);
      expect(after.status === 0 && !/WARNING/i.test(after.stdout + after.stderr), `${corpusName(path)}: ${after.stdout}${after.stderr}`).toBe(true);
      expect(Buffer.compare(result.bytes.subarray(0, before.length), before)).toBe(0);
      signed++;
    }
    console.log(`corpus signing: ${signed} of ${clean} well-formed files signed and verified; refused: ${[...refused].map(([k, v]) => `${v}× ${k}`).join("; ")}`);
    expect(signed).toBeGreaterThan(clean * 0.8);
  }, corpusFull ? 3_600_000 : 300_000);
});
