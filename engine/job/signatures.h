// Whether a document carries a signature that rewriting it would break, for the jobs
// that refuse to (protect, compress).
#pragma once

#include <cstdint>

#include "lib/failure.h"
#include "model/document.h"

namespace tarvik {

inline constexpr const char* kUnsupportedFormStructure = "This PDF has an unsupported form structure.";

// The order in which the form's fields are walked. Each job keeps its own: near the walk's
// bounds the order decides whether a signature is found before the walk gives up.
enum class FieldOrder : uint8_t {
  // Fields and each field's Kids in their order (protect).
  FirstFieldFirst,
  // The last of Fields and of each field's Kids first (compress).
  LastFieldFirst,
};

// True when the catalog has a Perms entry that is not null, or a field of the catalog's
// AcroForm Fields tree has the field type Sig (its own FT, or inherited) and a V that is
// not null. The tree is walked depth first; a reference already walked is skipped. The
// failure (unsupported, kUnsupportedFormStructure) is a walk that reaches its 20,001st
// step or a field more than 64 levels down before it finds a signature.
CodedResult<bool> document_is_signed(const PDFDocument& document, FieldOrder order);

// True when the catalog's AcroForm (a dictionary or a stream's dictionary) has an XFA
// entry that does not resolve to null.
bool has_xfa(const PDFDocument& document);

}  // namespace tarvik
