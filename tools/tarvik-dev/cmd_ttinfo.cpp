// tarvik-dev ttinfo FONT [--full]: what the TrueType reader gets from an sfnt file, as JSON:
// unitsPerEm, glyph count, the chosen character map, advances and post names. Without
// --full the lists stop after their first entries.
#include <cstdio>
#include <string>

#include "command.h"
#include "fontdata/truetype.h"
#include "lib/json.h"

namespace tarvik::dev {
namespace {

constexpr size_t kShort = 16;

int run(const Args& args) {
  const char* usage = "ttinfo FONT [--full]";
  std::string path;
  bool full = false;
  // The flag may stand before or after the path; a second argument other than --full is refused.
  for (const std::string& a : args) {
    if (a == "--full") {
      full = true;
    } else if (path.empty()) {
      path = a;
    } else {
      return usage_error(usage);
    }
  }
  if (path.empty()) return usage_error(usage);
  std::vector<uint8_t> data;
  std::string error;
  if (!read_file(path, data, error)) {
    // Errors go to stderr, so stdout carries only JSON.
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  auto info = read_truetype(data);
  if (!info) {
    std::fprintf(stderr, "%s: not an sfnt font program\n", path.c_str());
    return 1;
  }
  // Caps only how many entries are listed: with 300 advances the list gets 16, or 300 with --full,
  // and a font with 5 lists 5. The count fields below use the full sizes, so a reader can tell a
  // cut list from a complete one.
  auto limit = [&](size_t n) { return full ? n : std::min(n, kShort); };

  JsonValue mappings = JsonValue::array();
  for (size_t i = 0; i < limit(info->char_map.size()); ++i) {
    mappings.push_back(JsonValue::array({JsonValue(info->char_map[i].first), JsonValue(info->char_map[i].second)}));
  }
  JsonValue cmap = JsonValue::object();
  // The braces widen the value to unsigned and would not compile if the conversion could lose
  // bits.
  cmap.append("platform", JsonValue(unsigned{info->cmap_platform}));
  cmap.append("encoding", JsonValue(unsigned{info->cmap_encoding}));
  cmap.append("hasMicrosoftRecords", info->has_microsoft_records);
  cmap.append("hasMacRomanRecord", info->has_mac_roman_record);
  cmap.append("count", JsonValue(info->char_map.size()));
  cmap.append("mappings", std::move(mappings));

  JsonValue advances = JsonValue::array();
  for (size_t i = 0; i < limit(info->advances.size()); ++i) advances.push_back(JsonValue(unsigned{info->advances[i]}));

  JsonValue out = JsonValue::object();
  out.append("unitsPerEm", JsonValue(info->units_per_em));
  out.append("glyphCount", JsonValue(unsigned{info->glyph_count}));
  out.append("cmap", std::move(cmap));
  out.append("advanceCount", JsonValue(info->advances.size()));
  out.append("advances", std::move(advances));
  // Null in both fields marks a font without a name list, as opposed to a count of 0 with an empty
  // array.
  if (info->glyph_names) {
    JsonValue names = JsonValue::array();
    for (size_t i = 0; i < limit(info->glyph_names->size()); ++i) {
      const auto& n = (*info->glyph_names)[i];
      // A missing name is written as null rather than left out, so position i in the output stays
      // entry i of glyph_names.
      names.push_back(n ? JsonValue(*n) : JsonValue());
    }
    out.append("postNameCount", JsonValue(info->glyph_names->size()));
    out.append("postNames", std::move(names));
  } else {
    out.append("postNameCount", JsonValue());
    out.append("postNames", JsonValue());
  }
  std::string text = out.serialize();
  text.push_back('\n');
  // A failed write gives exit status 1 even though the font was read.
  return write_stdout(reinterpret_cast<const uint8_t*>(text.data()), text.size()) ? 0 : 1;
}

const DevCommand kTtInfo("ttinfo", "ttinfo FONT [--full]", run);

}  // namespace
}  // namespace tarvik::dev
