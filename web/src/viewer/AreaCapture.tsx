// The armed area tools (snapshot, table, convert): the shared area selector over the viewer
// with the tool's help line; a capture becomes a snapshot, the table panel's area or the
// area conversion dialog.
import { useState } from "react";
import type { DocumentController } from "../workspace/documentController";
import { useViewer } from "./useViewer";
import { t } from "../i18n/i18n";
import { captureSnapshot } from "../snapshots/SnapshotPanel";
import { AreaSelector, type CapturedArea } from "../ai/conversion/AreaSelector";
import { capturePng } from "../pdf/render";

const withoutPdf = (name: string) => name.replace(/\.pdf$/i, "");

// The area conversion dialog for a region of a page (the whole page by default).
export async function openAreaConversion(view: DocumentController, page: number, region = { left: 0, top: 0, right: 1, bottom: 1 }): Promise<void> {
  const doc = view.doc;
  if (!doc) return;
  try {
    const png = await capturePng(doc.pdf.doc, page, region, view.view.rotation);
    if (view.doc !== doc) return;
    view.areaConversion = { png, name: `${withoutPdf(doc.name)} - page ${page}.png` };
    view.changed();
  } catch {
    view.showMessage(t("Couldn't capture that area. Please try again.", "Bu alan yakalanamadı. Lütfen yeniden deneyin."));
  }
}

export function AreaCapture({ view }: { view: DocumentController }) {
  const viewer = useViewer(view.viewer);
  const [busy, setBusy] = useState(false);
  const mode = viewer.capture;
  const container = viewer.container;
  if (!mode || !viewer.ready || !container) return null;
  const kind = mode === "area" ? "snapshot" : mode;
  const capture = async (area: CapturedArea) => {
    if (busy) return;
    if (kind === "table") {
      // The table panel reads the area; drawing ends with it.
      view.tableArea = area;
      view.tablePanel = true;
      viewer.armCapture(null);
      view.changed();
      return;
    }
    if (kind === "convert") {
      viewer.armCapture(null);
      await openAreaConversion(view, area.page, area.region);
      return;
    }
    setBusy(true);
    const problem = await captureSnapshot(view, area.page, area.region);
    setBusy(false);
    if (problem) view.showMessage(problem);
    if (view.snapshots.full) viewer.armCapture(null);
  };
  const help =
    kind === "table"
      ? t("Draw around a table", "Bir tablonun çevresini çizin")
      : kind === "convert"
        ? t("Drag around the area to convert", "Dönüştürülecek alanın çevresini sürükleyin")
        : busy
          ? t("Preparing snapshot…", "Anlık görüntü hazırlanıyor…")
          : t("Drag on the page to capture an area.", "Bir alanı yakalamak için sayfada sürükleyin.");
  return (
    <AreaSelector
      container={container}
      rotation={view.view.rotation}
      mode={kind}
      visibleBox={() => container.getBoundingClientRect()}
      onCapture={(area) => void capture(area)}
      onClose={() => viewer.armCapture(null)}
      help={
        <p className="area-capture-help" data-chrome>
          {help}
          <button type="button" onPointerDown={(e) => e.stopPropagation()} onClick={() => viewer.armCapture(null)}>
            {t("Cancel", "İptal")}
          </button>
        </p>
      }
    />
  );
}
