// "Older saved workspace": data set aside when a document was separated from older data.
import { useEffect, useState } from "react";
import { readConversation, readNotes, readWorkspaceRecovery, type WorkspaceRecoveryRecord } from "../storage/library";
import { showNotice } from "../shell/dialogs";
import { t } from "../i18n/i18n";
import { downloadBytes } from "../workspace/browserSave";

async function save(name: string, bytes: Uint8Array, type: string): Promise<void> {
  const bridge = window.quenlowPdfDesktop;
  if (bridge) {
    if (type === "application/pdf") await bridge.saveEditedPdf(name, bytes, false);
    else await bridge.saveExport({ name, data: bytes });
  } else downloadBytes(name, bytes, type);
}

function Viewer({ id }: { id: string }) {
  const [record, setRecord] = useState<WorkspaceRecoveryRecord | null | undefined>(undefined);
  const [text, setText] = useState("");
  useEffect(() => {
    void (async () => {
      try {
        const found = await readWorkspaceRecovery(id);
        if (!found) return setRecord(null);
        const notes = await readNotes(found.workspaceKey).catch(() => undefined);
        const conversation = await readConversation(found.workspaceKey).catch(() => []);
        setRecord(found);
        setText(JSON.stringify({ name: found.file.name, workspaceKey: found.workspaceKey, view: found.view ?? null, notes: notes ?? null, conversation }, null, 2));
      } catch {
        setRecord(null);
      }
    })();
  }, [id]);
  if (record === undefined) return <p>{t("Loading…", "Yükleniyor…")}</p>;
  if (record === null) return <p role="alert">{t("The older workspace could not be found.", "Eski çalışma alanı bulunamadı.")}</p>;
  const base = record.file.name.replace(/\.pdf$/i, "");
  return (
    <div className="older-workspace">
      <p>{t("This older data may belong to another PDF. It is kept separately and is not sent to AI.", "Bu eski veriler başka bir PDF'e ait olabilir. Ayrı tutulur ve yapay zekâya gönderilmez.")}</p>
      <label>
        {t("Saved notes and conversation", "Kayıtlı notlar ve sohbet")}
        <textarea readOnly rows={10} value={text} />
      </label>
      <div className="confirm-dialog-buttons">
        <button type="button" onClick={async () => save(record.file.name, new Uint8Array(await record.file.data.arrayBuffer()), "application/pdf")}>
          {t("Save original PDF", "Özgün PDF'i kaydet")}
        </button>
        {record.file.savedPdf ? (
          <button type="button" onClick={async () => save(`${base}-saved.pdf`, new Uint8Array(await record.file.savedPdf!.arrayBuffer()), "application/pdf")}>
            {t("Save annotated PDF", "Açıklamalı PDF'i kaydet")}
          </button>
        ) : null}
        <button type="button" onClick={() => save("workspace-recovery.json", new TextEncoder().encode(text), "application/json")}>
          {t("Save notes and chat", "Notları ve sohbeti kaydet")}
        </button>
      </div>
    </div>
  );
}

export function showOlderWorkspace(id: string): void {
  showNotice(t("Older saved workspace", "Eski kayıtlı çalışma alanı"), <Viewer id={id} />);
}
