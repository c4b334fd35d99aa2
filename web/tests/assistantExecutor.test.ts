import { describe, expect, it } from "vitest";
import { requestAsksForChange, splitHeldActions, casedReplacement, replaceInLine, applyAssistantActions, AssistantUndoStack, NEWER_CHANGE_FIRST, type ExecutorHost } from "../src/ai/executor";
import { normaliseAction, type AssistantAction } from "../src/ai/actions";
import { splitSentences, pageSentences, semanticMatches, citationsOnPage, verifyNumbers, auditCitations } from "../src/ai/actionTools";
import { buildIndex, forgetTextIndex, type DocumentSource } from "../src/actionTools/pageText";
import type { DocumentMark } from "../src/marks/types";

const noMeasure = () => 0;

// A document of pages of lines (y from the top down, 14 points apart), as the renderer gives them.
function documentOf(pages: string[][]): DocumentSource {
  return {
    numPages: pages.length,
    async getPage(n: number) {
      const lines = pages[n - 1];
      return {
        view: [0, 0, 612, 792],
        async getTextContent() {
          return { items: lines.map((str, i) => ({ str, transform: [11, 0, 0, 11, 72, 740 - i * 14], width: str.length * 5, height: 11, hasEOL: true })) };
        },
      };
    },
  };
}

describe("requestAsksForChange", () => {
  it.each([
    ["What is this page about?", false],
    ["Summarise the key findings with page citations.", false],
    ["Who are the authors?", false],
    ["Explain the second paragraph in simple terms", false],
    ["Bu sayfa ne anlatıyor?", false],
    ["What changed in the second table?", false],
    ["Which references does the paper cite most?", false],
    ["Yazarlar kimler?", false],
    ["Özetle lütfen", false],
    ["highlight the revenue sentence", true],
    ["Underline every mention of inflation", true],
    ["Add a comment on page 2 saying check this", true],
    ["Delete page 3", true],
    ["Rotate pages 1 and 2", true],
    ["Redact the account number", true],
    ["Replace 'colour' with 'color' everywhere", true],
    ["Undo that", true],
    ["Extract the tables to CSV", true],
    ["Audit the citations", true],
    ["Verify numbers and equations", true],
    ["Fill this form with my information: Ada Lovelace", true],
    ["Gelir cümlesini sarı ile vurgula", true],
    ["3. sayfayı sil", true],
    ["Hesap numarasını karart", true],
    ["Tabloları çıkar", true],
    ["Atıfları denetle", true],
    ["Geri al", true],
  ])("%s → %s", (request, expected) => {
    expect(requestAsksForChange(request, 5)).toBe(expected);
  });

  it("runs only the kinds the request asks for", () => {
    const actions = [
      normaliseAction({ tool: "annotate", kind: "highlight", quote: "revenue grew", color: "yellow" }),
      normaliseAction({ tool: "manage_pages", action: "delete", pages: [2] }),
      normaliseAction({ tool: "redact", quote: "revenue" }),
      normaliseAction({ tool: "edit_text", find: "grew", replace: "fell" }),
    ].filter((a): a is AssistantAction => a !== null);
    const highlight = splitHeldActions("highlight the revenue sentence", actions, 5);
    expect(highlight.run.map((a) => a.tool)).toEqual(["annotate"]);
    expect(highlight.held.map((a) => a.tool)).toEqual(["manage_pages", "redact", "edit_text"]);
    const question = splitHeldActions("What is this page about?", actions, 5);
    expect(question.run).toEqual([]);
    expect(question.held).toHaveLength(4);
    expect(splitHeldActions("delete page 2 and redact revenue", actions, 5).run.map((a) => a.tool)).toEqual(["manage_pages", "redact"]);
  });
});

describe("text edit replacement", () => {
  it.each([
    ["Total", "total", "sum", "Sum"],
    ["TOTAL", "total", "sum", "SUM"],
    ["total", "total", "sum", "sum"],
    ["T", "t", "x", "X"],
    ["Total", "Total", "sum", "sum"],
    ["Total", "total", "Sum", "Sum"],
  ])("%s (find %s, replace %s) → %s", (occurrence, find, replace, expected) => {
    expect(casedReplacement(occurrence, find, replace)).toBe(expected);
  });
  it("replaces every occurrence in a line, keeping each one's case", () => {
    expect(replaceInLine("Total: 100. total again. TOTAL!", "total", "total", "sum")).toEqual({ text: "Sum: 100. sum again. SUM!", count: 3 });
  });
});

