/*
 * Checks the annotation readers, id rules, view matrices and JSON number helpers against tables of
 * small inputs. In the dictionary tests each row's PDF text becomes object 10 of a fresh one-page
 * document, and the readers are called directly on that dictionary. Some rows refer to extra
 * objects, such as 11 and 12, to show that references are followed. The matrix and JSON helpers
 * get their input without a document.
 */
#include "annotations/records.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "annotations/test_docs.h"

namespace tarvik {
namespace {

using annotations_test::one_page;

// The dictionary of object 10 of a one-page document whose objects are given.
struct Annot {
  PDFDocument doc;
  // Object 10 has to be a dictionary, since neither pointer is checked. The reference points into
  // doc, so keep the Annot in a named variable for as long as the dictionary is used.
  const Dict& dict() const { return *doc.get(10)->entries(); }
};
// The objects in `more` carry their own numbers, so the body can refer to one as "11 0 R".
Annot annot(const std::string& body, const std::vector<annotations_test::Obj>& more = {}) {
  std::vector<annotations_test::Obj> objects = {{10, body}};
  objects.insert(objects.end(), more.begin(), more.end());
  return {one_page("", objects)};
}

PageGeometry geometry(Rect box, int64_t rotation) { return PageGeometry{box, rotation, 3}; }

// Each row runs annotation_colour_numbers and then annotation_colour_text, so it covers both the
// reading of C and the rounding. In the last row 0.002 * 255 = 0.51 rounds to 01, and 0.998 * 255
// = 254.49 to fe.
TEST(AnnotationRecords, Colour) {
  struct Case {
    const char* entry;
    const char* colour;
  };
  const Case cases[] = {
      {"/C [0 0 0 1]", "#000000"},              // CMYK black
      {"/C [0.5]", "#808080"},                  // 127.5 rounds up
      {"/C [1 0]", "#ffd933"},                  // two numbers: the default
      {"", "#ffd933"},                          // no C
      {"/C []", "#ffd933"},                     //
      {"/C [1 0 0 0 0]", "#ffd933"},            // five
      {"/C /Red", "#ffd933"},                   // not an array
      {"/C [/x 1 0]", "#00ff00"},               // a name counts as 0
      {"/C [0.2 0.4 0.6]", "#336699"},          //
      {"/C [2 -1 0.5]", "#ff0080"},             // clamped
      {"/C [0.25 0.5 0.75 0.125]", "#9f6020"},  // CMYK: 1 - min(1, c + k)
      {"/C [-0.5 0 0 -0.5]", "#ffffff"},        //
      {"/C [20 0 0]", "#ff0000"},               //
      {"/C [11 0 R 0 0]", "#bf0000"},           // elements are resolved
      {"/C 12 0 R", "#1a1a1a"},                 // and C itself
      {"/C [0.002 0.998 0.5019]", "#01fe80"},
  };
  for (const Case& c : cases) {
    Annot a = annot(std::string("<< /Subtype /Text ") + c.entry + " >>", {{11, "0.75"}, {12, "[0.1]"}});
    EXPECT_EQ(annotation_colour_text(annotation_colour_numbers(a.doc, a.dict())), c.colour) << c.entry;
  }
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // PDF numbers cannot spell NaN or infinity, so these values are passed in directly. NaN and
  // minus infinity end at 0, infinity at 1.
  EXPECT_EQ(annotation_colour_text({nan, inf, -inf}), "#00ff00");
  // Four numbers take the CMYK branch. std::min(1.0, NaN) returns its first argument, so red is 1
  // - 1 = 0 while green and blue stay 1.
  EXPECT_EQ(annotation_colour_text({nan, 0, 0, 0}), "#00ffff");
}

// Ids come out as UTF-8 whatever form NM has: the FEFF prefix marks UTF-16BE, so 00E9 becomes the
// bytes C3 A9.
TEST(AnnotationRecords, Id) {
  struct Case {
    const char* entries;
    uint32_t number;
    uint32_t ordinal;
    const char* id;
  };
  const Case cases[] = {
      {"", 12, 0, "12R"},
      {"/NM ()", 12, 0, "12R"},
      {"/NM (note-1)", 12, 0, "note-1"},
      {"/NM <FEFF00E9004E>", 12, 0, "\xC3\xA9N"},
      {"/NM /AName", 12, 0, "AName"},
      {"/NM 11 0 R", 12, 0, "indirect"},
      {"/NM 5", 7, 0, "7R"},  // not text: empty
      {"", 0, 0, "0R"},       // a direct annotation without its place on the page
      {"", 0, 2, "0R-4-2"},
  };
  for (const Case& c : cases) {
    Annot a = annot(std::string("<< ") + c.entries + " >>", {{11, "(indirect)"}});
    AnnotationEntry e{a.dict(), c.number, c.ordinal};
    EXPECT_EQ(annotation_entry_id(a.doc, e, 4), c.id) << c.entries;
    // annotation_id knows no ordinal and would give "0R" for the last row, so it is compared just
    // where both functions must agree.
    if (c.ordinal == 0) {
      EXPECT_EQ(annotation_id(a.doc, a.dict(), c.number), c.id);
    }
  }
}

// Stamp has no kind of its own, yet reads as "signature" when QuenlowKind says so; an empty
// QuenlowKind leaves the decision to the subtype.
TEST(AnnotationRecords, SubtypeAndKind) {
  struct Case {
    const char* entries;
    const char* subtype;
    const char* kind;  // nullptr: not readable
  };
  const Case cases[] = {
      {"", "Text", "comment"},
      {"/Subtype /Highlight", "Highlight", "highlight"},
      {"/Subtype /StrikeOut", "StrikeOut", "strikeout"},
      {"/Subtype /Underline", "Underline", "underline"},
      {"/Subtype /Ink", "Ink", "ink"},
      {"/Subtype /FreeText", "FreeText", "freeText"},
      {"/Subtype /Line", "Line", "mark"},
      {"/Subtype /Square", "Square", "mark"},
      {"/Subtype /Circle", "Circle", "mark"},
      {"/Subtype (Highlight)", "Text", "comment"},  // not a name
      {"/Subtype /", "Text", "comment"},            // empty
      {"/Subtype 11 0 R", "Ink", "ink"},
      {"/Subtype /Stamp", "Stamp", nullptr},
      {"/Subtype /Stamp /QuenlowKind (signature)", "Stamp", "signature"},
      {"/Subtype /Stamp /QuenlowKind ()", "Stamp", nullptr},
      {"/Subtype /FreeText /QuenlowKind (freetext)", "FreeText", "freeText"},
      {"/Subtype /Highlight /QuenlowKind (sticker)", "Highlight", "sticker"},
      {"/Subtype /St#e4mp", "St\xEF\xBF\xBDmp", nullptr},  // not UTF-8: replaced
  };
  for (const Case& c : cases) {
    Annot a = annot(std::string("<< ") + c.entries + " >>", {{11, "/Ink"}});
    EXPECT_EQ(annotation_subtype(a.doc, a.dict()), c.subtype) << c.entries;
    std::optional<std::string> kind = annotation_kind(a.doc, a.dict());
    if (c.kind)
      EXPECT_EQ(kind.value_or("<none>"), c.kind) << c.entries;
    else
      EXPECT_FALSE(kind) << c.entries;
  }
  // is_record_kind expects the spelling annotation_kind returns, not the stored "freetext".
  // "sticker" passes annotation_kind but fails here, so having a kind does not mean that it is a
  // known one.
  EXPECT_TRUE(is_record_kind("freeText"));
  EXPECT_FALSE(is_record_kind("freetext"));
  EXPECT_FALSE(is_record_kind("sticker"));
}

// Keeps absent apart from mistyped: an absent CA or W counts as 1, a name or string in its place
// as 0. A stored 0 is a real value and must not be taken for absent.
TEST(AnnotationRecords, OpacityAndBorderWidth) {
  struct Case {
    const char* entries;
    double opacity;
    double width;
  };
  const Case cases[] = {
      {"", 1, 1},
      {"/CA 0.25 /Border [0 0 0]", 0.25, 0},
      {"/CA 0 /Border [0 0 3]", 0, 3},
      {"/CA /x /Border [0 0 /x]", 0, 0},
      {"/CA 11 0 R /Border [0 0 11 0 R]", 0.5, 0.5},
      {"/CA 99 0 R", 1, 1},  // a reference to nothing is no value
      {"/Border [1 1] /BS << /W 2 >>", 1, 2},
      {"/Border [0 0 4 [3]] /BS << /W 2 >>", 1, 4},
      {"/BS << /S /D >>", 1, 1},
      {"/BS << /W (2) >>", 1, 0},
      {"/BS 12 0 R", 1, 7},
      {"/BS /Solid", 1, 1},
  };
  for (const Case& c : cases) {
    Annot a = annot(std::string("<< /Subtype /Ink ") + c.entries + " >>", {{11, "0.5"}, {12, "<< /W 7 >>"}});
    EXPECT_EQ(annotation_opacity(a.doc, a.dict()), c.opacity) << c.entries;
    EXPECT_EQ(annotation_border_width(a.doc, a.dict()), c.width) << c.entries;
  }
}

TEST(AnnotationRecords, ViewBox) {
  struct Case {
    Rect box;
    int64_t rotation;
    const char* rect;
    std::array<double, 4> view;
  };
  const Rect letter{0, 0, 612, 792};
  // The origin is not 0 0, so the shifts in page_view_matrix show. At rotation 270, Rect 20 30 40
  // 60 gives x from 420 - 60 = 360 to 420 - 30 = 390, and y from 310 - 40 = 270 to 310 - 20 = 290.
  const Rect cropped{10, 20, 310, 420};
  // An unreadable Rect does not give a view box of zeros: the fallback 0 0 0 0 is still
  // transformed, and on the unrotated letter page it becomes the point (0, 792), the bottom-left
  // corner.
  const Case cases[] = {
      {letter, 0, "[100 600 200 700]", {100, 92, 200, 192}},    {letter, 90, "[100 600 200 700]", {600, 100, 700, 200}},
      {letter, 180, "[100 600 200 700]", {412, 600, 512, 700}}, {letter, 270, "[100 600 200 700]", {92, 412, 192, 512}},
      {letter, 45, "[100 600 200 700]", {100, 92, 200, 192}},   // not a right angle: as 0
      {letter, 0, "[200 700 100 600]", {100, 92, 200, 192}},    // unordered
      {letter, 0, "[100 600 200 700 5]", {100, 92, 200, 192}},  // extra entries
      {letter, 0, "[100 600 200]", {0, 792, 0, 792}},           // unreadable: 0 0 0 0
      {letter, 0, "[100 600 200 /x]", {0, 792, 0, 792}},        {cropped, 0, "[20 30 40 60]", {10, 360, 30, 390}},
      {cropped, 90, "[20 30 40 60]", {10, 10, 40, 30}},         {cropped, 180, "[20 30 40 60]", {270, 10, 290, 40}},
      {cropped, 270, "[20 30 40 60]", {360, 270, 390, 290}},    {letter, 0, "[0.5 1.25 2 3]", {0.5, 789, 2, 790.75}},
  };
  for (const Case& c : cases) {
    Annot a = annot(std::string("<< /Rect ") + c.rect + " >>");
    std::array<double, 4> got = annotation_view_box(a.doc, a.dict(), geometry(c.box, c.rotation));
    EXPECT_EQ(got, c.view) << c.rect << " rotation " << c.rotation;
  }
}

TEST(AnnotationRecords, Matrices) {
  const Rect b{10, 20, 310, 420};
  struct Case {
    int64_t rotation;
    Matrix view;
  };
  const Case cases[] = {
      {0, {1, 0, 0, -1, -10, 420}},    {90, {0, 1, 1, 0, -20, -10}},   {180, {-1, 0, 0, 1, 310, -20}},
      {270, {0, -1, -1, 0, 420, 310}}, {359, {1, 0, 0, -1, -10, 420}},
  };
  for (const Case& c : cases) {
    Matrix m = page_view_matrix(geometry(b, c.rotation));
    EXPECT_EQ(m, c.view) << c.rotation;
    // Page space to view space and back.
    Matrix inv = invert_matrix(m);
    // At rotation 90 the point goes to (35, 27) and back. Its unequal coordinates would reveal
    // swapped axes.
    ViewPoint p = apply_matrix(inv, apply_matrix(m, {37, 55}));
    EXPECT_DOUBLE_EQ(p.x, 37);
    EXPECT_DOUBLE_EQ(p.y, 55);
  }

  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Inverse {
    Matrix m;
    Matrix inverse;
  };
  // The second row's determinant is 1e-10 * 1e-9 = 1e-19, just under the limit. For {2, 0, 0, 4,
  // 6, 8} it is 8, so the shift is -24 / 8 = -3 and -16 / 8 = -2.
  const Inverse inverses[] = {
      {{0, 0, 0, 0, 5, 5}, {1, 0, 0, 1, 0, 0}},         // determinant 0
      {{1e-10, 0, 0, 1e-9, 0, 0}, {1, 0, 0, 1, 0, 0}},  // below 1e-18
      {{nan, 0, 0, 1, 0, 0}, {1, 0, 0, 1, 0, 0}},      {{inf, 0, 0, 1, 0, 0}, {1, 0, 0, 1, 0, 0}},
      {{2, 0, 0, 4, 6, 8}, {0.5, 0, 0, 0.25, -3, -2}}, {{1, 0, 0, -1, 0, 792}, {1, 0, 0, -1, 0, 792}},
      {{0, 1, 1, 0, 0, 0}, {0, 1, 1, 0, 0, 0}},
  };
  for (const Inverse& c : inverses) {
    Matrix got = invert_matrix(c.m);
    EXPECT_EQ(got, c.inverse);
    // The comparison above treats -0.0 and 0 as equal, so the sign needs its own check.
    for (double v : got) EXPECT_FALSE(v == 0 && std::signbit(v)) << "negative zero";
  }
}

TEST(AnnotationRecords, JsonNumbers) {
  auto parse = [](const char* text) { return json_parse(text).value(); };
  struct Pair {
    const char* json;
    const char* pair;  // nullptr: none
  };
  const Pair pairs[] = {
      {"[1,2]", "1 2"}, {"[1.5,-2,9]", "1.5 -2"}, {"[1,\"2\"]", "1 nan"}, {"[null,true]", "nan nan"},
      {"[1]", nullptr}, {"{}", nullptr},          {"3", nullptr},
  };
  for (const Pair& c : pairs) {
    std::optional<ViewPoint> p = json_number_pair(parse(c.json));
    if (!c.pair) {
      EXPECT_FALSE(p) << c.json;
      continue;
    }
    // ASSERT leaves the test here, before an empty optional is dereferenced below.
    ASSERT_TRUE(p) << c.json;
    char buf[64];
    // NaN does not equal itself, so the pair is compared as text, where it prints as "nan".
    std::snprintf(buf, sizeof buf, "%g %g", p->x, p->y);
    EXPECT_EQ(std::string(buf), c.pair) << c.json;
  }

  std::vector<double> a = json_number_array(parse("[1,\"x\",2.5,[]]"));
  ASSERT_EQ(a.size(), 4u);
  EXPECT_EQ(a[0], 1);
  EXPECT_TRUE(std::isnan(a[1]));
  EXPECT_EQ(a[2], 2.5);
  EXPECT_TRUE(std::isnan(a[3]));
  EXPECT_TRUE(json_number_array(parse("{\"a\":1}")).empty());

  const double nan = std::numeric_limits<double>::quiet_NaN();
  // NaN has no JSON form and becomes null, and -0.0 is written as 0. Whole numbers below 9e15 are
  // stored as integers; 9e15 itself stays a double but prints without a decimal point, so the
  // types are checked separately below.
  JsonValue list = json_number_list({1, -2, 1.5, nan, 9e15, 8999999999999999, -0.0});
  EXPECT_EQ(list.serialize(), "[1,-2,1.5,null,9000000000000000,8999999999999999,0]");
  EXPECT_TRUE(list[0].is_integer());
  EXPECT_TRUE(list[4].is_double());  // 9e15 is not below 9e15
  EXPECT_TRUE(list[5].is_integer());
}

}  // namespace
}  // namespace tarvik
