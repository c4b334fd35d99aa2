// "Protect PDF": an encrypted copy of the document frozen when the dialog opened, under an
// opening password and optionally a permissions password with printing, copying and
// editing restricted. The passwords live only in the fields and the one worker request.
import { useCallback, useEffect, useRef, useState, type FormEvent } from "react";
import { t } from "../i18n/i18n";
import type { DocumentController } from "../workspace/documentController";
import { ToolRefusal, type FrozenCopy } from "../workspace/toolResults";
import type { ProtectJob } from "../pdfTools/clients";
import { reportToolDialog } from "./dialogState";
import { ToolDialogFrame } from "./ToolDialogFrame";
import { PASSWORD_MAX_LENGTH, cancelledText, copyName, isAbort, protectFieldsProblem, savedText, securityErrorSentence, type ProtectFields } from "./rules";

export interface SecurityTool {
  inspect(bytes: Uint8Array, operation: "protect", signal?: AbortSignal): Promise<unknown>;
  protect(request: ProtectJob, signal?: AbortSignal): Promise<Uint8Array>;
}

// The button's label, and the title of the save dialog it opens.
const saveLabel = () => t("Save protected copy", "Korumalı kopyayı kaydet");

type Phase = "checking" | "refused" | "form" | "working" | "saving";

const EMPTY: ProtectFields = { open: "", confirm: "", restrict: false, owner: "", ownerConfirm: "" };

interface Props {
  view: Pick<DocumentController, "freezeForTool" | "saveToolResult">;
  tool: SecurityTool;
  onClose(): void;
}

