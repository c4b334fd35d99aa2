import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import "fake-indexeddb/auto";
import { installFakeIpc, flush } from "./fakeIpc";
import { createBridgeAi, createDeltaBatcher, buildReferences, CLIENT_ID_KEY, type AiEvent, type QuestionRequest } from "../src/ai/bridgeAi";
import { OTHER_AI_KEY } from "../src/ai/otherAi";
import { ASSISTANT_INSTRUCTIONS, HOSTED_INSTRUCTIONS_ADDENDUM } from "../src/ai/reference";

const KEY = "sk-secret-KEY-123";

function question(provider: string, extra: Partial<QuestionRequest> = {}): QuestionRequest {
  return {
    id: "q1",
    provider,
    model: "",
    document: { name: "paper.pdf", text: "[Page 1]\nHello world\n\n", truncated: false, focused: false },
    messages: [{ role: "user", content: "What is this?" }],
    ...extra,
  };
}

// Runs one request and waits for its final event.
async function run(ai: ReturnType<typeof createBridgeAi>, start: () => Promise<boolean>, id = "q1"): Promise<AiEvent[]> {
  const events: AiEvent[] = [];
  const finished = new Promise<void>((resolve) => {
    ai.onEvent((event) => {
      if (event.id !== id) return;
      events.push(event);
      if (event.type !== "delta") resolve();
    });
  });
  expect(await start()).toBe(true);
  await Promise.race([finished, new Promise((r) => setTimeout(r, 500))]);
  await flush();
  return events;
}

// The native key store as the command answers it: held in memory here.
function keyStore(initial = "") {
  let key = initial;
  return (args: Record<string, unknown> | undefined) => {
    const action = args?.action;
    if (action === "set") key = String(args?.key ?? "");
    if (action === "clear") key = "";
    const answer: Record<string, unknown> = { hasKey: key !== "", persistent: true };
    if (action === "get") answer.key = key;
    return answer;
  };
}

let setItem: ReturnType<typeof vi.spyOn>;
let idbWrites: ReturnType<typeof vi.spyOn>[];

beforeEach(() => {
  localStorage.clear();
  setItem = vi.spyOn(Storage.prototype, "setItem");
  idbWrites = [vi.spyOn(IDBObjectStore.prototype, "put"), vi.spyOn(IDBObjectStore.prototype, "add")];
});

afterEach(() => {
  // No run ever writes the key into web storage or IndexedDB.
  for (const call of setItem.mock.calls) expect(String(call[1])).not.toContain(KEY);
  for (const spy of idbWrites) {
    for (const call of spy.mock.calls) expect(JSON.stringify(call)).not.toContain(KEY);
    spy.mockRestore();
  }
  setItem.mockRestore();
  vi.unstubAllEnvs();
  delete (window as { __TARVIK_IPC__?: unknown }).__TARVIK_IPC__;
});

describe("references", () => {
  it("builds the full and the reduced reference", () => {
    const messages = Array.from({ length: 9 }, (_, i) => ({ role: i % 2 ? "assistant" : "user", content: `m${i}` }));
    const text = "😀".repeat(18_000) + "x".repeat(10);
    const { full, reduced } = buildReferences(question("claude", { messages, document: { name: "a.pdf", text, truncated: false, focused: "yes" as unknown as boolean } }));
    const f = JSON.parse(full);
    const r = JSON.parse(reduced);
    expect(f.document).toEqual({ name: "a.pdf", text, truncated: false, focused: false });
    expect(f.conversation).toHaveLength(9);
    expect(r.document.text.length).toBe(36_000);
    expect(r.document.truncated).toBe(true);
    expect(r.conversation.map((m: { content: string }) => m.content)).toEqual(["m3", "m4", "m5", "m6", "m7", "m8"]);
    // An odd cut does not split a pair.
    const odd = JSON.parse(buildReferences(question("claude", { document: { name: "", text: "a" + "😀".repeat(20_000), truncated: false, focused: false } })).reduced);
    expect(odd.document.text.length).toBe(35_999);
  });
});

