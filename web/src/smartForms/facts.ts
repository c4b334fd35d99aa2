// Facts from supporting documents: the built-in catalogue, the line index of the documents,
// the rules that read one fact from one line, the decision found / missing / conflict, and the
// fills of a template from documents, a fact packet or the rows of a batch table.
import { RESERVED_KEYS, isPlainObject, own, parseAmount, parseDate } from "./expressions";
import { buildFillResult, createFactPacket, parseBatchTableText, validateTemplate } from "./templates";
import type { AiComplete, Citation, FactDefinition, FactRecord, FactPacket, FillResult, FormTemplate, IndexedLine, SupportingDocument } from "./types";

type Row = [string, string, FactDefinition["entity"], FactDefinition["type"], boolean, string[]];
const CATALOGUE: Row[] = [
  ["person.full_name", "Full Legal Name", "applicant", "string", false, ["full name", "legal name", "name of individual", "applicant name", "employee name", "taxpayer name", "print name", "patient name", "student name"]],
  ["person.first_name", "First / Given Name", "applicant", "string", false, ["first name", "given name", "forename"]],
  ["person.middle_name", "Middle Name or Initial", "applicant", "string", false, ["middle name", "middle initial", "m.i."]],
  ["person.last_name", "Last / Family Name", "applicant", "string", false, ["last name", "surname", "family name"]],
  ["person.dob", "Date of Birth", "applicant", "date", true, ["date of birth", "birth date", "dob", "born on"]],
  ["person.ssn", "Social Security / National ID Number", "applicant", "ssn", true, ["social security number", "ssn", "social security", "national insurance", "taxpayer identification", "tin"]],
  ["person.email", "Email Address", "applicant", "email", false, ["email address", "e-mail", "email", "electronic mail"]],
  ["person.phone", "Phone / Mobile Number", "applicant", "phone", false, ["phone number", "telephone", "mobile number", "daytime phone", "cell phone", "contact number"]],
  ["person.address.street", "Street Address", "applicant", "string", false, ["street address", "home address", "mailing address", "residence address", "address (number, street", "street, apt"]],
  ["person.address.city", "City / Town", "applicant", "string", false, ["city or town", "city", "town", "municipality"]],
  ["person.address.state", "State / Province / Region", "applicant", "string", false, ["state or province", "state", "province", "county"]],
  ["person.address.postal_code", "ZIP / Postal Code", "applicant", "string", false, ["zip code", "postal code", "postcode", "zip"]],
  ["person.address.country", "Country", "applicant", "string", false, ["country", "nation", "country of residence"]],
  ["person.filing_status", "Tax / Marital Status", "applicant", "string", false, ["filing status", "marital status", "tax classification"]],
  ["company.legal_name", "Company / Business Name", "organization", "string", false, ["business name", "company name", "organization name", "disregarded entity", "firm name"]],
  ["company.ein", "Employer Identification Number (EIN)", "organization", "ein", true, ["employer identification number", "ein", "federal tax id", "company registration"]],
  ["employment.employer_name", "Employer Name", "employer", "string", false, ["employer name", "employer's name", "current employer", "workplace"]],
  ["employment.job_title", "Job Title / Occupation", "employer", "string", false, ["job title", "occupation", "position", "role", "title"]],
  ["employment.monthly_income", "Monthly Gross Income", "employer", "currency", true, ["monthly income", "monthly gross", "monthly salary", "monthly pay", "monthly wage"]],
  ["employment.annual_income", "Annual Gross Income", "employer", "currency", true, ["annual income", "annual salary", "yearly income", "gross annual", "total annual income"]],
  ["tax.w2_wages", "W-2 Box 1 Wages, Tips, Other Compensation", "tax", "currency", true, ["wages, tips, other compensation", "box 1 wages", "w-2 wages", "total wages", "gross wages"]],
  ["tax.federal_withheld", "Federal Income Tax Withheld", "tax", "currency", true, ["federal income tax withheld", "box 2 federal", "federal tax withheld", "tax withheld"]],
  ["tax.state_withheld", "State Income Tax Withheld", "tax", "currency", true, ["state income tax", "state tax withheld", "box 17 state"]],
  ["tax.deductions", "Total Deductions / Adjustments", "tax", "currency", true, ["total deductions", "standard deduction", "itemized deductions", "adjustments to income", "deductions"]],
  ["bank.routing_number", "Bank Routing Number", "bank", "string", true, ["routing number", "aba routing", "sort code", "bank routing"]],
  ["bank.account_number", "Bank Account Number", "bank", "string", true, ["account number", "bank account", "iban", "checking account"]],
];

