// The find box's results for scanned text: matches grouped by page, each page with a
// snippet around its matches, the current match told apart.
import { t, tt } from "../i18n/i18n";
import type { OcrMatch } from "./search";
import type { OcrPageResult } from "../storage/ocrCache";
import type { BandSource } from "../find/bands";
import type { Match, Rect } from "../actionTools/pageText";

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

// The bands of scanned-text matches: the boxes of the words each match touches, in points.
export function ocrBandSource(results: readonly OcrPageResult[], matches: readonly OcrMatch[], current: number): BandSource {
  const byPage = new Map(results.map((r) => [r.page, r]));
  const shaped: Match[] = matches.map((m) => {
    const rects: Rect[] = [];
    for (const word of byPage.get(m.page)?.words ?? []) {
      if (word.end <= m.start || word.start >= m.end) continue;
      const xs = [word.quad[0], word.quad[2], word.quad[4], word.quad[6]];
      const ys = [word.quad[1], word.quad[3], word.quad[5], word.quad[7]];
      rects.push([Math.min(...xs), Math.min(...ys), Math.max(...xs), Math.max(...ys)]);
    }
    const box: Rect = rects.length ? [Math.min(...rects.map((r) => r[0])), Math.min(...rects.map((r) => r[1])), Math.max(...rects.map((r) => r[2])), Math.max(...rects.map((r) => r[3]))] : [0, 0, 0, 0];
    return { page: m.page, matchedText: m.text, lineRects: rects, boundingRect: box, pinRect: box, quadPoints: [] };
  });
  const pages = new Map<number, { match: Match; index: number }[]>();
  shaped.forEach((match, index) => {
    const list = pages.get(match.page);
    if (list) list.push({ match, index });
    else pages.set(match.page, [{ match, index }]);
  });
  return { matches: shaped, index: current, onPage: (page) => pages.get(page) ?? [] };
}
