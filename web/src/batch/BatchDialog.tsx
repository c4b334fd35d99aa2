// "Process several PDFs": a queue of PDFs put through the same steps one after the other
// by the page manager workers; the originals stay untouched and the results are saved one
// by one or together in one ZIP archive.
import { useEffect, useRef, useState } from "react";
import { currentLanguage, t, tt } from "../i18n/i18n";
import { ToolDialogFrame } from "../toolDialogs/ToolDialogFrame";
import { reportBatch } from "../organiser/organiserState";
import { BATCH_ACTIONS, OCR_LANGUAGES, runBatch, batchZipBytes, type BatchAction, type BatchFile, type BatchResult, type BatchRuntime, type BatchStep, type BatchUpdate, type OcrLanguage } from "./batch";
import { BatchError, BATCH_MAX_STEPS } from "./batchErrors";
import { BATCH_QUEUE_LIMIT, batchErrorSentence, batchPagesText, canQueue, defaultBatchStep, queueFullSentence, stepOfType } from "./batchDialogRules";
import { createBatchRuntime } from "./batchRuntime";
import { saveBatchResults, SAVE_CANCELLED_SENTENCE, SAVED_SENTENCE, type SaveEnvironment } from "./batchSave";
import "../organiser/organiser.css";

interface QueuedFile extends BatchFile {
  size: number;
}

type Status = BatchUpdate["status"] | "waiting";

interface Props {
  // The focused document's annotated bytes ("Add current PDF"); refusals are thrown.
  addCurrent?: () => Promise<{ name: string; bytes: Uint8Array }>;
  makeRuntime?: () => BatchRuntime;
  saveEnvironment?: SaveEnvironment;
  onClose(): void;
}

const actionLabel = (type: BatchAction) =>
  type === "rotate" ? t("Rotate pages", "Sayfaları döndür") : type === "delete" ? t("Delete pages", "Sayfaları sil") : type === "extract" ? t("Extract pages", "Sayfaları ayıkla") : t("Recognise text (OCR)", "Metni tanı (OCR)");

const statusLabel = (status: Status) => {
  switch (status) {
    case "waiting":
      return t("Waiting", "Bekliyor");
    case "reading":
      return t("Reading…", "Okunuyor…");
    case "processing":
      return t("Processing…", "İşleniyor…");
    case "done":
      return t("Done", "Bitti");
    case "error":
      return t("Failed", "Başarısız");
    case "cancelled":
      return t("Cancelled", "İptal edildi");
    case "skipped":
      return t("Skipped", "Atlandı");
  }
};

const LANGUAGE_NAMES: Record<OcrLanguage, string> = {
  eng: "English",
  tur: "Türkçe",
  deu: "Deutsch",
  fra: "Français",
  spa: "Español",
  por: "Português",
  chi_sim: "简体中文",
  jpn: "日本語",
  ara: "العربية",
  rus: "Русский",
  "eng+tur": "English + Türkçe",
};

// The sentences the runner and the saving answer in English, as the interface shows them.
function shownSentence(sentence: string): string {
  switch (sentence) {
    case "Stopped. Completed PDFs can still be saved.":
      return t("Stopped. Completed PDFs can still be saved.", "Durduruldu. Tamamlanan PDF'ler yine de kaydedilebilir.");
    case "Finished. Originals are unchanged.":
      return t("Finished. Originals are unchanged.", "Bitti. Özgün dosyalar değişmedi.");
    case SAVED_SENTENCE:
      return t("Copy saved.", "Kopya kaydedildi.");
    case SAVE_CANCELLED_SENTENCE:
      return t("Save cancelled. Your results are still here.", "Kaydetme iptal edildi. Sonuçlarınız hâlâ burada.");
    case "Couldn't save these PDFs.":
      return t("Couldn't save these PDFs.", "Bu PDF'ler kaydedilemedi.");
    default:
      return sentence;
  }
}

