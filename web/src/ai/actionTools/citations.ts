// The citation audit: the reference list read from the bibliography pages, every in-text
// author-year citation checked against it, marks in three colours and a report. The patterns
// have bounded repeats only and run once over each page's text (the text is outside input).
import { matchFromRaw, pageTextIndex, type DocumentSource, type PageTextIndex } from "../../actionTools/pageText";
import type { DocumentMark } from "../../marks/types";
import { markFromMatch, pageLines } from "./locate";

export interface AnalysisResult {
  marks: DocumentMark[];
  pages: number[];
  summary: string;
  SummaryTr: string;
  reportMarkdown: string;
}

export const VERIFIED_COLOUR = "#8ce08a";
export const WARNING_COLOUR = "#f59e0b";
export const MISSING_COLOUR = "#e5533d";

const HEADINGS = ["REFERENCES", "References", "BIBLIOGRAPHY", "Bibliography", "Works Cited", "Literature Cited", "KAYNAKÇA", "Kaynakça"];
const HEADING_WORD = /(?<![\p{L}])(?:REFERENCES|References|BIBLIOGRAPHY|Bibliography|Works Cited|KAYNAKÇA|Kaynakça)(?![\p{L}])/u;

// Surname folding: accents off, the special letters spelt out, letters and hyphens only.
export function foldSurname(name: string): string {
  const spelt = name
    .replace(/[ıİI]/g, "i")
    .replace(/[øØ]/g, "o")
    .replace(/[łŁ]/g, "l")
    .replace(/[æÆ]/g, "ae")
    .replace(/ß/g, "ss")
    .normalize("NFD")
    .replace(/\p{M}/gu, "")
    .toLowerCase();
  return spelt.replace(/[^\p{L}-]/gu, "");
}

export interface BibEntry {
  first: string;
  surnames: string[];
  year: string;
  digits: string;
  page: number;
  preview: string;
}

const PARTICLE = "(?:(?:de|van|von|del|della|di|da|le|la)\\s)?";
const CAP = "\\p{Lu}[\\p{L}'’-]{1,28}";
const ENTRY = new RegExp(`(?<![\\p{L}-])(${PARTICLE}${CAP}(?:\\s${CAP})?),([^]{0,220}?)(?<!\\d)((?:19|20)\\d\\d)([a-z]?)(?![\\d])`, "gu");
const LISTED_NAME = new RegExp(`(?:^|,\\s?|\\sand\\s|\\s&\\s)(${PARTICLE}${CAP})(?![.\\p{L}])`, "gu");
const ENTRY_START = /^\p{Lu}[\p{L}'’-]{1,28}(?:\s\p{Lu}[\p{L}'’-]{1,28})?,\s?\p{Lu}/u;

const collapse = (text: string) => text.replace(/\s+/g, " ").trim();

export function entriesFromText(text: string, page: number, out: BibEntry[], seen: Set<string>): void {
  ENTRY.lastIndex = 0;
  for (let m = ENTRY.exec(text); m; m = ENTRY.exec(text)) {
    const surname = m[1];
    const first = foldSurname(surname);
    if (first.length < 2) continue;
    const year = m[3] + m[4];
    const key = `${first}|${year}`;
    if (seen.has(key)) continue;
    seen.add(key);
    const surnames = [first];
    const body = `${surname},${m[2]}`;
    LISTED_NAME.lastIndex = 0;
    for (let n = LISTED_NAME.exec(body); n; n = LISTED_NAME.exec(body)) {
      const f = foldSurname(n[1]);
      if (f.length >= 2 && !surnames.includes(f)) surnames.push(f);
    }
    out.push({ first, surnames, year, digits: m[3], page, preview: collapse(`${surname}, ${m[2].replace(/[\s,(]+$/, "")} (${year})`).slice(0, 120) });
  }
}

// The first page at or after 45% of the document (and at least page 2) showing a reference
// heading; else the page at 72% of the document.
async function referencePage(doc: DocumentSource): Promise<number> {
  const count = doc.numPages;
  const from = Math.max(2, Math.ceil(count * 0.45));
  for (let page = from; page <= count; page++) {
    const index = await pageTextIndex(doc, page);
    if (!index) continue;
    if (index.items.some((i) => HEADINGS.includes(i.text.trim()) || HEADING_WORD.test(i.text))) return page;
  }
  return Math.min(count, Math.max(1, Math.ceil(count * 0.72)));
}

