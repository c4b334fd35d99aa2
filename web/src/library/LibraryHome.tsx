// The library home: the stored documents with their views, filters, categories and tools, and
// the search inside PDFs.
import { useCallback, useEffect, useMemo, useState } from "react";
import { useLanguage } from "../i18n/LanguageProvider";
import { t, tt } from "../i18n/i18n";
import { categorise, clearLibrary, listLibrary, removeDocument, renameRecord, setFavourite, type LibraryRecord } from "../storage/library";
import { forgetViewState } from "../storage/readingPosition";
import {
  addCategory,
  applyFilters,
  categoryOf,
  categoryTitle,
  MAX_CATEGORY_NAME,
  NO_FILTERS,
  readCategories,
  viewCounts,
  writeCategories,
  yearsOf,
  type Category,
  type Filters,
  type LibraryView,
  type SortOrder,
} from "./filters";
import { formatSize, relativeTime } from "./format";
import { confirm, openModal } from "../shell/dialogs";
import { UpdateBanner, VersionLine } from "../updates/UpdateViews";
import { DefaultReaderOffers } from "../updates/defaultReader";
import { emitPageEvent } from "../shell/pageEvents";
import { Menu, type MenuEntry } from "../ui/Menu";
import { LibrarySearch } from "./LibrarySearch";
import { localStore } from "../shell/storage";
import { onPageEvent } from "../shell/pageEvents";
import type { Workspace } from "../workspace/workspace";
import type { DocumentController } from "../workspace/documentController";
import { askRename } from "../workspace/prompts";
import { CollectedMarksDialog } from "../marks/CollectedMarks";
import type { SearchHit } from "../search/searchCore";
import type { SearchOptions } from "../search/matcher";
import type { OpenProtected } from "../search/indexer";
import { useZoteroCollections, ZoteroNav, ZoteroTable } from "../zotero/ZoteroLibrary";

const DRAG_TYPE = "text/quenlow-pdf-id";

function viewLabel(view: LibraryView): string {
  switch (view) {
    case "all":
      return t("All PDFs", "Tüm PDF'ler");
    case "recent":
      return t("Recent", "Son açılanlar");
    case "favourites":
      return t("Favourites", "Sık kullanılanlar");
    case "progress":
      return t("In progress", "Devam edenler");
    case "saved":
      return t("Saved copies", "Kayıtlı kopyalar");
  }
}

function sortLabel(sort: SortOrder): string {
  switch (sort) {
    case "recent":
      return t("Recent first", "Önce en yeni");
    case "oldest":
      return t("Oldest first", "Önce en eski");
    case "name":
      return t("Name (A–Z)", "Ad (A–Z)");
    case "name-desc":
      return t("Name (Z–A)", "Ad (Z–A)");
    case "size":
      return t("Largest size", "En büyük boyut");
    case "pages":
      return t("Most pages", "En çok sayfa");
  }
}

function askText(title: string, initial: string, submit: string, max = MAX_CATEGORY_NAME): Promise<string | null> {
  return openModal<string | null>((answer) => <TextDialog title={title} initial={initial} submit={submit} max={max} answer={answer} />);
}

function TextDialog({ title, initial, submit, max, answer }: { title: string; initial: string; submit: string; max: number; answer(v: string | null): void }) {
  const [value, setValue] = useState(initial);
  return (
    <div className="notice-dialog-backdrop" onKeyDown={(e) => e.key === "Escape" && answer(null)}>
      <form
        className="notice-dialog form-dialog"
        role="dialog"
        aria-modal="true"
        aria-label={title}
        onSubmit={(e) => {
          e.preventDefault();
          if (value.trim() !== "") answer(value.trim());
        }}
      >
        <h2>{title}</h2>
        <input type="text" autoFocus maxLength={max} aria-label={title} value={value} onChange={(e) => setValue(e.target.value)} />
        <div className="confirm-dialog-buttons">
          <button type="button" onClick={() => answer(null)}>
            {t("Cancel", "İptal")}
          </button>
          <button type="submit" className="primary" disabled={value.trim() === ""}>
            {submit}
          </button>
        </div>
      </form>
    </div>
  );
}

