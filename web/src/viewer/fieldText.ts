// The type size of text fields in the viewer's form layer. pdf.js fits a field's size to its
// box less a two-point border it does not draw, at a line height of 1.35, and the input then
// loses six pixels more to its own border and padding: in a short field that leaves a
// fraction of what fits (1.4 points in a box 3.85 points high, where 3.9 fit). The size is
// set as the engine draws the saved field: the field's own (pdf.js's default when it has
// none) unless its line would overrun the box, then the largest that fits inside a point of
// padding, or inside the whole box when that leaves under four points; a field whose size
// came down loses the input's vertical border and padding, so the text has the box.

// Helvetica's line below and above a centred baseline (the larger part), and under the first
// baseline of a wrapped field, in em; as the engine's field text layout places them.
const SINGLE_LINE_EM = 0.487;
const FIRST_LINE_EM = 1.157;
const DEFAULT_SIZE = 9; // pdf.js's, for a field without one
const SMALLEST = 4;

export interface FieldSize {
  size: number;
  // The size came down to fit: the input gets the whole box.
  tight: boolean;
}

export function fittedFieldSize(height: number, daSize: number, multiline: boolean): FieldSize {
  const base = daSize > 0 ? daSize : DEFAULT_SIZE;
  const fit = (pad: number) => (multiline ? (height - 2 - pad) / FIRST_LINE_EM : (height / 2 - pad) / SINGLE_LINE_EM);
  if (!(base > fit(1))) return { size: base, tight: false };
  const room = fit(1) >= SMALLEST ? fit(1) : fit(0);
  return room > 0 ? { size: Math.min(base, room), tight: true } : { size: base, tight: false };
}

interface FieldAnnotation {
  id?: string;
  fieldType?: string;
  rect?: number[];
  multiLine?: boolean;
  comb?: boolean;
  defaultAppearanceData?: { fontSize?: number };
}

interface AnnotatedPage {
  getAnnotations(): Promise<unknown[]>;
}

export async function fitTextFields(layer: Element, page: AnnotatedPage): Promise<void> {
  let annotations: FieldAnnotation[];
  try {
    annotations = (await page.getAnnotations()) as FieldAnnotation[];
  } catch {
    return;
  }
  for (const a of annotations) {
    if (a.fieldType !== "Tx" || a.comb || !a.id || !Array.isArray(a.rect) || a.rect.length !== 4) continue;
    const input = layer.querySelector<HTMLElement>(`[data-annotation-id="${CSS.escape(a.id)}"] :is(input, textarea)`);
    if (!input) continue;
    const { size, tight } = fittedFieldSize(Math.abs(a.rect[3] - a.rect[1]), a.defaultAppearanceData?.fontSize ?? 0, !!a.multiLine);
    input.style.fontSize = `calc(${Math.floor(size * 10) / 10}px * var(--total-scale-factor))`;
    input.classList.toggle("field-text-tight", tight);
  }
}
