/*
 * Checks the page functions on small documents assembled in memory, without parsing. The builders
 * make object 1 the catalog and object 2 the root of the page tree, and the tests then edit
 * entries to set up their cases. Expected values pin limits at their edges and the points where
 * similar functions disagree, such as page_geometry and page_view_box. The last test calls
 * walk_page_nodes itself, on a tree rooted at object 0 with no catalog.
 */
#include "page/page.h"

#include <gtest/gtest.h>

namespace tarvik {
namespace {

PDFObject dict(std::initializer_list<std::pair<const char*, PDFObject>> entries) {
  Dict d;
  for (const auto& [k, v] : entries) dict_set(d, k, v);
  return PDFObject::dictionary(std::move(d));
}
PDFObject nums(std::initializer_list<double> v) { return number_array_object(v); }
PDFObject ref(uint32_t n) { return PDFObject::reference(n); }
PDFObject name(const char* n) { return PDFObject::name(n); }
// The stream's dictionary is empty, so no filter applies and decoding gives back the text itself.
PDFObject content(const char* text) {
  std::string s(text);
  return PDFObject::stream({}, StreamData(Bytes(s.begin(), s.end())));
}

// Catalog 1, root Pages 2 with the given extra entries, page 3 with its own entries.
PDFDocument one_page(std::initializer_list<std::pair<const char*, PDFObject>> page,
                     std::initializer_list<std::pair<const char*, PDFObject>> parent = {}) {
  PDFDocument doc;
  insert_object(doc, 1, dict({{"Type", name("Catalog")}, {"Pages", ref(2)}}));
  PDFObject pages =
      dict({{"Type", name("Pages")}, {"Kids", PDFObject::array({ref(3)})}, {"Count", PDFObject::integer(1)}});
  for (const auto& [k, v] : parent) dict_set(*pages.entries(), k, v);
  insert_object(doc, 2, pages);
  PDFObject p = dict({{"Type", name("Page")}, {"Parent", ref(2)}});
  // Runs after the defaults, so a case can override them: the Parent loop case replaces the
  // reference to 2 with one to 3.
  for (const auto& [k, v] : page) dict_set(*p.entries(), k, v);
  insert_object(doc, 3, p);
  dict_set(doc.trailer, "Root", ref(1));
  return doc;
}

std::string box_text(const Rect& r) {
  char buf[128];
  std::snprintf(buf, sizeof buf, "%g %g %g %g", r.x0, r.y0, r.x1, r.y1);
  return buf;
}

// Each case gives the box expected from page_geometry, the one from page_view_box, and the
// rotation both must report. The two boxes differ only in the case with a CropBox and no MediaBox,
// where page_view_box ignores the crop.
TEST(PageGeometry, BoxesAndRotation) {
  struct Case {
    PDFDocument doc;
    const char* geometry;
    const char* view;
    int64_t rotation;
  };
  // A second list in a case goes to the parent node, so its values reach the page by inheritance.
  // Zero-width and corner-swapped MediaBoxes fall back to the default box, and a CropBox wholly
  // outside the MediaBox is ignored.
  Case cases[] = {
      {one_page({}), "0 0 612 792", "0 0 612 792", 0},
      {one_page({{"MediaBox", nums({0, 0, 0, 792})}}), "0 0 612 792", "0 0 612 792", 0},
      {one_page({{"MediaBox", nums({612, 792, 0, 0})}}), "0 0 612 792", "0 0 612 792", 0},
      {one_page({{"CropBox", nums({0, 0, 300, 300})}}), "0 0 300 300", "0 0 612 792", 0},
      {one_page({{"MediaBox", nums({0, 0, 200, 200})}, {"CropBox", nums({300, 300, 400, 400})}}), "0 0 200 200",
       "0 0 200 200", 0},
      {one_page({{"MediaBox", nums({0, 0, 200, 200})}, {"CropBox", nums({50, 50, 400, 400})}}), "50 50 200 200",
       "50 50 200 200", 0},
      {one_page({}, {{"MediaBox", nums({0, 0, 100, 50})}, {"Rotate", PDFObject::integer(90)}}), "0 0 100 50",
       "0 0 100 50", 90},
      {one_page({{"Rotate", PDFObject::integer(-90)}}), "0 0 612 792", "0 0 612 792", 270},
      {one_page({{"Rotate", PDFObject::integer(450)}}), "0 0 612 792", "0 0 612 792", 90},
      {one_page({{"Rotate", PDFObject::integer(45)}}), "0 0 612 792", "0 0 612 792", 45},
      {one_page({{"Rotate", PDFObject::real(90.7)}}), "0 0 612 792", "0 0 612 792", 90},
      {one_page({{"Rotate", PDFObject::name("x")}}), "0 0 612 792", "0 0 612 792", 0},
      // A box whose elements are not numbers: array_to_rect reads them as 0, read_rect refuses.
      {one_page({{"MediaBox", PDFObject::array({PDFObject::integer(0), PDFObject::integer(0), PDFObject::integer(500),
                                                PDFObject::string("x")})}}),
       "0 0 612 792", "0 0 612 792", 0},
      // Each key from its own level: a reference to nothing is no value and is inherited.
      {one_page({{"MediaBox", ref(99)}, {"Rotate", PDFObject::integer(180)}}, {{"MediaBox", nums({0, 0, 400, 400})},
                                                                               {"CropBox", nums({10, 10, 300, 300})},
                                                                               {"Rotate", PDFObject::integer(90)}}),
       "10 10 300 300", "10 10 300 300", 180},
      // A Parent loop ends the walk for every key alike.
      {one_page({{"Parent", ref(3)}}, {{"MediaBox", nums({0, 0, 400, 400})}}), "0 0 612 792", "0 0 612 792", 0},
  };
  for (auto& c : cases) {
    PageBox g = page_geometry(c.doc.objects, *c.doc.get(3)->entries());
    EXPECT_EQ(box_text(g.box), c.geometry);
    EXPECT_EQ(g.rotation, c.rotation);
    PageGeometry v = page_view_box(c.doc.objects, 3);
    EXPECT_EQ(box_text(v.box), c.view);
    EXPECT_EQ(v.rotation, c.rotation);
    EXPECT_EQ(v.page, 3u);
  }
}

TEST(PageResources, InheritanceAndMerging) {
  // Object 9 is not inserted: the test looks only at the names in the dictionaries, so the font
  // references need no target.
  PDFDocument inherit_all = one_page({}, {{"Resources", dict({{"Font", dict({{"F1", ref(9)}})}})}});
  auto r1 = page_resources(inherit_all.objects, *inherit_all.get(3)->entries());
  ASSERT_TRUE(r1.has_value());
  EXPECT_NE(dict_lookup(*r1, "Font"), nullptr);

  PDFDocument missing_font = one_page({{"Resources", dict({{"XObject", dict({})}})}},
                                      {{"Resources", dict({{"Font", dict({{"F1", ref(9)}})}})}});
  auto r2 = page_resources(missing_font.objects, *missing_font.get(3)->entries());
  ASSERT_TRUE(r2.has_value());
  EXPECT_NE(dict_lookup(*r2, "Font"), nullptr);

  // The page keeps its own F1 and gains the parent's F2; the font dictionary is a reference.
  PDFDocument merge = one_page({{"Resources", dict({{"Font", ref(20)}})}},
                               {{"Resources", dict({{"Font", dict({{"F1", ref(8)}, {"F2", ref(9)}})},
                                                    {"ProcSet", PDFObject::array({name("PDF")})}})}});
  // The page's Font is a reference to this object. The merge has to copy it before adding F2,
  // since writing through the reference would change object 20.
  insert_object(merge, 20, dict({{"F1", ref(7)}}));
  auto r3 = page_resources(merge.objects, *merge.get(3)->entries());
  ASSERT_TRUE(r3.has_value());
  const Dict& fonts = *resolve(merge.objects, *dict_lookup(*r3, "Font")).entries();
  EXPECT_EQ(dict_lookup(fonts, "F1")->ref().num, 7u);
  EXPECT_EQ(dict_lookup(fonts, "F2")->ref().num, 9u);
  EXPECT_EQ(dict_lookup(*r3, "ProcSet"), nullptr);                   // arrays are not inherited this way
  EXPECT_EQ(dict_lookup(*merge.get(20)->entries(), "F2"), nullptr);  // the document is unchanged

  // A Resources entry that is not a dictionary blocks inheritance; the parent's is not used
  // instead.
  PDFDocument none = one_page({{"Resources", PDFObject::integer(3)}}, {{"Resources", dict({})}});
  EXPECT_FALSE(page_resources(none.objects, *none.get(3)->entries()).has_value());
}

TEST(PageContents, JoiningAndLimits) {
  PDFDocument doc = one_page({});
  insert_object(doc, 10, content("q"));
  insert_object(doc, 11, content("Q"));
  // Replaces Contents on the same page each time, so the cases share one document and its streams.
  // The page's entries are fetched again after each edit, not held across it.
  auto contents_of = [&](PDFObject c) {
    set_object_entry(doc, 3, "Contents", std::move(c));
    return page_contents(doc, *doc.get(3)->entries());
  };
  auto two = contents_of(PDFObject::array({ref(10), ref(11)}));
  ASSERT_TRUE(two.ok());
  EXPECT_EQ(std::string(two->begin(), two->end()), "q\nQ\n");
  auto one = contents_of(ref(10));
  ASSERT_TRUE(one.ok());
  EXPECT_EQ(std::string(one->begin(), one->end()), "q");
  EXPECT_TRUE(contents_of(PDFObject::integer(5))->empty());

  Array eight(8, ref(10)), nine(9, ref(10));
  EXPECT_TRUE(contents_of(PDFObject::array(eight)).ok());
  auto too_many_uses = contents_of(PDFObject::array(nine));
  ASSERT_FALSE(too_many_uses.ok());
  EXPECT_EQ(too_many_uses.error(), kTooMuchContent);

  Array parts;
  // Distinct objects, so only the number of parts can reach its limit, not the uses of one object.
  for (uint32_t i = 0; i < 1025; ++i) {
    insert_object(doc, 100 + i, content("n"));
    parts.push_back(ref(100 + i));
  }
  Array ok_parts(parts.begin(), parts.begin() + 1024);
  EXPECT_TRUE(contents_of(PDFObject::array(ok_parts)).ok());
  EXPECT_FALSE(contents_of(PDFObject::array(parts)).ok());
  EXPECT_EQ(page_contents_of(doc, 999).size(), 0u);
}

// Pages 2 (root) -> kids; pages are objects 10.. .
PDFDocument tree(int pages, int64_t count) {
  // `count` is written as given even when it disagrees with the number of kids, which the count
  // tests depend on. Numbers 3 to 9 stay free for nodes a test adds.
  PDFDocument doc;
  insert_object(doc, 1, dict({{"Type", name("Catalog")}, {"Pages", ref(2)}}));
  Array kids;
  for (int i = 0; i < pages; ++i) {
    insert_object(doc, 10 + i, dict({{"Type", name("Page")}, {"Parent", ref(2)}}));
    kids.push_back(ref(10 + i));
  }
  insert_object(
      doc, 2, dict({{"Type", name("Pages")}, {"Kids", PDFObject::array(kids)}, {"Count", PDFObject::integer(count)}}));
  dict_set(doc.trailer, "Root", ref(1));
  return doc;
}

TEST(PageLists, CountsAndTrustedCount) {
  PDFDocument five_of_three = tree(3, 5);
  EXPECT_EQ(count_pages(five_of_three).value(), 5u);  // 5 is below the object bound: trusted
  // The walk finds 3 pages where a plausible Count says 5, so the tree is reported as damaged.
  EXPECT_FALSE(page_refs_checked(five_of_three).ok());
  EXPECT_EQ(collect_page_refs(five_of_three).size(), 3u);
  // For a recovered document count_pages walks the tree, and page_refs_checked no longer compares
  // the result with Count.
  five_of_three.recovered = true;
  EXPECT_EQ(count_pages(five_of_three).value(), 3u);
  EXPECT_TRUE(page_refs_checked(five_of_three).ok());

  PDFDocument huge = tree(3, 1000000);  // not below the object bound: walked
  EXPECT_EQ(count_pages(huge).value(), 3u);
  EXPECT_TRUE(page_refs_checked(huge).ok());

  // A fractional Count is a failure. A missing one makes count_pages answer 0, although page_refs
  // still lists the three pages.
  PDFDocument frac = tree(3, 0);
  set_object_entry(frac, 2, "Count", PDFObject::real(2.5));
  EXPECT_EQ(count_pages(frac).error().message, kInvalidPageCount);
  EXPECT_EQ(count_pages(frac).error().code, FailureCode::Damaged);
  remove_object_entry(frac, 2, "Count");
  EXPECT_EQ(count_pages(frac).value(), 0u);
  EXPECT_EQ(page_refs(frac).value(), (std::vector<uint32_t>{10, 11, 12}));
}

TEST(PageLists, CyclesDepthAndTypelessLeaves) {
  PDFDocument cyc = tree(2, 2);
  // An intermediate node whose kids include the root again.
  insert_object(cyc, 5, dict({{"Type", name("Pages")}, {"Kids", PDFObject::array({ref(2), ref(11)})}}));
  // The walk meets page 10, then node 5. Its kid 2 is still on the ancestor path and is skipped,
  // and 11 follows, which gives 10, 11.
  set_object_entry(cyc, 2, "Kids", PDFObject::array({ref(10), ref(5)}));
  EXPECT_EQ(collect_page_refs(cyc), (std::vector<uint32_t>{10, 11}));
  EXPECT_EQ(page_refs(cyc).value(), (std::vector<uint32_t>{10, 11}));

  // Builds `depth` nested Pages nodes from object 2 on, with a Page below the last. For 256 the
  // nodes are objects 2 to 257 and the page, object 258, sits at depth 256, the last one page_refs
  // accepts.
  auto chain = [](int depth) {
    PDFDocument doc;
    insert_object(doc, 1, dict({{"Type", name("Catalog")}, {"Pages", ref(2)}}));
    for (int i = 0; i < depth; ++i)
      insert_object(doc, 2 + i, dict({{"Type", name("Pages")}, {"Kids", PDFObject::array({ref(3 + i)})}}));
    insert_object(doc, 2 + depth, dict({{"Type", name("Page")}}));
    dict_set(doc.trailer, "Root", ref(1));
    return doc;
  };
  PDFDocument at256 = chain(256), at257 = chain(257), at1025 = chain(1025);
  EXPECT_EQ(page_refs(at256).value().size(), 1u);
  EXPECT_EQ(page_refs(at257).error().message, kDamagedPageTree);
  EXPECT_EQ(page_refs(at257).error().code, FailureCode::Damaged);
  EXPECT_EQ(collect_page_refs(at257).size(), 1u);
  EXPECT_TRUE(collect_page_refs(at1025).empty());

  // A node without a Type but with a MediaBox is a page; strictly only when it is not null.
  PDFDocument typeless = tree(1, 2);
  insert_object(typeless, 20, dict({{"MediaBox", nums({0, 0, 1, 1})}}));
  insert_object(typeless, 21, dict({{"MediaBox", ref(99)}}));
  set_object_entry(typeless, 2, "Kids", PDFObject::array({ref(10), ref(20), ref(21)}));
  // Object 21 counts here because its MediaBox entry is present, and drops out of page_refs
  // because that entry refers to nothing.
  EXPECT_EQ(collect_page_refs(typeless), (std::vector<uint32_t>{10, 20, 21}));
  EXPECT_EQ(page_refs(typeless).value(), (std::vector<uint32_t>{10, 20}));
}

// The page lists and the job frame read a cycle through object 0 differently: here the
// reference guards the ancestor path; the frame takes `0 0 R` as a direct node and walks
// the cycle until the node bound stops it.
TEST(PageTreeWalk, ObjectZeroOnThePath) {
  PDFDocument doc;
  insert_object(doc, 0, dict({{"Type", name("Pages")}, {"Kids", PDFObject::array({ref(3), ref(0)})}}));
  insert_object(doc, 3, dict({{"Type", name("Page")}}));
  std::vector<PageNode> pages;
  std::set<uint32_t> path;
  uint64_t nodes = 0;
  // The second kid is found on the path and skipped, so the walk completes with one page. Popping
  // the frame of object 0 takes its number off again and leaves the path empty.
  EXPECT_TRUE(walk_page_nodes(doc.objects, ref(0), 0, PageTreeWalk{}, path, nodes, pages));
  EXPECT_EQ(pages.size(), 1u);
  EXPECT_TRUE(path.empty());
  pages.clear();
  // The walk adds to `nodes` and `pages` without resetting them, so a second run has to start them
  // afresh.
  nodes = 0;
  EXPECT_FALSE(
      walk_page_nodes(doc.objects, ref(0), 0, PageTreeWalk{.object_zero_as_direct = true}, path, nodes, pages));
  // Object 0 is entered at depths 0 to 256, with its page one level below each time. The pages at
  // depths 1 to 256 are kept, and the visit at 257 stops the walk.
  EXPECT_EQ(pages.size(), 256u);  // one per level until the depth bound
}

}  // namespace
}  // namespace tarvik
