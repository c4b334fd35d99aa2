// The left bar and the left panel: page thumbnails, the outline and the page bookmarks.
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import type { PDFDocumentProxy } from "pdfjs-dist";
import type { DocumentController } from "../workspace/documentController";
import type { SidebarTab, ViewerController } from "./viewerController";
import { useViewer } from "./useViewer";
import { t, tt } from "../i18n/i18n";
import { readPanelWidth, writePanelWidth, panelWidthLimit } from "./prefs";
import { FALLBACK_SIZE, layout, rowNearView, rowsToShow, thumbSize, type PageSize } from "./thumbnailLayout";
import { currentRow, initiallyExpanded, readOutline, shownRows, type OutlineRow } from "./outline";
import { pageTextIndex } from "../actionTools/pageText";
import { createPortal } from "react-dom";
import { runThumbnailAction, ThumbnailMenu } from "./ThumbnailMenu";

const TABS: { id: SidebarTab; label: () => string }[] = [
  { id: "pages", label: () => t("Pages", "Sayfalar") },
  { id: "outline", label: () => t("Outline", "Ana hat") },
  { id: "bookmarks", label: () => t("Bookmarks", "Yer imleri") },
];

export function LeftRail({ viewer }: { viewer: ViewerController; view: DocumentController }) {
  useViewer(viewer);
  return (
    <nav className="left-rail" data-viewer-side data-chrome aria-label={t("Left bar", "Sol çubuk")}>
      {TABS.map((tab) => (
        <button
          key={tab.id}
          type="button"
          data-tooltip-side="right"
          aria-pressed={viewer.sidebar && viewer.sidebarTab === tab.id}
          onClick={() => (viewer.sidebar && viewer.sidebarTab === tab.id ? viewer.setSidebar(false) : viewer.setSidebar(true, tab.id))}
        >
          {tab.label()}
        </button>
      ))}
    </nav>
  );
}

export function LeftPanel({ viewer, view }: { viewer: ViewerController; view: DocumentController }) {
  useViewer(viewer);
  const [width, setWidth] = useState(() => readPanelWidth(window.innerWidth));
  const dragging = useRef<{ x: number; width: number } | null>(null);
  const pdf = view.doc?.pdf.doc ?? null;
  return (
    <aside className={`left-panel${viewer.leftBar ? " beside-rail" : ""}`} data-viewer-side data-chrome style={{ width }} aria-label={t("Pages panel", "Sayfalar paneli")}>
      <div role="tablist" className="left-panel-tabs">
        {TABS.map((tab) => (
          <button key={tab.id} type="button" role="tab" aria-selected={viewer.sidebarTab === tab.id} onClick={() => viewer.setSidebar(true, tab.id)}>
            {tab.label()}
          </button>
        ))}
        <button type="button" className="panel-close" aria-label={t("Close", "Kapat")} onClick={() => viewer.setSidebar(false)}>
          ×
        </button>
      </div>
      <div className="left-panel-body" role="tabpanel">
        {pdf && viewer.sidebarTab === "pages" ? <Thumbnails viewer={viewer} view={view} pdf={pdf} width={width} /> : null}
        {pdf && viewer.sidebarTab === "outline" ? <OutlinePanel viewer={viewer} pdf={pdf} /> : null}
        {pdf && viewer.sidebarTab === "bookmarks" ? <BookmarksPanel viewer={viewer} view={view} pdf={pdf} /> : null}
      </div>
      <div
        className="left-panel-resizer"
        role="separator"
        aria-orientation="vertical"
        aria-label={t("Panel width", "Panel genişliği")}
        onPointerDown={(e) => {
          dragging.current = { x: e.clientX, width };
          e.currentTarget.setPointerCapture(e.pointerId);
        }}
        onPointerMove={(e) => {
          if (!dragging.current) return;
          const rtl = document.documentElement.dir === "rtl";
          const next = dragging.current.width + (rtl ? -1 : 1) * (e.clientX - dragging.current.x);
          setWidth(Math.round(Math.min(panelWidthLimit(window.innerWidth), Math.max(210, next))));
        }}
        onPointerUp={() => {
          if (!dragging.current) return;
          dragging.current = null;
          writePanelWidth(width);
          viewer.panelsChanged();
        }}
      />
    </aside>
  );
}

