// Notes of a document: titles, cited pages, the store (newest first, protected documents kept in
// memory, the document note moved in once), and Markdown that stays inert whatever it holds.
import { beforeEach, describe, expect, it } from "vitest";
import { act } from "react";
import { createRoot } from "react-dom/client";
import { IDBFactory } from "fake-indexeddb";
import { closeLibraryDb, inLibrary, request, STORES } from "../src/storage/libraryDb";
import { answerSourcePages } from "../src/markdown/citations";
import { AiMarkdown } from "../src/markdown/AiMarkdown";
import { announceNotes, followNotes, requestNotes, NotesStore, noteTitle, notePages, NOTES_EVENT, type AnswerNote } from "../src/marks/notes";
import { saveMarkdownFile } from "../src/marks/exportFile";

beforeEach(async () => {
  await closeLibraryDb();
  (globalThis as unknown as { indexedDB: IDBFactory }).indexedDB = new IDBFactory();
});

describe("note titles and pages", () => {
  it.each([
    ["Own title", "body", "Own title"],
    ["", "\n\n## > * - Heading line\nmore", "Heading line"],
    ["", "x".repeat(100), "x".repeat(80)],
    ["", "  \n#\n", "Note · p. 4"],
    ["t".repeat(250), "", "t".repeat(200)],
  ])("title %j with body %j is %j", (title, body, expected) => {
    expect(noteTitle(title, body, 4)).toBe(expected);
  });

  it("finds cited pages within the document, outside code and mathematics", () => {
    expect(answerSourcePages("See (pp. 3–5) and (p. 9).", 8)).toEqual([3, 4, 5]);
    expect(answerSourcePages("Backwards (pp. 5-3), none (p. 0)", 8)).toEqual([]);
    expect(answerSourcePages("`(p. 2)` and $$x (p. 3)$$ but (page 4) and (s. 6)", 8, 7)).toEqual([4, 6, 7]);
    expect(answerSourcePages("[link (p. 2)](#x)", 8)).toEqual([]);
    expect(notePages("no citations", 10, 12)).toEqual([1]);
    expect(notePages("no citations", 10, 6)).toEqual([6]);
  });
});

describe("the notes store", () => {
  it("lists a document's notes newest first and leaves other documents' alone", async () => {
    const store = new NotesStore("doc-a", true);
    await store.add({ title: "old", body: "1", question: "", sourcePages: [1] }, 100);
    const newer = await store.add({ title: "new", body: "2", question: "q", sourcePages: [2] }, 200);
    await new NotesStore("doc-b", true).add({ title: "other", body: "3", question: "", sourcePages: [] }, 300);
    expect((await store.list()).map((n) => n.title)).toEqual(["new", "old"]);
    await store.remove(newer.id);
    expect((await store.list()).map((n) => n.title)).toEqual(["old"]);
    await store.put(newer);
    expect((await store.list()).map((n) => n.title)).toEqual(["new", "old"]);
  });

  it("keeps a protected document's notes out of storage", async () => {
    const store = new NotesStore("secret", false);
    await store.add({ title: "t", body: "b", question: "", sourcePages: [] });
    expect(await store.list()).toHaveLength(1);
    const stored = await inLibrary([STORES.answerNotes], "readonly", (tx) => request(tx.objectStore(STORES.answerNotes).getAll()));
    expect(stored).toEqual([]);
  });

  it("moves the document note into a Note once and clears it in the marks record", async () => {
    await inLibrary([STORES.notes], "readwrite", (tx) => request(tx.objectStore(STORES.notes).put({ id: "key", note: "Remember this", marks: [], embeddedMarks: [] })));
    const store = new NotesStore("doc", true);
    expect(await store.moveDocumentNote("Remember this", "key")).toBe(true);
    expect(await store.moveDocumentNote("Remember this", "key")).toBe(true);
    const notes = await store.list();
    expect(notes).toHaveLength(1);
    expect(notes[0]).toMatchObject({ title: "Document note", body: "Remember this", sourcePages: [1] });
    const record = await inLibrary([STORES.notes], "readonly", (tx) => request(tx.objectStore(STORES.notes).get("key")));
    expect((record as { note: string }).note).toBe("");
  });
});

