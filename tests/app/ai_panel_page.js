// Injected by test_ai_panel_window.py into the page's test build: whenever the page changes it
// reports the viewer's readiness, the focused view's AI panel (through the test hooks), where
// the provider tabs are, whether the composer has the focus and the answers' page buttons.
(() => {
  const ipc = window.__TARVIK_IPC__;
  if (!ipc || window.top !== window) return;
  let last = "";
  const rect = (e) => {
    const r = e.getBoundingClientRect();
    return [r.left, r.top, r.width, r.height];
  };
  const summary = () => {
    const hooks = window.__tarvikE2E;
    const tabs = {};
    for (const t of document.querySelectorAll(".ai-panel [data-provider-tab]")) tabs[t.dataset.providerTab] = rect(t);
    return {
      inner: [innerWidth, innerHeight],
      ready: hooks?.viewerDetails()?.ready === true,
      panel: hooks?.aiPanel() ?? null,
      tabs,
      composerFocused: document.activeElement?.matches(".ai-composer textarea") ?? false,
      composer: document.querySelector(".ai-composer textarea") ? rect(document.querySelector(".ai-composer textarea")) : null,
      pageButtons: Array.from(document.querySelectorAll(".ai-answer .page-ref"), (b) => [b.tagName, b.textContent]),
    };
  };
  const send = () => {
    let now;
    try {
      now = summary();
    } catch (e) {
      now = { error: String(e) };
    }
    const text = JSON.stringify(now);
    if (text === last) return;
    last = text;
    void ipc.invoke("tarvik_test_report", now);
  };
  addEventListener("load", () => {
    new MutationObserver(send).observe(document, { subtree: true, childList: true, characterData: true, attributes: true });
    // The panel's state also changes without the document changing (readiness, requests).
    setInterval(send, 250);
    send();
  }, { once: true });
})();
