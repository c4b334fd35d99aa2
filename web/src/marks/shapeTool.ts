// Drawing, selecting and editing the page's own shapes and stamps with the pointer and keys.
import type { DocumentMark } from "./types";
import { t } from "../i18n/i18n";
import { shapeGroup } from "./overlay";
import type { Viewport } from "./geometry";
import { SHAPE_STYLE, customStamp, setCustomStamp } from "./settings";
import { boundsOf, cleanStyle, dragEnd, dragHandle, handlePoints, isDrawnShape, isoDate, pointsOf, shapeMark, stampImage, stampMark, styleOf, withPoints, withStyle, STAMP_LABEL_MAX, type Point, type ShapeKind, type ShapeStyle } from "./shapes";

export interface ShapeHost {
  readonly tool: string;
  pageView(pageIndex: number): { div: HTMLElement; viewport: Viewport; pdfPage?: { rotate: number } } | null;
  markById(id: string): DocumentMark | undefined;
  changePageMarkup(added: DocumentMark[], removed: string[]): void;
  remove(id: string): void;
  subscribe(listener: () => void): () => void;
}

export interface StampChoice {
  label: string;
  dated: boolean;
}

const SVG = "http://www.w3.org/2000/svg";
const HANDLE_RADIUS = 5.5;

type Drag =
  | { kind: "draw"; shape: ShapeKind; page: number; start: Point; end: Point }
  | { kind: "move"; id: string; page: number; from: Point; to: Point; moved: boolean }
  | { kind: "handle"; id: string; page: number; handle: number; to: Point; shift: boolean };

function svg<K extends keyof SVGElementTagNameMap>(name: K, attrs: Record<string, string | number>): SVGElementTagNameMap[K] {
  const element = document.createElementNS(SVG, name);
  for (const [k, v] of Object.entries(attrs)) element.setAttribute(k, String(v));
  return element;
}

const typing = (target: EventTarget | null) => target instanceof HTMLElement && (target.isContentEditable || /^(INPUT|TEXTAREA|SELECT)$/.test(target.tagName));

export class ShapeTool {
  style: ShapeStyle = { ...SHAPE_STYLE };
  // An empty label is the first ready stamp, named in the language shown when it is placed.
  stamp: StampChoice = { label: "", dated: false };
  selected: string | null = null;
  private drag: Drag | null = null;
  private lastStampPress: { at: number; x: number; y: number } | null = null;
  private listeners = new Set<() => void>();
  private version = 0;

  constructor(private readonly host: ShapeHost) {
    host.subscribe(() => {
      if (this.selected && !this.host.markById(this.selected)) this.select(null);
      else this.drawSelection();
      this.syncContainer();
    });
  }

  // --- observation (the bar's style controls) ---------------------------------------------

