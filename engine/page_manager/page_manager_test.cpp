/*
 * Builds small PDFs in memory from a Spec, runs them through the page inspection or the page edit,
 * and compares the answer with exact JSON, exact sentences or the reopened output. Refusals are
 * compared through inspect_text, reason_of and outcome, which put "error " before a failure.
 * Successful edits go through Loaded, which checks and reparses the bytes so a test can look at
 * pages, objects and raw text. In the fixtures, page n of a PDF is object 9 + n and its contents
 * are object 99 + n, and the object numbers written in the tests rely on this.
 */
#include "page_manager/page_manager.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "organise/organise_test_support.h"
#include "organise_tags/organise_tags.h"
#include "testing/testing.h"

namespace tarvik {
namespace {

using organise_testing::pdf;
using organise_testing::qpdf_check;
using organise_testing::Spec;

// Folds both results into one string: the JSON of a successful inspection, or "error " and the
// sentence. One comparison therefore covers the values, the order of the keys and which keys are
// left out.
std::string inspect_text(const Bytes& bytes) {
  auto r = inspect_pdf_pages(ByteView(bytes));
  return r.ok() ? page_inspection_json(*r).serialize() : "error " + r.error();
}

// Returns the refusal stored in a successful inspection. A failed inspection returns with the
// "error " prefix, so the same sentence coming from a failure can't pass for an
// unsupported_reason.
std::string reason_of(const Spec& s) {
  auto r = inspect_pdf_pages(ByteView(pdf(s)));
  if (!r.ok()) return "error " + r.error();
  return r->unsupported_reason.value_or("");
}

// Page 2 is 612 by 792 turned by 90, so it reports 792 by 612. Page 3 is measured by its CropBox,
// 110 - 10 = 100 by 70 - 20 = 50, and a turn of -270 equals one of 90, which gives 50 by 100. Page
// 1 keeps the fixture's 300 by 400.
TEST(InspectPdfPages, SizesOfEveryPage) {
  Spec s;
  s.pages = 3;
  s.page_extra = [](int i) {
    if (i == 1) return std::string("/MediaBox [0 0 612 792] /Rotate 90");
    if (i == 2) return std::string("/CropBox [10 20 110 70] /Rotate -270");
    return std::string();
  };
  // The text also proves that a plain document yields no reason keys and no taggedSubsetSupported:
  // an absent value leaves its key out instead of writing null.
  EXPECT_EQ(inspect_text(pdf(s)), R"({"pageCount":3,"pages":[{"width":300,"height":400},{"width":792,"height":612},)"
                                  R"({"width":50,"height":100}]})");
}

TEST(InspectPdfPages, RefusalSentences) {
  struct Case {
    const char* catalog;
    const char* reason;
  };
  // Catalog keys are accepted only when known: the made-up /Unheard gets the same refusal as
  // /Collection, while /PageMode passes without a reason. A new catalog key that the edit can
  // carry over must therefore be admitted explicitly.
  const Case cases[] = {
      {"/Perms << /DocMDP 50 0 R >>",
       "Digitally signed PDFs cannot be reorganised without invalidating their signatures."},
      {"/AcroForm [1 2]", "This PDF has an unsupported form structure."},
      {"/AcroForm << /Fields [] /XFA (x) >>", "XFA forms are not supported by page management yet."},
      {"/OCProperties << /OCGs [] >>", "Layered PDFs are not supported by page management yet."},
      {"/Collection << >>", "This PDF contains document features that page management cannot preserve yet."},
      {"/Unheard 1", "This PDF contains document features that page management cannot preserve yet."},
      {"/PageMode /UseOutlines", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(reason_of(organise_testing::with_catalog(c.catalog)), c.reason) << c.catalog;
}

// The Launch link on page 3 makes the document unsupported, but the inspection must go on
// measuring: page 5, with its own MediaBox, still has to report 100 by 200.
TEST(InspectPdfPages, PageFeaturesStillMeasureLaterPages) {
  Spec s;
  s.pages = 5;
  s.page_extra = [](int i) {
    if (i == 2) return std::string("/Annots [<< /Subtype /Link /Rect [0 0 1 1] /A << /S /Launch /F (x) >> >>]");
    if (i == 4) return std::string("/MediaBox [0 0 100 200]");
    return std::string();
  };
  auto r = inspect_pdf_pages(ByteView(pdf(s)));
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->unsupported_reason.value_or(""),
            "This PDF contains interactive page features that page management cannot preserve yet.");
  ASSERT_EQ(r->pages.size(), 5u);
  EXPECT_EQ(r->pages[4], std::make_pair(100.0, 200.0));
}

// The tree root has an empty /K, so the document counts as tagged while no subset of its pages can
// be taken. taggedSubsetSupported is then written as false, whereas the untagged document in
// SizesOfEveryPage has no such key at all.
TEST(InspectPdfPages, TaggedDocumentsMayOnlyTurn) {
  Spec s = organise_testing::with_catalog("/StructTreeRoot 70 0 R /MarkInfo << /Marked true >>");
  s.more = {{70, "<< /Type /StructTreeRoot /K [] >>"}};
  EXPECT_EQ(inspect_text(pdf(s)),
            R"({"pageCount":3,"pages":[{"width":300,"height":400},{"width":300,"height":400},)"
            R"({"width":300,"height":400}],"rotationOnlyReason":"Tagged PDFs can be rotated, but other page changes )"
            R"(are not supported yet.","taggedSubsetSupported":false})");
  // A refusal clears the tagged restriction.
  s.catalog_extra += " /OCProperties << >>";
  EXPECT_EQ(reason_of(s), "Layered PDFs are not supported by page management yet.");
  auto r = inspect_pdf_pages(ByteView(pdf(s)));
  EXPECT_FALSE(r->rotation_only_reason);
}

// These inputs make the inspection itself fail, so no page sizes come back. That differs from
// RefusalSentences, where the inspection succeeds and carries the refusal as a reason.
TEST(InspectPdfPages, FailuresOfTheInspection) {
  // Four bytes are far below the upper limit and still get the size sentence, so this message also
  // answers input that is too short to be a PDF.
  EXPECT_EQ(inspect_text(testing::to_bytes("%PDF")), "error Choose a PDF smaller than 300 MB.");
  Spec none;
  none.pages = 0;
  EXPECT_EQ(inspect_text(pdf(none)), "error Page management supports PDFs with 1 to 5,000 pages.");
  // A field tree 70 levels deep.
  Spec deep = organise_testing::with_catalog("/AcroForm << /Fields [200 0 R] >>");
  // Objects 200 to 269 form one chain: each names the next as its only kid, and 269 ends it as a
  // plain field. The depth turns the form sentence into a failure, while the malformed /AcroForm
  // array in RefusalSentences gives the same words as a reason.
  for (uint32_t i = 0; i < 70; ++i)
    deep.more[200 + i] = i + 1 < 70 ? "<< /T (f) /Kids [" + std::to_string(201 + i) + " 0 R] >>" : "<< /T (f) >>";
  EXPECT_EQ(inspect_text(pdf(deep)), "error This PDF has an unsupported form structure.");
}

// ---- edit ----------------------------------------------------------------------------------

Result<EditedPdf> edit(const Bytes& primary, const std::string& plan, std::vector<PageEditSource> sources = {}) {
  // The edit takes its primary by value, so passing a const reference copies it and a test may use
  // one buffer for many edits. No options are given, which leaves the password unset and
  // remove_security false.
  return edit_pdf_pages(primary, std::move(sources), testing::parse_json(plan));
}

// A success becomes the drivers' JSON, whose byteLength depends on the written file. Tests
// expecting a success therefore build the expected text from the result's own size, which leaves
// the notices as the part really compared.
std::string outcome(const Result<EditedPdf>& r) {
  if (!r.ok()) return "error " + r.error();
  return edited_pdf_json(*r).serialize();
}

// Takes the result of an edit that should have succeeded and opens the written bytes again. The
// constructor can only use EXPECT, since ASSERT can't return from a constructor; after a failure
// the members stay empty or partial. Tests therefore assert pages.size() before they index into
// pages.
struct Loaded {
  explicit Loaded(const Result<EditedPdf>& r) {
    EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error());
    if (!r.ok()) return;
    EXPECT_EQ(qpdf_check(r->bytes), "");
    auto loaded = load_document(ByteView(r->bytes));
    EXPECT_TRUE(loaded.ok());
    if (loaded.ok()) doc = std::move(loaded).value();
    // Must follow the move into doc, because the page references are object numbers of that
    // document. They come in page order, so pages[0] is the first page of the output.
    pages = collect_page_refs(doc);
    // The raw file as text. A search in it also meets objects that nothing refers to any more,
    // which a walk from the catalog would miss; the tests for leftovers depend on that.
    text = std::string(r->bytes.begin(), r->bytes.end());
  }
  // The index counts output pages from 0, and at() throws when it is past the end. The fixture
  // writes "(Page n)" into each page's contents, with n counted from 1 in the source, so this text
  // tells which source page ended up at position i.
  std::string content(size_t i) const {
    Bytes b = page_contents_of(doc, pages.at(i));
    return std::string(b.begin(), b.end());
  }
  int64_t rotation(size_t i) const { return page_view_box(doc.objects, pages.at(i)).rotation; }
  PDFDocument doc;
  std::vector<uint32_t> pages;
  std::string text;
};

