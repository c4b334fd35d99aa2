// The panel's conversations: one message list per provider for each document, kept in memory
// for the page's life and, for library documents, in the library's `ai` store.
import { inLibrary, request, STORES } from "../../storage/libraryDb";
import { isProvider, PROVIDERS, type Provider } from "../providers";

export interface PassageContext {
  page: number;
  text: string;
}

export interface MessageError {
  message: string;
  code?: string;
  link?: string;
  provider: Provider;
}

export interface PanelMessage {
  role: "user" | "assistant";
  content: string;
  context?: PassageContext;
  source?: { provider: Provider; model: string };
  error?: MessageError;
}

export type ConversationSet = Partial<Record<Provider, PanelMessage[]>>;

// Library documents by workspace key; others by their loaded PDF object, dropped once released.
const byKey = new Map<string, ConversationSet>();
const byPdf = new WeakMap<object, ConversationSet>();
const released = new WeakSet<object>();

export function memoryConversations(key: string | null, pdf: object | null): ConversationSet | undefined {
  if (key !== null) return byKey.get(key);
  return pdf ? byPdf.get(pdf) : undefined;
}

export function rememberConversations(key: string | null, pdf: object | null, set: ConversationSet): void {
  if (key !== null) byKey.set(key, set);
  else if (pdf && !released.has(pdf)) byPdf.set(pdf, set);
}

export function releasePdfConversations(pdf: object): void {
  released.add(pdf);
  byPdf.delete(pdf);
}

// A revision loads the same document into a new PDF object: the conversation goes with it.
export function carryPdfConversations(from: object, to: object): void {
  if (from === to) return;
  const set = byPdf.get(from);
  releasePdfConversations(from);
  if (set && !released.has(to)) byPdf.set(to, set);
}

export function resetConversationMemoryForTests(): void {
  byKey.clear();
}

// A set without empty lists, so that "has a conversation" reads off the keys.
export function withConversation(set: ConversationSet, provider: Provider, messages: PanelMessage[]): ConversationSet {
  const out: ConversationSet = { ...set };
  if (messages.length > 0) out[provider] = messages;
  else delete out[provider];
  return out;
}

// Starting from memory: answers that never got text or an error are leftovers of a request
// that no longer runs.
export function dropUnfinished(set: ConversationSet): ConversationSet {
  let out: ConversationSet = {};
  for (const provider of PROVIDERS) {
    const list = (set[provider] ?? []).filter((m) => !(m.role === "assistant" && m.content === "" && !m.error));
    out = withConversation(out, provider, list);
  }
  return out;
}

export interface StoredMessage {
  role: "user" | "assistant";
  content: string;
  context?: PassageContext;
  source?: { provider: Provider; model: string };
  provider: Provider;
}

// All conversations in provider order, reduced to what is kept; failed and empty messages stay out.
export function flattenConversations(set: ConversationSet): StoredMessage[] {
  const out: StoredMessage[] = [];
  for (const provider of PROVIDERS) {
    for (const m of set[provider] ?? []) {
      if (m.error || m.content === "") continue;
      const stored: StoredMessage = { role: m.role, content: m.content, provider };
      if (m.context) stored.context = m.context;
      if (m.source) stored.source = m.source;
      out.push(stored);
    }
  }
  return out;
}

function asContext(value: unknown): PassageContext | undefined {
  const v = value as { page?: unknown; text?: unknown } | null;
  if (!v || typeof v !== "object" || typeof v.text !== "string") return undefined;
  return { page: typeof v.page === "number" && Number.isFinite(v.page) ? v.page : 1, text: v.text };
}

// `regroupConversation`: walking back from the end, an answer belongs to its provider, else its
// source's, else the chosen one; a question to its own, else to that of the nearest later answer.
export function regroupConversation(stored: readonly unknown[], current: Provider): ConversationSet {
  const lists = Object.fromEntries(PROVIDERS.map((p) => [p, [] as PanelMessage[]])) as Record<Provider, PanelMessage[]>;
  let next: Provider = current;
  for (let i = stored.length - 1; i >= 0; i--) {
    const raw = stored[i] as Record<string, unknown> | null;
    if (!raw || typeof raw !== "object" || (raw.role !== "user" && raw.role !== "assistant") || typeof raw.content !== "string") continue;
    const source = raw.source as { provider?: unknown; model?: unknown } | undefined;
    let owner: Provider;
    if (raw.role === "assistant") {
      owner = isProvider(raw.provider) ? raw.provider : isProvider(source?.provider) ? source!.provider as Provider : current;
      next = owner;
    } else {
      owner = isProvider(raw.provider) ? raw.provider : next;
    }
    const message: PanelMessage = { role: raw.role, content: raw.content };
    const context = asContext(raw.context);
    if (context) message.context = context;
    if (source && isProvider(source.provider)) message.source = { provider: source.provider, model: typeof source.model === "string" ? source.model : "" };
    lists[owner].unshift(message);
  }
  let out: ConversationSet = {};
  for (const provider of PROVIDERS) out = withConversation(out, provider, lists[provider]);
  return out;
}

export async function loadStoredConversations(key: string, current: Provider): Promise<ConversationSet> {
  const record = (await inLibrary([STORES.ai], "readonly", (tx) => request(tx.objectStore(STORES.ai).get(key)))) as { messages?: unknown } | undefined;
  return regroupConversation(Array.isArray(record?.messages) ? record!.messages : [], current);
}

export async function storeConversations(key: string, set: ConversationSet, now = Date.now()): Promise<void> {
  const messages = flattenConversations(set);
  await inLibrary([STORES.ai], "readwrite", (tx) => {
    const store = tx.objectStore(STORES.ai);
    if (messages.length === 0) return request(store.delete(key)).then(() => undefined);
    return request(store.put({ id: key, messages, updatedAt: now })).then(() => undefined);
  });
}

// Step 1 of sending: a failed empty answer after its question goes with that question, and an
// unanswered question goes; what is sent is what has content and no error.
export function conversationBeforeSend(list: readonly PanelMessage[]): { kept: PanelMessage[]; sent: PanelMessage[] } {
  let kept = list.slice();
  const last = kept[kept.length - 1];
  const before = kept[kept.length - 2];
  if (last && last.role === "assistant" && last.error && last.content === "" && before?.role === "user") kept = kept.slice(0, -2);
  else if (last && last.role === "user") kept = kept.slice(0, -1);
  return { kept, sent: kept.filter((m) => m.content !== "" && !m.error) };
}

// The text of the answer to a question whose own actions were run without an assistant.
export function questionOnlyAnswer(result: {
  applied: boolean;
  summary?: string;
  reportMarkdown?: string;
  extractedTables?: { title: string; markdown: string }[];
}, firstIsUndo: boolean): string {
  if (result.reportMarkdown && result.reportMarkdown.trim() !== "") return result.reportMarkdown;
  const tables = result.extractedTables ?? [];
  if (tables.length > 0) return tables.map((t) => `#### ${t.title}\n\n${t.markdown}`).join("\n\n");
  if (result.applied && result.summary) return `Done — ${result.summary}.`;
  if (firstIsUndo) return "There are no recent PDF changes to undo.";
  if (result.summary) return result.summary;
  return "No matching items found in this PDF.";
}
