/*
 * Runs the audit, the preparation, the content tokeniser and the date conversion on small PDFs
 * that are put together in memory. A test writes object bodies as strings, has them numbered and
 * joined into a file, passes the bytes to the audit or the preparation, and compares the JSON
 * report with the expected values. Prepared copies are also checked by loading them again, by
 * decoding their streams, or by searching their raw bytes. References such as "5 0 R" inside the
 * strings are literal, so the order in which objects are listed must agree with them. The tests
 * share constants and helpers but no changing state, so they can run in any order.
 */
#include "pdfua/pdfua.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "filters/filters.h"
#include "model/document.h"
#include "parser/load.h"
#include "testing/pdf_builder.h"

namespace tarvik {
namespace {

using testing::PdfBuilder;

// Passed as `now` to each preparation; the packet test expects to find it again as the
// xmp:ModifyDate.
constexpr const char* kNow = "2024-05-01T09:30:00Z";
// There is no font descriptor and so no embedded font program. Documents that use this font can
// come out ready but not compliant, which the auto-tag test relies on.
const std::string kFont = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>";

// One object per entry, numbered from 1: a body, or "stream:" DICT "|" DATA. Object 1 is
// the catalog; `trailer` holds extra trailer entries.
std::string build(const std::vector<std::string>& objects, const std::string& trailer = "") {
  PdfBuilder b;
  for (size_t i = 0; i < objects.size(); ++i) {
    const std::string& o = objects[i];
    if (o.rfind("stream:", 0) == 0) {
      // The first bar ends the dictionary, so the dictionary text cannot hold a bar itself, while
      // the data after it can. "stream:" is 7 characters long, hence the offset: "stream:/A 1|xy"
      // gives the dictionary "/A 1" and the data "xy".
      size_t bar = o.find('|');
      b.stream(static_cast<uint32_t>(i + 1), o.substr(7, bar - 7), o.substr(bar + 1));
    } else {
      b.object(static_cast<uint32_t>(i + 1), o);
    }
  }
  // The root is fixed to object 1, so the first entry has to be the catalog. The caller's text
  // follows it and may add keys such as /Info or /Encrypt, with object numbers the caller works
  // out from the list.
  b.finish_classic("/Root 1 0 R " + trailer);
  return b.text();
}

// A document whose pages each show `contents[i]` with the font F1 (and image Im1 when
// `image` is set); catalog entries added from `catalog`.
std::string pages_pdf(const std::vector<std::string>& contents, const std::string& catalog = "",
                      const std::vector<std::string>& extra = {}, bool image = false) {
  std::vector<std::string> objects;
  objects.push_back("<< /Type /Catalog /Pages 2 0 R " + catalog + " >>");
  std::string kids;
  // Objects 1 to 4 are the catalog, the page tree, the font and the image; `extra` starts at 5 and
  // the pages follow it. Page i is object first_page + 2i and its content is the next one. With
  // one extra object and two pages, the pages are 6 and 8 and their contents 7 and 9.
  size_t first_page = 5 + extra.size();
  for (size_t i = 0; i < contents.size(); ++i) kids += std::to_string(first_page + 2 * i) + " 0 R ";
  objects.push_back("<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(contents.size()) + " >>");
  objects.push_back(kFont);
  // One grey pixel of 8 bits, so the data is a single byte. The image is written even when no page
  // uses it, which keeps the numbers of the later objects the same in both cases.
  objects.push_back(
      "stream:/Type /XObject /Subtype /Image /Width 1 /Height 1 /ColorSpace /DeviceGray "
      "/BitsPerComponent 8|\x80");
  // These must go in before the pages, because first_page has already counted them; the first one
  // becomes object 5.
  for (const std::string& e : extra) objects.push_back(e);
  for (size_t i = 0; i < contents.size(); ++i) {
    // Without this entry the page has no Im1 resource, so content that draws Im1 needs `image` set
    // to true.
    std::string xobject = image ? " /XObject << /Im1 4 0 R >>" : "";
    objects.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 3 0 R >>" +
                      xobject + " >> /Contents " + std::to_string(first_page + 2 * i + 1) + " 0 R >>");
    objects.push_back("stream:|" + contents[i]);
  }
  return build(objects);
}

ByteView view(const std::string& s) { return as_bytes(s); }

JsonValue inspect(const std::string& pdf, JsonValue options = JsonValue::object()) {
  auto r = inspectPdfUa(view(pdf), options);
  // EXPECT rather than ASSERT: the ASSERT macros return without a value, which a function with a
  // result cannot do. On a refusal the message is printed and an empty object goes back, so the
  // caller's own expectations fail too.
  EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().message);
  return r.ok() ? *r : JsonValue::object();
}

PdfUaPrepared prepare(const std::string& pdf, JsonValue options = JsonValue::object()) {
  auto r = preparePdfUa(view(pdf), options, kNow);
  EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().message);
  // The result is moved out, so `r` must not be read after this line. A refusal gives an empty
  // copy with a default report, after the failure above has been recorded.
  return r.ok() ? std::move(r).value() : PdfUaPrepared{};
}

bool check_passed(const JsonValue& report, std::string_view id) {
  for (const JsonValue& c : report.get("checks").items())
    if (c.get("id").as_string() == id) return c.get("passed").as_bool();
  // An id that is not in the report fails the test by itself. Returning false alone would let
  // EXPECT_FALSE pass on a misspelled or renamed id.
  ADD_FAILURE() << "no check " << id;
  return false;
}

JsonValue options(std::initializer_list<std::pair<std::string, JsonValue>> entries) {
  JsonValue out = JsonValue::object();
  for (const auto& [k, v] : entries) out.append(k, v);
  return out;
}

std::vector<std::string> texts(const JsonValue& list) {
  std::vector<std::string> out;
  for (const JsonValue& v : list.items()) out.push_back(v.as_string());
  return out;
}

// The decoded data of every stream of a document, joined.
std::string all_stream_text(ByteView pdf) {
  // Loads the bytes again, so text is looked for in what a reader of the file would get. If
  // loading fails the result is empty, and the searches that expect a match then fail.
  auto doc = load_document(pdf);
  std::string out;
  if (!doc.ok()) return out;
  for (const auto& entry : doc->objects) {
    if (!entry.second.object.is_stream()) continue;
    auto data = decoded_stream_data(*doc, entry.second.object);
    // A stream that cannot be decoded is left out without failing the test. The separator keeps a
    // search from matching across two streams, and its leading newline lets "\nEMC\n" match even
    // where EMC is the last thing in a stream.
    if (data.ok()) out += std::string(data->begin(), data->end()) + "\n----\n";
  }
  return out;
}

