// The marks the page draws itself, per page: underline and strikeout lines, comment bands and
// pins, shapes and stamps, in a layer over the page view.
import type { DocumentMark } from "./types";
import { isHexColour } from "./types";
import { pinInk, type Viewport } from "./geometry";

export interface OverlayHost {
  allMarks(): DocumentMark[];
  pageView(pageIndex: number): { div: HTMLElement; viewport: Viewport } | null;
  moveComment(id: string, point: [number, number]): void;
  openComment: ((id: string) => void) | null;
}

const SVG = "http://www.w3.org/2000/svg";
const DRAWN = new Set(["underline", "strikeout", "comment", "rectangle", "ellipse", "line", "arrow", "stamp"]);
const signatures = new WeakMap<HTMLElement, Map<string, string>>();

function svg<K extends keyof SVGElementTagNameMap>(name: K, attrs: Record<string, string | number>): SVGElementTagNameMap[K] {
  const element = document.createElementNS(SVG, name);
  for (const [k, v] of Object.entries(attrs)) element.setAttribute(k, String(v));
  return element;
}

function layerOf(div: HTMLElement): HTMLElement {
  let layer = div.querySelector<HTMLElement>(":scope > .mark-layer");
  if (!layer) {
    layer = document.createElement("div");
    layer.className = "mark-layer";
    div.append(layer);
  }
  return layer;
}

const num = (v: unknown): v is number => typeof v === "number" && Number.isFinite(v);

function lineGroup(mark: DocumentMark, vp: Viewport): SVGGElement {
  const group = svg("g", { "data-mark-id": mark.id, class: `mark-${mark.type}` });
  const quads = Array.isArray(mark.data.quadPoints) ? (mark.data.quadPoints as unknown[]) : [];
  const colour = isHexColour(mark.color) ? mark.color : "#E5533D";
  const width = Math.max(1, vp.scale);
  for (let i = 0; i + 8 <= quads.length; i += 8) {
    const q = quads.slice(i, i + 8);
    if (!q.every(num)) continue;
    const [ltx, lty, rtx, rty, lbx, lby, rbx, rby] = q as number[];
    const [a, b] =
      mark.type === "underline"
        ? [vp.convertToViewportPoint(lbx, lby), vp.convertToViewportPoint(rbx, rby)]
        : [vp.convertToViewportPoint((ltx + lbx) / 2, (lty + lby) / 2), vp.convertToViewportPoint((rtx + rbx) / 2, (rty + rby) / 2)];
    group.append(svg("line", { x1: a[0], y1: a[1], x2: b[0], y2: b[1], stroke: colour, "stroke-width": width }));
  }
  return group;
}

function box(vp: Viewport, r: number[]): { x: number; y: number; w: number; h: number } {
  const [x1, y1] = vp.convertToViewportPoint(r[0], r[1]);
  const [x2, y2] = vp.convertToViewportPoint(r[2], r[3]);
  return { x: Math.min(x1, x2), y: Math.min(y1, y2), w: Math.abs(x2 - x1), h: Math.abs(y2 - y1) };
}

// Text a page tool wrote inside its rectangle, a line per line break.
function overlayText(d: Record<string, unknown>, r: { x: number; y: number; w: number; h: number }, vp: Viewport): SVGTextElement {
  const size = Math.max(10, (num(d.overlayFontSize) ? d.overlayFontSize : 12) * vp.scale);
  const text = svg("text", {
    class: "mark-overlay-text",
    x: r.x + size * 0.3,
    y: r.y + size,
    "font-size": size,
    "font-family": d.overlaySerif === true ? "Georgia, serif" : "system-ui, sans-serif",
    "font-weight": d.overlayBold === true ? "bold" : "normal",
    fill: isHexColour(d.overlayColor) ? d.overlayColor : "#1c1b19",
  });
  String(d.overlayText)
    .split("\n")
    .forEach((line, i) => {
      const span = svg("tspan", { x: r.x + size * 0.3, dy: i === 0 ? 0 : size * 1.2 });
      span.textContent = line;
      text.append(span);
    });
  return text;
}

