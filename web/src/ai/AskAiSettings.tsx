// The "Ask AI" section of the Settings dialog: the default assistant, the assistants offered in
// the panel, the ChatGPT sign-in and the connection to the user's own API service.
import { useEffect, useState } from "react";
import { t } from "../i18n/i18n";
import { localStore } from "../shell/storage";
import { cleanOtherAddress, OTHER_PRESETS, presetOfAddress, type OtherStatus } from "./otherAi";
import {
  DEFAULT_PROVIDER_KEY,
  defaultProvider,
  OTHER_AI_CHANGED,
  OTHER_BUDGET_KEY,
  OTHER_LABEL_KEY,
  PROVIDERS,
  setVisibleAiProviders,
  visibleAiProviders,
  VISIBLE_PROVIDERS_CHANGED,
  type Provider,
} from "./providers";

export function providerLabel(provider: Provider): string {
  switch (provider) {
    case "quenlow":
      return "TarvikAI";
    case "chatgpt":
      return "ChatGPT";
    case "claude":
      return "Claude";
    case "local":
      return t("Local model", "Yerel model");
    case "other":
      return t("Custom API", "Özel API");
  }
}

interface ChatGptStatus {
  connected?: boolean;
  email?: string;
  name?: string;
}

const bridgeAi = () => (typeof window === "undefined" ? undefined : window.quenlowPdfDesktop?.ai);

// An address the request bridge accepts: https, or http to the loopback with a port.
function acceptableAddress(address: string): boolean {
  try {
    const url = new URL(address);
    if (url.username !== "" || url.password !== "") return false;
    if (url.protocol === "https:") return true;
    return url.protocol === "http:" && ["localhost", "127.0.0.1", "[::1]"].includes(url.hostname) && url.port !== "";
  } catch {
    return false;
  }
}

function ProviderChoices({ onFailure }: { onFailure(text: string): void }) {
  const [chosen, setChosen] = useState<Provider>(defaultProvider);
  const [shown, setShown] = useState<Provider[]>(visibleAiProviders);
  useEffect(() => {
    const changed = (event: Event) => {
      const detail = (event as CustomEvent<Provider[]>).detail;
      if (Array.isArray(detail)) setShown(detail);
    };
    window.addEventListener(VISIBLE_PROVIDERS_CHANGED, changed);
    return () => window.removeEventListener(VISIBLE_PROVIDERS_CHANGED, changed);
  }, []);
  return (
    <>
      <label className="settings-field">
        <span>{t("Default assistant", "Varsayılan asistan")}</span>
        <select
          value={chosen}
          onChange={(e) => {
            const next = e.target.value as Provider;
            try {
              localStore.write(DEFAULT_PROVIDER_KEY, next);
              setChosen(next);
            } catch {
              onFailure(t("Couldn't save the setting.", "Ayar kaydedilemedi."));
            }
          }}
        >
          {PROVIDERS.map((p) => (
            <option key={p} value={p}>
              {providerLabel(p)}
            </option>
          ))}
        </select>
      </label>
      <fieldset className="settings-field">
        <legend>{t("Assistants shown in the assistant bar", "Asistan çubuğunda gösterilen asistanlar")}</legend>
        {PROVIDERS.map((p) => (
          <label key={p} className="settings-check">
            <input
              type="checkbox"
              checked={shown.includes(p)}
              onChange={(e) => {
                const next = e.target.checked ? PROVIDERS.filter((q) => q === p || shown.includes(q)) : shown.filter((q) => q !== p);
                setShown(setVisibleAiProviders(next));
              }}
            />
            {providerLabel(p)}
          </label>
        ))}
      </fieldset>
    </>
  );
}

