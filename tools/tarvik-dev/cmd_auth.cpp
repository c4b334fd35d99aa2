// tarvik-dev auth FILE PASSWORD: checks the password against the file's security handler
// and prints one line of JSON: the result ("none", "user", "owner"), the handler's
// description (null for a file without one) and the permissions that apply.
// Exit 0 when the password opens the file, 1 otherwise.
#include <cstdio>
#include <string>

#include "command.h"
#include "crypto/security.h"
#include "lib/json.h"
#include "parser/load.h"

namespace tarvik::dev {
namespace {

int run(const Args& args) {
  if (args.size() != 2) return usage_error("auth FILE PASSWORD");
  std::vector<uint8_t> data;
  std::string error;
  if (!read_file(args[0], data, error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  auto doc = load_document(std::make_shared<const Bytes>(std::move(data)));
  if (!doc.ok()) {
    std::fprintf(stderr, "%s\n", load_error_message(doc.error()).c_str());
    return 1;
  }
  auto info = read_encryption_info(*doc);
  if (!info.ok()) {
    std::fprintf(stderr, "%s\n", info.error().message.c_str());
    return 1;
  }
  JsonValue out = JsonValue::object();
  if (!info->has_value()) {
    out.set("result", JsonValue("none"));
    out.set("handler", JsonValue());
    std::printf("%s\n", out.serialize().c_str());
    return 1;
  }
  auto auth = authenticate_password(**info, args[1]);
  out.set("result", JsonValue(!auth ? "none" : auth->access_level == 4 ? "owner" : "user"));
  out.set("handler", JsonValue(describe_security_handler(**info)));
  if (auth) out.set("permissions", JsonValue(int64_t(auth->permissions)));
  std::printf("%s\n", out.serialize().c_str());
  return auth ? 0 : 1;
}

const DevCommand kAuth("auth", "auth FILE PASSWORD", run);

}  // namespace
}  // namespace tarvik::dev
