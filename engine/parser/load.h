// Loading a whole PDF file into a document: the declared cross-reference data (classic
// tables, cross-reference streams, hybrid files, incremental updates), offset checks,
// object streams, and the rebuild of damaged files by scanning for object headers.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>

#include "lib/failure.h"
#include "lib/result.h"
#include "model/document.h"

namespace tarvik {

struct LoadError {
  enum class Kind { EmptyInput, MissingHeader, Message };
  Kind kind = Kind::Message;
  std::string message;
  // Every load failure is a damaged file.
  FailureCode code = FailureCode::Damaged;
};

std::string load_error_message(const LoadError& error);
// The failure as the job layer takes it: its code and load_error_message.
CodedFailure load_failure(const LoadError& error);

// Never authenticates: an encrypted file is marked `encrypted` and its object streams
// stay unexpanded until the job layer decrypts it.
Result<PDFDocument, LoadError> load_document(ByteView bytes);
// The same over a buffer the caller hands over, which becomes the document's source
// without a copy.
Result<PDFDocument, LoadError> load_document(SharedBuffer bytes);

// As load_document, but every object stream is expanded during the load, where
// load_document leaves most of them to the table, expanded on first use: what such a
// document must equal in every respect.
Result<PDFDocument, LoadError> load_document_expanded(ByteView bytes);

// Loads the objects stored in object streams.
void expand_object_streams(PDFDocument& doc);

// The catalog step of the load: keeps a Root that names a present object (while the
// document is encrypted, one stored in an object stream counts as present), else finds
// or builds a catalog; then, for an unencrypted document, requires Root to resolve to a
// dictionary. Decryption runs it again once the objects can be read.
CodedStatus complete_catalog(PDFDocument& doc);

// Copies Root, Info, ID, Encrypt and Size from the entries, each only when the trailer
// lacks it.
void merge_trailer_keys(PDFDocument& doc, const Dict& entries);

// An Integer's value or a Real truncated (NaN 0, limited to 64 bits), not resolved.
std::optional<int64_t> as_integer_value(const PDFObject* object);

// Raises the next object number above every number the file uses: objects, offsets,
// cross-reference and object streams, object stream members, and a /Size up to 2^23.
void raise_next_object_number(PDFDocument& doc);

}  // namespace tarvik
