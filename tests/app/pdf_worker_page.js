// Injected at document start into the page of the real window by test_pdf_worker.py, with
// WORKER_URL, PDF_TEXT, PROTECT_FIELDS, FORM_TEXT and FORM_VALUES filled in: starts the
// page's PDF tool worker as the compression tool and sends it a small PDF at once (a
// worker that awaited before listening would lose it), then a second request while the
// first runs; then the same script as the security tool, which is sent one protect
// request at once; then as the forms tool, which inspects a form and fills it.
(() => {
  const ipc = window.__TARVIK_IPC__;
  if (!ipc || window.top !== window) return;
  const pdf = new TextEncoder().encode(PDF_TEXT);
  // PDFs travel back to the test as base64.
  const base64 = (bytes) => {
    let text = "";
    for (let i = 0; i < bytes.length; i += 0x8000) text += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
    return btoa(text);
  };
  const shown = (result) => {
    if (result instanceof Uint8Array) return base64(result);
    if (result && typeof result === "object" && result.bytes instanceof Uint8Array) return { ...result, bytes: base64(result.bytes) };
    return result;
  };
  addEventListener("load", () => {
    const results = { replies: [], protect: [], forms: [] };
    let reported = false;
    const report = (error) => {
      if (reported) return;
      reported = true;
      if (error) results.error = error;
      clearTimeout(timer);
      ipc.invoke("tarvik_test_report", results);
    };
    const timer = setTimeout(() => report("no answer within 60 s"), 60000);
    const start = (name, onReply) => {
      const worker = new Worker(WORKER_URL, { type: "module", name });
      worker.onerror = (e) => report(`${name} worker error: ${e.message}`);
      worker.onmessage = (event) => {
        const r = event.data;
        onReply(worker, { id: r.id, type: r.type, error: r.error, code: r.code, result: shown(r.result) });
      };
      return worker;
    };
    const forms = () => {
      const form = new TextEncoder().encode(FORM_TEXT);
      const worker = start("pdfForms", (w, reply) => {
        results.forms.push(reply);
        if (reply.id === 1) w.postMessage({ id: 2, payload: { type: "apply", bytes: form.slice(), changes: { values: FORM_VALUES } } });
        if (reply.id === 2) {
          w.terminate();
          report();
        }
      });
      worker.postMessage({ id: 1, payload: { type: "inspect", bytes: form.slice() } });
    };
    const protect = () => {
      const worker = start("pdfSecurity", (w, reply) => {
        results.protect.push(reply);
        if (reply.type !== "progress") {
          w.terminate();
          forms();
        }
      });
      worker.postMessage({ id: 1, payload: { type: "protect", bytes: pdf.slice(), ...PROTECT_FIELDS } });
    };
    try {
      const worker = start("pdfCompression", (w, reply) => {
        results.replies.push(reply);
        if (results.replies.some((x) => x.id === 1 && x.type !== "progress") && results.replies.some((x) => x.id === 2)) {
          w.terminate();
          protect();
        }
      });
      worker.postMessage({ id: 1, payload: { bytes: pdf.slice() } });
      worker.postMessage({ id: 2, payload: { bytes: pdf.slice() } });
    } catch (e) {
      report(String(e));
    }
  }, { once: true });
})();
