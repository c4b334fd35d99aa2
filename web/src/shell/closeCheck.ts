// The shell's before-close handler: every open document is asked in tab order whether the
// window may close, and unsaved work is saved or dropped as the user chooses.
import { choose, showNotice } from "./dialogs";
import { createElement } from "react";
import { t } from "../i18n/i18n";

export type CloseState = "busy" | "review" | "clean" | "unsaved";

// What the close check needs of one open document.
export interface CloseParticipant {
  closeState(): CloseState;
  focus(): void;
  save(): Promise<boolean>;
  discard(): Promise<void>;
  persist(): Promise<void>;
}

export interface CloseCheckHost {
  participants(): CloseParticipant[];
  // Pending document operations of the shell.
  settle(): Promise<void>;
  // Remembers the split view and the active tab; the answer puts them back.
  rememberLayout(): () => void;
  // Writes the reading positions and the list of open tabs.
  writeWorkspace(): Promise<void>;
}

const reviewOpen = () => t("Finish or close the current review before opening another PDF.", "Başka bir PDF açmadan önce geçerli incelemeyi bitirin veya kapatın.");

export function askSaveBeforeClose() {
  return choose(t("Save changes before closing?", "Kapatmadan önce değişiklikler kaydedilsin mi?"), {
    cancel: t("Cancel", "İptal"),
    secondary: t("Don't save", "Kaydetme"),
    primary: t("Save", "Kaydet"),
  });
}

function showError(text: string): void {
  showNotice("Tarvik", createElement("p", null, text));
}

export function createCloseCheck(host: CloseCheckHost): () => Promise<boolean> {
  let running = false;
  return async () => {
    if (running) return false;
    running = true;
    try {
      await host.settle();
      const toSave: CloseParticipant[] = [];
      const toDiscard: CloseParticipant[] = [];
      const documents = host.participants();
      for (const document of documents) {
        const state = document.closeState();
        if (state === "clean") continue;
        if (state === "busy") {
          document.focus();
          return false;
        }
        if (state === "review") {
          document.focus();
          showError(reviewOpen());
          return false;
        }
        const restore = host.rememberLayout();
        document.focus();
        const answer = await askSaveBeforeClose();
        if (answer === "cancel") {
          restore();
          return false;
        }
        (answer === "primary" ? toSave : toDiscard).push(document);
      }
      for (const document of toSave) {
        if (!(await document.save())) return false;
      }
      for (const document of toDiscard) await document.discard();
      for (const document of documents) await document.persist();
      await host.writeWorkspace();
      return true;
    } catch (reason) {
      showError(reason instanceof Error ? reason.message : String(reason));
      return false;
    } finally {
      running = false;
    }
  };
}
