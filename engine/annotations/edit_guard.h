// The refusal every job that changes a document's structure runs right after opening it:
// a certified document, or one whose form holds a signature field (signed or not), would
// lose its signature's validity, and a field tree too deep or revisiting a field cannot
// be walked safely.
#pragma once

#include <string_view>

#include "lib/errors.h"
#include "model/document.h"

namespace tarvik {

inline constexpr const char* kCertifiedEditMessage = "Editing a certified PDF is not supported.";
inline constexpr const char* kSignedEditMessage = "Editing a signed PDF is not supported.";
inline constexpr const char* kFieldTreeTooDeepMessage = "The form field tree is too deep.";
inline constexpr const char* kFieldTreeCyclicMessage = "The form field tree is cyclic.";

// Nothing, or UNSUPPORTED for the job (details job, reason, passwordProvided): a catalog
// Perms that is not null; else, walking the AcroForm's Fields depth first through Kids
// (the Fields entries at depth 0), a field deeper than 64, a field reference met twice
// anywhere in the walk, or a field whose own or inherited FT is Sig. The first of these
// in walk order wins. The document is only read.
EngineResult<void> refuse_signed_or_certified_edit(const PDFDocument& document, std::string_view job,
                                                   bool password_provided);

}  // namespace tarvik
