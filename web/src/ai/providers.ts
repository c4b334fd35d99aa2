// The assistant providers, the list of those offered in the panel, and the window events the
// provider settings send.
import { localStore } from "../shell/storage";

export const PROVIDERS = ["quenlow", "chatgpt", "claude", "local", "other"] as const;
export type Provider = (typeof PROVIDERS)[number];

export const PROVIDER_LABELS: Record<Provider, string> = {
  quenlow: "TarvikAI",
  chatgpt: "ChatGPT",
  claude: "Claude",
  local: "Local",
  other: "Custom API",
};

export const VISIBLE_PROVIDERS_KEY = "tarvik:visible-ai-providers";
export const ALL_FIVE_KEY = "tarvik:all-five-providers-v5";
export const OTHER_MIGRATED_KEY = "tarvik:other-provider-migrated-v2";
export const OTHER_BUDGET_KEY = "tarvik:other-ai-budget";
export const OTHER_LABEL_KEY = "tarvik:other-ai-label";
export const DEFAULT_PROVIDER_KEY = "tarvik:ai-provider";

export const OTHER_AI_CHANGED = "quenlowpdf:other-ai-changed";
export const VISIBLE_PROVIDERS_CHANGED = "quenlowpdf:visible-ai-providers-changed";

export function isProvider(value: unknown): value is Provider {
  return typeof value === "string" && (PROVIDERS as readonly string[]).includes(value);
}

function store(key: string, value: string): void {
  try {
    localStore.write(key, value);
  } catch {
    // A list that cannot be stored is still answered.
  }
}

function storeAll(): Provider[] {
  const all = [...PROVIDERS];
  store(VISIBLE_PROVIDERS_KEY, JSON.stringify(all));
  return all;
}

// `visible_ai_providers`: the providers offered in the panel, in the order stored.
export function visibleAiProviders(): Provider[] {
  if (localStore.read(ALL_FIVE_KEY) !== "1") {
    store(ALL_FIVE_KEY, "1");
    store(OTHER_MIGRATED_KEY, "1");
    return storeAll();
  }
  let parsed: unknown;
  try {
    parsed = JSON.parse(localStore.read(VISIBLE_PROVIDERS_KEY) ?? "");
  } catch {
    return storeAll();
  }
  if (!Array.isArray(parsed)) return storeAll();
  const known = parsed.filter(isProvider);
  if (known.length < 2) return storeAll();
  const list = Array.from(new Set(known));
  if (localStore.read(OTHER_MIGRATED_KEY) !== "1") {
    store(OTHER_MIGRATED_KEY, "1");
    if (!list.includes("other")) list.push("other");
    store(VISIBLE_PROVIDERS_KEY, JSON.stringify(list));
  }
  return list;
}

export function setVisibleAiProviders(list: readonly unknown[]): Provider[] {
  let next = Array.from(new Set(list.filter(isProvider)));
  if (next.length === 0) next = [...PROVIDERS];
  store(VISIBLE_PROVIDERS_KEY, JSON.stringify(next));
  window.dispatchEvent(new CustomEvent(VISIBLE_PROVIDERS_CHANGED, { detail: next }));
  return next;
}

export function defaultProvider(): Provider {
  const stored = localStore.read(DEFAULT_PROVIDER_KEY);
  return isProvider(stored) ? stored : "quenlow";
}

export interface ConversationMessage {
  role: "user" | "assistant";
  content: string;
  context?: string;
  provider?: Provider;
  source?: { provider?: Provider };
  [key: string]: unknown;
}

// One conversation per provider. Walking backwards, an assistant message belongs to its own
// provider and a user message to its own or to that of the answer after it.
export function splitByProvider(messages: readonly ConversationMessage[], current: Provider): Record<Provider, ConversationMessage[]> {
  const out = Object.fromEntries(PROVIDERS.map((p) => [p, [] as ConversationMessage[]])) as Record<Provider, ConversationMessage[]>;
  let next: Provider = current;
  for (let i = messages.length - 1; i >= 0; i--) {
    const message = messages[i];
    let owner: Provider;
    if (message.role === "assistant") {
      owner = isProvider(message.provider) ? message.provider : isProvider(message.source?.provider) ? message.source!.provider! : current;
      next = owner;
    } else {
      owner = isProvider(message.provider) ? message.provider : next;
    }
    out[owner].unshift(message);
  }
  return out;
}

export function joinByProvider(conversations: Partial<Record<Provider, readonly ConversationMessage[]>>): ConversationMessage[] {
  const out: ConversationMessage[] = [];
  for (const provider of PROVIDERS) for (const message of conversations[provider] ?? []) out.push({ ...message, provider });
  return out;
}
