// The Notes pane of the Comments panel: the document's notes, a note's detail view with its
// Markdown, and the Research Pack.
import { lazy, Suspense, useEffect, useRef, useState } from "react";
import type { DocumentController } from "../workspace/documentController";
import { t } from "../i18n/i18n";
import { copyText } from "../shell/clipboard";
import { noteMarkdown, researchPack } from "./lists";
import { noteTitle, notePages, type AnswerNote, type NotesStore } from "./notes";

const AiMarkdown = lazy(() => import("../markdown/AiMarkdown").then((m) => ({ default: m.AiMarkdown })));

const FAILED = () => t("Couldn't complete that action. Try again.", "Bu işlem tamamlanamadı. Yeniden deneyin.");

export interface NotesState {
  items: AnswerNote[] | null;
  failed: boolean;
}

export function NotesPane({ view, store, state, reload, composing, setComposing }: { view: DocumentController; store: NotesStore; state: NotesState; reload(): void; composing: boolean; setComposing(on: boolean): void }) {
  const [open, setOpen] = useState<AnswerNote | null>(null);
  const [message, setMessage] = useState<string | null>(null);
  const [undo, setUndo] = useState<AnswerNote | null>(null);
  const undoTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const pageCount = view.doc?.pageCount ?? 0;
  const name = view.name;

  useEffect(() => () => void (undoTimer.current && clearTimeout(undoTimer.current)), []);

  const act = async (work: () => Promise<void>) => {
    try {
      await work();
    } catch {
      setMessage(FAILED());
    }
  };

  const remove = (note: AnswerNote) =>
    act(async () => {
      await store.remove(note.id);
      setOpen(null);
      setUndo(note);
      if (undoTimer.current) clearTimeout(undoTimer.current);
      undoTimer.current = setTimeout(() => setUndo(null), 5_000);
      reload();
    });

  const copyPack = async () => {
    const items = state.items ?? [];
    const ok = await copyText(researchPack(items, name, Date.now()));
    setMessage(ok ? t("Research Pack copied.", "Araştırma Paketi kopyalandı.") : FAILED());
  };

  const persistedNote = view.doc?.protected
    ? t("Notes for this password-protected document last only until it closes.", "Parola korumalı bu belgenin notları yalnızca belge kapanana kadar kalır.")
    : t("Notes stay on this device, outside the PDF.", "Notlar bu cihazda, PDF'in dışında kalır.");

  if (composing || open?.id === "editing") {
    return (
      <NoteEditor
        onCancel={() => setComposing(false)}
        onSave={(title, body) =>
          act(async () => {
            const page = view.viewer.page;
            await store.add({ title: noteTitle(title, body, page), body, question: "", sourcePages: notePages(body, pageCount, page) });
            setComposing(false);
            setMessage(t("Saved.", "Kaydedildi."));
            reload();
          })
        }
      />
    );
  }

  if (open) {
    return (
      <div className="note-detail">
        <button type="button" onClick={() => setOpen(null)}>
          ←
        </button>
        <h4>{open.title}</h4>
        <p className="card-date">{new Date(open.createdAt).toLocaleString()}</p>
        <p>
          {open.sourcePages.length === 0
            ? t("No page citations", "Sayfa alıntısı yok")
            : open.sourcePages.map((p) => (
                <button key={p} type="button" disabled={p > pageCount} onClick={() => view.viewer.goToPage(p)}>
                  p. {p}
                </button>
              ))}
        </p>
        {open.question ? <p className="note-question">{open.question}</p> : null}
        <Suspense fallback={<p className="panel-note">…</p>}>
          <AiMarkdown text={open.body} maxPage={pageCount} onPage={(p) => view.viewer.goToPage(p)} />
        </Suspense>
        <div className="card-actions">
          <button type="button" onClick={() => void copyText(noteMarkdown(open, name)).then((ok) => setMessage(ok ? t("Copied", "Kopyalandı") : FAILED()))}>
            {t("Copy", "Kopyala")}
          </button>
          <button type="button" onClick={() => void remove(open)}>
            {t("Delete", "Sil")}
          </button>
        </div>
        {message ? <p className="panel-note">{message}</p> : null}
      </div>
    );
  }

  return (
    <div className="notes-pane">
      <div className="research-pack">
        <strong>{t("Research Pack", "Araştırma Paketi")}</strong>
        <span className="panel-note">{t("Citation-backed Markdown for NotebookLM, Claude & Obsidian", "NotebookLM, Claude ve Obsidian için alıntı destekli Markdown")}</span>
        <button type="button" onClick={() => void copyPack()}>
          {t("Copy all", "Tümünü kopyala")}
        </button>
      </div>
      {state.failed ? (
        <p className="panel-note">
          {t("Couldn't load notes. Try again.", "Notlar yüklenemedi. Yeniden deneyin.")}{" "}
          <button type="button" onClick={reload}>
            {t("Try again", "Yeniden dene")}
          </button>
        </p>
      ) : state.items && state.items.length === 0 ? (
        <div className="panel-note">
          <p>{t("No notes yet", "Henüz not yok")}</p>
          <p>{t("Press Note to write one, or save an AI answer as a note.", "Yazmak için Not'a basın ya da bir yapay zekâ yanıtını not olarak kaydedin.")}</p>
        </div>
      ) : (
        (state.items ?? []).map((n) => (
          <article key={n.id} className="comment-card note-card" tabIndex={0} onClick={() => setOpen(n)}>
            <div className="card-head">
              <span>{n.title}</span>
              <span className="card-date">{new Date(n.createdAt).toLocaleDateString()}</span>
            </div>
            <p className="card-note">{n.body.slice(0, 240)}</p>
          </article>
        ))
      )}
      {undo ? (
        <p className="comments-undo" role="status">
          {t("Note deleted.", "Not silindi.")}{" "}
          <button
            type="button"
            onClick={() =>
              void act(async () => {
                await store.put(undo);
                setUndo(null);
                reload();
              })
            }
          >
            {t("Undo", "Geri al")}
          </button>
        </p>
      ) : null}
      {message ? <p className="panel-note">{message}</p> : null}
      <p className="panel-note">{persistedNote}</p>
    </div>
  );
}

function NoteEditor({ onSave, onCancel }: { onSave(title: string, body: string): void; onCancel(): void }) {
  const [title, setTitle] = useState("");
  const [body, setBody] = useState("");
  return (
    <form
      className="note-editor"
      onSubmit={(e) => {
        e.preventDefault();
        if (body.trim()) onSave(title, body);
      }}
    >
      <input value={title} maxLength={200} placeholder={t("Title", "Başlık")} aria-label={t("Title", "Başlık")} onChange={(e) => setTitle(e.target.value)} />
      <textarea value={body} maxLength={100_000} aria-label={t("Note", "Not")} onChange={(e) => setBody(e.target.value)} />
      <button type="submit" disabled={body.trim() === ""}>
        {t("Save", "Kaydet")}
      </button>
      <button type="button" onClick={onCancel}>
        {t("Cancel", "İptal")}
      </button>
    </form>
  );
}
