/*
 * Runs the helpers on one-page documents whose object 10 is the annotation or widget under test,
 * and compares the entries they leave behind. Results are rendered by pdf_text, a tiny printer
 * that keeps integers and reals apart. The geometry tests repeat the same shapes under several
 * rotations and page origins, while the remaining ones concentrate on missing, dangling and
 * malformed values.
 */
#include "annotations/helpers.h"

#include <gtest/gtest.h>

#include <cmath>

#include "annotations/test_docs.h"
#include "filters/filters.h"

namespace tarvik {
namespace {

using annotations_test::one_page;

// A real carries the suffix r, so a test notices when a whole number such as 792 is stored as a
// real instead of an integer. Kinds not handled print as "?", which matches no expected text here.
std::string pdf_text(const PDFObject& o) {
  // Enough of the object syntax for these tests: numbers, arrays, names.
  switch (o.kind()) {
    case ObjKind::Integer: return std::to_string(o.int_value());
    case ObjKind::Real: {
      char buf[64];
      std::snprintf(buf, sizeof buf, "%g", o.real_value());
      return std::string(buf) + "r";
    }
    case ObjKind::Name: return "/" + o.name_bytes();
    case ObjKind::Array: {
      std::string s = "[";
      for (const PDFObject& e : o.array_items()) s += (s.size() > 1 ? " " : "") + pdf_text(e);
      return s + "]";
    }
    default: return "?";
  }
}

PageGeometry geometry(Rect box, int64_t rotation) { return PageGeometry{box, rotation, 3}; }

// In the first case (10, 10) and (20, 30) become (10, 782) and (20, 762), since y is 792 minus the
// view's y; the bounds grown by 2 are [8 760 22 784]. At 90 degrees the axes swap, so (20, 30)
// becomes (30, 20). In the NaN case both coordinates of the first point turn into NaN, and Rect
// comes from the second point alone. For 1e16 the margin of 2 is applied but does not show in the
// six digits printed.
TEST(AnnotationHelpers, WriteInkList) {
  struct Case {
    Rect box;
    int64_t rotation;
    std::vector<ViewPath> paths;
    const char* ink;
    const char* rect;  // nullptr: left alone
  };
  const Rect letter{0, 0, 612, 792};
  const Case cases[] = {
      {letter, 0, {{{10, 10}, {20, 30}}}, "[[10 782 20 762]]", "[8 760 22 784]"},
      {letter, 90, {{{10, 10}, {20, 30}}}, "[[10 10 30 20]]", "[8 8 32 22]"},
      {letter, 0, {{{0.5, 1}}, {}}, "[[0.5r 791] []]", "[-1.5r 789 2.5r 793]"},
      {{10, 20, 310, 420}, 180, {{{0, 0}}}, "[[310 20]]", "[308 18 312 22]"},
      {letter, 0, {}, "[]", nullptr},
      {letter, 0, {{}, {}}, "[[] []]", nullptr},
      {letter, 0, {{{NAN, 5}, {3, 4}}}, "[[nanr nanr 3 788]]", "[1 786 5 790]"},  // NaN takes no part
      {letter, 0, {{{1e16, 0}}}, "[[1e+16r 792]]", "[1e+16r 790 1e+16r 794]"},
  };
  for (const Case& c : cases) {
    // The starting Rect [1 2 3 4] serves as a marker: finding it afterwards proves that Rect was
    // not written.
    PDFDocument doc = one_page("", {{10, "<< /Subtype /Ink /Rect [1 2 3 4] >>"}});
    write_ink_list(doc, 10, geometry(c.box, c.rotation), c.paths);
    const Dict& d = *doc.get(10)->entries();
    EXPECT_EQ(pdf_text(*dict_lookup(d, "InkList")), c.ink);
    EXPECT_EQ(pdf_text(*dict_lookup(d, "Rect")), c.rect ? c.rect : "[1 2 3 4]");
  }
}

// The first four cases describe one page rectangle as seen under each rotation, so all must give
// [100 600 200 700]. At 270 degrees the view's x is 792 minus the page's y and its y is 612 minus
// the page's x: 92 and 192 give 700 and 600, 412 and 512 give 200 and 100. A page box that does
// not start at the origin adds its corner, so at 90 degrees view (10, 10) on the box at (10, 20)
// is page (20, 30).
TEST(AnnotationHelpers, SetRectFromViewBox) {
  struct Case {
    Rect box;
    int64_t rotation;
    std::vector<double> view;
    const char* rect;
  };
  const Rect letter{0, 0, 612, 792};
  const Case cases[] = {
      {letter, 0, {100, 92, 200, 192}, "[100 600 200 700]"},
      {letter, 90, {600, 100, 700, 200}, "[100 600 200 700]"},
      {letter, 180, {412, 600, 512, 700}, "[100 600 200 700]"},
      {letter, 270, {92, 412, 192, 512}, "[100 600 200 700]"},
      {letter, 0, {200, 192, 100, 92, 7}, "[100 600 200 700]"},  // unordered, extra number
      {letter, 0, {1, 2, 3}, "[1 2 3 4]"},                       // too few: unchanged
      {{10, 20, 310, 420}, 90, {10, 10, 40, 30}, "[20 30 40 60]"},
      {letter, 0, {0.5, 0, 1, 1}, "[0.5r 791 1 792]"},
  };
  for (const Case& c : cases) {
    PDFDocument doc = one_page("", {{10, "<< /Rect [1 2 3 4] >>"}});
    set_rect_from_view_box(doc, 10, geometry(c.box, c.rotation), c.view);
    EXPECT_EQ(pdf_text(*dict_lookup(*doc.get(10)->entries(), "Rect")), c.rect);
  }
}

// Of the five entries in the first element three survive: [3,4,5] loses its third number, while
// [6] and "x" are dropped. [7,"y"] is kept with NaN as its y, so code using these paths has to
// cope with NaN.
TEST(AnnotationHelpers, JsonPaths) {
  JsonValue v = json_parse(R"([[[1,2],[3,4,5],[6],"x",[7,"y"]], 5, [], [[8,9]]])").value();
  std::vector<ViewPath> paths = json_paths(v.items());
  // The sizes are asserted before indexing, because reading past the end of a vector is undefined.
  ASSERT_EQ(paths.size(), 4u);
  ASSERT_EQ(paths[0].size(), 3u);
  EXPECT_EQ(paths[0][1].x, 3);
  EXPECT_EQ(paths[0][1].y, 4);
  EXPECT_EQ(paths[0][2].x, 7);
  EXPECT_TRUE(std::isnan(paths[0][2].y));
  EXPECT_TRUE(paths[1].empty());
  EXPECT_TRUE(paths[2].empty());
  ASSERT_EQ(paths[3].size(), 1u);
  EXPECT_EQ(paths[3][0].y, 9);
}

TEST(AnnotationHelpers, WidgetSizeAndValue) {
  struct Size {
    const char* entries;
    double width, height;
  };
  // A Rect with one entry that is not a number is unreadable as a whole and gives the default 100
  // by 20, whereas a readable one of no extent gives 1 by 1. Corners in the wrong order are sorted
  // first: [300 400 100 350] measures 200 by 50.
  const Size sizes[] = {
      {"", 100, 20},
      {"/Rect [10 10 10.5 40]", 1, 30},
      {"/Rect [0 0 50 (x)]", 100, 20},
      {"/Rect [300 400 100 350]", 200, 50},
      {"/Rect 11 0 R", 60, 12},
      {"/Rect [0 0 0 0]", 1, 1},
  };
  for (const Size& c : sizes) {
    PDFDocument doc = one_page("", {{10, std::string("<< ") + c.entries + " >>"}, {11, "[0 0 60 12]"}});
    WidgetSize s = widget_size(doc, *doc.get(10)->entries());
    EXPECT_EQ(s.width, c.width) << c.entries;
    EXPECT_EQ(s.height, c.height) << c.entries;
  }

  struct Value {
    const char* entries;
    const char* text;
  };
  // A V that refers to a missing object does not hide the parent's value. For an array only the
  // first entry is read, and in [1 2] that is a number, so the text is empty.
  const Value values[] = {
      {"/V (hello)", "hello"},
      {"/V /Yes /AS /Off", "Yes"},
      {"/AS /On", "On"},
      {"/Parent 11 0 R", "inherited"},
      {"/Parent 11 0 R /V 12 0 R", "by reference"},
      {"/Parent 11 0 R /V 99 0 R", "inherited"},  // a reference to nothing is no value
      {"/V null /AS /Off", "Off"},
      {"/V [1 2]", ""},
      {"", ""},
      {"/Parent 13 0 R /AS /B", "B"},  // a Parent loop ends the walk
  };
  for (const Value& c : values) {
    // Object 11 holds its text as UTF-16 behind a byte-order mark, so the inherited cases check
    // the decoding as well. Object 13 names itself as Parent; the lookup has to end there and fall
    // back to AS.
    PDFDocument doc = one_page("", {{10, std::string("<< ") + c.entries + " >>"},
                                    {11, "<< /V <FEFF0069006E0068006500720069007400650064> >>"},
                                    {12, "(by reference)"},
                                    {13, "<< /Parent 13 0 R >>"}});
    EXPECT_EQ(field_value_text(doc, *doc.get(10)->entries()), c.text) << c.entries;
  }
}

TEST(AnnotationHelpers, DictionariesAndStreams) {
  PDFDocument doc = one_page("", {{10, "<< /Subtype /Ink /IC [1 0 0] >>"}, {11, "[5]"}});
  EXPECT_EQ(pdf_text(object_entry(doc, 10, "Subtype")), "/Ink");
  EXPECT_TRUE(object_entry(doc, 10, "Missing").is_null());
  EXPECT_TRUE(object_entry(doc, 99, "Subtype").is_null());

  // The second A overwrites 1 with 3 without moving, and the null removes B, which leaves A and C
  // in that order.
  std::vector<std::pair<std::string, PDFObject>> pairs;
  pairs.emplace_back("A", PDFObject::integer(1));
  pairs.emplace_back("B", PDFObject::integer(2));
  pairs.emplace_back("A", PDFObject::integer(3));
  pairs.emplace_back("C", PDFObject::integer(4));
  pairs.emplace_back("B", PDFObject::null());
  PDFObject d = dictionary_from_pairs(std::move(pairs));
  ASSERT_EQ(d.dict_entries().size(), 2u);
  EXPECT_EQ(d.dict_entries()[0].key, "A");
  EXPECT_EQ(d.dict_entries()[0].value.int_value(), 3);
  EXPECT_EQ(d.dict_entries()[1].key, "C");

  // Read before the call, as the new stream is expected to take exactly this number.
  uint32_t next = doc.next_object_number;
  // The dictionary describes other data on purpose. Had the filter survived, decoding the three
  // plain bytes further down would not return them.
  Dict sd;
  dict_set(sd, "Filter", PDFObject::name("FlateDecode"));
  dict_set(sd, "DecodeParms", PDFObject::dictionary());
  dict_set(sd, "Length", PDFObject::integer(999));
  dict_set(sd, "Subtype", PDFObject::name("Image"));
  PDFObject ref = add_plain_stream(doc, Bytes{1, 2, 3}, sd);
  ASSERT_TRUE(ref.is_ref());
  EXPECT_EQ(ref.ref().num, next);
  const PDFObject& s = doc.resolve(ref);
  ASSERT_TRUE(s.is_stream());
  EXPECT_EQ(dict_lookup(s.stream_value().dict, "Filter"), nullptr);
  EXPECT_EQ(dict_lookup(s.stream_value().dict, "DecodeParms"), nullptr);
  EXPECT_EQ(dict_lookup(s.stream_value().dict, "Length")->int_value(), 3);
  EXPECT_EQ(decoded_stream_data(doc, s).value(), (Bytes{1, 2, 3}));

  Array elements = {PDFObject::integer(2), PDFObject::real(0.5), PDFObject::name("x"), PDFObject::reference(11),
                    PDFObject::reference(99)};
  // Reference 11 leads to the array [5], which is not itself a number, and 99 leads nowhere; both
  // count as 0, so five elements still give five numbers.
  EXPECT_EQ(array_numbers(doc, elements), (std::vector<double>{2, 0.5, 0, 0, 0}));
}

TEST(AnnotationHelpers, Bytes) {
  // Seven bytes hold one whole group; the three left over are dropped even though they would be
  // enough for a colour.
  EXPECT_EQ(rgba_to_rgb(Bytes{1, 2, 3, 4, 5, 6, 7}), (Bytes{1, 2, 3}));
  EXPECT_EQ(rgba_to_rgb(Bytes{1, 2, 3, 4, 5, 6, 7, 8}), (Bytes{1, 2, 3, 5, 6, 7}));
  EXPECT_TRUE(rgba_to_rgb(Bytes{1, 2, 3}).empty());
  Bytes be = {0x89, 0x50, 0x4E, 0x47, 0x00, 0x00, 0x00, 0x0D};
  // The first byte has its top bit set, which would expose a sign extension. The second read
  // starts at offset 4, the last position with four bytes left.
  EXPECT_EQ(read_be_u32(be, 0), 0x89504E47u);
  EXPECT_EQ(read_be_u32(be, 4), 13u);
}

}  // namespace
}  // namespace tarvik