export function shapeGroup(mark: DocumentMark, vp: Viewport): SVGGElement | null {
  const d = mark.data;
  const pts = Array.isArray(d.points) ? (d.points as unknown[]) : null;
  const flat = pts?.flat?.() as unknown[] | undefined;
  if (!flat || flat.length < 4 || !flat.slice(0, 4).every(num)) return null;
  const [x0, y0, x1, y1] = flat as number[];
  const stroke = isHexColour(d.stroke) ? d.stroke : mark.color;
  const width = (num(d.width) ? Math.min(24, Math.max(0.5, d.width)) : 2) * vp.scale;
  const group = svg("g", { "data-mark-id": mark.id, class: `mark-${mark.type}`, opacity: num(d.opacity) ? Math.min(1, Math.max(0.1, d.opacity)) : 1 });
  const style: Record<string, string | number> = { stroke, "stroke-width": width, fill: isHexColour(d.fill) ? d.fill : "none" };
  if (d.dashed === true) style["stroke-dasharray"] = `${width * 3} ${width * 2}`;
  const a = vp.convertToViewportPoint(x0, y0);
  const b = vp.convertToViewportPoint(x1, y1);
  if (mark.type === "rectangle" || mark.type === "stamp") {
    const r = { x: Math.min(a[0], b[0]), y: Math.min(a[1], b[1]), w: Math.abs(b[0] - a[0]), h: Math.abs(b[1] - a[1]) };
    if (mark.type === "stamp" && typeof d.image === "string") {
      group.append(svg("image", { x: r.x, y: r.y, width: r.w, height: r.h, href: `data:image/png;base64,${d.image.replace(/[^A-Za-z0-9+/=]/g, "")}` }));
    } else group.append(svg("rect", { x: r.x, y: r.y, width: r.w, height: r.h, ...style }));
    if (mark.type === "rectangle" && typeof d.overlayText === "string" && d.overlayText !== "") group.append(overlayText(d, r, vp));
  } else if (mark.type === "ellipse") {
    group.append(svg("ellipse", { cx: (a[0] + b[0]) / 2, cy: (a[1] + b[1]) / 2, rx: Math.abs(b[0] - a[0]) / 2, ry: Math.abs(b[1] - a[1]) / 2, ...style }));
  } else {
    group.append(svg("line", { x1: a[0], y1: a[1], x2: b[0], y2: b[1], ...style }));
    if (mark.type === "arrow") {
      const angle = Math.atan2(b[1] - a[1], b[0] - a[0]);
      const len = (width / vp.scale) * 4 * vp.scale;
      for (const side of [-0.5, 0.5]) {
        group.append(svg("line", { x1: b[0], y1: b[1], x2: b[0] - Math.cos(angle + side) * len, y2: b[1] - Math.sin(angle + side) * len, ...style }));
      }
    }
  }
  // An invisible, wider outline of the same figure takes the pointer.
  const hit = { class: "mark-hit", fill: "none", stroke: "transparent", "stroke-width": Math.max(14, width + 10) };
  if (mark.type === "line" || mark.type === "arrow") group.append(svg("line", { x1: a[0], y1: a[1], x2: b[0], y2: b[1], ...hit }));
  else if (mark.type === "ellipse") group.append(svg("ellipse", { cx: (a[0] + b[0]) / 2, cy: (a[1] + b[1]) / 2, rx: Math.abs(b[0] - a[0]) / 2, ry: Math.abs(b[1] - a[1]) / 2, ...hit }));
  else {
    const r = box(vp, [x0, y0, x1, y1]);
    group.append(svg("rect", { x: r.x, y: r.y, width: r.w, height: r.h, ...hit }));
  }
  return group;
}

function bands(mark: DocumentMark, vp: Viewport): SVGGElement | null {
  const rects = Array.isArray(mark.data.highlightRects) ? (mark.data.highlightRects as unknown[]) : Array.isArray(mark.data.highlightRect) ? [mark.data.highlightRect] : [];
  if (rects.length === 0) return null;
  const group = svg("g", { "data-mark-id": mark.id, class: "mark-bands" });
  for (const r of rects) {
    if (!Array.isArray(r) || r.length !== 4 || !r.every(num)) continue;
    const b = box(vp, r as number[]);
    group.append(svg("rect", { x: b.x, y: b.y, width: b.w, height: b.h, fill: mark.color, "fill-opacity": 0.38, style: "mix-blend-mode: multiply" }));
  }
  return group;
}

// A speech bubble drawn as a path in the pin's ink: a character would need a font that has it
// (a colour emoji font is often missing, and then the pin shows a missing-glyph box).
function pinIcon(): SVGSVGElement {
  const icon = svg("svg", { class: "mark-pin-icon", viewBox: "0 0 24 24", width: 14, height: 14, "aria-hidden": "true", focusable: "false" });
  icon.append(svg("path", { d: "M5 4h14a2 2 0 0 1 2 2v9a2 2 0 0 1-2 2h-8l-5 4v-4H5a2 2 0 0 1-2-2V6a2 2 0 0 1 2-2z", fill: "currentColor" }));
  return icon;
}

