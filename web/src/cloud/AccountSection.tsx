// The local account: the profile kept on this computer and its sign-in (Google, Apple or a
// plain e-mail). Sign-in is optional; nothing in the page depends on it.
import { useEffect, useRef, useState } from "react";
import { t } from "../i18n/i18n";
import "./cloud.css";

type AccountProvider = "google" | "apple" | "email";

interface Profile {
  provider?: string;
  email?: string;
  name?: string;
}

interface AccountStatus {
  profile?: Profile | null;
  providers?: Record<string, { available?: boolean }>;
  persistent?: boolean;
  renewable?: boolean;
  accounts?: { email?: string }[];
  detectedAccounts?: { email?: string }[];
  error?: string;
}

export function accountInitials(profile: { name?: string; email?: string } | null | undefined): string {
  const source = (profile?.name || profile?.email || "").trim();
  const words = source.split(/\s+/).filter((w) => w !== "");
  if (words.length === 0) return "?";
  const first = Array.from(words[0])[0] ?? "";
  const last = words.length > 1 ? (Array.from(words[words.length - 1])[0] ?? "") : "";
  return (first + last).toUpperCase();
}

const providerLabel = (provider: unknown) =>
  provider === "apple" ? t("Apple account", "Apple hesabı") : provider === "email" ? t("Email account", "E-posta hesabı") : t("Google account", "Google hesabı");

const FORM_HEADINGS: Record<AccountProvider, () => string> = {
  google: () => t("Sign in with Google account", "Google hesabıyla oturum açın"),
  apple: () => t("Sign in with Apple ID", "Apple Kimliği ile oturum açın"),
  email: () => t("Sign in with Email", "E-posta ile oturum açın"),
};

const PLACEHOLDERS: Record<AccountProvider, string> = {
  google: "name@gmail.com",
  apple: "name@icloud.com",
  email: "name@example.com",
};

