// The citation dialog of a linked document: its reference, in-text citation and BibTeX in
// the chosen style, each with a Copy button.
import { useEffect, useRef, useState } from "react";
import { t } from "../i18n/i18n";
import { copyText } from "../shell/clipboard";
import { ToolDialogFrame } from "../toolDialogs/ToolDialogFrame";
import { failureText, htmlToText, readStyle, writeStyle, zoteroCite, ZOTERO_STYLES, type ZoteroCitation } from "./zotero";
import "./zotero.css";

export const COPIED_MS = 1400;

function CopyButton({ text }: { text: string }) {
  const [shown, setShown] = useState<"" | "copied" | "failed">("");
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  useEffect(() => () => void (timer.current && clearTimeout(timer.current)), []);
  const copy = async () => {
    const ok = await copyText(text);
    setShown(ok ? "copied" : "failed");
    if (timer.current) clearTimeout(timer.current);
    if (ok) timer.current = setTimeout(() => setShown(""), COPIED_MS);
  };
  return (
    <span className="zotero-copy">
      <button type="button" disabled={text === ""} onClick={() => void copy()}>
        {shown === "copied" ? t("Copied", "Kopyalandı") : t("Copy", "Kopyala")}
      </button>
      {shown === "failed" ? (
        <span className="zotero-error" role="alert">
          {t("Couldn't copy.", "Kopyalanamadı.")}
        </span>
      ) : null}
    </span>
  );
}

export function CitationDialog({ itemKey, onClose }: { itemKey: string; onClose(): void }) {
  const [style, setStyle] = useState(readStyle);
  const [answer, setAnswer] = useState<ZoteroCitation | null>(null);
  const [error, setError] = useState("");
  const round = useRef(0);

  useEffect(() => {
    const mine = ++round.current;
    setError("");
    zoteroCite(itemKey, style).then(
      (cited) => {
        if (mine === round.current) setAnswer(cited);
      },
      (reason: unknown) => {
        if (mine === round.current) setError(failureText(reason));
      },
    );
  }, [itemKey, style]);

  const reference = answer ? htmlToText(answer.bib ?? "") : "";
  const inText = answer ? htmlToText(answer.citation ?? "") : "";
  const bibtex = answer?.bibtex ?? "";
  return (
    <ToolDialogFrame title={t("Cite from Zotero", "Zotero'dan atıf yapın")} className="zotero-citation" canClose={true} onClose={onClose}>
      <label className="zotero-style">
        {t("Citation style", "Atıf stili")}
        <select
          value={style}
          onChange={(e) => {
            setStyle(e.target.value);
            writeStyle(e.target.value);
          }}
        >
          {ZOTERO_STYLES.map((s) => (
            <option key={s.id} value={s.id}>
              {s.label}
            </option>
          ))}
        </select>
      </label>
      {error ? (
        <p className="zotero-error" role="alert">
          {error}
        </p>
      ) : null}
      {answer === null && !error ? <p className="zotero-loading">{t("Asking Zotero…", "Zotero'ya soruluyor…")}</p> : null}
      {answer ? (
        <>
          <section className="zotero-cite-part" data-part="reference">
            <h3>{t("Reference", "Kaynakça")}</h3>
            <p className="zotero-cite-text">{reference}</p>
            <CopyButton text={reference} />
          </section>
          {inText ? (
            <section className="zotero-cite-part" data-part="citation">
              <h3>{t("In the text", "Metin içinde")}</h3>
              <p className="zotero-cite-text">{inText}</p>
              <CopyButton text={inText} />
            </section>
          ) : null}
          {bibtex ? (
            <section className="zotero-cite-part" data-part="bibtex">
              <h3>BibTeX</h3>
              <pre className="zotero-cite-text">{bibtex}</pre>
              <CopyButton text={bibtex} />
            </section>
          ) : null}
        </>
      ) : null}
    </ToolDialogFrame>
  );
}
