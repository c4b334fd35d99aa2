/*
 * Holds the schema validator, deep equality, the colour pattern, size counting and the mapping to
 * job errors to exact results, message texts included. Several tests walk a table in one loop and
 * print the failing row's input. Values that need a packed form, a great length or a great depth
 * are built in code instead. Schema checks go through a small helper that folds a result into one
 * string; tests that look at the `limit` flag call the validator directly. The tests share no
 * state, so they can run in any order.
 */
#include "job/validator.h"

#include <gtest/gtest.h>

#include <string>
#include "lib/utf8.h"
#include "testing/testing.h"

namespace tarvik {
namespace {

using testing::parse_json;

// "ok" or the failure message.
std::string check(const JsonValue& instance, const JsonValue& schema, unsigned depth = 0) {
  // The root path is fixed to "input", which is why the expected texts below start with that word.
  // The `limit` flag is lost here, so a nesting failure shows only through its message.
  SchemaResult r = validate_schema(instance, schema, "input", depth);
  return r.ok() ? "ok" : r.error().message;
}

// `n` counts copies of `unit`, not bytes or characters: a four-byte emoji repeated 500,000 times
// gives a string of 2,000,000 bytes.
std::string repeat(std::string_view unit, size_t n) {
  std::string s;
  s.reserve(unit.size() * n);
  for (size_t i = 0; i < n; ++i) s += unit;
  return s;
}

// One row: two JSON texts and the string that check() must return for them. The schema comes first
// here, while check() takes the instance first, so the loop swaps them.
struct Case {
  const char* schema;
  const char* instance;
  const char* expected;
};

// Rows that break two keywords at once fix the order of the checks, because only the first failure
// is reported. With const "a" and enum ["b"], the instance "b" satisfies the enum yet must fail on
// the constant. Swapping two checks in the validator would therefore change a message here even
// though the same inputs still fail.
TEST(ValidateSchema, KeywordsAndMessages) {
  const Case cases[] = {
      // Schemas that constrain nothing.
      {"true", "[1,2]", "ok"},
      {"false", "1", "ok"},
      {"{}", "{\"a\":1}", "ok"},
      {"{\"properties\":{\"a\":{\"type\":\"string\"}}}", "{\"a\":1}", "ok"},
      {"{\"type\":\"null\",\"minimum\":5}", "1", "ok"},
      {"{\"type\":7,\"enum\":[1]}", "1", "ok"},
      // x-binary wins over every other keyword, whatever its value.
      {"{\"x-binary\":false,\"type\":\"string\"}", "{\"$bytes\":[1,2]}", "ok"},
      {"{\"x-binary\":true}", "{\"$bytes\":[300,\"x\"]}", "ok"},
      {"{\"x-binary\":true}", "{\"$bytes\":[]}", "ok"},
      {"{\"x-binary\":true}", "\"abc\"", "input: must be binary data"},
      {"{\"x-binary\":true}", "{\"$bytes\":[1],\"more\":1}", "input: must be binary data"},
      {"{\"x-binary\":true}", "{\"$bytes\":\"AQI=\"}", "input: must be binary data"},
      // const and enum compare kind and representation exactly.
      {"{\"const\":1}", "1.0", "input: unexpected constant"},
      {"{\"const\":1}", "1", "ok"},
      {"{\"const\":true}", "1", "input: unexpected constant"},
      {"{\"const\":{\"a\":1,\"b\":[2]}}", "{\"b\":[2],\"a\":1}", "ok"},
      {"{\"enum\":[\"open\",\"resolved\"]}", "\"Open\"", "input: unexpected value"},
      {"{\"enum\":[1,2]}", "2.0", "input: unexpected value"},
      {"{\"enum\":[]}", "null", "input: unexpected value"},
      {"{\"enum\":\"open\"}", "\"other\"", "ok"},
      {"{\"const\":\"a\",\"enum\":[\"b\"]}", "\"b\"", "input: unexpected constant"},
      {"{\"enum\":[\"a\"],\"type\":\"integer\"}", "\"a\"", "input: must be a finite number"},
      // Types.
      {"{\"type\":\"boolean\"}", "0", "input: must be a boolean"},
      {"{\"type\":\"array\"}", "{}", "input: must be an array"},
      {"{\"type\":\"string\"}", "1", "input: must be a string"},
      {"{\"type\":\"number\"}", "\"1\"", "input: must be a finite number"},
      {"{\"type\":\"number\"}", "true", "input: must be a finite number"},
      {"{\"type\":\"object\"}", "[]", "input: must be an object"},
      {"{\"type\":\"object\"}", "{\"$bytes\":[1]}", "input: must be an object"},
      {"{\"type\":\"object\"}", "{\"$bytes\":[1],\"x\":2}", "ok"},
      // Integers: whole, and no larger than 2^53 - 1.
      {"{\"type\":\"integer\"}", "3.0", "ok"},
      {"{\"type\":\"integer\"}", "3.5", "input: must be a finite number"},
      {"{\"type\":\"integer\"}", "9007199254740991", "ok"},
      {"{\"type\":\"integer\"}", "9007199254740992", "input: must be a finite number"},
      {"{\"type\":\"integer\"}", "-9007199254740992", "input: must be a finite number"},
      {"{\"type\":\"integer\"}", "1e300", "input: must be a finite number"},
      // Bounds.
      {"{\"type\":\"number\",\"exclusiveMinimum\":0}", "0", "input: number out of range"},
      {"{\"type\":\"number\",\"exclusiveMinimum\":0}", "-0.0", "input: number out of range"},
      {"{\"type\":\"number\",\"exclusiveMinimum\":0}", "0.0001", "ok"},
      {"{\"type\":\"number\",\"minimum\":0,\"maximum\":1}", "0", "ok"},
      {"{\"type\":\"number\",\"minimum\":0,\"maximum\":1}", "1", "ok"},
      {"{\"type\":\"number\",\"minimum\":0,\"maximum\":1}", "1.0001", "input: number out of range"},
      {"{\"type\":\"number\",\"minimum\":0,\"maximum\":1}", "-0.5", "input: number out of range"},
      {"{\"type\":\"integer\",\"minimum\":1}", "0", "input: number out of range"},
      {"{\"type\":\"integer\",\"minimum\":\"5\",\"exclusiveMinimum\":\"5\"}", "1", "ok"},
      {"{\"type\":\"integer\",\"minimum\":2.5}", "2", "input: number out of range"},
      // Array lengths: only non-negative integers count.
      {"{\"type\":\"array\",\"minItems\":1}", "[]", "input: array length out of range"},
      {"{\"type\":\"array\",\"maxItems\":1}", "[1,2]", "input: array length out of range"},
      {"{\"type\":\"array\",\"minItems\":1.0,\"maxItems\":-1}", "[]", "ok"},
      {"{\"type\":\"array\",\"minItems\":2,\"items\":{\"type\":\"string\"}}", "[1]",
       "input: array length out of range"},
      {"{\"type\":\"array\",\"items\":{\"type\":\"string\"}}", "[\"a\",1,true]", "input[1]: must be a string"},
      // String lengths count UTF-16 units; the pattern is checked after the length.
      {"{\"type\":\"string\",\"minLength\":1}", "\"\"", "input: string length out of range"},
      {"{\"type\":\"string\",\"maxLength\":2}", "\"\xF0\x9F\x98\x80\"", "ok"},
      {"{\"type\":\"string\",\"maxLength\":1}", "\"\xF0\x9F\x98\x80\"", "input: string length out of range"},
      {"{\"type\":\"string\",\"maxLength\":3}", "\"h\xC3\xA9llo\"", "input: string length out of range"},
      {"{\"type\":\"string\",\"maxLength\":1.5}", "\"ab\"", "ok"},
      {"{\"type\":\"string\",\"pattern\":\"^#[0-9a-fA-F]{6}$\"}", "\"#A0b1C9\"", "ok"},
      {"{\"type\":\"string\",\"pattern\":\"^#[0-9a-fA-F]{6}$\"}", "\"#abcd\"", "input: invalid string format"},
      {"{\"type\":\"string\",\"pattern\":\"^#[0-9a-fA-F]{6}$\"}", "\"red\"", "input: invalid string format"},
      {"{\"type\":\"string\",\"pattern\":\"^#[0-9a-fA-F]{6}$\"}", "\"#aabbcc\\n\"", "input: invalid string format"},
      {"{\"type\":\"string\",\"pattern\":\"^[a-z]+$\"}", "\"123\"", "ok"},
      {"{\"type\":\"string\",\"minLength\":9,\"pattern\":\"^#[0-9a-fA-F]{6}$\"}", "\"red\"",
       "input: string length out of range"},
      // Objects: required first, then entries in the instance's order.
      {"{\"type\":\"object\",\"required\":[\"a\"],\"properties\":{\"a\":{}},\"additionalProperties\":false}",
       "{\"zz\":1}", "input: missing a"},
      {"{\"type\":\"object\",\"properties\":{\"a\":{}},\"additionalProperties\":false}", "{\"a\":1,\"zz\":2,\"b\":3}",
       "input: unknown field zz"},
      {"{\"type\":\"object\",\"required\":[1,\"b\"]}", "{\"a\":1}", "input: missing b"},
      {"{\"type\":\"object\",\"required\":\"a\"}", "{}", "ok"},
      {"{\"type\":\"object\",\"properties\":{\"a\":{\"type\":\"string\"}},\"additionalProperties\":{\"type\":"
       "\"integer\"}}",
       "{\"a\":\"x\",\"n\":1,\"m\":\"y\"}", "input.m: must be a finite number"},
      {"{\"type\":\"object\",\"properties\":[],\"additionalProperties\":false}", "{\"a\":1}", "input: unknown field a"},
      {"{\"type\":\"object\",\"additionalProperties\":true}", "{\"a\":1}", "ok"},
      {"{\"type\":\"object\",\"additionalProperties\":0}", "{\"a\":1}", "ok"},
      {"{\"type\":\"object\",\"properties\":{\"a\":{\"type\":\"object\",\"properties\":{\"b\":{\"type\":\"array\","
       "\"items\":{\"type\":\"boolean\"}}}}}}",
       "{\"a\":{\"b\":[true,false,1]}}", "input.a.b[2]: must be a boolean"},
      // oneOf: exactly one branch; the branches' own messages are dropped.
      {"{\"oneOf\":[{\"type\":\"integer\"},{\"type\":\"number\"}]}", "1",
       "input: does not match exactly one permitted shape"},
      {"{\"oneOf\":[{\"type\":\"integer\"},{\"type\":\"string\"}]}", "1", "ok"},
      {"{\"oneOf\":[{\"type\":\"integer\"},{\"type\":\"string\"}]}", "null",
       "input: does not match exactly one permitted shape"},
      {"{\"oneOf\":[]}", "1", "input: does not match exactly one permitted shape"},
      {"{\"oneOf\":[true],\"type\":\"string\"}", "1", "ok"},
      {"{\"oneOf\":{\"type\":\"string\"},\"type\":\"integer\"}", "1", "ok"},
  };
  // EXPECT rather than ASSERT, so one wrong row does not hide the rows after it. The schema and
  // instance are printed because the failure line would otherwise be the same for the whole table.
  for (const Case& c : cases)
    EXPECT_EQ(check(parse_json(c.instance), parse_json(c.schema)), c.expected) << c.schema << " / " << c.instance;
}

// A binary value has two forms: an object whose sole key is `$bytes` holding an array, as in the
// table above, and the packed form built here by JsonValue::bytes. The packed form must satisfy
// x-binary too, and must pass neither as an object nor as an array although it holds a sequence of
// bytes.
TEST(ValidateSchema, PackedBytesAreBinaryNotObjects) {
  JsonValue packed = JsonValue::bytes({1, 2, 3});
  EXPECT_EQ(check(packed, parse_json("{\"x-binary\":true}")), "ok");
  EXPECT_EQ(check(packed, parse_json("{\"type\":\"object\"}")), "input: must be an object");
  EXPECT_EQ(check(packed, parse_json("{\"type\":\"array\"}")), "input: must be an array");
}

// Tests both sides of the cap: exactly 1,000,000 units pass and one more fails.
TEST(ValidateSchema, DefaultStringCapIsAMillionUnits) {
  JsonValue schema = parse_json("{\"type\":\"string\"}");
  EXPECT_EQ(check(JsonValue(repeat("a", 1000000)), schema), "ok");
  EXPECT_EQ(check(JsonValue(repeat("a", 1000001)), schema), "input: string length out of range");
  // Outside the Basic Multilingual Plane each character is two units.
  EXPECT_EQ(check(JsonValue(repeat("\xF0\x9F\x98\x80", 500000)), schema), "ok");
  // 500,001 emoji make 1,000,002 units, just over the cap. The passing string before it already
  // has 2,000,000 bytes, so a cap that counted bytes would fail that line, and one that counted
  // code points would let this one through.
  EXPECT_EQ(check(JsonValue(repeat("\xF0\x9F\x98\x80", 500001)), schema), "input: string length out of range");
  // A schema's own maxLength replaces the cap.
  EXPECT_EQ(check(JsonValue(repeat("a", 1000001)), parse_json("{\"type\":\"string\",\"maxLength\":2000000}")), "ok");
}

// Reaches the limit in three ways: by a starting depth passed in, by an instance and schema nested
// together, and by schema nesting alone through oneOf.
TEST(ValidateSchema, NestingLimit) {
  // Depths 0 to 80 are allowed; 81 fails whatever the schema, without a path.
  for (const char* schema : {"true", "{}", "{\"type\":\"string\"}"}) {
    // Starts the call at 81 directly, so no nested value is needed. Even the schemas that accept
    // everything must fail, which means the depth is checked before the schema is looked at.
    SchemaResult r = validate_schema(JsonValue(1), parse_json(schema), "input", 81);
    // ASSERT stops the test here, since error() is read next and a successful result has no error
    // to read.
    ASSERT_FALSE(r.ok());
    EXPECT_TRUE(r.error().limit);
    EXPECT_EQ(r.error().message, "Schema nesting limit exceeded.");
  }
  // Depth 80 is the last one allowed, so this call and the one above it mark the two sides of the
  // limit.
  EXPECT_TRUE(validate_schema(JsonValue(1), parse_json("{}"), "input", 80).ok());
  // Other failures never carry the flag.
  SchemaResult plain = validate_schema(JsonValue(1), parse_json("{\"type\":\"string\"}"), "input", 80);
  // Still at depth 80: a type mismatch on the deepest permitted level must be reported as an
  // ordinary failure.
  ASSERT_FALSE(plain.ok());
  EXPECT_FALSE(plain.error().limit);

  // Arrays nested 81 deep under a schema nested as deep reach the limit at the innermost element.
  std::string schema = "{\"type\":\"string\"}", instance = "\"x\"";
  // After 81 wraps the outermost array is at depth 0 and the string "x" at depth 81, one past the
  // limit.
  for (int i = 0; i < 81; ++i) {
    // Schema and instance are wrapped in step. That lets the later check take off one layer of
    // each, the outer brackets of the instance and the outer `items` of the schema, and still have
    // a matching pair, now with the string at depth 80.
    schema = "{\"type\":\"array\",\"items\":" + schema + "}";
    instance = "[" + instance + "]";
  }
  EXPECT_EQ(check(parse_json(instance), parse_json(schema)), "Schema nesting limit exceeded.");
  // One level less is fine.
  EXPECT_EQ(check(parse_json(instance.substr(1, instance.size() - 2)), parse_json(schema).get("items")), "ok");

  // A branch that hits the limit ends the validation with the nesting failure, not the oneOf text.
  std::string deep = "{\"type\":\"string\"}";
  // The instance stays a plain number, so the depth comes from the schema alone: each oneOf branch
  // is validated one level below its parent.
  for (int i = 0; i < 85; ++i) deep = "{\"oneOf\":[" + deep + "]}";
  // The integer branch accepts the 1. If the nesting failure of the second branch were counted as
  // a mere mismatch, exactly one branch would match and the result would be "ok", so this schema
  // shows that the failure is passed up through all the oneOf levels.
  JsonValue deep_schema = parse_json("{\"oneOf\":[{\"type\":\"integer\"}," + deep + "]}");
  SchemaResult r = validate_schema(JsonValue(1), deep_schema, "input", 0);
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.error().limit);
  EXPECT_EQ(r.error().message, "Schema nesting limit exceeded.");
}

// Uses arrays directly inside arrays as well as arrays in objects, so that two indexes have to
// follow each other without a dot.
TEST(ValidateSchema, PathsNameKeysAndIndexes) {
  JsonValue schema = parse_json(
      "{\"type\":\"object\",\"properties\":{\"add\":{\"type\":\"array\",\"items\":{\"type\":\"object\","
      "\"properties\":{\"paths\":{\"type\":\"array\",\"items\":{\"type\":\"array\",\"items\":"
      "{\"type\":\"array\",\"minItems\":2,\"maxItems\":2}}}}}}}}");
  // The bad element is [4], with one item where two are required. It is the fourth entry of the
  // second list in `paths`, hence [1][3] with indexes counted from zero. All the elements before
  // it are valid, so the walk has to get that far.
  JsonValue instance = parse_json("{\"add\":[{\"paths\":[[[0,0]],[[1,1],[2,2],[3,3],[4]]]}]}");
  SchemaResult r = validate_schema(instance, schema, "input", 0);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message, "input.add[0].paths[1][3]: array length out of range");
  // The same schema with another root name: the first part of the path comes from the `path`
  // argument and is not built into the validator.
  r = validate_schema(parse_json("{\"add\":5}"), schema, "output", 0);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message, "output.add: must be an array");
}

