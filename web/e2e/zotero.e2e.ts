// The Zotero dialog, the citation dialog, the library's Zotero section and the toolbar's
// button in Chromium, against a fake Zotero behind the fake IPC: what the page asks the
// commands, the names and links of opened items, the tree's depth limit, the save's headers
// and notices, and Zotero's HTML shown as inert text.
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

interface Item {
  key: string;
  title: string;
  creators: string;
  year: string;
  itemType: string;
  publication: string;
  doi: string;
  pdf: string | null;
}

interface FakeState {
  status: unknown;
  collections?: { key: string; name: string; parent: string }[];
  items?: Item[];
  cite?: unknown;
  files?: Record<string, number[]>;
  save?: { value: unknown } | { error: string };
}

// Runs in the page before its scripts: the fake Zotero's answers, and the log of its calls.
function fakeZotero(initial: FakeState) {
  const z = { ...initial, saves: [] as { headers: Record<string, string>; bodyLength: number }[] };
  (window as unknown as { __zotero: unknown }).__zotero = z;
  const ok = (value: unknown) => Promise.resolve(value);
  (window as unknown as { __ipcHandler: unknown }).__ipcHandler = (command: string, args: Record<string, unknown>, options: { headers: Record<string, string>; body: Uint8Array }) => {
    switch (command) {
      case "tarvik_zotero_status":
        return ok(JSON.stringify(z.status));
      case "tarvik_zotero_collections":
        return ok(JSON.stringify({ collections: z.collections ?? [] }));
      case "tarvik_zotero_search":
        return ok(JSON.stringify({ items: (z.items ?? []).slice(0, args.all ? 2000 : 60) }));
      case "tarvik_zotero_cite":
        return ok(JSON.stringify(z.cite));
      case "tarvik_zotero_open_token":
        return ok({ name: "file.pdf", token: `token-${args.attachment}`, size: 1 });
      case "tarvik_read_opened_pdf": {
        const payload = Uint8Array.from((z.files ?? {})[String(args.token).slice(6)] ?? []);
        const json = new TextEncoder().encode(JSON.stringify({ handle: `handle-${args.token}`, version: "v1" }));
        const out = new Uint8Array(4 + json.length + payload.length);
        new DataView(out.buffer).setUint32(0, json.length, true);
        out.set(json, 4);
        out.set(payload, 4 + json.length);
        return ok(out.buffer);
      }
      case "tarvik_zotero_save": {
        z.saves.push({ headers: options.headers, bodyLength: options.body.length });
        const answer = z.save ?? { value: { saved: true, recognized: null } };
        return "error" in answer ? Promise.reject(answer.error) : ok(JSON.stringify(answer.value));
      }
    }
    return undefined;
  };
}

const RUNNING = { running: true, localApi: true, target: { name: "Reading", library: "My Library", filesEditable: true } };

function item(i: number, over: Partial<Item> = {}): Item {
  const key = `ITEM${String(i).padStart(4, "0")}`;
  return { key, title: `Paper ${i}`, creators: "Ada", year: String(1990 + (i % 30)), itemType: "journalArticle", publication: i % 2 ? "Journal" : "", doi: "", pdf: i % 3 ? `PDF${String(i).padStart(5, "0")}` : null, ...over };
}

async function start(state: FakeState, storage: Record<string, string> = {}) {
  const opened = await openPage(browser, site.url, { disk: true, storage, before: `(${fakeZotero.toString()})(${JSON.stringify(state)});` });
  await opened.page.waitForSelector("#root main");
  await opened.page.evaluate(() => window.__tarvikE2E!.settle());
  return opened;
}

type Calls = Awaited<ReturnType<Awaited<ReturnType<typeof openPage>>["calls"]>>;
const callsOf = (calls: Calls, command: string) => calls.filter((c) => c.command === command);

const openDialog = async (page: Page) => {
  await page.evaluate(() => window.__tarvikE2E!.action("zoteroOpen"));
  await page.waitForSelector(".zotero-dialog");
};

// Waits until an element of the selector (in a shown view) holds exactly the text.
const shows = (page: Page, selector: string, text: string) =>
  page.waitForFunction(([s, t]) => Array.from(document.querySelectorAll(s)).some((e) => e.textContent === t), [selector, text] as const, { timeout: 10_000 });

