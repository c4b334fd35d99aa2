// Replacing a file without ever leaving a half-written one: the new bytes go to a
// temporary file beside the target, which takes the target's mode, owner and extended
// attributes, is flushed, and is swapped with the target in one atomic exchange once the
// target is found still at the version the page read; the file swapped out is checked
// again and the swap undone when another program changed it meanwhile.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "lib/bytes.h"
#include "lib/result.h"

namespace tarvik::app {

inline constexpr std::string_view kNoFolder = "This file has no folder.";
inline constexpr std::string_view kNoSafeReplacement =
    "This folder doesn't support safe replacement. Use Save as\u2026 to save to a new file.";
inline constexpr std::string_view kChangedDuringReplacement =
    "The file changed during replacement. A copy of the previous file remains in the same folder.";
// Temporary files: this prefix, 48 hex digits, ".tmp".
inline constexpr std::string_view kSaveTempPrefix = ".tarvik-save-";

// The new version of the target, or the sentence of the failure. With an expected
// version the target is replaced only while it still has that version; without one a
// new file is created and an existing one never replaced (error number 17).
Result<std::string> safe_replace_file(const std::string& target, ByteView bytes,
                                      const std::optional<std::string>& expected);

// Moves source to destination only when the destination does not exist; where the file
// system cannot rename so, a hard link and the removal of the source. 0 or the errno.
int rename_no_replace(const std::string& source, const std::string& destination);

// Swaps the two names, then checks the file swapped out against the expected version;
// swaps back when it differs and the new file is still intact. Sets `kept` when the
// temporary name holds the only copy of the previous file and must stay.
Status exchange_and_verify(const std::string& temp, const std::string& target, const std::string& expected,
                           const std::string& new_version, bool& kept);

}  // namespace tarvik::app
