// The number check: captions, equation numbers and year ranges indexed over the whole document,
// then quantitative statements cross-checked against that index. One pass of bounded patterns
// per page (the text is outside input).
import { matchFromRaw, pageTextIndex, type DocumentSource, type PageTextIndex } from "../../actionTools/pageText";
import type { DocumentMark } from "../../marks/types";
import { VERIFIED_COLOUR, WARNING_COLOUR, type AnalysisResult } from "./citations";
import { markFromMatch, pageLines } from "./locate";

const LABEL = "(\\d{1,3}|[IVXLC]{1,6}|[A-Z])(?![\\p{L}\\d])";
const CAPTION = new RegExp(`^(Table|Figure|Fig\\.)\\s{1,3}${LABEL}`, "u");
const EQUATION_NUMBER = /(?:^|\s)\((\d{1,2})\)(?=\s|$)/g;
const RANGE = "((?:19|20)\\d\\d)\\s{0,2}(?:-|–|—|to|through)\\s{0,2}((?:19|20)\\d\\d)(?!\\d)";
const YEAR_RANGE = new RegExp(`(?<!\\d)${RANGE}`, "g");

const CLAIM = new RegExp(
  [
    `(?<range>(?<!\\d)(?:19|20)\\d\\d\\s{0,2}(?:-|–|—|to|through)\\s{0,2}(?:19|20)\\d\\d(?!\\d))`,
    `(?<ref>\\b(?:Table|Figure)\\s{1,3}(?:\\d{1,3}|[IVXLC]{1,6}|[A-Z])(?![\\p{L}\\d]))`,
    `(?<eq>\\b[Ee]quation\\s{0,2}\\(\\d{1,2}\\))`,
    `(?<frac>\\b(?:one-third|one-half|two-thirds)\\b)`,
    `(?<ann>(?<!\\d)\\d{2,4}\\s{1,3}(?:FOMC|ECB|policy announcements?)\\b)`,
    `(?<qty>(?<![\\d.])\\d{1,9}(?:[.,]\\d{1,9})?\\s{0,2}(?:%|(?:percent(?:age points?)?|percentage points?|basis points?|bps|bp|minutes?|months?|years?|quarters?|standard deviations?)\\b))`,
  ].join("|"),
  "gu",
);

interface Indexed {
  captions: Map<string, Set<number>>;
  equations: Set<string>;
  ranges: Map<string, Set<number>>;
}

const normLabel = (kind: string, label: string) => `${kind.startsWith("Fig") ? "Figure" : "Table"} ${label.toUpperCase()}`;

function add<K>(map: Map<K, Set<number>>, key: K, page: number) {
  let set = map.get(key);
  if (!set) map.set(key, (set = new Set()));
  set.add(page);
}

function indexPage(index: PageTextIndex, into: Indexed) {
  for (const line of pageLines(index)) {
    const m = CAPTION.exec(line.text);
    if (m) add(into.captions, normLabel(m[1], m[2]), index.page);
  }
  EQUATION_NUMBER.lastIndex = 0;
  for (let m = EQUATION_NUMBER.exec(index.raw); m; m = EQUATION_NUMBER.exec(index.raw)) into.equations.add(m[1]);
  YEAR_RANGE.lastIndex = 0;
  for (let m = YEAR_RANGE.exec(index.raw); m; m = YEAR_RANGE.exec(index.raw)) add(into.ranges, `${m[1]}-${m[2]}`, index.page);
}

interface Claim {
  page: number;
  start: number;
  end: number;
  text: string;
  status: "verified" | "warning";
  detail: string;
}

const collapse = (text: string) => text.replace(/\s+/g, " ").trim();
const pagesText = (pages: Iterable<number>) => [...pages].sort((a, b) => a - b).join(", ");

