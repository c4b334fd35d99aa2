// Text selection in the viewer's text layers: widening to whole words, the triple click that
// selects one visual line, and the selection's description (`SelectionInfo`).

export interface SelectionBox {
  x: number;
  left: number;
  right: number;
  top: number;
  bottom: number;
}

export interface SelectionInfo {
  text: string;
  rawText: string;
  range: Range;
  page: number;
  box: SelectionBox;
}

const WORD = /[\p{L}\p{Nd}_'’-]/u;

export function isWordChar(ch: string | undefined): boolean {
  return ch !== undefined && ch !== "" && WORD.test(ch);
}

// The offsets a selection end moves to so that it does not cut a word: backwards for the
// start, forwards for the end.
export function widenOffset(text: string, offset: number, backwards: boolean): number {
  if (offset <= 0 || offset >= text.length) return offset;
  if (!isWordChar(text[offset - 1]) || !isWordChar(text[offset])) return offset;
  let at = offset;
  if (backwards) while (at > 0 && isWordChar(text[at - 1])) at--;
  else while (at < text.length && isWordChar(text[at])) at++;
  return at;
}

export function textLayerOf(node: Node | null): HTMLElement | null {
  const element = node instanceof Element ? node : (node?.parentElement ?? null);
  return element?.closest<HTMLElement>(".textLayer") ?? null;
}

export function pageOfNode(node: Node | null): number | null {
  const element = node instanceof Element ? node : (node?.parentElement ?? null);
  const page = element?.closest<HTMLElement>(".page[data-page-number]");
  return page ? Number(page.dataset.pageNumber) : null;
}

// Widens the document's selection to whole words, keeping its direction.
export function widenSelection(selection: Selection): boolean {
  if (selection.rangeCount === 0 || selection.isCollapsed) return false;
  const { anchorNode, focusNode } = selection;
  if (!anchorNode || !focusNode || !textLayerOf(anchorNode) || !textLayerOf(focusNode)) return false;
  const range = selection.getRangeAt(0);
  const forward = range.startContainer === anchorNode && range.startOffset === selection.anchorOffset;
  let { startContainer, startOffset, endContainer, endOffset } = range;
  if (startContainer.nodeType === Node.TEXT_NODE) startOffset = widenOffset(startContainer.textContent ?? "", startOffset, true);
  if (endContainer.nodeType === Node.TEXT_NODE) endOffset = widenOffset(endContainer.textContent ?? "", endOffset, false);
  if (startOffset === range.startOffset && endOffset === range.endOffset) return false;
  if (forward) selection.setBaseAndExtent(startContainer, startOffset, endContainer, endOffset);
  else selection.setBaseAndExtent(endContainer, endOffset, startContainer, startOffset);
  return true;
}

export interface SpanBox {
  top: number;
  bottom: number;
}

// The spans on the clicked span's visual line: vertical centres within half the taller height.
export function lineSpans<T extends SpanBox>(clicked: T, spans: T[]): T[] {
  const centre = (clicked.top + clicked.bottom) / 2;
  const height = clicked.bottom - clicked.top;
  return spans.filter((s) => {
    const taller = Math.max(height, s.bottom - s.top);
    return Math.abs((s.top + s.bottom) / 2 - centre) <= taller / 2;
  });
}

// Selects the whole visual line of a text-layer span.
export function selectLine(span: HTMLElement): boolean {
  const layer = span.closest(".textLayer");
  if (!layer) return false;
  const all = Array.from(layer.querySelectorAll<HTMLElement>("span")).filter((s) => s.childElementCount === 0 && (s.textContent ?? "") !== "");
  const boxes = all.map((element) => {
    const r = element.getBoundingClientRect();
    return { element, top: r.top, bottom: r.bottom };
  });
  const clicked = boxes.find((b) => b.element === span);
  if (!clicked) return false;
  const line = lineSpans(clicked, boxes);
  if (line.length === 0) return false;
  const first = line[0].element;
  const last = line[line.length - 1].element;
  const selection = document.getSelection();
  if (!selection) return false;
  const end = last.lastChild ?? last;
  selection.setBaseAndExtent(first.firstChild ?? first, 0, end, end.nodeType === Node.TEXT_NODE ? (end.textContent ?? "").length : end.childNodes.length);
  return true;
}

export function collapseSpaces(text: string): string {
  return text.replace(/\s+/gu, " ").trim();
}

export function rawSelectionText(text: string): string {
  return text.replace(/\r\n?/g, "\n").trim();
}

// The selection as the viewer describes it, or null when it does not count (empty, or an end
// outside every text layer).
export function describeSelection(selection: Selection | null, stage: HTMLElement): SelectionInfo | null {
  if (!selection || selection.rangeCount === 0 || selection.isCollapsed) return null;
  if (!textLayerOf(selection.anchorNode) || !textLayerOf(selection.focusNode)) return null;
  if (!stage.contains(selection.anchorNode) || !stage.contains(selection.focusNode)) return null;
  const range = selection.getRangeAt(0);
  const raw = selection.toString();
  const text = collapseSpaces(raw);
  if (text === "") return null;
  const page = pageOfNode(range.startContainer);
  if (page === null) return null;
  const rects = Array.from(range.getClientRects()).filter((r) => r.width > 0 && r.height > 0);
  const outer = stage.getBoundingClientRect();
  const bound = rects.length > 0 ? rects : [range.getBoundingClientRect()];
  const left = Math.min(...bound.map((r) => r.left)) - outer.left;
  const right = Math.max(...bound.map((r) => r.right)) - outer.left;
  const top = Math.min(...bound.map((r) => r.top)) - outer.top;
  const bottom = Math.max(...bound.map((r) => r.bottom)) - outer.top;
  return { text, rawText: rawSelectionText(raw), range: range.cloneRange(), page, box: { x: (left + right) / 2, left, right, top, bottom } };
}

// Two descriptions are the same when text, page, box (to the pixel) and range ends agree.
export function sameSelection(a: SelectionInfo | null, b: SelectionInfo | null): boolean {
  if (a === b) return true;
  if (!a || !b) return false;
  const r = (n: number) => Math.round(n);
  return (
    a.text === b.text &&
    a.page === b.page &&
    r(a.box.left) === r(b.box.left) &&
    r(a.box.right) === r(b.box.right) &&
    r(a.box.top) === r(b.box.top) &&
    r(a.box.bottom) === r(b.box.bottom) &&
    a.range.startContainer === b.range.startContainer &&
    a.range.startOffset === b.range.startOffset &&
    a.range.endContainer === b.range.endContainer &&
    a.range.endOffset === b.range.endOffset
  );
}

export interface CardPlacement {
  left: number;
  top: number;
  maxHeight: number;
}

// Below the selection (14 pixels gap) when there is room, else above, else to the right, else
// to the left, else on the larger of above and below with at least 140 pixels, else top right.
export function placeCard(box: SelectionBox, card: { width: number; height: number }, stage: { width: number; height: number }): CardPlacement {
  const gap = 14;
  const reserve = 84;
  const below = stage.height - reserve - (box.bottom + gap);
  const above = box.top - gap;
  const clampX = (x: number) => Math.max(8, Math.min(stage.width - card.width - 8, x));
  const centred = clampX(box.x - card.width / 2);
  const cap = (room: number) => Math.max(0, Math.min(640, room));
  if (below >= card.height) return { left: centred, top: box.bottom + gap, maxHeight: cap(below) };
  if (above >= card.height) return { left: centred, top: box.top - gap - card.height, maxHeight: cap(above) };
  const rightRoom = stage.width - (box.right + gap);
  const clampY = (y: number) => Math.max(8, Math.min(stage.height - reserve - card.height, y));
  if (rightRoom >= card.width) return { left: box.right + gap, top: clampY(box.top), maxHeight: cap(stage.height - reserve - 8) };
  if (box.left - gap >= card.width) return { left: box.left - gap - card.width, top: clampY(box.top), maxHeight: cap(stage.height - reserve - 8) };
  const larger = Math.max(below, above);
  if (larger >= 140) {
    return below >= above ? { left: centred, top: box.bottom + gap, maxHeight: cap(below) } : { left: centred, top: Math.max(8, box.top - gap - Math.min(card.height, above)), maxHeight: cap(above) };
  }
  return { left: Math.max(8, stage.width - card.width - 8), top: 8, maxHeight: cap(stage.height - reserve - 8) };
}
