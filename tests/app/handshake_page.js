// Injected by test_close_handshake.py: the page's side of the close handshake, scripted. The
// first request is acknowledged as waiting for the user's choice and cancelled on Ctrl+S;
// the second is acknowledged (after a stale acknowledgement and a stale cancel) and granted.
(() => {
  const ipc = window.__TARVIK_IPC__;
  if (!ipc || window.top !== window) return;
  const report = (r) => ipc.invoke("tarvik_test_report", r);
  const state = () => ipc.invoke("tarvik_test_state");
  const requests = [];
  window.__tarvikPrepareClose = async (requestId) => {
    requests.push(requestId);
    if (requests.length === 1) {
      const ack = await ipc.invoke("tarvik_close_ack", { requestId, waitingForChoice: true });
      await report({ close: requestId, ack, state: await state() });
      return;
    }
    const stale = await ipc.invoke("tarvik_close_ack", { requestId: requests[0], waitingForChoice: false });
    await ipc.invoke("tarvik_close_cancel", { requestId: requests[0] });
    // Waiting for a choice: the watchdog cannot end the program, only ready can.
    const ack = await ipc.invoke("tarvik_close_ack", { requestId, waitingForChoice: true });
    await report({ close: requestId, stale, ack, state: await state() });
    await ipc.invoke("tarvik_close_ready", { requestId });
  };
  window.__tarvikDispatchMenuAction = async (id) => {
    if (id !== "save") return;
    await ipc.invoke("tarvik_close_cancel", { requestId: requests[0] });
    await report({ cancelled: requests[0], state: await state() });
  };
  addEventListener("load", () => report({ loaded: true }), { once: true });
})();
