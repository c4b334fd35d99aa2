// Injected by test_keys_window.py into the page's test build: it reports where page 1 is drawn,
// the viewer's selection and scroll position, the armed tool and the marks, the comment box and
// its controls, whether Settings is open and the window's inner size, whenever they change.
(() => {
  const ipc = window.__TARVIK_IPC__;
  if (!ipc || window.top !== window) return;
  let last = "";
  const rect = (element) => {
    if (!element) return null;
    const r = element.getBoundingClientRect();
    return [r.left, r.top, r.width, r.height].map((v) => Math.round(v * 100) / 100);
  };
  const summary = () => {
    const hooks = window.__tarvikE2E;
    const details = hooks?.viewerDetails?.() ?? null;
    const view = document.querySelector(".document-view:not([hidden])");
    const page = view?.querySelector('.page[data-page-number="1"]');
    const canvas = page?.querySelector(".canvasWrapper canvas");
    const marks = hooks?.marks?.() ?? null;
    const box = view?.querySelector(".comment-box textarea");
    return {
      ready: details?.ready === true,
      shown: page && canvas ? { loaded: page.dataset.loaded === "true" && !!page.querySelector(".textLayer span"), rect: rect(canvas) } : null,
      inner: [innerWidth, innerHeight],
      selection: details?.selection?.text ?? null,
      scrollTop: view?.querySelector(".viewer-container")?.scrollTop ?? null,
      tool: marks?.tool ?? null,
      marks: marks ? marks.marks.map((m) => ({ type: m.type, note: m.note, deleted: m.deleted })) : null,
      textBoxes: view ? view.querySelectorAll(".freeTextEditor").length : 0,
      commentTool: rect(view?.querySelector(".annotate-bar [data-tool=comment]")),
      commentBox: box ? box.value : null,
      commentSave: rect(view?.querySelector(".comment-box button[type=submit]")),
      settings: document.querySelector('[role=dialog][aria-label="Settings"]') !== null,
      settingsClose: rect(document.querySelector('[role=dialog][aria-label="Settings"] .confirm-dialog-buttons button')),
    };
  };
  const send = () => {
    const text = JSON.stringify(summary());
    if (text === last) return;
    last = text;
    void ipc.invoke("tarvik_test_report", JSON.parse(text));
  };
  addEventListener("load", () => setInterval(send, 150), { once: true });
})();
