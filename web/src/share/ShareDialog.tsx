// The share dialog: web share links for the content, and copy and save buttons beside them.
import { useEffect, useRef, useState } from "react";
import { LanguageProvider } from "../i18n/LanguageProvider";
import { t } from "../i18n/i18n";
import { openModal } from "../shell/dialogs";
import { copyContent } from "../shell/clipboard";
import { destinationsFor, shareAddress, shareKind, splitCitation, textToShare, webAddress, type ShareContent, type ShareDestination } from "./shareText";

const LABELS: Record<ShareDestination, string> = { whatsapp: "WhatsApp", x: "X", messages: "Messages", mail: "Email", linkedin: "LinkedIn" };

function dropped(error: unknown): boolean {
  const e = error as { name?: unknown; message?: unknown } | null;
  if (e?.name === "AbortError") return true;
  return typeof e?.message === "string" && /abort|cancel/i.test(e.message);
}

async function saveBytes(name: string, data: Uint8Array): Promise<boolean> {
  const bridge = window.quenlowPdfDesktop;
  if (bridge) {
    const answer = (await bridge.saveExport({ name, data })) as { saved?: unknown } | null;
    return answer?.saved === true;
  }
  const url = URL.createObjectURL(new Blob([data as BlobPart]));
  const a = document.createElement("a");
  a.href = url;
  a.download = name;
  a.click();
  setTimeout(() => URL.revokeObjectURL(url), 1000);
  return true;
}

