/*
 * Checks the router's refusals through run_job, then the JSON that job_failure_answer and
 * job_success_answer_text build. The refusal tests send a request with a name and no input, and
 * compare message and serialized details as exact text, so the order of keys counts. Their name
 * lists are kept by hand apart from the router's tables, and the tests loop over them. The last
 * two tests hand made-up errors and reports straight to the answer builders, with no job run.
 */
#include "dispatch/router.h"

#include <gtest/gtest.h>

#include "dispatch/answer.h"

namespace tarvik {
namespace {

JsonValue parse(const char* text) { return json_parse(text).value(); }

// Runs a job that is expected to fail and returns its error, with no input bytes set.
EngineError run_failing(std::string job, const char* options = "{}") {
  JobRequest req;
  req.job = std::move(job);
  req.options = parse(options);
  auto r = run_job(std::move(req));
  EXPECT_FALSE(r.ok());
  // EXPECT_FALSE does not stop the test, so an unexpected success yields a blank error here
  // instead of reading one that is not there.
  return r.ok() ? EngineError{} : r.error();
}

// Must match the router's own kNotPorted; a name moved from there to kJobs has to move to kOffered
// here too.
const char* const kNotPorted[] = {"renderPage",  "recogniseText",  "searchablePdf",      "redact",
                                  "replaceText", "exportDocument", "signWithCertificate"};
// Mirrors the names in kJobs. A job added there but not here goes untested by the loops below.
const char* const kOffered[] = {
    "search",         "inspect",        "protect",        "compress",        "readForm",         "fillForm",
    "unprotect",      "readOutline",    "editOutline",    "extractText",     "organisePages",    "extractImages",
    "duplicatePages", "repairDocument", "compressImages", "readAnnotations", "writeAnnotations", "detectFormFields"};

TEST(RunJob, NotPortedJobsAreRefusedWithTheirReason) {
  for (const char* name : kNotPorted) {
    // Nothing else of the request is looked at.
    for (const char* options : {"{}", R"({"limits":{"maxInputBytes":1},"password":"x"})", "[1]"}) {
      // The router reads limits and password from the options before it looks up the name, so even
      // options that are an array must leave this refusal unchanged.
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
  // Lookup is an exact match of whole strings: case, spaces and length all count. The entry built
  // with length 7 keeps its zero byte, which a C string comparison would take for "search".
  std::vector<std::string> names = {"",
                                    "Search",
                                    "SEARCH",
                                    "search ",
                                    " search",
                                    "searc",
                                    "searchx",
                                    "Redact",
                                    "redact2",
                                    "signWithCertificates",
                                    "sign",
                                    std::string("search\0", 7),
                                    "extract_text",
                                    "organizePages"};
  // Every offered and not-ported name with its first letter's case flipped.
  for (const char* n : kOffered) names.push_back(std::string(1, static_cast<char>(n[0] - 'a' + 'A')) + (n + 1));
  // The flip relies on each name starting with a lowercase ASCII letter: for "redact", 'r' - 'a' +
  // 'A' is 'R', giving "Redact", which is refused as unknown and not as not_ported.
  for (const char* n : kNotPorted) names.push_back(std::string(1, static_cast<char>(n[0] - 'a' + 'A')) + (n + 1));
  for (const std::string& name : names) {
    EngineError e = run_failing(name);
    EXPECT_EQ(e.code, JobErrorCode::UNSUPPORTED) << name;
    EXPECT_EQ(e.message, "Unsupported job \"" + name + "\".");
    EXPECT_FALSE(e.retryable);
    // Built as JSON and not pasted as text, because the name holding a zero byte has to be escaped
    // in the serialized details.
    JsonValue want = JsonValue::object();
    want.append("job", JsonValue(name));
    EXPECT_EQ(e.details.serialize(), want.serialize()) << name;
  }
}

TEST(RunJob, OfferedJobsAreNeverRefusedByName) {
  for (const char* name : kOffered) {
    // With no input a job may well fail on its own checks; that passes, as long as the refusal is
    // not one made for the name.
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
  // The extra "ok" and "message" overwrite the top-level values where they stand, while
  // details.reason keeps "Nope."; "hint" is new and goes to the end.
  EXPECT_EQ(job_failure_answer(e).serialize(),
            R"({"ok":true,"code":"WRONG_PASSWORD","message":"Other.","retryable":true,)"
            R"("details":{"job":"protect","reason":"Nope.","passwordProvided":true},"hint":[1]})");

  // Extra details that are not an object add nothing.
  e.extra_details = parse(R"([{"hint":1}])");
  EXPECT_FALSE(job_failure_answer(e).contains("hint"));
  // Five keys are ok, code, message, retryable and details, so the count shows that nothing else
  // slipped in.
  EXPECT_EQ(job_failure_answer(e).size(), 5u);

  // Covers the enum values 0 to 9; a code numbered higher needs this bound raised.
  for (int c = 0; c <= 9; ++c) {
    EngineError k = simple_job_error(static_cast<JobErrorCode>(c), "x", std::string("m"));
    EXPECT_EQ(job_failure_answer(k).get("code").as_string(), job_error_code_name(static_cast<JobErrorCode>(c)));
  }
}

TEST(JobSuccessAnswer, BytesGoLastAsAnArrayOfNumbers) {
  // Absent and empty bytes differ: nullopt leaves the key out, while an empty vector gives
  // "bytes":[].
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
    // The comparison alone would accept a malformed expected text, so the answer is also parsed.
    EXPECT_TRUE(json_parse(text).ok()) << text;
  }
}

}  // namespace
}  // namespace tarvik
