// A pop-up menu: arrow keys move through the enabled items (wrapping), Home and End go to the
// ends, Tab and Escape close it.
import { useEffect, useRef, type ReactNode } from "react";

export type MenuEntry =
  | { kind: "item"; label: string; onSelect(): void; disabled?: boolean; checked?: boolean; shortcut?: string; danger?: boolean }
  | { kind: "separator" }
  | { kind: "group"; label: string; items: MenuEntry[] };

interface MenuProps {
  entries: MenuEntry[];
  onClose(): void;
  label: string;
  style?: React.CSSProperties;
  className?: string;
}

function flatten(entries: MenuEntry[]): MenuEntry[] {
  return entries.flatMap((e) => (e.kind === "group" ? [e, ...flatten(e.items)] : [e]));
}

export function Menu({ entries, onClose, label, style, className }: MenuProps) {
  const box = useRef<HTMLDivElement>(null);
  useEffect(() => {
    const first = box.current?.querySelector<HTMLButtonElement>('[role^="menuitem"]:not(:disabled)');
    first?.focus();
    const away = (event: PointerEvent) => {
      if (box.current && !box.current.contains(event.target as Node)) onClose();
    };
    document.addEventListener("pointerdown", away, true);
    return () => document.removeEventListener("pointerdown", away, true);
  }, [onClose]);
  const onKeyDown = (event: React.KeyboardEvent) => {
    const items = Array.from(box.current?.querySelectorAll<HTMLButtonElement>('[role^="menuitem"]:not(:disabled)') ?? []);
    const at = items.indexOf(document.activeElement as HTMLButtonElement);
    let next = -1;
    if (event.key === "ArrowDown") next = at < 0 || at === items.length - 1 ? 0 : at + 1;
    else if (event.key === "ArrowUp") next = at <= 0 ? items.length - 1 : at - 1;
    else if (event.key === "Home") next = 0;
    else if (event.key === "End") next = items.length - 1;
    else if (event.key === "Escape" || event.key === "Tab") {
      if (event.key === "Escape") event.preventDefault();
      event.stopPropagation();
      onClose();
      return;
    }
    if (next >= 0 && items[next]) {
      event.preventDefault();
      items[next].focus();
    }
  };
  const render = (list: MenuEntry[], prefix: string): ReactNode[] =>
    list.map((entry, i) => {
      const key = `${prefix}${i}`;
      if (entry.kind === "separator") return <div key={key} role="separator" className="menu-separator" />;
      if (entry.kind === "group")
        return (
          <div key={key} role="group" aria-label={entry.label} className="menu-group">
            <div className="menu-group-label">{entry.label}</div>
            {render(entry.items, `${key}-`)}
          </div>
        );
      return (
        <button
          key={key}
          type="button"
          role={entry.checked === undefined ? "menuitem" : "menuitemcheckbox"}
          aria-checked={entry.checked === undefined ? undefined : entry.checked}
          disabled={entry.disabled}
          className={entry.danger ? "menu-item danger" : "menu-item"}
          onClick={() => {
            onClose();
            entry.onSelect();
          }}
        >
          <span className="menu-check">{entry.checked ? "✓" : ""}</span>
          <span className="menu-label">{entry.label}</span>
          {entry.shortcut ? <span className="menu-shortcut">{entry.shortcut}</span> : null}
        </button>
      );
    });
  void flatten;
  return (
    <div ref={box} role="menu" aria-label={label} className={`menu ${className ?? ""}`} data-popup style={style} onKeyDown={onKeyDown}>
      {render(entries, "")}
    </div>
  );
}
