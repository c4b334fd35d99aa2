import { describe, expect, it } from "vitest";
import { destinationsFor, shareAddress, splitCitation, textToShare, wellFormed } from "../src/share/shareText";

describe("the share dialog's texts", () => {
  it("replaces lone surrogate halves before encoding", () => {
    expect(wellFormed("a\ud800b")).toBe("a\ufffdb");
    expect(wellFormed("\udc00")).toBe("\ufffd");
    expect(wellFormed("😀")).toBe("😀");
    expect(shareAddress("mail", "x\ud83d", null)).toBe("mailto:?body=x%EF%BF%BD");
  });

  it("builds each destination's address", () => {
    const text = "a b&c";
    expect(shareAddress("whatsapp", text, null)).toMatch(/^https:\/\/[^/]+\/\?text=a%20b%26c$/);
    expect(shareAddress("x", text, null)).toMatch(/^https:\/\/[^/]+\/intent\/tweet\?text=a%20b%26c$/);
    expect(shareAddress("mail", text, null)).toBe("mailto:?body=a%20b%26c");
    expect(shareAddress("messages", text, null)).toBe("sms:?body=a%20b%26c");
    expect(shareAddress("linkedin", text, null)).toMatch(/^https:\/\/[^/]+\/feed\/$/);
    expect(shareAddress("linkedin", text, "https://e.test/a.pdf")).toMatch(/\/sharing\/share-offsite\/\?url=https%3A%2F%2Fe.test%2Fa.pdf$/);
  });

  it("splits the citation line off a passage and adds the file name when asked", () => {
    const text = "Some words.\n\nreport.pdf · p. 4";
    expect(splitCitation(text)).toEqual({ passage: "Some words.", fileName: "report.pdf", page: 4 });
    expect(splitCitation("report.pdf · p. 4")).toEqual({ passage: "", fileName: "report.pdf", page: 4 });
    expect(splitCitation("no citation · p. x")).toBeNull();
    expect(textToShare({ text, name: "report.pdf" }, false)).toBe("Some words.\n\nPage 4");
    expect(textToShare({ text, name: "report.pdf" }, true)).toBe("Some words.\n\nPage 4 · report.pdf");
    expect(textToShare({ text, name: "report.pdf", title: "Chapter" }, true)).toBe("Some words.\n\nChapter 4 · report.pdf");
  });

  it("shares a document by its web address, else by its name without the endings", () => {
    const pdf = async () => new Uint8Array();
    expect(textToShare({ text: "", name: "a-edited.pdf", pdf }, false)).toBe("a");
    expect(textToShare({ text: "", name: "b.PDF", pdf }, false)).toBe("b");
    expect(textToShare({ text: "", name: "b.pdf", url: "https://e.test/b.pdf", pdf }, false)).toBe("https://e.test/b.pdf");
    expect(destinationsFor({ text: "", name: "b.pdf", pdf })).toEqual(["x"]);
    expect(destinationsFor({ text: "", name: "b.pdf", url: "https://e.test/b.pdf", pdf })).toHaveLength(5);
    expect(destinationsFor({ text: "t", name: "b.pdf", png: new Uint8Array([1]) })).toHaveLength(5);
  });
});
