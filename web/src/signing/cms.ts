// The detached CMS SignedData of a PDF signature, with the signed attributes CAdES asks for
// (content type, signing time, message digest, the signing certificate's hash).
import { context, derNull, integerFromNumber, octetString, oid, sequence, setOf, utcTime } from "./der";
import { OID, signatureAlgorithm, signBytes, type SigningIdentity } from "./x509";

export async function buildSignedData(identity: SigningIdentity, documentDigest: Uint8Array, signingDate: Date): Promise<Uint8Array> {
  const attribute = (type: string, value: Uint8Array) => sequence(oid(type), setOf([value]));
  const attributes = setOf([
    attribute(OID.contentType, oid(OID.data)),
    attribute(OID.signingTime, utcTime(signingDate)),
    attribute(OID.messageDigest, octetString(documentDigest)),
    attribute(OID.signingCertificateV2, sequence(sequence(sequence(octetString(identity.certificate.certHashSha256))))),
  ]);
  const signature = await signBytes(identity.algorithm, identity.privateKey, attributes);
  const signedAttributes = attributes.slice();
  signedAttributes[0] = 0xa0;
  const sha256 = sequence(oid(OID.sha256), derNull());
  const signerInfo = sequence(
    integerFromNumber(1),
    sequence(identity.certificate.issuerNameDer, identity.certificate.serialDer),
    sha256,
    signedAttributes,
    signatureAlgorithm(identity.algorithm),
    octetString(signature),
  );
  const signedData = sequence(integerFromNumber(1), setOf([sha256]), sequence(oid(OID.data)), context(0, identity.certDer, ...identity.chainCerts), setOf([signerInfo]));
  return sequence(oid(OID.signedData), context(0, signedData));
}