export const CANONICAL_FACTS: readonly FactDefinition[] = Object.freeze(
  CATALOGUE.map(([id, label, entity, type, highStakes, synonyms]) => Object.freeze({ id, label, entity, type, highStakes, synonyms: Object.freeze(synonyms) as unknown as string[] })),
);

export function canonicalFact(id: string): FactDefinition | undefined {
  return CANONICAL_FACTS.find((f) => f.id === id);
}

// A fresh, writable copy of a fact definition.
export function copyFact(fact: FactDefinition): FactDefinition {
  return { id: fact.id, label: fact.label, entity: fact.entity, type: fact.type, highStakes: fact.highStakes, synonyms: [...fact.synonyms] };
}

const LINE_END = /\r\n|\r|\n/;

export function indexSupportingDocuments(documents: SupportingDocument[] = []): IndexedLine[] {
  const lines: IndexedLine[] = [];
  documents.forEach((doc, n) => {
    const docId = typeof doc?.id === "string" && doc.id !== "" ? doc.id : `doc_${n + 1}`;
    const fileName = typeof doc?.fileName === "string" && doc.fileName !== "" ? doc.fileName : typeof doc?.name === "string" && doc.name !== "" ? doc.name : `Document_${n + 1}`;
    let cells = Array.isArray(doc?.tableCells) ? doc.tableCells : null;
    if (!cells && /\.(csv|tsv)$/i.test(fileName) && typeof doc?.text === "string") cells = parseBatchTableText(doc.text).flatMap((row) => row.document.tableCells);
    if (cells) {
      for (const cell of cells) {
        const header = String(own(cell, "header") ?? "").trim();
        const value = String(own(cell, "value") ?? "").trim();
        const row = Number(own(cell, "row"));
        if (!header || !value) continue;
        lines.push({ docId, fileName, page: 1, lineNumber: row, text: `${header}: ${value}`, bbox: null, tableHeader: header, tableValue: value, tableRow: row, tableColumn: Number(own(cell, "column")) });
      }
      return;
    }
    if (Array.isArray(doc?.pages) && doc.pages.length > 0) {
      for (const entry of doc.pages) {
        const page = Number(own(entry, "page") ?? 1) || 1;
        const pageLines = own(entry, "lines");
        const pageText = own(entry, "text");
        if (Array.isArray(pageLines)) {
          pageLines.forEach((line, k) => {
            const raw = typeof line === "string" ? line : own(line, "text");
            const text = typeof raw === "string" ? raw.trim() : "";
            if (!text) return;
            const bbox = own(line, "bbox");
            lines.push({ docId, fileName, page, lineNumber: k + 1, text, bbox: Array.isArray(bbox) ? (bbox as number[]) : null });
          });
        } else if (typeof pageText === "string") {
          pageText
            .split(LINE_END)
            .map((l) => l.trim())
            .filter(Boolean)
            .forEach((text, k) => lines.push({ docId, fileName, page, lineNumber: k + 1, text, bbox: null }));
        }
      }
      return;
    }
    if (typeof doc?.text === "string") {
      doc.text
        .split(LINE_END)
        .map((l) => l.trim())
        .filter(Boolean)
        .forEach((text, k) => lines.push({ docId, fileName, page: 1, lineNumber: k + 1, text, bbox: null }));
    }
  });
  return lines;
}

