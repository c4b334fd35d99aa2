// @vitest-environment node
// The smart-forms module: expressions and their limits, amounts and dates, fills with their
// audit, the template self-test, batch tables, fact extraction and template learning.
import { describe, expect, it } from "vitest";
import {
  CANONICAL_FACTS,
  batchFillFormWithTemplate,
  buildFillResult,
  createFactPacket,
  evaluateTemplateAst,
  extractFactsFromDocuments,
  fillFormWithTemplate,
  formatCurrencyText,
  formatDateMask,
  indexSupportingDocuments,
  isSecondaryPersonLabel,
  learnFormTemplate,
  lineKeyRange,
  matchSynonym,
  normaliseFactValue,
  parseAmount,
  parseBatchTableText,
  parseDate,
  readFactFromLine,
  validateTemplate,
  validateTemplateExpression,
  verifyFormTemplate,
  type ExpressionContext,
  type FactRecord,
  type FormTemplate,
} from "../src/smartForms";

const fact = (id: string) => ({ op: "fact", id });

function found(id: string, value: string, extra: Partial<FactRecord> = {}): FactRecord {
  return { id, label: id, type: "string", highStakes: false, status: "found", value, citations: [{ docId: "d", fileName: "Doc.pdf", page: 1, lineNumber: 3, quote: `${id}: ${value}`, bbox: null }], reason: "", ...extra };
}
function missing(id: string): FactRecord {
  return { id, label: id, type: "string", highStakes: false, status: "missing", value: null, citations: [], reason: `Not found in supporting documents (${id}).` };
}
function context(records: FactRecord[] = []): ExpressionContext {
  const factsById: Record<string, FactRecord> = Object.create(null);
  for (const r of records) factsById[r.id] = r;
  return { factsById, fieldValuesByName: Object.create(null), trace: [], usedFacts: [], conflicts: [], missing: [] };
}

// A chain of `upper` nodes, the innermost at the given depth.
function chain(depth: number): unknown {
  let node: unknown = "x";
  for (let i = 0; i < depth; i += 1) node = { op: "upper", value: node };
  return node;
}
// An expression of exactly n nodes, none deeper than 2.
function wide(n: number): unknown {
  const groups: unknown[] = [];
  let left = n - 1;
  while (left > 0) {
    const take = Math.min(left - 1, 100);
    groups.push({ op: "concat", args: Array.from({ length: take }, () => "a") });
    left -= take + 1;
  }
  return { op: "coalesce", args: groups };
}

function template(fields: Partial<FormTemplate["fields"][number]>[], facts: Partial<FormTemplate["facts"][number]>[] = []): FormTemplate {
  return {
    schemaVersion: 1,
    templateId: "quenlow-template-1",
    title: "Test form",
    createdAt: "2026-01-01T00:00:00.000Z",
    userNote: "",
    facts: facts.map((f) => ({ id: "x", label: "X", entity: "applicant", type: "string", highStakes: false, synonyms: [], ...f })),
    fields: fields.map((f, i) => ({ pdfFieldName: `f${i}`, label: `Field ${i}`, fieldType: "text", category: "direct", highStakes: false, requiredFacts: [], expr: null, ruleCitation: "", ...f })),
  } as FormTemplate;
}

describe("expression limits", () => {
  it.each([
    ["depth 32", chain(32), null],
    ["depth 33", chain(33), "Form calculation exceeds the safe complexity limit."],
    ["2,048 nodes", wide(2048), null],
    ["2,049 nodes", wide(2049), "Form calculation exceeds the safe complexity limit."],
    ["unknown op", { op: "eval", value: "1" }, "Unsupported form calculation."],
    ["an array node", [1, 2], "Unsupported form calculation."],
    ["a non-finite number", Number.NaN, "Unsupported form calculation."],
    ["reserved fact id", { op: "fact", id: "__proto__" }, "Invalid form calculation reference."],
    ["field without a name", { op: "field" }, "Invalid form calculation reference."],
    ["101 arguments", { op: "concat", args: Array.from({ length: 101 }, () => "a") }, "Too many form calculation arguments."],
    ["decimals 11", { op: "round", value: 1, decimals: 11 }, "Invalid decimal precision."],
    ["decimals 1.5", { op: "round", value: 1, decimals: 1.5 }, "Invalid decimal precision."],
    ["a long string", "x".repeat(10_001), "A form value exceeds the 10,000-character limit."],
    ["a 10,000-character string", "x".repeat(10_000), null],
  ])("%s", (_name, expression, error) => {
    if (error) expect(() => validateTemplateExpression(expression)).toThrow(error);
    else expect(() => validateTemplateExpression(expression)).not.toThrow();
  });

  it("checks an op named in an inherited key as absent", () => {
    const node = Object.create({ op: "fact", id: "person.dob" });
    expect(() => validateTemplateExpression(node)).toThrow("Unsupported form calculation.");
  });
});

