// One document view's viewer: pdf.js's viewer component (event bus, link service, find
// controller, page viewer) over the view's container, and the view state around it: reading
// position, fit modes and zoom, rotation, one- and two-page view, scrolling, page memory, night
// reading, bookmarks, the left panel and presentation.
import { AnnotationEditorType, AnnotationMode, type PDFDocumentProxy, type PDFPageProxy } from "pdfjs-dist";
import { EventBus, LinkTarget, PDFFindController, PDFLinkService, PDFViewer, RenderingStates, ScrollMode, SpreadMode } from "./pdfjs";
import type { DocumentController } from "../workspace/documentController";
import type { ViewState } from "../storage/readingPosition";
import { clampScale, defaultScale, fitContentScale, fitHeightScale, fitScale, STORED_FIT_MODES, usableArea, zoomInFrom, zoomOutFrom, type Box, type FitMode } from "./zoom";
import { readPageView, readPref, writePageView, writePref, type PageView } from "./prefs";
import { PageMemory } from "./pageMemory";
import { drawOverlay, imageCorners } from "./nightOverlay";
import { appearance, subscribeAppearance } from "../shell/appearance";
import { BookmarkFailure, toggledBookmarks, writeBookmarks, type PageBookmark } from "./bookmarks";
import { t, tt } from "../i18n/i18n";
import { setTextLayerFallback, pageTextIndex, type LayerSpan } from "../actionTools/pageText";
import { FindSession, type FindOptions } from "../find/findCore";
import { MatchingPagesState } from "../find/pagesState";
import { matchPage, queryTerms } from "../search/matcher";
import type { FindResult } from "../find/findCore";
import { clearBands, drawBands, type BandSource } from "../find/bands";
import type { SelectionInfo } from "./selection";
import { PresentationSession, type Saved } from "./presentation";
import { fitTextFields } from "./fieldText";

export interface ContextMenuState {
  page: number;
  // Where it opens, relative to the stage.
  x: number;
  y: number;
  // The point in page view pixels and in PDF points.
  pagePoint: [number, number];
  pdfPoint: [number, number];
  selection: SelectionInfo | null;
  // The id of the live mark under the pointer.
  mark: string | null;
}

export type CaptureMode = "area" | "table" | "convert" | null;

export const MAX_CANVAS_PIXELS = 8_388_608;
// The highlight palette of the marking tools, as the viewer's highlight colour list.
export const HIGHLIGHT_COLOURS = "yellow=#f5d44a,green=#8fd694";
const CSS_UNITS = 96 / 72;

export type SidebarTab = "pages" | "outline" | "bookmarks";

interface Plan {
  page: number;
  scale: number | FitMode;
  rotation: number;
  spread: boolean;
  showCover: boolean;
  scrolling: boolean;
  top?: number;
  left?: number;
  viewportWidth?: number;
  slideDeck?: Promise<boolean>;
}

interface Size {
  width: number;
  height: number;
}

type Listener = () => void;

// The page layer pdf.js draws into: the container's `.pdfViewer`, not its first child (pdf.js
// puts its hidden copy element before the layer once a document is set).
function pageLayerOf(container: HTMLElement): HTMLElement | null {
  return container.querySelector<HTMLElement>(":scope > .pdfViewer");
}

function nearly(a: number, b: number): boolean {
  return Math.abs(a - b) < 1e-9;
}

export class ViewerController {
  // pdf.js's objects exist while the view is attached to its container.
  eventBus: EventBus | null = null;
  pdfViewer: PDFViewer | null = null;
  linkService: PDFLinkService | null = null;
  findController: PDFFindController | null = null;
  container: HTMLDivElement | null = null;
  pdf: PDFDocumentProxy | null = null;

  ready = false;
  page = 1;
  pageCount = 0;
  scale = 1;
  fitMode: FitMode | null = "auto";
  rotation = 0;
  spread = false;
  showCover = false;
  scrolling = true;
  pageStill = true;
  presenting = false;
  focusMode = false;
  sidebar = false;
  sidebarTab: SidebarTab = "pages";
  searchPanel = false;
  leftBar = true;
  night = false;
  selection: SelectionInfo | null = null;
  cardOpen = false;
  contextMenu: ContextMenuState | null = null;
  capture: CaptureMode = null;

  readonly find: FindSession;
  readonly pagesFound = new MatchingPagesState();
  // The library search hit being revealed: the viewer library's find runs with the library's
  // matcher in place of its own.
  revealing: { query: string; options: FindOptions } | null = null;
  revealResult: FindResult = { current: 0, total: 0, state: 0 };
  readonly presentation: PresentationSession;
  private restoring = false;
  private parked: Plan | null = null;
  private listeners = new Set<Listener>();
  private version = 0;
  private generation = 0;
  private cleanups: (() => void)[] = [];
  private memory: PageMemory | null = null;
  private fitFrame = 0;
  private notifyFrame = 0;
  private sizes = new Map<number, Size>();
  private contentBoxes = new Map<number, [number, number, number, number] | null>();
  private imageCache = new WeakMap<PDFPageProxy, Promise<number[]>>();
  private lastUsableWidth = 0;
  // Set while a find started outside the search panel runs: the viewer library's own find then
  // leaves the reading position alone.
  keepScrollOnFind = true;

  constructor(readonly view: DocumentController) {
    this.leftBar = readPref("leftBar");
    this.pageStill = readPref("pageStill");
    this.night = appearance().night;
    this.presentation = new PresentationSession(this);
    this.find = new FindSession({
      document: () => (this.pdf && this.ready ? this.pdf : null),
      readingPage: () => this.page,
      eventBus: () => this.eventBus,
      select: (match, index) => this.selectMatch(match.page, index),
      redrawBands: () => this.redrawBands(),
    });
  }

  // --- observation ---------------------------------------------------------------------

  subscribe(listener: Listener): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  get snapshotVersion(): number {
    return this.version;
  }

  changed(): void {
    this.version++;
    for (const listener of Array.from(this.listeners)) listener();
  }

  // Scrolling changes the page often: listeners hear of it once a frame.
  private changedSoon(): void {
    if (this.notifyFrame) return;
    this.notifyFrame = requestAnimationFrame(() => {
      this.notifyFrame = 0;
      this.changed();
    });
  }

