// The print dialog: the document laid out for paper by the printCopy worker, a live preview
// of the sheets, the printer list, and the copy handed to the native printing commands.
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { t, tt } from "../i18n/i18n";
import { rejectionText } from "../desktop/ipc";
import { PagePreview, type PreviewImage } from "../pdf/pagePreview";
import { buildPrintCopyInWorker, type PrintCopy } from "../pdfTools/printCopyClient";
import { ToolDialogFrame } from "../toolDialogs/ToolDialogFrame";
import { NUPS, PAPERS, readPrintPrefs, writePrintPrefs, type PrintPrefs } from "./printPrefs";
import {
  MAX_RANGE_LENGTH,
  choosePrinter,
  copiesFrom,
  defaultChoices,
  layoutFailureSentence,
  layoutRequest,
  printCopyFallback,
  printFailureSentence,
  printOptions,
  printerLabel,
  printerNotice,
  printerRecords,
  scaleFrom,
  sheetCaption,
  type PrintChoices,
  type PrinterRecord,
} from "./printRules";
import { reportPrintDialog } from "./printState";
import { Segmented } from "./Segmented";
import "./print.css";

export const BUILD_DELAY_MS = 250;

interface Props {
  bytes: Uint8Array;
  pageCount: number;
  currentPage: number;
  // Closes the dialog, with the message for the notice area when there is one.
  onClose(message?: string): void;
}

const unavailable = () => t("Printing is unavailable in this preview. Save a PDF copy and print it with your PDF reader.", "Bu önizlemede yazdırma kullanılamıyor. Bir PDF kopyası kaydedip PDF okuyucunuzla yazdırın.");

