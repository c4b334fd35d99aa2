// Shows the running version when the page is inside the desktop program.
(() => {
  const ipc = window.__TARVIK_IPC__;
  if (!ipc) return;
  ipc.invoke("tarvik_app_info").then(
    (info) => { document.getElementById("version").textContent = "Version " + info.version; },
    () => {},
  );
})();
