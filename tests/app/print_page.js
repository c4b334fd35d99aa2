// Injected by test_print_window.py into the page's test build: it reports the tabs, the print
// dialog and the document's notice whenever they change, and presses the dialog's Print once
// its copy is ready with Tarvik_PDF chosen (`pressed` is the printer chosen then).
(() => {
  const ipc = window.__TARVIK_IPC__;
  if (!ipc || window.top !== window) return;
  let last = "";
  let pressed = "";
  setInterval(() => {
    const hooks = window.__tarvikE2E;
    if (!hooks) return;
    const print = hooks.print();
    const chosen = document.querySelector(".print-dialog select")?.value ?? "";
    const button = Array.from(document.querySelectorAll(".print-dialog button")).find((b) => b.textContent === "Print");
    if (!pressed && print.open && !print.building && print.copy && chosen === "Tarvik_PDF" && button && !button.disabled) {
      pressed = chosen;
      button.click();
    }
    const summary = {
      tabs: hooks.workspace().tabs.length,
      print: { open: print.open, building: print.building, printing: print.printing, sheets: print.copy?.sheets ?? 0, message: print.message },
      chosen,
      pressed,
      notice: document.querySelector(".error-bar span")?.textContent ?? "",
    };
    const text = JSON.stringify(summary);
    if (text === last) return;
    last = text;
    void ipc.invoke("tarvik_test_report", summary);
  }, 150);
})();
