// The update views, "What's new", the default-reader offers, the share, feedback and About
// dialogs in Chromium against the fake IPC (playwright's clock for the timed checks).
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import type { Browser, Page } from "playwright-core";
import { launch, openPage, serve, type Answer, type FakeShell } from "./harness";
import { bytesOf, makePdf } from "./pdfs";

let browser: Browser;
let site: Awaited<ReturnType<typeof serve>>;

beforeAll(async () => {
  browser = await launch();
  site = await serve("dist-e2e");
});

afterAll(async () => {
  await browser?.close();
  await site?.close();
});

const DOC = makePdf(["Alpha page one", "Bravo page two"]);
const status = (version: string, state = "available") =>
  JSON.stringify(
    state === "available"
      ? { state, version, checkedAt: 1, notes: `Notes of ${version}`, downloadUrl: "https://downloads.example/x.deb", releaseNotesUrl: "https://example/pdf/download/", enabled: true }
      : { state, version, checkedAt: 1, enabled: true },
  );

async function start(shell: FakeShell & { answers?: Record<string, Answer> } = {}) {
  const opened = await openPage(browser, site.url, { disk: true, ...shell });
  await opened.page.waitForSelector("#root main");
  return opened;
}

async function openDocument(page: Page) {
  await page.evaluate(
    async ([p, b]) => {
      window.__fakeDisk.put(p, b);
      window.__fakeDisk.queueOpen([p]);
      await window.__tarvikOnNativeOpenFile!();
      await window.__tarvikE2E!.settle();
    },
    ["/docs/letters.pdf", bytesOf(DOC)] as const,
  );
}

const checks = async (calls: () => Promise<{ command: string }[]>) => (await calls()).filter((c) => c.command === "tarvik_check_updates").length;
const setAnswer = (page: Page, command: string, value: unknown) =>
  page.evaluate(([c, v]) => ((window as unknown as { __ipcAnswers: Record<string, unknown> }).__ipcAnswers[c as string] = { value: v }), [command, value] as const);

async function openSettings(page: Page, section: string) {
  await page.getByRole("button", { name: "More", exact: true }).first().click();
  await page.getByRole("menuitem", { name: "Settings" }).click();
  await page.getByRole("dialog", { name: "Settings" }).getByRole("button", { name: section, exact: true }).click();
}

describe("updates", () => {
  it("runs no check with automatic checks off, at 1.5 s or after 6 hours, while Check for updates works", async () => {
    const { page, calls, close } = await start({ clock: true, storage: { "tarvikv2:auto-update": "false" }, answers: { tarvik_check_updates: { value: status("2.1.17", "current") } } });
    await page.clock.runFor(1_600);
    await page.clock.runFor(21_600_000);
    expect(await checks(calls)).toBe(0);
    await openSettings(page, "Updates");
    const settings = page.getByRole("dialog", { name: "Settings" });
    expect(await settings.getByRole("switch").isChecked()).toBe(false);
    await settings.getByRole("button", { name: "Check for updates" }).click();
    await settings.getByText("You're up to date.").waitFor();
    expect(await checks(calls)).toBe(1);
    await close();
  });

  it("checks at 1.5 s with the flag absent; dismissing 2.2.0 hides card and banner for 2.2.0, not for 2.2.1", async () => {
    const { page, calls, close } = await start({ clock: true, answers: { tarvik_check_updates: { value: status("2.2.0") } } });
    await page.clock.runFor(1_600);
    expect(await checks(calls)).toBe(1);
    const banner = page.locator(".update-banner");
    await banner.getByText("Tarvik 2.2 is available.").waitFor();
    await banner.getByRole("button", { name: "Later" }).click();
    await banner.waitFor({ state: "detached" });
    expect(await page.evaluate(() => localStorage.getItem("tarvikv2:dismissed-update-version"))).toBe("2.2.0");
    await openDocument(page);
    expect(await page.locator(".update-card").count()).toBe(0);
    await page.evaluate(() => window.quenlowPdfDesktop!.checkForUpdates());
    expect(await page.locator(".update-card").count()).toBe(0);
    await setAnswer(page, "tarvik_check_updates", status("2.2.1"));
    await page.evaluate(() => window.quenlowPdfDesktop!.checkForUpdates());
    const card = page.locator(".update-card");
    await card.getByText("Tarvik 2.2.1 is available").waitFor();
    expect(await card.textContent()).toContain("Notes of 2.2.1");
    await card.getByRole("button", { name: "Later" }).click();
    await card.waitFor({ state: "detached" });
    await close();
  });
});

