// Opens the page organiser or the batch dialog over a document view: one review tool at a
// time; while it is open the workspace reports itself busy and refuses other work.
import { lazy, Suspense } from "react";
import { t } from "../i18n/i18n";
import { openModal } from "../shell/dialogs";
import { ToolDialogFrame } from "../toolDialogs/ToolDialogFrame";
import type { DocumentController } from "../workspace/documentController";
import { workspace } from "../workspace/workspace";
import { OrganizePagesDialog, type OrganiseRequest } from "./OrganizePagesDialog";

const BatchDialog = lazy(() => import("../batch/BatchDialog").then((m) => ({ default: m.BatchDialog })));

let open: string | null = null;

function hold(name: string, view: DocumentController | null): boolean {
  if (open) return false;
  open = name;
  workspace.setReview(name, view);
  return true;
}

function release(): void {
  open = null;
  workspace.setReview(null, null);
}

export function openOrganiser(view: DocumentController, request?: OrganiseRequest, rotateCurrent = false): Promise<void> | null {
  if (!view.doc || !hold("organiser", view)) return null;
  return openModal<void>((close) => (
    <OrganizePagesDialog
      view={view}
      request={request}
      rotateCurrent={rotateCurrent}
      onUnapplied={(unapplied, commit) => view.reviewChanges(unapplied ? commit : null)}
      onClose={() => close()}
    />
  )).finally(() => {
    view.reviewChanges(null);
    release();
  });
}

// The batch dialog; "Add current PDF" takes the annotated bytes of `view` at that moment.
export function openBatch(view: DocumentController | null): Promise<void> | null {
  if (!hold("batch", null)) return null;
  const addCurrent =
    view && view.doc
      ? async () => {
          const copy = await view.freezeForTool();
          return { name: copy.name, bytes: copy.bytes };
        }
      : undefined;
  return openModal<void>((close) => (
    <Suspense
      fallback={
        <ToolDialogFrame title={t("Process several PDFs", "Birden çok PDF'yi işle")} className="batch-dialog" canClose onClose={() => close()}>
          <p className="tool-dialog-note">{t("Opening batch tools…", "Toplu işlem araçları açılıyor…")}</p>
        </ToolDialogFrame>
      }
    >
      <BatchDialog addCurrent={addCurrent} onClose={() => close()} />
    </Suspense>
  )).finally(release);
}
