// An allocation that fails inside a job ends that job with LIMIT_EXCEEDED "out of memory"
// and nothing else: whichever allocation it is, the failure comes back as the job's error,
// nothing the job held stays behind (LeakSanitizer sees to that), and the next job of the
// same process runs as if nothing had happened.
#include <gtest/gtest.h>

#include "dispatch/test_fixtures.h"
#include "job/failure.h"
#include "testing/failing_allocations.h"
#include "testing/testing.h"

namespace tarvik::dispatch_test {
namespace {

// The same bytes on every draw. Protect's key derivation runs a number of rounds that
// depends on its salts and allocates in each, so with the system's randomness every
// allocation after it would move from run to run, and the walk below would fail other
// allocations on every run.
bool fixed_random(uint8_t* out, size_t size) {
  for (size_t i = 0; i < size; ++i) out[i] = static_cast<uint8_t>(i * 151 + 17);
  return true;
}

constexpr long kNoFailure = 1L << 40;  // far more allocations than any of these jobs makes

// The job with its allocations counted down from `allocation`; `made` gets how many it made.
EngineResult<JobOutput> run_failing_at(long allocation, const std::string& job, const Bytes& input,
                                       std::string_view options, long* made = nullptr) {
  JobRequest req;
  req.job = job;
  req.input = input;
  req.options = *json_parse(options);
  req.random = fixed_random;
  testing::fail_allocation_after(allocation);
  auto r = run_job(std::move(req));
  const long left = testing::stop_failing_allocations();
  if (made) *made = allocation - left;
  return r;
}

TEST(OutOfMemory, AnyFailedAllocationIsTheJobsError) {
  const Bytes pdf = fixture_pdf({3});
  struct Job {
    const char* name;
    const char* options;
  };
  const Job jobs[] = {
      {"compress", "{}"}, {"unprotect", "{}"}, {"protect", R"({"openPassword":"open","ownerPassword":"owner"})"}};
  for (const Job& job : jobs) {
    SCOPED_TRACE(job.name);
    long made = 0, made_again = 0;
    auto clean = run_failing_at(kNoFailure, job.name, pdf, job.options, &made);
    ASSERT_TRUE(clean.ok()) << testing::describe_error(clean.error());
    // The walk is by count: every run makes the same allocations in the same order.
    ASSERT_TRUE(run_failing_at(kNoFailure, job.name, pdf, job.options, &made_again).ok());
    ASSERT_EQ(made_again, made);
    int failed = 0;
    for (long n = 0;; n += n < 200 ? 1 : n / 16) {
      auto r = run_failing_at(n, job.name, pdf, job.options);
      if (r.ok()) break;  // past the job's last allocation
      ++failed;
      EXPECT_EQ(r.error().code, JobErrorCode::LIMIT_EXCEEDED) << n;
      EXPECT_EQ(r.error().message, kOutOfMemoryMessage) << n;
    }
    EXPECT_GT(failed, 100);
    EXPECT_FALSE(testing::memory_leaked_now());
    // The process goes on: the same job again gives what it gave before.
    auto again = run_failing_at(kNoFailure, job.name, pdf, job.options);
    ASSERT_TRUE(again.ok());
    EXPECT_EQ(again->report.serialize(), clean->report.serialize());
    EXPECT_EQ(*again->bytes, *clean->bytes);
  }
}

// extractText written into a sink as it goes: whichever allocation fails, the answer is the
// error alone, and the sink's pieces are no report.
TEST(OutOfMemory, StreamedReportFailsWhole) {
  const Bytes pdf = fixture_pdf({3});
  auto streamed = [&](long allocation, std::string* text, long* made) {
    JobRequest req;
    req.job = "extractText";
    req.input = pdf;
    StringReportSink sink;
    testing::fail_allocation_after(allocation);
    auto r = run_job_streamed(std::move(req), sink);
    const long left = testing::stop_failing_allocations();
    if (made) *made = allocation - left;
    if (text) *text = r.ok() ? sink.take() : std::string();
    return r;
  };
  std::string clean;
  long made = 0;
  ASSERT_TRUE(streamed(kNoFailure, &clean, &made).ok());
  ASSERT_EQ(clean, run_failing_at(kNoFailure, "extractText", pdf, "{}")->report.serialize());
  int failed = 0;
  for (long n = 0; n < made; n += n < 200 ? 1 : n / 16) {
    auto r = streamed(n, nullptr, nullptr);
    ASSERT_FALSE(r.ok()) << n;
    ++failed;
    EXPECT_EQ(r.error().code, JobErrorCode::LIMIT_EXCEEDED) << n;
    EXPECT_EQ(r.error().message, kOutOfMemoryMessage) << n;
  }
  EXPECT_GT(failed, 100);
  EXPECT_FALSE(testing::memory_leaked_now());
  std::string again;
  ASSERT_TRUE(streamed(kNoFailure, &again, nullptr).ok());
  EXPECT_EQ(again, clean);
}

}  // namespace
}  // namespace tarvik::dispatch_test
