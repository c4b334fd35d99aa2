// The workspace's keys, when no dialog is open and no other handler took the key.
import type { Workspace } from "../workspace/workspace";

function inField(target: EventTarget | null): boolean {
  return (
    target instanceof HTMLInputElement ||
    target instanceof HTMLTextAreaElement ||
    target instanceof HTMLSelectElement ||
    (target instanceof HTMLElement && target.isContentEditable)
  );
}

function dialogOpen(): boolean {
  return document.querySelector(".modal-layer") !== null;
}

export function installKeyboard(workspace: Workspace): void {
  window.addEventListener("keydown", (event) => {
    if (event.defaultPrevented || dialogOpen()) return;
    const view = workspace.focused;
    if (view?.presenting) return;
    const mod = /Mac/.test(navigator.platform) ? event.metaKey : event.ctrlKey;
    const key = event.key.length === 1 ? event.key.toLowerCase() : event.key;
    let action: (() => void) | null = null;
    if (mod && !event.altKey) {
      if (key === "s") action = () => workspace.action(event.shiftKey ? "saveAs" : "save");
      else if (key === "o") action = () => workspace.action(event.shiftKey ? "url" : "open");
      else if (key === "p" && !event.shiftKey) action = () => workspace.action("print");
      else if (key === "w" && !event.shiftKey) action = () => workspace.action("close");
      else if (key === "t" && event.shiftKey) action = () => workspace.action("reopenTab");
      else if (key === "Tab") action = () => workspace.cycle(event.shiftKey ? -1 : 1);
      else if (key === "," && !event.shiftKey) action = () => workspace.action("settings");
      else if (/^Digit[1-9]$/.test(event.code) && !event.shiftKey) {
        const n = Number(event.code.slice(5));
        action = () => workspace.choose(n);
      }
    } else if (event.ctrlKey && key === "Tab") {
      action = () => workspace.cycle(event.shiftKey ? -1 : 1);
    } else if (key === "?" && !inField(event.target) && !event.ctrlKey && !event.metaKey && !event.altKey) {
      action = () => workspace.action("shortcuts");
    }
    if (!action) return;
    event.preventDefault();
    action();
  });
}
