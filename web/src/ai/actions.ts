// The action protocol: the tools an assistant may call in its action block, the parser that
// finds and repairs the block in an answer, normalises each call and reads form values from the
// prose, the actions read from the user's own request, and the answer text shown without the
// block. Answers and requests come from outside: everything here is parsed and validated, never
// evaluated, and every pattern runs in linear time (bounded repeats, indexOf scans).

export type ActionKind = "highlight" | "underline" | "strikeout" | "comment";

export type AssistantAction =
  | { tool: "undo" }
  | { tool: "audit_citations"; page?: number }
  | { tool: "verify_numbers"; page?: number }
  | { tool: "extract_table"; page?: number; query?: string; format?: "csv" | "xlsx" | "latex" | "markdown" }
  | { tool: "semantic_annotate"; topic: string; kind: ActionKind; page?: number; color: string }
  | { tool: "annotate"; kind: ActionKind; page?: number; quote: string; color: string; comment?: string }
  | { tool: "delete_annotation"; page?: number; color?: string; quote?: string }
  | { tool: "edit_text"; page?: number; find: string; replace: string }
  | { tool: "redact"; page?: number; quote: string }
  | { tool: "manage_pages"; action: "delete" | "rotate" | "duplicate"; pages: number[]; degrees: 90 | 180 | 270 }
  | { tool: "fill_form"; fields: Record<string, string | boolean>; notes?: string };

export const AUTO_TITLE = "__AUTO_TITLE__";
export const DEFAULT_COLOUR = "#ffd84d";
const MAX_BLOCK_ACTIONS = 40;
const MAX_PROSE_PASSAGES = 20;

// Word edges that know letters beyond ASCII (Turkish words).
const B = "(?<![\\p{L}\\p{N}_])";
const E = "(?![\\p{L}\\p{N}_])";
const words = (alternatives: string) => new RegExp(`${B}(?:${alternatives})${E}`, "iu");

// --- colours and values ---------------------------------------------------------------------

const COLOUR_NAMES: [string[], string][] = [
  [["yellow", "sari", "sarı"], "#ffd84d"],
  [["blue", "mavi"], "#7cc8ff"],
  [["green", "yesil", "yeşil"], "#8ce08a"],
  [["pink", "pembe"], "#f6a5c0"],
  [["red", "kirmizi", "kırmızı"], "#e5533d"],
  [["orange", "turuncu"], "#f59e0b"],
];
const COLOUR_WORDS = COLOUR_NAMES.flatMap(([names]) => names).join("|");

