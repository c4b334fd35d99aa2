// The measure workspace of one tab: the armed tool, drawing with the pointer and keys, the
// selected measurement and its handles, the per-page SVG layer, the page scales read from the
// PDF, and the calibration line.
import type { DocumentMark } from "../marks/types";
import type { Viewport } from "../marks/geometry";
import type { MarkSnapshot } from "../marks/types";
import { t } from "../i18n/i18n";
import { labelPlace, makeMeasureMark, measureDataOf, measureText, remeasure, samePoint, scaleForPage, snapPoint, userUnitOf, validScale, type MeasureKind, type MeasurePoint, type MeasureScale, type PageScale } from "./measure";

export type MeasureMode = MeasureKind | "calibrate";

export interface MeasureHost {
  allMarks(): DocumentMark[];
  markById(id: string): DocumentMark | undefined;
  pageView(pageIndex: number): { div: HTMLElement; viewport: Viewport } | null;
  readonly documentScale: MeasureScale | null;
  changeMeasurements(added: DocumentMark[], removed: string[]): void;
  setMeasureScale(scale: MeasureScale | null, pages: readonly PageScale[], userUnits: readonly number[]): void;
  subscribe(listener: () => void): () => void;
  getSnapshot(): MarkSnapshot;
  pageCount(): number;
  // Leaves the other tools (the annotate bar's) for the measure tool.
  leaveOtherTools(): void;
}

interface Draft {
  page: number;
  points: MeasurePoint[];
  pointer: MeasurePoint | null;
}

type HandleDrag = { id: string; index: number; page: number; points: MeasurePoint[] };

const SVG = "http://www.w3.org/2000/svg";
const CLOSE_PIXELS = 10;

function svg<K extends keyof SVGElementTagNameMap>(name: K, attrs: Record<string, string | number>): SVGElementTagNameMap[K] {
  const element = document.createElementNS(SVG, name);
  for (const [k, v] of Object.entries(attrs)) element.setAttribute(k, String(v));
  return element;
}

const typing = (target: EventTarget | null) => target instanceof HTMLElement && (target.isContentEditable || /^(INPUT|TEXTAREA|SELECT)$/.test(target.tagName));

export const instructions = (mode: MeasureMode) =>
  mode === "calibrate"
    ? t("Click two points over a known length.", "Bilinen bir uzunluğun iki ucuna tıklayın.")
    : t("Click points. Enter finishes; Shift snaps; Backspace removes a point; Esc cancels.", "Noktalara tıklayın. Enter bitirir; Shift hizalar; Backspace bir noktayı siler; Esc iptal eder.");

export class MeasureWorkspace {
  mode: MeasureMode | null = null;
  pages: PageScale[] = [];
  reading = false;
  readError: string | null = null;
  calibration: { length: number; page: number } | null = null;
  selected: string | null = null;
  panelOpen = false;
  private draft: Draft | null = null;
  private handle: HandleDrag | null = null;
  private listeners = new Set<() => void>();
  private version = 0;

  constructor(private readonly host: MeasureHost) {
    host.subscribe(() => {
      if (this.selected && !this.host.markById(this.selected)) this.selected = null;
      this.redraw();
      this.changed();
    });
  }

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

  get manualScale(): boolean {
    return this.host.documentScale !== null;
  }

  // Live measurements.
  get marks(): DocumentMark[] {
    return this.host.allMarks().filter((m) => m.type === "measure" && !m.data.deleted);
  }

  get drawing(): { page: number; points: readonly MeasurePoint[] } | null {
    return this.draft ? { page: this.draft.page, points: this.draft.points } : null;
  }

  arm(mode: MeasureMode): void {
    this.host.leaveOtherTools();
    this.mode = mode;
    this.draft = null;
    this.panelOpen = true;
    this.syncContainer();
    this.redraw();
    this.changed();
  }

  cancel(): void {
    this.mode = null;
    this.draft = null;
    this.syncContainer();
    this.redraw();
    this.changed();
  }

  closePanel(): void {
    this.panelOpen = false;
    this.cancel();
  }

  scaleForPage(pageIndex: number): MeasureScale {
    return scaleForPage(this.host.documentScale, this.pages, pageIndex);
  }

  userUnit(pageIndex: number): number {
    return this.pages[pageIndex]?.userUnit ?? 1;
  }

  setScale(scale: MeasureScale | null): void {
    const count = Math.max(this.host.pageCount(), this.pages.length);
    const units = Array.from({ length: count }, (_, i) => this.userUnit(i));
    this.host.setMeasureScale(scale, this.pages, units);
    this.changed();
  }

  setCalibration(calibration: { length: number; page: number } | null): void {
    this.calibration = calibration;
    this.changed();
  }