const tabNames = (page: Page) => page.evaluate(() => window.__tarvikE2E!.workspace().tabs.map((t) => t.name));

async function openDocument(page: Page, name: string, bytes: Uint8Array, sourceUrl?: string) {
  await page.evaluate(
    async ([n, b, url]) => {
      await window.__tarvikE2E!.open({ name: n as string, data: b as number[], ...(url ? { sourceUrl: url as string } : { nativeFile: true }) });
      await window.__tarvikE2E!.settle();
    },
    [name, bytesOf(bytes), sourceUrl ?? null] as const,
  );
}

describe("the Zotero dialog", () => {
  it("searches for 60 items, opens one under its Zotero name and links the document, dropping the oldest of 2,000 links", async () => {
    const items = Array.from({ length: 100 }, (_, i) => item(i, { pdf: `PDF${String(i).padStart(5, "0")}` }));
    items[0] = item(0, { title: "", creators: "", year: "", pdf: "PDF00000" });
    items[1] = item(1, { creators: "", year: "", title: "What: is it? " + "long ".repeat(40) });
    const old: Record<string, unknown> = {};
    for (let i = 0; i < 2000; i++) old[`pdf:old${i}`] = { key: "OLD00000", title: "old", at: 1000 + i };
    const files = { PDF00000: bytesOf(makePdf(["Zero"])), PDF00001: bytesOf(makePdf(["One"])) };
    const { page, calls, close } = await start({ status: RUNNING, items, files }, { "tarvik:zotero-links": JSON.stringify(old) });
    try {
      await openDialog(page);
      await page.waitForFunction(() => document.querySelectorAll(".zotero-result").length > 0);
      expect(await page.locator(".zotero-result").count()).toBe(60);
      expect(await page.locator(".zotero-result").nth(0).textContent()).toContain("Untitled");
      // The button's two tooltips: not linked yet.
      expect(await page.locator(".zotero-button").getAttribute("data-tooltip")).toBe("Zotero: save this PDF to Zotero or open one from your library");
      // A query searches again after the pause, still for 60 at most.
      await page.fill(".zotero-dialog input[type=search]", "Ada");
      await page.waitForFunction(() => (window as unknown as { __ipcCalls: { command: string; args: { query?: string } }[] }).__ipcCalls.some((c) => c.command === "tarvik_zotero_search" && c.args.query === "Ada"));
      const searches = callsOf(await calls(), "tarvik_zotero_search").map((c) => c.args);
      expect(searches[0]).toEqual({ query: "", collection: null, all: false });
      expect(searches.every((a) => a?.all === false)).toBe(true);
      await page.fill(".zotero-dialog input[type=search]", "");
      await page.locator('.zotero-result[data-item="ITEM0000"] button').click();
      await page.waitForSelector(".zotero-dialog", { state: "detached" });
      await page.waitForFunction(() => window.__tarvikE2E!.workspace().tabs.length === 1);
      await page.evaluate(() => window.__tarvikE2E!.settle());
      expect(await tabNames(page)).toEqual(["Zotero.pdf"]);
      const links = await page.evaluate(() => JSON.parse(localStorage.getItem("tarvik:zotero-links")!));
      expect(Object.keys(links)).toHaveLength(2000);
      expect(links["pdf:old0"]).toBeUndefined();
      expect(links["pdf:old1"]).toBeDefined();
      expect(Object.values(links).filter((l) => (l as { key: string }).key === "ITEM0000")).toHaveLength(1);
      await page.waitForFunction(() => document.querySelector(".zotero-button")?.getAttribute("data-tooltip")?.startsWith("Zotero: cite"));

      // The linked document offers its citation; the second item's name loses ":" and "?" and is cut.
      await openDialog(page);
      await page.waitForSelector(".zotero-cite");
      await page.waitForSelector('.zotero-result[data-item="ITEM0001"]');
      await page.locator('.zotero-result[data-item="ITEM0001"] button').click();
      await page.waitForFunction(() => window.__tarvikE2E!.workspace().tabs.length === 2);
      await page.evaluate(() => window.__tarvikE2E!.settle());
      const expected = ("What  is it  " + "long ".repeat(40)).slice(0, 120).trim() + ".pdf";
      expect((await tabNames(page))[1]).toBe(expected);
    } finally {
      await close();
    }
  });

  it("shows nine levels of a ten-deep collection, in the dialog and the library", async () => {
    const collections = Array.from({ length: 10 }, (_, i) => ({ key: `COLL000${i}`, name: `Level ${i}`, parent: i === 0 ? "" : `COLL000${i - 1}` }));
    const { page, close } = await start({ status: RUNNING, collections, items: [item(1)] });
    try {
      await page.waitForSelector(".zotero-collections");
      const entries = page.locator(".zotero-collections li button");
      expect(await entries.count()).toBe(10);
      expect(await entries.nth(9).textContent()).toBe("Level 8");
      expect(await entries.nth(9).evaluate((b) => getComputedStyle(b).paddingInlineStart)).toBe(`${10 + 14 * 8}px`);
      await openDialog(page);
      const options = page.locator(".zotero-dialog select option");
      await page.waitForFunction(() => document.querySelectorAll(".zotero-dialog select option").length > 1);
      expect(await options.count()).toBe(10);
      expect(await options.nth(0).textContent()).toBe("All items");
      expect(await options.nth(9).textContent()).toBe("\u2002".repeat(8) + "Level 8");
      await page.selectOption(".zotero-dialog select", "COLL0003");
      await page.waitForFunction(() => (window as unknown as { __ipcCalls: { command: string; args: { collection?: string } }[] }).__ipcCalls.some((c) => c.command === "tarvik_zotero_search" && c.args.collection === "COLL0003"));
    } finally {
      await close();
    }
  });

  it("says when Zotero is not running or its local API is off, and disables Save where files cannot go", async () => {
    const { page, close } = await start({ status: { running: false, localApi: false } });
    try {
      await openDialog(page);
      await page.waitForSelector("text=Zotero isn't running. Open Zotero on this computer, then try again.");
      expect(await page.locator(".zotero-dialog button", { hasText: "Try Again" }).count()).toBe(1);
      await page.evaluate(() => {
        (window as unknown as { __zotero: { status: unknown } }).__zotero.status = { running: true, localApi: false, target: { name: "", library: "Group", filesEditable: false } };
      });
      await page.locator(".zotero-dialog button", { hasText: "Try Again" }).click();
      await page.waitForSelector(".zotero-local-api");
      await page.keyboard.press("Escape");
      await openDocument(page, "local.pdf", makePdf(["Local"]));
      await openDialog(page);
      await page.waitForSelector(".zotero-save");
      expect(await page.locator(".zotero-save p").first().textContent()).toContain("“Group”");
      expect(await page.locator(".zotero-save button").isDisabled()).toBe(true);
    } finally {
      await close();
    }
  });
});

