// @vitest-environment node
// Signing identities: self-signed certificates read by openssl, PKCS#12 archives made by
// openssl imported (and ours opened by openssl), PEM pairs, and every refusal with its sentence.
import { beforeAll, describe, expect, it } from "vitest";
import { execFileSync, spawnSync } from "node:child_process";
import { mkdtempSync, readFileSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { createHash } from "node:crypto";
import { sha1Sync, sha256Sync } from "../src/signing/bytes";
import { context, derNull, integerFromNumber, octetString, oid, readDer, sequence } from "../src/signing/der";
import { exportPkcs12, importIdentity, P12_SENTENCES, p12FileName, pbes2Decrypt } from "../src/signing/pkcs12";
import { generateIdentity, OID } from "../src/signing/x509";

const dir = mkdtempSync(join(tmpdir(), "tarvik-identity-"));
const file = (name: string) => join(dir, name);
const openssl = (...args: string[]) => execFileSync("openssl", args, { cwd: dir, encoding: "utf8", stdio: ["ignore", "pipe", "pipe"] });
// openssl pkcs12 -info writes its report to standard error.
const opensslReport = (...args: string[]) => {
  const run = spawnSync("openssl", args, { cwd: dir, encoding: "utf8" });
  if (run.status !== 0) throw new Error(run.stderr);
  return run.stdout + run.stderr;
};
const read = (name: string) => new Uint8Array(readFileSync(file(name)));
const opensslFingerprint = (cert: string) => openssl("x509", "-in", cert, "-noout", "-fingerprint", "-sha256").trim().split("=")[1];

beforeAll(() => {
  openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "rsa.key", "-out", "rsa.crt", "-subj", "/CN=Rosa Reader/O=Tarvik Tests/C=NO", "-days", "30");
  openssl("req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-keyout", "ec.key", "-out", "ec.crt", "-subj", "/CN=Eli Curve", "-days", "30");
  openssl("genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256", "-out", "other-ec.key");
  openssl("pkcs12", "-export", "-inkey", "rsa.key", "-in", "rsa.crt", "-out", "default.p12", "-passout", "pass:s3cret");
  openssl("pkcs12", "-export", "-inkey", "ec.key", "-in", "ec.crt", "-out", "sha1mac.p12", "-passout", "pass:s3cret", "-macalg", "sha1");
  openssl("pkcs12", "-export", "-inkey", "ec.key", "-in", "ec.crt", "-certfile", "rsa.crt", "-out", "aes128.p12", "-passout", "pass:s3cret", "-keypbe", "AES-128-CBC", "-certpbe", "AES-128-CBC");
  openssl("pkcs12", "-export", "-legacy", "-inkey", "rsa.key", "-in", "rsa.crt", "-out", "legacy.p12", "-passout", "pass:s3cret");
  openssl("pkcs12", "-export", "-nokeys", "-in", "rsa.crt", "-out", "nokey.p12", "-passout", "pass:s3cret");
  writeFileSync(file("pair.pem"), readFileSync(file("ec.crt"), "utf8") + readFileSync(file("ec.key"), "utf8"));
  writeFileSync(file("mismatch.pem"), readFileSync(file("ec.crt"), "utf8") + readFileSync(file("other-ec.key"), "utf8"));
  writeFileSync(file("cross.pem"), readFileSync(file("rsa.crt"), "utf8") + readFileSync(file("ec.key"), "utf8"));
  writeFileSync(file("cert-only.pem"), readFileSync(file("rsa.crt"), "utf8"));
}, 60_000);