// `colour_from_text`: a hex colour as given, a colour name translated, else yellow.
export function colourFromText(value: unknown): string {
  if (typeof value !== "string") return DEFAULT_COLOUR;
  const text = value.trim().toLowerCase();
  if (/^#[0-9a-f]{6}$/.test(text)) return text;
  for (const [names, hex] of COLOUR_NAMES) if (names.includes(text)) return hex;
  return DEFAULT_COLOUR;
}

// The first colour name of the table contained anywhere in the request.
export function colourInRequest(request: string): string {
  const lower = request.toLowerCase();
  for (const [names, hex] of COLOUR_NAMES) if (names.some((n) => lower.includes(n))) return hex;
  return DEFAULT_COLOUR;
}

// `is_blank_value`.
export function isBlankValue(value: string): boolean {
  const text = value
    .replace(/^[\s*_`]+/, "")
    .replace(/[\s*_`]+$/, "")
    .toLowerCase();
  if (text === "" || text === "blank" || text === "(blank)" || text === "[blank]") return true;
  if (/^(?:leave blank|left blank|not provided|not specified|to be confirmed|confirm with|open\s*[-–—])/.test(text)) return true;
  if (text === "none (leave blank)" || text === "n/a (leave blank)" || text === "-" || text === "–" || text === "—") return true;
  return /left blank|leave blank|not specified in notes|open item to confirm/.test(text) && !/\d/.test(text);
}

// --- normalising one call -------------------------------------------------------------------

const asRecord = (value: unknown): Record<string, unknown> | null =>
  value && typeof value === "object" && !Array.isArray(value) ? (value as Record<string, unknown>) : null;

const firstString = (call: Record<string, unknown>, keys: string[]): string | undefined => {
  for (const key of keys) if (typeof call[key] === "string") return call[key] as string;
  return undefined;
};

function pageNumber(value: unknown): number | undefined {
  const n = typeof value === "number" ? value : typeof value === "string" && /^\s*\d{1,9}\s*$/.test(value) ? Number(value) : NaN;
  return Number.isInteger(n) && n >= 1 ? n : undefined;
}

function withPage<T extends object>(action: T, page: number | undefined): T & { page?: number } {
  return page === undefined ? action : { ...action, page };
}

function kindOf(value: unknown): ActionKind {
  const text = typeof value === "string" ? value.trim().toLowerCase() : "";
  return text === "underline" || text === "strikeout" || text === "comment" ? text : "highlight";
}

const TICKED = new Set(["true", "checked", "☑", "✓", "✔", "[x]"]);
const UNTICKED = new Set(["false", "unchecked", "off", "☐", "[ ]"]);

function fieldsOf(call: Record<string, unknown>): Record<string, string | boolean> {
  const source = asRecord(call.fields) ?? asRecord(call.values) ?? {};
  const out: Record<string, string | boolean> = {};
  for (const [rawKey, value] of Object.entries(source)) {
    const key = rawKey.trim();
    if (key === "") continue;
    if (typeof value === "boolean") out[key] = value;
    else if (typeof value === "number" && Number.isFinite(value)) out[key] = String(value);
    else if (typeof value === "string") {
      const text = value.trim();
      if (isBlankValue(text)) continue;
      const lower = text.toLowerCase();
      if (TICKED.has(lower)) out[key] = true;
      else if (UNTICKED.has(lower)) out[key] = false;
      else out[key] = text.slice(0, 4_000);
    }
  }
  return out;
}

// `normalise_action`: one cleaned action, or null for anything that is not a valid call.
export function normaliseAction(value: unknown): AssistantAction | null {
  const call = asRecord(value);
  if (!call || typeof call.tool !== "string") return null;
  const tool = call.tool.trim().toLowerCase();
  const page = pageNumber(call.page);
  switch (tool) {
    case "undo":
    case "restore":
    case "revert":
    case "bring_back":
      return { tool: "undo" };
    case "audit_citations":
    case "check_citations":
    case "verify_citations":
    case "citation_audit":
      return withPage({ tool: "audit_citations" as const }, page);
    case "verify_numbers":
    case "audit_numbers":
    case "check_numbers":
    case "cross_check_numbers":
      return withPage({ tool: "verify_numbers" as const }, page);
    case "extract_table":
    case "extract_tables":
    case "table_extract": {
      const action: { tool: "extract_table"; page?: number; query?: string; format?: "csv" | "xlsx" | "latex" | "markdown" } = withPage({ tool: "extract_table" as const }, page);
      const query = firstString(call, ["query", "table", "title"]);
      if (query !== undefined && query.trim() !== "") action.query = query.trim();
      const format = typeof call.format === "string" ? call.format.trim().toLowerCase() : "";
      if (format === "csv" || format === "xlsx" || format === "latex" || format === "markdown") action.format = format;
      else if (format === "excel") action.format = "xlsx";
      return action;
    }
    case "semantic_annotate":
    case "topic_annotate":
    case "highlight_by_meaning":
      return semantic(call, page);
    case "annotate":
    case "highlight":
    case "underline":
    case "strikeout":
    case "comment": {
      if (tool === "annotate" && typeof call.topic === "string" && call.quote === undefined) return semantic(call, page);
      const kind = kindOf(typeof call.kind === "string" ? call.kind : tool);
      const quote = (firstString(call, ["quote", "text", "find", "query", "term"]) ?? "").trim().slice(0, 2_000);
      const comment = firstString(call, ["comment", "note", "message"])?.trim().slice(0, 4_000);
      if (quote === "" && !(kind === "comment" && comment)) return null;
      const action: AssistantAction = withPage({ tool: "annotate" as const, kind, quote, color: colourFromText(call.color) }, page);
      if (comment) action.comment = comment;
      return action;
    }
    case "delete_annotation":
    case "remove_annotation":
    case "clear_annotations": {
      const action: { tool: "delete_annotation"; page?: number; color?: string; quote?: string } = withPage({ tool: "delete_annotation" as const }, page);
      if (typeof call.color === "string" && call.color.trim() !== "") action.color = colourFromText(call.color);
      if (typeof call.quote === "string" && call.quote.trim() !== "") action.quote = call.quote.trim();
      return action;
    }
    case "edit_text":
    case "replace_text":
    case "remove_text": {
      const find = (firstString(call, ["find", "quote"]) ?? "").trim().slice(0, 1_000);
      if (find === "") return null;
      const replace = (firstString(call, ["replace", "newText"]) ?? "").slice(0, 1_000);
      return withPage({ tool: "edit_text" as const, find, replace }, page);
    }
    case "redact":
    case "redact_text": {
      const quote = (firstString(call, ["quote", "find"]) ?? "").trim().slice(0, 1_000);
      if (quote === "") return null;
      return withPage({ tool: "redact" as const, quote }, page);
    }
    case "manage_pages":
    case "delete_pages":
    case "rotate_pages":
    case "duplicate_pages": {
      const named = typeof call.action === "string" ? call.action.trim().toLowerCase() : tool.replace(/_pages$/, "");
      const action = named === "rotate" || named === "duplicate" ? named : "delete";
      const pages: number[] = [];
      const entries = Array.isArray(call.pages) ? call.pages : [call.page];
      for (const entry of entries) {
        const n = typeof entry === "number" ? entry : typeof entry === "string" && entry.trim() !== "" ? Number(entry) : NaN;
        if (Number.isInteger(n) && n >= 1 && !pages.includes(n)) pages.push(n);
      }
      if (pages.length === 0) return null;
      const d = typeof call.degrees === "number" ? call.degrees : typeof call.degrees === "string" ? Number(call.degrees) : NaN;
      const degrees = d === 90 || d === 180 || d === 270 ? d : d === -90 ? 270 : 90;
      return { tool: "manage_pages", action, pages, degrees };
    }
    case "fill_form":
    case "fill_fields":
    case "set_form_fields":
    case "autofill_form": {
      const action: { tool: "fill_form"; fields: Record<string, string | boolean>; notes?: string } = { tool: "fill_form", fields: fieldsOf(call) };
      if (typeof call.notes === "string" && call.notes !== "") action.notes = call.notes;
      return action;
    }
    default:
      return null;
  }
}

function semantic(call: Record<string, unknown>, page: number | undefined): AssistantAction | null {
  const topic = (firstString(call, ["topic", "query", "meaning", "quote"]) ?? "").trim().slice(0, 400);
  if (topic === "") return null;
  return withPage({ tool: "semantic_annotate" as const, topic, kind: kindOf(call.kind), color: colourFromText(call.color) }, page);
}

// --- finding the blocks ---------------------------------------------------------------------

const OPEN_TAG = "<tarvik_actions>";
const CLOSE_TAG = "</tarvik_actions>";

interface BlockSpan {
  start: number;
  innerStart: number;
  innerEnd: number;
  end: number;
  closed: boolean;
}

function blockSpans(answer: string): BlockSpan[] {
  const lower = answer.toLowerCase();
  const spans: BlockSpan[] = [];
  let at = 0;
  for (;;) {
    const start = lower.indexOf(OPEN_TAG, at);
    if (start < 0) break;
    const innerStart = start + OPEN_TAG.length;
    const close = lower.indexOf(CLOSE_TAG, innerStart);
    if (close < 0) {
      spans.push({ start, innerStart, innerEnd: answer.length, end: answer.length, closed: false });
      break;
    }
    spans.push({ start, innerStart, innerEnd: close, end: close + CLOSE_TAG.length, closed: true });
    at = close + CLOSE_TAG.length;
  }
  return spans;
}

function blockBody(inner: string): string {
  return inner
    .trim()
    .replace(/^```(?:json)?/i, "")
    .replace(/```$/, "")
    .trim();
}

// Object-shaped pieces (braces holding no braces, or one level of inner braces) that parse on
// their own, outermost first. One pass with a stack.
function objectPieces(text: string): unknown[] {
  const stack: { start: number; inner: number }[] = [];
  const candidates: { start: number; end: number }[] = [];
  for (let i = 0; i < text.length; i++) {
    const c = text.charCodeAt(i);
    if (c === 0x7b) stack.push({ start: i, inner: 0 });
    else if (c === 0x7d && stack.length > 0) {
      const top = stack.pop()!;
      const depth = top.inner + 1;
      if (stack.length > 0) stack[stack.length - 1].inner = Math.max(stack[stack.length - 1].inner, depth);
      if (depth <= 2) candidates.push({ start: top.start, end: i + 1 });
    }
  }
  candidates.sort((a, b) => a.start - b.start || b.end - a.end);
  const out: unknown[] = [];
  let coveredTo = -1;
  for (const candidate of candidates) {
    if (candidate.start < coveredTo) continue;
    try {
      out.push(JSON.parse(text.slice(candidate.start, candidate.end)));
      coveredTo = candidate.end;
    } catch {
      // Its inner objects may still parse.
    }
  }
  return out;
}

function blockElements(body: string): unknown[] {
  try {
    const parsed: unknown = JSON.parse(body);
    return Array.isArray(parsed) ? parsed : [parsed];
  } catch {
    return objectPieces(body);
  }
}

// --- form values in prose -------------------------------------------------------------------

const HEADING_LABELS = new Set(["field", "field name", "field label", "label", "section", "item", "line", "value", "mapped value", "status", "source", "notes"]);
const ONLY_RULE = /^[-:\s]*$/;

function cleanEmphasis(text: string): string {
  return text
    .trim()
    .replace(/^[*_`]+/, "")
    .replace(/[*_`]+$/, "")
    .trim();
}

function cleanLabel(text: string): string {
  return cleanEmphasis(
    cleanEmphasis(text)
      .replace(/^(?:[-*•·]\s*|\d{1,3}[.)]\s*)/, "")
      .replace(/[:\-–—\s]+$/, ""),
  );
}

