/*
 * Compares the generated font metrics with the AFM files they describe, and checks which font
 * names are accepted. A small parser reads each AFM file into a map of widths plus the header
 * values, and the test then looks up each glyph through the public function. When the AFM
 * directory is absent that comparison is skipped, while the name cases need no files and still
 * run.
 */
#include "fontdata/std14.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <sys/stat.h>

#include "testing/testing.h"

namespace tarvik {
namespace {

struct Afm {
  std::map<std::string, double> widths;  // N -> WX
  double ascender = 0, descender = 0;
  double bbox[4] = {0, 0, 0, 0};
  // Set by the first line read, so a file that is missing or empty leaves it false.
  bool read = false;
};

// A plain reading of an AFM file: the header keys and the C ... ; WX ... ; N ... lines.
Afm read_afm(const std::string& path) {
  Afm afm;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string key;
    words >> key;
    if (key == "Ascender") {
      words >> afm.ascender;
    } else if (key == "Descender") {
      words >> afm.descender;
    } else if (key == "FontBBox") {
      words >> afm.bbox[0] >> afm.bbox[1] >> afm.bbox[2] >> afm.bbox[3];
    } else if (key == "C") {
      std::string name, field;
      double wx = -1;
      // The C key is already taken, so "C 32 ; WX 278 ; N space ;" splits into 32, WX 278 and N
      // space, and stores 278 under space. A blank piece after the last ';' leaves field as it
      // was, but part has failed by then, so wx and name keep their values.
      for (std::string item; std::getline(words, item, ';');) {
        std::istringstream part(item);
        part >> field;
        if (field == "WX") part >> wx;
        if (field == "N") part >> name;
      }
      afm.widths[name] = wx;
    }
    afm.read = true;
  }
  return afm;
}

// The generated tables hold exactly the AFM widths, Ascender, Descender and FontBBox.
TEST(StandardMetrics, EqualTheAfmFiles) {
  std::string dir = testing::source_dir() + "/../shared/data/afm";
  struct stat st;
  if (stat(dir.c_str(), &st) != 0) GTEST_SKIP() << "the AFM files are absent (" << dir << ")";
  const std::map<std::string, size_t> counts = {{"Symbol", 190}, {"ZapfDingbats", 202}};
  for (const StandardFontMetrics& m : fontdata::kStandardFontMetrics) {
    SCOPED_TRACE(m.name);
    Afm afm = read_afm(dir + "/" + m.name + ".afm");
    ASSERT_TRUE(afm.read);
    auto count = counts.find(m.name);
    EXPECT_EQ(m.width_count, count == counts.end() ? 315u : count->second);
    // With equal sizes, finding each AFM name in the table below also shows that the table has no
    // extra names.
    ASSERT_EQ(m.width_count, afm.widths.size());
    for (const auto& [name, wx] : afm.widths) {
      // There is no tolerance: the table's number must be the same double as the parsed one.
      EXPECT_EQ(standard_glyph_width(m, name), wx) << name;
    }
    EXPECT_EQ(m.ascender, afm.ascender);
    EXPECT_EQ(m.descender, afm.descender);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(m.font_bbox[i], afm.bbox[i]) << i;
  }
}

TEST(StandardMetrics, StandardFontNames) {
  struct Case {
    const char* name;
    const char* standard;  // nullptr: none
  };
  const Case cases[] = {
      {"Helvetica", "Helvetica"},
      {"ZapfDingbats", "ZapfDingbats"},
      {"Times-BoldItalic", "Times-BoldItalic"},
      {"Arial", "Helvetica"},
      {"ArialMT", "Helvetica"},
      {"Arial,Bold", "Helvetica-Bold"},
      {"Arial-BoldMT", "Helvetica-Bold"},
      {"Arial,BoldItalic", "Helvetica-BoldOblique"},
      {"TimesNewRoman,Italic", "Times-Italic"},
      {"TimesNewRomanPS-BoldItalicMT", "Times-BoldItalic"},
      {"CourierNew", "Courier"},
      {"CourierNewPS-ItalicMT", "Courier-Oblique"},
      {"ABCDEF+Arial", "Helvetica"},
      {"ABCDEF+Symbol", "Symbol"},
      // Not a subset tag: lower case, five letters, nothing after the '+'.
      {"abcdef+Arial", nullptr},
      {"ABCDE+Arial", nullptr},
      {"ABCDEF+", nullptr},
      // Exact and case-sensitive; other styles and spellings are no aliases.
      {"helvetica", nullptr},
      {"Arial-Bold", nullptr},
      {"Arial,bold", nullptr},
      {"Arial-Black", nullptr},
      {"Times New Roman", nullptr},
      {"Courier New", nullptr},
      {"", nullptr},
  };
  for (const Case& c : cases) {
    auto got = standard_font_name(c.name);
    if (c.standard) {
      ASSERT_TRUE(got.has_value()) << c.name;
      EXPECT_EQ(*got, c.standard) << c.name;
      // A name that comes back must work as a key for the metrics, so a listed alias with a
      // misspelt target would fail here.
      EXPECT_NE(standard_font_metrics(*got), nullptr) << c.name;
    } else {
      EXPECT_FALSE(got.has_value()) << c.name;
    }
  }
}

}  // namespace
}  // namespace tarvik
