/*
 * Checks the address parser, the link check and the public-address test against fixed answers. One
 * test reads a JSON table, compares each parsed piece with Node's result and runs check_link on
 * the same input. The other two feed inline host texts to parse_special_host; the last of them
 * turns the parsed host into an IpAddress and asks address_is_public, so it covers parser and
 * range test together.
 */
#include "main/web_url.h"

#include <gtest/gtest.h>

#include "lib/json.h"
#include "main/fetch_pdf.h"
#include "main/utilities.h"
#include "testing/testing.h"

namespace tarvik::app {
namespace {

// These names must match the "answer" strings in the JSON table. NotPublic is spelled "public"
// there, so that answer marks a refused link.
std::string verdict_name(LinkVerdict v) {
  switch (v) {
    case LinkVerdict::Ok: return "ok";
    case LinkVerdict::Invalid: return "invalid";
    case LinkVerdict::Scheme: return "scheme";
    case LinkVerdict::Credentials: return "credentials";
    case LinkVerdict::NotPublic: return "public";
  }
  return "?";
}

// The committed table (scripts/gen/web_url_cases.mjs): Node's URL parser on every link,
// and the answer the link check gives.
TEST(WebUrl, AgreesWithNodeOnTheCommittedTable) {
  Bytes file = testing::read_file_bytes(testing::source_dir() + "/tests/vectors/web_url.json");
  auto table = json_parse(as_chars(file));
  ASSERT_TRUE(table.ok() && table->is_array());
  // A floor on the row count, so an emptied or truncated table fails instead of passing with
  // hardly a case run.
  ASSERT_GT(table->items().size(), 150u);
  for (const JsonValue& c : table->items()) {
    const std::string& input = c.get("input").as_string();
    const JsonValue& node = c.get("node");
    // Rows with this note are hosts Node accepts and this parser must refuse. Both halves are
    // asserted, so a change on either side shows up.
    const bool idn_strict = c.find("note") && c.get("note").as_string() == "libidn2";
    SCOPED_TRACE("input: " + input);
    // The parser gets trimmed text, while check_link further down gets the raw input and has to
    // cope with surrounding space itself.
    auto url = parse_web_url(trim_unicode_space(input));
    if (idn_strict) {
      EXPECT_TRUE(node.get("ok").as_bool());
      EXPECT_FALSE(url.ok());
    } else {
      // A disagreement ends the whole test at that row. The message shows the address when the
      // parser accepted too much and its reason when it refused too much.
      ASSERT_EQ(url.ok(), node.get("ok").as_bool()) << (url.ok() ? url->href() : url.error());
    }
    if (url.ok()) {
      EXPECT_EQ(url->href(), node.get("href").as_string());
      EXPECT_EQ(url->scheme + ":", node.get("protocol").as_string());
      EXPECT_EQ(url->username, node.get("username").as_string());
      EXPECT_EQ(url->password, node.get("password").as_string());
      // An absent host or port compares as the empty string, which is how Node reports them.
      EXPECT_EQ(url->host ? url->host->text : "", node.get("hostname").as_string());
      EXPECT_EQ(url->port ? std::to_string(*url->port) : "", node.get("port").as_string());
    }
    CheckedLink checked = check_link(input, FetchPolicy{});
    EXPECT_EQ(verdict_name(checked.verdict), c.get("answer").as_string());
    if (checked.verdict == LinkVerdict::Ok) {
      EXPECT_EQ(checked.url.href(), node.get("href").as_string());
    }
  }
}

TEST(WebUrl, HostKindsAndNumbers) {
  struct Case {
    const char* host;
    UrlHost::Kind kind;
    const char* text;
  };
  // In "0x7f.1" the last number fills the three remaining bytes, giving 127.0.0.1. 4294967295 is
  // the largest 32-bit value, and the bare prefix in "1.0x" reads as zero.
  const Case cases[] = {
      {"0x7f.1", UrlHost::Kind::Ipv4, "127.0.0.1"},
      {"0X7F.0.0.0X1", UrlHost::Kind::Ipv4, "127.0.0.1"},
      {"4294967295", UrlHost::Kind::Ipv4, "255.255.255.255"},
      {"0xffffffff", UrlHost::Kind::Ipv4, "255.255.255.255"},
      {"037777777777", UrlHost::Kind::Ipv4, "255.255.255.255"},
      {"1.0x", UrlHost::Kind::Ipv4, "1.0.0.0"},
      {"[::ffff:1.2.3.4]", UrlHost::Kind::Ipv6, "[::ffff:102:304]"},
      {"[0:0:1:0:0:1:0:0]", UrlHost::Kind::Ipv6, "[::1:0:0:1:0:0]"},  // the first of equal runs
      {"[1:0:1:0:0:0:1:0]", UrlHost::Kind::Ipv6, "[1:0:1::1:0]"},
      {"[1:0:0:0:0:0:0:0]", UrlHost::Kind::Ipv6, "[1::]"},
      {"[1:2:3:4:5:6:7:8]", UrlHost::Kind::Ipv6, "[1:2:3:4:5:6:7:8]"},
      {"[::ABCD:ef01]", UrlHost::Kind::Ipv6, "[::abcd:ef01]"},
      {"Example.COM", UrlHost::Kind::Domain, "example.com"},
      {"1.2.3.com", UrlHost::Kind::Domain, "1.2.3.com"},
  };
  for (const Case& c : cases) {
    auto host = parse_special_host(c.host);
    ASSERT_TRUE(host.ok()) << c.host;
    EXPECT_EQ(host->kind, c.kind) << c.host;
    EXPECT_EQ(host->text, c.text) << c.host;
  }
  // 4294967296 is one past 32 bits, and "08" has a digit octal lacks. A host whose last label is a
  // number must be a valid IPv4 address; it can't fall back to a domain as "1.2.3.com" does.
  for (const char* bad : {"4294967296", "0x1.0x2.0x3.0x4.5", "08", "1.2.3.09", "[::1", "[1:2:3:4:5:6:7:8:9]",
                          "[::1.2.3.4.5]", "[0::0::0]", "[::ffff:1.2.3]", "a b", "a%", ""})
    EXPECT_FALSE(parse_special_host(bad).ok()) << bad;
}

TEST(WebUrl, PublicAddressLists) {
  struct Case {
    const char* host;
    bool is_public;
  };
  const Case cases[] = {
      {"1.1.1.1", true},          {"0.255.255.255", false},  {"9.255.255.255", true},    {"11.0.0.0", true},
      {"100.63.255.255", true},   {"100.64.0.0", false},     {"100.127.255.255", false}, {"100.128.0.0", true},
      {"126.255.255.255", true},  {"128.0.0.0", true},       {"169.253.255.255", true},  {"169.254.0.0", false},
      {"172.15.255.255", true},   {"172.16.0.0", false},     {"172.31.255.255", false},  {"172.32.0.0", true},
      {"191.255.255.255", true},  {"192.0.0.255", false},    {"192.0.1.0", true},        {"192.0.2.1", true},
      {"192.167.255.255", true},  {"192.169.0.0", true},     {"198.17.255.255", true},   {"198.18.0.0", false},
      {"198.19.255.255", false},  {"198.20.0.0", true},      {"223.255.255.255", true},  {"224.0.0.0", false},
      {"[2001:db8::1]", true},    {"[::2]", false},          {"[::1:0:0]", true},        {"[::fffe:1.2.3.4]", true},
      {"[::ffff:1.2.3.4]", true}, {"[::ffff:172.16.0.1]", false}, {"[::ffff:198.18.0.1]", false},
      {"[64:ff9b::1.2.3.4]", true}, {"[64:ff9b::192.168.0.1]", false}, {"[64:ff9b:1::1]", true},
      {"[fe80::]", false},        {"[febf::]", false},       {"[fec0::]", false},        {"[feff::]", false},
      {"[fc00::]", false},        {"[fdff::]", false},       {"[fe00::]", true},         {"[ff00::]", false},
      {"[ffff::]", false},        {"[fbff::]", true},
  };
  for (const Case& c : cases) {
    auto host = parse_special_host(c.host);
    ASSERT_TRUE(host.ok()) << c.host;
    // Only the number field that matches the kind is filled in, so the kind has to choose which
    // one is read.
    IpAddress a = host->kind == UrlHost::Kind::Ipv4 ? IpAddress::from_ipv4(host->ipv4) : IpAddress::from_ipv6(host->ipv6);
    EXPECT_EQ(address_is_public(a), c.is_public) << c.host;
  }
}

}  // namespace
}  // namespace tarvik::app
