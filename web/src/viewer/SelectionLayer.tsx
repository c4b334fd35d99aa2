// Text selection over the pages: widening to words, the triple click, selecting from a link,
// the selection card, copying, and the viewer's context menu.
import { useEffect, useLayoutEffect, useRef, useState } from "react";
import type { DocumentController } from "../workspace/documentController";
import { useViewer } from "./useViewer";
import { describeSelection, placeCard, sameSelection, selectLine, widenSelection, type SelectionInfo } from "./selection";
import { edgeScroll, TextLayout, textCaretAt, type Caret } from "./textCaret";
import { t } from "../i18n/i18n";
import { copyText } from "../shell/clipboard";
import { captureSnapshot } from "../snapshots/SnapshotPanel";
import type { ViewerController } from "./viewerController";
import { contextMenuAt, ViewerContextMenu } from "./ViewerContextMenu";

const DRAG = 4;

// The region of a page covered by a box of the stage, as fractions of the page as shown.
export function regionOnPage(viewer: ViewerController, page: number, box: { left: number; top: number; right: number; bottom: number }, stage: HTMLElement) {
  const div = viewer.pageDiv(page);
  if (!div) return null;
  const outer = stage.getBoundingClientRect();
  const r = div.getBoundingClientRect();
  const border = div.clientLeft;
  const width = div.clientWidth;
  const height = div.clientHeight;
  const fx = (x: number) => Math.min(1, Math.max(0, (x + outer.left - r.left - border) / width));
  const fy = (y: number) => Math.min(1, Math.max(0, (y + outer.top - r.top - border) / height));
  const region = { left: fx(box.left), top: fy(box.top), right: fx(box.right), bottom: fy(box.bottom) };
  return region.right > region.left && region.bottom > region.top ? region : null;
}

export async function snapshotSelection(view: DocumentController, info: SelectionInfo, stage: HTMLElement): Promise<void> {
  const region = regionOnPage(view.viewer, info.page, info.box, stage);
  if (!region) return;
  view.snapshotPanel = true;
  view.changed();
  const problem = await captureSnapshot(view, info.page, region);
  if (problem) view.showMessage(problem);
}

function SelectionCard({ view, stage }: { view: DocumentController; stage: HTMLElement }) {
  const viewer = view.viewer;
  const info = viewer.selection!;
  const card = useRef<HTMLDivElement>(null);
  const [size, setSize] = useState({ width: 240, height: 96 });
  const [copied, setCopied] = useState(false);
  useLayoutEffect(() => {
    const element = card.current;
    if (!element) return;
    const next = { width: element.offsetWidth, height: element.offsetHeight };
    if (next.width !== size.width || next.height !== size.height) setSize(next);
  });
  useEffect(() => {
    if (!copied) return;
    const timer = setTimeout(() => setCopied(false), 1_200);
    return () => clearTimeout(timer);
  }, [copied]);
  const place = placeCard(info.box, size, { width: stage.clientWidth, height: stage.clientHeight });
  return (
    <div ref={card} className="selection-card" role="dialog" aria-label={t("Selection", "Seçim")} data-chrome data-popup style={{ left: place.left, top: place.top, maxHeight: place.maxHeight }}>
      <button
        type="button"
        onClick={async () => {
          if (await copyText(info.rawText)) setCopied(true);
          else view.showMessage(t("Couldn't copy text.", "Metin kopyalanamadı."));
        }}
      >
        {copied ? t("Copied", "Kopyalandı") : t("Copy text", "Metni kopyala")}
        <span className="menu-shortcut">Ctrl+C</span>
      </button>
      <button type="button" onClick={() => void import("../editText/openEditText").then((m) => m.openEditText(view, info.page))}>
        {t("Edit text", "Metni düzenle")}
      </button>
      <button
        type="button"
        onClick={() =>
          void Promise.all([import("../redaction/openRedaction"), import("./selectionRegions")]).then(([m, r]) =>
            m.openRedaction(view, { page: info.page, regions: r.selectionRegions(view.viewer, info.range), fromSelection: true }),
          )
        }
      >
        {t("Redact", "Karart")}
      </button>
      <button type="button" disabled={view.snapshots.full} onClick={() => void snapshotSelection(view, info, stage)}>
        {t("Snapshot", "Anlık görüntü")}
      </button>
      <button type="button" onClick={() => view.askAi({ page: info.page, text: info.rawText })}>
        {t("Ask AI", "Yapay zekâya sor")}
      </button>
      <button
        type="button"
        onClick={() => {
          view.selectionConversion = { text: info.rawText, page: info.page };
          view.changed();
        }}
      >
        {t("Convert", "Dönüştür")}
      </button>
      <button type="button" onClick={() => void import("../share/openShare").then((m) => m.sharePassage(view, info.rawText, info.page))}>
        {t("Share", "Paylaş")}
      </button>
    </div>
  );
}