// The shown text has 17 characters when spaces are not counted (4 + 4 + 2 + 3 + 4), the number the
// audit test expects as totalSelectableChars.
const std::string kBody = "BT /F1 11 Tf 72 700 Td (Body text of the page) Tj ET";
// Shown at 11 points, it far outweighs the short lines around it, so 11 counts as the body size
// and 24 or 30 points stand out as headings.
const std::string kLongText = "Some body text that runs long enough to set the size of the page";

// The first input has 7 bytes, one below kPdfUaMinBytes, and is refused for its size. The second
// is long enough and has a PDF header but no objects, so it gets the same code with another
// sentence. Both operations must refuse alike, since they open the document the same way.
TEST(PdfUaInspect, Refusals) {
  struct Case {
    std::string input, code, message;
  } cases[] = {
      {"1234567", "INVALID_PDF", "Choose a valid PDF smaller than 300 MB."},
      {"%PDF-1.7\nnothing here at all\n", "INVALID_PDF", "This file could not be opened as a PDF."},
  };
  for (const Case& c : cases) {
    auto r = inspectPdfUa(view(c.input), JsonValue::object());
    // ASSERT, because the next lines read the error, which exists only when the result is a
    // refusal.
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().code, c.code);
    EXPECT_EQ(r.error().message, c.message);
    auto p = preparePdfUa(view(c.input), JsonValue::object(), kNow);
    ASSERT_FALSE(p.ok());
    EXPECT_EQ(p.error().code, c.code);
  }
  // /O and /U hold one character each, which is enough here: the test expects the encrypted
  // document to be refused, not decrypted.
  std::string encrypted = build({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [] /Count 0 >>",
                                 "<< /Filter /Standard /V 1 /R 2 /O (x) /U (y) /P -4 >>"},
                                "/Encrypt 3 0 R /ID [<00> <00>]");
  auto r = inspectPdfUa(view(encrypted), JsonValue::object());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().code, "PDF_PASSWORD");
  EXPECT_EQ(r.error().message, "Unlock this PDF before checking or preparing PDF/UA accessibility.");
}

