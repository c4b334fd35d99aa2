/*
 * Checks version comparison, the host rule and the status built from a release list, all with
 * literal input and made-up hosts. No test fetches a list: the JSON goes straight into
 * update_status. The expected states depend on the running version being 2.1.17.
 */
#include "main/updates.h"

#include <gtest/gtest.h>

namespace tarvik::app {
namespace {

// Pieces compare as numbers, so 2.10.0 beats 2.9.9. A piece that is not a number counts as 0, and
// so does one past 64 bits: the last two rows sit on either side of that limit.
TEST(CompareVersions, NumbersPieceByPiece) {
  struct Case {
    const char* a;
    const char* b;
    int expected;
  };
  const Case cases[] = {
      {"2.10.0", "2.9.9", 1},
      {"2.1.17", "2.1.17", 0},
      {"2.1.17.1", "2.1.17", 0},
      {"2.1.18", "2.1.17", 1},
      {"2.1", "2.1.0", 0},
      {"2.1.0-beta", "2.1", 0},
      {"+3.0.0", "3", 0},
      {"1.x.5", "1.0.5", 0},
      {"2.1.16", "2.1.17", -1},
      {"", "0.0.0", 0},
      {"3..1", "3.0.1", 0},
      {"2.18446744073709551615", "2.18446744073709551614", 1},
      {"2.18446744073709551616", "2.0", 0},  // does not fit in 64 bits
  };
  for (const Case& c : cases) {
    EXPECT_EQ(compare_versions(c.a, c.b), c.expected) << c.a << " vs " << c.b;
    // Swapping the arguments must flip the sign; an expected 0 stays 0.
    EXPECT_EQ(compare_versions(c.b, c.a), -c.expected) << c.b << " vs " << c.a;
  }
}

ServiceEndpoints endpoints() {
  ServiceEndpoints e;
  e.download_page = "https://product.test/pdf/download/";
  e.allowed_hosts = {"product.test", "www.product.test", "downloads.product.test", "brand.test", "www.brand.test"};
  return e;
}

// Letter case and port do not matter, but the host must match as a whole:
// downloads.product.test.evil.test begins with an allowed host and is still refused. A password
// without a user name, as in ":pw@", is enough to refuse.
TEST(UpdateHostAllowed, HttpsOnTheMakersHostsOnly) {
  const std::pair<const char*, bool> cases[] = {
      {"https://downloads.product.test/tarvik-2.1.18.deb", true},
      {"https://WWW.Brand.test:8443/x", true},
      {"https://product.test", true},
      {"http://downloads.product.test/x", false},
      {"https://user@downloads.product.test/x", false},
      {"https://:pw@downloads.product.test/x", false},
      {"https://downloads.product.test.evil.test/x", false},
      {"https://evil.test/downloads.product.test", false},
      {"not a url", false},
      {"", false},
  };
  for (const auto& [address, allowed] : cases) EXPECT_EQ(update_host_allowed(address, endpoints()), allowed) << address;
}

// The text must be valid JSON, since the parse result is used without a check.
JsonValue list_of(const char* json_text) { return json_parse(json_text).value(); }

// The whole serialized text is compared, so a changed key order fails as well as a changed value.
TEST(UpdateStatus, ThreeShapesInKeyOrder) {
  auto e = endpoints();
  EXPECT_EQ(update_status(std::nullopt, 5, e).serialize(),
            R"({"state":"error","version":"2.1.17","checkedAt":5,"message":"Couldn't check for updates. Check your )"
            R"(internet connection and try again.","enabled":true})");
  EXPECT_EQ(update_status(list_of(R"({"releases":[]})"), 5, e).serialize(),
            R"({"state":"current","version":"2.1.17","checkedAt":5,"enabled":true})");
  EXPECT_EQ(update_status(list_of(R"({"releases":[{"platform":"linux","version":"2.1.18","notes":"N",)"
                                  R"("downloadUrl":"https://downloads.product.test/a.deb","extra":1}]})"),
                          5, e)
                .serialize(),
            R"({"state":"available","version":"2.1.18","checkedAt":5,"notes":"N",)"
            R"("downloadUrl":"https://downloads.product.test/a.deb",)"
            R"("releaseNotesUrl":"https://product.test/pdf/download/","enabled":true})");
}

// In the second list 2.10.0 wins over 2.9.9 with an empty arch, and its notes, the number 7, come
// out as an empty string. The last two lists are valid JSON of the wrong shape and give "current",
// not "error".
TEST(UpdateStatus, CandidatesAndTheNewest) {
  auto e = endpoints();
  struct Case {
    const char* list;
    const char* state;
    const char* version;
    // nullptr skips the check, for a status that has no notes key; "" demands an empty string.
    const char* notes;
  };
  const Case cases[] = {
      // Another platform, another architecture: ignored; no arch counts; ties keep the first.
      {R"({"releases":[{"platform":"linux","arch":"arm64","version":"2.9.0"},{"platform":"macos","version":"3.0.0"},)"
       R"({"platform":"linux","version":"2.1.18","notes":"first"},{"platform":"linux","arch":"x64","version":"2.1.18",)"
       R"("notes":"second"}]})",
       "available", "2.1.18", "first"},
      {R"({"releases":[{"platform":"linux","version":"2.9.9"},{"platform":"linux","arch":"","version":"2.10.0",)"
       R"("notes":7}]})",
       "available", "2.10.0", ""},
      {R"({"releases":[{"platform":"linux","arch":5,"version":"2.1.17"}]})", "current", "2.1.17", nullptr},
      {R"({"releases":[{"platform":"Linux","version":"9.0.0"},{"platform":"linux","version":""},)"
       R"({"platform":"linux","version":9},"x",null]})",
       "current", "2.1.17", nullptr},
      {R"({"releases":{"platform":"linux","version":"9.0.0"}})", "current", "2.1.17", nullptr},
      {R"([{"platform":"linux","version":"9.0.0"}])", "current", "2.1.17", nullptr},
  };
  for (const Case& c : cases) {
    JsonValue status = update_status(list_of(c.list), 1, e);
    EXPECT_EQ(status.get("state").as_string(), c.state) << c.list;
    EXPECT_EQ(status.get("version").as_string(), c.version) << c.list;
    if (c.notes) {
      EXPECT_EQ(status.get("notes").as_string(), c.notes) << c.list;
    }
  }
}

// Each address is refused for its own reason: plain http, a user name, an unlisted host, a scheme
// other than https. The release is still reported and only its address is replaced.
TEST(UpdateStatus, RefusedDownloadAddressesBecomeTheDownloadPage) {
  auto e = endpoints();
  for (const char* url : {"http://downloads.product.test/a.deb", "https://me@downloads.product.test/a.deb",
                          "https://elsewhere.test/a.deb", "javascript:alert(1)"}) {
    std::string list =
        std::string(R"({"releases":[{"platform":"linux","version":"2.2.0","downloadUrl":")") + url + R"("}]})";
    EXPECT_EQ(update_status(list_of(list.c_str()), 1, e).get("downloadUrl").as_string(), e.download_page) << url;
  }
  // A release with no downloadUrl at all gets the same page.
  EXPECT_EQ(update_status(list_of(R"({"releases":[{"platform":"linux","version":"2.2.0"}]})"), 1, e)
                .get("downloadUrl")
                .as_string(),
            e.download_page);
}

}  // namespace
}  // namespace tarvik::app
