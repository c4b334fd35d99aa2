/*
 * Builds small PDFs in memory, runs the redaction drivers or the page functions over them, and
 * compares the result with exact content streams, JSON fragments or refusal sentences. The usual
 * path is a FileSpec turned into file bytes by build(), handed to redact() with marks as JSON, and
 * reloaded, so that body() can pick the rewritten page content out of its wrapper. Where the
 * driver's paint analysis would refuse first with a sentence of its own, rewrite_only() calls
 * apply_redactions() directly. Expected streams are compared byte for byte, so the spaces left
 * behind by removed operators matter.
 */
#include "redaction/redaction.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "filters/filters.h"
#include "page/page.h"
#include "parser/load.h"
#include "redaction/cleanup.h"
#include "redaction/image_blank.h"
#include "redaction/paint_analysis.h"
#include "testing/pdf_builder.h"
#include "writer/writer.h"

namespace tarvik::redaction {
namespace {

// The length comes from size(), so zero bytes inside a file do not end it early.
ByteView view(const std::string& s) { return ByteView(reinterpret_cast<const uint8_t*>(s.data()), s.size()); }

std::string repeat(const std::string& s, size_t n) {
  std::string out;
  out.reserve(s.size() * n);
  for (size_t i = 0; i < n; ++i) out += s;
  return out;
}

// Has neither Widths nor a font program, so the glyph widths the tests count on cannot come from
// the file itself. It is object 8 in each built file and also serves as the standard font in the
// annotation sharing test.
constexpr const char* kHelvetica = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>";

// A file of pages (their content streams) sharing one resource dictionary (object 9),
// with extra objects from 10 on.
struct FileSpec {
  // One content stream per page. The page at index i becomes object 100 + 2i and its stream 101 +
  // 2i, so the first page is object 100.
  std::vector<std::string> pages;
  std::string resources = "<< /Font << /F1 8 0 R >> >>";
  // Numbers here and in streams have to stay clear of 1, 2, 8, 9 and those from 100 up that the
  // pages take, since build() writes these itself.
  std::vector<std::pair<uint32_t, std::string>> objects;  // bodies, written as given
  // Object number, dictionary entries without the enclosing brackets, and the raw data.
  std::vector<std::tuple<uint32_t, std::string, std::string>> streams;
  // Pasted before the closing brackets of every page dictionary, so it starts with a space, and
  // all pages of the file share the same annotations and rotation.
  std::string page_extra;
};

std::string build(const FileSpec& spec) {
  testing::PdfBuilder b;
  b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
  std::string kids;
  // The same numbering as in the page loop below; the two must change together or Kids would point
  // at missing objects.
  for (size_t i = 0; i < spec.pages.size(); ++i) kids += std::to_string(100 + 2 * i) + " 0 R ";
  b.object(2, "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(spec.pages.size()) + " >>");
  b.object(8, kHelvetica);
  b.object(9, spec.resources);
  for (const auto& [n, body] : spec.objects) b.object(n, body);
  for (const auto& [n, dict, data] : spec.streams) b.stream(n, dict, data);
  for (size_t i = 0; i < spec.pages.size(); ++i) {
    uint32_t n = static_cast<uint32_t>(100 + 2 * i);
    // The order and spacing of these entries matter: TextOutsideThePageGoes searches for the
    // literal text from Resources to Contents and overwrites part of it.
    b.object(n, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 600 800] /Resources 9 0 R /Contents " +
                    std::to_string(n + 1) + " 0 R" + spec.page_extra + " >>");
    b.stream(n + 1, "", spec.pages[i]);
  }
  b.finish_classic("/Root 1 0 R");
  return b.text();
}

struct Redacted {
  DevOutput out;
  std::optional<PDFDocument> doc;
  // Pages count from 1 here, as in the marks. at() throws for a page the file does not have, and
  // for 0, which wraps to a huge index.
  std::string content(size_t page = 1) const {
    std::vector<uint32_t> pages = collect_page_refs(*doc);
    Bytes bytes = page_contents_of(*doc, pages.at(page - 1));
    return std::string(bytes.begin(), bytes.end());
  }
  // The rewritten content between the wrapper's first q and its closing Q.
  std::string body(size_t page = 1) const {
    // The end is searched from the back and includes the start of the black boxes, so an earlier Q
    // in the page's own content does not cut the text short.
    std::string c = content(page);
    size_t start = c.find("q\n");
    size_t end = c.rfind("\nQ\nq 0 g\n");
    // Without both ends the whole content comes back, and a failed comparison then prints what was
    // really written. This also happens without scrubbing, where no boxes are drawn, which is why
    // that check uses content().
    if (start == std::string::npos || end == std::string::npos) return c;
    return c.substr(start + 2, end - start - 2);
  }
};

// Marks in user space, on page 1 unless given.
Redacted redact(const std::string& file, const std::string& marks_json, DevRedactOptions options = {}) {
  // A refusal is returned like any other result, so that tests can look at its message and at the
  // empty pdf.
  Redacted run;
  run.out = dev_apply_redactions(view(file), view(marks_json), options);
  if (run.out.ok) {
    auto loaded = load_document(ByteView(run.out.pdf));
    if (loaded.ok()) run.doc.emplace(std::move(loaded).value());
  }
  return run;
}

// The rewrite alone, without the paint analysis the driver runs first: its own sentence.
std::string rewrite_only(const std::string& file, const Rect& user_mark) {
  // A file that does not load gives a sentence of its own, which no expected message equals. The
  // other outcomes are "ok" or the message of apply_redactions().
  auto loaded = load_document(view(file));
  if (!loaded.ok()) return "does not load";
  PDFDocument doc = std::move(loaded).value();
  uint32_t page = collect_page_refs(doc).at(0);
  Dict annot;
  dict_set(annot, "Type", PDFObject::name("Annot"));
  dict_set(annot, "Subtype", PDFObject::name("Redact"));
  // User space, as in any PDF annotation; apply_redactions() finds its marks by reading the page's
  // Redact annotations, so the mark has to be put on the page first.
  dict_set(annot, "Rect", number_array_object({user_mark.x0, user_mark.y0, user_mark.x1, user_mark.y1}));
  // Sets Annots to an array of this one annotation, replacing an array the page had before.
  set_object_entry(doc, page, "Annots", PDFObject::array(Array{add_object(doc, PDFObject::dictionary(annot))}));
  RedactionSession session;
  auto applied = apply_redactions(doc, page, PageRedactionOptions{}, session);
  return applied.ok() ? "ok" : applied.error().message;
}

// Falls back to the raw JSON when it does not parse or has no message, so that a failed comparison
// shows the driver's whole answer.
std::string message_of(const Redacted& run) {
  auto v = json_parse(run.out.json);
  if (!v.ok()) return run.out.json;
  auto m = v->get("message").get_string();
  return m ? std::string(*m) : run.out.json;
}

// to_string writes six decimals, so 120.5 becomes 120.500000; coordinates finer than that would be
// rounded. The result is an array with a single region.
std::string mark(double x0, double y0, double x1, double y1, int page = 1) {
  return "[{\"page\":" + std::to_string(page) + ",\"rect\":[" + std::to_string(x0) + "," + std::to_string(y0) + "," +
         std::to_string(x1) + "," + std::to_string(y1) + "]}]";
}

// Helvetica 12 at x = 100: H 100-108.664, e -115.336, l -118, l -120.664, o -127.336.
TEST(RedactionText, CutForms) {
  // The mark spans x 109 to 120.5. H ends at 108.664 and o starts at 120.664, so both stay, while
  // e, l and l overlap it. Their widths are 556 + 222 + 222 = 1000 thousandths, and a TJ number of
  // -1000 at 12 pt moves the pen 12 to the right: 108.664 + 12 = 120.664, exactly where o stood.
  struct Case {
    const char* name;
    std::string content;
    // In the kerning case the removed glyphs and the 30 between them fold into one number: 556 +
    // 222 - 30 + 222 = 970, written as -970. The -20 before the cut belongs to the retained H and
    // stays separate.
    std::string expected;
  } cases[] = {
      {"Hello, ell marked: H, minus the three widths, o", "BT /F1 12 Tf 100 700 Td (Hello) Tj ET",
       "BT /F1 12 Tf 100 700 Td [<48> -1000 <6f>] TJ ET"},
      {"kerning between removed glyphs joins the run; kerning before it stays",
       "BT /F1 12 Tf 100 700 Td [(H) -20 (el) 30 (lo)] TJ ET", "BT /F1 12 Tf 100 700 Td [<48> -20 -970 <6f>] TJ ET"},
      {"a zero next to retained text goes", "BT /F1 12 Tf 100 700 Td [(H) 0 (ello)] TJ ET",
       "BT /F1 12 Tf 100 700 Td [<48> -1000 <6f>] TJ ET"},
      {"a trailing run nothing reads is left out", "BT /F1 12 Tf 100 700 Td (Hell) Tj ET",
       "BT /F1 12 Tf 100 700 Td [<48>] TJ ET"},
      {"a trailing run that the next glyphs need stays", "BT /F1 12 Tf 100 700 Td (Hell) Tj (o) Tj ET",
       "BT /F1 12 Tf 100 700 Td [<48> -1000] TJ (o) Tj ET"},
      {"all removed and nothing after: the operator goes, and its Tf with it", "BT /F1 12 Tf 108.7 700 Td (ell) Tj ET",
       "BT  108.7 700 Td  ET"},
      {"a font change between: the removed word's font still sizes its run",
       "BT /F1 12 Tf 100 700 Td (H) Tj /F1 12 Tf (ell) Tj /F1 10 Tf (o) Tj ET",
       "BT /F1 12 Tf 100 700 Td (H) Tj /F1 12 Tf [-1000] TJ /F1 10 Tf (o) Tj ET"},
      {"the quote operators keep their line moves", "BT /F1 12 Tf 14 TL 100 714 Td (x) Tj (Hello) ' ET",
       "BT /F1 12 Tf 14 TL 100 714 Td (x) Tj T* [<48> -1000 <6f>] TJ ET"},
      {"the double quote keeps its spacings as written",
       "BT /F1 12 Tf 14 TL 100 714 Td (x) Tj 0.0000004 0 (Hello) \" ET",
       "BT /F1 12 Tf 14 TL 100 714 Td (x) Tj 0.0000004 Tw 0 Tc T* [<48> -1000 <6f>] TJ ET"},
  };
  // In the font change case the run keeps the 12 pt Tf in front of it, because -1000 moves 12 at
  // that size but only 10 under the 10 pt font that follows. In the double quote case 0.0000004
  // must be copied as written, since six decimals would turn it into 0.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FileSpec spec;
    spec.pages = {c.content};
    // One mark serves all cases. Its height, 690 to 715, covers the baseline at 700; the quote
    // cases start at 714 and reach 700 through the 14 unit line move. Their x ends at 106, left of
    // the mark.
    Redacted run = redact(build(spec), mark(109, 690, 120.5, 715));
    ASSERT_TRUE(run.out.ok) << run.out.json;
    if (!c.expected.empty()) {
      // A removed operator leaves the white space around it, hence the double spaces in some
      // expected strings.
      EXPECT_EQ(run.body(), c.expected);
    }
  }
}

// A bare CFF program (FontFile3 Type1C) of 500-unit glyphs: space is empty, A is inked
// inside its advance, B is inked from 0 to 900 units and its text is a space.
const std::string kTestCff(
    "\x01\x00\x04\x01\x00\x01\x01\x01\x08\x54\x65\x73\x74\x43\x46\x46\x00\x01\x01\x01\x12\xf8\x1b\x02\x8b\x8b\xfa\x18"
    "\xf9\x50\x05\xbf\x0f\x95\xec\x12\xc6\x11\x00\x01\x01\x01\x08\x54\x65\x73\x74\x43\x46\x46\x00\x00\x00\x00\x01\x00"
    "\x22\x00\x23\x00\x04\x01\x01\x04\x07\x13\x1f\xf8\x88\x0e\xf8\x88\x0e\xf8\x88\xbd\x16\xf8\x24\xf9\x50\xfc\x24\x06"
    "\x0e\xf8\x88\x8b\x16\xfa\x18\xf9\x50\xfe\x18\x06\x0e\x81\x95\xf9\x50\x95\x06\xdb\x8c\x17\x0b",
    107);

// 10 pt at x = 100: the first glyph's advance ends at 105, B's ink at 109.
TEST(RedactionText, SpacesOfCffFontsByTheirInk) {
  // Two rules meet here. A blank space is judged by its origin: the one at 100 survives a mark
  // from 102, though its advance reaches 105, and goes when the mark starts at 99; -500 then keeps
  // A at 105. An inked glyph is judged by its ink, so a mark at 106 to 108 removes B although its
  // advance ends at 105. With invisible or translucent painting only the advance counts, and the
  // same mark misses.
  struct Case {
    const char* name;
    std::string content;
    Rect mark;
    const char* expected;
  } cases[] = {
      {"a blank space under a mark that misses its origin stays",
       "BT /F1 10 Tf 100 700 Td ( A) Tj ET",
       {102, 690, 104.5, 712},
       "BT /F1 10 Tf 100 700 Td ( A) Tj ET"},
      {"a blank space whose origin the mark covers goes",
       "BT /F1 10 Tf 100 700 Td ( A) Tj ET",
       {99, 690, 104.5, 712},
       "BT /F1 10 Tf 100 700 Td [-500 <41>] TJ ET"},
      {"an inked space goes where its ink lies beyond its advance",
       "BT /F1 10 Tf 100 700 Td (B) Tj ET",
       {106, 690, 108, 712},
       "BT  100 700 Td  ET"},
      {"an invisible space is measured by its advance",
       "BT 3 Tr /F1 10 Tf 100 700 Td (B) Tj ET",
       {106, 690, 108, 712},
       "BT 3 Tr /F1 10 Tf 100 700 Td (B) Tj ET"},
      {"a translucent one too",
       "BT /G gs /F1 10 Tf 100 700 Td (B) Tj ET",
       {106, 690, 108, 712},
       "BT /G gs /F1 10 Tf 100 700 Td (B) Tj ET"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FileSpec spec;
    spec.pages = {c.content};
    // G makes fills half transparent and is selected by the last case alone.
    spec.resources = "<< /Font << /F1 10 0 R >> /ExtGState << /G << /ca 0.5 >> >> >>";
    std::string widths;
    // Codes 32 to 66 are 35 widths, the number that FirstChar and LastChar call for.
    for (int i = 32; i <= 66; ++i) widths += "500 ";
    spec.objects.emplace_back(
        10, "<< /Type /Font /Subtype /Type1 /BaseFont /TestCFF /FirstChar 32 /LastChar 66 /Widths [" + widths +
                "] /Encoding /WinAnsiEncoding /FontDescriptor 11 0 R /ToUnicode 13 0 R >>");
    spec.objects.emplace_back(11,
                              "<< /Type /FontDescriptor /FontName /TestCFF /Flags 32 /FontBBox [0 -200 900 800] "
                              "/ItalicAngle 0 /Ascent 800 /Descent -200 /CapHeight 700 /StemV 80 /FontFile3 12 0 R >>");
    spec.streams.emplace_back(12, "/Subtype /Type1C", kTestCff);
    // Both 20 and 42 map to U+0020, so B reads as a space in extracted text while it still draws
    // ink. That is what separates the ink rule from the rule for blank spaces.
    spec.streams.emplace_back(13, "",
                              "/CIDInit /ProcSet findresource begin 12 dict begin begincmap 1 begincodespacerange "
                              "<00> <FF> endcodespacerange 3 beginbfchar <20> <0020> <41> <0041> <42> <0020> "
                              "endbfchar endcmap CMapName currentdict /CMap defineresource pop end end");
    Redacted run = redact(build(spec), mark(c.mark.x0, c.mark.y0, c.mark.x1, c.mark.y1));
    ASSERT_TRUE(run.out.ok) << run.out.json;
    EXPECT_EQ(run.body(), c.expected);
  }
}

TEST(RedactionText, PageResultAndBoxes) {
  FileSpec spec;
  spec.pages = {"BT /F1 12 Tf 100 700 Td (Hello) Tj ET"};
  Redacted run = redact(build(spec), mark(109, 690, 120.5, 715));
  ASSERT_TRUE(run.out.ok) << run.out.json;
  // The box is drawn after the wrapper's closing Q, in a graphics state of its own, so nothing the
  // page content set can move, clip or colour it.
  EXPECT_EQ(run.content(),
            "q\nBT /F1 12 Tf 100 700 Td [<48> -1000 <6f>] TJ ET\nQ\nq 0 g\n"
            "109 715 m 120.5 715 l 120.5 690 l 109 690 l h f\nQ\n");
  // Boxes are reported in device space, which runs down from the top of the 800 high page: 800 -
  // 715 = 85 and 800 - 690 = 110.
  EXPECT_NE(run.out.json.find("\"boxes\":[[109,85,120.5,110]]"), std::string::npos) << run.out.json;
  EXPECT_NE(run.out.json.find("\"fontsRebuilt\":false"), std::string::npos);
  // The marks' Redact annotations are gone with Annots.
  std::vector<uint32_t> pages = collect_page_refs(*run.doc);
  EXPECT_EQ(dict_lookup(*run.doc->get(pages[0])->entries(), "Annots"), nullptr);
}

TEST(RedactionText, StatesLeftOpenAndStrayRestores) {
  FileSpec spec;
  // Balanced content gets one wrapper; open states are closed; each stray Q gets a q of
  // its own, so that the marks' boxes land where the marks are.
  spec.pages = {"q q BT /F1 12 Tf 100 700 Td (Hello) Tj ET",
                "Q Q 1 0 0 1 50 0 cm BT /F1 12 Tf 50 700 Td (Hello) Tj ET"};
  // The same rectangle on both pages. On the second one the text starts at 50 after a shift of 50,
  // so it too lands at 100 under the mark.
  std::string marks = "[{\"page\":1,\"rect\":[109,690,120.5,715]},{\"page\":2,\"rect\":[109,690,120.5,715]}]";
  Redacted run = redact(build(spec), marks);
  ASSERT_TRUE(run.out.ok) << run.out.json;
  std::string one = run.content(1), two = run.content(2);
  // The first q is the wrapper's, the second the page's own.
  EXPECT_EQ(one.substr(0, 4), "q\nq ");
  // Two Q close the states the page left open and the third closes the wrapper. With fewer, the
  // box would be drawn inside a leftover state.
  EXPECT_NE(one.find("ET\nQ Q Q\nq 0 g\n"), std::string::npos) << one;
  // One wrapper q plus one for each of the two stray Q. Without them a restore would run on an
  // empty stack before the page's cm.
  EXPECT_EQ(two.substr(0, 8), "q\nq\nq\nQ ") << two;
}

TEST(RedactionText, Normalisation) {
  FileSpec spec;
  spec.pages = {
      "BT /F1 12 Tf 100 700 Td (Hello) Tj ET\n% a comment\n0 g 10 10 5 5 re f foo bar\n"
      "/P <</MCID 3 /Alt (secret) /ActualText <414243>>> BDC EMC 1 0 0 1 0 0 %c\ncm 5 (left over) % end"};
  Redacted run = redact(build(spec), mark(109, 690, 120.5, 715));
  ASSERT_TRUE(run.out.ok) << run.out.json;
  // Scrubbing drops the comments, the unknown operators foo and bar, the operands left over at the
  // end, and the Alt and ActualText strings, which could repeat removed words. MCID stays, as it
  // ties the content to the document structure.
  EXPECT_EQ(run.body(),
            "BT /F1 12 Tf 100 700 Td [<48> -1000 <6f>] TJ ET\n0 g 10 10 5 5 re f  \n"
            "/P <</MCID 3>> BDC EMC 1 0 0 1 0 0 cm\n");

  FileSpec malformed;
  // A string where g expects a number makes the content malformed, and the page is refused rather
  // than rewritten around it.
  malformed.pages = {"BT /F1 12 Tf 100 700 Td (Hello) Tj ET (x) g"};
  Redacted refused = redact(build(malformed), mark(109, 690, 120.5, 715));
  EXPECT_FALSE(refused.out.ok);
  EXPECT_EQ(message_of(refused), kMalformedContent);

  // Without scrubbing the rest stays byte for byte.
  DevRedactOptions plain;
  plain.scrub = false;
  Redacted kept = redact(build(spec), mark(109, 690, 120.5, 715), plain);
  ASSERT_TRUE(kept.out.ok) << kept.out.json;
  // The line feed before the last Q is essential here: the content ends in a comment, which would
  // otherwise swallow the Q. No box follows in this mode.
  EXPECT_EQ(kept.content(),
            "q\nBT /F1 12 Tf 100 700 Td [<48> -1000 <6f>] TJ ET\n% a comment\n0 g 10 10 5 5 re f foo bar\n"
            "/P <</MCID 3 /Alt (secret) /ActualText <414243>>> BDC EMC 1 0 0 1 0 0 %c\ncm 5 (left over) % end\nQ\n");
}

TEST(RedactionText, DeadStateOperators) {
  FileSpec spec;
  // The font, colour and spacing that served only removed words go; the render mode the
  // kept word still shows with stays, and so does the colour a later fill needs.
  spec.pages = {
      "BT /F1 12 Tf 1 0 0 rg 2 Tr 100 700 Td (ell) Tj ET 0 0 1 rg BT /F1 12 Tf 100 600 Td (Hello) Tj ET "
      "0 1 0 rg BT 3 Tc 100 650 Td (ell) Tj ET 10 10 5 5 re f"};
  // The mark covers the lines at 700 and 650 but not the one at 600. Render mode 2 outlives its
  // text object and still applies to the kept Hello, so it stays although it was set for a removed
  // word. The first Tf and colour are both set again before Hello needs them.
  Redacted run = redact(build(spec), "[{\"page\":1,\"rect\":[99,640,130,715]}]");
  ASSERT_TRUE(run.out.ok) << run.out.json;
  EXPECT_EQ(run.body(),
            "BT   2 Tr 100 700 Td  ET 0 0 1 rg BT /F1 12 Tf 100 600 Td (Hello) Tj ET "
            "0 1 0 rg BT  100 650 Td  ET 10 10 5 5 re f");
}

TEST(RedactionText, Refusals) {
  // Each case is refused twice below: by the driver, whose sentence may come from the paint
  // analysis, and by the rewrite alone, whose sentence is the one listed.
  struct Case {
    const char* name;
    std::string content;
    std::string resources;
    const char* message;
  } cases[] = {
      {"an unembedded font under another name", "BT /F2 12 Tf 100 700 Td (Hello) Tj ET",
       "<< /Font << /F2 << /Type /Font /Subtype /Type1 /BaseFont /MyFont /FirstChar 32 /LastChar 126 /Widths [" +
           repeat("500 ", 95) + "] >> >> >>",
       kUnembeddedNonstandard},
      {"text after a removed glyph whose advance spacing moves", "BT /F1 12 Tf 1 Tc 100 700 Td (Hello) Tj ET",
       "<< /Font << /F1 8 0 R >> >>", kPenDependency},
      {"a shading without bounds", "BT /F1 12 Tf 100 700 Td (Hello) Tj ET /Sh sh",
       "<< /Font << /F1 8 0 R >> /Shading << /Sh << /ShadingType 2 /ColorSpace /DeviceGray /Coords [0 0 1 0] "
       "/Function << /FunctionType 2 /Domain [0 1] /N 1 >> >> >> >>",
       kNoShadingBounds},
      {"too many glyphs", "BT /F1 1 Tf 100 700 Td (" + std::string(2000001, 'a') + ") Tj ET",
       "<< /Font << /F1 8 0 R >> >>", "This page has too much text to process safely."},
      {"states nested too deeply", repeat("q ", 8193), "<< >>",
       "This page nests graphics states too deeply to process safely."},
  };
  // The spacing case fails because o is kept after the cut and its place depends on the advances
  // of the removed glyphs, which Tc widens. The glyph and nesting cases show a refusal at 2000001
  // glyphs and at 8193 saved states, not where the limits lie.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FileSpec spec;
    spec.pages = {c.content};
    spec.resources = c.resources;
    Redacted run = redact(build(spec), mark(109, 690, 120.5, 715));
    EXPECT_FALSE(run.out.ok);
    EXPECT_EQ(rewrite_only(build(spec), Rect{109, 690, 120.5, 715}), c.message);
    // A refusal must not hand out a file.
    EXPECT_TRUE(run.out.pdf.empty());
  }
  // Through the driver the paint analysis comes first, with its own sentence.
  FileSpec shaded;
  shaded.pages = {"/Sh sh"};
  // Index 2 is the shading case, so this line follows any reordering of the table above.
  shaded.resources = cases[2].resources;
  EXPECT_EQ(message_of(redact(build(shaded), mark(109, 690, 120.5, 715))), kShadingUnsupported);
  // The same spacing with nothing kept after the cut is fine.
  FileSpec spacing;
  // All three glyphs of Hel are cut, and the next text is placed by Td, which counts from the
  // start of the line and not from the pen. No retained glyph depends on the removed advances.
  spacing.pages = {"BT /F1 12 Tf 1 Tc 100 700 Td (Hel) Tj 100 600 Td (o) Tj ET"};
  EXPECT_TRUE(redact(build(spacing), mark(109, 690, 120.5, 715)).out.ok);
}

TEST(RedactionPaths, PatternSelections) {
  // A pattern selected only for a removed shape goes with it; one that still paints stays.
  FileSpec spec;
  // The first rectangle spans 100 to 150 by 680 to 720 and crosses the mark; the second, at 300,
  // is far from it.
  spec.pages = {"/Pattern cs /P scn 100 680 50 40 re f /Pattern cs /P scn 300 300 10 10 re f"};
  spec.resources = "<< /Pattern << /P 10 0 R >> >>";
  spec.streams.emplace_back(10, "/PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 1 1] /XStep 1 /YStep 1",
                            "0 0 1 1 re f");
  Redacted run = redact(build(spec), mark(97, 690, 120.5, 715));
  ASSERT_TRUE(run.out.ok) << run.out.json;
  // The first cs remains, and only the scn that names P goes with the shape. The second scn must
  // survive, or the kept rectangle would be painted without its pattern.
  EXPECT_EQ(run.body(), "/Pattern cs   /Pattern cs /P scn 300 300 10 10 re f");
  // Text in a font the walk could not read cannot be placed.
  FileSpec missing;
  // The shared resources define F1 only, so F9 leads to no font.
  missing.pages = {"BT /F9 12 Tf 100 700 Td (Hello) Tj ET"};
  EXPECT_EQ(rewrite_only(build(missing), Rect{109, 690, 120.5, 715}), kUnreadableFont);
}

TEST(RedactionPaths, TouchedAndClipped) {
  struct Case {
    const char* name;
    std::string content;
    std::string expected;
    // The kind reported for the part removed, or null when the case removes nothing and there is
    // no report to look for.
    const char* kind;
  } cases[] = {
      {"a stroked rectangle goes with its re", "q 100 680 50 40 re S Q 0 0 10 10 re f", "q  Q 0 0 10 10 re f", "path"},
      {"a clip keeps its outline", "q 100 680 50 40 re W S Q", "q 100 680 50 40 re W n Q", "clip-path"},
      {"a stroke grows by half its width", "5 w 95 650 m 95 800 l S", "5 w ", "path"},
      {"a path outside the marks stays", "300 300 10 10 re f", "300 300 10 10 re f", nullptr},
      {"a fill clipped away stays", "0 0 10 10 re W n 100 680 50 40 re f", "0 0 10 10 re W n 100 680 50 40 re f",
       nullptr},
  };
  // The thick stroke runs at x = 95, left of the mark at 97, but half of its width of 5 carries it
  // to 97.5. In the clip case S becomes n: nothing is painted, yet W still takes effect for what
  // follows. In the last case clip and fill do not meet, so nothing visible lies under the mark.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FileSpec spec;
    spec.pages = {c.content};
    Redacted run = redact(build(spec), mark(97, 690, 120.5, 715));
    ASSERT_TRUE(run.out.ok) << run.out.json;
    EXPECT_EQ(run.body(), c.expected);
    if (c.kind) {
      EXPECT_NE(run.out.json.find(std::string("\"kind\":\"") + c.kind + "\""), std::string::npos);
    }
  }
}