function addPair(out: Map<string, string | boolean>, rawLabel: string, rawValue: string): void {
  const label = cleanLabel(rawLabel);
  const value = cleanEmphasis(rawValue);
  if (label === "" || label.length > 90 || HEADING_LABELS.has(label.toLowerCase()) || ONLY_RULE.test(label)) return;
  if (ONLY_RULE.test(value) || isBlankValue(value)) return;
  const lower = value.toLowerCase();
  if (["checked", "true", "yes (checked)", "☑", "✓", "✔", "[x]"].includes(lower)) {
    out.delete(label);
    out.set(label, true);
    return;
  }
  if (["unchecked", "false", "no (unchecked)", "☐", "[ ]"].includes(lower)) {
    out.delete(label);
    out.set(label, false);
    return;
  }
  const option = /^(?:☑|✓|✔|\[x\])\s*(.{1,90})$/iu.exec(value);
  if (option) {
    const name = cleanEmphasis(option[1]);
    if (name !== "") {
      out.delete(name);
      out.set(name, true);
      out.delete(label);
      out.set(label, name);
      return;
    }
  }
  out.delete(label);
  out.set(label, value.slice(0, 4_000));
}

const LINE_NUMBER = /^(?:line\s*)?[\p{L}\p{N}]{1,3}$/iu;
const CHECK_LINE = /^\s*(?:[-*•·]\s*)?(?:☑|✓|✔|\[x\])\s*(.{2,70})$/iu;
const EMPHASISED_LABEL = /^\s*(?:[-*•·]\s+|\d{1,3}[.)]\s+)?(\*\*|__|`)([^*_`\n]{1,120})\1\s*([:\-–—])?\s*(.*)$/u;
const PLAIN_LABEL = /^\s*(?:[-*•·]\s+|\d{1,3}[.)]\s+)?([\p{L}\p{N} /().,&-]{2,66}):\s*(.+)$/u;

// `form_values_from_text`: label-value pairs written in the answer's prose.
export function formValuesFromText(text: string): Record<string, string | boolean> {
  const out = new Map<string, string | boolean>();
  for (const line of text.split("\n")) {
    if (line.trim() === "") continue;
    const trimmed = line.trim();
    if (trimmed.length >= 3 && trimmed.startsWith("|") && trimmed.endsWith("|")) {
      const cells = trimmed.slice(1, -1).split("|").map((c) => c.trim());
      if (cells.length < 2 || cells.every((c) => ONLY_RULE.test(c))) continue;
      if (cells.length >= 3 && LINE_NUMBER.test(cleanEmphasis(cells[0])) && cells[2] !== "") {
        addPair(out, cells[0], cells[2]);
        addPair(out, cells[1], cells[2]);
      } else addPair(out, cells[0], cells[1]);
      continue;
    }
    const check = CHECK_LINE.exec(line);
    if (check) {
      const label = cleanLabel(check[1]);
      if (label !== "") {
        out.delete(label);
        out.set(label, true);
      }
      continue;
    }
    const emphasised = EMPHASISED_LABEL.exec(line);
    if (emphasised) {
      const inner = emphasised[2];
      if (emphasised[3] || /[:\-–—]\s*$/.test(inner)) {
        addPair(out, inner, emphasised[4]);
        continue;
      }
    }
    const plain = PLAIN_LABEL.exec(line);
    if (plain && !/^https?$/i.test(plain[1].trim())) addPair(out, plain[1], plain[2]);
  }
  return Object.fromEntries(out);
}

const FORM_MAPPING_WORDS = /field[- ]by[- ]field|mapping|ready[- ]to[- ]apply|\bform\s+(?:[A-Z0-9][\w-]*)|\bsection\s+\d|filled values|form fields/u;

// `is_form_request`.
export function isFormRequest(text: string): boolean {
  if (text.trim() === "") return false;
  if (words("fill|fill out|fill in|complete|populate|autofill|auto-fill").test(text) && /(?:fill|complete|populate)\s|auto-?fill\s/i.test(text)) return true;
  if (new RegExp(`${B}(?:bu\\s+)?(?:formu|alanları)\\s+(?:doldur|tamamla)`, "iu").test(text)) return true;
  if (new RegExp(`${B}(?:fill|set|enter|put|change|update|check|uncheck)${E}[\\s\\S]{0,80}?${B}(?:field|box|checkbox|form|status|line\\s*\\d+|info|information|details)${E}`, "iu").test(text)) return true;
  let shaped = 0;
  for (const line of text.split("\n")) {
    if (/^\s*[^:\n]{1,40}:\s*\S/.test(line) || /^\s*\[x\]\s*\S/i.test(line)) shaped++;
  }
  return shaped >= 3;
}

// --- pages named in text --------------------------------------------------------------------

