/*
 * Tests the outline copiers and their link and count helpers on small documents written as PDF
 * text. A fixture builds a three-page source with its page maps, runs the import or copy form from
 * a given first item, and turns the result into short strings of titles or keys. Table cases
 * compare these strings or the full error text. The last test calls the link helpers directly on
 * hand-made objects.
 */
#include "organise_nav/outlines.h"

#include <gtest/gtest.h>

#include <string>

#include "testing/objects.h"
#include "testing/testing.h"

namespace tarvik {
namespace {

using testing::document_from;
using testing::object_text;

// A source of three pages (objects 3, 4, 5) whose first and third pages land on output
// objects 40 and 50; the second page is not in the output.
struct Source {
  // Entries in `extra` are added to the five base objects or replace them. Page object 4 is in the
  // graft map as 99 but not in the targets, so a test can tell a plainly copied reference, which
  // becomes 99, from a remapped destination, which is dropped.
  explicit Source(const std::map<uint32_t, std::string>& extra) {
    std::map<uint32_t, std::string> objects = {
        {1, "<< /Type /Catalog /Pages 2 0 R >>"}, {2, "<< /Type /Pages /Kids [3 0 R 4 0 R 5 0 R] /Count 3 >>"},
        {3, "<< /Type /Page /Parent 2 0 R >>"},   {4, "<< /Type /Page /Parent 2 0 R >>"},
        {5, "<< /Type /Page /Parent 2 0 R >>"},
    };
    for (const auto& [n, body] : extra) objects[n] = body;
    source = document_from(objects);
    output = new_document();
    navigation.pages = {{0, 40}, {2, 50}};
    navigation.targets = {{3, 40}, {5, 50}};
    graft = {{3, 40}, {4, 99}, {5, 50}};
    parent = add_object(output, PDFObject::dictionary()).ref().num;
  }
  NavRemap nav() { return NavRemap{source, graft, navigation}; }

  // The visited set is new for each call, so one Source can be walked more than once without its
  // items looking like repeats.
  EngineResult<std::vector<uint32_t>> import(uint32_t first, bool strip = false, bool keep_unplaced = false) {
    NavRemap n = nav();
    std::set<uint32_t> visited;
    return import_outline_subtree(n, output, PDFObject::reference(first), parent, strip, keep_unplaced, visited);
  }
  EngineResult<std::vector<uint32_t>> copy(uint32_t first) {
    NavRemap n = nav();
    std::set<uint32_t> visited;
    return copy_outline_subtree(n, output, PDFObject::reference(first), parent, visited);
  }

  // Expects n to be a dictionary in the output; the pointers are not checked.
  const Dict& item(uint32_t n) const { return *output.get(n)->entries(); }

  // "title(children) title ..." following First and Next in the output.
  std::string tree(const std::vector<uint32_t>& items) const {
    std::string s;
    for (uint32_t n : items) {
      if (!s.empty()) s += " ";
      s += dict_get(output.objects, item(n), "Title").string_bytes();
      std::vector<uint32_t> kids;
      // Children are found through First and Next as written, so a wrong link shows up in the
      // string. The top-level items come from the returned list instead.
      for (const PDFObject* k = dict_lookup(item(n), "First"); k && k->is_ref();
           k = dict_lookup(item(k->ref().num), "Next"))
        kids.push_back(k->ref().num);
      if (!kids.empty()) s += "(" + tree(kids) + ")";
    }
    return s;
  }

  std::string keys(uint32_t n) const {
    std::string s;
    // A space follows every key, which is why the expected strings end in one.
    for (const DictEntry& e : item(n)) s += e.key + " ";
    return s;
  }

