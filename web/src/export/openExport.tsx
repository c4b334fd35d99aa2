// Opens the export dialog over a document view on the caller's format, one at a time.
import { openModal } from "../shell/dialogs";
import type { DocumentController } from "../workspace/documentController";
import { ExportDialog, type ExportFormat } from "./ExportDialog";

let showing = false;

export const EXPORT_FORMATS: readonly ExportFormat[] = ["pdf", "docx", "txt", "md", "google-doc"];

export function openExportDialog(view: DocumentController, format?: ExportFormat, includeNotes = true): Promise<void> | null {
  if (!view.doc || showing) return null;
  showing = true;
  return openModal<void>((close) => <ExportDialog view={view} initialFormat={format} includeNotes={includeNotes} onClose={() => close()} />).finally(() => {
    showing = false;
  });
}
