// The marks of one tab's document: the pdf.js editors (highlight, ink, text box), the marks the
// page draws itself (underline, strikeout, comment pins, shapes, stamps), their stored record,
// and their writing into PDF bytes.
import { imageFrame, type ImagePlacement } from "./geometry";
import type { DocumentController } from "../workspace/documentController";
import type { EventBus, PDFViewer } from "../viewer/pdfjs";
import { saveNotes } from "../storage/library";
import { sessionAnnotationsClient } from "../pdfTools/clients";
import { filledWidgets, withFieldAppearances } from "./formAppearances";
import { NOT_AVAILABLE_CODE } from "../pdfTools/tools";
import { t } from "../i18n/i18n";
import { compareMarks, isEditorKind, isHexColour, rectOf, validMark, type DocumentMark, type EmbeddedMark, type MarkSnapshot } from "./types";
import { bandsFromQuads, bytesToHex, clipToCanvas, hexToBytes, pinPlace, pinRect, quadBounds, quadsFromBoxes, quadsFromRects, textQuads, type ScreenRect } from "./geometry";
import { highlightMode, inkOpacity, inkWidth, setTextBoxStyle, setToolColour, textBoxStyle, toolColour, type ToolName } from "./settings";
import { drawPageMarks, type OverlayHost } from "./overlay";
import { ShapeTool } from "./shapeTool";
import { dotStrokes, strokeKey } from "./ink";
import { MarkPictures, notVisible, type PictureGeometry } from "./markPictures";
import { TextBoxTools, cleanTextStyle, textCss, type ActiveBox, type FreeTextStyle } from "./freetext";
import { hidePdfCommentIcons, takeOverPdfComments } from "./pdfComments";
import { filterPdfDrawing, hidePdfMarkupElements, keepOutWhileEditing, mergeTakenOver } from "./pdfMarkup";
import { remeasure, scaledForUserUnit, validScale, type MeasureScale, type PageScale } from "../measure/measure";
import { MeasureWorkspace } from "../measure/workspace";

// pdf.js's editor modes and parameters (its AnnotationEditorType and AnnotationEditorParamsType),
// here so that the controller's rules load without the display library.
const AnnotationEditorType = { NONE: 0, FREETEXT: 3, HIGHLIGHT: 9, STAMP: 13, INK: 15 } as const;
const AnnotationEditorParamsType = { FREETEXT_SIZE: 11, FREETEXT_COLOR: 12, INK_COLOR: 21, INK_THICKNESS: 22, INK_OPACITY: 23, HIGHLIGHT_COLOR: 31 } as const;

// pdf.js's editor objects, as far as the controller touches them.
export interface PdfEditor {
  id: string;
  editorType: string;
  annotationElementId: string | null;
  deleted?: boolean;
  pageIndex: number;
  opacity?: number;
  onUpdatedColor?(): void;
  parent: unknown;
  div?: HTMLElement | null;
  isEmpty(): boolean;
  serialize(isForCopying?: boolean): Record<string, unknown> | null;
  remove(): void;
  commitOrRemove?(): void;
  isInEditMode?(): boolean;
}

interface EditorLayer {
  viewport: { rotation: number; rawDims: { pageWidth: number; pageHeight: number; pageX: number; pageY: number } };
  deserialize(data: unknown): Promise<PdfEditor | null>;
  add(editor: PdfEditor): void;
  addOrRebuild(editor: PdfEditor): void;
}

interface UiManager {
  getLayer(pageIndex: number): EditorLayer | undefined;
  getEditors(pageIndex: number): Iterable<PdfEditor>;
  getSelectionBoxes(textLayer: Element): { x: number; y: number; width: number; height: number }[] | null;
  highlightSelection(methodOfCreation?: string): void;
  addCommands(params: { cmd: () => void; undo: () => void; mustExec: boolean; type?: number }): void;
  rebuild(editor: PdfEditor): void;
  undo(): void;
  redo(): void;
  getMode(): number;
}

type Listener = () => void;

const UNDERLINE_FAILED = () => t("Couldn't underline that selection.", "Bu seçimin altı çizilemedi.");
export const ONE_PAGE = () => t("Select text on one page to highlight.", "Vurgulamak için tek bir sayfada metin seçin.");
export const OPEN_FILL_SIGN = "quenlowpdf:open-fill-sign";

export const NOT_AVAILABLE_SENTENCE = "This feature is not available yet.";
const EDITOR_KEY = "pdfjs_internal_editor_quenlowpdf_saved_";
const MAX_NOTE = 100_000;
const MAX_REPLIES = 1_000;

const sleep = (ms: number) => new Promise((done) => setTimeout(done, ms));
const collapse = (text: string) => text.replace(/\s+/g, " ").trim();
const clone = <T>(v: T): T => JSON.parse(JSON.stringify(v)) as T;

function editorData(serialized: Record<string, unknown>): Record<string, unknown> {
  const { id: _id, popupRef: _popup, ...rest } = serialized;
  void _id;
  void _popup;
  return JSON.parse(JSON.stringify(rest, (_k, v) => (ArrayBuffer.isView(v) ? Array.from(v as unknown as ArrayLike<number>) : v))) as Record<string, unknown>;
}

// pdf.js fills a text box's lines only when it reads the box from the PDF or pastes it: one
// re-created from its stored data stays empty (and an empty box is dropped on the next sync).
// Filled as pdf.js fills its own, and left as a placed box rather than one being typed.
function showTextBoxLines(editor: PdfEditor, value: unknown): void {
  const box = editor as unknown as { editorDiv?: HTMLElement; _isDraggable?: boolean };
  const div = box.editorDiv;
  if (!div || typeof value !== "string" || value === "" || div.textContent !== "") return;
  for (const line of value.replaceAll(" ", "\u00a0").split("\n")) {
    const row = document.createElement("div");
    row.append(line ? document.createTextNode(line) : document.createElement("br"));
    div.append(row);
  }
  div.contentEditable = "false";
  box._isDraggable = true;
}

// pdf.js marks an ink segment drawn straight with NaN control points; the stored JSON holds
// them as null, which pdf.js would take for a curve through 0. Put back before pdf.js reads.
export function withInkGaps(data: Record<string, unknown>): Record<string, unknown> {
  const paths = data.paths as { lines?: unknown } | undefined;
  if (!paths || !Array.isArray(paths.lines)) return data;
  const lines = paths.lines.map((line) => (Array.isArray(line) ? line.map((v) => (v === null ? NaN : v)) : line));
  return { ...data, paths: { ...paths, lines } };
}

function describe(mark: DocumentMark): EmbeddedMark {
  const kept: EmbeddedMark = { id: mark.id, type: mark.type, page: mark.page, text: mark.text, note: mark.note, color: mark.color, createdAt: mark.createdAt };
  if (mark.replies) kept.replies = mark.replies;
  if (mark.resolved !== undefined) kept.resolved = mark.resolved;
  if (["comment", "measure", "rectangle", "ellipse", "line", "arrow", "stamp", "strikeout"].includes(mark.type)) kept.data = { ...mark.data, nativeNote: mark.note };
  return kept;
}

export class MarkController implements OverlayHost {
  private marks: DocumentMark[] = [];
  private note = "";
  private embedded: EmbeddedMark[] = [];
  private measureScale: MeasureScale | undefined = undefined;
  private scaleChanged = false;
  // A document scale came from the stored record or the user: one found in the PDF later
  // does not replace it.
  private scaleSettled = false;
  private bus: EventBus | null = null;
  private rev = 0;
  private listeners = new Set<Listener>();
  private snapshotCache: MarkSnapshot | null = null;
  private key: string | null = null;
  private autoSave = false;
  private generation = 0;
  private syncTimer: ReturnType<typeof setTimeout> | null = null;
  private flushTimer: ReturnType<typeof setTimeout> | null = null;

  ui: UiManager | null = null;
  private pdfViewer: PDFViewer | null = null;
  // pdf.js editor id -> mark id.
  private editorMarks = new Map<string, string>();
  // Editor marks not (yet) re-created as editors; still written into the PDF.
  private waiting = new Set<string>();
  private restoreFailed = false;
  private lastSelection: { text: string; at: number } | null = null;
  canUndoEditor = false;
  canRedoEditor = false;
  message: string | null = null;

  // Shapes and stamps: drawing, selection, handles and their style.
  readonly shapes: ShapeTool;

  // The active text box's own bar and handles.
  private readonly textBoxTools: TextBoxTools;

  // The measure tools: drawing, editing and the page scales.
  readonly measure: MeasureWorkspace;

  constructor(private readonly view: DocumentController) {
    this.shapes = new ShapeTool(this);
    // eslint-disable-next-line @typescript-eslint/no-this-alias
    const self = this;
    this.measure = new MeasureWorkspace({
      allMarks: () => this.marks,
      markById: (id) => this.markById(id),
      pageView: (i) => this.pageView(i),
      get documentScale() {
        return self.documentScale;
      },
      changeMeasurements: (added, removed) => this.changeMeasurements(added, removed),
      setMeasureScale: (scale, pages, units) => this.setMeasureScale(scale, pages, units),
      subscribe: (l) => this.subscribe(l),
      getSnapshot: () => this.getSnapshot(),
      pageCount: () => this.view.doc?.pageCount ?? 0,
      leaveOtherTools: () => {
        if (this.tool !== "measure") this.setEditorMode(AnnotationEditorType.NONE);
        this.tool = "measure";
        this.notify();
      },
    });
    this.measure.subscribe(() => {
      if (this.measure.mode === null && this.tool === "measure") {
        this.tool = "select";
        this.notify();
      }
    });
    this.textBoxTools = new TextBoxTools({
      activeBox: () => this.activeFreeTextEditor() as unknown as ActiveBox | null,
      currentFreeTextStyle: () => this.currentFreeTextStyle(),
      updateFreeTextStyle: (change) => this.updateFreeTextStyle(change),
      enterActiveFreeTextEdit: () => {
        const editor = this.activeFreeTextEditor();
        if (editor?.div) this.enterFreeTextEdit(editor.div);
      },
      removeActiveFreeText: () => {
        const editor = this.activeFreeTextEditor();
        const id = editor && this.editorMarks.get(editor.id);
        if (id && this.markById(id)) this.remove(id);
        else editor?.remove();
        this.textBoxTools.hide();
      },
      commitActiveFreeText: () => this.commitActiveFreeText(),
      moved: (box, from, to) => {
        this.sync();
        // One undo step, as pdf.js's own drags of an editor are.
        const place = (at: [number, number]) => {
          box.x = at[0];
          box.y = at[1];
          box.fixAndSetPosition?.();
          this.textBoxTools.update();
          this.sync();
        };
        this.ui?.addCommands({ cmd: () => place(to), undo: () => place(from), mustExec: false });
      },
    });
  }

