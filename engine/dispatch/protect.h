// The protect and unprotect jobs: a new AES-256 handler under an open password, an
// optional permissions password and three permission switches; or the handler removed.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "crypto/security.h"
#include "job/job.h"
#include "lib/failure.h"
#include "lib/result.h"
#include "model/document.h"
#include "writer/writer.h"

namespace tarvik {

// The router's arms of the two jobs.
EngineResult<JobOutput> protect_arm(JobContext& context);
EngineResult<JobOutput> unprotect_arm(JobContext& context);

// Nothing when the password can protect a file, else the sentence to report: empty
// after trimming, control characters, 128 UTF-8 bytes or more.
std::optional<std::string> protect_password_rules(std::string_view password);

// True when the document carries a signature that protecting would break (a catalog
// Perms entry, or a signature field with a value; the field tree walked in its order);
// the failure is a form structure too deep or too large to walk.
CodedResult<bool> refuse_signed_for_protect(const PDFDocument& document);

// The permission word for the three switches (each allowed unless false).
int32_t protect_permissions(bool printing, bool copying, bool editing);

// The writes of both jobs, as the page's engine writes them (images left as they are,
// parity serialisation and DEFLATE), so that the two engines give the same bytes.
CodedResult<Bytes> write_as_the_page_engine(const PDFDocument& document, const WriteEncryption& encryption);

// Writes the document under the new handler (write_as_the_page_engine), its
// initialisation vectors from `random` (the system's when null).
CodedResult<Bytes> save_with_own_deflate(const PDFDocument& document, const EncryptionSetup& setup,
                                         RandomSource random = nullptr);

}  // namespace tarvik