function ChatGptAccount() {
  const ai = bridgeAi();
  const [status, setStatus] = useState<ChatGptStatus | null>(null);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState("");
  useEffect(() => {
    let live = true;
    void ai?.status("chatgpt").then((answer) => live && setStatus(answer.chatgpt as ChatGptStatus));
    return () => {
      live = false;
    };
  }, [ai]);
  if (!ai) return <p>{t("Available in the desktop app.", "Masaüstü uygulamasında kullanılabilir.")}</p>;
  const connected = status?.connected === true;
  return (
    <div className="settings-account">
      <p>{connected ? `${t("Signed in", "Oturum açık")}: ${status?.email || status?.name || "ChatGPT"}` : t("Not signed in.", "Oturum açık değil.")}</p>
      <button
        type="button"
        disabled={busy}
        onClick={async () => {
          setBusy(true);
          setError("");
          if (connected) setStatus((await ai.signOutChatGPT()) as ChatGptStatus);
          else {
            const answer = (await ai.signInChatGPT()) as { ok: boolean; status?: ChatGptStatus; error?: string };
            if (answer.status) setStatus(answer.status);
            if (!answer.ok && answer.error) setError(answer.error);
          }
          setBusy(false);
        }}
      >
        {connected ? t("Sign out", "Oturumu kapat") : t("Sign in to ChatGPT", "ChatGPT'ye giriş yap")}
      </button>
      {error ? <p role="alert">{error}</p> : null}
    </div>
  );
}

