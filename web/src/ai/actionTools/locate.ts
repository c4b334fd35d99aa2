// Finding passages for the assistant's actions: the quote across pages with a page hint, the
// title of page 1, the anchor line for a page comment, and the mark records built from matches.
import { colourFromText } from "../actions";
import { findQuoteInIndex, pageTextIndex, type DocumentSource, type Match, type PageTextIndex, type Rect } from "../../actionTools/pageText";
import type { DocumentMark, MarkKind } from "../../marks/types";

export type { DocumentSource, Match, PageTextIndex, Rect };

// --- lines of a page ---------------------------------------------------------------------------

export interface TextLine {
  // The items' baseline (the index box's bottom plus 2) and height.
  y: number;
  height: number;
  items: number[];
  text: string;
  box: Rect;
}

const itemY = (box: Rect) => box[1] + 2;
const itemHeight = (box: Rect) => Math.max(1, box[3] - box[1] - 4);

// Items whose vertical positions differ by at most `tolerance` points make one line; lines are
// ordered from the top of the page and their texts joined left to right.
export function pageLines(index: PageTextIndex, tolerance = 3.5): TextLine[] {
  const order = index.items.map((_, i) => i).sort((a, b) => itemY(index.items[b].box) - itemY(index.items[a].box) || index.items[a].box[0] - index.items[b].box[0]);
  const lines: { y: number; items: number[] }[] = [];
  for (const i of order) {
    const y = itemY(index.items[i].box);
    const line = lines[lines.length - 1];
    if (line && Math.abs(line.y - y) <= tolerance) line.items.push(i);
    else lines.push({ y, items: [i] });
  }
  return lines.map(({ y, items }) => {
    items.sort((a, b) => index.items[a].box[0] - index.items[b].box[0]);
    const boxes = items.map((i) => index.items[i].box);
    const text = items
      .map((i) => index.items[i].text)
      .join(" ")
      .replace(/\s+/g, " ")
      .trim();
    return {
      y,
      height: Math.max(...boxes.map(itemHeight)),
      items,
      text,
      box: [Math.min(...boxes.map((b) => b[0])), Math.min(...boxes.map((b) => b[1])), Math.max(...boxes.map((b) => b[2])), Math.max(...boxes.map((b) => b[3]))],
    };
  });
}

const letterCount = (text: string) => {
  let n = 0;
  for (const ch of text) if (/\p{L}/u.test(ch)) n++;
  return n;
};

// A match covering whole lines.
export function matchFromLines(index: PageTextIndex, lines: TextLine[], maxText = 280): Match | null {
  if (lines.length === 0) return null;
  const rects: Rect[] = lines.map((l) => [...l.box] as Rect);
  const bounding: Rect = [Math.min(...rects.map((r) => r[0])), Math.min(...rects.map((r) => r[1])), Math.max(...rects.map((r) => r[2])), Math.max(...rects.map((r) => r[3]))];
  const first = rects[0];
  const cx = Math.min(index.width - 4, Math.max(18, first[2] + 10));
  const cy = Math.min(index.height - 4, Math.max(18, (first[1] + first[3]) / 2));
  const quadPoints: number[] = [];
  for (const [x0, y0, x1, y1] of rects) quadPoints.push(x0, y1, x1, y1, x0, y0, x1, y0);
  return {
    page: index.page,
    matchedText: lines
      .map((l) => l.text)
      .join(" ")
      .replace(/\s+/g, " ")
      .trim()
      .slice(0, maxText),
    lineRects: rects,
    boundingRect: bounding,
    pinRect: [cx - 10, cy - 10, cx + 10, cy + 10],
    quadPoints,
  };
}

// --- locate_quote ---------------------------------------------------------------------------------

async function onPage(doc: DocumentSource, page: number, quote: string, max: number): Promise<Match[]> {
  const index = await pageTextIndex(doc, page);
  return index ? findQuoteInIndex(index, quote, max) : [];
}