  PDFDocument source;
  PDFDocument output;
  PDFGraftMap graft;
  SourceNavigation navigation;
  uint32_t parent = 0;
};

// Gives success and failure the same type, so one table column can hold either a tree or an error.
std::string outcome(Source& s, const EngineResult<std::vector<uint32_t>>& r) {
  if (!r.ok()) return testing::describe_error(r.error());
  return s.tree(*r);
}

// Each case walks from object 60. The index in `[2 /Fit]` means the third source page, which is
// kept. `/A 7` is not null, so the item is no plain heading, yet it is no target either, and the
// item goes. In the shared case, 62 is first met below 60 and refused when met again below 61.
TEST(ImportOutline, WhichItemsSurvive) {
  struct Case {
    const char* name;
    std::map<uint32_t, std::string> items;  // the first is 60
    bool keep_unplaced;
    // Empty when no item is left, which is a success and not an error.
    const char* expected;
  } cases[] = {
      {"a heading without a target survives without children", {{60, "<< /Title (h) >>"}}, false, "h"},
      {"an item to a removed page is dropped",
       {{60, "<< /Title (a) /Dest [3 0 R /Fit] /Next 61 0 R >>"},
        {61, "<< /Title (b) /Dest [4 0 R /Fit] /Prev 60 0 R /Next 62 0 R >>"},
        {62, "<< /Title (c) /Dest [5 0 R /Fit] /Prev 61 0 R >>"}},
       false,
       "a c"},
      {"an item to a removed page with a kept child stays",
       {{60, "<< /Title (p) /Dest [4 0 R /Fit] /First 61 0 R /Last 61 0 R /Count 1 >>"},
        {61, "<< /Title (k) /Dest [3 0 R /Fit] /Parent 60 0 R >>"}},
       false,
       "p(k)"},
      {"a GoTo to a kept page by index is a target",
       {{60, "<< /Title (g) /A << /S /GoTo /D [2 /Fit] >> >>"}},
       false,
       "g"},
      {"a GoTo to a removed page is none", {{60, "<< /Title (g) /A << /S /GoTo /D [4 0 R /Fit] >> >>"}}, false, ""},
      {"any other action is a target", {{60, "<< /Title (u) /A << /S /URI /URI (x) >> >>"}}, false, "u"},
      {"an A that is no action counts for nothing", {{60, "<< /Title (n) /A 7 >>"}}, false, ""},
      {"structure on removed and unplaced pages",
       {{60, "<< /Title (s1) /SE << /S /P /Pg 4 0 R >> /Next 61 0 R >>"},
        {61, "<< /Title (s2) /SE << /S /P >> /Next 62 0 R >>"},
        {62, "<< /Title (s3) /SE << /S /P /Pg 3 0 R >> >>"}},
       false,
       "s3"},
      {"structure without a page with every page kept",
       {{60, "<< /Title (s1) /SE << /S /P /Pg 4 0 R >> /Next 61 0 R >>"},
        {61, "<< /Title (s2) /SE << /S /P >> /Next 62 0 R >>"},
        {62, "<< /Title (s3) /SE << /S /P /Pg 3 0 R >> >>"}},
       true,
       "s2 s3"},
      {"a missing item ends its level", {{60, "<< /Title (a) /Next 61 0 R >>"}, {62, "<< /Title (b) >>"}}, false, "a"},
      {"a cycle through Next",
       {{60, "<< /Title (a) /Next 61 0 R >>"}, {61, "<< /Title (b) /Next 60 0 R >>"}},
       false,
       "DAMAGED This PDF has an unsupported bookmark structure. {\"job\":\"organisePages\",\"reason\":\"This PDF "
       "has an unsupported bookmark structure.\",\"passwordProvided\":false}"},
      {"an item shared by two places",
       {{60, "<< /Title (a) /First 62 0 R /Next 61 0 R >>"},
        {61, "<< /Title (b) /First 62 0 R >>"},
        {62, "<< /Title (c) >>"}},
       false,
       "DAMAGED This PDF has an unsupported bookmark structure. {\"job\":\"organisePages\",\"reason\":\"This PDF "
       "has an unsupported bookmark structure.\",\"passwordProvided\":false}"},
  };
  for (const Case& c : cases) {
    // A new fixture per case, so no output objects or map entries carry over.
    Source s(c.items);
    EXPECT_EQ(outcome(s, s.import(60, false, c.keep_unplaced)), c.expected) << c.name;
  }
}

// Carried entries come first in source order, then Parent, then First, Last and Count from the
// children, and finally Prev and Next, which are added when the whole level is linked.
TEST(ImportOutline, EntriesAndTheirOrder) {
  Source s({{60,
             "<< /Title (a) /Count 1 /C [1 0 0] /First 61 0 R /Last 61 0 R /Dest [3 0 R /Fit] /Next 62 0 R "
             "/Parent 1 0 R /F 2 /Private (p) >>"},
            {61, "<< /Title (child) /Parent 60 0 R /SE << /S /P >> /Dest [5 0 R /XYZ 0 0 null] >>"},
            {62,
             "<< /Title (b) /Prev 60 0 R /Dest [3 0 R /Fit] /A << /S /GoTo /D [4 0 R /Fit] >> "
             "/Xest [5 0 R /Fit] >>"},
            {63, "<< /Title (x) /Xest [4 0 R /Fit] >>"}});
  auto r = s.import(60);
  ASSERT_TRUE(r.ok());
  ASSERT_EQ(r->size(), 2u);
  uint32_t a = (*r)[0], b = (*r)[1];
  EXPECT_EQ(s.keys(a), "Title C Dest F Private Parent First Last Count Next ");
  EXPECT_EQ(object_text(*dict_lookup(s.item(a), "Dest")), "[40 0 R /Fit]");
  EXPECT_EQ(object_text(*dict_lookup(s.item(a), "Parent")), object_text(PDFObject::reference(s.parent)));
  uint32_t child = dict_lookup(s.item(a), "First")->ref().num;
  // SE has no Pg here, but beside a Dest it is carried without being judged, as the structure is
  // not stripped.
  EXPECT_EQ(s.keys(child), "Title SE Dest Parent ");
  // Beside a Dest the GoTo is copied as it is: its page goes through the map, not remapped.
  EXPECT_EQ(s.keys(b), "Title Dest A Xest Parent Prev ");
  EXPECT_EQ(object_text(*dict_lookup(*dict_lookup(s.item(b), "A")->entries(), "D")), "[99 0 R /Fit]");
  EXPECT_EQ(object_text(*dict_lookup(s.item(b), "Xest")), "[50 0 R /Fit]");

  // With the structure tree not carried, SE is left out but still counts as a target.
  Source t({{60, "<< /Title (s) /SE << /S /P /Pg 3 0 R >> /Next 61 0 R >>"},
            {61, "<< /Title (d) /Dest [3 0 R /Fit] /SE << /S /P >> /Next 62 0 R >>"},
            {62, "<< /Title (x) /Xest [4 0 R /Fit] >>"}});
  auto stripped = t.import(60, true);
  ASSERT_TRUE(stripped.ok());
  // All three stay for different reasons: s through its SE on a kept page, d through its Dest, and
  // x because it has neither Dest, A nor SE.
  EXPECT_EQ(t.tree(*stripped), "s d x");
  EXPECT_EQ(t.keys((*stripped)[0]), "Title Parent Next ");
  EXPECT_EQ(t.keys((*stripped)[1]), "Title Dest Parent Prev Next ");
  // An Xest that names a removed page goes, and the item, having no target, stays.
  EXPECT_EQ(t.keys((*stripped)[2]), "Title Parent Prev ");
}

// Object 62 loses its only target and has no children, so it goes, and the first item is left
// without a Next. Object 61 loses its target too but stays for the sake of 63.
TEST(CopyOutline, KeepsTitleColourStyleAndNavigation) {
  Source s({{60,
             "<< /Title (a) /C [1 0 0] /SE << /S /P >> /Private 1 /F 2 /A << /S /GoTo /D [5 0 R /Fit] >> "
             "/Dest [3 0 R /Fit] /First 61 0 R /Count -1 /Next 62 0 R >>"},
            {61, "<< /Title (child) /Dest [4 0 R /Fit] /First 63 0 R >>"},
            {62, "<< /Title (gone) /A << /S /GoTo /D [4 0 R /Fit] >> >>"},
            {63, "<< /Title (deep) /A << /S /URI /URI (x) >> >>"}});
  auto r = s.copy(60);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(s.tree(*r), "a(child(deep))");
  uint32_t a = (*r)[0];
  EXPECT_EQ(s.keys(a), "Parent Title C F Dest A First Last Count ");
  // Both destinations remapped; a closed item counts its visible descendants, negated.
  EXPECT_EQ(object_text(*dict_lookup(s.item(a), "Dest")), "[40 0 R /Fit]");
  EXPECT_EQ(object_text(*dict_lookup(*dict_lookup(s.item(a), "A")->entries(), "D")), "[50 0 R /Fit]");
  // The source said -1. The child counts 1 plus its own Count of 1 for the item below it, which
  // makes 2, and the minus sign is kept from the source.
  EXPECT_EQ(object_text(*dict_lookup(s.item(a), "Count")), "-2");
  uint32_t child = dict_lookup(s.item(a), "First")->ref().num;
  EXPECT_EQ(s.keys(child), "Parent Title First Last Count ");  // its Dest to a removed page is gone
}

// The three children all point at kept pages, so the rebuilt Count matches the source in size and
// sign. Seen from above, the closed item counts 1 and the open one 1 + 3 = 4.
TEST(OutlineCounts, ClosedItemsCountAsOne) {
  for (const char* count : {"-3", "3"}) {
    Source s({{60, std::string("<< /Title (p) /Count ") + count + " /First 61 0 R >>"},
              {61, "<< /Title (a) /Dest [3 0 R /Fit] /Next 62 0 R >>"},
              {62, "<< /Title (b) /Dest [3 0 R /Fit] /Next 63 0 R >>"},
              {63, "<< /Title (c) /Dest [5 0 R /Fit] >>"}});
    auto r = s.import(60);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(object_text(*dict_lookup(s.item((*r)[0]), "Count")), count);
    EXPECT_EQ(outline_visible_count(s.output, *r), count[0] == '-' ? 1u : 4u);
  }
  PDFDocument doc = document_from({{1, "<< /Type /Catalog >>"},
                                   {10, "<< /Count 3 >>"},
                                   {11, "<< /Count -2 >>"},
                                   {12, "<< >>"},
                                   {13, "<< /Count 1.9 >>"}});
  // 1 + 3 for the open item, 1 for the closed one and 1 for the one without a Count.
  EXPECT_EQ(outline_visible_count(doc, {10, 11, 12}), 6u);
  EXPECT_EQ(outline_visible_count(doc, {13, 99}), 3u);  // a real truncated; a missing item counts 1
}

// Both limits are tried at the last accepted size and one past it, for the import and the copy
// form.
TEST(OutlineBounds, LevelsAndItems) {
  // `levels` items each the only child of the one before.
  auto nested = [](int levels) {
    std::map<uint32_t, std::string> items;
    for (int i = 0; i < levels; ++i)
      items[1000 + i] = "<< /Title (l" + std::to_string(i) + ")" +
                        (i + 1 < levels ? " /First " + std::to_string(1001 + i) + " 0 R" : std::string()) + " >>";
    return items;
  };
  // `count` siblings.
  auto flat = [](int count) {
    std::map<uint32_t, std::string> items;
    for (int i = 0; i < count; ++i)
      items[1000 + i] = "<< /Title (i) /Dest [3 0 R /Fit]" +
                        (i + 1 < count ? " /Next " + std::to_string(1001 + i) + " 0 R" : std::string()) + " >>";
    return items;
  };
  // The whole text of describe_error, in which the message appears twice.
  auto error = [](const char* message) {
    return std::string("DAMAGED ") + message + " {\"job\":\"organisePages\",\"reason\":\"" + message +
           "\",\"passwordProvided\":false}";
  };
  // Both forms write into the same output, one after the other; each has its own visited set.
  auto both = [](Source& s) {
    auto a = s.import(1000);
    auto b = s.copy(1000);
    return std::make_pair(a.ok() ? std::string("ok") : testing::describe_error(a.error()),
                          b.ok() ? std::string("ok") : testing::describe_error(b.error()));
  };
  {
    // The deepest item is at depth 63 and its empty child level is the 64 that may still open. One
    // more item would need level 65.
    Source s(nested(64));
    EXPECT_EQ(both(s), std::make_pair(std::string("ok"), std::string("ok")));
  }
  {
    Source s(nested(65));
    EXPECT_EQ(both(s), std::make_pair(error(kBookmarkStructureMessage), error(kBookmarkStructureMessage)));
  }
  {
    Source s(flat(20000));
    auto r = s.copy(1000);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r->size(), 20000u);
    auto imported = s.import(1000);
    ASSERT_TRUE(imported.ok());
    EXPECT_EQ(imported->size(), 20000u);
  }
  {
    Source s(flat(20001));
    // The same excess gives two different messages, because each form passes its own text for the
    // item limit.
    EXPECT_EQ(both(s), std::make_pair(error(kBookmarkStructureMessage), error(kTooManyBookmarksMessage)));
  }
}

// Starts from a stale Next on a, a stale Prev on c and a plain integer in between. The stale links
// are replaced or removed, the integer stays 7, and both neighbours still point at it.
TEST(OutlineLinks, SiblingsAndChildren) {
  PDFDocument out = new_document();
  uint32_t a = add_object(out, PDFObject::dictionary({DictEntry{"Next", PDFObject::integer(1)}})).ref().num;
  uint32_t b = add_object(out, PDFObject::integer(7)).ref().num;
  uint32_t c = add_object(out, PDFObject::dictionary({DictEntry{"Prev", PDFObject::integer(1)}})).ref().num;
  // Parent 2 is only written as a number; the object itself is not looked up.
  link_outline_siblings(out, 2, {a, b, c});
  EXPECT_EQ(object_text(*out.get(a)), "<</Parent 2 0 R/Next " + std::to_string(b) + " 0 R>>");
  EXPECT_EQ(object_text(*out.get(b)), "7");
  EXPECT_EQ(object_text(*out.get(c)), "<</Parent 2 0 R/Prev " + std::to_string(b) + " 0 R>>");
  // c has no Count and so counts 1, which the closed flag turns into -1.
  set_outline_children(out, a, {c}, true);
  EXPECT_EQ(object_text(*out.get(a)), "<</Parent 2 0 R/Next " + std::to_string(b) + " 0 R/First " + std::to_string(c) +
                                          " 0 R/Last " + std::to_string(c) + " 0 R/Count -1>>");
  // Without children the three keys are removed and the closed flag has no effect; Parent and Next
  // stay.
  set_outline_children(out, a, {}, false);
  EXPECT_EQ(object_text(*out.get(a)), "<</Parent 2 0 R/Next " + std::to_string(b) + " 0 R>>");
}

}  // namespace
}  // namespace tarvik
