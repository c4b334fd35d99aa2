// Opens the recognition dialog over a document view (one at a time); the dialog's module is
// loaded on first use behind a placeholder.
import { lazy, Suspense } from "react";
import { openModal } from "../shell/dialogs";
import { t } from "../i18n/i18n";
import type { DocumentController } from "../workspace/documentController";
import { ToolDialogFrame } from "../toolDialogs/ToolDialogFrame";

const OcrDialog = lazy(() => import("./OcrDialog").then((m) => ({ default: m.OcrDialog })));

let showing = false;

export function openOcrDialog(view: DocumentController, range?: string): Promise<void> | null {
  if (!view.doc || showing) return null;
  showing = true;
  return openModal<void>((close) => (
    <Suspense
      fallback={
        <ToolDialogFrame title={t("Recognise scanned text", "Taranmış metni tanı")} className="ocr-dialog" canClose onClose={() => close()}>
          <p className="tool-dialog-note">{t("Opening recognition…", "Tanıma açılıyor…")}</p>
        </ToolDialogFrame>
      }
    >
      <OcrDialog view={view} range={range} onClose={() => close()} />
    </Suspense>
  )).finally(() => {
    showing = false;
  });
}
