/*
 * Builds small PDF documents from object text and compares what the census, the model, the number
 * tree reader, the attribute check and the array copy say of them with expected results. A
 * structure case lays its changes over a base set of objects, parses the result, and has the
 * census divide it into entries per page, which are flattened to a short string for comparison.
 * The same document and its census then go to the model, which takes only an analysable census, so
 * a refused tree ends its case there. The tests share no state: each builds its own documents.
 */
#include "organise_tags/organise_tags.h"

#include <gtest/gtest.h>

#include "testing/objects.h"

namespace tarvik {
namespace {

using testing::document_from;
using testing::object_text;

// Three pages (3, 4, 5), each with one paragraph under a Document (11) and its ParentTree
// array; `changes` replaces or adds objects, an empty body removes one.
PDFDocument tagged(const std::map<uint32_t, std::string>& changes = {}) {
  // Four places agree here and must go on agreeing in a case meant to be consistent: a page's
  // StructParents, the key in Nums, the slot in that key's array, and the paragraph's MCID. Page 4
  // has StructParents 1, key 1 holds [13 0 R], and slot 0 of it is 13, whose Pg is 4 and whose K
  // is 0. ParentTreeNextKey is 3, one above the largest key.
  std::map<uint32_t, std::string> objects = {
      {1, "<< /Type /Catalog /Pages 2 0 R /StructTreeRoot 10 0 R /MarkInfo << /Marked true >> >>"},
      {2, "<< /Type /Pages /Kids [3 0 R 4 0 R 5 0 R] /Count 3 >>"},
      {3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /StructParents 0 >>"},
      {4, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /StructParents 1 >>"},
      {5, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /StructParents 2 >>"},
      {10, "<< /Type /StructTreeRoot /K 11 0 R /ParentTree 20 0 R /ParentTreeNextKey 3 >>"},
      {11, "<< /Type /StructElem /S /Document /P 10 0 R /K [12 0 R 13 0 R 14 0 R] >>"},
      {12, "<< /Type /StructElem /S /P /P 11 0 R /Pg 3 0 R /K 0 >>"},
      {13, "<< /Type /StructElem /S /P /P 11 0 R /Pg 4 0 R /K 0 >>"},
      {14, "<< /Type /StructElem /S /P /P 11 0 R /Pg 5 0 R /K 0 >>"},
      {20, "<< /Nums [0 [12 0 R] 1 [13 0 R] 2 [14 0 R]] >>"},
  };
  // A change replaces the whole body and merges nothing, so a key of the base that is not repeated
  // is gone. A page given as "<< /Type /Page /Parent 2 0 R >>" thereby loses its StructParents.
  for (const auto& [n, body] : changes) {
    // Erasing removes only the object, not the references to it. That is why the cases that drop
    // the ParentTree (20) also replace the root (10) that names it.
    if (body.empty())
      objects.erase(n);
    else
      objects[n] = body;
  }
  return document_from(objects);
}

// Page index to the element numbers of its entries, shares marked with their kind.
std::string by_page(const StructureCensus& census) {
  // The text looks like "0: 15=A; 1: 15~A; 2: 14; ". Each page ends in a semicolon and a space,
  // the last one too, so expected strings need that trailing space.
  std::string out;
  // The map runs in ascending page order, which makes the text stable enough to compare two
  // censuses. A page without entries has no key and leaves a gap, as in "0: 12 13; 2: 14; ".
  for (const auto& [page, entries] : census.by_page) {
    out += std::to_string(page) + ":";
    for (const CensusEntry& e : entries) {
      out += " " + std::to_string(e.element.ref().num);
      // "=" is the share that keeps the element's identity and "~" a later one; B means the shares
      // were cut under the element's own Pg, A that they were not. A whole element has no parts
      // and gets no mark.
      if (e.parts) out += std::string(e.keeps_identity ? "=" : "~") + (e.inherits_page ? "B" : "A");
    }
    out += "; ";
  }
  return out;
}

// A row states two answers, because a tree can be divided among the pages and still not be
// understood. A P that names the wrong parent leaves the division as it was but makes the model
// inconsistent, while a page order of 2 then 1 already stops the census.
TEST(StructureCensus, DividesTreesAndRefusesWhatItCannot) {
  struct Case {
    const char* name;
    std::map<uint32_t, std::string> changes;
    bool analysable;
    // Compared only when the tree is analysable; in the other rows the value has no effect.
    bool consistent;
    // Page indexes followed by object numbers, in the form by_page prints. Rows that are not
    // analysable can leave it out, since the loop moves on before comparing it.
    const char* pages = "";
    // The default is the Document of the base set, into which the descent from the root goes. Rows
    // where the descent stops at the root give 10.
    uint32_t container = 11;
  } cases[] = {
      {"three paragraphs", {}, true, true, "0: 12; 1: 13; 2: 14; "},
      {"Dests in the catalog",
       {{1, "<< /Type /Catalog /Pages 2 0 R /StructTreeRoot 10 0 R /Dests << >> >>"}},
       false,
       false},
      {"JT in the catalog", {{1, "<< /Type /Catalog /Pages 2 0 R /StructTreeRoot 10 0 R /JT 7 >>"}}, false, false},
      {"AF that is not an array",
       {{1, "<< /Type /Catalog /Pages 2 0 R /StructTreeRoot 10 0 R /AF 7 >>"}},
       false,
       false},
      {"direct StructTreeRoot",
       {{1, "<< /Type /Catalog /Pages 2 0 R /StructTreeRoot << /Type /StructTreeRoot /K 11 0 R >> >>"}},
       false,
       false},
      // Document -> [Sect, Sect]: the container is the Document.
      {"document of sections",
       {{11, "<< /S /Document /P 10 0 R /K [15 0 R 16 0 R] >>"},
        {15, "<< /S /Sect /P 11 0 R /K [12 0 R 13 0 R] >>"},
        {16, "<< /S /Sect /P 11 0 R /K 14 0 R >>"},
        {12, "<< /S /P /P 15 0 R /Pg 3 0 R /K 0 >>"},
        {13, "<< /S /P /P 15 0 R /Pg 3 0 R /K 1 >>"},
        {14, "<< /S /P /P 16 0 R /Pg 4 0 R /K 0 >>"},
        {5, "<< /Type /Page /Parent 2 0 R >>"},
        {20, "<< /Nums [0 [12 0 R 13 0 R] 1 [14 0 R]] >>"}},
       true,
       true,
       "0: 15; 1: 16; "},
      // A one-element array at the top must hold a Document: [Sect] stops at the root.
      {"root K [Sect]",
       {{10, "<< /Type /StructTreeRoot /K [11 0 R] /ParentTree 20 0 R >>"},
        {11, "<< /S /Sect /P 10 0 R /K [12 0 R 13 0 R 14 0 R] >>"},
        {13, "<< /S /P /P 11 0 R /Pg 3 0 R /K 1 >>"},
        {14, "<< /S /P /P 11 0 R /Pg 3 0 R /K 2 >>"},
        {4, "<< /Type /Page /Parent 2 0 R >>"},
        {5, "<< /Type /Page /Parent 2 0 R >>"},
        {20, "<< /Nums [0 [12 0 R 13 0 R 14 0 R]] >>"}},
       true,
       true,
       "0: 11; ",
       10},
      // A single reference descends whatever its grouping type.
      {"root K Sect",
       {{11, "<< /S /Sect /P 10 0 R /K [12 0 R 13 0 R 14 0 R] >>"}},
       true,
       true,
       "0: 12; 1: 13; 2: 14; "},
      // A wrapper with a Pg ends the descent at its parent: the Document is the only kid,
      // on three pages, and with a ParentTree it cannot be split by its own page.
      {"wrapper with Pg",
       {{11, "<< /S /Document /P 10 0 R /Pg 3 0 R /K [12 0 R 13 0 R 14 0 R] >>"}},
       false,
       false,
       "",
       10},
      {"wrapper mixing MCIDs", {{11, "<< /S /Document /P 10 0 R /K [12 0 R 5 13 0 R 14 0 R] >>"}}, false, false},
      {"MCID without any Pg", {{13, "<< /S /P /P 11 0 R /K 0 >>"}}, false, false},
      {"pages 1 1 2",
       {{13, "<< /S /P /P 11 0 R /Pg 3 0 R /K 1 >>"},
        {14, "<< /S /P /P 11 0 R /Pg 4 0 R /K 1 >>"},
        {5, "<< /Type /Page /Parent 2 0 R >>"},
        {20, "<< /Nums [0 [12 0 R 13 0 R] 1 [null 14 0 R]] >>"}},
       true,
       true,
       "0: 12 13; 1: 14; "},
      {"pages 2 then 1", {{11, "<< /S /Document /P 10 0 R /K [13 0 R 12 0 R 14 0 R] >>"}}, false, false},
      {"element reached twice", {{11, "<< /S /Document /P 10 0 R /K [12 0 R 13 0 R 14 0 R 13 0 R] >>"}}, false, false},
      {"cycle with a ParentTree", {{12, "<< /S /P /P 11 0 R /Pg 3 0 R /K [0 11 0 R] >>"}}, false, false},
      {"cycle without a ParentTree",
       {{10, "<< /Type /StructTreeRoot /K 11 0 R >>"},
        {12, "<< /S /P /P 11 0 R /Pg 3 0 R /K [0 11 0 R] >>"},
        {3, "<< /Type /Page /Parent 2 0 R >>"},
        {4, "<< /Type /Page /Parent 2 0 R >>"},
        {5, "<< /Type /Page /Parent 2 0 R >>"},
        {20, ""}},
       true,
       false,
       "0: 12; 1: 13; 2: 14; "},
      {"P naming another element",
       {{13, "<< /S /P /P 12 0 R /Pg 4 0 R /K 0 >>"}},
       true,
       false,
       "0: 12; 1: 13; 2: 14; "},
      {"ID without IDTree",
       {{13, "<< /S /P /P 11 0 R /Pg 4 0 R /K 0 /ID (x) >>"}},
       true,
       false,
       "0: 12; 1: 13; 2: 14; "},
      {"ID with IDTree",
       {{13, "<< /S /P /P 11 0 R /Pg 4 0 R /K 0 /ID (x) >>"},
        {10, "<< /Type /StructTreeRoot /K 11 0 R /ParentTree 20 0 R /IDTree << /Names [(x) 13 0 R] >> >>"}},
       true,
       true,
       "0: 12; 1: 13; 2: 14; "},
      {"IDTree with a direct value",
       {{10, "<< /Type /StructTreeRoot /K 11 0 R /ParentTree 20 0 R /IDTree << /Names [(x) << /S /P >>] >> >>"}},
       true,
       false,
       "0: 12; 1: 13; 2: 14; "},
      {"attribute with Headers",
       {{13, "<< /S /TD /P 11 0 R /Pg 4 0 R /K 0 /A << /O /Table /Headers [(a)] >> >>"}},
       true,
       false,
       "0: 12; 1: 13; 2: 14; "},
      {"attribute of known keys",
       {{13, "<< /S /Figure /P 11 0 R /Pg 4 0 R /K 0 /A [<< /O /Layout /BBox [0 0 1 2.5] /Placement /Block >>] >>"}},
       true,
       true,
       "0: 12; 1: 13; 2: 14; "},
      {"BBox of three numbers",
       {{13, "<< /S /Figure /P 11 0 R /Pg 4 0 R /K 0 /A << /O /Layout /BBox [0 0 1] >> >>"}},
       true,
       false,
       "0: 12; 1: 13; 2: 14; "},
      {"Alt as a name", {{13, "<< /S /P /P 11 0 R /Pg 4 0 R /K 0 /Alt /x >>"}}, true, false, "0: 12; 1: 13; 2: 14; "},
      {"MCID out of range", {{13, "<< /S /P /P 11 0 R /Pg 4 0 R /K 1 >>"}}, true, false, "0: 12; 1: 13; 2: 14; "},
      {"two elements claim one MCID",
       {{13, "<< /S /P /P 11 0 R /Pg 3 0 R /K 0 >>"},
        {20, "<< /Nums [0 [12 0 R] 2 [14 0 R]] >>"},
        {4, "<< /Type /Page /Parent 2 0 R >>"}},
       true,
       false,
       "0: 12 13; 2: 14; "},
      {"ParentTree entry of another page",
       {{20, "<< /Nums [0 [12 0 R] 1 [13 0 R 12 0 R] 2 [14 0 R]] >>"}},
       true,
       false,
       "0: 12; 1: 13; 2: 14; "},
      {"Artifact of this page in the ParentTree",
       {{20, "<< /Nums [0 [12 0 R] 1 [13 0 R 30 0 R] 2 [14 0 R]] >>"}, {30, "<< /S /Artifact /Pg 4 0 R >>"}},
       true,
       true,
       "0: 12; 1: 13; 2: 14; "},
      {"ParentTreeNextKey equal to the largest key",
       {{10, "<< /Type /StructTreeRoot /K 11 0 R /ParentTree 20 0 R /ParentTreeNextKey 2 >>"}},
       true,
       false,
       "0: 12; 1: 13; 2: 14; "},
      {"StructTreeRoot with Namespaces",
       {{10, "<< /Type /StructTreeRoot /K 11 0 R /ParentTree 20 0 R /Namespaces [] >>"}},
       true,
       true,
       "0: 12; 1: 13; 2: 14; "},
      {"StructTreeRoot with Info",
       {{10, "<< /Type /StructTreeRoot /K 11 0 R /ParentTree 20 0 R /Info (x) >>"}},
       true,
       false,
       "0: 12; 1: 13; 2: 14; "},
      {"empty ClassMap",
       {{10, "<< /Type /StructTreeRoot /K 11 0 R /ParentTree 20 0 R /ClassMap << >> >>"}},
       true,
       false,
       "0: 12; 1: 13; 2: 14; "},
      {"two pages with one StructParents",
       {{4, "<< /Type /Page /Parent 2 0 R /StructParents 0 >>"}},
       true,
       false,
       "0: 12; 1: 13; 2: 14; "},
      {"page with Thumb",
       {{4, "<< /Type /Page /Parent 2 0 R /StructParents 1 /Thumb 7 >>"}},
       true,
       false,
       "0: 12; 1: 13; 2: 14; "},
      {"StructParents without ParentTree",
       {{10, "<< /Type /StructTreeRoot /K 11 0 R >>"}},
       true,
       false,
       "0: 12; 1: 13; 2: 14; "},
      {"non-empty Threads",
       {{1, "<< /Type /Catalog /Pages 2 0 R /StructTreeRoot 10 0 R /Threads [30 0 R] >>"}, {30, "<< >>"}},
       true,
       false,
       "0: 12; 1: 13; 2: 14; "},
      {"empty Threads",
       {{1, "<< /Type /Catalog /Pages 2 0 R /StructTreeRoot 10 0 R /Threads [] >>"}},
       true,
       true,
       "0: 12; 1: 13; 2: 14; "},
      {"page object twice",
       {{2, "<< /Type /Pages /Kids [3 0 R 4 0 R 5 0 R 5 0 R] /Count 4 >>"}},
       true,
       false,
       "0: 12; 1: 13; 3: 14; "},
  };
  for (const Case& c : cases) {
    // The expectations below do not stop the loop, so the row's name is what ties a failure to its
    // case.
    SCOPED_TRACE(c.name);
    PDFDocument doc = tagged(c.changes);
    StructureCensus census = census_structure_tree(doc);
    EXPECT_EQ(census.analysable, c.analysable);
    // The undo log answers as a copy of the seen set per kid would.
    StructureCensus copied = census_structure_tree(doc, CensusSeen::CopyPerKid);
    // Both ways of keeping the seen set are compared before refused trees are skipped, so they
    // must also agree on what to refuse.
    EXPECT_EQ(copied.analysable, census.analysable);
    EXPECT_EQ(by_page(copied), by_page(census));
    // The remaining fields carry no data for a refused tree, and the model must not be given such
    // a census.
    if (!census.analysable) continue;
    EXPECT_EQ(by_page(census), c.pages);
    EXPECT_EQ(census.container, c.container);
    EXPECT_EQ(model_structure_tree(doc, census).consistent, c.consistent);
  }
}

// A Sect spanning pages is split into shares. Its own walk met its paragraphs, so they
// are met again only because that walk left no trace behind.
TEST(StructureCensus, SplitsElementsThatSpanPages) {
  // Kind A: a Sect without Pg in a container of two kids, paragraphs on pages 1 and 2.
  PDFDocument a = tagged({{11, "<< /S /Document /P 10 0 R /K [15 0 R 14 0 R] >>"},
                          {15, "<< /S /Sect /P 11 0 R /K [12 0 R 13 0 R] >>"},
                          {12, "<< /S /P /P 15 0 R /Pg 3 0 R /K 0 >>"},
                          {13, "<< /S /P /P 15 0 R /Pg 4 0 R /K 0 >>"}});
  // The container is 11 with the kids 15 and 14. The walk of 15 finds pages 0 and 1, so 15 is cut
  // by its K entries: 12 goes to page 0 and 13 to page 1. Element 14 lies wholly on page 2 and
  // stays uncut.
  StructureCensus census = census_structure_tree(a);
  // This has to end the test on failure: the lines below read page 1's first entry and its parts,
  // which a refused census does not have.
  ASSERT_TRUE(census.analysable);
  EXPECT_EQ(by_page(census), "0: 15=A; 1: 15~A; 2: 14; ");
  EXPECT_EQ(by_page(census_structure_tree(a, CensusSeen::CopyPerKid)), by_page(census));
  // A share lists K entries as stored, so the paragraph appears as a reference and not as its
  // dictionary.
  EXPECT_EQ(object_text(PDFObject::array(*census.by_page.at(1)[0].parts)), "[13 0 R]");
  StructureModel model = model_structure_tree(a, census);
  // The ParentTree of the base still fits, because 12 and 13 keep their pages and MCIDs and only
  // their parent has changed to 15.
  EXPECT_TRUE(model.consistent);
  // The second share is examined under a key of its own, and its kids still name 15.
  ElementKey key = element_key(census.by_page.at(1)[0], 15, 1);
  // The sum is -17. Object numbers are unsigned, so a negative key cannot be taken for the number
  // of a real element.
  EXPECT_EQ(key.key, -15 - 1 - 1);
  EXPECT_EQ(key.object, 15u);
}

// Here the element has a Pg of its own, which gives its bare MCIDs their page, while a
// marked-content reference brings another. The K entries must run through the pages in ascending
// order: in the first document they lie on pages 0, 1, 0, in the second on 0, 0, 1. Both documents
// drop the ParentTree and the pages' StructParents, since an element with its own Pg is not split
// when there is a ParentTree.
TEST(StructureCensus, KindBSharesFollowPageOrder) {
  // The third entry goes back to page 1 after page 2: not analysable.
  PDFDocument b = tagged({{10, "<< /Type /StructTreeRoot /K 11 0 R >>"},
                          {11, "<< /S /Document /P 10 0 R /K [12 0 R] >>"},
                          {12, "<< /S /P /P 11 0 R /Pg 3 0 R /K [0 << /Type /MCR /Pg 4 0 R /MCID 0 >> 1] >>"},
                          {3, "<< /Type /Page /Parent 2 0 R >>"},
                          {4, "<< /Type /Page /Parent 2 0 R >>"},
                          {5, "<< /Type /Page /Parent 2 0 R >>"},
                          {20, ""}});
  EXPECT_FALSE(census_structure_tree(b).analysable);
  PDFDocument ok = tagged({{10, "<< /Type /StructTreeRoot /K 11 0 R >>"},
                           {11, "<< /S /Document /P 10 0 R /K [12 0 R] >>"},
                           {12, "<< /S /P /P 11 0 R /Pg 3 0 R /K [0 1 << /Type /MCR /Pg 4 0 R /MCID 0 >>] >>"},
                           {3, "<< /Type /Page /Parent 2 0 R >>"},
                           {4, "<< /Type /Page /Parent 2 0 R >>"},
                           {5, "<< /Type /Page /Parent 2 0 R >>"},
                           {20, ""}});
  StructureCensus census = census_structure_tree(ok);
  ASSERT_TRUE(census.analysable);
  // Both shares carry the number 12; only the one on the lowest page keeps the identity.
  EXPECT_EQ(by_page(census), "0: 12=B; 1: 12~B; ");
  EXPECT_EQ(by_page(census_structure_tree(ok, CensusSeen::CopyPerKid)), by_page(census));
  // The share of page 2 inherits that page; its marked-content reference becomes an MCID.
  auto share = materialise_census_entry(ok, census.by_page.at(1)[0], 4);
  ASSERT_TRUE(share);
  // Pg has to change from 3 to 4 along with the K entry, because a bare MCID says nothing of its
  // page. With the old Pg the 0 would point at content on the first page.
  EXPECT_EQ(object_text(PDFObject::dictionary(*share)), "<</S /P/P 11 0 R/Pg 4 0 R/K [0]>>");
  share = materialise_census_entry(ok, census.by_page.at(0)[0], 3);
  // The share on the element's own page keeps Pg 3 and its two MCIDs as they were.
  EXPECT_EQ(object_text(PDFObject::dictionary(*share)), "<</S /P/P 11 0 R/Pg 3 0 R/K [0 1]>>");
}

// Each of the three documents must be refused and must not exhaust the stack or run on without
// end.
TEST(StructureCensus, WalksAreBoundedAndIterative) {
  // Nesting deeper than the walk goes, and a K array past its limit.
  std::map<uint32_t, std::string> deep = {{12, "<< /S /P /P 11 0 R /Pg 3 0 R /K 100 0 R >>"}};
  // Objects 100 to 299 form a chain below 12: 100 has P 12 and K 101, 101 has P 100 and K 102, and
  // so on until 299 holds MCID 0. The parents are right at every step, so the nesting is the only
  // unusual thing.
  for (uint32_t i = 0; i < 200; ++i)
    deep[100 + i] = "<< /S /Span /P " + std::to_string(i == 0 ? 12 : 99 + i) + " 0 R /K " +
                    (i == 199 ? std::string("0") : std::to_string(101 + i) + " 0 R") + " >>";
  EXPECT_FALSE(census_structure_tree(tagged(deep)).analysable);
  std::string many = "[";
  // A limit raised above 100001 entries would need this count raised with it.
  for (int i = 0; i < 100001; ++i) many += "null ";
  EXPECT_FALSE(census_structure_tree(tagged({{12, "<< /S /P /P 11 0 R /Pg 3 0 R /K " + many + "] >>"}})).analysable);
  // Shared kid arrays, each naming the next twice: the walk gives up instead of doubling
  // at every level.
  std::map<uint32_t, std::string> shared = {{12, "<< /S /P /P 11 0 R /Pg 3 0 R /K 100 0 R >>"}};
  // Objects 100 to 199 are plain arrays, not elements, so the set of elements already met does not
  // stop the repeats. Each level doubles the paths: 101 is reached twice, 102 four times, and 199
  // would be reached 2^99 times by a walk that followed them all.
  for (uint32_t i = 0; i < 100; ++i)
    shared[100 + i] = i == 99 ? "[0 0]" : "[" + std::to_string(101 + i) + " 0 R " + std::to_string(101 + i) + " 0 R]";
  EXPECT_FALSE(census_structure_tree(tagged(shared)).analysable);
}

// Reads the number tree that starts at object `root` and returns "fails" or "count
// smallest..largest", such as "3 0..4". The catalog and its empty page tree are written over 900
// and 901, so a case must not use those numbers for its nodes.
std::string read_tree(std::map<uint32_t, std::string> objects, uint32_t root) {
  objects[900] = "<< /Type /Catalog /Pages 901 0 R >>";
  objects[901] = "<< /Type /Pages /Kids [] /Count 0 >>";
  PDFDocument doc = document_from(objects, "/Root 900 0 R");
  std::map<int64_t, PDFObject> out;
  std::set<uint32_t> visited;
  // Depth and entry limit keep their defaults, so no case here can fail on the number of entries.
  NumberTreeRead r = read_number_tree(doc, PDFObject::reference(root, 0), out, visited);
  // After a failure `out` may hold the entries read so far, so its size would mean nothing.
  if (!r.ok) return "fails";
  return std::to_string(out.size()) + " " + std::to_string(r.smallest) + ".." + std::to_string(r.largest);
}

TEST(ReadNumberTree, ChecksOrderShapeAndLimits) {
  struct Case {
    const char* name;
    std::map<uint32_t, std::string> objects;
    // An empty leaf at the root is accepted and leaves the range at its starting values, the
    // smallest key above the largest. A caller must therefore look at the count before using the
    // range. The same leaf below a node with Kids fails.
    const char* expected;
  } cases[] = {
      {"leaf", {{1, "<< /Nums [0 [] 3 << >> 4 5 0 R] >>"}, {5, "<< /S /x >>"}}, "3 0..4"},
      {"repeated key", {{1, "<< /Nums [0 [] 0 []] >>"}}, "fails"},
      {"decreasing", {{1, "<< /Nums [1 [] 0 []] >>"}}, "fails"},
      {"odd length", {{1, "<< /Nums [0 [] 1] >>"}}, "fails"},
      {"integer value", {{1, "<< /Nums [0 7] >>"}}, "fails"},
      {"string value", {{1, "<< /Nums [0 (x)] >>"}}, "fails"},
      {"both Nums and Kids", {{1, "<< /Nums [] /Kids [2 0 R] >>"}, {2, "<< /Nums [0 []] >>"}}, "fails"},
      {"unknown key", {{1, "<< /Nums [0 []] /Names [] >>"}}, "fails"},
      {"kids in order",
       {{1, "<< /Kids [2 0 R 3 0 R] >>"},
        {2, "<< /Nums [0 [] 4 []] /Limits [0 4] >>"},
        {3, "<< /Nums [5 [] 9 []] /Limits [5 9] >>"}},
       "4 0..9"},
      {"kids overlap",
       {{1, "<< /Kids [2 0 R 3 0 R] >>"}, {2, "<< /Nums [0 [] 4 []] >>"}, {3, "<< /Nums [3 [] 9 []] >>"}},
       "fails"},
      {"kid back to an ancestor", {{1, "<< /Kids [2 0 R] >>"}, {2, "<< /Kids [1 0 R] >>"}}, "fails"},
      {"Limits beyond the keys", {{1, "<< /Nums [0 [] 8 []] /Limits [0 9] >>"}}, "fails"},
      {"empty leaf with Limits", {{1, "<< /Nums [] /Limits [0 0] >>"}}, "fails"},
      {"empty leaf", {{1, "<< /Nums [] >>"}}, "0 9223372036854775807..-9223372036854775808"},
      {"empty kid", {{1, "<< /Kids [2 0 R] >>"}, {2, "<< /Nums [] >>"}}, "fails"},
      {"Limits of a node with kids",
       {{1, "<< /Kids [2 0 R] /Limits [1 2] >>"}, {2, "<< /Nums [1 [] 2 []] >>"}},
       "2 1..2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(read_tree(c.objects, 1), c.expected);
  }
  // 70 levels of single kids: deeper than 64 fails.
  std::map<uint32_t, std::string> deep;
  // Node i has i + 1 as its only kid, and the single leaf is 71.
  for (uint32_t i = 1; i <= 70; ++i) deep[i] = "<< /Kids [" + std::to_string(i + 1) + " 0 R] >>";
  deep[71] = "<< /Nums [0 []] >>";
  EXPECT_EQ(read_tree(deep, 1), "fails");
  // Starting at 20 the leaf is only 51 levels down and the read succeeds, which shows that the
  // chain is well formed and that the failure from 1 comes from its depth.
  EXPECT_EQ(read_tree(deep, 20), "1 0..0");
}

// Both the key and the kind of its value count: O must be a name, BBox must have four numbers, and
// Headers is refused even when its array is empty. An empty dictionary passes, as no key is
// required.
TEST(AttributeObject, KeysAndKinds) {
  struct Case {
    const char* text;
    bool ok;
  } cases[] = {
      {"<< >>", true},
      {"<< /O /Layout /Width 3 /Height 2.5 /LineHeight 1 /Placement /Inline >>", true},
      {"<< /O (Layout) >>", false},
      {"<< /O /Table /Headers [] >>", false},
      {"<< /BBox [0 0 1 1 1] >>", false},
      {"<< /Width /x >>", false},
      {"7", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // The text becomes object 1 and is passed as a reference, so the check has to resolve it
    // before looking at its kind. The catalog with an empty page tree only completes the document.
    PDFDocument d = document_from(
        {{1, c.text}, {900, "<< /Type /Catalog /Pages 901 0 R >>"}, {901, "<< /Type /Pages /Kids [] /Count 0 >>"}},
        "/Root 900 0 R");
    EXPECT_EQ(attribute_object_ok(d, PDFObject::reference(1, 0)), c.ok);
  }
}

// Three links must close on each other: element 13 names annotation 40 in its object reference, 40
// has StructParent 3, and key 3 of the ParentTree leads back to 13. The last row breaks only the
// third, with 12 under key 3.
TEST(StructureModel, AnnotationsAndTheirKeys) {
  // Page 2 holds a Link (object 40) in the tree through an object reference.
  auto with_annots = [](std::string annot, std::string extra_on_page = "", std::string more = "") {
    // Key 3 holds a plain reference where the page keys hold arrays, because an annotation belongs
    // to one element while a page has a slot for each MCID. With key 3 in use, ParentTreeNextKey
    // rises to 4.
    std::map<uint32_t, std::string> changes = {
        {4, "<< /Type /Page /Parent 2 0 R /StructParents 1 /Annots [40 0 R" + extra_on_page + "] >>"},
        {10, "<< /Type /StructTreeRoot /K 11 0 R /ParentTree 20 0 R /ParentTreeNextKey 4 >>"},
        {13, "<< /S /Link /P 11 0 R /Pg 4 0 R /K [0 << /Type /OBJR /Obj 40 0 R >>] >>"},
        {20, "<< /Nums [0 [12 0 R] 1 [13 0 R] 2 [14 0 R] 3 13 0 R] >>"},
        {40, annot},
    };
    // Object 41 serves two rows in different roles: the form field above the widget, and the popup
    // listed on the page beside 40.
    if (!more.empty()) changes[41] = more;
    // An annotation of page 3.
    changes[5] = "<< /Type /Page /Parent 2 0 R /StructParents 2 /Annots [42 0 R] >>";
    // It has no StructParent and is not in the tree, and the consistent rows show that this is
    // accepted. It also gives the popup row a Parent on another page.
    changes[42] = "<< /Subtype /Square /Rect [0 0 1 1] >>";
    return tagged(changes);
  };
  // What an annotation may hold depends on its subtype: a Launch action is refused on a Link but
  // accepted on a Widget, and a Dest is refused on a Text annotation. A URI action is accepted on
  // a Link, but not with a further key such as Next.
  struct Case {
    const char* name;
    PDFDocument doc;
    bool consistent;
  } cases[] = {
      {"link", with_annots("<< /Type /Annot /Subtype /Link /Rect [0 0 1 1] /StructParent 3 >>"), true},
      {"link with a URI action",
       with_annots("<< /Subtype /Link /Rect [0 0 1 1] /StructParent 3 /A << /S /URI /URI (x) >> >>"), true},
      {"link with Launch",
       with_annots("<< /Subtype /Link /Rect [0 0 1 1] /StructParent 3 /A << /S /Launch /F (x) >> >>"), false},
      {"URI action with a foreign key",
       with_annots("<< /Subtype /Link /Rect [0 0 1 1] /StructParent 3 /A << /S /URI /URI (x) /Next 7 >> >>"), false},
      {"text annotation with Dest", with_annots("<< /Subtype /Text /Rect [0 0 1 1] /StructParent 3 /Dest [3 0 R] >>"),
       false},
      {"widget with any action",
       with_annots("<< /Subtype /Widget /Rect [0 0 1 1] /StructParent 3 /FT /Btn /A << /S /Launch >> /Parent 41 0 R >>",
                   "", "<< /T (f) >>"),
       true},
      {"popup whose Parent is on another page",
       with_annots("<< /Subtype /Link /Rect [0 0 1 1] /StructParent 3 >>", " 41 0 R",
                   "<< /Subtype /Popup /Rect [0 0 1 1] /Parent 42 0 R >>"),
       false},
      {"StructParent taken by a page", with_annots("<< /Subtype /Link /Rect [0 0 1 1] /StructParent 1 >>"), false},
      {"OBJR whose StructParent names another element",
       tagged({{4, "<< /Type /Page /Parent 2 0 R /StructParents 1 /Annots [40 0 R] >>"},
               {10, "<< /Type /StructTreeRoot /K 11 0 R /ParentTree 20 0 R /ParentTreeNextKey 4 >>"},
               {13, "<< /S /Link /P 11 0 R /Pg 4 0 R /K [0 << /Type /OBJR /Obj 40 0 R >>] >>"},
               {20, "<< /Nums [0 [12 0 R] 1 [13 0 R] 2 [14 0 R] 3 12 0 R] >>"},
               {40, "<< /Subtype /Link /Rect [0 0 1 1] /StructParent 3 >>"}}),
       false},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    StructureCensus census = census_structure_tree(c.doc);
    // The rows differ in annotations and ParentTree values, which must not keep the census from
    // dividing the tree; the refusal has to come from the model.
    ASSERT_TRUE(census.analysable);
    StructureModel model = model_structure_tree(c.doc, census);
    EXPECT_EQ(model.consistent, c.consistent);
    if (!model.consistent) continue;
    EXPECT_EQ(model.page_keys.size(), 3u);
    ASSERT_EQ(model.annot_keys.count(3), 1u);
    // The page is an index and the annotation an object number: page index 1 is object 4, whose
    // Annots lists 40.
    EXPECT_EQ(model.annot_keys.at(3).page, 1u);
    EXPECT_EQ(model.annot_keys.at(3).annot_id, 40u);
    // The keys 0, 1 and 2 of the pages and key 3 of the annotation: this map holds both kinds,
    // while page_keys and annot_keys hold one each.
    EXPECT_EQ(model.parents.size(), 4u);
  }
}

TEST(CloneObjectArray, CopiesOrPassesAbsence) {
  // An absent array stays absent and does not become an empty one.
  EXPECT_FALSE(clone_object_array(std::nullopt));
  Array a = {PDFObject::integer(1), PDFObject::array({PDFObject::name("x")})};
  auto copy = clone_object_array(a);
  ASSERT_TRUE(copy);
  // The change is made inside the nested array, where a copy of the outer level alone could still
  // share its items; it would then print [1 [/x null]].
  a[1].array_items().push_back(PDFObject::null());
  EXPECT_EQ(object_text(PDFObject::array(*copy)), "[1 [/x]]");
}

}  // namespace
}  // namespace tarvik
