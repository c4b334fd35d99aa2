#include "job/checks.h"

#include <limits>

#include "job/contracts.h"
#include "job/options.h"
#include "job/validator.h"
#include "lib/limits.h"

namespace tarvik {

namespace {

// Removes a key by moving the object's last entry into its place (this decides the key
// order the validator then sees).
void swap_remove(JsonValue& object, std::string_view key) {
  auto& members = object.members();
  for (size_t i = 0; i < members.size(); ++i) {
    if (members[i].first == key) {
      if (i + 1 != members.size()) members[i] = std::move(members.back());
      members.pop_back();
      return;
    }
  }
}

uint64_t saturating_add(uint64_t a, uint64_t b) {
  return a > std::numeric_limits<uint64_t>::max() - b ? std::numeric_limits<uint64_t>::max() : a + b;
}

}  // namespace

EngineResult<JobInputCheck> check_job_input(std::string_view job, uint64_t input_bytes, const JsonValue& options,
                                            uint64_t max_input_bytes) {
  JobInputCheck check;
  check.password_provided = password_provided(options, PasswordRule::Contract);

  std::optional<JobContract> contract = job_contract(job);
  if (!contract) {
    std::string message = "Unsupported job \"";
    message.append(job);
    message += "\".";
    return fail(simple_job_error(JobErrorCode::UNSUPPORTED, job, std::move(message)));
  }

  // The PDF itself never enters the JSON; an empty binary value stands for it. The two
  // removed entries are not copied (assets can be megabytes), only held by placeholders
  // so that the removals reorder the keys as they would on a full copy.
  JsonValue input = JsonValue::object();
  if (options.is_object()) {
    input.members().reserve(options.size() + 1);
    for (const JsonMember& m : options.members())
      input.append(m.first, m.first == "assets" || m.first == "bytesPath" ? JsonValue() : m.second);
  }
  swap_remove(input, "bytesPath");
  swap_remove(input, "assets");
  input.set("bytes", JsonValue::bytes({}));

  SchemaResult valid = validate_schema(input, contract->input, "input", 0);
  if (!valid.ok()) return fail(schema_error_to_job_error(job, std::move(valid).error(), check.password_provided));

  if (input_bytes == 0) {
    JsonValue further = JsonValue::object();
    further.append("byteLength", JsonValue(0));
    return fail(job_error_with_details(JobErrorCode::DAMAGED, job, "The PDF file is empty (0 bytes).", further, false));
  }
  if (input_bytes > max_input_bytes) return fail(byte_limit_error(job, "maxInputBytes", max_input_bytes, input_bytes));
  if (saturating_add(input_bytes, json_byte_size(input).bytes) > max_input_bytes) {
    JsonValue further = JsonValue::object();
    further.append("limit", JsonValue("maxInputBytes"));
    return fail(
        job_error_with_details(JobErrorCode::LIMIT_EXCEEDED, job, "Job input exceeds maxInputBytes.", further, false));
  }

  check.password = job_password_option(options);
  return check;
}

EngineResult<void> check_job_output(std::string_view job, const JsonValue& report,
                                    std::optional<ByteView> output_document, uint64_t max_output_bytes,
                                    uint64_t max_output_chars, bool password_provided) {
  JsonByteSize size = json_byte_size(report);
  uint64_t total = saturating_add(size.bytes, output_document ? output_document->size() : 0);
  if (total > max_output_bytes || size.chars > max_output_chars) {
    JsonValue further = JsonValue::object();
    further.append("limit", JsonValue(total > max_output_bytes ? "maxOutputBytes" : "maxOutputChars"));
    return fail(job_error_with_details(JobErrorCode::LIMIT_EXCEEDED, job, "Job output exceeds its data limit.", further,
                                       false));
  }

  std::optional<JobContract> contract = job_contract(job);
  if (!contract) return {};

  // The written document stands in as an empty binary `bytes`. Reports without a document
  // (which may carry large image data) are validated as they are, without a copy.
  JsonValue copy;
  const JsonValue* checked = &report;
  if (report.is_object() && output_document) {
    copy = report;
    copy.set("bytes", JsonValue::bytes({}));
    checked = &copy;
  }
  SchemaResult valid = validate_schema(*checked, contract->result, "output", 0);
  if (!valid.ok()) return fail(schema_error_to_job_error(job, std::move(valid).error(), password_provided));
  return {};
}

}  // namespace tarvik
