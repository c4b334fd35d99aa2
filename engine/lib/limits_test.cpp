/*
 * Checks the code, message, retry flag and details of the errors built by the three functions in
 * limits. Details are compared as serialized text, which fixes the order of the keys as well as
 * their values; comparing JsonValue objects would let a changed order pass. The size and details
 * tests run over tables, so a new case is one more row.
 */
#include "lib/limits.h"

#include <gtest/gtest.h>

namespace tarvik {
namespace {

TEST(ByteLimitError, MessageAndDetailsFollowTheKey) {
  // The rows include an actual size one past its limit and the largest uint64_t, which must appear
  // in full in both message and details, without rounding or a sign.
  struct Case {
    const char* key;
    uint64_t limit, actual;
    const char* message;
    const char* details;
  } cases[] = {
      {"maxInputBytes", 200, 300, "Input PDF size (300 bytes) exceeds the limit of 200 bytes.",
       R"({"job":"readOutline","limit":"maxInputBytes","maxInputBytes":200,"actualBytes":300})"},
      {"maxOutputBytes", 268435456, 268435457,
       "Output PDF size (268435457 bytes) exceeds the limit of 268435456 bytes.",
       R"({"job":"readOutline","limit":"maxOutputBytes","maxOutputBytes":268435456,"actualBytes":268435457})"},
      // Any key but maxOutputBytes reads as an input limit.
      {"maxoutputbytes", 1, 2, "Input PDF size (2 bytes) exceeds the limit of 1 bytes.",
       R"({"job":"readOutline","limit":"maxoutputbytes","maxoutputbytes":1,"actualBytes":2})"},
      {"maxInputBytes", 1, UINT64_MAX,
       "Input PDF size (18446744073709551615 bytes) exceeds the limit of 1 bytes.",
       R"({"job":"readOutline","limit":"maxInputBytes","maxInputBytes":1,"actualBytes":18446744073709551615})"},
  };
  for (const Case& c : cases) {
    EngineError e = byte_limit_error("readOutline", c.key, c.limit, c.actual);
    EXPECT_EQ(e.code, JobErrorCode::LIMIT_EXCEEDED) << c.key;
    // byte_limit_error sets neither this flag nor extra_details, so both checks rest on the
    // defaults of EngineError.
    EXPECT_FALSE(e.retryable);
    EXPECT_FALSE(e.extra_details.has_value());
    EXPECT_EQ(e.message, c.message);
    EXPECT_EQ(e.details.serialize(), c.details);
  }
}

TEST(PageLimitError, CountThenLimit) {
  EngineError e = page_limit_error("extractText", 10000, 12000);
  EXPECT_EQ(e.code, JobErrorCode::LIMIT_EXCEEDED);
  EXPECT_FALSE(e.retryable);
  EXPECT_EQ(e.message, "PDF page count (12000) exceeds the limit of 10000 pages.");
  EXPECT_EQ(e.details.serialize(), R"({"job":"extractText","limit":"maxPages","maxPages":10000,"actualPages":12000})");
}

TEST(JobErrorWithDetails, JobFirstThenTheCallersEntries) {
  // The code and message are the same for every row; only the added details and the retry flag
  // vary.
  struct Case {
    const char* further;  // JSON text, or null for none
    bool retryable;
    const char* details;
  } cases[] = {
      {nullptr, false, R"({"job":"repairDocument"})"},
      {R"({"reason":"ENCRYPTED_PDF"})", false, R"({"job":"repairDocument","reason":"ENCRYPTED_PDF"})"},
      {R"({"b":1,"a":[true],"passwordProvided":false})", true,
       R"({"job":"repairDocument","b":1,"a":[true],"passwordProvided":false})"},
      // Not an object: nothing to add.
      {R"([1,2])", false, R"({"job":"repairDocument"})"},
      // A `job` entry does not repeat the key.
      {R"({"job":"other","x":1})", false, R"({"job":"other","x":1})"},
  };
  for (const Case& c : cases) {
    // Stays empty for a null row, which must give the same details as a value that is not an
    // object: job alone.
    std::optional<JsonValue> further;
    // The row's text has to be valid JSON, because value() is taken without checking ok() first.
    if (c.further) further = json_parse(c.further).value();
    EngineError e = job_error_with_details(JobErrorCode::UNSUPPORTED, "repairDocument",
                                           "Encrypted or password-protected PDFs cannot be repaired.", further,
                                           c.retryable);
    EXPECT_EQ(e.code, JobErrorCode::UNSUPPORTED);
    EXPECT_EQ(e.message, "Encrypted or password-protected PDFs cannot be repaired.");
    EXPECT_EQ(e.retryable, c.retryable);
    EXPECT_EQ(e.details.serialize(), c.details) << (c.further ? c.further : "none");
  }
}

}  // namespace
}  // namespace tarvik
