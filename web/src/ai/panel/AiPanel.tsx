// The AI panel of one document view: provider tabs, the provider's card, the conversation with
// streamed answers and page citations, and the composer.
import { lazy, Suspense, useCallback, useEffect, useMemo, useRef, useState } from "react";
import type { DocumentController } from "../../workspace/documentController";
import { workspace } from "../../workspace/workspace";
import { t, tt } from "../../i18n/i18n";
import { copyText } from "../../shell/clipboard";
import { confirm } from "../../shell/dialogs";
import { localStore } from "../../shell/storage";
import { actionsFromRequest, answerForDisplay, isFormRequest, parseActions, type AssistantAction } from "../actions";
import { splitHeldActions, type AssistantActionResult } from "../executor";
import { ActionCard, HeldCard, mergeResults, type ActionRecord, type RedactRegions } from "./ActionCards";
import { ChatMenu, type ChatMenuState } from "./ChatMenu";
import { createDeltaBatcher, type AiEvent } from "../bridgeAi";
import { ClaudeAccountCard } from "../ClaudeAccountCard";
import { OtherConnection } from "../AskAiSettings";
import { isClaudeSignedOutMessage, markClaudeSignedOut, startClaudeLogin, useClaudeAccount, useClaudeRecheckOnFocus } from "../claudeAccount";
import { DEFAULT_PROVIDER_KEY, isProvider, PROVIDERS, setVisibleAiProviders, visibleAiProviders, VISIBLE_PROVIDERS_CHANGED, type Provider } from "../providers";
import { documentTextFor, TRIM_FAILURE, trimConversation } from "../reference";
import { NotesStore } from "../../marks/notes";
import { AnswerActions, type NotesTarget, type SummaryBridge } from "./AnswerActions";
import {
  conversationBeforeSend,
  dropUnfinished,
  loadStoredConversations,
  memoryConversations,
  rememberConversations,
  storeConversations,
  withConversation,
  type ConversationSet,
  type PanelMessage,
  type PassageContext,
} from "./conversations";
import { clampFontScale, localRecommendation, readFontScale, FONT_SCALE_KEY } from "./presentation";
import { AI_FONT_ZOOM } from "./attention";
import "./aiPanel.css";

const StreamedMarkdown = lazy(() => import("../../markdown/AiMarkdown").then((m) => ({ default: m.StreamedMarkdown })));

const LABELS: Record<Provider, () => string> = {
  quenlow: () => "TarvikAI",
  chatgpt: () => "ChatGPT",
  claude: () => "Claude",
  local: () => t("Local AI", "Yerel YZ"),
  other: () => t("Other API", "Diğer API"),
};
const CLAUDE_MODELS = ["", "sonnet", "opus", "haiku"];
const LONG_NOTICE = () =>
  t(
    "This document is long. Only its beginning is included in questions; later pages may be missing from answers.",
    "Bu belge uzun. Sorulara yalnızca başı katılır; sonraki sayfalar yanıtlarda eksik olabilir.",
  );
const NOT_SENT = () => t("Tarvik couldn't send that question.", "Tarvik bu soruyu gönderemedi.");
const NO_BRIDGE = () => t("Ask AI is available in the Tarvik desktop app.", "Yapay zekâya sor, Tarvik masaüstü uygulamasında kullanılabilir.");
export const CHATGPT_USAGE_PAGE = "https://chatgpt.com/#settings/Usage";
export const CLAUDE_USAGE_PAGE = "https://claude.ai/settings/usage";

const PROMPTS: { label: () => string; prompt: string }[] = [
  { label: () => t("Summarise with page citations", "Sayfa atıflarıyla özetle"), prompt: "Summarise the key arguments and findings in this document with exact 1-based page citations (p. N)." },
  { label: () => t("Extract tables (CSV / Excel / LaTeX)", "Tabloları çıkar (CSV / Excel / LaTeX)"), prompt: "Extract all tables in this PDF to CSV, Excel, and LaTeX." },
  { label: () => t("Verify numbers & equations", "Sayıları ve denklemleri doğrula"), prompt: "Verify numbers, percentages, basis points, equations, and table references across the PDF." },
  { label: () => t("Audit citations & references", "Atıfları ve kaynakları denetle"), prompt: "Audit all in-text citations against the References section and highlight any discrepancies." },
];
// Offered only when the panel has an executor.
const ACTION_PROMPTS: { label: () => string; prompt: string }[] = [
  {
    label: () => t("Highlight by meaning (topics)", "Anlama göre vurgula (konular)"),
    prompt: "Highlight all sentences where the authors discuss identification assumptions in yellow, and empirical results in green.",
  },
  { label: () => t("Fill form with my info", "Formu bilgilerimle doldur"), prompt: "Fill this form with my information:\n\n" },
];
// Questions whose own actions need no assistant.
const QUESTION_ONLY = new Set<AssistantAction["tool"]>(["undo", "extract_table", "audit_citations", "verify_numbers", "semantic_annotate"]);
type Executor = (actions: AssistantAction[]) => Promise<AssistantActionResult>;

type Bridge = NonNullable<Window["quenlowPdfDesktop"]>["ai"];
const bridgeAi = (): Bridge | undefined => (typeof window === "undefined" ? undefined : window.quenlowPdfDesktop?.ai);

interface Status {
  chatgpt: { connected?: boolean; email?: string; welcomeSeen?: boolean };
  other: { configured?: boolean; model?: string; baseUrl?: string };
}

interface LocalState {
  ok: boolean;
  models: { id: string; name: string }[];
  managedAvailable: boolean;
  busy: boolean;
  failed: boolean;
}

export interface AiPanelSnapshot {
  provider: Provider;
  ready: boolean;
  running: Provider[];
  notice: string | null;
  longDocument: boolean;
  held: number;
  conversations: Partial<Record<Provider, { role: string; content: string; error: string | null }[]>>;
}

// The panels on screen by view id, for the test build's driver.
export const panelSnapshots = new Map<string, () => AiPanelSnapshot>();

function storedModel(provider: Provider): string {
  return localStore.read(`tarvik:ai-model:${provider}`) ?? "";
}
function storeValue(key: string, value: string): void {
  try {
    localStore.write(key, value);
  } catch {
    // Kept for this panel only.
  }
}

function startProvider(visible: Provider[]): Provider {
  const stored = localStore.read(DEFAULT_PROVIDER_KEY);
  if (isProvider(stored) && visible.includes(stored)) return stored;
  return visible[0] ?? "quenlow";
}

const CHAT_DRAFT = "quenlowpdf:chat-draft";
const CHAT_CONVERSATION = "quenlowpdf:conversation";
const CHAT_REQUEST = "quenlowpdf:chat-request";

interface Props {
  view: DocumentController;
  background?: boolean;
  onClose(): void;
  // Applies actions to the document; without it answers' actions are not applied.
  executor?: Executor;
  // Opens an answer's redaction previews in the redaction workspace.
  onRedact?(regions: RedactRegions): void;
}

