/*
 * Turns raw PDF bytes into a decrypted document with a known page count, or into the error the job
 * answers with. The order is fixed: load, then password and decryption for an encrypted file, then
 * the page count, and the first failure ends the run. open_document_for_job puts the size check in
 * front and drops the retained encryption at the end. The ByteView overloads copy the bytes into a
 * shared buffer and hand over to the SharedBuffer ones.
 */
#include "job/open.h"

#include <utility>

#include "job/failure.h"
#include "lib/limits.h"
#include "page/page.h"
#include "parser/load.h"

namespace tarvik {

namespace {

// What a handler the file names but that cannot be read is described as.
constexpr const char* kUnreadableHandler = "Standard V0 R0 40-bit RC4";

// Authenticates and decrypts an encrypted document in place.
EngineResult<void> open_encrypted(JobDocument& opened, const std::optional<std::string>& password, std::string_view job,
                                  bool password_provided) {
  PDFDocument& doc = opened.document;
  CodedResult<std::optional<EncryptionInfo>> info = read_encryption_info(doc);
  // Set before any failure is examined, because the password errors below quote it. A failed read
  // and a read that found no handler both get the fallback text.
  opened.security = info.ok() && info->has_value() ? describe_security_handler(**info) : kUnreadableHandler;
  if (!info.ok()) return fail(job_error_from_failure(job, info.error(), password_provided));

  // A missing password and an empty one are treated alike. password_provided plays no part in this
  // choice; it is only passed on when a failure is turned into a job error.
  const bool given = password && !password->empty();
  // The read succeeded but gave no handler, so there is nothing to test a password against: "pw"
  // is answered with WRONG_PASSWORD, no password with PASSWORD_REQUIRED.
  if (!info->has_value())
    return fail(given ? wrong_password_error(job, opened.security)
                      : password_required_error(job, opened.security, true));
  // This refers into info, which must stay alive and unchanged until decryption is done.
  const EncryptionInfo& handler = **info;

  std::optional<AuthResult> auth;
  if (given) {
    // Whatever the empty password would open, a given one must open the file itself.
    auth = authenticate_password(handler, *password);
    if (!auth) return fail(wrong_password_error(job, opened.security));
  } else {
    auth = authenticate_password(handler, "");
    // An empty owner password opens everything but is not the user's: ask for the password.
    if (!auth || auth->access_level != 2) return fail(password_required_error(job, opened.security, true));
  }

  // Taken before decryption, because the decrypted document no longer has the Encrypt entry in its
  // trailer.
  opened.retained = retain_encryption(doc, auth->key);
  CodedStatus decrypted = decrypt_document(doc, auth->key, handler.encrypt_object_number);
  if (!decrypted.ok()) return fail(job_error_from_failure(job, decrypted.error(), password_provided));
  // Records how the file arrived. The document's own encrypted flag is false after decryption, so
  // callers cannot learn it from there.
  opened.encrypted = true;
  return {};
}

}  // namespace

EngineResult<void> check_input_size(uint64_t input_length, std::string_view job, uint64_t max_input_bytes) {
  // Tested before the limit, so an empty input is DAMAGED even when the limit is 0.
  if (input_length == 0) {
    JsonValue further = JsonValue::object();
    further.append("byteLength", JsonValue(0));
    return fail(job_error_with_details(JobErrorCode::DAMAGED, job, "The PDF file is empty (0 bytes).", further, false));
  }
  if (input_length > max_input_bytes)
    return fail(byte_limit_error(job, "maxInputBytes", max_input_bytes, input_length));
  return {};
}

EngineResult<JobDocument> open_job_document(SharedBuffer input, const std::optional<std::string>& password,
                                            std::string_view job, uint64_t max_pages, bool password_provided) {
  // A null buffer becomes an empty one, so the loader is given a real buffer to judge.
  if (!input) input = std::make_shared<const Bytes>();
  Result<PDFDocument, LoadError> loaded = load_document(std::move(input));
  if (!loaded.ok()) return fail(job_error_from_failure(job, load_failure(loaded.error()), password_provided));

  JobDocument opened;
  opened.document = std::move(loaded).value();
  // The password is asked only of an encrypted file.
  if (opened.document.encrypted) TARVIK_TRY(open_encrypted(opened, password, job, password_provided));

  // Counted only after decryption, so a locked file with too many pages asks for its password
  // first.
  CodedResult<uint64_t> count = count_pages(opened.document);
  if (!count.ok()) return fail(job_error_from_failure(job, count.error(), password_provided));
  if (*count == 0) {
    JsonValue further = JsonValue::object();
    further.append("pageCount", JsonValue(0));
    return fail(job_error_with_details(JobErrorCode::DAMAGED, job, "This PDF has no readable pages.", further, false));
  }
  // A count equal to the limit passes: 3 pages fail a limit of 2 but not a limit of 3.
  if (*count > max_pages) return fail(page_limit_error(job, max_pages, *count));
  opened.page_count = *count;
  return opened;
}

EngineResult<JobDocument> open_job_document(ByteView input, const std::optional<std::string>& password,
                                            std::string_view job, uint64_t max_pages, bool password_provided) {
  return open_job_document(std::make_shared<const Bytes>(input.begin(), input.end()), password, job, max_pages,
                           password_provided);
}

EngineResult<JobDocument> open_document_for_job(SharedBuffer input, const std::optional<std::string>& password,
                                                std::string_view job, uint64_t max_input_bytes, uint64_t max_pages,
                                                bool password_provided) {
  // A null buffer counts as length 0 and is refused here as an empty file.
  TARVIK_TRY(check_input_size(input ? input->size() : 0, job, max_input_bytes));
  EngineResult<JobDocument> opened = open_job_document(std::move(input), password, job, max_pages, password_provided);
  if (opened.ok()) opened->retained.reset();
  return opened;
}

EngineResult<JobDocument> open_document_for_job(ByteView input, const std::optional<std::string>& password,
                                                std::string_view job, uint64_t max_input_bytes, uint64_t max_pages,
                                                bool password_provided) {
  // Checked before the copy: an oversized input is refused without being duplicated.
  TARVIK_TRY(check_input_size(input.size(), job, max_input_bytes));
  // The overload called here repeats the size check on the same length and limit, so it passes
  // again.
  return open_document_for_job(std::make_shared<const Bytes>(input.begin(), input.end()), password, job,
                               max_input_bytes, max_pages, password_provided);
}

EngineError password_required_error(std::string_view job, std::string_view cipher, bool with_encryption_summary) {
  JsonValue encryption = JsonValue::object();
  encryption.append("encrypted", JsonValue(true));
  encryption.append("needsPassword", JsonValue(true));
  encryption.append("authenticated", JsonValue(false));
  encryption.append("cipher", JsonValue(cipher));
  JsonValue details = JsonValue::object();
  details.append("job", JsonValue(job));
  // Copied rather than moved, since the same object may be needed whole for the extra details
  // below. The job name stays the first key.
  for (const JsonMember& m : encryption.members()) details.append(m.first, m.second);
  EngineError e = engine_error_with_details(JobErrorCode::PASSWORD_REQUIRED, "This PDF requires a password to open.",
                                            true, std::move(details));
  if (with_encryption_summary) {
    JsonValue extra = JsonValue::object();
    extra.append("encryption", std::move(encryption));
    e.extra_details = std::move(extra);
  }
  return e;
}

// Unlike the error above, this one has no authenticated field and no extra details.
EngineError wrong_password_error(std::string_view job, std::string_view cipher) {
  JsonValue details = JsonValue::object();
  details.append("job", JsonValue(job));
  details.append("encrypted", JsonValue(true));
  details.append("needsPassword", JsonValue(true));
  details.append("cipher", JsonValue(cipher));
  return engine_error_with_details(JobErrorCode::WRONG_PASSWORD, "The password is incorrect for this PDF.", true,
                                   std::move(details));
}

}  // namespace tarvik