// --- thumbnails ----------------------------------------------------------------------------

// Thumbnails render one at a time: the lowest order first (a grid that reads from the top
// gives its place), newest request first among equals.
const renderQueue: { job: () => Promise<void>; order: number }[] = [];
let rendering = false;

function nextRender(): () => Promise<void> {
  let best = renderQueue.length - 1;
  for (let i = renderQueue.length - 2; i >= 0; i--) if (renderQueue[i].order < renderQueue[best].order) best = i;
  return renderQueue.splice(best, 1)[0].job;
}

function queueRender(job: () => Promise<void>, order: number): void {
  renderQueue.push({ job, order });
  if (rendering) return;
  rendering = true;
  void (async () => {
    while (renderQueue.length > 0) {
      const next = nextRender();
      try {
        await next();
      } catch {
        // A thumbnail that cannot be drawn stays blank.
      }
    }
    rendering = false;
  })();
}

export function ThumbCanvas({ pdf, page, size, rotation, draw, order = Number.POSITIVE_INFINITY }: { pdf: PDFDocumentProxy; page: number; size: PageSize; rotation: number; draw: boolean; order?: number }) {
  const canvas = useRef<HTMLCanvasElement>(null);
  useEffect(() => {
    if (!draw) return;
    let cancelled = false;
    let task: { cancel(): void } | null = null;
    queueRender(async () => {
      if (cancelled || !canvas.current) return;
      const proxy = await pdf.getPage(page);
      if (cancelled || !canvas.current) return;
      const ratio = Math.min(2, window.devicePixelRatio || 1);
      const base = proxy.getViewport({ scale: 1, rotation: (proxy.rotate + rotation) % 360 });
      const viewport = proxy.getViewport({ scale: (size.width / base.width) * ratio, rotation: (proxy.rotate + rotation) % 360 });
      const target = canvas.current;
      target.width = Math.max(1, Math.floor(viewport.width));
      target.height = Math.max(1, Math.floor(viewport.height));
      const context = target.getContext("2d");
      if (!context) return;
      const render = proxy.render({ canvas: target, canvasContext: context, viewport, background: "#ffffff" });
      task = render;
      await render.promise.then(
        () => {
          // Drawn: what tests and benchmarks wait for.
          target.dataset.drawn = "true";
        },
        () => undefined,
      );
    }, order);
    return () => {
      cancelled = true;
      task?.cancel();
    };
  }, [pdf, page, size.width, size.height, rotation, draw]);
  return <canvas ref={canvas} className="thumb-canvas" style={{ width: size.width, height: size.height }} />;
}

// Pages dragged between thumbnails carry this type (the organiser's own drags do too).
const PAGES_DRAG_TYPE = "application/x-quenlow-pages";