TEST(RedactionImages, BlankedCopies) {
  // A 4 x 2 DeviceCMYK image over (100,700)-(140,720); the mark covers its left half.
  FileSpec spec;
  // The matrix stretches the image to 40 by 20, so each of the four sample columns is 10 wide and
  // the first two end at 120, the right edge of the mark.
  spec.pages = {"q 40 0 0 20 100 700 cm /Im Do Q"};
  spec.resources = "<< /XObject << /Im 10 0 R >> >>";
  spec.streams.emplace_back(10,
                            "/Type /XObject /Subtype /Image /Width 4 /Height 2 /ColorSpace /DeviceCMYK "
                            "/BitsPerComponent 8",
                            std::string(32, '\x7f'));
  Redacted run = redact(build(spec), mark(99, 699, 120, 721));
  ASSERT_TRUE(run.out.ok) << run.out.json;
  // The placement is unchanged; only the name differs, and it leads to a blanked copy instead of
  // the original image.
  EXPECT_EQ(run.body(), "q 40 0 0 20 100 700 cm /QnwRedact1 Do Q");
  std::vector<uint32_t> pages = collect_page_refs(*run.doc);
  const Dict& page = *run.doc->get(pages[0])->entries();
  const Dict* xobjects = resolve_dict(*run.doc, dict_get(run.doc->objects, page, "Resources"));
  ASSERT_NE(xobjects, nullptr);
  const Dict* names = resolve_dict(*run.doc, dict_get(run.doc->objects, *xobjects, "XObject"));
  ASSERT_NE(names, nullptr);
  // The old name has to leave the resources as well, or the original samples would stay within
  // reach of the page.
  EXPECT_EQ(dict_lookup(*names, "Im"), nullptr);
  const PDFObject& copy = run.doc->resolve(*dict_lookup(*names, "QnwRedact1"));
  auto data = decoded_stream_data(*run.doc, copy);
  ASSERT_TRUE(data.ok());
  // A row holds 4 samples of 4 bytes. The two marked ones become 8 zero bytes, which is no ink in
  // CMYK, and the other 8 bytes keep their value. Doubling the string gives the second row.
  std::string expected = std::string(8, '\0') + std::string(8, '\x7f');
  expected += expected;
  EXPECT_EQ(std::string(data->begin(), data->end()), expected);

  // A stencil mask goes whole, with its over-removal.
  FileSpec masked = spec;
  // Eight one-bit samples fill a byte, so the two rows need two bytes and no padding.
  masked.streams[0] = {10, "/Type /XObject /Subtype /Image /Width 8 /Height 2 /ImageMask true /BitsPerComponent 1",
                       std::string(2, '\xff')};
  Redacted removed = redact(build(masked), mark(99, 699, 120, 721));
  ASSERT_TRUE(removed.out.ok) << removed.out.json;
  // Only the Do is taken out. The q, cm and Q around it paint nothing and stay.
  EXPECT_EQ(removed.body(), "q 40 0 0 20 100 700 cm  Q");
  EXPECT_NE(removed.out.json.find("An image with a transparency or stencil mask"), std::string::npos);

  // So does an image with a soft mask; the paint analysis names what the mark touched.
  FileSpec soft = spec;
  soft.streams[0] = {10,
                     "/Type /XObject /Subtype /Image /Width 4 /Height 2 /ColorSpace /DeviceGray /BitsPerComponent 8 "
                     "/SMask 11 0 R",
                     std::string(8, '\x7f')};
  // The mask is an image object of its own, the same size as the one that refers to it.
  soft.streams.emplace_back(
      11, "/Type /XObject /Subtype /Image /Width 4 /Height 2 /ColorSpace /DeviceGray /BitsPerComponent 8",
      std::string(8, '\xff'));
  Redacted gone = redact(build(soft), mark(99, 699, 120, 721));
  ASSERT_TRUE(gone.out.ok) << gone.out.json;
  EXPECT_EQ(gone.body(), "q 40 0 0 20 100 700 cm  Q");
  EXPECT_NE(gone.out.json.find("\"kind\":\"image\""), std::string::npos);
  // Taken from the first run, the CMYK image of 4 by 2 samples; the rest of the entry is left
  // open.
  EXPECT_NE(run.out.json.find("\"touchedImages\":[\"4:2:"), std::string::npos) << run.out.json;
}

