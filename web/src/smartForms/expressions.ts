// Form calculations: the expression check with its size limits, the interpreter that runs an
// expression over fact records, and the readers and writers of amounts and dates it uses.
// Templates come from files and storage, so an expression is data: it is only ever walked here.
import type { ExpressionContext, FactConflict } from "./types";

export const MAX_EXPRESSION_NODES = 2048;
export const MAX_EXPRESSION_DEPTH = 32;
export const MAX_VALUE_CHARS = 10_000;
export const MAX_ARGUMENTS = 100;
export const RESERVED_KEYS = new Set(["__proto__", "constructor", "prototype"]);

export const TEMPLATE_OPS = new Set([
  "literal", "fact", "field", "coalesce", "add", "sub", "mul", "div", "round", "min", "max",
  "formatCurrency", "formatDate", "splitChars", "concat", "upper", "lower", "eq", "neq", "in", "if",
]);

const COMPLEXITY = "Form calculation exceeds the safe complexity limit.";
export const VALUE_LIMIT = "A form value exceeds the 10,000-character limit.";

// A key of a parsed object, never one it inherits.
export function own(node: unknown, key: string): unknown {
  return node !== null && typeof node === "object" && Object.prototype.hasOwnProperty.call(node, key) ? (node as Record<string, unknown>)[key] : undefined;
}

export function isPlainObject(value: unknown): value is Record<string, unknown> {
  return value !== null && typeof value === "object" && !Array.isArray(value);
}

function isLiteral(node: unknown): boolean {
  return node === null || node === undefined || typeof node === "string" || typeof node === "boolean" || (typeof node === "number" && Number.isFinite(node));
}

export function validateTemplateExpression(expression: unknown): void {
  let count = 0;
  // Depth is checked before descending, so the walk is at most 33 calls deep.
  const visit = (node: unknown, depth: number): void => {
    count += 1;
    if (count > MAX_EXPRESSION_NODES || depth > MAX_EXPRESSION_DEPTH) throw new Error(COMPLEXITY);
    if (typeof node === "string" && node.length > MAX_VALUE_CHARS) throw new Error(VALUE_LIMIT);
    if (isLiteral(node)) return;
    if (!isPlainObject(node)) throw new Error("Unsupported form calculation.");
    const op = own(node, "op");
    if (typeof op !== "string" || !TEMPLATE_OPS.has(op)) throw new Error("Unsupported form calculation.");
    if (op === "fact" || op === "field") {
      const ref = own(node, "id") !== undefined ? own(node, "id") : own(node, "name");
      if (typeof ref !== "string" || RESERVED_KEYS.has(ref)) throw new Error("Invalid form calculation reference.");
    }
    const args = own(node, "args");
    if (args !== undefined && (!Array.isArray(args) || args.length > MAX_ARGUMENTS)) throw new Error("Too many form calculation arguments.");
    const decimals = own(node, "decimals");
    if (decimals !== undefined && !(Number.isInteger(decimals) && (decimals as number) >= 0 && (decimals as number) <= 10)) throw new Error("Invalid decimal precision.");
    for (const key of ["value", "condition", "then", "else"]) {
      if (Object.prototype.hasOwnProperty.call(node, key)) visit(node[key], depth + 1);
    }
    if (Array.isArray(args)) for (const arg of args) visit(arg, depth + 1);
  };
  visit(expression, 0);
}

// Amounts: "$1,234.50", "(250)", "€ 12", or a finite number; anything else is null.
export function parseAmount(value: unknown): number | null {
  if (typeof value === "number") return Number.isFinite(value) ? value : null;
  if (typeof value !== "string") return null;
  let text = value.trim().replace(/[$£€¥\s]/g, "");
  const bracketed = /^\((.*)\)$/.exec(text);
  if (bracketed) text = `-${bracketed[1]}`;
  if (!/^-?(?:\d+|\d{1,3}(?:,\d{3})+)(?:\.\d+)?$/.test(text)) return null;
  const number = Number(text.replace(/,/g, ""));
  return Number.isFinite(number) ? number : null;
}

export interface CalendarDate {
  year: string;
  month: string;
  day: string;
}

const MONTHS = ["jan", "feb", "mar", "apr", "may", "jun", "jul", "aug", "sep", "oct", "nov", "dec"];

function calendarDate(year: number, month: number, day: number): CalendarDate | null {
  if (month < 1 || month > 12 || day < 1) return null;
  const date = new Date(0);
  date.setUTCFullYear(year, month - 1, day);
  if (date.getUTCFullYear() !== year || date.getUTCMonth() !== month - 1 || date.getUTCDate() !== day) return null;
  return { year: String(year).padStart(4, "0"), month: String(month).padStart(2, "0"), day: String(day).padStart(2, "0") };
}

function monthNumber(name: string): number {
  return MONTHS.indexOf(name.slice(0, 3).toLowerCase()) + 1;
}