export async function readBibliography(doc: DocumentSource, fromPage: number): Promise<BibEntry[]> {
  const out: BibEntry[] = [];
  const seen = new Set<string>();
  for (let page = fromPage; page <= doc.numPages; page++) {
    const index = await pageTextIndex(doc, page);
    if (!index) continue;
    const lines = pageLines(index);
    const starts = lines
      .filter((l) => l.text.length > 20)
      .map((l) => l.box[0])
      .sort((a, b) => a - b);
    const margin = starts.length ? starts[Math.floor(starts.length * 0.1)] : 0;
    const entries: string[] = [];
    for (const line of lines) {
      if (entries.length === 0 || line.box[0] <= margin + 8 || ENTRY_START.test(line.text)) entries.push(line.text);
      else entries[entries.length - 1] += " " + line.text;
    }
    for (const entry of entries) entriesFromText(entry, page, out, seen);
    for (const line of lines) entriesFromText(line.text, page, out, seen);
  }
  return out;
}

// --- in-text citations ----------------------------------------------------------------------

const CNAME = "(?:(?:De|Del|Della|Di|Da|Van|Von|Le|La)\\s)?\\p{Lu}[\\p{L}'’]{1,28}(?:-\\p{L}[\\p{L}'’]{0,28}){0,2}";
const YEAR = "(?:19|20)\\d\\d[a-z]?";
const CITATION = new RegExp(
  `(?<![\\p{L}-])(${CNAME}(?:(?:,\\s{1,3}${CNAME}){0,6},?\\s{1,3}(?:and|&)\\s{1,3}${CNAME}|\\s{1,3}(?:and|&)\\s{1,3}${CNAME}|\\s{1,3}et\\s{1,3}al\\.?)?)` +
    `(?:\\s{0,3}\\((${YEAR}(?:\\s{0,2}[,;]\\s{0,2}${YEAR}){0,9})\\)|,\\s{1,3}(${YEAR})|\\s{1,3}(${YEAR})(?=\\s{0,2}[;)]))`,
  "gu",
);
const NAME_IN_LIST = new RegExp(CNAME, "gu");

const IGNORED = new Set(
  "table figure section panel appendix equation model january february march april may june july august september october november december spring summer autumn fall winter since from between during after before until around in on at by for with under over page pages volume issue number".split(
    " ",
  ),
);

export interface Citation {
  page: number;
  start: number;
  end: number;
  text: string;
  first: string;
  second?: string;
  years: string[];
}

export function citationsOnPage(index: PageTextIndex): Citation[] {
  const out: Citation[] = [];
  const raw = index.raw;
  CITATION.lastIndex = 0;
  for (let m = CITATION.exec(raw); m; m = CITATION.exec(raw)) {
    NAME_IN_LIST.lastIndex = 0;
    const names = (m[1].match(NAME_IN_LIST) ?? []).filter((n) => !/^(?:and|et)$/i.test(n));
    const first = foldSurname(names[0] ?? "");
    if (first.length < 3 || IGNORED.has(first)) continue;
    const years = (m[2] ?? m[3] ?? m[4] ?? "").split(/[,;]/).map((y) => y.trim()).filter((y) => y !== "");
    const second = names.length > 1 ? foldSurname(names[1]) : undefined;
    out.push({ page: index.page, start: m.index, end: m.index + m[0].length, text: collapse(m[0]), first, second: second && second.length >= 2 ? second : undefined, years });
  }
  return out;
}

type Outcome = { kind: "verified" | "mismatch" | "missing"; citation: Citation; year: string; entry?: BibEntry };

export function checkCitation(citation: Citation, year: string, entries: BibEntry[]): Outcome {
  const same = entries.filter((e) => e.first === citation.first);
  const digits = year.slice(0, 4);
  const verified = same.find((e) => (e.year === year || e.digits === digits) && (!citation.second || e.surnames.includes(citation.second)));
  if (verified) return { kind: "verified", citation, year, entry: verified };
  if (same.length > 0) return { kind: "mismatch", citation, year, entry: same[0] };
  return { kind: "missing", citation, year };
}

