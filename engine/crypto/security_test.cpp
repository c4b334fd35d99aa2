/*
 * Checks the standard security handler from the Encrypt dictionary through to the decrypted
 * document, against fixed data from qpdf and against handlers made on the spot. A fixture row
 * becomes a dictionary (encrypt_dict), then a document (document_with), then an EncryptionInfo
 * (info_of), so the password tests run the dictionary reader too. authenticate_password turns that
 * info into a CryptKey, and decrypt_document uses the key to change the document in place. Info
 * and key have to be taken before decryption, which removes the Encrypt object. The rows are
 * shared constants, so a test that needs a variant changes a copy.
 */
#include "crypto/security.h"

#include <gtest/gtest.h>

#include "crypto/aes.h"
#include "crypto/test_util.h"

namespace tarvik {
namespace {

using crypto_test::hex;
using crypto_test::unhex;

// 16 bytes in hex. The legacy file key is hashed from the first ID among other things, so the U
// values and file keys of the R2 to R4 rows fit this ID alone.
const char* kFirstId = "0123456789abcdef0123456789abcdef";

// Takes a braced list so that nested dictionaries such as CF can be written in one expression.
PDFObject dict(std::initializer_list<std::pair<const char*, PDFObject>> entries) {
  Dict d;
  for (const auto& [k, v] : entries) dict_set(d, k, v);
  return PDFObject::dictionary(std::move(d));
}
PDFObject name(const char* n) { return PDFObject::name(n); }
// The true flag marks the string as written in hex form; DecryptsDocuments checks that this mark
// survives decryption.
PDFObject hexstr(const std::string& h) {
  Bytes b = unhex(h);
  return PDFObject::string(std::string(b.begin(), b.end()), true);
}
PDFObject id_array() { return PDFObject::array({hexstr(kFirstId), hexstr(kFirstId)}); }

// Handlers made by qpdf 11 from one small file whose first ID is kFirstId, user password
// "view", owner password "master"; the file keys are those qpdf reports.
struct Handler {
  const char* label;
  // length is in bits and fixes the size of file_key below: 40 gives 5 bytes (10 hex digits), 128
  // gives 16 and 256 gives 32.
  int v, r, length;
  // nullptr makes encrypt_dict leave out CF, StmF and StrF altogether.
  const char* stdcf_cfm;  // V 4 and 5: the CFM of StdCF
  bool encrypt_metadata;
  // Hex. O and U are 32 bytes up to revision 4 and 48 bytes for 5 and 6, where a hash is followed
  // by two 8-byte salts. An empty OE or UE is left out of the dictionary.
  const char *o, *u, *oe, *ue;
  // The expected result for both passwords, since user and owner open the same file key.
  const char* file_key;
};

const Handler kR2 = {"R2",
                     1,
                     2,
                     40,
                     nullptr,
                     true,
                     "5707f7978844c2d6230b737e3295a2e9c945fcc46569f8339661c0a4264ceaa0",
                     "c5ba7629bd033d5ec19d5d55444b405fe25482feee6fc8c6f8ef9804e318dffb",
                     "",
                     "",
                     "4869e2dc44"};
const Handler kR3 = {"R3 RC4",
                     2,
                     3,
                     128,
                     nullptr,
                     true,
                     "1d1ff7011663408661b4e24dcc3db7f376f0fb37e02315869a2bc769442d356a",
                     "99b6f1671b313f1acb7ed454dc9f2f370122456a91bae5134273a6db134c87c4",
                     "",
                     "",
                     "3f6d9d9fbffd7202ea21b22ab36809e5"};
// O, U and file key equal those of kR3: moving to crypt filters changes how the cipher is named,
// not how the password is checked.
const Handler kR4Rc4 = {"R4 RC4",
                        4,
                        4,
                        128,
                        "V2",
                        true,
                        "1d1ff7011663408661b4e24dcc3db7f376f0fb37e02315869a2bc769442d356a",
                        "99b6f1671b313f1acb7ed454dc9f2f370122456a91bae5134273a6db134c87c4",
                        "",
                        "",
                        "3f6d9d9fbffd7202ea21b22ab36809e5"};
// Differs from kR4Rc4 in the CFM alone. The file key is the same; AESV2 comes into play later, in
// the salted object key and the cipher.
const Handler kR4Aes = {"R4 AESV2",
                        4,
                        4,
                        128,
                        "AESV2",
                        true,
                        "1d1ff7011663408661b4e24dcc3db7f376f0fb37e02315869a2bc769442d356a",
                        "99b6f1671b313f1acb7ed454dc9f2f370122456a91bae5134273a6db134c87c4",
                        "",
                        "",
                        "3f6d9d9fbffd7202ea21b22ab36809e5"};
// EncryptMetadata false: the key also takes in four FF bytes.
const Handler kR4Clear = {"R4 AESV2 cleartext metadata",
                          4,
                          4,
                          128,
                          "AESV2",
                          false,
                          "1d1ff7011663408661b4e24dcc3db7f376f0fb37e02315869a2bc769442d356a",
                          "788291641a1eaa33dda5e0ad26f12f550122456a91bae5134273a6db134c87c4",
                          "",
                          "",
                          "6a07ee3e6510b95293c785770228d575"};
// Same entry layout as R6 but a different password hash, so hash_r6 does not reproduce these
// values.
const Handler kR5 = {"R5",
                     5,
                     5,
                     256,
                     "AESV3",
                     true,
                     "a0a27c1b42ddd42051b92d41b5586473c03fe48027d36a51b86d24a8406c96ab25667dcc70028177e0d11a5d3028d42a",
                     "8061ebbf3b63c681cb2feb85e4bda46dbf5947e6cbb1a778ee30c31025617a2413eae364c70703499e329441a92e430a",
                     "6ed6a114961dc55c5473aefbf5ec536c9dc6ed21e4dc776fbe8af5aaa74baaab",
                     "ff9d356de9b3c52f78d50c96094eecbfcd3e2619aa69a369bfbb2ff542ea8c81",
                     "41a4ce068fbb3303049b18bdf45832943f324cfc71539f6f4c9ed37e4946b5f2"};
// Also the source of the known answers for hash_r6 and of the shortened UE and OE entries.
const Handler kR6 = {"R6",
                     5,
                     6,
                     256,
                     "AESV3",
                     true,
                     "4798467ebbc7d61a0ce68f663913c056751233c9540c81345922154dd63828eeda5cc651a9f0ab4b658b14fbeb1cc6ad",
                     "b0a6ff950882f062974bbb846e00f3eb88fcbd72bc8e3605f9e54a44a66dc662be77f9cfcf8560b9ae2a8b75f9f4ab52",
                     "1206f2c097fa8863d2305e24b12fa5fa0443b376f0fa84689a8f8acb5b11413a",
                     "19864e8236ee4f0655027aafc5a4bf7bea54017362260db0d3ee11b47674dd43",
                     "de7ae94401b6594e4db1a85f13eaef756a19d2ac3d09732d4fa6157f2981e31a"};

PDFObject encrypt_dict(const Handler& h) {
  Dict d;
  dict_set(d, "Filter", name("Standard"));
  dict_set(d, "V", PDFObject::integer(h.v));
  dict_set(d, "R", PDFObject::integer(h.r));
  dict_set(d, "Length", PDFObject::integer(h.length));
  // P is hashed into the legacy file key, so the R2 to R4 rows authenticate only with the value
  // they were made with.
  dict_set(d, "P", PDFObject::integer(-4));
  dict_set(d, "O", hexstr(h.o));
  dict_set(d, "U", hexstr(h.u));
  // Tests the first character: an empty C string starts with its terminator, so the entry is
  // skipped instead of being stored as an empty string.
  if (*h.oe) dict_set(d, "OE", hexstr(h.oe));
  if (*h.ue) dict_set(d, "UE", hexstr(h.ue));
  if (h.stdcf_cfm) {
    dict_set(d, "CF", dict({{"StdCF", dict({{"AuthEvent", name("DocOpen")}, {"CFM", name(h.stdcf_cfm)}})}}));
    dict_set(d, "StmF", name("StdCF"));
    dict_set(d, "StrF", name("StdCF"));
  }
  // Written only when false, so the other rows also check that a missing entry reads as true.
  if (!h.encrypt_metadata) dict_set(d, "EncryptMetadata", PDFObject::boolean(false));
  return PDFObject::dictionary(std::move(d));
}

// A document whose trailer refers to the handler as object 7.
PDFDocument document_with(PDFObject encrypt, bool with_id = true) {
  PDFDocument doc = new_document();
  // The number is 7 throughout: tests compare it with encrypt_object_number, pass it to
  // decrypt_document and look up object 7 afterwards to see that it is gone.
  insert_object(doc, 7, std::move(encrypt));
  dict_set(doc.trailer, "Encrypt", PDFObject::reference(7));
  if (with_id) dict_set(doc.trailer, "ID", id_array());
  doc.encrypted = true;
  return doc;
}

// Uses EXPECT because a gtest ASSERT needs a function returning void. On failure it returns a
// default EncryptionInfo, so the caller goes on without dereferencing an empty result. Of the two
// stars, the first unwraps the result and the second the optional.
EncryptionInfo info_of(const PDFDocument& doc) {
  auto r = read_encryption_info(doc);
  EXPECT_TRUE(r.ok());
  EXPECT_TRUE(r.ok() && r->has_value());
  return r.ok() && r->has_value() ? **r : EncryptionInfo();
}

// Runs each fixture through both passwords and some wrong ones. A match has to give the exact file
// key, not just succeed, because a wrong key would show up only later as unreadable data.
TEST(SecurityHandler, AuthenticatesQpdfHandlers) {
  for (const Handler* h : {&kR2, &kR3, &kR4Rc4, &kR4Aes, &kR4Clear, &kR5, &kR6}) {
    SCOPED_TRACE(h->label);
    EncryptionInfo info = info_of(document_with(encrypt_dict(*h)));
    EXPECT_EQ(info.encrypt_object_number, 7u);
    EXPECT_EQ(hex(info.first_id), kFirstId);

    auto user = authenticate_password(info, "view");
    ASSERT_TRUE(user.has_value());
    EXPECT_EQ(user->access_level, 2);
    EXPECT_EQ(user->permissions, -4);
    EXPECT_EQ(hex(user->key.file_key), h->file_key);
    // V alone decides the kind here: R5 and R6 are both V 5 and give Aes256, the V 1 to 4 rows
    // give Legacy.
    EXPECT_EQ(user->key.kind, h->v >= 5 ? CryptKey::Kind::Aes256 : CryptKey::Kind::Legacy);
    EXPECT_EQ(user->key.encrypt_metadata, h->encrypt_metadata);

    auto owner = authenticate_password(info, "master");
    ASSERT_TRUE(owner.has_value());
    EXPECT_EQ(owner->access_level, 4);
    // The owner gets -1, all bits set, instead of the P of -4 that the user gets.
    EXPECT_EQ(owner->permissions, -1);
    EXPECT_EQ(hex(owner->key.file_key), h->file_key);

    EXPECT_FALSE(authenticate_password(info, "wrong").has_value());
    EXPECT_FALSE(authenticate_password(info, "").has_value());
    // Differs from the right password only in the case of one letter, so this shows that the
    // comparison is case-sensitive.
    EXPECT_FALSE(authenticate_password(info, "View").has_value());
  }
}

TEST(SecurityHandler, LegacyPasswordForms) {
  // R3 handlers made by qpdf with raw password bytes: user "" (owner "own"); user the
  // single byte A0 (the euro sign in PDFDocEncoding); user the three UTF-8 bytes of the
  // euro sign. The euro sign is tried as A0 first, then as its UTF-8 bytes.
  struct Case {
    const char* o;
    const char* u;
    const char* password;
    // The expected access_level, or 0 when no password form may match; file_key is then empty and
    // not looked at.
    int level;
    const char* file_key;
  };
  const Case cases[] = {
      {"65fbeeb76e4691b7dc4babe5b911ce87196f39d0cfda0f00920838327413a714",
       "ce7c3c12dc2ddec47e6e334f0a6a01810122456a91bae5134273a6db134c87c4", "", 2, "da76efdee0495e9b9848219b307fd755"},
      {"65fbeeb76e4691b7dc4babe5b911ce87196f39d0cfda0f00920838327413a714",
       "ce7c3c12dc2ddec47e6e334f0a6a01810122456a91bae5134273a6db134c87c4", "own", 4,
       "da76efdee0495e9b9848219b307fd755"},
      {"ed6c1fa77e7d6e7cf92fe5fd1014358e3f6f1766a96259be3d2b9d65ee249d07",
       "f1ed62c829180e1731bb3086ca23bebb0122456a91bae5134273a6db134c87c4", "\xE2\x82\xAC", 2,
       "d77872250fcf8b300f42881399af8774"},
      // Not UTF-8: the raw byte itself is checked.
      {"ed6c1fa77e7d6e7cf92fe5fd1014358e3f6f1766a96259be3d2b9d65ee249d07",
       "f1ed62c829180e1731bb3086ca23bebb0122456a91bae5134273a6db134c87c4", "\xA0", 2,
       "d77872250fcf8b300f42881399af8774"},
      {"afc60cc19f7d45b8cdc1a4d746a59970cd40314831b28750d53a11e31ce9300a",
       "805236ef75cdab017cf155077f5df58a0122456a91bae5134273a6db134c87c4", "\xE2\x82\xAC", 2,
       "b731edd316e95ae485c844e7af5540d2"},
      // User and owner password alike: the user check comes first.
      {"72d80447dab347ef4a5ae93cb806d4a069f2fe2a30c58bdf9e241180feb9cd08",
       "63b8f0ad846e27bf78e93578e62c9c030122456a91bae5134273a6db134c87c4", "same", 2,
       "907f1878f1229c65704cabe630021107"},
      // A code point PDFDocEncoding lacks: only the raw bytes are tried, and they fail.
      {"afc60cc19f7d45b8cdc1a4d746a59970cd40314831b28750d53a11e31ce9300a",
       "805236ef75cdab017cf155077f5df58a0122456a91bae5134273a6db134c87c4", "\xE2\x82\xAD", 0, ""},
  };
  for (const Case& c : cases) {
    // Traced in hex because some of the passwords are not printable text.
    SCOPED_TRACE(hex(std::string_view(c.password)));
    // Only O and U are replaced. V, R, Length, P and the ID stay those of kR3, and the expected
    // file keys depend on them.
    Handler h = kR3;
    h.o = c.o;
    h.u = c.u;
    EncryptionInfo info = info_of(document_with(encrypt_dict(h)));
    auto r = authenticate_password(info, c.password);
    if (c.level == 0) {
      EXPECT_FALSE(r.has_value());
      continue;
    }
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->access_level, c.level);
    EXPECT_EQ(hex(r->key.file_key), c.file_key);
  }
}

// Round trip: the entries that setup_aes256_encryption makes are put in a dictionary, read back
// and opened with both passwords, and the key must come out as the one in the setup.
TEST(SecurityHandler, NewAes256Handler) {
  auto made = setup_aes256_encryption("user", "owner", -3904);
  ASSERT_TRUE(made.ok());
  const EncryptionSetup& s = *made;
  ASSERT_EQ(s.o.size(), 48u);
  ASSERT_EQ(s.u.size(), 48u);
  ASSERT_EQ(s.oe.size(), 32u);
  ASSERT_EQ(s.ue.size(), 32u);
  ASSERT_EQ(s.perms.size(), 16u);
  ASSERT_EQ(s.file_key.size(), 32u);

  Dict d;
  // Neither Length nor any crypt filter is given, so this also shows that V 5 can be read and
  // opened without them.
  dict_set(d, "V", PDFObject::integer(5));
  dict_set(d, "R", PDFObject::integer(6));
  dict_set(d, "P", PDFObject::integer(s.p));
  // The explicit std::pair on the first element gives the list its type; the braced elements after
  // it are converted to that type.
  for (auto [key, value] : {std::pair{"O", &s.o}, {"U", &s.u}, {"OE", &s.oe}, {"UE", &s.ue}}) {
    dict_set(d, key, PDFObject::string(std::string(value->begin(), value->end()), true));
  }
  EncryptionInfo info = info_of(document_with(PDFObject::dictionary(d)));
  auto user = authenticate_password(info, "user");
  ASSERT_TRUE(user.has_value());
  EXPECT_EQ(user->access_level, 2);
  EXPECT_EQ(user->permissions, -3904);
  EXPECT_EQ(user->key.file_key, s.file_key);
  auto owner = authenticate_password(info, "owner");
  ASSERT_TRUE(owner.has_value());
  EXPECT_EQ(owner->access_level, 4);
  EXPECT_EQ(owner->key.file_key, s.file_key);
  EXPECT_FALSE(authenticate_password(info, "other").has_value());

  // Perms: P, four FF bytes, "Tadb", then filler.
  const uint8_t zero_iv[16] = {};
  // Perms is a single 16-byte block, and for one block CBC with a zero IV gives the same result as
  // ECB.
  Bytes perms = aes_cbc_decrypt(s.file_key, zero_iv, s.perms, false);
  // P is stored low byte first: -3904 is FFFFF0C0 in hex, hence c0f0ffff. Only 12 bytes are
  // compared because the last 4 are random filler.
  EXPECT_EQ(hex(ByteView(perms).first(12)), "c0f0ffffffffffff54616462");

  // Every handler has its own key and salts, even for the same passwords.
  auto again = setup_aes256_encryption("user", "owner", -3904);
  ASSERT_TRUE(again.ok());
  EXPECT_NE(again->file_key, s.file_key);
  EXPECT_NE(again->o, s.o);
  EXPECT_NE(again->u, s.u);
}

TEST(SecurityHandler, NewHandlerOwnerDefaultsAndFailures) {
  // No owner password: the open password serves both, and matches as the user first.
  auto same = setup_aes256_encryption("pw", "", -4);
  ASSERT_TRUE(same.ok());
  // Recomputes the owner hash with the open password. Bytes 32 to 39 of O are the validation salt,
  // and the owner hash also takes in all 48 bytes of U. A match proves that "pw" was used in place
  // of the empty owner password.
  EXPECT_EQ(hex(ByteView(same->o).first(32)), hex(hash_r6(as_bytes("pw"), ByteView(same->o).subspan(32, 8), same->u)));

  // A password is used on its first 127 bytes only.
  std::string long_pw(200, 'x');
  // Index 126 is the 127th byte, the last one that counts. Making it differ from the rest lets the
  // test tell a cut at 127 from a cut at 126.
  long_pw[126] = 'y';
  auto cut = setup_aes256_encryption(long_pw.substr(0, 127), "o", -4);
  ASSERT_TRUE(cut.ok());
  Dict d;
  dict_set(d, "V", PDFObject::integer(5));
  dict_set(d, "R", PDFObject::integer(6));
  // O and OE are left out, as the user check needs only U and UE.
  dict_set(d, "U", PDFObject::string(std::string(cut->u.begin(), cut->u.end())));
  dict_set(d, "UE", PDFObject::string(std::string(cut->ue.begin(), cut->ue.end())));
  EncryptionInfo info = info_of(document_with(PDFObject::dictionary(d)));
  // Passes all 200 bytes although the handler was made from the first 127, so
  // authenticate_password must do the cutting itself.
  EXPECT_TRUE(authenticate_password(info, long_pw).has_value());
  EXPECT_FALSE(authenticate_password(info, long_pw.substr(0, 126)).has_value());

  // A lambda without captures converts to the RandomSource function pointer. It reports failure at
  // once, which must come back as an error and not as a handler with predictable keys.
  auto broken = setup_aes256_encryption("u", "o", -4, [](uint8_t*, size_t) { return false; });
  ASSERT_FALSE(broken.ok());
  EXPECT_EQ(broken.error().code, JobErrorCode::INTERNAL);
}

TEST(SecurityHandler, ShortAes256EntriesNeverMatch) {
  Handler h = kR6;
  // Two hex digits make a byte, so 62 of them give 31 where 32 are needed. Handler holds bare
  // pointers, so this string has to outlive the use of h.
  std::string short_ue(h.ue, 62);  // 31 bytes
  h.ue = short_ue.c_str();
  EncryptionInfo info = info_of(document_with(encrypt_dict(h)));
  // A short UE stops both checks; a short OE only the owner's.
  EXPECT_FALSE(authenticate_password(info, "view").has_value());
  EXPECT_FALSE(authenticate_password(info, "master").has_value());
  // Starts again from the full row, so that OE is the only short entry in the second half.
  h = kR6;
  std::string short_oe(h.oe, 62);
  h.oe = short_oe.c_str();
  info = info_of(document_with(encrypt_dict(h)));
  EXPECT_TRUE(authenticate_password(info, "view").has_value());
  EXPECT_FALSE(authenticate_password(info, "master").has_value());
}

TEST(SecurityHandler, ReadsEncryptDictionary) {
  // No handler at all.
  PDFDocument plain = new_document();
  auto none = read_encryption_info(plain);
  ASSERT_TRUE(none.ok());
  EXPECT_FALSE(none->has_value());
  // Encrypt refers to an object that exists but is an integer. That counts as no handler, not as
  // damage.
  PDFDocument not_dict = document_with(PDFObject::integer(3));
  EXPECT_FALSE(read_encryption_info(not_dict)->has_value());

  // Direct dictionary, P given as its unsigned 32-bit form, V 1 forces 40 bits.
  PDFDocument direct = new_document();
  dict_set(direct.trailer, "Encrypt",
           dict({{"V", PDFObject::integer(1)},
                 {"R", PDFObject::integer(2)},
                 {"Length", PDFObject::integer(128)},
                 {"P", PDFObject::integer(4294967292LL)}}));
  EncryptionInfo d = info_of(direct);
  // A direct dictionary has no object number, and 0 stands for that.
  EXPECT_EQ(d.encrypt_object_number, 0u);
  // 4294967292 is 2^32 - 4, which is -4 when its low 32 bits are read as a signed number.
  EXPECT_EQ(d.p, -4);
  EXPECT_EQ(d.length, 40);
  EXPECT_TRUE(d.first_id.empty());
  EXPECT_EQ(describe_security_handler(d), "Standard V1 R2 40-bit RC4");

  // A crypt filter name other than Identity or StdCF.
  PDFObject bad = encrypt_dict(kR4Aes);
  // StmF still names StdCF, so one unknown filter name is enough to refuse the handler.
  dict_set(bad.dict_entries(), "StrF", name("MyCF"));
  auto refused = read_encryption_info(document_with(bad));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message, "Crypt Filter not Identity or StdCF");
  EXPECT_EQ(refused.error().code, FailureCode::Damaged);
}

