// Signing identities from PKCS#12 archives and PEM files, and PKCS#12 archives written back:
// the RFC 7292 MAC key derivation, PBES2 with PBKDF2 and AES-CBC, and the sign-and-verify check
// that the key belongs to the certificate.
import { bmpString, concat, context, derNull, integerFromNumber, integerValue, octetString, oid, oidText, readDer, sequence, setOf, type DerElement } from "./der";
import { base64Bytes, constantTimeEqual, own, randomBytes, sha1Sync, sha256Sync, subtle } from "./bytes";
import { DEFAULT_COMMON_NAME, keyParams, OID, parseCertificate, signBytes, verifyBytes, type SigningIdentity } from "./x509";

export const P12_SENTENCES = {
  size: "Choose a certificate smaller than 2 MB.",
  pem: "The PEM file must include a certificate block and an unencrypted private-key block.",
  notPkcs12: "Selected file is not a valid PKCS#12 (.p12 / .pfx) archive.",
  noAuthSafe: "PKCS#12 archive is missing AuthenticatedSafe content.",
  macCost: "Unsupported certificate MAC derivation cost.",
  mac: "Incorrect certificate password (PKCS#12 MAC verification failed).",
  pbes2Params: "Malformed PBES2 parameters in PKCS#12 file.",
  kdfCost: "Unsupported certificate key derivation cost.",
  decrypt: "Incorrect certificate password or unsupported encryption algorithm.",
  incomplete: "PKCS#12 archive must contain both an X.509 certificate and a private key.",
  mismatch: "The certificate does not match the private key.",
  exportNeeds: "Certificate and private key are required to export a .p12 file.",
} as const;

export const MAX_IDENTITY_BYTES = 2_097_152;
export const EXPORT_ITERATIONS = 10_000;
const MAX_KDF_ITERATIONS = 1_000_000;
const MAX_MAC_ITERATIONS = 100_000;

type Hash = "SHA-1" | "SHA-256";

// RFC 7292 appendix B: the password as a terminated BMPString, 64-byte blocks.
export function pkcs12Kdf(password: string, salt: Uint8Array, iterations: number, hash: Hash, id: number, size: number): Uint8Array {
  const v = 64;
  const u = hash === "SHA-1" ? 20 : 32;
  const pass = new Uint8Array(password.length * 2 + 2);
  for (let i = 0; i < password.length; i++) {
    pass[2 * i] = password.charCodeAt(i) >> 8;
    pass[2 * i + 1] = password.charCodeAt(i) & 0xff;
  }
  const fill = (b: Uint8Array) => {
    const out = new Uint8Array(v * Math.ceil(b.length / v));
    for (let i = 0; i < out.length; i++) out[i] = b[i % b.length];
    return out;
  };
  const input = concat([salt.length ? fill(salt) : new Uint8Array(0), fill(pass)]);
  const diversifier = new Uint8Array(v).fill(id);
  const out = new Uint8Array(Math.ceil(size / u) * u);
  for (let block = 0; block * u < size; block++) {
    const round = hash === "SHA-1" ? sha1Sync : sha256Sync;
    let a = round(concat([diversifier, input]));
    for (let r = 1; r < iterations; r++) a = round(a);
    out.set(a, block * u);
    if ((block + 1) * u >= size) break;
    const b = new Uint8Array(v);
    for (let i = 0; i < v; i++) b[i] = a[i % u];
    for (let chunk = 0; chunk < input.length; chunk += v) {
      let carry = 1;
      for (let i = v - 1; i >= 0; i--) {
        const sum = input[chunk + i] + b[i] + carry;
        input[chunk + i] = sum & 0xff;
        carry = sum >> 8;
      }
    }
  }
  return out.slice(0, size);
}

async function hmac(hash: Hash, key: Uint8Array, data: Uint8Array): Promise<Uint8Array> {
  const k = await subtle().importKey("raw", own(key), { name: "HMAC", hash }, false, ["sign"]);
  return new Uint8Array(await subtle().sign("HMAC", k, own(data)));
}

// --- PBES2 -----------------------------------------------------------------------------------

async function pbkdf2Key(password: string, salt: Uint8Array, iterations: number, hash: Hash, bits: number): Promise<CryptoKey> {
  const base = await subtle().importKey("raw", own(new TextEncoder().encode(password)), "PBKDF2", false, ["deriveKey"]);
  return subtle().deriveKey({ name: "PBKDF2", salt: own(salt), iterations, hash }, base, { name: "AES-CBC", length: bits }, false, ["encrypt", "decrypt"]);
}

export async function pbes2Encrypt(data: Uint8Array, password: string): Promise<{ algorithm: Uint8Array; encrypted: Uint8Array }> {
  const salt = randomBytes(16);
  const iv = randomBytes(16);
  const key = await pbkdf2Key(password, salt, EXPORT_ITERATIONS, "SHA-256", 256);
  const encrypted = new Uint8Array(await subtle().encrypt({ name: "AES-CBC", iv: own(iv) }, key, own(data)));
  const algorithm = sequence(
    oid(OID.pbes2),
    sequence(sequence(oid(OID.pbkdf2), sequence(octetString(salt), integerFromNumber(EXPORT_ITERATIONS), sequence(oid(OID.hmacWithSHA256), derNull()))), sequence(oid(OID.aes256CBC), octetString(iv))),
  );
  return { algorithm, encrypted };
}