  // --- observation -----------------------------------------------------------------------

  subscribe(listener: Listener): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  get revision(): number {
    return this.rev;
  }

  getSnapshot = (): MarkSnapshot => {
    this.snapshotCache ??= { marks: this.marks.slice(), note: this.note, embeddedMarks: this.embedded.slice(), ...(this.measureScale !== undefined ? { measureScale: this.measureScale } : {}) };
    return this.snapshotCache;
  };

  get state(): MarkSnapshot {
    return this.getSnapshot();
  }

  markById(id: string): DocumentMark | undefined {
    return this.marks.find((m) => m.id === id && !m.data.deleted);
  }

  allMarks(): DocumentMark[] {
    return this.marks;
  }

  private notify(): void {
    for (const listener of Array.from(this.listeners)) listener();
  }

  // Every change: a new revision, the document's state, the stored record after 400 ms, overlays.
  private commit(marks: DocumentMark[], userChange = true): void {
    const before = new Map(this.marks.map((m) => [m.id, m]));
    this.marks = marks.slice().sort(compareMarks);
    // A written mark that changed is to be written again.
    for (const m of this.marks) if (this.written.has(m.id) && before.get(m.id) !== m) this.written.delete(m.id);
    for (const id of this.written) if (!this.marks.some((m) => m.id === id)) this.written.delete(id);
    this.rev++;
    this.snapshotCache = null;
    this.publish(userChange);
    this.redraw();
    this.notify();
    const measures = (list: Iterable<DocumentMark>) => Array.from(list).filter((m) => m.type === "measure");
    const was = measures(before.values());
    const now = measures(this.marks);
    if (was.length !== now.length || now.some((m) => before.get(m.id) !== m)) this.measureChanged();
  }

  private measureChanged(): void {
    this.bus?.dispatch("measurechanged", { source: this });
  }

  private publish(userChange: boolean): void {
    const doc = this.view.doc;
    if (doc) doc.marks = this.storedState();
    if (userChange) this.view.marksChanged();
    this.unstored = true;
    if (this.autoSave) {
      if (this.flushTimer) clearTimeout(this.flushTimer);
      this.flushTimer = setTimeout(() => void this.flush(), 400);
    }
  }

  say(text: string): void {
    this.message = text;
    this.view.showMessage(text);
  }

  // --- loading -----------------------------------------------------------------------------

  // A document's stored marks, as the opening read them.
  load(key: string, stored: { note: string; marks: unknown[]; embeddedMarks: unknown[]; measureScale?: unknown } | null, autoSave: boolean): void {
    this.generation++;
    this.clearTimers();
    this.key = key;
    this.autoSave = autoSave;
    this.editorMarks.clear();
    this.takenOver = new Set();
    this.pinsInFile.clear();
    this.waiting.clear();
    this.written.clear();
    this.unstored = false;
    this.restoreFailed = false;
    // The editor's history belonged to the bytes loaded before: the new ones start without one.
    this.canUndoEditor = false;
    this.canRedoEditor = false;
    this.note = stored?.note ?? "";
    this.measureScale = validScale(stored?.measureScale) ?? undefined;
    this.scaleSettled = this.measureScale !== undefined;
    this.scaleChanged = false;
    const live: DocumentMark[] = [];
    this.embedded = [];
    for (const e of stored?.embeddedMarks ?? []) {
      const mark = validMark(e);
      if (!mark) continue;
      // Comments with their data come back as live marks: their pins are the page's own.
      if (mark.type === "comment" && Object.keys(mark.data).length > 0) live.push(mark);
      else this.embedded.push(mark);
    }
    for (const m of stored?.marks ?? []) {
      const mark = validMark(m);
      if (mark && !live.some((l) => l.id === mark.id)) live.push(mark);
    }
    for (const m of live) if (isEditorKind(m.type) && !m.data.deleted && !m.data.nativeRef) this.waiting.add(m.id);
    this.marks = live.sort(compareMarks);
    this.rev++;
    this.snapshotCache = null;
    this.notify();
    this.restoreVisible();
    const generation = this.generation;
    const pdf = this.view.doc?.pdf.doc;
    if (pdf) void this.takeOver(() => this.generation === generation && this.view.doc?.pdf.doc === pdf, pdf);
  }

  // The program's own earlier marks first, then the PDF's Text annotations: a comment of ours
  // must be linked, not taken over as a foreign one.
  private async takeOver(live: () => boolean, pdf: Parameters<typeof takeOverPdfComments>[1]): Promise<void> {
    const doc = this.view.doc;
    if (doc?.data instanceof Uint8Array) {
      try {
        const read = await sessionAnnotationsClient().markupRead(doc.data, doc.password ?? null);
        if (!live()) return;
        this.importMarkup(read);
      } catch {
        if (!live()) return;
        this.say(t("Couldn't read PDF annotations.", "PDF ek açıklamaları okunamadı."));
      }
      this.measure.setReading(true);
      try {
        const found = await sessionAnnotationsClient().measureRead(doc.data, doc.password ?? null);
        if (!live()) return;
        this.measure.setPages(found.pages);
        this.importMeasurements(found.marks, found.measureScale);
        this.measure.setReading(false);
      } catch {
        if (!live()) return;
        const sentence = t("Couldn't read PDF measurements.", "PDF ölçümleri okunamadı.");
        this.measure.setReading(false, sentence);
        this.say(sentence);
      }
    }
    await takeOverPdfComments(this, pdf, live);
  }

  // Annotations ("{number}R") taken over from the PDF, kept out of pdf.js's drawing.
  private takenOver = new Set<string>();
  // What the file holds of each Text annotation taken over, by object reference: kept
  // apart from the marks so an undo cannot bring back what an earlier save replaced.
  private pinsInFile = new Map<string, { note: string; rect: [number, number, number, number] }>();

  importMarkup(read: unknown[]): void {
    const merged = mergeTakenOver(this.marks, this.embedded, read);
    if (merged.hidden.size > 0) {
      for (const ref of merged.hidden) this.takenOver.add(ref);
      const doc = this.view.doc;
      if (doc) {
        filterPdfDrawing(doc.pdf.doc.annotationStorage, this.takenOver);
        keepOutWhileEditing((doc.pdf.doc as unknown as { _transport?: object })._transport, () => this.takenOver);
      }
      (this.pdfViewer as unknown as { refresh?: () => void } | null)?.refresh?.();
      for (let i = 0; i < (doc?.pageCount ?? 0); i++) this.hidePdfMarkup(i);
    }
    if (!merged.changed) return;
    this.embedded = merged.embedded;
    // Not a change of the user's: the document stays unchanged.
    this.commit(merged.marks, false);
  }

  private hidePdfMarkup(pageIndex: number): void {
    hidePdfMarkupElements(this.pageView(pageIndex)?.div.querySelector(".annotationLayer"), this.takenOver);
  }

  rebind(key: string): void {
    this.key = key;
  }

  setAutoSave(on: boolean): void {
    this.autoSave = on;
  }

  unload(): void {
    this.sync();
    void this.flush();
    this.generation++;
    this.clearTimers();
    this.key = null;
  }

  dispose(): void {
    this.unload();
    this.detach();
    this.listeners.clear();
  }

  private clearTimers(): void {
    if (this.syncTimer) clearTimeout(this.syncTimer);
    if (this.flushTimer) clearTimeout(this.flushTimer);
    this.syncTimer = null;
    this.flushTimer = null;
  }

  async flush(_force = false): Promise<void> {
    if (this.flushTimer) clearTimeout(this.flushTimer);
    this.flushTimer = null;
    // Only changes made here are written: a record another view wrote stays as it is.
    if (!this.autoSave || !this.key || this.view.doc?.protected || !this.unstored) return;
    this.unstored = false;
    try {
      await saveNotes({ id: this.key, ...this.storedState() });
    } catch (error) {
      // The storage layer's sentence; the marks stay in the page.
      this.unstored = true;
      this.view.notice(error instanceof Error ? error.message : String(error));
    }
  }

  // The stored form: marks written into the saved PDF (and unchanged since) are kept as
  // descriptions among the embedded marks.
  storedState(written: Set<string> = this.written): { note: string; marks: DocumentMark[]; embeddedMarks: EmbeddedMark[]; measureScale?: unknown } {
    const live = this.marks.filter((m) => !written.has(m.id));
    const described = this.marks.filter((m) => written.has(m.id) && !m.data.deleted).map(describe);
    const embedded = [...this.embedded.filter((e) => !described.some((d) => d.id === e.id)), ...described];
    return { note: this.note, marks: clone(live), embeddedMarks: clone(embedded), ...(this.measureScale !== undefined ? { measureScale: this.measureScale } : {}) };
  }

