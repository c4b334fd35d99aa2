/*
 * Checks the sentence given for small documents, each built to break a chosen rule or to stay just
 * inside it. Two tables cover the first page and the form, signature and tag rules, with rows that
 * break two rules at once to pin which one is reported. Two further tests build their input by
 * hand, for a Root that is no dictionary and for a file whose end is cut off.
 */
#include "inspect/text_check.h"

#include <gtest/gtest.h>

#include "inspect/test_docs.h"

namespace tarvik {
namespace {

using inspect_test::Doc;
using inspect_test::Obj;

const char* const kText = "BT /F1 12 Tf (Hello) Tj ET";

// The refusal sentence, or "supported".
std::string judge(Doc d, bool encrypted = false) {
  // Without this, a row about rotation or forms could never end as "supported", since a page with
  // no text is refused last. A row that wants an empty page gives {""}, which is a list of one and
  // so is kept.
  if (d.contents.empty()) d.contents = {kText};
  PDFDocument doc = inspect_test::load(d);
  std::optional<std::string> sentence = inspect_text_editing(doc, encrypted);
  return sentence ? *sentence : "supported";
}

// The sentences are spelled out again because the checker's own constants are local to its source
// file. A change of wording there has to be repeated here.
const std::string kRotated = "Text editing currently supports unrotated PDF pages.";
const std::string kRedact = "Apply or remove existing redaction marks before editing text.";
const std::string kForm = "This PDF has an unsupported form structure.";
const std::string kSigned = "Digitally signed PDFs are not supported for text editing.";
const std::string kTagged = "Editing text in tagged PDFs is unavailable to protect reading order and accessibility.";
const std::string kNoText = "This page has no editable text. Scanned pages require OCR.";

TEST(InspectTextCheck, FirstPageRules) {
  struct Case {
    const char* what;
    Doc doc;
    std::string expected;
  };
  // Rotate 360 folds to 0 and a Rotate given as a string counts as 0, so both pass. The row with a
  // rotation and a mark shows that rotation is reported first. The over-long text has 2,000,001
  // characters, one above the limit.
  const std::vector<Case> cases = {
      {"plain text", Doc{}, "supported"},
      {"Rotate 90", Doc{.pages = {"/Rotate 90"}}, kRotated},
      {"Rotate 180", Doc{.pages = {"/Rotate 180"}}, kRotated},
      {"Rotate 270", Doc{.pages = {"/Rotate 270"}}, kRotated},
      {"Rotate -90", Doc{.pages = {"/Rotate -90"}}, kRotated},
      {"Rotate 45", Doc{.pages = {"/Rotate 45"}}, kRotated},
      {"Rotate 360", Doc{.pages = {"/Rotate 360"}}, "supported"},
      {"Rotate 0", Doc{.pages = {"/Rotate 0"}}, "supported"},
      {"Rotate as text", Doc{.pages = {"/Rotate (90)"}}, "supported"},
      {"rotated and a redaction mark", Doc{.pages = {"/Rotate 90 /Annots [<< /Subtype /Redact >>]"}}, kRotated},
      {"a redaction mark", Doc{.pages = {"/Annots [100 0 R]"}, .objects = {{100, "<< /Subtype /Redact >>"}}}, kRedact},
      {"only a later page rotated or marked",
       Doc{.pages = {"", "/Rotate 90 /Annots [<< /Subtype /Redact >>]"}, .contents = {kText}}, "supported"},
      {"an image only", Doc{.contents = {"q 100 0 0 100 0 0 cm /Im1 Do Q"}}, kNoText},
      {"no content", Doc{.contents = {""}}, kNoText},
      {"a quote after a space", Doc{.contents = {"BT (a) '"}}, "supported"},
      {"a double quote after a space", Doc{.contents = {"BT 1 2 (a) \""}}, "supported"},
      {"TJ", Doc{.contents = {"[(a)]TJ"}}, "supported"},
      {"a quote without a space", Doc{.contents = {"BT (a)' ET"}}, kNoText},
      {"too much text", Doc{.contents = {"BT (" + std::string(2000001, 'x') + ") Tj ET"}},
       "This page has too much text to process safely."},
  };
  for (const Case& c : cases) EXPECT_EQ(judge(c.doc), c.expected) << c.what;
  // The flag alone decides: the document passed here is not encrypted.
  EXPECT_EQ(judge(Doc{}, true), "Encrypted PDFs are not supported in text edit.");
}

// A chain of `count` fields from object 200, each the only kid of the one before.
std::vector<Obj> field_chain(uint32_t count) {
  std::vector<Obj> out;
  for (uint32_t i = 0; i < count; ++i) {
    std::string body = "<< /T (f)";
    // Field i is object 200 + i and points to 201 + i; the last one has no Kids. A count of 3
    // gives 200, 201, 202.
    if (i + 1 < count) body += " /Kids [" + std::to_string(201 + i) + " 0 R]";
    out.push_back({200 + i, body + " >>"});
  }
  return out;
}

TEST(InspectTextCheck, FormsSignaturesAndTags) {
  std::string many;
  // Direct dictionaries, so the rule against reaching a field twice does not apply to them. As
  // Fields they make exactly 20,000 nodes, which passes. With one entry more the array itself is
  // too long. As Kids of a single field the array is within its limit, but the parent makes 20,001
  // nodes.
  for (int i = 0; i < 20000; ++i) many += "<< /FT /Tx >> ";
  struct Case {
    const char* what;
    Doc doc;
    std::string expected;
  };
  // The chain of 65 fields has depths 0 to 64 and passes; the 66th field would sit at depth 65. In
  // the signed kid row the kid has no FT and takes Sig from its parent. The malformed field after
  // a signed one shows that the form sentence wins over the signature sentence.
  const std::vector<Case> cases = {
      {"an AcroForm that is no dictionary", Doc{.catalog = "/AcroForm 7"}, kForm},
      {"Fields that are no array", Doc{.catalog = "/AcroForm << /Fields << >> >>"}, kForm},
      {"20,000 fields", Doc{.catalog = "/AcroForm << /Fields [" + many + "] >>"}, "supported"},
      {"20,001 fields", Doc{.catalog = "/AcroForm << /Fields [" + many + "<< >>] >>"}, kForm},
      {"20,001 nodes across fields", Doc{.catalog = "/AcroForm << /Fields [<< /Kids [" + many + "] >>] >>"}, kForm},
      {"a field reached twice",
       Doc{.catalog = "/AcroForm << /Fields [100 0 R 100 0 R] >>", .objects = {{100, "<< >>"}}}, kForm},
      {"an FT that is a string", Doc{.catalog = "/AcroForm << /Fields [<< /FT (Tx) >>] >>"}, kForm},
      {"a field that is no dictionary", Doc{.catalog = "/AcroForm << /Fields [7] >>"}, kForm},
      {"65 nested fields", Doc{.catalog = "/AcroForm << /Fields [200 0 R] >>", .objects = field_chain(65)},
       "supported"},
      {"66 nested fields", Doc{.catalog = "/AcroForm << /Fields [200 0 R] >>", .objects = field_chain(66)}, kForm},
      {"XFA", Doc{.catalog = "/AcroForm << /XFA (x) >>"}, "XFA forms are not supported for text editing."},
      {"a signed field", Doc{.catalog = "/AcroForm << /Fields [<< /FT /Sig /V << >> >>] >>"}, kSigned},
      {"a signed kid", Doc{.catalog = "/AcroForm << /Fields [<< /FT /Sig /Kids [<< /V 1 >>] >>] >>"}, kSigned},
      {"an unsigned signature field", Doc{.catalog = "/AcroForm << /Fields [<< /FT /Sig >>] >>"}, "supported"},
      {"a malformed field after a signed one",
       Doc{.catalog = "/AcroForm << /Fields [<< /FT /Sig /V 1 >> << /FT 3 >>] >>"}, kForm},
      {"Perms", Doc{.catalog = "/Perms << >>"}, kSigned},
      {"a structure tree with K", Doc{.catalog = "/StructTreeRoot << /K [] >>"}, "supported"},
      {"a structure tree with ParentTree only", Doc{.catalog = "/StructTreeRoot << /ParentTree << >> >>"}, "supported"},
      {"a structure tree with Type only", Doc{.catalog = "/StructTreeRoot << /Type /StructTreeRoot >>"}, "supported"},
      {"an empty structure tree", Doc{.catalog = "/StructTreeRoot << >>"}, kTagged},
      {"a structure tree that is an array", Doc{.catalog = "/StructTreeRoot [1]"}, kTagged},
      {"the tag rule before the text", Doc{.catalog = "/StructTreeRoot << >>", .contents = {""}}, kTagged},
  };
  // The row's name is printed on failure, as the sentence alone would not tell which row it was.
  for (const Case& c : cases) EXPECT_EQ(judge(c.doc), c.expected) << c.what;
}

TEST(InspectTextCheck, WithoutCatalog) {
  // Root is no dictionary: supported without looking at any page's text.
  PDFDocument doc;
  // Built by hand, because pdf_text always writes a dictionary as the catalog.
  insert_object(doc, 1, PDFObject::array({PDFObject::name("Catalog")}));
  dict_set(doc.trailer, "Root", PDFObject::reference(1));
  EXPECT_EQ(inspect_text_editing(doc, false), std::nullopt);
}

TEST(InspectTextCheck, NeedsRepair) {
  // No startxref and no end marker: the load recovers by scanning, and the file is not
  // sound.
  std::string text = inspect_test::pdf_text(Doc{.contents = {kText}});
  // rfind takes the last startxref, so the cut removes it and all that follows, while the objects
  // before it stay whole.
  text = text.substr(0, text.rfind("startxref\n"));
  auto doc = load_document(as_bytes(text));
  ASSERT_TRUE(doc.ok());
  // The repair rule is looked at only when one of these flags is set, so this makes sure the
  // document reaches it.
  ASSERT_TRUE(doc->recovered || doc->repaired);
  EXPECT_EQ(inspect_text_editing(*doc, false), "This PDF needs repair before its text can be changed safely.");
}

}  // namespace
}  // namespace tarvik
