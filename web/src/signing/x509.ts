// X.509 certificates: reading the fields a signature needs, and making a self-signed one with
// the key purposes of document signing.
import { bitString, concat, context, derNull, derText, derTime, derTrue, ia5String, integerFromBytes, integerFromNumber, octetString, oid, oidText, printableString, readDer, sequence, set, utcTime, utf8String, type DerElement } from "./der";
import { digest, own, randomBytes, subtle } from "./bytes";

export const OID = {
  rsaEncryption: "1.2.840.113549.1.1.1",
  sha256WithRSA: "1.2.840.113549.1.1.11",
  ecPublicKey: "1.2.840.10045.2.1",
  prime256v1: "1.2.840.10045.3.1.7",
  ecdsaWithSHA256: "1.2.840.10045.4.3.2",
  sha256: "2.16.840.1.101.3.4.2.1",
  sha1: "1.3.14.3.2.26",
  commonName: "2.5.4.3",
  countryName: "2.5.4.6",
  organizationName: "2.5.4.10",
  organizationalUnitName: "2.5.4.11",
  emailAddress: "1.2.840.113549.1.9.1",
  subjectKeyIdentifier: "2.5.29.14",
  keyUsage: "2.5.29.15",
  basicConstraints: "2.5.29.19",
  extKeyUsage: "2.5.29.37",
  emailProtection: "1.3.6.1.5.5.7.3.4",
  documentSigning: "1.3.6.1.5.5.7.3.36",
  adobeAuthenticDocuments: "1.2.840.113583.1.1.5",
  data: "1.2.840.113549.1.7.1",
  signedData: "1.2.840.113549.1.7.2",
  encryptedData: "1.2.840.113549.1.7.6",
  contentType: "1.2.840.113549.1.9.3",
  messageDigest: "1.2.840.113549.1.9.4",
  signingTime: "1.2.840.113549.1.9.5",
  friendlyName: "1.2.840.113549.1.9.20",
  localKeyId: "1.2.840.113549.1.9.21",
  x509Certificate: "1.2.840.113549.1.9.22.1",
  signingCertificateV2: "1.2.840.113549.1.9.16.2.47",
  pbes2: "1.2.840.113549.1.5.13",
  pbkdf2: "1.2.840.113549.1.5.12",
  hmacWithSHA256: "1.2.840.113549.2.9",
  aes256CBC: "2.16.840.1.101.3.4.1.42",
  aes128CBC: "2.16.840.1.101.3.4.1.2",
  keyBag: "1.2.840.113549.1.12.10.1.1",
  pkcs8ShroudedKeyBag: "1.2.840.113549.1.12.10.1.2",
  certBag: "1.2.840.113549.1.12.10.1.3",
} as const;

export const CERT_SENTENCES = {
  structure: "Invalid X.509 certificate structure.",
} as const;

export const DEFAULT_ORGANIZATION = "DurereZAD Local Identity";
export const DEFAULT_COMMON_NAME = "DurereZAD Signer";

export interface NameParts {
  commonName: string;
  organization: string;
  organizationalUnit: string;
  country: string;
  email: string;
  formatted: string;
}

export type KeyAlgorithm = "ECDSA" | "RSA";

export interface ParsedCertificate {
  subject: NameParts;
  issuer: NameParts;
  selfSigned: boolean;
  serialNumberHex: string;
  serialDer: Uint8Array;
  issuerNameDer: Uint8Array;
  notBefore: string;
  notAfter: string;
  algorithm: KeyAlgorithm;
  spkiAlgOid: string;
  sigAlgOid: string;
  fingerprintSha256: string;
  certHashSha256: Uint8Array;
  spkiDer: Uint8Array;
  tbsDer: Uint8Array;
  signatureValueDer: Uint8Array;
  certDer: Uint8Array;
}

export interface SigningIdentity {
  certificate: ParsedCertificate;
  certDer: Uint8Array;
  pkcs8Der: Uint8Array;
  chainCerts: Uint8Array[];
  privateKey: CryptoKey;
  publicKey: CryptoKey;
  algorithm: KeyAlgorithm;
}

const NAME_PREFIX: Record<string, [keyof Omit<NameParts, "formatted">, string]> = {
  [OID.commonName]: ["commonName", "CN="],
  [OID.organizationName]: ["organization", "O="],
  [OID.organizationalUnitName]: ["organizationalUnit", "OU="],
  [OID.countryName]: ["country", "C="],
  [OID.emailAddress]: ["email", "E="],
};

