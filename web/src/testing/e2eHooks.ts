// Hooks for the browser and window tests, compiled only into the test build of the page
// (vite build --mode e2e): the workspace and library as the tests read them, and drivers that
// stand in for the tools that will change documents.
import * as pdfClients from "../pdfTools/clients";
import * as documentClients from "../pdfTools/documentClients";
import { createJobClient } from "../pdfTools/jobClient";
import { buildPrintCopyInWorker } from "../pdfTools/printCopyClient";
import { buildSearchablePdfInWorker } from "../pdfTools/searchablePdfClient";
import { startPdfToolWorker } from "../pdfTools/startWorker";
import { workspace } from "../workspace/workspace";
import { panelSnapshots } from "../ai/panel/AiPanel";
import { listLibrary, readNotes, readRecord, saveNotes } from "../storage/library";
import { readTabsRecord } from "../workspace/tabsRecord";
import { listSnapshots } from "../storage/snapshots";
import { captureSnapshot } from "../snapshots/SnapshotPanel";
import type { OpenRequest } from "../workspace/types";
import { bandsOnPage } from "../find/bands";
import { toolDialogState } from "../toolDialogs/dialogState";
import { printDialogState } from "../print/printState";
import { formsDialogState, runFormsOperation } from "../forms/formsState";
import { arrangeOrganiser, batchState, organiserState } from "../organiser/organiserState";
import { editTextState } from "../editText/editTextState";
import { markRedactionRegions, redactionState } from "../redaction/redactionState";
import { openOcrDialog } from "../ocr/openOcrDialog";
import { ocrDialogShown } from "../ocr/ocrState";
import { viewExecutor } from "../ai/viewHost";
import { normaliseAction, type AssistantAction } from "../ai/actions";

// The PDF tool clients and the worker starter, for tests that drive the real workers.
const pdf = { ...pdfClients, ...documentClients, createJobClient, startPdfToolWorker, buildPrintCopyInWorker, buildSearchablePdfInWorker };

const events: string[] = [];

function focusedIndex(): number {
  const focused = workspace.focused;
  const base = focused?.cloneOf ? workspace.view(focused.cloneOf) : focused;
  return base ? workspace.tabs.indexOf(base) : -1;
}

