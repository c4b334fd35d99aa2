// "Convert selection" for a captured area: the image and the converter.
import { useEffect, useMemo, useRef } from "react";
import { t, tt } from "../../i18n/i18n";
import { copyText } from "../../shell/clipboard";
import { ImageConverter } from "./ImageConverter";
import "./conversion.css";

export function AreaConversionDialog(props: { png: Uint8Array; name: string; onClose(): void }) {
  const url = useMemo(() => URL.createObjectURL(new Blob([props.png as BlobPart], { type: "image/png" })), [props.png]);
  useEffect(() => () => URL.revokeObjectURL(url), [url]);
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
  return (
    <div className="conversion-backdrop" onPointerDown={(e) => e.target === e.currentTarget && props.onClose()} data-chrome>
      <div className="conversion-dialog" role="dialog" aria-modal="true" aria-label={t("Convert selection", "Seçimi dönüştür")}>
        <header>
          <h2>{t("Convert selection", "Seçimi dönüştür")}</h2>
          <button type="button" aria-label={t("Close", "Kapat")} onClick={props.onClose}>
            ×
          </button>
        </header>
        <img src={url} alt={tt("Selected area from {text}", "{text} içinden seçilen alan", { text: props.name })} />
        <ImageConverter png={props.png} copy={copyText} />
      </div>
    </div>
  );
}
