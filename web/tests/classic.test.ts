// The two classic scripts, run as the page runs them: as plain script text in the window.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { addStreamIteration } from "../src/classic/stream-iteration.js";
import { classicScript } from "../build/pageShell";

const run = (source: string) => new Function(source)();

describe("theme before first paint", () => {
  beforeEach(() => {
    localStorage.clear();
    document.documentElement.removeAttribute("data-theme");
  });

  it.each([
    [{}, "light"],
    [{ "quenlowpdf:theme": "dark" }, "dark"],
    [{ "durerezad:theme": "dark", "quenlowpdf:theme": "light" }, "dark"],
    [{ "tarvik:theme": "light", "quenlowpdf:theme": "dark" }, "light"],
    [{ "tarvik:theme": "", "quenlowpdf:theme": "dark" }, "dark"],
  ])("with %j sets %s", (stored, theme) => {
    for (const [key, value] of Object.entries(stored)) localStorage.setItem(key, value);
    run(classicScript("theme-init.js"));
    expect(document.documentElement.getAttribute("data-theme")).toBe(theme);
  });
});

describe("start-up failure notice", () => {
  let listeners: [string, EventListener][] = [];
  const realAdd = window.addEventListener.bind(window);

  beforeEach(() => {
    vi.useFakeTimers();
    document.body.innerHTML = '<div id="root"></div>';
    listeners = [];
    vi.spyOn(window, "addEventListener").mockImplementation((type: string, listener: EventListenerOrEventListenerObject) => {
      listeners.push([type, listener as EventListener]);
      realAdd(type, listener);
    });
    run(classicScript("boot-check.js"));
  });

  afterEach(() => {
    for (const [type, listener] of listeners) window.removeEventListener(type, listener);
    vi.restoreAllMocks();
    vi.useRealTimers();
  });

  const fire = (message: string, filename = "") =>
    window.dispatchEvent(new ErrorEvent("error", { message, filename, lineno: 12 }));
  const notices = () => document.querySelectorAll('[role="alert"]');

  it("shows one notice 2.5 s after the first of two errors, with the first error's detail", () => {
    fire("ReferenceError: x is not defined", "tarvik://localhost/assets/index-abc.js");
    fire("second");
    vi.advanceTimersByTime(2_499);
    expect(notices()).toHaveLength(0);
    vi.advanceTimersByTime(1);
    expect(notices()).toHaveLength(1);
    const notice = notices()[0];
    expect(notice.querySelector("h1")?.textContent).toBe("Tarvik Could Not Start");
    expect(notice.textContent).toContain(
      "This computer's web engine is missing something Tarvik needs. Updating WebKitGTK usually fixes this.",
    );
    expect(notice.textContent).not.toMatch(/macOS|Safari/);
    expect(notice.querySelector("pre")?.textContent).toBe(
      "ReferenceError: x is not defined (index-abc.js:12)\n" + navigator.userAgent,
    );
    vi.advanceTimersByTime(5_000);
    expect(notices()).toHaveLength(1);
  });

  it("describes an unhandled rejection and cuts the detail at 600 characters", () => {
    const event = new Event("unhandledrejection") as Event & { reason: unknown };
    event.reason = { message: "y".repeat(700) };
    window.dispatchEvent(event);
    vi.advanceTimersByTime(2_500);
    const text = notices()[0].querySelector("pre")!.textContent!;
    expect(text.split("\n")[0]).toBe(("Unhandled: " + "y".repeat(700)).slice(0, 600));
  });

  it("shows nothing for an error after the application has drawn", () => {
    fire("late");
    document.getElementById("root")!.appendChild(document.createElement("main"));
    vi.advanceTimersByTime(3_000);
    expect(notices()).toHaveLength(0);
  });
});

describe("readable-stream iteration", () => {
  // A stream without asynchronous iteration, as older web engines have it.
  function fakeScope(chunks: unknown[], failAt = -1) {
    const log: string[] = [];
    class FakeStream {
      getReader() {
        let at = 0;
        return {
          read: async () => {
            if (at === failAt) throw new Error("read failed");
            return at < chunks.length ? { done: false, value: chunks[at++] } : { done: true, value: undefined };
          },
          releaseLock: () => log.push("release"),
          cancel: async (reason: unknown) => void log.push(`cancel:${String(reason)}`),
        };
      }
    }
    const scope = { ReadableStream: FakeStream };
    addStreamIteration(scope);
    return { stream: new FakeStream() as unknown as AsyncIterable<unknown> & { values(o?: unknown): AsyncIterable<unknown> }, log };
  }

  it("iterates every chunk and releases the lock at the end", async () => {
    const { stream, log } = fakeScope(["a", "b"]);
    const seen: unknown[] = [];
    for await (const chunk of stream) seen.push(chunk);
    expect(seen).toEqual(["a", "b"]);
    expect(log).toEqual(["release"]);
  });

  it("releases the lock on a read error and passes the error on", async () => {
    const { stream, log } = fakeScope(["a"], 1);
    const seen: unknown[] = [];
    await expect(
      (async () => {
        for await (const chunk of stream) seen.push(chunk);
      })(),
    ).rejects.toThrow("read failed");
    expect(seen).toEqual(["a"]);
    expect(log).toEqual(["release"]);
  });

  it("cancels the stream when the loop stops early, unless asked not to", async () => {
    const first = fakeScope(["a", "b", "c"]);
    for await (const chunk of first.stream) if (chunk === "a") break;
    expect(first.log).toEqual(["cancel:undefined", "release"]);
    const second = fakeScope(["a", "b"]);
    for await (const chunk of second.stream.values({ preventCancel: true })) if (chunk === "a") break;
    expect(second.log).toEqual(["release"]);
  });

  it("leaves an engine's own iteration alone", () => {
    const proto = ReadableStream.prototype as unknown as Record<symbol, unknown>;
    const own = proto[Symbol.asyncIterator];
    expect(typeof own).toBe("function");
    addStreamIteration(globalThis);
    expect(proto[Symbol.asyncIterator]).toBe(own);
  });
});