function ShareDialog({ content, close }: { content: ShareContent; close(): void }) {
  const kind = shareKind(content);
  const citation = kind === "selection" ? splitCitation(content.text) : null;
  const [includeName, setIncludeName] = useState(false);
  const [busy, setBusy] = useState(false);
  const [status, setStatus] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  const busyRef = useRef(false);
  busyRef.current = busy;
  const closing = useRef(close);
  closing.current = close;
  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (event.key !== "Escape" || busyRef.current) return;
      event.preventDefault();
      event.stopImmediatePropagation();
      closing.current();
    };
    window.addEventListener("keydown", onKey, true);
    return () => window.removeEventListener("keydown", onKey, true);
  }, []);
  const text = textToShare(content, includeName);
  const address = webAddress(content);

  // One action at a time; its sentence becomes the status line, a failure the alert.
  const run = async (action: () => Promise<string | null>) => {
    if (busyRef.current) return;
    setBusy(true);
    setError(null);
    try {
      const sentence = await action();
      if (sentence !== null) setStatus(sentence);
    } catch (e) {
      if (!dropped(e)) {
        const message = (e as { message?: unknown } | null)?.message;
        setError(typeof message === "string" && message !== "" ? message : t("Couldn't complete that action. Try again.", "Bu işlem tamamlanamadı. Yeniden deneyin."));
      }
    } finally {
      setBusy(false);
    }
  };

  const choose = (destination: ShareDestination, href: string) =>
    run(async () => {
      let sentence: string | null = null;
      if (kind === "snapshot" && content.png) {
        sentence = (await copyContent({ png: content.png }))
          ? t("Image copied. Paste it into your message or post.", "Görsel kopyalandı. Mesajınıza veya gönderinize yapıştırın.")
          : t("Couldn't copy the image on this computer. Save the PNG and attach it instead.", "Görsel bu bilgisayarda kopyalanamadı. PNG'yi kaydedip ek olarak ekleyin.");
      } else if (destination === "linkedin" && kind === "selection" && !address) {
        await copyContent({ text });
        sentence = t("Text copied. Paste it into a LinkedIn post.", "Metin kopyalandı. Bir LinkedIn gönderisine yapıştırın.");
      }
      window.open(href, "_blank", "noopener");
      return sentence;
    });

  const title = kind === "document" ? t("Share PDF", "PDF'yi paylaş") : kind === "snapshot" ? t("Share snapshot", "Anlık görüntüyü paylaş") : t("Share selection", "Seçimi paylaş");
  return (
    <div className="notice-dialog-backdrop" onMouseDown={(e) => e.target === e.currentTarget && !busyRef.current && close()}>
      <div className="notice-dialog share-dialog" role="dialog" aria-modal="true" aria-label={title} dir="auto">
        <h2>{title}</h2>
        <div className="notice-dialog-content">
          {kind === "selection" ? <p className="share-text">{text}</p> : null}
          {citation?.fileName ? (
            <label>
              <input type="checkbox" checked={includeName} onChange={(e) => setIncludeName(e.target.checked)} />
              {t("Include file name", "Dosya adını ekle")}
            </label>
          ) : null}
          <div className="share-destinations">
            {destinationsFor(content).map((d) => {
              const href = shareAddress(d, text, address);
              return (
                <a
                  key={d}
                  href={href}
                  target="_blank"
                  rel="noopener noreferrer"
                  data-destination={d}
                  aria-disabled={busy}
                  onClick={(e) => {
                    e.preventDefault();
                    void choose(d, href);
                  }}
                >
                  {d === "mail" ? t("Email", "E-posta") : d === "messages" ? t("Messages", "Mesajlar") : LABELS[d]}
                </a>
              );
            })}
          </div>
          <p className="hint">
            {kind === "snapshot"
              ? t("The image is copied when you choose an app. Paste it into your message or post.", "Bir uygulama seçtiğinizde görsel kopyalanır. Mesajınıza veya gönderinize yapıştırın.")
              : kind === "document"
                ? t("The PDF includes your page comments. Notes and chat stay in your library.", "PDF, sayfa yorumlarınızı içerir. Notlar ve sohbet kitaplığınızda kalır.")
                : null}
          </p>
          {kind === "document" ? (
            <p className="hint">
              {address
                ? t("Web apps share the source link, without your changes.", "Web uygulamaları değişiklikleriniz olmadan kaynak bağlantıyı paylaşır.") + " " + address
                : t("This local PDF has no public link. Share the file, or save a copy to attach.", "Bu yerel PDF'in herkese açık bağlantısı yok. Dosyayı paylaşın veya eklemek için bir kopya kaydedin.")}
            </p>
          ) : null}
          <div className="confirm-dialog-buttons">
            {address && kind !== "snapshot" ? (
              <button type="button" disabled={busy} onClick={() => void run(async () => ((await copyContent({ text: address })) ? t("Link copied.", "Bağlantı kopyalandı.") : null))}>
                {t("Copy link", "Bağlantıyı kopyala")}
              </button>
            ) : null}
            {kind === "document" ? (
              <button
                type="button"
                disabled={busy}
                onClick={() =>
                  void run(async () => {
                    const data = await content.pdf!();
                    return (await saveBytes(content.name, data)) ? t("PDF copy saved. Attach it in your chosen app.", "PDF kopyası kaydedildi. Seçtiğiniz uygulamada ekleyin.") : t("Save cancelled.", "Kaydetme iptal edildi.");
                  })
                }
              >
                {t("Save PDF copy", "PDF kopyasını kaydet")}
              </button>
            ) : (
              <>
                <button
                  type="button"
                  disabled={busy}
                  onClick={() =>
                    void run(async () => {
                      if (!(await copyContent(content.png ? { png: content.png } : { text }))) throw new Error("");
                      return content.png ? t("Image copied.", "Görsel kopyalandı.") : t("Text copied.", "Metin kopyalandı.");
                    })
                  }
                >
                  {content.png ? t("Copy image", "Görseli kopyala") : t("Copy text", "Metni kopyala")}
                </button>
                <button
                  type="button"
                  disabled={busy}
                  onClick={() =>
                    void run(async () => {
                      const data = content.png ?? new TextEncoder().encode(text);
                      const name = content.png ? "Tarvik-Snapshot.png" : "Tarvik-Selection.txt";
                      return (await saveBytes(name, data)) ? t("Saved.", "Kaydedildi.") : t("Save cancelled.", "Kaydetme iptal edildi.");
                    })
                  }
                >
                  {content.png ? t("Save PNG", "PNG olarak kaydet") : t("Save text", "Metni kaydet")}
                </button>
              </>
            )}
          </div>
          {status ? <p role="status">{status}</p> : null}
          {error ? <p role="alert">{error}</p> : null}
        </div>
        <button type="button" className="notice-close" disabled={busy} onClick={close}>
          {t("Close", "Kapat")}
        </button>
      </div>
    </div>
  );
}

export function openShareDialog(content: ShareContent): Promise<void> {
  return openModal<void>((close) => (
      <LanguageProvider>
        <ShareDialog content={content} close={() => close()} />
      </LanguageProvider>
    ));
}
