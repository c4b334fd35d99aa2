/*
 * Checks the two pure steps of the AI bridge, the request check and the status split, from tables
 * of inputs and expected results. No process or network is involved. Each failure message names
 * the input, so a broken row can be found without a debugger.
 */
#include "main/ai_bridge.h"

#include <gtest/gtest.h>

namespace tarvik::app {
namespace {

TEST(AiEndpoint, IsNormalisedAndLoopbackOnlyWithAnExplicitPort) {
  struct Case {
    const char* url;
    const char* method;
    const char* expected;  // "loopback URL", "remote URL" or the sentence
  };
  // The rows cover trimming, upper and lower case, default ports and host forms. Port 443 vanishes
  // from an https address, while port 80 on http leaves no explicit port and so fails the loopback
  // rule.
  const Case cases[] = {
      {" HTTP://LocalHost:11434/v1/chat ", "post", "loopback http://localhost:11434/v1/chat"},
      {"http://[::1]:8080/x", "GET", "loopback http://[::1]:8080/x"},
      {"http://127.0.0.1:1234", "Get ", "loopback http://127.0.0.1:1234/"},
      {"https://API.example.test:443/v1/x y", "POST", "remote https://api.example.test/v1/x%20y"},
      {"https://10.0.0.1:8443/", "POST", "remote https://10.0.0.1:8443/"},
      {"http://localhost:80/", "POST", "Disallowed AI endpoint"},
      {"http://0x7f.1:8080/", "POST", "loopback http://127.0.0.1:8080/"},  // the parsed host counts
      {"http://localhost.:8080/", "POST", "Disallowed AI endpoint"},
      {"https://:secret@example.test/", "POST", "Disallowed AI endpoint"},
      {"file:///etc/passwd", "GET", "Disallowed AI endpoint"},
      {"", "GET", "Disallowed AI endpoint"},
      {"https://example.test/", "DELETE", "Unsupported request method"},
      {"https://example.test/", "", "Unsupported request method"},
  };
  for (const Case& c : cases) {
    auto r = check_ai_request(c.url, c.method);
    // Folds all three outcomes into one text, so a wrong loopback flag fails the comparison just
    // as a wrong address does.
    std::string got = r.ok() ? (r->loopback ? "loopback " : "remote ") + r->url : r.error();
    EXPECT_EQ(got, c.expected) << c.url;
  }
}

TEST(AiStatusMarker, SplitsAtTheLastMarker) {
  // 65536 is one more than the status type holds, so it reads as 0 with the body still cut at the
  // marker.
  const std::pair<const char*, std::pair<uint16_t, const char*>> cases[] = {
      {"body\n__TARVIK_HTTP_STATUS__:200", {200, "body"}},
      {"a\n__TARVIK_HTTP_STATUS__:500\n__TARVIK_HTTP_STATUS__: +201 \n", {201, "a\n__TARVIK_HTTP_STATUS__:500"}},
      {"x\n__TARVIK_HTTP_STATUS__:abc", {0, "x"}},
      {"x\n__TARVIK_HTTP_STATUS__:65536", {0, "x"}},
      {"no marker", {0, "no marker"}},
  };
  for (const auto& [output, expected] : cases) {
    auto [status, body] = split_status_marker(output);
    EXPECT_EQ(status, expected.first) << output;
    EXPECT_EQ(body, expected.second) << output;
  }
}

}  // namespace
}  // namespace tarvik::app