// The other-API connection form (Settings, and the AI panel's Other API card).
export function OtherConnection(props: { disabled?: boolean; onSaved?(configured: boolean): void; onCancel?(): void } = {}) {
  const ai = bridgeAi();
  const [status, setStatus] = useState<OtherStatus | null>(null);
  const [preset, setPreset] = useState("openrouter");
  const [address, setAddress] = useState("");
  const [model, setModel] = useState("");
  const [key, setKey] = useState("");
  const [budget, setBudget] = useState(() => localStore.read(OTHER_BUDGET_KEY) ?? "");
  const [message, setMessage] = useState("");
  const [busy, setBusy] = useState(false);
  useEffect(() => {
    localStore.remove(OTHER_LABEL_KEY);
    let live = true;
    void ai?.status("other").then((answer) => {
      if (!live) return;
      setStatus(answer.other);
      setAddress(answer.other.baseUrl);
      setModel(answer.other.model);
      setPreset(presetOfAddress(answer.other.baseUrl)?.id ?? "custom");
    });
    return () => {
      live = false;
    };
  }, [ai]);
  if (!ai) return <p>{t("Available in the desktop app.", "Masaüstü uygulamasında kullanılabilir.")}</p>;
  const chosen = OTHER_PRESETS.find((p) => p.id === preset) ?? OTHER_PRESETS[OTHER_PRESETS.length - 1];
  const announce = (next: OtherStatus) => {
    setStatus(next);
    window.dispatchEvent(new CustomEvent(OTHER_AI_CHANGED, { detail: next }));
  };
  const save = async () => {
    setBusy(true);
    const baseUrl = cleanOtherAddress(address);
    try {
      if (!acceptableAddress(baseUrl) || model.trim() === "") throw new Error("invalid");
      const note = budget.trim();
      if (note === "") localStore.remove(OTHER_BUDGET_KEY);
      else localStore.write(OTHER_BUDGET_KEY, note);
      // The stored key was given for the saved address only: a new address without a new key
      // drops it rather than sending it to another service.
      if (key.trim() === "" && status?.hasKey && status.configured && baseUrl !== status.baseUrl) await ai.clearOther();
      const next = await ai.saveOther({ baseUrl, model: model.trim(), apiKey: key.trim() === "" ? undefined : key });
      announce(next);
      setAddress(next.baseUrl);
      setModel(next.model);
      setKey("");
      setMessage(next.configured ? t("Connection saved.", "Bağlantı kaydedildi.") : t("Couldn't save the connection. Check the URL, model and API key.", "Bağlantı kaydedilemedi. URL'yi, modeli ve API anahtarını denetleyin."));
      props.onSaved?.(next.configured === true);
    } catch {
      setMessage(t("Couldn't save the connection. Check the URL, model and API key.", "Bağlantı kaydedilemedi. URL'yi, modeli ve API anahtarını denetleyin."));
    }
    setBusy(false);
  };
  const remove = async () => {
    setBusy(true);
    try {
      const next = await ai.clearOther();
      announce(next);
      setAddress(next.baseUrl);
      setModel(next.model);
      setPreset(presetOfAddress(next.baseUrl)?.id ?? "custom");
      setKey("");
      setMessage(t("Connection removed.", "Bağlantı kaldırıldı."));
    } catch {
      setMessage(t("Couldn't remove the connection. Try again.", "Bağlantı kaldırılamadı. Yeniden deneyin."));
    }
    setBusy(false);
  };
  return (
    <form
      className="settings-other-ai"
      onSubmit={(e) => {
        e.preventDefault();
        void save();
      }}
    >
      <p>
        {t(
          "Use your own API service (OpenRouter, OpenCode, OpenAI, DeepSeek, Claude, Groq or any compatible endpoint). Document text is sent only when you ask.",
          "Kendi API hizmetinizi kullanın (OpenRouter, OpenCode, OpenAI, DeepSeek, Claude, Groq ya da uyumlu herhangi bir uç nokta). Belge metni yalnızca siz sorduğunuzda gönderilir.",
        )}
      </p>
      <label className="settings-field">
        <span>{t("Service", "Hizmet")}</span>
        <select
          value={preset}
          onChange={(e) => {
            const next = OTHER_PRESETS.find((p) => p.id === e.target.value);
            if (!next) return;
            setPreset(next.id);
            if (next.baseUrl !== "") setAddress(next.baseUrl);
            setModel(next.placeholder === "provider/model-name" ? "" : next.placeholder);
          }}
        >
          {OTHER_PRESETS.map((p) => (
            <option key={p.id} value={p.id}>
              {p.id === "custom" ? t("Custom URL", "Özel URL") : p.label}
            </option>
          ))}
        </select>
      </label>
      <label className="settings-field">
        <span>{t("Base URL", "Temel URL")}</span>
        <input
          type="url"
          value={address}
          onChange={(e) => {
            setAddress(e.target.value);
            const typed = presetOfAddress(e.target.value);
            if (typed) {
              setPreset(typed.id);
              setModel(typed.placeholder);
            }
          }}
        />
        <small>{t("Use your provider's HTTPS API base URL.", "Sağlayıcınızın HTTPS API temel URL'sini kullanın.")}</small>
      </label>
      <label className="settings-field">
        <span>{t("Model", "Model")}</span>
        <input value={model} placeholder={chosen.placeholder} list="other-ai-models" onChange={(e) => setModel(e.target.value)} />
        <datalist id="other-ai-models">
          {chosen.models.map((m) => (
            <option key={m} value={m} />
          ))}
        </datalist>
      </label>
      <label className="settings-field">
        <span>{t("API key", "API anahtarı")}</span>
        <input type="password" autoComplete="off" value={key} onChange={(e) => setKey(e.target.value)} />
        {status?.hasKey ? <small>{t("Leave blank to keep the current key for the same Base URL.", "Aynı temel URL için geçerli anahtarı korumak için boş bırakın.")}</small> : null}
        <small>{t("Tarvik keeps the key on this device and sends it only to the Base URL.", "Tarvik anahtarı bu aygıtta tutar ve yalnızca temel URL'ye gönderir.")}</small>
      </label>
      <label className="settings-field">
        <span>{t("Monthly budget (US$)", "Aylık bütçe (ABD doları)")}</span>
        <input type="number" min={0} step={0.5} placeholder="20.00" value={budget} onChange={(e) => setBudget(e.target.value)} />
      </label>
      {status && status.hasKey && !status.persistent ? (
        <p>{t("This connection lasts until Tarvik closes. The key could not be saved securely.", "Bu bağlantı Tarvik kapanana dek sürer. Anahtar güvenle kaydedilemedi.")}</p>
      ) : null}
      <div className="settings-buttons">
        <button type="submit" disabled={busy || props.disabled}>
          {t("Save connection", "Bağlantıyı kaydet")}
        </button>
        {props.onCancel ? (
          <button type="button" disabled={busy} onClick={props.onCancel}>
            {t("Cancel", "İptal")}
          </button>
        ) : null}
        <button type="button" disabled={busy} onClick={() => void remove()}>
          {t("Remove connection", "Bağlantıyı kaldır")}
        </button>
      </div>
      {message ? <p role="status">{message}</p> : null}
    </form>
  );
}

export function AskAiSettings({ onFailure }: { onFailure(text: string): void }) {
  return (
    <section>
      <h3>{t("Ask AI", "Yapay zekâya sor")}</h3>
      <ProviderChoices onFailure={onFailure} />
      <h4>{t("ChatGPT account", "ChatGPT hesabı")}</h4>
      <ChatGptAccount />
      <h4>{t("Your own API service", "Kendi API hizmetiniz")}</h4>
      <OtherConnection />
    </section>
  );
}
