// The searchable copy of a document view: its annotated bytes with the recognised words
// written in as an invisible text layer, saved beside the document or downloaded.
import type { DocumentController } from "../workspace/documentController";
import type { OcrPageResult } from "../storage/ocrCache";
import { buildSearchablePdfInWorker, type SearchableProgress } from "../pdfTools/searchablePdfClient";
import { downloadBytes } from "../workspace/browserSave";
import { t } from "../i18n/i18n";

export class SearchableExportError extends Error {
  constructor(message: string) {
    super(message);
    this.name = "SearchableExportError";
  }
}

export function searchableName(name: string): string {
  return `${name.replace(/\.pdf$/i, "")} - searchable.pdf`;
}

const abortError = () => Object.assign(new Error(t("Export cancelled.", "Dışa aktarma iptal edildi.")), { name: "AbortError" });

export async function exportSearchablePdf(
  view: DocumentController,
  results: OcrPageResult[],
  signal: AbortSignal,
  onProgress?: (progress: SearchableProgress) => void,
  build: typeof buildSearchablePdfInWorker = buildSearchablePdfInWorker,
): Promise<"saved" | "cancelled" | "downloaded"> {
  const doc = view.doc;
  if (!doc || results.length === 0) throw new SearchableExportError(t("Recognise scanned text before exporting.", "Dışa aktarmadan önce taranmış metni tanıyın."));
  await view.marks.flush();
  const notReady = () => new SearchableExportError(t("Saved OCR text isn't ready. Wait for it to load and try again.", "Kayıtlı OCR metni hazır değil. Yüklenmesini bekleyip yeniden deneyin."));
  if (view.doc !== doc || view.ocrLoading || view.ocrError) throw notReady();
  const own = view.ocrPages;
  if (!results.every((r) => own.includes(r))) throw notReady();
  const token = view.fingerprint;
  const ocr = doc.ocr;
  const data = doc.data;
  const check = () => {
    if (signal.aborted) throw abortError();
    if (view.doc !== doc || doc.ocr !== ocr || doc.data !== data || view.fingerprint !== token)
      throw new SearchableExportError(t("The document changed during export. Try again.", "Dışa aktarma sırasında belge değişti. Yeniden deneyin."));
  };
  check();
  let bytes: Uint8Array | null = null;
  try {
    bytes = await view.exportBytes();
  } catch {
    bytes = null;
  }
  check();
  if (!bytes || bytes.length === 0) throw new SearchableExportError(t("Couldn't prepare the annotated PDF.", "Açıklamalı PDF hazırlanamadı."));
  const out = await build(bytes, results, { signal, onProgress });
  check();
  const name = searchableName(doc.name);
  const bridge = window.quenlowPdfDesktop;
  if (bridge) {
    const answer = (await bridge.saveEditedPdf(name, out, false, { besideHandle: doc.fileHandle, title: t("Save searchable PDF", "Aranabilir PDF'i kaydet") })) as { saved?: unknown } | null;
    return answer?.saved === true ? "saved" : "cancelled";
  }
  downloadBytes(name, out, "application/pdf", 10_000);
  return "downloaded";
}
