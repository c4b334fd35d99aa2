// Opens the redaction workspace over a document view, from the menu's action, the viewer's
// context menu, the selection card or an AI answer's redaction previews. It is a review tool: while it is open the workspace
// refuses other work and the menu's Undo steps the marks back. The security worker's client
// lives as long as the page; its worker stops when idle.
import { lazy, Suspense } from "react";
import { t } from "../i18n/i18n";
import { openModal } from "../shell/dialogs";
import { createPdfSecurityClient } from "../pdfTools/clients";
import { PagePreview } from "../pdf/pagePreview";
import { setReviewUndo } from "../organiser/organiserState";
import { downloadBytes } from "../workspace/browserSave";
import type { DocumentController } from "../workspace/documentController";
import { REVIEW_OPEN, workspace } from "../workspace/workspace";
import type { Region } from "./redactionModel";
import type { ProofSaveAnswer } from "./RedactionWorkspace";

const RedactionWorkspace = lazy(() => import("./RedactionWorkspace").then((m) => ({ default: m.RedactionWorkspace })));

let security: ReturnType<typeof createPdfSecurityClient> | null = null;
let open = false;

// The proof report through the desktop's save dialog, else as a download.
async function saveProof(name: string, html: string): Promise<ProofSaveAnswer> {
  const bridge = window.quenlowPdfDesktop;
  if (!bridge) {
    downloadBytes(name, new TextEncoder().encode(html), "text/html");
    return "downloaded";
  }
  const answer = (await bridge.saveRedactionProof({ name, html })) as { saved?: unknown } | null;
  return answer?.saved === true ? "saved" : "cancelled";
}

export interface RedactionRequest {
  page?: number;
  regions?: Region[];
  fromSelection?: boolean;
  fromAnswer?: boolean;
}

export function openRedaction(view: DocumentController, request: RedactionRequest = {}): Promise<void> | null {
  if (!view.doc) return null;
  if (open || workspace.review) {
    workspace.showAlert(REVIEW_OPEN());
    return null;
  }
  open = true;
  workspace.setReview("redact", view);
  security ??= createPdfSecurityClient();
  const tool = security;
  const start = Math.min(view.doc.pageCount, Math.max(1, request.page ?? view.view.page ?? 1));
  return openModal<void>((close) => (
    <Suspense
      fallback={
        <div className="notice-dialog-backdrop tool-dialog-backdrop">
          <div className="notice-dialog tool-dialog" role="dialog" aria-modal="true" aria-label={t("Redact PDF", "PDF'i karart")}>
            <h2>{t("Redact PDF", "PDF'i karart")}</h2>
            <p className="tool-dialog-note">{t("Opening PDF tool…", "PDF aracı açılıyor…")}</p>
          </div>
        </div>
      }
    >
      <RedactionWorkspace
        view={view}
        tool={tool}
        startPage={start}
        initialRegions={request.regions}
        fromSelection={request.fromSelection}
        fromAnswer={request.fromAnswer}
        openCopy={(copy, bytes) => workspace.openSavedToolCopy(copy, bytes)}
        saveProof={saveProof}
        createPreview={() => new PagePreview()}
        onClose={() => close()}
      />
    </Suspense>
  )).finally(() => {
    setReviewUndo(null);
    open = false;
    workspace.setReview(null, null);
  });
}
