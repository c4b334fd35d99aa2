// The Zotero dialog: finds Zotero, cites a linked document, saves the open PDF into Zotero,
// and searches the library to open an item's PDF.
import { useCallback, useEffect, useRef, useState } from "react";
import { t, tt } from "../i18n/i18n";
import { ToolDialogFrame } from "../toolDialogs/ToolDialogFrame";
import type { DocumentController } from "../workspace/documentController";
import type { OpenRequest } from "../workspace/types";
import {
  collectionTree,
  failureText,
  linkOf,
  openZoteroItem,
  saveDocumentToZotero,
  targetName,
  zoteroCollections,
  zoteroSearch,
  zoteroStatus,
  type ZoteroCollection,
  type ZoteroItem,
  type ZoteroStatus,
} from "./zotero";
import "./zotero.css";

export interface ZoteroHost {
  active(): DocumentController | undefined;
  open(request: OpenRequest): Promise<unknown>;
  cite(view: DocumentController): void;
}

interface Props {
  host: ZoteroHost;
  onClose(): void;
}

export const SEARCH_DELAY_MS = 250;
const EN_SPACE = "\u2002";

export function itemDetails(item: ZoteroItem): string {
  return [item.creators, item.year, item.publication].filter((part) => part !== "").join(" · ");
}

