// The Comments panel: every mark of the open document with its thread, filters with counts,
// search, sort, and the Markdown of Copy all.
import { useEffect, useMemo, useRef, useState, useSyncExternalStore } from "react";
import { focusAtEnd } from "../ui/focus";
import type { DocumentController } from "../workspace/documentController";
import { t } from "../i18n/i18n";
import { copyText } from "../shell/clipboard";
import { NotesPane, type NotesState } from "./NotesPane";
import { announceNotes, followNotes, requestNotes, NotesStore, type AnswerNote } from "./notes";
import { cardText, commentsMarkdown, filterCounts, kindLabel, matchesSearch, passesFilter, sortEntries, statusPasses, KIND_FILTERS, VIEW_FILTERS, type ListedMark, type ViewFilter } from "./lists";

const FILTER_LABELS: Record<string, () => string> = {
  all: () => t("All", "Tümü"),
  comments: () => t("Comments", "Yorumlar"),
  notes: () => t("Notes", "Notlar"),
  annotations: () => t("All annotations", "Tüm ek açıklamalar"),
  highlights: () => t("Highlights", "Vurgular"),
  underlines: () => t("Underlines", "Alt çizgiler"),
  strikeouts: () => t("Strike-outs", "Üstü çizililer"),
  drawings: () => t("Drawings and shapes", "Çizimler ve şekiller"),
  textboxes: () => t("Text boxes", "Metin kutuları"),
  "kind:ink": () => t("Drawing", "Çizim"),
  "kind:rectangle": () => t("Rectangle", "Dikdörtgen"),
  "kind:ellipse": () => t("Ellipse", "Elips"),
  "kind:line": () => t("Line", "Çizgi"),
  "kind:arrow": () => t("Arrow", "Ok"),
  "kind:stamp": () => t("Stamp", "Damga"),
  "kind:measure": () => t("Measure", "Ölçüm"),
  "kind:comment": () => t("Comment", "Yorum"),
};


const dateOf = (ms: number) => new Date(ms).toLocaleDateString(document.documentElement.lang === "tr" ? "tr-TR" : "en-GB", { day: "numeric", month: "short" });

function initials(name: string): string {
  return name
    .trim()
    .split(/\s+/)
    .slice(0, 2)
    .map((w) => w.charAt(0))
    .join("")
    .toLocaleUpperCase();
}

