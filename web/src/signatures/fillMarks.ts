// The Fill & Sign marks: small pictures placed as stamp images.
export type FillMark = "cross" | "check" | "dot" | "box" | "line";

export const MARK_INK = "#111318";

export interface MarkDrawing {
  width: number;
  height: number;
  placedWidth: number;
  draw(ctx: CanvasRenderingContext2D): void;
}

function stroke(ctx: CanvasRenderingContext2D, ...paths: [number, number][][]): void {
  ctx.strokeStyle = MARK_INK;
  ctx.lineWidth = 10;
  ctx.lineCap = "round";
  ctx.lineJoin = "round";
  for (const path of paths) {
    ctx.beginPath();
    path.forEach(([x, y], i) => (i === 0 ? ctx.moveTo(x, y) : ctx.lineTo(x, y)));
    ctx.stroke();
  }
}

export const MARKS: Record<FillMark, MarkDrawing> = {
  cross: { width: 160, height: 160, placedWidth: 24, draw: (c) => stroke(c, [[30, 30], [130, 130]], [[130, 30], [30, 130]]) },
  check: { width: 160, height: 160, placedWidth: 24, draw: (c) => stroke(c, [[20, 80], [65, 125], [140, 30]]) },
  dot: {
    width: 160,
    height: 160,
    placedWidth: 24,
    draw: (c) => {
      c.fillStyle = MARK_INK;
      c.beginPath();
      c.arc(80, 80, 25, 0, Math.PI * 2);
      c.fill();
    },
  },
  box: {
    width: 160,
    height: 160,
    placedWidth: 24,
    draw: (c) => {
      c.strokeStyle = MARK_INK;
      c.lineWidth = 10;
      c.lineJoin = "round";
      c.strokeRect(20, 20, 120, 120);
    },
  },
  line: { width: 160, height: 24, placedWidth: 80, draw: (c) => stroke(c, [[10, 12], [150, 12]]) },
};

export const MARK_NAMES: Record<FillMark, string> = { cross: "Cross", check: "Check", dot: "Dot", box: "Box", line: "Line" };

export function markAltText(mark: FillMark): string {
  return `Fill & Sign: ${MARK_NAMES[mark]}`;
}

export function canvasBlob(canvas: HTMLCanvasElement): Promise<Blob> {
  return new Promise((resolve, reject) => canvas.toBlob((b) => (b ? resolve(b) : reject(new Error("The image couldn't be made."))), "image/png"));
}

export function markPicture(mark: FillMark): Promise<Blob> {
  const d = MARKS[mark];
  const canvas = document.createElement("canvas");
  canvas.width = d.width;
  canvas.height = d.height;
  const ctx = canvas.getContext("2d");
  if (!ctx) return Promise.reject(new Error("The image couldn't be made."));
  d.draw(ctx);
  return canvasBlob(canvas);
}

export async function dataUrlBlob(url: string): Promise<Blob> {
  const comma = url.indexOf(",");
  const binary = atob(url.slice(comma + 1));
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
  return new Blob([bytes], { type: "image/png" });
}