export function readName(name: DerElement): NameParts {
  const parts: NameParts = { commonName: "", organization: "", organizationalUnit: "", country: "", email: "", formatted: "" };
  const shown: string[] = [];
  for (const rdn of name.children) {
    for (const attribute of rdn.children) {
      if (attribute.children.length < 2) continue;
      const known = NAME_PREFIX[oidText(attribute.children[0])];
      if (!known) continue;
      const value = derText(attribute.children[1]);
      if (!parts[known[0]]) parts[known[0]] = value;
      shown.push(known[1] + value);
    }
  }
  parts.formatted = shown.length > 0 ? shown.join(", ") : parts.commonName || "Unknown Signer";
  return parts;
}

const fingerprint = (hash: Uint8Array) => Array.from(hash, (b) => b.toString(16).padStart(2, "0").toUpperCase()).join(":");

export async function parseCertificate(der: Uint8Array): Promise<ParsedCertificate> {
  const bad = () => new Error(CERT_SENTENCES.structure);
  const root = readDer(der);
  if (root.tag !== 0x30 || root.children.length < 3) throw bad();
  const tbs = root.children[0];
  const at = tbs.children[0]?.tag === 0xa0 ? 1 : 0;
  const [serial, , issuer, validity, subject, spki] = tbs.children.slice(at, at + 6);
  if (!spki || tbs.tag !== 0x30 || serial.tag !== 0x02 || issuer.tag !== 0x30 || subject.tag !== 0x30 || validity.children.length < 2 || spki.children.length < 2 || !spki.children[0].children[0]) throw bad();
  const sigAlg = root.children[1].children[0];
  if (!sigAlg) throw bad();
  const certDer = root.rawBytes.slice();
  const certHashSha256 = await digest("SHA-256", certDer);
  const spkiAlgOid = oidText(spki.children[0].children[0]);
  const subjectParts = readName(subject);
  const issuerParts = readName(issuer);
  return {
    subject: subjectParts,
    issuer: issuerParts,
    selfSigned: subjectParts.formatted === issuerParts.formatted,
    serialNumberHex: Array.from(serial.valueBytes, (b) => b.toString(16).padStart(2, "0")).join("").toUpperCase(),
    serialDer: serial.rawBytes.slice(),
    issuerNameDer: issuer.rawBytes.slice(),
    notBefore: derTime(validity.children[0]),
    notAfter: derTime(validity.children[1]),
    algorithm: spkiAlgOid === OID.ecPublicKey ? "ECDSA" : "RSA",
    spkiAlgOid,
    sigAlgOid: oidText(sigAlg),
    fingerprintSha256: fingerprint(certHashSha256),
    certHashSha256,
    spkiDer: spki.rawBytes.slice(),
    tbsDer: tbs.rawBytes.slice(),
    signatureValueDer: root.children[2].rawBytes.slice(),
    certDer,
  };
}

// --- signing keys ----------------------------------------------------------------------------

export const keyParams = (algorithm: KeyAlgorithm): EcKeyImportParams | RsaHashedImportParams =>
  algorithm === "ECDSA" ? { name: "ECDSA", namedCurve: "P-256" } : { name: "RSASSA-PKCS1-v1_5", hash: "SHA-256" };

const signParams = (algorithm: KeyAlgorithm): EcdsaParams | Algorithm => (algorithm === "ECDSA" ? { name: "ECDSA", hash: "SHA-256" } : { name: "RSASSA-PKCS1-v1_5" });

// WebCrypto's ECDSA answer is r ‖ s; certificates and CMS carry SEQUENCE {INTEGER r, INTEGER s}.
export async function signBytes(algorithm: KeyAlgorithm, key: CryptoKey, data: Uint8Array, der = true): Promise<Uint8Array> {
  const raw = new Uint8Array(await subtle().sign(signParams(algorithm), key, own(data)));
  if (algorithm !== "ECDSA" || !der) return raw;
  const half = raw.length / 2;
  return sequence(integerFromBytes(raw.subarray(0, half)), integerFromBytes(raw.subarray(half)));
}

// `signature` as WebCrypto gives it (r ‖ s for ECDSA).
export async function verifyBytes(algorithm: KeyAlgorithm, key: CryptoKey, signature: Uint8Array, data: Uint8Array): Promise<boolean> {
  return subtle().verify(signParams(algorithm), key, own(signature), own(data));
}