// Lower case that keeps every position of the text where it was.
function lowerInPlace(text: string): string {
  let out = "";
  for (const ch of text) {
    const lower = ch.toLowerCase();
    out += lower.length === ch.length ? lower : ch;
  }
  return out;
}

const WORD_CHAR = /[\p{L}\p{N}_]/u;

type Match = { index: number; length: number; synonym: string };

// The first whole-phrase occurrence of a lower-cased needle in a lower-cased haystack.
function findPhrase(haystack: string, needle: string): number {
  let from = 0;
  while (needle && from <= haystack.length) {
    const index = haystack.indexOf(needle, from);
    if (index < 0) return -1;
    const before = index === 0 ? "" : haystack[index - 1];
    const after = haystack[index + needle.length] ?? "";
    if ((before === "" || !WORD_CHAR.test(before)) && (after === "" || !WORD_CHAR.test(after))) return index;
    from = index + 1;
  }
  return -1;
}

// Lower-cased synonyms, longest first, kept per synonym list while the list is unchanged.
const orderedCache = new WeakMap<readonly string[], { length: number; lowered: { text: string; synonym: string }[] }>();
function lowered(synonyms: readonly string[]): { text: string; synonym: string }[] {
  const cached = orderedCache.get(synonyms);
  if (cached && cached.length === synonyms.length) return cached.lowered;
  const list = synonyms
    .filter((s): s is string => typeof s === "string" && s !== "")
    .map((synonym) => ({ text: lowerInPlace(synonym), synonym }))
    .sort((a, b) => b.synonym.length - a.synonym.length);
  orderedCache.set(synonyms, { length: synonyms.length, lowered: list });
  return list;
}

export function matchSynonym(text: string, synonyms: readonly string[]): Match | null {
  const haystack = lowerInPlace(String(text ?? ""));
  let best: Match | null = null;
  for (const synonym of synonyms) {
    const needle = lowerInPlace(String(synonym ?? ""));
    const index = findPhrase(haystack, needle);
    if (index < 0) continue;
    if (!best || index < best.index || (index === best.index && needle.length > best.length)) best = { index, length: needle.length, synonym: String(synonym) };
  }
  return best;
}

// The longest of the synonyms found in the text, lower-cased once ("" when none).
export function longestSynonymIn(text: string, synonyms: readonly string[]): number {
  const haystack = lowerInPlace(text);
  for (const { text: needle } of lowered(synonyms)) if (findPhrase(haystack, needle) >= 0) return needle.length;
  return 0;
}

const SECONDARY = /(?<![\p{L}\p{N}_])(?:spouse|referee\s*\d*|reference\s*\d*|preparer|co(?:[ _-])?investigator|grants? officer|advisor|supervisor|emergency)(?![\p{L}\p{N}_])|(?<![\p{L}\p{N}_])(?:prior|previous)[_\s]/iu;

export function isSecondaryPersonLabel(text: string): boolean {
  return SECONDARY.test(String(text ?? ""));
}

const words = (list: string) => new RegExp(`(?<![\\p{L}\\p{N}_])(?:${list})(?![\\p{L}\\p{N}_])`, "iu");
const JOB_TITLE_SKIP = words("thesis|dissertation|project|current job|current role|prior|referee");
const EMPLOYER_SKIP = words("awarding|university|referee|prior|previous|host");
const EMPLOYER_KEEP = words("employer|workplace");
const LIST_MARKER = /^\s*(?:[-*•]|\d+[.)]|[A-Za-z][.)]|(?:box|line)\s*\d+[A-Za-z]?|(?:section|part)\s*\d+)\s*/i;

interface PreparedLine {
  source: string;
  text: string;
  colon: number;
  boxed: boolean;
  ticked: boolean;
  haystack: string;
  secondary: boolean;
  jobTitleSkip: boolean;
  employerSkip: boolean;
}

