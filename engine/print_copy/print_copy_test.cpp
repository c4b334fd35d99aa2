/*
 * Builds small PDFs in memory, runs them through the print-copy functions and compares the results
 * with values worked out by hand. Layout tests go through build(), which makes the copy, loads it
 * again as a document and keeps each sheet's size, content text and XObject names. The helpers
 * after it cut that text into lines and matrices, so a test can check either exact text or where a
 * page lands. Page choice and number formatting are tested directly, without a PDF. Most tests are
 * tables of cases with the options as JSON text, and a refused job is recognised by its exact
 * sentence.
 */
#include "print_copy/print_copy.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "assets/assets.h"
#include "filters/filters.h"
#include "page/page.h"
#include "parser/load.h"
#include "testing/pdf_builder.h"
#include "testing/testing.h"

namespace tarvik {
namespace {

// One extra object for document(). The form of body depends on data: without data it is the whole
// object, << and >> included; with data it is only the dictionary entries, and data becomes the
// stream's content.
struct Obj {
  uint32_t number;
  std::string body;
  std::optional<std::string> data = std::nullopt;
};

// Catalog 1, page tree 2, pages 10, 11, ... with contents 100, 101, ...; each page's
// extra entries as given (a MediaBox of 595 x 842 unless it has its own).
std::string document(const std::vector<std::string>& pages, const std::vector<Obj>& more = {}) {
  testing::PdfBuilder b;
  b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
  std::string kids;
  // Numbers must not overlap. Pages start at 10 and the annotation tests number their own objects
  // from 20, so a document with such extras has room for ten pages.
  for (size_t i = 0; i < pages.size(); ++i) kids += std::to_string(10 + i) + " 0 R ";
  // MediaBox and Resources sit on the page tree node, so a page gets its size and its font only by
  // inheritance unless its entries give their own. This makes nearly every test here depend on
  // inherited attributes being found.
  b.object(2, "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages.size()) +
                  " /MediaBox [0 0 595 842] /Resources << /Font << /F1 3 0 R >> >> >>");
  b.object(3, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
  for (size_t i = 0; i < pages.size(); ++i) {
    // The caller's entries come after the default Contents, so a page that brings its own Contents
    // repeats the key and the later one is expected to count. OneFormPerDistinctPage relies on
    // this for its third page.
    b.object(static_cast<uint32_t>(10 + i),
             "<< /Type /Page /Parent 2 0 R /Contents " + std::to_string(100 + i) + " 0 R " + pages[i] + " >>");
    // The text carries the page number counted from 1, which lets a test tell from a form's
    // decoded content which page it came from.
    b.stream(static_cast<uint32_t>(100 + i), "", "BT /F1 12 Tf 20 20 Td (page " + std::to_string(i + 1) + ") Tj ET");
  }
  for (const Obj& o : more) {
    if (o.data)
      b.stream(o.number, o.body, *o.data);
    else
      b.object(o.number, o.body);
  }
  b.finish_classic("/Root 1 0 R");
  return b.text();
}

// Gives n pages with identical entries; they differ only in the number in their text.
std::string pages_of(size_t n, const std::string& entries = "") {
  return document(std::vector<std::string>(n, entries));
}

// What the tests read from one page of the finished copy. The XObject names are those of the
// sheet's own Resources, and an entry that is not a reference is recorded with object number 0.
struct Sheet {
  Rect media;
  std::string content;
  std::vector<std::pair<std::string, uint32_t>> xobjects;  // name, object number
};

// The outcome of one build. When error is not empty, result, sheets and doc keep their defaults,
// so a test has to check error before it indexes sheets.
struct Copy {
  std::string error;
  PrintCopyResult result;
  std::vector<Sheet> sheets;
  PDFDocument doc;
};

// Runs the whole round trip: build the copy from the PDF text and JSON options, load the bytes
// that came out, then read each page into a Sheet in page order. With assets left null there are
// no font programs, so a text field without an appearance cannot get one.
Copy build(const std::string& pdf, const std::string& options, const AssetMap* assets = nullptr) {
  Copy c;
  auto built =
      buildPrintCopy(std::make_shared<const Bytes>(pdf.begin(), pdf.end()), testing::parse_json(options), assets);
  if (!built.ok()) {
    c.error = built.error();
    return c;
  }
  c.result = std::move(built).value();
  auto loaded = load_document(ByteView(c.result.bytes));
  // EXPECT_TRUE records a failure but carries on, and the ASSERT forms cannot be used in a
  // function that returns a value. The explicit return below keeps value() from being called on a
  // failed load.
  EXPECT_TRUE(loaded.ok());
  if (!loaded.ok()) return c;
  c.doc = std::move(loaded).value();
  auto refs = page_refs(c.doc);
  EXPECT_TRUE(refs.ok());
  for (uint32_t page : *refs) {
    Sheet s;
    const Dict& d = *c.doc.get(page)->entries();
    s.media = *read_rect(c.doc.objects, dict_get(c.doc.objects, d, "MediaBox"));
    auto content = page_contents(c.doc, d);
    s.content = std::string(content->begin(), content->end());
    const PDFObject& xo = object_get(c.doc.objects, dict_get(c.doc.objects, d, "Resources"), "XObject");
    // A sheet without an XObject dictionary simply leaves the list empty, and xobject() then
    // answers 0 for every name.
    if (xo.is_dict())
      for (const DictEntry& e : xo.dict_entries())
        s.xobjects.emplace_back(e.key, e.value.is_ref() ? e.value.ref().num : 0);
    c.sheets.push_back(std::move(s));
  }
  return c;
}

// Splits at each newline and keeps what follows the last one as a line too. Text without a final
// newline therefore gives its exact number of lines, a final newline would add an empty line, and
// empty text gives one empty line.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1)
    lines.push_back(text.substr(start, nl - start));
  lines.push_back(text.substr(start));
  return lines;
}

std::string joined(const std::vector<uint64_t>& pages) {
  std::string out;
  for (uint64_t p : pages) out += (out.empty() ? "" : " ") + std::to_string(p);
  return out;
}

// Folds both outcomes into one string, the pages such as "1 2 3 7" or the refusing sentence, so
// that one expected column in a table serves successes and failures alike.
std::string ranges(std::string_view text, double total) {
  auto r = parsePrintPageRanges(text, total);
  return r.ok() ? joined(*r) : r.error();
}

TEST(PrintPageRanges, TextsAndTheirPages) {
  struct Case {
    const char* text;
    double total;
    const char* expected;
  } cases[] = {
      {"1-3, 7", 8, "1 2 3 7"},
      {"3-1", 8, "3 2 1"},
      {"2,2", 8, "2 2"},
      {"1;4 6", 8, "1 4 6"},
      {"  1,,;\t\n5  ", 8, "1 5"},
      {"007", 8, "7"},
      {"5-5", 8, "5"},
      {"2\u30003", 8, "2 3"},  // ideographic space separates too
      {", ,  ;", 8, "Enter a page range, for example 1-3, 7."},
      {"", 8, "Enter a page range, for example 1-3, 7."},
      {"   ", 8, "Enter a page range, for example 1-3, 7."},
      {"1-2-3", 8, "Enter a page range, for example 1-3, 7."},
      {"-3", 8, "Enter a page range, for example 1-3, 7."},
      {"3-", 8, "Enter a page range, for example 1-3, 7."},
      {"2a", 8, "Enter a page range, for example 1-3, 7."},
      {"+2", 8, "Enter a page range, for example 1-3, 7."},
      {"1.5", 8, "Enter a page range, for example 1-3, 7."},
      {"0", 8, "Page 0 is not in this document."},
      {"9", 8, "Page 9 is not in this document."},
      {"0009", 8, "Page 9 is not in this document."},
      {"2-12", 8, "Page 12 is not in this document."},
      // parts are read left to right: the malformed token after a bad number is not reached
      {"9, x", 8, "Page 9 is not in this document."},
      {"x, 9", 8, "Enter a page range, for example 1-3, 7."},
  };
  for (const Case& c : cases) EXPECT_EQ(ranges(c.text, c.total), c.expected) << c.text;

  // The first text below is 4097 characters long before trimming and one character after it, so it
  // passes. The second has 4097 digits and nothing to trim, one over the limit, and is refused for
  // its length before its page number is judged.
  std::string long_text(4096, '1');
  EXPECT_EQ(ranges(" " + std::string(4095, ' ') + "1", 8), "1");  // measured after trimming
  EXPECT_EQ(ranges(long_text + "1", 1e9), "Enter a shorter page range.");
  // a number past the document is named as a script names it
  EXPECT_EQ(ranges("12345678901234567890", 8), "Page 12345678901234567000 is not in this document.");
}

// The current page is cut to a whole number and held within the document: 4.9 gives 4, 99 of 8
// gives 8, and -4, a missing value or "abc" gives 1. The parity filter works on the pages the mode
// has chosen, and reverse turns round what is left, so even pages of 8 reversed are 8 6 4 2. A
// total that is missing or not a number counts as no pages.
TEST(PrintPageRanges, SelectionByModeParityAndReverse) {
  struct Case {
    const char* choice;
    const char* expected;
  } cases[] = {
      {R"({"total":8})", "1 2 3 4 5 6 7 8"},
      {R"({"total":8,"mode":"current","currentPage":0})", "1"},
      {R"({"total":8,"mode":"current"})", "1"},
      {R"({"total":8,"mode":"current","currentPage":99})", "8"},
      {R"({"total":8,"mode":"current","currentPage":-4})", "1"},
      {R"({"total":8,"mode":"current","currentPage":"5"})", "5"},
      {R"({"total":8,"mode":"current","currentPage":4.9})", "4"},
      {R"({"total":8,"mode":"current","currentPage":"abc"})", "1"},
      {R"({"total":8,"mode":"range","range":"1-3","reverse":true})", "3 2 1"},
      {R"({"total":8,"mode":"range","range":"1-6","parity":"odd"})", "1 3 5"},
      {R"({"total":8,"parity":"even","reverse":true})", "8 6 4 2"},
      {R"({"total":8,"parity":"other"})", "1 2 3 4 5 6 7 8"},
      {R"({"total":8,"mode":"range"})", "Enter a page range, for example 1-3, 7."},
      {R"({"total":8,"mode":"range","range":null})", "Enter a page range, for example 1-3, 7."},
      {R"({"total":8,"mode":"range","range":"9"})", "Page 9 is not in this document."},
      {R"({"total":1,"parity":"even"})", "No pages match this choice."},
      {R"({"total":8,"mode":"range","range":"3","parity":"even"})", "No pages match this choice."},
      {R"({"total":0})", "This document has no pages to print."},
      {R"({})", "This document has no pages to print."},
      {R"({"total":"many"})", "This document has no pages to print."},
      {R"({"total":"3"})", "1 2 3"},
      // the count comes before the range is read
      {R"({"total":0,"mode":"range","range":"x"})", "This document has no pages to print."},
  };
  for (const Case& c : cases) {
    auto r = selectPrintPages(testing::parse_json(c.choice));
    EXPECT_EQ(r.ok() ? joined(*r) : r.error(), c.expected) << c.choice;
  }
}

// A tie goes towards positive infinity, not away from zero: 0.00005 is half a step and becomes
// 0.0001, while -0.00015 is minus one and a half steps and becomes -0.0001. A small negative value
// that snaps to zero must lose its sign as well.
TEST(PrintNumbers, SnappedAndShortest) {
  struct Case {
    double value;
    const char* text;
  } cases[] = {
      {595.0 / 3, "198.3333"},    {0.35, "0.35"},   {12, "12"},
      {595.27559055, "595.2756"}, {-0.00001, "0"},  {-0.0, "0"},
      {0.00005, "0.0001"},        {-0.00005, "0"},  {-0.00015, "-0.0001"},
      {491.1666666, "491.1667"},  {-12.5, "-12.5"},
  };
  for (const Case& c : cases) EXPECT_EQ(print_number(c.value), c.text) << c.value;
  // content streams have no exponent form
  EXPECT_EQ(print_number(1e25).find('e'), std::string::npos);
  // The product overflows to infinity, which has no form in a content stream and is written as 0.
  EXPECT_EQ(print_number(1e300 * 1e300), "0");
}

// One XObject drawn on a sheet. The matrix is in cm order, so a point maps to x' = m[0]x + m[2]y +
// m[4] and y' = m[1]x + m[3]y + m[5].
struct Placement {
  std::string name;
  double m[6];
};

// The "q a b c d e f cm /NAME Do Q" lines of a sheet, in order.
std::vector<Placement> placements(const Sheet& sheet) {
  // sscanf counts the values it stored, so only a line with six numbers and a name gives 7. A
  // border line stops at "G" after one number, and the cm line that opens a group of annotations
  // stops at six; both are passed over. Lines that draw annotations have the same shape as page
  // lines and are returned too. The width 63 leaves room in name for the terminating zero.
  std::vector<Placement> out;
  for (const std::string& line : lines_of(sheet.content)) {
    Placement p;
    char name[64];
    if (std::sscanf(line.c_str(), "q %lf %lf %lf %lf %lf %lf cm /%63s Do Q", &p.m[0], &p.m[1], &p.m[2], &p.m[3],
                    &p.m[4], &p.m[5], name) == 7) {
      p.name = name;
      out.push_back(p);
    }
  }
  return out;
}

// Answers 0 for a name the sheet does not have. PDF reserves object number 0, so it cannot be
// mistaken for a real XObject.
uint32_t xobject(const Sheet& sheet, const std::string& name) {
  for (const auto& [n, num] : sheet.xobjects)
    if (n == name) return num;
  return 0;
}

// The six A4 pages of the worked example, six to a portrait sheet with cell borders: the
// sheet's content line by line.
TEST(PrintCopy, SixPagesOnAnA4SheetWithBorders) {
  // Each cell is 595/3 = 198.3333 wide and 842/2 = 421 high, and the scale is the smaller of
  // 198.3333/595 and 421/842, which is 1/3. A page is then 280.6667 high, leaving 70.1667 below
  // it, so the top row starts at 421 + 70.1667 = 491.1667. A border is inset by half its 0.7 line
  // width, giving a rectangle of 197.6333 by 420.3. The content is rounded to four decimals, but
  // the reported scale is not.
  Copy c = build(pages_of(6), R"({"pages":[1,2,3,4,5,6],"nup":6,"border":true})");
  ASSERT_EQ(c.error, "");
  EXPECT_EQ(c.result.sheets, 1u);
  EXPECT_EQ(c.result.paper[0], 595);
  EXPECT_EQ(c.result.paper[1], 842);
  EXPECT_FALSE(c.result.landscape);
  EXPECT_DOUBLE_EQ(c.result.scale, 1.0 / 3);
  ASSERT_EQ(c.sheets.size(), 1u);
  EXPECT_EQ(c.sheets[0].content,
            "q 0 G 0.7 w 0.35 421.35 197.6333 420.3 re S Q\n"
            "q 0.3333 0 0 0.3333 0 491.1667 cm /P1 Do Q\n"
            "q 0 G 0.7 w 198.6833 421.35 197.6333 420.3 re S Q\n"
            "q 0.3333 0 0 0.3333 198.3333 491.1667 cm /P2 Do Q\n"
            "q 0 G 0.7 w 397.0167 421.35 197.6333 420.3 re S Q\n"
            "q 0.3333 0 0 0.3333 396.6667 491.1667 cm /P3 Do Q\n"
            "q 0 G 0.7 w 0.35 0.35 197.6333 420.3 re S Q\n"
            "q 0.3333 0 0 0.3333 0 70.1667 cm /P4 Do Q\n"
            "q 0 G 0.7 w 198.6833 0.35 197.6333 420.3 re S Q\n"
            "q 0.3333 0 0 0.3333 198.3333 70.1667 cm /P5 Do Q\n"
            "q 0 G 0.7 w 397.0167 0.35 197.6333 420.3 re S Q\n"
            "q 0.3333 0 0 0.3333 396.6667 70.1667 cm /P6 Do Q");
  EXPECT_EQ(c.sheets[0].media.x1, 595);
  EXPECT_EQ(c.sheets[0].media.y1, 842);
  const Dict& sheet = *c.doc.get(*page_refs(c.doc)->begin())->entries();
  EXPECT_EQ(dict_get_integer(c.doc.objects, sheet, "Rotate"), 0);
}

// Where each page's centre lands: the cell (column, row from the top) of each placement.
std::string cells(const Copy& c, double columns, double rows) {
  // Uses 297.5, 421 as the page centre, so it fits only pages of 595 x 842 with their origin at 0,
  // 0, and columns and rows must be those of the grid in use. The row is flipped because y grows
  // upwards in PDF. In the six-up example P4 has its centre at y = 210.5, which is row 0 from the
  // bottom and is reported as row 1 from the top.
  std::string out;
  const double cw = c.result.paper[0] / columns, ch = c.result.paper[1] / rows;
  for (size_t s = 0; s < c.sheets.size(); ++s) {
    out += "|";
    for (const Placement& p : placements(c.sheets[s])) {
      const double x = p.m[0] * 297.5 + p.m[2] * 421 + p.m[4];
      const double y = p.m[1] * 297.5 + p.m[3] * 421 + p.m[5];
      out += " " + p.name + "@" + std::to_string(int(x / cw)) + "," + std::to_string(int(rows - 1 - int(y / ch)));
    }
  }
  return out;
}

// An XObject is named after its page in the document, not its place in the job, so pages 6, 5, 4
// appear as P6, P5, P4. A count without a grid, such as 3, falls back to one page per sheet, while
// "9" as text is accepted. The order is matched exactly, so "Down" runs across. A last sheet that
// is not full starts at its first cell.
TEST(PrintCopy, CellsFollowTheOrder) {
  struct Case {
    const char* options;
    double columns, rows;
    const char* expected;
  } cases[] = {
      {R"({"pages":[1,2,3,4],"nup":4})", 2, 2, "| P1@0,0 P2@1,0 P3@0,1 P4@1,1"},
      {R"({"pages":[1,2,3,4],"nup":4,"order":"down"})", 2, 2, "| P1@0,0 P2@0,1 P3@1,0 P4@1,1"},
      {R"({"pages":[1,2,3,4,5],"nup":4})", 2, 2, "| P1@0,0 P2@1,0 P3@0,1 P4@1,1| P5@0,0"},
      {R"({"pages":[1,2,3,4,5,6],"nup":6,"order":"down"})", 3, 2, "| P1@0,0 P2@0,1 P3@1,0 P4@1,1 P5@2,0 P6@2,1"},
      {R"({"pages":[6,5,4],"nup":"9","order":"Down"})", 3, 3, "| P6@0,0 P5@1,0 P4@2,0"},
      {R"({"pages":[1,2,3],"nup":16,"order":"down"})", 4, 4, "| P1@0,0 P2@0,1 P3@0,2"},
      {R"({"pages":[1,2,3],"nup":3})", 1, 1, "| P1@0,0| P2@0,0| P3@0,0"},
      {R"({"pages":[1,2],"nup":2})", 2, 1, "| P1@0,0 P2@1,0"},
  };
  for (const Case& k : cases) {
    Copy c = build(pages_of(6), k.options);
    ASSERT_EQ(c.error, "") << k.options;
    EXPECT_EQ(cells(c, k.columns, k.rows), k.expected) << k.options;
  }
}

TEST(PrintCopy, PaperAndOrientation) {
  const std::string wide = "/MediaBox [0 0 842 595]";
  const std::string turned = "/Rotate 90";
  struct Case {
    std::vector<std::string> pages;
    const char* options;
    double width, height;
  } cases[] = {
      {{wide}, R"({"pages":[1]})", 842, 595},
      {{turned}, R"({"pages":[1]})", 842, 595},
      {{wide}, R"({"pages":[1],"orientation":"portrait"})", 595, 842},
      {{""}, R"({"pages":[1],"orientation":"landscape"})", 842, 595},
      {{"", wide}, R"({"pages":[1,2]})", 595, 842},
      {{"", wide}, R"({"pages":[2,1]})", 842, 595},
      {{""}, R"({"pages":[1],"paper":"Letter"})", 612, 792},
      {{""}, R"({"pages":[1],"paper":"A3"})", 842, 1191},
      {{wide}, R"({"pages":[1],"paper":"A5"})", 595, 420},
      {{""}, R"({"pages":[1],"paper":"B5"})", 595, 842},
      {{""}, R"({"pages":[1],"paper":"Legal","paperSize":[300,400]})", 300, 400},
      {{wide}, R"({"pages":[1],"paperSize":[300,400]})", 400, 300},
      {{""}, R"({"pages":[1],"paperSize":[400,300]})", 300, 400},
      {{""}, R"({"pages":[1],"paper":"Letter","paperSize":[50,400]})", 612, 792},
      {{""}, R"({"pages":[1],"paperSize":[300]})", 595, 842},
      {{""}, R"({"pages":[1],"paperSize":[300,400,500]})", 595, 842},
      {{""}, R"({"pages":[1],"paperSize":["300","400"]})", 595, 842},
      {{""}, R"({"pages":[1],"paperSize":[72,4000]})", 72, 4000},
      {{""}, R"({"pages":[1],"paperSize":[71.9,400]})", 595, 842},
  };
  for (const Case& k : cases) {
    Copy c = build(document(k.pages), k.options);
    ASSERT_EQ(c.error, "") << k.options;
    EXPECT_EQ(c.result.paper[0], k.width) << k.options;
    EXPECT_EQ(c.result.paper[1], k.height) << k.options;
    EXPECT_EQ(c.result.landscape, k.width > k.height) << k.options;
    EXPECT_EQ(c.sheets[0].media.x1, k.width) << k.options;
    EXPECT_EQ(c.sheets[0].media.y1, k.height) << k.options;
  }
}

// The offsets centre the scaled page in its cell and may be negative, as an oversized page is
// neither shrunk nor moved inwards. At actual size x is (297.5 - 595)/2 = -148.75. The small page
// fits at 297.5/100 = 2.975 with y at (842 - 297.5)/2 = 272.25, while shrink never enlarges and
// leaves it at 1.
TEST(PrintCopy, Sizing) {
  // Two to a portrait A4 sheet: cells of 297.5 x 842.
  const std::string small = "/MediaBox [0 0 100 100]";
  struct Case {
    std::string page;
    const char* sizing;
    const char* expected;  // the first placement, or the failure
  } cases[] = {
      {"", R"({"mode":"fit"})", "0.5 0 0 0.5 0 210.5"},
      {"", R"(null)", "0.5 0 0 0.5 0 210.5"},
      {"", R"({"mode":"whatever","scale":10})", "0.5 0 0 0.5 0 210.5"},
      {"", R"({"mode":"actual"})", "1 0 0 1 -148.75 0"},
      {"", R"({"mode":"shrink"})", "0.5 0 0 0.5 0 210.5"},
      {small, R"({"mode":"shrink"})", "1 0 0 1 98.75 371"},
      {small, R"({"mode":"fit"})", "2.975 0 0 2.975 0 272.25"},
      {"", R"({"mode":"custom","scale":50})", "0.5 0 0 0.5 0 210.5"},
      {"", R"({"mode":"custom","scale":"50"})", "0.5 0 0 0.5 0 210.5"},
      {"", R"({"mode":"custom","scale":200})", "2 0 0 2 -446.25 -421"},
      {"", R"({"mode":"custom","scale":1})", "0.01 0 0 0.01 145.775 416.79"},
      {"", R"({"mode":"custom","scale":1000})", "10 0 0 10 -2826.25 -3789"},
      {"", R"({"mode":"custom","scale":0.5})", "Enter a scale between 1% and 1000%."},
      {"", R"({"mode":"custom","scale":1001})", "Enter a scale between 1% and 1000%."},
      {"", R"({"mode":"custom","scale":"x"})", "Enter a scale between 1% and 1000%."},
      {"", R"({"mode":"custom"})", "Enter a scale between 1% and 1000%."},
  };
  for (const Case& k : cases) {
    std::string options = std::string(R"({"pages":[1,1],"nup":2,"sizing":)") + k.sizing + "}";
    Copy c = build(document({k.page}), options);
    // A refused job has no sheets to look at, so the loop moves on. If a case that should be
    // refused were built instead, the comparison of the first line further down would fail, since
    // expected holds the sentence.
    if (!c.error.empty()) {
      EXPECT_EQ(c.error, k.expected) << options;
      continue;
    }
    std::vector<Placement> p = placements(c.sheets[0]);
    ASSERT_EQ(p.size(), 2u) << options;
    std::string line = lines_of(c.sheets[0].content)[0];
    EXPECT_EQ(line, std::string("q ") + k.expected + " cm /P1 Do Q") << options;
    // Comparing the written matrix with the reported scale works because every scale in this table
    // has at most four decimals. A scale such as 1/3 would differ after rounding.
    EXPECT_DOUBLE_EQ(c.result.scale, p[0].m[0]) << options;
  }
}

// A single page per sheet gets no border even when one is asked for. With two, the cell of 297.5 x
// 842 loses the 0.7 line width in each direction, which gives 296.8 by 841.3.
TEST(PrintCopy, BordersOnlyWithSeveralPagesPerSheet) {
  Copy one = build(pages_of(2), R"({"pages":[1,2],"nup":1,"border":true})");
  ASSERT_EQ(one.error, "");
  for (const Sheet& s : one.sheets) EXPECT_EQ(s.content.find(" re S"), std::string::npos);
  Copy truthy = build(pages_of(2), R"({"pages":[1,2],"nup":2,"border":1})");
  EXPECT_EQ(truthy.sheets[0].content.find(" re S"), std::string::npos) << "only true turns borders on";
  Copy two = build(pages_of(2), R"({"pages":[1,2],"nup":2,"border":true})");
  EXPECT_EQ(lines_of(two.sheets[0].content)[0], "q 0 G 0.7 w 0.35 0.35 296.8 841.3 re S Q");
}

// For each rotation, the corner of the visible box that is the top-left corner as a viewer
// shows the page lands on the sheet's top-left corner, and the page fills the sheet.
TEST(PrintCopy, RotatedPagesAreDrawnUpright) {
  // Rotate turns a page clockwise, so at 90 the lower left corner of the box, 10, 20, is the one
  // shown at top left. It must land at 0, 595 on the 842 x 595 sheet, as the matrix 0 -1 1 0 -20
  // 605 makes it do. The box does not start at 0, 0, which catches a placement that forgets its
  // origin. -90 counts as 270 and 450 as 90.
  struct Case {
    int rotate;
    double corner_x, corner_y;  // in page space
    double paper_w, paper_h;
  } cases[] = {
      {0, 10, 862, 595, 842},    {90, 10, 20, 842, 595},  {180, 605, 20, 595, 842}, {270, 605, 862, 842, 595},
      {-90, 605, 862, 842, 595}, {450, 10, 20, 842, 595}, {45, 10, 862, 595, 842},  // not a quarter turn: drawn
                                                                                    // unrotated
  };
  for (const Case& k : cases) {
    std::string page = "/MediaBox [10 20 605 862] /Rotate " + std::to_string(k.rotate);
    Copy c = build(document({page}), R"({"pages":[1]})");
    ASSERT_EQ(c.error, "") << k.rotate;
    EXPECT_EQ(c.result.paper[0], k.paper_w) << k.rotate;
    EXPECT_EQ(c.result.paper[1], k.paper_h) << k.rotate;
    EXPECT_DOUBLE_EQ(c.result.scale, 1) << k.rotate;
    std::vector<Placement> p = placements(c.sheets[0]);
    ASSERT_EQ(p.size(), 1u);
    const double* m = p[0].m;
    EXPECT_NEAR(m[0] * k.corner_x + m[2] * k.corner_y + m[4], 0, 1e-3) << k.rotate;
    EXPECT_NEAR(m[1] * k.corner_x + m[3] * k.corner_y + m[5], k.paper_h, 1e-3) << k.rotate;
  }
}

// Each distinct page becomes one Form XObject of its content in its own coordinates
// (clipped to the visible box), with its inherited resources and group; objects shared
// between pages are copied once.
TEST(PrintCopy, OneFormPerDistinctPage) {
  // The job fills three sheets with pages 2 and 1, then 2 and 2, then 1 and 3. P1 and P2 each
  // appear on two sheets and must be the same object there. The three pages inherit one font, so a
  // count of one shows that shared objects are not copied again for each form.
  std::vector<std::string> pages = {"/CropBox [10 10 300 400] /Group << /S /Transparency /CS /DeviceRGB >>", "",
                                    "/Contents [100 0 R 101 0 R]"};
  Copy c = build(document(pages), R"({"pages":[2,1,2,2,1,3],"nup":2})");
  ASSERT_EQ(c.error, "");
  ASSERT_EQ(c.sheets.size(), 3u);
  EXPECT_EQ(xobject(c.sheets[0], "P2"), xobject(c.sheets[1], "P2"));
  EXPECT_EQ(xobject(c.sheets[0], "P1"), xobject(c.sheets[2], "P1"));
  EXPECT_EQ(placements(c.sheets[1]).size(), 2u) << "the same page twice on a sheet is placed twice";
  EXPECT_EQ(c.sheets[1].xobjects.size(), 1u);
  int forms = 0, fonts = 0;
  for (const auto& [num, entry] : c.doc.objects) {
    const PDFObject& o = entry.object;
    if (!o.entries()) continue;
    if (dict_get_name(c.doc.objects, *o.entries(), "Subtype") == "Form") ++forms;
    if (dict_get_name(c.doc.objects, *o.entries(), "Type") == "Font") ++fonts;
  }
  EXPECT_EQ(forms, 3);
  EXPECT_EQ(fonts, 1);

  const PDFObject& form = *c.doc.get(xobject(c.sheets[0], "P1"));
  std::vector<std::string> keys;
  for (const DictEntry& e : form.stream_value().dict) keys.push_back(e.key);
  // Cuts off what follows the five expected keys. If there were fewer, resize would pad with empty
  // strings and the comparison would still fail. The order of the keys is compared too.
  keys.resize(5);  // then what the writer adds (Length, a Filter)
  EXPECT_EQ(keys, (std::vector<std::string>{"Type", "Subtype", "BBox", "Resources", "Group"}));
  EXPECT_EQ(read_rect(c.doc.objects, dict_get(c.doc.objects, form.stream_value().dict, "BBox"))->x1, 300);
  // Without a Matrix a form uses the identity, so its coordinates are the page's own and the cm on
  // the sheet does all the scaling, turning and moving.
  EXPECT_TRUE(dict_get(c.doc.objects, form.stream_value().dict, "Matrix").is_null());
  auto data = decoded_stream_data(c.doc, form);
  EXPECT_EQ(std::string(data->begin(), data->end()), "BT /F1 12 Tf 20 20 Td (page 1) Tj ET");
  // The third page has an array of two content streams, and the form holds them joined with a
  // newline after each, so that the last token of one cannot run into the first of the next. The
  // single stream of page 1 is kept without an added newline.
  auto joined_data = decoded_stream_data(c.doc, *c.doc.get(xobject(c.sheets[2], "P3")));
  EXPECT_EQ(std::string(joined_data->begin(), joined_data->end()),
            "BT /F1 12 Tf 20 20 Td (page 1) Tj ET\nBT /F1 12 Tf 20 20 Td (page 2) Tj ET\n");
}

// A page of annotations: a square with an appearance (30), a popup, a link, hidden,
// invisible and no-view notes, a check box showing its AS state, a check box without an
// appearance, a square without one, a text field without one (no fonts here).
std::string annotated() {
  std::string annots = "/Annots [20 0 R 21 0 R 22 0 R 23 0 R 24 0 R 25 0 R 26 0 R 27 0 R 28 0 R 29 0 R]";
  // The popup, link and flagged notes all get a Rect and a working appearance, so only the rule
  // for their kind or flag can leave them out. The flags are 2 for hidden, 1 for invisible and 36
  // for no-view (32) with print (4). The square in object 20 has no flags and is still expected,
  // so the print flag is not required.
  const std::string ap = "/AP << /N 30 0 R >> /Rect [0 0 10 10]";
  return document({annots}, {
                                {20, "<< /Type /Annot /Subtype /Square /Rect [120 120 100 100] /AP << /N 30 0 R >> >>"},
                                {21, "<< /Subtype /Popup " + ap + " >>"},
                                {22, "<< /Subtype /Link " + ap + " >>"},
                                {23, "<< /Subtype /Text /F 2 " + ap + " >>"},
                                {24, "<< /Subtype /Text /F 1 " + ap + " >>"},
                                {25, "<< /Subtype /Text /F 36 " + ap + " >>"},
                                {26,
                                 "<< /Subtype /Widget /FT /Btn /F 4 /Rect [200 200 220 220] /AS /Yes /AP << /N << "
                                 "/Yes 31 0 R /Off 32 0 R >> >> >>"},
                                {27, "<< /Subtype /Widget /FT /Btn /V /On /Rect [300 300 320 310] >>"},
                                {28, "<< /Subtype /Square /Rect [0 0 5 5] >>"},
                                {29, "<< /Subtype /Widget /FT /Tx /V (text) /DA (/Helv 0 Tf 0 g) /Rect [0 0 50 20] >>"},
                                {30, "/Type /XObject /Subtype /Form /BBox [0 0 10 10]", "0 0 10 10 re f"},
                                {31, "/BBox [0 0 20 20]", "% on"},  // an appearance may leave out its kind
                                {32, "/Type /XObject /Subtype /Form /BBox [0 0 20 20]", "% off"},
                            });
}

// The number must belong to an object in the document, because the pointer is followed without a
// check. A stream that cannot be decoded gives "?", which no expected text equals.
std::string stream_text(const PDFDocument& doc, uint32_t number) {
  auto data = decoded_stream_data(doc, *doc.get(number));
  return data.ok() ? std::string(data->begin(), data->end()) : "?";
}

// The second number in a name such as A1_0 counts only the annotations that are drawn, so the
// first check box is A1_1 beside the square and A1_0 when only form fields are wanted. The
// square's Rect has its corners in reverse and is read as 100 to 120 both ways; over a box of 10 x
// 10 that is a scale of 2 moved to 100, 100. The text field is missing because no fonts are given.
TEST(PrintCopy, Markups) {
  {
    Copy c = build(annotated(), R"({"pages":[1],"markups":"document-and-markups"})");
    ASSERT_EQ(c.error, "");
    EXPECT_EQ(c.sheets[0].content,
              "q 1 0 0 1 0 0 cm /P1 Do Q\n"
              "q 1 0 0 1 0 0 cm\n"
              "q 2 0 0 2 100 100 cm /A1_0 Do Q\n"
              "q 1 0 0 1 200 200 cm /A1_1 Do Q\n"
              "q 1 0 0 1 300 300 cm /A1_2 Do Q\n"
              "Q");
    EXPECT_EQ(stream_text(c.doc, xobject(c.sheets[0], "A1_0")), "0 0 10 10 re f");
    EXPECT_EQ(stream_text(c.doc, xobject(c.sheets[0], "A1_1")), "% on");
    // drawn with Do it must say it is a form
    const Dict& on = c.doc.get(xobject(c.sheets[0], "A1_1"))->stream_value().dict;
    EXPECT_EQ(dict_get_name(c.doc.objects, on, "Subtype"), "Form");
    EXPECT_EQ(dict_get_name(c.doc.objects, on, "Type"), "XObject");
    // the generated check mark of a box whose value is On
    EXPECT_EQ(stream_text(c.doc, xobject(c.sheets[0], "A1_2")), "q 0 0 0 RG 1 w 2 5 m 8 2 l 18 8 l S Q");
  }
  {
    Copy c = build(annotated(), R"({"pages":[1],"markups":"document-only"})");
    ASSERT_EQ(c.error, "");
    EXPECT_EQ(c.sheets[0].content, "q 1 0 0 1 0 0 cm /P1 Do Q");
    EXPECT_EQ(c.sheets[0].xobjects.size(), 1u);
  }
  {
    Copy c = build(annotated(), R"({"pages":[1],"markups":"form-fields-only"})");
    ASSERT_EQ(c.error, "");
    EXPECT_EQ(c.sheets[0].content,
              "q 1 0 0 1 0 0 cm\n"
              "q 1 0 0 1 200 200 cm /A1_0 Do Q\n"
              "q 1 0 0 1 300 300 cm /A1_1 Do Q\n"
              "Q");
    EXPECT_EQ(xobject(c.sheets[0], "P1"), 0u);
  }
  {
    // unknown choices fall back to everything; the appearance follows the page's placement
    Copy c = build(annotated(), R"({"pages":[1,1],"nup":2,"markups":"all"})");
    ASSERT_EQ(c.error, "");
    std::vector<std::string> lines = lines_of(c.sheets[0].content);
    // Each placed page takes six lines: the page, the cm that opens its annotations, three
    // annotations and the closing Q. The second placement therefore starts at index 6, and it uses
    // the same annotation names and matrices as the first, since only the outer cm differs.
    ASSERT_EQ(lines.size(), 12u);
    EXPECT_EQ(lines[1], "q 0.5 0 0 0.5 0 210.5 cm");
    EXPECT_EQ(lines[7], "q 0.5 0 0 0.5 297.5 210.5 cm");
    EXPECT_EQ(lines[8], "q 2 0 0 2 100 100 cm /A1_0 Do Q");
  }
}

// An annotation flagged NoRotate keeps upright on a turned page, turned against the page about
// its Rect's top-left corner (100, 100): it covers [100 100 110 110] where viewers draw it.
TEST(PrintCopy, NoRotateAnnotationsStayUprightOnTurnedPages) {
  // In the flags, 16 is NoRotate, and 28 adds print (4) and NoZoom (8) to it. The top left corner
  // of the appearance box, 0, 10, has to stay at 100, 100 in page space: the line for 90 gives -10
  // + 110 and 0 + 100, the one for 270 gives 10 + 90 and 0 + 100. An unturned page or a missing
  // flag leaves the plain move to 100, 90.
  struct Case {
    const char* flags;
    int rotate;
    const char* line;
  } cases[] = {
      {"/F 28", 90, "q 0 1 -1 0 110 100 cm /A1_0 Do Q"},
      {"/F 16", 270, "q 0 -1 1 0 90 100 cm /A1_0 Do Q"},
      {"/F 28", 0, "q 1 0 0 1 100 90 cm /A1_0 Do Q"},
      {"/F 4", 90, "q 1 0 0 1 100 90 cm /A1_0 Do Q"},
  };
  for (const Case& k : cases) {
    std::string pdf = document({"/Rotate " + std::to_string(k.rotate) + " /Annots [20 0 R]"},
                               {{20, std::string("<< /Type /Annot /Subtype /Text ") + k.flags +
                                         " /Rect [100 90 110 100] /AP << /N 30 0 R >> >>"},
                                {30, "/Type /XObject /Subtype /Form /BBox [0 0 10 10]", "0 0 10 10 re f"}});
    Copy c = build(pdf, R"({"pages":[1]})");
    ASSERT_EQ(c.error, "") << k.flags << " " << k.rotate;
    std::vector<std::string> lines = lines_of(c.sheets[0].content);
    EXPECT_NE(std::find(lines.begin(), lines.end(), k.line), lines.end())
        << k.flags << " " << k.rotate << ": " << c.sheets[0].content;
  }
}

// The twelve Liberation programs, when installed.
const AssetMap* liberation_assets() {
  // The fonts are read once, on the first call, and stay in memory until the program ends, so the
  // pointer handed out remains valid. An incomplete set counts as none and gives null, which makes
  // the test that needs them skip.
  static AssetMap assets = [] {
    AssetMap m;
    for (std::string_view f : kStandardFontFiles) {
      std::string path = "/usr/share/fonts/truetype/liberation2/" + std::string(f);
      if (std::filesystem::exists(path)) m[standard_font_asset_name(f)] = testing::read_file_bytes(path);
    }
    return m;
  }();
  return assets.size() == 12 ? &assets : nullptr;
}

// With the fonts at hand a text field without an appearance is drawn with its value, in a
// font embedded for the copy and cut down to the glyphs used.
TEST(PrintCopy, TextFieldsGetTheirValueDrawn) {
  if (!liberation_assets()) GTEST_SKIP() << "fonts-liberation2 is absent";
  Copy c = build(annotated(), R"({"pages":[1],"markups":"form-fields-only"})", liberation_assets());
  ASSERT_EQ(c.error, "");
  std::vector<std::string> lines = lines_of(c.sheets[0].content);
  // The lines are the opening cm, two check boxes, the text field and the closing Q, one more than
  // the same choice gives without fonts. The field's Rect starts at 0, 0, which is why its matrix
  // neither moves nor scales.
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[3], "q 1 0 0 1 0 0 cm /A1_2 Do Q");
  const std::string text = stream_text(c.doc, xobject(c.sheets[0], "A1_2"));
  EXPECT_NE(text.find("Tf"), std::string::npos) << text;
  size_t font_programs = 0;
  for (const auto& [num, entry] : c.doc.objects) {
    const PDFObject& o = entry.object;
    // Length1 is an entry that streams holding embedded font programs carry, so it picks them out
    // from page and appearance streams.
    if (!o.is_stream() || !dict_lookup(o.stream_value().dict, "Length1")) continue;
    ++font_programs;
    auto program = decoded_stream_data(c.doc, o);
    EXPECT_LT(program->size(), 100000u) << "the embedded program is a subset";
  }
  EXPECT_EQ(font_programs, 1u);
}

// The limit counts sheets, not pages, with a part-filled sheet counted as a whole one: at four to
// a sheet 40000 pages make exactly 10000, and one more page makes 10001. Every entry names the
// same page, so even the largest job has just one page to turn into a form.
TEST(PrintCopy, TenThousandSheetsAtMost) {
  std::string pdf = pages_of(1);
  auto pages = [](size_t n) {
    std::string list = "[";
    for (size_t i = 0; i < n; ++i) list += i ? ",1" : "1";
    return list + "]";
  };
  Copy most = build(pdf, R"({"pages":)" + pages(10000) + "}");
  ASSERT_EQ(most.error, "");
  EXPECT_EQ(most.result.sheets, 10000u);
  EXPECT_EQ(most.sheets.size(), 10000u);
  EXPECT_EQ(build(pdf, R"({"pages":)" + pages(10001) + "}").error, "This print job has too many sheets.");
  EXPECT_EQ(build(pdf, R"({"nup":4,"pages":)" + pages(40000) + "}").error, "");
  EXPECT_EQ(build(pdf, R"({"nup":4,"pages":)" + pages(40001) + "}").error, "This print job has too many sheets.");
}

// The order of the checks is part of the behaviour. A bad scale is reported even for bytes that
// are not a PDF, then come a file that does not load, a document without pages, a missing or empty
// choice, and a page outside the document. Entries are read as numbers and cut to whole ones, so
// 8.9, "2" and true mean pages 8, 2 and 1, while null becomes 0 and is refused.
TEST(PrintCopy, FailuresInTheirOrder) {
  const std::string eight = pages_of(8);
  const std::string none = [] {
    testing::PdfBuilder b;
    b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.object(2, "<< /Type /Pages /Kids [] /Count 0 >>");
    b.finish_classic("/Root 1 0 R");
    return b.text();
  }();
  struct Case {
    std::string pdf;
    const char* options;
    const char* expected;
  } cases[] = {
      {"not a pdf", R"({"sizing":{"mode":"custom","scale":0}})", "Enter a scale between 1% and 1000%."},
      {none, R"({"pages":[1],"sizing":{"mode":"custom","scale":5000}})", "Enter a scale between 1% and 1000%."},
      {none, R"({})", "This document has no pages to print."},
      {none, R"({"pages":[1]})", "This document has no pages to print."},
      {eight, R"({})", "Choose the pages to print."},
      {eight, R"({"pages":[]})", "Choose the pages to print."},
      {eight, R"({"pages":"1"})", "Choose the pages to print."},
      {eight, R"({"pages":[0]})", "A chosen page is not in this document."},
      {eight, R"({"pages":[9]})", "A chosen page is not in this document."},
      {eight, R"({"pages":[1,"x"]})", "A chosen page is not in this document."},
      {eight, R"({"pages":[-0.5]})", "A chosen page is not in this document."},
      {eight, R"({"pages":[null]})", "A chosen page is not in this document."},
      {eight, R"({"pages":[8.9,"2",true]})", ""},
  };
  for (const Case& k : cases) EXPECT_EQ(build(k.pdf, k.options).error, k.expected) << k.options;
  EXPECT_NE(build("not a pdf", R"({"pages":[1]})").error, "") << "a file that does not load fails with its message";
  // The list has 10001 entries, one sheet too many, and starts with page 9 of 8. Both checks would
  // refuse it, and the expected sentence shows that the pages are checked first.
  std::string many = "[";
  for (int i = 0; i < 10001; ++i) many += i ? ",1" : "9";
  EXPECT_EQ(build(eight, R"({"pages":)" + many + "]}").error, "A chosen page is not in this document.");
}

}  // namespace
}  // namespace tarvik
