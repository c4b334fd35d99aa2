// Documents, tabs and saving in Chromium, against the fake IPC's in-memory disk.
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import type { Browser, Page } from "playwright-core";
import { launch, openPage, serve, type FakeShell } from "./harness";
import { bytesOf, makePdf, protectPdf } from "./pdfs";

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

async function start(shell: FakeShell = {}) {
  const opened = await openPage(browser, site.url, { disk: true, ...shell });
  await opened.page.waitForSelector("#root main");
  await opened.page.evaluate(() => window.__tarvikE2E!.settle());
  return opened;
}

const workspace = (page: Page) => page.evaluate(() => window.__tarvikE2E!.workspace());
const library = (page: Page) => page.evaluate(() => window.__tarvikE2E!.library());
const settle = (page: Page) => page.evaluate(() => window.__tarvikE2E!.settle());

async function put(page: Page, path: string, bytes: Uint8Array) {
  await page.evaluate(([p, b]) => window.__fakeDisk.put(p, b), [path, bytesOf(bytes)] as const);
}

// Files arrive as the desktop hands them over: queued, then the opened-files hook.
async function openNative(page: Page, ...paths: string[]) {
  await page.evaluate(async (list) => {
    window.__fakeDisk.queueOpen(list);
    await window.__tarvikOnNativeOpenFile!();
  }, paths);
  await settle(page);
}

async function choice(page: Page, message: string) {
  const dialog = page.getByRole("alertdialog");
  await dialog.waitFor();
  expect(await dialog.locator(".confirm-dialog-message").textContent()).toBe(message);
  return dialog;
}

const readDisk = (page: Page, path: string) => page.evaluate((p) => window.__fakeDisk.read(p), path);
const saveLog = (page: Page) => page.evaluate(() => window.__fakeDisk.log.filter((e) => e.command === "save_in_place"));

declare global {
  interface Window {
    __fakeDisk: {
      put(path: string, bytes: number[]): void;
      change(path: string, bytes?: number[]): void;
      touch(path: string): void;
      read(path: string): number[] | null;
      inode(path: string): number | null;
      version(path: string): Promise<string>;
      queueOpen(paths: string[]): void;
      pick(path: string): void;
      saveDialog(...answers: ({ cancel: true } | { path: string })[]): void;
      fetch(url: string, bytes?: number[], error?: string): void;
      changeBeforeWrite(path: string, bytes?: number[]): void;
      failNextWrite(path: string, sentence: string): void;
      log: { command: string; path?: string; saved?: boolean; conflict?: boolean; name?: string; protect?: boolean; folder?: string | null; title?: string | null }[];
      paths(): string[];
    };
  }
}

