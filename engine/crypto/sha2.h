// SHA-256, SHA-384 and SHA-512 (FIPS 180-4), one-shot over a byte slice.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "lib/bytes.h"

namespace tarvik {

using Sha256Digest = std::array<uint8_t, 32>;
using Sha512State = std::array<uint64_t, 8>;

// Initial hash values of the SHA-512 family.
extern const Sha512State kSha384Init;
extern const Sha512State kSha512Init;

Sha256Digest sha256(ByteView data);
// The same digest from the portable rounds alone, never the processor's SHA instructions
// (tests compare the two paths).
Sha256Digest sha256_portable(ByteView data);

// SHA-256 over data that arrives in pieces (a file read block by block); the same digest
// as sha256() of the pieces joined.
class Sha256Stream {
 public:
  Sha256Stream();
  void update(ByteView data);
  // The digest of everything given so far; the stream is spent afterwards.
  Sha256Digest finish();

 private:
  uint32_t state_[8];
  uint8_t pending_[64];
  size_t pending_size_ = 0;
  uint64_t total_ = 0;
};

// The SHA-512 compression from the given initial value; the first out_len bytes
// (at most 64) of the final state. kSha384Init with 48 gives SHA-384, kSha512Init
// with 64 gives SHA-512.
Bytes sha512_digest(ByteView data, const Sha512State& init, size_t out_len);

inline Bytes sha384(ByteView data) { return sha512_digest(data, kSha384Init, 48); }
inline Bytes sha512(ByteView data) { return sha512_digest(data, kSha512Init, 64); }

}  // namespace tarvik
