// Injected at document start by test_file_dialogs.py into the real page: once the page has
// its desktop bridge, listens for opened files and reports each one (name, bytes as base64,
// handle, version); the test then presses Ctrl+O and drives the native dialog.
(() => {
  const ipc = window.__TARVIK_IPC__;
  if (!ipc || window.top !== window) return;
  const report = (r) => ipc.invoke("tarvik_test_report", r);
  const base64 = (bytes) => {
    let text = "";
    for (let i = 0; i < bytes.length; i += 0x8000) text += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
    return btoa(text);
  };
  const started = Date.now();
  const timer = setInterval(() => {
    const bridge = window.quenlowPdfDesktop;
    if (!bridge || typeof bridge.onOpenFile !== "function" || typeof window.__tarvikDispatchMenuAction !== "function") {
      if (Date.now() - started > 60000) {
        clearInterval(timer);
        report({ error: "the page installed no desktop bridge within 60 s" });
      }
      return;
    }
    clearInterval(timer);
    bridge.onOpenFile((name, bytes, background, details) => {
      report({ opened: { name, bytes: base64(bytes), background, handle: details.fileHandle ?? null, version: details.fileVersion } });
    });
    report({ ready: true });
  }, 100);
})();
