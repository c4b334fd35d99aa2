/*
 * Checks how limits are read from options text and how a report begins. The first test runs a
 * table of JSON texts through the parser and read_job_limits together, varying only maxPages. The
 * second pins the default numbers and shows that the five keys reach their own fields, and the
 * last fixes the key order of a serialized report.
 */
#include "job/job.h"

#include <gtest/gtest.h>

#include "testing/testing.h"

namespace tarvik {
namespace {

using testing::parse_json;

TEST(JobLimits, ReadOnlyFromLimitsAsWholeNumbersAboveZero) {
  // The expected fallbacks come from a default-built struct, so this table keeps working if a
  // default changes; the numbers themselves are pinned in the next test.
  const JobLimits d;
  struct Case {
    const char* options;
    uint64_t max_pages;
  } cases[] = {
      {R"({})", d.max_pages},
      {R"({"limits":{"maxPages":5}})", 5},
      {R"({"limits":{"maxPages":0}})", d.max_pages},
      {R"({"limits":{"maxPages":5.0}})", d.max_pages},
      {R"({"limits":{"maxPages":5e0}})", d.max_pages},
      {R"({"limits":{"maxPages":"5"}})", d.max_pages},
      {R"({"limits":{"maxPages":-5}})", d.max_pages},
      {R"({"limits":{"maxPages":true}})", d.max_pages},
      {R"({"limits":{"maxPages":null}})", d.max_pages},
      {R"({"limits":{"maxPages":[5]}})", d.max_pages},
      {R"({"limits":{"maxPages":18446744073709551615}})", UINT64_MAX},
      {R"({"limits":{"maxPages":18446744073709551616}})", d.max_pages},  // beyond 64 bits: not whole
      {R"({"limits":{"MaxPages":5}})", d.max_pages},
      {R"({"limits":{"maxPages":5,"maxPages":7}})", 7},  // the last of repeated keys
      // Never from the top level, nor from a `limits` that is not an object.
      {R"({"maxPages":5})", d.max_pages},
      {R"({"maxPages":5,"limits":{}})", d.max_pages},
      {R"({"limits":[{"maxPages":5}]})", d.max_pages},
      {R"({"limits":"maxPages=5"})", d.max_pages},
      {R"({"options":{"limits":{"maxPages":5}}})", d.max_pages},
      // Options that are not an object behave as {}.
      {R"([{"limits":{"maxPages":5}}])", d.max_pages},
      {R"(null)", d.max_pages},
      {R"(5)", d.max_pages},
      {R"("limits")", d.max_pages},
  };
  for (const Case& c : cases) {
    JobLimits l = read_job_limits(parse_json(c.options));
    EXPECT_EQ(l.max_pages, c.max_pages) << c.options;
    // The other four limits must stay at their defaults in every case, which catches a value
    // stored in the wrong slot.
    EXPECT_EQ(l.max_input_bytes, d.max_input_bytes) << c.options;
    EXPECT_EQ(l.max_output_bytes, d.max_output_bytes) << c.options;
    EXPECT_EQ(l.max_output_chars, d.max_output_chars) << c.options;
    EXPECT_EQ(l.max_render_pixels, d.max_render_pixels) << c.options;
  }
}

TEST(JobLimits, DefaultsAndAllFiveKeys) {
  JobLimits d = read_job_limits(parse_json("{}"));
  EXPECT_EQ(d.max_input_bytes, 268435456u);
  EXPECT_EQ(d.max_output_bytes, 268435456u);
  EXPECT_EQ(d.max_pages, 10000u);
  EXPECT_EQ(d.max_output_chars, 50000000u);
  EXPECT_EQ(d.max_render_pixels, 64000000u);

  // Five different values, given out of declaration order, expose any two keys that are swapped.
  // The names timeoutMs and maxImages are not among the keys read, so they must change nothing.
  JobLimits l = read_job_limits(parse_json(R"({"limits":{"maxRenderPixels":5,"maxOutputChars":4,"timeoutMs":1,
      "maxPages":3,"maxOutputBytes":2,"maxInputBytes":1,"maxImages":9}})"));
  EXPECT_EQ(l.max_input_bytes, 1u);
  EXPECT_EQ(l.max_output_bytes, 2u);
  EXPECT_EQ(l.max_pages, 3u);
  EXPECT_EQ(l.max_output_chars, 4u);
  EXPECT_EQ(l.max_render_pixels, 5u);
}

TEST(JobReport, OkAndJobFirst) {
  JsonValue report = job_report("compress");
  // Appending after job_report keeps ok and job in front, because the serialized text follows the
  // order of the appends.
  report.append("changed", name_list({"a", "b"}));
  EXPECT_EQ(report.serialize(), R"({"ok":true,"job":"compress","changed":["a","b"]})");
}

}  // namespace
}  // namespace tarvik
