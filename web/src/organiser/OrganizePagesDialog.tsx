// "Organize pages": the document's page list edited as a plan on screen, built by the page
// manager worker and applied as one revision of the document (or saved apart as an extraction).
import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState, type DragEvent, type KeyboardEvent } from "react";
import type { PDFDocumentProxy } from "pdfjs-dist";
import { currentLanguage, t, tt } from "../i18n/i18n";
import { loadPdf, type LoadedPdf } from "../pdf/loader";
import { createPageManagerClient } from "../pdfTools/documentClients";
import { confirm } from "../shell/dialogs";
import { ToolDialogFrame } from "../toolDialogs/ToolDialogFrame";
import { ThumbCanvas } from "../viewer/LeftPanel";
import type { DocumentController } from "../workspace/documentController";
import { ToolRefusal, type FrozenCopy } from "../workspace/toolResults";
import {
  blankEntry,
  capabilityOf,
  clickSelection,
  deleteSelected,
  duplicateSelected,
  extractionRefs,
  initialPlan,
  insertAt,
  isUnchanged,
  moveStep,
  moveTo,
  ORGANISER_MAX_BYTES,
  OrganiserRefusal,
  pageMapOf,
  parseInsertPosition,
  parseSelectionRange,
  PlanIds,
  readingPageOf,
  reasonHint,
  refOf,
  replaceSelected,
  rotateSelected,
  sourceEntries,
  type Allowed,
  type Capability,
  type PagesInspection,
  type PlanEntry,
} from "./plan";
import { reportOrganiser, setOrganiserArrange, setReviewUndo } from "./organiserState";
import "./organiser.css";

export type OrganiseAction = "insert" | "replace" | "duplicate" | "blank" | "extract" | "delete" | "left" | "right" | "move";

// What the viewer's page menu, its keys and drags (or the assistant) ask the organiser to do first.
export interface OrganiseRequest {
  action?: OrganiseAction;
  // Page numbers of the document, from 1.
  pages?: number[];
  // For insert, blank and move: the position, 0 (before the first page) to the page count.
  target?: number;
}

type PageManager = ReturnType<typeof createPageManagerClient>;

interface Preview {
  kind: "edited" | "extracted";
  bytes: Uint8Array;
  pageCount: number;
  pageMap: Record<number, number>;
  readingPage: number;
  notices: string[];
}

interface Model {
  plan: PlanEntry[];
  selected: string[];
  anchor: string | null;
  focus: string | null;
}

type Phase = "opening" | "refused" | "ready" | "working" | "saving";

interface Props {
  view: Pick<DocumentController, "freezeForTool" | "saveToolResult" | "applyRevision" | "toolCopyCurrent" | "view">;
  request?: OrganiseRequest;
  rotateCurrent?: boolean;
  makeClient?: () => PageManager;
  onUnapplied?(unapplied: boolean, commit: () => Promise<boolean>): void;
  onClose(): void;
}

const CELL = 160;
const ROW = 272;

export const MAX_SIZE_SENTENCE = () => t("The page manager supports PDFs up to 300 MB.", "Sayfa yöneticisi 300 MB'a kadar PDF'leri destekler.");

function errorText(error: unknown): string {
  if (error instanceof Error && error.message) return error.message;
  return t("Couldn't organize these pages.", "Bu sayfalar düzenlenemedi.");
}

const isPdfName = (name: string) => /\.pdf$/i.test(name);

