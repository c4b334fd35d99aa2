// The record of open tabs ("tarvik:document-tabs:v1").
import { localStore } from "../shell/storage";

export const TABS_KEY = "tarvik:document-tabs:v1";
export const MAX_TAB_IDS = 100;

export interface TabsRecord {
  version: 1;
  ids: string[];
  library: boolean;
  active?: string;
}

export function parseTabsRecord(text: string | null): TabsRecord {
  const empty: TabsRecord = { version: 1, ids: [], library: false };
  if (!text) return empty;
  let value: unknown;
  try {
    value = JSON.parse(text);
  } catch {
    return empty;
  }
  if (!value || typeof value !== "object") return empty;
  const v = value as Record<string, unknown>;
  if (v.version !== 1) return empty;
  const ids: string[] = [];
  if (Array.isArray(v.ids)) {
    for (const id of v.ids) {
      if (typeof id !== "string" || id.length >= 512 || ids.includes(id)) continue;
      ids.push(id);
      if (ids.length === MAX_TAB_IDS) break;
    }
  }
  const out: TabsRecord = { version: 1, ids, library: v.library === true };
  if (typeof v.active === "string") out.active = v.active;
  return out;
}

// Read in the order this key was always read: the current name, then durerezad:, then quenlowpdf:.
export function readTabsRecord(): TabsRecord {
  return parseTabsRecord(localStore.read(TABS_KEY, "durerezad:document-tabs:v1"));
}

export function writeTabsRecord(record: TabsRecord): void {
  localStore.write(TABS_KEY, JSON.stringify(record));
}
