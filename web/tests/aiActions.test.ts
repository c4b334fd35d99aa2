import { describe, expect, it } from "vitest";
import {
  actionsFromRequest,
  answerForDisplay,
  colourFromText,
  formValuesFromText,
  isBlankValue,
  isFormRequest,
  normaliseAction,
  pageFromText,
  parseActions,
} from "../src/ai/actions";

const block = (json: string) => `<tarvik_actions>${json}</tarvik_actions>\nDone (p. 1).`;

describe("parse_actions edge cases", () => {
  it.each([
    [
      "a block cut off keeps its complete calls",
      '<tarvik_actions>[{"tool":"highlight","page":2,"quote":"alpha"},{"tool":"redact","page":3,"quo',
      "",
      [{ tool: "annotate", kind: "highlight", page: 2, quote: "alpha", color: "#ffd84d" }],
    ],
    [
      "a trailing comma still yields each object",
      block('[{"tool":"undo"},{"tool":"edit_text","page":"1","find":" a ","replace":" b "},]'),
      "",
      [{ tool: "undo" }, { tool: "edit_text", page: 1, find: "a", replace: " b " }],
    ],
    [
      "highlight with text and blue",
      block('```json\n[{"tool":"highlight","text":"gamma","color":"Blue"}]\n```'),
      "",
      [{ tool: "annotate", kind: "highlight", quote: "gamma", color: "#7cc8ff" }],
    ],
    [
      "manage_pages [3, 3, \"4\"] at -90",
      block('[{"tool":"manage_pages","action":"Rotate","pages":[3,3,"4",0,-1,2.5],"degrees":-90}]'),
      "",
      [{ tool: "manage_pages", action: "rotate", pages: [3, 4], degrees: 270 }],
    ],
    [
      "a single object, aliases and invalid calls",
      block('{"tool":"delete_pages","page":5}'),
      "",
      [{ tool: "manage_pages", action: "delete", pages: [5], degrees: 90 }],
    ],
    [
      "unknown tools and empty quotes are dropped",
      block('[{"tool":"rm -rf"},{"tool":"annotate","quote":"  "},{"tool":"comment","comment":"General note","page":2},"x",{"tool":"annotate","topic":"methodology","color":"green"}]'),
      "",
      [
        { tool: "annotate", kind: "comment", page: 2, quote: "", color: "#ffd84d", comment: "General note" },
        { tool: "semantic_annotate", topic: "methodology", kind: "highlight", color: "#8ce08a" },
      ],
    ],
    [
      "a title request adds the page-1 edit",
      block('[{"tool":"highlight","page":1,"quote":"Old title"}]'),
      'Change the title to "A Better Title"',
      [
        { tool: "edit_text", page: 1, find: "__AUTO_TITLE__", replace: "A Better Title" },
        { tool: "annotate", kind: "highlight", page: 1, quote: "Old title", color: "#ffd84d" },
      ],
    ],
    [
      "all mentions keep one page-less annotate of the shortest quote",
      block(
        '[{"tool":"annotate","page":1,"quote":"the wage gap"},{"tool":"annotate","page":2,"quote":"The  wage gap widened"},{"tool":"annotate","page":3,"quote":"so the wage gap of 5%"},{"tool":"annotate","page":4,"quote":"THE WAGE GAP"}]',
      ),
      "Highlight all mentions of wage gap",
      [{ tool: "annotate", kind: "highlight", quote: "the wage gap", color: "#ffd84d" }],
    ],
    [
      "fill values: blanks dropped, check marks true, numbers as text",
      block('[{"tool":"fill_form","fields":{" Name ":"Ada","Middle":"Leave blank","Agree":"✓","Opt":"off","Age":42,"Bad":null,"":"x","Note":"**n/a (leave blank)**"}}]'),
      "Fill the form",
      [{ tool: "fill_form", fields: { Name: "Ada", Agree: true, Opt: false, Age: "42" }, notes: "Fill the form" }],
    ],
  ])("%s", (_name, answer, request, expected) => {
    expect(parseActions(answer, request, 10)).toEqual(expected);
  });

  it("maps both the line number and the field of a three-column form table", () => {
    const answer = [
      "Here is the field-by-field mapping for Form 1040:",
      "| Line | Field | Value |",
      "|---|:---:|---|",
      "| 1a | Wages | 52,000 |",
      "| 2 | Interest | — |",
      "| 3 | Filing status | ☑ Single |",
      "- **Email:** ada@example.org",
      "☑ I agree to the terms",
    ].join("\n");
    expect(parseActions(answer, "", 2)).toEqual([
      {
        tool: "fill_form",
        fields: { "1a": "52,000", Wages: "52,000", Single: true, "3": "Single", "Filing status": "Single", Email: "ada@example.org", "I agree to the terms": true },
      },
    ]);
  });

  it("overlays the prose values by the block's own fields", () => {
    const answer = block('[{"tool":"fill_form","fields":{"Name":"Grace"}}]') + "\nName: Ada\nCity: Paris";
    expect(parseActions(answer, "Please fill in the form", 1)).toEqual([{ tool: "fill_form", fields: { Name: "Grace", City: "Paris" }, notes: "Please fill in the form" }]);
  });

  it("keeps at most 40 calls", () => {
    const calls = Array.from({ length: 60 }, () => '{"tool":"undo"}').join(",");
    expect(parseActions(block(`[${calls}]`), "", 1)).toHaveLength(40);
  });

  it("reads a comment the answer says it added, and quoted passages for a marking request", () => {
    expect(parseActions('I added a comment on page 3 with the text "Check this figure" anchored to the sentence "Figure 2 shows".', "", 5)).toEqual([
      { tool: "annotate", kind: "comment", page: 3, quote: "Figure 2 shows", color: "#ffd84d", comment: "Check this figure" },
    ]);
    expect(parseActions('The key passages are “we find a strong effect” (p. 4) and "the sample is small here".', "Underline them in pink", 9)).toEqual([
      { tool: "annotate", kind: "underline", page: 4, quote: "we find a strong effect", color: "#f6a5c0" },
      { tool: "annotate", kind: "underline", quote: "the sample is small here", color: "#f6a5c0" },
    ]);
    expect(parseActions('Sensitive: "Ada Lovelace, 12 Main St" (page 2)', "Redact them", 3)).toEqual([{ tool: "redact", page: 2, quote: "Ada Lovelace, 12 Main St" }]);
    expect(parseActions("Nothing to do here.", "What is this paper about?", 3)).toEqual([]);
  });
});

