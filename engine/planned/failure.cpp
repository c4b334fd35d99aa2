/*
 * Sorts a failure message into a coded job error by searching a lowered copy of it for fixed
 * phrases, group after group, and the first group that matches decides. The order matters because
 * one message can hold phrases of several groups. Limit, unsupported and fallback errors carry the
 * message in its original spelling, while the password answers swap in a fixed sentence and their
 * own details.
 */
#include "planned/failure.h"

#include <string>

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

constexpr std::string_view kPasswordNeededPhrases[] = {
    "requires an open password",
    "password is required",
    "password-protected",
};

// Phrases here must be written in lower case, since they are compared with the lowered message; a
// capital letter would never match.
constexpr std::string_view kUnsupportedPhrases[] = {
    "not supported",
    "cannot be redacted safely",
    "reused elsewhere",
    "form objects nested",
    "unknown operator",
    "no editable",
    "cannot be edited",
    "enter an open password",
    "add at least one",
    "select at least one",
    "must include a valid",
    "requires a non-empty",
};

// Only A-Z are lowered: the phrases are ASCII, and other bytes (UTF-8 included) must
// stay as they are.
std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

template <size_t N>
bool contains_any(std::string_view text, const std::string_view (&phrases)[N]) {
  for (std::string_view p : phrases)
    if (text.find(p) != std::string_view::npos) return true;
  return false;
}

bool contains(std::string_view text, std::string_view phrase) { return text.find(phrase) != std::string_view::npos; }

// Details without the message text, since the password answers do not pass it on.
JsonValue password_details(std::string_view job, bool password_provided) {
  JsonValue d = JsonValue::object();
  d.append("job", JsonValue(job));
  d.append("passwordProvided", JsonValue(password_provided));
  return d;
}

}  // namespace

EngineError job_error_from_message(std::string_view job, std::string_view message, bool password_provided) {
  const std::string lower = ascii_lower(message);
  const std::string original(message);

  if (contains_any(lower, kLimitPhrases))
    return job_error(JobErrorCode::LIMIT_EXCEEDED, job, original, password_provided);

  // Skipped once a password was given, so "password-protected PDFs are not supported" then falls
  // through to UNSUPPORTED.
  if (!password_provided && contains_any(lower, kPasswordNeededPhrases))
    return engine_error_with_details(JobErrorCode::PASSWORD_REQUIRED, "This PDF requires a password to open.", true,
                                     password_details(job, false));

  if (contains(lower, "password is incorrect"))
    return engine_error_with_details(JobErrorCode::WRONG_PASSWORD, "The password is incorrect for this PDF.", true,
                                     password_details(job, password_provided));

  // The page number sits between the two pieces, so they are sought separately: "page 7 is out of
  // range" holds both, "pages are out of range" neither.
  if (contains_any(lower, kUnsupportedPhrases) || (contains(lower, "page ") && contains(lower, " is out of range")))
    return job_error(JobErrorCode::UNSUPPORTED, job, original, password_provided);

  return job_error(JobErrorCode::DAMAGED, job, original, password_provided);
}

}  // namespace tarvik