  // A save wrote these marks into the PDF.
  markWritten(written: Set<string>): void {
    this.written = new Set([...written].filter((id) => this.marks.some((m) => m.id === id)));
    for (const m of this.marks) {
      const ref = m.type === "comment" && written.has(m.id) ? m.data.nativeId : undefined;
      if (typeof ref !== "string" || !this.pinsInFile.has(ref)) continue;
      const rect = rectOf(m.data);
      if (m.data.deleted || !rect) this.pinsInFile.delete(ref);
      else this.pinsInFile.set(ref, { note: m.note, rect: [...rect] as [number, number, number, number] });
    }
    this.publish(false);
  }

  private written = new Set<string>();
  // Changes not yet in the stored record.
  private unstored = false;

  // --- the viewer ---------------------------------------------------------------------------

  attach(bus: EventBus, pdfViewer: PDFViewer): () => void {
    this.pdfViewer = pdfViewer;
    const on = (name: string, fn: (e: never) => void) => {
      bus.on(name, fn);
      return () => bus.off(name, fn);
    };
    this.bus = bus;
    const offs = [
      on("annotationeditoruimanager", (e: { uiManager: UiManager }) => {
        this.ui = e.uiManager;
      }),
      on("annotationeditorlayerrendered", (e: { pageNumber: number }) => {
        this.restorePage(e.pageNumber - 1);
        this.redraw(e.pageNumber - 1);
      }),
      on("annotationeditorstateschanged", (e: { details: { hasSomethingToUndo?: boolean; hasSomethingToRedo?: boolean } }) => {
        if (typeof e.details?.hasSomethingToUndo === "boolean") this.canUndoEditor = e.details.hasSomethingToUndo;
        if (typeof e.details?.hasSomethingToRedo === "boolean") this.canRedoEditor = e.details.hasSomethingToRedo;
        this.scheduleSync();
        requestAnimationFrame(() => this.textBoxTools.update());
      }),
      on("annotationeditormodechanged", () => this.scheduleSync()),
      on("annotationeditorparamschanged", () => this.scheduleSync()),
      on("pagerendered", (e: { pageNumber: number }) => this.redraw(e.pageNumber - 1)),
      on("annotationlayerrendered", (e: { pageNumber: number }) => {
        hidePdfCommentIcons(this, e.pageNumber - 1);
        this.hidePdfMarkup(e.pageNumber - 1);
      }),
      on("textlayerrendered", (e: { pageNumber: number }) => this.redraw(e.pageNumber - 1)),
      on("scalechanging", () => this.redraw()),
      on("rotationchanging", () => this.redraw()),
    ];
    const selection = () => {
      const text = document.getSelection()?.toString() ?? "";
      if (text.trim() !== "") this.lastSelection = { text, at: Date.now() };
    };
    document.addEventListener("selectionchange", selection);
    // A finished selection while a text tool is armed is marked at once.
    const released = (event: PointerEvent) => {
      if (event.button !== 0) return;
      const tool = this.tool;
      if (tool !== "underline" && tool !== "strikeout" && !(tool === "highlight" && highlightMode() === "text")) return;
      setTimeout(() => {
        if (this.tool !== tool || !this.selectionTouchesPages()) return;
        if (tool === "highlight") void this.highlightArmed();
        else this.underlineSelection(tool);
      }, 0);
    };
    window.addEventListener("pointerup", released);
    const hide = () => {
      this.sync();
      void this.flush();
    };
    const visibility = () => document.visibilityState === "hidden" && hide();
    document.addEventListener("visibilitychange", visibility);
    window.addEventListener("pagehide", hide);
    window.addEventListener("beforeunload", hide);
    const detach = () => {
      for (const off of offs) off();
      document.removeEventListener("selectionchange", selection);
      window.removeEventListener("pointerup", released);
      document.removeEventListener("visibilitychange", visibility);
      window.removeEventListener("pagehide", hide);
      window.removeEventListener("beforeunload", hide);
    };
    const container = (pdfViewer as unknown as { container?: HTMLElement }).container;
    if (container) offs.push(this.shapes.attach(container), this.measure.attach(container));
    // The ink strokes there before a click sequence began: a double click's dots are not among them.
    let lastPress = 0;
    const pressed = () => {
      if (this.tool === "ink" && Date.now() - lastPress > 500) this.strokesBeforeClicks = this.inkStrokeKeys();
      lastPress = Date.now();
    };
    container?.addEventListener("pointerdown", pressed, true);
    offs.push(() => container?.removeEventListener("pointerdown", pressed, true));
    this.detachers.push(detach);
    return () => {
      this.sync();
      detach();
      this.detachers = this.detachers.filter((d) => d !== detach);
      if (this.pdfViewer === pdfViewer) {
        // Editors die with the viewer but pdf.js's storage would keep them: out they go, and
        // the editor marks wait to be re-created (and written from their data meanwhile).
        const storage = this.view.doc?.pdf.doc.annotationStorage as unknown as { has(key: string): boolean; remove(key: string): void } | undefined;
        for (const editor of this.editors()) if (!editor.annotationElementId && storage?.has(editor.id)) storage.remove(editor.id);
        for (const m of this.marks) if (isEditorKind(m.type) && !m.data.deleted && !m.data.nativeRef) this.waiting.add(m.id);
        this.editorMarks.clear();
        this.ui = null;
        this.pdfViewer = null;
        if (this.bus === bus) this.bus = null;
      }
    };
  }

  private detachers: (() => void)[] = [];

  private detach(): void {
    for (const d of this.detachers.splice(0)) d();
  }

  get viewer(): PDFViewer | null {
    return this.pdfViewer;
  }

  pageView(pageIndex: number): { div: HTMLElement; viewport: { width: number; height: number; scale: number; rotation: number; convertToViewportPoint(x: number, y: number): number[]; convertToPdfPoint(x: number, y: number): number[]; viewBox: number[] }; pdfPage?: { rotate: number } } | null {
    const v = this.pdfViewer?.getPageView(pageIndex) as { div: HTMLElement; viewport: never } | undefined;
    return v?.div ? v : null;
  }

  // pdf.js's editor mode: NONE, HIGHLIGHT, INK or FREETEXT.
  setEditorMode(mode: number): void {
    const viewer = this.pdfViewer as unknown as { annotationEditorMode: { mode: number } | number } | null;
    if (!viewer || !this.ui) return;
    try {
      viewer.annotationEditorMode = { mode };
    } catch {
      this.say(t("Annotations aren't supported for this document", "Bu belgede ek açıklamalar desteklenmiyor"));
    }
  }

  // pdf.js's viewer has no setter for these: its editor manager takes them (for the selected
  // editors, else as the defaults of new ones).
  setEditorParam(type: number, value: unknown): void {
    const ui = this.ui as (UiManager & { updateParams?(type: number, value: unknown): void }) | null;
    if (!this.pdfViewer || !ui) return;
    try {
      ui.updateParams?.(type, value);
    } catch {
      // No editor of that kind yet.
    }
  }

  // --- tools ---------------------------------------------------------------------------------

  tool: ToolName | "select" = "select";

  setTool(tool: ToolName | "select"): void {
    if (tool === "sign") {
      window.dispatchEvent(new Event(OPEN_FILL_SIGN));
      return;
    }
    if (tool === "measure") {
      this.measure.arm("distance");
      return;
    }
    if (this.measure.mode) this.measure.cancel();
    if (tool === "snapshot") {
      this.view.snapshotPanel = true;
      this.view.changed();
      return;
    }
    this.tool = tool;
    if (tool === "ink") this.armInk();
    else if (tool === "freetext") {
      this.setEditorMode(AnnotationEditorType.FREETEXT);
      // pdf.js takes the defaults of new boxes only once it is in the text box mode.
      const apply = () => {
        const style = textBoxStyle();
        this.setEditorParam(AnnotationEditorParamsType.FREETEXT_SIZE, style.size);
        this.setEditorParam(AnnotationEditorParamsType.FREETEXT_COLOR, toolColour("freetext"));
      };
      apply();
      void (async () => {
        for (let i = 0; i < 40 && this.tool === "freetext" && this.ui?.getMode() !== AnnotationEditorType.FREETEXT; i++) await sleep(25);
        if (this.tool === "freetext" && this.ui?.getMode() === AnnotationEditorType.FREETEXT) apply();
      })();
    } else if (tool === "highlight" && highlightMode() === "freehand") {
      this.setEditorMode(AnnotationEditorType.HIGHLIGHT);
      this.setEditorParam(AnnotationEditorParamsType.HIGHLIGHT_COLOR, toolColour("highlight"));
    } else this.setEditorMode(AnnotationEditorType.NONE);
    this.notify();
  }

  private selectionTouchesPages(): boolean {
    const selection = document.getSelection();
    if (!selection || selection.isCollapsed || selection.rangeCount === 0) return false;
    const node = selection.anchorNode;
    const element = node instanceof Element ? node : node?.parentElement;
    return !!element?.closest(".textLayer");
  }

  // The highlight tool's or the H key's highlight: refused across pages.
  async highlightArmed(): Promise<string | null> {
    if (!this.selectionPage()) {
      this.say(ONE_PAGE());
      return null;
    }
    const id = await this.highlightSelection(toolColour("highlight"));
    if (!id) this.say(t("Couldn't highlight that selection", "Bu seçim vurgulanamadı"));
    return id;
  }

  armInk(): void {
    this.setEditorMode(AnnotationEditorType.INK);
    this.setEditorParam(AnnotationEditorParamsType.INK_COLOR, toolColour("ink"));
    this.setEditorParam(AnnotationEditorParamsType.INK_THICKNESS, inkWidth());
    this.setEditorParam(AnnotationEditorParamsType.INK_OPACITY, inkOpacity() / 100);
  }

  // --- text boxes ------------------------------------------------------------------------------

