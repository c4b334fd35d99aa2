// The signature dialog's certificate mode: an identity imported from a .p12 / .pfx / .pem file or
// made here, then a signed copy of the document saved and opened as a new document. The identity
// and passwords live only in this component's memory and go when the dialog closes.
import { useRef, useState } from "react";
import { t, tt } from "../i18n/i18n";
import type { DocumentController } from "../workspace/documentController";
import { downloadBytes } from "../workspace/browserSave";
import { exportPkcs12, importIdentity, p12FileName } from "../signing/pkcs12";
import { signPdf } from "../signing/signPdf";
import { generateIdentity, type SigningIdentity } from "../signing/x509";
import type { SignatureTarget } from "./targets";
import { placeAt } from "./placement";
import { KEY_STEPS, PreviewSurface, usePagePreview } from "./pagePreview";

type Rect = [number, number, number, number];

export const DEFAULT_CERTIFICATE_RECT: Rect = [350, 44, 555, 112];
export const DEFAULT_SIGNING_REASON = "Approved and cryptographically signed";

const withoutPdf = (name: string) => name.replace(/\.pdf$/i, "");
const message = (e: unknown, fallback: string) => (e instanceof Error && e.message ? e.message : fallback);

interface Props {
  view?: DocumentController;
  page: number;
  targets: SignatureTarget[];
  close: () => void;
}

