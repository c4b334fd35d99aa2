// The standard security handler: reading the Encrypt dictionary, checking a password
// (revisions 2 to 6), and decrypting a loaded document in place.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/errors.h"
#include "lib/failure.h"
#include "lib/result.h"
#include "model/document.h"
#include "model/object.h"

namespace tarvik {

// What one class of data (strings, or streams) is encrypted with.
enum class CryptCipher : uint8_t { Identity, RC4, AES128, AES256 };

struct EncryptionInfo {
  Bytes o, u, oe, ue, perms;
  Bytes first_id;
  // The handler's one crypt method name as it describes itself: StmF's method, or
  // StrF's when StmF is Identity (V2, AESV2, Identity or another CFM name).
  std::string crypt_method = "V2";
  // StmF and StrF may name different filters (for example StdCF and Identity); each
  // class of data keeps its own method. Same names as crypt_method; AESV3 for V 5.
  std::string string_method = "V2";
  std::string stream_method = "V2";
  int64_t r = 0;
  int64_t v = 0;
  int64_t length = 128;  // bits
  int32_t p = -4;
  uint32_t encrypt_object_number = 0;
  bool encrypt_metadata = true;
  // The crypt filters of CF by name with their method names, for streams whose filter
  // chain starts with Crypt and names one of them.
  std::vector<std::pair<std::string, std::string>> crypt_filters;
};

// The key of an opened document: Legacy (revisions 2 to 4, the file key of n bytes) or
// AES-256 (the 32-byte file key).
struct CryptKey {
  enum class Kind : uint8_t { Legacy, Aes256 };
  Kind kind = Kind::Legacy;
  Bytes file_key;
  CryptCipher strings = CryptCipher::RC4;
  CryptCipher streams = CryptCipher::RC4;
  bool encrypt_metadata = true;
  // Handlers with crypt filters (V 4 and 5): a stream may choose one in a Crypt step at
  // the head of its filter chain, by name from these or Identity.
  bool crypt_filter_steps = false;
  std::vector<std::pair<std::string, CryptCipher>> crypt_filters;
};

struct AuthResult {
  CryptKey key;
  uint8_t access_level = 0;  // 2: user password, 4: owner password
  int32_t permissions = 0;   // P for the user password, -1 for the owner password
};

// The 32-byte padding of legacy passwords.
extern const std::array<uint8_t, 32> kPasswordPadding;

// No handler (nothing), the handler's parameters, or "Crypt Filter not Identity or StdCF"
// (damaged).
CodedResult<std::optional<EncryptionInfo>> read_encryption_info(const PDFDocument& doc);

// "Standard V4 R4 128-bit AES" and the like.
std::string describe_security_handler(const EncryptionInfo& info);

// A wrong password gives nothing.
std::optional<AuthResult> authenticate_password(const EncryptionInfo& info, std::string_view password_utf8);

// The per-object key of revisions 2 to 4; salted for AESV2.
Bytes object_key(ByteView file_key, uint32_t number, uint16_t generation, bool salted);

// Revision 6 password hash (ISO 32000-2 Algorithm 2.B); the password is cut to 127 bytes.
// user_data is empty or the 48 bytes of U.
std::array<uint8_t, 32> hash_r6(ByteView password, ByteView salt, ByteView user_data);

// The crypt filter that a Crypt step at the head of a stream's filter chain names
// ("Identity" when it names none); nothing without such a step. Such a stream is
// encrypted with that filter instead of StmF.
std::optional<std::string> crypt_step_filter(const ObjectTable& objects, const Dict& stream_dict);
// The cipher of a crypt filter by name: Identity, one of the handler's, else StmF's.
CryptCipher crypt_filter_cipher(const CryptKey& key, std::string_view name);
// Drops the leading Crypt step and its parameters from the chain.
void remove_crypt_step(const ObjectTable& objects, Dict& stream_dict);

// The cipher of strings and streams for an opened handler.
CryptKey crypt_key_for(const EncryptionInfo& info, CryptKey::Kind kind, Bytes file_key);

// Decrypts one string or stream of object number/generation with the given cipher.
// Never fails: data that cannot be decrypted becomes empty or keeps an invalid pad.
Bytes decrypt_data(const CryptKey& key, CryptCipher cipher, ByteView data, uint32_t number, uint16_t generation);

// Decrypts every string and stream of the document in place (except the Encrypt object,
// cross-reference streams, signature contents and, when metadata stays clear, Metadata
// streams; a stream with a Crypt step is decrypted with that step's filter and keeps the
// step, which the writer drops unless it keeps the handler), then expands the object
// streams, drops the Encrypt entry and object, and clears the encrypted flag. Fails
// (damaged) only when the decrypted document has no catalog.
CodedStatus decrypt_document(PDFDocument& doc, const CryptKey& key, uint32_t encrypt_object_number);

// ---- writing encrypted documents ----------------------------------------------

// A new revision 6 (AES-256) handler for the writer's New mode.
struct EncryptionSetup {
  Bytes o;         // 48: owner hash, owner validation salt, owner key salt
  Bytes u;         // 48: user hash, user validation salt, user key salt
  Bytes oe;        // 32: file key under the owner key
  Bytes ue;        // 32: file key under the user key
  Bytes perms;     // 16: the encrypted permissions block
  Bytes file_key;  // 32
  int32_t p = -4;
};

// Fills the buffer from a random source; false when the source fails.
using RandomSource = bool (*)(uint8_t* out, size_t size);

// The file key, the four salts and the filler bytes of Perms come from the random source
// (the system's unless a test passes another); its failure is an INTERNAL error. An empty
// owner password means the open password; both are cut to 127 bytes.
EngineResult<EncryptionSetup> setup_aes256_encryption(std::string_view open_password, std::string_view owner_password,
                                                      int32_t p, RandomSource random = nullptr);

// What an opened encrypted document needs to be written again under its own handler:
// the Encrypt dictionary's entries as loaded, the key that opened it, the trailer's ID.
struct RetainedEncryption {
  Dict encrypt_entries;
  CryptKey key;
  std::optional<PDFObject> id;
};

// Built before decrypt_document, which removes the Encrypt dictionary.
RetainedEncryption retain_encryption(const PDFDocument& doc, const CryptKey& key);

}  // namespace tarvik