TEST(PdfUaInspect, TitleLanguageAndMetadata) {
  // An Info Title alone: the title is set but the check fails.
  std::string info_only = build({"<< /Type /Catalog /Pages 2 0 R /Lang (de-DE) >>",
                                 "<< /Type /Pages /Kids [] /Count 0 >>", "<< /Title (  Report  ) >>"},
                                "/Info 3 0 R");
  // The title is reported with its outer blanks removed, and it wins over the file name as the
  // suggestion: "Report", not "x". The /Lang of the catalog does set hasLanguage.
  JsonValue a = inspect(info_only, options({{"fileName", JsonValue("x.pdf")}}));
  EXPECT_EQ(a.get("title").as_string(), "Report");
  EXPECT_EQ(a.get("suggestedTitle").as_string(), "Report");
  EXPECT_FALSE(a.get("hasTitle").as_bool());
  EXPECT_FALSE(check_passed(a, "title"));
  EXPECT_TRUE(a.get("hasLanguage").as_bool());
  EXPECT_EQ(a.get("language").as_string(), "de-DE");
  EXPECT_TRUE(a.get("pdfuaPart").is_null());

  // The title made from the file name; the language from the packet counts for the
  // suggestion only.
  std::string xmp_element =
      "<x:xmpmeta><rdf:RDF><rdf:Description><PDFUAID:Part> 1 </PDFUAID:Part><dc:title><rdf:Alt><rdf:li "
      "xml:lang=\"x-default\">T &amp; &lt;Q&gt;</rdf:li></rdf:Alt></dc:title><dc:language><rdf:Bag><rdf:li/>"
      "</rdf:Bag></dc:language><pdf:Language>fr-FR</pdf:Language></rdf:Description></rdf:RDF></x:xmpmeta>";
  std::string with_xmp =
      build({"<< /Type /Catalog /Pages 2 0 R /Metadata 3 0 R >>", "<< /Type /Pages /Kids [] /Count 0 >>",
             "stream:/Type /Metadata /Subtype /XML|" + xmp_element});
  // The packet tests several forms at once. The identification is found in capitals and with
  // blanks round the 1, the entities in the title are decoded, and the empty dc:language item is
  // passed over for pdf:Language. A title that stands in the packet alone does not set hasTitle.
  JsonValue b = inspect(with_xmp, options({{"fileName", JsonValue("my__annual--report.PDF")}}));
  EXPECT_EQ(b.get("pdfuaPart").as_string(), "1");
  EXPECT_TRUE(b.get("hasPdfUaXmp").as_bool());
  EXPECT_EQ(b.get("title").as_string(), "T & <Q>");
  EXPECT_FALSE(b.get("hasTitle").as_bool());
  EXPECT_EQ(b.get("language").as_string(), "fr-FR");
  EXPECT_FALSE(b.get("hasLanguage").as_bool());

  // The identification may also be an attribute of rdf:Description; here it has single quotes and
  // a blank on each side of the equals sign.
  std::string attribute = "<rdf:Description pdfuaid:part = '1' xmlns:pdfuaid='x'/>";
  std::string with_attribute = build({"<< /Type /Catalog /Pages 2 0 R /Metadata 3 0 R >>",
                                      "<< /Type /Pages /Kids [] /Count 0 >>", "stream:|" + attribute});
  EXPECT_TRUE(inspect(with_attribute).get("hasPdfUaXmp").as_bool());

  std::string bare = build({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [] /Count 0 >>"});
  // The extension goes, and the underscore and the hyphen become blanks. With no file name at all
  // the suggestion falls back to "Document", and with no language anywhere it is en-GB.
  JsonValue c = inspect(bare, options({{"fileName", JsonValue("annual_report-2024.pdf")}}));
  EXPECT_EQ(c.get("suggestedTitle").as_string(), "annual report 2024");
  EXPECT_EQ(c.get("suggestedLanguage").as_string(), "en-GB");
  EXPECT_EQ(inspect(bare).get("suggestedTitle").as_string(), "Document");
}

// A structure tree counts only when it has elements, so an empty /K leaves the document open to
// auto-tagging even though a root and a ParentTree are there. The second document checks the
// counts, the role lookups and the missing descriptions of a tree with elements.
TEST(PdfUaInspect, StructureWalk) {
  // Root with an empty K but a ParentTree: no structure tree.
  std::string empty = pages_pdf({kBody}, "/StructTreeRoot 5 0 R /MarkInfo << /Marked true >>",
                                {"<< /Type /StructTreeRoot /K [] /ParentTree << /Nums [] >> >>"});
  JsonValue a = inspect(empty);
  EXPECT_FALSE(a.get("hasStructTree").as_bool());
  EXPECT_TRUE(a.get("hasParentTree").as_bool());
  EXPECT_TRUE(a.get("canAutoTag").as_bool());

  // The extras are objects 5 to 12: 5 is the root, 6 the Document and 7 to 12 its children. Loop1
  // and Loop2 map to each other, so the role lookup has to notice the circle and stop.
  std::string tree = pages_pdf(
      {kBody, kBody}, "/StructTreeRoot 5 0 R",
      {"<< /Type /StructTreeRoot /K [6 0 R] /RoleMap << /Chapter /Sect /Loop1 /Loop2 /Loop2 /Loop1 >> >>",
       "<< /S /Document /K [7 0 R 8 0 R 9 0 R 10 0 R 11 0 R 12 0 R << /S /Chapter /K 0 >> << /S /Loop1 >> 7 0 R] >>",
       "<< /S /Heading2 /K 0 >>", "<< /S /Custom /K 1 >>", "<< /S /Figure /Alt (   ) >>",
       "<< /S /Figure /ActualText (a chart) >>", "<< /S /TH /A << /O /Table /Scope /Row >> >>",
       "<< /S /TH /A [ 0 << /O /Layout >> ] >>"});
  JsonValue b = inspect(tree);
  const JsonValue& counts = b.get("structureCounts");
  EXPECT_TRUE(b.get("hasStructTree").as_bool());
  // The nine are the Document, objects 7 to 12, and the two elements stored directly in its /K,
  // Chapter and Loop1.
  EXPECT_EQ(counts.get("totalElements").as_uint(), 9u);  // 7 0 R met twice counts once
  // Heading2 is not in the RoleMap, yet it counts as a heading and is not listed as unmapped, so
  // it is known as an alias.
  EXPECT_EQ(counts.get("headings").as_uint(), 1u);
  EXPECT_EQ(counts.get("figures").as_uint(), 2u);
  // An /Alt of blanks counts as missing, while /ActualText is accepted in its place, so one of the
  // two figures is left.
  EXPECT_EQ(counts.get("figuresMissingAlt").as_uint(), 1u);
  // Chapter is absent because it maps to the standard type Sect. Loop1 is listed because its chain
  // never reaches a standard type.
  EXPECT_EQ(texts(counts.get("customRolesUnmapped")), (std::vector<std::string>{"Custom", "Loop1"}));
  EXPECT_FALSE(check_passed(b, "figureAlt"));
  EXPECT_FALSE(check_passed(b, "tagged"));
  // Neither page has /Tabs. They count although they hold no annotations.
  EXPECT_EQ(b.get("annotations").get("pagesMissingTabOrder").as_uint(), 2u);
  EXPECT_FALSE(b.get("allPagesHaveTabOrder").as_bool());
}

// Two pages with different gaps: the first has the annotations, /Tabs and marked text, the second
// only a filled rectangle, so the per-page counts come out as 1 and not 2.
TEST(PdfUaInspect, PagesAnnotationsFontsAndText) {
  std::string annots =
      "/Annots [ << /Subtype /Link /Contents ( ) >> << /Subtype /Widget /FT /Tx /TU (Name) >> "
      "<< /Subtype /Widget /FT /Sig >> << /Subtype /Widget /FT /Btn >> ]";
  std::vector<std::string> objects = {
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R 5 0 R] /Count 2 >>",
      "<< /Type /Page /Parent 2 0 R /Tabs /S /Resources << /Font << /F1 7 0 R /F2 7 0 R /F3 8 0 R /F4 9 0 R >> >> "
      "/Contents 4 0 R " +
          annots + " >>",
      "stream:|/Span <</MCID 0>> BDC " + kBody + " EMC",
      "<< /Type /Page /Parent 2 0 R /Resources << /Font << /F1 7 0 R /F5 << /Type /Font /Subtype /Type3 >> >> >> "
      "/Contents 6 0 R >>",
      "stream:|0 0 10 10 re f",
      "<< /Type /Font /Subtype /Type1 /BaseFont /ABCDEF+Helvetica >>",
      "<< /Type /Font /Subtype /Type0 /BaseFont /Cid /Encoding /Identity-H /DescendantFonts [10 0 R] >>",
      "<< /Type /Font /Subtype /TrueType /BaseFont /Embedded /FontDescriptor << /FontFile2 11 0 R >> >>",
      "<< /Type /Font /Subtype /CIDFontType2 /FontDescriptor << /FontName /Cid >> >>",
      "stream:|x",
  };
  JsonValue r = inspect(build(objects));
  EXPECT_EQ(r.get("pageCount").as_uint(), 2u);
  // The first page has four annotations but the total is 3, so one of them is not counted as
  // interactive. Two of the three lack a description.
  EXPECT_EQ(r.get("annotations").get("totalInteractive").as_uint(), 3u);
  EXPECT_EQ(r.get("annotations").get("missingAltOrLabel").as_uint(), 2u);
  EXPECT_EQ(r.get("annotations").get("pagesMissingTabOrder").as_uint(), 1u);
  const JsonValue& fonts = r.get("fonts");
  EXPECT_EQ(fonts.get("totalFonts").as_uint(), 3u);
  // Helvetica is object 7, which is named three times over the two pages but listed once, without
  // its subset prefix "ABCDEF+". The descriptor of Cid is on its descendant, object 10, and has no
  // font file. The font with FontFile2 and the Type3 font are not listed.
  EXPECT_EQ(texts(fonts.get("unembeddedFonts")), (std::vector<std::string>{"Helvetica", "Cid"}));
  // The Type3 font has no BaseFont, so the report calls it UnnamedFont.
  EXPECT_EQ(texts(fonts.get("missingToUnicode")), (std::vector<std::string>{"Cid", "UnnamedFont"}));
  const JsonValue& text = r.get("textCoverage");
  EXPECT_EQ(text.get("pagesWithSelectableText").as_uint(), 1u);
  // Blanks are not counted: the text of kBody gives 17. The second page only paints a rectangle
  // and adds nothing.
  EXPECT_EQ(text.get("totalSelectableChars").as_uint(), 17u);
  EXPECT_EQ(text.get("pagesWithExistingMarkedContent").as_uint(), 1u);

  // A scanned page: nothing to tag, and the tagged item cannot be fixed.
  JsonValue scan = inspect(pages_pdf({"q 100 0 0 100 0 0 cm /Im1 Do Q"}, "", {}, true));
  EXPECT_TRUE(scan.get("needsOcr").as_bool());
  EXPECT_FALSE(scan.get("canAutoTag").as_bool());
  // Reads the check by position: the second item of the list has to be the "tagged" one, so a
  // change in the order of the checks shows up here.
  EXPECT_FALSE(scan.get("checks")[1].get("fixable").as_bool());
}

// Nested and escaped parentheses stay inside one string token, and a comment gives no token. "-.5"
// and "+3." are numbers, while "1.2.3", "-" and "." are words and do not make the content
// unreadable. The last five inputs give no tokens at all, not the part read up to the error.
TEST(PdfUaTokens, Cases) {
  using Kind = PdfUaToken::Kind;
  struct Case {
    std::string content;
    bool ok;
    std::vector<Kind> kinds;
  } cases[] = {
      {"BT /F1 12 Tf (a (b) \\) c) Tj ET",
       true,
       {Kind::Word, Kind::Name, Kind::Number, Kind::Word, Kind::String, Kind::Word, Kind::Word}},
      {"% comment\n[<41> -.5 +3.] TJ << /A 1 >>",
       true,
       {Kind::ArrayStart, Kind::Hex, Kind::Number, Kind::Number, Kind::ArrayEnd, Kind::Word, Kind::DictStart,
        Kind::Name, Kind::Number, Kind::DictEnd}},
      {"BI /W 1 ID xEIx EI Q", true, {Kind::InlineImage, Kind::Word}},
      {"1.2.3 - .", true, {Kind::Word, Kind::Word, Kind::Word}},
      {"(unbalanced", false, {}},
      {"a ) b", false, {}},
      {"{ }", false, {}},
      {"<4142", false, {}},
      {"BI /W 1 ID data", false, {}},
  };
  for (const Case& c : cases) {
    auto tokens = tokenize_pdfua_content(c.content);
    // The check comes first because the tokens of an unreadable input must not be read; for those
    // inputs the loop goes on to the next case.
    ASSERT_EQ(tokens.has_value(), c.ok) << c.content;
    if (!tokens) continue;
    std::vector<Kind> kinds;
    for (const PdfUaToken& t : *tokens) kinds.push_back(t.kind);
    EXPECT_EQ(kinds, c.kinds) << c.content;
  }
  auto image = tokenize_pdfua_content("BI /W 1 ID xEIx EI Q");
  ASSERT_TRUE(image);
  // The whole image from BI to EI is one token, and its end is the position just past the last
  // character: 11 characters up to the data, 4 of data, a blank and EI make 18. The EI inside
  // "xEIx" does not end it, as it is not a word of its own.
  EXPECT_EQ((*image)[0].end, 18u);
}

TEST(PdfUaPrepare, RefusalsInOrder) {
  // This form has both a signature and XFA, so the expected PDF_SIGNED shows that signatures are
  // looked for before XFA. The value sits on a kid that has no /FT, so the field type must be
  // taken from the parent.
  std::string signed_form = pages_pdf({kBody}, "/AcroForm << /Fields [5 0 R] /XFA (x) >>",
                                      {"<< /FT /Sig /Kids [ << /V << /Type /Sig >> >> ] >>"});
  std::string xfa = pages_pdf({kBody}, "/AcroForm << /Fields [] /XFA (x) >>");
  std::string scan = pages_pdf({"q 100 0 0 100 0 0 cm /Im1 Do Q"}, "", {}, true);
  struct Case {
    std::string pdf;
    JsonValue options;
    std::string code;
  } cases[] = {
      {signed_form, JsonValue::object(), "PDF_SIGNED"},
      {xfa, JsonValue::object(), "PDF_UNSUPPORTED"},
      {scan, JsonValue::object(), "PDF_NEEDS_OCR"},
      {pages_pdf({kBody}), options({{"autoTagUntagged", JsonValue(false)}}), "PDF_UNTAGGED"},
  };
  for (const Case& c : cases) {
    auto r = preparePdfUa(view(c.pdf), c.options, kNow);
    ASSERT_FALSE(r.ok()) << c.code;
    EXPECT_EQ(r.error().code, c.code);
  }
  // A signature field without a value does not count as signed.
  std::string unsigned_field = pages_pdf({kBody}, "/AcroForm << /Fields [5 0 R] >>", {"<< /FT /Sig >>"});
  EXPECT_FALSE(inspect(unsigned_field).get("signed").as_bool());
  EXPECT_TRUE(preparePdfUa(view(unsigned_field), JsonValue::object(), kNow).ok());
}

// The heading sizes are measured against the 11 point body text. On the first page "Scaled big" is
// set at 12 points under a matrix that doubles it, so it counts as 24 and becomes a heading.
TEST(PdfUaPrepare, AutoTagHeadingsParagraphsAndFigures) {
  std::string page1 = "BT /F1 24 Tf 72 700 Td (Big one) Tj ET\nBT /F1 11 Tf 72 650 Td (" + kLongText +
                      ") Tj ET\n"
                      "BT /F1 12 Tf 2 0 0 2 72 600 Tm (Scaled big) Tj ET\nq 10 0 0 10 72 500 cm /Im1 Do Q";
  std::string page2 =
      "BT /F1 30 Tf 72 700 Td (Large) Tj ET BT /F1 30 Tf 72 600 Td (Again) Tj ET BT /F1 11 Tf 72 650 Td (" + kLongText +
      ") Tj ET";
  std::string pdf = pages_pdf({page1, page2}, "", {}, true);
  PdfUaPrepared p = prepare(pdf, options({{"defaultFigureAlt", JsonValue("  Chart  ")}}));
  const JsonValue& stats = p.report.get("stats");
  // The figure is among the seven: four headings, two paragraphs and one figure.
  EXPECT_EQ(stats.get("autoTaggedBlocks").as_uint(), 7u);
  EXPECT_EQ(stats.get("autoTaggedFigures").as_uint(), 1u);
  std::vector<std::string> fixes = texts(p.report.get("fixesApplied"));
  EXPECT_NE(std::find(fixes.begin(), fixes.end(),
                      "Built logical structure tree (/StructTreeRoot & /ParentTree) with 7 tagged blocks and 1 figure"),
            fixes.end());
  // The report carries the same list under two keys; comparing the serialised text checks both the
  // sentences and their order.
  EXPECT_EQ(p.report.get("fixesApplied").serialize(), p.report.get("actions").serialize());
  std::string streams = all_stream_text(ByteView(p.bytes));
  // The first heading of the document becomes H1 and the later ones H2. "Large" on the second page
  // has 30 points against the 24 of "Big one" and is still an H2.
  EXPECT_NE(streams.find("/H1 <</MCID 0>> BDC\nBT /F1 24 Tf"), std::string::npos);
  EXPECT_NE(streams.find("/P <</MCID 1>> BDC\nBT /F1 11 Tf"), std::string::npos);
  EXPECT_NE(streams.find("/H2 <</MCID 2>> BDC\nBT /F1 12 Tf 2 0 0 2"), std::string::npos);
  // Only the drawing operator is wrapped. The q, the cm and the Q around it stay outside the
  // sequence, so the graphics state is saved and restored as before.
  EXPECT_NE(streams.find("/Figure <</MCID 3>> BDC\n/Im1 Do\nEMC"), std::string::npos);
  EXPECT_NE(streams.find("/H2 <</MCID 0>> BDC\nBT /F1 30 Tf 72 700"), std::string::npos);
  // MCIDs start again at 0 on each page and follow the order of the content, not the position:
  // "Again" at height 600 gets 1 because it is drawn before the body line at 650.
  EXPECT_NE(streams.find("/H2 <</MCID 1>> BDC\nBT /F1 30 Tf 72 600"), std::string::npos);
  const JsonValue& after = p.report.get("after");
  EXPECT_EQ(after.get("structureCounts").get("headings").as_uint(), 4u);
  EXPECT_EQ(after.get("structureCounts").get("paragraphs").as_uint(), 2u);
  EXPECT_EQ(after.get("structureCounts").get("figures").as_uint(), 1u);
  EXPECT_EQ(after.get("structureCounts").get("figuresMissingAlt").as_uint(), 0u);
  EXPECT_EQ(after.get("pdfuaPart").as_string(), "1");
  // The checks that a preparation can bring to pass. Fonts are not in the list, because the copy
  // still refers to Helvetica without embedding it.
  for (const char* id :
       {"pdfuaId", "tagged", "title", "displayDocTitle", "language", "figureAlt", "tabOrder", "annotLabels"})
    EXPECT_TRUE(check_passed(after, id)) << id;
  // Helvetica is not embedded: ready, not compliant, and said so.
  EXPECT_TRUE(after.get("readyForUa").as_bool());
  EXPECT_FALSE(after.get("compliant").as_bool());
  std::vector<std::string> notices = texts(p.report.get("notices"));
  ASSERT_EQ(notices.size(), 2u);
  EXPECT_EQ(notices[1],
            "This PDF references 1 unembedded font (Helvetica). Strict ISO 14289-1 validators require all font "
            "programs to be embedded in the source PDF.");
  auto doc = load_document(ByteView(p.bytes));
  ASSERT_TRUE(doc.ok());
  // The default description is trimmed and given a number, so "  Chart  " becomes "Chart 1" on the
  // first figure.
  bool alt = false;
  for (const auto& e : doc->objects)
    if (e.second.object.is_dict())
      if (const PDFObject* a = dict_lookup(e.second.object.dict_entries(), "Alt"))
        alt = alt || (a->is_string() && a->string_bytes() == "Chart 1");
  EXPECT_TRUE(alt);
}

// Covers pages that cannot be cut into blocks, which are wrapped as a whole in one P sequence, and
// pages that are left as they are. The element type is chosen apart from the content tag, so the
// two can differ.
TEST(PdfUaPrepare, WholePageAndUntaggablePages) {
  struct Case {
    std::string content;
    std::string expect;  // in the page's new content; empty: no tags at all
    std::string element;
  } cases[] = {
      // q inside the text object: the page is wrapped whole.
      {"BT q /F1 11 Tf 72 700 Td (Inside) Tj Q ET", "/P <</MCID 0>> BDC\nBT q", "P"},
      // A BDC inside it likewise.
      {"BT /Span BMC /F1 11 Tf 72 700 Td (Inside) Tj EMC ET", "/P <</MCID 0>> BDC\nBT /Span BMC", "P"},
      // Content that cannot be tokenised: one line, a P.
      {"BT /F1 40 Tf 72 700 Td (Title) Tj ET (unbalanced", "/P <</MCID 0>> BDC\nBT /F1 40 Tf", "P"},
      // One line whose largest character stands out: an H1 element, still a P tag.
      {"BT /F1 40 Tf 72 700 Td (T) Tj /F1 10 Tf (itle text) Tj ET (unbalanced", "/P <</MCID 0>> BDC\nBT /F1 40 Tf",
       "H1"},
      // Marked content already there: nothing.
      {"/P <</MCID 0>> BDC " + kBody + " EMC", "", ""},
  };
  for (const Case& c : cases) {
    PdfUaPrepared p = prepare(pages_pdf({c.content}));
    std::string streams = all_stream_text(ByteView(p.bytes));
    const JsonValue& after = p.report.get("after");
    // A page with marked content gets no new tags, as a second sequence with MCID 0 would clash
    // with the one already there. The copy is still made, and its tree holds the Document element
    // only.
    if (c.expect.empty()) {
      EXPECT_EQ(p.report.get("stats").get("autoTaggedBlocks").as_uint(), 0u);
      EXPECT_EQ(after.get("structureCounts").get("totalElements").as_uint(), 1u) << "the Document alone";
      continue;
    }
    EXPECT_NE(streams.find(c.expect), std::string::npos) << c.content << "\n" << streams;
    EXPECT_NE(streams.find("\nEMC\n"), std::string::npos);
    EXPECT_EQ(p.report.get("stats").get("autoTaggedBlocks").as_uint(), 1u);
    // In the fourth case eight of the nine visible characters have 10 points, so the T at 40
    // stands out and the element is a heading. In the third all the text has 40 points, nothing
    // stands out, and it stays a paragraph.
    EXPECT_EQ(after.get("structureCounts").get(c.element == "H1" ? "headings" : "paragraphs").as_uint(), 1u);
  }
  // An image alone gets no Figure: the page has no text line.
  auto scan_with_text = prepare(pages_pdf({"q 10 0 0 10 0 0 cm /Im1 Do Q", kBody}, "", {}, true));
  EXPECT_EQ(scan_with_text.report.get("stats").get("autoTaggedFigures").as_uint(), 0u);
  EXPECT_EQ(scan_with_text.report.get("stats").get("autoTaggedBlocks").as_uint(), 1u);
}

// Each kind of annotation gets its description from another source. A link uses its trimmed URI
// or, without one, the number of its page; a field uses its /T or, without one, a number. The two
// expected sentences also check the plural forms.
TEST(PdfUaPrepare, LinksWidgetsAndPlurals) {
  std::vector<std::string> objects = {
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R 4 0 R 5 0 R] /Count 3 >>",
      "<< /Type /Page /Parent 2 0 R /Resources << /Font << /F1 7 0 R >> >> /Contents 6 0 R "
      "/Annots [ << /Subtype /Link /A << /S /URI /URI ( http://example.test/a ) >> >> ] >>",
      "<< /Type /Page /Parent 2 0 R /Tabs /S /Annots [ << /Subtype /Widget /FT /Tx /T (name) >> "
      "<< /Subtype /Widget /FT /Tx >> << /Subtype /Widget /FT /Tx /Contents (Described) /TU (kept) >> ] >>",
      "<< /Type /Page /Parent 2 0 R /Annots 8 0 R >>",
      "stream:|" + kBody,
      kFont,
      "[ << /Subtype /Link /Dest [3 0 R /Fit] >> ]",
  };
  PdfUaPrepared p = prepare(build(objects));
  std::vector<std::string> fixes = texts(p.report.get("fixesApplied"));
  // Pages 1 and 3 lack /Tabs and page 2 has it already, so two pages are changed.
  EXPECT_NE(std::find(fixes.begin(), fixes.end(), "Set keyboard tab order to structure (/Tabs /S) on 2 pages"),
            fixes.end());
  EXPECT_NE(std::find(fixes.begin(), fixes.end(),
                      "Added accessible descriptions (/Contents or /TU) to 4 interactive annotations"),
            fixes.end());
  // Two links and two fields: in spite of its name the figure counts form fields too. The third
  // field has a /TU already and is left alone.
  EXPECT_EQ(p.report.get("stats").get("annotatedLinksFixed").as_uint(), 4u);
  // Searches the raw bytes, which works as long as the annotations are written as plain objects
  // and not inside compressed streams. The link on page 3 is reached through a reference to the
  // whole /Annots array.
  std::string text(p.bytes.begin(), p.bytes.end());
  for (const char* s :
       {"(Link: http://example.test/a)", "(Document link on page 3)", "/TU (name)", "/TU (Form field 2)", "/TU (kept)"})
    EXPECT_NE(text.find(s), std::string::npos) << s;
  EXPECT_TRUE(check_passed(p.report.get("after"), "annotLabels"));
}

