/*
 * Turns the `assets` option of a job into a map of named byte arrays and builds the error for an
 * asset that is not there. is_binary_json decides which entries count and binary_json_bytes
 * converts them, both accepting a packed byte array as well as a plain `$bytes` object. The
 * functions keep no state between calls.
 */
#include "assets/assets.h"

namespace tarvik {

const std::string_view kStandardFontFiles[12] = {
    "LiberationSans-Regular.ttf",  "LiberationSans-Bold.ttf",   "LiberationSans-Italic.ttf",
    "LiberationSans-BoldItalic.ttf", "LiberationSerif-Regular.ttf", "LiberationSerif-Bold.ttf",
    "LiberationSerif-Italic.ttf",  "LiberationSerif-BoldItalic.ttf", "LiberationMono-Regular.ttf",
    "LiberationMono-Bold.ttf",     "LiberationMono-Italic.ttf", "LiberationMono-BoldItalic.ttf",
};

// Exact, case-sensitive match with no path handling, so a name with a directory in front of it
// does not qualify.
bool is_standard_font_file(std::string_view file) {
  for (std::string_view f : kStandardFontFiles)
    if (f == file) return true;
  return false;
}

std::string standard_font_asset_name(std::string_view file) {
  std::string name(kStandardFontPrefix);
  name += file;
  return name;
}

bool is_binary_json(const JsonValue& value) {
  if (value.is_bytes()) return true;
  // The size is tested first, so members()[0] is not read on an empty object.
  return value.is_object() && value.size() == 1 && value.members()[0].first == "$bytes" &&
         value.members()[0].second.is_array();
}

std::vector<uint8_t> binary_json_bytes(const JsonValue& value) {
  if (value.is_bytes()) return value.byte_data();
  const JsonValue* arr = value.find("$bytes");
  if (!arr) return {};
  if (arr->is_bytes()) return arr->byte_data();
  if (!arr->is_array()) return {};
  std::vector<uint8_t> out;
  out.reserve(arr->size());
  // One byte per element keeps positions intact: 256 gives 0, 300 gives 44, and -1 or 1.5 gives 0
  // because its kind is not UInt.
  for (const JsonValue& item : arr->items())
    out.push_back(item.kind() == JsonValue::Kind::UInt ? static_cast<uint8_t>(item.as_uint() & 0xFF) : 0);
  return out;
}

AssetMap read_assets_option(const JsonValue& options) {
  AssetMap map;
  const JsonValue* assets = options.find("assets");
  if (!assets || !assets->is_object()) return map;
  // If a name comes twice, the later binary entry wins.
  for (const auto& [name, value] : assets->members())
    if (is_binary_json(value)) map.insert_or_assign(name, binary_json_bytes(value));
  return map;
}

EngineError asset_missing_error(std::string_view job, std::string_view kind, std::string_view name,
                                bool password_provided) {
  EngineError e;
  e.code = JobErrorCode::ASSET_MISSING;
  e.message = "Required PDF engine asset is missing (";
  e.message += kind;
  e.message += ": ";
  e.message += name;
  e.message += ").";
  e.details.append("job", JsonValue(job));
  e.details.append("kind", JsonValue(kind));
  e.details.append("name", JsonValue(name));
  // Kind and name are repeated under a second pair of keys with the same values.
  e.details.append("assetKind", JsonValue(kind));
  e.details.append("assetName", JsonValue(name));
  e.details.append("passwordProvided", JsonValue(password_provided));
  return e;
}

EngineError asset_missing_error(std::string_view job, std::string_view name, bool password_provided) {
  return asset_missing_error(job, "font", name, password_provided);
}

}  // namespace tarvik
