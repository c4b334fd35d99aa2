// The extractImages job through the router: refusals, limits at their boundaries, page
// selections, rotation and forms, on small documents of our own.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dispatch/test_fixtures.h"
#include "images/extract_images.h"
#include "testing/pdf_builder.h"
#include "testing/testing.h"

namespace tarvik {
namespace {

using dispatch_test::bytes_of;
using dispatch_test::outcome;
using dispatch_test::run;

// One page for images_pdf. The content goes into the page's stream unchanged, and extra lands
// inside the page dictionary, so it has to be whole entries such as "/Rotate 90".
struct Page {
  std::string content;
  std::string extra = "";  // further page entries
};

// Pages 10.. drawing image XObjects 20 (2 x 2 gray), 21 (3 x 1 gray), 22 (a stencil) and
// form 23 (which draws 21).
Bytes images_pdf(const std::vector<Page>& pages, const std::string& b_entries = "/ColorSpace /DeviceGray") {
  // Object numbers are fixed by range: pages from 10, images and the form from 20 to 23, content
  // streams from 100. With more than ten pages the page numbers would run into image 20. For two
  // pages the objects are 10 and 11, with contents 100 and 101.
  testing::PdfBuilder b;
  b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
  std::string kids;
  for (size_t i = 0; i < pages.size(); ++i) kids += std::to_string(10 + i) + " 0 R ";
  // The XObject resources sit on the Pages node and are inherited, so a page's content can draw
  // /A, /B, /M or /F without resources of its own.
  b.object(2, "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages.size()) +
                  " /Resources << /XObject << /A 20 0 R /B 21 0 R /M 22 0 R /F 23 0 R >> >> >>");
  for (size_t i = 0; i < pages.size(); ++i)
    b.object(10 + i, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] " + pages[i].extra + " /Contents " +
                         std::to_string(100 + i) + " 0 R >>");
  b.stream(20, "/Type /XObject /Subtype /Image /Width 2 /Height 2 /ColorSpace /DeviceGray /BitsPerComponent 8",
           std::string("\x10\x20\x30\x40", 4));
  // b_entries supplies the colour space and, where a test needs one, a filter. The size, bit depth
  // and three stored bytes stay the same, so a test can change how B is to be decoded and nothing
  // else.
  b.stream(21, "/Type /XObject /Subtype /Image /Width 3 /Height 1 /BitsPerComponent 8 " + b_entries,
           std::string("\x50\x60\x70", 3));
  // Eight one-bit pixels in one byte. Under the default Decode a 0 bit paints, so 0x0F paints the
  // left four pixels and leaves the right four clear.
  b.stream(22, "/Type /XObject /Subtype /Image /Width 8 /Height 1 /ImageMask true", std::string("\x0F", 1));
  // The form names image 21 /In through its own resources, so a record called "In" can only have
  // been found by walking into the form.
  b.stream(23, "/Type /XObject /Subtype /Form /BBox [0 0 1 1] /Resources << /XObject << /In 21 0 R >> >>",
           "q 5 0 0 5 1 1 cm /In Do Q");
  for (size_t i = 0; i < pages.size(); ++i) b.stream(100 + i, "", pages[i].content);
  b.finish_classic("/Root 1 0 R");
  return bytes_of(b.text());
}

// A failed job is reported through EXPECT, since ASSERT cannot be used in a function that returns
// a value. The caller then goes on with an empty JsonValue.
JsonValue report_of(const EngineResult<JobOutput>& r) {
  EXPECT_TRUE(r.ok()) << outcome(r);
  return r.ok() ? r->report : JsonValue();
}

TEST(ExtractImagesJob, ReportOfAPageWithoutImages) {
  // The second page does draw an image but is not selected. pageCount therefore says 2 while the
  // image counters stay 0. The whole report is compared as text, which pins the order of its keys
  // and the default limits too.
  const Bytes pdf = images_pdf({{"BT ET"}, {"q 10 0 0 10 0 0 cm /A Do Q"}});
  EXPECT_EQ(outcome(run("extractImages", pdf, R"({"pages":[1]})")),
            R"({"ok":true,"job":"extractImages","pageCount":2,"selectedPages":[1],"imageCount":0,)"
            R"("totalOccurrences":0,"deduplicatedCount":0,"totalDecodedPixels":0,"totalOutputBytes":0,)"
            R"("limits":{"maxImages":200,"maxImagePixels":25000000,"maxDecodedPixels":100000000,)"
            R"("maxOccurrences":2000,"maxOutputBytes":268435456},"images":[]})");
}

TEST(ExtractImagesJob, SelectionsAndPlacements) {
  const Bytes pdf = images_pdf({{"q 100 0 0 50 10 20 cm /A Do Q"},
                                {"q 100 0 0 50 10 20 cm /A Do Q q /F Do Q", "/Rotate 90"},
                                {"q 1 0 0 1 0 0 cm /A Do Q BI /W 1 /H 1 /CS /G ID \x7f EI"}});
  // Page 3 first: the image is first recorded there, and its pages are ascending.
  JsonValue r = report_of(run("extractImages", pdf, R"({"pages":[3,1]})"));
  // Three placements give two records: A on page 3, the inline image on page 3, then A on page 1,
  // which merges into the first record.
  ASSERT_EQ(r.get("images").size(), 2u);
  const JsonValue& a = r.get("images")[0];
  EXPECT_EQ(a.get("page").as_uint(), 3u);
  EXPECT_EQ(a.get("fileName").as_string(), "image-p3-001.png");
  // The pages list is sorted although the walk went 3, 1; page and fileName keep the page of
  // discovery.
  EXPECT_EQ(a.get("pages").serialize(), "[1,3]");
  EXPECT_EQ(r.get("images")[1].get("name").as_string(), "Inline1");
  // The number in the file name follows the record's place in the whole extraction, while the name
  // Inline1 comes from a separate count of inline images.
  EXPECT_EQ(r.get("images")[1].get("fileName").as_string(), "image-p3-002.png");
  EXPECT_EQ(r.get("selectedPages").serialize(), "[3,1]");
  EXPECT_EQ(r.get("totalOccurrences").as_uint(), 3u);
  EXPECT_EQ(r.get("deduplicatedCount").as_uint(), 1u);
  // Page 2 twice: walked twice. Rotated 90: the placement in the view as shown. The
  // form's image is found too.
  r = report_of(run("extractImages", pdf, R"({"pages":[2,2]})"));
  EXPECT_EQ(r.get("selectedPages").serialize(), "[2,2]");
  // One walk of page 2 meets A and the form's image, so two walks make 4 placements. The second
  // walk merges both of its placements, which gives 2 deduplicated and still 2 records.
  EXPECT_EQ(r.get("totalOccurrences").as_uint(), 4u);
  EXPECT_EQ(r.get("deduplicatedCount").as_uint(), 2u);
  ASSERT_EQ(r.get("images").size(), 2u);
  const JsonValue& first = r.get("images")[0];
  // bbox stays in user space and ignores the rotation: 100 by 50 at (10, 20) spans 10 to 110 and
  // 20 to 70. displayBbox has the axes exchanged by the quarter turn.
  EXPECT_EQ(first.get("bbox").serialize(), "[10,20,110,70]");
  EXPECT_EQ(first.get("displayBbox").serialize(), "[20,10,70,110]");
  // A page walked twice is listed once here, though both of its placements are kept in
  // occurrences.
  EXPECT_EQ(first.get("pages").serialize(), "[2]");
  EXPECT_EQ(first.get("occurrences").size(), 2u);
  const JsonValue& in_form = r.get("images")[1];
  EXPECT_EQ(in_form.get("resourceKey").as_string(), "xobj:21:0");
  EXPECT_EQ(in_form.get("name").as_string(), "In");
  // The matrix is just the form's own cm, because the page's Q restored the state before /F Do.
  EXPECT_EQ(in_form.get("matrix").serialize(), "[5,0,0,5,1,1]");
  // Unrotated, the same placement from the top-left corner.
  r = report_of(run("extractImages", pdf, R"({"pages":[1]})"));
  // The y axis is flipped against the page height of 792: 792 - 70 = 722 and 792 - 20 = 772.
  EXPECT_EQ(r.get("images")[0].get("displayBbox").serialize(), "[10,722,110,772]");
}

TEST(ExtractImagesJob, StencilColours) {
  // Red, blue, then red again. The fill colour is part of a stencil's key, so the two colours make
  // two records and the third placement merges into the first.
  const Bytes pdf = images_pdf({{"q 1 0 0 rg /M Do Q q 0 0 1 rg /M Do Q q 1 0 0 rg /M Do Q"}});
  JsonValue r = report_of(run("extractImages", pdf));
  ASSERT_EQ(r.get("images").size(), 2u);
  EXPECT_EQ(r.get("images")[0].get("resourceKey").as_string(), "xobj:22:0:fill:255,0,0,255");
  EXPECT_EQ(r.get("images")[1].get("resourceKey").as_string(), "xobj:22:0:fill:0,0,255,255");
  EXPECT_EQ(r.get("images")[0].get("colorSpace").as_string(), "ImageMask");
  EXPECT_TRUE(r.get("images")[0].get("hasAlpha").as_bool());
  EXPECT_EQ(r.get("deduplicatedCount").as_uint(), 1u);
}

TEST(ExtractImagesJob, Limits) {
  // A (4 pixels) three times, then B (3 pixels).
  const Bytes pdf = images_pdf({{"/A Do /A Do /A Do /B Do"}});
  const std::string base = R"({"ok":true)";
  struct Case {
    const char* options;
    const char* failure;  // null: succeeds
  };
  // The four placements cost 4 occurrences, 2 distinct images and 4 + 3 = 7 decoded pixels, as
  // repeats of A are not decoded again. Most limits are tried at the number that just passes and
  // at one less. The row with 9 at the top level and 3 in limits shows that the top level wins.
  const Case cases[] = {
      {R"({"maxOccurrences":4})", nullptr},
      {R"({"maxOccurrences":3})",
       R"(LIMIT_EXCEEDED This PDF draws more than 3 image placements. {"job":"extractImages","reason":"IMAGE_OCCURRENCE_LIMIT_EXCEEDED","limit":"maxOccurrences","passwordProvided":false})"},
      {R"({"limits":{"maxOccurrences":3}})",
       R"(LIMIT_EXCEEDED This PDF draws more than 3 image placements. {"job":"extractImages","reason":"IMAGE_OCCURRENCE_LIMIT_EXCEEDED","limit":"maxOccurrences","passwordProvided":false})"},
      {R"({"maxOccurrences":9,"limits":{"maxOccurrences":3}})", nullptr},
      {R"({"maxImages":2})", nullptr},
      {R"({"maxImages":1})",
       R"(LIMIT_EXCEEDED This PDF contains more than 1 unique images. {"job":"extractImages","reason":"IMAGE_COUNT_LIMIT_EXCEEDED","limit":"maxImages","passwordProvided":false})"},
      {R"({"maxImagePixels":4})", nullptr},
      {R"({"maxImagePixels":3})",
       R"(LIMIT_EXCEEDED Embedded image (4 pixels) exceeds the per-image limit of 3 pixels. {"job":"extractImages","reason":"IMAGE_PIXEL_LIMIT_EXCEEDED","limit":"maxImagePixels","passwordProvided":false})"},
      {R"({"maxDecodedPixels":7})", nullptr},
      {R"({"maxDecodedPixels":6,"password":"x"})",
       R"(LIMIT_EXCEEDED Total decoded image pixels (7) exceed the limit of 6 pixels. {"job":"extractImages","reason":"IMAGE_TOTAL_PIXEL_LIMIT_EXCEEDED","limit":"maxDecodedPixels","passwordProvided":true})"},
  };
  for (const Case& c : cases) {
    const std::string got = outcome(run("extractImages", pdf, c.options));
    // A refusal is compared in full, details included. For a success the start of the report is
    // enough, since the rest holds image data that this table does not pin.
    if (c.failure)
      EXPECT_EQ(got, c.failure) << c.options;
    else
      EXPECT_EQ(got.substr(0, base.size()), base) << c.options << ": " << got;
  }
  // The output bytes: the exact total passes, one byte less fails with grouped digits.
  JsonValue r = report_of(run("extractImages", pdf));
  // The total is taken from a run with default limits, so the boundary follows the encoder's real
  // output and no byte count is written into the test.
  const uint64_t total = r.get("totalOutputBytes").as_uint();
  // The report itself must fit in maxOutputBytes too; the image limit is the same number.
  const std::string at = R"({"limits":{"maxOutputBytes":)" + std::to_string(total) + "}}";
  const std::string got = outcome(run("extractImages", pdf, at));
  // This refusal comes from the check on the finished report. The images alone fit exactly, but
  // the report carries them plus its other fields and so is larger than the limit.
  EXPECT_NE(got.find("Job output exceeds its data limit."), std::string::npos) << got;
  // With one byte less the extraction itself fails first, so the error now names the image total
  // and maxOutputBytes.
  const std::string under = R"({"limits":{"maxOutputBytes":)" + std::to_string(total - 1) + "}}";
  EXPECT_EQ(
      outcome(run("extractImages", pdf, under)),
      "LIMIT_EXCEEDED Total extracted image bytes (" + std::to_string(total) + ") exceed the limit of " +
          std::to_string(total - 1) +
          R"( bytes. {"job":"extractImages","reason":"IMAGE_OUTPUT_BYTES_LIMIT_EXCEEDED","limit":"maxOutputBytes","passwordProvided":false})");
  // The limits in force are reported.
  r = report_of(run("extractImages", pdf, R"({"maxImages":5,"limits":{"maxImages":9,"maxOccurrences":40}})"));
  // maxImages 5 comes from the top level over the nested 9, maxOccurrences 40 from limits, and the
  // remaining three are defaults.
  EXPECT_EQ(r.get("limits").serialize(),
            R"({"maxImages":5,"maxImagePixels":25000000,"maxDecodedPixels":100000000,"maxOccurrences":40,)"
            R"("maxOutputBytes":268435456})");
}

TEST(ExtractImagesJob, ContractRefusesOtherLimits) {
  // The contract admits the image limits only as integers of at least 1, at the top level
  // and in `limits`, before the document is read.
  const Bytes pdf = images_pdf({{"/A Do"}});
  // read_limit on its own would accept 0.5 and truncate it to 0; through the router such a value
  // is turned away earlier. A fraction and a string get the same wording, while 0 is reported as
  // out of range.
  const std::pair<const char*, const char*> cases[] = {
      {R"({"maxImages":0.5})", "input.maxImages: must be a finite number"},
      {R"({"maxImages":0})", "input.maxImages: number out of range"},
      {R"({"maxImages":"5"})", "input.maxImages: must be a finite number"},
      {R"({"limits":{"maxOccurrences":0.5}})", "input.limits.maxOccurrences: must be a finite number"},
      {R"({"limits":{"maxImagePixels":0}})", "input.limits.maxImagePixels: number out of range"},
      {R"({"startPage":1})", "input: unknown field startPage"},
  };
  for (const auto& [options, message] : cases) {
    // The contract's message appears twice, as the error text and again as the reason detail.
    EXPECT_EQ(outcome(run("extractImages", pdf, options)), std::string("UNSUPPORTED ") + message +
                                                               R"( {"job":"extractImages","reason":")" + message +
                                                               R"(","passwordProvided":false})")
        << options;
  }
}