// A tagged page with gaps: a figure without Alt, a header without scope, a custom role, no
// ParentTree. `elements` are objects 9 on, the Document's kids.
std::string tagged_pdf(const std::vector<std::string>& elements) {
  std::string kids;
  // The fixed objects take numbers 1 to 8, so element i is object 9 + i and the Document refers to
  // it by that number. An object added to the list below must go after the elements or shift this
  // base.
  for (size_t i = 0; i < elements.size(); ++i) kids += std::to_string(9 + i) + " 0 R ";
  std::vector<std::string> objects = {
      "<< /Type /Catalog /Pages 2 0 R /StructTreeRoot 5 0 R /MarkInfo << /Marked true /Suspects true >> >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /Resources << /Font << /F1 7 0 R >> >> /Contents 4 0 R "
      "/Annots [8 0 R] >>",
      "stream:|/P <</MCID 0>> BDC " + kBody + " EMC /Figure <</MCID 1>> BDC EMC /TH <</MCID 2>> BDC EMC",
      "<< /Type /Struct /K [6 0 R] >>",
      "<< /Type /StructElem /S /Document /P 5 0 R /K [" + kids + "] >>",
      kFont,
      "<< /Subtype /Link /Contents (Go) /StructParent 7 >>",
  };
  // The elements must follow the eight fixed objects directly. They have no /P, and the page has
  // no /StructParents; the link annotation does hold the key 7.
  objects.insert(objects.end(), elements.begin(), elements.end());
  return build(objects);
}

