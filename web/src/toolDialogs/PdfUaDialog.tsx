// "PDF/UA accessibility": the audit of the document frozen when the dialog opened and the
// preparation of a tagged, accessible copy saved beside it.
import { useCallback, useEffect, useRef, useState } from "react";
import { t } from "../i18n/i18n";
import { formatSize } from "../library/format";
import type { PdfUaInspection, PdfUaResult } from "../engine/pageEngine";
import type { DocumentController } from "../workspace/documentController";
import { ToolRefusal, type FrozenCopy } from "../workspace/toolResults";
import { reportToolDialog } from "./dialogState";
import { ToolDialogFrame } from "./ToolDialogFrame";
import { cancelledText, copyName, isAbort } from "./rules";
import { PDFUA_LANGUAGES, pdfUaAuditSummary, pdfUaErrorSentence, pdfUaPrepareOptions } from "./pdfUaRules";

export interface PdfUaTool {
  inspect(bytes: Uint8Array, options: Record<string, unknown>, signal?: AbortSignal): Promise<PdfUaInspection>;
  prepare(bytes: Uint8Array, options: Record<string, unknown>, signal?: AbortSignal): Promise<PdfUaResult>;
}

const saveLabel = () => t("Save PDF/UA copy", "PDF/UA kopyasını kaydet");

type Phase = "opening" | "refused" | "ready" | "working" | "saving";

interface Props {
  view: Pick<DocumentController, "freezeForTool" | "saveToolResult">;
  tool: PdfUaTool;
  onClose(): void;
}

