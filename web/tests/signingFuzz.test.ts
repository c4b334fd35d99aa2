// @vitest-environment node
// A short fuzz run of the signing library: random and mutated DER, PKCS#12 archives (mutated
// inside a valid MAC, so the reading goes past it) and PDF tails. Anything thrown must be one of
// the library's sentences. TARVIK_FUZZ_SECONDS (default 3) and TARVIK_FUZZ_SEED set the run;
// by hand: TARVIK_FUZZ_SECONDS=300 npx vitest run tests/signingFuzz.test.ts
import { beforeAll, describe, expect, it } from "vitest";
import { createHmac } from "node:crypto";
import { context, DER_SENTENCES, derNull, integerFromNumber, octetString, oid, readDer, sequence } from "../src/signing/der";
import { exportPkcs12, importIdentity, P12_SENTENCES, pkcs12Kdf } from "../src/signing/pkcs12";
import { CERT_SENTENCES, generateIdentity, OID, parseCertificate, type SigningIdentity } from "../src/signing/x509";
import { PDF_SENTENCES } from "../src/signing/pdfUpdate";
import { signPdf } from "../src/signing/signPdf";

const seconds = Number(process.env.TARVIK_FUZZ_SECONDS ?? "3");
const seed = Number(process.env.TARVIK_FUZZ_SEED ?? Date.now() % 1_000_000);
const allowed = new Set<string>([...Object.values(DER_SENTENCES), ...Object.values(CERT_SENTENCES), ...Object.values(P12_SENTENCES), ...Object.values(PDF_SENTENCES)]);

// xorshift: the same seed gives the same run.
let state = seed || 1;
const rand = () => {
  state ^= state << 13;
  state ^= state >>> 17;
  state ^= state << 5;
  return (state >>> 0) / 0x100000000;
};
const below = (n: number) => Math.floor(rand() * n);

function mutate(input: Uint8Array, from = 0): Uint8Array {
  let out = input.slice();
  const edits = 1 + below(4);
  for (let e = 0; e < edits; e++) {
    const at = from + below(Math.max(1, out.length - from));
    const kind = below(5);
    if (kind === 0) out[at] = below(256);
    else if (kind === 1) out[at] ^= 1 << below(8);
    else if (kind === 2) out = Uint8Array.from([...out.subarray(0, at), ...out.subarray(at + 1 + below(8))]);
    else if (kind === 3) out = Uint8Array.from([...out.subarray(0, at), ...Array.from({ length: 1 + below(8) }, () => [0, 0x80, 0xff, 0x30, 0x02, 0x28, 0x3c][below(7)]), ...out.subarray(at)]);
    else out = out.subarray(0, at);
  }
  return out;
}

async function expectOnlySentences(what: string, input: Uint8Array, work: () => Promise<unknown>) {
  try {
    await work();
  } catch (error) {
    const message = error instanceof Error ? error.message : String(error);
    if (!allowed.has(message)) throw new Error(`${what} (seed ${seed}) threw ${String(error)} for ${Buffer.from(input).toString("hex").slice(0, 4000)}`);
  }
}

// A PFX around `authSafe` with a correct MAC for the empty password.
function withMac(authSafe: Uint8Array): Uint8Array {
  const salt = new Uint8Array(8).fill(7);
  const key = pkcs12Kdf("", salt, 1, "SHA-256", 3, 32);
  const mac = createHmac("sha256", key).update(authSafe).digest();
  return sequence(integerFromNumber(3), sequence(oid(OID.data), context(0, octetString(authSafe))), sequence(sequence(sequence(oid(OID.sha256), derNull()), octetString(mac)), octetString(salt), integerFromNumber(1)));
}

let identity: SigningIdentity;
let p12: Uint8Array;
let authSafe: Uint8Array;
const pdfText = [
  "%PDF-1.7",
  "1 0 obj\n<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [] >> >>\nendobj",
  "2 0 obj\n<< /Type /Pages /Kids [3 0 R] /Count 1 >>\nendobj",
  "3 0 obj\n<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Annots [] /Contents 4 0 R >>\nendobj",
  "4 0 obj\n<< /Length 10 >>\nstream\n0 0 m 9 9 l\nendstream\nendobj",
  "xref\n0 5\n0000000000 65535 f \n0000000009 00000 n \n0000000083 00000 n \n0000000140 00000 n \n0000000230 00000 n ",
  "trailer\n<< /Size 5 /Root 1 0 R (a \\) string) <0a0b> >>\nstartxref\n296\n%%EOF\n",
].join("\n");
const pdf = Uint8Array.from(pdfText, (c) => c.charCodeAt(0));

beforeAll(async () => {
  identity = await generateIdentity({ algorithm: "EC", commonName: "Fuzz" });
  p12 = await exportPkcs12(identity, "");
  authSafe = readDer(p12).children[1].children[1].children[0].valueBytes.slice();
}, 60_000);

describe(`fuzzing the signing library for ${seconds} s`, () => {
  const until = () => Date.now() + (seconds * 1000) / 4;
  const limit = (seconds * 1000) / 4 + 60_000;

  it("DER and certificates", async () => {
    const end = until();
    while (Date.now() < end) {
      const input = below(3) === 0 ? Uint8Array.from({ length: below(64) }, () => below(256)) : mutate(identity.certDer);
      await expectOnlySentences("readDer", input, async () => readDer(input));
      await expectOnlySentences("parseCertificate", input, () => parseCertificate(input));
    }
  }, limit);

  it("PKCS#12 archives and PEM files", async () => {
    const end = until();
    while (Date.now() < end) {
      const pick = below(4);
      const input = pick === 0 ? mutate(p12) : pick === 1 ? withMac(mutate(authSafe)) : pick === 2 ? mutate(new TextEncoder().encode(`-----BEGIN CERTIFICATE-----\n${Buffer.from(identity.certDer).toString("base64")}\n-----END CERTIFICATE-----\n-----BEGIN PRIVATE KEY-----\n${Buffer.from(identity.pkcs8Der).toString("base64")}\n-----END PRIVATE KEY-----\n`)) : Uint8Array.from({ length: below(200) }, () => below(256));
      await expectOnlySentences("importIdentity", input, () => importIdentity(input, ""));
    }
  }, limit);

  it("PDF tails", async () => {
    const end = until();
    const tail = pdf.length - 160;
    while (Date.now() < end) {
      const input = below(4) === 0 ? Uint8Array.from([...pdf, ...Array.from({ length: below(40) }, () => below(256))]) : mutate(pdf, below(2) ? tail : 0);
      await expectOnlySentences("signPdf", input, () => signPdf({ pdfBytes: input, identity }));
    }
  }, limit);

  it("signs the unmutated fixture (the fuzz starts from a file that works)", async () => {
    expect((await signPdf({ pdfBytes: pdf, identity })).fieldName).toBe("QuenlowPDF_Signature_1");
  });
});
