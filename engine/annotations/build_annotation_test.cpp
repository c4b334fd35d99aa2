/*
 * Checks build_annotation end to end: each test parses a JSON record, applies it to annotation
 * object 10 of a small one-page document and looks at the resulting dictionary. build makes the
 * document, runs the call and returns both as a Built, whose accessors read entries back as
 * numbers or text. Most expected coordinates follow from flipping view y on a page 792 high, while
 * the rotation tests supply their own page entries. Refusals gathers the rejected records in one
 * table.
 */
#include "annotations/build_annotation.h"

#include <gtest/gtest.h>

#include "annotations/records.h"
#include "annotations/test_docs.h"
#include "testing/testing.h"

namespace tarvik {
namespace {

using annotations_test::load_pdf;

// Joins the keys in stored order, so a comparison catches a changed order as well as a missing or
// extra entry.
std::string keys_of(const Dict& d) {
  std::string out;
  for (const DictEntry& e : d) out += (out.empty() ? "" : " ") + e.key;
  return out;
}

// A page (object 3) with the given geometry entries and the placeholder annotation 10.
PDFDocument placeholder_page(const std::string& page_entries = "/MediaBox [0 0 612 792]") {
  // The placeholder starts with flag 28, subtype Text and a 20 by 20 Rect. Tests can thus tell an
  // entry that was overwritten from one that was left.
  return load_pdf("3 0 R", {{3, "<< /Type /Page /Parent 2 0 R " + page_entries + " /Annots [10 0 R] >>"},
                            {10, "<< /Type /Annot /Subtype /Text /F 28 /Rect [0 0 20 20] /P 3 0 R >>"}});
}

// Keeps the document next to the result, because annotation() returns a reference into doc that
// must not outlive it.
struct Built {
  PDFDocument doc;
  EngineResult<void> result;
  const Dict& annotation() const { return *doc.get(10)->entries(); }
  std::vector<double> numbers(const char* key) const {
    std::vector<double> out;
    const PDFObject& a = dict_get(doc.objects, annotation(), key);
    // An entry that is missing or not an array yields an empty vector, so a wrong result shows up
    // as a failed comparison.
    if (a.is_array())
      for (const PDFObject& e : a.array_items()) out.push_back(e.number());
    return out;
  }
  std::string text(const char* key) const { return decode_text_string(dict_get(doc.objects, annotation(), key)); }
};

// The pixel limit matters only to signature records; Refusals lowers it to 4096.
Built build(const std::string& record, const std::string& page_entries = "/MediaBox [0 0 612 792]",
            uint64_t max_pixels = 64000000) {
  Built b{placeholder_page(page_entries), {}};
  // The geometry is read from the same document, so Rotate and CropBox given in page_entries take
  // effect.
  const PageGeometry page = page_view_box(b.doc.objects, 3);
  WidgetTextContext context{{}, nullptr, "writeAnnotations", false};
  b.result = build_annotation(b.doc, page, testing::parse_json(record), 10, context, max_pixels);
  return b;
}

TEST(BuildAnnotation, HighlightEntriesInOrder) {
  Built b = build(
      R"({"id":"h1","kind":"highlight","colour":"#ff8000","quads":[[10,10,20,10,10,20,20,20]],"quotedText":"q","opacity":0.5})");
  ASSERT_TRUE(b.result.ok()) << b.result.error().message;
  // Keys already in the placeholder (Type, Subtype, F, Rect, P) keep their places, and new ones
  // follow in the order they are written.
  EXPECT_EQ(keys_of(b.annotation()),
            "Type Subtype F Rect P NM C QuenlowKind QuenlowNotePresent QuadPoints CA QuenlowQuotedText AP");
  // View y 10 and 20 become 792 - 10 = 782 and 792 - 20 = 772, so the upper view edge gives the
  // larger page value.
  EXPECT_EQ(b.numbers("Rect"), (std::vector<double>{10, 772, 20, 782}));
  EXPECT_EQ(b.numbers("QuadPoints"), (std::vector<double>{10, 782, 20, 782, 10, 772, 20, 772}));
  const PDFObject& c = dict_get(b.doc.objects, b.annotation(), "C");
  ASSERT_EQ(c.array_items().size(), 3u);
  // Full and zero components come out as integers; the middle one is 0x80, or 128/255.
  EXPECT_TRUE(c.array_items()[0].is_integer());
  EXPECT_DOUBLE_EQ(c.array_items()[1].number(), 0.5019607843137255);
  EXPECT_TRUE(c.array_items()[2].is_integer());
  // The placeholder's 28 must have been replaced.
  EXPECT_EQ(dict_get(b.doc.objects, b.annotation(), "F").int_value(), 4);
  EXPECT_FALSE(dict_get(b.doc.objects, b.annotation(), "QuenlowNotePresent").bool_value());
}

TEST(BuildAnnotation, CommonEntries) {
  Built b = build(
      R"({"id":"c","kind":"comment","colour":"#000000","note":"n","status":"resolved","author":"A","createdAt":"2024-02-29T12:00:00Z","modifiedAt":"1969-12-31T23:59:59.999Z"})");
  ASSERT_TRUE(b.result.ok()) << b.result.error().message;
  EXPECT_EQ(b.text("State"), "Completed");
  EXPECT_EQ(b.text("StateModel"), "Review");
  EXPECT_EQ(b.text("CreationDate"), "D:20240229120000Z");
  EXPECT_EQ(b.text("QuenlowcreatedAt"), "2024-02-29T12:00:00Z");
  // This time is 1 ms before 1970, or -1. Rounding down gives second 59 of the previous day, where
  // rounding towards zero would give midnight of 1 January 1970.
  EXPECT_EQ(b.text("M"), "D:19691231235959Z");
  EXPECT_EQ(b.text("Contents"), "n");
  EXPECT_EQ(b.text("QuenlowNote"), "n");
  EXPECT_EQ(b.text("T"), "A");
  // A comment without `at` covers the view box [0 0 16 16].
  EXPECT_EQ(b.numbers("Rect"), (std::vector<double>{0, 776, 16, 792}));
  // "Resolved" with a capital is included to show that only the exact lower-case word counts as
  // completed.
  for (const char* status : {"open", "Resolved"}) {
    Built s = build(std::string(R"({"id":"c","kind":"comment","status":")") + status + "\"}");
    EXPECT_EQ(s.text("State"), "None") << status;
  }
  Built none = build(R"({"id":"c","kind":"comment"})");
  // The keys must be absent, not empty, when the record has neither status nor note.
  EXPECT_EQ(dict_lookup(none.annotation(), "State"), nullptr);
  EXPECT_EQ(dict_lookup(none.annotation(), "Contents"), nullptr);
}

TEST(BuildAnnotation, CommentPinnedAtItsViewCornerOnEveryTurn) {
  // Viewers keep a comment's icon upright and one size, standing right and down on the
  // screen from its Rect's top-left corner: the Rect is pinned at the asked-for corner.
  struct Case {
    // Each Rect has its left x and top y at the page point for view (100, 200). Unrotated that is
    // (100, 592), turned by 90 it is (200, 100), by 180 (512, 200) and by 270 (412, 692). The crop
    // box adds its origin (20, 30) to the second, giving (220, 130).
    const char* page;
    std::vector<double> rect;
  } cases[] = {
      {"/MediaBox [0 0 612 792]", {100, 576, 116, 592}},
      {"/MediaBox [0 0 612 792] /Rotate 90", {200, 84, 216, 100}},
      {"/MediaBox [0 0 612 792] /Rotate 180", {512, 184, 528, 200}},
      {"/MediaBox [0 0 612 792] /Rotate 270", {412, 676, 428, 692}},
      {"/MediaBox [0 0 612 792] /CropBox [20 30 600 780] /Rotate 90", {220, 114, 236, 130}},
  };
  for (const Case& c : cases) {
    Built b = build(R"({"id":"c","kind":"comment","at":[100,200]})", c.page);
    ASSERT_TRUE(b.result.ok()) << c.page;
    EXPECT_EQ(b.numbers("Rect"), c.rect) << c.page;
    EXPECT_EQ(dict_get(b.doc.objects, b.annotation(), "F").int_value(), 28) << c.page;
    const PageGeometry page = page_view_box(b.doc.objects, 3);
    // Reading the position back must undo the placement and give the same view box on each page,
    // whatever its rotation.
    const std::array<double, 4> place = comment_view_box(b.doc, b.annotation(), page);
    EXPECT_EQ(std::vector<double>(place.begin(), place.end()), (std::vector<double>{100, 200, 116, 216})) << c.page;
  }
}

TEST(BuildAnnotation, MarkGeometry) {
  Built line = build(R"({"id":"m","kind":"mark","mark":"line","box":[100,100,200,140]})");
  ASSERT_TRUE(line.result.ok());
  // The shorter side is 40, so the ends are inset by 4, and the middle height 120 becomes 792 -
  // 120 = 672.
  EXPECT_EQ(line.numbers("L"), (std::vector<double>{104, 672, 196, 672}));
  EXPECT_EQ(line.numbers("Border"), (std::vector<double>{0, 0, 1}));
  Built cross = build(R"({"id":"m","kind":"mark","mark":"cross","box":[100,100,200,140]})");
  EXPECT_EQ(keys_of(cross.annotation()).find("InkList") != std::string::npos, true);
  EXPECT_EQ(cross.numbers("Rect"), (std::vector<double>{100, 652, 200, 692}));  // the box wins
  Built small = build(R"({"id":"m","kind":"mark","mark":"box","box":[10,10,20]})");
  // The Rect seen here is the placeholder's own, as three numbers do not make a box.
  EXPECT_EQ(small.numbers("Rect"), (std::vector<double>{0, 0, 20, 20}));  // not validated, no Rect
}

TEST(BuildAnnotation, RotatedViewIsWiderThanTall) {
  // x = 700 fits only because the turned page is 792 wide.
  Built b =
      build(R"({"id":"m","kind":"mark","mark":"dot","box":[600,10,700,50]})", "/MediaBox [0 0 612 792] /Rotate 90");
  EXPECT_TRUE(b.result.ok());
  // y = 650 would fit an upright page but exceeds the turned view's height of 612.
  Built out =
      build(R"({"id":"m","kind":"mark","mark":"dot","box":[600,10,700,650]})", "/MediaBox [0 0 612 792] /Rotate 90");
  ASSERT_FALSE(out.result.ok());
  EXPECT_EQ(out.result.error().message, kInsidePageMessage);
}

TEST(BuildAnnotation, Refusals) {
  // The 8 signature bytes, then length 13 and the type IHDR. Each case using it appends four bytes
  // of width and four of height.
  const std::string png = "[137,80,78,71,13,10,26,10,0,0,0,13,73,72,68,82,";
  struct Case {
    std::string record;
    JobErrorCode code;
    std::string message;
  } cases[] = {
      {R"({"kind":"mark","mark":"box","box":[10,10,10,20]})", JobErrorCode::UNSUPPORTED, kBoxDimensionsMessage},
      {R"({"kind":"mark","mark":"box","box":[10,10,700,20]})", JobErrorCode::UNSUPPORTED, kInsidePageMessage},
      {R"({"kind":"comment","at":[5]})", JobErrorCode::UNSUPPORTED, kInsidePageMessage},
      {R"({"kind":"comment","at":[-0.0,0]})", JobErrorCode::UNSUPPORTED, ""},
      {R"({"kind":"highlight","quads":[[1,2,3,4,5,6,7]]})", JobErrorCode::UNSUPPORTED, kInsidePageMessage},
      {R"({"kind":"ink","paths":[[[1,2],[1,900]]]})", JobErrorCode::UNSUPPORTED, kInsidePageMessage},
      {R"({"kind":"mark","mark":"star"})", JobErrorCode::UNSUPPORTED, "Writing annotation kind mark is not supported."},
      {R"({"kind":"comment","createdAt":"2024-13-01"})", JobErrorCode::UNSUPPORTED, "Invalid annotation createdAt."},
      {R"({"kind":"comment","modifiedAt":"x"})", JobErrorCode::UNSUPPORTED, "Invalid annotation modifiedAt."},
      {R"({"kind":"signature","box":[0,0,10,10]})", JobErrorCode::UNSUPPORTED, kSignaturePngMessage},
      {R"({"kind":"signature","image":{"$bytes":[1,2,3]}})", JobErrorCode::UNSUPPORTED, kSignaturePngMessage},
      // A first chunk that is not the header says nothing of the image's size.
      {R"({"kind":"signature","image":{"$bytes":[137,80,78,71,13,10,26,10,0,0,0,13,73,68,65,84,0,0,0,1,0,0,0,1]}})",
       JobErrorCode::UNSUPPORTED, kSignaturePngMessage},
      {R"({"kind":"signature","image":{"$bytes":)" + png + "0,0,0,0,0,0,0,10]}}", JobErrorCode::LIMIT_EXCEEDED,
       kSignaturePixelsMessage},
      {R"({"kind":"signature","image":{"$bytes":)" + png + "0,0,16,0,0,0,16,1]}}", JobErrorCode::LIMIT_EXCEEDED,
       kSignaturePixelsMessage},
      // A header cut short passes the size check; the appearance cannot read it.
      {R"({"kind":"signature","image":{"$bytes":)" + png + "0,0,0,2,0,0,0,2]}}", JobErrorCode::UNSUPPORTED,
       kSignaturePngMessage},
  };
  for (const Case& c : cases) {
    // With a limit of 4096, the 4096 by 4097 header is refused for its product and the one with
    // zero width for having no area, while 2 by 2 passes this check.
    Built b = build(c.record, "/MediaBox [0 0 612 792]", 4096);
    // An empty message marks a record that must succeed, and its code is then ignored. This is the
    // point [-0.0, 0]: negative zero compares equal to zero and so lies on the page edge.
    if (c.message.empty()) {
      EXPECT_TRUE(b.result.ok()) << c.record;
      continue;
    }
    ASSERT_FALSE(b.result.ok()) << c.record;
    EXPECT_EQ(b.result.error().code, c.code) << c.record;
    EXPECT_EQ(b.result.error().message, c.message) << c.record;
  }
}

TEST(BuildAnnotation, MissingOpacityAndWidthAreOpaqueAndOnePoint) {
  Built markup = build(R"({"id":"u","kind":"underline","quads":[[10,10,20,10,10,20,20,20]]})");
  EXPECT_EQ(dict_get(markup.doc.objects, markup.annotation(), "CA").number(), 1);
  Built ink = build(R"({"id":"i","kind":"ink","paths":[[[10,10],[20,30]]]})");
  EXPECT_EQ(ink.numbers("Border"), (std::vector<double>{0, 0, 1}));
  // The path spans x 10 to 20 and page y 762 to 782; the Rect is 2 larger on each side.
  EXPECT_EQ(ink.numbers("Rect"), (std::vector<double>{8, 760, 22, 784}));
}

TEST(BuildAnnotation, OwnedEntriesAreReplacedOthersKept) {
  // Built by hand because this test needs an annotation that already holds old entries, both owned
  // and foreign.
  PDFDocument doc = load_pdf(
      "3 0 R", {{3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Annots [10 0 R] >>"},
                {10, "<< /Subtype /Ink /InkList [[1 2 3 4]] /RC (rich) /T (old) /Popup 11 0 R /QuenlowMark (x) >>"}});
  WidgetTextContext context{{}, nullptr, "writeAnnotations", false};
  auto r = build_annotation(doc, page_view_box(doc.objects, 3), testing::parse_json(R"({"id":"c","kind":"comment"})"),
                            10, context, 1000);
  ASSERT_TRUE(r.ok());
  const Dict& d = *doc.get(10)->entries();
  EXPECT_EQ(dict_lookup(d, "InkList"), nullptr);
  EXPECT_EQ(dict_lookup(d, "T"), nullptr);
  EXPECT_EQ(dict_lookup(d, "QuenlowMark"), nullptr);
  EXPECT_NE(dict_lookup(d, "RC"), nullptr);  // no note: RC stays
  // Popup is not among the owned keys and must survive the rewrite.
  EXPECT_NE(dict_lookup(d, "Popup"), nullptr);
}

}  // namespace
}  // namespace tarvik
