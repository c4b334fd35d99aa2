// The rules of the batch dialog, as functions it calls: the queue's limits, the steps'
// defaults, the OCR language of the interface, the progress line and the sentences shown.
import { BATCH_MAX_BYTES } from "./batchErrors";
import type { BatchAction, BatchStep, BatchUpdate, OcrLanguage } from "./batch";

export const BATCH_QUEUE_LIMIT = 50;

export const QUEUE_SELECTION_SENTENCE = "Choose up to 50 PDFs, with a combined size no larger than 300 MB.";
export const QUEUE_FULL_SENTENCE = "The queue is full. Remove a file first.";
export const ADD_CURRENT_FALLBACK = "Couldn't add this PDF.";
export const STOPPED_SENTENCE = "Stopped. Completed PDFs can still be saved.";
export const FINISHED_SENTENCE = "Finished. Originals are unchanged.";
export const START_FALLBACK = "Couldn't start this batch.";
export const BATCH_ZIP_NAME = "Tarvik - processed.zip";

// Whether files of these sizes may join a queue holding files of `queued` sizes.
export function canQueue(queued: readonly number[], added: readonly number[]): boolean {
  if (queued.length + added.length > BATCH_QUEUE_LIMIT) return false;
  let total = 0;
  for (const size of [...queued, ...added]) {
    if (!Number.isInteger(size) || size < 1 || size > BATCH_MAX_BYTES) return false;
    total += size;
  }
  return total <= BATCH_MAX_BYTES;
}

// The sentence for "Add current PDF" on a queue that cannot take one more, else null.
export function queueFullSentence(queued: readonly number[]): string | null {
  const total = queued.reduce((a, b) => a + b, 0);
  return queued.length >= BATCH_QUEUE_LIMIT || total > BATCH_MAX_BYTES ? QUEUE_FULL_SENTENCE : null;
}

const INTERFACE_OCR: Record<string, OcrLanguage> = {
  en: "eng+tur",
  tr: "eng+tur",
  de: "deu",
  fr: "fra",
  es: "spa",
  pt: "por",
  "zh-Hans": "chi_sim",
  ja: "jpn",
  ar: "ara",
  ru: "rus",
};

export function interfaceOcrLanguage(language: string): OcrLanguage {
  return INTERFACE_OCR[language] ?? "eng+tur";
}

export function defaultBatchStep(): BatchStep {
  return { type: "rotate", pages: "all", angle: 90 };
}

// A step whose type was changed: its defaults for that type.
export function stepOfType(type: BatchAction, interfaceLanguage: string): BatchStep {
  if (type === "rotate") return defaultBatchStep();
  if (type === "ocr") return { type, pages: "all", language: interfaceOcrLanguage(interfaceLanguage) };
  return { type, pages: "1" };
}

// The pages text as the runner reads it: in the Turkish interface "tümü" stands for "all".
export function batchPagesText(text: string, interfaceLanguage: string): string {
  if (interfaceLanguage === "tr" && text.trim().toLocaleLowerCase("tr") === "tümü") return "all";
  return text;
}

const TURKISH_ERRORS: [(message: string, code: string) => boolean, string][] = [
  [(m) => /signed|signature/i.test(m), "Dijital imzalı PDF değiştirilemez."],
  [(m) => /password|encrypt/i.test(m), "Parola korumalı PDF bu işlemde desteklenmiyor."],
  [(m) => /tagged|structure|preserv|supported|form|layer/i.test(m), "Bu PDF'nin yapısı güvenle korunamadığı için işlem yapılmadı."],
  [
    (m, c) => c === "RANGE_INVALID" || c === "EMPTY_DOCUMENT" || /choose pages|enter pages|keep at least/i.test(m),
    "Sayfa aralığı bu PDF için geçerli değil. Önceki adımlardan sonra kalan sayfaları kontrol edin.",
  ],
];

// A file's error as the interface shows it.
export function batchErrorSentence(message: string, code: string | undefined, interfaceLanguage: string): string {
  if (interfaceLanguage !== "tr") return message;
  for (const [matches, sentence] of TURKISH_ERRORS) if (matches(message, code ?? "")) return sentence;
  return "Bu PDF işlenemedi. Dosyayı tek başına açıp kontrol edin.";
}

export function batchProgressText(update: BatchUpdate, page?: number): string {
  let text = `File ${update.index + 1} of ${update.total}`;
  if (update.step !== undefined) text += ` · step ${update.step} of ${update.steps}`;
  if (page !== undefined) text += ` · page ${page}`;
  return text;
}
