/*
 * Checks how removed glyphs become searchable text and how that text is then looked for in
 * strings, names, bytes and number lists. The record tests feed glyph lists operator by operator
 * and read back the finished runs, the open tail and the size count. The leak tests fill a record
 * first and then query it, since the needles come from what was added. Most inputs are tables of
 * cases, and the failure message prints a field of the failing case.
 */
#include "redaction/removed_text.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "pdffont/pdffont.h"

namespace tarvik::redaction {
namespace {

// One operator's glyphs: upper-case letters of `removed` are removed, '|' marks a retained
// glyph, each other character one removed glyph of its own code.
std::vector<RemovedGlyph> glyphs(const std::string& pattern) {
  std::vector<RemovedGlyph> out;
  for (char c : pattern) {
    RemovedGlyph g;
    g.retained = c == '|';
    // A retained glyph carries the text 'x', so a record that wrongly took retained text would
    // show a stray x in its runs.
    g.text = std::string(1, g.retained ? 'x' : c);
    g.code = static_cast<uint8_t>(g.retained ? 'x' : c);
    out.push_back(g);
  }
  return out;
}

TEST(RemovedTextRecord, RunsAndTailsFollowTheOperators) {
  struct Case {
    const char* name;
    std::vector<std::string> operators;
    std::vector<std::string> runs;  // the record's runs afterwards
    std::string tail;
  } cases[] = {
      {"a run continues into the next operator and ends at a retained glyph", {"Sm", "ith|||"}, {"Smith", "ith"}, ""},
      {"a run at the end stays in the tail", {"ab|", "John"}, {"ab"}, "John"},
      {"short runs join the runs only through the tail", {"Al|"}, {"Al"}, ""},
      {"an operator of retained glyphs only ends the tail", {"Smi", "||"}, {"Smi"}, ""},
  };
  for (const Case& c : cases) {
    RemovedText record;
    for (const std::string& op : c.operators) record.add(nullptr, glyphs(op));
    // A set, so order and duplicates do not matter. "Sm" followed by "ith|||" gives both the
    // joined "Smith" and the second operator's own "ith".
    std::set<std::string> want(c.runs.begin(), c.runs.end());
    EXPECT_EQ(record.runs(), want) << c.name;
    EXPECT_EQ(record.tail(), c.tail) << c.name;
  }
}

TEST(RemovedTextRecord, RawRunsOnlyForSimpleFontsAndPrintableCodes) {
  // Glyphs whose text differs from their code: the code characters make a run of their own.
  auto coded = [](const std::string& text, const std::string& codes) {
    std::vector<RemovedGlyph> out;
    // The codes are indexed by the text's position, so they must be at least as long as the text.
    for (size_t i = 0; i < text.size(); ++i) {
      RemovedGlyph g;
      g.text = std::string(1, text[i]);
      g.code = static_cast<uint8_t>(codes[i]);
      out.push_back(g);
    }
    // The closing retained glyph ends the run; without it the text would stay in the tail and be
    // missing from runs().
    RemovedGlyph keep;
    keep.retained = true;
    out.push_back(keep);
    return out;
  };
  RemovedText simple;
  // Each code is the letter's value less 0x1d: 'S' is 0x53, its code 0x36, which prints as '6'.
  // The five codes read "6PLWK".
  simple.add(nullptr, coded("Smith", "\x36\x50\x4c\x57\x4b"));  // a shifted encoding
  EXPECT_TRUE(simple.runs().count("6PLWK"));
  auto type0 = std::make_shared<PdfFont>();
  type0->is_composite = true;
  RemovedText composite;
  composite.add(type0, coded("Smith", "\x36\x50\x4c\x57\x4b"));
  EXPECT_FALSE(composite.runs().count("6PLWK"));
  EXPECT_TRUE(composite.runs().count("Smith"));
}

TEST(RemovedTextRecord, TotalIsBounded) {
  RemovedText record;
  // Each of these glyphs counts twice in the total, so 1048576 of them give 2097152. Two such
  // calls reach 4194304, which still passes, and one glyph more goes over.
  std::vector<RemovedGlyph> many(1048576);
  for (RemovedGlyph& g : many) {
    g.text = "a";
    g.code = 'a';
  }
  record.add(nullptr, many);
  EXPECT_EQ(record.total(), 2097152u);
  EXPECT_FALSE(record.over_limit());
  record.add(nullptr, many);
  EXPECT_FALSE(record.over_limit());  // exactly at the bound
  many.resize(1);
  record.add(nullptr, many);
  EXPECT_TRUE(record.over_limit());
}

TEST(LeakTests, NeedlesFoldAndSplitIntoWords) {
  RemovedText record;
  // The double space, the hyphen and the full-width letters each test one step: white space goes,
  // the hyphen stays inside its word, and the two-letter word lands among the short needles.
  record.add_run("John  Smith-Jones ＡＢ");
  const auto& long_needles = record.long_needles();
  EXPECT_TRUE(long_needles.count("johnsmith-jonesab"));  // NFKC of the full-width letters
  EXPECT_TRUE(long_needles.count("john"));
  EXPECT_TRUE(long_needles.count("smith-jones"));
  EXPECT_TRUE(record.short_needles().count("ab"));
}

TEST(LeakTests, TextTestVariants) {
  RemovedText smith;
  smith.add(nullptr, glyphs("Smith"));
  RemovedText al;
  al.add(nullptr, glyphs("Al|"));
  struct Case {
    const RemovedText* record;
    const char* text;
    bool short_words;
    bool hit;
  } cases[] = {
      {&smith, "Dear Mr SMITH", true, true},
      {&smith, "report on smith.pdf", true, true},
      {&smith, "S m i t h", true, true},  // white space folds away
      {&smith, "Smyth", true, false},
      {&smith, "#53mith", false, true},                             // name escapes
      {&smith, "ABCDEF+Smith-Regular", false, true},                // subset tag
      {&smith, "<536D697468>", true, true},                         // the whole text as hex
      {&smith, "FE FF 00 53 00 6D 00 69 00 74 00 68", true, true},  // UTF-16BE hex pairs
      {&smith, "data: 53 6d 69 74 68 end", true, true},             // a hex run inside
      {&smith, "536d6974", true, false},                            // "Smit" only
      {&al, "see al here", true, true},
      {&al, "see al here", false, false},  // names use long needles only
      {&al, "alpha", true, false},
      {&al, "AL", true, true},
  };
  for (const Case& c : cases) EXPECT_EQ(c.record->text_test(c.text, c.short_words), c.hit) << c.text;
  // A repeated test answers from the cache, the same way.
  EXPECT_TRUE(smith.text_test("Dear Mr SMITH"));
  EXPECT_FALSE(smith.text_test("Smyth"));
}

TEST(LeakTests, LongByteAndNumericTests) {
  RemovedText record;
  record.add(nullptr, glyphs("Secret"));
  record.add(nullptr, glyphs("|Bob|"));
  EXPECT_TRUE(record.long_test("the SECRET plan"));
  EXPECT_FALSE(record.long_test("Bob"));  // shorter than six
  EXPECT_TRUE(record.text_test("Bob"));

  std::string stream = "BT (x) Tj ET % secret";
  EXPECT_TRUE(record.byte_test(ByteView(reinterpret_cast<const uint8_t*>(stream.data()), stream.size())));
  // Across the boundary of the first window.
  Bytes big(kByteWindow + 100, 'x');
  std::string word =
      "s\xE9"
      "cret";  // not the needle
  // Three bytes fall before the window's end and three after it, so a search that took each window
  // alone would miss the word.
  std::copy(word.begin(), word.end(), big.begin() + (kByteWindow - 3));
  EXPECT_FALSE(record.byte_test(ByteView(big)));
  std::string needle = "SeCrEt";
  std::copy(needle.begin(), needle.end(), big.begin() + (kByteWindow - 3));
  EXPECT_TRUE(record.byte_test(ByteView(big)));

  // The numbers are the character codes of "Secret": 83 is 'S', 101 is 'e' and so on. 339 less 256
  // is 83 again, and 0.083 times 1000 is 83.
  struct Case {
    std::vector<double> numbers;
    bool hit;
  } cases[] = {
      {{83, 101, 99, 114, 101, 116}, true},                // scale 1, modulo 256
      {{-83, -101, -99, -114, -101, -116}, true},          // magnitudes
      {{339, 357, 355, 370, 357, 372}, true},              // 256 + each
      {{0.083, 0.101, 0.099, 0.114, 0.101, 0.116}, true},  // scale 1000
      {{1083, 2101, 3099, 4114, 5101, 6116}, true},        // modulo 1000
      {{83.5, 101, 99, 114, 101, 116}, false},             // a fraction at every scale
      {{83, 101, 99, 114, 101}, false},                    // five characters
  };
  for (const Case& c : cases) EXPECT_EQ(record.numeric_test(c.numbers), c.hit) << c.numbers[0];
}

TEST(LeakTests, RefusalSentence) {
  // A kind is put in brackets after "data"; an empty kind leaves out the brackets and their space.
  EXPECT_EQ(leak_refusal("string").message,
            "Retained PDF data (string) repeats marked text and cannot be rewritten with verified rendering. No "
            "redacted copy was created.");
  EXPECT_EQ(leak_refusal("").message,
            "Retained PDF data repeats marked text and cannot be rewritten with verified rendering. No redacted copy "
            "was created.");
  EXPECT_EQ(leak_refusal("x").code, FailureCode::Unsupported);
}

}  // namespace
}  // namespace tarvik::redaction
