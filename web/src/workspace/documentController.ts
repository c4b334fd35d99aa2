// One tab's document view without its drawing: loading a document from an open request, its
// library record, its revisions, and saving it in place, as a new file or as a copy.
import { contentHashOf, workspaceKeyOf } from "../storage/hashes";
import {
  copyWorkspace,
  readNotes,
  readRecord,
  recordExists,
  renameRecord,
  saveChanges,
  writeRecord,
  type LibraryRecord,
  type StoredDocument,
} from "../storage/library";
import { StorageFailure } from "../storage/failures";
import { askAboutOlderData, OpeningCancelled, resolveWorkspaceKey } from "../storage/workspaceKey";
import { readViewState, storeActiveDocument, writeViewState, type ViewState } from "../storage/readingPosition";
import { loadPdf, PdfLoadError, type LoadedPdf } from "../pdf/loader";
import { thumbnailOf } from "../pdf/render";
import { t, tt } from "../i18n/i18n";
import { choose, confirm } from "../shell/dialogs";
import { carryPdfConversations, releasePdfConversations } from "../ai/panel/conversations";
import { carriedState, remapBookmarks, remapNotePages, remapPages, RevisionHistory, type DocumentSnapshot, type MarksState, type RevisionEntry } from "./revisions";
import type { CloseState, DocumentRecord, OpenRequest, SaveStatus } from "./types";
import { SnapshotList } from "../snapshots/snapshotList";
import { offerSaveAs, saveSentenceForUser } from "./saveErrors";
import { askPassword } from "./prompts";
import { SnapshotLimitError } from "../storage/snapshots";
import { downloadBytes, pickAndSaveInBrowser } from "./browserSave";
import { ViewerController } from "../viewer/viewerController";
import { MarkController } from "../marks/markController";
import type { TableArea } from "../tables/tables";
import { readBookmarks, writeBookmarks, type PageBookmark } from "../viewer/bookmarks";
import { emitPageEvent } from "../shell/pageEvents";
import { ToolRefusal, type FrozenCopy, type SavedToolCopy } from "./toolResults";
import { announceNotes, NotesStore, type AnswerNote } from "../marks/notes";
import { OcrCacheError, readOcrResults, replaceOcrResults, writeOcrResults, type OcrPageResult } from "../storage/ocrCache";
import { validateOcrPage } from "../ocr/pages";
import type { OcrMatch } from "../ocr/search";

export interface LibraryReveal {
  page: number;
  query: string;
  options: { caseSensitive: boolean; entireWord: boolean; ignoreDiacritics: boolean };
  source: "pdf" | "ocr";
}

export interface WorkspaceApi {
  hasOtherOpening(viewId: string, recordId: string): boolean;
  reportState(view: DocumentController): void;
  isFocused(viewId: string): boolean;
  focus(viewId: string): void;
  loadCancelled(view: DocumentController): void;
  loadFailed(view: DocumentController, message: string): void;
  mirrorOf(view: DocumentController): DocumentController | undefined;
}

const EMPTY_MARKS: MarksState = { note: "", marks: [], embeddedMarks: [] };

function withoutPdf(name: string): string {
  return name.replace(/\.pdf$/i, "");
}

export class Cancelled extends Error {}

type SaveOutcome = "saved" | "cancelled" | "failed";

export class DocumentController {
  readonly id = crypto.randomUUID();
  source?: OpenRequest;
  contentId?: string;
  recordId?: string;
  cloneOf?: string;

  name = "";
  libraryId?: string;
  documentId?: string;
  dirty = false;
  protected = false;
  readMode = false;
  presenting = false;

  status: SaveStatus | null = null;
  loading = false;
  doc: DocumentRecord | null = null;
  errorBar: string | null = null;
  message: string | null = null;
  olderWorkspace: string | null = null;
  view: ViewState = { page: 1, scale: "auto", rotation: 0, sidebar: false, spread: false };
  // Whether `view` came from a stored reading position (or the open request).
  viewSaved = false;
  private viewerStored = false;
  snapshotPanel = false;
  commentsPanel = false;
  // The AI panel, the passage its next question is about, and text waiting for its composer.
  aiPanel = false;
  aiContext: { page: number; text: string } | null = null;
  aiComposerRequest: { text: string } | null = null;
  // The table panel, the area drawn for it and its last extraction.
  tablePanel = false;
  tableArea: TableArea | null = null;
  tableCache: unknown = null;
  // The conversion dialogs: a captured area's image, or the selected text.
  areaConversion: { png: Uint8Array; name: string } | null = null;
  selectionConversion: { text: string; page: number } | null = null;
  // The number of the current opening (the find box is made afresh for each).
  opening = 0;
  reveal: LibraryReveal | null = null;
  bookmarkError: "invalid" | "unavailable" | null = null;
  readonly viewer: ViewerController;
  readonly marks: MarkController;

  readonly history = new RevisionHistory();
  readonly snapshots = new SnapshotList();
  private generation = 0;
  private abort: AbortController | null = null;
  private saving = false;
  private revising = false;
  private changeCount = 0;
  private listeners = new Set<() => void>();
  private version = 0;
  private messageTimer: ReturnType<typeof setTimeout> | null = null;
  private loaded: Promise<void> = Promise.resolve();
  // The OCR pages of the shown document: read from the OCR cache for a library document.
  ocrLoading = false;
  ocrError: string | null = null;
  // The source the find box searches ("ocr" after a recognition run found words).
  findSource: "pdf" | "ocr" = "pdf";
  findSourceRequest = 0;
  // The find box's last scanned-text search, for the side panel's list.
  scannedMatches: { matches: OcrMatch[]; current: number } | null = null;

  constructor(private readonly workspace: WorkspaceApi) {
    this.viewer = new ViewerController(this);
    this.marks = new MarkController(this);
    this.viewer.onAttach((bus, pdfViewer) => this.marks.attach(bus, pdfViewer));
    // A click on a comment pin opens the Comments panel at its card.
    this.marks.openComment = (id) => {
      this.commentsPanel = true;
      this.changed();
      requestAnimationFrame(() => document.querySelector<HTMLElement>(`[data-card-id="${CSS.escape(id)}"]`)?.focus());
    };
  }

  toggleAiPanel(open = !this.aiPanel): void {
    this.aiPanel = open;
    this.changed();
  }

  // Opens the AI panel about a passage (or the page's text), optionally with composer text.
  askAi(context: { page: number; text: string } | null, composerText?: string): void {
    this.aiPanel = true;
    if (context) this.aiContext = { page: context.page, text: context.text.trim() };
    if (composerText) this.aiComposerRequest = { text: composerText };
    this.changed();
  }

  setAiContext(context: { page: number; text: string } | null): void {
    this.aiContext = context;
    this.changed();
  }

  // A mark changed: the document has unsaved changes.
  marksChanged(): void {
    if (!this.doc) return;
    this.dirty = true;
    this.changeCount++;
    this.changed();
  }

  // --- state for the interface -----------------------------------------------------------