// The five elements are objects 9 to 13. They claim content in three forms: a plain MCID, an MCR
// dictionary and an array. The TH is object 13, reached both from the Document and from the Table,
// and must be repaired once.
TEST(PdfUaPrepare, RepairsTaggedGapsAndBuildsTheParentTree) {
  PdfUaPrepared p =
      prepare(tagged_pdf({"<< /S /Para /Pg 3 0 R /K 0 >>", "<< /S /Figure /Pg 3 0 R /K << /Type /MCR /MCID 1 >> >>",
                          "<< /S /Table /K 13 0 R >>", "<< /S /Link /K << /Type /OBJR /Obj 8 0 R >> >>",
                          "<< /S /TH /Pg 3 0 R /K [2] /A << /O /Layout >> >>"}));
  std::vector<std::string> fixes = texts(p.report.get("fixesApplied"));
  std::vector<std::string> expected = {
      "Set document title to \"Document\"",
      "Set document language (/Lang) to en-GB",
      "Enabled /DisplayDocTitle in ViewerPreferences",
      "Marked document structure (/MarkInfo /Marked true)",
      "Mapped 1 custom structure role in /RoleMap",
      "Added fallback alternative text (/Alt) to 1 <Figure> element",
      "Added /Scope /Column to 1 table header (<TH>) cell",
      "Added /ParentTree dictionary to /StructTreeRoot",
      "Set keyboard tab order to structure (/Tabs /S) on 1 page",
      "Embedded XMP metadata stream with PDF/UA-1 identification (pdfuaid:part=1)",
  };
  // Compares the whole list, so the order of the repairs and the singular forms matter as well as
  // the sentences. The /MarkInfo line appears although /Marked was already true, since /Suspects
  // was true too and is expected to be false afterwards.
  EXPECT_EQ(fixes, expected);
  const JsonValue& stats = p.report.get("stats");
  EXPECT_EQ(stats.get("mappedCustomRoles").as_uint(), 1u);
  EXPECT_EQ(stats.get("repairedFiguresAlt").as_uint(), 1u);
  EXPECT_EQ(stats.get("repairedTableHeaders").as_uint(), 1u);
  const JsonValue& after = p.report.get("after");
  EXPECT_TRUE(after.get("readyForUa").as_bool()) << after.serialize();
  EXPECT_FALSE(after.get("suspects").as_bool());
  EXPECT_TRUE(after.get("structureCounts").get("customRolesUnmapped").items().empty());

  std::string text(p.bytes.begin(), p.bytes.end());
  EXPECT_NE(text.find("/Para /P"), std::string::npos);
  EXPECT_NE(text.find("/Alt (Figure 1)"), std::string::npos);
  // The Layout attributes the header already had are kept: the single dictionary becomes an array,
  // with the table scope added behind it.
  EXPECT_NE(text.find("/A [<</O /Layout>> <</O /Table /Scope /Column>>]"), std::string::npos) << text;
  // The root came in with /Type /Struct, so finding this text shows that its type was set right.
  EXPECT_NE(text.find("/Type /StructTreeRoot"), std::string::npos);
  // The ParentTree: the page gets key 8 (the annotation holds 7), its three MCIDs in order.
  auto doc = load_document(ByteView(p.bytes));
  ASSERT_TRUE(doc.ok());
  const Dict* catalog = catalog_dict(*doc);
  const PDFObject& root = dict_get(doc->objects, *catalog, "StructTreeRoot");
  const PDFObject& tree = dict_get(doc->objects, root.dict_entries(), "ParentTree");
  const PDFObject& nums = dict_get(doc->objects, tree.dict_entries(), "Nums");
  ASSERT_TRUE(nums.is_array());
  // /Nums holds pairs of key and value, so four items are two entries: key 7 for the annotation
  // and key 8 for the page. Keys in a number tree must rise, which is why 7 comes first.
  ASSERT_EQ(nums.array_items().size(), 4u);
  EXPECT_EQ(nums.array_items()[0].int_value(), 7);
  EXPECT_EQ(nums.array_items()[2].int_value(), 8);
  // The value for a page is an array in which the MCID is the index, so MCIDs 0, 1 and 2 need
  // three places. It may be stored as an object of its own, hence the resolve.
  const PDFObject& list = doc->resolve(nums.array_items()[3]);
  ASSERT_TRUE(list.is_array());
  EXPECT_EQ(list.array_items().size(), 3u);
  // One past the highest key in use, so a later addition cannot take 7 or 8 again.
  EXPECT_EQ(dict_get_integer(doc->objects, root.dict_entries(), "ParentTreeNextKey"), 9);
}