describe("What's new", () => {
  const shown = async (storage: Record<string, string>) => {
    const { page, close } = await start({ storage });
    const dialog = page.getByRole("dialog", { name: /What's new|Yenilikler/ });
    await page.waitForTimeout(800);
    const versions = (await dialog.count()) ? await dialog.locator(".whats-new-entry").evaluateAll((els) => els.map((e) => e.getAttribute("data-version"))) : [];
    const text = (await dialog.count()) ? await dialog.textContent() : "";
    const focused = (await dialog.count()) ? await page.evaluate(() => document.activeElement?.textContent) : null;
    await close();
    return { versions, text, focused };
  };

  it("after 2.1.15 lists 2.1.17 then 2.1.16 with Close focused; with only a client id everything above 2.0.0; a fresh start nothing", async () => {
    const after = await shown({ "tarvikv2:last-version": "2.1.15" });
    expect(after.versions).toEqual(["2.1.17", "2.1.16"]);
    expect(after.focused).toBe("Close");
    const client = await shown({ "tarvikv2:client-id": "c-1" });
    expect(client.versions[0]).toBe("2.1.17");
    expect(client.versions.at(-1)).toBe("2.0.1");
    expect(client.versions).toHaveLength(19);
    expect((await shown({})).versions).toEqual([]);
  });

  it("shows the Turkish notes in Turkish", async () => {
    const tr = await shown({ "tarvikv2:last-version": "2.1.16", "tarvik:language-preference": "tr", "tarvik:language": "tr" });
    expect(tr.versions).toEqual(["2.1.17"]);
    expect(tr.text).toContain("Tarvik yeni bir sürüm çıktığında");
  });
});

describe("the default-reader offers", () => {
  it("'Not now' hides the banner for 30 days, across a reload; the welcome link stays", async () => {
    const { page, reload, close } = await start({ answers: { tarvik_default_reader_status: { value: { supported: true, isDefault: false, platform: "linux" } } } });
    const banner = page.locator(".default-reader-banner");
    await banner.getByText("Open your PDFs with Tarvik?").waitFor();
    const before = Date.now();
    await banner.getByRole("button", { name: "Not now" }).click();
    await banner.waitFor({ state: "detached" });
    const until = Number(await page.evaluate(() => localStorage.getItem("tarvik:default-reader-dismissed-until")));
    expect(until - before).toBeGreaterThanOrEqual(2_592_000_000 - 1_000);
    expect(until - Date.now()).toBeLessThanOrEqual(2_592_000_000);
    await reload();
    await page.waitForSelector("#root main");
    await page.locator(".default-reader-link").waitFor();
    expect(await page.locator(".default-reader-banner").count()).toBe(0);
    await close();
  });
});

describe("share, feedback and About", () => {
  it("shares a local PDF through X only, with the local note", async () => {
    const { page, close } = await start();
    await openDocument(page);
    await page.locator("button.share-button").click();
    const dialog = page.getByRole("dialog", { name: "Share PDF" });
    await dialog.waitFor();
    const links = await dialog.locator(".share-destinations a").evaluateAll((els) => els.map((e) => [e.textContent, e.getAttribute("href")]));
    expect(links).toEqual([["X", "https://x.com/intent/tweet?text=letters"]]);
    expect(await dialog.textContent()).toContain("This local PDF has no public link.");
    await page.keyboard.press("Escape");
    await dialog.waitFor({ state: "detached" });
    await close();
  });

  it("shares a selection from its card: the passage with its page reference, and the file name when ticked", async () => {
    const { page, close } = await start();
    await openDocument(page);
    await page.locator(".document-view:not([hidden]) .textLayer span", { hasText: "Alpha page one" }).first().waitFor();
    const box = await page.locator(".document-view:not([hidden]) .textLayer span", { hasText: "Alpha page one" }).first().boundingBox();
    await page.mouse.move(box!.x + 1, box!.y + box!.height / 2);
    await page.mouse.down();
    for (let i = 1; i <= 8; i++) await page.mouse.move(box!.x + 1 + ((box!.width - 2) * i) / 8, box!.y + box!.height / 2);
    await page.mouse.up();
    await page.locator(".selection-card").getByRole("button", { name: "Share" }).click();
    const dialog = page.getByRole("dialog", { name: "Share selection" });
    await dialog.waitFor();
    const mail = dialog.locator(".share-destinations a[data-destination=mail]");
    const body = async () => decodeURIComponent(((await mail.getAttribute("href")) ?? "").replace(/^mailto:\?body=/, ""));
    expect(await body()).toMatch(/^Alpha page one\s*\n\nPage 1$/);
    await dialog.getByLabel("Include file name").check();
    expect(await body()).toMatch(/\n\nPage 1 · letters\.pdf$/);
    expect(await dialog.locator(".share-destinations a").evaluateAll((els) => els.map((e) => e.textContent))).toEqual(["WhatsApp", "X", "Messages", "Email", "LinkedIn"]);
    await close();
  });

  it("refuses a comment of spaces, delivers through the bridge, and keeps the 50 latest records", async () => {
    const old = Array.from({ length: 50 }, (_, i) => ({ kind: "feedback", message: `old ${i}`, source: "desktop", context: {} }));
    const { page, calls, close } = await start({ storage: { "tarvik:feedback-log": JSON.stringify(old) }, answers: { tarvik_send_feedback: { value: true } } });
    await page.getByRole("button", { name: "Send feedback" }).first().click();
    const dialog = page.getByRole("dialog", { name: "Send feedback" });
    const send = dialog.getByRole("button", { name: "Send feedback" });
    await dialog.getByLabel("Your comment or report").fill("    ");
    expect(await send.isDisabled()).toBe(true);
    await dialog.getByRole("button", { name: "Bug / Issue" }).click();
    await dialog.getByLabel("Your comment or report").fill("  It broke  ");
    await send.click();
    await dialog.getByText("Thank you! Your feedback was sent to Tarvik.").waitFor();
    const log = JSON.parse((await page.evaluate(() => localStorage.getItem("tarvik:feedback-log"))) ?? "[]");
    expect(log).toHaveLength(50);
    expect(log[0].message).toBe("old 1");
    expect(Object.keys(log[49])).toEqual(["kind", "message", "source", "context"]);
    expect([log[49].kind, log[49].message]).toEqual(["bug", "It broke"]);
    const sent = (await calls()).filter((c) => c.command === "tarvik_send_feedback");
    expect(sent).toHaveLength(1);
    expect(sent[0].args).toMatchObject({ kind: "bug", message: "It broke", email: null });
    await dialog.getByRole("button", { name: "Done" }).click();
    await close();
  });

  it("About reads Browser edition without the bridge, and the version with it", async () => {
    const plain = await openPage(browser, site.url, null);
    await plain.page.waitForSelector("#root main");
    await openSettings(plain.page, "About");
    expect(await plain.page.locator(".about-version").textContent()).toBe("Browser edition");
    await plain.close();
    const desktop = await start();
    await openSettings(desktop.page, "About");
    await desktop.page.locator(".about-version").getByText("2.1.17").waitFor();
    await desktop.close();
  });
});
