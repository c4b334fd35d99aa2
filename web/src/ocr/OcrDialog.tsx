// "Recognise scanned text": a page range and language, a run page by page with each page
// kept as it is done, and the searchable copy once any page has words.
import { useEffect, useRef, useState, useSyncExternalStore } from "react";
import type { DocumentController } from "../workspace/documentController";
import { ToolDialogFrame } from "../toolDialogs/ToolDialogFrame";
import { currentLanguage, t, tt } from "../i18n/i18n";
import { defaultOcrLanguage, OCR_LANGUAGE_TABLE, type OcrLanguageId } from "./languages";
import { MAX_RUN_PAGES, parseOcrPages } from "./pages";
import { recognisePages, type OcrProgress } from "./recognise";
import { exportSearchablePdf } from "./searchableExport";
import { ocrFailureSentence } from "./sentences";
import { ocrDialogShown } from "./ocrState";
import "./ocr.css";

interface Props {
  view: DocumentController;
  range?: string;
  onClose(): void;
}

type Phase = "idle" | "running" | "exporting";

export function OcrDialog({ view, range, onClose }: Props) {
  useSyncExternalStore(
    (l) => view.subscribe(l),
    () => view.snapshotVersion,
  );
  const doc = view.doc;
  const [pages, setPages] = useState(range ?? String(view.view.page));
  const [language, setLanguage] = useState<OcrLanguageId>(() => defaultOcrLanguage(currentLanguage()));
  const [skip, setSkip] = useState(true);
  const [phase, setPhase] = useState<Phase>("idle");
  const [progress, setProgress] = useState<OcrProgress | null>(null);
  const [message, setMessage] = useState<string | null>(null);
  const abort = useRef<AbortController | null>(null);
  const shown = useRef(doc);

  // Closing the dialog, or another document in the view, ends a run.
  useEffect(() => () => abort.current?.abort(), []);
  useEffect(() => {
    if (shown.current !== doc) {
      abort.current?.abort();
      shown.current = doc;
    }
  }, [doc]);

  useEffect(() => {
    ocrDialogShown.open = true;
    return () => {
      ocrDialogShown.open = false;
      ocrDialogShown.running = false;
    };
  }, []);
  ocrDialogShown.running = phase !== "idle";
  ocrDialogShown.message = message;

  if (!doc) return null;
  const pageCount = doc.pageCount;
  const withWords = view.ocrPages.filter((r) => r.words.length > 0);
  const busy = phase !== "idle";

  const recognise = async () => {
    let list: number[];
    try {
      list = parseOcrPages(pages, pageCount);
    } catch (error) {
      setMessage((error as Error).message);
      return;
    }
    const controller = new AbortController();
    abort.current = controller;
    setPhase("running");
    setMessage(null);
    setProgress(null);
    const forDocument = doc;
    try {
      const results = await recognisePages(doc.pdf.doc, {
        pages: list,
        language,
        signal: controller.signal,
        skipTextPages: skip,
        onPage: (result) => view.saveOcrPage(result, forDocument),
        onProgress: setProgress,
      });
      const words = results.reduce((n, r) => n + r.words.length, 0);
      if (words === 0) setMessage(t("No additional scanned text found. Existing PDF text is kept.", "Ek taranmış metin bulunamadı. Mevcut PDF metni korunur."));
      else {
        const count = words.toLocaleString(currentLanguage());
        setMessage(
          results.length === 1
            ? tt("Recognised {1} words on 1 page. Text is ready to select and search.", "1 sayfada {1} sözcük tanındı. Metin seçilmeye ve aranmaya hazır.", { 1: count })
            : tt("Recognised {1} words on {2} pages. Text is ready to select and search.", "{2} sayfada {1} sözcük tanındı. Metin seçilmeye ve aranmaya hazır.", { 1: count, 2: results.length }),
        );
        view.showScannedText();
      }
    } catch (error) {
      if (controller.signal.aborted || (error as Error)?.name === "AbortError")
        setMessage(t("Recognition cancelled. Completed pages are still available.", "Tanıma iptal edildi. Tamamlanan sayfalar hâlâ kullanılabilir."));
      else setMessage(ocrFailureSentence(error, t("Recognition failed.", "Tanıma başarısız oldu.")));
    } finally {
      if (abort.current === controller) abort.current = null;
      setPhase("idle");
      setProgress(null);
    }
  };

  const saveSearchable = async () => {
    const controller = new AbortController();
    abort.current = controller;
    setPhase("exporting");
    setMessage(t("Preparing searchable PDF…", "Aranabilir PDF hazırlanıyor…"));
    try {
      const outcome = await exportSearchablePdf(view, withWords, controller.signal);
      setMessage(
        outcome === "saved"
          ? t("Searchable PDF saved. Your original and library notes are unchanged.", "Aranabilir PDF kaydedildi. Orijinaliniz ve kitaplık notlarınız değişmedi.")
          : outcome === "downloaded"
            ? t("Searchable PDF download started.", "Aranabilir PDF indirmesi başladı.")
            : t("Save cancelled.", "Kaydetme iptal edildi."),
      );
    } catch (error) {
      if (controller.signal.aborted || (error as Error)?.name === "AbortError")
        setMessage(t("Export cancelled. Recognised text is still available.", "Dışa aktarma iptal edildi. Tanınan metin hâlâ kullanılabilir."));
      else setMessage(ocrFailureSentence(error, t("Couldn't save the searchable PDF.", "Aranabilir PDF kaydedilemedi.")));
    } finally {
      if (abort.current === controller) abort.current = null;
      setPhase("idle");
    }
  };

  const progressLine = progress
    ? `${tt("Page {n} · {count} of {total} completed", "Sayfa {n} · {count} / {total} tamamlandı", { n: progress.page, count: progress.completed, total: progress.total })} · ${progress.status}`
    : null;

  return (
    <ToolDialogFrame title={t("Recognise scanned text", "Taranmış metni tanı")} className="ocr-dialog" canClose onClose={onClose}>
      <p className="tool-dialog-note">
        {t(
          "Recognise scanned text on your computer, then save a searchable PDF. Page appearance and supported annotations are kept; your original stays unchanged.",
          "Taranmış metni bilgisayarınızda tanıyın, ardından aranabilir bir PDF kaydedin. Sayfa görünümü ve desteklenen ek açıklamalar korunur; orijinaliniz değişmez.",
        )}
      </p>
      <div className="tool-dialog-form">
        <label>
          {t("Pages", "Sayfalar")}
          <input type="text" className="ocr-pages" placeholder="1-5, 8" value={pages} disabled={busy} onChange={(e) => setPages(e.target.value)} />
        </label>
        <div className="ocr-range-buttons">
          <button type="button" disabled={busy} onClick={() => setPages(String(view.view.page))}>
            {t("Current page", "Geçerli sayfa")}
          </button>
          <button type="button" disabled={busy || pageCount > MAX_RUN_PAGES} onClick={() => setPages(pageCount === 1 ? "1" : `1-${pageCount}`)}>
            {t("All pages", "Tüm sayfalar")}
          </button>
        </div>
        <p className="tool-dialog-note">{t("Up to 50 pages per run. Use a range for longer documents.", "Her çalıştırmada en fazla 50 sayfa. Daha uzun belgeler için bir aralık kullanın.")}</p>
        <label>
          {t("Language", "Dil")}
          <select className="ocr-language" value={language} disabled={busy} onChange={(e) => setLanguage(e.target.value as OcrLanguageId)}>
            {OCR_LANGUAGE_TABLE.map((l) => (
              <option key={l.id} value={l.id} lang={l.interfaceLanguage ?? undefined} dir={l.direction}>
                {l.name()}
              </option>
            ))}
          </select>
        </label>
        <label className="tool-dialog-check">
          <input type="checkbox" className="ocr-skip" checked={skip} disabled={busy} onChange={(e) => setSkip(e.target.checked)} />
          {t("Recognise scanned areas only", "Yalnızca taranmış alanları tanı")}
        </label>
        <p className="tool-dialog-note">{t("Recognition can make mistakes. Check important names, numbers and passages against the scan.", "Tanıma hata yapabilir. Önemli adları, sayıları ve bölümleri taramayla karşılaştırın.")}</p>
      </div>
      {phase === "running" && progress ? (
        <div className="ocr-progress" role="status">
          <p>{progressLine}</p>
          <progress max={progress.total} value={Math.min(progress.total, progress.completed + progress.progress)} />
        </div>
      ) : null}
      {message ? (
        <p className="tool-dialog-message ocr-message" role="status">
          {message}
        </p>
      ) : null}
      <div className="tool-dialog-actions">
        {phase === "running" ? (
          <button type="button" className="ocr-cancel" onClick={() => abort.current?.abort()}>
            {t("Cancel recognition", "Tanımayı iptal et")}
          </button>
        ) : phase === "exporting" ? (
          <button type="button" className="ocr-cancel-export" onClick={() => abort.current?.abort()}>
            {t("Cancel export", "Dışa aktarmayı iptal et")}
          </button>
        ) : (
          <>
            <button type="button" className={withWords.length > 0 ? "ocr-run" : "ocr-run primary"} onClick={() => void recognise()}>
              {t("Recognise text", "Metni tanı")}
            </button>
            {withWords.length > 0 ? (
              <button type="button" className="ocr-save primary" onClick={() => void saveSearchable()}>
                {t("Save searchable PDF", "Aranabilir PDF'i kaydet")}
              </button>
            ) : null}
          </>
        )}
      </div>
    </ToolDialogFrame>
  );
}
