/*
 * Checks measurement marks from end to end: the arithmetic and its text, the rules for scales and
 * points, the record built for a new mark, the label and drawing, and reading from and writing to
 * PDF files. Input PDFs are built in memory from maps of object number to object text, which tests
 * patch before turning them into bytes. The write tests pass marks through save_measures, read the
 * result back with read_measures, and then look at the raw objects through qpdf where it is
 * installed. Clock values are fixed constants, so dates and serialized JSON can be compared
 * exactly.
 */
#include "page_marks/measure.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <string>
#include <string_view>

#include "filters/filters.h"
#include "page_marks/page_marks.h"
#include "parser/load.h"
#include "testing/objects.h"
#include "testing/testing.h"

namespace tarvik {
namespace {

using testing::parse_json;

JsonValue scale_of(std::string_view text) { return parse_json(text); }

// With a factor of 1 the measured value equals the plain page distance or area in points, so
// expected numbers can be worked out from the coordinates alone.
const char kPt[] = R"({"factor":1,"unit":"pt","decimals":2,"ratio":"1 pt = 1 pt"})";

TEST(MeasureText, ValuesAndTexts) {
  struct Case {
    const char* kind;
    const char* points;
    std::string scale;
    const char* text;
  } cases[] = {
      {"distance", "[[0,0],[72,0]]", R"({"factor":0.013888888888888888,"unit":"in","decimals":2,"ratio":""})",
       "1.00 in"},
      {"area", "[[0,0],[72,0],[0,72]]", kPt, "2592.00 pt\xC2\xB2"},
      // Clockwise order gives the same area.
      {"area", "[[0,0],[0,72],[72,0]]", kPt, "2592.00 pt\xC2\xB2"},
      // Open: 5 + 4, the closing side (3) is not added.
      {"perimeter", "[[0,0],[3,4],[3,0]]", R"({"factor":1,"unit":"pt","decimals":1,"ratio":""})", "9.0 pt"},
      {"perimeter", "[[0,0],[3,4]]", R"({"factor":2,"unit":"cm","decimals":0,"ratio":""})", "10 cm"},
      // yFactor scales only the y steps; the area takes factor × yFactor.
      {"distance", "[[0,0],[0,10]]", R"({"factor":1,"yFactor":2.5,"unit":"m","decimals":3,"ratio":""})", "25.000 m"},
      {"area", "[[0,0],[10,0],[10,10],[0,10]]", R"({"factor":0.5,"yFactor":0.1,"unit":"m","decimals":2,"ratio":""})",
       "5.00 m\xC2\xB2"},
      {"distance", "[[1,1],[1,1]]", R"({"factor":1,"unit":"yd","decimals":6,"ratio":""})", "0.000000 yd"},
  };
  // The first case measures 72 points at 1/72 inch per point, giving 1.00. In the yFactor area
  // case the 10 by 10 square is 100 square points, times 0.5 × 0.1, which gives 5.00. The
  // assertion comes before the dereference because the text is empty for refused input.
  for (const Case& c : cases) {
    JsonValue points = parse_json(c.points);
    auto text = measure_text_of(c.kind, points, scale_of(c.scale));
    ASSERT_TRUE(text.has_value()) << c.kind << " " << c.points;
    EXPECT_EQ(*text, c.text) << c.kind << " " << c.points;
  }
  // Exact equality holds here: the shoelace sum is 72 × 72 / 2 = 2592, and whole numbers of this
  // size have no rounding error in a double.
  auto value = measure_value_of("area", parse_json("[[0,0],[72,0],[0,72]]"), scale_of(kPt));
  EXPECT_EQ(value, 2592.0);
  // An unknown kind and an area with fewer than three points both give an empty result rather than
  // a zero value, so a caller can tell a refusal from a measurement of nothing.
  EXPECT_FALSE(measure_text_of("volume", parse_json("[[0,0],[1,1]]"), scale_of(kPt)));
  EXPECT_FALSE(measure_text_of("area", parse_json("[[0,0],[1,1]]"), scale_of(kPt)));
}

// Rounding works on the exact binary value, with true ties going away from zero: 0.125 is stored
// exactly and becomes 0.13, while 1.005 is stored slightly below itself and becomes 1.00. A small
// negative number keeps its sign even when its digits are all zero, but negative zero loses it. At
// 1e21 the text changes to exponent form.
TEST(MeasureText, FixedDecimalsAsScriptsWriteThem) {
  struct Case {
    double value;
    int decimals;
    const char* text;
  } cases[] = {
      {0.5, 0, "1"},
      {2.5, 0, "3"},
      {99.5, 0, "100"},
      {0.125, 2, "0.13"},
      {-0.125, 2, "-0.13"},
      {1.005, 2, "1.00"},
      {9.995, 2, "9.99"},
      {1.45, 1, "1.4"},
      {-1e-7, 6, "-0.000000"},
      {-0.0, 2, "0.00"},
      {0, 0, "0"},
      {123.456, 0, "123"},
      {1e-6, 6, "0.000001"},
      {0.0000005, 6, "0.000000"},
      {2592, 2, "2592.00"},
      {1e21, 2, "1e+21"},
      {999.9999995, 6, "999.999999"},
      {999.5, 0, "1000"},
      {0.1 + 0.2, 6, "0.300000"},
  };
  for (const Case& c : cases) EXPECT_EQ(to_fixed(c.value, c.decimals), c.text) << c.value << " " << c.decimals;
}

// The table fixes the edges of each rule. The factor must be a number above 0 and below 1e12, so
// 999999999999 passes and 1e12 does not; yFactor may be absent but not zero. Decimals are whole
// numbers from 0 to 6, where 6.0 counts as whole. Units are case-sensitive, and ratio must be
// present as a string, though it may be empty.
TEST(MeasureScale, Validity) {
  struct Case {
    const char* scale;
    bool valid;
  } cases[] = {
      {R"({"factor":1,"unit":"pt","decimals":2,"ratio":"1 pt = 1 pt"})", true},
      {R"({"factor":0.5,"yFactor":2,"unit":"km","decimals":0,"ratio":""})", true},
      {R"({"factor":1,"unit":"ft","decimals":6.0,"ratio":""})", true},
      {R"({"factor":0,"unit":"pt","decimals":2,"ratio":""})", false},
      {R"({"factor":-1,"unit":"pt","decimals":2,"ratio":""})", false},
      {R"({"factor":1e12,"unit":"pt","decimals":2,"ratio":""})", false},
      {R"({"factor":999999999999,"unit":"pt","decimals":2,"ratio":""})", true},
      {R"({"factor":"1","unit":"pt","decimals":2,"ratio":""})", false},
      {R"({"factor":1,"yFactor":0,"unit":"pt","decimals":2,"ratio":""})", false},
      {R"({"factor":1,"unit":"mi","decimals":2,"ratio":""})", false},
      {R"({"factor":1,"unit":"PT","decimals":2,"ratio":""})", false},
      {R"({"factor":1,"unit":"pt","decimals":7,"ratio":""})", false},
      {R"({"factor":1,"unit":"pt","decimals":1.5,"ratio":""})", false},
      {R"({"factor":1,"unit":"pt","decimals":-1,"ratio":""})", false},
      {R"({"factor":1,"unit":"pt","decimals":2})", false},
      {R"({"factor":1,"unit":"pt","decimals":2,"ratio":3})", false},
      {R"([1])", false},
  };
  for (const Case& c : cases) EXPECT_EQ(valid_measure_scale(parse_json(c.scale)), c.valid) << c.scale;
  JsonValue ratio = scale_of(kPt);
  // A ratio of exactly 200 characters is the longest one accepted.
  ratio.set("ratio", JsonValue(std::string(200, 'r')));
  EXPECT_TRUE(valid_measure_scale(ratio));
  // The limit counts UTF-16 units: 100 "²" are 200 bytes too many as bytes, not as units.
  std::string squares;
  // Each "²" is two bytes in UTF-8 but one UTF-16 unit, so this loop makes 400 bytes and 200
  // units, right on the limit. A check that counted bytes would refuse it.
  for (int i = 0; i < 200; ++i) squares += "\xC2\xB2";
  ratio.set("ratio", JsonValue(squares));
  EXPECT_TRUE(valid_measure_scale(ratio));
  // One more character makes 201 units, which is the first length refused.
  ratio.set("ratio", JsonValue(squares + "x"));
  EXPECT_FALSE(valid_measure_scale(ratio));
  // The user unit changes the factor but not the ratio text, which stays "1 pt = 1 pt" even at
  // 2.5.
  EXPECT_EQ(default_measure_scale(2.5).serialize(), R"({"factor":2.5,"unit":"pt","decimals":2,"ratio":"1 pt = 1 pt"})");
  // A yard is 36 inches of 72 points, so 36 × 72 = 2592 exactly. The metric units do not come to
  // whole points, which is why the next check compares a quotient with a small tolerance.
  EXPECT_EQ(points_per_unit("yd"), 2592.0);
  EXPECT_DOUBLE_EQ(*points_per_unit("m") / *points_per_unit("cm"), 100.0);
  EXPECT_FALSE(points_per_unit("mi"));
}

TEST(MeasureRecord, BuildsTheMark) {
  // The triangle has legs of 20 and 30, so its area is 20 × 30 / 2 = 300. The stored rect is the
  // bounding box of the points widened by 4 on each side: x from 10 to 30 becomes 6 to 34, and y
  // from 20 to 50 becomes 16 to 54.
  auto r = make_measure_record(JsonValue(3), "area", parse_json("[[10,20],[30,20],[30,50]]"), scale_of(kPt),
                               std::string("m1"), 1700000000123);
  ASSERT_TRUE(r.ok()) << testing::describe_error(r.error());
  // Comparing the whole serialized text also fixes the order of the members, so adding or moving a
  // field in the record shows up here.
  EXPECT_EQ(r->serialize(),
            R"({"id":"m1","type":"measure","page":3,"text":"300.00 pt²","note":"","color":"#bd3826",)"
            R"("createdAt":1700000000123,"data":{"kind":"area","points":[[10,20],[30,20],[30,50]],)"
            R"("scale":{"factor":1,"unit":"pt","decimals":2,"ratio":"1 pt = 1 pt"},"rect":[6,16,34,54]}})");

  // Without an id: a version 4 UUID, a new one each time.
  auto a = make_measure_record(JsonValue(0), "distance", parse_json("[[0,0],[1,1]]"), scale_of(kPt), std::nullopt, 0);
  // The same input is used twice on purpose: with identical arguments, only the drawn id can make
  // the two records differ.
  auto b = make_measure_record(JsonValue(0), "distance", parse_json("[[0,0],[1,1]]"), scale_of(kPt), std::nullopt, 0);
  ASSERT_TRUE(a.ok() && b.ok());
  std::string id = a->get("id").as_string();
  // x: a lower-case hex digit, y: one of 8, 9, a, b.
  const std::string_view form = "xxxxxxxx-xxxx-4xxx-yxxx-xxxxxxxxxxxx";
  // The length is compared first so that indexing the pattern with a position from the id stays in
  // range. The loop condition then stops at the first character that does not fit.
  bool uuid = id.size() == form.size();
  for (size_t i = 0; uuid && i < id.size(); ++i) {
    char c = id[i];
    bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
    // An x in the pattern takes a lower-case hex digit and a y takes one of the four variant
    // digits. Other pattern characters, the dashes and the version digit 4, must match literally.
    uuid = form[i] == 'x'   ? hex
           : form[i] == 'y' ? std::string_view("89ab").find(c) != std::string_view::npos
                            : c == form[i];
  }
  EXPECT_TRUE(uuid) << id;
  EXPECT_NE(id, b->get("id").as_string());
}

TEST(MeasureRecord, RefusesInvalidInput) {
  // Builds 10,001 points, one above kMaxMeasurePoints. The list is used with a perimeter, which
  // has no fixed number of points, so the upper limit is the one rule it breaks.
  std::string many = "[";
  for (int i = 0; i < 10001; ++i) many += std::string(i ? "," : "") + "[1,2]";
  many += "]";
  struct Case {
    // These are JSON texts, not C++ values, so that a case can hold a page of the wrong type, such
    // as a fraction or a quoted "0".
    std::string page, kind, points, scale;
    // An id that is given but empty is refused; only a missing id leads to a random one. That is
    // why the cases set this field even when the id is not what they test.
    std::optional<std::string> id;
  } cases[] = {
      {"0", "distance", "[[0,0],[1,1]]", kPt, std::string("")},
      {"0", "distance", "[[0,0],[1,1]]", kPt, std::string(1001, 'i')},
      {"-1", "distance", "[[0,0],[1,1]]", kPt, std::string("a")},
      {"1.5", "distance", "[[0,0],[1,1]]", kPt, std::string("a")},
      {"\"0\"", "distance", "[[0,0],[1,1]]", kPt, std::string("a")},
      {"0", "angle", "[[0,0],[1,1]]", kPt, std::string("a")},
      {"0", "distance", "[[0,0],[1,1],[2,2]]", kPt, std::string("a")},
      {"0", "perimeter", "[[0,0]]", kPt, std::string("a")},
      {"0", "area", "[[0,0],[1,1]]", kPt, std::string("a")},
      {"0", "distance", "[[0,0],[1000001,1]]", kPt, std::string("a")},
      {"0", "distance", "[[0,0],[1,\"1\"]]", kPt, std::string("a")},
      {"0", "distance", "[[0,0],[1,1,1]]", kPt, std::string("a")},
      {"0", "perimeter", many, kPt, std::string("a")},
      {"0", "distance", "[[0,0],[1,1]]", R"({"factor":1,"unit":"pt","decimals":2})", std::string("a")},
  };
  // Each case breaks a single rule and keeps the other fields valid, so a case that unexpectedly
  // succeeds points at the check that stopped working. The printed points are cut to 40 characters
  // because one case holds 10,001 of them.
  for (const Case& c : cases) {
    auto r = make_measure_record(parse_json(c.page), c.kind, parse_json(c.points), parse_json(c.scale), c.id, 0);
    ASSERT_FALSE(r.ok()) << c.page << " " << c.kind << " " << c.points.substr(0, 40);
    EXPECT_EQ(r.error().message, "Invalid measurement.");
  }
  // The limits themselves pass: 1,000-unit id, coordinates of magnitude 1,000,000.
  EXPECT_TRUE(make_measure_record(JsonValue(0), "distance", parse_json("[[-1000000,0],[1000000,1]]"), scale_of(kPt),
                                  std::string(1000, 'i'), 0)
                  .ok());
}

// The expected place starts 6 right of and 8 above the last point, is capped by the right and top
// edges, and is then raised to at least 3 inside the left and bottom edges. The lower bound wins:
// in the 30 by 10 box, 7 characters give a right cap of 30 - 42 - 3 = -15, yet x ends at 3.
TEST(MeasureAppearance, LabelPlaceAndRect) {
  struct Case {
    const char* points;
    size_t n;
    Rect box;
    double x, y;
    // The union of two areas: the points widened by 5, and the label from x - 2 to x + 6n + 2 and
    // from y - 2 to y + 12. In the first case the right side is 66 + 48 + 2 = 116 and the top is
    // 68 + 12 = 80. The result may reach outside the page box.
    double rect[4];
  } cases[] = {
      // Right of and above the last point, as far as the page allows.
      {"[[10,10],[60,10],[60,60]]", 8, {0, 0, 612, 792}, 66, 68, {5, 5, 116, 80}},
      // Near the right edge: at most B2 - 6n - 3; the Rect grows left to hold the label.
      {"[[90,50],[98,60]]", 8, {0, 0, 100, 100}, 49, 68, {47, 45, 103, 80}},
      // Near the top: at most B3 - 12.
      {"[[10,10],[20,195]]", 7, {0, 0, 200, 200}, 26, 188, {5, 5, 70, 200}},
      // A box too narrow for the label: never left of B0 + 3 nor below B1 + 3.
      {"[[5,5],[10,0]]", 7, {0, 0, 30, 10}, 3, 3, {0, -5, 47, 15}},
      // A crop box offset from the origin.
      {"[[90,40],[95,45]]", 4, {100, 50, 300, 250}, 103, 53, {85, 35, 129, 65}},
  };
  for (const Case& c : cases) {
    MeasureLabelPlace place = measure_label_place(parse_json(c.points), c.n, c.box);
    EXPECT_EQ(place.x, c.x) << c.points;
    // The inputs are whole numbers and the placement only adds, subtracts and multiplies by whole
    // numbers, so comparing doubles for equality is exact.
    EXPECT_EQ(place.y, c.y) << c.points;
    for (int i = 0; i < 4; ++i) EXPECT_EQ(place.rect[i], c.rect[i]) << c.points << " rect " << i;
  }
}

TEST(MeasureAppearance, ContentByteForByte) {
  // The content takes its text as given and does not measure again. This triangle covers 1,250
  // square points at a factor of 1, but the drawing shows the text it is handed.
  JsonValue triangle = parse_json("[[10,10],[60,10],[60,60]]");
  std::string text = "25.00 m\xC2\xB2";
  // The count is 8 characters although the text has 9 bytes, because "²" takes two bytes in UTF-8.
  // The white box is 6n + 4 wide, so 52 here; counting bytes would make it 58.
  MeasureLabelPlace place = measure_label_place(triangle, 8, {0, 0, 612, 792});
  EXPECT_EQ(measure_appearance_content(MeasureKind::Area, triangle, text, place),
            "q .741 .22 .149 RG 1 w 10.00000000 10.00000000 m 60.00000000 10.00000000 l 60.00000000 60.00000000 l h "
            "S 1 1 1 rg 64.00000000 66.00000000 52 13 re f .2 .1 .05 rg BT /F1 10 Tf 66.00000000 68.00000000 Td "
            "(25.00 m\\262) Tj ET Q");
  // Coordinates are written with eight decimals, so 72.000000005 is rounded up to 72.00000001, and
  // the label, 6 further right, moves with it. A distance path is left open, without the closing h
  // operator that the area above has.
  JsonValue line = parse_json("[[0.125,-3],[72.000000005,0]]");
  place = measure_label_place(line, 7, {0, 0, 612, 792});
  EXPECT_EQ(measure_appearance_content(MeasureKind::Distance, line, "1.00 in", place),
            "q .741 .22 .149 RG 1 w 0.12500000 -3.00000000 m 72.00000001 0.00000000 l "
            "S 1 1 1 rg 76.00000001 6.00000000 46 13 re f .2 .1 .05 rg BT /F1 10 Tf 78.00000001 8.00000000 Td "
            "(1.00 in) Tj ET Q");
  // Only printable ASCII and "²" reach the label; the PDF string delimiters are escaped.
  EXPECT_EQ(measure_label("a(b)\\c\td\xC3\xA9\xC2\xB2\xF0\x9F\x98\x80~"), "a\\(b\\)\\\\cd\\262~");
}

// A fmt dictionary text: << /U (unit) /C c /D d >> with the parts that are given.
std::string fmt(const std::string& unit, const std::string& c, const std::string& d = "") {
  // The unit goes unescaped into a PDF literal string, so a caller can pass an octal escape such
  // as \262 and have the PDF parser turn it into one byte. An empty c or d leaves the key out
  // altogether, which is different from giving it a zero.
  std::string s = "<< /Type /NumberFormat /U (" + unit + ")";
  if (!c.empty()) s += " /C " + c;
  if (!d.empty()) s += " /D " + d;
  return s + " >>";
}

// The factor is a product along the chain of formats: X with C 2 in mm, followed by a D format
// with C 0.1 in cm, gives 0.2 cm per point. The Y factor is first brought to the unit of X, either
// by CYX (0.2 × 3) or by the known unit sizes (0.2 × 10). It is left out when it equals the X
// factor.
TEST(MeasureScale, ReadFromMeasureDictionaries) {
  struct Case {
    std::string measure;
    // The kind decides whether the A format counts. For an area its C is a squared quantity, so
    // the length factor takes the root: 0.01 × √4 = 0.02. A distance over a similar dictionary
    // ignores A and stays at 0.01.
    MeasureKind kind;
    // Decimals come from the precision D of the last format used: 100 gives 2, 10 gives 1 and 1
    // gives 0. The result is held between 0 and 6, so 1000000000 gives 6 and 0.01 gives 0. Without
    // a D it is 2.
    const char* scale;  // nullptr: no scale
  } cases[] = {
      {"<< /Type /Measure /Subtype /RL /R (1 in = 1 ft) /X [" + fmt("ft", "0.0138889", "100") + "] >>",
       MeasureKind::Distance, R"({"factor":0.0138889,"unit":"ft","decimals":2,"ratio":"1 in = 1 ft"})"},
      // No Subtype is a ruler too; D's unit and C count; D 1 gives no decimals.
      {"<< /X [" + fmt("mm", "2") + "] /D [" + fmt("cm", "0.1", "1") + "] >>", MeasureKind::Distance,
       R"({"factor":0.2,"unit":"cm","decimals":0,"ratio":""})"},
      {"<< /X [" + fmt("in", "1", "1000000000") + "] >>", MeasureKind::Distance,
       R"({"factor":1,"unit":"in","decimals":6,"ratio":""})"},
      {"<< /X [" + fmt("in", "1", "0.01") + "] >>", MeasureKind::Distance,
       R"({"factor":1,"unit":"in","decimals":0,"ratio":""})"},
      // X in mm, Y in cm, no CYX: Y's C times 10.
      {"<< /X [" + fmt("mm", "0.5") + "] /Y [" + fmt("cm", "0.2") + "] >>", MeasureKind::Distance,
       R"({"factor":0.5,"yFactor":2,"unit":"mm","decimals":2,"ratio":""})"},
      // CYX wins over the units.
      {"<< /CYX 3 /X [" + fmt("mm", "0.5") + "] /Y [" + fmt("cm", "0.2") + "] >>", MeasureKind::Distance,
       R"({"factor":0.5,"yFactor":0.6000000000000001,"unit":"mm","decimals":2,"ratio":""})"},
      {"<< /CYX 0 /X [" + fmt("mm", "0.5") + "] /Y [" + fmt("mm", "0.5") + "] >>", MeasureKind::Distance,
       R"({"factor":0.5,"unit":"mm","decimals":2,"ratio":""})"},
      // Units that cannot be related give nothing.
      {"<< /X [" + fmt("mm", "0.5") + "] /Y [" + fmt("furlong", "0.2") + "] >>", MeasureKind::Distance, nullptr},
      // Area formats: "sq m" and "m²" (PDFDocEncoding B2) read as m, c the root of C.
      {"<< /X [" + fmt("m", "0.01") + "] /A [" + fmt("sq m", "4", "10") + "] >>", MeasureKind::Area,
       R"({"factor":0.02,"unit":"m","decimals":1,"ratio":""})"},
      {"<< /X [" + fmt("m", "0.01") + "] /A [" + fmt("m\\262", "4", "100") + "] >>", MeasureKind::Area,
       R"({"factor":0.02,"unit":"m","decimals":2,"ratio":""})"},
      {"<< /X [" + fmt("ft", "1") + "] /A [" + fmt("SQft^2 ", "9", "100") + "] >>", MeasureKind::Area,
       R"({"factor":3,"unit":"ft","decimals":2,"ratio":""})"},
      // The area format serves areas only.
      {"<< /X [" + fmt("m", "0.01") + "] /A [" + fmt("sq m", "4") + "] >>", MeasureKind::Distance,
       R"({"factor":0.01,"unit":"m","decimals":2,"ratio":""})"},
      {"<< /Subtype /GEO /X [" + fmt("m", "1") + "] >>", MeasureKind::Distance, nullptr},
      {"<< /X [" + fmt("parsec", "1") + "] >>", MeasureKind::Distance, nullptr},
      {"<< /X [" + fmt("m", "0") + "] >>", MeasureKind::Distance, nullptr},
      {"<< /X [" + fmt("m", "") + "] >>", MeasureKind::Distance, nullptr},
      {"<< /X 5 >>", MeasureKind::Distance, nullptr},
      {"(not a dictionary)", MeasureKind::Distance, nullptr},
  };
  for (const Case& c : cases) {
    // The measure is stored as object 2 and handed over as a reference, so the call also has to
    // resolve an indirect object before it can look at the type.
    PDFDocument doc = testing::document_from({{1, "<< /Type /Catalog >>"}, {2, c.measure}});
    std::optional<JsonValue> scale = measure_scale_from_dict(doc, PDFObject::reference(2), c.kind);
    // Cases without a scale are finished here, since the lines below dereference the result.
    if (!c.scale) {
      EXPECT_FALSE(scale.has_value()) << c.measure;
      continue;
    }
    ASSERT_TRUE(scale.has_value()) << c.measure;
    EXPECT_EQ(scale->serialize(), c.scale) << c.measure;
  }
}

// Annotation dictionaries of measurements, as another program writes them.
std::string foreign_line(const std::string& extra = "") {
  // The line is 72 points long at 1/72 inch per point, so its computed text is "1.00 in". The
  // extra text lands inside the annotation dictionary after Measure, which lets tests add keys
  // such as NM or Contents. Without them the annotation carries no sign of this program.
  return "<< /Type /Annot /Subtype /Line /IT /LineDimension /Rect [0 0 100 100] /L [0 0 72 0] /Measure << "
         "/Type /Measure /Subtype /RL /R (1 in = 1 in) /X [" +
         fmt("in", "0.0138888888888889", "100") + "] >> " + extra + " >>";
}

// Replaces the first match only, and the text must contain it: with no match, find returns npos
// and replace throws. The order of keys in foreign_line matters for this, because "/Line" is also
// the start of "/LineDimension" and has to be met first as the Subtype.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
  return text.replace(text.find(from), from.size(), to);
}

// Objects 1 to 4 are taken by the catalog, the page tree and the two pages; tests add their own
// from 5 upwards or replace one of these four. Both pages inherit the MediaBox from the tree node.
// The annotations go to page 0, while page1_extra adds keys to page 1.
std::map<uint32_t, std::string> two_pages(const std::string& annots0, const std::string& page1_extra = "") {
  return {{1, "<< /Type /Catalog /Pages 2 0 R >>"},
          {2, "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 /MediaBox [0 0 612 792] >>"},
          {3, "<< /Type /Page /Parent 2 0 R /Annots [" + annots0 + "] >>"},
          {4, "<< /Type /Page /Parent 2 0 R " + page1_extra + " >>"}};
}

// A failure comes back as a JSON string starting with "error: ", so tests can compare either
// outcome as serialized text. Callers that expect success check is_object() first, since a string
// has no members to look at.
JsonValue read_measures(const Bytes& pdf, std::string_view password = "") {
  auto r = read_pdf_measures(pdf, password, 1234);
  if (!r.ok()) return JsonValue("error: " + r.error().message);
  return std::move(r).value();
}

TEST(ReadMeasures, ForeignMeasurementsAndPageScales) {
  // The viewport list of page 1 holds, in order, a plain number, a GEO measure, a ruler measure
  // and a reference to another ruler. The first two must be passed over without ending the search.
  // Y is 0.07 cm per point, which is 0.7 mm and explains the yFactor.
  auto objects = two_pages("12 0 R 15 0 R 16 0 R 17 0 R 18 0 R 19 0 R",
                           "/UserUnit 2 /VP [7 << /Type /Viewport /Measure << /Subtype /GEO >> >> << /Measure << "
                           "/X [" +
                               fmt("mm", "0.35") + "] /Y [" + fmt("cm", "0.07") + "] /R (1:1) >> >> 5 0 R]");
  // Contents equal to the computed text is taken as the label, so the note stays empty. The
  // creation date becomes milliseconds since 1970 in UTC.
  objects[12] = foreign_line("/Contents (1.00 in) /CreationDate (D:20240501102030Z)");
  // The two legs of 72 points add up to 144, or 2.00 in. Contents differs from that text and so
  // becomes the note. There is no creation date here, and createdAt is then 0, not the clock value
  // passed to the reader.
  objects[15] =
      "<< /Type /Annot /Subtype /PolyLine /IT /PolyLineDimension /Vertices [0 0 0 72 72 72] /Contents (hand note) "
      "/Measure << /X [" +
      fmt("in", "0.0138888888888889", "100") + "] >> >>";
  // Skipped: a widget with the intent, an unknown intent, an odd point, a value not a number.
  objects[16] = replaced(foreign_line(), "/Line", "/Widget");
  objects[17] = replaced(foreign_line(), "/LineDimension", "/LineArrow");
  objects[18] = replaced(foreign_line(), "/L [0 0 72 0]", "/L [0 0 72 (x)]");
  objects[19] = replaced(foreign_line(), "/L [0 0 72 0]", "/L 6 0 R");
  // Object 6 is a dictionary, so the L entry of object 19 resolves to something that is not an
  // array and the annotation is skipped.
  objects[6] = "<< /A 1 >>";
  // A later viewport with a scale of its own is not taken.
  objects[5] = "<< /Measure << /X [" + fmt("in", "1") + "] >> >>";
  JsonValue read = read_measures(testing::pdf_from(objects));
  ASSERT_TRUE(read.is_object()) << read.serialize();
  // Ids of foreign marks are formed from the page index and the object number, so reading the same
  // file again gives the same ids. Only objects 12 and 15 appear; the four skipped ones leave no
  // placeholder.
  EXPECT_EQ(read.get("marks").serialize(),
            R"([{"id":"pdf-measure:0:12","type":"measure","page":0,"text":"1.00 in","note":"","color":"#bd3826",)"
            R"("createdAt":1714558830000,"data":{"kind":"distance","points":[[0,0],[72,0]],)"
            R"("scale":{"factor":0.0138888888888889,"unit":"in","decimals":2,"ratio":"1 in = 1 in"},)"
            R"("rect":[-4,-4,76,4],"nativeId":12,"nativeRef":"12R"}},)"
            R"({"id":"pdf-measure:0:15","type":"measure","page":0,"text":"2.00 in","note":"hand note",)"
            R"("color":"#bd3826","createdAt":0,"data":{"kind":"perimeter","points":[[0,0],[0,72],[72,72]],)"
            R"("scale":{"factor":0.0138888888888889,"unit":"in","decimals":2,"ratio":""},)"
            R"("rect":[-4,-4,76,76],"nativeId":15,"nativeRef":"15R"}}])");
  // Page 0: the default at user unit 1; page 1: its first viewport with a ruler scale, Y in
  // cm read against X in mm, and the user unit.
  EXPECT_EQ(read.get("pages").serialize(),
            R"([{"scale":{"factor":1,"unit":"pt","decimals":2,"ratio":"1 pt = 1 pt"},"embedded":false,"userUnit":1},)"
            R"({"scale":{"factor":0.35,"yFactor":0.7000000000000001,"unit":"mm","decimals":2,"ratio":"1:1"},)"
            R"("embedded":true,"userUnit":2}])");
  EXPECT_FALSE(read.contains("measureScale"));
}

TEST(ReadMeasures, OwnMarksReadBackAsStored) {
  // The stored text "9" and the empty data are there to be ignored: text and data are worked out
  // from the annotation itself. The note, the creation time, the resolved flag and the replies
  // have to come from this record.
  JsonValue stored = parse_json(
      R"({"id":"a","type":"measure","page":0,"text":"9","note":"kept note","color":"#bd3826","createdAt":1700000000000,)"
      R"("resolved":true,"replies":[{"id":"r1","body":"yes","createdAt":5}],"data":{}})");
  // Serialized again so that the text placed in the PDF string is the program's own JSON form.
  std::string stored_text = stored.serialize();
  // A PDF literal string of the JSON (no parentheses or backslashes inside).
  auto objects = two_pages("20 0 R 21 0 R 22 0 R 23 0 R 24 0 R 25 0 R");
  objects[20] =
      foreign_line("/NM (QuenlowPDF-measure:a) /Contents (1.00 in\nline two) /QuenlowMeasure (" + stored_text + ")");
  // The same id again: made unique with the page and the object.
  objects[21] = foreign_line("/NM (QuenlowPDF-measure:a) /Contents (1.00 in)");
  // Another program's NM is not an id of ours.
  objects[22] = foreign_line("/NM (other-7) /Contents (different)");
  // An empty own id is skipped; unusable stored fields leave the computed ones.
  objects[23] = foreign_line("/NM (QuenlowPDF-measure:)");
  // Each stored field has an unusable value: a numeric note, a time that is out of range, a number
  // in place of a boolean, and a reply without its members. They are dropped one by one, and the
  // mark itself is still read.
  objects[24] = foreign_line(
      "/NM (QuenlowPDF-measure:b) /QuenlowMeasure ({\"note\":7,\"createdAt\":9e15,\"resolved\":1,\"replies\":[{}]})");
  // A record that does not parse costs only the stored fields; the id from NM is still used.
  objects[25] = foreign_line("/NM (QuenlowPDF-measure:c) /QuenlowMeasure (not json)");
  objects[1] =
      R"(<< /Type /Catalog /Pages 2 0 R /QuenlowPDFMeasureScale ({"factor":2,"unit":"cm","decimals":1,"ratio":"x"}) >>)";
  JsonValue read = read_measures(testing::pdf_from(objects));
  ASSERT_TRUE(read.is_object()) << read.serialize();
  const JsonValue& marks = read.get("marks");
  // Six annotations give five marks, because the one with an empty id after the prefix is left
  // out. The indexes below therefore move up by one from object 24 on.
  ASSERT_EQ(marks.size(), 5u) << marks.serialize();
  // The optional members resolved and replies follow data, so their place in the text is part of
  // what is checked.
  EXPECT_EQ(marks[0].serialize(),
            R"({"id":"a","type":"measure","page":0,"text":"1.00 in","note":"kept note","color":"#bd3826",)"
            R"("createdAt":1700000000000,"data":{"kind":"distance","points":[[0,0],[72,0]],)"
            R"("scale":{"factor":0.0138888888888889,"unit":"in","decimals":2,"ratio":"1 in = 1 in"},)"
            R"("rect":[-4,-4,76,4],"nativeId":20,"nativeRef":"20R"},"resolved":true,)"
            R"("replies":[{"id":"r1","body":"yes","createdAt":5}]})");
  // The first mark with an id keeps it, and a later one gets the page index and object number
  // added.
  EXPECT_EQ(marks[1].get("id").as_string(), "a:page:0:ref:21");
  EXPECT_EQ(marks[1].get("note").as_string(), "");
  EXPECT_EQ(marks[2].get("id").as_string(), "pdf-measure:0:22");
  // The annotation has no stored record, and its Contents differs from "1.00 in", so the whole of
  // it becomes the note.
  EXPECT_EQ(marks[2].get("note").as_string(), "different");
  EXPECT_EQ(marks[3].get("id").as_string(), "b");
  EXPECT_EQ(marks[3].get("note").as_string(), "");
  EXPECT_EQ(marks[3].get("createdAt").as_int(), 0);
  EXPECT_FALSE(marks[3].contains("resolved"));
  EXPECT_FALSE(marks[3].contains("replies"));
  EXPECT_EQ(marks[4].get("id").as_string(), "c");
  EXPECT_EQ(read.get("measureScale").serialize(), R"({"factor":2,"unit":"cm","decimals":1,"ratio":"x"})");
}

TEST(ReadMeasures, CatalogScaleMustBeValidAndShort) {
  // Valid as a scale but longer than 1,000 characters as text.
  std::string long_text = R"(({"factor":2,"unit":"cm","decimals":1,"ratio":"x"})" + std::string(960, ' ') + ")";
  // The four values fail for different reasons: a factor of zero, text that is not JSON, a PDF
  // number in place of a string, and length. The last is 49 characters of valid JSON followed by
  // 960 spaces, 1,009 in total, so only the length can rule it out.
  for (const std::string& text : {std::string(R"(({"factor":0,"unit":"cm","decimals":1,"ratio":"x"}))"),
                                  std::string("(not json)"), std::string("5"), long_text}) {
    auto objects = two_pages("");
    objects[1] = "<< /Type /Catalog /Pages 2 0 R /QuenlowPDFMeasureScale " + text + " >>";
    JsonValue read = read_measures(testing::pdf_from(objects));
    // An unusable scale in the catalog must not make the reading fail; the member is simply
    // absent.
    ASSERT_TRUE(read.is_object()) << read.serialize();
    EXPECT_FALSE(read.contains("measureScale")) << text;
  }
}

TEST(ReadMeasures, StopsAtTenThousandMarks) {
  std::string annots;
  auto objects = two_pages("");
  // One annotation more than kMaxMeasureMarks, numbered 100 to 10100. The surplus is cut off
  // without an error, so the last mark kept, at index 9999, is object 10099.
  for (uint32_t i = 0; i < 10001; ++i) {
    annots += std::to_string(100 + i) + " 0 R ";
    objects[100 + i] = foreign_line();
  }
  // Page 3 is replaced after the loop because its Annots array has to name the objects made there.
  objects[3] = "<< /Type /Page /Parent 2 0 R /Annots [" + annots + "] >>";
  JsonValue read = read_measures(testing::pdf_from(objects));
  ASSERT_TRUE(read.is_object()) << read.serialize();
  EXPECT_EQ(read.get("marks").size(), 10000u);
  EXPECT_EQ(read.get("marks")[9999].get("id").as_string(), "pdf-measure:0:10099");
}

// The process id keeps test processes that run at the same time apart; within one process the name
// has to do that. The caller removes the file.
std::string write_temp(const Bytes& bytes, const std::string& name) {
  std::string path = ::testing::TempDir() + "tarvik-measure-" + std::to_string(getpid()) + "-" + name;
  // The stream is a temporary, destroyed at the end of this statement. That flushes and closes the
  // file before the path is returned, so a qpdf process started next sees the complete bytes.
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return path;
}

TEST(ReadMeasures, PasswordAndDamage) {
  EXPECT_EQ(read_measures(testing::to_bytes("not a pdf")).serialize(),
            R"("error: This PDF could not be processed. It may be damaged. The original file has not changed.")");
  // A skip leaves the test at this point, so the check of damaged input above runs even without
  // qpdf.
  if (std::system("command -v qpdf >/dev/null 2>&1") != 0) GTEST_SKIP() << "qpdf is not installed";
  // A measurement only readable once decrypted.
  auto objects = two_pages("12 0 R");
  objects[12] = foreign_line();
  std::string source = write_temp(testing::pdf_from(objects), "source.pdf");
  std::string locked = source + ".aes.pdf";
  // Encrypts with u as the user password and o as the owner password. Either one must open the
  // file further down, while an empty or a wrong one must give the password sentence.
  ASSERT_EQ(std::system(("qpdf --encrypt u o 256 -- '" + source + "' '" + locked + "'").c_str()), 0);
  Bytes encrypted = testing::read_file_bytes(locked);
  for (const char* wrong : {"", "x"})
    EXPECT_EQ(read_measures(encrypted, wrong).serialize(),
              R"("error: The PDF password is required to read measurements.")");
  for (const char* right : {"u", "o"}) {
    JsonValue read = read_measures(encrypted, right);
    ASSERT_TRUE(read.is_object()) << read.serialize();
    EXPECT_EQ(read.get("marks").size(), 1u);
  }
  std::remove(source.c_str());
  std::remove(locked.c_str());
}

// ---- writing ------------------------------------------------------------------

// Page 0 plain; page 1 turned 90 degrees with a crop box away from the origin.
std::map<uint32_t, std::string> write_fixture() {
  // Object 9 is an annotation that is no measurement; the write tests use it to show that saving
  // and deleting leave other annotations alone. Page 1 has no Annots key, so writing there has to
  // create one.
  return {{1, "<< /Type /Catalog /Pages 2 0 R >>"},
          {2, "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 /MediaBox [0 0 612 792] >>"},
          {3, "<< /Type /Page /Parent 2 0 R /Annots [9 0 R] >>"},
          {4, "<< /Type /Page /Parent 2 0 R /Rotate 90 /CropBox [100 50 400 300] >>"},
          {9, "<< /Type /Annot /Subtype /Text /Rect [1 1 20 20] /Contents (the file's own) >>"}};
}

// The literal "password" is the message used when the document stays locked, which the encryption
// test expects back. The fixed time becomes the modification date of the annotations. Marks are
// written in order, and the first refusal ends the call before anything is saved.
EngineResult<Bytes> save_measures(Bytes input, const JsonValue& marks, std::string_view password = "") {
  AssetMap fonts;
  auto opened = open_mark_document(std::move(input), password, "password", fonts, 1700000000000);
  if (!opened.ok()) return fail(opened.error());
  MarkDocument md = std::move(opened).value();
  for (const JsonValue& mark : marks.items()) {
    auto written = write_pdf_measure(md, mark);
    if (!written.ok()) return fail(written.error());
  }
  return save_mark_document(md);
}

JsonValue mark_of(std::string_view id, int page, std::string_view kind, std::string_view points, std::string_view scale,
                  std::string_view note = "") {
  // The record gets a fixed creation time, different from the time used for saving, so
  // CreationDate and M cannot be mixed up unnoticed. The note is set afterwards because a new
  // record starts with an empty one.
  auto made =
      make_measure_record(JsonValue(page), kind, parse_json(points), parse_json(scale), std::string(id), 1600000000000);
  // The ASSERT macros return without a value and so cannot be used in a function that returns one.
  EXPECT_TRUE(made.ok());
  JsonValue mark = std::move(made).value();
  mark.set("note", JsonValue(std::string(note)));
  return mark;
}

std::string run_command(const std::string& command) {
  std::string out;
  // Collects standard output only, and gives an empty string if the shell cannot be started. The
  // exit status from pclose is not passed on.
  FILE* p = popen(command.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  return out;
}

bool have_qpdf() { return std::system("command -v qpdf >/dev/null 2>&1") == 0; }

// The objects of qpdf's JSON view of the file, by number.
std::map<uint32_t, JsonValue> qpdf_objects(const Bytes& pdf, const std::string& name) {
  std::string path = write_temp(pdf, name);
  JsonValue json = parse_json(run_command("qpdf --json=2 --json-key=qpdf '" + path + "'"));
  std::remove(path.c_str());
  std::map<uint32_t, JsonValue> out;
  const JsonValue& views = json.get("qpdf");
  EXPECT_EQ(views.size(), 2u) << json.serialize().substr(0, 200);
  // A failed EXPECT does not end the function, so this return keeps the index below in range when
  // qpdf gave no usable output.
  if (views.size() != 2) return out;
  const JsonValue& objects = views[1];
  for (const JsonMember& m : objects.members()) {
    unsigned number = 0;
    // Keys of objects look like "obj:12 0 R", and only the number is taken. The trailer entry does
    // not match the pattern and is passed over.
    if (std::sscanf(m.first.c_str(), "obj:%u", &number) == 1) out[number] = m.second.get("value");
  }
  return out;
}

std::string qpdf_check_of(const Bytes& pdf, const std::string& name, const std::string& password = "") {
  std::string path = write_temp(pdf, name);
  // Error output is merged in and the exit status is appended as text, since run_command gives
  // back neither. A failing expectation then prints the complete picture.
  std::string out = run_command("qpdf --check " + (password.empty() ? "" : "--password=" + password + " ") + "'" +
                                path + "' 2>&1; echo exit=$?");
  std::remove(path.c_str());
  return out;
}

const char kInches[] = R"({"factor":0.013888888888888888,"unit":"in","decimals":2,"ratio":"1 in = 1 in"})";
const char kMetres[] = R"({"factor":0.1,"unit":"m","decimals":2,"ratio":"1:1000"})";

TEST(WriteMeasures, StoredAsStandardMeasurementsAndReadBack) {
  JsonValue marks = JsonValue::array();
  marks.push_back(mark_of("d1", 0, "distance", "[[0,0],[72,0]]", kInches, "first note"));
  marks.push_back(mark_of("p1", 0, "perimeter", "[[100,100],[100,172],[172,172]]", kInches));
  // 50 × 100 pt triangle halves: 2,500 pt² × 0.01 = 25 m².
  marks.push_back(mark_of("a1", 1, "area", "[[150,100],[250,100],[250,150],[150,150]]", kMetres));
  // The shape is a rectangle of 100 by 50 points. Its 5,000 square points times 0.1 squared give
  // 50.00.
  EXPECT_EQ(marks[2].get("text").as_string(), "50.00 m\xC2\xB2");
  auto saved = save_measures(testing::pdf_from(write_fixture()), marks);
  ASSERT_TRUE(saved.ok()) << testing::describe_error(saved.error());

  // Read back: each mark as sent, with its object. The scale is the one the file holds:
  // reals are written with six decimals.
  JsonValue read = read_measures(*saved);
  ASSERT_TRUE(read.is_object()) << read.serialize();
  const JsonValue& back = read.get("marks");
  ASSERT_EQ(back.size(), 3u) << back.serialize();
  std::map<std::string, uint32_t> numbers;
  for (size_t i = 0; i < 3; ++i) {
    // A copy, because the loop removes members from it; data below refers into this copy, so the
    // erasures show in the final comparison.
    JsonValue got = back[i];
    JsonValue& data = *got.find("data");
    uint32_t number = static_cast<uint32_t>(data.get("nativeId").as_uint());
    EXPECT_EQ(data.get("nativeRef").as_string(), std::to_string(number) + "R");
    // The object numbers are chosen during saving, so the checks on the raw file look them up by
    // mark id.
    numbers[got.get("id").as_string()] = number;
    data.erase("nativeId");
    data.erase("nativeRef");
    JsonValue sent = marks[i];
    // The scale is read from the measure dictionary, where 1/72 was written as 0.013889. The third
    // mark's factor of 0.1 survives six decimals unchanged and needs no adjustment. At two
    // decimals the text is the same, as 72 × 0.013889 is 1.000008.
    if (i < 2) sent.find("data")->find("scale")->set("factor", JsonValue(0.013889));
    EXPECT_EQ(got.serialize(), sent.serialize());
  }
  JsonValue text = read.get("marks")[0].get("text");
  EXPECT_EQ(text.as_string(), "1.00 in");

  if (!have_qpdf()) GTEST_SKIP() << "qpdf is not installed";
  EXPECT_NE(qpdf_check_of(*saved, "written.pdf").find("No syntax or stream encoding errors"), std::string::npos)
      << qpdf_check_of(*saved, "written.pdf");
  std::map<uint32_t, JsonValue> objects = qpdf_objects(*saved, "written.pdf");
  // The file's own annotation stays, the new ones follow it.
  EXPECT_EQ(objects[3].get("/Annots").serialize(),
            "[\"9 0 R\",\"" + std::to_string(numbers["d1"]) + " 0 R\",\"" + std::to_string(numbers["p1"]) + " 0 R\"]");
  // In qpdf's JSON a string starts with "u:" when it holds Unicode text and with "b:" when it is
  // shown as hexadecimal bytes. These prefixes are not part of the file.
  EXPECT_EQ(objects[9].get("/Contents").as_string(), "u:the file's own");

  const JsonValue& line = objects[numbers["d1"]];
  EXPECT_EQ(line.get("/Subtype").as_string(), "/Line");
  EXPECT_EQ(line.get("/IT").as_string(), "/LineDimension");
  EXPECT_EQ(line.get("/NM").as_string(), "u:QuenlowPDF-measure:d1");
  // The label and the note share one entry, separated by a line break, so other viewers show both.
  EXPECT_EQ(line.get("/Contents").as_string(), "u:1.00 in\nfirst note");
  EXPECT_EQ(line.get("/L").serialize(), "[0,0,72,0]");
  // The mark colour #bd3826 as fractions of 255: 189, 56 and 38 become 0.741, 0.22 and 0.149.
  EXPECT_EQ(line.get("/C").serialize(), "[0.741,0.22,0.149]");
  EXPECT_EQ(line.get("/Border").serialize(), "[0,0,1]");
  // The flag value 4 is the Print bit, without which a viewer leaves the annotation out when
  // printing.
  EXPECT_EQ(line.get("/F").serialize(), "4");
  EXPECT_EQ(line.get("/CreationDate").as_string(), "u:D:20200913122640Z");
  EXPECT_EQ(line.get("/M").as_string(), "u:D:20231114221320Z");
  EXPECT_EQ(line.get("/LE").serialize(), R"(["/OpenArrow","/OpenArrow"])");
  EXPECT_EQ(line.get("/Cap").serialize(), "true");
  EXPECT_EQ(line.get("/CP").as_string(), "/Inline");
  // Label after (72, 0): x 78, y 8, n 7.
  EXPECT_EQ(line.get("/Rect").serialize(), "[-5,-5,122,20]");
  // X and Y carry the conversion from points, and the D and A formats have C 1 because the unit is
  // already reached. The precision 100 stands for two decimals. Y repeats X, as this scale has no
  // yFactor.
  EXPECT_EQ(line.get("/Measure").serialize(),
            // "in²" in PDFDocEncoding (B2), which qpdf shows as bytes.
            R"({"/A":[{"/C":1,"/D":100,"/F":"/D","/Type":"/NumberFormat","/U":"b:696eb2"}],)"
            R"("/D":[{"/C":1,"/D":100,"/F":"/D","/Type":"/NumberFormat","/U":"u:in"}],"/R":"u:1 in = 1 in",)"
            R"("/Subtype":"/RL","/Type":"/Measure",)"
            R"("/X":[{"/C":0.013889,"/D":100,"/F":"/D","/Type":"/NumberFormat","/U":"u:in"}],)"
            R"("/Y":[{"/C":0.013889,"/D":100,"/F":"/D","/Type":"/NumberFormat","/U":"u:in"}]})");
  // The stored record is the mark as sent.
  std::string stored = line.get("/QuenlowMeasure").as_string();
  // Here the factor has its full precision, unlike the one in the measure dictionary, so the
  // record must equal the mark sent without any adjustment.
  ASSERT_EQ(stored.substr(0, 2), "u:");
  EXPECT_EQ(parse_json(stored.substr(2)), marks[0]);

  const JsonValue& polyline = objects[numbers["p1"]];
  EXPECT_EQ(polyline.get("/Subtype").as_string(), "/PolyLine");
  EXPECT_EQ(polyline.get("/IT").as_string(), "/PolyLineDimension");
  EXPECT_EQ(polyline.get("/Vertices").serialize(), "[100,100,100,172,172,172]");
  // Line endings and the caption keys belong to the Line form, so a perimeter must not have them.
  EXPECT_FALSE(polyline.contains("/LE"));
  EXPECT_FALSE(polyline.contains("/Cap"));

  const JsonValue& polygon = objects[numbers["a1"]];
  EXPECT_EQ(polygon.get("/Subtype").as_string(), "/Polygon");
  EXPECT_EQ(polygon.get("/IT").as_string(), "/PolygonDimension");
  EXPECT_EQ(polygon.get("/Vertices").serialize(), "[150,100,250,100,250,150,150,150]");
  EXPECT_EQ(polygon.get("/Measure").get("/A")[0].get("/U").as_string(), "b:6db2");
  EXPECT_EQ(polygon.get("/Measure").get("/R").as_string(), "u:1:1000");
  // The crop box [100 50 400 300] holds the label: after (150, 150) at x 156, y 158, n 8.
  EXPECT_EQ(polygon.get("/Rect").serialize(), "[145,95,255,170]");
  EXPECT_EQ(objects[4].get("/Annots").serialize(), "[\"" + std::to_string(numbers["a1"]) + " 0 R\"]");
}

TEST(WriteMeasures, AppearanceStreamByteForByte) {
  JsonValue marks = JsonValue::array();
  marks.push_back(mark_of("a", 0, "area", "[[10,10],[60,10],[60,60]]",
                          R"({"factor":0.14142135623730953,"unit":"m","decimals":2,"ratio":""})"));
  // The factor is the root of 0.02, so 1,250 square points come to 25.00.
  ASSERT_EQ(marks[0].get("text").as_string(), "25.00 m\xC2\xB2");
  auto saved = save_measures(testing::pdf_from(write_fixture()), marks);
  ASSERT_TRUE(saved.ok()) << testing::describe_error(saved.error());
  auto doc = load_document(ByteView(*saved));
  ASSERT_TRUE(doc.ok());
  const PDFObject& page = doc->resolve(PDFObject::reference(3));
  const PDFObject& annots = dict_get(doc->objects, page.dict_entries(), "Annots");
  // The first entry is the file's own annotation and the second is the new one.
  ASSERT_EQ(annots.array_items().size(), 2u);
  const PDFObject& annotation = doc->resolve(annots.array_items()[1]);
  const PDFObject& normal = object_get(doc->objects, dict_get(doc->objects, annotation.dict_entries(), "AP"), "N");
  ASSERT_TRUE(normal.is_stream());
  // Decoding comes first because the file may hold the stream compressed.
  auto content = decoded_stream_data(*doc, normal);
  ASSERT_TRUE(content.ok());
  EXPECT_EQ(std::string(content->begin(), content->end()),
            "q .741 .22 .149 RG 1 w 10.00000000 10.00000000 m 60.00000000 10.00000000 l 60.00000000 60.00000000 l h "
            "S 1 1 1 rg 64.00000000 66.00000000 52 13 re f .2 .1 .05 rg BT /F1 10 Tf 66.00000000 68.00000000 Td "
            "(25.00 m\\262) Tj ET Q");
  const Dict& form = normal.dict_entries();
  // A viewer fits the form's BBox onto the annotation's Rect. With both equal, and an identity
  // matrix, the page coordinates in the content are drawn where they are, neither moved nor
  // scaled.
  EXPECT_EQ(testing::object_text(dict_get(doc->objects, form, "BBox")), "[5 5 116 80]");
  EXPECT_EQ(testing::object_text(dict_get(doc->objects, annotation.dict_entries(), "Rect")), "[5 5 116 80]");
  EXPECT_EQ(testing::object_text(dict_get(doc->objects, form, "Resources")),
            "<</Font <</F1 <</Type /Font/Subtype /Type1/BaseFont /Helvetica/Encoding /WinAnsiEncoding>>>>>>");
}

TEST(WriteMeasures, UpdatesInPlaceDeletesAndSkipsStaleObjectNumbers) {
  JsonValue marks = JsonValue::array();
  marks.push_back(mark_of("m1", 0, "distance", "[[0,0],[72,0]]", kInches));
  marks.push_back(mark_of("m2", 0, "distance", "[[0,10],[72,10]]", kInches));
  auto first = save_measures(testing::pdf_from(write_fixture()), marks);
  ASSERT_TRUE(first.ok());
  JsonValue read = read_measures(*first);
  uint64_t m2_number = read.get("marks")[1].get("data").get("nativeId").as_uint();

  // Saving what was read again keeps one annotation per mark.
  auto again = save_measures(*first, read.get("marks"));
  ASSERT_TRUE(again.ok());
  // The marks were sent back with the object numbers that reading added. Two results, not four,
  // show that saving updated the existing annotations.
  EXPECT_EQ(read_measures(*again).get("marks").size(), 2u);

  // A new mark whose nativeId is stale (now m2's object) gets its own annotation; m1's
  // update moves its points.
  JsonValue next = JsonValue::array();
  JsonValue stale = mark_of("m3", 0, "distance", "[[0,20],[72,20]]", kInches);
  // The number belongs to m2 while the mark is m3. If the writer trusted the number without
  // comparing ids, m2 would be overwritten.
  stale.find("data")->append("nativeId", JsonValue(m2_number));
  next.push_back(stale);
  // This mark carries no object number, so it has to be found by its id. Its new length of 144
  // points reads as 2.00 in.
  next.push_back(mark_of("m1", 0, "distance", "[[0,30],[144,30]]", kInches));
  auto third = save_measures(*again, next);
  ASSERT_TRUE(third.ok());
  JsonValue after = read_measures(*third).get("marks");
  // m2 is not in the saved list and is still present: a save changes the marks it is given and
  // does not remove the others.
  ASSERT_EQ(after.size(), 3u) << after.serialize();
  EXPECT_EQ(after[0].get("id").as_string(), "m1");
  EXPECT_EQ(after[0].get("text").as_string(), "2.00 in");
  EXPECT_EQ(after[1].get("id").as_string(), "m2");
  EXPECT_EQ(after[1].get("data").get("points").serialize(), "[[0,10],[72,10]]");
  EXPECT_EQ(after[2].get("id").as_string(), "m3");

  // A foreign measurement is found by its object number and becomes ours.
  auto objects = write_fixture();
  objects[3] = "<< /Type /Page /Parent 2 0 R /Annots [9 0 R 12 0 R] >>";
  objects[12] = foreign_line("/Contents (1.00 in)");
  Bytes foreign = testing::pdf_from(objects);
  JsonValue theirs = read_measures(foreign).get("marks");
  ASSERT_EQ(theirs.size(), 1u);
  // The copy keeps the object number 12 from reading. The annotation has no id of ours, so the
  // number is what links the mark to it.
  JsonValue adopted = theirs[0];
  adopted.set("note", JsonValue("mine now"));
  auto adopted_save = save_measures(foreign, JsonValue::array({adopted}));
  ASSERT_TRUE(adopted_save.ok());
  JsonValue adopted_read = read_measures(*adopted_save).get("marks");
  // One result means the foreign annotation was changed in place, without a second one beside it.
  // It keeps object number 12 and the id that reading gave it.
  ASSERT_EQ(adopted_read.size(), 1u);
  EXPECT_EQ(adopted_read[0].get("id").as_string(), "pdf-measure:0:12");
  EXPECT_EQ(adopted_read[0].get("note").as_string(), "mine now");
  EXPECT_EQ(adopted_read[0].get("data").get("nativeId").as_uint(), 12u);

  // Deleted marks take their annotations with them; the file's own annotation stays.
  JsonValue gone = JsonValue::array();
  for (const JsonValue& mark : after.items()) {
    JsonValue d = mark;
    // Deletion is requested by a flag in data; the mark still has to be passed to the writer.
    d.find("data")->append("deleted", JsonValue(true));
    gone.push_back(d);
  }
  auto deleted = save_measures(*third, gone);
  ASSERT_TRUE(deleted.ok());
  EXPECT_EQ(read_measures(*deleted).get("marks").size(), 0u);
  if (!have_qpdf()) return;
  std::string path = write_temp(*deleted, "deleted.pdf");
  // This form writes streams and objects uncompressed, so a plain text search can find names in
  // them. qpdf also leaves out objects that nothing refers to, so the searches below show that no
  // trace is still reachable in the document.
  std::string qdf = run_command("qpdf --qdf --object-streams=disable '" + path + "' -");
  std::remove(path.c_str());
  EXPECT_NE(qdf.find("the file's own"), std::string::npos);
  EXPECT_EQ(qdf.find("QuenlowPDF-measure"), std::string::npos);
  EXPECT_EQ(qdf.find("QuenlowMeasure"), std::string::npos);
  EXPECT_EQ(qdf.find("LineDimension"), std::string::npos);
}

TEST(WriteMeasures, Refusals) {
  std::string many = "[";
  for (int i = 0; i < 10001; ++i) many += std::string(i ? "," : "") + "[1,2]";
  many += "]";
  struct Case {
    std::string data;
    // JSON text including its quotes, so that a case can give a number as the id. The default is a
    // valid id, leaving data as the invalid part.
    std::string id = "\"x\"";
  } cases[] = {
      {R"({"kind":"angle","points":[[0,0],[1,1]],"scale":)" + std::string(kInches) + "}"},
      {R"({"kind":"distance","points":[[0,0],[1,1],[2,2]],"scale":)" + std::string(kInches) + "}"},
      {R"({"kind":"area","points":[[0,0],[1,1]],"scale":)" + std::string(kInches) + "}"},
      {R"({"kind":"perimeter","points":)" + many + R"(,"scale":)" + std::string(kInches) + "}"},
      {R"({"kind":"distance","points":[[0,0],[1,1e7]],"scale":)" + std::string(kInches) + "}"},
      {R"({"kind":"distance","points":[[0,0],[1,1]],"scale":{"factor":1,"unit":"pc","decimals":2,"ratio":""}})"},
      {R"({"kind":"distance","points":[[0,0],[1,1]]})"},
      {R"({"kind":"distance","points":[[0,0],[1,1]],"scale":)" + std::string(kInches) + "}", "7"},
      {R"({"kind":"distance","points":[[0,0],[1,1]],"scale":)" + std::string(kInches) + "}",
       "\"" + std::string(1001, 'i') + "\""},
  };
  Bytes input = testing::pdf_from(write_fixture());
  for (const Case& c : cases) {
    // Assembled by hand because make_measure_record would refuse most of these values before the
    // writer saw them.
    JsonValue mark = parse_json(R"({"id":)" + c.id +
                                R"(,"type":"measure","page":0,"text":"t","note":"",)"
                                R"("color":"#bd3826","createdAt":0,"data":)" +
                                c.data + "}");
    auto saved = save_measures(input, JsonValue::array({mark}));
    ASSERT_FALSE(saved.ok()) << c.data.substr(0, 60);
    EXPECT_EQ(saved.error().message, "Invalid measurement annotation.") << c.data.substr(0, 60);
    // The refusal is told by its message alone; no error code goes with it.
    EXPECT_FALSE(mark_error_code(saved.error()).has_value());
  }
  // A page without any box cannot place the label.
  auto objects = write_fixture();
  // Without a MediaBox in the tree there is nothing to inherit, and the page's own array has three
  // numbers in place of four. The mark itself is valid, so the error is the sentence for a damaged
  // file.
  objects[2] = "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>";
  objects[3] = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612] >>";
  auto boxless = save_measures(testing::pdf_from(objects),
                               JsonValue::array({mark_of("b", 0, "distance", "[[0,0],[1,1]]", kInches)}));
  ASSERT_FALSE(boxless.ok());
  EXPECT_EQ(boxless.error().message,
            "This PDF could not be processed. It may be damaged. The original file has not changed.");
}

TEST(WriteMeasures, TextsBeyondAsciiAndEncryptedFiles) {
  // A C1 control character in a note and a ratio: written as UTF-16BE, read back the same.
  std::string c1 = "a\xC2\x85z";
  // The character is put in both the note and the ratio because they return by different ways: the
  // note through the stored record, the ratio through the measure dictionary.
  JsonValue scale = parse_json(kInches);
  scale.set("ratio", JsonValue(c1));
  JsonValue mark = mark_of("u", 0, "distance", "[[0,0],[72,0]]", scale.serialize(), c1);
  auto saved = save_measures(testing::pdf_from(write_fixture()), JsonValue::array({mark}));
  ASSERT_TRUE(saved.ok());
  JsonValue back = read_measures(*saved).get("marks");
  ASSERT_EQ(back.size(), 1u);
  EXPECT_EQ(back[0].get("note").as_string(), c1);
  EXPECT_EQ(back[0].get("data").get("scale").get("ratio").as_string(), c1);

  if (!have_qpdf()) GTEST_SKIP() << "qpdf is not installed";
  std::string plain = write_temp(testing::pdf_from(write_fixture()), "plain.pdf");
  struct Crypt {
    const char* options;
    // Text that qpdf --check prints about the encryption. Finding it in the saved file shows that
    // the original revision was kept, and not replaced by another one or by plain output.
    const char* revision;
  } crypts[] = {{"--encrypt u o 256", "R = 6"}, {"--allow-weak-crypto --encrypt u o 128 --use-aes=n", "R = 3"}};
  for (const Crypt& crypt : crypts) {
    std::string locked = plain + ".locked.pdf";
    ASSERT_EQ(std::system(("qpdf " + std::string(crypt.options) + " -- '" + plain + "' '" + locked + "'").c_str()), 0)
        << crypt.options;
    Bytes encrypted = testing::read_file_bytes(locked);
    std::remove(locked.c_str());
    auto refused = save_measures(encrypted, JsonValue::array({mark}));
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().message, "password");
    // The same file and mark as in the refused call, now with the user password.
    auto written = save_measures(encrypted, JsonValue::array({mark}), "u");
    ASSERT_TRUE(written.ok()) << testing::describe_error(written.error());
    std::string check = qpdf_check_of(*written, "encrypted.pdf", "u");
    EXPECT_NE(check.find("No syntax or stream encoding errors"), std::string::npos) << check;
    EXPECT_NE(check.find(crypt.revision), std::string::npos) << check;
    JsonValue read = read_measures(*written, "u");
    ASSERT_TRUE(read.is_object()) << read.serialize();
    EXPECT_EQ(read.get("marks").size(), 1u);
    // Reading without the password must still fail, which shows that the saved file remained
    // locked.
    EXPECT_EQ(read_measures(*written).serialize(), R"("error: The PDF password is required to read measurements.")");
  }
  std::remove(plain.c_str());
}

}  // namespace
}  // namespace tarvik
