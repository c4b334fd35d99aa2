// Injected by test_ai_window.py into the page's test build, after a line that sets
// window.__aiWindowTest (the fakes' addresses, the keys, the question). Seeds a connection
// record holding a stray key, watches every web storage and IndexedDB write for the keys,
// then asks the bridge's `ai` member: the status (which hands the stray key over), the local
// listing, a local question, one to the other service once its key is saved, and one to
// ChatGPT after signing in.
(() => {
  const ipc = window.__TARVIK_IPC__;
  const cfg = window.__aiWindowTest;
  if (!ipc || !cfg || window.top !== window) return;
  const report = (summary) => void ipc.invoke("tarvik_test_report", summary);
  const keys = [cfg.strayKey, cfg.key];
  const token = new RegExp(cfg.tokenPattern);
  const leaks = [];
  let writes = 0;
  const look = (where, value) => {
    writes++;
    let text;
    try {
      text = typeof value === "string" ? value : JSON.stringify(value, (_k, v) => (ArrayBuffer.isView(v) || v instanceof ArrayBuffer || v instanceof Blob ? "[bytes]" : v));
    } catch {
      text = String(value);
    }
    if (keys.some((k) => String(text).includes(k)) || token.test(String(text))) leaks.push(where);
  };

  const realSet = Storage.prototype.setItem;
  // What an earlier version left behind: the key inside the record.
  realSet.call(localStorage, "tarvikv2:other-ai", JSON.stringify({ baseUrl: cfg.otherBase, model: cfg.otherModel, apiKey: cfg.strayKey }));
  Storage.prototype.setItem = function (name, value) {
    look("setItem " + name, String(name) + "=" + String(value));
    return realSet.call(this, name, value);
  };
  for (const [proto, method] of [
    [IDBObjectStore.prototype, "put"],
    [IDBObjectStore.prototype, "add"],
    [IDBCursor.prototype, "update"],
  ]) {
    const real = proto[method];
    proto[method] = function (...args) {
      look("indexedDB " + method, args);
      return real.apply(this, args);
    };
  }

  const wait = async (what, test, ms = 60000) => {
    const end = Date.now() + ms;
    for (;;) {
      const value = test();
      if (value) return value;
      if (Date.now() > end) throw new Error(`no ${what}`);
      await new Promise((resolve) => setTimeout(resolve, 50));
    }
  };

  (async () => {
    const events = [];
    try {
      const ai = (await wait("desktop bridge", () => window.quenlowPdfDesktop)).ai;
      const hooks = await wait("test hooks", () => window.__tarvikE2E);
      await hooks.settle();
      ai.onEvent((event) => events.push(event));
      const ended = (id) => wait(`end of ${id}`, () => events.some((e) => e.id === id && (e.type === "done" || e.type === "error")));
      const status = await ai.status();
      const record = localStorage.getItem("tarvikv2:other-ai");
      const listed = await ai.localModels();
      const question = { document: cfg.document, messages: cfg.messages };
      const accepted = [await ai.ask({ id: "local-1", provider: "local", model: "", ...question })];
      await ended("local-1");
      const saved = await ai.saveOther({ baseUrl: cfg.otherBase, model: cfg.otherModel, apiKey: cfg.key });
      accepted.push(await ai.ask({ id: "other-1", provider: "other", ...question }));
      await ended("other-1");
      // Anything late would land before this third answer's end.
      accepted.push(await ai.ask({ id: "local-2", provider: "local", model: listed.models[0]?.id ?? "", ...question }));
      await ended("local-2");
      const signIn = await ai.signInChatGPT();
      accepted.push(await ai.ask({ id: "chatgpt-1", provider: "chatgpt", model: cfg.chatgptModel, ...question }));
      await ended("chatgpt-1");
      const storage = {};
      for (let i = 0; i < localStorage.length; i++) storage[localStorage.key(i)] = localStorage.getItem(localStorage.key(i));
      for (let i = 0; i < sessionStorage.length; i++) storage["session " + sessionStorage.key(i)] = sessionStorage.getItem(sessionStorage.key(i));
      report({ status, record, listed, accepted, saved, signIn, events, storage, writes, leaks });
    } catch (error) {
      report({ error: String(error), events, leaks });
    }
  })();
})();
