// The tab strip: one tab per document, the library home, reordering, the list and split menus,
// and a context menu per tab.
import { useEffect, useRef, useState } from "react";
import type { Workspace } from "./workspace";
import type { DocumentController } from "./documentController";
import { t, tt, currentLanguage } from "../i18n/i18n";
import { Menu, type MenuEntry } from "../ui/Menu";

const TAB_TYPE = "application/x-quenlow-tab";

export function TabStrip({ workspace }: { workspace: Workspace }) {
  const list = useRef<HTMLDivElement>(null);
  const [overflow, setOverflow] = useState(false);
  const [menu, setMenu] = useState<{ kind: "tab" | "list" | "split"; id?: string; x: number; y: number } | null>(null);
  const focused = workspace.focused;
  const focusedBase = focused?.cloneOf ? workspace.view(focused.cloneOf) : focused;

  // Overflow is measured when the strip or its row of tabs changes size, outside React's
  // commits: measuring after every render let "Close other tabs" over many tabs chain renders.
  const row = useRef<HTMLDivElement>(null);
  useEffect(() => {
    const element = list.current;
    if (!element || !row.current) return;
    const measure = () => setOverflow(element.scrollWidth > element.clientWidth + 1);
    const observer = new ResizeObserver(measure);
    observer.observe(element);
    observer.observe(row.current);
    return () => observer.disconnect();
  }, []);


  const rtl = currentLanguage() === "ar";
  const tabMenu = (view: DocumentController): MenuEntry[] => [
    { kind: "item", label: t("Rename in library", "Kitaplıkta yeniden adlandır"), disabled: view.status !== "saved", onSelect: () => void workspace.renameFocused(view.id) },
    { kind: "item", label: t("Close tab", "Sekmeyi kapat"), onSelect: () => void workspace.closeTab(view.id) },
    { kind: "item", label: t("Close other tabs", "Diğer sekmeleri kapat"), onSelect: () => void workspace.closeOthers(view.id) },
    { kind: "item", label: t("Close tabs to the right", "Sağdaki sekmeleri kapat"), onSelect: () => void workspace.closeToTheRight(view.id) },
  ];

  return (
    <div
      className="document-tabs"
      role="tablist"
      aria-label={t("Open documents", "Açık belgeler")}
      onDoubleClick={(e) => {
        if (e.target === e.currentTarget || (e.target as HTMLElement).classList.contains("document-tab-list")) {
          void window.quenlowPdfDesktop?.toggleMaximize();
        }
      }}
    >
      <button
        type="button"
        role="tab"
        className="library-tab"
        aria-selected={focused !== undefined && focused === workspace.home}
        onClick={() => workspace.showLibrary()}
      >
        {t("Library", "Kitaplık")}
      </button>
      {/* The scroll buttons keep their place while hidden, so showing them never changes the
          width that decides whether they show. */}
      <button
        type="button"
        className="tab-scroll"
        hidden={!overflow}
        aria-label={t("Previous tabs", "Önceki sekmeler")}
        onClick={() => list.current?.scrollBy({ left: rtl ? 240 : -240 })}
      >
        ‹
      </button>
      <div
        ref={list}
        className="document-tab-list"
        onDragOver={(e) => {
          if (e.dataTransfer.types.includes(TAB_TYPE)) e.preventDefault();
        }}
        onDrop={(e) => {
          const id = e.dataTransfer.getData(TAB_TYPE);
          if (!id) return;
          e.preventDefault();
          const tabs = Array.from(list.current?.querySelectorAll<HTMLElement>(".document-tab") ?? []);
          let index = tabs.length;
          for (let i = 0; i < tabs.length; i++) {
            const box = tabs[i].getBoundingClientRect();
            const before = rtl ? e.clientX > box.left + box.width / 2 : e.clientX < box.left + box.width / 2;
            if (before) {
              index = i;
              break;
            }
          }
          const from = workspace.tabs.findIndex((v) => v.id === id);
          if (from >= 0 && from < index) index--;
          workspace.moveTab(id, index);
        }}
      >
        <div ref={row} className="document-tab-row">
        {workspace.tabs.map((view, i) => {
          const selected = focusedBase === view;
          return (
            <div
              key={view.id}
              className={`document-tab${selected ? " selected" : ""}`}
              role="tab"
              tabIndex={selected ? 0 : -1}
              aria-selected={selected}
              data-view={view.id}
              data-tooltip={i < 9 ? tt("{text} (Ctrl {n})", "{text} (Ctrl {n})", { text: view.name || t("Opening…", "Açılıyor…"), n: i + 1 }) : view.name}
              draggable
              onDragStart={(e) => {
                e.dataTransfer.setData(TAB_TYPE, view.id);
                e.dataTransfer.effectAllowed = "move";
              }}
              onClick={() => workspace.focus(view.id)}
              onContextMenu={(e) => {
                e.preventDefault();
                setMenu({ kind: "tab", id: view.id, x: e.clientX, y: e.clientY });
              }}
              onKeyDown={(e) => {
                if (e.altKey && (e.key === "ArrowLeft" || e.key === "ArrowRight")) {
                  e.preventDefault();
                  const step = (e.key === "ArrowLeft") !== rtl ? -1 : 1;
                  workspace.moveTab(view.id, i + step);
                }
              }}
            >
              <span className="tab-name">{view.name || (view.loading ? t("Opening…", "Açılıyor…") : "")}</span>
              {view.dirty ? <span className="dirty-dot" role="img" aria-label={t("Unsaved changes", "Kaydedilmemiş değişiklikler")} /> : null}
              <button
                type="button"
                className="tab-close"
                aria-label={tt("Close tab {text}", "{text} sekmesini kapat", { text: view.name })}
                onClick={(e) => {
                  e.stopPropagation();
                  void workspace.closeTab(view.id);
                }}
              >
                ×
              </button>
            </div>
          );
        })}
        </div>
      </div>
      <button
        type="button"
        className="tab-scroll"
        hidden={!overflow}
        aria-label={t("Next tabs", "Sonraki sekmeler")}
        onClick={() => list.current?.scrollBy({ left: rtl ? -240 : 240 })}
      >
        ›
      </button>
      <button type="button" className="tab-new" aria-label={t("Open a PDF in a new tab (Ctrl+O)", "Yeni sekmede PDF aç (Ctrl+O)")} onClick={() => workspace.openDialog()}>
        +
      </button>
      <button
        type="button"
        className="tab-list"
        aria-haspopup="menu"
        aria-label={t("List open tabs", "Açık sekmeleri listele")}
        onClick={(e) => {
          const box = e.currentTarget.getBoundingClientRect();
          setMenu({ kind: "list", x: box.left, y: box.bottom });
        }}
      >
        ▾
      </button>
      <button
        type="button"
        className="tab-split"
        aria-haspopup="menu"
        aria-label={t("Split view", "Bölünmüş görünüm")}
        onClick={(e) => {
          const box = e.currentTarget.getBoundingClientRect();
          setMenu({ kind: "split", x: box.left, y: box.bottom });
        }}
      >
        ◫
      </button>
      {menu ? (
        <Menu
          label={t("Tabs", "Sekmeler")}
          style={{ position: "fixed", left: menu.x, top: menu.y }}
          onClose={() => setMenu(null)}
          entries={
            menu.kind === "tab"
              ? tabMenu(workspace.view(menu.id ?? null)!)
              : menu.kind === "list"
                ? [
                    ...workspace.tabs.map(
                      (v): MenuEntry => ({ kind: "item", label: v.name, checked: focusedBase === v, onSelect: () => workspace.focus(v.id) }),
                    ),
                    ...(focusedBase?.libraryId
                      ? [
                          { kind: "separator" } as MenuEntry,
                          { kind: "item", label: t("Rename in library", "Kitaplıkta yeniden adlandır"), disabled: focusedBase.status !== "saved", onSelect: () => void workspace.renameFocused(focusedBase.id) } as MenuEntry,
                        ]
                      : []),
                  ]
                : [
                    { kind: "item", label: t("Split side by side", "Yan yana böl"), disabled: !focused?.doc, onSelect: () => workspace.splitView("side") },
                    { kind: "item", label: t("Split one above the other", "Alt alta böl"), disabled: !focused?.doc, onSelect: () => workspace.splitView("stack") },
                    { kind: "item", label: t("Close split view", "Bölünmüş görünümü kapat"), disabled: !workspace.split, onSelect: () => workspace.closeSplit() },
                  ]
          }
        />
      ) : null}
    </div>
  );
}