describe("actions from the request", () => {
  const hl = (quote: string, extra: Record<string, unknown> = {}) => ({ tool: "annotate", kind: "highlight", quote, color: "#ffd84d", ...extra });
  it.each([
    ["Undo that", [{ tool: "undo" }]],
    ["Bring back the deleted page", [{ tool: "undo" }]],
    ["Son değişikliği geri al", [{ tool: "undo" }]],
    ['Add a comment on page 2 saying "Needs a source"', [{ tool: "annotate", kind: "comment", page: 2, quote: "", color: "#ffd84d", comment: "Needs a source" }]],
    ['Add a note to "the main result": "Is this robust?"', [{ tool: "annotate", kind: "comment", quote: "the main result", color: "#ffd84d", comment: "Is this robust?" }]],
    ["2. sayfaya yorum ekle: Kaynak gerekli", [{ tool: "annotate", kind: "comment", page: 2, quote: "", color: "#ffd84d", comment: "Kaynak gerekli" }]],
    ['Replace "colour" with "color" everywhere', [{ tool: "edit_text", find: "colour", replace: "color" }]],
    ['Change "2019" to "2020" on page 3 and highlight it in green', [{ tool: "edit_text", page: 3, find: "2019", replace: "2020" }, hl("2020", { page: 3, color: "#8ce08a" })]],
    ['"eski" ifadesini "yeni" olarak değiştir', [{ tool: "edit_text", find: "eski", replace: "yeni" }]],
    ['Change the title to "Wages and Work"', [{ tool: "edit_text", page: 1, find: "__AUTO_TITLE__", replace: "Wages and Work" }]],
    ["The title should be Labour Markets Today", [{ tool: "edit_text", page: 1, find: "__AUTO_TITLE__", replace: "Labour Markets Today" }]],
    ["Find Smith and replace it with Jones", [{ tool: "edit_text", find: "Smith", replace: "Jones" }]],
    ["Replace teh with the", [{ tool: "edit_text", find: "teh", replace: "the" }]],
    ["Delete page 3", [{ tool: "manage_pages", action: "delete", pages: [3], degrees: 90 }]],
    ["Remove pages 2, 4 and 40", [{ tool: "manage_pages", action: "delete", pages: [2, 4], degrees: 90 }]],
    ["Delete the last page", [{ tool: "manage_pages", action: "delete", pages: [10], degrees: 90 }]],
    ["Rotate the second page left", [{ tool: "manage_pages", action: "rotate", pages: [2], degrees: 270 }]],
    ["Rotate page 5", [{ tool: "manage_pages", action: "rotate", pages: [5], degrees: 90 }]],
    ["Check the citations against the references", [{ tool: "audit_citations" }]],
    ["Verify the numbers on page 4", [{ tool: "verify_numbers", page: 4 }]],
    ["Sayıları doğrula", [{ tool: "verify_numbers" }]],
    ["Extract table 2 to csv", [{ tool: "extract_table", query: "table 2", format: "csv" }]],
    ["Export the tables on page 6 to Excel", [{ tool: "extract_table", page: 6, format: "xlsx" }]],
    ['Highlight "treatment effect" in blue', [hl("treatment effect", { color: "#7cc8ff" })]],
    ["Highlight the word inflation everywhere", [hl("inflation")]],
    ["Underline wage growth on page 2", [{ tool: "annotate", kind: "underline", page: 2, quote: "wage growth", color: "#ffd84d" }]],
    ["Strike out obsolete", [{ tool: "annotate", kind: "strikeout", quote: "obsolete", color: "#ffd84d" }]],
    ["Redact John Smith", [{ tool: "redact", quote: "John Smith" }]],
    ["Highlight the sentences where the authors discuss limitations", [{ tool: "semantic_annotate", topic: "limitations", kind: "highlight", color: "#ffd84d" }]],
    [
      "Highlight methodology in green, findings in blue",
      [
        { tool: "semantic_annotate", topic: "methodology", kind: "highlight", color: "#8ce08a" },
        { tool: "semantic_annotate", topic: "findings", kind: "highlight", color: "#7cc8ff" },
      ],
    ],
    ["Highlight by meaning", [{ tool: "semantic_annotate", topic: "key findings and methodology", kind: "highlight", color: "#ffd84d" }]],
    ["Bu kelimeyi sarı vurgula", [hl("Bu kelimeyi")]],
    ["What is the main finding?", []],
    ["", []],
  ])("%j", (request, expected) => {
    expect(actionsFromRequest(request, 10)).toEqual(expected);
  });

  it("uses the selection for a pronoun and for replacing it", () => {
    expect(actionsFromRequest("Highlight this", 5, "a selected passage")).toEqual([{ tool: "annotate", kind: "highlight", quote: "a selected passage", color: "#ffd84d" }]);
    expect(actionsFromRequest("Change it to Better words", 5, "x".repeat(300))).toEqual([{ tool: "edit_text", find: "x".repeat(240), replace: "Better words" }]);
    expect(actionsFromRequest("Highlight this", 5, "")).toEqual([]);
  });
});

