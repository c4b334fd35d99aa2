/*
 * Checks the bidi functions against the Unicode conformance files on disk, then against a small
 * table of strings. One conformance test passes real characters, so paired brackets take part; the
 * other passes bare classes. Both turn the computed line levels and visual order into
 * space-separated text and compare it with expected text joined the same way. A missing data file
 * skips its test, while the last test needs no file.
 */
#include "unicode/bidi.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace tarvik::unicode {
namespace {

std::vector<std::string> split(const std::string& s, char sep) {
  std::vector<std::string> out;
  std::string item;
  std::istringstream in(s);
  while (std::getline(in, item, sep)) out.push_back(item);
  // getline yields nothing after a closing separator, so the empty last field is added here:
  // "a;b;" gives a, b and an empty field. A case whose expected order is empty thus still has its
  // five fields.
  if (!s.empty() && s.back() == sep) out.emplace_back();
  return out;
}

// A run of white space is one break and an empty string gives no words, whereas split keeps empty
// fields.
std::vector<std::string> words(const std::string& s) {
  std::vector<std::string> out;
  std::istringstream in(s);
  std::string w;
  while (in >> w) out.push_back(w);
  return out;
}

std::string levels_text(const std::vector<std::uint8_t>& levels) {
  std::string out;
  for (std::uint8_t l : levels) {
    if (!out.empty()) out += ' ';
    // to_string promotes the byte to int, so levels 0, 0xFF, 1 print as "0 x 1".
    out += l == kRemovedLevel ? std::string("x") : std::to_string(l);
  }
  return out;
}

// The visual order without the characters the explicit rules remove, as the test files give it.
std::string order_text(const std::vector<std::size_t>& order, const BidiLevels& r) {
  std::string out;
  for (std::size_t i : order) {
    // The numbers printed are logical indices, so a skipped character leaves a gap: order 2 1 0
    // with character 1 removed prints "2 0".
    if (r.levels[i] == kRemovedLevel) continue;
    if (!out.empty()) out += ' ';
    out += std::to_string(i);
  }
  return out;
}

const char* kUcd = "/usr/share/unicode/";

TEST(Bidi, WholeBidiCharacterTest) {
  std::ifstream file(std::string(kUcd) + "BidiCharacterTest.txt");
  if (!file) GTEST_SKIP() << "BidiCharacterTest.txt not found under /usr/share/unicode (unicode-data)";
  std::string line;
  std::size_t cases = 0, failures = 0;
  while (std::getline(file, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::vector<std::string> f = split(line, ';');
    // Fields up to f[4] are indexed below, and ASSERT leaves the test at once when they are not
    // there.
    ASSERT_GE(f.size(), 5u) << line;
    std::u32string text;
    for (const std::string& w : words(f[0])) text.push_back(static_cast<char32_t>(std::stoul(w, nullptr, 16)));
    const int dir = std::stoi(f[1]);
    const ParagraphDirection direction = dir == 0   ? ParagraphDirection::left_to_right
                                         : dir == 1 ? ParagraphDirection::right_to_left
                                                    : ParagraphDirection::automatic;
    BidiLevels r = bidi_levels(text, direction);
    // The order is computed from the levels as bidi_levels gave them, not from line_levels,
    // because visual_order does the end-of-line reset itself.
    std::vector<std::size_t> order = visual_order(text, r);
    ++cases;
    std::string levels = levels_text(line_levels(text, r)), expected_levels;
    for (const std::string& w : words(f[3])) expected_levels += (expected_levels.empty() ? "" : " ") + w;
    std::string visual = order_text(order, r), expected_visual;
    for (const std::string& w : words(f[4])) expected_visual += (expected_visual.empty() ? "" : " ") + w;
    // order_text hides removed characters, so the size check is what notices an order that drops
    // one of them.
    bool ok = std::to_string(r.paragraph_level) == words(f[2]).at(0) && levels == expected_levels &&
              visual == expected_visual && order.size() == text.size();
    // The count rises for each failing case, but only the first 20 are printed.
    if (!ok && ++failures <= 20)
      ADD_FAILURE() << line << "\n  got level " << int(r.paragraph_level) << "; " << levels << "; " << visual;
  }
  // An empty or cut-off file would otherwise pass with no failures.
  EXPECT_GT(cases, 90000u);
  EXPECT_EQ(failures, 0u);
}

TEST(Bidi, WholeBidiTest) {
  std::ifstream file(std::string(kUcd) + "BidiTest.txt");
  if (!file) GTEST_SKIP() << "BidiTest.txt not found under /usr/share/unicode (unicode-data)";
  const std::map<std::string, BidiClass> names = {
      {"L", BidiClass::L},     {"R", BidiClass::R},     {"AL", BidiClass::AL},   {"EN", BidiClass::EN},
      {"ES", BidiClass::ES},   {"ET", BidiClass::ET},   {"AN", BidiClass::AN},   {"CS", BidiClass::CS},
      {"NSM", BidiClass::NSM}, {"BN", BidiClass::BN},   {"B", BidiClass::B},     {"S", BidiClass::S},
      {"WS", BidiClass::WS},   {"ON", BidiClass::ON},   {"LRE", BidiClass::LRE}, {"LRO", BidiClass::LRO},
      {"RLE", BidiClass::RLE}, {"RLO", BidiClass::RLO}, {"PDF", BidiClass::PDF}, {"LRI", BidiClass::LRI},
      {"RLI", BidiClass::RLI}, {"FSI", BidiClass::FSI}, {"PDI", BidiClass::PDI}};
  std::string line, expected_levels, expected_visual;
  std::size_t cases = 0, failures = 0;
  while (std::getline(file, line)) {
    if (line.empty() || line[0] == '#') continue;
    // The expected levels and order stay in force for the data lines that follow, until another
    // such line replaces them.
    if (line.rfind("@Levels:", 0) == 0) {
      expected_levels.clear();
      for (const std::string& w : words(line.substr(8))) expected_levels += (expected_levels.empty() ? "" : " ") + w;
      continue;
    }
    if (line.rfind("@Reorder:", 0) == 0) {
      expected_visual.clear();
      for (const std::string& w : words(line.substr(9))) expected_visual += (expected_visual.empty() ? "" : " ") + w;
      continue;
    }
    // Must come after the two tests above, which also match lines opening with '@'.
    if (line[0] == '@') continue;
    std::vector<std::string> f = split(line, ';');
    ASSERT_EQ(f.size(), 2u) << line;
    std::vector<BidiClass> classes;
    // at throws on an unknown class name, so the test fails rather than using a default class.
    for (const std::string& w : words(f[0])) classes.push_back(names.at(w));
    const int set = std::stoi(f[1]);
    // The second field is a bit set of directions to run: 5 is 1 + 4, so the line runs as
    // automatic and right to left, and counts as two cases.
    const std::pair<int, ParagraphDirection> directions[] = {{1, ParagraphDirection::automatic},
                                                             {2, ParagraphDirection::left_to_right},
                                                             {4, ParagraphDirection::right_to_left}};
    for (const auto& [bit, direction] : directions) {
      if (!(set & bit)) continue;
      ++cases;
      BidiLevels r = bidi_levels_of_classes(classes, direction);
      std::string levels = levels_text(line_levels_of_classes(classes, r));
      std::string visual = order_text(visual_order_of_classes(classes, r), r);
      if ((levels != expected_levels || visual != expected_visual) && ++failures <= 20)
        ADD_FAILURE() << line << " (" << bit << ")\n  expected " << expected_levels << "; " << expected_visual
                      << "\n  got      " << levels << "; " << visual;
    }
  }
  EXPECT_GT(cases, 400000u);
  EXPECT_EQ(failures, 0u);
}

std::u32string visual(std::u32string_view text, ParagraphDirection direction) {
  BidiLevels r = bidi_levels(text, direction);
  std::u32string out;
  for (std::size_t i : visual_order(text, r)) out.push_back(text[i]);
  return out;
}

TEST(Bidi, VisualOrderKeepsEveryCharacter) {
  const auto rtl = ParagraphDirection::right_to_left, ltr = ParagraphDirection::left_to_right;
  // Digits in right-to-left text are reversed twice. For the letter followed by "(12)" the levels
  // are 1 1 2 2 1: reversing the level 2 run gives indices 0 1 3 2 4, then reversing the whole
  // gives 4 2 3 1 0, with 12 readable again.
  struct Case {
    std::u32string in;
    ParagraphDirection direction;
    std::u32string out;
  } cases[] = {
      {U"", rtl, U""},
      {U"abc", ltr, U"abc"},
      {U"abc", rtl, U"abc"},
      {U"\u0633\u0644\u0627\u0645", rtl, U"\u0645\u0627\u0644\u0633"},
      // Arabic-Indic and European digits keep their order inside right-to-left text.
      {U"\u0639\u0627\u0645 \u0662\u0660\u0662\u0664", rtl, U"\u0662\u0660\u0662\u0664 \u0645\u0627\u0639"},
      // Code points, not glyphs: the brackets are not mirrored.
      {U"\u0628(12)", rtl, U")12(\u0628"},
      // A zero-width non-joiner (removed from the levels) keeps its place after its letter.
      {U"\u0645\u200C\u06CC", rtl, U"\u06CC\u200C\u0645"},
      {U"a\u05D0\u05D1b", ltr, U"a\u05D1\u05D0b"},
  };
  for (const Case& c : cases) {
    std::u32string got = visual(c.in, c.direction);
    EXPECT_EQ(got, c.out) << "case of " << c.in.size() << " characters";
  }
  EXPECT_EQ(bidi_mirror(U'('), U')');
  EXPECT_EQ(bidi_mirror(0x2264), char32_t{0x2265});
  EXPECT_EQ(bidi_mirror(U'a'), U'a');
  EXPECT_EQ(bidi_class(0x0628), BidiClass::AL);
  EXPECT_EQ(bidi_class(0x05FF), BidiClass::R);  // unassigned, in the Hebrew block
  EXPECT_EQ(bidi_class(0x20CF), BidiClass::ET);
  // One past the last code point, 0x10FFFF: a value out of range still gets a class.
  EXPECT_EQ(bidi_class(0x110000), BidiClass::L);
}

}  // namespace
}  // namespace tarvik::unicode
