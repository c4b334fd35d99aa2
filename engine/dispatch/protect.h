// The protect and unprotect jobs: a new AES-256 handler under an open password, an
// optional permissions password and three permission switches; or the handler removed.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "crypto/security.h"
#include "lib/json.h"
#include "lib/result.h"
#include "model/document.h"

namespace tarvik {

// Nothing when the password can protect a file, else the sentence to report: empty
// after trimming, control characters, 128 UTF-8 bytes or more.
std::optional<std::string> protect_password_rules(std::string_view password);

// True when the document carries a signature that protecting would break (a catalog
// Perms entry, or a signature field with a value); the failure is a form structure too
// deep or too large to walk.
Result<bool> refuse_signed_for_protect(const PDFDocument& document);

// The permission word for the three switches (each allowed unless false).
int32_t protect_permissions(bool printing, bool copying, bool editing);

// Writes the document under the new handler as the page's engine writes it (parity
// serialisation and DEFLATE).
Result<Bytes> save_with_own_deflate(const PDFDocument& document, const EncryptionSetup& setup);

// A password option as text: a string unchanged, any other value as its JSON text.
std::string password_option_text(const JsonValue& value);

}  // namespace tarvik