describe("other AI", () => {
  it.each([
    ["https://api.anthropic.com/v1", "https://api.anthropic.com/v1/messages", "anthropic"],
    ["https://api.anthropic.com/v1/messages/", "https://api.anthropic.com/v1/messages", "anthropic"],
    ["https://api.anthropic.com/openai", "https://api.anthropic.com/openai/chat/completions", "openai"],
    ["https://openrouter.ai/api/v1/", "https://openrouter.ai/api/v1/chat/completions", "openai"],
    ["https://example.test/v1/chat/completions", "https://example.test/v1/chat/completions", "openai"],
  ])("%s is asked at %s in the %s form", async (baseUrl, url, form) => {
    localStorage.setItem(OTHER_AI_KEY, JSON.stringify({ baseUrl, model: "gpt-4o" }));
    const fake = installFakeIpc({
      tarvik_other_ai_key: keyStore(KEY),
      tarvik_http_post_json: () =>
        form === "anthropic"
          ? JSON.stringify({ content: [{ type: "text", text: "Hi " }, { type: "tool_use" }, { text: "there" }] })
          : JSON.stringify({ choices: [{ message: { content: " Hi there " } }] }),
    });
    const ai = createBridgeAi();
    const events = await run(ai, () => ai.ask(question("other")));
    expect(events).toEqual([
      { id: "q1", type: "delta", text: "Hi there" },
      { id: "q1", type: "done" },
    ]);
    const [call] = fake.of("tarvik_http_post_json");
    const args = call.args as Record<string, unknown>;
    const body = JSON.parse(String(args.body));
    expect(args.url).toBe(url);
    expect(args.method).toBe("POST");
    if (form === "anthropic") {
      expect(args.authHeader).toBeUndefined();
      expect(args.extraHeaders).toEqual(["x-api-key: " + KEY, "anthropic-version: 2023-06-01"]);
      expect(body).toMatchObject({ model: "claude-haiku-5-5", max_tokens: 4096, system: ASSISTANT_INSTRUCTIONS });
      expect(body.messages).toHaveLength(1);
      // The stored model was normalised and written back.
      expect(JSON.parse(localStorage.getItem(OTHER_AI_KEY)!).model).toBe("claude-haiku-5-5");
    } else {
      expect(args.authHeader).toBe("Bearer " + KEY);
      expect(args.extraHeaders).toBeUndefined();
      expect(body.stream).toBe(false);
      expect(body.messages[0]).toEqual({ role: "system", content: ASSISTANT_INSTRUCTIONS });
    }
    expect(JSON.parse(body.messages[body.messages.length - 1].content).document.name).toBe("paper.pdf");
  });

  it("fails without a key, and with empty answers", async () => {
    installFakeIpc({ tarvik_other_ai_key: keyStore("") });
    const ai = createBridgeAi();
    expect(await run(ai, () => ai.ask(question("other")))).toEqual([{ id: "q1", type: "error", message: "Please configure your API key first." }]);

    localStorage.setItem(OTHER_AI_KEY, JSON.stringify({ baseUrl: "https://api.anthropic.com/v1", model: "" }));
    installFakeIpc({ tarvik_other_ai_key: keyStore(KEY), tarvik_http_post_json: () => JSON.stringify({ content: [] }) });
    expect((await run(ai, () => ai.ask(question("other"))))[0].message).toBe("No response received from Claude API.");

    localStorage.setItem(OTHER_AI_KEY, JSON.stringify({ baseUrl: "https://x.test/v1", model: "m" }));
    installFakeIpc({ tarvik_other_ai_key: keyStore(KEY), tarvik_http_post_json: () => "{}" });
    expect((await run(ai, () => ai.ask(question("other"))))[0].message).toBe("The API returned an empty answer.");

    installFakeIpc({ tarvik_other_ai_key: keyStore(KEY), tarvik_http_post_json: () => Promise.reject("AI service returned HTTP 500") });
    expect(await run(ai, () => ai.ask(question("other")))).toEqual([{ id: "q1", type: "error", message: "AI service returned HTTP 500" }]);
  });

  it("hands a stray key in the record to the secret storage and drops it", async () => {
    localStorage.setItem(OTHER_AI_KEY, JSON.stringify({ baseUrl: "https://api.openai.com/v1", model: "claude-x", apiKey: ` ${KEY} ` }));
    setItem.mockClear();
    const fake = installFakeIpc({ tarvik_other_ai_key: keyStore("") });
    const ai = createBridgeAi();
    const status = (await ai.status("chatgpt")).other;
    expect(fake.of("tarvik_other_ai_key")[0].args).toEqual({ action: "set", key: KEY });
    expect(localStorage.getItem(OTHER_AI_KEY)).toBe(JSON.stringify({ baseUrl: "https://api.openai.com/v1", model: "gpt-4o-mini" }));
    expect(status).toEqual({ configured: true, baseUrl: "https://api.openai.com/v1", model: "gpt-4o-mini", hasKey: true, persistent: true });
    // The status never fetches the key itself.
    expect(fake.of("tarvik_other_ai_key").map((c) => c.args?.action)).not.toContain("get");
  });

  it("saves, keeps the key on an empty field, and clears", async () => {
    const fake = installFakeIpc({ tarvik_other_ai_key: keyStore("") });
    const ai = createBridgeAi();
    expect(await ai.saveOther({ baseUrl: " https://api.deepseek.com/v1 ", model: "gpt-4o", apiKey: ` ${KEY}` })).toMatchObject({ configured: true, model: "deepseek-chat", hasKey: true });
    expect(await ai.saveOther({ baseUrl: "https://api.deepseek.com/v1", model: "deepseek-reasoner", apiKey: "" })).toMatchObject({ configured: true, model: "deepseek-reasoner" });
    expect(fake.of("tarvik_other_ai_key").filter((c) => c.args?.action === "set")).toHaveLength(1);
    expect(await ai.clearOther()).toEqual({ configured: false, baseUrl: "https://openrouter.ai/api/v1", model: "openai/gpt-4o-mini", hasKey: false, persistent: true });
    expect(localStorage.getItem(OTHER_AI_KEY)).toBeNull();
  });

  it("reports a key held only in memory", async () => {
    installFakeIpc({ tarvik_other_ai_key: () => ({ hasKey: true, persistent: false }) });
    localStorage.setItem(OTHER_AI_KEY, JSON.stringify({ baseUrl: "https://x.test/v1", model: "m" }));
    expect((await createBridgeAi().status()).other).toMatchObject({ configured: true, persistent: false });
  });
});