export function parseDate(value: unknown): CalendarDate | null {
  if (typeof value !== "string") return null;
  const text = value.trim();
  let m = /^(\d{4})([-/.])(\d{1,2})\2(\d{1,2})$/.exec(text);
  if (m) return calendarDate(Number(m[1]), Number(m[3]), Number(m[4]));
  m = /^(\d{1,2})([-/.])(\d{1,2})\2(\d{4})$/.exec(text);
  if (m) {
    const first = Number(m[1]);
    const second = Number(m[3]);
    if (first <= 12 && second <= 12 && first !== second) return null;
    return first > 12 ? calendarDate(Number(m[4]), second, first) : calendarDate(Number(m[4]), first, second);
  }
  m = /^([A-Za-z]{3,9}) +(\d{1,2}),? +(\d{4})$/.exec(text);
  if (m) {
    const month = monthNumber(m[1]);
    return month ? calendarDate(Number(m[3]), month, Number(m[2])) : null;
  }
  m = /^(\d{1,2}) +([A-Za-z]{3,9}) +(\d{4})$/.exec(text);
  if (m) {
    const month = monthNumber(m[2]);
    return month ? calendarDate(Number(m[3]), month, Number(m[1])) : null;
  }
  return null;
}

export function formatDateMask(date: CalendarDate, mask: string): string {
  return mask
    .replace("YYYY", () => date.year)
    .replace("YY", () => date.year.slice(-2))
    .replace("MM", () => date.month)
    .replace("DD", () => date.day);
}

export function formatCurrencyText(value: unknown, decimals = 2): string {
  const amount = parseAmount(value);
  if (amount === null) return "";
  return moneyFormat(decimals).format(amount);
}

const moneyFormats = new Map<number, Intl.NumberFormat>();
function moneyFormat(decimals: number): Intl.NumberFormat {
  let format = moneyFormats.get(decimals);
  if (!format) {
    format = new Intl.NumberFormat("en-US", { minimumFractionDigits: decimals, maximumFractionDigits: decimals, useGrouping: true });
    moneyFormats.set(decimals, format);
  }
  return format;
}

// Halves toward positive infinity on the decimal value as written (2.375 to 2.38), which
// multiplying the binary value by 100 would miss.
function roundTo(value: number, decimals: number): number {
  const written = String(value);
  if (!/e/i.test(written)) {
    const shifted = Math.round(Number(`${written}e${decimals}`));
    const back = Number(`${shifted}e-${decimals}`);
    if (Number.isFinite(back)) return back;
  }
  const factor = 10 ** decimals;
  return Math.round(value * factor) / factor;
}

function plainNumber(value: number): string {
  const rounded = Math.round(value * 10_000) / 10_000;
  return String(Object.is(rounded, -0) ? 0 : rounded);
}

const SIGNS: Record<string, string> = { add: "+", sub: "−", mul: "×", div: "÷" };

function isBlank(value: unknown): boolean {
  return value === null || value === undefined || value === "";
}

function text(value: unknown): string {
  return typeof value === "string" ? value : String(value);
}

function integerOr(value: unknown, fallback: number): number {
  return Number.isInteger(value) ? (value as number) : fallback;
}

function argsOf(node: Record<string, unknown>): unknown[] {
  const args = own(node, "args");
  return Array.isArray(args) ? args : [];
}

const FULL_SSN = /^\d{3}-?\d{2}-?\d{4}$/;

function lookupFact(id: string, context: ExpressionContext): unknown {
  context.usedFacts.push(id);
  const record = own(context.factsById, id) as Record<string, unknown> | undefined;
  if (!isPlainObject(record) || own(record, "status") === "missing") {
    context.missing.push(id);
    return null;
  }
  if (own(record, "status") === "conflict") {
    const values = own(record, "conflictValues");
    const reason = own(record, "reason");
    const conflict: FactConflict = {
      factId: id,
      conflictValues: Array.isArray(values) ? values.map(text) : [],
      reason: typeof reason === "string" && reason !== "" ? reason : `Conflicting values found for ${id}`,
    };
    context.conflicts.push(conflict);
    return null;
  }
  const value = own(record, "value");
  if (id === "person.ssn" && !FULL_SSN.test(text(value ?? "").trim())) {
    context.missing.push("masked_identifier");
    return null;
  }
  return value === undefined ? null : value;
}

function arithmetic(op: string, node: Record<string, unknown>, context: ExpressionContext): number | null {
  const partial = own(node, "allowPartial") === true && (op === "add" || op === "sub");
  const numbers: number[] = [];
  let present = 0;
  for (const arg of argsOf(node)) {
    if (partial) {
      const inner: ExpressionContext = { ...context, conflicts: [], missing: [] };
      const value = evaluate(arg, inner);
      if (inner.conflicts.length > 0) {
        context.conflicts.push(...inner.conflicts);
        return null;
      }
      if (isBlank(value)) {
        numbers.push(0);
        continue;
      }
      const number = parseAmount(value);
      if (number === null) return null;
      numbers.push(number);
      present += 1;
    } else {
      const value = evaluate(arg, context);
      const number = isBlank(value) ? null : parseAmount(value);
      if (number === null) return null;
      numbers.push(number);
      present += 1;
    }
  }
  if (present === 0) {
    if (partial) context.missing.push("all_inputs_missing");
    return null;
  }
  let result = numbers[0];
  for (let i = 1; i < numbers.length; i += 1) {
    const next = numbers[i];
    if (op === "add") result += next;
    else if (op === "sub") result -= next;
    else if (op === "mul") result *= next;
    else {
      if (next === 0) return null;
      result /= next;
    }
    if (!Number.isFinite(result)) return null;
  }
  if (!Number.isFinite(result)) return null;
  context.trace.push(`${numbers.map(plainNumber).join(` ${SIGNS[op]} `)} = ${plainNumber(result)}`);
  return result;
}

