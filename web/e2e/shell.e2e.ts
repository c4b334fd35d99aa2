import { afterAll, beforeAll, describe, expect, it } from "vitest";
import type { Browser } from "playwright-core";
import { launch, openPage, serve, waitForCall, type RecordedCall } from "./harness";

let browser: Browser;
let site: Awaited<ReturnType<typeof serve>>;
let testSite: Awaited<ReturnType<typeof serve>>;

beforeAll(async () => {
  browser = await launch();
  site = await serve("dist");
  testSite = await serve("dist-e2e");
});

afterAll(async () => {
  await browser?.close();
  await site?.close();
  await testSite?.close();
});

const cspMessages = (lines: string[]) => lines.filter((l) => /Content Security Policy|Refused to/i.test(l));

describe("start-up inside the desktop shell", () => {
  it("installs the bridge, marks the platform, migrates storage and renders without a policy violation", async () => {
    const shell = await openPage(browser, site.url, {
      storage: { "quenlowpdf:theme": "dark", "durerezad:night": "1" },
    });
    const { page } = shell;
    await page.waitForSelector("#root main");
    await waitForCall(page, "tarvik_drain_open_files");
    const state = await page.evaluate(() => ({
      classes: Array.from(document.documentElement.classList),
      theme: document.documentElement.getAttribute("data-theme"),
      night: localStorage.getItem("tarvik:night"),
      bridge: typeof window.quenlowPdfDesktop,
      platform: window.quenlowPdfDesktop?.platform,
      hooks: [
        typeof window.__tarvikDispatchMenuAction,
        typeof window.__tarvikOnNativeOpenFile,
        typeof window.__tarvikPrepareClose,
      ],
      members: Object.keys(window.quenlowPdfDesktop ?? {}).slice(0, 8),
    }));
    expect(state.classes).toEqual(expect.arrayContaining(["desktop", "platform-linux"]));
    expect(state.theme).toBe("dark");
    expect(state.night).toBe("1");
    expect(state.bridge).toBe("object");
    expect(state.hooks).toEqual(["function", "function", "function"]);
    expect(state.members).toEqual([
      "platform",
      "systemMemoryGb",
      "presenter",
      "onOpenFile",
      "onOpenAccount",
      "onMenuAction",
      "setMenuState",
      "ready",
    ]);
    const commands = (await shell.calls()).map((c) => c.command);
    expect(commands).toEqual(expect.arrayContaining(["tarvik_system_memory_gb", "tarvik_app_info"]));
    // The licence notices, opened by the native menu's action, are served with the page.
    await page.evaluate(() => window.__tarvikDispatchMenuAction!("licences"));
    await page.getByRole("dialog", { name: "Licences and notices" }).waitFor();
    await page.getByRole("button", { name: /^React DOM / }).waitFor();
    await page.getByText("Permission is hereby granted").first().waitFor();
    expect(cspMessages(shell.console)).toEqual([]);
    expect(await shell.cspViolations()).toEqual([]);
    expect(shell.errors).toEqual([]);
    // The policy is in force and the watch sees it: an inline script is refused and reported.
    const ran = await page.evaluate(async () => {
      const script = document.createElement("script");
      script.textContent = "window.__inlineRan = true";
      document.body.appendChild(script);
      await new Promise((resolve) => setTimeout(resolve, 50));
      return (window as unknown as { __inlineRan?: boolean }).__inlineRan === true;
    });
    expect(ran).toBe(false);
    expect(await shell.cspViolations()).toEqual([expect.stringMatching(/^script-src/)]);
    await shell.close();
  });

  it("runs as a plain web page without the shell", async () => {
    const shell = await openPage(browser, site.url, null);
    await shell.page.waitForSelector("#root main");
    const state = await shell.page.evaluate(() => ({
      bridge: "quenlowPdfDesktop" in window,
      desktop: document.documentElement.classList.contains("desktop"),
      theme: document.documentElement.getAttribute("data-theme"),
    }));
    expect(state).toEqual({ bridge: false, desktop: false, theme: "light" });
    expect(shell.errors).toEqual([]);
    await shell.close();
  });

  it("shows the start-up failure notice once, 2.5 s after a thrown start-up error", async () => {
    const shell = await openPage(browser, site.url, { brokenEntryPoint: true });
    const { page } = shell;
    await page.waitForTimeout(1_500);
    expect(await page.locator('[role="alert"]').count()).toBe(0);
    await page.locator('[role="alert"]').waitFor({ timeout: 5_000 });
    await page.waitForTimeout(3_000);
    const alerts = page.locator('[role="alert"]');
    expect(await alerts.count()).toBe(1);
    expect(await alerts.locator("h1").textContent()).toBe("Tarvik Could Not Start");
    const text = (await alerts.textContent()) ?? "";
    expect(text).toContain("Updating WebKitGTK usually fixes this.");
    expect(text).toContain("The shell's IPC channel is broken");
    expect(await page.locator("#root").evaluate((root) => root.children.length)).toBe(0);
    expect(await shell.cspViolations()).toEqual([]);
    await shell.close();
  });
});

