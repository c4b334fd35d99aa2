// The page manager's client against a worker that never answers, with fake timers.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { createPageManagerClient } from "../src/pdfTools/documentClients";

class SilentWorker {
  onmessage: ((e: MessageEvent) => void) | null = null;
  onerror: ((e: unknown) => void) | null = null;
  onmessageerror: ((e: unknown) => void) | null = null;
  posted: Record<string, unknown>[] = [];
  terminated = false;
  postMessage(message: Record<string, unknown>) {
    this.posted.push(message);
  }
  terminate() {
    this.terminated = true;
  }
  reply(data: unknown) {
    this.onmessage?.({ data } as MessageEvent);
  }
}

describe("PageManagerClient", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it("after 90 seconds closes, ends its worker and fails every pending request", async () => {
    const worker = new SilentWorker();
    const client = createPageManagerClient(() => worker as unknown as Worker);
    const first = client.inspect(new Uint8Array([1, 2, 3, 4, 5])).catch((e: Error) => e.message);
    await vi.advanceTimersByTimeAsync(60_000);
    const second = client.edit([{ sourceId: "original", page: 1 }]).catch((e: Error) => e.message);
    await vi.advanceTimersByTimeAsync(29_999);
    expect(worker.terminated).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    const timeout = "Preparing these pages took too long. Close the page manager and try again.";
    expect(await first).toBe(timeout);
    expect(await second).toBe(timeout);
    expect(worker.terminated).toBe(true);
    expect(client.closed).toBe(true);
    expect(await client.dropSources([]).catch((e: Error) => e.message)).toBe("The page manager is closed.");
    expect(worker.posted.map((m) => [m.id, m.type])).toEqual([
      [1, "inspect"],
      [2, "edit"],
    ]);
  });

  it("attaches notices to edited bytes, and an unreadable reply closes it", async () => {
    const worker = new SilentWorker();
    const client = createPageManagerClient(() => worker as unknown as Worker);
    const edited = client.edit([]);
    worker.reply({ id: 1, ok: true, result: new Uint8Array([37, 80, 68, 70, 45]), notices: ["a.", "b."], notice: "a. b." });
    const bytes = await edited;
    expect([bytes.notices, bytes.notice]).toEqual([["a.", "b."], "a. b."]);
    const pending = client.inspect(new Uint8Array(5)).catch((e: Error) => e.message);
    worker.reply("nonsense");
    expect(await pending).toBe("The page manager returned an unreadable result. Close it and try again.");
  });
});
