// Opens the protect, compress or accessibility dialog over a document view, one tool dialog
// at a time. The worker clients live as long as the page; their workers stop when idle. The
// accessibility dialog is a module of its own, loaded on first use behind a placeholder.
import { lazy, Suspense } from "react";
import { openModal } from "../shell/dialogs";
import { t } from "../i18n/i18n";
import { createPdfCompressionClient, createPdfSecurityClient, createPdfUaClient } from "../pdfTools/clients";
import type { DocumentController } from "../workspace/documentController";
import { CompressPdfDialog } from "./CompressPdfDialog";
import { PdfSecurityDialog } from "./PdfSecurityDialog";
import { ToolDialogFrame } from "./ToolDialogFrame";

const PdfUaDialog = lazy(() => import("./PdfUaDialog").then((m) => ({ default: m.PdfUaDialog })));

let security: ReturnType<typeof createPdfSecurityClient> | null = null;
let compression: ReturnType<typeof createPdfCompressionClient> | null = null;
let accessibility: ReturnType<typeof createPdfUaClient> | null = null;

export type ToolDialogName = "protect" | "compress" | "pdfua";

let showing = false;

function OpeningTool({ onClose }: { onClose(): void }) {
  return (
    <ToolDialogFrame title={t("PDF/UA accessibility", "PDF/UA erişilebilirliği")} className="pdfua-dialog" canClose onClose={onClose}>
      <p className="tool-dialog-note">{t("Opening PDF tool…", "PDF aracı açılıyor…")}</p>
    </ToolDialogFrame>
  );
}

export function openToolDialog(name: ToolDialogName, view: DocumentController): Promise<void> | null {
  if (!view.doc || showing) return null;
  showing = true;
  let shown: Promise<void>;
  if (name === "protect") {
    security ??= createPdfSecurityClient();
    const tool = security;
    shown = openModal<void>((close) => <PdfSecurityDialog view={view} tool={tool} onClose={() => close()} />);
  } else if (name === "compress") {
    compression ??= createPdfCompressionClient();
    const tool = compression;
    shown = openModal<void>((close) => <CompressPdfDialog view={view} tool={tool} onClose={() => close()} />);
  } else {
    accessibility ??= createPdfUaClient();
    const tool = accessibility;
    shown = openModal<void>((close) => (
      <Suspense fallback={<OpeningTool onClose={() => close()} />}>
        <PdfUaDialog view={view} tool={tool} onClose={() => close()} />
      </Suspense>
    ));
  }
  return shown.finally(() => {
    showing = false;
  });
}
