// Page memory: rendered pages outside a window around the visible ones are reset (their text,
// annotation and editor layers kept); after many resets the document's cached resources are
// released once nothing renders.

export interface MemoryPage {
  id: number;
  rendered: boolean;
  reset(): void;
}

export interface MemoryView {
  visible(): { first: number; last: number; count: number } | null;
  pages(): MemoryPage[];
  spread: boolean;
  rendering(): boolean;
  release(): void;
}

export const RESETS_BEFORE_RELEASE = 12;
export const RELEASE_IDLE_MS = 450;

// The pages to keep: those within the visible range widened by 5 pages (6 in two-page view),
// at most max(12, visible + 8) of them (14 in two-page view), nearest first.
export function pagesToKeep(first: number, last: number, visibleCount: number, spread: boolean, rendered: number[]): Set<number> {
  const widen = spread ? 6 : 5;
  const cap = spread ? Math.max(14, visibleCount + 8) : Math.max(12, visibleCount + 8);
  const low = first - widen;
  const high = last + widen;
  const middle = (first + last) / 2;
  const inside = rendered.filter((id) => id >= low && id <= high).sort((a, b) => Math.abs(a - middle) - Math.abs(b - middle) || a - b);
  return new Set(inside.slice(0, cap));
}

export class PageMemory {
  private resets = 0;
  private timer: ReturnType<typeof setTimeout> | null = null;

  constructor(private readonly view: MemoryView) {}

  afterRender(): void {
    const visible = this.view.visible();
    if (!visible) return;
    const pages = this.view.pages();
    const rendered = pages.filter((p) => p.rendered).map((p) => p.id);
    const keep = pagesToKeep(visible.first, visible.last, visible.count, this.view.spread, rendered);
    for (const page of pages) {
      if (!page.rendered || keep.has(page.id)) continue;
      page.reset();
      this.resets++;
    }
    if (this.resets >= RESETS_BEFORE_RELEASE) this.scheduleRelease();
  }

  private scheduleRelease(): void {
    if (this.timer) clearTimeout(this.timer);
    this.timer = setTimeout(() => {
      this.timer = null;
      if (this.view.rendering()) {
        this.scheduleRelease();
        return;
      }
      this.resets = 0;
      this.view.release();
    }, RELEASE_IDLE_MS);
  }

  dispose(): void {
    if (this.timer) clearTimeout(this.timer);
    this.timer = null;
  }
}
