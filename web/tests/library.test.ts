// @vitest-environment node
import { beforeEach, describe, expect, it, vi } from "vitest";
import { IDBObjectStore } from "fake-indexeddb";
import { events, freshDatabase, installPage } from "./storageSetup";
import {
  candidatesFor,
  clearLibrary,
  listLibrary,
  readNotes,
  readRecord,
  readWorkspaceRecovery,
  removeDocument,
  saveChanges,
  saveNotes,
  writeRecord,
  type StoredDocument,
} from "../src/storage/library";
import { closeLibraryDb, inLibrary, openLibraryDb, request, STORES } from "../src/storage/libraryDb";
import { addSnapshot, listSnapshots, SnapshotLimitError, type SnapshotRecord } from "../src/storage/snapshots";
import { writeIndexRecord } from "../src/storage/searchIndexStore";
import { contentHashOf, sampledKeyOf, workspaceKeyOf } from "../src/storage/hashes";
import { OpeningCancelled, resolveWorkspaceKey } from "../src/storage/workspaceKey";
import { readOcrResults, validOcrResult, writeOcrResults, type OcrPageResult } from "../src/storage/ocrCache";
import { parseViewState } from "../src/storage/readingPosition";

installPage();
beforeEach(freshDatabase);

const pdf = (text: string) => new TextEncoder().encode(`%PDF-1.7\n% ${text}\n%%EOF\n`);

async function doc(id: string, bytes: Uint8Array, extra: Partial<StoredDocument> = {}): Promise<StoredDocument> {
  const hash = await contentHashOf(bytes);
  return { id, key: workspaceKeyOf(hash, bytes.length), name: `${id}.pdf`, contentHash: hash, size: bytes.length, pages: 1, openedAt: Date.now(), data: bytes, ...extra };
}

function snapshot(documentId: string, n: number, recovery?: string): SnapshotRecord {
  return {
    id: `s-${String(n).padStart(4, "0")}`,
    documentId,
    page: 1,
    createdAt: 1000 + n,
    name: "x",
    text: "x",
    png: new Blob([], { type: "image/png" }),
    ...(recovery ? { pdf: new Blob([pdf(recovery)], { type: "application/pdf" }), recoveryVersion: recovery } : {}),
  };
}

