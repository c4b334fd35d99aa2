// Injected by test_tool_dialogs.py into the page's test build: it reports the open tool
// dialog, the document tabs and the focused control whenever any of them changes.
(() => {
  const ipc = window.__TARVIK_IPC__;
  if (!ipc || window.top !== window) return;
  let last = "";
  setInterval(() => {
    const hooks = window.__tarvikE2E;
    if (!hooks) return;
    const active = document.activeElement;
    const summary = {
      dialog: hooks.dialog(),
      tabs: hooks.workspace().tabs.length,
      loaded: hooks.viewer?.()?.pageCount ?? 0,
      focus: active ? `${active.tagName.toLowerCase()}:${active.type ?? ""}:${active.textContent ?? ""}` : "",
    };
    const text = JSON.stringify(summary);
    if (text === last) return;
    last = text;
    void ipc.invoke("tarvik_test_report", summary);
  }, 150);
})();
