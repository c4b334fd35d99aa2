// The Notes pane of the Comments panel: the document's notes, a note's detail view with its
// Markdown, and the Research Pack.
import { lazy, Suspense, useEffect, useRef, useState } from "react";
import { focusAtEnd } from "../ui/focus";
import type { DocumentController } from "../workspace/documentController";
import { t } from "../i18n/i18n";
import { copyText } from "../shell/clipboard";
import { noteFileName, noteMarkdown, researchPack, researchPackName } from "./lists";
import { saveMarkdownFile } from "./exportFile";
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
  const [editing, setEditing] = useState<"body" | "title" | null>(null);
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

  const exportPack = () =>
    act(async () => {
      const saved = await saveMarkdownFile(noteFileName(researchPackName(name)), researchPack(state.items ?? [], name, Date.now()));
      setMessage(saved === "saved" ? t("Research Pack saved.", "Araştırma Paketi kaydedildi.") : t("Save cancelled.", "Kaydetme iptal edildi."));
    });

  const exportNote = (note: AnswerNote) =>
    act(async () => {
      const saved = await saveMarkdownFile(noteFileName(note.title), noteMarkdown(note, name));
      setMessage(saved === "saved" ? t("Saved.", "Kaydedildi.") : t("Save cancelled.", "Kaydetme iptal edildi."));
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

  if (open && editing) {
    return (
      <NoteEditor
        initialTitle={open.title}
        initialBody={open.body}
        titleOnly={editing === "title"}
        onCancel={() => setEditing(null)}
        onSave={(title, body) =>
          act(async () => {
            const changed = await store.edit(open, { title, body: editing === "title" ? open.body : body }, pageCount);
            setOpen(changed);
            setEditing(null);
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
          <button type="button" onClick={() => setEditing("body")}>
            {t("Edit", "Düzenle")}
          </button>
          <button type="button" onClick={() => setEditing("title")}>
            {t("Rename", "Yeniden adlandır")}
          </button>
          <button type="button" onClick={() => void copyText(noteMarkdown(open, name)).then((ok) => setMessage(ok ? t("Copied", "Kopyalandı") : FAILED()))}>
            {t("Copy", "Kopyala")}
          </button>
          <button type="button" onClick={() => void import("../share/openShare").then((m) => m.shareText(noteMarkdown(open, name), name))}>
            {t("Share", "Paylaş")}
          </button>
          <button type="button" onClick={() => void exportNote(open)}>
            {t("Export Markdown", "Markdown olarak dışa aktar")}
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
        <button type="button" onClick={() => void exportPack()}>
          {t("Export", "Dışa aktar")}
        </button>
        <button type="button" onClick={() => void copyPack()}>
          {t("Copy all", "Tümünü kopyala")}
        </button>
        <button type="button" onClick={() => void import("../share/openShare").then((m) => m.shareText(researchPack(state.items ?? [], name, Date.now()), name))}>
          {t("Share", "Paylaş")}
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

function NoteEditor({ onSave, onCancel, initialTitle = "", initialBody = "", titleOnly = false }: { onSave(title: string, body: string): void; onCancel(): void; initialTitle?: string; initialBody?: string; titleOnly?: boolean }) {
  const [title, setTitle] = useState(initialTitle);
  const [body, setBody] = useState(initialBody);
  return (
    <form
      className="note-editor"
      onSubmit={(e) => {
        e.preventDefault();
        if (titleOnly ? title.trim() : body.trim()) onSave(title, body);
      }}
    >
      {/* The field typed in first takes the focus: the text, or the title alone when renaming. */}
      <input value={title} maxLength={200} placeholder={t("Title", "Başlık")} aria-label={t("Title", "Başlık")} ref={titleOnly ? focusAtEnd : undefined} onChange={(e) => setTitle(e.target.value)} />
      {titleOnly ? null : <textarea value={body} maxLength={100_000} aria-label={t("Note", "Not")} ref={focusAtEnd} onChange={(e) => setBody(e.target.value)} />}
      <button type="submit" disabled={(titleOnly ? title : body).trim() === ""}>
        {t("Save", "Kaydet")}
      </button>
      <button type="button" onClick={onCancel}>
        {t("Cancel", "İptal")}
      </button>
    </form>
  );
}
