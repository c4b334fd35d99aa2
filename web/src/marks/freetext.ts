// Text boxes: their style (font, weight, slant, size, colour, rotation) as the page shows it on
// pdf.js's free-text editors, the box's own bar and its rotate, resize and move handles.
import { t } from "../i18n/i18n";
import { TEXT_BOX_COLOURS, normaliseRotation, textSize, type TextFont } from "./settings";

export interface FreeTextStyle {
  font: TextFont;
  bold: boolean;
  italic: boolean;
  size: number;
  color: string;
  rotation: number;
}

export const FONT_STACKS: Record<TextFont, string> = {
  sans: '"Helvetica Neue", Helvetica, Arial, system-ui, sans-serif',
  serif: '"Times New Roman", Times, Georgia, serif',
  mono: '"Courier New", Courier, monospace',
  handwriting: '"Segoe Print", "Bradley Hand", "Comic Neue", cursive',
};

const FONTS: TextFont[] = ["sans", "serif", "mono", "handwriting"];

// A style made sound: known font, whole size within 6 to 96, rotation within (−180, 180].
export function cleanTextStyle(style: Partial<FreeTextStyle>, fallback: FreeTextStyle): FreeTextStyle {
  return {
    font: FONTS.find((f) => f === style.font) ?? fallback.font,
    bold: typeof style.bold === "boolean" ? style.bold : fallback.bold,
    italic: typeof style.italic === "boolean" ? style.italic : fallback.italic,
    size: typeof style.size === "number" && Number.isFinite(style.size) ? textSize(style.size) : fallback.size,
    color: typeof style.color === "string" && /^#[0-9a-fA-F]{6}$/.test(style.color) ? style.color.toLowerCase() : fallback.color,
    rotation: typeof style.rotation === "number" ? normaliseRotation(style.rotation) : fallback.rotation,
  };
}

// The CSS of a box's text: handwriting is always slanted.
export function textCss(style: FreeTextStyle): { fontFamily: string; fontWeight: string; fontStyle: string; transform: string } {
  return {
    fontFamily: FONT_STACKS[style.font],
    fontWeight: style.bold ? "700" : "400",
    fontStyle: style.italic || style.font === "handwriting" ? "italic" : "normal",
    transform: style.rotation ? `rotate(${style.rotation}deg)` : "",
  };
}

// A rotation handle's angle snaps to a multiple of 45° within 4°.
export function snapRotation(deg: number): number {
  const nearest = Math.round(deg / 45) * 45;
  return normaliseRotation(Math.abs(deg - nearest) <= 4 ? nearest : Math.round(deg));
}

// The resize handle: one point per 8 pixels of (right − up) drag.
export function resizedSize(start: number, dx: number, dy: number): number {
  return textSize(start + Math.trunc((dx - dy) / 8));
}

// A moved box stays within −0.02 to 0.96 of the page.
export const keptPosition = (fraction: number): number => Math.min(0.96, Math.max(-0.02, fraction));

// --- the box's own bar -------------------------------------------------------------------

export interface TextBoxHost {
  currentFreeTextStyle(): FreeTextStyle;
  updateFreeTextStyle(change: Partial<FreeTextStyle>): void;
  enterActiveFreeTextEdit(): void;
  removeActiveFreeText(): void;
  commitActiveFreeText(): void;
}

function button(label: string, title: string, run: () => void, pressed?: boolean): HTMLButtonElement {
  const b = document.createElement("button");
  b.type = "button";
  b.textContent = label;
  b.setAttribute("aria-label", title);
  b.title = title;
  if (pressed !== undefined) b.setAttribute("aria-pressed", String(pressed));
  // Keeps the editor's focus and selection while the bar is used.
  b.addEventListener("pointerdown", (e) => e.preventDefault());
  b.addEventListener("click", (e) => {
    e.stopPropagation();
    run();
  });
  return b;
}

