// The library home's views, filters, sorting and categories, without the interface.
import type { LibraryRecord } from "../storage/library";
import { foldTurkish } from "../i18n/turkish";
import { localStore } from "../shell/storage";
import { t } from "../i18n/i18n";

export type LibraryView = "all" | "recent" | "favourites" | "progress" | "saved";
export type DateFilter = "any" | "today" | "week" | "month" | "year";
export type SortOrder = "recent" | "oldest" | "name" | "name-desc" | "size" | "pages";

export const DAY_MS = 86_400_000;
export const WEEK_MS = 7 * DAY_MS;

export interface Category {
  id: string;
  title?: string;
  color: string;
}

export const BUILT_IN_CATEGORIES: Category[] = [
  { id: "work", color: "#b83227" },
  { id: "research", color: "#525663" },
  { id: "finance", color: "#2d6a4f" },
  { id: "forms", color: "#b45309" },
  { id: "books", color: "#8c2d19" },
  { id: "personal", color: "#3d5a6c" },
];

export const PALETTE = ["#b83227", "#525663", "#2d6a4f", "#b45309", "#8c2d19", "#3d5a6c", "#7c3f58", "#4a4e69"];
export const MAX_CATEGORY_NAME = 32;

export function builtInTitle(id: string): string | null {
  switch (id) {
    case "work":
      return t("Work", "İş");
    case "research":
      return t("Research", "Araştırma");
    case "finance":
      return t("Finance", "Finans");
    case "forms":
      return t("Legal & Forms", "Hukuk ve Formlar");
    case "books":
      return t("Books", "Kitaplar");
    case "personal":
      return t("Personal", "Kişisel");
  }
  return null;
}

export function categoryTitle(category: Category): string {
  return category.title ?? builtInTitle(category.id) ?? category.id;
}

// A 31-based rolling hash of the name picks a palette colour.
export function paletteColour(name: string): string {
  let hash = 0;
  for (let i = 0; i < name.length; i++) hash = (hash * 31 + name.charCodeAt(i)) | 0;
  return PALETTE[Math.abs(hash) % PALETTE.length];
}

const CATEGORIES_KEY = "tarvik:library-categories-v1";

export function readCategories(): Category[] {
  const text = localStore.read(CATEGORIES_KEY);
  if (text) {
    try {
      const value = JSON.parse(text) as unknown;
      if (Array.isArray(value)) {
        const out: Category[] = [];
        for (const c of value) {
          if (!c || typeof c !== "object" || typeof (c as Category).id !== "string") continue;
          const color = typeof (c as Category).color === "string" && /^#[0-9a-f]{6}$/i.test((c as Category).color) ? (c as Category).color : paletteColour((c as Category).id);
          const title = typeof (c as Category).title === "string" ? (c as Category).title!.slice(0, MAX_CATEGORY_NAME) : undefined;
          out.push({ id: (c as Category).id, color, ...(title ? { title } : {}) });
        }
        return out;
      }
    } catch {
      // Built-in categories below.
    }
  }
  const list = BUILT_IN_CATEGORIES.map((c) => ({ ...c }));
  const earlier = localStore.read("tarvik:library-custom-categories");
  if (earlier) {
    try {
      const names = JSON.parse(earlier) as unknown;
      if (Array.isArray(names)) {
        for (const name of names) {
          if (typeof name !== "string" || name.trim() === "" || list.some((c) => c.id === name)) continue;
          list.push({ id: name, title: name.slice(0, MAX_CATEGORY_NAME), color: paletteColour(name) });
        }
      }
    } catch {
      // Ignored: the list stays built in.
    }
  }
  return list;
}

export function writeCategories(list: Category[]): void {
  localStore.write(CATEGORIES_KEY, JSON.stringify(list));
}

// A category a record names but the list lacks still shows, in a palette colour.
export function categoryOf(id: string, list: Category[]): Category {
  return list.find((c) => c.id === id) ?? { id, title: id, color: paletteColour(id) };
}

// A new category: a name matching an existing id or shown name (any case) selects that one.
export function addCategory(name: string, list: Category[]): { list: Category[]; id: string } | null {
  const trimmed = name.trim().slice(0, MAX_CATEGORY_NAME);
  if (trimmed === "") return null;
  const folded = foldTurkish(trimmed);
  const match = list.find((c) => foldTurkish(c.id) === folded || foldTurkish(categoryTitle(c)) === folded);
  if (match) return { list, id: match.id };
  const used = new Set(list.map((c) => c.color));
  const color = PALETTE.find((c) => !used.has(c)) ?? paletteColour(trimmed);
  return { list: [...list, { id: trimmed, title: trimmed, color }], id: trimmed };
}

