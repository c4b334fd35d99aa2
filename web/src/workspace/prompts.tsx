// The workspace's small dialogs: the password prompt, "Open from URL" and "Rename in library".
import { useEffect, useRef, useState, type ReactNode } from "react";
import { openModal } from "../shell/dialogs";
import { t, tt } from "../i18n/i18n";
import { linkFromText } from "./links";

interface FormProps {
  title: string;
  children: ReactNode;
  onCancel(): void;
  onSubmit(): void;
  canSubmit: boolean;
  submitLabel: string;
}

function FormDialog({ title, children, onCancel, onSubmit, canSubmit, submitLabel }: FormProps) {
  const box = useRef<HTMLFormElement>(null);
  useEffect(() => {
    box.current?.querySelector<HTMLInputElement>("input")?.focus();
    box.current?.querySelector<HTMLInputElement>("input")?.select();
  }, []);
  return (
    <div
      className="notice-dialog-backdrop"
      onKeyDown={(event) => {
        if (event.key === "Escape") {
          event.preventDefault();
          event.stopPropagation();
          onCancel();
        }
      }}
    >
      <form
        ref={box}
        className="notice-dialog form-dialog"
        role="dialog"
        aria-modal="true"
        aria-label={title}
        dir="auto"
        // Links without a scheme are accepted; the browser's own check of type="url" would refuse them.
        noValidate
        onSubmit={(event) => {
          event.preventDefault();
          if (canSubmit) onSubmit();
        }}
      >
        <h2>{title}</h2>
        {children}
        <div className="confirm-dialog-buttons">
          <button type="button" onClick={onCancel}>
            {t("Cancel", "İptal")}
          </button>
          <button type="submit" className="primary" disabled={!canSubmit}>
            {submitLabel}
          </button>
        </div>
      </form>
    </div>
  );
}

function PasswordPrompt({ name, wrong, answer }: { name: string; wrong: boolean; answer(value: string | null): void }) {
  const [value, setValue] = useState("");
  return (
    <FormDialog
      title={t("Password required", "Parola gerekli")}
      onCancel={() => answer(null)}
      onSubmit={() => answer(value)}
      canSubmit={value !== ""}
      submitLabel={t("Open", "Aç")}
    >
      <p>{tt("“{text}” is protected. Enter its password to open it.", "“{text}” korumalı. Açmak için parolasını girin.", { text: name })}</p>
      <input
        type="password"
        aria-label={t("Password", "Parola")}
        autoComplete="off"
        value={value}
        onChange={(event) => setValue(event.target.value)}
      />
      {wrong ? (
        <p role="alert" className="form-error">
          {t("Incorrect password. Try again.", "Parola yanlış. Yeniden deneyin.")}
        </p>
      ) : null}
    </FormDialog>
  );
}

export function askPassword(name: string, wrong: boolean): Promise<string | null> {
  return openModal<string | null>((answer) => <PasswordPrompt name={name} wrong={wrong} answer={answer} />);
}

function UrlDialog({ answer }: { answer(value: URL | null): void }) {
  const [value, setValue] = useState("");
  const link = linkFromText(value);
  return (
    <FormDialog
      title={t("Open from URL", "URL'den aç")}
      onCancel={() => answer(null)}
      onSubmit={() => answer(link)}
      canSubmit={link !== null}
      submitLabel={t("Open", "Aç")}
    >
      <p>{t("Paste a link to a PDF. You can also drop or paste a link anywhere in Tarvik.", "Bir PDF bağlantısı yapıştırın. Bağlantıyı Tarvik'in herhangi bir yerine bırakabilir veya yapıştırabilirsiniz.")}</p>
      <input
        type="url"
        aria-label={t("Link", "Bağlantı")}
        placeholder="https://"
        value={value}
        onChange={(event) => setValue(event.target.value)}
      />
      {value.trim() !== "" && !link ? (
        <p className="form-error">{t("Enter an http:// or https:// address.", "Bir http:// veya https:// adresi girin.")}</p>
      ) : null}
    </FormDialog>
  );
}

export function askUrl(): Promise<URL | null> {
  return openModal<URL | null>((answer) => <UrlDialog answer={answer} />);
}

// eslint-disable-next-line no-control-regex
const PATH_CHARACTERS = /[\\/:*?"<>|\u0000-\u001f\u007f]/;

// The library name for a typed name, or null when it holds file path characters.
export function libraryName(typed: string): string | null {
  const name = typed.trim();
  if (name === "" || /^\.+$/.test(name) || PATH_CHARACTERS.test(name)) return null;
  return /\.pdf$/i.test(name) ? name : `${name}.pdf`;
}

function RenameDialog({ current, answer }: { current: string; answer(value: string | null): void }) {
  const [value, setValue] = useState(current.replace(/\.pdf$/i, ""));
  const [refused, setRefused] = useState(false);
  return (
    <FormDialog
      title={t("Rename in library", "Kitaplıkta yeniden adlandır")}
      onCancel={() => answer(null)}
      onSubmit={() => {
        const name = libraryName(value);
        if (name) answer(name);
        else setRefused(true);
      }}
      canSubmit={value.trim() !== ""}
      submitLabel={t("Rename", "Yeniden adlandır")}
    >
      <input
        type="text"
        maxLength={200}
        aria-label={t("Name", "Ad")}
        value={value}
        onChange={(event) => {
          setValue(event.target.value);
          setRefused(false);
        }}
      />
      <p className="form-note">{t("This changes the name in Tarvik. Your original file stays unchanged.", "Bu, adı Tarvik'te değiştirir. Özgün dosyanız değişmeden kalır.")}</p>
      {refused ? (
        <p role="alert" className="form-error">
          {t("Enter a name without file path characters.", "Dosya yolu karakterleri içermeyen bir ad girin.")}
        </p>
      ) : null}
    </FormDialog>
  );
}

export function askRename(current: string): Promise<string | null> {
  return openModal<string | null>((answer) => <RenameDialog current={current} answer={answer} />);
}
