// The workspace on screen: the top bar with its tabs and actions, the panes of the split view,
// and each document view in its pane.
import { useEffect, useRef, useState, useSyncExternalStore } from "react";
import type { Workspace } from "./workspace";
import type { DocumentController } from "./documentController";
import { TabStrip } from "./TabStrip";
import { Reader } from "../viewer/Reader";
import { FindBox } from "../find/FindBox";
import { LibraryHome } from "../library/LibraryHome";
import { showOlderWorkspace } from "../snapshots/OlderWorkspace";
import { Menu, type MenuEntry } from "../ui/Menu";
import { t } from "../i18n/i18n";
import { useLanguage } from "../i18n/LanguageProvider";
import { LANGUAGES } from "../i18n/languages";
import { appearance, stageOf, subscribeAppearance } from "../shell/appearance";
import { emitPageEvent } from "../shell/pageEvents";
import { firstUri } from "./links";
import { repaintCanvases } from "./repaintCanvases";
import { linkOf, zoteroAvailable } from "../zotero/zotero";
import { ConvertPanel, setConvertPanel, useConvertPanelOpen } from "../export/ConvertPanel";
import { UpdateCard } from "../updates/UpdateViews";
import { makeDefaultReader, MAKE_DEFAULT_FAILED, useDefaultReaderStatus } from "../updates/defaultReader";

function useView(view: DocumentController) {
  useSyncExternalStore(
    (listener) => view.subscribe(listener),
    () => view.snapshotVersion,
  );
}

function SaveButton({ view }: { view: DocumentController }) {
  useView(view);
  const saving = view.busy && view.status !== "saved";
  const label = view.protected ? t("Not stored", "Saklanmıyor") : saving ? t("Saving…", "Kaydediliyor…") : t("Save", "Kaydet");
  return (
    <button
      type="button"
      className="save-button"
      data-tooltip={view.protected ? t("Password-protected PDFs are not stored in Tarvik.", "Parola korumalı PDF'ler Tarvik'te saklanmaz.") : t("Save this document (Ctrl+S)", "Bu belgeyi kaydet (Ctrl+S)")}
      onClick={() => void view.save()}
    >
      {label}
    </button>
  );
}

function ZoteroButton({ workspace, view }: { workspace: Workspace; view: DocumentController | undefined }) {
  useSyncExternalStore(
    (listener) => (view ? view.subscribe(listener) : () => undefined),
    () => view?.snapshotVersion ?? 0,
  );
  const linked = linkOf(view?.doc?.contentHash) !== null;
  return (
    <button
      type="button"
      className="zotero-button"
      data-tooltip={
        linked
          ? t("Zotero: cite this paper, save it to Zotero, or open another", "Zotero: bu makaleye atıf yapın, Zotero'ya kaydedin veya başka birini açın")
          : t("Zotero: save this PDF to Zotero or open one from your library", "Zotero: bu PDF'i Zotero'ya kaydedin veya kitaplığınızdan birini açın")
      }
      onClick={() => workspace.action("zoteroOpen")}
    >
      Zotero
    </button>
  );
}

function ConvertButton({ workspace, view }: { workspace: Workspace; view: DocumentController }) {
  const open = useConvertPanelOpen();
  return (
    <div className="convert-wrap">
      <button type="button" className="convert-button" aria-expanded={open} disabled={workspace.review !== null} onClick={() => setConvertPanel(!open)}>
        {t("Convert", "Dönüştür")}
      </button>
      {open ? <ConvertPanel workspace={workspace} view={view} /> : null}
    </div>
  );
}

