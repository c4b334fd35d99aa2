// The structure-tree report of a file as the developer tools give it: the file opened as
// the inspect job opens it, then its census and model (structure_report_json). The native
// tool and the page engine's twin call this one function.
#pragma once

#include <optional>
#include <string>

#include "lib/json.h"
#include "model/object.h"

namespace tarvik {

// The report, or {"error": the open step's message} with `ok` false.
JsonValue open_structure_report(SharedBuffer bytes, const std::optional<std::string>& password, bool& ok);

}  // namespace tarvik
