// The Claude account store (phases, generations, polling) over the bridge's Claude calls and a
// fake IPC, the signed-out test, and the account card's states and texts.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { createDesktopBridge } from "../src/desktop/bridge";
import {
  cancelClaudeLogin,
  checkClaudeAccount,
  claudeAccountState,
  isClaudeSignedOutMessage,
  markClaudeSignedOut,
  resetClaudeAccountForTests,
  signOutClaude,
  startClaudeLogin,
  submitClaudeLoginCode,
  useClaudeRecheckOnFocus,
} from "../src/ai/claudeAccount";
import { ClaudeAccountCard, CLAUDE_CODE_PAGE } from "../src/ai/ClaudeAccountCard";
import { installFakeIpc, type Handler } from "./fakeIpc";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const signedIn = { installed: true, loggedIn: true, version: "2.1.0", authMethod: "oauth", subscription: true, message: null };
const signedOut = { ...signedIn, loggedIn: false };

function setUp(handlers: Record<string, Handler>) {
  const fake = installFakeIpc(handlers);
  (window as unknown as { quenlowPdfDesktop?: unknown }).quenlowPdfDesktop = createDesktopBridge().bridge;
  return fake;
}

beforeEach(() => {
  resetClaudeAccountForTests();
  vi.useFakeTimers();
});

afterEach(() => {
  vi.useRealTimers();
  delete (window as unknown as { quenlowPdfDesktop?: unknown }).quenlowPdfDesktop;
});

describe("the Claude account store", () => {
  it("checks, then signs in while polling the state every 300 ms", async () => {
    let status: object = signedOut;
    const states = [
      { running: true, url: "https://claude.ai/x", error: null },
      { running: false, url: "https://claude.ai/x", error: null },
    ];
    const fake = setUp({
      tarvik_check_claude: () => status,
      tarvik_claude_login_start: () => ({ running: true, url: null, error: null }),
      tarvik_claude_login_state: () => states.shift(),
    });
    await checkClaudeAccount();
    expect(claudeAccountState().status).toEqual(signedOut);
    const run = startClaudeLogin();
    expect(claudeAccountState().phase).toBe("starting");
    await vi.advanceTimersByTimeAsync(0);
    expect(claudeAccountState()).toMatchObject({ phase: null, login: { running: true, url: null } });
    status = signedIn;
    await vi.advanceTimersByTimeAsync(300);
    expect(claudeAccountState().login.url).toBe("https://claude.ai/x");
    await vi.advanceTimersByTimeAsync(300);
    await run;
    expect(fake.of("tarvik_claude_login_state")).toHaveLength(2);
    expect(claudeAccountState()).toMatchObject({ phase: null, error: "", status: signedIn, login: { running: false } });
  });

  it("ends polling when cancelled while starting", async () => {
    let answerStart: (v: unknown) => void = () => undefined;
    const fake = setUp({
      tarvik_check_claude: () => signedOut,
      tarvik_claude_login_start: () => new Promise((resolve) => (answerStart = resolve)),
      tarvik_claude_login_state: () => ({ running: true, url: null, error: null }),
      tarvik_claude_login_cancel: () => null,
    });
    const run = startClaudeLogin();
    await vi.advanceTimersByTimeAsync(0);
    const cancel = cancelClaudeLogin();
    expect(claudeAccountState().phase).toBe("cancelling");
    await cancel;
    answerStart({ running: true, url: null, error: null });
    await vi.advanceTimersByTimeAsync(2000);
    await run;
    expect(fake.of("tarvik_claude_login_cancel")).toHaveLength(1);
    expect(fake.of("tarvik_claude_login_state")).toHaveLength(0);
    expect(claudeAccountState()).toMatchObject({ phase: null, login: { running: false }, status: signedOut });
  });

  it("reports a failing code, start, cancel and sign-out with its own sentence", async () => {
    const fake = setUp({
      tarvik_check_claude: () => signedOut,
      tarvik_claude_login_start: () => ({ running: true, url: null, error: null }),
      tarvik_claude_login_state: () => ({ running: true, url: null, error: null }),
      tarvik_claude_login_code: () => {
        throw "The code was already submitted";
      },
      tarvik_claude_login_cancel: () => {
        throw "kill failed";
      },
      tarvik_claude_logout: () => {
        throw "Get Claude Code";
      },
    });
    void startClaudeLogin();
    await vi.advanceTimersByTimeAsync(0);
    expect(await submitClaudeLoginCode("abc")).toBe(false);
    expect(fake.of("tarvik_claude_login_code")[0]?.args).toEqual({ code: "abc" });
    expect(claudeAccountState()).toMatchObject({ phase: null, error: "Couldn't submit the sign-in code. Try again." });
    await cancelClaudeLogin();
    expect(claudeAccountState()).toMatchObject({ phase: null, error: "Couldn't cancel Claude sign-in. Try again." });
    resetClaudeAccountForTests();
    await signOutClaude();
    expect(claudeAccountState().error).toBe("Claude sign-out did not finish. Try again.");
    fake.handlers.tarvik_claude_login_start = () => {
      throw "Get Claude Code";
    };
    await startClaudeLogin();
    expect(claudeAccountState()).toMatchObject({ phase: null, login: { running: false }, error: "Claude sign-in did not finish. Try again." });
  });

  it("keeps the status when a recheck is unchecked, takes the sign-out's status, marks signed out, never starts when signed in", async () => {
    const fake = setUp({ tarvik_check_claude: () => ({ ...signedOut, unchecked: true }), tarvik_claude_logout: () => signedOut });
    markClaudeSignedOut();
    expect(claudeAccountState().status).toEqual({ installed: true, loggedIn: false });
    await checkClaudeAccount();
    expect(claudeAccountState().status).toEqual({ installed: true, loggedIn: false });
    await signOutClaude();
    expect(claudeAccountState().status).toEqual(signedOut);
    fake.handlers.tarvik_check_claude = () => signedIn;
    await checkClaudeAccount();
    await startClaudeLogin();
    expect(fake.of("tarvik_claude_login_start")).toHaveLength(0);
  });
});

