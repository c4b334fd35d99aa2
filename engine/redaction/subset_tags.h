// Subset tags of rebuilt font programs, one rule for every program kind.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "redaction/removed_text.h"

namespace tarvik::redaction {

// Whether a font name starts with a subset tag: six capitals and "+".
bool has_subset_tag(std::string_view name);

// The tag derived from a rebuilt program's glyph identity: SHA-256 of the identity and a
// counter, the first that does not repeat removed text; none within the neutral-name limit.
std::optional<std::string> digest_subset_tag(const std::string& identity, const RemovedText& record);

}  // namespace tarvik::redaction
