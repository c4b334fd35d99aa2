/*
 * Builds small documents in memory, runs one operation on each and compares the resulting
 * dictionaries as text, so the order of entries is pinned as well as their content. The flattening
 * tests cover inheritance, a reference cycle, a Pages entry that is not a reference and a very
 * deep tree. The rest check that a clone is independent, that XFA goes from inline and referenced
 * forms, and how rotations round.
 */
#include "organise/source_ops.h"

#include <gtest/gtest.h>

#include "page/page.h"
#include "testing/objects.h"

namespace tarvik {
namespace {

using testing::document_from;
using testing::object_text;

std::string text_of(const PDFDocument& doc, uint32_t n) { return doc.get(n) ? object_text(*doc.get(n)) : "missing"; }

// Object 3 lists object 2 among its kids, a cycle that ends because the walk enters each object
// number once. The third kid of object 2 is a direct dictionary rather than a reference, so the
// walk passes over it and its text stays as it was.
TEST(FlattenPages, InheritedAttributesMoveToThePages) {
  PDFDocument doc = document_from({
      {1, "<< /Type /Catalog /Pages 2 0 R >>"},
      {2,
       "<< /Type /Pages /Kids [3 0 R 6 0 R << /Type /Page >>] /Count 3 /MediaBox [0 0 500 500] /Rotate 90 "
       "/Resources 9 0 R >>"},
      {3, "<< /Type /Pages /Kids [4 0 R 5 0 R 2 0 R] /Count 2 /Rotate 0 /Parent 2 0 R >>"},
      {4, "<< /Type /Page /Parent 3 0 R /MediaBox [0 0 100 200] >>"},
      {5, "<< /Type /Page /Parent 3 0 R /CropBox [1 1 2 2] >>"},
      {6, "<< /Type /Page /Parent 2 0 R /Kids [7 0 R] >>"},
      {7, "<< /Type /Page >>"},
      {9, "<< /Font << >> >>"},
  });
  flatten_document_pages(doc);
  EXPECT_EQ(text_of(doc, 2), "<</Type /Pages/Kids [3 0 R 6 0 R <</Type /Page>>]/Count 3>>");
  EXPECT_EQ(text_of(doc, 3), "<</Type /Pages/Kids [4 0 R 5 0 R 2 0 R]/Count 2/Parent 2 0 R>>");
  // Its own MediaBox stays; the middle node's Rotate 0 wins over the root's 90.
  EXPECT_EQ(text_of(doc, 4), "<</Type /Page/Parent 3 0 R/MediaBox [0 0 100 200]/Rotate 0/Resources 9 0 R>>");
  // Attributes a page lacks are appended after its own entries in the order MediaBox, CropBox,
  // Rotate, Resources. CropBox is already there, so the other three follow it.
  EXPECT_EQ(text_of(doc, 5),
            "<</Type /Page/Parent 3 0 R/CropBox [1 1 2 2]/MediaBox [0 0 500 500]/Rotate 0/Resources 9 0 R>>");
  // A node of Type Page with Kids is a page; its kid is not walked.
  EXPECT_EQ(text_of(doc, 6),
            "<</Type /Page/Parent 2 0 R/Kids [7 0 R]/MediaBox [0 0 500 500]/Rotate 90/Resources 9 0 R>>");
  EXPECT_EQ(text_of(doc, 7), "<</Type /Page>>");
}

// Pages is an inline dictionary here, so flattening returns before any walk and the page does not
// receive the MediaBox.
TEST(FlattenPages, NothingWithoutAReferencedPagesTree) {
  PDFDocument doc = document_from(
      {{1, "<< /Type /Catalog /Pages << /Kids [3 0 R] /MediaBox [0 0 1 1] >> >>"}, {3, "<< /Type /Page >>"}});
  flatten_document_pages(doc);
  EXPECT_EQ(text_of(doc, 3), "<</Type /Page>>");
}

TEST(FlattenPages, AMillionLevelsDeep) {
  // Built in memory: a chain of a million intermediate nodes above one page.
  PDFDocument doc;
  // The nodes take numbers 2 to 1000001 and the page 1000002, so the last node's kid, n + 1, is
  // the page.
  constexpr uint32_t kDepth = 1000000;
  doc.trailer.push_back(DictEntry{"Root", PDFObject::reference(1)});
  insert_object(doc, 1,
                PDFObject::dictionary(
                    {DictEntry{"Type", PDFObject::name("Catalog")}, DictEntry{"Pages", PDFObject::reference(2)}}));
  for (uint32_t n = 2; n < 2 + kDepth; ++n) {
    // Without a Type, a node counts as intermediate because it has Kids.
    Dict node;
    node.push_back(DictEntry{"Kids", PDFObject::array({PDFObject::reference(n + 1)})});
    if (n == 2) node.push_back(DictEntry{"Rotate", PDFObject::integer(180)});
    insert_object(doc, n, PDFObject::dictionary(std::move(node)));
  }
  insert_object(doc, 2 + kDepth, PDFObject::dictionary({DictEntry{"Type", PDFObject::name("Page")}}));
  flatten_document_pages(doc);
  EXPECT_EQ(text_of(doc, 2 + kDepth), "<</Type /Page/Rotate 180>>");
  EXPECT_EQ(text_of(doc, 2), "<</Kids [3 0 R]>>");
}

TEST(CloneDocument, ChangesStayInTheCopy) {
  PDFDocument doc = document_from({{1, "<< /Type /Catalog /Pages 2 0 R >>"},
                                   {2, "<< /Type /Pages /Kids [3 0 R] /Count 1 /Rotate 90 >>"},
                                   {3, "<< /Type /Page /Parent 2 0 R >>"}});
  PDFDocument copy = clone_document(doc);
  flatten_document_pages(copy);
  EXPECT_EQ(text_of(copy, 3), "<</Type /Page/Parent 2 0 R/Rotate 90>>");
  EXPECT_EQ(text_of(doc, 3), "<</Type /Page/Parent 2 0 R>>");
  EXPECT_EQ(copy.source, doc.source);  // the file bytes are shared, not copied
}

TEST(RemoveXfa, InlineAndReferencedForms) {
  PDFDocument by_ref = document_from(
      {{1, "<< /Type /Catalog /AcroForm 5 0 R >>"}, {5, "<< /XFA 6 0 R /Fields [] >>"}, {6, "[(a) (b)]"}});
  remove_acroform_xfa(by_ref);
  EXPECT_EQ(text_of(by_ref, 5), "<</Fields []>>");
  PDFDocument inline_form = document_from({{1, "<< /Type /Catalog /AcroForm << /Fields [] /XFA [] >> >>"}});
  remove_acroform_xfa(inline_form);
  EXPECT_EQ(text_of(inline_form, 1), "<</Type /Catalog/AcroForm <</Fields []>>>>");
}

TEST(NormaliseRotation, QuarterTurns) {
  // Adding 45 before dividing by 90 rounds halves up: 45 gives 90, 44 gives 0. The last modulo
  // folds a full turn back, so 315 becomes 360 and then 0. Negative input is made positive first:
  // -450 leaves -90, then 270.
  std::pair<int32_t, int32_t> cases[] = {{0, 0},     {90, 90},         {-90, 270},     {45, 90},   {44, 0},
                                         {225, 270}, {315, 0},         {720, 0},       {135, 180}, {-450, 270},
                                         {630, 270}, {INT32_MIN, 270}, {INT32_MAX, 90}};
  // INT32_MIN modulo 360 is 232, INT32_MAX's 127.
  for (auto [in, out] : cases) EXPECT_EQ(normalise_rotation(in), out) << in;
}

}  // namespace
}  // namespace tarvik