export function PdfUaDialog({ view, tool, onClose }: Props) {
  const [phase, setPhase] = useState<Phase>("opening");
  const [message, setMessage] = useState("");
  const [copy, setCopy] = useState<FrozenCopy | null>(null);
  const [inspection, setInspection] = useState<PdfUaInspection | null>(null);
  const [result, setResult] = useState<PdfUaResult | null>(null);
  const [saved, setSaved] = useState<string | null>(null);
  const [title, setTitle] = useState("");
  const [language, setLanguage] = useState("en-GB");
  const [prefix, setPrefix] = useState("Figure");
  const [autoTag, setAutoTag] = useState(true);
  const work = useRef<AbortController | null>(null);
  const alive = useRef(true);

  useEffect(() => {
    alive.current = true;
    const controller = new AbortController();
    work.current = controller;
    setMessage(t("Checking PDF/UA structure…", "PDF/UA yapısı denetleniyor…"));
    void (async () => {
      let frozen: FrozenCopy;
      try {
        frozen = await view.freezeForTool();
      } catch (error) {
        if (!alive.current) return;
        setPhase("refused");
        setMessage(error instanceof ToolRefusal ? error.message : pdfUaErrorSentence(error, "inspect"));
        return;
      }
      if (!alive.current) return;
      setCopy(frozen);
      try {
        const audit = await tool.inspect(frozen.bytes, { fileName: frozen.name }, controller.signal);
        if (!alive.current) return;
        setInspection(audit);
        setTitle(audit.suggestedTitle || "");
        setLanguage(PDFUA_LANGUAGES.some((l) => l.code === audit.suggestedLanguage) ? audit.suggestedLanguage : "en-GB");
        setMessage("");
        setPhase("ready");
      } catch (error) {
        if (!alive.current) return;
        setPhase("refused");
        setMessage(isAbort(error) ? cancelledText() : pdfUaErrorSentence(error, "inspect"));
      } finally {
        if (work.current === controller) work.current = null;
      }
    })();
    return () => {
      alive.current = false;
      work.current?.abort();
    };
  }, [view, tool]);

  const shown = result?.after ?? inspection;
  const summary = pdfUaAuditSummary(shown);
  useEffect(() => {
    reportToolDialog({
      open: "pdfua",
      busy: phase === "opening" || phase === "working" || phase === "saving",
      message,
      saved,
      passed: summary.passed,
      total: summary.total,
    });
  }, [phase, message, saved, summary.passed, summary.total]);
  useEffect(() => () => reportToolDialog(null), []);

  // A changed option discards the prepared copy.
  const change = <T,>(set: (v: T) => void) => (value: T) => {
    set(value);
    if (result) {
      setResult(null);
      setSaved(null);
      setMessage("");
    }
  };

  const offerAutoTag = inspection !== null && !inspection.hasStructTree && inspection.textCoverage.canAutoTag;

  const prepare = async () => {
    if (phase !== "ready" || !copy || !inspection) return;
    const controller = new AbortController();
    work.current = controller;
    setPhase("working");
    setMessage(t("Preparing PDF/UA copy…", "PDF/UA kopyası hazırlanıyor…"));
    try {
      const options = pdfUaPrepareOptions({ fileName: copy.name, title, language, prefix, autoTag: offerAutoTag ? autoTag : true }, inspection);
      const answer = await tool.prepare(copy.bytes, options, controller.signal);
      if (!alive.current) return;
      setResult(answer);
      setSaved(null);
      setMessage("");
    } catch (error) {
      if (!alive.current) return;
      setMessage(isAbort(error) ? cancelledText() : pdfUaErrorSentence(error, "prepare"));
    } finally {
      if (work.current === controller) work.current = null;
      if (alive.current) setPhase("ready");
    }
  };

  const save = async () => {
    if (phase !== "ready" || !copy || !result) return;
    setPhase("saving");
    setMessage("");
    let text: string;
    try {
      const name = await view.saveToolResult(copy, copyName(copy.name, "pdfua"), result.bytes, saveLabel());
      if (name !== null) setSaved(name);
      text =
        name === null
          ? t("Save cancelled. The prepared PDF/UA copy is still ready.", "Kaydetme iptal edildi. Hazırlanan PDF/UA kopyası hâlâ hazır.")
          : t("PDF/UA copy saved. Your original remains open.", "PDF/UA kopyası kaydedildi. Özgün dosyanız açık kalır.");
    } catch (error) {
      text = error instanceof ToolRefusal ? error.message : t("Couldn't save the PDF/UA copy.", "PDF/UA kopyası kaydedilemedi.");
    }
    if (!alive.current) return;
    setPhase("ready");
    setMessage(text);
  };

  const close = useCallback(() => {
    work.current?.abort();
    onClose();
  }, [onClose]);

  const counts = shown?.structureCounts;
  const editable = phase === "ready";
  return (
    <ToolDialogFrame title={t("PDF/UA accessibility", "PDF/UA erişilebilirliği")} className="pdfua-dialog" canClose={phase !== "saving"} onClose={close}>
      <p>
        {t(
          "Prepare universal accessibility metadata, XMP PDF/UA-1 identification (ISO 14289-1), natural language, tab order, and logical structure tags.",
          "Evrensel erişilebilirlik üst verisini, XMP PDF/UA-1 kimliğini (ISO 14289-1), doğal dili, sekme sırasını ve mantıksal yapı etiketlerini hazırlayın.",
        )}
      </p>
      <section className="pdfua-audit" aria-label={t("ISO 14289-1 (PDF/UA-1) audit", "ISO 14289-1 (PDF/UA-1) denetimi")}>
        <h3>{t("ISO 14289-1 (PDF/UA-1) audit", "ISO 14289-1 (PDF/UA-1) denetimi")}</h3>
        <p className="pdfua-summary">{summary.text}</p>
        {shown && counts && (
          <dl className="document-info">
            <div>
              <dt>{t("Structure", "Yapı")}</dt>
              <dd>{shown.hasStructTree ? t("Tagged", "Etiketli") : t("Untagged", "Etiketsiz")}</dd>
            </div>
            <div>
              <dt>{t("Elements", "Öğeler")}</dt>
              <dd>{counts.totalElements}</dd>
            </div>
            <div>
              <dt>{t("Headings / P", "Başlıklar / P")}</dt>
              <dd>{`${counts.headings} / ${counts.paragraphs}`}</dd>
            </div>
            <div>
              <dt>{t("Figures", "Şekiller")}</dt>
              <dd>{counts.figures}</dd>
            </div>
            {result && (
              <div>
                <dt>{t("Output size", "Çıktı boyutu")}</dt>
                <dd>{formatSize(result.bytes.length)}</dd>
              </div>
            )}
          </dl>
        )}
        {shown && (
          <>
            <h4>{t("PDF/UA-1 checklist", "PDF/UA-1 kontrol listesi")}</h4>
            <ul className="pdfua-checklist">
              {shown.checks.map((c) => (
                <li key={c.id} data-check={c.id} data-passed={c.passed ? "true" : "false"}>
                  <span aria-hidden="true">{c.passed ? "✓" : "✗"}</span> {c.label}
                </li>
              ))}
            </ul>
          </>
        )}
      </section>
      {inspection && (
        <div className="tool-dialog-form">
          <label>
            {t("Document title (dc:title & /Title)", "Belge başlığı (dc:title ve /Title)")}
            <input
              type="text"
              value={title}
              placeholder={t("Enter document title", "Belge başlığını girin")}
              disabled={!editable}
              onChange={(e) => change(setTitle)(e.target.value)}
            />
          </label>
          <label>
            {t("Document language (/Lang)", "Belge dili (/Lang)")}
            <select value={language} disabled={!editable} onChange={(e) => change(setLanguage)(e.target.value)}>
              {PDFUA_LANGUAGES.map((l) => (
                <option key={l.code} value={l.code}>
                  {l.label}
                </option>
              ))}
            </select>
          </label>
          <label>
            {t("Fallback figure alt text prefix (/Alt)", "Yedek şekil alternatif metin öneki (/Alt)")}
            <input type="text" value={prefix} disabled={!editable} onChange={(e) => change(setPrefix)(e.target.value)} />
          </label>
          {offerAutoTag && (
            <label className="tool-dialog-check">
              <input type="checkbox" checked={autoTag} disabled={!editable} onChange={(e) => change(setAutoTag)(e.target.checked)} />
              {t("Automatically tag untagged text and figures into a logical structure tree", "Etiketsiz metni ve şekilleri mantıksal bir yapı ağacına otomatik olarak etiketle")}
            </label>
          )}
        </div>
      )}
      {result && (result.fixesApplied.length > 0 || result.notices.length > 0) && (
        <div className="pdfua-result">
          {result.fixesApplied.length > 0 && (
            <ul className="pdfua-fixes">
              {result.fixesApplied.map((f, i) => (
                <li key={i}>{f}</li>
              ))}
            </ul>
          )}
          {result.notices.length > 0 && (
            <ul className="pdfua-notices">
              {result.notices.map((n, i) => (
                <li key={i}>{n}</li>
              ))}
            </ul>
          )}
        </div>
      )}
      {message && (
        <p className="tool-dialog-message" role="status">
          {message}
        </p>
      )}
      {inspection && (
        <div className="confirm-dialog-buttons">
          {phase === "working" && (
            <button type="button" onClick={() => work.current?.abort()}>
              {t("Cancel", "İptal")}
            </button>
          )}
          {result ? (
            <button type="button" className="primary" disabled={phase !== "ready"} onClick={() => void save()}>
              {saveLabel()}
            </button>
          ) : (
            <button type="button" className="primary" disabled={phase !== "ready"} onClick={() => void prepare()}>
              {t("Prepare PDF/UA copy", "PDF/UA kopyası hazırla")}
            </button>
          )}
        </div>
      )}
    </ToolDialogFrame>
  );
}