export function OrganizePagesDialog({ view, request, rotateCurrent, makeClient = () => createPageManagerClient(), onUnapplied, onClose }: Props) {
  const [phase, setPhase] = useState<Phase>("opening");
  const [error, setError] = useState("");
  const [message, setMessage] = useState("");
  const [copy, setCopy] = useState<FrozenCopy | null>(null);
  const [inspection, setInspection] = useState<PagesInspection | null>(null);
  const [model, setModel] = useState<Model>({ plan: [], selected: [], anchor: null, focus: null });
  const [undo, setUndo] = useState<Model | null>(null);
  const [preview, setPreview] = useState<Preview | null>(null);
  const [rangeText, setRangeText] = useState("");
  const [positionText, setPositionText] = useState("0");
  const [docs, setDocs] = useState<Map<string, PDFDocumentProxy>>(new Map());
  const [sources, setSources] = useState<{ id: string; size: number }[]>([]);
  const client = useRef<PageManager | null>(null);
  const ids = useRef(new PlanIds());
  const alive = useRef(true);
  const loaded = useRef<{ destroy(): Promise<void> }[]>([]);
  // The built result as pdf.js opened it for its check: Done hands it to the revision, which
  // then need not open the same bytes again.
  const checked = useRef<{ bytes: Uint8Array; pdf: LoadedPdf } | null>(null);
  const grid = useRef<HTMLDivElement>(null);
  const fileInput = useRef<HTMLInputElement>(null);
  const fileMode = useRef<"insert" | "replace">("insert");
  const asking = useRef(false);
  const [gridBox, setGridBox] = useState({ width: 640, top: 0, height: 544 });

  const selectedSet = useMemo(() => new Set(model.selected), [model.selected]);
  const cap = useMemo(() => (inspection ? capabilityOf(inspection) : null), [inspection]);
  const allowed: Allowed | null = cap?.allowed ?? null;
  const pageCount = inspection?.pageCount ?? 0;
  const unapplied = phase !== "opening" && phase !== "refused" && inspection !== null && !isUnchanged(model.plan, pageCount);
  const busy = phase === "working" || phase === "saving" || phase === "opening";

  // ---- start --------------------------------------------------------------------------------

  useEffect(() => {
    alive.current = true;
    const manager = makeClient();
    client.current = manager;
    void (async () => {
      try {
        const frozen = await view.freezeForTool();
        if (!alive.current) return;
        setCopy(frozen);
        if (frozen.bytes.length > ORGANISER_MAX_BYTES) throw new OrganiserRefusal(MAX_SIZE_SENTENCE());
        const found = (await manager.inspect(frozen.bytes)) as PagesInspection;
        if (!alive.current) return;
        if (found.unsupportedReason) {
          setInspection(found);
          setError(reasonHint(found.unsupportedReason, currentLanguage()));
          setPhase("refused");
          return;
        }
        const pdf = await loadPdf(frozen.bytes, { flags: false });
        if (!alive.current) {
          void pdf.destroy();
          return;
        }
        loaded.current.push(pdf);
        setDocs(new Map([["original", pdf.doc]]));
        const plan = initialPlan(found, ids.current);
        const current = Math.min(found.pageCount, Math.max(1, view.view.page));
        const wanted = request?.pages?.filter((n) => n >= 1 && n <= found.pageCount) ?? [];
        const chosen = (wanted.length > 0 ? wanted : [current]).map((n) => plan[n - 1].id);
        let next: Model = { plan, selected: plan.filter((e) => chosen.includes(e.id)).map((e) => e.id), anchor: chosen[0], focus: chosen[0] };
        const allowedNow = capabilityOf(found).allowed;
        if (rotateCurrent && allowedNow.rotate) next = { ...next, plan: rotateSelected(plan, new Set([plan[current - 1].id]), 90) };
        setInspection(found);
        setModel(next);
        if (request?.target !== undefined) setPositionText(String(Math.max(0, Math.min(found.pageCount, request.target))));
        setPhase("ready");
        if (request?.action) pendingRequest.current = request;
      } catch (failure) {
        if (!alive.current) return;
        setError(failure instanceof ToolRefusal || failure instanceof OrganiserRefusal ? failure.message : errorText(failure));
        setPhase("refused");
      }
    })();
    return () => {
      alive.current = false;
      manager.destroy();
      for (const pdf of loaded.current) void pdf.destroy();
      loaded.current = [];
      holdChecked(null);
    };
    // The dialog starts once, on the copy of its opening.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  // ---- changes ------------------------------------------------------------------------------

  const holdChecked = (next: { bytes: Uint8Array; pdf: LoadedPdf } | null) => {
    if (checked.current && checked.current.pdf !== next?.pdf) void checked.current.pdf.destroy();
    checked.current = next;
  };

  const dropPreview = () => {
    setPreview(null);
    holdChecked(null);
  };

  // One change: the plan before it stays for "Undo last change"; any preview is dropped.
  const change = (make: (m: Model) => Model) => {
    try {
      const next = make(model);
      setUndo(model);
      setModel(next);
      dropPreview();
      setError("");
      setMessage("");
      return true;
    } catch (failure) {
      setError(errorText(failure));
      return false;
    }
  };

  const undoLast = useCallback(() => {
    if (!undo || phase !== "ready") return;
    setModel(undo);
    setUndo(null);
    dropPreview();
    setError("");
  }, [undo, phase]);

  const selectIds = (selected: string[], focus?: string) =>
    setModel((m) => ({ ...m, selected, anchor: focus ?? selected[0] ?? m.anchor, focus: focus ?? selected[0] ?? m.focus }));

  const position = (): number => parseInsertPosition(positionText, model.plan.length);

  const doRotate = (delta: 90 | -90) => change((m) => ({ ...m, plan: rotateSelected(m.plan, new Set(m.selected), delta) }));
  const doMoveStep = (direction: -1 | 1) => change((m) => ({ ...m, plan: moveStep(m.plan, new Set(m.selected), direction) }));
  const doMoveTo = (at: number, moving?: string[]) =>
    change((m) => {
      const chosen = moving ?? m.selected;
      return { ...m, selected: chosen, plan: moveTo(m.plan, new Set(chosen), at) };
    });
  const doBlank = () =>
    change((m) => {
      const at = position();
      const blank = blankEntry(m.plan, at, ids.current);
      return { ...m, plan: insertAt(m.plan, at, [blank]), selected: [blank.id], anchor: blank.id, focus: blank.id };
    });
  const doDuplicate = () =>
    change((m) => {
      const { plan } = duplicateSelected(m.plan, new Set(m.selected), ids.current);
      return { ...m, plan };
    });
  const doDelete = () =>
    change((m) => {
      const plan = deleteSelected(m.plan, new Set(m.selected));
      const firstGone = m.plan.findIndex((e) => m.selected.includes(e.id));
      const next = plan[Math.min(Math.max(0, firstGone), plan.length - 1)];
      return { plan, selected: [next.id], anchor: next.id, focus: next.id };
    });

  const pickFiles = (mode: "insert" | "replace") => {
    if (mode === "replace" && model.selected.length === 0) {
      setError(t("Select pages to replace.", "Değiştirilecek sayfaları seçin."));
      return;
    }
    try {
      if (mode === "insert") position();
    } catch (failure) {
      setError(errorText(failure));
      return;
    }
    fileMode.current = mode;
    fileInput.current?.click();
  };

  // Add PDFs or Replace pages: every file inspected as a source; any refusal drops this step's sources.
  const addFiles = async (files: File[]) => {
    const manager = client.current;
    if (!manager || files.length === 0) return;
    setError("");
    if (!files.every((f) => isPdfName(f.name))) {
      setError(t("Choose PDF files to insert.", "Eklenecek PDF dosyalarını seçin."));
      return;
    }
    const combined = sources.reduce((sum, s) => sum + s.size, 0) + files.reduce((sum, f) => sum + f.size, 0);
    if (combined > ORGANISER_MAX_BYTES) {
      setError(t("The combined source PDFs must be 300 MB or smaller.", "Kaynak PDF'lerin toplamı 300 MB veya daha küçük olmalıdır."));
      return;
    }
    const mode = fileMode.current;
    let at = 0;
    try {
      at = mode === "insert" ? position() : 0;
    } catch (failure) {
      setError(errorText(failure));
      return;
    }
    setPhase("working");
    const added: string[] = [];
    const newDocs: [string, PDFDocumentProxy][] = [];
    const entries: PlanEntry[] = [];
    try {
      for (const file of files) {
        const sourceId = ids.current.source();
        const bytes = new Uint8Array(await file.arrayBuffer());
        const found = (await manager.addSource(sourceId, bytes)) as PagesInspection;
        if (!found.unsupportedReason) added.push(sourceId);
        const reason = found.unsupportedReason ?? found.rotationOnlyReason ?? found.reorderOnlyReason;
        if (reason) throw new OrganiserRefusal(`${file.name}: ${reasonHint(reason, currentLanguage())}`);
        const pdf = await loadPdf(bytes);
        loaded.current.push(pdf);
        newDocs.push([sourceId, pdf.doc]);
        entries.push(...sourceEntries(sourceId, file.name, found, ids.current));
      }
      if (!alive.current) return;
      const ok = change((m) => {
        const plan = mode === "replace" ? replaceSelected(m.plan, new Set(m.selected), entries) : insertAt(m.plan, at, entries);
        return { ...m, plan, selected: entries.map((e) => e.id), anchor: entries[0]?.id ?? null, focus: entries[0]?.id ?? null };
      });
      if (!ok) throw null;
      setDocs((d) => new Map([...d, ...newDocs]));
      setSources((s) => [...s, ...files.map((f, i) => ({ id: added[i], size: f.size }))]);
    } catch (failure) {
      if (failure !== null) setError(errorText(failure));
      if (added.length > 0) void manager.dropSources(added).catch(() => undefined);
    } finally {
      if (alive.current) setPhase("ready");
    }
  };

  // ---- building the result ------------------------------------------------------------------

  const build = async (kind: "edited" | "extracted"): Promise<Preview | null> => {
    const manager = client.current;
    if (!manager || !copy) return null;
    let refs;
    try {
      refs = kind === "extracted" ? extractionRefs(model.plan, selectedSet) : model.plan.map(refOf);
    } catch (failure) {
      setError(errorText(failure));
      return null;
    }
    const planned = kind === "extracted" ? model.plan.filter((e) => selectedSet.has(e.id)) : model.plan;
    setPhase("working");
    setError("");
    setMessage(t("Preparing pages…", "Sayfalar hazırlanıyor…"));
    try {
      const bytes = await manager.edit(refs);
      if (bytes.length > ORGANISER_MAX_BYTES) throw new OrganiserRefusal(t("The prepared PDF exceeds the 300 MB save limit.", "Hazırlanan PDF 300 MB kaydetme sınırını aşıyor."));
      const pdf = await loadPdf(bytes, { flags: false });
      const count = pdf.pageCount;
      if (kind === "edited" && count === refs.length && alive.current) {
        holdChecked({ bytes, pdf });
      } else {
        void pdf.destroy();
        holdChecked(null);
      }
      if (count !== refs.length) throw new OrganiserRefusal(t("The prepared PDF has an unexpected page count. Try again.", "Hazırlanan PDF'nin sayfa sayısı beklenmedik. Yeniden deneyin."));
      const pageMap = pageMapOf(planned);
      const result: Preview = {
        kind,
        bytes,
        pageCount: count,
        pageMap,
        readingPage: readingPageOf(pageMap, view.view.page, pageCount),
        notices: [...(bytes.notices ?? []), ...(bytes.notice ? [bytes.notice] : [])],
      };
      if (!alive.current) return null;
      setPreview(result);
      setMessage(
        kind === "edited"
          ? tt("{1} prepared pages", "{1} sayfa hazırlandı", { 1: count })
          : tt("{1} extracted pages", "{1} sayfa ayıklandı", { 1: count }),
      );
      return result;
    } catch (failure) {
      if (alive.current) {
        setError(errorText(failure));
        setMessage("");
      }
      return null;
    } finally {
      if (alive.current) setPhase("ready");
    }
  };

  const commit = async (): Promise<boolean> => {
    if (!copy) return false;
    const result = preview?.kind === "edited" ? preview : await build("edited");
    if (!result || !alive.current) return false;
    if (!view.toolCopyCurrent(copy)) {
      setError(t("The document changed while the tool was open. Close it and try again.", "Araç açıkken belge değişti. Kapatıp yeniden deneyin."));
      return false;
    }
    setPhase("saving");
    try {
      const opened = checked.current?.bytes === result.bytes ? checked.current.pdf : undefined;
      if (opened) checked.current = null;
      const ok = await view.applyRevision(result.bytes, { page: result.readingPage, pageMap: result.pageMap, pdf: opened });
      if (!ok) {
        setError(t("Couldn't apply the page changes. Try again.", "Sayfa değişiklikleri uygulanamadı. Yeniden deneyin."));
        return false;
      }
      return true;
    } catch (failure) {
      setError(errorText(failure));
      return false;
    } finally {
      if (alive.current) setPhase("ready");
    }
  };

  const done = async () => {
    if (phase !== "ready" || !unapplied) return;
    if (await commit()) onClose();
  };

  const saveExtracted = async () => {
    if (!copy || preview?.kind !== "extracted" || phase !== "ready") return;
    setPhase("saving");
    try {
      const name = `${copy.name.replace(/\.pdf$/i, "")}-extracted.pdf`;
      const saved = await view.saveToolResult(copy, name, preview.bytes, t("Save extracted copy", "Ayıklanan kopyayı kaydet"));
      setMessage(saved === null ? t("Save cancelled. The result is still available.", "Kaydetme iptal edildi. Sonuç hâlâ kullanılabilir.") : t("Copy saved.", "Kopya kaydedildi."));
    } catch (failure) {
      setError(failure instanceof ToolRefusal ? failure.message : t("Couldn't save the PDF copy.", "PDF kopyası kaydedilemedi."));
    } finally {
      if (alive.current) setPhase("ready");
    }
  };

  const close = useCallback(async () => {
    if (phase === "saving" || asking.current) return;
    if (unapplied) {
      asking.current = true;
      const drop = await confirm(t("Discard the page changes you have not applied?", "Uygulamadığınız sayfa değişiklikleri atılsın mı?"), {
        ok: t("Discard", "At"),
        cancel: t("Keep editing", "Düzenlemeye devam et"),
        danger: true,
      }).finally(() => {
        asking.current = false;
      });
      if (!drop) return;
    }
    onClose();
  }, [phase, unapplied, onClose]);

  // ---- the initial request, once the plan is ready -----------------------------------------

  const pendingRequest = useRef<OrganiseRequest | null>(null);
  useEffect(() => {
    const wanted = pendingRequest.current;
    if (phase !== "ready" || !wanted || !allowed) return;
    pendingRequest.current = null;
    // What the PDF does not allow is refused with the inspection's own reason.
    const refuse = () => setError(cap?.reason ? reasonHint(cap.reason, currentLanguage()) : t("This PDF doesn't allow that page change.", "Bu PDF bu sayfa değişikliğine izin vermiyor."));
    switch (wanted.action) {
      case "left":
      case "right":
        if (allowed.rotate) doRotate(wanted.action === "left" ? -90 : 90);
        else refuse();
        return;
      case "delete":
        if (allowed.delete) doDelete();
        else refuse();
        return;
      case "duplicate":
        if (allowed.duplicate) doDuplicate();
        else refuse();
        return;
      case "blank":
        if (allowed.blank) doBlank();
        else refuse();
        return;
      case "move":
        if (allowed.move && wanted.target !== undefined) doMoveTo(wanted.target);
        else refuse();
        return;
      case "extract":
        if (allowed.extract) void build("extracted");
        else refuse();
        return;
      case "insert":
      case "replace":
        if (allowed.insert) pickFiles(wanted.action);
        else refuse();
        return;
    }
  });

  // ---- reporting ----------------------------------------------------------------------------

  useEffect(() => {
    reportOrganiser({
      open: true,
      plan: model.plan.map((e) => ({ id: e.id, sourceId: e.ref.sourceId, page: e.ref.page ?? null, rotate: e.ref.rotate ?? 0, label: e.label })),
      selected: model.selected,
      capability: (cap?.capability ?? (phase === "refused" ? "none" : null)) as Capability | null,
      preview: preview ? { kind: preview.kind, pageCount: preview.pageCount, pageMap: preview.pageMap } : null,
      message,
      error,
      unapplied,
    });
  });
  useEffect(() => () => reportOrganiser(null), []);

  const commitRef = useRef(commit);
  commitRef.current = commit;
  useEffect(() => {
    onUnapplied?.(unapplied, () => commitRef.current());
  }, [unapplied, onUnapplied]);

  useEffect(() => {
    setReviewUndo(() => undoLast());
    return () => setReviewUndo(null);
  }, [undoLast]);

  const changeRef = useRef(change);
  changeRef.current = change;
  useEffect(() => {
    setOrganiserArrange((order) => changeRef.current((m) => ({ ...m, plan: order.map((i) => m.plan[i]).filter((e) => e !== undefined) })));
    return () => setOrganiserArrange(null);
  }, []);

  // ---- the grid -----------------------------------------------------------------------------

  useEffect(() => {
    const element = grid.current;
    if (!element) return;
    const measure = () => setGridBox({ width: element.clientWidth, top: element.scrollTop, height: element.clientHeight });
    measure();
    element.addEventListener("scroll", measure, { passive: true });
    const observer = new ResizeObserver(measure);
    observer.observe(element);
    return () => {
      element.removeEventListener("scroll", measure);
      observer.disconnect();
    };
  }, [phase === "opening" || phase === "refused"]);

  const columns = Math.max(1, Math.floor((gridBox.width + 14) / CELL));
  const rows = Math.ceil(model.plan.length / columns);
  const firstRow = Math.max(0, Math.floor(gridBox.top / ROW) - 2);
  const lastRow = Math.min(rows - 1, Math.ceil((gridBox.top + gridBox.height) / ROW) + 2);

  const focusEntry = (id: string) => {
    const index = model.plan.findIndex((e) => e.id === id);
    const element = grid.current;
    if (index < 0 || !element) return;
    const top = Math.floor(index / columns) * ROW;
    if (top < element.scrollTop) element.scrollTop = top;
    else if (top + ROW > element.scrollTop + element.clientHeight) element.scrollTop = top + ROW - element.clientHeight;
    let tries = 0;
    const attempt = () => {
      const cell = element.querySelector<HTMLElement>(`[data-plan-id="${CSS.escape(id)}"]`);
      if (cell) cell.focus({ preventScroll: true });
      else if (++tries < 10) requestAnimationFrame(attempt);
    };
    requestAnimationFrame(attempt);
  };

  // The deleted cell took the focus with it: hand it to the page that now has it before
  // the browser takes the next key, so a quick Ctrl+Z still reaches the grid.
  const refocusAfterDelete = useRef(false);
  useLayoutEffect(() => {
    if (!refocusAfterDelete.current) return;
    refocusAfterDelete.current = false;
    grid.current?.querySelector<HTMLElement>('[tabindex="0"]')?.focus({ preventScroll: true });
  }, [model]);

  // Focus lands on the first selected page once the plan shows.
  const focusedOnce = useRef(false);
  useEffect(() => {
    if (phase !== "ready" || focusedOnce.current || !model.focus) return;
    focusedOnce.current = true;
    focusEntry(model.focus);
  });

  const onGridKey = (event: KeyboardEvent) => {
    const plan = model.plan;
    const at = Math.max(0, plan.findIndex((e) => e.id === model.focus));
    const rtl = document.documentElement.dir === "rtl";
    const mod = event.ctrlKey || event.metaKey;
    let target: number | null = null;
    switch (event.key) {
      case "ArrowLeft":
        target = at + (rtl ? 1 : -1);
        break;
      case "ArrowRight":
        target = at + (rtl ? -1 : 1);
        break;
      case "ArrowUp":
        target = at - columns;
        break;
      case "ArrowDown":
        target = at + columns;
        break;
      case "Home":
        target = 0;
        break;
      case "End":
        target = plan.length - 1;
        break;
      case " ": {
        const id = plan[at]?.id;
        if (id) setModel((m) => ({ ...m, selected: clickSelection(m.plan, new Set(m.selected), m.anchor, id, "toggle"), anchor: id }));
        break;
      }
      case "Delete":
      case "Backspace":
        if (allowed?.delete && phase === "ready") {
          refocusAfterDelete.current = true;
          doDelete();
        }
        break;
      case "Enter":
        if (unapplied) void done();
        break;
      default:
        if (mod && event.key.toLowerCase() === "z") {
          undoLast();
          break;
        }
        return;
    }
    event.preventDefault();
    event.stopPropagation();
    if (target === null || plan.length === 0) return;
    const index = Math.max(0, Math.min(plan.length - 1, target));
    const id = plan[index].id;
    if (event.shiftKey) {
      setModel((m) => ({ ...m, selected: clickSelection(m.plan, new Set(m.selected), m.anchor, id, "range"), focus: id }));
    } else {
      setModel((m) => ({ ...m, focus: id }));
    }
    focusEntry(id);
  };

  // Ctrl+Z anywhere in the dialog but a text field is "Undo last change".
  useEffect(() => {
    const onKey = (event: globalThis.KeyboardEvent) => {
      if (!(event.ctrlKey || event.metaKey) || event.key.toLowerCase() !== "z" || event.shiftKey) return;
      const target = event.target as HTMLElement | null;
      if (target instanceof HTMLInputElement) return;
      if (!target?.closest(".organize-pages-dialog")) return;
      event.preventDefault();
      event.stopImmediatePropagation();
      undoLast();
    };
    window.addEventListener("keydown", onKey, true);
    return () => window.removeEventListener("keydown", onKey, true);
  }, [undoLast]);

  const dragging = useRef<string[] | null>(null);
  const [dropAt, setDropAt] = useState<number | null>(null);
  const dropIndex = (event: DragEvent, index: number) => {
    const box = (event.currentTarget as HTMLElement).getBoundingClientRect();
    const rtl = document.documentElement.dir === "rtl";
    const after = rtl ? event.clientX < box.left + box.width / 2 : event.clientX > box.left + box.width / 2;
    return index + (after ? 1 : 0);
  };

  const cells = [];
  for (let row = firstRow; row <= lastRow; row++) {
    for (let k = 0; k < columns; k++) {
      const index = row * columns + k;
      const entry = model.plan[index];
      if (!entry) break;
      const selected = selectedSet.has(entry.id);
      const rotate = entry.ref.rotate ?? 0;
      const turned = rotate % 180 !== 0;
      const w = turned ? entry.height : entry.width;
      const h = turned ? entry.width : entry.height;
      const scale = Math.min(140 / w, 200 / h);
      const size = { width: Math.max(1, Math.round(w * scale)), height: Math.max(1, Math.round(h * scale)) };
      const pdf = docs.get(entry.ref.sourceId);
      cells.push(
        <div
          key={entry.id}
          role="option"
          data-plan-id={entry.id}
          tabIndex={entry.id === model.focus ? 0 : -1}
          aria-selected={selected}
          aria-label={`${index + 1}: ${entry.label}`}
          className={`organiser-page${selected ? " selected" : ""}${dropAt === index ? " drop-before" : ""}${dropAt === index + 1 && (index + 1) % columns === 0 ? " drop-after" : ""}`}
          style={{ top: row * ROW, left: k * CELL, width: CELL - 14, height: ROW - 12 }}
          draggable={allowed?.move === true && phase === "ready"}
          onClick={(e) => {
            const mode = e.shiftKey ? "range" : e.ctrlKey || e.metaKey ? "toggle" : "only";
            setModel((m) => ({ ...m, selected: clickSelection(m.plan, new Set(m.selected), m.anchor, entry.id, mode), anchor: e.shiftKey ? m.anchor : entry.id, focus: entry.id }));
          }}
          onDragStart={(e) => {
            const moving = selected ? model.selected : [entry.id];
            dragging.current = moving;
            e.dataTransfer.setData("application/x-quenlow-pages", JSON.stringify(moving));
            e.dataTransfer.effectAllowed = "move";
          }}
          onDragOver={(e) => {
            if (!dragging.current) return;
            e.preventDefault();
            setDropAt(dropIndex(e, index));
          }}
          onDrop={(e) => {
            const moving = dragging.current;
            if (!moving) return;
            e.preventDefault();
            dragging.current = null;
            setDropAt(null);
            doMoveTo(dropIndex(e, index), moving);
          }}
          onDragEnd={() => {
            dragging.current = null;
            setDropAt(null);
          }}
        >
          <div className="organiser-thumb" style={{ width: size.width, height: size.height }}>
            {pdf && entry.ref.page ? <ThumbCanvas pdf={pdf} page={entry.ref.page} size={size} rotation={rotate} draw order={index} /> : null}
          </div>
          <span className="organiser-number">{index + 1}</span>
          <span className="organiser-label">{entry.label}</span>
        </div>,
      );
    }
  }

  const sel = model.selected.length > 0;
  const ready = phase === "ready";
  const hint = cap?.reason ? reasonHint(cap.reason, currentLanguage()) : null;

  return (
    <ToolDialogFrame title={t("Organize pages", "Sayfaları düzenle")} className="organize-pages-dialog" canClose={phase !== "saving"} onClose={() => void close()}>
      {phase === "opening" ? <p className="tool-dialog-note">{t("Opening PDF tool…", "PDF aracı açılıyor…")}</p> : null}
      {phase !== "opening" && phase !== "refused" && allowed ? (
        <>
          {hint ? <p className="organiser-hint">{hint}</p> : null}
          <div className="organiser-toolbar" role="toolbar" aria-label={t("Page actions", "Sayfa işlemleri")}>
            <button type="button" disabled={!ready} onClick={() => selectIds(model.plan.map((e) => e.id))}>
              {t("Select all", "Tümünü seç")}
            </button>
            <button type="button" disabled={!ready || !sel} onClick={() => selectIds([])}>
              {t("Clear", "Temizle")}
            </button>
            <label>
              {t("Pages", "Sayfalar")}
              <input className="organiser-range" value={rangeText} maxLength={1000} onChange={(e) => setRangeText(e.target.value)} />
            </label>
            <button
              type="button"
              disabled={!ready}
              onClick={() => {
                try {
                  const chosen = parseSelectionRange(rangeText, model.plan.length).map((n) => model.plan[n - 1].id);
                  selectIds(chosen);
                  setError("");
                } catch (failure) {
                  setError(errorText(failure));
                }
              }}
            >
              {t("Select range", "Aralığı seç")}
            </button>
            <label>
              {t("Insert at position", "Ekleme konumu")}
              <input className="organiser-position" value={positionText} inputMode="numeric" onChange={(e) => setPositionText(e.target.value)} />
            </label>
          </div>
          <div className="organiser-toolbar">
            {allowed.move ? (
              <>
                <button type="button" disabled={!ready || !sel} onClick={() => doMoveStep(-1)}>
                  {t("Move earlier", "Öne taşı")}
                </button>
                <button type="button" disabled={!ready || !sel} onClick={() => doMoveStep(1)}>
                  {t("Move later", "Sona taşı")}
                </button>
              </>
            ) : null}
            <button type="button" disabled={!ready || !sel} onClick={() => doRotate(-90)}>
              {t("Rotate left", "Sola döndür")}
            </button>
            <button type="button" disabled={!ready || !sel} onClick={() => doRotate(90)}>
              {t("Rotate right", "Sağa döndür")}
            </button>
            {allowed.blank ? (
              <button type="button" disabled={!ready} onClick={() => doBlank()}>
                {t("Insert blank page", "Boş sayfa ekle")}
              </button>
            ) : null}
            {allowed.insert ? (
              <>
                <button type="button" disabled={!ready} onClick={() => pickFiles("insert")}>
                  {t("Add PDFs…", "PDF ekle…")}
                </button>
                <button type="button" disabled={!ready || !sel} onClick={() => pickFiles("replace")}>
                  {t("Replace pages…", "Sayfaları değiştir…")}
                </button>
              </>
            ) : null}
            {allowed.duplicate ? (
              <button type="button" disabled={!ready || !sel} onClick={() => doDuplicate()}>
                {t("Duplicate", "Çoğalt")}
              </button>
            ) : null}
            {allowed.delete ? (
              <button type="button" disabled={!ready || !sel} onClick={() => doDelete()}>
                {t("Delete", "Sil")}
              </button>
            ) : null}
            {allowed.extract ? (
              <button type="button" disabled={!ready} onClick={() => void build("extracted")}>
                {t("Extract selected…", "Seçilenleri ayıkla…")}
              </button>
            ) : null}
            <button type="button" disabled={!ready || !undo} onClick={() => undoLast()}>
              {t("Undo last change", "Son değişikliği geri al")}
            </button>
          </div>
          <input
            ref={fileInput}
            className="organiser-files"
            type="file"
            accept=".pdf,application/pdf"
            multiple
            hidden
            onChange={(e) => {
              const files = Array.from(e.target.files ?? []);
              e.target.value = "";
              void addFiles(files);
            }}
          />
          <div
            ref={grid}
            className="organiser-grid"
            role="listbox"
            aria-multiselectable="true"
            aria-label={t("Pages", "Sayfalar")}
            onKeyDown={onGridKey}
            onDragLeave={(e) => {
              if (!e.currentTarget.contains(e.relatedTarget as Node | null)) setDropAt(null);
            }}
          >
            <div className="organiser-grid-inner" style={{ height: rows * ROW }}>
              {cells}
            </div>
          </div>
          <ul className="organiser-notices">
            <li>{t("Changes stay in this document. Save when you are done.", "Değişiklikler bu belgede kalır. Bitirdiğinizde kaydedin.")}</li>
            <li>{t("Extraction keeps your page plan intact and prepares a separate PDF.", "Ayıklama sayfa planınızı korur ve ayrı bir PDF hazırlar.")}</li>
            <li>
              {t(
                "Links and bookmarks to removed pages cannot be retained. Document-level attachments and metadata from inserted PDFs are not copied.",
                "Kaldırılan sayfalara giden bağlantılar ve yer imleri korunamaz. Eklenen PDF'lerin belge düzeyindeki ekleri ve meta verileri kopyalanmaz.",
              )}
            </li>
            {inspection?.articleFlowPreserved ? (
              <li>{t("Article navigation keeps its original order; links to removed pages are removed.", "Makale gezintisi özgün sırasını korur; kaldırılan sayfalara giden bağlantılar kaldırılır.")}</li>
            ) : null}
            {preview?.notices.map((notice) => <li key={notice}>{notice}</li>)}
          </ul>
        </>
      ) : null}
      {message ? (
        <p className="tool-dialog-message" role="status">
          {message}
        </p>
      ) : null}
      {error ? (
        <p className="tool-dialog-message organiser-error" role="alert">
          {error}
        </p>
      ) : null}
      {allowed ? (
        <div className="confirm-dialog-buttons">
          <button type="button" disabled={!ready || !unapplied} onClick={() => void build("edited")}>
            {t("Preview changes", "Değişiklikleri önizle")}
          </button>
          {preview?.kind === "extracted" ? (
            <button type="button" className="primary" disabled={!ready} onClick={() => void saveExtracted()}>
              {t("Save extracted copy", "Ayıklanan kopyayı kaydet")}
            </button>
          ) : null}
          <button type="button" className="primary organiser-done" disabled={!ready || !unapplied} onClick={() => void done()}>
            {t("Done", "Bitti")}
          </button>
        </div>
      ) : null}
      {busy && phase !== "opening" ? <span className="organiser-busy" aria-hidden="true" /> : null}
    </ToolDialogFrame>
  );
}
