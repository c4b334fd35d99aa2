// The annotate bar: the marking tools, their options, Undo and Redo, and the comment box.
import { useEffect, useRef, useState, useSyncExternalStore } from "react";
import type { DocumentController } from "../workspace/documentController";
import type { MarkController } from "./markController";
import { focusAtEnd } from "../ui/focus";
import { t } from "../i18n/i18n";
import { ShapeOptions } from "./ShapeOptions";
import { TextOptions } from "./TextOptions";
import { FillSignEntries } from "../forms/FillSignEntries";
import "../forms/forms.css";
import {
  PALETTES,
  customColour,
  highlightMode,
  inkOpacity,
  inkWidth,
  setHighlightMode,
  setInkOpacity,
  setInkWidth,
  setToolColour,
  toolColour,
  toolLayout,
  type ColourTool,
  type ToolName,
} from "./settings";

const LABELS: Record<ToolName, () => string> = {
  highlight: () => t("Highlight", "Vurgula"),
  underline: () => t("Underline", "Altını çiz"),
  strikeout: () => t("Strike out", "Üstünü çiz"),
  ink: () => t("Draw", "Çiz"),
  freetext: () => t("Text", "Metin"),
  comment: () => t("Comment", "Yorum"),
  rectangle: () => t("Rectangle", "Dikdörtgen"),
  ellipse: () => t("Ellipse", "Elips"),
  line: () => t("Line", "Çizgi"),
  arrow: () => t("Arrow", "Ok"),
  stamp: () => t("Stamp", "Damga"),
  measure: () => t("Measure", "Ölç"),
  snapshot: () => t("Snapshot", "Anlık görüntü"),
  sign: () => t("Sign", "İmzala"),
};

const HINTS: Partial<Record<ToolName, () => string>> = {
  highlight: () => t("Select text to highlight it.", "Vurgulamak için metin seçin."),
  underline: () => t("Select text to underline it.", "Altını çizmek için metin seçin."),
  strikeout: () => t("Select text to strike it out.", "Üstünü çizmek için metin seçin."),
  ink: () => t("Drag on the page to draw.", "Çizmek için sayfada sürükleyin."),
  freetext: () => t("Click on the page to add text.", "Metin eklemek için sayfaya tıklayın."),
};

// Sign opens the Fill & Sign panel, which has its own button on the bar.
const HIDDEN: ToolName[] = ["sign"];
const SHAPES: ToolName[] = ["rectangle", "ellipse", "line", "arrow", "stamp"];
const COLOUR_TOOLS: ToolName[] = ["highlight", "underline", "strikeout", "ink", "freetext"];

function useMarks(marks: MarkController) {
  return useSyncExternalStore(
    (fn) => marks.subscribe(fn),
    () => `${marks.revision}:${marks.tool}`,
  );
}

export interface CommentBoxState {
  page: number;
  point: [number, number];
  left: number;
  top: number;
  range: Range | null;
  // A comment on this mark (its note), with the note it has.
  mark?: string;
  text?: string;
}