// Plans count pages from 1 but page_extra counts from 0, so the /Rotate 270 given for index 1
// belongs to the plan's page 2. The plan's rotate is added to the turn a page already has; it does
// not replace it.
TEST(EditPdfPages, OrderRotationBlankAndRepeat) {
  Spec s;
  s.page_extra = [](int i) { return std::string(i == 1 ? "/Rotate 270" : ""); };
  Loaded out(edit(pdf(s), R"([{"sourceId":"original","page":3},{"sourceId":"original","page":2,"rotate":180},)"
                          R"({"sourceId":"blank","width":200.5,"height":100},{"sourceId":"original","page":3}])"));
  ASSERT_EQ(out.pages.size(), 4u);
  EXPECT_NE(out.content(0).find("(Page 3)"), std::string::npos);
  EXPECT_NE(out.content(1).find("(Page 2)"), std::string::npos);
  EXPECT_EQ(out.rotation(1), 90);  // (270 + 180) mod 360
  // The width of 200.5 has to come back exactly, so a blank page's size is not rounded to whole
  // points.
  PageGeometry blank = page_view_box(out.doc.objects, out.pages[2]);
  EXPECT_EQ(blank.box.x1, 200.5);
  EXPECT_EQ(blank.box.y1, 100);
  EXPECT_NE(out.content(3).find("(Page 3)"), std::string::npos);
  // Page 3 is used twice, and the repeat must be a page object of its own. Two entries naming one
  // object would tie the pages together, so that a later change to one would show in both.
  EXPECT_NE(out.pages[0], out.pages[3]);
}

TEST(EditPdfPages, PlanSentences) {
  Bytes three = pdf(Spec{});
  struct Case {
    const char* plan;
    const char* error;
  };
  // The checks go from the outside in: a list with at least one entry, entries that are objects
  // with a string sourceId, then the values. A single object instead of a list gets the page count
  // sentence. Width 9 is just under the minimum of 10, page 4 is one past the three pages, and an
  // unknown sourceId is answered like a wrong page number.
  const Case cases[] = {
      {"[]", "Keep between 1 and 5,000 pages in the PDF."},
      {R"({"sourceId":"original","page":1})", "Keep between 1 and 5,000 pages in the PDF."},
      {R"([1])", "Choose valid PDF pages."},
      {R"([{"sourceId":7,"page":1}])", "Choose valid PDF pages."},
      {R"([{"sourceId":"original","page":1,"rotate":45}])", "Choose a valid page rotation."},
      {R"([{"sourceId":"original","page":1,"rotate":"90"}])", "Choose a valid page rotation."},
      {R"([{"sourceId":"blank","width":9,"height":100}])", "Choose a blank page size between 10 and 14,400 points."},
      {R"([{"sourceId":"blank","width":100}])", "Choose a blank page size between 10 and 14,400 points."},
      {R"([{"sourceId":"original","page":4}])", "Choose valid page numbers from the source PDF."},
      {R"([{"sourceId":"original","page":1.5}])", "Choose valid page numbers from the source PDF."},
      {R"([{"sourceId":"other","page":1}])", "Choose valid page numbers from the source PDF."},
  };
  for (const Case& c : cases) EXPECT_EQ(outcome(edit(three, c.plan)), std::string("error ") + c.error) << c.plan;

  const char* plan = R"([{"sourceId":"original","page":1}])";
  // Extra sources are checked even when the plan takes no page from them, as here. "original"
  // already means the primary and "blank" a blank page, so a source with either id would make plan
  // entries ambiguous.
  for (const char* id : {"", "blank", "original"})
    EXPECT_EQ(outcome(edit(three, plan, {{id, three, std::nullopt}})), "error Choose a unique source PDF.") << id;
  EXPECT_EQ(outcome(edit(three, plan, {{"a", three, std::nullopt}, {"a", three, std::nullopt}})),
            "error Choose a unique source PDF.");
  // The layered PDF is refused with the inspection's own sentence, first as an extra source the
  // plan never uses and then as the primary. An unsupported source thus stops the edit whether or
  // not its pages are wanted.
  Bytes layered = pdf(organise_testing::with_catalog("/OCProperties << >>"));
  EXPECT_EQ(outcome(edit(three, plan, {{"a", layered, std::nullopt}})),
            "error Layered PDFs are not supported by page management yet.");
  EXPECT_EQ(outcome(edit(layered, plan)), "error Layered PDFs are not supported by page management yet.");
  EXPECT_EQ(outcome(edit(testing::to_bytes("%PDF"), plan)), "error Choose a PDF smaller than 300 MB.");
}

