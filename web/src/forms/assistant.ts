// The assistant the form filler may ask for facts: only the provider the user chose in the
// assistant settings, through the desktop's assistant bridge. Supporting documents hold names
// and identity numbers, so with no provider chosen, or no bridge, nothing is sent.
import type { AiComplete } from "../smartForms";

const PROVIDERS = new Set(["chatgpt", "claude", "local", "other", "quenlow"]);
export const FORM_CONTEXT_NAME = "Form_Supporting_Context.txt";
export const FORM_EXTRACTION_MESSAGE =
  'Extract ONLY facts explicitly stated in the numbered lines in the document. Return ONLY valid JSON: {"extractions":[{"factId":"...","value":"...","lineIndex":1,"quote":"exact substring from that line"}]}';
const ANSWER_LIMIT_MS = 25_000;

interface AiEvent {
  id?: unknown;
  type?: unknown;
  text?: unknown;
}

export interface AiBridge {
  ask(request: { id: string; provider: string; model: string; document: { name: string; text: string; truncated: boolean }; messages: { role: string; content: string }[] }): Promise<unknown>;
  onEvent(listener: (event: AiEvent) => void): () => void;
  cancel(id: string): Promise<unknown>;
}

function storedText(key: string): string | null {
  try {
    return window.localStorage.getItem(key);
  } catch {
    return null;
  }
}

function aiBridge(): AiBridge | null {
  const ai = (window.quenlowPdfDesktop as unknown as { ai?: Partial<AiBridge> } | undefined)?.ai;
  return ai && typeof ai.ask === "function" && typeof ai.onEvent === "function" && typeof ai.cancel === "function" ? (ai as AiBridge) : null;
}

// A random UUID, also where the page is not a secure context and randomUUID is missing.
function requestId(): string {
  if (typeof crypto.randomUUID === "function") return crypto.randomUUID();
  const b = crypto.getRandomValues(new Uint8Array(16));
  b[6] = (b[6] & 0x0f) | 0x40;
  b[8] = (b[8] & 0x3f) | 0x80;
  const hex = Array.from(b, (x) => x.toString(16).padStart(2, "0")).join("");
  return `${hex.slice(0, 8)}-${hex.slice(8, 12)}-${hex.slice(12, 16)}-${hex.slice(16, 20)}-${hex.slice(20)}`;
}

// The completion function for a fill, or null when no assistant may be asked.
export function formAssistant(): AiComplete | null {
  const provider = storedText("tarvik:ai-provider");
  const bridge = aiBridge();
  if (!bridge || provider === null || !PROVIDERS.has(provider)) return null;
  const model = storedText(`tarvik:ai-model:${provider}`) ?? "";
  return (prompt: string) =>
    new Promise<string>((resolve) => {
      const id = requestId();
      let text = "";
      let done = false;
      const finish = (answer: string) => {
        if (done) return;
        done = true;
        clearTimeout(timer);
        stop();
        resolve(answer);
      };
      const stop = bridge.onEvent((event) => {
        if (event?.id !== id) return;
        if (event.type === "delta") text += typeof event.text === "string" ? event.text : "";
        else finish(event.type === "error" ? "" : text);
      });
      const timer = setTimeout(() => {
        void bridge.cancel(id).catch(() => undefined);
        finish(text);
      }, ANSWER_LIMIT_MS);
      bridge
        .ask({ id, provider, model, document: { name: FORM_CONTEXT_NAME, text: prompt, truncated: false }, messages: [{ role: "user", content: FORM_EXTRACTION_MESSAGE }] })
        .catch(() => finish(""));
    });
}