export async function auditCitations(doc: DocumentSource, page?: number): Promise<AnalysisResult> {
  const count = doc.numPages;
  const refPage = await referencePage(doc);
  const entries = count > 0 ? await readBibliography(doc, refPage) : [];
  const last = refPage <= 1 ? count : refPage - 1;
  const pages = page !== undefined ? (page >= 1 && page <= count ? [page] : []) : Array.from({ length: Math.max(0, last) }, (_, i) => i + 1);
  const outcomes: Outcome[] = [];
  const indexes = new Map<number, PageTextIndex>();
  for (const p of pages) {
    const index = await pageTextIndex(doc, p);
    if (!index) continue;
    indexes.set(p, index);
    for (const c of citationsOnPage(index)) for (const y of c.years) outcomes.push(checkCitation(c, y, entries));
  }
  const missing = outcomes.filter((o) => o.kind === "missing");
  const mismatched = outcomes.filter((o) => o.kind === "mismatch");
  const verified = outcomes.filter((o) => o.kind === "verified");
  const marks: DocumentMark[] = [];
  const touched = new Set<number>();
  const place = (o: Outcome, kind: "comment" | "highlight", colour: string, note: string) => {
    const geo = matchFromRaw(indexes.get(o.citation.page)!, o.citation.start, o.citation.end);
    if (!geo) return;
    marks.push(markFromMatch(geo, kind, colour, note, marks.length));
    touched.add(o.citation.page);
  };
  for (const o of missing) place(o, "comment", MISSING_COLOUR, `Citation Audit — Missing from References: "${o.citation.text}" (p. ${o.citation.page})`);
  for (const o of mismatched)
    place(o, "comment", WARNING_COLOUR, `Citation Audit — Year Mismatch: Cited as "${o.citation.text}" (p. ${o.citation.page}), but References lists ${o.entry!.preview} (p. ${o.entry!.page})`);
  for (const o of verified.slice(0, 25)) place(o, "highlight", VERIFIED_COLOUR, `Citation Audit — Verified: Matches ${o.entry!.preview} (p. ${o.entry!.page})`);
  const distinct = (list: Outcome[]) => new Set(list.map((o) => `${o.citation.first}|${o.year}`)).size;
  const y = distinct(mismatched);
  const x = distinct(missing);
  const n = outcomes.length;
  const summary = `Audited ${n} in-text citations against ${entries.length} bibliography entries (${verified.length} verified, ${y} year mismatches, ${x} missing)`;
  const SummaryTr = `${entries.length} kaynakça girdisine karşı ${n} metin içi atıf denetlendi (${verified.length} doğrulandı, ${y} yıl uyuşmazlığı, ${x} eksik)`;
  const citedKeys = new Set(outcomes.filter((o) => o.entry).map((o) => `${o.entry!.first}|${o.entry!.year}`));
  const uncited = page === undefined ? entries.filter((e) => !citedKeys.has(`${e.first}|${e.year}`)) : [];
  const bibPages = [...new Set(entries.map((e) => e.page))];
  const range = pages.length ? `p. ${pages[0]}–${pages[pages.length - 1]}` : "no pages";
  const lines = [
    "### Literature & Citation Audit Report",
    "",
    `- In-text citations scanned: ${n} (${range})`,
    `- Bibliography entries parsed: ${entries.length}${bibPages.length ? ` (p. ${bibPages.join(", ")})` : ""}`,
    `- Verified (Green): ${verified.length}`,
    `- Year or author discrepancies (Orange): ${y}`,
    `- Unmatched (Red): ${x}`,
  ];
  if (page === undefined) lines.push(`- Uncited bibliography entries: ${uncited.length}`);
  const section = (title: string, items: string[]) => {
    if (items.length === 0) return;
    lines.push("", `#### ${title}`, ...items.map((i) => `- ${i}`));
  };
  section("Discrepancies", mismatched.slice(0, 10).map((o) => `"${o.citation.text}" (p. ${o.citation.page}) — References list ${o.entry!.preview} (p. ${o.entry!.page})`));
  section("Unmatched citations", missing.slice(0, 10).map((o) => `"${o.citation.text}" (p. ${o.citation.page})`));
  if (page === undefined) section("Uncited bibliography entries", uncited.slice(0, 12).map((e) => `${e.preview} (p. ${e.page})`));
  section("Sample verified citations", verified.slice(0, 8).map((o) => `"${o.citation.text}" (p. ${o.citation.page}) — ${o.entry!.preview}`));
  return { marks, pages: [...touched].sort((a, b) => a - b), summary, SummaryTr, reportMarkdown: lines.join("\n") };
}