const hooks = {
  events,
  pdf,
  // The open tool dialog: its name, whether it works, its message and the copy it saved.
  dialog() {
    return toolDialogState();
  },
  // The open print dialog: whether it builds or prints, its copy's sheets, paper, landscape and
  // scale (the bytes with `bytes`), its caption and the line it shows.
  print(bytes = false) {
    const { copy, ...state } = printDialogState();
    if (!copy) return { ...state, copy: null };
    const { bytes: data, ...rest } = copy;
    return { ...state, copy: { ...rest, bytes: bytes ? Array.from(data) : null } };
  },
  // The forms dialog: its fields and values, the template and its check, the last fill's
  // buckets (field names), its message and error line, and the copies it saved.
  forms() {
    return formsDialogState();
  },
  // Runs one of the open forms dialog's operations ("fill", "save") as its button would.
  formsRun(name: string) {
    return runFormsOperation(name);
  },
  // The edit text dialog: whether it is open, its page, the page's lines (paragraphs), the
  // selected one, the changes made, whether it is busy, its error and its notice.
  editText() {
    const { open, page, lines, selected, changes, busy, error, notice } = editTextState();
    return { open, page, lines, selected, changes, busy, error, notice };
  },
  // Opens the edit text dialog on the focused document, as the Edit menu does.
  openEditText(page?: number) {
    const view = workspace.focused;
    if (!view?.doc) return false;
    void import("../editText/openEditText").then((m) => m.openEditText(view, page));
    return true;
  },
  // The redaction workspace: its state, its marks, the find list's matches, its notice, the
  // proof's verdict and the name of the copy it saved.
  redaction() {
    return redactionState();
  },
  // Marks regions in the open redaction workspace as a viewer selection would (words they
  // cover become one mark per line); answers whether a workspace took them.
  redactionMark(regions: { page: number; rect: [number, number, number, number] }[], fromSelection = true) {
    return markRedactionRegions(regions, fromSelection);
  },
  // A tool's copy of the focused document saved through the save path of tool results, as
  // the redaction workspace saves its copy: the name, handle and version, null when
  // cancelled, or the refusal's sentence.
  async toolCopy(name: string, bytes: number[]) {
    const view = workspace.focused;
    if (!view?.doc) return { error: "no document" };
    try {
      return await view.saveToolCopy(await view.freezeForTool(), name, Uint8Array.from(bytes));
    } catch (error) {
      return { error: error instanceof Error ? error.message : String(error) };
    }
  },
  // Opens such a copy in a tab as the workspace's "Open redacted copy" does: null when it
  // opened, else the sentence.
  async openToolCopy(copy: { name: string; handle?: string; version?: string }, bytes: number[]) {
    try {
      await workspace.openSavedToolCopy(copy, Uint8Array.from(bytes));
      return null;
    } catch (error) {
      return error instanceof Error ? error.message : String(error);
    }
  },
  // The page organiser: its plan, selection, what the PDF allows, its preview and lines.
  organiser() {
    const { unapplied: _u, ...state } = organiserState();
    void _u;
    return state;
  },
  // Opens the organiser on the focused document, as the page menu does.
  organise(request?: { action?: string; pages?: number[]; target?: number }) {
    const view = workspace.focused;
    if (!view?.doc) return false;
    void import("../organiser/openOrganiser").then((m) => m.openOrganiser(view, request as never));
    return true;
  },
  // The focused document's bytes, page count and marks' pages (from 1).
  current() {
    const doc = workspace.focused?.doc;
    if (!doc) return null;
    const marks = [...(doc.marks.marks as { page: number }[]), ...(doc.marks.embeddedMarks as { page: number }[])];
    return { data: Array.from(doc.data), pageCount: doc.pageCount, page: workspace.focused!.view.page, markPages: marks.map((m) => m.page + 1), dirty: workspace.focused!.dirty };
  },
  // Sets the open organiser's plan to an order of its pages (indexes from 0), as one change.
  organiserArrange(order: number[]) {
    return arrangeOrganiser(order);
  },
  // The batch dialog: its queue with each file's outcome, its line and the last archive.
  batch() {
    const { zip, ...state } = batchState();
    return { ...state, zipBytes: zip ? Array.from(zip()) : null };
  },
  // Opens the batch dialog, as the thumbnail panel's menu does.
  openBatch() {
    void import("../organiser/openOrganiser").then((m) => m.openBatch(workspace.focused ?? null));
    return true;
  },
  workspace() {
    return {
      tabs: workspace.tabs.map((v) => ({ name: v.name, libraryId: v.libraryId ?? null, dirty: v.dirty, protected: v.protected })),
      focused: focusedIndex(),
      status: workspace.focused?.status ?? null,
    };
  },
  async library() {
    return (await listLibrary()).map((r) => ({
      id: r.id,
      name: r.name,
      contentHash: r.contentHash ?? null,
      savedHash: r.savedHash ?? null,
      fileHandle: r.fileHandle ?? null,
      fileVersion: r.fileVersion ?? null,
    }));
  },
  // The stored bytes of a record, and its last saved PDF.
  async stored(id: string) {
    const record = await readRecord(id);
    return record ? { data: Array.from(record.data), savedPdf: record.savedPdf ? Array.from(record.savedPdf) : null } : null;
  },
  async snapshots(id: string) {
    return (await listSnapshots(id)).map((s) => ({ id: s.id, name: s.name, text: s.text, page: s.page, recoveryVersion: s.recoveryVersion ?? null, pdf: s.pdf ? s.pdf.size : null, png: s.png.size }));
  },
  async open(request: Omit<OpenRequest, "data"> & { data: number[] | Uint8Array }) {
    const view = await workspace.open({ ...request, data: request.data instanceof Uint8Array ? request.data : Uint8Array.from(request.data) });
    await view?.whenLoaded();
    return view ? workspace.tabs.indexOf(view) : -1;
  },
  // A tool's result applied to the focused document as a new revision.
  async revise(data?: number[]) {
    const view = workspace.focused;
    if (!view?.doc) return false;
    const bytes = data ? Uint8Array.from(data) : appendComment(view.doc.data);
    return view.applyRevision(bytes);
  },
  async undo() {
    await workspace.focused?.undo();
  },
  async redo() {
    await workspace.focused?.redo();
  },
  async capture(page = 1) {
    const view = workspace.focused;
    return view ? captureSnapshot(view, page, { left: 0, top: 0, right: 0.5, bottom: 0.5 }) : "no view";
  },
  history() {
    const view = workspace.focused;
    return view ? { length: view.history.length, position: view.history.position, saved: view.history.savedPosition, bytes: view.history.bytes() } : null;
  },
  // The storage round trip a restart must keep: a library record with its bytes, the tabs
  // record, notes and a snapshot. `write` before the restart, `check` after it.
  storage: {
    async write() {
      const data = new Uint8Array(await (await fetch("/sample.pdf")).arrayBuffer());
      const view = await workspace.open({ name: "kept.pdf", data });
      await view?.whenLoaded();
      const doc = view?.doc;
      if (!view || !doc || !view.libraryId) return { error: "the document was not stored" };
      await saveNotes({ id: doc.key, note: "A note that survives", marks: [{ id: "mark-1", page: 0 }], embeddedMarks: [] });
      const problem = await captureSnapshot(view, 1, { left: 0, top: 0, right: 0.5, bottom: 0.25 });
      if (problem) return { error: problem };
      return { id: view.libraryId, key: doc.key, size: data.length, tabs: readTabsRecord() };
    },
    async check(expected: { id: string; key: string; size: number }) {
      await workspace.settled();
      const record = await readRecord(expected.id);
      const notes = await readNotes(expected.key);
      const snapshots = await listSnapshots(expected.id);
      return {
        tabs: workspace.tabs.map((v) => v.libraryId ?? null),
        views: workspace.tabs.map((v) => ({ status: v.status, error: v.errorBar })),
        tabsRecord: readTabsRecord(),
        record: record ? { name: record.name, size: record.data.length, contentHash: record.contentHash ?? null, key: record.key } : null,
        notes: notes ? { note: notes.note, marks: notes.marks.length } : null,
        snapshots: snapshots.map((s) => ({ page: s.page, png: s.png.size, type: s.png.type })),
        expected,
      };
    },
  },
  // Closes the tab at the index (asking as the tab's close button does).
  async close(index: number) {
    const view = workspace.tabs[index];
    return view ? workspace.closeTab(view.id) : false;
  },
  action(id: string) {
    workspace.action(id);
  },
  // The focused view's viewer.
  viewer() {
    const viewer = workspace.focused?.viewer;
    return viewer ? viewer.describe() : null;
  },
  // The focused view's find: its position, state, and the bands on the page being read.
  find() {
    const viewer = workspace.focused?.viewer;
    if (!viewer) return null;
    const result = viewer.revealing ? viewer.revealResult : viewer.find.result;
    return { current: result.current, total: result.total, state: result.state, bands: viewer.container ? bandsOnPage(viewer.container, viewer.page) : 0 };
  },
  // Calls a method of the focused view's viewer (zoom, navigation and the like).
  viewerCall(name: string, ...args: unknown[]) {
    const viewer = workspace.focused?.viewer as unknown as Record<string, unknown> | undefined;
    const method = viewer?.[name];
    if (typeof method !== "function") throw new Error(`no viewer method ${name}`);
    const answer = (method as (...a: unknown[]) => unknown).apply(viewer, args);
    return answer instanceof Promise ? answer.then(() => null) : (answer ?? null);
  },
  // Records what the focused viewer asks its library's find to do.
  libraryFinds: [] as { type: unknown; query: unknown; caseSensitive: unknown; entireWord: unknown; matchDiacritics: unknown }[],
  watchLibraryFind() {
    const bus = workspace.focused?.viewer.eventBus as unknown as { dispatch(name: string, data: Record<string, unknown>): void; __watched?: boolean } | null;
    if (!bus || bus.__watched) return;
    bus.__watched = true;
    const original = bus.dispatch.bind(bus);
    bus.dispatch = (name, data) => {
      if (name === "find") hooks.libraryFinds.push({ type: data.type, query: data.query, caseSensitive: data.caseSensitive, entireWord: data.entireWord, matchDiacritics: data.matchDiacritics });
      original(name, data);
    };
  },
  // The focused document's marks.
  marks() {
    const marks = workspace.focused?.marks;
    if (!marks) return null;
    const snapshot = marks.getSnapshot();
    return {
      revision: marks.revision,
      tool: marks.tool,
      marks: snapshot.marks.map((m) => ({ id: m.id, type: m.type, page: m.page, color: m.color, text: m.text, note: m.note, deleted: m.data.deleted === true })),
      embeddedMarks: snapshot.embeddedMarks.length,
      // The record as the library keeps it: marks written into the saved PDF are embedded there.
      stored: (({ marks: live, embeddedMarks }) => ({ marks: live.length, embeddedMarks: embeddedMarks.length }))(marks.storedState()),
    };
  },
  // The focused document's measure tools: mode, drawing, page scales, the document scale.
  measure() {
    const marks = workspace.focused?.marks;
    if (!marks) return null;
    const ws = marks.measure;
    return {
      mode: ws.mode,
      drawing: ws.drawing ? { page: ws.drawing.page, points: ws.drawing.points.map((p) => [p[0], p[1]]) } : null,
      pages: ws.pages,
      reading: ws.reading,
      selected: ws.selected,
      calibration: ws.calibration,
      documentScale: marks.documentScale,
      marks: ws.marks.map((m) => ({ id: m.id, page: m.page, text: m.text, data: m.data })),
    };
  },
  // Loads the focused document's marks again from a stored record, as a reopening does.
  reloadMarks(stored: { note: string; marks: unknown[]; embeddedMarks: unknown[]; measureScale?: unknown }) {
    const view = workspace.focused;
    if (!view?.doc) return false;
    view.marks.load(view.doc.key, stored, false);
    return true;
  },
  // Opens the table panel on an area of a page (as the assistant's panel does).
  // The focused view's AI panel: provider, readiness, running requests, notices and conversations.
  aiPanel() {
    const view = workspace.focused;
    const read = view ? panelSnapshots.get(view.id) : undefined;
    return read ? read() : null;
  },
  openTablePanel(area?: { page: number; rotation: number; region: { left: number; top: number; right: number; bottom: number } }) {
    const view = workspace.focused;
    if (!view?.doc) return false;
    view.tableArea = area ?? null;
    view.tablePanel = true;
    view.changed();
    return true;
  },
  // Lets pdf.js go and takes it up again, as a view that went cold and warm does.
  reattach() {
    const viewer = workspace.focused?.viewer;
    const container = viewer?.container;
    if (!viewer || !container) return false;
    viewer.detach();
    viewer.attach(container);
    return true;
  },
  // Calls a method of the focused document's marks.
  marksCall(name: string, ...args: unknown[]) {
    const marks = workspace.focused?.marks as unknown as Record<string, unknown> | undefined;
    const method = marks?.[name];
    if (typeof method !== "function") throw new Error(`no marks method ${name}`);
    return (method as (...a: unknown[]) => unknown).apply(marks, args);
  },
  // The bytes a save would write.
  async markedPdf() {
    const view = workspace.focused;
    if (!view?.doc) return null;
    const { bytes } = await view.marks.pdfBytes(view.doc.data, view.doc.password ?? null);
    return Array.from(bytes);
  },
  // Runs assistant actions on the focused view as the AI panel does; the result without its undo
  // (kept for `assistantUndo`).
  async assistant(actions: unknown[]) {
    const view = workspace.focused;
    if (!view?.doc) return null;
    const list = actions.map((a) => normaliseAction(a)).filter((a): a is AssistantAction => a !== null);
    const { undo, ...result } = await viewExecutor(view)(list);
    (window as unknown as { __assistantUndo?: unknown }).__assistantUndo = undo;
    return { ...result, undo: Boolean(undo) };
  },
  // What the area tools captured last: the table panel's area and the conversion dialog's image.
  areaCapture() {
    const view = workspace.focused;
    if (!view) return null;
    return { capture: view.viewer.capture, tableArea: view.tableArea, conversion: view.areaConversion ? { name: view.areaConversion.name, bytes: view.areaConversion.png.length } : null };
  },
  async assistantUndo() {
    const undo = (window as unknown as { __assistantUndo?: () => Promise<boolean> }).__assistantUndo;
    if (!undo) return "none";
    try {
      return await undo();
    } catch (error) {
      return error instanceof Error ? error.message : String(error);
    }
  },
  // More of the viewer, for the browser tests.
  viewerDetails() {
    const view = workspace.focused;
    const viewer = view?.viewer;
    if (!view || !viewer) return null;
    return {
      ...viewer.describe(),
      ready: viewer.ready,
      showCover: viewer.showCover,
      focusMode: viewer.focusMode,
      sidebar: viewer.sidebar,
      bookmarks: viewer.bookmarks.map((b) => b.page),
      selection: viewer.selection ? { text: viewer.selection.text, rawText: viewer.selection.rawText, page: viewer.selection.page } : null,
      card: viewer.cardOpen,
      contextMenu: viewer.contextMenu ? { page: viewer.contextMenu.page, selection: viewer.contextMenu.selection !== null, pdfPoint: viewer.contextMenu.pdfPoint, mark: viewer.contextMenu.mark } : null,
      view: view.view,
      usable: viewer.usable(),
      revealing: viewer.revealing,
      matches: viewer.find.matches.map((m) => ({ page: m.page, text: m.matchedText, rects: m.lineRects })),
      index: viewer.find.index,
    };
  },

  // Recognition in the focused view: the dialog's run and message, the view's OCR pages and the
  // find box's source; `open` opens the dialog first (with a page range).
  ocr(open?: { range?: string }) {
    const view = workspace.focused;
    if (open && view) void openOcrDialog(view, open.range);
    return {
      running: ocrDialogShown.running,
      open: ocrDialogShown.open,
      pages: (view?.ocrPages ?? []).map((r) => ({ page: r.page, words: r.words.map((w) => w.text), language: r.language })),
      loading: view?.ocrLoading ?? false,
      error: view?.ocrError ?? null,
      message: ocrDialogShown.message,
      findSource: view?.findSource ?? "pdf",
    };
  },

  async settle() {
    await new Promise((resolve) => setTimeout(resolve, 20));
    await workspace.settled();
  },
  // The cloud files dialog as the account views open it (also where no bridge offers them).
  openCloudFiles() {
    void import("../cloud/openCloud").then((m) => m.openCloudDialog());
  },
  // The OCR store's results of a library record.
  async ocrResults(id: string) {
    const { readOcrResults } = await import("../storage/ocrCache");
    return readOcrResults(id);
  },
  // A cloud copy of the focused document, or the sentence its export fails with.
  async exportCloudCopy(provider: "google" | "dropbox" | "box" | "onedrive" = "google") {
    const { exportCloudCopy } = await import("../cloud/cloudCopy");
    try {
      const copy = await exportCloudCopy(provider);
      return { metadata: copy.metadata, size: copy.data.length, sourceData: copy.sourceData !== undefined };
    } catch (error) {
      return { error: error instanceof Error ? error.message : String(error) };
    }
  },
};

// A new version of the same document: a comment line after the end.
function appendComment(data: Uint8Array): Uint8Array {
  const tail = new TextEncoder().encode(`\n% revision ${Date.now()}\n`);
  const out = new Uint8Array(data.length + tail.length);
  out.set(data);
  out.set(tail, data.length);
  return out;
}

declare global {
  interface Window {
    __tarvikE2E?: typeof hooks;
  }
}

window.__tarvikE2E = hooks;
