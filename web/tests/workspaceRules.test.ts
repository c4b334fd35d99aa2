import { describe, expect, it } from "vitest";
import { RevisionHistory, type DocumentSnapshot } from "../src/workspace/revisions";
import { parseTabsRecord } from "../src/workspace/tabsRecord";
import { linkFromText, firstUri, isPdfFile } from "../src/workspace/links";
import { libraryName } from "../src/workspace/prompts";
import { applyFilters, addCategory, NO_FILTERS, paletteColour, readCategories, viewCounts, WEEK_MS, BUILT_IN_CATEGORIES } from "../src/library/filters";
import type { LibraryRecord } from "../src/storage/library";
import { shorten } from "../src/shell/tooltips";
import { formatSize } from "../src/library/format";
import { parsePdfDate } from "../src/workspace/pdfDates";
import { applyStage, appearance, stageOf } from "../src/shell/appearance";

const state = (size: number, dirty = true): DocumentSnapshot => ({
  bookmarks: [],
  data: new Uint8Array(size),
  state: { note: "", marks: [], embeddedMarks: [] },
  ocr: [],
  view: {},
  dirty,
});

describe("the revision history", () => {
  it("keeps at most 20 entries, the oldest dropped first, and forgets a saved state it dropped", () => {
    const history = new RevisionHistory();
    const first = state(10, false);
    let current = first;
    for (let i = 0; i < 25; i++) {
      const next = state(10);
      history.push({ before: current, after: next });
      current = next;
    }
    expect(history.length).toBe(20);
    expect(history.position).toBe(20);
    expect(history.savedPosition).toBe(-1);
    expect(history.entries[0].before).not.toBe(first);
  });

  it("keeps fewer entries when their bytes pass 128 MiB", () => {
    const history = new RevisionHistory();
    const mib = 1024 * 1024;
    let current = state(30 * mib, false);
    for (let i = 0; i < 6; i++) {
      const next = state(30 * mib);
      history.push({ before: current, after: next });
      current = next;
    }
    // Every entry's before plus the newest after: 4 entries take 150 MiB, 3 take 120.
    expect(history.length).toBe(3);
    expect(history.bytes()).toBeLessThanOrEqual(134_217_728);
  });

  it("undoes and redoes, drops redo entries on a new revision, and knows the saved position", () => {
    const history = new RevisionHistory();
    const a = state(1, false);
    const b = state(2);
    const c = state(3);
    history.push({ before: a, after: b });
    history.push({ before: b, after: c });
    expect(history.undo()).toBe(b);
    history.markSaved(b);
    expect(history.isDirtyAt()).toBe(false);
    expect(history.redo()).toBe(b === history.entries[1].before ? c : c);
    expect(history.isDirtyAt()).toBe(true);
    expect(history.undo()).toBe(b);
    const d = state(4);
    history.push({ before: b, after: d });
    expect(history.length).toBe(2);
    expect(history.canRedo()).toBe(false);
    expect(history.lastSavedOrOldest()).toBe(b);
  });
});

describe("the tabs record", () => {
  it("keeps the first 100 short ids, drops repeats, and reads library and active only when well formed", () => {
    const ids = [...Array.from({ length: 150 }, (_, i) => `id-${i}`), "id-3", "x".repeat(512), 7];
    const parsed = parseTabsRecord(JSON.stringify({ version: 1, ids: ["x".repeat(512), "id-0", "id-0", ...ids], library: "true", active: 5 }));
    expect(parsed.ids).toHaveLength(100);
    expect(parsed.ids[0]).toBe("id-0");
    expect(parsed.ids[99]).toBe("id-99");
    expect(parsed.library).toBe(false);
    expect(parsed).not.toHaveProperty("active");
    expect(parseTabsRecord(JSON.stringify({ version: 2, ids: ["a"] })).ids).toEqual([]);
    expect(parseTabsRecord("{").ids).toEqual([]);
    expect(parseTabsRecord(JSON.stringify({ version: 1, ids: ["a"], library: true, active: "a" }))).toEqual({ version: 1, ids: ["a"], library: true, active: "a" });
  });
});

describe("links and names", () => {
  it.each([
    ["https://example.org/a.pdf", "https://example.org/a.pdf"],
    ["example.org/paper.pdf", "https://example.org/paper.pdf"],
    ["example.org:8080/paper.pdf", "https://example.org:8080/paper.pdf"],
    ["http://localhost/x.pdf", "http://localhost/x.pdf"],
    ["localhost/x.pdf", null],
    ["ftp://example.org/a.pdf", null],
    ["mailto:someone@example.org", null],
    ["two words.pdf", null],
    ["", null],
  ])("%j opens %j", (text, url) => {
    expect(linkFromText(text)?.href ?? null).toBe(url);
  });

  it("takes the first address of a URI list and accepts files that may be PDFs", () => {
    expect(firstUri("# comment\r\n\r\nhttps://a.example/x.pdf\nhttps://b.example/")).toBe("https://a.example/x.pdf");
    expect(isPdfFile({ type: "", name: "scan" })).toBe(true);
    expect(isPdfFile({ type: "text/plain", name: "notes.PDF" })).toBe(true);
    expect(isPdfFile({ type: "image/png", name: "photo.png" })).toBe(false);
  });

  it.each([
    ["Report", "Report.pdf"],
    ["  Report.PDF ", "Report.PDF"],
    ["...", null],
    ["a/b", null],
    ["a:b", null],
    ['quote"', null],
    ["tab\there", null],
    ["", null],
  ])("the library name for %j is %j", (typed, name) => {
    expect(libraryName(typed)).toBe(name);
  });
});

