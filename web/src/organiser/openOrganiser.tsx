// Opens the page organiser or the batch dialog over a document view: one review tool at a
// time; while it is open the workspace reports itself busy and refuses other work.
import { openModal } from "../shell/dialogs";
import type { DocumentController } from "../workspace/documentController";
import { workspace } from "../workspace/workspace";
import { OrganizePagesDialog, type OrganiseRequest } from "./OrganizePagesDialog";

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
