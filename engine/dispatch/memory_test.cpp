// An allocation that fails inside a job ends that job with LIMIT_EXCEEDED "out of memory"
// and nothing else: whichever allocation it is, the failure comes back as the job's error,
// and the next job of the same process runs as if nothing had happened.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "dispatch/test_fixtures.h"
#include "job/failure.h"
#include "testing/testing.h"

namespace {

// Counts allocations down while armed; the one that reaches zero fails, the rest succeed,
// as when memory runs out and unwinding gives it back.
std::atomic<long> g_allocations_left{-1};

void* allocate(std::size_t n) {
  long left = g_allocations_left.load(std::memory_order_relaxed);
  if (left >= 0) {
    g_allocations_left.store(left - 1, std::memory_order_relaxed);
    if (left == 0) throw std::bad_alloc();
  }
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}

}  // namespace

void* operator new(std::size_t n) { return allocate(n); }
void* operator new[](std::size_t n) { return allocate(n); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace tarvik::dispatch_test {
namespace {

EngineResult<JobOutput> run_failing_at(long allocation, const std::string& job, const Bytes& input,
                                       std::string_view options) {
  JobRequest req;
  req.job = job;
  req.input = input;
  req.options = *json_parse(options);
  g_allocations_left.store(allocation);
  auto r = run_job(std::move(req));
  g_allocations_left.store(-1);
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
    auto clean = run(job.name, pdf, job.options);
    ASSERT_TRUE(clean.ok()) << testing::describe_error(clean.error());
    int failed = 0;
    for (long n = 0;; n += n < 200 ? 1 : n / 16) {
      auto r = run_failing_at(n, job.name, pdf, job.options);
      if (r.ok()) break;  // past the job's last allocation
      ++failed;
      EXPECT_EQ(r.error().code, JobErrorCode::LIMIT_EXCEEDED) << n;
      EXPECT_EQ(r.error().message, kOutOfMemoryMessage) << n;
    }
    EXPECT_GT(failed, 100);
    // The process goes on: the same job again gives what it gave before.
    auto again = run(job.name, pdf, job.options);
    ASSERT_TRUE(again.ok());
    EXPECT_EQ(again->report.serialize(), clean->report.serialize());
    if (std::string(job.name) != "protect") {
      EXPECT_EQ(*again->bytes, *clean->bytes);  // protect draws fresh keys each time
    }
  }
}

}  // namespace
}  // namespace tarvik::dispatch_test
