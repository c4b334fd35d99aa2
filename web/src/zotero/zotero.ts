// The page's half of Zotero: the calls of the seven native commands, the citation styles and
// the stored links between documents and Zotero items, the file name of an opened item, the
// collection tree, the text of Zotero's HTML and saving the open document into Zotero.
import { invoke, ipcEntryPoint, rawInvoke, readFramedReply } from "../desktop/ipc";
import { t, tt } from "../i18n/i18n";
import { localStore } from "../shell/storage";
import { contentHashOf } from "../storage/hashes";
import type { DocumentController } from "../workspace/documentController";

export interface ZoteroItem {
  key: string;
  title: string;
  creators: string;
  year: string;
  itemType: string;
  publication: string;
  doi: string;
  pdf: string | null;
}

export interface ZoteroCollection {
  key: string;
  name: string;
  parent: string;
}

export interface ZoteroTarget {
  name: string;
  library: string;
  filesEditable: boolean;
}

export interface ZoteroStatus {
  running: boolean;
  localApi: boolean;
  target?: ZoteroTarget | null;
}

export interface ZoteroCitation {
  item: Partial<ZoteroItem>;
  abstract: string;
  bib: string;
  citation: string;
  bibtex: string;
  style: string;
}

export interface ZoteroSaveAnswer {
  saved: boolean;
  recognized: { title?: unknown } | null;
}

export interface ZoteroOpenResult {
  name: string;
  data: Uint8Array;
  fileHandle?: string;
  fileVersion?: string;
  nativeFile: true;
}

export interface ZoteroLink {
  key: string;
  title: string;
  at: number;
}

export const ZOTERO_STYLES: readonly { id: string; label: string }[] = [
  { id: "apa", label: "APA" },
  { id: "chicago-author-date", label: "Chicago" },
  { id: "harvard-cite-them-right", label: "Harvard" },
  { id: "modern-language-association", label: "MLA" },
  { id: "ieee", label: "IEEE" },
];

export const STYLE_KEY = "tarvik:zotero-style";
export const LINKS_KEY = "tarvik:zotero-links";
export const MAX_LINKS = 2000;
export const MAX_TREE_DEPTH = 8;
export const MAX_NAME_CHARS = 120;

export const desktopOnly = () => t("Zotero works in the Tarvik desktop app.", "Zotero, Tarvik masaüstü uygulamasında çalışır.");

// Whether the desktop command channel exists: the Zotero features are shown only then.
export function zoteroAvailable(): boolean {
  return ipcEntryPoint() !== undefined;
}

function parsed<T>(answer: unknown): T {
  return (typeof answer === "string" ? JSON.parse(answer) : answer) as T;
}

async function call<T>(command: string, args: Record<string, unknown> = {}): Promise<T> {
  if (!zoteroAvailable()) throw desktopOnly();
  return parsed<T>(await invoke(command, args));
}

export function zoteroStatus(): Promise<ZoteroStatus> {
  return call<ZoteroStatus>("tarvik_zotero_status");
}

export async function zoteroCollections(): Promise<ZoteroCollection[]> {
  const answer = await call<{ collections?: ZoteroCollection[] }>("tarvik_zotero_collections");
  return Array.isArray(answer?.collections) ? answer.collections : [];
}

export async function zoteroSearch(query: string, collection: string, options: { all?: boolean } = {}): Promise<ZoteroItem[]> {
  const answer = await call<{ items?: ZoteroItem[] }>("tarvik_zotero_search", {
    query,
    collection: collection === "" ? null : collection,
    all: options.all ?? false,
  });
  return Array.isArray(answer?.items) ? answer.items : [];
}

export function zoteroCite(item: string, style: string): Promise<ZoteroCitation> {
  return call<ZoteroCitation>("tarvik_zotero_cite", { item, style });
}

