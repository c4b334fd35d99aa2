// Files on their way to the page: a native operation parks the bytes or the path of a
// file under a random token, answers a small record, and the page collects the file
// with a second command naming the token. Each token can be taken once.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "lib/bytes.h"
#include "lib/json.h"
#include "lib/result.h"

namespace tarvik::app {

struct ParkedBytes {
  Bytes bytes;
};
struct ParkedPath {
  std::string path;  // as received, not canonicalised
};
using ParkedItem = std::variant<ParkedBytes, ParkedPath>;

// Parking while the store holds more than 64 items empties it first.
std::string park_item(ParkedItem item);
// Removes and answers the item, or "This file is no longer available. Open it again.".
Result<ParkedItem> take_parked_item(const std::string& token);

struct OpenedFile {
  std::string name;
  std::string token;
  uint64_t size = 0;
};

// Parks a Path item for a regular file (links followed); nothing for anything else.
std::optional<OpenedFile> park_path_for_opening(const std::string& path);
// {"name","token","size"} in that order.
JsonValue opened_file_json(const OpenedFile& file);

// The final component of a path, as a path library sees it: trailing slashes and "."
// components ignored; nothing for "/", "" or a path ending in "..".
std::optional<std::string> path_file_name(std::string_view path);

// Number of items held (diagnostics and tests).
size_t parked_item_count();

// tarvik_take_bytes: the parked bytes; a parked path is consumed and refused.
Result<Bytes> take_parked_bytes(const std::string& token);

}  // namespace tarvik::app
