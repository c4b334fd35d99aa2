// The reader's controls: page number field, previous and next, the zoom control, the "Page view"
// menu, rotation and the page bookmark.
import { useEffect, useRef, useState } from "react";
import type { ViewerController } from "./viewerController";
import { useViewer } from "./useViewer";
import { Menu, type MenuEntry } from "../ui/Menu";
import { t, tt } from "../i18n/i18n";
import { sliderJump } from "./zoom";

export function pageViewEntries(viewer: ViewerController, fullscreen: () => void): MenuEntry[] {
  return [
    { kind: "item", label: t("Single-page view", "Tek sayfa görünümü"), checked: !viewer.spread, onSelect: () => viewer.setSpread(false) },
    { kind: "item", label: t("Two-page view", "İki sayfa görünümü"), checked: viewer.spread, onSelect: () => viewer.setSpread(true) },
    { kind: "item", label: t("Show cover page", "Kapak sayfasını göster"), checked: viewer.showCover, disabled: !viewer.spread, onSelect: () => viewer.setShowCover(!viewer.showCover) },
    { kind: "separator" },
    { kind: "item", label: t("Enable scrolling", "Kaydırmayı etkinleştir"), checked: viewer.scrolling, onSelect: () => viewer.setScrolling(!viewer.scrolling) },
    { kind: "item", label: t("Keep page still", "Sayfayı sabit tut"), checked: viewer.pageStill, onSelect: () => viewer.setPageStill(!viewer.pageStill) },
    { kind: "separator" },
    { kind: "item", label: t("Actual size", "Gerçek boyut"), checked: viewer.fitMode === null && Math.abs(viewer.scale - 1) < 1e-6, onSelect: () => viewer.setZoom(1) },
    { kind: "item", label: t("Zoom to page level", "Sayfa düzeyine yakınlaştır"), checked: viewer.fitMode === "page-fit", onSelect: () => viewer.setZoom("page-fit") },
    { kind: "item", label: t("Fit to width", "Genişliğe sığdır"), checked: viewer.fitMode === "page-width", onSelect: () => viewer.setZoom("page-width") },
    { kind: "item", label: t("Fit height", "Yüksekliğe sığdır"), checked: viewer.fitMode === "page-height", onSelect: () => viewer.setZoom("page-height") },
    { kind: "item", label: t("Fit visible content", "Görünür içeriğe sığdır"), checked: viewer.fitMode === "page-content", onSelect: () => viewer.setZoom("page-content") },
    { kind: "separator" },
    { kind: "item", label: t("Focus mode", "Odak modu"), shortcut: "F", checked: viewer.focusMode, onSelect: () => viewer.toggleFocusMode() },
    { kind: "item", label: t("Full screen mode", "Tam ekran modu"), onSelect: fullscreen },
  ];
}

function PageField({ viewer }: { viewer: ViewerController }) {
  const [text, setText] = useState(String(viewer.page));
  const [editing, setEditing] = useState(false);
  const input = useRef<HTMLInputElement>(null);
  useEffect(() => {
    if (!editing) setText(String(viewer.page));
  }, [viewer.page, editing]);
  useEffect(() => {
    const select = () => {
      input.current?.focus();
      input.current?.select();
    };
    const element = input.current;
    element?.addEventListener("tarvik:select-page-field", select);
    return () => element?.removeEventListener("tarvik:select-page-field", select);
  }, []);
  return (
    <form
      className="page-field"
      onSubmit={(e) => {
        e.preventDefault();
        const n = Number.parseInt(text, 10);
        if (Number.isFinite(n)) viewer.goToPage(n);
        setEditing(false);
        input.current?.blur();
      }}
    >
      <input
        ref={input}
        className="page-number"
        inputMode="numeric"
        aria-label={t("Page", "Sayfa")}
        value={editing ? text : String(viewer.page)}
        onFocus={(e) => {
          setEditing(true);
          setText(String(viewer.page));
          e.currentTarget.select();
        }}
        onBlur={() => setEditing(false)}
        onChange={(e) => setText(e.target.value.replace(/[^\d]/g, ""))}
        onKeyDown={(e) => {
          if (e.key === "Escape") {
            setEditing(false);
            e.currentTarget.blur();
          }
        }}
      />
      <span className="page-total">/ {viewer.pageCount}</span>
    </form>
  );
}

