// Hex text for the developer tool's arguments and output.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tarvik::dev {

// Decodes an even number of hex digits (either case); false on anything else.
bool parse_hex(const std::string& text, std::vector<uint8_t>& out);
std::string to_hex(const uint8_t* data, size_t size);

}  // namespace tarvik::dev
