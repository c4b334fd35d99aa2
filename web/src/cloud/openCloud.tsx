// Opens the account dialog and the cloud files dialog (one of each at a time). Loaded on
// first use; the cloud files dialog is a module of its own, loaded behind a placeholder.
import { lazy, Suspense } from "react";
import { openModal } from "../shell/dialogs";
import { t } from "../i18n/i18n";
import { workspace } from "../workspace/workspace";
import { ToolDialogFrame } from "../toolDialogs/ToolDialogFrame";
import { AccountSection } from "./AccountSection";
import { ConnectionsSection } from "./ConnectionsSection";
import { exportCloudCopy, exportedRecordId, importCloudCopy, type CloudDocumentRecord } from "./cloudCopy";
import { storeCloudLink } from "./links";

const CloudLibraryDialog = lazy(() => import("./CloudLibraryDialog").then((m) => ({ default: m.CloudLibraryDialog })));

function OpeningCloudFiles({ onClose }: { onClose(): void }) {
  return (
    <ToolDialogFrame title={t("Cloud files", "Bulut dosyaları")} className="cloud-dialog" canClose onClose={onClose}>
      <p className="cloud-message">{t("Opening cloud files…", "Bulut dosyaları açılıyor…")}</p>
    </ToolDialogFrame>
  );
}

let accountShown = false;
let cloudShown = false;

export function AccountDialog({ onClose }: { onClose(): void }) {
  return (
    <ToolDialogFrame title={t("Account", "Hesap")} className="account-dialog" canClose onClose={onClose}>
      <AccountSection hideHeading />
      <ConnectionsSection
        onOpen={() => {
          // One dialog at a time: the account dialog gives way to the cloud files.
          onClose();
          void openCloudDialog();
        }}
      />
    </ToolDialogFrame>
  );
}

export function openAccountDialog(): Promise<void> | null {
  if (accountShown) return null;
  accountShown = true;
  return openModal<void>((close) => <AccountDialog onClose={() => close()} />).finally(() => {
    accountShown = false;
  });
}

export function openCloudDialog(): Promise<void> | null {
  if (cloudShown) return null;
  cloudShown = true;
  const doc = workspace.focused?.doc;
  // A password-protected document is not stored by the library: no copy of it is offered.
  const currentName = doc && !doc.protected ? doc.name : undefined;
  return openModal<void>((close) => (
    <Suspense fallback={<OpeningCloudFiles onClose={() => close()} />}>
      <CloudLibraryDialog
        currentName={currentName}
        onExport={exportCloudCopy}
        onImport={importCloudCopy}
        onSaved={(record, provider) => {
          const target = exportedRecordId();
          if (target) storeCloudLink(target, record as CloudDocumentRecord, provider);
        }}
        onClose={() => close()}
      />
    </Suspense>
  )).finally(() => {
    cloudShown = false;
  });
}
