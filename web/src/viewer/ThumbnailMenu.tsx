// The thumbnails' page menu: each entry hands its pages to the page organiser (or opens the
// batch dialog); the panel's own menu also organises the whole document.
import { useEffect, useLayoutEffect, useRef, useState } from "react";
import { t } from "../i18n/i18n";
import type { OrganiseAction, OrganiseRequest } from "../organiser/OrganizePagesDialog";
import type { DocumentController } from "../workspace/documentController";
import { menuKey, placeMenu } from "./contextMenu";

export type ThumbnailAction = OrganiseAction | "organise" | "batch";

export interface ThumbnailEntry {
  action: ThumbnailAction;
  label: string;
}

export function thumbnailEntries(panel: boolean): ThumbnailEntry[] {
  const entries: ThumbnailEntry[] = [
    { action: "insert", label: t("Insert pages from file…", "Dosyadan sayfa ekle…") },
    { action: "blank", label: t("Insert blank page", "Boş sayfa ekle") },
    { action: "replace", label: t("Replace pages…", "Sayfaları değiştir…") },
    { action: "duplicate", label: t("Duplicate page", "Sayfayı çoğalt") },
    { action: "extract", label: t("Extract pages", "Sayfaları ayıkla") },
    { action: "delete", label: t("Delete pages", "Sayfaları sil") },
    { action: "left", label: t("Rotate left", "Sola döndür") },
    { action: "right", label: t("Rotate right", "Sağa döndür") },
  ];
  if (panel)
    entries.push({ action: "organise", label: t("Organize all pages", "Tüm sayfaları düzenle") }, { action: "batch", label: t("Process several PDFs…", "Birden çok PDF'yi işle…") });
  return entries;
}

// What the organiser is asked for: insertions land after the last chosen page.
export function thumbnailRequest(action: OrganiseAction, pages: number[]): OrganiseRequest {
  const sorted = [...pages].sort((a, b) => a - b);
  if (action === "insert" || action === "blank") return { action, pages: sorted, target: sorted[sorted.length - 1] };
  return { action, pages: sorted };
}

export function runThumbnailAction(view: DocumentController, action: ThumbnailAction, pages: number[]): void {
  void import("../organiser/openOrganiser").then((m) => {
    if (action === "batch") m.openBatch(view);
    else if (action === "organise") m.openOrganiser(view);
    else m.openOrganiser(view, thumbnailRequest(action, pages));
  });
}

interface Props {
  panel: boolean;
  x: number;
  y: number;
  onChoose(action: ThumbnailAction): void;
  onClose(): void;
}

export function ThumbnailMenu({ panel, x, y, onChoose, onClose }: Props) {
  const box = useRef<HTMLDivElement>(null);
  const [size, setSize] = useState({ width: 220, height: 320 });
  useLayoutEffect(() => {
    const element = box.current;
    if (!element) return;
    const next = { width: element.offsetWidth, height: element.scrollHeight };
    if (next.width !== size.width || next.height !== size.height) setSize(next);
  });
  useEffect(() => {
    box.current?.querySelector<HTMLButtonElement>('[role="menuitem"]')?.focus();
    const away = (event: PointerEvent) => {
      if (box.current && !box.current.contains(event.target as Node)) onClose();
    };
    document.addEventListener("pointerdown", away, true);
    return () => document.removeEventListener("pointerdown", away, true);
  }, [onClose]);
  const place = placeMenu({ x, y }, size, { left: 0, top: 0, right: window.innerWidth, bottom: window.innerHeight });
  const onKeyDown = (event: React.KeyboardEvent) => {
    const buttons = Array.from(box.current?.querySelectorAll<HTMLButtonElement>('[role="menuitem"]') ?? []);
    const at = buttons.indexOf(document.activeElement as HTMLButtonElement);
    const next = menuKey(event.key, at, buttons.map(() => false));
    if (next === null) return;
    event.stopPropagation();
    if (next === "leave" || next === "close") {
      event.preventDefault();
      onClose();
      return;
    }
    event.preventDefault();
    if (next === "activate") buttons[at]?.click();
    else buttons[next]?.focus();
  };
  return (
    <div
      ref={box}
      role="menu"
      aria-label={t("Page thumbnail actions", "Sayfa küçük resmi işlemleri")}
      className="menu thumbnail-menu"
      data-popup
      style={{ position: "fixed", left: place.left, top: place.top, maxHeight: place.maxHeight, overflowY: "auto" }}
      onKeyDown={onKeyDown}
      onContextMenu={(e) => e.preventDefault()}
    >
      {thumbnailEntries(panel).map((entry, i) => (
        <div key={entry.action} role="none">
          {panel && i === 8 ? <div role="separator" className="menu-separator" /> : null}
          <button
            type="button"
            role="menuitem"
            className="menu-item"
            data-action={entry.action}
            onClick={() => {
              onClose();
              onChoose(entry.action);
            }}
          >
            <span className="menu-label">{entry.label}</span>
          </button>
        </div>
      ))}
    </div>
  );
}