describe("hosted service", () => {
  const stream = (...lines: string[]) => lines.join("\n");

  it("answers the preparing status without a request when no origin is built in", async () => {
    const fake = installFakeIpc({});
    expect(await createBridgeAi().hostedStatus()).toEqual({ available: false, configured: false, providerLabel: "TarvikAI", requestsPerDay: 50 });
    expect(fake.calls).toHaveLength(0);
  });

  it.each([
    [{ available: true, providerLabel: "X", limits: { requestsPerDay: 7 } }, { available: true, configured: true, providerLabel: "X", requestsPerDay: 7 }],
    [{ available: "yes", configured: false }, { available: false, configured: false, providerLabel: "TarvikAI", requestsPerDay: 50 }],
    ["not json", { available: false, configured: true, providerLabel: "TarvikAI", requestsPerDay: 50 }],
  ])("reads the status %j", async (answer, expected) => {
    vi.stubEnv("VITE_TARVIK_HOSTED_AI_ORIGIN", "http://127.0.0.1:8123/");
    const fake = installFakeIpc({ tarvik_http_post_json: () => (typeof answer === "string" ? answer : JSON.stringify(answer)) });
    expect(await createBridgeAi().hostedStatus()).toEqual(expected);
    expect(fake.calls[0].args).toEqual({ url: "http://127.0.0.1:8123/v1/status", method: "GET", body: "" });
  });

  it.each([
    [stream('data: {"type":"delta","text":"A"}', "data: {not json", "event: x", ' data: {"type":"delta","text":""}', 'data: {"type":"delta","text":"B"}'), ["A", "B"], null],
    [stream('data: {"type":"error"}'), [], "TarvikAI could not complete the request."],
    [stream('data: {"type":"error","message":"Quota reached."}'), [], "No answer received from TarvikAI."],
    [stream('data: {"type":"delta","text":"A"}', 'data: {"type":"error","message":"TarvikAI is busy."}'), ["A"], "TarvikAI is busy."],
  ])("reads the event stream %#", async (answer, deltas, error) => {
    vi.stubEnv("VITE_TARVIK_HOSTED_AI_ORIGIN", "http://127.0.0.1:8123");
    localStorage.setItem(CLIENT_ID_KEY, "not-a-uuid");
    const fake = installFakeIpc({ tarvik_http_post_json: () => answer });
    const ai = createBridgeAi();
    const events = await run(ai, () => ai.ask(question("quenlow")));
    expect(events.filter((e) => e.type === "delta").map((e) => e.text)).toEqual(deltas);
    expect(events.filter((e) => e.type !== "delta")).toEqual([error === null ? { id: "q1", type: "done" } : { id: "q1", type: "error", message: error }]);
    const args = fake.calls[0].args as Record<string, string>;
    expect(args.url).toBe("http://127.0.0.1:8123/v1/ask");
    const body = JSON.parse(args.body);
    expect(body.instructions).toBe(ASSISTANT_INSTRUCTIONS + "\n\n" + HOSTED_INSTRUCTIONS_ADDENDUM);
    expect(body.clientId).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
    expect(localStorage.getItem(CLIENT_ID_KEY)).toBe(body.clientId);
  });

  it("stops reading at a cancel and sends no error", async () => {
    vi.stubEnv("VITE_TARVIK_HOSTED_AI_ORIGIN", "http://127.0.0.1:8123");
    installFakeIpc({ tarvik_http_post_json: () => stream('data: {"type":"delta","text":"A"}', 'data: {"type":"delta","text":"B"}', 'data: {"type":"error"}') });
    const ai = createBridgeAi();
    const events: AiEvent[] = [];
    ai.onEvent((event) => {
      events.push(event);
      if (event.type === "delta") void ai.cancel("q1");
    });
    await ai.ask(question("quenlow"));
    await flush();
    await flush();
    expect(events).toEqual([{ id: "q1", type: "delta", text: "A" }]);
  });
});