TEST(ExtractImagesJob, Refusals) {
  const Bytes pdf = images_pdf({{"/A Do"}});
  // Encrypted, even when the password opens it.
  const Bytes locked = dispatch_test::encrypt(pdf, "user", "owner");
  // The details of this refusal have no passwordProvided entry, although a password was given.
  EXPECT_EQ(outcome(run("extractImages", locked, R"({"password":"user"})")),
            R"(UNSUPPORTED Encrypted PDFs are not supported in extractImages. Unlock the PDF first. )"
            R"({"job":"extractImages","reason":"ENCRYPTED_PDF"})");
  // Cross-references rebuilt while loading.
  std::string broken(pdf.begin(), pdf.end());
  // Finds the last startxref and skips its ten characters, newline included, to overwrite the
  // first three characters of the offset. The rest of the file is unchanged, so the refusal comes
  // from the cross-reference lookup alone.
  broken.replace(broken.rfind("startxref\n") + 10, 3, "999");
  EXPECT_EQ(outcome(run("extractImages", bytes_of(broken))),
            R"(DAMAGED This PDF has damaged cross-references or objects. Run repairDocument before extracting )"
            R"(images. {"job":"extractImages","reason":"DAMAGED_PDF","passwordProvided":false})");
  // An image that cannot be decoded fails the job with the decoder's text: JPEG 2000, and
  // JBIG2 beyond MMR-coded generic regions.
  for (const char* filter : {"/JPXDecode", "/JBIG2Decode"}) {
    // Only B is drawn, so the failure must come from its filter. The reason detail repeats the
    // message instead of giving an IMAGE_ code, as this is an engine failure that goes through the
    // classifier.
    const Bytes pdf = images_pdf({{"/B Do"}}, std::string("/ColorSpace /DeviceGray /Filter ") + filter);
    EXPECT_EQ(outcome(run("extractImages", pdf)),
              R"(UNSUPPORTED This image format cannot be redacted safely. {"job":"extractImages","reason":)"
              R"("This image format cannot be redacted safely.","passwordProvided":false})")
        << filter;
  }
}

}  // namespace
}  // namespace tarvik