function Thumbnails({ viewer, view, pdf, width }: { viewer: ViewerController; view: DocumentController; pdf: PDFDocumentProxy; width: number }) {
  const scroller = useRef<HTMLDivElement>(null);
  const [sizes, setSizes] = useState<PageSize[]>(() => Array.from({ length: viewer.pageCount }, () => FALLBACK_SIZE));
  const [scroll, setScroll] = useState({ top: 0, height: 600 });
  const [selected, setSelected] = useState<Set<number>>(new Set());
  const anchor = useRef(viewer.page);
  const rotation = viewer.rotation;

  // Sizes measured lazily, eight pages a frame, with the view's rotation.
  useEffect(() => {
    let live = true;
    const measured: PageSize[] = Array.from({ length: viewer.pageCount }, () => FALLBACK_SIZE);
    let next = 1;
    let frame = 0;
    const step = () => {
      if (!live) return;
      const batch: Promise<void>[] = [];
      for (let k = 0; k < 8 && next <= viewer.pageCount; k++, next++) {
        const n = next;
        batch.push(
          pdf.getPage(n).then(
            (p) => {
              const v = p.getViewport({ scale: 1, rotation: (p.rotate + rotation) % 360 });
              measured[n - 1] = { width: v.width, height: v.height };
            },
            () => {
              measured[n - 1] = rotation % 180 === 0 ? FALLBACK_SIZE : { width: FALLBACK_SIZE.height, height: FALLBACK_SIZE.width };
            },
          ),
        );
      }
      void Promise.all(batch).then(() => {
        if (!live) return;
        setSizes(measured.slice());
        if (next <= viewer.pageCount) frame = requestAnimationFrame(step);
      });
    };
    frame = requestAnimationFrame(step);
    return () => {
      live = false;
      cancelAnimationFrame(frame);
    };
  }, [pdf, viewer.pageCount, rotation]);

  const grid = useMemo(() => layout(width - 8, sizes), [width, sizes]);

  useEffect(() => {
    const element = scroller.current;
    if (!element) return;
    // A hidden view (another tab in front) has no box: what it measures then (nothing in view)
    // would let the thumbnails go and draw them anew when it shows again.
    const measure = () => {
      if (element.getClientRects().length === 0) return;
      setScroll({ top: element.scrollTop, height: element.clientHeight });
    };
    measure();
    element.addEventListener("scroll", measure, { passive: true });
    const observer = new ResizeObserver(measure);
    observer.observe(element);
    return () => {
      element.removeEventListener("scroll", measure);
      observer.disconnect();
    };
  }, []);

  // The current page's thumbnail comes into view when the page changes (not when sizes
  // arrive: that would pull the list back while the user moves through it).
  const revealed = useRef(0);
  useEffect(() => {
    const element = scroller.current;
    if (!element || revealed.current === viewer.page) return;
    const row = Math.floor((viewer.page - 1) / grid.columns);
    const top = grid.rowTops[row];
    if (top === undefined) return;
    revealed.current = viewer.page;
    const bottom = top + grid.rowHeights[row];
    if (top < element.scrollTop) element.scrollTop = top - 8;
    else if (bottom > element.scrollTop + element.clientHeight) element.scrollTop = bottom - element.clientHeight + 8;
  }, [viewer.page, grid]);

  const [first, last] = rowsToShow(grid, scroll.top, scroll.height);
  const rtl = document.documentElement.dir === "rtl";
  // A thumbnail moved to comes into view first (its row may not exist yet).
  const revealThumb = (page: number) => {
    const element = scroller.current;
    const row = Math.floor((page - 1) / grid.columns);
    const top = grid.rowTops[row];
    if (!element || top === undefined) return;
    const bottom = top + grid.rowHeights[row];
    if (top < element.scrollTop) element.scrollTop = top - 8;
    else if (bottom > element.scrollTop + element.clientHeight) element.scrollTop = bottom - element.clientHeight + 8;
    setScroll({ top: element.scrollTop, height: element.clientHeight });
  };
  const focusThumb = (page: number) => {
    let tries = 0;
    const attempt = () => {
      const target = scroller.current?.querySelector<HTMLElement>(`[data-thumb-page="${page}"]`);
      if (target) target.focus({ preventScroll: true });
      else if (++tries < 10) requestAnimationFrame(attempt);
    };
    requestAnimationFrame(attempt);
  };
  const choose = (page: number, event: { shiftKey: boolean; ctrlKey: boolean; metaKey: boolean }) => {
    if (event.shiftKey) {
      const from = Math.min(anchor.current, page);
      const to = Math.max(anchor.current, page);
      setSelected(new Set(Array.from({ length: to - from + 1 }, (_, i) => from + i)));
      return;
    }
    anchor.current = page;
    if (event.ctrlKey || event.metaKey) {
      setSelected((s) => {
        const copy = new Set(s);
        if (copy.has(page)) copy.delete(page);
        else copy.add(page);
        return copy;
      });
      return;
    }
    setSelected(new Set([page]));
  };
  // The pages an action on `page` works on: the selection when it holds that page.
  const chosenPages = (page: number) => (selected.has(page) ? [...selected].sort((a, b) => a - b) : [page]);
  const [menu, setMenu] = useState<{ x: number; y: number; pages: number[]; panel: boolean } | null>(null);
  const openMenu = (page: number, x: number, y: number) => {
    const pages = chosenPages(page);
    if (!selected.has(page)) {
      anchor.current = page;
      setSelected(new Set([page]));
    }
    setMenu({ x, y, pages, panel: false });
  };
  const closeMenu = useCallback(() => setMenu(null), []);
  const dragging = useRef<number[] | null>(null);
  const [dropAt, setDropAt] = useState<number | null>(null);
  // The position a drop over `page` asks for (0 is before the first page): its nearer half.
  const dropPosition = (event: React.DragEvent, page: number) => {
    const box = (event.currentTarget as HTMLElement).getBoundingClientRect();
    const after = rtl ? event.clientX < box.left + box.width / 2 : event.clientX > box.left + box.width / 2;
    return page - 1 + (after ? 1 : 0);
  };
  const onDrop = (moving: number[], target: number) => {
    // A run of pages dropped beside itself changes nothing.
    const contiguous = moving.every((n, i) => i === 0 || n === moving[i - 1] + 1);
    if (contiguous && target >= moving[0] - 1 && target <= moving[moving.length - 1]) return;
    void import("../organiser/openOrganiser").then((m) => m.openOrganiser(view, { action: "move", pages: moving, target }));
  };
  const onKeyDown = (event: React.KeyboardEvent, page: number) => {
    let target: number | null = null;
    const columns = grid.columns;
    switch (event.key) {
      case "Enter":
        viewer.goToPage(page);
        break;
      case " ":
        setSelected((s) => {
          const copy = new Set(s);
          if (copy.has(page)) copy.delete(page);
          else copy.add(page);
          return copy;
        });
        break;
      case "ArrowLeft":
        target = page + (rtl ? 1 : -1);
        break;
      case "ArrowRight":
        target = page + (rtl ? -1 : 1);
        break;
      case "ArrowUp":
        target = page - columns;
        break;
      case "ArrowDown":
        target = page + columns;
        break;
      case "Delete":
      case "Backspace":
        // The chosen pages go to the organiser, which deletes them there.
        runThumbnailAction(view, "delete", chosenPages(page));
        break;
      case "ContextMenu":
      case "F10": {
        if (event.key === "F10" && !event.shiftKey) return;
        const box = (event.currentTarget as HTMLElement).getBoundingClientRect();
        openMenu(page, box.left + box.width / 2, box.top + box.height / 2);
        break;
      }
      case "Home":
        target = 1;
        break;
      case "End":
        target = viewer.pageCount;
        break;
      default:
        return;
    }
    event.preventDefault();
    event.stopPropagation();
    if (target !== null) {
      const clamped = Math.min(viewer.pageCount, Math.max(1, target));
      anchor.current = clamped;
      setSelected(new Set([clamped]));
      revealThumb(clamped);
      focusThumb(clamped);
    }
  };

  const cells = [];
  for (let row = first; row <= last && row >= 0; row++) {
    const draw = rowNearView(grid, row, scroll.top, scroll.height);
    for (let k = 0; k < grid.columns; k++) {
      const page = row * grid.columns + k + 1;
      if (page > viewer.pageCount) break;
      const size = thumbSize(sizes[page - 1], grid.scale);
      const left = 6 + k * (grid.cellWidth + 12);
      cells.push(
        <div
          key={page}
          role="option"
          tabIndex={page === viewer.page ? 0 : -1}
          aria-selected={selected.has(page)}
          aria-current={page === viewer.page ? "page" : undefined}
          aria-label={tt("Page {n}", "Sayfa {n}", { n: page })}
          data-thumb-page={page}
          className={`thumb${page === viewer.page ? " current" : ""}${selected.has(page) ? " selected" : ""}${dropAt === page - 1 ? " drop-before" : ""}${dropAt === page && page % grid.columns === 0 ? " drop-after" : ""}`}
          style={{ top: grid.rowTops[row], left, width: grid.cellWidth, height: grid.rowHeights[row] }}
          onClick={(e) => choose(page, e)}
          onDoubleClick={() => viewer.goToPage(page)}
          onKeyDown={(e) => onKeyDown(e, page)}
          onContextMenu={(e) => {
            e.preventDefault();
            openMenu(page, e.clientX, e.clientY);
          }}
          draggable
          onDragStart={(e) => {
            const moving = chosenPages(page);
            dragging.current = moving;
            e.dataTransfer.setData(PAGES_DRAG_TYPE, JSON.stringify(moving));
            e.dataTransfer.effectAllowed = "move";
          }}
          onDragOver={(e) => {
            if (!dragging.current) return;
            e.preventDefault();
            setDropAt(dropPosition(e, page));
          }}
          onDrop={(e) => {
            const moving = dragging.current;
            if (!moving) return;
            e.preventDefault();
            dragging.current = null;
            setDropAt(null);
            onDrop(moving, dropPosition(e, page));
          }}
          onDragEnd={() => {
            dragging.current = null;
            setDropAt(null);
          }}
        >
          <ThumbCanvas pdf={pdf} page={page} size={size} rotation={rotation} draw={draw} />
          <span className="thumb-label">{page}</span>
        </div>,
      );
    }
  }
  return (
    <>
      <div className="thumb-toolbar">
        <button
          type="button"
          className="thumb-menu-button"
          aria-haspopup="menu"
          aria-expanded={menu?.panel === true}
          aria-label={t("Page thumbnail actions", "Sayfa küçük resmi işlemleri")}
          onClick={(e) => {
            const box = e.currentTarget.getBoundingClientRect();
            setMenu({ x: box.left, y: box.bottom, pages: selected.size > 0 ? [...selected].sort((a, b) => a - b) : [viewer.page], panel: true });
          }}
        >
          ⋯
        </button>
      </div>
      <div
        ref={scroller}
        className={`thumbnails${viewer.night ? " night-thumbs" : ""}`}
        role="listbox"
        aria-multiselectable="true"
        aria-label={t("Pages", "Sayfalar")}
        onDragLeave={(e) => {
          if (!e.currentTarget.contains(e.relatedTarget as Node | null)) setDropAt(null);
        }}
      >
        <div className="thumb-grid" style={{ height: grid.total }}>
          {cells}
        </div>
      </div>
      {menu
        ? createPortal(
            <ThumbnailMenu panel={menu.panel} x={menu.x} y={menu.y} onClose={closeMenu} onChoose={(action) => runThumbnailAction(view, action, menu.pages)} />,
            document.body,
          )
        : null}
    </>
  );
}

