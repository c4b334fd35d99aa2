// A row of choices of which one holds: a click, or the arrow keys (left and right swap in a
// right-to-left layout), Home and End move it.
import { useRef } from "react";

export interface SegmentedProps<T extends string | number> {
  label: string;
  value: T;
  options: readonly { value: T; label: string }[];
  onChange(value: T): void;
  disabled?: boolean;
}

export function Segmented<T extends string | number>({ label, value, options, onChange, disabled }: SegmentedProps<T>) {
  const group = useRef<HTMLDivElement>(null);
  const index = Math.max(0, options.findIndex((o) => o.value === value));
  const move = (next: number) => {
    const option = options[next];
    if (!option) return;
    onChange(option.value);
    group.current?.querySelectorAll<HTMLElement>('[role="radio"]')[next]?.focus();
  };
  return (
    <div
      ref={group}
      role="radiogroup"
      aria-label={label}
      aria-disabled={disabled || undefined}
      className="segmented"
      onKeyDown={(event) => {
        if (disabled) return;
        const rtl = group.current ? getComputedStyle(group.current).direction === "rtl" : false;
        const last = options.length - 1;
        let next: number | null = null;
        if (event.key === "ArrowRight") next = rtl ? index - 1 : index + 1;
        else if (event.key === "ArrowLeft") next = rtl ? index + 1 : index - 1;
        else if (event.key === "ArrowDown") next = index + 1;
        else if (event.key === "ArrowUp") next = index - 1;
        else if (event.key === "Home") next = 0;
        else if (event.key === "End") next = last;
        if (next === null) return;
        event.preventDefault();
        move(Math.min(last, Math.max(0, next)));
      }}
    >
      {options.map((option, i) => (
        <button
          key={String(option.value)}
          type="button"
          role="radio"
          aria-checked={i === index}
          tabIndex={i === index ? 0 : -1}
          disabled={disabled}
          onClick={() => move(i)}
        >
          {option.label}
        </button>
      ))}
    </div>
  );
}
