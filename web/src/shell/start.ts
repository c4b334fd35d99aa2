// What the shell does once at start inside the desktop: its close check, and the first drain
// of the files the desktop queued for it.
import { createCloseCheck } from "./closeCheck";
import { workspaceHost } from "./workspace";

export function startShell(): void {
  const bridge = window.quenlowPdfDesktop;
  if (!bridge) return;
  bridge.onBeforeClose(createCloseCheck(workspaceHost));
  void bridge.ready();
}