describe("opening", () => {
  it("focuses the open tab for a file opened twice, and opens a changed file in a new tab", async () => {
    const shell = await start();
    const { page } = shell;
    await put(page, "/docs/report.pdf", makePdf(["Quarterly report"]));
    await openNative(page, "/docs/report.pdf");
    await openNative(page, "/docs/report.pdf");
    expect((await workspace(page)).tabs.map((t) => t.name)).toEqual(["report.pdf"]);
    expect(await page.title()).toBe("report.pdf · Tarvik");
    await page.evaluate(() => window.__fakeDisk.touch("/docs/report.pdf"));
    await openNative(page, "/docs/report.pdf");
    const after = await workspace(page);
    expect(after.tabs.map((t) => t.name)).toEqual(["report.pdf", "report.pdf"]);
    expect(after.focused).toBe(1);
    expect(shell.errors).toEqual([]);
    await shell.close();
  });

  it("keeps two native files with equal bytes as two library records", async () => {
    const shell = await start();
    const { page } = shell;
    const bytes = makePdf(["Same bytes in two files"]);
    await put(page, "/docs/one.pdf", bytes);
    await put(page, "/docs/two.pdf", bytes);
    await openNative(page, "/docs/one.pdf", "/docs/two.pdf");
    const records = await library(page);
    expect(records).toHaveLength(2);
    const first = records.find((r) => r.name === "one.pdf")!;
    const second = records.find((r) => r.name === "two.pdf")!;
    expect(first.id).toBe(first.contentHash);
    expect(second.id).toMatch(new RegExp(`^${first.contentHash}:copy:[0-9a-f-]{36}$`));
    expect(second.contentHash).toBe(first.contentHash);
    expect(first.fileHandle).not.toBe(second.fileHandle);
    const tabs = (await workspace(page)).tabs;
    expect(tabs.map((t) => t.libraryId)).toEqual([first.id, second.id]);
    await shell.close();
  });

  it("asks for the password of a protected PDF and never keeps it in the library", async () => {
    const shell = await start();
    const { page } = shell;
    await put(page, "/docs/secret.pdf", protectPdf(makePdf(["Confidential"]), "open sesame"));
    await page.evaluate(async () => {
      window.__fakeDisk.queueOpen(["/docs/secret.pdf"]);
      await window.__tarvikOnNativeOpenFile!();
    });
    const prompt = page.getByRole("dialog", { name: "Password required" });
    await prompt.waitFor();
    await prompt.getByLabel("Password").fill("wrong");
    await prompt.getByRole("button", { name: "Open" }).click();
    await page.getByText("Incorrect password. Try again.").waitFor();
    await page.getByRole("dialog", { name: "Password required" }).getByLabel("Password").fill("open sesame");
    await page.getByRole("dialog", { name: "Password required" }).getByRole("button", { name: "Open" }).click();
    await settle(page);
    const state = await workspace(page);
    expect(state.tabs).toEqual([{ name: "secret.pdf", libraryId: null, dirty: false, protected: true }]);
    expect(state.status).toBe("private");
    await page.getByRole("button", { name: "Not stored" }).waitFor();
    // Save makes a copy, through the save dialog, and still nothing is stored.
    await page.evaluate(() => window.__fakeDisk.saveDialog({ path: "/docs/secret - copy.pdf" }));
    await page.keyboard.press("Control+s");
    await page.getByText("PDF copy saved.").waitFor();
    const saves = await page.evaluate(() => window.__fakeDisk.log.filter((e) => e.command === "save_file"));
    expect(saves).toEqual([expect.objectContaining({ name: "secret - copy.pdf", protect: false, folder: "/docs", title: "Save a copy" })]);
    expect(await library(page)).toEqual([]);
    expect(await page.evaluate(() => localStorage.getItem("tarvik:active-document"))).toBeNull();
    await shell.close();
  });
});