export function CommentsPanel({ view, onClose }: { view: DocumentController; onClose(): void }) {
  const marks = view.marks;
  const snapshot = useSyncExternalStore((fn) => marks.subscribe(fn), marks.getSnapshot);
  const [filter, setFilter] = useState<ViewFilter>("all");
  const [query, setQuery] = useState("");
  const [sort, setSort] = useState<"page" | "recent">("page");
  const [showResolved, setShowResolved] = useState(true);
  const [resolvedOnly, setResolvedOnly] = useState(false);
  const [undoOffer, setUndoOffer] = useState(false);
  const [copied, setCopied] = useState(false);
  const [failure, setFailure] = useState<string | null>(null);
  const undoTimer = useRef<ReturnType<typeof setTimeout> | null>(null);

  // Filters, search and sort start afresh with each document.
  const documentKey = view.doc?.key;
  useEffect(() => {
    setFilter("all");
    setQuery("");
    setSort("page");
  }, [documentKey]);

  // The document's notes, and its document note moved into one when it opens.
  const documentId = view.doc?.id ?? "";
  const persisted = view.doc ? !view.doc.protected : false;
  const store = useMemo(() => new NotesStore(documentId, persisted), [documentId, persisted]);
  const [notes, setNotes] = useState<NotesState>({ items: null, failed: false });
  const [composing, setComposing] = useState(false);
  // Other open views of this document's notes stay in step with this one.
  const owner = useMemo(() => crypto.randomUUID(), []);
  const currentItems = useRef<AnswerNote[] | null>(null);
  const listed = (items: AnswerNote[]) => {
    currentItems.current = items;
    setNotes({ items, failed: false });
    if (documentId) announceNotes(documentId, items, owner);
  };
  const reload = () => {
    store.list().then(listed, () => setNotes({ items: null, failed: true }));
  };
  useEffect(() => {
    if (!documentId) return;
    const stop = followNotes(documentId, owner, () => currentItems.current, (items) => {
      store.adopt(items);
      currentItems.current = items;
      setNotes({ items, failed: false });
    });
    requestNotes(documentId, owner);
    return stop;
  }, [documentId, owner, store]);
  useEffect(() => {
    let live = true;
    currentItems.current = null;
    const note = marks.getSnapshot().note;
    const key = view.doc?.key;
    const moved = note.trim() && key ? store.moveDocumentNote(note, key).then((done) => done && marks.clearDocNote()) : Promise.resolve();
    void moved
      .catch(() => undefined)
      .then(() => store.list())
      .then(
        (items) => live && listed(items),
        () => live && setNotes({ items: null, failed: true }),
      );
    return () => {
      live = false;
    };
  }, [store, marks, view]);

  const entries: ListedMark[] = useMemo(
    () => [...snapshot.marks.filter((m) => !m.data.deleted), ...snapshot.embeddedMarks.filter((e) => !snapshot.marks.some((m) => m.id === e.id)).map((e) => ({ ...e, embedded: true }))],
    [snapshot],
  );
  const counts = filterCounts(entries, notes.items?.length ?? 0);
  const shown = sortEntries(
    entries.filter((m) => passesFilter(m, filter) && statusPasses(m, showResolved, resolvedOnly) && matchesSearch(query, [m.text, m.note, ...(m.replies ?? []).map((r) => r.body)])),
    sort,
  );
  const groups: { page: number; items: ListedMark[] }[] = [];
  for (const m of shown) {
    const group = groups.find((g) => g.page === m.page);
    if (group) group.items.push(m);
    else groups.push({ page: m.page, items: [m] });
  }

  // A delete's Undo lasts 5 s, or until the list changes otherwise.
  const lastRevision = useRef(marks.revision);
  useEffect(() => {
    if (undoOffer && marks.revision !== lastRevision.current) setUndoOffer(false);
    lastRevision.current = marks.revision;
  }, [snapshot, marks.revision, undoOffer]);
  useEffect(() => () => void (undoTimer.current && clearTimeout(undoTimer.current)), []);

  const remove = (id: string) => {
    marks.remove(id);
    lastRevision.current = marks.revision;
    setUndoOffer(true);
    if (undoTimer.current) clearTimeout(undoTimer.current);
    undoTimer.current = setTimeout(() => setUndoOffer(false), 5_000);
  };

  const copyAll = async () => {
    if (await copyText(commentsMarkdown(view.name, snapshot.note, entries))) {
      setFailure(null);
      setCopied(true);
      setTimeout(() => setCopied(false), 1_500);
    } else setFailure(t("Couldn't copy notes. Try again.", "Notlar kopyalanamadı. Yeniden deneyin."));
  };

  const mac = /Mac/.test(navigator.platform);
  const stored = !view.doc?.protected && view.doc?.autoSaveMarks === true;
  return (
    <aside className="side-panel comments-panel" data-viewer-side aria-label={t("Comments", "Yorumlar")} onKeyDown={(e) => e.key === "Escape" && onClose()}>
      <header>
        <h3>{t("Comments", "Yorumlar")}</h3>
        <button type="button" title={t("Copy all notes and highlights as Markdown", "Tüm notları ve vurguları Markdown olarak kopyala")} onClick={() => void copyAll()}>
          {copied ? t("Copied", "Kopyalandı") : t("Copy all", "Tümünü kopyala")}
        </button>
        <button type="button" onClick={() => void import("../share/openShare").then((m) => m.shareText(commentsMarkdown(view.name, snapshot.note, entries), view.name))}>
          {t("Share", "Paylaş")}
        </button>
        <button
          type="button"
          onClick={() => {
            if (filter === "notes") setFilter("comments");
            marks.setTool("comment");
          }}
        >
          {t("Comment", "Yorum")}
        </button>
        <button
          type="button"
          onClick={() => {
            setFilter("notes");
            setComposing(true);
          }}
        >
          {t("Note", "Not")}
        </button>
        <button type="button" onClick={onClose} aria-label={t("Hide panel", "Paneli gizle")}>
          ×
        </button>
      </header>
      <div className="comments-filters">
        <select aria-label={t("View", "Görünüm")} value={filter} onChange={(e) => setFilter(e.target.value as ViewFilter)}>
          {VIEW_FILTERS.map((f) => (
            <option key={f} value={f} data-count={counts[f]}>
              {FILTER_LABELS[f]()} ({counts[f]})
            </option>
          ))}
          <optgroup label={t("Comment type", "Yorum türü")}>
            {KIND_FILTERS.map((f) => (
              <option key={f} value={f} data-count={counts[f]}>
                {FILTER_LABELS[f]()} ({counts[f]})
              </option>
            ))}
          </optgroup>
        </select>
        <input type="search" value={query} placeholder={t("Search", "Ara")} aria-label={t("Search comments", "Yorumlarda ara")} onChange={(e) => setQuery(e.target.value)} />
        <select aria-label={t("Sort", "Sırala")} value={sort} onChange={(e) => setSort(e.target.value === "recent" ? "recent" : "page")}>
          <option value="page">{t("Page", "Sayfa")}</option>
          <option value="recent">{t("Recent", "En yeni")}</option>
        </select>
        <label>
          <input type="checkbox" checked={showResolved} onChange={(e) => setShowResolved(e.target.checked)} /> {t("Show resolved", "Çözülenleri göster")}
        </label>
        <label>
          <input type="checkbox" checked={resolvedOnly} onChange={(e) => setResolvedOnly(e.target.checked)} /> {t("Resolved only", "Yalnızca çözülenler")}
        </label>
      </div>
      {failure ? <p className="panel-note">{failure}</p> : null}
      {filter === "notes" ? <NotesPane view={view} store={store} state={notes} reload={reload} composing={composing} setComposing={setComposing} /> : null}
      <div className="comments-list">
        {groups.map((g) => (
          <section key={g.page}>
            <h4>
              {t("Page", "Sayfa")} {g.page + 1}
            </h4>
            {g.items.map((m) => (
              <Card key={m.id} view={view} mark={m} onDelete={() => remove(m.id)} />
            ))}
          </section>
        ))}
      </div>
      {undoOffer ? (
        <p className="comments-undo" role="status">
          {t("Annotation deleted.", "Ek açıklama silindi.")}{" "}
          <button
            type="button"
            onClick={() => {
              setUndoOffer(false);
              void view.undo();
            }}
          >
            {t("Undo", "Geri al")}
          </button>
        </p>
      ) : null}
      <footer className="panel-note">
        {stored
          ? mac
            ? t("Kept in Tarvik on this device. ⌘S adds them to a PDF copy.", "Bu cihazda Tarvik'te saklanır. ⌘S bunları bir PDF kopyasına ekler.")
            : t("Kept in Tarvik on this device. Ctrl+S adds them to a PDF copy.", "Bu cihazda Tarvik'te saklanır. Ctrl+S bunları bir PDF kopyasına ekler.")
          : t("Comments for this document aren't saved in Tarvik. Ctrl+S saves page comments in a PDF copy.", "Bu belgenin yorumları Tarvik'te saklanmaz. Ctrl+S sayfa yorumlarını bir PDF kopyasına kaydeder.")}
      </footer>
    </aside>
  );
}

