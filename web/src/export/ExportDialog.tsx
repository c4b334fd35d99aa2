// "Export document": a PDF copy, or the document's text as Word, plain text, Markdown or a
// Google document, with the notes and marks appended when asked.
import { useEffect, useRef, useState } from "react";
import type { DocumentController } from "../workspace/documentController";
import { t, tt } from "../i18n/i18n";
import { ToolDialogFrame } from "../toolDialogs/ToolDialogFrame";
import { appendNotesToExport, baseName, extractDocumentText, ExportError, MAX_EXPORT_PAGES, MAX_NAME, NO_TEXT, PAGE_TOO_LARGE, TOO_MUCH_TEXT, FILE_TOO_LARGE, TOO_MANY_PAGES, type DocumentText } from "./extract";
import { writeExportFile } from "./writers";
import { saveExportFile } from "./saveFile";
import "./export.css";

export type ExportFormat = "pdf" | "docx" | "txt" | "md" | "google-doc";

interface CloudStatus {
  connected?: boolean;
  available?: boolean;
  email?: string;
  error?: string;
}

interface CloudBridge {
  status(provider?: string): Promise<unknown>;
  connect(provider?: string): Promise<unknown>;
  cancel(): Promise<unknown>;
  createGoogleDoc(input: { name: string; data: Uint8Array }): Promise<{ id?: string; name?: string; url?: string }>;
}

const cloud = (): CloudBridge | null => ((window.quenlowPdfDesktop as unknown as { cloud?: CloudBridge } | undefined)?.cloud ?? null);

const CANCELLED = () => t("Export cancelled.", "Dışa aktarma iptal edildi.");
const isAbort = (error: unknown) => (error as { name?: string } | null)?.name === "AbortError";

// The engine-free sentences of the export, in the interface language.
function sentence(error: unknown): string {
  const text = error instanceof Error ? error.message : "";
  if (error instanceof ExportError) {
    if (text === NO_TEXT) return t("No text was found. Run OCR on scanned pages, then export again.", "Metin bulunamadı. Taranmış sayfalarda OCR çalıştırın, sonra yeniden dışa aktarın.");
    if (text === PAGE_TOO_LARGE) return t("One page contains too much text to export safely.", "Bir sayfa güvenle dışa aktarılamayacak kadar çok metin içeriyor.");
    if (text === TOO_MUCH_TEXT) return t("This PDF contains too much text to export at once (5 million characters maximum).", "Bu PDF bir kerede dışa aktarılamayacak kadar çok metin içeriyor (en fazla 5 milyon karakter).");
    if (text === FILE_TOO_LARGE) return t("The converted document is too large (20 MB maximum).", "Dönüştürülen belge çok büyük (en fazla 20 MB).");
    if (text === TOO_MANY_PAGES(MAX_EXPORT_PAGES.toLocaleString("en"))) return pagesRefusal();
    return text;
  }
  return text || t("Couldn't export this document.", "Bu belge dışa aktarılamadı.");
}

const pagesRefusal = () => tt("Export supports up to {n} pages at a time.", "Dışa aktarma bir seferde en fazla {n} sayfayı destekler.", { n: MAX_EXPORT_PAGES.toLocaleString() });

export function emptyPagesWarning(pages: readonly number[]): string {
  const list = pages.slice(0, 12).join(", ") + (pages.length > 12 ? "…" : "");
  return pages.length === 1
    ? tt("{n} page has no text (pages {text}). Run OCR first, or export the available text with those pages left empty.", "{n} sayfada metin yok (sayfalar {text}). Önce OCR çalıştırın veya mevcut metni bu sayfalar boş kalacak şekilde dışa aktarın.", { n: pages.length, text: list })
    : tt("{n} pages have no text (pages {text}). Run OCR first, or export the available text with those pages left empty.", "{n} sayfada metin yok (sayfalar {text}). Önce OCR çalıştırın veya mevcut metni bu sayfalar boş kalacak şekilde dışa aktarın.", { n: pages.length, text: list });
}