// Checks that StmF and StrF are resolved separately, while crypt_method and the description give
// one summary for both.
TEST(SecurityHandler, SeparateStringAndStreamMethods) {
  struct Case {
    int v;
    // nullptr stores a null object for the entry, and the third case expects that to act as
    // Identity.
    const char* stmf;
    const char* strf;
    // The expected crypt_method. In the V 5 case it stays V2 although the CFM is AESV2, and the
    // cipher is still AES256: there V decides the cipher, not the CFM.
    const char* method;
    CryptCipher streams, strings;
    const char* description;
  };
  const Case cases[] = {
      {4, "StdCF", "Identity", "AESV2", CryptCipher::AES128, CryptCipher::Identity, "Standard V4 R4 128-bit AES"},
      {4, "Identity", "StdCF", "AESV2", CryptCipher::Identity, CryptCipher::AES128, "Standard V4 R4 128-bit AES"},
      {4, nullptr, nullptr, "Identity", CryptCipher::Identity, CryptCipher::Identity, "Standard V4 R4 128-bit RC4"},
      {5, "StdCF", "Identity", "V2", CryptCipher::AES256, CryptCipher::Identity, "Standard V5 R4 256-bit AES"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.stmf ? c.stmf : "-") + "/" + (c.strf ? c.strf : "-"));
    PDFObject e = encrypt_dict(kR4Aes);
    dict_set(e.dict_entries(), "V", PDFObject::integer(c.v));
    dict_set(e.dict_entries(), "StmF", c.stmf ? name(c.stmf) : PDFObject());
    dict_set(e.dict_entries(), "StrF", c.strf ? name(c.strf) : PDFObject());
    EncryptionInfo info = info_of(document_with(e));
    EXPECT_EQ(info.crypt_method, c.method);
    EXPECT_EQ(describe_security_handler(info), c.description);
    // The key bytes are filler; only the choice of ciphers is checked.
    CryptKey key = crypt_key_for(info, c.v == 5 ? CryptKey::Kind::Aes256 : CryptKey::Kind::Legacy, Bytes(16, 1));
    EXPECT_EQ(key.streams, c.streams);
    EXPECT_EQ(key.strings, c.strings);
  }
}

