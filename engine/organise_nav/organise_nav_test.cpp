#include "organise_nav/organise_nav.h"

#include <gtest/gtest.h>

#include <string>

#include "testing/objects.h"

namespace tarvik {
namespace {

using testing::document_from;
using testing::object_text;

// A source of three pages (objects 3, 4, 5) whose first and third pages land on output
// objects 40 and 50; the second page is not in the output.
struct Fixture {
  explicit Fixture(std::map<uint32_t, std::string> extra = {}, std::string catalog_extra = "") {
    std::map<uint32_t, std::string> objects = {
        {1, "<< /Type /Catalog /Pages 2 0 R " + catalog_extra + " >>"},
        {2, "<< /Type /Pages /Kids [3 0 R 4 0 R 5 0 R] /Count 3 >>"},
        {3, "<< /Type /Page /Parent 2 0 R >>"},
        {4, "<< /Type /Page /Parent 2 0 R >>"},
        {5, "<< /Type /Page /Parent 2 0 R >>"},
    };
    for (auto& [n, body] : extra) objects[n] = body;
    source = document_from(objects);
    output = new_document();
    navigation.pages = {{0, 40}, {2, 50}};
    navigation.targets = {{3, 40}, {5, 50}};
    graft = {{3, 40}, {5, 50}};
  }
  NavRemap nav() { return NavRemap{source, graft, navigation}; }