function pin(host: OverlayHost, mark: DocumentMark, vp: Viewport, pageDiv: HTMLElement): HTMLButtonElement | null {
  const r = mark.data.rect;
  if (!Array.isArray(r) || r.length !== 4 || !r.every(num)) return null;
  const b = box(vp, r as number[]);
  const button = document.createElement("button");
  button.type = "button";
  button.className = "mark-pin";
  button.dataset.markId = mark.id;
  button.title = mark.note;
  button.setAttribute("aria-label", `Comment: ${mark.note.slice(0, 80)}`);
  button.style.left = `${b.x + b.w / 2 - 12}px`;
  button.style.top = `${b.y + b.h / 2 - 12}px`;
  button.style.background = mark.color;
  button.style.color = pinInk(mark.color);
  button.append(pinIcon());
  let start: { x: number; y: number; left: number; top: number } | null = null;
  let dragged = false;
  const pointAt = (left: number, top: number) => {
    const x = Math.min(vp.width - 12, Math.max(12, left + 12));
    const y = Math.min(vp.height - 12, Math.max(12, top + 12));
    return vp.convertToPdfPoint(x, y) as [number, number];
  };
  button.addEventListener("pointerdown", (e) => {
    start = { x: e.clientX, y: e.clientY, left: parseFloat(button.style.left), top: parseFloat(button.style.top) };
    dragged = false;
    button.setPointerCapture(e.pointerId);
  });
  button.addEventListener("pointermove", (e) => {
    if (!start) return;
    const dx = e.clientX - start.x;
    const dy = e.clientY - start.y;
    if (!dragged && Math.hypot(dx, dy) < 5) return;
    dragged = true;
    button.style.left = `${start.left + dx}px`;
    button.style.top = `${start.top + dy}px`;
  });
  button.addEventListener("pointerup", () => {
    if (start && dragged) host.moveComment(mark.id, pointAt(parseFloat(button.style.left), parseFloat(button.style.top)));
    start = null;
  });
  button.addEventListener("click", () => {
    if (!dragged) host.openComment?.(mark.id);
  });
  button.addEventListener("keydown", (e) => {
    if (e.key === "Escape" && start) {
      button.style.left = `${start.left}px`;
      button.style.top = `${start.top}px`;
      start = null;
      dragged = false;
      return;
    }
    const step = e.shiftKey ? 20 : 4;
    const moves: Record<string, [number, number]> = { ArrowLeft: [-step, 0], ArrowRight: [step, 0], ArrowUp: [0, -step], ArrowDown: [0, step] };
    const move = moves[e.key];
    if (!move) return;
    e.preventDefault();
    host.moveComment(mark.id, pointAt(parseFloat(button.style.left) + move[0], parseFloat(button.style.top) + move[1]));
  });
  void pageDiv;
  return button;
}

// Redraws a page's marks when what they look like changed.
export function drawPageMarks(host: OverlayHost, pageIndex: number): void {
  const view = host.pageView(pageIndex);
  if (!view) return;
  const vp = view.viewport;
  const marks = host.allMarks().filter((m) => m.page === pageIndex && DRAWN.has(m.type) && !m.data.deleted);
  const layer = layerOf(view.div);
  const signature = (m: DocumentMark) => JSON.stringify([vp.width, vp.height, vp.scale, vp.rotation, m.type, m.color, m.note, m.data]);
  const known = signatures.get(layer) ?? new Map<string, string>();
  const wanted = new Map(marks.map((m) => [m.id, signature(m)]));
  if (known.size === wanted.size && [...wanted].every(([id, s]) => known.get(id) === s) && layer.isConnected && layer.childElementCount > 0 === wanted.size > 0) return;
  signatures.set(layer, wanted);
  layer.replaceChildren();
  if (marks.length === 0) return;
  const canvas = svg("svg", { width: vp.width, height: vp.height, class: "mark-svg" });
  layer.append(canvas);
  for (const mark of marks) {
    if (mark.type === "underline" || mark.type === "strikeout") canvas.append(lineGroup(mark, vp));
    else if (mark.type === "comment") {
      const band = bands(mark, vp);
      if (band) canvas.append(band);
      if (!mark.data.hidePin) {
        const button = pin(host, mark, vp, view.div);
        if (button) layer.append(button);
      }
    } else {
      const group = shapeGroup(mark, vp);
      if (group) canvas.append(group);
    }
  }
}
