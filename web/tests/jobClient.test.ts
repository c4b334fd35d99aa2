// The job client's bookkeeping (queue, time limits, aborts, stops) against a scripted
// stand-in for the worker; the real worker runs in the browser tests.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { createJobClient, type JobClientSettings } from "../src/pdfTools/jobClient";
import { JOB_CLIENT_SETTINGS, createPdfCompressionClient, createPdfUaClient, createSessionAnnotationsClient } from "../src/pdfTools/clients";

class ScriptedWorker {
  static started: ScriptedWorker[] = [];
  posted: { id: number; payload: unknown }[] = [];
  transfers: Transferable[][] = [];
  terminated = false;
  onmessage: ((e: MessageEvent) => void) | null = null;
  onerror: ((e: Event) => void) | null = null;
  onmessageerror: ((e: MessageEvent) => void) | null = null;
  constructor() {
    ScriptedWorker.started.push(this);
  }
  postMessage(message: { id: number; payload: unknown }, transfer: Transferable[] = []) {
    this.posted.push(message);
    this.transfers.push(transfer);
  }
  terminate() {
    this.terminated = true;
  }
  reply(data: unknown) {
    this.onmessage?.({ data } as MessageEvent);
  }
  get lastId() {
    return this.posted.at(-1)!.id;
  }
}

const start = () => new ScriptedWorker() as unknown as Worker;
const workers = () => ScriptedWorker.started;
const payload = (value: unknown = "p") => () => ({ payload: value });

// Every client is destroyed after its test, so none hears a later test's page events.
const created: { destroy(): void }[] = [];
function client(settings: JobClientSettings = {}) {
  const c = createJobClient(start, settings);
  created.push(c);
  return c;
}
const kept = <T extends { jobs: { destroy(): void } }>(c: T) => (created.push(c.jobs), c);
const settle = (p: Promise<unknown>) => void p.catch(() => undefined);

beforeEach(() => {
  ScriptedWorker.started = [];
  vi.useFakeTimers();
});
afterEach(() => {
  for (const c of created.splice(0)) c.destroy();
  vi.useRealTimers();
});