TEST(SecurityHandler, Descriptions) {
  struct Case {
    const Handler* h;
    const char* text;
  };
  for (const Case& c : {Case{&kR2, "Standard V1 R2 40-bit RC4"}, Case{&kR3, "Standard V2 R3 128-bit RC4"},
                        Case{&kR4Rc4, "Standard V4 R4 128-bit RC4"}, Case{&kR4Aes, "Standard V4 R4 128-bit AES"},
                        Case{&kR6, "Standard V5 R6 256-bit AES"}}) {
    EXPECT_EQ(describe_security_handler(info_of(document_with(encrypt_dict(*c.h)))), c.text);
  }
}

TEST(SecurityHandler, ObjectKeysAndAesEdges) {
  Bytes key = unhex("3f6d9d9fbffd7202ea21b22ab36809e5");
  // A legacy object key is 5 bytes longer than the file key, up to 16: 16 + 5 is cut to 16, while
  // the 5-byte key in the next check gives 10.
  EXPECT_EQ(object_key(key, 2, 0, false).size(), 16u);
  EXPECT_EQ(object_key(unhex("4869e2dc44"), 2, 0, false).size(), 10u);
  // The salt goes into the hash, so RC4 and AESV2 data of the same object have different keys.
  EXPECT_NE(object_key(key, 2, 0, false), object_key(key, 2, 0, true));
  EXPECT_NE(object_key(key, 2, 0, false), object_key(key, 2, 1, false));

  CryptKey aes;
  aes.file_key = key;
  // The first 16 bytes are the IV. With 0 or 15 there is no whole IV, with 16 there is no data
  // after it, and with 17 or 31 there is no whole block. The 40 bytes further down leave 24, of
  // which one block of 16 is used.
  for (size_t n : {0, 15, 16, 17, 31}) {
    EXPECT_TRUE(decrypt_data(aes, CryptCipher::AES128, Bytes(n, 7), 1, 0).empty()) << n;
  }
  // A trailing partial block is ignored; an invalid pad stays.
  EXPECT_EQ(decrypt_data(aes, CryptCipher::AES128, Bytes(40, 7), 1, 0).size(), 16u);
  EXPECT_EQ(decrypt_data(aes, CryptCipher::Identity, Bytes(5, 7), 1, 0), Bytes(5, 7));
}

