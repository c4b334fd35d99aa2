// Learning a template from a blank form: a human label for every field, the fact it asks for,
// the formulas its labels write ("Add lines 1 through 4"), and a citation for every rule.
import { own } from "./expressions";
import { CANONICAL_FACTS, canonicalFact, copyFact, isSecondaryPersonLabel, jsonInAnswer, longestSynonymIn } from "./facts";
import { verifyFormTemplate } from "./templates";
import type { AiComplete, FactDefinition, FieldRule, FormTemplate } from "./types";

export interface LearnField {
  name: string;
  label?: string;
  type?: string;
  value?: unknown;
  defaultValue?: unknown;
  page?: number;
  rect?: number[];
  readOnly?: boolean;
  maxLength?: number;
  [key: string]: unknown;
}

export interface LearnTextItem {
  text: string;
  x: number;
  y: number;
  width?: number;
  height?: number;
}

export interface LearnPage {
  page: number;
  items: LearnTextItem[];
  [key: string]: unknown;
}

interface LineRule {
  pdfFieldName: string;
  label: string;
  raw: unknown;
  requiredFacts: string[];
}

const words = (list: string) => new RegExp(`(?<![\\p{L}\\p{N}_])(?:${list})(?![\\p{L}\\p{N}_])`, "iu");
const ANNUAL = words("annual|yearly");
const DESCRIPTIVE = words("explain|describe|abstract|objectives|methodology|publications|achievements|responsibilities|justification|statement|notes");
const PAY_WORDS = words("income|salary|wage|gross|pay");
const SSN_PART_1 = words("part 1|first 3|area|box 1");
const SSN_PART_2 = words("part 2|middle 2|group|box 2");
const SSN_PART_3 = words("part 3|last 4|serial|box 3");
const SSN_WORD = words("ssn");
const GENERIC_LABEL_START = /^(?:f|text|field|check|box)\d/i;
const GENERIC_NAME = /^(?:topmost|(?:f|text|field|check|box|page_)\d)/i;
const FREE_TEXT = words("justification|explain|notes|summary|abstract|describe|objectives|methodology|publications|achievements|responsibilities|skills|confirm|authorize|consent|approve|signature");
const MONEY = words(
  "amount|income|wage|wages|salary|stipend|stipends|tax|taxable|fee|fees|total|subtotal|budget|cost|costs|overhead|deduction|deductions|contribution|contributions|donation|donations|credit|credits|payment|payments|refund|owed|interest|dividend|dividends|gains|royalties|buyout",
);
const HIGH_STAKES = words("ssn|tax|ein|income|wage|routing|account|amount|total|passport|budget|salary");
const ROLE_PREFIX = /^(?:referee|prior_|current_|spouse_|preparer_|pi_|host_|budget_|income_|deduction_|status_|type_|scheme_|compliance_|account_type_)/i;
const SHORT_ROLE_PREFIX = /^(?:referee|prior_|current_|spouse_|preparer_)/i;

function fieldName(field: LearnField): string {
  return typeof field.name === "string" ? field.name : "";
}

export function humanLabelFor(field: LearnField, items: LearnTextItem[] = []): string {
  const name = fieldName(field);
  const ownLabel = typeof field.label === "string" ? field.label.trim() : "";
  const base =
    ownLabel ||
    name
      .replace(/^topmostsubform\[\d+\]\.page\d+\[\d+\]\./i, "")
      .replace(/\[\d+\]$/, "")
      .replace(/[_.-]+/g, " ")
      .trim();
  if (ownLabel && ownLabel !== name && !GENERIC_LABEL_START.test(base)) return base;
  if (canonicalFactFor(base.replace(/_/g, " "), field)) return base.replace(/_/g, " ");
  let found = "";
  const rect = Array.isArray(field.rect) && field.rect.length >= 4 ? field.rect.map(Number) : null;
  if (rect && rect.every(Number.isFinite)) {
    const middle = (rect[1] + rect[3]) / 2;
    let best = Infinity;
    for (const item of items) {
      const text = typeof item?.text === "string" ? item.text : "";
      if (text.length < 2 || /^[_.\-\s]+$/.test(text)) continue;
      const dy = Math.abs(Number(item.y) - middle);
      const dx = rect[0] - Number(item.x);
      if (!(dy <= 28 && dx >= -20 && dx <= 280)) continue;
      const score = 2 * dy + Math.max(0, 0.4 * dx);
      if (score < best) {
        best = score;
        found = text.replace(/[\s:_]+$/, "").trim();
      }
    }
  }
  if (found) return GENERIC_LABEL_START.test(base) || base.length <= 4 ? `${found} (${base})` : found;
  return base || name;
}