  // --- attaching -------------------------------------------------------------------------

  get doc() {
    return this.view.doc;
  }

  // Shows the view's document in the container (a div holding the page layer).
  attach(container: HTMLDivElement): void {
    const doc = this.view.doc;
    if (!doc) return;
    this.detach();
    const generation = ++this.generation;
    const pdf = doc.pdf.doc;
    this.pdf = pdf;
    this.pageCount = doc.pageCount;
    this.container = container;
    const inner = pageLayerOf(container) as HTMLDivElement;
    const eventBus = new EventBus();
    const linkService = new PDFLinkService({ eventBus, externalLinkTarget: LinkTarget.BLANK, externalLinkRel: "noopener noreferrer nofollow" });
    const findController = new PDFFindController({ eventBus, linkService, updateMatchesCountOnProgress: true });
    const pdfViewer = new PDFViewer({
      container,
      viewer: inner,
      eventBus,
      linkService,
      findController,
      maxCanvasPixels: MAX_CANVAS_PIXELS,
      annotationEditorMode: AnnotationEditorType.NONE,
      annotationEditorHighlightColors: HIGHLIGHT_COLOURS,
      imageResourcesPath: "/pdfjs/images/",
    });
    linkService.setViewer(pdfViewer);
    for (const hook of this.attachHooks) this.cleanups.push(hook(eventBus, pdfViewer));
    this.keepFindPosition(findController, linkService);
    this.eventBus = eventBus;
    this.linkService = linkService;
    this.findController = findController;
    this.pdfViewer = pdfViewer;
    this.ready = false;
    this.plan = this.parked ?? this.firstPlan();
    this.parked = null;
    this.memory = new PageMemory({
      visible: () => this.visibleRange(),
      pages: () =>
        (pdfViewer._pages ?? []).map((p: { id: number; renderingState: number; reset(o: object): void }) => ({
          id: p.id,
          rendered: p.renderingState === RenderingStates.FINISHED,
          reset: () => p.reset({ keepAnnotationLayer: true, keepAnnotationEditorLayer: true, keepTextLayer: true, keepXfaLayer: true }),
        })),
      get spread() {
        return pdfViewer.spreadMode !== SpreadMode.NONE;
      },
      rendering: () => (pdfViewer._pages ?? []).some((p: { renderingState: number }) => p.renderingState === RenderingStates.RUNNING),
      release: () => {
        if (this.pdf === pdf) void pdf.cleanup().catch(() => undefined);
      },
    });

    const live = () => generation === this.generation;
    eventBus.on("pagesinit", () => void this.restore(generation));
    eventBus.on("pagesloaded", () => {
      if (live() && this.fitMode && !this.restoring) this.scheduleFit();
    });
    eventBus.on("pagechanging", (e: { pageNumber: number }) => {
      if (!live()) return;
      this.page = e.pageNumber;
      if (this.presenting) {
        this.scheduleFit();
        void this.presentation.pageChanged();
      }
      this.changedSoon();
    });
    eventBus.on("scalechanging", (e: { scale: number }) => {
      if (!live()) return;
      this.scale = e.scale;
      this.redrawBands();
      this.changedSoon();
    });
    eventBus.on("rotationchanging", (e: { pagesRotation: number }) => {
      if (!live()) return;
      this.rotation = e.pagesRotation;
      this.redrawBands();
      this.changed();
    });
    eventBus.on("updateviewarea", (e: { location: { pageNumber: number; top: number; left: number } }) => {
      if (!live()) return;
      this.storeView(e.location);
    });
    eventBus.on("pagerendered", (e: { pageNumber: number; cssTransform?: boolean; isDetailView?: boolean; error?: unknown }) => {
      if (!live()) return;
      if (e.error) this.pageFailed(e.pageNumber, e.error);
      if (e.cssTransform || e.isDetailView) return;
      this.afterRender(e.pageNumber);
    });
    for (const name of ["textlayerrendered", "annotationlayerrendered"]) {
      eventBus.on(name, (e: { pageNumber: number }) => {
        if (live()) this.redrawBands(e.pageNumber);
      });
    }
    eventBus.on("annotationlayerrendered", (e: { pageNumber: number }) => {
      const view = this.pdfViewer?.getPageView(e.pageNumber - 1) as { pdfPage?: PDFPageProxy; div: HTMLElement } | undefined;
      const layer = view?.div.querySelector(".annotationLayer");
      if (live() && layer && view?.pdfPage) void fitTextFields(layer, view.pdfPage);
    });
    eventBus.on("quenlowsearchupdated", () => live() && this.redrawBands());
    eventBus.on("updatefindmatchescount", (e: { source: unknown; matchesCount: { current: number; total: number } }) => {
      if (!live() || !this.revealing || e.source !== findController) return;
      this.revealResult = { ...this.revealResult, current: e.matchesCount.current, total: e.matchesCount.total };
      this.changed();
    });
    eventBus.on("updatefindcontrolstate", (e: { source: unknown; state: number; matchesCount: { current: number; total: number } }) => {
      if (!live() || !this.revealing || e.source !== findController) return;
      this.revealResult = { current: e.matchesCount.current, total: e.matchesCount.total, state: (e.state as FindResult["state"]) ?? 0 };
      this.changed();
    });

    setTextLayerFallback(pdf, (page) => this.layerSpans(page));
    pdfViewer.setDocument(pdf);
    linkService.setDocument(pdf, null);

    const resize = new ResizeObserver(() => this.containerResized());
    resize.observe(container);
    this.cleanups.push(() => resize.disconnect());
    const wheel = (event: WheelEvent) => this.onWheel(event);
    container.addEventListener("wheel", wheel, { passive: false });
    this.cleanups.push(() => container.removeEventListener("wheel", wheel));
    this.cleanups.push(
      subscribeAppearance(() => {
        const night = appearance().night;
        if (night === this.night) return;
        this.night = night;
        this.applyNight();
        this.changed();
      }),
    );
    this.applyNight();
    this.changed();
  }

  private attachHooks: ((bus: EventBus, viewer: PDFViewer) => () => void)[] = [];

  // Work that lives with pdf.js's objects (the marks): told on each attach, undone on detach.
  onAttach(hook: (bus: EventBus, viewer: PDFViewer) => () => void): void {
    this.attachHooks.push(hook);
  }