// Strings and streams encrypted by qpdf: object 2 holds /Title (Hello title) and object 5
// the page's content stream (Flate data of "BT /F1 12 Tf 20 100 Td (Hello world) Tj ET").
struct Encrypted {
  const Handler* h;
  // Hex of the encrypted title. RC4 keeps the 11 bytes of the text; AES needs 32, an IV and one
  // padded block.
  const char* title;
  const char* content;
};
// MetadataAndCryptFilterSteps takes its AESV2 row by index 1, so keep the order.
const Encrypted kEncrypted[] = {
    {&kR3, "791853b8240fa627156deb",
     "5a437ab2a20bde57e3b29beef6f86edcb8eea8539cad9a231568a22bae7976edc1a659b5c2eba72c0e9e29d557fb439fdb51"},
    {&kR4Aes, "14dda532f0e8a44d9a5937566d4b3a8d8e55d91b9de25d9be625e487be46e2d0",
     "6122bcb8bf596696c0bce5045a049c5f0a846fa1f6d0304378dd1deade0f07236acb9aff6de15093025cfb69ecdabcc9dcfe83238fbe"
     "d6571faf460725955b7c4aa9dc7a091baaa5490ade690a36c982"},
    {&kR6, "a7710949b52bce2b161e8f72029e4bbed4d6991e1c4b9ba5b9dd3ec23b9a86ca",
     "b17abba0f01e8fcf9cd2b4dcc5d4c544468de877fb9386774ba00f96818d0cc9dcaefe5de4dec4816b5ffdb6da61775c88f91b7dcca7"
     "00f06c7497d1516d066a7078e00886b09809b7b3bd02d42d0193"},
};
// Still Flate data: decryption takes off the encryption and leaves the stream's filters alone.
const char* kPlainContent =
    "789c730a51d077335430345208495330325030343050084951d0f048cdc9c95728cf2fca49d15408c952700d0100d78a0b09";

