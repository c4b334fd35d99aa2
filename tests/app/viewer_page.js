// Injected by test_viewer.py into the page's test build: it reports the focused viewer's state,
// its find, and where the page being read is drawn (its canvas, in page pixels) whenever any of
// them changes.
(() => {
  const ipc = window.__TARVIK_IPC__;
  if (!ipc || window.top !== window) return;
  let last = "";
  const summary = () => {
    const hooks = window.__tarvikE2E;
    const viewer = hooks?.viewer?.() ?? null;
    const find = hooks?.find?.() ?? null;
    let shown = null;
    if (viewer) {
      const page = document.querySelector(`.document-view:not([hidden]) .page[data-page-number="${viewer.page}"]`);
      const canvas = page?.querySelector(".canvasWrapper canvas");
      if (page && canvas) {
        const r = canvas.getBoundingClientRect();
        shown = {
          page: viewer.page,
          loaded: page.dataset.loaded === "true" && !page.querySelector(".loadingIcon:not(.notVisible)"),
          rect: [r.left, r.top, r.width, r.height].map((v) => Math.round(v * 100) / 100),
        };
      }
    }
    const active = document.querySelector(".document-view:not([hidden]) .quenlow-search-highlight-band.is-active");
    let band = null;
    if (active) {
      const r = active.getBoundingClientRect();
      const style = getComputedStyle(active);
      // The page the band lies on, and where that page's canvas is drawn.
      const holder = active.closest(".page");
      const drawnAt = holder?.querySelector(".canvasWrapper canvas")?.getBoundingClientRect();
      band = { rect: [r.left, r.top, r.width, r.height].map((v) => Math.round(v * 100) / 100), background: style.backgroundColor, visibility: style.visibility, opacity: style.opacity,
        direct: document.querySelector(".document-view:not([hidden]) .viewer-container")?.hasAttribute("data-direct-search") ?? false,
        page: Number(holder?.dataset.pageNumber ?? 0),
        canvas: drawnAt ? [drawnAt.left, drawnAt.top, drawnAt.width, drawnAt.height].map((v) => Math.round(v * 100) / 100) : null };
    }
    const field = document.querySelector(".find-box input");
    return { viewer, find, shown, inner: [innerWidth, innerHeight], dpr: devicePixelRatio, findBox: field !== null, query: field?.value ?? null, band };
  };
  const send = () => {
    const text = JSON.stringify(summary());
    if (text === last) return;
    last = text;
    void ipc.invoke("tarvik_test_report", JSON.parse(text));
  };
  addEventListener("load", () => setInterval(send, 150), { once: true });
})();