describe("library records", () => {
  it("keep their bytes as PDF blobs beside the record and read back merged", async () => {
    const bytes = pdf("one");
    await writeRecord(await doc("a", bytes, { savedPdf: pdf("saved") }));
    const back = await readRecord("a");
    expect(back?.data).toEqual(bytes);
    expect(back?.savedPdf).toEqual(pdf("saved"));
    const raw = await inLibrary([STORES.recent, STORES.blobs], "readonly", async (tx) => [
      await request(tx.objectStore(STORES.recent).get("a")),
      await request(tx.objectStore(STORES.blobs).get("a")),
    ]);
    expect(raw[0]).not.toHaveProperty("data");
    expect((raw[1] as { data: Blob }).data).toBeInstanceOf(Blob);
    expect((raw[1] as { data: Blob }).data.type).toBe("application/pdf");
    expect(await readRecord("missing")).toBeUndefined();
  });

  it("lists newest first and finds candidates by content and saved-PDF hash", async () => {
    const one = await doc("one", pdf("1"), { openedAt: 10 });
    const two = await doc("two", pdf("2"), { openedAt: 20, savedHash: one.contentHash });
    await writeRecord(one);
    await writeRecord(two);
    expect((await listLibrary()).map((r) => r.id)).toEqual(["two", "one"]);
    const found = await candidatesFor(one.contentHash!);
    expect(found.records.map((r) => r.id).sort()).toEqual(["one", "two"]);
    expect(found.exists).toBe(false);
  });

  it("refuses a PDF over 300 MB", async () => {
    const big = { ...(await doc("big", pdf("x"))), data: new Uint8Array(314_572_801) };
    await expect(writeRecord(big)).rejects.toThrow("PDFs larger than 300 MB cannot be kept in the local library.");
    expect(await listLibrary()).toEqual([]);
  });

  it("set an older record aside as workspace recovery when the record moves to a new id", async () => {
    const bytes = pdf("legacy");
    const old = await doc("report.pdf:40", bytes, { key: "old-key", savedPdf: pdf("old saved") });
    await writeRecord(old);
    const hash = await contentHashOf(bytes);
    const moved = await writeRecord(await doc(hash, bytes), "report.pdf:40");
    expect(moved.legacyRecoveryId).toBe("legacy:report.pdf:40:old-key");
    expect(await readRecord("report.pdf:40")).toBeUndefined();
    const aside = await readWorkspaceRecovery("legacy:report.pdf:40:old-key");
    expect(aside?.workspaceKey).toBe("old-key");
    expect(aside?.file.id).toBe("report.pdf:40");
    expect(new Uint8Array(await aside!.file.savedPdf!.arrayBuffer())).toEqual(pdf("old saved"));
  });

  it("remove one document with its snapshots and index, keep its notes, and prune what only it owned", async () => {
    const a = await doc("a", pdf("a"), { legacyRecoveryId: "legacy:a-old:k" });
    await writeRecord(a);
    await writeRecord(await doc("b", pdf("b")));
    await saveNotes({ id: a.key, note: "kept", marks: [], embeddedMarks: [] });
    await addSnapshot(snapshot("a", 1));
    await addSnapshot(snapshot("b", 2));
    await inLibrary([STORES.recovery, STORES.index], "readwrite", async (tx) => {
      await request(tx.objectStore(STORES.recovery).put({ id: "legacy:a-old:k", file: { id: "a-old" }, workspaceKey: "k", createdAt: 1 }));
      await request(tx.objectStore(STORES.recovery).put({ id: "legacy:b-old:k", file: { id: "b" }, workspaceKey: "k", createdAt: 1 }));
      await request(tx.objectStore(STORES.index).put({ id: "a", bytes: 10, version: 1 }));
    });
    await removeDocument("a");
    expect((await listLibrary()).map((r) => r.id)).toEqual(["b"]);
    expect(await listSnapshots("a")).toEqual([]);
    expect(await listSnapshots("b")).toHaveLength(1);
    expect((await readNotes(a.key))?.note).toBe("kept");
    expect(await readWorkspaceRecovery("legacy:a-old:k")).toBeUndefined();
    expect(await readWorkspaceRecovery("legacy:b-old:k")).toBeDefined();
    const index = await inLibrary([STORES.index], "readonly", (tx) => request(tx.objectStore(STORES.index).getAll()));
    expect(index).toEqual([]);
    await clearLibrary();
    expect(await listLibrary()).toEqual([]);
  });

  it("save changes to a record and refuse a record that is gone", async () => {
    const a = await doc("a", pdf("a"));
    await writeRecord(a);
    await saveChanges("a", { savedAt: 5, pages: 1, size: 3, name: "a.pdf", contentHash: a.contentHash!, nativeFile: false }, pdf("saved"), pdf("base"));
    const back = await readRecord("a");
    expect(back?.savedAt).toBe(5);
    expect(back?.data).toEqual(pdf("base"));
    expect(back?.savedPdf).toEqual(pdf("saved"));
    await expect(saveChanges("gone", { savedAt: 5, pages: 1, size: 3, name: "x", contentHash: "pdf:x" }, pdf("s"))).rejects.toThrow("The PDF isn't in the library.");
  });
});

describe("storage failures", () => {
  it("report a full storage with its own sentence, on the page event and as the error", async () => {
    const put = vi.spyOn(IDBObjectStore.prototype, "put").mockImplementation(() => {
      throw new DOMException("The quota has been exceeded.", "QuotaExceededError");
    });
    try {
      await expect(writeRecord(await doc("a", pdf("a")))).rejects.toThrow("Tarvik's local storage is full. Save a PDF copy to a folder before closing.");
    } finally {
      put.mockRestore();
    }
    expect(events).toEqual(["Tarvik's local storage is full. Save a PDF copy to a folder before closing."]);
  });

  it("open the database again after it was closed under the page", async () => {
    await writeRecord(await doc("a", pdf("a")));
    (await openLibraryDb()).close();
    expect((await listLibrary()).map((r) => r.id)).toEqual(["a"]);
  });

  it("name the operation when the database cannot be opened", async () => {
    await closeLibraryDb();
    const open = vi.spyOn(indexedDB, "open").mockImplementation(() => {
      throw new DOMException("closed", "InvalidStateError");
    });
    try {
      await expect(listLibrary()).rejects.toThrow("Couldn't read the library on this device. Save a PDF copy to a folder before closing.");
    } finally {
      open.mockRestore();
    }
    expect(events).toEqual(["Couldn't read the library on this device. Save a PDF copy to a folder before closing."]);
  });
});