// `locate_quote`: the hinted page, then its neighbours, then every other page.
export async function locateQuote(doc: DocumentSource, quote: string, pageHint?: number): Promise<Match[]> {
  const count = doc.numPages;
  const tried = new Set<number>();
  if (pageHint !== undefined && Number.isInteger(pageHint) && pageHint >= 1 && pageHint <= count) {
    tried.add(pageHint);
    const here = await onPage(doc, pageHint, quote, 25);
    if (here.length > 0) return here;
    for (const delta of [-1, 1, -2, 2]) {
      const page = pageHint + delta;
      if (page < 1 || page > count) continue;
      tried.add(page);
      const near = await onPage(doc, page, quote, 10);
      if (near.length > 0) return near;
    }
  }
  const out: Match[] = [];
  for (let page = 1; page <= count && out.length < 200; page++) {
    if (tried.has(page)) continue;
    out.push(...(await onPage(doc, page, quote, 25)));
  }
  return out;
}

// --- detect_title ---------------------------------------------------------------------------------

const NOT_A_TITLE = /^(?:journal of|vol(?:ume)?\.?\s*\d|\d+\s*\(\d|contents lists|sciencedirect|elsevier|working paper|nber working|ssrn|electronic copy|http|www\.|doi:)/i;

export async function detectTitle(doc: DocumentSource): Promise<Match | null> {
  if (doc.numPages < 1) return null;
  const index = await pageTextIndex(doc, 1);
  if (!index) return null;
  const lines = pageLines(index).filter(
    (l) => l.y >= index.height * 0.25 && l.y <= index.height * 0.95 && letterCount(l.text) >= 4 && !NOT_A_TITLE.test(l.text),
  );
  if (lines.length === 0) return null;
  const largest = Math.max(...lines.map((l) => l.height));
  const start = lines.findIndex((l) => l.height >= largest - 0.8);
  const chosen = [lines[start]];
  for (let i = start + 1; i < lines.length; i++) {
    const line = lines[i];
    const previous = chosen[chosen.length - 1];
    if (Math.abs(line.height - largest) > 1.8 || previous.y - line.y > 2.4 * largest) break;
    chosen.push(line);
  }
  return matchFromLines(index, chosen);
}

// --- page_comment_anchor ------------------------------------------------------------------------

export async function pageCommentAnchor(doc: DocumentSource, page: number): Promise<Match> {
  const number = Math.min(Math.max(1, Math.round(page) || 1), Math.max(1, doc.numPages));
  const index = await pageTextIndex(doc, number).catch(() => null);
  if (index) {
    const lines = pageLines(index);
    const line = lines.find((l) => l.y >= index.height * 0.15 && l.y <= index.height * 0.92 && letterCount(l.text) >= 8) ?? lines[0];
    const match = line ? matchFromLines(index, [line], 220) : null;
    if (match) return match;
  }
  return { page: number, matchedText: `Page ${number}`, lineRects: [[72, 680, 260, 696]], boundingRect: [72, 680, 260, 696], pinRect: [262, 678, 282, 698], quadPoints: [72, 696, 260, 696, 72, 680, 260, 680] };
}

// --- mark_from_match ------------------------------------------------------------------------------

export type MarkFromMatchKind = "highlight" | "underline" | "strikeout" | "comment";

export function markFromMatch(match: Match, kind: MarkFromMatchKind, colour: unknown, note: string | undefined, index: number): DocumentMark {
  const trimmed = (note ?? "").trim().slice(0, 10_000);
  const base = {
    id: crypto.randomUUID(),
    page: match.page - 1,
    text: match.matchedText,
    color: colourFromText(colour),
    createdAt: Date.now() + index,
  };
  if (kind === "underline" || kind === "strikeout") {
    return { ...base, type: kind as MarkKind, note: trimmed, data: { quadPoints: [...match.quadPoints], rect: [...match.boundingRect] } };
  }
  return {
    ...base,
    type: "comment",
    note: trimmed || match.matchedText.slice(0, 140) || "Highlighted by AI",
    data: {
      rect: [...match.pinRect],
      highlightRect: [...match.boundingRect],
      highlightRects: match.lineRects.map((r) => [...r]),
      hidePin: kind === "highlight" && trimmed === "",
    },
  };
}