const JOB_TITLE_PASS = words("thesis|dissertation|project|book|paper|article|course|grant|proposal|referee|reference id|ref id|dates|from to|location|achievements|responsibilities|summary|employer\\s*&\\s*role");
const COUNTRY_PASS = words("city\\s*(?:&|and|/)\\s*country|authorized|authorisation|authorization|work in|host country|visa|citizen");
const CITY_PASS = words("city\\s*(?:&|and|/)\\s*country");
const STATE_PASS = words("state core|state your|state whether|state the|united states|state\\s*/\\s*postcode|state\\s*/\\s*zip|abstract|summary");
const DEDUCTIONS_PASS = words("explain|notes|supplemental|pension|401k|uss|sipp|health|hsa|medical|charitable|charity|standard|itemized|add lines");
const FORMULA_LABEL = /(?<![\p{L}\p{N}_])(?:add lines?|sum of|if line)(?![\p{L}\p{N}_])|(?<![\p{L}\p{N}_])line\s*(?:\d{1,2}|[a-z])\s*(?:minus|plus|\+|-)/iu;
const FILING_STARTS = ["single", "married filing jointly", "married filing separately", "head of household", "qualifying widow"];

export function canonicalFactFor(label: string, field: LearnField): FactDefinition | null {
  const probe = `${String(label ?? "").toLowerCase()} ${fieldName(field).toLowerCase()}`.replace(/[_.]/g, " ");
  if (isSecondaryPersonLabel(probe) || FORMULA_LABEL.test(probe)) return null;
  if (field.type === "checkbox") {
    const lower = String(label ?? "").toLowerCase().trim();
    if (FILING_STARTS.some((s) => lower.startsWith(s)) || /filing status|marital status/.test(probe)) return canonicalFact("person.filing_status")!;
    return null;
  }
  if (String(label ?? "").length > 58 && !/w-2|p60|paye|withheld|gross wages/.test(probe)) return null;
  if (DESCRIPTIVE.test(probe)) return null;
  let best: FactDefinition | null = null;
  let bestLength = 0;
  for (const fact of CANONICAL_FACTS) {
    if (fact.id === "employment.job_title" && JOB_TITLE_PASS.test(probe)) continue;
    if (fact.id === "person.address.country" && COUNTRY_PASS.test(probe)) continue;
    if (fact.id === "person.address.city" && CITY_PASS.test(probe)) continue;
    if (fact.id === "person.address.state" && STATE_PASS.test(probe)) continue;
    if (fact.id === "tax.deductions" && DEDUCTIONS_PASS.test(probe)) continue;
    const length = longestSynonymIn(probe, fact.synonyms);
    if (length > bestLength) {
      best = fact;
      bestLength = length;
    }
  }
  return best;
}

const GENERIC_LABELS = new Set(["relationship", "email address", "email", "location", "dates", "dates from to", "date", "date signed", "title", "name", "full name", "phone", "telephone"]);
const GENERIC_WORDS = new Set([
  "title", "name", "date", "dates", "other", "state", "city", "country", "code", "type", "number", "amount", "total", "income", "org", "current", "prior", "previous", "recent", "most recent", "host", "role", "job",
]);
const NAME_ROLE_WORD = /^(referee \d+|prior role|current role|spouse|preparer|pi|host|grant|applicant|candidate|taxpayer|budget|income|deduction)(?![\p{L}\p{N}_])/iu;

