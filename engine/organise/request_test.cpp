/*
 * Checks both steps of the organisePages options: reading JSON into a request, and making the page
 * plan from that request. The reading tests go through read() and compare single fields, among
 * them which key wins and what an unusable value turns into. Most of the planning checks go
 * through plan_for(), which writes a plan as a short string so that one table row holds the whole
 * expected result. The primary's page count is passed as a plain number there; the merge test
 * alone builds documents, for its extra sources.
 */
#include "organise/request.h"

#include <gtest/gtest.h>

#include "testing/objects.h"

namespace tarvik {
namespace {

// The three primary bytes are no PDF, which is enough because reading does not open them. The
// options must be valid JSON, since value() is taken without a check.
EngineResult<OrganiseRequest> read(const std::string& options) {
  return read_organise_request(json_parse(options).value(), {1, 2, 3}, {}, std::nullopt);
}

// The rows mix good and bad parts on purpose: [{"page":1},5] shows that one bad element fails the
// whole request, and {"pageIndex":-1,"page":2} that a negative pageIndex is not rescued by a valid
// page.
TEST(OrganiseRequest, PlanErrorsAreInvalidInput) {
  struct Case {
    const char* options;
    const char* message;
  } cases[] = {
      {R"({"plan":{}})", "pages must be an array."},
      {R"({"pages":"1-3"})", "pages must be an array."},
      {R"({"plan":null,"pages":[]})", "pages must be an array."},  // plan is present, so pages is not read
      {R"({"plan":[{"page":1},5]})", "Invalid page specification in pages[]."},
      {R"({"pages":[[1]]})", "Invalid page specification in pages[]."},
      {R"({"plan":[{"pageIndex":-1}]})", "Invalid page specification in pages[]."},
      {R"({"plan":[{"pageIndex":-1,"page":2}]})", "Invalid page specification in pages[]."},
      {R"({"plan":[{"page":0}]})", "Invalid page specification in pages[]."},
      {R"({"plan":[{"sourcePageNumber":-3}]})", "Invalid page specification in pages[]."},
      {R"({"plan":[{"pageNumber":0,"source":"doc2"}]})", "Invalid page specification in pages[]."},
  };
  for (const Case& c : cases) {
    auto r = read(c.options);
    // ASSERT ends the test here, because error() below has a meaning only for a failed result.
    ASSERT_FALSE(r.ok()) << c.options;
    EXPECT_EQ(r.error().code, JobErrorCode::INVALID_INPUT);
    EXPECT_EQ(r.error().message, c.message) << c.options;
    // The comparison is with the whole serialized text, so an extra detail on these errors would
    // fail the test.
    EXPECT_EQ(r.error().details.serialize(), R"({"job":"organisePages"})");
  }
}

// Each element is put into a plan of one entry. The expected values are those of the request,
// before planning: rotations are not yet reduced to 0..270, so -90 stays -90, and a missing width
// or height stays empty instead of 612 or 792.
TEST(OrganiseRequest, PlanElements) {
  struct Case {
    const char* element;
    const char* source;
    uint64_t page_index;
    int32_t rotation;
    std::optional<double> width, height;
  } cases[] = {
      {R"({})", "primary", 0, 0, {}, {}},
      {R"({"source":"original","page":2})", "primary", 1, 0, {}, {}},
      {R"({"sourceId":"original","page":3})", "primary", 2, 0, {}, {}},
      {R"({"sourceKey":"primary","pageIndex":2})", "primary", 2, 0, {}, {}},
      {R"({"source":"blank","width":612,"height":792,"page":0})", "blank", 0, 0, 612.0, 792.0},
      {R"({"pageIndex":2.5,"page":3})", "primary", 2, 0, {}, {}},
      {R"({"pageIndex":4,"page":0})", "primary", 4, 0, {}, {}},
      {R"({"pageIndex":18446744073709551615})", "primary", UINT64_MAX, 0, {}, {}},
      {R"({"page":"3"})", "primary", 0, 0, {}, {}},
      {R"({"page":2.0})", "primary", 0, 0, {}, {}},  // a fraction: the first page
      {R"({"page":9223372036854775808})", "primary", 9223372036854775807u, 0, {}, {}},
      {R"({"sourcePageNumber":4,"pageNumber":0})", "primary", 3, 0, {}, {}},  // the first present wins
      {R"({"sourceKey":"appendix","pageNumber":2})", "appendix", 1, 0, {}, {}},
      {R"({"source":"appendix","sourceKey":"cover"})", "cover", 0, 0, {}, {}},  // sourceKey before source
      {R"({"sourceId":"","source":"appendix"})", "primary", 0, 0, {}, {}},
      {R"({"sourceId":7,"source":"appendix"})", "primary", 0, 0, {}, {}},
      {R"({"source":"Original"})", "Original", 0, 0, {}, {}},
      {R"({"rotationDelta":90,"rotation":180})", "primary", 0, 90, {}, {}},
      {R"({"rotation":-90})", "primary", 0, -90, {}, {}},
      {R"({"rotate":4294967386})", "primary", 0, 90, {}, {}},           // 2^32 + 90, taken modulo 2^32
      {R"({"rotate":9223372036854775898})", "primary", 0, 90, {}, {}},  // 2^63 + 90
      {R"({"rotate":-4294967206})", "primary", 0, 90, {}, {}},
      {R"({"rotation":90.0})", "primary", 0, 0, {}, {}},
      {R"({"rotationDelta":"90","rotation":90})", "primary", 0, 0, {}, {}},
      {R"({"width":612.5,"height":"792"})", "primary", 0, 0, 612.5, {}},
      {R"({"width":-1,"height":null})", "primary", 0, 0, -1.0, {}},
  };
  for (const Case& c : cases) {
    // The source keys in the table, such as "appendix", match no extra source given to read();
    // reading accepts them unchecked.
    auto r = read(std::string(R"({"plan":[)") + c.element + "]}");
    ASSERT_TRUE(r.ok()) << c.element << ": " << r.error().message;
    // The optional and its size are asserted before the first entry is dereferenced.
    ASSERT_TRUE(r->plan_pages);
    ASSERT_EQ(r->plan_pages->size(), 1u);
    const PlanPageSpec& p = (*r->plan_pages)[0];
    EXPECT_EQ(p.source_key, c.source) << c.element;
    EXPECT_EQ(p.page_index, c.page_index) << c.element;
    EXPECT_EQ(p.rotation, c.rotation) << c.element;
    EXPECT_EQ(p.width, c.width) << c.element;
    EXPECT_EQ(p.height, c.height) << c.element;
  }
}

// The first request also names an action: if [] were taken as absent, planning would reverse the
// document instead of refusing the plan.
TEST(OrganiseRequest, AnEmptyPlanIsNotAnAbsentOne) {
  auto empty = read(R"({"plan":[],"action":"reverse"})");
  ASSERT_TRUE(empty.ok());
  ASSERT_TRUE(empty->plan_pages);
  EXPECT_TRUE(empty->plan_pages->empty());
  auto pages = read(R"({"pages":[]})");
  ASSERT_TRUE(pages.ok() && pages->plan_pages);
  auto none = read(R"({"action":"reverse"})");
  ASSERT_TRUE(none.ok());
  EXPECT_FALSE(none->plan_pages);
}

TEST(OrganiseRequest, RequestLevelOptions) {
  using V = std::optional<std::vector<int64_t>>;
  // In the list columns {} means absent, while V{std::vector<int64_t>{}} is a list that is present
  // and empty. V{{-1}} is what a list with an unusable element turns into, as with [1,2.5].
  struct Case {
    const char* options;
    std::optional<int64_t> rotation;
    std::optional<std::string> action;
    V page_numbers, order;
  } cases[] = {
      {R"({})", {}, {}, {}, {}},
      {R"({"rotation":90,"action":"rotate","pageNumbers":[1,3]})", 90, "rotate", V{{1, 3}}, {}},
      {R"({"rotate":-180,"order":[3,2,1]})", -180, {}, {}, V{{3, 2, 1}}},
      {R"({"angle":270,"pageNumbers":[]})", 270, {}, V{std::vector<int64_t>{}}, {}},
      {R"({"rotation":"90","rotate":90})", {}, {}, {}, {}},  // the first present decides
      {R"({"rotation":1.5})", {}, {}, {}, {}},
      {R"({"rotation":9223372036854775808})", {}, {}, {}, {}},
      {R"({"action":5,"pageNumbers":[1,2.5],"order":"1,2"})", {}, {}, V{{-1}}, {}},
      {R"({"pageNumbers":[-3,0,2]})", {}, {}, V{{-3, 0, 2}}, {}},
      {R"({"pageNumbers":[1,9223372036854775808]})", {}, {}, V{{-1}}, {}},
      {R"({"order":[1,"2"]})", {}, {}, {}, V{{-1}}},
      {R"({"order":{"0":1}})", {}, {}, {}, {}},
  };
  for (const Case& c : cases) {
    auto r = read(c.options);
    ASSERT_TRUE(r.ok()) << c.options;
    // No row has "plan" or "pages", so the action must stay in charge of the plan.
    EXPECT_FALSE(r->plan_pages);
    EXPECT_EQ(r->rotation, c.rotation) << c.options;
    EXPECT_EQ(r->action, c.action) << c.options;
    EXPECT_EQ(r->page_numbers, c.page_numbers) << c.options;
    EXPECT_EQ(r->order, c.order) << c.options;
  }
}

TEST(OrganiseRequest, CarriesInputSourcesAndPassword) {
  // Options that are not an object give a request without plan or switches.
  for (const char* options : {R"([{"plan":{}}])", "null", "7"}) {
    // Built anew for each options text, because the call below moves the vector away.
    std::vector<ExtraSource> extras = {{"appendix", {9, 9}}, {"cover", {8}}};
    auto r = read_organise_request(json_parse(options).value(), {1, 2, 3}, std::move(extras), "pw");
    ASSERT_TRUE(r.ok()) << options;
    EXPECT_EQ(r->primary_bytes, (Bytes{1, 2, 3}));
    ASSERT_EQ(r->extra_sources.size(), 2u);
    EXPECT_EQ(r->extra_sources[0].key, "appendix");
    EXPECT_EQ(r->extra_sources[1].bytes, (Bytes{8}));
    EXPECT_EQ(r->password, std::optional<std::string>("pw"));
    // These test presence, not value: an optional holding 0 or an empty list would count as set
    // and fail.
    EXPECT_FALSE(r->plan_pages || r->rotation || r->action || r->page_numbers || r->order);
  }
}

// ---- plans -----------------------------------------------------------------------------

// "0 2r90 b:612x792 x:1 0!" : primary page indices, rotations, blank sizes, other sources'
// keys, and "!" for a pending error (the rotation one as "!r").
std::string plan_text(const EngineResult<std::vector<PlanPage>>& r) {
  // A refused plan becomes its error code and message, so tables can hold plans and failures in
  // the same column.
  if (!r.ok()) return std::string(job_error_code_name(r.error().code)) + " " + r.error().message;
  std::string out;
  for (const PlanPage& p : *r) {
    if (!out.empty()) out += " ";
    if (p.source_key == kBlankKey) {
      char size[64];
      // %g drops the trailing zeros, so 612.0 is written as 612.
      std::snprintf(size, sizeof size, "b:%gx%g", p.width, p.height);
      out += size;
    } else {
      if (p.source_key != kPrimaryKey) out += p.source_key + ":";
      out += std::to_string(p.page_index);
      // Sizes belong to blank pages. On another page a size other than 612 by 792 adds a marker
      // that no expected string contains, so the row fails.
      if (p.width != 612 || p.height != 792) out += "?size";
    }
    if (p.rotation != 0) out += "r" + std::to_string(p.rotation);
    if (p.pending_error) out += *p.pending_error == kRotationMessage ? "!r" : "!";
  }
  return out;
}

// Runs both steps on the options, by default for a primary of three pages, with no password
// provided.
std::string plan_for(const std::string& options, uint64_t pages = 3, const std::vector<LoadedSource>& sources = {}) {
  auto req = read(options);
  // EXPECT and not ASSERT, because gtest's ASSERT macros return without a value and so need a void
  // function.
  EXPECT_TRUE(req.ok()) << options;
  return plan_text(parse_organise_plan(*req, pages, sources, false));
}

// Plans are shown with 0-based indices while the options use 1-based numbers: order [3,1,3]
// becomes "2 0 2". The rows also set apart the actions with a default, such as rotate turning each
// page by 90, from extract, which refuses a missing list.
TEST(OrganisePlan, Actions) {
  const std::string keep = "DAMAGED Keep between 1 and 5,000 pages in the PDF.";
  struct Case {
    const char* options;
    std::string plan;
  } cases[] = {
      {"{}", "0 1 2"},
      {"null", "0 1 2"},
      {R"({"action":"reorder","order":[3,1,3]})", "2 0 2"},
      {R"({"order":[2,1]})", "1 0"},  // reorder is the default action
      {R"({"action":"reorder","order":[]})", "0 1 2"},
      {R"({"action":"reorder","order":[4]})", "0!"},
      {R"({"action":"reverse","pageNumbers":[1]})", "2 1 0"},
      {R"({"action":"delete","pageNumbers":[2]})", "0 2"},
      {R"({"action":"delete","pageNumbers":[1,2,3]})", keep},
      {R"({"action":"delete"})", "0 1 2"},
      {R"({"action":"delete","pageNumbers":[99,-1]})", "0 1 2"},
      {R"({"action":"extract"})", keep},
      {R"({"action":"extract","pageNumbers":[]})", keep},
      {R"({"action":"extract","pageNumbers":[0]})", "0!"},
      {R"({"action":"extract","pageNumbers":[1,2.5]})", "0!"},  // the whole list became [-1]
      {R"({"action":"extract","pageNumbers":[3,1,1]})", "2 0 0"},
      {R"({"action":"rotate"})", "0r90 1r90 2r90"},
      {R"({"action":"rotate","rotation":-90,"pageNumbers":[2]})", "0 1r270 2"},
      {R"({"action":"rotate","rotate":450})", "0r90 1r90 2r90"},
      {R"({"action":"rotate","angle":45,"pageNumbers":[1]})", "0r45!r 1 2"},
      {R"({"action":"rotate","rotation":45,"pageNumbers":[99]})", "0 1 2"},
      {R"({"action":"rotate","rotation":1.5})", "0r90 1r90 2r90"},  // a fraction is no rotation: 90
      {R"({"action":"Rotate"})", "0 1 2"},
      {R"({"action":"shuffle"})", "0 1 2"},
      {R"({"action":"merge"})", "0 1 2"},
  };
  for (const Case& c : cases) EXPECT_EQ(plan_for(c.options), c.plan) << c.options;

  // 5,001 entries naming the same page: one over the limit, although a single distinct page is
  // asked for.
  std::string many = R"({"action":"extract","pageNumbers":[)";
  for (int i = 0; i < 5001; ++i) many += (i ? ",1" : "1");
  EXPECT_EQ(plan_for(many + "]}"), keep);
}

// "second" stands before "first" so that sorting by key would show up in the result. The counts 4,
// 2 and 3 differ, so pages credited to the wrong source show up too.
TEST(OrganisePlan, MergeAppendsEverySourceInOrder) {
  std::vector<LoadedSource> sources;
  for (auto [key, pages] : {std::pair<const char*, int>{"second", 2}, {"first", 3}}) {
    std::string kids;
    std::map<uint32_t, std::string> objects = {{1, "<< /Type /Catalog /Pages 2 0 R >>"}};
    for (int i = 0; i < pages; ++i) {
      kids += std::to_string(10 + i) + " 0 R ";
      objects[10 + i] = "<< /Type /Page /Parent 2 0 R >>";
    }
    // Object 2 is written after the loop because its Kids array needs the number of each page made
    // there.
    objects[2] = "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages) + " >>";
    sources.push_back(LoadedSource{key, 0, testing::document_from(objects)});
  }
  EXPECT_EQ(plan_for(R"({"action":"merge"})", 4, sources), "0 1 2 3 second:0 second:1 first:0 first:1 first:2");
}

// Explicit pages are planned without looking at the sources: "x" is not loaded and page 9 is
// beyond the three pages, yet both pass with no pending error. Rotations are reduced here, so 630
// and -450 both give 270, while 45 is kept and marked.
TEST(OrganisePlan, GivenPages) {
  struct Case {
    const char* plan;
    std::string expected;
  } cases[] = {
      {R"([{"page":3},{"source":"blank","width":300,"height":400},{"pageIndex":1,"rotation":90}])", "2 b:300x400 1r90"},
      {R"([{"source":"blank"}])", "b:612x792"},
      {R"([{"rotation":630},{"rotation":-450},{"rotation":45},{"rotation":-90}])", "0r270 0r270 0r45!r 0r270"},
      {R"([{"sourceKey":"x","page":5},{"page":9}])", "x:4 8"},  // checked later, against the sources
  };
  for (const Case& c : cases) EXPECT_EQ(plan_for(std::string(R"({"plan":)") + c.plan + "}"), c.expected) << c.plan;
  EXPECT_EQ(plan_for(R"({"plan":[]})"), "DAMAGED Keep between 1 and 5,000 pages in the PDF.");
  std::string many = R"({"plan":[)";
  // An empty object is a valid entry meaning the first primary page, so the count is the one thing
  // that can be refused.
  for (int i = 0; i < 5001; ++i) many += (i ? ",{}" : "{}");
  EXPECT_EQ(plan_for(many + "]}"), "DAMAGED Keep between 1 and 5,000 pages in the PDF.");
}

// Identity concerns the source and position of pages, so the rotated plan still passes.
TEST(OrganisePlan, IdentityPlans) {
  EXPECT_TRUE(is_identity_plan(identity_plan(3)));
  std::vector<PlanPage> rotated = identity_plan(2);
  rotated[1].rotation = 90;
  EXPECT_TRUE(is_identity_plan(rotated));
  std::vector<PlanPage> swapped = identity_plan(2);
  swapped[0].page_index = 1;
  EXPECT_FALSE(is_identity_plan(swapped));
  std::vector<PlanPage> blank = identity_plan(1);
  // The page index still equals the position, which leaves the source key as the sole reason for
  // the false result.
  blank[0].source_key = kBlankKey;
  EXPECT_FALSE(is_identity_plan(blank));
}

}  // namespace
}  // namespace tarvik
