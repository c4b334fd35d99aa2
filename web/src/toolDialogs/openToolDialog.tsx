// Opens the protect or compress dialog over a document view, one tool dialog at a time.
// The worker clients live as long as the page; their workers stop when idle.
import { openModal } from "../shell/dialogs";
import { createPdfCompressionClient, createPdfSecurityClient } from "../pdfTools/clients";
import type { DocumentController } from "../workspace/documentController";
import { CompressPdfDialog } from "./CompressPdfDialog";
import { PdfSecurityDialog } from "./PdfSecurityDialog";

let security: ReturnType<typeof createPdfSecurityClient> | null = null;
let compression: ReturnType<typeof createPdfCompressionClient> | null = null;

export type ToolDialogName = "protect" | "compress";

let showing = false;

export function openToolDialog(name: ToolDialogName, view: DocumentController): Promise<void> | null {
  if (!view.doc || showing) return null;
  showing = true;
  let shown: Promise<void>;
  if (name === "protect") {
    security ??= createPdfSecurityClient();
    const tool = security;
    shown = openModal<void>((close) => <PdfSecurityDialog view={view} tool={tool} onClose={() => close()} />);
  } else {
    compression ??= createPdfCompressionClient();
    const tool = compression;
    shown = openModal<void>((close) => <CompressPdfDialog view={view} tool={tool} onClose={() => close()} />);
  }
  return shown.finally(() => {
    showing = false;
  });
}
