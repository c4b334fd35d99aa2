// The organiser's page plan and every change made to it, as pure functions: the dialog keeps
// the plan and selection, these answer the next ones or refuse with the user's sentence.
import { t, tt } from "../i18n/i18n";

export const ORGANISER_MAX_BYTES = 314_572_800;
export const A4_BLANK = { width: 595.28, height: 841.89 };

export interface PlanRef {
  sourceId: string;
  page?: number;
  width?: number;
  height?: number;
  rotate?: number;
}

export interface PlanEntry {
  id: string;
  ref: PlanRef;
  label: string;
  width: number;
  height: number;
}

export interface PagesInspection {
  pageCount: number;
  pages: { width: number; height: number }[];
  unsupportedReason?: string;
  rotationOnlyReason?: string;
  reorderOnlyReason?: string;
  taggedSubsetSupported?: boolean;
  articleFlowPreserved?: boolean;
}

export class OrganiserRefusal extends Error {
  constructor(message: string) {
    super(message);
    this.name = "OrganiserRefusal";
  }
}

// Plan ids count up for the life of one dialog.
export class PlanIds {
  private n = 0;
  next(): string {
    this.n += 1;
    return `page-${this.n}`;
  }
  source(): string {
    this.n += 1;
    return `source-${this.n}`;
  }
}

const sizeOf = (inspection: PagesInspection, page: number) => inspection.pages[page - 1] ?? A4_BLANK;

export function initialPlan(inspection: PagesInspection, ids: PlanIds, labelOf: (page: number) => string = (n) => tt("Page {n}", "Sayfa {n}", { n })): PlanEntry[] {
  const plan: PlanEntry[] = [];
  for (let page = 1; page <= inspection.pageCount; page++) {
    const { width, height } = sizeOf(inspection, page);
    plan.push({ id: ids.next(), ref: { sourceId: "original", page }, label: labelOf(page), width, height });
  }
  return plan;
}

// The pages of an added source, in order, labelled with its file name.
export function sourceEntries(sourceId: string, fileName: string, inspection: PagesInspection, ids: PlanIds): PlanEntry[] {
  return initialPlan(inspection, ids, (n) => tt("{1} · page {2}", "{1} · sayfa {2}", { 1: fileName, 2: n })).map((entry) => ({
    ...entry,
    ref: { ...entry.ref, sourceId },
  }));
}

// ---- capabilities ---------------------------------------------------------------------------

export type Capability = "full" | "reorder" | "rotation" | "none";

export interface Allowed {
  move: boolean;
  rotate: boolean;
  blank: boolean;
  insert: boolean;
  duplicate: boolean;
  delete: boolean;
  extract: boolean;
}

export function capabilityOf(inspection: PagesInspection): { capability: Capability; reason: string | null; allowed: Allowed } {
  const none: Allowed = { move: false, rotate: false, blank: false, insert: false, duplicate: false, delete: false, extract: false };
  if (inspection.unsupportedReason) return { capability: "none", reason: inspection.unsupportedReason, allowed: none };
  if (inspection.rotationOnlyReason) return { capability: "rotation", reason: inspection.rotationOnlyReason, allowed: { ...none, rotate: true } };
  if (inspection.reorderOnlyReason) {
    const subset = inspection.taggedSubsetSupported === true;
    return { capability: "reorder", reason: inspection.reorderOnlyReason, allowed: { ...none, move: true, rotate: true, blank: true, delete: subset, extract: subset } };
  }
  return { capability: "full", reason: null, allowed: { move: true, rotate: true, blank: true, insert: true, duplicate: true, delete: true, extract: true } };
}

// The page manager's sentences in Turkish; a "file name: " in front stays as it is.
const TURKISH_REASONS: Record<string, string> = {
  "Encrypted PDFs are not supported by page management yet.": "Şifreli PDF'ler sayfa yönetiminde henüz desteklenmiyor.",
  "Tagged PDFs can be rotated, but other page changes are not supported yet.": "Etiketli PDF'ler döndürülebilir, ancak diğer sayfa değişiklikleri henüz desteklenmiyor.",
  "This tagged PDF can be reordered, rotated, or have pages deleted or extracted; inserting other PDFs is not supported yet.":
    "Bu etiketli PDF'nin sayfaları yeniden sıralanabilir, döndürülebilir, silinebilir veya ayıklanabilir; başka PDF eklemek henüz desteklenmiyor.",
  "This tagged PDF can be reordered, rotated or given blank pages; inserting other PDFs, deleting and extracting pages are not supported yet.":
    "Bu etiketli PDF'nin sayfaları yeniden sıralanabilir, döndürülebilir veya boş sayfa eklenebilir; başka PDF eklemek, sayfa silmek ve ayıklamak henüz desteklenmiyor.",
  "Page management supports PDFs with 1 to 5,000 pages.": "Sayfa yönetimi 1 ile 5.000 sayfa arasındaki PDF'leri destekler.",
  "This PDF needs repair before its pages can be changed safely.": "Bu PDF'nin sayfaları güvenle değiştirilmeden önce onarılması gerekiyor.",
  "Digitally signed PDFs cannot be reorganised without invalidating their signatures.": "Dijital imzalı PDF'ler imzaları geçersiz kılınmadan yeniden düzenlenemez.",
  "XFA forms are not supported by page management yet.": "XFA formları sayfa yönetiminde henüz desteklenmiyor.",
  "Layered PDFs are not supported by page management yet.": "Katmanlı PDF'ler sayfa yönetiminde henüz desteklenmiyor.",
  "This PDF contains document features that page management cannot preserve yet.": "Bu PDF, sayfa yönetiminin henüz koruyamadığı belge özellikleri içeriyor.",
  "This PDF contains interactive page features that page management cannot preserve yet.": "Bu PDF, sayfa yönetiminin henüz koruyamadığı etkileşimli sayfa özellikleri içeriyor.",
  "This PDF has a damaged page tree.": "Bu PDF'nin sayfa ağacı bozuk.",
  "This PDF has an unsupported form structure.": "Bu PDF'nin form yapısı desteklenmiyor.",
  "Choose a PDF smaller than 300 MB.": "300 MB'tan küçük bir PDF seçin.",
};