export function PrintDialog({ bytes, pageCount, currentPage, onClose }: Props) {
  const [prefs, setPrefs] = useState<PrintPrefs>(() => readPrintPrefs());
  const [choices, setChoices] = useState<PrintChoices>(defaultChoices);
  const [copiesText, setCopiesText] = useState(() => String(prefs.copies));
  const [scaleText, setScaleText] = useState(() => String(prefs.scale));
  const [printers, setPrinters] = useState<PrinterRecord[]>([]);
  const [looking, setLooking] = useState(true);
  const [printerMessage, setPrinterMessage] = useState("");
  const [copy, setCopy] = useState<PrintCopy | null>(null);
  const [building, setBuilding] = useState(true);
  const [progress, setProgress] = useState("");
  const [buildError, setBuildError] = useState("");
  const [sheet, setSheet] = useState(1);
  const [image, setImage] = useState<PreviewImage | null>(null);
  const [previewError, setPreviewError] = useState("");
  const [printing, setPrinting] = useState(false);
  const [message, setMessage] = useState("");
  const alive = useRef(true);
  const preview = useRef<PagePreview | null>(null);
  const loadedCopy = useRef<PrintCopy | null>(null);

  const update = useCallback((patch: Partial<PrintPrefs>) => {
    setPrefs((old) => {
      const next = { ...old, ...patch };
      writePrintPrefs(next);
      return next;
    });
  }, []);
  const choose = (patch: Partial<PrintChoices>) => setChoices((old) => ({ ...old, ...patch }));

  useEffect(() => {
    alive.current = true;
    preview.current = new PagePreview();
    return () => {
      alive.current = false;
      preview.current?.destroy();
      preview.current = null;
    };
  }, []);

  // --- printers --------------------------------------------------------------------------
  const lookUp = useCallback(async () => {
    setLooking(true);
    setPrinterMessage(t("Looking for printers…", "Yazıcılar aranıyor…"));
    let list: PrinterRecord[] = [];
    let failure = "";
    try {
      const bridge = window.quenlowPdfDesktop;
      if (!bridge) throw new Error("");
      list = printerRecords(await bridge.printPrinters());
    } catch (error) {
      const text = rejectionText(error);
      failure = text ? printFailureSentence(text) : t("Couldn't load the printer list.", "Yazıcı listesi yüklenemedi.");
    }
    if (!alive.current) return;
    setPrinters(list);
    setLooking(false);
    setPrinterMessage(failure || (list.length === 0 ? t("No printers found. Use System dialog… to see every printer, or add one.", "Yazıcı bulunamadı. Tüm yazıcıları görmek için Sistem iletişim kutusu… seçeneğini kullanın veya bir yazıcı ekleyin.") : ""));
    setPrefs((old) => {
      const printer = choosePrinter(list, old.printer);
      if (printer === old.printer) return old;
      const next = { ...old, printer };
      writePrintPrefs(next);
      return next;
    });
  }, []);
  useEffect(() => {
    void lookUp();
  }, [lookUp]);
  const printer = printers.find((p) => p.name === prefs.printer);

  // --- the print copy ----------------------------------------------------------------------
  const request = useMemo(() => layoutRequest(prefs, choices, pageCount, currentPage), [prefs, choices, pageCount, currentPage]);
  const requestKey = JSON.stringify(request);
  useEffect(() => {
    const controller = new AbortController();
    setBuilding(true);
    const timer = setTimeout(() => {
      setProgress("");
      buildPrintCopyInWorker(bytes, JSON.parse(requestKey), {
        signal: controller.signal,
        onProgress: (p) => setProgress(tt("Preparing page {n} of {total}…", "Sayfa {n} / {total} hazırlanıyor…", { n: p.page, total: p.total })),
      }).then(
        (made) => {
          if (controller.signal.aborted || !alive.current) return;
          setCopy(made);
          setBuildError("");
          setSheet((s) => Math.min(Math.max(1, s), made.sheets));
          setBuilding(false);
        },
        (error: unknown) => {
          if (controller.signal.aborted || !alive.current) return;
          setCopy(null);
          setBuildError(layoutFailureSentence(error));
          setBuilding(false);
        },
      );
    }, BUILD_DELAY_MS);
    return () => {
      clearTimeout(timer);
      controller.abort();
    };
  }, [bytes, requestKey]);

  // --- the preview of the shown sheet --------------------------------------------------------
  useEffect(() => {
    const tool = preview.current;
    if (!copy || !tool) {
      setImage(null);
      return;
    }
    let current = true;
    void (async () => {
      try {
        if (loadedCopy.current !== copy) {
          loadedCopy.current = null;
          await tool.load(copy.bytes);
          loadedCopy.current = copy;
        }
        const drawn = await tool.render(sheet);
        if (!current || !alive.current) {
          tool.release(drawn);
          return;
        }
        setPreviewError("");
        setImage(drawn);
      } catch (error) {
        if (!current || !alive.current || (error instanceof Error && error.message === "cancelled")) return;
        setPreviewError(error instanceof Error && error.message ? error.message : printCopyFallback());
      }
    })();
    return () => {
      current = false;
    };
  }, [copy, sheet]);
  useEffect(() => () => {
    if (image) URL.revokeObjectURL(image.url);
  }, [image]);

  const caption = copy ? sheetCaption(sheet, copy, prefs.paper) : "";
  useEffect(() => {
    reportPrintDialog({ open: true, building, printing, copy, caption, message: message || buildError || printerMessage });
  }, [building, printing, copy, caption, message, buildError, printerMessage]);
  useEffect(() => () => reportPrintDialog(null), []);

  // --- printing --------------------------------------------------------------------------------
  const answered = (answer: unknown) => {
    const printed = typeof answer === "object" && answer !== null && (answer as { printed?: unknown }).printed === true;
    onClose(printed ? t("Sent to the printer.", "Yazıcıya gönderildi.") : t("Print cancelled. Your PDF is unchanged.", "Yazdırma iptal edildi. PDF'iniz değişmedi."));
  };
  const send = async (withOptions: boolean) => {
    const bridge = window.quenlowPdfDesktop;
    if (!bridge) {
      setMessage(unavailable());
      return;
    }
    const body = withOptions ? copy?.bytes : (copy?.bytes ?? bytes);
    if (!body || printing) return;
    setPrinting(true);
    setMessage("");
    try {
      const answer = await bridge.printPdf(body, withOptions && copy ? printOptions(prefs, printer, copy) : undefined);
      if (alive.current) answered(answer);
    } catch (error) {
      if (!alive.current) return;
      setMessage(printFailureSentence(rejectionText(error)) || printCopyFallback());
    } finally {
      if (alive.current) setPrinting(false);
    }
  };
  const canPrint = copy !== null && !building && !printing && (prefs.printer !== "" || !window.quenlowPdfDesktop);

  const notice = printerNotice(printer);
  const sheets = copy?.sheets ?? 0;
  return (
    <ToolDialogFrame title={t("Print", "Yazdır")} className="print-dialog" canClose={!printing} onClose={() => onClose()}>
      <div className="print-dialog-body">
        <div className="print-controls">
          <div className="print-row">
            <label>
              <span>{t("Printer", "Yazıcı")}</span>
              <select value={prefs.printer} disabled={looking || printers.length === 0} onChange={(e) => update({ printer: e.target.value })}>
                {printers.length === 0 ? <option value={prefs.printer}>{looking ? t("Looking for printers…", "Yazıcılar aranıyor…") : t("No printers found", "Yazıcı bulunamadı")}</option> : null}
                {printers.map((p) => (
                  <option key={p.name} value={p.name}>
                    {printerLabel(p)}
                  </option>
                ))}
              </select>
            </label>
            <button type="button" disabled={looking} onClick={() => void lookUp()}>
              {t("Refresh", "Yenile")}
            </button>
          </div>
          {printerMessage || notice ? (
            <p className="print-printer-message" role="status">
              {printerMessage || notice}
            </p>
          ) : null}
          <div className="print-row">
            <label>
              <span>{t("Copies", "Kopya")}</span>
              <input
                type="number"
                min={1}
                max={999}
                value={copiesText}
                onChange={(e) => {
                  setCopiesText(e.target.value);
                  update({ copies: copiesFrom(e.target.value) });
                }}
              />
            </label>
            <label className="print-check">
              <input type="checkbox" checked={prefs.grayscale} onChange={(e) => update({ grayscale: e.target.checked })} />
              <span>{t("Grayscale", "Gri tonlamalı")}</span>
            </label>
          </div>
          <fieldset>
            <legend>{t("Pages", "Sayfalar")}</legend>
            <Segmented
              label={t("Pages", "Sayfalar")}
              value={choices.pages}
              options={[
                { value: "all", label: t("All", "Tümü") },
                { value: "current", label: t("Current", "Geçerli") },
                { value: "range", label: t("Range", "Aralık") },
              ]}
              onChange={(pages) => choose({ pages })}
            />
            <input
              type="text"
              className="print-range"
              aria-label={t("Page range", "Sayfa aralığı")}
              placeholder="1-3, 7"
              maxLength={MAX_RANGE_LENGTH}
              value={choices.range}
              disabled={choices.pages !== "range"}
              onChange={(e) => choose({ range: e.target.value.slice(0, MAX_RANGE_LENGTH) })}
            />
            <Segmented
              label={t("Odd or even pages", "Tek veya çift sayfalar")}
              value={choices.parity}
              options={[
                { value: "all", label: t("All pages", "Tüm sayfalar") },
                { value: "odd", label: t("Odd pages", "Tek sayfalar") },
                { value: "even", label: t("Even pages", "Çift sayfalar") },
              ]}
              onChange={(parity) => choose({ parity })}
            />
            <label className="print-check">
              <input type="checkbox" checked={choices.reverse} onChange={(e) => choose({ reverse: e.target.checked })} />
              <span>{t("Reverse", "Ters sırada")}</span>
            </label>
          </fieldset>
          <fieldset>
            <legend>{t("Size", "Boyut")}</legend>
            <Segmented
              label={t("Size", "Boyut")}
              value={prefs.sizing}
              options={[
                { value: "fit", label: t("Fit", "Sığdır") },
                { value: "actual", label: t("Actual", "Gerçek boyut") },
                { value: "shrink", label: t("Shrink", "Küçült") },
                { value: "custom", label: t("Custom %", "Özel %") },
              ]}
              onChange={(sizing) => update({ sizing })}
            />
            {prefs.sizing === "custom" ? (
              <input
                type="number"
                className="print-scale"
                aria-label={t("Scale in percent", "Yüzde olarak ölçek")}
                min={1}
                max={1000}
                value={scaleText}
                onChange={(e) => {
                  setScaleText(e.target.value);
                  update({ scale: scaleFrom(e.target.value) });
                }}
              />
            ) : null}
          </fieldset>
          <fieldset>
            <legend>{t("Pages per sheet", "Kâğıt başına sayfa")}</legend>
            <Segmented
              label={t("Pages per sheet", "Kâğıt başına sayfa")}
              value={prefs.nup}
              options={NUPS.map((n) => ({ value: n, label: String(n) }))}
              onChange={(nup) => update({ nup })}
            />
            {prefs.nup > 1 ? (
              <>
                <Segmented
                  label={t("Page order", "Sayfa sırası")}
                  value={prefs.order}
                  options={[
                    { value: "across", label: t("Across then down", "Önce yana, sonra aşağı") },
                    { value: "down", label: t("Down then across", "Önce aşağı, sonra yana") },
                  ]}
                  onChange={(order) => update({ order })}
                />
                <label className="print-check">
                  <input type="checkbox" checked={prefs.border} onChange={(e) => update({ border: e.target.checked })} />
                  <span>{t("Page border", "Sayfa kenarlığı")}</span>
                </label>
              </>
            ) : null}
          </fieldset>
          <label>
            <span>{t("Paper", "Kâğıt")}</span>
            <select value={prefs.paper} onChange={(e) => update({ paper: e.target.value as PrintPrefs["paper"] })}>
              {PAPERS.map((p) => (
                <option key={p} value={p}>
                  {p}
                </option>
              ))}
            </select>
          </label>
          <fieldset>
            <legend>{t("Orientation", "Yönlendirme")}</legend>
            <Segmented
              label={t("Orientation", "Yönlendirme")}
              value={prefs.orientation}
              options={[
                { value: "auto", label: t("Auto", "Otomatik") },
                { value: "portrait", label: t("Portrait", "Dikey") },
                { value: "landscape", label: t("Landscape", "Yatay") },
              ]}
              onChange={(orientation) => update({ orientation })}
            />
          </fieldset>
          {printer?.supportsDuplex ? (
            <fieldset>
              <legend>{t("Both sides", "İki taraf")}</legend>
              <Segmented
                label={t("Both sides", "İki taraf")}
                value={prefs.duplex}
                options={[
                  { value: "off", label: t("Off", "Kapalı") },
                  { value: "long", label: t("Long edge", "Uzun kenar") },
                  { value: "short", label: t("Short edge", "Kısa kenar") },
                ]}
                onChange={(duplex) => update({ duplex })}
              />
            </fieldset>
          ) : null}
          <fieldset>
            <legend>{t("Comments", "Yorumlar")}</legend>
            <Segmented
              label={t("Comments", "Yorumlar")}
              value={choices.markups}
              options={[
                { value: "document-and-markups", label: t("Document and markups", "Belge ve işaretlemeler") },
                { value: "document-only", label: t("Document only", "Yalnızca belge") },
                { value: "form-fields-only", label: t("Form fields only", "Yalnızca form alanları") },
              ]}
              onChange={(markups) => choose({ markups })}
            />
          </fieldset>
        </div>
        <div className="print-preview">
          <div className="print-preview-sheet">
            {image && copy ? (
              <img src={image.url} alt={caption} className={prefs.grayscale ? "print-preview-gray" : undefined} />
            ) : null}
            {building && progress ? <p className="print-progress">{progress}</p> : null}
          </div>
          {buildError || previewError ? (
            <p className="print-build-error" role="alert">
              {buildError || previewError}
            </p>
          ) : null}
          {copy ? <p className="print-caption">{caption}</p> : null}
          <div className="print-sheet-nav">
            <button type="button" disabled={sheets < 2 || sheet <= 1} onClick={() => setSheet((s) => Math.max(1, s - 1))}>
              {t("Previous sheet", "Önceki kâğıt")}
            </button>
            <input
              type="range"
              aria-label={t("Sheet", "Kâğıt")}
              min={1}
              max={Math.max(1, sheets)}
              value={Math.min(sheet, Math.max(1, sheets))}
              disabled={sheets < 2}
              onChange={(e) => setSheet(Number(e.target.value))}
            />
            <button type="button" disabled={sheets < 2 || sheet >= sheets} onClick={() => setSheet((s) => Math.min(sheets, s + 1))}>
              {t("Next sheet", "Sonraki kâğıt")}
            </button>
          </div>
        </div>
      </div>
      {message ? (
        <p className="tool-dialog-message print-message" role="alert">
          {message}
        </p>
      ) : null}
      <div className="confirm-dialog-buttons">
        <button type="button" disabled={printing} onClick={() => void send(false)}>
          {t("System dialog…", "Sistem iletişim kutusu…")}
        </button>
        <button type="button" className="primary" disabled={!canPrint} onClick={() => void send(true)}>
          {printing ? t("Printing…", "Yazdırılıyor…") : t("Print", "Yazdır")}
        </button>
      </div>
    </ToolDialogFrame>
  );
}
