// "Convert selection" for selected text: copied as plain text, or handed to the AI panel as a
// ready-made LaTeX or Markdown request.
import { useEffect, useRef, useState } from "react";
import { t } from "../../i18n/i18n";
import { copyText } from "../../shell/clipboard";
import { localStore } from "../../shell/storage";
import { DEFAULT_PROVIDER_KEY, isProvider, type Provider } from "../providers";
import { FORMATS, type ConvertFormat } from "./ImageConverter";
import "./conversion.css";

const PROVIDERS: { id: Provider; label: () => string }[] = [
  { id: "quenlow", label: () => t("TarvikAI (Free)", "TarvikAI (Ücretsiz)") },
  { id: "chatgpt", label: () => "ChatGPT" },
  { id: "claude", label: () => "Claude" },
  { id: "local", label: () => t("Local AI (Ollama)", "Yerel yapay zekâ (Ollama)") },
  { id: "other", label: () => t("Other API", "Diğer API") },
];

export const CONVERSION_PROMPTS: Record<"latex" | "markdown", string> = {
  latex: "Convert the selected text to LaTeX source. Preserve the content; do not invent missing symbols. If the extraction is ambiguous, say so.",
  markdown: "Convert the selected text to Markdown source. Preserve the content and do not invent missing text.",
};

export function SelectionConversionDialog(props: { selection: { text: string; page: number }; onClose(): void; onAsk(format: "latex" | "markdown"): void }) {
  const [format, setFormat] = useState<ConvertFormat>("latex");
  const [status, setStatus] = useState<string | null>(null);
  const [provider, setProvider] = useState<Provider>(() => {
    const stored = localStore.read(DEFAULT_PROVIDER_KEY);
    return isProvider(stored) ? stored : "quenlow";
  });
  const close = useRef(props.onClose);
  close.current = props.onClose;
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== "Escape") return;
      e.preventDefault();
      e.stopImmediatePropagation();
      close.current();
    };
    window.addEventListener("keydown", onKey, true);
    return () => window.removeEventListener("keydown", onKey, true);
  }, []);
  const store = (p: Provider) => {
    try {
      localStore.write(DEFAULT_PROVIDER_KEY, p);
    } catch {
      // Kept for this dialog.
    }
  };
  return (
    <div className="conversion-backdrop" onPointerDown={(e) => e.target === e.currentTarget && props.onClose()} data-chrome>
      <div className="conversion-dialog" role="dialog" aria-modal="true" aria-label={t("Convert selection", "Seçimi dönüştür")}>
        <header>
          <h2>{t("Convert selection", "Seçimi dönüştür")}</h2>
          <button type="button" aria-label={t("Close", "Kapat")} onClick={props.onClose}>
            ×
          </button>
        </header>
        <pre>{props.selection.text}</pre>
        <fieldset>
          <legend>{t("Output format", "Çıktı biçimi")}</legend>
          {FORMATS.map((f) => (
            <label key={f.id}>
              <input
                type="radio"
                name="selection-format"
                checked={format === f.id}
                onChange={() => {
                  setFormat(f.id);
                  setStatus(null);
                }}
              />
              <span className="badge">{f.badge}</span> {f.label()}
            </label>
          ))}
        </fieldset>
        {format === "text" ? (
          <>
            <p>{t("Copy the PDF's selected text without AI.", "PDF'nin seçili metnini yapay zekâ olmadan kopyalayın.")}</p>
            <button
              type="button"
              onClick={async () => setStatus((await copyText(props.selection.text).catch(() => false)) ? t("Text copied.", "Metin kopyalandı.") : t("Couldn't copy text.", "Metin kopyalanamadı."))}
            >
              {t("Copy plain text", "Düz metni kopyala")}
            </button>
          </>
        ) : (
          <>
            <label>
              {t("Using", "Kullanılan")}{" "}
              <select
                aria-label={t("AI provider", "Yapay zekâ sağlayıcısı")}
                value={provider}
                onChange={(e) => {
                  const next = e.target.value as Provider;
                  setProvider(next);
                  store(next);
                }}
              >
                {PROVIDERS.map((p) => (
                  <option key={p.id} value={p.id}>
                    {p.label()}
                  </option>
                ))}
              </select>
            </label>
            <p>{t("Opens an Ask AI draft. Send it when ready, then check the result against the PDF.", "Bir Yapay Zekâya Sor taslağı açar. Hazır olduğunda gönderin, ardından sonucu PDF ile karşılaştırın.")}</p>
            <button
              type="button"
              onClick={() => {
                store(provider);
                props.onAsk(format);
              }}
            >
              {t("Continue with AI", "Yapay zekâ ile devam et")}
            </button>
          </>
        )}
        {status ? <p role="status">{status}</p> : null}
      </div>
    </div>
  );
}
