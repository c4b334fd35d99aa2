// Injected at document start into the page of the real window by test_window.py.
(() => {
  const ipc = window.__TARVIK_IPC__;
  if (!ipc || window.top !== window) return;
  const results = { ipc: typeof ipc.invoke };
  const settle = (p) => p.then((v) => ({ ok: v }), (e) => ({ err: e }));
  // At once, before any script of the page could drain the queue itself.
  const drains = (async () => {
    results.first = await ipc.invoke("tarvik_drain_open_files");
    results.second = await ipc.invoke("tarvik_drain_open_files");
  })();
  const resized = () => new Promise((resolve) => {
    const done = () => { clearTimeout(timer); setTimeout(resolve, 300); };
    const timer = setTimeout(() => { removeEventListener("resize", done); resolve(); }, 5000);
    addEventListener("resize", done, { once: true });
  });
  addEventListener("load", async () => {
    try {
      await drains;
      results.info = await ipc.invoke("tarvik_app_info");
      results.nope = await settle(ipc.invoke("tarvik_nope"));
      results.copyJson = await settle(ipc.invoke("tarvik_copy_png", null, { body: [256] }));
      results.copyRaw = await settle(ipc.invoke("tarvik_copy_png", null, { body: new Uint8Array([0, 255]) }));
      results.argError = await settle(ipc.invoke("tarvik_set_fullscreen", { enabled: "no" }));
      results.framed = await settle(ipc.invoke("tarvik_share_to", null, { body: new Uint8Array([0, 0, 0]) }));
      const root = await fetch("/");
      results.root = [root.status, root.headers.get("content-type"), (await root.text()).includes("<")];
      const retry = await fetch("/index");
      results.retry = [retry.status, retry.headers.get("content-type")];
      results.missing = (await fetch("/no/such/file.js")).status;
      results.size = [innerWidth, innerHeight];
      results.fullscreen = await ipc.invoke("tarvik_get_fullscreen");
      results.maximize = await ipc.invoke("tarvik_toggle_maximize");
      await resized();
      results.maximizedSize = [innerWidth, innerHeight];
      results.restore = await ipc.invoke("tarvik_toggle_maximize");
      await resized();
      results.restoredSize = [innerWidth, innerHeight];
      await ipc.invoke("tarvik_set_fullscreen", { enabled: true });
      await resized();
      results.fullscreenOn = [await ipc.invoke("tarvik_get_fullscreen"), innerWidth, innerHeight];
      await ipc.invoke("tarvik_set_fullscreen", { enabled: false });
      await resized();
      results.fullscreenOff = [await ipc.invoke("tarvik_get_fullscreen"), innerWidth, innerHeight];
    } catch (e) {
      results.error = String(e);
    }
    await ipc.invoke("tarvik_test_report", results);
  }, { once: true });
})();