export function reasonHint(reason: string, language: string): string {
  if (language !== "tr") return reason;
  const own = TURKISH_REASONS[reason];
  if (own) return own;
  // A file name may itself hold ": ": every split is tried.
  for (let at = reason.indexOf(": "); at >= 0; at = reason.indexOf(": ", at + 1)) {
    const own = TURKISH_REASONS[reason.slice(at + 2)];
    if (own) return reason.slice(0, at + 2) + own;
  }
  return reason;
}

// ---- selection and positions ----------------------------------------------------------------

// Plan positions (1-based) from a range text such as "1-3, 5".
export function parseSelectionRange(text: string, pageCount: number): number[] {
  if (text.length > 1000) throw new OrganiserRefusal(t("Use a shorter page range.", "Daha kısa bir sayfa aralığı kullanın."));
  const example = () => new OrganiserRefusal(t("Enter page numbers such as 1-3, 5.", "1-3, 5 gibi sayfa numaraları girin."));
  if (text.trim() === "") throw example();
  const chosen = new Set<number>();
  for (const part of text.split(",")) {
    const m = /^\s*(\d+)\s*(?:[-\u2013]\s*(\d+)\s*)?$/.exec(part);
    if (!m) throw example();
    const a = Number(m[1]);
    const b = m[2] === undefined ? a : Number(m[2]);
    if (a > b) throw example();
    if (a < 1 || b > pageCount) throw new OrganiserRefusal(tt("Choose pages between 1 and {1}.", "1 ile {1} arasında sayfalar seçin.", { 1: pageCount }));
    for (let n = a; n <= b; n++) chosen.add(n);
  }
  return [...chosen].sort((x, y) => x - y);
}

export function parseInsertPosition(text: string, pageCount: number): number {
  const value = text.trim();
  const n = /^\d+$/.test(value) ? Number(value) : NaN;
  if (!(n >= 0 && n <= pageCount))
    throw new OrganiserRefusal(tt("Choose an insertion position between 0 and {1}.", "0 ile {1} arasında bir ekleme konumu seçin.", { 1: pageCount }));
  return n;
}

// Click and Shift-click: the ids selected afterwards, in plan order.
export function clickSelection(plan: PlanEntry[], selected: ReadonlySet<string>, anchor: string | null, id: string, mode: "only" | "range" | "toggle"): string[] {
  if (mode === "toggle") {
    const next = new Set(selected);
    if (next.has(id)) next.delete(id);
    else next.add(id);
    return plan.filter((e) => next.has(e.id)).map((e) => e.id);
  }
  if (mode === "range" && anchor !== null) {
    const a = plan.findIndex((e) => e.id === anchor);
    const b = plan.findIndex((e) => e.id === id);
    if (a >= 0 && b >= 0) {
      const next = new Set(selected);
      for (let i = Math.min(a, b); i <= Math.max(a, b); i++) next.add(plan[i].id);
      return plan.filter((e) => next.has(e.id)).map((e) => e.id);
    }
  }
  return [id];
}

// ---- changes --------------------------------------------------------------------------------

const picked = (plan: PlanEntry[], selected: ReadonlySet<string>) => plan.filter((e) => selected.has(e.id));

// The selected pages, in their order, moved to `position` (0 to plan length, counted in the plan as it is).
export function moveTo(plan: PlanEntry[], selected: ReadonlySet<string>, position: number): PlanEntry[] {
  const moving = picked(plan, selected);
  if (moving.length === 0) return plan;
  let at = Math.max(0, Math.min(position, plan.length));
  for (let i = 0; i < Math.min(position, plan.length); i++) if (selected.has(plan[i].id)) at--;
  const rest = plan.filter((e) => !selected.has(e.id));
  return [...rest.slice(0, at), ...moving, ...rest.slice(at)];
}

