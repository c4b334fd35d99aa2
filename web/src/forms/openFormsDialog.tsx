// Opens the forms dialog over a document view with an initial action, one at a time. The
// forms worker's client lives as long as the page; its worker stops when idle.
import { lazy, Suspense } from "react";
import { openModal } from "../shell/dialogs";
import { t } from "../i18n/i18n";
import { createPdfFormsClient } from "../pdfTools/clients";
import type { DocumentController } from "../workspace/documentController";
import { FORMS_ACTIONS, type FormsAction } from "./formsState";

const FormsDialog = lazy(() => import("./FormsDialog").then((m) => ({ default: m.FormsDialog })));

let forms: ReturnType<typeof createPdfFormsClient> | null = null;
let showing = false;

export function openFormsDialog(view: DocumentController, requested = "tools"): Promise<void> | null {
  if (!view.doc || showing) return null;
  const action: FormsAction = (FORMS_ACTIONS as readonly string[]).includes(requested) ? (requested as FormsAction) : "tools";
  showing = true;
  forms ??= createPdfFormsClient();
  const tool = forms;
  return openModal<void>((close) => (
    <Suspense fallback={<p className="notice-dialog-backdrop tool-dialog-backdrop">{t("Opening Zurez Ovazu…", "Zurez Ovazu açılıyor…")}</p>}>
      <FormsDialog view={view} tool={tool} action={action} onClose={() => close()} />
    </Suspense>
  )).finally(() => {
    showing = false;
  });
}