describe("evaluateTemplateAst", () => {
  const income = found("b", "1,200.50");
  it("adds with allowPartial over a missing fact, and not without", () => {
    const ctx = context([missing("a"), income]);
    expect(evaluateTemplateAst({ op: "add", allowPartial: true, args: [fact("a"), fact("b")] }, ctx)).toBe(1200.5);
    expect(ctx.trace).toEqual(["0 + 1200.5 = 1200.5"]);
    expect(ctx.missing).toEqual([]);
    const strict = context([missing("a"), income]);
    expect(evaluateTemplateAst({ op: "add", args: [fact("a"), fact("b")] }, strict)).toBeNull();
    expect(strict.missing).toEqual(["a"]);
    const none = context([missing("a")]);
    expect(evaluateTemplateAst({ op: "add", allowPartial: true, args: [fact("a")] }, none)).toBeNull();
    expect(none.missing).toEqual(["all_inputs_missing"]);
  });

  it.each([
    [{ op: "div", args: [10, 0] }, null],
    [{ op: "div", args: [10, 4] }, 2.5],
    [{ op: "sub", args: ["$1,000", "(250)"] }, 1250],
    [{ op: "mul", args: ["abc", 2] }, null],
    [{ op: "round", value: 2.375, decimals: 2 }, 2.38],
    [{ op: "round", value: 1.005, decimals: 2 }, 1.01],
    [{ op: "round", value: -2.5, decimals: 0 }, -2],
    [{ op: "round", value: "x" }, null],
    [{ op: "min", args: [3, "1", 2] }, 1],
    [{ op: "max", args: [3, "n"] }, null],
    [{ op: "formatCurrency", value: 6250 }, "6,250.00"],
    [{ op: "formatCurrency", value: "abc" }, ""],
    [{ op: "formatCurrency", value: "" }, null],
    [{ op: "formatDate", value: "1988-04-15", mask: "DD.MM.YY" }, "15.04.88"],
    [{ op: "formatDate", value: "1988-04-15" }, "04/15/1988"],
    [{ op: "formatDate", value: "04/05/2020" }, null],
    [{ op: "splitChars", value: "123-45-6789", digitsOnly: true, start: 3, length: 2 }, "45"],
    [{ op: "splitChars", value: "12", start: 0, length: 3 }, null],
    [{ op: "concat", args: ["a", 1, true], separator: "-" }, "a-1-true"],
    [{ op: "concat", args: ["a", { op: "fact", id: "nope" }] }, null],
    [{ op: "eq", args: [" x ", "x"] }, true],
    [{ op: "neq", args: ["x", "y"] }, true],
    [{ op: "in", value: "JOINT", options: ["joint", "married"] }, true],
    [{ op: "in", value: "x", options: "x" }, null],
    [{ op: "if", condition: 0, then: "a", else: "b" }, "b"],
    [{ op: "if", condition: { op: "fact", id: "nope" }, then: "a", else: "b" }, null],
    [{ op: "coalesce", args: [{ op: "fact", id: "nope" }, "", "z"] }, "z"],
    [null, ""],
  ])("%j gives %j", (expression, expected) => {
    expect(evaluateTemplateAst(expression, context())).toEqual(expected);
  });

  it("concat over 10,000 characters throws", () => {
    expect(() => evaluateTemplateAst({ op: "concat", args: ["x".repeat(6000), "y".repeat(6000)] }, context())).toThrow("A form value exceeds the 10,000-character limit.");
  });

  it("records conflicts and masked identifiers", () => {
    const ctx = context([{ ...missing("w"), status: "conflict", conflictValues: ["1 (a)", "2 (b)"], reason: "" }, found("person.ssn", "***-**-6789")]);
    expect(evaluateTemplateAst({ op: "coalesce", args: [fact("w"), "fallback"] }, ctx)).toBeNull();
    expect(ctx.conflicts).toEqual([{ factId: "w", conflictValues: ["1 (a)", "2 (b)"], reason: "Conflicting values found for w" }]);
    expect(evaluateTemplateAst(fact("person.ssn"), ctx)).toBeNull();
    expect(ctx.missing).toContain("masked_identifier");
    const split = context([found("person.ssn", "***-**-6789")]);
    expect(evaluateTemplateAst({ op: "splitChars", value: { op: "literal", value: "***-**-6789" }, digitsOnly: true, start: 5, length: 4 }, split)).toBeNull();
    expect(split.missing).toEqual(["masked_identifier"]);
  });

  it("never reads a fact through an inherited key", () => {
    const ctx = context();
    expect(evaluateTemplateAst(fact("toString"), ctx)).toBeNull();
    expect(ctx.missing).toEqual(["toString"]);
  });
});

