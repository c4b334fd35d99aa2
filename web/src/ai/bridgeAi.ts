// The `ai` member of the desktop bridge: provider status, ChatGPT sign-in, the Claude and local
// model commands, the other-AI connection, and questions and image transcriptions whose results
// reach the listeners as AI events.
import { invoke, rawInvoke, rejectionText } from "../desktop/ipc";
import { ListenerSet } from "../desktop/listeners";
import { localStore } from "../shell/storage";
import { clearOther, isAnthropicHost, normaliseOtherModel, otherConnection, otherStatus, saveOther } from "./otherAi";
import { ASSISTANT_INSTRUCTIONS, HOSTED_INSTRUCTIONS_ADDENDUM, buildReferences, type QuestionDocument, type QuestionMessage } from "./reference";

export { buildReferences };
import type { Provider } from "./providers";

export interface AiEvent {
  id: string;
  type: "delta" | "done" | "error";
  text?: string;
  message?: string;
}



export type { QuestionDocument, QuestionMessage };

export interface QuestionRequest {
  id: string;
  provider: Provider | string;
  model?: string;
  document: QuestionDocument;
  messages: QuestionMessage[];
}

export interface ImageRequest {
  id: string;
  provider: Provider | string;
  model?: string;
  png: Uint8Array;
  format?: string;
  question?: string;
}

export const CLIENT_ID_KEY = "tarvikv2:client-id";
export const DEFAULT_LOCAL_MODEL = "gemma-4-12b-it-Q4_K_M";
const CLAUDE_SIGNED_OUT = "Claude is signed out. Sign in again to keep using your Claude plan.";

// The hosted service's origin is a build setting; empty, the service is not offered.
export function hostedOrigin(): string {
  const value = (import.meta.env?.VITE_TARVIK_HOSTED_AI_ORIGIN as string | undefined) ?? "";
  return value.trim().replace(/\/+$/, "");
}

const UUID = /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/i;

function randomUuid(): string {
  if (typeof crypto.randomUUID === "function") return crypto.randomUUID();
  const b = crypto.getRandomValues(new Uint8Array(16));
  b[6] = (b[6] & 0x0f) | 0x40;
  b[8] = (b[8] & 0x3f) | 0x80;
  const h = Array.from(b, (x) => x.toString(16).padStart(2, "0")).join("");
  return `${h.slice(0, 8)}-${h.slice(8, 12)}-${h.slice(12, 16)}-${h.slice(16, 20)}-${h.slice(20)}`;
}

export function installationId(): string {
  const stored = localStore.read(CLIENT_ID_KEY);
  if (stored !== null && stored.length === 36 && UUID.test(stored)) return stored;
  const fresh = randomUuid();
  try {
    localStore.write(CLIENT_ID_KEY, fresh);
  } catch {
    // Used for this request only.
  }
  return fresh;
}

function parseJson(value: unknown): unknown {
  if (typeof value !== "string") return value;
  try {
    return JSON.parse(value);
  } catch {
    return undefined;
  }
}

function record(value: unknown): Record<string, unknown> {
  return value && typeof value === "object" && !Array.isArray(value) ? (value as Record<string, unknown>) : {};
}

const str = (value: unknown): string => (typeof value === "string" ? value : "");

// Think sections and the white space after them come out; found with indexOf so a long answer
// with unclosed tags stays linear.
export function stripThink(text: string): string {
  let out = "";
  let at = 0;
  for (;;) {
    const open = text.indexOf("<think>", at);
    if (open < 0) break;
    const close = text.indexOf("</think>", open + 7);
    if (close < 0) break;
    out += text.slice(at, open);
    at = close + 8;
    while (at < text.length && /\s/.test(text[at])) at++;
  }
  return (out + text.slice(at)).trim();
}

export function localAnswerText(answer: unknown): string {
  const body = record(parseJson(answer));
  const choices = Array.isArray(body.choices) ? body.choices : [];
  const message = record(body.message);
  const candidates = [str(record(record(choices[0]).message).content), str(message.content), str(body.response)];
  const first = candidates.find((c) => c.trim() !== "") ?? "";
  const cleaned = stripThink(first);
  if (cleaned !== "") return cleaned;
  return str(message.thinking).trim();
}

export class RequestFailure {
  constructor(readonly message: string) {}
}

const fail = (message: string): never => {
  throw new RequestFailure(message);
};

interface Handle {
  cancelled: boolean;
}

