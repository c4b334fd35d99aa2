#include "shell/ipc.h"

#include <gtest/gtest.h>

namespace tarvik::shell {
namespace {

std::string body_text(const HttpReply& r) { return std::string(r.body.begin(), r.body.end()); }

TEST(IpcReplies, WireForms) {
  JsonValue obj = JsonValue::object();
  obj.append("b", 1);
  obj.append("a", "x");
  struct Case {
    Reply reply;
    int status;
    std::string type;
    std::string body;
    bool error_header;
  };
  Case cases[] = {
      {Reply::json(obj), 200, "application/json", R"({"b":1,"a":"x"})", false},
      {Reply::null(), 200, "application/json", "null", false},
      {Reply::json_text(R"({"ok":true})"), 200, "application/json", R"({"ok":true})", false},
      {Reply::text(R"({"saved":true})"), 200, "text/plain; charset=utf-8", R"({"saved":true})", false},
      {Reply::bytes(Bytes{0, 1, 255}), 200, "application/octet-stream", std::string("\0\1\xff", 3), false},
      {Reply::error("Expected file bytes."), 400, "text/plain; charset=utf-8", "Expected file bytes.", true},
  };
  for (Case& c : cases) {
    HttpReply http = to_http(std::move(c.reply));
    EXPECT_EQ(http.status, c.status);
    EXPECT_EQ(http.content_type, c.type);
    EXPECT_EQ(body_text(http), c.body);
    bool has_error_header = false;
    for (const auto& [n, v] : http.headers) has_error_header |= n == "x-tarvik-error" && v == "1";
    EXPECT_EQ(has_error_header, c.error_header) << c.body;
  }
}

}  // namespace
}  // namespace tarvik::shell