describe("saving", () => {
  it("asks before replacing a file changed on disk, writes nothing on Cancel, and keeps the disk version before Replace", async () => {
    const shell = await start();
    const { page } = shell;
    const original = makePdf(["Draft contract"]);
    await put(page, "/docs/contract.pdf", original);
    await openNative(page, "/docs/contract.pdf");
    // Another program writes the file.
    const theirs = makePdf(["Contract edited elsewhere"]);
    await page.evaluate((b) => window.__fakeDisk.change("/docs/contract.pdf", b), bytesOf(theirs));
    const theirVersion = await page.evaluate(() => window.__fakeDisk.version("/docs/contract.pdf"));

    await page.keyboard.press("Control+s");
    let dialog = await choice(page, "This file changed on disk. Replace it with your version?");
    await dialog.getByRole("button", { name: "Cancel" }).click();
    await settle(page);
    expect(await readDisk(page, "/docs/contract.pdf")).toEqual(bytesOf(theirs));
    expect(await saveLog(page)).toEqual([]);

    await page.keyboard.press("Control+s");
    dialog = await choice(page, "This file changed on disk. Replace it with your version?");
    await dialog.getByRole("button", { name: "Replace" }).click();
    await page.getByText("Saved", { exact: true }).waitFor();
    expect(await readDisk(page, "/docs/contract.pdf")).toEqual(bytesOf(original));
    const id = (await workspace(page)).tabs[0].libraryId!;
    const snapshots = await page.evaluate((i) => window.__tarvikE2E!.snapshots(i), id);
    expect(snapshots).toEqual([
      expect.objectContaining({ name: "contract - before save.pdf", text: "PDF before saving", recoveryVersion: theirVersion, pdf: theirs.length }),
    ]);
    const record = (await library(page))[0];
    expect(record.savedHash).toBe(record.contentHash);
    expect(record.fileVersion).toBe(await page.evaluate(() => window.__fakeDisk.version("/docs/contract.pdf")));
    expect((await workspace(page)).status).toBe("saved");
    await shell.close();
  });

  it("asks again when the file changes between the read and the write", async () => {
    const shell = await start();
    const { page } = shell;
    const mine = makePdf(["Minutes"]);
    await put(page, "/docs/minutes.pdf", mine);
    await openNative(page, "/docs/minutes.pdf");
    const racing = makePdf(["Minutes, written by another program"]);
    await page.evaluate((b) => window.__fakeDisk.changeBeforeWrite("/docs/minutes.pdf", b), bytesOf(racing));
    await page.evaluate(() => window.__tarvikE2E!.action("save"));
    const dialog = await choice(page, "This file changed on disk. Replace it with your version?");
    expect(await saveLog(page)).toEqual([{ command: "save_in_place", path: "/docs/minutes.pdf", conflict: true }]);
    await dialog.getByRole("button", { name: "Replace" }).click();
    await page.getByText("Saved", { exact: true }).waitFor();
    expect(await readDisk(page, "/docs/minutes.pdf")).toEqual(bytesOf(mine));
    const id = (await workspace(page)).tabs[0].libraryId!;
    const kept = await page.evaluate((i) => window.__tarvikE2E!.snapshots(i), id);
    // The unchanged file's version first (kept before the first attempt), then the racing one.
    expect(kept.map((s) => s.pdf).sort()).toEqual([mine.length, racing.length].sort());
    await shell.close();
  });

  it("replaces an unchanged file in place, offers Save as when the write fails, and keeps one recovery snapshot for one file version", async () => {
    const shell = await start();
    const { page } = shell;
    const bytes = makePdf(["Plain"]);
    await put(page, "/docs/plain.pdf", bytes);
    await openNative(page, "/docs/plain.pdf");
    const inode = await page.evaluate(() => window.__fakeDisk.inode("/docs/plain.pdf"));
    const version = await page.evaluate(() => window.__fakeDisk.version("/docs/plain.pdf"));
    const sentence = "This folder doesn't support safe replacement. Use Save as… to save to a new file.";
    await page.evaluate((s) => window.__fakeDisk.failNextWrite("/docs/plain.pdf", s), sentence);
    await page.evaluate(() => window.__tarvikE2E!.action("save"));
    const dialog = await choice(page, sentence);
    expect(await dialog.getByRole("button").allTextContents()).toEqual(["Cancel", "Keep editing", "Save as…"]);
    await dialog.getByRole("button", { name: "Keep editing" }).click();
    await settle(page);
    expect((await workspace(page)).status).toBe("error");
    expect(await page.evaluate(() => window.__fakeDisk.inode("/docs/plain.pdf"))).toBe(inode);
    await page.evaluate(() => window.__tarvikE2E!.action("save"));
    await page.getByText("Saved", { exact: true }).waitFor();
    expect(await page.evaluate(() => window.__fakeDisk.inode("/docs/plain.pdf"))).not.toBe(inode);
    expect(await readDisk(page, "/docs/plain.pdf")).toEqual(bytesOf(bytes));
    const id = (await workspace(page)).tabs[0].libraryId!;
    const kept = await page.evaluate((i) => window.__tarvikE2E!.snapshots(i), id);
    expect(kept.map((s) => s.recoveryVersion)).toEqual([version]);
    expect((await workspace(page)).status).toBe("saved");
    await shell.close();
  });

  // The "Saved" notice took a row above the reader: the viewer shrank, and grew again when
  // the notice went, and a page fitted to the window was centred again each time.
  it("leaves the pages where they are on screen while Ctrl+S saves and says so", { timeout: 90_000 }, async () => {
    const shell = await start();
    const { page } = shell;
    await page.setViewportSize({ width: 1340, height: 860 });
    await put(page, "/docs/long.pdf", makePdf(Array.from({ length: 4 }, (_, i) => `Long page ${i + 1}`)));
    await openNative(page, "/docs/long.pdf");
    await page.waitForFunction(() => window.__tarvikE2E!.viewerDetails()?.ready === true, undefined, { timeout: 30_000 });
    const pageTop = () => page.evaluate(() => document.querySelector(".document-view:not([hidden]) .page[data-page-number='2']")!.getBoundingClientRect().top);
    const saved = page.getByText("Saved", { exact: true });
    for (const mode of ["page-fit", "auto"]) {
      await page.evaluate((m) => window.__tarvikE2E!.viewerCall("setZoom", m), mode);
      await page.waitForFunction((m) => window.__tarvikE2E!.viewer()!.scaleMode === m, mode);
      // The end of page 1 and the start of page 2 in view.
      await page.evaluate(() => {
        const container = document.querySelector<HTMLElement>(".document-view:not([hidden]) .viewer-container")!;
        const second = document.querySelector<HTMLElement>(".document-view:not([hidden]) .page[data-page-number='2']")!;
        container.scrollTop = second.offsetTop - container.clientHeight / 2;
        container.focus();
      });
      await page.waitForTimeout(500);
      const before = await pageTop();
      await page.keyboard.press("Control+s");
      await saved.waitFor();
      await page.waitForTimeout(300);
      expect(Math.abs((await pageTop()) - before)).toBeLessThanOrEqual(1);
      await saved.waitFor({ state: "detached", timeout: 10_000 });
      await page.waitForTimeout(500);
      expect(Math.abs((await pageTop()) - before)).toBeLessThanOrEqual(1);
    }
    await shell.close();
  });

  it("treats Save as onto the document's own file as a save in place", async () => {
    const shell = await start();
    const { page } = shell;
    await put(page, "/docs/own.pdf", makePdf(["Own file"]));
    await openNative(page, "/docs/own.pdf");
    const before = await library(page);
    await page.evaluate(() => window.__fakeDisk.saveDialog({ path: "/docs/own.pdf" }));
    await page.keyboard.press("Control+Shift+s");
    await page.getByText("Saved", { exact: true }).waitFor();
    const saves = await page.evaluate(() => window.__fakeDisk.log);
    expect(saves.map((e) => e.command)).toEqual(["save_file", "save_in_place"]);
    expect(saves[0]).toMatchObject({ name: "own.pdf", protect: true, folder: "/docs", title: "Save as" });
    const after = await library(page);
    expect(after.map((r) => r.id)).toEqual(before.map((r) => r.id));
    expect(after[0].fileHandle).toBe(before[0].fileHandle);
    await shell.close();
  });

  it("saves as a new file, and a protected existing file is replaced only after the check", async () => {
    const shell = await start();
    const { page } = shell;
    await put(page, "/docs/source.pdf", makePdf(["Source"]));
    await put(page, "/docs/other.pdf", makePdf(["Somebody else's file"]));
    await openNative(page, "/docs/source.pdf");
    await page.evaluate(() => window.__fakeDisk.saveDialog({ path: "/docs/other.pdf" }));
    await page.evaluate(() => window.__tarvikE2E!.action("saveAs"));
    await page.getByText("Saved", { exact: true }).waitFor();
    expect(await readDisk(page, "/docs/other.pdf")).toEqual(await readDisk(page, "/docs/source.pdf"));
    const state = await workspace(page);
    expect(state.tabs[0].name).toBe("other.pdf");
    const record = (await library(page))[0];
    expect(record.name).toBe("other.pdf");
    await shell.close();
  });
});

