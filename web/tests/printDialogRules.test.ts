import { describe, expect, it } from "vitest";
import { defaultPrintPrefs, localePaper, parsePrintPrefs } from "../src/print/printPrefs";
import {
  choosePrinter,
  copiesFrom,
  defaultChoices,
  layoutFailureSentence,
  layoutRequest,
  printFailureSentence,
  printOptions,
  printerLabel,
  printerRecords,
  scaleFrom,
  sheetCaption,
  type PrinterRecord,
} from "../src/print/printRules";

const printer = (name: string, extra: Partial<PrinterRecord> = {}): PrinterRecord => ({
  name,
  displayName: name.replace(/_/g, " "),
  isDefault: false,
  status: 0,
  state: "ready",
  supportsDuplex: false,
  ...extra,
});

describe("print preferences", () => {
  it("take each stored member only when valid", () => {
    const cases: [unknown, Partial<ReturnType<typeof defaultPrintPrefs>>][] = [
      [{ copies: 0 }, { copies: 1 }],
      [{ copies: 1000 }, { copies: 1 }],
      [{ copies: 7.9 }, { copies: 7 }],
      [{ copies: 999.5 }, { copies: 999 }],
      [{ copies: "3" }, { copies: 1 }],
      [{ paper: "B5" }, { paper: "A4" }],
      [{ paper: "Legal", nup: 3, sizing: "zoom", scale: 1001, duplex: "long", order: "down" }, { paper: "Legal", nup: 1, sizing: "fit", scale: 100, duplex: "long", order: "down" }],
      [{ scale: 1, printer: "Office", border: true, grayscale: "yes" }, { scale: 1, printer: "Office", border: true, grayscale: false }],
    ];
    for (const [stored, expected] of cases) expect(parsePrintPrefs(JSON.stringify(stored), "de-DE")).toEqual({ ...defaultPrintPrefs("de-DE"), ...expected });
    expect(parsePrintPrefs("not json", "en-US")).toEqual(defaultPrintPrefs("en-US"));
    expect(parsePrintPrefs("[1]", "en-US").paper).toBe("Letter");
  });

  it("default to Letter in the United States, Canada and the Philippines, in any letter case", () => {
    expect(["en-US", "EN-ca", "en-ph", "en-GB", "en", "fr-CA", "es-US"].map((l) => localePaper(l))).toEqual(["Letter", "Letter", "Letter", "A4", "A4", "A4", "A4"]);
    expect(parsePrintPrefs(JSON.stringify({ paper: "B5" }), "en-US").paper).toBe("Letter");
  });
});

describe("the printer list", () => {
  it("keeps the stored printer while listed, else takes the default, else the first", () => {
    const list = [printer("A"), printer("B", { isDefault: true }), printer("C")];
    expect(choosePrinter(list, "C")).toBe("C");
    expect(choosePrinter(list, "Gone")).toBe("B");
    expect(choosePrinter([printer("A"), printer("C")], "Gone")).toBe("A");
    expect(choosePrinter([], "Gone")).toBe("");
  });

  it("labels states and drops records without a name", () => {
    expect(printerRecords([printer("A_B", { state: "paused" }), { displayName: "x" }, null, printer("C", { state: "error" })]).map(printerLabel)).toEqual(["A B (paused)", "C (needs attention)"]);
    expect(printerLabel(printer("Lab", { displayName: "", state: "offline" }))).toBe("Lab (offline)");
    expect(printerRecords("nope")).toEqual([]);
  });
});

describe("requests and options", () => {
  const copy = { bytes: new Uint8Array(), sheets: 3, paper: [595, 842] as [number, number], landscape: true, scale: 0.4861 };

  it("sends the options in their order, one-sided to a printer without duplex", () => {
    const prefs = { ...defaultPrintPrefs("en-GB"), printer: "Office", copies: 3, grayscale: true, duplex: "long" as const };
    const duplex = printOptions(prefs, printer("Office", { supportsDuplex: true }), copy);
    expect(Object.keys(duplex)).toEqual(["deviceName", "copies", "color", "duplexMode", "landscape", "paper"]);
    expect(duplex).toEqual({ deviceName: "Office", copies: 3, color: false, duplexMode: "longEdge", landscape: true, paper: "A4" });
    expect(printOptions({ ...prefs, duplex: "short" }, printer("Office", { supportsDuplex: true }), copy).duplexMode).toBe("shortEdge");
    expect(printOptions(prefs, printer("Office"), copy).duplexMode).toBe("simplex");
  });

  it("draws a border only with several pages per sheet", () => {
    const prefs = { ...defaultPrintPrefs("en-GB"), border: true };
    expect(layoutRequest(prefs, defaultChoices(), 5, 2)).toEqual({
      total: 5, mode: "all", range: "", currentPage: 2, parity: "all", reverse: false, paper: "A4", orientation: "auto",
      sizing: { mode: "fit", scale: 100 }, nup: 1, order: "across", border: false, markups: "document-and-markups",
    });
    expect(layoutRequest({ ...prefs, nup: 4 }, defaultChoices(), 5, 2).border).toBe(true);
  });

  it("reads the number fields and writes the caption", () => {
    expect(["", "abc", "0", "12.7", "5000", "-3"].map(copiesFrom)).toEqual([1, 1, 1, 12, 999, 1]);
    expect(["", "x", "250", "0"].map(scaleFrom)).toEqual([100, 100, 250, 0]);
    expect(sheetCaption(1, copy, "A4")).toBe("Sheet 1 of 3 · A4 · 210 × 297 mm · 49%");
  });
});

describe("sentences", () => {
  it("shows the engine's layout sentences and the fallback for anything else", () => {
    expect(layoutFailureSentence(new Error("Page 0 is not in this document."))).toBe("Page 0 is not in this document.");
    expect(layoutFailureSentence(new Error("No pages match this choice."))).toBe("No pages match this choice.");
    expect(layoutFailureSentence(new Error("Couldn't start the print layout."))).toBe("Couldn't start the print layout.");
    expect(layoutFailureSentence(new RangeError("memory access out of bounds"))).toBe("Couldn't prepare the print copy.");
  });

  it("keeps the native side's other texts as they are", () => {
    expect(printFailureSentence("The printer didn't accept the job: lp: Out of paper")).toBe("The printer didn't accept the job: lp: Out of paper");
    expect(printFailureSentence("Something else.")).toBe("Something else.");
  });
});
