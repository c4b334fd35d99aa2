// Injected at document start into the page of the real window by test_pdf_worker.py, with
// WORKER_URL and PDF_TEXT filled in: starts the page's PDF tool worker as the compression
// tool and sends it a small PDF at once (a worker that awaited before listening would lose it),
// then a second request while the first runs.
(() => {
  const ipc = window.__TARVIK_IPC__;
  if (!ipc || window.top !== window) return;
  const pdf = new TextEncoder().encode(PDF_TEXT);
  addEventListener("load", () => {
    const results = { replies: [] };
    const report = () => ipc.invoke("tarvik_test_report", results);
    const timer = setTimeout(() => {
      results.error = "no answer within 60 s";
      report();
    }, 60000);
    try {
      const worker = new Worker(WORKER_URL, { type: "module", name: "pdfCompression" });
      worker.onerror = (e) => {
        results.error = "worker error: " + e.message;
        clearTimeout(timer);
        report();
      };
      worker.onmessage = (event) => {
        const r = event.data;
        // The compressed copy travels back to the test as base64.
        let result = r.result;
        if (result && typeof result === "object" && result.bytes instanceof Uint8Array) {
          let text = "";
          for (let i = 0; i < result.bytes.length; i += 0x8000) text += String.fromCharCode(...result.bytes.subarray(i, i + 0x8000));
          result = { ...result, bytes: btoa(text) };
        }
        results.replies.push({ id: r.id, type: r.type, error: r.error, code: r.code, result });
        if (results.replies.some((x) => x.id === 1 && x.type !== "progress") && results.replies.some((x) => x.id === 2)) {
          clearTimeout(timer);
          worker.terminate();
          report();
        }
      };
      worker.postMessage({ id: 1, payload: { bytes: pdf.slice() } });
      worker.postMessage({ id: 2, payload: { bytes: pdf.slice() } });
    } catch (e) {
      results.error = String(e);
      clearTimeout(timer);
      report();
    }
  }, { once: true });
})();
