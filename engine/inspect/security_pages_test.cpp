/*
 * Runs the page list over small PDFs built in memory and compares the result as one string. On
 * success that string is the whole serialized JSON, on refusal the code and the message, so a
 * change in key order or wording fails here too. The cases cover inheritance through a nested page
 * tree, encryption with and without an open password, and the refusals for bad input and bad page
 * trees.
 */
#include "inspect/security_pages.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "crypto/security.h"
#include "parser/load.h"
#include "testing/objects.h"
#include "writer/writer.h"

namespace tarvik {
namespace {

using testing::pdf_from;

// Folds success and refusal into one string, so one comparison covers both and a wrong kind of
// outcome shows its text in the failure.
std::string outcome(const Bytes& pdf) {
  auto r = inspect_security_pages(ByteView(pdf));
  if (!r.ok()) return r.error().code + " " + r.error().message;
  return r->serialize();
}

// Keys stand in the order the builder appends them, since the comparison is textual. `text` and
// `words` are empty because inspect_security_pages asks for no text.
std::string page_json(int n, const std::string& bounds, int rotation) {
  return "{\"page\":" + std::to_string(n) + ",\"bounds\":" + bounds + ",\"rotation\":" + std::to_string(rotation) +
         ",\"text\":[],\"words\":[]}";
}

// The owner password is fixed and only the open password varies.
Bytes encrypted(const Bytes& pdf, const std::string& user) {
  auto doc = load_document(ByteView(pdf));
  EXPECT_TRUE(doc.ok());
  auto setup = setup_aes256_encryption(user, "owner", -4);
  EXPECT_TRUE(setup.ok());
  auto out =
      write_document(*doc, {.garbage_collect = true, .compress_streams = true}, WriteEncryption::new_handler(*setup));
  EXPECT_TRUE(out.ok());
  return out.ok() ? *out : Bytes();
}

const std::map<uint32_t, std::string> kNested = {
    {1, "<< /Type /Catalog /Pages 2 0 R >>"},
    // The first kid is a subtree: document order is 4, 5, 3 although 3 sits higher.
    {2, "<< /Type /Pages /Kids [6 0 R 3 0 R] /Count 3 /MediaBox [0 0 600 800] /Rotate 90 >>"},
    {3, "<< /Type /Page /Parent 2 0 R /CropBox [-10 50 300 900] >>"},
    {4, "<< /Type /Page /Parent 6 0 R /Rotate -90 >>"},
    {5, "<< /Parent 6 0 R /MediaBox [10 20 110 220] /Rotate 450 >>"},
    {6, "<< /Type /Pages /Parent 2 0 R /Kids [4 0 R 5 0 R] /Count 2 >>"},
};

TEST(SecurityPages, PagesInDocumentOrderWithInheritedBoxesAndRotation) {
  // Page 1 is object 4: its box comes from object 2 by way of 6, and -90 becomes 270. Page 2 is
  // object 5, a page even without a Type: 450 - 360 = 90. Page 3 is object 3: its CropBox [-10 50
  // 300 900] is cut to the inherited MediaBox [0 0 600 800], which gives [0 50 300 800], and it
  // inherits the rotation 90.
  EXPECT_EQ(outcome(pdf_from(kNested)), "{\"pageCount\":3,\"pages\":[" + page_json(1, "[0,0,600,800]", 270) + "," +
                                            page_json(2, "[10,20,110,220]", 90) + "," +
                                            page_json(3, "[0,50,300,800]", 90) + "],\"notices\":[]}");
}

TEST(SecurityPages, EncryptedFiles) {
  Bytes plain = pdf_from(kNested);
  // The empty user password opens it: accepted like any other.
  auto open = inspect_security_pages(ByteView(encrypted(plain, "")));
  // An ASSERT, because the next line reads the value, which exists only on success.
  ASSERT_TRUE(open.ok()) << open.error().message;
  EXPECT_EQ(open->find("pageCount")->serialize(), "3");
  EXPECT_EQ(outcome(encrypted(plain, "secret")), "PDF_PASSWORD Open an unprotected original PDF to use this tool.");
}

TEST(SecurityPages, Refusals) {
  const std::string damaged =
      "PDF_UNSUPPORTED This PDF has a damaged or cyclic page tree. No redacted copy was created.";
  const std::string page = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 10 10] >>";
  std::string many;
  // One kid more than kSecurityMaxPageNodes allows, even before the root node is counted.
  for (int i = 0; i < 200001; ++i) many += "3 0 R ";
  struct Case {
    const char* what;
    Bytes input;
    std::string expected;
  } cases[] = {
      {"too short", Bytes{'%', 'P', 'D', 'F'}, "INVALID_PDF Choose a valid PDF no larger than 300 MB."},
      {"not a PDF", Bytes(64, 'x'), "INVALID_PDF This file could not be opened as a PDF."},
      {"no Pages", pdf_from({{1, "<< /Type /Catalog >>"}}), damaged},
      {"kid not a dictionary",
       pdf_from({{1, "<< /Type /Catalog /Pages 2 0 R >>"}, {2, "<< /Type /Pages /Kids [3 0 R 7 0 R] >>"}, {3, page}}),
       damaged},
      {"kid met twice",
       pdf_from({{1, "<< /Type /Catalog /Pages 2 0 R >>"}, {2, "<< /Type /Pages /Kids [3 0 R 3 0 R] >>"}, {3, page}}),
       damaged},
      {"cycle",
       pdf_from({{1, "<< /Type /Catalog /Pages 2 0 R >>"},
                 {2, "<< /Type /Pages /Kids [4 0 R] >>"},
                 {4, "<< /Type /Pages /Kids [2 0 R] >>"}}),
       damaged},
      {"too many nodes",
       pdf_from({{1, "<< /Type /Catalog /Pages 2 0 R >>"}, {2, "<< /Type /Pages /Kids [" + many + "] >>"}, {3, page}}),
       damaged},
      {"the root is a page",
       pdf_from({{1, "<< /Type /Catalog /Pages 2 0 R >>"}, {2, "<< /Type /Page /MediaBox [0 0 10 10] >>"}}),
       "INVALID_PDF This PDF has no readable pages."},
      {"no pages", pdf_from({{1, "<< /Type /Catalog /Pages 2 0 R >>"}, {2, "<< /Type /Pages /Kids [] /Count 0 >>"}}),
       "INVALID_PDF This PDF has no readable pages."},
  };
  for (const Case& c : cases) EXPECT_EQ(outcome(c.input), c.expected) << c.what;
}

}  // namespace
}  // namespace tarvik
