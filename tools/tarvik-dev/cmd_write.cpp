// tarvik-dev write IN OUT [options]: loads IN, opens it when it is encrypted, and writes it
// to OUT with write_document.
//   --gc --renumber --preserve     garbage_collect, renumber, preserve_unchanged
//   --no-compress                  compress_streams off (on by default)
//   --images compress|keep|default compress_override true, false, or absent
//   --touch OBJNUM                 takes the object for change first (repeatable)
//   --encrypt-new USERPW OWNERPW   a new AES-256 handler; --p P sets its permissions (-4)
//   --keep PASSWORD                opens with PASSWORD and writes under the file's own handler
//   --password PASSWORD            opens with PASSWORD (the empty one by default) and writes
//                                  without the file's handler
//   --parity                       parity_serialisation and parity_deflate
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "command.h"
#include "crypto/security.h"
#include "parser/load.h"
#include "writer/writer.h"

namespace tarvik::dev {
namespace {

const char* kUsage =
    "write IN OUT [--gc] [--renumber] [--preserve] [--no-compress] [--images compress|keep|default] "
    "[--touch OBJNUM] [--encrypt-new USERPW OWNERPW [--p P]] [--keep PASSWORD] [--password PASSWORD] [--parity]";

int failure(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  return 1;
}

bool parse_int(const std::string& s, long long& out) {
  char* end = nullptr;
  errno = 0;
  out = std::strtoll(s.c_str(), &end, 10);
  return !s.empty() && *end == '\0' && errno == 0;
}

int run(const Args& args) {
  if (args.size() < 2) return usage_error(kUsage);
  WriteOptions options;
  options.compress_streams = true;
  std::vector<uint32_t> touch;
  std::optional<std::pair<std::string, std::string>> new_passwords;
  long long p = -4;
  std::optional<std::string> keep, password;
  for (size_t i = 2; i < args.size(); ++i) {
    const std::string& a = args[i];
    bool more = i + 1 < args.size();
    long long n = 0;
    if (a == "--gc") {
      options.garbage_collect = true;
    } else if (a == "--renumber") {
      options.renumber = true;
    } else if (a == "--preserve") {
      options.preserve_unchanged = true;
    } else if (a == "--no-compress") {
      options.compress_streams = false;
    } else if (a == "--parity") {
      options.parity_serialisation = true;
      options.parity_deflate = true;
    } else if (a == "--images" && more) {
      const std::string& v = args[++i];
      if (v == "compress")
        options.compress_override = true;
      else if (v == "keep")
        options.compress_override = false;
      else if (v != "default")
        return usage_error(kUsage);
    } else if (a == "--touch" && more && parse_int(args[i + 1], n) && n > 0 && n <= UINT32_MAX) {
      touch.push_back(uint32_t(n));
      ++i;
    } else if (a == "--encrypt-new" && i + 2 < args.size()) {
      new_passwords.emplace(args[i + 1], args[i + 2]);
      i += 2;
    } else if (a == "--p" && more && parse_int(args[i + 1], n) && n >= INT32_MIN && n <= UINT32_MAX) {
      p = n;
      ++i;
    } else if (a == "--keep" && more) {
      keep = args[++i];
    } else if (a == "--password" && more) {
      password = args[++i];
    } else {
      return usage_error(kUsage);
    }
  }
  if (keep && (new_passwords || password)) return usage_error(kUsage);

  std::vector<uint8_t> data;
  std::string error;
  if (!read_file(args[0], data, error)) return failure(error);
  auto loaded = load_document(std::make_shared<const Bytes>(std::move(data)));
  if (!loaded.ok()) return failure(load_error_message(loaded.error()));
  PDFDocument& doc = *loaded;

  std::optional<RetainedEncryption> retained;
  auto info = read_encryption_info(doc);
  if (!info.ok()) return failure(info.error().message);
  if (info->has_value()) {
    auto auth = authenticate_password(**info, keep ? *keep : password.value_or(""));
    if (!auth) return failure("wrong password");
    if (keep) retained = retain_encryption(doc, auth->key);
    CodedStatus s = decrypt_document(doc, auth->key, (*info)->encrypt_object_number);
    if (!s.ok()) return failure(s.error().message);
  } else if (keep) {
    return failure("the file is not encrypted");
  }
  for (uint32_t n : touch) {
    if (!get_object_mut(doc, n)) return failure("no object " + std::to_string(n));
  }

  std::optional<EncryptionSetup> setup;
  if (new_passwords) {
    auto made = setup_aes256_encryption(new_passwords->first, new_passwords->second, int32_t(uint32_t(p)));
    if (!made.ok()) return failure(made.error().message);
    setup = std::move(made).value();
  }
  WriteEncryption enc = setup      ? WriteEncryption::new_handler(*setup)
                        : retained ? WriteEncryption::keep(*retained)
                                   : WriteEncryption::none();
  CodedResult<Bytes> out = write_document(doc, options, enc);
  if (!out.ok()) return failure(out.error().message);

  FILE* f = std::fopen(args[1].c_str(), "wb");
  if (!f) return failure("cannot open " + args[1]);
  bool ok = std::fwrite(out->data(), 1, out->size(), f) == out->size();
  ok = std::fclose(f) == 0 && ok;
  return ok ? 0 : failure("cannot write " + args[1]);
}

const DevCommand kWrite("write", kUsage, run);

}  // namespace
}  // namespace tarvik::dev
