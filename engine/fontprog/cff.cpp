// CFF programs: the header, INDEXes, the Top and Private DICTs, charsets, encodings and,
// for CID-keyed fonts, the FDArray and FDSelect. Outlines run through the Type 2
// interpreter.
#include <cmath>
#include <cstdlib>
#include <map>

#include "fontdata/tables.h"
#include "fontprog/charstrings.h"

namespace tarvik::fontprog {
namespace {

// Parses a CFF program into a CffFont, from which single glyph outlines can be run later. read_cff
// copies the bytes, walks the INDEXes that follow the header, and then uses the offsets in the Top
// DICT to reach everything else. The offsets it keeps are positions in font.data, so name_of_sid
// and cff_outline slice that buffer without parsing it again. Order matters: the charstring count
// sizes the charset and FDSelect, and the charset supplies the names an encoding looks up. Damage
// to the charstrings, charset or a Private DICT fails the font, while unreadable subroutines,
// FDSelect or encoding data leave empty or default values.
constexpr const char* kDamagedCff = "This font has a damaged CFF program.";

// The predefined Expert and Expert Subset charsets, as SIDs by glyph.
constexpr uint16_t kExpertCharset[] = {
    0,   1,   229, 230, 231, 232, 233, 234, 235, 236, 237, 238, 13,  14,  15,  99,  239, 240, 241, 242, 243,
    244, 245, 246, 247, 248, 27,  28,  249, 250, 251, 252, 253, 254, 255, 256, 257, 258, 259, 260, 261, 262,
    263, 264, 265, 266, 109, 110, 267, 268, 269, 270, 271, 272, 273, 274, 275, 276, 277, 278, 279, 280, 281,
    282, 283, 284, 285, 286, 287, 288, 289, 290, 291, 292, 293, 294, 295, 296, 297, 298, 299, 300, 301, 302,
    303, 304, 305, 306, 307, 308, 309, 310, 311, 312, 313, 314, 315, 316, 317, 318, 158, 155, 163, 319, 320,
    321, 322, 323, 324, 325, 326, 150, 164, 169, 327, 328, 329, 330, 331, 332, 333, 334, 335, 336, 337, 338,
    339, 340, 341, 342, 343, 344, 345, 346, 347, 348, 349, 350, 351, 352, 353, 354, 355, 356, 357, 358, 359,
    360, 361, 362, 363, 364, 365, 366, 367, 368, 369, 370, 371, 372, 373, 374, 375, 376, 377, 378};
constexpr uint16_t kExpertSubsetCharset[] = {
    0,   1,   231, 232, 235, 236, 237, 238, 13,  14,  15,  99,  239, 240, 241, 242, 243, 244, 245, 246, 247, 248,
    27,  28,  249, 250, 251, 253, 254, 255, 256, 257, 258, 259, 260, 261, 262, 263, 264, 265, 266, 109, 110, 267,
    268, 269, 270, 272, 300, 301, 302, 305, 314, 315, 158, 155, 163, 320, 321, 322, 323, 324, 325, 326, 150, 164,
    169, 327, 328, 329, 330, 331, 332, 333, 334, 335, 336, 337, 338, 339, 340, 341, 342, 343, 344, 345, 346};

// Reads past the end give 0 instead of failing, so parsers with no error result can run over
// truncated data.
uint32_t u8(ByteView d, size_t p) { return p < d.size() ? d[p] : 0; }
// Also 0 when just one of the two bytes is left; the high byte is not returned alone.
uint32_t u16(ByteView d, size_t p) { return p + 2 <= d.size() ? (uint32_t{d[p]} << 8) | d[p + 1] : 0; }

// Turns an INDEX into absolute positions in d: item i runs from offsets[i] to offsets[i + 1], and
// end is where the next structure starts. With count 2 and one-byte offsets at pos 10, the offset
// array is at 13 and the data at 16, so stored offsets 1, 4, 6 become 16, 19, 21. An empty INDEX
// is just its two count bytes and leaves offsets empty. On failure out may be partly filled, so a
// caller that carries on must clear it.
bool read_index(ByteView d, size_t pos, CffIndex& out, size_t& end) {
  out.offsets.clear();
  if (pos + 2 > d.size()) return false;
  uint32_t count = u16(d, pos);
  if (count == 0) {
    end = pos + 2;
    return true;
  }
  uint32_t off_size = u8(d, pos + 2);
  if (off_size < 1 || off_size > 4) return false;
  size_t offsets_at = pos + 3;
  uint64_t data_at = offsets_at + (uint64_t{count} + 1) * off_size;
  // Covers the whole offset array, which is why the loop below can index d directly.
  if (data_at > d.size()) return false;
  out.offsets.resize(size_t{count} + 1);
  uint64_t previous = 0;
  for (size_t i = 0; i <= count; ++i) {
    uint64_t v = 0;
    for (uint32_t k = 0; k < off_size; ++k) v = v << 8 | d[offsets_at + i * off_size + k];
    uint64_t at = data_at - 1 + v;
    // Stored offsets count from 1, and positions may not decrease or pass the end. Callers rely on
    // this when they subtract neighbouring offsets to get a length.
    if (v < 1 || at > d.size() || at < previous) return false;
    previous = at;
    out.offsets[i] = static_cast<uint32_t>(at);
  }
  end = out.offsets.back();
  return true;
}

using DictOps = std::map<uint32_t, std::vector<double>>;

// Collects the packed half-bytes as text and lets strtod convert it: bytes 1A 5F give "1.5", with
// the final F ending the number. On return pos is just past the last byte consumed. Text that does
// not start with a number, or a value that is not finite, gives 0.
double real_number(ByteView d, size_t& pos) {
  std::string text;
  bool done = false;
  while (!done && pos < d.size() && text.size() < 64) {
    uint8_t b = d[pos++];
    for (int half = 0; half < 2 && !done; ++half) {
      int nib = half == 0 ? b >> 4 : b & 15;
      if (nib <= 9) {
        text.push_back(static_cast<char>('0' + nib));
      } else if (nib == 0xA) {
        text.push_back('.');
      } else if (nib == 0xB) {
        text.push_back('E');
      } else if (nib == 0xC) {
        text += "E-";
      } else if (nib == 0xE) {
        text.push_back('-');
      } else if (nib == 0xF) {
        done = true;
      }
    }
  }
  char* end = nullptr;
  double v = std::strtod(text.c_str(), &end);
  return end == text.c_str() || !std::isfinite(v) ? 0 : v;
}

// Operands come before their operator, so they are gathered until a byte of 21 or less claims
// them. A repeated operator keeps its last operands, and operands with no operator after them are
// dropped.
DictOps read_dict(ByteView d) {
  DictOps ops;
  std::vector<double> operands;
  size_t pos = 0;
  while (pos < d.size()) {
    uint8_t b0 = d[pos];
    if (b0 <= 21) {
      uint32_t op = b0;
      ++pos;
      // Two-byte operators are keyed as 1200 plus the second byte, so 12 7 becomes 1207 and cannot
      // collide with a one-byte operator.
      if (b0 == 12) op = 1200 + u8(d, pos++);
      ops[op] = std::move(operands);
      // A moved-from vector has no guaranteed content, so it is emptied before the next operator's
      // operands.
      operands.clear();
    } else if (b0 == 28) {
      operands.push_back(static_cast<int16_t>(u16(d, pos + 1)));
      pos += 3;
    } else if (b0 == 29) {
      uint32_t v = u16(d, pos + 1) << 16 | u16(d, pos + 3);
      operands.push_back(static_cast<int32_t>(v));
      pos += 5;
    } else if (b0 == 30) {
      ++pos;
      operands.push_back(real_number(d, pos));
    } else if (b0 >= 32 && b0 <= 246) {
      operands.push_back(static_cast<int>(b0) - 139);
      ++pos;
    } else if (b0 >= 247 && b0 <= 250) {
      // Continues where the one-byte form stops at 107: F7 00 is 108 and FA FF is 1131. The next
      // branch mirrors this for -108 to -1131.
      operands.push_back((static_cast<int>(b0) - 247) * 256 + static_cast<int>(u8(d, pos + 1)) + 108);
      pos += 2;
    } else if (b0 >= 251 && b0 <= 254) {
      operands.push_back(-(static_cast<int>(b0) - 251) * 256 - static_cast<int>(u8(d, pos + 1)) - 108);
      pos += 2;
    } else {
      ++pos;
    }
    // Keeps a long run of numbers without an operator from growing the list without limit.
    if (operands.size() > 48) operands.clear();
  }
  return ops;
}

// Null when the operator is absent or has fewer than need operands, so callers may index up to
// need - 1. The pointer refers into ops and must not outlive it.
const std::vector<double>* dict_entry(const DictOps& ops, uint32_t op, size_t need) {
  auto it = ops.find(op);
  return it != ops.end() && it->second.size() >= need ? &it->second : nullptr;
}

// An offset operand that lies inside the program; nothing otherwise.
std::optional<size_t> offset_of(double v, size_t size) {
  // Written as !(v >= 0) so that NaN is refused too. The range is checked before the cast because
  // converting an out-of-range double to an integer is undefined.
  if (!(v >= 0) || v >= static_cast<double>(size)) return std::nullopt;
  return static_cast<size_t>(v);
}

bool read_matrix(const DictOps& ops, FontMatrix& out) {
  const std::vector<double>* m = dict_entry(ops, 1207, 6);
  if (!m) return false;
  for (int i = 0; i < 6; ++i) out[i] = (*m)[i];
  return true;
}

// Operator 18 holds the size first and the offset second. Without it the call succeeds and out
// keeps its defaults; a range that leaves the program is an error.
Status read_private(ByteView d, const DictOps& parent, CffPrivate& out) {
  const std::vector<double>* p = dict_entry(parent, 18, 2);
  if (!p) return {};
  double size = (*p)[0], at = (*p)[1];
  auto start = offset_of(at, d.size());
  if (!start || !(size >= 0) || size > static_cast<double>(d.size() - *start)) return fail(kDamagedCff);
  DictOps priv = read_dict(d.subspan(*start, static_cast<size_t>(size)));
  if (auto w = dict_entry(priv, 20, 1)) out.default_width = (*w)[0];
  if (auto w = dict_entry(priv, 21, 1)) out.nominal_width = (*w)[0];
  if (auto s = dict_entry(priv, 19, 1)) {
    // The local subroutine offset counts from the start of the Private DICT, not of the program. A
    // DICT at 500 with operand 40 has its INDEX at 540.
    double sub = (*s)[0] + static_cast<double>(*start);
    if (auto subrs_at = offset_of(sub, d.size())) {
      size_t end;
      if (!read_index(d, *subrs_at, out.subrs, end)) out.subrs.offsets.clear();
    }
  }
  return {};
}

// Fills out with one SID, or CID in a CID-keyed font, per glyph. Values 0, 1 and 2 of at select
// predefined charsets rather than positions; 0 maps each glyph to its own number. Expects glyphs
// to be at least 1, which read_cff ensures.
Status read_charset(ByteView d, double at, uint32_t glyphs, std::vector<uint32_t>& out) {
  out.clear();
  if (at == 0 || at == 1 || at == 2) {
    const uint16_t* table = at == 1 ? kExpertCharset : kExpertSubsetCharset;
    size_t table_size = at == 1 ? std::size(kExpertCharset) : std::size(kExpertSubsetCharset);
    for (uint32_t g = 0; g < glyphs; ++g) {
      if (at == 0) {
        out.push_back(g);
      } else {
        out.push_back(g < table_size ? table[g] : 0);
      }
    }
    return {};
  }
  auto pos = offset_of(at, d.size());
  if (!pos) return fail(kDamagedCff);
  size_t p = *pos;
  uint32_t format = u8(d, p++);
  // Glyph 0 is implied and not stored in the data, so the stored entries start at glyph 1.
  out.push_back(0);
  if (format == 0) {
    for (uint32_t g = 1; g < glyphs; ++g, p += 2) {
      if (p + 2 > d.size()) return fail(kDamagedCff);
      out.push_back(u16(d, p));
    }
    return {};
  }
  if (format != 1 && format != 2) return fail(kDamagedCff);
  while (out.size() < glyphs) {
    size_t need = format == 1 ? 3 : 4;
    if (p + need > d.size()) return fail(kDamagedCff);
    uint32_t first = u16(d, p), left = format == 1 ? u8(d, p + 2) : u16(d, p + 2);
    p += need;
    // left counts the entries after first, hence <=: first 34 with left 2 gives 34, 35, 36. Each
    // range therefore adds at least one glyph, so the outer loop ends.
    for (uint32_t k = 0; k <= left && out.size() < glyphs; ++k) out.push_back(first + k);
  }
  return {};
}

// Any glyph not covered, and any index of fds or above, stays at 0, so the result can index the
// font's privates.
void read_fd_select(ByteView d, size_t p, uint32_t glyphs, size_t fds, std::vector<uint8_t>& out) {
  out.assign(glyphs, 0);
  uint32_t format = u8(d, p++);
  if (format == 0) {
    for (uint32_t g = 0; g < glyphs; ++g) {
      uint32_t fd = u8(d, p + g);
      out[g] = fd < fds ? static_cast<uint8_t>(fd) : 0;
    }
  } else if (format == 3) {
    uint32_t ranges = u16(d, p);
    p += 2;
    for (uint32_t r = 0; r < ranges; ++r) {
      // A range ends where the next one starts, and a last extra value closes the final range.
      // Starts 0 and 10 followed by 20 cover glyphs 0-9 and 10-19. If the data runs out, next
      // reads as 0 and the range is empty.
      uint32_t first = u16(d, p + 3 * r), fd = u8(d, p + 3 * r + 2), next = u16(d, p + 3 * (r + 1));
      for (uint32_t g = first; g < next && g < glyphs; ++g) out[g] = fd < fds ? static_cast<uint8_t>(fd) : 0;
    }
  }
}

// Maps each character code to a glyph, with -1 for none. Needs f.by_name and f.charstrings filled
// beforehand.
void read_encoding(CffFont& f, ByteView d, double at) {
  f.encoding.fill(-1);
  auto by_name = [&](const char* name) -> int32_t {
    if (!name) return -1;
    auto it = f.by_name.find(name);
    return it == f.by_name.end() ? -1 : static_cast<int32_t>(it->second);
  };
  if (at == 0 || at == 1) {
    const char* const* table = at == 0 ? fontdata::kStandardEncoding : fontdata::kExpertEncoding;
    for (int c = 0; c < 256; ++c) f.encoding[c] = by_name(table[c]);
    return;
  }
  auto pos = offset_of(at, d.size());
  if (!pos) return;
  size_t p = *pos;
  uint32_t format = u8(d, p++);
  uint32_t glyphs = f.charstrings.count();
  if ((format & 0x7F) == 0) {
    uint32_t n = u8(d, p++);
    for (uint32_t i = 0; i < n && i + 1 < glyphs; ++i) f.encoding[u8(d, p + i)] = static_cast<int32_t>(i + 1);
    // Skips all n codes even when the loop stopped early at the glyph count, so that the
    // supplement below is read from the right place.
    p += n;
  } else if ((format & 0x7F) == 1) {
    uint32_t ranges = u8(d, p++);
    uint32_t g = 1;
    for (uint32_t r = 0; r < ranges; ++r, p += 2) {
      uint32_t first = u8(d, p), left = u8(d, p + 1);
      // Codes run on from first while glyphs run on from the previous range: a first range of 65
      // with left 2 gives codes 65, 66, 67 to glyphs 1, 2, 3. A code above 255 is not stored but
      // still uses up its glyph.
      for (uint32_t k = 0; k <= left && g < glyphs; ++k, ++g)
        if (first + k < 256) f.encoding[first + k] = static_cast<int32_t>(g);
    }
  } else {
    return;
  }
  // The high bit announces extra codes for glyphs that are already encoded. They are given by SID,
  // resolved through the glyph name, and replace an earlier entry for the same code.
  if (format & 0x80) {
    uint32_t sups = u8(d, p++);
    for (uint32_t i = 0; i < sups; ++i, p += 3) {
      uint32_t code = u8(d, p), sid = u16(d, p + 1);
      auto it = f.by_name.find(f.name_of_sid(sid));
      if (it != f.by_name.end()) f.encoding[code] = static_cast<int32_t>(it->second);
    }
  }
}

}  // namespace

// SIDs below 391 are standard strings and the rest index the font's own strings, so 392 is string
// 1. An SID past them gives an empty name.
std::string CffFont::name_of_sid(uint32_t sid) const {
  if (sid < 391) return fontdata::kCffStandardStrings[sid];
  uint32_t i = sid - 391;
  if (i >= strings.count()) return std::string();
  uint32_t s = strings.offsets[i], e = strings.offsets[i + 1];
  return std::string(reinterpret_cast<const char*>(data.data()) + s, e - s);
}

Result<CffFont> read_cff(ByteView bytes) {
  if (bytes.size() < 4 || bytes[0] != 1) return fail(kDamagedCff);
  CffFont font;
  font.data.assign(bytes.begin(), bytes.end());
  ByteView d(font.data);
  // The third header byte is the header's size, which is where the first INDEX begins. The next
  // three each start at the end of the one before, so a failure in the first three leaves no way
  // on.
  size_t pos = d[2], end = 0;
  CffIndex names, tops;
  if (!read_index(d, pos, names, end)) return fail(kDamagedCff);
  if (!read_index(d, end, tops, end) || tops.count() == 0) return fail(kDamagedCff);
  if (!read_index(d, end, font.strings, end)) return fail(kDamagedCff);
  if (!read_index(d, end, font.global_subrs, end)) font.global_subrs.offsets.clear();
  DictOps top = read_dict(d.subspan(tops.offsets[0], tops.offsets[1] - tops.offsets[0]));
  // A missing entry means Type 2, the kind run_type2 interprets.
  if (auto type = dict_entry(top, 1206, 1); type && (*type)[0] != 2)
    return fail("This font has a CFF program with Type 1 charstrings.");
  const std::vector<double>* cs = dict_entry(top, 17, 1);
  auto cs_at = cs ? offset_of((*cs)[0], d.size()) : std::nullopt;
  if (!cs_at || !read_index(d, *cs_at, font.charstrings, end) || font.charstrings.count() == 0)
    return fail(kDamagedCff);
  font.has_matrix = read_matrix(top, font.matrix);
  uint32_t glyphs = font.charstrings.count();
  // The operator's presence alone marks the font as CID-keyed; its operands are not looked at.
  font.cid_keyed = top.count(1230) > 0;

  if (font.cid_keyed) {
    const std::vector<double>* fda = dict_entry(top, 1236, 1);
    auto fd_at = fda ? offset_of((*fda)[0], d.size()) : std::nullopt;
    CffIndex fd_index;
    // At most 256 entries, because fd_select stores each index in one byte.
    if (fd_at && read_index(d, *fd_at, fd_index, end) && fd_index.count() > 0 && fd_index.count() <= 256) {
      for (uint32_t i = 0; i < fd_index.count(); ++i) {
        DictOps fd = read_dict(d.subspan(fd_index.offsets[i], fd_index.offsets[i + 1] - fd_index.offsets[i]));
        CffPrivate priv;
        priv.has_matrix = read_matrix(fd, priv.matrix);
        TARVIK_TRY(read_private(d, fd, priv));
        font.privates.push_back(std::move(priv));
      }
    }
    // Guarantees that privates[0] exists, which cff_outline relies on as its fallback.
    if (font.privates.empty()) font.privates.emplace_back();
    const std::vector<double>* fds = dict_entry(top, 1237, 1);
    auto fds_at = fds ? offset_of((*fds)[0], d.size()) : std::nullopt;
    if (fds_at) {
      read_fd_select(d, *fds_at, glyphs, font.privates.size(), font.fd_select);
    } else {
      font.fd_select.assign(glyphs, 0);
    }
  } else {
    CffPrivate priv;
    TARVIK_TRY(read_private(d, top, priv));
    font.privates.push_back(std::move(priv));
  }

  const std::vector<double>* charset = dict_entry(top, 15, 1);
  TARVIK_TRY(read_charset(d, charset ? (*charset)[0] : 0, glyphs, font.charset));
  if (font.cid_keyed) {
    for (uint32_t g = 0; g < font.charset.size(); ++g) font.by_cid.emplace(font.charset[g], g);
  } else {
    // emplace does not overwrite, so when two glyphs share a name the lower glyph keeps it. This
    // has to come before read_encoding, which searches by_name.
    for (uint32_t g = 0; g < font.charset.size(); ++g) font.by_name.emplace(font.name_of_sid(font.charset[g]), g);
    const std::vector<double>* encoding = dict_entry(top, 16, 1);
    read_encoding(font, d, encoding ? (*encoding)[0] : 0);
  }
  return font;
}

// A glyph past the charstrings gives an empty outline, not an error. The context points into font,
// so font must stay alive and unchanged during the call.
Result<GlyphOutline> cff_outline(const CffFont& font, uint32_t glyph) {
  if (glyph >= font.charstrings.count()) return GlyphOutline();
  size_t fd = glyph < font.fd_select.size() ? font.fd_select[glyph] : 0;
  const CffPrivate& priv = font.privates[fd < font.privates.size() ? fd : 0];
  Type2Context context;
  context.program = ByteView(font.data);
  context.global_subrs = &font.global_subrs;
  context.local_subrs = &priv.subrs;
  if (!font.cid_keyed) {
    // Supplies the component glyphs of an accented character. Their codes refer to the Standard
    // Encoding whatever encoding the font has, so 65 is looked up as "A" in by_name; a component
    // the font lacks gives an empty outline.
    context.accent = [&font](int code, uint32_t level) -> Result<GlyphOutline> {
      std::string_view name = standard_encoding_name(code);
      auto it = name.empty() ? font.by_name.end() : font.by_name.find(std::string(name));
      if (it == font.by_name.end()) return GlyphOutline();
      uint32_t s = font.charstrings.offsets[it->second], e = font.charstrings.offsets[it->second + 1];
      // This context gets no accent handler of its own, and level is handed on so that the
      // interpreter's nesting count continues instead of restarting at 0.
      Type2Context inner;
      inner.program = ByteView(font.data);
      inner.global_subrs = &font.global_subrs;
      inner.local_subrs = &font.privates[0].subrs;
      return run_type2(ByteView(font.data).subspan(s, e - s), inner, level);
    };
  }
  uint32_t s = font.charstrings.offsets[glyph], e = font.charstrings.offsets[glyph + 1];
  return run_type2(ByteView(font.data).subspan(s, e - s), context, 0);
}

std::string_view standard_encoding_name(int code) {
  // Codes without a name are null in the table, and a string_view must not be built from null.
  if (code < 0 || code > 255 || !fontdata::kStandardEncoding[code]) return {};
  return fontdata::kStandardEncoding[code];
}

}  // namespace tarvik::fontprog
