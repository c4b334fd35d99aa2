// Injected by test_claude_exit.py: starts a Claude sign-in, reports its state once the
// address is known, and grants the close request at once.
(() => {
  const ipc = window.__TARVIK_IPC__;
  if (!ipc || window.top !== window) return;
  const report = (r) => ipc.invoke("tarvik_test_report", r);
  window.__tarvikPrepareClose = async (requestId) => {
    await ipc.invoke("tarvik_close_ack", { requestId, waitingForChoice: false });
    await ipc.invoke("tarvik_close_ready", { requestId });
  };
  addEventListener(
    "load",
    async () => {
      let state;
      try {
        state = await ipc.invoke("tarvik_claude_login_start");
        for (let i = 0; i < 100 && !(state && state.url); i++) {
          await new Promise((resolve) => setTimeout(resolve, 100));
          state = await ipc.invoke("tarvik_claude_login_state");
        }
      } catch (reason) {
        state = { failed: String(reason) };
      }
      await report({ signIn: state });
    },
    { once: true },
  );
})();