// What a line gives every fact alike, worked out once per line (extraction tries every fact
// on one line before the next).
let lastLine: PreparedLine | null = null;
function prepareLine(line: string): PreparedLine {
  if (lastLine && lastLine.source === line) return lastLine;
  const colon = line.indexOf(":");
  const text = colon >= 0 ? line.slice(0, colon).replace(/_/g, " ") + line.slice(colon) : line.replace(/_/g, " ");
  const label = colon >= 0 ? text.slice(0, colon).trim() : "";
  lastLine = {
    source: line,
    text,
    colon,
    boxed: /^(?:\[[xX✓✔ ]\]|[✓✔☑☐])\s/.test(text),
    ticked: /^\s*(?:\[[xX✓✔]\]|[✓✔☑])/.test(text),
    haystack: lowerInPlace(text),
    secondary: isSecondaryPersonLabel(label),
    jobTitleSkip: JOB_TITLE_SKIP.test(label),
    employerSkip: EMPLOYER_SKIP.test(label) && !EMPLOYER_KEEP.test(label),
  };
  return lastLine;
}

export function readFactFromLine(line: string, fact: FactDefinition): string | null {
  const { text, colon, boxed, ticked, haystack, secondary, jobTitleSkip, employerSkip } = prepareLine(String(line ?? ""));
  if (fact.type !== "boolean" && boxed) return null;
  if (!fact.id.startsWith("custom.") && secondary) return null;
  if (fact.id === "employment.job_title" && jobTitleSkip) return null;
  if (fact.id === "employment.employer_name" && employerSkip) return null;
  for (const { text: needle, synonym } of lowered(Array.isArray(fact.synonyms) && fact.synonyms.length > 0 ? fact.synonyms : [fact.label])) {
    const index = findPhrase(haystack, needle);
    if (index < 0) continue;
    const match = { index, length: needle.length };
    if (fact.type === "boolean") {
      if (text.slice(0, match.index).includes(":") || ticked) return "true";
    }
    if (colon >= 0 && match.index > colon) continue;
    if (colon >= 0 && match.index < colon && fact.type !== "boolean") {
      const between = text.slice(match.index + match.length, colon).replace(/\([^)]*\)/g, "");
      if (/[\p{L}\p{N}]/u.test(between)) continue;
      if (!/\s/.test(synonym.trim())) {
        const before = text.slice(0, match.index).replace(LIST_MARKER, "");
        if (/\p{L}/u.test(before)) continue;
      }
    }
    const after = text.slice(match.index + match.length).replace(/^[\s:=-]+/, "");
    if (!after) continue;
    const value = readFactValue(after, fact);
    if (value !== null) return value;
  }
  return null;
}

const DATE_IN_TEXT = /(?<![\d])(?:\d{4}[-/.]\d{1,2}[-/.]\d{1,2}|\d{1,2}[-/.]\d{1,2}[-/.]\d{4})(?!\d)|[A-Za-z]{3,9} +\d{1,2},? +\d{4}(?!\d)|(?<!\d)\d{1,2} +[A-Za-z]{3,9} +\d{4}(?!\d)/g;

export function readFactValue(input: string, fact: Pick<FactDefinition, "type">): string | null {
  const text = String(input ?? "");
  switch (fact.type) {
    case "currency": {
      const match = /[$£€]?\s*-?\d[\d,.]*/.exec(text);
      if (!match) return null;
      const amount = parseAmount(match[0].replace(/[.,]+$/, ""));
      return amount === null ? null : amount.toFixed(2);
    }
    case "date": {
      for (const match of text.matchAll(DATE_IN_TEXT)) if (parseDate(match[0])) return match[0];
      return null;
    }
    case "ssn": {
      const match = /\*\*\*-\*\*-\d{4}(?!\d)|(?<!\d)\d{3}-\d{2}-\d{4}(?!\d)|(?<!\d)\d{9}(?!\d)/.exec(text);
      return match ? match[0] : null;
    }
    case "ein": {
      const match = /(?<!\d)\d{2}-\d{7}(?!\d)/.exec(text);
      return match ? match[0] : null;
    }
    case "email": {
      const match = /[A-Za-z0-9._%+-]+@[A-Za-z0-9-]+(?:\.[A-Za-z0-9-]+)*\.[A-Za-z]{2,}/.exec(text);
      return match ? match[0] : null;
    }
    case "phone": {
      const match = /\+?\d[\d\s().-]{6,18}\d/.exec(text);
      return match ? match[0] : null;
    }
    default: {
      let end = text.length;
      const cuts = [text.indexOf("|"), text.search(/;(?=[A-Za-z0-9 /()&-]{2,32}:(?:\s|$))/), text.search(/\s{3,}/)];
      for (const cut of cuts) if (cut >= 0 && cut < end) end = cut;
      const piece = text.slice(0, end).trim();
      return piece === "" ? null : piece;
    }
  }
}

