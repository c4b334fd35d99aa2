// Injected by bench/viewer_window.py into both pages (ours and the bare one): it times page 1,
// the last page after End, and the longest stretch the main thread stayed busy while 200 pages
// scroll past, and reports each phase through the test report command.
(() => {
  const ipc = window.__TARVIK_IPC__;
  if (!ipc || window.top !== window) return;
  const report = (value) => void ipc.invoke("tarvik_test_report", value);
  const scope = () => (document.querySelector(".document-view") ? ".document-view:not([hidden]) " : "");
  const drawn = (n) => document.querySelector(`${scope()}.pdfViewer .page[data-page-number="${n}"][data-loaded="true"] canvas`) !== null;
  const until = (test) =>
    new Promise((done) => {
      const look = () => (test() ? done() : requestAnimationFrame(look));
      look();
    });
  let endAt = null;
  addEventListener(
    "keydown",
    (event) => {
      if (event.key !== "End" || endAt !== null) return;
      endAt = performance.now();
      // The bare page has no key handling of its own: End there is the viewer's last page.
      if (window.bareLast) window.bareLast();
    },
    true,
  );

  // The longest gap between zero-delay timer callbacks: how long the thread was busy at a stretch.
  const watchGaps = () => {
    let longest = 0;
    let last = performance.now();
    let on = true;
    const tick = () => {
      const now = performance.now();
      longest = Math.max(longest, now - last);
      last = now;
      if (on) setTimeout(tick, 0);
    };
    setTimeout(tick, 0);
    return () => {
      on = false;
      return longest;
    };
  };

  addEventListener(
    "load",
    async () => {
      // Milestones on the way to page 1: the document's view exists (ours only), its pages are laid out.
      const marks = {};
      const watch = (name, test) => until(test).then(() => (marks[name] = Math.round(performance.now())));
      void watch("view", () => document.querySelector(".document-view") !== null);
      void watch("pages", () => document.querySelector(`${scope()}.pdfViewer .page`) !== null);
      await until(() => drawn(1));
      report({ phase: "first", first: performance.now(), marks });
      await until(() => endAt !== null && drawn(document.querySelectorAll(`${scope()}.pdfViewer .page`).length));
      const last = performance.now() - endAt;
      await new Promise((r) => setTimeout(r, 1000));
      const container = document.querySelector(`${scope()}.viewer-container`) ?? document.getElementById("viewerContainer");
      container.scrollTop = 0;
      await new Promise((r) => setTimeout(r, 500));
      const stop = watchGaps();
      const pageHeight = (document.querySelector(`${scope()}.pdfViewer .page`)?.offsetHeight ?? 1000) + 10;
      for (let i = 0; i < 200; i++) {
        container.scrollTop += pageHeight;
        await new Promise((r) => requestAnimationFrame(() => setTimeout(r, 16)));
      }
      await new Promise((r) => setTimeout(r, 1000));
      report({ phase: "done", last, longest: stop(), pages: document.querySelectorAll(`${scope()}.pdfViewer .page`).length });
    },
    { once: true },
  );
})();