  // The text box being typed in or selected.
  activeFreeTextEditor(): PdfEditor | null {
    const ui = this.ui as (UiManager & { getActive?(): PdfEditor | null; firstSelectedEditor?: PdfEditor | null }) | null;
    const editor = ui?.getActive?.() ?? ui?.firstSelectedEditor ?? null;
    return editor && editor.editorType === "freetext" && !editor.deleted ? editor : null;
  }

  commitActiveFreeText(): void {
    const editor = this.activeFreeTextEditor();
    editor?.commitOrRemove?.();
    (this.ui as unknown as { unselectAll?(): void } | null)?.unselectAll?.();
    this.textBoxTools.hide();
    this.sync();
  }

  // Puts the text box holding `element` into typing.
  enterFreeTextEdit(element: Element): boolean {
    for (const editor of this.editors()) {
      if (editor.editorType !== "freetext" || !editor.div?.contains(element)) continue;
      (editor as unknown as { enterInEditMode?(): void }).enterInEditMode?.();
      return true;
    }
    return false;
  }

  private defaultTextStyle(): FreeTextStyle {
    return { ...textBoxStyle(), color: toolColour("freetext") };
  }

  private textStyleOf(data: Record<string, unknown>): FreeTextStyle {
    return cleanTextStyle({ font: data.textFont as never, bold: data.textBold as boolean, italic: data.textItalic as boolean, size: data.fontSize as number, color: bytesToHex(data.color) ?? undefined, rotation: data.textRotation as number }, this.defaultTextStyle());
  }

  currentFreeTextStyle(): FreeTextStyle {
    const editor = this.activeFreeTextEditor();
    if (!editor) return this.defaultTextStyle();
    const id = this.editorMarks.get(editor.id);
    const mark = id ? this.markById(id) : undefined;
    if (mark) return this.textStyleOf(mark.data);
    const serialized = editor.serialize(true);
    return serialized ? this.textStyleOf(serialized) : this.defaultTextStyle();
  }

  // The active box's style (size and colour through pdf.js, which makes them undoable; font,
  // weight, slant and rotation as one undoable change of the mark), or the defaults for new boxes.
  updateFreeTextStyle(change: Partial<FreeTextStyle>): void {
    const before = this.currentFreeTextStyle();
    const next = cleanTextStyle({ ...before, ...change }, before);
    const editor = this.activeFreeTextEditor();
    if (!editor) {
      setTextBoxStyle({ font: next.font, bold: next.bold, italic: next.italic, size: next.size, rotation: next.rotation });
      setToolColour("freetext", next.color);
      if (this.tool === "freetext") {
        this.setEditorParam(AnnotationEditorParamsType.FREETEXT_SIZE, next.size);
        this.setEditorParam(AnnotationEditorParamsType.FREETEXT_COLOR, next.color);
      }
      this.notify();
      return;
    }
    const params = editor as unknown as { updateParams?(type: number, value: unknown): void };
    if (next.size !== before.size) params.updateParams?.(AnnotationEditorParamsType.FREETEXT_SIZE, next.size);
    if (next.color !== before.color) params.updateParams?.(AnnotationEditorParamsType.FREETEXT_COLOR, next.color);
    this.sync();
    const id = this.editorMarks.get(editor.id);
    if (id && (next.font !== before.font || next.bold !== before.bold || next.italic !== before.italic || next.rotation !== before.rotation)) {
      this.editMark(id, (m) => ({ ...m, data: { ...m.data, textFont: next.font, textBold: next.bold, textItalic: next.italic, textRotation: next.rotation } }));
    }
    this.styleTextBoxes();
    if (next.font !== before.font || next.bold !== before.bold || next.italic !== before.italic) this.remeasure(editor);
    this.textBoxTools.update();
  }

  // Another font changes the box's size: measured again, at most 0.95 of the page each way.
  private remeasure(editor: PdfEditor): void {
    const box = editor as unknown as { width: number; height: number; parentDimensions?: [number, number]; fixAndSetPosition?(): void };
    const [pw, ph] = box.parentDimensions ?? [0, 0];
    const r = editor.div?.getBoundingClientRect();
    if (!r || !(pw > 0 && ph > 0) || !(r.width > 0 && r.height > 0)) return;
    box.width = Math.min(0.95, r.width / pw);
    box.height = Math.min(0.95, r.height / ph);
    box.fixAndSetPosition?.();
    this.sync();
  }

  // Each text box shown in its own font, weight, slant and rotation.
  private styleTextBoxes(): void {
    for (const editor of this.editors()) {
      if (editor.editorType !== "freetext") continue;
      const id = this.editorMarks.get(editor.id);
      const mark = id ? this.markById(id) : undefined;
      const text = (editor as unknown as { editorDiv?: HTMLElement }).editorDiv;
      if (!text) continue;
      const css = textCss(mark ? this.textStyleOf(mark.data) : this.defaultTextStyle());
      text.style.fontFamily = css.fontFamily;
      text.style.fontWeight = css.fontWeight;
      text.style.fontStyle = css.fontStyle;
      text.style.transform = css.transform;
    }
  }

  // --- images --------------------------------------------------------------------------------

  // A PNG, JPEG or WebP image as pdf.js's stamp editor, at most 180 × 140 points and within the
  // page, centred on the PDF point.
  addImage(file: Blob | null, pageIndex: number, point: [number, number]): Promise<void> {
    return this.placeImage(file, pageIndex, { point }, "Inserted image");
  }

  // Places an image as a stamp editor: fitted into a rectangle (aspect kept, centred), centred on
  // a point at a display width, or (neither) within 180 × 140 points; always within the page.
  // `sentences` replace the failures of a layer that never gets ready and of an editor not made.
  async placeImage(file: Blob | null, pageIndex: number, where: ImagePlacement, altText: string, sentences?: { notReady: string; failed: string }): Promise<void> {
    if (!file || !["image/png", "image/jpeg", "image/webp"].includes(file.type)) throw new Error(t("Choose an image first.", "Önce bir görüntü seçin."));
    const invalid = () => new Error(t("The image or page size is invalid.", "Görüntü ya da sayfa boyutu geçersiz."));
    const failed = () => new Error(t("The image couldn't be added. Please try again.", "Görüntü eklenemedi. Lütfen yeniden deneyin."));
    const generation = this.generation;
    let size: { width: number; height: number };
    try {
      const bitmap = await createImageBitmap(file);
      size = { width: bitmap.width, height: bitmap.height };
      bitmap.close();
    } catch {
      throw invalid();
    }
    const view = this.pageView(pageIndex);
    const box = view?.viewport.viewBox;
    const pw = box ? box[2] - box[0] : 0;
    const ph = box ? box[3] - box[1] : 0;
    if (!view || !box || !(size.width > 0 && size.height > 0 && pw > 0 && ph > 0)) throw invalid();
    const { w, h, cx, cy } = imageFrame(size, [box[0], box[1], box[2], box[3]], where);
    if (!(w > 0 && h > 0)) throw invalid();
    this.setEditorMode(AnnotationEditorType.STAMP);
    const ready = async (test: () => boolean) => {
      for (let i = 0; i < 120 && !test(); i++) await sleep(25);
      return test();
    };
    try {
      if (!(await ready(() => this.ui?.getMode() === AnnotationEditorType.STAMP && !!this.ui.getLayer(pageIndex))) || generation !== this.generation) throw sentences ? new Error(sentences.notReady) : failed();
      const layer = this.ui!.getLayer(pageIndex) as EditorLayer & { createAndAddNewEditor(at: { offsetX: number; offsetY: number }, centred: boolean, data: Record<string, unknown>): (PdfEditor & { width: number; height: number; altTextData?: unknown }) | null };
      // The layer's own pixels are the unrotated page's.
      const [ox, oy] = view.viewport.convertToViewportPoint(cx, cy);
      const editor = layer.createAndAddNewEditor({ offsetX: ox, offsetY: oy }, true, { bitmapFile: file });
      if (!editor) throw sentences ? new Error(sentences.failed) : failed();
      editor.width = w / pw;
      editor.height = h / ph;
      // The stamp's drawing can take seconds on a busy machine: its canvas is waited for longer.
      const drawn = async () => {
        const until = performance.now() + 15_000;
        while (!editor.div?.querySelector("canvas") && performance.now() < until) await sleep(25);
        return !!editor.div?.querySelector("canvas");
      };
      if (!(await drawn()) || generation !== this.generation) {
        editor.remove();
        throw sentences ? new Error(sentences.failed) : failed();
      }
      editor.altTextData = { altText, decorative: false };
      editor.div?.setAttribute("aria-label", altText);
    } finally {
      if (generation === this.generation) this.setTool(this.tool);
    }
  }

  // --- pictures of marks for the lists ---------------------------------------------------------

  private pictures: MarkPictures | null = null;

  // A PNG data URL of a live or embedded mark, or "Mark not visible".
  markPicture(id: string): Promise<string> {
    const live = this.markById(id);
    const embedded = live ? undefined : this.embedded.find((m) => m.id === id);
    const mark = live ?? embedded;
    if (!mark) return Promise.resolve(notVisible());
    this.pictures ??= new MarkPictures(
      (source, page, geometry, withMarks) => this.renderRegion(source, page, geometry, withMarks),
      async (m) => {
        const doc = this.view.doc;
        if (!doc) throw new Error("no document");
        const answer = await sessionAnnotationsClient().underlines(doc.data, clone([m]), doc.password ?? null, null);
        if (!(answer instanceof Uint8Array)) throw new Error(t("Couldn't save page annotations.", "Sayfa ek açıklamaları kaydedilemedi."));
        return answer;
      },
    );
    return this.pictures.picture(mark, !live || this.written.has(id));
  }

