// The forms dialog's own rules: the pdf.js line merge of supporting PDFs, batch file names,
// the supporting-file limits and the fact vault's reading.
import { beforeEach, describe, expect, it } from "vitest";
import { batchFileName, checkSupportingFiles, mergeTextItems } from "../src/forms/supportingFiles";
import { FACT_VAULT_KEY, forgetFacts, readFactVault, rememberFacts } from "../src/forms/vault";
import { createFactPacket } from "../src/smartForms";

// A text item at a baseline (PDF space, y up) on a 792-point page.
const item = (str: string, x: number, y: number, width: number, height = 10, hasEOL = false) => ({ str, transform: [height, 0, 0, height, x, y], width, height, hasEOL });

describe("supporting PDF lines", () => {
  it("joins items on one line, breaks on a move or an end-of-line mark, and unions the boxes", () => {
    const lines = mergeTextItems(
      [
        item("Name:", 72, 700, 30),
        item("Ann Lee", 110, 701, 40),
        item("", 0, 0, 0, 0, true),
        item("SSN: ", 72, 680, 25),
        item("123-45-6789", 100, 680, 60, 10, true),
        item("   ", 72, 660, 10),
        item("Total", 72, 640, 25),
        item("wages", 72, 620, 30),
      ],
      792,
    );
    expect(lines.map((l) => l.text)).toEqual(["Name: Ann Lee", "SSN: 123-45-6789", "Total", "wages"]);
    expect(lines[0].bbox).toEqual([72, 81, 78, 11]);
  });
});

describe("batch file names", () => {
  it.each([
    ["a/b:c", 1, "Form - a-b-c.pdf"],
    ["", 2, "Form - row-2.pdf"],
    ['x\\y*z?"<>|\u0007', 3, "Form - x-y-z------.pdf"],
    ["n".repeat(90), 4, `Form - ${"n".repeat(80)}.pdf`],
  ])("%j row %d", (row, index, expected) => {
    expect(batchFileName("Form.PDF", row, index)).toBe(expected);
  });
});

describe("supporting file limits", () => {
  it.each([
    [0, [20_971_520], null],
    [0, [20_971_521], "size"],
    [19, [1], null],
    [19, [1, 1], "count"],
    [0, Array.from({ length: 21 }, () => 1), "count"],
  ])("%d held, sizes %j", (held, sizes, expected) => {
    expect(checkSupportingFiles(held, sizes.map((size) => ({ size })))).toBe(expected);
  });
});

describe("the fact vault", () => {
  beforeEach(() => localStorage.clear());
  it("is used only when it is a packet, and forgetting removes its earlier names too", () => {
    localStorage.setItem(FACT_VAULT_KEY, JSON.stringify({ schemaVersion: 2, facts: [] }));
    expect(readFactVault()).toBeNull();
    localStorage.setItem(FACT_VAULT_KEY, "{not json");
    expect(readFactVault()).toBeNull();
    rememberFacts(createFactPacket([], "Mine"));
    expect(readFactVault()).toMatchObject({ schemaVersion: 1, label: "Mine", facts: [] });
    localStorage.setItem("quenlow:smart-fact-vault:v1", "x");
    localStorage.setItem("quenlowpdf:smart-fact-vault:v1", "x");
    forgetFacts();
    expect(Object.keys(localStorage).filter((k) => k.includes("smart-fact-vault"))).toEqual([]);
    localStorage.setItem("durerezad:smart-fact-vault:v1", JSON.stringify(createFactPacket([], "Old")));
    expect(readFactVault()?.label).toBe("Old");
  });
});
