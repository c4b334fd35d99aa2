// Assets the caller hands a job inside its options (the engine carries no font programs),
// and binary data inside JSON: {"$bytes":[...]}.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "lib/errors.h"
#include "lib/json.h"

namespace tarvik {

// Asset name to bytes, ordered by the bytes of the name.
using AssetMap = std::map<std::string, std::vector<uint8_t>>;

// The twelve font programs a caller may supply, under "fonts/standard/{file}". These are
// the only names a caller ever loads from its own store: a missing-asset error naming
// anything else (a name taken from a document's font) is final, and a name read from a
// document never becomes a file path.
extern const std::string_view kStandardFontFiles[12];
constexpr std::string_view kStandardFontPrefix = "fonts/standard/";

bool is_standard_font_file(std::string_view file);
// "fonts/standard/" followed by the file name.
std::string standard_font_asset_name(std::string_view file);

// An object with exactly one entry, `$bytes`, holding an array (of anything); a packed
// byte array counts too.
bool is_binary_json(const JsonValue& value);

// The `$bytes` array as bytes, one per element: a non-negative integer gives its value
// modulo 256, anything else a zero byte. Empty when there is no such array (other keys
// beside `$bytes` are allowed here).
std::vector<uint8_t> binary_json_bytes(const JsonValue& value);

// Every entry of the options' `assets` object that is a binary value; anything malformed
// is skipped silently and surfaces later as ASSET_MISSING.
AssetMap read_assets_option(const JsonValue& options);

// ASSET_MISSING, "Required PDF engine asset is missing ({kind}: {name}).", details job,
// kind, name, assetKind, assetName, passwordProvided.
EngineError asset_missing_error(std::string_view job, std::string_view kind, std::string_view name,
                                bool password_provided);
// The same with kind "font".
EngineError asset_missing_error(std::string_view job, std::string_view name, bool password_provided);

}  // namespace tarvik
