// Opening a job's document: the input size check, the load, the password question,
// decryption and the page count. Every job that opens a document opens it here (compress
// alone loads the file itself, to describe an encrypted one precisely, and asks the
// password question with the errors below).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "crypto/security.h"
#include "lib/bytes.h"
#include "lib/errors.h"
#include "model/document.h"

namespace tarvik {

// An opened job document: authenticated and decrypted when the file was encrypted.
struct JobDocument {
  PDFDocument document;
  // "None" without encryption, else the handler's description.
  std::string security = "None";
  // Present when the file was encrypted and has been decrypted (open_job_document only):
  // what a write needs to encrypt it again under its own handler (WriteEncryption::keep).
  std::optional<RetainedEncryption> retained;
  uint64_t page_count = 0;
  bool encrypted = false;
};
// The contracted jobs' name for the same record.
using OpenedJobDocument = JobDocument;

// An empty input is DAMAGED ("The PDF file is empty (0 bytes)."), a longer one than
// max_input_bytes LIMIT_EXCEEDED.
EngineResult<void> check_input_size(uint64_t input_length, std::string_view job, uint64_t max_input_bytes);

// Loads the PDF, answers the password question (PASSWORD_REQUIRED, WRONG_PASSWORD; only
// a non-empty password counts as given), decrypts, and counts the pages (none is
// DAMAGED, more than max_pages LIMIT_EXCEEDED). The buffer becomes the document's source.
EngineResult<JobDocument> open_job_document(SharedBuffer input, const std::optional<std::string>& password,
                                            std::string_view job, uint64_t max_pages, bool password_provided);
// The same over bytes the caller keeps (they are copied).
EngineResult<JobDocument> open_job_document(ByteView input, const std::optional<std::string>& password,
                                            std::string_view job, uint64_t max_pages, bool password_provided);

// check_input_size, then open_job_document; the document comes without its retained
// encryption (these jobs never write the file back under its own handler). The buffer
// becomes the document's source without a copy; a ByteView input is checked before it
// is copied.
EngineResult<JobDocument> open_document_for_job(SharedBuffer input, const std::optional<std::string>& password,
                                                std::string_view job, uint64_t max_input_bytes, uint64_t max_pages,
                                                bool password_provided);
EngineResult<JobDocument> open_document_for_job(ByteView input, const std::optional<std::string>& password,
                                                std::string_view job, uint64_t max_input_bytes, uint64_t max_pages,
                                                bool password_provided);

// The answers to the password question, retryable. PASSWORD_REQUIRED "This PDF requires
// a password to open.", details job, encrypted, needsPassword, authenticated false,
// cipher; the open step also repeats the four under the extra details' `encryption`
// (the bridge spreads them at the top of its answer), compress does not.
EngineError password_required_error(std::string_view job, std::string_view cipher, bool with_encryption_summary);
// WRONG_PASSWORD "The password is incorrect for this PDF.", details job, encrypted,
// needsPassword, cipher.
EngineError wrong_password_error(std::string_view job, std::string_view cipher);

}  // namespace tarvik
