/*
 * Checks nfc, nfkc and the character classes against the Unicode conformance data and two
 * hand-written tables. The conformance test parses a line of the data file into five strings, runs
 * both forms over them, and also collects the sources into one long text that is normalised at the
 * end. It skips itself when the data file is absent, and the two tables then still run. Code
 * points are shown in hex in failure messages, since combining marks and values outside Unicode do
 * not print readably.
 */
#include "unicode/normalize.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace tarvik::unicode {
namespace {

// Writes code points as uppercase hex of at least four digits with one space between them, so e
// followed by U+0301 becomes "0065 0301". An empty string gives an empty result.
std::string hex(std::u32string_view s) {
  std::string out;
  char buf[16];
  for (char32_t c : s) {
    // The separator is left out only while out is empty, which is at the first code point. A
    // space, eight hex digits and the terminator are 10 bytes at most, so buf is large enough.
    std::snprintf(buf, sizeof buf, "%s%04X", out.empty() ? "" : " ", static_cast<unsigned>(c));
    out += buf;
  }
  return out;
}

// Items are hex numbers split by white space. An item that does not start with a number makes
// stoul throw, so a misread line cannot pass unnoticed.
std::u32string parse_code_points(const std::string& field) {
  std::u32string out;
  std::istringstream in(field);
  std::string item;
  while (in >> item) out.push_back(static_cast<char32_t>(std::stoul(item, nullptr, 16)));
  return out;
}

// Debian's unicode-data installs the test file compressed; read it through bzcat.
std::string read_normalization_test() {
  const char* plain = "/usr/share/unicode/NormalizationTest.txt";
  if (std::ifstream file{plain}) {
    std::ostringstream s;
    s << file.rdbuf();
    return s.str();
  }
  const char* packed = "/usr/share/unicode/NormalizationTest.txt.bz2";
  // Looked for before the shell starts, because popen succeeds even when the command it runs then
  // fails.
  if (!std::ifstream{packed}) return {};
  std::string command = std::string("bzcat ") + packed + " 2>/dev/null";
  // The deleter closes the pipe on both returns below. Without bzcat the pipe is simply empty, and
  // the caller skips the test as it does for a missing file.
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
  if (!pipe) return {};
  std::string text;
  char buf[65536];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, pipe.get())) > 0) text.append(buf, n);
  return text;
}

TEST(Normalize, WholeNormalizationTest) {
  std::string text = read_normalization_test();
  if (text.empty()) GTEST_SKIP() << "NormalizationTest.txt(.bz2) not found under /usr/share/unicode (unicode-data)";
  std::istringstream lines(text);
  std::string line;
  bool part1 = false;
  std::set<char32_t> listed;
  std::size_t cases = 0, failures = 0;
  struct Joined {
    std::u32string source, expected;
  } joined_nfc, joined_nfkc;
  // Counts each mismatch but prints only the first 20, so one bad table entry does not flood the
  // log. The check of failures at the end of the test still sees the full number.
  auto check = [&](const char* form, std::u32string_view source, const std::u32string& expected,
                   const std::u32string& got, const std::string& where) {
    if (got == expected) return;
    if (++failures <= 20)
      ADD_FAILURE() << form << "(" << hex(source) << ") = " << hex(got) << ", expected " << hex(expected) << " ("
                    << where << ")";
  };
  while (std::getline(lines, line)) {
    if (line.empty() || line[0] == '#') continue;
    if (line[0] == '@') {
      // A prefix test: rfind with position 0 can match only at the start of the line. The header
      // of a later part turns the flag off again.
      part1 = line.rfind("@Part1", 0) == 0;
      continue;
    }
    std::vector<std::u32string> c;
    std::istringstream fields(line);
    std::string field;
    // Stopping at five fields leaves out the remark that follows the last semicolon.
    for (int i = 0; i < 5 && std::getline(fields, field, ';'); ++i) c.push_back(parse_code_points(field));
    // Must end the test rather than only record a failure, as c[0] to c[4] are read below.
    ASSERT_EQ(c.size(), 5u) << line;
    ++cases;
    if (part1 && c[0].size() == 1) listed.insert(c[0][0]);
    // The columns are source, NFC, NFD, NFKC and NFKD. NFC takes the first three to column 2 and
    // the last two to column 4, while NFKC takes all five to column 4.
    for (int i = 0; i < 3; ++i) check("nfc", c[i], c[1], nfc(c[i]), line);
    for (int i = 3; i < 5; ++i) check("nfc", c[i], c[3], nfc(c[i]), line);
    for (int i = 0; i < 5; ++i) check("nfkc", c[i], c[3], nfkc(c[i]), line);
    // Each case again inside one long text, between ideographs that split it into runs:
    // one (left to the whole algorithm) or twenty (copied as they are).
    std::u32string between(cases % 2 ? 1 : 20, U'\u4E00');
    // An ideograph is a starter that composes with nothing here, so neighbouring cases cannot
    // affect each other and the expected text is just the expected pieces joined.
    for (auto* j : {&joined_nfc, &joined_nfkc}) j->source += c[0] + between;
    joined_nfc.expected += c[1] + between;
    joined_nfkc.expected += c[3] + between;
  }
  check("nfc", U"joined", joined_nfc.expected, nfc(joined_nfc.source), "all cases joined");
  check("nfkc", U"joined", joined_nfkc.expected, nfkc(joined_nfkc.source), "all cases joined");
  // The lower bounds catch a file that was cut short or misparsed, which would otherwise pass with
  // few cases.
  EXPECT_GT(cases, 15000u);
  EXPECT_GT(listed.size(), 10000u);
  // Every code point the file does not list in part 1 is its own NFC and NFKC form.
  for (char32_t cp = 0; cp <= 0x10FFFF; ++cp) {
    if ((cp >= 0xD800 && cp <= 0xDFFF) || listed.count(cp)) continue;
    std::u32string one(1, cp);
    check("nfc", one, one, nfc(one), "unlisted");
    check("nfkc", one, one, nfkc(one), "unlisted");
  }
  EXPECT_EQ(failures, 0u);
}