export function AiPanel({ view, background = false, onClose, executor, onRedact }: Props) {
  const doc = view.doc;
  const pdf = doc?.pdf.doc ?? null;
  // A second view of a document shares its base view's library record.
  const inLib = Boolean((workspace.mirrorOf(view) ?? view).libraryId) && !doc?.protected;
  const key = inLib && doc ? doc.key : null;
  const docId = doc?.key ?? "";
  const pageCount = doc?.pageCount ?? 0;
  const documentName = doc?.name ?? "document.pdf";
  const bridge = bridgeAi();
  const owner = useMemo(() => crypto.randomUUID(), []);

  const [visible, setVisible] = useState<Provider[]>(() => visibleAiProviders());
  const [provider, setProvider] = useState<Provider>(() => startProvider(visibleAiProviders()));
  const [models, setModels] = useState<Partial<Record<Provider, string>>>(() => Object.fromEntries(PROVIDERS.map((p) => [p, storedModel(p)])));
  const [chatgptModels, setChatgptModels] = useState<string[]>([]);
  const [conversations, setConversationsState] = useState<ConversationSet>(() => dropUnfinished(memoryConversations(key, pdf) ?? {}));
  const [loaded, setLoaded] = useState<boolean>(() => !key || memoryConversations(key, pdf) !== undefined);
  const [running, setRunning] = useState<Partial<Record<Provider, string>>>({});
  // Per message (provider and index): the executor's result, and actions held until Apply.
  const [actionResults, setActionResults] = useState<Record<string, ActionRecord>>({});
  const [heldActions, setHeldActions] = useState<Record<string, AssistantAction[]>>({});
  const [applying, setApplying] = useState(false);
  const [collapsedCards, setCollapsedCards] = useState<Record<string, boolean>>(readCollapsed);
  const [chatMenu, setChatMenu] = useState<ChatMenuState | null>(null);
  const rememberedSelection = useRef("");
  const answerTexts = useRef(new Map<string, string>());
  const ownRuns = useRef(new Map<string, { key: string; run: Promise<AssistantActionResult> }>());
  const requestKeys = useRef(new Map<string, { key: string; question: string; context: string; questions: string[] }>());
  const [draft, setDraftState] = useState("");
  const [notice, setNotice] = useState<string | null>(null);
  const [longDocument, setLongDocument] = useState(false);
  const [status, setStatus] = useState<Status | null>(null);
  const [hosted, setHosted] = useState<{ available: boolean; configured: boolean } | null>(null);
  const [local, setLocal] = useState<LocalState>({ ok: false, models: [], managedAvailable: false, busy: false, failed: false });
  const [summaryBusy, setSummaryBusy] = useState(false);
  const [fontScale, setFontScale] = useState(() => readFontScale(localStore.read(FONT_SCALE_KEY)));
  const [menuOpen, setMenuOpen] = useState(false);
  const [toast, setToast] = useState<string | null>(null);
  const claude = useClaudeAccount();
  useClaudeRecheckOnFocus(!background && provider === "claude");
  const context = view.aiContext;

  const composer = useRef<HTMLTextAreaElement>(null);
  const textFile = useRef<HTMLInputElement>(null);
  const area = useRef<HTMLDivElement>(null);
  const current = useRef(conversations);
  const runningRef = useRef(running);
  runningRef.current = running;
  const localGeneration = useRef(0);
  const batchers = useRef(new Map<string, ReturnType<typeof createDeltaBatcher>>());
  const requestProvider = useRef(new Map<string, Provider>());
  // Where each provider's answers of this panel begin: those render a task's worth at a time
  // as they come in, however fast; older ones render whole.
  const answeredFrom = useRef<Partial<Record<Provider, number>>>({});

  const showToast = (text: string) => {
    setToast(text);
    setTimeout(() => setToast((v) => (v === text ? null : v)), 2500);
  };

  // Every change of the conversations goes to memory, to the other views and, when it may, to `ai`.
  const setConversations = useCallback(
    (update: (set: ConversationSet) => ConversationSet, announce = true) => {
      const next = update(current.current);
      current.current = next;
      rememberConversations(key, pdf, next);
      setConversationsState(next);
      if (announce && docId) window.dispatchEvent(new CustomEvent(CHAT_CONVERSATION, { detail: { docId, threads: next, owner } }));
    },
    [key, pdf, docId, owner],
  );

  const setDraft = (value: string, announce = true) => {
    setDraftState(value);
    if (announce && docId) window.dispatchEvent(new CustomEvent(CHAT_DRAFT, { detail: { docId, value, owner } }));
  };

  // The history of a library document, once per panel.
  useEffect(() => {
    if (loaded || !key) return;
    let live = true;
    loadStoredConversations(key, provider)
      .catch(() => ({}) as ConversationSet)
      .then((set) => {
        if (!live) return;
        setConversations(() => set, false);
        setLoaded(true);
      });
    return () => {
      live = false;
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [key]);

  const anyRunning = Object.keys(running).length > 0;
  useEffect(() => {
    if (!loaded || !key || anyRunning) return;
    void storeConversations(key, conversations).catch(() => undefined);
  }, [conversations, loaded, key, anyRunning]);

  // Views of the same document keep the composer and conversations in step.
  useEffect(() => {
    if (!docId) return;
    const onDraft = (e: Event) => {
      const d = (e as CustomEvent).detail as { docId: string; value: string; owner: string };
      if (d.docId === docId && d.owner !== owner) setDraftState(d.value);
    };
    const onConversation = (e: Event) => {
      const d = (e as CustomEvent).detail as { docId: string; threads: ConversationSet; owner: string };
      if (d.docId !== docId || d.owner === owner) return;
      // An answer growing in the other view grows here too.
      for (const p of PROVIDERS) {
        const before = current.current[p] ?? [];
        const after = d.threads[p] ?? [];
        const at = after.length - 1;
        if (at >= 0 && after[at].role === "assistant" && after[at].content !== (before[at]?.content ?? ""))
          answeredFrom.current[p] = Math.min(answeredFrom.current[p] ?? Infinity, at);
      }
      current.current = d.threads;
      rememberConversations(key, pdf, d.threads);
      setConversationsState(d.threads);
      setLoaded(true);
    };
    const onRequest = (e: Event) => {
      const d = (e as CustomEvent).detail as { docId: string; owner: string };
      if (d.docId !== docId || d.owner === owner) return;
      window.dispatchEvent(new CustomEvent(CHAT_DRAFT, { detail: { docId, value: draftRef.current, owner } }));
      window.dispatchEvent(new CustomEvent(CHAT_CONVERSATION, { detail: { docId, threads: current.current, owner } }));
    };
    window.addEventListener(CHAT_DRAFT, onDraft);
    window.addEventListener(CHAT_CONVERSATION, onConversation);
    window.addEventListener(CHAT_REQUEST, onRequest);
    window.dispatchEvent(new CustomEvent(CHAT_REQUEST, { detail: { docId, owner } }));
    return () => {
      window.removeEventListener(CHAT_DRAFT, onDraft);
      window.removeEventListener(CHAT_CONVERSATION, onConversation);
      window.removeEventListener(CHAT_REQUEST, onRequest);
    };
  }, [docId, owner, key, pdf]);
  const draftRef = useRef(draft);
  draftRef.current = draft;

  // Connection status, and the hosted status while the hosted assistant is chosen.
  const reloadStatus = useCallback(async () => {
    if (!bridge) return;
    try {
      setStatus((await bridge.status(provider)) as Status);
    } catch {
      setNotice(t("Couldn't check AI connections. Try reopening Ask AI.", "Yapay zekâ bağlantıları denetlenemedi. Yapay zekâya sor'u yeniden açmayı deneyin."));
    }
  }, [bridge, provider]);
  useEffect(() => {
    if (background) return;
    void reloadStatus();
  }, [reloadStatus, background]);
  useEffect(() => {
    if (background || !bridge || provider !== "quenlow") return;
    setHosted(null);
    bridge.hostedStatus().then(
      (s) => setHosted({ available: s.available, configured: s.configured }),
      () => setHosted({ available: false, configured: true }),
    );
  }, [background, bridge, provider]);

  // Local models, whenever "local" is chosen; an older generation's answer is dropped.
  const runLocal = useCallback(
    async (kind: "refresh" | "start" | "stop") => {
      if (!bridge) return;
      if (kind === "stop" && runningRef.current.local) return;
      const generation = ++localGeneration.current;
      setLocal((s) => ({ ...s, busy: true, failed: false }));
      try {
        const answer = kind === "start" ? await bridge.startLocal() : kind === "stop" ? await bridge.stopLocal() : await bridge.localModels();
        if (generation !== localGeneration.current) return;
        setLocal({ ok: answer.ok, models: answer.models, managedAvailable: answer.managedAvailable, busy: false, failed: kind === "start" && !answer.ok });
        if (answer.ok) {
          setModels((m) => (answer.models.some((x) => x.id === m.local) ? m : { ...m, local: answer.models[0]?.id ?? "" }));
        }
      } catch {
        if (generation === localGeneration.current) setLocal((s) => ({ ...s, busy: false, failed: true }));
      }
    },
    [bridge],
  );
  useEffect(() => {
    if (!background && provider === "local") void runLocal("refresh");
  }, [provider, background, runLocal]);

  // ChatGPT's models once it is chosen and connected.
  const chatgptConnected = status?.chatgpt?.connected === true;
  useEffect(() => {
    if (!bridge || provider !== "chatgpt" || !chatgptConnected) return;
    void (async () => {
      const answer = (await bridge.chatgptModels()) as { ok?: boolean; models?: { id?: string }[] | string[]; error?: string; code?: string } | undefined;
      const list = Array.isArray(answer?.models) ? answer!.models.map((m) => (typeof m === "string" ? m : String(m?.id ?? ""))).filter(Boolean) : [];
      if (list.length === 0) {
        if (answer?.code === "signed_out") void reloadStatus();
        else if (answer?.error) setNotice(answer.error);
        return;
      }
      setChatgptModels(list);
      setModels((m) => (list.includes(m.chatgpt ?? "") ? m : { ...m, chatgpt: list[0] }));
    })();
  }, [bridge, provider, chatgptConnected, reloadStatus]);

  // The visible list changed elsewhere.
  useEffect(() => {
    // The announced list itself: a stored list of one is read back as all five.
    const onChange = (e: Event) => {
      const detail = (e as CustomEvent).detail;
      const list = Array.isArray(detail) ? detail.filter(isProvider) : [];
      setVisible(list.length > 0 ? list : visibleAiProviders());
    };
    window.addEventListener(VISIBLE_PROVIDERS_CHANGED, onChange);
    return () => window.removeEventListener(VISIBLE_PROVIDERS_CHANGED, onChange);
  }, []);

  const choose = useCallback((next: Provider) => {
    setProvider(next);
    storeValue(DEFAULT_PROVIDER_KEY, next);
    setModels((m) => ({ ...m, [next]: storedModel(next) || m[next] || "" }));
    setNotice(null);
  }, []);
  useEffect(() => {
    if (!visible.includes(provider) && !summaryBusy) choose(visible[0] ?? "quenlow");
  }, [visible, provider, summaryBusy, choose]);

  const [signingIn, setSigningIn] = useState(false);
  const signInChatGpt = async () => {
    if (!bridge || signingIn) return;
    setSigningIn(true);
    try {
      const answer = (await bridge.signInChatGPT()) as { ok?: boolean; error?: string };
      if (!answer?.ok) setNotice(answer?.error || t("ChatGPT sign-in failed.", "ChatGPT oturum açma başarısız oldu."));
    } catch {
      setNotice(t("ChatGPT sign-in failed.", "ChatGPT oturum açma başarısız oldu."));
    } finally {
      setSigningIn(false);
      await reloadStatus();
    }
  };
  const welcomeSeen = async () => {
    if (!bridge) return;
    await bridge.chatgptWelcomeSeen().catch(() => undefined);
    await reloadStatus();
  };

  // After a usage limit: the failed question back in the composer, then the other provider.
  const switchAfterLimit = (to: Provider) => {
    if (!loaded || anyRunning) return;
    const l = current.current[provider] ?? [];
    const failedQuestion = nearestQuestion(l, l.length - 1);
    const sameContext = !failedQuestion?.context || (context !== null && failedQuestion.context.page === context.page && failedQuestion.context.text === context.text);
    if (draftRef.current.trim() === "" && failedQuestion && (sameContext || !context)) {
      setDraft(failedQuestion.content);
      if (failedQuestion.context) view.setAiContext(failedQuestion.context);
    }
    choose(to);
    requestAnimationFrame(() => composer.current?.focus());
  };

  const modelOf = (p: Provider): string => (p === "other" ? (status?.other?.model ?? "") : (models[p] ?? ""));

  const readyOf = (p: Provider, model = modelOf(p)): boolean => {
    if (!loaded) return false;
    switch (p) {
      case "quenlow":
        return hosted?.available === true;
      case "chatgpt":
        return chatgptConnected;
      case "claude":
        return claude.status?.installed === true && claude.status?.loggedIn === true;
      case "other":
        return status?.other?.configured === true;
      case "local":
        return local.ok && !local.busy && local.models.some((m) => m.id === model);
    }
  };
  const ready = Boolean(bridge) && readyOf(provider);

  // The panel's font size, from the footer, the keys and the shell's zoom event.
  const zoom = useCallback((delta: number) => {
    setFontScale((size) => {
      const next = delta === 0 ? 100 : clampFontScale(size + delta * 10);
      storeValue(FONT_SCALE_KEY, String(next));
      return next;
    });
  }, []);
  useEffect(() => {
    if (background) return;
    const onZoom = (e: Event) => {
      const delta = Number((e as CustomEvent).detail?.delta);
      if (Number.isFinite(delta)) zoom(delta);
    };
    window.addEventListener(AI_FONT_ZOOM, onZoom);
    return () => window.removeEventListener(AI_FONT_ZOOM, onZoom);
  }, [background, zoom]);

  // Streaming: deltas through one batcher per request, then the end of the answer.
  const appendToLast = useCallback(
    (p: Provider, text: string) =>
      setConversations((set) => {
        const list = (set[p] ?? []).slice();
        const last = list[list.length - 1];
        if (!last || last.role !== "assistant") return set;
        list[list.length - 1] = { ...last, content: last.content + text };
        return withConversation(set, p, list);
      }),
    [setConversations],
  );

  const finishRequest = useCallback(
    (p: Provider, event: AiEvent & { code?: string; link?: string }) => {
      if (event.type === "error") {
        let code = event.code;
        let message = event.message || t("Something went wrong.", "Bir şeyler ters gitti.");
        if (p === "claude" && (code === "claude_signed_out" || (!code && isClaudeSignedOutMessage(message)))) {
          markClaudeSignedOut();
          code = "claude_signed_out";
          message = t("Claude is signed out. Sign in again to keep using your Claude plan.", "Claude oturumu kapalı. Claude planınızı kullanmaya devam etmek için yeniden oturum açın.");
        }
        setConversations((set) => {
          const list = (set[p] ?? []).slice();
          const last = list[list.length - 1];
          if (!last || last.role !== "assistant") return set;
          list[list.length - 1] = { ...last, error: { message, code, link: event.link, provider: p } };
          return withConversation(set, p, list);
        });
        if (code === "signed_out") void reloadStatus();
      }
      setRunning((r) => {
        const next = { ...r };
        delete next[p];
        return next;
      });
    },
    [setConversations, reloadStatus],
  );

  // Once an answer is in: the question's own actions decide, else the answer's actions run
  // (those of kinds the question did not ask for wait on the held card).
  const afterAnswer = useRef(async (_id: string) => undefined as void);
  afterAnswer.current = async (id: string) => {
    const text = answerTexts.current.get(id) ?? "";
    answerTexts.current.delete(id);
    const request = requestKeys.current.get(id);
    requestKeys.current.delete(id);
    const own = ownRuns.current.get(id);
    ownRuns.current.delete(id);
    if (!executor || !request) return;
    if (own) {
      const result = await own.run.catch(() => null);
      if (result && (result.applied || result.summary)) {
        setActionResults((r) => ({ ...r, [request.key]: { result, undone: false } }));
        return;
      }
    }
    const formLike = isFormRequest(request.question) || isFormRequest(request.questions.join("\n\n"));
    const asked = formLike ? request.questions.join("\n\n") : request.question;
    const actions = parseActions(text, asked, pageCount, request.context).map((a) =>
      a.tool === "fill_form" && !a.notes ? { ...a, notes: request.questions.join("\n\n") } : a,
    );
    if (actions.length === 0) return;
    const { run, held } = splitHeldActions(request.question, actions, pageCount, request.context);
    if (held.length > 0) setHeldActions((h) => ({ ...h, [request.key]: held }));
    if (run.length === 0) return;
    const result = await executor(run).catch(() => null);
    if (result && (result.applied || result.summary)) setActionResults((r) => ({ ...r, [request.key]: { result, undone: false } }));
  };

  useEffect(() => {
    if (!bridge) return;
    const batcherMap = batchers.current;
    const off = bridge.onEvent((raw) => {
      const event = raw as AiEvent & { code?: string; link?: string };
      const p = requestProvider.current.get(event.id);
      if (!p || runningRef.current[p] !== event.id) return;
      let batcher = batcherMap.get(event.id);
      if (event.type === "delta") {
        for (const [id, other] of batcherMap) if (id !== event.id) other.flush();
        if (!batcher) {
          batcher = createDeltaBatcher((_, text) => appendToLast(p, text));
          batcherMap.set(event.id, batcher);
        }
        batcher.push(event.id, event.text ?? "");
        answerTexts.current.set(event.id, (answerTexts.current.get(event.id) ?? "") + (event.text ?? ""));
        return;
      }
      batcher?.flush();
      batcherMap.delete(event.id);
      requestProvider.current.delete(event.id);
      finishRequest(p, event);
      if (event.type === "done") void afterAnswer.current(event.id);
    });
    return () => {
      off();
      // Leaving: what arrived is kept, and every running request is cancelled.
      for (const b of batcherMap.values()) b.flush();
      batcherMap.clear();
      for (const id of Object.values(runningRef.current)) if (id) void bridge.cancel(id).catch(() => undefined);
    };
  }, [bridge, appendToLast, finishRequest]);

  const send = async (question = draft) => {
    const p = provider;
    const text = question.trim();
    if (!bridge || !loaded || text === "" || running[p] || summaryBusy || !ready || !doc) return;
    const { kept, sent } = conversationBeforeSend(current.current[p] ?? []);
    const user: PanelMessage = { role: "user", content: text };
    if (context) user.context = context;
    const id = crypto.randomUUID();
    const model = modelOf(p);
    requestProvider.current.set(id, p);
    setRunning((r) => ({ ...r, [p]: id }));
    runningRef.current = { ...runningRef.current, [p]: id };
    answeredFrom.current[p] = Math.min(answeredFrom.current[p] ?? Infinity, kept.length + 1);
    setConversations((set) => withConversation(set, p, [...kept, user, { role: "assistant", content: "", source: { provider: p, model } }]));
    setDraft("");
    view.setAiContext(null);
    const key = `${p}:${kept.length + 1}`;
    const questions = [...kept, user].filter((m) => m.role === "user").map((m) => m.content);
    requestKeys.current.set(id, { key, question: text, context: context?.text ?? "", questions: questions.slice(-3) });
    const own = executor ? actionsFromRequest(text, pageCount, context?.text ?? "") : [];
    if (executor && own.length > 0 && own.every((a) => QUESTION_ONLY.has(a.tool))) {
      // Answered by the executor alone.
      await new Promise((r) => setTimeout(r, 900));
      if (runningRef.current[p] !== id) return;
      let result: AssistantActionResult | null = null;
      try {
        result = await executor(own);
      } catch {
        result = null;
      }
      const tables = (result?.extractedTables ?? []).map((tb) => `#### ${tb.title}\n\n${tb.markdown}`).join("\n\n");
      const reply =
        result?.reportMarkdown ||
        tables ||
        (result?.applied ? `Done — ${result.summary}.` : own[0].tool === "undo" ? t("There are no recent PDF changes to undo.", "Geri alınacak yakın tarihli PDF değişikliği yok.") : result?.summary) ||
        t("No matching items found in this PDF.", "Bu PDF'de eşleşen öğe bulunamadı.");
      if (result && (result.applied || result.summary)) setActionResults((r) => ({ ...r, [key]: { result: result!, undone: false } }));
      requestProvider.current.delete(id);
      runningRef.current = { ...runningRef.current, [p]: undefined };
      setRunning((r) => {
        const next = { ...r };
        delete next[p];
        return next;
      });
      setConversations((set) => {
        const list = (set[p] ?? []).slice();
        const last = list[list.length - 1];
        if (last?.role === "assistant") list[list.length - 1] = { ...last, content: reply };
        return withConversation(set, p, list);
      });
      return;
    }
    if (executor && own.length > 0) ownRuns.current.set(id, { key, run: executor(own) });

    const anchor = context?.page ?? view.viewer.page;
    const gathered = await documentTextFor(p, doc.pdf.doc as never, ocrTexts(view), anchor, text);
    if (runningRef.current[p] !== id) return;
    setLongDocument(gathered.truncated);
    let messages = [...sent, user].map((m) => {
      const out: { role: string; content: string; context?: string } = { role: m.role, content: m.content };
      if (m.context) out.context = m.context.text;
      return out;
    });
    const fail = (message: string) => {
      requestProvider.current.delete(id);
      setRunning((r) => {
        const next = { ...r };
        delete next[p];
        return next;
      });
      setConversations((set) => {
        const list = (set[p] ?? []).slice();
        const last = list[list.length - 1];
        if (last?.role === "assistant") list[list.length - 1] = { ...last, error: { message, provider: p } };
        return withConversation(set, p, list);
      });
    };
    if (p === "quenlow") {
      const trimmed = trimConversation(messages);
      if ("error" in trimmed) return fail(t("Shorten the question or selected passage and try again.", "Soruyu veya seçili bölümü kısaltıp yeniden deneyin."));
      messages = trimmed.messages;
    }
    try {
      await bridge.ask({
        id,
        provider: p,
        model,
        document: { name: documentName, text: gathered.text, truncated: gathered.truncated, focused: gathered.focused },
        messages,
      });
    } catch (reason) {
      if (runningRef.current[p] !== id) return;
      const own = typeof reason === "string" && reason.trim() !== "" ? reason : reason instanceof Error && reason.message ? reason.message : "";
      fail(own === TRIM_FAILURE ? t("Shorten the question or selected passage and try again.", "Soruyu veya seçili bölümü kısaltıp yeniden deneyin.") : own || NOT_SENT());
    }
  };

  const stop = () => {
    const id = running[provider];
    if (!id || !bridge) return;
    const batcher = batchers.current.get(id);
    batcher?.flush();
    batcher?.discard();
    batchers.current.delete(id);
    requestProvider.current.delete(id);
    setRunning((r) => {
      const next = { ...r };
      delete next[provider];
      return next;
    });
    runningRef.current = { ...runningRef.current, [provider]: undefined };
    void bridge.cancel(id).catch(() => undefined);
    setConversations((set) => {
      const list = set[provider] ?? [];
      const last = list[list.length - 1];
      return last?.role === "assistant" && last.content === "" && !last.error ? withConversation(set, provider, list.slice(0, -1)) : set;
    });
  };

  // Composer requests from other parts of the page, and a new context passage, focus the composer.
  useEffect(() => {
    const request = view.aiComposerRequest;
    if (!request) return;
    view.aiComposerRequest = null;
    setDraft(draftRef.current.trim() === "" ? request.text : draftRef.current + "\n\n" + request.text);
    composer.current?.focus();
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [view.aiComposerRequest]);
  useEffect(() => {
    composer.current?.focus();
  }, [context]);

  // A demo prompt (foreground only): its provider, the prompt typed in 18 steps, then sent.
  const sendRef = useRef(send);
  sendRef.current = send;
  useEffect(() => {
    if (background) return;
    let timers: ReturnType<typeof setTimeout>[] = [];
    const onDemo = (e: Event) => {
      const detail = (e as CustomEvent).detail as { prompt?: unknown; provider?: unknown } | undefined;
      const prompt = typeof detail?.prompt === "string" ? detail.prompt : "";
      if (prompt === "") return;
      timers.forEach(clearTimeout);
      timers = [];
      if (isProvider(detail?.provider)) choose(detail.provider);
      for (let step = 1; step <= 18; step++) {
        timers.push(setTimeout(() => setDraft(prompt.slice(0, Math.ceil((prompt.length * step) / 18))), step * 65));
      }
      timers.push(setTimeout(() => void sendRef.current(prompt), 18 * 65 + 350));
    };
    window.addEventListener("quenlowpdf:demo-prompt", onDemo);
    return () => {
      window.removeEventListener("quenlowpdf:demo-prompt", onDemo);
      timers.forEach(clearTimeout);
    };
  }, [background, choose]);

  // The area follows the end of the conversation.
  const list = conversations[provider] ?? [];
  const followEnd = useCallback(() => {
    const el = area.current;
    if (el) el.scrollTop = el.scrollHeight;
  }, []);
  // With nothing asked yet, the provider's card shows from its top.
  useEffect(() => {
    const el = area.current;
    if (el && (current.current[provider] ?? []).length === 0) el.scrollTop = 0;
    else followEnd();
  }, [conversations, provider, ready, followEnd]);
  // What grows after the last render (the answer's actions once it ends, a late font) keeps the end in
  // view, unless the reader has scrolled away from it.
  const atEnd = useRef(true);
  useEffect(() => {
    const el = area.current;
    if (!el || typeof ResizeObserver === "undefined") return;
    const observer = new ResizeObserver(() => {
      if (atEnd.current && (current.current[provider] ?? []).length > 0) el.scrollTop = el.scrollHeight;
    });
    for (const child of Array.from(el.children)) observer.observe(child);
    return () => observer.disconnect();
  }, [conversations, provider, ready]);

  // The test build's driver.
  useEffect(() => {
    panelSnapshots.set(view.id, () => ({
      provider,
      ready,
      running: PROVIDERS.filter((p) => runningRef.current[p]),
      notice,
      longDocument,
      held: Object.keys(heldActions).filter((k) => k.startsWith(`${provider}:`)).length,
      conversations: Object.fromEntries(
        Object.entries(current.current).map(([p, l]) => [p, (l ?? []).map((m) => ({ role: m.role, content: m.content, error: m.error?.message ?? null }))]),
      ),
    }));
    return () => {
      panelSnapshots.delete(view.id);
    };
  });

  const notesStore = useMemo(() => (doc ? new NotesStore(doc.id, !doc.protected) : null), [doc]);
  const notes: NotesTarget = {
    add: (fields) => (notesStore ? notesStore.add(fields) : Promise.reject(new Error("no document"))),
    loading: false,
    loadError: false,
  };
  const goTo = (page: number) => view.viewer.goToPage(page);

  const blockReason = (source: { provider: Provider; model: string }): string | null => {
    if (!bridge) return NO_BRIDGE();
    if (anyRunning || summaryBusy) return t("Wait for the current AI request to finish.", "Geçerli yapay zekâ isteğinin bitmesini bekleyin.");
    if (!readyOf(source.provider, source.model)) return t("Connect this answer's AI provider to summarise it.", "Özetlemek için bu yanıtın yapay zekâ sağlayıcısını bağlayın.");
    return null;
  };

  // The panel's own selection: its text when the selection lies (by anchor or focus) inside.
  const panelSelection = (panel: Element): string => {
    const sel = window.getSelection();
    if (!sel || sel.isCollapsed) return "";
    const inside = (n: Node | null) => !!n && panel.contains(n);
    return inside(sel.anchorNode) || inside(sel.focusNode) ? sel.toString() : "";
  };
  const onCopy = (e: React.ClipboardEvent) => {
    const text = panelSelection(e.currentTarget);
    if (text === "" || (e.target as HTMLElement).closest("textarea, input")) return;
    e.preventDefault();
    e.clipboardData.setData("text/plain", text);
    void copyText(text).catch(() => undefined);
  };
  // Ctrl+C outside a text field with a selection in the conversation copies it (focus may be anywhere).
  const copyShortcut = useRef<(e: KeyboardEvent) => void>(() => undefined);
  copyShortcut.current = (e: KeyboardEvent) => {
    if (background || !(e.ctrlKey || e.metaKey) || e.altKey || e.shiftKey || e.key.toLowerCase() !== "c") return;
    const target = e.target as HTMLElement | null;
    if (target?.closest?.("textarea, input, [contenteditable=true]")) return;
    const panel = area.current?.closest(".ai-panel");
    const text = panel ? panelSelection(panel) : "";
    if (text === "") return;
    e.preventDefault();
    e.stopPropagation();
    void copyText(text).then((ok) => ok && showToast(t("Copied to clipboard.", "Panoya kopyalandı.")));
  };
  useEffect(() => {
    const listener = (e: KeyboardEvent) => copyShortcut.current(e);
    window.addEventListener("keydown", listener, true);
    return () => window.removeEventListener("keydown", listener, true);
  }, []);
  const onKeyDown = (e: React.KeyboardEvent) => {
    if (background || !(e.ctrlKey || e.metaKey) || e.altKey) return;

    if (e.key === "=" || e.key === "+" || e.code === "NumpadAdd") zoom(1);
    else if (e.key === "-" || e.key === "_" || e.code === "NumpadSubtract") zoom(-1);
    else if ((e.key === "0" || e.code === "Numpad0") && !e.shiftKey) zoom(0);
    else return;
    e.preventDefault();
    e.stopPropagation();
  };

  const tabKeys = (e: React.KeyboardEvent) => {
    const at = visible.indexOf(provider);
    let next = -1;
    if (e.key === "ArrowRight") next = (at + 1) % visible.length;
    else if (e.key === "ArrowLeft") next = (at - 1 + visible.length) % visible.length;
    else if (e.key === "Home") next = 0;
    else if (e.key === "End") next = visible.length - 1;
    if (next < 0) return;
    e.preventDefault();
    choose(visible[next]);
    requestAnimationFrame(() => area.current?.closest(".ai-panel")?.querySelector<HTMLElement>(`[data-provider-tab="${visible[next]}"]`)?.focus());
  };

  const toggleVisible = (p: Provider, on: boolean) => {
    const next = on ? PROVIDERS.filter((x) => x === p || visible.includes(x)) : visible.filter((x) => x !== p);
    if (next.length === 0) return;
    setVisible(setVisibleAiProviders(next));
  };

  const others = PROVIDERS.some((p) => p !== provider && (conversations[p]?.length ?? 0) > 0);
  const busy = Boolean(running[provider]);

  return (
    <aside
      className={`ai-panel${background ? " is-background" : ""}`}
      aria-label={t("Ask AI", "Yapay zekâya sor")}
      aria-hidden={background || undefined}
      inert={background ? true : undefined}
      style={{ ["--ai-font-scale" as string]: String(fontScale / 100) }}
      onKeyDown={onKeyDown}
      onCopy={onCopy}
      data-ai-panel={view.id}
    >
      <header className="ai-panel-header">
        <div role="tablist" aria-label={t("AI provider", "Yapay zekâ sağlayıcısı")} onKeyDown={tabKeys}>
          {visible.map((p) => (
            <button
              key={p}
              type="button"
              role="tab"
              aria-selected={p === provider}
              tabIndex={p === provider ? 0 : -1}
              data-provider-tab={p}
              className={p === provider ? "on" : undefined}
              onClick={() => choose(p)}
            >
              {LABELS[p]()}
              {running[p] ? <span className="ai-busy-dot" aria-hidden="true" /> : null}
            </button>
          ))}
        </div>
        <button type="button" data-ai-providers-button title={t("Show / hide AI providers & Custom API", "Yapay zekâ sağlayıcılarını göster / gizle")} aria-label={t("Show or hide AI providers", "Yapay zekâ sağlayıcılarını göster veya gizle")} aria-expanded={menuOpen} onClick={() => setMenuOpen((v) => !v)}>
          ⋯
        </button>
        <button type="button" aria-label={t("Close AI panel", "Yapay zekâ panelini kapat")} onClick={onClose}>
          ×
        </button>
      </header>
      {menuOpen ? (
        <section className="ai-providers-menu" data-ai-providers-menu aria-label={t("Shown in Ask AI bar", "Yapay zekâ çubuğunda gösterilenler")}>
          <h3>{t("Show / Hide AI Providers", "Yapay zekâ sağlayıcılarını göster / gizle")}</h3>
          <button type="button" onClick={() => setMenuOpen(false)}>
            {t("Close", "Kapat")}
          </button>
          {PROVIDERS.map((p) => (
            <label key={p}>
              <input type="checkbox" checked={visible.includes(p)} disabled={visible.length === 1 && visible[0] === p} onChange={(e) => toggleVisible(p, e.target.checked)} />
              {LABELS[p]()}
            </label>
          ))}
        </section>
      ) : null}
      <div
        className="ai-conversation"
        ref={area}
        onScroll={(e) => {
          const el = e.currentTarget;
          atEnd.current = el.scrollHeight - el.scrollTop - el.clientHeight < 8;
        }}
        onPointerDown={(e) => {
          // A right press (or Control with the left) keeps the selection for the menu.
          if (e.button === 2 || (e.button === 0 && e.ctrlKey)) rememberedSelection.current = (window.getSelection()?.toString() ?? "").trim();
          else rememberedSelection.current = "";
        }}
        onContextMenu={(e) => {
          const panelBox = (e.currentTarget.closest(".ai-panel") as HTMLElement | null)?.getBoundingClientRect();
          const selected = (window.getSelection()?.toString() ?? "").trim() || rememberedSelection.current;
          const messageEl = (e.target as HTMLElement).closest(".ai-message");
          const all = Array.from(e.currentTarget.querySelectorAll(":scope > .ai-message"));
          const index = messageEl ? all.indexOf(messageEl) : -1;
          const message = index >= 0 ? list[index] : undefined;
          if (!message && !selected) return;
          const own = message ? (message.role === "assistant" ? answerForDisplay(message.content) : message.content).trim() : "";
          if (!selected && !own) return;
          e.preventDefault();
          let question = "";
          let selectedPage: number | undefined;
          const before = index >= 0 ? list.slice(0, index) : list;
          const asked = [...before].reverse().find((m) => m.role === "user") ?? (message?.role === "user" ? message : undefined);
          if (asked) {
            question = asked.content;
            selectedPage = asked.context?.page;
          }
          setChatMenu({
            x: e.clientX - (panelBox?.left ?? 0),
            y: e.clientY - (panelBox?.top ?? 0),
            selection: selected,
            messageText: own || selected,
            question,
            selectedPage,
          });
        }}
      >
        <ProviderCard
          provider={provider}
          bridge={Boolean(bridge)}
          status={status}
          hosted={hosted}
          local={local}
          claudeReady={readyOf("claude")}
          runLocal={runLocal}
          disabled={anyRunning || summaryBusy}
          showToast={showToast}
          signingIn={signingIn}
          signIn={signInChatGpt}
          welcomeSeen={welcomeSeen}
          collapsed={collapsedCards[provider] === true}
          reloadStatus={reloadStatus}
          toggleCollapsed={() => {
            const next = { ...collapsedCards, [provider]: !collapsedCards[provider] };
            setCollapsedCards(next);
            storeValue(CARD_COLLAPSED_KEY, JSON.stringify(next));
          }}
        />
        {bridge && ready && list.length === 0 ? (
          <div className="ai-empty">
            <p>{provider === "quenlow" ? t("Ask about this page, or select a passage to explore it.", "Bu sayfayı sorun veya incelemek için bir bölüm seçin.") : t("Ask about your document, or select a passage to explore it.", "Belgenizi sorun veya incelemek için bir bölüm seçin.")}</p>
            {others ? <p>{t("Each AI keeps its own conversation for this document.", "Her yapay zekâ bu belge için kendi konuşmasını tutar.")}</p> : null}
            <div role="group" aria-label={t("Suggested prompts", "Önerilen istemler")}>
              {[...PROMPTS, ...(executor ? ACTION_PROMPTS : [])].map((item) => (
                <button
                  key={item.prompt}
                  type="button"
                  disabled={anyRunning || summaryBusy}
                  onClick={() => {
                    setDraft(item.prompt);
                    composer.current?.focus();
                  }}
                >
                  {item.label()}
                </button>
              ))}
            </div>
          </div>
        ) : null}
        {list.map((message, index) => (
          <Message
            key={index}
            message={message}
            last={index === list.length - 1}
            fresh={index >= (answeredFrom.current[provider] ?? Infinity)}
            onGrow={followEnd}
            running={busy}
            question={nearestQuestion(list, index)}
            pageCount={pageCount}
            onPage={goTo}
            chosen={provider}
            modelOf={modelOf}
            documentName={documentName}
            notes={notes}
            blockReason={blockReason}
            summaryBusy={summaryBusy}
            onSummaryBusy={setSummaryBusy}
            bridge={bridge as unknown as SummaryBridge | undefined}
            showToast={showToast}
            reuse={(text) => {
              setDraft(text);
              composer.current?.focus();
            }}
            claudeSignedIn={readyOf("claude")}
            switchBlocked={!loaded || anyRunning}
            onSwitch={switchAfterLimit}
            signInChatGpt={signInChatGpt}
            action={actionResults[`${provider}:${index}`]}
            held={heldActions[`${provider}:${index}`]}
            applying={applying}
            onRedact={onRedact}
            onUndone={() => setActionResults((r) => ({ ...r, [`${provider}:${index}`]: { ...r[`${provider}:${index}`], undone: true } }))}
            onApplyHeld={async () => {
              const k = `${provider}:${index}`;
              const actions = heldActions[k];
              if (!executor || !actions) return;
              setApplying(true);
              try {
                const result = await executor(actions);
                setHeldActions((h) => {
                  const next = { ...h };
                  delete next[k];
                  return next;
                });
                setActionResults((r) => {
                  const before = r[k];
                  if (!before) return { ...r, [k]: { result, undone: false } };
                  const merged = mergeResults(before.result, result);
                  return { ...r, [k]: { result: merged, undone: false } };
                });
              } finally {
                setApplying(false);
              }
            }}
            onDismissHeld={() =>
              setHeldActions((h) => {
                const next = { ...h };
                delete next[`${provider}:${index}`];
                return next;
              })
            }
          />
        ))}
        {longDocument ? <p className="ai-long-notice">{LONG_NOTICE()}</p> : null}
        {notice ? (
          <p className="ai-error-line" role="alert">
            {notice}
          </p>
        ) : null}
      </div>
      <footer className="ai-footer">
        {context ? (
          <div className="ai-context-chip">
            <span>{`p. ${context.page}: “${cut(context.text, 90)}”`}</span>
            <button type="button" aria-label={provider === "quenlow" ? t("Ask about this page instead", "Bunun yerine bu sayfayı sor") : t("Ask about the whole document instead", "Bunun yerine tüm belgeyi sor")} onClick={() => view.setAiContext(null)}>
              ×
            </button>
          </div>
        ) : null}
        <ModelBar provider={provider} ready={ready} model={modelOf(provider)} chatgptModels={chatgptModels} localModels={local.models} disabled={anyRunning || summaryBusy} onModel={(m) => {
          setModels((x) => ({ ...x, [provider]: m }));
          storeValue(`tarvik:ai-model:${provider}`, m);
        }} />
        <div className="ai-footer-buttons">
          <input
            ref={textFile}
            type="file"
            accept=".txt,.md,.csv,.tsv,.json"
            hidden
            onChange={async (e) => {
              const file = e.target.files?.[0];
              e.target.value = "";
              if (!file) return;
              const text = (await file.text().catch(() => "")).trim();
              if (text === "") return;
              const before = draftRef.current.trim();
              setDraft(`${before === "" ? "Fill this form with my information:" : before}\n\n${text}`);
              composer.current?.focus();
            }}
          />
          <button type="button" title={t("Load .txt / .csv / .json info into chat", "Sohbete .txt / .csv / .json bilgisi yükle")} disabled={anyRunning || summaryBusy} onClick={() => textFile.current?.click()}>
            {t("Load text file into chat", "Sohbete metin dosyası yükle")}
          </button>
          <button
            type="button"
            disabled={list.length === 0 || anyRunning || summaryBusy}
            onClick={async () => {
              const ok = await confirm(
                t("Clear this document's conversation with the selected AI? Conversations with other AIs are kept. This cannot be undone.", "Bu belgenin seçili yapay zekâyla konuşması silinsin mi? Diğer yapay zekâlarla konuşmalar korunur. Bu geri alınamaz."),
                { ok: t("Clear", "Temizle"), cancel: t("Cancel", "İptal"), danger: true },
              );
              if (ok) setConversations((set) => withConversation(set, provider, []));
            }}
          >
            {t("Clear conversation", "Konuşmayı temizle")}
          </button>
          <button type="button" title={t("Smaller chat text (Ctrl+−)", "Daha küçük sohbet metni (Ctrl+−)")} disabled={fontScale <= 75} onClick={() => zoom(-1)}>
            A−
          </button>
          <button type="button" title={t("Larger chat text (Ctrl++)", "Daha büyük sohbet metni (Ctrl++)")} disabled={fontScale >= 175} onClick={() => zoom(1)} onDoubleClick={() => zoom(0)}>
            A+
          </button>
        </div>
        <div className="ai-composer">
          <textarea
            ref={composer}
            rows={2}
            value={draft}
            placeholder={context ? t("Ask about the selected passage…", "Seçili bölüm hakkında sorun…") : t("Ask about this document…", "Bu belge hakkında sorun…")}
            disabled={!ready || summaryBusy}
            onChange={(e) => setDraft(e.target.value)}
            onKeyDown={(e) => {
              if (e.key === "Enter" && !e.shiftKey && !e.nativeEvent.isComposing) {
                e.preventDefault();
                void send();
              }
            }}
          />
          {busy ? (
            <button type="button" className="ai-stop" onClick={stop}>
              {t("Stop", "Durdur")}
            </button>
          ) : (
            <button type="button" className="ai-send" title={t("Send (Enter)", "Gönder (Enter)")} disabled={!ready || summaryBusy || draft.trim() === ""} onClick={() => void send()}>
              {t("Send", "Gönder")}
            </button>
          )}
        </div>
      </footer>
      {chatMenu ? (
        <ChatMenu
          state={chatMenu}
          panelSize={{ width: area.current?.closest(".ai-panel")?.clientWidth ?? 360, height: area.current?.closest(".ai-panel")?.clientHeight ?? 600 }}
          pageCount={pageCount}
          notes={notes}
          fontScale={fontScale}
          zoom={zoom}
          showToast={showToast}
          share={(name, text) => void import("../../share/openShare").then((m) => m.shareText(text, name))}
          documentName={documentName}
          onClose={() => setChatMenu(null)}
        />
      ) : null}
      {toast ? (
        <div className="ai-toast" role="status">
          {toast}
        </div>
      ) : null}
    </aside>
  );
}

function ocrTexts(view: DocumentController): Record<number, string> | undefined {
  const pages = view.doc?.ocr;
  if (!Array.isArray(pages) || pages.length === 0) return undefined;
  const out: Record<number, string> = {};
  for (const entry of pages as { page?: unknown; text?: unknown }[]) {
    if (typeof entry?.page === "number" && typeof entry.text === "string") out[entry.page] = entry.text;
  }
  return out;
}

function cut(text: string, limit: number): string {
  return text.length > limit ? text.slice(0, limit) + "…" : text;
}

function nearestQuestion(list: readonly PanelMessage[], index: number): PanelMessage | undefined {
  for (let i = index - 1; i >= 0; i--) if (list[i].role === "user") return list[i];
  return undefined;
}

interface MessageProps {
  message: PanelMessage;
  last: boolean;
  fresh: boolean;
  // The last answer drawn further than the conversation's changes (it catches up on its own).
  onGrow(): void;
  running: boolean;
  question?: PanelMessage;
  pageCount: number;
  onPage(page: number): void;
  chosen: Provider;
  modelOf(p: Provider): string;
  documentName: string;
  notes: NotesTarget;
  blockReason(source: { provider: Provider; model: string }): string | null;
  summaryBusy: boolean;
  onSummaryBusy(busy: boolean): void;
  bridge?: SummaryBridge;
  showToast(text: string): void;
  reuse(text: string): void;
  claudeSignedIn: boolean;
  switchBlocked: boolean;
  onSwitch(to: Provider): void;
  signInChatGpt(): void;
  action?: ActionRecord;
  held?: AssistantAction[];
  applying: boolean;
  onRedact?(regions: RedactRegions): void;
  onUndone(): void;
  onApplyHeld(): void;
  onDismissHeld(): void;
}

function Message(props: MessageProps) {
  const { message } = props;
  const [copied, setCopied] = useState(false);
  if (message.role === "user") {
    return (
      <div className="ai-message" data-role="user">
        <div className="ai-bubble">
          {message.context ? <blockquote>{`p. ${message.context.page}: ${cut(message.context.text, 220)}`}</blockquote> : null}
          <p>{message.content}</p>
        </div>
        <div role="group" aria-label={t("Prompt actions", "İstem işlemleri")} className="ai-prompt-actions">
          <button
            type="button"
            title={t("Copy prompt", "İstemi kopyala")}
            onClick={async () => {
              if (await copyText(message.content)) {
                setCopied(true);
                props.showToast(t("Prompt copied to clipboard!", "İstem panoya kopyalandı!"));
                setTimeout(() => setCopied(false), 1800);
              }
            }}
          >
            {copied ? t("Copied!", "Kopyalandı!") : t("Copy", "Kopyala")}
          </button>
          <button type="button" title={t("Reuse or edit prompt", "İstemi yeniden kullan veya düzenle")} onClick={() => props.reuse(message.content)}>
            {t("Reuse", "Yeniden kullan")}
          </button>
        </div>
      </div>
    );
  }
  if (message.error) {
    return (
      <div className="ai-message" data-role="assistant">
        {message.content !== "" ? <Answer text={message.content} pageCount={props.pageCount} onPage={props.onPage} /> : null}
        <div className="ai-error" role="alert">
          {message.content !== "" ? <p>{t("The answer is incomplete.", "Yanıt eksik.")}</p> : null}
          <p>{message.error.message}</p>
          <ErrorActions {...props} error={message.error} />
        </div>
      </div>
    );
  }
  if (message.content === "") {
    return (
      <div className="ai-message" data-role="assistant">
        <span className="ai-typing" aria-label={t("Thinking", "Düşünüyor")} role="status">
          <span />
          <span />
          <span />
        </span>
      </div>
    );
  }
  const applied = props.action?.result.applied ? props.action.result.summary : "";
  const shown =
    answerForDisplay(message.content, applied ? [applied] : []).trim() ||
    (applied ? `Applied to PDF: ${applied}.` : t("Applied the requested actions to your PDF.", "İstenen işlemler PDF'inize uygulandı."));
  const source = message.source ?? { provider: props.chosen, model: props.modelOf(props.chosen) };
  const incomplete = props.running && props.last;
  return (
    <div className="ai-message" data-role="assistant">
      <Answer text={shown} pageCount={props.pageCount} onPage={props.onPage} live={props.fresh} onGrow={props.last ? props.onGrow : undefined} />
      {props.action && (props.action.result.applied || props.action.result.summary) ? (
        <ActionCard record={props.action} documentName={props.documentName} onPage={props.onPage} showToast={props.showToast} onUndone={props.onUndone} onRedact={props.onRedact} />
      ) : null}
      {props.held && props.held.length > 0 ? <HeldCard actions={props.held} busy={props.applying} onApply={props.onApplyHeld} onDismiss={props.onDismissHeld} /> : null}
      <AnswerActions
        text={shown}
        question={props.question?.content ?? ""}
        selectedPage={props.question?.context?.page}
        pageCount={props.pageCount}
        source={source.provider === "other" ? { provider: "other", model: props.modelOf("other") } : source}
        documentName={props.documentName}
        notes={props.notes}
        incomplete={incomplete}
        blockReason={props.blockReason(source)}
        summaryBusy={props.summaryBusy}
        onSummaryBusy={props.onSummaryBusy}
        onPage={props.onPage}
        copy={copyText}
        share={() => void import("../../share/openShare").then((m) => m.shareText(shown, props.documentName))}
        bridge={props.bridge}
      />
    </div>
  );
}

function ErrorActions(props: MessageProps & { error: NonNullable<PanelMessage["error"]> }) {
  const { error, chosen } = props;
  if (error.code === "claude_signed_out" && !props.claudeSignedIn) {
    return (
      <button type="button" onClick={() => void startClaudeLogin()}>
        {t("Sign in to Claude", "Claude'da oturum açın")}
      </button>
    );
  }
  if (error.code === "usage_limit" && error.provider === chosen && (chosen === "claude" || chosen === "chatgpt") && props.last) {
    const other: Provider = chosen === "claude" ? "chatgpt" : "claude";
    return (
      <div className="ai-error-actions">
        <button type="button" disabled={props.switchBlocked} onClick={() => props.onSwitch(other)}>
          {other === "chatgpt" ? t("Use ChatGPT", "ChatGPT kullan") : t("Use Claude", "Claude kullan")}
        </button>
        <button type="button" disabled={props.switchBlocked} onClick={() => props.onSwitch("quenlow")}>
          {t("Use TarvikAI", "TarvikAI kullan")}
        </button>
        {chosen === "chatgpt" ? (
          <a href={error.link || CHATGPT_USAGE_PAGE} target="_blank" rel="noreferrer">
            {t("Manage usage", "Kullanımı yönet")}
          </a>
        ) : null}
      </div>
    );
  }
  if (error.code === "signed_out" && error.provider === "chatgpt" && chosen === "chatgpt") {
    return (
      <button type="button" onClick={props.signInChatGpt}>
        {t("Continue with ChatGPT", "ChatGPT ile devam et")}
      </button>
    );
  }
  return null;
}

// An answer coming in renders its finished blocks once and only its growing end again.
function Answer({ text, pageCount, onPage, live = false, onGrow }: { text: string; pageCount: number; onPage(page: number): void; live?: boolean; onGrow?(): void }) {
  return (
    <div className="ai-answer">
      <Suspense fallback={<p className="ai-plain">{text}</p>}>
        <StreamedMarkdown text={text} maxPage={pageCount} onPage={onPage} live={live} onGrow={onGrow} />
      </Suspense>
    </div>
  );
}

function ModelBar(props: { provider: Provider; ready: boolean; model: string; chatgptModels: string[]; localModels: { id: string; name: string }[]; disabled: boolean; onModel(model: string): void }) {
  if (props.provider === "quenlow") return <p className="ai-model-bar">{t("Free · no sign-in", "Ücretsiz · oturum açmadan")}</p>;
  if (!props.ready) return null;
  if (props.provider === "other")
    return (
      <p className="ai-model-bar">
        {t("Model: ", "Model: ") + props.model} · {t("Using your API provider", "API sağlayıcınız kullanılıyor")}
      </p>
    );
  const options =
    props.provider === "claude"
      ? CLAUDE_MODELS.map((id) => ({ id, name: id === "" ? t("Default model", "Varsayılan model") : id }))
      : props.provider === "chatgpt"
        ? props.chatgptModels.map((id) => ({ id, name: id }))
        : props.localModels.map((m) => ({ id: m.id, name: m.name || m.id }));
  const tail = props.provider === "chatgpt" ? t("Your ChatGPT plan", "ChatGPT planınız") : props.provider === "local" ? t("Using a local model", "Yerel model kullanılıyor") : t("Your Claude plan", "Claude planınız");
  return (
    <div className="ai-model-bar">
      <label>
        {t("Model", "Model")}{" "}
        <select value={props.model} disabled={props.disabled} onChange={(e) => props.onModel(e.target.value)}>
          {options.map((o) => (
            <option key={o.id} value={o.id}>
              {o.name}
            </option>
          ))}
        </select>
      </label>
      <span>{tail}</span>
      {props.provider === "chatgpt" || props.provider === "claude" ? (
        <a href={props.provider === "chatgpt" ? CHATGPT_USAGE_PAGE : CLAUDE_USAGE_PAGE} target="_blank" rel="noreferrer">
          {t("Manage", "Yönet")}
        </a>
      ) : null}
    </div>
  );
}

interface CardProps {
  provider: Provider;
  bridge: boolean;
  status: Status | null;
  hosted: { available: boolean; configured: boolean } | null;
  local: LocalState;
  claudeReady: boolean;
  runLocal(kind: "refresh" | "start" | "stop"): Promise<void>;
  disabled: boolean;
  showToast(text: string): void;
  signingIn: boolean;
  signIn(): void;
  welcomeSeen(): void;
  collapsed: boolean;
  toggleCollapsed(): void;
  reloadStatus(): Promise<void>;
}

// Which cards are collapsed, by provider; only the TarvikAI, local and other-API cards fold.
const CARD_COLLAPSED_KEY = "tarvik:ai-card-collapsed";
function readCollapsed(): Record<string, boolean> {
  try {
    const value = JSON.parse(localStore.read(CARD_COLLAPSED_KEY) ?? "{}") as unknown;
    if (!value || typeof value !== "object" || Array.isArray(value)) return {};
    return Object.fromEntries(Object.entries(value).filter(([k, v]) => (k === "quenlow" || k === "local" || k === "other") && v === true)) as Record<string, boolean>;
  } catch {
    return {};
  }
}

function CollapseButton(props: { collapsed: boolean; onToggle(): void; hide: string; show: string }) {
  return (
    <button type="button" className="ai-card-collapse" aria-expanded={!props.collapsed} title={props.collapsed ? props.show : props.hide} onClick={props.onToggle}>
      {props.collapsed ? t("Show", "Göster") : t("Hide", "Gizle")}
    </button>
  );
}

function ProviderCard(props: CardProps) {
  const { provider } = props;
  if (!props.bridge) {
    return (
      <div className="ai-card">
        {provider === "local" ? (
          <>
            <h3>{t("Local AI", "Yerel YZ")}</h3>
            <p>{t("No internet is needed.", "İnternet gerekmez.")}</p>
            <p>{t("Use your Ollama, LM Studio, or other local AI models on this device without internet. Free to use; no account or API key needed.", "Ollama, LM Studio veya bu aygıttaki diğer yerel yapay zekâ modellerini internet olmadan kullanın. Ücretsizdir; hesap veya API anahtarı gerekmez.")}</p>
          </>
        ) : null}
        <p>{NO_BRIDGE()}</p>
      </div>
    );
  }
  if (provider !== "quenlow" && props.status === null) return <p className="panel-note">{t("Checking connections…", "Bağlantılar denetleniyor…")}</p>;
  switch (provider) {
    case "quenlow": {
      const h = props.hosted;
      const title =
        h === null
          ? t("Checking TarvikAI…", "TarvikAI denetleniyor…")
          : h.available
            ? t("Free. No sign-in required.", "Ücretsiz. Oturum açmak gerekmez.")
            : !h.configured
              ? t("In preparation. The included online service is not enabled in this build yet.", "Hazırlanıyor. Dahil çevrimiçi hizmet bu sürümde henüz etkin değil.")
              : t("TarvikAI is temporarily unavailable. Try again later, or choose ChatGPT or Claude.", "TarvikAI geçici olarak kullanılamıyor. Daha sonra yeniden deneyin veya ChatGPT ya da Claude'u seçin.");
      return (
        <div className="ai-card" data-collapsed={props.collapsed ? "true" : "false"}>
          <div className="ai-card-title">
            <h3>TarvikAI</h3>
            <CollapseButton collapsed={props.collapsed} onToggle={props.toggleCollapsed} hide={t("Hide info", "Bilgiyi gizle")} show={t("Show info", "Bilgiyi göster")} />
          </div>
          <p>{title}</p>
          {!props.collapsed ? <p>{t("Your PDFs and chats aren’t public. AI processes what you choose to send.", "PDF'leriniz ve sohbetleriniz herkese açık değildir. Yapay zekâ yalnızca göndermeyi seçtiğinizi işler.")}</p> : null}
        </div>
      );
    }
    case "chatgpt":
      if (props.status?.chatgpt?.connected !== true) {
        return (
          <div className="ai-card">
            <h3>{t("Use your ChatGPT plan", "ChatGPT planınızı kullanın")}</h3>
            <p>{t("Sign in with ChatGPT to ask questions using your existing ChatGPT plan (Go, Plus, or Pro). No API key needed.", "Mevcut ChatGPT planınızla (Go, Plus veya Pro) soru sormak için ChatGPT ile oturum açın. API anahtarı gerekmez.")}</p>
            <button type="button" disabled={props.signingIn} onClick={props.signIn}>
              {props.signingIn ? t("Waiting for your browser…", "Tarayıcınız bekleniyor…") : t("Continue with ChatGPT", "ChatGPT ile devam et")}
            </button>
            {props.signingIn ? <p>{t("Finish signing in in your browser, then come back here.", "Oturum açmayı tarayıcınızda bitirin, sonra buraya dönün.")}</p> : null}
            <p className="panel-note">{t("When you ask, Tarvik sends your question and the document's text to OpenAI. Nothing is sent otherwise.", "Sorduğunuzda Tarvik sorunuzu ve belgenin metnini OpenAI'ye gönderir. Başka hiçbir şey gönderilmez.")}</p>
          </div>
        );
      }
      if (props.status?.chatgpt?.welcomeSeen !== true) {
        const email = props.status?.chatgpt?.email;
        return (
          <div className="ai-card">
            <p>
              {t("You're connected", "Bağlandınız")}
              {email ? t(" as ", ": ") + email : ""}.
            </p>
            <p>{t("Questions you ask in Tarvik use your ChatGPT plan. You can manage usage in ChatGPT settings.", "Tarvik'te sorduğunuz sorular ChatGPT planınızı kullanır. Kullanımı ChatGPT ayarlarında yönetebilirsiniz.")}</p>
            <a href={CHATGPT_USAGE_PAGE} target="_blank" rel="noreferrer">
              {t("Manage usage", "Kullanımı yönet")}
            </a>{" "}
            <button type="button" onClick={props.welcomeSeen}>
              {t("Got it", "Anladım")}
            </button>
          </div>
        );
      }
      return null;
    case "claude":
      return (
        <div className="ai-card">
          {!props.claudeReady ? <h3>{t("Use your Claude subscription", "Claude aboneliğinizi kullanın")}</h3> : null}
          <ClaudeAccountCard />
        </div>
      );
    case "local":
      return <LocalCard {...props} />;
    case "other":
      return <OtherCard {...props} />;
  }
}

function OtherCard(props: CardProps) {
  const other = props.status?.other;
  const [editing, setEditing] = useState(false);
  if (!other?.configured || editing) {
    return (
      <div className="ai-card">
        <h3>{t("Other API", "Diğer API")}</h3>
        <OtherConnection
          disabled={props.disabled}
          onSaved={(configured) => {
            void props.reloadStatus();
            if (configured) setEditing(false);
          }}
          onCancel={other?.configured ? () => setEditing(false) : undefined}
        />
      </div>
    );
  }
  return (
    <div className="ai-card" data-collapsed={props.collapsed ? "true" : "false"}>
      <div className="ai-card-title">
        <h3>{t("Other API", "Diğer API")}</h3>
        {props.collapsed ? (
          <button type="button" onClick={() => setEditing(true)}>
            {t("Edit", "Düzenle")}
          </button>
        ) : null}
        <CollapseButton collapsed={props.collapsed} onToggle={props.toggleCollapsed} hide={t("Hide connection info", "Bağlantı bilgisini gizle")} show={t("Show connection info", "Bağlantı bilgisini göster")} />
      </div>
      {props.collapsed ? null : (
        <>
          <p>
            {t("Questions use ", "Sorular ")}
            <b>{other.model}</b>
            {tt(" at {text}. Your provider controls usage and charges.", " ile {text} adresinde yanıtlanır. Kullanımı ve ücretleri sağlayıcınız denetler.", { text: other.baseUrl ?? "" })}
          </p>
          <p>{t("Document text is sent only when you ask.", "Belge metni yalnızca sorduğunuzda gönderilir.")}</p>
          <button type="button" disabled={props.disabled} onClick={() => setEditing(true)}>
            {t("Edit connection", "Bağlantıyı düzenle")}
          </button>
        </>
      )}
    </div>
  );
}

function LocalCard(props: CardProps) {
  const { local } = props;
  const listed = local.models.length > 0;
  const busyAll = local.busy || props.disabled;
  return (
    <div className="ai-card ai-local-card" data-collapsed={props.collapsed ? "true" : "false"}>
      <div className="ai-card-title">
        <h3>{t("Use Local AI (100% Offline, Free, Private)", "Yerel YZ kullanın (%100 çevrimdışı, ücretsiz, özel)")}</h3>
        <CollapseButton collapsed={props.collapsed} onToggle={props.toggleCollapsed} hide={t("Hide setup & details", "Kurulumu ve ayrıntıları gizle")} show={t("Show setup & details", "Kurulumu ve ayrıntıları göster")} />
      </div>
      {props.collapsed ? (
        <div className="ai-local-buttons">
          {local.managedAvailable && !listed ? (
            <button type="button" disabled={busyAll} onClick={() => void props.runLocal("start")}>
              {local.busy ? t("Starting…", "Başlatılıyor…") : t("Start", "Başlat")}
            </button>
          ) : null}
          {listed ? (
            <button type="button" disabled={busyAll} onClick={() => void props.runLocal("stop")}>
              {t("Stop", "Durdur")}
            </button>
          ) : null}
          <button type="button" disabled={busyAll} onClick={() => void props.runLocal("refresh")}>
            {t("Refresh", "Yenile")}
          </button>
        </div>
      ) : (
        <LocalDetails {...props} />
      )}
    </div>
  );
}

function LocalDetails(props: CardProps) {
  const { local } = props;
  const memory = window.quenlowPdfDesktop?.systemMemoryGb;
  const step2 = localRecommendation(typeof memory === "number" && Number.isFinite(memory) ? memory : null);
  const listed = local.models.length > 0;
  const busyAll = local.busy || props.disabled;
  return (
    <>
      <p>{t("No internet is needed.", "İnternet gerekmez.")}</p>
      <p>{t("Auto-detects llama.cpp (:8080), LM Studio (:1234), or Ollama (:11434) on this device with zero API keys.", "Bu aygıttaki llama.cpp (:8080), LM Studio (:1234) veya Ollama'yı (:11434) API anahtarı olmadan kendiliğinden bulur.")}</p>
      <p>
        {listed
          ? t("Your question and document text go to the Tarvik local runtime; its cloud features are disabled.", "Sorunuz ve belge metni Tarvik yerel çalışma ortamına gider; bulut özellikleri kapalıdır.")
          : local.managedAvailable
            ? t("The Tarvik local runtime is ready to start.", "Tarvik yerel çalışma ortamı başlatılmaya hazır.")
            : t("The Tarvik local AI setup is not available on this device yet.", "Tarvik yerel yapay zekâ kurulumu bu aygıtta henüz yok.")}
      </p>
      {!listed ? (
        <ol className="ai-local-steps">
          <li>
            <h4>{t("Step 1 — Install llama.cpp (once)", "Adım 1 — llama.cpp'yi kurun (bir kez)")}</h4>
            <p>{t("Get llama-server from your distribution's packages or from the llama.cpp project's releases and put it on your PATH, or install Ollama. Tarvik finds either by itself.", "llama-server'ı dağıtımınızın paketlerinden veya llama.cpp projesinin sürümlerinden alıp PATH'inize koyun ya da Ollama'yı kurun. Tarvik ikisini de kendiliğinden bulur.")}</p>
          </li>
          <li>
            <h4>{tt("Step 2 — Start recommended model ({n} GB RAM)", "Adım 2 — Önerilen modeli başlatın ({n} GB RAM)", { n: step2.memory })}</h4>
            <p>{tt("First run downloads {text}; works offline after:", "İlk çalıştırmada {text} indirilir; sonra çevrimdışı çalışır:", { text: step2.model })}</p>
            <code>{step2.command}</code>
            <button
              type="button"
              onClick={async () => {
                if (await copyText(step2.command)) props.showToast(t("Copied Step 2 command to clipboard!", "Adım 2 komutu panoya kopyalandı!"));
              }}
            >
              {t("Copy", "Kopyala")}
            </button>
          </li>
          <li>
            <h4>{t("Step 3 — Connect in Tarvik", "Adım 3 — Tarvik'te bağlanın")}</h4>
            <p>{t("Click Start local AI or Refresh models below. Press Ctrl+C in Terminal or Stop local AI when done to free 100% of RAM.", "Aşağıda Yerel YZ'yi başlat'a veya Modelleri yenile'ye tıklayın. Bitince belleğin tamamını boşaltmak için Terminal'de Ctrl+C'ye basın veya Yerel YZ'yi durdur'a tıklayın.")}</p>
          </li>
        </ol>
      ) : null}
      <p className="panel-note">{t("Local models have limited context; long documents or conversations may be shortened. Check answers against the PDF.", "Yerel modellerin bağlamı sınırlıdır; uzun belgeler veya konuşmalar kısaltılabilir. Yanıtları PDF ile karşılaştırın.")}</p>
      {local.failed ? <p className="ai-error-line">{t("Local AI could not start or respond. Try again.", "Yerel YZ başlatılamadı veya yanıt vermedi. Yeniden deneyin.")}</p> : null}
      <div className="ai-local-buttons">
        {local.managedAvailable && !listed ? (
          <button type="button" disabled={busyAll} onClick={() => void props.runLocal("start")}>
            {local.busy ? t("Starting…", "Başlatılıyor…") : t("Start local AI", "Yerel YZ'yi başlat")}
          </button>
        ) : null}
        {listed ? (
          <button type="button" disabled={busyAll} onClick={() => void props.runLocal("stop")}>
            {t("Stop local AI", "Yerel YZ'yi durdur")}
          </button>
        ) : null}
        <button type="button" disabled={busyAll} onClick={() => void props.runLocal("refresh")}>
          {local.busy ? t("Checking…", "Denetleniyor…") : t("Refresh models", "Modelleri yenile")}
        </button>
      </div>
    </>
  );
}

export type { PassageContext };
