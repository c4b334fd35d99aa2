// The page's keys, when no other handler took the key: the workspace's tab keys first, then the
// focused view's viewer keys.
import type { Workspace } from "../workspace/workspace";
import { handleViewerKey, textBoxEscape } from "../viewer/keys";

function dialogOpen(): boolean {
  return document.querySelector(".modal-layer") !== null;
}

export function installKeyboard(workspace: Workspace): void {
  window.addEventListener("keydown", (event) => textBoxEscape(event, workspace), true);
  window.addEventListener("keydown", (event) => {
    if (event.defaultPrevented) return;
    const view = workspace.focused;
    if (!view?.presenting && !dialogOpen()) {
      const mod = /Mac/.test(navigator.platform) ? event.metaKey : event.ctrlKey;
      const key = event.key.length === 1 ? event.key.toLowerCase() : event.key;
      let action: (() => void) | null = null;
      if (mod && !event.altKey) {
        if (key === "w" && !event.shiftKey) action = () => workspace.action("close");
        else if (key === "t" && event.shiftKey) action = () => workspace.action("reopenTab");
        else if (key === "Tab") action = () => workspace.cycle(event.shiftKey ? -1 : 1);
        else if (/^Digit[1-9]$/.test(event.code) && !event.shiftKey) {
          const n = Number(event.code.slice(5));
          action = () => workspace.choose(n);
        }
      } else if (event.ctrlKey && key === "Tab") {
        action = () => workspace.cycle(event.shiftKey ? -1 : 1);
      }
      if (action) {
        event.preventDefault();
        action();
        return;
      }
    }
    if (handleViewerKey(event, workspace)) event.preventDefault();
  });
}