function Card({ view, mark, onDelete }: { view: DocumentController; mark: ListedMark; onDelete(): void }) {
  const marks = view.marks;
  const [reply, setReply] = useState<string | null>(null);
  const [editing, setEditing] = useState<string | null>(null);
  const [confirming, setConfirming] = useState(false);
  const [menu, setMenu] = useState<{ x: number; y: number } | null>(null);
  const menuRef = useRef<HTMLDivElement | null>(null);
  useEffect(() => {
    if (!menu) return;
    menuRef.current?.querySelector<HTMLButtonElement>("button")?.focus();
    const away = (e: PointerEvent) => menuRef.current?.contains(e.target as Node) || setMenu(null);
    document.addEventListener("pointerdown", away);
    return () => document.removeEventListener("pointerdown", away);
  }, [menu]);
  const copy = () => void copyText(cardText(mark).text).then((ok) => ok || view.showMessage(t("Couldn't copy text.", "Metin kopyalanamadı.")));
  const author = typeof mark.data?.author === "string" && mark.data.author ? mark.data.author : t("You", "Siz");
  const open = () => (mark.embedded ? view.viewer.goToPage(mark.page + 1) : marks.reveal(mark.id));
  return (
    <article
      className={`comment-card${mark.resolved ? " resolved" : ""}`}
      data-card-id={mark.id}
      tabIndex={0}
      onClick={open}
      onContextMenu={(e) => {
        e.preventDefault();
        setMenu({ x: e.clientX, y: e.clientY });
      }}
      onKeyDown={(e) => {
        if (e.target !== e.currentTarget || !(e.key === "ContextMenu" || (e.shiftKey && e.key === "F10"))) return;
        e.preventDefault();
        const box = e.currentTarget.getBoundingClientRect();
        setMenu({ x: box.left + 16, y: box.top + 16 });
      }}
    >
      {menu ? (
        <div
          ref={menuRef}
          role="menu"
          className="card-menu"
          style={{ left: Math.max(0, Math.min(menu.x, window.innerWidth - 170)), top: Math.max(0, Math.min(menu.y, window.innerHeight - 120)) }}
          onClick={(e) => e.stopPropagation()}
          onKeyDown={(e) => {
            if (e.key !== "Escape") return;
            e.stopPropagation();
            setMenu(null);
          }}
        >
          {[
            [t("Ask AI", "Yapay zekâya sor"), () => view.askAi({ page: mark.page + 1, text: (mark.type === "comment" ? mark.note : mark.text || mark.note) ?? "" })],
            [t("Copy", "Kopyala"), copy],
            [t("Share", "Paylaş"), () => void import("../share/openShare").then((m) => m.shareText(cardText(mark).text, view.name))],
          ].map(([label, run]) => (
            <button
              key={label as string}
              type="button"
              role="menuitem"
              onClick={() => {
                setMenu(null);
                (run as () => void)();
              }}
            >
              {label as string}
            </button>
          ))}
        </div>
      ) : null}
      <div className="card-head">
        <span className="card-kind" style={{ borderColor: mark.color }}>
          {kindLabel(mark)}
        </span>
        <span className="card-author">{author}</span>
        <span className="card-date">{dateOf(mark.createdAt)}</span>
      </div>
      {mark.embedded ? <p className="card-embedded">{t("Copied annotation note · view only", "Kopyalanan ek açıklama notu · yalnızca görüntüleme")}</p> : null}
      {editing !== null ? (
        <form
          onClick={(e) => e.stopPropagation()}
          onSubmit={(e) => {
            e.preventDefault();
            marks.setNote(mark.id, editing);
            setEditing(null);
          }}
        >
          <textarea ref={focusAtEnd} value={editing} maxLength={100_000} onChange={(e) => setEditing(e.target.value)} aria-label={t("Comment", "Yorum")} />
          <button type="submit">{t("Save", "Kaydet")}</button>
          <button type="button" onClick={() => setEditing(null)}>
            {t("Cancel", "İptal")}
          </button>
        </form>
      ) : mark.note ? (
        <p className="card-note">{mark.note}</p>
      ) : null}
      {mark.text ? <blockquote className={`card-text${mark.type === "freetext" ? " text-box" : ""}`}>{mark.text}</blockquote> : null}
      {(mark.replies ?? []).map((r) => (
        <div key={r.id} className="card-reply">
          <span className="reply-initials">{initials(t("You", "Siz"))}</span> <span className="card-date">{dateOf(r.createdAt)}</span>
          <p>{r.body}</p>
        </div>
      ))}
      {!mark.embedded ? (
        <div className="card-actions" onClick={(e) => e.stopPropagation()}>
          <button type="button" onClick={() => setReply("")}>
            {t("Reply", "Yanıtla")}
          </button>
          <button type="button" onClick={() => marks.setResolved(mark.id, !mark.resolved)}>
            {mark.resolved ? t("Reopen", "Yeniden aç") : t("Resolve", "Çözüldü")}
          </button>
          <button type="button" onClick={() => setEditing(mark.note)}>
            {t("Edit", "Düzenle")}
          </button>
          <button type="button" onClick={copy}>
            {t("Copy", "Kopyala")}
          </button>
          {confirming ? (
            <span role="alertdialog" aria-label={t("Delete annotation and its comment?", "Ek açıklama ve yorumu silinsin mi?")}>
              {t("Delete annotation and its comment?", "Ek açıklama ve yorumu silinsin mi?")}
              <button type="button" onClick={() => (setConfirming(false), onDelete())}>
                {t("Confirm delete", "Silmeyi onayla")}
              </button>
              <button type="button" onClick={() => setConfirming(false)}>
                {t("Cancel", "İptal")}
              </button>
            </span>
          ) : (
            <button type="button" onClick={() => setConfirming(true)}>
              {t("Delete", "Sil")}
            </button>
          )}
        </div>
      ) : null}
      {reply !== null ? (
        <form
          onClick={(e) => e.stopPropagation()}
          onSubmit={(e) => {
            e.preventDefault();
            if (marks.addReply(mark.id, reply)) setReply(null);
          }}
        >
          <textarea ref={focusAtEnd} value={reply} maxLength={100_000} onChange={(e) => setReply(e.target.value)} aria-label={t("Reply", "Yanıtla")} />
          <button type="submit" disabled={reply.trim() === ""}>
            {t("Post", "Gönder")}
          </button>
        </form>
      ) : null}
    </article>
  );
}