describe("amounts and dates", () => {
  it.each([
    ["$1,234.50", 1234.5],
    ["(250)", -250],
    ["€ 12", 12],
    ["1,23", null],
    ["1,2345", null],
    ["12.", null],
    ["-0.5", -0.5],
    [Number.POSITIVE_INFINITY, null],
    [true, null],
  ])("parseAmount(%j) is %j", (input, expected) => {
    expect(parseAmount(input)).toBe(expected);
  });

  it.each([
    ["04/05/2020", null],
    ["04/04/2020", "2020-04-04"],
    ["13/05/2020", "2020-05-13"],
    ["05/13/2020", "2020-05-13"],
    ["31/02/2020", null],
    ["29.02.2020", "2020-02-29"],
    ["29.02.2021", null],
    ["2020-1-9", "2020-01-09"],
    ["2020/13/01", null],
    ["Sept 3, 2021", "2021-09-03"],
    ["3 September 2021", "2021-09-03"],
    ["Smarch 3, 2021", null],
    ["2020-01/09", null],
  ])("parseDate(%j) is %j", (input, expected) => {
    const date = parseDate(input);
    expect(date ? `${date.year}-${date.month}-${date.day}` : null).toBe(expected);
  });

  it("writes masks and money", () => {
    expect(formatDateMask({ year: "1988", month: "04", day: "15" }, "DD.MM.YY")).toBe("15.04.88");
    expect(formatDateMask({ year: "1988", month: "04", day: "15" }, "YYYY-MM-DD $&")).toBe("1988-04-15 $&");
    expect(formatCurrencyText(6250, 2)).toBe("6,250.00");
    expect(formatCurrencyText("-1234567.891", 1)).toBe("-1,234,567.9");
    expect(formatCurrencyText("n/a")).toBe("");
  });
});

describe("validateTemplate", () => {
  const ok = template([{ expr: "a" }]);
  it.each([
    ["no fields", template([]), "Choose a supported form template with 1 to 1,000 fields."],
    ["1,001 fields", template(Array.from({ length: 1001 }, (_, i) => ({ pdfFieldName: `n${i}` }))), "Choose a supported form template with 1 to 1,000 fields."],
    ["schemaVersion 2", { ...ok, schemaVersion: 2 }, "Choose a supported form template with 1 to 1,000 fields."],
    ["a 257-character name", template([{ pdfFieldName: "n".repeat(257) }]), "Invalid or duplicate template field."],
    ["an undeclared fact", template([{ requiredFacts: ["person.dob"] }]), "Invalid or duplicate template field."],
    ["a duplicate field", template([{ pdfFieldName: "a" }, { pdfFieldName: "a" }]), "Invalid or duplicate template field."],
    ["a reserved field name", template([{ pdfFieldName: "constructor" }]), "Invalid or duplicate template field."],
    ["a duplicate fact", template([{}], [{ id: "a" }, { id: "a" }]), "Invalid or duplicate template fact."],
    ["a fact without synonyms", template([{}], [{ id: "a", synonyms: undefined }]), "Invalid or duplicate template fact."],
    ["a bad expression", template([{ expr: { op: "run" } }]), "Unsupported form calculation."],
  ])("refuses %s", (_name, value, message) => {
    expect(() => validateTemplate(value)).toThrow(message);
  });
  it("accepts a 256-character name and a declared fact", () => {
    expect(() => validateTemplate(template([{ pdfFieldName: "n".repeat(256), requiredFacts: ["a"], expr: fact("a") }], [{ id: "a" }]))).not.toThrow();
  });
});