describe("the bridge's Claude calls", () => {
  it("are plain calls of their commands", async () => {
    const names = ["tarvik_claude_login_start", "tarvik_claude_login_state", "tarvik_claude_login_code", "tarvik_claude_login_cancel", "tarvik_claude_logout", "tarvik_check_claude"];
    const fake = installFakeIpc(Object.fromEntries(names.map((n) => [n, () => n])));
    const { ai } = createDesktopBridge().bridge;
    const answers = [
      await ai.claudeLoginStart(),
      await ai.claudeLoginState(),
      await ai.claudeLoginCode({ code: "x1" }),
      await ai.claudeLoginCancel(),
      await ai.claudeLogout(),
      await ai.recheckClaude(),
    ];
    expect(answers).toEqual(names);
    expect(fake.calls.map((c) => [c.command, c.args])).toEqual(names.map((n) => [n, n.endsWith("_code") ? { code: "x1" } : {}]));
  });
});

describe("useClaudeRecheckOnFocus", () => {
  it("checks at once and on every window focus while enabled, never after", async () => {
    const fake = setUp({ tarvik_check_claude: () => signedIn });
    function Probe({ on }: { on: boolean }) {
      useClaudeRecheckOnFocus(on);
      return null;
    }
    const host = document.createElement("div");
    const root = createRoot(host);
    await act(async () => root.render(<Probe on={false} />));
    expect(fake.of("tarvik_check_claude")).toHaveLength(0);
    await act(async () => root.render(<Probe on={true} />));
    expect(fake.of("tarvik_check_claude")).toHaveLength(1);
    await act(async () => window.dispatchEvent(new Event("focus")));
    expect(fake.of("tarvik_check_claude")).toHaveLength(2);
    await act(async () => root.render(<Probe on={false} />));
    await act(async () => window.dispatchEvent(new Event("focus")));
    expect(fake.of("tarvik_check_claude")).toHaveLength(2);
    act(() => root.unmount());
  });
});