function TopBar({ workspace }: { workspace: Workspace }) {
  const focused = workspace.focused;
  const [moreOpen, setMoreOpen] = useState(false);
  const reviewing = workspace.review !== null;
  const look = useSyncExternalStore(subscribeAppearance, appearance);
  const stage = stageOf(look.theme, look.night);
  const { language } = useLanguage();
  const hasDocument = focused?.doc !== null && focused?.doc !== undefined;
  const onHome = focused !== undefined && focused === workspace.home;
  const leftBar = focused?.viewer.leftBar ?? false;
  const reader = useDefaultReaderStatus();
  const makeDefault = async () => {
    try {
      const status = await makeDefaultReader();
      if (status.isDefault) workspace.focused?.showMessage(t("Tarvik opens your PDFs", "PDF'lerinizi Tarvik açar"));
    } catch {
      workspace.showAlert(MAKE_DEFAULT_FAILED());
    }
  };
  const entries: MenuEntry[] = [
    ...(window.quenlowPdfDesktop?.account ? [{ kind: "item", label: t("Account", "Hesap"), onSelect: () => workspace.action("account") } as MenuEntry] : []),
    ...(hasDocument
      ? [
          { kind: "item", label: t("Export, convert, or recognise", "Dışa aktar, dönüştür veya tanı"), disabled: reviewing, onSelect: () => setConvertPanel(true) } as MenuEntry,
          { kind: "item", label: t("Present", "Sunum yap"), shortcut: "Ctrl+Shift+L", onSelect: () => workspace.action("present") } as MenuEntry,
          {
            kind: "group",
            label: t("Panel layout", "Panel düzeni"),
            items: [
              { kind: "item", label: t("Left bar", "Sol çubuk"), shortcut: "Ctrl+Shift+1", checked: leftBar, onSelect: () => workspace.action("leftBar") },
              { kind: "item", label: t("Right bar", "Sağ çubuk"), shortcut: "Ctrl+Shift+2", checked: false, onSelect: () => workspace.action("rightBar") },
            ],
          } as MenuEntry,
          { kind: "item", label: t("Document info", "Belge bilgileri"), onSelect: () => workspace.action("info") } as MenuEntry,
          { kind: "separator" } as MenuEntry,
        ]
      : []),
    ...(reader.supported && !reader.isDefault
      ? [{ kind: "item", label: t("Make Tarvik the default", "Tarvik'i varsayılan yap"), onSelect: () => void makeDefault() } as MenuEntry]
      : []),
    {
      kind: "group",
      label: t("Language", "Dil"),
      items: LANGUAGES.map((l) => ({ kind: "item", label: l.name, checked: language === l.code, onSelect: () => workspace.action(`language:${l.code}`) })),
    },
    { kind: "item", label: t("Settings", "Ayarlar"), shortcut: "Ctrl+,", onSelect: () => workspace.action("settings") },
    { kind: "separator" },
    { kind: "item", label: t("Help", "Yardım"), onSelect: () => workspace.action("help") },
    { kind: "item", label: t("Keyboard shortcuts", "Klavye kısayolları"), shortcut: "?", onSelect: () => workspace.action("shortcuts") },
    { kind: "item", label: t("Send feedback", "Geri bildirim gönder"), onSelect: () => workspace.action("feedback") },
    { kind: "item", label: t("What's new", "Yenilikler"), onSelect: () => workspace.action("whatsnew") },
    ...(onHome
      ? [{ kind: "separator" } as MenuEntry, { kind: "item", label: t("Clear library", "Kitaplığı temizle"), danger: true, onSelect: () => emitPageEvent("tarvik:clear-library") } as MenuEntry]
      : []),
  ];
  return (
    <header className="topbar" data-chrome data-tarvik-drag-region="deep">
      <TabStrip workspace={workspace} />
      <div className="topbar-actions">
        {focused && hasDocument ? <FindBox key={`${focused.id}:${focused.opening}`} view={focused} /> : null}
        {focused && hasDocument ? <SaveButton view={focused} /> : null}
        {zoteroAvailable() ? <ZoteroButton key={focused?.id ?? ""} workspace={workspace} view={focused} /> : null}
        {focused && hasDocument ? (
          <button type="button" className="print-button" data-tooltip={t("Print (Ctrl+P)", "Yazdır (Ctrl+P)")} onClick={() => workspace.action("print")}>
            {t("Print", "Yazdır")}
          </button>
        ) : null}
        {focused && hasDocument ? (
          <button type="button" className="share-button" data-tooltip={t("Share PDF", "PDF'yi paylaş")} onClick={() => workspace.action("share")}>
            {t("Share", "Paylaş")}
          </button>
        ) : null}
        {focused && hasDocument ? <ConvertButton workspace={workspace} view={focused} /> : null}
        {hasDocument ? (
          <div className="appearance-buttons" role="group" aria-label={t("Reading appearance", "Okuma görünümü")}>
            {[t("Light", "Açık"), t("Dark-Half", "Yarı koyu"), t("Dark-Full", "Tam koyu")].map((label, i) => (
              <button key={i} type="button" aria-pressed={stage === i} onClick={() => workspace.action(`appearance:${i}`)}>
                {label}
              </button>
            ))}
          </div>
        ) : null}
        <div className="more">
          <button type="button" aria-haspopup="menu" aria-expanded={moreOpen} onClick={() => setMoreOpen(!moreOpen)}>
            {t("More", "Diğer")}
          </button>
          {moreOpen ? <Menu label={t("More", "Diğer")} entries={entries} onClose={() => setMoreOpen(false)} className="more-menu" /> : null}
        </div>
      </div>
    </header>
  );
}

