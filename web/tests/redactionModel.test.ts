// The redaction workspace's rules: the page text model, marks from selections and drags,
// the history, find and mark with its patterns, repetitions, the preview's coordinates and
// the notices shown after applying.
import { afterEach, describe, expect, it } from "vitest";
import { applyPreference, resetLanguagesForTests } from "../src/i18n/i18n";
import {
  MAX_MARKS,
  addMarks,
  emptyHistory,
  findMatches,
  markMatches,
  marksFromRegions,
  marksFromAnswerRegions,
  pageTextModel,
  previewBox,
  proofName,
  record,
  rectFromPreview,
  redactedName,
  redo,
  repetitions,
  undo,
  wordCovered,
  type Mark,
  type PageText,
  type Rect,
} from "../src/redaction/redactionModel";
import { redactionNoticeLines } from "../src/redaction/redactionNotices";

// A page of lines of words, 10 points a character plus a blank, lines 20 points apart.
function inspection(pages: string[][], rotation = 0) {
  return {
    pageCount: pages.length,
    notices: [],
    pages: pages.map((lines, p) => {
      const words: { text: string; rect: Rect }[] = [];
      const text = lines.map((line, i) => {
        const y0 = 700 - i * 20;
        let x = 50;
        for (const w of line.split(" ")) {
          words.push({ text: w, rect: [x, y0, x + w.length * 10, y0 + 12] });
          x += (w.length + 1) * 10;
        }
        return { text: line, rect: [50, y0, x - 10, y0 + 12] };
      });
      return { page: p + 1, bounds: [0, 0, 600, 800], rotation, text, words };
    }),
  };
}

let counter = 0;
const nextId = () => ++counter;

describe("the page text model", () => {
  it("numbers lines, joins words with blanks and normalises their text", () => {
    const raw = inspection([["Alpha beta", "gamma"]]);
    raw.pages[0].words[1].text = "be\u200Bta";
    const [page] = pageTextModel(raw);
    expect(page.text).toBe("Alpha beta gamma");
    expect(page.words.map((w) => [w.text, w.line, w.start, w.end])).toEqual([
      ["Alpha", 0, 0, 5],
      ["beta", 0, 6, 10],
      ["gamma", 1, 11, 16],
    ]);
    // Entries the engine could not give are skipped, not guessed.
    expect(pageTextModel({ pages: [{ page: 0, bounds: [0, 0, 1, 1] }, { page: 2, bounds: "x" }, null] })).toEqual([]);
  });
});

