// Opens the account dialog and the cloud files dialog (one of each at a time). Loaded on
// first use.
import { openModal } from "../shell/dialogs";
import { t } from "../i18n/i18n";
import { workspace } from "../workspace/workspace";
import { ToolDialogFrame } from "../toolDialogs/ToolDialogFrame";
import { AccountSection } from "./AccountSection";
import { ConnectionsSection } from "./ConnectionsSection";
import { CloudLibraryDialog } from "./CloudLibraryDialog";
import { exportCloudCopy, exportedRecordId, importCloudCopy, type CloudDocumentRecord } from "./cloudCopy";
import { storeCloudLink } from "./links";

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
  )).finally(() => {
    cloudShown = false;
  });
}