export function AccountSection({ compact = false, hideHeading = false }: { compact?: boolean; hideHeading?: boolean }) {
  const account = window.quenlowPdfDesktop?.account;
  const [status, setStatus] = useState<AccountStatus | null>(null);
  const [busy, setBusy] = useState<AccountProvider | "signout" | null>(null);
  const [error, setError] = useState("");
  const [form, setForm] = useState<AccountProvider | null>(null);
  const [email, setEmail] = useState("");
  const [name, setName] = useState("");
  const shown = useRef(true);

  useEffect(() => {
    if (!account) return;
    shown.current = true;
    account
      .status()
      .then((s) => shown.current && setStatus(s as AccountStatus))
      .catch(() => shown.current && setError(t("Couldn't check your account. Close this window and try again.", "Hesabınız denetlenemedi. Bu pencereyi kapatıp yeniden deneyin.")));
    return () => {
      shown.current = false;
      void Promise.resolve(account.cancel()).catch(() => undefined);
    };
  }, [account]);

  if (!account) return null;

  const signIn = async (provider: AccountProvider, details?: { email?: string; name?: string }) => {
    setBusy(provider);
    setError("");
    try {
      const answer = (await account.signIn(provider, details)) as { ok?: boolean; status?: AccountStatus; error?: string };
      if (!shown.current) return;
      if (answer?.ok && answer.status) {
        setStatus(answer.status);
        setForm(null);
      } else setError(answer?.error || t("Sign-in failed. Try again.", "Oturum açılamadı. Yeniden deneyin."));
    } catch {
      if (shown.current) setError(t("Sign-in failed. Try again.", "Oturum açılamadı. Yeniden deneyin."));
    } finally {
      if (shown.current) setBusy(null);
    }
  };

  const signOut = async () => {
    setBusy("signout");
    setError("");
    try {
      const answer = (await account.signOut()) as AccountStatus;
      if (shown.current) setStatus(answer);
    } catch {
      if (shown.current) setError(t("Couldn't sign out. Try again.", "Oturum kapatılamadı. Yeniden deneyin."));
    } finally {
      if (shown.current) setBusy(null);
    }
  };

  const toggleForm = (provider: AccountProvider) => setForm(form === provider ? null : provider);
  const available = (provider: AccountProvider) => status?.providers?.[provider]?.available === true;
  const profile = status?.profile ?? null;
  const detected = (Array.isArray(status?.accounts) ? status!.accounts! : Array.isArray(status?.detectedAccounts) ? status!.detectedAccounts! : []).filter(
    (a) => typeof a?.email === "string" && a.email !== "",
  );
  const waiting = busy === "google" || busy === "apple";

  let content: React.ReactNode = null;
  if (profile) {
    const label = providerLabel(profile.provider);
    const items = [
      ...(profile.email ? [`${profile.email} · ${label}`] : []),
      t("Free plan", "Ücretsiz plan"),
      ...(status?.renewable ? [t("Sign-in renews automatically.", "Oturum otomatik olarak yenilenir.")] : []),
      ...(status?.persistent === false ? [t("Sign-in is remembered until Tarvik closes.", "Oturum Tarvik kapanana kadar hatırlanır.")] : []),
    ];
    content = (
      <div className="account-profile">
        <span className="account-avatar" aria-hidden="true">
          {accountInitials(profile)}
        </span>
        <div className="account-profile-text">
          <strong className="account-name">{profile.name || label}</strong>
          {compact ? (
            <span className="account-details">{items.join(" · ")}</span>
          ) : (
            items.map((item, i) => (
              <span key={i} className={item === t("Free plan", "Ücretsiz plan") ? "account-plan" : "account-details"}>
                {item}
              </span>
            ))
          )}
        </div>
        <div className="account-buttons">
          {status?.renewable === false ? (
            <button type="button" disabled={busy !== null} onClick={() => void signIn((profile.provider as AccountProvider) ?? "google")}>
              {t("Enable automatic sign-in", "Otomatik oturum açmayı etkinleştir")}
            </button>
          ) : null}
          <button type="button" disabled={busy !== null} onClick={() => void signOut()}>
            {t("Sign out", "Oturumu kapat")}
          </button>
        </div>
      </div>
    );
  } else if (status) {
    content = (
      <>
        <div className="account-row">
          <div>
            <strong>Google</strong>
            <span>{t("Use your Google account to sign in to Tarvik.", "Tarvik'te oturum açmak için Google hesabınızı kullanın.")}</span>
          </div>
          <div className="account-buttons">
            {detected.length > 0 ? (
              <>
                {detected.slice(0, 2).map((a) => (
                  <button key={a.email} type="button" disabled={busy !== null} onClick={() => void signIn("google", { email: a.email })}>
                    {busy === "google" ? t("Signing in…", "Oturum açılıyor…") : a.email}
                  </button>
                ))}
                <button type="button" disabled={busy !== null} onClick={() => toggleForm("google")}>
                  {t("Other Google…", "Başka Google…")}
                </button>
              </>
            ) : (
              <button type="button" disabled={busy !== null} onClick={() => (available("google") ? void signIn("google") : toggleForm("google"))}>
                {busy === "google" ? t("Waiting for browser…", "Tarayıcı bekleniyor…") : t("Sign in with Google", "Google ile oturum aç")}
              </button>
            )}
          </div>
        </div>
        <div className="account-row">
          <div>
            <strong>Apple</strong>
            <span>{t("Use your Apple ID to sign in to Tarvik.", "Tarvik'te oturum açmak için Apple Kimliğinizi kullanın.")}</span>
          </div>
          <div className="account-buttons">
            <button type="button" disabled={busy !== null} onClick={() => (available("apple") ? void signIn("apple") : toggleForm("apple"))}>
              {busy === "apple" ? t("Waiting for Apple…", "Apple bekleniyor…") : t("Sign in with Apple", "Apple ile oturum aç")}
            </button>
          </div>
        </div>
        <div className="account-row">
          <div>
            <strong>{t("Email", "E-posta")}</strong>
            <span>{t("Sign in directly with your name and email address.", "Adınız ve e-posta adresinizle doğrudan oturum açın.")}</span>
          </div>
          <div className="account-buttons">
            <button type="button" disabled={busy !== null} onClick={() => toggleForm("email")}>
              {t("Sign in with Email", "E-posta ile oturum aç")}
            </button>
          </div>
        </div>
        {form ? (
          <form
            className="account-form"
            onSubmit={(e) => {
              e.preventDefault();
              if (email.trim() === "" || busy !== null) return;
              void signIn(form, { email: email.trim(), name: name.trim() });
            }}
          >
            <h4>{FORM_HEADINGS[form]()}</h4>
            <input type="text" aria-label={t("Your name", "Adınız")} placeholder={t("Your name (optional)", "Adınız (isteğe bağlı)")} value={name} onChange={(e) => setName(e.target.value)} />
            <input type="email" required aria-label={t("Email address", "E-posta adresi")} placeholder={PLACEHOLDERS[form]} value={email} onChange={(e) => setEmail(e.target.value)} />
            <div className="account-buttons">
              <button type="button" onClick={() => setForm(null)}>
                {t("Cancel", "İptal")}
              </button>
              <button type="submit" className="primary" disabled={email.trim() === "" || busy !== null}>
                {t("Continue", "Devam")}
              </button>
            </div>
          </form>
        ) : null}
      </>
    );
  }

  const failure = error || status?.error || "";
  return (
    <section className={`account-section${compact ? " compact" : ""}`}>
      {hideHeading ? null : <h3>{t("Account", "Hesap")}</h3>}
      <p className="account-hint">{t("Sign-in is optional. PDFs stay on your own device unless you choose to save a cloud copy.", "Oturum açmak isteğe bağlıdır. Bulut kopyası kaydetmeyi seçmedikçe PDF'ler kendi cihazınızda kalır.")}</p>
      {content}
      {waiting ? (
        <div className="account-waiting" role="status">
          <span>{t("Waiting for sign-in…", "Oturum açma bekleniyor…")}</span>
          <button
            type="button"
            onClick={() =>
              void Promise.resolve(account.cancel()).catch(() => setError(t("Couldn't cancel sign-in. Try again.", "Oturum açma iptal edilemedi. Yeniden deneyin.")))
            }
          >
            {t("Cancel sign-in", "Oturum açmayı iptal et")}
          </button>
        </div>
      ) : null}
      {failure ? (
        <p className="account-error" role="alert">
          {failure}
        </p>
      ) : null}
    </section>
  );
}