// --- outline -------------------------------------------------------------------------------

const outlines = new WeakMap<PDFDocumentProxy, Promise<OutlineRow[]>>();

function OutlinePanel({ viewer, pdf }: { viewer: ViewerController; pdf: PDFDocumentProxy }) {
  useViewer(viewer);
  const [rows, setRows] = useState<OutlineRow[] | null>(null);
  const [expanded, setExpanded] = useState<Set<number>>(new Set());
  const [chosen, setChosen] = useState<number | null>(null);
  useEffect(() => {
    let live = true;
    let read = outlines.get(pdf);
    if (!read) {
      read = readOutline(pdf as unknown as Parameters<typeof readOutline>[0]);
      outlines.set(pdf, read);
    }
    void read.then((found) => {
      if (!live) return;
      setRows(found);
      setExpanded(initiallyExpanded(found));
    });
    return () => {
      live = false;
    };
  }, [pdf]);
  const current = rows ? currentRow(rows, viewer.page, chosen) : null;
  const open = useCallback(
    (row: OutlineRow) => {
      setChosen(row.id);
      if (row.url) {
        window.open(row.url, "_blank", "noopener");
        return;
      }
      if (row.dest !== null) void viewer.linkService?.goToDestination(row.dest as string | unknown[]).catch(() => undefined);
      else if (row.page !== null) viewer.goToPage(row.page);
    },
    [viewer],
  );
  if (rows === null) return <p className="panel-note">{t("Loading…", "Yükleniyor…")}</p>;
  if (rows.length === 0) return <p className="panel-note">{t("This document has no outline.", "Bu belgenin ana hattı yok.")}</p>;
  return (
    <ul className="outline" role="tree" aria-label={t("Outline", "Ana hat")}>
      {shownRows(rows, expanded).map((row) => (
        <li key={row.id} role="treeitem" aria-level={row.depth + 1} aria-expanded={row.children.length > 0 ? expanded.has(row.id) : undefined} aria-current={current === row.id ? "location" : undefined} className={current === row.id ? "current" : undefined} style={{ paddingInlineStart: 8 + row.depth * 14 }}>
          {row.children.length > 0 ? (
            <button
              type="button"
              className="outline-toggle"
              aria-label={expanded.has(row.id) ? t("Collapse", "Daralt") : t("Expand", "Genişlet")}
              onClick={() =>
                setExpanded((s) => {
                  const copy = new Set(s);
                  if (copy.has(row.id)) copy.delete(row.id);
                  else copy.add(row.id);
                  return copy;
                })
              }
            >
              {expanded.has(row.id) ? "▾" : "▸"}
            </button>
          ) : (
            <span className="outline-toggle" />
          )}
          <button type="button" className="outline-title" onClick={() => open(row)}>
            <span>{row.title}</span>
            {row.page !== null ? <span className="outline-page">{row.page}</span> : null}
          </button>
        </li>
      ))}
    </ul>
  );
}