TEST(EditPdfPages, RemovedPagesLeaveNothingBehind) {
  // Page 1 links to page 2, names it, and holds a reply to a note of page 2 whose popup
  // page 1 lists too.
  Spec s;
  s.pages = 2;
  // One name leads to each page: "second" to page 2 (object 11) and "first" to page 1 (object 10).
  // Only the name of the kept page may survive.
  s.catalog_extra = "/Names << /Dests << /Names [(second) [11 0 R /Fit] (first) [10 0 R /Fit]] >> >>";
  s.page_extra = [](int i) {
    return std::string(i == 0 ? "/Annots [50 0 R 52 0 R 53 0 R]" : "/Annots [51 0 R 52 0 R]");
  };
  // Each object is a path from page 1 back to page 2: the reply 50 through /IRT, the popup 52
  // through /Parent, and the link 53 through the name "second". Copying everything page 1 reaches
  // would bring the removed note 51 along.
  s.more = {
      {50, "<< /Type /Annot /Subtype /Text /Rect [0 0 1 1] /Contents (reply) /IRT 51 0 R >>"},
      {51, "<< /Type /Annot /Subtype /Text /Rect [0 0 1 1] /Contents (removed note text) /Popup 52 0 R >>"},
      {52, "<< /Type /Annot /Subtype /Popup /Rect [0 0 1 1] /Parent 51 0 R >>"},
      {53, "<< /Type /Annot /Subtype /Link /Rect [0 0 9 9] /Dest (second) >>"},
  };
  Loaded out(edit(pdf(s), R"([{"sourceId":"original","page":1}])"));
  ASSERT_EQ(out.pages.size(), 1u);
  EXPECT_EQ(out.text.find("removed note text"), std::string::npos);
  EXPECT_EQ(out.text.find("(Page 2)"), std::string::npos);
  EXPECT_EQ(out.text.find("second"), std::string::npos);
  EXPECT_EQ(out.text.find("/Link"), std::string::npos);
  EXPECT_NE(out.text.find("first"), std::string::npos);
  // Counts page objects in the whole object table instead of the page tree, so a removed page that
  // was dropped from the tree but still written to the file would be noticed.
  size_t page_objects = 0;
  for (const auto& [n, e] : out.doc.objects) {
    const PDFObject* o = out.doc.get(n);
    if (o && o->entries() && dict_get(out.doc.objects, *o->entries(), "Type").is_name("Page")) ++page_objects;
  }
  EXPECT_EQ(page_objects, 1u);
}

// A minimal tree whose only element, 71, belongs to page 1. It is enough to make the document
// tagged and to divide by page, but the links back from pages to elements are missing;
// consistent_spec has them.
Spec tagged_spec() {
  Spec s = organise_testing::with_catalog("/StructTreeRoot 70 0 R /MarkInfo << /Marked true >>");
  s.page_extra = [](int i) { return "/StructParents " + std::to_string(i); };
  s.more = {{70, "<< /Type /StructTreeRoot /K [71 0 R] >>"}, {71, "<< /Type /StructElem /S /P /Pg 10 0 R /K 0 >>"}};
  return s;
}