function toBase64(bytes: Uint8Array): string {
  let out = "";
  for (let i = 0; i < bytes.length; i += 32_768) out += String.fromCharCode(...bytes.subarray(i, i + 32_768));
  return btoa(out);
}

function imageInstruction(format: string | undefined, question: string | undefined): string {
  if (format === "latex") {
    return "Transcribe all text and mathematics in this image as clean LaTeX. Answer with the LaTeX only: no code fences and no commentary.";
  }
  if (format === "markdown") {
    return "Transcribe this image as clean Markdown. Write mathematics as $...$ inline and $$...$$ for display.";
  }
  if (format === "ask" && question && question.trim() !== "") return question;
  return "Transcribe all text in this image exactly as it appears, as plain text.";
}

export function createBridgeAi() {
  const listeners = new ListenerSet<(event: AiEvent) => void>();
  const handles = new Map<string, Handle>();

  const emit = (event: AiEvent) => listeners.emit(event);

  async function chatgptStatus() {
    const fallback = { connected: false, email: "", name: "", welcomeSeen: false, encrypted: true };
    try {
      const parsed = parseJson(await invoke("tarvik_chatgpt_status"));
      return parsed && typeof parsed === "object" && !Array.isArray(parsed) ? parsed : fallback;
    } catch {
      return fallback;
    }
  }

  async function checkClaude(): Promise<Record<string, unknown>> {
    try {
      const parsed = parseJson(await invoke("tarvik_check_claude"));
      if (parsed && typeof parsed === "object" && !Array.isArray(parsed)) return parsed as Record<string, unknown>;
    } catch {
      // The unchecked answer below.
    }
    return { installed: false, loggedIn: false, unchecked: true };
  }

  function modelList(answer: unknown, managedDefault: boolean | null) {
    const body = record(parseJson(answer));
    const models = (Array.isArray(body.models) ? body.models : []).map((m) => {
      const item = record(m);
      const name = str(item.name);
      return { id: str(item.id) || name, name };
    });
    return {
      ok: models.length > 0,
      models,
      managedAvailable: managedDefault ?? body.managedAvailable === true,
      usingManaged: models.length > 0,
    };
  }

  const noLocal = () => ({ ok: false, models: [] as { id: string; name: string }[], managedAvailable: true, usingManaged: false });

  async function localModels() {
    try {
      return modelList(await invoke("tarvik_list_local_models"), null);
    } catch {
      return noLocal();
    }
  }

  async function startLocal() {
    try {
      return modelList(await invoke("tarvik_start_ollama"), true);
    } catch {
      return noLocal();
    }
  }

  async function hostedStatus() {
    const unavailable = (configured: boolean) => ({ available: false, configured, providerLabel: "TarvikAI", requestsPerDay: 50 });
    const origin = hostedOrigin();
    if (origin === "") return unavailable(false);
    try {
      const answer = record(parseJson(await invoke("tarvik_http_post_json", { url: origin + "/v1/status", method: "GET", body: "" })));
      if (Object.keys(answer).length === 0) return unavailable(true);
      const perDay = record(answer.limits).requestsPerDay;
      return {
        available: answer.available === true,
        configured: answer.configured !== false,
        providerLabel: str(answer.providerLabel) || "TarvikAI",
        requestsPerDay: typeof perDay === "number" && Number.isFinite(perDay) ? perDay : 50,
      };
    } catch {
      return unavailable(true);
    }
  }

  // The hosted answer read as an event stream, line by line, until a cancel.
  async function hostedStream(handle: Handle, id: string, body: unknown, defaultError: string, noAnswer: string): Promise<boolean> {
    const origin = hostedOrigin();
    if (origin === "") fail(noAnswer);
    const text = await invoke<unknown>("tarvik_http_post_json", { url: origin + "/v1/ask", method: "POST", body: JSON.stringify(body) });
    const stream = typeof text === "string" ? text : "";
    let delivered = false;
    let start = 0;
    while (start <= stream.length) {
      if (handle.cancelled) return false;
      let end = stream.indexOf("\n", start);
      if (end < 0) end = stream.length;
      const line = stream.slice(start, end).trim();
      start = end + 1;
      if (!line.startsWith("data:")) continue;
      let event: Record<string, unknown>;
      try {
        event = record(JSON.parse(line.slice(5)));
      } catch {
        continue;
      }
      if (event.type === "delta" && typeof event.text === "string" && event.text !== "") {
        delivered = true;
        emit({ id, type: "delta", text: event.text });
      } else if (event.type === "error") {
        if (typeof event.message !== "string") fail(defaultError);
        else if (event.message.includes("TarvikAI")) fail(event.message);
      }
    }
    if (handle.cancelled) return false;
    if (!delivered) fail(noAnswer);
    return true;
  }

  async function postOther(url: string, body: unknown, auth: { bearer?: string; anthropicKey?: string }): Promise<Record<string, unknown>> {
    const args: Record<string, unknown> = { url, method: "POST", body: JSON.stringify(body) };
    if (auth.bearer !== undefined) args.authHeader = "Bearer " + auth.bearer;
    if (auth.anthropicKey !== undefined) args.extraHeaders = ["x-api-key: " + auth.anthropicKey, "anthropic-version: 2023-06-01"];
    return record(parseJson(await invoke("tarvik_http_post_json", args)));
  }

  function anthropicText(answer: Record<string, unknown>): string {
    if (Array.isArray(answer.content)) {
      return answer.content
        .map(record)
        .filter((part) => part.type === "text" || typeof part.text === "string")
        .map((part) => str(part.text))
        .join("")
        .trim();
    }
    return chatText(answer);
  }

  const chatText = (answer: Record<string, unknown>): string => {
    const choices = Array.isArray(answer.choices) ? answer.choices : [];
    return str(record(record(choices[0]).message).content).trim();
  };

  const anthropicAddress = (base: string) => isAnthropicHost(base) && !/\/openai$/i.test(base);
  const withSuffix = (base: string, suffix: string) => (base.endsWith(suffix) ? base : base + suffix);

  async function askOther(full: string): Promise<string> {
    const connection = await otherConnection();
    if (!connection) return fail("Please configure your API key first.");
    const base = connection.baseUrl.replace(/\/+$/, "");
    const model = normaliseOtherModel(base, connection.model);
    if (anthropicAddress(base)) {
      const answer = await postOther(
        withSuffix(base, "/messages"),
        { model, max_tokens: 4096, system: ASSISTANT_INSTRUCTIONS, messages: [{ role: "user", content: full }] },
        { anthropicKey: connection.key },
      );
      return anthropicText(answer) || fail("No response received from Claude API.");
    }
    const answer = await postOther(
      withSuffix(base, "/chat/completions"),
      { model, stream: false, messages: [{ role: "system", content: ASSISTANT_INSTRUCTIONS }, { role: "user", content: full }] },
      { bearer: connection.key },
    );
    return chatText(answer) || fail("The API returned an empty answer.");
  }

  async function askLocal(requestModel: string, reduced: string): Promise<string> {
    let model = requestModel.trim();
    try {
      const listed = modelList(await invoke("tarvik_start_ollama"), true).models.map((m) => m.id);
      if (listed.length > 0 && (model === "" || !listed.includes(model))) model = listed[0];
    } catch {
      // The request goes to whatever model was named.
    }
    if (model === "") model = DEFAULT_LOCAL_MODEL;
    const messages = [
      { role: "system", content: ASSISTANT_INSTRUCTIONS },
      { role: "user", content: reduced },
    ];
    let answer: unknown;
    try {
      answer = await invoke("tarvik_local_chat", { body: JSON.stringify({ model, stream: false, think: false, messages }) });
    } catch {
      answer = await invoke("tarvik_local_chat", { body: JSON.stringify({ model, stream: false, messages }) });
    }
    return localAnswerText(answer) || fail("The local model returned an empty answer. Try asking again.");
  }

  async function run(id: string, work: (handle: Handle) => Promise<boolean>, defaultError: string): Promise<void> {
    const handle: Handle = { cancelled: false };
    handles.set(id, handle);
    try {
      if (await work(handle)) emit({ id, type: "done" });
    } catch (reason) {
      if (!handle.cancelled) {
        const message = reason instanceof RequestFailure ? reason.message : rejectionText(reason);
        emit({ id, type: "error", message: message.trim() !== "" && message !== "undefined" ? message : defaultError });
      }
    } finally {
      if (handles.get(id) === handle) handles.delete(id);
    }
  }

  function ask(request: QuestionRequest): Promise<boolean> {
    const id = String(request?.id ?? "");
    void run(
      id,
      async (handle) => {
        const { full, reduced } = buildReferences(request);
        const model = typeof request.model === "string" ? request.model : "";
        const one = (text: string) => {
          emit({ id, type: "delta", text });
          return true;
        };
        switch (request.provider) {
          case "quenlow":
            return hostedStream(
              handle,
              id,
              { instructions: ASSISTANT_INSTRUCTIONS + "\n\n" + HOSTED_INSTRUCTIONS_ADDENDUM, messages: [{ role: "user", content: full }], clientId: installationId() },
              "TarvikAI could not complete the request.",
              "No answer received from TarvikAI.",
            );
          case "chatgpt":
            return one(str(await invoke("tarvik_chatgpt_ask", { model, system: ASSISTANT_INSTRUCTIONS, input: full })));
          case "claude":
            return one(str(await invoke("tarvik_ask_claude", { system: ASSISTANT_INSTRUCTIONS, prompt: reduced })));
          case "local":
            return one(await askLocal(model, reduced));
          case "other":
            return one(await askOther(full));
          default:
            return fail("Provider not configured.");
        }
      },
      "Couldn't complete AI request.",
    );
    return Promise.resolve(true);
  }

  async function imageStatus(provider: string): Promise<{ available: boolean }> {
    const otherReady = async () => (await otherStatus()).configured;
    switch (provider) {
      case "quenlow":
        return { available: true };
      case "chatgpt":
        return { available: record(await chatgptStatus()).connected === true };
      case "other":
        return { available: await otherReady() };
      case "local":
        return { available: (await localModels()).models.length > 0 };
      case "claude": {
        const status = await checkClaude();
        return { available: (status.installed === true && status.loggedIn === true) || (await otherReady()) };
      }
      default:
        return { available: true };
    }
  }

  async function anthropicImage(base: string, model: string, key: string, image: string, text: string): Promise<string> {
    const answer = await postOther(
      withSuffix(base, "/messages"),
      {
        model,
        max_tokens: 2048,
        messages: [
          {
            role: "user",
            content: [
              { type: "image", source: { type: "base64", media_type: "image/png", data: image } },
              { type: "text", text },
            ],
          },
        ],
      },
      { anthropicKey: key },
    );
    return anthropicText(answer) || fail("No text returned from Claude API.");
  }

  function convertImage(request: ImageRequest): Promise<boolean> {
    const id = String(request?.id ?? "");
    void run(
      id,
      async (handle) => {
        const png = request.png instanceof Uint8Array ? request.png : new Uint8Array(0);
        const image = toBase64(png);
        const text = imageInstruction(request.format, request.question);
        const model = typeof request.model === "string" ? request.model : "";
        const one = (answer: string) => {
          emit({ id, type: "delta", text: answer });
          return true;
        };
        switch (request.provider) {
          case "quenlow":
            return hostedStream(
              handle,
              id,
              {
                instructions: text,
                messages: [{ role: "user", content: [{ type: "text", text }, { type: "image_url", image_url: { url: "data:image/png;base64," + image } }] }],
                clientId: installationId(),
              },
              "TarvikAI could not convert the image.",
              "No text returned from TarvikAI.",
            );
          case "chatgpt":
            return one(
              str(await invoke("tarvik_chatgpt_ask", { model, system: "You transcribe images of PDF pages accurately.", input: text, imageBase64: image })),
            );
          case "other": {
            const connection = await otherConnection();
            if (!connection) return fail("Please configure your API key in Ask AI first.");
            const base = connection.baseUrl.replace(/\/+$/, "");
            const chosen = normaliseOtherModel(base, model.trim() !== "" ? model : connection.model);
            if (anthropicAddress(base)) return one(await anthropicImage(base, chosen, connection.key, image, text));
            const answer = await postOther(
              withSuffix(base, "/chat/completions"),
              {
                model: chosen,
                stream: false,
                messages: [{ role: "user", content: [{ type: "text", text }, { type: "image_url", image_url: { url: "data:image/png;base64," + image } }] }],
              },
              { bearer: connection.key },
            );
            return one(chatText(answer) || fail("No text returned from API."));
          }
          case "local": {
            const answer = record(
              parseJson(
                await invoke("tarvik_local_chat", {
                  body: JSON.stringify({ model: model.trim() || "deepseek-r1:1.5b", stream: false, think: false, messages: [{ role: "user", content: text, images: [image] }] }),
                }),
              ),
            );
            const raw = str(record(answer.message).content) || str(answer.response);
            return one(
              stripThink(raw) || fail("This local model did not return text for the image (try a vision-capable model or TarvikAI / Custom API)."),
            );
          }
          case "claude": {
            try {
              return one(str(await rawInvoke("tarvik_ask_claude_image", png, { "x-tarvik-prompt": text })));
            } catch (reason) {
              const failure = rejectionText(reason);
              const connection = await otherConnection();
              if (connection && isAnthropicHost(connection.baseUrl)) {
                const base = connection.baseUrl.replace(/\/+$/, "");
                return one(await anthropicImage(base, normaliseOtherModel(base, connection.model), connection.key, image, text));
              }
              if (failure === CLAUDE_SIGNED_OUT) {
                await checkClaude();
                return fail(CLAUDE_SIGNED_OUT);
              }
              return fail(failure);
            }
          }
          default:
            return fail("Unsupported conversion provider.");
        }
      },
      "Couldn't convert the selected image.",
    );
    return Promise.resolve(true);
  }

  const pass = (command: string) => (args?: Record<string, unknown>) => invoke(command, args ?? {});

  return {
    status: async (provider?: string) => ({
      chatgpt: await chatgptStatus(),
      claude: provider === "claude" ? await checkClaude() : { installed: false, loggedIn: false, unchecked: true },
      other: await otherStatus(),
    }),
    hostedStatus,
    signInChatGPT: async () => {
      try {
        const status = record(parseJson(await invoke("tarvik_chatgpt_signin")));
        return { ok: status.connected === true, status };
      } catch (reason) {
        return { ok: false, error: rejectionText(reason) };
      }
    },
    signOutChatGPT: async () => {
      try {
        const parsed = parseJson(await invoke("tarvik_chatgpt_signout"));
        if (parsed && typeof parsed === "object" && !Array.isArray(parsed)) return parsed;
      } catch {
        // The signed-out default below.
      }
      return { connected: false, email: "", name: "", welcomeSeen: false, encrypted: true };
    },
    chatgptWelcomeSeen: async () => {
      try {
        await invoke("tarvik_chatgpt_welcome_seen");
      } catch {
        // Only a reminder; nothing to tell.
      }
      return true;
    },
    chatgptModels: async () => {
      try {
        return parseJson(await invoke("tarvik_chatgpt_models"));
      } catch (reason) {
        return { ok: false, error: typeof reason === "string" ? reason : "Couldn't load ChatGPT models." };
      }
    },
    claudeLoginStart: pass("tarvik_claude_login_start"),
    claudeLoginState: pass("tarvik_claude_login_state"),
    claudeLoginCode: (args: { code: string }) => invoke("tarvik_claude_login_code", { code: args?.code }),
    claudeLoginCancel: pass("tarvik_claude_login_cancel"),
    claudeLogout: pass("tarvik_claude_logout"),
    recheckClaude: pass("tarvik_check_claude"),
    saveOther,
    clearOther,
    localModels,
    startLocal,
    stopLocal: async () => {
      try {
        await invoke("tarvik_stop_local");
      } catch {
        // Stopping is best effort.
      }
      return noLocal();
    },
    ask,
    imageStatus,
    convertImage,
    cancel: async (id: string) => {
      const handle = handles.get(id);
      if (handle) handle.cancelled = true;
      return true;
    },
    onEvent: (listener: (event: AiEvent) => void) => listeners.add(listener),
  };
}

export type BridgeAi = ReturnType<typeof createBridgeAi>;

// Deltas for display, gathered per request and handed on once per animation frame.
export function createDeltaBatcher(
  deliver: (id: string, text: string) => void,
  schedule: (run: () => void) => unknown = (run) => requestAnimationFrame(run),
  unschedule: (token: unknown) => void = (token) => cancelAnimationFrame(token as number),
) {
  let pendingId: string | null = null;
  let pendingText = "";
  let token: unknown = null;
  const clearTimer = () => {
    if (token !== null) unschedule(token);
    token = null;
  };
  const flush = () => {
    clearTimer();
    if (pendingId === null) return;
    const id = pendingId;
    const text = pendingText;
    pendingId = null;
    pendingText = "";
    if (text !== "") deliver(id, text);
  };
  return {
    push(id: string, text: string) {
      if (pendingId !== null && pendingId !== id) flush();
      pendingId = id;
      pendingText += text;
      if (token === null) token = schedule(flush);
    },
    flush,
    discard() {
      clearTimer();
      pendingId = null;
      pendingText = "";
    },
  };
}
