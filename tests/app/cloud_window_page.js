// Injected by test_cloud_window.py into the test build of the real page (web/dist-e2e): the
// native menu's account action opens the account dialog; its Cloud files button opens the
// cloud dialog, which connects the detected Dropbox folder, opens a PDF from it into the
// library and saves a copy of it back, all through the real commands.
(() => {
  const ipc = window.__TARVIK_IPC__;
  if (!ipc || window.top !== window) return;
  const report = (r) => ipc.invoke("tarvik_test_report", r);
  const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
  const until = async (what, test, ms = 20000) => {
    for (const end = Date.now() + ms; Date.now() < end; await pause(50)) {
      const value = test();
      if (value) return value;
    }
    throw new Error(`timed out waiting for ${what}: ${document.querySelector(".cloud-dialog, .account-dialog")?.innerText ?? "no dialog"}`);
  };
  const button = (scope, text) =>
    Array.from(document.querySelectorAll(`${scope} button`)).find((b) => b.textContent === text && !b.disabled);
  addEventListener("load", async () => {
    for (let i = 0; i < 200 && !window.__tarvikE2E; i++) await pause(50);
    const hooks = window.__tarvikE2E;
    if (!hooks) return report({ error: "the page has no test hook" });
    const r = {};
    try {
      await hooks.settle();
      window.__tarvikDispatchMenuAction("account");
      r.dropboxRow = (await until("the Dropbox row", () => {
        const text = document.querySelector(".connection-row[data-provider=dropbox] .connection-state")?.textContent;
        return text && text !== "Checking…" ? text : null;
      }));
      (await until("Cloud files", () => button(".account-dialog", "Cloud files"))).click();
      (await until("the Dropbox tab", () => button(".cloud-tabs", "Dropbox"))).click();
      r.detected = (await until("the detected account", () => document.querySelector(".cloud-body")?.innerText.includes("Detected Dropbox accounts") && document.querySelector(".cloud-body").innerText));
      (await until("a connect button", () => document.querySelector(".cloud-body button.primary:not([disabled])"))).click();
      r.connected = (await until("the connection", () => document.querySelector(".cloud-connected")?.textContent));
      const entry = await until("paper.pdf in the list", () => Array.from(document.querySelectorAll(".cloud-entry")).find((e) => e.querySelector(".cloud-entry-name")?.textContent === "paper.pdf"));
      r.entry = { id: entry.dataset.metadataId, badges: Array.from(entry.querySelectorAll(".cloud-badge"), (b) => b.textContent) };
      entry.querySelector("button").click();
      const tab = await until("the opened document", () => hooks.workspace().tabs[0]?.libraryId);
      r.libraryId = tab;
      await hooks.settle();
      // The dialog closes itself once the opened copy is in; opening it again before would be
      // opening the one that is closing.
      await until("the dialog to close", () => !document.querySelector(".cloud-dialog"));
      hooks.openCloudFiles();
      (await until("the Dropbox tab again", () => button(".cloud-tabs", "Dropbox"))).click();
      (await until("the save button", () => document.querySelector(".cloud-save:not([disabled])"))).click();
      r.notice = await until("the saved notice", () => document.querySelector(".cloud-notice")?.textContent);
      r.listed = await until("the saved copy listed", () => {
        const names = Array.from(document.querySelectorAll(".cloud-entry"), (e) => [e.querySelector(".cloud-entry-name").textContent, Array.from(e.querySelectorAll(".cloud-badge"), (b) => b.textContent).join(",")]);
        return names.length >= 2 ? names : null;
      });
    } catch (e) {
      r.error = String(e && e.message ? e.message : e);
    }
    await report(r);
  }, { once: true });
})();