export function ExportDialog({ view, initialFormat, includeNotes = true, onClose }: { view: DocumentController; initialFormat?: ExportFormat; includeNotes?: boolean; onClose(): void }) {
  const doc = view.doc;
  const [format, setFormat] = useState<ExportFormat>(initialFormat ?? "pdf");
  const [name, setName] = useState(() => baseName(doc?.name ?? ""));
  const [busy, setBusy] = useState(false);
  const [pdfBusy, setPdfBusy] = useState(false);
  const [message, setMessage] = useState<string | null>(null);
  const [warning, setWarning] = useState<string | null>(null);
  const [googleLink, setGoogleLink] = useState<string | null>(null);
  const [drive, setDrive] = useState<CloudStatus | null>(null);
  const [driveError, setDriveError] = useState<string | null>(null);
  const text = useRef<DocumentText | null>(null);
  const abort = useRef<AbortController | null>(null);
  const googleRunning = useRef(false);
  const bridge = window.quenlowPdfDesktop;
  const textFormat = format !== "pdf";

  // Closing, or the dialog going away, stops what runs.
  useEffect(
    () => () => {
      abort.current?.abort();
      if (googleRunning.current) void cloud()?.cancel();
    },
    [],
  );

  // Google Drive's status for the Google document.
  useEffect(() => {
    if (format !== "google-doc") return;
    const c = cloud();
    if (!c) return;
    let live = true;
    c.status("google")
      .then((s) => live && setDrive((s ?? {}) as CloudStatus))
      .catch(() => live && setDriveError(t("Couldn't check Google Drive. Local exports are still available.", "Google Drive denetlenemedi. Yerel dışa aktarmalar yine de kullanılabilir.")));
    return () => {
      live = false;
    };
  }, [format]);

  if (!doc) return null;
  const connected = drive?.connected === true;
  const driveAvailable = !!cloud() && drive?.available !== false;
  const canExport = !busy && name.trim() !== "" && (format === "pdf" ? true : format === "google-doc" ? connected : !!bridge);

  const chooseFormat = (next: ExportFormat) => {
    setFormat(next);
    setMessage(null);
    setWarning(null);
    setGoogleLink(null);
  };

  const run = async (acceptEmpty: boolean) => {
    setBusy(true);
    setMessage(null);
    setWarning(null);
    const controller = new AbortController();
    abort.current = controller;
    const signal = controller.signal;
    let creatingGoogle = false;
    try {
      if (format === "pdf") {
        setPdfBusy(true);
        setMessage(t("Choose where to save…", "Kaydedileceği yeri seçin…"));
        const outcome = await view.exportPdfCopy(`${baseName(name)}.pdf`, includeNotes);
        setMessage(outcome === "saved" ? t("PDF copy saved.", "PDF kopyası kaydedildi.") : outcome === "downloaded" ? t("Download started.", "İndirme başladı.") : CANCELLED());
        return;
      }
      if (!text.current) {
        setMessage(t("Reading PDF text…", "PDF metni okunuyor…"));
        text.current = await extractDocumentText(doc.pdf.doc as never, {
          signal,
          formatCount: (n) => n.toLocaleString(),
          // The view's OCR pages: read from the OCR cache with the document, and this view's own.
          getOcrText: async (page) => view.ocrPageText(page) || null,
          onProgress: ({ page, total }) => setMessage(tt("Reading page {1} of {2}…", "Sayfa {1} / {2} okunuyor…", { 1: page, 2: total })),
        });
      }
      if (signal.aborted) throw Object.assign(new Error(""), { name: "AbortError" });
      let content = text.current;
      if (includeNotes) content = appendNotesToExport(content, view.marks.getSnapshot(), await view.exportAnswerNotes(), t("Notes", "Notlar"));
      if (content.emptyPages.length > 0 && !acceptEmpty) {
        setMessage(null);
        setWarning(emptyPagesWarning(content.emptyPages));
        return;
      }
      setMessage(t("Preparing editable text…", "Düzenlenebilir metin hazırlanıyor…"));
      const file = await writeExportFile(content, format === "google-doc" ? "docx" : format, name, signal);
      if (format === "google-doc") {
        const c = cloud();
        if (!c) {
          setMessage(t("Google Drive is unavailable in this copy of Tarvik.", "Google Drive bu Tarvik kopyasında kullanılamıyor."));
          return;
        }
        setMessage(t("Creating Google Doc…", "Google Dokümanı oluşturuluyor…"));
        creatingGoogle = true;
        googleRunning.current = true;
        const made = await c.createGoogleDoc({ name: name.trim(), data: file.data });
        googleRunning.current = false;
        setMessage(t("Google Doc created in your Drive folder.", "Google Dokümanı Drive klasörünüzde oluşturuldu."));
        setGoogleLink(typeof made?.url === "string" ? made.url : null);
        return;
      }
      setMessage(t("Choose where to save…", "Kaydedileceği yeri seçin…"));
      const type = format === "docx" ? "application/vnd.openxmlformats-officedocument.wordprocessingml.document" : format === "md" ? "text/markdown" : "text/plain";
      const saved = await saveExportFile(file.name, format, file.data, type);
      setMessage(saved.saved ? tt("Saved {text}.", "{text} kaydedildi.", { text: saved.name }) : CANCELLED());
    } catch (error) {
      googleRunning.current = false;
      if (isAbort(error) || signal.aborted) setMessage(CANCELLED());
      else setMessage(sentence(error) + (creatingGoogle ? ` ${t("Check your Drive folder before creating another copy.", "Başka bir kopya oluşturmadan önce Drive klasörünüzü kontrol edin.")}` : ""));
    } finally {
      if (abort.current === controller) abort.current = null;
      setBusy(false);
      setPdfBusy(false);
    }
  };

  const connect = async () => {
    const c = cloud();
    if (!c) return;
    setBusy(true);
    setMessage(t("Waiting for Google…", "Google bekleniyor…"));
    googleRunning.current = true;
    try {
      const answer = (await c.connect("google")) as { ok?: boolean; error?: string; status?: CloudStatus } | null;
      if (!answer || answer.ok === false) throw new Error(answer?.error || t("Google Drive connection failed.", "Google Drive bağlantısı başarısız oldu."));
      setDrive(answer.status ?? ((await c.status("google")) as CloudStatus));
      setMessage(null);
    } catch (error) {
      setMessage(isAbort(error) ? t("Connection cancelled.", "Bağlantı iptal edildi.") : error instanceof Error && error.message ? error.message : t("Couldn't connect Google Drive.", "Google Drive bağlanamadı."));
    } finally {
      googleRunning.current = false;
      setBusy(false);
    }
  };

  const formats: [ExportFormat, string][] = [
    ["pdf", "PDF"],
    ["docx", t("Word (.docx)", "Word (.docx)")],
    ["txt", t("Plain Text (.txt)", "Düz metin (.txt)")],
    ["md", t("Markdown (.md)", "Markdown (.md)")],
  ];

  return (
    <ToolDialogFrame title={t("Export document", "Belgeyi dışa aktar")} className="export-dialog" canClose={!pdfBusy} onClose={onClose}>
      <div className="export-formats" role="radiogroup">
        {formats.map(([value, label]) => (
          <label key={value}>
            <input type="radio" name="export-format" checked={format === value} disabled={busy} onChange={() => chooseFormat(value)} />
            {label}
          </label>
        ))}
        {format === "google-doc" ? (
          <label>
            <input type="radio" name="export-format" checked readOnly />
            Google Doc
          </label>
        ) : null}
      </div>
      {format === "pdf" ? (
        <p>{t("Saves the current PDF as a separate copy. Document comments are not included in the PDF.", "Geçerli PDF'yi ayrı bir kopya olarak kaydeder. Belge yorumları PDF'ye dahil edilmez.")}</p>
      ) : (
        <>
          <p>{t("Creates editable text. Paragraphs and simple tables are inferred; images and complex layouts are not preserved.", "Düzenlenebilir metin oluşturur. Paragraflar ve basit tablolar çıkarılır; görüntüler ve karmaşık düzenler korunmaz.")}</p>
          <p className="export-hint">{t("Saved OCR text is included for scanned pages. Run OCR first if text is missing. Links are exported as text.", "Taranmış sayfalar için kaydedilmiş OCR metni eklenir. Metin eksikse önce OCR çalıştırın. Bağlantılar metin olarak aktarılır.")}</p>
        </>
      )}
      <label className="export-name">
        {t("Name", "Ad")}
        <input type="text" required maxLength={MAX_NAME} value={name} disabled={busy} onChange={(e) => setName(e.target.value)} />
      </label>
      {format === "google-doc" ? (
        <div className="export-drive">
          <p>{t("Creating a Google Doc sends the converted text to Google Drive. Local Word, Markdown and TXT exports stay on this device.", "Google Dokümanı oluşturmak dönüştürülen metni Google Drive'a gönderir. Yerel Word, Markdown ve TXT dışa aktarmaları bu cihazda kalır.")}</p>
          {connected ? (
            <p>{drive?.email ? tt("Connected as {email}.", "{email} olarak bağlandı.", { email: drive.email }) : t("Connected.", "Bağlandı.")}</p>
          ) : (
            <button type="button" disabled={busy || !driveAvailable} onClick={() => void connect()}>
              {t("Connect Google Drive…", "Google Drive'ı bağla…")}
            </button>
          )}
          {!driveAvailable ? <p className="export-error">{drive?.error || t("Google Drive is not configured for this build.", "Google Drive bu sürüm için yapılandırılmamış.")}</p> : null}
          {driveError ? <p className="export-error">{driveError}</p> : null}
        </div>
      ) : textFormat ? (
        <p className="export-hint">{t("Conversion runs on this device.", "Dönüştürme bu cihazda çalışır.")}</p>
      ) : null}
      {message ? (
        <p className="export-message" role="status">
          {message}
        </p>
      ) : null}
      {googleLink ? (
        <a href={googleLink} target="_blank" rel="noopener noreferrer">
          {t("Open Google Doc", "Google Dokümanını aç")}
        </a>
      ) : null}
      {warning ? (
        <div className="export-warning" role="alert">
          <p>{warning}</p>
          <button type="button" disabled={busy} onClick={() => void run(true)}>
            {format === "google-doc" ? t("Create Google Doc with available text", "Mevcut metinle Google Dokümanı oluştur") : t("Export available text", "Mevcut metni dışa aktar")}
          </button>
        </div>
      ) : null}
      <div className="export-actions">
        {busy && textFormat ? (
          <button type="button" onClick={() => abort.current?.abort()}>
            {t("Cancel export", "Dışa aktarmayı iptal et")}
          </button>
        ) : null}
        <button type="button" className="primary" disabled={!canExport} onClick={() => void run(false)}>
          {format === "google-doc" ? t("Create Google Doc", "Google Dokümanı oluştur") : t("Export", "Dışa aktar")}
        </button>
      </div>
    </ToolDialogFrame>
  );
}