export function CertificateMode({ view, page, targets, close }: Props) {
  // Kept in a ref as well, so a closed dialog's late answer cannot bring a key back.
  const identityRef = useRef<SigningIdentity | null>(null);
  const [identity, setIdentityState] = useState<SigningIdentity | null>(null);
  const setIdentity = (next: SigningIdentity | null) => {
    identityRef.current = next;
    setIdentityState(next);
  };
  const [source, setSource] = useState<"import" | "create">("import");
  const [password, setPassword] = useState("");
  const [commonName, setCommonName] = useState("");
  const [organization, setOrganization] = useState("");
  const [email, setEmail] = useState("");
  const [algorithm, setAlgorithm] = useState<"ECDSA" | "RSA">("ECDSA");
  const [exportPassword, setExportPassword] = useState("");
  const [reason, setReason] = useState(DEFAULT_SIGNING_REASON);
  const [location, setLocation] = useState("");
  const [visible, setVisible] = useState(true);
  const [target, setTarget] = useState(targets[0]?.id ?? "default");
  const [manual, setManual] = useState<Rect | null>(null);
  const [busy, setBusy] = useState(false);
  const [status, setStatus] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);

  const step = async (work: () => Promise<void>) => {
    if (busy) return;
    setBusy(true);
    setError(null);
    setStatus(null);
    try {
      await work();
    } finally {
      setBusy(false);
    }
  };

  const onFile = (file: File | undefined) =>
    file &&
    step(async () => {
      try {
        setIdentity(await importIdentity(new Uint8Array(await file.arrayBuffer()), password));
      } catch (e) {
        setError(message(e, t("Couldn't unlock the .p12 certificate. Check the password.", ".p12 sertifikasının kilidi açılamadı. Parolayı denetleyin.")));
      }
    });

  const create = () =>
    step(async () => {
      if (!commonName.trim()) return setError(t("Enter your full name for the X.509 certificate.", "X.509 sertifikası için tam adınızı girin."));
      try {
        setIdentity(await generateIdentity({ commonName: commonName.trim(), organization: organization.trim(), email: email.trim(), algorithm: algorithm === "ECDSA" ? "EC" : "RSA-2048", validDays: 1095 }));
      } catch (e) {
        setError(message(e, t("Couldn't create the certificate.", "Sertifika oluşturulamadı.")));
      }
    });

  const exportP12 = () =>
    step(async () => {
      const current = identityRef.current;
      try {
        const bytes = await exportPkcs12(current, exportPassword || password || "");
        const name = p12FileName(current?.certificate.subject.commonName ?? "");
        const bridge = window.quenlowPdfDesktop;
        if (bridge) await bridge.saveExport({ name, data: bytes });
        else downloadBytes(name, bytes, "application/x-pkcs12");
      } catch (e) {
        setError(message(e, t("Couldn't export the .p12 file.", ".p12 dosyası dışa aktarılamadı.")));
      }
    });

  const sign = () =>
    step(async () => {
      const current = identityRef.current;
      if (!view?.doc || !current) return;
      setStatus(t("Cryptographically signing...", "Kriptografik olarak imzalanıyor..."));
      let pdfBytes: Uint8Array;
      try {
        pdfBytes = (await view.marks.pdfBytes(view.doc.data, view.doc.password ?? null)).bytes;
      } catch {
        setStatus(null);
        return setError(t("Couldn't read the PDF bytes for cryptographic signing.", "Kriptografik imzalama için PDF baytları okunamadı."));
      }
      const chosen = targets.find((x) => x.id === target);
      const rect = chosen ? chosen.rect : target === "manual" && manual ? manual : DEFAULT_CERTIFICATE_RECT;
      try {
        const result = await signPdf({ pdfBytes, identity: current, reason, location, contactInfo: current.certificate.subject.email || email, page, rect, visible });
        const bridge = window.quenlowPdfDesktop;
        let name = "signed-pades.pdf";
        if (bridge) {
          name = `${withoutPdf(view.doc.name)} - signed.pdf`;
          const answer = (await bridge.saveEditedPdf(name, result.bytes, false, { besideHandle: view.doc.fileHandle, title: t("Sign & Seal PDF (PAdES)", "PDF'yi imzala ve mühürle (PAdES)") })) as { saved?: unknown; name?: unknown };
          if (answer?.saved !== true) return setStatus(t("Save cancelled.", "Kaydetme iptal edildi."));
          if (typeof answer.name === "string" && answer.name) name = answer.name;
        } else downloadBytes(name, result.bytes);
        const { workspace } = await import("../workspace/workspace");
        const opened = await workspace.open({ name, data: result.bytes });
        const cn = current.certificate.subject.commonName || result.signerName;
        (opened ?? view).showMessage(tt("Cryptographically signed ({1} ({2})) and opened.", "Kriptografik olarak imzalandı ({1} ({2})) ve açıldı.", { 1: cn, 2: current.algorithm }));
        close();
      } catch (e) {
        setStatus(null);
        setError(message(e, t("Couldn't sign the PDF.", "PDF imzalanamadı.")));
      }
    });

  const c = identity?.certificate;
  return (
    <div className="signature-certificate" aria-busy={busy}>
      <ol className="signature-steps">
        <li aria-current={!identity ? "step" : undefined}>{t("Select X.509 certificate", "X.509 sertifikası seçin")}</li>
        <li aria-current={identity ? "step" : undefined}>{t("Seal & export PAdES PDF", "PAdES PDF'yi mühürle ve dışa aktar")}</li>
      </ol>
      <div role="tablist">
        <button type="button" role="tab" aria-selected={source === "import"} disabled={busy} onClick={() => setSource("import")}>
          {t("Import .p12 / .pfx", ".p12 / .pfx içe aktar")}
        </button>
        <button type="button" role="tab" aria-selected={source === "create"} disabled={busy} onClick={() => setSource("create")}>
          {t("Create New Certificate", "Yeni sertifika oluştur")}
        </button>
      </div>
      {source === "import" ? (
        <div className="signature-certificate-source">
          <label>
            {t("Certificate Password (optional for unencrypted .p12/.pem)", "Sertifika parolası (şifrelenmemiş .p12/.pem için isteğe bağlı)")}
            <input type="password" autoComplete="off" value={password} disabled={busy} onChange={(e) => setPassword(e.target.value)} />
          </label>
          <label>
            {t("Choose .p12, .pfx, or .pem file", ".p12, .pfx veya .pem dosyası seçin")}
            <input type="file" accept=".p12,.pfx,.pem,application/x-pkcs12" disabled={busy} onChange={(e) => void onFile(e.target.files?.[0])} />
          </label>
          <p className="signature-note">{t("Unlocked locally in WebCrypto memory", "WebCrypto belleğinde yerel olarak açılır")}</p>
        </div>
      ) : (
        <div className="signature-certificate-source">
          <label>
            {t("Signer Full Name (CN)", "İmzalayanın tam adı (CN)")}
            <input value={commonName} disabled={busy} required onChange={(e) => setCommonName(e.target.value)} />
          </label>
          <label>
            {t("Organization (O)", "Kuruluş (O)")}
            <input value={organization} disabled={busy} onChange={(e) => setOrganization(e.target.value)} />
          </label>
          <label>
            {t("Email", "E-posta")}
            <input type="email" value={email} disabled={busy} onChange={(e) => setEmail(e.target.value)} />
          </label>
          <label>
            {t("Key Algorithm", "Anahtar algoritması")}
            <select value={algorithm} disabled={busy} onChange={(e) => setAlgorithm(e.target.value as "ECDSA" | "RSA")}>
              <option value="ECDSA">{t("ECDSA P-256 (SHA-256)", "ECDSA P-256 (SHA-256)")}</option>
              <option value="RSA">{t("RSA-2048 (SHA-256)", "RSA-2048 (SHA-256)")}</option>
            </select>
          </label>
          <label>
            {t("Export Password (for saving .p12 backup)", "Dışa aktarma parolası (.p12 yedeği için)")}
            <input type="password" autoComplete="new-password" value={exportPassword} disabled={busy} onChange={(e) => setExportPassword(e.target.value)} />
          </label>
          <button type="button" disabled={busy} onClick={() => void create()}>
            {t("Generate X.509 v3 Certificate", "X.509 v3 sertifikası oluştur")}
          </button>
        </div>
      )}
      {c ? (
        <div className="signature-identity" data-fingerprint={c.fingerprintSha256}>
          <p>
            <strong>{identity!.algorithm}</strong> {c.subject.commonName}
            {c.subject.organization ? ` · ${c.subject.organization}` : ""}
            {c.subject.email ? ` · ${c.subject.email}` : ""}
          </p>
          <p>
            SHA-256: <code>{c.fingerprintSha256.slice(0, 29)}…</code>
          </p>
          <button type="button" disabled={busy} onClick={() => void exportP12()}>
            {t("Export .p12", ".p12 dışa aktar")}
          </button>
        </div>
      ) : null}
      <label>
        {t("Signing Reason", "İmzalama nedeni")}
        <input value={reason} disabled={busy} onChange={(e) => setReason(e.target.value)} />
      </label>
      <label>
        {t("Location", "Konum")}
        <input value={location} disabled={busy} onChange={(e) => setLocation(e.target.value)} />
      </label>
      <label>
        <input type="checkbox" checked={visible} disabled={busy} onChange={(e) => setVisible(e.target.checked)} /> {t("Embed visible PAdES verification stamp on page", "Sayfaya görünür PAdES doğrulama damgası ekle")}
      </label>
      <p className="signature-note">{t("Includes signer name, local signing time, and SHA-256 fingerprint", "İmzalayan adını, yerel imzalama saatini ve SHA-256 parmak izini içerir")}</p>
      {visible ? (
        <label>
          {t("Placement", "Yerleşim")}
          <select value={target} disabled={busy} onChange={(e) => setTarget(e.target.value)}>
            {targets.map((x) => (
              <option key={x.id} value={x.id}>
                {x.label}
              </option>
            ))}
            <option value="default">{t("Bottom right of the page", "Sayfanın sağ altı")}</option>
            <option value="manual">{t("Choose a position on this page", "Bu sayfada bir konum seçin")}</option>
          </select>
        </label>
      ) : null}
      {visible && target === "manual" && view ? <ManualPosition view={view} page={page} rect={manual} setRect={setManual} disabled={busy} /> : null}
      {status ? <p role="status">{status}</p> : null}
      {error ? <p role="alert">{error}</p> : null}
      <div className="signature-buttons">
        <button type="button" className="primary" disabled={!identity || busy || !view?.doc || (visible && target === "manual" && !manual)} onClick={() => void sign()}>
          {t("Sign & Seal PDF (PAdES)", "PDF'yi imzala ve mühürle (PAdES)")}
        </button>
        <button type="button" onClick={close}>
          {t("Close", "Kapat")}
        </button>
      </div>
      <p className="signature-note">{t("Self-issued certificates do not independently verify your identity. Certificate trust, revocation and trusted timestamps are not checked.", "Kendinden verilen sertifikalar kimliğinizi bağımsız olarak doğrulamaz. Sertifika güveni, iptal durumu ve güvenilir zaman damgaları denetlenmez.")}</p>
      <p className="signature-note">{t("Private key never leaves this device. Signed via RFC 5652 / ETSI.CAdES.detached.", "Özel anahtar bu cihazdan asla çıkmaz. RFC 5652 / ETSI.CAdES.detached ile imzalanır.")}</p>
      <p className="signature-note">{t("Appends a PAdES-B-B cryptographic signature without altering prior revisions.", "Önceki sürümleri değiştirmeden bir PAdES-B-B kriptografik imzası ekler.")}</p>
    </div>
  );
}