export function normaliseFactValue(value: unknown, type: string): string {
  const text = String(value ?? "").trim();
  if (!text) return "";
  switch (type) {
    case "currency": {
      const amount = parseAmount(text);
      return amount === null ? text.toLowerCase() : amount.toFixed(2);
    }
    case "date": {
      const date = parseDate(text);
      return date ? `${date.year}-${date.month}-${date.day}` : text.toLowerCase();
    }
    case "ssn":
    case "ein":
    case "phone":
      return text.includes("*") ? text : text.replace(/\D/g, "");
    default:
      return text.replace(/\s+/g, " ").toLowerCase();
  }
}

interface Candidate {
  value: string;
  citation: Citation;
}

function citationOf(line: IndexedLine): Citation {
  const citation: Citation = { docId: line.docId, fileName: line.fileName, page: line.page, lineNumber: line.lineNumber, quote: line.text, bbox: line.bbox ?? null };
  if (line.tableHeader !== undefined) {
    citation.tableHeader = line.tableHeader;
    citation.tableRow = line.tableRow;
    citation.tableColumn = line.tableColumn;
  }
  return citation;
}

const AI_ANSWER_FORMAT = 'Return JSON: {"extractions":[{"factId":"...","value":"...","lineIndex":1,"quote":"exact substring from that line"}]}';

// The text of an answer from its first "{" to its last "}", read as JSON (never evaluated).
export function jsonInAnswer(answer: unknown): unknown {
  const text = String(answer ?? "");
  const start = text.indexOf("{");
  const end = text.lastIndexOf("}");
  if (start < 0 || end < start) return null;
  return JSON.parse(text.slice(start, end + 1));
}

function plausible(fact: FactDefinition, value: string, quote: string): boolean {
  if (quote.includes(value)) return true;
  if (fact.type === "boolean" && /^(?:true|false|yes|no)$/i.test(value)) return true;
  if (fact.type === "currency") {
    const amount = parseAmount(value);
    if (amount === null) return false;
    return quote.replace(/[,$£€¥\s]/g, "").includes(String(Math.trunc(Math.abs(amount))));
  }
  return false;
}

async function askAssistant(aiComplete: AiComplete, lines: IndexedLine[], list: FactDefinition[], wanted: FactDefinition[], candidates: Map<string, Candidate[]>): Promise<void> {
  const prompt = [
    "Extract ONLY facts explicitly stated in the numbered lines below. Never guess or calculate.",
    "Facts requested:",
    wanted.map((f) => `- ${f.id}: ${f.label} (${f.type})`).join("\n"),
    "Source lines:",
    lines
      .slice(0, 400)
      .map((l, i) => `[L${i + 1} | ${l.fileName} p.${l.page}:${l.lineNumber}] ${l.text}`)
      .join("\n"),
    AI_ANSWER_FORMAT,
  ].join("\n\n");
  try {
    const answer = jsonInAnswer(await aiComplete(prompt));
    const extractions = own(answer, "extractions");
    if (!Array.isArray(extractions)) return;
    for (const extraction of extractions) {
      const index = own(extraction, "lineIndex");
      const line = Number.isInteger(index) ? lines[(index as number) - 1] : undefined;
      if (!line || line.tableHeader !== undefined) continue;
      const quote = typeof own(extraction, "quote") === "string" ? (own(extraction, "quote") as string).trim() : "";
      const rawValue = own(extraction, "value");
      let value = typeof rawValue === "string" || typeof rawValue === "number" || typeof rawValue === "boolean" ? String(rawValue).trim() : "";
      const factId = own(extraction, "factId");
      const fact = list.find((f) => f.id === factId);
      if (!quote || !line.text.includes(quote) || !value || !fact || !plausible(fact, value, quote)) continue;
      if (fact.type === "currency") {
        const amount = parseAmount(value);
        if (amount !== null) value = amount.toFixed(2);
      }
      candidates.get(fact.id)!.push({ value, citation: citationOf(line) });
    }
  } catch {
    // The rules' candidates stand.
  }
}