// The bar's buttons for the box's style now.
export function fillTextBoxBar(bar: HTMLElement, host: TextBoxHost): void {
  const style = host.currentFreeTextStyle();
  const set = (change: Partial<FreeTextStyle>) => host.updateFreeTextStyle(change);
  const size = document.createElement("span");
  size.className = "textbox-size";
  size.textContent = `${style.size}pt`;
  const colours = TEXT_BOX_COLOURS.map((c) => {
    const swatch = button("", c, () => set({ color: c }), style.color === c);
    swatch.className = "swatch";
    swatch.style.background = c;
    return swatch;
  });
  bar.replaceChildren(
    button(t("Hand", "El yazısı"), t("Handwriting", "El yazısı"), () => set({ font: "handwriting" }), style.font === "handwriting"),
    button("Aa", t("Sans", "Sans"), () => set({ font: "sans" }), style.font === "sans"),
    button("T", t("Serif", "Serif"), () => set({ font: "serif" }), style.font === "serif"),
    button("−2", t("Smaller text", "Daha küçük metin"), () => set({ size: style.size - 2 })),
    size,
    button("+2", t("Larger text", "Daha büyük metin"), () => set({ size: style.size + 2 })),
    button("−15°", t("Rotate left", "Sola döndür"), () => set({ rotation: style.rotation - 15 })),
    button("0°", t("Reset rotation", "Döndürmeyi sıfırla"), () => set({ rotation: 0 })),
    button("+15°", t("Rotate right", "Sağa döndür"), () => set({ rotation: style.rotation + 15 })),
    ...colours,
    button(t("Edit", "Düzenle"), t("Edit", "Düzenle"), () => host.enterActiveFreeTextEdit()),
    button(t("Delete", "Sil"), t("Delete", "Sil"), () => host.removeActiveFreeText()),
    button(t("Done", "Bitti"), t("Done", "Bitti"), () => host.commitActiveFreeText()),
  );
}

// --- the bar and handles around the active box ----------------------------------------------

export interface ActiveBox {
  div: HTMLElement;
  editorDiv?: HTMLElement;
  x: number;
  y: number;
  fixAndSetPosition?(): void;
}

export interface TextBoxToolsHost extends TextBoxHost {
  activeBox(): ActiveBox | null;
  // A move by the handles or edges, from and to the box's place (shares of the page).
  moved(box: ActiveBox, from: [number, number], to: [number, number]): void;
}

// One bar and handle set, moved to whichever text box is active.
export class TextBoxTools {
  private root: HTMLElement | null = null;

  constructor(private readonly host: TextBoxToolsHost) {}

  hide(): void {
    this.root?.remove();
    this.root = null;
  }

  update(): void {
    const box = this.host.activeBox();
    const page = box?.div.closest<HTMLElement>(".page");
    if (!box || !page) return this.hide();
    if (!this.root) this.root = this.build();
    const root = this.root;
    if (root.parentElement !== page) page.append(root);
    const pageRect = page.getBoundingClientRect();
    const r = box.div.getBoundingClientRect();
    root.style.left = `${r.left - pageRect.left - page.clientLeft}px`;
    root.style.top = `${r.top - pageRect.top - page.clientTop}px`;
    root.style.width = `${r.width}px`;
    root.style.height = `${r.height}px`;
    fillTextBoxBar(root.querySelector<HTMLElement>(".textbox-bar")!, this.host);
  }

  private build(): HTMLElement {
    const root = document.createElement("div");
    root.className = "textbox-tools";
    // The box's edge, 7 pixels each way, moves it too (under the handles).
    for (const side of ["top", "right", "bottom", "left"]) {
      const edge = document.createElement("div");
      edge.className = `textbox-edge textbox-edge-${side}`;
      root.append(edge);
      this.moveHandle(edge);
    }
    const bar = document.createElement("div");
    bar.className = "textbox-bar";
    bar.setAttribute("role", "toolbar");
    bar.setAttribute("aria-label", t("Text box", "Metin kutusu"));
    const handle = (kind: string, label: string) => {
      const h = document.createElement("div");
      h.className = `textbox-handle textbox-${kind}`;
      h.setAttribute("aria-label", label);
      h.title = label;
      root.append(h);
      return h;
    };
    root.append(bar);
    this.rotateHandle(handle("rotate", t("Rotate", "Döndür")));
    this.resizeHandle(handle("resize", t("Resize", "Yeniden boyutlandır")));
    this.moveHandle(handle("move", t("Move", "Taşı")));
    return root;
  }

