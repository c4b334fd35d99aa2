// Glyph names to Unicode text, and the Mac Roman reverse map.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>

namespace tarvik {

// UTF-8 text of a glyph name (possibly empty): the glyph list, uniXXXX.., uXXXX[XX], aNN,
// then the part before a '.', then the '_' parts joined. "a" + digits names of the
// ZapfDingbats font (a10, a71, ...) give empty text: they are dingbats, not characters.
std::string glyph_name_to_unicode(std::string_view name);

// The code points the glyph list gives a name, or an empty view when it lists no such name.
struct GlyphListCodes {
  const uint32_t* data = nullptr;
  size_t size = 0;
};
GlyphListCodes glyph_list_lookup(std::string_view name);

// The calling thread's map from a character to its Mac OS Roman code (lowest code wins),
// built on first use.
const std::unordered_map<uint32_t, uint8_t>& build_unicode_to_code_map();

}  // namespace tarvik