  private async renderRegion(source: "current" | Uint8Array, pageIndex: number, geometry: PictureGeometry, withMarks: boolean): Promise<Uint8ClampedArray> {
    const current = this.view.doc;
    if (!current) throw new Error("no document");
    const loaded = source === "current" ? null : await (await import("../pdf/loader")).loadPdf(source, { password: current.password ?? undefined });
    try {
      const pdf = loaded?.doc ?? current.pdf.doc;
      const page = await pdf.getPage(pageIndex + 1);
      const [vx0, , , vy1] = page.view;
      const { region, scale } = geometry;
      const viewport = page.getViewport({ scale, rotation: 0, offsetX: -(region[0] - vx0) * scale, offsetY: -(vy1 - region[3]) * scale });
      const canvas = document.createElement("canvas");
      canvas.width = geometry.width;
      canvas.height = geometry.height;
      const context = canvas.getContext("2d", { willReadFrequently: true });
      if (!context) throw new Error("no canvas");
      // pdf.js's AnnotationMode: DISABLE 0, ENABLE_STORAGE 3 (the unsaved editors too).
      await page.render({ canvas, canvasContext: context, viewport, background: "#ffffff", intent: "print", annotationMode: withMarks ? 3 : 0 } as never).promise;
      return context.getImageData(0, 0, geometry.width, geometry.height).data;
    } finally {
      await loaded?.destroy();
    }
  }

  // --- dots left by a double click ------------------------------------------------------------

  private strokesBeforeClicks = new Set<string>();

  inkStrokeKeys(): Set<string> {
    const keys = new Set<string>();
    for (const editor of this.editors()) {
      if (editor.editorType !== "ink" || editor.annotationElementId || editor.deleted) continue;
      const points = (editor.serialize(false)?.paths as { points?: ArrayLike<number>[] } | undefined)?.points ?? [];
      for (const stroke of points) keys.add(strokeKey(stroke));
    }
    return keys;
  }

  // A double click on empty page space goes back to the select tool; with ink armed the dots it
  // drew where it clicked go (looked for at once and again after 250 ms, when pdf.js has made
  // its editor). `at` is the clicked page and PDF point.
  leaveToolByDoubleClick(at?: { page: number; point: readonly [number, number] }): void {
    const wasInk = this.tool === "ink";
    const keep = this.strokesBeforeClicks;
    this.setTool("select");
    if (!wasInk) return;
    void this.removeDotInk(keep, 12, at);
    setTimeout(() => void this.removeDotInk(keep, 12, at), 250);
  }

  // Removes ink strokes no larger than size × size pixels that are not in `keep` (with `near`,
  // only those on its page within size pixels of its point); an editor left with other strokes
  // is re-created without them.
  async removeDotInk(keep: ReadonlySet<string> = new Set(), size = 12, near?: { page: number; point: readonly [number, number] }): Promise<number> {
    let removed = 0;
    const generation = this.generation;
    for (const editor of Array.from(this.editors())) {
      if (editor.editorType !== "ink" || editor.annotationElementId || editor.deleted) continue;
      if (near && editor.pageIndex !== near.page) continue;
      const serialized = editor.serialize(false);
      const paths = serialized?.paths as { lines?: ArrayLike<number>[]; points?: ArrayLike<number>[] } | undefined;
      const points = paths?.points ?? [];
      const scale = this.pageView(editor.pageIndex)?.viewport.scale ?? 1;
      const dots = dotStrokes(points, scale, keep, size, near?.point);
      if (dots.length === 0) continue;
      removed += dots.length;
      const layer = this.ui?.getLayer(editor.pageIndex);
      const markId = this.editorMarks.get(editor.id);
      if (dots.length === points.length || !layer || !serialized) {
        editor.remove();
        continue;
      }
      const left = (list: ArrayLike<number>[] | undefined) => (list ?? []).filter((_, i) => !dots.includes(i)).map((a) => Array.from(a));
      const rebuilt = await layer.deserialize({ ...editorData(serialized), paths: { lines: left(paths?.lines), points: left(paths?.points) }, pageIndex: editor.pageIndex, id: undefined });
      if (generation !== this.generation) return removed;
      editor.remove();
      if (rebuilt) {
        if (markId) this.editorMarks.set(rebuilt.id, markId);
        layer.add(rebuilt);
      }
    }
    if (removed > 0) this.sync();
    return removed;
  }

  // --- sync ---------------------------------------------------------------------------------

  scheduleSync(): void {
    if (this.syncTimer) clearTimeout(this.syncTimer);
    this.syncTimer = setTimeout(() => {
      this.syncTimer = null;
      this.sync();
    }, 250);
  }

  private *editors(): Generator<PdfEditor> {
    const ui = this.ui;
    const count = this.view.doc?.pageCount ?? 0;
    if (!ui) return;
    for (let i = 0; i < count; i++) yield* ui.getEditors(i);
  }

  // The editor marks rebuilt from pdf.js's editors.
  sync(): void {
    if (this.syncTimer) clearTimeout(this.syncTimer);
    this.syncTimer = null;
    if (!this.ui) return;
    const before = new Map(this.marks.map((m) => [m.id, m]));
    const next: DocumentMark[] = this.marks.filter((m) => !isEditorKind(m.type) || this.waiting.has(m.id) || m.data.nativeRef);
    const seen = new Set<string>();
    for (const editor of this.editors()) {
      const kind = editor.editorType;
      if (!isEditorKind(kind) || editor.annotationElementId || editor.deleted || editor.isEmpty()) continue;
      if (kind === "highlight" && typeof editor.opacity === "number" && editor.opacity > 0.25) {
        editor.opacity = 0.25;
        // Redraws the fill: without it the layer keeps the opaque colour that hides the text.
        editor.onUpdatedColor?.();
      }
      let serialized: Record<string, unknown> | null;
      try {
        serialized = editor.serialize(false);
      } catch {
        serialized = null;
      }
      if (!serialized) continue;
      let id = this.editorMarks.get(editor.id);
      if (!id) {
        id = crypto.randomUUID();
        this.editorMarks.set(editor.id, id);
      }
      if (seen.has(id)) continue;
      seen.add(id);
      const old = before.get(id);
      const data = editorData(serialized);
      if (kind === "highlight" && typeof data.opacity === "number") data.opacity = Math.min(0.25, data.opacity);
      if (kind === "freetext") {
        const style = textBoxStyle();
        const from: Record<string, unknown> = old?.data ?? { textFont: style.font, textBold: style.bold, textItalic: style.italic, textRotation: style.rotation };
        for (const k of ["textFont", "textBold", "textItalic", "textRotation"]) if (k in from) data[k] = from[k];
      }
      const colour = bytesToHex(serialized.color) ?? "#ffd84d";
      const text = kind === "freetext" ? String(data.value ?? "") : kind === "highlight" ? (old?.text ?? this.recentSelection(editor)) : "";
      const mark: DocumentMark = { id, type: kind, page: editor.pageIndex, text, note: old?.note ?? "", color: colour, createdAt: old?.createdAt ?? Date.now(), data };
      if (old?.replies) mark.replies = old.replies;
      if (old?.resolved !== undefined) mark.resolved = old.resolved;
      if (old && JSON.stringify(old) === JSON.stringify(mark)) next.push(old);
      else next.push(mark);
    }
    const changed = next.length !== this.marks.length || next.some((m) => before.get(m.id) !== m);
    if (changed) this.commit(next);
  }

  private recentSelection(editor: PdfEditor): string {
    if (this.lastSelection && Date.now() - this.lastSelection.at <= 5_000) return collapse(this.lastSelection.text);
    return editor.div?.getAttribute("aria-label") ?? "";
  }

  // --- restoring editor marks ----------------------------------------------------------------

  private restoreVisible(): void {
    const count = this.view.doc?.pageCount ?? 0;
    for (let i = 0; i < count; i++) if (this.ui?.getLayer(i)) this.restorePage(i);
  }

  private restorePage(pageIndex: number): void {
    const layer = this.ui?.getLayer(pageIndex);
    if (!layer) return;
    const generation = this.generation;
    const due = this.marks.filter((m) => m.page === pageIndex && this.waiting.has(m.id) && !m.data.deleted);
    let failed = 0;
    void (async () => {
      for (const mark of due) {
        this.waiting.delete(mark.id);
        try {
          const editor = await layer.deserialize({ ...withInkGaps(mark.data), pageIndex, id: undefined });
          if (generation !== this.generation) return;
          if (!editor) throw new Error("not made");
          this.editorMarks.set(editor.id, mark.id);
          layer.addOrRebuild(editor);
          if (mark.type === "freetext") showTextBoxLines(editor, mark.data.value);
          if (mark.text) editor.div?.setAttribute("aria-label", mark.text);
        } catch {
          if (generation !== this.generation) return;
          this.waiting.add(mark.id);
          failed++;
        }
      }
      // The re-created text boxes get their own font, weight, slant and rotation again.
      if (due.length > 0) this.redraw(pageIndex);
      if (failed > 0 && !this.restoreFailed) {
        this.restoreFailed = true;
        window.dispatchEvent(new CustomEvent("quenlowrestorefailed", { detail: { page: pageIndex, count: failed } }));
      }
    })();
  }

  // --- undoable changes -----------------------------------------------------------------------

  // Applies a change and registers it with pdf.js's editor history (Ctrl+Z), or applies it at
  // once without an editor manager.
  private undoable(apply: () => void, revert: () => void): void {
    if (this.ui) this.ui.addCommands({ cmd: apply, undo: revert, mustExec: true });
    else apply();
  }

  private replaceMarks(added: DocumentMark[], removedIds: string[], undoable = true): void {
    const before = this.marks;
    const after = [...before.filter((m) => !removedIds.includes(m.id) && !added.some((a) => a.id === m.id)), ...added];
    // A change that is part of a document revision step is undone with that step.
    if (!undoable) return this.commit(after);
    this.undoable(
      () => this.commit(after),
      () => this.commit(before),
    );
  }