export function PdfSecurityDialog({ view, tool, onClose }: Props) {
  const [phase, setPhase] = useState<Phase>("checking");
  const [message, setMessage] = useState(() => t("Checking PDF…", "PDF denetleniyor…"));
  const [fields, setFields] = useState<ProtectFields>(EMPTY);
  const [saved, setSaved] = useState<string | null>(null);
  const frozen = useRef<FrozenCopy | null>(null);
  const work = useRef<AbortController | null>(null);
  const alive = useRef(true);
  const firstField = useRef<HTMLInputElement>(null);
  const submitButton = useRef<HTMLButtonElement>(null);
  const focusNext = useRef<"first" | "submit" | null>(null);

  useEffect(() => {
    alive.current = true;
    const controller = new AbortController();
    work.current = controller;
    void (async () => {
      try {
        const copy = await view.freezeForTool();
        frozen.current = copy;
        await tool.inspect(copy.bytes, "protect", controller.signal);
        if (!alive.current) return;
        focusNext.current = "first";
        setPhase("form");
        setMessage("");
      } catch (error) {
        if (!alive.current) return;
        setPhase("refused");
        setMessage(error instanceof ToolRefusal ? error.message : securityErrorSentence(error));
      }
    })();
    return () => {
      alive.current = false;
      controller.abort();
      work.current = null;
    };
  }, [view, tool]);

  useEffect(() => {
    reportToolDialog({ open: "protect", busy: phase === "checking" || phase === "working" || phase === "saving", message, saved });
  }, [phase, message, saved]);
  useEffect(() => () => reportToolDialog(null), []);

  useEffect(() => {
    if (phase !== "form" || !focusNext.current) return;
    (focusNext.current === "first" ? firstField.current : submitButton.current)?.focus();
    focusNext.current = null;
  });

  const set = (key: keyof ProtectFields) => (value: string | boolean) => setFields((f) => ({ ...f, [key]: value }));

  const submit = async (event: FormEvent) => {
    event.preventDefault();
    const copy = frozen.current;
    if (phase !== "form" || !copy) return;
    const problem = protectFieldsProblem(fields);
    if (problem) {
      setMessage(problem);
      return;
    }
    const controller = new AbortController();
    work.current = controller;
    setPhase("working");
    setMessage(t("Preparing PDF…", "PDF hazırlanıyor…"));
    let bytes: Uint8Array;
    try {
      bytes = await tool.protect(
        {
          bytes: copy.bytes,
          openPassword: fields.open,
          ...(fields.restrict ? { ownerPassword: fields.owner, permissions: { printing: false, copying: false, editing: false } } : {}),
        },
        controller.signal,
      );
    } catch (error) {
      if (!alive.current) return;
      if (isAbort(error)) setFields(EMPTY);
      focusNext.current = isAbort(error) ? "first" : "submit";
      setPhase("form");
      setMessage(isAbort(error) ? cancelledText() : securityErrorSentence(error));
      return;
    } finally {
      if (work.current === controller) work.current = null;
    }
    if (!alive.current) return;
    setPhase("saving");
    setMessage("");
    let text: string;
    let done = false;
    try {
      const name = await view.saveToolResult(copy, copyName(copy.name, "protected"), bytes, saveLabel());
      done = name !== null;
      if (name !== null) setSaved(name);
      text = name === null ? t("Save cancelled.", "Kaydetme iptal edildi.") : savedText();
    } catch (error) {
      text = error instanceof ToolRefusal ? error.message : t("Couldn't save the PDF copy.", "PDF kopyası kaydedilemedi.");
    }
    if (!alive.current) return;
    if (done) setFields(EMPTY);
    focusNext.current = done ? "first" : "submit";
    setPhase("form");
    setMessage(text);
  };

  const cancel = () => work.current?.abort();
  const close = useCallback(() => {
    work.current?.abort();
    setFields(EMPTY);
    onClose();
  }, [onClose]);

  const showForm = phase === "form" || phase === "working" || phase === "saving";
  const locked = phase !== "form";
  return (
    <ToolDialogFrame title={t("Protect PDF", "PDF'i koru")} className="pdf-security-dialog" canClose={phase !== "saving"} onClose={close}>
      {showForm && (
        <form className="tool-dialog-form" onSubmit={(e) => void submit(e)}>
          <p>{t("Require a password to open an encrypted PDF copy. Your original stays unchanged.", "Şifreli PDF kopyasını açmak için parola isteyin. Özgün dosyanız değişmeden kalır.")}</p>
          <label>
            {t("Password to open", "Açma parolası")}
            <input ref={firstField} type="password" autoComplete="new-password" maxLength={PASSWORD_MAX_LENGTH} disabled={locked} value={fields.open} onChange={(e) => set("open")(e.target.value)} />
          </label>
          <label>
            {t("Confirm password", "Parolayı onaylayın")}
            <input type="password" autoComplete="new-password" maxLength={PASSWORD_MAX_LENGTH} disabled={locked} value={fields.confirm} onChange={(e) => set("confirm")(e.target.value)} />
          </label>
          <label className="tool-dialog-check">
            <input type="checkbox" disabled={locked} checked={fields.restrict} onChange={(e) => set("restrict")(e.target.checked)} />
            {t("Restrict editing, copying and printing", "Düzenlemeyi, kopyalamayı ve yazdırmayı kısıtla")}
          </label>
          {fields.restrict && (
            <>
              <label>
                {t("Permissions password", "İzin parolası")}
                <input type="password" autoComplete="new-password" maxLength={PASSWORD_MAX_LENGTH} disabled={locked} value={fields.owner} onChange={(e) => set("owner")(e.target.value)} />
              </label>
              <label>
                {t("Confirm permissions password", "İzin parolasını onaylayın")}
                <input type="password" autoComplete="new-password" maxLength={PASSWORD_MAX_LENGTH} disabled={locked} value={fields.ownerConfirm} onChange={(e) => set("ownerConfirm")(e.target.value)} />
              </label>
              <p className="tool-dialog-note">{t("Some PDF readers may ignore these restrictions. The opening password encrypts the file.", "Bazı PDF okuyucuları bu kısıtlamaları yok sayabilir. Dosyayı açma parolası şifreler.")}</p>
            </>
          )}
          <div className="confirm-dialog-buttons">
            {phase === "working" && (
              <button type="button" onClick={cancel}>
                {t("Cancel", "İptal")}
              </button>
            )}
            <button ref={submitButton} type="submit" className="primary" disabled={locked}>
              {saveLabel()}
            </button>
          </div>
        </form>
      )}
      {message && (
        <p className="tool-dialog-message" role="status">
          {message}
        </p>
      )}
    </ToolDialogFrame>
  );
}