// Goes through the answers a tagged document can get: pages turned in place, a new order, pages
// taken away or repeated, and other PDFs joining. The tree of tagged_spec is inconsistent, which
// is why several of these are refused or cost the tags; TaggedPagesRemoved and TaggedSourcesMerge
// do the same with a consistent tree.
TEST(EditPdfPages, TaggedDocuments) {
  Bytes tagged = pdf(tagged_spec());
  Bytes plain = pdf(Spec{});
  const char* kRotateOnly = "error Tagged PDFs can be rotated, but other page changes are not supported yet.";
  // Turning in place keeps the tree.
  Loaded turned(edit(tagged, R"([{"sourceId":"original","page":1,"rotate":90},{"sourceId":"original","page":2},)"
                             R"({"sourceId":"original","page":3,"rotate":270}])"));
  ASSERT_EQ(turned.pages.size(), 3u);
  EXPECT_EQ(turned.rotation(0), 90);
  EXPECT_EQ(turned.rotation(2), 270);
  EXPECT_NE(turned.text.find("/StructTreeRoot"), std::string::npos);
  // The tree divides among the pages but is not consistent (its element names no parent,
  // the StructParents have no ParentTree): a new order regroups it, removing pages is refused.
  Loaded reordered(edit(tagged, R"([{"sourceId":"original","page":2},{"sourceId":"original","page":1},)"
                                R"({"sourceId":"original","page":3}])"));
  ASSERT_EQ(reordered.pages.size(), 3u);
  EXPECT_NE(reordered.text.find("/StructTreeRoot"), std::string::npos);
  // Expected both when pages are left out and when one is repeated: the second plan keeps all
  // three pages but uses page 1 twice, and that is no mere reordering.
  const char* kBlankOnly =
      "error This tagged PDF can be reordered, rotated or given blank pages; inserting other PDFs, deleting and "
      "extracting pages are not supported yet.";
  EXPECT_EQ(outcome(edit(tagged, R"([{"sourceId":"original","page":1}])")), kBlankOnly);
  EXPECT_EQ(outcome(edit(tagged, R"([{"sourceId":"original","page":1},{"sourceId":"original","page":1},)"
                                 R"({"sourceId":"original","page":2},{"sourceId":"original","page":3}])")),
            kBlankOnly);
  // A turn that is not a quarter on the unchanged order: the rotation sentence.
  EXPECT_EQ(outcome(edit(tagged, R"([{"sourceId":"original","page":1,"rotate":45},{"sourceId":"original","page":2},)"
                                 R"({"sourceId":"original","page":3}])")),
            kRotateOnly);

  // Pages of an untagged PDF after the tagged pages in order: the tree stays.
  auto kept = edit(tagged,
                   R"([{"sourceId":"original","page":1},{"sourceId":"original","page":2},)"
                   R"({"sourceId":"original","page":3},{"sourceId":"b","page":1}])",
                   {{"b", plain, std::nullopt}});
  // The expected byteLength is read from the result, so the comparison really checks that the edit
  // succeeded and gave no notice. The ok() test keeps a failed edit from being dereferenced, and
  // the comparison then shows its sentence.
  EXPECT_EQ(outcome(kept),
            R"({"byteLength":)" + std::to_string(kept.ok() ? kept->bytes.size() : 0) + R"(,"notices":[]})");
  Loaded kept_out(kept);
  EXPECT_NE(kept_out.text.find("/StructTreeRoot"), std::string::npos);
  // Reordered, or a tagged source joining: every source loses its tags, with the notice.
  for (const auto& [primary, extra] : {std::make_pair(tagged, plain), std::make_pair(plain, tagged)}) {
    // One side of the merge is tagged each time, first the primary and then the extra source. Its
    // tree is inconsistent and can't be carried into the merged document, so the merge goes ahead
    // without tags and says so.
    auto merged =
        edit(primary, R"([{"sourceId":"b","page":2},{"sourceId":"original","page":1}])", {{"b", extra, std::nullopt}});
    ASSERT_TRUE(merged.ok()) << merged.error();
    EXPECT_EQ(merged->notices, std::vector<std::string>{"Accessibility tags were removed when merging PDFs."});
    Loaded out(merged);
    EXPECT_EQ(out.text.find("/StructTreeRoot"), std::string::npos);
    // The pages' /StructParents keys have to go with the tree, since they are indexes into a
    // ParentTree that the output no longer has.
    EXPECT_EQ(out.text.find("/StructParents"), std::string::npos);
  }
  // A repeat is refused while the primary is tagged.
  EXPECT_EQ(
      outcome(edit(tagged, R"([{"sourceId":"b","page":1},{"sourceId":"b","page":1}])", {{"b", plain, std::nullopt}})),
      "error This document does not support safe page duplication.");
  // An unused tagged source leaves the tags alone.
  auto unused = edit(plain, R"([{"sourceId":"original","page":1}])", {{"b", tagged, std::nullopt}});
  // Source b is tagged, but the plan takes none of its pages. The notice is about tags lost from
  // the output, so there must be none here.
  ASSERT_TRUE(unused.ok());
  EXPECT_TRUE(unused->notices.empty());
}

// Three kinds of data are dropped in one edit to fix the order of their notices: XFA, job ticket,
// Web Capture. The form has a standard field beside its XFA packets and the XFA is removed with a
// notice; the form in RefusalSentences, with no fields and a string as its XFA, is refused.
TEST(EditPdfPages, NoticesInTheirOrder) {
  Spec s = organise_testing::with_catalog(
      "/AcroForm << /Fields [74 0 R] /XFA 72 0 R >> /JT << /Type /JobTicketContents >> /SpiderInfo << /V 1.0 >>");
  s.more = {{72, "[(template) 73 0 R]"}, {73, "<< >>"}, {74, "<< /FT /Tx /T (name) >>"}};
  auto r = edit(pdf(s), R"([{"sourceId":"original","page":2},{"sourceId":"original","page":1}])");
  // The notices appear twice in the JSON, as a list and joined by single spaces under "notice".
  // That second key is written only when there are notices; compare the kept merge in
  // TaggedDocuments.
  EXPECT_EQ(outcome(r),
            R"({"byteLength":)" + std::to_string(r.ok() ? r->bytes.size() : 0) +
                R"(,"notices":["XFA form data was removed; standard PDF form fields and values were kept.",)"
                R"("Prepress job ticket data was removed.","Web Capture metadata was removed."],)"
                R"("notice":"XFA form data was removed; standard PDF form fields and values were kept. )"
                R"(Prepress job ticket data was removed. Web Capture metadata was removed."})");
  Loaded out(r);
  EXPECT_EQ(out.text.find("/XFA"), std::string::npos);
  EXPECT_EQ(out.text.find("/JT"), std::string::npos);
  EXPECT_EQ(out.text.find("/SpiderInfo"), std::string::npos);
}

TEST(EditPdfPages, MergeWrapsBookmarksUnderTitles) {
  // Makes a PDF whose outline root 62 has the single item 61, pointing at the page object given as
  // target. Target 10 is page 1 and target 12 is page 3.
  auto with_outline = [](int pages, const char* title, uint32_t target) {
    Spec s;
    s.pages = pages;
    s.catalog_extra = "/Outlines 62 0 R";
    s.more = {{62, "<< /Type /Outlines /First 61 0 R /Last 61 0 R /Count 1 >>"},
              {61, std::string("<< /Title (") + title + ") /Parent 62 0 R /Dest [" + std::to_string(target) +
                       " 0 R /Fit] >>"}};
    return s;
  };
  Spec titled = with_outline(1, "Intro", 10);
  // The trailer entry is what makes object 60 the document information, so its /Title can serve as
  // the heading over the primary's bookmarks. The extra source has no such title and falls back to
  // its id, "extra id".
  titled.trailer_extra = "/Info 60 0 R";
  titled.more[60] = "<< /Title (Chapter one) >>";
  Loaded out(edit(pdf(titled), R"([{"sourceId":"original","page":1},{"sourceId":"extra id","page":3}])",
                  {{"extra id", pdf(with_outline(3, "Third", 12)), std::nullopt}}));
  ASSERT_EQ(out.pages.size(), 2u);
  EXPECT_NE(out.content(1).find("(Page 3)"), std::string::npos);
  // All four titles must be in the output: one heading for each source and, from below it, the
  // bookmark the source brought along.
  for (const char* title : {"(Chapter one)", "(extra id)", "(Intro)", "(Third)"})
    EXPECT_NE(out.text.find(title), std::string::npos) << title;
}