  private editMark(id: string, change: (m: DocumentMark) => DocumentMark): boolean {
    const old = this.marks.find((m) => m.id === id);
    if (!old) return false;
    const before = this.marks;
    const after = before.map((m) => (m.id === id ? change(clone(m)) : m));
    this.undoable(
      () => this.commit(after),
      () => this.commit(before),
    );
    return true;
  }

  setNote(id: string, text: string): void {
    this.editMark(id, (m) => ({ ...m, note: text.slice(0, MAX_NOTE) }));
  }

  recolor(id: string, colour: string): void {
    if (!isHexColour(colour)) return;
    const mark = this.markById(id);
    if (!mark) return;
    if (isEditorKind(mark.type)) {
      const editor = this.editorOf(id);
      const type = mark.type === "highlight" ? AnnotationEditorParamsType.HIGHLIGHT_COLOR : mark.type === "ink" ? AnnotationEditorParamsType.INK_COLOR : AnnotationEditorParamsType.FREETEXT_COLOR;
      (editor as unknown as { updateParams?(t: number, v: unknown): void })?.updateParams?.(type, colour);
      this.sync();
      return;
    }
    this.editMark(id, (m) => ({ ...m, color: colour }));
  }

  addReply(id: string, body: string): boolean {
    const text = body.trim();
    const mark = this.marks.find((m) => m.id === id);
    if (!mark || text === "" || text.length > MAX_NOTE || (mark.replies?.length ?? 0) >= MAX_REPLIES) return false;
    return this.editMark(id, (m) => ({ ...m, replies: [...(m.replies ?? []), { id: crypto.randomUUID(), body: text, createdAt: Date.now() }] }));
  }

  setResolved(id: string, resolved: boolean): void {
    this.editMark(id, (m) => ({ ...m, resolved }));
  }

  setDocNote(text: string): void {
    this.note = text;
    this.commit(this.marks);
  }

  // The document note went into a Note (the stored record was changed with it).
  clearDocNote(): void {
    this.note = "";
    this.snapshotCache = null;
    this.rev++;
    const doc = this.view.doc;
    if (doc) doc.marks = this.storedState();
    this.notify();
  }

  changePageMarkup(added: DocumentMark[], removed: string[], undoable = true): void {
    this.replaceMarks(added, removed, undoable);
  }

  // --- measurements ----------------------------------------------------------------------------

  get documentScale(): MeasureScale | null {
    return this.measureScale ?? null;
  }

  // Added measurements and removed ones (kept as deleted for the writer), one undoable step.
  changeMeasurements(added: DocumentMark[], removed: string[]): void {
    const gone = removed.map((id) => this.marks.find((m) => m.id === id && m.type === "measure")).filter((m): m is DocumentMark => !!m);
    this.replaceMarks([...added, ...gone.map((m) => ({ ...m, data: { ...m.data, deleted: true } }))], []);
  }

  // Measurements read from the PDF: they replace the embedded descriptions with their ids and
  // are drawn by the page; the PDF's catalog scale only when no document scale is known.
  importMeasurements(read: unknown[], pdfScale: unknown): void {
    const scale = validScale(pdfScale);
    if (scale && !this.scaleSettled && this.measureScale === undefined) {
      this.measureScale = scale;
      this.snapshotCache = null;
      this.rev++;
      const doc = this.view.doc;
      if (doc) doc.marks = this.storedState();
      this.notify();
      this.measureChanged();
    }
    this.importMarkup(read);
  }

  // Sets (or with null removes) the document scale and measures every live measurement again,
  // one undoable step: with a scale at its page's userUnit; without, at the page's own scale,
  // else its stored one.
  setMeasureScale(scale: MeasureScale | null, pages: readonly PageScale[], userUnits: readonly number[]): void {
    const next = scale ? (validScale(scale) ?? undefined) : undefined;
    if (scale && !next) return;
    const beforeScale = this.measureScale;
    const beforeMarks = this.marks;
    const afterMarks = beforeMarks.map((m) => {
      if (m.type !== "measure" || m.data.deleted) return m;
      const own = next ? scaledForUserUnit(next, userUnits[m.page] ?? pages[m.page]?.userUnit ?? 1) : pages[m.page]?.embedded ? pages[m.page].scale : undefined;
      return own ? (remeasure(m, { scale: own }) ?? m) : m;
    });
    const apply = (s: MeasureScale | undefined, marks: DocumentMark[]) => {
      this.measureScale = s;
      this.scaleSettled = true;
      this.scaleChanged = true;
      this.snapshotCache = null;
      this.commit(marks);
      this.measureChanged();
    };
    this.undoable(
      () => apply(next, afterMarks),
      () => apply(beforeScale, beforeMarks),
    );
  }

  private editorOf(id: string): PdfEditor | null {
    for (const editor of this.editors()) if (this.editorMarks.get(editor.id) === id) return editor;
    return null;
  }

  // Comment, measure, strikeout and shape marks are kept as deleted for the writer; underlines
  // are dropped; editor marks leave their layer.
  remove(id: string): void {
    const mark = this.markById(id);
    if (!mark) return;
    if (isEditorKind(mark.type)) {
      const editor = this.editorOf(id);
      if (editor) {
        editor.remove();
        this.sync();
      } else {
        this.waiting.delete(id);
        const before = this.marks;
        this.undoable(
          () => this.commit(before.filter((m) => m.id !== id)),
          () => {
            this.waiting.add(id);
            this.commit(before);
            this.restorePage(mark.page);
          },
        );
      }
    } else if (mark.type === "underline") {
      this.replaceMarks([], [id]);
    } else {
      this.editMark(id, (m) => ({ ...m, data: { ...m.data, deleted: true } }));
    }
    this.say(mark.type === "underline" ? t("Underline removed", "Alt çizgi kaldırıldı") : t("Highlight removed", "Vurgu kaldırıldı"));
  }

  // To underline or strikeout the mark becomes one the page draws (same id); from those to a
  // highlight, a comment with bands and no pin.
  changeStyle(id: string, kind: "highlight" | "underline" | "strikeout"): void {
    const mark = this.markById(id);
    if (!mark || mark.type === kind) return;
    let quads: number[] | null = null;
    if (Array.isArray(mark.data.quadPoints)) quads = (mark.data.quadPoints as number[]).slice();
    else if (Array.isArray(mark.data.highlightRects)) quads = quadsFromRects(mark.data.highlightRects as [number, number, number, number][]);
    if (!quads || quads.length < 8) return;
    const bounds = quadBounds(quads)!;
    if (kind === "underline" || kind === "strikeout") {
      const next: DocumentMark = { ...mark, type: kind, color: toolColour(kind), data: { quadPoints: quads, rect: bounds } };
      if (isEditorKind(mark.type)) this.editorOf(id)?.remove();
      this.waiting.delete(id);
      this.replaceMarks([next], [id]);
      return;
    }
    const bands = bandsFromQuads(quads)!;
    const first = bands.highlightRects[0];
    const x = Math.max(18, first[2] + 10);
    const y = (first[1] + first[3]) / 2;
    const note = mark.note || mark.text.slice(0, 140) || "Highlighted text";
    const next: DocumentMark = { ...mark, type: "comment", color: "#ffd84d", note, data: { rect: [x - 10, y - 10, x + 10, y + 10], highlightRect: bands.highlightRect, highlightRects: bands.highlightRects, hidePin: true } };
    this.replaceMarks([next], [id]);
  }

  // --- highlight from a selection -------------------------------------------------------------

  private selectionPage(): { textLayer: Element; page: number } | null {
    const selection = document.getSelection();
    if (!selection || selection.isCollapsed || selection.rangeCount === 0) return null;
    const layerOf = (node: Node | null) => (node instanceof Element ? node : node?.parentElement)?.closest(".textLayer") ?? null;
    const a = layerOf(selection.anchorNode);
    const b = layerOf(selection.focusNode);
    if (!a || a !== b) return null;
    const page = Number(a.closest(".page")?.getAttribute("data-page-number"));
    return Number.isInteger(page) && page >= 1 ? { textLayer: a, page: page - 1 } : null;
  }

  // The new mark's id, or nothing; the caller says "Select text on one page to highlight.".
  async highlightSelection(colour: string): Promise<string | null> {
    const where = this.selectionPage();
    if (!where || !this.ui) return null;
    const selection = document.getSelection()!;
    const text = selection.toString();
    const range = selection.getRangeAt(0).cloneRange();
    const generation = this.generation;
    let layer = this.ui.getLayer(where.page);
    for (let waited = 0; !layer && waited < 2_000; waited += 50) {
      await sleep(50);
      const now = document.getSelection();
      if (generation !== this.generation || !now || now.rangeCount === 0 || now.toString() !== text || now.getRangeAt(0).compareBoundaryPoints(Range.START_TO_START, range) !== 0) return null;
      layer = this.ui?.getLayer(where.page);
    }
    if (!layer || !this.ui) return null;
    const fill = isHexColour(colour) ? colour : "#ffd84d";
    const boxes = this.ui.getSelectionBoxes(where.textLayer);
    if (!boxes || boxes.length === 0) {
      // pdf.js's own command, in highlight mode for at most 2 s.
      const before = new Set(Array.from(this.editors(), (e) => e.id));
      this.ui.highlightSelection("main_toolbar");
      for (let waited = 0; waited < 2_000; waited += 50) {
        await sleep(50);
        const made = Array.from(this.editors()).find((e) => !before.has(e.id) && e.editorType === "highlight");
        if (made) {
          this.setEditorMode(AnnotationEditorType.NONE);
          this.lastSelection = { text, at: Date.now() };
          this.sync();
          return this.editorMarks.get(made.id) ?? null;
        }
      }
      this.setEditorMode(AnnotationEditorType.NONE);
      return null;
    }
    const quadPoints = quadsFromBoxes(boxes, layer.viewport.rawDims);
    const rect = quadBounds(quadPoints)!;
    const editor = await layer.deserialize({ annotationType: AnnotationEditorType.HIGHLIGHT, color: hexToBytes(fill), opacity: 0.25, thickness: 12, quadPoints, pageIndex: where.page, rect, rotation: layer.viewport.rotation });
    if (!editor || generation !== this.generation) return null;
    const id = crypto.randomUUID();
    this.editorMarks.set(editor.id, id);
    layer.add(editor);
    editor.div?.setAttribute("aria-label", collapse(text));
    editor.div?.setAttribute("role", "mark");
    this.ui.addCommands({ cmd: () => this.ui?.rebuild(editor), undo: () => editor.remove(), mustExec: false });
    selection.removeAllRanges();
    this.lastSelection = { text, at: Date.now() };
    this.sync();
    return id;
  }

