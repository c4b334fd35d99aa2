/*
 * Reads ToUnicode CMaps and CID-to-glyph maps out of a PDF under strict limits, and writes both
 * again cut down to a given set of codes. CMap bytes pass the stream checks and decoding, become
 * tokens, and then go through one pass that fills a UnicodeMap. Refusal is whole: a bad token,
 * section or number gives a coded failure and no partial map. check_font_maps runs both readers
 * over the document's fonts and keeps only the outcome. The running total of decoded bytes is
 * shared between maps and owned by the caller.
 */
#include "redaction/font_maps.h"

#include <algorithm>

#include "content_lexer/content_walker.h"
#include "filters/filters.h"
#include "fontdata/truetype.h"
#include "lib/utf8.h"

namespace tarvik::redaction {
namespace {

CodedFailure map_unsafe() { return CodedFailure(FailureCode::Unsupported, kUnicodeMapUnsafe); }
CodedFailure cid_unsafe() { return CodedFailure(FailureCode::Unsupported, kCidMapUnsafe); }

// The kind decides which field counts: number is set for Number alone. Square and curly brackets
// both become Open or Close, so the parser cannot tell them apart.
struct MapToken {
  enum Kind { Word, Name, Number, Hex, String, Open, Close, DictOpen, DictClose } kind = Word;
  std::string text;  // Hex: the bytes
  double number = 0;
};

bool space(uint8_t c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == 0; }
bool delimiter(uint8_t c) {
  return c == '(' || c == ')' || c == '<' || c == '>' || c == '[' || c == ']' || c == '{' || c == '}' || c == '/' ||
         c == '%';
}
int hexval(uint8_t c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The tokens of a CMap; false on a malformed token.
bool tokens(ByteView b, std::vector<MapToken>& out) {
  size_t i = 0;
  while (i < b.size()) {
    uint8_t c = b[i];
    if (space(c)) {
      ++i;
      continue;
    }
    if (c == '%') {
      while (i < b.size() && b[i] != '\n' && b[i] != '\r') ++i;
      continue;
    }
    MapToken t;
    // The doubled brackets are tested first; otherwise << would start a hex string and fail on its
    // second character.
    if (c == '<' && i + 1 < b.size() && b[i + 1] == '<') {
      t.kind = MapToken::DictOpen;
      i += 2;
    } else if (c == '>' && i + 1 < b.size() && b[i + 1] == '>') {
      t.kind = MapToken::DictClose;
      i += 2;
    } else if (c == '<') {
      t.kind = MapToken::Hex;
      ++i;
      // Holds the first digit of a byte until its partner arrives; -1 means none is waiting.
      // Whitespace is skipped, so <00 41> gives the bytes 00 and 41, while <004> ends with a digit
      // waiting and is refused.
      int high = -1;
      for (;; ++i) {
        if (i >= b.size()) return false;
        if (b[i] == '>') break;
        if (space(b[i])) continue;
        int v = hexval(b[i]);
        if (v < 0) return false;
        if (high < 0) {
          high = v;
        } else {
          t.text.push_back(char(high * 16 + v));
          high = -1;
        }
      }
      if (high >= 0) return false;  // an odd number of digits
      ++i;
    } else if (c == '(') {
      t.kind = MapToken::String;
      int depth = 1;
      ++i;
      while (i < b.size() && depth > 0) {
        // A backslash and the byte after it are stepped over together, so an escaped parenthesis
        // leaves the depth alone. If the step passes the end, the depth is still positive and the
        // token is refused.
        if (b[i] == '\\') {
          i += 2;
          continue;
        }
        if (b[i] == '(') ++depth;
        if (b[i] == ')' && --depth == 0) break;
        t.text.push_back(char(b[i++]));
      }
      if (depth > 0) return false;
      ++i;
    } else if (c == '[' || c == '{') {
      t.kind = MapToken::Open;
      ++i;
    } else if (c == ']' || c == '}') {
      t.kind = MapToken::Close;
      ++i;
    } else if (c == ')' || c == '>') {
      return false;
    } else {
      if (c == '/') {
        t.kind = MapToken::Name;
        ++i;
      }
      size_t s = i;
      while (i < b.size() && !space(b[i]) && !delimiter(b[i])) ++i;
      t.text.assign(reinterpret_cast<const char*>(b.data()) + s, i - s);
      if (t.kind == MapToken::Word && !t.text.empty()) {
        char* end = nullptr;
        double v = std::strtod(t.text.c_str(), &end);
        // strtod also accepts words such as inf and nan, so the first character must look numeric.
        // The end check makes sure the whole word was used: 12 is a Number, 12a stays a Word.
        bool numeric =
            (t.text[0] >= '0' && t.text[0] <= '9') || t.text[0] == '-' || t.text[0] == '+' || t.text[0] == '.';
        if (numeric && end && *end == 0) {
          t.kind = MapToken::Number;
          t.number = v;
        }
      }
      if (t.kind == MapToken::Word && t.text.empty()) return false;
    }
    out.push_back(std::move(t));
  }
  return true;
}

// Big-endian value of one to four bytes, a length the callers check first. The cast keeps a byte
// such as E9 from being sign-extended over the higher bits where char is signed.
uint32_t code_value(const std::string& bytes) {
  uint32_t v = 0;
  for (char c : bytes) v = (v << 8) | uint8_t(c);
  return v;
}

// Accepts 1 to 32 big-endian units whose surrogates come in pairs: D835 DC00 passes, while D835
// alone or a low surrogate without a high one before it fails.
bool valid_utf16(const std::string& bytes) {
  if (bytes.empty() || bytes.size() > 64 || bytes.size() % 2) return false;
  for (size_t i = 0; i < bytes.size(); i += 2) {
    uint32_t u = (uint32_t(uint8_t(bytes[i])) << 8) | uint8_t(bytes[i + 1]);
    if (u >= 0xD800 && u <= 0xDBFF) {
      if (i + 3 >= bytes.size()) return false;
      uint32_t v = (uint32_t(uint8_t(bytes[i + 2])) << 8) | uint8_t(bytes[i + 3]);
      if (v < 0xDC00 || v > 0xDFFF) return false;
      i += 2;
    } else if (u >= 0xDC00 && u <= 0xDFFF) {
      return false;
    }
  }
  return true;
}

// The destination of a range's n-th code: the last bytes counted up.
std::optional<std::string> advance(std::string dest, uint32_t n) {
  // Adds n to the destination as one big-endian number, carrying leftwards: 00 FF plus 1 becomes
  // 01 00. The result is validated again because counting can break a pair; D835 DFFF plus 1 would
  // be D835 E000, which has no low surrogate.
  uint64_t carry = n;
  for (size_t i = dest.size(); i-- > 0 && carry;) {
    uint64_t v = uint8_t(dest[i]) + carry;
    dest[i] = char(v & 255);
    carry = v >> 8;
  }
  if (carry || !valid_utf16(dest)) return std::nullopt;
  return dest;
}

// Writes the low length bytes, highest first, so 0x41 with length 2 gives 0041. The leading zeros
// matter because the parser takes a code's length from its digits.
std::string hex(uint32_t value, uint32_t length, bool upper) {
  const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  std::string out;
  for (uint32_t i = length; i-- > 0;) {
    uint8_t b = uint8_t(value >> (8 * i));
    out.push_back(digits[b >> 4]);
    out.push_back(digits[b & 15]);
  }
  return out;
}

std::string hex_bytes(const std::string& bytes, bool upper) {
  std::string out;
  for (char c : bytes) out += hex(uint8_t(c), 1, upper);
  return out;
}

bool one_of(const std::string& w, std::initializer_list<const char*> list) {
  for (const char* x : list)
    if (w == x) return true;
  return false;
}

}  // namespace

// Between sections only a short list of operators is accepted; a section is checked up to its end
// word and then skipped as a unit. Entries of cid and notdef sections are validated but do not
// reach the result.
CodedResult<UnicodeMap> parse_unicode_map(ByteView text) {
  std::vector<MapToken> toks;
  if (!tokens(text, toks)) return fail(map_unsafe());
  UnicodeMap map;
  std::map<MapCode, bool> from_range;    // whether a mapping came from a multi-code range
  std::map<uint32_t, uint32_t> lengths;  // code value to its length
  size_t operators = 0, mappings = 0;
  // Records one mapping unless it conflicts. A code value may have only one byte length, so <41>
  // and <0041> cannot both be mapped. A repeated code is accepted only when both mappings come
  // from multi-code ranges, and the later one wins: 01-05 to 0041, then 03-08 to 0061, leaves code
  // 3 at 0061.
  auto add = [&](uint32_t length, uint32_t code, std::string dest, bool range) -> bool {
    if (++mappings > kMapMappings) return false;
    auto known = lengths.find(code);
    if (known != lengths.end() && known->second != length) return false;
    lengths[code] = length;
    MapCode key{length, code};
    auto it = from_range.find(key);
    if (it != from_range.end() && !(it->second && range)) return false;
    from_range[key] = range;
    map.pairs[key] = std::move(dest);
    return true;
  };
  for (size_t i = 0; i < toks.size(); ++i) {
    const MapToken& t = toks[i];
    // Looked for before names are skipped, because here the inheritance key is a name. The
    // lower-case usecmap operator is refused further down, as it is not in the accepted list.
    if (t.kind == MapToken::Name && t.text == "UseCMap") return fail(map_unsafe());
    if (t.kind != MapToken::Word) continue;
    if (++operators > kMapOperators) return fail(map_unsafe());
    const std::string& w = t.text;
    bool section = w.size() > 5 && w.compare(0, 5, "begin") == 0 && w != "begincmap";
    if (section) {
      // The token before a section must be a whole number from 0 to kMapSectionCount. The bound
      // comes before the cast, so a huge number does not reach it.
      if (i == 0 || toks[i - 1].kind != MapToken::Number || toks[i - 1].number < 0 ||
          toks[i - 1].number > double(kMapSectionCount) || toks[i - 1].number != double(int64_t(toks[i - 1].number)))
        return fail(map_unsafe());
      std::string end = "end" + w.substr(5);
      size_t j = i + 1;
      std::vector<const MapToken*> items;
      for (; j < toks.size() && !(toks[j].kind == MapToken::Word && toks[j].text == end); ++j) {
        // This also catches a missing end word: the next operator, such as endcmap, is refused
        // here before the tokens run out.
        if (toks[j].kind == MapToken::Word) return fail(map_unsafe());
        items.push_back(&toks[j]);
      }
      if (j >= toks.size()) return fail(map_unsafe());
      auto is_code = [](const MapToken* m) {
        return m->kind == MapToken::Hex && !m->text.empty() && m->text.size() <= 4;
      };
      // Counts the items consumed. The branches advance it by whole entries, and the comparison
      // after them refuses a remainder, such as a third hex string in a bfchar section.
      size_t k = 0;
      if (w == "begincodespacerange") {
        for (; k + 1 < items.size(); k += 2) {
          if (!is_code(items[k]) || !is_code(items[k + 1]) || items[k]->text.size() != items[k + 1]->text.size())
            return fail(map_unsafe());
          CodespaceRange r{uint32_t(items[k]->text.size()), code_value(items[k]->text), code_value(items[k + 1]->text)};
          if (r.low > r.high || map.codespace.size() >= kMapCodespaceRanges) return fail(map_unsafe());
          map.codespace.push_back(r);
        }
      } else if (w == "beginbfchar") {
        for (; k + 1 < items.size(); k += 2) {
          if (!is_code(items[k]) || items[k + 1]->kind != MapToken::Hex || !valid_utf16(items[k + 1]->text))
            return fail(map_unsafe());
          if (!add(uint32_t(items[k]->text.size()), code_value(items[k]->text), items[k + 1]->text, false))
            return fail(map_unsafe());
        }
      } else if (w == "beginbfrange") {
        while (k + 2 < items.size()) {
          const MapToken* lo = items[k];
          const MapToken* hi = items[k + 1];
          if (!is_code(lo) || !is_code(hi) || lo->text.size() != hi->text.size()) return fail(map_unsafe());
          uint32_t a = code_value(lo->text), b = code_value(hi->text);
          // Bounds the span before the loops run: 000000 to 0186A0 differs by 100000 and is
          // refused, 99999 is the largest accepted. Testing a > b first keeps the subtraction from
          // wrapping.
          if (a > b || b - a >= kMapRangeCodes) return fail(map_unsafe());
          uint32_t length = uint32_t(lo->text.size());
          bool multi = b > a;
          if (items[k + 2]->kind == MapToken::Hex) {
            if (!valid_utf16(items[k + 2]->text)) return fail(map_unsafe());
            for (uint32_t c = a; c <= b; ++c) {
              // A single destination is counted up by the distance from the low end: 61-63 to 0061
              // gives 0061, 0062 and 0063.
              auto dest = advance(items[k + 2]->text, c - a);
              if (!dest || !add(length, c, std::move(*dest), multi)) return fail(map_unsafe());
            }
            k += 3;
          } else if (items[k + 2]->kind == MapToken::Open) {
            size_t m = k + 3;
            // An array must hold exactly one hex string per code, b - a + 1 in all, before its
            // closing bracket.
            for (uint32_t c = a; c <= b; ++c, ++m) {
              if (m >= items.size() || items[m]->kind != MapToken::Hex || !valid_utf16(items[m]->text))
                return fail(map_unsafe());
              if (!add(length, c, items[m]->text, multi)) return fail(map_unsafe());
            }
            if (m >= items.size() || items[m]->kind != MapToken::Close) return fail(map_unsafe());
            k = m + 1;
          } else {
            return fail(map_unsafe());
          }
        }
      } else if (w == "begincidrange" || w == "beginnotdefrange") {
        for (; k + 2 < items.size(); k += 3) {
          if (!is_code(items[k]) || !is_code(items[k + 1]) || items[k]->text.size() != items[k + 1]->text.size() ||
              items[k + 2]->kind != MapToken::Number || code_value(items[k]->text) > code_value(items[k + 1]->text))
            return fail(map_unsafe());
        }
      } else if (w == "begincidchar" || w == "beginnotdefchar") {
        for (; k + 1 < items.size(); k += 2)
          if (!is_code(items[k]) || items[k + 1]->kind != MapToken::Number) return fail(map_unsafe());
      } else {
        return fail(map_unsafe());
      }
      if (k != items.size()) return fail(map_unsafe());
      i = j;
      continue;
    }
    // Must come before the general list, where def is accepted without a look at its operands.
    if (w == "def" && i >= 2 && toks[i - 2].kind == MapToken::Name && toks[i - 2].text == "WMode") {
      if (toks[i - 1].kind != MapToken::Number || (toks[i - 1].number != 0 && toks[i - 1].number != 1))
        return fail(map_unsafe());
      map.wmode = int(toks[i - 1].number);
      continue;
    }
    if (!one_of(w, {"begincmap", "endcmap", "begin", "end", "def", "dict", "findresource", "defineresource", "pop",
                    "currentdict", "CMapName", "dup", "exch"}))
      return fail(map_unsafe());
  }
  return map;
}

// Another Type, an inherited map or decode parameters are refused before decoding; for the last
// two the presence of the key is enough.
CodedResult<UnicodeMap> read_unicode_map_stream(const PDFDocument& doc, const PDFObject& stream,
                                                uint64_t& decoded_total) {
  if (!stream.is_stream()) return fail(map_unsafe());
  const Dict& d = stream.stream_value().dict;
  const PDFObject& type = dict_get(doc.objects, d, "Type");
  if (!(type.is_null() || type.is_name("CMap")) || dict_lookup(d, "UseCMap") || dict_lookup(d, "DecodeParms") ||
      dict_lookup(d, "DP"))
    return fail(map_unsafe());
  ByteView stored = stream.stream_value().data.bytes();
  const PDFObject& length = dict_get(doc.objects, d, "Length");
  if (!length.is_integer() || length.int_value() < 0 || uint64_t(length.int_value()) != stored.size())
    return fail(map_unsafe());
  auto decoded = decode_stream(stored, d, doc);
  if (!decoded.ok() || decoded->size() > kMapDecodedBytes) return fail(map_unsafe());
  // The total allows two streams of the largest single size; after those, one more byte fails.
  decoded_total += decoded->size();
  if (decoded_total > kMapDecodedTotal) return fail(map_unsafe());
  return parse_unicode_map(ByteView(*decoded));
}

// In a map whose codes are all two bytes long, 65 becomes {2, 65}. With no pairs, or with mixed
// lengths, one byte is used.
std::set<MapCode> adapt_simple_codes(const UnicodeMap& map, const std::set<uint32_t>& codes) {
  std::set<uint32_t> lengths;
  for (const auto& [code, dest] : map.pairs) lengths.insert(code.first);
  uint32_t length = lengths.size() == 1 ? *lengths.begin() : 1;
  std::set<MapCode> out;
  for (uint32_t c : codes) out.insert(MapCode{length, c});
  return out;
}

// Tests each used code's destination on its own and refuses the map at the first match. Used codes
// without a mapping are passed over.
CodedStatus check_retained_pairs(const UnicodeMap& map, const std::set<MapCode>& used, const RemovedText& record) {
  for (const MapCode& c : used) {
    auto it = map.pairs.find(c);
    if (it == map.pairs.end()) continue;
    const std::string& dest = it->second;
    std::string text = utf16_to_utf8(reinterpret_cast<const uint8_t*>(dest.data()), dest.size(), true);
    if (record.text_test(text, false)) return fail(map_unsafe());
  }
  return {};
}

std::string write_unicode_map(const UnicodeMap& map, const std::set<MapCode>& used, bool composite, bool planned) {
  std::vector<std::pair<MapCode, const std::string*>> kept;
  for (const MapCode& c : used) {
    auto it = map.pairs.find(c);
    if (it != map.pairs.end()) kept.emplace_back(c, &it->second);
  }
  std::sort(kept.begin(), kept.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  bool upper = !planned;
  std::string out =
      "/CIDInit /ProcSet findresource begin\n12 dict begin\nbegincmap\n"
      "/CIDSystemInfo << /Registry (Adobe) /Ordering (UCS) /Supplement 0 >> def\n"
      "/CMapName /QuenlowUnicodeMap def\n/CMapType 2 def\n";
  if (planned) {
    out += "/WMode ";
    out += std::to_string(map.wmode);
    out += " def\n";
  }
  // A planned rebuild takes one full range per byte length among the kept codes, so two-byte codes
  // give 0000 to ffff; with nothing kept it falls back to the parsed ranges. If there is still
  // none, or the rebuild is plain, one range follows the font kind.
  std::vector<CodespaceRange> ranges;
  if (planned) {
    std::set<uint32_t> lengths;
    for (const auto& k : kept) lengths.insert(k.first.first);
    // Four bytes are a separate case because shifting a 32-bit value by 32 is undefined.
    for (uint32_t l : lengths) ranges.push_back(CodespaceRange{l, 0, l >= 4 ? 0xFFFFFFFFu : (1u << (8 * l)) - 1});
    if (ranges.empty()) ranges = map.codespace;
  }
  if (ranges.empty()) ranges.push_back(composite ? CodespaceRange{2, 0, 0xFFFF} : CodespaceRange{1, 0, 0xFF});
  out += std::to_string(ranges.size());
  out += " begincodespacerange\n";
  for (const CodespaceRange& r : ranges) {
    out.push_back('<');
    out += hex(r.low, r.length, upper);
    out += "> <";
    out += hex(r.high, r.length, upper);
    out += ">\n";
  }
  out += "endcodespacerange\n";
  // Sections hold at most 100 entries: 256 codes give 100, 100 and 56.
  for (size_t i = 0; i < kept.size(); i += 100) {
    size_t n = std::min<size_t>(100, kept.size() - i);
    out += std::to_string(n);
    out += " beginbfchar\n";
    for (size_t k = i; k < i + n; ++k) {
      out.push_back('<');
      out += hex(kept[k].first.second, kept[k].first.first, upper);
      out += "> <";
      out += hex_bytes(*kept[k].second, upper);
      out += ">\n";
    }
    out += "endbfchar\n";
  }
  out += "endcmap\nCMapName currentdict /CMap defineresource pop\nend end\n";
  return out;
}

CodedResult<std::vector<uint16_t>> read_cid_to_gid_map(const PDFDocument& doc, const PDFObject& stream,
                                                       uint32_t glyph_count) {
  if (!stream.is_stream() || glyph_count < 1 || glyph_count > 65536) return fail(cid_unsafe());
  const Dict& d = stream.stream_value().dict;
  if (!dict_get(doc.objects, d, "Length").is_number() || dict_lookup(d, "DecodeParms") || dict_lookup(d, "DP"))
    return fail(cid_unsafe());
  auto decoded = decode_stream(stream.stream_value().data.bytes(), d, doc);
  if (!decoded.ok() || decoded->size() % 2 || decoded->size() > kCidMapBytes) return fail(cid_unsafe());
  std::vector<uint16_t> map(decoded->size() / 2);
  for (size_t i = 0; i < map.size(); ++i) {
    map[i] = uint16_t(((*decoded)[2 * i] << 8) | (*decoded)[2 * i + 1]);
    if (map[i] >= glyph_count) return fail(cid_unsafe());
  }
  return map;
}

Bytes write_cid_to_gid_map(const std::vector<uint16_t>& map, const std::set<uint32_t>& cids) {
  if (cids.empty()) return Bytes();
  // The set is sorted, so its last element fixes the output size. Keeping CID 2 of the map 0, 5,
  // 3, 9 gives the bytes 0 0 0 0 0 3; a kept CID past the end of the map is written as 0.
  uint32_t last = *cids.rbegin();
  Bytes out(size_t(last + 1) * 2, 0);
  for (uint32_t cid : cids) {
    uint16_t g = cid < map.size() ? map[cid] : 0;
    out[2 * size_t(cid)] = uint8_t(g >> 8);
    out[2 * size_t(cid) + 1] = uint8_t(g & 255);
  }
  return out;
}

}  // namespace tarvik::redaction

namespace tarvik::redaction {

namespace {

// The glyph count of a CID font's embedded TrueType program (0 when it has none readable).
uint32_t truetype_glyph_count(const PDFDocument& doc, const Dict& cid_font) {
  // Failing to find a usable program gives 0, a count that read_cid_to_gid_map refuses.
  const Dict* fd = resolve_dict(doc, dict_get(doc.objects, cid_font, "FontDescriptor"));
  if (!fd) return 0;
  const PDFObject& file = dict_get(doc.objects, *fd, "FontFile2");
  if (!file.is_stream()) return 0;
  auto program = decoded_stream_data(doc, file);
  if (!program.ok()) return 0;
  auto tables = read_table_directory(ByteView(*program));
  auto maxp = tables.find("maxp");
  // In maxp the glyph count follows a four-byte version, big-endian in bytes 4 and 5.
  if (maxp == tables.end() || maxp->second.size() < 6) return 0;
  return (uint32_t(maxp->second[4]) << 8) | maxp->second[5];
}

}  // namespace

// The parsed maps are discarded. One total runs through the loop, so a ToUnicode stream shared by
// two fonts is counted twice. Entries that are no streams, such as a CIDToGIDMap name, are passed
// over.
CodedStatus check_font_maps(const PDFDocument& doc) {
  if (doc.objects.size() > kMapDocumentObjects) return fail(map_unsafe());
  uint64_t total = 0;
  for (const auto& entry : doc.objects) {
    const Dict* d = entry.second.object.entries();
    if (!d || !dict_get(doc.objects, *d, "Type").is_name("Font")) continue;
    const PDFObject& to_unicode = dict_get(doc.objects, *d, "ToUnicode");
    if (to_unicode.is_stream()) TARVIK_TRY(read_unicode_map_stream(doc, to_unicode, total));
    if (dict_get(doc.objects, *d, "Subtype").is_name("CIDFontType2")) {
      const PDFObject& map = dict_get(doc.objects, *d, "CIDToGIDMap");
      if (map.is_stream()) TARVIK_TRY(read_cid_to_gid_map(doc, map, truetype_glyph_count(doc, *d)));
    }
  }
  return {};
}

}  // namespace tarvik::redaction