export function AnnotateBar({ view }: { view: DocumentController }) {
  const marks = view.marks;
  useMarks(marks);
  const [, redraw] = useState(0);
  const [box, setBox] = useState<CommentBoxState | null>(null);
  const layout = toolLayout();
  const tools = layout.order.filter((n) => !HIDDEN.includes(n));
  const pinned = tools.filter((n) => layout.pinned.includes(n) && !SHAPES.includes(n));
  const shapes = tools.filter((n) => SHAPES.includes(n) && !layout.pinned.includes(n));
  const rest = tools.filter((n) => !pinned.includes(n) && !shapes.includes(n));
  const tool = marks.tool;

  // The comment tool: a click on a page opens the comment box there; a double click on empty
  // page space while a tool is armed goes back to the select tool.
  useEffect(() => {
    const container = view.viewer.container;
    if (!container) return;
    const onClick = (event: MouseEvent) => {
      if (marks.tool !== "comment" || (event.target as HTMLElement).closest(".mark-pin, .comment-box")) return;
      const at = marks.shapes.pageAt(event);
      if (!at) return;
      const { page, point } = at;
      const stage = container.parentElement!.getBoundingClientRect();
      setBox({ page, point, left: event.clientX - stage.left, top: event.clientY - stage.top, range: null });
    };
    const onDouble = (event: MouseEvent) => {
      if (marks.tool === "select" || (event.target as HTMLElement).closest(".textLayer span, .mark-pin, .annotationEditorLayer > div")) return;
      if (!(event.target as HTMLElement).closest(".page")) return;
      const at = marks.shapes.pageAt(event);
      marks.leaveToolByDoubleClick(at ? { page: at.page, point: at.point } : undefined);
    };
    container.addEventListener("click", onClick);
    container.addEventListener("dblclick", onDouble);
    return () => {
      container.removeEventListener("click", onClick);
      container.removeEventListener("dblclick", onDouble);
    };
  }, [view, marks, view.viewer.container]);

  const choose = (name: ToolName) => {
    // With text selected, the text tools mark it, as their keys do, rather than wait for the next.
    const selected = view.viewer.selection;
    if (selected && (name === "highlight" || name === "underline" || name === "strikeout")) {
      const selection = document.getSelection();
      if (selection?.isCollapsed !== false) {
        selection?.removeAllRanges();
        selection?.addRange(selected.range);
      }
      if (name === "highlight") void marks.highlightArmed();
      else marks.underlineSelection(name);
      return;
    }
    if (name === "comment") {
      openCommentBox();
      marks.setTool(tool === "comment" ? "select" : "comment");
      return;
    }
    marks.setTool(tool === name ? "select" : name);
  };

  // "Add comment": at the selection, else 80 pixels into the current page.
  const openCommentBox = () => {
    const container = view.viewer.container;
    if (!container) return;
    const stage = container.parentElement!.getBoundingClientRect();
    const selection = document.getSelection();
    const range = selection && !selection.isCollapsed && selection.rangeCount > 0 ? selection.getRangeAt(0).cloneRange() : null;
    const page = view.viewer.page - 1;
    const pv = marks.pageView(page);
    if (range) {
      const r = range.getBoundingClientRect();
      setBox({ page, point: [0, 0], left: r.left - stage.left, top: r.bottom - stage.top + 6, range });
    } else if (pv) {
      const r = pv.div.getBoundingClientRect();
      const point = pv.viewport.convertToPdfPoint(80, 80) as [number, number];
      setBox({ page, point, left: r.left - stage.left + 80, top: Math.max(8, r.top - stage.top + 80), range: null });
    }
  };

  const colourTool = COLOUR_TOOLS.includes(tool as ToolName) ? (tool as ColourTool) : null;
  const current = colourTool ? toolColour(colourTool) : null;
  const hint = tool !== "select" ? HINTS[tool as ToolName]?.() : undefined;
  const button = (name: ToolName) => (
    <button key={name} type="button" className={`annotate-tool${tool === name ? " active" : ""}`} aria-pressed={tool === name} data-tool={name} onClick={() => choose(name)}>
      {LABELS[name]()}
    </button>
  );
  return (
    <div className="annotate-bar" role="toolbar" aria-label={t("Annotate", "Ek açıklama")}>
      {pinned.map(button)}
      {shapes.length > 0 ? (
        <span className="annotate-group" role="group" aria-label={t("Shapes", "Şekiller")}>
          {shapes.map(button)}
        </span>
      ) : null}
      {rest.map(button)}
      <button type="button" onClick={() => void view.undo()} title="Ctrl+Z">
        {t("Undo", "Geri al")}
      </button>
      <button type="button" onClick={() => void view.redo()} title="Shift+Ctrl+Z">
        {t("Redo", "Yinele")}
      </button>
      <button
        type="button"
        aria-pressed={view.commentsPanel}
        onClick={() => {
          view.commentsPanel = !view.commentsPanel;
          view.changed();
        }}
      >
        {t("Comments", "Yorumlar")}
      </button>
      <FillSignEntries view={view} />
      {colourTool ? (
        <span className="annotate-options">
          {[...PALETTES[colourTool].map((p) => p.colour), customColour(colourTool)].map((c) => (
            <button
              key={c}
              type="button"
              className={`swatch${c === current ? " active" : ""}`}
              style={{ background: c }}
              aria-label={c}
              onClick={() => {
                setToolColour(colourTool, c);
                marks.setTool(colourTool);
                redraw((n) => n + 1);
              }}
            />
          ))}
          {colourTool === "highlight" ? (
            <select
              aria-label={t("Highlight mode", "Vurgu kipi")}
              value={highlightMode()}
              onChange={(e) => {
                setHighlightMode(e.target.value === "freehand" ? "freehand" : "text");
                marks.setTool("highlight");
              }}
            >
              <option value="text">{t("Text", "Metin")}</option>
              <option value="freehand">{t("Freehand", "Serbest")}</option>
            </select>
          ) : null}
          {colourTool === "ink" ? (
            <>
              <input type="range" min={1} max={12} value={inkWidth()} aria-label={t("Width", "Kalınlık")} onChange={(e) => (setInkWidth(Number(e.target.value)), marks.armInk(), redraw((n) => n + 1))} />
              <input type="range" min={10} max={100} value={inkOpacity()} aria-label={t("Opacity", "Opaklık")} onChange={(e) => (setInkOpacity(Number(e.target.value)), marks.armInk(), redraw((n) => n + 1))} />
            </>
          ) : null}
          {colourTool === "freetext" ? <TextOptions marks={marks} /> : null}
        </span>
      ) : null}
      <ShapeOptions view={view} />
      {hint ? <span className="annotate-hint">{hint}</span> : null}
      {box ? <CommentBox view={view} state={box} onClose={() => setBox(null)} /> : null}
    </div>
  );
}

