// The find box's results for scanned text: matches grouped by page, each page with a
// snippet around its matches, the current match told apart.
import { t, tt } from "../i18n/i18n";
import type { OcrMatch } from "./search";

export const LISTED_PAGES = 100;
const SNIPPET_BEFORE = 55;
const SNIPPET_CHARS = 300;

export interface OcrPageGroup {
  page: number;
  count: number;
  parts: { text: string; match: "current" | "other" | null }[];
}

export function groupOcrMatches(matches: readonly OcrMatch[], pageText: (page: number) => string, current: number): { groups: OcrPageGroup[]; pages: number } {
  const byPage = new Map<number, number[]>();
  matches.forEach((m, i) => {
    const list = byPage.get(m.page);
    if (list) list.push(i);
    else byPage.set(m.page, [i]);
  });
  const groups: OcrPageGroup[] = [];
  for (const [page, indexes] of byPage) {
    if (groups.length >= LISTED_PAGES) break;
    const text = pageText(page);
    const first = matches[indexes[0]];
    const from = Math.max(0, first.start - SNIPPET_BEFORE);
    const to = Math.min(text.length, from + SNIPPET_CHARS);
    const parts: OcrPageGroup["parts"] = [];
    if (from > 0) parts.push({ text: "…", match: null });
    let at = from;
    for (const i of indexes) {
      const m = matches[i];
      if (m.start < at || m.end > to) continue;
      if (m.start > at) parts.push({ text: text.slice(at, m.start), match: null });
      parts.push({ text: text.slice(m.start, m.end), match: i === current ? "current" : "other" });
      at = m.end;
    }
    if (to > at) parts.push({ text: text.slice(at, to), match: null });
    if (to < text.length) parts.push({ text: "…", match: null });
    groups.push({ page, count: indexes.length, parts });
  }
  return { groups, pages: byPage.size };
}

export function OcrMatchesList({ matches, current, pageText, searched, onChoose }: { matches: readonly OcrMatch[]; current: number; pageText(page: number): string; searched: boolean; onChoose(page: number): void }) {
  const { groups, pages } = groupOcrMatches(matches, pageText, current);
  return (
    <div className="matching-pages ocr-matching-pages">
      <p className="panel-note">
        <strong>{t("Matching scanned pages", "Eşleşen taranmış sayfalar")}</strong> {searched ? pages.toLocaleString() : null}
      </p>
      {!searched || matches.length === 0 ? (
        <p className="panel-note">{searched ? t("No matches", "Eşleşme yok") : t("Search above to find recognised text. Enter and Shift+Enter navigate matches.", "Tanınan metni bulmak için yukarıda arayın. Enter ve Shift+Enter eşleşmeler arasında gezinir.")}</p>
      ) : null}
      <ul>
        {groups.map((g) => (
          <li key={g.page}>
            <button
              type="button"
              className="matching-page"
              data-page={g.page}
              aria-label={tt("Go to page {n}, {count} matches", "{n}. sayfaya git, {count} eşleşme", { n: g.page, count: g.count })}
              onMouseDown={(e) => e.preventDefault()}
              onClick={() => onChoose(g.page)}
            >
              <span className="hit-page">{tt("Page {n}", "Sayfa {n}", { n: g.page })}</span>
              <span className="hit-count">{g.count === 1 ? tt("{count} match", "{count} eşleşme", { count: g.count }) : tt("{count} matches", "{count} eşleşme", { count: g.count })}</span>
              <span className="hit-snippet">
                {g.parts.map((part, i) => (part.match === null ? <span key={i}>{part.text}</span> : <mark key={i} className={part.match === "current" ? "current" : undefined}>{part.text}</mark>))}
              </span>
            </button>
          </li>
        ))}
      </ul>
      {pages > LISTED_PAGES ? <p className="panel-note">{t("Showing the first 100 matching pages. Use Enter to reach every match.", "Eşleşen ilk 100 sayfa gösteriliyor. Her eşleşmeye ulaşmak için Enter'ı kullanın.")}</p> : null}
    </div>
  );
}
