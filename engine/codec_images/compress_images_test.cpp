// The compressImages job and its image pass: options, target sizes, the downscale, colour
// conversion, which images are examined, the limits, the refusals and the read-back, on
// small documents of our own.
#include "codec_images/compress_images.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "dispatch/test_fixtures.h"
#include "filters/encode.h"
#include "parser/load.h"
#include "testing/pdf_builder.h"
#include "testing/testing.h"

namespace tarvik {
namespace {

using dispatch_test::bytes_of;
using dispatch_test::outcome;
using dispatch_test::run;

// A parse failure is recorded without stopping the test, and an empty value comes back, so a bad
// literal in a table shows its text and the remaining rows still run.
JsonValue parse(std::string_view text) {
  auto parsed = json_parse(text);
  EXPECT_TRUE(parsed.ok()) << text;
  return parsed.ok() ? std::move(parsed).value() : JsonValue();
}

// Smooth samples (which JPEG stores far smaller than raw bytes).
std::string gradient(uint64_t w, uint64_t h, uint64_t comps) {
  // Samples are interleaved by channel and run row by row from the top: the second pixel of an RGB
  // row holds 3, 63, 123. Neighbours differ by small steps except where the sum wraps at 256, as
  // at x = 86 of the first row (258 becomes 2).
  std::string out;
  out.reserve(static_cast<size_t>(w * h * comps));
  for (uint64_t y = 0; y < h; ++y)
    for (uint64_t x = 0; x < w; ++x)
      for (uint64_t c = 0; c < comps; ++c) out.push_back(static_cast<char>((x * 3 + y * 2 + c * 60) % 256));
  return out;
}

// An image XObject as image_pdf writes it. The dictionary text and the data are independent, so a
// test can declare a size or depth that the data does not bear out.
struct Image {
  // Serves as the object number and as the digits of the resource name, so number 20 is drawn with
  // /Im20.
  uint32_t number;
  std::string entries;  // after /Type /XObject /Subtype /Image
  std::string data;
};

// One page (or `pages` pages) with a line of text and `content`; image resources Im<n>.
Bytes image_pdf(const std::vector<Image>& images, const std::string& content, const std::string& catalog_extra = "",
                int pages = 1) {
  // Object numbers are fixed by role: 1 catalog, 2 page tree, 3 font, 4 resources, 10 onwards
  // pages, 100 onwards page contents. Image numbers have to fit around them. An eleventh page
  // would take number 20, where the images of these tests begin, so page counts stay small.
  testing::PdfBuilder b;
  b.object(1, "<< /Type /Catalog /Pages 2 0 R " + catalog_extra + " >>");
  std::string kids, xobjects;
  for (int i = 0; i < pages; ++i) kids += std::to_string(10 + i) + " 0 R ";
  for (const Image& im : images)
    xobjects += "/Im" + std::to_string(im.number) + " " + std::to_string(im.number) + " 0 R ";
  b.object(2, "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages) + " >>");
  b.object(3, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
  // One resource dictionary serves every page, so `content` can draw any of the images on each of
  // them.
  b.object(4, "<< /Font << /F1 3 0 R >> /XObject << " + xobjects + " >> >>");
  for (int i = 0; i < pages; ++i)
    b.object(10 + i, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources 4 0 R /Contents " +
                         std::to_string(100 + i) + " 0 R >>");
  // The text carries its page number, which makes each page's text different, while the drawing
  // operators in `content` repeat unchanged on all pages.
  for (int i = 0; i < pages; ++i)
    b.stream(100 + i, "",
             "BT /F1 12 Tf 20 700 Td (Page " + std::to_string(i + 1) + " keeps its text) Tj ET\n" + content);
  for (const Image& im : images) b.stream(im.number, "/Type /XObject /Subtype /Image " + im.entries, im.data);
  b.finish_classic("/Root 1 0 R");
  return bytes_of(b.text());
}

// `extra` lands after the standard entries, so a key repeated there is expected to take over:
// image 27 of WhichImagesAreExamined gets its Lab space that way. The data stays at three bytes
// per pixel whatever `extra` declares.
Image rgb_image(uint32_t number, uint64_t w, uint64_t h, const std::string& extra = "") {
  return {number,
          "/Width " + std::to_string(w) + " /Height " + std::to_string(h) +
              " /ColorSpace /DeviceRGB /BitsPerComponent 8 " + extra,
          gradient(w, h, 3)};
}

// `cs` may be any colour space of one component, written as PDF source, because the data holds
// exactly one byte per pixel. The Separation image below uses this.
Image gray_image(uint32_t number, uint64_t w, uint64_t h, const std::string& cs = "/DeviceGray",
                 const std::string& extra = "") {
  return {number,
          "/Width " + std::to_string(w) + " /Height " + std::to_string(h) + " /ColorSpace " + cs +
              " /BitsPerComponent 8 " + extra,
          gradient(w, h, 1)};
}

// A failed run is recorded with its outcome but does not end the test. Callers that go on to read
// the result's bytes need an ASSERT of their own before they dereference it.
JsonValue report_of(const EngineResult<JobOutput>& r) {
  EXPECT_TRUE(r.ok()) << outcome(r);
  return r.ok() ? r->report : JsonValue();
}

// Gives entries such as "20:recompressed" in report order. Comparing the whole vector therefore
// pins the order and number of the items as well as each status.
std::vector<std::string> statuses(const JsonValue& report) {
  std::vector<std::string> out;
  for (const JsonValue& item : report.get("imageReport").get("items").items())
    out.push_back(std::to_string(item.get("objectNumber").as_uint()) + ":" + item.get("status").as_string());
  return out;
}

// ---- options -----------------------------------------------------------------------

TEST(CompressSettings, PresetsAndOverrides) {
  struct Case {
    const char* options;
    const char* settings;  // the report's form, or the error message
  };
  // An explicit option wins over the preset and leaves its other values alone: strong with quality
  // 90 keeps 1280. Quality and maxDimension round to whole numbers, 20.4 to 20 and 99.5 to 100.
  // Null counts as not given for quality, subsampling and targetDpi, yet a null preset is an
  // error. A numeric string is accepted as quality, while true and an array are refused.
  const Case cases[] = {
      {"{}", R"({"preset":"balanced","quality":75,"maxDimension":2000,"targetDpi":null,"subsampling":"4:2:0"})"},
      {R"({"preset":"strong"})",
       R"({"preset":"strong","quality":55,"maxDimension":1280,"targetDpi":null,"subsampling":"4:2:0"})"},
      {R"({"preset":"strong","quality":90})",
       R"({"preset":"strong","quality":90,"maxDimension":1280,"targetDpi":null,"subsampling":"4:2:0"})"},
      {R"({"preset":"custom","quality":20.4,"maxDimension":99.5,"targetDpi":150,"subsampling":"4:4:4"})",
       R"({"preset":"custom","quality":20,"maxDimension":100,"targetDpi":150,"subsampling":"4:4:4"})"},
      // What the job's contract would refuse still reads as the settings reader reads it.
      {R"({"quality":"75"})", R"({"preset":"balanced","quality":75,"maxDimension":2000,"targetDpi":null,)"
                              R"("subsampling":"4:2:0"})"},
      {R"({"quality":null,"subsampling":null,"targetDpi":null})",
       R"({"preset":"balanced","quality":75,"maxDimension":2000,"targetDpi":null,"subsampling":"4:2:0"})"},
      {R"({"quality":19.6})", "JPEG quality must be a number between 20 and 95."},
      {R"({"quality":500})", "JPEG quality must be a number between 20 and 95."},
      {R"({"quality":true})", "JPEG quality must be a number between 20 and 95."},
      {R"({"quality":[75]})", "JPEG quality must be a number between 20 and 95."},
      {R"({"maxDimension":50})", "maxDimension must be a number between 64 and 6000 pixels."},
      // The range is checked before rounding.
      {R"({"maxDimension":6000.4})", "maxDimension must be a number between 64 and 6000 pixels."},
      {R"({"maxDimension":64})", R"({"preset":"balanced","quality":75,"maxDimension":64,"targetDpi":null,)"
                                 R"("subsampling":"4:2:0"})"},
      {R"({"targetDpi":2000})", "targetDpi must be a number between 36 and 1200 DPI."},
      {R"({"targetDpi":35.9})", "targetDpi must be a number between 36 and 1200 DPI."},
      {R"({"subsampling":"4:2:2"})", "subsampling must be \"4:2:0\" or \"4:4:4\"."},
      {R"({"preset":5})", "Unsupported compression preset \"5\". Choose \"balanced\", \"strong\", or \"custom\"."},
      {R"({"preset":null})",
       "Unsupported compression preset \"null\". Choose \"balanced\", \"strong\", or \"custom\"."},
  };
  // The reader is called directly, so the values reach it without the contract that run() applies
  // first.
  for (const Case& c : cases) {
    auto s = read_compress_settings(parse(c.options), false);
    std::string got;
    if (s.ok()) {
      // The settings are rebuilt with their keys in the order of the expected strings, since the
      // comparison is on serialized text. An absent target resolution has to become a JSON null to
      // match.
      JsonValue o = JsonValue::object();
      o.append("preset", JsonValue(s->preset));
      o.append("quality", JsonValue(static_cast<long long>(s->quality)));
      o.append("maxDimension", JsonValue(s->max_dimension));
      o.append("targetDpi", s->target_dpi ? JsonValue(*s->target_dpi) : JsonValue());
      o.append("subsampling", JsonValue(s->subsampling));
      got = o.serialize();
    } else {
      // The message goes into the same variable as the serialized settings, so one table column
      // covers both results. The code and details are the same for every bad option; only the
      // message tells which one was wrong.
      got = s.error().message;
      EXPECT_EQ(s.error().code, JobErrorCode::UNSUPPORTED) << c.options;
      EXPECT_EQ(s.error().details.serialize(),
                R"({"job":"compressImages","reason":"INVALID_COMPRESS_OPTIONS","passwordProvided":false})");
    }
    EXPECT_EQ(got, c.settings) << c.options;
  }
}

// Goes through run(), where the job's contract sees the options before read_compress_settings
// does. A quality of "75" or null shows the difference: the settings reader accepts both, the
// contract refuses them.
TEST(CompressImagesJob, TheContractRunsFirst) {
  // No images, so the one row that succeeds has nothing to re-encode and the options alone decide
  // every outcome.
  const Bytes pdf = image_pdf({}, "");
  struct Case {
    const char* options;
    // A bare "UNSUPPORTED" marks a refusal whose wording belongs to the contract and is not pinned
    // here. Rows with a full sentence must pass the contract and be refused by the job's own range
    // checks.
    const char* outcome_prefix;
  };
  const Case cases[] = {
      {R"({"quality":"75"})", "UNSUPPORTED"},
      {R"({"quality":null})", "UNSUPPORTED"},
      {R"({"subsampling":null})", "UNSUPPORTED"},
      {R"({"preset":5})", "UNSUPPORTED"},
      {R"({"maxImages":1})", "UNSUPPORTED"},
      {R"({"pages":[1]})", "UNSUPPORTED"},
      {R"({"startPage":1})", "UNSUPPORTED"},
      {R"({"quality":19.6})", "UNSUPPORTED JPEG quality must be a number between 20 and 95."},
      {R"({"maxDimension":50})", "UNSUPPORTED maxDimension must be a number between 64 and 6000 pixels."},
      {R"({"targetDpi":2000})", "UNSUPPORTED targetDpi must be a number between 36 and 1200 DPI."},
      {R"({"limits":{"maxImages":1}})", "{\"ok\":true"},
  };
  for (const Case& c : cases) {
    const std::string got = outcome(run("compressImages", pdf, c.options));
    // rfind with position 0 can match only at the start, so a result of 0 means "begins with the
    // prefix".
    EXPECT_EQ(got.rfind(c.outcome_prefix, 0), 0u) << c.options << " -> " << got;
  }
  // The contract's own message, not the job's.
  EXPECT_EQ(outcome(run("compressImages", pdf, R"({"maxImages":1})")).find("INVALID_COMPRESS_OPTIONS"),
            std::string::npos);
}

// ---- the steps -----------------------------------------------------------------------

TEST(CompressImagesSteps, PageSample) {
  // The middle page is the index (n - 1) / 2 rounded down: four pages give 1, the lower of the two
  // central ones, and nine give 4. With one or two pages the positions coincide and the repeats
  // are dropped; no pages give an empty sample.
  const std::pair<uint64_t, std::vector<uint64_t>> cases[] = {{0, {}},        {1, {0}},       {2, {0, 1}},
                                                              {3, {0, 1, 2}}, {4, {0, 1, 3}}, {9, {0, 4, 8}}};
  for (const auto& [n, want] : cases) EXPECT_EQ(compress_page_sample(n), want) << n;
}

// The longest side and the drawn resolution each suggest a scale, and the smaller one applies.
// Images are never enlarged, and neither side is brought below 16 pixels here.
TEST(CompressImagesSteps, TargetSizes) {
  struct Case {
    uint64_t w, h;
    double max_dimension;
    std::optional<double> dpi;
    // The largest drawn width and height in points. Empty means the image is not drawn, and a zero
    // side is treated the same way.
    std::optional<std::pair<double, double>> usage;
    uint64_t want_w, want_h;
  };
  // First row: 300 points at 150 dpi need 300 / 72 x 150 = 625 pixels, and 200 points need 416.7,
  // rounded to 417. Last row: 10 points at 36 dpi need 5 pixels, a ratio of 5/400 across and 5/40
  // down. The larger ratio, 0.125, is used so that neither direction falls short: the width
  // becomes 50, and the height, which would be 5, is held at 16.
  const Case cases[] = {
      {3000, 2000, 2000, 150, std::make_pair(300.0, 200.0), 625, 417},
      {4000, 100, 2000, std::nullopt, std::nullopt, 2000, 50},
      {2500, 18, 2000, std::nullopt, std::nullopt, 2000, 16},  // held at the floor
      {1000, 800, 2000, std::nullopt, std::nullopt, 1000, 800},
      {2000, 2000, 2000, std::nullopt, std::nullopt, 2000, 2000},
      // Never drawn: only the longest side counts.
      {3000, 2000, 2000, 150, std::nullopt, 2000, 1333},
      {3000, 2000, 2000, 150, std::make_pair(0.0, 200.0), 2000, 1333},
      // Drawn large: the resolution asks for more than the longest side allows.
      {3000, 2000, 2000, 300, std::make_pair(1000.0, 700.0), 2000, 1333},
      // Drawn small: 72 dpi of a 100-point square is 100 pixels.
      {400, 400, 2000, 72, std::make_pair(100.0, 100.0), 100, 100},
      {400, 40, 2000, 36, std::make_pair(10.0, 10.0), 50, 16},
  };
  for (const Case& c : cases) {
    // Only the two fields that matter for the size are set; the rest keep their defaults.
    CompressSettings s;
    s.max_dimension = c.max_dimension;
    s.target_dpi = c.dpi;
    // The function takes the drawn size by pointer, and null stands for an image that is not
    // drawn. The pointer refers into the table row, which outlives the call.
    const auto got = recompress_target_size(c.w, c.h, s, c.usage ? &*c.usage : nullptr);
    EXPECT_EQ(got, std::make_pair(c.want_w, c.want_h)) << c.w << "x" << c.h;
  }
}

TEST(CompressImagesSteps, AreaAverageDownscale) {
  // 4 x 2 gray to 2 x 1: each target pixel the mean of a 2 x 2 block.
  const Bytes src = {0, 10, 100, 200, 20, 30, 50, 51};
  // The arguments are the source bytes, width, height and components, then the target width and
  // height. The left block gives (0 + 10 + 20 + 30) / 4 = 15, the right one 401 / 4 = 100.25,
  // rounded to 100.
  EXPECT_EQ(downscale_area_average(src, 4, 2, 1, 2, 1), (Bytes{15, 100}));
  // 3 to 2 columns: weights 1 and 0.5, then 0.5 and 1 (rounded half up).
  EXPECT_EQ(downscale_area_average(Bytes{0, 90, 255}, 3, 1, 1, 2, 1), (Bytes{30, 200}));
  // RGB channels stay apart.
  EXPECT_EQ(downscale_area_average(Bytes{10, 20, 30, 30, 40, 50}, 2, 1, 3, 1, 1), (Bytes{20, 30, 40}));
  // A short buffer reads as zeros; equal sizes copy.
  EXPECT_EQ(downscale_area_average(Bytes{100}, 2, 1, 1, 1, 1), (Bytes{50}));
  // With equal sizes the samples must come through untouched, so an image that needs no downscale
  // loses nothing in this step.
  EXPECT_EQ(downscale_area_average(Bytes{1, 2, 3}, 3, 1, 1, 3, 1), (Bytes{1, 2, 3}));
}

TEST(CompressImagesSteps, ColourConversion) {
  // Builds a decoded image of one pixel. `px` may be shorter than `comps`, which is how the last
  // case checks samples that are not there.
  auto image = [](ColourModel model, uint64_t comps, Bytes px) {
    DecodedImage d;
    d.width = 1;
    d.height = 1;
    d.components = comps;
    d.colour_model = model;
    d.pixels = std::move(px);
    return d;
  };
  // The flag asks for gray output, one byte per pixel; without it the result is three bytes, even
  // for a gray source. CMYK samples count ink, so full cyan (255) takes red to 0 and leaves green
  // and blue at 255.
  EXPECT_EQ(to_gray_or_rgb(image(ColourModel::Cmyk, 4, {255, 0, 0, 0}), false), (Bytes{0, 255, 255}));
  EXPECT_EQ(to_gray_or_rgb(image(ColourModel::Cmyk, 4, {0, 0, 0, 255}), false), (Bytes{0, 0, 0}));
  // C 128 over K 64: 255 (1 - (0.502 x 0.749 + 0.251)) = 95.1
  EXPECT_EQ(to_gray_or_rgb(image(ColourModel::Cmyk, 4, {128, 0, 0, 64}), false), (Bytes{95, 191, 191}));
  // Gray is a weighted sum and not a plain mean: pure red gives 0.299 x 255 = 76.2, stored as 76,
  // where a mean would give 85.
  EXPECT_EQ(to_gray_or_rgb(image(ColourModel::Rgb, 3, {255, 0, 0}), true), (Bytes{76}));
  EXPECT_EQ(to_gray_or_rgb(image(ColourModel::Gray, 1, {77}), false), (Bytes{77, 77, 77}));
  // Missing samples read as 0.
  EXPECT_EQ(to_gray_or_rgb(image(ColourModel::Rgb, 3, {9}), false), (Bytes{9, 0, 0}));
}

// Two separate questions about one image dictionary: whether its colour space has a single gray
// channel, and whether decoding to gray or RGB keeps the colours the page shows. An image can pass
// either one without the other.
TEST(CompressImagesSteps, GrayAndFaithfulColourSpaces) {
  struct Case {
    const char* entries;
    // Depends on the ColorSpace entry alone, so a Decode array does not alter it.
    bool gray;
    // Takes the Decode array into account too. A false answer goes with images the job leaves as
    // they are, such as 26, 27 and 28 in WhichImagesAreExamined.
    bool faithful;
  };
  // A Decode array is acceptable when it is the identity, or, for CMYK, when it inverts all
  // channels. Inverting one channel of three, covering half the range or having too few entries is
  // not. An Indexed image of 8 bits has the identity [0 255], because its samples are palette
  // indexes, and its base space must itself be acceptable: Lab is not.
  const Case cases[] = {
      {"/ColorSpace /DeviceGray", true, true},
      {"/ColorSpace /G", true, true},
      {"/ColorSpace [/CalGray << /WhitePoint [1 1 1] >>]", true, true},
      {"/ColorSpace [/ICCBased 5 0 R]", true, true},
      {"/ColorSpace [/ICCBased 6 0 R]", false, true},
      {"/ColorSpace /DeviceRGB", false, true},
      {"/ColorSpace /DeviceCMYK /Decode [1 0 1 0 1 0 1 0]", false, true},
      {"/ColorSpace /DeviceRGB /Decode [0 1 0 1 0 1]", false, true},
      {"/ColorSpace /DeviceGray /Decode [0 0.5]", true, false},
      {"/ColorSpace /DeviceRGB /Decode [1 0 0 1 0 1]", false, false},
      {"/ColorSpace /DeviceRGB /Decode [1 0]", false, false},
      {"/ColorSpace [/Indexed /DeviceRGB 1 <000000FFFFFF>] /BitsPerComponent 8", false, true},
      {"/ColorSpace [/Indexed /DeviceRGB 1 <000000FFFFFF>] /BitsPerComponent 8 /Decode [0 255]", false, true},
      {"/ColorSpace [/Indexed /DeviceRGB 1 <000000FFFFFF>] /BitsPerComponent 8 /Decode [255 0]", false, false},
      {"/ColorSpace [/Indexed [/Lab << /WhitePoint [1 1 1] >>] 1 <000000FFFFFF>]", false, false},
      {"/ColorSpace [/Separation /Spot /DeviceCMYK 7 0 R]", false, false},
      {"/ColorSpace [/DeviceN [/A /B] /DeviceCMYK 7 0 R]", false, false},
      {"/ColorSpace [/Lab << /WhitePoint [1 1 1] >>]", false, false},
      {"", false, false},
  };
  testing::PdfBuilder b;
  b.object(1, "<< /Type /Catalog >>");
  // The two profile streams are empty, because the component count in /N is what separates them:
  // object 5 has one and counts as gray, object 6 has four and does not.
  b.stream(5, "/N 1", "");
  b.stream(6, "/N 4", "");
  // Each row becomes an object of its own, number 100 plus its index, so the loader parses the
  // entries and the profile references resolve as they would in a real file.
  for (size_t i = 0; i < std::size(cases); ++i)
    b.object(static_cast<uint32_t>(100 + i), std::string("<< ") + cases[i].entries + " >>");
  b.finish_classic("/Root 1 0 R");
  // Kept in a named local so that the bytes outlive the document, which was loaded from a view of
  // them.
  const Bytes pdf = bytes_of(b.text());
  auto loaded = load_document(ByteView(pdf));
  ASSERT_TRUE(loaded.ok());
  const PDFDocument& doc = *loaded;
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    const PDFObject* object = doc.get(static_cast<uint32_t>(100 + i));
    // Must be fatal, since the next line takes the object's dictionary entries.
    ASSERT_TRUE(object && object->is_dict()) << c.entries;
    const Dict& d = object->dict_entries();
    // The row without a ColorSpace hands whatever dict_get gives for an absent key to the check,
    // which has to answer false.
    EXPECT_EQ(is_gray_colour_space(doc, dict_get(doc.objects, d, "ColorSpace")), c.gray) << c.entries;
    EXPECT_EQ(image_colours_kept_by_decoding(doc, d), c.faithful) << c.entries;
  }
}

// The count comes from the page tree's Count entry, and the pages are walked only when the tree's
// root is malformed or the number cannot be believed.
TEST(CompressImagesSteps, ReadbackPageCount) {
  struct Case {
    const char* pages;
    uint64_t want;
  };
  // 1.0 is a whole number and is taken as 1. A fraction, a negative number or a string reads as 0,
  // although the walk would find one page, so such a file does not get its count repaired here. In
  // the last row Kids is a page reference and not an array, and the walk finds nothing.
  const Case cases[] = {
      {"<< /Type /Pages /Kids [10 0 R] /Count 1 >>", 1},
      {"<< /Type /Pages /Kids [10 0 R] /Count 1.0 >>", 1},
      {"<< /Type /Pages /Kids [10 0 R] /Count 1.5 >>", 0},
      {"<< /Type /Pages /Kids [10 0 R] /Count -1 >>", 0},
      {"<< /Type /Pages /Kids [10 0 R] /Count (1) >>", 0},
      // Implausible for a file of a few objects: the page walk decides.
      {"<< /Type /Pages /Kids [10 0 R] /Count 900 >>", 1},
      // Neither Kids nor a page: the walk.
      {"<< /Type /Pages /Kids 10 0 R /Count 1 >>", 0},
  };
  for (const Case& c : cases) {
    testing::PdfBuilder b;
    b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.object(2, c.pages);
    // The one real page, present in every row, so a result of 0 comes from how the page tree's
    // root is read.
    b.object(10, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 10 10] >>");
    b.finish_classic("/Root 1 0 R");
    const Bytes pdf = bytes_of(b.text());
    auto doc = load_document(ByteView(pdf));
    ASSERT_TRUE(doc.ok()) << c.pages;
    EXPECT_EQ(readback_page_count(*doc), c.want) << c.pages;
  }
}

// ---- the job ---------------------------------------------------------------------------

TEST(CompressImagesJob, RecompressesAndVerifies) {
  // Both images are under the 2000-pixel default and no target resolution is set, so re-encoding
  // is the only change expected and no downsampling entry may show up in changedItems.
  const Bytes pdf = image_pdf({rgb_image(20, 200, 100), gray_image(21, 64, 64)},
                              "q 200 0 0 100 0 0 cm /Im20 Do Q q 64 0 0 64 300 300 cm /Im21 Do Q");
  auto r = run("compressImages", pdf, "{}");
  JsonValue report = report_of(r);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(report.get("changed").serialize(), "true");
  EXPECT_EQ(report.get("changedItems").serialize(), R"(["recompressed_images","compacted_xref"])");
  EXPECT_EQ(report.get("originalSize").as_uint(), pdf.size());
  EXPECT_EQ(report.get("compressedSize").as_uint(), r->bytes->size());
  EXPECT_LT(r->bytes->size(), pdf.size());
  // The saving must be the plain difference of the two file sizes, measured on the bytes that are
  // actually returned.
  EXPECT_EQ(report.get("savedBytes").as_uint(), pdf.size() - r->bytes->size());
  EXPECT_EQ(statuses(report), (std::vector<std::string>{"20:recompressed", "21:recompressed"}));
  const JsonValue& ir = report.get("imageReport");
  EXPECT_EQ(ir.get("totalImages").as_uint(), 2u);
  // Image bytes are the stored stream lengths: 200 x 100 x 3 = 60,000 for the RGB image plus 64 x
  // 64 = 4,096 for the gray one, 64,096 together.
  EXPECT_EQ(ir.get("originalImageBytes").as_uint(), 200u * 100 * 3 + 64 * 64);
  const JsonValue& first = ir.get("items")[0];
  EXPECT_EQ(first.get("outputWidth").as_uint(), 200u);
  EXPECT_EQ(first.get("savedBytes").as_uint(),
            first.get("originalBytes").as_uint() - first.get("compressedBytes").as_uint());

  // The rewritten images are baseline JPEGs in the device space the output model names.
  auto back = load_document(ByteView(*r->bytes));
  ASSERT_TRUE(back.ok());
  int jpegs = 0;
  for (const auto& [number, entry] : back->objects) {
    // Objects are scanned without regard to their numbers, so the checks hold even if the writer
    // renumbers them. Streams that are not images, such as the page contents, are passed over.
    if (!entry.object.is_stream()) continue;
    const Dict& d = entry.object.stream_value().dict;
    if (!dict_get(back->objects, d, "Subtype").is_name("Image")) continue;
    ++jpegs;
    EXPECT_TRUE(dict_get(back->objects, d, "Filter").is_name("DCTDecode"));
    EXPECT_EQ(dict_get_integer(back->objects, d, "BitsPerComponent"), 8);
    const uint64_t width = static_cast<uint64_t>(*dict_get_integer(back->objects, d, "Width"));
    // The width tells the two images apart: 64 is the gray one, which must stay in one channel,
    // and 200 the RGB one.
    EXPECT_TRUE(dict_get(back->objects, d, "ColorSpace").is_name(width == 64 ? "DeviceGray" : "DeviceRGB"));
    const ByteView data = entry.object.stream_value().data.bytes();
    // Fatal, because the next two lines index the data. They look for FF D8, the marker that opens
    // a JPEG.
    ASSERT_GE(data.size(), 2u);
    EXPECT_EQ(data[0], 0xFF);
    EXPECT_EQ(data[1], 0xD8);
    EXPECT_EQ(static_cast<uint64_t>(*dict_get_integer(back->objects, d, "Length")), data.size());
  }
  // Guards the loop above, whose checks would all pass if no image were found.
  EXPECT_EQ(jpegs, 2);
}

// With nothing to re-encode the job must hand back the input byte for byte; it may not return a
// rewritten file merely because one could be produced.
TEST(CompressImagesJob, NoImagesReturnsTheInput) {
  const Bytes pdf = image_pdf({}, "");
  auto r = run("compressImages", pdf, "{}");
  ASSERT_TRUE(r.ok()) << outcome(r);
  EXPECT_EQ(*r->bytes, pdf);
  const std::string size = std::to_string(pdf.size());
  // The whole report is compared as text, so the key order, the zero counts and the settings block
  // are all part of what callers can rely on.
  EXPECT_EQ(r->report.serialize(),
            R"({"ok":true,"job":"compressImages","pageCount":1,"originalSize":)" + size + R"(,"compressedSize":)" +
                size +
                R"(,"savedBytes":0,"savedPercent":0,"changed":false,"changedItems":[],"dropped":[],)"
                R"("preset":"balanced","settings":{"preset":"balanced","quality":75,"maxDimension":2000,)"
                R"("targetDpi":null,"subsampling":"4:2:0"},"imageReport":{"totalImages":0,"recompressedImages":0,)"
                R"("downsampledImages":0,"skippedMaskedImages":0,"skippedSmallImages":0,"keptOriginalImages":0,)"
                R"("originalImageBytes":0,"compressedImageBytes":0,"savedImageBytes":0,"items":[]}})");
}

// Each image is built to meet one rule, and the expected list shows which status that rule gives.
// Mask-related and 1-bit images are passed over first, then small ones; those that remain are
// either recompressed or kept.
TEST(CompressImagesJob, WhichImagesAreExamined) {
  // An image needs at least 16 pixels on each side and 1,024 in total. 16 x 64 is exactly 1,024
  // and is examined; 16 x 63 is 1,008 and too small; 15 x 1000 has pixels enough but a side of 15.
  // The 1-bit images carry 64 x 64 / 8 = 512 bytes. Image 31 stores just 8 bytes, fewer than a
  // JPEG's headers take.
  const std::vector<Image> images = {
      rgb_image(20, 64, 64, "/SMask 21 0 R"),
      gray_image(21, 64, 64),  // the mask of 20
      {22, "/Width 64 /Height 64 /ColorSpace /DeviceGray /BitsPerComponent 1", std::string(512, '\x55')},
      gray_image(23, 16, 64),  // 1,024 pixels: examined
      gray_image(24, 16, 63),
      gray_image(25, 15, 1000),
      gray_image(26, 64, 64, "[/Separation /Spot /DeviceCMYK << /FunctionType 2 /Domain [0 1] /N 1 >>]"),
      rgb_image(27, 64, 64, "/ColorSpace [/Lab << /WhitePoint [0.95 1 1.09] >>]"),
      gray_image(28, 64, 64, "/DeviceGray", "/Decode [0 0.5]"),
      {29, "/Width 64 /Height 64 /ImageMask true", std::string(512, '\x0F')},
      rgb_image(30, 64, 64, "/Mask [0 10 0 10 0 10]"),
      // Random-looking bytes that no JPEG stores in fewer: kept.
      {31, "/Width 32 /Height 32 /ColorSpace /DeviceGray /BitsPerComponent 8 /Filter /FlateDecode",
       std::string("\x78\x9c\x03\x00\x00\x00\x00\x01", 8)},
  };
  // Only image 20 is drawn, yet all twelve appear in the report: images are found among the
  // document's objects, not by following page content.
  const Bytes pdf = image_pdf(images, "q 64 0 0 64 0 0 cm /Im20 Do Q");
  JsonValue report = report_of(run("compressImages", pdf, "{}"));
  EXPECT_EQ(statuses(report), (std::vector<std::string>{"20:skipped_masked", "21:skipped_masked", "22:skipped_masked",
                                                        "23:recompressed", "24:skipped_small", "25:skipped_small",
                                                        "26:kept_original", "27:kept_original", "28:kept_original",
                                                        "29:skipped_masked", "30:skipped_masked", "31:kept_original"}));
  const JsonValue& ir = report.get("imageReport");
  // Masked are 20, 21, 22, 29 and 30; small are 24 and 25; kept are 26, 27, 28 and 31;
  // recompressed is 23. The four counts add up to the twelve items, so no image is counted twice.
  EXPECT_EQ(ir.get("skippedMaskedImages").as_uint(), 5u);
  EXPECT_EQ(ir.get("skippedSmallImages").as_uint(), 2u);
  EXPECT_EQ(ir.get("keptOriginalImages").as_uint(), 4u);
  EXPECT_EQ(ir.get("recompressedImages").as_uint(), 1u);
  // Unchanged records keep their size and bytes.
  const JsonValue& kept = ir.get("items")[6];
  EXPECT_EQ(kept.get("outputWidth").as_uint(), 64u);
  EXPECT_EQ(kept.get("compressedBytes").as_uint(), kept.get("originalBytes").as_uint());
  EXPECT_EQ(kept.get("savedBytes").as_uint(), 0u);
}

// The drawn size has to be followed through nested forms with their matrices multiplied, and the
// largest use of an image decides, or the bigger drawing would be left short of pixels.
TEST(CompressImagesJob, DisplayedSizeAndResolution) {
  // Drawn at 30 x 20 points on the page and at 60 x 40 inside a form: the larger counts,
  // 60 / 72 x 144 = 120 pixels wide.
  testing::PdfBuilder b;
  b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
  b.object(2, "<< /Type /Pages /Kids [10 0 R] /Count 1 >>");
  b.object(3, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
  b.object(4, "<< /Font << /F1 3 0 R >> /XObject << /Im20 20 0 R /Fm 40 0 R >> >>");
  b.object(10, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources 4 0 R /Contents 100 0 R >>");
  // The page draws the image once directly at 30 x 20 points, then runs the form under a scale of
  // 2, which turns the form's own 30 x 20 into 60 x 40.
  b.stream(100, "", "BT /F1 12 Tf 20 700 Td (Text) Tj ET q 30 0 0 20 0 0 cm /Im20 Do Q q 2 0 0 2 0 0 cm /Fm Do Q");
  const Image im = rgb_image(20, 600, 400);
  b.stream(20, "/Type /XObject /Subtype /Image " + im.entries, im.data);
  // The form calls the image /I where the page calls it /Im20. Both uses must be credited to
  // object 20, so the resource name cannot serve as the key.
  b.stream(40, "/Type /XObject /Subtype /Form /BBox [0 0 100 100] /Resources << /XObject << /I 20 0 R >> >>",
           "q 30 0 0 20 0 0 cm /I Do Q");
  b.finish_classic("/Root 1 0 R");
  const Bytes doc = bytes_of(b.text());
  // The height follows the same way: 40 / 72 x 144 = 80. Had only the direct drawing counted, the
  // result would be 60 x 40 pixels.
  JsonValue report = report_of(run("compressImages", doc, R"({"targetDpi":144})"));
  const JsonValue& item = report.get("imageReport").get("items")[0];
  EXPECT_EQ(item.get("status").as_string(), "downsampled_and_recompressed");
  EXPECT_EQ(item.get("outputWidth").as_uint(), 120u);
  EXPECT_EQ(item.get("outputHeight").as_uint(), 80u);
  EXPECT_EQ(report.get("changedItems").serialize(), R"(["recompressed_images","downsampled_images","compacted_xref"])");
  EXPECT_EQ(report.get("settings").get("targetDpi").serialize(), "144");
}

// Covers the three limits in the order they answer: the number of images, the pixels of one image,
// and the pixels of all of them together.
TEST(CompressImagesJob, Limits) {
  std::vector<Image> many;
  // The first image alone is over the pixel limit: the count is checked before it.
  many.push_back(gray_image(20, 7000, 7000));
  // One byte of data is enough, because the limit is judged by the declared size: 7000 x 7000 is
  // 49,000,000 pixels against 36,000,000 allowed. No sample needs to be decoded before the
  // refusal.
  many.back().data = "x";
  // Adds 500 images to the first, one more than the limit allows. At 1 x 1 they are far too small
  // to be re-encoded, but they still count.
  for (uint32_t i = 1; i < 501; ++i) many.push_back({20 + i, "/Width 1 /Height 1 /ColorSpace /DeviceGray", "x"});
  const Bytes crowded = image_pdf(many, "");
  EXPECT_EQ(outcome(run("compressImages", crowded, "{}")),
            "LIMIT_EXCEEDED This PDF contains 501 image objects, exceeding the limit of 500. "
            R"({"job":"compressImages","reason":"IMAGE_COUNT_LIMIT_EXCEEDED","limit":"maxImages",)"
            R"("passwordProvided":false})");
  // Raised in `limits`, the next limit answers.
  EXPECT_EQ(outcome(run("compressImages", crowded, R"({"limits":{"maxImages":501}})")),
            "LIMIT_EXCEEDED Image object #20 (7000x7000) exceeds the per-image limit of 36,000,000 pixels. "
            R"({"job":"compressImages","reason":"IMAGE_PIXEL_LIMIT_EXCEEDED","limit":"maxImagePixels",)"
            R"("passwordProvided":false})");
  // Two images of 10,000 pixels each: the total of 20,000 is one over 19,999.
  const Bytes two = image_pdf({gray_image(20, 100, 100), gray_image(21, 100, 100)}, "");
  EXPECT_EQ(outcome(run("compressImages", two, R"({"limits":{"maxDecodedPixels":19999}})")),
            "LIMIT_EXCEEDED Total decoded image pixels exceed the limit of 19,999 pixels. "
            R"({"job":"compressImages","reason":"IMAGE_TOTAL_PIXEL_LIMIT_EXCEEDED","limit":"maxDecodedPixels",)"
            R"("passwordProvided":false})");
  // Reaching a limit exactly is allowed: 20,000 pixels in total and 10,000 in one image both pass.
  EXPECT_TRUE(run("compressImages", two, R"({"limits":{"maxDecodedPixels":20000,"maxImagePixels":10000}})").ok());
}

// Each row adds its entries to an otherwise ordinary catalog and names the exact refusal. The
// document always has an image worth re-encoding, so a refusal cannot be confused with having
// nothing to do.
TEST(CompressImagesJob, Refusals) {
  const Image im = rgb_image(20, 64, 64);
  struct Case {
    const char* catalog;
    const char* objects;
    const char* want;
  };
  // Used for signatures found in the form's fields or flags. A certification under /Perms has a
  // wording of its own but the same reason, SIGNED_PDF.
  const std::string signed_objects =
      "UNSUPPORTED Digitally signed PDFs cannot be recompressed because modifying objects would invalidate the "
      "signature. {\"job\":\"compressImages\",\"reason\":\"SIGNED_PDF\",\"passwordProvided\":false}";
  const std::string active =
      "UNSUPPORTED PDFs with embedded JavaScript or launch actions are refused for lossy image compression. "
      "{\"job\":\"compressImages\",\"reason\":\"ACTIVE_PDF\",\"passwordProvided\":false}";
  // The low bit of SigFlags says that signatures exist: 3 has it and is refused, 2 does not and
  // passes. A signature field counts only with a signature as its value, so object 51 is refused
  // and the empty field 53 is not. Type /Sig or a ByteRange on the form itself is enough, and so
  // is a JavaScript action type on the catalog.
  const std::pair<std::string, std::string> cases[] = {
      {"/AcroForm << /Fields [] /XFA 50 0 R >>",
       "UNSUPPORTED PDFs with XFA forms cannot be recompressed safely. "
       "{\"job\":\"compressImages\",\"reason\":\"XFA_PDF\",\"passwordProvided\":false}"},
      {"/Perms << /DocMDP << /Type /Sig >> >>",
       "UNSUPPORTED Digitally signed or certified PDFs cannot be recompressed because modifying streams would "
       "invalidate the signature. {\"job\":\"compressImages\",\"reason\":\"SIGNED_PDF\",\"passwordProvided\":false}"},
      {"/AcroForm << /Fields [51 0 R] >>", signed_objects},
      {"/AcroForm << /Fields [] /SigFlags 3 >>", signed_objects},
      // A field tree deeper than the walk's bound counts as signed.
      {"/AcroForm << /Fields [600 0 R] >>", signed_objects},
      {"/AcroForm << /Fields [] /Type /Sig >>", signed_objects},
      {"/AcroForm << /Fields [] /ByteRange [0 1 2 3] /Contents <00> >>", signed_objects},
      {"/OpenAction << /S /JavaScript /JS (app.alert(1)) >>", active},
      {"/OpenAction 52 0 R", active},
      {"/AA << /WC << /S /Launch /F (x.exe) >> >>", active},
      {"/Names << /JavaScript << /Names [] >> >>", active},
      {"/S /JavaScript", active},
      // Plain forms, an unsigned signature field and harmless actions pass.
      {"/AcroForm << /Fields [53 0 R] /SigFlags 2 >> /OpenAction << /S /GoTo /D [10 0 R /Fit] >>", "ok"},
  };
  for (const auto& [catalog, want] : cases) {
    testing::PdfBuilder b;
    b.object(1, "<< /Type /Catalog /Pages 2 0 R " + catalog + " >>");
    b.object(2, "<< /Type /Pages /Kids [10 0 R] /Count 1 >>");
    b.object(10,
             "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /XObject << /I 20 0 R >> >> "
             "/Contents 100 0 R >>");
    b.stream(100, "", "q 64 0 0 64 0 0 cm /I Do Q");
    b.stream(20, "/Type /XObject /Subtype /Image " + im.entries, im.data);
    // Objects 50 to 53 and the field chain are in every document, whichever row is tested. The
    // last row passes with the signed field 51 and the script 52 present but unreferenced, so the
    // refusals rest on what the catalog leads to and not on a scan of all objects.
    b.stream(50, "", "<xdp/>");
    b.object(51, "<< /FT /Sig /T (S) /V << /Type /Sig /Filter /Adobe.PPKLite >> >>");
    b.object(52, "<< /S /JavaScript /JS (1) >>");
    b.object(53, "<< /FT /Sig /T (Empty) >>");
    // Each field has the next as its only child, 70 levels from object 600 on. None of them is a
    // signature, so the depth alone causes the refusal.
    for (uint32_t i = 0; i < 70; ++i) b.object(600 + i, "<< /T (f) /Kids [" + std::to_string(601 + i) + " 0 R] >>");
    b.finish_classic("/Root 1 0 R");
    const std::string got = outcome(run("compressImages", bytes_of(b.text()), "{}"));
    // Success is checked by its opening only, since the rest of the report holds sizes; refusals
    // are compared in full.
    if (want == "ok")
      EXPECT_EQ(got.rfind("{\"ok\":true", 0), 0u) << catalog << " -> " << got;
    else
      EXPECT_EQ(got, want) << catalog;
  }
}

// Covers input that the job turns away because of how it loads, before any image is looked at.
TEST(CompressImagesJob, EncryptedAndDamagedInputs) {
  const Bytes pdf = image_pdf({rgb_image(20, 64, 64)}, "q 64 0 0 64 0 0 cm /Im20 Do Q");
  const Bytes locked = dispatch_test::encrypt(pdf, "user", "owner");
  // The right password does not help: the job refuses encrypted input even when it can be opened.
  // The details have no passwordProvided entry here, unlike those of the job's other refusals.
  EXPECT_EQ(outcome(run("compressImages", locked, R"({"password":"user"})")),
            "UNSUPPORTED Encrypted PDFs are not supported in compressImages. Unlock the PDF first. "
            R"({"job":"compressImages","reason":"ENCRYPTED_PDF"})");
  // Without a password the request for one comes first, and the job's own refusal is not reached.
  EXPECT_EQ(outcome(run("compressImages", locked, "{}")).rfind("PASSWORD_REQUIRED", 0), 0u);
  // Cross-reference offsets all wrong: the load rebuilds them.
  std::string text(pdf.begin(), pdf.end());
  // Searches from the end, because the last startxref is the one that counts and image data could
  // contain the same letters.
  const size_t xref = text.rfind("startxref");
  ASSERT_NE(xref, std::string::npos);
  // 99999 lies past the end of this file of roughly 14,000 bytes, so no table is found there. The
  // objects themselves are intact; the job refuses because the load had to rebuild the references,
  // even though it succeeded.
  text = text.substr(0, xref) + "startxref\n99999\n%%EOF\n";
  EXPECT_EQ(outcome(run("compressImages", bytes_of(text), "{}")),
            "DAMAGED This PDF has damaged cross-references or objects. Run repairDocument before compressing images. "
            R"({"job":"compressImages","reason":"DAMAGED_PDF","passwordProvided":false})");
}

TEST(CompressImagesJob, CmykInvertedBecomesRgb) {
  // A CMYK image stored inverted: decoding applies the Decode array, the JPEG holds the
  // colours the page shows.
  std::string data;
  // The explicit length of 4 is needed because the second byte is zero, where a plain string
  // literal would end.
  for (int i = 0; i < 64 * 64; ++i) data += std::string("\xFF\x00\xFF\xFF", 4);  // inverted: C=0 M=255 Y=0 K=0
  const Bytes pdf = image_pdf(
      {{20, "/Width 64 /Height 64 /ColorSpace /DeviceCMYK /BitsPerComponent 8 /Decode [1 0 1 0 1 0 1 0]", data}},
      "q 64 0 0 64 0 0 cm /Im20 Do Q");
  auto r = run("compressImages", pdf, "{}");
  ASSERT_TRUE(r.ok()) << outcome(r);
  // An inverted CMYK image counts as faithfully decodable, so it is recompressed and not kept.
  EXPECT_EQ(statuses(r->report), (std::vector<std::string>{"20:recompressed"}));
  auto back = load_document(ByteView(*r->bytes));
  ASSERT_TRUE(back.ok());
  for (const auto& [number, entry] : back->objects) {
    if (!entry.object.is_stream() ||
        !dict_get(back->objects, entry.object.stream_value().dict, "Subtype").is_name("Image"))
      continue;
    EXPECT_TRUE(dict_get(back->objects, entry.object.stream_value().dict, "ColorSpace").is_name("DeviceRGB"));
    // The Decode array has to go once it has been applied. Left in place, it would invert the new
    // samples a second time, and its eight entries would not fit three channels.
    EXPECT_TRUE(dict_get(back->objects, entry.object.stream_value().dict, "Decode").is_null());
    auto decoded = decode_image(*back, entry.object, 0, 1u << 20);
    ASSERT_TRUE(decoded.ok());
    // Magenta: red and blue high, green low.
    const Bytes& px = decoded->pixels;
    ASSERT_GE(px.size(), 3u);
    // JPEG is lossy, so the colours are held to a margin of about 15 steps and not to exact
    // values. Ignoring the inversion would turn red and blue dark and fail here.
    EXPECT_GT(px[0], 240);
    EXPECT_LT(px[1], 15);
    EXPECT_GT(px[2], 240);
  }
}

// The image alone gets smaller but the file as a whole does not, and the job has to judge by the
// file.
TEST(CompressImagesJob, KeepsTheInputWhenTheRewriteIsNotShorter) {
  // Many small objects packed in a compressed object stream: written out one by one they
  // cost more than the JPEG saves.
  testing::PdfBuilder b;
  b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
  b.object(2, "<< /Type /Pages /Kids [10 0 R] /Count 1 >>");
  b.object(10,
           "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /XObject << /I 20 0 R >> >> "
           "/Contents 100 0 R >>");
  b.stream(100, "", "q 64 0 0 64 0 0 cm /I Do Q");
  const Image im = gray_image(20, 64, 64);
  b.stream(20, "/Type /XObject /Subtype /Image " + im.entries, im.data);
  // An object stream opens with pairs of object number and offset, followed by the objects
  // themselves; the two parts are built side by side and joined afterwards.
  std::string header, body;
  for (uint32_t i = 0; i < 400; ++i) {
    // The offset is read before the object is appended, so it marks the start of that object
    // within the body. The header begins "1000 0 1001 54", the first object being 54 characters
    // long.
    header += std::to_string(1000 + i) + " " + std::to_string(body.size()) + " ";
    body += "<< /Note (a small object that packs well) /Index " + std::to_string(i) + " >>\n";
  }
  const std::string packed = header + body;
  const Bytes deflated = deflate_zlib(ByteView(reinterpret_cast<const uint8_t*>(packed.data()), packed.size()), 6);
  // /First is where the body begins, so it must equal the header's length, and /N must match the
  // loop's 400. Both refer to the data before compression.
  b.stream(30, "/Type /ObjStm /N 400 /First " + std::to_string(header.size()) + " /Filter /FlateDecode",
           std::string(deflated.begin(), deflated.end()));
  // Each entry says that object 1000 + i is item i of stream 30, in the order the header lists
  // them.
  for (uint32_t i = 0; i < 400; ++i) b.compressed(1000 + i, 30, i);
  // Needs a cross-reference stream, because a classic table can only give byte offsets and cannot
  // point into an object stream.
  b.finish_xref_stream(31, "/Root 1 0 R");
  const Bytes pdf = bytes_of(b.text());
  auto r = run("compressImages", pdf, "{}");
  ASSERT_TRUE(r.ok()) << outcome(r);
  EXPECT_EQ(*r->bytes, pdf);
  EXPECT_EQ(r->report.get("changed").serialize(), "false");
  EXPECT_EQ(r->report.get("changedItems").serialize(), "[]");
  EXPECT_EQ(r->report.get("savedBytes").as_uint(), 0u);
  // The image report tells how the image pass went, even when its result is not used: the item
  // reads recompressed and its saving is above zero, while the top-level figures describe the
  // returned bytes and show no change.
  EXPECT_EQ(statuses(r->report), (std::vector<std::string>{"20:recompressed"}));
  EXPECT_GT(r->report.get("imageReport").get("savedImageBytes").as_uint(), 0u);
}

TEST(CompressImagesJob, TheReadBackComparesTheSampledPagesText) {
  // A font's ToUnicode stream that also calls itself an image: the pass re-encodes it and the
  // text of the pages showing that font changes. Only the first, middle and last pages are
  // read back, so a change elsewhere passes.
  std::string cmap =
      "/CIDInit /ProcSet findresource begin 12 dict begin begincmap /CMapName /T def 1 begincodespacerange "
      "<00> <FF> endcodespacerange 1 beginbfrange <20> <7E> <0058> endbfrange endcmap CMapName currentdict "
      "/CMap defineresource pop end end\n";
  // Padded to 1,024 bytes, one for each sample of the 32 x 32 gray image that the stream also
  // claims to be, which is just enough pixels to be examined. Blanks mean nothing in a CMap, so
  // the font still reads it.
  cmap.resize(1024, ' ');
  // `text_page` is the 0-based page that shows the text; the others only draw the image. `image`
  // decides whether the font's map also carries image entries, which is the only difference
  // between the two variants.
  auto doc = [&](int pages, int text_page, bool image) {
    testing::PdfBuilder b;
    std::string kids;
    for (int i = 0; i < pages; ++i) kids += std::to_string(10 + i) + " 0 R ";
    b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.object(2, "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages) + " >>");
    // The map shifts codes: H is 0x48, 0x28 past the start of the range, and becomes U+0080 (0x58
    // + 0x28). Since no letter maps to itself, losing the map shows up in the extracted text.
    b.object(3, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /ToUnicode 40 0 R >>");
    for (int i = 0; i < pages; ++i)
      b.object(10 + i,
               "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 3 0 R >> "
               "/XObject << /I 20 0 R >> >> /Contents " +
                   std::string(i == text_page ? "101" : "100") + " 0 R >>");
    b.stream(100, "", "q 64 0 0 64 0 0 cm /I Do Q");
    b.stream(101, "", "BT /F1 12 Tf 20 700 Td (Hello) Tj ET q 64 0 0 64 0 0 cm /I Do Q");
    const Image im = gray_image(20, 64, 64);
    b.stream(20, "/Type /XObject /Subtype /Image " + im.entries, im.data);
    b.stream(40, image ? "/Subtype /Image /Width 32 /Height 32 /ColorSpace /DeviceGray /BitsPerComponent 8" : "", cmap);
    b.finish_classic("/Root 1 0 R");
    return bytes_of(b.text());
  };
  // Messages count pages from 1, so text on page index 0 is reported as page 1.
  auto altered = [](int page) {
    return "INTERNAL Compressed PDF altered text on page " + std::to_string(page) +
           ". "
           R"({"job":"compressImages","reason":"COMPRESSION_VERIFY_FAILED","passwordProvided":false})";
  };
  struct Case {
    int pages, text_page;
    std::string want;  // "changed" or the failure
  };
  // Four pages are sampled at indexes 0, 1 and 3, five at 0, 2 and 4. Text on index 1 is therefore
  // caught in a document of four pages and goes unnoticed in one of five.
  const Case cases[] = {
      {1, 0, altered(1)}, {3, 0, altered(1)}, {3, 1, altered(2)}, {3, 2, altered(3)},
      {4, 1, altered(2)}, {5, 2, altered(3)}, {5, 1, "changed"},  {5, 3, "changed"},
  };
  for (const Case& c : cases) {
    // The same document without the stray image passes, so the text is what the check saw.
    auto plain = run("compressImages", doc(c.pages, c.text_page, false), "{}");
    ASSERT_TRUE(plain.ok()) << outcome(plain);
    EXPECT_EQ(plain->report.get("changed").serialize(), "true");
    auto r = run("compressImages", doc(c.pages, c.text_page, true), "{}");
    if (c.want == "changed") {
      ASSERT_TRUE(r.ok()) << c.pages << " " << c.text_page << ": " << outcome(r);
      // Both streams were re-encoded, the font's map included, so the run passed because the page
      // was not sampled and not because the map was spared.
      EXPECT_EQ(statuses(r->report), (std::vector<std::string>{"20:recompressed", "40:recompressed"}));
    } else {
      EXPECT_EQ(outcome(r), c.want) << c.pages << " " << c.text_page;
    }
  }
}

// Equal input and options must give equal output. Anything that varies between runs, such as a
// clock reading or an unstable iteration order, would fail here if it reached the file or the
// report.
TEST(CompressImagesJob, ReportsTheSameBytesTwice) {
  const Bytes pdf =
      image_pdf({rgb_image(20, 300, 200), gray_image(21, 100, 100)}, "q 300 0 0 200 0 0 cm /Im20 Do Q", "", 3);
  // The options take the run through the resolution path as well: image 20 is drawn on all three
  // pages and image 21 on none, so drawn and undrawn images are both covered.
  auto a = run("compressImages", pdf, R"({"preset":"strong","targetDpi":72})");
  auto b = run("compressImages", pdf, R"({"preset":"strong","targetDpi":72})");
  ASSERT_TRUE(a.ok() && b.ok()) << outcome(a);
  EXPECT_EQ(*a->bytes, *b->bytes);
  EXPECT_EQ(a->report.serialize(), b->report.serialize());
  EXPECT_EQ(a->report.get("pageCount").as_uint(), 3u);
}

}  // namespace
}  // namespace tarvik