  private plan: Plan | null = null;
  private drewPage = false;
  private drawWaiters: (() => void)[] = [];

  // Resolves once the view has drawn a page of its document, or after `ms` (a hidden view draws
  // nothing): work that competes with the first page for pdf.js's worker waits for it.
  afterFirstDraw(ms: number): Promise<void> {
    if (this.drewPage) return Promise.resolve();
    return new Promise((done) => {
      const finish = () => {
        clearTimeout(timer);
        const at = this.drawWaiters.indexOf(finish);
        if (at >= 0) this.drawWaiters.splice(at, 1);
        done();
      };
      const timer = setTimeout(finish, ms);
      this.drawWaiters.push(finish);
    });
  }

  // Remembers where the view was and lets pdf.js go (the view is hidden or its document changes).
  detach(): void {
    if (this.presenting && this.pdfViewer) void this.presentation.leave();
    if (this.pdfViewer && this.ready) this.parked = this.currentPlan();
    this.generation++;
    for (const cleanup of this.cleanups.splice(0)) cleanup();
    this.memory?.dispose();
    this.memory = null;
    cancelAnimationFrame(this.fitFrame);
    this.fitFrame = 0;
    if (this.pdfViewer) {
      try {
        this.pdfViewer.setDocument(null as unknown as PDFDocumentProxy);
      } catch {
        // A viewer torn down mid-render has nothing left to release.
      }
    }
    this.findController?.setDocument(null as unknown as PDFDocumentProxy);
    this.linkService?.setDocument(null as unknown as PDFDocumentProxy, null);
    if (this.container) clearBands(this.container);
    this.pdfViewer = null;
    this.eventBus = null;
    this.linkService = null;
    this.findController = null;
    this.container = null;
    this.ready = false;
  }

  // A new document in the view: nothing of the old one's position is kept.
  forgetPosition(): void {
    this.drewPage = false;
    this.presentation.abandon();
    this.capture = null;
    this.contextMenu = null;
    this.selection = null;
    this.cardOpen = false;
    this.parked = null;
    this.sizes.clear();
    this.contentBoxes.clear();
    this.find.clear();
  }

  // The document's bytes changed (a revision): the view reloads at the given view.
  reloadAt(view: ViewState): void {
    const now = this.pdfViewer && this.ready ? this.currentPlan() : null;
    const samePage = now !== null && now.page === view.page;
    this.parked = {
      page: view.page,
      scale: now && samePage ? now.scale : view.scale,
      rotation: view.rotation,
      spread: view.spread,
      showCover: this.showCover,
      scrolling: this.scrolling,
      ...(samePage && now?.top !== undefined ? { top: now.top, left: now.left } : {}),
    };
    this.sizes.clear();
    this.contentBoxes.clear();
    this.find.clear();
  }

  dispose(): void {
    this.detach();
    this.parked = null;
    cancelAnimationFrame(this.notifyFrame);
    this.listeners.clear();
  }

  private currentPlan(): Plan {
    const v = this.pdfViewer!;
    const location = v._location as { pageNumber: number; top: number; left: number } | null;
    return {
      page: this.page,
      scale: this.fitMode ?? this.scale,
      rotation: this.rotation,
      spread: this.spread,
      showCover: this.showCover,
      scrolling: this.scrolling,
      ...(location ? { top: location.top, left: location.left, page: location.pageNumber } : {}),
      viewportWidth: this.lastUsableWidth || undefined,
    };
  }

  // The first showing of a document: its stored view, else the view preferences and the
  // default fit (a slide deck opens at page-fit).
  private firstPlan(): Plan {
    const saved = this.view.viewSaved ? this.view.view : null;
    const pageView = readPageView(this.view.libraryId ?? this.view.recordId);
    this.sidebar = saved?.sidebar ?? this.sidebar;
    const plan: Plan = {
      page: Math.min(this.pageCount, Math.max(1, this.view.view.page)),
      scale: saved ? saved.scale : "auto",
      rotation: saved?.rotation ?? 0,
      spread: saved ? saved.spread : pageView.spread,
      showCover: pageView.showCover,
      scrolling: pageView.scrolling,
    };
    if (saved && typeof saved.top === "number" && typeof saved.left === "number") {
      plan.top = saved.top;
      plan.left = saved.left;
    }
    if (saved?.viewportWidth) plan.viewportWidth = saved.viewportWidth;
    if (!saved) plan.slideDeck = this.measureSlideDeck();
    return plan;
  }

  // The first two pages (or the only one) all wider than tall.
  private async measureSlideDeck(): Promise<boolean> {
    const pdf = this.pdf;
    if (!pdf) return false;
    try {
      const count = Math.min(2, pdf.numPages);
      for (let n = 1; n <= count; n++) {
        const page = await pdf.getPage(n);
        const viewport = page.getViewport({ scale: 1 });
        if (!(viewport.width > viewport.height)) return false;
      }
      return count > 0;
    } catch {
      return false;
    }
  }

  private async restore(generation: number): Promise<void> {
    const v = this.pdfViewer;
    const plan = this.plan;
    if (!v || !plan || generation !== this.generation) return;
    this.restoring = true;
    try {
      this.scrolling = plan.scrolling;
      this.spread = plan.spread;
      this.showCover = plan.showCover;
      v.scrollMode = plan.scrolling ? ScrollMode.VERTICAL : ScrollMode.PAGE;
      v.spreadMode = this.spreadModeValue();
      v.pagesRotation = plan.rotation;
      this.rotation = plan.rotation;
      let scale = plan.scale;
      if (plan.slideDeck) {
        const deck = await plan.slideDeck;
        if (generation !== this.generation) return;
        scale = defaultScale(deck, window.innerWidth);
      }
      const page = Math.min(this.pageCount, Math.max(1, plan.page));
      this.page = page;
      if (page !== 1) v.currentPageNumber = page;
      if (typeof scale === "number") {
        this.fitMode = null;
        this.setScale(clampScale(scale), true);
      } else {
        this.fitMode = scale;
        await this.applyFit(true);
        if (generation !== this.generation) return;
      }
      if (typeof plan.top === "number" && typeof plan.left === "number") {
        v.scrollPageIntoView({ pageNumber: page, destArray: [null, { name: "XYZ" }, plan.left, plan.top, null], allowNegativeOffset: true, ignoreDestinationZoom: true });
      } else if (page === 1) {
        v.currentPageNumber = 1;
        this.container!.scrollTop = 0;
      } else {
        v.currentPageNumber = page;
      }
      this.ready = true;
      this.view.viewerReady(this);
    } catch (error) {
      if (generation === this.generation) this.view.notice(error instanceof Error && error.message ? error.message : t("The file may be damaged.", "Dosya hasarlı olabilir."));
    } finally {
      if (generation === this.generation) {
        // The scroll events of the restore itself come first; the position is stored after them.
        requestAnimationFrame(() => {
          if (generation !== this.generation) return;
          this.restoring = false;
          const width = this.usable().right - this.usable().left;
          if (this.fitMode && plan.viewportWidth && Math.abs(width - plan.viewportWidth) > 1) this.scheduleFit();
          this.changed();
        });
      }
    }
    this.changed();
  }

