/*
 * Runs the admission check on small PDFs built in memory and compares its notices, page numbers,
 * hidden text or refusal sentence with the expected ones. The check edits the document it is
 * given, so a case that runs it loads a document of its own and starts with a new
 * RedactionSession. Reading the page with hidden characters included, before and after, shows what
 * was cut out; one test also writes the file and searches it as qpdf unpacks it. The last test
 * leaves admission aside and follows hidden text from hidden_form_text into final_leak_scan.
 */
#include <gtest/gtest.h>

#include <unistd.h>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "parser/load.h"
#include "redaction/admission.h"
#include "redaction/field_planner.h"
#include "redaction/font_maps.h"
#include "redaction/leak_scan.h"
#include "structured_text/structured_text.h"
#include "structured_text/test_pages.h"
#include "testing/pdf_builder.h"
#include "writer/writer.h"

namespace tarvik::redaction {
namespace {

using text_test::TestPage;

// The file qpdf writes in its readable form (streams decoded), or empty without qpdf.
std::string qpdf_qdf(const Bytes& pdf) {
  // mkstemp writes the chosen name over the six X characters, so this has to be a writable array
  // and not a pointer to a literal.
  char name[] = "/tmp/admission-XXXXXX";
  int fd = mkstemp(name);
  if (fd < 0) return {};
  // A short write counts as a failure: qpdf is then not run and the result stays empty.
  bool written = write(fd, pdf.data(), pdf.size()) == static_cast<ssize_t>(pdf.size());
  close(fd);
  // Stays empty when a step fails. The caller searches for "(Kept)" first, so an empty result
  // fails the test instead of passing as a file without "Secret".
  std::string out;
  if (written) {
    // The lone "-" sends qpdf's output to the pipe read below. Object streams are disabled so that
    // each object is written in plain view of a text search.
    std::string command = std::string("qpdf --qdf --object-streams=disable ") + name + " - 2>/dev/null";
    if (FILE* p = popen(command.c_str(), "r")) {
      char buf[4096];
      size_t n;
      while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
      pclose(p);
    }
  }
  unlink(name);
  return out;
}

// Gives one string per text line, joined from its characters, clipped and off-page ones included.
// `page` is an object number and must name a page that exists, because the result of doc.get is
// dereferenced at once. A failed read gives an empty list, which matches none of the expectations
// here.
std::vector<std::string> hidden_text(const PDFDocument& doc, uint32_t page) {
  StructuredTextOptions options;
  options.include_hidden = true;
  auto text = StructuredTextReader(doc, options).read(*doc.get(page)->entries());
  std::vector<std::string> out;
  if (!text.ok()) return out;
  for (const TextLine& line : text->lines) {
    std::string s;
    for (const std::string& c : line.chars) s += c;
    out.push_back(s);
  }
  return out;
}

// Text off the page and text a clip hides are cut out with the off-page notice; text on
// the page stays.
TEST(AdmissionCheck, OffPageAndClippedText) {
  // Without qpdf the search for "(Kept)" would fail for a reason that has nothing to do with
  // admission, so the test is skipped.
  if (std::system("command -v qpdf >/dev/null 2>&1") != 0) GTEST_SKIP() << "qpdf is not installed";
  struct Case {
    const char* what;
    // In the first case six characters of size 10 start at x = -500 and end well left of x = 0. In
    // the second the clip covers x 150 to 160 and y 0 to 10, while the text starts at (20, 80), so
    // no part of it is painted.
    std::string content;
  } cases[] = {
      {"text at x = -500", "BT /F1 10 Tf 20 50 Td (Kept) Tj ET BT /F1 10 Tf -500 50 Td (Secret) Tj ET"},
      {"text under a clip that hides it",
       "BT /F1 10 Tf 20 50 Td (Kept) Tj ET q 150 0 10 10 re W n BT /F1 10 Tf 20 80 Td (Secret) Tj ET Q"},
  };
  for (const Case& c : cases) {
    TestPage page;
    page.content = c.content;
    PDFDocument doc = text_test::load_test_pdf(text_test::test_pdf({page}));
    // Both strings must be readable before the check; otherwise the missing "Secret" further down
    // would prove nothing.
    EXPECT_EQ(hidden_text(doc, 100), (std::vector<std::string>{"Kept", "Secret"})) << c.what;
    RedactionSession session;
    std::vector<uint32_t> pages{100};
    auto admitted = admit_for_redaction(doc, pages, {}, session);
    ASSERT_TRUE(admitted.ok()) << c.what << ": " << admitted.error().message;
    // Comparing the whole list also shows that no form-field or Unicode map notice was added.
    EXPECT_EQ(admitted->notices, (std::vector<std::string>{kOffPageNotice})) << c.what;
    // Page numbers count from 1: the page at index 0 of `pages` is reported as 1.
    EXPECT_EQ(admitted->off_page_pages, (std::vector<size_t>{1})) << c.what;
    EXPECT_EQ(hidden_text(doc, 100), (std::vector<std::string>{"Kept"})) << c.what;
    WriteOptions write;
    // Objects that nothing refers to any more are left out, so the search covers what a saved
    // result would hold.
    write.garbage_collect = true;
    auto bytes = write_document(doc, write);
    ASSERT_TRUE(bytes.ok());
    std::string qdf = qpdf_qdf(*bytes);
    // The parentheses pin the kept text to a whole PDF string. "Secret" is searched without them,
    // so it is also found inside a longer string.
    EXPECT_NE(qdf.find("(Kept)"), std::string::npos) << c.what;
    EXPECT_EQ(qdf.find("Secret"), std::string::npos) << c.what;
  }
}

// A page whose text is all on it: admitted with no notice, unchanged.
TEST(AdmissionCheck, NothingToRemove) {
  TestPage page;
  page.content = "BT /F1 10 Tf 20 50 Td (Kept) Tj ET";
  PDFDocument doc = text_test::load_test_pdf(text_test::test_pdf({page}));
  RedactionSession session;
  std::vector<uint32_t> pages{100};
  auto admitted = admit_for_redaction(doc, pages, {}, session);
  ASSERT_TRUE(admitted.ok()) << admitted.error().message;
  // Empty lists mean that no step had anything to report, since field, map and off-page notices
  // all go into this one list.
  EXPECT_TRUE(admitted->notices.empty());
  EXPECT_TRUE(admitted->off_page_pages.empty());
  EXPECT_EQ(hidden_text(doc, 100), (std::vector<std::string>{"Kept"}));
}

// A refusal of the retained data ends the check with its sentence.
TEST(AdmissionCheck, RefusalEndsTheCheck) {
  TestPage page;
  // This text would be cut out by the off-page step. The retained data is validated before that
  // step, so the refusal has to be the one about the catalog's Extensions.
  page.content = "BT /F1 10 Tf -500 50 Td (Secret) Tj ET";
  PDFDocument doc =
      text_test::load_test_pdf(text_test::test_pdf({page}, {}, "/Extensions << /ADBE << /ExtensionLevel 3 >> >>"));
  RedactionSession session;
  std::vector<uint32_t> pages{100};
  auto admitted = admit_for_redaction(doc, pages, {}, session);
  ASSERT_FALSE(admitted.ok());
  EXPECT_EQ(admitted.error().code, FailureCode::Unsupported);
  EXPECT_EQ(admitted.error().message, kExtensions);
}

// Step 1: a page's content that other retained data also draws refuses before anything
// changes; two pages drawing their own contents pass.
TEST(AdmissionCheck, SharedPageContents) {
  TestPage first;
  first.content = "BT /F1 10 Tf 20 50 Td (One) Tj ET";
  TestPage second;
  second.content = "/Fm0 Do";
  // Object 200 is the first page's content stream, which the second page names here as a form to
  // draw. Rewriting the first page would then change what the second one shows.
  second.resources = "/XObject << /Fm0 200 0 R >>";
  PDFDocument doc = text_test::load_test_pdf(text_test::test_pdf({first, second}));
  std::vector<uint32_t> pages{100, 101};
  RedactionSession session;
  auto admitted = admit_for_redaction(doc, pages, {}, session);
  ASSERT_FALSE(admitted.ok());
  EXPECT_EQ(admitted.error().code, FailureCode::Unsupported);
  // The sharing check is the first step, so its sentence comes before any that the validation of
  // the retained data could give.
  EXPECT_EQ(admitted.error().message, kSharedContents);

  // Both pages have the same content bytes, but each has its own stream object. Sharing is a
  // matter of references to an object, not of equal data. Step 1 is called directly so that no
  // later step affects the result.
  PDFDocument plain = text_test::load_test_pdf(text_test::test_pdf({first, first}));
  EXPECT_TRUE(check_contents_unshared(plain, pages).ok());
}

// Step 11: every retained Unicode map parses strictly before the pages change; its notice
// comes before the off-page one.
TEST(AdmissionCheck, UnicodeMapsPlanned) {
  // A complete map with one-byte codes from 00 to FF and a single pair, code 41 to U+0041.
  const std::string good =
      "/CIDInit /ProcSet findresource begin 12 dict begin begincmap 1 begincodespacerange <00> <FF> "
      "endcodespacerange 1 beginbfchar <41> <0041> endbfchar endcmap CMapName currentdict /CMap defineresource pop "
      "end end";
  // usecmap takes entries over from another map, so what this one maps can't be told from its own
  // text. The strict parse refuses it.
  const std::string inherited = "/Base usecmap " + good;
  struct Case {
    const char* what;
    std::string map;
    std::vector<std::string> notices;  // empty: refused with the map sentence
  } cases[] = {
      {"a strict map", good, {kMapsRebuiltNotice, kOffPageNotice}},
      {"a map that inherits another", inherited, {}},
  };
  for (const Case& c : cases) {
    TestPage page;
    // The same letter is shown on the page and at x = -500, so an admitted case goes through both
    // the map step and the off-page step.
    page.content = "BT /F2 10 Tf 20 50 Td (A) Tj ET BT /F2 10 Tf -500 50 Td (A) Tj ET";
    page.resources = "/Font << /F2 11 0 R >>";
    // In a "stream:" object the text before the bar holds the dictionary entries and the text
    // after it the data. Object 12 has no entries of its own.
    PDFDocument doc = text_test::load_test_pdf(text_test::test_pdf(
        {page},
        {{11, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding /ToUnicode 12 0 R >>"},
         {12, "stream:|" + c.map}}));
    std::vector<uint32_t> pages{100};
    RedactionSession session;
    auto admitted = admit_for_redaction(doc, pages, {}, session);
    if (c.notices.empty()) {
      ASSERT_FALSE(admitted.ok()) << c.what;
      EXPECT_EQ(admitted.error().message, kUnicodeMapUnsafe) << c.what;
      continue;
    }
    ASSERT_TRUE(admitted.ok()) << c.what << ": " << admitted.error().message;
    // The vectors are compared in order, which pins the map notice before the off-page one.
    EXPECT_EQ(admitted->notices, c.notices) << c.what;
    EXPECT_TRUE(admitted->maps_planned) << c.what;
  }
}

// Step 10: forms drawn in appearances are read in form space; their text outside the
// form's box is kept for the final leak scan, and text that cannot be measured refuses.
TEST(AdmissionCheck, AppearanceFormText) {
  // 10^200 (content numbers have no exponent): two of them multiply past the largest double.
  const std::string huge = "1" + std::string(200, '0');
  struct Case {
    const char* what;
    // The form's box is [0 0 50 20]. "In" starts at x = 2 and fits; the second Td moves the line
    // start by 100, so "Outside" begins at x = 102 and is collected. In the last case the two
    // matrices multiply 10^200 by 10^200, which overflows to infinity.
    std::string content;
    std::vector<std::string> hidden;
    // A font missing from the resources makes the walk fall back to its default font. The visitor
    // refuses such a glyph, since its measurements would not be those of the real font.
    const char* sentence;  // nullptr: admitted
  } cases[] = {
      {"text inside the box", "BT /F1 10 Tf 2 5 Td (Inside) Tj ET", {}, nullptr},
      {"text beyond the box", "BT /F1 10 Tf 2 5 Td (In) Tj 100 0 Td (Outside) Tj ET", {"Outside"}, nullptr},
      {"text in a font the resources do not hold", "BT /F9 10 Tf 2 5 Td (Lost) Tj ET", {}, kUnmeasuredFormText},
      {"a glyph box that is not finite",
       huge + " 0 0 " + huge + " 0 0 cm BT /F1 10 Tf " + huge + " 0 0 " + huge + " 0 0 Tm (Far) Tj ET",
       {},
       kUnmeasuredFormGlyph},
  };
  for (const Case& c : cases) {
    TestPage page;
    page.content = "BT /F1 10 Tf 20 50 Td (Kept) Tj ET";
    page.entries = "/MediaBox [0 0 200 100] /Annots [41 0 R]";
    // Object 41 is the annotation and object 40 the form its normal appearance names. The
    // annotation's Rect plays no part in the result: glyphs are compared with BBox in the form's
    // own space.
    PDFDocument doc = text_test::load_test_pdf(text_test::test_pdf(
        {page},
        {{40, "stream:/Type /XObject /Subtype /Form /BBox [0 0 50 20] /Resources << /Font << /F1 10 0 R >> >>|" +
                  c.content},
         {41, "<< /Type /Annot /Subtype /Square /Rect [10 10 60 30] /AP << /N 40 0 R >> >>"}}));
    std::vector<uint32_t> pages{100};
    RedactionSession session;
    auto admitted = admit_for_redaction(doc, pages, {}, session);
    if (c.sentence) {
      ASSERT_FALSE(admitted.ok()) << c.what;
      EXPECT_EQ(admitted.error().message, c.sentence) << c.what;
      continue;
    }
    ASSERT_TRUE(admitted.ok()) << c.what << ": " << admitted.error().message;
    // A form with no text outside its box adds no entry, so the expected list is empty and does
    // not hold an empty string.
    EXPECT_EQ(admitted->hidden_texts, c.hidden) << c.what;
  }
}

// Text an appearance form draws outside its BBox is the hidden text the final leak scan
// tests; text inside it is not.
TEST(AdmissionCheck, HiddenTextOfAppearanceForms) {
  struct Case {
    const char* what;
    // The box is [0 0 100 20]. The second Td puts "Secret" at x = 202, past the right edge at 100;
    // a baseline at y = -40 lies below the lower edge at 0. The last case only fills a path, so no
    // glyph reaches the visitor.
    std::string content;
    std::vector<std::string> hidden;
  } cases[] = {
      {"inside", "BT /F1 10 Tf 2 5 Td (Kept) Tj ET", {}},
      {"beyond the right edge", "BT /F1 10 Tf 2 5 Td (Kept) Tj 200 0 Td (Secret) Tj ET", {"Secret"}},
      {"below the box", "BT /F1 10 Tf 2 -40 Td (Secret) Tj ET", {"Secret"}},
      {"no text", "0 0 10 10 re f", {}},
  };
  for (const Case& c : cases) {
    testing::PdfBuilder b;
    b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    b.object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 600 800] /Annots [4 0 R 8 0 R] >>");
    // Object 5 is both the normal appearance and the "On" state of the down appearance. Forms are
    // taken once by object number, so "Secret" is expected once and not twice.
    b.object(4, "<< /Type /Annot /Subtype /Square /Rect [100 100 200 120] /AP << /N 5 0 R /D << /On 5 0 R >> >> >>");
    b.stream(5, "/Type /XObject /Subtype /Form /BBox [0 0 100 20] /Resources << /Font << /F1 6 0 R >> >>", c.content);
    b.object(6, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
    b.object(8, "<< /Type /Annot /Subtype /Text /Rect [0 0 10 10] /AP 9 0 R >>");  // no dictionary
    // The second annotation's AP resolves to this number. That annotation is passed over, and the
    // text of object 5 must still be found.
    b.object(9, "7");
    b.finish_classic("/Root 1 0 R");
    auto loaded = load_document(ByteView(reinterpret_cast<const uint8_t*>(b.text().data()), b.text().size()));
    ASSERT_TRUE(loaded.ok()) << c.what;
    EXPECT_EQ(hidden_form_text(*loaded), c.hidden) << c.what;
    RemovedText record;
    // The scan looks for text recorded as removed. With "Secret" on record, it has to fail exactly
    // in the cases where the form hides that word.
    record.add_run("Secret");
    NeutralNames names;
    auto scanned = final_leak_scan(*loaded, record, names, hidden_form_text(*loaded));
    EXPECT_EQ(scanned.ok(), c.hidden.empty()) << c.what;
    if (!scanned.ok()) {
      // The message has to name the hidden text as the place of the find, which shows that the
      // list passed as the last argument was searched.
      EXPECT_NE(scanned.error().message.find("(hidden text)"), std::string::npos) << c.what;
    }
  }
}

}  // namespace
}  // namespace tarvik::redaction
