// Where a point of a drag over the pages falls in their text. Over a character it is the caret
// there; anywhere else (the gap between two paragraphs, a margin, past the end of a line, between
// pages) it is the nearest place in the nearest line, so a selection follows the pointer rather
// than jumping to wherever the browser puts a point of the text layer's own box.

export type Caret = { node: Node; offset: number };

export interface TextBox {
  left: number;
  right: number;
  top: number;
  bottom: number;
}

export function caretAt(x: number, y: number): Caret | null {
  const doc = document as Document & { caretPositionFromPoint?(x: number, y: number): { offsetNode: Node; offset: number } | null };
  if (doc.caretPositionFromPoint) {
    const p = doc.caretPositionFromPoint(x, y);
    return p ? { node: p.offsetNode, offset: p.offset } : null;
  }
  const r = document.caretRangeFromPoint?.(x, y);
  return r ? { node: r.startContainer, offset: r.startOffset } : null;
}

function inTextLayer(node: Node): boolean {
  const parent = node.parentElement;
  return !!parent && !parent.closest(".endOfContent") && parent.closest(".textLayer") !== null;
}

// A caret inside the text of a text layer under the point, or null. Over the layer's end marker
// (which covers the layer during a selection) the browser answers the text next to the marker,
// wherever the pointer is: that is no caret under the point.
export function textCaretAt(x: number, y: number): Caret | null {
  const caret = caretAt(x, y);
  if (!caret || caret.node.nodeType !== Node.TEXT_NODE || !inTextLayer(caret.node)) return null;
  const hit = document.elementFromPoint(x, y);
  return hit?.contains(caret.node) ? caret : null;
}

// The box a point belongs to: among the boxes whose line holds the point's height, the nearest
// across; with none, the nearest line above or below, and in it the nearest box across.
export function nearestBox(boxes: readonly TextBox[], x: number, y: number): number {
  const across = (b: TextBox) => Math.max(0, b.left - x, x - b.right);
  const down = (b: TextBox) => Math.max(0, b.top - y, y - b.bottom);
  let best = -1;
  let bestDown = Infinity;
  let bestAcross = Infinity;
  for (let i = 0; i < boxes.length; i++) {
    const b = boxes[i];
    if (!(b.right > b.left && b.bottom > b.top)) continue;
    const d = down(b);
    const a = across(b);
    // Boxes of one line differ in height a little: within half a pixel they count as level.
    if (d < bestDown - 0.5 || (Math.abs(d - bestDown) <= 0.5 && a < bestAcross)) {
      best = i;
      bestDown = d;
      bestAcross = a;
    }
  }
  return best;
}

function level(a: TextBox, b: TextBox): boolean {
  const taller = Math.max(a.bottom - a.top, b.bottom - b.top);
  return Math.abs((a.top + a.bottom) / 2 - (b.top + b.bottom) / 2) <= taller / 2;
}

// The first (or last) box, in text order, of the line a box is on: the run of level boxes
// before (or after) it that go on in the same direction across.
export function lineEnd(boxes: readonly TextBox[], index: number, last: boolean): number {
  let at = index;
  for (;;) {
    const next = last ? at + 1 : at - 1;
    const b = boxes[next];
    if (!b || !level(b, boxes[at]) || (last ? b.left < boxes[at].left : b.left > boxes[at].left)) return at;
    at = next;
  }
}

// The offset in a box's text of `length` characters that a point across it falls at.
export function offsetAcross(box: TextBox, x: number, length: number): number {
  if (x <= box.left) return 0;
  if (x >= box.right) return length;
  return Math.round(((x - box.left) / (box.right - box.left)) * length);
}

interface Laid {
  node: Text;
  // Relative to the text layer's own box, so that scrolling during the drag keeps them valid.
  box: TextBox;
}

// The text nodes of a text layer with their boxes, measured once per drag.
export class TextLayout {
  private layers = new Map<HTMLElement, Laid[]>();

  private laid(layer: HTMLElement): Laid[] {
    let out = this.layers.get(layer);
    if (out) return out;
    out = [];
    const origin = layer.getBoundingClientRect();
    const walker = document.createTreeWalker(layer, NodeFilter.SHOW_TEXT);
    const range = document.createRange();
    for (let node = walker.nextNode(); node; node = walker.nextNode()) {
      const text = node as Text;
      if (text.data.trim() === "" || !inTextLayer(text)) continue;
      range.selectNodeContents(text);
      const r = range.getBoundingClientRect();
      if (r.width <= 0 || r.height <= 0) continue;
      out.push({ node: text, box: { left: r.left - origin.left, right: r.right - origin.left, top: r.top - origin.top, bottom: r.bottom - origin.top } });
    }
    // A layer still being filled is measured again at the next point.
    if (out.length > 0) this.layers.set(layer, out);
    return out;
  }

  // The text layer of the page under the point, else the nearest one.
  layerNear(container: HTMLElement, x: number, y: number): HTMLElement | null {
    const layers = Array.from(container.querySelectorAll<HTMLElement>(".textLayer"));
    const boxes = layers.map((l) => l.getBoundingClientRect());
    const i = nearestBox(boxes, x, y);
    return i >= 0 ? layers[i] : null;
  }

  // The nearest place in the text of a layer to a point.
  caretNear(layer: HTMLElement, x: number, y: number): Caret | null {
    const laid = this.laid(layer);
    const origin = layer.getBoundingClientRect();
    const lx = x - origin.left;
    const ly = y - origin.top;
    const boxes = laid.map((l) => l.box);
    const i = nearestBox(boxes, lx, ly);
    if (i < 0) return null;
    const { node, box } = laid[i];
    // Between lines nothing is skipped: above a line its start, below one its end (the same
    // place of the text when the point lies between the two).
    if (ly < box.top || ly > box.bottom) {
      const end = ly > box.bottom;
      const at = laid[lineEnd(boxes, i, end)].node;
      return { node: at, offset: end ? at.data.length : 0 };
    }
    // Across the box, the caret where the pointer would be on that line.
    if (lx > box.left && lx < box.right) {
      const level = textCaretAt(x, origin.top + (box.top + box.bottom) / 2);
      if (level?.node === node) return level;
    }
    return { node, offset: offsetAcross(box, lx, node.data.length) };
  }
}

const EDGE = 16;
const MOST = 40;

// One frame of scrolling for a drag whose pointer is near an edge of the view or past it: the
// further past, the faster. Answers whether the pages moved.
export function edgeScroll(container: HTMLElement, x: number, y: number): boolean {
  const r = container.getBoundingClientRect();
  const speed = (low: number, high: number, at: number) => {
    if (at < low + EDGE) return -Math.min(MOST, Math.ceil((low + EDGE - at) / 2));
    if (at > high - EDGE) return Math.min(MOST, Math.ceil((at - high + EDGE) / 2));
    return 0;
  };
  const left = container.scrollLeft;
  const top = container.scrollTop;
  container.scrollBy({ left: speed(r.left, r.left + container.clientWidth, x), top: speed(r.top, r.top + container.clientHeight, y), behavior: "instant" });
  return container.scrollLeft !== left || container.scrollTop !== top;
}