export function SelectionLayer({ view }: { view: DocumentController }) {
  const viewer = useViewer(view.viewer);
  const marker = useRef<HTMLSpanElement>(null);
  const [stage, setStage] = useState<HTMLElement | null>(null);
  useLayoutEffect(() => setStage(marker.current?.closest<HTMLElement>(".viewer-stage") ?? null), []);
  const container = viewer.ready ? viewer.container : null;

  useEffect(() => {
    if (!container || !stage) return;
    let frame = 0;
    let press: {
      x: number;
      y: number;
      pointer: [number, number];
      link: HTMLElement | null;
      dragging: boolean;
      // A single press without Shift: its drag selects through this handler.
      own: boolean;
      anchor: Caret | null;
      focus: Caret | null;
      layout: TextLayout;
      scroll: number;
    } | null = null;
    let swallowClick = false;
    let openCard = false;

    const update = () => {
      if (frame) return;
      frame = requestAnimationFrame(() => {
        frame = 0;
        const info = describeSelection(document.getSelection(), stage);
        if (sameSelection(info, viewer.selection) && !(openCard && info && !viewer.cardOpen)) return;
        viewer.setSelection(info, openCard && info !== null);
        openCard = false;
      });
    };

    const onPointerDown = (event: PointerEvent) => {
      if (event.button !== 0) return;
      const target = event.target as HTMLElement;
      if (target.closest(".selection-card")) return;
      // A click swallowed after a drag is the drag's own; a new press starts afresh.
      swallowClick = false;
      viewer.closeContextMenu();
      if (viewer.cardOpen) viewer.closeCard();
      const link = target.closest<HTMLElement>(".annotationLayer a, .annotationLayer .linkAnnotation");
      const text = target.closest(".textLayer") !== null;
      press = link || text ? { x: event.clientX, y: event.clientY, pointer: [event.clientX, event.clientY], link, dragging: false, own: false, anchor: null, focus: null, layout: new TextLayout(), scroll: 0 } : null;
    };
    const onMouseDown = (event: MouseEvent) => {
      if (event.button !== 0 || !press) return;
      if (event.detail === 3) {
        const span = (event.target as HTMLElement).closest<HTMLElement>(".textLayer span");
        if (!span || !selectLine(span)) return;
        event.preventDefault();
        openCard = true;
        press = null;
        update();
        return;
      }
      // A double click selects its word and Shift extends the selection, as the browser does.
      if (event.detail > 1 || event.shiftKey) {
        press = null;
        return;
      }
      // The drag of a single press is followed here alone: the browser's own drag selection,
      // started by the press, would set the selection again after every move. The press still
      // takes the focus, as a click does (and shows no focus ring, as a click does not).
      press.own = true;
      event.preventDefault();
      const focusable = (event.target as HTMLElement).closest<HTMLElement>("[tabindex], a[href]");
      if (focusable) focusable.focus({ preventScroll: true, focusVisible: false } as FocusOptions);
      else if (document.activeElement instanceof HTMLElement) document.activeElement.blur();
    };
    // The place in the text a point of the drag stands for: the character under it, else the
    // nearest place in the nearest line of the nearest page.
    const caretFor = (layout: TextLayout, x: number, y: number): Caret | null => {
      const exact = textCaretAt(x, y);
      if (exact) return exact;
      const layer = layout.layerNear(container, x, y);
      return layer ? layout.caretNear(layer, x, y) : null;
    };
    const follow = () => {
      if (!press?.dragging) return;
      const [x, y] = press.pointer;
      press.anchor ??= caretFor(press.layout, press.x, press.y);
      const focus = caretFor(press.layout, x, y) ?? press.focus;
      if (!press.anchor || !focus) return;
      press.focus = focus;
      document.getSelection()?.setBaseAndExtent(press.anchor.node, press.anchor.offset, focus.node, focus.offset);
    };
    // Near an edge of the view (or past it) the drag scrolls the pages on, frame by frame.
    const scrollOn = () => {
      if (!press?.dragging) return;
      if (edgeScroll(container, press.pointer[0], press.pointer[1])) follow();
      press.scroll = requestAnimationFrame(scrollOn);
    };
    // Drags over the text are followed here rather than left to the browser, which puts a
    // point of the text layer's own box (a gap, a margin, past a line's end) at either end of
    // the layer's text: from there a drag selected the whole page or dropped its last line.
    const onPointerMove = (event: PointerEvent) => {
      if (!press?.own || (event.buttons & 1) === 0) return;
      press.pointer = [event.clientX, event.clientY];
      if (!press.dragging) {
        if (Math.hypot(event.clientX - press.x, event.clientY - press.y) <= DRAG) return;
        press.dragging = true;
        // Links are laid over the text: let the pointer reach the text layer below.
        container.classList.add("text-drag");
        press.scroll = requestAnimationFrame(scrollOn);
      }
      follow();
    };
    const onPointerUp = (event: PointerEvent) => {
      const was = press;
      press = null;
      if (!was) return;
      cancelAnimationFrame(was.scroll);
      container.classList.remove("text-drag");
      if (was.link && was.dragging) swallowClick = true;
      if (was.dragging || Math.hypot(event.clientX - was.x, event.clientY - was.y) > DRAG) {
        const selection = document.getSelection();
        if (selection) widenSelection(selection);
        openCard = true;
        update();
      } else if (!was.link) {
        // A click on the text clears the selection, as the browser's own press would have.
        document.getSelection()?.removeAllRanges();
      }
    };
    const onClick = (event: MouseEvent) => {
      if (!swallowClick) return;
      swallowClick = false;
      event.preventDefault();
      event.stopPropagation();
    };
    // A press on a link or on the text selects; it never drags the link or the selection away.
    const onDragStart = (event: DragEvent) => {
      const target = event.target as Node | null;
      const element = target instanceof Element ? target : (target?.parentElement ?? null);
      if (press || element?.closest(".annotationLayer, .textLayer")) event.preventDefault();
    };
    const onContextMenu = (event: MouseEvent) => {
      const target = event.target as HTMLElement;
      if (target.closest("input, textarea, select, [contenteditable=true], .annotationEditorLayer .freeTextEditor")) return;
      const menu = contextMenuAt(viewer, stage, event.clientX, event.clientY);
      if (!menu) return;
      event.preventDefault();
      viewer.openContextMenu(menu);
    };
    // Copying a selection of the pages puts its plain text on the clipboard.
    const onCopy = (event: ClipboardEvent) => {
      const info = describeSelection(document.getSelection(), stage);
      if (!info || !event.clipboardData) return;
      const active = document.activeElement;
      if (active instanceof HTMLInputElement || active instanceof HTMLTextAreaElement) return;
      event.clipboardData.setData("text/plain", info.rawText);
      event.preventDefault();
      event.stopPropagation();
    };
    const closeMenu = () => viewer.closeContextMenu();

    document.addEventListener("selectionchange", update);
    container.addEventListener("scroll", update, { passive: true });
    container.addEventListener("scroll", closeMenu, { passive: true });
    window.addEventListener("resize", update);
    window.addEventListener("resize", closeMenu);
    container.addEventListener("pointerdown", onPointerDown, true);
    container.addEventListener("mousedown", onMouseDown, true);
    window.addEventListener("pointermove", onPointerMove, true);
    window.addEventListener("pointerup", onPointerUp, true);
    container.addEventListener("click", onClick, true);
    container.addEventListener("dragstart", onDragStart, true);
    container.addEventListener("contextmenu", onContextMenu);
    window.addEventListener("copy", onCopy, true);
    return () => {
      cancelAnimationFrame(frame);
      if (press) cancelAnimationFrame(press.scroll);
      document.removeEventListener("selectionchange", update);
      container.removeEventListener("scroll", update);
      container.removeEventListener("scroll", closeMenu);
      window.removeEventListener("resize", update);
      window.removeEventListener("resize", closeMenu);
      container.removeEventListener("pointerdown", onPointerDown, true);
      container.removeEventListener("mousedown", onMouseDown, true);
      window.removeEventListener("pointermove", onPointerMove, true);
      window.removeEventListener("pointerup", onPointerUp, true);
      container.removeEventListener("click", onClick, true);
      container.removeEventListener("dragstart", onDragStart, true);
      container.removeEventListener("contextmenu", onContextMenu);
      window.removeEventListener("copy", onCopy, true);
    };
  }, [container, stage, viewer]);

  // Pressing outside the card closes it.
  useEffect(() => {
    if (!viewer.cardOpen) return;
    const away = (event: PointerEvent) => {
      const target = event.target as HTMLElement;
      if (target.closest?.(".selection-card")) return;
      viewer.closeCard();
    };
    document.addEventListener("pointerdown", away, true);
    return () => document.removeEventListener("pointerdown", away, true);
  }, [viewer, viewer.cardOpen]);

  return (
    <>
      <span ref={marker} hidden />
      {stage && viewer.cardOpen && viewer.selection ? <SelectionCard view={view} stage={stage} /> : null}
      {stage ? <ViewerContextMenu view={view} stage={stage} /> : null}
    </>
  );
}
