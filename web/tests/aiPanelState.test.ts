// @vitest-environment node
// The AI panel's conversation rules: regrouping the stored list per provider, what is kept in
// `ai`, the failed pair a new question replaces, the answers of question-only actions, and the
// text size and local model rules.
import { beforeEach, describe, expect, it } from "vitest";
import { freshDatabase, installPage } from "./storageSetup";
import { inLibrary, request, STORES } from "../src/storage/libraryDb";
import {
  conversationBeforeSend,
  dropUnfinished,
  flattenConversations,
  loadStoredConversations,
  memoryConversations,
  questionOnlyAnswer,
  regroupConversation,
  carryPdfConversations,
  releasePdfConversations,
  rememberConversations,
  storeConversations,
  type PanelMessage,
} from "../src/ai/panel/conversations";
import { clampFontScale, localRecommendation, readFontScale } from "../src/ai/panel/presentation";
import { answerNoteTitle } from "../src/ai/panel/AnswerActions";

const u = (content: string, extra: Partial<PanelMessage> = {}): PanelMessage => ({ role: "user", content, ...extra });
const a = (content: string, extra: Partial<PanelMessage> = {}): PanelMessage => ({ role: "assistant", content, ...extra });

describe("regroupConversation", () => {
  it.each([
    [
      "own providers win",
      [{ role: "user", content: "q1", provider: "claude" }, { role: "assistant", content: "a1", provider: "claude" }, { role: "user", content: "q2", provider: "local" }, { role: "assistant", content: "a2", provider: "local" }],
      { claude: ["q1", "a1"], local: ["q2", "a2"] },
    ],
    [
      "an answer without provider falls back to its source, its question follows it",
      [{ role: "user", content: "q" }, { role: "assistant", content: "a", source: { provider: "chatgpt", model: "m" } }],
      { chatgpt: ["q", "a"] },
    ],
    [
      "unknown ids go to the chosen provider; a trailing question too",
      [{ role: "user", content: "q", provider: "gemini" }, { role: "assistant", content: "a", provider: "gemini" }, { role: "user", content: "tail" }],
      { other: ["q", "a", "tail"] },
    ],
    ["malformed entries are skipped", [null, 3, { role: "system", content: "x" }, { role: "user" }], {}],
  ])("%s", (_name, stored, expected) => {
    const set = regroupConversation(stored as unknown[], "other");
    expect(Object.fromEntries(Object.entries(set).map(([p, l]) => [p, l!.map((m) => m.content)]))).toEqual(expected);
  });
});

describe("what is stored", () => {
  beforeEach(async () => {
    installPage();
    await freshDatabase();
  });

  it("flattens in provider order, leaving out failed and empty answers, and round-trips through `ai`", async () => {
    const set = {
      local: [u("lq", { context: { page: 2, text: "passage" } }), a("la", { source: { provider: "local" as const, model: "bar-model" } })],
      quenlow: [u("hq"), a("", { error: { message: "down", provider: "quenlow" as const } }), u("hq2"), a("")],
    };
    const flat = flattenConversations(set);
    expect(flat.map((m) => [m.provider, m.content])).toEqual([
      ["quenlow", "hq"],
      ["quenlow", "hq2"],
      ["local", "lq"],
      ["local", "la"],
    ]);
    await storeConversations("key-1", set, 42);
    const record = await inLibrary([STORES.ai], "readonly", (tx) => request(tx.objectStore(STORES.ai).get("key-1")));
    expect(record).toMatchObject({ id: "key-1", updatedAt: 42 });
    const back = await loadStoredConversations("key-1", "claude");
    expect(back.local).toEqual([u("lq", { context: { page: 2, text: "passage" } }), a("la", { source: { provider: "local", model: "bar-model" } })]);
    expect(back.quenlow!.map((m) => m.content)).toEqual(["hq", "hq2"]);
    // An empty set removes the record.
    await storeConversations("key-1", {});
    expect(await inLibrary([STORES.ai], "readonly", (tx) => request(tx.objectStore(STORES.ai).get("key-1")))).toBeUndefined();
  });
});

