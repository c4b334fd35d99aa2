// Injected at document start by test_big_body.py: a 50 MB raw body through the real
// channel and worker staging, and back as a framed reply, while the host's timer ticks.
(() => {
  const ipc = window.__TARVIK_IPC__;
  if (!ipc || window.top !== window) return;
  addEventListener("load", async () => {
    const r = {};
    try {
      const size = 50 * 1024 * 1024;
      const data = new Uint8Array(size);
      for (let i = 0; i < size; i++) data[i] = (i * 31 + 7) & 255;
      await ipc.invoke("tarvik_test_ticker", { action: "start" });
      const started = performance.now();
      const reply = new Uint8Array(await ipc.invoke("tarvik_test_echo_framed", null, { body: data }));
      r.ms = Math.round(performance.now() - started);
      r.ticker = await ipc.invoke("tarvik_test_ticker", { action: "stop" });
      const n = (reply[0] | (reply[1] << 8) | (reply[2] << 16) | (reply[3] << 24)) >>> 0;
      r.headerLength = n;
      r.header = JSON.parse(new TextDecoder().decode(reply.subarray(4, 4 + n)));
      const file = reply.subarray(4 + n);
      r.length = file.length;
      r.firstMismatch = -1;
      for (let i = 0; i < file.length; i++) {
        if (file[i] !== ((i * 31 + 7) & 255)) { r.firstMismatch = i; break; }
      }
    } catch (e) {
      r.error = String(e);
    }
    await ipc.invoke("tarvik_test_report", r);
  }, { once: true });
})();
