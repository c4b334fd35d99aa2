// The edit text dialog: the page as an image with its text lines as boxes; a paragraph is
// edited in place and applied through the text worker as a new revision of the document, so
// that the document's undo, redo and discard step through the edits.
import { useCallback, useEffect, useLayoutEffect, useRef, useState, type CSSProperties } from "react";
import type { PdfTextInspection, PdfTextParagraph, PdfTextReplacement, PdfTextRect } from "../engine/pageEngine";
import { currentLanguage, t, tt } from "../i18n/i18n";
import { PagePreview, type PreviewImage } from "../pdf/pagePreview";
import { createTextEditorClient } from "../pdfTools/documentClients";
import { confirm } from "../shell/dialogs";
import type { DocumentController } from "../workspace/documentController";
import { setEditTextActions, setEditTextState } from "./editTextState";
import "./editText.css";

const MAX_TEXT = 4000;

// The engine's and the worker client's sentences the dialog shows in Turkish; in the other
// languages they stay in English.
const TURKISH = new Map<string, string>([
    ["Open the password-protected PDF before editing its text.", "Metnini düzenlemeden önce parola korumalı PDF'yi açın."],
    ["Apply or remove the redaction marks first.", "Önce karartma işaretlerini uygulayın veya kaldırın."],
    ["This edit makes the digital signature invalid.", "Bu düzenleme dijital imzayı geçersiz kılar."],
    ["The edit was saved as page text outside the original accessibility tag.", "Düzenleme, özgün erişilebilirlik etiketinin dışında sayfa metni olarak kaydedildi."],
    ["This doesn't fit in the paragraph. Shorten it or turn on Fit to width.", "Bu metin paragrafa sığmıyor. Kısaltın veya Genişliğe sığdır seçeneğini açın."],
    ["Use a paragraph of at most 4,000 characters.", "En fazla 4.000 karakterlik bir paragraf kullanın."],
    ["Select a shorter paragraph.", "Daha kısa bir paragraf seçin."],
    ["Choose a valid PDF page.", "Geçerli bir PDF sayfası seçin."],
    ["Text editing currently supports unrotated PDF pages.", "Metin düzenleme şu anda yalnızca döndürülmemiş PDF sayfalarını destekliyor."],
    ["This page uses an unsupported coordinate transform.", "Bu sayfa desteklenmeyen bir koordinat dönüşümü kullanıyor."],
    ["Only horizontal, left-to-right text can be edited.", "Yalnızca yatay, soldan sağa metin düzenlenebilir."],
    ["The original font cannot encode this text reliably.", "Özgün yazı tipi bu metni güvenilir biçimde kodlayamıyor."],
    ["Hidden, clipped or transparent text is not supported.", "Gizli, kırpılmış veya saydam metin desteklenmiyor."],
    ["This text overlaps another text element.", "Bu metin başka bir metin öğesiyle çakışıyor."],
    ["This page has no editable text. Scanned pages require OCR.", "Bu sayfada düzenlenebilir metin yok. Taranmış sayfalar için OCR gerekir."],
    ["This PDF needs repair before its text can be changed safely.", "Bu PDF'nin metni güvenle değiştirilmeden önce onarılması gerekiyor."],
    ["XFA forms are not supported for text editing.", "XFA formları metin düzenleme için desteklenmiyor."],
    ["This page has too much content to process safely.", "Bu sayfada güvenle işlenemeyecek kadar çok içerik var."],
    ["This page has too much text to process safely.", "Bu sayfada güvenle işlenemeyecek kadar çok metin var."],
    ["Choose a PDF page before editing its text.", "Metnini düzenlemeden önce bir PDF sayfası seçin."],
    ["The selected text has changed. Select it again.", "Seçilen metin değişti. Yeniden seçin."],
    ["Enter a short, single-line replacement.", "Kısa, tek satırlık bir metin girin."],
    ["Complex-script text is not supported by this editor.", "Karmaşık yazı sistemli metin bu düzenleyicide desteklenmiyor."],
    ["The original font does not contain one or more replacement characters.", "Özgün yazı tipi yeni karakterlerden birini veya birkaçını içermiyor."],
    ["Editing took too long. Close the editor and try again.", "Düzenleme çok uzun sürdü. Düzenleyiciyi kapatıp yeniden deneyin."],
    ["The PDF editor couldn't start. Close it and try again.", "PDF düzenleyici başlatılamadı. Kapatıp yeniden deneyin."],
    ["The PDF editor returned an unreadable result. Close it and try again.", "PDF düzenleyici okunamayan bir sonuç döndürdü. Kapatıp yeniden deneyin."],
    ["The PDF editor is closed.", "PDF düzenleyici kapalı."],
    ["Couldn't edit this PDF.", "Bu PDF düzenlenemedi."],
    ["Choose a PDF smaller than 100 MB.", "100 MB'tan küçük bir PDF seçin."],
    ["This PDF could not be processed. It may be damaged. The original file has not changed.", "Bu PDF işlenemedi. Hasarlı olabilir. Özgün dosya değişmedi."],
  ]);