describe("the library home's filters", () => {
  const now = Date.UTC(2025, 5, 15, 12);
  const record = (id: string, extra: Partial<LibraryRecord> = {}): LibraryRecord => ({ id, key: id, name: `${id}.pdf`, size: 1, pages: 10, openedAt: now - 30 * 86_400_000, ...extra });

  it("shows every PDF in Recent when none was opened in the last 7 days, and counts at most 10 then", () => {
    const old = Array.from({ length: 12 }, (_, i) => record(`old-${i}`));
    expect(applyFilters(old, { ...NO_FILTERS, view: "recent" }, BUILT_IN_CATEGORIES, "en", now)).toHaveLength(12);
    expect(viewCounts(old, now).recent).toBe(10);
    const mixed = [...old, record("new", { openedAt: now - WEEK_MS / 2 })];
    expect(applyFilters(mixed, { ...NO_FILTERS, view: "recent" }, BUILT_IN_CATEGORIES, "en", now).map((r) => r.id)).toEqual(["new"]);
    expect(viewCounts(mixed, now).recent).toBe(1);
  });

  it("finds names and category names with Turkish-aware folding, and sorts by name in the interface language", () => {
    const records = [record("İstanbul notları"), record("ızgara", { category: "work" }), record("Zebra"), record("apple")];
    const find = (query: string) => applyFilters(records, { ...NO_FILTERS, query }, BUILT_IN_CATEGORIES, "en", now).map((r) => r.id);
    expect(find("istanbul")).toEqual(["İstanbul notları"]);
    expect(find("IZGARA")).toEqual(["ızgara"]);
    expect(find("work")).toEqual(["ızgara"]);
    expect(applyFilters(records, { ...NO_FILTERS, sort: "name" }, BUILT_IN_CATEGORIES, "en", now).map((r) => r.id)[0]).toBe("apple");
  });

  it("shows In progress only between the first and the last page", () => {
    const records = [record("start", { lastPage: 1 }), record("middle", { lastPage: 4 }), record("end", { lastPage: 10 })];
    expect(applyFilters(records, { ...NO_FILTERS, view: "progress" }, BUILT_IN_CATEGORIES, "en", now).map((r) => r.id)).toEqual(["middle"]);
  });

  it("selects an existing category for a matching new name and colours unknown ones from the palette", () => {
    const list = readCategories();
    expect(addCategory("RESEARCH", list)?.id).toBe("research");
    expect(addCategory("Legal & forms", list)?.id).toBe("forms");
    const added = addCategory("Travel", list)!;
    expect(added.list.at(-1)).toMatchObject({ id: "Travel", color: "#7c3f58" });
    expect(paletteColour("Travel")).toMatch(/^#[0-9a-f]{6}$/);
  });
});

describe("small formats", () => {
  it("shortens tooltips over 60 characters at a word boundary", () => {
    expect(shorten("x".repeat(60))).toBe("x".repeat(60));
    expect(shorten("Save this document to a folder of your choice, with every note and mark")).toBe("Save this document to a folder of your choice, with…");
  });

  it("gives file sizes in B, whole KB and MB with one decimal", () => {
    expect([formatSize(1023), formatSize(1024), formatSize(1_048_575), formatSize(1_572_864)]).toEqual(["1023 B", "1 KB", "1023 KB", "1.5 MB"]);
  });

  it("reads PDF dates from D: with the parts present", () => {
    expect(parsePdfDate("D:2024")?.getFullYear()).toBe(2024);
    expect(parsePdfDate("D:20240315093000+01'00'")?.getMinutes()).toBe(30);
    expect(parsePdfDate("2024-03-15")).toBeNull();
  });

  it("maps the appearance stages: any value but 0 is the dark theme, night reading only for 2", () => {
    applyStage(1);
    expect(appearance()).toEqual({ theme: "dark", night: false });
    expect(document.documentElement.getAttribute("data-theme")).toBe("dark");
    applyStage(2);
    expect(appearance()).toEqual({ theme: "dark", night: true });
    expect(localStorage.getItem("tarvik:night")).toBe("1");
    applyStage(7);
    expect(appearance()).toEqual({ theme: "dark", night: false });
    applyStage(0);
    expect([localStorage.getItem("tarvik:theme"), stageOf("light", true)]).toEqual(["light", null]);
  });
});
