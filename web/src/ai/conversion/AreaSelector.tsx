// The area selector the snapshot, table and convert tools share: a drag on one page's drawing
// surface, kept inside the visible part of it, captured as fractions of the page as shown.
import { useEffect, useRef, useState } from "react";
import { t } from "../../i18n/i18n";

export type AreaMode = "snapshot" | "table" | "convert";

export interface CapturedArea {
  page: number;
  rotation: number;
  region: { left: number; top: number; right: number; bottom: number };
}

interface Box {
  left: number;
  top: number;
  width: number;
  height: number;
}

interface Drag {
  page: number;
  surface: Box;
  allowed: Box;
  x0: number;
  y0: number;
}

const LABELS: Record<AreaMode, () => string> = {
  snapshot: () => t("Select snapshot area", "Anlık görüntü alanını seçin"),
  table: () => t("Select table area", "Tablo alanını seçin"),
  convert: () => t("Select area to convert", "Dönüştürülecek alanı seçin"),
};

const boxOf = (r: DOMRect): Box => ({ left: r.left, top: r.top, width: r.width, height: r.height });

function intersect(a: Box, b: Box | null): Box {
  if (!b) return a;
  const left = Math.max(a.left, b.left);
  const top = Math.max(a.top, b.top);
  const right = Math.min(a.left + a.width, b.left + b.width);
  const bottom = Math.min(a.top + a.height, b.top + b.height);
  return { left, top, width: right - left, height: bottom - top };
}

const inside = (b: Box, x: number, y: number) => x >= b.left && x <= b.left + b.width && y >= b.top && y <= b.top + b.height;
const clamp = (v: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, v));
const moved = (a: Box, b: Box) => Math.abs(a.left - b.left) > 0.5 || Math.abs(a.top - b.top) > 0.5 || Math.abs(a.width - b.width) > 0.5 || Math.abs(a.height - b.height) > 0.5;

// The page element under a point and its drawing surface (the canvas, else the page itself).
function pageAt(container: HTMLElement, x: number, y: number): { page: number; surface: HTMLElement } | null {
  for (const element of document.elementsFromPoint(x, y)) {
    const page = (element as HTMLElement).closest?.(".page[data-page-number]") as HTMLElement | null;
    if (page && container.contains(page)) {
      const surface = (page.querySelector(".canvasWrapper canvas") as HTMLElement | null) ?? (page.querySelector(".canvasWrapper") as HTMLElement | null) ?? page;
      return { page: Number(page.dataset.pageNumber), surface };
    }
  }
  return null;
}

export function AreaSelector(props: {
  container: HTMLElement;
  rotation: number;
  mode?: AreaMode;
  visibleBox?: () => DOMRect | null;
  onCapture(area: CapturedArea): void;
  onClose(): void;
  help?: React.ReactNode;
}) {
  const mode = props.mode ?? "snapshot";
  const drag = useRef<Drag | null>(null);
  const surfaceOf = useRef<HTMLElement | null>(null);
  const [rect, setRect] = useState<Box | null>(null);
  const layer = useRef<HTMLDivElement>(null);
  const close = useRef(props.onClose);
  close.current = props.onClose;

  useEffect(() => {
    // Escape is taken before anything else on the page.
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== "Escape") return;
      e.preventDefault();
      e.stopImmediatePropagation();
      close.current();
    };
    window.addEventListener("keydown", onKey, true);
    return () => window.removeEventListener("keydown", onKey, true);
  }, []);

  // Still the same surface, and the start still allowed; else the drag is dropped.
  const current = (): Drag | null => {
    const d = drag.current;
    const surface = surfaceOf.current;
    if (!d || !surface) return null;
    const now = boxOf(surface.getBoundingClientRect());
    const allowed = intersect(now, props.visibleBox?.() ? boxOf(props.visibleBox()!) : null);
    if (moved(now, d.surface) || !inside(allowed, d.x0, d.y0)) {
      drag.current = null;
      setRect(null);
      return null;
    }
    return d;
  };
  const local = (x: number, y: number) => {
    const origin = layer.current!.getBoundingClientRect();
    return [x - origin.left, y - origin.top] as const;
  };
  const draw = (d: Drag, x: number, y: number) => {
    const cx = clamp(x, d.allowed.left, d.allowed.left + d.allowed.width);
    const cy = clamp(y, d.allowed.top, d.allowed.top + d.allowed.height);
    const [lx0, ly0] = local(Math.min(d.x0, cx), Math.min(d.y0, cy));
    setRect({ left: lx0, top: ly0, width: Math.abs(cx - d.x0), height: Math.abs(cy - d.y0) });
    return [cx, cy] as const;
  };

  return (
    <div
      ref={layer}
      className="area-capture"
      role="application"
      aria-label={LABELS[mode]()}
      data-mode={mode}
      onPointerDown={(event) => {
        if (event.button !== 0 || (event.target as HTMLElement).closest("button")) return;
        const found = pageAt(props.container, event.clientX, event.clientY);
        if (!found) return;
        const surface = boxOf(found.surface.getBoundingClientRect());
        const visible = props.visibleBox?.();
        const allowed = intersect(surface, visible ? boxOf(visible) : null);
        if (allowed.width <= 0 || allowed.height <= 0 || !inside(allowed, event.clientX, event.clientY)) return;
        drag.current = { page: found.page, surface, allowed, x0: event.clientX, y0: event.clientY };
        surfaceOf.current = found.surface;
        event.currentTarget.setPointerCapture(event.pointerId);
        setRect(null);
      }}
      onPointerMove={(event) => {
        const d = current();
        if (d) draw(d, event.clientX, event.clientY);
      }}
      onPointerCancel={() => {
        drag.current = null;
        setRect(null);
      }}
      onPointerUp={(event) => {
        const d = current();
        drag.current = null;
        setRect(null);
        if (!d) return;
        const [x, y] = [clamp(event.clientX, d.allowed.left, d.allowed.left + d.allowed.width), clamp(event.clientY, d.allowed.top, d.allowed.top + d.allowed.height)];
        if (Math.abs(x - d.x0) < 4 || Math.abs(y - d.y0) < 4) return;
        const fx = (v: number) => clamp((v - d.surface.left) / d.surface.width, 0, 1);
        const fy = (v: number) => clamp((v - d.surface.top) / d.surface.height, 0, 1);
        props.onCapture({
          page: d.page,
          rotation: props.rotation,
          region: { left: fx(Math.min(x, d.x0)), top: fy(Math.min(y, d.y0)), right: fx(Math.max(x, d.x0)), bottom: fy(Math.max(y, d.y0)) },
        });
      }}
    >
      {props.help}
      {rect ? <div className="area-capture-box" style={{ left: rect.left, top: rect.top, width: rect.width, height: rect.height }} /> : null}
    </div>
  );
}
