// Where a signature goes in the dialog's page preview, and how long a typed one may be.
type Rect = [number, number, number, number];

export const MAX_PHOTO = 20_971_520;
export const TYPE_LIMIT = 100;
export const INITIALS_LIMIT = 8;

export function typedText(text: string, initials: boolean): string {
  return [...text].slice(0, initials ? INITIALS_LIMIT : TYPE_LIMIT).join("");
}

// Manual placement: centred on the point, the width kept to 40–300 points and the box in the page.
export function placeAt(point: [number, number], width: number, aspect: number, box: Rect): Rect {
  const w = Math.min(box[2] - box[0], Math.max(40, Math.min(300, width)));
  const h = Math.min(box[3] - box[1], w / (aspect > 0 ? aspect : 2.8));
  const cx = Math.min(box[2] - w / 2, Math.max(box[0] + w / 2, point[0]));
  const cy = Math.min(box[3] - h / 2, Math.max(box[1] + h / 2, point[1]));
  return [cx - w / 2, cy - h / 2, cx + w / 2, cy + h / 2];
}

// The image fitted into a target, aspect kept and centred.
export function fitInto(target: Rect, aspect: number): Rect {
  const tw = target[2] - target[0];
  const th = target[3] - target[1];
  const a = aspect > 0 ? aspect : 2.8;
  const w = Math.min(tw, th * a);
  const h = w / a;
  const cx = (target[0] + target[2]) / 2;
  const cy = (target[1] + target[3]) / 2;
  return [cx - w / 2, cy - h / 2, cx + w / 2, cy + h / 2];
}

