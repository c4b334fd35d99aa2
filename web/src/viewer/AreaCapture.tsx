// The snapshot tool armed for an area: a rectangle dragged on a page becomes a snapshot of that
// region; the tool stays armed while the list has room.
import { useRef, useState } from "react";
import type { DocumentController } from "../workspace/documentController";
import { useViewer } from "./useViewer";
import { t } from "../i18n/i18n";
import { captureSnapshot } from "../snapshots/SnapshotPanel";
import { regionOnPage } from "./SelectionLayer";

interface Drag {
  page: number;
  x0: number;
  y0: number;
  x1: number;
  y1: number;
}

export function AreaCapture({ view }: { view: DocumentController }) {
  const viewer = useViewer(view.viewer);
  const layer = useRef<HTMLDivElement>(null);
  const [drag, setDrag] = useState<Drag | null>(null);
  const [busy, setBusy] = useState(false);
  if ((viewer.capture !== "area" && viewer.capture !== "table") || !viewer.ready) return null;
  const table = viewer.capture === "table";
  const stage = () => layer.current?.parentElement ?? null;
  const local = (event: React.PointerEvent) => {
    const box = stage()!.getBoundingClientRect();
    return [event.clientX - box.left, event.clientY - box.top] as const;
  };
  return (
    <div
      ref={layer}
      className="area-capture"
      role="application"
      aria-label={table ? t("Select table area", "Tablo alanını seçin") : t("Drag on the page to capture an area.", "Bir alanı yakalamak için sayfada sürükleyin.")}
      onPointerDown={(event) => {
        if (event.button !== 0 || busy) return;
        const under = document.elementsFromPoint(event.clientX, event.clientY).find((e) => e.matches(".page[data-page-number]")) as HTMLElement | undefined;
        if (!under) return;
        const [x, y] = local(event);
        event.currentTarget.setPointerCapture(event.pointerId);
        setDrag({ page: Number(under.dataset.pageNumber), x0: x, y0: y, x1: x, y1: y });
      }}
      onPointerMove={(event) => {
        if (!drag) return;
        const [x, y] = local(event);
        setDrag({ ...drag, x1: x, y1: y });
      }}
      onPointerUp={async () => {
        const done = drag;
        setDrag(null);
        const element = stage();
        if (!done || !element || Math.abs(done.x1 - done.x0) < 4 || Math.abs(done.y1 - done.y0) < 4) return;
        const region = regionOnPage(viewer, done.page, { left: Math.min(done.x0, done.x1), top: Math.min(done.y0, done.y1), right: Math.max(done.x0, done.x1), bottom: Math.max(done.y0, done.y1) }, element);
        if (!region) return;
        if (table) {
          // The table panel reads the area; drawing ends with it.
          view.tableArea = { page: done.page, rotation: view.view.rotation, region };
          view.tablePanel = true;
          viewer.armCapture(null);
          view.changed();
          return;
        }
        setBusy(true);
        const problem = await captureSnapshot(view, done.page, region);
        setBusy(false);
        if (problem) view.showMessage(problem);
        if (view.snapshots.full) viewer.armCapture(null);
      }}
    >
      <p className="area-capture-help" data-chrome>
        {table ? t("Draw around a table", "Bir tablonun çevresini çizin") : busy ? t("Preparing snapshot…", "Anlık görüntü hazırlanıyor…") : t("Drag on the page to capture an area.", "Bir alanı yakalamak için sayfada sürükleyin.")}
        <button type="button" onPointerDown={(e) => e.stopPropagation()} onClick={() => viewer.armCapture(null)}>
          {t("Cancel", "İptal")}
        </button>
      </p>
      {drag ? (
        <div
          className="area-capture-box"
          style={{ left: Math.min(drag.x0, drag.x1), top: Math.min(drag.y0, drag.y1), width: Math.abs(drag.x1 - drag.x0), height: Math.abs(drag.y1 - drag.y0) }}
        />
      ) : null}
    </div>
  );
}
