// Turns a document into the bytes of a complete PDF file: header, one object per selected
// object, optional Info and Encrypt objects, a classic cross-reference table, a trailer.
#pragma once

#include <cstdint>
#include <optional>

#include "crypto/security.h"
#include "lib/failure.h"
#include "lib/result.h"
#include "model/document.h"
#include "model/object.h"

namespace tarvik {

// How write_document writes. Jobs name the fields they set, in this order:
//   write_document(doc, {.garbage_collect = true, .compress_streams = true}, encryption)
struct WriteOptions {
  // Only the objects reachable from the trailer's Root and Info, numbered in the order
  // they are first reached.
  bool garbage_collect = false;
  // Flate-compress unfiltered streams (images only as the image rule says).
  bool compress_streams = false;
  // When writing in the clear, copy the source bytes of unchanged objects; leaves images
  // uncompressed unless compress_override says otherwise.
  bool preserve_unchanged = false;
  // Every object in ascending order of its old number, numbered 1..n; references in
  // arrays to missing objects get null objects. Takes precedence over garbage_collect.
  bool renumber = false;
  // When present, it alone decides whether Image streams are compressed.
  std::optional<bool> compress_override = std::nullopt;
  // Serialisation as the page's engine does it: lower-case name escapes, and dictionary
  // entries that refer to unwritten objects written (as null) instead of dropped.
  bool parity_serialisation = false;
  // Streams compressed by the engine's own compressor, whose bytes are the page's
  // (DeflateChoice::Parity), instead of the platform's.
  bool parity_deflate = false;
};

class WriteEncryption {
 public:
  enum class Mode : uint8_t { None, New, Keep };

  static WriteEncryption none() { return WriteEncryption(Mode::None, nullptr, nullptr); }
  // A new AES-256 handler.
  static WriteEncryption new_handler(const EncryptionSetup& setup) {
    return WriteEncryption(Mode::New, &setup, nullptr);
  }
  // The document's own handler, as it was opened.
  static WriteEncryption keep(const RetainedEncryption& retained) {
    return WriteEncryption(Mode::Keep, nullptr, &retained);
  }

  Mode mode() const { return mode_; }
  const EncryptionSetup& setup() const { return *setup_; }
  const RetainedEncryption& retained() const { return *retained_; }

  // Where initialisation vectors come from: the system random source unless a test
  // sets another.
  RandomSource random = nullptr;

 private:
  WriteEncryption(Mode m, const EncryptionSetup* s, const RetainedEncryption* r) : mode_(m), setup_(s), retained_(r) {}
  Mode mode_;
  const EncryptionSetup* setup_;
  const RetainedEncryption* retained_;
};

// The PDF bytes of the document, which is only read. Fails (Internal) when encrypting and
// the random source for initialisation vectors fails, and when a reference written would
// lose an object added after the load: one stored under a number the writer leaves out as
// a cross-reference or object stream's (xref_stream_numbers).
CodedResult<Bytes> write_document(const PDFDocument& doc, const WriteOptions& options,
                                  const WriteEncryption& encryption = WriteEncryption::none());

// A copy of a stream: its dictionary entries, and its data, still shared with the loaded
// file when it was (no byte copy), else copied.
PDFObject clone_stream(const StreamObject& stream);

// Initialisation vectors, 16 fresh random bytes each, drawn in batches.
class IvSource {
 public:
  explicit IvSource(RandomSource random = nullptr) : random_(random) {}
  bool next(uint8_t iv[16]);

 private:
  RandomSource random_;
  uint8_t buffer_[1024];
  size_t pos_ = sizeof buffer_;
};

enum class CryptData : uint8_t { String, Stream };

// One string's or stream's bytes encrypted for object `number` (generation 0) under the
// mode's handler; AES output is the IV followed by the ciphertext. With Keep, strings and
// streams each use their own method, or `keep_cipher` when given (a stream's Crypt step).
// Fails only when the random source fails. Mode None returns the bytes unchanged.
Result<Bytes> encrypt_object_data(const WriteEncryption& encryption, IvSource& ivs, ByteView data, uint32_t number,
                                  CryptData kind, std::optional<CryptCipher> keep_cipher = std::nullopt);

}  // namespace tarvik
