// Start-up failure notice: an error or rejected promise before the application has drawn its
// first screen shows one notice, 2.5 s later, with the first error's detail.
(function () {
  var DELAY_MS = 2500;
  var shown = false;
  var detail = null;

  function lastSegment(file) {
    var path = String(file);
    return path.slice(path.lastIndexOf("/") + 1);
  }

  function reasonText(reason) {
    if (reason && typeof reason === "object") {
      if (reason.message) return String(reason.message);
      if (reason.name) return String(reason.name);
    }
    return String(reason);
  }

  function check() {
    if (shown) return;
    var root = document.getElementById("root");
    if (!root || root.children.length > 0) return;
    shown = true;
    var box = document.createElement("div");
    box.setAttribute("role", "alert");
    box.className = "boot-failure";
    box.style.cssText =
      "max-width:640px;margin:48px auto;padding:24px;font:15px/1.5 system-ui,sans-serif;" +
      "border:1px solid #d8d2c4;border-radius:8px;background:#fffdf8;color:#222";
    var heading = document.createElement("h1");
    heading.textContent = "Tarvik Could Not Start";
    heading.style.cssText = "font-size:20px;margin:0 0 12px";
    var engine = document.createElement("p");
    engine.textContent = "This computer's web engine is missing something Tarvik needs. Updating WebKitGTK usually fixes this.";
    var ask = document.createElement("p");
    ask.textContent = "Please send the lines below to support@tarvik.app so we can help.";
    var pre = document.createElement("pre");
    pre.style.cssText = "white-space:pre-wrap;word-break:break-word;background:#f3efe6;padding:12px;border-radius:6px";
    pre.textContent = String(detail || "").slice(0, 600) + "\n" + navigator.userAgent;
    box.appendChild(heading);
    box.appendChild(engine);
    box.appendChild(ask);
    box.appendChild(pre);
    (document.body || document.documentElement).appendChild(box);
  }

  function schedule(text) {
    if (detail === null) detail = text;
    setTimeout(check, DELAY_MS);
  }

  window.addEventListener("error", function (event) {
    var text = (event && event.message) || "Script error";
    if (event && event.filename) text += " (" + lastSegment(event.filename) + ":" + event.lineno + ")";
    schedule(text);
  });
  window.addEventListener("unhandledrejection", function (event) {
    schedule("Unhandled: " + reasonText(event ? event.reason : undefined));
  });
})();
