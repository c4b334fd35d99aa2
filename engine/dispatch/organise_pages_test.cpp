/*
 * Runs organisePages through run_job, so that the router, the reading of the plan and the
 * organiser are exercised together. The tests compare exact error texts and the exact report, then
 * load the output again to count its pages.
 */
#include "dispatch/organise_pages.h"

#include <gtest/gtest.h>

#include "dispatch/router.h"
#include "dispatch/test_fixtures.h"
#include "page/page.h"
#include "parser/load.h"
#include "testing/testing.h"

namespace tarvik {
namespace {

using dispatch_test::fixture_pdf;

EngineResult<JobOutput> organise(Bytes input, const char* options, std::vector<ExtraSource> extra = {}) {
  JobRequest req;
  req.job = "organisePages";
  req.input = std::move(input);
  req.extra_sources = std::move(extra);
  req.options = testing::parse_json(options);
  return run_job(std::move(req));
}

TEST(OrganisePagesArm, PlanErrorsComeBeforeTheDocument) {
  // The input is empty, so anything that looked at it first would answer otherwise.
  auto r = organise({}, R"({"plan":[{"page":0}]})");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(testing::describe_error(r.error()),
            "INVALID_INPUT Invalid page specification in pages[]. {\"job\":\"organisePages\"}");
  // An empty plan passes the reading of the request, so the empty input is what gets reported this
  // time.
  r = organise({}, R"({"plan":[]})");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(testing::describe_error(r.error()),
            "DAMAGED The PDF file is empty (0 bytes). {\"job\":\"organisePages\",\"byteLength\":0}");
}

TEST(OrganisePagesArm, ReportAndDocument) {
  // Page numbers start at 1: page 2 of the input and page 1 of source b make the two pages of the
  // result.
  auto r = organise(fixture_pdf(), R"({"plan":[{"page":2},{"sourceKey":"b","page":1}],"password":"",
                                      "limits":{"maxPages":5}})",
                    {{"b", fixture_pdf()}});
  ASSERT_TRUE(r.ok()) << testing::describe_error(r.error());
  EXPECT_EQ(r->report.serialize(),
            "{\"ok\":true,\"job\":\"organisePages\",\"pageCount\":2,\"changed\":[\"page_tree\","
            "\"page_order_or_rotation\"],\"dropped\":[]}");
  ASSERT_TRUE(r->bytes);
  auto doc = load_document(ByteView(*r->bytes));
  ASSERT_TRUE(doc.ok());
  EXPECT_EQ(collect_page_refs(*doc).size(), 2u);

  // The router's limits reach the job.
  auto limited = organise(fixture_pdf(), R"({"limits":{"maxPages":1}})");
  // The plan above could take page 2 of this fixture, so it has more pages than the one allowed
  // here.
  ASSERT_FALSE(limited.ok());
  EXPECT_EQ(limited.error().code, JobErrorCode::LIMIT_EXCEEDED);
}

}  // namespace
}  // namespace tarvik
