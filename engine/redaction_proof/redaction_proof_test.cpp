/*
 * Tests the whole-word search, the text readers behind the proof, and the proof itself on small
 * inputs built in memory. The text tests feed PDF strings, content streams, character maps and
 * font prefixes to the helpers and compare what comes out. The proof tests run from unreadable
 * input to a one-page document, whose original and redacted copies come from the same builder, so
 * they differ only in their content stream. The last test repeats that proof while allocations are
 * made to fail at points spread over the run.
 */
#include "redaction_proof/redaction_proof.h"

#include <gtest/gtest.h>

#include <string>

#include "redaction_proof/proof_text.h"
#include "testing/failing_allocations.h"

namespace tarvik {
namespace {

// The view points into the string and owns nothing, so the string must outlive it. A temporary
// passed inside a call expression lives until that full expression ends, which is long enough
// here.
ByteView view(const std::string& s) { return ByteView(reinterpret_cast<const uint8_t*>(s.data()), s.size()); }

// The empty-word row keeps an empty search from counting as found everywhere. A hyphen is a
// boundary even between digits, so "12" is found in "12-13", while the point in "12.5" makes it
// part of a longer number.
TEST(WholeWord, Table) {
  struct Case {
    const char* text;
    const char* word;
    bool found;
  } cases[] = {
      {"category", "cat", false},
      {"a cat, a dog", "cat", true},
      {"(cat)", "cat", true},
      {"cat", "cat", true},
      {"concat", "cat", false},
      {"cat_name", "cat", false},
      {"my_cat", "cat", false},
      {"cat2", "cat", false},
      {"cats and a cat", "cat", true},  // the second occurrence counts
      {"12.5", "12", false},
      {"3.12", "12", false},
      {"112", "12", false},
      {"12-13", "12", true},
      {"item 12", "12", true},
      {"v1.2", "1.2", false},
      {"A12", "A12", true},
      {"A12.5", "A12", false},  // ends with a digit: no "." after it
      {"x.A12", "A12", true},   // starts with a letter: a "." before it is fine
      {"snake_case", "snake_case", true},
      {"a snake_case_x", "snake_case", false},
      {"Geheimnis\xC3\xA9", "Geheimnis", false},  // a letter beyond ASCII joins the word
      {"\xC3\xA9t\xC3\xA9 fini", "\xC3\xA9t\xC3\xA9", true},
      {"", "cat", false},
      {"cat", "", false},
  };
  for (const Case& c : cases) EXPECT_EQ(contains_whole_word(c.text, c.word), c.found) << c.text << " / " << c.word;
}

// The explicit length 6 keeps the zero bytes, at which a plain C string would end. The leading FE
// FF marks two-byte text, so 00 53 00 E9 reads as "Sé"; without that mark the single byte E9 gives
// the same letter.
TEST(ProofText, StringsAndDates) {
  EXPECT_EQ(proof::pdf_string_text(std::string("\xFE\xFF\x00S\x00\xE9", 6)), "S\xC3\xA9");
  EXPECT_EQ(proof::pdf_string_text("caf\xE9"), "caf\xC3\xA9");
  // The emoji lies beyond the 16-bit range and is expected as one "?" (00 3F), not as a surrogate
  // pair: four bytes in all with the "A".
  EXPECT_EQ(proof::word_utf16be("A\xF0\x9F\x98\x80"), std::string("\x00"
                                                                  "A\x00?",
                                                                  4));
  // The euro sign has no Latin-1 byte, so the whole word has no such form and the result is empty.
  EXPECT_FALSE(proof::word_latin1("\xE2\x82\xAC").has_value());
  EXPECT_EQ(british_date("2026-12-28"), "28 December 2026");
  EXPECT_EQ(british_date("2027-01-05"), "5 January 2027");
  EXPECT_EQ(british_date("yesterday"), "yesterday");
  EXPECT_EQ(html_escape("<b>&\"'"), "&lt;b&gt;&amp;&quot;&#39;");
}

// Text counts when an operator shows it or when it stands as ActualText. Hex 48 69 64 64 65 6e
// spells "Hidden", the two pieces of the TJ array join across the kerning number into "Secret",
// and the octal escape \101 is "A". A string followed by an unknown operator must not be reported.
TEST(ProofText, ShownStrings) {
  std::string content =
      "BT (Plain) Tj <48696464656e> Tj [(Sec) -20 (ret)] TJ (a\\(b\\)\\101) ' ET "
      "/Span <</ActualText (Alt text)>> BDC 0 0 0 rg 1 0 0 1 0 0 cm q Q (never shown) foo";
  auto shown = proof::shown_strings(view(content), 100);
  auto has = [&](const std::string& s) { return std::find(shown.begin(), shown.end(), s) != shown.end(); };
  EXPECT_TRUE(has("Plain"));
  EXPECT_TRUE(has("Hidden"));
  EXPECT_TRUE(has("Secret"));
  EXPECT_TRUE(has("a(b)A"));
  EXPECT_TRUE(has("Alt text"));
  EXPECT_FALSE(has("never shown"));
}

// A range with one target counts up its last character: code 10 gives "ab" and code 11 "ac". A
// range with an array takes one entry for each code, so 21 gives "yy".
TEST(ProofText, UnicodeMaps) {
  std::string cmap =
      "%% a comment naming Topsecret\n/CIDInit /ProcSet findresource begin\n"
      "2 beginbfchar\n<01> <0041>\n<02> <00660069>\nendbfchar\n"
      "1 beginbfrange\n<10> <11> <00610062>\nendbfrange\n"
      "1 beginbfrange\n<20> <21> [<0078> <00790079>]\nendbfrange\nend";
  auto texts = proof::unicode_map_texts(view(cmap));
  ASSERT_TRUE(texts.ok());
  auto has = [&](const std::string& s) { return std::find(texts->begin(), texts->end(), s) != texts->end(); };
  EXPECT_TRUE(has("fi"));
  EXPECT_TRUE(has("ab"));
  EXPECT_TRUE(has("ac"));  // the range's second code
  EXPECT_TRUE(has("yy"));
  EXPECT_FALSE(has("A"));  // single characters are the font's glyphs, not hidden text
  bool comment = false;
  // The comment may come back inside a longer string, so it is looked for as a word and not as an
  // exact entry.
  for (const std::string& t : *texts) comment = comment || contains_whole_word(t, "Topsecret");
  EXPECT_TRUE(comment);

  std::string huge = "1 beginbfrange\n<0000> <FFFF> <0041>\nendbfrange\n";
  EXPECT_TRUE(proof::unicode_map_texts(view(huge)).ok());  // 65,536 codes: the limit itself
  // From 0 to 0x10000 is 65,537 codes, one over the limit, and the whole map is refused with a
  // sentence instead of being cut short.
  std::string over = "1 beginbfrange\n<00000000> <00010000> <0041>\nendbfrange\n";
  auto refused = proof::unicode_map_texts(view(over));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "A Unicode map range is too large to check for hidden text.");
}

// Recognition goes by the first bytes alone. Entries holding a zero byte are built with a length
// so that the zero is kept. After 80 the second byte decides: 01 counts as a font, 04 does not.
TEST(ProofText, FontProgramPrefixes) {
  struct Case {
    std::string data;
    bool font;
  } cases[] = {
      {std::string("\x00\x01\x00\x00", 4), true},
      {"OTTO....", true},
      {"true....", true},
      {"ttcf", true},
      {std::string("\x00zz", 3), true},
      {"%!PS-AdobeFont", true},
      {"%!FontType1", true},
      {std::string("\x80\x01", 2), true},
      {std::string("\x80\x04", 2), false},
      {"BT (x) Tj ET", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(proof::looks_like_font_program(view(c.data)), c.font) << c.data;
}

// Both inputs are unreadable, yet the finding names the original, and it is the only check
// reported.
TEST(ProveRedaction, BadInputsAreFindings) {
  ProofOptions options;
  options.date = "2026-12-28";
  auto marks = json_parse(R"([{"page":1,"rect":[0,0,10,10]}])");
  ASSERT_TRUE(marks.ok());
  ProofResult r = prove_redaction(view("not a pdf"), view("not a pdf"), *marks, options);
  EXPECT_EQ(r.verdict, "could-not-verify");
  ASSERT_EQ(r.checks.size(), 1u);
  EXPECT_EQ(r.checks[0].id, "opens");
  EXPECT_EQ(r.checks[0].severity, "blocker");
  // Searching backwards from position 0 can match only at the start, so this tests the prefix and
  // leaves the rest of the detail free.
  EXPECT_EQ(r.checks[0].detail.rfind("The original file could not be opened: ", 0), 0u) << r.checks[0].detail;
  EXPECT_NE(r.html.find("<title>Redaction proof</title>"), std::string::npos);
  EXPECT_NE(r.summary.find("checked on 28 December 2026."), std::string::npos);
}

// One page: a heading, the marked word, a picture.
std::string fixture(const std::string& content) {
  // The order matters: entry i becomes object i + 1, and the references between the dictionaries
  // rely on it. The stream length is taken from the content, while the image's length of 2 matches
  // its two one-byte grey pixels.
  std::string objects[] = {
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R /Resources << /Font << /F1 5 0 R >> "
      "/XObject << /Im1 6 0 R >> >> >>",
      "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream",
      "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
      "<< /Type /XObject /Subtype /Image /Width 2 /Height 1 /ColorSpace /DeviceGray /BitsPerComponent 8 /Length 2 "
      ">>\nstream\n\x10\x80\nendstream",
  };
  std::string out = "%PDF-1.7\n", xref = "xref\n0 7\n0000000000 65535 f \n";
  for (size_t i = 0; i < 6; ++i) {
    char row[32];
    // The offset is taken before the object is appended, so it points at the object's first byte;
    // the first one is 9, the length of the header line. Each row must be exactly 20 bytes, hence
    // the space before the line end.
    std::snprintf(row, sizeof row, "%010zu 00000 n \n", out.size());
    xref += row;
    out += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
  }
  // The table is appended right after the objects, so their total length is its offset.
  size_t at = out.size();
  return out + xref + "trailer\n<< /Size 7 /Root 1 0 R >>\nstartxref\n" + std::to_string(at) + "\n%%EOF\n";
}

// A failed allocation anywhere in the run ends it with the unexpected-stop answer (or is
// absorbed where the engine answers it itself): never an exception out, never a leak.
TEST(ProveRedaction, FailedAllocationsEndTheProofCleanly) {
  const std::string original = fixture(
      "BT /F1 12 Tf 72 700 Td (Public heading) Tj ET\nBT /F1 12 Tf 72 650 Td (Secretword) Tj ET\n"
      "q 20 0 0 10 72 600 cm /Im1 Do Q\n");
  // The marked word is gone and a filled box takes its place: 68 + 77 = 145 and 644 + 18 = 662,
  // the corners of the mark below.
  const std::string redacted = fixture(
      "BT /F1 12 Tf 72 700 Td (Public heading) Tj ET\n0 0 0 rg 68 644 77 18 re f\nq 20 0 0 10 72 600 cm /Im1 Do Q\n");
  auto marks = json_parse(R"([{"page":1,"rect":[68,644,145,662]}])");
  ASSERT_TRUE(marks.ok());
  ProofOptions options;
  options.date = "2026-12-28";
  // A budget far too large to run out turns the failure counter into a plain counter: what is left
  // at the end, taken from the start value, is the number of allocations in a full run.
  testing::fail_allocation_after(1L << 40);
  ProofResult whole = prove_redaction(view(original), view(redacted), *marks, options);
  long total = (1L << 40) - testing::stop_failing_allocations();
  ASSERT_GT(total, 100);
  // Without fonts the pixel checks are not checked: the whole run cannot verify either.
  EXPECT_EQ(whole.verdict, "could-not-verify");
  int stopped = 0;
  // The step spreads about 60 failure points over the run: with 6,000 allocations, n goes 0, 100,
  // 200 and so on to 5,900. The minimum of 1 keeps the loop moving.
  for (long n = 0; n < total; n += std::max<long>(1, total / 60)) {
    testing::fail_allocation_after(n);
    ProofResult r = prove_redaction(view(original), view(redacted), *marks, options);
    // Disarmed before the checks, so that their own allocations cannot fail.
    testing::stop_failing_allocations();
    EXPECT_TRUE(r.verdict == "verified" || r.verdict == "failed" || r.verdict == "could-not-verify") << n;
    if (r.reasons.size() == 1 && r.reasons[0].find("stopped unexpectedly") != std::string::npos) ++stopped;
  }
  // At least one failure must have reached the unexpected-stop answer, or the loop would have
  // shown nothing about it.
  EXPECT_GT(stopped, 0);
  EXPECT_FALSE(testing::memory_leaked_now());
}

}  // namespace
}  // namespace tarvik
