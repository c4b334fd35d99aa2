#include "shell/ipc.h"

namespace tarvik::shell {

std::string command_not_found(std::string_view command) {
  return "Command " + std::string(command) + " not found";
}

HttpReply to_http(Reply reply) {
  HttpReply out;
  struct Visitor {
    HttpReply& out;
    void operator()(Reply::Json& j) {
      out.content_type = "application/json";
      std::string text = j.value.serialize();
      out.body.assign(text.begin(), text.end());
    }
    void operator()(Reply::JsonText& j) {
      out.content_type = "application/json";
      out.body.assign(j.text.begin(), j.text.end());
    }
    void operator()(Reply::Text& t) {
      out.content_type = "text/plain; charset=utf-8";
      out.body.assign(t.text.begin(), t.text.end());
    }
    void operator()(Reply::Binary& b) {
      out.content_type = "application/octet-stream";
      out.body = std::move(b.bytes);
    }
    void operator()(Reply::Error& e) {
      out.status = 400;
      out.content_type = "text/plain; charset=utf-8";
      out.headers.emplace_back("x-tarvik-error", "1");
      out.body.assign(e.sentence.begin(), e.sentence.end());
    }
  };
  std::visit(Visitor{out}, reply.body);
  return out;
}

std::string_view ipc_entry_script() {
  static constexpr std::string_view kScript = R"JS((() => {
  if (window.__TARVIK_IPC__) return;
  const asText = (e) => (typeof e === "string" ? e : String((e && e.message) || e));
  const decode = async (response) => {
    if (response.headers.get("x-tarvik-error") === "1" || !response.ok) throw await response.text();
    const type = (response.headers.get("content-type") || "").toLowerCase();
    if (type.startsWith("application/json")) return JSON.parse(await response.text());
    if (type.startsWith("text/plain")) return response.text();
    return response.arrayBuffer();
  };
  const invoke = (command, args, options) => {
    const o = options || {};
    const headers = Object.assign({}, o.headers || {});
    let body;
    if (o.body !== undefined && o.body !== null) {
      if (Array.isArray(o.body)) {
        body = JSON.stringify(o.body);
        headers["content-type"] = "application/json";
      } else {
        body = o.body;
        headers["content-type"] = "application/octet-stream";
      }
    } else {
      body = JSON.stringify(args === undefined || args === null ? {} : args);
      headers["content-type"] = "application/json";
    }
    let request;
    try {
      request = fetch("ipc://localhost/" + encodeURIComponent(String(command)), {
        method: "POST", body, headers, cache: "no-store",
      });
    } catch (e) {
      return Promise.reject(asText(e));
    }
    return request.then(decode, (e) => { throw asText(e); });
  };
  Object.defineProperty(window, "__TARVIK_IPC__", {
    value: Object.freeze({ invoke }), writable: false, configurable: false, enumerable: false,
  });
})();
)JS";
  return kScript;
}

}  // namespace tarvik::shell