function cleanedLabel(label: string): string {
  return label
    .replace(/\(s\)/gi, "s")
    .replace(/^\s*(?:\d{1,2}|[A-Za-z])(?:\.\s*|\s{2,})/, "")
    .replace(/\([^)]*\)/g, "")
    .replace(/[\s:_]+$/, "")
    .replace(/\s+/g, " ")
    .trim();
}

export function synonymsFor(field: LearnField, label: string): string[] {
  const out: string[] = [];
  const add = (phrase: string) => {
    const p = phrase.toLowerCase().replace(/\s+/g, " ").trim();
    if (p.length >= 2 && !out.includes(p)) out.push(p);
  };
  const text = String(label ?? "");
  const name = fieldName(field);
  const cleaned = cleanedLabel(text);
  const rolePrefix = SHORT_ROLE_PREFIX.test(name);
  if (!GENERIC_LABELS.has(cleaned.toLowerCase()) && (!rolePrefix || /^(?:referee|prior|current|spouse|preparer)/i.test(text.trim()))) {
    add(text);
    add(cleaned);
    add(cleaned.replace(/-/g, " "));
    if (/co-investigators/i.test(cleaned)) {
      add("co-investigators");
      add("co-investigator");
    }
    if (cleaned.includes("/")) {
      const parts = cleaned.split("/");
      add(`${parts[0].trim()} / ${parts[1].trim()}`);
    }
    for (const part of cleaned.split(/\/|&|(?<![\p{L}\p{N}_])(?:or|and)(?![\p{L}\p{N}_])/iu)) {
      const piece = part.trim().replace(/[,:;]+$/, "").trim();
      if (piece.length >= 6 && !GENERIC_WORDS.has(piece.toLowerCase())) add(piece);
      if (piece.includes(",")) {
        const pieces = piece.split(",").map((p) => p.trim());
        const two = `${pieces[0]}, ${pieces[1]}`;
        if (two.length >= 8 && !GENERIC_WORDS.has(two.toLowerCase())) add(two);
        if (pieces[0].length >= 8 && !GENERIC_WORDS.has(pieces[0].toLowerCase())) add(pieces[0]);
      }
    }
  } else if (!rolePrefix) add(text);
  if (name && !GENERIC_NAME.test(name)) {
    const spaced = name.replace(/[_.-]+/g, " ").replace(/([A-Za-z])(\d)/g, "$1 $2");
    add(spaced);
    add(name.replace(/[_.-]+/g, " "));
    const role = NAME_ROLE_WORD.exec(spaced.trim());
    if (role) add(`${role[1]} ${cleaned}`);
  }
  return out;
}

export function lineKeyRange(first: string, last: string): string[] {
  const a = String(first ?? "").trim();
  const b = String(last ?? "").trim();
  if (/^\d+$/.test(a) && /^\d+$/.test(b)) {
    const from = Number(a);
    const to = Number(b);
    if (to - from < 0 || to - from > 30) return [];
    return Array.from({ length: to - from + 1 }, (_, i) => String(from + i));
  }
  if (/^[A-Za-z]$/.test(a) && /^[A-Za-z]$/.test(b)) {
    const from = a.toUpperCase().charCodeAt(0);
    const to = b.toUpperCase().charCodeAt(0);
    if (to - from < 0 || to - from > 25) return [];
    return Array.from({ length: to - from + 1 }, (_, i) => String.fromCharCode(from + i));
  }
  return [];
}

const factNode = (id: string) => ({ op: "fact", id });
const currency = (value: unknown) => ({ op: "formatCurrency", decimals: 2, value });
const KEY = "(\\d{1,2}|[a-z])";

export interface LearnedRule {
  rule: FieldRule;
  raw?: unknown;
  customFact?: FactDefinition;
}

