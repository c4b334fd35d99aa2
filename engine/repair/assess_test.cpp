// The safety assessment: refusals, limits, census, page records, and their comparison.
#include <gtest/gtest.h>

#include <cmath>

#include "parser/load.h"
#include "platform/platform.h"
#include "repair/test_support.h"

namespace tarvik::repair_test {
namespace {

using testing::PdfBuilder;

// A failed load is recorded by EXPECT_TRUE without ending the test, so the caller goes on with an
// empty document and later checks in that test may fail too.
PDFDocument load(const std::string& pdf) {
  auto d = load_document(as_bytes(pdf));
  EXPECT_TRUE(d.ok());
  return d.ok() ? std::move(d).value() : PDFDocument();
}

// `pages` pages with the given page entries; `catalog_extra` into the catalog; further
// objects from 100 on.
std::string document(int pages, const std::string& page_extra = "/MediaBox [0 0 100 200]",
                     const std::string& catalog_extra = "", const std::vector<std::string>& objects = {}) {
  PdfBuilder b;
  b.object(1, "<< /Type /Catalog /Pages 2 0 R " + catalog_extra + " >>");
  std::string kids;
  // Page i is object 1000 + i, and the same numbers are used below when the page objects are
  // written. Extra objects start at 100, so a caller can pass at most 900 before their numbers run
  // into the pages.
  for (int i = 0; i < pages; ++i) kids += std::to_string(1000 + i) + " 0 R ";
  b.object(2, "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages) + " >>");
  for (size_t i = 0; i < objects.size(); ++i) b.object(100 + static_cast<uint32_t>(i), objects[i]);
  for (int i = 0; i < pages; ++i) b.object(1000 + i, "<< /Type /Page /Parent 2 0 R " + page_extra + " >>");
  b.finish_classic("/Root 1 0 R");
  return b.text();
}

// With `text` left null the page text comes from the engine itself, which EnginePageText relies
// on; PageText passes its own functions to control the exact text.
EngineResult<RepairAssessment> assess(const std::string& pdf, PageTextSource text = nullptr) {
  PDFDocument doc = load(pdf);
  return assess_repair(doc, doc.encrypted, text);
}

// Flattens an outcome into one string so that tables of cases can compare passes and refusals
// alike: "passes", or the reason, a colon and the message.
std::string refusal(const std::string& pdf) {
  auto r = assess(pdf);
  if (r.ok()) return "passes";
  return reason_of(r.error()) + ": " + r.error().message;
}

TEST(RepairAssess, PageLimit) {
  EXPECT_TRUE(assess(document(500)).ok());
  // The limit is inclusive: 500 pages pass and 501 are the first to be refused, with the actual
  // count in the message.
  EXPECT_EQ(refusal(document(501)), "REPAIR_LIMIT: This PDF has 501 pages; safe repair is limited to 500 pages.");
  EXPECT_EQ(assess(document(501)).error().code, JobErrorCode::LIMIT_EXCEEDED);
}

TEST(RepairAssess, SignedCertifiedAndXfa) {
  const std::string sig =
      "SIGNED_PDF: Digitally signed or certified PDFs cannot be rewritten by repair because "
      "rewriting invalidates signatures.";
  struct Case {
    std::string catalog;
    std::string expected;
  };
  // The SigFlags rows show that the lowest bit decides: 3 and 1 have it set and are refused, while
  // 0 and 4 (binary 100) pass. The real 1.5 is refused as well, so a value that is not an integer
  // doesn't slip by as unsigned.
  const Case cases[] = {
      {"/AcroForm << /Fields [] /SigFlags 3 >>", sig},
      {"/AcroForm << /Fields [] /SigFlags 1 >>", sig},
      {"/AcroForm << /Fields [] /SigFlags 1.5 >>", sig},
      {"/AcroForm << /Fields [] /SigFlags 0 >>", "passes"},
      {"/AcroForm << /Fields [] /SigFlags 4 >>", "passes"},
      {"/Perms << /DocMDP << /Type /Sig >> >>", sig},
      {"/Perms << /UR3 100 0 R >>", sig},
      {"/AcroForm << /Fields [] /XFA [(x) 100 0 R] >>",
       "XFA_PDF: XFA form PDFs are not supported by verified PDF repair."},
  };
  // Object 100 is a plain dictionary here, so a refusal in these rows comes from the catalog entry
  // alone and not from a signature dictionary found elsewhere.
  for (const Case& c : cases)
    EXPECT_EQ(refusal(document(1, "/MediaBox [0 0 100 200]", c.catalog, {"<< /Some (value) >>"})), c.expected)
        << c.catalog;
  // A signature dictionary anywhere in the graph.
  EXPECT_EQ(
      refusal(document(1, "/MediaBox [0 0 1 1]", "/X 100 0 R", {"<< /Type /Sig /Filter /Adobe.PPKLite >>"})),
      "SIGNED_PDF: Digitally signed PDFs cannot be rewritten by repair because rewriting invalidates signatures.");
  // This dictionary has no Type, and nothing refers to object 100. ByteRange together with
  // Contents is enough to count as a signature, and the scan must cover objects that can't be
  // reached from the catalog.
  EXPECT_EQ(
      refusal(document(1, "/MediaBox [0 0 1 1]", "", {"<< /ByteRange [0 1 2 3] /Contents <00> >>"})),
      "SIGNED_PDF: Digitally signed PDFs cannot be rewritten by repair because rewriting invalidates signatures.");
}

// Two sources of refusal are told apart by their message: entries in the catalog give the generic
// text, while actions found in other objects name the kind of action.
TEST(RepairAssess, ScriptsAndActions) {
  const std::string generic = "ACTIVE_PDF: PDFs with embedded scripts or automatic actions are refused by safe repair.";
  struct Case {
    std::string catalog;
    std::string object;
    std::string expected;
  };
  // Near misses mark the boundaries. A URI action passes under a link's A entry but is refused
  // under the catalog's AA, a JS key counts once the dictionary is typed as an Action but not on
  // its own, and an AA dictionary is refused even when empty. Object 100 is not linked from any
  // page, so these rows also depend on the scan of the whole object table.
  const Case cases[] = {
      {"/OpenAction << /S /JavaScript /JS (app.alert(1)) >>", "(x)", generic},
      {"/Names << /JavaScript << /Names [] >> >>", "(x)", generic},
      {"/AA << /WC << /S /URI /URI (x) >> >>", "(x)", generic},
      {"", "<< /Type /Annot /Subtype /Link /A << /S /URI /URI (http://example.invalid/) >> >>", "passes"},
      {"", "<< /Type /Annot /Subtype /Link /A << /S /Launch /F (calc) >> >>",
       "ACTIVE_PDF: PDFs with Launch actions are refused by safe repair."},
      {"", "<< /Type /Action /JS (x) >>", "ACTIVE_PDF: PDFs with JavaScript actions are refused by safe repair."},
      {"", "<< /JS (not an action) >>", "passes"},
      {"", "<< /S /SubmitForm /F (x) >>", "ACTIVE_PDF: PDFs with SubmitForm actions are refused by safe repair."},
      {"", "<< /Subtype /Widget /AA << >> >>",
       "ACTIVE_PDF: PDFs with additional-actions dictionaries are refused by safe repair."},
  };
  for (const Case& c : cases)
    EXPECT_EQ(refusal(document(1, "/MediaBox [0 0 1 1]", c.catalog, {c.object})), c.expected) << c.catalog << c.object;
}

TEST(RepairAssess, PageBoxes) {
  auto ok = assess(document(1, "/MediaBox [0 0 15000 15000]"));
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ(ok->pages[0].width, 15000);
  // Area is what separates the two boxes: 15000 x 15000 is 225 million square units and passes,
  // 20000 x 20000 is 400 million and is refused.
  EXPECT_EQ(refusal(document(1, "/MediaBox [0 0 20000 20000]")),
            "REPAIR_LIMIT: A page of this PDF is too large to verify in memory.");

  auto rotated = assess(document(1, "/MediaBox [0 0 842 595.2826] /Rotate 90"));
  ASSERT_TRUE(rotated.ok());
  // Rotate 90 swaps the sides, so the box's height of 595.2826 becomes the width, rounded to three
  // decimals as 595.283. The exact comparison works because the recorded value is already rounded.
  EXPECT_EQ(rotated->pages[0].width, 595.283);
  EXPECT_EQ(rotated->pages[0].height, 842);
  EXPECT_EQ(rotated->pages[0].x0, 0);
}

TEST(RepairAssess, CountStringChars) {
  struct Case {
    const char* content;
    uint64_t count;
  };
  // Hex strings count one per pair of digits, so 20 digits give 10 and the three digits of the
  // unclosed <abc give 1. An escaped parenthesis counts once and balanced inner ones count as
  // text: a, \), b, (, c, ), d make 7. Dictionary brackets and comments add nothing, and a string
  // cut off by the end of the data still counts what it holds.
  const Case cases[] = {
      {"BT (Hello) Tj ET", 5}, {"BT <48656C6C6F20576f726C> Tj ET", 10},
      {"<0102030405> Tj", 5},  {"<< /MCID 0 >> BDC (ab) Tj EMC", 2},
      {"(a\\)b(c)d) Tj", 7},   {"% (not text)\n(xy) Tj", 2},
      {"(unterminated", 12},   {"<abc", 1},
  };
  for (const Case& c : cases) EXPECT_EQ(count_string_chars(as_bytes(c.content)), c.count) << c.content;
  // The walk stops just past the cap.
  std::string huge = "(" + std::string(5000000, 'a') + ")";
  // Five million characters report as 2,000,001, one more than the cap of 2,000,000. A result
  // above the cap therefore means "too many" and is not a true count.
  EXPECT_EQ(count_string_chars(as_bytes(huge)), 2000001u);
}

TEST(RepairAssess, TooMuchTextOnAPage) {
  PdfBuilder b;
  b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
  b.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  b.object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 10 10] /Contents 4 0 R >>");
  // One character over the cap, written as a single string in the page's content stream, so the
  // count is taken from the content and not from extracted text.
  b.stream(4, "", "BT (" + std::string(2000001, 'x') + ") Tj ET");
  b.finish_classic("/Root 1 0 R");
  auto r = assess(b.text());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().code, JobErrorCode::LIMIT_EXCEEDED);
  EXPECT_EQ(r.error().message, "This page has too much text to process safely.");
  // This refusal has no short reason code: reason_of gives back the whole message, unlike the
  // REPAIR_LIMIT refusals.
  EXPECT_EQ(reason_of(r.error()), "This page has too much text to process safely.");
}

std::string long_text(const PDFDocument&, uint64_t) { return std::string(1000001, 'x'); }
// Page 0 mixes ASCII blanks, tabs and line ends with a no-break space and an em space in UTF-8, so
// collapsing must know Unicode white space and also trim both ends. Any other page gives one
// four-byte character.
std::string spaced_text(const PDFDocument&, uint64_t index) {
  return index == 0 ? "  Hello\xC2\xA0\xE2\x80\x83 world\n\n\tagain " : "\xF0\x9F\x98\x80";
}

TEST(RepairAssess, PageText) {
  auto r = assess(document(2), spaced_text);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->pages[0].text, "Hello world again");
  EXPECT_EQ(r->pages[1].text, "\xF0\x9F\x98\x80");
  // "Hello world again" is 17 units after collapsing, and the single character of page 1 adds 2,
  // as in UTF-16.
  EXPECT_EQ(r->text_units, 17u + 2u);  // a character above U+FFFF counts twice

