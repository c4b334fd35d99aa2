// Injected by test_redaction_window.py into the page's test build: it reports the redaction
// workspace, the document tabs and the focused control whenever any of them changes.
(() => {
  const ipc = window.__TARVIK_IPC__;
  if (!ipc || window.top !== window) return;
  let last = "";
  setInterval(() => {
    const hooks = window.__tarvikE2E;
    if (!hooks) return;
    const active = document.activeElement;
    const summary = {
      redaction: hooks.redaction(),
      tabs: hooks.workspace().tabs.length,
      loaded: hooks.viewer?.()?.pageCount ?? 0,
      focus: active ? `${active.tagName.toLowerCase()}:${active.className ?? ""}:${active.textContent ?? ""}` : "",
    };
    const text = JSON.stringify(summary);
    if (text === last) return;
    last = text;
    void ipc.invoke("tarvik_test_report", summary);
  }, 150);
  // The test marks words through the hook, as a selection in the viewer would.
  window.__tarvikRedactionMark = (regions) => hooks().redactionMark(regions, true);
  function hooks() {
    return window.__tarvikE2E;
  }
})();