describe("sentences", () => {
  it("splits at stops but not after abbreviations or initials", () => {
    const text = "As Smith et al. show in Fig. 2 the effect is large. J. Doe disagrees! Does it hold?\n\nA new block";
    expect(splitSentences(text).map((s) => s.text.trim())).toEqual(["As Smith et al. show in Fig. 2 the effect is large.", "J. Doe disagrees!", "Does it hold?", "A new block"]);
  });
  it("counts sentences of 38 to 460 characters, six words and mostly letters", () => {
    const index = buildIndex(1, 612, 792, [
      { text: "Too short to count.", box: [72, 700, 300, 712], endsLine: true },
      { text: "1.2 3.4 5.6 7.8 9.0 1.2 3.4 5.6 7.8 9.0 numbers.", box: [72, 680, 300, 692], endsLine: true },
      { text: "This sentence is long enough and has plenty of words in it.", box: [72, 660, 300, 672], endsLine: true },
    ], noMeasure)!;
    expect(pageSentences(index).map((s) => s.text)).toEqual(["This sentence is long enough and has plenty of words in it."]);
  });
});

describe("semantic matches", () => {
  it("a limitations topic on a 30-page paper: at most 14 sentences, 3 per page, none from the references", async () => {
    const body = (n: number) => [
      `Page ${n} discusses the robustness of our results to alternative specifications.`,
      "However, a limitation of this approach is the sensitivity to the chosen window.",
      "A further caveat concerns the bias from omitted variables in the sample.",
      "Robustness checks with alternative priors confirm the main findings here.",
      "The weather was pleasant and nothing of interest happened on that day.",
    ];
    const pages = Array.from({ length: 30 }, (_, i) => (i >= 25 ? ["References", "However, a limitation of this approach is the sensitivity to the chosen window."] : body(i + 1)));
    const doc = documentOf(pages);
    const found = await semanticMatches(doc, "limitations and robustness");
    expect(found.length).toBeGreaterThan(0);
    expect(found.length).toBeLessThanOrEqual(14);
    const perPage = new Map<number, number>();
    for (const f of found) perPage.set(f.geo.page, (perPage.get(f.geo.page) ?? 0) + 1);
    expect(Math.max(...perPage.values())).toBeLessThanOrEqual(3);
    expect(found.every((f) => f.geo.page <= 25)).toBe(true);
    expect(found[0].topicLabel).toBe("Limitations & Robustness");
    expect(found.some((f) => f.geo.matchedText.startsWith("The weather"))).toBe(false);
    forgetTextIndex(doc);
  });
});

describe("outside text in linear time", () => {
  // Pages of 100,000 characters made of near-matches of every pattern: the scans must end.
  const near = (seed: number) => {
    const pieces = ["Smith (", "Smith, ", "et al. (19", "Van De", "Table ", "Figure X", "(12", "2010-", "1999 to", "30 minutes", "percent", "basis", "Jones and Brown, Green", ". ", "Fig.", "e.g. ", "(1)", "equation (", "A, B, C, D, E and "];
    let out = "";
    let x = seed;
    while (out.length < 100_000) {
      x = (x * 1103515245 + 12345) % 2147483648;
      out += pieces[x % pieces.length];
    }
    return out;
  };
  it.each([1, 2, 3])("seed %i", async (seed) => {
    const text = near(seed);
    const index = buildIndex(1, 612, 792, [{ text, box: [72, 700, 540, 712], endsLine: true }], noMeasure)!;
    expect(citationsOnPage(index).length).toBeGreaterThanOrEqual(0);
    expect(splitSentences(text).length).toBeGreaterThan(0);
    const doc = documentOf([[text], ["References", text.slice(0, 50_000)]]);
    const numbers = await verifyNumbers(doc);
    expect(numbers.summary.startsWith("Cross-checked")).toBe(true);
    const audit = await auditCitations(doc);
    expect(audit.summary.startsWith("Audited")).toBe(true);
    forgetTextIndex(doc);
  });
});