// The address travels only for web links, whatever the letter case of its scheme.
export function saveHeaders(name: string, sourceUrl: string | undefined): Record<string, string> {
  const headers: Record<string, string> = { "x-tarvik-name": name };
  if (sourceUrl && /^https?:\/\//i.test(sourceUrl)) headers["x-tarvik-url"] = sourceUrl;
  return headers;
}

export async function zoteroSave(name: string, bytes: Uint8Array, sourceUrl: string | undefined): Promise<ZoteroSaveAnswer> {
  if (!zoteroAvailable()) throw desktopOnly();
  return parsed<ZoteroSaveAnswer>(await rawInvoke("tarvik_zotero_save", bytes, saveHeaders(name, sourceUrl)));
}

// Zotero's HTML is another program's: it is read in a detached document, where nothing it
// holds runs or loads, and only its text comes out.
export function htmlToText(html: string): string {
  const doc = new DOMParser().parseFromString(html, "text/html");
  return (doc.body?.textContent ?? "").replace(/\s+/g, " ").trim();
}

export function zoteroFileName(item: Pick<ZoteroItem, "creators" | "year" | "title">): string {
  const joined = [item.creators, item.year, item.title].filter((part) => part !== "").join(" - ");
  const text = Array.from(joined.replace(/[\\/:*?"<>|]+/g, " ")).slice(0, MAX_NAME_CHARS).join("").trim();
  return `${text === "" ? "Zotero" : text}.pdf`;
}

// --- links -------------------------------------------------------------------------------

export function readLinks(): Record<string, ZoteroLink> {
  try {
    const value: unknown = JSON.parse(localStore.read(LINKS_KEY) ?? "{}");
    return value && typeof value === "object" && !Array.isArray(value) ? (value as Record<string, ZoteroLink>) : {};
  } catch {
    return {};
  }
}

export function linkOf(documentId: string | undefined): ZoteroLink | null {
  if (!documentId) return null;
  const link = readLinks()[documentId];
  return link && typeof link === "object" && typeof link.key === "string" ? link : null;
}

export function recordLink(documentId: string, key: string, title: string, at = Date.now()): void {
  const links = readLinks();
  links[documentId] = { key, title, at };
  const kept = Object.entries(links)
    .sort((a, b) => (Number(b[1]?.at) || 0) - (Number(a[1]?.at) || 0))
    .slice(0, MAX_LINKS);
  try {
    localStore.write(LINKS_KEY, JSON.stringify(Object.fromEntries(kept)));
  } catch {
    // Links are a convenience; the document opened all the same.
  }
}

// --- styles ------------------------------------------------------------------------------

export function readStyle(): string {
  const stored = localStore.read(STYLE_KEY);
  return ZOTERO_STYLES.some((s) => s.id === stored) ? stored! : "apa";
}

export function writeStyle(style: string): void {
  try {
    localStore.write(STYLE_KEY, style);
  } catch {
    // Kept for this dialog.
  }
}

// --- opening -----------------------------------------------------------------------------

export async function openZoteroItem(item: ZoteroItem): Promise<ZoteroOpenResult> {
  if (!item.pdf) throw t("This Zotero item has no PDF.", "Bu Zotero öğesinin PDF'i yok.");
  if (!zoteroAvailable()) throw desktopOnly();
  const opened = await invoke<{ token?: unknown }>("tarvik_zotero_open_token", { attachment: item.pdf });
  const reply = readFramedReply(await invoke("tarvik_read_opened_pdf", { token: opened?.token }));
  const data = reply.data;
  recordLink(await contentHashOf(data), item.key, item.title);
  const result: ZoteroOpenResult = { name: zoteroFileName(item), data, nativeFile: true };
  if (typeof reply.handle === "string") result.fileHandle = reply.handle;
  if (reply.version !== undefined && reply.version !== null) result.fileVersion = String(reply.version);
  return result;
}

// --- the collection tree -----------------------------------------------------------------

export interface TreeEntry {
  collection: ZoteroCollection;
  depth: number;
}

export function collectionTree(collections: ZoteroCollection[], locale?: string): TreeEntry[] {
  const children = new Map<string, ZoteroCollection[]>();
  for (const c of collections) {
    const list = children.get(c.parent) ?? [];
    list.push(c);
    children.set(c.parent, list);
  }
  const compare = new Intl.Collator(locale).compare;
  for (const list of children.values()) list.sort((a, b) => compare(a.name, b.name));
  // Depth first without recursion; a collection met twice (a cycle in the answer) is not walked again.
  const out: TreeEntry[] = [];
  const seen = new Set<string>();
  const stack: TreeEntry[] = (children.get("") ?? []).map((collection) => ({ collection, depth: 0 })).reverse();
  while (stack.length > 0) {
    const entry = stack.pop()!;
    if (seen.has(entry.collection.key)) continue;
    seen.add(entry.collection.key);
    out.push(entry);
    if (entry.depth >= MAX_TREE_DEPTH) continue;
    const kids = children.get(entry.collection.key) ?? [];
    for (let i = kids.length - 1; i >= 0; i--) stack.push({ collection: kids[i], depth: entry.depth + 1 });
  }
  return out;
}

// --- saving ------------------------------------------------------------------------------

export function targetName(target: ZoteroTarget | null | undefined): string {
  return target?.name || target?.library || t("My Library", "Kitaplığım");
}

export function savedText(answer: ZoteroSaveAnswer): string {
  const title = answer?.recognized && typeof answer.recognized.title === "string" ? answer.recognized.title : "";
  return title
    ? tt("Saved to Zotero as “{text}”.", "Zotero'ya “{text}” olarak kaydedildi.", { text: title })
    : t(
        "Saved to Zotero. If Zotero found no details, right-click the PDF there and choose Retrieve Metadata for PDF.",
        "Zotero'ya kaydedildi. Zotero ayrıntı bulamadıysa oradaki PDF'e sağ tıklayıp Retrieve Metadata for PDF'i seçin.",
      );
}

// The open document, with its notes and highlights written in, saved into Zotero; answers
// the sentence to show.
export async function saveDocumentToZotero(view: DocumentController | undefined, active: () => DocumentController | undefined): Promise<string> {
  const doc = view?.doc;
  if (!view || !doc) throw t("Open a PDF first.", "Önce bir PDF açın.");
  const changed = () => t("The open document changed. Try again.", "Açık belge değişti. Yeniden deneyin.");
  let bytes: Uint8Array | null = null;
  try {
    bytes = (await view.freezeForTool()).bytes;
  } catch {
    bytes = null;
  }
  if (!bytes || bytes.length === 0 || active() !== view || view.doc !== doc) throw changed();
  return savedText(await zoteroSave(doc.name, bytes, doc.sourceUrl));
}

export function failureText(error: unknown): string {
  if (typeof error === "string") return error;
  if (error instanceof Error) return error.message;
  return "";
}

// --- the library's item table --------------------------------------------------------------

export type ZoteroSort = "changed" | "year" | "author" | "title";
export const ZOTERO_SORTS: readonly ZoteroSort[] = ["changed", "year", "author", "title"];
export const MAX_TABLE_QUERY = 200;

export function sortItems(items: ZoteroItem[], sort: ZoteroSort, locale?: string): ZoteroItem[] {
  if (sort === "changed") return items;
  const compare = new Intl.Collator(locale).compare;
  const byYearDesc = (a: ZoteroItem, b: ZoteroItem) => compare(b.year, a.year);
  const order: Record<Exclude<ZoteroSort, "changed">, (a: ZoteroItem, b: ZoteroItem) => number> = {
    year: (a, b) => byYearDesc(a, b) || compare(a.title, b.title),
    author: (a, b) => compare(a.creators, b.creators) || byYearDesc(a, b),
    title: (a, b) => compare(a.title, b.title),
  };
  return items.slice().sort(order[sort]);
}

export function tableCaption(items: ZoteroItem[] | null): string {
  if (items === null) return t("Loading…", "Yükleniyor…");
  const n = items.length;
  const count = items.filter((item) => item.pdf).length;
  return n === 1
    ? tt("{n} item, {count} with a PDF · live from Zotero", "{n} öğe, {count} tanesi PDF'li · Zotero'dan canlı", { n, count })
    : tt("{n} items, {count} with a PDF · live from Zotero", "{n} öğe, {count} tanesi PDF'li · Zotero'dan canlı", { n, count });
}
