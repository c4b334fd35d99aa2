// Saved tool copies in Chromium, through the fake IPC's in-memory disk: the save path of
// tool results answers the handle and version of the file it wrote, and opening the copy
// again reads it through that handle and refuses a copy that changed on disk meanwhile.
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import type { Browser, Page } from "playwright-core";
import { launch, openPage, serve } from "./harness";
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

async function start() {
  const opened = await openPage(browser, site.url, { disk: true });
  await opened.page.waitForSelector("#root main");
  await opened.page.evaluate(() => window.__tarvikE2E!.settle());
  return opened;
}

async function openFile(page: Page, path: string, bytes: Uint8Array) {
  await page.evaluate(
    async ([p, b]) => {
      window.__fakeDisk.put(p, b);
      window.__fakeDisk.queueOpen([p]);
      await window.__tarvikOnNativeOpenFile!();
      await window.__tarvikE2E!.settle();
    },
    [path, bytesOf(bytes)] as const,
  );
}

const REPORT = makePdf(["Quarterly report"]);
const COPY = makePdf(["Quarterly report, redacted"]);
const CHANGED = "The saved copy changed on disk. Apply the redactions again to make a verified copy.";

const saveCopy = (page: Page, target: string) =>
  page.evaluate(
    async ([path, bytes]) => {
      window.__fakeDisk.saveDialog({ path });
      return window.__tarvikE2E!.toolCopy("report - redacted.pdf", bytes);
    },
    [target, bytesOf(COPY)] as const,
  );

describe("saved tool copies", () => {
  it.each([
    ["a new file", null],
    ["an existing file replaced in place", makePdf(["Old copy"])],
  ])("keep the handle and version of %s, and open from disk as written", async (_what, existing) => {
    const { page, close } = await start();
    await openFile(page, "/docs/report.pdf", REPORT);
    if (existing) await page.evaluate((b) => window.__fakeDisk.put("/docs/report - redacted.pdf", b), bytesOf(existing));
    const saved = (await saveCopy(page, "/docs/report - redacted.pdf")) as { name: string; handle?: string; version?: string };
    expect(saved.name).toBe("report - redacted.pdf");
    expect(saved.handle).toBeTruthy();
    expect(saved.version).toBe(await page.evaluate(() => window.__fakeDisk.version("/docs/report - redacted.pdf")));
    expect(await page.evaluate(([c, b]) => window.__tarvikE2E!.openToolCopy(c, b), [saved, bytesOf(COPY)] as const)).toBeNull();
    await page.evaluate(() => window.__tarvikE2E!.settle());
    const tabs = (await page.evaluate(() => window.__tarvikE2E!.workspace())).tabs.map((t) => t.name);
    expect(tabs).toEqual(["report.pdf", "report - redacted.pdf"]);
    await close();
  });

  it("refuses a copy that changed on disk after it was saved, and opens nothing", async () => {
    const { page, close } = await start();
    await openFile(page, "/docs/report.pdf", REPORT);
    const saved = await saveCopy(page, "/docs/report - redacted.pdf");
    await page.evaluate((b) => window.__fakeDisk.change("/docs/report - redacted.pdf", b), bytesOf(makePdf(["Someone else's edit"])));
    expect(await page.evaluate(([c, b]) => window.__tarvikE2E!.openToolCopy(c as never, b), [saved, bytesOf(COPY)] as const)).toBe(CHANGED);
    await page.evaluate(() => window.__tarvikE2E!.settle());
    expect((await page.evaluate(() => window.__tarvikE2E!.workspace())).tabs.map((t) => t.name)).toEqual(["report.pdf"]);
    await close();
  });
});