export interface ExtractionResult {
  factsById: Record<string, FactRecord>;
  facts: FactRecord[];
  indexedLineCount: number;
}

export async function extractFactsFromDocuments({
  template = null,
  documents = [],
  aiComplete = null,
}: { template?: FormTemplate | null; documents?: SupportingDocument[]; aiComplete?: AiComplete | null } = {}): Promise<ExtractionResult> {
  const lines = indexSupportingDocuments(documents);
  const list: FactDefinition[] = Array.isArray(template?.facts) && template.facts.length > 0 ? [...template.facts] : CANONICAL_FACTS.map(copyFact);
  const has = (id: string) => list.some((f) => f.id === id);
  if ((has("person.first_name") || has("person.last_name")) && !has("person.full_name")) list.push(copyFact(canonicalFact("person.full_name")!));
  const candidates = new Map<string, Candidate[]>(list.map((f) => [f.id, []]));
  for (const line of lines) {
    for (const fact of list) {
      let value: string | null = null;
      if (line.tableHeader !== undefined) {
        const synonyms = Array.isArray(fact.synonyms) && fact.synonyms.length > 0 ? fact.synonyms : [fact.label];
        if (matchSynonym(line.tableHeader.replace(/_/g, " "), synonyms)) value = readFactValue(line.tableValue ?? "", fact);
      } else value = readFactFromLine(line.text, fact);
      if (value !== null) candidates.get(fact.id)!.push({ value, citation: citationOf(line) });
    }
  }
  const wanted = list.filter((f) => candidates.get(f.id)!.length === 0);
  if (typeof aiComplete === "function" && lines.length > 0 && wanted.length > 0) await askAssistant(aiComplete, lines, list, wanted, candidates);

  const full = candidates.get("person.full_name");
  if (full && full.length === 1) {
    const parts = full[0].value.split(/ +/).filter(Boolean);
    if (parts.length >= 2) {
      for (const [id, word] of [["person.first_name", parts[0]], ["person.last_name", parts[parts.length - 1]]] as const) {
        const own = candidates.get(id);
        if (own && own.length === 0) own.push({ value: word, citation: full[0].citation });
      }
    }
  }

  const factsById: Record<string, FactRecord> = Object.create(null);
  const facts: FactRecord[] = [];
  for (const fact of list) {
    let found = candidates.get(fact.id)!;
    const head = { id: fact.id, label: fact.label, type: fact.type, highStakes: fact.highStakes === true };
    let record: FactRecord;
    const where = (c: Candidate) => `${c.citation.fileName} p.${c.citation.page} L${c.citation.lineNumber}`;
    if (fact.type === "ssn" && found.length > 0 && found.every((c) => c.value.includes("*"))) {
      record = { ...head, status: "missing", value: null, citations: found.map((c) => c.citation), reason: `Only masked value (${found[0].value}) found in ${where(found[0])} — left blank for manual entry.` };
    } else {
      if (fact.type === "ssn") found = found.filter((c) => !c.value.includes("*"));
      if (found.length === 0) {
        record = { ...head, status: "missing", value: null, citations: [], reason: `Not found in supporting documents (${fact.label}).` };
      } else {
        const groups = new Map<string, Candidate[]>();
        for (const candidate of found) {
          const key = normaliseFactValue(candidate.value, fact.type);
          if (!groups.has(key)) groups.set(key, []);
          groups.get(key)!.push(candidate);
        }
        const grouped = [...groups.values()];
        if (grouped.length > 1) {
          const conflictValues = grouped.map((g) => `${g[0].value} (${where(g[0])})`);
          record = {
            ...head,
            status: "conflict",
            value: null,
            citations: grouped.map((g) => g[0].citation),
            conflictValues,
            reason: `Supporting documents disagree on ${fact.label}: ${conflictValues.join(" vs. ")}. Left blank so you can choose.`,
          };
        } else {
          const group = grouped[0];
          const first = group[0].citation;
          record = { ...head, status: "found", value: group[0].value, citations: group.map((c) => c.citation), reason: `Verified in ${first.fileName} (p.${first.page}, L${first.lineNumber}).` };
        }
      }
    }
    factsById[fact.id] = record;
    facts.push(record);
  }
  return { factsById, facts, indexedLineCount: lines.length };
}