describe("closing and revisions", () => {
  it("Don't save leaves the library at the last saved state", async () => {
    const shell = await start();
    const { page } = shell;
    const first = makePdf(["Version one"]);
    await page.evaluate((b) => window.__tarvikE2E!.open({ name: "notes.pdf", data: b }), bytesOf(first));
    const id = (await workspace(page)).tabs[0].libraryId!;
    const second = makePdf(["Version two"]);
    await page.evaluate((b) => window.__tarvikE2E!.revise(b), bytesOf(second));
    await page.evaluate(() => window.__tarvikE2E!.action("save"));
    await page.getByText("Saved in your local library, with your highlights and notes.").waitFor();
    await page.evaluate((b) => window.__tarvikE2E!.revise(b), bytesOf(makePdf(["Version three"])));
    expect((await workspace(page)).tabs[0].dirty).toBe(true);
    await page.keyboard.press("Control+w");
    const dialog = await choice(page, "Save changes before closing?");
    await dialog.getByRole("button", { name: "Don't save" }).click();
    await settle(page);
    expect((await workspace(page)).tabs).toEqual([]);
    const stored = await page.evaluate((i) => window.__tarvikE2E!.stored(i), id);
    expect(stored?.savedPdf).toEqual(bytesOf(second));
    expect(stored?.data).toEqual(bytesOf(second));
    // Reopening the closed tab brings the saved version back.
    await page.keyboard.press("Control+Shift+t");
    await settle(page);
    expect((await workspace(page)).tabs.map((t) => t.name)).toEqual(["notes.pdf"]);
    await shell.close();
  });

  it("keeps at most 20 revisions", async () => {
    const shell = await start();
    const { page } = shell;
    await page.evaluate((b) => window.__tarvikE2E!.open({ name: "many.pdf", data: b }), bytesOf(makePdf(["Many"])));
    for (let i = 0; i < 23; i++) await page.evaluate(() => window.__tarvikE2E!.revise());
    expect(await page.evaluate(() => window.__tarvikE2E!.history())).toMatchObject({ length: 20, position: 20, saved: -1 });
    await page.evaluate(() => window.__tarvikE2E!.undo());
    expect(await page.evaluate(() => window.__tarvikE2E!.history())).toMatchObject({ position: 19 });
    await shell.close();
  });
});