  private pageFailed(pageNumber: number, error: unknown): void {
    const text = error instanceof Error && error.message ? error.message : tt("Couldn't show page {n}.", "Sayfa {n} gösterilemedi.", { n: pageNumber });
    this.restoring = false;
    this.view.notice(text);
  }

  // --- the reading position --------------------------------------------------------------

  private storeView(location: { pageNumber: number; top: number; left: number }): void {
    if (this.restoring || this.presenting || !this.ready) return;
    const area = this.usable();
    this.lastUsableWidth = Math.round(area.right - area.left);
    const scale: ViewState["scale"] = this.fitMode && STORED_FIT_MODES.includes(this.fitMode) ? (this.fitMode as ViewState["scale"]) : this.scale;
    const state: ViewState = {
      page: location.pageNumber,
      scale,
      rotation: this.rotation as ViewState["rotation"],
      sidebar: this.sidebar,
      spread: this.spread,
      top: location.top,
      left: location.left,
      viewportWidth: this.lastUsableWidth,
    };
    this.view.storeView(state);
  }

  private storeNow(): void {
    const location = this.pdfViewer?._location as { pageNumber: number; top: number; left: number } | null | undefined;
    if (location) this.storeView(location);
  }

  // --- geometry --------------------------------------------------------------------------

  // The viewing area less the side elements laid over it.
  usable(): Box {
    const container = this.container;
    if (!container) return { left: 0, top: 0, right: 0, bottom: 0 };
    const box = container.getBoundingClientRect();
    const own: Box = { left: box.left, top: box.top, right: box.left + container.clientWidth, bottom: box.top + container.clientHeight };
    const stage = container.parentElement;
    const sides: Box[] = [];
    if (stage && !this.presenting) {
      for (const element of Array.from(stage.querySelectorAll<HTMLElement>("[data-viewer-side]"))) {
        if (element.hidden || element.offsetParent === null) continue;
        const r = element.getBoundingClientRect();
        if (r.width > 0 && r.height > 0) sides.push(r);
      }
    }
    return usableArea(own, sides);
  }

  private visibleRange(): { first: number; last: number; count: number } | null {
    const v = this.pdfViewer;
    if (!v) return null;
    const visible = v._getVisiblePages() as { views: { id: number }[] };
    if (!visible.views.length) return null;
    const ids = visible.views.map((x) => x.id);
    return { first: Math.min(...ids), last: Math.max(...ids), count: ids.length };
  }

  // A page's size at scale 1 in CSS pixels, with its own and the view's rotation.
  private async sizeOf(pageNumber: number): Promise<Size> {
    const known = this.sizes.get(pageNumber);
    const rotate = (w: Size): Size => (this.rotation % 180 === 0 ? w : { width: w.height, height: w.width });
    if (known) return rotate(known);
    let size: Size = { width: 612 * CSS_UNITS, height: 792 * CSS_UNITS };
    try {
      const page = await this.pdf!.getPage(pageNumber);
      const viewport = page.getViewport({ scale: CSS_UNITS });
      size = { width: viewport.width, height: viewport.height };
    } catch {
      // An unreadable page counts as a letter page.
    }
    this.sizes.set(pageNumber, size);
    return rotate(size);
  }

  // The pages of the spread the current page belongs to.
  private spreadPages(page: number): number[] {
    if (!this.spread) return [page];
    if (this.showCover) {
      if (page === 1) return [1];
      const first = page % 2 === 0 ? page : page - 1;
      return [first, first + 1].filter((p) => p <= this.pageCount);
    }
    const first = page % 2 === 1 ? page : page - 1;
    return [first, first + 1].filter((p) => p <= this.pageCount);
  }

  private spreadModeValue(): number {
    if (!this.spread) return SpreadMode.NONE;
    return this.showCover ? SpreadMode.ODD : SpreadMode.EVEN;
  }

  // --- zoom and fit ----------------------------------------------------------------------

  private setScale(scale: number, quiet = false): void {
    const v = this.pdfViewer;
    if (!v) return;
    if (!nearly(v.currentScale, scale)) v.currentScale = scale;
    this.scale = scale;
    this.updateMargins();
    if (!quiet) this.changed();
  }

  private scheduleFit(): void {
    if (this.fitFrame) return;
    this.fitFrame = requestAnimationFrame(() => {
      this.fitFrame = 0;
      void this.applyFit();
    });
  }