describe("buildFillResult", () => {
  it("fills, works out, flags and cites", () => {
    const t = template(
      [
        { pdfFieldName: "name", label: "Name", expr: fact("person.full_name"), requiredFacts: ["person.full_name"] },
        { pdfFieldName: "wages", label: "Wages", highStakes: true, expr: fact("tax.w2_wages"), requiredFacts: ["tax.w2_wages"] },
        { pdfFieldName: "double", label: "Double", category: "calculated", expr: { op: "mul", args: [{ op: "field", name: "wages" }, 2] } },
        { pdfFieldName: "dob", label: "Date of birth", expr: fact("person.dob"), requiredFacts: ["person.dob"] },
        { pdfFieldName: "yes", label: "Agree", fieldType: "checkbox", expr: "Checked" },
        { pdfFieldName: "maybe", label: "Maybe", fieldType: "checkbox", expr: "maybe" },
      ],
      [{ id: "person.full_name" }, { id: "tax.w2_wages" }, { id: "person.dob" }],
    );
    const result = buildFillResult(t, Object.assign(Object.create(null), { "person.full_name": found("person.full_name", "Ann Lee"), "tax.w2_wages": found("tax.w2_wages", "100"), "person.dob": missing("person.dob") }));
    expect({ ...result.values }).toEqual({ name: "Ann Lee", wages: "100", double: "200", dob: "", yes: true, maybe: false });
    expect(Object.getPrototypeOf(result.values)).toBeNull();
    expect(result.auditByField.name.explanation).toBe("From Doc.pdf p.1 L3");
    expect(result.auditByField.double).toMatchObject({ bucket: "worked_out", calculationTrace: "100 × 2 = 200", explanation: "Worked out (100 × 2 = 200)" });
    expect(result.auditByField.dob).toMatchObject({ bucket: "flagged", flagType: "missing", status: "blank_missing", explanation: "Not found in supporting documents (person.dob)." });
    expect(result.auditByField.maybe).toMatchObject({ flagType: "missing", status: "blank_missing", explanation: "Left blank: no supporting document provided Maybe." });
    expect(result.buckets.flagged.map((e) => [e.pdfFieldName, e.flagType])).toEqual([
      ["wages", "high_stakes_review"],
      ["dob", "missing"],
      ["maybe", "missing"],
    ]);
    expect(result.buckets.flagged[0].explanation).toBe('High-stakes field (Wages): please confirm value "100" against Doc.pdf.');
  });

  it("blanks a conflicted field with the reasons, and a masked SSN everywhere", () => {
    const t = template(
      [
        { pdfFieldName: "w", label: "W", expr: fact("w"), requiredFacts: ["w"] },
        { pdfFieldName: "c", label: "C", category: "calculated", expr: { op: "add", args: [fact("w"), 1] }, requiredFacts: ["w"] },
        { pdfFieldName: "s3", label: "SSN 3", category: "calculated", expr: { op: "splitChars", value: fact("person.ssn"), digitsOnly: true, start: 0, length: 3 }, requiredFacts: ["person.ssn"] },
        { pdfFieldName: "s", label: "SSN", expr: fact("person.ssn"), requiredFacts: ["person.ssn"] },
      ],
      [{ id: "w" }, { id: "person.ssn" }],
    );
    const byId = Object.assign(Object.create(null), {
      w: { ...missing("w"), status: "conflict", conflictValues: ["52,310.00 (a.pdf p.1 L1)", "52,130.00 (b.pdf p.1 L2)"], reason: "They disagree." },
      "person.ssn": found("person.ssn", "***-**-6789"),
    });
    const result = buildFillResult(t, byId);
    expect({ ...result.values }).toEqual({ w: "", c: "", s3: "", s: "" });
    expect(result.auditByField.w).toMatchObject({ flagType: "conflict", status: "blank_conflict", explanation: "They disagree." });
    expect(result.auditByField.c.explanation).toBe("Worked-out field left blank because an input fact has conflicting values across documents: They disagree.");
    expect(result.auditByField.s.flagType).toBe("missing");
  });

  it("refuses a filled form over the output limit", () => {
    const fields = Array.from({ length: 101 }, (_, i) => ({ pdfFieldName: `f${i}`, expr: "x".repeat(10_000) }));
    expect(() => buildFillResult(template(fields), Object.create(null))).toThrow("The filled form exceeds the safe text output limit.");
  });
});

describe("verifyFormTemplate and fact packets", () => {
  it("passes a sound template and fails a leaky one", () => {
    const facts = [
      { id: "person.ssn", type: "ssn" as const, highStakes: true },
      { id: "tax.w2_wages", type: "currency" as const, highStakes: true },
    ];
    const sound = template(
      [
        { pdfFieldName: "ssn", expr: fact("person.ssn"), requiredFacts: ["person.ssn"] },
        { pdfFieldName: "wages", expr: { op: "formatCurrency", value: fact("tax.w2_wages") }, requiredFacts: ["tax.w2_wages"] },
      ],
      facts,
    );
    expect(verifyFormTemplate(sound)).toEqual({ passed: true, casesTested: 4, rulesVerified: 2, filledInFullSyntheticCase: 2, warnings: [] });
    const leaky = template([{ pdfFieldName: "ssn", label: "SSN", expr: { op: "literal", value: "123-45-6789" }, requiredFacts: ["person.ssn"] }], facts);
    expect(verifyFormTemplate(leaky).warnings).toEqual([
      'Field "SSN" did not blank out when high-stakes input conflicted.',
      'Masked identifier filled field "ssn".',
      'Field "ssn" produced a non-empty value when all facts were missing.',
    ]);
    expect(verifyFormTemplate({ schemaVersion: 1 })).toEqual({ passed: false, casesTested: 0, rulesVerified: 0, filledInFullSyntheticCase: 0, warnings: ["Choose a supported form template with 1 to 1,000 fields."] });
  });

  it("names a packet after the full name", () => {
    expect(createFactPacket([found("person.full_name", "Ann Lee")]).label).toBe("Ann Lee — Fact Packet");
    const packet = createFactPacket({}, "Mine");
    expect(packet).toMatchObject({ schemaVersion: 1, label: "Mine", facts: [] });
    expect(packet.packetId).toMatch(/^fact-packet-\d+$/);
  });
});

