// Templates: their check, the fill of a template from fact records with its audit, fact
// packets, the template's self-test over synthetic facts, and the batch table reader.
import { MAX_VALUE_CHARS, RESERVED_KEYS, evaluateTemplateAst, isPlainObject, own, validateTemplateExpression } from "./expressions";
import type { AuditEntry, BatchRow, Citation, ExpressionContext, FactRecord, FactPacket, FillResult, FormTemplate, TemplateVerification } from "./types";

const UNSUPPORTED_TEMPLATE = "Choose a supported form template with 1 to 1,000 fields.";
const BAD_FACT = "Invalid or duplicate template fact.";
const BAD_FIELD = "Invalid or duplicate template field.";
const OUTPUT_LIMIT = "The filled form exceeds the safe text output limit.";
const MAX_OUTPUT_CHARS = 1_000_000;

export function validateTemplate(template: unknown): asserts template is FormTemplate {
  const facts = own(template, "facts");
  const fields = own(template, "fields");
  if (!isPlainObject(template) || own(template, "schemaVersion") !== 1 || !Array.isArray(facts) || !Array.isArray(fields) || fields.length < 1 || fields.length > 1000 || facts.length > 1000) {
    throw new Error(UNSUPPORTED_TEMPLATE);
  }
  const factIds = new Set<string>();
  for (const fact of facts) {
    const id = own(fact, "id");
    if (!isPlainObject(fact) || typeof id !== "string" || RESERVED_KEYS.has(id) || factIds.has(id) || !Array.isArray(own(fact, "synonyms"))) throw new Error(BAD_FACT);
    factIds.add(id);
  }
  const names = new Set<string>();
  for (const field of fields) {
    const name = own(field, "pdfFieldName");
    const required = own(field, "requiredFacts");
    if (
      !isPlainObject(field) ||
      typeof name !== "string" ||
      name === "" ||
      name.length > 256 ||
      RESERVED_KEYS.has(name) ||
      names.has(name) ||
      !Array.isArray(required) ||
      !required.every((id) => typeof id === "string" && factIds.has(id))
    ) {
      throw new Error(BAD_FIELD);
    }
    names.add(name);
    validateTemplateExpression(own(field, "expr"));
  }
}

function citationsOf(record: unknown): Citation[] {
  const citations = own(record, "citations");
  return Array.isArray(citations) ? (citations.filter(isPlainObject) as unknown as Citation[]) : [];
}

const CHECKED = new Set(["yes", "true", "1", "checked"]);
const UNCHECKED = new Set(["no", "false", "0", "unchecked"]);

export function buildFillResult(template: FormTemplate, factsById: Record<string, unknown>): FillResult {
  const values: Record<string, string | boolean> = Object.create(null);
  const auditByField: Record<string, AuditEntry> = Object.create(null);
  const fieldValuesByName: Record<string, unknown> = Object.create(null);
  const buckets: FillResult["buckets"] = { fromDocuments: [], workedOut: [], flagged: [] };
  let total = 0;
  for (const rule of template.fields) {
    const name = rule.pdfFieldName;
    const label = typeof rule.label === "string" && rule.label !== "" ? rule.label : name;
    const checkbox = rule.fieldType === "checkbox";
    const calculated = rule.category === "calculated";
    const citationText = typeof rule.ruleCitation === "string" ? rule.ruleCitation : "";
    const context: ExpressionContext = { factsById, fieldValuesByName, trace: [], usedFacts: [], conflicts: [], missing: [] };
    let result = evaluateTemplateAst(rule.expr, context);
    if (checkbox && result !== null && typeof result !== "boolean") {
      const word = String(result).trim().toLowerCase();
      if (CHECKED.has(word)) result = true;
      else if (UNCHECKED.has(word)) result = false;
      else {
        result = null;
        context.missing.push("unrecognised_checkbox_value");
      }
    }
    const used = [...new Set(context.usedFacts)];
    const records = used.map((id) => own(factsById, id)).filter(isPlainObject);
    const citations = records.flatMap(citationsOf);
    const highStakes = rule.highStakes === true || records.some((r) => own(r, "highStakes") === true);
    let missingReason = "";
    for (const record of records) {
      const reason = own(record, "reason");
      if (own(record, "status") === "missing" && typeof reason === "string") missingReason = reason;
    }
    const blank = checkbox ? false : "";
    const base = { pdfFieldName: name, label };
    let entry: AuditEntry;
    if (context.conflicts.length > 0) {
      const reasons = context.conflicts.map((c) => c.reason || c.conflictValues.join(" vs ")).join("; ");
      entry = {
        ...base,
        bucket: "flagged",
        flagType: "conflict",
        status: "blank_conflict",
        value: "",
        highStakes,
        ruleCitation: citationText,
        explanation: calculated ? `Worked-out field left blank because an input fact has conflicting values across documents: ${reasons}` : reasons,
        citations,
      };
      values[name] = blank;
      buckets.flagged.push(entry);
    } else if (result === null || result === undefined || result === "" || context.missing.length > 0) {
      entry = {
        ...base,
        bucket: "flagged",
        flagType: "missing",
        status: "blank_missing",
        value: "",
        highStakes,
        ruleCitation: citationText,
        explanation: missingReason || `Left blank: no supporting document provided ${label}.`,
        citations,
      };
      values[name] = blank;
      buckets.flagged.push(entry);
    } else {
      const value: string | boolean = checkbox ? (result as boolean) : typeof result === "string" ? result : String(result);
      const length = typeof value === "string" ? value.length : 0;
      total += length;
      if (length > MAX_VALUE_CHARS || total > MAX_OUTPUT_CHARS) throw new Error(OUTPUT_LIMIT);
      fieldValuesByName[name] = value;
      values[name] = value;
      const first = citations[0];
      const explanation = calculated
        ? `Worked out (${context.trace.length > 0 ? context.trace.join("; ") : citationText})`
        : first
          ? `From ${first.fileName} p.${first.page} L${first.lineNumber}`
          : "Filled from supporting documents";
      entry = {
        ...base,
        bucket: calculated ? "worked_out" : "from_documents",
        status: "filled",
        value,
        highStakes,
        ruleCitation: citationText,
        calculationTrace: context.trace.length > 0 ? context.trace.join(" → ") : null,
        explanation,
        citations,
      };
      (calculated ? buckets.workedOut : buckets.fromDocuments).push(entry);
      if (highStakes) {
        buckets.flagged.push({
          ...entry,
          flagType: "high_stakes_review",
          explanation: `High-stakes field (${label}): please confirm value "${String(value)}" against ${first?.fileName ?? "source document"}.`,
        });
      }
    }
    auditByField[name] = entry;
  }
  return { values, auditByField, buckets };
}

