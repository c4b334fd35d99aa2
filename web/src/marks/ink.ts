// Ink strokes as pdf.js serialises them (per stroke a flat list of x, y in PDF points), and the
// tiny ones a double click leaves behind.
export const strokeKey = (points: ArrayLike<number>): string => Array.from(points, (n) => Math.round(n * 100) / 100).join(",");

// The indices of strokes no larger than `size` × `size` pixels at `scale` that are not kept.
// With `near` (a point in PDF points), only those within `size` pixels of it: a double click
// draws its dots where it clicks, while a dot drawn on purpose earlier in the same drawing
// session lies elsewhere (pdf.js makes that session's editor, all strokes in one, only when
// the tool is put down, so it can't be told apart by being there before the clicks).
export function dotStrokes(points: ArrayLike<number>[], scale: number, keep: ReadonlySet<string>, size = 12, near?: readonly [number, number]): number[] {
  const dots: number[] = [];
  points.forEach((stroke, i) => {
    if (keep.has(strokeKey(stroke))) return;
    let x1 = Infinity;
    let y1 = Infinity;
    let x2 = -Infinity;
    let y2 = -Infinity;
    for (let j = 0; j + 1 < stroke.length; j += 2) {
      x1 = Math.min(x1, stroke[j]);
      x2 = Math.max(x2, stroke[j]);
      y1 = Math.min(y1, stroke[j + 1]);
      y2 = Math.max(y2, stroke[j + 1]);
    }
    // A stroke without a point is nothing to keep either.
    if (!(x2 >= x1)) {
      dots.push(i);
      return;
    }
    if ((x2 - x1) * scale > size || (y2 - y1) * scale > size) return;
    if (near && Math.hypot((x1 + x2) / 2 - near[0], (y1 + y2) / 2 - near[1]) * scale > size) return;
    dots.push(i);
  });
  return dots;
}
