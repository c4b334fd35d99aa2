// Ink strokes as pdf.js serialises them (per stroke a flat list of x, y in PDF points), and the
// tiny ones a double click leaves behind.
export const strokeKey = (points: ArrayLike<number>): string => Array.from(points, (n) => Math.round(n * 100) / 100).join(",");

// The indices of strokes no larger than `size` × `size` pixels at `scale` that are not kept.
export function dotStrokes(points: ArrayLike<number>[], scale: number, keep: ReadonlySet<string>, size = 12): number[] {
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
    if (!(x2 >= x1) || ((x2 - x1) * scale <= size && (y2 - y1) * scale <= size)) dots.push(i);
  });
  return dots;
}