TEST(RedactionImages, PackedSamples) {
  // One-bit rows of 10 samples (2 bytes, 6 padding bits); a rotated placement clears
  // sample by sample; Decode [1 0] sets bits instead.
  Bytes samples = {0x00, 0x3f, 0x00, 0x3f};
  // Sample (x, y) lands at (x, 10 - 5y), so column n covers x from n to n + 1 and row 0 is the
  // upper half, y from 5 to 10.
  Matrix to_device = concat_matrix({0.1, 0, 0, -0.5, 0, 1}, {10, 0, 0, 10, 0, 0});  // 10 x 2 samples over 10 x 10
  blank_samples(samples, 10, 2, 1, 1, to_device, {Rect{2.2, 0, 4.5, 10}}, true);
  // The mark from 2.2 to 4.5 touches columns 2, 3 and 4, and partly covered samples count. Setting
  // those bits from the left gives 00111000, or 0x38. The second byte holds samples 8 and 9 and
  // six padding bits; the padding was set and must come out cleared.
  EXPECT_EQ(samples, (Bytes{0x38, 0x00, 0x38, 0x00}));
  Bytes grey = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
  // Here (x, y) lands at (x, 2 - y), so the mark covers columns 1 and 2 of the lower row, bytes 5
  // and 6. Samples that merely share an edge with the mark are left alone, as row 0 does at y = 1.
  blank_samples(grey, 4, 2, 1, 8, concat_matrix({0.25, 0, 0, -0.5, 0, 1}, {4, 0, 0, 2, 0, 0}), {Rect{1, 0, 3, 1}},
                false);
  EXPECT_EQ(grey, (Bytes{0xff, 0xff, 0xff, 0xff, 0xff, 0, 0, 0xff}));
}