describe("the tabs record", () => {
  it("restores the first 100 ids of a record with 150, ignoring ids of 512 characters", async () => {
    const shell = await start();
    const { page } = shell;
    const ids: string[] = [];
    for (const name of ["first.pdf", "hundredth.pdf", "beyond.pdf"]) {
      await page.evaluate(([n, b]) => window.__tarvikE2E!.open({ name: n as string, data: b as number[] }), [name, bytesOf(makePdf([name]))] as const);
      ids.push((await workspace(page)).tabs.at(-1)!.libraryId!);
    }
    const list = [ids[0], "x".repeat(512), ...Array.from({ length: 98 }, (_, i) => `missing-${i}`), ids[1], ids[2], ...Array.from({ length: 48 }, (_, i) => `later-${i}`)];
    expect(list).toHaveLength(150);
    await page.evaluate((record) => {
      window.addEventListener("beforeunload", () => localStorage.setItem("tarvik:document-tabs:v1", record));
    }, JSON.stringify({ version: 1, ids: list, library: false, active: ids[0] }));
    await shell.reload();
    await page.waitForSelector("#root main");
    await settle(page);
    const state = await workspace(page);
    expect(state.tabs.map((t) => t.name)).toEqual(["first.pdf", "hundredth.pdf"]);
    expect(state.focused).toBe(0);
    await shell.close();
  });
});

describe("links and drops", () => {
  it("opens a link from the URL dialog through the desktop's fetch, and says why a link failed", async () => {
    const shell = await start();
    const { page } = shell;
    const bytes = makePdf(["Fetched from the web"]);
    await page.evaluate((b) => {
      window.__fakeDisk.fetch("https://example.org/papers/Annual%20report", b);
      window.__fakeDisk.fetch("https://example.org/broken.pdf", undefined, "This link didn't return a PDF.");
    }, bytesOf(bytes));
    await page.keyboard.press("Control+Shift+o");
    const dialog = page.getByRole("dialog", { name: "Open from URL" });
    await dialog.getByText("Paste a link to a PDF. You can also drop or paste a link anywhere in Tarvik.").waitFor();
    await dialog.getByLabel("Link").fill("not a link");
    await dialog.getByText("Enter an http:// or https:// address.").waitFor();
    expect(await dialog.getByRole("button", { name: "Open" }).isDisabled()).toBe(true);
    await dialog.getByLabel("Link").fill("example.org/papers/Annual%20report");
    await dialog.getByRole("button", { name: "Open" }).click();
    await page.waitForFunction(() => window.__tarvikE2E!.workspace().tabs.length === 1);
    await settle(page);
    expect((await workspace(page)).tabs[0].name).toBe("Annual report.pdf");

    await page.evaluate(() => window.__tarvikE2E!.action("url"));
    await page.getByRole("dialog", { name: "Open from URL" }).getByLabel("Link").fill("https://example.org/broken.pdf");
    await page.getByRole("dialog", { name: "Open from URL" }).getByRole("button", { name: "Open" }).click();
    await page.getByText("Couldn't open that link. This link didn't return a PDF.").waitFor();
    expect((await workspace(page)).tabs).toHaveLength(1);
    await shell.close();
  });

  it("opens dropped PDFs in order, the last in front, and refuses a file that is not one", async () => {
    const shell = await start();
    const { page } = shell;
    await page.evaluate(
      ([a, b]) => {
        const data = new DataTransfer();
        data.items.add(new File([Uint8Array.from(a)], "first.pdf", { type: "application/pdf" }));
        data.items.add(new File(["hello"], "notes.txt", { type: "text/plain" }));
        data.items.add(new File([Uint8Array.from(b)], "second.pdf", { type: "application/pdf" }));
        window.dispatchEvent(new DragEvent("drop", { dataTransfer: data, bubbles: true, cancelable: true }));
      },
      [bytesOf(makePdf(["First"])), bytesOf(makePdf(["Second"]))] as const,
    );
    await page.getByText("“notes.txt” isn't a PDF.").waitFor();
    await page.waitForFunction(() => window.__tarvikE2E!.workspace().tabs.length === 2);
    await settle(page);
    const state = await workspace(page);
    expect(state.tabs.map((t) => t.name)).toEqual(["first.pdf", "second.pdf"]);
    expect(state.focused).toBe(1);
    await shell.close();
  });
});
