/*
 * Checks how failure texts and coded failures become job errors, down to the serialized details.
 * The first tests call job_error_from_message directly, so no prefix is removed there; later ones
 * cover strip_failure_prefix alone and then the complete road from a prefixed message to an error.
 * The last two deal with coded failures and hold them to the answers that the wording gives.
 * Expected errors are mostly written as one line from describe_error: code, message, details, and
 * "retryable" where it applies.
 */
#include "job/failure.h"

#include <gtest/gtest.h>

#include "page/page.h"
#include "testing/testing.h"

namespace tarvik {
namespace {

using testing::describe_error;

// password_provided is both an input to the classifier and a value expected back in the details,
// so expect_kept needs no separate field for it.
struct Case {
  std::string message;
  bool password_provided;
  JobErrorCode code;
};

// For the codes that keep the message: code, message and reason are the input; not retryable.
void expect_kept(const Case& c) {
  EngineError e = job_error_from_message("extractText", c.message, c.password_provided);
  // Compares the names of the codes, so a failure prints readable words.
  EXPECT_EQ(job_error_code_name(e.code), std::string(job_error_code_name(c.code))) << c.message;
  EXPECT_EQ(e.message, c.message);
  EXPECT_FALSE(e.retryable) << c.message;
  // Built in the order job, reason, passwordProvided, because the details are compared as
  // serialized text and another order would fail.
  JsonValue want = JsonValue::object();
  want.append("job", "extractText");
  want.append("reason", c.message);
  want.append("passwordProvided", c.password_provided);
  EXPECT_EQ(e.details.serialize(), want.serialize()) << c.message;
}

// Repeats the phrase tables by hand, since the originals sit in an unnamed namespace and can't be
// reached from here. A phrase added there is tested only once it is added here as well.
TEST(JobErrorFromMessage, EveryPhraseOfTheLimitAndUnsupportedTables) {
  const char* limit[] = {
      "nesting limit",
      "nests graphics states too deeply",
      "too much text to process",
      "too much content to process",
      "oversized character map",
      "maximum call stack size exceeded",
      "invalid typed array length",
      "invalid array length",
      "invalid string length",
      "allocation failed",
      "out of memory",
      "heap limit",
  };
  const char* unsupported[] = {
      "not supported",       "cannot be redacted safely", "reused elsewhere",
      "form objects nested", "unknown operator",          "no editable",
      "cannot be edited",    "enter an open password",    "add at least one",
      "select at least one", "must include a valid",      "requires a non-empty",
  };
  // Both password states are tried because the limit step runs before the password steps and must
  // not depend on the flag.
  for (const char* p : limit)
    for (bool pw : {false, true}) expect_kept({std::string("Failed: ") + p + ".", pw, JobErrorCode::LIMIT_EXCEEDED});
  // None of these phrases contains a password-needed phrase, so the answer stays UNSUPPORTED even
  // without a password. "enter an open password" comes close, but the needed phrase is "requires
  // an open password".
  for (const char* p : unsupported)
    for (bool pw : {false, true}) expect_kept({std::string("X ") + p + " here", pw, JobErrorCode::UNSUPPORTED});
}

// Covers the order of the steps and near misses of the phrases. Each row ends in an answer that
// keeps its message, so expect_kept can check them all, including that the original letter case
// survives although matching uses a lowered copy.
TEST(JobErrorFromMessage, OrderCaseAndEdges) {
  // The page rule looks for "page " and " is out of range". "Page7 is out of range." lacks the
  // first piece, "Page 7 was out of range." lacks the second, and "Pages are out of range." lacks
  // both, so all three fall to DAMAGED. An empty message matches nothing and ends there as well.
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
  for (const Case& c : cases) expect_kept(c);
}

// The password steps sit between the limit and the unsupported phrases. That is why a message with
// both "password is incorrect" and "not supported" gives WRONG_PASSWORD, and why the same text
// about a required and incorrect password changes its code with the flag.
TEST(JobErrorFromMessage, PasswordAnswersUseFixedSentencesAndAreRetryable) {
  struct PwCase {
    const char* message;
    bool password_provided;
    JobErrorCode code;
    const char* text;
    // Holds no reason, unlike the details checked by expect_kept: the original message must not
    // show up in a password answer.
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
  for (const PwCase& c : cases) {
    EngineError e = job_error_from_message("readForm", c.message, c.password_provided);
    EXPECT_EQ(job_error_code_name(e.code), std::string(job_error_code_name(c.code))) << c.message;
    EXPECT_EQ(e.message, c.text) << c.message;
    EXPECT_TRUE(e.retryable) << c.message;
    EXPECT_EQ(e.details.serialize(), c.details) << c.message;
    EXPECT_FALSE(e.extra_details.has_value());
  }
}

// ---- failure messages -----------------------------------------------------------------

TEST(StripFailurePrefix, OnePrefixAndItsCodeWord) {
  // The code word is a run of capitals, digits and underscores, and it goes only before a colon or
  // at the end. In "PDF_DAMAGED:lower: x" the run is empty, so "lower" stays. In
  // "PDF_PASSWORD:PDF_DAMAGED:X: y" the second prefix itself is taken as the code word, leaving
  // "X: y". The bytes E3 80 80 are the ideographic space, which is trimmed like ASCII white space.
  struct {
    const char* message;
    const char* expected;
  } cases[] = {
      {"pdf_damaged:XREF_BAD: The table is broken.", "The table is broken."},
      {"PDF_DAMAGED:XREF_9 Broken.", "XREF_9 Broken."},
      {"PDF_DAMAGED:XREF_9", "PDF operation failed."},
      {"PDF_UNSUPPORTED:This image format cannot be redacted safely.", "This image format cannot be redacted safely."},
      {"PDF_DAMAGED:lower: x", "lower: x"},
      {"PDF_PASSWORD:", "PDF operation failed."},
      {"PDF_PASSWORD:NEEDED:", "PDF operation failed."},
      {"", "PDF operation failed."},
      {" \n\xE3\x80\x80", "PDF operation failed."},
      {"PDF_UNSUPPORTED:A sentence.", "A sentence."},
      {"PDF_UNSUPPORTED: A sentence.", "A sentence."},
      {"PDF_PASSWORD:PDF_DAMAGED:X: y", "X: y"},
      {"  Plain message.  ", "Plain message."},
      {"PDF_DAMAGE: near miss", "PDF_DAMAGE: near miss"},
      {"x PDF_DAMAGED:Y: z", "x PDF_DAMAGED:Y: z"},
  };
  for (const auto& c : cases) EXPECT_EQ(strip_failure_prefix(c.message), c.expected) << c.message;
}

TEST(UnsupportedFailureError, CleanedMessageAndDetails) {
  // The text is passed with its prefix still on, so both the prefix and the code word FONT are
  // removed before it becomes message and reason.
  EngineError e = unsupported_failure_error("search", "PDF_UNSUPPORTED:FONT: Type 3 fonts are not read.", true);
  EXPECT_EQ(describe_error(e),
            "UNSUPPORTED Type 3 fonts are not read. {\"job\":\"search\",\"reason\":\"Type 3 fonts are not "
            "read.\",\"passwordProvided\":true}");
}

// Follows whole messages through prefix removal and classification. The prefix does not decide the
// code by itself: "PDF_DAMAGED:RANGE: Page 7 is out of range." ends as UNSUPPORTED and
// "PDF_DAMAGED:OOM: Out of memory while decoding." as LIMIT_EXCEEDED, because only the cleaned
// sentence is classified. An empty message is first replaced by the general sentence and then
// classified as DAMAGED.
TEST(JobErrorFromFailure, UnsupportedPrefixThenClassification) {
  struct {
    const char* message;
    bool password_provided;
    const char* expected;
  } cases[] = {
      {"PDF_UNSUPPORTED:Type 3 fonts are not read.", false,
       "UNSUPPORTED Type 3 fonts are not read. "
       "{\"job\":\"search\",\"reason\":\"Type 3 fonts are not read.\",\"passwordProvided\":false}"},
      // Only the exact upper-case prefix takes the unsupported road; otherwise the cleaned
      // text is classified by its wording.
      {"pdf_unsupported:FONT: Broken font.", true,
       "DAMAGED Broken font. {\"job\":\"search\",\"reason\":\"Broken font.\",\"passwordProvided\":true}"},
      {"PDF_DAMAGED:RANGE: Page 7 is out of range.", false,
       "UNSUPPORTED Page 7 is out of range. "
       "{\"job\":\"search\",\"reason\":\"Page 7 is out of range.\",\"passwordProvided\":false}"},
      {"PDF_PASSWORD:NEEDED: The file is password-protected.", false,
       "PASSWORD_REQUIRED This PDF requires a password to open. "
       "{\"job\":\"search\",\"passwordProvided\":false} retryable"},
      {"PDF_DAMAGED:OOM: Out of memory while decoding.", false,
       "LIMIT_EXCEEDED Out of memory while decoding. "
       "{\"job\":\"search\",\"reason\":\"Out of memory while decoding.\",\"passwordProvided\":false}"},
      {"This PDF has a damaged page tree.", false,
       "DAMAGED This PDF has a damaged page tree. "
       "{\"job\":\"search\",\"reason\":\"This PDF has a damaged page tree.\",\"passwordProvided\":false}"},
      {"", false,
       "DAMAGED PDF operation failed. "
       "{\"job\":\"search\",\"reason\":\"PDF operation failed.\",\"passwordProvided\":false}"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(describe_error(job_error_from_failure("search", c.message, c.password_provided)), c.expected)
        << c.message;
}

// ---- coded failures --------------------------------------------------------------

// The lower layers' failures that jobs once classified by their wording carry their code
// now; the code gives the error the wording gave, so rewording a message later changes
// no job's answer.
TEST(JobErrorFromFailure, CodesAgreeWithTheWording) {
  // The named constants follow their definitions, so a reworded one is tested with its new text,
  // and the test fails if that text would be classified differently from its code.
  const CodedFailure failures[] = {
      {FailureCode::Damaged, "Invalid PDF buffer"},
      {FailureCode::Damaged, "Missing %PDF- header"},
      {FailureCode::Damaged, "Invalid PDF: missing Root catalog"},
      {FailureCode::Damaged, "Crypt Filter not Identity or StdCF"},
      {FailureCode::Damaged, kDamagedPageTree},
      {FailureCode::Damaged, kInvalidPageCount},
      {FailureCode::Limit, kTooMuchContent},
  };
  for (const CodedFailure& f : failures) {
    for (bool provided : {false, true}) {
      // Compares the complete descriptions, so code, message, details and retryability must all
      // agree, not only the code.
      EXPECT_EQ(describe_error(job_error_from_failure("readForm", f, provided)),
                describe_error(job_error_from_message("readForm", f.message, provided)))
          << f.message;
    }
  }
}

// The message "x" contains no known phrase and would be DAMAGED if classified by wording, so the
// codes expected here can come only from the failure's own code.
TEST(JobErrorFromFailure, EveryCode) {
  EXPECT_EQ(describe_error(job_error_from_failure("search", CodedFailure(FailureCode::Internal, "x"), true)),
            "INTERNAL x {\"job\":\"search\",\"reason\":\"x\",\"passwordProvided\":true}");
  EXPECT_EQ(describe_error(job_error_from_failure("search", CodedFailure(FailureCode::Limit, "x"), false)),
            "LIMIT_EXCEEDED x {\"job\":\"search\",\"reason\":\"x\",\"passwordProvided\":false}");
  // A password failure is answered with the classifier's fixed sentences.
  EXPECT_EQ(describe_error(job_error_from_failure("search", CodedFailure(FailureCode::Password, "x"), false)),
            "PASSWORD_REQUIRED This PDF requires a password to open. "
            "{\"job\":\"search\",\"passwordProvided\":false} retryable");
  // Same failure as above with the flag turned: a password was given, so it was the wrong one, and
  // "x" again appears nowhere in the answer.
  EXPECT_EQ(describe_error(job_error_from_failure("search", CodedFailure(FailureCode::Password, "x"), true)),
            "WRONG_PASSWORD The password is incorrect for this PDF. "
            "{\"job\":\"search\",\"passwordProvided\":true} retryable");
}

}  // namespace
}  // namespace tarvik
