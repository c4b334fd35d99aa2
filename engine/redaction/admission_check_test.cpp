#include <gtest/gtest.h>

#include <unistd.h>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "parser/load.h"
#include "redaction/admission.h"
#include "redaction/field_planner.h"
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
  char name[] = "/tmp/admission-XXXXXX";
  int fd = mkstemp(name);
  if (fd < 0) return {};
  bool written = write(fd, pdf.data(), pdf.size()) == static_cast<ssize_t>(pdf.size());
  close(fd);
  std::string out;
  if (written) {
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
  if (std::system("command -v qpdf >/dev/null 2>&1") != 0) GTEST_SKIP() << "qpdf is not installed";
  struct Case {
    const char* what;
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
    EXPECT_EQ(hidden_text(doc, 100), (std::vector<std::string>{"Kept", "Secret"})) << c.what;
    RedactionSession session;
    std::vector<uint32_t> pages{100};
    auto admitted = admit_for_redaction(doc, pages, {}, session);
    ASSERT_TRUE(admitted.ok()) << c.what << ": " << admitted.error().message;
    EXPECT_EQ(admitted->notices, (std::vector<std::string>{kOffPageNotice})) << c.what;
    EXPECT_EQ(admitted->off_page_pages, (std::vector<size_t>{1})) << c.what;
    EXPECT_EQ(hidden_text(doc, 100), (std::vector<std::string>{"Kept"})) << c.what;
    WriteOptions write;
    write.garbage_collect = true;
    auto bytes = write_document(doc, write);
    ASSERT_TRUE(bytes.ok());
    std::string qdf = qpdf_qdf(*bytes);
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
  EXPECT_TRUE(admitted->notices.empty());
  EXPECT_TRUE(admitted->off_page_pages.empty());
  EXPECT_EQ(hidden_text(doc, 100), (std::vector<std::string>{"Kept"}));
}

// A refusal of the retained data ends the check with its sentence.
TEST(AdmissionCheck, RefusalEndsTheCheck) {
  TestPage page;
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

// Text an appearance form draws outside its BBox is the hidden text the final leak scan
// tests; text inside it is not.
TEST(AdmissionCheck, HiddenTextOfAppearanceForms) {
  struct Case {
    const char* what;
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
    b.object(4, "<< /Type /Annot /Subtype /Square /Rect [100 100 200 120] /AP << /N 5 0 R /D << /On 5 0 R >> >> >>");
    b.stream(5, "/Type /XObject /Subtype /Form /BBox [0 0 100 20] /Resources << /Font << /F1 6 0 R >> >>", c.content);
    b.object(6, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
    b.object(8, "<< /Type /Annot /Subtype /Text /Rect [0 0 10 10] /AP 9 0 R >>");  // no dictionary
    b.object(9, "7");
    b.finish_classic("/Root 1 0 R");
    auto loaded = load_document(ByteView(reinterpret_cast<const uint8_t*>(b.text().data()), b.text().size()));
    ASSERT_TRUE(loaded.ok()) << c.what;
    EXPECT_EQ(hidden_form_text(*loaded), c.hidden) << c.what;
    RemovedText record;
    record.add_run("Secret");
    NeutralNames names;
    auto scanned = final_leak_scan(*loaded, record, names, hidden_form_text(*loaded));
    EXPECT_EQ(scanned.ok(), c.hidden.empty()) << c.what;
    if (!scanned.ok()) {
      EXPECT_NE(scanned.error().message.find("(hidden text)"), std::string::npos) << c.what;
    }
  }
}

}  // namespace
}  // namespace tarvik::redaction
