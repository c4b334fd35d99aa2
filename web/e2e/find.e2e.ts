// The find box in Chromium: stepping and wrapping, the first match from the page being read, the
// dotted and dotless spellings sent to the viewer library, whole words, the tolerant fall-back,
// the Escape ladder, the bands and the matching pages.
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

type Found = { current: number; total: number; state: number; bands: number };

async function withDocument(pages: string[], run: (page: Page) => Promise<void>) {
  const shell = await openPage(browser, site.url, { disk: true });
  const { page } = shell;
  await page.setViewportSize({ width: 1340, height: 860 });
  await page.waitForSelector("#root main");
  await page.evaluate(() => window.__tarvikE2E!.settle());
  await page.evaluate(async (b) => {
    await window.__tarvikE2E!.open({ name: "find.pdf", data: b });
  }, bytesOf(makePdf(pages)));
  await page.waitForFunction(() => window.__tarvikE2E!.viewerDetails()?.ready === true, undefined, { timeout: 30_000 });
  await page.waitForSelector(".document-view:not([hidden]) .page[data-page-number] .textLayer span", { timeout: 30_000 });
  try {
    await run(page);
    expect(shell.errors).toEqual([]);
  } finally {
    await shell.close();
  }
}

const found = (page: Page) => page.evaluate(() => window.__tarvikE2E!.find() as Found);
const field = (page: Page) => page.getByRole("searchbox", { name: "Find in document" });

// Types a query and waits for its search to end (90 ms after the last key).
async function search(page: Page, query: string) {
  await field(page).fill(query);
  await page.waitForFunction(() => {
    const f = window.__tarvikE2E!.find();
    return f !== null && f.state !== 3 && document.querySelector(".find-status")?.textContent !== "Searching…";
  });
  await page.waitForTimeout(150);
  await page.waitForFunction(() => window.__tarvikE2E!.find()!.state !== 3);
}

async function setOption(page: Page, label: string, on: boolean) {
  if ((await page.locator(".find-options-menu").count()) === 0) await page.getByRole("button", { name: "Search options" }).click();
  const box = page.locator(".find-options-menu label", { hasText: label }).locator("input");
  if ((await box.isChecked()) !== on) await box.click();
  await page.keyboard.press("Escape");
}

