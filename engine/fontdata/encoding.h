// Simple-font encodings: a glyph name per code, from a base table, the font program's
// built-in encoding and the Differences array.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "fontdata/truetype.h"
#include "model/object.h"

namespace tarvik {

using Encoding = std::array<std::optional<std::string>, 256>;

// Which embedded font program a font descriptor gave (FontFile2, FontFile3, FontFile).
enum class FontProgramKind : uint8_t { None, Type1, TrueType, Compact };

// A static table as an encoding.
Encoding encoding_from_table(const char* const table[256]);

// StandardEncoding, MacRomanEncoding and WinAnsiEncoding; every other name gives nullptr.
const char* const* base_encoding_by_name(std::string_view name);

// The encoding of a simple font: Encoding name or BaseEncoding, else the program's built-in
// encoding, else StandardEncoding; then Differences. `parsed` may pass the TrueType reading of
// the program when the caller already has it.
Encoding simple_font_encoding(const ObjectTable& objects, const Dict& font, FontProgramKind kind, ByteView program,
                              std::string_view standard_name, const TrueTypeInfo* parsed = nullptr);

// The encoding a font program carries, if any (TrueType programs always give one).
std::optional<Encoding> program_builtin_encoding(FontProgramKind kind, ByteView program, std::string_view standard_name,
                                                 const TrueTypeInfo* parsed = nullptr);

}  // namespace tarvik
