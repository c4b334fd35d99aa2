/*
 * Pins down JsonValue and json_parse from both ends: text that must parse, text that must fail,
 * and the exact text a value is written back as. Valid text mostly goes through parse_ok, and the
 * result is compared by kind, by members or by its serialized form. Cases meant to fail call
 * json_parse directly and look only at ok(). The tests share no state, so they can run in any
 * order. Expected strings are exact, so a change in number format, escaping or key order shows up
 * here.
 */
#include "lib/json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "lib/numfmt.h"

namespace tarvik {
namespace {

// A failed parse is recorded without ending the test, and the caller goes on with a default-made
// value, so one bad case in a table does not hide the later ones.
JsonValue parse_ok(std::string_view text) {
  auto r = json_parse(text);
  EXPECT_TRUE(r.ok()) << text << ": " << (r.ok() ? "" : r.error());
  return r.ok() ? std::move(r).value() : JsonValue();
}

TEST(Json, RoundTripsCompactText) {
  // Text that JSON.stringify would write back unchanged.
  const char* cases[] = {
      "null",
      "true",
      "false",
      "0",
      "1",
      "-1",
      "1.5",
      "-0.25",
      "1e+21",
      "1e-7",
      "18446744073709551615",
      "-9223372036854775808",
      "\"\"",
      "\"a\\\"b\\\\c\"",
      "\"\\n\\r\\t\\b\\f\\u0001\"",
      "\"é€😀\"",
      "[]",
      "{}",
      "[1,[2,[3]],{\"a\":{}}]",
      "{\"b\":1,\"a\":2}",
  };
  for (const char* c : cases) EXPECT_EQ(parse_ok(c).serialize(), c) << c;
}

TEST(Json, NumbersKeepTheirRepresentation) {
  struct Case {
    const char* text;
    JsonValue::Kind kind;
    const char* written;
  };
  // The largest uint64_t is 18446744073709551615, so one more falls back to Double and is written
  // with its shortest digits padded by zeros, 18446744073709552000. The same happens one below the
  // smallest int64_t. "-0" has to be a Double, since no integer kind holds a signed zero, and its
  // sign is lost in writing.
  const Case cases[] = {
      {"1", JsonValue::Kind::UInt, "1"},
      {"1.0", JsonValue::Kind::Double, "1"},
      {"-5", JsonValue::Kind::NegInt, "-5"},
      {"-0", JsonValue::Kind::Double, "0"},
      {"1e2", JsonValue::Kind::Double, "100"},
      {"18446744073709551616", JsonValue::Kind::Double, "18446744073709552000"},
      {"-9223372036854775809", JsonValue::Kind::Double, "-9223372036854776000"},
      {"0.1", JsonValue::Kind::Double, "0.1"},
  };
  for (const auto& c : cases) {
    JsonValue v = parse_ok(c.text);
    EXPECT_EQ(v.kind(), c.kind) << c.text;
    EXPECT_EQ(v.serialize(), c.written) << c.text;
  }
  // Equality looks at the kind too: 1 and 1.0 are both written "1" and still differ, while two
  // spellings of the same Double are equal.
  EXPECT_NE(parse_ok("1"), parse_ok("1.0"));
  EXPECT_EQ(parse_ok("1.0"), parse_ok("1e0"));
  EXPECT_EQ(JsonValue(1), parse_ok("1"));
  EXPECT_EQ(JsonValue(-1), parse_ok("-1"));
  // JSON has no spelling for NaN or infinity, so both are written as null.
  EXPECT_EQ(JsonValue(std::nan("")).serialize(), "null");
  EXPECT_EQ(JsonValue(std::numeric_limits<double>::infinity()).serialize(), "null");
}

TEST(Json, RejectsInvalidText) {
  // Some entries hold a complete value followed by more text ("1 2", "[]]"), so the parser must
  // also check that nothing is left over. The string with a raw tab fails because control
  // characters have to be escaped.
  const char* cases[] = {
      "",          " ",
      "[",         "[1,]",
      "{\"a\"}",   "{\"a\":1,}",
      "01",        "1.",
      ".5",        "+1",
      "-",         "1e",
      "tru",       "nul",
      "'a'",       "\"a",
      "\"\\x\"",   "[1 2]",
      "{1:2}",     "\"\t\"",
      "1 2",       "NaN",
      "Infinity",  "[]]",
      "\"\\u12\"", "{\"a\":1 \"b\":2}",
  };
  for (const char* c : cases) EXPECT_FALSE(json_parse(c).ok()) << c;
}

TEST(Json, RejectsInvalidUtf8) {
  // The last entry puts a stray continuation byte in a later array element, so the check must
  // reach strings past the first.
  const std::string cases[] = {
      std::string("\"\xC3\""),          // truncated
      std::string("\"\xC0\xAF\""),      // overlong
      std::string("\"\xED\xA0\x80\""),  // surrogate
      std::string("\"\xFF\""),         std::string("[\"ok\", \"\x80\"]"),
  };
  for (const auto& c : cases) EXPECT_FALSE(json_parse(c).ok());
}

TEST(Json, DeepNestingFailsCleanly) {
  // None of these brackets is ever closed, so the text is invalid at any depth; what matters is
  // that a million levels come back as an error instead of exhausting the call stack.
  std::string deep(1000000, '[');
  EXPECT_FALSE(json_parse(deep).ok());
  std::string objects;
  for (int i = 0; i < 200000; ++i) objects += "{\"a\":";
  EXPECT_FALSE(json_parse(objects).ok());

  JsonParseOptions opt;
  // The limit is inclusive and counts containers: three arrays around a number pass, a fourth
  // fails.
  opt.max_depth = 3;
  EXPECT_TRUE(json_parse("[[[1]]]", opt).ok());
  EXPECT_FALSE(json_parse("[[[[1]]]]", opt).ok());
}

TEST(Json, ObjectsKeepOrderAndDuplicateKeysKeepFirstPositionLastValue) {
  JsonValue v = parse_ok("{\"z\":1,\"a\":2,\"z\":3}");
  EXPECT_EQ(v.serialize(), "{\"z\":3,\"a\":2}");
  // The same rule past the size where an index takes over.
  std::string big = "{";
  for (int i = 0; i < 100; ++i) big += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
  big += "\"k5\":\"last\"}";
  // k5 occurs twice among 101 written entries, so 100 members remain, and it stays at index 5 with
  // the later value.
  JsonValue b = parse_ok(big);
  EXPECT_EQ(b.size(), 100u);
  EXPECT_EQ(b.members()[5].first, "k5");
  EXPECT_EQ(b.get("k5"), JsonValue("last"));
  // A large object whose later value nests deep enough to grow the parser's stack keeps
  // its key index across the move.
  std::string moved =
      big.substr(0, big.size() - 1) + ",\"deep\":" + std::string(40, '[') + std::string(40, ']') + ",\"k7\":\"again\"}";
  // Dropping the closing brace lets two more entries follow. Only "deep" is new, giving 101
  // members; the second k7 must still find the first one at index 7.
  JsonValue m = parse_ok(moved);
  EXPECT_EQ(m.size(), 101u);
  EXPECT_EQ(m.members()[7].first, "k7");
  EXPECT_EQ(m.get("k7"), JsonValue("again"));
  EXPECT_EQ(m.get("k5"), JsonValue("last"));

  JsonValue o = JsonValue::object();
  // set follows the same rule as the parser: the second "b" changes the value in place and leaves
  // the order alone.
  o.set("b", 1);
  o.set("a", 2);
  o.set("b", 3);
  EXPECT_EQ(o.serialize(), "{\"b\":3,\"a\":2}");
  EXPECT_TRUE(o.erase("b"));
  EXPECT_EQ(o.serialize(), "{\"a\":2}");
  EXPECT_TRUE(o.get("missing").is_null());
  // Order does not matter for equality.
  EXPECT_EQ(parse_ok("{\"a\":1,\"b\":2}"), parse_ok("{\"b\":2,\"a\":1}"));
}

TEST(Json, StringEscapes) {
  EXPECT_EQ(parse_ok("\"\\u00e9\\u20AC\\ud83d\\ude00\\/\"").as_string(), "é€😀/");
  // A lone surrogate cannot live in UTF-8.
  EXPECT_EQ(parse_ok("\"\\ud800x\"").as_string(), "\xEF\xBF\xBDx");
  // The escape after the high surrogate is not a low one, so only the surrogate is replaced and
  // the A survives. The expected literal is split because a hex escape takes in every hex digit
  // after it, and "\xBDA" would swallow the A.
  EXPECT_EQ(parse_ok("\"\\ud800\\u0041\"").as_string(),
            "\xEF\xBF\xBD"
            "A");
  // 0x7f is written as it is; 0x1f, below 0x20, needs an escape.
  EXPECT_EQ(JsonValue("\x7f\x1f").serialize(), "\"\x7f\\u001f\"");
}

TEST(Json, PackedBytes) {
  JsonValue v = parse_ok("{\"$bytes\":[0,1,255]}");
  ASSERT_TRUE(v.is_bytes());
  EXPECT_EQ(v.byte_data(), (std::vector<uint8_t>{0, 1, 255}));
  EXPECT_EQ(v.serialize(), "{\"$bytes\":[0,1,255]}");
  // Anything else stays an ordinary object.
  for (const char* c : {"{\"$bytes\":[256]}", "{\"$bytes\":[1.0]}", "{\"$bytes\":[-1]}", "{\"$bytes\":[1],\"x\":1}",
                        "{\"$bytes\":\"ab\"}"}) {
    // In order: a value above 255, a Double, a negative number, a second key, and a value that is
    // not an array. Each alone is enough to prevent packing.
    EXPECT_TRUE(parse_ok(c).is_object()) << c;
  }
  JsonParseOptions keep;
  keep.pack_bytes = false;
  auto raw = json_parse("{\"$bytes\":[7]}", keep);
  ASSERT_TRUE(raw.ok());
  EXPECT_TRUE(raw->is_object());
  // The unpacked object and the packed value are different kinds, yet they compare equal when they
  // spell the same bytes.
  EXPECT_EQ(*raw, v.is_bytes() ? JsonValue::bytes({7}) : JsonValue());
  EXPECT_EQ(parse_ok("[{\"$bytes\":[]}]")[0].byte_data().size(), 0u);
}

// Text written ahead of time goes out as it stands and compares as the value it spells.
TEST(Json, RawText) {
  JsonValue report = JsonValue::object();
  report.append("words", JsonValue::raw("[{\"text\":\"a\",\"bbox\":[1,2.5,3,null]}]"));
  report.append("n", JsonValue(1));
  EXPECT_EQ(report.serialize(), "{\"words\":[{\"text\":\"a\",\"bbox\":[1,2.5,3,null]}],\"n\":1}");
  JsonValue copy = report;
  EXPECT_TRUE(copy.get("words").is_raw());
  EXPECT_EQ(copy, report);
  EXPECT_EQ(report, parse_ok(report.serialize()));
  // Raw text is compared by the kinds it would parse to, so the integer 1 differs from the Double
  // 1.0. Text that does not parse, as on the next line, does not equal the value it resembles.
  EXPECT_NE(JsonValue::raw("[1]"), parse_ok("[1.0]"));
  EXPECT_NE(JsonValue::raw("[1"), parse_ok("[1]"));
  EXPECT_EQ(JsonValue::raw("[]").size(), 0u);
}

// The counted length and the pieces spell exactly the text serialize_to writes, for every
// kind of value, however small the pieces.
TEST(Json, SizeAndPiecesMatchTheText) {
  JsonValue nested = parse_ok("{\"a\":[1,-2,3.5,{\"b\":[]},{}],\"\\u0001\\\"\":\"x\\ny\"}");
  // 70000 characters are more than the largest piece size below, 65536, so this string cannot fit
  // in one piece. The tail adds escapes and UTF-8 sequences of two, three and four bytes.
  std::string long_text(70000, 'a');
  long_text += "\"\\\x01\t\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80";
  JsonValue report = JsonValue::object();
  report.append("ok", JsonValue(true));
  report.append("text", JsonValue(long_text));
  report.append("pages", JsonValue::raw("[" + std::string(100, ' ') + "]"));
  report.append("lines", JsonValue::raw("[" + long_text.substr(0, 70000) + "]"));
  report.append("nested", nested);
  // Byte values of one, two and three digits, on both sides of 10 and 100, where a counted length
  // could slip by one.
  report.append("bytes", JsonValue::bytes({0, 9, 10, 99, 100, 255}));
  const JsonValue cases[] = {
      JsonValue(),
      JsonValue(false),
      JsonValue(true),
      JsonValue(0),
      JsonValue(std::numeric_limits<uint64_t>::max()),
      JsonValue(static_cast<long long>(-1)),
      JsonValue(std::numeric_limits<long long>::min()),
      JsonValue(0.1),
      JsonValue(-0.0),
      JsonValue(1e21),
      JsonValue(-1.5e-7),
      JsonValue(std::nan("")),
      JsonValue(-std::numeric_limits<double>::infinity()),
      JsonValue(""),
      JsonValue("\x7f\x1f\b\f\n\r\t\\\"/z"),
      JsonValue::array(),
      JsonValue::object(),
      JsonValue::bytes({}),
      JsonValue::bytes({255}),
      JsonValue::raw(""),
      nested,
      report,
  };
  for (const JsonValue& v : cases) {
    std::string text;
    v.serialize_to(text);
    EXPECT_EQ(v.serialized_size(), text.size()) << text.substr(0, 80);
    EXPECT_EQ(v.serialize(), text);
    for (size_t chunk : {size_t{1}, size_t{3}, size_t{64}, size_t{1} << 16}) {
      std::string joined;
      size_t empty = 0;
      // Only the joined text and the absence of empty pieces are checked, not the length of each
      // piece. An empty raw value therefore must not reach the callback at all.
      EXPECT_TRUE(v.serialize_chunked(
          [&](std::string_view piece) {
            empty += piece.empty();
            joined += piece;
            return true;
          },
          chunk));
      EXPECT_EQ(joined, text) << "chunk " << chunk;
      EXPECT_EQ(empty, 0u);
    }
  }
  // A failed write ends the writing.
  size_t calls = 0;
  EXPECT_FALSE(report.serialize_chunked(
      [&](std::string_view) {
        ++calls;
        return false;
      },
      16));
  // The report is far longer than 16 bytes, so a writer that ignored the false result would call
  // again.
  EXPECT_EQ(calls, 1u);
}

TEST(Json, F64ToJsonNumber) {
  EXPECT_TRUE(f64_to_json_number(std::nan("")).is_null());
  EXPECT_TRUE(f64_to_json_number(-std::numeric_limits<double>::infinity()).is_null());
  // The integer range stops just short of 9e15: that value stays a Double, and one less becomes an
  // integer.
  EXPECT_TRUE(f64_to_json_number(9e15).is_double());
  EXPECT_TRUE(f64_to_json_number(9e15 - 1).is_integer());
  EXPECT_TRUE(f64_to_json_number(-3).is_integer());
  EXPECT_EQ(f64_to_json_number(-3).serialize(), "-3");
  EXPECT_TRUE(f64_to_json_number(2.5).is_double());
}

}  // namespace
}  // namespace tarvik