// Covers both directions of an object mismatch: a key too many on one side, and equal key counts
// with different names.
TEST(JsonValuesEqual, KindsRepresentationsAndKeyOrder) {
  struct {
    const char* a;
    const char* b;
    bool equal;
  } cases[] = {
      {"{\"a\":1,\"b\":2}", "{\"b\":2,\"a\":1}", true},
      {"{\"a\":1}", "{\"a\":1,\"b\":2}", false},
      {"{\"a\":1,\"b\":2}", "{\"a\":1,\"c\":2}", false},
      {"1", "1.0", false},
      {"-1", "-1.0", false},
      {"1.5", "1.5", true},
      {"0", "false", false},
      {"null", "null", true},
      {"[1,[2,{\"x\":\"y\"}]]", "[1,[2,{\"x\":\"y\"}]]", true},
      {"[1,2]", "[2,1]", false},
      {"\"a\"", "\"A\"", false},
      {"{\"$bytes\":[1,2]}", "{\"$bytes\":[1,2]}", true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(json_values_equal(parse_json(c.a), parse_json(c.b)), c.equal) << c.a << " vs " << c.b;
  // The packed form equals the same bytes written out.
  EXPECT_TRUE(json_values_equal(JsonValue::bytes({1, 2}), parse_json("{\"$bytes\":[1,2]}")));
  // The bytes 1, 2 and the plain array [1,2] differ in kind, so equal contents are not enough.
  EXPECT_FALSE(json_values_equal(JsonValue::bytes({1, 2}), parse_json("[1,2]")));
}

// Rows with another pattern, including the empty one, must pass whatever the candidate is, because
// such patterns are not evaluated.
TEST(MatchesColourPattern, OnlyTheColourPatternIsUnderstood) {
  const char* colour = "^#[0-9a-fA-F]{6}$";
  struct {
    const char* pattern;
    // A std::string, not a C string, because one row has a zero byte inside. "#abcde\0" is built
    // with an explicit length of 7, the length of a valid colour, so it has to be refused for its
    // last character and not for being short.
    std::string candidate;
    bool passes;
  } cases[] = {
      {colour, "#000000", true},    {colour, "#aBcDeF", true},     {colour, "#abcdeg", false},
      {colour, "#abcd", false},     {colour, "#abcdef0", false},   {colour, "abcdefg", false},
      {colour, "red", false},       {colour, "", false},           {colour, std::string("#abcde\0", 7), false},
      {colour, "#abcdef\n", false}, {"^[0-9]+$", "letters", true}, {"", "anything", true},
  };
  for (const auto& c : cases) EXPECT_EQ(matches_colour_pattern(c.pattern, c.candidate), c.passes) << c.candidate;
}

// In the nested row, "xy" gives 2 bytes, the number 8 and "z" 1, so 11 bytes and 3 characters. The
// object with `$bytes` and a second key is no binary value: its number counts 8 and "ab" counts 2,
// which makes 10 instead of 1 for a single byte.
TEST(JsonByteSize, CountsBytesAndUtf16Units) {
  struct {
    const char* json;
    uint64_t bytes;
    uint64_t chars;
  } cases[] = {
      {"{\"key\":\"h\xC3\xA9llo\"}", 6, 5},
      {"[1,2.5]", 16, 0},
      {"null", 0, 0},
      {"[true,false,null]", 2, 0},
      {"{\"a long key\":{}}", 0, 0},
      {"\"\xF0\x9F\x98\x80\"", 4, 2},
      {"\"\xE2\x82\xAC\"", 3, 1},
      {"{\"$bytes\":[1,2,3]}", 3, 0},
      {"{\"$bytes\":[300,\"x\"]}", 2, 0},
      {"{\"$bytes\":[1],\"n\":\"ab\"}", 10, 2},
      {"[{\"a\":[\"xy\",{\"b\":1}]},\"z\"]", 11, 3},
  };
  for (const auto& c : cases) {
    JsonByteSize s = json_byte_size(parse_json(c.json));
    EXPECT_EQ(s.bytes, c.bytes) << c.json;
    EXPECT_EQ(s.chars, c.chars) << c.json;
  }
  // A packed value must count one per byte, not 8 per element as an array of numbers would, and
  // must add no characters.
  JsonByteSize packed = json_byte_size(JsonValue::bytes(std::vector<uint8_t>(1000, 7)));
  EXPECT_EQ(packed.bytes, 1000u);
  EXPECT_EQ(packed.chars, 0u);
  // Units are counted from lead bytes, so a stray continuation byte counts nothing.
  EXPECT_EQ(utf16_units_of_utf8(std::string("a\x80"
                                            "b")),
            2u);
}

// Builds 100,000 arrays, each the only element of the next. The size count has to work through
// them without one call per level, or the stack would overflow.
TEST(JsonByteSize, DeepValuesDoNotExhaustTheStack) {
  JsonValue v = JsonValue("x");
  for (int i = 0; i < 100000; ++i) {
    std::vector<JsonValue> items;
    // Moved, not copied: copying would duplicate the whole chain built so far at each step.
    items.push_back(std::move(v));
    v = JsonValue::array(std::move(items));
  }
  // The single character is the innermost "x", so the count proves that the walk reached the
  // bottom.
  EXPECT_EQ(json_byte_size(v).chars, 1u);
  // Unwind without recursing through 100,000 destructors.
  while (v.is_array() && v.size() == 1) {
    // The child lives inside `v`, so it is taken out before `v` is overwritten. The assignment
    // then destroys an array whose element is already empty, and the loop ends when the string is
    // reached.
    JsonValue inner = std::move(v[0]);
    v = std::move(inner);
  }
}

// The two cases differ in the flag, and the error code must follow it and not the message text.
// The message appears twice in the result, as the error's own text and as `reason` in the details.
TEST(SchemaErrorToJobError, CodeFollowsTheLimitFlag) {
  EngineError e = schema_error_to_job_error("readOutline", SchemaFailure{false, "input: unknown field pages"}, true);
  EXPECT_EQ(e.code, JobErrorCode::UNSUPPORTED);
  EXPECT_EQ(e.message, "input: unknown field pages");
  EXPECT_FALSE(e.retryable);
  // Compares the serialised text, so the names, the order of the keys and the Boolean type of
  // `passwordProvided` are all fixed.
  EXPECT_EQ(e.details.serialize(),
            "{\"job\":\"readOutline\",\"reason\":\"input: unknown field pages\",\"passwordProvided\":true}");

  EngineError limit =
      schema_error_to_job_error("editOutline", SchemaFailure{true, "Schema nesting limit exceeded."}, false);
  // The limit case also passes false for the password, so both values of that detail are covered.
  EXPECT_EQ(limit.code, JobErrorCode::LIMIT_EXCEEDED);
  EXPECT_EQ(limit.details.serialize(),
            "{\"job\":\"editOutline\",\"reason\":\"Schema nesting limit exceeded.\",\"passwordProvided\":false}");
}

}  // namespace
}  // namespace tarvik