  // The page scales the PDF declares (`measureRead`).
  setPages(pages: unknown[]): void {
    this.pages = pages.map((p) => {
      const page = (p ?? {}) as Record<string, unknown>;
      const userUnit = userUnitOf(page.userUnit);
      const scale = validScale(page.scale);
      return scale ? { scale, embedded: page.embedded === true, userUnit } : { scale: { factor: userUnit, unit: "pt", decimals: 2, ratio: "1 pt = 1 pt" }, embedded: false, userUnit };
    });
    this.changed();
  }

  setReading(reading: boolean, error: string | null = null): void {
    this.reading = reading;
    this.readError = error;
    this.changed();
  }

  select(id: string | null): void {
    this.selected = id;
    this.redraw();
    this.changed();
    if (id) document.dispatchEvent(new CustomEvent("quenlowpdf:measure-select", { detail: id }));
  }

  // --- drawing ------------------------------------------------------------------------------------

  // A click on a page at a PDF point (already clamped); `shift` snaps, `pixel` is the click
  // in view pixels for the closing test of an area.
  addPoint(page: number, point: MeasurePoint, shift = false): void {
    if (!this.mode) return;
    if (this.draft && this.draft.page !== page) return;
    const draft = this.draft ?? { page, points: [], pointer: null };
    const last = draft.points[draft.points.length - 1];
    let next: MeasurePoint = point;
    if (last && shift) next = snapPoint(last, point);
    if (this.mode === "area" && draft.points.length >= 3 && this.nearFirst(page, draft.points[0], next)) {
      this.draft = draft;
      this.finish();
      return;
    }
    if (last && samePoint(last, next)) return;
    draft.points.push(next);
    this.draft = draft;
    if ((this.mode === "distance" || this.mode === "calibrate") && draft.points.length === 2) this.finish();
    else {
      this.redraw(page);
      this.changed();
    }
  }

  private nearFirst(page: number, first: MeasurePoint, point: MeasurePoint): boolean {
    const vp = this.host.pageView(page)?.viewport;
    if (!vp) return false;
    const a = vp.convertToViewportPoint(first[0], first[1]);
    const b = vp.convertToViewportPoint(point[0], point[1]);
    return Math.hypot(a[0] - b[0], a[1] - b[1]) <= CLOSE_PIXELS;
  }

  movePointer(page: number, point: MeasurePoint | null, shift = false): void {
    if (!this.draft || this.draft.page !== page) return;
    const last = this.draft.points[this.draft.points.length - 1];
    this.draft.pointer = point && last && shift ? snapPoint(last, point) : point;
    this.redraw(page);
  }

  removeLastPoint(): void {
    if (!this.draft) return;
    this.draft.points.pop();
    const page = this.draft.page;
    if (this.draft.points.length === 0) this.draft = null;
    this.redraw(page);
    this.changed();
  }

  cancelDrawing(): void {
    const page = this.draft?.page;
    this.draft = null;
    if (page !== undefined) this.redraw(page);
    this.changed();
  }

  // Enter or a double click; distance and calibrate finish by themselves.
  finish(): string | null {
    const draft = this.draft;
    const mode = this.mode;
    if (!draft || !mode) return null;
    const n = draft.points.length;
    if (mode === "area" ? n < 3 : n < 2) return null;
    this.draft = null;
    let made: string | null = null;
    if (mode === "calibrate") {
      const [a, b] = draft.points;
      const length = Math.hypot(b[0] - a[0], b[1] - a[1]);
      if (length > 0.000001) this.calibration = { length, page: draft.page };
      this.mode = null;
      this.syncContainer();
    } else {
      try {
        const mark = makeMeasureMark(draft.page, mode, draft.points, this.scaleForPage(draft.page), crypto.randomUUID(), Date.now());
        this.host.changeMeasurements([mark], []);
        made = mark.id;
        this.selected = mark.id;
        document.dispatchEvent(new CustomEvent("quenlowpdf:measure-select", { detail: mark.id }));
      } catch {
        // Points the measurement cannot hold: the drawing is dropped.
      }
    }
    this.redraw(draft.page);
    this.changed();
    return made;
  }

  removeSelected(): void {
    const id = this.selected;
    if (!id) return;
    this.selected = null;
    this.host.changeMeasurements([], [id]);
    this.changed();
  }