describe("saving to Zotero", () => {
  it("sends the web address only for http links in any case, and shows the answer as a notice", async () => {
    const { page, calls, close } = await start({ status: RUNNING, save: { value: { saved: true, recognized: { title: "Recognised Paper" } } } });
    try {
      await openDocument(page, "Web paper.pdf", makePdf(["Web"]), "HTTPS://Example.com/paper 1.pdf");
      await page.evaluate(() => window.__tarvikE2E!.action("zoteroSave"));
      await shows(page, ".message-bar", "Saved to Zotero as “Recognised Paper”.");
      await openDocument(page, "Local file.pdf", makePdf(["Local"]));
      await page.evaluate(() => {
        (window as unknown as { __zotero: { save: unknown } }).__zotero.save = { value: { saved: true, recognized: null } };
      });
      await page.evaluate(() => window.__tarvikE2E!.action("zoteroSave"));
      await shows(page, ".message-bar", "Saved to Zotero. If Zotero found no details, right-click the PDF there and choose Retrieve Metadata for PDF.");
      await page.evaluate(() => {
        (window as unknown as { __zotero: { save: unknown } }).__zotero.save = { error: "This Zotero is too old to receive PDFs. Update Zotero to version 7 or later." };
      });
      await page.evaluate(() => window.__tarvikE2E!.action("zoteroSave"));
      await shows(page, ".error-bar span", "This Zotero is too old to receive PDFs. Update Zotero to version 7 or later.");
      const saves = await page.evaluate(() => (window as unknown as { __zotero: { saves: { headers: Record<string, string>; bodyLength: number }[] } }).__zotero.saves);
      expect(saves.map((s) => s.headers)).toEqual([
        { "x-tarvik-name": "Web%20paper.pdf", "x-tarvik-url": "HTTPS%3A%2F%2FExample.com%2Fpaper%201.pdf" },
        { "x-tarvik-name": "Local%20file.pdf" },
        { "x-tarvik-name": "Local%20file.pdf" },
      ]);
      expect(saves.every((s) => s.bodyLength > 100)).toBe(true);
      expect(callsOf(await calls(), "tarvik_zotero_save")).toHaveLength(3);
    } finally {
      await close();
    }
  });
});