  // --- underline and strikeout ------------------------------------------------------------------

  // One mark per page the selection touches.
  marksFromSelection(kind: "underline" | "strikeout", colour = toolColour(kind)): DocumentMark[] | string {
    const selection = document.getSelection();
    if (!selection || selection.isCollapsed || selection.rangeCount === 0) return UNDERLINE_FAILED();
    const range = selection.getRangeAt(0);
    const out: DocumentMark[] = [];
    const pages = Array.from(document.querySelectorAll<HTMLElement>(`[data-view-container] .page[data-page-number]`)).filter((p) => p.closest(".document-view:not([hidden])") || !p.closest(".document-view"));
    for (const pageDiv of pages) {
      const textLayer = pageDiv.querySelector(".textLayer");
      if (!textLayer || !range.intersectsNode(textLayer)) continue;
      const pageIndex = Number(pageDiv.getAttribute("data-page-number")) - 1;
      const pageView = this.pageView(pageIndex);
      const canvas = pageDiv.querySelector(".canvasWrapper") ?? pageDiv;
      if (!pageView) continue;
      const box = canvas.getBoundingClientRect();
      // Client rectangles by the text's direction on the screen (a turned page turns it).
      const rects = new Map<number, ScreenRect[]>();
      let text = "";
      const walker = document.createTreeWalker(textLayer, NodeFilter.SHOW_TEXT);
      for (let node = walker.nextNode(); node; node = walker.nextNode()) {
        if (!range.intersectsNode(node) || !node.textContent || node.textContent.trim() === "") continue;
        const part = document.createRange();
        part.selectNodeContents(node);
        if (node === range.startContainer) part.setStart(node, range.startOffset);
        if (node === range.endContainer) part.setEnd(node, range.endOffset);
        const piece = part.toString();
        if (piece.trim() === "") continue;
        text += piece + " ";
        const quarters = textQuarters(node, pageDiv);
        const list = rects.get(quarters) ?? [];
        for (const r of Array.from(part.getClientRects())) list.push({ left: r.left, top: r.top, right: r.right, bottom: r.bottom });
        rects.set(quarters, list);
      }
      const vp = pageView.viewport;
      const toPdf = (x: number, y: number) => vp.convertToPdfPoint(x - box.left, y - box.top) as [number, number];
      const quadPoints = Array.from(rects, ([quarters, list]) => textQuads(clipToCanvas(list, { left: box.left, top: box.top, right: box.right, bottom: box.bottom }), quarters, toPdf))
        .flat()
        .map((n) => Math.round(n * 1000) / 1000);
      if (quadPoints.length === 0) continue;
      const rect = quadBounds(quadPoints)!;
      out.push({ id: crypto.randomUUID(), type: kind, page: pageIndex, text: collapse(text), color: colour, note: "", createdAt: Date.now(), data: { quadPoints, rect } });
    }
    return out.length > 0 ? out : UNDERLINE_FAILED();
  }

  addUnderlines(marks: DocumentMark[]): void {
    if (marks.length > 0) this.replaceMarks(marks, []);
  }

  underlineSelection(kind: "underline" | "strikeout"): boolean {
    const made = this.marksFromSelection(kind);
    if (typeof made === "string") {
      this.say(made);
      return false;
    }
    this.addUnderlines(made);
    document.getSelection()?.removeAllRanges();
    return true;
  }

  // --- comments ---------------------------------------------------------------------------------

  addComment(pageIndex: number, point: [number, number], text: string): string {
    const count = this.view.doc?.pageCount ?? 0;
    if (!Number.isInteger(pageIndex) || pageIndex < 0 || pageIndex >= count) throw new Error(t("The comment page is unavailable.", "Yorum sayfası kullanılamıyor."));
    const note = text.trim();
    if (note.length < 1 || note.length > MAX_NOTE) throw new Error(t("A page comment contains invalid data.", "Bir sayfa yorumu geçersiz veri içeriyor."));
    const view = (this.pageView(pageIndex)?.viewport.viewBox as [number, number, number, number] | undefined) ?? [0, 0, 1e6, 1e6];
    const mark: DocumentMark = { id: crypto.randomUUID(), type: "comment", page: pageIndex, text: "", note, color: "#ffd84d", createdAt: Date.now(), data: { rect: pinRect(point[0], point[1], view) } };
    this.replaceMarks([mark], []);
    return mark.id;
  }

  moveComment(id: string, point: [number, number]): void {
    const mark = this.markById(id);
    if (!mark || mark.type !== "comment") return;
    const view = (this.pageView(mark.page)?.viewport.viewBox as [number, number, number, number] | undefined) ?? [0, 0, 1e6, 1e6];
    this.editMark(id, (m) => ({ ...m, data: { ...m.data, rect: pinRect(point[0], point[1], view) } }));
  }

  // Page-wide highlighting of a term (the assistant's): comment bands over the text items.
  async autoHighlight(term: string, note: string, colour = "#ffd84d"): Promise<string> {
    const pdf = this.view.doc?.pdf.doc;
    const needle = term.trim().toLowerCase();
    if (!pdf || needle === "") return "";
    const added: DocumentMark[] = [];
    const pages = new Set<number>();
    for (let p = 0; p < pdf.numPages && added.length < 100; p++) {
      const page = await pdf.getPage(p + 1);
      const [, , width] = page.view;
      const content = await page.getTextContent();
      for (const item of content.items as { str?: string; transform?: number[]; width?: number; height?: number }[]) {
        if (added.length >= 100) break;
        const str = item.str ?? "";
        const at = str.toLowerCase().indexOf(needle);
        if (at < 0 || !item.transform) continue;
        const [, , , , ox, oy] = item.transform;
        const w = item.width ?? 0;
        const h = item.height || Math.abs(item.transform[3]) || 10;
        const x = Math.min(width - 18, Math.max(12, ox + (w * at) / Math.max(1, str.length) - 2));
        const termWidth = (w * needle.length) / Math.max(1, str.length) + 4;
        const band: [number, number, number, number] = [x, oy - 2, x + termWidth, oy + h];
        const pinX = band[2] + 10;
        const pinY = (band[1] + band[3]) / 2;
        added.push({ id: crypto.randomUUID(), type: "comment", page: p, text: str.slice(0, 240), note: (note || term).slice(0, 10_000), color: isHexColour(colour) ? colour : "#ffd84d", createdAt: Date.now(), data: { rect: [pinX - 10, pinY - 10, pinX + 10, pinY + 10], highlightRect: band, highlightRects: [band] } });
        pages.add(p);
      }
    }
    if (added.length > 0) {
      this.replaceMarks(added, []);
      const first = Math.min(...pages);
      this.view.viewer.goToPage(first + 1);
    }
    const s = (n: number) => (n === 1 ? "" : "s");
    return `Highlighted ${added.length} mention${s(added.length)} across ${pages.size} page${s(pages.size)}.`;
  }

  // --- taking over Text annotations of the PDF -----------------------------------------------------

  // `rotation` is the page's own turn: a pin's place on a turned page depends on it.
  importComments(pageIndex: number, annotations: { id?: string; subtype?: string; annotationType?: number; annotationFlags?: number; contentsObj?: { str?: string }; titleObj?: { str?: string }; rect?: number[]; creationDate?: string | null }[], rotation = 0): void {
    const added: DocumentMark[] = [];
    for (const a of annotations) {
      if (a.subtype !== "Text" || typeof a.id !== "string" || !/^\d+R$/.test(a.id) || !Array.isArray(a.rect) || a.rect.length !== 4) continue;
      const id = `pdf-comment:${pageIndex}:${a.id}`;
      const note = (a.contentsObj?.str ?? "").slice(0, 1_000_000);
      const stored = a.rect as [number, number, number, number];
      const rect = pinPlace(stored, typeof a.annotationFlags === "number" ? a.annotationFlags : 0, rotation);
      this.pinsInFile.set(a.id, { note, rect: [...rect] });
      if (this.marks.some((m) => m.id === id)) continue;
      // A comment of ours kept in the library links by its place, or by the Rect an older
      // save wrote for it (the whole area, which a turned page shows beside the place).
      const near = (r: number[] | null | undefined, b: number[]) => !!r && r.every((v, i) => Math.abs(v - b[i]) <= 0.01);
      const same = this.marks.find((m) => m.type === "comment" && m.page === pageIndex && m.note === note && (near(rectOf(m.data), rect) || near(rectOf(m.data), stored)));
      if (same) {
        same.data = { ...same.data, nativeId: a.id, nativeNote: note };
        continue;
      }
      added.push({ id, type: "comment", page: pageIndex, text: "", note, color: "#ffd84d", createdAt: pdfDate(a.creationDate) ?? Date.now(), data: { rect, nativeId: a.id, nativeNote: note, nativeRect: [...rect], author: a.titleObj?.str ?? "" } });
    }
    if (added.length > 0) this.commit([...this.marks, ...added], false);
  }

