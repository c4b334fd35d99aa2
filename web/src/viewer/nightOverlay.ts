// Night reading shows pages inverted; their images are drawn again, uninverted, on a canvas laid
// over the page. Image positions come from the page's operator list: six numbers per image, three
// corners of the image in page fractions (from the top left of the unrotated page).
import { OPS } from "pdfjs-dist";

type Matrix = [number, number, number, number, number, number];

const IDENTITY: Matrix = [1, 0, 0, 1, 0, 0];

function multiply(m: Matrix, n: number[]): Matrix {
  return [
    m[0] * n[0] + m[2] * n[1],
    m[1] * n[0] + m[3] * n[1],
    m[0] * n[2] + m[2] * n[3],
    m[1] * n[2] + m[3] * n[3],
    m[0] * n[4] + m[2] * n[5] + m[4],
    m[1] * n[4] + m[3] * n[5] + m[5],
  ];
}

function apply(m: Matrix, x: number, y: number): [number, number] {
  return [m[0] * x + m[2] * y + m[4], m[1] * x + m[3] * y + m[5]];
}

function isMatrix(value: unknown): value is number[] {
  return Array.isArray(value) || ArrayBuffer.isView(value) ? (value as ArrayLike<number>).length >= 6 : false;
}

export interface OperatorList {
  fnArray: ArrayLike<number>;
  argsArray: ArrayLike<unknown>;
}

const MAX_IMAGES = 2_000;

// The corners of every image the operator list paints, in PDF user space, for a page of the
// given view box: [x0, y0, x1, y1, x2, y2] fractions of the page, y from the top.
export function imageCorners(list: OperatorList, view: number[]): number[] {
  const [vx0, vy0, vx1, vy1] = view;
  const width = Math.abs(vx1 - vx0) || 1;
  const height = Math.abs(vy1 - vy0) || 1;
  const left = Math.min(vx0, vx1);
  const top = Math.max(vy0, vy1);
  const out: number[] = [];
  const stack: Matrix[] = [];
  let ctm: Matrix = IDENTITY;
  const unit = (m: Matrix) => {
    if (out.length >= MAX_IMAGES * 6) return;
    for (const [x, y] of [apply(m, 0, 1), apply(m, 1, 1), apply(m, 0, 0)]) out.push((x - left) / width, (top - y) / height);
  };
  const count = list.fnArray.length;
  for (let i = 0; i < count; i++) {
    const fn = list.fnArray[i];
    const args = list.argsArray[i] as unknown[] | null;
    switch (fn) {
      case OPS.save:
        stack.push(ctm);
        if (stack.length > 4_096) stack.shift();
        break;
      case OPS.restore:
        ctm = stack.pop() ?? IDENTITY;
        break;
      case OPS.transform:
        if (args && args.length >= 6) ctm = multiply(ctm, args as number[]);
        break;
      case OPS.paintFormXObjectBegin:
        stack.push(ctm);
        if (args && isMatrix(args[0])) ctm = multiply(ctm, Array.from(args[0] as ArrayLike<number>));
        break;
      case OPS.paintFormXObjectEnd:
        ctm = stack.pop() ?? IDENTITY;
        break;
      case OPS.beginGroup: {
        stack.push(ctm);
        const group = args?.[0] as { matrix?: unknown } | undefined;
        if (group && isMatrix(group.matrix)) ctm = multiply(ctm, Array.from(group.matrix as ArrayLike<number>));
        break;
      }
      case OPS.endGroup:
        ctm = stack.pop() ?? IDENTITY;
        break;
      case OPS.beginAnnotation: {
        stack.push(ctm);
        const transform = args?.[2];
        const matrix = args?.[3];
        if (isMatrix(transform)) ctm = multiply(ctm, Array.from(transform as ArrayLike<number>));
        if (isMatrix(matrix)) ctm = multiply(ctm, Array.from(matrix as ArrayLike<number>));
        break;
      }
      case OPS.endAnnotation:
        ctm = stack.pop() ?? IDENTITY;
        break;
      case OPS.paintImageXObject:
      case OPS.paintInlineImageXObject:
        unit(ctm);
        break;
      case OPS.paintInlineImageXObjectGroup: {
        const map = args?.[1] as { transform?: number[] }[] | undefined;
        for (const entry of map ?? []) if (entry?.transform && entry.transform.length >= 6) unit(multiply(ctm, entry.transform));
        break;
      }
      case OPS.paintImageXObjectRepeat: {
        const scaleX = Number(args?.[1]);
        const scaleY = Number(args?.[2]);
        const positions = args?.[3] as ArrayLike<number> | undefined;
        if (!positions) break;
        for (let k = 0; k + 1 < positions.length; k += 2) unit(multiply(ctm, [scaleX, 0, 0, scaleY, positions[k], positions[k + 1]]));
        break;
      }
    }
  }
  return out;
}

// Turns a point in unrotated page fractions by the view rotation (clockwise, degrees).
export function rotateFraction(x: number, y: number, rotation: number): [number, number] {
  switch (((rotation % 360) + 360) % 360) {
    case 90:
      return [1 - y, x];
    case 180:
      return [1 - x, 1 - y];
    case 270:
      return [y, 1 - x];
    default:
      return [x, y];
  }
}

export const OVERLAY_CLASS = "quenlowpdf-image-overlay";

// Draws the page canvas's pixels inside each image, unfiltered, on the overlay canvas.
export function drawOverlay(pageDiv: HTMLElement, source: HTMLCanvasElement, corners: number[], rotation: number): void {
  let overlay = pageDiv.querySelector<HTMLCanvasElement>(`canvas.${OVERLAY_CLASS}`);
  if (corners.length === 0) {
    overlay?.remove();
    return;
  }
  if (!overlay) {
    overlay = document.createElement("canvas");
    overlay.className = OVERLAY_CLASS;
    overlay.setAttribute("aria-hidden", "true");
    pageDiv.append(overlay);
  }
  const width = source.width;
  const height = source.height;
  if (overlay.width !== width) overlay.width = width;
  if (overlay.height !== height) overlay.height = height;
  const context = overlay.getContext("2d");
  if (!context) return;
  context.clearRect(0, 0, width, height);
  for (let i = 0; i + 5 < corners.length; i += 6) {
    const p = [0, 2, 4].map((k) => {
      const [x, y] = rotateFraction(corners[i + k], corners[i + k + 1], rotation);
      return [x * width, y * height] as [number, number];
    });
    const [a, b, c] = p;
    const d: [number, number] = [b[0] + c[0] - a[0], b[1] + c[1] - a[1]];
    const spanX = Math.max(a[0], b[0], c[0], d[0]) - Math.min(a[0], b[0], c[0], d[0]);
    const spanY = Math.max(a[1], b[1], c[1], d[1]) - Math.min(a[1], b[1], c[1], d[1]);
    if (spanX < 2 || spanY < 2) continue;
    context.save();
    context.beginPath();
    context.moveTo(a[0], a[1]);
    context.lineTo(b[0], b[1]);
    context.lineTo(d[0], d[1]);
    context.lineTo(c[0], c[1]);
    context.closePath();
    context.clip();
    context.drawImage(source, 0, 0);
    context.restore();
  }
}