// A tree the model holds: a Document of one paragraph per page, with its ParentTree.
Spec consistent_spec() {
  // The links of this tree have to agree in both directions. Page i has the key /StructParents i,
  // entry i of the ParentTree names element 72 + i, and that element names page object 10 + i and
  // its parent 71. For example, page 2 has key 1, which leads to 73, which names page 11. A test
  // that changes one of these must change the others too, or the model no longer counts as
  // consistent.
  Spec s = organise_testing::with_catalog("/StructTreeRoot 70 0 R /MarkInfo << /Marked true >>");
  s.page_extra = [](int i) { return "/StructParents " + std::to_string(i); };
  s.more = {{70, "<< /Type /StructTreeRoot /K 71 0 R /ParentTree 75 0 R /ParentTreeNextKey 3 >>"},
            {71, "<< /Type /StructElem /S /Document /P 70 0 R /K [72 0 R 73 0 R 74 0 R] >>"},
            {75, "<< /Nums [0 [72 0 R] 1 [73 0 R] 2 [74 0 R]] >>"}};
  for (int i = 0; i < 3; ++i)
    s.more[72 + i] = "<< /Type /StructElem /S /P /P 71 0 R /Pg " + std::to_string(10 + i) + " 0 R /K 0 >>";
  return s;
}

// Takes pages 3 and 1 out of a consistent tagged document and reads the new tree back. The census
// comes first, and the model is built only once the census says the tree can be analysed.
TEST(EditPdfPages, TaggedPagesRemoved) {
  Spec spec = consistent_spec();
  ASSERT_TRUE(inspect_pdf_pages(pdf(spec)).ok());
  // A consistent tree is what turns this flag on; the empty tree in TaggedDocumentsMayOnlyTurn
  // gives false.
  EXPECT_TRUE(inspect_pdf_pages(pdf(spec))->tagged_subset_supported);
  Loaded out(edit(pdf(spec), R"([{"sourceId":"original","page":3},{"sourceId":"original","page":1}])"));
  ASSERT_EQ(out.pages.size(), 2u);
  StructureCensus census = census_structure_tree(out.doc);
  ASSERT_TRUE(census.analysable);
  StructureModel model = model_structure_tree(out.doc, census);
  EXPECT_TRUE(model.consistent);
  // The third page's paragraph first, then the first's; the second's is gone.
  EXPECT_EQ(model.page_keys, (std::map<uint64_t, int64_t>{{0, 2}, {1, 0}}));
  // Only the two kept pages may have entries in the ParentTree; a third would belong to the
  // removed page.
  EXPECT_EQ(model.parents.size(), 2u);

  // Contents written inline cannot be told apart: removing pages is refused.
  Spec inline_contents = consistent_spec();
  // Page 2, which the plan removes, holds its contents as a direct dictionary inside the array.
  // Without an object number there is nothing to look for in the rest of the file, so the check
  // for remaining references can't be made.
  inline_contents.page_extra = [](int i) {
    return "/StructParents " + std::to_string(i) + (i == 1 ? " /Contents [<< /Length 0 >>]" : "");
  };
  EXPECT_EQ(outcome(edit(pdf(inline_contents), R"([{"sourceId":"original","page":1}])")),
            "error This PDF has page contents that cannot be safely checked for removal.");
}