// A ParentTree must name one element object for each MCID of a page, which none of these trees
// allows. The preparation still succeeds and returns a copy, but with a notice in place of the
// ParentTree, and the "tagged" check stays failed.
TEST(PdfUaPrepare, ParentTreeNotLinkedWhenClaimsClash) {
  struct Case {
    std::vector<std::string> elements;
  } cases[] = {
      {{"<< /S /P /Pg 3 0 R /K 0 >>", "<< /S /P /Pg 3 0 R /K 0 >>"}},  // two owners of MCID 0
      {{"<< /S /P /K 0 >>"}},                                          // no page on the way up
      {{"<< /S /Sect /Pg 3 0 R /K << /S /P /K 0 >> >>"}},              // an element held inside another
      {{"<< /S /P /Pg 3 0 R /K 1000001 >>"}},                          // an MCID past any page array
  };
  for (const Case& c : cases) {
    PdfUaPrepared p = prepare(tagged_pdf(c.elements));
    std::vector<std::string> notices = texts(p.report.get("notices"));
    EXPECT_NE(std::find(notices.begin(), notices.end(),
                        "The structure tree could not be linked to page content, so no /ParentTree was added."),
              notices.end())
        << c.elements[0];
    EXPECT_FALSE(p.report.get("after").get("hasParentTree").as_bool());
    EXPECT_FALSE(check_passed(p.report.get("after"), "tagged"));
  }
}