describe("job client", () => {
  it("refuses invalid limits", () => {
    for (const settings of [{ idleMs: 0 }, { limitMs: -1 }, { limitMs: Number.NaN }, { maxWaiting: 9 }, { maxWaiting: 1.5 }, { maxWaiting: -1 }])
      expect(() => client(settings)).toThrow("Invalid local worker limits.");
    expect(() => client({ maxWaiting: 8 })).not.toThrow();
    expect(() => client({ maxWaiting: 0 })).not.toThrow();
  });

  it("runs one request, keeps one waiting, refuses the third at once, and numbers them from 1", async () => {
    const c = client();
    const first = c.run(payload("a"));
    const second = c.run(payload("b"));
    await expect(c.run(payload("c"))).rejects.toThrow("Another PDF operation is still in progress.");
    expect(workers()).toHaveLength(1);
    const w = workers()[0];
    expect(w.posted).toEqual([{ id: 1, payload: "a" }]);
    w.reply({ id: 1, type: "done", result: "A" });
    await expect(first).resolves.toBe("A");
    expect(w.posted.at(-1)).toEqual({ id: 2, payload: "b" });
    w.reply({ id: 2, type: "done", result: "B" });
    await expect(second).resolves.toBe("B");
    expect(workers()).toHaveLength(1); // success keeps the worker
  });

  it("passes progress on, ignores a failing progress callback and replies for other ids", async () => {
    const c = client();
    const seen: unknown[] = [];
    const pending = c.run(payload(), undefined, (p) => {
      seen.push(p);
      throw new Error("display broke");
    });
    const w = workers()[0];
    w.reply({ id: 1, type: "progress", progress: { step: 1 } });
    w.reply({ id: 7, type: "done", result: "not yours" });
    w.reply({ id: 1, type: "progress", progress: { step: 2 } });
    w.reply({ id: 1, type: "done", result: "mine" });
    await expect(pending).resolves.toBe("mine");
    expect(seen).toEqual([{ step: 1 }, { step: 2 }]);
  });

  it("fails a request whose time runs out, and a late reply for it is ignored by the next worker's request", async () => {
    const c = client({ limitMs: 1000, timeoutMessage: "Too slow." });
    const slow = c.run(payload());
    const old = workers()[0];
    vi.advanceTimersByTime(1000);
    await expect(slow).rejects.toThrow("Too slow.");
    expect(old.terminated).toBe(true);
    const next = c.run(payload());
    const fresh = workers()[1];
    expect(fresh.lastId).toBe(2);
    old.reply({ id: 1, type: "done", result: "late" });
    fresh.reply({ id: 1, type: "done", result: "late, same id" });
    fresh.reply({ id: 2, type: "done", result: "on time" });
    await expect(next).resolves.toBe("on time");
  });

  it("turns error replies, bad replies and worker failures into failures that stop the worker", async () => {
    const c = client({ failureMessage: "Could not start." });
    const cases: [unknown, string, string | undefined][] = [
      [{ id: 0, type: "error", error: "Engine sentence.", code: "PDF_SIGNED" }, "Engine sentence.", "PDF_SIGNED"],
      [{ id: 0, type: "error", error: "", code: 7 }, "Could not start.", undefined],
      [{ id: 0, type: "surprise" }, "Could not start.", undefined],
      ["not an object", "Could not start.", undefined],
      [null, "Could not start.", undefined],
      ["worker error", "Could not start.", undefined],
    ];
    for (const [reply, message, code] of cases) {
      const pending = c.run(payload());
      const w = workers().at(-1)!;
      if (reply === "worker error") w.onerror?.(new Event("error"));
      else w.reply(reply && typeof reply === "object" ? { ...reply, id: w.lastId } : reply);
      const error = await pending.catch((e: Error & { code?: string }) => e);
      expect(error).toMatchObject({ message });
      expect((error as { code?: string }).code).toBe(code);
      expect(w.terminated).toBe(true);
    }
    expect(workers()).toHaveLength(cases.length);
  });

  it("checks results: a result the tool does not accept is a failure", async () => {
    const compression = kept(createPdfCompressionClient(start));
    const pending = compression.compress(new Uint8Array([1, 2, 3]));
    const w = workers()[0];
    w.reply({ id: 1, type: "done", result: { originalSize: 3 } });
    await expect(pending).rejects.toThrow("Couldn't start local PDF compression.");
    const ua = kept(createPdfUaClient(start));
    const inspecting = ua.inspect(new Uint8Array([1]), { fileName: "a.pdf" });
    workers()[1].reply({ id: 1, type: "done", result: { type: "prepare", result: {} } });
    await expect(inspecting).rejects.toThrow("Unexpected PDF/UA worker response.");
    // A preparation must bring the copy's bytes.
    for (const result of [{}, { bytes: [1, 2] }, null]) {
      const preparing = ua.prepare(new Uint8Array([1]), { fileName: "a.pdf" });
      workers()[1].reply({ id: workers()[1].lastId, type: "done", result: { type: "prepare", result } });
      await expect(preparing).rejects.toThrow("Unexpected PDF/UA worker response.");
    }
    const prepared = ua.prepare(new Uint8Array([1]), {});
    const copy = new Uint8Array([37, 80, 68, 70]);
    workers()[1].reply({ id: workers()[1].lastId, type: "done", result: { type: "prepare", result: { bytes: copy, notices: [] } } });
    await expect(prepared).resolves.toMatchObject({ bytes: copy });
  });

  it("the annotations client answers what was asked for, and refuses an answer of another type", async () => {
    const annotations = kept(createSessionAnnotationsClient(start));
    const document = new Uint8Array([37, 80, 68, 70]);
    const saving = annotations.underlines(document, [{ id: "a" }], "pw", { factor: 1 });
    const w = workers()[0];
    const sent = w.posted[0].payload as Record<string, unknown>;
    expect(sent).toEqual({ type: "underlines", data: document, marks: [{ id: "a" }], password: "pw", measureScale: { factor: 1 } });
    expect(sent.data).not.toBe(document);
    expect(w.transfers[0]).toEqual([(sent.data as Uint8Array).buffer]);
    const written = new Uint8Array([1, 2]);
    w.reply({ id: 1, type: "done", result: { type: "underlines", bytes: written } });
    await expect(saving).resolves.toBe(written);

    const reading = annotations.markupRead(document, null);
    expect(w.posted[1].payload).toMatchObject({ type: "markupRead", password: null });
    w.reply({ id: 2, type: "done", result: { type: "markupRead", marks: [{ id: "m" }] } });
    await expect(reading).resolves.toEqual([{ id: "m" }]);

    const measuring = annotations.measureRead(document, null);
    w.reply({ id: 3, type: "done", result: { type: "measureRead", marks: [], pages: [{ userUnit: 1 }] } });
    await expect(measuring).resolves.toEqual({ marks: [], pages: [{ userUnit: 1 }] });

    const failing = annotations.underlines(document, [], null, null);
    w.reply({ id: 4, type: "error", error: "This free text contains a glyph that is not supported by the available fonts.", code: "PDF_UNSUPPORTED" });
    await expect(failing).rejects.toMatchObject({
      message: "This free text contains a glyph that is not supported by the available fonts.",
      code: "PDF_UNSUPPORTED",
    });

    for (const wrong of [{ type: "markupRead", marks: [] }, { type: "underlines", bytes: [1] }, new Uint8Array([1])]) {
      const pending = annotations.underlines(document, [], null, null);
      workers().at(-1)!.reply({ id: workers().at(-1)!.lastId, type: "done", result: wrong });
      await expect(pending).rejects.toThrow("Couldn't prepare page annotations.");
    }
  });

  it("sends a fresh copy of the bytes and transfers its buffer", () => {
    const compression = kept(createPdfCompressionClient(start));
    const document = new Uint8Array([37, 80, 68, 70]);
    settle(compression.compress(document));
    const w = workers()[0];
    const sent = (w.posted[0].payload as { bytes: Uint8Array }).bytes;
    expect(sent).toEqual(document);
    expect(sent.buffer).not.toBe(document.buffer);
    expect(w.transfers[0]).toEqual([sent.buffer]);
  });

  it("aborts: the running request fails with Cancelled. and its worker stops; a waiting one just leaves", async () => {
    const c = client();
    const running = new AbortController();
    const waiting = new AbortController();
    const first = c.run(payload("a"), running.signal);
    const second = c.run(payload("b"), waiting.signal);
    waiting.abort();
    await expect(second).rejects.toMatchObject({ name: "AbortError", message: "Cancelled." });
    expect(workers()[0].terminated).toBe(false);
    running.abort();
    await expect(first).rejects.toMatchObject({ name: "AbortError", message: "Cancelled." });
    expect(workers()[0].terminated).toBe(true);
    // An already aborted signal is refused before anything starts.
    await expect(c.run(payload(), running.signal)).rejects.toMatchObject({ message: "Cancelled." });
    expect(workers()).toHaveLength(1);
  });

  it("a payload that cannot be built rejects, and nothing is sent", async () => {
    const c = client();
    await expect(
      c.run(() => {
        throw new Error("No bytes.");
      }),
    ).rejects.toThrow("No bytes.");
    expect(workers()).toHaveLength(0);
  });

  it("stops an idle worker after the idle time, and starts one again on need", async () => {
    const c = client({ idleMs: 5000 });
    const done = c.run(payload());
    workers()[0].reply({ id: 1, type: "done", result: 1 });
    await done;
    vi.advanceTimersByTime(4999);
    expect(workers()[0].terminated).toBe(false);
    vi.advanceTimersByTime(1);
    expect(workers()[0].terminated).toBe(true);
    settle(c.run(payload()));
    expect(workers()).toHaveLength(2);
    // An error from an idle worker only stops it.
    const idle = client({ idleMs: 5000 });
    const ok = idle.run(payload());
    workers()[2].reply({ id: 1, type: "done", result: 1 });
    await ok;
    workers()[2].onerror?.(new Event("error"));
    expect(workers()[2].terminated).toBe(true);
  });

  it("reset fails everything with Cancelled. by default; resetIfIdle only when idle; destroy detaches", async () => {
    const c = client();
    const a = c.run(payload());
    const b = c.run(payload());
    expect(c.resetIfIdle()).toBe(false);
    c.reset();
    await expect(a).rejects.toThrow("Cancelled.");
    await expect(b).rejects.toThrow("Cancelled.");
    expect(workers()[0].terminated).toBe(true);
    const d = c.run(payload());
    c.reset("The dialog closed.");
    await expect(d).rejects.toThrow("The dialog closed.");
    expect(c.resetIfIdle()).toBe(true);
    c.destroy();
    await expect(c.run(payload())).rejects.toThrow("Couldn't start the local PDF tool.");
  });

  it("resets when the page is hidden for good, not when it goes into the back-forward cache", async () => {
    const c = client();
    const a = c.run(payload());
    window.dispatchEvent(new PageTransitionEvent("pagehide", { persisted: true }));
    expect(workers()[0].terminated).toBe(false);
    window.dispatchEvent(new PageTransitionEvent("pagehide", { persisted: false }));
    await expect(a).rejects.toThrow("Cancelled.");
    c.destroy();
  });

  it("has the table's settings for each tool", () => {
    expect(JOB_CLIENT_SETTINGS.sessionAnnotations).toMatchObject({ idleMs: 300_000, limitMs: 90_000, maxWaiting: 8 });
    expect(JOB_CLIENT_SETTINGS.pdfUa).toMatchObject({ idleMs: 45_000, limitMs: 120_000, maxWaiting: 1 });
    const security = JOB_CLIENT_SETTINGS.pdfSecurity.acceptResult!;
    expect(security(new Uint8Array())).toBe(true);
    expect(security({ notices: [], pageCount: 2, pages: [] })).toBe(true);
    expect(security({ notices: [], pageCount: 1.5, pages: [] })).toBe(false);
    expect(security({ notices: [1], pageCount: 2, pages: [] })).toBe(false);
    expect(security({ notices: [], bytes: new Uint8Array(), proof: { verdict: "verified", html: "", summary: "" } })).toBe(true);
    expect(security({ notices: [], bytes: new Uint8Array(), proof: { verdict: "verified" } })).toBe(false);
  });
});