// The executor against a memory host: revisions as byte versions, marks as records.
function memoryHost(doc: DocumentSource, marks: DocumentMark[], revisions = 0) {
  const versions: object[] = Array.from({ length: revisions + 1 }, () => ({}));
  let position = versions.length;
  const host: ExecutorHost = {
    document: () => doc as never,
    pageCount: () => doc.numPages,
    currentPage: () => 1,
    documentName: () => "test.pdf",
    settle: async () => undefined,
    annotatedBytes: async () => new Uint8Array([1]),
    applyRevision: async () => {
      versions.splice(position);
      const token = {};
      versions.push(token);
      position = versions.length;
      return token;
    },
    revisionState: (token) => {
      const at = versions.indexOf(token);
      return at < 0 || at >= position ? "gone" : at === position - 1 ? "newest" : "older";
    },
    canUndoRevision: () => position > 1,
    undoRevision: async () => {
      if (position <= 1) return false;
      position--;
      return true;
    },
    marks: {
      all: () => marks.slice(),
      byId: (id) => marks.find((m) => m.id === id),
      change(added, removed) {
        const next = [...marks.filter((m) => !removed.includes(m.id) && !added.some((a) => a.id === m.id)), ...added];
        marks.splice(0, marks.length, ...next);
      },
      flush: async () => undefined,
      sync: () => undefined,
    },
    undoStack: new AssistantUndoStack(),
  };
  return { host, marks, push: () => host.applyRevision("x", new Uint8Array(), { page: 1 }) };
}

const mark = (id: string, createdAt: number): DocumentMark => ({ id, type: "comment", page: 0, text: id, note: id, color: "#ffd84d", createdAt, data: { rect: [0, 0, 10, 10] } });

describe("applyAssistantActions", () => {
  const doc = documentOf([["Revenue grew by twelve percent in the second quarter of the year."], ["Second page text for the tests here."]]);

  it("undo with an empty stack and no revision removes the marks of the last 1,500 ms", async () => {
    const { host, marks } = memoryHost(doc, [mark("old", 1_000), mark("a", 9_000), mark("b", 11_000), mark("c", 11_400)]);
    const result = await applyAssistantActions(host, [{ tool: "undo" }]);
    expect(result.summary).toBe("Undid 2 annotations");
    expect(result.SummaryTr).toBe("2 açıklama geri alındı");
    expect(marks.filter((m) => !m.data.deleted).map((m) => m.id)).toEqual(["old", "a"]);
    // Its own undo exists, but a batch with "undo" is not pushed on the stack.
    expect(result.undo).toBeDefined();
    expect(host.undoStack!.size).toBe(0);
  });

  it("a batch undo under a newer revision says so; once newest it restores marks and the revision", async () => {
    const { host, marks, push } = memoryHost(doc, []);
    const result = await applyAssistantActions(host, [{ tool: "annotate", kind: "highlight", quote: "twelve percent", color: "#ffd84d" }]);
    expect(result.applied).toBe(true);
    expect(marks.filter((m) => !m.data.deleted)).toHaveLength(1);
    // A batch with a revision, then a newer change on top of it.
    const token = await host.applyRevision("x", new Uint8Array(), { page: 1 });
    void token;
    const second = await applyAssistantActions(host, [{ tool: "annotate", kind: "comment", quote: "Second page", color: "#ffd84d", comment: "here" }]);
    await push();
    await expect(second.undo!()).resolves.toBe(true); // marks only: no revision of its own
    await expect(result.undo!()).resolves.toBe(true);
    expect(marks.filter((m) => !m.data.deleted)).toHaveLength(0);
  });

  it("refuses to undo a batch revision that a newer one stands on", async () => {
    const { host, push } = memoryHost(doc, []);
    let made: object | null = null;
    const withRevision: ExecutorHost = {
      ...host,
      pageManager: () => ({
        inspect: async () => ({ pageCount: 2, pages: [{}, {}] }),
        edit: async () => new Uint8Array([2]),
      }),
      applyRevision: async (...args) => (made = await host.applyRevision(...args)),
    };
    const result = await applyAssistantActions(withRevision, [{ tool: "manage_pages", action: "rotate", pages: [1], degrees: 90 }]);
    expect(result.summary).toBe("Rotated page 1");
    expect(made).not.toBeNull();
    await push();
    await expect(result.undo!()).rejects.toThrow(NEWER_CHANGE_FIRST);
    await host.undoRevision();
    await expect(result.undo!()).resolves.toBe(true);
  });

  it("without actions or a document it reports nothing", async () => {
    const { host } = memoryHost(doc, []);
    expect(await applyAssistantActions(host, [])).toEqual({ applied: false, summary: "", SummaryTr: "", pages: [] });
    expect(await applyAssistantActions({ ...host, document: () => null }, [{ tool: "undo" }])).toMatchObject({ applied: false });
    const missing = await applyAssistantActions(host, [{ tool: "annotate", kind: "highlight", quote: "words that are nowhere in it", color: "#ffd84d" }]);
    expect(missing).toMatchObject({ applied: false, summary: 'No matches found in PDF for "words that are nowhere in it"' });
  });
});