describe("ChatGPT, Claude and local models", () => {
  it("asks ChatGPT with the full reference and Claude with the reduced one", async () => {
    const fake = installFakeIpc({ tarvik_chatgpt_ask: () => "Answer", tarvik_ask_claude: () => "Claude says" });
    const ai = createBridgeAi();
    expect(await run(ai, () => ai.ask(question("chatgpt", { model: "gpt-5" })))).toEqual([
      { id: "q1", type: "delta", text: "Answer" },
      { id: "q1", type: "done" },
    ]);
    const chat = fake.of("tarvik_chatgpt_ask")[0].args as Record<string, string>;
    expect(chat.model).toBe("gpt-5");
    expect(chat.system).toBe(ASSISTANT_INSTRUCTIONS);
    expect(chat.input).toBe(buildReferences(question("chatgpt")).full);
    await run(ai, () => ai.ask(question("claude")));
    expect(fake.of("tarvik_ask_claude")[0].args).toEqual({ system: ASSISTANT_INSTRUCTIONS, prompt: buildReferences(question("claude")).reduced });
  });

  it("passes a native failure on as the error, and one event per request", async () => {
    installFakeIpc({ tarvik_ask_claude: () => Promise.reject("Claude is signed out. Sign in again to keep using your Claude plan.") });
    const ai = createBridgeAi();
    expect(await run(ai, () => ai.ask(question("claude")))).toEqual([{ id: "q1", type: "error", message: "Claude is signed out. Sign in again to keep using your Claude plan." }]);
    expect(await run(ai, () => ai.ask(question("nobody")))).toEqual([{ id: "q1", type: "error", message: "Provider not configured." }]);
    installFakeIpc({ tarvik_chatgpt_ask: () => Promise.reject("") });
    expect(await run(ai, () => ai.ask(question("chatgpt")))).toEqual([{ id: "q1", type: "error", message: "Couldn't complete AI request." }]);
  });

  it("a listener that throws does not stop the others", async () => {
    installFakeIpc({ tarvik_chatgpt_ask: () => "x" });
    const ai = createBridgeAi();
    ai.onEvent(() => {
      throw new Error("boom");
    });
    expect((await run(ai, () => ai.ask(question("chatgpt")))).map((e) => e.type)).toEqual(["delta", "done"]);
  });

  it.each([
    [{ choices: [{ message: { content: "<think>hm</think>\n\n Final " } }] }, "Final"],
    [{ message: { content: "<think>only thoughts</think>", thinking: " The thinking " } }, "The thinking"],
    [{ response: "Plain" }, "Plain"],
    [{ message: { content: "  " } }, null],
  ])("reads the local answer %j", async (answer, text) => {
    const fake = installFakeIpc({
      tarvik_start_ollama: () => JSON.stringify({ models: [{ id: "llama3", name: "Llama 3" }], managedAvailable: true }),
      tarvik_local_chat: () => JSON.stringify(answer),
    });
    const ai = createBridgeAi();
    const events = await run(ai, () => ai.ask(question("local", { model: "missing" })));
    if (text === null) expect(events).toEqual([{ id: "q1", type: "error", message: "The local model returned an empty answer. Try asking again." }]);
    else expect(events).toEqual([{ id: "q1", type: "delta", text }, { id: "q1", type: "done" }]);
    const body = JSON.parse(String(fake.of("tarvik_local_chat")[0].args!.body));
    expect(body).toMatchObject({ model: "llama3", stream: false, think: false });
    expect(body.messages[0]).toEqual({ role: "system", content: ASSISTANT_INSTRUCTIONS });
    expect(JSON.parse(body.messages[1].content).document.truncated).toBe(true);
  });

  it("asks the local model once more without think, and uses the default model", async () => {
    let calls = 0;
    const fake = installFakeIpc({
      tarvik_start_ollama: () => Promise.reject("No local AI server is running on 127.0.0.1 (ports 8080, 1234, or 11434)"),
      tarvik_local_chat: () => (++calls === 1 ? Promise.reject("think is not supported") : JSON.stringify({ response: "ok" })),
    });
    const ai = createBridgeAi();
    expect((await run(ai, () => ai.ask(question("local"))))[0]).toEqual({ id: "q1", type: "delta", text: "ok" });
    const bodies = fake.of("tarvik_local_chat").map((c) => JSON.parse(String(c.args!.body)));
    expect(bodies[0]).toMatchObject({ model: "gemma-4-12b-it-Q4_K_M", think: false });
    expect("think" in bodies[1]).toBe(false);
  });

  it("lists local models and answers the fallbacks", async () => {
    installFakeIpc({
      tarvik_list_local_models: () => JSON.stringify({ models: [{ name: "qwen:7b", port: 11434 }], protocol: "ollama", managedAvailable: false }),
      tarvik_stop_local: () => Promise.reject("x"),
    });
    const ai = createBridgeAi();
    expect(await ai.localModels()).toEqual({ ok: true, models: [{ id: "qwen:7b", name: "qwen:7b" }], managedAvailable: false, usingManaged: true });
    expect(await ai.startLocal()).toEqual({ ok: false, models: [], managedAvailable: true, usingManaged: false });
    expect(await ai.stopLocal()).toEqual({ ok: false, models: [], managedAvailable: true, usingManaged: false });
  });

  it("answers the status defaults when the commands fail", async () => {
    installFakeIpc({ tarvik_chatgpt_status: () => "garbage", tarvik_chatgpt_models: () => Promise.reject("Sign in to ChatGPT first.") });
    const ai = createBridgeAi();
    const status = await ai.status("claude");
    expect(status.chatgpt).toEqual({ connected: false, email: "", name: "", welcomeSeen: false, encrypted: true });
    expect(status.claude).toEqual({ installed: false, loggedIn: false, unchecked: true });
    expect(await ai.chatgptModels()).toEqual({ ok: false, error: "Sign in to ChatGPT first." });
    expect(await ai.signInChatGPT()).toEqual({ ok: false, error: "Command tarvik_chatgpt_signin not found" });
    expect(await ai.chatgptWelcomeSeen()).toBe(true);
  });
});

