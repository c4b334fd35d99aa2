/*
 * Creates the password entries of a revision 6 AES-256 handler. One draw of random bytes supplies
 * the file key, four salts and the filler. hash_r6 turns a password and a salt into either a
 * stored check value or a key that wraps the file key. The user entries come first, because the
 * owner hashes take the finished U string as input.
 */
#include <algorithm>

#include "crypto/aes.h"
#include "crypto/security.h"
#include "platform/platform.h"

namespace tarvik {
namespace {

Bytes concat(std::initializer_list<ByteView> parts) {
  Bytes out;
  for (ByteView p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

}  // namespace

EngineResult<EncryptionSetup> setup_aes256_encryption(std::string_view open_password,
                                                      std::string_view owner_password, int32_t p,
                                                      RandomSource random) {
  if (owner_password.empty()) owner_password = open_password;
  // The cut is at 127 bytes, the same limit that hash_r6 applies.
  ByteView user_pw = as_bytes(open_password.substr(0, 127));
  ByteView owner_pw = as_bytes(owner_password.substr(0, 127));

  // File key, user validation and key salts, owner validation and key salts, the filler
  // of Perms: all of it unpredictable, none derived from the passwords.
  uint8_t rnd[32 + 8 + 8 + 8 + 8 + 4];
  if (!(random ? random : platform::random_bytes)(rnd, sizeof rnd)) {
    return fail(engine_error_with_details(JobErrorCode::INTERNAL, "The system random source failed.", false,
                                          JsonValue::object()));
  }
  ByteView r(rnd, sizeof rnd);
  ByteView file_key = r.subspan(0, 32);
  ByteView user_validation = r.subspan(32, 8), user_key_salt = r.subspan(40, 8);
  ByteView owner_validation = r.subspan(48, 8), owner_key_salt = r.subspan(56, 8);
  ByteView filler = r.subspan(64, 4);
  static const uint8_t zero_iv[16] = {};

  EncryptionSetup s;
  s.p = p;
  s.file_key.assign(file_key.begin(), file_key.end());
  s.u = concat({hash_r6(user_pw, user_validation, {}), user_validation, user_key_salt});
  // No pad: the 32-byte file key is two whole blocks, so UE and OE are 32 bytes each.
  s.ue = aes_cbc_encrypt(hash_r6(user_pw, user_key_salt, {}), zero_iv, file_key, false);
  s.o = concat({hash_r6(owner_pw, owner_validation, s.u), owner_validation, owner_key_salt});
  s.oe = aes_cbc_encrypt(hash_r6(owner_pw, owner_key_salt, s.u), zero_iv, file_key, false);
  uint8_t block[16];
  // Lowest byte first: a p of -4 is 0xFFFFFFFC and is stored as FC FF FF FF.
  for (int i = 0; i < 4; ++i) block[i] = uint8_t(uint32_t(p) >> (8 * i));
  std::fill(block + 4, block + 8, 0xFF);
  std::copy_n("Tadb", 4, block + 8);  // EncryptMetadata true
  std::copy(filler.begin(), filler.end(), block + 12);
  s.perms = aes_cbc_encrypt(file_key, zero_iv, ByteView(block, 16), false);
  return s;
}

}  // namespace tarvik