describe("parseBatchTableText", () => {
  it.each([
    ["a header only", "name,amount\n", "Provide a header and at least one batch row."],
    ["a short row", "a,b\n1,2,3\n", "Batch row 2 has a different number of columns from the header."],
    ["a duplicate header", "A,a\n1,2", "Batch headers must be non-empty and unique."],
    ["an empty header", "a,\n1,2", "Batch headers must be non-empty and unique."],
    ["a stray quote", 'a,b\nx"y,2', "Invalid quoting in batch table."],
    ["text after a closing quote", 'a,b\n"x" y,2', "Invalid quoting in batch table."],
    ["an unclosed quote", 'a,b\n"x,2', "Unclosed quoted cell in batch table."],
    ["101 columns", `${Array.from({ length: 101 }, (_, i) => `h${i}`).join(",")}\n`, "Use no more than 100 columns."],
    ["1,001 data rows", `a\n${"1\n".repeat(1001)}`, "Use no more than 1,000 batch rows."],
    ["over 1 MB", `a\n${"x".repeat(1_048_577)}`, "Use a batch table smaller than 1 MB."],
  ])("refuses %s", (_name, text, message) => {
    expect(() => parseBatchTableText(text)).toThrow(message);
  });

  it("reads quotes, tabs, blank rows and names", () => {
    const rows = parseBatchTableText('\ufeffName,Note\r\n  "Lee, ""Ann""" ,x\r\n\r\n,"multi\nline"  \n');
    expect(rows.map((r) => [r.rowIndex, r.rowName])).toEqual([
      [1, 'Lee, "Ann"'],
      [2, "Row_2"],
    ]);
    expect(rows[1].document).toEqual({
      id: "batch_row_2",
      fileName: "Batch_Table_Row_2.csv",
      tableCells: [
        { header: "Name", value: "", row: 3, column: 1 },
        { header: "Note", value: "multi\nline", row: 3, column: 2 },
      ],
    });
    const tabbed = parseBatchTableText("a\tb\n1,5\t2\n");
    expect(tabbed[0].document.tableCells.map((c) => c.value)).toEqual(["1,5", "2"]);
    expect(parseBatchTableText(`a\n${"1\n".repeat(1000)}`)).toHaveLength(1000);
  });
});

describe("facts from lines", () => {
  const def = (id: string) => CANONICAL_FACTS.find((f) => f.id === id)!;
  it.each([
    ["Date of Birth: 04/15/1988", "person.dob", "04/15/1988"],
    ["Spouse name: Jane Doe", "person.full_name", null],
    ["Full name: Jane Doe", "person.full_name", "Jane Doe"],
    ["Employer name: City Hospital", "employment.employer_name", "City Hospital"],
    ["Prior employer name: Old Corp", "employment.employer_name", null],
    ["Gross wages $52,310.00 | Box 2 $4,100", "tax.w2_wages", "52310.00"],
    ["Name: Ann Lee | SSN: 123-45-6789", "person.ssn", null],
    ["SSN: 123-45-6789", "person.ssn", "123-45-6789"],
    ["Social security number: ***-**-1234", "person.ssn", "***-**-1234"],
    ["City: Springfield;   State: IL", "person.address.city", "Springfield"],
    ["City: Springfield; State: IL", "person.address.city", "Springfield"],
    ["State: IL", "person.address.state", "IL"],
    ["Home state of mind: IL", "person.address.state", null],
    ["1. State: IL", "person.address.state", "IL"],
    ["[x] Married", "person.filing_status", null],
    ["Email: ann@example.org", "person.email", "ann@example.org"],
    ["Phone number: +1 (555) 010-0199 ext", "person.phone", "+1 (555) 010-0199"],
    ["EIN: 12-3456789", "company.ein", "12-3456789"],
    ["Job title (current role): Nurse", "employment.job_title", null],
    ["Job title: Nurse", "employment.job_title", "Nurse"],
  ])("%j reads %s as %j", (line, id, expected) => {
    expect(readFactFromLine(line, def(id))).toBe(expected);
  });

  it.each([
    ["Spouse first name", true],
    ["Referee 2 email", true],
    ["co_investigator", true],
    ["Grants officer", true],
    ["previous address", true],
    ["prior_employer", true],
    ["Priority mail", false],
    ["First name", false],
  ])("isSecondaryPersonLabel(%j) is %s", (text, expected) => {
    expect(isSecondaryPersonLabel(text)).toBe(expected);
  });

  it("matches whole phrases, earliest then longest", () => {
    expect(matchSynonym("Your State of residence", ["state"])).toMatchObject({ index: 5 });
    expect(matchSynonym("statement", ["state"])).toBeNull();
    expect(matchSynonym("Box 1 wages: 5", ["wages", "box 1 wages"])).toEqual({ index: 0, length: 11, synonym: "box 1 wages" });
  });

  it.each([
    ["52,310", "currency", "52310.00"],
    ["04/15/1988", "date", "1988-04-15"],
    ["123 45 6789", "ssn", "123456789"],
    ["***-**-1234", "ssn", "***-**-1234"],
    ["  Ann   LEE ", "string", "ann lee"],
  ])("normaliseFactValue(%j, %s)", (value, type, expected) => {
    expect(normaliseFactValue(value, type)).toBe(expected);
  });
});