  // Computes and applies the active fit mode.
  async applyFit(quiet = false): Promise<void> {
    const mode = this.fitMode;
    if (!mode || !this.pdfViewer) return;
    const generation = this.generation;
    const area = this.usable();
    const width = area.right - area.left;
    const height = area.bottom - area.top;
    if (width <= 0 || height <= 0) return;
    const pages = this.spreadPages(this.page);
    const sizes = await Promise.all(pages.map((p) => this.sizeOf(p)));
    if (generation !== this.generation || mode !== this.fitMode) return;
    const current = sizes[pages.indexOf(this.page)] ?? sizes[0];
    let scale: number;
    if (mode === "page-height") {
      scale = fitHeightScale(height, Math.max(...sizes.map((s) => s.height)));
    } else if (mode === "page-content") {
      const box = await this.contentBox(this.page);
      if (generation !== this.generation || mode !== this.fitMode) return;
      if (box) {
        scale = fitContentScale(width, height, (box[2] - box[0]) * CSS_UNITS, (box[3] - box[1]) * CSS_UNITS);
        this.setScale(scale, quiet);
        this.pdfViewer!.scrollPageIntoView({ pageNumber: this.page, destArray: [null, { name: "XYZ" }, box[0] - 9 / CSS_UNITS / scale, box[3] + 9 / CSS_UNITS / scale, null], allowNegativeOffset: true, ignoreDestinationZoom: true });
        return;
      }
      scale = fitScale("page-fit", { scale: 1, usableWidth: width, usableHeight: height, spreadWidth: sizes.reduce((s, x) => s + x.width, 0), tallestHeight: Math.max(...sizes.map((s) => s.height)), landscape: current.width > current.height });
    } else {
      scale = fitScale(mode, {
        scale: 1,
        usableWidth: width,
        usableHeight: height,
        spreadWidth: sizes.reduce((s, x) => s + x.width, 0),
        tallestHeight: Math.max(...sizes.map((s) => s.height)),
        landscape: current.width > current.height,
      });
    }
    this.setScale(scale, quiet);
    if (mode === "page-fit") this.centreVertically();
  }

  // The bounding box of a page's text, in PDF points [x0, y0, x1, y1], cached per page.
  private async contentBox(pageNumber: number): Promise<[number, number, number, number] | null> {
    if (this.contentBoxes.has(pageNumber)) return this.contentBoxes.get(pageNumber)!;
    let box: [number, number, number, number] | null = null;
    const index = this.pdf ? await pageTextIndex(this.pdf, pageNumber) : null;
    if (index && index.items.length > 0) {
      box = [Infinity, Infinity, -Infinity, -Infinity];
      for (const item of index.items) {
        box[0] = Math.min(box[0], item.box[0]);
        box[1] = Math.min(box[1], item.box[1]);
        box[2] = Math.max(box[2], item.box[2]);
        box[3] = Math.max(box[3], item.box[3]);
      }
      if (!(box[2] > box[0] && box[3] > box[1])) box = null;
    }
    this.contentBoxes.set(pageNumber, box);
    return box;
  }

  // Pages sit in the middle of the usable area: the page layer gets the side elements' widths
  // as its margins, and a fraction of a pixel is taken off its offset.
  private updateMargins(): void {
    const container = this.container;
    const inner = container ? pageLayerOf(container) : null;
    if (!container || !inner) return;
    const box = container.getBoundingClientRect();
    const area = this.usable();
    const left = Math.max(0, Math.round(area.left - box.left));
    const right = Math.max(0, Math.round(box.left + container.clientWidth - area.right));
    inner.style.paddingLeft = left ? `${left}px` : "";
    inner.style.paddingRight = right ? `${right}px` : "";
    this.lastUsableWidth = Math.round(area.right - area.left);
    requestAnimationFrame(() => {
      const pageDiv = this.pageDiv(this.page);
      if (!pageDiv) return;
      inner.style.transform = "";
      const fraction = pageDiv.getBoundingClientRect().left % 1;
      if (fraction > 0.01 && fraction < 0.99) inner.style.transform = `translateX(${-fraction}px)`;
    });
  }

  // "page-fit" centres the page vertically: by margin in one-page-at-a-time mode, by scrolling
  // otherwise.
  private centreVertically(): void {
    const container = this.container;
    const inner = container ? pageLayerOf(container) : null;
    if (!container || !inner) return;
    requestAnimationFrame(() => {
      const pageDiv = this.pageDiv(this.page);
      if (!pageDiv || this.fitMode !== "page-fit") return;
      const area = this.usable();
      const room = area.bottom - area.top - pageDiv.offsetHeight;
      if (!this.scrolling) {
        inner.style.paddingTop = room > 0 ? `${Math.floor(room / 2)}px` : "";
      } else {
        inner.style.paddingTop = "";
        if (room > 0) container.scrollTop = Math.max(0, pageDiv.offsetTop - room / 2);
      }
    });
  }

  private containerResized(): void {
    if (!this.ready) return;
    if (this.fitMode) this.scheduleFit();
    else this.updateMargins();
  }

  // Panels opened or closed over the viewer: the page stays where it is when the preference
  // says so, else the fit is applied again and the page centred.
  panelsChanged(): void {
    if (!this.ready) return;
    if (this.revealing) requestAnimationFrame(() => this.revealInView());
    if (this.pageStill) return;
    if (this.fitMode) this.scheduleFit();
    else this.updateMargins();
  }

  zoomIn(): void {
    this.setZoom(zoomInFrom(this.scale));
  }

  zoomOut(): void {
    this.setZoom(zoomOutFrom(this.scale));
  }

  // A number (1 is actual size), or a fit mode.
  setZoom(value: number | FitMode): void {
    if (!this.pdfViewer || !this.ready) return;
    if (typeof value === "number") {
      this.fitMode = null;
      this.setScale(clampScale(value));
    } else {
      this.fitMode = value;
      void this.applyFit();
    }
    this.changed();
  }

  private onWheel(event: WheelEvent): void {
    const mod = /Mac/.test(navigator.platform) ? event.metaKey || event.ctrlKey : event.ctrlKey;
    if (!mod || !this.pdfViewer || !this.ready || this.presenting) return;
    event.preventDefault();
    const delta = event.deltaMode === 1 ? event.deltaY * 16 : event.deltaMode === 2 ? event.deltaY * 400 : event.deltaY;
    const factor = Math.exp(-delta / 300);
    const container = this.container!;
    const box = container.getBoundingClientRect();
    this.fitMode = null;
    this.pdfViewer.updateScale({
      drawingDelay: 300,
      scaleFactor: factor,
      origin: [event.clientX - box.left + container.offsetLeft, event.clientY - box.top + container.offsetTop],
    });
    this.scale = this.pdfViewer.currentScale;
    this.changedSoon();
  }

  // --- rotation, spreads, scrolling ------------------------------------------------------

  rotate(delta: 90 | -90): void {
    const v = this.pdfViewer;
    if (!v || !this.ready) return;
    this.rotation = (((this.rotation + delta) % 360) + 360) % 360;
    v.pagesRotation = this.rotation;
    if (this.fitMode) void this.applyFit();
    else this.updateMargins();
    this.storeNow();
    this.changed();
  }