PDFObject stream_of(Dict d, const std::string& hex_data) {
  Bytes b = unhex(hex_data);
  return PDFObject::stream(std::move(d), StreamData(std::move(b)));
}

TEST(SecurityHandler, DecryptsDocuments) {
  for (const Encrypted& e : kEncrypted) {
    SCOPED_TRACE(e.h->label);
    PDFDocument doc = document_with(encrypt_dict(*e.h));
    // Legacy object keys are hashed from the object number, so the title must stay in object 2 and
    // the content in object 5, where they were encrypted.
    insert_object(doc, 2, dict({{"Title", hexstr(e.title)}}));
    Dict sd;
    dict_set(sd, "Filter", name("FlateDecode"));
    insert_object(doc, 5, stream_of(sd, e.content));
    // Left as stored: signature contents, cross-reference streams.
    insert_object(doc, 8, dict({{"Type", name("Sig")}, {"Contents", hexstr("3082")}, {"Name", hexstr(e.title)}}));
    insert_object(doc, 9, dict({{"Type", name("DocTimeStamp")}, {"Contents", hexstr("3082")}}));
    Dict xd;
    dict_set(xd, "Type", name("XRef"));
    insert_object(doc, 10, stream_of(xd, "0102"));

    EncryptionInfo info = info_of(doc);
    auto auth = authenticate_password(info, "view");
    ASSERT_TRUE(auth.has_value());
    // The object number lets decryption pass over the Encrypt dictionary, whose own strings are
    // stored in the clear.
    ASSERT_TRUE(decrypt_document(doc, auth->key, info.encrypt_object_number).ok());

    EXPECT_EQ(doc.get(2)->dict_entries()[0].value.string_bytes(), "Hello title");
    EXPECT_TRUE(doc.get(2)->dict_entries()[0].value.hex());
    EXPECT_EQ(hex(doc.get(5)->stream_value().data.bytes()), kPlainContent);
    EXPECT_EQ(hex(as_bytes(dict_get(doc.objects, *doc.get(8)->entries(), "Contents").string_bytes())), "3082");
    // The title was encrypted for object 2 but sits in object 8, so a legacy key gives no readable
    // text here. The test therefore checks only that the string changed, unlike Contents beside
    // it.
    EXPECT_NE(hex(as_bytes(dict_get(doc.objects, *doc.get(8)->entries(), "Name").string_bytes())), e.title);
    EXPECT_EQ(hex(as_bytes(dict_get(doc.objects, *doc.get(9)->entries(), "Contents").string_bytes())), "3082");
    EXPECT_EQ(hex(doc.get(10)->stream_value().data.bytes()), "0102");

    EXPECT_EQ(doc.get(7), nullptr);
    EXPECT_EQ(dict_lookup(doc.trailer, "Encrypt"), nullptr);
    // Only Encrypt leaves the trailer; the ID stays.
    EXPECT_NE(dict_lookup(doc.trailer, "ID"), nullptr);
    EXPECT_FALSE(doc.encrypted);
    // Object 1 comes from new_document and not from this test, yet it too has to be marked dirty
    // after decryption.
    EXPECT_TRUE(doc.objects.at(1).dirty);
  }
}

