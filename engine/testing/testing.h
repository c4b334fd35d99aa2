// Helpers for engine tests.
#pragma once

#include <string>
#include <vector>

#include "lib/bytes.h"

namespace tarvik::testing {

std::string source_dir();
// The shared real-world corpus, or empty when it is absent.
std::string corpus_dir();
Bytes read_file_bytes(const std::string& path);
Bytes to_bytes(std::string_view s);

}  // namespace tarvik::testing
