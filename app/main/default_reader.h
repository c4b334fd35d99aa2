// Whether the program is the system's default PDF reader. Linux does not offer the
// feature: both commands answer that it is unsupported and change nothing.
#pragma once

#include "lib/json.h"
#include "main/commands.h"

namespace tarvik::app {

// {"supported","isDefault","platform"}, on Linux always false, false, "linux".
JsonValue default_reader_status();

shell::Reply default_reader_status_command(const CommandContext&, CallArgs&);
shell::Reply make_default_reader_command(const CommandContext&, CallArgs&);

}  // namespace tarvik::app
