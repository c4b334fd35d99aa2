/*
 * Checks how binary values in JSON are recognised and converted, how the `assets` option becomes a
 * map, and what the missing-asset error holds. The binary cases run on both results of
 * parsed_both_ways, because the parser may pack a `$bytes` array or leave it as a plain object,
 * and the answer must be the same for either. The tables pair literal JSON with the expected
 * answer, and a failure prints the JSON.
 */
#include "assets/assets.h"

#include <gtest/gtest.h>

namespace tarvik {
namespace {

// Both forms the parser can give: packed byte arrays and plain objects.
std::vector<JsonValue> parsed_both_ways(const char* text) {
  // The text must be valid JSON, since value() is taken without a check. The first result uses the
  // parser's default options, the second turns pack_bytes off.
  JsonParseOptions unpacked;
  unpacked.pack_bytes = false;
  return {json_parse(text).value(), json_parse(text, unpacked).value()};
}

TEST(BinaryJson, WhatCountsAsBinary) {
  // The rule is about shape: one key spelled exactly `$bytes`, holding an array. The elements do
  // not matter, so [256,-1,"a",null,1.5] still counts.
  struct Case {
    const char* json;
    bool binary;
  } cases[] = {
      {R"({"$bytes":[37,80,68,70]})", true},
      {R"({"$bytes":[]})", true},
      {R"({"$bytes":[256,-1,"a",null,1.5]})", true},  // any elements
      {R"({"$bytes":[1],"name":"x"})", false},       // a second key
      {R"({"name":"x","$bytes":[1]})", false},
      {R"({"$bytes":"JVBERg=="})", false},
      {R"({"$bytes":{"0":1}})", false},
      {R"({"bytes":[1]})", false},
      {R"({"$Bytes":[1]})", false},
      {R"({})", false},
      {R"([1,2,3])", false},
      {R"(null)", false},
  };
  for (const Case& c : cases)
    for (const JsonValue& v : parsed_both_ways(c.json)) EXPECT_EQ(is_binary_json(v), c.binary) << c.json;
}

TEST(BinaryJson, BytesOfEachElement) {
  // 300 is 256 + 44 and gives 44; 511 and the largest 64-bit value both end in eight set bits and
  // give 255. 5.0 gives 0, since a number written with a fraction does not count as an unsigned
  // integer.
  struct Case {
    const char* json;
    std::vector<uint8_t> bytes;
  } cases[] = {
      {R"({"$bytes":[37,80,68,70]})", {37, 80, 68, 70}},
      {R"({"$bytes":[256,300,-1]})", {0, 44, 0}},
      {R"({"$bytes":[1.5,5.0,"7",null,[],{},true,7]})", {0, 0, 0, 0, 0, 0, 0, 7}},
      {R"({"$bytes":[18446744073709551615,511]})", {255, 255}},
      {R"({"$bytes":[]})", {}},
      {R"({"$bytes":[9],"other":1})", {9}},  // not binary, but its bytes can be read
      {R"({"$bytes":"abc"})", {}},
      {R"({"other":[1]})", {}},
      {R"([1,2])", {}},
      {R"(5)", {}},
  };
  for (const Case& c : cases)
    for (const JsonValue& v : parsed_both_ways(c.json)) EXPECT_EQ(binary_json_bytes(v), c.bytes) << c.json;
}

TEST(ReadAssetsOption, KeepsBinaryEntriesOrderedByName) {
  for (const JsonValue& options : parsed_both_ways(R"({"assets":{
        "fonts/standard/LiberationSans-Regular.ttf":{"$bytes":[1,2,3]},
        "two-keys":{"$bytes":[1],"x":1},
        "empty":{"$bytes":[]},
        "text":"abc",
        "odd":{"$bytes":[256,300,-1]},
        "\u00e9":{"$bytes":[4]},
        "Z":{"$bytes":[5]}}})")) {
    AssetMap map = read_assets_option(options);
    std::vector<std::string> names;
    for (const auto& [name, bytes] : map) names.push_back(name);
    // Byte order of the UTF-8 names: capitals, then lower case, then non-ASCII.
    EXPECT_EQ(names, (std::vector<std::string>{"Z", "empty", "fonts/standard/LiberationSans-Regular.ttf", "odd",
                                               "\xC3\xA9"}));
    EXPECT_EQ(map["fonts/standard/LiberationSans-Regular.ttf"], (std::vector<uint8_t>{1, 2, 3}));
    // operator[] would insert a missing name with an empty value, so it is the name list above
    // that proves "empty" was kept.
    EXPECT_TRUE(map["empty"].empty());
    EXPECT_EQ(map["odd"], (std::vector<uint8_t>{0, 44, 0}));
    // count() looks without inserting, so the rejected names can be tested for absence.
    EXPECT_EQ(map.count("two-keys"), 0u);
    EXPECT_EQ(map.count("text"), 0u);
  }
}

TEST(ReadAssetsOption, AnythingButAnAssetsObjectGivesNothing) {
  for (const char* text : {R"([1,2])", R"(7)", R"(null)", R"({})", R"({"assets":[{"$bytes":[1]}]})",
                           R"({"assets":null})", R"({"assets":{"$bytes":[1]}})", R"({"limits":{"assets":{}}})"}) {
    AssetMap map = read_assets_option(json_parse(text).value());
    // {"assets":{"$bytes":[1]}} is an object holding one entry named $bytes whose value
    // is not binary, so it too gives nothing.
    EXPECT_TRUE(map.empty()) << text;
  }
}

TEST(AssetMissingError, NamesTheFileTwice) {
  EngineError e = asset_missing_error("fillForm", "LiberationSerif-Bold.ttf", true);
  EXPECT_EQ(e.code, JobErrorCode::ASSET_MISSING);
  EXPECT_FALSE(e.retryable);
  EXPECT_FALSE(e.extra_details.has_value());
  EXPECT_EQ(e.message, "Required PDF engine asset is missing (font: LiberationSerif-Bold.ttf).");
  // The serialized text fixes the order of the members as well as their values.
  EXPECT_EQ(e.details.serialize(),
            R"({"job":"fillForm","kind":"font","name":"LiberationSerif-Bold.ttf","assetKind":"font",)"
            R"("assetName":"LiberationSerif-Bold.ttf","passwordProvided":true})");
}

TEST(StandardFonts, OnlyTheTwelveFixedFileNames) {
  int count = 0;
  for (std::string_view f : kStandardFontFiles) {
    EXPECT_TRUE(is_standard_font_file(f));
    EXPECT_EQ(standard_font_asset_name(f), "fonts/standard/" + std::string(f));
    ++count;
  }
  // The array has a fixed length of 12, so a forgotten name would leave an empty entry; the ""
  // case below would then match and fail.
  EXPECT_EQ(count, 12);
  // Names a document could bring never qualify, however close.
  for (const char* name : {"Arial.ttf", "liberationsans-regular.ttf", "LiberationSans-Regular", "",
                           "../LiberationSans-Regular.ttf", "fonts/standard/LiberationSans-Regular.ttf",
                           "LiberationSans-Regular.ttf/", "/usr/share/fonts/LiberationSans-Regular.ttf"})
    EXPECT_FALSE(is_standard_font_file(name)) << name;
}

}  // namespace
}  // namespace tarvik