function DocumentPane({ workspace, view, shown, ready }: { workspace: Workspace; view: DocumentController; shown: boolean; ready: boolean }) {
  useView(view);
  const focused = workspace.focusedId === view.id;
  const home = view.doc === null && !view.loading;
  const element = useRef<HTMLDivElement>(null);
  const wasShown = useRef(shown);
  useEffect(() => {
    const again = shown && !wasShown.current;
    wasShown.current = shown;
    const root = element.current;
    if (!again || !root) return;
    const frame = requestAnimationFrame(() => repaintCanvases(root));
    return () => cancelAnimationFrame(frame);
  }, [shown]);
  return (
    <div ref={element} className={`document-view${focused ? " focused" : ""}`} hidden={!shown} data-view={view.id} onPointerDown={() => !focused && workspace.focus(view.id)}>
      {view.errorBar ? (
        <div className="error-bar" role="alert">
          <span>{view.errorBar}</span>
          <button type="button" onClick={() => view.clearNotice()}>
            {t("Close", "Kapat")}
          </button>
        </div>
      ) : null}
      {view.message ? (
        <div className="message-bar transient" role="status">
          {view.message}
        </div>
      ) : null}
      {view.olderWorkspace ? (
        <div className="message-bar">
          <button type="button" onClick={() => showOlderWorkspace(view.olderWorkspace!)}>
            {t("Older saved workspace", "Eski kayıtlı çalışma alanı")}
          </button>
        </div>
      ) : null}
      {home ? (
        shown ? <LibraryHome workspace={workspace} view={view} /> : null
      ) : view.loading && !view.doc ? (
        <p className="display-loading">{t("Opening…", "Açılıyor…")}</p>
      ) : view.doc ? (
        <Reader view={view} ready={ready} focused={focused} syncScroll={workspace.split?.sync === true} fullscreen={() => workspace.action("fullscreen")} />
      ) : null}
      {view.doc && shown ? <UpdateCard /> : null}
    </div>
  );
}

function PaneBar({ workspace, pane }: { workspace: Workspace; pane: "first" | "second" }) {
  const split = workspace.split!;
  const id = split[pane];
  const view = workspace.view(id);
  const base = view?.cloneOf ?? id;
  return (
    <div className="pane-bar" data-chrome>
      <select aria-label={t("Document in this pane", "Bu bölmedeki belge")} value={base} onChange={(e) => workspace.choosePaneDocument(pane, e.target.value)}>
        {workspace.tabs.map((v) => (
          <option key={v.id} value={v.id}>
            {v.name}
          </option>
        ))}
      </select>
      <label>
        <input type="checkbox" checked={split.sync} onChange={(e) => workspace.setSync(e.target.checked)} />
        {t("Synchronise scrolling", "Kaydırmayı eşitle")}
      </label>
      <button type="button" onClick={() => workspace.closeSplit()}>
        {t("Close split view", "Bölünmüş görünümü kapat")}
      </button>
    </div>
  );
}

function Divider({ workspace }: { workspace: Workspace }) {
  const split = workspace.split!;
  const dragging = useRef(false);
  const rtl = document.documentElement.dir === "rtl";
  return (
    <div
      className={`split-divider ${split.direction}`}
      role="separator"
      tabIndex={0}
      aria-orientation={split.direction === "side" ? "vertical" : "horizontal"}
      aria-valuemin={20}
      aria-valuemax={80}
      aria-valuenow={Math.round(split.ratio * 100)}
      onDoubleClick={() => workspace.setSplitRatio(0.5)}
      onKeyDown={(e) => {
        const grow = split.direction === "side" ? (rtl ? "ArrowLeft" : "ArrowRight") : "ArrowDown";
        const shrink = split.direction === "side" ? (rtl ? "ArrowRight" : "ArrowLeft") : "ArrowUp";
        if (e.key === grow) workspace.setSplitRatio(split.ratio + 0.05);
        else if (e.key === shrink) workspace.setSplitRatio(split.ratio - 0.05);
        else if (e.key === "Home") workspace.setSplitRatio(0.5);
        else return;
        e.preventDefault();
      }}
      onPointerDown={(e) => {
        dragging.current = true;
        (e.currentTarget as HTMLElement).setPointerCapture?.(e.pointerId);
      }}
      onPointerMove={(e) => {
        if (!dragging.current) return;
        const box = (e.currentTarget.parentElement as HTMLElement).getBoundingClientRect();
        let ratio = split.direction === "side" ? (e.clientX - box.left) / box.width : (e.clientY - box.top) / box.height;
        if (split.direction === "side" && rtl) ratio = 1 - ratio;
        workspace.setSplitRatio(ratio);
      }}
      onPointerUp={() => {
        dragging.current = false;
      }}
    />
  );
}

