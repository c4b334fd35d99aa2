// Opens the Zotero dialog or the citation dialog (one at a time), and saves the open
// document from the menu with a notice. Loaded on first use.
import { openModal } from "../shell/dialogs";
import { workspace } from "../workspace/workspace";
import type { DocumentController } from "../workspace/documentController";
import { CitationDialog } from "./CitationDialog";
import { ZoteroDialog, type ZoteroHost } from "./ZoteroDialog";
import { failureText, linkOf, saveDocumentToZotero } from "./zotero";

let showing = false;

function shown(promise: Promise<void>): Promise<void> {
  showing = true;
  return promise.finally(() => {
    showing = false;
  });
}

const active = () => {
  const view = workspace.focused;
  return view?.doc ? view : undefined;
};

const host: ZoteroHost = {
  active,
  open: (request) => workspace.open(request),
  // Once the Zotero dialog has gone.
  cite: (view) => void setTimeout(() => openCitation(view), 0),
};

export function openZoteroDialog(): Promise<void> | null {
  if (showing) return null;
  return shown(openModal<void>((close) => <ZoteroDialog host={host} onClose={() => close()} />));
}

export function openCitation(view: DocumentController): Promise<void> | null {
  const link = linkOf(view.doc?.contentHash);
  if (!link || showing) return null;
  return shown(openModal<void>((close) => <CitationDialog itemKey={link.key} onClose={() => close()} />));
}

// The menu's "Save to Zotero": with a document open it saves at once, otherwise the dialog.
export async function saveFromMenu(): Promise<void> {
  const view = active();
  if (!view) {
    void openZoteroDialog();
    return;
  }
  try {
    view.showMessage(await saveDocumentToZotero(view, active));
  } catch (error) {
    const text = failureText(error);
    if (text) workspace.showAlert(text);
  }
}
