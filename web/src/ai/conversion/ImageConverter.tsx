// The area converter: the captured image sent to the chosen assistant, its text streamed back
// (at most 100,000 characters kept), with the connection check, time-outs and Stop.
import { useEffect, useRef, useState } from "react";
import { t } from "../../i18n/i18n";
import { localStore } from "../../shell/storage";
import { DEFAULT_PROVIDER_KEY } from "../providers";
import { withTimeout } from "./withTimeout";

export type ConvertFormat = "latex" | "markdown" | "text";
type Provider = "quenlow" | "other" | "local" | "claude" | "chatgpt";

export const MAX_OUTPUT = 100_000;
const PROVIDERS: { id: Provider; label: () => string }[] = [
  { id: "quenlow", label: () => "TarvikAI" },
  { id: "other", label: () => t("Other API", "Diğer API") },
  { id: "local", label: () => t("Local AI", "Yerel yapay zekâ") },
  { id: "claude", label: () => "Claude" },
  { id: "chatgpt", label: () => "ChatGPT" },
];
export const FORMATS: { id: ConvertFormat; label: () => string; badge: string; heading: () => string }[] = [
  { id: "latex", label: () => "LaTeX", badge: "TEX", heading: () => "LaTeX" },
  { id: "markdown", label: () => "Markdown", badge: "MD", heading: () => "Markdown" },
  { id: "text", label: () => t("Plain text", "Düz metin"), badge: "TXT", heading: () => t("Plain text", "Düz metin") },
];

const TIMED_OUT = "Connection check timed out. Check any system sign-in prompt, then try again.";

interface ConverterBridge {
  status(provider?: string): Promise<{ other?: { configured?: boolean; hasKey?: boolean; model?: string } }>;
  localModels(): Promise<{ ok?: boolean; models?: { id: string; name?: string }[] }>;
  imageStatus(provider: string): Promise<{ available: boolean }>;
  chatgptModels(): Promise<unknown>;
  convertImage(request: { id: string; provider: string; model: string; format: string; png: Uint8Array }): Promise<unknown>;
  cancel(id: string): Promise<unknown>;
  onEvent(listener: (event: { id?: string; type?: string; text?: string; message?: string }) => void): () => void;
}

const bridgeOf = (): ConverterBridge | undefined => (typeof window === "undefined" ? undefined : (window.quenlowPdfDesktop?.ai as unknown as ConverterBridge | undefined));
const isProvider = (v: unknown): v is Provider => v === "quenlow" || v === "other" || v === "local" || v === "claude" || v === "chatgpt";

function storedProvider(): Provider | null {
  const value = localStore.read(DEFAULT_PROVIDER_KEY);
  return isProvider(value) ? value : null;
}

// Appends a delta, keeping the first MAX_OUTPUT characters.
export function appendCapped(output: string, text: string): string {
  return output.length >= MAX_OUTPUT ? output : (output + text).slice(0, MAX_OUTPUT);
}

const messageOf = (error: unknown, fallback: string) => (error instanceof Error && error.message ? error.message : typeof error === "string" && error ? error : fallback);

