// The top bar's find box ("Find in document"): searches as the user types, counts and steps
// through the matches, the Escape ladder, its options and the drop-down of matching pages.
import { useCallback, useEffect, useRef, useState, useSyncExternalStore } from "react";
import type { DocumentController } from "../workspace/documentController";
import { useViewer } from "../viewer/useViewer";
import { t, tt } from "../i18n/i18n";
import { DEFAULT_FIND_OPTIONS, type FindOptions, type FindResult } from "./findCore";
import { registerFindBox } from "./findRegistry";
import { DROPDOWN_PAGES } from "./matchingPages";
import { workspace } from "../workspace/workspace";
import { searchOcrText, type OcrMatch } from "../ocr/search";
import { ocrBandSource, OcrMatchesList } from "../ocr/ocrFind";

export const SEARCH_DELAY_MS = 90;

type Source = "pdf" | "ocr";

function keyOf(query: string, o: FindOptions, source: Source): string {
  return `${query}\u0000${o.caseSensitive ? 1 : 0}${o.entireWord ? 1 : 0}${o.ignoreDiacritics ? 1 : 0}\u0000${source}`;
}

export function statusText(result: FindResult, query: string, searched: boolean): string {
  if (query.trim() === "") return "";
  if (result.state === 3 || !searched) return t("Searching…", "Aranıyor…");
  if (result.total === 0) return t("No matches", "Eşleşme yok");
  return tt("{n} of {total}", "{n} / {total}", { n: result.current, total: result.total });
}

export function MatchingPagesList({ view, limit, onChoose }: { view: DocumentController; limit?: number; onChoose(page: number): void }) {
  const state = view.viewer.pagesFound;
  useSyncExternalStore(
    (l) => state.subscribe(l),
    () => `${state.pages.length}:${state.done}:${state.query}`,
  );
  const pages = limit ? state.pages.slice(0, limit) : state.pages;
  if (state.query.trim() === "") return null;
  return (
    <div className="matching-pages">
      {pages.length === 0 ? <p className="panel-note">{state.done ? t("No matches", "Eşleşme yok") : t("Searching…", "Aranıyor…")}</p> : null}
      <ul>
        {pages.map((p) => (
          <li key={p.page}>
            <button type="button" className="matching-page" data-page={p.page} onMouseDown={(e) => e.preventDefault()} onClick={() => onChoose(p.page)}>
              <span className="hit-page">{tt("Page {n}", "Sayfa {n}", { n: p.page })}</span>
              <span className="hit-count">{p.count === 1 ? tt("{count} match", "{count} eşleşme", { count: p.count }) : tt("{count} matches", "{count} eşleşme", { count: p.count })}</span>
              <span className="hit-snippet">{p.parts.map((part, i) => (part.match === null ? <span key={i}>{part.text}</span> : <mark key={i}>{part.text}</mark>))}</span>
            </button>
          </li>
        ))}
      </ul>
      {limit && state.pages.length > limit ? <p className="panel-note">{t("Showing the first 100 matching pages. Use Enter to reach every match.", "Eşleşen ilk 100 sayfa gösteriliyor. Her eşleşmeye ulaşmak için Enter'ı kullanın.")}</p> : null}
    </div>
  );
}