describe("extractFactsFromDocuments", () => {
  const byId = async (documents: unknown[], aiComplete: ((p: string) => Promise<string>) | null = null) =>
    (await extractFactsFromDocuments({ documents: documents as never, aiComplete })).factsById;

  it("agrees on the same amount and lists both values of a conflict", async () => {
    const agree = await byId([{ name: "a.txt", text: "W-2 wages: 52,310" }, { name: "b.txt", text: "Total wages: $52310.00" }]);
    expect(agree["tax.w2_wages"]).toMatchObject({ status: "found", value: "52310.00", reason: "Verified in a.txt (p.1, L1)." });
    expect(agree["tax.w2_wages"].citations).toHaveLength(2);
    const differ = await byId([{ name: "a.txt", text: "W-2 wages: 52,310" }, { name: "b.txt", text: "\nTotal wages: 52,130" }]);
    expect(differ["tax.w2_wages"]).toMatchObject({
      status: "conflict",
      value: null,
      conflictValues: ["52310.00 (a.txt p.1 L1)", "52130.00 (b.txt p.1 L1)"],
      reason: "Supporting documents disagree on W-2 Box 1 Wages, Tips, Other Compensation: 52310.00 (a.txt p.1 L1) vs. 52130.00 (b.txt p.1 L1). Left blank so you can choose.",
    });
  });

  it("keeps a masked SSN out, and takes a full one from another document", async () => {
    const masked = await byId([{ name: "t.pdf", pages: [{ page: 2, lines: [{ text: "Name: A" }, { text: "SSN: ***-**-1234", bbox: [1, 2, 3, 4] }] }] }]);
    expect(masked["person.ssn"]).toMatchObject({ status: "missing", reason: "Only masked value (***-**-1234) found in t.pdf p.2 L2 — left blank for manual entry." });
    expect(masked["person.ssn"].citations[0].bbox).toEqual([1, 2, 3, 4]);
    const both = await byId([{ name: "t.pdf", text: "SSN: ***-**-1234" }, { name: "card.txt", text: "SSN: 123-45-1234" }]);
    expect(both["person.ssn"]).toMatchObject({ status: "found", value: "123-45-1234" });
  });

  it("reads a CSV header with underscores and splits a full name", async () => {
    const csv = await byId([{ name: "people.csv", text: "first_name,city\nAnn,Leeds\n" }]);
    expect(csv["person.first_name"]).toMatchObject({ status: "found", value: "Ann" });
    expect(csv["person.first_name"].citations[0]).toMatchObject({ tableHeader: "first_name", tableRow: 2, tableColumn: 1, quote: "first_name: Ann" });
    const three = await byId([{ text: "Full name: Mary Ann Smith" }]);
    expect([three["person.first_name"].value, three["person.last_name"].value]).toEqual(["Mary", "Smith"]);
    const one = await byId([{ text: "Full name: Cher" }]);
    expect([one["person.first_name"].status, one["person.last_name"].status]).toEqual(["missing", "missing"]);
  });

  it("accepts only assistant answers that quote their line", async () => {
    const prompts: string[] = [];
    const answer = JSON.stringify({
      extractions: [
        { factId: "person.email", value: "ann@example.org", lineIndex: 1, quote: "write to ann@example.org" },
        { factId: "person.phone", value: "555 0100", lineIndex: 1, quote: "not in the line" },
        { factId: "employment.job_title", value: "Surgeon", lineIndex: 2, quote: "works nights" },
        { factId: "employment.annual_income", value: "88,000", lineIndex: 2, quote: "earns $88,000 a year" },
        { factId: "person.dob", value: "1990-01-01", lineIndex: 9, quote: "x" },
        { factId: "nope", value: "x", lineIndex: 1, quote: "write" },
      ],
    });
    const facts = await byId([{ name: "n.txt", text: "Please write to ann@example.org soon\nShe works nights and earns $88,000 a year" }], async (prompt) => {
      prompts.push(prompt);
      return `Here you go: ${answer} done`;
    });
    expect(prompts).toHaveLength(1);
    expect(prompts[0]).toContain("[L1 | n.txt p.1:1] Please write to ann@example.org soon");
    expect(prompts[0]).toContain("- person.dob: Date of Birth (date)");
    expect(facts["person.email"]).toMatchObject({ status: "found", value: "ann@example.org" });
    expect(facts["employment.annual_income"]).toMatchObject({ status: "found", value: "88000.00" });
    expect(facts["person.phone"].status).toBe("missing");
    expect(facts["employment.job_title"].status).toBe("missing");
    const broken = await byId([{ text: "Hello" }], async () => "not json {");
    expect(broken["person.email"].status).toBe("missing");
    const failing = await byId([{ text: "Hello" }], async () => {
      throw new Error("offline");
    });
    expect(failing["person.email"].status).toBe("missing");
  });

  it("indexes pages, lines and text, skipping blank lines", () => {
    const lines = indexSupportingDocuments([{ pages: [{ lines: ["a", " ", { text: "b" }] }, { page: 3, text: "\n c \n" }] }, { id: "x", text: "one" }]);
    expect(lines.map((l) => [l.docId, l.fileName, l.page, l.lineNumber, l.text])).toEqual([
      ["doc_1", "Document_1", 1, 1, "a"],
      ["doc_1", "Document_1", 1, 3, "b"],
      ["doc_1", "Document_1", 3, 1, "c"],
      ["x", "Document_2", 1, 1, "one"],
    ]);
  });
});

