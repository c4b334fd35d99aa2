// TrueType fonts the engine embeds for text it writes itself: a Type0 font (Identity-H)
// over a CIDFontType2 whose CIDs are glyph IDs. The text writer records the glyphs it
// shows; before the document is written, each font is finished: the program subset to
// those glyphs, their widths in W and a ToUnicode CMap for them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "model/document.h"
#include "model/object.h"

namespace tarvik {

struct EmbeddedFont {
  // The key under which the text writer finds the font again; also BaseFont and FontName.
  std::string name;
  // The complete TrueType program as supplied.
  Bytes program;
  // 'hmtx' advances (one per long horizontal metric) and 'head' unitsPerEm.
  std::vector<uint16_t> advances;
  uint16_t units_per_em = 0;
  // 'head' xMin, yMin, xMax, yMax in font units.
  std::array<int16_t, 4> bbox{};
  // Character code point to glyph ID, from the chosen 'cmap' subtable.
  std::map<uint32_t, uint16_t> cmap;
  uint16_t glyph_count = 0;
  // The Type0 font dictionary, as appearance resources refer to it.
  PDFObject font_ref;
  // Every glyph the writer has shown, and the first character each was shown for.
  std::set<uint16_t> used_glyphs;
  std::map<uint16_t, uint32_t> to_unicode;
  uint32_t font_file_number = 0;   // FontFile2 stream
  uint32_t cid_font_number = 0;    // CIDFontType2 dictionary
  uint32_t to_unicode_number = 0;  // ToUnicode stream
  bool finished = false;
  size_t finished_glyph_count = 0;
};

// Rewrites the FontFile2 data (the subset, or the whole program when it cannot be
// subset), the CID font's W and the ToUnicode stream, unless the font was already
// finished with as many used glyphs as it has now. Objects that are missing or of another
// kind are left untouched.
void finish_embedded_font(EmbeddedFont& font, PDFDocument& doc);

// The string operand that shows these glyphs under Identity-H: "<" four lower-case hex
// digits per glyph ">".
std::string hex_glyph_string(std::span<const uint16_t> glyphs);

// The W array of the used glyphs but 0: g [width] per glyph, widths in 1/1000 em.
PDFObject embedded_font_widths(const EmbeddedFont& font);

// The ToUnicode CMap text of the used glyphs but 0 that have a character; characters
// beyond the Basic Multilingual Plane map to their UTF-16 surrogate pair.
std::string embedded_font_to_unicode(const EmbeddedFont& font);

}  // namespace tarvik
