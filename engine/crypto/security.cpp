/*
 * Reads a PDF's Encrypt dictionary, checks a password against it and decrypts the document.
 * read_encryption_info gathers the entries, authenticate_password runs the MD5 and RC4 checks or
 * the AES-256 ones, and success gives a CryptKey built by crypt_key_for. decrypt_document then
 * walks the objects and passes strings and streams to decrypt_data, which derives a key per object
 * for RC4 and AES-128 but uses the file key directly for AES-256. retain_encryption has to run
 * before decrypt_document, which removes the Encrypt entry that it copies.
 */
#include "crypto/security.h"

#include <algorithm>

#include "crypto/aes.h"
#include "crypto/md5.h"
#include "crypto/rc4.h"
#include "crypto/sha2.h"
#include "lib/utf8.h"
#include "parser/load.h"

namespace tarvik {

// Fills short legacy passwords up to 32 bytes. It is also the known text behind U: encrypted
// directly in revision 2, hashed together with the first ID in 3 and 4.
const std::array<uint8_t, 32> kPasswordPadding = {0x28, 0xBF, 0x4E, 0x5E, 0x4E, 0x75, 0x8A, 0x41, 0x64, 0x00, 0x4E,
                                                  0x56, 0xFF, 0xFA, 0x01, 0x08, 0x2E, 0x2E, 0x00, 0xB6, 0xD0, 0x68,
                                                  0x3E, 0x80, 0x2F, 0x0C, 0xA9, 0xFE, 0x64, 0x53, 0x69, 0x7A};

namespace {

// Counted in bytes, not characters, so the cut can fall inside a multi-byte UTF-8 character.
constexpr size_t kMaxAes256Password = 127;

// A missing entry or one of another type gives empty bytes, which the size checks before each
// password test then turn away.
Bytes string_entry(const PDFDocument& doc, const Dict& d, std::string_view key) {
  const PDFObject& v = dict_get(doc.objects, d, key);
  if (!v.is_string()) return {};
  return Bytes(v.string_bytes().begin(), v.string_bytes().end());
}

// The clamp is needed because first(n) requires n to be no larger than the view.
ByteView prefix(ByteView b, size_t n) { return b.first(std::min(n, b.size())); }

void append(Bytes& out, ByteView b) { out.insert(out.end(), b.begin(), b.end()); }

// Writes the low bytes first and drops what does not fit: 0x012345 in 3 bytes becomes 45 23 01.
void append_le(Bytes& out, uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(uint8_t(v >> (8 * i)));
}

// The method of one crypt filter name of a V 4 handler: Identity, or the CFM of that
// entry of CF (V2 when there is none).
std::string v4_filter_method(const PDFDocument& doc, const Dict& enc, const std::string& filter) {
  if (filter == "Identity") return "Identity";
  const PDFObject& cf = dict_get(doc.objects, enc, "CF");
  if (!cf.is_dict_or_stream()) return "V2";
  const PDFObject& entry = dict_get(doc.objects, *cf.entries(), filter);
  if (!entry.is_dict_or_stream()) return "V2";
  return dict_get_name(doc.objects, *entry.entries(), "CFM").value_or("V2");
}

// The order of the tests matters. Identity wins for both kinds of key, an Aes256 key then ignores
// the method name, and for a legacy key every name but AESV2 means RC4.
CryptCipher cipher_of(CryptKey::Kind kind, const std::string& method) {
  if (method == "Identity") return CryptCipher::Identity;
  if (kind == CryptKey::Kind::Aes256) return CryptCipher::AES256;
  if (method == "AESV2") return CryptCipher::AES128;
  return CryptCipher::RC4;
}

// ---- legacy handlers (revisions 2 to 4) ---------------------------------------

size_t legacy_key_length(const EncryptionInfo& info) {
  if (info.r == 2) return 5;
  // Values above 16 are read as bits and 1 to 16 as bytes: 128 gives 16, 40 gives 5, and 20 gives
  // 2, raised to 5. The result never exceeds 16, the size of the MD5 digest that the keys are cut
  // from.
  if (info.length > 16) return size_t(std::clamp<int64_t>(info.length / 8, 5, 16));
  if (info.length >= 1) return size_t(info.length);
  return 5;
}

// Always returns 32 bytes: a 3-byte password is followed by the first 29 padding bytes, and a
// longer one is cut to 32.
Bytes pad_password(ByteView password) {
  Bytes out(prefix(password, 32).begin(), prefix(password, 32).end());
  for (size_t i = 0; out.size() < 32; ++i) out.push_back(kPasswordPadding[i]);
  return out;
}

// Algorithm 2: the file key from a padded password.
Bytes legacy_file_key(const EncryptionInfo& info, ByteView padded, size_t n) {
  Bytes in(padded.begin(), padded.end());
  // The order of O, P and the first ID is fixed by the format; any other order gives a different
  // key.
  append(in, prefix(info.o, 32));
  append_le(in, uint32_t(info.p), 4);
  append(in, info.first_id);
  if (info.r >= 4 && !info.encrypt_metadata) in.insert(in.end(), 4, 0xFF);
  Md5Digest d = md5(in);
  Bytes key(d.begin(), d.begin() + n);
  if (info.r >= 3) {
    // Each of the 50 extra rounds hashes only the n key bytes, not the whole digest. The owner key
    // in legacy_check is different: its rounds hash all 16 bytes.
    for (int i = 0; i < 50; ++i) {
      d = md5(key);
      std::copy(d.begin(), d.begin() + n, key.begin());
    }
  }
  return key;
}

// Works on a copy, because the callers derive every pass from the same base key.
Bytes xor_key(const Bytes& key, uint8_t x) {
  Bytes k = key;
  for (uint8_t& b : k) b ^= x;
  return k;
}

// Algorithms 4 and 5: does the file key reproduce U?
bool legacy_user_matches(const EncryptionInfo& info, const Bytes& key) {
  if (info.r == 2) {
    if (info.u.size() < 32) return false;
    // In revision 2, U is the padding string encrypted with the file key, so all 32 bytes are
    // compared.
    Bytes expected = rc4(key, kPasswordPadding);
    return std::equal(expected.begin(), expected.end(), info.u.begin());
  }
  if (info.u.size() < 16) return false;
  Bytes in(kPasswordPadding.begin(), kPasswordPadding.end());
  append(in, info.first_id);
  Md5Digest h = md5(in);
  Bytes x = rc4(key, h);
  // Together with the line above this makes 20 passes: the plain key, then the key XORed with 1 to
  // 19. Only the first 16 bytes of U carry the result, so the rest is not compared.
  for (uint8_t i = 1; i <= 19; ++i) x = rc4(xor_key(key, i), x);
  return std::equal(x.begin(), x.begin() + 16, info.u.begin());
}

// Tries the password as the user password first, then as the owner password. A user match returns
// the document's own P; an owner match returns -1, which has every permission bit set.
std::optional<AuthResult> legacy_check(const EncryptionInfo& info, ByteView password) {
  size_t n = legacy_key_length(info);
  Bytes key = legacy_file_key(info, pad_password(password), n);
  if (legacy_user_matches(info, key)) {
    return AuthResult{crypt_key_for(info, CryptKey::Kind::Legacy, std::move(key)), 2, info.p};
  }
  if (info.o.size() < 32) return std::nullopt;
  // Algorithm 7: the owner password unlocks the padded user password stored in O.
  Md5Digest h = md5(pad_password(password));
  if (info.r >= 3) {
    for (int i = 0; i < 50; ++i) h = md5(h);
  }
  Bytes owner_key(h.begin(), h.begin() + n);
  Bytes user = Bytes(info.o.begin(), info.o.begin() + 32);
  if (info.r == 2) {
    user = rc4(owner_key, user);
  } else {
    // Undoes the 20 passes of revisions 3 and 4; i = 0 is the owner key itself. Each pass XORs a
    // stream that depends only on its key.
    for (int i = 19; i >= 0; --i) user = rc4(xor_key(owner_key, uint8_t(i)), user);
  }
  // What came out of O is already 32 padded bytes, so it skips pad_password. A wrong owner
  // password gives noise here, and the check against U below then fails.
  key = legacy_file_key(info, user, n);
  if (legacy_user_matches(info, key)) {
    return AuthResult{crypt_key_for(info, CryptKey::Kind::Legacy, std::move(key)), 4, -1};
  }
  return std::nullopt;
}

// PDFDocEncoding bytes of the code points that do not map to their own value.
struct DocEncodingEntry {
  uint32_t cp;
  uint8_t byte;
};
// Covers bytes 128 to 160 only; to_pdf_doc_encoding passes code points below 128 and from 161 to
// 255 through unchanged.
constexpr DocEncodingEntry kDocEncoding[] = {
    {0x2022, 128}, {0x2020, 129}, {0x2021, 130}, {0x2026, 131}, {0x2014, 132}, {0x2013, 133}, {0x0192, 134},
    {0x2044, 135}, {0x2039, 136}, {0x203A, 137}, {0x2212, 138}, {0x2030, 139}, {0x201E, 140}, {0x201C, 141},
    {0x201D, 142}, {0x2018, 143}, {0x2019, 144}, {0x201A, 145}, {0x2122, 146}, {0xFB01, 147}, {0xFB02, 148},
    {0x0141, 149}, {0x0152, 150}, {0x0160, 151}, {0x0178, 152}, {0x017D, 153}, {0x0131, 154}, {0x0142, 155},
    {0x0153, 156}, {0x0161, 157}, {0x017E, 158}, {0xFFFD, 159}, {0x20AC, 160},
};

// Gives nothing for invalid UTF-8 or for a character the encoding lacks, and authenticate_password
// then falls back to the raw bytes. U+00E9 becomes the single byte 233 and U+20AC becomes 160,
// while U+0085 has no entry and fails.
std::optional<Bytes> to_pdf_doc_encoding(std::string_view utf8) {
  if (!is_valid_utf8(utf8)) return std::nullopt;
  Bytes out;
  size_t pos = 0;
  while (pos < utf8.size()) {
    uint32_t cp = next_utf8(utf8, pos);
    if (cp < 128 || (cp >= 161 && cp <= 255)) {
      out.push_back(uint8_t(cp));
      continue;
    }
    auto it = std::find_if(std::begin(kDocEncoding), std::end(kDocEncoding),
                           [cp](const DocEncodingEntry& e) { return e.cp == cp; });
    if (it == std::end(kDocEncoding)) return std::nullopt;
    out.push_back(it->byte);
  }
  return out;
}

// ---- AES-256 handlers (revisions 5 and 6) ----------------------------------------

std::array<uint8_t, 32> aes256_hash(int64_t r, ByteView password, ByteView salt, ByteView user_data) {
  if (r >= 6) return hash_r6(password, salt, user_data);
  // Revision 5 is a single SHA-256. user_data is empty for the user entries and the 48 bytes of U
  // for the owner entries.
  Bytes in(password.begin(), password.end());
  append(in, salt);
  append(in, user_data);
  return sha256(in);
}

// The caller must have checked that wrapped holds 32 bytes. Unpadding stays off: a file key that
// happened to end in the byte 1 would otherwise lose it.
Bytes unwrap_file_key(ByteView wrapped, const std::array<uint8_t, 32>& key) {
  static const uint8_t zero_iv[16] = {};
  return aes_cbc_decrypt(key, zero_iv, wrapped.first(32), false);
}

std::optional<AuthResult> aes256_check(const EncryptionInfo& info, std::string_view password_utf8) {
  if (info.u.size() < 48 || info.ue.size() < 32) return std::nullopt;
  ByteView pw = prefix(as_bytes(password_utf8), kMaxAes256Password);
  ByteView u(info.u);
  // U and O share one layout: a 32-byte hash, the validation salt at 32 and the key salt at 40.
  // The first salt proves the password, and the second gives the key that unwraps UE or OE.
  auto h = aes256_hash(info.r, pw, u.subspan(32, 8), {});
  if (std::equal(h.begin(), h.end(), u.begin())) {
    auto k = aes256_hash(info.r, pw, u.subspan(40, 8), {});
    return AuthResult{crypt_key_for(info, CryptKey::Kind::Aes256, unwrap_file_key(info.ue, k)), 2, info.p};
  }
  if (info.o.size() < 48 || info.oe.size() < 32) return std::nullopt;
  ByteView o(info.o);
  // The owner hash covers exactly 48 bytes of U, so any bytes stored after them must be left out.
  h = aes256_hash(info.r, pw, o.subspan(32, 8), u.first(48));
  if (std::equal(h.begin(), h.end(), o.begin())) {
    auto k = aes256_hash(info.r, pw, o.subspan(40, 8), u.first(48));
    return AuthResult{crypt_key_for(info, CryptKey::Kind::Aes256, unwrap_file_key(info.oe, k)), 4, -1};
  }
  return std::nullopt;
}

// ---- decryption of a document ---------------------------------------------------

bool type_is(const PDFDocument& doc, const Dict& d, std::string_view name) {
  const PDFObject& t = dict_get(doc.objects, d, "Type");
  return t.is_name(name);
}

bool is_signature_dict(const PDFDocument& doc, const Dict& d) {
  const PDFObject& t = dict_get(doc.objects, d, "Type");
  return t.is_name("Sig") || t.is_name("DocTimeStamp");
}

// Decrypts one indirect object in place; everything nested in it uses that object's number and
// generation. An explicit stack replaces recursion, so deep nesting can't exhaust the call stack.
// The pointers in it stay valid because the walk does not resize any array or dictionary.
// References are not followed: their targets get their own turn in decrypt_document.
void decrypt_object(PDFDocument& doc, const CryptKey& key, PDFObject& root, uint32_t num, uint16_t gen) {
  std::vector<PDFObject*> work{&root};
  while (!work.empty()) {
    PDFObject* o = work.back();
    work.pop_back();
    switch (o->kind()) {
      case ObjKind::String: {
        std::string& s = o->string_bytes_mut();
        Bytes plain = decrypt_data(key, key.strings, as_bytes(s), num, gen);
        s.assign(plain.begin(), plain.end());
        break;
      }
      case ObjKind::Array:
        for (PDFObject& item : o->array_items()) work.push_back(&item);
        break;
      case ObjKind::Dictionary: {
        Dict& d = o->dict_entries();
        // Cross-reference data is stored unencrypted. Type is a name, which decryption leaves
        // alone, so this test does not depend on the order in which objects are decrypted.
        if (type_is(doc, d, "XRef")) break;
        bool sig = is_signature_dict(doc, d);
        for (DictEntry& e : d) {
          // The signature value is stored unencrypted; the other strings of the dictionary are
          // decrypted as usual.
          if (sig && e.key == "Contents") continue;
          work.push_back(&e.value);
        }
        break;
      }
      case ObjKind::Stream: {
        StreamObject& s = o->stream_value();
        if (type_is(doc, s.dict, "XRef")) break;
        if (!key.encrypt_metadata && type_is(doc, s.dict, "Metadata")) break;
        // A Crypt step at the head of the chain picks the crypt filter itself; it stays in
        // the chain (the decoders pass it by), and the writer honours or drops it.
        CryptCipher cipher = key.streams;
        if (key.crypt_filter_steps) {
          if (auto step = crypt_step_filter(doc.objects, s.dict)) cipher = crypt_filter_cipher(key, *step);
        }
        s.data = StreamData(decrypt_data(key, cipher, s.data.bytes(), num, gen));
        // The dictionary values still need the walk, since their strings are encrypted separately
        // with key.strings.
        for (DictEntry& e : s.dict) work.push_back(&e.value);
        break;
      }
      default: break;
    }
  }
}

}  // namespace

// Has three outcomes: an empty optional when there is no usable Encrypt dictionary, a failure when
// StmF or StrF names an unsupported filter, and the filled entries otherwise.
CodedResult<std::optional<EncryptionInfo>> read_encryption_info(const PDFDocument& doc) {
  const PDFObject* entry = dict_lookup(doc.trailer, "Encrypt");
  if (!entry || entry->is_null()) return std::optional<EncryptionInfo>();
  EncryptionInfo info;
  // Set only when Encrypt is a reference; decrypt_document has to leave that object out of
  // decryption.
  if (entry->is_ref()) info.encrypt_object_number = entry->ref().num;
  const PDFObject& enc = resolve(doc.objects, *entry);
  if (!enc.is_dict_or_stream()) return std::optional<EncryptionInfo>();
  const Dict& d = *enc.entries();

  info.v = dict_get_integer(doc.objects, d, "V").value_or(0);
  info.r = dict_get_integer(doc.objects, d, "R").value_or(0);
  int64_t length = dict_get_integer(doc.objects, d, "Length").value_or(0);
  // V 1 is 40 bits whatever Length says; elsewhere a missing, zero or negative Length becomes 128.
  info.length = info.v == 1 ? 40 : (length > 0 ? length : 128);
  // Keeps the low 32 bits, so a P written as the unsigned 4294967292 reads as -4, like the signed
  // form.
  info.p = int32_t(uint32_t(uint64_t(dict_get_integer(doc.objects, d, "P").value_or(-4))));

  if (info.v == 4 || info.v == 5) {
    std::string stmf = dict_get_name(doc.objects, d, "StmF").value_or("Identity");
    std::string strf = dict_get_name(doc.objects, d, "StrF").value_or("Identity");
    for (const std::string* f : {&stmf, &strf}) {
      if (*f != "Identity" && *f != "StdCF")
        return fail(CodedFailure(FailureCode::Damaged, "Crypt Filter not Identity or StdCF"));
    }
    if (info.v == 4) {
      // crypt_method serves the description text. It follows the string filter when streams are
      // Identity, so a file with only its strings encrypted still shows the method in use.
      info.crypt_method = v4_filter_method(doc, d, stmf == "Identity" ? strf : stmf);
      info.stream_method = v4_filter_method(doc, d, stmf);
      info.string_method = v4_filter_method(doc, d, strf);
    } else {
      info.stream_method = stmf == "Identity" ? "Identity" : "AESV3";
      info.string_method = strf == "Identity" ? "Identity" : "AESV3";
    }
    const PDFObject& cf = dict_get(doc.objects, d, "CF");
    if (cf.is_dict_or_stream()) {
      for (const DictEntry& e : *cf.entries()) {
        if (!resolve(doc.objects, e.value).is_dict_or_stream()) continue;
        // Every dictionary entry of CF is listed, not only StdCF, because a stream's own Crypt
        // step may name any of them.
        info.crypt_filters.emplace_back(e.key, info.v == 4 ? v4_filter_method(doc, d, e.key) : "AESV3");
      }
    }
  }

  const PDFObject& meta = dict_get(doc.objects, d, "EncryptMetadata");
  if (meta.is_bool()) info.encrypt_metadata = meta.bool_value();
  const PDFObject& id = dict_get(doc.objects, doc.trailer, "ID");
  if (id.is_array() && !id.array_items().empty()) {
    // Only the first of the ID strings goes into the legacy hashes; without one, first_id stays as
    // it is.
    const PDFObject& first = resolve(doc.objects, id.array_items()[0]);
    if (first.is_string()) info.first_id.assign(first.string_bytes().begin(), first.string_bytes().end());
  }
  info.o = string_entry(doc, d, "O");
  info.u = string_entry(doc, d, "U");
  info.oe = string_entry(doc, d, "OE");
  info.ue = string_entry(doc, d, "UE");
  info.perms = string_entry(doc, d, "Perms");
  return std::optional<EncryptionInfo>(std::move(info));
}

// V 2, R 3 and a Length of 128 give "Standard V2 R3 128-bit RC4". V 4 shows 128 bits whatever its
// Length.
std::string describe_security_handler(const EncryptionInfo& info) {
  std::string head = "Standard V" + std::to_string(info.v) + " R" + std::to_string(info.r) + " ";
  if (info.v >= 5) return head + "256-bit AES";
  int64_t bits = info.v == 1 ? 40 : info.v == 4 ? 128 : info.length;
  return head + std::to_string(bits) + "-bit " + (info.crypt_method == "AESV2" ? "AES" : "RC4");
}

std::optional<AuthResult> authenticate_password(const EncryptionInfo& info, std::string_view password_utf8) {
  // A V or R from 1 to 4 is enough to choose the legacy check; AES-256 is tried when neither is in
  // that range.
  bool legacy = (info.v != 0 && info.v < 5) || (info.r != 0 && info.r < 5);
  if (!legacy) return aes256_check(info, password_utf8);
  ByteView raw = as_bytes(password_utf8);
  std::optional<Bytes> converted = to_pdf_doc_encoding(password_utf8);
  if (!converted) return legacy_check(info, raw);
  if (auto r = legacy_check(info, *converted)) return r;
  // The raw bytes get a second try only if the encodings differ: "é" is E9 in one and C3 A9 in the
  // other, while plain ASCII is the same in both and needs no repeat.
  if (!std::equal(converted->begin(), converted->end(), raw.begin(), raw.end())) return legacy_check(info, raw);
  return std::nullopt;
}

// Derives the key for one object from the low 3 bytes of its number and the low 2 of its
// generation. The extra salt is added for AES only, so RC4 and AES keys of one object differ.
Bytes object_key(ByteView file_key, uint32_t number, uint16_t generation, bool salted) {
  Bytes in(file_key.begin(), file_key.end());
  append_le(in, number, 3);
  append_le(in, generation, 2);
  if (salted) append(in, as_bytes("sAlT"));
  Md5Digest d = md5(in);
  // The key is 5 bytes longer than the file key, up to the 16 of the digest: 5 gives 10, and 16
  // stays 16.
  return Bytes(d.begin(), d.begin() + std::min<size_t>(file_key.size() + 5, 16));
}

std::array<uint8_t, 32> hash_r6(ByteView password, ByteView salt, ByteView user_data) {
  ByteView pw = prefix(password, kMaxAes256Password);
  Bytes k;
  {
    Bytes in(pw.begin(), pw.end());
    append(in, salt);
    append(in, user_data);
    Sha256Digest d = sha256(in);
    k.assign(d.begin(), d.end());
  }
  Bytes e;
  Bytes k1;
  for (int round = 0;; ++round) {
    // round counts the finished rounds here. At least 64 run, then the loop ends once the last
    // byte of e is at most round - 32: after 64 rounds a 32 stops it and a 33 does not. A byte is
    // at most 255, so round 287 is the latest possible end.
    if (round >= 64 && int(e.back()) <= round - 32) break;
    k1.clear();
    // 64 copies make the length a multiple of 16 whatever the password's size, so encrypting
    // without a pad loses nothing: a 5-byte password and a 32-byte k give 64 * 37 = 2368 bytes, or
    // 148 blocks.
    for (int i = 0; i < 64; ++i) {
      append(k1, pw);
      append(k1, k);
      append(k1, user_data);
    }
    // k is 32, 48 or 64 bytes long, depending on the last hash; its first 16 bytes are the key and
    // the next 16 the IV.
    e = aes_cbc_encrypt(ByteView(k).first(16), ByteView(k).subspan(16, 16), k1, false);
    // The first 16 bytes as a big-endian number modulo 3: 256 is 1 modulo 3.
    unsigned sum = 0;
    for (int i = 0; i < 16; ++i) sum += e[i];
    switch (sum % 3) {
      case 0: {
        Sha256Digest d = sha256(e);
        k.assign(d.begin(), d.end());
        break;
      }
      case 1: k = sha384(e); break;
      default: k = sha512(e); break;
    }
  }
  std::array<uint8_t, 32> out;
  std::copy(k.begin(), k.begin() + 32, out.begin());
  return out;
}

// Names the crypt filter that a stream chooses for itself, or nothing if its first filter is not
// Crypt. A Crypt step later in the chain is ignored.
std::optional<std::string> crypt_step_filter(const ObjectTable& objects, const Dict& stream_dict) {
  const PDFObject& filter = dict_get(objects, stream_dict, "Filter");
  const PDFObject* first = &filter;
  if (filter.is_array()) first = filter.array_items().empty() ? nullptr : &filter.array_items()[0];
  if (!first || !resolve(objects, *first).is_name("Crypt")) return std::nullopt;
  const PDFObject& parms = dict_get(objects, stream_dict, "DecodeParms");
  const PDFObject* step_parms = &parms;
  // DecodeParms runs parallel to Filter, so the first item belongs to the Crypt step. Without a
  // Name there, the filter is Identity.
  if (parms.is_array()) step_parms = parms.array_items().empty() ? nullptr : &parms.array_items()[0];
  if (step_parms) {
    const PDFObject& p = resolve(objects, *step_parms);
    if (p.is_dict_or_stream()) return dict_get_name(objects, *p.entries(), "Name").value_or("Identity");
  }
  return std::string("Identity");
}

CryptCipher crypt_filter_cipher(const CryptKey& key, std::string_view name) {
  // Tested before the list, so a CF entry called Identity can't replace the built-in meaning. A
  // name not in the list falls back to the cipher for streams.
  if (name == "Identity") return CryptCipher::Identity;
  for (const auto& [n, c] : key.crypt_filters) {
    if (n == name) return c;
  }
  return key.streams;
}

// Drops the first filter without checking its name, so the caller must know that it is Crypt.
// [Crypt FlateDecode] becomes [FlateDecode], and the parameters lose their first item to stay in
// step.
void remove_crypt_step(const ObjectTable& objects, Dict& stream_dict) {
  // Both are taken as separate objects before any change, because the DecodeParms branch still
  // needs the original Filter after the dictionary has been edited.
  PDFObject filter = resolve_owned(objects, dict_get(objects, stream_dict, "Filter"));
  PDFObject parms = resolve_owned(objects, dict_get(objects, stream_dict, "DecodeParms"));
  if (filter.is_array() && !filter.array_items().empty()) {
    Array rest(filter.array_items().begin() + 1, filter.array_items().end());
    dict_set(stream_dict, "Filter", rest.empty() ? PDFObject() : PDFObject::array(std::move(rest)));
  } else {
    dict_remove(stream_dict, "Filter");
  }
  if (parms.is_array() && filter.is_array() && !parms.array_items().empty()) {
    Array rest(parms.array_items().begin() + 1, parms.array_items().end());
    dict_set(stream_dict, "DecodeParms", rest.empty() ? PDFObject() : PDFObject::array(std::move(rest)));
  } else {
    dict_remove(stream_dict, "DecodeParms");  // a single dictionary belongs to the first step
  }
}

CryptKey crypt_key_for(const EncryptionInfo& info, CryptKey::Kind kind, Bytes file_key) {
  CryptKey key;
  key.kind = kind;
  key.file_key = std::move(file_key);
  key.strings = cipher_of(kind, info.string_method);
  key.streams = cipher_of(kind, info.stream_method);
  key.encrypt_metadata = info.encrypt_metadata;
  // Crypt filters exist only in V 4 and V 5; under other handlers decrypt_object does not look at
  // a stream's Crypt step.
  key.crypt_filter_steps = info.v == 4 || info.v == 5;
  for (const auto& [name, method] : info.crypt_filters) key.crypt_filters.emplace_back(name, cipher_of(kind, method));
  return key;
}

Bytes decrypt_data(const CryptKey& key, CryptCipher cipher, ByteView data, uint32_t number, uint16_t generation) {
  switch (cipher) {
    case CryptCipher::Identity: return Bytes(data.begin(), data.end());
    case CryptCipher::RC4: return rc4(object_key(key.file_key, number, generation, false), data);
    case CryptCipher::AES128:
    case CryptCipher::AES256: {
      // AES data starts with its 16-byte IV and needs at least one block after it; anything
      // shorter gives an empty result.
      if (data.size() < 32) return {};
      // Trailing bytes that do not fill a block are ignored, since aes_cbc_decrypt would return
      // nothing for them: 50 bytes leave 34 after the IV, and 32 are decrypted.
      size_t blocks = (data.size() - 16) / 16 * 16;
      Bytes k = cipher == CryptCipher::AES128 ? object_key(key.file_key, number, generation, true) : key.file_key;
      return aes_cbc_decrypt(k, data.first(16), data.subspan(16, blocks), true);
    }
  }
  return {};
}

CodedStatus decrypt_document(PDFDocument& doc, const CryptKey& key, uint32_t encrypt_object_number) {
  // This loop must finish before the object streams are expanded: objects from such a stream were
  // decrypted along with its data, and a second pass would garble their strings.
  for (auto& [num, entry] : doc.objects) {
    // The strings of the Encrypt dictionary, such as O and U, are themselves stored unencrypted.
    if (num == encrypt_object_number) continue;
    decrypt_object(doc, key, entry.object, num, entry.generation);
    entry.dirty = true;
    entry.source.reset();
  }
  // Only a loaded document (one with source bytes) can have object streams to expand.
  if (doc.source) expand_object_streams(doc);
  dict_remove(doc.trailer, "Encrypt");
  // 0 means that Encrypt was written directly in the trailer, so there is no object to delete.
  if (encrypt_object_number != 0) delete_object(doc, encrypt_object_number);
  doc.encrypted = false;
  // The load could not look into the catalog while it was encrypted.
  return complete_catalog(doc);
}

// Copies what is needed to encrypt again with the same key and passwords.
RetainedEncryption retain_encryption(const PDFDocument& doc, const CryptKey& key) {
  RetainedEncryption r;
  const PDFObject* entry = dict_lookup(doc.trailer, "Encrypt");
  if (entry) {
    const PDFObject& enc = resolve(doc.objects, *entry);
    if (enc.is_dict_or_stream()) r.encrypt_entries = *enc.entries();
  }
  r.key = key;
  // The first ID string is part of the legacy key hash, so under a different ID the same password
  // would no longer lead to this key.
  if (const PDFObject* id = dict_lookup(doc.trailer, "ID")) r.id = *id;
  return r;
}

}  // namespace tarvik
