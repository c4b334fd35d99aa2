/*
 * Maps failures to job errors by two roads. A coded failure is translated directly from its code,
 * and its wording is not examined. A text failure either carries the exact unsupported prefix or
 * is cleaned and then tested against phrase tables in a fixed order, where the first match wins.
 * Both roads share the two password answers, which replace the original message with a fixed
 * sentence.
 */
#include "job/failure.h"

#include <string>

#include "lib/utf8.h"

namespace tarvik {
namespace {

// Resource exhaustion, whether raised by our own limits or by the runtime below us.
constexpr std::string_view kLimitPhrases[] = {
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

// Phrases in all three tables must be lower case, because they are searched in text that
// ascii_lower has already lowered; a capital letter here would never match.
constexpr std::string_view kPasswordNeededPhrases[] = {
    "requires an open password",
    "password is required",
    "password-protected",
};

constexpr std::string_view kUnsupportedPhrases[] = {
    "not supported",       "cannot be redacted safely", "reused elsewhere",
    "form objects nested", "unknown operator",          "no editable",
    "cannot be edited",    "enter an open password",    "add at least one",
    "select at least one", "must include a valid",      "requires a non-empty",
};

// Only A-Z are lowered: the phrases are ASCII, and other bytes (UTF-8 included) must
// stay as they are.
std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// N is deduced from the table, so the tables may differ in length. A phrase matches anywhere in
// the text, even inside a longer word.
template <size_t N>
bool contains_any(std::string_view text, const std::string_view (&phrases)[N]) {
  for (std::string_view p : phrases)
    if (text.find(p) != std::string_view::npos) return true;
  return false;
}

bool contains(std::string_view text, std::string_view phrase) { return text.find(phrase) != std::string_view::npos; }

// Holds no reason member: the password answers drop the original message altogether.
JsonValue password_details(std::string_view job, bool password_provided) {
  JsonValue d = JsonValue::object();
  d.append("job", JsonValue(job));
  d.append("passwordProvided", JsonValue(password_provided));
  return d;
}

// The classifier's two password answers, with their fixed sentences.
EngineError password_required(std::string_view job) {
  // The flag is a constant false because both callers come here only when no password was given.
  return engine_error_with_details(JobErrorCode::PASSWORD_REQUIRED, "This PDF requires a password to open.", true,
                                   password_details(job, false));
}

// Takes the flag as a parameter, since a message can call the password incorrect even when none
// was given.
EngineError wrong_password(std::string_view job, bool password_provided) {
  return engine_error_with_details(JobErrorCode::WRONG_PASSWORD, "The password is incorrect for this PDF.", true,
                                   password_details(job, password_provided));
}

constexpr const char* kOperationFailed = "PDF operation failed.";

}  // namespace

EngineError job_error_from_failure(std::string_view job, const CodedFailure& failure, bool password_provided) {
  switch (failure.code) {
    case FailureCode::Damaged: return job_error(JobErrorCode::DAMAGED, job, failure.message, password_provided);
    case FailureCode::Limit: return job_error(JobErrorCode::LIMIT_EXCEEDED, job, failure.message, password_provided);
    case FailureCode::Unsupported: return job_error(JobErrorCode::UNSUPPORTED, job, failure.message, password_provided);
    case FailureCode::Password: return password_provided ? wrong_password(job, true) : password_required(job);
    case FailureCode::Internal: return job_error(JobErrorCode::INTERNAL, job, failure.message, password_provided);
  }
  // Reached only by a value outside the cases above, which is answered as an internal error.
  return job_error(JobErrorCode::INTERNAL, job, failure.message, password_provided);
}

EngineError job_error_from_message(std::string_view job, std::string_view message, bool password_provided) {
  const std::string lower = ascii_lower(message);
  const std::string original(message);

  // Comes first so that exhaustion wins over other wording: "Password is incorrect and out of
  // memory" is a limit error.
  if (contains_any(lower, kLimitPhrases))
    return job_error(JobErrorCode::LIMIT_EXCEEDED, job, original, password_provided);

  // Skipped once a password was given, so "Password-protected PDFs are not supported" then falls
  // through to the unsupported phrases.
  if (!password_provided && contains_any(lower, kPasswordNeededPhrases)) return password_required(job);

  if (contains(lower, "password is incorrect")) return wrong_password(job, password_provided);

  // The two pieces are searched separately and may share a space: "The selected page is out of
  // range" matches both.
  if (contains_any(lower, kUnsupportedPhrases) || (contains(lower, "page ") && contains(lower, " is out of range")))
    return job_error(JobErrorCode::UNSUPPORTED, job, original, password_provided);

  return job_error(JobErrorCode::DAMAGED, job, original, password_provided);
}

std::string strip_failure_prefix(std::string_view message) {
  if (message.empty()) return kOperationFailed;
  std::string_view rest = message;
  for (std::string_view prefix : {"PDF_PASSWORD:", "PDF_DAMAGED:", "PDF_UNSUPPORTED:"}) {
    if (!starts_with_ascii_nocase(rest, prefix)) continue;
    // Walks over the code word. In "PDF_DAMAGED:XREF_BAD: Broken" it stops at the second colon,
    // leaving " Broken"; in "PDF_DAMAGED:XREF_9 Broken" it stops at the space, and XREF_9 stays.
    size_t i = prefix.size();
    while (i < rest.size() &&
           ((rest[i] >= 'A' && rest[i] <= 'Z') || (rest[i] >= '0' && rest[i] <= '9') || rest[i] == '_'))
      ++i;
    // The code word goes only when a colon (or the end) closes it: otherwise the run is
    // the first word of the sentence ("PDF_UNSUPPORTED:This image ..."), which must stay.
    if (i < rest.size() && rest[i] == ':')
      rest = rest.substr(i + 1);
    else if (i == rest.size())
      rest = std::string_view();
    else
      rest = rest.substr(prefix.size());
    // One prefix only: "PDF_PASSWORD:NEEDED:PDF_DAMAGED:X" becomes "PDF_DAMAGED:X", which going on
    // would strip again.
    break;
  }
  // Trimming follows the prefix search, so a prefix after leading white space is not removed.
  rest = trim_engine_white_space(rest);
  if (rest.empty()) return kOperationFailed;
  return std::string(rest);
}

EngineError job_error_from_failure(std::string_view job, std::string_view message, bool password_provided) {
  constexpr std::string_view kUnsupported = "PDF_UNSUPPORTED:";
  // Bypasses the phrase tables: "PDF_UNSUPPORTED:out of memory" stays UNSUPPORTED instead of
  // becoming a limit error.
  if (message.size() >= kUnsupported.size() && message.substr(0, kUnsupported.size()) == kUnsupported)
    return unsupported_failure_error(job, message.substr(kUnsupported.size()), password_provided);
  return job_error_from_message(job, strip_failure_prefix(message), password_provided);
}

EngineError unsupported_failure_error(std::string_view job, std::string_view text, bool password_provided) {
  return job_error(JobErrorCode::UNSUPPORTED, job, strip_failure_prefix(text), password_provided);
}

}  // namespace tarvik
