/*
 * Pins down the code names with their numeric order, and what the error builders put into message,
 * details and retryable. Details are compared as serialised text, because JsonValue equality
 * ignores the order of object members and would miss a reordering.
 */
#include "lib/errors.h"

#include <gtest/gtest.h>

namespace tarvik {
namespace {

TEST(EngineErrors, CodesInOrder) {
  const char* names[] = {"INVALID_INPUT",     "UNSUPPORTED",   "DAMAGED",        "PASSWORD_REQUIRED",
                         "WRONG_PASSWORD",    "PERMISSION_DENIED", "ASSET_MISSING", "LIMIT_EXCEEDED",
                         "CANCELLED",         "INTERNAL"};
  // The loop index serves as the enum value, so a renumbered code or a swapped name fails here.
  for (int i = 0; i < 10; ++i) {
    EXPECT_STREQ(job_error_code_name(static_cast<JobErrorCode>(i)), names[i]);
    EXPECT_EQ(job_error_code_from_name(names[i]), static_cast<JobErrorCode>(i));
  }
  // Lower case must not match: the lookup is exact.
  EXPECT_EQ(job_error_code_from_name("internal"), std::nullopt);
}

TEST(EngineErrors, ConstructorsAndDetails) {
  struct Case {
    EngineError error;
    JobErrorCode code;
    const char* message;
    const char* details;
  };
  const Case cases[] = {
      {job_error(JobErrorCode::WRONG_PASSWORD, "protect", "Nope.", true), JobErrorCode::WRONG_PASSWORD, "Nope.",
       R"({"job":"protect","reason":"Nope.","passwordProvided":true})"},
      {simple_job_error(JobErrorCode::DAMAGED, "inspect", std::string("Bad.")), JobErrorCode::DAMAGED, "Bad.",
       R"({"job":"inspect"})"},
      {organise_error("No pages."), JobErrorCode::UNSUPPORTED, "No pages.",
       R"({"job":"organisePages","reason":"No pages."})"},
      {compress_error("Broken.", false), JobErrorCode::DAMAGED, "Broken.",
       R"({"job":"compress","reason":"Broken.","passwordProvided":false})"},
      {engine_error_with_details(JobErrorCode::CANCELLED, "Stopped.", true, JsonValue::object({{"z", 1}, {"a", 2}})),
       JobErrorCode::CANCELLED, "Stopped.", R"({"z":1,"a":2})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.code, c.code);
    EXPECT_EQ(c.error.message, c.message);
    EXPECT_EQ(c.error.details.serialize(), c.details);  // key order is the answer's order
    EXPECT_FALSE(c.error.extra_details.has_value());
  }
  // Only the builder that takes the flag can set it: case 0 keeps the default, case 4 passed true.
  EXPECT_FALSE(cases[0].error.retryable);
  EXPECT_TRUE(cases[4].error.retryable);
  const std::string copied = "Copied.";
  // A named const string selects the copying overload, unlike the temporary in the table.
  EXPECT_EQ(simple_job_error(JobErrorCode::INTERNAL, "x", copied).message, copied);
}

}  // namespace
}  // namespace tarvik
