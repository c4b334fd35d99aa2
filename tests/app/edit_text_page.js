// Injected by test_edit_text_window.py into the page's test build: it reports where page 1 is
// drawn, the open context menu's items, the edit text dialog (its state, its line boxes, text
// area and buttons on the screen, the confirmation's buttons), the focused document (dirty, and
// an FNV-1a digest of its bytes) whenever they change.
(() => {
  const ipc = window.__TARVIK_IPC__;
  if (!ipc || window.top !== window) return;
  let last = "";
  const rect = (element) => {
    if (!element) return null;
    const r = element.getBoundingClientRect();
    return [r.left, r.top, r.width, r.height].map((v) => Math.round(v));
  };
  const buttons = (root) => {
    const out = {};
    for (const b of root?.querySelectorAll("button") ?? []) {
      const label = b.textContent.trim();
      if (label && !(label in out)) out[label] = { rect: rect(b), disabled: b.disabled };
    }
    return out;
  };
  const digest = (data) => {
    let h = 0x811c9dc5;
    for (const byte of data) h = Math.imul(h ^ byte, 0x01000193) >>> 0;
    return `${data.length}:${h}`;
  };
  const summary = () => {
    const hooks = window.__tarvikE2E;
    const view = document.querySelector(".document-view:not([hidden])");
    const page = view?.querySelector('.page[data-page-number="1"]');
    const canvas = page?.querySelector(".canvasWrapper canvas");
    const current = hooks?.current?.() ?? null;
    const dialog = document.querySelector(".edit-text-dialog");
    const menu = document.querySelector(".viewer-context-menu");
    const area = dialog?.querySelector(".edit-text-area");
    const confirm = document.querySelector(".confirm-dialog");
    return {
      shown: page && canvas ? { loaded: page.dataset.loaded === "true" && !!page.querySelector(".textLayer span"), rect: rect(canvas) } : null,
      inner: [innerWidth, innerHeight],
      menu: menu ? Object.fromEntries([...menu.querySelectorAll("[role=menuitem]")].map((m) => [m.querySelector(".menu-label")?.textContent ?? m.textContent, rect(m)])) : null,
      edit: dialog
        ? {
            ...hooks.editText(),
            boxes: Object.fromEntries([...dialog.querySelectorAll(".edit-text-line")].map((b) => [b.getAttribute("aria-label"), rect(b)])),
            area: area ? { rect: rect(area), length: area.value.length, focused: document.activeElement === area } : null,
            buttons: buttons(dialog),
          }
        : null,
      confirm: confirm ? buttons(confirm) : null,
      document: current ? { dirty: current.dirty, digest: digest(current.data) } : null,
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