TEST(RedactionForms, CopiesAndReuse) {
  FileSpec spec;
  spec.resources = "<< /Font << /F1 8 0 R >> /XObject << /Fm 10 0 R >> >>";
  spec.streams.emplace_back(10,
                            "/Type /XObject /Subtype /Form /BBox [0 0 600 800] /Resources << /Font << /F1 8 0 R >> >>",
                            "BT /F1 12 Tf 100 700 Td (Hello) Tj ET");
  spec.pages = {"/Fm Do"};
  Redacted once = redact(build(spec), mark(109, 690, 120.5, 715));
  ASSERT_TRUE(once.out.ok) << once.out.json;
  // The form is handled like an image: the page draws a rewritten copy under a new name.
  EXPECT_EQ(once.body(), "/QnwRedact1 Do");
  // Each page draws the form once, which makes two uses in the document. The mark lies on page 1
  // alone, yet page 2 shows the same text.
  spec.pages = {"/Fm Do", "/Fm Do"};
  Redacted twice = redact(build(spec), mark(109, 690, 120.5, 715));
  EXPECT_FALSE(twice.out.ok);
  EXPECT_EQ(message_of(twice), kReusedForm);
  // Untouched, a form drawn twice stays as it is.
  EXPECT_TRUE(redact(build(spec), mark(300, 300, 310, 310)).out.ok);

  FileSpec self;
  self.resources = "<< /XObject << /X 10 0 R >> >>";
  // The form takes object 9, the page's resources, as its own, so X inside it is the form itself
  // and the drawing would never end.
  self.streams.emplace_back(10, "/Type /XObject /Subtype /Form /BBox [0 0 600 800] /Resources 9 0 R", "/X Do");
  self.pages = {"/X Do"};
  Redacted loop = redact(build(self), mark(109, 690, 120.5, 715));
  EXPECT_FALSE(loop.out.ok);
  EXPECT_EQ(message_of(loop), kFormsTooDeep);

  // A thousand runs of a form that runs an empty form a thousand times.
  FileSpec runs;
  runs.resources = "<< /XObject << /M 11 0 R /L 10 0 R >> >>";
  runs.streams.emplace_back(10, "/Type /XObject /Subtype /Form /BBox [0 0 1 1]", "");
  runs.streams.emplace_back(11,
                            "/Type /XObject /Subtype /Form /BBox [0 0 1 1] /Resources << /XObject << /L 10 0 R >> >>",
                            repeat("/L Do ", 999));
  // Each M runs once and draws L 999 times, so the 1000 calls make 1000000 form runs, and the last
  // L brings them to 1000001. The forms are empty and lie far from the mark, so the refusal comes
  // from the amount of work and not from what is touched.
  runs.pages = {repeat("/M Do ", 1000) + "/L Do"};
  EXPECT_EQ(rewrite_only(build(runs), Rect{109, 690, 120.5, 715}), "This PDF has too much content to process safely.");
  Redacted many = redact(build(runs), mark(109, 690, 120.5, 715));
  EXPECT_FALSE(many.out.ok);
  EXPECT_EQ(message_of(many), kPageTooComplex);
}