  // The text limit applies to the sum over the pages: two pages of 1,000,001 characters make
  // 2,000,002 and are refused, while one such page passes.
  EXPECT_EQ(assess(document(2), long_text).error().message, "This PDF contains too much text to verify in memory.");
  EXPECT_TRUE(assess(document(1), long_text).ok());
}

// Pages showing `texts` in Helvetica, one page each.
std::string text_pages(const std::vector<std::string>& texts) {
  PdfBuilder b;
  b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
  std::string kids;
  // Page i is object 10 + 2i and its content stream the next number, so page 0 uses 10 and 11,
  // page 1 uses 12 and 13. Font object 3 is shared by all pages and stays below that range.
  for (size_t i = 0; i < texts.size(); ++i) kids += std::to_string(10 + 2 * i) + " 0 R ";
  b.object(2, "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(texts.size()) + " >>");
  b.object(3, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
  for (size_t i = 0; i < texts.size(); ++i) {
    const uint32_t n = static_cast<uint32_t>(10 + 2 * i);
    b.object(n,
             "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 300] /Resources << /Font << /F1 3 0 R >> >> "
             "/Contents " +
                 std::to_string(n + 1) + " 0 R >>");
    b.stream(n + 1, "", texts[i]);
  }
  b.finish_classic("/Root 1 0 R");
  return b.text();
}

TEST(RepairAssess, EnginePageText) {
  // Lines of the structured text, white space collapsed; a page that shows nothing, and one
  // whose content cannot be walked, read as empty.
  const std::string pdf = text_pages({
      "BT /F1 12 Tf 20 250 Td (Hello   world) Tj 0 -20 Td (second line) Tj ET",
      "",
      "BT /F1 12 Tf 20 250 Td <C9> Tj ET",
  });
  auto r = assess(pdf);
  ASSERT_TRUE(r.ok()) << r.error().message;
  ASSERT_EQ(r->pages.size(), 3u);
  EXPECT_EQ(r->pages[0].text, "Hello world second line");
  EXPECT_EQ(r->pages[1].text, "");
  // Byte C9 is É in WinAnsiEncoding, which becomes two bytes in UTF-8 but counts as one text unit.
  EXPECT_EQ(r->pages[2].text, "\xC3\x89");
  // "Hello world second line" gives 23 units, the empty page 0 and the É 1.
  EXPECT_EQ(r->text_units, 24u);

  PDFDocument doc = load(pdf);
  // page_text_at keeps the run of blanks and ends each line with a line feed; collapsing to single
  // spaces happens later, in the assessment.
  EXPECT_EQ(page_text_at(doc, 0), "Hello   world\nsecond line\n");
  EXPECT_EQ(page_text_at(doc, 3), "");  // past the last page
}

// The objects overlap on purpose, so that each total shows what it counts and what it leaves out.
TEST(RepairAssess, Census) {
  auto r = assess(
      document(1, "/MediaBox [0 0 10 10] /Annots [100 0 R 101 0 R 102 0 R 999 0 R]",
               "/AcroForm << /Fields [101 0 R 103 0 R] >> /StructTreeRoot 104 0 R "
               "/Names << /EmbeddedFiles << /Kids [106 0 R] >> >>",
               {"<< /Type /Annot /Subtype /Text /Rect [0 0 1 1] >>",
                "<< /Type /Annot /Subtype /Widget /FT /Tx /T (a) /Rect [0 0 1 1] >>",
                "<< /Type /Annot /Subtype /Widget /FT /Tx /T (b) /Rect [0 0 1 1] >>",
                "<< /FT /Tx /T (parent) /Kids [102 0 R 105 0 R] >>", "<< /Type /StructTreeRoot /K 105 0 R >>",
                "<< /Type /StructElem /S /P /P 104 0 R >>", "<< /Names [(one) 107 0 R (two) 107 0 R (one) 107 0 R] >>",
                "<< /Type /Filespec /F (x.txt) >>"}));
  ASSERT_TRUE(r.ok()) << r.error().message;
  const JsonValue c = census_json(r->census);
  // Widgets are counted apart from other annotations, so 100 is the one annotation, 101 and 102
  // are the widgets, and the missing 999 adds nothing. Form fields are 101 and 103 plus the kids
  // of 103, which are 102 and 105, giving 4. Object 105 is thus both a field and the one structure
  // element. Embedded files go by distinct name: "one" appears twice, so three entries give 2,
  // although they share a file specification.
  EXPECT_EQ(c.serialize(),
            "{\"pages\":1,\"annotations\":1,\"widgets\":2,\"formFields\":4,\"structureElements\":1,"
            "\"embeddedFiles\":2,\"tagged\":true,\"metadata\":false}");
}

// Zeros compress extremely well, so the test can hold a very large decoded size in a small stream.
Bytes zeros_deflated(size_t n) {
  Bytes zeros(n, 0);
  return platform::deflate_zlib_stream(ByteView(zeros), 9);
}

TEST(RepairAssess, GraphLimits) {
  // More than 100,000 distinct objects.
  {
    PDFDocument doc = load(document(1));
    // Nothing refers to these integers, so the limit has to count the objects in the document's
    // table and not just those reached from the catalog.
    for (uint32_t n = 2000; n < 2000 + 100001; ++n) insert_object(doc, n, PDFObject::integer(n));
    auto r = assess_repair(doc, false);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message, "This PDF has too many objects to repair safely.");
  }
  // More than 500,000 visits.
  {
    PDFDocument doc = load(document(1));
    // One indirect object with 500,001 direct elements stays far below the object limit, which
    // shows that visits count nested values too.
    Array big(500001, PDFObject::integer(1));
    insert_object(doc, 5000, PDFObject::array(std::move(big)));
    auto r = assess_repair(doc, false);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message, "This PDF object graph is too complex to verify safely.");
  }
  // More than 256 MiB of decoded stream data.
  {
    PDFDocument doc = load(document(1));
    Bytes bomb = zeros_deflated(100000000);
    // Each stream decodes to 100,000,000 bytes, below the limit of 268,435,456; only the sum of
    // three, 300,000,000, passes it. The streams hold identical data, and each must still count in
    // full.
    for (uint32_t n = 6000; n < 6003; ++n) {
      Dict d;
      d.push_back({"Filter", PDFObject::name("FlateDecode")});
      insert_object(doc, n, PDFObject::stream(std::move(d), StreamData(bomb)));
    }
    auto r = assess_repair(doc, false);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message, "This PDF decodes to too many stream bytes to repair safely in memory.");
    EXPECT_EQ(reason_of(r.error()), "REPAIR_LIMIT");
  }
}