  subscribe(listener: () => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  get snapshotVersion(): number {
    return this.version;
  }

  changed(): void {
    this.version++;
    for (const listener of Array.from(this.listeners)) listener();
    this.workspace.reportState(this);
  }

  get isHome(): boolean {
    return this.doc === null && !this.loading && this.source === undefined;
  }

  get busy(): boolean {
    return this.saving || this.revising;
  }

  get fingerprint(): string {
    const storage = this.doc?.pdf.doc.annotationStorage;
    const hash = storage && storage.size > 0 ? storage.serializable.hash : "";
    return `${this.changeCount}:${hash}`;
  }

  showMessage(text: string): void {
    this.message = text;
    if (this.messageTimer) clearTimeout(this.messageTimer);
    this.messageTimer = setTimeout(() => {
      this.message = null;
      this.changed();
    }, 4_000);
    this.changed();
  }

  clearNotice(): void {
    this.errorBar = null;
    this.changed();
  }

  notice(text: string): void {
    this.errorBar = text;
    this.changed();
  }

  // A storage failure announced to every view.
  storageError(sentence: string | undefined): void {
    if (!this.doc) return;
    this.errorBar = sentence || t("Couldn't save on this device.", "Bu cihaza kaydedilemedi.");
    this.status = "error";
    this.dirty = true;
    this.changed();
  }

  // --- loading ---------------------------------------------------------------------------

  whenLoaded(): Promise<void> {
    return this.loaded;
  }

  open(request: OpenRequest): Promise<void> {
    this.loaded = this.load(request);
    return this.loaded;
  }

  private async load(request: OpenRequest): Promise<void> {
    const generation = ++this.generation;
    this.abort?.abort();
    const abort = new AbortController();
    this.abort = abort;
    const live = () => generation === this.generation;
    const hadDocument = this.doc !== null;
    this.olderWorkspace = null;
    this.source = request;
    this.loading = true;
    this.errorBar = null;
    this.changed();
    let pdf: LoadedPdf | null = null;
    try {
      const mirror = this.cloneOf ? this.workspace.mirrorOf(this) : undefined;
      const contentHash = mirror?.doc?.contentHash ?? (await contentHashOf(request.data));
      if (!live()) return;
      this.contentId ??= contentHash;
      const recordId = request.restore?.id ?? this.recordId ?? contentHash;
      let stored: StoredDocument | undefined;
      try {
        stored = await readRecord(recordId);
      } catch {
        stored = undefined;
      }
      if (!live()) return;

      const hasFile = request.nativeFile === true || request.fileHandle !== undefined;
      const facts = hasFile
        ? { nativeFile: true, fileHandle: request.fileHandle, fileVersion: request.fileVersion }
        : request.restore && stored
          ? { nativeFile: stored.nativeFile === true || stored.fileHandle !== undefined, fileHandle: stored.fileHandle, fileVersion: stored.fileVersion }
          : { nativeFile: false, fileHandle: undefined, fileVersion: undefined };

      // A file on disk equal to the last saved PDF: the stored base bytes hold the marks.
      let data = mirror?.doc?.data ?? request.data;
      let baseHash = contentHash;
      let fileEqualsSaved = false;
      if (stored && request.fileHandle && !this.cloneOf && (stored.savedHash === contentHash || request.savedFileMatch)) {
        data = stored.data;
        baseHash = stored.contentHash ?? (await contentHashOf(stored.data));
        fileEqualsSaved = true;
      }

      let password = request.password;
      let wrong = false;
      for (;;) {
        try {
          pdf = await loadPdf(data, { password, signal: abort.signal });
          break;
        } catch (error) {
          if (!live()) return;
          if (error instanceof PdfLoadError && (error.kind === "password" || error.kind === "wrong-password")) {
            wrong = error.kind === "wrong-password" || wrong;
            const answer = await askPassword(request.name, password !== undefined && wrong);
            if (!live()) return;
            if (answer === null) throw new Cancelled();
            password = answer;
            wrong = true;
            continue;
          }
          throw error;
        }
      }
      if (!live()) {
        void pdf.destroy();
        return;
      }
      const isProtected = (password !== undefined && password !== "") || pdf.encrypted;

      // Earlier versions keyed a document by its name and size.
      let previousId: string | undefined;
      if (!isProtected && !request.restore && !facts.nativeFile && recordId === contentHash && !stored) {
        const legacyId = `${request.name}:${data.length}`;
        const legacy = await readRecord(legacyId).catch(() => undefined);
        if (legacy && !legacy.fileHandle && (await contentHashOf(legacy.data)) === contentHash) {
          stored = legacy;
          previousId = legacyId;
        }
      }
      if (!live()) return void pdf.destroy();

      const name = stored?.renamed ? stored.name : request.name;
      let key: string;
      if (isProtected) {
        key = workspaceKeyOf(baseHash, data.length);
      } else {
        const keyBefore = stored?.key;
        key = await resolveWorkspaceKey({
          bytes: data,
          contentHash: baseHash,
          record: stored,
          explicitKey: request.restore?.key,
          ask: (_message, collision) =>
            askAboutOlderData(collision, (message, ok) => confirm(message, { ok, cancel: t("Cancel", "İptal") })),
          abandoned: () => !live(),
        });
        if (stored && keyBefore && keyBefore !== key) {
          // The record was separated from older data: read it again as it is now.
          stored = (await readRecord(stored.id).catch(() => undefined)) ?? stored;
          this.olderWorkspace = stored.legacyRecoveryId ?? null;
        }
      }
      if (!live()) return void pdf.destroy();
      const fresh = previousId !== undefined || this.olderWorkspace !== null;
      if (previousId !== undefined) this.olderWorkspace = `legacy:${previousId}:${stored?.key ?? ""}`;

      // The view to show.
      const storedView = readViewState(recordId);
      const savedView = request.restore?.view ?? (fresh ? null : storedView);
      const view: ViewState = savedView ?? { page: 1, scale: "auto", rotation: 0, sidebar: false, spread: false };
      const lastPage = fresh ? undefined : stored?.lastPage;
      const page = Math.min(pdf.pageCount, Math.max(1, request.restore?.view?.page ?? storedView?.page ?? lastPage ?? 1));
      this.view = { ...view, page: fresh ? 1 : page };
      this.viewSaved = savedView !== null && savedView !== undefined;
      this.viewerStored = false;

      let marks = EMPTY_MARKS;
      let marksFailed = false;
      if (!isProtected) {
        try {
          const notes = await readNotes(key);
          if (notes) marks = { note: notes.note ?? "", marks: notes.marks ?? [], embeddedMarks: notes.embeddedMarks ?? [], measureScale: notes.measureScale };
        } catch {
          marksFailed = true;
        }
      }
      if (!live()) return void pdf.destroy();

      let bookmarks: PageBookmark[] = [];
      this.bookmarkError = null;
      if (!isProtected) {
        try {
          const read = readBookmarks(recordId, pdf.pageCount);
          bookmarks = read.items;
          this.bookmarkError = read.error;
        } catch {
          this.bookmarkError = "invalid";
        }
      }

      const previous = this.doc;
      this.viewer.detach();
      this.viewer.forgetPosition();
      this.opening++;
      this.doc = {
        id: recordId,
        generation,
        key,
        name,
        data,
        contentHash: baseHash,
        pdf,
        pageCount: pdf.pageCount,
        nativeFile: facts.nativeFile,
        fileHandle: facts.fileHandle,
        fileVersion: facts.fileVersion,
        sourceUrl: request.sourceUrl,
        password: isProtected ? password : undefined,
        protected: isProtected,
        marks,
        bookmarks,
        ocr: [],
        autoSaveMarks: facts.fileHandle === undefined && !this.cloneOf,
        legacyRecoveryId: stored?.legacyRecoveryId,
      };
      if (previous && previous.pdf !== pdf) {
        releasePdfConversations(previous.pdf.doc);
        void previous.pdf.destroy();
      }
      this.findSource = "pdf";
      this.readOcrPages(this.doc);
      this.recordId = recordId;
      this.name = name;
      this.protected = isProtected;
      this.documentId = recordId;
      this.libraryId = undefined;
      this.dirty = false;
      this.history.reset();
      this.history.savedSnapshot = this.snapshot(false);
      this.status = isProtected ? "private" : "saving";
      this.loading = false;
      this.marks.load(key, marksFailed ? null : marks, this.doc.autoSaveMarks && !isProtected);
      if (marksFailed) {
        this.status = "error";
        this.dirty = true;
        this.errorBar = t("Couldn't read your saved notes. Reopen this PDF before saving changes.", "Kayıtlı notlarınız okunamadı. Değişiklikleri kaydetmeden önce bu PDF'i yeniden açın.");
      }
      this.changed();

      if (!isProtected && !this.cloneOf) {
        try {
          // The library's picture of page 1 comes after the view's own first page.
          const shown = pdf.doc;
          const thumb = (fresh ? undefined : stored?.thumb) ?? (await this.viewer.afterFirstDraw(1500).then(() => (live() ? thumbnailOf(shown) : undefined)));
          if (!live()) return;
          const savedPdf = fileEqualsSaved || stored?.contentHash === baseHash ? stored?.savedPdf : undefined;
          const record: StoredDocument = {
            ...(stored && !fresh ? stripBytes(stored) : {}),
            id: recordId,
            key,
            name,
            nativeFile: facts.nativeFile,
            ...(facts.fileHandle ? { fileHandle: facts.fileHandle } : {}),
            ...(facts.fileVersion ? { fileVersion: facts.fileVersion } : {}),
            contentHash: baseHash,
            ...(fileEqualsSaved ? { savedHash: contentHash } : stored?.savedHash && savedPdf ? { savedHash: stored.savedHash } : {}),
            size: data.length,
            pages: pdf.pageCount,
            openedAt: Date.now(),
            ...(lastPage ? { lastPage } : {}),
            ...(thumb ? { thumb } : {}),
            ...(stored?.renamed ? { renamed: true } : {}),
            ...(stored?.legacyRecoveryId ? { legacyRecoveryId: stored.legacyRecoveryId } : {}),
            data,
            ...(savedPdf ? { savedPdf } : {}),
          } as StoredDocument;
          if (!facts.fileHandle) {
            delete (record as Partial<LibraryRecord>).fileHandle;
            delete (record as Partial<LibraryRecord>).fileVersion;
          }
          if (fresh) delete (record as Partial<LibraryRecord>).savedAt;
          await writeRecord(record, previousId);
          if (!live()) return;
          // A default view is not stored: the viewer chooses its own until the first change.
          if (this.viewSaved || this.viewerStored) writeViewState(recordId, this.view);
          if (this.workspace.isFocused(this.id)) storeActiveDocument(recordId);
          this.libraryId = recordId;
          if (this.status === "saving") this.status = "saved";
        } catch (error) {
          if (!live()) return;
          this.status = "error";
          this.errorBar =
            error instanceof StorageFailure && error.action === "save a PDF larger than 300 MB"
              ? error.message
              : t("Couldn't keep this PDF in the library. Save a copy before closing.", "Bu PDF kitaplıkta tutulamadı. Kapatmadan önce bir kopyasını kaydedin.");
        }
      } else if (isProtected && this.workspace.isFocused(this.id)) {
        storeActiveDocument(null);
      }
      await this.snapshots.setDocument(recordId, isProtected);
      if (!live()) return;
      this.changed();
    } catch (error) {
      if (pdf && this.doc?.pdf !== pdf) void pdf.destroy();
      if (!live()) return;
      this.loading = false;
      if (error instanceof Cancelled || error instanceof OpeningCancelled) {
        this.source = hadDocument ? this.source : undefined;
        this.changed();
        if (!hadDocument) this.workspace.loadCancelled(this);
        return;
      }
      const detail = error instanceof Error && error.message ? error.message : t("The file may be damaged.", "Dosya hasarlı olabilir.");
      const message = tt("Couldn't open “{text}”. {1}", "“{text}” açılamadı. {1}", { text: request.name, 1: detail });
      if (!hadDocument) this.source = undefined;
      this.changed();
      if (!hadDocument) this.workspace.loadFailed(this, message);
      else this.notice(message);
    }
  }

  // The open request that reopens what this view shows.
  sourceRequest(): OpenRequest | undefined {
    const doc = this.doc;
    if (!doc) return this.source;
    return {
      name: doc.name,
      data: doc.data,
      ...(doc.password ? { password: doc.password } : {}),
      ...(doc.fileHandle ? { fileHandle: doc.fileHandle, fileVersion: doc.fileVersion, nativeFile: true } : doc.nativeFile ? { nativeFile: true } : {}),
      ...(doc.sourceUrl ? { sourceUrl: doc.sourceUrl } : {}),
      ...(this.libraryId ? { restore: { id: doc.id, key: doc.key, view: this.view } } : {}),
    };
  }

  receiveSourceUrl(url: string | undefined): void {
    if (this.doc && url) this.doc.sourceUrl = url;
  }

  // The viewer's position: kept for reopening, stored in batches for stored documents.
  storeView(state: ViewState): void {
    if (!this.doc) return;
    const pageChanged = state.page !== this.view.page;
    this.view = state;
    this.viewerStored = true;
    if (this.libraryId) writeViewState(this.libraryId, state);
    if (pageChanged) {
      this.changed();
      emitPageEvent("tarvik:view-page", { view: this.id, page: state.page });
    }
  }

  setPage(page: number): void {
    if (!this.doc) return;
    if (this.viewer.ready) {
      this.viewer.goToPage(page);
      return;
    }
    this.view = { ...this.view, page: Math.min(this.doc.pageCount, Math.max(1, page)), top: undefined, left: undefined };
    this.viewSaved = true;
    this.changed();
  }

  // The viewer finished restoring the view: a library hit waiting to be revealed goes on.
  viewerReady(_viewer: ViewerController): void {
    this.changed();
  }

  // Opens the view at a library search hit with the library's query kept active.
  revealLibrary(reveal: LibraryReveal): void {
    this.reveal = reveal;
    this.setPage(reveal.page);
    this.changed();
  }

  flush(): void {
    if (this.libraryId && (this.viewSaved || this.viewerStored)) writeViewState(this.libraryId, this.view);
  }

  // --- recognised text -----------------------------------------------------------------

  get ocrPages(): OcrPageResult[] {
    return (this.doc?.ocr ?? []) as OcrPageResult[];
  }

  ocrPageText(page: number): string {
    return this.ocrPages.find((r) => r.page === page)?.text ?? "";
  }

  private readOcrPages(doc: DocumentRecord): void {
    this.ocrError = null;
    this.ocrLoading = false;
    if (doc.protected) return;
    this.ocrLoading = true;
    const pageCount = doc.pageCount;
    void readOcrResults(doc.id, pageCount).then(
      (read) => {
        if (this.doc !== doc) return;
        // A page recognised in this view meanwhile wins over its stored result.
        const own = new Set(this.ocrPages.map((r) => r.page));
        doc.ocr = [...this.ocrPages, ...read.filter((r) => !own.has(r.page) && r.page <= doc.pageCount)].sort((a, b) => a.page - b.page);
        this.ocrLoading = false;
        this.changed();
      },
      (error) => {
        if (this.doc !== doc) return;
        this.ocrLoading = false;
        this.ocrError = error instanceof OcrCacheError ? error.message : t("Couldn't read saved OCR text. Recognise the pages again to recover it.", "Kayıtlı OCR metni okunamadı. Kurtarmak için sayfaları yeniden tanıyın.");
        this.notice(this.ocrError);
      },
    );
  }

  // One recognised page: kept in the view at once, and in the OCR cache for a library document.
  async saveOcrPage(result: OcrPageResult, forDocument: DocumentRecord | null = this.doc): Promise<void> {
    const doc = this.doc;
    if (!doc || doc !== forDocument) return;
    validateOcrPage(result, doc.pageCount);
    doc.ocr = [...this.ocrPages.filter((r) => r.page !== result.page), result].sort((a, b) => a.page - b.page);
    this.changed();
    if (doc.protected) return;
    try {
      await writeOcrResults(doc.id, [result], doc.pageCount);
    } catch {
      if (this.doc !== doc) return;
      this.ocrError = t("OCR text is available now, but couldn't be saved on this device.", "OCR metni şimdi kullanılabilir, ancak bu cihaza kaydedilemedi.");
      this.notice(this.ocrError);
    }
  }

  setScannedMatches(found: { matches: OcrMatch[]; current: number } | null): void {
    if (found === this.scannedMatches) return;
    this.scannedMatches = found;
    this.changed();
  }

  // The find box switches to scanned text (after a run that found words).
  showScannedText(): void {
    this.findSource = "ocr";
    this.findSourceRequest++;
    this.changed();
  }

  // The annotated bytes of the document for an export, with the state they belong to.
  async exportBytes(): Promise<Uint8Array> {
    return (await this.annotatedPdf()).bytes;
  }

  // --- revisions -------------------------------------------------------------------------

  snapshot(dirty = this.dirty): DocumentSnapshot {
    const doc = this.doc!;
    return { bookmarks: doc.bookmarks.slice(), data: doc.data, state: { ...doc.marks }, ocr: doc.ocr.slice(), view: { ...this.view }, dirty };
  }

  // Installs a document state: the viewer shows its bytes again. `opened` is those bytes as
  // pdf.js already opened them, taken over (and closed when the bytes are the current ones).
  private async install(state: DocumentSnapshot, dirty: boolean, opened: LoadedPdf | null = null): Promise<void> {
    const doc = this.doc!;
    if (state.data === doc.data) void opened?.destroy();
    else {
      const pdf = opened ?? (await loadPdf(state.data, { password: doc.password, flags: false }));
      const old = doc.pdf;
      carryPdfConversations(old.doc, pdf.doc);
      doc.pdf = pdf;
      doc.pageCount = pdf.pageCount;
      doc.data = state.data;
      doc.contentHash = await contentHashOf(state.data);
      void old.destroy();
    }
    doc.marks = { ...state.state };
    doc.bookmarks = state.bookmarks.slice();
    if (!doc.protected) {
      try {
        writeBookmarks(doc.id, doc.bookmarks as PageBookmark[], doc.pageCount);
      } catch {
        this.bookmarkError = "unavailable";
      }
    }
    const ocrBefore = doc.ocr;
    // Moved pages keep their results in page order.
    doc.ocr = (state.ocr as OcrPageResult[]).slice().sort((x, y) => x.page - y.page);
    if (!doc.protected && JSON.stringify(ocrBefore) !== JSON.stringify(doc.ocr)) {
      void replaceOcrResults(doc.id, doc.ocr as OcrPageResult[], doc.pageCount).catch((error: unknown) => {
        if (this.doc === doc) this.notice(error instanceof Error ? error.message : t("Couldn't update saved OCR text.", "Kayıtlı OCR metni güncellenemedi."));
      });
    }
    const reloaded = doc.pdf.doc !== this.viewer.pdf;
    this.view = { ...this.view, ...state.view, page: Math.min(doc.pageCount, Math.max(1, state.view.page ?? this.view.page)) };
    if (reloaded) {
      this.marks.load(doc.key, doc.marks, doc.autoSaveMarks && !doc.protected);
      this.viewer.reloadAt(this.view);
    }
    this.dirty = dirty;
    this.changeCount++;
    this.changed();
  }

  // A tool's result becomes a new revision of the document.
  // With a page map (old page number to its first new one) marks, bookmarks and OCR pages
  // follow their pages, and those of removed pages go. `pdf` is the result as the tool already
  // opened it in pdf.js (its checks read it); the revision takes it over, so that the same
  // bytes are not opened twice, and closes it when it is not used.
  async applyRevision(
    data: Uint8Array,
    options: { page?: number; pageMap?: Record<number, number>; pdf?: LoadedPdf } = {},
  ): Promise<boolean> {
    let opened = options.pdf ?? null;
    if (!this.doc || this.saving || this.revising) {
      void opened?.destroy();
      return false;
    }
    if (this.ocrLoading || this.ocrError) {
      void opened?.destroy();
      throw new ToolRefusal(
        t("Saved OCR text isn't ready. Resolve the OCR error or wait for it to load, then try again.", "Kayıtlı OCR metni hazır değil. OCR hatasını giderin veya yüklenmesini bekleyin, sonra yeniden deneyin."),
      );
    }
    this.revising = true;
    try {
      const map = options.pageMap;
      // Answer notes cite pages: with page numbers changing they are read first and follow the map.
      const notes = map ? await this.answerNotes() : null;
      const before = this.snapshot();
      if (notes) before.answerPages = Object.fromEntries(notes.map((n) => [n.id, n.sourcePages]));
      // Redaction previews are not in the bytes: they stay live marks.
      const isPreview = (m: unknown) => (m as { data?: { redactionPreview?: unknown } }).data?.redactionPreview === true;
      const previews = before.state.marks.filter(isPreview);
      const embedded = [...before.state.embeddedMarks, ...before.state.marks.filter((m) => !isPreview(m))];
      const after: DocumentSnapshot = {
        ...before,
        data,
        state: { ...before.state, marks: map ? remapPages(previews, map, 0) : previews, embeddedMarks: map ? remapPages(embedded, map, 0) : embedded },
        bookmarks: map ? remapBookmarks(before.bookmarks as PageBookmark[], map) : before.bookmarks,
        ocr: map ? remapPages(before.ocr, map, 1) : before.ocr,
        view: { ...before.view, ...(options.page ? { page: options.page } : {}) },
        dirty: true,
        ...(map ? { notePageMap: { ...map } } : {}),
        ...(notes && map ? { answerPages: Object.fromEntries(notes.map((n) => [n.id, remapNotePages(n.sourcePages, map)])) } : {}),
      };
      const taken = opened;
      opened = null;
      await this.install(after, true, taken);
      // The store is opened again only when a note's pages change.
      const pages = after.answerPages as Record<string, number[]> | undefined;
      if (pages && notes?.some((n) => JSON.stringify(pages[n.id]) !== JSON.stringify(n.sourcePages))) await this.writeAnswerPages(pages);
      this.history.push({ before, after });
      return true;
    } finally {
      void opened?.destroy();
      this.revising = false;
      this.changed();
    }
  }

  // The stored answer notes of this document; null for a protected one (its notes live in
  // memory only). A store that cannot be read refuses the page change.
  private async answerNotes(): Promise<AnswerNote[] | null> {
    const doc = this.doc;
    if (!doc || doc.protected) return null;
    try {
      return await new NotesStore(doc.id, true).list();
    } catch {
      throw new ToolRefusal(t("Saved notes aren't ready. Wait for them to load, then try again.", "Kayıtlı notlar hazır değil. Yüklenmelerini bekleyip yeniden deneyin."));
    }
  }

  // Writes the cited pages of a revision state back to the notes still there, and tells the
  // open notes lists.
  private async writeAnswerPages(pages: Record<string, number[]>): Promise<void> {
    const doc = this.doc;
    if (!doc || doc.protected) return;
    try {
      const store = new NotesStore(doc.id, true);
      const items = await store.list();
      const changed: AnswerNote[] = [];
      for (const note of items) {
        const next = pages[note.id];
        if (!next || JSON.stringify(next) === JSON.stringify(note.sourcePages)) continue;
        changed.push({ ...note, sourcePages: next.slice() });
      }
      for (const note of changed) await store.put(note);
      if (changed.length > 0) announceNotes(doc.id, await store.list(), `revision:${this.id}`);
    } catch {
      // The notes keep their pages; the document's change stands.
    }
  }

  async undo(): Promise<void> {
    if (!this.doc || this.busy) return;
    // Mark edits first: they sit in the editor history.
    if (this.marks.canUndoEditor && this.marks.ui) return this.marks.ui.undo();
    const entry = this.history.entries[this.history.position - 1];
    const current = this.snapshot();
    const state = this.history.undo();
    if (state && entry) await this.install(carriedState(state, entry.after, current, entry.after.notePageMap, "undo"), this.history.isDirtyAt());
    if (state?.answerPages) await this.writeAnswerPages(state.answerPages as Record<string, number[]>);
  }

  async redo(): Promise<void> {
    if (!this.doc || this.busy) return;
    if (this.marks.canRedoEditor && this.marks.ui) return this.marks.ui.redo();
    const entry = this.history.entries[this.history.position];
    const current = this.snapshot();
    const state = this.history.redo();
    if (state && entry) await this.install(carriedState(state, entry.before, current, entry.after.notePageMap, "redo"), this.history.isDirtyAt());
    if (state?.answerPages) await this.writeAnswerPages(state.answerPages as Record<string, number[]>);
  }

  // --- assistant batches -------------------------------------------------------------------

  // The revisions an assistant batch makes, and the marks it changes after them, are one
  // step of the history: Ctrl+Z undoes the whole batch.
  private batchStart: number | null = null;

  beginHistoryBatch(): void {
    this.batchStart = this.history.position;
  }

  get inHistoryBatch(): boolean {
    return this.batchStart !== null && this.history.position > this.batchStart;
  }

  endHistoryBatch(): void {
    const start = this.batchStart;
    this.batchStart = null;
    const h = this.history;
    if (start === null || !this.doc || h.position <= start || h.position !== h.entries.length) return;
    const steps = h.entries.slice(start, h.position);
    let map: Record<number, number> | undefined;
    for (const step of steps) {
      const next = step.after.notePageMap;
      if (!next) continue;
      map = map ? Object.fromEntries(Object.entries(map).flatMap(([from, to]) => (next[to] === undefined ? [] : [[from, next[to]]]))) : { ...next };
    }
    const after = { ...this.snapshot(true), ...(map ? { notePageMap: map } : {}) };
    const oldPosition = h.position;
    // The last entry stands for the step (an assistant batch's undo holds it).
    const last = steps[steps.length - 1];
    last.before = steps[0].before;
    last.after = after;
    h.entries.splice(start, steps.length - 1);
    h.position = start + 1;
    if (h.savedPosition > start && h.savedPosition < oldPosition) h.savedPosition = -1;
    else if (h.savedPosition >= oldPosition) h.savedPosition -= steps.length - 1;
  }

  // The newest applied history entry (what an assistant batch's undo stands on).
  newestRevision(): object | null {
    return this.history.entries[this.history.position - 1] ?? null;
  }

  revisionState(entry: object): "newest" | "older" | "gone" {
    const at = this.history.entries.indexOf(entry as RevisionEntry);
    if (at < 0 || at >= this.history.position) return "gone";
    return at === this.history.position - 1 ? "newest" : "older";
  }

  // One revision back, whatever the mark editor's own history holds.
  async undoRevision(): Promise<boolean> {
    if (!this.doc || this.busy || !this.history.canUndo()) return false;
    const entry = this.history.entries[this.history.position - 1];
    const current = this.snapshot();
    const state = this.history.undo();
    if (!state || !entry) return false;
    await this.install(carriedState(state, entry.after, current, entry.after.notePageMap, "undo"), this.history.isDirtyAt());
    if (state.answerPages) await this.writeAnswerPages(state.answerPages as Record<string, number[]>);
    return true;
  }

  // The PDF as it would be saved now, or its stored bytes when that cannot be had.
  async annotatedBytes(): Promise<Uint8Array> {
    const doc = this.doc;
    if (!doc) throw new Error("no document");
    try {
      return (await this.annotatedPdf()).bytes;
    } catch {
      return doc.data;
    }
  }

  // --- closing ---------------------------------------------------------------------------

  // The review tool open on this view (the page organiser), and how to apply what it holds.
  review: string | null = null;
  reviewCommit: (() => Promise<boolean>) | null = null;

  reviewChanges(commit: (() => Promise<boolean>) | null): void {
    this.reviewCommit = commit;
  }

  closeState(): CloseState {
    if (this.saving || this.revising) return "busy";
    if (this.review) return "review";
    return this.doc && this.dirty ? "unsaved" : "clean";
  }

  // Don't save: back to the last saved state, so that nothing unsaved is kept.
  async discard(): Promise<void> {
    if (!this.doc) return;
    const state = this.history.lastSavedOrOldest();
    if (state) await this.install(state, false).catch(() => undefined);
    this.dirty = false;
  }

  dispose(): void {
    this.generation++;
    this.abort?.abort();
    this.flush();
    this.marks.dispose();
    this.viewer.dispose();
    // The AI panel's conversations about a document outside the library end with its view.
    if (this.doc) releasePdfConversations(this.doc.pdf.doc);
    void this.doc?.pdf.destroy();
    this.doc = null;
    this.snapshots.dispose();
    this.listeners.clear();
    if (this.messageTimer) clearTimeout(this.messageTimer);
  }

  // --- renaming --------------------------------------------------------------------------

  async rename(name: string): Promise<void> {
    if (!this.doc || !this.libraryId) return;
    try {
      const record = await renameRecord(this.libraryId, name);
      if (!record) throw new Error("missing");
      this.doc.name = name;
      this.name = name;
      this.changed();
    } catch {
      this.notice(t("Couldn't rename this PDF. Please try again.", "Bu PDF yeniden adlandırılamadı. Lütfen yeniden deneyin."));
    }
  }

  receiveName(name: string): void {
    if (!this.doc) return;
    this.doc.name = name;
    this.name = name;
    this.changed();
  }

  // --- saving ----------------------------------------------------------------------------

  // The PDF as saved: the viewer's own annotations written in when it holds any.
  private async annotatedPdf(): Promise<{ bytes: Uint8Array; newBase: boolean; written: Set<string> }> {
    const doc = this.doc!;
    try {
      return await this.marks.pdfBytes(doc.data, doc.password ?? null);
    } catch {
      throw new Error(this.sentence(t("Couldn't prepare the saved PDF. Reopen it before saving or printing.", "Kaydedilen PDF hazırlanamadı. Kaydetmeden veya yazdırmadan önce yeniden açın.")));
    }
  }

  private own = new Set<string>();

  // A sentence of the page's own: shown as it is, never through the native-sentence table.
  private sentence(text: string): string {
    this.own.add(text);
    return text;
  }

  private failText(error: unknown): string {
    if (error instanceof StorageFailure) return error.message;
    const text = error instanceof Error ? error.message : typeof error === "string" ? error : "";
    return saveSentenceForUser(text || this.sentence(t("Couldn't save in the library. Save a PDF copy before closing.", "Kitaplığa kaydedilemedi. Kapatmadan önce bir PDF kopyası kaydedin.")), this.own);
  }

  // Save: in place over the file it came from, else into the library.
  async save(): Promise<boolean> {
    if (!this.doc || this.saving || this.revising) return false;
    if (this.doc.protected) return this.saveCopy();
    return (await this.runSave(false)) === "saved";
  }

  async saveAs(): Promise<boolean> {
    if (!this.doc || this.saving || this.revising) return false;
    if (this.doc.protected || !window.quenlowPdfDesktop) return this.saveCopy();
    return (await this.runSave(true)) === "saved";
  }

  private async runSave(asNew: boolean): Promise<SaveOutcome> {
    const doc = this.doc!;
    const bridge = window.quenlowPdfDesktop;
    this.saving = true;
    this.changed();
    let wroteFile = false;
    try {
      // 2. The library holds a record for the document.
      let record: StoredDocument | undefined;
      try {
        record = await readRecord(doc.id);
        if (!record) {
          await writeRecord({
            id: doc.id,
            key: doc.key,
            name: doc.name,
            nativeFile: doc.nativeFile,
            ...(doc.fileHandle ? { fileHandle: doc.fileHandle, fileVersion: doc.fileVersion } : {}),
            contentHash: doc.contentHash,
            size: doc.data.length,
            pages: doc.pageCount,
            openedAt: Date.now(),
            data: doc.data,
          });
          record = await readRecord(doc.id);
          this.libraryId = doc.id;
        }
        if (!record) throw new Error("missing");
      } catch {
        return this.afterFailure(this.sentence(t("Couldn't make a recovery snapshot. Use Save as… to save to a new file.", "Kurtarma anlık görüntüsü oluşturulamadı. Yeni bir dosyaya kaydetmek için Farklı kaydet'i kullanın.")));
      }

      // 3. The fingerprint guards every later step.
      const fingerprint = this.fingerprint;
      const unchanged = () => {
        if (this.fingerprint !== fingerprint || this.doc !== doc) {
          throw new Error(this.sentence(t("The document changed while preparing the copy. Try again.", "Kopya hazırlanırken belge değişti. Yeniden deneyin.")));
        }
      };
      const { bytes, newBase, written } = await this.annotatedPdf();
      unchanged();
      const storedMarks = this.marks.storedState(written);
      const saved = { handle: doc.fileHandle, version: doc.fileVersion, name: doc.name, nativeFile: doc.nativeFile };
      let newRecord = false;

      if (asNew && bridge) {
        const result = await this.saveAsFile(bytes);
        if (result === "cancelled") return "cancelled";
        if (result === "failed") return "failed";
        saved.handle = result.handle;
        saved.version = result.version;
        saved.name = result.name;
        saved.nativeFile = true;
        wroteFile = true;
        newRecord = result.otherFile && this.workspace.hasOtherOpening(this.id, doc.id);
      } else if (doc.fileHandle && bridge) {
        // 5. Over the file it came from.
        const result = await this.saveInPlace(doc.fileHandle, bytes, doc.fileVersion ?? "unknown", doc.name);
        if (result === "save-as") {
          this.saving = false;
          return this.runSave(true);
        }
        if (result === "cancelled") return "cancelled";
        if (result === "failed") return "failed";
        saved.version = result.version;
        wroteFile = true;
      } else {
        // 5. Only the library: the version it replaces is kept first.
        try {
          const previous = record.savedPdf ?? record.data;
          await this.snapshots.add(this.recoverySnapshot(previous, doc.name, record.savedHash ?? (await contentHashOf(previous))));
        } catch {
          return this.afterFailure(this.sentence(t("Couldn't make a recovery snapshot. Use Save as… to save to a new file.", "Kurtarma anlık görüntüsü oluşturulamadı. Yeni bir dosyaya kaydetmek için Farklı kaydet'i kullanın.")));
        }
      }

      // 7. The library record.
      let id = doc.id;
      let key = doc.key;
      if (newRecord) {
        const copyId = `copy:${crypto.randomUUID()}`;
        await copyWorkspace(doc.key, copyId).catch(() => undefined);
        id = copyId;
        key = copyId;
      }
      const baseBytes = newBase ? bytes : doc.data;
      try {
        const contentHash = newBase ? await contentHashOf(bytes) : doc.contentHash;
        const facts = {
          savedAt: Date.now(),
          pages: doc.pageCount,
          size: baseBytes.length,
          name: saved.name,
          nativeFile: saved.nativeFile,
          ...(saved.handle ? { fileHandle: saved.handle, fileVersion: saved.version } : {}),
          contentHash,
          ...(saved.handle ? { savedHash: await contentHashOf(bytes) } : {}),
        };
        if (newRecord) {
          await writeRecord({ ...stripBytes(record), id, key, ...facts, openedAt: Date.now(), data: baseBytes, savedPdf: bytes });
        } else {
          await saveChanges(id, facts, bytes, baseBytes, { id: key, ...storedMarks });
        }
        if (this.doc === doc) {
          doc.id = id;
          doc.key = key;
          doc.name = saved.name;
          doc.fileHandle = saved.handle;
          doc.fileVersion = saved.version;
          doc.nativeFile = saved.nativeFile;
          if (saved.handle) doc.autoSaveMarks = false;
          this.marks.rebind(key);
          this.marks.setAutoSave(doc.autoSaveMarks && !doc.protected);
          this.marks.markWritten(written);
          if (newBase) {
            doc.data = bytes;
            doc.contentHash = contentHash;
          }
          this.recordId = id;
          this.documentId = id;
          this.libraryId = id;
          this.name = saved.name;
        }
      } catch (error) {
        return this.afterFailure(
          wroteFile
            ? this.sentence(t("The PDF was saved to disk. Tarvik couldn't finish updating the library. Save again to retry.", "PDF diske kaydedildi. Tarvik kitaplığı güncellemeyi bitiremedi. Yeniden denemek için yeniden kaydedin."))
            : this.failText(error),
        );
      }

      // 8. and 9.
      const changedMeanwhile = this.fingerprint !== fingerprint;
      this.history.markSaved(this.snapshot(false));
      this.status = "saved";
      if (this.workspace.isFocused(this.id)) storeActiveDocument(id);
      void this.snapshots.reload();
      if (changedMeanwhile) {
        this.dirty = true;
        this.showMessage(t("The file was saved. Newer changes remain open; Save again.", "Dosya kaydedildi. Daha yeni değişiklikler açık duruyor; yeniden kaydedin."));
      } else {
        this.dirty = false;
        // Marks the PDF could not take yet stay in the page and the library: the bar says so.
        this.errorBar = this.marks.takeNotice();
        this.showMessage(wroteFile ? t("Saved", "Kaydedildi") : t("Saved in your local library, with your highlights and notes.", "Vurgularınız ve notlarınızla birlikte yerel kitaplığınıza kaydedildi."));
      }
      return "saved";
    } catch (error) {
      return this.afterFailure(this.failText(error));
    } finally {
      this.saving = false;
      this.changed();
    }
  }

  private recoverySnapshot(pdf: Uint8Array, fileName: string, version: string) {
    return {
      id: crypto.randomUUID(),
      page: 1,
      createdAt: Date.now(),
      name: `${withoutPdf(fileName)} - before save.pdf`,
      text: t("PDF before saving", "Kaydetmeden önceki PDF"),
      png: new Blob([], { type: "image/png" }),
      pdf: new Blob([pdf as BlobPart], { type: "application/pdf" }),
      recoveryVersion: version,
    };
  }

  // A failed save never clears dirty; "Save as…" is offered.
  private async afterFailure(sentence: string): Promise<SaveOutcome> {
    this.status = this.doc?.protected ? "private" : "error";
    this.errorBar = sentence;
    this.saving = false;
    this.changed();
    if (await offerSaveAs(sentence)) {
      return (await (window.quenlowPdfDesktop ? this.runSave(true) : this.saveCopy().then((ok) => (ok ? "saved" : "failed")))) as SaveOutcome;
    }
    return "failed";
  }

  // Save in place with the conflict check. Answers the new version, or what the user chose.
  private async saveInPlace(
    handle: string,
    bytes: Uint8Array,
    expected: string,
    fileName: string,
  ): Promise<{ version: string } | "cancelled" | "save-as" | "failed"> {
    const bridge = window.quenlowPdfDesktop!;
    for (;;) {
      let disk: { version: unknown; data: Uint8Array };
      try {
        disk = await bridge.readFileHandle(handle);
      } catch (error) {
        const sentence = this.failText(error);
        this.status = "error";
        this.errorBar = sentence;
        this.changed();
        return (await offerSaveAs(sentence)) ? "save-as" : "failed";
      }
      const diskVersion = String(disk.version);
      if (diskVersion !== expected) {
        const answer = await choose(t("This file changed on disk. Replace it with your version?", "Bu dosya diskte değişti. Sizin sürümünüzle değiştirilsin mi?"), {
          cancel: t("Cancel", "İptal"),
          secondary: t("Save as…", "Farklı kaydet…"),
          primary: t("Replace", "Değiştir"),
        });
        if (answer === "cancel") return "cancelled";
        if (answer === "secondary") return "save-as";
        expected = diskVersion;
      }
      try {
        await this.snapshots.add(this.recoverySnapshot(disk.data, fileName, expected));
      } catch (error) {
        const sentence = this.sentence(t("Couldn't make a recovery snapshot. Use Save as… to save to a new file.", "Kurtarma anlık görüntüsü oluşturulamadı. Yeni bir dosyaya kaydetmek için Farklı kaydet'i kullanın."));
        void (error instanceof SnapshotLimitError);
        this.status = "error";
        this.errorBar = sentence;
        this.changed();
        return (await offerSaveAs(sentence)) ? "save-as" : "failed";
      }
      let answer: { saved?: unknown; conflict?: unknown; version?: unknown };
      try {
        answer = (await bridge.saveInPlace(handle, bytes, expected)) as typeof answer;
      } catch (error) {
        const sentence = this.failText(error);
        this.status = "error";
        this.errorBar = sentence;
        this.changed();
        return (await offerSaveAs(sentence)) ? "save-as" : "failed";
      }
      if (answer?.saved === true) {
        void this.snapshots.reload();
        return { version: String(answer.version) };
      }
      if (answer?.conflict !== true) return "cancelled";
      // Changed between the read and the write: ask again.
    }
  }

  // Save as: the native dialog with existing files protected; an existing file chosen gets the
  // save-in-place check.
  private async saveAsFile(
    bytes: Uint8Array,
  ): Promise<{ handle?: string; version?: string; name: string; otherFile: boolean } | "cancelled" | "failed"> {
    const bridge = window.quenlowPdfDesktop!;
    const doc = this.doc!;
    const dialog = { besideHandle: doc.fileHandle, title: t("Save as", "Farklı kaydet") };
    for (;;) {
      let result: { saved?: unknown; name?: unknown; handle?: unknown; version?: unknown };
      try {
        result = (await bridge.saveEditedPdf(doc.name, bytes, true, dialog)) as typeof result;
      } catch (error) {
        const sentence = this.failText(error);
        this.status = "error";
        this.errorBar = sentence;
        this.changed();
        return "failed";
      }
      const handle = typeof result?.handle === "string" ? result.handle : undefined;
      const version = typeof result?.version === "string" ? result.version : undefined;
      const name = typeof result?.name === "string" && result.name !== "" ? result.name : doc.name;
      if (!handle && !version) return "cancelled";
      if (result.saved === true) {
        return { handle, version, name, otherFile: true };
      }
      if (!handle) return "cancelled";
      // An existing file: replaced only after the same check as Save.
      let own = false;
      if (doc.fileHandle) {
        try {
          own = doc.fileHandle === handle || (await bridge.sameFile(doc.fileHandle, handle));
        } catch {
          own = false;
        }
      }
      const expected = own ? (doc.fileVersion ?? "unknown") : (version ?? "unknown");
      const replaced = await this.saveInPlace(handle, bytes, expected, name);
      if (replaced === "save-as") continue;
      if (replaced === "cancelled" || replaced === "failed") return replaced;
      return { handle: own ? doc.fileHandle : handle, version: replaced.version, name, otherFile: !own };
    }
  }

  // The export dialog's PDF copy: with the marks written in, or the bare document bytes.
  async exportPdfCopy(fileName: string, withMarks: boolean): Promise<"saved" | "downloaded" | "cancelled"> {
    const doc = this.doc;
    if (!doc) return "cancelled";
    const bytes = withMarks ? (await this.annotatedPdf()).bytes : doc.data;
    const bridge = window.quenlowPdfDesktop;
    if (bridge) {
      const result = (await bridge.saveEditedPdf(fileName, bytes, false, { besideHandle: doc.fileHandle, title: t("Save a copy", "Kopya kaydet") })) as { saved?: unknown };
      return result?.saved === true ? "saved" : "cancelled";
    }
    const picked = await pickAndSaveInBrowser(fileName, bytes);
    if (picked === "unavailable") {
      downloadBytes(fileName, bytes);
      return "downloaded";
    }
    return picked === "saved" ? "saved" : "cancelled";
  }

  // The answer notes an export appends (none when they cannot be read).
  async exportAnswerNotes(): Promise<AnswerNote[]> {
    try {
      return (await this.answerNotes()) ?? [];
    } catch {
      return [];
    }
  }

  // Save a copy: protected documents, and Save as without the desktop.
  async saveCopy(): Promise<boolean> {
    if (!this.doc || this.saving) return false;
    const doc = this.doc;
    const fingerprint = this.fingerprint;
    this.saving = true;
    this.changed();
    try {
      const { bytes } = await this.annotatedPdf();
      const name = `${withoutPdf(doc.name)} - copy.pdf`;
      const bridge = window.quenlowPdfDesktop;
      let done = false;
      if (bridge) {
        const dialog = { besideHandle: doc.fileHandle, title: t("Save a copy", "Kopya kaydet") };
        const result = (await bridge.saveEditedPdf(name, bytes, false, dialog)) as { saved?: unknown };
        done = result?.saved === true;
      } else {
        const picked = await pickAndSaveInBrowser(name, bytes);
        if (picked === "unavailable") {
          downloadBytes(name, bytes);
          this.showMessage(t("Download started.", "İndirme başladı."));
          done = true;
        } else done = picked === "saved";
      }
      if (!done) return false;
      const hasNotes = doc.marks.note !== "" || doc.marks.marks.length > 0;
      this.showMessage(
        hasNotes
          ? t("PDF copy saved. Your notes stay in Tarvik and are not part of the copy.", "PDF kopyası kaydedildi. Notlarınız Tarvik'te kalır ve kopyaya dahil değildir.")
          : t("PDF copy saved.", "PDF kopyası kaydedildi."),
      );
      if ((this.libraryId !== undefined || !hasNotes) && this.fingerprint === fingerprint) this.dirty = false;
      return true;
    } catch {
      this.notice(t("Couldn't save the PDF copy.", "PDF kopyası kaydedilemedi."));
      return false;
    } finally {
      this.saving = false;
      this.changed();
    }
  }

  // --- tool results ------------------------------------------------------------------------

  // The copy a tool works on: the annotated PDF of this moment and the fingerprint that
  // every later step of the tool is checked against.
  async freezeForTool(): Promise<FrozenCopy> {
    const doc = this.doc;
    if (!doc) throw new ToolRefusal(t("The document changed. Try again.", "Belge değişti. Yeniden deneyin."));
    const fingerprint = this.fingerprint;
    const { bytes } = await this.annotatedPdf();
    if (this.doc !== doc || this.fingerprint !== fingerprint) throw new ToolRefusal(t("The document changed. Try again.", "Belge değişti. Yeniden deneyin."));
    return { bytes: bytes.slice(), fingerprint, doc, name: doc.name };
  }

  toolCopyCurrent(frozen: FrozenCopy): boolean {
    return this.doc === frozen.doc && this.fingerprint === frozen.fingerprint;
  }

  // A tool's result saved as a file of its own, never over the document's own file; the
  // native dialog starts beside that file under the tool's title. Answers the saved file's
  // name, or null when the user cancelled; refusals are ToolRefusal.
  async saveToolResult(frozen: FrozenCopy, fileName: string, bytes: Uint8Array, title?: string): Promise<string | null> {
    return (await this.saveToolCopy(frozen, fileName, bytes, title))?.name ?? null;
  }

  // The same, answering the saved file's name with the handle and version the bridge gave
  // for it (none without the bridge), so that the copy can be opened again as written.
  async saveToolCopy(frozen: FrozenCopy, fileName: string, bytes: Uint8Array, title?: string): Promise<SavedToolCopy | null> {
    const changedMeanwhile = () => new ToolRefusal(t("The document changed while the tool was open. Close it and try again.", "Araç açıkken belge değişti. Kapatıp yeniden deneyin."));
    if (!this.toolCopyCurrent(frozen)) throw changedMeanwhile();
    const bridge = window.quenlowPdfDesktop;
    if (!bridge) {
      const picked = await pickAndSaveInBrowser(fileName, bytes);
      if (picked === "cancelled") return null;
      if (picked === "unavailable") downloadBytes(fileName, bytes);
      return { name: fileName };
    }
    const dialog = { besideHandle: frozen.doc.fileHandle, title };
    const answer = (await bridge.saveEditedPdf(fileName, bytes, true, dialog)) as { saved?: unknown; name?: unknown; handle?: unknown; version?: unknown };
    const name = typeof answer?.name === "string" && answer.name !== "" ? answer.name : fileName;
    const handle = typeof answer?.handle === "string" && answer.handle !== "" ? answer.handle : undefined;
    const version = typeof answer?.version === "string" && answer.version !== "" ? answer.version : undefined;
    if (answer?.saved === true) return { name, ...(handle && version ? { handle, version } : {}) };
    if (!handle || !version) return null;
    // An existing file was chosen: never the document's own, then replaced at the answered version.
    const own = async () => {
      const docHandle = frozen.doc.fileHandle;
      if (docHandle) {
        if (docHandle === handle) return true;
        try {
          return await bridge.sameFile(docHandle, handle);
        } catch {
          return true;
        }
      }
      const disk = await bridge.readFileHandle(handle);
      return sameBytes(disk.data, frozen.doc.data);
    };
    if (await own()) throw new ToolRefusal(t("Choose a different file name or folder to keep your original unchanged.", "Özgün dosyanızı değiştirmemek için başka bir dosya adı veya klasör seçin."));
    if (!this.toolCopyCurrent(frozen)) throw changedMeanwhile();
    const written = (await bridge.saveInPlace(handle, bytes, version)) as { saved?: unknown; version?: unknown };
    if (written?.saved !== true) throw new ToolRefusal(t("The destination changed before the copy was saved. Choose a file again.", "Kopya kaydedilmeden önce hedef değişti. Yeniden bir dosya seçin."));
    return { name, ...(typeof written.version === "string" && written.version !== "" ? { handle, version: written.version } : {}) };
  }

  // For the rename dialog and the tests.
  async recordStillExists(): Promise<boolean> {
    return this.libraryId ? recordExists(this.libraryId).catch(() => false) : false;
  }
}

function sameBytes(a: Uint8Array, b: Uint8Array): boolean {
  if (a.length !== b.length) return false;
  for (let i = 0; i < a.length; i++) if (a[i] !== b[i]) return false;
  return true;
}

function stripBytes(stored: StoredDocument): LibraryRecord {
  const { data: _d, savedPdf: _s, ...rest } = stored;
  void _d;
  void _s;
  return rest;
}
