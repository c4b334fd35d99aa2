import { beforeEach, describe, expect, it } from "vitest";
import { createCloseCheck, type CloseParticipant, type CloseState } from "../src/shell/closeCheck";
import { choose, confirm, isWaitingForChoice } from "../src/shell/dialogs";
import { flush } from "./fakeIpc";

beforeEach(() => {
  document.body.innerHTML = "";
});

const buttons = () => Array.from(document.querySelectorAll<HTMLButtonElement>(".confirm-dialog button"));
const click = (label: string) => buttons().find((b) => b.textContent === label)!.click();

async function waitForDialog() {
  for (let i = 0; i < 20 && !isWaitingForChoice(); i++) await flush();
  expect(isWaitingForChoice()).toBe(true);
}

function fakeDocument(name: string, state: CloseState, log: string[], saves = true): CloseParticipant {
  return {
    closeState: () => state,
    focus: () => log.push(`focus ${name}`),
    save: async () => (log.push(`save ${name}`), saves),
    discard: async () => void log.push(`discard ${name}`),
    persist: async () => void log.push(`persist ${name}`),
  };
}

function check(documents: CloseParticipant[], log: string[]) {
  return createCloseCheck({
    participants: () => documents,
    settle: async () => void log.push("settle"),
    rememberLayout: () => () => log.push("layout restored"),
    writeWorkspace: async () => void log.push("workspace"),
  });
}

describe("the close check", () => {
  it("asks per unsaved document, then saves, drops and writes everything out", async () => {
    const log: string[] = [];
    const run = check(
      [fakeDocument("a", "unsaved", log), fakeDocument("b", "clean", log), fakeDocument("c", "unsaved", log)],
      log,
    )();
    await waitForDialog();
    expect(document.querySelector(".confirm-dialog-message")?.textContent).toBe("Save changes before closing?");
    expect(buttons().map((b) => b.textContent)).toEqual(["Cancel", "Don't save", "Save"]);
    click("Save");
    await flush();
    await waitForDialog();
    click("Don't save");
    expect(await run).toBe(true);
    expect(log).toEqual([
      "settle",
      "focus a",
      "focus c",
      "save a",
      "discard c",
      "persist a",
      "persist b",
      "persist c",
      "workspace",
    ]);
  });

  it("stops on Cancel and puts the layout back", async () => {
    const log: string[] = [];
    const run = check([fakeDocument("a", "unsaved", log), fakeDocument("b", "unsaved", log)], log)();
    await waitForDialog();
    click("Cancel");
    expect(await run).toBe(false);
    expect(log).toEqual(["settle", "focus a", "layout restored"]);
  });

  it("refuses for a busy document and for a failing save", async () => {
    const log: string[] = [];
    expect(await check([fakeDocument("a", "busy", log)], log)()).toBe(false);
    const failing = check([fakeDocument("b", "unsaved", log, false)], log)();
    await waitForDialog();
    click("Save");
    expect(await failing).toBe(false);
    expect(log).not.toContain("workspace");
  });

  it("answers false to a second check while one runs", async () => {
    const log: string[] = [];
    const closeCheck = check([fakeDocument("a", "unsaved", log)], log);
    const first = closeCheck();
    await waitForDialog();
    expect(await closeCheck()).toBe(false);
    click("Cancel");
    expect(await first).toBe(false);
  });
});

describe("choice dialogs", () => {
  it("queues a second request until the first is answered", async () => {
    const first = choose("First?", { cancel: "No", secondary: "Maybe", primary: "Yes" });
    const second = confirm("Second?", { ok: "OK", cancel: "Back" });
    await waitForDialog();
    expect(document.querySelectorAll(".confirm-dialog")).toHaveLength(1);
    click("Yes");
    expect(await first).toBe("primary");
    await waitForDialog();
    expect(document.querySelector(".confirm-dialog-message")?.textContent).toBe("Second?");
    click("OK");
    expect(await second).toBe(true);
    expect(isWaitingForChoice()).toBe(false);
  });

  it("starts on the first button, keeps Tab among the buttons, answers cancel to Escape and gives focus back", async () => {
    const before = document.createElement("input");
    document.body.appendChild(before);
    before.focus();
    const answer = choose("Pick", { cancel: "C", secondary: "S", primary: "P" });
    await waitForDialog();
    const [c, , p] = buttons();
    expect(document.activeElement).toBe(c);
    const key = (k: string, shiftKey = false) =>
      document.activeElement!.dispatchEvent(new KeyboardEvent("keydown", { key: k, shiftKey, bubbles: true }));
    key("Tab", true);
    expect(document.activeElement).toBe(p);
    key("Tab");
    expect(document.activeElement).toBe(c);
    key("Escape");
    expect(await answer).toBe("cancel");
    expect(document.activeElement).toBe(before);
  });
});
