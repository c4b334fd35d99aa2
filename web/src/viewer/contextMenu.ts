// The viewer's context menu without the page around it: its entries for a selection, a mark or
// a bare point, the keys that move through it, its placement, and which mark a point hits.
import type { Box } from "./zoom";
import type { DocumentMark } from "../marks/types";
import { t } from "../i18n/i18n";

export type ContextAction =
  | "highlight"
  | "underline"
  | "strikeout"
  | "comment"
  | "copy"
  | "editText"
  | "redact"
  | "askAi"
  | "readAloud"
  | "share"
  | "annotate"
  | "markComment"
  | "deleteMark"
  | "bookmark"
  | "snapshot"
  | "addText"
  | "addImage"
  | "arrange"
  | "sign"
  | "sharePdf"
  | "export"
  | "askAiPage"
  | "find"
  | "rotate"
  | "properties";

export interface ContextItem {
  action: ContextAction;
  label: string;
  shortcut?: string;
  disabled?: boolean;
}

// A group of entries; the quick row is laid out as one line.
export interface ContextGroup {
  row?: boolean;
  items: ContextItem[];
}

// Entries whose work the page does not have: they answer with the sentence.
export const NOT_BUILT: ReadonlySet<ContextAction> = new Set(["readAloud"]);

export function contextGroups(input: { selection: boolean; mark: boolean; bookmarked: boolean; snapshotsFull: boolean }): ContextGroup[] {
  const item = (action: ContextAction, label: string, more: Partial<ContextItem> = {}): ContextItem => ({ action, label, ...more });
  if (input.selection) {
    return [
      {
        row: true,
        items: [item("highlight", t("Highlight", "Vurgula"), { shortcut: "H" }), item("underline", t("Underline", "Altını çiz"), { shortcut: "U" }), item("strikeout", t("Strikethrough", "Üstü çizili")), item("comment", t("Add comment", "Yorum ekle"))],
      },
      {
        items: [
          item("copy", t("Copy", "Kopyala"), { shortcut: "Ctrl+C" }),
          item("editText", t("Edit text", "Metni düzenle")),
          item("redact", t("Redact", "Karart")),
          item("askAi", t("Ask AI", "Yapay zekâya sor")),
          item("readAloud", t("Read aloud", "Sesli oku")),
        ],
      },
      { items: [item("share", t("Share…", "Paylaş…")), item("annotate", t("Annotate", "Ek açıklama"))] },
    ];
  }
  const groups: ContextGroup[] = [];
  if (input.mark) groups.push({ items: [item("markComment", t("Add comment", "Yorum ekle")), item("deleteMark", t("Delete", "Sil"), { shortcut: "Delete" })] });
  groups.push({
    items: [
      item("annotate", t("Annotate", "Ek açıklama")),
      ...(input.mark ? [] : [item("comment", t("Add comment", "Yorum ekle"))]),
      item("bookmark", input.bookmarked ? t("Remove bookmark", "Yer imini kaldır") : t("Bookmark page", "Sayfaya yer imi koy")),
      item("snapshot", t("Take a snapshot", "Anlık görüntü al"), { disabled: input.snapshotsFull }),
    ],
  });
  groups.push({
    items: [
      item("addText", t("Add text", "Metin ekle"), { shortcut: "T" }),
      item("addImage", t("Add image", "Görüntü ekle")),
      item("editText", t("Edit text", "Metni düzenle")),
      item("redact", t("Redact…", "Karart…")),
      item("arrange", t("Arrange pages", "Sayfaları düzenle")),
      item("sign", t("Sign", "İmzala")),
    ],
  });
  groups.push({ items: [item("sharePdf", t("Share PDF", "PDF'yi paylaş")), item("export", t("Export this PDF", "Bu PDF'yi dışa aktar"))] });
  groups.push({
    items: [
      item("readAloud", t("Read aloud", "Sesli oku")),
      item("askAiPage", t("Ask AI about this page", "Bu sayfayı yapay zekâya sor")),
      item("find", t("Find", "Bul"), { shortcut: "Ctrl+F" }),
      item("rotate", t("Rotate view", "Görünümü döndür"), { shortcut: "R" }),
      item("properties", t("Document properties", "Belge özellikleri")),
    ],
  });
  return groups;
}