const ORDINALS: [string[], number][] = [
  [["first", "1st", "one", "ilk", "birinci"], 1],
  [["second", "2nd", "two", "ikinci"], 2],
  [["third", "3rd", "three", "üçüncü", "ucuncu"], 3],
  [["fourth", "4th", "four", "dördüncü", "dorduncu"], 4],
  [["fifth", "5th", "five", "beşinci", "besinci"], 5],
  [["sixth", "6th"], 6],
  [["seventh", "7th"], 7],
  [["eighth", "8th"], 8],
  [["ninth", "9th"], 9],
  [["tenth", "10th"], 10],
];
const ORDINAL_WORDS = ORDINALS.flatMap(([names]) => names).join("|");
const ordinalValue = (word: string) => ORDINALS.find(([names]) => names.includes(word.toLowerCase()))?.[1];
const PAGE_WORD = "(?:page|sayfa(?:da|ya|sında|sına)?)";

// `page_from_text`.
export function pageFromText(text: string, pageCount: number): number | undefined {
  const lower = text.toLowerCase();
  if (new RegExp(`${B}(?:last|final|son)\\s+${PAGE_WORD}${E}`, "u").test(lower)) return pageCount >= 1 ? pageCount : undefined;
  const numbered =
    new RegExp(`${B}(?:page|p\\.|pg\\.|sayfa)\\s*(\\d{1,5})(?!\\d)`, "u").exec(lower) ?? new RegExp(`${B}(\\d{1,5})\\.\\s*sayfa(?:da|ya|sında|sına)?${E}`, "u").exec(lower);
  if (numbered) {
    const n = Number(numbered[1]);
    if (n >= 1 && n <= pageCount) return n;
  }
  const ordinal =
    new RegExp(`${B}(${ORDINAL_WORDS})\\s+${PAGE_WORD}${E}`, "u").exec(lower) ?? new RegExp(`${B}page\\s+(${ORDINAL_WORDS})${E}`, "u").exec(lower);
  if (ordinal) {
    const n = ordinalValue(ordinal[1]);
    if (n !== undefined && pageCount >= 1) return Math.min(n, pageCount);
  }
  return undefined;
}

// --- reading the request --------------------------------------------------------------------

const ALL_OCCURRENCES = new RegExp(`${B}(?:all|every|everywhere|each|throughout|them|those|these|tüm|hepsini|her yerde)${E}|${B}in the (?:pdf|paper|document|article|text)${E}`, "iu");
const MARKING = new RegExp(`${B}(?:highlight|highlights|highlighted|underline|underlined|strike|strikeout|strike-through|strikethrough|vurgula\\p{L}*|altını çiz\\p{L}*)${E}`, "iu");
const COLOUR_MAKING = new RegExp(`${B}(?:make|turn|colou?r|paint|mark)${E}[^.\\n]{0,60}?${B}(?:${COLOUR_WORDS})${E}`, "iu");
const REDACTION = new RegExp(`${B}(?:redact\\p{L}*|karart\\p{L}*|gizle\\p{L}*)${E}`, "iu");

const speaksOfAll = (request: string) => ALL_OCCURRENCES.test(request);
const wantsMarking = (request: string) => MARKING.test(request) || COLOUR_MAKING.test(request);

function markKind(request: string): ActionKind {
  if (new RegExp(`${B}underline\\p{L}*|altını çiz`, "iu").test(request)) return "underline";
  if (new RegExp(`${B}strike`, "iu").test(request)) return "strikeout";
  return "highlight";
}

interface Quoted {
  text: string;
  start: number;
  end: number;
}

function quotedTexts(text: string, min: number, max: number, single = true): Quoted[] {
  const pattern = single
    ? /"([^"\n]{1,600})"|“([^”\n]{1,600})”|‘([^’\n]{1,600})’|(?<![\p{L}\p{N}])'([^'\n]{1,600})'(?![\p{L}\p{N}])/gu
    : /"([^"\n]{1,600})"|“([^”\n]{1,600})”/gu;
  const out: Quoted[] = [];
  for (const m of text.matchAll(pattern)) {
    const inner = m[1] ?? m[2] ?? m[3] ?? m[4] ?? "";
    if (inner.length >= min && inner.length <= max) out.push({ text: inner, start: m.index!, end: m.index! + m[0].length });
  }
  return out;
}

const markingAction = (quote: string, kind: ActionKind, color: string, page: number | undefined): AssistantAction =>
  withPage({ tool: "annotate" as const, kind, quote: quote.slice(0, 2_000), color }, page);

const EDIT_VERB = "(?:change|replace|update|edit|rename|turn|swap|set|değiştir)(?:\\s*/\\s*(?:change|replace|update|edit|rename|turn|swap|set|değiştir))?";
const PLAIN_EDIT_VERB = "(?:change|replace|update|edit|rename)";

