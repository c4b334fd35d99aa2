/*
 * Checks the argument readers and the reply builder against literal inputs, mostly in tables with
 * one row per edge case. Two small helpers build a JSON request and a request frame, so the tests
 * state contents and not byte layouts. One test also reads a vector file from the source tree and
 * therefore needs the sources present at run time.
 */
#include "main/args.h"

#include <gtest/gtest.h>

#include "testing/testing.h"

namespace tarvik::app {
namespace {

// Sets the JSON content type, which sends raw_body_bytes down its array-reading path.
shell::Request json_body(const std::string& text) {
  shell::Request r;
  r.content_type = "application/json";
  r.body.assign(text.begin(), text.end());
  return r;
}

TEST(PercentDecode, OnePassLeftToRight) {
  // "%2B" stays a plus while a bare plus becomes a space, and "%252F" loses one level of encoding.
  // "%FF" is not valid UTF-8 and turns into the three bytes of U+FFFD.
  const std::pair<std::string, std::string> cases[] = {
      {"a%2Fb", "a/b"},
      {"a%2fb", "a/b"},
      {"trailing%2", "trailing%2"},
      {"%", "%"},
      {"%zz", "%zz"},
      {"%E2%82%AC", "\xe2\x82\xac"},
      {"%FF", "\xef\xbf\xbd"},
      {"a+b", "a b"},
      {"%2B", "+"},
      {"%252F", "%2F"},
      {"caf%C3%A9 ok", "caf\xc3\xa9 ok"},
      {"", ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(percent_decode(in), out) << in;
}

// The vectors the page's own tests use: what the page encodes decodes back here.
TEST(PercentDecode, SharedVectorsWithThePage) {
  Bytes file = testing::read_file_bytes(testing::source_dir() + "/tests/vectors/percent.json");
  auto vectors = json_parse(as_chars(file));
  // Stops the test on an unreadable or malformed file, since the loops below dereference the
  // result.
  ASSERT_TRUE(vectors.ok());
  size_t checked = 0;
  for (const auto& v : vectors->get("encode").items()) {
    EXPECT_EQ(percent_decode(v.get("encoded").as_string()), v.get("text").as_string());
    ++checked;
  }
  for (const auto& v : vectors->get("decode").items()) {
    EXPECT_EQ(percent_decode(v.get("input").as_string()), v.get("text").as_string()) << v.get("input").as_string();
    ++checked;
  }
  // Guards against a file whose lists are empty or shortened, where the loops would pass without
  // comparing much.
  EXPECT_GT(checked, 10u);
}

TEST(RequestHeaders, CaseInsensitiveAndOnlyVisibleAscii) {
  shell::Request r;
  // The tab is allowed, but the raw line break and the raw UTF-8 letter are not. "My%20File.pdf"
  // passes because its escape is plain ASCII when checked.
  r.headers = {{"X-Tarvik-Name", "My%20File.pdf"},
               {"x-tarvik-handle", "ab\tcd"},
               {"x-tarvik-url", "line\nbreak"},
               {"x-tarvik-prompt", "caf\xc3\xa9"},
               {"x-tarvik-options", ""}};
  EXPECT_EQ(request_header(r, "x-tarvik-name"), "My File.pdf");
  EXPECT_EQ(request_header(r, "X-TARVIK-HANDLE"), "ab\tcd");
  EXPECT_EQ(request_header(r, "x-tarvik-url"), std::nullopt);
  EXPECT_EQ(request_header(r, "x-tarvik-prompt"), std::nullopt);
  // A header that is present but empty gives an empty text; one that is missing gives nothing.
  // Callers can tell the two apart.
  EXPECT_EQ(request_header(r, "x-tarvik-options"), "");
  EXPECT_EQ(request_header(r, "x-tarvik-expected-version"), std::nullopt);
}

TEST(RawBody, BytesOrAJsonArrayOfByteValues) {
  struct Case {
    std::string json;
    std::optional<Bytes> bytes;  // nothing: "Expected file bytes."
  };
  // Near misses sit next to valid forms: 255 and 256, "1" and "01", spaces around numbers and text
  // after the closing bracket.
  const Case cases[] = {
      {"[]", Bytes{}},
      {"[0,255]", Bytes{0, 255}},
      {" [ 1 ,\n2 ] ", Bytes{1, 2}},
      {"[256]", std::nullopt},
      {"[-1]", std::nullopt},
      {"[1.5]", std::nullopt},
      {"[1.0]", std::nullopt},
      {"[1e2]", std::nullopt},
      {"[01]", std::nullopt},
      {"[1,]", std::nullopt},
      {"[\"1\"]", std::nullopt},
      {"{\"a\": 1}", std::nullopt},
      {"[1] x", std::nullopt},
      {"", std::nullopt},
      {"null", std::nullopt},
  };
  for (const Case& c : cases) {
    auto r = raw_body_bytes(json_body(c.json));
    // An assertion and not an expectation, because the next lines read the value or the error
    // according to this answer.
    ASSERT_EQ(r.ok(), c.bytes.has_value()) << c.json;
    if (c.bytes)
      EXPECT_EQ(*r, *c.bytes) << c.json;
    else
      EXPECT_EQ(r.error(), "Expected file bytes.");
  }
  shell::Request raw;
  raw.content_type = "application/octet-stream";
  // As JSON this would fail on 256. Under another content type the same characters, and the bytes
  // 0 and 255 behind them, come back unchanged.
  raw.body = {'[', '2', '5', '6', ']', 0, 255};
  EXPECT_EQ(*raw_body_bytes(raw), raw.body);
}

// Takes the announced length apart from the header text, so a test can announce more than it
// supplies.
Bytes frame(uint32_t n, const std::string& header, const std::string& payload) {
  std::string b;
  // Shifts of 24, 16, 8 and 0 write the high byte first: 14 becomes 0, 0, 0, 14.
  for (int shift = 24; shift >= 0; shift -= 8) b.push_back(static_cast<char>(n >> shift));
  b += header;
  b += payload;
  return Bytes(b.begin(), b.end());
}

TEST(FramedRequest, BigEndianLengthJsonHeaderPayload) {
  // 14 is the exact length of the header text; what follows it must arrive as payload untouched.
  auto ok = parse_framed_request(frame(14, R"({"name":"a b"})", "%PDF-1.7"));
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ(ok->header.get("name").as_string(), "a b");
  EXPECT_EQ(std::string(ok->payload.begin(), ok->payload.end()), "%PDF-1.7");

  // The header ends where the body ends, the largest length that still fits, and leaves an empty
  // payload.
  auto exact = parse_framed_request(frame(2, "[]", ""));
  ASSERT_TRUE(exact.ok());
  EXPECT_TRUE(exact->header.is_array());
  EXPECT_TRUE(exact->payload.empty());

  // A header need not be an object: the number 5 parses and is handed on.
  auto scalar = parse_framed_request(frame(1, "5", "x"));
  ASSERT_TRUE(scalar.ok());
  EXPECT_EQ(scalar->header.as_uint(), 5u);

  const Bytes bad[] = {
      Bytes{0, 0, 2},                        // shorter than the length field
      frame(20, R"({"a":1})", ""),           // announces more than the body holds
      frame(0, "", "payload"),               // an empty header is not JSON
      frame(5, "{bad}", ""),                 // nor is this
      frame(0x01000000, "{}", ""),           // little-endian reading would have worked
  };
  for (const Bytes& b : bad) {
    auto r = parse_framed_request(b);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "Invalid share request.");
  }
}

TEST(FramedReply, LittleEndianLengthHandleVersionBytes) {
  Bytes file = {'%', 'P', 'D', 'F'};
  Bytes out = framed_file_reply(file, "1-2-3-4:ab", std::nullopt);
  // Spelled out in full to pin the member order, the null for a missing handle and the absence of
  // spaces, since the reader receives these very bytes.
  std::string header = R"({"handle":null,"version":"1-2-3-4:ab"})";
  ASSERT_EQ(out.size(), 4 + header.size() + file.size());
  // The header is 38 bytes long, so the first length byte holds all of it and the other three are
  // zero.
  EXPECT_EQ(out[0], header.size());
  EXPECT_EQ(out[1], 0);
  EXPECT_EQ(out[2], 0);
  EXPECT_EQ(out[3], 0);
  EXPECT_EQ(std::string(out.begin() + 4, out.begin() + 4 + static_cast<long>(header.size())), header);
  EXPECT_EQ(Bytes(out.end() - 4, out.end()), file);

  // An empty file is a valid payload: the reply then ends right after the header.
  Bytes with_handle = framed_file_reply({}, "v", std::string(48, 'a'));
  std::string h2 = R"({"handle":")" + std::string(48, 'a') + R"(","version":"v"})";
  EXPECT_EQ(with_handle.size(), 4 + h2.size());
  EXPECT_EQ(std::string(with_handle.begin() + 4, with_handle.end()), h2);
}

}  // namespace
}  // namespace tarvik::app
