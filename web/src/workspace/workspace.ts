// The document workspace: the open document views in tabs, the library home, split panes,
// the stored tabs record, and every way a document opens.
import { aiPanelHolds, sendAiFontZoom } from "../ai/panel/attention";
import { DocumentController, type WorkspaceApi } from "./documentController";
import type { OpenRequest } from "./types";
import { ToolRefusal, type SavedToolCopy } from "./toolResults";
import { contentHashOf } from "../storage/hashes";
import { candidatesFor, listLibrary, readRecord, recordExists, type LibraryRecord } from "../storage/library";
import { readActiveDocument, storeActiveDocument, flushReadingPositions } from "../storage/readingPosition";
import { readTabsRecord, writeTabsRecord } from "./tabsRecord";
import { t, tt } from "../i18n/i18n";
import { emitPageEvent, onPageEvent } from "../shell/pageEvents";
import { isPdfFile, linkFromText } from "./links";
import { documentNameFromAddress } from "../desktop/bridge";
import { MAX_PDF_BYTES } from "../pdf/loader";
import { askSaveBeforeClose } from "../shell/closeCheck";
import { findBoxOf } from "../find/findRegistry";
import { runReviewUndo } from "../organiser/organiserState";
import { editTextActions } from "../editText/editTextState";

export type SplitDirection = "side" | "stack";

export interface Split {
  direction: SplitDirection;
  first: string;
  second: string;
  ratio: number;
  sync: boolean;
}

interface ClosedTab {
  request: OpenRequest;
  index: number;
}

export const NOT_AVAILABLE = () => t("This feature is not available yet.", "Bu özellik henüz kullanılamıyor.");
export const MAX_CLOSED_TABS = 20;
export const REVIEW_OPEN = () => t("Finish or close the current review before opening another PDF.", "Başka bir PDF açmadan önce geçerli incelemeyi bitirin veya kapatın.");

// The version this page was built for (the native answer replaces it when present).
const APP_VERSION = "2.1.17";

// Action ids of features that exist elsewhere in the program but not yet in the page.
export const NOT_BUILT_ACTIONS = new Set([
  "readAloud", "rightBar", "comments",
]);

export interface ShellActions {
  settings(section?: string): void;
  licences(): void;
  documentInfo(view: DocumentController): void;
  appearance(stage: number): void;
  language(code: string): void;
  fullscreen(): void;
  toolDialog(name: "protect" | "compress" | "pdfua", view: DocumentController): void;
  zotero(kind: "dialog" | "save"): void;
  print(view: DocumentController): void;
  forms(view: DocumentController, action: string): void;
  exportDialog(view: DocumentController, format: ExportFormat): void;
  account(): void;
}

export type ExportFormat = "pdf" | "docx" | "txt" | "md" | "google-doc";
const EXPORT_FORMATS: readonly ExportFormat[] = ["pdf", "docx", "txt", "md", "google-doc"];

async function sameFile(a: string, b: string): Promise<boolean> {
  if (a === b) return true;
  const bridge = window.quenlowPdfDesktop;
  if (!bridge) return false;
  try {
    return await bridge.sameFile(a, b);
  } catch {
    return false;
  }
}

export class Workspace implements WorkspaceApi {
  tabs: DocumentController[] = [];
  clones: DocumentController[] = [];
  home: DocumentController | null = null;
  focusedId: string | null = null;
  split: Split | null = null;
  closed: ClosedTab[] = [];
  alert: string | null = null;
  dropOverlay = false;
  restoring = true;
  shell: ShellActions | null = null;
  private opening: Promise<unknown> = Promise.resolve();
  private pendingOpens = 0;
  private listeners = new Set<() => void>();
  private version = 0;
  private heldAction: string | null = null;
  private recent: string[] = [];

  constructor() {
    onPageEvent<string>("quenlowpdf:storage-error", (sentence) => {
      for (const view of this.allViews()) view.storageError(sentence);
    });
  }

  // --- observation ---------------------------------------------------------------------