  private pageView(): PageView {
    return { spread: this.spread, showCover: this.showCover, scrolling: this.scrolling };
  }

  private savePageView(changed: "spread" | "showCover" | "scrolling"): void {
    if (!writePageView(this.view.libraryId, this.pageView(), changed)) {
      this.view.showMessage(t("Couldn't save the page view on this device.", "Sayfa görünümü bu cihaza kaydedilemedi."));
    }
  }

  setSpread(spread: boolean): void {
    if (spread === this.spread) return;
    this.spread = spread;
    if (this.pdfViewer && this.ready) {
      this.pdfViewer.spreadMode = this.spreadModeValue();
      if (this.fitMode) void this.applyFit();
      this.storeNow();
    }
    this.savePageView("spread");
    this.changed();
  }

  setShowCover(show: boolean): void {
    if (show === this.showCover) return;
    this.showCover = show;
    if (this.pdfViewer && this.ready && this.spread) {
      this.pdfViewer.spreadMode = this.spreadModeValue();
      if (this.fitMode) void this.applyFit();
    }
    this.savePageView("showCover");
    this.changed();
  }

  setScrolling(scrolling: boolean): void {
    if (scrolling === this.scrolling) return;
    this.scrolling = scrolling;
    const inner = this.container ? pageLayerOf(this.container) : null;
    if (inner) inner.style.paddingTop = "";
    if (this.pdfViewer && this.ready) {
      this.pdfViewer.scrollMode = scrolling ? ScrollMode.VERTICAL : ScrollMode.PAGE;
      if (this.fitMode === "page-fit") this.centreVertically();
    }
    this.savePageView("scrolling");
    this.changed();
  }

  setPageStill(still: boolean): void {
    this.pageStill = still;
    if (!writePref("pageStill", still)) this.view.showMessage(t("Couldn't save the page view on this device.", "Sayfa görünümü bu cihaza kaydedilemedi."));
    this.changed();
  }

  // --- navigation ------------------------------------------------------------------------

  goToPage(n: number): void {
    const v = this.pdfViewer;
    if (!v || !this.ready) return;
    const page = Math.min(this.pageCount, Math.max(1, Math.round(n)));
    v.currentPageNumber = page;
    if (page === 1 && this.container) this.container.scrollTop = 0;
    this.page = page;
    if (this.fitMode === "page-fit") this.centreVertically();
    this.changed();
  }

  next(): void {
    if (this.pdfViewer?.nextPage()) this.afterTurn();
  }

  previous(): void {
    if (this.pdfViewer?.previousPage()) this.afterTurn();
  }

  first(): void {
    this.goToPage(1);
  }

  last(): void {
    this.goToPage(this.pageCount);
  }

  private afterTurn(): void {
    this.page = this.pdfViewer!.currentPageNumber;
    if (this.fitMode === "page-fit") this.centreVertically();
    this.changed();
  }

  // Moving back onto a page taller than the view: its bottom shows.
  showBottomOf(page: number): void {
    const container = this.container;
    const div = this.pageDiv(page);
    if (!container || !div) return;
    if (div.offsetHeight > container.clientHeight - 8) container.scrollTop = div.offsetTop + div.offsetHeight - container.clientHeight;
  }

  pageDiv(page: number): HTMLElement | null {
    return this.container?.querySelector<HTMLElement>(`.page[data-page-number="${page}"]`) ?? null;
  }

  pageViewport(page: number): { width: number; height: number; convertToViewportRectangle(r: number[]): number[] } | null {
    const view = this.pdfViewer?.getPageView(page - 1) as { viewport?: { width: number; height: number; convertToViewportRectangle(r: number[]): number[] }; pdfPage?: unknown } | undefined;
    return view?.pdfPage && view.viewport ? view.viewport : null;
  }

  // --- panels and modes ------------------------------------------------------------------

  setSidebar(open: boolean, tab?: SidebarTab): void {
    const changed = open !== this.sidebar;
    this.sidebar = open;
    if (tab) this.sidebarTab = tab;
    this.changed();
    if (changed) {
      requestAnimationFrame(() => this.panelsChanged());
      this.storeNow();
    }
  }

  toggleSidebar(): void {
    this.setSidebar(!this.sidebar);
  }

  setSearchPanel(open: boolean): void {
    if (open === this.searchPanel) return;
    this.searchPanel = open;
    this.changed();
    requestAnimationFrame(() => this.panelsChanged());
  }

  toggleLeftBar(): void {
    this.leftBar = !this.leftBar;
    writePref("leftBar", this.leftBar);
    this.changed();
    requestAnimationFrame(() => this.panelsChanged());
  }

  toggleFocusMode(on = !this.focusMode): void {
    this.focusMode = on;
    this.changed();
    requestAnimationFrame(() => this.panelsChanged());
  }

  // --- presentation ----------------------------------------------------------------------

  togglePresentation(): void {
    if (this.presentation.active) void this.presentation.leave();
    else void this.presentation.enter();
  }

  // One page at a time without spread, each page fitted.
  presentationLayout(on: boolean): void {
    const v = this.pdfViewer;
    if (!v || !on) return;
    v.scrollMode = ScrollMode.PAGE;
    v.spreadMode = SpreadMode.NONE;
    this.scrolling = false;
    this.spread = false;
    this.fitMode = "page-fit";
    this.changed();
    requestAnimationFrame(() => void this.applyFit());
  }

  restoreAfterPresentation(saved: Saved): void {
    const v = this.pdfViewer;
    const container = this.container;
    if (!v || !container) return;
    this.scrolling = saved.scrolling;
    this.spread = saved.spread;
    const inner = pageLayerOf(container);
    if (inner) inner.style.paddingTop = "";
    v.scrollMode = saved.scrolling ? ScrollMode.VERTICAL : ScrollMode.PAGE;
    v.spreadMode = this.spreadModeValue();
    this.fitMode = saved.fitMode;
    this.restoring = true;
    const finish = () => {
      if (!this.pdfViewer) return;
      this.setScale(saved.scale, true);
      this.pdfViewer.currentPageNumber = saved.page;
      this.page = saved.page;
      requestAnimationFrame(() => {
        if (!this.container) return;
        this.container.scrollTop = saved.scrollTop;
        this.container.scrollLeft = saved.scrollLeft;
        requestAnimationFrame(() => {
          this.restoring = false;
          this.changed();
        });
      });
    };
    // The stage returns to its place first.
    requestAnimationFrame(finish);
  }