describe("fills from documents, packets and tables", () => {
  const simple = template(
    [
      { pdfFieldName: "first", label: "First name", expr: fact("person.first_name"), requiredFacts: ["person.first_name"] },
      { pdfFieldName: "wages", label: "Wages", highStakes: true, expr: { op: "formatCurrency", value: fact("tax.w2_wages") }, requiredFacts: ["tax.w2_wages"] },
    ],
    [
      { ...CANONICAL_FACTS.find((f) => f.id === "person.first_name")! },
      { ...CANONICAL_FACTS.find((f) => f.id === "tax.w2_wages")! },
    ],
  );

  it("refuses documents with a packet, and fills from either", async () => {
    await expect(fillFormWithTemplate({ template: simple, documents: [{ text: "x" }], factPacket: createFactPacket([]) })).rejects.toThrow("Choose either supporting documents or a saved fact packet for this fill.");
    const fromDocs = await fillFormWithTemplate({ template: simple, documents: [{ name: "n.txt", text: "First name: Ann\nGross wages: 1200" }] });
    expect({ ...fromDocs.values }).toEqual({ first: "Ann", wages: "1,200.00" });
    expect(fromDocs.factPacket.label).toBe("Test form");
    const again = await fillFormWithTemplate({ template: simple, factPacket: fromDocs.factPacket });
    expect({ ...again.values }).toEqual({ first: "Ann", wages: "1,200.00" });
    const blank = await fillFormWithTemplate({ template: simple });
    expect({ ...blank.values }).toEqual({ first: "", wages: "" });
    expect(blank.buckets.flagged.map((e) => e.flagType)).toEqual(["missing", "missing"]);
  });

  it("fills one result per table row", async () => {
    const batch = await batchFillFormWithTemplate({ template: simple, csvText: "name,first name,gross wages\na/b:c,Ann,100\n,Bo,\n" });
    expect(batch.totalPackets).toBe(2);
    expect(batch.results.map((r) => [r.index, r.name, { ...r.values }, r.filledCount, r.missingCount])).toEqual([
      [1, "a/b:c", { first: "Ann", wages: "100.00" }, 2, 0],
      [2, "Row_2", { first: "Bo", wages: "" }, 1, 1],
    ]);
  });
});