TEST(RedactionAnnotations, CrossedOnesGo) {
  FileSpec spec;
  spec.pages = {"BT /F1 12 Tf 100 700 Td (Hello) Tj ET"};
  // The mark crosses 20, 21 and 23. Popup 22 lies far away at 300 and goes only because its parent
  // 21 does; popup 23 lies on the mark, but its parent 24 at 500 does not.
  spec.objects = {{20, "<< /Type /Annot /Subtype /Link /Rect [100 690 130 715] >>"},
                  {21, "<< /Type /Annot /Subtype /Text /Rect [110 700 112 702] /Popup 22 0 R >>"},
                  {22, "<< /Type /Annot /Subtype /Popup /Rect [300 300 400 400] /Parent 21 0 R >>"},
                  {23, "<< /Type /Annot /Subtype /Popup /Rect [105 695 115 705] /Parent 24 0 R >>"},
                  {24, "<< /Type /Annot /Subtype /Text /Rect [500 500 510 510] >>"}};
  spec.page_extra = " /Annots [20 0 R 21 0 R 22 0 R 23 0 R 24 0 R]";
  Redacted run = redact(build(spec), mark(109, 690, 120.5, 715));
  ASSERT_TRUE(run.out.ok) << run.out.json;
  std::vector<uint32_t> pages = collect_page_refs(*run.doc);
  const PDFObject& annots = dict_get(run.doc->objects, *run.doc->get(pages[0])->entries(), "Annots");
  ASSERT_TRUE(annots.is_array());
  // The link and the text annotation go, the text's popup with it; the closed popup over
  // the mark stays, and so does its parent.
  EXPECT_EQ(annots.array_items().size(), 2u);
  EXPECT_NE(run.out.json.find(kLinkRemoved), std::string::npos);

  // An appearance that shares a font object with the page content: deleting the
  // annotation would leave the page pointing at discarded data.
  FileSpec shared = spec;
  shared.resources = "<< /Font << /F1 8 0 R /F9 30 0 R >> >>";
  // Font 30 is neither embedded nor standard, and it is reached both from the page's resources as
  // F9 and from the annotation's appearance as F.
  shared.objects = {{20, "<< /Type /Annot /Subtype /FreeText /Rect [100 690 130 715] /AP << /N 31 0 R >> >>"},
                    {30, "<< /Type /Font /Subtype /TrueType /BaseFont /Other >>"}};
  shared.streams = {{31, "/Type /XObject /Subtype /Form /BBox [0 0 30 25] /Resources << /Font << /F 30 0 R >> >>",
                     "BT /F 9 Tf (note) Tj ET"}};
  shared.page_extra = " /Annots [20 0 R]";
  Redacted sharing = redact(build(shared), mark(109, 690, 120.5, 715));
  EXPECT_FALSE(sharing.out.ok);
  // The sentence names the path by which retained content still reaches the shared object.
  EXPECT_EQ(message_of(sharing),
            "This PDF shares discarded ancillary data with retained content (Root/Pages/Kids/0/Resources/Font/F9). No "
            "redacted copy was created.");
  // Standard fonts and the page itself are boundaries.
  shared.objects[1] = {30, kHelvetica};
  // P points back at the first page, object 100. If that reference were followed, the whole page
  // would count as data discarded with the annotation, and this file would be refused.
  shared.objects[0] = {20,
                       "<< /Type /Annot /Subtype /FreeText /P 100 0 R /Rect [100 690 130 715] /AP << /N 31 0 R >> >>"};
  EXPECT_TRUE(redact(build(shared), mark(109, 690, 120.5, 715)).out.ok);

  FileSpec turned = spec;
  // Replaces the annotation list taken from spec, so the page shows the stamp alone.
  turned.page_extra = " /Rotate 90 /Annots [25 0 R]";
  // F 8 is the NoZoom flag, under which the appearance does not scale with the page. Its Rect then
  // does not tell which area is really covered, so the mark is refused instead of the annotation
  // being removed.
  turned.objects.push_back({25, "<< /Type /Annot /Subtype /Stamp /F 8 /Rect [100 690 130 715] >>"});
  Redacted refused = redact(build(turned), mark(109, 690, 120.5, 715));
  EXPECT_FALSE(refused.out.ok);
  EXPECT_EQ(message_of(refused), kFixedAnnotation);
}