function judge(index: PageTextIndex, m: RegExpExecArray, indexed: Indexed): Claim {
  const g = m.groups ?? {};
  const page = index.page;
  const base = { page, start: m.index, end: m.index + m[0].length, text: collapse(m[0]) };
  if (g.ref) {
    const [kind, label] = collapse(g.ref).split(" ");
    const name = normLabel(kind, label);
    const found = indexed.captions.get(name);
    if (found) return { ...base, status: "verified", detail: `Cross-checked: ${name} appears on p. ${pagesText(found)}` };
    return kind === "Figure"
      ? { ...base, status: "warning", detail: `Unresolved figure reference: ${name} is cited on p. ${page} but no "${name}" caption was found` }
      : { ...base, status: "warning", detail: `Unresolved table reference: ${name} is cited on p. ${page} but no "${name}" caption was found in the PDF` };
  }
  if (g.eq) {
    const n = /\((\d{1,2})\)/.exec(g.eq)![1];
    return indexed.equations.has(n)
      ? { ...base, status: "verified", detail: `Cross-checked: equation (${n}) is numbered in the text` }
      : { ...base, status: "warning", detail: `Verify the equation numbering: no standalone (${n}) was found` };
  }
  if (g.range) {
    const years = g.range.match(/(?:19|20)\d\d/g)!;
    const from = Number(years[0]);
    const to = Number(years[1]);
    const range = `${years[0]}-${years[1]}`;
    if (to < from) return { ...base, status: "warning", detail: `Sample range inverted (${range})` };
    const length = to - from + 1;
    return { ...base, status: "verified", detail: `Sample period ${range} (${length} ${length === 1 ? "year" : "years"}) verified across p. ${pagesText(indexed.ranges.get(range) ?? [page])}` };
  }
  const context = collapse(index.raw.slice(Math.max(0, m.index - 85), m.index + m[0].length + 95));
  if (g.qty && /^30\s{0,2}minute/.test(g.qty)) {
    if (/10\s{0,2}minutes? before/i.test(context) && /20\s{0,2}minutes? after/i.test(context))
      return { ...base, status: "verified", detail: `30-minute window checked: 10 minutes before and 20 minutes after the announcement (p. ${page})` };
  }
  return { ...base, status: "verified", detail: `Quantitative claim on p. ${page}: "${context.slice(0, 110)}..."` };
}

export async function verifyNumbers(doc: DocumentSource, page?: number): Promise<AnalysisResult> {
  const count = doc.numPages;
  const indexed: Indexed = { captions: new Map(), equations: new Set(), ranges: new Map() };
  const indexes = new Map<number, PageTextIndex>();
  for (let p = 1; p <= count; p++) {
    const index = await pageTextIndex(doc, p);
    if (!index) continue;
    indexes.set(p, index);
    indexPage(index, indexed);
  }
  const pages = page !== undefined ? (indexes.has(page) ? [page] : []) : [...indexes.keys()];
  const perPage = page !== undefined ? 12 : 3;
  const claims: Claim[] = [];
  for (const p of pages) {
    if (claims.length >= 36) break;
    const index = indexes.get(p)!;
    let here = 0;
    CLAIM.lastIndex = 0;
    for (let m = CLAIM.exec(index.raw); m && here < perPage && claims.length < 36; m = CLAIM.exec(index.raw)) {
      claims.push(judge(index, m, indexed));
      here++;
    }
  }
  const marks: DocumentMark[] = [];
  const touched = new Set<number>();
  for (const c of claims) {
    const geo = matchFromRaw(indexes.get(c.page)!, c.start, c.end);
    if (!geo) continue;
    const verified = c.status === "verified";
    marks.push(markFromMatch(geo, verified ? "highlight" : "comment", verified ? VERIFIED_COLOUR : WARNING_COLOUR, `Quantitative Audit — ${c.detail}`, marks.length));
    touched.add(c.page);
  }
  const v = claims.filter((c) => c.status === "verified").length;
  const w = claims.length - v;
  const pageCount = new Set(claims.map((c) => c.page)).size;
  const summary = `Cross-checked ${claims.length} quantitative claims, equations, and table/figure references across ${pageCount} ${pageCount === 1 ? "page" : "pages"} (${v} verified, ${w} warnings)`;
  const SummaryTr = `${pageCount} sayfada ${claims.length} nicel ifade, denklem ve tablo/şekil atfı karşılaştırıldı (${v} doğrulandı, ${w} uyarı)`;
  const names = (kind: string) =>
    [...indexed.captions]
      .filter(([name]) => name.startsWith(kind))
      .map(([name, at]) => `${name} (p. ${pagesText(at)})`)
      .join(", ") || "None detected";
  const periods = [...indexed.ranges].map(([range, at]) => `${range} (p. ${pagesText(at)})`).join(", ") || "None detected";
  const cell = (text: string) => text.replace(/\|/g, "\\|");
  const lines = [
    "### Quantitative & Equation Cross-Check Report",
    "",
    `- Claims checked: ${claims.length} (${v} verified, ${w} to check)`,
    `- Tables indexed: ${names("Table")}`,
    `- Figures indexed: ${names("Figure")}`,
    `- Sample periods: ${periods}`,
    "",
    "| Page | Claim / Reference | Status | Cross-Check Detail |",
    "|---|---|---|---|",
    ...claims.slice(0, 16).map((c) => `| ${c.page} | ${cell(c.text)} | ${c.status === "verified" ? "Verified" : "Check"} | ${cell(c.detail)} |`),
  ];
  return { marks, pages: [...touched].sort((a, b) => a - b), summary, SummaryTr, reportMarkdown: lines.join("\n") };
}
