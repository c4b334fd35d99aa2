// Values found the same across two documents under a renaming of object numbers.
#include "repair/same_graph.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "parser/load.h"
#include "platform/platform.h"
#include "repair/test_support.h"

namespace tarvik::repair_test {
namespace {

using testing::PdfBuilder;

// Objects as (number, body); "{N}" in a body is a reference to object N, and every number
// is moved by `shift`, as a writer renumbering the objects would.
struct Objects {
  std::vector<std::pair<uint32_t, std::string>> items;
  std::vector<std::pair<uint32_t, std::string>> streams;  // number, data (empty dictionary)
};

std::string renumbered(const std::string& body, uint32_t shift) {
  std::string out;
  for (size_t i = 0; i < body.size(); ++i) {
    if (body[i] != '{') {
      out.push_back(body[i]);
      continue;
    }
    const size_t end = body.find('}', i);
    out += std::to_string(std::stoul(body.substr(i + 1, end - i - 1)) + shift) + " 0 R";
    i = end;
  }
  return out;
}

PDFDocument document(const Objects& objects, uint32_t shift) {
  PdfBuilder b;
  for (const auto& [n, body] : objects.items) b.object(n + shift, renumbered(body, shift));
  for (const auto& [n, data] : objects.streams) b.stream(n + shift, "", data);
  b.finish_classic("/Root " + std::to_string(1 + shift) + " 0 R");
  auto d = load_document(as_bytes(b.text()));
  EXPECT_TRUE(d.ok());
  return d.ok() ? std::move(d).value() : PDFDocument();
}

const PDFObject& object(const PDFDocument& doc, uint32_t n) { return *doc.get(n); }

Objects tree() {
  return {{{1, "<< /Type /Catalog /Pages {2} >>"},
           {2, "<< /Type /Pages /Kids [{3}] /Count 1 >>"},
           {3,
            "<< /Type /Page /Parent {2} /MediaBox [0 0 595.2756 841.89] /Contents {4} /Resources << /Font << "
            "/F1 {5} >> >> >>"},
           {5, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Name (F\\(1\\)) /Widths [1 2.5 -0.0] >>"}},
          {{4, "BT /F1 12 Tf (Hi) Tj ET"}}};
}

TEST(SameGraph, RenumberedCopiesAreTheSameCyclesIncluded) {
  PDFDocument a = document(tree(), 0), b = document(tree(), 40);
  repair::GraphPairing pairing(a, b);
  EXPECT_TRUE(pairing.same(*object(a, 3).entries(), *object(b, 43).entries()));
  EXPECT_TRUE(pairing.same(PDFObject::reference(3), PDFObject::reference(43)));
  for (uint32_t n : {2, 3, 4, 5}) EXPECT_TRUE(pairing.paired(n, n + 40)) << n;
  EXPECT_FALSE(pairing.paired(3, 42));
  // Each number pairs with one number only, both ways.
  EXPECT_FALSE(pairing.same(PDFObject::reference(3), PDFObject::reference(42)));
  EXPECT_FALSE(pairing.same(PDFObject::reference(2), PDFObject::reference(43)));
  EXPECT_FALSE(pairing.same(PDFObject::reference(3, 1), PDFObject::reference(43)));
}

TEST(SameGraph, AnyDifferenceInWhatIsReachedTells) {
  struct Case {
    uint32_t number;
    std::string body;  // replaces the object in the second document
  };
  const Case cases[] = {
      {3,
       "<< /Type /Page /Parent {2} /MediaBox [0 0 595.276 841.89] /Contents {4} /Resources << /Font << /F1 {5} >> "
       ">> >>"},
      {3,
       "<< /Type /Page /MediaBox [0 0 595.2756 841.89] /Parent {2} /Contents {4} /Resources << /Font << /F1 {5} >> "
       ">> >>"},
      {3,
       "<< /Type /Page /Parent {2} /MediaBox [0 0 595.2756 841.89] /Contents {4} /Resources << /Font << /F1 {5} >> "
       ">> /Rotate 0 >>"},
      {5, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Name (F\\(1\\)) /Widths [1 2.5 0.0] >>"},
      {5, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Name (F\\(1\\)) /Widths [1.0 2.5 -0.0] >>"},
      {5, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Name <46283129> /Widths [1 2.5 -0.0] >>"},
      {5, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Name /F1 /Widths [1 2.5 -0.0] >>"},
      {5, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Name (F\\(1\\)) /Widths [1 2.5] >>"},
      {5, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Name (F\\(1\\)) /Widths {6} >>"},
      // Two numbers of the first document met as one of the second.
      {3,
       "<< /Type /Page /Parent {2} /MediaBox [0 0 595.2756 841.89] /Contents {4} /Resources << /Font << /F1 {2} >> "
       ">> >>"},
  };
  for (const Case& c : cases) {
    Objects changed = tree();
    for (auto& [n, body] : changed.items)
      if (n == c.number) body = c.body;
    changed.items.push_back({6, "[1 2.5 -0.0]"});
    PDFDocument a = document(tree(), 0), b = document(changed, 40);
    repair::GraphPairing pairing(a, b);
    EXPECT_FALSE(pairing.same(object(a, 3), object(b, 43))) << c.body;
  }
  // The data of a stream, byte for byte.
  Objects changed = tree();
  changed.streams[0].second = "BT /F1 12 Tf (Ho) Tj ET";
  PDFDocument a = document(tree(), 0), b = document(changed, 40);
  repair::GraphPairing pairing(a, b);
  EXPECT_FALSE(pairing.same(object(a, 3), object(b, 43)));
  // A failed comparison leaves no pair behind: the font alone still compares, and the
  // page's numbers are free for other pairs.
  EXPECT_FALSE(pairing.paired(5, 45));
  EXPECT_TRUE(pairing.same(PDFObject::reference(5), PDFObject::reference(45)));
  EXPECT_TRUE(pairing.paired(5, 45));
  EXPECT_FALSE(pairing.paired(3, 43));
  EXPECT_FALSE(pairing.same(PDFObject::reference(3), PDFObject::reference(43)));

  // A page's parent is compared without its Kids, until the parent itself is compared.
  Objects more = tree();
  more.items[1].second = "<< /Type /Pages /Kids [{3} {6}] /Count 1 >>";
  more.items.push_back({6, "<< /Type /Page /Parent {2} >>"});
  PDFDocument c = document(more, 40);
  repair::GraphPairing parents(a, c);
  EXPECT_TRUE(parents.same(*object(a, 3).entries(), *object(c, 43).entries()));
  EXPECT_FALSE(parents.same(PDFObject::reference(2), PDFObject::reference(42)));
  EXPECT_FALSE(parents.same(PDFObject::reference(2), PDFObject::reference(42)));
  EXPECT_TRUE(parents.same(object(a, 3), object(c, 43)));
}

TEST(SameGraph, AStreamWrittenAgainCompressedIsTheSameDecoded) {
  const std::string text = "BT /F1 12 Tf (Hi) Tj ET";
  const Bytes packed = platform::deflate_zlib_stream(as_bytes(text), 6);
  const std::string zlib(packed.begin(), packed.end());
  auto with = [&](const std::string& dict, const std::string& data) {
    PdfBuilder b;
    b.object(41, "<< /Type /Catalog >>");
    b.stream(44, dict, data);
    b.finish_classic("/Root 41 0 R");
    auto d = load_document(as_bytes(b.text()));
    EXPECT_TRUE(d.ok());
    return d.ok() ? std::move(d).value() : PDFDocument();
  };
  struct Case {
    std::string dict;
    std::string data;
    bool same;
  };
  const Case cases[] = {
      {"/Filter /FlateDecode", zlib, true},
      {"/Filter [/FlateDecode] /DecodeParms [null]", zlib, true},
      {"/Filter /FlateDecode /X 1", zlib, false},
      {"/Filter /FlateDecode", std::string(packed.begin(), packed.end() - 6) + "xxxxxx", false},
      {"/Filter /FlateDecode /DecodeParms << /Predictor 12 /Columns 2 >>", zlib, false},
      {"/Filter /ASCIIHexDecode", "4254202F4631203132205466202848692920546A204554>", true},
      {"", text + " ", false},
  };
  PDFDocument a = with("", text);
  for (const Case& c : cases) {
    PDFDocument b = with(c.dict, c.data);
    repair::GraphPairing pairing(a, b);
    EXPECT_EQ(pairing.same(PDFObject::reference(44), PDFObject::reference(44)), c.same) << c.dict;
  }
}

TEST(SameGraph, ATextReadEarlierServesOnlyPagesFoundTheSame) {
  // Two pages; the written copy's second page shows other text.
  auto pages = [](const std::string& second) {
    Objects o{{{1, "<< /Type /Catalog /Pages {2} >>"},
               {2, "<< /Type /Pages /Kids [{3} {6}] /Count 2 >>"},
               {3,
                "<< /Type /Page /Parent {2} /MediaBox [0 0 200 200] /Contents {4} /Resources << /Font << /F1 {5} "
                ">> >> >>"},
               {5, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"},
               {6,
                "<< /Type /Page /Parent {2} /MediaBox [0 0 200 200] /Contents {7} /Resources << /Font << /F1 {5} "
                ">> >> >>"}},
              {{4, "BT /F1 12 Tf 10 100 Td (First) Tj ET"}, {7, "BT /F1 12 Tf 10 100 Td (" + second + ") Tj ET"}}};
    return o;
  };
  PDFDocument a = document(pages("Second"), 0), b = document(pages("Other"), 40);
  auto first = assess_repair(a, false);
  ASSERT_TRUE(first.ok());
  EXPECT_EQ(first->pages[0].text, "First");
  EXPECT_EQ(first->pages[1].text, "Second");
  // Marked, to show which texts are taken from the earlier reading.
  RepairAssessment marked = *first;
  marked.pages[0].text = "taken";
  marked.pages[1].text = "taken";
  const RepairEarlier earlier{a, marked};
  auto second = assess_repair(b, false, nullptr, nullptr, &earlier);
  ASSERT_TRUE(second.ok());
  EXPECT_EQ(second->pages[0].text, "taken");
  EXPECT_EQ(second->pages[1].text, "Other");
  EXPECT_EQ(second->text_units, 10u);
  // A different optional-content configuration in the catalog: every page read again.
  Objects configured = pages("Second");
  configured.items[0].second = "<< /Type /Catalog /Pages {2} /OCProperties << /OCGs [] /D << /BaseState /OFF >> >> >>";
  PDFDocument c = document(configured, 40);
  auto third = assess_repair(c, false, nullptr, nullptr, &earlier);
  ASSERT_TRUE(third.ok());
  EXPECT_EQ(third->pages[0].text, "First");
  EXPECT_EQ(third->pages[1].text, "Second");
}

}  // namespace
}  // namespace tarvik::repair_test
