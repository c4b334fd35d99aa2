#include "main/default_reader.h"

namespace tarvik::app {

JsonValue default_reader_status() {
  JsonValue status = JsonValue::object();
  status.append("supported", false);
  status.append("isDefault", false);
  status.append("platform", "linux");
  return status;
}

shell::Reply default_reader_status_command(const CommandContext&, CallArgs&) {
  return shell::Reply::json(default_reader_status());
}

// The desktop's MIME associations are left as they are.
shell::Reply make_default_reader_command(const CommandContext&, CallArgs&) {
  return shell::Reply::json(default_reader_status());
}

}  // namespace tarvik::app
