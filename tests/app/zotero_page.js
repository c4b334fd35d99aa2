// Injected by test_zotero_window.py into the page's test build: opens the Zotero dialog,
// opens the first result's PDF, saves the document back to Zotero from the menu action,
// and reports what it saw (or the step that did not come).
(() => {
  const ipc = window.__TARVIK_IPC__;
  if (!ipc || window.top !== window) return;
  const report = (summary) => void ipc.invoke("tarvik_test_report", summary);
  const wait = async (what, test, ms = 60000) => {
    const end = Date.now() + ms;
    for (;;) {
      const value = test();
      if (value) return value;
      if (Date.now() > end) throw new Error(`no ${what}`);
      await new Promise((resolve) => setTimeout(resolve, 100));
    }
  };
  (async () => {
    try {
      const hooks = await wait("test hooks", () => window.__tarvikE2E);
      await hooks.settle();
      hooks.action("zoteroOpen");
      const open = await wait("result to open", () => document.querySelector('.zotero-result[data-item="ITEM0001"] button:not([disabled])'));
      const results = document.querySelectorAll(".zotero-result").length;
      const tooltip = document.querySelector(".zotero-button")?.getAttribute("data-tooltip") ?? "";
      open.click();
      await wait("opened tab", () => hooks.workspace().tabs.length === 1);
      await hooks.settle();
      await wait("loaded document", () => (hooks.current()?.pageCount ?? 0) > 0);
      const names = hooks.workspace().tabs.map((t) => t.name);
      const data = hooks.current().data;
      hooks.action("zoteroSave");
      const message = await wait("save notice", () => document.querySelector(".message-bar")?.textContent || document.querySelector(".error-bar span")?.textContent);
      report({ results, tooltip, names, bytes: data.length, message, linked: document.querySelector(".zotero-button")?.getAttribute("data-tooltip") ?? "" });
    } catch (error) {
      report({ error: String(error), alert: document.querySelector(".error-bar span")?.textContent ?? "" });
    }
  })();
})();