TEST(RedactionMarks, QuadPointsAndRects) {
  // QuadPoints give one mark per quad (its bounds), else the Rect; both through the page
  // transform; the Redact annotations leave Annots, which goes when nothing else is left.
  FileSpec spec;
  spec.pages = {"BT /F1 12 Tf 100 700 Td (Hello) Tj ET"};
  spec.objects = {{20,
                   "<< /Type /Annot /Subtype /Redact /Rect [0 0 1 1] /QuadPoints [109 715 120.5 715 109 690 "
                   "120.5 690 300 310 310 310 300 300 310 300] >>"},
                  {21, "<< /Type /Annot /Subtype /Redact /Rect [50 50 60 60] >>"},
                  {22, "<< /Type /Annot /Subtype /Text /Rect [500 500 510 510] >>"}};
  spec.page_extra = " /Rotate 90 /Annots [20 0 R 21 0 R 22 0 R]";
  std::string file = build(spec);
  auto loaded = load_document(view(file));
  ASSERT_TRUE(loaded.ok());
  PDFDocument doc = std::move(loaded).value();
  uint32_t page = collect_page_refs(doc)[0];
  std::vector<Rect> marks = take_redaction_marks(doc, page);
  // Two quads of the first annotation and the Rect of the second. The first one's Rect, 0 to 1,
  // gives no mark because QuadPoints take its place.
  ASSERT_EQ(marks.size(), 3u);
  // Turned a quarter: user (x, y) lands at (y, x) in device space.
  EXPECT_EQ(marks[0].x0, 690);
  // The quad spans 109 to 120.5 across and 690 to 715 up, so its device y ends at 120.5 and its
  // device x starts at 690.
  EXPECT_EQ(marks[0].y1, 120.5);
  EXPECT_EQ(marks[1].x0, 300);
  EXPECT_EQ(marks[2].x1, 60);
  const PDFObject& annots = dict_get(doc.objects, *doc.get(page)->entries(), "Annots");
  ASSERT_TRUE(annots.is_array());
  EXPECT_EQ(annots.array_items().size(), 1u);
}