  // A handle dragged to a new place; on release the mark is measured again with its own scale.
  moveHandle(id: string, index: number, point: MeasurePoint, shift = false): MeasurePoint[] | null {
    const mark = this.host.markById(id);
    const data = mark ? measureDataOf(mark) : null;
    if (!mark || !data || index < 0 || index >= data.points.length) return null;
    const points = (this.handle?.id === id ? this.handle.points : data.points).map((p) => [p[0], p[1]] as MeasurePoint);
    const before = index > 0 ? points[index - 1] : null;
    points[index] = before && shift ? snapPoint(before, point) : point;
    this.handle = { id, index, page: mark.page, points };
    this.redraw(mark.page);
    return points;
  }

  releaseHandle(): void {
    const drag = this.handle;
    this.handle = null;
    if (!drag) return;
    const mark = this.host.markById(drag.id);
    const next = mark ? remeasure(mark, { points: drag.points }) : null;
    if (next) this.host.changeMeasurements([next], []);
    this.redraw(drag.page);
  }

  // --- the pointer and keys ---------------------------------------------------------------------

  private container: HTMLElement | null = null;

  attach(container: HTMLElement): () => void {
    this.container = container;
    const down = (e: PointerEvent) => this.pointerDown(e);
    const move = (e: PointerEvent) => this.pointerMove(e);
    const up = () => this.pointerUp();
    const dbl = (e: MouseEvent) => this.doubleClick(e);
    const key = (e: KeyboardEvent) => this.key(e);
    container.addEventListener("pointerdown", down, true);
    container.addEventListener("dblclick", dbl, true);
    window.addEventListener("pointermove", move, true);
    window.addEventListener("pointerup", up, true);
    window.addEventListener("keydown", key, true);
    this.syncContainer();
    return () => {
      container.removeEventListener("pointerdown", down, true);
      container.removeEventListener("dblclick", dbl, true);
      window.removeEventListener("pointermove", move, true);
      window.removeEventListener("pointerup", up, true);
      window.removeEventListener("keydown", key, true);
      if (this.container === container) this.container = null;
    };
  }

  private syncContainer(): void {
    this.container?.classList.toggle("measure-armed", this.mode !== null);
  }

  // The page under a client point and the point in PDF units, clamped to the page's canvas.
  private pageAt(clientX: number, clientY: number, only?: number): { page: number; point: MeasurePoint } | null {
    const pages = only !== undefined ? [this.host.pageView(only)?.div].filter((d): d is HTMLElement => !!d) : Array.from(this.container?.querySelectorAll<HTMLElement>(".page[data-page-number]") ?? []);
    for (const div of pages) {
      const r = div.getBoundingClientRect();
      if (only === undefined && (clientX < r.left || clientX > r.right || clientY < r.top || clientY > r.bottom)) continue;
      const page = Number(div.dataset.pageNumber) - 1;
      const vp = this.host.pageView(page)?.viewport;
      if (!vp) continue;
      const x = Math.max(0, Math.min(vp.width, clientX - r.left - div.clientLeft));
      const y = Math.max(0, Math.min(vp.height, clientY - r.top - div.clientTop));
      const [px, py] = vp.convertToPdfPoint(x, y);
      return { page, point: [px, py] };
    }
    return null;
  }

  private pointerDown(e: PointerEvent): void {
    if (e.button !== 0) return;
    const target = e.target as Element | null;
    const handle = target?.closest?.("[data-measure-handle]");
    if (handle) {
      const id = handle.getAttribute("data-measure-id") ?? "";
      const index = Number(handle.getAttribute("data-measure-handle"));
      const mark = this.host.markById(id);
      if (mark) {
        e.preventDefault();
        e.stopPropagation();
        this.handle = { id, index, page: mark.page, points: (measureDataOf(mark)?.points ?? []).map((p) => [p[0], p[1]] as MeasurePoint) };
        return;
      }
    }
    if (this.mode) {
      const at = this.pageAt(e.clientX, e.clientY);
      if (!at) return;
      e.preventDefault();
      e.stopPropagation();
      // The second press of a double click adds nothing: the double click finishes.
      if (e.detail >= 2) return;
      this.addPoint(at.page, at.point, e.shiftKey);
      return;
    }
    const hit = target?.closest?.("[data-measure-id]");
    if (hit) {
      e.preventDefault();
      e.stopPropagation();
      this.select(hit.getAttribute("data-measure-id"));
    } else if (this.selected) this.select(null);
  }

  private doubleClick(e: MouseEvent): void {
    if (!this.mode) return;
    e.preventDefault();
    e.stopPropagation();
    if (this.mode === "perimeter" || this.mode === "area") this.finish();
  }

  private pointerMove(e: PointerEvent): void {
    if (this.handle) {
      const at = this.pageAt(e.clientX, e.clientY, this.handle.page);
      if (at) this.moveHandle(this.handle.id, this.handle.index, at.point, e.shiftKey);
      return;
    }
    if (!this.draft) return;
    const at = this.pageAt(e.clientX, e.clientY, this.draft.page);
    this.movePointer(this.draft.page, at?.point ?? null, e.shiftKey);
  }

