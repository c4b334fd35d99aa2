// The search inside PDFs on the library home: indexing controls, options and the matching pages.
import { useEffect, useMemo, useRef, useState } from "react";
import { SearchClient } from "../search/searchClient";
import type { SearchHit, SearchResults } from "../search/searchCore";
import { RESULTS_PER_PAGE } from "../search/searchCore";
import { Indexer, type IndexerProgress, type OpenProtected } from "../search/indexer";
import type { LibraryRecord } from "../storage/library";
import type { SearchOptions } from "../search/matcher";
import { t, tt } from "../i18n/i18n";

interface Props {
  records: LibraryRecord[];
  ids: string[];
  query: string;
  open: OpenProtected | null;
  openName: string | null;
  busy(): boolean;
  onOpen(hit: SearchHit, options: SearchOptions): Promise<void>;
}

interface DocumentResults {
  id: string;
  hits: SearchHit[];
}

export function issueNotice(issue: string | undefined): string | null {
  switch (issue) {
    case "document-limit":
      return t("The text limit for this PDF was reached (4 MB per PDF, 512 KB per page). Only indexed pages are searched.", "Bu PDF için metin sınırına ulaşıldı (PDF başına 4 MB, sayfa başına 512 KB). Yalnızca dizine eklenen sayfalarda arama yapılır.");
    case "total-limit":
      return t("The search index is full (64 MB). Clear the search index to rebuild it.", "Arama dizini dolu (64 MB). Yeniden oluşturmak için arama dizinini temizleyin.");
    case "unreadable":
      return t("This PDF could not be indexed. Try opening it again.", "Bu PDF dizine eklenemedi. Yeniden açmayı deneyin.");
    case "protected":
      return t("Password-protected PDFs are searched only while open and are never added to the search index.", "Parola korumalı PDF'lerde yalnızca açıkken arama yapılır ve bunlar arama dizinine hiçbir zaman eklenmez.");
  }
  return null;
}