describe("images", () => {
  const png = new Uint8Array(70_000).map((_, i) => i % 256);
  const base64 = Buffer.from(png).toString("base64");

  it("sends the image to ChatGPT, a custom API and the Claude tool", async () => {
    localStorage.setItem(OTHER_AI_KEY, JSON.stringify({ baseUrl: "https://x.test/v1", model: "m" }));
    const fake = installFakeIpc({
      tarvik_chatgpt_ask: () => "text",
      tarvik_other_ai_key: keyStore(KEY),
      tarvik_http_post_json: () => JSON.stringify({ choices: [{ message: { content: "api text" } }] }),
      tarvik_ask_claude_image: () => "claude text",
    });
    const ai = createBridgeAi();
    await run(ai, () => ai.convertImage({ id: "q1", provider: "chatgpt", png, format: "latex" }));
    const chat = fake.of("tarvik_chatgpt_ask")[0].args as Record<string, string>;
    expect(chat.imageBase64).toBe(base64);
    expect(chat.system).toBe("You transcribe images of PDF pages accurately.");
    expect(chat.input).toMatch(/LaTeX/);
    expect((await run(ai, () => ai.convertImage({ id: "q1", provider: "other", png, format: "ask", question: "What is x?" })))[0].text).toBe("api text");
    const body = JSON.parse(String(fake.of("tarvik_http_post_json")[0].args!.body));
    expect(body.messages[0].content).toEqual([
      { type: "text", text: "What is x?" },
      { type: "image_url", image_url: { url: "data:image/png;base64," + base64 } },
    ]);
    await run(ai, () => ai.convertImage({ id: "q1", provider: "claude", png, format: "markdown" }));
    const claude = fake.of("tarvik_ask_claude_image")[0];
    expect(claude.options?.body).toBe(png);
    expect(decodeURIComponent(claude.options!.headers!["x-tarvik-prompt"])).toMatch(/Markdown/);
  });

  it("falls back from the Claude tool to an Anthropic connection", async () => {
    localStorage.setItem(OTHER_AI_KEY, JSON.stringify({ baseUrl: "https://api.anthropic.com/v1", model: "claude-sonnet" }));
    const fake = installFakeIpc({
      tarvik_ask_claude_image: () => Promise.reject("Claude CLI could not complete the request."),
      tarvik_other_ai_key: keyStore(KEY),
      tarvik_http_post_json: () => JSON.stringify({ content: [{ type: "text", text: "from api" }] }),
    });
    const ai = createBridgeAi();
    expect((await run(ai, () => ai.convertImage({ id: "q1", provider: "claude", png })))[0].text).toBe("from api");
    const body = JSON.parse(String(fake.of("tarvik_http_post_json")[0].args!.body));
    expect(body.model).toBe("claude-sonnet-5-5");
    expect(body.max_tokens).toBe(2048);
    expect(body.messages[0].content[0]).toEqual({ type: "image", source: { type: "base64", media_type: "image/png", data: base64 } });
  });

  it("refreshes the Claude state when the tool is signed out", async () => {
    const fake = installFakeIpc({
      tarvik_ask_claude_image: () => Promise.reject("Claude is signed out. Sign in again to keep using your Claude plan."),
      tarvik_other_ai_key: keyStore(""),
      tarvik_check_claude: () => ({ installed: true, loggedIn: false }),
    });
    const ai = createBridgeAi();
    expect(await run(ai, () => ai.convertImage({ id: "q1", provider: "claude", png }))).toEqual([
      { id: "q1", type: "error", message: "Claude is signed out. Sign in again to keep using your Claude plan." },
    ]);
    expect(fake.of("tarvik_check_claude")).toHaveLength(1);
    expect(await run(ai, () => ai.convertImage({ id: "q1", provider: "x", png }))).toEqual([{ id: "q1", type: "error", message: "Unsupported conversion provider." }]);
  });

  it("tells which providers take images", async () => {
    installFakeIpc({
      tarvik_chatgpt_status: () => JSON.stringify({ connected: true }),
      tarvik_other_ai_key: keyStore(""),
      tarvik_list_local_models: () => JSON.stringify({ models: [] }),
      tarvik_check_claude: () => ({ installed: true, loggedIn: true }),
    });
    const ai = createBridgeAi();
    const answers = await Promise.all(["quenlow", "chatgpt", "claude", "local", "other", "else"].map((p) => ai.imageStatus(p)));
    expect(answers.map((a) => a.available)).toEqual([true, true, true, false, false, true]);
  });
});

describe("delta batcher", () => {
  it("gathers per request, hands on at a frame, on another id, on flush; discard drops", () => {
    const delivered: [string, string][] = [];
    const frames: (() => void)[] = [];
    const batcher = createDeltaBatcher(
      (id, text) => delivered.push([id, text]),
      (run) => frames.push(run),
      () => undefined,
    );
    batcher.push("a", "He");
    batcher.push("a", "llo");
    expect(delivered).toEqual([]);
    frames.shift()!();
    expect(delivered).toEqual([["a", "Hello"]]);
    batcher.push("a", "1");
    batcher.push("b", "2");
    expect(delivered).toEqual([["a", "Hello"], ["a", "1"]]);
    batcher.flush();
    batcher.push("c", "gone");
    batcher.discard();
    frames.forEach((f) => f());
    expect(delivered).toEqual([["a", "Hello"], ["a", "1"], ["b", "2"]]);
  });
});
