// The JSON form of a parsed CMap that the cmap drivers print: writing mode, code space
// ranges, CID ranges and characters, and every Unicode mapping ([code, text], ascending).
#pragma once

#include <cstdio>
#include <string>

#include "command.h"
#include "fontdata/cmap.h"
#include "lib/json.h"

namespace tarvik::dev {

inline JsonValue cmap_json(const CMap& m) {
  JsonValue codespace = JsonValue::array();
  for (const auto& r : m.codespace_ranges) {
    codespace.push_back(JsonValue::array({JsonValue(r.low), JsonValue(r.high), JsonValue(unsigned{r.bytes})}));
  }
  JsonValue cid_ranges = JsonValue::array();
  for (const auto& r : m.cid_ranges) {
    cid_ranges.push_back(JsonValue::array(
        {JsonValue(r.low), JsonValue(r.high), JsonValue(r.first_cid), JsonValue(unsigned{r.bytes})}));
  }
  JsonValue cid_chars = JsonValue::array();
  for (const auto& [key, cid] : m.single_cids) {
    cid_chars.push_back(JsonValue::array({JsonValue(key.second), JsonValue(cid), JsonValue(unsigned{key.first})}));
  }
  JsonValue unicode = JsonValue::array();
  for (auto& [code, text] : m.unicode_mappings()) unicode.push_back(JsonValue::array({JsonValue(code), JsonValue(text)}));
  JsonValue out = JsonValue::object();
  out.append("writingMode", JsonValue(unsigned{m.writing_mode}));
  out.append("codespaceRanges", std::move(codespace));
  out.append("cidRanges", std::move(cid_ranges));
  out.append("cidChars", std::move(cid_chars));
  out.append("unicode", std::move(unicode));
  return out;
}

// Parses CMap stream data and prints its JSON form; exit status of a driver.
inline int print_cmap(ByteView data) {
  auto m = parse_cmap(data);
  if (!m.ok()) {
    std::fprintf(stderr, "%s\n", m.error().c_str());
    return 1;
  }
  std::string text = cmap_json(*m).serialize();
  text.push_back('\n');
  return write_stdout(reinterpret_cast<const uint8_t*>(text.data()), text.size()) ? 0 : 1;
}

}  // namespace tarvik::dev
