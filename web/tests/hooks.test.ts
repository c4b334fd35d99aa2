import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { createDesktopBridge } from "../src/desktop/bridge";
import { ACK_INTERVAL_MS, dispatchMenuAction, isDragPress, prepareClose } from "../src/desktop/hooks";
import { choose } from "../src/shell/dialogs";
import { flush, installFakeIpc } from "./fakeIpc";

beforeEach(() => {
  document.body.innerHTML = "";
});

afterEach(() => {
  delete (window as { __TARVIK_IPC__?: unknown }).__TARVIK_IPC__;
  vi.useRealTimers();
});

function closeFake(ack: unknown = true) {
  return installFakeIpc({
    tarvik_close_ack: () => ack,
    tarvik_close_ready: () => null,
    tarvik_close_cancel: () => null,
  });
}

describe("menu actions", () => {
  it("routes ids to every listener in order, ignoring non-strings and the empty id", () => {
    installFakeIpc({});
    const { bridge, internals } = createDesktopBridge();
    const seen: string[] = [];
    bridge.onMenuAction((id) => seen.push(`a:${id}`));
    bridge.onMenuAction(() => {
      throw new Error("broken");
    });
    bridge.onMenuAction((id) => seen.push(`b:${id}`));
    for (const id of ["save", "", 7, null, "export:docx"]) dispatchMenuAction(internals, id);
    expect(seen).toEqual(["a:save", "b:save", "a:export:docx", "b:export:docx"]);
  });

  it("runs the native picker for open and does nothing more when the user cancels", async () => {
    const fake = installFakeIpc({ tarvik_pick_pdf_file: () => null });
    const { bridge, internals } = createDesktopBridge();
    const listener = vi.fn();
    bridge.onMenuAction(listener);
    dispatchMenuAction(internals, "open");
    await flush();
    expect(fake.of("tarvik_pick_pdf_file")).toHaveLength(1);
    expect(listener).not.toHaveBeenCalled();
  });

  it("passes open to the page's own opener only when the native picker failed", async () => {
    installFakeIpc({ tarvik_pick_pdf_file: () => Promise.reject("zenity is not installed") });
    const { bridge, internals } = createDesktopBridge();
    const listener = vi.fn();
    bridge.onMenuAction(listener);
    dispatchMenuAction(internals, "open");
    await flush();
    expect(listener).toHaveBeenCalledWith("open");
  });
});