// `algorithm` is the AlgorithmIdentifier whose OID is pbes2.
export async function pbes2Decrypt(algorithm: DerElement, encrypted: Uint8Array, password: string): Promise<Uint8Array> {
  const params = algorithm.children[1];
  if (!params || params.children.length !== 2) throw new Error(P12_SENTENCES.pbes2Params);
  const [kdf, cipher] = params.children;
  const kdfParams = kdf.children[1];
  const salt = kdfParams?.children[0];
  const count = kdfParams?.children[1];
  const iv = cipher.children[1];
  if (!salt || salt.tag !== 0x04 || !count || count.tag !== 0x02 || !iv || iv.tag !== 0x04 || oidText(kdf.children[0]) !== OID.pbkdf2) throw new Error(P12_SENTENCES.pbes2Params);
  const iterations = count.valueBytes.length > 4 ? Infinity : integerValue(count);
  if (iterations < 1 || iterations > MAX_KDF_ITERATIONS) throw new Error(P12_SENTENCES.kdfCost);
  const prfNamed = kdfParams.children.slice(2).some((c) => c.tag === 0x30 && c.children[0] && oidText(c.children[0]) === OID.hmacWithSHA256);
  const bits = oidText(cipher.children[0]) === OID.aes128CBC ? 128 : 256;
  try {
    const key = await pbkdf2Key(password, salt.valueBytes, iterations, prfNamed ? "SHA-256" : "SHA-1", bits);
    return new Uint8Array(await subtle().decrypt({ name: "AES-CBC", iv: own(iv.valueBytes) }, key, own(encrypted)));
  } catch {
    throw new Error(P12_SENTENCES.decrypt);
  }
}

// --- import ----------------------------------------------------------------------------------

// An OCTET STRING's contents, also when written in constructed (BER) pieces.
function octets(e: DerElement | undefined): Uint8Array | null {
  if (!e) return null;
  if (e.tag === 0x04 || e.tag === 0x80) return e.valueBytes;
  if (e.tag === 0x24 || e.tag === 0xa0) {
    const parts: Uint8Array[] = [];
    for (const c of e.children) {
      const p = octets(c);
      if (!p) return null;
      parts.push(p);
    }
    return concat(parts);
  }
  return null;
}

interface Found {
  certs: Uint8Array[];
  key: Uint8Array | null;
}

async function readSafeContents(der: Uint8Array, password: string, found: Found) {
  const bags = readDer(der);
  for (const bag of bags.children) {
    const type = bag.children[0] ? oidText(bag.children[0]) : "";
    const value = bag.children[1]?.tag === 0xa0 ? bag.children[1].children[0] : undefined;
    if (!value) continue;
    if (type === OID.certBag) {
      if (value.children[0] && oidText(value.children[0]) === OID.x509Certificate) {
        const cert = octets(value.children[1]?.children[0]);
        if (cert) found.certs.push(cert.slice());
      }
    } else if (type === OID.keyBag) {
      found.key = value.rawBytes.slice();
    } else if (type === OID.pkcs8ShroudedKeyBag) {
      const alg = value.children[0];
      const data = octets(value.children[1]);
      if (alg?.children[0] && oidText(alg.children[0]) === OID.pbes2 && data) found.key = await pbes2Decrypt(alg, data, password);
    }
  }
}

function pemIdentity(text: string): Found {
  const found: Found = { certs: [], key: null };
  const block = /-----BEGIN ([A-Z0-9 ]+)-----([\s\S]*?)-----END \1-----/g;
  for (let m = block.exec(text); m; m = block.exec(text)) {
    let body: Uint8Array;
    try {
      body = base64Bytes(m[2]);
    } catch {
      continue;
    }
    if (m[1] === "CERTIFICATE") found.certs.push(body);
    else if (m[1] === "PRIVATE KEY") found.key = body;
  }
  if (found.certs.length === 0 || !found.key) throw new Error(P12_SENTENCES.pem);
  return found;
}

