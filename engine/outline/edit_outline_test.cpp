#include "outline/edit_outline.h"

#include <gtest/gtest.h>

#include <functional>

#include "dispatch/router.h"
#include "outline/read_outline.h"
#include "outline/test_docs.h"
#include "page/page.h"
#include "testing/testing.h"

namespace tarvik {
namespace {

using outline_test::bytes_of;
using outline_test::load_text;
using outline_test::Obj;
using outline_test::outline_pdf;

// Root 10 over A (11, open: A1 12, A2 13 with A2a 14), B (15, closed: B1 16, B2 17) and
// C (18). Prev, Last and Count of some items are wrong on purpose: an edit that rewrites
// links writes them again from the First/Next chains.
std::string tree_pdf(const std::string& catalog_extra = "") {
  return outline_pdf(
      "/Outlines 10 0 R " + catalog_extra,
      {{10, "<< /Type /Outlines /First 11 0 R /Last 11 0 R /Count 99 >>"},
       {11,
        "<< /Title (A) /Parent 10 0 R /First 12 0 R /Last 12 0 R /Count 3 /Next 15 0 R /Dest [3 0 R /Fit] "
        "/C [1 0 0] >>"},
       {12, "<< /Title (A1) /Parent 11 0 R /Next 13 0 R /Prev 18 0 R /Dest [4 0 R /Fit] >>"},
       {13, "<< /Title (A2) /Parent 11 0 R /First 14 0 R /Last 14 0 R /Count 1 >>"},
       {14, "<< /Title (A2a) /Parent 13 0 R /Dest [2 /Fit] >>"},
       {15, "<< /Title (B) /Parent 10 0 R /First 16 0 R /Last 17 0 R /Count -2 /Next 18 0 R >>"},
       {16, "<< /Title (B1) /Parent 15 0 R /Next 17 0 R >>"},
       {17, "<< /Title (B2) /Parent 15 0 R /Prev 16 0 R >>"},
       {18, "<< /Title (C) /Parent 10 0 R /Prev 15 0 R /F 2 >>"}});
}

struct Edited {
  std::string error;  // one line; empty on success
  JsonValue report;
  Bytes bytes;
};

Edited edit(const std::string& pdf, const std::string& options, const std::string& job = "editOutline") {
  JobRequest request;
  request.job = job;
  request.input = bytes_of(pdf);
  request.options = testing::parse_json(options);
  EngineResult<JobOutput> out = run_job(std::move(request));
  Edited e;
  if (!out.ok()) {
    e.error = testing::describe_error(out.error());
    return e;
  }
  e.report = std::move(out->report);
  EXPECT_TRUE(out->bytes.has_value());
  if (out->bytes) e.bytes = std::move(*out->bytes);
  return e;
}

std::string error_of(const std::string& pdf, const std::string& options) {
  Edited e = edit(pdf, options);
  if (e.error.empty()) return "succeeded";
  // "CODE message {details}": the code and the message.
  return e.error.substr(0, e.error.find(" {"));
}

// The titles of the outline as it reads back, in pre-order, with "/" before each child
// level: "A /A1 A2 /A2a".
std::string shape(const JsonValue& outline) {
  std::string out;
  std::function<void(const JsonValue&, int)> walk = [&](const JsonValue& items, int depth) {
    for (const JsonValue& item : items.items()) {
      if (!out.empty()) out += " ";
      out += std::string(depth, '/') + item.get("title").as_string();
      walk(item.get("children"), depth + 1);
    }
  };
  walk(outline, 0);
  return out;
}

// Every link of the saved outline agrees with its First/Next chains: Parent, Prev, Last,
// and Count (visible descendants; negative for closed items).
void expect_consistent_links(const Bytes& bytes) {
  PDFDocument doc = load_text(std::string(bytes.begin(), bytes.end()));
  const Dict* catalog = catalog_dict(doc);
  ASSERT_NE(catalog, nullptr);
  const PDFObject* root_ref = dict_lookup(*catalog, "Outlines");
  if (!root_ref) return;
  ASSERT_TRUE(root_ref->is_ref());
  std::function<int64_t(uint32_t)> check_level = [&](uint32_t parent) -> int64_t {
    const Dict& p = *doc.get(parent)->entries();
    const PDFObject* first = dict_lookup(p, "First");
    if (!first) {
      EXPECT_EQ(dict_lookup(p, "Last"), nullptr);
      return 0;
    }
    int64_t visible = 0;
    uint32_t prev = 0;
    for (const PDFObject* cur = first; cur;) {
      uint32_t n = cur->ref().num;
      const Dict& item = *doc.get(n)->entries();
      EXPECT_EQ(dict_lookup(item, "Parent")->ref().num, parent);
      const PDFObject* prev_ref = dict_lookup(item, "Prev");
      if (prev == 0)
        EXPECT_EQ(prev_ref, nullptr);
      else
        EXPECT_EQ(prev_ref ? prev_ref->ref().num : 0, prev);
      int64_t below = check_level(n);
      const PDFObject* count = dict_lookup(item, "Count");
      if (below == 0) {
        EXPECT_EQ(count, nullptr) << n;
        visible += 1;
      } else {
        EXPECT_TRUE(count && count->is_integer());
        bool open = count->int_value() > 0;
        EXPECT_EQ(open ? count->int_value() : -count->int_value(), below) << n;
        visible += open ? below + 1 : 1;
      }
      prev = n;
      cur = dict_lookup(item, "Next");
    }
    EXPECT_EQ(dict_lookup(p, "Last")->ref().num, prev);
    return visible;
  };
  int64_t visible = check_level(root_ref->ref().num);
  const PDFObject* root_count = dict_lookup(*doc.get(root_ref->ref().num)->entries(), "Count");
  ASSERT_NE(root_count, nullptr);
  EXPECT_EQ(root_count->int_value(), visible);
}

bool contains(const Bytes& bytes, const std::string& text) {
  return std::string(bytes.begin(), bytes.end()).find(text) != std::string::npos;
}

TEST(EditOutline, ValidationOrder) {
  const std::string pdf = tree_pdf();
  struct Case {
    const char* options;
    const char* error;
  };
  const Case cases[] = {
      // Duplicate removes come before everything else.
      {R"({"remove":["99R","12R","99R"],"rename":[{"id":"1R","title":" "}]})",
       "UNSUPPORTED A bookmark can be removed only once."},
      {R"({"remove":["12R","99R","98R"]})", "UNSUPPORTED Bookmark 99R cannot be found."},
      {R"({"remove":["012R"]})", "UNSUPPORTED Bookmark 012R cannot be found."},
      {R"({"remove":["10R"]})", "UNSUPPORTED Bookmark 10R cannot be found."},  // the root is no bookmark
      // Renames after removes: a removed bookmark and its descendants are gone.
      {R"({"remove":["11R"],"rename":[{"id":"14R","title":"x"}]})", "UNSUPPORTED Bookmark 14R cannot be found."},
      {R"({"rename":[{"id":"12R","title":"x"},{"id":"12R","title":" "}]})",
       "UNSUPPORTED A bookmark can be renamed only once."},
      {R"({"rename":[{"id":"12R","title":" \t\u00a0\u2003"}]})", "UNSUPPORTED Choose a non-empty bookmark title."},
      {R"({"rename":[{"id":"12R","title":"\u00a0"}],"add":[{"title":" ","pageNumber":1}]})",
       "UNSUPPORTED Choose a non-empty bookmark title."},
      // Adds after renames.
      {R"({"add":[{"title":" ","pageNumber":1}]})",
       "UNSUPPORTED Choose a non-empty bookmark title and a page inside this PDF."},
      {R"({"add":[{"title":"x","pageNumber":4}]})",
       "UNSUPPORTED Choose a non-empty bookmark title and a page inside this PDF."},
      {R"({"add":[{"title":"x","pageNumber":1,"parentId":"99R"}]})",
       "UNSUPPORTED Parent bookmark 99R cannot be found."},
      {R"({"remove":["15R"],"add":[{"title":"x","pageNumber":1,"parentId":"16R"}]})",
       "UNSUPPORTED Parent bookmark 16R cannot be found."},
      // A later add may not be named before it exists.
      {R"({"add":[{"title":"x","pageNumber":1,"parentId":"20R"},{"title":"y","pageNumber":1}]})",
       "UNSUPPORTED Parent bookmark 20R cannot be found."},
      // The contract first: pageNumber 0, an unknown key, a title that is empty.
      {R"({"add":[{"title":"x","pageNumber":0}],"remove":["1R","1R"]})", "UNSUPPORTED input.add[0].pageNumber"},
      {R"({"move":[]})", "UNSUPPORTED input: unknown field move"},
      {R"({"rename":[{"id":"12R","title":""}]})", "UNSUPPORTED input.rename[0].title"},
  };
  for (const Case& c : cases) {
    std::string got = error_of(pdf, c.options);
    EXPECT_EQ(got.substr(0, std::string(c.error).size()), c.error) << c.options;
  }
  // pageNumber equal to the page count is inside.
  EXPECT_EQ(error_of(pdf, R"({"add":[{"title":"x","pageNumber":3}]})"), "succeeded");
}

TEST(EditOutline, NoEditsRewritesWithSavedIds) {
  Edited e = edit(tree_pdf(), "{}");
  ASSERT_EQ(e.error, "");
  std::string keys;
  for (const JsonMember& m : e.report.members()) keys += m.first + " ";
  EXPECT_EQ(keys, "ok job changed dropped outline ");
  EXPECT_EQ(e.report.get("changed").serialize(), "[]");
  EXPECT_EQ(e.report.get("dropped").serialize(), "[]");
  EXPECT_EQ(shape(e.report.get("outline")), "A /A1 /A2 //A2a B /B1 /B2 C");
  // The report's ids are the saved file's.
  PDFDocument saved = load_text(std::string(e.bytes.begin(), e.bytes.end()));
  auto items = read_outline(saved, "readOutline", false);
  ASSERT_TRUE(items.ok());
  EXPECT_EQ(outline_json(*items).serialize(), e.report.get("outline").serialize());
  // Links are left as they were: the wrong Count of the root stays.
  EXPECT_TRUE(contains(e.bytes, "/Count 99"));
}

TEST(EditOutline, RemoveSubtrees) {
  Edited e = edit(tree_pdf(), R"({"remove":["13R","15R"]})");
  ASSERT_EQ(e.error, "");
  EXPECT_EQ(e.report.get("changed").serialize(),
            R"([{"id":"13R","action":"removed","title":"A2"},{"id":"14R","action":"removed","title":"A2a"},)"
            R"({"id":"15R","action":"removed","title":"B"},{"id":"16R","action":"removed","title":"B1"},)"
            R"({"id":"17R","action":"removed","title":"B2"}])");
  EXPECT_EQ(shape(e.report.get("outline")), "A /A1 C");
  expect_consistent_links(e.bytes);
  // The removed bookmarks are gone from the file, not only unlinked.
  for (const char* title : {"(A2)", "(A2a)", "(B)", "(B1)", "(B2)"}) EXPECT_FALSE(contains(e.bytes, title)) << title;
  // Other entries of the kept bookmarks stay.
  EXPECT_TRUE(contains(e.bytes, "/C [1 0 0]"));
  EXPECT_TRUE(contains(e.bytes, "/F 2"));
}

TEST(EditOutline, RemoveEverything) {
  Edited e = edit(tree_pdf(), R"({"remove":["18R","11R","15R"]})");
  ASSERT_EQ(e.error, "");
  EXPECT_EQ(e.report.get("outline").serialize(), "[]");
  EXPECT_EQ(e.report.get("changed").size(), 8u);
  PDFDocument saved = load_text(std::string(e.bytes.begin(), e.bytes.end()));
  EXPECT_EQ(dict_lookup(*catalog_dict(saved), "Outlines"), nullptr);
  for (const char* title : {"(A)", "(A1)", "(C)"}) EXPECT_FALSE(contains(e.bytes, title)) << title;
}

TEST(EditOutline, AddsUnderOpenAndClosedParents) {
  // 19R is the first new object; the second add names it as its parent.
  Edited e = edit(tree_pdf(), R"({"add":[{"title":"A3","pageNumber":2,"parentId":"11R"},)"
                              R"({"title":"A3a","pageNumber":3,"parentId":"19R"},)"
                              R"({"title":"B3","pageNumber":1,"parentId":"15R"},)"
                              R"({"title":"D \u00e9\u4e2d","pageNumber":3}]})");
  ASSERT_EQ(e.error, "");
  EXPECT_EQ(shape(e.report.get("outline")), "A /A1 /A2 //A2a /A3 //A3a B /B1 /B2 /B3 C D é中");
  expect_consistent_links(e.bytes);
  PDFDocument saved = load_text(std::string(e.bytes.begin(), e.bytes.end()));
  auto tree = read_outline_tree(saved);
  ASSERT_TRUE(tree.ok());
  const OutlineNode& a = tree->nodes[0];
  const OutlineNode& b = tree->nodes[1];
  auto count_of = [&](const OutlineNode& n) {
    return *dict_get_integer(saved.objects, *saved.get(n.object_number)->entries(), "Count");
  };
  EXPECT_EQ(count_of(a), 5);   // A1, A2, A2a, A3, A3a
  EXPECT_EQ(count_of(b), -3);  // closed, one further below zero
  EXPECT_EQ(*dict_get_integer(saved.objects, *saved.get(tree->outlines_object_number)->entries(), "Count"), 9);
  // A new bookmark: Title, then Dest [page /Fit].
  const Dict& a3 = *saved.get(a.children[2].object_number)->entries();
  EXPECT_EQ(a3[0].key, "Title");
  EXPECT_EQ(a3[1].key, "Dest");
  const Array& dest = dict_get(saved.objects, a3, "Dest").array_items();
  ASSERT_EQ(dest.size(), 2u);
  std::vector<uint32_t> pages = collect_page_refs(saved);
  EXPECT_EQ(dest[0].ref().num, pages[1]);
  EXPECT_TRUE(dest[1].is_name("Fit"));

  // Added records: saved ids, parentId as read back, in edited pre-order.
  const JsonValue& changed = e.report.get("changed");
  ASSERT_EQ(changed.size(), 4u);
  const JsonValue& outline = e.report.get("outline");
  const JsonValue& a3_item = outline[0].get("children")[2];
  EXPECT_EQ(changed[0].serialize(), R"({"id":")" + a3_item.get("id").as_string() +
                                        R"(","action":"added","title":"A3","pageNumber":2,"parentId":")" +
                                        outline[0].get("id").as_string() + "\"}");
  EXPECT_EQ(changed[1].get("parentId").as_string(), a3_item.get("id").as_string());
  EXPECT_EQ(changed[3].get("parentId").serialize(), "null");
  EXPECT_EQ(changed[3].get("title").as_string(), "D é中");
}

TEST(EditOutline, NewOutlineRoot) {
  Edited e =
      edit(outline_pdf("", {}), R"({"add":[{"title":"First","pageNumber":1},{"title":"Second","pageNumber":2}]})");
  ASSERT_EQ(e.error, "");
  EXPECT_EQ(shape(e.report.get("outline")), "First Second");
  expect_consistent_links(e.bytes);
  PDFDocument saved = load_text(std::string(e.bytes.begin(), e.bytes.end()));
  const PDFObject& root = dict_get(saved.objects, *catalog_dict(saved), "Outlines");
  ASSERT_TRUE(root.is_dict());
  std::string keys;
  for (const DictEntry& entry : root.dict_entries()) keys += entry.key + " ";
  EXPECT_EQ(keys, "Type First Last Count ");
  // A direct Outlines dictionary is replaced by a root of its own.
  Edited direct =
      edit(outline_pdf("/Outlines << /Type /Outlines /Count 0 >>", {}), R"({"add":[{"title":"x","pageNumber":1}]})");
  ASSERT_EQ(direct.error, "");
  EXPECT_EQ(shape(direct.report.get("outline")), "x");
}

TEST(EditOutline, Renames) {
  Edited e = edit(tree_pdf(), R"({"rename":[{"id":"16R","title":" Bee one "},{"id":"12R","title":"A1"},)"
                              R"({"id":"18R","title":"Ce"}],"remove":["13R"]})");
  ASSERT_EQ(e.error, "");
  const JsonValue& changed = e.report.get("changed");
  // Removed records keep the input's ids; renamed ones carry the saved ids. A rename to
  // the same title makes no record.
  ASSERT_EQ(changed.size(), 4u);
  EXPECT_EQ(changed[0].get("id").as_string(), "13R");
  EXPECT_EQ(changed[1].get("id").as_string(), "14R");
  const JsonValue& outline = e.report.get("outline");
  EXPECT_EQ(changed[2].serialize(), R"({"id":")" + outline[1].get("children")[0].get("id").as_string() +
                                        R"(","action":"renamed","previousTitle":"B1","title":" Bee one "})");
  EXPECT_EQ(changed[3].get("previousTitle").as_string(), "C");
  EXPECT_EQ(changed[3].get("title").as_string(), "Ce");
  EXPECT_EQ(shape(outline), "A /A1 B / Bee one  /B2 Ce");
}

