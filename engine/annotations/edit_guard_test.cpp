/*
 * Builds small PDFs as text, loads them and compares the guard's answer, flattened to one line,
 * with an expected prefix. Refusals covers single faults and also documents with two, where the
 * order of the walk decides which one is named. WideTrees puts many kids under a single field to
 * show that breadth is not limited the way depth is.
 */
#include "annotations/edit_guard.h"

#include <gtest/gtest.h>

#include "annotations/test_docs.h"
#include "testing/testing.h"

namespace tarvik {
namespace {

using annotations_test::Obj;

// The guard's answer for a one-page document whose catalog has the entries given: "ok",
// or the error in one line.
std::string guard(const std::string& catalog, const std::vector<Obj>& objects = {}) {
  // Objects 1 to 3 are taken by the skeleton; the cases number their own from 20, so nothing
  // collides.
  testing::PdfBuilder b;
  b.object(1, "<< /Type /Catalog /Pages 2 0 R " + catalog + " >>");
  b.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  b.object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>");
  for (const Obj& o : objects) b.object(o.number, o.body);
  b.finish_classic("/Root 1 0 R");
  auto doc = load_document(as_bytes(b.text()));
  // EXPECT and an early return are used because a gtest ASSERT works only in a function returning
  // void.
  EXPECT_TRUE(doc.ok());
  if (!doc.ok()) return "not loaded";
  EngineResult<void> r = refuse_signed_or_certified_edit(*doc, "editOutline", true);
  return r.ok() ? "ok" : testing::describe_error(r.error());
}

// A chain of `count` fields, each the only kid of the one before, the last of type `last_type`.
std::vector<Obj> field_chain(uint32_t count, const std::string& last_type = "") {
  std::vector<Obj> out;
  for (uint32_t i = 0; i < count; ++i) {
    // Field i is object 20 + i and lies at depth i when object 20 is the entry in Fields. A count
    // of 65 therefore ends at depth 64, the deepest allowed, and 66 is the first to be refused.
    uint32_t n = 20 + i;
    std::string body = "<< /T (f" + std::to_string(i) + ")";
    if (i + 1 < count) body += " /Kids [" + std::to_string(n + 1) + " 0 R]";
    if (i + 1 == count && !last_type.empty()) body += " /FT /" + last_type;
    out.push_back({n, body + " >>"});
  }
  return out;
}

TEST(EditGuard, Refusals) {
  // The only expectation that spells out the details as well; the others stop after the message,
  // which the prefix comparison permits.
  const std::string certified =
      "UNSUPPORTED Editing a certified PDF is not supported. "
      R"({"job":"editOutline","reason":"Editing a certified PDF is not supported.","passwordProvided":true})";
  const std::string signed_ = "UNSUPPORTED Editing a signed PDF is not supported.";
  const std::string deep = "UNSUPPORTED The form field tree is too deep.";
  const std::string cyclic = "UNSUPPORTED The form field tree is cyclic.";
  // An answer shorter than the prefix is returned whole, so it compares unequal.
  auto starts = [](const std::string& text, const std::string& prefix) { return text.substr(0, prefix.size()); };
  struct Case {
    const char* what;
    std::string catalog;
    std::vector<Obj> objects;
    std::string expected;  // a prefix of the answer
  };
  // Where two faults meet, the earlier in walk order must win. With Fields [20 21 21], field 20 is
  // a signature and is refused before 21 can repeat. With field 20 holding Kids [20 21], the
  // second visit to 20 comes before the signature in 21, so the answer is cyclic. A Perms pointing
  // to a missing object resolves to null and does not count.
  const std::vector<Case> cases = {
      {"no form", "", {}, "ok"},
      {"a form without Fields", "/AcroForm << /DA (x) >>", {}, "ok"},
      {"Fields not an array", "/AcroForm << /Fields 7 >>", {}, "ok"},
      {"a text field", "/AcroForm << /Fields [20 0 R] >>", {{20, "<< /FT /Tx /T (a) >>"}}, "ok"},
      {"Perms", "/Perms << /DocMDP 20 0 R >>", {{20, "<< /Type /Sig >>"}}, certified},
      {"Perms before a deep field tree", "/Perms << >> /AcroForm << /Fields [20 0 R] >>", field_chain(70), certified},
      {"a dangling Perms", "/Perms 99 0 R", {}, "ok"},
      {"an unsigned signature field", "/AcroForm << /Fields [20 0 R] >>", {{20, "<< /FT /Sig /T (s) >>"}}, signed_},
      {"Sig inherited by a widget kid",
       "/AcroForm << /Fields [20 0 R] >>",
       {{20, "<< /FT /Sig /Kids [21 0 R] >>"}, {21, "<< /Subtype /Widget >>"}},
       signed_},
      {"Sig as a kid's own type",
       "/AcroForm 30 0 R",
       {{30, "<< /Fields [20 0 R] >>"}, {20, "<< /Kids [<< /FT /Sig >>] >>"}},
       signed_},
      {"an own type overriding Sig",
       "/AcroForm << /Fields [20 0 R] >>",
       {{20, "<< /FT /Sig /Kids [21 0 R] >>"}, {21, "<< /FT /Tx >>"}},
       signed_},  // the parent itself is Sig
      {"a Sig field reached before a cycle",
       "/AcroForm << /Fields [20 0 R 21 0 R 21 0 R] >>",
       {{20, "<< /FT /Sig >>"}, {21, "<< /FT /Tx >>"}},
       signed_},
      {"one field under two parents",
       "/AcroForm << /Fields [20 0 R 21 0 R] >>",
       {{20, "<< /Kids [22 0 R] >>"}, {21, "<< /Kids [22 0 R] >>"}, {22, "<< /FT /Tx >>"}},
       cyclic},
      {"a field that is its own kid", "/AcroForm << /Fields [20 0 R] >>", {{20, "<< /Kids [20 0 R] >>"}}, cyclic},
      {"65 nested fields (depths 0 to 64)", "/AcroForm << /Fields [20 0 R] >>", field_chain(65), "ok"},
      {"66 nested fields", "/AcroForm << /Fields [20 0 R] >>", field_chain(66), deep},
      {"a Sig at depth 64", "/AcroForm << /Fields [20 0 R] >>", field_chain(65, "Sig"), signed_},
      {"a cycle found before a Sig kid",
       "/AcroForm << /Fields [20 0 R] >>",
       {{20, "<< /Kids [20 0 R 21 0 R] >>"}, {21, "<< /FT /Sig >>"}},
       cyclic},
  };
  for (const Case& c : cases) EXPECT_EQ(starts(guard(c.catalog, c.objects), c.expected), c.expected) << c.what;
}

// The kids are direct dictionaries without object numbers, so the repeat check cannot mistake them
// for one another, and all sit at depth 1.
TEST(EditGuard, WideTrees) {
  // 50,000 direct kids under one field: each is checked, none twice.
  std::string kids;
  for (int i = 0; i < 50000; ++i) kids += "<< /FT /Tx >> ";
  EXPECT_EQ(guard("/AcroForm << /Fields [20 0 R] >>", {{20, "<< /Kids [" + kids + "] >>"}}), "ok");
  // The signature field is the last in the array, so it is reached only after the other 50,000
  // have passed. The expected message is exactly 50 characters long.
  EXPECT_EQ(guard("/AcroForm << /Fields [20 0 R] >>", {{20, "<< /Kids [" + kids + "<< /FT /Sig >>] >>"}}).substr(0, 50),
            "UNSUPPORTED Editing a signed PDF is not supported.");
}

}  // namespace
}  // namespace tarvik