describe("snapshots", () => {
  it("keep a recovery version once and refuse a document outside the library", async () => {
    await writeRecord(await doc("a", pdf("a")));
    expect(await addSnapshot(snapshot("a", 1, "v1"))).toBe("added");
    expect(await addSnapshot({ ...snapshot("a", 2, "v1") })).toBe("kept");
    expect(await listSnapshots("a")).toHaveLength(1);
    await expect(addSnapshot(snapshot("nobody", 3))).rejects.toThrow("Snapshot document is not in the library");
  });

  it("at 200, a recovery snapshot replaces the oldest one holding a PDF; without one it is refused", async () => {
    await writeRecord(await doc("a", pdf("a")));
    await writeRecord(await doc("b", pdf("b")));
    await inLibrary([STORES.snapshots], "readwrite", async (tx) => {
      for (let i = 0; i < 200; i++) await request(tx.objectStore(STORES.snapshots).put(snapshot("a", i)));
      for (let i = 0; i < 198; i++) await request(tx.objectStore(STORES.snapshots).put(snapshot("b", 1000 + i)));
      await request(tx.objectStore(STORES.snapshots).put(snapshot("b", 900, "old-1")));
      await request(tx.objectStore(STORES.snapshots).put(snapshot("b", 901, "old-2")));
    });
    await expect(addSnapshot({ ...snapshot("a", 5000, "new"), id: "r" })).rejects.toBeInstanceOf(SnapshotLimitError);
    await expect(addSnapshot({ ...snapshot("a", 5001), id: "o" })).rejects.toBeInstanceOf(SnapshotLimitError);
    expect(await addSnapshot({ ...snapshot("b", 5002, "new"), id: "r2" })).toBe("replaced");
    const kept = await listSnapshots("b");
    expect(kept).toHaveLength(200);
    expect(kept.map((s) => s.recoveryVersion).filter(Boolean).sort()).toEqual(["new", "old-2"]);
    expect(kept[0].id).toBe("r2");
  });
});

describe("the search index store", () => {
  it("stores a record only while the library record keeps its save time and size, and within 64 MiB", async () => {
    await writeRecord(await doc("a", pdf("a"), { savedAt: 7 }));
    const record = { version: 1 as const, id: "a", hash: "h", pages: [], bytes: 1000, complete: true };
    expect(await writeIndexRecord(record, { savedAt: 6, size: pdf("a").length })).toBe("changed");
    expect(await writeIndexRecord(record, { savedAt: 7, size: pdf("a").length })).toBe("stored");
    await inLibrary([STORES.index], "readwrite", (tx) => request(tx.objectStore(STORES.index).put({ id: "other", bytes: 67_108_000, version: 1 })));
    expect(await writeIndexRecord(record, { savedAt: 7, size: pdf("a").length })).toBe("full");
  });
});

describe("workspace keys", () => {
  const MIB = 1024 * 1024;
  const large = () => {
    const bytes = new Uint8Array(3 * MIB);
    bytes.set(pdf("large"));
    bytes[2 * MIB] = 7;
    return bytes;
  };

  it("use the record's key for files up to 2 MiB and the full hash for new documents", async () => {
    const bytes = pdf("small");
    const hash = await contentHashOf(bytes);
    const ask = vi.fn();
    expect(await resolveWorkspaceKey({ bytes, contentHash: hash, ask, abandoned: () => false })).toBe(workspaceKeyOf(hash, bytes.length));
    expect(await resolveWorkspaceKey({ bytes, contentHash: hash, record: { ...(await doc("a", bytes)), key: "mine" }, ask, abandoned: () => false })).toBe("mine");
    expect(ask).not.toHaveBeenCalled();
  });

  it("ask before copying notes an earlier version kept under the sampled key, and change nothing on Cancel", async () => {
    const bytes = large();
    const hash = await contentHashOf(bytes);
    const sampled = await sampledKeyOf(bytes);
    await saveNotes({ id: sampled, note: "older note", marks: [], embeddedMarks: [] });
    const cancel = vi.fn(async () => "cancel" as const);
    await expect(resolveWorkspaceKey({ bytes, contentHash: hash, ask: cancel, abandoned: () => false })).rejects.toBeInstanceOf(OpeningCancelled);
    expect(cancel).toHaveBeenCalledWith("", false);
    expect(await readNotes(workspaceKeyOf(hash, bytes.length))).toBeUndefined();
    const key = await resolveWorkspaceKey({ bytes, contentHash: hash, ask: async () => "copy", abandoned: () => false });
    expect(key).toBe(workspaceKeyOf(hash, bytes.length));
    expect((await readNotes(key))?.note).toBe("older note");
    expect((await readNotes(sampled))?.note).toBe("older note");
  });

  it("separate a record that shares the sampled key: new key, older data set aside", async () => {
    const bytes = large();
    const hash = await contentHashOf(bytes);
    const sampled = await sampledKeyOf(bytes);
    await writeRecord(await doc("a", bytes, { key: sampled, thumb: "data:", savedAt: 3, lastPage: 9 }));
    await saveNotes({ id: sampled, note: "shared", marks: [], embeddedMarks: [] });
    const record = (await readRecord("a"))!;
    const key = await resolveWorkspaceKey({ bytes, contentHash: hash, record, ask: async () => "empty", abandoned: () => false });
    const after = (await readRecord("a"))!;
    expect(after.key).toBe(key);
    expect(after.legacyWorkspaceKey).toBe(sampled);
    expect(after.legacyRecoveryId).toBe(`legacy:a:${sampled}`);
    expect(after.thumb).toBeUndefined();
    expect(after.savedAt).toBeUndefined();
    expect(after.lastPage).toBe(1);
    expect(await readNotes(key)).toBeUndefined();
    expect((await readWorkspaceRecovery(`legacy:a:${sampled}`))?.workspaceKey).toBe(sampled);
  });
});