TEST(SecurityHandler, MetadataAndCryptFilterSteps) {
  const Encrypted& e = kEncrypted[1];  // R4 AESV2
  Bytes plain = unhex(kPlainContent);

  // EncryptMetadata false: the Metadata stream keeps its stored bytes.
  {
    PDFDocument doc = document_with(encrypt_dict(kR4Clear));
    Dict md;
    dict_set(md, "Type", name("Metadata"));
    // These 3 bytes are shorter than an IV, so a mistaken AES decryption would leave the stream
    // empty and the check below would fail.
    insert_object(doc, 3, stream_of(md, "3c3f78"));
    auto auth = authenticate_password(info_of(doc), "view");
    ASSERT_TRUE(auth.has_value());
    ASSERT_TRUE(decrypt_document(doc, auth->key, 7).ok());
    EXPECT_EQ(hex(doc.get(3)->stream_value().data.bytes()), "3c3f78");
  }

  // StmF StdCF with StrF Identity: streams are decrypted, strings stay as stored. A
  // stream whose chain starts with an Identity Crypt step is stored in the clear; one
  // naming StdCF uses it. The steps stay in the chain for the writer.
  auto decrypted = [&](Dict stream_dict) {
    PDFObject enc = encrypt_dict(kR4Aes);
    dict_set(enc.dict_entries(), "StrF", name("Identity"));
    PDFDocument doc = document_with(enc);
    insert_object(doc, 2, dict({{"Title", PDFObject::string("Plain")}}));
    insert_object(doc, 5, stream_of(std::move(stream_dict), e.content));
    Dict identity_step;
    // encrypt_metadata is true in this handler, so it is the Identity step that keeps this stream
    // clear, not its type.
    dict_set(identity_step, "Type", name("Metadata"));
    dict_set(identity_step, "Filter", name("Crypt"));
    dict_set(identity_step, "DecodeParms", dict({{"Name", name("Identity")}}));
    insert_object(doc, 6, stream_of(identity_step, "3c3f78"));
    Dict bare_step;
    // A Crypt step without DecodeParms names no filter, which counts as Identity.
    dict_set(bare_step, "Filter", PDFObject::array({name("Crypt")}));
    insert_object(doc, 9, stream_of(bare_step, "3c3f78"));
    auto auth = authenticate_password(info_of(doc), "view");
    EXPECT_TRUE(auth.has_value());
    // A failed EXPECT does not stop the lambda, so the key is guarded before it is used.
    if (auth) {
      EXPECT_TRUE(decrypt_document(doc, auth->key, 7).ok());
    }
    EXPECT_EQ(doc.get(2)->dict_entries()[0].value.string_bytes(), "Plain");
    EXPECT_EQ(hex(doc.get(6)->stream_value().data.bytes()), "3c3f78");
    EXPECT_EQ(crypt_step_filter(doc.objects, *doc.get(6)->entries()), "Identity");
    EXPECT_EQ(hex(doc.get(9)->stream_value().data.bytes()), "3c3f78");
    EXPECT_EQ(crypt_step_filter(doc.objects, *doc.get(9)->entries()), "Identity");
    EXPECT_EQ(hex(doc.get(5)->stream_value().data.bytes()), kPlainContent);
    return doc;
  };
  PDFDocument no_step = decrypted({});
  EXPECT_EQ(crypt_step_filter(no_step.objects, *no_step.get(5)->entries()), std::nullopt);
  Dict named_step;
  dict_set(named_step, "Filter", PDFObject::array({name("Crypt"), name("FlateDecode")}));
  // DecodeParms runs parallel to Filter: the first element belongs to Crypt, and the null one says
  // that FlateDecode has no parameters.
  dict_set(named_step, "DecodeParms", PDFObject::array({dict({{"Name", name("StdCF")}}), PDFObject()}));
  PDFDocument doc = decrypted(named_step);
  EXPECT_EQ(crypt_step_filter(doc.objects, *doc.get(5)->entries()), "StdCF");
}