// The stamp's place picked on a preview of the page: a click or drag centres it there, arrow
// keys move it by 5 points; it keeps the default stamp's size and stays on the page.
function ManualPosition({ view, page, rect, setRect, disabled }: { view: DocumentController; page: number; rect: Rect | null; setRect: (r: Rect) => void; disabled: boolean }) {
  const preview = usePagePreview(view, page);
  const { box, error, frame } = preview;
  const width = DEFAULT_CERTIFICATE_RECT[2] - DEFAULT_CERTIFICATE_RECT[0];
  const aspect = width / (DEFAULT_CERTIFICATE_RECT[3] - DEFAULT_CERTIFICATE_RECT[1]);

  const moveTo = (point: [number, number]) => box && !disabled && setRect(placeAt(point, width, aspect, box));
  const onKey = (e: React.KeyboardEvent) => {
    if (!box) return;
    const at = rect ?? placeAt([(box[0] + box[2]) / 2, (box[1] + box[3]) / 2], width, aspect, box);
    const d = KEY_STEPS[e.key];
    if (!d) return;
    e.preventDefault();
    moveTo([(at[0] + at[2]) / 2 + d[0], (at[1] + at[3]) / 2 + d[1]]);
  };

  return (
    <>
      <p>{rect ? t("Drag to move; use arrow keys to adjust.", "Taşımak için sürükleyin; ayarlamak için ok tuşlarını kullanın.") : t("Click the page to place your signature, or focus it and press Enter.", "İmzanızı yerleştirmek için sayfaya tıklayın veya odaklayıp Enter'a basın.")}</p>
      {error ? <p role="alert">{error}</p> : null}
      <PreviewSurface preview={preview} onKey={onKey} moveTo={moveTo}>
        {rect && box ? (
          <div
            className="signature-ghost"
            data-rect={rect.map((v) => v.toFixed(2)).join(",")}
            style={frame(rect)}
          />
        ) : null}
      </PreviewSurface>
    </>
  );
}