TEST(RedactionOffPage, TextOutsideThePageGoes) {
  FileSpec spec;
  // Td counts from the start of the line: -500 + 600 puts Kept at 100, inside the page that is 600
  // wide.
  spec.pages = {"BT /F1 12 Tf -500 700 Td (Gone) Tj 600 0 Td (Kept) Tj ET"};
  std::string file = build(spec);
  DevOutput out = dev_off_page_text(view(file));
  ASSERT_TRUE(out.ok) << out.json;
  EXPECT_EQ(out.json, "{\"ok\":true,\"changedPages\":[1]}");
  auto doc = load_document(ByteView(out.pdf));
  ASSERT_TRUE(doc.ok());
  Bytes c = page_contents_of(*doc, collect_page_refs(*doc)[0]);
  // The Tj goes but its Td stays, since the next Td builds on it; without the first, Kept would
  // land at 600. No wrapper and no box are added here.
  EXPECT_EQ(std::string(c.begin(), c.end()), "BT /F1 12 Tf -500 700 Td  600 0 Td (Kept) Tj ET");
  // The cleaned content goes onto the page with its resources: they must be its own.
  FileSpec inherited = spec;
  inherited.resources = "<< /Font << /F1 8 0 R >> >>";
  std::string shared = build(inherited);
  size_t at = shared.find("/Resources 9 0 R /Contents");
  ASSERT_NE(at, std::string::npos);
  // Sixteen is the length of the Resources entry. Overwriting it with as many spaces keeps the
  // file's length, so nothing shifts yet.
  shared.replace(at, 16, std::string(16, ' '));  // the page's resources come from its parent
  size_t pages = shared.find("/Type /Pages /Kids");
  ASSERT_NE(pages, std::string::npos);
  // The eighteen replaced characters become longer, and this is what moves the objects behind
  // them.
  shared.replace(pages, 18, "/Type /Pages /Resources 9 0 R /Kids");
  auto fixed = load_document(view(shared));  // the offsets moved: read as a damaged file
  ASSERT_TRUE(fixed.ok());
  DevOutput refused = dev_off_page_text(view(shared));
  EXPECT_FALSE(refused.ok);
  EXPECT_NE(refused.json.find(kOffPageText), std::string::npos) << refused.json;
  // Nothing outside: nothing changes.
  FileSpec inside;
  inside.pages = {"BT /F1 12 Tf 100 700 Td (Kept) Tj ET"};
  std::string plain = build(inside);
  // The run still succeeds; an empty list tells that no page needed a change.
  EXPECT_EQ(dev_off_page_text(view(plain)).json, "{\"ok\":true,\"changedPages\":[]}");
}