// --- bookmarks -----------------------------------------------------------------------------

function BookmarkTitle({ pdf, page }: { pdf: PDFDocumentProxy; page: number }) {
  const [title, setTitle] = useState<string | null>(null);
  useEffect(() => {
    let live = true;
    void pageTextIndex(pdf, page).then((index) => {
      if (!live) return;
      const first = index?.items.find((item) => item.text.trim() !== "");
      setTitle(first ? first.text.trim() : null);
    });
    return () => {
      live = false;
    };
  }, [pdf, page]);
  return <>{title ?? tt("Page {n}", "Sayfa {n}", { n: page })}</>;
}

function BookmarksPanel({ viewer, view, pdf }: { viewer: ViewerController; view: DocumentController; pdf: PDFDocumentProxy }) {
  useViewer(viewer);
  const items = viewer.bookmarks;
  return (
    <div className="bookmarks-panel">
      <h3>{t("Bookmarks", "Yer imleri")}</h3>
      {view.bookmarkError === "unavailable" ? <p role="alert">{t("Bookmark storage is unavailable.", "Yer imi depolaması kullanılamıyor.")}</p> : null}
      {view.bookmarkError === "invalid" ? <p role="alert">{t("Bookmark data is invalid and has not been changed.", "Yer imi verisi geçersiz ve değiştirilmedi.")}</p> : null}
      <button type="button" disabled={viewer.isBookmarked()} onClick={() => viewer.toggleBookmark()}>
        {t("Add bookmark", "Yer imi ekle")}
      </button>
      {items.length === 0 ? <p className="panel-note">{t("No bookmarks yet", "Henüz yer imi yok")}</p> : null}
      <ul className="bookmark-list">
        {items.map((item) => (
          <li key={item.page} className={item.page === viewer.page ? "current" : undefined}>
            <button type="button" className="bookmark-go" onClick={() => viewer.goToPage(item.page)}>
              <span className="bookmark-title">
                <BookmarkTitle pdf={pdf} page={item.page} />
              </span>
              <span className="bookmark-page">
                {t("Page", "Sayfa")} {item.page}
              </span>
            </button>
            <button type="button" aria-label={t("Remove bookmark", "Yer imini kaldır")} onClick={() => viewer.removeBookmark(item.page)}>
              ×
            </button>
          </li>
        ))}
      </ul>
    </div>
  );
}
