/*
 * Checks the page selectors against tables of options, and the page tree walk against small
 * documents built in memory. Results are flattened into strings, either the page list or the full
 * error, so that one comparison covers order, repeats and wording. The tree tests insert objects
 * by number straight into a PDFDocument, which allows cycles, dangling references and missing
 * types. Only the last test loads a real PDF text, because it goes through load_document.
 */
#include "job/pages.h"

#include <gtest/gtest.h>

#include <string>

#include "parser/load.h"
#include "testing/pdf_builder.h"
#include "testing/testing.h"

namespace tarvik {
namespace {

using testing::describe_error;
using testing::parse_json;

// ---- page selection ----------------------------------------------------------------------

std::string selection(std::string_view options, uint64_t page_count) {
  EngineResult<std::vector<uint64_t>> r = select_job_pages(parse_json(options), page_count, "extractText");
  // A failure is returned as text in the place of the list, so one table can hold both outcomes.
  if (!r.ok()) return describe_error(r.error());
  std::string out;
  for (uint64_t p : *r) out += (out.empty() ? "" : ",") + std::to_string(p);
  return out;
}

// Builds both wordings of the same refusal: the message names the size of the document, the reason
// in the details gives the allowed range. The count is written without quotes since pageCount is a
// JSON number.
std::string page_error(const char* page, const char* count) {
  return std::string("UNSUPPORTED Page ") + page + " is out of range for a " + count +
         "-page PDF. {\"job\":\"extractText\",\"reason\":\"Page " + page + " is out of range (1.." + count +
         ").\",\"pageCount\":" + count + "}";
}

std::string range_error(const char* start, const char* end, const char* count) {
  return std::string("UNSUPPORTED Invalid page range ") + start + ".." + end + " for a " + count +
         "-page PDF. {\"job\":\"extractText\",\"reason\":\"Invalid page range " + start + ".." + end +
         ".\",\"pageCount\":" + count + "}";
}

TEST(SelectJobPages, PagesAndRanges) {
  // Options that are not an object act like empty ones and select every page. The string rows
  // follow Number-like conversion: "1e0" and "+2." give 1..2, and the no-break and ideographic
  // spaces around a 2 are trimmed. Null and "" convert to 0 and are refused as 0..5, while "two",
  // [2] and "0x2" do not convert and show as NaN. The row with an object as page is spelled out
  // because its quotes are escaped inside the reason.
  struct {
    const char* options;
    std::string expected;
  } cases[] = {
      {"null", "1,2,3,4,5"},
      {"[3]", "1,2,3,4,5"},
      {"{}", "1,2,3,4,5"},
      {"{\"pages\":[3,1,3]}", "3,1,3"},
      {"{\"pages\":[5.0,1]}", "5,1"},
      // An empty or non-array `pages` falls through to the range.
      {"{\"pages\":[],\"startPage\":4}", "4,5"},
      {"{\"pages\":\"2\",\"endPage\":2}", "1,2"},
      {"{\"pages\":[0]}", page_error("0", "5")},
      {"{\"pages\":[6]}", page_error("6", "5")},
      {"{\"pages\":[1,2.5]}", page_error("2.5", "5")},
      {"{\"pages\":[\"2\"]}", page_error("2", "5")},
      {"{\"pages\":[-1]}", page_error("-1", "5")},
      {"{\"pages\":[true]}", page_error("true", "5")},
      {"{\"pages\":[{\"p\":1}]}",
       "UNSUPPORTED Page {\"p\":1} is out of range for a 5-page PDF. "
       "{\"job\":\"extractText\",\"reason\":\"Page {\\\"p\\\":1} is out of range (1..5).\","
       "\"pageCount\":5}"},
      {"{\"startPage\":\" 2\\t\"}", "2,3,4,5"},
      {"{\"startPage\":\"\\u00a02\\u3000\",\"endPage\":\"3\"}", "2,3"},
      {"{\"endPage\":3}", "1,2,3"},
      {"{\"startPage\":4}", "4,5"},
      {"{\"startPage\":true,\"endPage\":1}", "1"},
      {"{\"startPage\":\"1e0\",\"endPage\":\"+2.\"}", "1,2"},
      {"{\"startPage\":5,\"endPage\":5}", "5"},
      {"{\"startPage\":null}", range_error("0", "5", "5")},
      {"{\"startPage\":\"\"}", range_error("0", "5", "5")},
      {"{\"startPage\":\"two\"}", range_error("NaN", "5", "5")},
      {"{\"startPage\":[2]}", range_error("NaN", "5", "5")},
      {"{\"endPage\":{}}", range_error("1", "NaN", "5")},
      {"{\"startPage\":4,\"endPage\":2}", range_error("4", "2", "5")},
      {"{\"endPage\":6}", range_error("1", "6", "5")},
      {"{\"startPage\":1.5}", range_error("1.5", "5", "5")},
      {"{\"startPage\":\"Infinity\"}", range_error("Infinity", "5", "5")},
      {"{\"startPage\":\"nan\"}", range_error("NaN", "5", "5")},
      {"{\"startPage\":\"0x2\"}", range_error("NaN", "5", "5")},
  };
  for (const auto& c : cases) EXPECT_EQ(selection(c.options, 5), c.expected) << c.options;
}

std::string pages_outcome(std::string_view options, uint64_t page_count) {
  // The job name given here has to come back in the details of each error.
  EngineResult<std::vector<uint64_t>> r = read_pages_option(parse_json(options), page_count, "readAnnotations");
  if (!r.ok()) return describe_error(r.error());
  std::string out;
  for (uint64_t p : *r) out += (out.empty() ? "" : ",") + std::to_string(p);
  return out;
}

TEST(ReadPagesOption, SelectionAndMessages) {
  // There are no startPage rows because read_pages_option does not look at a range. The nested [1]
  // is quoted as JSON text, the string "2" without its quotation marks.
  struct {
    const char* options;
    uint64_t page_count;
    const char* expected;
  } cases[] = {
      {"{}", 3, "1,2,3"},
      {"[]", 2, "1,2"},
      {"{\"pages\":[]}", 2, "1,2"},
      {"{\"pages\":\"1\"}", 2, "1,2"},
      {"{\"pages\":[3,1,3]}", 5, "3,1,3"},
      {"{\"pages\":[2.0]}", 2, "2"},
      {"{\"pages\":[3]}", 2,
       "UNSUPPORTED Page 3 is out of range for a 2-page PDF. "
       "{\"job\":\"readAnnotations\",\"reason\":\"Page 3 is out of range (1..2).\",\"pageCount\":2}"},
      {"{\"pages\":[1,\"2\"]}", 2,
       "UNSUPPORTED Page 2 is out of range for a 2-page PDF. "
       "{\"job\":\"readAnnotations\",\"reason\":\"Page 2 is out of range (1..2).\",\"pageCount\":2}"},
      {"{\"pages\":[2.5]}", 4,
       "UNSUPPORTED Page 2.5 is out of range for a 4-page PDF. "
       "{\"job\":\"readAnnotations\",\"reason\":\"Page 2.5 is out of range (1..4).\",\"pageCount\":4}"},
      {"{\"pages\":[0]}", 4,
       "UNSUPPORTED Page 0 is out of range for a 4-page PDF. "
       "{\"job\":\"readAnnotations\",\"reason\":\"Page 0 is out of range (1..4).\",\"pageCount\":4}"},
      {"{\"pages\":[[1]]}", 4,
       "UNSUPPORTED Page [1] is out of range for a 4-page PDF. "
       "{\"job\":\"readAnnotations\",\"reason\":\"Page [1] is out of range (1..4).\",\"pageCount\":4}"},
      {"{\"pages\":[null]}", 4,
       "UNSUPPORTED Page null is out of range for a 4-page PDF. "
       "{\"job\":\"readAnnotations\",\"reason\":\"Page null is out of range (1..4).\",\"pageCount\":4}"},
  };
  for (const auto& c : cases) EXPECT_EQ(pages_outcome(c.options, c.page_count), c.expected) << c.options;
}

// ---- page tree -------------------------------------------------------------------------

PDFObject ref(uint32_t n) { return PDFObject::reference(n); }
// These short builders keep the trees below readable; ref only names an object number, and the
// object itself may be inserted later or not at all.
PDFObject name(const char* n) { return PDFObject::name(n); }
PDFObject dict(Dict entries) { return PDFObject::dictionary(std::move(entries)); }
PDFObject kids(std::vector<PDFObject> items) { return PDFObject::array(std::move(items)); }
PDFObject media_box() { return number_array_object({0, 0, 612, 792}); }

// A document whose catalog is object 1 and whose Pages entry is `pages`.
PDFDocument tree_document(PDFObject pages) {
  PDFDocument doc;
  insert_object(doc, 1, dict({{"Type", name("Catalog")}, {"Pages", std::move(pages)}}));
  // The catalog is found through the trailer's Root, so without this entry the walk would have
  // nowhere to start.
  doc.trailer.push_back({"Root", ref(1)});
  return doc;
}

// Page objects as "number:Marker" (the Marker entry tells direct pages apart).
std::string listed(const PDFDocument& doc) {
  CodedResult<std::vector<PageEntry>> r = collect_job_pages(doc);
  // A failed walk shows up as its message, which the limit tests compare with.
  if (!r.ok()) return r.error().message;
  std::string out;
  for (const PageEntry& p : *r) {
    const PDFObject* marker = dict_lookup(p.entries, "Marker");
    // A page without a Marker name is written with "-", so it still appears in the list.
    out += (out.empty() ? "" : " ") + std::to_string(p.object_number) + ":" +
           (marker && marker->is_name() ? marker->name_bytes() : "-");
  }
  return out;
}

PDFObject page(const char* marker) { return dict({{"Type", name("Page")}, {"Marker", name(marker)}}); }

TEST(CollectJobPages, OrderAndObjectNumbers) {
  PDFDocument doc = tree_document(ref(2));
  insert_object(doc, 2, dict({{"Type", name("Pages")}, {"Kids", kids({ref(3), ref(4), page("direct")})}}));
  insert_object(doc, 3, page("a"));
  // Object 4 holds its Kids through a reference to object 6, which must be resolved before the
  // array can be read.
  insert_object(doc, 4, dict({{"Type", name("Pages")}, {"Kids", ref(6)}}));
  // Neither the missing object 99 nor the integer 7 is a page; both are passed over without
  // failing the walk.
  insert_object(doc, 6, kids({ref(5), ref(99), PDFObject::integer(7)}));
  insert_object(doc, 5, page("b"));
  // The direct page has no number of its own and is listed as 0.
  EXPECT_EQ(listed(doc), "3:a 5:b 0:direct");
}

TEST(CollectJobPages, CyclesRepeatsAndSharedSubtrees) {
  // Kids pointing back at an ancestor are skipped; the pages below are listed once.
  PDFDocument cycle = tree_document(ref(2));
  insert_object(cycle, 2, dict({{"Type", name("Pages")}, {"Kids", kids({ref(3), ref(4)})}}));
  // Object 3 points back to its parent 2 and to itself. Both are on the current path and are
  // skipped, which leaves page 5.
  insert_object(cycle, 3, dict({{"Type", name("Pages")}, {"Kids", kids({ref(5), ref(2), ref(3)})}}));
  insert_object(cycle, 4, page("b"));
  insert_object(cycle, 5, page("a"));
  EXPECT_EQ(listed(cycle), "5:a 4:b");

  // A page listed twice is listed twice; a subtree under two parents is walked twice.
  PDFDocument shared = tree_document(ref(2));
  // The repeats are not cycles: path holds only the ancestors of the current node, so object 6 may
  // be entered once under 4 and again under 5, and page 7 appears twice.
  insert_object(shared, 2, dict({{"Type", name("Pages")}, {"Kids", kids({ref(3), ref(3), ref(4), ref(5)})}}));
  insert_object(shared, 3, page("p"));
  insert_object(shared, 4, dict({{"Type", name("Pages")}, {"Kids", kids({ref(6)})}}));
  insert_object(shared, 5, dict({{"Type", name("Pages")}, {"Kids", kids({ref(6)})}}));
  insert_object(shared, 6, dict({{"Type", name("Pages")}, {"Kids", kids({ref(7)})}}));
  insert_object(shared, 7, page("q"));
  EXPECT_EQ(listed(shared), "3:p 3:p 7:q 7:q");
}

TEST(CollectJobPages, PagesWithoutType) {
  PDFDocument doc = tree_document(ref(2));
  insert_object(doc, 2,
                dict({{"Type", name("Pages")}, {"Kids", kids({ref(3), ref(4), ref(5), ref(6), ref(7), ref(8)})}}));
  // Without a Type, the MediaBox is what makes a page; object 4 below has neither and is left out.
  insert_object(doc, 3, dict({{"MediaBox", media_box()}, {"Marker", name("untyped")}}));
  insert_object(doc, 4, dict({{"Marker", name("nobox")}}));
  // An empty Type name is treated like a missing one, and the MediaBox counts although it is only
  // a reference to object 9.
  insert_object(doc, 5, dict({{"Type", name("")}, {"MediaBox", ref(9)}, {"Marker", name("empty")}}));
  // Type Pages rules this node out as a page despite its MediaBox, and having no Kids it adds
  // nothing.
  insert_object(doc, 6, dict({{"Type", name("Pages")}, {"MediaBox", media_box()}, {"Marker", name("pages")}}));
  // A Type that is not a name counts as missing, so the MediaBox decides again.
  insert_object(doc, 7, dict({{"Type", PDFObject::integer(1)}, {"MediaBox", media_box()}, {"Marker", name("int")}}));
  // The Type is reached through object 10 and resolves to Page, so no MediaBox is needed.
  insert_object(doc, 8, dict({{"Type", ref(10)}, {"Marker", name("indirect")}}));
  insert_object(doc, 9, media_box());
  insert_object(doc, 10, name("Page"));
  EXPECT_EQ(listed(doc), "3:untyped 5:empty 7:int 8:indirect");

  // A MediaBox that resolves to null does not make a page.
  PDFDocument missing = tree_document(ref(2));
  insert_object(missing, 2, dict({{"Type", name("Pages")}, {"Kids", kids({ref(3)})}}));
  insert_object(missing, 3, dict({{"MediaBox", ref(50)}}));
  EXPECT_EQ(listed(missing), "");
}

TEST(CollectJobPages, NoTreeIsAnEmptyList) {
  // There is no trailer entry and so no catalog; the result is an empty list, not an error.
  PDFDocument no_root;
  EXPECT_EQ(listed(no_root), "");
  PDFDocument not_dict = tree_document(PDFObject::integer(3));
  EXPECT_EQ(listed(not_dict), "");
  // Object 40 is never inserted, so the Pages reference resolves to nothing usable.
  PDFDocument dangling = tree_document(ref(40));
  EXPECT_EQ(listed(dangling), "");
  // A Pages node that is itself a page.
  PDFDocument single = tree_document(ref(2));
  insert_object(single, 2, page("only"));
  EXPECT_EQ(listed(single), "2:only");
}

TEST(CollectJobPages, DepthAndNodeLimits) {
  // A chain of Pages nodes with the page at depth `depth`.
  auto chain = [](uint32_t depth) {
    PDFDocument doc = tree_document(ref(2));
    // Each node holds one reference to the next number. With a depth of 256, objects 2 to 257 are
    // Pages nodes and the page is object 258.
    for (uint32_t i = 0; i < depth; ++i)
      insert_object(doc, 2 + i, dict({{"Type", name("Pages")}, {"Kids", kids({ref(3 + i)})}}));
    insert_object(doc, 2 + depth, page("deep"));
    return doc;
  };
  EXPECT_EQ(listed(chain(256)), "258:deep");
  // One level more passes kPageTreeMaxDepth, and the walk fails as a whole where it could have
  // returned a shorter list.
  EXPECT_EQ(listed(chain(257)), "This PDF has a damaged page tree.");

  // 1 + 1,000 + 1,000,000 nodes through two arrays of 1,000 references.
  auto wide = [](size_t fan_out) {
    PDFDocument doc = tree_document(ref(2));
    // The same few objects are referenced over and over, so the node count grows to a million
    // while the document stays small.
    insert_object(doc, 2, dict({{"Type", name("Pages")}, {"Kids", kids(std::vector<PDFObject>(1000, ref(3)))}}));
    insert_object(doc, 3, dict({{"Type", name("Pages")}, {"Kids", kids(std::vector<PDFObject>(fan_out, ref(4)))}}));
    // The leaf has neither a Type nor a MediaBox and is never listed, so these two cases turn on
    // the number of nodes alone.
    insert_object(doc, 4, dict({{"Marker", name("leaf")}}));
    return doc;
  };
  // An empty string here means the walk completed; with 1000 in place of 998 the total of
  // 1,001,001 nodes is past the limit.
  EXPECT_EQ(listed(wide(998)), "");  // 1 + 1,000 + 998,000 nodes
  EXPECT_EQ(listed(wide(1000)), "This PDF has a damaged page tree.");
}

TEST(PageObjectAt, PositionsAndTheEnd) {
  testing::PdfBuilder b;
  b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
  b.object(2, "<< /Type /Pages /Kids [10 0 R 11 0 R 12 0 R] /Count 3 >>");
  // The pages are objects 10 to 12, so an object number cannot be mistaken for a position or a
  // page number.
  for (int i = 0; i < 3; ++i) b.object(10 + i, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] >>");
  b.finish_classic("/Root 1 0 R");
  auto doc = load_document(as_bytes(b.text()));
  ASSERT_TRUE(doc.ok());
  for (uint64_t i = 0; i < 3; ++i) {
    auto r = page_object_at(*doc, i);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(*r, 10 + i);
  }
  // 3 is the first position past the end, and 2^40 would come out as 0 if the index were cut to 32
  // bits.
  for (uint64_t i : {uint64_t{3}, uint64_t{1} << 40}) {
    auto r = page_object_at(*doc, i);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message, "This PDF has a damaged page tree.");
    EXPECT_EQ(r.error().code, FailureCode::Damaged);
  }
}

}  // namespace
}  // namespace tarvik