export function ImageConverter(props: { png: Uint8Array; copy(text: string): Promise<boolean> }) {
  const bridge = bridgeOf();
  const [provider, setProviderState] = useState<Provider>(() => storedProvider() ?? "quenlow");
  const chosen = useRef(storedProvider() !== null);
  const [format, setFormat] = useState<ConvertFormat>("latex");
  const [models, setModels] = useState<{ id: string; label: string }[]>([]);
  const [model, setModel] = useState("");
  const [checking, setChecking] = useState(false);
  const [ready, setReady] = useState(false);
  const [converting, setConverting] = useState(false);
  const [output, setOutput] = useState("");
  const [error, setError] = useState<string | null>(bridge ? null : t("Image conversion is available in the desktop app.", "Görüntü dönüştürme masaüstü uygulamasında kullanılabilir."));
  const [copied, setCopied] = useState<"yes" | "failed" | null>(null);
  const [incomplete, setIncomplete] = useState(false);
  const [attempt, setAttempt] = useState(0);
  const request = useRef<{ id: string; stopped: boolean; received: number } | null>(null);
  const outputRef = useRef("");
  const alive = useRef(true);

  // Without a stored choice: "other" when its connection is configured with a key.
  useEffect(() => {
    if (!bridge || chosen.current) return;
    let live = true;
    void bridge
      .status("other")
      .then((s) => {
        if (live && !chosen.current && s?.other?.configured === true && s.other.hasKey === true) setProviderState("other");
      })
      .catch(() => undefined);
    return () => {
      live = false;
    };
  }, [bridge]);

  // The connection check, whenever the provider changes or the user tries again.
  useEffect(() => {
    if (!bridge) return;
    let live = true;
    setReady(false);
    setOutput("");
    outputRef.current = "";
    setError(null);
    setIncomplete(false);
    setModels([]);
    setChecking(true);
    const check = async () => {
      switch (provider) {
        case "quenlow":
          setModel("quenlow");
          return;
        case "other": {
          const s = await withTimeout(bridge.status("other"), 15_000, TIMED_OUT);
          if (!(s?.other?.configured === true && s.other.hasKey === true)) throw new Error(t("Configure your Custom API key in Ask AI first.", "Önce Yapay Zekâya Sor bölümünde Özel API anahtarınızı yapılandırın."));
          const m = s.other.model || "gpt-4o-mini";
          if (!live) return;
          setModels([{ id: m, label: m }]);
          setModel(m);
          return;
        }
        case "local": {
          const answer = await withTimeout(bridge.localModels(), 20_000, TIMED_OUT);
          const list = answer?.ok === false ? [] : (answer?.models ?? []);
          if (list.length === 0) throw new Error(t("No Local AI models found. Start Ollama or check Local AI in Ask AI.", "Yerel yapay zekâ modeli bulunamadı. Ollama'yı başlatın veya Yapay Zekâya Sor'da Yerel yapay zekâyı denetleyin."));
          if (!live) return;
          setModels(list.map((m) => ({ id: m.id, label: m.name || m.id })));
          const stored = localStore.read("tarvik:ai-model:local");
          setModel(list.some((m) => m.id === stored) ? stored! : list[0].id);
          return;
        }
        case "claude": {
          const s = await withTimeout(bridge.imageStatus("claude"), 25_000, TIMED_OUT);
          if (!s?.available) throw new Error(t("Connect Claude Code in Ask AI first, or choose TarvikAI / Custom API above.", "Önce Yapay Zekâya Sor'da Claude Code'u bağlayın veya yukarıdan TarvikAI / Özel API seçin."));
          if (!live) return;
          setModels([
            { id: "", label: t("Default", "Varsayılan") },
            { id: "sonnet", label: "Sonnet" },
            { id: "opus", label: "Opus" },
            { id: "haiku", label: "Haiku" },
          ]);
          setModel("");
          return;
        }
        case "chatgpt": {
          const s = await withTimeout(bridge.imageStatus("chatgpt"), 25_000, TIMED_OUT);
          if (!s?.available) throw new Error(t("Connect ChatGPT in Ask AI first, or choose TarvikAI / Custom API above.", "Önce Yapay Zekâya Sor'da ChatGPT'yi bağlayın veya yukarıdan TarvikAI / Özel API seçin."));
          const answer = (await withTimeout(bridge.chatgptModels(), 15_000, TIMED_OUT)) as { ok?: boolean; error?: string; models?: (string | { id: string })[] } | null;
          const list = (answer?.ok === false ? [] : (answer?.models ?? [])).map((m) => (typeof m === "string" ? m : m.id)).filter(Boolean);
          if (list.length === 0) throw new Error(answer?.error || t("Couldn't load ChatGPT models.", "ChatGPT modelleri yüklenemedi."));
          if (!live) return;
          setModels(list.map((m) => ({ id: m, label: m })));
          const stored = localStore.read("tarvik:ai-model:chatgpt");
          setModel(list.includes(stored ?? "") ? stored! : list[0]);
          return;
        }
      }
    };
    check()
      .then(() => {
        if (live) setReady(true);
      })
      .catch((failure) => {
        if (live) setError(messageOf(failure, t("Couldn't check AI provider.", "Yapay zekâ sağlayıcısı denetlenemedi.")));
      })
      .finally(() => {
        if (live) setChecking(false);
      });
    return () => {
      live = false;
    };
  }, [bridge, provider, attempt]);

  // The bridge's events for the current request only; closing or changing the provider cancels it.
  useEffect(() => {
    if (!bridge) return;
    const off = bridge.onEvent((event) => {
      const current = request.current;
      if (!current || event.id !== current.id) return;
      if (event.type === "delta") {
        const text = event.text ?? "";
        current.received += text.length;
        outputRef.current = appendCapped(outputRef.current, text);
        setOutput(outputRef.current);
        return;
      }
      if (event.type !== "done" && event.type !== "error") return;
      request.current = null;
      setConverting(false);
      const cut = current.received > MAX_OUTPUT;
      if (event.type === "error" || current.stopped || cut) setIncomplete(true);
      if (event.type === "done" && outputRef.current === "" && !current.stopped) setError(t("The provider returned no text.", "Sağlayıcı metin döndürmedi."));
      if (event.type === "error") setError(event.message || t("Conversion failed.", "Dönüştürme başarısız oldu."));
    });
    return () => {
      off();
      const running = request.current;
      request.current = null;
      if (running) void bridge.cancel(running.id).catch(() => undefined);
    };
  }, [bridge, provider]);

  useEffect(
    () => () => {
      alive.current = false;
    },
    [],
  );

  const canConvert = Boolean(bridge) && ready && !checking && !converting && !(provider === "chatgpt" && !model);
  const convert = async () => {
    if (!bridge || !canConvert) return;
    const id = crypto.randomUUID();
    request.current = { id, stopped: false, received: 0 };
    outputRef.current = "";
    setOutput("");
    setError(null);
    setCopied(null);
    setIncomplete(false);
    setConverting(true);
    try {
      await bridge.convertImage({ id, provider, model, format, png: props.png });
    } catch (failure) {
      if (request.current?.id !== id || !alive.current) return;
      request.current = null;
      setConverting(false);
      setIncomplete(true);
      setError(messageOf(failure, t("Conversion failed.", "Dönüştürme başarısız oldu.")));
    }
  };
  const stop = () => {
    const current = request.current;
    if (!bridge || !current) return;
    current.stopped = true;
    void bridge.cancel(current.id).catch(() => undefined);
  };
  const choose = (next: Provider) => {
    chosen.current = true;
    try {
      localStore.write(DEFAULT_PROVIDER_KEY, next);
    } catch {
      // Kept for this dialog.
    }
    setProviderState(next);
  };
  const heading = FORMATS.find((f) => f.id === format)!.heading();

  return (
    <div className="image-converter">
      <p>{t("Convert the selected area into reusable text. The image is sent to your chosen AI when you convert.", "Seçili alanı yeniden kullanılabilir metne dönüştürün. Dönüştürdüğünüzde görüntü seçtiğiniz yapay zekâya gönderilir.")}</p>
      <fieldset disabled={converting}>
        <legend>{t("Convert to", "Şuna dönüştür")}</legend>
        {FORMATS.map((f) => (
          <label key={f.id}>
            <input
              type="radio"
              name="convert-format"
              checked={format === f.id}
              onChange={() => {
                setFormat(f.id);
                setOutput("");
                outputRef.current = "";
                setIncomplete(false);
                setCopied(null);
                if (ready) setError(null);
              }}
            />
            <span className="badge">{f.badge}</span> {f.label()}
          </label>
        ))}
      </fieldset>
      <label>
        {t("Using", "Kullanılan")}{" "}
        <select aria-label={t("Provider", "Sağlayıcı")} value={provider} disabled={converting} onChange={(e) => choose(e.target.value as Provider)}>
          {PROVIDERS.map((p) => (
            <option key={p.id} value={p.id}>
              {p.label()}
            </option>
          ))}
        </select>
      </label>
      {models.length > 0 ? (
        <label>
          {t("Model", "Model")}{" "}
          <select
            value={model}
            disabled={converting}
            onChange={(e) => {
              setModel(e.target.value);
              setOutput("");
              outputRef.current = "";
              setIncomplete(false);
              setCopied(null);
              setError(null);
            }}
          >
            {models.map((m) => (
              <option key={m.id} value={m.id}>
                {m.label}
              </option>
            ))}
          </select>
        </label>
      ) : null}
      {checking ? <p role="status">{t("Checking connection…", "Bağlantı denetleniyor…")}</p> : null}
      {error ? <p role="alert">{error}</p> : null}
      {!checking && !ready && bridge ? (
        <button type="button" onClick={() => setAttempt((n) => n + 1)}>
          {t("Try again", "Yeniden dene")}
        </button>
      ) : null}
      {incomplete ? <p className="image-converter-incomplete">{t("Conversion did not finish. Any text below is incomplete.", "Dönüştürme tamamlanmadı. Aşağıdaki metin eksik olabilir.")}</p> : null}
      {output !== "" ? (
        <label className="image-converter-output">
          {heading}
          <textarea
            rows={5}
            value={output}
            readOnly={converting}
            onChange={(e) => {
              outputRef.current = e.target.value;
              setOutput(e.target.value);
              setCopied(null);
            }}
          />
        </label>
      ) : null}
      {output !== "" ? (
        <button type="button" onClick={async () => setCopied((await props.copy(output).catch(() => false)) ? "yes" : "failed")}>
          {copied === "yes" ? t("Copied", "Kopyalandı") : t("Copy result", "Sonucu kopyala")}
        </button>
      ) : null}
      {copied === "failed" ? <p role="alert">{t("Couldn't copy the result.", "Sonuç kopyalanamadı.")}</p> : null}
      {converting ? (
        <button type="button" onClick={stop}>
          {t("Stop", "Durdur")}
        </button>
      ) : (
        <button type="button" disabled={!canConvert} onClick={() => void convert()}>
          {t("Convert", "Dönüştür")}
        </button>
      )}
    </div>
  );
}