TEST(PdfUaPrepare, TreeHeldInTheCatalogIsRepairedWhereItIs) {
  // The root and its figure are direct objects: the figure gets its Alt in place; the
  // ParentTree cannot point at it, which the notice says.
  std::string pdf = pages_pdf({"/Figure <</MCID 0>> BDC EMC " + kBody},
                              "/StructTreeRoot << /Type /StructTreeRoot /K [ << /S /Figure /Pg 5 0 R /K 0 >> ] >>");
  PdfUaPrepared p = prepare(pdf);
  EXPECT_EQ(p.report.get("stats").get("repairedFiguresAlt").as_uint(), 1u);
  EXPECT_EQ(p.report.get("after").get("structureCounts").get("figuresMissingAlt").as_uint(), 0u);
  std::vector<std::string> notices = texts(p.report.get("notices"));
  EXPECT_NE(std::find(notices.begin(), notices.end(),
                      "The structure tree could not be linked to page content, so no /ParentTree was added."),
            notices.end());
  std::string text(p.bytes.begin(), p.bytes.end());
  EXPECT_NE(text.find("/Alt (Figure 1)"), std::string::npos);
}

TEST(PdfUaPrepare, PagesStoredInTheirParentBecomeObjects) {
  // The page dictionary stands inside /Kids and has no object number. Structure elements name
  // their page by reference, so the page must become an object before its content can be tagged.
  std::string pdf =
      build({"<< /Type /Catalog /Pages 2 0 R >>",
             "<< /Type /Pages /Count 1 /Kids [ << /Type /Page /MediaBox [0 0 612 792] /Resources << /Font "
             "<< /F1 3 0 R >> >> /Contents 4 0 R >> ] >>",
             kFont, "stream:|" + kBody});
  JsonValue before = inspect(pdf);
  EXPECT_EQ(before.get("pageCount").as_uint(), 1u);
  EXPECT_EQ(before.get("textCoverage").get("pagesWithSelectableText").as_uint(), 1u);
  PdfUaPrepared p = prepare(pdf);
  const JsonValue& after = p.report.get("after");
  EXPECT_EQ(after.get("pageCount").as_uint(), 1u);
  EXPECT_EQ(after.get("structureCounts").get("paragraphs").as_uint(), 1u);
  // Passes only if the new page object is the one the page tree leads to and the structure tree
  // points at.
  EXPECT_TRUE(check_passed(after, "tagged"));
  EXPECT_TRUE(check_passed(after, "tabOrder"));
}

