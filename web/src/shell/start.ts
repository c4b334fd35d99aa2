// What the shell does once at start inside the desktop: its close check, its menu-action
// listener, and the first drain of the files the desktop queued for it.
import { createCloseCheck } from "./closeCheck";
import { workspaceHost } from "./workspace";
import { showLicences } from "./notices";

// Actions the shell carries out without a document view; the views bring the rest.
function runAction(id: string): void {
  if (id === "licences") showLicences();
}

export function startShell(): void {
  const bridge = window.quenlowPdfDesktop;
  if (!bridge) return;
  bridge.onBeforeClose(createCloseCheck(workspaceHost));
  // While starting, only the latest action is kept; it runs once start-up has ended.
  let starting = true;
  let latest: string | null = null;
  bridge.onMenuAction((id) => {
    if (starting) latest = id;
    else runAction(id);
  });
  void bridge.ready().finally(() => {
    starting = false;
    if (latest !== null) runAction(latest);
    latest = null;
  });
}
