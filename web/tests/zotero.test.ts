// The page's Zotero rules: file names of opened items, the stored links and styles, the
// collection tree, Zotero's HTML read as text, the save headers, the table's sorts and
// caption, and the calls the commands receive (through a fake of the shell's IPC).
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { framedReply, installFakeIpc } from "./fakeIpc";
import { contentHashOf } from "../src/storage/hashes";
import {
  collectionTree,
  htmlToText,
  LINKS_KEY,
  linkOf,
  openZoteroItem,
  readLinks,
  readStyle,
  recordLink,
  saveHeaders,
  sortItems,
  tableCaption,
  writeStyle,
  zoteroFileName,
  zoteroSearch,
  zoteroStatus,
  type ZoteroCollection,
  type ZoteroItem,
} from "../src/zotero/zotero";

const item = (over: Partial<ZoteroItem>): ZoteroItem => ({
  key: "ITEM0001", title: "", creators: "", year: "", itemType: "book", publication: "", doi: "", pdf: null, ...over,
});

beforeEach(() => localStorage.clear());
afterEach(() => delete (window as { __TARVIK_IPC__?: unknown }).__TARVIK_IPC__);

describe("file names of opened items", () => {
  it.each([
    [item({}), "Zotero.pdf"],
    [item({ creators: "Ada and Bo", year: "2020", title: "On: Things?" }), "Ada and Bo - 2020 - On  Things.pdf"],
    [item({ title: 'a\\b/c*d"e<f>g|h' }), "a b c d e f g h.pdf"],
    [item({ title: "::??" }), "Zotero.pdf"],
    [item({ year: "1999" }), "1999.pdf"],
  ])("%j is named %s", (it_, name) => {
    expect(zoteroFileName(it_)).toBe(name);
  });

  it("cuts the name to 120 characters before .pdf, counting characters", () => {
    const name = zoteroFileName(item({ title: "ü".repeat(119) + ":" + "x".repeat(50) }));
    expect(name).toBe("ü".repeat(119) + ".pdf");
    expect(zoteroFileName(item({ title: "y".repeat(300) }))).toBe("y".repeat(120) + ".pdf");
  });
});

describe("links", () => {
  it("keeps the 2,000 newest, refreshing a link opened again", () => {
    const links: Record<string, unknown> = {};
    for (let i = 0; i < 2000; i++) links[`pdf:${i}`] = { key: "K", title: `t${i}`, at: 1000 + i };
    localStorage.setItem(LINKS_KEY, JSON.stringify(links));
    recordLink("pdf:0", "AAAA0000", "again", 5000);
    expect(Object.keys(readLinks())).toHaveLength(2000);
    expect(linkOf("pdf:0")).toEqual({ key: "AAAA0000", title: "again", at: 5000 });
    expect(linkOf("pdf:1")).not.toBeNull();
    recordLink("pdf:new", "BBBB0000", "new", 6000);
    expect(Object.keys(readLinks())).toHaveLength(2000);
    expect(linkOf("pdf:1")).toBeNull();
    expect(linkOf("pdf:new")?.key).toBe("BBBB0000");
  });

  it("reads an unreadable value as no links", () => {
    for (const stored of ["{", "[1,2]", "null", "7"]) {
      localStorage.setItem(LINKS_KEY, stored);
      expect(readLinks()).toEqual({});
      expect(linkOf("pdf:x")).toBeNull();
    }
    recordLink("pdf:x", "K0000000", "t", 1);
    expect(linkOf("pdf:x")?.title).toBe("t");
  });

  it("stores the citation style, apa by default", () => {
    expect(readStyle()).toBe("apa");
    writeStyle("ieee");
    expect(localStorage.getItem("tarvik:zotero-style")).toBe("ieee");
    expect(readStyle()).toBe("ieee");
    localStorage.setItem("tarvik:zotero-style", "vancouver");
    expect(readStyle()).toBe("apa");
  });
});

describe("the collection tree", () => {
  it("walks depth first with children by name, and stops below depth 8", () => {
    const chain: ZoteroCollection[] = Array.from({ length: 10 }, (_, i) => ({ key: `C${i}`, name: `Level ${i}`, parent: i === 0 ? "" : `C${i - 1}` }));
    const list = [...chain, { key: "B", name: "beta", parent: "" }, { key: "A", name: "Alpha", parent: "" }, { key: "A2", name: "b", parent: "A" }, { key: "A1", name: "a", parent: "A" }];
    const tree = collectionTree(list, "en");
    expect(tree.map((e) => `${e.depth}:${e.collection.name}`)).toEqual([
      "0:Alpha", "1:a", "1:b", "0:beta",
      "0:Level 0", "1:Level 1", "2:Level 2", "3:Level 3", "4:Level 4", "5:Level 5", "6:Level 6", "7:Level 7", "8:Level 8",
    ]);
  });

  it("survives collections that name each other as parents", () => {
    const tree = collectionTree([{ key: "A", name: "a", parent: "" }, { key: "B", name: "b", parent: "A" }, { key: "A", name: "a again", parent: "B" }]);
    expect(tree.map((e) => e.collection.key)).toEqual(["A", "B"]);
  });
});

