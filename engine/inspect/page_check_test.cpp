/*
 * Checks the page management rules by building small PDFs as text, loading them and comparing one
 * string per document. verdict joins the JSON entry and the name of the refusing rule, so a case
 * fails both when the outcome changes and when a different rule refuses first. Tables cover the
 * catalog and annotation rules; further tests cover depth, shared actions, sizes, rule order and
 * page count, often with a pair of values on either side of a limit. The last test hands
 * ready-made checks straight to organise_pages_capability.
 */
#include "inspect/page_check.h"

#include <gtest/gtest.h>

#include "inspect/test_docs.h"

namespace tarvik {
namespace {

using inspect_test::Doc;
using inspect_test::Obj;

// The switch has no default, so a newly added PageRefusal yields the question mark until it gets a
// case here.
const char* refusal_name(PageRefusal r) {
  switch (r) {
    case PageRefusal::NeedsRepair: return "needs repair";
    case PageRefusal::Signed: return "signed";
    case PageRefusal::FormStructure: return "form structure";
    case PageRefusal::Xfa: return "xfa";
    case PageRefusal::Layers: return "layers";
    case PageRefusal::DocumentFeatures: return "document features";
    case PageRefusal::UnknownCatalogKey: return "catalog key";
    case PageRefusal::PageFeatures: return "page features";
  }
  return "?";
}

// The organisePages entry for the document, then the refusing rule when one did, or
// "failure" when the check fails.
std::string verdict(const Doc& d) {
  std::string text = inspect_test::pdf_text(d);
  PDFDocument doc = inspect_test::load(d);
  // The length comes from the same text that the Doc describes, so the input size bounds play no
  // part in the table cases.
  std::optional<InspectPageCheck> check = inspect_page_management(doc, text.size());
  if (!check) return "failure";
  std::string out = organise_pages_capability(check).serialize();
  // Without the name, all refusals would serialize to the same JSON and a test could not tell
  // which rule had fired.
  if (check->refusal) out += std::string(" ") + refusal_name(*check->refusal);
  return out;
}

const std::string kSupported =
    R"({"supported":true,"rotationOnly":false,"limitedChanges":false,"subsetSupported":true})";
// subsetSupported is true here because organise_pages_capability keeps its default for a refusal.
const std::string kRefused =
    R"({"supported":false,"rotationOnly":false,"limitedChanges":false,"subsetSupported":true})";
// The rule must be spelled as refusal_name returns it, with one space between it and the JSON.
std::string refused(const char* rule) { return kRefused + " " + rule; }
// The rotation-only outcome, which the cases below reach with a StructTreeRoot that is empty or
// has an empty K.
const std::string kTagged = R"({"supported":true,"rotationOnly":true,"limitedChanges":true,"subsetSupported":false})";

// A chain of `count` fields, each the only kid of the one before, from object 200.
std::vector<Obj> field_chain(uint32_t count) {
  std::vector<Obj> out;
  for (uint32_t i = 0; i < count; ++i) {
    std::string body = "<< /T (f)";
    // Object 200 + i points to 201 + i, and the last field gets no Kids. field_chain(3) gives 200
    // to 201 to 202, at depths 0, 1 and 2 when the walk starts at 200.
    if (i + 1 < count) body += " /Kids [" + std::to_string(201 + i) + " 0 R]";
    out.push_back({200 + i, body + " >>"});
  }
  return out;
}

// A JavaScript action whose Next is an array of `count` ResetForm actions.
std::string wide_next(int count) {
  std::string next;
  // The entries are written in place and not as references, so each is judged on its own and the
  // array's size is what decides.
  for (int i = 0; i < count; ++i) next += "<< /S /ResetForm >> ";
  return "<< /S /JavaScript /JS (1) /Next [" + next + "] >>";
}

// An action chain of `length` GoTo actions linked by Next.
std::string action_chain(int length) {
  std::string action = "<< /S /GoTo /D [10 0 R /Fit] >>";
  // Each round wraps the chain so far in a URI action, leaving the GoTo innermost: action_chain(3)
  // reads URI, URI, GoTo. With a length of 17 the GoTo sits at level 16, the last one allowed.
  for (int i = 1; i < length; ++i) action = "<< /S /URI /URI (x) /Next " + action + " >>";
  return action;
}

TEST(InspectPageCheck, CatalogRules) {
  struct Case {
    const char* what;
    Doc doc;
    std::string expected;
  };
  // Each case sets only the catalog entries under test and the objects they need. Several come in
  // pairs that differ in one point, such as a private key with and without StructTreeRoot, to show
  // which condition decides.
  const std::vector<Case> cases = {
      {"a plain document", Doc{}, kSupported},
      {"Perms", Doc{.catalog = "/Perms << /DocMDP 100 0 R >>", .objects = {{100, "<< >>"}}}, refused("signed")},
      {"a signed field",
       Doc{.catalog = "/AcroForm << /Fields [100 0 R] >>", .objects = {{100, "<< /FT /Sig /V << >> >>"}}},
       refused("signed")},
      {"a signed field through its parent's type",
       Doc{.catalog = "/AcroForm << /Fields [100 0 R] >>",
           .objects = {{100, "<< /FT /Sig /Kids [101 0 R] >>"}, {101, "<< /V 102 0 R >>"}, {102, "<< /Type /Sig >>"}}},
       refused("signed")},
      {"an unsigned signature field",
       Doc{.catalog = "/AcroForm << /Fields [100 0 R] >>", .objects = {{100, "<< /FT /Sig >>"}}}, kSupported},
      {"fields under Field", Doc{.catalog = "/AcroForm << /Field [<< /FT /Sig /V 1 >>] >>"}, refused("signed")},
      {"an AcroForm that is no dictionary", Doc{.catalog = "/AcroForm [1]"}, refused("form structure")},
      {"XFA with fields", Doc{.catalog = "/AcroForm << /XFA (x) /Fields [<< /FT /Tx >>] >>"}, kSupported},
      {"XFA with fields, NeedsRendering", Doc{.catalog = "/NeedsRendering true /AcroForm << /XFA (x) /Fields [1] >>"},
       refused("xfa")},
      {"XFA, no fields", Doc{.catalog = "/AcroForm << /XFA (x) /Fields [] >>"}, refused("xfa")},
      {"layers", Doc{.catalog = "/OCProperties << >>"}, refused("layers")},
      // Not a layer, but still a key outside the two tables.
      {"a dangling OCProperties", Doc{.catalog = "/OCProperties 99 0 R"}, refused("catalog key")},
      {"a dangling OCProperties, tagged", Doc{.catalog = "/OCProperties 99 0 R /StructTreeRoot << >>"}, kTagged},
      {"AF untagged", Doc{.catalog = "/AF []"}, refused("document features")},
      {"an empty Threads array", Doc{.catalog = "/Threads []"}, kSupported},
      {"threads", Doc{.catalog = "/Threads [<< >>]"}, refused("document features")},
      {"SpiderInfo", Doc{.catalog = "/SpiderInfo << /V 1 >>"}, kSupported},
      {"SpiderInfo with Unsupported", Doc{.catalog = "/SpiderInfo << /Unsupported true >>"},
       refused("document features")},
      {"a collection", Doc{.catalog = "/StructTreeRoot << >> /Collection << >>"}, refused("document features")},
      {"Names with embedded files", Doc{.catalog = "/Names << /EmbeddedFiles << >> /Dests << >> >>"}, kSupported},
      {"Names with templates", Doc{.catalog = "/Names << /Templates << >> >>"}, refused("document features")},
      {"AA WC with JavaScript", Doc{.catalog = "/AA << /WC << /S /JavaScript /JS (1) >> >>"}, kSupported},
      {"AA with another trigger", Doc{.catalog = "/AA << /O << /S /JavaScript /JS (1) >> >>"},
       refused("document features")},
      {"AA that is no dictionary", Doc{.catalog = "/AA [1]"}, refused("document features")},
      {"PieceInfo", Doc{.catalog = "/PieceInfo << >>"}, refused("document features")},
      {"OpenAction, a destination", Doc{.catalog = "/OpenAction [10 0 R /Fit]"}, kSupported},
      {"OpenAction, Launch", Doc{.catalog = "/OpenAction << /S /Launch /F (x) >>"}, refused("document features")},
      {"OpenAction, 17 actions", Doc{.catalog = "/OpenAction " + action_chain(17)}, kSupported},
      {"OpenAction, 18 actions", Doc{.catalog = "/OpenAction " + action_chain(18)}, refused("document features")},
      {"a private key, untagged", Doc{.catalog = "/QuenlowThing 1"}, refused("catalog key")},
      {"JT and Dests, untagged", Doc{.catalog = "/JT << >> /Dests << >>"}, kSupported},
      {"a private key, tagged", Doc{.catalog = "/QuenlowThing 1 /StructTreeRoot << >>"}, kTagged},
      {"DSS, tagged", Doc{.catalog = "/DSS << >> /StructTreeRoot << /K [] >>"}, kTagged},
  };
  // EXPECT_EQ lets the loop go on after a mismatch, and the label tells which case it was.
  for (const Case& c : cases) EXPECT_EQ(verdict(c.doc), c.expected) << c.what;
}

TEST(InspectPageCheck, FieldTreeDepth) {
  // Depths 0 to 64 walk; a field at depth 65 fails the check, signed or not.
  EXPECT_EQ(verdict(Doc{.catalog = "/AcroForm << /Fields [200 0 R] >>", .objects = field_chain(65)}), kSupported);
  // Object 265, the last of the 66, lies at depth 65, where find_signed_field gives up.
  EXPECT_EQ(verdict(Doc{.catalog = "/AcroForm << /Fields [200 0 R] >>", .objects = field_chain(66)}), "failure");
  std::vector<Obj> signed_first = field_chain(66);
  signed_first.push_back({100, "<< /FT /Sig /V 1 >>"});
  // Field 100 is signed and walked first, and Perms alone would refuse the document. The result is
  // still a failure because the walk of the second field runs before catalog_refusal is asked.
  EXPECT_EQ(verdict(Doc{.catalog = "/Perms 1 /AcroForm << /Fields [100 0 R 200 0 R] >>", .objects = signed_first}),
            "failure");
  // A field reached twice is walked once, at its first place.
  EXPECT_EQ(
      verdict(Doc{.catalog = "/AcroForm << /Fields [100 0 R 100 0 R] >>", .objects = {{100, "<< /Kids [100 0 R] >>"}}}),
      kSupported);
}

// Contrasts the two sets of action rules: JavaScript passes on a widget, whereas a link must have
// one of four kinds and no Next. The last two cases show that an entry without a name as its
// subtype is not refused for that alone.
TEST(InspectPageCheck, AnnotationRules) {
  struct Case {
    const char* what;
    std::string annotation;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"a URI link", "<< /Subtype /Link /A << /S /URI /URI (http://x) >> >>", kSupported},
      {"a GoToR link", "<< /Subtype /Link /A << /S /GoToR /F (x.pdf) /D [0 /Fit] >> >>", kSupported},
      {"a Named link", "<< /Subtype /Link /A << /S /Named /N /NextPage >> >>", kSupported},
      {"a Launch link", "<< /Subtype /Link /A << /S /Launch /F (x) >> >>", refused("page features")},
      {"a GoTo link with Next", "<< /Subtype /Link /A << /S /GoTo /D [10 0 R] /Next << /S /URI >> >> >>",
       refused("page features")},
      {"a link with AA", "<< /Subtype /Link /AA << /E << /S /URI >> >> >>", refused("page features")},
      {"a text note", "<< /Subtype /Text /Contents (x) >>", kSupported},
      {"a widget with JavaScript", "<< /Subtype /Widget /A << /S /JavaScript /JS (1) >> >>", kSupported},
      {"a widget with 64 Next entries", "<< /Subtype /Widget /A " + wide_next(64) + " >>", kSupported},
      {"a widget with 65 Next entries", "<< /Subtype /Widget /A " + wide_next(65) + " >>", refused("page features")},
      {"a widget with Launch", "<< /Subtype /Widget /A << /S /Launch >> >>", refused("page features")},
      {"a widget's AA is not examined", "<< /Subtype /Widget /AA << /K << /S /Launch >> >> >>", kSupported},
      {"a widget with a destination", "<< /Subtype /Widget /A [10 0 R /Fit] >>", refused("page features")},
      {"a screen", "<< /Subtype /Screen >>", refused("page features")},
      {"3D", "<< /Subtype /3D >>", refused("page features")},
      {"a subtype that is a string", "<< /Subtype (Screen) >>", kSupported},
      {"an entry that is a number", "7", kSupported},
  };
  for (const Case& c : cases) {
    // The annotation is stored as object 100 and reached through the page's Annots array, so the
    // entry under test is a reference that has to be resolved.
    Doc d{.pages = {"/Annots [100 0 R]"}, .objects = {{100, c.annotation}}};
    EXPECT_EQ(verdict(d), c.expected) << c.what;
  }
}

TEST(InspectPageCheck, SharedActionChainsFinishAtOnce) {
  // Every level's Next array holds the next level's action 64 times: 64^16 paths, one
  // verdict per action and level.
  std::vector<Obj> objects;
  // Objects 100 to 116 stand for levels 0 to 16. With the verdicts remembered, that makes 1 + 16 *
  // 64 = 1025 calls of is_allowed_action and 17 judgements; without them the test would not finish
  // in any useful time.
  for (int level = 0; level < 17; ++level) {
    std::string next;
    // The object at level 16 gets no Next, which ends the chain inside the limit.
    if (level < 16)
      for (int i = 0; i < 64; ++i) next += std::to_string(101 + level) + " 0 R ";
    objects.push_back({static_cast<uint32_t>(100 + level),
                       "<< /S /JavaScript /JS (1)" + (next.empty() ? std::string() : " /Next [" + next + "]") + " >>"});
  }
  EXPECT_EQ(verdict(Doc{.catalog = "/OpenAction 100 0 R", .objects = objects}), kSupported);
  // One level more fails, as fast.
  objects.back().body = "<< /S /JavaScript /JS (1) /Next 117 0 R >>";
  // The object has to exist: a Next reference to nothing resolves to null and would pass, while
  // this valid URI action is refused purely for being at level 17.
  objects.push_back({117, "<< /S /URI /URI (x) >>"});
  EXPECT_EQ(verdict(Doc{.catalog = "/OpenAction 100 0 R", .objects = objects}), refused("document features"));
  // A Next chain back to itself ends at the level limit.
  EXPECT_EQ(verdict(Doc{.catalog = "/OpenAction 100 0 R", .objects = {{100, "<< /S /URI /Next 100 0 R >>"}}}),
            refused("document features"));
}

TEST(InspectPageCheck, PagesAndSizes) {
  // A refused document still lists its pages, a rotated one exchanged.
  Doc refused{.catalog = "/Perms << >>", .pages = {"/MediaBox [0 0 100 200] /Rotate 90", "/CropBox [0 0 50 60]"}};
  // Inside this test the local document named refused hides the helper function of that name.
  PDFDocument doc = inspect_test::load(refused);
  // The length is compared with the bounds only, never with the document, so a round number will
  // do.
  std::optional<InspectPageCheck> check = inspect_page_management(doc, 1000);
  ASSERT_TRUE(check);
  // The refusal is compared as an enum value here, since the sizes are needed from the check
  // itself and verdict would drop them.
  EXPECT_EQ(check->refusal, PageRefusal::Signed);
  ASSERT_EQ(check->page_sizes.size(), 2u);
  // The box is 100 wide and 200 high; the rotation by 90 exchanges the two.
  EXPECT_EQ(check->page_sizes[0], std::make_pair(200.0, 100.0));
  EXPECT_EQ(check->page_sizes[1], std::make_pair(50.0, 60.0));
  // Annotations after the first refusing one are not examined, and sizes are still taken.
  Doc later{.pages = {"/Annots [<< /Subtype /Screen >>]", "/MediaBox [0 0 10 20] /Annots [99 0 R]"}};
  // The loaded document is a temporary that is gone after this statement. The check can outlive it
  // because it holds numbers and flags, not pointers into the document.
  check = inspect_page_management(inspect_test::load(later), 1000);
  ASSERT_TRUE(check);
  EXPECT_EQ(check->refusal, PageRefusal::PageFeatures);
  // The second page comes after the refusal, so its size shows that the page loop was not left
  // early.
  EXPECT_EQ(check->page_sizes[1], std::make_pair(10.0, 20.0));
  // The input size bounds.
  EXPECT_FALSE(inspect_page_management(doc, 4));
  // True means that a check was returned, not that the document is supported: this one is still
  // refused as signed.
  EXPECT_TRUE(inspect_page_management(doc, 5));
  // One byte above the upper bound of 314572800.
  EXPECT_FALSE(inspect_page_management(doc, 314572801));
}

TEST(InspectPageCheck, NeedsRepairComesFirst) {
  // No startxref: the load recovers by scanning and the file is not sound. That rule runs
  // before the signature it also holds; the pages are still measured.
  std::string text = inspect_test::pdf_text(Doc{.catalog = "/Perms << >>", .pages = {"/MediaBox [0 0 30 40]"}});
  // Cuts the text at the last startxref, leaving the objects before it untouched so that a scan
  // can still find them.
  text = text.substr(0, text.rfind("startxref\n"));
  auto doc = load_document(as_bytes(text));
  ASSERT_TRUE(doc.ok());
  // A precondition of the test: with neither flag set, the soundness question would not be asked
  // and the refusal would be Signed instead.
  ASSERT_TRUE(doc->recovered || doc->repaired);
  std::optional<InspectPageCheck> check = inspect_page_management(*doc, text.size());
  ASSERT_TRUE(check);
  EXPECT_EQ(check->refusal, PageRefusal::NeedsRepair);
  ASSERT_EQ(check->page_sizes.size(), 1u);
  EXPECT_EQ(check->page_sizes[0], std::make_pair(30.0, 40.0));
}

TEST(InspectPageCheck, PageCountBound) {
  // Builds a flat page tree with the given number of pages. Object 1 is the catalog, 2 the page
  // tree root, and the pages start at 10, so 5000 of them take the numbers 10 to 5009.
  auto pages = [](uint32_t count) {
    testing::PdfBuilder b;
    b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    std::string kids;
    for (uint32_t i = 0; i < count; ++i) kids += std::to_string(10 + i) + " 0 R ";
    // Count agrees with the number of kids, so the limit on pages is the only thing that can turn
    // the larger document away.
    b.object(2, "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(count) + " >>");
    for (uint32_t i = 0; i < count; ++i) b.object(10 + i, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 1 1] >>");
    b.finish_classic("/Root 1 0 R");
    auto doc = load_document(as_bytes(b.text()));
    // An ASSERT macro returns without a value and so cannot be used in a lambda that returns one.
    EXPECT_TRUE(doc.ok());
    return inspect_page_management(*doc, b.size());
  };
  // 5000 is still inside the limit and 5001 is the first count outside it.
  std::optional<InspectPageCheck> most = pages(5000);
  ASSERT_TRUE(most);
  EXPECT_EQ(most->page_sizes.size(), 5000u);
  EXPECT_FALSE(pages(5001));
}

// Sets the flags by hand, which reaches the reorder-only states without having to build a tagged
// document that produces them.
TEST(InspectPageCheck, CapabilityEntry) {
  InspectPageCheck c;
  // A failed check and a refused one give the same entry; compare the last expectation of this
  // test.
  EXPECT_EQ(organise_pages_capability(std::nullopt).serialize(), kRefused);
  EXPECT_EQ(organise_pages_capability(c).serialize(), kSupported);
  // subset_supported is still false here. It counts only together with reorder_only: the plain
  // check above reports true although its flag is false as well.
  c.reorder_only = true;
  EXPECT_EQ(organise_pages_capability(c).serialize(),
            R"({"supported":true,"rotationOnly":false,"limitedChanges":true,"subsetSupported":false})");
  c.subset_supported = true;
  EXPECT_EQ(organise_pages_capability(c).serialize(),
            R"({"supported":true,"rotationOnly":false,"limitedChanges":true,"subsetSupported":true})");
  // Starts afresh so that the reorder flags set above cannot influence the rotation-only case.
  c = InspectPageCheck{};
  c.rotation_only = true;
  EXPECT_EQ(organise_pages_capability(c).serialize(), kTagged);
  // rotation_only is left set on purpose: the refusal has to win, and rotationOnly must read false
  // in the entry.
  c.refusal = PageRefusal::Signed;
  EXPECT_EQ(organise_pages_capability(c).serialize(), kRefused);
}

}  // namespace
}  // namespace tarvik