describe("learnFormTemplate", () => {
  const text = (t: string, x: number, y: number) => ({ text: t, x, y, width: 60, height: 10 });
  it("labels, maps, sums lines and verifies", async () => {
    const fields = [
      { name: "topmostSubform[0].Page1[0].f1_01[0]", label: "", type: "text", page: 1, rect: [120, 95, 300, 110] },
      { name: "dob1", label: "Date of birth", type: "text", page: 1, rect: [120, 120, 300, 135] },
      { name: "dob2", label: "Date of birth", type: "text", page: 1, rect: [120, 140, 300, 155] },
      { name: "l1", label: "1. Wages", type: "text", page: 1, rect: [120, 160, 300, 175] },
      { name: "l2", label: "2. Interest income", type: "text", page: 1, rect: [120, 180, 300, 195] },
      { name: "l9", label: "9. Total income", type: "text", page: 1, rect: [120, 200, 300, 215] },
      { name: "sum", label: "Add lines 1 through 9", type: "text", page: 1, rect: [120, 220, 300, 235] },
      { name: "salary", label: "Annual salary", type: "text", page: 1, rect: [120, 240, 300, 255] },
      { name: "ssn3", label: "SSN first 3", type: "text", page: 1, rect: [120, 260, 300, 275] },
      { name: "mfj", label: "Filing status: Married filing jointly", type: "checkbox", page: 1, rect: [120, 280, 130, 290] },
      { name: "spouse_first", label: "Spouse first name", type: "text", page: 1, rect: [120, 300, 300, 315] },
      { name: "fixed", label: "Office use", type: "text", page: 1, rect: [120, 320, 300, 335], readOnly: true },
    ];
    const t = await learnFormTemplate({ fields, pagesTextItems: [{ page: 1, width: 612, height: 792, items: [text("First name:", 40, 100)] }], title: "Tax form" });
    const rule = (name: string) => t.fields.find((f) => f.pdfFieldName === name)!;
    expect(t.fields.map((f) => f.pdfFieldName)).not.toContain("fixed");
    expect(rule("topmostSubform[0].Page1[0].f1_01[0]")).toMatchObject({ label: "First name (f1 01)", requiredFacts: ["person.first_name"] });
    expect(rule("dob1").requiredFacts).toEqual(["person.dob"]);
    expect(rule("dob2").requiredFacts).toEqual(["custom.date_of_birth"]);
    expect(rule("sum")).toMatchObject({ category: "calculated", highStakes: true, ruleCitation: "Form formula: Sum of lines 1, 2, 3, 4, 5, 6, 7, 8, 9." });
    expect(rule("sum").expr).toMatchObject({ op: "formatCurrency", value: { op: "add", allowPartial: true } });
    expect((rule("sum").expr as { value: { args: unknown[] } }).value.args).toHaveLength(3);
    expect(rule("salary").requiredFacts).toEqual(["employment.annual_income", "employment.monthly_income"]);
    expect(rule("ssn3").expr).toMatchObject({ op: "splitChars", start: 0, length: 3 });
    expect(rule("spouse_first").requiredFacts[0]).toMatch(/^custom\./);
    expect(t.facts.find((f) => f.id === rule("spouse_first").requiredFacts[0])!.entity).toBe("secondary");
    expect(t.verification).toMatchObject({ passed: true, casesTested: 4 });
    expect(t.templateId).toMatch(/^quenlow-template-\d+$/);

    const fill = (values: string, packet?: FactRecord[]) => fillFormWithTemplate(packet ? { template: t, factPacket: createFactPacket(packet) } : { template: t, documents: [{ name: "facts.txt", text: values }] });
    const salary = await fill("Monthly income: 5,000\nSSN: 123-45-6789\nFiling status: married\nWages: 100\nInterest income: 20.5\nTotal income: 3");
    expect(salary.values.salary).toBe("60,000.00");
    expect(salary.values.ssn3).toBe("123");
    expect(salary.values.mfj).toBe(true);
    expect(salary.values.sum).toBe("123.50");
    const joint = await fill("Filing status: joint");
    expect(joint.values.mfj).toBe(true);
    const single = await fill("Filing status: single");
    expect(single.values.mfj).toBe(false);
    const masked = await fill("SSN: ***-**-6789");
    expect(masked.values.ssn3).toBe("");
  });

  it("lets later fields with the same own fact share it, so the template stays valid", async () => {
    const fields = ["a", "b", "c"].map((name) => ({ name, label: "Date of birth", type: "text" }));
    const t = await learnFormTemplate({ fields });
    expect(t.fields.map((f) => f.requiredFacts[0])).toEqual(["person.dob", "custom.date_of_birth", "custom.date_of_birth"]);
    expect(t.facts.map((f) => f.id)).toEqual(["person.dob", "custom.date_of_birth"]);
    expect(t.verification?.passed).toBe(true);
    const filled = await fillFormWithTemplate({ template: t, documents: [{ text: "Date of birth: 04/15/1988" }] });
    expect({ ...filled.values }).toEqual({ a: "04/15/1988", b: "04/15/1988", c: "04/15/1988" });
  });

  it("asks the assistant only for a bare form of canonical labels, and takes its overrides", async () => {
    const prompts: string[] = [];
    const ai = async (prompt: string) => {
      prompts.push(prompt);
      return JSON.stringify({ overrides: [{ pdfFieldName: "a", factId: "person.dob", ruleCitation: "Because." }, { pdfFieldName: "a", factId: "nope" }] });
    };
    const t = await learnFormTemplate({ fields: [{ name: "a", label: "Email", type: "text" }], aiComplete: ai });
    expect(prompts).toHaveLength(1);
    expect(prompts[0]).toContain("You are compiling a reusable PDF form template from a BLANK form.");
    expect(t.fields[0]).toMatchObject({ requiredFacts: ["person.dob"], highStakes: true, ruleCitation: "Because.", expr: { op: "formatDate", mask: "MM/DD/YYYY" } });
    await learnFormTemplate({ fields: [{ name: "a", label: "Email", type: "text", value: "x@y.z" }], aiComplete: ai });
    await learnFormTemplate({ fields: [{ name: "a", label: "Your email", type: "text" }], aiComplete: ai });
    expect(prompts).toHaveLength(1);
  });

  it.each([
    ["1", "3", ["1", "2", "3"]],
    ["a", "c", ["A", "B", "C"]],
    ["3", "1", []],
    ["1", "40", []],
    ["1", "b", []],
  ])("lineKeyRange(%s, %s)", (a, b, expected) => {
    expect(lineKeyRange(a, b)).toEqual(expected);
  });
});