export function ZoteroDialog({ host, onClose }: Props) {
  const view = host.active();
  const doc = view?.doc ?? null;
  const link = doc ? linkOf(doc.contentHash) : null;
  const [status, setStatus] = useState<ZoteroStatus | null>(null);
  const [collections, setCollections] = useState<ZoteroCollection[]>([]);
  const [query, setQuery] = useState("");
  const [collection, setCollection] = useState("");
  const [items, setItems] = useState<ZoteroItem[] | null>(null);
  const [busy, setBusy] = useState<string | null>(null);
  const [error, setError] = useState("");
  const [saved, setSaved] = useState("");
  const search = useRef(0);
  const checks = useRef(0);

  const check = useCallback(async () => {
    const round = ++checks.current;
    setError("");
    try {
      const answer = await zoteroStatus();
      if (round !== checks.current) return;
      let list: ZoteroCollection[] = [];
      if (answer.running && answer.localApi) list = await zoteroCollections().catch(() => []);
      if (round !== checks.current) return;
      setCollections(list);
      setStatus(answer);
    } catch (reason) {
      if (round !== checks.current) return;
      setError(failureText(reason));
    }
  }, []);

  useEffect(() => {
    void check();
  }, [check]);

  const searching = status?.running === true && status.localApi;
  useEffect(() => {
    if (!searching) return;
    const round = ++search.current;
    const run = async () => {
      try {
        const found = await zoteroSearch(query, collection, { all: false });
        if (round === search.current) setItems(found);
      } catch (reason) {
        if (round !== search.current) return;
        setItems([]);
        setError(failureText(reason));
      }
    };
    const timer = setTimeout(() => void run(), query === "" ? 0 : SEARCH_DELAY_MS);
    return () => clearTimeout(timer);
  }, [searching, query, collection]);

  const save = async () => {
    setBusy("save");
    setError("");
    setSaved("");
    try {
      setSaved(await saveDocumentToZotero(view, host.active));
    } catch (reason) {
      setError(failureText(reason));
    } finally {
      setBusy(null);
    }
  };

  const open = async (item: ZoteroItem) => {
    setBusy(`open:${item.key}`);
    setError("");
    try {
      const result = await openZoteroItem(item);
      setBusy(null);
      onClose();
      void host.open(result);
    } catch (reason) {
      setError(failureText(reason));
      setBusy(null);
    }
  };

  const tree = collectionTree(collections);
  const target = status?.target ?? null;
  return (
    <ToolDialogFrame title="Zotero" className="zotero-dialog" canClose={true} onClose={onClose}>
      {status === null && !error ? <p className="zotero-looking">{t("Looking for Zotero…", "Zotero aranıyor…")}</p> : null}
      {error ? (
        <p className="zotero-error" role="alert">
          {error}
        </p>
      ) : null}
      {status && !status.running ? (
        <section className="zotero-section">
          <p>{t("Zotero isn't running. Open Zotero on this computer, then try again.", "Zotero çalışmıyor. Bu bilgisayarda Zotero'yu açın, sonra yeniden deneyin.")}</p>
          <button type="button" onClick={() => void check()}>
            {t("Try Again", "Yeniden dene")}
          </button>
        </section>
      ) : null}
      {status?.running && view && link ? (
        <section className="zotero-section zotero-cite">
          <h3>{t("Cite this paper", "Bu makaleye atıf yapın")}</h3>
          <p className="zotero-linked">“{link.title}”</p>
          <p>{t("Copy its reference (APA, Chicago, Harvard, MLA, IEEE) or BibTeX.", "Kaynakçasını (APA, Chicago, Harvard, MLA, IEEE) veya BibTeX kaydını kopyalayın.")}</p>
          <button
            type="button"
            onClick={() => {
              onClose();
              host.cite(view);
            }}
          >
            {t("Cite", "Atıf yap")}
          </button>
        </section>
      ) : null}
      {status?.running && doc ? (
        <section className="zotero-section zotero-save">
          <h3>{t("Save this PDF to Zotero", "Bu PDF'i Zotero'ya kaydedin")}</h3>
          <p>
            {tt(
              "Goes to “{text}”, selected in Zotero. Your notes and highlights are included, and Zotero looks up the paper’s details.",
              "Zotero'da seçili “{text}” konumuna gider. Notlarınız ve vurgularınız dahildir; Zotero makalenin ayrıntılarını arar.",
              { text: targetName(target) },
            )}
          </p>
          <button type="button" className="primary" disabled={busy !== null || target?.filesEditable === false} onClick={() => void save()}>
            {busy === "save" ? t("Saving…", "Kaydediliyor…") : t("Save to Zotero", "Zotero'ya kaydet")}
          </button>
          {saved ? (
            <p className="zotero-saved" role="status">
              {saved}
            </p>
          ) : null}
        </section>
      ) : null}
      {status?.running && status.localApi ? (
        <section className="zotero-section zotero-search">
          <div className="zotero-search-bar">
            <input
              type="search"
              autoFocus={!doc}
              placeholder={t("Search title, author or year", "Başlık, yazar veya yıl arayın")}
              aria-label={t("Search title, author or year", "Başlık, yazar veya yıl arayın")}
              value={query}
              onChange={(e) => setQuery(e.target.value)}
            />
            <select aria-label={t("Zotero collection", "Zotero koleksiyonu")} value={collection} onChange={(e) => setCollection(e.target.value)}>
              <option value="">{t("All items", "Tüm öğeler")}</option>
              {tree.map(({ collection: c, depth }) => (
                <option key={c.key} value={c.key}>
                  {EN_SPACE.repeat(depth) + c.name}
                </option>
              ))}
            </select>
          </div>
          {items === null ? (
            <p className="zotero-loading">{t("Loading…", "Yükleniyor…")}</p>
          ) : items.length === 0 ? (
            <p className="zotero-empty">{t("Nothing found.", "Hiçbir şey bulunamadı.")}</p>
          ) : (
            <ul className="zotero-results">
              {items.map((item) => (
                <li key={item.key} className="zotero-result" data-item={item.key}>
                  <div className="zotero-result-text">
                    <span className="zotero-result-title">{item.title || t("Untitled", "Adsız")}</span>
                    <span className="zotero-result-details">{itemDetails(item)}</span>
                  </div>
                  <button
                    type="button"
                    disabled={!item.pdf || busy !== null}
                    data-tooltip={item.pdf ? undefined : t("This item has no PDF in Zotero.", "Bu öğenin Zotero'da PDF'i yok.")}
                    onClick={() => void open(item)}
                  >
                    {!item.pdf ? t("No PDF", "PDF yok") : busy === `open:${item.key}` ? t("Opening…", "Açılıyor…") : t("Open", "Aç")}
                  </button>
                </li>
              ))}
            </ul>
          )}
        </section>
      ) : null}
      {status?.running && !status.localApi ? (
        <section className="zotero-section zotero-local-api">
          <p>
            {t(
              "To open PDFs and copy references from Zotero, turn on its local API: in Zotero, open Settings → Advanced and tick “Allow other applications on this computer to communicate with Zotero”.",
              "Zotero'dan PDF açmak ve kaynakça kopyalamak için yerel API'sini açın: Zotero'da Settings → Advanced bölümünü açıp “Allow other applications on this computer to communicate with Zotero” seçeneğini işaretleyin.",
            )}
          </p>
          <button type="button" onClick={() => void check()}>
            {t("Check Again", "Yeniden denetle")}
          </button>
        </section>
      ) : null}
    </ToolDialogFrame>
  );
}