// Two creation dates compete: 2001 in the old packet and 1999 in the Info dictionary. The one in
// the packet wins, and the Info date is used when the packet has none. The PDF/A part and level
// are carried over from the old packet.
TEST(PdfUaXmp, PacketCarriesCreateDateAndPdfAIdentification) {
  std::string old_packet =
      "<x:xmpmeta><rdf:RDF><rdf:Description pdfaid:part=\"2\" pdfaid:conformance=\"B\">"
      "<xmp:CreateDate>2001-02-03T04:05:06Z</xmp:CreateDate></rdf:Description></rdf:RDF></x:xmpmeta>";
  std::vector<std::string> objects = {
      "<< /Type /Catalog /Pages 2 0 R /Metadata 5 0 R >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /Resources << /Font << /F1 6 0 R >> >> /Contents 4 0 R >>",
      "stream:|" + kBody,
      "stream:/Type /Metadata /Subtype /XML|" + old_packet,
      kFont,
      "<< /Author (A & B) /Keywords (k1, k2) /CreationDate (D:19990102030405+01'00') >>",
  };
  PdfUaPrepared p = prepare(build(objects, "/Info 7 0 R"), options({{"title", JsonValue("<Title>")}}));
  auto doc = load_document(ByteView(p.bytes));
  ASSERT_TRUE(doc.ok());
  const PDFObject& metadata = dict_get(doc->objects, *catalog_dict(*doc), "Metadata");
  ASSERT_TRUE(metadata.is_stream());
  // The packet is stored without a filter, so the stream's bytes can be read below without
  // decoding and the later search of the raw file finds its text.
  EXPECT_FALSE(dict_lookup(metadata.stream_value().dict, "Filter"));
  ByteView data = metadata.stream_value().data.bytes();
  std::string packet(data.begin(), data.end());
  EXPECT_NE(packet.find("      <pdfuaid:part>1</pdfuaid:part>\n      <pdfaid:part>2</pdfaid:part>\n"
                        "      <pdfaid:conformance>B</pdfaid:conformance>\n      <dc:format>"),
            std::string::npos);
  EXPECT_NE(packet.find("xmlns:pdfaid=\"http://www.aiim.org/pdfa/ns/id/\""), std::string::npos);
  EXPECT_NE(packet.find("<xmp:CreateDate>2001-02-03T04:05:06Z</xmp:CreateDate>"), std::string::npos);
  EXPECT_NE(packet.find("<xmp:ModifyDate>2024-05-01T09:30:00Z</xmp:ModifyDate>"), std::string::npos);
  // Text from the caller and from the Info dictionary is escaped before it enters the XML:
  // "<Title>" and "A & B" would otherwise break the packet.
  EXPECT_NE(packet.find("<rdf:li xml:lang=\"x-default\">&lt;Title&gt;</rdf:li>"), std::string::npos);
  EXPECT_NE(packet.find("<rdf:li>A &amp; B</rdf:li>"), std::string::npos);
  EXPECT_NE(packet.find("<pdf:Keywords>k1, k2</pdf:Keywords>"), std::string::npos);
  EXPECT_NE(packet.find("<xmp:CreatorTool>Tarvik</xmp:CreatorTool>"), std::string::npos);
  // The Info dictionary has no /Subject, so the element is left out altogether and not written
  // empty.
  EXPECT_EQ(packet.find("dc:description"), std::string::npos);
  EXPECT_EQ(packet.back(), '>');

  // Without an old date, the Info CreationDate in ISO form.
  objects[4] = "stream:|<x:xmpmeta/>";
  PdfUaPrepared q = prepare(build(objects, "/Info 7 0 R"));
  std::string all(q.bytes.begin(), q.bytes.end());
  EXPECT_NE(all.find("<xmp:CreateDate>1999-01-02T03:04:05+01:00</xmp:CreateDate>"), std::string::npos);
  // Searches the whole file, so it also shows that the pdfaid namespace is not declared when there
  // is nothing to carry over.
  EXPECT_EQ(all.find("pdfaid"), std::string::npos);
  // Missing parts take their lowest value and a missing offset means UTC, so a year alone is
  // midnight on 1 January. Month 13 makes the whole date unreadable; it is not rolled over into
  // the next year.
  EXPECT_EQ(pdf_date_to_iso("D:2020"), "2020-01-01T00:00:00Z");
  EXPECT_EQ(pdf_date_to_iso("D:20201301"), "");
  EXPECT_EQ(pdf_date_to_iso("junk"), "");
}

// A title of blanks counts as not given, so the suggestion made from the file name is used. The
// French already in the catalog is kept and is not replaced by the en-GB default.
TEST(PdfUaPrepare, TitleAndLanguageOptions) {
  std::string pdf =
      build({"<< /Type /Catalog /Pages 2 0 R /Lang (fr-FR) >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
             "<< /Type /Page /Parent 2 0 R /Resources << /Font << /F1 5 0 R >> >> /Contents 4 0 R >>",
             "stream:|" + kBody, kFont});
  // An empty title takes the suggested one; the same language adds no fix.
  PdfUaPrepared p = prepare(pdf, options({{"title", JsonValue("  ")}, {"fileName", JsonValue("my-file.pdf")}}));
  std::vector<std::string> fixes = texts(p.report.get("fixesApplied"));
  // Expects the title to be the first repair reported; the /Lang count below searches the whole
  // list and does not depend on order.
  EXPECT_EQ(fixes[0], "Set document title to \"my file\"");
  EXPECT_EQ(std::count_if(fixes.begin(), fixes.end(), [](const std::string& f) { return f.find("/Lang") != f.npos; }),
            0);
  EXPECT_EQ(p.report.get("after").get("title").as_string(), "my file");
  EXPECT_TRUE(p.report.get("after").get("hasTitle").as_bool());
  EXPECT_EQ(p.report.get("after").get("language").as_string(), "fr-FR");
}

}  // namespace
}  // namespace tarvik
