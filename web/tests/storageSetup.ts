// A page-like global for the storage modules under Node: a window that carries page events and
// a local storage, and a fresh IndexedDB (fake-indexeddb) for every test.
import { IDBFactory } from "fake-indexeddb";
import { closeLibraryDb } from "../src/storage/libraryDb";

class MemoryStorage {
  private items = new Map<string, string>();
  failWrites = false;
  get length() {
    return this.items.size;
  }
  key(i: number) {
    return Array.from(this.items.keys())[i] ?? null;
  }
  getItem(k: string) {
    return this.items.get(k) ?? null;
  }
  setItem(k: string, v: string) {
    if (this.failWrites) throw new DOMException("full", "QuotaExceededError");
    this.items.set(k, String(v));
  }
  removeItem(k: string) {
    this.items.delete(k);
  }
  clear() {
    this.items.clear();
  }
}

export const events: string[] = [];

export function installPage() {
  const target = new EventTarget() as EventTarget & { localStorage: MemoryStorage; sessionStorage: MemoryStorage };
  target.localStorage = new MemoryStorage();
  target.sessionStorage = new MemoryStorage();
  (globalThis as unknown as { window: unknown }).window = target;
  (globalThis as unknown as { localStorage: unknown }).localStorage = target.localStorage;
  target.addEventListener("quenlowpdf:storage-error", (e) => events.push(String((e as CustomEvent).detail)));
  return target;
}

export async function freshDatabase() {
  await closeLibraryDb();
  (globalThis as unknown as { indexedDB: IDBFactory }).indexedDB = new IDBFactory();
  events.length = 0;
}
