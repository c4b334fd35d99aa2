// Injected by test_organiser_window.py and test_batch_window.py into the page's test build: it
// reports where page 1 is drawn, the open context or thumbnail menu's items, the thumbnail
// menu's button, the page organiser (its plan, its page cells and buttons on the screen), the
// batch dialog (its queue and buttons), the focused control, the focused document (pages,
// marks' pages, dirty) and the view's message whenever they change. On "marked.pdf" it first
// puts one comment on page 3, the mark whose page the organiser's test follows.
(() => {
  const ipc = window.__TARVIK_IPC__;
  if (!ipc || window.top !== window) return;
  let last = "";
  let marked = false;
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
  const summary = () => {
    const hooks = window.__tarvikE2E;
    const view = document.querySelector(".document-view:not([hidden])");
    const page = view?.querySelector('.page[data-page-number="1"]');
    const canvas = page?.querySelector(".canvasWrapper canvas");
    const current = hooks?.current?.() ?? null;
    const tab = hooks?.workspace?.().tabs[0] ?? null;
    if (!marked && current && tab?.name === "marked.pdf" && current.pageCount === 3 && hooks.marks?.()) {
      marked = true;
      hooks.marksCall("addComment", 2, [100, 500], "On page three");
    }
    const dialog = document.querySelector(".organize-pages-dialog");
    const organiser = dialog ? hooks.organiser() : null;
    const batchDialog = document.querySelector(".batch-dialog");
    const menu = document.querySelector(".viewer-context-menu, .thumbnail-menu");
    const active = document.activeElement;
    return {
      shown: page && canvas ? { loaded: page.dataset.loaded === "true" && !!page.querySelector(".textLayer span"), rect: rect(canvas) } : null,
      inner: [innerWidth, innerHeight],
      thumbMenu: rect(view?.querySelector(".thumb-menu-button")),
      menu: menu ? Object.fromEntries([...menu.querySelectorAll("[role=menuitem]")].map((m) => [m.querySelector(".menu-label")?.textContent ?? m.textContent, rect(m)])) : null,
      organiser: organiser
        ? {
            order: organiser.plan.map((e) => `${e.page ?? "blank"}${e.rotate ? "@" + e.rotate : ""}`).join(" "),
            selected: organiser.plan.filter((e) => organiser.selected.includes(e.id)).map((e) => e.page),
            capability: organiser.capability,
            error: organiser.error,
            cells: [...dialog.querySelectorAll(".organiser-page")].map((c) => rect(c)),
            buttons: buttons(dialog),
          }
        : null,
      batch: batchDialog
        ? { ...(({ zipBytes: _z, ...state }) => state)(hooks.batch()), buttons: buttons(batchDialog), pages: [...batchDialog.querySelectorAll(".batch-pages")].map((i) => ({ rect: rect(i), value: i.value })) }
        : null,
      focus: active ? `${active.className || active.tagName.toLowerCase()}|${(active.getAttribute("aria-label") ?? active.textContent ?? "").trim().slice(0, 40)}` : "",
      document: current ? { pageCount: current.pageCount, markPages: current.markPages, dirty: current.dirty } : null,
      message: view?.querySelector(".message-bar[role=status]")?.textContent ?? null,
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