describe("isClaudeSignedOutMessage", () => {
  it.each([
    ["Not logged in · Please run /login", true],
    ["please run   login", true],
    ["Failed to authenticate. API Error: 401", true],
    ["OAuth token has expired", true],
    ["Claude is signed out. Sign in again to keep using your Claude plan.", true],
    ["Invalid API key", true],
    ["Invalid API key (ANTHROPIC_API_KEY)", false],
    ["Not logged in: proxy refused", false],
    ["not logged in 407", false],
    ["not logged in 4070", true],
    ["please runlogin", false],
    ["rate limited", false],
  ])("%j is %s", (text, expected) => {
    expect(isClaudeSignedOutMessage(text)).toBe(expected);
  });
});

describe("ClaudeAccountCard", () => {
  let root: Root | null = null;
  let host: HTMLElement;

  afterEach(() => {
    act(() => root?.unmount());
    root = null;
    host?.remove();
  });

  async function show() {
    host = document.createElement("div");
    document.body.appendChild(host);
    root = createRoot(host);
    await act(async () => root!.render(<ClaudeAccountCard />));
  }

  const card = () => host.querySelector(".claude-account") as HTMLElement;
  const button = (label: string) => Array.from(host.querySelectorAll("button")).find((b) => b.textContent === label) ?? null;

  it("shows each state with its texts", async () => {
    let status: object = { installed: false, loggedIn: false, version: null, authMethod: null, subscription: false, message: null };
    setUp({
      tarvik_check_claude: () => status,
      tarvik_claude_login_start: () => ({ running: true, url: "https://claude.ai/oauth", error: null }),
      tarvik_claude_login_state: () => ({ running: true, url: "https://claude.ai/oauth", error: null }),
    });
    await show();
    expect(card().dataset.claudeState).toBe("checking");
    expect(card().textContent).toBe("Checking…");
    await act(async () => checkClaudeAccount());
    expect(card().dataset.claudeState).toBe("not-installed");
    expect(card().textContent).toContain("Uses your Claude subscription through Claude Code.");
    expect(host.querySelector("a")?.getAttribute("href")).toBe(CLAUDE_CODE_PAGE);
    expect(host.querySelector("a")?.getAttribute("target")).toBe("_blank");

    status = { ...signedIn, message: "Something unknown" };
    await act(async () => button("Check again")!.click());
    expect(card().textContent).toBe("Couldn't check Claude Code. Try again.Check again");

    status = signedIn;
    await act(async () => checkClaudeAccount());
    expect(card().dataset.claudeState).toBe("signed-in");
    expect(card().textContent).toContain("Claude is signed in.Claude Code 2.1.0 · Claude subscription");
    expect(button("Sign out")?.title).toBe("Signs Claude Code out on this computer.");

    status = { ...signedOut, authMethod: "apiKey", subscription: false };
    await act(async () => checkClaudeAccount());
    expect(card().dataset.claudeState).toBe("signed-out");
    expect(card().textContent).toContain("Claude is signed out. Sign in again to keep using your Claude plan.");
    await act(async () => {
      button("Sign in to Claude")!.click();
      await vi.advanceTimersByTimeAsync(0);
    });
    expect(card().dataset.claudeState).toBe("waiting");
    expect(host.querySelector('[role="status"]')?.textContent).toBe("Finish signing in in your browser.");
    expect(host.querySelector("a")?.textContent).toBe("Open the sign-in page again");
    const input = host.querySelector("input")!;
    expect([input.maxLength, input.getAttribute("autocomplete"), input.getAttribute("spellcheck")]).toEqual([1024, "off", "false"]);
    expect(button("Continue")?.disabled).toBe(true);
    expect(button("Cancel")?.disabled).toBe(false);
  });

  it.each([
    ["Claude sign-in timed out. Try again.", "Claude sign-in timed out. Try again."],
    ["The tool said something new", "Claude sign-in did not finish. Try again."],
  ])("shows the sign-in's outcome %j as %j", async (outcome, shown) => {
    setUp({ tarvik_claude_login_start: () => ({ running: false, url: null, error: outcome }), tarvik_check_claude: () => signedOut });
    await show();
    await act(async () => {
      await startClaudeLogin();
    });
    expect(host.querySelector('[role="alert"]')?.textContent).toBe(shown);
  });
});