  PDFDocument source;
  PDFDocument output;
  PDFGraftMap graft;
  SourceNavigation navigation;
};

std::string text(const std::optional<PDFObject>& o) { return o ? object_text(*o) : "nothing"; }

TEST(RemapDestination, ExplicitNamedAndDictionaryForms) {
  Fixture f({{10, "[3 0 R /XYZ 0 792 null]"},
             {11, "[4 0 R /XYZ 0 792 null]"},
             {12, "[2 /Fit]"},
             {13, "[-1 /Fit]"},
             {14, "[3 0 R]"},
             {15, "<< /D [5 0 R /Fit] /Extra 1 >>"},
             {16, "(intro)"},
             {17, "/chapter"},
             {18, "(nowhere)"},
             {19, "(legacy)"},
             {20, "(alias)"},
             {21, "[99 0 R /Fit]"},
             {22, "7"},
             {30, "<< /Dests 31 0 R >>"},
             {31, "<< /Names [(intro) 10 0 R (chapter) 15 0 R (alias) (intro)] >>"},
             {32, "<< /legacy [5 0 R /FitH 700] >>"}},
            "/Names 30 0 R /Dests 32 0 R");
  struct Case {
    uint32_t object;
    const char* expected;
  } cases[] = {
      {10, "[40 0 R /XYZ 0 792 null]"},  // a placed page
      {11, "nothing"},                   // a page not in the output
      {12, "[50 0 R /Fit]"},             // a page index: the third page
      {13, "nothing"},
      {14, "nothing"},                   // one element only
      {15, "[50 0 R /Fit]"},             // a destination dictionary's D
      {16, "[40 0 R /XYZ 0 792 null]"},  // a name in the Names tree
      {17, "[50 0 R /Fit]"},             // a Name object looks up the same tree
      {18, "nothing"},                   // in neither table
      {19, "[50 0 R /FitH 700]"},        // the catalog's legacy Dests
      {20, "nothing"},                   // names are looked up once
      {21, "nothing"},                   // a reference to no page
      {22, "nothing"},
  };
  for (const Case& c : cases) {
    NavRemap nav = f.nav();
    EXPECT_EQ(text(remap_destination(nav, f.output, PDFObject::reference(c.object))), c.expected) << c.object;
  }
  // The named-destination table was built once, on the first lookup.
  EXPECT_TRUE(f.navigation.dests_built);
  EXPECT_EQ(f.navigation.dests.size(), 3u);

  NavRemap nav = f.nav();
  EXPECT_EQ(text(remap_destination_value(nav, f.output, PDFObject::reference(15))), "<</Extra 1/D [50 0 R /Fit]>>");
  EXPECT_EQ(text(remap_destination_value(nav, f.output, PDFObject::reference(10))), "[40 0 R /XYZ 0 792 null]");
  EXPECT_EQ(text(remap_destination_value(nav, f.output, PDFObject::reference(11))), "nothing");
}

TEST(RemapDestination, CopiesTheOtherElementsThroughTheMap) {
  Fixture f({{10, "[3 0 R /XYZ 11 0 R 12 0 R null]"}, {11, "72"}, {12, "<< /Shared true >>"}});
  NavRemap nav = f.nav();
  auto a = remap_destination(nav, f.output, PDFObject::reference(10));
  auto b = remap_destination(nav, f.output, PDFObject::reference(10));
  ASSERT_TRUE(a && b);
  EXPECT_EQ(object_text(*a), object_text(*b));  // each source object copied once
  uint32_t copied = a->array_items()[3].ref().num;
  EXPECT_EQ(object_text(*f.output.get(copied)), "<</Shared true>>");
}

TEST(RemapAction, ChainsAndGoTo) {
  std::map<uint32_t, std::string> objects = {
      {10, "<< /S /GoTo >>"},
      {11, "<< /S /URI /URI (https://example.org/) >>"},
      {12, "<< /S /GoTo /D [4 0 R /Fit] >>"},
      {13, "<< /S /GoTo /D [3 0 R /Fit] /Next 12 0 R >>"},
      {14, "<< /S /Named /N /NextPage /Next [12 0 R 12 0 R] >>"},
      {15, "<< /S /JavaScript /JS (1) /Next [12 0 R 11 0 R] >>"},
      {16, "<< /S /GoTo /D (missing) >>"},
      {17, "[3 0 R /Fit]"},
  };
  // 20 Launch actions linked by Next: 100 -> 101 -> ... -> 119.
  for (uint32_t i = 0; i < 20; ++i)
    objects[100 + i] = "<< /S /Launch /F (a" + std::to_string(i) + ")" +
                       (i < 19 ? " /Next " + std::to_string(101 + i) + " 0 R" : std::string()) + " >>";
  Fixture f(objects);
  struct Case {
    uint32_t object;
    const char* expected;
  } cases[] = {
      {10, "nothing"},                       // GoTo without D
      {11, "11 0 R"},                        // no Next: copied unchanged (a reference to the copy)
      {12, "nothing"},                       // GoTo to a dropped page
      {13, "<</S /GoTo/D [40 0 R /Fit]>>"},  // survives without its failing Next
      {14, "<</S /Named/N /NextPage>>"},     // a Next array whose every element fails is left out
      {16, "nothing"},
      {17, "17 0 R"},  // not a dictionary: copied
  };
  for (const Case& c : cases) {
    NavRemap nav = f.nav();
    auto r = remap_action(nav, f.output, PDFObject::reference(c.object));
    std::string got = text(r);
    // Copied references land on new numbers; show where they point instead.
    if (r && r->is_ref()) got = std::to_string(c.object) + " 0 R";
    EXPECT_EQ(got, c.expected) << c.object;
  }
  {
    NavRemap nav = f.nav();
    auto r = remap_action(nav, f.output, PDFObject::reference(15));
    ASSERT_TRUE(r);
    const Array& next = dict_lookup(r->dict_entries(), "Next")->array_items();
    ASSERT_EQ(next.size(), 1u);  // the GoTo to a dropped page is cut out
    EXPECT_TRUE(next[0].is_ref());
  }
  {
    // The top-level action has depth 0: a straight chain keeps 17 actions.
    NavRemap nav = f.nav();
    auto r = remap_action(nav, f.output, PDFObject::reference(100));
    ASSERT_TRUE(r);
    int kept = 0;
    const PDFObject* cur = &*r;
    while (cur && cur->is_dict()) {
      ++kept;
      cur = dict_lookup(cur->dict_entries(), "Next");
    }
    EXPECT_EQ(kept, 17);
  }
}

TEST(RemapAction, AdditionalActions) {
  Fixture f({{10, "<< /O << /S /GoTo /D [4 0 R /Fit] >> /C << /S /GoTo /D [3 0 R /Fit] >> >>"},
             {11, "<< /O << /S /GoTo /D [4 0 R /Fit] >> >>"},
             {12, "[1 2]"}});
  NavRemap nav = f.nav();
  EXPECT_EQ(text(remap_action_dictionary(nav, f.output, PDFObject::reference(10))),
            "<</C <</S /GoTo/D [40 0 R /Fit]>>>>");
  EXPECT_EQ(text(remap_action_dictionary(nav, f.output, PDFObject::reference(11))), "nothing");
  EXPECT_EQ(text(remap_action_dictionary(nav, f.output, PDFObject::reference(12))), "nothing");
}

// Eight levels of Next arrays, each holding 64 references to the next level's one action:
// 64^8 paths through nine objects.
std::map<uint32_t, std::string> shared_chain(uint32_t first, const std::string& leaf) {
  std::map<uint32_t, std::string> objects;
  for (uint32_t level = 0; level < 8; ++level) {
    std::string next;
    for (int i = 0; i < 64; ++i) next += std::to_string(first + level + 1) + " 0 R ";
    objects[first + level] = "<< /S /JavaScript /JS (x) /Next [" + next + "] >>";
  }
  objects[first + 8] = leaf;
  return objects;
}

// Without the budget this walk would not end in any reasonable time.
TEST(RemapAction, SharedChainsStopAtTheBudget) {
  Fixture f(shared_chain(200, "<< /S /JavaScript /JS (leaf) >>"));
  NavRemap nav = f.nav();
  EXPECT_EQ(text(remap_action(nav, f.output, PDFObject::reference(200))), "nothing");
  // The additional actions holding it lose it too, and stay a single call each.
  Fixture g(shared_chain(200, "<< /S /JavaScript /JS (leaf) >>"));
  g.source.objects[300].object = PDFObject::dictionary({DictEntry{"K", PDFObject::reference(200)}});
  NavRemap nav2 = g.nav();
  EXPECT_EQ(text(remap_action_dictionary(nav2, g.output, PDFObject::reference(300))), "nothing");
}

// Many actions naming one shared chain: each spends its own budget, and all of them
// together the source's, after which its actions give nothing at once.
TEST(RemapAction, SharedChainsSpendTheSourcesBudget) {
  Fixture f(shared_chain(200, "<< /S /JavaScript /JS (leaf) >>"));
  NavRemap nav = f.nav();
  PDFObject uri = PDFObject::dictionary({DictEntry{"S", PDFObject::name("URI")}});
  EXPECT_EQ(text(remap_action(nav, f.output, uri)), "<</S /URI>>");
  uint64_t calls = 0;
  while (f.navigation.action_visits < kRunActionRemapBudget && calls < 1000) {
    EXPECT_EQ(text(remap_action(nav, f.output, PDFObject::reference(200))), "nothing");
    ++calls;
  }
  EXPECT_EQ(calls, kRunActionRemapBudget / kActionRemapBudget);
  EXPECT_EQ(text(remap_action(nav, f.output, uri)), "nothing");
  EXPECT_EQ(text(remap_action_dictionary(nav, f.output, PDFObject::dictionary({DictEntry{"U", uri}}))), "nothing");
}

TEST(SetEntryByReference, OnlyDictionariesAndStreams) {
  PDFDocument out = new_document();
  PDFObject dict = add_object(out, PDFObject::dictionary());
  PDFObject num = add_object(out, PDFObject::integer(3));
  set_entry_by_reference(out, dict, "Dest", PDFObject::integer(1));
  set_entry_by_reference(out, num, "Dest", PDFObject::integer(1));
  set_entry_by_reference(out, PDFObject::integer(5), "Dest", PDFObject::integer(1));
  EXPECT_EQ(object_text(*out.get(dict.ref().num)), "<</Dest 1>>");
  EXPECT_EQ(object_text(*out.get(num.ref().num)), "3");
}

TEST(NamedDestinations, SplitTreesAndKeyKinds) {
  Fixture f({{30, "<< /Dests 31 0 R >>"},
             {31, "<< /Kids [32 0 R 33 0 R 32 0 R] >>"},
             {32, "<< /Names [(a) 1 (b) 2] >>"},
             {33, "<< /Names [(b) 3 /c 4 (odd)] >>"}},
            "/Names 30 0 R");
  const auto& dests = named_destinations(f.navigation, f.source);
  std::string got;
  for (const auto& [name, value] : dests) got += name + "=" + object_text(value) + " ";
  EXPECT_EQ(got, "a=1 b=3 c=4 ");  // the node walked last wins; a Name key counts
  // Built once: later calls give the table unchanged.
  f.navigation.dests.clear();
  EXPECT_TRUE(named_destinations(f.navigation, f.source).empty());

  Fixture none;
  EXPECT_TRUE(named_destinations(none.navigation, none.source).empty());
  EXPECT_TRUE(none.navigation.dests_built);
}

std::string number_tree(const PDFDocument& doc, uint32_t node) {
  std::vector<NumberTreeEntry> entries;
  walk_number_tree(doc, *doc.get(node)->entries(), entries);
  std::string out;
  for (const NumberTreeEntry& e : entries)
    out += std::to_string(e.key) + object_text(PDFObject::dictionary(e.entries)) + " ";
  return out;
}

TEST(WalkNumberTree, PairsKidsAndBounds) {
  Fixture f({{10, "<< /Nums [0 << /S /D >> 5.7 << /S /r >> -1 << /S /A >> 7] >>"},
             {11, "<< /Nums [1 12 0 R 2 3] /Kids [13 0 R] >>"},
             {12, "<< /S /R >>"},
             {13, "<< /Nums [4 << /P (x) >>] /Kids [11 0 R 13 0 R] >>"}});
  EXPECT_EQ(number_tree(f.source, 10), "0<</S /D>> 5<</S /r>> ");
  // A node's own pairs before its kids'; kids that lead back are not entered again.
  EXPECT_EQ(number_tree(f.source, 11), "1<</S /R>> 4<</P (x)>> 1<</S /R>> ");
}

TEST(WalkNumberTree, DeepAndLoopingTreesEnd) {
  // 200 nested kids, each level with one pair: only the first 65 levels are read.
  std::map<uint32_t, std::string> objects;
  for (uint32_t i = 0; i < 200; ++i)
    objects[1000 + i] = "<< /Nums [" + std::to_string(i) + " << >>] /Kids [" + std::to_string(1001 + i) + " 0 R] >>";
  Fixture f(objects);
  std::vector<NumberTreeEntry> entries;
  walk_number_tree(f.source, *f.source.get(1000)->entries(), entries);
  EXPECT_EQ(entries.size(), kNumberTreeMaxDepth + 1);

  // Two nodes whose Kids point at each other, many times over.
  std::string kids;
  for (int i = 0; i < 1000; ++i) kids += "21 0 R 20 0 R ";
  Fixture g({{20, "<< /Nums [1 << >>] /Kids [" + kids + "] >>"}, {21, "<< /Nums [2 << >>] /Kids [" + kids + "] >>"}});
  entries.clear();
  walk_number_tree(g.source, *g.source.get(20)->entries(), entries);
  EXPECT_EQ(entries.size(), 3u);  // the root, 21, and 20 once more through its reference
}

}  // namespace
}  // namespace tarvik
