// Injected by test_documents.py into the embedded page: it reports the window title, the tabs,
// the focused tab, an open choice dialog and the view's message whenever one of them changes.
(() => {
  const ipc = window.__TARVIK_IPC__;
  if (!ipc || window.top !== window) return;
  let last = "";
  const summary = () => ({
    title: document.title,
    tabs: Array.from(document.querySelectorAll(".document-tab .tab-name"), (n) => n.textContent),
    selected: Array.from(document.querySelectorAll(".document-tab")).findIndex((t) => t.classList.contains("selected")),
    dialog: document.querySelector(".confirm-dialog-message")?.textContent ?? null,
    message: document.querySelector(".document-view:not([hidden]) .message-bar[role=status]")?.textContent ?? null,
    error: document.querySelector(".document-view:not([hidden]) .error-bar span")?.textContent ?? null,
  });
  const send = () => {
    const now = summary();
    const text = JSON.stringify(now);
    if (text === last) return;
    last = text;
    void ipc.invoke("tarvik_test_report", now);
  };
  addEventListener("load", () => {
    new MutationObserver(send).observe(document, { subtree: true, childList: true, characterData: true, attributes: true });
    send();
  }, { once: true });
})();
