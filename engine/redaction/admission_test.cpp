/*
 * Checks validate_retained_data on its own, without the clean-up passes or the form-field plan
 * that come before it in a full run. Most tests are tables: a row describes a small PDF and the
 * sentence it must be refused with, or a null pointer if it is admitted. The later tests meet the
 * limits on the number of validations, nesting, page-tree nodes, font programs and content bytes
 * with generated data, often with a smaller neighbour that must pass. The page validated first is
 * object 100, and a second one, where a test has it, is 101.
 */
#include "redaction/admission.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <string>
#include <vector>

#include "redaction/cleanup.h"
#include "structured_text/test_pages.h"
#include "testing/sfnt_builder.h"

namespace tarvik::redaction {
namespace {

using text_test::Obj;
using text_test::TestPage;

// One row of the main table: a file with a single page and the outcome expected of it. Keeping
// each row to one unusual feature matters, because validation reports a single sentence and a
// second feature could hide the first.
struct Case {
  const char* what;
  std::string catalog;  // catalog entries
  TestPage page;
  // Objects added to those test_pdf writes itself. Rows use numbers from 30 up and refer to object
  // 10 as the ready-made font, so a new row should not reuse 10 or 100.
  std::vector<Obj> objects;
  const char* sentence;  // nullptr: admitted
};

// An argument replaces its default completely. A row that passes its own resources or entries
// therefore has to repeat /F1 if it shows text with it, and the MediaBox if it needs one.
TestPage page_with(std::string content, std::string resources = "/Font << /F1 10 0 R >>",
                   std::string entries = "/MediaBox [0 0 200 100]") {
  TestPage p;
  p.content = std::move(content);
  p.resources = std::move(resources);
  p.entries = std::move(entries);
  return p;
}

// Text in /F1, which is why rows using it keep a font of that name in their resources.
const std::string kText = "BT /F1 10 Tf 20 50 Td (Hello) Tj ET";
// A 1 x 1 grey image and a form that shows text.
const Obj kImage{30,
                 "stream:/Type /XObject /Subtype /Image /Width 1 /Height 1 /ColorSpace /DeviceGray "
                 "/BitsPerComponent 8|\x80"};
const Obj kForm{31,
                "stream:/Type /XObject /Subtype /Form /BBox [0 0 50 50] /Resources << /Font << /F1 10 0 R >> "
                ">>|BT /F1 10 Tf 5 5 Td (In) Tj ET"};

// Loads the row's file and validates its only page. No options are passed, so no widgets are named
// as retained and no form as already validated.
CodedStatus validate(const Case& c) {
  PDFDocument doc = text_test::load_test_pdf(text_test::test_pdf({c.page}, c.objects, c.catalog));
  std::vector<uint32_t> pages{100};
  return validate_retained_data(doc, pages);
}

// One feature per file; each refused with its sentence, or admitted.
TEST(Admission, RetainedDataTable) {
  // Several rows differ from an admitted one in a single point. A GoTo destination as open action
  // passes, while a GoTo action with /Next is refused. An ActualText of <FEFF2060>, a byte order
  // mark and a word joiner, passes alone but not with /Alt beside it. The Type 3 font passes with
  // path glyphs, but not with BT in a glyph procedure, an empty procedure or a negative first
  // matrix value. An image passes when drawn, but not when it is only listed. When the rules
  // change, look at both rows of such a pair.
  const Case cases[] = {
      // Admitted.
      {"plain text", "", page_with(kText), {}, nullptr},
      {"a neutral image and a form, both drawn",
       "",
       page_with("q 10 0 0 10 0 0 cm /Im0 Do Q /Fm1 Do", "/XObject << /Im0 30 0 R /Fm1 31 0 R >>"),
       {kImage, kForm},
       nullptr},
      {"a link with a URI action and a GoTo open action",
       "/OpenAction [100 0 R /Fit]",
       page_with(kText, "/Font << /F1 10 0 R >>",
                 "/MediaBox [0 0 200 100] /Annots [<< /Type /Annot /Subtype /Link /Rect [0 0 10 10] /A << /S /URI "
                 "/URI (https://example.org/) >> >>]"),
       {},
       nullptr},
      {"an outline and page labels",
       "/Outlines 40 0 R /PageLabels << /Nums [0 << /S /D >>] >>",
       page_with(kText),
       {{40, "<< /Type /Outlines /First 41 0 R /Last 41 0 R /Count 1 >>"},
        {41, "<< /Title (One) /Parent 40 0 R /Dest [100 0 R /XYZ 0 0 null] >>"}},
       nullptr},
      {"an axial shading pattern",
       "",
       page_with("/Pattern cs /P0 scn 0 0 50 50 re f",
                 "/Pattern << /P0 << /PatternType 2 /Shading << /ShadingType 2 "
                 "/ColorSpace /DeviceRGB /Coords [0 0 50 0] /Function << "
                 "/FunctionType 2 /Domain [0 1] /C0 [0 0 0] /C1 [1 1 1] /N 1 "
                 ">> >> >> >>"),
       {},
       nullptr},
      {"a Type 3 font of path glyphs",
       "",
       page_with("BT /F3 10 Tf 20 50 Td (a) Tj ET", "/Font << /F3 32 0 R >>"),
       {{32,
         "<< /Type /Font /Subtype /Type3 /FontMatrix [0.001 0 0 0.001 0 0] /FontBBox [0 0 1000 1000] /CharProcs "
         "<< /a 33 0 R >> /Encoding << /Differences [97 /a] >> /FirstChar 97 /LastChar 97 /Widths [1000] >>"},
        {33, "stream:|1000 0 0 0 1000 1000 d1 0 0 1000 1000 re f"}},
       nullptr},

      // Refused.
      {"catalog Extensions",
       "/Extensions << /ADBE << /BaseVersion /1.7 /ExtensionLevel 3 >> >>",
       page_with(kText),
       {},
       kExtensions},
      {"an unknown catalog key", "/PieceInfo << >>", page_with(kText), {}, kCatalogStructures},
      {"optional content: the clean-up's sentence",
       "/OCProperties << /OCGs [] /D << >> >>",
       page_with(kText),
       {},
       kOptionalContentLayers},
      {"an embedded file name tree", "/Names << /EmbeddedFiles << /Names [] >> >>", page_with(kText), {}, kNamesActive},
      {"a URI open action",
       "/OpenAction << /S /URI /URI (https://example.org/) >>",
       page_with(kText),
       {},
       kActiveActions},
      {"a GoTo open action with Next",
       "/OpenAction << /S /GoTo /D [100 0 R /Fit] /Next << /S /GoTo >> >>",
       page_with(kText),
       {},
       kActiveActions},
      {"a font resource with a descriptive name",
       "",
       page_with(kText, "/Font << /F1 34 0 R >>"),
       {{34, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Name /MyFontName >>"}},
       kFontNames},
      {"an image with a descriptive name",
       "",
       page_with("/Im0 Do", "/XObject << /Im0 35 0 R >>"),
       {{35,
         "stream:/Type /XObject /Subtype /Image /Width 1 /Height 1 /ColorSpace /DeviceGray /BitsPerComponent 8 "
         "/Name /Logo|\x80"}},
       kXObjectNames},
      {"an image with an unknown key",
       "",
       page_with("/Im0 Do", "/XObject << /Im0 35 0 R >>"),
       {{35,
         "stream:/Type /XObject /Subtype /Image /Width 1 /Height 1 /ColorSpace /DeviceGray /BitsPerComponent 8 "
         "/OPI << >>|\x80"}},
       kHiddenExtensionData},
      {"an image that is never drawn",
       "",
       page_with(kText, "/Font << /F1 10 0 R >> /XObject << /Im0 30 0 R >>"),
       {kImage},
       kUnusedXObjects},
      {"a Do with two operands",
       "",
       page_with("/Im0 /Im0 Do", "/XObject << /Im0 30 0 R >>"),
       {kImage},
       kInvalidInvocation},
      {"alternative text in marked content",
       "",
       page_with("/Span << /ActualText (secret) >> BDC " + kText + " EMC"),
       {},
       kAlternativeText},
      {"the neutral span the clean-up writes",
       "",
       page_with("/Span <</ActualText <FEFF2060>>> BDC\n" + kText + " EMC\n"),
       {},
       nullptr},
      {"a span of a word joiner and more",
       "",
       page_with("/Span << /ActualText <FEFF2060> /Alt (secret) >> BDC " + kText + " EMC"),
       {},
       kAlternativeText},
      {"an unknown page key",
       "",
       page_with(kText, "/Font << /F1 10 0 R >>", "/MediaBox [0 0 200 100] /Foo 1"),
       {},
       kPageStructures},
      {"a page transition",
       "",
       page_with(kText, "/Font << /F1 10 0 R >>", "/MediaBox [0 0 200 100] /Trans << /S /Wipe >>"),
       {},
       kPageStructures},
      {"a page group in CalGray",
       "",
       page_with(kText, "/Font << /F1 10 0 R >>",
                 "/MediaBox [0 0 200 100] /Group << /Type /Group /S /Transparency /CS /CalGray >>"),
       {},
       kGroupColourSpace},
      {"a page group that is not a transparency group",
       "",
       page_with(kText, "/Font << /F1 10 0 R >>", "/MediaBox [0 0 200 100] /Group << /S /Other >>"),
       {},
       kTransparencyGroup},
      {"a Type 3 glyph procedure using BT",
       "",
       page_with("BT /F3 10 Tf 20 50 Td (a) Tj ET", "/Font << /F3 32 0 R >>"),
       {{32,
         "<< /Type /Font /Subtype /Type3 /FontMatrix [0.001 0 0 0.001 0 0] /FontBBox [0 0 1000 1000] /CharProcs "
         "<< /a 33 0 R >> /Encoding << /Differences [97 /a] >> /FirstChar 97 /LastChar 97 /Widths [1000] "
         "/Resources << /Font << /F1 10 0 R >> >> >>"},
        {33, "stream:|1000 0 0 0 1000 1000 d1 BT /F1 10 Tf (x) Tj ET"}},
       kType3Glyphs},
      {"an empty Type 3 glyph procedure",
       "",
       page_with("BT /F3 10 Tf 20 50 Td (a) Tj ET", "/Font << /F3 32 0 R >>"),
       {{32,
         "<< /Type /Font /Subtype /Type3 /FontMatrix [0.001 0 0 0.001 0 0] /FontBBox [0 0 1000 1000] /CharProcs "
         "<< /a 33 0 R >> /Encoding << /Differences [97 /a] >> /FirstChar 97 /LastChar 97 /Widths [1000] >>"},
        {33, "stream:| "}},
       kType3Glyphs},
      {"a mirrored Type 3 font matrix",
       "",
       page_with("BT /F3 10 Tf 20 50 Td (a) Tj ET", "/Font << /F3 32 0 R >>"),
       {{32,
         "<< /Type /Font /Subtype /Type3 /FontMatrix [-0.001 0 0 0.001 0 0] /FontBBox [0 0 1000 1000] /CharProcs "
         "<< /a 33 0 R >> /Encoding << /Differences [97 /a] >> /FirstChar 97 /LastChar 97 /Widths [1000] >>"},
        {33, "stream:|1000 0 d0 0 0 1000 1000 re f"}},
       kType3Glyphs},
      {"an Indexed colour space of another table",
       "",
       page_with("/Im0 Do", "/XObject << /Im0 36 0 R >>"),
       {{36,
         "stream:/Type /XObject /Subtype /Image /Width 1 /Height 1 /ColorSpace [/Indexed /DeviceRGB 1 <FF0000 "
         "00FF00>] /BitsPerComponent 8|\x00"}},
       kIndexedLookup},
      {"a file attachment annotation",
       "",
       page_with(kText, "/Font << /F1 10 0 R >>",
                 "/MediaBox [0 0 200 100] /Annots [<< /Type /Annot /Subtype /FileAttachment /Rect [0 0 10 10] >>]"),
       {},
       kNestedResourceData},
      {"a form whose bounds are reversed",
       "",
       page_with("/Fm0 Do", "/XObject << /Fm0 37 0 R >>"),
       {{37, "stream:/Type /XObject /Subtype /Form /BBox [10 10 0 0]|0 0 1 1 re f"}},
       kFormBounds},
      {"a form drawing itself",
       "",
       page_with("/Fm0 Do", "/XObject << /Fm0 37 0 R >>"),
       {{37, "stream:/Type /XObject /Subtype /Form /BBox [0 0 10 10] /Resources 38 0 R|/Fm0 Do"},
        {38, "<< /XObject << /Fm0 37 0 R >> >>"}},
       kNestedResourceData},
      {"a PostScript XObject",
       "",
       page_with("/X0 Do", "/XObject << /X0 39 0 R >>"),
       {{39, "stream:/Type /XObject /Subtype /PS|showpage"}},
       kUnsupportedPageObject},
      {"a tiling pattern using Tj",
       "",
       page_with("/Pattern cs /P0 scn 0 0 50 50 re f", "/Pattern << /P0 39 0 R >>"),
       {{39,
         "stream:/PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 10 10] /XStep 10 /YStep 10 /Resources << "
         "/Font << /F1 10 0 R >> >>|BT /F1 5 Tf (x) Tj ET"}},
       kPatternsUnsupported},
      {"an ExtGState with a transfer function",
       "",
       page_with("/G0 gs " + kText,
                 "/Font << /F1 10 0 R >> /ExtGState << /G0 << /TR << /FunctionType 2 /Domain [0 "
                 "1] /N 1 >> >> >>"),
       {},
       kNestedResourceData},
      {"a soft mask whose group draws more than a shading",
       "",
       page_with("/G0 gs " + kText,
                 "/Font << /F1 10 0 R >> /ExtGState << /G0 << /SMask << /S /Luminosity /G 39 0 "
                 "R >> >> >>"),
       {{39,
         "stream:/Type /XObject /Subtype /Form /BBox [0 0 10 10] /Resources << /Shading << /Sh0 << /ShadingType "
         "2 /ColorSpace /DeviceGray /Coords [0 0 10 0] /Function << /FunctionType 2 /Domain [0 1] /N 1 >> >> "
         ">> >>|/Sh0 sh 0 0 5 5 re f"}},
       kNestedResourceData},
      {"a descriptive glyph name",
       "",
       page_with(kText, "/Font << /F1 40 0 R >>"),
       {{40, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding << /Differences [65 /Password] >> >>"}},
       kGlyphNames},
      {"nonstandard font collection metadata",
       "",
       page_with(kText, "/Font << /F1 40 0 R >>"),
       {{40, "<< /Type /Font /Subtype /Type0 /BaseFont /X /Encoding /Identity-H /DescendantFonts [41 0 R] >>"},
        {41,
         "<< /Type /Font /Subtype /CIDFontType2 /BaseFont /X /CIDSystemInfo << /Registry (Acme) /Ordering "
         "(Identity) /Supplement 0 >> >>"}},
       kCollectionMetadata},
      {"marked-content properties that are not neutral",
       "",
       page_with("/Tag /P0 BDC " + kText + " EMC", "/Font << /F1 10 0 R >> /Properties << /P0 << /Secret (x) >> >>"),
       {},
       kMarkedProperties},
  };
  // Each row gets a newly loaded document, so the order of the rows does not matter.
  for (const Case& c : cases) {
    CodedStatus status = validate(c);
    if (!c.sentence) {
      EXPECT_TRUE(status.ok()) << c.what << ": " << (status.ok() ? "" : status.error().message);
      continue;
    }
    // Stops the test here if the file was admitted, since there would be no error to read in the
    // next two checks.
    ASSERT_FALSE(status.ok()) << c.what;
    EXPECT_EQ(status.error().code, FailureCode::Unsupported) << c.what;
    // The exact sentence is compared, because many features share the code Unsupported and only
    // the sentence tells which rule refused the file.
    EXPECT_EQ(status.error().message, c.sentence) << c.what;
  }
}

// The walk's bounds, each met by a generated file.
TEST(Admission, Bounds) {
  // Has no admitted form: each row in this list must be refused. The admitted neighbour is
  // therefore checked in its own block below and not added to the list.
  struct Bound {
    const char* what;
    std::string catalog;
    TestPage page;
    std::vector<Obj> objects;
    const char* sentence;
  };
  std::vector<Bound> bounds;
  {
    // 200,001 colour spaces, each one validation.
    std::string spaces = "/Font << /F1 10 0 R >> /ColorSpace << ";
    // The loop includes its end value, so the names run from /C0 to /C200000, which makes 200,001
    // entries. They have different names but the same value, so the row also shows that equal
    // colour spaces are counted one by one.
    for (int i = 0; i <= 200000; ++i) spaces += "/C" + std::to_string(i) + " /DeviceRGB ";
    bounds.push_back({"200,001 validations", "", page_with(kText, spaces + ">>"), {}, kNestedResourceData});
  }
  {
    // Forms nested 257 deep, each drawing the next.
    std::vector<Obj> forms;
    // The forms take the object numbers 1000 to 1256. Form 1000 + i names 1001 + i as its /Fm0, so
    // the chain starts at 1000, the one the page draws.
    for (uint32_t i = 0; i < 257; ++i) {
      std::string body = "stream:/Type /XObject /Subtype /Form /BBox [0 0 10 10]";
      // True for i up to 255. The last form, 1256, fills a rectangle and names no further form,
      // which ends the chain without a dangling reference.
      if (i + 1 < 257)
        body += " /Resources << /XObject << /Fm0 " + std::to_string(1001 + i) + " 0 R >> >>|/Fm0 Do";
      else
        body += "|0 0 1 1 re f";
      forms.push_back({1000 + i, body});
    }
    bounds.push_back({"resources nested 257 deep", "", page_with("/Fm0 Do", "/XObject << /Fm0 1000 0 R >>"), forms,
                      kResourceHierarchy});
  }
  {
    // Just under the bound: admitted.
    std::string spaces = "/Font << /F1 10 0 R >> /ColorSpace << ";
    // Stays ten entries below 200,000 because the page holds other things to validate as well,
    // such as its font. Together with the 200,001 entries above, this encloses the limit from both
    // sides.
    for (int i = 0; i < 199990; ++i) spaces += "/C" + std::to_string(i) + " /DeviceRGB ";
    PDFDocument doc = text_test::load_test_pdf(text_test::test_pdf({page_with(kText, spaces + ">>")}));
    std::vector<uint32_t> pages{100};
    EXPECT_TRUE(validate_retained_data(doc, pages).ok());
  }
  for (const Bound& b : bounds) {
    PDFDocument doc = text_test::load_test_pdf(text_test::test_pdf({b.page}, b.objects, b.catalog));
    std::vector<uint32_t> pages{100};
    CodedStatus status = validate_retained_data(doc, pages);
    ASSERT_FALSE(status.ok()) << b.what;
    // The two rows expect different sentences, so a file refused for the other limit would not
    // pass.
    EXPECT_EQ(status.error().message, b.sentence) << b.what;
  }
}

// 10,001 page-tree nodes: the root, 6 nodes under it and 9,994 empty nodes below those.
TEST(Admission, PageTreeNodes) {
  // Builds the page tree by hand with PdfBuilder, since test_pdf lays out its own tree. The sum is
  // 1 + 6 + 9,994 = 10,001 nodes; the page itself is a leaf and not part of it.
  testing::PdfBuilder b;
  b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
  std::string root_kids = "100 0 R ";
  // The empty nodes take the numbers 10000 to 19993, clear of 1 to 8 for the catalog, root and
  // middle nodes and of 100 for the page.
  uint32_t next = 10000;
  std::vector<std::string> middle(6);
  for (int n = 0; n < 9994; ++n) {
    // Deals the nodes out in turn. 9,994 is 6 times 1,665 plus 4, so the first four middle nodes
    // get 1,666 kids and the other two 1,665.
    middle[n % 6] += std::to_string(next) + " 0 R ";
    // With no kids and a count of 0, these nodes add to the number of nodes but not to the number
    // of pages, so the root's /Count of 1 stays correct.
    b.object(next++, "<< /Type /Pages /Kids [] /Count 0 >>");
  }
  for (uint32_t m = 0; m < 6; ++m) {
    // The middle nodes are objects 3 to 8, listed in the root after page 100.
    root_kids += std::to_string(3 + m) + " 0 R ";
    b.object(3 + m, "<< /Type /Pages /Kids [" + middle[m] + "] /Count 0 >>");
  }
  // Written after the loop because only then does root_kids hold all six middle nodes. The objects
  // need not be added in the order of their numbers.
  b.object(2, "<< /Type /Pages /Kids [" + root_kids + "] /Count 1 >>");
  b.object(100, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 10 10] >>");
  b.finish_classic("/Root 1 0 R");
  PDFDocument doc = text_test::load_test_pdf(b.text());
  std::vector<uint32_t> pages{100};
  CodedStatus status = validate_retained_data(doc, pages);
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error().message, kTooManyPageNodes);
}

// A TrueType program of one empty glyph, with `padding` bytes in an extra table.
std::string small_truetype(size_t padding = 0) {
  testing::SfntBuilder b;
  b.head(1000).maxp(1).metrics(1, {500});
  // Two 16-bit offsets, both 0. A glyph's length is the difference between its offset and the next
  // one, so the single glyph has no outline and the empty glyf table fits.
  b.tables["loca"] = Bytes{0, 0, 0, 0};
  b.tables["glyf"] = Bytes{};
  // Extra bytes in a table of their own leave the font readable while its decoded size grows.
  // Being zeros, they deflate to very little, which keeps the test file small.
  if (padding) b.tables["zpad"] = Bytes(padding, 0);
  Bytes font = b.build();
  return std::string(font.begin(), font.end());
}

// Compresses into the zlib format that FlateDecode reads.
std::string deflated(const std::string& data) {
  // Has two roles: compress reads it as the room in the buffer and then sets it to the bytes
  // written. compressBound gives a size that is enough for data of this length.
  uLongf size = compressBound(static_cast<uLong>(data.size()));
  std::string out(size, '\0');
  compress(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(data.data()),
           static_cast<uLong>(data.size()));
  // Cuts off the unused rest of the buffer, which would otherwise end up as zero bytes inside the
  // PDF stream.
  out.resize(size);
  return out;
}

// Embedded programs must read as fonts, each at most 33,554,432 bytes decoded and
// 104,857,600 in all.
TEST(Admission, EmbeddedFontPrograms) {
  struct Program {
    // The descriptor key that holds the program: FontFile2 for TrueType, FontFile3 for a compact
    // font.
    const char* key;
    std::string stream;  // "DICT|DATA"
  };
  // Turns the programs into PDF objects and the matching resource entries. Each program needs a
  // chain of three: the font, its descriptor and the stream with the program. The entries are
  // returned as text to put inside a /Font dictionary beside /F1.
  auto font_objects = [](const std::vector<Program>& programs) {
    std::vector<Obj> objects;
    std::string fonts;
    for (size_t i = 0; i < programs.size(); ++i) {
      // Three numbers per program: the first uses 40, 41 and 42, the second 43, 44 and 45. The
      // names start at /F2 because /F1 is the page's own font.
      auto n = static_cast<uint32_t>(40 + 3 * i);
      std::string name = "/F" + std::to_string(2 + i);
      fonts += name + " " + std::to_string(n) + " 0 R ";
      objects.push_back({n,
                         "<< /Type /Font /Subtype /TrueType /BaseFont /AAAAAA+Small /FirstChar 65 /LastChar 65 "
                         "/Widths [500] /FontDescriptor " +
                             std::to_string(n + 1) + " 0 R >>"});
      objects.push_back({n + 1,
                         "<< /Type /FontDescriptor /FontName /AAAAAA+Small /Flags 32 /FontBBox [0 0 500 700] "
                         "/ItalicAngle 0 /Ascent 700 /Descent 0 /CapHeight 700 /StemV 80 /" +
                             std::string(programs[i].key) + " " + std::to_string(n + 2) + " 0 R >>"});
      objects.push_back({n + 2, "stream:" + programs[i].stream});
    }
    return std::make_pair(objects, fonts);
  };
  const std::string font = small_truetype();
  // One such program decodes to a little over 27,000,000 bytes, which is below the limit of
  // 33,554,432 for one. Three come to about 81,000,000 and would fit the total; the fourth brings
  // it to about 108,000,000, above 104,857,600.
  const std::string padded = deflated(small_truetype(27000000));
  // The oversized program has 33,554,433 zero bytes, one more than allowed. It is no font either,
  // yet the sentence expected is the one about size, so the limit has to be applied before the
  // bytes are parsed. The compact font has a plausible header followed by text, which shows that
  // the first bytes alone are not enough to pass.
  const struct Case {
    const char* what;
    std::vector<Program> programs;
    const char* sentence;  // nullptr: admitted
  } cases[] = {
      {"a TrueType program", {{"FontFile2", "/Length1 " + std::to_string(font.size()) + "|" + font}}, nullptr},
      {"a compressed one", {{"FontFile2", "/Filter /FlateDecode|" + deflated(font)}}, nullptr},
      {"bytes that are no font", {{"FontFile2", "|not a font at all"}}, kMalformedFont},
      {"a compact font that is not one", {{"FontFile3", "/Subtype /Type1C|\x01\x00\x04\x02garbage"}}, kMalformedFont},
      {"a stream that does not decode", {{"FontFile2", "/Filter /FlateDecode|not deflated"}}, kMalformedFont},
      {"one program over 33,554,432 bytes",
       {{"FontFile2", "/Filter /FlateDecode|" + deflated(std::string(33554433, '\0'))}},
       kNestedResourceData},
      {"four of 27,000,000 bytes: over 104,857,600 in all",
       {{"FontFile2", "/Filter /FlateDecode|" + padded},
        {"FontFile2", "/Filter /FlateDecode|" + padded},
        {"FontFile2", "/Filter /FlateDecode|" + padded},
        {"FontFile2", "/Filter /FlateDecode|" + padded}},
       kNestedResourceData},
  };
  for (const Case& c : cases) {
    auto [objects, fonts] = font_objects(c.programs);
    // The page shows text only in /F1; the embedded fonts are merely listed in its resources. They
    // must be checked all the same, because they stay in the file.
    PDFDocument doc = text_test::load_test_pdf(
        text_test::test_pdf({page_with(kText, "/Font << /F1 10 0 R " + fonts + ">>")}, objects));
    std::vector<uint32_t> pages{100};
    CodedStatus checked = validate_retained_data(doc, pages);
    if (!c.sentence) {
      EXPECT_TRUE(checked.ok()) << c.what << ": " << checked.error().message;
      continue;
    }
    ASSERT_FALSE(checked.ok()) << c.what;
    EXPECT_EQ(checked.error().code, FailureCode::Unsupported) << c.what;
    EXPECT_EQ(checked.error().message, c.sentence) << c.what;
  }
}

// With any shading, page boxes, turns and units and every form's box and matrix must be
// usable; without one they are not this check's to judge.
TEST(Admission, GradientGeometry) {
  // An axial shading inside a pattern, written as a full resource dictionary without a font. A row
  // that adds it to a page turns the geometry check on.
  const std::string shading =
      "/Pattern << /P0 << /PatternType 2 /Shading << /ShadingType 2 /ColorSpace /DeviceRGB /Coords [0 0 50 0] "
      "/Function << /FunctionType 2 /Domain [0 1] /C0 [0 0 0] /C1 [1 1 1] /N 1 >> >> >> >>";
  // Selects the pattern and fills a square with it, so the gradient is really used and not just
  // listed.
  const std::string paint = "/Pattern cs /P0 scn 0 0 50 50 re f";
  // The matrix has the determinant 1 * 0 - 0 * 2 = 0. A point (x, y) goes to (x + 2y, 0), so the
  // whole form falls onto a line and the matrix can't be inverted.
  const Obj flat_form{31, "stream:/Type /XObject /Subtype /Form /BBox [0 0 50 50] /Matrix [1 0 2 0 0 0]|0 0 5 5 re f"};
  // The turn of 45 degrees and the flattened form appear twice, with and without a gradient. The
  // geometry is the same in both rows of a pair, so the different outcome can come only from the
  // shading. A page's Rotate has to be a multiple of 90, and the empty crop box leaves no area to
  // show.
  const struct Case {
    const char* what;
    TestPage page;
    std::vector<Obj> objects;
    const char* sentence;
  } cases[] = {
      {"a gradient on a plain page", page_with(paint, shading), {}, nullptr},
      {"a turn of 45 degrees", page_with(paint, shading, "/MediaBox [0 0 200 100] /Rotate 45"), {}, kGradientGeometry},
      {"a turn of 45 degrees without a gradient",
       page_with(kText, "/Font << /F1 10 0 R >>", "/MediaBox [0 0 200 100] /Rotate 45"),
       {},
       nullptr},
      {"a unit of 2,000", page_with(paint, shading, "/MediaBox [0 0 200 100] /UserUnit 2000"), {}, kGradientGeometry},
      {"an empty crop box",
       page_with(paint, shading, "/MediaBox [0 0 200 100] /CropBox [0 0 0 0]"),
       {},
       kGradientGeometry},
      {"a form whose matrix flattens it",
       page_with(paint + " /Fm1 Do", shading + " /XObject << /Fm1 31 0 R >>"),
       {flat_form},
       kGradientGeometry},
      {"the same form without a gradient", page_with("/Fm1 Do", "/XObject << /Fm1 31 0 R >>"), {flat_form}, nullptr},
  };
  for (const Case& c : cases) {
    PDFDocument doc = text_test::load_test_pdf(text_test::test_pdf({c.page}, c.objects));
    std::vector<uint32_t> pages{100};
    CodedStatus checked = validate_retained_data(doc, pages);
    if (!c.sentence) {
      EXPECT_TRUE(checked.ok()) << c.what << ": " << checked.error().message;
      continue;
    }
    ASSERT_FALSE(checked.ok()) << c.what;
    // The bad turn, unit, box and matrix share one sentence, so `what` in the message is needed to
    // tell which row failed.
    EXPECT_EQ(checked.error().message, c.sentence) << c.what;
  }
}

// The content bound holds for the document: two forms of 60,000,000 bytes each (one per
// page) are too much together, though either page alone passes.
TEST(Admission, ContentBytesOfTheDocument) {
  // Spaces only separate tokens in content, so the stream is valid and draws nothing. It decodes
  // to 60,000,000 bytes but takes little room in the file, and it can be refused only for its
  // size.
  const std::string blank = deflated(std::string(60000000, ' '));
  std::vector<Obj> objects;
  std::vector<TestPage> pages;
  for (uint32_t i = 0; i < 2; ++i) {
    // Objects 31 and 32 are separate streams with equal data. With a single form drawn by both
    // pages, the test would not show whether the bytes of different streams are added up.
    objects.push_back({31 + i, "stream:/Type /XObject /Subtype /Form /BBox [0 0 10 10] /Filter /FlateDecode|" + blank});
    pages.push_back(page_with("/Fm0 Do", "/XObject << /Fm0 " + std::to_string(31 + i) + " 0 R >>"));
  }
  PDFDocument doc = text_test::load_test_pdf(text_test::test_pdf(pages, objects));
  std::vector<uint32_t> one{100}, both{100, 101};
  // The document is the same in both calls and only the list of pages differs. 60,000,000 bytes
  // pass here and 120,000,000 are refused below, so the total has to run on from one page to the
  // next and not start again at each.
  EXPECT_TRUE(validate_retained_data(doc, one).ok());
  CodedStatus checked = validate_retained_data(doc, both);
  ASSERT_FALSE(checked.ok());
  EXPECT_EQ(checked.error().message, kContentTooLarge);
}

}  // namespace
}  // namespace tarvik::redaction