describe("marks", () => {
  const pages = pageTextModel(inspection([["Jane Smith lives here", "at 12 Long Road now"]]));

  it("turns a selection over parts of two lines into two word marks, and keeps a plain box", () => {
    const selection: Rect = [95, 670, 190, 715];
    const marks = marksFromRegions(pages, [{ page: 1, rect: selection }], true);
    expect(marks.map((m) => [m.text, m.rect])).toEqual([
      ["Smith lives", [100, 700, 210, 712]],
      ["Long Road", [110, 680, 200, 692]],
    ]);
    // Not from a selection: the rectangle itself, clipped to the page.
    expect(marksFromRegions(pages, [{ page: 1, rect: [-5, 10, 40, 900] }], false)).toEqual([{ page: 1, rect: [0, 10, 40, 800] }]);
    // A region on a page the document lacks gives nothing.
    expect(marksFromRegions(pages, [{ page: 4, rect: [1, 1, 2, 2] }], true)).toEqual([]);
  });

  it("turns the assistant's previews into marks of the words each covers, one region at a time", () => {
    // A preview's padded box reaches into the line above; two previews share the first line.
    const previews = [
      { page: 1, rect: [159, 677, 201, 702] as Rect },
      { page: 1, rect: [49, 697, 91, 715] as Rect },
      { page: 1, rect: [219, 697, 261, 715] as Rect },
      { page: 1, rect: [300, 300, 400, 320] as Rect },
      { page: 2, rect: [1, 1, 9, 9] as Rect },
    ];
    expect(marksFromAnswerRegions(pages, previews).map((m) => [m.text, m.rect])).toEqual([
      ["Road", [160, 680, 200, 692]],
      ["Jane", [50, 700, 90, 712]],
      ["here", [220, 700, 260, 712]],
      // Over no word: the box itself.
      [undefined, [300, 300, 400, 320]],
    ]);
    // As a selection the two on one line would merge into one box over the words between them.
    expect(marksFromRegions(pages, previews.slice(1, 3), true).map((m) => m.rect)).toEqual([[50, 700, 260, 712]]);
  });

  it("skips identical marks and refuses the two hundred and first", () => {
    const boxes = (n: number, from = 0) => Array.from({ length: n }, (_, i) => ({ page: 1, rect: [i + from, 0, i + from + 1, 1] as Rect }));
    const full = addMarks([], boxes(MAX_MARKS), nextId);
    expect(full).toMatchObject({ added: 200, refused: false });
    expect(addMarks(full.marks, boxes(1), nextId)).toMatchObject({ added: 0, refused: false });
    const over = addMarks(full.marks, boxes(1, 500), nextId);
    expect(over).toMatchObject({ added: 0, refused: true });
    expect(over.marks).toHaveLength(200);
    // Initial regions are taken all or none.
    expect(addMarks(full.marks.slice(0, 199), boxes(2, 700), nextId, true)).toMatchObject({ added: 0, refused: true });
    expect(addMarks(full.marks.slice(0, 199), boxes(2, 700), nextId)).toMatchObject({ added: 1, refused: true });
  });

  it("undoes and redoes, and a new step drops the redo states", () => {
    const a: Mark[] = [{ id: 1, page: 1, rect: [0, 0, 1, 1] }];
    const b: Mark[] = [...a, { id: 2, page: 1, rect: [2, 2, 3, 3] }];
    let h = record(record(emptyHistory(), a), b);
    h = undo(h);
    expect(h.present).toBe(a);
    h = redo(h);
    expect(h.present).toBe(b);
    h = record(undo(undo(h)), b.slice(1));
    expect(h.future).toEqual([]);
    expect(undo(h).present).toEqual([]);
    expect(undo(emptyHistory())).toEqual(emptyHistory());
  });

  it("counts a word as covered within a tenth of its width and a fifth of its height", () => {
    const word = pages[0].words[0];
    const mark = (rect: Rect): Mark[] => [{ id: 1, page: 1, rect }];
    expect(wordCovered(1, word, mark([54, 702, 96, 710]))).toBe(true);
    expect(wordCovered(1, word, mark([56, 700, 100, 712]))).toBe(false);
    expect(wordCovered(1, word, mark([50, 703, 100, 712]))).toBe(false);
    expect(wordCovered(2, word, mark([0, 0, 600, 800]))).toBe(false);
  });
});

describe("find and mark", () => {
  const pages: PageText[] = pageTextModel(
    inspection([
      ["Call +44 (20) 7946 0958 or 555-123-4567 today", "Card 4111111111111111 and 1234567890123", "mail jane.doe@example.org now"],
      ["IBAN DE89 3704 0044 0532 0130 00 ref AB123456", "order 987654 from Smith and Smithson", "Smith.Jones and smith"],
    ]),
  );
  const texts = (kind: "text" | "email" | "phone" | "numbers", query = "", wholeWords = false, marks: Mark[] = []) =>
    findMatches(pages, { kind, query, wholeWords }, marks).map((m) => m.text);

  it.each([
    ["phone", "", ["+44 (20) 7946 0958", "555-123-4567"]],
    ["email", "", ["jane.doe@example.org"]],
    ["numbers", "", ["4111111111111111", "1234567890123", "DE89 3704 0044 0532 0130 00", "AB123456", "987654"]],
    // Anywhere, in any letter case: inside "Smithson" and "Smith.Jones" too.
    ["text", "smith", ["Smith", "Smith", "Smith", "smith"]],
  ] as const)("%s %s", (kind, query, expected) => {
    expect(texts(kind, query)).toEqual(expected);
  });

  it("matches a phrase from a mark only as whole words", () => {
    // "Smithson" and "Smith.Jones" are not the word Smith; the last "smith" is.
    expect(texts("text", "Smith", true)).toEqual(["Smith", "smith"]);
    expect(texts("text", "  SMITH  ", true)).toEqual(["Smith", "smith"]);
  });

  it("leaves out covered matches, gives context, and marks all while they fit", () => {
    const matches = findMatches(pages, { kind: "text", query: "smith", wholeWords: true }, []);
    expect(matches[0]).toMatchObject({ id: "2:64:69", page: 2, before: ["order", "987654", "from"], after: ["and", "Smithson", "Smith.Jones"] });
    const marked = markMatches([], pages, matches, nextId);
    expect(marked).toMatchObject({ added: 2, refused: false });
    expect(marked.marks.map((m) => m.phrase)).toEqual(["Smith", "smith"]);
    expect(findMatches(pages, { kind: "text", query: "smith", wholeWords: true }, marked.marks)).toEqual([]);
    const many = Array.from({ length: 199 }, (_, i) => ({ id: 1000 + i, page: 1, rect: [i, 0, i + 1, 1] as Rect }));
    expect(markMatches(many, pages, matches, nextId)).toMatchObject({ added: 1, refused: true });
  });

  it("counts what a marked text repeats outside the marks", () => {
    const [smith] = markMatches([], pages, findMatches(pages, { kind: "text", query: "Smith", wholeWords: true }, []).slice(0, 1), nextId).marks;
    const blank: Mark = { id: 9, page: 1, rect: [0, 0, 5, 5] };
    expect(repetitions(pages, [smith, blank, { ...smith, id: 10, phrase: "SMITH" }])).toEqual([{ text: "Smith", count: 1 }]);
  });
});