export function LibrarySearch({ records, ids, query, open, openName, busy, onOpen }: Props) {
  const client = useMemo(() => new SearchClient(), []);
  const [progress, setProgress] = useState<IndexerProgress | null>(null);
  const [options, setOptions] = useState<SearchOptions>({});
  const [page, setPage] = useState(0);
  const [results, setResults] = useState<DocumentResults[]>([]);
  const [totals, setTotals] = useState({ pageCount: 0, count: 0, documentCount: 0, done: false });
  const [failure, setFailure] = useState<string | null>(null);
  const [indexTick, setIndexTick] = useState(0);
  const latest = useRef(0);
  const pendingResults = useRef<{ batch: DocumentResults[]; timer: ReturnType<typeof setTimeout> | null; first: boolean }>({ batch: [], timer: null, first: true });
  const busyRef = useRef(busy);
  busyRef.current = busy;

  const indexer = useMemo(
    () =>
      new Indexer(client, {
        busy: () => busyRef.current(),
        changed: (p) => setProgress(p),
        indexed: () => setIndexTick((n) => n + 1),
      }),
    [client],
  );

  useEffect(() => () => {
    indexer.stop();
    client.terminate();
  }, [client, indexer]);

  useEffect(() => client.onError(() => {
    indexer.stop();
    setFailure(t("Couldn't build the search index. Try indexing again.", "Arama dizini oluşturulamadı. Dizinlemeyi yeniden deneyin."));
  }), [client, indexer]);

  // Indexing restarts whenever the library list or the open protected document changes.
  const libraryKey = records.map((r) => `${r.id}:${r.savedAt ?? 0}:${r.size}`).join("|");
  useEffect(() => {
    void indexer.start(records, open);
    return () => indexer.stop();
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [indexer, libraryKey, open?.id]);

  useEffect(
    () =>
      client.onResults((message: SearchResults) => {
        if (message.requestId !== latest.current) return;
        const pending = pendingResults.current;
        if (message.hits.length > 0) {
          pending.batch.push({ id: message.hits[0].id, hits: message.hits });
        }
        const flush = () => {
          pending.timer = null;
          const batch = pending.batch;
          pending.batch = [];
          setResults((before) => [...before, ...batch]);
        };
        setTotals({ pageCount: message.pageCount, count: message.count, documentCount: message.documentCount, done: message.done });
        if (pending.first || message.done) {
          pending.first = false;
          if (pending.timer) clearTimeout(pending.timer);
          flush();
        } else if (!pending.timer) {
          pending.timer = setTimeout(flush, 32);
        }
      }),
    [client],
  );

  const idsKey = ids.join("|");
  const sendKey = `${query}\u0000${JSON.stringify(options)}\u0000${idsKey}\u0000${page}`;
  const lastSent = useRef("");
  const [sentQuery, setSentQuery] = useState("");
  useEffect(() => {
    const again = lastSent.current === sendKey;
    if (!again) setTotals((before) => ({ ...before, done: false }));
    const timer = setTimeout(
      () => {
        if (query.trim() === "") {
          setSentQuery(query);
          latest.current = 0;
          setResults([]);
          setTotals({ pageCount: 0, count: 0, documentCount: 0, done: true });
          return;
        }
        lastSent.current = sendKey;
        setSentQuery(query);
        pendingResults.current = { batch: [], timer: null, first: true };
        setResults([]);
        setTotals({ pageCount: 0, count: 0, documentCount: 0, done: false });
        latest.current = client.search({ query, options, ids, offset: page * RESULTS_PER_PAGE });
      },
      again ? 100 : 30,
    );
    return () => clearTimeout(timer);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [sendKey, indexTick]);

  useEffect(() => setPage(0), [query, options, idsKey]);

  const names = new Map(records.map((r) => [r.id, r.name]));
  if (open && openName) names.set(open.id, openName);
  const running = progress?.running ?? false;
  const option = (key: keyof SearchOptions, label: string) => (
    <label className="search-option">
      <input type="checkbox" checked={options[key] === true} onChange={(e) => setOptions({ ...options, [key]: e.target.checked })} />
      {label}
    </label>
  );
  const start = page * RESULTS_PER_PAGE + 1;
  const end = Math.min(totals.pageCount, (page + 1) * RESULTS_PER_PAGE);
  const pager = totals.pageCount > RESULTS_PER_PAGE || page > 0;

  return (
    <section
      className="library-search"
      aria-label={t("Search inside PDFs", "PDF'lerin içinde ara")}
      data-query={sentQuery}
      data-done={totals.done && sentQuery === query ? "true" : "false"}
    >
      <div className="search-options">
        {option("caseSensitive", t("Match case", "Büyük/küçük harf eşleştir"))}
        {option("entireWord", t("Whole words", "Tam sözcükler"))}
        {option("ignoreDiacritics", t("Ignore diacritics", "Aksan işaretlerini yok say"))}
      </div>
      <div className="index-status">
        <span>{tt("Indexed {n} of {total}", "{total} belgeden {n} tanesi dizine eklendi", { n: progress?.indexed ?? 0, total: progress?.total ?? records.length })}</span>
        {running ? (
          <button type="button" onClick={() => indexer.stop()}>
            {t("Stop indexing", "Dizinlemeyi durdur")}
          </button>
        ) : (
          <button type="button" onClick={() => void indexer.start(records, open)}>
            {t("Index PDFs", "PDF'leri dizine ekle")}
          </button>
        )}
        <button
          type="button"
          onClick={async () => {
            const problem = await indexer.clear();
            setFailure(problem);
          }}
        >
          {t("Clear search index", "Arama dizinini temizle")}
        </button>
      </div>
      {running ? <p className="index-note">{t("Some PDFs are still being indexed.", "Bazı PDF'ler hâlâ dizine ekleniyor.")}</p> : null}
      {failure || progress?.error ? <p role="alert">{failure ?? progress?.error}</p> : null}
      {query.trim() === "" ? (
        <p className="search-empty">{t('Search words or "quoted phrases" across your PDFs.', 'PDF\'lerinizde sözcük veya "tırnak içinde ifade" arayın.')}</p>
      ) : results.length === 0 ? (
        <p className="search-empty">{totals.done ? t("No results", "Sonuç yok") : t("Searching…", "Aranıyor…")}</p>
      ) : (
        <div className="search-results">
          <h3>
            {t("Matching PDFs", "Eşleşen PDF'ler")} <span className="count">{totals.documentCount}</span>
          </h3>
          {results.map((group) => {
            const first = group.hits[0];
            const issue = progress?.issues.get(group.id);
            return (
              <article key={`${group.id}-${first.page}`} className="search-document">
                <header>
                  <strong>{names.get(group.id) ?? group.id}</strong> <span className="count">{first.documentMatches}</span>
                  {first.indexing ? <span className="badge">{t("Still indexing", "Hâlâ dizine ekleniyor")}</span> : !first.complete && issue ? <span className="badge">{t("Partially indexed", "Kısmen dizine eklendi")}</span> : null}
                </header>
                {issueNotice(issue) ? <p className="search-notice">{issueNotice(issue)}</p> : null}
                <ul>
                  {group.hits.map((hit) => (
                    <li key={hit.page}>
                      <button
                        type="button"
                        className="search-hit"
                        data-page={hit.page}
                        onClick={() => void onOpen(hit, options)}
                      >
                        <span className="hit-page">{tt("Page {n}", "Sayfa {n}", { n: hit.page })}</span>
                        <span className="hit-count">
                          {hit.count === 1 ? tt("{count} match", "{count} eşleşme", { count: hit.count }) : tt("{count} matches", "{count} eşleşme", { count: hit.count })}
                        </span>
                        <span className="hit-snippet">
                          {hit.parts.map((part, i) => (part.match === null ? <span key={i}>{part.text}</span> : <mark key={i}>{part.text}</mark>))}
                        </span>
                      </button>
                    </li>
                  ))}
                </ul>
              </article>
            );
          })}
        </div>
      )}
      {pager && query.trim() !== "" ? (
        <nav className="search-pager">
          <button type="button" disabled={page === 0} onClick={() => setPage(page - 1)}>
            {t("Previous results", "Önceki sonuçlar")}
          </button>
          <span>{tt("Matching pages {n}–{m} of {total}", "Eşleşen sayfalar {n}–{m} / {total}", { n: start, m: end, total: totals.pageCount })}</span>
          <button type="button" disabled={!totals.done || end >= totals.pageCount} onClick={() => setPage(page + 1)}>
            {t("Next results", "Sonraki sonuçlar")}
          </button>
        </nav>
      ) : null}
    </section>
  );
}
