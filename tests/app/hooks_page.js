// Injected at document start by test_page_hooks.py into a page that has no hooks of its own.
// It stands in for the page's side of the menu and opened-file hooks and reports what reaches
// it; the test's key presses drive it through the native menu.
(() => {
  const ipc = window.__TARVIK_IPC__;
  if (!ipc || window.top !== window) return;
  const report = (r) => ipc.invoke("tarvik_test_report", r);
  const state = () => ipc.invoke("tarvik_test_state");
  const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
  const menu = [];
  const keys = [];
  let hookCalls = 0;
  let drained = false;

  // Navigations the guard must stop: the page stays where it is.
  async function navigations() {
    const out = [];
    for (const address of ["https://example.test/away?q=1", "http://example.test/plain", "mailto:someone@example.test",
                           "file:///etc/hostname", "ftp://example.test/f"]) {
      location.href = address;
      await pause(400);
      out.push([address, location.href]);
    }
    return out;
  }

  const actions = {
    // The first Ctrl+S: the state after the early drop, then the page's first drain.
    save: async () => {
      if (drained) return report({ menu: [...menu], hookCalls, state: await state(), field: field.value, keys });
      const before = await state();
      drained = true;
      const first = await ipc.invoke("tarvik_drain_open_files");
      await report({ menu: [...menu], hookCalls, before, first });
    },
    info: async () => report({ navigations: await navigations() }),
  };

  window.__tarvikDispatchMenuAction = (id) => {
    menu.push(id);
    const action = actions[id];
    if (action) action().catch((e) => report({ error: String(e) }));
  };
  window.__tarvikOnNativeOpenFile = async () => {
    hookCalls += 1;
    const records = await ipc.invoke("tarvik_drain_open_files");
    await report({ opened: records, hookCalls });
  };

  const field = document.createElement("input");
  field.id = "field";
  document.addEventListener("keydown", (e) => {
    if (e.ctrlKey) keys.push("ctrl+" + e.key.toLowerCase());
  }, true);
  addEventListener("load", async () => {
    document.body.prepend(field);
    field.focus();
    await report({ loaded: true, focused: document.activeElement === field });
  }, { once: true });
})();