// apply() after planOffPageText takes the plan's analysis while the page lines up with it;
// the file it writes must be the one a fresh analysis gives, and a page changed after the
// plan must be analysed anew.
TEST(RedactionOffPage, ReusedAnalysisEqualsAFreshOne) {
  struct Case {
    const char* name;
    FileSpec spec;
    std::string changed_content;  // put on page 1 between the plan and apply(), when given
  };
  FileSpec plain;
  plain.pages = {"BT /F1 12 Tf -500 700 Td (Gone) Tj 600 0 Td (Kept) Tj ET"};
  FileSpec in_form;
  // The form's box reaches from -1000 to 1000, so Off at -300 is not cut by the form itself and
  // counts as off the page only once the page's own bounds are applied. On lands at 100.
  in_form.resources = "<< /Font << /F1 8 0 R >> /XObject << /X 20 0 R >> >>";
  in_form.streams = {{20, "/Type /XObject /Subtype /Form /BBox [-1000 0 1000 800] /Resources 9 0 R",
                      "BT /F1 10 Tf -300 500 Td (Off) Tj 400 0 Td (On) Tj ET"}};
  in_form.pages = {"q /X Do Q BT /F1 12 Tf 100 700 Td (Kept) Tj ET"};
  FileSpec clipped;
  // Hidden stands at 400, inside the page but outside the clip that ends at 300. The Q lifts the
  // clip before Shown.
  clipped.pages = {"q 0 0 300 800 re W n BT /F1 12 Tf 400 700 Td (Hidden) Tj ET Q BT /F1 12 Tf 50 50 Td (Shown) Tj ET"};
  FileSpec two_pages;
  two_pages.pages = {"BT /F1 12 Tf 700 700 Td (Right) Tj ET", "BT /F1 12 Tf 100 -40 Td (Below) Tj ET"};
  std::vector<Case> cases = {
      {"plain", plain, ""},
      {"in a form", in_form, ""},
      {"clipped", clipped, ""},
      {"two pages", two_pages, ""},
      {"changed after the plan", plain, "BT /F1 12 Tf 100 700 Td (Stays) Tj -900 0 Td (Leaves) Tj ET"},
  };
  // Checks inside use EXPECT, because ASSERT cannot return from a lambda that yields a value. Each
  // run loads its own document and session, so the two modes share no state.
  auto run = [](const std::string& file, bool reuse, const std::string& changed, std::vector<size_t>& applied) {
    auto loaded = load_document(view(file));
    EXPECT_TRUE(loaded.ok());
    PDFDocument doc = std::move(loaded).value();
    RedactionSession session;
    session.reuse_analysis = reuse;
    std::vector<uint32_t> pages = collect_page_refs(doc);
    for (size_t i = 0; i < pages.size(); ++i) {
      auto plan = plan_off_page_text(doc, pages[i], session);
      EXPECT_TRUE(plan.ok()) << plan.error().message;
      if (!plan.ok() || !plan->changed) continue;
      // Comes after the plan was made and before it is applied: the first page gets a new content
      // stream, and the plan's analysis no longer describes the page.
      if (i == 0 && !changed.empty()) {
        Bytes bytes(changed.begin(), changed.end());
        set_object_entry(doc, pages[i], "Contents", add_object(doc, PDFObject::stream(Dict{}, StreamData(bytes))));
      }
      EXPECT_TRUE(plan->apply().ok());
      applied.push_back(i + 1);
    }
    WriteOptions options;
    // Replaced content streams are left out of the written file, so the searches for removed words
    // below do not find them there.
    options.garbage_collect = true;
    options.parity_serialisation = true;
    auto written = write_document(doc, options);
    EXPECT_TRUE(written.ok());
    return written.ok() ? std::string(written->begin(), written->end()) : std::string();
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string file = build(c.spec);
    std::vector<size_t> reused_pages, fresh_pages;
    std::string reused = run(file, true, c.changed_content, reused_pages);
    std::string fresh = run(file, false, c.changed_content, fresh_pages);
    // Guards the comparison: if no plan found anything, both files would match without apply()
    // having run.
    EXPECT_FALSE(reused_pages.empty());
    EXPECT_EQ(reused_pages, fresh_pages);
    EXPECT_EQ(reused, fresh);
    // The searches run over all cases; a word that a case does not contain is simply absent. They
    // read the raw file, and finding Stays below shows that strings are legible there.
    EXPECT_EQ(reused.find("(Gone)"), std::string::npos);
    EXPECT_EQ(reused.find("(Off)"), std::string::npos);
    EXPECT_EQ(reused.find("(Hidden)"), std::string::npos);
    EXPECT_EQ(reused.find("(Right)"), std::string::npos);
    EXPECT_EQ(reused.find("(Below)"), std::string::npos);
    if (!c.changed_content.empty()) {
      // Leaves starts at 100 - 900 = -800 in the replaced content, so only a new analysis can find
      // it.
      EXPECT_EQ(reused.find("(Leaves)"), std::string::npos);
      EXPECT_NE(reused.find("(Stays)"), std::string::npos);
    }
  }
}

// The driver names what is missing: the file's pages, or the marked page.
TEST(RedactionDriver, MissingPagesAreNamed) {
  // Every file contains a page as object 3 and a number as object 4; the kids text decides which
  // of them the page tree reaches.
  auto file_with_kids = [](const std::string& kids, const std::string& count) {
    testing::PdfBuilder b;
    b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.object(2, "<< /Type /Pages /Kids [" + kids + "] /Count " + count + " >>");
    b.object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 600 800] >>");
    b.object(4, "42");
    b.finish_classic("/Root 1 0 R");
    return b.text();
  };
  struct Case {
    const char* name;
    std::string file;
    std::string marks;
    std::string message;
  } cases[] = {
      {"no pages", file_with_kids("", "0"), mark(1, 1, 2, 2), "This PDF has no readable pages."},
      {"a page that is not a dictionary", file_with_kids("4 0 R", "1"), mark(1, 1, 2, 2),
       "This PDF has no readable pages."},
      {"a page past the last", file_with_kids("3 0 R", "1"), mark(1, 1, 2, 2, 3), "This PDF has 1 page."},
      {"marks of the wrong shape", file_with_kids("3 0 R", "1"), "[{\"page\":1}]",
       "Pass the marks as an array of { page, rect }."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Redacted run = redact(c.file, c.marks);
    EXPECT_FALSE(run.out.ok);
    EXPECT_TRUE(run.out.pdf.empty());
    EXPECT_EQ(message_of(run), c.message);
    EXPECT_NE(run.out.json.find("\"code\":\"PDF_UNSUPPORTED\""), std::string::npos) << run.out.json;
  }
  // The same file and mark on page 1 succeed, though this page has neither content nor resources,
  // so the refusals above come from what each case changes.
  EXPECT_TRUE(redact(file_with_kids("3 0 R", "1"), mark(1, 1, 2, 2)).out.ok);
}

// References that name no dictionary where one is expected (a composite font's descendant,
// a page's annotations): the leak checks and the rasterise clean-up pass over them.
TEST(RedactionDriver, DanglingDictionaries) {
  FileSpec spec;
  // The first line lies under the mark and the second, at 100, does not, so a use of the font with
  // the unreadable descendant remains after the cut.
  spec.pages = {"BT /F2 12 Tf 100 700 Td <00410042> Tj ET BT /F2 12 Tf 100 100 Td <0043> Tj ET", "q Q"};
  spec.resources = "<< /Font << /F1 8 0 R /F2 10 0 R >> >>";
  // Font 10 names object 11 as its descendant, which is a number, and annotation 12 is a string.
  // Annotation 13 is not defined at all.
  spec.objects = {
      {10, "<< /Type /Font /Subtype /Type0 /BaseFont /X /Encoding /Identity-H /DescendantFonts [11 0 R] >>"},
      {11, "42"},
      {12, "(not an annotation)"}};
  spec.page_extra = " /Annots [12 0 R 13 0 R]";
  std::string file = build(spec);
  DevRedactOptions options;
  options.leak_checks = true;
  Redacted run = redact(file, mark(90, 690, 200, 720), options);
  // Either outcome is accepted as long as it is consistent: a success whose file loads again, or a
  // refusal without a file.
  EXPECT_TRUE(run.out.ok ? run.doc.has_value() : run.out.pdf.empty()) << run.out.json;
  DevCleanOptions raster;
  raster.rasterised = {1};
  raster.removed_text = "AB";
  // Runs on the original file and not on the redacted one, so the clean-up meets the dangling
  // references whatever the first run did.
  DevOutput cleaned = dev_redact_clean(view(file), raster);
  EXPECT_TRUE(cleaned.ok) << cleaned.json;
  EXPECT_TRUE(load_document(ByteView(cleaned.pdf)).ok());
}

TEST(RedactionNumbers, SixDecimals) {
  EXPECT_EQ(format_number6(-1000), "-1000");
  // Negative zero, and a negative number that rounds to zero, lose their sign.
  EXPECT_EQ(format_number6(-0.0), "0");
  EXPECT_EQ(format_number6(-0.0000001), "0");
  // The seventh decimal rounds the sixth up and is not just cut off.
  EXPECT_EQ(format_number6(1.2345678), "1.234568");
  EXPECT_EQ(format_number6(2.5), "2.5");
  // NaN has no PDF notation, so there is no text to return and the caller gets an empty value.
  EXPECT_FALSE(format_number6(NAN).has_value());
}

}  // namespace
}  // namespace tarvik::redaction
