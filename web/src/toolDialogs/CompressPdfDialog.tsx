// "Compress PDF": a losslessly smaller copy of the document frozen when the dialog opened.
import { useCallback, useEffect, useRef, useState } from "react";
import { t } from "../i18n/i18n";
import { formatSize } from "../library/format";
import type { CompressResult } from "../engine/operations";
import type { DocumentController } from "../workspace/documentController";
import { ToolRefusal, type FrozenCopy } from "../workspace/toolResults";
import { reportToolDialog } from "./dialogState";
import { ToolDialogFrame } from "./ToolDialogFrame";
import { cancelledText, compressErrorSentence, compressLines, copyName, isAbort, savedText } from "./rules";

export interface CompressionTool {
  compress(bytes: Uint8Array, signal?: AbortSignal): Promise<CompressResult>;
}

// The button's label, and the title of the save dialog it opens.
const saveLabel = () => t("Save compressed copy", "Sıkıştırılmış kopyayı kaydet");

type Phase = "opening" | "refused" | "ready" | "working" | "saving";

interface Props {
  view: Pick<DocumentController, "freezeForTool" | "saveToolResult">;
  tool: CompressionTool;
  onClose(): void;
}

export function CompressPdfDialog({ view, tool, onClose }: Props) {
  const [phase, setPhase] = useState<Phase>("opening");
  const [message, setMessage] = useState("");
  const [copy, setCopy] = useState<FrozenCopy | null>(null);
  const [result, setResult] = useState<CompressResult | null>(null);
  const [saved, setSaved] = useState<string | null>(null);
  const work = useRef<AbortController | null>(null);
  const alive = useRef(true);
  const mainButton = useRef<HTMLButtonElement>(null);
  const saveButton = useRef<HTMLButtonElement>(null);
  const focusNext = useRef<"main" | "save" | null>(null);

  useEffect(() => {
    alive.current = true;
    void view.freezeForTool().then(
      (frozen) => {
        if (!alive.current) return;
        setCopy(frozen);
        focusNext.current = "main";
        setPhase("ready");
      },
      (error: unknown) => {
        if (!alive.current) return;
        setPhase("refused");
        setMessage(error instanceof ToolRefusal ? error.message : compressErrorSentence(error));
      },
    );
    return () => {
      alive.current = false;
      work.current?.abort();
    };
  }, [view]);

  useEffect(() => {
    reportToolDialog({ open: "compress", busy: phase === "opening" || phase === "working" || phase === "saving", message, saved });
  }, [phase, message, saved]);
  useEffect(() => () => reportToolDialog(null), []);

  useEffect(() => {
    if (phase !== "ready" || !focusNext.current) return;
    (focusNext.current === "main" ? mainButton.current : saveButton.current)?.focus();
    focusNext.current = null;
  });

  const compress = async () => {
    if (phase !== "ready" || !copy) return;
    const controller = new AbortController();
    work.current = controller;
    setPhase("working");
    setMessage(t("Compressing PDF…", "PDF sıkıştırılıyor…"));
    try {
      const answer = await tool.compress(copy.bytes, controller.signal);
      if (!alive.current) return;
      setResult(answer);
      setMessage("");
      focusNext.current = "save";
    } catch (error) {
      if (!alive.current) return;
      setMessage(isAbort(error) ? cancelledText() : compressErrorSentence(error));
      focusNext.current = "main";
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
      const name = await view.saveToolResult(copy, copyName(copy.name, "compressed"), result.bytes, saveLabel());
      if (name !== null) setSaved(name);
      text = name === null ? t("Save cancelled. The result is still available.", "Kaydetme iptal edildi. Sonuç hâlâ kullanılabilir.") : savedText();
    } catch (error) {
      text = error instanceof ToolRefusal ? error.message : t("Couldn't save the PDF copy.", "PDF kopyası kaydedilemedi.");
    }
    if (!alive.current) return;
    focusNext.current = "save";
    setPhase("ready");
    setMessage(text);
  };

  const close = useCallback(() => {
    work.current?.abort();
    onClose();
  }, [onClose]);

  const lines = result ? compressLines(result) : null;
  return (
    <ToolDialogFrame title={t("Compress PDF", "PDF'i sıkıştır")} className="compress-pdf-dialog" canClose={phase !== "saving"} onClose={close}>
      <p>{t("Reduce file size without changing image quality, page formatting or supported annotations. Your original stays unchanged.", "Görsel kalitesini, sayfa düzenini veya desteklenen ek açıklamaları değiştirmeden dosya boyutunu küçültün. Özgün dosyanız değişmeden kalır.")}</p>
      {copy && (
        <dl className="document-info">
          <div>
            <dt>{t("Original size", "Özgün boyut")}</dt>
            <dd>{formatSize(copy.bytes.length)}</dd>
          </div>
          {lines && (
            <>
              <div>
                <dt>{t("Result size", "Sonuç boyutu")}</dt>
                <dd>{lines.resultSize}</dd>
              </div>
              <div>
                <dt>{t("Saved", "Kazanılan")}</dt>
                <dd>{lines.saved}</dd>
              </div>
            </>
          )}
        </dl>
      )}
      {lines && <p className="tool-dialog-result">{lines.sentence}</p>}
      {message && (
        <p className="tool-dialog-message" role="status">
          {message}
        </p>
      )}
      {copy && (
        <div className="confirm-dialog-buttons">
          {phase === "working" && (
            <button type="button" onClick={() => work.current?.abort()}>
              {t("Cancel", "İptal")}
            </button>
          )}
          {result ? (
            <button ref={saveButton} type="button" className="primary" disabled={phase !== "ready"} onClick={() => void save()}>
              {saveLabel()}
            </button>
          ) : (
            <button ref={mainButton} type="button" className="primary" disabled={phase !== "ready"} onClick={() => void compress()}>
              {t("Compress PDF", "PDF'i sıkıştır")}
            </button>
          )}
        </div>
      )}
    </ToolDialogFrame>
  );
}