  subscribe(listener: () => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  get snapshotVersion(): number {
    return this.version;
  }

  private changed(): void {
    this.version++;
    for (const listener of Array.from(this.listeners)) listener();
  }

  allViews(): DocumentController[] {
    return [...this.tabs, ...this.clones, ...(this.home ? [this.home] : [])];
  }

  view(id: string | null): DocumentController | undefined {
    return id ? this.allViews().find((v) => v.id === id) : undefined;
  }

  get focused(): DocumentController | undefined {
    return this.view(this.focusedId);
  }

  // Resolves once no opening is pending and every view has finished loading.
  async settled(): Promise<void> {
    while (this.restoring) await new Promise((resolve) => setTimeout(resolve, 20));
    for (;;) {
      await this.opening;
      await Promise.all(this.allViews().map((v) => v.whenLoaded()));
      if (this.pendingOpens === 0) return;
      await new Promise((resolve) => setTimeout(resolve, 10));
    }
  }

  get openingBusy(): boolean {
    return this.pendingOpens > 0;
  }

  // --- WorkspaceApi ----------------------------------------------------------------------

  reportState(view: DocumentController): void {
    if (view.id === this.focusedId) this.updateTitle();
    this.writeTabs();
    this.changed();
  }

  isFocused(viewId: string): boolean {
    return this.focusedId === viewId;
  }

  hasOtherOpening(viewId: string, recordId: string): boolean {
    return this.allViews().some((v) => v.id !== viewId && (v.documentId === recordId || v.recordId === recordId) && v.doc !== null);
  }

  mirrorOf(view: DocumentController): DocumentController | undefined {
    return view.cloneOf ? this.view(view.cloneOf) : undefined;
  }

  loadCancelled(view: DocumentController): void {
    if (view === this.home) return;
    this.removeView(view);
  }

  loadFailed(view: DocumentController, message: string): void {
    if (view === this.home) {
      view.notice(message);
      return;
    }
    this.removeView(view);
    this.showAlert(message);
  }

  // The feedback dialog, with the focused document's name and page when there is one.
  async openFeedback(): Promise<void> {
    const view = this.focused;
    const page = view?.doc ? { docName: view.name, pageNumber: view.viewer.page } : null;
    const m = await import("../feedback/FeedbackDialog");
    await m.openFeedback(page);
  }

  showAlert(message: string): void {
    const target = this.focused;
    if (target) target.notice(message);
    else this.alert = message;
    this.changed();
  }

  // --- focus, title and the stored record ----------------------------------------------

  focus(viewId: string): void {
    const view = this.view(viewId);
    if (!view) return;
    this.focusedId = viewId;
    this.recent = [viewId, ...this.recent.filter((id) => id !== viewId)].slice(0, 8);
    if (this.split && this.split.first !== viewId && this.split.second !== viewId) {
      // A document outside the split shows in the focused pane.
      if (!view.cloneOf) this.split = null;
    }
    this.updateTitle();
    if (!this.restoring) {
      if (view.doc?.protected) storeActiveDocument(null);
      else if (view.libraryId) storeActiveDocument(view.libraryId);
    }
    this.writeTabs();
    this.reportMenu();
    this.changed();
  }

  // The review tool open (the page organiser or the batch dialog): the menu shows the page
  // busy, and other work is refused until it closes.
  review: string | null = null;

  setReview(name: string | null, view: DocumentController | null): void {
    for (const v of this.allViews()) if (v.review) v.review = null;
    this.review = name;
    if (view) view.review = name;
    this.reportMenu();
  }

  private reportMenu(): void {
    const view = this.focused;
    void window.quenlowPdfDesktop?.setMenuState({ hasDocument: view?.doc != null, busy: this.review !== null, language: document.documentElement.lang });
  }

  updateTitle(): void {
    const view = this.focused;
    const name = view?.doc ? view.name : "";
    const title = name ? `${name} · Tarvik` : "Tarvik";
    if (document.title !== title) document.title = title;
  }

  tabsRecord() {
    const focused = this.focused;
    const ids = this.tabs.filter((v) => v.libraryId && !v.protected).map((v) => v.libraryId!);
    const active = focused?.cloneOf ? this.view(focused.cloneOf)?.libraryId : focused?.libraryId;
    return { version: 1 as const, ids, library: focused !== undefined && focused === this.home, ...(active ? { active } : {}) };
  }

  writeTabs(): void {
    if (this.restoring) return;
    try {
      writeTabsRecord(this.tabsRecord());
    } catch {
      this.alert = t("Couldn't remember the open tabs.", "Açık sekmeler hatırlanamadı.");
    }
  }

  // --- views -----------------------------------------------------------------------------

  private newView(): DocumentController {
    return new DocumentController(this);
  }

  ensureHome(): DocumentController {
    if (!this.home) this.home = this.newView();
    return this.home;
  }

  showLibrary(): void {
    this.focus(this.ensureHome().id);
  }

  // "Search all PDFs": the library home with the query searched inside the PDFs.
  pendingLibrarySearch: string | null = null;

  searchLibrary(query: string): void {
    this.pendingLibrarySearch = query;
    this.showLibrary();
    emitPageEvent("tarvik:search-library", { query });
  }

  private removeView(view: DocumentController): void {
    this.tabs = this.tabs.filter((v) => v !== view);
    this.clones = this.clones.filter((v) => v !== view);
    if (this.home === view) this.home = null;
    if (this.split && (this.split.first === view.id || this.split.second === view.id)) this.split = null;
    view.dispose();
    if (this.focusedId === view.id) {
      const next = this.tabs[this.tabs.length - 1] ?? this.ensureHome();
      this.focus(next.id);
    }
    if (this.tabs.length === 0 && !this.home) this.showLibrary();
    this.changed();
  }

  // --- opening ---------------------------------------------------------------------------

  // Openings run one at a time, in arrival order.
  open(request: OpenRequest): Promise<DocumentController | null> {
    this.pendingOpens++;
    const run = this.opening.then(() => this.openNow(request));
    this.opening = run.catch(() => undefined);
    void run.finally(() => {
      this.pendingOpens--;
      this.changed();
    });
    return run;
  }

  private async findOpen(request: OpenRequest, contentId: string): Promise<DocumentController | undefined> {
    for (const view of [...this.tabs, ...this.clones]) {
      if (request.restore?.id) {
        if (!view.cloneOf && (view.documentId === request.restore.id || view.recordId === request.restore.id)) return view;
      } else if (request.fileHandle) {
        const handle = view.doc?.fileHandle ?? view.source?.fileHandle;
        if (!handle || !(await sameFile(handle, request.fileHandle))) continue;
        const version = view.doc?.fileVersion ?? view.source?.fileVersion;
        if (request.matchFileVersion && version !== request.fileVersion) continue;
        return view;
      } else if (!view.cloneOf && view.contentId === contentId && !view.doc?.nativeFile && !view.doc?.fileHandle && !view.source?.nativeFile) {
        return view;
      }
    }
    return undefined;
  }

  private score(record: LibraryRecord, request: OpenRequest, contentId: string): number {
    if (request.fileVersion && record.fileVersion === request.fileVersion) return 2;
    return record.savedHash === contentId ? 1 : 0;
  }

  // The library record id for a new opening.
  async chooseRecordId(request: OpenRequest, contentId: string): Promise<{ id: string; savedFileMatch?: boolean }> {
    if (request.restore?.id) return { id: request.restore.id };
    const { records, exists } = await candidatesFor(contentId).catch(() => ({ records: [] as LibraryRecord[], exists: false }));
    const ordered = records
      .slice()
      .sort((a, b) => this.score(b, request, contentId) - this.score(a, request, contentId) || (b.savedAt ?? 0) - (a.savedAt ?? 0));
    for (const record of ordered) {
      if (request.fileHandle && record.fileHandle) {
        if (await sameFile(record.fileHandle, request.fileHandle)) return { id: record.id };
      } else if (!request.fileHandle && !request.nativeFile && !record.fileHandle && !record.nativeFile) {
        return { id: record.id };
      }
    }
    if (request.fileHandle) {
      // A file saved from Tarvik whose record lost its saved-PDF hash.
      const all = await listLibrary().catch(() => [] as LibraryRecord[]);
      for (const record of all) {
        if (record.savedHash || !record.savedAt || !record.fileHandle) continue;
        if (!(await sameFile(record.fileHandle, request.fileHandle))) continue;
        const stored = await readRecord(record.id).catch(() => undefined);
        if (stored?.savedPdf && (await contentHashOf(stored.savedPdf)) === contentId) return { id: record.id, savedFileMatch: true };
      }
    }
    const taken = exists || this.allViews().some((v) => v.recordId === contentId);
    return { id: taken ? `${contentId}:copy:${crypto.randomUUID()}` : contentId };
  }

  private async openNow(request: OpenRequest): Promise<DocumentController | null> {
    const contentId = await contentHashOf(request.data);
    const found = await this.findOpen(request, contentId);
    if (found) {
      found.receiveSourceUrl(request.sourceUrl);
      if (!request.background) this.focus(found.id);
      return found;
    }
    const chosen = await this.chooseRecordId(request, contentId);
    const effective = chosen.savedFileMatch ? { ...request, savedFileMatch: true } : request;
    let view: DocumentController;
    if (!request.background && this.home) {
      view = this.home;
      this.home = null;
    } else {
      view = this.newView();
    }
    view.source = effective;
    view.contentId = contentId;
    view.recordId = chosen.id;
    this.tabs.push(view);
    if (!request.background) this.focus(view.id);
    this.changed();
    await view.open(effective);
    if (!this.allViews().includes(view)) return null;
    return view;
  }

  // Dropped or picked browser files, in order, all but the last in the background.
  async openFiles(files: File[]): Promise<void> {
    const pdfs: File[] = [];
    for (const file of files) {
      if (!isPdfFile(file)) this.showAlert(tt("“{text}” isn't a PDF.", "“{text}” bir PDF değil.", { text: file.name }));
      else pdfs.push(file);
    }
    for (let i = 0; i < pdfs.length; i++) {
      const file = pdfs[i];
      if (file.size > MAX_PDF_BYTES) {
        this.showAlert(t("Choose a PDF no larger than 300 MB.", "300 MB'tan büyük olmayan bir PDF seçin."));
        continue;
      }
      let data: Uint8Array;
      try {
        data = new Uint8Array(await file.arrayBuffer());
      } catch {
        this.showAlert(t("The file may have been moved or deleted.", "Dosya taşınmış veya silinmiş olabilir."));
        continue;
      }
      void this.open({ name: file.name, data, background: i < pdfs.length - 1 });
    }
  }

  // A native file from the command line, the dialog or a drop on the window.
  openNative(name: string, data: Uint8Array, background: boolean, details: { fileHandle?: string; fileVersion?: unknown }): void {
    void this.open({
      name,
      data,
      background,
      nativeFile: true,
      ...(details.fileHandle ? { fileHandle: details.fileHandle } : {}),
      ...(details.fileVersion !== undefined && details.fileVersion !== null ? { fileVersion: String(details.fileVersion) } : {}),
      matchFileVersion: true,
    });
  }

  // A tool's copy saved as a file of its own, opened in a tab as it is on disk: through its
  // handle, refused when the file changed after it was written; without the desktop, the
  // bytes the tool made.
  async openSavedToolCopy(copy: SavedToolCopy, bytes: Uint8Array): Promise<void> {
    const bridge = window.quenlowPdfDesktop;
    let view: DocumentController | null;
    if (bridge && copy.handle && copy.version) {
      const disk = await bridge.readFileHandle(copy.handle);
      if (disk.version !== copy.version)
        throw new ToolRefusal(t("The saved copy changed on disk. Apply the redactions again to make a verified copy.", "Kaydedilen kopya diskte değişti. Doğrulanmış bir kopya için karartmaları yeniden uygulayın."));
      view = await this.open({ name: copy.name, data: disk.data, nativeFile: true, fileHandle: copy.handle, fileVersion: copy.version, matchFileVersion: true });
    } else view = await this.open({ name: copy.name, data: bytes.slice() });
    if (!view) throw new Error("not opened");
  }

  // A link: the desktop fetches it; a plain browser fetches it itself.
  async openLink(url: URL): Promise<void> {
    const host = url.host;
    const focused = this.focused;
    focused?.showMessage(tt("Opening {text}…", "{text} açılıyor…", { text: host }));
    try {
      const bridge = window.quenlowPdfDesktop;
      let name: string;
      let data: Uint8Array;
      if (bridge) {
        const answer = await bridge.fetchPdf(url.href);
        name = answer.name;
        data = answer.data;
      } else {
        data = await fetchPdfInBrowser(url);
        name = documentNameFromAddress(url.href);
      }
      await this.open({ name, data, sourceUrl: url.href });
    } catch (error) {
      const message = typeof error === "string" ? error : error instanceof Error ? error.message : "";
      this.showAlert(tt("Couldn't open that link. {1}", "Bu bağlantı açılamadı. {1}", { 1: message }).trim());
    }
  }

  async openSample(): Promise<void> {
    try {
      const response = await fetch("/sample.pdf");
      if (!response.ok) throw new Error(String(response.status));
      await this.open({ name: "Tarvik sample.pdf", data: new Uint8Array(await response.arrayBuffer()) });
    } catch {
      this.showAlert(t("The file may have been moved or deleted.", "Dosya taşınmış veya silinmiş olabilir."));
    }
  }

  async reopenRecord(id: string): Promise<void> {
    let stored;
    try {
      stored = await readRecord(id);
    } catch {
      this.showAlert(t("Couldn't reopen that PDF. Your other library files are unchanged.", "Bu PDF yeniden açılamadı. Kitaplığınızdaki diğer dosyalar değişmedi."));
      return;
    }
    if (!stored) {
      this.showAlert(t("The PDF is no longer in the library.", "PDF artık kitaplıkta değil."));
      return;
    }
    await this.open({
      name: stored.name,
      data: stored.data,
      restore: { id: stored.id, key: stored.key },
      ...(stored.fileHandle ? { fileHandle: stored.fileHandle, fileVersion: stored.fileVersion, nativeFile: true } : stored.nativeFile ? { nativeFile: true } : {}),
    });
  }

  // The open-file flow: the native picker, or a browser file input.
  openDialog(): void {
    const bridge = window.quenlowPdfDesktop;
    if (bridge) {
      void bridge.openPdfFile();
      return;
    }
    this.browserFileInput();
  }

  browserFileInput(): void {
    const input = document.createElement("input");
    input.type = "file";
    input.accept = "application/pdf,.pdf";
    input.multiple = true;
    input.style.display = "none";
    input.addEventListener("change", () => {
      void this.openFiles(Array.from(input.files ?? []));
      input.remove();
    });
    document.body.appendChild(input);
    input.click();
  }

  // --- start-up restore ------------------------------------------------------------------

  async start(): Promise<void> {
    const bridge = window.quenlowPdfDesktop;
    this.ensureHome();
    this.focus(this.home!.id);
    if (bridge) {
      bridge.onOpenFile((name, bytes, background, details) => this.openNative(name, bytes, background, details));
      bridge.onMenuAction((id) => {
        if (this.restoring) this.heldAction = id;
        else this.action(id);
      });
      void import("../updates/UpdateViews").then((m) => m.showWhatsNewAtStart()).catch(() => undefined);
    }
    let delivered = false;
    if (bridge) {
      try {
        delivered = await bridge.ready();
      } catch {
        delivered = false;
      }
    }
    if (!delivered) await this.restoreTabs();
    await this.opening;
    this.restoring = false;
    this.writeTabs();
    const held = this.heldAction;
    this.heldAction = null;
    if (held !== null) this.action(held);
    this.changed();
  }

  private async restoreTabs(): Promise<void> {
    const record = readTabsRecord();
    let ids = record.ids;
    if (ids.length === 0) {
      const single = readActiveDocument();
      if (single) ids = [single];
    }
    const active = record.active ?? ids[ids.length - 1];
    for (const id of ids) {
      let stored;
      try {
        stored = await readRecord(id);
      } catch {
        continue;
      }
      if (!stored) continue;
      void this.open({
        name: stored.name,
        data: stored.data,
        restore: { id: stored.id, key: stored.key },
        ...(stored.fileHandle ? { fileHandle: stored.fileHandle, fileVersion: stored.fileVersion, nativeFile: true } : stored.nativeFile ? { nativeFile: true } : {}),
        background: record.library || id !== active,
      });
    }
    await this.opening;
    if (!record.library && active) {
      const view = this.tabs.find((v) => v.libraryId === active || v.contentId === active);
      if (view) this.focus(view.id);
    }
  }

  // --- closing ---------------------------------------------------------------------------

  async closeTab(viewId: string): Promise<boolean> {
    let view = this.view(viewId);
    if (!view) return false;
    if (view.cloneOf) view = this.view(view.cloneOf) ?? view;
    if (view === this.home) return false;
    const group = [view, ...this.clones.filter((c) => c.cloneOf === view!.id)];
    return this.closeViews(group);
  }

  async closeViews(group: DocumentController[]): Promise<boolean> {
    const previousFocus = this.focusedId;
    const previousSplit = this.split;
    for (const v of group) {
      const state = v.closeState();
      if (state === "busy") {
        this.focus(v.id);
        return false;
      }
    }
    const toSave: DocumentController[] = [];
    const toDiscard: DocumentController[] = [];
    for (const v of group) {
      if (v.closeState() !== "unsaved" || v.cloneOf) continue;
      this.focus(v.id);
      const answer = await askSaveBeforeClose();
      if (answer === "cancel") {
        this.split = previousSplit;
        if (previousFocus) this.focus(previousFocus);
        return false;
      }
      (answer === "primary" ? toSave : toDiscard).push(v);
    }
    for (const v of toSave) if (!(await v.save())) return false;
    for (const v of toDiscard) await v.discard();
    const index = Math.max(0, this.tabs.indexOf(group[0]));
    for (const v of group) {
      v.flush();
      if (!v.cloneOf && v.doc) {
        const request = v.sourceRequest();
        if (request) {
          const { password: _p, ...rest } = request;
          void _p;
          this.closed = [{ request: rest, index: this.tabs.indexOf(v) }, ...this.closed].slice(0, MAX_CLOSED_TABS);
        }
      }
      this.tabs = this.tabs.filter((x) => x !== v);
      this.clones = this.clones.filter((x) => x !== v);
      if (this.split && (this.split.first === v.id || this.split.second === v.id)) this.split = null;
      v.dispose();
    }
    if (this.tabs.length === 0) this.showLibrary();
    else if (!this.view(this.focusedId)) this.focus(this.tabs[Math.min(index, this.tabs.length - 1)].id);
    this.writeTabs();
    this.changed();
    return true;
  }

  async closeOthers(viewId: string): Promise<void> {
    for (const v of this.tabs.slice()) if (v.id !== viewId && !(await this.closeTab(v.id))) return;
  }

  async closeToTheRight(viewId: string): Promise<void> {
    const at = this.tabs.findIndex((v) => v.id === viewId);
    for (const v of this.tabs.slice(at + 1)) if (!(await this.closeTab(v.id))) return;
  }

  async reopenTab(): Promise<void> {
    const entry = this.closed.shift();
    if (!entry) return;
    const view = await this.open(entry.request);
    if (view) this.moveTab(view.id, entry.index);
  }

  moveTab(viewId: string, index: number): void {
    const view = this.tabs.find((v) => v.id === viewId);
    if (!view) return;
    const rest = this.tabs.filter((v) => v !== view);
    rest.splice(Math.max(0, Math.min(index, rest.length)), 0, view);
    this.tabs = rest;
    this.writeTabs();
    this.changed();
  }

  // Ctrl+Tab and Ctrl+Shift+Tab.
  cycle(step: number): void {
    if (this.tabs.length === 0) return;
    const focused = this.focused;
    const base = focused?.cloneOf ? this.view(focused.cloneOf) : focused;
    const at = base ? this.tabs.indexOf(base) : -1;
    const next = at < 0 ? 0 : (at + step + this.tabs.length) % this.tabs.length;
    this.focus(this.tabs[next].id);
  }

  // Ctrl+1 to Ctrl+8, and Ctrl+9 for the last.
  choose(n: number): void {
    const view = n === 9 ? this.tabs[this.tabs.length - 1] : this.tabs[n - 1];
    if (view) this.focus(view.id);
  }

  // The close handshake's view of the workspace.
  closeHost() {
    return {
      participants: () =>
        this.tabs.map((v) => ({
          closeState: () => v.closeState(),
          focus: () => this.focus(v.id),
          save: () => v.save(),
          discard: () => v.discard(),
          persist: async () => v.flush(),
        })),
      settle: async () => {
        await this.opening;
      },
      rememberLayout: () => {
        const focus = this.focusedId;
        const split = this.split;
        return () => {
          this.split = split;
          if (focus) this.focus(focus);
        };
      },
      writeWorkspace: async () => {
        flushReadingPositions();
        this.restoring = false;
        this.writeTabs();
      },
    };
  }

  // --- split view ------------------------------------------------------------------------

  splitView(direction: SplitDirection): void {
    const focused = this.focused;
    if (!focused?.doc) return;
    if (this.split) {
      this.split = { ...this.split, direction };
      this.changed();
      return;
    }
    const other = this.tabs.find((v) => v !== focused && v.id !== focused.cloneOf && v.doc);
    const second = other ?? this.makeClone(focused);
    this.split = { direction, first: focused.id, second: second.id, ratio: 0.5, sync: false };
    this.changed();
  }

  private makeClone(of: DocumentController): DocumentController {
    const base = of.cloneOf ? (this.view(of.cloneOf) ?? of) : of;
    const clone = this.newView();
    clone.cloneOf = base.id;
    clone.contentId = base.contentId;
    clone.recordId = base.recordId;
    this.clones.push(clone);
    const request = base.sourceRequest();
    if (request) void clone.open({ ...request, background: true });
    return clone;
  }

  // The document chooser of a pane: choosing the other pane's document makes a clone.
  choosePaneDocument(pane: "first" | "second", viewId: string): void {
    if (!this.split) return;
    const otherId = pane === "first" ? this.split.second : this.split.first;
    const other = this.view(otherId);
    const chosen = this.view(viewId);
    if (!chosen) return;
    let target = chosen;
    const baseOfOther = other?.cloneOf ?? other?.id;
    if (chosen.id === baseOfOther || chosen.id === otherId) target = this.makeClone(chosen);
    this.split = { ...this.split, [pane]: target.id };
    this.focus(target.id);
    this.dropUnusedClones();
  }

  private dropUnusedClones(): void {
    for (const clone of this.clones.slice()) {
      if (this.split && (this.split.first === clone.id || this.split.second === clone.id)) continue;
      this.clones = this.clones.filter((c) => c !== clone);
      clone.dispose();
    }
  }

  closeSplit(): void {
    if (!this.split) return;
    const keep = this.focusedId;
    this.split = null;
    const focused = this.view(keep);
    for (const clone of this.clones.slice()) {
      if (clone === focused) continue;
      this.clones = this.clones.filter((c) => c !== clone);
      clone.dispose();
    }
    this.changed();
  }

  setSplitRatio(ratio: number): void {
    if (!this.split) return;
    this.split = { ...this.split, ratio: Math.min(0.8, Math.max(0.2, ratio)) };
    this.changed();
  }

  setSync(sync: boolean): void {
    if (!this.split) return;
    this.split = { ...this.split, sync };
    this.changed();
  }

  // Views kept ready for display: the focused one, the split panes and the most recent.
  readyViews(): Set<string> {
    const ready = new Set<string>();
    if (this.focusedId) ready.add(this.focusedId);
    if (this.split) {
      ready.add(this.split.first);
      ready.add(this.split.second);
    }
    for (const id of this.recent) {
      if (ready.size >= 3) break;
      ready.add(id);
    }
    return ready;
  }

  // --- actions ---------------------------------------------------------------------------

  action(id: string): void {
    if (typeof id !== "string" || id === "") return;
    switch (id) {
      case "splitSide":
        return this.splitView("side");
      case "splitStack":
        return this.splitView("stack");
      case "closeSplit":
        return this.closeSplit();
      case "reopenTab":
        void this.reopenTab();
        return;
      case "whatsnew":
        void import("../updates/UpdateViews").then(async (m) =>
          m.showWhatsNewFromMenu((await window.quenlowPdfDesktop?.getVersion().catch(() => undefined)) ?? APP_VERSION),
        );
        return;
    }
    const view = this.focused;
    // While a presentation runs only these two act, and both end it.
    if (view?.presenting) {
      if (id === "present" || id === "fullscreen") void view.viewer.presentation.leave();
      return;
    }
    if (this.review === "editText" && (id === "undo" || id === "redo" || id === "save")) {
      const dialog = editTextActions();
      if (id === "save") {
        // The pending paragraph is applied first; a failed one stays open with its error.
        if (dialog && view?.doc)
          void dialog.commit().then((ok) => {
            if (ok) void view.save();
          });
      } else if (dialog) dialog[id]();
      return;
    }
    if (this.review && !id.startsWith("language:") && !id.startsWith("appearance:") && id !== "fullscreen") {
      if (id === "undo") runReviewUndo();
      else if (id !== "redo") this.showAlert(REVIEW_OPEN());
      return;
    }
    if (id === "undo" || id === "redo") {
      const active = document.activeElement;
      if (active instanceof HTMLInputElement || active instanceof HTMLTextAreaElement || (active instanceof HTMLElement && active.isContentEditable)) {
        document.execCommand(id);
        return;
      }
      if (view) void (id === "undo" ? view.undo() : view.redo());
      return;
    }
    if (id.startsWith("language:")) return this.shell?.language(id.slice("language:".length));
    if (id.startsWith("appearance:")) return this.shell?.appearance(Number(id.slice("appearance:".length)));
    if (id.startsWith("export:")) {
      const format = id.slice("export:".length);
      if (view?.doc && (EXPORT_FORMATS as readonly string[]).includes(format)) this.shell?.exportDialog(view, format as ExportFormat);
      return;
    }
    switch (id) {
      case "open":
        return this.openDialog();
      case "url":
        void this.urlDialog();
        return;
      case "close":
        if (view && view !== this.home) void this.closeTab(view.id);
        return;
      case "library":
      case "save":
        if (view?.doc) void view.save();
        return;
      case "saveAs":
        if (view?.doc) void view.saveAs();
        return;
      case "info":
        if (view?.doc) this.shell?.documentInfo(view);
        return;
      case "snapshot":
        if (view?.doc) {
          view.snapshotPanel = true;
          view.changed();
          if (!view.snapshots.full) view.viewer.armCapture("area");
        }
        return;
      case "settings":
        return this.shell?.settings("general");
      case "shortcuts":
      case "help":
        return this.shell?.settings("shortcuts");
      case "licences":
        return this.shell?.licences();
      case "about":
        void import("../about/AboutDialog").then((m) => m.showAbout());
        return;
      case "updates":
        void window.quenlowPdfDesktop?.checkForUpdates();
        return;
      case "feedback":
        void this.openFeedback();
        return;
      case "fullscreen":
        return this.shell?.fullscreen();
      case "protect":
      case "compress":
      case "pdfua":
        if (view?.doc) this.shell?.toolDialog(id, view);
        return;
      case "measure":
        if (view?.doc) view.marks.setTool("measure");
        return;
      case "zoteroOpen":
        return this.shell?.zotero("dialog");
      case "account":
        return this.shell?.account();
      case "zoteroSave":
        return this.shell?.zotero("save");
      case "print":
        if (view?.doc) this.shell?.print(view);
        return;
      case "editText":
        if (view?.doc) void import("../editText/openEditText").then((m) => m.openEditText(view));
        return;
      case "redact":
        // A live selection in the viewer gives the first marks, one a line.
        if (view?.doc)
          void Promise.all([import("../redaction/openRedaction"), import("../viewer/selectionRegions")]).then(([m, r]) => {
            const selection = view.viewer.selection;
            m.openRedaction(view, selection ? { page: selection.page, regions: r.selectionRegions(view.viewer, selection.range), fromSelection: true } : {});
          });
        return;
      case "share":
        if (view?.doc) void import("../share/openShare").then((m) => m.shareDocument(view));
        return;
      case "forms":
        if (view?.doc) this.shell?.forms(view, "tools");
        return;
    }
    if (id.startsWith("forms:")) {
      if (view?.doc) this.shell?.forms(view, id.slice("forms:".length));
      return;
    }
    if (view?.doc && this.viewerAction(view, id)) return;
    if (id === "ai" && view?.doc) {
      view.toggleAiPanel();
      return;
    }
    if (id === "comments" && view?.doc) {
      view.commentsPanel = !view.commentsPanel;
      view.changed();
      return;
    }
    if (NOT_BUILT_ACTIONS.has(id)) this.showAlert(NOT_AVAILABLE());
  }

  // The actions the viewer of a document view answers.
  private viewerAction(view: DocumentController, id: string): boolean {
    const viewer = view.viewer;
    switch (id) {
      case "first":
        viewer.first();
        return true;
      case "previous":
        viewer.previous();
        return true;
      case "next":
        viewer.next();
        return true;
      case "last":
        viewer.last();
        return true;
      case "goTo":
        document.querySelector(`.document-view[data-view="${view.id}"] .page-number`)?.dispatchEvent(new Event("tarvik:select-page-field"));
        return true;
      case "single":
        viewer.setSpread(false);
        return true;
      case "spread":
        viewer.setSpread(true);
        return true;
      case "zoomIn":
        if (aiPanelHolds()) sendAiFontZoom(1);
        else viewer.zoomIn();
        return true;
      case "zoomOut":
        if (aiPanelHolds()) sendAiFontZoom(-1);
        else viewer.zoomOut();
        return true;
      case "actual":
        viewer.setZoom(1);
        return true;
      case "fitWidth":
        viewer.setZoom("page-width");
        return true;
      case "fitPage":
        viewer.setZoom("page-fit");
        return true;
      case "rotateRight":
        viewer.rotate(90);
        return true;
      case "rotateLeft":
        viewer.rotate(-90);
        return true;
      case "present":
        viewer.togglePresentation();
        return true;
      case "focus":
        viewer.toggleFocusMode();
        return true;
      case "leftBar":
        viewer.toggleLeftBar();
        return true;
      case "panel":
        viewer.toggleSidebar();
        return true;
      case "pages":
        viewer.setSidebar(true, "pages");
        return true;
      case "addText":
        view.marks.setTool("freetext");
        return true;
      case "find":
        findBoxOf(view.id)?.focusAndSelect();
        return true;
      case "findNext":
      case "findPrevious": {
        const box = findBoxOf(view.id);
        if (box && !box.step(id === "findPrevious")) box.focusAndSelect();
        return true;
      }
    }
    return false;
  }

  private urlDialogOpen = false;

  async urlDialog(): Promise<void> {
    if (this.urlDialogOpen) return;
    this.urlDialogOpen = true;
    try {
      const { askUrl } = await import("./prompts");
      const url = await askUrl();
      if (url) await this.openLink(url);
    } finally {
      this.urlDialogOpen = false;
    }
  }

  // Text dropped or pasted as a link.
  openLinkText(text: string): boolean {
    const url = linkFromText(text);
    if (!url) return false;
    void this.openLink(url);
    return true;
  }

  async renameFocused(viewId: string): Promise<void> {
    const view = this.view(viewId);
    if (!view?.doc || view.status !== "saved" || !view.libraryId) return;
    const { askRename } = await import("./prompts");
    const name = await askRename(view.name);
    if (!name) return;
    await view.rename(name);
    for (const other of this.allViews()) if (other !== view && other.libraryId === view.libraryId) other.receiveName(name);
  }

  async recordStillExists(id: string): Promise<boolean> {
    return recordExists(id).catch(() => false);
  }
}

// Without the desktop: the page fetches the address itself.
export async function fetchPdfInBrowser(url: URL): Promise<Uint8Array> {
  const controller = new AbortController();
  const timer = setTimeout(() => controller.abort(), 60_000);
  let response: Response;
  try {
    response = await fetch(url.href, { signal: controller.signal });
  } catch {
    clearTimeout(timer);
    throw new Error(tt("Couldn't download from {text}. The site may not allow it.", "{text} adresinden indirilemedi. Site buna izin vermiyor olabilir.", { text: url.host }));
  }
  try {
    if (!response.ok) throw new Error(tt("The server responded with {n}.", "Sunucu {n} ile yanıt verdi.", { n: response.status }));
    const reader = response.body?.getReader();
    const chunks: Uint8Array[] = [];
    let size = 0;
    if (reader) {
      for (;;) {
        const { value, done } = await reader.read();
        if (done) break;
        size += value.length;
        if (size > MAX_PDF_BYTES) {
          void reader.cancel();
          throw new Error(t("Choose a PDF no larger than 300 MB.", "300 MB'tan büyük olmayan bir PDF seçin."));
        }
        chunks.push(value);
      }
    }
    const data = new Uint8Array(size);
    let at = 0;
    for (const chunk of chunks) {
      data.set(chunk, at);
      at += chunk.length;
    }
    if (data.length === 0) throw new Error(t("The server sent an empty response.", "Sunucu boş bir yanıt gönderdi."));
    const head = new TextDecoder("latin1").decode(data.subarray(0, 1024));
    if (!head.includes("%PDF-")) throw new Error(t("That link isn't a PDF.", "Bu bağlantı bir PDF değil."));
    return data;
  } catch (error) {
    if (controller.signal.aborted) {
      throw new Error(tt("Couldn't download from {text}. The site may not allow it.", "{text} adresinden indirilemedi. Site buna izin vermiyor olabilir.", { text: url.host }));
    }
    throw error;
  } finally {
    clearTimeout(timer);
  }
}

export const workspace = new Workspace();
