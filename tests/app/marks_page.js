// Injected by test_marks_window.py into the page's test build: it reports where the page being
// read is drawn, the editing tool armed on it, the text of the text box being typed in, the
// focused document's marks, and the view's message whenever they change.
(() => {
  const ipc = window.__TARVIK_IPC__;
  if (!ipc || window.top !== window) return;
  let last = "";
  const summary = () => {
    const hooks = window.__tarvikE2E;
    const viewer = hooks?.viewer?.() ?? null;
    let shown = null;
    const page = document.querySelector('.document-view:not([hidden]) .page[data-page-number="1"]');
    const canvas = page?.querySelector(".canvasWrapper canvas");
    if (page && canvas) {
      const r = canvas.getBoundingClientRect();
      shown = {
        loaded: page.dataset.loaded === "true" && !!page.querySelector(".textLayer span"),
        rect: [r.left, r.top, r.width, r.height].map((v) => Math.round(v * 100) / 100),
      };
    }
    // pdf.js marks its editor layer with the armed tool ("inkEditing", "freetextEditing").
    const layer = page?.querySelector(".annotationEditorLayer");
    const mode = ["ink", "freetext"].find((m) => layer?.classList.contains(`${m}Editing`)) ?? null;
    const active = document.activeElement;
    const typing = active instanceof HTMLElement && active.isContentEditable && active.closest(".freeTextEditor") ? active.innerText.trim() : null;
    const marks = hooks?.marks?.() ?? null;
    return {
      ready: viewer !== null,
      shown,
      inner: [innerWidth, innerHeight],
      mode,
      typing,
      marks: marks ? marks.marks.map((m) => ({ id: m.id, type: m.type, text: m.text, deleted: m.deleted })) : null,
      message: document.querySelector(".document-view:not([hidden]) .message-bar[role=status]")?.textContent ?? null,
      error: document.querySelector(".document-view:not([hidden]) .error-bar span")?.textContent ?? null,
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