export function WorkspaceView({ workspace }: { workspace: Workspace }) {
  useSyncExternalStore(
    (listener) => workspace.subscribe(listener),
    () => workspace.snapshotVersion,
  );
  useLanguage();
  const [dragging, setDragging] = useState(false);

  useEffect(() => {
    let depth = 0;
    let inside = false;
    const carries = (e: DragEvent) => {
      const types = Array.from(e.dataTransfer?.types ?? []);
      return !inside && (types.includes("Files") || types.includes("text/uri-list") || types.includes("text/plain"));
    };
    const onStart = () => {
      inside = true;
    };
    const onEnd = () => {
      inside = false;
    };
    const onEnter = (e: DragEvent) => {
      if (!carries(e)) return;
      depth++;
      setDragging(true);
    };
    const onLeave = (e: DragEvent) => {
      if (!carries(e)) return;
      depth = Math.max(0, depth - 1);
      if (depth === 0) setDragging(false);
    };
    const onOver = (e: DragEvent) => {
      if (carries(e)) e.preventDefault();
    };
    const onDrop = (e: DragEvent) => {
      depth = 0;
      setDragging(false);
      if (inside || e.defaultPrevented) return;
      const data = e.dataTransfer;
      if (!data) return;
      e.preventDefault();
      const files = Array.from(data.files ?? []);
      if (files.length > 0) {
        void workspace.openFiles(files);
        return;
      }
      const text = firstUri(data.getData("text/uri-list")) ?? data.getData("text/plain");
      if (!text || !workspace.openLinkText(text)) workspace.showAlert(t("Drop a PDF file or a link to a PDF.", "Bir PDF dosyası veya bir PDF bağlantısı bırakın."));
    };
    const onPaste = (e: ClipboardEvent) => {
      const target = e.target as HTMLElement | null;
      if (target && (target instanceof HTMLInputElement || target instanceof HTMLTextAreaElement || target.isContentEditable)) return;
      const text = e.clipboardData?.getData("text/plain") ?? "";
      if (workspace.openLinkText(text)) e.preventDefault();
    };
    document.addEventListener("dragstart", onStart);
    document.addEventListener("dragend", onEnd);
    window.addEventListener("dragenter", onEnter);
    window.addEventListener("dragleave", onLeave);
    window.addEventListener("dragover", onOver);
    window.addEventListener("drop", onDrop);
    document.addEventListener("paste", onPaste);
    return () => {
      document.removeEventListener("dragstart", onStart);
      document.removeEventListener("dragend", onEnd);
      window.removeEventListener("dragenter", onEnter);
      window.removeEventListener("dragleave", onLeave);
      window.removeEventListener("dragover", onOver);
      window.removeEventListener("drop", onDrop);
      document.removeEventListener("paste", onPaste);
    };
  }, [workspace]);

  const split = workspace.split;
  const ready = workspace.readyViews();
  const views = workspace.allViews();
  const shownIds = split ? [split.first, split.second] : [workspace.focusedId];
  const paneOf = (view: DocumentController) => (
    <DocumentPane key={view.id} workspace={workspace} view={view} shown={shownIds.includes(view.id)} ready={ready.has(view.id)} />
  );
  return (
    <main className="workspace">
      <TopBar workspace={workspace} />
      {workspace.alert ? (
        <div className="error-bar workspace-alert" role="alert">
          <span>{workspace.alert}</span>
          <button
            type="button"
            onClick={() => {
              workspace.alert = null;
              workspace.reportState(workspace.focused ?? workspace.ensureHome());
            }}
          >
            {t("Close", "Kapat")}
          </button>
        </div>
      ) : null}
      {split ? (
        <div className={`split ${split.direction}`} style={{ ["--ratio" as string]: String(split.ratio) }}>
          <div className="pane first">
            <PaneBar workspace={workspace} pane="first" />
            {views.filter((v) => v.id === split.first).map(paneOf)}
          </div>
          <Divider workspace={workspace} />
          <div className="pane second">
            <PaneBar workspace={workspace} pane="second" />
            {views.filter((v) => v.id === split.second).map(paneOf)}
          </div>
          <div hidden>{views.filter((v) => v.id !== split.first && v.id !== split.second).map(paneOf)}</div>
        </div>
      ) : (
        <div className="pane single">{views.map(paneOf)}</div>
      )}
      {dragging ? (
        <div className="drop-overlay" aria-hidden="true">
          {t("Drop a PDF or link to open", "Açmak için bir PDF veya bağlantı bırakın")}
        </div>
      ) : null}
    </main>
  );
}