describe("the preview", () => {
  const page = { bounds: [10, 20, 610, 820] as Rect, rotation: 0 };
  it.each([0, 90, 180, 270])("maps a rectangle there and back at rotation %i", (rotation) => {
    const p = { ...page, rotation };
    const rect: Rect = [100, 200, 150, 260];
    const [left, top, width, height] = previewBox(p, rect);
    expect(width * height).toBeCloseTo(50 * 60);
    expect(rectFromPreview(p, left, top, left + width, top + height)).toEqual(rect);
  });
  it("puts the page's top left at the preview's origin", () => {
    expect(previewBox(page, [10, 810, 20, 820])).toEqual([0, 0, 10, 10]);
  });
  it("names the copy and its proof", () => {
    expect(redactedName("Report.PDF")).toBe("Report - redacted.pdf");
    expect(proofName("Report - redacted.pdf")).toBe("Report - redacted - proof.html");
  });
});

describe("notices", () => {
  it("maps the engine's notices to the sentences shown, dropping the rest", () => {
    expect(
      redactionNoticeLines([
        "Page 3 became an image so the marked content could be removed; its text can no longer be selected.",
        "Source document identifiers were removed from the redacted copy.",
        "The redacted copy omits document information, bookmarks, named-destination labels, page thumbnails.",
        "Optional font CID-set metadata was removed from the redacted copy.",
        "Digital signatures, their fields and the document's permission and security-store data were removed from the redacted copy at the caller's request; the copy is not signed.",
        "An annotation that the mark crosses was removed whole.",
        "An annotation whose text or address repeated the marked text was removed whole.",
        "3 interactive form fields were removed with all linked widgets and values, including other pages.",
        "1 interactive form field was removed with all linked widgets and values, including other pages.",
        "Accessibility tags and their alternate document text were removed from the redacted copy; page content remains subject to verification.",
        "Characters touched by a mark are removed in full. Their visible strokes may extend outside the marked area.",
        "Sampled gradient functions were stored again as their exact sample tables in the redacted copy.",
        "The redacted copy corrects PDF index bookkeeping. All original objects and stream extents were validated before redaction.",
        "Check marks of unticked check boxes were removed from the redacted copy.",
        "The original's owner password and permission restrictions were not carried over to the redacted copy.",
      ]),
    ).toEqual([
      "Page 3 became an image so the marked content could be removed; its text can no longer be selected.",
      "Hidden data removed: document information, extra font data, accessibility tags and alternate text.",
      "Removed from the copy: document information, bookmarks, internal link labels, page thumbnails.",
      "Digital signatures were removed from the copy.",
      "Affected annotations were removed in full.",
      "3 form fields and all their appearances and values were removed.",
      "One form field and all its appearances and values were removed.",
      "The PDF index was repaired.",
      "Check marks of unticked checkboxes were removed.",
      "The original's password restrictions were not carried over to the copy.",
    ]);
  });

  afterEach(() => resetLanguagesForTests());

  it("speaks Turkish, list items and decisions included", async () => {
    await applyPreference("tr");
    expect(
      redactionNoticeLines([
        "The redacted copy omits bookmarks, page thumbnails.",
        "Check marks of unticked check boxes were removed from the redacted copy.",
        "Page 2 became an image so the marked content could be removed; its text can no longer be selected.",
      ]),
    ).toEqual([
      "Kopyadan kaldırılanlar: yer imleri, sayfa küçük resimleri.",
      "İşaretlenmemiş onay kutularının işaretleri kaldırıldı.",
      "Sayfa 2, işaretli içerik kaldırılabilsin diye görsele dönüştürüldü; metni artık seçilemez.",
    ]);
  });
});
