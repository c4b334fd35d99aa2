// The side panel's search tab: every matching page of the find box's query.
import type { DocumentController } from "../workspace/documentController";
import { useViewer } from "../viewer/useViewer";
import { t } from "../i18n/i18n";
import { MatchingPagesList } from "./FindBox";

export function SearchPanel({ view }: { view: DocumentController }) {
  const viewer = useViewer(view.viewer);
  return (
    <aside className="side-panel search-panel" data-viewer-side data-chrome aria-label={t("Search results", "Arama sonuçları")}>
      <header>
        <h2>{t("Search results", "Arama sonuçları")}</h2>
        <button type="button" aria-label={t("Close", "Kapat")} onClick={() => viewer.setSearchPanel(false)}>
          ×
        </button>
      </header>
      <MatchingPagesList
        view={view}
        onChoose={(page) => {
          viewer.keepScrollOnFind = false;
          if (!viewer.find.selectPage(page)) viewer.goToPage(page);
          viewer.keepScrollOnFind = viewer.revealing === null;
        }}
      />
    </aside>
  );
}
