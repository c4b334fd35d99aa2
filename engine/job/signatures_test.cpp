/*
 * Builds small documents in memory and checks document_is_signed in both field orders. The helpers
 * field and form_document make the objects, and outcome turns a result into one string, either the
 * verdict or the failure message, so a single comparison covers both.
 */
#include "job/signatures.h"

#include <gtest/gtest.h>

#include <string>

namespace tarvik {
namespace {

PDFObject ref(uint32_t n) { return PDFObject::reference(n); }
PDFObject name(const char* n) { return PDFObject::name(n); }

// A catalog (1) whose AcroForm Fields are the given field objects, numbered from 100.
PDFDocument form_document(const std::vector<PDFObject>& fields) {
  PDFDocument doc;
  Array refs;
  for (size_t i = 0; i < fields.size(); ++i) {
    // Each field gets its own object number, even when the contents are equal, so the walk does
    // not skip any as a repeated reference and each one costs a step.
    insert_object(doc, uint32_t(100 + i), fields[i]);
    refs.push_back(ref(uint32_t(100 + i)));
  }
  Dict form;
  dict_set(form, "Fields", PDFObject::array(std::move(refs)));
  Dict catalog;
  dict_set(catalog, "Type", name("Catalog"));
  dict_set(catalog, "AcroForm", PDFObject::dictionary(std::move(form)));
  insert_object(doc, 1, PDFObject::dictionary(std::move(catalog)));
  // Root is the trailer entry that names the catalog, from which the form is reached.
  dict_set(doc.trailer, "Root", ref(1));
  return doc;
}

PDFObject field(std::vector<std::pair<const char*, PDFObject>> entries) {
  Dict d;
  for (auto& [k, v] : entries) dict_set(d, k, std::move(v));
  return PDFObject::dictionary(std::move(d));
}

std::string outcome(const PDFDocument& doc, FieldOrder order) {
  CodedResult<bool> r = document_is_signed(doc, order);
  // The failure must be handled first, as the value is read just when the result is ok.
  if (!r.ok()) return r.error().message;
  return *r ? "signed" : "not signed";
}

TEST(DocumentIsSigned, SignatureFieldsInEitherOrder) {
  PDFObject signed_field = field({{"FT", name("Sig")}, {"V", field({{"Type", name("Sig")}})}});
  PDFObject plain = field({{"FT", name("Tx")}, {"V", PDFObject::string("x")}});
  // The type alone is not enough: a Sig field without V has not been signed.
  PDFObject empty_sig = field({{"FT", name("Sig")}});
  for (FieldOrder order : {FieldOrder::FirstFieldFirst, FieldOrder::LastFieldFirst}) {
    EXPECT_EQ(outcome(form_document({plain, signed_field}), order), "signed");
    EXPECT_EQ(outcome(form_document({plain, empty_sig}), order), "not signed");
    // A document with no catalog ends before any walk, so the order cannot matter.
    EXPECT_EQ(outcome(PDFDocument(), order), "not signed");
  }
}

// Near the walk's bounds the two orders part: 20,000 unsigned fields and a signed one
// after them. Last first finds the signature at once; first first gives up before it.
TEST(DocumentIsSigned, OrderDecidesNearTheStepLimit) {
  // LastFieldFirst pops the signed field as step 1. FirstFieldFirst spends steps 1 to 20,000 on
  // the plain fields, and step 20,001, the signed one, fails the limit before its type is looked
  // at.
  std::vector<PDFObject> fields(20000, field({{"FT", name("Tx")}}));
  fields.push_back(field({{"FT", name("Sig")}, {"V", field({{"Type", name("Sig")}})}}));
  PDFDocument doc = form_document(fields);
  EXPECT_EQ(outcome(doc, FieldOrder::LastFieldFirst), "signed");
  CodedResult<bool> first = document_is_signed(doc, FieldOrder::FirstFieldFirst);
  ASSERT_FALSE(first.ok());
  EXPECT_EQ(first.error().message, kUnsupportedFormStructure);
  EXPECT_EQ(first.error().code, FailureCode::Unsupported);
  // 20,000 steps are allowed.
  fields.pop_back();
  // With the signed field removed, the walk empties its stack on step 20,000 and gives a verdict.
  EXPECT_EQ(outcome(form_document(fields), FieldOrder::FirstFieldFirst), "not signed");
}

}  // namespace
}  // namespace tarvik