describe("close requests", () => {
  it("stays silent without before-close handlers, leaving the decision to the watchdog", async () => {
    const fake = closeFake();
    const { internals } = createDesktopBridge();
    await prepareClose(internals, 1);
    expect(fake.calls).toHaveLength(0);
  });

  it.each([
    ["every handler agrees", [true, true], "tarvik_close_ready"],
    ["a handler answers false", [true, false], "tarvik_close_cancel"],
    ["a handler throws", [true, "throw"], "tarvik_close_cancel"],
  ])("answers when %s", async (_label, answers, final) => {
    const fake = closeFake();
    const { bridge, internals } = createDesktopBridge();
    const order: number[] = [];
    answers.forEach((answer, i) =>
      bridge.onBeforeClose(async () => {
        order.push(i);
        if (answer === "throw") throw new Error("boom");
        return answer as boolean;
      }),
    );
    await prepareClose(internals, 3);
    expect(order).toEqual([0, 1]);
    expect(fake.calls.map((c) => c.command)).toEqual(["tarvik_close_ack", final]);
    expect(fake.calls[0].args).toEqual({ requestId: 3, waitingForChoice: false });
    expect(fake.calls[1].args).toEqual({ requestId: 3 });
  });

  it("stops a cancelled run at the first refusing handler", async () => {
    closeFake();
    const { bridge, internals } = createDesktopBridge();
    const later = vi.fn(async () => true);
    bridge.onBeforeClose(async () => false);
    bridge.onBeforeClose(later);
    await prepareClose(internals, 1);
    expect(later).not.toHaveBeenCalled();
  });

  it.each([[false], ["reject"]])("gives no further answer when the acknowledgement is %s", async (ack) => {
    const fake = installFakeIpc({ tarvik_close_ack: () => (ack === "reject" ? Promise.reject("x") : ack) });
    const { bridge, internals } = createDesktopBridge();
    const handler = vi.fn(async () => true);
    bridge.onBeforeClose(handler);
    await prepareClose(internals, 9);
    expect(handler).not.toHaveBeenCalled();
    expect(fake.calls.map((c) => c.command)).toEqual(["tarvik_close_ack"]);
  });

  it("acknowledges every second and on body changes while the user chooses, then stops", async () => {
    vi.useFakeTimers();
    const fake = closeFake();
    const { bridge, internals } = createDesktopBridge();
    let answer: Promise<string> | null = null;
    bridge.onBeforeClose(async () => {
      answer = choose("Save changes before closing?", { cancel: "Cancel", secondary: "Don't save", primary: "Save" });
      return (await answer) !== "cancel";
    });
    const run = prepareClose(internals, 5);
    await vi.advanceTimersByTimeAsync(0);
    const acks = () => fake.of("tarvik_close_ack").map((c) => c.args?.waitingForChoice);
    // The first acknowledgement came before the dialog; the dialog's arrival in the body is a
    // change of its children, which acknowledges again as waiting.
    expect(acks()[0]).toBe(false);
    expect(acks().slice(1)).toContain(true);
    const before = acks().length;
    await vi.advanceTimersByTimeAsync(ACK_INTERVAL_MS * 3);
    expect(acks().length).toBe(before + 3);
    expect(acks().at(-1)).toBe(true);
    (Array.from(document.querySelectorAll("button")).find((b) => b.textContent === "Cancel") as HTMLButtonElement).click();
    await run;
    const after = fake.calls.length;
    await vi.advanceTimersByTimeAsync(ACK_INTERVAL_MS * 3);
    expect(fake.calls.length).toBe(after);
    expect(fake.calls.at(-1)?.command).toBe("tarvik_close_cancel");
  });
});

describe("title-bar dragging", () => {
  function press(target: Element, button = 0) {
    const event = new MouseEvent("mousedown", { button, bubbles: true });
    Object.defineProperty(event, "target", { value: target });
    return isDragPress(event);
  }

  it("counts primary presses on drag regions but not on their controls", () => {
    document.body.innerHTML = `
      <div class="topbar"><span id="empty">x</span><button id="b"><span id="inner">y</span></button>
        <div class="document-tab" id="tab">t</div><div class="no-drag"><i id="nd">n</i></div></div>
      <div data-tarvik-drag-region="deep"><em id="deep">d</em></div>
      <div id="outside">o</div>`;
    const at = (id: string) => document.getElementById(id)!;
    expect(press(at("empty"))).toBe(true);
    expect(press(at("deep"))).toBe(true);
    expect(press(at("empty"), 2)).toBe(false);
    for (const id of ["b", "inner", "tab", "nd", "outside"]) expect(press(at(id))).toBe(false);
  });
});

describe("external links", () => {
  it("takes over new-window and mail links with external addresses only", async () => {
    const fake = installFakeIpc({ tarvik_open_external: () => true });
    const { internals } = createDesktopBridge();
    const { installPageHooks } = await import("../src/desktop/hooks");
    installPageHooks(internals);
    document.body.innerHTML = `
      <a id="web" href="https://example.org/x" target="_blank">w</a>
      <a id="mail" href="mailto:someone@example.org">m</a>
      <a id="local" href="/help.html" target="_blank">l</a>
      <a id="same" href="https://example.org/y">s</a>`;
    const click = (id: string) => {
      let taken = false;
      // Seen after the page's own handling; then stopped, since the test window cannot navigate.
      const after = (event: Event) => {
        taken = event.defaultPrevented;
        event.preventDefault();
      };
      document.addEventListener("click", after);
      document.getElementById(id)!.dispatchEvent(new MouseEvent("click", { bubbles: true, cancelable: true }));
      document.removeEventListener("click", after);
      return taken;
    };
    expect(click("web")).toBe(true);
    expect(click("mail")).toBe(true);
    expect(click("local")).toBe(false);
    expect(click("same")).toBe(false);
    await flush();
    expect(fake.of("tarvik_open_external").map((c) => c.args?.url)).toEqual([
      "https://example.org/x",
      "mailto:someone@example.org",
    ]);
  });
});