describe("self-signed identities", () => {
  it.each([
    ["EC", "ECDSA", "id-ecPublicKey", "ecdsa-with-SHA256"],
    ["RSA-2048", "RSA", "rsaEncryption", "sha256WithRSAEncryption"],
  ])("%s: openssl reads the extensions and checks the self-signature", async (algorithm, kind, keyText, sigText) => {
    const identity = await generateIdentity({ algorithm, commonName: "Ann Example", email: "ann@example.org", country: "no" });
    expect(identity.algorithm).toBe(kind);
    writeFileSync(file(`self-${kind}.der`), identity.certDer);
    const text = openssl("x509", "-inform", "DER", "-in", `self-${kind}.der`, "-noout", "-text");
    expect(text).toContain("Version: 3 (0x2)");
    expect(text).toContain(`Public Key Algorithm: ${keyText}`);
    expect(text).toContain(`Signature Algorithm: ${sigText}`);
    expect(text).toMatch(/Subject: C = NO, O = DurereZAD Local Identity, CN = Ann Example, emailAddress = ann@example.org/);
    expect(text).toMatch(/Basic Constraints: critical\s+CA:FALSE/);
    expect(text).toMatch(/Key Usage: critical\s+Digital Signature, Non Repudiation/);
    expect(text).toMatch(/Extended Key Usage:\s+1\.3\.6\.1\.5\.5\.7\.3\.36, E-mail Protection, 1\.2\.840\.113583\.1\.1\.5/);
    expect(text).toMatch(/Subject Key Identifier:\s+[0-9A-F:]{59}/);
    openssl("x509", "-inform", "DER", "-in", `self-${kind}.der`, "-out", `self-${kind}.pem`);
    expect(openssl("verify", "-check_ss_sig", "-partial_chain", "-CAfile", `self-${kind}.pem`, `self-${kind}.pem`)).toContain("OK");
    const c = identity.certificate;
    expect(c.fingerprintSha256).toBe(opensslFingerprint(`self-${kind}.pem`));
    expect([c.selfSigned, c.subject.email, c.subject.country, c.issuer.formatted]).toEqual([true, "ann@example.org", "NO", "C=NO, O=DurereZAD Local Identity, CN=Ann Example, E=ann@example.org"]);
    expect(Date.parse(c.notAfter) - Date.parse(c.notBefore)).toBe(1095 * 86_400_000);
    expect(c.serialNumberHex).toMatch(/^[0-7][0-9A-F]{31}$/);
  });

  it("falls back to the default common name and keeps only given name parts", async () => {
    const identity = await generateIdentity({ algorithm: "ec", commonName: "", organization: "", country: "" , validDays: 0});
    expect(identity.certificate.subject.formatted).toBe("CN=DurereZAD Signer");
    expect(Date.parse(identity.certificate.notAfter) - Date.parse(identity.certificate.notBefore)).toBe(86_400_000);
  });

  it.each([
    ["EC", "ECDSA"],
    ["RSA", "RSA"],
  ])("an exported %s .p12 opens with openssl and imports again", async (algorithm, kind) => {
    const identity = await generateIdentity({ algorithm, commonName: "Exported Person" });
    writeFileSync(file(`export-${kind}.p12`), await exportPkcs12(identity, "pa55"));
    const info = opensslReport("pkcs12", "-info", "-noout", "-in", `export-${kind}.p12`, "-passin", "pass:pa55");
    expect(info).toContain("MAC: sha256, Iteration 10000");
    expect(info).toContain("Shrouded Keybag: PBES2, PBKDF2, AES-256-CBC, Iteration 10000, PRF hmacWithSHA256");
    const pem = openssl("pkcs12", "-in", `export-${kind}.p12`, "-passin", "pass:pa55", "-nodes");
    expect(pem).toContain("friendlyName: Exported Person");
    expect(pem).toContain("-----BEGIN PRIVATE KEY-----");
    const again = await importIdentity(read(`export-${kind}.p12`), "pa55");
    expect([again.algorithm, again.certificate.fingerprintSha256]).toEqual([kind, identity.certificate.fingerprintSha256]);
    await expect(importIdentity(read(`export-${kind}.p12`), "pa56")).rejects.toThrow(P12_SENTENCES.mac);
  });

  it("names the export after the common name", () => {
    expect([p12FileName("Ann  O'Brien (Work)"), p12FileName("")]).toEqual(["ann-o-brien-work-.p12", "tarvik-certificate.p12"]);
  });
});

