// Marks this program wrote into the PDF earlier (shapes, stamps, strike-outs, text boxes) come
// back from the engine when a document opens and become live marks again; pdf.js must then
// not draw those annotations too, or a reopened document would show each twice.
import { validMark, type DocumentMark, type EmbeddedMark } from "./types";

// Text boxes stay drawn by pdf.js (its own FreeText drawing is the only one the page has);
// the page draws the others itself.
const PAGE_DRAWN = new Set(["strikeout", "rectangle", "ellipse", "line", "arrow", "stamp", "measure"]);

export interface TakenOver {
  marks: DocumentMark[];
  embedded: EmbeddedMark[];
  // "{number}R" of every annotation whose pdf.js drawing is to be hidden.
  hidden: Set<string>;
  changed: boolean;
}

const nativeRefOf = (mark: DocumentMark): string | null => {
  const ref = mark.data.nativeRef;
  return typeof ref === "string" && /^\d+R$/.test(ref) ? ref : null;
};

// Merges the engine's list into the controller's marks: a read mark replaces the embedded
// description with its id; a live mark with its id (changed here since that save) stays as it
// is but learns the annotation it updates.
export function mergeTakenOver(live: DocumentMark[], embedded: EmbeddedMark[], read: unknown[]): TakenOver {
  const marks = live.slice();
  let kept = embedded;
  const hidden = new Set<string>();
  let changed = false;
  const seen = new Set<string>();
  for (const value of read) {
    const mark = validMark(value);
    if (!mark || seen.has(mark.id)) continue;
    const ref = nativeRefOf(mark);
    if (!ref) continue;
    seen.add(mark.id);
    if (PAGE_DRAWN.has(mark.type)) hidden.add(ref);
    kept = kept.filter((e) => e.id !== mark.id);
    const index = marks.findIndex((m) => m.id === mark.id);
    if (index >= 0) {
      const current = marks[index];
      if (current.data.nativeRef !== ref || current.data.nativeId !== mark.data.nativeId) {
        marks[index] = { ...current, data: { ...current.data, nativeId: mark.data.nativeId, nativeRef: ref } };
        changed = true;
      }
      continue;
    }
    marks.push(mark);
    changed = true;
  }
  if (kept.length !== embedded.length) changed = true;
  return { marks, embedded: kept, hidden, changed };
}

// pdf.js's element id prefix (its AnnotationPrefix).
const ELEMENT_PREFIX = "pdfjs_internal_id_";

// Hides pdf.js's annotation-layer elements (and their pop-ups) of the taken-over annotations.
export function hidePdfMarkupElements(layer: ParentNode | null | undefined, hidden: ReadonlySet<string>): void {
  if (!layer || hidden.size === 0) return;
  for (const element of Array.from(layer.querySelectorAll<HTMLElement>("[data-annotation-id]"))) {
    const id = element.getAttribute("data-annotation-id") ?? "";
    const controls = (element.getAttribute("aria-controls") ?? "").split(",").map((c) => c.trim().slice(ELEMENT_PREFIX.length));
    if (hidden.has(id) || (id.startsWith("popup_") && hidden.has(id.slice(6))) || controls.some((c) => hidden.has(c))) {
      element.hidden = true;
      element.style.display = "none";
    }
  }
}

interface ModifiedIds {
  ids: Set<string>;
  hash: string;
}

const FILTERED = Symbol("takenOverIds");

// pdf.js leaves out of the page drawing the annotations its storage reports as modified; the
// taken-over ones are added to that report, so their appearance streams are not painted.
export function filterPdfDrawing(storage: object, hidden: ReadonlySet<string>): void {
  const target = storage as { [FILTERED]?: Set<string> };
  if (target[FILTERED]) {
    for (const id of hidden) target[FILTERED].add(id);
    return;
  }
  let proto: object | null = Object.getPrototypeOf(storage);
  let getter: (() => ModifiedIds) | undefined;
  while (proto && !getter) {
    getter = Object.getOwnPropertyDescriptor(proto, "modifiedIds")?.get as (() => ModifiedIds) | undefined;
    proto = Object.getPrototypeOf(proto);
  }
  if (!getter) return;
  const extra = new Set(hidden);
  target[FILTERED] = extra;
  const base = getter;
  let cached: { from: ModifiedIds; size: number; value: ModifiedIds } | null = null;
  Object.defineProperty(storage, "modifiedIds", {
    configurable: true,
    get(this: object) {
      const from = base.call(this);
      if (cached && cached.from === from && cached.size === extra.size) return cached.value;
      const ids = new Set([...from.ids, ...extra]);
      const value = { ids, hash: `${from.hash}|${[...extra].join(",")}` };
      cached = { from, size: extra.size, value };
      return value;
    },
  });
}

interface RenderingIntent {
  renderingIntent: number;
  annotationStorageSerializable: { map: Map<string, unknown> | null; hash: string; transfer?: unknown };
}
type GetRenderingIntent = (intent: string, ...rest: unknown[]) => RenderingIntent;

const PATCHED = Symbol("takenOverWhileEditing");

// While one of pdf.js's tools is armed, its worker paints every annotation it can't edit
// whatever the storage reports as modified; a `noView` entry for each taken-over one in the
// storage sent with a drawing keeps it out then too. Only for what is shown (`intent`
// "display"): printing and the page's own pictures don't consult it. The entries leave the
// drawing's cache key alone; `filterPdfDrawing`'s report changes it as the set grows.
export function keepOutWhileEditing(transport: object | undefined, hiddenNow: () => ReadonlySet<string>): void {
  const target = transport as { getRenderingIntent?: GetRenderingIntent; [PATCHED]?: true } | undefined;
  const base = target?.getRenderingIntent;
  if (!target || target[PATCHED] || typeof base !== "function") return;
  target[PATCHED] = true;
  target.getRenderingIntent = function (this: object, intent: string, ...rest: unknown[]) {
    const result = base.call(this, intent, ...rest);
    const hidden = hiddenNow();
    if (intent !== "display" || hidden.size === 0) return result;
    const from = result.annotationStorageSerializable;
    const map = new Map(from.map ?? []);
    for (const id of hidden) if (!map.has(id)) map.set(id, { noView: true });
    return { ...result, annotationStorageSerializable: { ...from, map } };
  };
}
