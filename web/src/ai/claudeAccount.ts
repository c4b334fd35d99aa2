// The Claude account state of the page: the tool's status, the sign-in while it runs (polled),
// the operation under way and the last error. One store for the whole page; components read it
// through useClaudeAccount.
import { useEffect, useSyncExternalStore } from "react";

export interface ClaudeStatus {
  installed: boolean;
  loggedIn: boolean;
  version?: string | null;
  authMethod?: string | null;
  subscription?: boolean;
  message?: string | null;
  unchecked?: boolean;
}

export interface ClaudeLoginState {
  running: boolean;
  url: string | null;
  error: string | null;
}

export type ClaudePhase = null | "checking" | "starting" | "cancelling" | "finishing" | "submitting" | "signing-out";

export interface ClaudeAccountState {
  status: ClaudeStatus | null;
  login: ClaudeLoginState;
  phase: ClaudePhase;
  error: string;
}

export const CLAUDE_CHECK_FAILED = "Couldn't check Claude Code. Try again.";
export const CLAUDE_SIGNIN_UNFINISHED = "Claude sign-in did not finish. Try again.";
export const CLAUDE_CANCEL_FAILED = "Couldn't cancel Claude sign-in. Try again.";
export const CLAUDE_CODE_FAILED = "Couldn't submit the sign-in code. Try again.";
export const CLAUDE_SIGNOUT_UNFINISHED = "Claude sign-out did not finish. Try again.";

const POLL_MS = 300;
const CANCEL_STEP_MS = 100;

interface ClaudeBridge {
  recheckClaude?: () => Promise<unknown>;
  claudeLoginStart?: () => Promise<unknown>;
  claudeLoginState?: () => Promise<unknown>;
  claudeLoginCode?: (args: { code: string }) => Promise<unknown>;
  claudeLoginCancel?: () => Promise<unknown>;
  claudeLogout?: () => Promise<unknown>;
}

const initial = (): ClaudeAccountState => ({ status: null, login: { running: false, url: null, error: null }, phase: null, error: "" });

let state: ClaudeAccountState = initial();
let generation = 0;
const listeners = new Set<() => void>();

function update(patch: Partial<ClaudeAccountState>): void {
  state = { ...state, ...patch };
  for (const listener of Array.from(listeners)) listener();
}

function bridge(): ClaudeBridge | undefined {
  return (window as unknown as { quenlowPdfDesktop?: { ai?: ClaudeBridge } }).quenlowPdfDesktop?.ai;
}

function call<K extends keyof ClaudeBridge>(name: K, ...args: Parameters<NonNullable<ClaudeBridge[K]>>): Promise<unknown> {
  const fn = bridge()?.[name] as ((...a: unknown[]) => Promise<unknown>) | undefined;
  if (typeof fn !== "function") return Promise.reject(new Error(`${name} is unavailable`));
  return fn(...args);
}

const sleep = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

function loginFrom(answer: unknown): ClaudeLoginState {
  const a = (answer && typeof answer === "object" ? answer : {}) as Record<string, unknown>;
  return {
    running: a.running === true,
    url: typeof a.url === "string" ? a.url : null,
    error: typeof a.error === "string" ? a.error : null,
  };
}

async function waitOutCancel(): Promise<void> {
  while (state.phase === "cancelling") await sleep(CANCEL_STEP_MS);
}

export function claudeAccountState(): ClaudeAccountState {
  return state;
}

export function subscribeClaudeAccount(listener: () => void): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

export function resetClaudeAccountForTests(): void {
  state = initial();
  generation += 1;
  listeners.clear();
}

export async function refreshClaudeStatus(): Promise<void> {
  const before = state.status;
  const answer = await call("recheckClaude");
  if (!answer || typeof answer !== "object" || (answer as ClaudeStatus).unchecked) return;
  if (state.status !== before) return;
  update({ status: answer as ClaudeStatus });
}