describe("helpers", () => {
  it.each([
    ["the last page", 7, 7],
    ["on page 3", 7, 3],
    ["page 30", 7, undefined],
    ["p. 2", 7, 2],
    ["3. sayfada", 7, 3],
    ["the fourth page", 7, 4],
    ["tenth page", 7, 7],
    ["ikinci sayfa", 7, 2],
    ["no page here", 7, undefined],
  ])("page_from_text(%j)", (text, count, page) => {
    expect(pageFromText(text, count)).toBe(page);
  });

  it.each([
    ["", true],
    ["**Leave blank**", true],
    ["N/A (leave blank)", true],
    ["—", true],
    ["Open – confirm", true],
    ["left blank on purpose", true],
    ["not left blank, 2024", false],
    ["Ada", false],
    ["0", false],
  ])("is_blank_value(%j) = %s", (value, blank) => {
    expect(isBlankValue(value)).toBe(blank);
  });

  it.each([
    ["Fill out this form", true],
    ["Formu doldur", true],
    ["Please set the status box to approved", true],
    ["Name: Ada\nCity: Paris\nAge: 36", true],
    ["What does the form say?", false],
  ])("is_form_request(%j) = %s", (text, form) => {
    expect(isFormRequest(text)).toBe(form);
  });

  it("reads colours and skips heading and link labels in prose", () => {
    expect(["Blue", "#ABCDEF", "kırmızı", "mauve", undefined].map(colourFromText)).toEqual(["#7cc8ff", "#abcdef", "#e5533d", "#ffd84d", "#ffd84d"]);
    expect(formValuesFromText("Field: Value\nhttps://example.org\n`Code`: X1\nStatus: checked\nAgree: unchecked\nName: ---")).toEqual({ Code: "X1", Agree: false });
    expect(normaliseAction({ tool: "extract_table", table: " Table 1 ", format: "excel" })).toEqual({ tool: "extract_table", query: "Table 1", format: "xlsx" });
    expect(normaliseAction([{ tool: "undo" }])).toBeNull();
  });
});

