/*
 * Drives ImageExtraction directly, with hand-made image objects instead of a page walk, and checks
 * the limit, error and geometry helpers by themselves. An extraction is given a page with
 * start_page, then placements through on_xobject and on_inline; the counters are read next, and
 * the records are moved out last and turned into JSON. It keeps a reference to the document, so
 * the fixture is declared first and outlives it. A failed placement answers with kExtractStop, and
 * the real cause is then read from pending_failure.
 */
#include "images/extract_images.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "testing/testing.h"

namespace tarvik {
namespace {

PDFObject nm(const char* n) { return PDFObject::name(n); }
// Writes a PDF integer; a fraction would be cut off by the cast.
PDFObject num(double v) { return PDFObject::integer(static_cast<int64_t>(v)); }
using Entries = std::vector<std::pair<const char*, PDFObject>>;
// The data are the stored bytes, so when the entries name a Filter the caller must pass them
// already encoded. No Length entry is added.
PDFObject stream(Entries entries, Bytes data) {
  Dict d;
  for (auto& [k, v] : entries) dict_set(d, k, std::move(v));
  return PDFObject::stream(std::move(d), StreamData(std::move(data)));
}
// One byte per pixel, all of the same value. The width is widened to size_t before the product so
// that it cannot wrap at 32 bits.
PDFObject gray(uint32_t w, uint32_t h, uint8_t v) {
  return stream({{"Width", num(w)}, {"Height", num(h)}, {"ColorSpace", nm("DeviceGray")}, {"BitsPerComponent", num(8)}},
                Bytes(size_t{w} * h, v));
}
// Rows of one-bit pixels are padded to whole bytes: width 8 takes 1 byte, width 9 would take 2.
// The bits are all 0, which under the default Decode paints every pixel.
PDFObject stencil(uint32_t w, uint32_t h) {
  return stream({{"Width", num(w)}, {"Height", num(h)}, {"ImageMask", PDFObject::boolean(true)}},
                Bytes(size_t{(w + 7) / 8} * h, 0));
}

// Serves both as a placement and as a page matrix in tests where the position does not matter.
const ImageMatrix kUnit = {1, 0, 0, 1, 0, 0};
// Kept at namespace scope, so it outlives any fill that black() returns.
const std::vector<double> kBlack = {0};
ImageFill black() {
  ImageFill f;
  f.colour = kBlack;
  return f;
}

// Uses the abbreviated inline keys and leaves out the bit depth. It returns a plain list, so a
// test can append further entries such as a filter.
OperandDict inline_dict(double w, double h, const char* cs = "G") {
  return {{"W", ContentOperand::number(w)}, {"H", ContentOperand::number(h)}, {"CS", ContentOperand::name(cs)}};
}

// Object 10 has 4 pixels, 11 has 3 and 12 is a stencil of 8. Images 10 and 11 differ in size and
// shade, so they can never merge through their content, and the limit tests rely on the counts 4
// and 3.
struct Fixture {
  PDFDocument doc;
  Fixture() {
    insert_object(doc, 10, gray(2, 2, 50));
    insert_object(doc, 11, gray(3, 1, 90));
    insert_object(doc, 12, stencil(8, 1));
  }
};

// Gives an empty text when nothing failed, so a comparison fails cleanly and the empty optional is
// not read.
std::string message_of(const ImageExtraction& x) { return x.pending_failure() ? x.pending_failure()->message : ""; }

TEST(ExtractImages, ReadLimit) {
  using testing::parse_json;
  struct Case {
    const char* options;
    uint64_t expect;
  };
  // A top-level 0 does not pass the test for being above 0, so the nested 9 is used; -4 has no
  // nested value and ends at the default. The test comes before the truncation, so 3.9 gives 3 and
  // 0.5 gives 0: a caller can receive 0. 1e300 saturates, and options or limits that are not
  // objects count as absent.
  const Case cases[] = {
      {R"({"maxImages":5,"limits":{"maxImages":9}})", 5},
      {R"({"limits":{"maxImages":9}})", 9},
      {R"({})", 200},
      {R"({"maxImages":0,"limits":{"maxImages":9}})", 9},
      {R"({"maxImages":-4})", 200},
      {R"({"maxImages":3.9})", 3},
      {R"({"maxImages":0.5})", 0},
      {R"({"maxImages":"5"})", 200},
      {R"({"maxImages":1e300})", UINT64_MAX},
      {R"([1])", 200},
      {R"({"limits":[]})", 200},
  };
  for (const Case& c : cases) EXPECT_EQ(read_limit(parse_json(c.options), "maxImages", 200), c.expect) << c.options;
}

TEST(ExtractImages, LimitErrors) {
  EngineError e = job_limit_error("extractImages", JobErrorCode::DAMAGED, "DAMAGED_PDF", "PDF_DAMAGED: Broken.",
                                  std::nullopt, true);
  // The prefix "PDF_DAMAGED: " is gone from the message, and without a limit the details have no
  // limit key at all.
  EXPECT_EQ(testing::describe_error(e),
            R"(DAMAGED Broken. {"job":"extractImages","reason":"DAMAGED_PDF","passwordProvided":true})");
  e = image_job_error(
      "extractImages",
      ImageFailure::image(JobErrorCode::LIMIT_EXCEEDED, "IMAGE_COUNT_LIMIT_EXCEEDED", "Too many.", "maxImages"), false);
  EXPECT_EQ(
      testing::describe_error(e),
      R"(LIMIT_EXCEEDED Too many. {"job":"extractImages","reason":"IMAGE_COUNT_LIMIT_EXCEEDED","limit":"maxImages","passwordProvided":false})");
  EXPECT_FALSE(e.retryable);
  // The code alone decides this: the error is retryable even though no password was provided.
  e = job_limit_error("x", JobErrorCode::WRONG_PASSWORD, "r", "m", std::nullopt, false);
  EXPECT_TRUE(e.retryable);
  // An engine failure is classified by its wording.
  e = image_job_error("extractImages",
                      ImageFailure::engine_failure("PDF_UNSUPPORTED:This image format cannot be redacted safely."),
                      false);
  // The failure carried no code, just a text with a prefix. The classifier turns the prefix into
  // the code and strips it, here without a space after the colon.
  EXPECT_EQ(e.code, JobErrorCode::UNSUPPORTED);
  EXPECT_EQ(e.message, "This image format cannot be redacted safely.");
}

TEST(ExtractImages, Geometry) {
  // Rotated 90 with box 0 0 612 792; then unrotated.
  const Rect box{0, 0, 612, 792};
  // An image 100 wide and 50 high with its lower left corner at (10, 20).
  const ImageMatrix ctm = {100, 0, 0, 50, 10, 20};
  EXPECT_EQ(image_bbox(ctm), (std::array<double, 4>{10, 20, 110, 70}));
  // The placement has to be the first argument, as it takes the unit square to user space before
  // the page matrix takes that to the view. A quarter turn exchanges the axes: x 20 to 70, y 10 to
  // 110.
  EXPECT_EQ(image_bbox(concat_image_matrix(ctm, page_display_matrix(box, 90))),
            (std::array<double, 4>{20, 10, 70, 110}));
  EXPECT_EQ(image_bbox(concat_image_matrix(ctm, page_display_matrix(box, 0))),
            (std::array<double, 4>{10, 722, 110, 772}));
  // 180 and 270 map the box onto itself, turned; rounding is to two decimals, halves up.
  EXPECT_EQ(image_bbox(concat_image_matrix(ctm, page_display_matrix(box, 180))),
            (std::array<double, 4>{502, 20, 602, 70}));
  // Both axes are exchanged and reversed: x runs from 792 - 70 = 722 to 792 - 20 = 772, y from 612
  // - 110 = 502 to 612 - 10 = 602.
  EXPECT_EQ(image_bbox(concat_image_matrix(ctm, page_display_matrix(box, 270))),
            (std::array<double, 4>{722, 502, 772, 602}));
  // 2.125 is exact in binary, so it is a true half and goes up to 2.13, while 1.004 goes down to
  // 1.
  EXPECT_EQ(image_bbox({1.004, 0, 0, 2.125, 0, 0}), (std::array<double, 4>{0, 0, 1, 2.13}));
  // Two of the four corners have a NaN x and drop out; the other two leave 5 as both minimum and
  // maximum.
  EXPECT_EQ(image_bbox({NAN, 0, 0, 1, 5, 0}), (std::array<double, 4>{5, 0, 5, 1}));
  // The infinite right edge becomes 0 while the left edge stays 5, so code that uses a box cannot
  // assume that its maximum is at least its minimum.
  EXPECT_EQ(image_bbox({INFINITY, 0, 0, 1, 5, 0}), (std::array<double, 4>{5, 0, 0, 1}));
}

TEST(ExtractImages, OneImageOnTwoPages) {
  Fixture f;
  ImageExtraction x(f.doc, {});
  // Page 3 first, as a selection may give it.
  x.start_page(3, {1, 0, 0, -1, 0, 792});
  ASSERT_TRUE(x.on_xobject(*f.doc.get(10), 10, "Im0", black(), {10, 0, 0, 10, 5, 5}).ok());
  x.start_page(1, {1, 0, 0, -1, 0, 792});
  ASSERT_TRUE(x.on_xobject(*f.doc.get(10), 10, "Im0", black(), kUnit).ok());
  // With no resource name the placement is named after its object number, Obj10.
  ASSERT_TRUE(x.on_xobject(*f.doc.get(10), 10, "", black(), kUnit).ok());
  EXPECT_EQ(x.image_count(), 1u);
  EXPECT_EQ(x.total_occurrences(), 3u);
  // Three placements less the one that made the record.
  EXPECT_EQ(x.deduplicated_count(), 2u);
  EXPECT_EQ(x.total_decoded_pixels(), 4u);  // produced once
  // take_records moves the records out, so image_count has to be read before this point.
  auto records = image_records_json(x.take_records());
  ASSERT_EQ(records.size(), 1u);
  const JsonValue& r = records[0];
  EXPECT_EQ(r.get("resourceKey").as_string(), "xobj:10:0");
  EXPECT_EQ(r.get("page").as_uint(), 3u);
  EXPECT_EQ(r.get("fileName").as_string(), "image-p3-001.png");
  EXPECT_EQ(r.get("pages").serialize(), "[1,3]");
  EXPECT_EQ(r.get("occurrences").size(), 3u);
  EXPECT_EQ(
      r.get("occurrences")[0].serialize(),
      R"({"page":3,"bbox":[5,5,15,15],"displayBbox":[5,777,15,787],"matrix":[10,0,0,10,5,5],"name":"Im0","inline":false})");
  EXPECT_EQ(r.get("occurrences")[2].get("name").as_string(), "Obj10");
  std::vector<std::string> keys;
  for (const auto& [k, v] : r.members()) keys.push_back(k);
  // Comparing the keys as a list pins their order as well as their presence.
  EXPECT_EQ(keys,
            (std::vector<std::string>{
                "index",       "id",         "resourceKey", "name",   "page",        "pages",      "bbox",
                "displayBbox", "matrix",     "occurrences", "width",  "height",      "colorSpace", "bitsPerComponent",
                "filter",      "hasAlpha",   "masked",      "inline", "passthrough", "format",     "mimeType",
                "fileName",    "byteLength", "bytes"}));
  EXPECT_EQ(r.get("id").as_string(), "img-1");
  EXPECT_EQ(r.get("byteLength").as_uint(), r.get("bytes").size());
}

TEST(ExtractImages, IdentityKeys) {
  Fixture f;
  ImageExtraction x(f.doc, {});
  x.start_page(1, kUnit);
  const std::vector<double> red = {1, 0, 0}, blue = {0, 0, 1};
  ImageFill r = black(), b = black();
  // Three colour components need a three-component space. The key holds them scaled to 255, so red
  // {1, 0, 0} becomes 255,0,0 with a further 255 at the end.
  r.colour_space = b.colour_space = "DeviceRGB";
  r.colour = red;
  b.colour = blue;
  // One stencil in two colours: two images; a second red placement merges.
  ASSERT_TRUE(x.on_xobject(*f.doc.get(12), 12, "M", r, kUnit).ok());
  ASSERT_TRUE(x.on_xobject(*f.doc.get(12), 12, "M", b, kUnit).ok());
  ASSERT_TRUE(x.on_xobject(*f.doc.get(12), 12, "M", r, kUnit).ok());
  // Two direct XObjects of different stored bytes whose PNGs are the same: one record
  // through the content key, the second one's pixels and bytes still counted.
  const PDFObject direct_a = gray(2, 1, 7);
  // The hex text 0707 decodes to two bytes of 7, the same pixels as direct_a; the > ends the data.
  const PDFObject direct_b = stream(
      {{"Width", num(2)}, {"Height", num(1)}, {"ColorSpace", nm("DeviceGray")}, {"Filter", nm("ASCIIHexDecode")}},
      Bytes{'0', '7', '0', '7', '>'});
  ASSERT_TRUE(x.on_xobject(direct_a, std::nullopt, "", black(), kUnit).ok());
  ASSERT_TRUE(x.on_xobject(direct_b, std::nullopt, "", black(), kUnit).ok());
  // The same again merges through the identity key (no new totals).
  ASSERT_TRUE(x.on_xobject(direct_b, std::nullopt, "", black(), kUnit).ok());
  // Two inline images with the same bytes, size and colour: one record.
  const Bytes data = {1, 2, 3, 4};
  ASSERT_TRUE(x.on_inline(inline_dict(2, 2), data, nullptr, black(), kUnit).ok());
  ASSERT_TRUE(x.on_inline(inline_dict(2, 2), data, nullptr, black(), kUnit).ok());
  // The same bytes at another size: another image.
  ASSERT_TRUE(x.on_inline(inline_dict(4, 1), data, nullptr, black(), kUnit).ok());
  // Two stencil colours, one direct image and two inline sizes make 5 records from 9 placements,
  // so 4 were merged.
  EXPECT_EQ(x.image_count(), 5u);
  EXPECT_EQ(x.total_occurrences(), 9u);
  EXPECT_EQ(x.deduplicated_count(), 4u);
  // In order: the stencil in red and in blue, the two direct images, then the 2 x 2 and the 4 x 1
  // inline image. A merge through the identity key skips decoding and adds nothing, but a merge
  // through the content key needs the finished PNG first, so direct_b still costs its 2 pixels.
  EXPECT_EQ(x.total_decoded_pixels(), 8u + 8u + 2u + 2u + 4u + 4u);
  auto records = image_records_json(x.take_records());
  ASSERT_EQ(records.size(), 5u);
  EXPECT_EQ(records[0].get("resourceKey").as_string(), "xobj:12:0:fill:255,0,0,255");
  EXPECT_EQ(records[1].get("resourceKey").as_string(), "xobj:12:0:fill:0,0,255,255");
  EXPECT_EQ(records[0].get("occurrences").size(), 2u);
  // rfind from position 0 tests for a prefix. The digest after the size is left open, so the test
  // does not depend on the encoder's exact bytes.
  EXPECT_EQ(records[2].get("resourceKey").as_string().rfind("hash:png:2x1:", 0), 0u);
  // The name used when there is neither a resource name nor an object number.
  EXPECT_EQ(records[2].get("name").as_string(), "Image");
  EXPECT_EQ(records[2].get("occurrences").size(), 3u);
  EXPECT_EQ(records[3].get("resourceKey").as_string().rfind("hash:png:2x2:", 0), 0u);
  EXPECT_EQ(records[3].get("name").as_string(), "Inline1");
  // The inline counter moves on even when the image merges, so the next new inline image is
  // Inline3.
  EXPECT_EQ(records[3].get("occurrences")[1].get("name").as_string(), "Inline2");
  EXPECT_TRUE(records[3].get("inline").as_bool());
  EXPECT_EQ(records[4].get("name").as_string(), "Inline3");
}

TEST(ExtractImages, Limits) {
  Fixture f;
  struct Case {
    const char* what;
    ExtractionLimits limits;
    int placements_of_10;   // drawn first
    int placements_of_11;   // then
    int failing_placement;  // 1-based over all, 0: none fails
    const char* message;
    const char* reason;
    const char* limit;
  };
  // Each set changes one limit and leaves the others at their defaults, so a failure can come from
  // no other limit.
  ExtractionLimits occurrences{.max_occurrences = 2};
  ExtractionLimits images{.max_images = 1};
  ExtractionLimits pixels_at{.max_decoded_pixels = 7};
  ExtractionLimits pixels_over{.max_decoded_pixels = 6};
  ExtractionLimits bytes_over{.max_output_bytes = 100};
  // The occurrence limit is checked before merging, so the third drawing of image 10 fails though
  // it needs no new record. Under maxImages 1 five repeats pass, and the third placement fails
  // because it is the first of image 11. Images 10 and 11 together have 4 + 3 = 7 pixels, which
  // passes at 7 and fails at 6.
  const Case cases[] = {
      {"third placement over maxOccurrences 2, though it would merge", occurrences, 3, 0, 3,
       "This PDF draws more than 2 image placements.", "IMAGE_OCCURRENCE_LIMIT_EXCEEDED", "maxOccurrences"},
      {"maxImages 1: repeats pass", images, 5, 0, 0, nullptr, nullptr, nullptr},
      {"maxImages 1: a second image fails", images, 2, 1, 3, "This PDF contains more than 1 unique images.",
       "IMAGE_COUNT_LIMIT_EXCEEDED", "maxImages"},
      {"decoded pixels at the limit", pixels_at, 1, 1, 0, nullptr, nullptr, nullptr},
      {"decoded pixels one over", pixels_over, 1, 1, 2, "Total decoded image pixels (7) exceed the limit of 6 pixels.",
       "IMAGE_TOTAL_PIXEL_LIMIT_EXCEEDED", "maxDecodedPixels"},
  };
  for (const Case& c : cases) {
    ImageExtraction x(f.doc, c.limits);
    x.start_page(1, kUnit);
    int n = 0, failed = 0;
    // Stops at the first failure, as a page walk would on receiving kExtractStop.
    for (int i = 0; i < c.placements_of_10 + c.placements_of_11 && !failed; ++i) {
      ++n;
      const uint32_t object = i < c.placements_of_10 ? 10 : 11;
      Status s = x.on_xobject(*f.doc.get(object), object, "Im", black(), kUnit);
      if (!s.ok()) {
        EXPECT_EQ(s.error(), kExtractStop) << c.what;
        failed = n;
      }
    }
    EXPECT_EQ(failed, c.failing_placement) << c.what;
    // Cases that succeed have null texts and no pending failure, so they must leave before the
    // checks below.
    if (!c.message) continue;
    ASSERT_TRUE(x.pending_failure()) << c.what;
    EXPECT_EQ(message_of(x), c.message) << c.what;
    EXPECT_EQ(x.pending_failure()->reason, c.reason) << c.what;
    EXPECT_EQ(x.pending_failure()->limit, std::optional<std::string>(c.limit)) << c.what;
    EXPECT_EQ(x.pending_failure()->code, JobErrorCode::LIMIT_EXCEEDED) << c.what;
  }
  // Output bytes, grouped digits; the total keeps what was added.
  ImageExtraction x(f.doc, bytes_over);
  x.start_page(1, kUnit);
  ASSERT_TRUE(x.on_xobject(*f.doc.get(10), 10, "Im", black(), kUnit).ok());
  const uint64_t first = x.total_output_bytes();
  // Makes sure that the first image fits by itself, so the failure below comes from the sum of the
  // two.
  ASSERT_LT(first, 100u);
  ASSERT_FALSE(x.on_xobject(*f.doc.get(11), 11, "Im", black(), kUnit).ok());
  // The bytes of the image that went over are already in the total, and the message reports that
  // same number.
  EXPECT_GT(x.total_output_bytes(), 100u);
  EXPECT_EQ(message_of(x), "Total extracted image bytes (" + std::to_string(x.total_output_bytes()) +
                               ") exceed the limit of 100 bytes.");
}

TEST(ExtractImages, FailuresStopTheWalk) {
  Fixture f;
  ImageExtraction x(f.doc, {.max_image_pixels = 3});
  x.start_page(1, kUnit);
  // Image 11 has exactly 3 pixels and passes at the limit; image 10 has 4 and fails.
  EXPECT_TRUE(x.on_xobject(*f.doc.get(11), 11, "Im", black(), kUnit).ok());
  Status s = x.on_xobject(*f.doc.get(10), 10, "Im", black(), kUnit);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error(), kExtractStop);
  EXPECT_EQ(message_of(x), "Embedded image (4 pixels) exceeds the per-image limit of 3 pixels.");
  // An inline image that cannot be decoded.
  ImageExtraction y(f.doc, {});
  y.start_page(1, kUnit);
  OperandDict ccitt = inline_dict(8, 1);
  // The filter is given by its abbreviation CCF, and the message gives its full name.
  ccitt.push_back({"F", ContentOperand::name("CCF")});
  ASSERT_FALSE(y.on_inline(ccitt, Bytes{0}, nullptr, black(), kUnit).ok());
  EXPECT_EQ(message_of(y), "inline image filter CCITTFaxDecode");
  EXPECT_EQ(y.pending_failure()->code, JobErrorCode::UNSUPPORTED);
  // This failure has a reason code of its own, apart from the message text.
  EXPECT_EQ(y.pending_failure()->reason, "IMAGE_DECODE_FAILED");
}

}  // namespace
}  // namespace tarvik
