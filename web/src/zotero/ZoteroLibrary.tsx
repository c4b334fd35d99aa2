// The library home's Zotero section: the collection tree in the sidebar and the live item
// table of the chosen collection.
import { useEffect, useMemo, useRef, useState } from "react";
import { t } from "../i18n/i18n";
import type { Workspace } from "../workspace/workspace";
import {
  collectionTree,
  failureText,
  MAX_TABLE_QUERY,
  openZoteroItem,
  sortItems,
  tableCaption,
  zoteroAvailable,
  zoteroCollections,
  zoteroSearch,
  zoteroStatus,
  ZOTERO_SORTS,
  type ZoteroCollection,
  type ZoteroItem,
  type ZoteroSort,
} from "./zotero";
import "./zotero.css";

export const ALL_ITEMS = "";
const TABLE_DELAY_MS = 250;

// The collections of a running Zotero with its local API on; none otherwise (and silently).
export function useZoteroCollections(shown: boolean): ZoteroCollection[] | null {
  const [collections, setCollections] = useState<ZoteroCollection[] | null>(null);
  useEffect(() => {
    if (!shown || !zoteroAvailable()) return;
    let live = true;
    void (async () => {
      try {
        const status = await zoteroStatus();
        const list = status.running && status.localApi ? await zoteroCollections() : null;
        if (live) setCollections(list);
      } catch {
        if (live) setCollections(null);
      }
    })();
    return () => {
      live = false;
    };
  }, [shown]);
  return collections;
}

interface NavProps {
  collections: ZoteroCollection[] | null;
  selected: string | null;
  counts: Record<string, number>;
  onSelect(key: string): void;
  onOpenDialog(): void;
  open: boolean;
  onToggle(open: boolean): void;
}

function sortLabel(sort: ZoteroSort): string {
  switch (sort) {
    case "changed":
      return t("Recently changed", "Son değişenler");
    case "year":
      return t("Newest year", "En yeni yıl");
    case "author":
      return t("Author A–Z", "Yazar A–Z");
    case "title":
      return t("Title A–Z", "Başlık A–Z");
  }
}

export function ZoteroNav({ collections, selected, counts, onSelect, onOpenDialog, open, onToggle }: NavProps) {
  const tree = useMemo(() => collectionTree(collections ?? []), [collections]);
  if (!zoteroAvailable()) return null;
  if (collections === null) {
    return (
      <div className="zotero-group">
        <button type="button" className="zotero-open-dialog" onClick={onOpenDialog}>
          {t("Open from Zotero", "Zotero'dan aç")}
        </button>
      </div>
    );
  }
  const entry = (key: string, label: string, depth: number) => (
    <li key={key || "all"}>
      <button type="button" aria-pressed={selected === key} data-collection={key} style={{ paddingInlineStart: `${10 + 14 * depth}px` }} onClick={() => onSelect(key)}>
        <span>{label}</span>
        {selected === key && counts[key] !== undefined ? <span className="count">{counts[key]}</span> : null}
      </button>
    </li>
  );
  return (
    <details className="zotero-group" open={open} onToggle={(e) => onToggle((e.target as HTMLDetailsElement).open)}>
      <summary>Zotero</summary>
      <ul className="zotero-collections">
        {entry(ALL_ITEMS, t("All Zotero items", "Tüm Zotero öğeleri"), 0)}
        {tree.map(({ collection, depth }) => entry(collection.key, collection.name, depth))}
      </ul>
    </details>
  );
}

interface TableProps {
  workspace: Workspace;
  collection: string;
  onCount(collection: string, count: number): void;
  onError(sentence: string): void;
}

export function ZoteroTable({ workspace, collection, onCount, onError }: TableProps) {
  const [query, setQuery] = useState("");
  const [items, setItems] = useState<ZoteroItem[] | null>(null);
  const [sort, setSort] = useState<ZoteroSort>("changed");
  const [opening, setOpening] = useState<string | null>(null);
  const round = useRef(0);
  const counted = useRef(onCount);
  counted.current = onCount;

  useEffect(() => {
    const mine = ++round.current;
    setItems(null);
    const timer = setTimeout(
      () =>
        void zoteroSearch(query, collection, { all: true }).then(
          (found) => {
            if (mine !== round.current) return;
            setItems(found);
            if (query === "") counted.current(collection, found.length);
          },
          () => {
            if (mine === round.current) setItems([]);
          },
        ),
      query === "" ? 0 : TABLE_DELAY_MS,
    );
    return () => clearTimeout(timer);
  }, [query, collection]);

  const shown = useMemo(() => (items ? sortItems(items, sort) : []), [items, sort]);
  const has = (field: "creators" | "year" | "publication") => shown.some((item) => item[field] !== "");
  const columns = { creators: has("creators"), year: has("year"), publication: has("publication") };

  const open = async (item: ZoteroItem) => {
    if (!item.pdf || opening) return;
    setOpening(item.key);
    try {
      await workspace.open(await openZoteroItem(item));
    } catch (error) {
      const text = failureText(error);
      if (text) onError(text);
    } finally {
      setOpening(null);
    }
  };

  return (
    <div className="zotero-table">
      <div className="library-toolbar">
        <input
          type="search"
          className="zotero-table-search"
          maxLength={MAX_TABLE_QUERY}
          placeholder={t("Search title, author or year…", "Başlık, yazar veya yıl arayın…")}
          aria-label={t("Search title, author or year…", "Başlık, yazar veya yıl arayın…")}
          value={query}
          onChange={(e) => setQuery(e.target.value.slice(0, MAX_TABLE_QUERY))}
        />
        <select aria-label={t("Sort", "Sırala")} value={sort} onChange={(e) => setSort(e.target.value as ZoteroSort)}>
          {ZOTERO_SORTS.map((s) => (
            <option key={s} value={s}>
              {sortLabel(s)}
            </option>
          ))}
        </select>
      </div>
      <p className="caption zotero-caption">{tableCaption(items)}</p>
      {items === null ? null : shown.length === 0 ? (
        <p className="library-empty">{query !== "" ? t("Nothing found.", "Hiçbir şey bulunamadı.") : t("This collection is empty.", "Bu koleksiyon boş.")}</p>
      ) : (
        <table className="zotero-items">
          <thead>
            <tr>
              <th>{t("Title", "Başlık")}</th>
              {columns.creators ? <th>{t("Authors", "Yazarlar")}</th> : null}
              {columns.year ? <th>{t("Year", "Yıl")}</th> : null}
              {columns.publication ? <th>{t("Journal", "Dergi")}</th> : null}
              <th />
            </tr>
          </thead>
          <tbody>
            {shown.map((item) => (
              <tr
                key={item.key}
                data-item={item.key}
                tabIndex={0}
                onDoubleClick={() => void open(item)}
                onKeyDown={(e) => {
                  if (e.key === "Enter" && e.target === e.currentTarget) void open(item);
                }}
              >
                <td>{item.title || t("Untitled", "Adsız")}</td>
                {columns.creators ? <td>{item.creators}</td> : null}
                {columns.year ? <td>{item.year}</td> : null}
                {columns.publication ? <td>{item.publication}</td> : null}
                <td>
                  <button type="button" disabled={!item.pdf || opening !== null} onClick={() => void open(item)}>
                    {!item.pdf ? t("No PDF", "PDF yok") : opening === item.key ? t("Opening…", "Açılıyor…") : t("Open", "Aç")}
                  </button>
                </td>
              </tr>
            ))}
          </tbody>
        </table>
      )}
    </div>
  );
}
