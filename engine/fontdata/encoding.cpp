/*
 * Builds the table from character code to glyph name for a simple font. simple_font_encoding
 * starts from a named base table, else from what the font program carries, else from
 * StandardEncoding, and then lays the Differences array over it. program_builtin_encoding picks
 * the parser by program kind: glyph lookups for TrueType, a text scan for Type 1, a walk through
 * binary tables for CFF. The Type 1 and CFF parsers return nullopt when they find no usable table,
 * which sends simple_font_encoding to its fallback. An entry without a value means the code has no
 * name.
 */
#include "fontdata/encoding.h"

#include <cmath>
#include <limits>
#include <map>
#include <vector>

#include "fontdata/glyph_names.h"
#include "fontdata/tables.h"
#include "lib/utf8.h"
#include "model/document.h"

namespace tarvik {
namespace {

bool is_ascii_space(char c) { return c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r' || c == ' '; }

// ---- TrueType ----------------------------------------------------------------

Encoding truetype_builtin(ByteView program, const TrueTypeInfo* parsed) {
  // Holds a reading made here, at function scope because parsed may point into it until the
  // return.
  std::optional<TrueTypeInfo> own;
  if (!parsed) {
    own = read_truetype(program);
    if (own) parsed = &*own;
  }
  // The Mac table needs a Mac Roman record and no Microsoft records; an unreadable program
  // therefore gets WinAnsi.
  bool mac = parsed && !parsed->has_microsoft_records && parsed->has_mac_roman_record;
  Encoding enc = encoding_from_table(mac ? fontdata::kMacRomanEncoding : fontdata::kWinAnsiEncoding);
  if (!parsed || !parsed->glyph_names) return enc;
  const auto& names = *parsed->glyph_names;
  for (uint32_t code = 0; code < 256; ++code) {
    // Symbolic fonts map their codes at U+F000 and up, so code 0x41 is looked up as 0xF041 first
    // and as plain 0x41 only if that gives glyph 0.
    uint32_t glyph = truetype_glyph_for(*parsed, 0xF000 + code);
    if (!glyph) glyph = truetype_glyph_for(*parsed, code);
    if (!glyph || glyph >= names.size() || !names[glyph]) continue;
    // A glyph name that yields no text does not displace the base table's name, so the code keeps
    // a name that can still be turned into text.
    if (!glyph_name_to_unicode(*names[glyph]).empty()) enc[code] = *names[glyph];
  }
  return enc;
}

// ---- Type 1 ------------------------------------------------------------------

// The program's first 64 KB are read as text with invalid UTF-8 replaced. Every token
// looked for is ASCII, which the replacement leaves in place (it replaces one byte at a
// time, never an ASCII one), so the scan runs on the raw bytes and only the names it keeps
// are cleaned: a font load no longer copies 64 KB of mostly binary program.
std::optional<Encoding> type1_builtin(ByteView program) {
  std::string_view text = as_chars(program.first(std::min<size_t>(program.size(), 65536)));
  size_t enc_at = text.find("/Encoding");
  if (enc_at != std::string_view::npos) {
    size_t pos = enc_at + 9;
    while (pos < text.size()) {
      size_t next = pos;
      // pos moves only after a character proves to be white space, so it ends on the first
      // character that is not.
      if (!is_unicode_white_space(next_utf8(text, next))) break;
      pos = next;
    }
    if (text.compare(pos, 16, "StandardEncoding") == 0) return encoding_from_table(fontdata::kStandardEncoding);
  }

  Encoding enc;
  bool any = false;
  size_t search = 0;
  for (;;) {
    size_t dup = text.find("dup", search);
    if (dup == std::string_view::npos) break;
    // The search resumes right after this "dup", not where parsing gave up, so a malformed entry
    // cannot swallow the next one: in "dup65 /A put dup 66/B put" the second entry is still found.
    search = dup + 3;
    size_t p = dup + 3;
    size_t n = text.size();
    if (p >= n || !is_ascii_space(text[p])) continue;
    while (p < n && is_ascii_space(text[p])) ++p;
    if (p >= n || text[p] < '0' || text[p] > '9') continue;
    uint64_t code = 0;
    while (p < n && text[p] >= '0' && text[p] <= '9') {
      // Growth stops once the value reaches 1000000, while the remaining digits are still
      // consumed. A very long number thus cannot wrap round into 0-255.
      if (code < 1000000) code = code * 10 + static_cast<uint64_t>(text[p] - '0');
      ++p;
    }
    while (p < n && is_ascii_space(text[p])) ++p;
    if (p >= n || text[p] != '/') continue;
    size_t name_start = ++p;
    while (p < n && text[p] != '\t' && text[p] != '\n' && text[p] != '\f' && text[p] != '\r' && text[p] != ' ' &&
           text[p] != '/') {
      ++p;
    }
    size_t name_end = p;
    // A name that ended at a slash or at the end of the text is rejected here, as in "dup 70 /F/G
    // put".
    if (p >= n || !is_ascii_space(text[p])) continue;
    while (p < n && is_ascii_space(text[p])) ++p;
    if (text.compare(p, 3, "put") != 0) continue;
    // A larger code is parsed but not stored, and does not count as a find: a program with only
    // such entries returns nullopt. A repeated code takes the later name.
    if (code < 256) {
      enc[code] = sanitize_utf8(text.substr(name_start, name_end - name_start));
      any = true;
    }
    search = p + 3;
  }
  if (!any) return std::nullopt;
  return enc;
}

// ---- CFF ---------------------------------------------------------------------

struct Reader {
  ByteView d;
  bool u8(size_t pos, uint32_t& out) const {
    if (pos >= d.size()) return false;
    out = d[pos];
    return true;
  }
  bool u16(size_t pos, uint32_t& out) const {
    // Subtracting from the size, rather than adding to pos, keeps the check right for a pos near
    // the top of size_t.
    if (pos >= d.size() || d.size() - pos < 2) return false;
    out = static_cast<uint32_t>(d[pos]) << 8 | d[pos + 1];
    return true;
  }
};

struct Index {
  size_t count = 0;
  std::vector<std::pair<size_t, size_t>> entries;  // absolute [start, end)
  size_t end = 0;                                  // first byte after the INDEX
};

// Layout: two-byte count, offset size, count + 1 offsets, data. With count 1 at pos 4, offset size
// 1 and offsets 1 and 2, data_at is 9, the entry is [9, 10) and end is 10, where the next INDEX
// starts.
std::optional<Index> read_index(const Reader& r, size_t pos) {
  Index idx;
  uint32_t count;
  if (!r.u16(pos, count)) return std::nullopt;
  // An empty INDEX is the count alone, with no offset size or offsets after it.
  if (count == 0) {
    idx.end = pos + 2;
    return idx;
  }
  uint32_t off_size;
  if (!r.u8(pos + 2, off_size) || off_size < 1 || off_size > 4) return std::nullopt;
  size_t offsets_at = pos + 3;
  size_t data_at = offsets_at + (size_t{count} + 1) * off_size;
  // The loop below indexes the bytes unchecked, so the whole offset array must fit first.
  if (data_at > r.d.size()) return std::nullopt;
  std::vector<uint64_t> offsets(size_t{count} + 1);
  for (size_t i = 0; i <= count; ++i) {
    uint64_t v = 0;
    for (uint32_t k = 0; k < off_size; ++k) v = v << 8 | r.d[offsets_at + i * off_size + k];
    // Offsets may not decrease. Together with the check of the last one against the program size,
    // this keeps every entry inside the program with start <= end.
    if (i > 0 && v < offsets[i - 1]) return std::nullopt;
    offsets[i] = v;
  }
  // Offsets count from the byte before the data.
  auto at = [&](uint64_t off) -> uint64_t { return uint64_t{data_at} - 1 + off; };
  if (at(offsets[count]) > r.d.size()) return std::nullopt;
  idx.count = count;
  for (size_t i = 0; i < count; ++i)
    idx.entries.emplace_back(static_cast<size_t>(at(offsets[i])), static_cast<size_t>(at(offsets[i + 1])));
  idx.end = static_cast<size_t>(at(offsets[count]));
  return idx;
}

// Each byte holds two characters, high half first, up to a nibble of 15: 0x1A 0x5F reads as "1.5".
// pos is left after the last byte used, and text that is no number gives 0.
double read_real_nibbles(ByteView d, size_t& pos) {
  std::string text;
  bool done = false;
  while (!done && pos < d.size()) {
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
  return end == text.c_str() ? 0 : v;
}

// Operator number to its operands; a repeated operator replaces the earlier operands.
std::map<uint32_t, std::vector<double>> read_top_dict(ByteView d) {
  // Operands come before their operator, so they collect until one arrives. Data cut off in the
  // middle of an item ends the loop and keeps the operators already read.
  std::map<uint32_t, std::vector<double>> ops;
  std::vector<double> operands;
  size_t pos = 0;
  while (pos < d.size()) {
    uint8_t b0 = d[pos];
    if (b0 <= 21) {
      uint32_t op = b0;
      ++pos;
      if (b0 == 12) {
        if (pos >= d.size()) break;
        // Two-byte operators get keys from 1200 up, clear of the one-byte ones: 12 30 becomes
        // 1230.
        op = 1200 + d[pos++];
      }
      ops[op] = std::move(operands);
      operands.clear();
    } else if (b0 == 28) {
      if (d.size() - pos < 3) break;
      operands.push_back(static_cast<int16_t>(d[pos + 1] << 8 | d[pos + 2]));
      pos += 3;
    } else if (b0 == 29) {
      if (d.size() - pos < 5) break;
      uint32_t v = static_cast<uint32_t>(d[pos + 1]) << 24 | static_cast<uint32_t>(d[pos + 2]) << 16 |
                   static_cast<uint32_t>(d[pos + 3]) << 8 | d[pos + 4];
      operands.push_back(static_cast<int32_t>(v));
      pos += 5;
    } else if (b0 == 30) {
      ++pos;
      operands.push_back(read_real_nibbles(d, pos));
    } else if (b0 >= 32 && b0 <= 246) {
      // One byte covers -107 (32) to 107 (246).
      operands.push_back(static_cast<int>(b0) - 139);
      ++pos;
    } else if ((b0 >= 247 && b0 <= 250) || (b0 >= 22 && b0 <= 27) || b0 == 31) {
      if (d.size() - pos < 2) break;
      operands.push_back((static_cast<int>(b0) - 247) * 256 + d[pos + 1] + 108);
      pos += 2;
    } else if (b0 >= 251 && b0 <= 254) {
      if (d.size() - pos < 2) break;
      // Mirrors the positive two-byte form: 251 0 is -108 and 254 255 is -1131.
      operands.push_back(-(static_cast<int>(b0) - 251) * 256 - d[pos + 1] - 108);
      pos += 2;
    } else {
      ++pos;  // 255
    }
  }
  return ops;
}

uint64_t saturating_offset(const std::map<uint32_t, std::vector<double>>& ops, uint32_t op) {
  auto it = ops.find(op);
  if (it == ops.end() || it->second.empty()) return 0;
  double v = it->second[0];
  // Written as a negation so that NaN gives 0 too, as a missing or negative operand does.
  if (!(v > 0)) return 0;
  // Converting a double that does not fit is undefined, so it becomes the maximum, which the
  // callers' bounds checks then reject.
  if (v >= 18446744073709551615.0) return std::numeric_limits<uint64_t>::max();
  return static_cast<uint64_t>(v);
}

std::optional<Encoding> cff_builtin(ByteView program) {
  Reader r{program};
  uint32_t header_size;
  if (!r.u8(2, header_size)) return std::nullopt;
  // The Name, Top DICT and String INDEXes follow one another, so each can only be located from the
  // end of the one before.
  auto names = read_index(r, header_size);
  if (!names) return std::nullopt;
  auto top = read_index(r, names->end);
  if (!top || top->count == 0) return std::nullopt;
  auto strings = read_index(r, top->end);
  if (!strings) return std::nullopt;

  auto [top_start, top_end] = top->entries[0];
  auto ops = read_top_dict(program.subspan(top_start, top_end - top_start));
  // Operator 12 30 marks a CID-keyed font, which has no code-to-name table of this kind.
  if (ops.count(1230)) return std::nullopt;
  uint64_t encoding_at = saturating_offset(ops, 16);
  uint64_t charset_at = saturating_offset(ops, 15);
  // Must precede the next test: the expert encoding needs neither charset nor CharStrings. Offset
  // 0, also the result of a missing operator, returns nullopt, and simple_font_encoding then uses
  // StandardEncoding.
  if (encoding_at == 1) return encoding_from_table(fontdata::kExpertEncoding);
  if (encoding_at == 0 || charset_at == 1 || charset_at == 2 || !ops.count(17)) return std::nullopt;

  uint64_t charstrings_at = saturating_offset(ops, 17);
  if (charstrings_at >= program.size()) return std::nullopt;
  auto charstrings = read_index(r, static_cast<size_t>(charstrings_at));
  if (!charstrings) return std::nullopt;
  // The CharStrings are read only for the number of glyphs, which the charset does not state
  // itself.
  size_t glyphs = charstrings->count;

  std::vector<uint32_t> sids;
  if (charset_at == 0) {
    for (size_t g = 0; g < glyphs; ++g) sids.push_back(static_cast<uint32_t>(g));
  } else {
    if (charset_at >= program.size()) return std::nullopt;
    size_t pos = static_cast<size_t>(charset_at);
    uint32_t format;
    if (!r.u8(pos++, format)) return std::nullopt;
    // The charset leaves out glyph 0, so its entry is added by hand and the listed ones start at
    // glyph 1.
    if (glyphs > 0) sids.push_back(0);
    if (format == 0) {
      for (size_t g = 1; g < glyphs; ++g, pos += 2) {
        uint32_t sid;
        if (!r.u16(pos, sid)) return std::nullopt;
        sids.push_back(sid);
      }
    } else {
      while (sids.size() < glyphs) {
        uint32_t first, left;
        if (!r.u16(pos, first)) return std::nullopt;
        bool ok = format == 1 ? r.u8(pos + 2, left) : r.u16(pos + 2, left);
        if (!ok) return std::nullopt;
        pos += format == 1 ? 3 : 4;
        // A range covers first and the left SIDs after it: 34 with left 2 names glyphs 1-3 as 34,
        // 35, 36. Each range adds at least one SID, so the outer loop ends, and any excess beyond
        // the glyph count is dropped.
        for (uint32_t k = 0; k <= left && sids.size() < glyphs; ++k) sids.push_back(first + k);
      }
    }
  }

  auto sid_name = [&](uint32_t sid) -> std::optional<std::string> {
    if (sid <= 390) return std::string(fontdata::kCffStandardStrings[sid]);
    // SIDs 0-390 are the standard strings, so 391 is item 0 of the font's own String INDEX. A SID
    // past its end leaves the code without a name.
    size_t i = sid - 391;
    if (i < strings->entries.size()) {
      auto [s, e] = strings->entries[i];
      return sanitize_utf8(as_chars(program.subspan(s, e - s)));
    }
    return std::nullopt;
  };

  if (encoding_at >= program.size()) return std::nullopt;
  size_t pos = static_cast<size_t>(encoding_at);
  uint32_t format_byte;
  if (!r.u8(pos++, format_byte)) return std::nullopt;
  Encoding enc;
  auto assign = [&](uint32_t code, size_t gid) {
    if (code < 256 && gid < sids.size()) enc[code] = sid_name(sids[gid]);
  };
  uint32_t count;
  if (!r.u8(pos++, count)) return std::nullopt;
  // The low seven bits select the format; the top bit announces supplements after the main table,
  // so both cases must leave pos just past their data.
  switch (format_byte & 0x7F) {
    case 0:
      for (uint32_t i = 0; i < count; ++i) {
        uint32_t code;
        if (!r.u8(pos++, code)) return std::nullopt;
        assign(code, i + 1);
      }
      break;
    case 1: {
      size_t gid = 1;
      for (uint32_t i = 0; i < count; ++i, pos += 2) {
        uint32_t first, left;
        if (!r.u8(pos, first) || !r.u8(pos + 1, left)) return std::nullopt;
        // gid runs on across ranges and advances even for codes above 255 that assign drops, which
        // keeps later ranges aligned with their glyphs. First 0x30 with left 2 gives codes
        // 0x30-0x32 to glyphs 1-3.
        for (uint32_t k = 0; k <= left; ++k) assign(first + k, gid++);
      }
      break;
    }
    default: return std::nullopt;
  }
  if (format_byte & 0x80) {
    uint32_t supplements;
    if (!r.u8(pos++, supplements)) return std::nullopt;
    for (uint32_t i = 0; i < supplements; ++i, pos += 3) {
      uint32_t code, sid;
      if (!r.u8(pos, code) || !r.u16(pos + 1, sid)) return std::nullopt;
      // Supplements name a SID directly, not a glyph, and replace what the main table gave. The
      // code is one byte, so the index stays in range.
      enc[code] = sid_name(sid);
    }
  }
  return enc;
}

}  // namespace

Encoding encoding_from_table(const char* const table[256]) {
  Encoding enc;
  for (size_t i = 0; i < 256; ++i) {
    if (table[i]) enc[i] = std::string(table[i]);
  }
  return enc;
}

const char* const* base_encoding_by_name(std::string_view name) {
  if (name == "StandardEncoding") return fontdata::kStandardEncoding;
  if (name == "MacRomanEncoding") return fontdata::kMacRomanEncoding;
  if (name == "WinAnsiEncoding") return fontdata::kWinAnsiEncoding;
  return nullptr;
}

// standard_name matters only when there is no embedded program; otherwise the program alone
// decides.
std::optional<Encoding> program_builtin_encoding(FontProgramKind kind, ByteView program, std::string_view standard_name,
                                                 const TrueTypeInfo* parsed) {
  switch (kind) {
    case FontProgramKind::TrueType: return truetype_builtin(program, parsed);
    case FontProgramKind::Type1: return type1_builtin(program);
    case FontProgramKind::Compact: return cff_builtin(program);
    case FontProgramKind::None:
      if (standard_name == "ZapfDingbats") return encoding_from_table(fontdata::kZapfDingbatsEncoding);
      if (standard_name == "Symbol") return encoding_from_table(fontdata::kSymbolEncoding);
      return std::nullopt;
  }
  return std::nullopt;
}

Encoding simple_font_encoding(const ObjectTable& objects, const Dict& font, FontProgramKind kind, ByteView program,
                              std::string_view standard_name, const TrueTypeInfo* parsed) {
  const PDFObject& value = dict_get(objects, font, "Encoding");
  const char* const* base = nullptr;
  const Dict* enc_dict = value.entries();
  if (value.is_name()) {
    base = base_encoding_by_name(value.name_bytes());
  } else if (enc_dict) {
    if (auto name = dict_get_name(objects, *enc_dict, "BaseEncoding")) base = base_encoding_by_name(*name);
  }
  Encoding enc;
  // An unknown base name leaves base null, just like a missing one, so MacExpertEncoding falls
  // through to the built-in table.
  if (base) {
    enc = encoding_from_table(base);
  } else if (auto builtin = program_builtin_encoding(kind, program, standard_name, parsed)) {
    enc = std::move(*builtin);
  } else {
    enc = encoding_from_table(fontdata::kStandardEncoding);
  }
  if (!enc_dict) return enc;
  const PDFObject& differences = dict_get(objects, *enc_dict, "Differences");
  if (!differences.is_array()) return enc;
  // A number sets the code and each name takes the current code, then advances it: 32 /space
  // /exclam fills 32 and 33. Elements of other types are skipped without advancing.
  int64_t code = 0;
  for (const PDFObject& item : differences.array_items()) {
    const PDFObject& element = resolve(objects, item);
    if (element.is_integer()) {
      code = element.int_value();
    } else if (element.is_real()) {
      code = truncate_to_i64(element.real_value());
    } else if (element.is_name()) {
      // Names outside 0-255 are dropped but still counted, so after -1 the second name lands on
      // code 0.
      if (code >= 0 && code <= 255) enc[static_cast<size_t>(code)] = element.name_bytes();
      // Stops at the maximum because signed overflow is undefined.
      if (code < std::numeric_limits<int64_t>::max()) ++code;
    }
  }
  return enc;
}

}  // namespace tarvik