export const signatureAlgorithm = (algorithm: KeyAlgorithm) => (algorithm === "ECDSA" ? sequence(oid(OID.ecdsaWithSHA256)) : sequence(oid(OID.sha256WithRSA), derNull()));

// --- self-signed certificates ----------------------------------------------------------------

export interface IdentityOptions {
  commonName?: string;
  organization?: string;
  organizationalUnit?: string;
  email?: string;
  country?: string;
  validDays?: number;
  algorithm?: string;
}

const rdn = (type: string, value: Uint8Array) => set(sequence(oid(type), value));

function countryValue(text: string): Uint8Array {
  const c = text.slice(0, 2).toUpperCase();
  return /^[A-Za-z0-9 '()+,\-./:=?]*$/.test(c) ? printableString(c) : utf8String(c);
}

export function buildName(o: { country?: string; organization?: string; organizationalUnit?: string; commonName?: string; email?: string }): Uint8Array {
  const parts: Uint8Array[] = [];
  if (o.country) parts.push(rdn(OID.countryName, countryValue(o.country)));
  if (o.organization) parts.push(rdn(OID.organizationName, utf8String(o.organization)));
  if (o.organizationalUnit) parts.push(rdn(OID.organizationalUnitName, utf8String(o.organizationalUnit)));
  parts.push(rdn(OID.commonName, utf8String(o.commonName || DEFAULT_COMMON_NAME)));
  if (o.email) parts.push(rdn(OID.emailAddress, ia5String(o.email)));
  return sequence(...parts);
}

const extension = (type: string, critical: boolean, value: Uint8Array) => (critical ? sequence(oid(type), derTrue(), octetString(value)) : sequence(oid(type), octetString(value)));

export async function generateIdentity(options: IdentityOptions = {}): Promise<SigningIdentity> {
  const o = { commonName: "Local signer", organization: DEFAULT_ORGANIZATION, organizationalUnit: "", email: "", country: "GB", validDays: 1095, algorithm: "RSA-2048", ...options };
  const algorithm: KeyAlgorithm = /^ec/i.test(o.algorithm) ? "ECDSA" : "RSA";
  const generate: EcKeyGenParams | RsaHashedKeyGenParams =
    algorithm === "ECDSA" ? { name: "ECDSA", namedCurve: "P-256" } : { name: "RSASSA-PKCS1-v1_5", modulusLength: 2048, publicExponent: Uint8Array.of(1, 0, 1), hash: "SHA-256" };
  const pair = (await subtle().generateKey(generate, true, ["sign", "verify"])) as CryptoKeyPair;
  const spkiDer = new Uint8Array(await subtle().exportKey("spki", pair.publicKey));
  const pkcs8Der = new Uint8Array(await subtle().exportKey("pkcs8", pair.privateKey));

  const serial = randomBytes(16);
  serial[0] &= 0x7f;
  if (serial[0] === 0) serial[0] = 1;
  const name = buildName(o);
  const notBefore = new Date(Date.now() - 60_000);
  const notAfter = new Date(notBefore.getTime() + Math.max(1, o.validDays) * 86_400_000);
  const keyBits = readDer(spkiDer).children[1].valueBytes.subarray(1);
  const extensions = context(
    3,
    sequence(
      extension(OID.basicConstraints, true, sequence()),
      extension(OID.keyUsage, true, bitString(Uint8Array.of(0xc0), 6)),
      extension(OID.extKeyUsage, false, sequence(oid(OID.documentSigning), oid(OID.emailProtection), oid(OID.adobeAuthenticDocuments))),
      extension(OID.subjectKeyIdentifier, false, octetString(await digest("SHA-1", keyBits))),
    ),
  );
  const tbs = sequence(context(0, integerFromNumber(2)), integerFromBytes(serial), signatureAlgorithm(algorithm), name, sequence(utcTime(notBefore), utcTime(notAfter)), name, spkiDer, extensions);
  const signature = await signBytes(algorithm, pair.privateKey, tbs);
  const certDer = sequence(tbs, signatureAlgorithm(algorithm), bitString(signature, 0));
  const certificate = await parseCertificate(certDer);
  return { certificate, certDer, pkcs8Der, chainCerts: [], privateKey: pair.privateKey, publicKey: pair.publicKey, algorithm };
}

export { concat };
