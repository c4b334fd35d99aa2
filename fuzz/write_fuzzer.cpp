// A job's road from arbitrary bytes to a new file: the load, the security handler with
// the empty password (and decryption when it opens), then the writer with the settings
// of the compress, repair and protect jobs.
#include <cstddef>
#include <cstdint>
#include <optional>

#include "crypto/security.h"
#include "parser/load.h"
#include "writer/writer.h"

namespace {

const tarvik::EncryptionSetup& setup() {
  static const tarvik::EncryptionSetup s = *tarvik::setup_aes256_encryption("user", "owner", -4);
  return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tarvik;
  auto loaded = load_document(ByteView(data, size));
  if (!loaded.ok()) return 0;
  PDFDocument& doc = loaded.value();
  std::optional<RetainedEncryption> retained;
  auto info = read_encryption_info(doc);
  if (!info.ok()) return 0;
  if (info->has_value()) {
    (void)describe_security_handler(**info);
    auto auth = authenticate_password(**info, "");
    if (!auth) return 0;
    retained = retain_encryption(doc, auth->key);
    if (!decrypt_document(doc, auth->key, (*info)->encrypt_object_number).ok()) return 0;
  }
  (void)write_document(doc, {.garbage_collect = true, .compress_streams = true});
  (void)write_document(doc, {.compress_streams = true, .preserve_unchanged = true, .renumber = true},
                       retained ? WriteEncryption::keep(*retained) : WriteEncryption::none());
  (void)write_document(
      doc,
      {.garbage_collect = true, .compress_streams = true, .compress_override = false, .parity_serialisation = true},
      WriteEncryption::new_handler(setup()));
  return 0;
}
