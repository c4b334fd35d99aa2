// Injected by test_tab_switch_window.py into the page's test build: it reports the focused
// document's name, where the tabs, the left bar's Pages button, page 1 and the first thumbnails
// are on the page, and whether page 1 and each of those thumbnails are drawn, whenever any of
// that changes.
(() => {
  const ipc = window.__TARVIK_IPC__;
  if (!ipc || window.top !== window) return;
  const rect = (element) => {
    if (!element) return null;
    const r = element.getBoundingClientRect();
    return [r.left, r.top, r.width, r.height].map((v) => Math.round(v));
  };
  let last = "";
  const summary = () => {
    const view = document.querySelector(".document-view:not([hidden])");
    const page = view?.querySelector('.page[data-page-number="1"]');
    const canvas = page?.querySelector(".canvasWrapper canvas");
    const thumbs = Array.from(view?.querySelectorAll(".thumb") ?? [])
      .filter((t) => Number(t.dataset.thumbPage) <= 4)
      .map((t) => {
        const c = t.querySelector("canvas");
        return { page: Number(t.dataset.thumbPage), rect: rect(c), drawn: c.width > 1 };
      })
      .sort((a, b) => a.page - b.page);
    return {
      title: document.title,
      inner: [innerWidth, innerHeight],
      tabs: Array.from(document.querySelectorAll(".document-tab")).map((t) => ({ name: t.querySelector(".tab-name")?.textContent ?? "", rect: rect(t) })),
      pagesButton: rect(view?.querySelector(".left-rail button")),
      page: canvas ? { loaded: page.dataset.loaded === "true" && !page.querySelector(".loadingIcon:not(.notVisible)"), rect: rect(canvas) } : null,
      thumbs,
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
