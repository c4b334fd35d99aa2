/*
 * Feeds small PDF texts and hand-built object tables to the structural checks and compares their
 * verdicts. A text goes from stream() and pdf() through scanned(), which stands in for a
 * recovering load, to is_structurally_sound. The other two tests skip the text and call
 * collect_pages_strict, has_broken_reference and has_content_operator on objects or bytes made in
 * place. Object numbers tie the pieces together, so the order in which objects are handed to pdf()
 * is part of each case.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "parser/parser.h"
#include "platform/platform.h"
#include "testing/testing.h"

namespace tarvik {
namespace {

// Length counts the data alone, not the newline added before endstream. The extra text follows the
// number directly, so it has to begin with a delimiter: stream("xyz", "/Filter/FlateDecode") opens
// with <</Length 3/Filter/FlateDecode>>.
std::string stream(const std::string& data, const std::string& extra = "") {
  return "<</Length " + std::to_string(data.size()) + extra + ">>stream\n" + data + "\nendstream";
}

// A file of numbered objects (1, 2, ...) and a trailer; offsets are irrelevant here.
std::string pdf(const std::vector<std::string>& objects, const std::string& trailer = "<</Root 1 0 R>>",
                const std::string& startxref = "9") {
  std::string out = "%PDF-1.7\n";
  // An object's number is its index plus one, so the first string becomes "1 0 obj". Moving a
  // string in the list changes what the references in the others point to.
  for (size_t i = 0; i < objects.size(); ++i)
    out += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
  // The startxref text goes in verbatim, which lets a case pass "0" or "09". Cases that append to
  // the result put their text after the %%EOF line.
  return out + "trailer\n" + trailer + "\nstartxref\n" + startxref + "\n%%EOF\n";
}

// These four fit together only as objects 1 to 4 in this order: the catalog names 2 as Pages, that
// node names 3 as its kid, and the page names 4 as Contents. The page has no MediaBox of its own
// and relies on the one in kPages.
const std::string kCatalog = "<</Type/Catalog/Pages 2 0 R>>";
const std::string kPages = "<</Type/Pages/Kids[3 0 R]/Count 1/MediaBox[0 0 612 792]>>";
const std::string kPage = "<</Type/Page/Parent 2 0 R/Contents 4 0 R>>";
const std::string kContent = stream("0 0 m 10 10 l S");

// The document as a load that scanned the file would leave it: every header's object
// (a later header of a number replacing an earlier one), the last trailer, `recovered`.
PDFDocument scanned(const std::string& text) {
  PDFDocument doc;
  doc.source = std::make_shared<const Bytes>(testing::to_bytes(text));
  // Both flags are set here; the cases at the end of the first test clear one or both to see which
  // of them turns the check on.
  doc.recovered = doc.repaired = true;
  ParseSource source(doc.source);
  for (const ObjectHeader& h : scan_object_headers(source.bytes())) doc.xref_offsets[h.number] = h.offset;
  for (const auto& [num, offset] : doc.xref_offsets) {
    Lexer lex = source.lexer(offset);
    // The offset is that of the header, so its three tokens (number, generation, obj) are read
    // past before the object itself.
    for (int i = 0; i < 3; ++i) lex.next_token();
    // Skipping blanks and comments first makes the recorded span begin at the object's own first
    // byte instead of at the gap after obj.
    lex.skip_whitespace_and_comments();
    size_t start = lex.pos();
    // An object that fails to parse is left out of the table, while its number stays in
    // xref_offsets.
    if (auto r = parse_object(lex, source, doc, 0))
      insert_parsed_object(doc, num, 0, std::move(r->object), SourceSpan{doc.source, start, r->end});
  }
  if (auto t = rfind_bytes(source.bytes(), text.size(), "trailer")) {
    // The 7 is the length of the word trailer, so lexing starts right behind it.
    Lexer lex = source.lexer(*t + 7);
    // Parsing runs against an empty document, so nothing already stored in doc can affect it.
    // Anything but a dictionary leaves doc.trailer as it was.
    if (auto r = parse_object(lex, source, PDFDocument(), 0); r && r->object.is_dict())
      doc.trailer = r->object.dict_entries();
  }
  return doc;
}

TEST(Soundness, RecoveredDocuments) {
  // The compressed bytes are copied by iterator range, so zero bytes survive and Length equals the
  // compressed size.
  const std::string flate_content = [] {
    Bytes z = platform::deflate_zlib_stream(testing::to_bytes("q 1 0 0 1 0 0 cm Q"), 6);
    return stream(std::string(z.begin(), z.end()), "/Filter/FlateDecode");
  }();
  struct Case {
    const char* what;
    std::string file;
    bool sound;
  };
  // Most rows change one thing in the clean four-object file, so a failure points at one rule. The
  // wrong Count says 2 for one kid, the wrong Length says 3 for 7 bytes of data, and the page
  // outside the tree is object 5, which no Kids array names. Parent 99 does not exist, yet that
  // row is sound.
  const Case cases[] = {
      {"a clean file", pdf({kCatalog, kPages, kPage, kContent}), true},
      {"an empty content stream", pdf({kCatalog, kPages, kPage, stream("")}), true},
      {"compressed content", pdf({kCatalog, kPages, kPage, flate_content}), true},
      {"no Contents", pdf({kCatalog, kPages, "<</Type/Page/Parent 2 0 R>>"}), true},
      {"Contents array", pdf({kCatalog, kPages, "<</Type/Page/Contents[4 0 R 5 0 R]>>", kContent, stream("BT ET")}),
       true},
      {"MediaBox on the page", pdf({kCatalog, "<</Type/Pages/Kids[3 0 R]/Count 1>>",
                                    "<</Type/Page/MediaBox[0 0 5 5]/Contents 4 0 R>>", kContent}),
       true},
      {"a broken Parent is ignored", pdf({kCatalog, kPages, "<</Type/Page/Parent 99 0 R/Contents 4 0 R>>", kContent}),
       true},
      {"content of a comment only", pdf({kCatalog, kPages, kPage, stream("% nothing drawn")}), false},
      {"content without operators", pdf({kCatalog, kPages, kPage, stream("1 2 3 (text) /Name")}), false},
      {"one silent part of an array",
       pdf({kCatalog, kPages, "<</Type/Page/Contents[4 0 R 5 0 R]>>", kContent, stream("%")}), false},
      {"content that does not decode", pdf({kCatalog, kPages, kPage, stream("xyz", "/Filter/FlateDecode")}), false},
      {"Contents of another kind", pdf({kCatalog, kPages, "<</Type/Page/Contents 5>>"}), false},
      {"no MediaBox anywhere", pdf({kCatalog, "<</Type/Pages/Kids[3 0 R]/Count 1>>", kPage, kContent}), false},
      {"an empty MediaBox", pdf({kCatalog, "<</Type/Pages/Kids[3 0 R]/Count 1/MediaBox[0 0 0 792]>>", kPage, kContent}),
       false},
      {"a MediaBox of three numbers",
       pdf({kCatalog, "<</Type/Pages/Kids[3 0 R]/Count 1/MediaBox[0 0 612]>>", kPage, kContent}), false},
      {"a wrong Count", pdf({kCatalog, "<</Type/Pages/Kids[3 0 R]/Count 2/MediaBox[0 0 612 792]>>", kPage, kContent}),
       false},
      {"a kid that is not a reference",
       pdf({kCatalog, "<</Type/Pages/Kids[<</Type/Page>>]/Count 1/MediaBox[0 0 612 792]>>"}), false},
      {"no kids", pdf({kCatalog, "<</Type/Pages/Kids[]/Count 0>>"}), false},
      {"a kid listed twice",
       pdf({kCatalog, "<</Type/Pages/Kids[3 0 R 3 0 R]/Count 2/MediaBox[0 0 612 792]>>", kPage, kContent}), false},
      {"a page outside the tree", pdf({kCatalog, kPages, kPage, kContent, "<</Type/Page>>"}), false},
      {"a broken reference", pdf({kCatalog, kPages, kPage, kContent, "<</Next 77 0 R>>"}), false},
      {"a reference to a null object", pdf({kCatalog, kPages, kPage, kContent, "[6 0 R]", "null"}), false},
      {"the same number twice", pdf({kCatalog, kPages, kPage, kContent}) + "4 0 obj\n" + kContent + "\nendobj\n",
       false},
      {"a stream whose length is wrong", pdf({kCatalog, kPages, kPage, "<</Length 3>>stream\n0 0 m S\nendstream"}),
       false},
      {"an object without endobj", pdf({kCatalog, kPages, kPage, kContent}) + "9 0 obj 5\n", false},
      {"a header without an object", pdf({kCatalog, kPages, kPage, kContent}) + "9 0 obj endobj\n", false},
      {"Root not a reference", pdf({kCatalog, kPages, kPage, kContent}, "<</Root<</Type/Catalog>>>>"), false},
      {"Root not a catalog", pdf({"<</Type/Catalogue/Pages 2 0 R>>", kPages, kPage, kContent}), false},
      {"Pages not a reference", pdf({"<</Type/Catalog/Pages 5>>", kPages, kPage, kContent}), false},
      {"startxref 0", pdf({kCatalog, kPages, kPage, kContent}, "<</Root 1 0 R>>", "0"), false},
      {"startxref 0 followed by a digit is not 0", pdf({kCatalog, kPages, kPage, kContent}, "<</Root 1 0 R>>", "09"),
       true},
      {"trailing garbage", pdf({kCatalog, kPages, kPage, kContent}) + "junk", false},
  };
  // The row's label is printed on failure, and as EXPECT does not stop the test, the remaining
  // rows still run.
  for (const Case& c : cases) EXPECT_EQ(is_structurally_sound(scanned(c.file)), c.sound) << c.what;

  // Objects that overlap without end: 50,000 headers inside one unterminated dictionary
  // each parse on to the one endobj at the end. The check stops once the objects have
  // spanned the file a few times over, instead of reading it 50,000 times.
  std::string overlapping = "%PDF-1.7\n";
  for (int n = 1; n <= 50000; ++n) overlapping += std::to_string(n) + " 0 obj <</A " + std::to_string(n) + "\n";
  overlapping += "endobj\ntrailer <</Root 1 0 R>>\nstartxref\n9\n%%EOF\n";
  PDFDocument hostile;
  // The document is put together by hand because scanned() parses from every header and would
  // itself read to the end of this text again and again. Its object table and trailer therefore
  // stay empty.
  hostile.source = std::make_shared<const Bytes>(testing::to_bytes(overlapping));
  hostile.recovered = true;
  EXPECT_FALSE(is_structurally_sound(hostile));

  // Without recovery nothing is checked; broken offsets are never sound.
  PDFDocument loaded = scanned("not a PDF at all");
  // With both flags cleared, even text that is no PDF at all passes.
  loaded.recovered = loaded.repaired = false;
  EXPECT_TRUE(is_structurally_sound(loaded));
  PDFDocument broken = scanned(pdf({kCatalog, kPages, kPage, kContent}));
  broken.broken_offsets = true;
  EXPECT_FALSE(is_structurally_sound(broken));
  // The appended object replaces the catalog with the integer 1. Only recovered is cleared
  // afterwards, so the expected false shows that repaired alone is enough to have the document
  // checked.
  PDFDocument repaired_only = scanned(pdf({kCatalog, kPages, kPage, kContent}) + "1 0 obj 1 endobj\n");
  repaired_only.recovered = false;
  EXPECT_FALSE(is_structurally_sound(repaired_only));
}

TEST(Soundness, DeepPageTreeIsWalkedWithoutRecursion) {
  // A chain of 50,000 Pages nodes, each with one kid, ends in a single page.
  PDFDocument doc;
  const uint32_t depth = 50000;
  // Node n refers to n + 1, so the last Pages node, 50000, refers to 50001, the page inserted
  // after the loop.
  for (uint32_t n = 1; n <= depth; ++n) {
    Dict d;
    dict_set(d, "Type", PDFObject::name("Pages"));
    dict_set(d, "Kids", PDFObject::array({PDFObject::reference(n + 1)}));
    dict_set(d, "Count", PDFObject::integer(1));
    // Only the top node has a box. The page can pass only if that box is carried down through all
    // 50,000 levels.
    if (n == 1) dict_set(d, "MediaBox", number_array_object({0, 0, 10, 10}));
    insert_object(doc, n, PDFObject::dictionary(std::move(d)));
  }
  Dict page;
  dict_set(page, "Type", PDFObject::name("Page"));
  insert_object(doc, depth + 1, PDFObject::dictionary(std::move(page)));
  std::set<uint32_t> visited;
  std::vector<uint32_t> pages;
  EXPECT_TRUE(collect_pages_strict(doc, 1, visited, pages, nullptr));
  EXPECT_EQ(pages, std::vector<uint32_t>{depth + 1});

  // A MediaBox given by the caller is in effect; a node's own one replaces it below it.
  PDFDocument two;
  // The root and kid 2 have no box, so kid 2 is acceptable only through this one.
  PDFObject box = number_array_object({0, 0, 1, 1});
  Dict kid_a, kid_b, root;
  dict_set(kid_a, "Type", PDFObject::name("Page"));
  dict_set(kid_b, "Type", PDFObject::name("Page"));
  // Both x values are 5, so this box has no width and counts as empty, although its height is 4.
  dict_set(kid_b, "MediaBox", number_array_object({5, 5, 5, 9}));
  dict_set(root, "Type", PDFObject::name("Pages"));
  dict_set(root, "Kids", PDFObject::array({PDFObject::reference(2), PDFObject::reference(3)}));
  dict_set(root, "Count", PDFObject::integer(2));
  insert_object(two, 1, PDFObject::dictionary(root));
  insert_object(two, 2, PDFObject::dictionary(kid_a));
  insert_object(two, 3, PDFObject::dictionary(kid_b));
  // Both containers belong to the caller and collect across calls, so they are emptied before each
  // new walk; leftovers could change the verdict or the list.
  visited.clear();
  pages.clear();
  EXPECT_FALSE(collect_pages_strict(two, 1, visited, pages, &box));  // kid 3's box is empty
  // Pages accepted before the failure remain in the list, so a caller has to look at the result
  // before using it.
  EXPECT_EQ(pages, std::vector<uint32_t>{2});
  visited.clear();
  pages.clear();
  // The walk may also start at a page itself, here object 2.
  EXPECT_FALSE(collect_pages_strict(two, 2, visited, pages, nullptr));  // no box in effect
}

TEST(Soundness, BrokenReferencesAndOperators) {
  // Object 1 is a real value, object 2 exists but is null, and 3 and 9 are absent. References to a
  // null object and to an absent one are both expected to count as broken.
  PDFDocument doc;
  insert_object(doc, 1, PDFObject::integer(1));
  insert_object(doc, 2, PDFObject::null());
  struct Case {
    PDFObject object;
    bool broken;
  };
  // The first two dictionaries point at the absent object 9, but under Parent and Prev, which are
  // exempt. The third hides a reference to the null object two arrays deep, so the search has to
  // descend.
  Dict with_parent, with_prev, nested;
  dict_set(with_parent, "Parent", PDFObject::reference(9));
  dict_set(with_prev, "Prev", PDFObject::reference(9));
  dict_set(nested, "A", PDFObject::array({PDFObject::integer(0), PDFObject::array({PDFObject::reference(2)})}));
  // The stream row shows that a stream's dictionary is searched too, and the last row that the
  // Parent exemption also holds inside an array.
  const Case cases[] = {
      {PDFObject::reference(1), false},
      {PDFObject::reference(2), true},
      {PDFObject::reference(3), true},
      {PDFObject::dictionary(with_parent), false},
      {PDFObject::dictionary(with_prev), false},
      {PDFObject::dictionary(nested), true},
      {PDFObject::stream(nested, StreamData()), true},
      {PDFObject::array({PDFObject::dictionary(with_parent)}), false},
  };
  for (const Case& c : cases) EXPECT_EQ(has_broken_reference(doc, c.object), c.broken);

  struct Ops {
    const char* content;
    bool found;
  };
  // Operators count only as whole tokens: "qq" is none, and letters inside a comment, a string or
  // a name do not count. Operands are not required, as "scn" alone is found. "TL Tz" is expected
  // to give false, so setting text state is not enough.
  const Ops ops[] = {
      {"BT ET", true},   {"scn", true},        {"0 0 1 rg", true}, {"T*", true},
      {"%q Q", false},   {"(q Q) /Q", false},  {"TL Tz", false},   {"", false},
      {"qq", false},     {"[1 2] 0 d", true},  {"BDC", true},      {"<71>", false},
  };
  for (const Ops& o : ops) EXPECT_EQ(has_content_operator(testing::to_bytes(o.content)), o.found) << o.content;
}

}  // namespace
}  // namespace tarvik
