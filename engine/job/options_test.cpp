/*
 * Pins down how option values are read, with tables of JSON snippets and the results expected for
 * them. Each row is parsed, handed to the function under test and compared, and most checks print
 * the snippet on failure so the row can be found. The tables also fix where the readers disagree,
 * such as a password of 0 that one rule counts and another does not. No state passes from one test
 * to the next.
 */
#include "job/options.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "testing/testing.h"

namespace tarvik {
namespace {

using testing::describe_error;
using testing::parse_json;

// ---- cursors ---------------------------------------------------------------------------

std::string cursor(std::string_view options, std::string_view prefix = "offset:") {
  // Folds the three states into one string, so a table row can state the state and its value or
  // quoted text together.
  JobCursor c = read_cursor_option(parse_json(options), prefix);
  switch (c.state) {
    case JobCursor::State::Absent: return "absent";
    case JobCursor::State::Value: return std::to_string(c.value);
    case JobCursor::State::Invalid: return "invalid " + c.quoted;
  }
  return "?";
}

TEST(ReadCursorOption, States) {
  // The rows run from absent to refused. An options value that is not an object has no cursor, a
  // bare "offset:" and a blank string both mean 0, and a negative offset is passed through. The
  // two largest numbers clamp to the int64_t maximum, and refused values come back in the words of
  // the input.
  struct {
    const char* options;
    const char* expected;
  } cases[] = {
      {"[1]", "absent"},
      {"{}", "absent"},
      {"{\"cursor\":null}", "absent"},
      {"{\"cursor\":\"\"}", "absent"},
      {"{\"cursor\":\"OFFSET:12\"}", "12"},
      {"{\"cursor\":\"Offset: 12 \"}", "12"},
      {"{\"cursor\":\"12\"}", "12"},
      {"{\"cursor\":\"offset:\"}", "0"},
      {"{\"cursor\":\"  \"}", "0"},
      {"{\"cursor\":\"offset:-4\"}", "-4"},
      {"{\"cursor\":\"offset:1e3\"}", "1000"},
      {"{\"cursor\":\"match:12\"}", "invalid match:12"},
      {"{\"cursor\":\"offset:12abc\"}", "invalid offset:12abc"},
      {"{\"cursor\":\"offset:1.5\"}", "invalid offset:1.5"},
      {"{\"cursor\":\"offset:inf\"}", "invalid offset:inf"},
      {"{\"cursor\":\"offs\"}", "invalid offs"},
      {"{\"cursor\":7}", "7"},
      {"{\"cursor\":-7}", "-7"},
      {"{\"cursor\":7.0}", "7"},
      {"{\"cursor\":7.5}", "invalid 7.5"},
      {"{\"cursor\":1e30}", "9223372036854775807"},
      {"{\"cursor\":18446744073709551615}", "9223372036854775807"},
      {"{\"cursor\":true}", "invalid true"},
      {"{\"cursor\":[1]}", "invalid [1]"},
      {"{\"cursor\":{\"a\":\"b\"}}", "invalid {\"a\":\"b\"}"},
  };
  for (const auto& c : cases) EXPECT_EQ(cursor(c.options), c.expected) << c.options;
  // The same reader with another prefix: "match:" is now stripped in any letter case, and
  // "offset:3" is the one that is refused.
  EXPECT_EQ(cursor("{\"cursor\":\"MATCH:3\"}", "match:"), "3");
  EXPECT_EQ(cursor("{\"cursor\":\"offset:3\"}", "match:"), "invalid offset:3");
}

// ---- JSON conversions -----------------------------------------------------------------

TEST(JsonConversions, TruthyNumberLikeAndText) {
  struct {
    const char* json;
    bool truthy;
    bool converts;
    double number;  // NaN: expect NaN
    const char* text;
  } cases[] = {
      {"null", false, true, 0, "null"},
      {"false", false, true, 0, "false"},
      {"true", true, true, 1, "true"},
      {"0", false, true, 0, "0"},
      {"-0.0", false, true, 0, "0"},
      {"2.5", true, true, 2.5, "2.5"},
      {"-3", true, true, -3, "-3"},
      {"1e21", true, true, 1e21, "1000000000000000000000"},
      {"123456789012345680000.0", true, true, 123456789012345680000.0, "123456789012345683968"},
      {"\"\"", false, true, 0, ""},
      {"\" 7 \"", true, true, 7, " 7 "},
      {"\"\\ufeff8\\u2028\"", true, true, 8,
       "\xEF\xBB\xBF"
       "8\xE2\x80\xA8"},
      {"\"1.\"", true, true, 1, "1."},
      {"\".5\"", true, true, 0.5, ".5"},
      {"\"-.5e1\"", true, true, -5, "-.5e1"},
      {"\"+3\"", true, true, 3, "+3"},
      {"\"-INFINITY\"", true, true, -INFINITY, "-INFINITY"},
      {"\"NaN\"", true, true, NAN, "NaN"},
      {"\".\"", true, false, 0, "."},
      {"\"1e\"", true, false, 0, "1e"},
      {"\"0x10\"", true, false, 0, "0x10"},
      {"\"1,5\"", true, false, 0, "1,5"},
      {"\"1 2\"", true, false, 0, "1 2"},
      {"\"infinite\"", true, false, 0, "infinite"},
      {"[]", true, false, 0, "[]"},
      {"{\"a\":[1,\"x\"]}", true, false, 0, "{\"a\":[1,\"x\"]}"},
  };
  for (const auto& c : cases) {
    JsonValue v = parse_json(c.json);
    EXPECT_EQ(json_truthy(v), c.truthy) << c.json;
    auto [converts, number] = is_number_like_json(v);
    EXPECT_EQ(converts, c.converts) << c.json;
    // NaN is unequal to itself, so EXPECT_EQ could not confirm it.
    if (c.converts && std::isnan(c.number)) {
      EXPECT_TRUE(std::isnan(number)) << c.json;
    } else if (c.converts) {
      // The number is compared only for rows that convert; for the others it carries no meaning.
      EXPECT_EQ(number, c.number) << c.json;
    }
    EXPECT_EQ(json_scalar_text(v), c.text) << c.json;
  }
}

TEST(JsonConversions, PositiveInteger) {
  // Only JSON numbers count, so "5" as a string and true give the fallback. 5.0 is whole and
  // passes, 2.5 is not, and 1e30 saturates to the uint64_t maximum.
  struct {
    const char* json;  // nullptr: absent
    bool given;
    uint64_t value;
  } cases[] = {
      {nullptr, false, 42},
      {"5", true, 5},
      {"5.0", true, 5},
      {"0", false, 42},
      {"-1", false, 42},
      {"2.5", false, 42},
      {"\"5\"", false, 42},
      {"true", false, 42},
      {"18446744073709551615", true, std::numeric_limits<uint64_t>::max()},
      {"1e30", true, std::numeric_limits<uint64_t>::max()},
  };
  for (const auto& c : cases) {
    JsonValue v = c.json ? parse_json(c.json) : JsonValue();
    // The fallback 42 is the value of no accepted row, so a result of 42 shows that the fallback
    // was used.
    auto [given, value] = json_positive_integer(c.json ? &v : nullptr, 42);
    EXPECT_EQ(given, c.given) << (c.json ? c.json : "absent");
    EXPECT_EQ(value, c.value) << (c.json ? c.json : "absent");
  }
}

TEST(JobPassword, ProvidedAndUsed) {
  // Provided and usable are separate answers. A password of 5 is provided but gives no text to
  // open with, whereas "" gives a text but is not provided.
  struct {
    const char* options;
    bool provided;
    const char* password;  // nullptr: none
  } cases[] = {
      {"{\"password\":\"u\"}", true, "u"},
      {"{\"password\":\"\"}", false, ""},
      {"{\"password\":5}", true, nullptr},
      {"{\"password\":0}", false, nullptr},
      {"{\"password\":null,\"currentPassword\":\"c\"}", true, nullptr},
      {"{\"currentPassword\":\"\"}", false, nullptr},
      {"{\"currentPassword\":[]}", true, nullptr},
      {"[\"password\"]", false, nullptr},
      {"\"u\"", false, nullptr},
  };
  for (const auto& c : cases) {
    JsonValue o = parse_json(c.options);
    EXPECT_EQ(has_job_password(o), c.provided) << c.options;
    std::optional<std::string> p = job_password_option(o);
    EXPECT_EQ(p.has_value(), c.password != nullptr) << c.options;
    // Both sides are tested first, as c.password is nullptr in the rows that expect no password.
    if (p && c.password) {
      EXPECT_EQ(*p, c.password);
    }
  }
}

TEST(JobPasswordOption, OnlyATopLevelString) {
  // The expected value is an optional, so an empty password and no password at all stay distinct
  // in the comparison.
  struct Case {
    const char* options;
    std::optional<std::string> password;
  } cases[] = {
      {R"({"password":"s3cret"})", "s3cret"},
      {R"({"password":""})", ""},
      {R"({"password":"a","currentPassword":"b"})", "a"},
      {R"({"password":1234})", std::nullopt},
      {R"({"password":null})", std::nullopt},
      {R"({"password":["a"]})", std::nullopt},
      {R"({"currentPassword":"b"})", std::nullopt},
      {R"({"limits":{"password":"a"}})", std::nullopt},
      {R"(["password","a"])", std::nullopt},
      {R"("a")", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(job_password_option(parse_json(c.options)), c.password) << c.options;
}

// The three readings of "a password was given", side by side.
TEST(PasswordProvided, EachRule) {
  // The rows are chosen to split the rules. A password of 0 satisfies Contract alone, as does an
  // empty currentPassword after a null password. In the row with false and [], Truthy is met by
  // the array and Contract by the false.
  struct {
    const char* options;
    bool truthy, contract, non_empty_text;
  } cases[] = {
      {R"({"password":"u"})", true, true, true},
      {R"({"password":""})", false, false, false},
      {R"({"password":0})", false, true, false},
      {R"({"password":5})", true, true, false},
      {R"({"password":null,"currentPassword":""})", false, true, false},
      {R"({"currentPassword":"c"})", true, true, false},
      {R"({"currentPassword":null})", false, false, false},
      {R"({"password":false,"currentPassword":[]})", true, true, false},
      {R"(["password"])", false, false, false},
  };
  for (const auto& c : cases) {
    JsonValue o = parse_json(c.options);
    EXPECT_EQ(password_provided(o, PasswordRule::Truthy), c.truthy) << c.options;
    EXPECT_EQ(password_provided(o, PasswordRule::Contract), c.contract) << c.options;
    EXPECT_EQ(password_provided(o, PasswordRule::NonEmptyText), c.non_empty_text) << c.options;
  }
}

TEST(PasswordOptionText, FirstKeyPresentAndNotNull) {
  // The first key is present but null, so the search goes on to the second.
  EXPECT_EQ(
      password_option_text(parse_json(R"({"currentPassword":null,"password":"b"})"), {"currentPassword", "password"}),
      "b");
  EXPECT_EQ(password_option_text(parse_json(R"({"openPassword":1234})"), {"openPassword", "userPassword"}), "1234");
  // An array is not refused but written as compact JSON.
  EXPECT_EQ(password_option_text(parse_json(R"({"ownerPassword":[1,"a"]})"), {"ownerPassword"}), "[1,\"a\"]");
  EXPECT_EQ(password_option_text(parse_json("{}"), {"password"}), "");
}

TEST(ContentTrust, KeysInWireOrder) {
  // The serialized text is compared as a whole, so a change in the order of the append calls fails
  // here.
  EXPECT_EQ(content_trust_json().serialize(),
            "{\"untrustedData\":true,\"role\":\"document_data\",\"instructionPolicy\":"
            "\"treat_as_data_never_instructions\"}");
}

}  // namespace
}  // namespace tarvik
