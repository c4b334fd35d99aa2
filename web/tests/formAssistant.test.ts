// The assistant function the forms dialog hands the filler: only a chosen provider is asked,
// the streamed text is its answer, an error answers empty text, and 25 s cancel the request.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { formAssistant } from "../src/forms/assistant";

type Listener = (event: { id: string; type: string; text?: string }) => void;

function fakeBridge(script: (id: string, emit: Listener) => void) {
  const listeners = new Set<Listener>();
  const asked: { id: string; provider: string; model: string; document: unknown; messages: unknown }[] = [];
  const cancelled: string[] = [];
  const ai = {
    ask: async (request: (typeof asked)[number]) => {
      asked.push(request);
      script(request.id, (e) => listeners.forEach((l) => l(e)));
    },
    onEvent: (l: Listener) => {
      listeners.add(l);
      return () => listeners.delete(l);
    },
    cancel: async (id: string) => {
      cancelled.push(id);
    },
  };
  (window as unknown as { quenlowPdfDesktop: unknown }).quenlowPdfDesktop = { ai };
  return { asked, cancelled, listeners };
}

beforeEach(() => localStorage.clear());
afterEach(() => {
  delete (window as unknown as { quenlowPdfDesktop?: unknown }).quenlowPdfDesktop;
  vi.useRealTimers();
});

describe("the forms assistant", () => {
  it.each([[null], ["nonsense"], [""]])("asks nothing with the provider setting %j", (provider) => {
    fakeBridge(() => undefined);
    if (provider !== null) localStorage.setItem("tarvik:ai-provider", provider);
    expect(formAssistant()).toBeNull();
  });

  it("is absent without the bridge's assistant member", () => {
    localStorage.setItem("tarvik:ai-provider", "claude");
    expect(formAssistant()).toBeNull();
  });

  it("sends the prompt as the document with the chosen model and gathers the deltas", async () => {
    const bridge = fakeBridge((id, emit) => {
      setTimeout(() => {
        emit({ id: "other", type: "delta", text: "ignored" });
        emit({ id, type: "delta", text: '{"extractions":' });
        emit({ id, type: "delta", text: "[]}" });
        emit({ id, type: "done" });
      }, 1);
    });
    localStorage.setItem("tarvik:ai-provider", "quenlow");
    localStorage.setItem("tarvik:ai-model:quenlow", "m1");
    const answer = await formAssistant()!("the prompt");
    expect(answer).toBe('{"extractions":[]}');
    expect(bridge.asked[0]).toMatchObject({ provider: "quenlow", model: "m1", document: { name: "Form_Supporting_Context.txt", text: "the prompt", truncated: false } });
    expect(bridge.asked[0].id).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
    expect(bridge.listeners.size).toBe(0);
  });

  it("answers empty text on an error event, and what arrived after 25 seconds", async () => {
    fakeBridge((id, emit) => setTimeout(() => emit({ id, type: "error" }), 1));
    localStorage.setItem("tarvik:ai-provider", "local");
    expect(await formAssistant()!("p")).toBe("");

    vi.useFakeTimers();
    const slow = fakeBridge((id, emit) => emit({ id, type: "delta", text: "partial" }));
    const pending = formAssistant()!("p");
    await vi.advanceTimersByTimeAsync(24_999);
    let settled = false;
    void pending.then(() => (settled = true));
    await vi.advanceTimersByTimeAsync(0);
    expect(settled).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    expect(await pending).toBe("partial");
    expect(slow.cancelled).toEqual([slow.asked[0].id]);
  });
});
