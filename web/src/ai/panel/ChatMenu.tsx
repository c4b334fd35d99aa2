// The conversation's own context menu ("Chat actions"): copy, notes, share links and the chat
// text size, for the selection or the message under the pointer.
import { useEffect, useLayoutEffect, useRef } from "react";
import { t } from "../../i18n/i18n";
import { copyText } from "../../shell/clipboard";
import { answerSourcePages } from "../../markdown/citations";
import { shareAddress } from "../../share/shareText";
import type { NotesTarget } from "./AnswerActions";

export interface ChatMenuState {
  x: number;
  y: number;
  selection: string;
  messageText: string;
  question: string;
  selectedPage?: number;
}

const collapse = (text: string) => text.replace(/\s+/g, " ").trim();

// The note title: the question, else the text, else "AI note"; a selection is marked an excerpt.
export function chatNoteTitle(question: string, text: string, excerpt: boolean): string {
  const base = collapse(question).slice(0, 90) || collapse(text).slice(0, 70) || "AI note";
  return excerpt ? `${base} (excerpt)` : base;
}

// The menu's position inside the panel.
export function menuPosition(x: number, y: number, width: number, height: number): { left: number; top: number } {
  return { left: Math.min(Math.max(8, x), Math.max(16, width - 252)), top: Math.min(Math.max(8, y), Math.max(16, height - 290)) };
}