describe("find in document", () => {
  it("steps past the last match to the first with the wrapped state, and back from the first to the last", async () => {
    await withDocument(["An apple a day", "Another apple here", "No fruit"], async (page) => {
      await search(page, "apple");
      expect(await found(page)).toMatchObject({ current: 1, total: 2, state: 0 });
      await field(page).press("Enter");
      expect(await found(page)).toMatchObject({ current: 2, total: 2, state: 0 });
      await field(page).press("Enter");
      expect(await found(page)).toMatchObject({ current: 1, total: 2, state: 2 });
      await field(page).press("Shift+Enter");
      expect(await found(page)).toMatchObject({ current: 2, total: 2, state: 2 });
      expect(await page.locator(".find-status").textContent()).toBe("2 of 2");
    });
  });

  it("selects the first match on or after the page being read", async () => {
    await withDocument(Array.from({ length: 10 }, (_, i) => `Marker on page ${i + 1}`), async (page) => {
      await page.evaluate(() => window.__tarvikE2E!.viewerCall("goToPage", 7));
      await page.waitForFunction(() => window.__tarvikE2E!.viewer()!.page === 7);
      await search(page, "marker");
      expect(await found(page)).toMatchObject({ current: 7, total: 10, state: 0 });
      expect((await page.evaluate(() => window.__tarvikE2E!.viewer()))!.page).toBe(7);
      await page.waitForFunction(() => window.__tarvikE2E!.find()!.bands > 0);
      const active = await page.evaluate(() => document.querySelectorAll(".quenlow-search-highlight-band.is-active").length);
      expect(active).toBe(1);
    });
  });

  it("sends a dotless ı to the viewer library as its dotted and dotless spellings, unchanged with Match case", async () => {
    await withDocument(["Kirmizi elma", "KIRMIZI"], async (page) => {
      await page.evaluate(() => window.__tarvikE2E!.watchLibraryFind());
      await search(page, "kırmızı");
      let sent = await page.evaluate(() => window.__tarvikE2E!.libraryFinds.at(-1)!);
      expect(Array.isArray(sent.query)).toBe(true);
      // Three dotless letters: every combination of ı and i at those places.
      const spellings = ["i", "ı"].flatMap((a) => ["i", "ı"].flatMap((b) => ["i", "ı"].map((c) => `k${a}rm${b}z${c}`)));
      expect((sent.query as string[]).slice().sort()).toEqual(spellings.sort());
      // The page's own matcher folds the Turkish i: both pages match.
      expect((await found(page)).total).toBe(2);
      await setOption(page, "Match case", true);
      await page.waitForFunction(() => window.__tarvikE2E!.libraryFinds.at(-1)!.caseSensitive === true);
      await page.waitForFunction(() => window.__tarvikE2E!.find()!.state !== 3);
      sent = await page.evaluate(() => window.__tarvikE2E!.libraryFinds.at(-1)!);
      expect(sent.query).toBe("kırmızı");
    });
  });

  it("with Whole words, a word followed by a digit is not a match and an underscore does not block it", async () => {
    await withDocument(["alpha1 alpha_x alpha. (alpha) alphabet"], async (page) => {
      await search(page, "alpha");
      expect((await found(page)).total).toBe(5);
      await setOption(page, "Whole words", true);
      await page.waitForFunction(() => window.__tarvikE2E!.find()!.total === 3 && window.__tarvikE2E!.find()!.state !== 3);
      const texts = await page.evaluate(() => window.__tarvikE2E!.viewerDetails()!.matches.map((m) => m.text));
      expect(texts).toEqual(["alpha", "alpha", "alpha"]);
    });
  });

  it("finds a sentence with other line breaks and hyphenation only without Match case and Whole words", async () => {
    const pages = ["Opening words here.\nThe quick brown fox jum-\nps over the lazy dog near the\nriverbank at dawn.\nClosing words."];
    await withDocument(pages, async (page) => {
      const sentence = "The quick brown fox jumps over the lazy dog near the riverbank at dawn.";
      await search(page, sentence);
      expect((await found(page)).total).toBe(1);
      await page.waitForFunction(() => window.__tarvikE2E!.find()!.bands > 1);
      await setOption(page, "Match case", true);
      await page.waitForFunction(() => window.__tarvikE2E!.find()!.total === 0 && window.__tarvikE2E!.find()!.state === 1);
      await setOption(page, "Match case", false);
      await setOption(page, "Whole words", true);
      await page.waitForFunction(() => window.__tarvikE2E!.find()!.total === 0 && window.__tarvikE2E!.find()!.state === 1);
      expect(await page.locator(".find-status").textContent()).toBe("No matches");
    });
  });

  it("Escape twice with a query first removes the highlights, then empties the field", async () => {
    await withDocument(["Find this word, then this word again"], async (page) => {
      await page.locator(".document-view:not([hidden]) .viewer-container").click({ position: { x: 500, y: 400 } });
      await page.keyboard.press("Control+f");
      await expect.poll(() => page.evaluate(() => document.activeElement?.getAttribute("aria-label"))).toBe("Find in document");
      await page.keyboard.type("word");
      await page.waitForFunction(() => window.__tarvikE2E!.find()!.total === 2);
      await page.keyboard.press("Enter");
      await page.waitForFunction(() => window.__tarvikE2E!.find()!.bands > 0);
      await page.keyboard.press("Escape");
      // A page being redrawn holds no bands for a moment: wait for the cleared state as a whole.
      await page.waitForFunction(
        () => window.__tarvikE2E!.find()!.bands === 0 && window.__tarvikE2E!.find()!.total === 0 && document.querySelector(".viewer-container[data-direct-search]") === null,
      );
      expect(await field(page).inputValue()).toBe("word");
      await page.keyboard.press("Escape");
      await expect.poll(() => field(page).inputValue()).toBe("");
    });
  });

  it("lists the matching pages with their counts, and choosing one makes its first match current", async () => {
    await withDocument(["cat cat dog", "dog only", "cat here"], async (page) => {
      await field(page).click();
      await field(page).fill("cat");
      await page.locator(".find-dropdown .matching-page").first().waitFor();
      await page.waitForFunction(() => document.querySelectorAll(".find-dropdown .matching-page").length === 2);
      const rows = await page.locator(".find-dropdown .matching-page").allTextContents();
      expect(rows[0]).toContain("Page 1");
      expect(rows[0]).toContain("2 matches");
      expect(rows[1]).toContain("Page 3");
      await page.waitForFunction(() => window.__tarvikE2E!.find()!.total === 3);
      await page.locator(".find-dropdown .matching-page[data-page='3']").click();
      expect(await found(page)).toMatchObject({ current: 3, total: 3 });
      await page.waitForFunction(() => window.__tarvikE2E!.viewer()!.page === 3);
      // Show all in panel.
      await field(page).press("ArrowDown");
      await page.getByRole("button", { name: "Show all in panel" }).click();
      await page.locator(".search-panel .matching-page").first().waitFor();
      expect(await page.locator(".search-panel .matching-page").count()).toBe(2);
    });
  });
});
