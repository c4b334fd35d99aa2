/*
 * Checks the record helpers on JSON literals passed through parse_json: the key order and binary
 * form of image records, which values json_bbox accepts, and which candidates
 * drop_records_over_widgets removes. Table-driven cases pair an input with its expected outcome.
 * The overlap test hands all its candidates over in one call, so it also checks that the survivors
 * keep their order.
 */
#include "job/records.h"

#include <gtest/gtest.h>

#include <string>
#include "testing/testing.h"

namespace tarvik {
namespace {

using testing::parse_json;

TEST(ImageRecordsJson, SetsPagesOccurrencesAndBytes) {
  std::vector<ExtractedImage> images;
  // The record already holds a pages string, so this shows a value of another type being replaced
  // where it stands, between id and format.
  images.push_back(ExtractedImage{parse_json("{\"index\":1,\"id\":\"img1\",\"pages\":\"stale\",\"format\":\"png\"}"),
                                  Bytes{0x89, 0x50, 0x4E},
                                  {2, 5},
                                  {parse_json("{\"page\":2}"), parse_json("{\"page\":5}")}});
  // With no bytes and no occurrences, both keys must still appear, with empty values.
  images.push_back(ExtractedImage{parse_json("{\"index\":2}"), Bytes{}, {1}, {}});
  std::vector<JsonValue> records = image_records_json(std::move(images));
  ASSERT_EQ(records.size(), 2u);
  // An existing key keeps its place; new ones are appended in the order pages, occurrences, bytes.
  EXPECT_EQ(
      records[0].serialize(),
      "{\"index\":1,\"id\":\"img1\",\"pages\":[2,5],\"format\":\"png\",\"occurrences\":[{\"page\":2},{\"page\":5}],"
      "\"bytes\":{\"$bytes\":[137,80,78]}}");
  EXPECT_EQ(records[1].serialize(), "{\"index\":2,\"pages\":[1],\"occurrences\":[],\"bytes\":{\"$bytes\":[]}}");
  // Checks the kind as well as the text: a page number must be stored as a UInt.
  EXPECT_EQ(records[0].get("pages")[0].kind(), JsonValue::Kind::UInt);
}

// Just the first four elements are read, so a trailing string does no harm, while a string or null
// among those four gives no rectangle.
TEST(JsonBbox, FourLeadingNumbers) {
  struct {
    const char* json;
    bool valid;
  } cases[] = {
      {"[1,2,3,4]", true},     {"[1.5,-2,3,4,\"extra\"]", true},
      {"[1,2,3]", false},      {"[1,2,\"3\",4]", false},
      {"{\"0\":1}", false},    {"null", false},
      {"[1,2,3,null]", false},
  };
  for (const auto& c : cases) EXPECT_EQ(json_bbox(parse_json(c.json)).has_value(), c.valid) << c.json;
  std::optional<Rect> r = json_bbox(parse_json("[4,3,2,1]"));
  // Stops the test here if there is no rectangle, before the optional is dereferenced below.
  ASSERT_TRUE(r);
  // Taken in array order, not normalised.
  EXPECT_EQ(r->x0, 4);
  EXPECT_EQ(r->y0, 3);
  EXPECT_EQ(r->x1, 2);
  EXPECT_EQ(r->y1, 1);
}

TEST(DropRecordsOverWidgets, OverlapRule) {
  // Usable widgets are mixed with ones the scan must pass over: a field without widgets, a
  // rectangle holding a string, and a page given as a string. The widget on page 0 is there to
  // catch candidates whose page reads as 0.
  const std::vector<JsonValue> fields = {
      parse_json(
          "{\"name\":\"a\",\"widgets\":[{\"page\":1,\"rect\":[100,100,200,120]},{\"page\":2,\"rect\":[0,0,50,50]}]}"),
      parse_json("{\"name\":\"no widgets\"}"),
      parse_json("{\"name\":\"bad\",\"widgets\":[{\"page\":3,\"rect\":[0,0,\"50\",50]},{\"page\":\"3\",\"rect\":[0,0,"
                 "50,50]}]}"),
      parse_json("{\"name\":\"page 0\",\"widgets\":[{\"page\":0,\"rect\":[500,500,600,600]}]}"),
  };
  // Against the widget [100,100,200,120], a left edge of 199.25 shares 200 - 199.25 = 0.75 units,
  // which is not more than the limit, so that candidate stays. With 199.24 and 119.24 both axes
  // share 0.76 and it is dropped. Moving y0 to 119.25 brings the shared height back to 0.75 and
  // keeps it.
  struct {
    const char* candidate;
    bool kept;
  } cases[] = {
      // Width shared: exactly 0.75 stays, 0.76 in both directions is dropped.
      {"{\"page\":1,\"rect\":[199.25,100,300,120]}", true},
      {"{\"page\":1,\"rect\":[199.24,119.24,300,200]}", false},
      {"{\"page\":1,\"rect\":[199.24,119.25,300,200]}", true},
      {"{\"page\":1,\"rect\":[120,105,180,115]}", false},
      // Another page, or widgets that are not usable.
      {"{\"page\":2,\"rect\":[120,105,180,115]}", true},
      {"{\"page\":3,\"rect\":[0,0,50,50]}", true},
      // Without a usable rectangle a candidate always stays.
      {"{\"page\":1,\"rect\":[120,105,180]}", true},
      {"{\"page\":1}", true},
      // A page that is not a non-negative integer reads as 0.
      {"{\"page\":-1,\"rect\":[510,510,590,590]}", false},
      {"{\"page\":1.0,\"rect\":[510,510,590,590]}", false},
      {"{\"page\":1,\"rect\":[510,510,590,590]}", true},
      // Corners as given: a reversed widget-sized rectangle has negative extent and stays.
      {"{\"page\":1,\"rect\":[200,120,100,100]}", true},
  };
  std::vector<JsonValue> candidates;
  for (const auto& c : cases) candidates.push_back(parse_json(c.candidate));
  std::vector<JsonValue> kept = drop_records_over_widgets(std::move(candidates), fields);
  std::vector<std::string> expected;
  // Built from the same literals in table order, so a record that is reordered, altered, lost or
  // wrongly kept makes the two lists differ.
  for (const auto& c : cases)
    if (c.kept) expected.push_back(parse_json(c.candidate).serialize());
  std::vector<std::string> got;
  for (const JsonValue& v : kept) got.push_back(v.serialize());
  EXPECT_EQ(got, expected);
}

TEST(DropRecordsOverWidgets, NoFieldsKeepsEverything) {
  // Two candidates share a page and rectangle: candidates are compared with widgets, not with each
  // other, so both stay. The n values tell them apart and show the order.
  std::vector<JsonValue> candidates = {parse_json("{\"page\":1,\"rect\":[0,0,10,10],\"n\":1}"), parse_json("{\"n\":2}"),
                                       parse_json("{\"page\":1,\"rect\":[0,0,10,10],\"n\":3}")};
  std::vector<JsonValue> kept = drop_records_over_widgets(std::move(candidates), {});
  ASSERT_EQ(kept.size(), 3u);
  for (size_t i = 0; i < 3; ++i) EXPECT_EQ(kept[i].get("n").as_uint(), i + 1);
}

}  // namespace
}  // namespace tarvik