export function ChatMenu(props: {
  state: ChatMenuState;
  panelSize: { width: number; height: number };
  pageCount: number;
  notes: NotesTarget;
  fontScale: number;
  zoom(delta: number): void;
  showToast(text: string): void;
  // The shell's share dialog, with the file name it offers.
  share?: (name: string, text: string) => void;
  documentName?: string;
  onClose(): void;
}) {
  const { state } = props;
  const menu = useRef<HTMLDivElement>(null);
  const close = useRef(props.onClose);
  close.current = props.onClose;
  const at = menuPosition(state.x, state.y, props.panelSize.width, props.panelSize.height);

  useLayoutEffect(() => {
    // Back inside the window with an 8-pixel margin.
    const el = menu.current;
    if (!el) return;
    const r = el.getBoundingClientRect();
    const dx = Math.min(0, window.innerWidth - 8 - r.right) + Math.max(0, 8 - r.left);
    const dy = Math.min(0, window.innerHeight - 8 - r.bottom) + Math.max(0, 8 - r.top);
    if (dx || dy) el.style.transform = `translate(${dx}px, ${dy}px)`;
  }, [state]);

  useEffect(() => {
    const onPress = (e: PointerEvent) => {
      if (!menu.current?.contains(e.target as Node)) close.current();
    };
    const onKey = (e: KeyboardEvent) => {
      if (e.key === "Escape") {
        e.stopPropagation();
        close.current();
      }
    };
    const onScroll = () => close.current();
    window.addEventListener("pointerdown", onPress, true);
    window.addEventListener("keydown", onKey, true);
    window.addEventListener("scroll", onScroll, true);
    return () => {
      window.removeEventListener("pointerdown", onPress, true);
      window.removeEventListener("keydown", onKey, true);
      window.removeEventListener("scroll", onScroll, true);
    };
  }, []);

  const text = state.selection || state.messageText;
  const run = (action: () => void | Promise<void>) => async () => {
    props.onClose();
    await action();
  };
  const copy = (value: string, toast: string) =>
    run(async () => {
      if (await copyText(value)) props.showToast(toast);
    });
  const notesBlocked = props.notes.loading || props.notes.loadError;
  const addNote = (body: string, excerpt: boolean) =>
    run(async () => {
      const trimmed = body.trim();
      if (trimmed === "") return;
      try {
        await props.notes.add({
          title: chatNoteTitle(state.question, trimmed, excerpt),
          body: trimmed,
          question: state.question,
          sourcePages: answerSourcePages(trimmed, props.pageCount, state.selectedPage),
          kind: "answer",
        });
        props.showToast(excerpt ? t("Selected passage added to notes.", "Seçili bölüm notlara eklendi.") : t("Answer added to notes.", "Yanıt notlara eklendi."));
      } catch {
        props.showToast(t("Couldn't save the note. Try again.", "Not kaydedilemedi. Yeniden deneyin."));
      }
    });

  return (
    <div ref={menu} className="ai-chat-menu" role="menu" aria-label={t("Chat actions", "Sohbet işlemleri")} style={{ left: at.left, top: at.top }}>
      <button type="button" role="menuitem" onClick={copy(text, t("Copied to clipboard.", "Panoya kopyalandı."))}>
        {state.selection ? t("Copy selection", "Seçimi kopyala") : t("Copy answer", "Yanıtı kopyala")} <kbd>Ctrl+C</kbd>
      </button>
      {state.selection && state.messageText && state.selection !== state.messageText ? (
        <button type="button" role="menuitem" onClick={copy(state.messageText, t("Full answer copied.", "Yanıtın tamamı kopyalandı."))}>
          {t("Copy full answer", "Yanıtın tamamını kopyala")}
        </button>
      ) : null}
      <hr />
      {state.selection ? (
        <button type="button" role="menuitem" disabled={notesBlocked} onClick={addNote(state.selection, true)}>
          {t("Add selection to notes", "Seçimi notlara ekle")}
        </button>
      ) : null}
      {state.messageText ? (
        <button type="button" role="menuitem" disabled={notesBlocked} onClick={addNote(state.messageText, false)}>
          {state.selection ? t("Add full answer to notes", "Yanıtın tamamını notlara ekle") : t("Add to notes", "Notlara ekle")}
        </button>
      ) : null}
      <p className="ai-chat-menu-label">{state.selection ? t("Share selection", "Seçimi paylaş") : t("Share", "Paylaş")}</p>
      <div role="group" aria-label={t("Share destinations", "Paylaşım hedefleri")} className="ai-chat-menu-row">
        <a href={shareAddress("whatsapp", text, null)} target="_blank" rel="noreferrer" onClick={() => props.onClose()}>
          WhatsApp
        </a>
        <a href={shareAddress("x", text, null)} target="_blank" rel="noreferrer" onClick={() => props.onClose()}>
          X
        </a>
        <a href={shareAddress("messages", text, null)} onClick={() => props.onClose()}>
          {t("Messages", "Mesajlar")}
        </a>
        <a href={shareAddress("mail", text, null)} onClick={() => props.onClose()}>
          {t("Email", "E-posta")}
        </a>
        {props.share ? (
          <button
            type="button"
            onClick={() => {
              props.onClose();
              props.share!(`${(props.documentName ?? "document").replace(/\.pdf$/i, "")}-ai-excerpt.txt`, text);
            }}
          >
            {t("More…", "Diğer…")}
          </button>
        ) : null}
      </div>
      <div role="group" aria-label={t("Chat text size", "Sohbet metni boyutu")} className="ai-chat-menu-row">
        <span>{t("Text size", "Metin boyutu")}</span>
        <button type="button" aria-label={t("Decrease chat font size (Ctrl -)", "Sohbet yazı boyutunu küçült (Ctrl -)")} onClick={run(() => props.zoom(-1))}>
          A−
        </button>
        <button type="button" aria-label={t("Reset chat font size (Ctrl 0)", "Sohbet yazı boyutunu sıfırla (Ctrl 0)")} onClick={run(() => props.zoom(0))}>
          {`${props.fontScale}%`}
        </button>
        <button type="button" aria-label={t("Increase chat font size (Ctrl +)", "Sohbet yazı boyutunu büyüt (Ctrl +)")} onClick={run(() => props.zoom(1))}>
          A+
        </button>
      </div>
    </div>
  );
}