export function editorSentence(message: string): string {
  return currentLanguage() === "tr" ? (TURKISH.get(message) ?? message) : message;
}

const messageOf = (error: unknown) => editorSentence(error instanceof Error && error.message ? error.message : "Couldn't edit this PDF.");

// The text area's look from the line's font name.
export function editorFontStyle(fontName: string): Pick<CSSProperties, "fontFamily" | "fontWeight" | "fontStyle"> {
  const name = fontName.toLowerCase();
  const family = /times|serif|roman|cmr|georgia/.test(name) ? "serif" : /courier|mono/.test(name) ? "monospace" : "sans-serif";
  return {
    fontFamily: family,
    fontWeight: /bold|semibold|demi/.test(name) ? "bold" : "normal",
    fontStyle: /italic|oblique/.test(name) ? "italic" : "normal",
  };
}

interface Props {
  view: DocumentController;
  startPage: number;
  onClose: () => void;
}

interface Draft {
  line: PdfTextParagraph;
  text: string;
  caret: number;
}

export function EditPdfDialog({ view, startPage, onClose }: Props) {
  const client = useRef<ReturnType<typeof createTextEditorClient> | null>(null);
  const preview = useRef<PagePreview | null>(null);
  const startPosition = useRef(view.history.position);
  const loadedBytes = useRef<Uint8Array | null>(null);
  const [page, setPage] = useState(startPage);
  const [pageField, setPageField] = useState(String(startPage));
  const [inspection, setInspection] = useState<PdfTextInspection | null>(null);
  const [image, setImage] = useState<PreviewImage | null>(null);
  const [draft, setDraft] = useState<Draft | null>(null);
  const [fit, setFit] = useState(true);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState("");
  const [notice, setNotice] = useState("");
  const [changes, setChanges] = useState(0);
  const [, setTick] = useState(0);
  const area = useRef<HTMLTextAreaElement>(null);
  const imageBox = useRef<HTMLDivElement>(null);
  const [shownWidth, setShownWidth] = useState(0);
  const draftRef = useRef<Draft | null>(null);
  draftRef.current = draft;
  const busyRef = useRef(false);
  const alive = useRef(true);

  const countChanges = useCallback(() => setChanges(Math.max(0, view.history.position - startPosition.current)), [view]);

  // --- loading a page -------------------------------------------------------------------------
  const loadPage = useCallback(
    async (number: number, bytes: Uint8Array | null): Promise<boolean> => {
      const editor = client.current;
      const drawer = preview.current;
      const doc = view.doc;
      if (!editor || !drawer || !doc) return false;
      setBusy(true);
      busyRef.current = true;
      try {
        const data = bytes ?? (loadedBytes.current && number !== page ? null : (await view.freezeForTool()).bytes);
        const inspecting = data ? editor.inspect(data, number, doc.password ?? null) : editor.inspectPage(number);
        const drawing = (async () => {
          if (data) {
            await drawer.load(data);
            loadedBytes.current = data;
          }
          return drawer.render(number);
        })();
        const [found, drawn] = await Promise.all([inspecting, drawing]);
        if (!alive.current) {
          drawer.release(drawn);
          return false;
        }
        setImage((old) => {
          drawer.release(old);
          return drawn;
        });
        setInspection(found as PdfTextInspection);
        setPage(number);
        setPageField(String(number));
        setError("");
        return true;
      } catch (failure) {
        if (alive.current && !(failure instanceof Error && failure.message === "cancelled")) setError(messageOf(failure));
        setPageField(String(page));
        return false;
      } finally {
        busyRef.current = false;
        if (alive.current) setBusy(false);
      }
    },
    [view, page],
  );

  useEffect(() => {
    alive.current = true;
    client.current = createTextEditorClient();
    preview.current = new PagePreview();
    void loadPage(startPage, null);
    return () => {
      alive.current = false;
      client.current?.close();
      client.current = null;
      preview.current?.destroy();
      preview.current = null;
    };
    // Once, when the dialog opens.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  useEffect(
    () => () => {
      setImage((old) => {
        if (old) URL.revokeObjectURL(old.url);
        return null;
      });
    },
    [],
  );

  // --- applying a paragraph -------------------------------------------------------------------
  const apply = useCallback(async (): Promise<boolean> => {
    const pending = draftRef.current;
    const editor = client.current;
    if (!pending || !pending.line.editable || pending.text === pending.line.text) {
      if (pending) setDraft(null);
      return true;
    }
    if (!editor || busyRef.current) return false;
    setBusy(true);
    busyRef.current = true;
    try {
      const result = (await editor.replace(pending.line, pending.text, fit, page)) as PdfTextReplacement;
      const applied = await view.applyRevision(result.bytes, { page });
      if (!applied) throw new Error("Couldn't edit this PDF.");
      countChanges();
      setDraft(null);
      busyRef.current = false;
      await loadPage(page, result.bytes);
      const notes: string[] = [];
      if (result.notice) notes.push(editorSentence(result.notice));
      if (result.invalidatesSignature) notes.push(editorSentence("This edit makes the digital signature invalid."));
      if (result.fontSubstituted) notes.push(tt("Font used: {font}.", "Kullanılan yazı tipi: {font}.", { font: result.outputFontName }));
      setNotice(notes.join(" "));
      return true;
    } catch (failure) {
      setError(messageOf(failure));
      requestAnimationFrame(() => area.current?.focus());
      return false;
    } finally {
      busyRef.current = false;
      if (alive.current) setBusy(false);
    }
  }, [view, fit, page, loadPage, countChanges]);

  // --- the document history -------------------------------------------------------------------
  const history = useCallback(
    async (direction: "undo" | "redo") => {
      if (busyRef.current) return;
      if (direction === "undo" && view.history.position <= startPosition.current) return;
      if (direction === "redo" && !view.history.canRedo()) return;
      setDraft(null);
      await (direction === "undo" ? view.undo() : view.redo());
      countChanges();
      setNotice("");
      await loadPage(page, view.doc ? (await view.freezeForTool()).bytes : null);
    },
    [view, page, loadPage, countChanges],
  );

  const discard = useCallback(async () => {
    if (busyRef.current) return;
    const ok = await confirm(t("Discard all changes made in this edit session?", "Bu düzenleme oturumunda yapılan tüm değişiklikler atılsın mı?"), {
      ok: t("Discard changes", "Değişiklikleri at"),
      cancel: t("Cancel", "İptal"),
      danger: true,
    });
    if (!ok) return;
    setDraft(null);
    while (view.history.position > startPosition.current) {
      const before = view.history.position;
      await view.undo();
      if (view.history.position >= before) break;
    }
    countChanges();
    setNotice("");
    await loadPage(page, view.doc ? (await view.freezeForTool()).bytes : null);
  }, [view, page, loadPage, countChanges]);

  // The owner's side: the save applies the pending paragraph first, undo and redo step the history.
  useEffect(() => {
    setEditTextActions({ undo: () => void history("undo"), redo: () => void history("redo"), commit: apply });
    view.reviewChanges(apply);
  }, [history, apply, view]);

  useEffect(() => {
    setEditTextState({
      open: true,
      page,
      lines: (inspection?.lines ?? []).map((l) => ({ id: l.id, text: l.text, editable: l.editable, ...(l.reason ? { reason: l.reason } : {}) })),
      selected: draft?.line.id ?? null,
      changes,
      busy,
      error,
      notice,
    });
  });

  // --- keys -------------------------------------------------------------------------------------
  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      const mod = /Mac/.test(navigator.platform) ? event.metaKey : event.ctrlKey;
      const inField = event.target instanceof HTMLInputElement || event.target instanceof HTMLTextAreaElement;
      if (event.key === "Escape") {
        event.preventDefault();
        event.stopImmediatePropagation();
        if (draftRef.current) {
          setDraft(null);
          setError("");
        } else if (!busyRef.current) onClose();
        return;
      }
      if (mod && event.key === "Enter") {
        event.preventDefault();
        void apply();
        return;
      }
      if (!mod || inField || event.altKey) return;
      const key = event.key.toLowerCase();
      if (key === "z" && !event.shiftKey) {
        event.preventDefault();
        void history("undo");
      } else if (key === "y" || (key === "z" && event.shiftKey)) {
        event.preventDefault();
        void history("redo");
      }
    };
    window.addEventListener("keydown", onKey, true);
    return () => window.removeEventListener("keydown", onKey, true);
  }, [apply, history, onClose]);

  // A click outside the editor while a changed paragraph is pending waits for it to apply.
  useEffect(() => {
    const onDown = (event: PointerEvent) => {
      const pending = draftRef.current;
      if (!pending || pending.text === pending.line.text) return;
      const target = event.target as HTMLElement | null;
      if (!target || area.current?.contains(target)) return;
      event.preventDefault();
      event.stopPropagation();
      const swallow = (e: Event) => {
        e.preventDefault();
        e.stopPropagation();
      };
      window.addEventListener("click", swallow, { capture: true, once: true });
      setTimeout(() => window.removeEventListener("click", swallow, { capture: true }), 500);
      const { clientX, clientY } = event;
      const onLine = target.closest(".edit-text-line") !== null;
      void apply().then((ok) => {
        if (!ok) return;
        // A line box is found again where it was clicked: the page was drawn anew.
        requestAnimationFrame(() => {
          const again = onLine ? document.elementFromPoint(clientX, clientY)?.closest(".edit-text-line") : target;
          if (again?.isConnected) again.dispatchEvent(new MouseEvent("click", { bubbles: true, cancelable: true, clientX, clientY }));
        });
      });
    };
    window.addEventListener("pointerdown", onDown, true);
    return () => window.removeEventListener("pointerdown", onDown, true);
  }, [apply]);

  useLayoutEffect(() => {
    const box = imageBox.current;
    if (!box) return;
    const measure = () => setShownWidth(box.clientWidth);
    measure();
    const observer = new ResizeObserver(measure);
    observer.observe(box);
    return () => observer.disconnect();
  }, [image]);

  useEffect(() => {
    const textarea = area.current;
    if (!textarea || !draft) return;
    if (document.activeElement !== textarea) {
      textarea.focus();
      textarea.setSelectionRange(draft.caret, draft.caret);
    }
  }, [draft]);

  // --- choosing a line ------------------------------------------------------------------------
  const choose = async (line: PdfTextParagraph, event: React.MouseEvent) => {
    if (busyRef.current) return;
    // The caret at the clicked character: the line under the pointer, and the share of its width.
    const box = (event.currentTarget as HTMLElement).getBoundingClientRect();
    const y = (event.clientY - box.top) / Math.max(1, box.height);
    const x = (event.clientX - box.left) / scale + line.rect.x;
    if (!(await apply())) return;
    if (!line.editable) return;
    const lines = line.text.split("\n");
    const index = Math.min(lines.length - 1, Math.max(0, Math.floor(y * lines.length)));
    const rect = line.lineRects[index] ?? line.rect;
    const share = Math.min(1, Math.max(0, (x - rect.x) / Math.max(1, rect.width)));
    let caret = Math.round(share * lines[index].length);
    for (let i = 0; i < index; i++) caret += lines[i].length + 1;
    setError("");
    setNotice("");
    setDraft({ line, text: line.text, caret });
  };

  const goTo = async (number: number) => {
    const count = inspection?.pageCount ?? view.doc?.pageCount ?? 1;
    if (!Number.isInteger(number) || number < 1 || number > count) {
      setPageField(String(page));
      return;
    }
    if (!(await apply())) return;
    setDraft(null);
    await loadPage(number, null);
  };

  const bounds: PdfTextRect = inspection?.bounds ?? { x: 0, y: 0, width: image?.width ?? 1, height: image?.height ?? 1 };
  const scale = shownWidth > 0 && image ? shownWidth / image.width : 1;
  const place = (r: PdfTextRect): CSSProperties => ({
    left: (r.x - bounds.x) * scale,
    top: (r.y - bounds.y) * scale,
    width: r.width * scale,
    height: r.height * scale,
  });
  const pageCount = inspection?.pageCount ?? view.doc?.pageCount ?? 1;
  const canUndo = view.history.position > startPosition.current;
  const canRedo = view.history.canRedo();

  return (
    <div className="notice-dialog-backdrop tool-dialog-backdrop">
      <div className="notice-dialog tool-dialog edit-text-dialog" role="dialog" aria-modal="true" aria-label={t("Edit text", "Metni düzenle")} dir="auto">
        <h2>{t("Edit text", "Metni düzenle")}</h2>
        <div className="edit-text-bar">
          <button type="button" disabled={busy || page <= 1} onClick={() => void goTo(page - 1)}>
            {t("Previous page", "Önceki sayfa")}
          </button>
          <input
            className="edit-text-page"
            aria-label={t("Page number", "Sayfa numarası")}
            value={pageField}
            inputMode="numeric"
            onChange={(e) => setPageField(e.target.value)}
            onKeyDown={(e) => {
              if (e.key === "Enter") void goTo(Number(pageField));
            }}
            onBlur={() => void goTo(Number(pageField))}
          />
          <span>/ {pageCount}</span>
          <button type="button" disabled={busy || page >= pageCount} onClick={() => void goTo(page + 1)}>
            {t("Next page", "Sonraki sayfa")}
          </button>
          <label className="edit-text-fit">
            <input type="checkbox" checked={fit} onChange={(e) => setFit(e.target.checked)} />
            {t("Fit to original width", "Özgün genişliğe sığdır")}
          </label>
          <button type="button" disabled={busy || !canUndo} onClick={() => void history("undo").then(() => setTick((n) => n + 1))}>
            {t("Undo", "Geri al")}
          </button>
          <button type="button" disabled={busy || !canRedo} onClick={() => void history("redo").then(() => setTick((n) => n + 1))}>
            {t("Redo", "Yinele")}
          </button>
          <span className="edit-text-changes">{tt("{n} changes", "{n} değişiklik", { n: changes })}</span>
          <button type="button" disabled={busy || changes === 0} onClick={() => void discard()}>
            {t("Discard changes", "Değişiklikleri at")}
          </button>
        </div>
        {inspection?.unsupportedReason ? <p className="tool-dialog-note edit-text-notice">{editorSentence(inspection.unsupportedReason)}</p> : null}
        {notice ? <p className="tool-dialog-note edit-text-notice">{notice}</p> : null}
        {error ? (
          <p className="tool-dialog-error edit-text-error" role="alert">
            {error}
          </p>
        ) : null}
        <div className="edit-text-stage">
          {image ? (
            <div ref={imageBox} className="edit-text-page-image" style={{ aspectRatio: `${image.width} / ${image.height}` }}>
              <img src={image.url} alt="" draggable={false} />
              {(inspection?.lines ?? []).map((line) =>
                draft?.line.id === line.id ? null : (
                  <button
                    type="button"
                    key={`${line.id} ${line.text}`}
                    className={`edit-text-line${line.editable ? "" : " locked"}`}
                    data-line={line.id}
                    style={place(line.rect)}
                    title={line.editable ? line.text : editorSentence(line.reason ?? "")}
                    aria-label={line.text}
                    onClick={(e) => void choose(line, e)}
                  />
                ),
              )}
              {draft ? (
                <textarea
                  ref={area}
                  className="edit-text-area"
                  maxLength={MAX_TEXT}
                  value={draft.text}
                  spellCheck={false}
                  style={{
                    ...place({ ...draft.line.rect, height: Math.max(draft.line.rect.height, (draft.text.split("\n").length * (draft.line.lineGap || 1.2 * draft.line.fontSize))) }),
                    ...editorFontStyle(draft.line.fontName),
                    fontSize: draft.line.fontSize * scale,
                    lineHeight: `${(draft.line.lineGap || 1.2 * draft.line.fontSize) * scale}px`,
                  }}
                  onChange={(e) => setDraft({ ...draft, text: e.target.value.slice(0, MAX_TEXT) })}
                />
              ) : null}
            </div>
          ) : (
            <p className="tool-dialog-note">{t("Opening PDF editor…", "PDF düzenleyici açılıyor…")}</p>
          )}
        </div>
        <div className="confirm-dialog-buttons">
          <button type="button" disabled={busy || !draft} onClick={() => void apply()}>
            {t("Done", "Bitti")}
          </button>
          <button type="button" className="tool-dialog-close" disabled={busy} onClick={onClose}>
            {t("Close", "Kapat")}
          </button>
        </div>
      </div>
    </div>
  );
}