describe("memory", () => {
  it("keeps a document outside the library by its PDF object until it is released, never again after", () => {
    const pdf = {};
    rememberConversations(null, pdf, { local: [u("q")] });
    expect(memoryConversations(null, pdf)?.local).toHaveLength(1);
    releasePdfConversations(pdf);
    expect(memoryConversations(null, pdf)).toBeUndefined();
    rememberConversations(null, pdf, { local: [u("q")] });
    expect(memoryConversations(null, pdf)).toBeUndefined();
  });

  it("moves a conversation to the PDF object a revision loads, releasing the old one", () => {
    const before = {};
    const after = {};
    rememberConversations(null, before, { other: [u("q"), a("answer")] });
    carryPdfConversations(before, after);
    expect(memoryConversations(null, after)?.other).toHaveLength(2);
    expect(memoryConversations(null, before)).toBeUndefined();
    rememberConversations(null, before, { other: [u("late")] });
    expect(memoryConversations(null, before)).toBeUndefined();
    // Nothing is carried onto an object already released.
    const gone = {};
    releasePdfConversations(gone);
    carryPdfConversations(after, gone);
    expect(memoryConversations(null, gone)).toBeUndefined();
  });

  it("drops answers that never got text or an error when a panel starts from memory", () => {
    const set = dropUnfinished({ other: [u("q"), a("")], local: [u("q"), a("", { error: { message: "x", provider: "local" } })] });
    expect(set.other).toEqual([u("q")]);
    expect(set.local).toHaveLength(2);
  });
});

describe("before sending", () => {
  const err = { message: "boom", provider: "other" as const };
  it.each([
    ["a failed empty answer and its question are replaced", [u("q1"), a("a1"), u("q2"), a("", { error: err })], ["q1", "a1"], ["q1", "a1"]],
    ["a failed answer with partial text stays but is not sent", [u("q1"), a("part", { error: err })], ["q1", "part"], ["q1"]],
    ["an unanswered question goes", [u("q1"), a("a1"), u("q2")], ["q1", "a1"], ["q1", "a1"]],
    ["an empty conversation", [], [], []],
  ])("%s", (_name, list, kept, sent) => {
    const out = conversationBeforeSend(list as PanelMessage[]);
    expect(out.kept.map((m) => m.content)).toEqual(kept);
    expect(out.sent.map((m) => m.content)).toEqual(sent);
  });
});

describe("answers of question-only actions", () => {
  it.each([
    [{ applied: true, summary: "s", reportMarkdown: "# Report" }, false, "# Report"],
    [{ applied: true, extractedTables: [{ title: "T1", markdown: "|a|" }, { title: "T2", markdown: "|b|" }] }, false, "#### T1\n\n|a|\n\n#### T2\n\n|b|"],
    [{ applied: true, summary: "Undid 2 changes" }, true, "Done — Undid 2 changes."],
    [{ applied: false, summary: "Nothing to undo" }, true, "There are no recent PDF changes to undo."],
    [{ applied: false, summary: "No numbers" }, false, "No numbers"],
    [{ applied: false }, false, "No matching items found in this PDF."],
  ])("%j", (result, undo, expected) => {
    expect(questionOnlyAnswer(result, undo)).toBe(expected);
  });
});

describe("presentation rules", () => {
  it.each([
    [null, 100],
    ["300", 100],
    ["74", 100],
    ["75", 75],
    ["174.6", 175],
    ["abc", 100],
    ["120", 120],
  ])("stored text size %s reads as %d", (stored, size) => expect(readFontScale(stored)).toBe(size));

  it("keeps steps within 75..175", () => {
    expect(clampFontScale(65)).toBe(75);
    expect(clampFontScale(185)).toBe(175);
  });

  it.each([
    [16, "Qwen 3.5 9B — 5.3 GB", "-c 16384"],
    [15, "Gemma 4 E2B — 1.6 GB", "-c 8192"],
    [null, "Gemma 4 12B — 6.6 GB", "-c 16384"],
    [32, "Gemma 4 12B — 6.6 GB", "-c 16384"],
  ])("memory %s recommends %s", (memory, model, context) => {
    const r = localRecommendation(memory);
    expect(r.model).toBe(model);
    expect(r.command).toContain(context);
    expect(r.memory).toBe(memory ?? 36);
  });

  it("titles answer notes with the question's first 100 characters, else AI answer", () => {
    expect(answerNoteTitle("x".repeat(150))).toBe("x".repeat(100));
    expect(answerNoteTitle("  a \n  b ")).toBe("a b");
    expect(answerNoteTitle("  ")).toBe("AI answer");
  });
});
