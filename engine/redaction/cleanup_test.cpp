#include "redaction/cleanup.h"

#include <gtest/gtest.h>

#include <string>

#include "redaction/open_for_redaction.h"
#include "testing/pdf_builder.h"

namespace tarvik::redaction {
namespace {

ByteView view(const std::string& s) { return ByteView(reinterpret_cast<const uint8_t*>(s.data()), s.size()); }

TEST(RedactionCleanup, LanguageTags) {
  struct Case {
    std::string bytes;
    std::optional<std::string> tag;
  } cases[] = {
      {"en", "en"},
      {"deu", "deu"},
      {"en-US", "en-US"},
      {"zh-Hant", "zh-Hant"},
      {"zh-Hant-TW", "zh-Hant-TW"},
      {"es-419", "es-419"},
      {"\xEF\xBB\xBF"
       "fr-CA",
       "fr-CA"},
      {std::string("\xFE\xFF\0e\0n\0-\0G\0B", 12), "en-GB"},
      {"e", std::nullopt},
      {"engl", std::nullopt},
      {" en", std::nullopt},
      {"en ", std::nullopt},
      {"en-", std::nullopt},
      {"en-U", std::nullopt},
      {"en-USA", std::nullopt},
      {"en-41", std::nullopt},
      {"en_US", std::nullopt},
      {"en-Latn-US-x", std::nullopt},
      {std::string("\xFE\xFF\0e\0", 5), std::nullopt},
      {std::string(73, 'a'), std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    EXPECT_EQ(language_tag(c.bytes), c.tag);
  }
}

// A one-page file with the pages node's extra entries and the page's Parent.
std::string tree(const std::string& pages_extra, const std::string& parent = "2 0 R", const std::string& kids = "3 0 R",
                 const std::string& count = "1") {
  testing::PdfBuilder b;
  b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
  b.object(2, "<< /Type /Pages /Kids [" + kids + "] /Count " + count + pages_extra + " >>");
  b.object(3, "<< /Type /Page /Parent " + parent + " /MediaBox [0 0 600 800] >>");
  b.object(4, "<< /Type /Pages /Kids [3 0 R] /Count 1 /Parent 2 0 R >>");
  b.finish_classic("/Root 1 0 R");
  return b.text();
}

TEST(RedactionOpening, StrictPageTree) {
  struct Case {
    const char* name;
    std::string file;
    bool exact_ok;
  } cases[] = {
      {"a sound tree", tree(""), true},
      {"a wrong Count", tree("", "2 0 R", "3 0 R", "2"), false},
      {"a root with a Parent", tree(" /Parent 1 0 R"), false},
      {"a page whose Parent is another node", tree("", "4 0 R"), false},
      {"a page met twice", tree("", "2 0 R", "3 0 R 3 0 R", "2"), false},
      {"no kids", tree("", "2 0 R", "", "0"), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto exact = open_for_redaction(view(c.file), OpeningChoice::Exact);
    EXPECT_EQ(exact.ok(), c.exact_ok);
    // Even no pages at all is a damaged tree here: the check wants one to 2,000 kids.
    if (!exact.ok()) {
      EXPECT_EQ(exact.error().code, "PDF_UNSUPPORTED");
    }
    // The raster opening takes whatever pages the breadth of the tree gives.
    auto raster = open_for_redaction(view(c.file), OpeningChoice::Raster);
    bool raster_ok = c.file.find("3 0 R 3 0 R") == std::string::npos && c.file.find("/Count 0") == std::string::npos;
    EXPECT_EQ(raster.ok(), raster_ok) << (raster.ok() ? "" : raster.error().message);
  }
}

}  // namespace
}  // namespace tarvik::redaction
