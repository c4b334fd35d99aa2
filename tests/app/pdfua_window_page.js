// Injected by test_pdfua_window.py into the page's test build: it reports the open tool
// dialog (with its audit's passed checks), the document tabs, the audit's summary line and
// where the controls the test clicks are (scrolled into view), whenever any of them changes.
(() => {
  const ipc = window.__TARVIK_IPC__;
  if (!ipc || window.top !== window) return;
  let last = "";
  const centre = (element) => {
    if (!element) return null;
    // The dialog scrolls when the window is short: bring the control into view, as a user would.
    let r = element.getBoundingClientRect();
    if (r.top < 0 || r.bottom > window.innerHeight) {
      element.scrollIntoView({ block: "nearest" });
      r = element.getBoundingClientRect();
    }
    return r.width > 0 ? [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)] : null;
  };
  const button = (text) => Array.from(document.querySelectorAll("button")).find((b) => b.textContent.trim() === text && !b.disabled);
  setInterval(() => {
    const hooks = window.__tarvikE2E;
    if (!hooks) return;
    const summary = {
      dialog: hooks.dialog(),
      tabs: hooks.workspace().tabs.length,
      summary: document.querySelector(".pdfua-summary")?.textContent ?? null,
      inner: [window.innerWidth, window.innerHeight],
      at: {
        convert: centre(button("Convert")),
        pdfua: centre(button("PDF/UA accessibility")),
        prepare: centre(button("Prepare PDF/UA copy")),
        save: centre(button("Save PDF/UA copy")),
      },
    };
    const text = JSON.stringify(summary);
    if (text === last) return;
    last = text;
    void ipc.invoke("tarvik_test_report", summary);
  }, 150);
})();