  // A slide image for the presenter view: the page at min(1, 900 / width, 600 / height), with
  // the annotations (unsaved edits included), as a PNG data URL.
  async slideImage(pageNumber: number): Promise<string | null> {
    const pdf = this.pdf;
    if (!pdf) return null;
    const page = await pdf.getPage(pageNumber);
    const base = page.getViewport({ scale: 1, rotation: (page.rotate + this.rotation) % 360 });
    const scale = Math.min(1, 900 / base.width, 600 / base.height);
    const viewport = page.getViewport({ scale, rotation: (page.rotate + this.rotation) % 360 });
    const canvas = document.createElement("canvas");
    canvas.width = Math.max(1, Math.floor(viewport.width));
    canvas.height = Math.max(1, Math.floor(viewport.height));
    const context = canvas.getContext("2d");
    if (!context) return null;
    await page.render({ canvas, canvasContext: context, viewport, background: "#ffffff", annotationMode: AnnotationMode.ENABLE_STORAGE }).promise;
    return canvas.toDataURL("image/png");
  }

  // --- selection, menus, capture --------------------------------------------------------

  setSelection(info: SelectionInfo | null, openCard: boolean): void {
    this.selection = info;
    if (!info) this.cardOpen = false;
    else if (openCard) this.cardOpen = true;
    this.changed();
  }

  closeCard(): void {
    if (!this.cardOpen) return;
    this.cardOpen = false;
    this.changed();
  }

  clearSelection(): void {
    document.getSelection()?.removeAllRanges();
    this.setSelection(null, false);
  }

  openContextMenu(menu: ContextMenuState): void {
    this.contextMenu = menu;
    this.changed();
  }

  closeContextMenu(): void {
    if (!this.contextMenu) return;
    this.contextMenu = null;
    this.changed();
  }

  armCapture(mode: CaptureMode): void {
    this.capture = mode;
    this.changed();
  }

  // --- bookmarks -------------------------------------------------------------------------

  get bookmarks(): PageBookmark[] {
    return (this.view.doc?.bookmarks as PageBookmark[] | undefined) ?? [];
  }

  isBookmarked(page = this.page): boolean {
    return this.bookmarks.some((b) => b.page === page);
  }

  toggleBookmark(page = this.page): void {
    const doc = this.view.doc;
    if (!doc) return;
    if (this.view.bookmarkError === "invalid") {
      this.view.showMessage(t("Bookmark data is invalid and has not been changed.", "Yer imi verisi geçersiz ve değiştirilmedi."));
      return;
    }
    let next: PageBookmark[];
    try {
      next = toggledBookmarks(this.bookmarks, page, doc.pageCount);
    } catch (error) {
      this.view.showMessage(bookmarkSentence(error));
      return;
    }
    if (!doc.protected) {
      try {
        writeBookmarks(doc.id, next, doc.pageCount);
      } catch (error) {
        if (!(error instanceof BookmarkFailure)) this.view.bookmarkError = "unavailable";
        this.view.showMessage(error instanceof BookmarkFailure ? bookmarkSentence(error) : t("Bookmark storage is unavailable.", "Yer imi depolaması kullanılamıyor."));
        this.changed();
        return;
      }
    }
    doc.bookmarks = next;
    if (this.view.bookmarkError === "unavailable") this.view.bookmarkError = null;
    this.changed();
  }

  removeBookmark(page: number): void {
    if (this.isBookmarked(page)) this.toggleBookmark(page);
  }

  // --- rendering hooks -------------------------------------------------------------------

  private afterRender(pageNumber: number): void {
    this.drewPage = true;
    for (const done of this.drawWaiters.splice(0)) done();
    this.redrawBands(pageNumber);
    if (this.night) void this.drawNightImages(pageNumber);
    this.memory?.afterRender();
  }

  private applyNight(): void {
    const container = this.container;
    if (!container) return;
    container.classList.toggle("night", this.night);
    if (!this.night) {
      for (const overlay of Array.from(container.querySelectorAll(".quenlowpdf-image-overlay"))) overlay.remove();
      return;
    }
    for (const div of Array.from(container.querySelectorAll<HTMLElement>(".page[data-page-number]"))) {
      if (div.querySelector(".canvasWrapper canvas")) void this.drawNightImages(Number(div.dataset.pageNumber));
    }
  }

  private async drawNightImages(pageNumber: number): Promise<void> {
    const pageView = this.pdfViewer?.getPageView(pageNumber - 1) as { pdfPage?: PDFPageProxy; div: HTMLElement; rotation: number } | undefined;
    const pdfPage = pageView?.pdfPage;
    if (!pageView || !pdfPage) return;
    let corners = this.imageCache.get(pdfPage);
    if (!corners) {
      corners = pdfPage
        .getOperatorList()
        .then((list) => imageCorners(list, pdfPage.view))
        .catch(() => []);
      this.imageCache.set(pdfPage, corners);
    }
    const found = await corners;
    const canvas = pageView.div.querySelector<HTMLCanvasElement>(".canvasWrapper canvas");
    if (!this.night || !canvas) return;
    drawOverlay(pageView.div, canvas, found, pageView.rotation);
  }

  // The text layer's spans of a page in page points (the page text index's fall-back).
  private layerSpans(page: number): { view?: number[]; spans: LayerSpan[] } | null {
    const div = this.pageDiv(page);
    const viewport = this.pdfViewer?.getPageView(page - 1)?.viewport as { convertToPdfPoint(x: number, y: number): number[] } | undefined;
    if (!div || !viewport) return null;
    const layer = div.querySelector(".textLayer");
    if (!layer) return null;
    const origin = div.getBoundingClientRect();
    const border = div.clientLeft;
    const spans: LayerSpan[] = [];
    for (const span of Array.from(layer.querySelectorAll("span"))) {
      const text = span.textContent ?? "";
      if (text === "" || span.querySelector("span")) continue;
      const r = span.getBoundingClientRect();
      const [x0, y0] = viewport.convertToPdfPoint(r.left - origin.left - border, r.bottom - origin.top - border);
      const [x1, y1] = viewport.convertToPdfPoint(r.right - origin.left - border, r.top - origin.top - border);
      spans.push({
        text,
        box: [Math.min(x0, x1), Math.min(y0, y1), Math.max(x0, x1), Math.max(y0, y1)],
        endsLine: span.nextElementSibling?.tagName === "BR",
        font: span.style.fontFamily || undefined,
      });
    }
    return { spans };
  }