export function CommentBox({ view, state, onClose }: { view: DocumentController; state: CommentBoxState; onClose(): void }) {
  const [text, setText] = useState(state.text ?? "");
  const [error, setError] = useState<string | null>(null);
  const area = useRef<HTMLTextAreaElement>(null);
  // The box takes the keys each time it opens or moves to a new place: the click that placed it
  // on the page moved the focus to the page, where letters are the viewer's shortcuts.
  useEffect(() => focusAtEnd(area.current), [state]);
  const save = async () => {
    const marks = view.marks;
    try {
      if (state.mark) marks.setNote(state.mark, text.trim());
      else if (state.range) {
        const selection = document.getSelection();
        selection?.removeAllRanges();
        selection?.addRange(state.range);
        const id = await marks.highlightArmed();
        if (!id) return;
        marks.setNote(id, text.trim());
      } else marks.addComment(state.page, state.point, text);
      onClose();
    } catch (e) {
      setError(e instanceof Error ? e.message : String(e));
    }
  };
  return (
    <form
      className="comment-box"
      style={{ position: "absolute", left: state.left, top: state.top }}
      onSubmit={(e) => {
        e.preventDefault();
        void save();
      }}
      onKeyDown={(e) => {
        if (e.key === "Escape") {
          e.stopPropagation();
          onClose();
        }
      }}
    >
      <textarea ref={area} value={text} maxLength={100_000} aria-label={t("Comment", "Yorum")} onChange={(e) => setText(e.target.value)} />
      {error ? <p className="comment-error">{error}</p> : null}
      <button type="submit" disabled={text.trim() === ""}>
        {t("Save", "Kaydet")}
      </button>
      <button type="button" data-close onClick={onClose}>
        {t("Cancel", "İptal")}
      </button>
    </form>
  );
}