export async function checkClaudeAccount(): Promise<void> {
  if (state.phase !== null || state.login.running || typeof bridge()?.recheckClaude !== "function") return;
  update({ phase: "checking", error: "" });
  try {
    await refreshClaudeStatus();
  } catch {
    update({ error: CLAUDE_CHECK_FAILED });
  } finally {
    update({ phase: null });
  }
}

export async function startClaudeLogin(): Promise<void> {
  if (state.phase !== null || state.login.running || state.status?.loggedIn) return;
  const mine = ++generation;
  update({ phase: "starting", error: "", login: { ...state.login, running: true } });
  try {
    let answer = loginFrom(await call("claudeLoginStart"));
    while (answer.running && generation === mine) {
      if (state.phase === "starting" || state.phase === null) update({ login: answer, phase: null });
      await sleep(POLL_MS);
      if (generation !== mine) return;
      if (state.phase === null) answer = loginFrom(await call("claudeLoginState"));
    }
    await waitOutCancel();
    if (generation !== mine) return;
    update({ phase: "finishing" });
    await refreshClaudeStatus();
    if (generation === mine) update({ login: answer, error: answer.error ?? "", phase: null });
  } catch {
    await waitOutCancel();
    if (generation === mine) update({ error: CLAUDE_SIGNIN_UNFINISHED, login: { ...state.login, running: false }, phase: null });
  }
}

export async function cancelClaudeLogin(): Promise<void> {
  if (!state.login.running || state.phase === "cancelling" || state.phase === "finishing") return;
  update({ phase: "cancelling" });
  try {
    await call("claudeLoginCancel");
    generation += 1;
    try {
      await refreshClaudeStatus();
    } catch {
      update({ error: CLAUDE_CHECK_FAILED });
    }
    update({ login: { ...state.login, running: false } });
  } catch {
    update({ error: CLAUDE_CANCEL_FAILED });
  } finally {
    update({ phase: null });
  }
}

export async function submitClaudeLoginCode(code: string): Promise<boolean> {
  if (!state.login.running || state.phase !== null) return false;
  const mine = generation;
  update({ phase: "submitting", error: "" });
  try {
    await call("claudeLoginCode", { code });
    return true;
  } catch {
    if (generation === mine && state.phase === "submitting") update({ error: CLAUDE_CODE_FAILED });
    return false;
  } finally {
    if (generation === mine && state.phase === "submitting") update({ phase: null });
  }
}

export async function signOutClaude(): Promise<void> {
  if (state.phase !== null) return;
  update({ phase: "signing-out", error: "" });
  try {
    const answer = await call("claudeLogout");
    if (answer && typeof answer === "object") update({ status: answer as ClaudeStatus, login: { ...state.login, running: false } });
  } catch {
    update({ error: CLAUDE_SIGNOUT_UNFINISHED });
  } finally {
    update({ phase: null });
  }
}

// An answer showed that Claude is signed out.
export function markClaudeSignedOut(): void {
  update({ status: { ...(state.status ?? { installed: true }), loggedIn: false } as ClaudeStatus });
}

export function isClaudeSignedOutMessage(text: string): boolean {
  if (/proxy|\b407\b|ANTHROPIC_API_KEY/i.test(text)) return false;
  return /failed to authenticate|not logged in|please run\s+\/?login|invalid api key|oauth token expired|oauth token has expired|Claude is signed out/i.test(
    text,
  );
}

export function useClaudeAccount(): ClaudeAccountState & { busy: boolean } {
  const current = useSyncExternalStore(subscribeClaudeAccount, claudeAccountState);
  return { ...current, busy: current.phase !== null };
}

// While enabled: a check now and at every window focus.
export function useClaudeRecheckOnFocus(enabled: boolean): void {
  useEffect(() => {
    if (!enabled) return undefined;
    void checkClaudeAccount();
    const onFocus = () => void checkClaudeAccount();
    window.addEventListener("focus", onFocus);
    return () => window.removeEventListener("focus", onFocus);
  }, [enabled]);
}
