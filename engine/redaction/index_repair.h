// The exact path's index repair: a file whose only damage is its trailer's Size and its
// startxref value, checked strictly from the header to its one cross-reference section,
// gets those two numbers rewritten in place. Anything else is not repaired.
#pragma once

#include <optional>

#include "lib/bytes.h"

namespace tarvik::redaction {

std::optional<Bytes> repair_index(ByteView input);

}  // namespace tarvik::redaction