function ZoomControl({ viewer }: { viewer: ViewerController }) {
  const [open, setOpen] = useState(false);
  const percent = Math.round(viewer.scale * 100);
  const [field, setField] = useState(String(percent));
  const box = useRef<HTMLDivElement>(null);
  useEffect(() => setField(String(percent)), [percent]);
  useEffect(() => {
    if (!open) return;
    const away = (event: PointerEvent) => {
      if (box.current && !box.current.contains(event.target as Node)) setOpen(false);
    };
    document.addEventListener("pointerdown", away, true);
    return () => document.removeEventListener("pointerdown", away, true);
  }, [open]);
  const slider = Math.min(200, Math.max(50, Math.round(percent / 5) * 5));
  return (
    <div className="zoom-control" ref={box}>
      <button type="button" aria-label={t("Zoom out", "Uzaklaştır")} data-tooltip={t("Zoom out (Ctrl −)", "Uzaklaştır (Ctrl −)")} onClick={() => viewer.zoomOut()}>
        −
      </button>
      <button type="button" className="zoom-value" aria-haspopup="dialog" aria-expanded={open} aria-label={t("Zoom", "Yakınlaştırma")} onClick={() => setOpen(!open)}>
        {percent}%
      </button>
      <button type="button" aria-label={t("Zoom in", "Yakınlaştır")} data-tooltip={t("Zoom in (Ctrl +)", "Yakınlaştır (Ctrl +)")} onClick={() => viewer.zoomIn()}>
        +
      </button>
      {open ? (
        <div className="zoom-popover" role="dialog" aria-label={t("Zoom", "Yakınlaştırma")} data-popup>
          <form
            onSubmit={(e) => {
              e.preventDefault();
              const value = Number(field);
              if (Number.isFinite(value) && value >= 25 && value <= 400) viewer.setZoom(value / 100);
              else setField(String(percent));
            }}
          >
            <label>
              {t("Zoom", "Yakınlaştırma")}
              <input type="number" min={25} max={400} step={1} value={field} onChange={(e) => setField(e.target.value)} />%
            </label>
          </form>
          <input
            type="range"
            min={50}
            max={200}
            step={5}
            value={slider}
            aria-label={t("Zoom level", "Yakınlaştırma düzeyi")}
            onChange={(e) => viewer.setZoom(Number(e.target.value) / 100)}
            onKeyDown={(e) => {
              if (e.key !== "PageUp" && e.key !== "PageDown") return;
              e.preventDefault();
              viewer.setZoom(sliderJump(slider, e.key === "PageUp") / 100);
            }}
          />
          <div className="zoom-presets">
            {[150, 100, 75, 50].map((p) => (
              <button key={p} type="button" aria-pressed={viewer.fitMode === null && percent === p} onClick={() => viewer.setZoom(p / 100)}>
                {p} %
              </button>
            ))}
          </div>
        </div>
      ) : null}
    </div>
  );
}

export function ReaderControls({ viewer, onSnapshot, fullscreen }: { viewer: ViewerController; onSnapshot(): void; fullscreen(): void }) {
  useViewer(viewer);
  const [menu, setMenu] = useState(false);
  const marked = viewer.isBookmarked();
  return (
    <div className="reader-controls" data-chrome data-page-controls>
      <button type="button" aria-label={t("Previous page", "Önceki sayfa")} disabled={viewer.page <= 1} onClick={() => viewer.previous()}>
        ‹
      </button>
      <PageField viewer={viewer} />
      <button type="button" aria-label={t("Next page", "Sonraki sayfa")} disabled={viewer.page >= viewer.pageCount} onClick={() => viewer.next()}>
        ›
      </button>
      <ZoomControl viewer={viewer} />
      <div className="page-view-menu">
        <button type="button" aria-haspopup="menu" aria-expanded={menu} onClick={() => setMenu(!menu)}>
          {t("Page view", "Sayfa görünümü")}
        </button>
        {menu ? <Menu label={t("Page view", "Sayfa görünümü")} entries={pageViewEntries(viewer, fullscreen)} onClose={() => setMenu(false)} className="page-view-popup" /> : null}
      </div>
      <button type="button" aria-label={t("Rotate view", "Görünümü döndür")} data-tooltip={t("Rotate view (R)", "Görünümü döndür (R)")} onClick={() => viewer.rotate(90)}>
        ⟳
      </button>
      <button
        type="button"
        aria-pressed={marked}
        aria-label={marked ? t("Remove bookmark", "Yer imini kaldır") : t("Bookmark page", "Sayfaya yer imi koy")}
        onClick={() => viewer.toggleBookmark()}
      >
        {marked ? "★" : "☆"}
      </button>
      <button type="button" onClick={onSnapshot}>
        {t("Snapshot", "Anlık görüntü")}
      </button>
      <span className="page-indicator" aria-live="polite">
        {tt("Page {n} of {total}", "Sayfa {n} / {total}", { n: viewer.page, total: viewer.pageCount })}
      </span>
    </div>
  );
}
