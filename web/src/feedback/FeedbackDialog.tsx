// The feedback dialog: kind, comment, optional address and page context, then the confirmation.
import { useEffect, useRef, useState } from "react";
import { LanguageProvider } from "../i18n/LanguageProvider";
import { t } from "../i18n/i18n";
import { openModal } from "../shell/dialogs";
import { appendToLog, deliverFeedback, feedbackRecord, MAX_MESSAGE, type FeedbackKind, type PageContext } from "./feedback";

export const DELIVERED_ANSWER = "Thank you! Your feedback was sent to Tarvik.";
export const SAVED_ANSWER = "Thank you, your feedback was saved locally.";

function FeedbackDialog({ page, close }: { page: PageContext | null; close(answer: string | null): void }) {
  const [kind, setKind] = useState<FeedbackKind>("feedback");
  const [message, setMessage] = useState("");
  const [email, setEmail] = useState("");
  const [withContext, setWithContext] = useState(true);
  const [sending, setSending] = useState(false);
  const [done, setDone] = useState<boolean | null>(null);
  const area = useRef<HTMLTextAreaElement>(null);
  const closing = useRef(close);
  closing.current = close;
  const result = useRef<string | null>(null);
  useEffect(() => {
    area.current?.focus();
    const onKey = (event: KeyboardEvent) => {
      if (event.key !== "Escape") return;
      event.preventDefault();
      event.stopImmediatePropagation();
      closing.current(result.current);
    };
    window.addEventListener("keydown", onKey, true);
    return () => window.removeEventListener("keydown", onKey, true);
  }, []);
  const send = async () => {
    if (sending) return;
    const record = feedbackRecord(kind, message, email, page && withContext ? page : null);
    if (!record) return;
    setSending(true);
    appendToLog(record);
    const delivered = await deliverFeedback(record);
    result.current = delivered ? DELIVERED_ANSWER : SAVED_ANSWER;
    setSending(false);
    setDone(delivered);
  };
  const kinds: [FeedbackKind, string][] = [
    ["feedback", t("General", "Genel")],
    ["bug", t("Bug / Issue", "Hata / Sorun")],
    ["feature", t("Feature idea", "Özellik fikri")],
  ];
  const contextLabel = page?.docName
    ? t("Include current page context (", "Geçerli sayfa bağlamını ekle (") + page.docName + (page.pageNumber !== undefined ? ", p. " + page.pageNumber : "") + ")"
    : "";
  return (
    <div className="notice-dialog-backdrop">
      <div className="notice-dialog feedback-dialog" role="dialog" aria-modal="true" aria-label={t("Send feedback", "Geri bildirim gönder")} dir="auto">
        <h2>{t("Send feedback", "Geri bildirim gönder")}</h2>
        {done !== null ? (
          <div className="feedback-done" role="status">
            <p>{done ? t("Thank you! Your feedback was sent to Tarvik.", "Teşekkürler! Geri bildiriminiz Tarvik'e gönderildi.") : t("Thank you for helping improve Tarvik. Your feedback has been recorded locally.", "Tarvik'i geliştirmeye yardım ettiğiniz için teşekkürler. Geri bildiriminiz yerel olarak kaydedildi.")}</p>
            <div className="confirm-dialog-buttons">
              <button type="button" className="primary" onClick={() => close(result.current)}>
                {t("Done", "Tamam")}
              </button>
            </div>
          </div>
        ) : (
          <form
            onSubmit={(e) => {
              e.preventDefault();
              void send();
            }}
          >
            <div className="feedback-kinds" role="group">
              {kinds.map(([id, label]) => (
                <button key={id} type="button" aria-pressed={kind === id} onClick={() => setKind(id)}>
                  {label}
                </button>
              ))}
            </div>
            <label>
              {t("Your comment or report", "Yorumunuz veya bildiriminiz")}
              <textarea
                ref={area}
                rows={4}
                required
                maxLength={MAX_MESSAGE}
                value={message}
                placeholder={t("Tell us what happened, what could work better, or what you'd like to see next…", "Ne olduğunu, neyin daha iyi çalışabileceğini veya sırada ne görmek istediğinizi anlatın…")}
                onChange={(e) => setMessage(e.target.value)}
              />
            </label>
            <label>
              {t("Email (optional, if you'd like a reply)", "E-posta (isteğe bağlı, yanıt almak isterseniz)")}
              <input type="email" maxLength={200} value={email} placeholder="name@example.com" onChange={(e) => setEmail(e.target.value)} />
            </label>
            {page?.docName ? (
              <label className="feedback-context">
                <input type="checkbox" checked={withContext} onChange={(e) => setWithContext(e.target.checked)} />
                {contextLabel}
              </label>
            ) : null}
            <p className="hint">{t("100% private: your PDF file is never uploaded with feedback.", "%100 gizli: PDF dosyanız geri bildirimle asla yüklenmez.")}</p>
            <div className="confirm-dialog-buttons">
              <button type="button" onClick={() => close(null)}>
                {t("Cancel", "İptal")}
              </button>
              <button type="submit" className="primary" disabled={sending || message.trim() === ""}>
                {sending ? t("Sending…", "Gönderiliyor…") : t("Send feedback", "Geri bildirim gönder")}
              </button>
            </div>
          </form>
        )}
      </div>
    </div>
  );
}

let open = false;

// Answers the caller's sentence, or null when the dialog closed without sending.
export async function openFeedback(page: PageContext | null): Promise<string | null> {
  if (open) return null;
  open = true;
  try {
    return await openModal<string | null>((close) => (
      <LanguageProvider>
        <FeedbackDialog page={page} close={close} />
      </LanguageProvider>
    ));
  } finally {
    open = false;
  }
}