export function FindBox({ view }: { view: DocumentController }) {
  const viewer = useViewer(view.viewer);
  const session = viewer.find;
  const reveal = view.reveal;
  useSyncExternalStore(
    (l) => session.subscribe(l),
    () => session.result,
  );
  const [query, setQuery] = useState(reveal?.query ?? "");
  const [options, setOptions] = useState<FindOptions>(reveal ? { ...reveal.options } : DEFAULT_FIND_OPTIONS);
  const [source, setSourceState] = useState<Source>(view.findSource);
  useSyncExternalStore(
    (l) => view.subscribe(l),
    () => view.snapshotVersion,
  );
  const ocrPages = view.ocrPages;
  const hasOcr = ocrPages.length > 0;
  // Scanned-text matches of the last search, and the current one.
  const [ocr, setOcr] = useState<{ key: string; pages: unknown; matches: OcrMatch[]; current: number } | null>(null);
  const [menu, setMenu] = useState(false);
  const [dropdown, setDropdown] = useState(false);
  const [focused, setFocused] = useState(false);
  const [cleared, setCleared] = useState(false);
  const [searched, setSearched] = useState<string | null>(null);
  const [revealKey, setRevealKey] = useState<string | null>(null);
  const input = useRef<HTMLInputElement>(null);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const box = useRef<HTMLDivElement>(null);

  const revealing = viewer.revealing !== null && revealKey === keyOf(query, options, source);
  const ocrResult: FindResult = ocr && ocr.matches.length > 0 ? { current: ocr.current + 1, total: ocr.matches.length, state: 0 } : { current: 0, total: 0, state: ocr ? 1 : 3 };
  const result: FindResult = source === "ocr" ? ocrResult : revealing ? viewer.revealResult : session.result;

  const cancelPending = () => {
    if (timer.current) clearTimeout(timer.current);
    timer.current = null;
  };

  const runSearch = useCallback(
    (q: string, o: FindOptions, again = false, previous = false) => {
      cancelPending();
      setCleared(false);
      setSearched(keyOf(q, o, source));
      if (source === "ocr") {
        const key = keyOf(q, o, source);
        setOcr((before) => {
          let next: { key: string; pages: unknown; matches: OcrMatch[]; current: number };
          if (again && before && before.key === key && before.pages === ocrPages && before.matches.length > 0) {
            const total = before.matches.length;
            next = { ...before, current: (before.current + (previous ? total - 1 : 1)) % total };
          } else {
            const matches = searchOcrText(ocrPages, q, { caseSensitive: o.caseSensitive, entireWord: o.entireWord });
            next = { key, pages: ocrPages, matches, current: 0 };
          }
          const match = next.matches[next.current];
          if (match) viewer.goToPage(match.page);
          return next;
        });
        return;
      }
      if (viewer.revealing && revealKey === keyOf(q, o, source) && again) {
        viewer.stepReveal(previous);
        return;
      }
      if (viewer.revealing) {
        viewer.endReveal();
        setRevealKey(null);
      }
      void session.find(q, { ...o, again, previous });
    },
    [session, source, viewer, revealKey, ocrPages],
  );

  const clearHighlights = useCallback(() => {
    cancelPending();
    setOcr(null);
    if (viewer.revealing) {
      viewer.endReveal();
      setRevealKey(null);
    }
    session.clear();
    setSearched(null);
  }, [session, viewer]);

  // A library search hit being revealed: the library's query and options, once the pages are up.
  useEffect(() => {
    if (!reveal || !viewer.ready) return;
    view.reveal = null;
    setQuery(reveal.query);
    setOptions({ ...reveal.options });
    const key = keyOf(reveal.query, reveal.options, "pdf");
    setRevealKey(key);
    setSearched(key);
    viewer.startReveal(reveal.query, reveal.options);
  }, [reveal, viewer, viewer.ready, view]);

  // Searching 90 ms after a change of query, options or source; a blank query clears at once.
  useEffect(() => {
    const key = keyOf(query, options, source);
    viewer.pagesFound.request(viewer.ready && source === "pdf" ? viewer.pdf : null, source === "pdf" ? query : "", options);
    const stale = source === "ocr" && ocr !== null && ocr.pages !== ocrPages;
    if ((key === searched && !stale) || key === revealKey) return;
    if (query.trim() === "") {
      if (searched !== null) clearHighlights();
      return;
    }
    cancelPending();
    timer.current = setTimeout(() => {
      timer.current = null;
      runSearch(query, options);
    }, SEARCH_DELAY_MS);
    return cancelPending;
  }, [query, options, source, searched, revealKey, runSearch, clearHighlights, viewer, viewer.ready, ocr, ocrPages]);

  // Bands for the scanned-text matches, the current one stronger.
  useEffect(() => {
    view.viewer.showScannedMatches(source === "ocr" && ocr ? ocrBandSource(ocrPages, ocr.matches, ocr.current) : null);
  }, [view, source, ocr, ocrPages]);
  useEffect(() => {
    view.setScannedMatches(source === "ocr" && ocr ? { matches: ocr.matches, current: ocr.current } : null);
  }, [view, source, ocr]);
  useEffect(
    () => () => {
      view.viewer.showScannedMatches(null);
      view.setScannedMatches(null);
    },
    [view],
  );

  const setSource = useCallback(
    (next: Source) => {
      if (next === source) return;
      clearHighlights();
      view.findSource = next;
      setSourceState(next);
    },
    [source, clearHighlights, view],
  );
  // The view asks for scanned text after a recognition run found words.
  const sourceRequest = view.findSourceRequest;
  useEffect(() => {
    if (sourceRequest === 0) return;
    setSource(view.findSource);
    if (view.findSource === "ocr") {
      input.current?.focus();
      input.current?.select();
    }
    // Only a new request switches; the source chosen in the menu stays otherwise.
  }, [sourceRequest]);
  useEffect(() => {
    if (!hasOcr && source === "ocr") setSource("pdf");
  }, [hasOcr, source, setSource]);

  const hasMatches = result.total > 0;
  const step = useCallback(
    (previous: boolean): boolean => {
      if (query.trim() === "") return false;
      const key = keyOf(query, options, source);
      const fresh = key !== searched || timer.current !== null || cleared;
      runSearch(query, options, !fresh, previous);
      setDropdown(false);
      return true;
    },
    [query, options, source, searched, cleared, runSearch],
  );

  useEffect(
    () =>
      registerFindBox(view.id, {
        step,
        focusAndSelect: () => {
          input.current?.focus();
          input.current?.select();
        },
        hasQuery: () => query.trim() !== "",
        escape: () => {
          if (query !== "" && cleared) {
            setQuery("");
            setCleared(false);
            return true;
          }
          return false;
        },
      }),
    [view.id, step, query, cleared],
  );

  useEffect(() => {
    if (!menu) return;
    const away = (event: PointerEvent) => {
      if (box.current && !box.current.querySelector(".find-options-menu")?.contains(event.target as Node) && !(event.target as Element).closest?.(".find-options-button")) setMenu(false);
    };
    document.addEventListener("pointerdown", away, true);
    return () => document.removeEventListener("pointerdown", away, true);
  }, [menu]);

  const showList = focused && query.trim() !== "" && !menu && !viewer.searchPanel && dropdown;
  const onKeyDown = (event: React.KeyboardEvent<HTMLInputElement>) => {
    if (event.key === "Enter") {
      event.preventDefault();
      step(event.shiftKey);
    } else if (event.key === "ArrowDown") {
      if (!dropdown) {
        setDropdown(true);
        event.preventDefault();
      }
    } else if (event.key === "Escape") {
      event.preventDefault();
      event.stopPropagation();
      if (menu) setMenu(false);
      else if (dropdown && showList) setDropdown(false);
      else if (query !== "" && !cleared && searched !== null) {
        clearHighlights();
        setCleared(true);
        input.current?.blur();
      } else if (query !== "") {
        setQuery("");
        setCleared(false);
      } else input.current?.blur();
    }
  };

  const setOption = (name: keyof FindOptions) => setOptions((o) => ({ ...o, [name]: !o[name] }));
  const choosePage = (page: number) => {
    if (!session.selectPage(page)) viewer.goToPage(page);
  };
  const status = statusText(result, query, searched !== null && !cleared);

  return (
    <div className="find-box" ref={box} role="search" data-chrome>
      <input
        ref={input}
        type="search"
        className="find-input"
        placeholder={t("Find in document", "Belgede bul")}
        aria-label={t("Find in document", "Belgede bul")}
        value={query}
        maxLength={500}
        onChange={(e) => {
          setQuery(e.target.value);
          setCleared(false);
          setDropdown(true);
        }}
        onKeyDown={onKeyDown}
        onFocus={() => setFocused(true)}
        onBlur={() => setFocused(false)}
      />
      {status ? (
        <span className="find-status" role="status" data-state={result.state}>
          {status}
        </span>
      ) : null}
      <button type="button" aria-label={t("Previous (Shift+Enter)", "Önceki (Shift+Enter)")} disabled={!hasMatches} onClick={() => step(true)}>
        ↑
      </button>
      <button type="button" aria-label={t("Next (Enter)", "Sonraki (Enter)")} disabled={!hasMatches} onClick={() => step(false)}>
        ↓
      </button>
      {query !== "" ? (
        <button
          type="button"
          aria-label={t("Clear search", "Aramayı temizle")}
          onClick={() => {
            setQuery("");
            setCleared(false);
            clearHighlights();
            input.current?.focus();
          }}
        >
          ×
        </button>
      ) : null}
      <button type="button" className="find-options-button" aria-haspopup="menu" aria-expanded={menu} aria-label={t("Search options", "Arama seçenekleri")} onClick={() => setMenu(!menu)}>
        ⋯
      </button>
      {menu ? (
        <div
          className="find-options-menu"
          role="menu"
          data-popup
          onKeyDown={(e) => {
            if (e.key !== "Escape") return;
            e.preventDefault();
            e.stopPropagation();
            setMenu(false);
            input.current?.focus();
          }}
        >
          <label role="menuitemcheckbox" aria-checked={options.caseSensitive}>
            <input type="checkbox" checked={options.caseSensitive} onChange={() => setOption("caseSensitive")} />
            {t("Match case", "Büyük/küçük harf eşleştir")}
          </label>
          <label role="menuitemcheckbox" aria-checked={options.entireWord}>
            <input type="checkbox" checked={options.entireWord} onChange={() => setOption("entireWord")} />
            {t("Whole words", "Tam sözcükler")}
          </label>
          {hasOcr ? (
            <>
              <label role="menuitemradio" aria-checked={source === "pdf"}>
                <input type="radio" name={`find-source-${view.id}`} checked={source === "pdf"} onChange={() => setSource("pdf")} />
                {t("PDF text", "PDF metni")}
              </label>
              <label role="menuitemradio" aria-checked={source === "ocr"}>
                <input type="radio" name={`find-source-${view.id}`} checked={source === "ocr"} onChange={() => setSource("ocr")} />
                {t("Scanned text", "Taranmış metin")}
              </label>
            </>
          ) : null}
          {source === "pdf" || revealing ? (
            <label role="menuitemcheckbox" aria-checked={options.ignoreDiacritics}>
              <input type="checkbox" checked={options.ignoreDiacritics} onChange={() => setOption("ignoreDiacritics")} />
              {t("Ignore diacritics", "Aksan işaretlerini yok say")}
            </label>
          ) : null}
          <button
            type="button"
            role="menuitem"
            onClick={() => {
              setMenu(false);
              workspace.searchLibrary(query);
            }}
          >
            {t("Search all PDFs", "Tüm PDF'lerde ara")}
          </button>
        </div>
      ) : null}
      {showList ? (
        <div className="find-dropdown" data-popup>
          {source === "ocr" ? (
            <OcrMatchesList
              matches={ocr?.matches ?? []}
              current={ocr?.current ?? -1}
              pageText={(page) => view.ocrPageText(page)}
              searched={ocr !== null}
              onChoose={(page) => {
                const at = ocr?.matches.findIndex((m) => m.page === page) ?? -1;
                if (ocr && at >= 0) setOcr({ ...ocr, current: at });
                viewer.goToPage(page);
              }}
            />
          ) : (
            <MatchingPagesList view={view} limit={DROPDOWN_PAGES} onChoose={choosePage} />
          )}
          <button
            type="button"
            className="show-in-panel"
            onMouseDown={(e) => e.preventDefault()}
            onClick={() => {
              setDropdown(false);
              viewer.setSearchPanel(true);
            }}
          >
            {t("Show all in panel", "Tümünü panelde göster")}
          </button>
        </div>
      ) : null}
    </div>
  );
}
