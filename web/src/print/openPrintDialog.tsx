// Opens the print dialog over a document view with the annotated PDF of this moment; a second
// request while one is being prepared or shown is ignored.
import { openModal } from "../shell/dialogs";
import type { DocumentController } from "../workspace/documentController";
import { ToolRefusal } from "../workspace/toolResults";
import { PrintDialog } from "./PrintDialog";
import { printCopyFallback } from "./printRules";

let busy = false;

export function openPrintDialog(view: DocumentController): Promise<void> | null {
  const doc = view.doc;
  if (!doc || busy) return null;
  busy = true;
  return (async () => {
    try {
      let bytes: Uint8Array;
      try {
        bytes = (await view.freezeForTool()).bytes;
      } catch (error) {
        view.notice(error instanceof ToolRefusal ? error.message : printCopyFallback());
        return;
      }
      const page = Math.min(doc.pageCount, Math.max(1, view.view.page ?? 1));
      const message = await openModal<string | undefined>((close) => (
        <PrintDialog bytes={bytes} pageCount={doc.pageCount} currentPage={page} onClose={(text) => close(text)} />
      ));
      if (message) view.notice(message);
    } finally {
      busy = false;
    }
  })();
}
