// The argument forms of the command interface: raw bodies (bytes, or a JSON array of
// byte values), percent-encoded x-tarvik- headers, the framed request and the framed
// file reply.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "lib/bytes.h"
#include "lib/json.h"
#include "lib/result.h"
#include "shell/ipc.h"

namespace tarvik::app {

inline constexpr std::string_view kExpectedFileBytes = "Expected file bytes.";
inline constexpr std::string_view kInvalidShareRequest = "Invalid share request.";

// One pass: %XX (either case) becomes its byte, a "%" without two hex digits stays,
// "+" becomes a space; the bytes are then read as UTF-8 with U+FFFD for bad sequences.
std::string percent_decode(std::string_view bytes);

// The header's decoded value, looked up ignoring case; absent when missing or when its
// value holds a byte other than tab and 0x20..0x7E.
std::optional<std::string> request_header(const shell::Request& request, std::string_view name);

// The body as bytes: raw bytes unchanged, or a JSON array of whole numbers 0..255;
// anything else fails with "Expected file bytes.".
Result<Bytes> raw_body_bytes(const shell::Request& request);
// The JSON-array form alone.
Result<Bytes> json_byte_array(std::string_view text);

struct FramedRequest {
  JsonValue header;
  Bytes payload;
};
// 32-bit big-endian length N, N bytes of JSON, then the payload; "Invalid share request."
Result<FramedRequest> parse_framed_request(ByteView body);

// 32-bit little-endian length N, the JSON {"handle","version"}, then the file's bytes.
Bytes framed_file_reply(ByteView file, std::string_view version, const std::optional<std::string>& handle);

}  // namespace tarvik::app
