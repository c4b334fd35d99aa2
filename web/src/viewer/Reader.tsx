// A document view's reader: its controls, the pdf.js viewer over the stage, and the panels,
// cards and menus laid over it.
import { SignatureBanner } from "../signatures/SignatureBanner";
import { useEffect, useLayoutEffect, useRef } from "react";
import type { DocumentController } from "../workspace/documentController";
import { useViewer } from "./useViewer";
import { ReaderControls } from "./ReaderControls";
import { LeftRail, LeftPanel } from "./LeftPanel";
import { SnapshotPanel } from "../snapshots/SnapshotPanel";
import { SearchPanel } from "../find/SearchPanel";
import { SelectionLayer } from "./SelectionLayer";
import { MeasureShown } from "../measure/MeasureShown";
import { TablePanel } from "../tables/TablePanel";
import { AreaCapture } from "./AreaCapture";
import { PresentationLayer } from "./Presentation";
import { emitPageEvent, onPageEvent } from "../shell/pageEvents";
import { t } from "../i18n/i18n";
import { AnnotateBar } from "../marks/AnnotateBar";
import { CommentsPanel } from "../marks/CommentsPanel";
import { AiPanel } from "../ai/panel/AiPanel";
import { viewExecutor, viewRedaction } from "../ai/viewHost";
import { AreaConversionDialog } from "../ai/conversion/AreaConversionDialog";
import { CONVERSION_PROMPTS, SelectionConversionDialog } from "../ai/conversion/SelectionConversionDialog";

interface ReaderProps {
  view: DocumentController;
  ready: boolean;
  focused: boolean;
  syncScroll: boolean;
  fullscreen(): void;
}

export function Reader({ view, ready, focused, syncScroll, fullscreen }: ReaderProps) {
  const viewer = useViewer(view.viewer);
  const container = useRef<HTMLDivElement>(null);
  const pdf = view.doc?.pdf.doc;

  // pdf.js draws only in views the page keeps warm; a cold view parks its position.
  useLayoutEffect(() => {
    const element = container.current;
    if (!element || !ready || !pdf) return;
    viewer.attach(element);
    return () => viewer.detach();
  }, [viewer, ready, pdf]);

  // Panels opening and closing over the stage.
  const panels = `${viewer.sidebar}:${viewer.leftBar}:${view.snapshotPanel}:${viewer.searchPanel}:${viewer.focusMode}:${view.commentsPanel}:${view.aiPanel}`;
  const previous = useRef(panels);
  useEffect(() => {
    if (previous.current === panels) return;
    previous.current = panels;
    requestAnimationFrame(() => viewer.panelsChanged());
  }, [panels, viewer]);

  // Synchronised scrolling of split panes, as a fraction of the scrollable height.
  useEffect(() => {
    const element = container.current;
    if (!element || !syncScroll) return;
    const onScroll = () => {
      if (!focused) return;
      const range = element.scrollHeight - element.clientHeight;
      emitPageEvent("tarvik:pane-scroll", { from: view.id, fraction: range > 0 ? element.scrollTop / range : 0 });
    };
    element.addEventListener("scroll", onScroll, { passive: true });
    const off = onPageEvent<{ from: string; fraction: number }>("tarvik:pane-scroll", (detail) => {
      if (focused || detail.from === view.id) return;
      element.scrollTop = detail.fraction * (element.scrollHeight - element.clientHeight);
    });
    return () => {
      element.removeEventListener("scroll", onScroll);
      off();
    };
  }, [syncScroll, focused, view.id]);

  const closeSnapshot = () => {
    view.snapshotPanel = false;
    view.changed();
  };
  const chrome = !viewer.focusMode && !viewer.presenting;
  return (
    <div className={`reader${viewer.focusMode ? " focus-mode" : ""}${viewer.presenting ? " presenting" : ""}`}>
      {chrome ? (
        <ReaderControls
          viewer={viewer}
          fullscreen={fullscreen}
          onSnapshot={() => {
            view.snapshotPanel = !view.snapshotPanel;
            view.changed();
          }}
        />
      ) : null}
      {chrome && ready ? <AnnotateBar view={view} /> : null}
      <div className="reader-body">
        <div className="viewer-stage">
          <div ref={container} className="viewer-container" tabIndex={-1} data-view-container={view.id}>
            <div className="pdfViewer" />
          </div>
          {chrome && viewer.leftBar ? <LeftRail viewer={viewer} view={view} /> : null}
          {chrome && viewer.sidebar ? <LeftPanel viewer={viewer} view={view} /> : null}
          {chrome && viewer.searchPanel ? <SearchPanel view={view} /> : null}
          {chrome && view.snapshotPanel ? <SnapshotPanel view={view} onClose={closeSnapshot} /> : null}
          {chrome && view.commentsPanel ? (
            <CommentsPanel
              view={view}
              onClose={() => {
                view.commentsPanel = false;
                view.changed();
              }}
            />
          ) : null}
          {chrome && view.aiPanel && view.doc ? <AiPanel key={view.doc.key} view={view} executor={viewExecutor(view)} onRedact={viewRedaction(view)} onClose={() => view.toggleAiPanel(false)} /> : null}
          {!viewer.presenting ? <SelectionLayer view={view} /> : null}
          <AreaCapture view={view} />
          {chrome && view.areaConversion ? (
            <AreaConversionDialog
              png={view.areaConversion.png}
              name={view.areaConversion.name}
              onClose={() => {
                view.areaConversion = null;
                view.changed();
              }}
            />
          ) : null}
          {chrome && view.selectionConversion ? (
            <SelectionConversionDialog
              selection={view.selectionConversion}
              onClose={() => {
                view.selectionConversion = null;
                view.changed();
              }}
              onAsk={(format) => {
                const selection = view.selectionConversion!;
                view.selectionConversion = null;
                if (view.viewer.focusMode) view.viewer.toggleFocusMode(false);
                view.askAi(selection, CONVERSION_PROMPTS[format]);
              }}
            />
          ) : null}
          {chrome ? <MeasureShown view={view} /> : null}
          {chrome && ready ? <SignatureBanner view={view} /> : null}
          {chrome && view.tablePanel ? (
            <TablePanel
              view={view}
              onClose={() => {
                view.tablePanel = false;
                if (view.viewer.capture === "table") view.viewer.armCapture(null);
                view.changed();
              }}
            />
          ) : null}
          {viewer.presenting ? <PresentationLayer view={view} /> : null}
          {viewer.focusMode && !viewer.presenting ? (
            <button type="button" className="leave-focus" onClick={() => viewer.toggleFocusMode(false)}>
              {t("Leave focus mode", "Odak modundan çık")}
            </button>
          ) : null}
        </div>
      </div>
    </div>
  );
}
