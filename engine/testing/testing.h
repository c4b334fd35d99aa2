// Helpers for engine tests.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "lib/bytes.h"
#include "lib/errors.h"
#include "lib/json.h"

namespace tarvik::testing {

std::string source_dir();
// The shared real-world corpus, or empty when it is absent.
std::string corpus_dir();
Bytes read_file_bytes(const std::string& path);
Bytes to_bytes(std::string_view s);
// zlib data (level 9) of `zeros` zero bytes, made without ever holding them all.
Bytes zlib_zeros(size_t zeros);

// JSON text read for a test; text that does not parse fails the test and gives null.
JsonValue parse_json(std::string_view text);
// "CODE message details", with " retryable" when it is: an engine error in one line.
std::string describe_error(const EngineError& error);

}  // namespace tarvik::testing
