// Page navigation keys: scroll normally until the view is at the edge in the key's direction,
// then move by a page (a spread in two-page view).

export type NavKey = "Space" | "ShiftSpace" | "ArrowDown" | "ArrowRight" | "PageDown" | "ArrowUp" | "ArrowLeft" | "PageUp";

export const FORWARD: ReadonlySet<NavKey> = new Set<NavKey>(["Space", "ArrowDown", "ArrowRight", "PageDown"]);

export const EDGE = 8;

export function navKeyOf(event: { key: string; shiftKey: boolean }): NavKey | null {
  if (event.key === " " || event.key === "Spacebar") return event.shiftKey ? "ShiftSpace" : "Space";
  if (event.shiftKey) return null;
  if (["ArrowDown", "ArrowRight", "PageDown", "ArrowUp", "ArrowLeft", "PageUp"].includes(event.key)) return event.key as NavKey;
  return null;
}

export interface PageBox {
  top: number;
  bottom: number;
}

// Whether the view is at its edge in a direction: no page visible, or every visible page ends
// within 8 pixels of the container's edge that way.
export function atEdge(container: PageBox, visible: PageBox[], forward: boolean): boolean {
  if (visible.length === 0) return true;
  return visible.every((p) => (forward ? p.bottom <= container.bottom + EDGE : p.top >= container.top - EDGE));
}

const CONTROL_ROLES = new Set(["menu", "menubar", "menuitem", "menuitemcheckbox", "menuitemradio", "tab", "tablist", "slider", "listbox", "option", "radio", "radiogroup", "grid", "gridcell", "tree", "treeitem"]);

// Keys typed into fields, or pressed on controls that use them, are not page navigation.
export function ignoredTarget(target: Element | null, key: NavKey, viewer: Element | null): boolean {
  if (!target || target === document.body || target === document.documentElement) return false;
  if (target.closest("[data-page-navigation]")) return false;
  if (target instanceof HTMLInputElement || target instanceof HTMLTextAreaElement || target instanceof HTMLSelectElement) return true;
  if (target instanceof HTMLElement && target.isContentEditable) return true;
  if (target.closest(".annotationEditorLayer")) return true;
  if (!viewer || !viewer.contains(target)) return true;
  const space = key === "Space" || key === "ShiftSpace";
  if (space && target.closest("button, a[href], summary, [role=button], [role=link], [role=checkbox], [role=switch]")) return true;
  if (!space) {
    const role = target.closest("[role]")?.getAttribute("role");
    if (role && CONTROL_ROLES.has(role)) return true;
  }
  return false;
}
