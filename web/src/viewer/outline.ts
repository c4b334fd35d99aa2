// The document outline with page numbers, and its current row.

export interface OutlineSource {
  getOutline(): Promise<RawOutline[] | null>;
  getDestination(id: string): Promise<unknown[] | null>;
  getPageIndex(ref: never): Promise<number>;
}

export interface RawOutline {
  title: string;
  dest?: string | unknown[] | null;
  url?: string | null;
  items?: RawOutline[];
}

export interface OutlineRow {
  id: number;
  title: string;
  depth: number;
  page: number | null;
  url: string | null;
  dest: string | unknown[] | null;
  children: number[];
  parent: number | null;
}

const MAX_ROWS = 20_000;

async function pageOf(source: OutlineSource, dest: string | unknown[] | null | undefined): Promise<number | null> {
  try {
    let explicit: unknown[] | null = null;
    if (typeof dest === "string") explicit = await source.getDestination(dest);
    else if (Array.isArray(dest)) explicit = dest;
    if (!explicit || explicit.length === 0) return null;
    const first = explicit[0];
    if (typeof first === "number" && Number.isInteger(first)) return first + 1;
    if (first && typeof first === "object") return (await source.getPageIndex(first as never)) + 1;
  } catch {
    // Left without a page number.
  }
  return null;
}

// Every outline item in document order (an iterative walk), with its page number.
export async function readOutline(source: OutlineSource): Promise<OutlineRow[]> {
  let raw: RawOutline[] | null;
  try {
    raw = await source.getOutline();
  } catch {
    return [];
  }
  if (!raw || raw.length === 0) return [];
  const rows: OutlineRow[] = [];
  const stack: { item: RawOutline; depth: number; parent: number | null }[] = raw
    .slice()
    .reverse()
    .map((item) => ({ item, depth: 0, parent: null }));
  while (stack.length > 0 && rows.length < MAX_ROWS) {
    const { item, depth, parent } = stack.pop()!;
    const id = rows.length;
    rows.push({
      id,
      title: typeof item.title === "string" ? item.title : "",
      depth,
      page: null,
      url: typeof item.url === "string" && item.url ? item.url : null,
      dest: item.dest ?? null,
      children: [],
      parent,
    });
    if (parent !== null) rows[parent].children.push(id);
    const children = Array.isArray(item.items) ? item.items : [];
    for (let i = children.length - 1; i >= 0; i--) stack.push({ item: children[i], depth: depth + 1, parent: id });
  }
  const pages = await Promise.all(rows.map((row) => (row.url ? Promise.resolve(null) : pageOf(source, row.dest))));
  pages.forEach((page, i) => {
    rows[i].page = page;
  });
  return rows;
}

// Top-level items with fewer than 12 children start expanded; every other item collapsed.
export function initiallyExpanded(rows: OutlineRow[]): Set<number> {
  return new Set(rows.filter((r) => r.depth === 0 && r.children.length > 0 && r.children.length < 12).map((r) => r.id));
}

// The item with the highest page number at or before the current page (the first in document
// order among equals); else the row chosen last.
export function currentRow(rows: OutlineRow[], page: number, chosen: number | null): number | null {
  let best: OutlineRow | null = null;
  for (const row of rows) {
    if (row.page === null || row.page > page) continue;
    if (!best || row.page > best.page!) best = row;
  }
  return best ? best.id : chosen;
}

// The rows shown: those whose ancestors are all expanded.
export function shownRows(rows: OutlineRow[], expanded: Set<number>): OutlineRow[] {
  return rows.filter((row) => {
    for (let p = row.parent; p !== null; p = rows[p].parent) if (!expanded.has(p)) return false;
    return true;
  });
}