// Pages removed from a tagged primary (page 2 of three here): whatever still reaches the
// removed page or the contents only it used refuses the copy; what the edit itself takes
// away (links to the page, its tree entries) does not.
TEST(EditPdfPages, TaggedRemovalProvesNothingStillRefersToRemovedPages) {
  constexpr const char* kStillReferenced =
      "error A removed page or its content is still referenced elsewhere in this PDF. The copy was not saved.";
  struct Case {
    const char* name;
    std::function<void(Spec&)> change;
    const char* expected;  // "ok" or the outcome
  };
  // Page `i` (0-based) written out with these resources and contents.
  auto page = [](int i, const std::string& resources, const std::string& contents) {
    // An object in `more` replaces the fixture's object of the same number, so the page has to be
    // written out whole. /StructParents must be among its entries, or the page would lose its link
    // to the tree and the case would test something else.
    return "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 400] /Resources << /Font << /F1 4 0 R >> " + resources +
           " >> /Contents " + contents + " /StructParents " + std::to_string(i) + " >>";
  };
  // Page 2 is object 11 and its contents are 101; pages 1 and 3 stay. The font case counts because
  // the kept pages use font 4, so a reference from it to 11 would pull the removed page into the
  // output.
  const Case cases[] = {
      {"plain removal", [](Spec&) {}, "ok"},
      {"kept font names the removed page",
       [](Spec& s) { s.more[4] = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Origin 11 0 R >>"; },
       kStillReferenced},
      {"kept page draws the removed page's contents as an XObject",
       [&](Spec& s) { s.more[10] = page(0, "/XObject << /X 101 0 R >>", "100 0 R"); }, kStillReferenced},
      {"form field action goes to the removed page",
       [](Spec& s) {
         // The action sits on the field 40 and not on an annotation listed by a page. Its widget
         // 41 is on the kept page 1, so the field stays, and its GoTo still names page object 11.
         s.catalog_extra += " /AcroForm << /Fields [40 0 R] >>";
         s.more[40] = "<< /FT /Btn /Ff 65536 /T (go) /A << /S /GoTo /D [11 0 R /Fit] >> /Kids [41 0 R] >>";
         s.more[41] = "<< /Type /Annot /Subtype /Widget /Parent 40 0 R /Rect [0 0 10 10] /P 10 0 R >>";
         s.page_extra = [](int i) {
           return "/StructParents " + std::to_string(i) + (i == 0 ? " /Annots [41 0 R]" : "");
         };
       },
       kStillReferenced},
      {"contents shared with a kept page", [&](Spec& s) { s.more[11] = page(1, "", "[100 0 R 101 0 R]"); }, "ok"},
      {"kept page names the contents only the removed page shows",
       [&](Spec& s) {
         // Page 2 shows both 100 and 101 here. Contents 100 also belong to page 1 and may stay,
         // but 101 is shown by page 2 alone. Page 3 then names 101 as an XObject, which would keep
         // removed content in the file.
         s.more[11] = page(1, "", "[100 0 R 101 0 R]");
         s.more[12] = page(2, "/XObject << /X 101 0 R >>", "102 0 R");
       },
       kStillReferenced},
      {"kept link to the removed page is dropped",
       [](Spec& s) {
         s.page_extra = [](int i) {
           return "/StructParents " + std::to_string(i) +
                  (i == 0 ? " /Annots [<< /Type /Annot /Subtype /Link /Rect [0 0 9 9] /Dest [11 0 R /Fit] >>]" : "");
         };
       },
       "ok"},
      {"a chain of references too deep to follow",
       [](Spec& s) {
         // The chain starts at the font the kept pages use and runs from 200 to 500, which makes
         // 301 references in a row. When the search has to stop before the end, it can't prove
         // that nothing leads to the removed page, so the edit refuses.
         s.more[4] = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Chain 200 0 R >>";
         for (uint32_t n = 200; n < 500; ++n) s.more[n] = "<< /Next " + std::to_string(n + 1) + " 0 R >>";
         s.more[500] = "<< >>";
       },
       "error This PDF has references that cannot be safely checked for page removal."},
  };
  for (const Case& c : cases) {
    // Every case starts from a fresh spec, so the changes never add up.
    Spec spec = consistent_spec();
    c.change(spec);
    Bytes bytes = pdf(spec);
    // Checks the input before the edit, so that a refusal comes from the case's reference and not
    // from a file the change has broken.
    ASSERT_EQ(qpdf_check(bytes), "") << c.name;
    auto r = edit(bytes, R"([{"sourceId":"original","page":1},{"sourceId":"original","page":3}])");
    if (std::string(c.expected) != "ok") {
      EXPECT_EQ(outcome(r), c.expected) << c.name;
      continue;
    }
    Loaded out(r);
    EXPECT_EQ(out.pages.size(), 2u) << c.name;
    StructureCensus census = census_structure_tree(out.doc);
    // The model is built only if the census is analysable, as && stops at the first false. A
    // removal that is allowed must still leave a consistent tree behind.
    EXPECT_TRUE(census.analysable && model_structure_tree(out.doc, census).consistent) << c.name;
  }
}

// The outline of a tagged primary that loses page 2 of three, and the titles of an outline
// as (depth, title, Count or 0) in order.
Spec tagged_outline_spec() {
  // Has one item for each way a bookmark can relate to the removed page 2: going to it with and
  // without children, going elsewhere by page, name or URI, or naming a structure element on a
  // removed or a kept page.
  Spec s = consistent_spec();
  s.catalog_extra += " /Outlines 80 0 R /Names << /Dests << /Names [(third) [12 0 R /Fit]] >> >>";
  auto item = [](const char* title, const std::string& rest) {
    return "<< /Title (" + std::string(title) + ") " + rest + " >>";
  };
  // The count of 7 covers the top-level items 81, 82 and 84 to 88. "Three" is not included,
  // because its parent "Two" is closed.
  s.more[80] = "<< /Type /Outlines /First 81 0 R /Last 88 0 R /Count 7 >>";
  s.more[81] = item("One", "/Parent 80 0 R /Next 82 0 R /Dest [10 0 R /Fit]");
  // Goes to the removed page but has the child "Three", which leads to page 3. Dropping the item
  // would lose the child as well. The negative /Count marks it as closed with one item below.
  s.more[82] =
      item("Two", "/Parent 80 0 R /Prev 81 0 R /Next 84 0 R /First 83 0 R /Last 83 0 R /Count -1 /Dest [11 0 R /Fit]");
  s.more[83] = item("Three", "/Parent 82 0 R /A << /S /GoTo /D [12 0 R /Fit] /SD [74 0 R /XYZ 0 0 0] >>");
  s.more[84] = item("Gone", "/Parent 80 0 R /Prev 82 0 R /Next 85 0 R /A << /S /GoTo /D [11 0 R /XYZ 0 0 0] >>");
  s.more[85] = item(
      "Web", "/Parent 80 0 R /Prev 84 0 R /Next 86 0 R /A << /S /URI /URI (https://example.org/) >> /C [1 0 0] /F 2");
  // Element 73 is the paragraph of page 2 and disappears with it, while element 72 in the next
  // item belongs to page 1. These two items have no destination, so only their element decides
  // whether they stay.
  s.more[86] = item("Lost element", "/Parent 80 0 R /Prev 85 0 R /Next 87 0 R /SE 73 0 R");
  s.more[87] = item("Element", "/Parent 80 0 R /Prev 86 0 R /Next 88 0 R /SE 72 0 R");
  s.more[88] = item("Named", "/Parent 80 0 R /Prev 87 0 R /Dest (third)");
  return s;
}

// Flattens an outline into rows in reading order. The first row stands for the root, at depth -1
// and with its total; a document without an outline gives no rows. A missing /Count reads as 0,
// and a title that is no string as "?".
std::vector<std::tuple<int, std::string, int64_t>> outline_of(const PDFDocument& doc) {
  std::vector<std::tuple<int, std::string, int64_t>> out;
  const Dict* catalog = catalog_dict(doc);
  const Dict* root = catalog ? dict_get(doc.objects, *catalog, "Outlines").entries() : nullptr;
  if (!root) return out;
  out.emplace_back(-1, "", dict_get_integer(doc.objects, *root, "Count").value_or(0));
  std::vector<std::pair<const PDFObject*, int>> stack{{dict_lookup(*root, "First"), 0}};
  // The limit of 100 rows ends the walk even if the outline loops. Entries that lead to no
  // dictionary add no row, but they also push nothing, so they can't keep it running.
  while (!stack.empty() && out.size() < 100) {
    auto [at, depth] = stack.back();
    stack.pop_back();
    const Dict* item = at ? doc.resolve(*at).entries() : nullptr;
    if (!item) continue;
    const PDFObject& title = dict_get(doc.objects, *item, "Title");
    out.emplace_back(depth, title.is_string() ? title.string_bytes() : "?",
                     dict_get_integer(doc.objects, *item, "Count").value_or(0));
    // /Next is pushed before /First, so the child is popped first and an item's children come
    // before its next sibling: "Two", then "Three", then "Web".
    stack.emplace_back(dict_lookup(*item, "Next"), depth);
    stack.emplace_back(dict_lookup(*item, "First"), depth + 1);
  }
  return out;
}

TEST(EditPdfPages, TaggedRemovalRebuildsTheOutline) {
  constexpr const char* kPlan = R"([{"sourceId":"original","page":1},{"sourceId":"original","page":3}])";
  Bytes bytes = pdf(tagged_outline_spec());
  ASSERT_EQ(qpdf_check(bytes), "");
  Loaded out(edit(bytes, kPlan));
  ASSERT_EQ(out.pages.size(), 2u);
  // The item of the removed page stays for its child (closed, as it was); the GoTo to it
  // and the element on it go; the open items count what shows.
  using Row = std::tuple<int, std::string, int64_t>;
  // The root's count falls from 7 to 5, because "Gone" and "Lost element" are no longer there.
  // "Three" still adds nothing to it, as "Two" stays closed with -1.
  EXPECT_EQ(outline_of(out.doc), (std::vector<Row>{{-1, "", 5},
                                                   {0, "One", 0},
                                                   {0, "Two", -1},
                                                   {1, "Three", 0},
                                                   {0, "Web", 0},
                                                   {0, "Element", 0},
                                                   {0, "Named", 0}}));
  // Destinations name the output's pages; the GoTo keeps no structure destination.
  EXPECT_EQ(out.text.find("/SD"), std::string::npos);
  // Object numbers may differ in the output, so destinations are compared with the pages really
  // found there. Items are recognised by their /Title; a GoTo action is read from its /D, and
  // anything else from /Dest. The named destination is a string, not an array, and is passed over.
  std::set<uint32_t> pages(out.pages.begin(), out.pages.end());
  for (const auto& [n, e] : out.doc.objects) {
    const PDFObject* o = out.doc.get(n);
    const Dict* item = o ? o->entries() : nullptr;
    if (!item || !dict_lookup(*item, "Title")) continue;
    const PDFObject& a = dict_get(out.doc.objects, *item, "A");
    const PDFObject& dest = a.entries() && dict_get_name(out.doc.objects, *a.entries(), "S") == "GoTo"
                                ? dict_get(out.doc.objects, *a.entries(), "D")
                                : dict_get(out.doc.objects, *item, "Dest");
    if (dest.is_array()) {
      EXPECT_TRUE(dest.array_items()[0].is_ref() && pages.count(dest.array_items()[0].ref().num));
    }
  }

  struct Case {
    const char* name;
    std::function<void(Spec&)> change;
    const char* error;
  };
  constexpr const char* kStructure = "This PDF has an unsupported bookmark structure.";
  constexpr const char* kDestination = "This PDF has an unsupported bookmark destination.";
  // Each change replaces one object of the outline, and removing a page must then refuse the whole
  // edit instead of dropping the item. Page indexes count from 0, so in a document of three pages
  // index 3 is the first one past the end.
  const Case cases[] = {
      {"outline root key",
       [](Spec& s) { s.more[80] = "<< /Type /Outlines /First 81 0 R /Last 88 0 R /Count 7 /Z 1 >>"; }, kStructure},
      {"item key",
       [](Spec& s) { s.more[81] = "<< /Title (One) /Parent 80 0 R /Next 82 0 R /Dest [10 0 R /Fit] /Z 1 >>"; },
       kStructure},
      {"loop", [](Spec& s) { s.more[88] = "<< /Title (Named) /Parent 80 0 R /Next 81 0 R /Dest (third) >>"; },
       kStructure},
      {"direct item", [](Spec& s) { s.more[80] = "<< /Type /Outlines /First << /Title (x) >> /Count 1 >>"; },
       kStructure},
      {"65 levels below the top",
       [](Spec& s) {
         s.more[80] = "<< /Type /Outlines /First 300 0 R /Last 300 0 R /Count 1 >>";
         // Objects 300 to 365 are 66 items, each the first child of the one before, which puts the
         // last 65 levels below the top.
         for (uint32_t n = 300; n <= 365; ++n)
           s.more[n] = "<< /Title (deep) /Dest [10 0 R /Fit]" +
                       (n < 365 ? " /First " + std::to_string(n + 1) + " 0 R" : std::string()) + " >>";
       },
       kStructure},
      {"Dest beside an action",
       [](Spec& s) {
         s.more[81] = "<< /Title (One) /Parent 80 0 R /Next 82 0 R /Dest [10 0 R /Fit] /A << /S /URI /URI (x) >> >>";
       },
       kDestination},
      {"Dest naming no page",
       [](Spec& s) { s.more[81] = "<< /Title (One) /Parent 80 0 R /Next 82 0 R /Dest [4 0 R /Fit] >>"; }, kDestination},
      {"page index past the end",
       [](Spec& s) { s.more[81] = "<< /Title (One) /Parent 80 0 R /Next 82 0 R /Dest [3 /Fit] >>"; }, kDestination},
      {"name naming nothing", [](Spec& s) { s.more[88] = "<< /Title (Named) /Parent 80 0 R /Dest (nowhere) >>"; },
       kDestination},
      {"chained action",
       [](Spec& s) {
         s.more[85] =
             "<< /Title (Web) /Parent 80 0 R /Next 86 0 R /A << /S /URI /URI (x) /Next << /S /URI /URI (y) >> >> >>";
       },
       kDestination},
      {"other action",
       [](Spec& s) { s.more[85] = "<< /Title (Web) /Parent 80 0 R /Next 86 0 R /A << /S /Hide /T (f) >> >>"; },
       kDestination},
  };
  for (const Case& c : cases) {
    Spec spec = tagged_outline_spec();
    c.change(spec);
    EXPECT_EQ(outcome(edit(pdf(spec), kPlan)), std::string("error ") + c.error) << c.name;
  }
  // Reordering alone keeps the outline as it is stored, unknown keys included.
  Spec kept = tagged_outline_spec();
  // This is the change of the "item key" case above, which refuses a removal. With every page
  // kept, no item has to be rebuilt, so the unknown key does no harm and must still be in the
  // output.
  kept.more[81] = "<< /Title (One) /Parent 80 0 R /Next 82 0 R /Dest [10 0 R /Fit] /Z 1 >>";
  Loaded reordered(edit(pdf(kept), R"([{"sourceId":"original","page":3},{"sourceId":"original","page":2},)"
                                   R"({"sourceId":"original","page":1}])"));
  EXPECT_NE(reordered.text.find("/Z 1"), std::string::npos);
}

TEST(EditPdfPages, TaggedSourcesMerge) {
  // The extra source's roles, classes and identifiers take its prefix; a role naming
  // another of its roles follows it, and a standard type maps back to itself.
  Spec spec = consistent_spec();
  // The same file is used as primary and as source b, so every role, class and identifier occurs
  // on both sides. Only the prefix keeps the names of b from clashing with the primary's.
  spec.more[70] =
      "<< /Type /StructTreeRoot /K 71 0 R /ParentTree 75 0 R /ParentTreeNextKey 3 /IDTree << /Names [(a) 72 0 R] >> "
      "/RoleMap << /Para /Body /Body /P >> /ClassMap << /Red << /O /Layout >> >> >>";
  spec.more[72] = "<< /Type /StructElem /S /Para /C /Red /ID (a) /P 71 0 R /Pg 10 0 R /K 0 >>";
  Bytes tagged = pdf(spec);
  auto merged =
      edit(tagged, R"([{"sourceId":"original","page":1},{"sourceId":"b","page":1},{"sourceId":"original","page":3}])",
           {{"b", tagged, std::nullopt}});
  EXPECT_EQ(outcome(merged),
            R"({"byteLength":)" + std::to_string(merged.ok() ? merged->bytes.size() : 0) + R"(,"notices":[]})");
  Loaded out(merged);
  ASSERT_EQ(out.pages.size(), 3u);
  StructureCensus census = census_structure_tree(out.doc);
  ASSERT_TRUE(census.analysable);
  StructureModel model = model_structure_tree(out.doc, census);
  EXPECT_TRUE(model.consistent);
  // The primary's pages keep keys 0 and 2. The page from b gets 3, the primary's
  // ParentTreeNextKey, and not the free key 1.
  EXPECT_EQ(model.page_keys, (std::map<uint64_t, int64_t>{{0, 0}, {1, 3}, {2, 2}}));
  const Dict& root = *out.doc.resolve(dict_get(out.doc.objects, *catalog_dict(out.doc), "StructTreeRoot")).entries();
  // Follows both chains to their end: Para to Body to P for the primary, and Source2_Para to
  // Source2_Body to P for b. The standard type P takes no prefix as a target, so b's roles still
  // resolve to it.
  EXPECT_EQ(testing::object_text(dict_get(out.doc.objects, root, "RoleMap")),
            "<</Para /Body/Body /P/Source2_Para /Source2_Body/Source2_Body /P>>");
  EXPECT_EQ(testing::object_text(dict_get(out.doc.objects, root, "ClassMap")),
            "<</Red <</O /Layout>>/Source2_Red <</O /Layout>>>>");
  EXPECT_NE(out.text.find("/S /Source2_Para"), std::string::npos);
  EXPECT_NE(out.text.find("(Source2_a)"), std::string::npos);
  EXPECT_NE(out.text.find("/C /Source2_Red"), std::string::npos);

  // Two elements of one source with one identifier cannot be told apart in the new IDTree.
  spec.more[73] = "<< /Type /StructElem /S /P /ID (a) /P 71 0 R /Pg 11 0 R /K 0 >>";
  Bytes twice = pdf(spec);
  EXPECT_EQ(
      outcome(edit(twice,
                   R"([{"sourceId":"original","page":1},{"sourceId":"original","page":2},{"sourceId":"b","page":3}])",
                   {{"b", twice, std::nullopt}})),
      "error This tagged PDF has duplicate structure identifiers.");
}

// Tagged sources joining a primary that brings no tagged page get a new tree: the merged
// pages take keys from 0 (in their source's page order) and the primary's pages none.
TEST(EditPdfPages, TaggedSourcesMergeIntoANewTree) {
  // Page 1 has a /StructParents key although the document has no tree. In the merged document that
  // key would point into the new tree by accident, so the expected page_keys have no entry for
  // output page 0.
  Spec untagged;
  untagged.page_extra = [](int i) { return std::string(i == 0 ? "/StructParents 7" : ""); };
  struct Case {
    const char* name;
    Bytes primary;
    const char* plan;
    std::map<uint64_t, int64_t> page_keys;
  };
  // Keys follow the source's page order, not the output's. In the second case page 3 of b comes
  // first in the output but gets key 1, and page 1 comes second with key 0, hence {0, 1} and {1,
  // 0}.
  const Case cases[] = {
      {"untagged primary",
       pdf(untagged),
       R"([{"sourceId":"original","page":1},{"sourceId":"b","page":2},{"sourceId":"b","page":3},)"
       R"({"sourceId":"original","page":2}])",
       {{1, 0}, {2, 1}}},
      {"tagged primary whose pages all stay out",
       pdf(consistent_spec()),
       R"([{"sourceId":"b","page":3},{"sourceId":"b","page":1}])",
       {{0, 1}, {1, 0}}},
  };
  for (const Case& c : cases) {
    auto merged = edit(c.primary, c.plan, {{"b", pdf(consistent_spec()), std::nullopt}});
    ASSERT_TRUE(merged.ok()) << c.name << ": " << merged.error();
    // The consistent tree of b can be carried over, so unlike the merge in TaggedDocuments no tags
    // are lost and no notice is due.
    EXPECT_TRUE(merged->notices.empty()) << c.name;
    Loaded out(merged);
    StructureCensus census = census_structure_tree(out.doc);
    ASSERT_TRUE(census.analysable) << c.name;
    StructureModel model = model_structure_tree(out.doc, census);
    EXPECT_TRUE(model.consistent) << c.name;
    EXPECT_EQ(model.page_keys, c.page_keys) << c.name;
    const Dict& catalog = *catalog_dict(out.doc);
    // The catalog must mark the output as tagged in both cases, although the untagged primary
    // brings no /MarkInfo of its own.
    EXPECT_EQ(testing::object_text(dict_get(out.doc.objects, catalog, "MarkInfo")), "<</Marked true>>") << c.name;
    const Dict& root = *out.doc.resolve(dict_get(out.doc.objects, catalog, "StructTreeRoot")).entries();
    // The source's container stays behind: its paragraphs are the new tree's top level.
    EXPECT_EQ(testing::object_text(dict_get(out.doc.objects, root, "RoleMap")), "<</Source2_P /P>>") << c.name;
    // Two pages were merged with keys 0 and 1, so the next free key is 2, and not the 3 stored in
    // the source's own tree.
    EXPECT_EQ(dict_get_integer(out.doc.objects, root, "ParentTreeNextKey"), 2) << c.name;
  }
}

}  // namespace
}  // namespace tarvik