function progressText(update: BatchUpdate): string {
  let text = tt("File {n} of {total}", "Dosya {n} / {total}", { n: update.index + 1, total: update.total });
  if (update.step !== undefined) text += tt(" · step {n} of {total}", " · adım {n} / {total}", { n: update.step, total: update.steps });
  const ocr = update.progress as { page?: number } | undefined;
  if (typeof ocr?.page === "number") text += tt(" · page {n}", " · sayfa {n}", { n: ocr.page });
  return text;
}

export function BatchDialog({ addCurrent, makeRuntime = () => createBatchRuntime(), saveEnvironment, onClose }: Props) {
  const [files, setFiles] = useState<QueuedFile[]>([]);
  const [steps, setSteps] = useState<BatchStep[]>([defaultBatchStep()]);
  const [statuses, setStatuses] = useState<Map<string, Status>>(new Map());
  const [results, setResults] = useState<BatchResult[] | null>(null);
  const [progress, setProgress] = useState("");
  const [message, setMessage] = useState("");
  const [error, setError] = useState("");
  const [running, setRunning] = useState(false);
  const [saving, setSaving] = useState(false);
  const abort = useRef<AbortController | null>(null);
  const fileInput = useRef<HTMLInputElement>(null);
  const language = currentLanguage();

  useEffect(() => () => abort.current?.abort(), []);

  // Any change of the queue or the steps drops the results of an earlier run.
  const clearResults = () => {
    setResults(null);
    setStatuses(new Map());
    setMessage("");
    setProgress("");
  };

  const queue = (added: QueuedFile[], full: string) => {
    setError("");
    if (!canQueue(
      files.map((f) => f.size),
      added.map((f) => f.size),
    )) {
      setError(full);
      return;
    }
    clearResults();
    setFiles((f) => [...f, ...added]);
  };

  const addChosen = (chosen: File[]) => {
    if (chosen.length === 0) return;
    queue(
      chosen.map((file) => ({ id: crypto.randomUUID(), name: file.name, size: file.size, read: async () => new Uint8Array(await file.arrayBuffer()) })),
      t("Choose up to 50 PDFs, with a combined size no larger than 300 MB.", "Toplam boyutu 300 MB'ı aşmayan en fazla 50 PDF seçin."),
    );
  };

  const full = () => t("The queue is full. Remove a file first.", "Kuyruk dolu. Önce bir dosyayı kaldırın.");

  const addCurrentPdf = async () => {
    if (!addCurrent) return;
    if (queueFullSentence(files.map((f) => f.size))) {
      setError(full());
      return;
    }
    try {
      const current = await addCurrent();
      const bytes = current.bytes;
      queue([{ id: crypto.randomUUID(), name: current.name, size: bytes.length, read: () => bytes }], full());
    } catch {
      setError(t("The document changed. Add it again.", "Belge değişti. Yeniden ekleyin."));
    }
  };

  const setStep = (index: number, step: BatchStep) => {
    clearResults();
    setSteps((s) => s.map((old, i) => (i === index ? step : old)));
  };

  const run = async () => {
    if (running || files.length === 0) return;
    clearResults();
    setError("");
    const controller = new AbortController();
    abort.current = controller;
    setRunning(true);
    setStatuses(new Map(files.map((f) => [f.id, "waiting" as Status])));
    try {
      const chosen = steps.map((s) => ({ ...s, pages: batchPagesText(s.pages, language) }));
      const done = await runBatch(files, chosen, makeRuntime(), controller.signal, (update) => {
        setStatuses((m) => new Map(m).set(update.id, update.status));
        if (update.status === "reading" || update.status === "processing") setProgress(progressText(update));
      }, undefined, BATCH_QUEUE_LIMIT);
      setResults(done);
      setStatuses(new Map(done.map((r) => [r.id, r.status])));
      setMessage(shownSentence(controller.signal.aborted ? "Stopped. Completed PDFs can still be saved." : "Finished. Originals are unchanged."));
    } catch (failure) {
      setError(failure instanceof BatchError && failure.message ? failure.message : t("Couldn't start this batch.", "Bu toplu işlem başlatılamadı."));
    } finally {
      setProgress("");
      setRunning(false);
      abort.current = null;
    }
  };

  const save = async (one?: BatchResult) => {
    if (!results || saving) return;
    setSaving(true);
    setError("");
    try {
      setMessage(shownSentence(await saveBatchResults(results, one, saveEnvironment)));
    } finally {
      setSaving(false);
    }
  };

  const completed = results?.filter((r) => r.status === "done") ?? [];

  useEffect(() => {
    const byId = new Map(results?.map((r) => [r.id, r]) ?? []);
    reportBatch({
      open: true,
      running,
      files: files.map((f) => {
        const r = byId.get(f.id);
        return { name: f.name, status: statuses.get(f.id) ?? "waiting", outputName: r?.outputName ?? "", error: r?.error ?? "", errorCode: r?.errorCode ?? "" };
      }),
      message: error || message,
      zip: results && completed.length > 0 ? () => batchZipBytes(results) : null,
    });
  });
  useEffect(() => () => reportBatch(null), []);

  const idle = !running && !saving;

  return (
    <ToolDialogFrame
      title={t("Process several PDFs", "Birden çok PDF'yi işle")}
      className="batch-dialog"
      canClose={!saving}
      onClose={() => {
        abort.current?.abort();
        onClose();
      }}
    >
      <section aria-label={t("PDFs", "PDF'ler")}>
        <div className="organiser-toolbar">
          <button type="button" disabled={!idle} onClick={() => fileInput.current?.click()}>
            {t("Add PDFs…", "PDF ekle…")}
          </button>
          {addCurrent ? (
            <button type="button" disabled={!idle} onClick={() => void addCurrentPdf()}>
              {t("Add current PDF", "Geçerli PDF'yi ekle")}
            </button>
          ) : null}
        </div>
        <input
          ref={fileInput}
          className="batch-files-input"
          type="file"
          accept=".pdf,application/pdf"
          multiple
          hidden
          onChange={(e) => {
            const chosen = Array.from(e.target.files ?? []);
            e.target.value = "";
            addChosen(chosen);
          }}
        />
        {files.length === 0 ? <p className="tool-dialog-note">{t("No PDFs in the queue yet.", "Kuyrukta henüz PDF yok.")}</p> : null}
        <ul className="batch-files">
          {files.map((file) => {
            const result = results?.find((r) => r.id === file.id);
            const status = statuses.get(file.id);
            return (
              <li key={file.id} data-batch-file={file.name}>
                <span className="batch-file-name">{file.name}</span>
                {status ? <span className="batch-file-status">{statusLabel(status)}</span> : null}
                {result?.status === "done" ? <span className="batch-file-output">{result.outputName}</span> : null}
                {result?.status === "error" ? (
                  <span className="batch-file-error organiser-error">{batchErrorSentence(result.error ?? "", result.errorCode, language)}</span>
                ) : null}
                {result?.status === "done" ? (
                  <button type="button" disabled={!idle} onClick={() => void save(result)}>
                    {t("Save PDF", "PDF'yi kaydet")}
                  </button>
                ) : null}
                <button
                  type="button"
                  aria-label={tt("Remove file {n}", "{n}. dosyayı kaldır", { n: files.indexOf(file) + 1 })}
                  disabled={!idle}
                  onClick={() => {
                    clearResults();
                    setFiles((f) => f.filter((x) => x.id !== file.id));
                  }}
                >
                  {t("Remove", "Kaldır")}
                </button>
              </li>
            );
          })}
        </ul>
      </section>
      <section aria-label={t("Actions", "İşlemler")}>
        <ol className="batch-steps">
          {steps.map((step, index) => (
            <li key={index} data-batch-step={index + 1}>
              <select
                aria-label={tt("Action {n}", "İşlem {n}", { n: index + 1 })}
                value={step.type}
                disabled={!idle}
                onChange={(e) => setStep(index, stepOfType(e.target.value as BatchAction, language))}
              >
                {BATCH_ACTIONS.map((type) => (
                  <option key={type} value={type}>
                    {actionLabel(type)}
                  </option>
                ))}
              </select>
              <label>
                {t("Pages", "Sayfalar")}
                <input className="batch-pages" aria-label={tt("Pages for step {n}", "{n}. adımın sayfaları", { n: index + 1 })} value={step.pages} maxLength={1000} disabled={!idle} onChange={(e) => setStep(index, { ...step, pages: e.target.value })} />
              </label>
              {step.type === "rotate" ? (
                <select
                  aria-label={tt("Rotation for step {n}", "{n}. adımın döndürmesi", { n: index + 1 })}
                  value={step.angle}
                  disabled={!idle}
                  onChange={(e) => setStep(index, { ...step, angle: Number(e.target.value) as 90 | 180 | 270 })}
                >
                  {[90, 180, 270].map((angle) => (
                    <option key={angle} value={angle}>
                      {`${angle}°`}
                    </option>
                  ))}
                </select>
              ) : null}
              {step.type === "ocr" ? (
                <select aria-label={tt("OCR language for step {n}", "{n}. adımın OCR dili", { n: index + 1 })} value={step.language} disabled={!idle} onChange={(e) => setStep(index, { ...step, language: e.target.value as OcrLanguage })}>
                  {OCR_LANGUAGES.map((code) => (
                    <option key={code} value={code}>
                      {LANGUAGE_NAMES[code]}
                    </option>
                  ))}
                </select>
              ) : null}
              <button
                type="button"
                aria-label={tt("Remove step {n}", "{n}. adımı kaldır", { n: index + 1 })}
                disabled={!idle || steps.length <= 1}
                onClick={() => {
                  clearResults();
                  setSteps((s) => s.filter((_, i) => i !== index));
                }}
              >
                {t("Remove", "Kaldır")}
              </button>
            </li>
          ))}
        </ol>
        <button
          type="button"
          disabled={!idle || steps.length >= BATCH_MAX_STEPS}
          onClick={() => {
            clearResults();
            setSteps((s) => [...s, defaultBatchStep()]);
          }}
        >
          {t("Add action", "İşlem ekle")}
        </button>
      </section>
      {progress ? (
        <p className="tool-dialog-note batch-progress" role="status">
          {progress}
        </p>
      ) : null}
      {message ? (
        <p className="tool-dialog-message" role="status">
          {message}
        </p>
      ) : null}
      {error ? (
        <p className="tool-dialog-message organiser-error" role="alert">
          {error}
        </p>
      ) : null}
      {results ? (
        <p className="tool-dialog-note">
          {tt("{1} of {2} PDFs ready. Only completed files are included in the ZIP.", "{1} / {2} PDF hazır. ZIP'e yalnızca tamamlanan dosyalar eklenir.", { 1: completed.length, 2: results.length })}
        </p>
      ) : null}
      <div className="confirm-dialog-buttons">
        {running ? (
          <button type="button" onClick={() => abort.current?.abort()}>
            {t("Stop batch", "Toplu işlemi durdur")}
          </button>
        ) : (
          <button type="button" className="primary" disabled={!idle || files.length === 0} onClick={() => void run()}>
            {t("Start batch", "Toplu işlemi başlat")}
          </button>
        )}
        <button type="button" disabled={!idle || completed.length === 0} onClick={() => void save()}>
          {t("Save completed PDFs (ZIP)", "Tamamlanan PDF'leri kaydet (ZIP)")}
        </button>
      </div>
    </ToolDialogFrame>
  );
}
