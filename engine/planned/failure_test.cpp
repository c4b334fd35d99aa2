/*
 * Feeds messages to job_error_from_message and checks the code, message, retry flag and details
 * that come back. The cases split by what happens to the text: expect_kept covers the codes that
 * pass the message through, and the last test covers the two password codes, which replace it.
 * Details are compared as serialized JSON, so the order of keys counts as well as their values.
 */
#include "planned/failure.h"

#include <gtest/gtest.h>

namespace tarvik {
namespace {

// The message serves as input and as expected output, so no separate text is needed; codes that
// replace it need PwCase below.
struct Case {
  std::string message;
  bool password_provided;
  JobErrorCode code;
};

// For the codes that keep the message: code, message and reason are the input; not retryable.
void expect_kept(const Case& c) {
  EngineError e = job_error_from_message("extractText", c.message, c.password_provided);
  EXPECT_EQ(job_error_code_name(e.code), std::string(job_error_code_name(c.code))) << c.message;
  EXPECT_EQ(e.message, c.message);
  EXPECT_FALSE(e.retryable) << c.message;
  // Built in the order job, reason, passwordProvided, because the comparison is on serialized
  // text.
  JsonValue want = JsonValue::object();
  want.append("job", "extractText");
  want.append("reason", c.message);
  want.append("passwordProvided", c.password_provided);
  EXPECT_EQ(e.details.serialize(), want.serialize()) << c.message;
}

// The phrases are written out again here because the tables are local to their own source file. A
// phrase dropped there fails this test, while a new one is covered only after it is added here
// too.
TEST(JobErrorFromMessage, EveryPhraseOfTheLimitAndUnsupportedTables) {
  const char* limit[] = {
      "nesting limit", "nests graphics states too deeply", "too much text to process", "too much content to process",
      "oversized character map", "maximum call stack size exceeded", "invalid typed array length",
      "invalid array length", "invalid string length", "allocation failed", "out of memory", "heap limit",
  };
  const char* unsupported[] = {
      "not supported", "cannot be redacted safely", "reused elsewhere", "form objects nested", "unknown operator",
      "no editable", "cannot be edited", "enter an open password", "add at least one", "select at least one",
      "must include a valid", "requires a non-empty",
  };
  // Text around the phrase shows that it is found inside a message, and both password values show
  // that the flag does not change this answer.
  for (const char* p : limit)
    for (bool pw : {false, true}) expect_kept({std::string("Failed: ") + p + ".", pw, JobErrorCode::LIMIT_EXCEEDED});
  // "enter an open password" stays UNSUPPORTED even without a password, as the password-needed
  // phrase is "requires an open password".
  for (const char* p : unsupported)
    for (bool pw : {false, true}) expect_kept({std::string("X ") + p + " here", pw, JobErrorCode::UNSUPPORTED});
}

TEST(JobErrorFromMessage, OrderCaseAndEdges) {
  const Case cases[] = {
      // Letter case does not matter, for ASCII letters.
      {"Decoder ran OUT OF Memory", false, JobErrorCode::LIMIT_EXCEEDED},
      {"UNKNOWN OPERATOR Tj", false, JobErrorCode::UNSUPPORTED},
      // The limit table comes first.
      {"Form objects nested beyond the nesting limit", false, JobErrorCode::LIMIT_EXCEEDED},
      {"Password is incorrect and out of memory", false, JobErrorCode::LIMIT_EXCEEDED},
      // A password was given, so the password-needed step is passed over.
      {"Password-protected PDFs are not supported in Zurez Ovazu yet.", true, JobErrorCode::UNSUPPORTED},
      // Page range complaints need both pieces, spaces included.
      {"Page 7 is out of range.", false, JobErrorCode::UNSUPPORTED},
      {"PAGE 7 IS OUT OF RANGE", true, JobErrorCode::UNSUPPORTED},
      {"The selected page is out of range", false, JobErrorCode::UNSUPPORTED},
      {"Pages are out of range.", false, JobErrorCode::DAMAGED},
      {"Page 7 was out of range.", false, JobErrorCode::DAMAGED},
      {"Page7 is out of range.", false, JobErrorCode::DAMAGED},
      // The fixed sentence of the password-needed answer contains none of its phrases.
      {"This PDF requires a password to open.", false, JobErrorCode::DAMAGED},
      {"", false, JobErrorCode::DAMAGED},
      {"Invalid xref table", true, JobErrorCode::DAMAGED},
      // Bytes outside A-Z are left alone: no Unicode case folding sneaks a match in.
      {"NOT SUPPORTED \xC3\x9C \xC4\xB0", false, JobErrorCode::UNSUPPORTED},
      {"n\xC3\x96t supported", false, JobErrorCode::DAMAGED},
  };
  // Each case passes through expect_kept, so mixed-case messages must also come back in their
  // original case, not lowered.
  for (const Case& c : cases) expect_kept(c);
}

TEST(JobErrorFromMessage, PasswordAnswersUseFixedSentencesAndAreRetryable) {
  // Unlike Case, this holds the reply text and details separately from the input, since neither
  // repeats the message.
  struct PwCase {
    const char* message;
    bool password_provided;
    JobErrorCode code;
    const char* text;
    const char* details;
  } cases[] = {
      {"Password-protected PDFs are not supported in Zurez Ovazu yet.", false, JobErrorCode::PASSWORD_REQUIRED,
       "This PDF requires a password to open.", R"({"job":"readForm","passwordProvided":false})"},
      {"This document REQUIRES AN OPEN PASSWORD", false, JobErrorCode::PASSWORD_REQUIRED,
       "This PDF requires a password to open.", R"({"job":"readForm","passwordProvided":false})"},
      {"A password is required.", false, JobErrorCode::PASSWORD_REQUIRED, "This PDF requires a password to open.",
       R"({"job":"readForm","passwordProvided":false})"},
      // Needed comes before incorrect when no password was given.
      {"password is required; password is incorrect", false, JobErrorCode::PASSWORD_REQUIRED,
       "This PDF requires a password to open.", R"({"job":"readForm","passwordProvided":false})"},
      {"password is required; password is incorrect", true, JobErrorCode::WRONG_PASSWORD,
       "The password is incorrect for this PDF.", R"({"job":"readForm","passwordProvided":true})"},
      {"The Password Is Incorrect.", false, JobErrorCode::WRONG_PASSWORD, "The password is incorrect for this PDF.",
       R"({"job":"readForm","passwordProvided":false})"},
      {"PDF_PASSWORD: the password is incorrect (not supported)", true, JobErrorCode::WRONG_PASSWORD,
       "The password is incorrect for this PDF.", R"({"job":"readForm","passwordProvided":true})"},
  };
  // WRONG_PASSWORD can come with the flag false: "The Password Is Incorrect." holds no
  // password-needed phrase, so it reaches the next step, and the details report the flag as given.
  for (const PwCase& c : cases) {
    EngineError e = job_error_from_message("readForm", c.message, c.password_provided);
    EXPECT_EQ(job_error_code_name(e.code), std::string(job_error_code_name(c.code))) << c.message;
    EXPECT_EQ(e.message, c.text) << c.message;
    EXPECT_TRUE(e.retryable) << c.message;
    // The exact match also proves that no reason key is present, so the original message is not
    // passed on in the details.
    EXPECT_EQ(e.details.serialize(), c.details) << c.message;
    EXPECT_FALSE(e.extra_details.has_value());
  }
}

}  // namespace
}  // namespace tarvik
