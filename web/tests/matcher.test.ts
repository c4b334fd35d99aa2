import { describe, expect, it } from "vitest";
import { matchPage, mergeRanges, normalise, queryTerms, snippet, type SearchOptions } from "../src/search/matcher";

const found = (page: string, query: string, options: SearchOptions = {}) => {
  const m = matchPage(page, queryTerms(query, options), options);
  return m ? m.ranges.map(([s, e]) => page.slice(s, e)) : null;
};

describe("library search matching", () => {
  it.each([
    // [page, query, options, expected source texts of the ranges, or null]
    ["the quick brown fox jumps", '"quick brown" fox', {}, ["quick brown", "fox"]],
    ["the quick red brown fox", '"quick brown" fox', {}, null],
    ["quick brown and no animal", '"quick brown" fox', {}, null],
    ["İSTANBUL ve Istanbul ve istanbul ve ıstanbul", "istanbul", {}, ["İSTANBUL", "Istanbul", "istanbul", "ıstanbul"]],
    ["Ein STRASSE", "straße", {}, ["STRASSE"]],
    ["Die Straße", "STRASSE", {}, ["Straße"]],
    ["café au lait", "cafe", {}, null],
    ["café au lait", "cafe", { ignoreDiacritics: true }, ["café"]],
    ["cafe\u0301 decomposed", "café", { ignoreDiacritics: true }, ["cafe\u0301"]],
    ["Case Matters", "case", { caseSensitive: true }, null],
    ["Case Matters", "Case", { caseSensitive: true }, ["Case"]],
    ["wordy word word_ word1 (word) word.", "word", { entireWord: true }, ["word", "word", "word"]],
    ["foobar", "foo", { entireWord: true }, null],
    ["ﬁne ligature", "fine", {}, ["ﬁ" + "ne"]],
    ["two   spaces\n\tand more", '"spaces and"', {}, ["spaces\n\tand"]],
    ["aaaa", "aa", {}, ["aa", "aa"]],
    ["banana", '"ana" "nan"', {}, ["anan"]],
  ] as [string, string, SearchOptions, string[] | null][])("%j finds %j (%j)", (page, query, options, expected) => {
    expect(found(page, query, options)).toEqual(expected);
  });

  it("counts every accepted hit but merges overlapping ranges", () => {
    const m = matchPage("banana", queryTerms('"ana" "nan"'));
    expect(m?.count).toBe(2);
    expect(m?.ranges).toEqual([[1, 5]]);
  });

  it("has no terms for a query over 500 characters and drops repeats after normalisation", () => {
    expect(queryTerms("a".repeat(501))).toEqual([]);
    expect(queryTerms("a".repeat(500))).toEqual(["a".repeat(500)]);
    expect(queryTerms('Word word "WORD" "two  words"')).toEqual(["word", "two words"]);
    expect(queryTerms('open "quote')).toEqual(["open", "quote"]);
  });

  it("maps every normalised unit back to its source cluster", () => {
    const n = normalise("A\u0301  ﬁ");
    expect(n.text).toBe("\u00e1 fi");
    expect(Array.from(n.starts)).toEqual([0, 2, 4, 4]);
    expect(Array.from(n.ends)).toEqual([2, 4, 5, 5]);
  });

  it("records at most 1,000 ranges a page", () => {
    const m = matchPage("x ".repeat(1500), ["x"]);
    expect(m?.count).toBe(1500);
    expect(m?.ranges.length).toBe(1000);
  });

  it("merges ranges sorted by start, longer first, and drops repeats", () => {
    expect(mergeRanges([[5, 7], [0, 2], [0, 4], [5, 7], [8, 9]])).toEqual([[0, 4], [5, 7], [8, 9]]);
  });

  it("cuts a snippet around the first range and marks the clipped ends", () => {
    const text = "x".repeat(100) + "needle" + "y".repeat(200) + "needle";
    const parts = snippet(text, [[100, 106], [306, 312]]);
    expect(parts[0]).toEqual({ text: "…", match: null });
    expect(parts[1]).toEqual({ text: "x".repeat(55), match: null });
    expect(parts[2]).toEqual({ text: "needle", match: 0 });
    expect(parts[3]).toEqual({ text: "y".repeat(100), match: null });
    expect(parts[4]).toEqual({ text: "…", match: null });
    expect(snippet("a needle b", [[2, 8]])).toEqual([
      { text: "a ", match: null },
      { text: "needle", match: 0 },
      { text: " b", match: null },
    ]);
  });
});