TEST(EditOutline, RenamesAloneKeepLinks) {
  Edited e = edit(tree_pdf(), R"({"rename":[{"id":"11R","title":"Alpha"}]})");
  ASSERT_EQ(e.error, "");
  EXPECT_EQ(shape(e.report.get("outline")), "Alpha /A1 /A2 //A2a B /B1 /B2 C");
  EXPECT_TRUE(contains(e.bytes, "/Count 99"));
}

// A flat outline of `count` items (from 11 on) over one page.
std::string flat(uint32_t count) {
  testing::PdfBuilder b;
  b.object(1, "<< /Type /Catalog /Pages 2 0 R /Outlines 10 0 R >>");
  b.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  b.object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>");
  b.object(10, "<< /Type /Outlines /First 11 0 R >>");
  for (uint32_t i = 0; i < count; ++i) {
    std::string body = "<< /Title (t" + std::to_string(i) + ")";
    if (i + 1 < count) body += " /Next " + std::to_string(12 + i) + " 0 R";
    b.object(11 + i, body + " >>");
  }
  b.finish_classic("/Root 1 0 R");
  return b.text();
}

TEST(EditOutline, BookmarkLimit) {
  const std::string pdf = flat(19999);
  EXPECT_EQ(error_of(pdf, R"({"add":[{"title":"x","pageNumber":1},{"title":"y","pageNumber":1}]})"),
            "LIMIT_EXCEEDED Bookmark limit exceeded.");
  // A removal makes room: 20,000 after the edit.
  Edited ok = edit(pdf, R"({"remove":["11R"],"add":[{"title":"x","pageNumber":1},{"title":"y","pageNumber":1}]})");
  ASSERT_EQ(ok.error, "");
  EXPECT_EQ(ok.report.get("outline").size(), 20000u);
}

TEST(EditOutline, Refusals) {
  EXPECT_EQ(error_of(tree_pdf("/AcroForm << /Fields [<< /FT /Sig /T (s) >>] >>"), "{}"),
            "UNSUPPORTED Editing a signed PDF is not supported.");
  EXPECT_EQ(error_of(tree_pdf("/Perms << >>"), "{}"), "UNSUPPORTED Editing a certified PDF is not supported.");
  // An outline that loops cannot be edited.
  EXPECT_EQ(
      error_of(outline_pdf("/Outlines 10 0 R", {{10, "<< /First 11 0 R >>"}, {11, "<< /Title (a) /Next 11 0 R >>"}}),
               "{}"),
      "UNSUPPORTED This PDF has an unsupported bookmark structure.");
  Edited small = edit(tree_pdf(), R"({"limits":{"maxOutputBytes":100}})");
  EXPECT_EQ(small.error.substr(0, small.error.find(" {")), "LIMIT_EXCEEDED Output PDF size (" +
                                                               std::to_string(edit(tree_pdf(), "{}").bytes.size()) +
                                                               " bytes) exceeds the limit of 100 bytes.");
}

}  // namespace
}  // namespace tarvik