function titleRule(request: string): string | null {
  const quoted = new RegExp(`${B}(?:change|update|replace|set|make|edit|rename)${E}[^\\n]{0,60}?${B}title${E}\\s*(?:to|make it|as|into|with|:)\\s*(?:"([^"\\n]{3,240})"|“([^”\\n]{3,240})”|'([^'\\n]{3,240})')`, "iu").exec(request);
  if (quoted) return (quoted[1] ?? quoted[2] ?? quoted[3]).trim();
  const plain = new RegExp(`${B}title${E}\\s*(?:make it|should be|change to|update to|set to)\\s*:?\\s*([^\\n]{1,240})`, "iu").exec(request);
  if (!plain) return null;
  const title = plain[1]
    .trim()
    .replace(/^["“'‘]|["”'’]?[.!]?$/g, "")
    .trim();
  return title.length >= 1 ? title : null;
}

function pagesNamed(request: string, pageCount: number): number[] {
  const pages: number[] = [];
  for (const m of request.matchAll(/(?<![\p{L}\p{N}])pages?\s+(\d{1,5}(?:\s*(?:,|&|and|ve|-|to)\s*\d{1,5}){0,200})/giu)) {
    for (const n of m[1].match(/\d{1,5}/g) ?? []) {
      const page = Number(n);
      if (page >= 1 && page <= pageCount && !pages.includes(page)) pages.push(page);
    }
  }
  return pages;
}

const PRONOUN = /^(?:it|this|that|them|these|those|they|its|selection|the selection|selected|selected text|the selected text|bunu|şunu|onu)$/iu;
const MEANING = new RegExp(
  `${B}(?:where|that|which|when|how|discuss\\p{L}*|contributions?|findings?|arguments?|paragraphs?|sentences?|claims?|statements?|sections?|results?|conclusions?|methodology|methods?|limitations?|assumptions?|implications?|meaning|topics?|semantic|about)${E}`,
  "iu",
);

function stripMarkingFiller(target: string): string {
  let text = target;
  const colour = `(?:${COLOUR_WORDS})`;
  text = text.replace(new RegExp(`\\s+(?:and|then)\\s+(?:highlight|underline|strike|mark|vurgula)[^\\n]{0,120}$`, "iu"), "");
  text = text.replace(new RegExp(`${B}(?:in|with|using)\\s+${colour}${E}(?:\\s+colou?r)?`, "giu"), " ");
  text = text.replace(new RegExp(`${B}${colour}${E}(?:\\s+colou?r)?`, "giu"), " ");
  text = text.replace(new RegExp(`${B}(?:everywhere|throughout(?: the (?:pdf|paper|document|article|text))?|in the (?:pdf|paper|document|article|text)|on (?:the )?(?:page|p\\.)\\s*\\d+|on (?:the )?(?:${ORDINAL_WORDS}|last) page|(?:${ORDINAL_WORDS}|son|last)\\s+sayfa\\p{L}*|\\d+\\.\\s*sayfa\\p{L}*|her yerde)${E}`, "giu"), " ");
  text = text.replace(new RegExp(`^\\s*(?:all\\s+)?(?:(?:the\\s+)?(?:occurrences?|instances?|mentions?)\\s+of\\s+)?(?:the\\s+)?(?:words?|phrases?|term|text)${E}`, "iu"), "");
  text = text.replace(new RegExp(`^\\s*(?:all|every|each)\\s+(?:(?:occurrences?|instances?|mentions?)\\s+of\\s+)?`, "iu"), "");
  text = text.replace(new RegExp(`^\\s*(?:the\\s+)?(?:words?|phrases?|term)${E}`, "iu"), "");
  return text
    .replace(/\s+/g, " ")
    .trim()
    .replace(/^["“'‘]|["”'’]$/g, "")
    .replace(/[.!?,;:]+$/, "")
    .trim();
}

function semanticTopic(request: string): string {
  let text = request.trim();
  text = text.replace(new RegExp(`^(?:please\\s+|can you\\s+|could you\\s+)?(?:(?:semantic(?:ally)?\\s+)?(?:highlight|underline|strike(?:\\s*out)?|mark|annotate|find|show|semantic_annotate|auto-annotate)${E}\\s*)+`, "iu"), "");
  text = text.replace(/\b(?:by meaning|semantic(?:ally)?|auto-annotation)\b/giu, " ");
  text = text.replace(new RegExp(`^\\s*(?:(?:all|every|each|the|any)\\s+)*`, "iu"), "");
  text = text.replace(new RegExp(`^(?:sentences?|paragraphs?|passages?|parts?|places?|text|statements?)\\s+(?:where|that|which|in which|when)\\s+(?:the\\s+)?(?:authors?\\s+)?(?:discuss|describe|talk about|mention|present|explain|state|report)\\p{L}*\\s+`, "iu"), "");
  text = text.replace(new RegExp(`^(?:sentences?|paragraphs?|passages?|parts?)\\s+(?:about|on|discussing|describing)\\s+`, "iu"), "");
  text = text.replace(/\b(?:in|with)\s+(?:yellow|blue|green|pink|red|orange)\b/giu, " ");
  text = text
    .replace(/\s+/g, " ")
    .replace(/[.!?]+$/, "")
    .trim();
  return text === "" ? "key findings and methodology" : text.slice(0, 400);
}

// `actions_from_request`: what the request itself asks for, by the first rule that applies.
export function actionsFromRequest(rawRequest: string, pageCount: number, selection = ""): AssistantAction[] {
  const request = rawRequest.trim();
  if (request === "") return [];
  const lower = request.toLowerCase();
  const color = colourInRequest(lower);
  const all = speaksOfAll(lower);
  const marking = wantsMarking(lower);
  const kind = markKind(lower);
  const named = () => (all ? undefined : pageFromText(request, pageCount));
  const sel = selection.trim();

  // 1. Undo.
  if (new RegExp(`${B}(?:bring back|put back|restore|undelete|reinsert|undo|revert|geri al|geri getir)`, "iu").test(lower)) return [{ tool: "undo" }];

  // 2. Comment.
  const commentAsked =
    new RegExp(`${B}(?:add|put|leave|write|insert|create|place)\\s+(?:an?\\s+)?(?:comment|note|sticky note)${E}`, "iu").test(lower) ||
    new RegExp(`${B}(?:comment|note)\\s+(?:on|in|at|to)\\s+(?:the\\s+)?(?:page|p\\.|pg\\.|\\d|${ORDINAL_WORDS}|last)`, "iu").test(lower) ||
    new RegExp(`${B}(?:yorum|not)\\s+(?:ekle|yaz|bırak)`, "iu").test(lower);
  if (commentAsked) {
    const quotes = quotedTexts(request, 1, 600);
    let comment = "";
    let anchor = "";
    if (quotes.length >= 2) {
      const before = request.slice(0, quotes[0].start).trimEnd();
      if (/(?:^|\s)(?:on|to|for|at|about|regarding)$/i.test(before)) {
        anchor = quotes[0].text;
        comment = quotes[1].text;
      } else {
        comment = quotes[0].text;
        anchor = quotes[1].text;
      }
    } else if (quotes.length === 1) comment = quotes[0].text;
    else {
      const after = new RegExp(`${B}(?:comment|note|saying|text|with|(?:yorum|not)(?:\\s+(?:ekle|yaz|bırak))?)\\s*[:\\-–—]\\s*([^\\n]{1,4000})`, "iu").exec(request);
      comment = after ? after[1].trim() : "";
    }
    if (comment.trim() !== "") {
      return [withPage({ tool: "annotate" as const, kind: "comment" as const, quote: anchor.trim(), color, comment: comment.trim().slice(0, 4_000) }, pageFromText(request, pageCount))];
    }
  }

  // 3. Replacing quoted text.
  const quotes = quotedTexts(request, 1, 1_000);
  if (quotes.length >= 2) {
    const [q1, q2] = quotes;
    const between = request.slice(q1.end, q2.start);
    const before = request.slice(0, q1.start);
    const connector = new RegExp(`(?:${B}(?:to|with|into|as|by|olarak|ile)${E}|->|=>)`, "iu");
    const viaVerb = new RegExp(`${B}${EDIT_VERB}${E}`, "iu").test(before) && between.length <= 65 + 8 && connector.test(between);
    const verbAfter = between.length <= 80 && new RegExp(`${B}${EDIT_VERB}`, "iu").test(between) && connector.test(between);
    const bare = /^\s*(?:to|with|into|->|=>|ifadesini|metnini)\s*$/iu.test(between);
    if (viaVerb || verbAfter || bare) {
      let page = named();
      if (page === undefined && !all && new RegExp(`${B}title${E}|${B}başlı\\p{L}*`, "iu").test(lower)) page = 1;
      const out: AssistantAction[] = [withPage({ tool: "edit_text" as const, find: q1.text.trim().slice(0, 1_000), replace: q2.text.slice(0, 1_000) }, page)];
      if (marking && q2.text.trim() !== "") out.push(markingAction(q2.text.trim(), kind, color, page));
      return out;
    }
  }

  // 4. Title.
  const title = titleRule(request);
  if (title !== null && title.length >= 3) return [{ tool: "edit_text", page: 1, find: AUTO_TITLE, replace: title.slice(0, 1_000) }];

  // 5. Replacing the selection.
  if (sel !== "" && request.length <= 400) {
    const m = new RegExp(`^(?:please\\s+|can you\\s+|could you\\s+)?${PLAIN_EDIT_VERB}(?:\\s+(?:it|this|them|that|the selected text|selected text|selected))?\\s+(?:to|with|into|as)\\s+([\\s\\S]{1,180})$`, "iu").exec(request);
    if (m) {
      const replacement = m[1].trim().replace(/^["“'‘]([\s\S]*)["”'’]$/u, "$1");
      const out: AssistantAction[] = [withPage({ tool: "edit_text" as const, find: cut(sel, 240), replace: replacement }, named())];
      if (marking && replacement !== "") out.push(markingAction(replacement, kind, color, named()));
      return out;
    }
  }

  // 6. Find and replace in words.
  if (request.length <= 600) {
    const m = new RegExp(
      `^(?:(?:find|search(?: for)?|locate)\\s+([^\\n]{1,200}?)\\s+and\\s+(?:then\\s+)?)?${PLAIN_EDIT_VERB}(?:\\s+([^\\n]{1,200}?))?\\s+(?:to|with|into|as|by)\\s+([^\\n]{1,60})$`,
      "iu",
    ).exec(request);
    if (m) {
      let old = (m[2] ?? "").trim();
      if ((old === "" || PRONOUN.test(old) || /^(?:it|them|this|that)\b/i.test(old)) && m[1]) old = m[1].trim();
      old = old.replace(/^(?:all\s+)?(?:(?:occurrences?|instances?|mentions?)\s+of\s+)?(?:the\s+)?(?:words?\s+|phrases?\s+)?/iu, "").replace(/^["“'‘]|["”'’]$/gu, "").trim();
      const fresh = m[3].trim().replace(/[.!]+$/, "").replace(/^["“'‘]|["”'’]$/gu, "").trim();
      if (old !== "" && !PRONOUN.test(old) && !new RegExp(`${B}(?:page|pages|color|colour|highlight|provider|model|form|title)${E}`, "iu").test(old)) {
        const page = named();
        const out: AssistantAction[] = [withPage({ tool: "edit_text" as const, find: old.slice(0, 1_000), replace: fresh }, page)];
        if (marking && fresh !== "") out.push(markingAction(fresh, kind, color, page));
        return out;
      }
    }
  }

  // 7 and 8. Deleting and rotating pages.
  const pageTarget = `${B}(?:first|second|third|1st|2nd|3rd|last|page|pages)${E}`;
  const deleting = new RegExp(`${B}(?:delete|remove)${E}[^\\n]{0,60}?${pageTarget}`, "iu").test(lower);
  const rotating = !deleting && new RegExp(`${B}rotate${E}[^\\n]{0,60}?${pageTarget}`, "iu").test(lower);
  if (deleting || rotating) {
    let pages = pagesNamed(request, pageCount);
    if (pages.length === 0) {
      const p = pageFromText(request, pageCount);
      pages = p === undefined ? [] : [p];
    }
    if (pages.length > 0) {
      if (deleting) return [{ tool: "manage_pages", action: "delete", pages, degrees: 90 }];
      const left = /\bleft\b|counter|270|-90/i.test(lower);
      return [{ tool: "manage_pages", action: "rotate", pages, degrees: left ? 270 : 90 }];
    }
  }

  // 9. Citation audit.
  const checkVerb = `${B}(?:audit|verify|check|validate|cross-check)${E}`;
  if (
    /audit_citations|citation audit|literature\s*(?:and|&)\s*citation audit/i.test(lower) ||
    new RegExp(`${checkVerb}[^\\n]{0,40}?${B}(?:citations|references|bibliography|cited works)${E}`, "iu").test(lower) ||
    /in-text citations[^\n]{0,60}references|references[^\n]{0,60}in-text citations/i.test(lower)
  ) {
    return [withPage({ tool: "audit_citations" as const }, named())];
  }

  // 10. Number check.
  if (
    /verify_numbers|quantitative\s*(?:and|&)\s*equation cross-check/i.test(lower) ||
    new RegExp(`${checkVerb}[^\\n]{0,40}?${B}(?:numbers|quantitative claims|data|results|statements|percentages|basis points|equations|calculations|numerical consistency)${E}`, "iu").test(lower) ||
    new RegExp(`${B}(?:sayıları|rakamları|denklemleri)(?:\\s+ve\\s+tabloları)?\\s+(?:doğrula|kontrol et|denetle|karşılaştır)`, "iu").test(lower)
  ) {
    return [withPage({ tool: "verify_numbers" as const }, named())];
  }

  // 11. Tables.
  const tableName = `(?:table\\s+(?:\\d{1,3}|[ivxlc]{1,6}|[a-z])${E}|tablo\\s*\\d{1,3})`;
  if (
    /extract_tables?/i.test(lower) ||
    new RegExp(`${B}(?:extract|export|pull|parse|get|convert)${E}[^\\n]{0,60}?(?:${B}tables${E}|${B}${tableName}|${B}tabular data${E}|${B}tablo)`, "iu").test(lower) ||
    new RegExp(`${B}${tableName}\\s+(?:to\\s+(?:csv|excel|xlsx|latex|markdown)|in chat)`, "iu").test(lower)
  ) {
    const action: { tool: "extract_table"; page?: number; query?: string; format?: "csv" | "xlsx" | "latex" | "markdown" } = withPage({ tool: "extract_table" as const }, named());
    const query = new RegExp(`${B}(?:table\\s+(?:\\d{1,3}|[ivxlc]{1,6}|[a-z])${E}|panel\\s+[a-z]${E}|tablo\\s*\\d{1,3})`, "iu").exec(request);
    if (query) action.query = query[0].trim();
    const format = new RegExp(`${B}(csv|xlsx|excel|latex|markdown)${E}`, "iu").exec(lower);
    if (format) action.format = format[1] === "excel" ? "xlsx" : (format[1] as "csv" | "xlsx" | "latex" | "markdown");
    return [action];
  }

  // 12. Marking and redaction.
  const semanticNamed = /semantic_annotate|auto-annotation|highlight by meaning|by meaning|semantic/i.test(lower);
  const redacting = REDACTION.test(lower);
  if (marking || semanticNamed || redacting) {
    const quoted = quotedTexts(request, 2, 180);
    let target = "";
    if (quoted.length > 0) target = quoted[0].text.trim();
    else {
      const verb = `(?:highlight|underline|strike(?:\\s*out|-?through)?|redact|mark|karart\\p{L}*|gizle\\p{L}*|vurgula\\p{L}*|altını çiz\\p{L}*)`;
      const between = new RegExp(`${B}(?:find|search(?: for)?|locate)\\s+([^\\n]{1,300}?)\\s+(?:and\\s+(?:then\\s+)?)?${verb}${E}`, "iu").exec(request);
      const leading = new RegExp(`^(?:please\\s+|can you\\s+|could you\\s+)?${verb}${E}\\s*([^\\n]{0,600})`, "iu").exec(request);
      const turkish = new RegExp(`^([^\\n]{1,300}?)\\s+(?:(?:${COLOUR_WORDS})\\s+)?(?:ile\\s+)?${verb}\\s*$`, "iu").exec(request);
      target = stripMarkingFiller((between?.[1] ?? leading?.[1] ?? turkish?.[1] ?? "").trim());
    }
    if ((target === "" || PRONOUN.test(target)) && sel !== "") target = cut(sel, 240);
    const semanticRequest = semanticNamed || (MEANING.test(target) && sel === "" && quoted.length === 0);
    const page = named();
    if (semanticRequest && !redacting) {
      const pairs: { topic: string; color: string }[] = [];
      for (const m of request.matchAll(new RegExp(`([^,;\\n]{1,200}?)\\s+(?:in|with)\\s+(${COLOUR_WORDS})${E}`, "giu"))) {
        const topic = semanticTopic(m[1].replace(/^\s*(?:and|,)\s*/i, ""));
        if (topic.length >= 3 && topic !== "key findings and methodology") pairs.push({ topic, color: colourFromText(m[2]) });
      }
      if (pairs.length >= 2) return pairs.map((p) => withPage({ tool: "semantic_annotate" as const, topic: p.topic, kind, color: p.color }, page));
      return [withPage({ tool: "semantic_annotate" as const, topic: semanticTopic(request), kind, color }, page)];
    }
    if (target !== "" && !PRONOUN.test(target)) {
      if (redacting) return [withPage({ tool: "redact" as const, quote: target.slice(0, 1_000) }, page)];
      return [markingAction(target, kind, color, page)];
    }
  }

  // 13. Nothing applies.
  return [];
}

function cut(text: string, limit: number): string {
  if (text.length <= limit) return text;
  const end = limit > 0 && /[\ud800-\udbff]/.test(text[limit - 1]) ? limit - 1 : limit;
  return text.slice(0, end);
}

// --- parsing an answer ----------------------------------------------------------------------

const collapse = (text: string) => text.toLowerCase().replace(/\s+/g, " ").trim();

function reduceAllOccurrences(actions: AssistantAction[]): AssistantAction[] {
  const seenQuotes = new Set<string>();
  const seenEdits = new Set<string>();
  let out: AssistantAction[] = [];
  for (const action of actions) {
    if (action.tool === "annotate") {
      const { page: _page, ...rest } = action;
      const key = collapse(rest.quote);
      if (seenQuotes.has(key)) continue;
      seenQuotes.add(key);
      out.push(rest);
    } else if (action.tool === "edit_text") {
      const { page: _page, ...rest } = action;
      const key = rest.find.toLowerCase() + "\u0000" + rest.replace.toLowerCase();
      if (seenEdits.has(key)) continue;
      seenEdits.add(key);
      out.push(rest);
    } else out.push(action);
  }
  const annotates = out.filter((a): a is Extract<AssistantAction, { tool: "annotate" }> => a.tool === "annotate");
  if (annotates.length > 1) {
    const shortest = annotates.reduce((a, b) => (collapse(b.quote).length < collapse(a.quote).length ? b : a));
    const key = collapse(shortest.quote);
    if (key.length >= 3 && key.length <= 60 && annotates.every((a) => collapse(a.quote).includes(key))) {
      out = out.filter((a) => a.tool !== "annotate" || a === shortest);
    }
  }
  return out;
}

function commentFromProse(answer: string, color: string): AssistantAction | null {
  const m = /(?:added|placed|left|put|inserted|created)\s+(?:a\s+|an\s+|the\s+)?(?:comment|note|sticky note)\s+(?:on|to|at)\s+(?:the\s+)?page\s+(\d{1,5})([\s\S]{0,160}?)(?:with the text|saying)\s*:?\s*["“]([^"”]{1,500})["”]/iu.exec(answer);
  if (!m) return null;
  const page = pageNumber(m[1]);
  const rest = answer.slice(m.index + m[0].length, m.index + m[0].length + 400);
  const anchored = /^[^"“\n]{0,80}?anchored to\s+(?:the sentence|the phrase|the heading)?\s*:?\s*["“]([^"”]{1,600})["”]/iu.exec(rest) ?? /anchored to\s+(?:the sentence|the phrase|the heading)?\s*:?\s*["“]([^"”]{1,600})["”]/iu.exec(m[2]);
  return withPage({ tool: "annotate" as const, kind: "comment" as const, quote: anchored ? anchored[1].trim().slice(0, 2_000) : "", color, comment: m[3].trim() }, page);
}

function passagesFromProse(answer: string, request: string): AssistantAction[] {
  const lower = request.toLowerCase();
  const redacting = REDACTION.test(lower);
  if (!wantsMarking(lower) && !redacting) return [];
  const color = colourInRequest(lower);
  const kind = markKind(lower);
  const out: AssistantAction[] = [];
  for (const m of answer.matchAll(/["“]([^"“”\n]{10,450})["”](?:[^(\n]{0,60}?\((?:p\.|page|s\.)\s*(\d{1,5})[^)\n]{0,20}\))?/giu)) {
    if (out.length >= MAX_PROSE_PASSAGES) break;
    const quote = m[1].trim();
    const page = m[2] ? pageNumber(m[2]) : undefined;
    out.push(redacting ? withPage({ tool: "redact" as const, quote: quote.slice(0, 1_000) }, page) : markingAction(quote, kind, color, page));
  }
  return out;
}

// `parse_actions`: the normalised actions of a finished answer.
export function parseActions(answer: string, request: string, pageCount: number, selection = ""): AssistantAction[] {
  const text = typeof answer === "string" ? answer : "";
  const req = typeof request === "string" ? request.trim() : "";
  let actions: AssistantAction[] = [];
  for (const span of blockSpans(text)) {
    const body = blockBody(text.slice(span.innerStart, span.innerEnd));
    if (body === "") continue;
    for (const element of blockElements(body)) {
      if (actions.length >= MAX_BLOCK_ACTIONS) break;
      const action = normaliseAction(element);
      if (!action) continue;
      if (action.tool === "fill_form" && action.notes === undefined && req !== "") action.notes = req;
      actions.push(action);
    }
  }

  const prose = formValuesFromText(text);
  const proseCount = Object.keys(prose).length;
  const mapping = proseCount >= 3 && FORM_MAPPING_WORDS.test(text);
  const form = actions.find((a): a is Extract<AssistantAction, { tool: "fill_form" }> => a.tool === "fill_form");
  if (form) {
    form.fields = { ...prose, ...form.fields };
    if (form.notes === undefined && req !== "") form.notes = req;
  } else if ((isFormRequest(req) || mapping) && proseCount > 0) {
    const added: Extract<AssistantAction, { tool: "fill_form" }> = { tool: "fill_form", fields: prose };
    if (req !== "") added.notes = req;
    actions.unshift(added);
  }

  const fromRequest = actionsFromRequest(req, pageCount, selection);
  if (actions.length > 0) {
    if (!actions.some((a) => a.tool === "edit_text")) actions = [...fromRequest.filter((a) => a.tool === "edit_text"), ...actions];
    if (!actions.some((a) => a.tool === "annotate")) actions = [...actions, ...fromRequest.filter((a) => a.tool === "annotate")];
    return speaksOfAll(req.toLowerCase()) ? reduceAllOccurrences(actions) : actions;
  }
  if (fromRequest.length > 0) return fromRequest;
  const comment = commentFromProse(text, DEFAULT_COLOUR);
  if (comment) return [comment];
  return passagesFromProse(text, req);
}

// --- display text ---------------------------------------------------------------------------

const REFUSALS = new RegExp(
  [
    "can(?:no|'|’)?t make this change",
    "(?:can(?:no|'|’)?t|unable to|not able to)\\s+(?:restore|highlight|edit|reinsert)",
    "(?:can(?:no|'|’)?t|unable to|not able to)\\s+restore the deleted page",
    "document text (?:in the request |in your request |provided )?(?:is|was) (?:empty|not included)",
    "(?:no one|none of (?:us|them)|nobody|i|no tool)[^.\\n]{0,40}?can bring back (?:a |the )?page",
    "none can bring back",
  ].join("|"),
  "iu",
);

// Replaces the sentence around each trigger whose rest matches `tail` (a sticky pattern):
// from the sentence's start, at most 200 characters before the trigger, to the tail's end.
// The trigger is found first so that no pattern is tried at every position of a long line.
function replaceSentence(text: string, trigger: RegExp, tail: RegExp, replacement: string): string {
  let out = "";
  let at = 0;
  trigger.lastIndex = 0;
  for (let m = trigger.exec(text); m; m = trigger.exec(text)) {
    const index = m.index;
    if (index < at) continue;
    tail.lastIndex = index + m[0].length;
    const rest = tail.exec(text);
    if (!rest) continue;
    let start = index;
    while (start > at && index - start < 200 && !/[.!?\n]/.test(text[start - 1])) start--;
    out += text.slice(at, start) + replacement;
    at = tail.lastIndex;
    trigger.lastIndex = at;
  }
  return out + text.slice(at);
}

// `answer_for_display`: the answer without its action blocks, with the assistant's two
// stock sentences reworded, or the applied summaries when the text still refuses.
export function answerForDisplay(answer: string, summaries: readonly string[] = []): string {
  const text = typeof answer === "string" ? answer : "";
  let out = "";
  let at = 0;
  for (const span of blockSpans(text)) {
    let start = span.start;
    const fence = /```(?:json)?[ \t]*\n?[ \t]*$/i.exec(text.slice(Math.max(at, start - 16), start));
    if (fence) start -= fence[0].length;
    out += text.slice(at, start);
    at = span.end;
    if (span.closed) {
      const close = /^\s*```/.exec(text.slice(at, at + 64));
      if (close && fence) at += close[0].length;
    }
  }
  out += text.slice(at);
  out = replaceSentence(
    out,
    /(?:can(?:no|'|’)?t|unable to|not able to)\s+write/giu,
    /[^.!?\n]{0,80}?\bPDF\b[^.!?\n]{0,80}?field-by-field mapping[^.!?:\n]{0,120}[.!:]?/iuy,
    "Here is the field-by-field mapping applied to the form.",
  );
  out = replaceSentence(
    out,
    /(?:can(?:no|'|’)?t|unable to|not able to)\s+execute/giu,
    /[^.!?\n]{0,80}?automated fill[^.!?\n]{0,120}?no action schema[^.!?\n]{0,120}?instead of guessing,?\s*(?:i(?:'ll| will)?\s+)?(?:give|provide|list|show)s?(?:\s+you)?\s+the following/iuy,
    "Below is",
  );
  out = out.replace(/\s+$/u, "").replace(/^\s*\n/u, "");
  if (summaries.length > 0 && REFUSALS.test(out)) {
    return summaries.map((s) => "Done — " + s.trim().replace(/\.+$/, "") + ".").join("\n\n");
  }
  return out;
}