// Each selected page swaps with its unselected neighbour before (earlier) or after (later).
export function moveStep(plan: PlanEntry[], selected: ReadonlySet<string>, direction: -1 | 1): PlanEntry[] {
  const next = plan.slice();
  if (direction < 0) {
    for (let i = 1; i < next.length; i++)
      if (selected.has(next[i].id) && !selected.has(next[i - 1].id)) [next[i - 1], next[i]] = [next[i], next[i - 1]];
  } else {
    for (let i = next.length - 2; i >= 0; i--)
      if (selected.has(next[i].id) && !selected.has(next[i + 1].id)) [next[i], next[i + 1]] = [next[i + 1], next[i]];
  }
  return next;
}

export function rotateSelected(plan: PlanEntry[], selected: ReadonlySet<string>, delta: 90 | -90): PlanEntry[] {
  return plan.map((e) => {
    if (!selected.has(e.id)) return e;
    const rotate = ((((e.ref.rotate ?? 0) + delta) % 360) + 360) % 360;
    return { ...e, ref: { ...e.ref, rotate } };
  });
}

// A blank page at `position`, the size of the page before it.
export function blankEntry(plan: PlanEntry[], position: number, ids: PlanIds): PlanEntry {
  const before = position > 0 ? plan[position - 1] : undefined;
  const width = before ? before.width : A4_BLANK.width;
  const height = before ? before.height : A4_BLANK.height;
  return { id: ids.next(), ref: { sourceId: "blank", width, height }, label: t("Blank page", "Boş sayfa"), width, height };
}

export function insertAt(plan: PlanEntry[], position: number, entries: PlanEntry[]): PlanEntry[] {
  const at = Math.max(0, Math.min(position, plan.length));
  return [...plan.slice(0, at), ...entries, ...plan.slice(at)];
}

// Replace: the new pages stand where the first selected page stood.
export function replaceSelected(plan: PlanEntry[], selected: ReadonlySet<string>, entries: PlanEntry[]): PlanEntry[] {
  const first = plan.findIndex((e) => selected.has(e.id));
  if (first < 0) throw new OrganiserRefusal(t("Select pages to replace.", "Değiştirilecek sayfaları seçin."));
  const rest = plan.filter((e) => !selected.has(e.id));
  let at = 0;
  for (let i = 0; i < first; i++) if (!selected.has(plan[i].id)) at++;
  return [...rest.slice(0, at), ...entries, ...rest.slice(at)];
}

export function duplicateSelected(plan: PlanEntry[], selected: ReadonlySet<string>, ids: PlanIds): { plan: PlanEntry[]; copies: string[] } {
  const out: PlanEntry[] = [];
  const copies: string[] = [];
  for (const e of plan) {
    out.push(e);
    if (selected.has(e.id)) {
      const copy = { ...e, id: ids.next(), ref: { ...e.ref } };
      copies.push(copy.id);
      out.push(copy);
    }
  }
  return { plan: out, copies };
}

export function deleteSelected(plan: PlanEntry[], selected: ReadonlySet<string>): PlanEntry[] {
  const rest = plan.filter((e) => !selected.has(e.id));
  if (rest.length === 0) throw new OrganiserRefusal(t("Keep at least one page in the PDF.", "PDF'de en az bir sayfa bırakın."));
  return rest;
}

export function extractionRefs(plan: PlanEntry[], selected: ReadonlySet<string>): PlanRef[] {
  const chosen = picked(plan, selected);
  if (chosen.length === 0) throw new OrganiserRefusal(t("Select at least one page to extract.", "Ayıklamak için en az bir sayfa seçin."));
  return chosen.map((e) => refOf(e));
}

export function refOf(entry: PlanEntry): PlanRef {
  const { sourceId, page, width, height, rotate } = entry.ref;
  const ref: PlanRef = sourceId === "blank" ? { sourceId, width, height } : { sourceId, page };
  if (rotate) ref.rotate = rotate;
  return ref;
}

// Whether the plan is still the document as it was: every page in order, none turned.
export function isUnchanged(plan: PlanEntry[], pageCount: number): boolean {
  return plan.length === pageCount && plan.every((e, i) => e.ref.sourceId === "original" && e.ref.page === i + 1 && !e.ref.rotate);
}

// ---- the result -----------------------------------------------------------------------------

// Old page number to its first new position; removed pages are absent.
export function pageMapOf(plan: PlanEntry[]): Record<number, number> {
  const map: Record<number, number> = {};
  plan.forEach((e, i) => {
    if (e.ref.sourceId === "original" && e.ref.page !== undefined && map[e.ref.page] === undefined) map[e.ref.page] = i + 1;
  });
  return map;
}

// Where the current page went, or the nearest page of the document that stayed.
export function readingPageOf(map: Record<number, number>, current: number, pageCount: number): number {
  if (map[current] !== undefined) return map[current];
  for (let d = 1; d <= pageCount; d++) {
    if (map[current - d] !== undefined) return map[current - d];
    if (map[current + d] !== undefined) return map[current + d];
  }
  return 1;
}