  // Follows the pointer from a press on `element` until release; `move` gets the travel.
  private track(element: HTMLElement, start: (e: PointerEvent) => unknown, move: (dx: number, dy: number, e: PointerEvent) => void, end: (dx: number, dy: number, e: PointerEvent) => void): void {
    element.addEventListener("pointerdown", (down) => {
      if (down.button !== 0) return;
      down.preventDefault();
      down.stopPropagation();
      start(down);
      const onMove = (e: PointerEvent) => move(e.clientX - down.clientX, e.clientY - down.clientY, e);
      const onUp = (e: PointerEvent) => {
        window.removeEventListener("pointermove", onMove, true);
        window.removeEventListener("pointerup", onUp, true);
        end(e.clientX - down.clientX, e.clientY - down.clientY, e);
      };
      window.addEventListener("pointermove", onMove, true);
      window.addEventListener("pointerup", onUp, true);
    });
  }

  private rotateHandle(h: HTMLElement): void {
    let centre: [number, number] = [0, 0];
    let angle = 0;
    const angleAt = (e: PointerEvent) => snapRotation((Math.atan2(e.clientY - centre[1], e.clientX - centre[0]) * 180) / Math.PI + 90);
    this.track(
      h,
      () => {
        const r = this.host.activeBox()?.div.getBoundingClientRect();
        centre = r ? [r.left + r.width / 2, r.top + r.height / 2] : [0, 0];
        angle = this.host.currentFreeTextStyle().rotation;
      },
      (_dx, _dy, e) => {
        angle = angleAt(e);
        const text = this.host.activeBox()?.editorDiv;
        if (text) text.style.transform = angle ? `rotate(${angle}deg)` : "";
      },
      () => this.host.updateFreeTextStyle({ rotation: angle }),
    );
    h.addEventListener("dblclick", (e) => {
      e.stopPropagation();
      this.host.updateFreeTextStyle({ rotation: 0 });
    });
  }

  private resizeHandle(h: HTMLElement): void {
    let size = 0;
    this.track(
      h,
      () => (size = this.host.currentFreeTextStyle().size),
      (dx, dy) => {
        const label = this.root?.querySelector(".textbox-size");
        if (label) label.textContent = `${resizedSize(size, dx, dy)}pt`;
      },
      (dx, dy) => {
        if (resizedSize(size, dx, dy) !== size) this.host.updateFreeTextStyle({ size: resizedSize(size, dx, dy) });
      },
    );
  }

  private moveHandle(h: HTMLElement): void {
    let from: [number, number] = [0, 0];
    let moved = false;
    const place = (dx: number, dy: number) => {
      const box = this.host.activeBox();
      const page = box?.div.closest<HTMLElement>(".page");
      if (!box || !page || (!moved && Math.hypot(dx, dy) < 3)) return;
      moved = true;
      box.x = keptPosition(from[0] + dx / page.clientWidth);
      box.y = keptPosition(from[1] + dy / page.clientHeight);
      box.fixAndSetPosition?.();
      this.update();
    };
    this.track(
      h,
      () => {
        const box = this.host.activeBox();
        from = box ? [box.x, box.y] : [0, 0];
        moved = false;
      },
      place,
      (dx, dy) => {
        place(dx, dy);
        const box = this.host.activeBox();
        if (moved && box) this.host.moved(box, from, [box.x, box.y]);
      },
    );
  }
}
