#include "dispatch/organise_pages.h"

#include <gtest/gtest.h>

#include "dispatch/router.h"

namespace tarvik {
namespace {

EngineResult<OrganiseRequest> read(const char* options) {
  return read_organise_request(json_parse(options).value(), {1, 2, 3}, {}, std::nullopt);
}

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
    ASSERT_FALSE(r.ok()) << c.options;
    EXPECT_EQ(r.error().code, JobErrorCode::INVALID_INPUT);
    EXPECT_EQ(r.error().message, c.message) << c.options;
    EXPECT_EQ(r.error().details.serialize(), R"({"job":"organisePages"})");
  }
}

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
      {R"({"source":"blank","width":612,"height":792,"page":0})", "blank", 0, 0, 612.0, 792.0},
      {R"({"pageIndex":2.5,"page":3})", "primary", 2, 0, {}, {}},
      {R"({"pageIndex":4,"page":0})", "primary", 4, 0, {}, {}},
      {R"({"pageIndex":18446744073709551615})", "primary", UINT64_MAX, 0, {}, {}},
      {R"({"page":"3"})", "primary", 0, 0, {}, {}},
      {R"({"page":3.0})", "primary", 0, 0, {}, {}},
      {R"({"page":9223372036854775808})", "primary", 0, 0, {}, {}},
      {R"({"page":9223372036854775807})", "primary", 9223372036854775806u, 0, {}, {}},
      {R"({"sourcePageNumber":4,"pageNumber":0})", "primary", 3, 0, {}, {}},  // the first present wins
      {R"({"sourceKey":"appendix","pageNumber":2})", "appendix", 1, 0, {}, {}},
      {R"({"sourceId":"","source":"appendix"})", "primary", 0, 0, {}, {}},
      {R"({"sourceId":7,"source":"appendix"})", "primary", 0, 0, {}, {}},
      {R"({"source":"Original"})", "Original", 0, 0, {}, {}},
      {R"({"rotationDelta":90,"rotation":180})", "primary", 0, 90, {}, {}},
      {R"({"rotation":-90})", "primary", 0, -90, {}, {}},
      {R"({"rotate":4294967386})", "primary", 0, 90, {}, {}},  // 2^32 + 90, cut to 32 bits
      {R"({"rotate":9223372036854775808})", "primary", 0, 0, {}, {}},
      {R"({"rotation":90.0})", "primary", 0, 0, {}, {}},
      {R"({"rotationDelta":"90","rotation":90})", "primary", 0, 0, {}, {}},
      {R"({"width":612.5,"height":"792"})", "primary", 0, 0, 612.5, {}},
      {R"({"width":-1,"height":null})", "primary", 0, 0, -1.0, {}},
  };
  for (const Case& c : cases) {
    std::string options = std::string(R"({"plan":[)") + c.element + "]}";
    auto r = read(options.c_str());
    ASSERT_TRUE(r.ok()) << c.element << ": " << r.error().message;
    ASSERT_EQ(r->plan.size(), 1u);
    const PlanPageSpec& p = r->plan[0];
    EXPECT_EQ(p.source, c.source) << c.element;
    EXPECT_EQ(p.page_index, c.page_index) << c.element;
    EXPECT_EQ(p.rotation, c.rotation) << c.element;
    EXPECT_EQ(p.width, c.width) << c.element;
    EXPECT_EQ(p.height, c.height) << c.element;
  }
}

TEST(OrganiseRequest, RequestLevelOptions) {
  using V = std::optional<std::vector<int64_t>>;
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
    EXPECT_TRUE(r->plan.empty());
    EXPECT_EQ(r->rotation, c.rotation) << c.options;
    EXPECT_EQ(r->action, c.action) << c.options;
    EXPECT_EQ(r->page_numbers, c.page_numbers) << c.options;
    EXPECT_EQ(r->order, c.order) << c.options;
  }
}

TEST(OrganiseRequest, CarriesInputSourcesAndPassword) {
  // Options that are not an object give a request without plan or switches.
  for (const char* options : {R"([{"plan":{}}])", "null", "7"}) {
    std::vector<ExtraSource> extras = {{"appendix", {9, 9}}, {"cover", {8}}};
    auto r = read_organise_request(json_parse(options).value(), {1, 2, 3}, std::move(extras), "pw");
    ASSERT_TRUE(r.ok()) << options;
    EXPECT_EQ(r->primary, (std::vector<uint8_t>{1, 2, 3}));
    ASSERT_EQ(r->extra_sources.size(), 2u);
    EXPECT_EQ(r->extra_sources[0].key, "appendix");
    EXPECT_EQ(r->extra_sources[1].bytes, (std::vector<uint8_t>{8}));
    EXPECT_EQ(r->password, std::optional<std::string>("pw"));
    EXPECT_TRUE(r->plan.empty());
    EXPECT_FALSE(r->rotation || r->action || r->page_numbers || r->order);
  }
}

TEST(OrganiseRequest, ThroughTheRouterPlanErrorsComeFirst) {
  JobRequest bad;
  bad.job = "organisePages";
  bad.options = json_parse(R"({"plan":[{"page":0}]})").value();
  auto r = run_job(std::move(bad));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().code, JobErrorCode::INVALID_INPUT);
  EXPECT_EQ(r.error().message, "Invalid page specification in pages[].");
}

}  // namespace
}  // namespace tarvik