  subscribe(listener: () => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  get revision(): number {
    return this.version;
  }

  private changed(): void {
    this.version++;
    for (const l of Array.from(this.listeners)) l();
  }

  // The style the controls show: the selected shape's, else the one new shapes get.
  currentStyle(): ShapeStyle {
    const mark = this.selected ? this.host.markById(this.selected) : undefined;
    return mark ? styleOf(mark) : this.style;
  }

  // A style change applies to the selected shape at once (one undoable step) and to new ones.
  setStyle(change: Partial<ShapeStyle>): void {
    const next = cleanStyle({ ...this.currentStyle(), ...change });
    this.style = next;
    const mark = this.selected ? this.host.markById(this.selected) : undefined;
    if (mark) {
      let updated = withStyle(mark, next);
      if (mark.type === "stamp" && next.stroke !== styleOf(mark).stroke) updated = { ...updated, data: { ...updated.data, image: stampImage(String(mark.data.stampText ?? ""), String(mark.data.stampDate ?? ""), next.stroke) } };
      this.host.changePageMarkup([updated], []);
    }
    this.changed();
  }

  chooseStamp(choice: StampChoice): void {
    this.stamp = { label: choice.label.slice(0, STAMP_LABEL_MAX), dated: choice.dated };
    this.changed();
  }

  // The custom stamp's text, remembered, placed dated in the middle of the page.
  placeCustomStamp(text: string, page: number): string | null {
    const label = text.trim().slice(0, STAMP_LABEL_MAX);
    if (!label) return null;
    setCustomStamp(label);
    this.chooseStamp({ label, dated: true });
    const view = this.host.pageView(page);
    if (!view) return null;
    const centre = view.viewport.convertToPdfPoint(view.viewport.width / 2, view.viewport.height / 2) as Point;
    return this.placeStamp(page, centre);
  }

  get customStampText(): string {
    return customStamp();
  }

  placeStamp(page: number, centre: Point): string {
    const date = this.stamp.dated ? isoDate(new Date()) : "";
    const label = this.stamp.label || t("Approved", "Onaylandı");
    const rotate = this.host.pageView(page)?.pdfPage?.rotate ?? 0;
    const mark = stampMark(page, centre, label, date, stampImage(label, date, this.style.stroke), this.style, Date.now(), crypto.randomUUID(), rotate);
    this.host.changePageMarkup([mark], []);
    this.select(mark.id);
    return mark.id;
  }

  // --- the viewer's pointer and keys ------------------------------------------------------

  private container: HTMLElement | null = null;

  attach(container: HTMLElement): () => void {
    this.container = container;
    const down = (e: PointerEvent) => this.pointerDown(e);
    const move = (e: PointerEvent) => this.pointerMove(e);
    const up = (e: PointerEvent) => this.pointerUp(e);
    const key = (e: KeyboardEvent) => this.key(e);
    container.addEventListener("pointerdown", down, true);
    window.addEventListener("pointermove", move, true);
    window.addEventListener("pointerup", up, true);
    window.addEventListener("keydown", key, true);
    this.syncContainer();
    return () => {
      container.removeEventListener("pointerdown", down, true);
      window.removeEventListener("pointermove", move, true);
      window.removeEventListener("pointerup", up, true);
      window.removeEventListener("keydown", key, true);
      container.classList.remove("shapes-drawing", "shapes-interactive");
      this.drag = null;
      this.selected = null;
      if (this.container === container) this.container = null;
    };
  }

  // Drawing a shape catches the pointer; with the select tool the shapes' outlines take clicks.
  private syncContainer(): void {
    const tool = this.host.tool;
    this.container?.classList.toggle("shapes-drawing", isDrawnShape(tool));
    this.container?.classList.toggle("shapes-interactive", tool === "select");
  }

  // The page under an event and its point there, in PDF points and in page view pixels.
  pageAt(e: { clientX: number; clientY: number; target: EventTarget | null }): { page: number; point: Point; view: Point } | null {
    const div = (e.target as Element | null)?.closest?.<HTMLElement>(".page[data-page-number]");
    if (!div) return null;
    const page = Number(div.dataset.pageNumber) - 1;
    return this.pointOn(page, e);
  }

  private pointOn(page: number, e: { clientX: number; clientY: number }): { page: number; point: Point; view: Point } | null {
    const pv = this.host.pageView(page);
    if (!pv) return null;
    const r = pv.div.getBoundingClientRect();
    const view: Point = [e.clientX - r.left - pv.div.clientLeft, e.clientY - r.top - pv.div.clientTop];
    return { page, point: pv.viewport.convertToPdfPoint(view[0], view[1]) as Point, view };
  }

  private pointerDown(e: PointerEvent): void {
    if (e.button !== 0) return;
    const tool = this.host.tool;
    if (isDrawnShape(tool)) {
      const at = this.pageAt(e);
      if (!at) return;
      e.preventDefault();
      e.stopPropagation();
      if (tool === "stamp") {
        // The second press of a double click (which leaves the tool) places nothing.
        const again = this.lastStampPress && e.timeStamp - this.lastStampPress.at < 500 && Math.hypot(e.clientX - this.lastStampPress.x, e.clientY - this.lastStampPress.y) < 5;
        this.lastStampPress = { at: e.timeStamp, x: e.clientX, y: e.clientY };
        if (!again) this.placeStamp(at.page, at.point);
        return;
      }
      this.select(null);
      this.drag = { kind: "draw", shape: tool as ShapeKind, page: at.page, start: at.point, end: at.point };
      return;
    }
    if (tool !== "select") return;
    const target = e.target as Element;
    const handle = target.closest?.("[data-shape-handle]");
    if (handle && this.selected) {
      const mark = this.host.markById(this.selected);
      const at = mark && this.pointOn(mark.page, e);
      if (!mark || !at) return;
      e.preventDefault();
      e.stopPropagation();
      this.drag = { kind: "handle", id: mark.id, page: mark.page, handle: Number(handle.getAttribute("data-shape-handle")), to: at.view, shift: e.shiftKey };
      return;
    }
    const id = target.closest?.(".mark-svg [data-mark-id]")?.getAttribute("data-mark-id");
    const mark = id ? this.host.markById(id) : undefined;
    // Rectangles with a page tool's text belong to that tool.
    if (mark && isDrawnShape(mark.type) && !mark.data.overlayText) {
      const at = this.pointOn(mark.page, e);
      if (!at) return;
      e.preventDefault();
      e.stopPropagation();
      this.select(mark.id);
      this.drag = { kind: "move", id: mark.id, page: mark.page, from: at.point, to: at.point, moved: false };
      return;
    }
    if (this.selected && !target.closest?.(".shape-selection")) this.select(null);
  }

  private pointerMove(e: PointerEvent): void {
    const drag = this.drag;
    if (!drag) return;
    const at = this.pointOn(drag.page, e);
    if (!at) return;
    if (drag.kind === "draw") drag.end = dragEnd(drag.shape, drag.start, at.point, e.shiftKey);
    else if (drag.kind === "move") {
      drag.to = at.point;
      drag.moved = true;
    } else {
      drag.to = at.view;
      drag.shift = e.shiftKey;
    }
    this.drawDraft();
  }

  private pointerUp(e: PointerEvent): void {
    const drag = this.drag;
    if (!drag) return;
    this.drag = null;
    const at = this.pointOn(drag.page, e);
    if (at) {
      if (drag.kind === "draw") drag.end = dragEnd(drag.shape, drag.start, at.point, e.shiftKey);
      else if (drag.kind === "move") drag.to = at.point;
      else {
        drag.to = at.view;
        drag.shift = e.shiftKey;
      }
    }
    const made = this.dragResult(drag);
    this.clearDraft();
    if (!made) return;
    if (drag.kind === "draw") {
      this.host.changePageMarkup([made], []);
      this.select(made.id);
    } else if (JSON.stringify(made.data) !== JSON.stringify(this.host.markById(made.id)?.data)) this.host.changePageMarkup([made], []);
  }

  // What the drag has made so far.
  private dragResult(drag: Drag): DocumentMark | null {
    if (drag.kind === "draw") return shapeMark(drag.shape, drag.page, drag.start, drag.end, this.style);
    const mark = this.host.markById(drag.id);
    const points = mark && pointsOf(mark);
    if (!mark || !points) return null;
    if (drag.kind === "move") {
      if (!drag.moved) return null;
      const dx = drag.to[0] - drag.from[0];
      const dy = drag.to[1] - drag.from[1];
      return withPoints(mark, [points[0][0] + dx, points[0][1] + dy], [points[1][0] + dx, points[1][1] + dy]);
    }
    const pv = this.host.pageView(mark.page);
    if (!pv) return null;
    const toView = (p: Point) => pv.viewport.convertToViewportPoint(p[0], p[1]) as Point;
    const [a, b] = dragHandle(mark.type, toView(points[0]), toView(points[1]), drag.handle, drag.to, drag.shift);
    return withPoints(mark, pv.viewport.convertToPdfPoint(a[0], a[1]) as Point, pv.viewport.convertToPdfPoint(b[0], b[1]) as Point);
  }

  private key(e: KeyboardEvent): void {
    // Every tab's controller listens: only the one shown takes the keys.
    if (typing(e.target) || this.container?.closest("[hidden]")) return;
    if (e.key === "Escape" && (this.drag || this.selected)) {
      e.preventDefault();
      e.stopPropagation();
      if (this.drag) {
        this.drag = null;
        this.clearDraft();
      } else this.select(null);
      return;
    }
    if ((e.key === "Delete" || e.key === "Backspace") && this.selected && !this.drag) {
      e.preventDefault();
      e.stopPropagation();
      const id = this.selected;
      this.select(null);
      this.host.remove(id);
    }
  }

  // --- drawing the draft and the selection ------------------------------------------------

  select(id: string | null): void {
    if (this.selected === id) return;
    this.selected = id;
    this.drawSelection();
    this.changed();
  }

  private clearDraft(): void {
    for (const el of Array.from(document.querySelectorAll(".shape-draft"))) el.remove();
    for (const el of Array.from(document.querySelectorAll<SVGElement>(".mark-svg [data-shape-hidden]"))) {
      el.removeAttribute("data-shape-hidden");
      el.style.visibility = "";
    }
    this.drawSelection();
  }

  private drawDraft(): void {
    const drag = this.drag;
    if (!drag) return;
    const pv = this.host.pageView(drag.page);
    if (!pv) return;
    const made = this.dragResult(drag) ?? (drag.kind === "draw" ? null : this.host.markById(drag.id) ?? null);
    let layer = pv.div.querySelector<SVGSVGElement>(":scope > svg.shape-draft");
    if (!layer) {
      layer = svg("svg", { class: "shape-draft" });
      pv.div.append(layer);
    }
    layer.setAttribute("width", String(pv.viewport.width));
    layer.setAttribute("height", String(pv.viewport.height));
    layer.replaceChildren();
    if (drag.kind !== "draw") {
      const original = pv.div.querySelector<SVGElement>(`.mark-svg [data-mark-id="${CSS.escape(drag.id)}"]`);
      if (original) {
        original.setAttribute("data-shape-hidden", "");
        original.style.visibility = "hidden";
      }
    }
    if (!made) return;
    const group = shapeGroup(made, pv.viewport);
    if (group) layer.append(group);
    this.drawSelection(made);
  }

  // The selection box (3 pixels larger than the shape) and its handles.
  drawSelection(shown?: DocumentMark): void {
    for (const el of Array.from(document.querySelectorAll(".shape-selection"))) el.remove();
    const mark = shown ?? (this.selected ? this.host.markById(this.selected) : undefined);
    const points = mark && pointsOf(mark);
    const pv = mark && this.host.pageView(mark.page);
    if (!mark || !points || !pv) return;
    const a = pv.viewport.convertToViewportPoint(points[0][0], points[0][1]) as Point;
    const b = pv.viewport.convertToViewportPoint(points[1][0], points[1][1]) as Point;
    const [l, t, r, bt] = boundsOf(a, b);
    const layer = svg("svg", { class: "shape-selection", width: pv.viewport.width, height: pv.viewport.height, "data-selected-id": mark.id });
    layer.append(svg("rect", { class: "shape-selection-box", x: l - 3, y: t - 3, width: r - l + 6, height: bt - t + 6 }));
    handlePoints(mark.type, a, b).forEach(([x, y], i) => layer.append(svg("circle", { class: "shape-handle", "data-shape-handle": i, cx: x, cy: y, r: HANDLE_RADIUS })));
    pv.div.append(layer);
  }
}