describe("answer_for_display", () => {
  it.each([
    [block('[{"tool":"undo"}]'), "Done (p. 1)."],
    ['```json\n<tarvik_actions>[{"tool":"undo"}]</tarvik_actions>\n```\nRestored.', "Restored."],
    ['Intro\n<tarvik_actions>[{"tool":"undo"}', "Intro"],
    [
      "I can't write into the PDF from here, but here is the field-by-field mapping for the form:\n| a | b |",
      "Here is the field-by-field mapping applied to the form.\n| a | b |",
    ],
    ["I cannot execute an automated fill action because no action schema was supplied, so instead of guessing I'll give the following mapping.", "Below is mapping."],
  ])("%j", (answer, shown) => {
    expect(answerForDisplay(answer)).toBe(shown);
  });

  it("shows the applied summaries when the text still refuses", () => {
    expect(answerForDisplay("Sorry, I can't restore the deleted page.", ["Restored page 2", "Highlighted 3 passages."])).toBe("Done — Restored page 2.\n\nDone — Highlighted 3 passages.");
    expect(answerForDisplay("All set.", ["Restored page 2"])).toBe("All set.");
  });
});

describe("hostile answers", () => {
  // A small generator with a fixed seed: the same pieces each run.
  function hostile(seed: number, size: number, extra: string[] = []): string {
    const pieces = [...extra, "<tarvik_actions>", "{", "}", '"', ":", "|", "[", "]", ",", "\n", "<think>", "```", "“", "(p. 1)", "a", " ", "\\", "☑", "page 1 ", "highlight "];
    let x = seed;
    let out = "";
    while (out.length < size) {
      x = (x * 1_103_515_245 + 12_345) % 2_147_483_648;
      const piece = pieces[x % pieces.length];
      out += piece.repeat(1 + ((x >> 8) % 50));
    }
    return out;
  }

  it.each([
    ["10,000 nested braces", "<tarvik_actions>" + "{".repeat(10_000) + '"tool":"undo"' + "}".repeat(10_000)],
    ["an unclosed tag repeated", "<tarvik_actions>[".repeat(60_000)],
    ["a run of quotes", '"'.repeat(1_000_000)],
    ["colons and bars", ("| a : b |" + ":".repeat(500) + "\n").repeat(2_000)],
    ["generated 1", hostile(1, 1_000_000)],
    ["generated 2", hostile(7, 1_000_000)],
    [
      "generated with trigger words",
      hostile(11, 1_000_000, ["can't write ", "cannot execute ", "added a comment on page 2 ", "find ", " and ", "in red ", "saying ", "Name", "**", "'", "table 1 ", "anchored to ", "no action schema ", "instead of guessing "]),
    ],
  ])("%s parses and displays without hanging", (_name, answer) => {
    expect(Array.isArray(parseActions(answer, "Highlight all of them in red and fill the form", 300, "sel"))).toBe(true);
    expect(typeof answerForDisplay(answer, ["x"])).toBe("string");
    expect(Array.isArray(actionsFromRequest(answer.slice(0, 200_000), 300, "sel"))).toBe(true);
  });
});