describe("the library's Zotero section", () => {
  it("lists up to 2,000 items of a collection, live, with their count as its badge", async () => {
    const items = Array.from({ length: 2500 }, (_, i) => item(i));
    const collections = [{ key: "COLL0001", name: "Reading", parent: "" }];
    const { page, calls, close } = await start({ status: RUNNING, collections, items });
    try {
      await page.waitForSelector(".zotero-collections");
      await page.locator('.zotero-collections button[data-collection=""]').click();
      await page.waitForFunction(() => document.querySelectorAll(".zotero-items tbody tr").length > 0);
      expect(await page.locator(".zotero-items tbody tr").count()).toBe(2000);
      const withPdf = items.slice(0, 2000).filter((i) => i.pdf).length;
      expect(await page.locator(".zotero-caption").textContent()).toBe(`2000 items, ${withPdf} with a PDF · live from Zotero`);
      expect(await page.locator('.zotero-collections button[data-collection=""] .count').textContent()).toBe("2000");
      const search = callsOf(await calls(), "tarvik_zotero_search").at(-1)!.args;
      expect(search).toEqual({ query: "", collection: null, all: true });
      expect(await page.locator(".zotero-items tbody tr").nth(0).locator("button").textContent()).toBe("No PDF");
      // Another sidebar entry leaves the Zotero view.
      await page.locator(".library-views button").first().click();
      await page.waitForSelector(".zotero-items", { state: "detached" });
    } finally {
      await close();
    }
  });
});

describe("the citation dialog", () => {
  it("shows Zotero's HTML as inert text and asks again in the chosen style", async () => {
    const cite = {
      item: {},
      abstract: "",
      bib: '<div class="csl-entry">Ada, B. (2020). <i>Paper</i>.<img src=x onerror="window.__pwned=1"></div>',
      citation: "(Ada, 2020)",
      bibtex: "@article{ada2020,\n  title = {Paper}\n}",
      style: "apa",
    };
    const files = { PDF00001: bytesOf(makePdf(["Cited"])) };
    const { page, calls, close } = await start({ status: RUNNING, items: [item(1)], files, cite });
    try {
      await openDialog(page);
      await page.locator('.zotero-result[data-item="ITEM0001"] button').click();
      await page.waitForFunction(() => window.__tarvikE2E!.workspace().tabs.length === 1);
      await page.evaluate(() => window.__tarvikE2E!.settle());
      await openDialog(page);
      await page.locator(".zotero-cite button").click();
      await page.waitForSelector(".zotero-citation [data-part=reference]");
      expect(await page.locator("[data-part=reference] .zotero-cite-text").textContent()).toBe("Ada, B. (2020). Paper.");
      expect(await page.locator("[data-part=citation] .zotero-cite-text").textContent()).toBe("(Ada, 2020)");
      expect(await page.locator("[data-part=bibtex] pre").textContent()).toBe(cite.bibtex);
      expect(await page.locator(".zotero-citation img").count()).toBe(0);
      await page.waitForTimeout(200);
      expect(await page.evaluate(() => (window as unknown as { __pwned?: number }).__pwned)).toBeUndefined();
      await page.selectOption(".zotero-citation select", "ieee");
      await page.waitForFunction(() => (window as unknown as { __ipcCalls: { command: string; args: { style?: string } }[] }).__ipcCalls.some((c) => c.command === "tarvik_zotero_cite" && c.args.style === "ieee"));
      expect(await page.evaluate(() => localStorage.getItem("tarvik:zotero-style"))).toBe("ieee");
      expect(callsOf(await calls(), "tarvik_zotero_cite").map((c) => c.args)).toEqual([
        { item: "ITEM0001", style: "apa" },
        { item: "ITEM0001", style: "ieee" },
      ]);
    } finally {
      await close();
    }
  });
});
