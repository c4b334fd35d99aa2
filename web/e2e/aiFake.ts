// A scripted `ai` member for the AI panel's browser tests: every `ask` is recorded with its
// document and messages and answered by the next scripted step (deltas, "done" or "error" with
// a code), so streamed answers arrive as several events. Installed before the panel mounts.
import type { Page } from "playwright-core";

export interface ScriptStep {
  // Events sent one after another, `gap` ms apart; `hold` waits for `releaseAi()` first.
  events?: { type: "delta" | "done" | "error"; text?: string; message?: string; code?: string; link?: string }[];
  reject?: string;
  hold?: boolean;
  gap?: number;
}

export interface FakeAiOptions {
  other?: { configured: boolean; model?: string; baseUrl?: string };
  hosted?: { available: boolean; configured: boolean };
}

export async function installFakeAi(page: Page, options: FakeAiOptions = {}): Promise<void> {
  await page.evaluate((opts) => {
    const ai = window.quenlowPdfDesktop!.ai as unknown as Record<string, unknown>;
    const listeners = new Set<(e: unknown) => void>();
    const w = window as unknown as Record<string, unknown>;
    const requests: unknown[] = [];
    const cancelled: string[] = [];
    const script: { events?: unknown[]; reject?: string; hold?: boolean; gap?: number }[] = [];
    let release: (() => void) | null = null;
    w.__aiRequests = requests;
    w.__aiCancelled = cancelled;
    w.__aiScript = script;
    w.__aiRelease = () => release?.();
    ai.onEvent = (listener: (e: unknown) => void) => {
      listeners.add(listener);
      return () => listeners.delete(listener);
    };
    ai.status = async () => ({
      chatgpt: { connected: false },
      claude: { installed: false, loggedIn: false, unchecked: true },
      other: opts.other ?? { configured: true, model: "bar-model", baseUrl: "http://127.0.0.1:9/v1" },
    });
    ai.hostedStatus = async () => ({ providerLabel: "TarvikAI", requestsPerDay: 50, ...(opts.hosted ?? { available: true, configured: true }) });
    ai.localModels = async () => ({ ok: false, models: [], managedAvailable: false, usingManaged: false });
    ai.cancel = async (id: string) => {
      cancelled.push(id);
      return true;
    };
    ai.ask = async (request: { id: string }) => {
      requests.push(JSON.parse(JSON.stringify(request)));
      const step = script.shift();
      if (!step) return true;
      if (step.reject) throw step.reject;
      void (async () => {
        if (step.hold) await new Promise<void>((resolve) => (release = resolve));
        for (const event of step.events ?? []) {
          await new Promise((r) => setTimeout(r, step.gap ?? 15));
          for (const l of listeners) l({ id: request.id, ...(event as object) });
        }
      })();
      return true;
    };
  }, options);
}

export const scriptAi = (page: Page, ...steps: ScriptStep[]) =>
  page.evaluate((s) => (window as unknown as { __aiScript: unknown[] }).__aiScript.push(...s), steps);

export const releaseAi = (page: Page) => page.evaluate(() => (window as unknown as { __aiRelease: () => void }).__aiRelease());

export interface RecordedAsk {
  id: string;
  provider: string;
  model: string;
  document: { name: string; text: string; truncated: boolean; focused: boolean };
  messages: { role: string; content: string; context?: string }[];
}

export const aiRequests = (page: Page) => page.evaluate(() => (window as unknown as { __aiRequests: RecordedAsk[] }).__aiRequests);
export const aiCancelled = (page: Page) => page.evaluate(() => (window as unknown as { __aiCancelled: string[] }).__aiCancelled);
