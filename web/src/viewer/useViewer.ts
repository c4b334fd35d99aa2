// React subscription to a viewer's state.
import { useSyncExternalStore } from "react";
import type { ViewerController } from "./viewerController";

export function useViewer(viewer: ViewerController): ViewerController {
  useSyncExternalStore(
    (listener) => viewer.subscribe(listener),
    () => viewer.snapshotVersion,
  );
  return viewer;
}
