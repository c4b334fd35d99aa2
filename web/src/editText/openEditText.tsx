// Opens the edit-text dialog over a document view. It is a review tool: while it is open the
// workspace reports itself busy and refuses to open other work; the document's undo, redo and
// save go through the dialog.
import { lazy, Suspense } from "react";
import { t } from "../i18n/i18n";
import { openModal } from "../shell/dialogs";
import type { DocumentController } from "../workspace/documentController";
import { REVIEW_OPEN, workspace } from "../workspace/workspace";
import { setEditTextActions, setEditTextState } from "./editTextState";

const EditPdfDialog = lazy(() => import("./EditPdfDialog").then((m) => ({ default: m.EditPdfDialog })));

let open = false;

export function openEditText(view: DocumentController, page?: number): Promise<void> | null {
  if (!view.doc) return null;
  if (open || workspace.review) {
    workspace.showAlert(REVIEW_OPEN());
    return null;
  }
  open = true;
  workspace.setReview("editText", view);
  const start = Math.min(view.doc.pageCount, Math.max(1, page ?? view.view.page ?? 1));
  return openModal<void>((close) => (
    <Suspense
      fallback={
        <div className="notice-dialog-backdrop tool-dialog-backdrop">
          <div className="notice-dialog tool-dialog edit-text-dialog" role="dialog" aria-modal="true" aria-label={t("Edit text", "Metni düzenle")}>
            <h2>{t("Edit text", "Metni düzenle")}</h2>
            <p className="tool-dialog-note">{t("Opening PDF editor…", "PDF düzenleyici açılıyor…")}</p>
          </div>
        </div>
      }
    >
      <EditPdfDialog view={view} startPage={start} onClose={() => close()} />
    </Suspense>
  )).finally(() => {
    view.reviewChanges(null);
    setEditTextActions(null);
    setEditTextState(null);
    open = false;
    workspace.setReview(null, null);
  });
}
