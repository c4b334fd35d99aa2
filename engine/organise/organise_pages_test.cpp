#include "organise/organise_pages.h"

#include <gtest/gtest.h>

#include "organise/organise_test_support.h"

namespace tarvik {
namespace {

using namespace organise_testing;

// ---- refusals ----------------------------------------------------------------------------

TEST(OrganisePages, Refusals) {
  Bytes plain = pdf(Spec{});
  Spec none_spec;
  none_spec.pages = 0;
  JobLimits small_input;
  small_input.max_input_bytes = 100;
  JobLimits two_pages;
  two_pages.max_pages = 2;

  Bytes broken = plain;
  {
    // The cross-reference offset of page 11 one byte off: the loader notices, keeps going,
    // and marks the offsets broken.
    testing::PdfBuilder b;
    for (const auto& [n, body] : objects_of(Spec{})) b.object(n, body);
    for (int i = 0; i < 3; ++i) b.stream(100 + i, "", "BT ET");
    char good[32], bad[32];
    std::snprintf(good, sizeof good, "%010zu 00000 n", b.offset_of(11));
    std::snprintf(bad, sizeof bad, "%010zu 00000 n", b.offset_of(11) + 1);
    b.finish_classic("/Root 1 0 R");
    std::string text = b.text();
    text.replace(text.find(good), strlen(good), bad);
    broken.assign(text.begin(), text.end());
  }

  const std::string keep =
      "DAMAGED Keep between 1 and 5,000 pages in the PDF. {\"job\":\"organisePages\","
      "\"reason\":\"Keep between 1 and 5,000 pages in the PDF.\",\"passwordProvided\":false}";
  auto damaged = [](const std::string& m, bool pp = false) {
    return "DAMAGED " + m + " {\"job\":\"organisePages\",\"reason\":\"" + m +
           "\",\"passwordProvided\":" + (pp ? "true" : "false") + "}";
  };
  auto unsupported = [](const std::string& m) {
    return "UNSUPPORTED " + m + " {\"job\":\"organisePages\",\"reason\":\"" + m + "\"}";
  };
  struct Case {
    std::string outcome;
    std::string expected;
  } cases[] = {
      {describe(run(Bytes(), "{}")),
       "DAMAGED The PDF file is empty (0 bytes). {\"job\":\"organisePages\",\"byteLength\":0}"},
      {describe(run(plain, "{}", {}, {}, small_input)),
       "LIMIT_EXCEEDED Input PDF size (" + std::to_string(plain.size()) +
           " bytes) exceeds the limit of 100 bytes. {\"job\":\"organisePages\",\"limit\":\"maxInputBytes\","
           "\"maxInputBytes\":100,\"actualBytes\":" +
           std::to_string(plain.size()) + "}"},
      {describe(run(pdf(none_spec), "{}")),
       "DAMAGED This PDF has no readable pages. {\"job\":\"organisePages\",\"pageCount\":0}"},
      {describe(run(plain, "{}", {}, {}, two_pages)),
       "LIMIT_EXCEEDED PDF page count (3) exceeds the limit of 2 pages. {\"job\":\"organisePages\",\"limit\":"
       "\"maxPages\",\"maxPages\":2,\"actualPages\":3}"},
      {describe(run(plain, "{}", {{"b", {}}}, std::string("pw"))),
       damaged("Select a PDF with up to 5,000 pages and 300 MB.", true)},
      {describe(run(plain, "{}", {{"b", pdf(none_spec)}})), damaged("This PDF has no pages to organise.")},
      {describe(run(plain, "{}", {{"b", pdf(with_catalog("/Foo 1"))}})),
       unsupported("This PDF contains document features that page management cannot preserve yet.")},
      {describe(run(pdf(with_catalog("/Perms << >>")), "{}")),
       unsupported("Digitally signed PDFs cannot be reorganised without invalidating their signatures.")},
      {describe(run(plain, R"({"plan":[]})")), keep},
      {describe(run(plain, R"({"action":"delete","pageNumbers":[1,2,3]})")), keep},
      {describe(run(plain, R"({"plan":[{"source":"blank","width":9.99,"height":100}]})")),
       damaged("Choose a blank page size between 10 and 14,400 points.")},
      {describe(run(plain, R"({"plan":[{"source":"blank","width":100,"height":14400.01}]})")),
       damaged("Choose a blank page size between 10 and 14,400 points.")},
      {describe(run(plain, R"({"plan":[{"page":1,"rotation":45}]})")), damaged("Choose a valid page rotation.")},
      {describe(run(plain, R"({"plan":[{"page":4}]})")), damaged("Choose valid page numbers from the source PDF.")},
      {describe(run(plain, R"({"plan":[{"sourceKey":"other"}]})")),
       damaged("Choose valid page numbers from the source PDF.")},
      {describe(run(plain, R"({"action":"extract","pageNumbers":[1,2.5]})")),
       damaged("Choose valid page numbers from the source PDF.")},
      {describe(run(plain, R"({"plan":[{"page":1},{"page":1,"rotation":45}]})")),
       damaged("Choose a valid page rotation.")},  // the first page passes, the second does not
      {describe(run(plain, "{}", {{"blank", plain}})), damaged("Choose a unique source PDF.")},
      {describe(run(plain, "{}", {{"primary", plain}})), damaged("Choose a unique source PDF.")},
      {describe(run(plain, "{}", {{"", plain}})), damaged("Choose a unique source PDF.")},
      {describe(run(plain, "{}", {{"b", plain}, {"b", plain}})), damaged("Choose a unique source PDF.")},
      {describe(run(broken, "{}")), damaged("This PDF needs repair before its pages can be changed safely.")},
      {describe(run(plain, R"({"plan":[{"source":"blank","width":10,"height":14400}]})")),
       "ok {\"ok\":true,\"job\":\"organisePages\",\"pageCount\":1,\"changed\":[\"page_tree\","
       "\"page_order_or_rotation\"],\"dropped\":[]}"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.outcome, c.expected);
}

// ---- pages --------------------------------------------------------------------------------

TEST(OrganisePages, PagesInPlanOrderWithTheirKeysInOrder) {
  Spec s;
  s.page_extra = [](int i) { return i == 1 ? std::string("/Rotate 270 /UserUnit 1 /StructParents 4") : std::string(); };
  Output out(run(pdf(s), R"({"plan":[{"page":3},{"page":2,"rotation":90},{"page":3},)"
                         R"({"source":"blank","width":300.5,"height":400}]})"));
  ASSERT_EQ(out.pages.size(), 4u);
  EXPECT_EQ(out.content(0), "BT /F1 12 Tf 20 100 Td (Page 3) Tj ET");
  EXPECT_EQ(out.content(1), "BT /F1 12 Tf 20 100 Td (Page 2) Tj ET");
  EXPECT_EQ(out.content(2), out.content(0));
  EXPECT_NE(out.pages[0], out.pages[2]);  // a repeat is a page object of its own
  // Source order less Parent (and StructParents, the tags being dropped), then Parent.
  EXPECT_EQ(out.page_keys(0), "Type MediaBox Resources Contents Parent ");
  // 270 + 90 = 0, written because the page had a Rotate.
  EXPECT_EQ(out.page_keys(1), "Type MediaBox Resources Contents Rotate UserUnit Parent ");
  EXPECT_EQ(object_text(out.get(out.page(1), "Rotate")), "0");
  EXPECT_EQ(object_text(PDFObject::dictionary(out.page(3))),
            "<</Type /Page/Parent 2 0 R/MediaBox [0 0 300.5 400]/Rotate 0/Resources <<>>>>");
  EXPECT_EQ(out.content(3), "");
}

TEST(OrganisePages, RotationArithmetic) {
  struct Case {
    const char* own;  // the page's Rotate entry
    int delta;
    const char* rotate;  // what the output writes, "-" for no Rotate
  } cases[] = {
      {"", 0, "-"},
      {"", 90, "90"},
      {"/Rotate 270", 90, "0"},
      {"/Rotate 45", 90, "180"},
      {"/Rotate 225", 90, "0"},
      {"/Rotate -90", 0, "270"},
      {"/Rotate 90.7", 90, "180"},
      {"/Rotate (x)", 180, "180"},
      {"/Rotate 4294967386", 0, "90"},  // taken as a 32-bit integer: 90
      // The plan's -270 is 90; 2147483647 + 90 wraps to -2147483559, which is 321 degrees.
      {"/Rotate 2147483647", -270, "0"},
  };
  for (const Case& c : cases) {
    Spec s;
    s.pages = 1;
    std::string own = c.own;
    s.page_extra = [own](int) { return own; };
    Output out(run(pdf(s), std::string(R"({"plan":[{"page":1,"rotation":)") + std::to_string(c.delta) + "}]}"));
    if (out.pages.empty()) continue;
    const PDFObject* r = dict_lookup(out.page(0), "Rotate");
    EXPECT_EQ(r ? object_text(*r) : "-", c.rotate) << c.own << " + " << c.delta;
  }
}

TEST(OrganisePages, InheritedAttributesAndSharedResources) {
  Spec s;
  s.pages = 2;
  std::map<uint32_t, std::string> objects = objects_of(s);
  objects[2] = "<< /Type /Pages /Kids [10 0 R 11 0 R] /Count 2 /Rotate 90 /CropBox [0 0 100 100] >>";
  testing::PdfBuilder b;
  for (const auto& [n, body] : objects) b.object(n, body);
  for (int i = 0; i < 2; ++i) b.stream(100 + i, "", "BT ET");
  b.finish_classic("/Root 1 0 R");
  Output out(run(Bytes(b.text().begin(), b.text().end()), R"({"action":"reverse"})"));
  ASSERT_EQ(out.pages.size(), 2u);
  EXPECT_EQ(object_text(out.get(out.page(0), "Rotate")), "90");
  EXPECT_EQ(object_text(out.get(out.page(0), "CropBox")), "[0 0 100 100]");
  // Both pages name the one font object.
  const PDFObject& f0 =
      *dict_lookup(*out.get(out.get(out.page(0), "Resources").dict_entries(), "Font").entries(), "F1");
  const PDFObject& f1 =
      *dict_lookup(*out.get(out.get(out.page(1), "Resources").dict_entries(), "Font").entries(), "F1");
  EXPECT_EQ(f0.ref().num, f1.ref().num);
}

TEST(OrganisePages, MergeAndDroppedItems) {
  Spec with_outlines;
  with_outlines.catalog_extra = "/Outlines << /Count 0 >>";
  Bytes a = pdf(with_outlines);
  Spec two;
  two.pages = 2;
  auto merged = run(a, R"({"action":"merge"})", {{"second", pdf(two)}});
  Output out(merged);
  ASSERT_EQ(out.pages.size(), 5u);
  EXPECT_EQ(out.content(3), "BT /F1 12 Tf 20 100 Td (Page 1) Tj ET");
  EXPECT_EQ(organise_report(*merged).serialize(),
            "{\"ok\":true,\"job\":\"organisePages\",\"pageCount\":5,\"changed\":[\"page_tree\","
            "\"page_order_or_rotation\"],\"dropped\":[]}");
  // A merge keeps every page of the first PDF, and so every bookmark's page: nothing dropped.
  // Neither do blank pages put between them; leaving a page out does.
  EXPECT_NE(describe(run(a, R"({"plan":[{"page":1},{"source":"blank"},{"page":2},{"page":3},{"page":1}]})"))
                .find("\"dropped\":[]"),
            std::string::npos);
  EXPECT_NE(describe(run(a, R"({"plan":[{"page":3},{"page":1},{"source":"second","page":1}]})", {{"second", pdf(two)}}))
                .find("\"dropped\":[\"bookmarks_to_removed_pages\"]"),
            std::string::npos);
  // Every page kept once, in any order: nothing dropped.
  EXPECT_EQ(describe(run(a, R"({"action":"reverse"})")),
            "ok {\"ok\":true,\"job\":\"organisePages\",\"pageCount\":3,\"changed\":[\"page_tree\","
            "\"page_order_or_rotation\"],\"dropped\":[]}");
  EXPECT_NE(
      describe(run(a, R"({"action":"delete","pageNumbers":[2]})")).find("\"dropped\":[\"bookmarks_to_removed_pages\"]"),
      std::string::npos);
}

// ---- annotations and links -----------------------------------------------------------------------

// Three pages: page 1 links to page 2 (explicit), page 3 (named) and a URI; page 2 links to
// page 1 through GoTo; page 3 has a Named NextPage link and a text annotation with a popup.
Spec linked() {
  Spec s;
  s.catalog_extra = "/Names << /Dests << /Names [(third) 60 0 R] >> >>";
  s.page_extra = [](int i) {
    switch (i) {
      case 0:
        return std::string("/Annots [50 0 R 51 0 R 52 0 R << /Subtype /Link /Rect [0 0 1 1] /Dest [11 0 R /Fit] >>]");
      case 1: return std::string("/Annots [53 0 R]");
      default: return std::string("/Annots [54 0 R 55 0 R 56 0 R]");
    }
  };
  s.more = {
      {50, "<< /Type /Annot /Subtype /Link /Rect [10 10 50 20] /Dest [11 0 R /XYZ 0 400 null] /P 10 0 R >>"},
      {51, "<< /Type /Annot /Subtype /Link /Rect [10 30 50 40] /Dest (third) >>"},
      {52, "<< /Type /Annot /Subtype /Link /Rect [10 50 50 60] /A << /S /URI /URI (https://example.org/) >> >>"},
      {53, "<< /Type /Annot /Subtype /Link /Rect [1 2 3 4] /A 57 0 R >>"},
      {54, "<< /Type /Annot /Subtype /Link /Rect [5 5 6 6] /A << /S /Named /N /NextPage >> >>"},
      {55, "<< /Type /Annot /Subtype /Text /Rect [7 7 8 8] /Contents (note) /Popup 56 0 R >>"},
      {56, "<< /Type /Annot /Subtype /Popup /Rect [9 9 10 10] /Parent 55 0 R >>"},
      {57, "<< /S /GoTo /D [10 0 R /Fit] >>"},
      {60, "<< /D [12 0 R /FitH 300] >>"},
  };
  return s;
}

std::string subtypes(const Output& out, size_t page) {
  std::string s;
  for (const Dict* a : out.annots(page)) s += a ? object_text(out.get(*a, "Subtype")) + " " : "? ";
  return s;
}

TEST(OrganisePages, LinksFollowTheirTargets) {
  Bytes a = pdf(linked());
  {
    Output out(run(a, R"({"action":"reverse"})"));  // pages 3, 2, 1
    ASSERT_EQ(out.pages.size(), 3u);
    auto links = out.annots(2);
    ASSERT_EQ(links.size(), 4u);
    EXPECT_EQ(out.page_of(out.get(*links[0], "Dest").array_items()[0]), 1);
    EXPECT_EQ(object_text(out.get(*links[0], "Rect")), "[10 10 50 20]");
    EXPECT_EQ(out.page_of(*dict_lookup(*links[0], "P")), 2);
    // A named destination becomes the explicit one it names.
    EXPECT_EQ(out.page_of(out.get(*links[1], "Dest").array_items()[0]), 0);
    EXPECT_EQ(object_text(out.get(*links[1], "Dest").array_items()[1]), "/FitH");
    EXPECT_EQ(object_text(out.get(*out.get(*links[2], "A").entries(), "URI")), "(https://example.org/)");
    // An inline link is copied as it was (its page reference lands on the page's copy).
    EXPECT_EQ(out.page_of(out.get(*links[3], "Dest").array_items()[0]), 1);
    auto go_to = out.annots(1);
    ASSERT_EQ(go_to.size(), 1u);
    EXPECT_EQ(out.page_of(out.get(*out.get(*go_to[0], "A").entries(), "D").array_items()[0]), 2);
    EXPECT_EQ(subtypes(out, 0), "/Link /Text /Popup ");
    const Dict* text = out.annots(0)[1];
    EXPECT_EQ(object_text(out.get(*out.get(*text, "Popup").entries(), "Subtype")), "/Popup");
  }
  {
    // Without page 2 the links to it are gone, the inline one too.
    Output out(run(a, R"({"action":"delete","pageNumbers":[2]})"));
    ASSERT_EQ(out.pages.size(), 2u);
    EXPECT_EQ(subtypes(out, 0), "/Link /Link ");
    EXPECT_EQ(out.page_of(out.get(*out.annots(0)[0], "Dest").array_items()[0]), 1);  // the named one, to page 3
  }
  {
    // Extracting page 3 alone keeps its Named link and the note with its popup.
    Output out(run(a, R"({"action":"extract","pageNumbers":[3,1]})"));
    EXPECT_EQ(subtypes(out, 0), "/Link /Text /Popup ");
    EXPECT_EQ(subtypes(out, 1), "/Link /Link ");  // page 1 without its links to page 2
  }
}

TEST(OrganisePages, AnnotationsOfExtraSources) {
  Spec b;
  b.pages = 2;
  b.page_extra = [](int i) {
    return i == 0 ? std::string("/Annots [50 0 R 51 0 R 52 0 R 53 0 R 54 0 R]") : std::string();
  };
  b.more = {
      {50, "<< /Type /Annot /Subtype /Link /Rect [0 0 1 1] /Dest [11 0 R /Fit] /StructParent 3 >>"},
      {51, "<< /Type /Annot /Subtype /Text /Rect [0 0 1 1] /IRT 50 0 R /Popup 52 0 R /Dest 59 0 R >>"},
      {52, "<< /Type /Annot /Subtype /Popup /Rect [0 0 1 1] /Parent 51 0 R >>"},
      {53, "<< /Type /Annot /Subtype /Link /Rect [0 0 1 1] /Dest 59 0 R >>"},
      {54,
       "<< /Type /Annot /Subtype /Widget /FT /Tx /T (w) /Rect [0 0 1 1] /A << /S /GoTo /D [10 0 R /Fit] >> "
       "/AA << /E << /S /GoTo /D [11 0 R /Fit] >> >> >>"},
  };
  Bytes primary = pdf(Spec{});
  {
    // Only page 1 of the extra source: the link to its page 2 is left out, and the note that
    // replies to it loses IRT; a Dest that resolves to nothing is not kept.
    Output out(run(primary, R"({"plan":[{"page":1},{"sourceKey":"b","page":1}]})", {{"b", pdf(b)}}));
    ASSERT_EQ(out.pages.size(), 2u);
    auto annots = out.annots(1);
    ASSERT_EQ(subtypes(out, 1), "/Text /Popup /Link /Widget ");
    EXPECT_EQ(dict_lookup(*annots[0], "IRT"), nullptr);
    EXPECT_EQ(dict_lookup(*annots[0], "Dest"), nullptr);
    EXPECT_EQ(object_text(out.get(*out.get(*annots[0], "Popup").entries(), "Subtype")), "/Popup");
    EXPECT_EQ(out.page_of(*dict_lookup(*annots[0], "P")), 1);
    // A link whose Dest resolves to nothing stays, without Dest.
    EXPECT_EQ(dict_lookup(*annots[2], "Dest"), nullptr);
    // A GoTo to its own page 1; its AA to the missing page 2 is gone.
    EXPECT_EQ(out.page_of(out.get(*out.get(*annots[3], "A").entries(), "D").array_items()[0]), 1);
    EXPECT_EQ(dict_lookup(*annots[3], "AA"), nullptr);
    EXPECT_EQ(object_text(PDFObject::dictionary(out.page(1))).find("StructParent"), std::string::npos);
    // The object reserved for the link that was left out is not written.
    for (const auto& [n, entry] : out.doc.objects) EXPECT_NE(object_text(entry.object), "<<>>") << "object " << n;
  }
  {
    // Both of its pages: the link survives, pointing at the output's fourth page.
    Output out(run(primary, R"({"action":"merge"})", {{"b", pdf(b)}}));
    ASSERT_EQ(out.pages.size(), 5u);
    auto annots = out.annots(3);
    ASSERT_EQ(subtypes(out, 3), "/Link /Text /Popup /Link /Widget ");
    EXPECT_EQ(out.page_of(out.get(*annots[0], "Dest").array_items()[0]), 4);
    EXPECT_EQ(dict_lookup(*annots[0], "StructParent"), nullptr);
    EXPECT_EQ(out.get(*annots[1], "IRT").entries(), annots[0]);
    EXPECT_EQ(out.page_of(out.get(*out.get(*out.get(*annots[4], "AA").entries(), "E").entries(), "D").array_items()[0]),
              4);
  }
}

TEST(OrganisePages, AnnotationsOfRemovedPagesStayBehind) {
  // A note on page 1 replies to one on page 2, whose popup page 1 also lists.
  Spec s;
  s.pages = 2;
  s.page_extra = [](int i) { return std::string(i == 0 ? "/Annots [50 0 R 52 0 R]" : "/Annots [51 0 R 52 0 R]"); };
  s.more = {
      {50, "<< /Type /Annot /Subtype /Text /Rect [0 0 1 1] /Contents (reply) /IRT 51 0 R >>"},
      {51, "<< /Type /Annot /Subtype /Text /Rect [0 0 1 1] /Contents (removed note text) /Popup 52 0 R >>"},
      {52, "<< /Type /Annot /Subtype /Popup /Rect [0 0 1 1] /Parent 51 0 R >>"},
  };
  auto r = run(pdf(s), R"({"action":"delete","pageNumbers":[2]})");
  Output out(r);
  ASSERT_EQ(out.pages.size(), 1u);
  EXPECT_EQ(subtypes(out, 0), "/Text /Popup ");
  EXPECT_EQ(dict_lookup(*out.annots(0)[0], "IRT"), nullptr);
  EXPECT_EQ(dict_lookup(*out.annots(0)[1], "Parent"), nullptr);  // its parent stayed on page 2
  std::string bytes(r->bytes.begin(), r->bytes.end());
  EXPECT_EQ(bytes.find("removed note text"), std::string::npos);
}

TEST(OrganisePages, RepeatedPagesTurnWidgetsIntoStamps) {
  Spec s;
  s.pages = 1;
  s.catalog_extra = "/AcroForm << /Fields [50 0 R] >>";
  s.page_extra = [](int) { return std::string("/Annots [50 0 R 51 0 R 52 0 R]"); };
  s.more = {
      {50,
       "<< /Type /Annot /Subtype /Widget /FT /Btn /T (check) /V /On /AS /On /Rect [0 0 10 10] "
       "/AP << /N << /On 60 0 R /Off 61 0 R >> >> >>"},
      {51, "<< /Type /Annot /Subtype /Text /Rect [0 0 1 1] /Popup 52 0 R >>"},
      {52, "<< /Type /Annot /Subtype /Popup /Rect [0 0 1 1] /Parent 51 0 R >>"},
      {60, "<< /Type /XObject /Subtype /Form /BBox [0 0 10 10] /Length 0 >>"},
      {61, "<< /Type /XObject /Subtype /Form /BBox [0 0 10 10] /Length 0 >>"},
  };
  // Streams written by hand in `more` need their data: the fixtures above have none.
  std::map<uint32_t, std::string> objects = objects_of(s);
  testing::PdfBuilder b;
  for (const auto& [n, body] : objects)
    if (n != 60 && n != 61) b.object(n, body);
  b.stream(60, "/Type /XObject /Subtype /Form /BBox [0 0 10 10]", "0 0 10 10 re f");
  b.stream(61, "/Type /XObject /Subtype /Form /BBox [0 0 10 10]", "");
  b.stream(100, "", "BT ET");
  b.finish_classic("/Root 1 0 R");
  Bytes input(b.text().begin(), b.text().end());

  Output out(run(input, R"({"action":"extract","pageNumbers":[1,1]})"));
  ASSERT_EQ(out.pages.size(), 2u);
  EXPECT_EQ(subtypes(out, 0), "/Widget /Text /Popup ");
  EXPECT_EQ(subtypes(out, 1), "/Stamp /Text /Popup ");
  const Dict* stamp = out.annots(1)[0];
  EXPECT_EQ(dict_lookup(*stamp, "T"), nullptr);
  EXPECT_EQ(dict_lookup(*stamp, "AS"), nullptr);
  const PDFObject& n = out.get(*out.get(*stamp, "AP").entries(), "N");
  ASSERT_TRUE(n.is_stream());
  EXPECT_EQ(std::string(n.stream_value().data.bytes().begin(), n.stream_value().data.bytes().end()), "0 0 10 10 re f");
  // The repeated note's popup is the repeat's own popup.
  const Dict* note = out.annots(1)[1];
  EXPECT_EQ(out.get(*note, "Popup").entries(), out.annots(1)[2]);
  EXPECT_NE(out.annots(1)[2], out.annots(0)[2]);

  // A widget without an appearance cannot be repeated.
  std::string text = b.text();
  Bytes no_ap = testing::pdf_from({{1, "<< /Type /Catalog /Pages 2 0 R >>"},
                                   {2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>"},
                                   {3, "<< /Type /Page /Parent 2 0 R /Annots [<< /Subtype /Widget /FT /Tx >>] >>"}});
  EXPECT_EQ(describe(run(no_ap, R"({"action":"extract","pageNumbers":[1,1]})")),
            "DAMAGED The form field has no visible appearance to duplicate. {\"job\":\"organisePages\","
            "\"reason\":\"The form field has no visible appearance to duplicate.\",\"passwordProvided\":false}");
}

// ---- tags --------------------------------------------------------------------------------

Spec tagged() {
  Spec s;
  s.catalog_extra = "/StructTreeRoot 70 0 R /MarkInfo << /Marked true >> /AcroForm << /Fields [74 0 R] /XFA 72 0 R >>";
  s.page_extra = [](int i) { return "/StructParents " + std::to_string(i); };
  s.more = {{70, "<< /Type /StructTreeRoot /K [71 0 R] >>"},
            {71, "<< /Type /StructElem /S /P /Pg 10 0 R /K 0 >>"},
            {72, "[(template) 73 0 R]"},
            {73, "<< >>"},
            {74, "<< /FT /Tx /T (name) >>"}};
  return s;
}

TEST(OrganisePages, TaggedPrimaries) {
  Bytes a = pdf(tagged());
  {
    // An identity plan with rotations is written in place, tree and all.
    Output out(run(a, R"({"plan":[{"page":1},{"page":2,"rotation":90},{"page":3}]})"));
    ASSERT_EQ(out.pages.size(), 3u);
    const Dict& catalog = *catalog_dict(out.doc);
    EXPECT_TRUE(out.get(catalog, "StructTreeRoot").is_dict());
    EXPECT_TRUE(out.get(*out.get(catalog, "AcroForm").entries(), "XFA").is_null());
    EXPECT_EQ(object_text(out.get(out.page(1), "Rotate")), "90");
    EXPECT_EQ(object_text(out.get(out.page(1), "StructParents")), "1");
  }
  const std::string tagged_only =
      "UNSUPPORTED Tagged PDFs can be rotated, but other page changes are not supported yet. {\"job\":"
      "\"organisePages\",\"reason\":\"Tagged PDFs can be rotated, but other page changes are not supported yet.\","
      "\"passwordProvided\":false}";
  EXPECT_EQ(describe(run(a, R"({"action":"rotate","rotation":45})")), tagged_only);
  {
    // The tree divides among the pages, but its element names no parent and the pages'
    // StructParents have no ParentTree: reordering regroups it, removing pages is refused.
    Output out(run(a, R"({"action":"reverse"})"));
    ASSERT_EQ(out.pages.size(), 3u);
    EXPECT_TRUE(out.get(*catalog_dict(out.doc), "StructTreeRoot").is_dict());
    const std::string blank_only =
        "This tagged PDF can be reordered, rotated or given blank pages; inserting other PDFs, deleting and "
        "extracting pages are not supported yet.";
    EXPECT_EQ(describe(run(a, R"({"plan":[{"page":1},{"page":3}]})")),
              "UNSUPPORTED " + blank_only + " {\"job\":\"organisePages\",\"reason\":\"" + blank_only +
                  "\",\"passwordProvided\":false}");
  }
  {
    // A tree the census cannot divide (an MCID with no page): rotation only.
    Spec undivided = tagged();
    undivided.more[71] = "<< /Type /StructElem /S /P /K 0 >>";
    EXPECT_EQ(describe(run(pdf(undivided), R"({"action":"reverse"})")), tagged_only);
  }
  {
    // Other pages appended after all of the primary's in order: the tree is carried.
    auto r = run(a, R"({"action":"merge"})", {{"b", pdf(Spec{})}});
    Output out(r);
    ASSERT_EQ(out.pages.size(), 6u);
    EXPECT_TRUE(out.get(*catalog_dict(out.doc), "StructTreeRoot").is_dict());
    EXPECT_TRUE(out.get(*catalog_dict(out.doc), "MarkInfo").is_dict());
    EXPECT_EQ(object_text(out.get(out.page(0), "StructParents")), "0");
    EXPECT_EQ(dict_lookup(out.page(3), "StructParents"), nullptr);
    // The merged pages carry no tags of their own.
    EXPECT_EQ(organise_report(*r).get("dropped").serialize(), "[\"tags\"]");
  }
  {
    // The same with the primary reordered: the tree is not carried.
    auto r = run(a, R"({"plan":[{"page":2},{"page":1},{"sourceKey":"b"}]})", {{"b", pdf(Spec{})}});
    Output out(r);
    EXPECT_TRUE(out.get(*catalog_dict(out.doc), "StructTreeRoot").is_null());
    EXPECT_EQ(dict_lookup(out.page(0), "StructParents"), nullptr);
    EXPECT_EQ(organise_report(*r).get("dropped").serialize(), "[\"tags\"]");
  }
}

// ---- bounded work ---------------------------------------------------------------------------

// Eight levels of Next arrays, each holding 64 references to the one action below.
std::map<uint32_t, std::string> shared_chain(uint32_t first) {
  std::map<uint32_t, std::string> objects;
  for (uint32_t level = 0; level < 8; ++level) {
    std::string next;
    for (int i = 0; i < 64; ++i) next += std::to_string(first + level + 1) + " 0 R ";
    objects[first + level] = "<< /S /JavaScript /JS (x) /Next [" + next + "] >>";
  }
  objects[first + 8] = "<< /S /JavaScript /JS (leaf) >>";
  return objects;
}

TEST(OrganisePages, SharedActionChainsAreBounded) {
  Spec opening;
  opening.catalog_extra = "/OpenAction 200 0 R";
  opening.more = shared_chain(200);
  Output opened(run(pdf(opening), R"({"action":"reverse"})"));
  ASSERT_EQ(opened.pages.size(), 3u);
  EXPECT_EQ(dict_lookup(*catalog_dict(opened.doc), "OpenAction"), nullptr);

  Spec widget;
  widget.pages = 1;
  widget.page_extra = [](int) { return std::string("/Annots [50 0 R]"); };
  widget.more = shared_chain(200);
  widget.more[50] = "<< /Type /Annot /Subtype /Widget /FT /Tx /T (t) /Rect [0 0 1 1] /AA << /K 200 0 R >> >>";
  Output out(run(pdf(Spec{}), R"({"action":"merge"})", {{"b", pdf(widget)}}));
  ASSERT_EQ(out.pages.size(), 4u);
  ASSERT_EQ(subtypes(out, 3), "/Widget ");
  EXPECT_EQ(dict_lookup(*out.annots(3)[0], "AA"), nullptr);
}

}  // namespace
}  // namespace tarvik
