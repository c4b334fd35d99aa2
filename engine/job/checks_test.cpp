#include "job/checks.h"

#include <gtest/gtest.h>

#include <string>

#include "job/contracts.h"
#include "testing/testing.h"

namespace tarvik {
namespace {

using testing::describe_error;
using testing::parse_json;

constexpr uint64_t kMiB = 1024 * 1024;
constexpr uint64_t kDefaultMaxInput = 268435456;
constexpr uint64_t kDefaultMaxOutput = 268435456;
constexpr uint64_t kDefaultMaxChars = 50000000;

// "ok" or "CODE message details".

std::string input_outcome(std::string_view job, uint64_t size, std::string_view options,
                          uint64_t max = kDefaultMaxInput) {
  EngineResult<JobInputCheck> r = check_job_input(job, size, parse_json(options), max);
  if (!r.ok()) return describe_error(r.error());
  std::string out = r->password_provided ? "ok provided" : "ok";
  if (r->password) out += " password=\"" + *r->password + "\"";
  return out;
}

TEST(CheckJobInput, PasswordRulesAndOrder) {
  struct {
    const char* job;
    uint64_t size;
    const char* options;
    const char* expected;
  } cases[] = {
      {"readOutline", 10, "{}", "ok"},
      {"readOutline", 10, "[1,2]", "ok"},
      {"readOutline", 10, "\"text\"", "ok"},
      {"readOutline", 10, "{\"password\":\"\"}", "ok password=\"\""},
      {"readOutline", 10, "{\"password\":\"u\"}", "ok provided password=\"u\""},
      // The contracts list no currentPassword and no null password, so these fail; the flag
      // in the details still follows the password rules.
      {"readOutline", 10, "{\"password\":null,\"currentPassword\":\"\"}",
       "UNSUPPORTED input.password: must be a string "
       "{\"job\":\"readOutline\",\"reason\":\"input.password: must be a string\",\"passwordProvided\":true}"},
      {"readOutline", 10, "{\"password\":\"\",\"currentPassword\":null}",
       "UNSUPPORTED input: unknown field currentPassword "
       "{\"job\":\"readOutline\",\"reason\":\"input: unknown field currentPassword\",\"passwordProvided\":false}"},
      {"readOutline", 10, "{\"currentPassword\":\"c\"}",
       "UNSUPPORTED input: unknown field currentPassword "
       "{\"job\":\"readOutline\",\"reason\":\"input: unknown field currentPassword\",\"passwordProvided\":true}"},
      // A password that is not a text counts as provided, and then fails the contract.
      {"readOutline", 10, "{\"password\":0}",
       "UNSUPPORTED input.password: must be a string "
       "{\"job\":\"readOutline\",\"reason\":\"input.password: must be a string\",\"passwordProvided\":true}"},
      // assets and bytesPath are never validated; a given bytes is replaced by the PDF's stand-in.
      {"readOutline", 10, "{\"assets\":{\"fonts/standard/x.ttf\":{\"$bytes\":[1]}},\"bytesPath\":\"/tmp/x\"}", "ok"},
      {"readOutline", 10, "{\"bytes\":\"not binary\"}", "ok"},
      // Removing assets moves the last entry into its place: zz is the first undeclared key seen.
      {"readOutline", 10, "{\"assets\":{},\"b\":1,\"zz\":2}",
       "UNSUPPORTED input: unknown field zz "
       "{\"job\":\"readOutline\",\"reason\":\"input: unknown field zz\",\"passwordProvided\":false}"},
      {"readOutline", 10, "{\"b\":1,\"zz\":2}",
       "UNSUPPORTED input: unknown field b "
       "{\"job\":\"readOutline\",\"reason\":\"input: unknown field b\",\"passwordProvided\":false}"},
      {"readoutline", 10, "{}", "UNSUPPORTED Unsupported job \"readoutline\". {\"job\":\"readoutline\"}"},
      {"search", 10, "{}", "UNSUPPORTED Unsupported job \"search\". {\"job\":\"search\"}"},
      {"duplicatePages", 10, "{\"currentPassword\":\"c\"}",
       "UNSUPPORTED input: missing pageNumbers "
       "{\"job\":\"duplicatePages\",\"reason\":\"input: missing pageNumbers\",\"passwordProvided\":true}"},
      // A schema failure comes before the empty input, the empty input before the size limit.
      {"readOutline", 0, "{\"pages\":[1]}",
       "UNSUPPORTED input: unknown field pages "
       "{\"job\":\"readOutline\",\"reason\":\"input: unknown field pages\",\"passwordProvided\":false}"},
      {"readOutline", 0, "{}", "DAMAGED The PDF file is empty (0 bytes). {\"job\":\"readOutline\",\"byteLength\":0}"},
      {"readOutline", 300, "{}",
       "LIMIT_EXCEEDED Input PDF size (300 bytes) exceeds the limit of 200 bytes. "
       "{\"job\":\"readOutline\",\"limit\":\"maxInputBytes\",\"maxInputBytes\":200,\"actualBytes\":300}"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(input_outcome(c.job, c.size, c.options, c.size == 300 ? 200 : kDefaultMaxInput), c.expected)
        << c.job << " " << c.options;
}

TEST(CheckJobInput, OptionsCountAgainstMaxInputBytes) {
  // An empty limits object counts nothing; a one-letter password one byte.
  EXPECT_EQ(input_outcome("readOutline", 1000, "{\"limits\":{}}", 1000), "ok");
  EXPECT_EQ(input_outcome("readOutline", 999, "{\"password\":\"x\"}", 1000), "ok provided password=\"x\"");
  EXPECT_EQ(input_outcome("readOutline", 1000, "{\"password\":\"x\"}", 1000),
            "LIMIT_EXCEEDED Job input exceeds maxInputBytes. {\"job\":\"readOutline\",\"limit\":\"maxInputBytes\"}");
  // Each number counts 8 bytes.
  EXPECT_EQ(input_outcome("duplicatePages", 984, "{\"pageNumbers\":[1,2]}", 1000), "ok");
  EXPECT_EQ(input_outcome("duplicatePages", 985, "{\"pageNumbers\":[1,2]}", 1000).substr(0, 14), "LIMIT_EXCEEDED");

  // Megabytes of assets never count.
  JsonValue options = JsonValue::object();
  JsonValue assets = JsonValue::object();
  assets.append("fonts/standard/LiberationSans-Regular.ttf", JsonValue::bytes(std::vector<uint8_t>(4 * kMiB, 1)));
  options.append("assets", std::move(assets));
  EngineResult<JobInputCheck> r = check_job_input("writeAnnotations", 1000, options, 1000);
  EXPECT_TRUE(r.ok());
}

TEST(CheckJobInput, AssetsAcceptedByEveryContractedJob) {
  for (std::string_view job : contracted_job_names()) {
    std::string options = "{\"assets\":{\"a\":{\"$bytes\":[1,2]}},\"bytesPath\":\"x.pdf\"";
    if (job == "duplicatePages") options += ",\"pageNumbers\":[1]";
    options += "}";
    EXPECT_EQ(input_outcome(job, 10, options), "ok") << job;
  }
}

std::string output_outcome(std::string_view job, const JsonValue& report, std::optional<size_t> document,
                           uint64_t max_bytes = kDefaultMaxOutput, uint64_t max_chars = kDefaultMaxChars,
                           bool password_provided = false) {
  std::vector<uint8_t> bytes(document.value_or(0), 0x25);
  std::optional<ByteView> view;
  if (document) view = ByteView(bytes);
  EngineResult<void> r = check_job_output(job, report, view, max_bytes, max_chars, password_provided);
  return r.ok() ? "ok" : describe_error(r.error());
}

TEST(CheckJobOutput, LimitsThenShape) {
  const JsonValue dup =
      parse_json("{\"ok\":true,\"job\":\"duplicatePages\",\"pageCount\":3,\"changed\":[],\"dropped\":[]}");
  // The written document stands in for `bytes`.
  EXPECT_EQ(output_outcome("duplicatePages", dup, 100), "ok");
  EXPECT_EQ(output_outcome("duplicatePages", dup, std::nullopt),
            "UNSUPPORTED output: missing bytes "
            "{\"job\":\"duplicatePages\",\"reason\":\"output: missing bytes\",\"passwordProvided\":false}");
  // The document's length counts against maxOutputBytes with the report's own bytes.
  // (The report itself is 23 bytes: true, "duplicatePages" and one number.)
  EXPECT_EQ(
      output_outcome("duplicatePages", dup, 100, 100 + 22),
      "LIMIT_EXCEEDED Job output exceeds its data limit. {\"job\":\"duplicatePages\",\"limit\":\"maxOutputBytes\"}");
  EXPECT_EQ(output_outcome("duplicatePages", dup, 100, 100 + 23), "ok");
  // Jobs without a contract are measured but not validated.
  EXPECT_EQ(output_outcome("search", parse_json("[1,2,3]"), std::nullopt), "ok");
  EXPECT_EQ(output_outcome("search", parse_json("[\"abc\"]"), std::nullopt, 100, 2),
            "LIMIT_EXCEEDED Job output exceeds its data limit. {\"job\":\"search\",\"limit\":\"maxOutputChars\"}");
  // Shape failures carry the job's passwordProvided.
  EXPECT_EQ(output_outcome("readOutline", parse_json("{\"ok\":true,\"job\":\"readOutline\"}"), std::nullopt,
                           kDefaultMaxOutput, kDefaultMaxChars, true),
            "UNSUPPORTED output: missing outline "
            "{\"job\":\"readOutline\",\"reason\":\"output: missing outline\",\"passwordProvided\":true}");
  // A report that is not an object gets no `bytes` and fails as it is.
  EXPECT_EQ(output_outcome("readOutline", parse_json("[]"), 10).substr(0, 35), "UNSUPPORTED output: must be an obje");
}

TEST(CheckJobOutput, SixtyMillionCharacters) {
  JsonValue report = parse_json("{\"ok\":true,\"job\":\"readOutline\",\"outline\":[]}");
  report.append("text", JsonValue(std::string(60000000, 'a')));
  EXPECT_EQ(output_outcome("readOutline", report, std::nullopt),
            "LIMIT_EXCEEDED Job output exceeds its data limit. {\"job\":\"readOutline\",\"limit\":\"maxOutputChars\"}");
  // Over both: the bytes are named.
  EXPECT_EQ(output_outcome("readOutline", report, std::nullopt, 1000, 1000),
            "LIMIT_EXCEEDED Job output exceeds its data limit. {\"job\":\"readOutline\",\"limit\":\"maxOutputBytes\"}");
}

}  // namespace
}  // namespace tarvik