TEST(RepairAssess, EncryptedAndWithoutCatalogOrPages) {
  PDFDocument doc = load(document(1));
  // The document itself is not encrypted. The refusal follows from the argument, so a caller has
  // to pass the true state, as the assess helper does with doc.encrypted.
  EXPECT_EQ(reason_of(assess_repair(doc, true).error()), "ENCRYPTED_PDF");
  PDFDocument no_root = load(document(1));
  // The trailer is cleared after loading, which takes away the Root entry while the objects stay
  // in place.
  no_root.trailer.clear();
  EXPECT_EQ(assess_repair(no_root, false).error().message, "This PDF has no readable document catalog.");
  EXPECT_EQ(refusal(document(0)), "CORRUPT_PDF: This PDF has no readable pages.");
}

TEST(RepairAssess, Comparison) {
  RepairAssessment a;
  a.census.pages = 2;
  a.pages = {{0, 0, 100, 200, "one"}, {0, 0, 100, 200, "two"}};
  RepairAssessment b = a;
  EXPECT_TRUE(compare_repair_assessments(a, b).ok());

  // The pages are still equal here, so the census difference alone must fail the comparison, with
  // a message of its own.
  b.census.pages = 3;
  EXPECT_EQ(compare_repair_assessments(a, b).error().message,
            "Page count changed after rebuilding the cross-reference table.");
  b = a;
  // Messages number pages from 1, so a change at index 1 is reported as page 2.
  b.pages[1].text = "tw0";
  auto e = compare_repair_assessments(a, b).error();
  EXPECT_EQ(e.message, "Page 2: text or rendered pixels changed after rebuilding the PDF.");
  EXPECT_EQ(reason_of(e), "UNVERIFIED_REPAIR");
  EXPECT_EQ(e.code, JobErrorCode::DAMAGED);
  b = a;
  // There is no tolerance: 0.001, the smallest step left after sizes are rounded to three
  // decimals, already counts as a change. A size difference is reported with the same message as a
  // text difference.
  b.pages[0].height = 200.001;
  EXPECT_EQ(compare_repair_assessments(a, b).error().message,
            "Page 1: text or rendered pixels changed after rebuilding the PDF.");
  // The NaN is set before the copy, so both sides hold the same value and the comparison must
  // still fail. A size that could not be computed can't pass as verified.
  a.pages[0].width = std::nan("");
  b = a;
  EXPECT_FALSE(compare_repair_assessments(a, b).ok());  // NaN is never equal
}

}  // namespace
}  // namespace tarvik::repair_test