function unionFacts(parts: LineRule[], extra: string[] = []): string[] {
  const out: string[] = [];
  for (const id of [...parts.flatMap((p) => p.requiredFacts), ...extra]) if (!out.includes(id)) out.push(id);
  return out;
}

export function fieldRuleFor(
  field: LearnField,
  label: string,
  instructions: string,
  userNote: string,
  lineRules: Map<string, LineRule>,
  usedFacts: Set<string>,
): LearnedRule {
  const name = fieldName(field);
  const fieldType = typeof field.type === "string" ? field.type : "text";
  const probe = `${label} ${name}`.toLowerCase().replace(/_/g, " ");
  const context = `${instructions}\n${userNote}`.toLowerCase();
  const make = (category: FieldRule["category"], highStakes: boolean, requiredFacts: string[], expr: unknown, ruleCitation: string): FieldRule => ({
    pdfFieldName: name,
    label,
    fieldType,
    category,
    highStakes,
    requiredFacts,
    expr,
    ruleCitation,
  });
  const calculated = (parts: LineRule[], raw: unknown, citation: string): LearnedRule => ({ rule: make("calculated", true, unionFacts(parts), currency(raw), citation), raw });
  const rules = (keys: string[]) => keys.map((k) => lineRules.get(k.toUpperCase()));
  const partial = (op: string, args: unknown[]) => ({ op, allowPartial: true, args });

  // Form formulas written in the label.
  if (lineRules.size > 0) {
    let m = new RegExp(`(?:add|sum of)\\s+(?:lines?\\s+)?${KEY}\\s*(?:through|to|–|-)\\s*(?:lines?\\s+)?${KEY}(?![\\p{L}\\p{N}])`, "iu").exec(label);
    if (m) {
      const keys = lineKeyRange(m[1], m[2]);
      const parts = keys.map((k) => lineRules.get(k)).filter((r): r is LineRule => r !== undefined);
      if (parts.length >= 2) return calculated(parts, partial("add", parts.map((p) => p.raw)), `Form formula: Sum of lines ${keys.join(", ")}.`);
    }
    const conditional = /if line/i.test(label);
    m = new RegExp(`line\\s+${KEY}\\s*(?:plus|\\+)\\s*(?:line\\s+)?${KEY}(?![\\p{L}\\p{N}])`, "iu").exec(label);
    if (m && !conditional) {
      const [x, y] = rules([m[1], m[2]]);
      if (x && y) return calculated([x, y], partial("add", [x.raw, y.raw]), `Form formula: Line ${m[1].toUpperCase()} + Line ${m[2].toUpperCase()}.`);
    }
    m = new RegExp(`line\\s+${KEY}\\s*(?:minus|-)\\s*(?:line\\s+)?${KEY}(?![\\p{L}\\p{N}])`, "iu").exec(label);
    if (m && !conditional) {
      const [x, y] = rules([m[1], m[2]]);
      if (x && y) return calculated([x, y], { op: "max", args: [0, partial("sub", [x.raw, y.raw])] }, `Form formula: max(0, Line ${m[1].toUpperCase()} − Line ${m[2].toUpperCase()}).`);
    }
    m = /if line\s+(\d{1,2})\s*\+\s*(?:line\s+)?(\d{1,2})\s+exceeds\s+(?:line\s+)?(\d{1,2})\s*-\s*(?:line\s+)?(\d{1,2})/i.exec(label);
    if (m) {
      const [a, b, c, d] = rules([m[1], m[2], m[3], m[4]]);
      if (a && b && c && d) {
        const raw = { op: "max", args: [0, partial("sub", [partial("add", [a.raw, b.raw]), { op: "max", args: [0, partial("sub", [c.raw, d.raw])] }])] };
        return calculated([a, b, c, d], raw, `Form formula: max(0, (Line ${m[1]} + Line ${m[2]}) − max(0, Line ${m[3]} − Line ${m[4]})).`);
      }
    }
    m = /if line\s+(\d{1,2})\s*-\s*(?:line\s+)?(\d{1,2})\s+exceeds\s+(?:line\s+)?(\d{1,2})\s*\+\s*(?:line\s+)?(\d{1,2})/i.exec(label);
    if (m) {
      const [a, b, c, d] = rules([m[1], m[2], m[3], m[4]]);
      if (a && b && c && d) {
        const raw = { op: "max", args: [0, partial("sub", [{ op: "max", args: [0, partial("sub", [a.raw, b.raw])] }, partial("add", [c.raw, d.raw])])] };
        return calculated([a, b, c, d], raw, `Form formula: max(0, max(0, Line ${m[1]} − Line ${m[2]}) − (Line ${m[3]} + Line ${m[4]})).`);
      }
    }
  }

  // Income rules.
  const instructionCitation = () => `Form instructions: ${instructions || userNote}`;
  if (ANNUAL.test(probe) && PAY_WORDS.test(probe)) {
    const raw = { op: "coalesce", args: [factNode("employment.annual_income"), { op: "mul", args: [factNode("employment.monthly_income"), 12] }] };
    const quoted = /multiply.{0,40}?12/s.exec(context);
    const citation = quoted ? `Form Instructions: "${quoted[0]}"` : "Standard rule: Use Annual Gross Income directly, or compute Monthly Gross Income × 12.";
    return { rule: make("calculated", true, ["employment.annual_income", "employment.monthly_income"], currency(raw), citation), raw };
  }
  if (/taxable income|net pay|net income/.test(probe) && /subtract.{0,60}deductions.{0,30}from.{0,30}(?:gross|wages)/s.test(context)) {
    const raw = { op: "max", args: [0, { op: "sub", args: [factNode("tax.w2_wages"), factNode("tax.deductions")] }] };
    return { rule: make("calculated", true, ["tax.w2_wages", "tax.deductions"], currency(raw), instructionCitation()), raw };
  }
  if (/net after tax|take home|after withholding/.test(probe) && /subtract.{0,60}withheld.{0,30}from.{0,30}(?:gross|wages)/s.test(context)) {
    const raw = { op: "sub", args: [factNode("tax.w2_wages"), factNode("tax.federal_withheld")] };
    return { rule: make("calculated", true, ["tax.w2_wages", "tax.federal_withheld"], currency(raw), instructionCitation()), raw };
  }

  // Pieces of a social security number.
  const ssnWord = SSN_WORD.test(probe);
  const maxLength = Number(field.maxLength);
  const piece = (start: number, length: number, citation: string): LearnedRule => ({
    rule: make("calculated", true, ["person.ssn"], { op: "splitChars", value: factNode("person.ssn"), digitsOnly: true, start, length }, citation),
  });
  if (ssnWord) {
    const after = probe.slice(probe.search(SSN_WORD));
    if (SSN_PART_1.test(after) || maxLength === 3) return piece(0, 3, "Form Layout: First 3 digits of Social Security Number.");
    if (SSN_PART_2.test(after) || maxLength === 2) return piece(3, 2, "Form Layout: Middle 2 digits of Social Security Number.");
    if (SSN_PART_3.test(after) || maxLength === 4) return piece(5, 4, "Form Layout: Final 4 digits of Social Security Number.");
  }

  const mask = /yyyy[-/ ]mm[-/ ]dd/.test(probe) ? "YYYY-MM-DD" : "MM/DD/YYYY";
  const fact = canonicalFactFor(label, field);
  if (fact && (fieldType === "checkbox" || !usedFacts.has(fact.id))) {
    if (fieldType === "checkbox") {
      const written = label.replace(/^.*?(?:status|classification)[\s:-]*/i, "").trim() || "Yes";
      const option = written.toLowerCase();
      const expansions: Record<string, string[]> = {
        single: ["single", "unmarried"],
        "married filing jointly": ["married filing jointly", "married", "married joint", "joint"],
        "married filing separately": ["married filing separately", "married separate", "separate"],
        "head of household": ["head of household", "hoh"],
      };
      const options = expansions[option] ?? [option];
      const lowered = { op: "lower", value: factNode(fact.id) };
      const expr = options.length > 1 ? { op: "in", value: lowered, options } : { op: "eq", args: [lowered, option] };
      return { rule: make("calculated", fact.highStakes, [fact.id], expr, `Checkbox checked when ${fact.label} matches "${written}".`) };
    }
    usedFacts.add(fact.id);
    if (fact.type === "date") return { rule: make("direct", fact.highStakes, [fact.id], { op: "formatDate", value: factNode(fact.id), mask }, `Date formatted as ${mask}.`) };
    if (fact.type === "currency") return { rule: make("direct", fact.highStakes, [fact.id], currency(factNode(fact.id)), "Currency formatted to 2 decimal places."), raw: factNode(fact.id) };
    return { rule: make("direct", fact.highStakes, [fact.id], factNode(fact.id), `Direct mapping to ${fact.label}.`) };
  }

  // A fact of this form's own.
  const secondary = isSecondaryPersonLabel(probe);
  const nameIsKey =
    name !== "" &&
    !GENERIC_NAME.test(name) &&
    (isSecondaryPersonLabel(`${label} ${name}`) || ROLE_PREFIX.test(name) || /^(?:relationship|email address|location|dates|date|date signed)$/i.test(label.trim()));
  const key = nameIsKey ? name : label || name;
  const slug = key.toLowerCase().replace(/[^a-z0-9]+/g, "_").replace(/^_+|_+$/g, "").slice(0, 48).replace(/_+$/, "");
  const id = `custom.${slug || "custom_field"}`;
  const freeText = FREE_TEXT.test(probe);
  const money = !freeText && MONEY.test(probe);
  const dateLike = /(?<![\p{L}\p{N}_])(?:date|dob|born)/iu.test(probe) && !/(?<![\p{L}\p{N}_])dates\s*\(/iu.test(probe);
  const type: FactDefinition["type"] = fieldType === "checkbox" ? "boolean" : money ? "currency" : !freeText && dateLike ? "date" : "string";
  const highStakes = type === "currency" || HIGH_STAKES.test(probe);
  const node = factNode(id);
  const expr = type === "currency" ? currency(node) : type === "date" ? { op: "formatDate", value: node, mask } : node;
  const customFact: FactDefinition = { id, label, entity: secondary ? "secondary" : "applicant", type, highStakes, synonyms: synonymsFor(field, label) };
  return { rule: make("direct", highStakes, [id], expr, `Mapped to form field "${label}".`), raw: type === "currency" ? node : undefined, customFact };
}

function hasValue(field: LearnField): boolean {
  if (field.type === "checkbox") return Boolean(field.value) || Boolean(field.defaultValue);
  const text = (v: unknown) => (typeof v === "string" ? v.trim() : v === undefined || v === null ? "" : String(v).trim());
  return text(field.value) !== "" || text(field.defaultValue) !== "";
}

const LINE_KEY = /^(\d{1,2}|[A-Za-z])(?:\.|\s{2,})\s/;

export async function learnFormTemplate({
  fields = [],
  pagesTextItems = [],
  instructionsText = "",
  userNote = "",
  title = "Fillable PDF Form",
  aiComplete = null,
}: {
  fields?: LearnField[];
  pagesTextItems?: LearnPage[];
  instructionsText?: string;
  userNote?: string;
  title?: string;
  aiComplete?: AiComplete | null;
} = {}): Promise<FormTemplate> {
  const list = Array.isArray(fields) ? fields : [];
  const pages = Array.isArray(pagesTextItems) ? pagesTextItems : [];
  const note = typeof userNote === "string" ? userNote : "";
  const instructions = typeof instructionsText === "string" ? instructionsText : "";
  const canonicalWords = new Set(CANONICAL_FACTS.flatMap((f) => f.synonyms));
  const aiAllowed =
    typeof aiComplete === "function" &&
    !list.some(hasValue) &&
    !note &&
    !instructions &&
    !pages.some((p) => Array.isArray(p?.items) && p.items.length > 0) &&
    list.every((f) => canonicalWords.has(String(f.label || f.name || "").toLowerCase()));

  const kept = list.filter((f) => f && f.readOnly !== true && f.type !== "unsupported");
  const facts: FactDefinition[] = [];
  const addFact = (fact: FactDefinition) => {
    const present = facts.find((f) => f.id === fact.id);
    if (present) return present;
    facts.push(fact);
    return fact;
  };
  const rules: FieldRule[] = [];
  const lineRules = new Map<string, LineRule>();
  const usedFacts = new Set<string>();
  for (const field of kept) {
    const items = pages.find((p) => Number(p?.page) === Number(field.page))?.items ?? [];
    const label = humanLabelFor(field, Array.isArray(items) ? items : []);
    const learned = fieldRuleFor(field, label, instructions, note, lineRules, usedFacts);
    const key = LINE_KEY.exec(label);
    if (key && learned.raw !== undefined) lineRules.set(key[1].toUpperCase(), { pdfFieldName: learned.rule.pdfFieldName, label, raw: learned.raw, requiredFacts: learned.rule.requiredFacts });
    // A later field whose label makes the same own fact shares it, so the facts stay unique.
    if (learned.customFact) addFact(learned.customFact);
    for (const id of learned.rule.requiredFacts) {
      const canonical = canonicalFact(id);
      if (canonical) addFact(copyFact(canonical));
    }
    if (learned.rule.category === "direct" && learned.rule.requiredFacts.length === 1) {
      const fact = facts.find((f) => f.id === learned.rule.requiredFacts[0]);
      if (fact) for (const phrase of synonymsFor(field, label)) if (!fact.synonyms.includes(phrase)) fact.synonyms.push(phrase);
    }
    rules.push(learned.rule);
  }

  if (aiAllowed && rules.length > 0 && aiComplete) {
    const prompt = [
      "You are compiling a reusable PDF form template from a BLANK form.",
      `Form Title: ${title}`,
      "Available Canonical Fact IDs:",
      CANONICAL_FACTS.map((f) => `- ${f.id} (${f.label}, type=${f.type})`).join("\n"),
      "Fields to verify/refine (JSON):",
      JSON.stringify(rules.map((r) => ({ pdfFieldName: r.pdfFieldName, label: r.label, fieldType: r.fieldType, currentFactIds: r.requiredFacts }))),
      'Return ONLY a JSON object {"overrides":[{"pdfFieldName":"...","factId":"...","ruleCitation":"..."}]} for any field where a canonical fact ID is a better semantic match.',
    ]
      .filter((block) => block !== "")
      .join("\n\n");
    try {
      const overrides = own(jsonInAnswer(await aiComplete(prompt)), "overrides");
      if (Array.isArray(overrides)) {
        for (const override of overrides) {
          const rule = rules.find((r) => r.pdfFieldName === own(override, "pdfFieldName") && r.category === "direct");
          const fact = canonicalFact(String(own(override, "factId") ?? ""));
          if (!rule || !fact) continue;
          rule.requiredFacts = [fact.id];
          rule.highStakes = fact.highStakes;
          rule.expr = fact.type === "date" ? { op: "formatDate", value: factNode(fact.id), mask: "MM/DD/YYYY" } : fact.type === "currency" ? currency(factNode(fact.id)) : factNode(fact.id);
          const citation = own(override, "ruleCitation");
          if (typeof citation === "string" && citation !== "") rule.ruleCitation = citation;
          addFact(copyFact(fact));
        }
      }
    } catch {
      // The rules as learned stand.
    }
  }

  const now = Date.now();
  const template: FormTemplate = {
    schemaVersion: 1,
    templateId: `quenlow-template-${now}`,
    title,
    createdAt: new Date(now).toISOString(),
    userNote: note.slice(0, 4000),
    facts,
    fields: rules,
  };
  template.verification = verifyFormTemplate(template);
  return template;
}
