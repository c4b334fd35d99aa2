// Injected by test_page_storage.py into the test build of the real page (web/dist-e2e): before
// a restart it stores a document, notes and a snapshot through the page's own storage; after
// it, it reports what the page reads back. PHASE and EXPECTED are filled in by the test.
(() => {
  const ipc = window.__TARVIK_IPC__;
  if (!ipc || window.top !== window) return;
  const report = (r) => ipc.invoke("tarvik_test_report", r);
  const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
  addEventListener("load", async () => {
    for (let i = 0; i < 200 && !window.__tarvikE2E; i++) await pause(50);
    const hooks = window.__tarvikE2E;
    if (!hooks) return report({ error: "the page has no test hook" });
    try {
      await hooks.settle();
      if (PHASE === "write") await report({ written: await hooks.storage.write() });
      else await report({ checked: await hooks.storage.check(EXPECTED) });
    } catch (e) {
      await report({ error: String(e && e.message ? e.message : e) });
    }
  }, { once: true });
})();
