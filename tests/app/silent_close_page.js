// Injected by test_close_watchdog.py: a page that never acknowledges a close request. Its one
// answer, ready without an acknowledgement, must change nothing.
(() => {
  const ipc = window.__TARVIK_IPC__;
  if (!ipc || window.top !== window) return;
  window.__tarvikPrepareClose = async (requestId) => {
    await ipc.invoke("tarvik_close_ready", { requestId });
    await ipc.invoke("tarvik_test_report", { close: requestId, state: await ipc.invoke("tarvik_test_state") });
  };
  addEventListener("load", () => ipc.invoke("tarvik_test_report", { loaded: true }), { once: true });
})();