describe("the OCR cache", () => {
  const result = (page: number, extra: Partial<OcrPageResult> = {}): OcrPageResult => ({
    version: 1,
    page,
    language: "eng",
    text: "Hello world",
    words: [{ text: "world", start: 6, end: 11, confidence: 90, quad: [0, 0, 1, 0, 1, 1, 0, 1] }],
    rotation: 0,
    viewBox: [0, 0, 612, 792],
    ...extra,
  });

  it("accepts only results that pass every rule", () => {
    expect(validOcrResult(result(1))).toBe(true);
    expect(validOcrResult(result(1, { language: "klingon" as never }))).toBe(false);
    expect(validOcrResult(result(1, { rotation: 45 as never }))).toBe(false);
    expect(validOcrResult(result(5001))).toBe(false);
    expect(validOcrResult(result(9), 8)).toBe(false);
    expect(validOcrResult(result(1, { words: [{ text: "wor", start: 6, end: 11, confidence: 90, quad: [0, 0, 1, 0, 1, 1, 0, 1] }] }))).toBe(false);
    expect(validOcrResult(result(1, { words: [{ text: "world", start: 6, end: 11, confidence: 90, quad: [0, 0, 1, 0, 1, 1, 0, 2_000_000] }] }))).toBe(false);
  });

  it("writes and reads a document's pages and refuses two results for one page", async () => {
    await writeOcrResults("doc", [result(2), result(1)]);
    expect((await readOcrResults("doc")).map((r) => r.page)).toEqual([1, 2]);
    await expect(writeOcrResults("doc", [result(3), result(3)])).rejects.toThrow("Invalid OCR page mapping.");
    await expect(writeOcrResults("bad\u0001id", [result(1)])).rejects.toThrow("Invalid OCR document.");
  });
});

describe("reading positions", () => {
  it.each([
    ['{"page":2,"scale":"page-width","rotation":90,"sidebar":true,"spread":false}', { page: 2, scale: "page-width", rotation: 90, sidebar: true, spread: false }],
    ['{"page":2,"scale":"1.5","rotation":0,"sidebar":false,"spread":false}', { page: 2, scale: 1.5, rotation: 0, sidebar: false, spread: false }],
    ['{"page":2,"scale":"auto","rotation":45,"sidebar":false,"spread":false}', null],
    ['{"page":0,"scale":"auto","rotation":0,"sidebar":false,"spread":false}', null],
    ['{"page":1,"scale":26,"rotation":0,"sidebar":false,"spread":false}', null],
    ['{"page":3,"scale":"auto","rotation":0,"sidebar":false,"spread":true,"top":10,"viewportWidth":0}', { page: 3, scale: "auto", rotation: 0, sidebar: false, spread: true, top: 10 }],
    ["not json", null],
  ])("%s", (text, expected) => {
    expect(parseViewState(text)).toEqual(expected);
  });
});
