// What the shell does once at start: the shared page facilities, the close check, the keys and
// the workspace's start-up (the first drain of the desktop's files, or the restore of the tabs).
import { createCloseCheck } from "./closeCheck";
import { showLicences } from "./notices";
import { REVIEW_OPEN, workspace } from "../workspace/workspace";
import { installKeyboard } from "./keyboard";
import { installTooltips } from "./tooltips";
import { installPopupPlacement } from "./popups";
import { applyStage } from "./appearance";
import { toggleFullscreen } from "./fullscreen";
import { applyPreference, LanguageError, t } from "../i18n/i18n";
import { isLanguage } from "../i18n/languages";
import { watchPageHide } from "../storage/readingPosition";
import { onPageEvent } from "./pageEvents";

export function startShell(): void {
  workspace.shell = {
    settings: (section) => void import("../settings/Settings").then((m) => m.openSettings((section as "general") ?? "general")),
    licences: () => void showLicences(),
    toolDialog: (name, view) => void import("../toolDialogs/openToolDialog").then((m) => m.openToolDialog(name, view)),
    zotero: (kind) =>
      void import("../zotero/openZotero").then((m) => (kind === "save" ? m.saveFromMenu() : m.openZoteroDialog())),
    print: (view) => void import("../print/openPrintDialog").then((m) => m.openPrintDialog(view)),
    forms: (view, action) => void import("../forms/openFormsDialog").then((m) => m.openFormsDialog(view, action)),
    exportDialog: (view, format) => void import("../export/openExport").then((m) => m.openExportDialog(view, format)),
    account: () => void import("../cloud/openCloud").then((m) => m.openAccountDialog()),
    documentInfo: (view) => void import("../workspace/DocumentInfo").then((m) => m.showDocumentInfo(view)),
    appearance: (stage) => {
      for (const failure of applyStage(Number.isFinite(stage) ? stage : 0)) workspace.showAlert(failure);
    },
    language: (code) => {
      if (code !== "system" && !isLanguage(code)) return;
      applyPreference(code).catch((error: unknown) =>
        workspace.showAlert(error instanceof LanguageError ? t("Couldn't apply the language. Try again.", "Dil uygulanamadı. Yeniden deneyin.") : String(error)),
      );
    },
    fullscreen: () =>
      void toggleFullscreen().then((failure) => {
        if (failure) workspace.showAlert(failure);
      }),
  };
  const bridge = window.quenlowPdfDesktop;
  if (bridge) bridge.onBeforeClose(createCloseCheck(workspace.closeHost()));
  // The native side asks for the account dialog; a review in progress keeps the page.
  bridge?.onOpenAccount(() => (workspace.review !== null ? workspace.showAlert(REVIEW_OPEN()) : workspace.action("account")));
  installKeyboard(workspace);
  installTooltips();
  installPopupPlacement();
  watchPageHide();
  onPageEvent("quenlowpdf:open-feedback", () => void workspace.openFeedback());
  void workspace.start();
}
