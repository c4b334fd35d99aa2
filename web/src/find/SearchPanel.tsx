// The side panel's search tab: every matching page of the find box's query.
import type { DocumentController } from "../workspace/documentController";
import { useViewer } from "../viewer/useViewer";
import { t } from "../i18n/i18n";
import { useSyncExternalStore } from "react";
import { MatchingPagesList } from "./FindBox";
import { OcrMatchesList } from "../ocr/ocrFind";

export function SearchPanel({ view }: { view: DocumentController }) {
  const viewer = useViewer(view.viewer);
  useSyncExternalStore(
    (l) => view.subscribe(l),
    () => view.snapshotVersion,
  );
  const scanned = view.findSource === "ocr" ? view.scannedMatches : undefined;
  return (
    <aside className="side-panel search-panel" data-viewer-side data-chrome aria-label={t("Search results", "Arama sonuçları")}>
      <header>
        <h2>{t("Search results", "Arama sonuçları")}</h2>
        <button type="button" aria-label={t("Close", "Kapat")} onClick={() => viewer.setSearchPanel(false)}>
          ×
        </button>
      </header>
      {scanned !== undefined ? (
        <OcrMatchesList
          matches={scanned?.matches ?? []}
          current={scanned?.current ?? -1}
          pageText={(page) => view.ocrPageText(page)}
          searched={scanned !== null}
          onChoose={(page) => viewer.goToPage(page)}
        />
      ) : (
        <MatchingPagesList
          view={view}
          onChoose={(page) => {
            viewer.keepScrollOnFind = false;
            if (!viewer.find.selectPage(page)) viewer.goToPage(page);
            viewer.keepScrollOnFind = viewer.revealing === null;
          }}
        />
      )}
    </aside>
  );
}