describe("editing notes and keeping views in step", () => {
  it("recomputes a note's cited pages from its edited body and keeps its creation time", async () => {
    const store = new NotesStore("doc", true);
    const note = await store.add({ title: "t", body: "See (p. 2)", question: "q", sourcePages: [2] }, 100);
    const edited = await store.edit(note, { title: "Renamed", body: "Now (pp. 4-5) and (p. 40)" }, 10, 500);
    expect(edited).toMatchObject({ id: note.id, title: "Renamed", sourcePages: [4, 5], createdAt: 100, updatedAt: 500, question: "q" });
    // A blank title keeps the old one.
    const again = await store.edit(edited, { title: "  ", body: "plain" }, 10, 600);
    expect(again).toMatchObject({ title: "Renamed", sourcePages: [] });
    expect((await store.list()).map((n) => [n.title, n.body])).toEqual([["Renamed", "plain"]]);
  });

  it("takes other views' lists of the same document, ignores its own, identical and foreign ones, and answers requests", () => {
    const item = (id: string, documentId = "doc"): AnswerNote => ({ id, documentId, title: id, body: "b", question: "", sourcePages: [], kind: "answer", createdAt: 1, updatedAt: 1 });
    let current: AnswerNote[] | null = [item("a")];
    const received: string[][] = [];
    const sent: unknown[] = [];
    const spy = (e: Event) => sent.push((e as CustomEvent).detail);
    window.addEventListener(NOTES_EVENT, spy);
    const stop = followNotes("doc", "me", () => current, (items) => {
      received.push(items.map((n) => n.id));
      current = items;
    });
    try {
      announceNotes("doc", [item("a")], "other"); // identical
      announceNotes("doc", [item("b")], "me"); // own
      announceNotes("elsewhere", [item("c", "elsewhere")], "other"); // another document
      announceNotes("doc", [item("d"), { bogus: true } as unknown as AnswerNote, item("x", "elsewhere")], "other");
      expect(received).toEqual([["d"]]);
      sent.length = 0;
      requestNotes("doc", "other");
      expect(sent).toEqual([{ documentId: "doc", items: current, owner: "me" }]);
      sent.length = 0;
      requestNotes("doc", "me");
      expect(sent).toEqual([]);
    } finally {
      stop();
      window.removeEventListener(NOTES_EVENT, spy);
    }
  });

  it("shares a protected document's notes between views only in memory", async () => {
    const store = new NotesStore("secret", false);
    store.adopt([{ id: "n", documentId: "secret", title: "t", body: "b", question: "", sourcePages: [], kind: "answer", createdAt: 1, updatedAt: 1 }]);
    expect((await store.list()).map((n) => n.id)).toEqual(["n"]);
    const stored = await inLibrary([STORES.answerNotes], "readonly", (tx) => request(tx.objectStore(STORES.answerNotes).getAll()));
    expect(stored).toEqual([]);
  });
});

describe("saving a Markdown export", () => {
  it("goes through the desktop's save with the text's UTF-8 bytes and tells saved from cancelled", async () => {
    const calls: { name: string; text: string }[] = [];
    let saved = true;
    (window as unknown as { quenlowPdfDesktop?: unknown }).quenlowPdfDesktop = {
      saveExport: async ({ name, data }: { name: string; data: Uint8Array }) => {
        calls.push({ name, text: new TextDecoder().decode(data) });
        return { saved, name };
      },
    };
    try {
      expect(await saveMarkdownFile("Tarvik marks.md", "# Collected marks · ü\n")).toBe("saved");
      saved = false;
      expect(await saveMarkdownFile("n.md", "x")).toBe("cancelled");
      expect(calls).toEqual([
        { name: "Tarvik marks.md", text: "# Collected marks · ü\n" },
        { name: "n.md", text: "x" },
      ]);
    } finally {
      delete (window as unknown as { quenlowPdfDesktop?: unknown }).quenlowPdfDesktop;
    }
  });
});

describe("Markdown of notes", () => {
  async function render(text: string, onPage?: (n: number) => void) {
    const host = document.createElement("div");
    document.body.append(host);
    const root = createRoot(host);
    await act(async () => {
      root.render(<AiMarkdown text={text} maxPage={5} onPage={onPage} />);
    });
    return { host, done: () => act(() => root.unmount()) };
  }

  it.each([
    ["an image with a handler", "<img src=x onerror=alert(1)>"],
    ["raw HTML", "<script>alert(1)</script><b onclick=alert(1)>bold</b><iframe src=x></iframe>"],
    ["a javascript link", "[click](javascript:alert(1))"],
    ["a Markdown image", "![alt](x)"],
  ])("%s renders inert", async (_name, text) => {
    const { host, done } = await render(text);
    expect(host.querySelector("img, script, iframe, a, [onerror], [onclick]")).toBeNull();
    expect(host.innerHTML).not.toMatch(/javascript:|onerror|onclick/);
    await done();
  });

  it("makes page citations buttons within the document and typesets $$ mathematics", async () => {
    const pages: number[] = [];
    const { host, done } = await render("See (p. 2), not (p. 9); `(p. 3)`\n\n$$x^2$$ costs $5 and $6", (n) => pages.push(n));
    const buttons = Array.from(host.querySelectorAll<HTMLButtonElement>("button.page-ref"));
    expect(buttons.map((b) => [b.textContent, b.title])).toEqual([["(p. 2)", "Go to page 2"]]);
    await act(async () => buttons[0].click());
    expect(pages).toEqual([2]);
    expect(host.querySelector(".katex")).not.toBeNull();
    expect(host.textContent).toContain("costs $5 and $6");
    await done();
  });
});
