#include "dispatch/router.h"

#include <gtest/gtest.h>

#include "dispatch/answer.h"

namespace tarvik {
namespace {

JsonValue parse(const char* text) { return json_parse(text).value(); }

EngineError run_failing(std::string job, const char* options = "{}") {
  JobRequest req;
  req.job = std::move(job);
  req.options = parse(options);
  auto r = run_job(std::move(req));
  EXPECT_FALSE(r.ok());
  return r.ok() ? EngineError{} : r.error();
}

TEST(JobLimits, ReadOnlyFromLimitsAsWholeNumbersAboveZero) {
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
    JobLimits l = read_job_limits(parse(c.options));
    EXPECT_EQ(l.max_pages, c.max_pages) << c.options;
    EXPECT_EQ(l.max_input_bytes, d.max_input_bytes) << c.options;
    EXPECT_EQ(l.max_output_bytes, d.max_output_bytes) << c.options;
    EXPECT_EQ(l.max_output_chars, d.max_output_chars) << c.options;
    EXPECT_EQ(l.max_render_pixels, d.max_render_pixels) << c.options;
  }
}

TEST(JobLimits, DefaultsAndAllFiveKeys) {
  JobLimits d = read_job_limits(parse("{}"));
  EXPECT_EQ(d.max_input_bytes, 268435456u);
  EXPECT_EQ(d.max_output_bytes, 268435456u);
  EXPECT_EQ(d.max_pages, 10000u);
  EXPECT_EQ(d.max_output_chars, 50000000u);
  EXPECT_EQ(d.max_render_pixels, 64000000u);

  JobLimits l = read_job_limits(parse(R"({"limits":{"maxRenderPixels":5,"maxOutputChars":4,"timeoutMs":1,
      "maxPages":3,"maxOutputBytes":2,"maxInputBytes":1,"maxImages":9}})"));
  EXPECT_EQ(l.max_input_bytes, 1u);
  EXPECT_EQ(l.max_output_bytes, 2u);
  EXPECT_EQ(l.max_pages, 3u);
  EXPECT_EQ(l.max_output_chars, 4u);
  EXPECT_EQ(l.max_render_pixels, 5u);
}