  // --- find ------------------------------------------------------------------------------

  // The viewer library's find neither turns pages nor scrolls while the page's own matcher
  // leads, unless the find came from the search panel.
  private keepFindPosition(findController: PDFFindController, linkService: PDFLinkService): void {
    const original = findController.scrollMatchIntoView.bind(findController);
    findController.scrollMatchIntoView = (options: Parameters<PDFFindController["scrollMatchIntoView"]>[0]) => {
      if (this.keepScrollOnFind) return;
      original(options);
    };
    const proxy = new Proxy(linkService, {
      set: (target, property, value) => {
        if (property === "page" && this.keepScrollOnFind) return true;
        return Reflect.set(target, property, value);
      },
      get: (target, property) => {
        const value = Reflect.get(target, property);
        return typeof value === "function" ? value.bind(target) : value;
      },
    });
    (findController as unknown as { _linkService: PDFLinkService })._linkService = proxy;
  }

  // Reveals a library search hit: the viewer library's find, its matching done by the library
  // search's matcher, with every match highlighted and the selected one scrolled into view.
  startReveal(query: string, options: FindOptions): void {
    const fc = this.findController;
    const bus = this.eventBus;
    if (!fc || !bus) return;
    this.find.clear();
    const matcherOptions = { caseSensitive: options.caseSensitive, entireWord: options.entireWord, ignoreDiacritics: options.ignoreDiacritics };
    const terms = queryTerms(query, matcherOptions);
    (fc as unknown as { match: (q: unknown, content: string) => { index: number; length: number }[] }).match = (_q, content) => {
      const found = matchPage(content, terms, matcherOptions);
      return found ? found.ranges.map(([start, end]) => ({ index: start, length: end - start })) : [];
    };
    this.revealing = { query, options };
    this.revealResult = { current: 0, total: 0, state: 3 };
    this.keepScrollOnFind = false;
    bus.dispatch("find", { source: this, type: "", query, caseSensitive: options.caseSensitive, entireWord: options.entireWord, highlightAll: true, findPrevious: false, matchDiacritics: !options.ignoreDiacritics });
    this.changed();
  }

  stepReveal(previous: boolean): void {
    const r = this.revealing;
    if (!r || !this.eventBus) return;
    this.eventBus.dispatch("find", { source: this, type: "again", query: r.query, caseSensitive: r.options.caseSensitive, entireWord: r.options.entireWord, highlightAll: true, findPrevious: previous, matchDiacritics: !r.options.ignoreDiacritics });
  }

  endReveal(): void {
    if (!this.revealing) return;
    this.revealing = null;
    const fc = this.findController;
    if (fc) delete (fc as unknown as { match?: unknown }).match;
    this.keepScrollOnFind = true;
    this.eventBus?.dispatch("findbarclose", { source: this });
    this.changed();
  }

  // The revealed hit's selected match in view again (the panels changed size).
  private revealInView(): void {
    const selected = this.container?.querySelector<HTMLElement>(".textLayer .highlight.selected");
    const container = this.container;
    if (!selected || !container) return;
    const area = container.getBoundingClientRect();
    const r = selected.getBoundingClientRect();
    if (r.top < area.top || r.bottom > area.top + container.clientHeight || r.left < area.left || r.right > area.left + container.clientWidth) {
      container.scrollTop += r.top + r.height / 2 - (area.top + container.clientHeight / 2);
      container.scrollLeft += r.left + r.width / 2 - (area.left + container.clientWidth / 2);
    }
  }

  redrawBands(page?: number): void {
    const container = this.container;
    if (!container) return;
    drawBands(container, this.scannedBands ?? this.find, (p) => this.pageViewport(p), page);
  }

  // The find box's scanned-text matches take the bands' place while that source is searched.
  private scannedBands: BandSource | null = null;
  showScannedMatches(source: BandSource | null): void {
    if (source === null && this.scannedBands === null) return;
    this.scannedBands = source;
    this.redrawBands();
  }

  // Shows a match: its page when another is being read, the bands, then the band in view.
  selectMatch(page: number, index: number): void {
    if (!this.ready) return;
    const visible = this.visibleRange();
    if (page !== this.page && !(visible && page >= visible.first && page <= visible.last)) this.goToPage(page);
    this.redrawBands();
    requestAnimationFrame(() => {
      this.redrawBands();
      const container = this.container;
      const band = container?.querySelector<HTMLElement>(`.quenlow-search-highlight-band.is-active[data-search-match-index="${index}"]`);
      if (!container || !band) return;
      const area = container.getBoundingClientRect();
      const r = band.getBoundingClientRect();
      if (r.top < area.top + 36 || r.bottom > area.top + container.clientHeight - 36) {
        container.scrollTop += r.top + r.height / 2 - (area.top + container.clientHeight / 2);
      }
    });
  }

  // --- test drivers ----------------------------------------------------------------------

  describe() {
    return {
      page: this.page,
      pageCount: this.pageCount,
      scale: this.scale,
      scaleMode: this.fitMode,
      rotation: this.rotation,
      spread: this.spread,
      scrolling: this.scrolling,
      presenting: this.presenting,
    };
  }
}

export function bookmarkSentence(error: unknown): string {
  const message = error instanceof Error ? error.message : "";
  if (message === "Bookmark limit reached") return t("Bookmark limit reached", "Yer imi sınırına ulaşıldı");
  if (message === "Invalid bookmark page") return t("Invalid bookmark page", "Geçersiz yer imi sayfası");
  if (message === "Invalid bookmark document ID") return t("Invalid bookmark document ID", "Geçersiz yer imi belge kimliği");
  return t("Invalid bookmark data", "Geçersiz yer imi verisi");
}