  private pointerUp(): void {
    if (this.handle) this.releaseHandle();
  }

  private key(e: KeyboardEvent): void {
    if (typing(e.target)) return;
    if (this.mode) {
      if (e.key === "Enter" && this.draft) {
        e.preventDefault();
        e.stopImmediatePropagation();
        this.finish();
      } else if (e.key === "Backspace" && this.draft) {
        e.preventDefault();
        e.stopImmediatePropagation();
        this.removeLastPoint();
      } else if (e.key === "Escape") {
        e.preventDefault();
        e.stopImmediatePropagation();
        if (this.draft) this.cancelDrawing();
        else this.cancel();
      }
      return;
    }
    if (this.selected && (e.key === "Delete" || e.key === "Backspace")) {
      e.preventDefault();
      e.stopImmediatePropagation();
      this.removeSelected();
    }
  }

  // --- display ----------------------------------------------------------------------------------

  private frame = 0;
  private dirty = new Set<number>();

  redraw(pageIndex?: number): void {
    if (typeof requestAnimationFrame === "undefined") return;
    const count = this.host.pageCount();
    if (pageIndex === undefined) for (let i = 0; i < count; i++) this.dirty.add(i);
    else this.dirty.add(pageIndex);
    if (this.frame) return;
    this.frame = requestAnimationFrame(() => {
      this.frame = 0;
      const pages = Array.from(this.dirty);
      this.dirty.clear();
      for (const p of pages) this.drawPage(p);
    });
  }

  drawPage(pageIndex: number): void {
    const view = this.host.pageView(pageIndex);
    if (!view) return;
    const vp = view.viewport;
    let layer = view.div.querySelector<SVGSVGElement>(":scope > svg.measure-layer");
    if (!layer) {
      layer = svg("svg", { class: "measure-layer" });
      view.div.append(layer);
    }
    layer.setAttribute("width", String(vp.width));
    layer.setAttribute("height", String(vp.height));
    layer.setAttribute("viewBox", `0 0 ${vp.width} ${vp.height}`);
    layer.replaceChildren();
    const toView = (p: MeasurePoint) => vp.convertToViewportPoint(p[0], p[1]) as [number, number];
    for (const mark of this.marks) {
      if (mark.page !== pageIndex) continue;
      const data = measureDataOf(mark);
      if (!data) continue;
      const points = this.handle?.id === mark.id ? this.handle.points : data.points;
      const text = this.handle?.id === mark.id ? measureText(data.kind, points, data.scale) : mark.text;
      layer.append(this.shape(mark.id, data.kind, points.map(toView), text, vp, mark.id === this.selected));
    }
    const draft = this.draft;
    if (draft && draft.page === pageIndex && this.mode) {
      const points = draft.pointer ? [...draft.points, draft.pointer] : draft.points;
      const kind: MeasureKind = this.mode === "area" ? "area" : this.mode === "perimeter" ? "perimeter" : "distance";
      let label = "";
      const enough = kind === "area" ? points.length >= 3 : points.length >= 2;
      if (enough) {
        try {
          label = measureText(kind === "distance" && points.length > 2 ? "perimeter" : kind, points, this.scaleForPage(pageIndex));
        } catch {
          label = "";
        }
      }
      const group = this.shape("", kind, points.map(toView), label, vp, false);
      group.classList.add("measure-draft");
      layer.append(group);
    }
  }

  private shape(id: string, kind: MeasureKind, points: [number, number][], label: string, vp: Viewport, selected: boolean): SVGGElement {
    const group = svg("g", { class: `measure-mark${selected ? " selected" : ""}` });
    if (id) group.setAttribute("data-measure-id", id);
    const list = points.map((p) => `${p[0]},${p[1]}`).join(" ");
    group.append(svg(kind === "area" && points.length >= 3 ? "polygon" : "polyline", { points: list, class: "measure-path" }));
    for (const p of points.slice(0, 1)) group.append(svg("circle", { cx: p[0], cy: p[1], r: 2.5, class: "measure-end" }));
    if (label && points.length > 0) {
      const last = points[points.length - 1];
      const [x, y] = labelPlace(last, label.length, vp.width, vp.height);
      const text = svg("text", { x, y, class: "measure-label" });
      text.textContent = label;
      group.append(text);
    }
    if (selected) {
      points.forEach((p, i) => group.append(svg("circle", { cx: p[0], cy: p[1], r: 5, class: "measure-handle", "data-measure-handle": i, "data-measure-id": id })));
    }
    return group;
  }
}
