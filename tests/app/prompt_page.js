// Injected by test_close_prompt.py into the test build of the real page (web/dist-e2e). It
// opens one document and changes it through the page's test hooks, and reports the close
// prompt as it comes and goes, with the native side's view of the close request.
(() => {
  const ipc = window.__TARVIK_IPC__;
  if (!ipc || window.top !== window) return;
  const report = (r) => ipc.invoke("tarvik_test_report", r);
  const state = () => ipc.invoke("tarvik_test_state");
  const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
  const until = async (test) => {
    for (let i = 0; i < 100; i++) {
      const s = await state();
      if (test(s)) return s;
      await pause(100);
    }
    return state();
  };
  let shown = false;
  const watch = async () => {
    const dialog = document.querySelector(".confirm-dialog-backdrop");
    if (dialog && !shown) {
      shown = true;
      const s = await until((x) => x.pendingClose?.waitingForChoice === true);
      await report({
        prompt: dialog.querySelector(".confirm-dialog-message")?.textContent,
        buttons: Array.from(dialog.querySelectorAll("button"), (b) => b.textContent),
        focused: document.activeElement?.textContent,
        state: s,
      });
    } else if (!dialog && shown) {
      shown = false;
      await report({ gone: await until((x) => x.pendingClose === null) });
    }
  };
  // Keys that reach the prompt, so the test knows each of its presses arrived.
  document.addEventListener("keydown", (e) => {
    if (!document.querySelector(".confirm-dialog-backdrop")) return;
    void report({ key: e.key, focused: document.activeElement?.textContent });
  }, true);
  document.addEventListener("focusin", (e) => {
    if (e.target instanceof HTMLButtonElement) void report({ focus: e.target.textContent });
  });
  addEventListener("load", async () => {
    for (let i = 0; i < 100 && !window.__tarvikE2E; i++) await pause(50);
    if (!window.__tarvikE2E) return report({ error: "the page has no test hook" });
    const data = new Uint8Array(await (await fetch("/sample.pdf")).arrayBuffer());
    await window.__tarvikE2E.open({ name: "changed.pdf", data });
    if (!(await window.__tarvikE2E.revise())) return report({ error: "the document did not change" });
    new MutationObserver(() => void watch()).observe(document.body, { childList: true, subtree: true });
    await report({ ready: true, bridge: typeof window.quenlowPdfDesktop });
  }, { once: true });
})();