async function pkcs12Identity(bytes: Uint8Array, password: string): Promise<Found> {
  let pfx: DerElement;
  try {
    pfx = readDer(bytes);
  } catch {
    throw new Error(P12_SENTENCES.notPkcs12);
  }
  if (pfx.tag !== 0x30 || pfx.children.length < 2) throw new Error(P12_SENTENCES.notPkcs12);
  const wrapped = pfx.children[1].children[1];
  const authSafe = wrapped?.tag === 0xa0 ? octets(wrapped.children[0]) : null;
  if (!authSafe) throw new Error(P12_SENTENCES.noAuthSafe);

  const macData = pfx.children[2];
  if (macData) {
    const digestInfo = macData.children[0];
    const digestOid = digestInfo?.children[0]?.children[0] ? oidText(digestInfo.children[0].children[0]) : "";
    const expected = digestInfo?.children[1]?.valueBytes ?? new Uint8Array(0);
    const salt = macData.children[1]?.valueBytes ?? new Uint8Array(0);
    const count = macData.children[2];
    const iterations = !count ? 1 : count.valueBytes.length > 4 ? Infinity : integerValue(count);
    if (iterations < 1 || iterations > MAX_MAC_ITERATIONS) throw new Error(P12_SENTENCES.macCost);
    const hash: Hash | null = digestOid === OID.sha256 ? "SHA-256" : digestOid === OID.sha1 ? "SHA-1" : null;
    if (hash) {
      const key = await pkcs12Kdf(password, salt, iterations, hash, 3, hash === "SHA-1" ? 20 : 32);
      if (!constantTimeEqual(await hmac(hash, key, authSafe), expected)) throw new Error(P12_SENTENCES.mac);
    }
  }

  const found: Found = { certs: [], key: null };
  for (const info of readDer(authSafe).children) {
    const type = info.children[0] ? oidText(info.children[0]) : "";
    const content = info.children[1]?.tag === 0xa0 ? info.children[1].children[0] : undefined;
    if (type === OID.data) {
      const safe = octets(content);
      if (safe) await readSafeContents(safe, password, found);
    } else if (type === OID.encryptedData && content) {
      const encryptedInfo = content.children[1];
      const alg = encryptedInfo?.children[1];
      const data = octets(encryptedInfo?.children[2]);
      if (alg?.children[0] && oidText(alg.children[0]) === OID.pbes2 && data) await readSafeContents(await pbes2Decrypt(alg, data, password), password, found);
    }
  }
  return found;
}

export async function importIdentity(bytes: Uint8Array, password = ""): Promise<SigningIdentity> {
  if (bytes.length < 1 || bytes.length > MAX_IDENTITY_BYTES) throw new Error(P12_SENTENCES.size);
  const head = new TextDecoder("utf-8", { fatal: false }).decode(bytes.subarray(0, 4096));
  const found = head.includes("-----BEGIN ") ? pemIdentity(new TextDecoder().decode(bytes)) : await pkcs12Identity(bytes, password);
  if (found.certs.length === 0 || !found.key) throw new Error(P12_SENTENCES.incomplete);
  const certificate = await parseCertificate(found.certs[0]);
  const algorithm = certificate.algorithm;
  let privateKey: CryptoKey;
  let publicKey: CryptoKey;
  let matches = false;
  try {
    privateKey = await subtle().importKey("pkcs8", own(found.key), keyParams(algorithm), true, ["sign"]);
    publicKey = await subtle().importKey("spki", own(certificate.spkiDer), keyParams(algorithm), true, ["verify"]);
    const probe = randomBytes(32);
    matches = await verifyBytes(algorithm, publicKey, await signBytes(algorithm, privateKey, probe, false), probe);
  } catch {
    matches = false;
  }
  if (!matches) throw new Error(P12_SENTENCES.mismatch);
  return { certificate, certDer: certificate.certDer, pkcs8Der: found.key, chainCerts: found.certs.slice(1), privateKey: privateKey!, publicKey: publicKey!, algorithm };
}

// --- export ----------------------------------------------------------------------------------

export async function exportPkcs12(identity: Pick<SigningIdentity, "certificate" | "certDer" | "pkcs8Der"> | null, password = ""): Promise<Uint8Array> {
  if (!identity?.certDer?.length || !identity.pkcs8Der?.length || !identity.certificate) throw new Error(P12_SENTENCES.exportNeeds);
  const attributes = setOf([
    sequence(oid(OID.localKeyId), setOf([octetString(identity.certificate.certHashSha256.subarray(0, 8))])),
    sequence(oid(OID.friendlyName), setOf([bmpString(identity.certificate.subject.commonName || DEFAULT_COMMON_NAME)])),
  ]);
  const shrouded = await pbes2Encrypt(identity.pkcs8Der, password);
  const keyBag = sequence(oid(OID.pkcs8ShroudedKeyBag), context(0, sequence(shrouded.algorithm, octetString(shrouded.encrypted))), attributes);
  const certBag = sequence(oid(OID.certBag), context(0, sequence(oid(OID.x509Certificate), context(0, octetString(identity.certDer)))), attributes);
  const authSafe = sequence(sequence(oid(OID.data), context(0, octetString(sequence(keyBag, certBag)))));
  const salt = randomBytes(16);
  const macKey = await pkcs12Kdf(password, salt, EXPORT_ITERATIONS, "SHA-256", 3, 32);
  const mac = await hmac("SHA-256", macKey, authSafe);
  return sequence(
    integerFromNumber(3),
    sequence(oid(OID.data), context(0, octetString(authSafe))),
    sequence(sequence(sequence(oid(OID.sha256), derNull()), octetString(mac)), octetString(salt), integerFromNumber(EXPORT_ITERATIONS)),
  );
}

// The export's file name: the common name in lower case, other runs of characters as "-".
export function p12FileName(commonName: string): string {
  const base = commonName.toLowerCase().replace(/[^a-z0-9_-]+/g, "-");
  return `${commonName ? base : "tarvik-certificate"}.p12`;
}