export function createFactPacket(records: Record<string, FactRecord> | FactRecord[], label = "Verified Client Fact Packet"): FactPacket {
  const facts = Array.isArray(records) ? [...records] : Object.values(records);
  const fullName = facts.find((r) => isPlainObject(r) && r.id === "person.full_name");
  const name = fullName && fullName.value !== null && fullName.value !== undefined && fullName.value !== "" ? String(fullName.value) : "";
  return {
    schemaVersion: 1,
    packetId: `fact-packet-${Date.now()}`,
    label: name ? `${name} — Fact Packet` : label,
    createdAt: new Date().toISOString(),
    facts,
  };
}

function syntheticValue(id: string, type: string): string | boolean {
  if (id === "person.filing_status") return "Single";
  switch (type) {
    case "boolean":
      return true;
    case "currency":
      return "6250.00";
    case "date":
      return "1988-04-15";
    case "ssn":
      return "123-45-6789";
    case "ein":
      return "12-3456789";
    case "email":
      return "jordan.sample@example.com";
    case "phone":
      return "+1 555 010 0199";
    default:
      return "Jordan Sample";
  }
}

function syntheticRecord(fact: FormTemplate["facts"][number], value: string | boolean, fileName: string, line: number): FactRecord {
  return {
    id: fact.id,
    label: fact.label,
    type: fact.type,
    highStakes: fact.highStakes === true,
    status: "found",
    value,
    citations: [{ docId: "synthetic", fileName, page: 1, lineNumber: line, quote: `${fact.label}: ${String(value)}`, bbox: null }],
    reason: `Verified in ${fileName} (p.1, L${line}).`,
  };
}

const filled = (value: unknown) => value !== "" && value !== false && value !== undefined;

