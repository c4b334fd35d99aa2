// Opening a job's document: the password gate over handlers our own writer makes, load
// and page-count failures, and the input size check.
#include <gtest/gtest.h>

#include <string>

#include "crypto/aes.h"
#include "crypto/security.h"
#include "job/open.h"
#include "parser/load.h"
#include "testing/pdf_builder.h"
#include "testing/testing.h"
#include "writer/writer.h"

namespace tarvik {
namespace {

using testing::describe_error;

using testing::PdfBuilder;

Bytes bytes_of(const std::string& s) { return Bytes(s.begin(), s.end()); }

// A file of `pages` pages under one Pages node, with an ID.
Bytes plain_pdf(int pages, const std::string& count = "") {
  // Objects 1 to 3 are the catalog, the Pages node and the content stream that the pages share;
  // the pages themselves start at 10. A non-empty count replaces the true number in /Count, which
  // lets a test write an unusable one such as 2.5.
  PdfBuilder b;
  b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
  std::string kids;
  // Two pages give "10 0 R 11 0 R ", matching the object numbers written below.
  for (int i = 0; i < pages; ++i) kids += std::to_string(10 + i) + " 0 R ";
  b.object(2, "<< /Type /Pages /Kids [" + kids + "] /Count " + (count.empty() ? std::to_string(pages) : count) + " >>");
  b.stream(3, "", "BT /F1 12 Tf 72 700 Td (Hello page) Tj ET");
  for (int i = 0; i < pages; ++i)
    b.object(10 + i, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 3 0 R >>");
  // The password tests later expect this ID to be found as an array in the retained encryption.
  b.finish_classic("/Root 1 0 R /ID [<00112233445566778899aabbccddeeff> <00112233445566778899aabbccddeeff>]");
  return bytes_of(b.text());
}

// Loads a plain file and writes it again under the given handler, so the encrypted samples come
// from the engine's own writer. A failed write is recorded and gives empty bytes.
Bytes written(const Bytes& pdf, const EncryptionSetup& setup) {
  auto doc = load_document(ByteView(pdf));
  EXPECT_TRUE(doc.ok());
  auto out = write_document(*doc, {.garbage_collect = true, .compress_streams = true, .compress_override = false},
                            WriteEncryption::new_handler(setup));
  EXPECT_TRUE(out.ok());
  return out.ok() ? *out : Bytes();
}

Bytes encrypted_pdf(const std::string& user, const std::string& owner, int pages = 2) {
  auto setup = setup_aes256_encryption(user, owner, -4);
  EXPECT_TRUE(setup.ok());
  return written(plain_pdf(pages), *setup);
}

// A revision 6 handler whose owner password is empty while the user password is not:
// the empty password opens it, but only as the owner.
Bytes owner_only_empty_pdf() {
  // The owner password given here does not survive: o and oe are replaced below. The user entries
  // and the file key stay, so "u" still opens the file.
  auto setup = setup_aes256_encryption("u", "placeholder", -4);
  EXPECT_TRUE(setup.ok());
  Bytes salts = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  // The first 8 bytes salt the password check and the last 8 salt the key that wraps the file key.
  ByteView validation(salts.data(), 8), key_salt(salts.data() + 8, 8);
  static const uint8_t zero_iv[16] = {};
  // In revision 6 the owner hash also covers the U entry, so setup->u must already be final here.
  // The new o is this hash followed by both salts in the same order.
  auto hash = hash_r6({}, validation, setup->u);
  setup->o.assign(hash.begin(), hash.end());
  setup->o.insert(setup->o.end(), salts.begin(), salts.end());
  // Wraps the unchanged file key under the empty password, so opening as owner yields the same key
  // as opening as user.
  setup->oe = aes_cbc_encrypt(hash_r6({}, key_salt, setup->u), zero_iv, setup->file_key, false);
  return written(plain_pdf(2), *setup);
}

// One line of text lets a whole result be compared at once. The document is filled in only on
// success, for tests that look further.
struct Outcome {
  std::string text;
  std::optional<OpenedJobDocument> opened;
};

// "CODE message details [extra] [retryable]" or "ok SECURITY pages=N [encrypted] [retained]".
Outcome open(const Bytes& pdf, std::optional<std::string> password, uint64_t max_pages = 10000, bool provided = false) {
  // The job name is fixed, so it recurs in the expected errors below. provided is independent of
  // password and shows up only as passwordProvided in some failures.
  auto r = open_job_document(ByteView(pdf), password, "readForm", max_pages, provided);
  Outcome o;
  if (!r.ok()) {
    const EngineError& e = r.error();
    o.text = std::string(job_error_code_name(e.code)) + " " + e.message + " " + e.details.serialize() +
             (e.extra_details ? " " + e.extra_details->serialize() : "") + (e.retryable ? " retryable" : "");
    return o;
  }
  // Built before the result is moved into the outcome, since the text reads its fields.
  o.text = "ok " + r->security + " pages=" + std::to_string(r->page_count) + (r->encrypted ? " encrypted" : "") +
           (r->retained ? " retained" : "");
  o.opened = std::move(r).value();
  return o;
}

const std::string kR6 = "Standard V5 R6 256-bit AES";
// The four encryption fields are expected twice: after job in the details, and again under
// encryption in the extra details.
std::string required(const std::string& cipher) {
  return "PASSWORD_REQUIRED This PDF requires a password to open. "
         "{\"job\":\"readForm\",\"encrypted\":true,\"needsPassword\":true,\"authenticated\":false,\"cipher\":\"" +
         cipher +
         "\"} {\"encryption\":{\"encrypted\":true,\"needsPassword\":true,\"authenticated\":false,\"cipher\":\"" +
         cipher + "\"}} retryable";
}
// There is no authenticated field and no second object here, which tells this text apart from the
// one above.
std::string wrong(const std::string& cipher) {
  return "WRONG_PASSWORD The password is incorrect for this PDF. "
         "{\"job\":\"readForm\",\"encrypted\":true,\"needsPassword\":true,\"cipher\":\"" +
         cipher + "\"} retryable";
}

// Three files cover the gate: both passwords set, an empty user password, and an empty owner
// password. Each is tried with passwords that should and should not open it.
TEST(OpenJobDocument, PasswordGate) {
  Bytes user = encrypted_pdf("u", "o");
  Bytes empty_user = encrypted_pdf("", "o");
  Bytes owner_only = owner_only_empty_pdf();
  struct {
    const char* label;
    const Bytes* pdf;
    std::optional<std::string> password;
    std::string expected;
  } cases[] = {
      {"no password", &user, std::nullopt, required(kR6)},
      {"the empty password is not a given one", &user, "", required(kR6)},
      {"wrong", &user, "x", wrong(kR6)},
      {"user", &user, "u", "ok " + kR6 + " pages=2 encrypted retained"},
      {"owner", &user, "o", "ok " + kR6 + " pages=2 encrypted retained"},
      {"empty user password", &empty_user, std::nullopt, "ok " + kR6 + " pages=2 encrypted retained"},
      {"owner of an empty user password", &empty_user, "o", "ok " + kR6 + " pages=2 encrypted retained"},
      // A given password must open the file itself, even when the empty one would.
      {"wrong beside an empty user password", &empty_user, "x", wrong(kR6)},
      {"empty password opens only as owner", &owner_only, std::nullopt, required(kR6)},
      {"user beside an empty owner password", &owner_only, "u", "ok " + kR6 + " pages=2 encrypted retained"},
  };
  // The text is compared for each case; only those that opened go on to the checks of the document
  // itself.
  for (const auto& c : cases) {
    Outcome o = open(*c.pdf, c.password);
    EXPECT_EQ(o.text, c.expected) << c.label;
    if (!o.opened) continue;
    // Decrypted: the content reads in the clear and the handler is gone from the trailer.
    const OpenedJobDocument& d = *o.opened;
    // This is the document's own flag, now false, while the record's flag is true and put the word
    // "encrypted" in the text above.
    EXPECT_FALSE(d.document.encrypted) << c.label;
    EXPECT_EQ(dict_lookup(d.document.trailer, "Encrypt"), nullptr) << c.label;
    ASSERT_TRUE(d.retained) << c.label;
    // The entries must outlive decryption, because a later write needs them to restore the same
    // handler.
    EXPECT_TRUE(dict_lookup(d.retained->encrypt_entries, "OE")) << c.label;
    EXPECT_TRUE(d.retained->id && d.retained->id->is_array()) << c.label;
    EXPECT_EQ(d.retained->key.kind, CryptKey::Kind::Aes256) << c.label;
  }
}

TEST(OpenJobDocument, PlainFilesAndTheirFailures) {
  Bytes plain = plain_pdf(3);
  // A password given for an unencrypted file is not examined, so it causes no error, and nothing
  // is retained.
  Outcome o = open(plain, "ignored");
  EXPECT_EQ(o.text, "ok None pages=3");

  // Load failures are classified by their wording and keep the job's name.
  EXPECT_EQ(open(bytes_of("hello world, no header here"), std::nullopt, 10000, true).text,
            "DAMAGED Missing %PDF- header {\"job\":\"readForm\",\"reason\":\"Missing %PDF- header\","
            "\"passwordProvided\":true}");
  EXPECT_EQ(
      open(bytes_of("%PDF"), std::nullopt).text,
      "DAMAGED Invalid PDF buffer {\"job\":\"readForm\",\"reason\":\"Invalid PDF buffer\",\"passwordProvided\":false}");
  // No pages, too many pages, an unusable Count.
  EXPECT_EQ(open(plain_pdf(0), std::nullopt).text,
            "DAMAGED This PDF has no readable pages. {\"job\":\"readForm\",\"pageCount\":0}");
  EXPECT_EQ(open(plain, std::nullopt, 2).text,
            "LIMIT_EXCEEDED PDF page count (3) exceeds the limit of 2 pages. "
            "{\"job\":\"readForm\",\"limit\":\"maxPages\",\"maxPages\":2,\"actualPages\":3}");
  // The same file at a limit equal to its page count: the limit is inclusive.
  EXPECT_EQ(open(plain, std::nullopt, 3).text, "ok None pages=3");
  // The two pages exist, but /Count says 2.5, and that alone makes the file fail.
  EXPECT_EQ(open(plain_pdf(2, "2.5"), std::nullopt).text,
            "DAMAGED Invalid number of pages {\"job\":\"readForm\",\"reason\":\"Invalid number of pages\","
            "\"passwordProvided\":false}");
  // The password question comes before the page count.
  EXPECT_EQ(open(encrypted_pdf("u", "o", 3), std::nullopt, 1).text, required(kR6));
  // With the right password the same file and limit now reach the page count. The first 36
  // characters are enough to show the error code and the count of 3.
  EXPECT_EQ(open(encrypted_pdf("u", "o", 3), "u", 1).text.substr(0, 36), "LIMIT_EXCEEDED PDF page count (3) ex");
}

TEST(OpenJobDocument, UnreadableHandlers) {
  // Builds a one-page file around the given text for object 4, which the trailer names as Encrypt.
  // Nothing is really encrypted: these cases fail before any decryption.
  auto file = [](const std::string& encrypt) {
    PdfBuilder b;
    b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    b.object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 10 10] >>");
    b.object(4, encrypt);
    b.finish_classic("/Root 1 0 R /Encrypt 4 0 R");
    return bytes_of(b.text());
  };
  // A handler that cannot be read: the reader's failure, classified.
  Bytes other_filter = file(
      "<< /Filter /Standard /V 4 /R 4 /CF << /Mine << /CFM /V2 >> >> /StmF /Mine /StrF /Mine "
      "/O <00> /U <00> /P -4 >>");
  // The handler's read failure is answered before the password is considered, so this is DAMAGED
  // and not PASSWORD_REQUIRED.
  EXPECT_EQ(open(other_filter, std::nullopt).text,
            "DAMAGED Crypt Filter not Identity or StdCF {\"job\":\"readForm\",\"reason\":\"Crypt Filter not "
            "Identity or StdCF\",\"passwordProvided\":false}");
  // An Encrypt entry that is no dictionary: nothing to authenticate against, and the
  // handler is described by the fallback.
  Bytes no_dict = file("42");
  // The number 42 reads without an error but gives no handler, so the answer depends only on
  // whether a password was given.
  EXPECT_EQ(open(no_dict, std::nullopt).text, required("Standard V0 R0 40-bit RC4"));
  EXPECT_EQ(open(no_dict, "pw").text, wrong("Standard V0 R0 40-bit RC4"));
}

TEST(OpenDocumentForJob, SizeChecksComeFirst) {
  // A shorter form than the outcome text above: it leaves out the extra details, the retryable
  // mark and the retained encryption.
  auto outcome = [](const EngineResult<JobDocument>& r) {
    if (r.ok()) return "ok " + r->security + " " + std::to_string(r->page_count) + (r->encrypted ? " encrypted" : "");
    return std::string(job_error_code_name(r.error().code)) + " " + r.error().message + " " +
           r.error().details.serialize();
  };
  Bytes plain = plain_pdf(2);
  // Empty input with a limit of 0: emptiness is reported, not the limit.
  EXPECT_EQ(outcome(open_document_for_job(ByteView(), std::nullopt, "unprotect", 0, 10, false)),
            "DAMAGED The PDF file is empty (0 bytes). {\"job\":\"unprotect\",\"byteLength\":0}");
  // The size is taken from the built file, so the expected text does not depend on how many bytes
  // the builder writes.
  EXPECT_EQ(outcome(open_document_for_job(ByteView(plain), std::nullopt, "unprotect", 100, 10, false)),
            "LIMIT_EXCEEDED Input PDF size (" + std::to_string(plain.size()) +
                " bytes) exceeds the limit of 100 bytes. {\"job\":\"unprotect\",\"limit\":\"maxInputBytes\","
                "\"maxInputBytes\":100,\"actualBytes\":" +
                std::to_string(plain.size()) + "}");
  // A limit of exactly the file's size lets it through.
  EXPECT_EQ(outcome(open_document_for_job(ByteView(plain), std::nullopt, "unprotect", plain.size(), 10, false)),
            "ok None 2");
  Bytes enc = encrypted_pdf("u", "o");
  // Goes through the shared-buffer overload, and shows that an encrypted file still opens and
  // reports itself as encrypted by this route.
  EXPECT_EQ(outcome(open_document_for_job(std::make_shared<const Bytes>(enc), "u", "unprotect", enc.size(), 10, true)),
            "ok " + kR6 + " 2 encrypted");
}

TEST(CheckInputSize, EmptyAndTooLong) {
  // Calls the check directly, without any document, to fix both error texts.
  EngineResult<void> empty = check_input_size(0, "search", 100);
  ASSERT_FALSE(empty.ok());
  EXPECT_EQ(describe_error(empty.error()),
            "DAMAGED The PDF file is empty (0 bytes). {\"job\":\"search\",\"byteLength\":0}");
  EngineResult<void> big = check_input_size(101, "search", 100);
  ASSERT_FALSE(big.ok());
  EXPECT_EQ(describe_error(big.error()),
            "LIMIT_EXCEEDED Input PDF size (101 bytes) exceeds the limit of 100 bytes. "
            "{\"job\":\"search\",\"limit\":\"maxInputBytes\",\"maxInputBytes\":100,\"actualBytes\":101}");
  // Exactly at the limit passes; 101 above was the first length refused.
  EXPECT_TRUE(check_input_size(100, "search", 100).ok());
}

}  // namespace
}  // namespace tarvik