// The expression has been checked, so the depth of this walk is bounded.
function evaluate(node: unknown, context: ExpressionContext): unknown {
  if (node === null || node === undefined) return "";
  if (typeof node === "string" || typeof node === "boolean" || typeof node === "number") return node;
  if (!isPlainObject(node)) return null;
  const op = own(node, "op");
  const at = (key: string) => evaluate(own(node, key), context);
  switch (op) {
    case "literal": {
      const value = own(node, "value");
      return value === undefined ? null : value;
    }
    case "fact": {
      const id = own(node, "id") !== undefined ? own(node, "id") : own(node, "name");
      return lookupFact(text(id), context);
    }
    case "field": {
      const name = own(node, "name") !== undefined ? own(node, "name") : own(node, "id");
      const value = own(context.fieldValuesByName, text(name));
      return value === undefined ? null : value;
    }
    case "coalesce": {
      for (const arg of argsOf(node)) {
        const inner: ExpressionContext = { ...context, conflicts: [], missing: [] };
        const value = evaluate(arg, inner);
        if (inner.conflicts.length > 0) {
          context.conflicts.push(...inner.conflicts);
          return null;
        }
        if (!isBlank(value)) return value;
      }
      context.missing.push("coalesce_all_missing");
      return null;
    }
    case "add":
    case "sub":
    case "mul":
    case "div":
      return arithmetic(op, node, context);
    case "round": {
      const number = parseAmount(at("value"));
      if (number === null) return null;
      return roundTo(number, integerOr(own(node, "decimals"), 2));
    }
    case "min":
    case "max": {
      const numbers: number[] = [];
      for (const arg of argsOf(node)) {
        const value = evaluate(arg, context);
        const number = isBlank(value) ? null : parseAmount(value);
        if (number === null) return null;
        numbers.push(number);
      }
      if (numbers.length === 0) return null;
      return op === "min" ? Math.min(...numbers) : Math.max(...numbers);
    }
    case "formatCurrency": {
      const value = at("value");
      if (isBlank(value)) return null;
      return formatCurrencyText(value, integerOr(own(node, "decimals"), 2));
    }
    case "formatDate": {
      const value = at("value");
      if (isBlank(value)) return null;
      const date = parseDate(text(value));
      if (!date) return null;
      const mask = own(node, "mask");
      return formatDateMask(date, typeof mask === "string" ? mask : "MM/DD/YYYY");
    }
    case "splitChars": {
      const value = at("value");
      if (isBlank(value)) return null;
      let chars = text(value);
      if (own(node, "digitsOnly") === true) {
        if (chars.includes("*")) {
          context.missing.push("masked_identifier");
          return null;
        }
        chars = chars.replace(/\D/g, "");
      }
      const start = Math.max(0, integerOr(own(node, "start"), 0));
      const length = Number.isInteger(own(node, "length")) ? Math.max(0, own(node, "length") as number) : Math.max(0, chars.length - start);
      if (chars.length < start + length) {
        context.missing.push("insufficient_length");
        return null;
      }
      return chars.slice(start, start + length);
    }
    case "concat": {
      const parts: string[] = [];
      for (const arg of argsOf(node)) {
        const value = evaluate(arg, context);
        if (value === null) return null;
        parts.push(text(value));
      }
      const separator = own(node, "separator");
      const joined = parts.join(typeof separator === "string" ? separator : "");
      if (joined.length > MAX_VALUE_CHARS) throw new Error(VALUE_LIMIT);
      return joined;
    }
    case "upper":
    case "lower": {
      const value = at("value");
      if (value === null) return null;
      return op === "upper" ? text(value).toUpperCase() : text(value).toLowerCase();
    }
    case "eq":
    case "neq": {
      const [first, second] = argsOf(node);
      const a = evaluate(first, context);
      const b = evaluate(second, context);
      if (a === null || b === null) return null;
      const same = text(a).trim() === text(b).trim();
      return op === "eq" ? same : !same;
    }
    case "in": {
      const value = at("value");
      const options = own(node, "options");
      if (value === null || !Array.isArray(options)) return null;
      const wanted = text(value).toLowerCase();
      return options.some((option) => text(option).toLowerCase() === wanted);
    }
    case "if": {
      const condition = at("condition");
      if (condition === null) return null;
      return condition ? at("then") : at("else");
    }
    default:
      return null;
  }
}

export function evaluateTemplateAst(expression: unknown, context: ExpressionContext): unknown {
  validateTemplateExpression(expression);
  return evaluate(expression, context);
}
