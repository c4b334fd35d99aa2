// The Claude account card: the tool's status, signing in (with the code the browser page may
// show) and out.
import { useState, useSyncExternalStore, type FormEvent } from "react";
import { languageState, subscribeLanguage, t } from "../i18n/i18n";
import {
  cancelClaudeLogin,
  checkClaudeAccount,
  signOutClaude,
  startClaudeLogin,
  submitClaudeLoginCode,
  useClaudeAccount,
} from "./claudeAccount";

export const CLAUDE_CODE_PAGE = "https://www.anthropic.com/claude-code";

// The card's own sentences; anything else is shown as `fallback`.
function translated(message: string, fallback: "check" | "signin"): string {
  switch (message) {
    case "Update Claude Code to use it in Tarvik (run claude update)":
      return t("Update Claude Code to use it in Tarvik (run claude update)", "Tarvik'te kullanmak için Claude Code'u güncelleyin (claude update komutunu çalıştırın)");
    case "Couldn't check Claude Code. Try again.":
      return t("Couldn't check Claude Code. Try again.", "Claude Code denetlenemedi. Yeniden deneyin.");
    case "Claude sign-in did not finish. Try again.":
      return t("Claude sign-in did not finish. Try again.", "Claude oturum açma işlemi tamamlanmadı. Yeniden deneyin.");
    case "Claude sign-in timed out. Try again.":
      return t("Claude sign-in timed out. Try again.", "Claude oturum açma işlemi zaman aşımına uğradı. Yeniden deneyin.");
    case "Couldn't cancel Claude sign-in. Try again.":
      return t("Couldn't cancel Claude sign-in. Try again.", "Claude oturum açma işlemi iptal edilemedi. Yeniden deneyin.");
    case "Couldn't submit the sign-in code. Try again.":
      return t("Couldn't submit the sign-in code. Try again.", "Oturum açma kodu gönderilemedi. Yeniden deneyin.");
    case "Claude sign-out did not finish. Try again.":
      return t("Claude sign-out did not finish. Try again.", "Claude oturumu kapatma işlemi tamamlanmadı. Yeniden deneyin.");
    default:
      return fallback === "check"
        ? t("Couldn't check Claude Code. Try again.", "Claude Code denetlenemedi. Yeniden deneyin.")
        : t("Claude sign-in did not finish. Try again.", "Claude oturum açma işlemi tamamlanmadı. Yeniden deneyin.");
  }
}

export function ClaudeAccountCard() {
  useSyncExternalStore(subscribeLanguage, languageState);
  const account = useClaudeAccount();
  const [code, setCode] = useState("");
  const { status, login, phase, busy, error } = account;
  const state = login.running
    ? "waiting"
    : !status
      ? "checking"
      : !status.installed
        ? "not-installed"
        : status.loggedIn
          ? "signed-in"
          : "signed-out";

  const checkAgain = (
    <button type="button" disabled={busy} onClick={() => void checkClaudeAccount()}>
      {t("Check again", "Yeniden denetle")}
    </button>
  );

  const submit = async (event: FormEvent) => {
    event.preventDefault();
    if (!code.trim() || busy) return;
    if (await submitClaudeLoginCode(code)) setCode("");
  };

  let body;
  if (login.running) {
    body = (
      <>
        <p role="status">{t("Finish signing in in your browser.", "Oturum açmayı tarayıcınızda tamamlayın.")}</p>
        {login.url && (
          <a href={login.url} target="_blank" rel="noopener noreferrer">
            {t("Open the sign-in page again", "Oturum açma sayfasını yeniden aç")}
          </a>
        )}
        <form onSubmit={(event) => void submit(event)}>
          <label>
            {t("Paste the code here if the page shows one", "Sayfa bir kod gösterirse buraya yapıştırın")}
            <input
              type="text"
              value={code}
              maxLength={1024}
              autoComplete="off"
              spellCheck={false}
              onChange={(event) => setCode(event.target.value)}
            />
          </label>
          <button type="submit" disabled={!code.trim() || busy}>
            {t("Continue", "Devam")}
          </button>
        </form>
        <button type="button" disabled={phase === "cancelling" || phase === "finishing"} onClick={() => void cancelClaudeLogin()}>
          {t("Cancel", "İptal")}
        </button>
      </>
    );
  } else if (!status) {
    body = <p>{t("Checking…", "Denetleniyor…")}</p>;
  } else if (status.installed && status.message) {
    body = (
      <>
        <p>{translated(status.message, "check")}</p>
        {checkAgain}
      </>
    );
  } else if (status.installed && status.loggedIn) {
    const signOutNote = t("Signs Claude Code out on this computer.", "Bu bilgisayarda Claude Code oturumunu kapatır.");
    body = (
      <>
        <p>{t("Claude is signed in.", "Claude oturumu açık.")}</p>
        <p className="claude-account-detail">
          {status.version ? `Claude Code ${status.version}` : null}
          {status.authMethod ? ` · ${status.subscription ? t("Claude subscription", "Claude aboneliği") : "API"}` : null}
        </p>
        <button type="button" title={signOutNote} disabled={busy} onClick={() => void signOutClaude()}>
          {t("Sign out", "Oturumu kapat")}
        </button>
        <small>{signOutNote}</small>
      </>
    );
  } else if (status.installed) {
    body = (
      <>
        <p>
          {t(
            "Claude is signed out. Sign in again to keep using your Claude plan.",
            "Claude oturumu kapalı. Claude planınızı kullanmaya devam etmek için yeniden oturum açın.",
          )}
        </p>
        <button type="button" className="primary" disabled={busy} onClick={() => void startClaudeLogin()}>
          {t("Sign in to Claude", "Claude'da oturum aç")}
        </button>
        {checkAgain}
      </>
    );
  } else {
    body = (
      <>
        <p>{t("Uses your Claude subscription through Claude Code.", "Claude aboneliğinizi Claude Code üzerinden kullanır.")}</p>
        <a href={CLAUDE_CODE_PAGE} target="_blank" rel="noopener noreferrer">
          {t("Get Claude Code", "Claude Code'u edinin")}
        </a>
        {checkAgain}
      </>
    );
  }

  return (
    <div className="claude-account" data-claude-state={state}>
      {body}
      {error && <p role="alert">{translated(error, "signin")}</p>}
    </div>
  );
}
