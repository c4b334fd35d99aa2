// Injected at document start into the page of the real window by test_ocr_worker.py, with
// WORKER_URL and PNG_BASE64 filled in: starts the page's recognition worker, which loads
// tesseract.js's worker, a core and the English data over the program's asset scheme, then
// recognises the PNG; a base on another origin is refused.
(() => {
  const ipc = window.__TARVIK_IPC__;
  if (!ipc || window.top !== window) return;
  addEventListener("load", () => {
    const results = { replies: [] };
    let reported = false;
    const report = (error) => {
      if (reported) return;
      reported = true;
      if (error) results.error = error;
      clearTimeout(timer);
      ipc.invoke("tarvik_test_report", results);
    };
    const timer = setTimeout(() => report("no answer within 120 s"), 120000);
    const base = new URL("/ocr/", location.href).href;
    results.base = base;
    const png = Uint8Array.from(atob(PNG_BASE64), (c) => c.charCodeAt(0));
    const worker = new Worker(WORKER_URL, { type: "module", name: "ocr" });
    worker.onerror = (e) => report(`worker error: ${e.message}`);
    const started = performance.now();
    worker.onmessage = (event) => {
      const r = event.data;
      if (r.type === "progress") return;
      results.replies.push({ id: r.id, type: r.type, error: r.error, result: r.result });
      if (r.id === 1) worker.postMessage({ id: 2, payload: { type: "init", language: "eng", base: "https://elsewhere.invalid/ocr/" } });
      if (r.id === 2) worker.postMessage({ id: 3, payload: { type: "recognize", language: "eng", base, image: png } }, [png.buffer]);
      if (r.id === 3) {
        results.ms = Math.round(performance.now() - started);
        worker.terminate();
        report();
      }
    };
    worker.postMessage({ id: 1, payload: { type: "init", language: "eng", base } });
  });
})();
