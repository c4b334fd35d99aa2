// What the page keeps across a restart, interface languages, and the library search in Chromium.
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

const settle = (page: Page) => page.evaluate(() => window.__tarvikE2E!.settle());

describe("storage across a restart", () => {
  it("keeps the library record with its bytes, the tabs record, notes and snapshots", async () => {
    const shell = await openPage(browser, site.url, {});
    const { page } = shell;
    await page.waitForSelector("#root main");
    await settle(page);
    const written = await page.evaluate(() => window.__tarvikE2E!.storage.write());
    expect(written).not.toHaveProperty("error");
    const w = written as { id: string; key: string; size: number };
    await shell.reload();
    await page.waitForSelector("#root main");
    const checked = await page.evaluate((e) => window.__tarvikE2E!.storage.check(e), { id: w.id, key: w.key, size: w.size });
    expect(checked.tabs).toEqual([w.id]);
    expect(checked.tabsRecord).toEqual({ version: 1, ids: [w.id], library: false, active: w.id });
    expect(checked.record).toEqual({ name: "kept.pdf", size: w.size, contentHash: w.id, key: w.key });
    expect(checked.notes).toEqual({ note: "A note that survives", marks: 1 });
    expect(checked.snapshots).toEqual([{ page: 1, png: expect.any(Number), type: "image/png" }]);
    expect(checked.snapshots[0].png).toBeGreaterThan(100);
    await shell.close();
  });
});

describe("interface languages", () => {
  const withLanguages = (list: string[]) =>
    `Object.defineProperty(navigator, "languages", { get: () => ${JSON.stringify(list)} });`;

  it.each([
    [["pt_BR", "en-US"], "pt", "ltr", "Abrir um PDF"],
    [["zh-TW", "en"], "zh-Hans", "ltr", "打开 PDF"],
    [["xx-YY", "qq"], "en", "ltr", "Open a PDF"],
    [["ar-EG"], "ar", "rtl", "افتح ملف PDF"],
  ])("follows the system list %j", async (list, lang, dir, button) => {
    const shell = await openPage(browser, site.url, { before: withLanguages(list) });
    const { page } = shell;
    await page.waitForFunction((code) => document.documentElement.lang === code, lang);
    expect(await page.evaluate(() => document.documentElement.dir)).toBe(dir);
    await page.getByRole("button", { name: button, exact: true }).waitFor();
    await shell.close();
  });

  it("turns the page right to left for Arabic and back", async () => {
    const shell = await openPage(browser, site.url, {});
    const { page } = shell;
    await page.waitForSelector("#root main");
    await page.evaluate(() => window.__tarvikDispatchMenuAction!("language:ar"));
    await page.waitForFunction(() => document.documentElement.dir === "rtl");
    expect(await page.evaluate(() => [document.documentElement.lang, localStorage.getItem("tarvik:language-preference")])).toEqual(["ar", "ar"]);
    await page.evaluate(() => window.__tarvikDispatchMenuAction!("language:en"));
    await page.waitForFunction(() => document.documentElement.dir === "ltr" && document.documentElement.lang === "en");
    await shell.close();
  });
});

let lastQuery = "";

async function searchFor(page: Page, query: string) {
  lastQuery = query;
  await page.getByPlaceholder("Search your PDFs…").fill(query);
}

// The hits once the search for the current query and options is done.
async function results(page: Page) {
  await page.waitForTimeout(60);
  await page.waitForFunction(
    (q) => {
      const section = document.querySelector<HTMLElement>(".library-search");
      return section?.dataset.query === q && section.dataset.done === "true";
    },
    lastQuery,
  );
  return page.evaluate(() =>
    Array.from(document.querySelectorAll(".search-hit"), (hit) => ({
      page: Number((hit as HTMLElement).dataset.page),
      marks: Array.from(hit.querySelectorAll("mark"), (m) => m.textContent),
    })),
  );
}

describe("library search", () => {
  it("finds phrases and words across the library's PDFs and pages through 300 matching pages", async () => {
    const shell = await openPage(browser, site.url, {});
    const { page } = shell;
    await page.waitForSelector("#root main");
    await settle(page);
    const cases = makePdf([
      "The quick brown fox jumps over the lazy dog",
      "A quick red fox and a brown dog",
      "ISTANBUL and Istanbul are the same city",
      "Die STRASSE ist lang",
      "Un cafe au lait, s'il vous plait",
      "word_ word1 (word) and word.",
      "banana split",
    ]);
    const long = makePdf(Array.from({ length: 320 }, (_, i) => `needle on page ${i + 1}`), "Long");
    for (const [name, bytes] of [["cases.pdf", cases], ["long.pdf", long]] as const) {
      await page.evaluate(([n, b]) => window.__tarvikE2E!.open({ name: n as string, data: b as number[] }), [name, bytesOf(bytes)] as const);
    }
    await page.evaluate(() => window.__tarvikE2E!.action("close"));
    await page.evaluate(() => window.__tarvikE2E!.action("close"));
    await settle(page);
    await page.getByLabel("Search inside PDFs").check();
    await page.getByText("Indexed 2 of 2").waitFor({ timeout: 20_000 });

    await searchFor(page, '"quick brown" fox');
    expect(await results(page)).toEqual([{ page: 1, marks: ["quick brown", "fox"] }]);
    await searchFor(page, "istanbul");
    expect(await results(page)).toEqual([{ page: 3, marks: ["ISTANBUL", "Istanbul"] }]);
    await searchFor(page, "straße");
    expect(await results(page)).toEqual([{ page: 4, marks: ["STRASSE"] }]);
    await searchFor(page, "café");
    expect(await results(page)).toEqual([]);
    await page.getByLabel("Ignore diacritics").click();
    expect(await results(page)).toEqual([{ page: 5, marks: ["cafe"] }]);
    await page.getByLabel("Ignore diacritics").click();
    await page.getByLabel("Whole words").click();
    await searchFor(page, "word");
    expect(await results(page)).toEqual([{ page: 6, marks: ["word", "word"] }]);
    await page.getByLabel("Whole words").click();
    await searchFor(page, '"ana" "nan"');
    expect(await results(page)).toEqual([{ page: 7, marks: ["anan"] }]);
    // The field holds 500 characters; the matcher has no terms for longer queries.
    await page.getByPlaceholder("Search your PDFs…").fill("b".repeat(501));
    expect((await page.getByPlaceholder("Search your PDFs…").inputValue()).length).toBe(500);

    await searchFor(page, "needle");
    const first = await results(page);
    expect(first).toHaveLength(300);
    await page.getByText("Matching pages 1–300 of 320").waitFor();
    await page.getByRole("button", { name: "Next results" }).click();
    await page.getByText("Matching pages 301–320 of 320").waitFor();
    const second = await results(page);
    expect(second.map((h) => h.page)).toEqual(Array.from({ length: 20 }, (_, i) => 301 + i));
    expect(shell.errors).toEqual([]);
    await shell.close();
  });
});