  // --- writing into the PDF -------------------------------------------------------------------------

  // The PDF with every mark written in; `written` lists the marks that went in.
  async pdfBytes(current: Uint8Array, password: string | null): Promise<{ bytes: Uint8Array; newBase: boolean; written: Set<string> }> {
    const doc = this.view.doc;
    if (!doc) throw new Error("no document");
    this.waitingNotice = null;
    const storage = doc.pdf.doc.annotationStorage as unknown as {
      size: number;
      has(key: string): boolean;
      getRawValue(key: string): unknown;
      setValue(key: string, value: unknown): void;
      remove(key: string): void;
      [Symbol.iterator](): Iterator<[string, unknown]>;
    };
    // 1. The text box being typed in, then the editors.
    for (const editor of this.editors()) if (editor.editorType === "freetext" && editor.isInEditMode?.()) editor.commitOrRemove?.();
    this.sync();
    // 2. Text boxes are the engine's to write. What is set aside goes back in step 6, in the
    // storage's order as it was here.
    const setAside = new Map<string, unknown>();
    let order: string[] = [];
    const putAside = (key: string) => {
      if (setAside.size === 0) order = Array.from(storage, ([k]) => k);
      setAside.set(key, storage.getRawValue(key));
      storage.remove(key);
    };
    for (const editor of this.editors()) if (editor.editorType === "freetext" && storage.has(editor.id)) putAside(editor.id);
    // 3. Editor marks not shown as editors go in as storage entries.
    const temporary: string[] = [];
    const written = new Set<string>();
    for (const mark of this.marks) {
      if (mark.data.deleted || (mark.type !== "highlight" && mark.type !== "ink")) continue;
      if (this.waiting.has(mark.id)) {
        const key = EDITOR_KEY + mark.id;
        const value: Record<string, unknown> = { ...withInkGaps(clone(mark.data)), pageIndex: mark.page };
        if (mark.note) value.popup = { contents: mark.note, rect: mark.data.rect };
        storage.setValue(key, value);
        temporary.push(key);
      }
      written.add(mark.id);
    }
    // The notes of the highlights and ink shown as editors: pdf.js writes only a comment made in
    // its own UI, so the mark's note goes in as the entry's pop-up (the editor itself put back after).
    for (const editor of this.editors()) {
      if ((editor.editorType !== "highlight" && editor.editorType !== "ink") || !storage.has(editor.id)) continue;
      const id = this.editorMarks.get(editor.id);
      const note = id ? this.markById(id)?.note : undefined;
      if (!note) continue;
      let value: Record<string, unknown> | null;
      try {
        value = editor.serialize(false);
      } catch {
        value = null;
      }
      if (!value || value.popup) continue;
      putAside(editor.id);
      storage.setValue(editor.id, { ...value, popup: { contents: note, rect: value.rect } });
    }
    try {
      // 4. pdf.js's saved document when its storage holds anything, with the appearances of
      // the form fields filled in it.
      const editorsWrite = storage.size > 0;
      const base = editorsWrite ? await withFieldAppearances(await doc.pdf.doc.saveDocument(), filledWidgets(Array.from(storage, ([key]) => key))) : current;
      // 5. Everything else through the worker.
      // A comment taken over from the PDF and left as it was is in the file already: not sent.
      // A changed one goes with what the file holds of it (pdf.js gives no annotation names, so
      // the writer knows a pin this program saved under another id by that alone).
      const inFile = (m: DocumentMark) => (m.type === "comment" && typeof m.data.nativeId === "string" ? this.pinsInFile.get(m.data.nativeId) : undefined);
      const untouched = (m: DocumentMark) => {
        const seen = inFile(m);
        return !!seen && m.id.startsWith("pdf-comment:") && !m.data.deleted && m.color === "#ffd84d" && m.note === seen.note && sameRect(m.data.rect, seen.rect);
      };
      for (const m of this.marks) if (untouched(m)) written.add(m.id);
      // A redaction preview only looks redacted (the text is still there): it stays a live
      // mark and is never written into the PDF.
      const drawn = this.marks
        .filter((m) => m.type !== "highlight" && m.type !== "ink" && !untouched(m) && m.data.redactionPreview !== true)
        .map((m) => {
          const seen = inFile(m);
          return seen ? { ...m, data: { ...m.data, nativeNote: seen.note, nativeRect: seen.rect } } : m;
        });
      if (drawn.length === 0 && this.measureScale === undefined && !this.scaleChanged) return { bytes: base, newBase: editorsWrite, written };
      try {
        const answer = await sessionAnnotationsClient().underlines(base, clone(drawn), password, this.measureScale ?? null);
        if (!(answer instanceof Uint8Array)) throw new Error(t("Couldn't save page annotations.", "Sayfa ek açıklamaları kaydedilemedi."));
        for (const m of drawn) written.add(m.id);
        return { bytes: answer, newBase: true, written };
      } catch (error) {
        const text = error instanceof Error ? error.message : String(error);
        // The engine's writing of page-drawn marks is not built yet: it says so, and they stay
        // live marks (kept in the page and the library) while the editor kinds are saved.
        if ((error as { code?: unknown }).code === NOT_AVAILABLE_CODE || text === NOT_AVAILABLE_SENTENCE) {
          this.waitingNotice = text || NOT_AVAILABLE_SENTENCE;
          this.view.notice(this.waitingNotice);
          return { bytes: base, newBase: editorsWrite, written };
        }
        throw error;
      }
    } finally {
      // 6. In any case. What was set aside goes back in its place: the storage's hash, part of
      // the document's fingerprint, follows the order of its entries.
      for (const key of temporary) storage.remove(key);
      const first = order.findIndex((key) => setAside.has(key));
      for (const key of first < 0 ? [] : order.slice(first)) {
        const value = setAside.get(key) ?? storage.getRawValue(key);
        if (value === undefined) continue;
        // Removed first: setValue would copy the editor's fields onto the entry standing in for it.
        storage.remove(key);
        storage.setValue(key, value);
      }
    }
  }

  // --- display ----------------------------------------------------------------------------------------

  private redrawFrame = 0;
  private dirtyPages = new Set<number>();

  redraw(pageIndex?: number): void {
    if (!this.pdfViewer) return;
    const count = this.view.doc?.pageCount ?? 0;
    if (pageIndex === undefined) for (let i = 0; i < count; i++) this.dirtyPages.add(i);
    else this.dirtyPages.add(pageIndex);
    if (this.redrawFrame) return;
    this.redrawFrame = requestAnimationFrame(() => {
      this.redrawFrame = 0;
      const pages = Array.from(this.dirtyPages);
      this.dirtyPages.clear();
      for (const p of pages) {
        drawPageMarks(this, p);
        this.measure.drawPage(p);
      }
      this.shapes.drawSelection();
      this.styleTextBoxes();
      this.textBoxTools.update();
    });
  }

  // Scrolls to a mark and flashes it.
  reveal(id: string): void {
    const mark = this.marks.find((m) => m.id === id) ?? this.embedded.find((m) => m.id === id);
    if (!mark) return;
    // A measurement chosen from a list becomes the selected one.
    if (mark.type === "measure" && this.markById(id)) this.measure.select(id);
    this.view.viewer.goToPage(mark.page + 1);
    requestAnimationFrame(() => {
      const element = document.querySelector<HTMLElement>(`[data-mark-id="${CSS.escape(id)}"]`);
      element?.scrollIntoView({ block: "center" });
      element?.classList.add("mark-flash");
      setTimeout(() => element?.classList.remove("mark-flash"), 1200);
    });
  }

  // Screen box of a mark.
  markClientRect(id: string): DOMRect | null {
    return document.querySelector(`[data-mark-id="${CSS.escape(id)}"]`)?.getBoundingClientRect() ?? null;
  }

  // The live mark under a client point.
  markAt(x: number, y: number): DocumentMark | null {
    for (const element of document.elementsFromPoint(x, y)) {
      const id = element.closest("[data-mark-id]")?.getAttribute("data-mark-id");
      const mark = id ? this.markById(id) : undefined;
      if (mark) return mark;
    }
    return null;
  }

  openComment: ((id: string) => void) | null = null;

  // What the last `pdfBytes` could not write, for the caller to show once it is done.
  private waitingNotice: string | null = null;
  takeNotice(): string | null {
    const text = this.waitingNotice;
    this.waitingNotice = null;
    return text;
  }
}

function pdfDate(value: string | null | undefined): number | null {
  const m = /^D:(\d{4})(\d{2})?(\d{2})?(\d{2})?(\d{2})?(\d{2})?/.exec(value ?? "");
  if (!m) return null;
  const n = (s: string | undefined, d: number) => (s ? Number(s) : d);
  const time = Date.UTC(Number(m[1]), n(m[2], 1) - 1, n(m[3], 1), n(m[4], 0), n(m[5], 0), n(m[6], 0));
  return Number.isFinite(time) ? time : null;
}

function sameRect(a: unknown, b: unknown): boolean {
  return Array.isArray(a) && Array.isArray(b) && a.length === 4 && b.length === 4 && a.every((v, i) => typeof v === "number" && v === b[i]);
}

// Quarter turns (clockwise) of a text-layer node's text on the screen: the page's rotation and
// the text's own, from the transforms between it and the page.
function textQuarters(node: Node, page: Element): number {
  if (typeof DOMMatrix === "undefined") return 0;
  let matrix = new DOMMatrix();
  for (let el = node.parentElement; el && el !== page; el = el.parentElement) {
    const transform = getComputedStyle(el).transform;
    if (transform && transform !== "none") matrix = new DOMMatrix(transform).multiply(matrix);
  }
  const quarters = Math.round(Math.atan2(matrix.b, matrix.a) / (Math.PI / 2));
  return ((quarters % 4) + 4) % 4;
}
