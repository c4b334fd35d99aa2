/*
 * Builds small PDFs as text, loads them and compares the lines, flags, quads and images read from
 * them with values worked out by hand. A table case usually wraps its content with bt, reads it
 * through read_page and compares the result of texts. Tests that need the document itself, for
 * membership policies, failures, reader reuse or options, call the text_test helpers directly. The
 * default page is 200 by 100 pt, and bt starts 10 pt text at (20, 50), which keeps the arithmetic
 * short. Extra objects must use numbers that test_pdf does not write itself: it takes 1, 2, 10 and
 * those counting up from 100 and 200.
 */
#include "structured_text/structured_text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "structured_text/test_pages.h"

namespace tarvik {
namespace {

using text_test::Obj;
using text_test::TestPage;

// Fonts beside Helvetica (10): code 1 "fi", 2 "ffi", 3 a name no list knows, 6 a
// combining grave (11); Hebrew letters at 4 and 5 with widths (12); a vertical CID font
// without a program, CIDs 3-97 reading as ASCII (13).
const std::vector<Obj> kFonts = {
    {11,
     "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding << /Differences [1 /fi /ffi /nosuchglyph 6 "
     "/gravecomb] >> >>"},
    {12,
     "<< /Type /Font /Subtype /Type1 /BaseFont /Hebrew /FirstChar 4 /LastChar 5 /Widths [500 500] /Encoding << "
     "/Differences [4 /uni05D0 /uni05D1] >> >>"},
    {13, "<< /Type /Font /Subtype /Type0 /BaseFont /V /Encoding /Identity-V /DescendantFonts [14 0 R] >>"},
    {14,
     "<< /Type /Font /Subtype /CIDFontType0 /BaseFont /V /CIDSystemInfo << /Registry (Adobe) /Ordering (Identity) "
     "/Supplement 0 >> >>"},
};
// F1 points at object 10, which test_pdf writes into each document; the other three need kFonts
// among the objects, or their references lead nowhere.
const std::string kAllFonts = "/Font << /F1 10 0 R /F2 11 0 R /F3 12 0 R /F4 13 0 R >>";

// Runs the whole path from page description to StructuredText. A failure on the way is recorded as
// a test failure and yields an empty result, so a caller must check lines.size() before it indexes
// lines.
StructuredText read_page(TestPage page, const std::vector<Obj>& objects = kFonts, const std::string& catalog = "") {
  // A page still holding the default resources gets all four fonts. A test that sets its own
  // resources must therefore include kAllFonts itself if its content uses F2, F3 or F4.
  if (page.resources == TestPage{}.resources) page.resources = kAllFonts;
  PDFDocument doc = text_test::load_test_pdf(text_test::test_pdf({page}, objects, catalog));
  auto pages = text_test::test_pages(doc);
  if (pages.empty()) return {};
  auto text = page_structured_text(doc, pages[0].entries);
  // EXPECT is needed here because gtest's ASSERT macros return without a value and so work only in
  // void functions. The conditional keeps error() from being called on a good result.
  EXPECT_TRUE(text.ok()) << (text.ok() ? "" : text.error());
  return text.ok() ? std::move(text).value() : StructuredText{};
}

// Characters are stored in another order than they are read when a line runs right to left, so
// this goes through line_reading_order. Comparing line.chars directly would give the stored order.
std::string line_text(const TextLine& line) {
  std::string out;
  for (size_t i : line_reading_order(line)) out += line.chars[i];
  return out;
}

// Keeps the order of st.lines, so a comparison with an expected list checks the order of lines as
// well as their text.
std::vector<std::string> texts(const StructuredText& st) {
  std::vector<std::string> out;
  for (const TextLine& line : st.lines) out.push_back(line_text(line));
  return out;
}

// Tm sets an absolute position, so a body that begins with its own Tm overrides the start at (20,
// 50), and two bt blocks in one content string begin at the same point. At size 10, 100 units in a
// TJ array are 1 pt, or 0.1 em.
std::string bt(const std::string& body) { return "BT /F1 10 Tf 1 0 0 1 20 50 Tm " + body + " ET"; }

// The gap cases follow from the TJ numbers: -200 at size 10 moves the pen 200 / 1000 * 10 = 2 pt,
// or 0.2 em, and a space is inserted; -900 moves it 9 pt and the line breaks. The fake bold copies
// lie 0 and 0.4 pt from the first A and are dropped, while one 0.6 pt away is kept. Changing a
// threshold in the reader moves the outcome between these neighbouring cases.
TEST(StructuredText, LinesSpacesAndFlags) {
  // no_text does not mean that lines is empty: a page of spaces has a line and still counts as
  // having no text. The hidden flag is independent too, since text outside the page sets both
  // flags, while a lone space there leaves hidden false.
  struct Case {
    const char* what;
    std::string content;
    std::vector<std::string> lines;
    bool no_text, unmapped, hidden;
  } cases[] = {
      {"no text", "", {}, true, false, false},
      {"spaces only", bt("(   ) Tj"), {"   "}, true, false, false},
      {"one line", bt("(AB) Tj"), {"AB"}, false, false, false},
      {"a gap of 0.2 em is a space", bt("[(A) -200 (B)] TJ"), {"A B"}, false, false, false},
      {"a gap of 0.1 em is not", bt("[(A) -100 (B)] TJ"), {"AB"}, false, false, false},
      {"a gap of 0.9 em starts a line", bt("[(A) -900 (B)] TJ"), {"A", "B"}, false, false, false},
      {"a space glyph needs no inserted space", bt("[(A ) -300 (B)] TJ"), {"A B"}, false, false, false},
      {"a new baseline starts a line", bt("(A) Tj 0 -20 Td (B) Tj"), {"A", "B"}, false, false, false},
      {"fake bold", bt("(A) Tj 1 0 0 1 20 50 Tm (A) Tj 1 0 0 1 20.4 50 Tm (A) Tj"), {"A"}, false, false, false},
      {"a copy 0.06 em away stays", bt("(A) Tj 1 0 0 1 20.6 50 Tm (A) Tj"), {"AA"}, false, false, false},
      {"render mode 3 is read and flagged", bt("3 Tr (A) Tj"), {"A"}, false, false, true},
      {"fill alpha 0 is flagged", "/G0 gs " + bt("(A) Tj"), {"A"}, false, false, true},
      {"outside the page", bt("1 0 0 1 500 50 Tm (A) Tj"), {}, true, false, true},
      {"a space outside the page is not counted", bt("1 0 0 1 500 50 Tm ( ) Tj"), {}, true, false, false},
      {"outside the clip", "0 0 10 10 re W n " + bt("(A) Tj"), {}, true, false, true},
      {"inside the clip", "0 0 100 100 re W n " + bt("(A) Tj"), {"A"}, false, false, false},
      {"a ligature is two characters", "BT /F2 10 Tf 20 50 Td <0102> Tj ET", {"fiffi"}, false, false, false},
      {"unmapped glyphs", "BT /F2 10 Tf 20 50 Td <03> Tj ET", {"\xEF\xBF\xBD"}, false, true, false},
      {"right to left with digits",
       "BT /F3 10 Tf 20 50 Td <0405> Tj /F1 10 Tf (12) Tj /F3 10 Tf <04> Tj ET",
       {"\xD7\x90"
        "12\xD7\x91\xD7\x90"},
       false,
       false,
       false},
      {"vertical glyphs each start a line", "BT /F4 10 Tf 20 50 Td <00240025> Tj ET", {"A", "B"}, false, false, false},
  };
  // The checks in this loop are EXPECTs labelled with c.what, so one wrong case is named and the
  // remaining ones still run.
  for (const Case& c : cases) {
    TestPage page;
    page.content = c.content;
    // G0 sets the fill alpha to 0 for the case that selects it with gs; the other cases never name
    // it and paint at full opacity.
    page.resources = kAllFonts + " /ExtGState << /G0 << /ca 0 >> >>";
    StructuredText st = read_page(page);
    EXPECT_EQ(texts(st), c.lines) << c.what;
    EXPECT_EQ(st.no_text, c.no_text) << c.what;
    EXPECT_EQ(st.unmapped_characters, c.unmapped) << c.what;
    EXPECT_EQ(st.hidden_or_clipped_text, c.hidden) << c.what;
  }
}

TEST(StructuredText, CharacterGeometry) {
  TestPage page;
  page.content = bt("(AB) Tj [(A) -200 (B)] TJ");
  StructuredText st = read_page(page);
  ASSERT_EQ(st.lines.size(), 1u);
  const TextLine& line = st.lines[0];
  ASSERT_EQ(line.chars.size(), 5u);  // A B A space B
  // Display space: y down from the top of the 100 pt page; Helvetica's A is 667 units.
  EXPECT_DOUBLE_EQ(line.geometry[0], 20);
  // The baseline is halfway up the 100 pt page, so 100 - 50 = 50 would hold without the flip of y
  // as well. The upper and lower edge checks further down are what prove that y grows downwards.
  EXPECT_DOUBLE_EQ(line.geometry[1], 50);
  // A quad is four x, y pairs in the order upper-left, upper-right, lower-left, lower-right.
  // Indices 1 and 3 are therefore the upper edge and 5 and 7 the lower one.
  auto a = line_char_quad(line, 0);
  EXPECT_DOUBLE_EQ(a[0], 20);      // upper-left x
  EXPECT_NEAR(a[2], 26.67, 1e-9);  // upper-right x
  EXPECT_LT(a[1], 50);             // the upper edge above the baseline
  EXPECT_GT(a[5], 50);             // the lower edge below it
  EXPECT_DOUBLE_EQ(a[1], a[3]);
  EXPECT_DOUBLE_EQ(a[5], a[7]);
  // The inserted space runs from the pen to the next glyph's left side.
  EXPECT_EQ(line.chars[3], " ");
  auto space = line_char_quad(line, 3);
  // Three glyphs come before the gap, so the space begins at 20 + 3 * 6.67 = 40.01 and ends 2 pt
  // later at 42.01, where the last B starts.
  EXPECT_NEAR(space[0], 20 + 3 * 6.67, 1e-9);
  EXPECT_NEAR(space[2], 20 + 3 * 6.67 + 2, 1e-9);
  // The bbox can be absent, so it is asserted before it is dereferenced.
  ASSERT_TRUE(line.bbox);
  EXPECT_DOUBLE_EQ(line.bbox->x0, 20);
  EXPECT_NEAR(line.bbox->x1, 20 + 4 * 6.67 + 2, 1e-9);
  EXPECT_DOUBLE_EQ(line.direction[0], 1);
  EXPECT_DOUBLE_EQ(line.direction[1], 0);

  // A zero-width combining mark still gets 0.3 of its size.
  page.content = "BT /F2 10 Tf 20 50 Td <06> Tj ET";
  // read_page works on its own copy of the page, so page.resources still has its default here and
  // is replaced by kAllFonts again, which brings in F2.
  st = read_page(page);
  ASSERT_EQ(st.lines.size(), 1u);
  auto mark = line_char_quad(st.lines[0], 0);
  EXPECT_NEAR(mark[2] - mark[0], 3, 1e-9);
  // A ligature's characters share its quad.
  page.content = "BT /F2 10 Tf 20 50 Td <01> Tj ET";
  st = read_page(page);
  ASSERT_EQ(st.lines.size(), 1u);
  ASSERT_EQ(st.lines[0].chars.size(), 2u);
  auto f = line_char_quad(st.lines[0], 0), i = line_char_quad(st.lines[0], 1);
  EXPECT_EQ(std::vector<double>(f.begin(), f.end()), std::vector<double>(i.begin(), i.end()));
}

// The glyph origin is (20, 50) on a 200 by 100 page. Turned by 90 it lands at (y, x) = (50, 20);
// by 180 at (200 - 20, 50) = (180, 50); by 270 at (100 - 50, 200 - 20) = (50, 180). The quarter
// turns also swap width and height.
TEST(StructuredText, RotatedPages) {
  struct Case {
    int rotation;
    double x, y, width, height;
  } cases[] = {
      {0, 20, 50, 200, 100},
      {90, 50, 20, 100, 200},
      {180, 180, 50, 200, 100},
      {270, 50, 180, 100, 200},
  };
  for (const Case& c : cases) {
    TestPage page;
    page.content = bt("(A) Tj");
    page.entries = "/MediaBox [0 0 200 100] /Rotate " + std::to_string(c.rotation);
    StructuredText st = read_page(page);
    ASSERT_EQ(st.lines.size(), 1u) << c.rotation;
    EXPECT_DOUBLE_EQ(st.lines[0].geometry[0], c.x) << c.rotation;
    EXPECT_DOUBLE_EQ(st.lines[0].geometry[1], c.y) << c.rotation;
    // Calls display_space directly with the same box and rotation, because StructuredText is not
    // asked for the page size here.
    DisplaySpace d = display_space(PageBox{{0, 0, 200, 100}, c.rotation});
    EXPECT_EQ(d.width, c.width);
    EXPECT_EQ(d.height, c.height);
  }
  // An offset visible box: positions count from its corner.
  TestPage page;
  page.content = bt("(A) Tj");
  // The visible corner is at x = 10 and y = 100, which gives 20 - 10 = 10 and 100 - 50 = 50. The
  // lower edge at 20 has no effect on y, since y counts from the top.
  page.entries = "/MediaBox [0 0 200 100] /CropBox [10 20 200 100]";
  StructuredText st = read_page(page);
  ASSERT_EQ(st.lines.size(), 1u);
  EXPECT_DOUBLE_EQ(st.lines[0].geometry[0], 10);
  EXPECT_DOUBLE_EQ(st.lines[0].geometry[1], 50);
}

// ActualText replaces the characters of the glyphs inside its span, whatever their number: three
// glyphs can give two characters, or one glyph two. With an empty text the span's glyphs vanish,
// yet A and D stay on one line without a space, although the pen moved 13.89 pt over B and C, more
// than the 0.9 em that splits a line elsewhere.
TEST(StructuredText, ActualText) {
  // The byte cases decode by their start: FF FE announces little-endian UTF-16, so 41 00 E9 00
  // gives A and U+00E9, while a lone E9 without a mark is one character, also U+00E9.
  struct Case {
    const char* what;
    std::string content;
    std::vector<std::string> lines;
  } cases[] = {
      {"two letters for three glyphs", "/Span << /ActualText (xy) >> BDC " + bt("(ABC) Tj") + " EMC", {"xy"}},
      {"an empty text removes the span", bt("(A) Tj /Span << /ActualText () >> BDC (BC) Tj EMC (D) Tj"), {"AD"}},
      {"UTF-16LE after its mark", "/Span << /ActualText <FFFE4100E900> >> BDC " + bt("(Q) Tj") + " EMC", {"A\xC3\xA9"}},
      {"one byte per character", "/Span << /ActualText <E9> >> BDC " + bt("(Q) Tj") + " EMC", {"\xC3\xA9"}},
      {"from the page's properties", "/Span /MC0 BDC " + bt("(QQ) Tj") + " EMC", {"W"}},
      {"an inner span without text does not stop the scan",
       "/Span << /ActualText (x) >> BDC /Inner BMC " + bt("(AB) Tj") + " EMC EMC",
       {"x"}},
      // The text after a span goes on its line.
      {"the line goes on after the span",
       bt("(a) Tj /Span << /ActualText (LaTeX) >> BDC (LATEX) Tj EMC ( b) Tj"),
       {"aLaTeX b"}},
  };
  for (const Case& c : cases) {
    TestPage page;
    page.content = c.content;
    // MC0 supplies the text for the case whose BDC names a property instead of writing the
    // dictionary inline.
    page.resources = kAllFonts + " /Properties << /MC0 << /ActualText (W) >> >>";
    StructuredText st = read_page(page);
    EXPECT_EQ(texts(st), c.lines) << c.what;
  }
  TestPage page;
  page.content = "/Span << /ActualText (xy) >> BDC " + bt("(ABC) Tj") + " EMC";
  StructuredText st = read_page(page);
  ASSERT_EQ(st.lines.size(), 1u);
  ASSERT_EQ(st.lines[0].chars.size(), 2u);
  // Characters of a replaced span have no glyphs of their own, so both must report the same quad
  // instead of sharing out the width of the three glyphs.
  auto x = line_char_quad(st.lines[0], 0), y = line_char_quad(st.lines[0], 1);
  EXPECT_DOUBLE_EQ(x[0], 20);
  EXPECT_NEAR(x[2], 26.67, 1e-9);  // the first glyph's quad, A's width
  EXPECT_EQ(std::vector<double>(x.begin(), x.end()), std::vector<double>(y.begin(), y.end()));
}

// Object 30 is a group in the default configuration's OFF array, 31 one in ON, 32 one in
// neither; 33 a form whose OC is group 30, 34 one whose OC is 31.
const std::vector<Obj> kOptional = [] {
  // Copying kFonts during static initialisation works because it is defined earlier in the same
  // source file, and such objects are initialised in order of definition. Moving this block above
  // it would copy an empty vector.
  std::vector<Obj> objects = kFonts;
  objects.push_back({30, "<< /Type /OCG /Name (off) >>"});
  objects.push_back({31, "<< /Type /OCG /Name (on) >>"});
  objects.push_back({32, "<< /Type /OCG /Name (unlisted) >>"});
  // test_pdf splits this text at the first bar into dictionary entries and data, so the entries
  // must not contain a bar. The BBox covers the whole page, which leaves the optional content
  // group as the reason for the H to be missing.
  objects.push_back({33,
                     "stream:/Type /XObject /Subtype /Form /BBox [0 0 200 100] /OC 30 0 R /Resources << /Font << "
                     "/F1 10 0 R >> >>|BT /F1 10 Tf 20 30 Td (H) Tj ET"});
  objects.push_back({34,
                     "stream:/Type /XObject /Subtype /Form /BBox [0 0 200 100] /OC 31 0 R /Resources << /Font << "
                     "/F1 10 0 R >> >>|BT /F1 10 Tf 20 70 Td (V) Tj ET"});
  return objects;
}();
// Added to the catalog by test_pdf. No BaseState is given, so groups start as on, the default in
// the PDF format, and OFF turns 30 off.
const std::string kOcCatalog = "/OCProperties << /OCGs [30 0 R 31 0 R 32 0 R] /D << /OFF [30 0 R] /ON [31 0 R] >> >>";

// Hiding and flagging are separate results. A hidden span sets the flag if it holds more than
// spaces, while a hidden form is skipped without being read and leaves the flag false. An inner
// visible group cannot bring back text inside a hidden span, and a property name that is not found
// counts as visible.
TEST(StructuredText, OptionalContent) {
  struct Case {
    const char* what;
    std::string content;
    std::vector<std::string> lines;
    bool hidden;
  } cases[] = {
      {"a hidden span", "/OC /Off BDC " + bt("(A) Tj") + " EMC " + bt("(B) Tj"), {"B"}, true},
      {"a visible span", "/OC /On BDC " + bt("(A) Tj") + " EMC", {"A"}, false},
      {"spaces in a hidden span are not counted", "/OC /Off BDC " + bt("( ) Tj") + " EMC", {}, false},
      {"nested in a hidden span", "/OC /Off BDC /OC /On BDC " + bt("(A) Tj") + " EMC EMC " + bt("(B) Tj"), {"B"}, true},
      {"a hidden form is not walked", "/F0 Do /F1 Do", {"V"}, false},
      {"a membership all on", "/OC /AllOn BDC " + bt("(A) Tj") + " EMC", {}, true},
      {"a membership any on", "/OC /AnyOn BDC " + bt("(A) Tj") + " EMC", {"A"}, false},
      {"an unknown property", "/OC /Nothing BDC " + bt("(A) Tj") + " EMC", {"A"}, false},
  };
  for (const Case& c : cases) {
    TestPage page;
    page.content = c.content;
    // AnyOn is written without a P entry and so tests the default policy: with 30 off and 31 on it
    // shows, where AllOn over the same groups hides.
    page.resources = kAllFonts +
                     " /XObject << /F0 33 0 R /F1 34 0 R >> /Properties << /Off 30 0 R /On 31 0 R /AllOn << /Type "
                     "/OCMD /OCGs [30 0 R 31 0 R] /P /AllOn >> /AnyOn << /Type /OCMD /OCGs [30 0 R 31 0 R] >> >>";
    StructuredText st = read_page(page, kOptional, kOcCatalog);
    EXPECT_EQ(texts(st), c.lines) << c.what;
    EXPECT_EQ(st.hidden_or_clipped_text, c.hidden) << c.what;
  }
  // Without a configuration everything shows.
  TestPage page;
  page.content = "/OC /Off BDC " + bt("(A) Tj") + " EMC /F0 Do";
  page.resources = kAllFonts + " /XObject << /F0 33 0 R >> /Properties << /Off 30 0 R >>";
  // No catalog text is passed, so group 30 is not off and both the span and the form appear. Their
  // baselines at 50 and 30 make them two lines.
  EXPECT_EQ(texts(read_page(page, kOptional)), (std::vector<std::string>{"A", "H"}));
}

// First checks single groups against a configuration read from a document, then replaces its sets
// to run the table of membership policies. Here the base state is off and 31 is listed in both
// arrays.
TEST(StructuredText, MembershipPolicies) {
  PDFDocument doc = text_test::load_test_pdf(
      text_test::test_pdf({TestPage{}}, kOptional,
                          "/OCProperties << /OCGs [30 0 R 31 0 R 32 0 R] /D << /BaseState /OFF /ON [31 0 R] /OFF [30 0 "
                          "R 31 0 R] >> >>"));
  OcConfig config = read_oc_config(doc);
  EXPECT_TRUE(config.configured);
  EXPECT_FALSE(config.base_on);
  PDFObject off = PDFObject::reference(30), on = PDFObject::reference(31), listed_both = PDFObject::reference(31);
  PDFObject unlisted = PDFObject::reference(32);
  EXPECT_FALSE(ocg_state(config, &off));
  EXPECT_FALSE(ocg_state(config, &listed_both));  // OFF wins over ON
  EXPECT_FALSE(ocg_state(config, &unlisted));     // the base state
  // A null group means that the content belongs to none, and such content is visible.
  EXPECT_TRUE(ocg_state(config, nullptr));
  (void)on;

  // Replaces the sets that were read, in which 31 was off, so that 30 is off and 31 is on for the
  // table below.
  config.off_set = {30};
  config.on_set = {31};
  // Turns a short text into a membership dictionary: "AllOn 01" becomes policy AllOn with groups
  // 30 and 31, and "AllOn " has an empty group list. The space is required, because without it the
  // search finds nothing and the policy's own letters would be taken as group digits.
  auto ocmd = [](const std::string& body) {
    Dict d;
    d.push_back({"Type", PDFObject::name("OCMD")});
    size_t p = body.find(' ');
    std::string policy = body.substr(0, p);
    // A dash leaves P out altogether, which is a different input from an unknown policy name.
    if (!policy.empty() && policy != "-") d.push_back({"P", PDFObject::name(policy)});
    Array groups;
    for (char c : body.substr(p + 1)) groups.push_back(PDFObject::reference(static_cast<uint32_t>(30 + (c - '0'))));
    d.push_back({"OCGs", PDFObject::array(std::move(groups))});
    return PDFObject::dictionary(std::move(d));
  };
  // With no groups the On policies show the content and the Off policies hide it. A missing policy
  // and an unknown one give the same results here as AnyOn.
  struct Case {
    std::string body;  // policy, then the groups by their last digit (0 off, 1 on)
    bool visible;
  } cases[] = {
      {"AllOn 01", false}, {"AllOn 11", true},  {"AllOn ", true},     {"AllOff 00", true}, {"AllOff 01", false},
      {"AllOff ", false},  {"AnyOff 01", true}, {"AnyOff 11", false}, {"AnyOff ", false},  {"AnyOn 01", true},
      {"AnyOn 00", false}, {"AnyOn ", true},    {"- 00", false},      {"Other 01", true},
  };
  for (const Case& c : cases) {
    PDFObject membership = ocmd(c.body);
    EXPECT_EQ(oc_visible(doc, config, &membership), c.visible) << c.body;
  }
}

// Characters are stored from left to right as they stand on the page. In a line with right-to-left
// letters the reading order runs backwards, but runs of digits or Latin letters keep their own
// direction: alef, bet, 1, 2 reads as 2, 3, 1, 0, that is "12", bet, alef.
TEST(StructuredText, ReadingOrder) {
  auto line_of = [](const std::vector<std::pair<std::string, bool>>& chars) {
    TextLine line;
    // One unit quad serves all characters, so the expected order has to come from the text and the
    // right-to-left flags, not from positions.
    double quad[8] = {0, 0, 1, 0, 0, 1, 1, 1};
    for (const auto& [c, rtl] : chars) line_push_char(line, c, std::span<const double, 8>(quad, 8), rtl, 0, 0);
    return line;
  };
  struct Case {
    std::vector<std::pair<std::string, bool>> chars;
    std::vector<size_t> order;
  } cases[] = {
      {{{"a", false}, {"b", false}}, {0, 1}},
      {{{"\xD7\x90", true}, {"\xD7\x91", true}, {"1", false}, {"2", false}}, {2, 3, 1, 0}},
      {{{"\xD7\x90", true}, {" ", false}, {"a", false}, {"b", false}, {" ", false}, {"\xD7\x91", true}},
       {5, 4, 2, 3, 1, 0}},
      {{{"1", false}, {"2", false}, {"\xD7\x90", true}}, {2, 0, 1}},
  };
  for (const Case& c : cases) {
    TextLine line = line_of(c.chars);
    EXPECT_EQ(line_reading_order(line), c.order);
  }
  TextLine a = line_of({{"a", false}, {"b", false}});
  TextLine b = line_of({{"\xD7\x90", true}, {"1", false}});
  std::vector<TextLine> lines = {a, b};
  // The second line is stored as alef, 1 and comes out as 1, alef, so lines_to_text applies the
  // reading order itself. It ends each line with a newline, including the last.
  EXPECT_EQ(lines_to_text(lines), "ab\n1\xD7\x90\n");
  EXPECT_EQ(lines_to_text(std::vector<TextLine>{}), "");
}

TEST(StructuredText, Normalisation) {
  // Some literals are split in two because a \x escape takes in every hex digit that follows: in
  // "\xA0c" the c would become part of the escape.
  struct Case {
    std::string in, out;
  } cases[] = {
      {"\xEF\xAC\x80", "ff"},   // U+FB00
      {"\xEF\xAC\x84", "ffl"},  // U+FB04
      {"\xEF\xAC\x86", "st"},   // U+FB06
      {"a\tb\xC2\xA0"
       "c",
       "a b c"},                                        // tab, no-break space
      {"\xE2\x80\x82\xE2\x80\xAF\xE3\x80\x80", "   "},  // en space, narrow no-break, ideographic
      {"\xEF\xAD\x90", "\xD9\xB1"},                     // U+FB50 → U+0671
      {"\xEF\xBB\xB5", "\xD9\x84\xD8\xA2"},             // U+FEF5 → U+0644 U+0622 (composed)
      {"\xEF\xB7\xBA",
       "\xD8\xB5\xD9\x84\xD9\x89 \xD8\xA7\xD9\x84\xD9\x84\xD9\x87 \xD8\xB9\xD9\x84\xD9\x8A\xD9\x87 "
       "\xD9\x88\xD8\xB3\xD9\x84\xD9\x85"},  // U+FDFA spelt out
      {"\xEF\xBB\xBF", "\xEF\xBB\xBF"},      // U+FEFF has no compatibility form
      {"\xE2\x80\x8B", "\xE2\x80\x8B"},      // U+200B stays
  };
  // Shared by all cases on purpose: normalise_glyph_text has to replace the old contents, and if
  // it appended, the second case would already fail.
  std::string out;
  for (const Case& c : cases) {
    normalise_glyph_text(c.in, out);
    EXPECT_EQ(out, c.out) << c.in;
  }
  EXPECT_TRUE(is_combining_marks("\xCC\x80\xCC\x81"));
  EXPECT_FALSE(
      is_combining_marks("\xCC\x80"
                         "a"));
  // An empty string has no marks, so the answer is false and not true by default.
  EXPECT_FALSE(is_combining_marks(""));
  EXPECT_TRUE(is_rtl_code_point(0x05D0));
  // U+FEFF closes the Arabic presentation forms block and counts as right to left by range, though
  // it is no letter. U+FB1C lies just below the Hebrew presentation forms, which start at U+FB1D.
  EXPECT_TRUE(is_rtl_code_point(0xFEFF));
  EXPECT_FALSE(is_rtl_code_point(0xFB1C));
}

// Covers plain text for ordinary pages, a page without text and a page that cannot be read. Three
// unclosed q operators are accepted, whereas 9000 exceed the nesting limit.
TEST(StructuredText, PlainTextAndFailures) {
  PDFDocument doc = text_test::load_test_pdf(
      text_test::test_pdf({TestPage{bt("( A ) Tj 0 -20 Td (B) Tj")}, TestPage{"q q q", "/Font << /F1 10 0 R >>"}}));
  auto pages = text_test::test_pages(doc);
  ASSERT_EQ(pages.size(), 2u);
  // The string starts and ends with a space, yet only the leading one goes: the outer ends of the
  // page text are trimmed, while the space before the line break stays. There is also no final
  // newline, unlike in lines_to_text.
  EXPECT_EQ(page_plain_text(doc, pages[0].entries), "A \nB");
  EXPECT_EQ(page_plain_text(doc, pages[1].entries), "");
  // A walk failure is the page's failure, and empty plain text.
  std::string content;
  for (int i = 0; i < 9000; ++i) content += "q ";
  PDFDocument nested = text_test::load_test_pdf(text_test::test_pdf({TestPage{content}}));
  auto nested_pages = text_test::test_pages(nested);
  ASSERT_EQ(nested_pages.size(), 1u);
  auto failed = page_structured_text(nested, nested_pages[0].entries);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(), kStatesNestedTooDeeply);
  // Plain text carries no error, so a caller who must tell a failed page from an empty one has to
  // use page_structured_text.
  EXPECT_EQ(page_plain_text(nested, nested_pages[0].entries), "");
}

// A reader that keeps fonts between pages reads each page as a fresh read does.
TEST(StructuredText, ReaderKeepsFontsBetweenPages) {
  std::vector<TestPage> pages;
  for (int i = 0; i < 4; ++i) {
    TestPage p;
    // The pages share both fonts but differ in their digit, so a reader that returned an earlier
    // page's text would be caught.
    p.content = "BT /F2 10 Tf 20 50 Td <0102> Tj /F1 12 Tf (Page " + std::to_string(i) + ") Tj ET";
    p.resources = kAllFonts;
    pages.push_back(p);
  }
  PDFDocument doc = text_test::load_test_pdf(text_test::test_pdf(pages, kFonts));
  auto entries = text_test::test_pages(doc);
  // Must stay outside the loop: the test depends on one reader going through all four pages, while
  // page_structured_text starts afresh for each.
  StructuredTextReader reader(doc);
  for (const PageEntry& page : entries) {
    auto kept = reader.read(page.entries);
    auto fresh = page_structured_text(doc, page.entries);
    ASSERT_TRUE(kept.ok() && fresh.ok());
    ASSERT_EQ(kept->lines.size(), fresh->lines.size());
    for (size_t l = 0; l < kept->lines.size(); ++l) {
      EXPECT_EQ(kept->lines[l].chars, fresh->lines[l].chars);
      EXPECT_EQ(kept->lines[l].geometry, fresh->lines[l].geometry);
    }
  }
}

// The options add each character's details, the fonts and the painted images; the default
// reading records none of them and gives the same lines.
TEST(StructuredText, OptionsAddDetailsAndImages) {
  std::vector<Obj> objects = kFonts;
  // Does not begin with "stream:", so test_pdf writes it as a plain object. That is why the body
  // spells out its own stream keywords and a Length of 1 for the single byte of data.
  objects.push_back({20,
                     "<< /Type /XObject /Subtype /Image /Width 1 /Height 1 /ColorSpace /DeviceGray "
                     "/BitsPerComponent 8 /Length 1 >>\nstream\nx\nendstream"});
  // Font, size and fill colour change in the middle of the line, which must not break it. The
  // image matrix scales the unit square to 30 by 10 and moves it to (100, 20).
  TestPage page{"BT /F1 10 Tf 20 50 Td (Ab) Tj 1 0 0 rg /F2 12 Tf <01> Tj ET q 30 0 0 10 100 20 cm /Im0 Do Q",
                kAllFonts + " /XObject << /Im0 20 0 R >>"};
  PDFDocument doc = text_test::load_test_pdf(text_test::test_pdf({page}, objects));
  auto pages = text_test::test_pages(doc);
  ASSERT_EQ(pages.size(), 1u);
  auto plain = page_structured_text(doc, pages[0].entries);
  StructuredTextOptions options;
  options.char_details = true;
  options.images = true;
  auto rich = page_structured_text(doc, pages[0].entries, options);
  ASSERT_TRUE(plain.ok() && rich.ok());
  ASSERT_EQ(plain->lines.size(), 1u);
  ASSERT_EQ(rich->lines.size(), 1u);
  EXPECT_EQ(plain->lines[0].chars, rich->lines[0].chars);
  EXPECT_EQ(plain->lines[0].geometry, rich->lines[0].geometry);
  EXPECT_TRUE(plain->lines[0].details.empty() && plain->images.empty() && plain->fonts.empty());

  const TextLine& line = rich->lines[0];
  ASSERT_EQ(line.chars, (std::vector<std::string>{"A", "b", "f", "i"}));
  // Details run parallel to chars, one entry for each character, so the ligature's single glyph
  // fills entries 2 and 3.
  ASSERT_EQ(line.details.size(), 4u);
  EXPECT_EQ(line.details[0].code, uint64_t('A'));
  EXPECT_EQ(line.details[0].font_size, 10);
  // The colour has as many components as its colour space: one for the initial black in gray,
  // three once rg has set red.
  EXPECT_EQ(line.details[0].colour, (std::vector<double>{0}));
  // one glyph, two characters: both carry its code and count
  EXPECT_EQ(line.details[2].code, 1u);
  EXPECT_EQ(line.details[3].glyph_chars, 2u);
  EXPECT_EQ(line.details[2].font_size, 12);
  EXPECT_EQ(line.details[2].colour, (std::vector<double>{1, 0, 0}));
  EXPECT_NE(line.details[0].font, line.details[2].font);
  EXPECT_EQ(rich->fonts.size(), 2u);
  ASSERT_EQ(rich->images.size(), 1u);
  // 100..130 by 20..30 in PDF space, y down from the top of the 100-high page
  EXPECT_NEAR(rich->images[0].x0, 100, 1e-9);
  EXPECT_NEAR(rich->images[0].y0, 70, 1e-9);
  EXPECT_NEAR(rich->images[0].x1, 130, 1e-9);
  EXPECT_NEAR(rich->images[0].y1, 80, 1e-9);
}

// With hidden text included, glyphs of hidden optional content and glyphs outside the page
// or the clip are characters too, still flagged; without it they are left out.
TEST(StructuredText, IncludeHiddenText) {
  struct Case {
    const char* what;
    std::string content;
    std::vector<std::string> shown, all;
    bool flagged;
  } cases[] = {
      {"outside the page", bt("(A) Tj") + " " + bt("1 0 0 1 -500 50 Tm (B) Tj"), {"A"}, {"A", "B"}, true},
      {"outside the clip", "0 0 10 10 re W n " + bt("(A) Tj"), {}, {"A"}, true},
      {"a hidden span", "/OC /Off BDC " + bt("(A) Tj") + " EMC " + bt("(B) Tj"), {"B"}, {"AB"}, true},
      {"a hidden form", "/F0 Do " + bt("(B) Tj"), {"B"}, {"H", "B"}, false},
      {"nothing hidden", bt("(A) Tj"), {"A"}, {"A"}, false},
  };
  for (const Case& c : cases) {
    TestPage page;
    page.content = c.content;
    page.resources = kAllFonts + " /XObject << /F0 33 0 R >> /Properties << /Off 30 0 R >>";
    // Builds the document here instead of using read_page, since one document is read twice with
    // different options.
    PDFDocument doc = text_test::load_test_pdf(text_test::test_pdf({page}, kOptional, kOcCatalog));
    auto pages = text_test::test_pages(doc);
    ASSERT_EQ(pages.size(), 1u);
    auto shown = StructuredTextReader(doc).read(pages[0].entries);
    // The reader is a temporary that is gone after this statement, so the result must not depend
    // on it. Options not named keep their defaults.
    auto all = StructuredTextReader(doc, {.include_hidden = true}).read(pages[0].entries);
    ASSERT_TRUE(shown.ok() && all.ok()) << c.what;
    EXPECT_EQ(texts(*shown), c.shown) << c.what;
    EXPECT_EQ(texts(*all), c.all) << c.what;
    EXPECT_EQ(all->hidden_or_clipped_text, c.flagged) << c.what;
    EXPECT_EQ(shown->hidden_or_clipped_text, c.flagged) << c.what;
  }
}

}  // namespace
}  // namespace tarvik