// Removing a Crypt step keeps the rest of the chain and its parameters in step.
TEST(SecurityHandler, RemovingCryptSteps) {
  struct Case {
    PDFObject filter, parms;
    // "-" in either field means that the entry must be gone from the dictionary, not left as an
    // empty array.
    const char* filter_after;
    const char* parms_after;
  };
  auto names = [](std::initializer_list<const char*> ns) {
    Array a;
    for (const char* n : ns) a.push_back(PDFObject::name(n));
    return PDFObject::array(a);
  };
  PDFObject predictor = dict({{"Predictor", PDFObject::integer(12)}});
  // Covers a lone filter name, arrays of the same length, a single parameter dictionary and no
  // parameters. In the third case the one dictionary belongs to the Crypt step, so it goes with it
  // and FlateDecode keeps no parameters.
  const Case cases[] = {
      {name("Crypt"), dict({{"Name", name("Identity")}}), "-", "-"},
      {names({"Crypt", "FlateDecode"}), PDFObject::array({dict({}), predictor}), "[FlateDecode]", "[parms]"},
      {names({"Crypt", "FlateDecode"}), dict({{"Name", name("StdCF")}}), "[FlateDecode]", "-"},
      {names({"Crypt"}), PDFObject(), "-", "-"},
  };
  for (const Case& c : cases) {
    Dict d;
    dict_set(d, "Filter", c.filter);
    dict_set(d, "DecodeParms", c.parms);
    // An empty table is enough, since the entries are all direct values with no references to
    // resolve.
    ObjectTable none;
    remove_crypt_step(none, d);
    const PDFObject* f = dict_lookup(d, "Filter");
    const PDFObject* p = dict_lookup(d, "DecodeParms");
    std::string fa = !f ? "-" : "[" + f->array_items()[0].name_bytes() + "]";
    // "?" stands for any other shape, so a leftover null or misplaced element fails the
    // comparison.
    std::string pa = !p ? "-" : p->is_array() && p->array_items()[0].is_dict() ? "[parms]" : "?";
    EXPECT_EQ(fa, c.filter_after);
    EXPECT_EQ(pa, c.parms_after);
  }
}

TEST(SecurityHandler, HashR6KnownAnswer) {
  // U of the qpdf R6 handler: hash_r6("view", validation salt) is its first 32 bytes.
  Bytes u = unhex(kR6.u);
  EXPECT_EQ(hex(hash_r6(as_bytes("view"), ByteView(u).subspan(32, 8), {})), hex(ByteView(u).first(32)));
  Bytes o = unhex(kR6.o);
  // The owner hash also takes in the whole 48-byte U, while the user hash above has empty user
  // data.
  EXPECT_EQ(hex(hash_r6(as_bytes("master"), ByteView(o).subspan(32, 8), u)), hex(ByteView(o).first(32)));
}

}  // namespace
}  // namespace tarvik