// Where focus goes for a key, among the enabled entries in order (`row` marks those of the
// quick row): a new index, "activate", "close" (Escape), "leave" (Tab), or null for other keys.
export function menuKey(key: string, at: number, rows: readonly boolean[]): number | "activate" | "close" | "leave" | null {
  const count = rows.length;
  if (count === 0) return key === "Escape" ? "close" : key === "Tab" ? "leave" : null;
  switch (key) {
    case "ArrowDown":
      return at < 0 || at >= count - 1 ? 0 : at + 1;
    case "ArrowUp":
      return at <= 0 ? count - 1 : at - 1;
    case "ArrowRight":
    case "ArrowLeft": {
      // Along the quick row, wrapping inside it; elsewhere like Down and Up.
      if (at >= 0 && rows[at]) {
        const first = rows.indexOf(true);
        const last = rows.lastIndexOf(true);
        if (key === "ArrowRight") return at >= last ? first : at + 1;
        return at <= first ? last : at - 1;
      }
      return menuKey(key === "ArrowRight" ? "ArrowDown" : "ArrowUp", at, rows);
    }
    case "Home":
      return 0;
    case "End":
      return count - 1;
    case "Enter":
    case " ":
      return at >= 0 ? "activate" : null;
    case "Escape":
      return "close";
    case "Tab":
      return "leave";
  }
  return null;
}

const MARGIN = 4;

// The menu's top-left corner in the stage: right of and below the point when there is room,
// else flipped to the other side, and always kept inside the bounds (the usable area).
export function placeMenu(point: { x: number; y: number }, size: { width: number; height: number }, bounds: Box): { left: number; top: number; maxHeight: number } {
  const axis = (at: number, extent: number, low: number, high: number) => {
    if (at + extent <= high - MARGIN) return at;
    if (at - extent >= low + MARGIN) return at - extent;
    return Math.max(low + MARGIN, high - MARGIN - extent);
  };
  const maxHeight = Math.max(0, bounds.bottom - bounds.top - 2 * MARGIN);
  const height = Math.min(size.height, maxHeight);
  return { left: axis(point.x, size.width, bounds.left, bounds.right), top: axis(point.y, height, bounds.top, bounds.bottom), maxHeight };
}

// The point a keyboard-opened menu records: just inside the selection's first line, else inside
// the current page's top-left corner, and within the usable area.
export function keyboardPoint(anchor: Box | null, area: Box): { x: number; y: number } | null {
  if (!anchor || area.right <= area.left || area.bottom <= area.top) return null;
  const inset = 8;
  const clamp = (v: number, low: number, high: number) => Math.min(high - inset, Math.max(low + inset, v));
  return { x: clamp(anchor.left + Math.min(anchor.right - anchor.left, 40), area.left, area.right), y: clamp(anchor.top + Math.min(anchor.bottom - anchor.top, 40), area.top, area.bottom) };
}

// The live mark whose quads (or, without quads, whose rectangle) hold the PDF point, within
// `slack` points; the topmost (last drawn) wins.
export function markAtPoint(marks: readonly DocumentMark[], pageIndex: number, point: [number, number], slack = 2): DocumentMark | null {
  const [x, y] = point;
  const inBox = (x1: number, y1: number, x2: number, y2: number) => x >= Math.min(x1, x2) - slack && x <= Math.max(x1, x2) + slack && y >= Math.min(y1, y2) - slack && y <= Math.max(y1, y2) + slack;
  for (let i = marks.length - 1; i >= 0; i--) {
    const mark = marks[i];
    if (mark.page !== pageIndex || mark.data.deleted) continue;
    const quads = mark.data.quadPoints;
    if (Array.isArray(quads) && quads.length >= 8 && quads.every((n) => typeof n === "number" && Number.isFinite(n))) {
      for (let q = 0; q + 8 <= quads.length; q += 8) {
        const xs = [quads[q], quads[q + 2], quads[q + 4], quads[q + 6]] as number[];
        const ys = [quads[q + 1], quads[q + 3], quads[q + 5], quads[q + 7]] as number[];
        if (inBox(Math.min(...xs), Math.min(...ys), Math.max(...xs), Math.max(...ys))) return mark;
      }
      continue;
    }
    const rect = mark.data.rect;
    if (Array.isArray(rect) && rect.length === 4 && rect.every((n) => typeof n === "number" && Number.isFinite(n)) && inBox(rect[0], rect[1], rect[2], rect[3])) return mark;
  }
  return null;
}