describe("importing", () => {
  it.each([
    ["OpenSSL 3 defaults (PBES2, AES-256, SHA-256 MAC)", "default.p12", "s3cret", "RSA", "rsa.crt", 0],
    ["a SHA-1 MAC", "sha1mac.p12", "s3cret", "ECDSA", "ec.crt", 0],
    ["AES-128 bags with a chain certificate", "aes128.p12", "s3cret", "ECDSA", "ec.crt", 1],
    ["a PEM pair", "pair.pem", "", "ECDSA", "ec.crt", 0],
  ])("%s", async (_name, input, password, algorithm, cert, chain) => {
    const identity = await importIdentity(read(input), password);
    expect(identity.algorithm).toBe(algorithm);
    expect(identity.certificate.fingerprintSha256).toBe(opensslFingerprint(cert));
    expect(identity.chainCerts.length).toBe(chain);
  });

  const pfx = (...items: Uint8Array[]) => sequence(integerFromNumber(3), ...items);
  const dataInfo = (content: Uint8Array) => sequence(oid(OID.data), context(0, octetString(content)));
  const macData = (iterations: number) => sequence(sequence(sequence(oid(OID.sha256), derNull()), octetString(new Uint8Array(32))), octetString(new Uint8Array(8)), integerFromNumber(iterations));
  it.each([
    ["a wrong password", () => read("default.p12"), "wrong", P12_SENTENCES.mac],
    ["a wrong password on a SHA-1 MAC", () => read("sha1mac.p12"), "", P12_SENTENCES.mac],
    ["a -legacy archive (RC2 and 3DES bags)", () => read("legacy.p12"), "s3cret", P12_SENTENCES.incomplete],
    ["an archive without a key", () => read("nokey.p12"), "s3cret", P12_SENTENCES.incomplete],
    ["a key not matching its certificate", () => read("mismatch.pem"), "", P12_SENTENCES.mismatch],
    ["an EC key under an RSA certificate", () => read("cross.pem"), "", P12_SENTENCES.mismatch],
    ["a PEM file without a key", () => read("cert-only.pem"), "", P12_SENTENCES.pem],
    ["an empty file", () => new Uint8Array(0), "", P12_SENTENCES.size],
    ["a file over 2 MB", () => new Uint8Array(2_097_153), "", P12_SENTENCES.size],
    ["bytes that are no DER", () => new TextEncoder().encode("just some text"), "", P12_SENTENCES.notPkcs12],
    ["a one-element PFX", () => sequence(integerFromNumber(3)), "", P12_SENTENCES.notPkcs12],
    ["a PFX without its AuthenticatedSafe", () => pfx(sequence(oid(OID.data))), "", P12_SENTENCES.noAuthSafe],
    ["a MAC cost over 100,000", () => pfx(dataInfo(sequence()), macData(100_001)), "", P12_SENTENCES.macCost],
    ["a MAC cost of 0", () => pfx(dataInfo(sequence()), macData(0)), "", P12_SENTENCES.macCost],
  ])("refuses %s", async (_name, input, password, sentence) => {
    await expect(importIdentity(input(), password)).rejects.toThrow(sentence);
  });

  const pbes2 = (kdfParams: Uint8Array[], parts = 2) => {
    const kdf = sequence(oid(OID.pbkdf2), sequence(...kdfParams));
    const cipher = sequence(oid(OID.aes256CBC), octetString(new Uint8Array(16)));
    return readDer(sequence(oid(OID.pbes2), sequence(...[kdf, cipher].slice(0, parts))));
  };
  it.each([
    ["one part", pbes2([octetString(new Uint8Array(8)), integerFromNumber(2048)], 1), P12_SENTENCES.pbes2Params],
    ["a cost over 1,000,000", pbes2([octetString(new Uint8Array(8)), integerFromNumber(1_000_001)]), P12_SENTENCES.kdfCost],
    ["a cost of 0", pbes2([octetString(new Uint8Array(8)), integerFromNumber(0)]), P12_SENTENCES.kdfCost],
    ["data that does not decrypt", pbes2([octetString(new Uint8Array(8)), integerFromNumber(1)]), P12_SENTENCES.decrypt],
  ])("PBES2 parameters with %s are refused", async (_name, algorithm, sentence) => {
    await expect(pbes2Decrypt(algorithm, new Uint8Array(32), "pw")).rejects.toThrow(sentence);
  });

  it("refuses to export without a key", async () => {
    const identity = await generateIdentity({ algorithm: "EC" });
    await expect(exportPkcs12({ ...identity, pkcs8Der: new Uint8Array(0) }, "x")).rejects.toThrow(P12_SENTENCES.exportNeeds);
    await expect(exportPkcs12(null, "x")).rejects.toThrow(P12_SENTENCES.exportNeeds);
  });
});

describe("the key derivation's own hashes", () => {
  it.each([0, 1, 20, 55, 56, 63, 64, 65, 119, 128, 1000])("agree with node's over %i bytes", (n) => {
    const data = Uint8Array.from({ length: n }, (_, i) => (i * 131 + 7) & 0xff);
    expect(Buffer.from(sha256Sync(data)).toString("hex")).toBe(createHash("sha256").update(data).digest("hex"));
    expect(Buffer.from(sha1Sync(data)).toString("hex")).toBe(createHash("sha1").update(data).digest("hex"));
  });
});
