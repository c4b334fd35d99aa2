// The Convert panel of the top bar: the document to Word (or a Google document), Markdown,
// plain text or an image of the current page, with or without its notes and highlights; and
// the other tools that make a changed copy.
import { useEffect, useRef, useState, useSyncExternalStore } from "react";
import type { DocumentController } from "../workspace/documentController";
import type { Workspace } from "../workspace/workspace";
import { t } from "../i18n/i18n";
import { captureSnapshot } from "../snapshots/SnapshotPanel";
import { openExportDialog } from "./openExport";
import "./export.css";

type Target = "word" | "md" | "txt" | "png";

// Whether the panel is open: the Convert button and the More menu's entry both open it.
const listeners = new Set<() => void>();
let open = false;
export function setConvertPanel(next: boolean): void {
  open = next;
  for (const l of Array.from(listeners)) l();
}
const subscribe = (l: () => void) => {
  listeners.add(l);
  return () => listeners.delete(l);
};
export const useConvertPanelOpen = () => useSyncExternalStore(subscribe, () => open);

interface Cloud {
  status(provider?: string): Promise<unknown>;
}

export function ConvertPanel({ workspace, view }: { workspace: Workspace; view: DocumentController }) {
  const [target, setTarget] = useState<Target>("word");
  const [word, setWord] = useState<"docx" | "google-doc">("docx");
  const [menu, setMenu] = useState(false);
  const [includeNotes, setIncludeNotes] = useState(true);
  const [googleConnected, setGoogleConnected] = useState(false);
  const panel = useRef<HTMLDivElement>(null);

  useEffect(() => {
    const c = (window.quenlowPdfDesktop as unknown as { cloud?: Cloud } | undefined)?.cloud;
    if (!c) return;
    let live = true;
    c.status("google")
      .then((s) => live && setGoogleConnected((s as { connected?: unknown } | null)?.connected === true))
      .catch(() => undefined);
    return () => {
      live = false;
    };
  }, []);

  // A press outside, or Escape, closes the panel.
  useEffect(() => {
    const outside = (e: PointerEvent) => {
      const element = panel.current;
      if (element && !element.contains(e.target as Node) && !(e.target as Element | null)?.closest?.(".convert-button")) setConvertPanel(false);
    };
    const key = (e: KeyboardEvent) => e.key === "Escape" && setConvertPanel(false);
    window.addEventListener("pointerdown", outside, true);
    window.addEventListener("keydown", key);
    return () => {
      window.removeEventListener("pointerdown", outside, true);
      window.removeEventListener("keydown", key);
    };
  }, []);

  const button =
    target === "word"
      ? word === "google-doc"
        ? t("Export to Google Doc…", "Google Dokümanına aktar…")
        : t("Export to Word (DOCX)…", "Word'e aktar (DOCX)…")
      : target === "md"
        ? t("Export to Markdown (MD)…", "Markdown'a aktar (MD)…")
        : target === "txt"
          ? t("Export to plain text (TXT)…", "Düz metne aktar (TXT)…")
          : t("Export to image (PNG)…", "Görüntüye aktar (PNG)…");

  const go = async () => {
    setConvertPanel(false);
    if (target === "png") {
      view.snapshotPanel = true;
      view.changed();
      const problem = await captureSnapshot(view, view.viewer.page);
      if (problem) view.showMessage(problem);
      return;
    }
    void openExportDialog(view, target === "word" ? word : target, includeNotes);
  };

  const radio = (value: Target, label: React.ReactNode) => (
    <label>
      <input type="radio" name="convert-target" checked={target === value} onChange={() => setTarget(value)} />
      {label}
    </label>
  );

  return (
    <div ref={panel} className="convert-panel" role="dialog" aria-label={t("Convert", "Dönüştür")} data-chrome>
      <fieldset>
        <legend>{t("Export PDF to", "PDF'yi şuna aktar")}</legend>
        <div className="convert-word">
          {radio("word", <>{t("Word", "Word")} ({word === "google-doc" ? "Google Doc" : "DOCX"})</>)}
          <button type="button" className="convert-word-choice" aria-haspopup="menu" aria-expanded={menu} aria-label={t("Word", "Word")} onClick={() => setMenu(!menu)}>
            ▾
          </button>
          {menu ? (
            <div className="convert-word-menu" role="menu">
              <button
                type="button"
                role="menuitemradio"
                aria-checked={word === "docx"}
                onClick={() => {
                  setWord("docx");
                  setTarget("word");
                  setMenu(false);
                }}
              >
                DOCX
              </button>
              <button
                type="button"
                role="menuitemradio"
                aria-checked={word === "google-doc"}
                onClick={() => {
                  setWord("google-doc");
                  setTarget("word");
                  setMenu(false);
                }}
              >
                {googleConnected ? "Google Doc" : t("Connect Google Drive…", "Google Drive'ı bağla…")}
              </button>
            </div>
          ) : null}
        </div>
        {radio("md", t("Markdown", "Markdown"))}
        {radio("txt", t("Plain text", "Düz metin"))}
        {radio("png", t("Image of this page", "Bu sayfanın görüntüsü"))}
      </fieldset>
      <fieldset className="convert-area">
        <legend>{t("Convert an area", "Bir alanı dönüştür")}</legend>
        <button
          type="button"
          onClick={() => {
            setConvertPanel(false);
            view.viewer.armCapture("convert");
          }}
        >
          {t("Drag an area", "Bir alan sürükleyin")}
        </button>
        <button
          type="button"
          onClick={() => {
            setConvertPanel(false);
            void import("../viewer/AreaCapture").then((m) => m.openAreaConversion(view, view.viewer.page));
          }}
        >
          {t("Whole page", "Tüm sayfa")}
        </button>
      </fieldset>
      <label>
        <input type="checkbox" checked={includeNotes} onChange={(e) => setIncludeNotes(e.target.checked)} />
        {t("Include notes and highlights", "Notları ve vurguları ekle")}
      </label>
      <div className="export-actions">
        <button type="button" className="primary convert-go" onClick={() => void go()}>
          {button}
        </button>
      </div>
      <h3>{t("Other options", "Diğer seçenekler")}</h3>
      <div className="convert-other">
        <button
          type="button"
          onClick={() => {
            setConvertPanel(false);
            workspace.action("compress");
          }}
        >
          {t("Compress a PDF", "PDF sıkıştır")}
        </button>
        <button
          type="button"
          onClick={() => {
            setConvertPanel(false);
            workspace.action("pdfua");
          }}
        >
          {t("PDF/UA accessibility", "PDF/UA erişilebilirlik")}
        </button>
      </div>
    </div>
  );
}
