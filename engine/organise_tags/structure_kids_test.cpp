/*
 * Exercises the structure kid helpers on small documents written as object text, comparing the
 * serialised objects afterwards. Pruning edits a document in place, so the tests check both the
 * returned value and the stored objects, and use a new `visited` set for each separate run. Depth
 * and sharing are tested with generated chains whose sizes lie on either side of the limit or
 * would make a naive walk explode.
 */
#include "organise_tags/structure_kids.h"

#include <gtest/gtest.h>

#include <string>

#include "testing/objects.h"

namespace tarvik {
namespace {

using testing::document_from;
using testing::object_text;

// Object 1 is overwritten with the catalog, so tests number their own objects from elsewhere.
PDFDocument doc_with(std::map<uint32_t, std::string> objects) {
  objects[1] = "<< /Type /Catalog >>";
  return document_from(objects);
}

// Dereferences without a check: `n` must exist and be a dictionary.
const Dict& entries_of(const PDFDocument& doc, uint32_t n) { return *doc.get(n)->entries(); }

// Objects 11 and 15 show S overruling MCID and Obj when Type is absent; 13 and 17 show that an
// empty dictionary and a null MCID count as neither kind.
TEST(StructureKids, ReferenceKinds) {
  PDFDocument doc = doc_with({{10, "<< /Type /MCR /MCID 1 >>"},
                              {11, "<< /S /P /MCID 1 >>"},
                              {12, "<< /MCID 3 >>"},
                              {13, "<< >>"},
                              {14, "<< /Type /OBJR /Obj 5 0 R >>"},
                              {15, "<< /S /Link /Obj 5 0 R >>"},
                              {16, "<< /Obj 5 0 R >>"},
                              {17, "<< /MCID null >>"},
                              {18, "<< /Obj 6 0 R >>"},  // 6 is missing: reads as null
                              {5, "<< /Subtype /Link >>"}});
  struct Case {
    uint32_t object;
    bool mcr, objr;
  } cases[] = {{10, true, false},  {11, false, false}, {12, true, false},  {13, false, false}, {14, false, true},
               {15, false, false}, {16, false, true},  {17, false, false}, {18, false, false}};
  for (const Case& c : cases) {
    EXPECT_EQ(is_mcr(doc.objects, entries_of(doc, c.object)), c.mcr) << c.object;
    EXPECT_EQ(is_objr(doc.objects, entries_of(doc, c.object)), c.objr) << c.object;
  }
}

TEST(StructureKids, PruneObjectReferencesAndRefs) {
  // Object 12 is never defined: pruning compares the number in Obj with `kept` and does not need
  // the target. Object 23 exists but is left out of the reachable set below, so it should vanish
  // from both Ref arrays.
  PDFDocument doc = doc_with({{20, "<< /S /P /K [<< /Type /OBJR /Obj 12 0 R /Pg 3 0 R >> 5] >>"},
                              {21, "<< /S /P /Ref [22 0 R 23 0 R] /K 24 0 R >>"},
                              {22, "<< /S /P >>"},
                              {23, "<< /S /P >>"},
                              {24, "<< /Type /OBJR /Obj 12 0 R >>"},
                              {25, "<< /S /P /Ref [23 0 R] >>"}});
  std::set<uint32_t> visited;
  auto kids = PDFObject::array({PDFObject::reference(20), PDFObject::reference(21), PDFObject::reference(25)});
  auto r = prune_structure_kids(doc, kids, {20, 21, 22, 25}, {}, visited);
  ASSERT_TRUE(r);
  EXPECT_EQ(object_text(*r), "[20 0 R 21 0 R 25 0 R]");
  // The direct object reference goes and the marked-content number 5 stays, leaving the array one
  // item shorter.
  EXPECT_EQ(object_text(*doc.get(20)), "<</S /P/K [5]>>");
  // One Ref left; K an object reference to something not kept: removed.
  EXPECT_EQ(object_text(*doc.get(21)), "<</S /P/Ref [22 0 R]>>");
  // Its only Ref target was unreachable, so the whole entry disappears rather than leaving an
  // empty array.
  EXPECT_EQ(object_text(*doc.get(25)), "<</S /P>>");

  // A second document is needed because the first has already been rewritten. With 12 in `kept`,
  // the same K comes through unchanged.
  PDFDocument again = doc_with({{20, "<< /S /P /K [<< /Type /OBJR /Obj 12 0 R >> 5] >>"}});
  std::set<uint32_t> v2;
  prune_structure_kids(again, PDFObject::reference(20), {20}, {12}, v2);
  EXPECT_EQ(object_text(*again.get(20)), "<</S /P/K [<</Type /OBJR/Obj 12 0 R>> 5]>>");

  // An object reference as the value itself is dropped; an integer passes unchanged.
  std::set<uint32_t> v3;
  EXPECT_FALSE(prune_structure_kids(doc, PDFObject::reference(24), {}, {}, v3));
  EXPECT_EQ(object_text(*prune_structure_kids(doc, PDFObject::integer(4), {}, {}, v3)), "4");
}

// Elements 30 and 32 share kid 31. It is rewritten under 30; when 32 reaches it, the number is
// already in `visited` and the reference is kept as it is.
TEST(StructureKids, SharedElementsAreRewrittenOnce) {
  PDFDocument doc = doc_with({{30, "<< /S /Sect /K [31 0 R] >>"},
                              {32, "<< /S /Sect /K [31 0 R] >>"},
                              {31, "<< /S /P /K [<< /Type /OBJR /Obj 12 0 R >>] >>"}});
  std::set<uint32_t> reachable;
  auto kids = PDFObject::array({PDFObject::reference(30), PDFObject::reference(32)});
  collect_structure_elements(doc, kids, reachable);
  EXPECT_EQ(reachable, (std::set<uint32_t>{30, 31, 32}));
  std::set<uint32_t> visited;
  prune_structure_kids(doc, kids, reachable, {}, visited);
  EXPECT_EQ(object_text(*doc.get(31)), "<</S /P/K []>>");  // emptied, and kept
  EXPECT_EQ(object_text(*doc.get(30)), "<</S /Sect/K [31 0 R]>>");
  EXPECT_EQ(object_text(*doc.get(32)), "<</S /Sect/K [31 0 R]>>");
  // Only objects reached by reference have numbers to record; the direct K arrays and the object
  // reference inside 31 leave no trace.
  EXPECT_EQ(visited, (std::set<uint32_t>{30, 31, 32}));
}

TEST(StructureKids, DeepTreesStopAtTheirDepth) {
  // 200 elements, each the K of the one before: levels 0 to 128 are walked.
  std::map<uint32_t, std::string> objects;
  // The last element, 1199, gets no K, which ends the chain.
  for (uint32_t i = 0; i < 200; ++i)
    objects[1000 + i] = "<< /S /Div" + (i < 199 ? " /K " + std::to_string(1001 + i) + " 0 R" : std::string()) + " >>";
  PDFDocument doc = doc_with(objects);
  std::set<uint32_t> reachable;
  collect_structure_elements(doc, PDFObject::reference(1000), reachable);
  // Depth starts at 0 for object 1000, so depth 128 is object 1128 and the count is 129.
  EXPECT_EQ(reachable.size(), kMaxStructureDepth + 1);
  EXPECT_TRUE(reachable.count(1128) && !reachable.count(1129));
  std::set<uint32_t> visited;
  prune_structure_kids(doc, PDFObject::reference(1000), reachable, {}, visited);
  // Pruning stops at the same level as collection: the K of 1128 lies at depth 129 and is returned
  // untouched.
  EXPECT_EQ(visited.size(), kMaxStructureDepth + 1);

  // Kid arrays naming the next level twice over, 100 levels deep: walked once each.
  std::map<uint32_t, std::string> arrays;
  // Without the once-only rule there would be 2^100 paths to object 2100. It sits at depth 100,
  // inside the limit, so the depth check alone would not end the walk in time.
  for (uint32_t i = 0; i < 100; ++i)
    arrays[2000 + i] = "[" + std::to_string(2001 + i) + " 0 R " + std::to_string(2001 + i) + " 0 R]";
  arrays[2100] = "<< /S /P >>";
  PDFDocument shared = doc_with(arrays);
  std::set<uint32_t> found, walked;
  collect_structure_elements(shared, PDFObject::reference(2000), found);
  // The arrays are absent from the result: they are tracked separately and are not elements.
  EXPECT_EQ(found, (std::set<uint32_t>{2100}));
  auto pruned = prune_structure_kids(shared, PDFObject::reference(2000), found, {}, walked);
  ASSERT_TRUE(pruned);
  // Walking once does not merge duplicates; both references remain in the array.
  EXPECT_EQ(object_text(*shared.get(2099)), "[2100 0 R 2100 0 R]");
}

TEST(StructureKids, FlattenAndGraft) {
  PDFDocument doc = doc_with({{40, "<< /Type /MCR /MCID 4 /Pg 3 0 R >>"}, {41, "<< /S /P >>"}, {42, "<< /S /Span >>"}});
  // Covers a full reference, one without an MCID, a plain number, an element and an untyped
  // dictionary with an MCID. Only the first is turned into a number.
  Array kids = {PDFObject::reference(40), PDFObject::dictionary({DictEntry{"Type", PDFObject::name("MCR")}}),
                PDFObject::integer(7), PDFObject::reference(41),
                PDFObject::dictionary({DictEntry{"MCID", PDFObject::integer(2)}})};
  EXPECT_EQ(object_text(PDFObject::array(flatten_mcr_kids(kids, true, doc))),
            "[4 <</Type /MCR>> 7 41 0 R <</MCID 2>>]");
  EXPECT_EQ(object_text(PDFObject::array(flatten_mcr_kids(kids, false, doc))),
            "[40 0 R <</Type /MCR>> 7 41 0 R <</MCID 2>>]");

  PDFDocument out = new_document();
  // Presets 41 as already copied to 77. The result must use that mapping even though `out` has no
  // object 77, while 42 is really copied and found under its new number.
  PDFGraftMap graft{{41, 77}};
  Array copied =
      graft_object_list({PDFObject::reference(41), PDFObject::reference(42), PDFObject::integer(1)}, graft, out, doc);
  EXPECT_EQ(object_text(copied[0]), "77 0 R");
  EXPECT_EQ(object_text(*out.get(copied[1].ref().num)), "<</S /Span>>");
  EXPECT_EQ(object_text(copied[2]), "1");
}

}  // namespace
}  // namespace tarvik