export function verifyFormTemplate(template: unknown): TemplateVerification {
  try {
    validateTemplate(template);
  } catch (error) {
    return { passed: false, casesTested: 0, rulesVerified: 0, filledInFullSyntheticCase: 0, warnings: [messageOf(error)] };
  }
  const warnings: string[] = [];
  let cases = 0;
  try {
    const facts = template.facts;
    const full: Record<string, FactRecord> = Object.create(null);
    for (const fact of facts) full[fact.id] = syntheticRecord(fact, syntheticValue(fact.id, fact.type), "Synthetic_Test.pdf", 1);
    const fullResult = buildFillResult(template, full);
    cases += 1;
    const filledCount = Object.values(fullResult.auditByField).filter((e) => e.status === "filled").length;

    const highStakes = new Set(facts.filter((f) => f.highStakes === true).map((f) => f.id));
    const conflicted: Record<string, FactRecord> = Object.create(null);
    for (const fact of facts) {
      conflicted[fact.id] = highStakes.has(fact.id)
        ? {
            ...full[fact.id],
            status: "conflict",
            value: null,
            conflictValues: ["88,750.00 (Worksheet p.1)", "88,570.00 (Form W-2c p.1)"],
            reason: "Documents disagree on amount.",
          }
        : full[fact.id];
    }
    const conflictResult = buildFillResult(template, conflicted);
    cases += 1;
    for (const field of template.fields) {
      if (field.requiredFacts.some((id) => highStakes.has(id)) && filled(conflictResult.values[field.pdfFieldName])) {
        warnings.push(`Field "${field.label || field.pdfFieldName}" did not blank out when high-stakes input conflicted.`);
      }
    }

    const ssn = facts.find((f) => f.id === "person.ssn");
    if (ssn) {
      const masked: Record<string, FactRecord> = Object.create(null);
      for (const fact of facts) masked[fact.id] = full[fact.id];
      masked[ssn.id] = syntheticRecord(ssn, "***-**-6789", "Masked_Tax_Transcript.pdf", 4);
      const maskedResult = buildFillResult(template, masked);
      cases += 1;
      for (const field of template.fields) {
        if (field.requiredFacts.includes(ssn.id) && filled(maskedResult.values[field.pdfFieldName])) warnings.push(`Masked identifier filled field "${field.pdfFieldName}".`);
      }
    }

    const emptyResult = buildFillResult(template, Object.create(null));
    cases += 1;
    for (const field of template.fields) {
      if (filled(emptyResult.values[field.pdfFieldName])) warnings.push(`Field "${field.pdfFieldName}" produced a non-empty value when all facts were missing.`);
    }
    return { passed: warnings.length === 0, casesTested: cases, rulesVerified: template.fields.length, filledInFullSyntheticCase: filledCount, warnings };
  } catch (error) {
    return { passed: false, casesTested: cases, rulesVerified: 0, filledInFullSyntheticCase: 0, warnings: [messageOf(error)] };
  }
}

export function messageOf(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}

const MAX_TABLE_CHARS = 1_048_576;
const MAX_COLUMNS = 100;
const MAX_KEPT_ROWS = 1001;

export function parseBatchTableText(input: string): BatchRow[] {
  let source = String(input ?? "");
  if (source.charCodeAt(0) === 0xfeff) source = source.slice(1);
  if (source.length > MAX_TABLE_CHARS) throw new Error("Use a batch table smaller than 1 MB.");
  const firstLineEnd = source.search(/[\r\n]/);
  const firstLine = firstLineEnd < 0 ? source : source.slice(0, firstLineEnd);
  const separator = firstLine.includes("\t") ? "\t" : ",";
  const invalid = "Invalid quoting in batch table.";

  const rows: string[][] = [];
  let row: string[] = [];
  let cell = "";
  let quoted = false;
  let closed = false;
  let started = false;
  const endCell = () => {
    row.push(cell.trim());
    cell = "";
    closed = false;
    if (row.length > MAX_COLUMNS) throw new Error("Use no more than 100 columns.");
  };
  const endRow = () => {
    endCell();
    if (row.some((c) => c !== "")) {
      rows.push(row);
      if (rows.length > MAX_KEPT_ROWS) throw new Error("Use no more than 1,000 batch rows.");
    }
    row = [];
    started = false;
  };
  for (let i = 0; i < source.length; i += 1) {
    const ch = source[i];
    if (quoted) {
      if (ch === '"') {
        if (source[i + 1] === '"') {
          cell += '"';
          i += 1;
        } else {
          quoted = false;
          closed = true;
        }
      } else cell += ch;
      continue;
    }
    if (ch === separator) {
      endCell();
      started = true;
    } else if (ch === "\r" || ch === "\n") {
      if (ch === "\r" && source[i + 1] === "\n") i += 1;
      endRow();
    } else if (ch === '"') {
      if (closed || cell.trim() !== "") throw new Error(invalid);
      cell = "";
      quoted = true;
      started = true;
    } else if (closed) {
      if (ch !== " " && ch !== "\t") throw new Error(invalid);
    } else {
      cell += ch;
      started = true;
    }
  }
  if (quoted) throw new Error("Unclosed quoted cell in batch table.");
  if (started || cell !== "" || closed || row.length > 0) endRow();
  if (rows.length < 2) throw new Error("Provide a header and at least one batch row.");
  const header = rows[0];
  const seen = new Set<string>();
  for (const name of header) {
    const key = name.toLowerCase();
    if (name === "" || seen.has(key)) throw new Error("Batch headers must be non-empty and unique.");
    seen.add(key);
  }
  const result: BatchRow[] = [];
  for (let i = 1; i < rows.length; i += 1) {
    const cells = rows[i];
    if (cells.length !== header.length) throw new Error(`Batch row ${i + 1} has a different number of columns from the header.`);
    result.push({
      rowIndex: i,
      rowName: cells[0] || `Row_${i}`,
      document: {
        id: `batch_row_${i}`,
        fileName: `Batch_Table_Row_${i}.csv`,
        tableCells: header.map((h, c) => ({ header: h, value: cells[c], row: i + 1, column: c + 1 })),
      },
    });
  }
  return result;
}
