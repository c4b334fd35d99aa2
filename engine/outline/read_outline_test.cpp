/*
 * Runs the bookmark reader over small PDFs built in memory and compares the result as text: the
 * serialized JSON, a page number, or an error's code and message. Two helpers carry most of the
 * tests. One renders a whole outline, the other reduces a one-item outline to its page, so a table
 * of cases needs only the entries that vary. The remaining tests look at the raw skeleton, the id
 * parser, and the job as the router runs it. Documents are built afresh for each reading, and
 * object numbers matter throughout because they become the reported ids.
 */
#include "outline/read_outline.h"

#include <gtest/gtest.h>

#include "dispatch/router.h"
#include "outline/test_docs.h"
#include "testing/testing.h"

namespace tarvik {
namespace {

using outline_test::flat_outline_pdf;
using outline_test::load_text;
using outline_test::Obj;
using outline_test::outline_pdf;

// The outline as JSON text, or "CODE: message".
std::string read(const std::string& pdf) {
  // The document is a named local because the reader works on references into it. A failure yields
  // plain text that cannot be mistaken for the JSON array, so one string comparison covers both
  // outcomes.
  PDFDocument doc = load_text(pdf);
  EngineResult<std::vector<OutlineItem>> items = read_outline(doc, "readOutline", false);
  if (!items.ok()) return std::string(job_error_code_name(items.error().code)) + ": " + items.error().message;
  return outline_json(*items).serialize();
}

// The pageNumber of the single item (object 11) whose entries are given, or "none".
std::string page_of(const std::string& entries, const std::string& catalog_extra = "",
                    const std::vector<Obj>& more = {}) {
  // Objects 10 and 11 are taken here, so the extra objects a caller passes need other numbers.
  std::vector<Obj> objects = {{10, "<< /Type /Outlines /First 11 0 R /Last 11 0 R /Count 1 >>"},
                              {11, "<< /Title (x) /Parent 10 0 R " + entries + " >>"}};
  objects.insert(objects.end(), more.begin(), more.end());
  PDFDocument doc = load_text(outline_pdf("/Outlines 10 0 R " + catalog_extra, objects));
  EngineResult<std::vector<OutlineItem>> items = read_outline(doc, "readOutline", false);
  // A failed reading or a wrong item count comes back as its own text, which matches neither a
  // page number nor "none", so the caller's comparison fails and shows the cause.
  if (!items.ok()) return items.error().message;
  if (items->size() != 1) return "items: " + std::to_string(items->size());
  const OutlineItem& item = items->front();
  return item.page_known ? std::to_string(item.page_number) : "none";
}

// One document covers the ways a page is found or left out. Item 12 names its page by the 0-based
// index 1, which is reported as 2; item 14 goes through a GoTo action to object 5, the third page.
// Item 13 has no destination and item 15 has a URI action, so neither gets a pageNumber key. Item
// 13 also lacks a Title, which reads as an empty string.
TEST(ReadOutline, TreeAndJsonForm) {
  // 11 "One" (open, two children 12 and 13, 13 with child 14), then 15 "Two" (closed).
  std::string pdf = outline_pdf(
      "/Outlines 10 0 R",
      {{10, "<< /Type /Outlines /First 11 0 R /Last 15 0 R /Count 5 >>"},
       {11, "<< /Title (One) /Parent 10 0 R /Next 15 0 R /First 12 0 R /Last 13 0 R /Count 3 /Dest [3 0 R /Fit] >>"},
       {12, "<< /Title <FEFF00C400DF> /Parent 11 0 R /Next 13 0 R /Dest [1 /XYZ 0 0 0] >>"},
       {13, "<< /Parent 11 0 R /Prev 12 0 R /First 14 0 R /Last 14 0 R /Count 1 >>"},
       {14, "<< /Title (Deep) /Parent 13 0 R /A << /S /GoTo /D [5 0 R /Fit] >> >>"},
       {15, "<< /Title (Two) /Parent 10 0 R /Prev 11 0 R /Count -1 /A << /S /URI /URI (http://x) >> >>"}});
  // The comparison is on text, so the order of keys counts too: children must stay last, and
  // parentId is written as null at the top level rather than dropped.
  EXPECT_EQ(read(pdf), R"([{"id":"11R","title":"One","parentId":null,"pageNumber":1,"children":[)"
                       R"({"id":"12R","title":"Äß","parentId":"11R","pageNumber":2,"children":[]},)"
                       R"({"id":"13R","title":"","parentId":"11R","children":[)"
                       R"({"id":"14R","title":"Deep","parentId":"13R","pageNumber":3,"children":[]}]}]},)"
                       R"({"id":"15R","title":"Two","parentId":null,"children":[]}])");

  PDFDocument doc = load_text(pdf);
  auto tree = read_outline_tree(doc);
  ASSERT_TRUE(tree.ok());
  EXPECT_TRUE(tree->outlines_is_reference);
  EXPECT_EQ(tree->outlines_object_number, 10u);
  // Only bookmarks are recorded as visited. The Outlines root, object 10, is kept apart in its own
  // field, so five items give five entries.
  EXPECT_EQ(tree->visited.size(), 5u);
  ASSERT_EQ(tree->nodes.size(), 2u);
  EXPECT_TRUE(tree->nodes[0].open);
  EXPECT_FALSE(tree->nodes[1].open);
  EXPECT_EQ(tree->nodes[0].children[1].children[0].object_number, 14u);

  auto items = read_outline(doc, "readOutline", false);
  ASSERT_TRUE(items.ok());
  std::string order;
  for (const OutlineItem* item : flatten_outline_items(*items)) order += item->id + " ";
  EXPECT_EQ(order, "11R 12R 13R 14R 15R ");
}

TEST(ReadOutline, Destinations) {
  const std::string names_tree =
      "/Names << /Dests 20 0 R >> /Dests << /both [5 0 R /Fit] /dictonly [4 0 R /Fit] /sub [3 0 R /Fit] "
      "/nulled [4 0 R /Fit] /gone [4 0 R /Fit] >>";
  // Object 22 lists the root as its kid. The walk must skip it the second time, or the root's
  // pairs would be filed again and "twice" would fall back from object 5 (page 3) to object 3
  // (page 1). The lone key "dangling" ends an odd-length array and has no value, so it is never
  // filed.
  const std::vector<Obj> trees = {
      // The root's own pairs, then its kids in order: "twice" is filed last under 22.
      {20, "<< /Names [(both) [4 0 R /Fit] (twice) [3 0 R /Fit]] /Kids [21 0 R 22 0 R] >>"},
      {21, "<< /Names [(wrapped) << /D [5 0 R /XYZ] >> (odd) [3 0 R /Fit] (byref) 30 0 R (gone) 98 0 R (dangling)] >>"},
      {22, "<< /Names [(twice) [5 0 R /Fit] <FEFF0101> [4 0 R /Fit] (nulled) null] /Kids [20 0 R] >>"},
  };
  struct Case {
    const char* entries;
    const char* page;
  };
  // Explicit indexes are checked against the page count before they are reported: with three
  // pages, 2 and 2.0 give page 3, while 3, 2.5 and -1 give none. For names, the tree is asked
  // first, and the catalog's Dests only when the tree has no entry at all. The last two cases fix
  // the order of Dest and A: a null Dest gives way to the action, a present one wins over it.
  const Case cases[] = {
      {"/Dest [5 0 R /XYZ 0 0 0]", "3"},
      {"/Dest [2 /Fit]", "3"},
      {"/Dest [2.0 /Fit]", "3"},
      {"/Dest [2.5 /Fit]", "none"},
      {"/Dest [-1 /Fit]", "none"},
      {"/Dest [40 /Fit]", "none"},  // past the last page
      {"/Dest [3 /Fit]", "none"},   // index 3 of three pages
      {"/Dest [9223372036854775807 /Fit]", "none"},
      {"/Dest [1e300 /Fit]", "none"},
      {"/Dest []", "none"},
      {"/Dest [99 0 R /Fit]", "none"},  // not a page
      {"/Dest [/Fit]", "none"},
      {"/Dest << /D [4 0 R /Fit] >>", "2"},
      {"/Dest 30 0 R", "2"},  // the array stored as an object
      {"/A << /S /GoTo /D [4 0 R /Fit] >>", "2"},
      {"/A << /S /GoTo /D (both) >>", "2"},  // the tree's value over the Dests dictionary's
      {"/A << /S /GoToR /D [4 0 R /Fit] >>", "none"},
      {"/A << /S /URI /URI (x) >>", "none"},
      {"/Dest (both)", "2"},
      {"/Dest /both", "2"},
      {"/Dest (dictonly)", "2"},  // only in the catalog's Dests
      {"/Dest /sub", "1"},
      {"/Dest (wrapped)", "3"},   // a dictionary's D
      {"/Dest (twice)", "3"},     // the later one in walk order
      {"/Dest <FEFF0101>", "2"},  // U+0101 cut to 0x01 on both sides
      {"/Dest <01>", "2"},
      {"/Dest (nulled)", "none"},  // filed as null in the tree: the Dests entry is not read
      {"/Dest (byref)", "2"},      // filed as a reference, read when asked for
      {"/Dest (gone)", "none"},    // filed as a reference to nothing: hides the Dests entry too
      {"/Dest (missing)", "none"},
      {"/Dest (dangling)", "none"},
      {"/Dest null /A << /S /GoTo /D [5 0 R] >>", "3"},
      {"/Dest [4 0 R /Fit] /A << /S /GoTo /D [5 0 R] >>", "2"},
  };
  std::vector<Obj> more = trees;
  // This object serves two cases, the item whose Dest is a reference and the name "byref" filed as
  // one.
  more.push_back({30, "[4 0 R /Fit]"});
  for (const Case& c : cases) EXPECT_EQ(page_of(c.entries, names_tree, more), c.page) << c.entries;
}

TEST(ReadOutline, NameTreeLoopsAndDepthFinish) {
  // Kids that point back at the root, and a chain of 80 nested nodes whose key sits below
  // depth 64 (not searched).
  std::vector<Obj> more = {{20, "<< /Kids [20 0 R 21 0 R] >>"}, {21, "<< /Kids [20 0 R 100 0 R] >>"}};
  // Object 20 is at depth 0, 21 at 1 and 100 at 2, so object 100 + i sits at depth 2 + i. Key d62
  // is therefore in object 162 at depth 64, the last level read, and d63 is one level too deep.
  // The key "deep" is at depth 81. Changing the two leading objects shifts these numbers.
  for (uint32_t i = 0; i < 80; ++i) {
    std::string body =
        i == 79 ? "<< /Names [(deep) [3 0 R]] >>"
                : "<< /Kids [" + std::to_string(101 + i) + " 0 R] /Names [(d" + std::to_string(i) + ") [4 0 R]] >>";
    more.push_back({100 + i, body});
  }
  EXPECT_EQ(page_of("/Dest (deep)", "/Names << /Dests 20 0 R >>", more), "none");
  EXPECT_EQ(page_of("/Dest (d62)", "/Names << /Dests 20 0 R >>", more), "2");  // depth 64
  EXPECT_EQ(page_of("/Dest (d63)", "/Names << /Dests 20 0 R >>", more), "none");
}

// An outline that is absent, unresolvable or of the wrong type counts as having no bookmarks and
// is not an error. Strictness begins only with the first entry that resolves to something other
// than null.
TEST(ReadOutline, EmptyOutlines) {
  const char* catalogs[] = {
      "",
      "/Outlines 10 0 R",  // missing object
      "/Outlines << /Type /Outlines >>",
      "/Outlines << /First 99 0 R >>",
      "/Outlines [1 2 3]",
  };
  for (const char* c : catalogs) EXPECT_EQ(read(outline_pdf(c, {})), "[]") << c;
  // Next pointing at a missing object ends the chain.
  EXPECT_EQ(read(flat_outline_pdf({{"a", "/Next 99 0 R"}})),
            R"([{"id":"11R","title":"a","parentId":null,"children":[]}])");
}

// Visited numbers are shared by the whole walk, not just by the ancestors of an item. That is why
// object 13, reached from both 11 and 12 without any loop, is refused as well. Direct dictionaries
// are refused because an item without an object number could have no id.
TEST(ReadOutline, UnsupportedStructures) {
  const std::string unsupported = "UNSUPPORTED: This PDF has an unsupported bookmark structure.";
  struct Case {
    const char* what;
    std::vector<Obj> objects;
  };
  const Case cases[] = {
      {"a loop back",
       {{10, "<< /First 11 0 R >>"}, {11, "<< /Title (a) /Next 12 0 R >>"}, {12, "<< /Title (b) /Next 11 0 R >>"}}},
      {"an item listed twice",
       {{10, "<< /First 11 0 R >>"},
        {11, "<< /Title (a) /First 13 0 R /Next 12 0 R >>"},
        {12, "<< /Title (b) /First 13 0 R >>"},
        {13, "<< /Title (c) >>"}}},
      {"a child pointing at its parent", {{10, "<< /First 11 0 R >>"}, {11, "<< /Title (a) /First 11 0 R >>"}}},
      {"a direct First", {{10, "<< /First << /Title (a) >> >>"}}},
      {"a direct Next", {{10, "<< /First 11 0 R >>"}, {11, "<< /Title (a) /Next << /Title (b) >> >>"}}},
      {"an item that is an array", {{10, "<< /First 11 0 R >>"}, {11, "[/Title (a)]"}}},
      {"an item that is a number", {{10, "<< /First 11 0 R >>"}, {11, "7"}}},
  };
  for (const Case& c : cases) EXPECT_EQ(read(outline_pdf("/Outlines 10 0 R", c.objects)), unsupported) << c.what;
}

// A chain of `count` items under the root, or (nested) each the only child of the one
// before.
std::string long_outline(uint32_t count, bool nested) {
  // Item i is object 11 + i with title "t" and i. The last item gets no link, which ends the
  // chain. Count is left out, and the reader then takes each item as open.
  testing::PdfBuilder b;
  b.object(1, "<< /Type /Catalog /Pages 2 0 R /Outlines 10 0 R >>");
  b.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  b.object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>");
  b.object(10, "<< /Type /Outlines /First 11 0 R >>");
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t n = 11 + i;
    std::string body = "<< /Title (t" + std::to_string(i) + ") /Dest [3 0 R /Fit]";
    if (i + 1 < count) body += (nested ? " /First " : " /Next ") + std::to_string(n + 1) + " 0 R";
    b.object(n, body + " >>");
  }
  b.finish_classic("/Root 1 0 R");
  return b.text();
}

TEST(ReadOutline, ItemAndDepthLimits) {
  // The limit itself is allowed: the 20,000th item passes and the 20,001st fails. Only the start
  // of this long result is compared, which is enough to tell an array from an error text.
  std::string ok = read(long_outline(20000, false));
  EXPECT_EQ(ok.substr(0, 8), "[{\"id\":\"");
  EXPECT_EQ(read(long_outline(20001, false)), "LIMIT_EXCEEDED: Bookmark limit exceeded.");
  // Depths 0 to 63 read; an item at depth 64 fails, though it has no children.
  std::string deep = read(long_outline(64, true));
  // With 64 nested items the last is i = 63, so its object is 11 + 63 = 74 and its parent is 73.
  EXPECT_NE(deep.find("\"id\":\"74R\",\"title\":\"t63\",\"parentId\":\"73R\""), std::string::npos);
  EXPECT_EQ(read(long_outline(65, true)), "UNSUPPORTED: This PDF has an unsupported bookmark structure.");
}

TEST(ReadOutline, PageTreeWalkedOnlyForDestinations) {
  // The Pages tree nests deeper than a page walk goes; an outline without destinations
  // never walks it.
  auto damaged = [](const std::string& entries) {
    testing::PdfBuilder b;
    b.object(1, "<< /Type /Catalog /Pages 2 0 R /Outlines 10 0 R >>");
    b.object(2, "<< /Type /Pages /Kids [100 0 R] /Count 1 >>");
    b.object(10, "<< /First 11 0 R >>");
    b.object(11, "<< /Title (a) " + entries + " >>");
    // Objects 100 to 399 make 300 nested Pages nodes above the single page, object 400.
    for (uint32_t n = 100; n < 400; ++n) b.object(n, "<< /Type /Pages /Kids [" + std::to_string(n + 1) + " 0 R] >>");
    b.object(400, "<< /Type /Page /MediaBox [0 0 612 792] >>");
    b.finish_classic("/Root 1 0 R");
    return b.text();
  };
  EXPECT_EQ(read(damaged("")), R"([{"id":"11R","title":"a","parentId":null,"children":[]}])");
  // The destination names a real page object, yet the page list cannot be gathered, so the whole
  // reading fails instead of returning the item without a page.
  EXPECT_EQ(read(damaged("/Dest [400 0 R /Fit]")), "DAMAGED: This PDF has a damaged page tree.");
}

TEST(ReadOutline, Ids) {
  EXPECT_EQ(outline_id(12), "12R");
  struct Case {
    const char* id;
    std::optional<uint32_t> number;
  };
  // An id has a single spelling, so "012R" is refused while "0R" stands. 4294967295 is the largest
  // 32-bit value and the next number is refused. Text with more than ten digits is turned away
  // before any arithmetic, which keeps the running value from overflowing.
  const Case cases[] = {{"12R", 12u},        {"0R", 0u},   {"4294967295R", 4294967295u},
                        {"4294967296R", {}}, {"012R", {}}, {"12", {}},
                        {"R", {}},           {"12 R", {}}, {"12r", {}},
                        {"-1R", {}},         {"12R ", {}}, {"99999999999R", {}}};
  for (const Case& c : cases) EXPECT_EQ(outline_id_number(c.id), c.number) << c.id;
}

TEST(ReadOutline, Job) {
  // Sends the request through the router, so option checks, opening and output limits apply as
  // they do to a real job. The job returns a report only, hence the check that no bytes come with
  // it.
  auto run = [](const std::string& pdf, const char* options) {
    JobRequest request;
    request.job = "readOutline";
    request.input = outline_test::bytes_of(pdf);
    request.options = testing::parse_json(options);
    EngineResult<JobOutput> out = run_job(std::move(request));
    if (!out.ok()) return testing::describe_error(out.error());
    EXPECT_FALSE(out->bytes.has_value());
    return out->report.serialize();
  };
  EXPECT_EQ(run(outline_pdf("", {}), "{}"), R"({"ok":true,"job":"readOutline","outline":[]})");
  EXPECT_EQ(run(flat_outline_pdf({{"a", "/Dest [4 0 R /Fit]"}}), R"({"limits":{"maxPages":3}})"),
            R"({"ok":true,"job":"readOutline","outline":[{"id":"11R","title":"a","parentId":null,)"
            R"("pageNumber":2,"children":[]}]})");
  // The contract admits no option of its own.
  EXPECT_EQ(run(outline_pdf("", {}), R"({"pages":[1]})").substr(0, 40), "UNSUPPORTED input: unknown field pages {");
  // The output limit counts the report's values: true, "readOutline", "11R" and "a".
  EXPECT_EQ(run(flat_outline_pdf({{"a", ""}}), R"({"limits":{"maxOutputBytes":15}})").substr(0, 50),
            "LIMIT_EXCEEDED Job output exceeds its data limit. ");
  // The three strings take 11 + 3 + 1 = 15, and true adds the one that makes 16 the smallest limit
  // to pass.
  EXPECT_EQ(run(flat_outline_pdf({{"a", ""}}), R"({"limits":{"maxOutputBytes":16}})").substr(0, 11), "{\"ok\":true,");
  // The page limit is applied when the document is opened, so three pages exceed a limit of two
  // even though there is no outline to read.
  EXPECT_EQ(run(outline_pdf("", {}), R"({"limits":{"maxPages":2}})").substr(0, 15), "LIMIT_EXCEEDED ");
}

}  // namespace
}  // namespace tarvik
