/*
 * Checks the document operations on small documents built in memory: object numbering, the dirty
 * flag and source span of an entry, graph copies, name-tree walks and reachability. Most
 * expectations pin exact object numbers, so they depend on the order in which each test inserts
 * objects and on the order of the keys in its dictionaries. Changing either shifts the numbers
 * expected further down. Two tests also run over a million linked objects, which holds the copy
 * and the tree walk to an explicit work list in place of recursion.
 */
#include "model/document.h"

#include <gtest/gtest.h>

namespace tarvik {
namespace {

// Entries keep the order given, which the copy tests rely on for numbering. Because dict_set drops
// a Null value, a key listed with a default PDFObject does not appear in the result at all.
PDFObject dict(std::initializer_list<std::pair<const char*, PDFObject>> entries) {
  Dict d;
  for (const auto& [k, v] : entries) dict_set(d, k, v);
  return PDFObject::dictionary(std::move(d));
}

TEST(Document, NewDocumentAndNumbering) {
  PDFDocument doc = new_document();
  ASSERT_NE(doc.get(1), nullptr);
  ASSERT_NE(doc.get(2), nullptr);
  EXPECT_EQ(dict_get_name(doc.objects, *doc.get(1)->entries(), "Type"), "Pages");
  EXPECT_EQ(doc.get(1)->entries()->at(1).key, "Kids");
  EXPECT_EQ(doc.get(2)->entries()->at(1).key, "Pages");
  EXPECT_TRUE(doc.objects.at(1).dirty);
  EXPECT_EQ(root_object_number(doc.trailer), 2u);
  ASSERT_NE(catalog_dict(doc), nullptr);
  // The count is one past the highest counted number, so objects 1 and 2 give 3.
  EXPECT_EQ(count_objects(doc), 3u);
  EXPECT_EQ(add_object(doc, PDFObject::integer(1)).ref().num, 3u);

  PDFDocument a = new_document();
  insert_object(a, 10, PDFObject::integer(1));
  EXPECT_EQ(add_object(a, PDFObject()).ref().num, 11u);
  PDFDocument b = new_document();
  // Inserting at a number in use replaces the whole object: the catalog's old entries are gone,
  // not merged, and the next number stays 3 because 2 was already below it.
  insert_object(b, 2, dict({{"Type", PDFObject::name("Catalog")}}));
  EXPECT_EQ(b.next_object_number, 3u);
  EXPECT_EQ(b.get(2)->entries()->size(), 1u);

  // Numbers of cross-reference and object streams are never handed out, at the end of the
  // numbers either: the writer leaves them out, and whatever was stored there would be lost.
  PDFDocument c = new_document();
  // Numbering would continue at 3. It passes 3 and 4 to give 5, then passes 6 to give 7.
  c.xref_stream_numbers = {3, 4, 6};
  EXPECT_EQ(add_object(c, PDFObject::integer(1)).ref().num, 5u);
  EXPECT_EQ(add_object(c, PDFObject::integer(2)).ref().num, 7u);
  EXPECT_EQ(c.next_object_number, 8u);
  // With the top number itself reserved there is nothing left above, so the search starts again
  // from below: 1, 2, 5 and 7 hold objects, 3, 4 and 6 are reserved, and 8 is the first free one.
  c.xref_stream_numbers.insert(UINT32_MAX);
  c.next_object_number = UINT32_MAX;
  EXPECT_EQ(add_object(c, PDFObject::integer(3)).ref().num, 8u);
}

TEST(Document, TakingForChangeDropsTheSpan) {
  PDFDocument doc;
  auto buf = std::make_shared<const Bytes>(Bytes(20, ' '));
  // An object that comes with a span starts clean and keeps its generation. The span stands for
  // the object's bytes in the file, so it may last only while the object is unchanged.
  insert_parsed_object(doc, 4, 2, dict({{"A", PDFObject::integer(1)}}), SourceSpan{buf, 0, 10});
  EXPECT_FALSE(doc.objects.at(4).dirty);
  EXPECT_EQ(doc.objects.at(4).generation, 2);
  EXPECT_EQ(doc.next_object_number, 5u);
  ASSERT_NE(get_object_mut(doc, 4), nullptr);  // nothing changed, yet the span goes
  EXPECT_TRUE(doc.objects.at(4).dirty);
  EXPECT_FALSE(doc.objects.at(4).source.has_value());
  EXPECT_EQ(get_object_mut(doc, 99), nullptr);

  set_object_entry(doc, 4, "B", PDFObject::integer(2));
  remove_object_entry(doc, 4, "A");
  EXPECT_EQ(doc.get(4)->entries()->size(), 1u);
  EXPECT_EQ(doc.get(4)->entries()->at(0).key, "B");
  set_object_entry(doc, 77, "B", PDFObject::integer(2));  // missing: dropped
  EXPECT_EQ(doc.get(77), nullptr);

  // Both location tables get a record for object 4, so that the deletion has something to clear. A
  // record left behind would still give a place in the file for an object that is gone.
  doc.xref_offsets[4] = 100;
  doc.objstm_locations[4] = ObjStmLocation{9, 0};
  delete_object(doc, 4);
  EXPECT_EQ(doc.get(4), nullptr);
  EXPECT_TRUE(doc.xref_offsets.empty());
  EXPECT_TRUE(doc.objstm_locations.empty());
}

TEST(Document, CountObjectsSkipsNullAndStructureStreams) {
  PDFDocument doc = new_document();
  // Object 7 is the highest number but is listed as a structural stream, and 6 is Null, so the
  // count stays at 3 as for objects 1 and 2 alone.
  insert_object(doc, 7, PDFObject::stream({}, StreamData()));
  doc.xref_stream_numbers.insert(7);
  insert_object(doc, 6, PDFObject());
  EXPECT_EQ(count_objects(doc), 3u);
  insert_object(doc, 5, PDFObject::integer(0));
  // Gaps count too: 5 is now the highest number that qualifies, so the result is 6, although 3 and
  // 4 hold nothing.
  EXPECT_EQ(count_objects(doc), 6u);
}

TEST(Document, FieldNamesAndMissingTargets) {
  PDFDocument doc;
  std::string utf16 = "\xFE\xFF";
  // The length is given because the literal contains zero bytes; without it the string would end
  // at the first one and nothing would be appended.
  utf16 += std::string("\0A\0b", 4);
  insert_object(doc, 1, dict({{"T", PDFObject::string(utf16)}}));
  insert_object(doc, 2, dict({{"T", PDFObject::string("")}}));
  insert_object(doc, 3, dict({{"T", PDFObject::name("x")}}));
  EXPECT_EQ(field_partial_name(doc, 1), "Ab");
  // An empty T gives no name, the same result as a T of the wrong kind.
  EXPECT_EQ(field_partial_name(doc, 2), std::nullopt);
  EXPECT_EQ(field_partial_name(doc, 3), std::nullopt);
  // The generation, 4 here, plays no part in the result: only the number is looked up and
  // reported.
  auto m = missing_reference_target(doc, DictEntry{"P", PDFObject::reference(9, 4)});
  ASSERT_TRUE(m.has_value());
  EXPECT_EQ(m->key, "P");
  EXPECT_EQ(m->number, 9u);
  EXPECT_FALSE(missing_reference_target(doc, DictEntry{"P", PDFObject::reference(1)}).has_value());
}

// A source document with a page tree: 1 Pages, 2 and 3 pages whose Parent is 1.
PDFDocument two_page_source() {
  PDFDocument src;
  insert_object(src, 1,
                dict({{"Type", PDFObject::name("Pages")},
                      {"Kids", PDFObject::array({PDFObject::reference(2), PDFObject::reference(3)})},
                      {"Count", PDFObject::integer(2)}}));
  insert_object(
      src, 2,
      dict({{"Type", PDFObject::name("Page")}, {"Parent", PDFObject::reference(1)}, {"Res", PDFObject::reference(4)}}));
  insert_object(
      src, 3,
      dict({{"Type", PDFObject::name("Page")}, {"Parent", PDFObject::reference(1)}, {"Res", PDFObject::reference(4)}}));
  insert_object(src, 4, dict({{"Font", PDFObject::name("F")}}));
  return src;
}

TEST(CopyGraph, FollowsEveryKeyAndSharesCopies) {
  PDFDocument src = two_page_source();
  PDFDocument dst = new_document();
  PDFGraftMap graft;
  PDFObject page = copy_object_graph(graft, dst, src, PDFObject::reference(2));
  ASSERT_TRUE(page.is_ref());
  // Parent was not mapped beforehand: the whole tree came along, each object once.
  EXPECT_EQ(graft.size(), 4u);
  // Two objects from new_document and four copies.
  EXPECT_EQ(dst.objects.size(), 2u + 4u);
  const PDFObject* copied_page = dst.get(page.ref().num);
  ASSERT_NE(copied_page, nullptr);
  uint32_t parent = dict_lookup(*copied_page->entries(), "Parent")->ref().num;
  EXPECT_EQ(parent, graft.at(1));
  // The first kid leads back to the page the walk began with. It must meet the number that page
  // already has, or the cycle would never close.
  const auto& kids = dict_get(dst.objects, *dst.get(parent)->entries(), "Kids").array_items();
  EXPECT_EQ(kids[0].ref().num, page.ref().num);
  // Both pages point at one copy of the shared resources.
  EXPECT_EQ(dict_lookup(*dst.get(graft.at(2))->entries(), "Res")->ref().num,
            dict_lookup(*dst.get(graft.at(3))->entries(), "Res")->ref().num);
  // Numbering follows the depth-first order of the walk.
  EXPECT_EQ(graft.at(2), 3u);
  // The page took 3, the first number after the new document's two. Its Parent comes before its
  // Res, so object 1 gets 4, the Kids there bring page 3 in as 5, and object 4 is first met from
  // that page and gets 6.
  EXPECT_EQ(graft.at(1), 4u);
  EXPECT_EQ(graft.at(3), 5u);
  EXPECT_EQ(graft.at(4), 6u);

  // Mapping the parent first keeps the tree out.
  PDFDocument dst2 = new_document();
  // Source object 1 is declared to be the target's own object 1, so the walk stops at Parent. Only
  // page 2 and its resources, object 4, are copied.
  PDFGraftMap pre{{1, 1}};
  copy_object_graph(pre, dst2, src, PDFObject::reference(2));
  EXPECT_EQ(dst2.objects.size(), 2u + 2u);
}

TEST(CopyGraph, SpansNullsAndMissingObjects) {
  auto buf = std::make_shared<const Bytes>(Bytes(64, ' '));
  PDFDocument src;
  insert_parsed_object(src, 1, 0, dict({{"A", PDFObject::integer(1)}}), SourceSpan{buf, 0, 5});
  insert_parsed_object(src, 2, 0, dict({{"B", PDFObject::reference(1)}}), SourceSpan{buf, 5, 9});
  PDFDocument dst;
  PDFGraftMap graft;
  PDFObject direct = copy_object_graph(graft, dst, src,
                                       dict({{"X", PDFObject::reference(2)},
                                             {"M", PDFObject::reference(50)},
                                             {"Arr", PDFObject::array({PDFObject(), PDFObject::integer(3)})}}));
  ASSERT_TRUE(direct.is_dict());
  EXPECT_EQ(direct.entries()->size(), 3u);
  EXPECT_EQ(dict_lookup(*direct.entries(), "Arr")->array_items().size(), 2u);  // arrays keep Null items
  // The copy of object 2 is numbered 1 here and that of object 1 is numbered 2. The old bytes of
  // object 2 still say reference 1, which would now mean the object itself, so the span has to go.
  // Object 1 holds no reference, and its bytes stay valid as they are.
  const ObjectEntry& with_ref = dst.objects.at(graft.at(2));
  EXPECT_TRUE(with_ref.dirty);
  EXPECT_FALSE(with_ref.source.has_value());
  const ObjectEntry& plain = dst.objects.at(graft.at(1));
  EXPECT_FALSE(plain.dirty);
  ASSERT_TRUE(plain.source.has_value());
  EXPECT_EQ(plain.source->end, 5u);
  // A reference the source cannot satisfy leaves the reserved Null.
  EXPECT_TRUE(dst.get(graft.at(50))->is_null());
}

TEST(CopyGraph, CyclesAndMillionLongChainsStayIterative) {
  PDFDocument src;
  insert_object(src, 1, dict({{"Next", PDFObject::reference(2)}}));
  insert_object(src, 2, dict({{"Next", PDFObject::reference(1)}}));
  PDFDocument dst;
  PDFGraftMap graft;
  copy_object_graph(graft, dst, src, PDFObject::reference(1));
  EXPECT_EQ(dst.objects.size(), 2u);

  // One nested call per link would exhaust the stack at this length.
  const uint32_t n = 1000000;
  PDFDocument chain;
  for (uint32_t i = 1; i <= n; ++i)
    insert_object(chain, i,
                  dict({{"Next", i < n ? PDFObject::reference(i + 1) : PDFObject()}, {"V", PDFObject::integer(i)}}));
  PDFDocument out;
  PDFGraftMap g;
  copy_object_graph(g, out, chain, PDFObject::reference(1));
  EXPECT_EQ(out.objects.size(), n);
  EXPECT_EQ(dict_lookup(*out.get(g.at(n))->entries(), "V")->int_value(), int64_t(n));
}

TEST(NameTree, PairsKidsAndRepeatedKids) {
  PDFDocument doc;
  insert_object(doc, 10,
                dict({{"Names", PDFObject::array({PDFObject::string("b"), PDFObject::integer(2), PDFObject::string("a"),
                                                  PDFObject::reference(99), PDFObject::string("odd")})}}));
  // A Name is accepted as a key beside strings, while the integer key 5 makes its pair fall away.
  insert_object(doc, 11,
                dict({{"Names", PDFObject::array({PDFObject::name("a"), PDFObject::integer(3), PDFObject::integer(5),
                                                  PDFObject::integer(6)})}}));
  PDFObject root = dict(
      {{"Kids", PDFObject::array({PDFObject::reference(10), PDFObject::reference(11), PDFObject::reference(10)})}});
  std::map<std::string, PDFObject> out;
  std::set<uint32_t> visited;
  walk_name_tree(doc, *root.entries(), out, visited);
  ASSERT_EQ(out.size(), 2u);              // odd last element and the number key are ignored
  EXPECT_EQ(out.at("a").int_value(), 3);  // the later leaf replaces the earlier value
  EXPECT_TRUE(out.at("b").is_integer());
  // Only the numbered kids are recorded, not the direct root. The second mention of 10 is skipped;
  // reading it again would put its own value for "a" over the 3.
  EXPECT_EQ(visited.size(), 2u);

  // A million-deep chain of kids.
  const uint32_t n = 1000000;
  PDFDocument deep;
  for (uint32_t i = 1; i <= n; ++i) {
    if (i < n)
      insert_object(deep, i, dict({{"Kids", PDFObject::array({PDFObject::reference(i + 1)})}}));
    else
      insert_object(deep, i, dict({{"Names", PDFObject::array({PDFObject::string("k"), PDFObject::integer(1)})}}));
  }
  PDFObject top = dict({{"Kids", PDFObject::array({PDFObject::reference(1)})}});
  std::map<std::string, PDFObject> deep_out;
  std::set<uint32_t> deep_visited;
  walk_name_tree(deep, *top.entries(), deep_out, deep_visited);
  EXPECT_EQ(deep_out.size(), 1u);
}

TEST(Reachability, OrderAndMetNumbers) {
  PDFDocument doc;
  insert_object(doc, 1, dict({{"A", PDFObject::reference(3)}, {"B", PDFObject::reference(2)}}));
  insert_object(doc, 2, PDFObject::array({PDFObject::reference(1), PDFObject::reference(8)}));
  insert_object(doc, 3, PDFObject::reference(0));
  insert_object(doc, 4, PDFObject());
  insert_object(doc, 5, PDFObject::stream({}, StreamData()));
  doc.xref_stream_numbers.insert(5);
  insert_object(doc, 6, PDFObject::integer(1));
  PDFObject root = PDFObject::reference(1);
  PDFObject info = PDFObject::array({PDFObject::reference(4), PDFObject::reference(5), PDFObject::reference(6)});
  std::set<uint32_t> met;
  // Object 3 is listed because it is not Null, though it only refers to 0. Object 2 leads back to
  // 1, already visited, and to the absent 8, which is met but not listed. From the second start, 4
  // is Null and so only met, 5 is a structural stream and not even met, and 6 is listed.
  auto order = collect_reachable(doc, {&root, &info}, &met);
  EXPECT_EQ(order, (std::vector<uint32_t>{1, 3, 2, 6}));
  EXPECT_EQ(met, (std::set<uint32_t>{1, 2, 3, 4, 6, 8}));

  OffsetTable t;
  record_offset(t, 3, 10);
  record_offset(t, 3, 20);
  // A second record for the same number replaces the first.
  EXPECT_EQ(t.at(3), 20u);
}

}  // namespace
}  // namespace tarvik