// Fact records of a packet read from a file or storage, by id: only objects with a usable id.
function packetRecords(packet: unknown): FactRecord[] {
  const facts = own(packet, "facts");
  if (!Array.isArray(facts)) return [];
  return facts.filter((r): r is FactRecord => isPlainObject(r) && typeof r.id === "string" && !RESERVED_KEYS.has(r.id));
}

export async function fillFormWithTemplate({
  template,
  documents = [],
  factPacket = null,
  aiComplete = null,
}: {
  template: unknown;
  documents?: SupportingDocument[];
  factPacket?: FactPacket | null;
  aiComplete?: AiComplete | null;
}): Promise<FillResult & { factPacket: FactPacket }> {
  validateTemplate(template);
  const docs = Array.isArray(documents) ? documents : [];
  if (docs.length > 0 && factPacket) throw new Error("Choose either supporting documents or a saved fact packet for this fill.");
  let records: FactRecord[];
  const fromPacket = packetRecords(factPacket);
  if (factPacket && fromPacket.length > 0) records = fromPacket;
  else records = (await extractFactsFromDocuments({ template, documents: docs, aiComplete })).facts;
  const byId: Record<string, FactRecord> = Object.create(null);
  for (const record of records) byId[record.id] = record;
  const result = buildFillResult(template, byId);
  return { ...result, factPacket: createFactPacket(records, template.title) };
}

export interface BatchResult {
  index: number;
  name: string;
  values: FillResult["values"];
  buckets: FillResult["buckets"];
  filledCount: number;
  conflictCount: number;
  missingCount: number;
}

export async function batchFillFormWithTemplate({
  template,
  packets = [],
  csvText = "",
}: {
  template: unknown;
  packets?: { name?: string; documents?: SupportingDocument[]; factPacket?: FactPacket | null }[];
  csvText?: string;
}): Promise<{ totalPackets: number; results: BatchResult[] }> {
  const entries = csvText ? parseBatchTableText(csvText).map((row) => ({ name: row.rowName, documents: [row.document] as SupportingDocument[], factPacket: null })) : Array.isArray(packets) ? packets : [];
  const results: BatchResult[] = [];
  for (let i = 0; i < entries.length; i += 1) {
    const entry = entries[i];
    const filled = await fillFormWithTemplate({ template, documents: entry.documents ?? [], factPacket: entry.factPacket ?? null });
    results.push({
      index: i + 1,
      name: typeof entry.name === "string" && entry.name !== "" ? entry.name : `Client_${i + 1}`,
      values: filled.values,
      buckets: filled.buckets,
      filledCount: filled.buckets.fromDocuments.length + filled.buckets.workedOut.length,
      conflictCount: filled.buckets.flagged.filter((e) => e.flagType === "conflict").length,
      missingCount: filled.buckets.flagged.filter((e) => e.flagType === "missing").length,
    });
  }
  return { totalPackets: entries.length, results };
}