TEST(JobPassword, OnlyATopLevelString) {
  struct Case {
    const char* options;
    std::optional<std::string> password;
  } cases[] = {
      {R"({"password":"s3cret"})", "s3cret"},
      {R"({"password":""})", ""},
      {R"({"password":"a","currentPassword":"b"})", "a"},
      {R"({"password":1234})", std::nullopt},
      {R"({"password":null})", std::nullopt},
      {R"({"password":["a"]})", std::nullopt},
      {R"({"currentPassword":"b"})", std::nullopt},
      {R"({"limits":{"password":"a"}})", std::nullopt},
      {R"(["password","a"])", std::nullopt},
      {R"("a")", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(read_job_password(parse(c.options)), c.password) << c.options;
}

const char* const kNotPorted[] = {"renderPage", "recogniseText", "searchablePdf", "redact",
                                  "replaceText", "exportDocument", "signWithCertificate"};
const char* const kOffered[] = {"search",          "inspect",        "protect",       "compress",
                                "readForm",        "fillForm",       "unprotect",     "readOutline",
                                "editOutline",     "extractText",    "organisePages", "extractImages",
                                "duplicatePages",  "repairDocument", "compressImages", "readAnnotations",
                                "writeAnnotations", "detectFormFields"};

TEST(RunJob, NotPortedJobsAreRefusedWithTheirReason) {
  for (const char* name : kNotPorted) {
    // Nothing else of the request is looked at.
    for (const char* options : {"{}", R"({"limits":{"maxInputBytes":1},"password":"x"})", "[1]"}) {
      EngineError e = run_failing(name, options);
      EXPECT_EQ(e.code, JobErrorCode::UNSUPPORTED);
      EXPECT_EQ(e.message, std::string(name) + " is not available in the tarvikpdf engine.");
      EXPECT_FALSE(e.retryable);
      EXPECT_FALSE(e.extra_details.has_value());
      EXPECT_EQ(e.details.serialize(), std::string(R"({"job":")") + name + R"(","reason":"not_ported"})");
    }
  }
}

TEST(RunJob, UnknownNamesAreUnsupportedJobs) {
  std::vector<std::string> names = {"",       "Search",    "SEARCH",  "search ", " search", "searc",
                                    "searchx", "Redact",   "redact2", "signWithCertificates",
                                    "sign",   std::string("search\0", 7), "extract_text", "organizePages"};
  // Every offered and not-ported name with its first letter's case flipped.
  for (const char* n : kOffered) names.push_back(std::string(1, static_cast<char>(n[0] - 'a' + 'A')) + (n + 1));
  for (const char* n : kNotPorted) names.push_back(std::string(1, static_cast<char>(n[0] - 'a' + 'A')) + (n + 1));
  for (const std::string& name : names) {
    EngineError e = run_failing(name);
    EXPECT_EQ(e.code, JobErrorCode::UNSUPPORTED) << name;
    EXPECT_EQ(e.message, "Unsupported job \"" + name + "\".");
    EXPECT_FALSE(e.retryable);
    JsonValue want = JsonValue::object();
    want.append("job", JsonValue(name));
    EXPECT_EQ(e.details.serialize(), want.serialize()) << name;
  }
}

TEST(RunJob, OfferedJobsAreNeverRefusedByName) {
  for (const char* name : kOffered) {
    JobRequest req;
    req.job = name;
    auto r = run_job(std::move(req));
    if (r.ok()) continue;
    const EngineError& e = r.error();
    EXPECT_NE(e.message, std::string("Unsupported job \"") + name + "\".");
    EXPECT_NE(e.details.get("reason").get_string(), std::optional<std::string_view>("not_ported")) << name;
    // A job whose body is missing says so, and says nothing else.
    if (e.details.get("reason").get_string() == std::optional<std::string_view>("not_built")) {
      EXPECT_EQ(e.code, JobErrorCode::UNSUPPORTED);
      EXPECT_EQ(e.message, std::string(name) + " is not built yet.");
      EXPECT_FALSE(e.retryable);
      EXPECT_EQ(e.details.serialize(), std::string(R"({"job":")") + name + R"(","reason":"not_built"})");
    }
  }
}

TEST(JobFailureAnswer, BridgeShapeWithExtraDetailsAtTheTop) {
  EngineError e = job_error(JobErrorCode::WRONG_PASSWORD, "protect", "Nope.", true);
  e.retryable = true;
  EXPECT_EQ(job_failure_answer(e).serialize(),
            R"({"ok":false,"code":"WRONG_PASSWORD","message":"Nope.","retryable":true,)"
            R"("details":{"job":"protect","reason":"Nope.","passwordProvided":true}})");

  // An extra key already present keeps its place and takes the new value.
  e.extra_details = parse(R"({"message":"Other.","hint":[1],"ok":true})");
  EXPECT_EQ(job_failure_answer(e).serialize(),
            R"({"ok":true,"code":"WRONG_PASSWORD","message":"Other.","retryable":true,)"
            R"("details":{"job":"protect","reason":"Nope.","passwordProvided":true},"hint":[1]})");

  // Extra details that are not an object add nothing.
  e.extra_details = parse(R"([{"hint":1}])");
  EXPECT_FALSE(job_failure_answer(e).contains("hint"));
  EXPECT_EQ(job_failure_answer(e).size(), 5u);

  for (int c = 0; c <= 9; ++c) {
    EngineError k = simple_job_error(static_cast<JobErrorCode>(c), "x", std::string("m"));
    EXPECT_EQ(job_failure_answer(k).get("code").as_string(), job_error_code_name(static_cast<JobErrorCode>(c)));
  }
}

TEST(JobSuccessAnswer, BytesGoLastAsAnArrayOfNumbers) {
  struct Case {
    const char* report;
    std::optional<std::vector<uint8_t>> bytes;
    const char* text;
  } cases[] = {
      {R"({"ok":true,"job":"protect"})", std::vector<uint8_t>{0, 9, 37, 100, 255},
       R"({"ok":true,"job":"protect","bytes":[0,9,37,100,255]})"},
      {R"({"ok":true,"job":"readForm","pageCount":1})", std::nullopt, R"({"ok":true,"job":"readForm","pageCount":1})"},
      {R"({"ok":true,"job":"protect"})", std::vector<uint8_t>{}, R"({"ok":true,"job":"protect","bytes":[]})"},
      {R"({})", std::vector<uint8_t>{1}, R"({"bytes":[1]})"},
      // Bytes beside a report that is not an object are dropped.
      {R"([1])", std::vector<uint8_t>{1}, R"([1])"},
      // Binary values inside a report keep their own form.
      {R"({"ok":true,"job":"extractImages","images":[{"bytes":{"$bytes":[1,2]}}]})", std::nullopt,
       R"({"ok":true,"job":"extractImages","images":[{"bytes":{"$bytes":[1,2]}}]})"},
  };
  for (const Case& c : cases) {
    JobOutput out{parse(c.report), c.bytes};
    std::string text = job_success_answer_text(out);
    EXPECT_EQ(text, c.text);
    EXPECT_TRUE(json_parse(text).ok()) << text;
  }
}

}  // namespace
}  // namespace tarvik