function recentRecords(records: LibraryRecord[], now: number): LibraryRecord[] {
  return records.filter((r) => now - (r.openedAt ?? 0) <= WEEK_MS);
}

export function inView(record: LibraryRecord, view: LibraryView, recent: Set<string> | null): boolean {
  switch (view) {
    case "all":
      return true;
    case "recent":
      return recent === null || recent.has(record.id);
    case "favourites":
      return record.favorite === true;
    case "progress":
      return (record.lastPage ?? 1) > 1 && (record.lastPage ?? 1) < record.pages;
    case "saved":
      return record.savedAt !== undefined;
  }
}

export function viewCounts(records: LibraryRecord[], now = Date.now()): Record<LibraryView, number> {
  const recent = recentRecords(records, now);
  return {
    all: records.length,
    recent: recent.length > 0 ? recent.length : Math.min(10, records.length),
    favourites: records.filter((r) => r.favorite).length,
    progress: records.filter((r) => inView(r, "progress", null)).length,
    saved: records.filter((r) => r.savedAt !== undefined).length,
  };
}

export interface Filters {
  view: LibraryView;
  category: string | null; // null: all; "": uncategorised
  date: DateFilter;
  year: number | null;
  month: number | null; // 0-11
  day: number | null;
  query: string;
  sort: SortOrder;
}

export const NO_FILTERS: Filters = { view: "all", category: null, date: "any", year: null, month: null, day: null, query: "", sort: "recent" };

function startOfDay(now: number): number {
  const d = new Date(now);
  d.setHours(0, 0, 0, 0);
  return d.getTime();
}

function dateMatches(openedAt: number, filters: Filters, now: number): boolean {
  const d = new Date(openedAt);
  const today = new Date(now);
  switch (filters.date) {
    case "today":
      if (openedAt < startOfDay(now)) return false;
      break;
    case "week":
      if (now - openedAt > WEEK_MS) return false;
      break;
    case "month":
      if (d.getFullYear() !== today.getFullYear() || d.getMonth() !== today.getMonth()) return false;
      break;
    case "year":
      if (d.getFullYear() !== today.getFullYear()) return false;
      break;
  }
  if (filters.year !== null && d.getFullYear() !== filters.year) return false;
  if (filters.month !== null && d.getMonth() !== filters.month) return false;
  if (filters.day !== null && d.getDate() !== filters.day) return false;
  return true;
}

export function applyFilters(
  records: LibraryRecord[],
  filters: Filters,
  categories: Category[],
  language: string,
  now = Date.now(),
  nameFilter = true,
): LibraryRecord[] {
  const recentIds = recentRecords(records, now).map((r) => r.id);
  const recent = recentIds.length > 0 ? new Set(recentIds) : null;
  const query = foldTurkish(filters.query.trim());
  const out = records.filter((r) => {
    if (!inView(r, filters.view, recent)) return false;
    if (filters.category === "" && r.category) return false;
    if (filters.category && r.category !== filters.category) return false;
    if (!dateMatches(r.openedAt ?? 0, filters, now)) return false;
    if (nameFilter && query !== "") {
      const category = r.category ? categoryTitle(categoryOf(r.category, categories)) : "";
      if (!foldTurkish(r.name).includes(query) && !foldTurkish(category).includes(query)) return false;
    }
    return true;
  });
  const collator = new Intl.Collator(language, { sensitivity: "base" });
  const byRecent = (a: LibraryRecord, b: LibraryRecord) => (b.openedAt ?? 0) - (a.openedAt ?? 0);
  const order: Record<SortOrder, (a: LibraryRecord, b: LibraryRecord) => number> = {
    recent: byRecent,
    oldest: (a, b) => (a.openedAt ?? 0) - (b.openedAt ?? 0),
    name: (a, b) => collator.compare(a.name, b.name) || byRecent(a, b),
    "name-desc": (a, b) => collator.compare(b.name, a.name) || byRecent(a, b),
    size: (a, b) => b.size - a.size || byRecent(a, b),
    pages: (a, b) => b.pages - a.pages || byRecent(a, b),
  };
  return out.sort(order[filters.sort]);
}

// The years a year picker offers: this year and every year a document was opened in.
export function yearsOf(records: LibraryRecord[], now = Date.now()): number[] {
  const years = new Set<number>([new Date(now).getFullYear()]);
  for (const r of records) years.add(new Date(r.openedAt ?? now).getFullYear());
  return Array.from(years).sort((a, b) => b - a);
}