TEST(Normalize, Cases) {
  struct Case {
    std::u32string in, nfc, nfkc;
  } cases[] = {
      {U"", U"", U""},
      {U"plain ASCII", U"plain ASCII", U"plain ASCII"},
      {U"e\u0301", U"\u00E9", U"\u00E9"},
      {U"\u212B", U"\u00C5", U"\u00C5"},              // singleton: ANGSTROM SIGN
      {U"a\u0323\u0302", U"\u1EAD", U"\u1EAD"},       // two marks composing in class order
      {U"a\u0302\u0323", U"\u1EAD", U"\u1EAD"},       // the same, out of order
      {U"\u0958", U"\u0915\u093C", U"\u0915\u093C"},  // excluded from composition
      {U"\uFB01", U"\uFB01", U"fi"},                  // compatibility ligature
      {U"\u1100\u1161\u11A8", U"\uAC01", U"\uAC01"},  // Hangul L V T
      {U"\uAC00\u11A8", U"\uAC01", U"\uAC01"},        // Hangul LV + T
      {U"\u0301e", U"\u0301e", U"\u0301e"},           // opening non-starter stays
      // A long run of plain letters, its last one composing with the mark after it.
      {U"the quick brown fox e\u0301", U"the quick brown fox \u00E9", U"the quick brown fox \u00E9"},
      {U"\u4E00\u4E01\u4E02\u4E03\u4E04\u4E05\u4E06\u4E07\u4E08\u4E09\u4E0A\u4E0B\u4E0C\u4E0D\u4E0E\u4E0Fa\u0323\u0302"
       U"x",
       U"\u4E00\u4E01\u4E02\u4E03\u4E04\u4E05\u4E06\u4E07\u4E08\u4E09\u4E0A\u4E0B\u4E0C\u4E0D\u4E0E\u4E0F\u1EADx",
       U"\u4E00\u4E01\u4E02\u4E03\u4E04\u4E05\u4E06\u4E07\u4E08\u4E09\u4E0A\u4E0B\u4E0C\u4E0D\u4E0E\u4E0F\u1EADx"},
      {U"\u1E9B\u0323", U"\u1E9B\u0323", U"\u1E69"},  // canonical and compatibility differ
      {U"\uFDFA", U"\uFDFA",
       U"\u0635\u0644\u0649 \u0627\u0644\u0644\u0647 \u0639\u0644\u064A\u0647 \u0648\u0633\u0644\u0645"},
      {U"\U0001D15E", U"\U0001D157\U0001D165", U"\U0001D157\U0001D165"},  // excluded, outside the BMP
      {std::u32string{char32_t{0x110000}, char32_t{0xD800}, U'a'},
       std::u32string{char32_t{0x110000}, char32_t{0xD800}, U'a'},
       std::u32string{char32_t{0x110000}, char32_t{0xD800}, U'a'}},  // not code points: kept
  };
  for (const Case& c : cases) {
    // Compared as hex, so a failure shows the code points of both sides.
    EXPECT_EQ(hex(nfc(c.in)), hex(c.nfc)) << hex(c.in);
    EXPECT_EQ(hex(nfkc(c.in)), hex(c.nfkc)) << hex(c.in);
  }
}

// Besides plain letters, the table covers numbers that are not decimal digits (U+00B2, U+2160),
// the last characters of large blocks (U+9FFF, U+D7A3), an unassigned code point (U+0378) and a
// value past the code space.
TEST(Normalize, ClassesOfCharacters) {
  struct Case {
    char32_t c;
    bool letter_or_digit;
    std::uint8_t ccc;
  } cases[] = {
      {U'a', true, 0},    {U'Z', true, 0},    {U'7', true, 0},       {U' ', false, 0},     {U'-', false, 0},
      {0x00E9, true, 0},  {0x00B2, true, 0},  {0x0301, false, 230},  {0x0323, false, 220}, {0x0628, true, 0},
      {0x0663, true, 0},  {0x060C, false, 0}, {0x064E, false, 30},   {0x2160, true, 0},    {0x3000, false, 0},
      {0x4E00, true, 0},  {0x9FFF, true, 0},  {0xAC00, true, 0},     {0xD7A3, true, 0},    {0x0378, false, 0},
      {0xE000, false, 0}, {0x20000, true, 0}, {0x1D165, false, 216}, {0x10FFFF, false, 0}, {0x110000, false, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_letter_or_digit(c.c), c.letter_or_digit) << std::hex << static_cast<unsigned>(c.c);
    EXPECT_EQ(canonical_combining_class(c.c), c.ccc) << std::hex << static_cast<unsigned>(c.c);
  }
}

}  // namespace
}  // namespace tarvik::unicode
