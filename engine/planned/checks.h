// The frame of checks around a contracted job: options and sizes before anything is
// parsed, the `pages` option, and the report's size and shape at the end.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "crypto/security.h"
#include "lib/errors.h"
#include "lib/json.h"
#include "model/document.h"
#include "model/object.h"

namespace tarvik {

struct JobInputCheck {
  // The options' `password` when it is a text (also when empty); never `currentPassword`.
  std::optional<std::string> password;
  bool password_provided = false;
};

// Validates the options (without `assets` and `bytesPath`, with `bytes` standing for the
// PDF) against the job's input schema, then the input's size against maxInputBytes.
EngineResult<JobInputCheck> check_job_input(std::string_view job, uint64_t input_bytes, const JsonValue& options,
                                            uint64_t max_input_bytes);

// A loaded document, authenticated and decrypted when the file was encrypted.
struct OpenedJobDocument {
  PDFDocument document;
  // "None" without encryption, else the handler's description.
  std::string security = "None";
  // Present when the file was encrypted and has been decrypted: what a write needs to
  // encrypt it again under its own handler.
  std::optional<RetainedEncryption> retained;
  uint64_t page_count = 0;
  bool encrypted = false;
};

// Loads the PDF, answers the password question (PASSWORD_REQUIRED, WRONG_PASSWORD),
// decrypts, and counts the pages (none is DAMAGED, more than max_pages LIMIT_EXCEEDED).
// Only a non-empty password counts as given. The buffer becomes the document's source.
EngineResult<OpenedJobDocument> open_job_document(SharedBuffer input, const std::optional<std::string>& password,
                                                  std::string_view job, uint64_t max_pages, bool password_provided);
// The same over bytes the caller keeps (they are copied).
EngineResult<OpenedJobDocument> open_job_document(ByteView input, const std::optional<std::string>& password,
                                                  std::string_view job, uint64_t max_pages, bool password_provided);

// The object number of the page at a 0-based position, by the strict page list; a
// position past the last page reads as a damaged page tree.
Result<uint32_t> page_object_at(const PDFDocument& document, uint64_t index);

// The page numbers of a non-empty `pages` array (caller's order, repeats kept), or every
// page from 1 to page_count.
EngineResult<std::vector<uint64_t>> read_pages_option(const JsonValue& options, uint64_t page_count,
                                                      std::string_view job);

// Measures the report (plus the written document, when there is one) against the output
// limits, then validates it against the job's result schema with `bytes` standing for
// the document.
EngineResult<void> check_job_output(std::string_view job, const JsonValue& report,
                                    std::optional<ByteView> output_document, uint64_t max_output_bytes,
                                    uint64_t max_output_chars, bool password_provided);

}  // namespace tarvik