interface Props {
  workspace: Workspace;
  view: DocumentController;
}

export function LibraryHome({ workspace, view }: Props) {
  const { language } = useLanguage();
  const [records, setRecords] = useState<LibraryRecord[] | null>(null);
  const [loadError, setLoadError] = useState(false);
  const [filters, setFilters] = useState<Filters>(NO_FILTERS);
  const [layout, setLayout] = useState<"grid" | "list">("grid");
  const [categories, setCategories] = useState<Category[]>(() => readCategories());
  const [heading, setHeading] = useState(() => localStore.read("tarvik:library-categories-heading") || t("Categories", "Kategoriler"));
  const [selected, setSelected] = useState<Set<string>>(new Set());
  const [menu, setMenu] = useState<{ id: string; x: number; y: number } | null>(null);
  const [toolsOpen, setToolsOpen] = useState(false);
  const [inside, setInside] = useState(false);
  const [notice, setNotice] = useState<string | null>(null);
  // The Zotero entry chosen in the sidebar ("" for every item), or null outside the Zotero view.
  const [zotero, setZotero] = useState<string | null>(null);
  const [zoteroCounts, setZoteroCounts] = useState<Record<string, number>>({});

  // "Search all PDFs" from a document's find box.
  useEffect(() => {
    const apply = (query: string) => {
      workspace.pendingLibrarySearch = null;
      setInside(true);
      setFilters((f) => ({ ...f, query: query.slice(0, 500) }));
    };
    if (workspace.pendingLibrarySearch !== null) apply(workspace.pendingLibrarySearch);
    return onPageEvent<{ query: string }>("tarvik:search-library", (detail) => apply(String(detail?.query ?? "")));
  }, [workspace]);

  const reload = useCallback(async () => {
    try {
      setRecords(await listLibrary());
      setLoadError(false);
    } catch {
      setLoadError(true);
    }
  }, []);

  useEffect(() => {
    void reload();
  }, [reload, view.id]);

  // The list is read each time the home becomes active, and again when documents opened in the
  // background reach the library.
  const focused = workspace.focusedId === view.id;
  const stored = workspace.tabs.map((v) => v.libraryId ?? "").join("|");
  const loaded = useZoteroCollections(focused);
  const zoteroCollections = loaded && loaded.length > 0 ? loaded : null;
  useEffect(() => {
    if (zoteroCollections) return;
    setZotero(null);
    setZoteroCounts({});
  }, [zoteroCollections]);
  const zoteroShown = zotero !== null && zoteroCollections !== null;
  const countZotero = useCallback((key: string, n: number) => setZoteroCounts((c) => ({ ...c, [key]: n })), []);
  useEffect(() => {
    if (focused) void reload();
  }, [focused, reload, stored]);

  const saveCategories = (list: Category[]) => {
    setCategories(list);
    try {
      writeCategories(list);
    } catch {
      // Kept for this run.
    }
  };

  const removeAsk = async (ids: string[]) => {
    if (!records || ids.length === 0) return;
    const one = records.find((r) => r.id === ids[0]);
    const message =
      ids.length === 1 && one
        ? tt("Remove “{text}” from Tarvik's library? Its saved copy and recognised text will be removed. Files saved outside Tarvik are not affected.", "“{text}” Tarvik kitaplığından kaldırılsın mı? Kayıtlı kopyası ve tanınan metni kaldırılacak. Tarvik dışında kaydedilen dosyalar etkilenmez.", { text: one.name })
        : tt("Remove {n} PDFs from Tarvik's library? Their saved copies and recognised text will be removed. Files saved outside Tarvik are not affected.", "{n} PDF Tarvik kitaplığından kaldırılsın mı? Kayıtlı kopyaları ve tanınan metinleri kaldırılacak. Tarvik dışında kaydedilen dosyalar etkilenmez.", { n: ids.length });
    if (!(await confirm(message, { ok: t("Remove", "Kaldır"), cancel: t("Cancel", "İptal"), danger: true }))) return;
    for (const id of ids) {
      try {
        await removeDocument(id);
        forgetViewState(id);
      } catch (error) {
        setNotice(error instanceof Error ? error.message : String(error));
      }
    }
    setSelected(new Set());
    await reload();
  };

  useEffect(
    () =>
      onPageEvent("tarvik:clear-library", async () => {
        if (!focused) return;
        const ok = await confirm(
          t("Remove all PDFs from Tarvik's library? Their saved copies and recognised text will be removed. Files saved outside Tarvik are not affected.", "Tüm PDF'ler Tarvik kitaplığından kaldırılsın mı? Kayıtlı kopyaları ve tanınan metinleri kaldırılacak. Tarvik dışında kaydedilen dosyalar etkilenmez."),
          { ok: t("Remove", "Kaldır"), cancel: t("Cancel", "İptal"), danger: true },
        );
        if (!ok) return;
        try {
          await clearLibrary();
        } catch (error) {
          setNotice(error instanceof Error ? error.message : String(error));
        }
        await reload();
      }),
    [focused, reload],
  );

  const shown = useMemo(
    () => (records ? applyFilters(records, filters, categories, language, Date.now(), !inside) : []),
    [records, filters, categories, language, inside],
  );
  const counts = useMemo(() => viewCounts(records ?? []), [records]);
  const years = useMemo(() => yearsOf(records ?? []), [records]);

  const protectedView = workspace.tabs.find((v) => v.doc?.protected);
  const openProtected: OpenProtected | null = useMemo(
    () =>
      protectedView?.doc
        ? { id: protectedView.doc.id, doc: protectedView.doc.pdf.doc, pageCount: protectedView.doc.pageCount, ocr: protectedView.ocrPages.map((r) => ({ page: r.page, text: r.text })) }
        : null,
    [protectedView?.doc, protectedView?.doc?.ocr],
  );
  const filtered = filters.view !== "all" || filters.category !== null || filters.date !== "any" || filters.year !== null;
  const searchIds = shown.map((r) => r.id).concat(openProtected && !filtered ? [openProtected.id] : []);

  const openHit = async (hit: SearchHit, options: SearchOptions) => {
    const reveal = {
      page: hit.page,
      query: filters.query,
      options: { caseSensitive: options.caseSensitive === true, entireWord: options.entireWord === true, ignoreDiacritics: options.ignoreDiacritics === true },
      source: hit.source,
    };
    try {
      const record = records?.find((r) => r.id === hit.id);
      if (!record) {
        const open = workspace.tabs.find((v) => v.doc?.id === hit.id);
        if (open) {
          workspace.focus(open.id);
          open.revealLibrary(reveal);
          return;
        }
        throw new Error("missing");
      }
      await workspace.reopenRecord(hit.id);
      const opened = workspace.tabs.find((v) => v.libraryId === hit.id || v.documentId === hit.id);
      if (!opened) throw new Error("missing");
      opened.revealLibrary(reveal);
    } catch {
      setNotice(t("Couldn't open that search result. Try again.", "Bu arama sonucu açılamadı. Yeniden deneyin."));
    }
  };

  const entryMenu = (record: LibraryRecord): MenuEntry[] => [
    { kind: "item", label: t("Open PDF", "PDF'i aç"), onSelect: () => void workspace.reopenRecord(record.id) },
    {
      kind: "item",
      label: t("Rename…", "Yeniden adlandır…"),
      onSelect: async () => {
        const name = await askRename(record.name);
        if (!name) return;
        try {
          await renameRecord(record.id, name);
          for (const v of workspace.allViews()) if (v.libraryId === record.id) v.receiveName(name);
        } catch {
          setNotice(t("Couldn't rename this PDF. Please try again.", "Bu PDF yeniden adlandırılamadı. Lütfen yeniden deneyin."));
        }
        await reload();
      },
    },
    {
      kind: "item",
      label: record.favorite ? t("Remove from favourites", "Sık kullanılanlardan çıkar") : t("Add to favourites", "Sık kullanılanlara ekle"),
      onSelect: async () => {
        await setFavourite(record.id).catch(() => undefined);
        await reload();
      },
    },
    {
      kind: "group",
      label: t("Category", "Kategori"),
      items: [
        ...categories.map(
          (c): MenuEntry => ({
            kind: "item",
            label: categoryTitle(c),
            checked: record.category === c.id,
            onSelect: async () => {
              await categorise(record.id, record.category === c.id ? "" : c.id).catch(() => undefined);
              await reload();
            },
          }),
        ),
        { kind: "item", label: t("New category…", "Yeni kategori…"), onSelect: () => void newCategory([record.id]) },
      ],
    },
    { kind: "separator" },
    { kind: "item", label: t("Remove from library", "Kitaplıktan kaldır"), danger: true, onSelect: () => void removeAsk([record.id]) },
  ];

  const newCategory = async (assign: string[]) => {
    const name = await askText(t("New category", "Yeni kategori"), "", t("Create", "Oluştur"));
    if (!name) return;
    const added = addCategory(name, categories);
    if (!added) return;
    saveCategories(added.list);
    for (const id of assign) await categorise(id, added.id).catch(() => undefined);
    await reload();
  };

  const dropOn = (target: "favourites" | "uncategorised" | string) => async (event: React.DragEvent) => {
    const id = event.dataTransfer.getData(DRAG_TYPE);
    if (!id) return;
    event.preventDefault();
    event.stopPropagation();
    if (target === "favourites") await setFavourite(id, true).catch(() => undefined);
    else await categorise(id, target === "uncategorised" ? "" : target).catch(() => undefined);
    await reload();
  };
  const allowDrop = (event: React.DragEvent) => {
    if (event.dataTransfer.types.includes(DRAG_TYPE)) event.preventDefault();
  };

  const setGroupOpen = (id: string, open: boolean) => {
    try {
      localStore.write(`tarvik:library-group:${id}`, open ? "1" : "0");
    } catch {
      // Kept for this run.
    }
  };
  const groupOpen = (id: string) => localStore.read(`tarvik:library-group:${id}`) !== "0";

  const manage = async (category: Category, action: "rename" | "colour" | "delete") => {
    if (action === "delete") {
      for (const r of records ?? []) if (r.category === category.id) await categorise(r.id, "").catch(() => undefined);
      saveCategories(categories.filter((c) => c.id !== category.id));
      await reload();
      return;
    }
    if (action === "rename") {
      const name = await askText(t("Rename category", "Kategoriyi yeniden adlandır"), categoryTitle(category), t("Rename", "Yeniden adlandır"));
      if (name) saveCategories(categories.map((c) => (c.id === category.id ? { ...c, title: name.slice(0, MAX_CATEGORY_NAME) } : c)));
      return;
    }
    const palette = ["#b83227", "#525663", "#2d6a4f", "#b45309", "#8c2d19", "#3d5a6c", "#7c3f58", "#4a4e69"];
    const next = palette[(palette.indexOf(category.color) + 1) % palette.length];
    saveCategories(categories.map((c) => (c.id === category.id ? { ...c, color: next } : c)));
  };

  const total = records?.length ?? 0;
  const selectedRecords = (records ?? []).filter((r) => selected.has(r.id));

  // Opens the chosen mark's document at the mark, with the Comments panel.
  const collectMarks = async (chosen: LibraryRecord[]) => {
    const pick = await openModal<{ id: string; mark: string } | null>((answer) => (
      <CollectedMarksDialog records={chosen} onClose={() => answer(null)} onOpen={(id, mark) => answer({ id, mark })} />
    ));
    if (!pick) return;
    await workspace.reopenRecord(pick.id);
    const view = workspace.focused;
    if (!view) return;
    await view.whenLoaded();
    view.commentsPanel = true;
    view.changed();
    setTimeout(() => view.marks.reveal(pick.mark), 300);
  };
  const allFavourite = selectedRecords.length > 0 && selectedRecords.every((r) => r.favorite);
  const months = Array.from({ length: 12 }, (_, m) => new Date(2024, m, 1).toLocaleDateString(language, { month: "long" }));

  return (
    <div className="library-home" data-chrome>
      <section className="welcome" data-chrome>
        <div className="welcome-head" data-tarvik-drag-region="deep">
          <h1>Tarvik</h1>
          <p className="caption">
            {total === 1
              ? tt("{n} saved PDF · No sign-in required", "{n} kayıtlı PDF · Oturum açmak gerekmez", { n: total })
              : tt("{n} saved PDFs · No sign-in required", "{n} kayıtlı PDF · Oturum açmak gerekmez", { n: total })}
          </p>
        </div>
        <div className="welcome-actions">
          <button type="button" className="primary" onClick={() => workspace.openDialog()}>
            {t("Open a PDF", "Bir PDF aç")}
          </button>
          <button type="button" onClick={() => void workspace.urlDialog()}>
            {t("Open from URL", "URL'den aç")}
          </button>
          <button type="button" onClick={() => void workspace.openSample()}>
            {t("Try a sample document", "Örnek bir belge deneyin")}
          </button>
        </div>
        <button type="button" className="drop-hint" onClick={() => workspace.openDialog()}>
          {t("Drop a PDF or a link anywhere, or click to browse", "Bir PDF'i veya bağlantıyı herhangi bir yere bırakın ya da göz atmak için tıklayın")}
        </button>
        <DefaultReaderOffers onFailure={setNotice} />
      </section>
      <UpdateBanner />

      {notice ? (
        <div className="error-bar" role="alert">
          <span>{notice}</span>
          <button type="button" onClick={() => setNotice(null)}>
            {t("Close", "Kapat")}
          </button>
        </div>
      ) : null}

      <div className="library-body">
        <nav
          className="library-nav"
          aria-label={t("Library", "Kitaplık")}
          onClickCapture={(e) => {
            // Any other sidebar entry leaves the Zotero view.
            const target = e.target as HTMLElement;
            if (target.closest("button") && !target.closest(".zotero-group")) setZotero(null);
          }}
        >
          <ul className="library-views">
            {(["all", "recent", "favourites", "progress", "saved"] as LibraryView[]).map((v) => (
              <li key={v}>
                <button
                  type="button"
                  aria-pressed={filters.view === v}
                  onClick={() => setFilters({ ...filters, view: v })}
                  onDragOver={v === "favourites" ? allowDrop : undefined}
                  onDrop={v === "favourites" ? dropOn("favourites") : undefined}
                >
                  <span>{viewLabel(v)}</span> <span className="count">{counts[v]}</span>
                </button>
              </li>
            ))}
          </ul>
          <ZoteroNav
            collections={zoteroCollections}
            selected={zotero}
            counts={zoteroCounts}
            onSelect={setZotero}
            onOpenDialog={() => workspace.action("zoteroOpen")}
            open={groupOpen("zotero")}
            onToggle={(open) => setGroupOpen("zotero", open)}
          />
          <details open={groupOpen("categories")} onToggle={(e) => setGroupOpen("categories", (e.target as HTMLDetailsElement).open)}>
            <summary>{heading}</summary>
            <ul className="library-categories">
              <li>
                <button type="button" aria-pressed={filters.category === null} onClick={() => setFilters({ ...filters, category: null })}>
                  {t("All categories", "Tüm kategoriler")}
                </button>
              </li>
              {categories.map((c) => (
                <li key={c.id} onDragOver={allowDrop} onDrop={dropOn(c.id)}>
                  <button type="button" aria-pressed={filters.category === c.id} onClick={() => setFilters({ ...filters, category: c.id })}>
                    <span className="swatch" style={{ background: c.color }} />
                    {categoryTitle(c)} <span className="count">{(records ?? []).filter((r) => r.category === c.id).length}</span>
                  </button>
                  <span className="category-tools">
                    <button type="button" aria-label={t("Rename category", "Kategoriyi yeniden adlandır")} onClick={() => void manage(c, "rename")}>
                      ✎
                    </button>
                    <button type="button" aria-label={t("Change colour", "Rengi değiştir")} onClick={() => void manage(c, "colour")}>
                      ◐
                    </button>
                    <button type="button" aria-label={t("Delete category", "Kategoriyi sil")} onClick={() => void manage(c, "delete")}>
                      ×
                    </button>
                  </span>
                </li>
              ))}
              <li onDragOver={allowDrop} onDrop={dropOn("uncategorised")}>
                <button type="button" aria-pressed={filters.category === ""} onClick={() => setFilters({ ...filters, category: "" })}>
                  {t("Uncategorized", "Kategorisiz")}
                </button>
              </li>
              <li>
                <button type="button" onClick={() => void newCategory([])}>
                  {t("New category", "Yeni kategori")}
                </button>
                <button
                  type="button"
                  onClick={async () => {
                    const title = await askText(t("Manage categories", "Kategorileri yönet"), heading, t("Rename", "Yeniden adlandır"));
                    if (!title) return;
                    setHeading(title.slice(0, MAX_CATEGORY_NAME));
                    try {
                      localStore.write("tarvik:library-categories-heading", title.slice(0, MAX_CATEGORY_NAME));
                    } catch {
                      // Kept for this run.
                    }
                  }}
                >
                  {t("Manage categories", "Kategorileri yönet")}
                </button>
              </li>
            </ul>
          </details>
          <div className="library-dates">
            <label>
              {t("Date opened", "Açılma tarihi")}
              <select value={filters.date} onChange={(e) => setFilters({ ...filters, date: e.target.value as Filters["date"] })}>
                <option value="any">{t("Any time", "Herhangi bir zaman")}</option>
                <option value="today">{t("Today", "Bugün")}</option>
                <option value="week">{t("This week", "Bu hafta")}</option>
                <option value="month">{t("This month", "Bu ay")}</option>
                <option value="year">{t("This year", "Bu yıl")}</option>
              </select>
            </label>
            <label>
              {t("Year", "Yıl")}
              <select value={filters.year ?? ""} onChange={(e) => setFilters({ ...filters, year: e.target.value === "" ? null : Number(e.target.value) })}>
                <option value="">—</option>
                {years.map((y) => (
                  <option key={y} value={y}>
                    {y}
                  </option>
                ))}
              </select>
            </label>
            <label>
              {t("Month", "Ay")}
              <select value={filters.month ?? ""} onChange={(e) => setFilters({ ...filters, month: e.target.value === "" ? null : Number(e.target.value) })}>
                <option value="">—</option>
                {months.map((m, i) => (
                  <option key={i} value={i}>
                    {m}
                  </option>
                ))}
              </select>
            </label>
            <label>
              {t("Day", "Gün")}
              <select value={filters.day ?? ""} onChange={(e) => setFilters({ ...filters, day: e.target.value === "" ? null : Number(e.target.value) })}>
                <option value="">—</option>
                {Array.from({ length: 31 }, (_, i) => (
                  <option key={i} value={i + 1}>
                    {i + 1}
                  </option>
                ))}
              </select>
            </label>
            <button type="button" onClick={() => setFilters({ ...NO_FILTERS, sort: filters.sort })}>
              {t("Reset filters", "Filtreleri sıfırla")}
            </button>
          </div>
        </nav>

        {zoteroShown ? (
          <div className="library-main">
            <ZoteroTable key={zotero} workspace={workspace} collection={zotero} onCount={countZotero} onError={setNotice} />
          </div>
        ) : null}
        <div className="library-main" hidden={zoteroShown}>
          <div className="library-toolbar">
            <input
              type="search"
              className="library-search-field"
              maxLength={500}
              placeholder={t("Search your PDFs…", "PDF'lerinizde arayın…")}
              aria-label={t("Search your PDFs…", "PDF'lerinizde arayın…")}
              value={filters.query}
              onChange={(e) => setFilters({ ...filters, query: e.target.value })}
            />
            <label className="inside-toggle">
              <input type="checkbox" checked={inside} onChange={(e) => setInside(e.target.checked)} />
              {t("Search inside PDFs", "PDF'lerin içinde ara")}
            </label>
            <select aria-label={t("Sort", "Sırala")} value={filters.sort} onChange={(e) => setFilters({ ...filters, sort: e.target.value as SortOrder })}>
              {(["recent", "oldest", "name", "name-desc", "size", "pages"] as SortOrder[]).map((s) => (
                <option key={s} value={s}>
                  {sortLabel(s)}
                </option>
              ))}
            </select>
            <button type="button" aria-pressed={layout === "grid"} onClick={() => setLayout("grid")}>
              {t("Grid", "Izgara")}
            </button>
            <button type="button" aria-pressed={layout === "list"} onClick={() => setLayout("list")}>
              {t("List", "Liste")}
            </button>
            <div className="library-tools">
              <button type="button" aria-haspopup="menu" aria-expanded={toolsOpen} onClick={() => setToolsOpen(!toolsOpen)}>
                {t("Library tools", "Kitaplık araçları")}
              </button>
              {toolsOpen ? (
                <Menu
                  label={t("Library tools", "Kitaplık araçları")}
                  onClose={() => setToolsOpen(false)}
                  entries={[
                    { kind: "item", label: t("Select visible PDFs", "Görünen PDF'leri seç"), onSelect: () => setSelected(new Set(shown.map((r) => r.id))) },
                    { kind: "item", label: t("Clear selection", "Seçimi temizle"), disabled: selected.size === 0, onSelect: () => setSelected(new Set()) },
                    {
                      kind: "item",
                      label: allFavourite ? t("Remove selected from favourites", "Seçilenleri sık kullanılanlardan çıkar") : t("Add selected to favourites", "Seçilenleri sık kullanılanlara ekle"),
                      disabled: selected.size === 0,
                      onSelect: async () => {
                        for (const r of selectedRecords) await setFavourite(r.id, !allFavourite).catch(() => undefined);
                        await reload();
                      },
                    },
                    {
                      kind: "group",
                      label: t("Move to category…", "Kategoriye taşı…"),
                      items: [
                        ...categories.map(
                          (c): MenuEntry => ({
                            kind: "item",
                            label: categoryTitle(c),
                            disabled: selected.size === 0,
                            onSelect: async () => {
                              for (const r of selectedRecords) await categorise(r.id, c.id).catch(() => undefined);
                              await reload();
                            },
                          }),
                        ),
                        { kind: "item", label: t("New category…", "Yeni kategori…"), disabled: selected.size === 0, onSelect: () => void newCategory(Array.from(selected)) },
                      ],
                    },
                    {
                      kind: "item",
                      label: t("Collect marks", "İşaretleri topla"),
                      disabled: selected.size === 0,
                      onSelect: () => void collectMarks(selectedRecords),
                    },
                    { kind: "separator" },
                    { kind: "item", label: t("Remove selected", "Seçilenleri kaldır"), danger: true, disabled: selected.size === 0, onSelect: () => void removeAsk(Array.from(selected)) },
                  ]}
                />
              ) : null}
            </div>
          </div>

          {loadError ? <p role="alert">{t("Couldn't read your local library.", "Yerel kitaplığınız okunamadı.")}</p> : null}

          {inside ? (
            <LibrarySearch
              records={records ?? []}
              ids={searchIds}
              query={filters.query}
              open={openProtected}
              openName={protectedView?.name ?? null}
              busy={() => workspace.openingBusy}
              onOpen={openHit}
            />
          ) : records === null ? null : total === 0 ? (
            <p className="library-empty">{t("Open a PDF to start your library.", "Kitaplığınızı başlatmak için bir PDF açın.")}</p>
          ) : shown.length === 0 ? (
            <p className="library-empty">{t("No PDFs found.", "PDF bulunamadı.")}</p>
          ) : (
            <ul className={`library-entries ${layout}`}>
              {shown.map((record) => {
                const category = record.category ? categoryOf(record.category, categories) : null;
                const progress = (record.lastPage ?? 1) > 1 ? Math.min(1, (record.lastPage ?? 1) / Math.max(1, record.pages)) : 0;
                return (
                  <li
                    key={record.id}
                    className="library-entry"
                    data-record={record.id}
                    draggable
                    onDragStart={(e) => {
                      e.dataTransfer.setData(DRAG_TYPE, record.id);
                      e.dataTransfer.effectAllowed = "move";
                    }}
                    onDoubleClick={() => void workspace.reopenRecord(record.id)}
                    onContextMenu={(e) => {
                      e.preventDefault();
                      setMenu({ id: record.id, x: e.clientX, y: e.clientY });
                    }}
                  >
                    <label className="entry-select">
                      <input
                        type="checkbox"
                        aria-label={record.name}
                        checked={selected.has(record.id)}
                        onChange={(e) => {
                          const next = new Set(selected);
                          if (e.target.checked) next.add(record.id);
                          else next.delete(record.id);
                          setSelected(next);
                        }}
                      />
                    </label>
                    {layout === "grid" ? (
                      record.thumb ? <img className="thumb" src={record.thumb} alt="" /> : <div className="thumb thumb-empty">PDF</div>
                    ) : (
                      <span className="entry-icon">▤</span>
                    )}
                    <div className="entry-text">
                      <button type="button" className="entry-name" onClick={() => void workspace.reopenRecord(record.id)}>
                        {record.name.replace(/\.pdf$/i, "")}
                      </button>
                      <span className="entry-pages">{tt("Page {n} of {total}", "Sayfa {n} / {total}", { n: record.lastPage ?? 1, total: record.pages })}</span>
                      {layout === "grid" ? <span className="entry-time">{relativeTime(record.openedAt)}</span> : null}
                      <span className="entry-size">{formatSize(record.size)}</span>
                      {category ? (
                        <span className="entry-category" style={{ borderColor: category.color }}>
                          {categoryTitle(category)}
                        </span>
                      ) : null}
                      {record.savedAt ? <span className="badge">{t("Saved copy", "Kayıtlı kopya")}</span> : null}
                      {progress > 0 ? <progress max={1} value={progress} /> : null}
                    </div>
                    <div className="entry-actions">
                      <button
                        type="button"
                        aria-pressed={record.favorite === true}
                        aria-label={record.favorite ? t("Remove from favourites", "Sık kullanılanlardan çıkar") : t("Add to favourites", "Sık kullanılanlara ekle")}
                        onClick={async () => {
                          await setFavourite(record.id).catch(() => undefined);
                          await reload();
                        }}
                      >
                        {record.favorite ? "★" : "☆"}
                      </button>
                      <button type="button" aria-label={t("Remove from library", "Kitaplıktan kaldır")} onClick={() => void removeAsk([record.id])}>
                        ×
                      </button>
                      <button
                        type="button"
                        aria-haspopup="menu"
                        aria-label={t("More", "Diğer")}
                        onClick={(e) => {
                          const box = (e.currentTarget as HTMLElement).getBoundingClientRect();
                          setMenu({ id: record.id, x: box.left, y: box.bottom });
                        }}
                      >
                        ⋯
                      </button>
                    </div>
                  </li>
                );
              })}
            </ul>
          )}
        </div>
      </div>
      <footer className="library-footer">
        <VersionLine />
        <button type="button" className="link" onClick={() => emitPageEvent("quenlowpdf:open-feedback")}>
          {t("Send feedback", "Geri bildirim gönder")}
        </button>
      </footer>
      {menu && records?.find((r) => r.id === menu.id) ? (
        <Menu
          label={t("PDF actions", "PDF işlemleri")}
          style={{ position: "fixed", left: menu.x, top: menu.y }}
          onClose={() => setMenu(null)}
          entries={entryMenu(records.find((r) => r.id === menu.id)!)}
        />
      ) : null}
    </div>
  );
}