describe("Zotero's HTML", () => {
  it("is read in a detached document, as text only", () => {
    (window as { __ran?: boolean }).__ran = false;
    const text = htmlToText('<div class="csl-entry">Ada, B.\n\n (2020). <i>Title</i>.<img src=x onerror="window.__ran=true"><script>window.__ran=true</script></div>');
    expect(text).toBe("Ada, B. (2020). Title.window.__ran=true");
    expect((window as { __ran?: boolean }).__ran).toBe(false);
    expect(htmlToText("")).toBe("");
  });
});

describe("saving", () => {
  it("sends the address only for web links, in any letter case", () => {
    expect(saveHeaders("a.pdf", "HTTPS://Example.com/a.pdf")).toEqual({ "x-tarvik-name": "a.pdf", "x-tarvik-url": "HTTPS://Example.com/a.pdf" });
    expect(saveHeaders("a.pdf", "http://x/a.pdf")["x-tarvik-url"]).toBe("http://x/a.pdf");
    expect(saveHeaders("a.pdf", undefined)).toEqual({ "x-tarvik-name": "a.pdf" });
    expect(saveHeaders("a.pdf", "file:///a.pdf")).toEqual({ "x-tarvik-name": "a.pdf" });
    expect(saveHeaders("a.pdf", "ftp://x/a.pdf")).toEqual({ "x-tarvik-name": "a.pdf" });
  });
});

describe("the item table", () => {
  const items = [
    item({ key: "A", title: "beta", creators: "Zed", year: "2001", pdf: "P1" }),
    item({ key: "B", title: "alpha", creators: "Ada", year: "2010" }),
    item({ key: "C", title: "gamma", creators: "Ada", year: "2020", pdf: "P2" }),
    item({ key: "D", title: "Aaron", creators: "", year: "2010" }),
  ];
  it.each([
    ["changed", ["A", "B", "C", "D"]],
    ["year", ["C", "D", "B", "A"]],
    ["author", ["D", "C", "B", "A"]],
    ["title", ["D", "B", "A", "C"]],
  ] as const)("sorts by %s", (sort, keys) => {
    expect(sortItems(items, sort, "en").map((i) => i.key)).toEqual(keys);
  });

  it("counts items and PDFs in its caption", () => {
    expect(tableCaption(null)).toBe("Loading…");
    expect(tableCaption(items)).toBe("4 items, 2 with a PDF · live from Zotero");
    expect(tableCaption(items.slice(0, 1))).toBe("1 item, 1 with a PDF · live from Zotero");
    expect(tableCaption([])).toBe("0 items, 0 with a PDF · live from Zotero");
  });
});

describe("the commands", () => {
  it("reject with the desktop sentence without the command channel", async () => {
    await expect(zoteroStatus()).rejects.toBe("Zotero works in the Tarvik desktop app.");
    await expect(openZoteroItem(item({}))).rejects.toBe("This Zotero item has no PDF.");
    await expect(openZoteroItem(item({ pdf: "P0000001" }))).rejects.toBe("Zotero works in the Tarvik desktop app.");
  });

  it("search with null for no collection and all false by default; parse JSON text", async () => {
    const ipc = installFakeIpc({
      tarvik_zotero_search: () => JSON.stringify({ items: [item({ key: "X" })] }),
      tarvik_zotero_status: () => ({ running: false, localApi: false }),
    });
    expect((await zoteroSearch("q", "")).map((i) => i.key)).toEqual(["X"]);
    await zoteroSearch("q", "COLL0001", { all: true });
    expect(ipc.of("tarvik_zotero_search").map((c) => c.args)).toEqual([
      { query: "q", collection: null, all: false },
      { query: "q", collection: "COLL0001", all: true },
    ]);
    expect(await zoteroStatus()).toEqual({ running: false, localApi: false });
  });

  it("open an item through its token and link the document to it", async () => {
    const bytes = new TextEncoder().encode("%PDF-1.4 test");
    const ipc = installFakeIpc({
      tarvik_zotero_open_token: () => ({ name: "f.pdf", token: "T1", size: bytes.length }),
      tarvik_read_opened_pdf: () => framedReply({ handle: "H1", version: "V1" }, bytes),
    });
    const opened = await openZoteroItem(item({ key: "ITEM0009", title: "Paper", year: "2020", pdf: "PDF00001" }));
    expect(ipc.calls.map((c) => [c.command, c.args])).toEqual([
      ["tarvik_zotero_open_token", { attachment: "PDF00001" }],
      ["tarvik_read_opened_pdf", { token: "T1" }],
    ]);
    expect({ ...opened, data: Array.from(opened.data) }).toEqual({ name: "2020 - Paper.pdf", data: Array.from(bytes), nativeFile: true, fileHandle: "H1", fileVersion: "V1" });
    expect(linkOf(await contentHashOf(bytes))).toMatchObject({ key: "ITEM0009", title: "Paper" });
  });
});