describe("hooks of the native side", () => {
  it("routes a menu action id to the page's listeners", async () => {
    const shell = await openPage(browser, site.url, {});
    const { page } = shell;
    await page.waitForSelector("#root main");
    const seen = await page.evaluate(() => {
      const ids: string[] = [];
      window.quenlowPdfDesktop!.onMenuAction((id) => ids.push(id));
      // Exactly the script the native side evaluates.
      new Function('window.__tarvikDispatchMenuAction && window.__tarvikDispatchMenuAction("save");')();
      window.__tarvikDispatchMenuAction!("export:docx");
      return ids;
    });
    expect(seen).toEqual(["save", "export:docx"]);
    await shell.close();
  });

  it("collects opened files when told, as framed replies", async () => {
    const shell = await openPage(browser, site.url, {
      answers: {
        tarvik_read_opened_pdf: { framed: { header: { handle: "h1", version: "v1" }, payload: [37, 80, 68, 70, 45] } },
      },
    });
    const { page } = shell;
    await waitForCall(page, "tarvik_drain_open_files");
    const seen = await page.evaluate(async () => {
      const files: unknown[] = [];
      window.quenlowPdfDesktop!.onOpenFile((name, bytes, background, details) =>
        files.push({ name, head: Array.from(bytes.subarray(0, 5)), background, details }),
      );
      (window as unknown as { __ipcAnswers: Record<string, unknown> }).__ipcAnswers.tarvik_drain_open_files = {
        value: [{ name: "dropped.pdf", token: "t1", size: 5 }],
      };
      await window.__tarvikOnNativeOpenFile!();
      return files;
    });
    expect(seen).toEqual([
      {
        name: "dropped.pdf",
        head: [37, 80, 68, 70, 45],
        background: false,
        details: { nativeFile: true, fileHandle: "h1", fileVersion: "v1" },
      },
    ]);
    const reads = (await shell.calls()).filter((c) => c.command === "tarvik_read_opened_pdf");
    expect(reads.map((c) => c.args)).toEqual([{ token: "t1" }]);
    await shell.close();
  });

  it("sends web links to the desktop opener and explains when it did not open them", async () => {
    const shell = await openPage(browser, site.url, { answers: { tarvik_open_external: { value: false } } });
    const { page } = shell;
    await page.waitForSelector("#root main");
    const returned = await page.evaluate(() => window.open("https://example.org/manual") === null);
    expect(returned).toBe(true);
    await page.getByText("Couldn't open the link").waitFor();
    expect(await page.locator(".notice-address").textContent()).toBe("https://example.org/manual");
    const opened = (await shell.calls()).filter((c) => c.command === "tarvik_open_external");
    expect(opened.map((c) => c.args)).toEqual([{ url: "https://example.org/manual" }]);
    await page.keyboard.press("Escape");
    await page.getByText("Couldn't open the link").waitFor({ state: "detached" });
    await shell.close();
  });
});

describe("the close handshake in the page", () => {
  it("asks about unsaved changes, reports the wait for the user's choice, and cancels on Cancel", async () => {
    const shell = await openPage(browser, testSite.url, {});
    const { page } = shell;
    await page.waitForSelector("#root main");
    // A document with a change that is not saved yet.
    const opened = await page.evaluate(async () => {
      const data = await (await fetch("/sample.pdf")).arrayBuffer();
      const at = await window.__tarvikE2E!.open({ name: "changed.pdf", data: new Uint8Array(data) });
      return [at, await window.__tarvikE2E!.revise()];
    });
    expect(opened).toEqual([0, true]);
    await page.evaluate(() => void window.__tarvikPrepareClose!(1));

    const prompt = page.getByRole("alertdialog");
    await prompt.waitFor();
    expect(await prompt.locator(".confirm-dialog-message").textContent()).toBe("Save changes before closing?");
    await page.waitForFunction(() =>
      ((window as unknown as { __ipcCalls: RecordedCall[] }).__ipcCalls ?? []).some(
        (c) => c.command === "tarvik_close_ack" && c.args?.waitingForChoice === true,
      ),
    );
    await prompt.getByRole("button", { name: "Cancel" }).click();
    await waitForCall(page, "tarvik_close_cancel");
    const calls = await shell.calls();
    const close = calls.filter((c) => c.command.startsWith("tarvik_close_"));
    expect(close[0]).toMatchObject({ command: "tarvik_close_ack", args: { requestId: 1 } });
    expect(close.at(-1)).toMatchObject({ command: "tarvik_close_cancel", args: { requestId: 1 } });
    expect(close.some((c) => c.command === "tarvik_close_ready")).toBe(false);
    expect(await page.evaluate(() => window.__tarvikE2E!.workspace().tabs)).toEqual([
      expect.objectContaining({ name: "changed.pdf", dirty: true }),
    ]);
    expect(await shell.cspViolations()).toEqual([]);
    expect(cspMessages(shell.console)).toEqual([]);
    await shell.close();
  });

  it("answers ready at once when nothing is unsaved", async () => {
    const shell = await openPage(browser, testSite.url, {});
    const { page } = shell;
    await page.waitForSelector("#root main");
    await page.evaluate(() => window.__tarvikPrepareClose!(4));
    const close = (await shell.calls()).filter((c) => c.command.startsWith("tarvik_close_"));
    expect(close.map((c) => [c.command, c.args])).toEqual([
      ["tarvik_close_ack", { requestId: 4, waitingForChoice: false }],
      ["tarvik_close_ready", { requestId: 4 }],
    ]);
    await shell.close();
  });
});
