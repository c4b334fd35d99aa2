// The scale panel while the measure tools are in use.
import { useSyncExternalStore } from "react";
import type { DocumentController } from "../workspace/documentController";
import { MeasurePanel } from "./MeasurePanel";

export function MeasureShown({ view }: { view: DocumentController }) {
  const ws = view.marks.measure;
  const open = useSyncExternalStore(
    (l) => ws.subscribe(l),
    () => ws.panelOpen,
  );
  return open && view.doc ? <MeasurePanel key={view.doc.id} view={view} /> : null;
}
