/*
 * Removes annotations that repeat removed text, then searches the finished PDF for remains and
 * refuses it if one is found. Both stages share a RemovedText record. The annotation rounds test
 * strings against it and add the text of what they remove, so the record grows from round to
 * round. The final scan first renames simple fonts whose names match, then walks the objects
 * reachable from the trailer and tests names, strings and streams by the role each plays. It
 * empties the record on success, so the rounds have to come first.
 */
#include "redaction/leak_scan.h"

#include <cmath>
#include <set>

#include "content_lexer/content_lexer.h"
#include "content_lexer/content_walker.h"
#include "filters/filters.h"
#include "fontdata/glyph_names.h"
#include "fontdata/std14.h"
#include "lib/utf8.h"
#include "page/page.h"
#include "redaction/ancillary.h"
#include "redaction/redaction.h"
#include "redaction/scrub_fonts.h"
#include "render/page_render.h"

namespace tarvik::redaction {
namespace {

// Turns each byte into the UTF-8 form of the code point with the same number. The first pass adds
// one to the size for each byte of 0x80 or above, so the buffer is allocated once at its exact
// length. Byte 0xE9, for instance, becomes 0xC3 0xA9.
std::string latin1(std::string_view bytes) {
  size_t size = bytes.size();
  for (char c : bytes) size += static_cast<uint8_t>(c) >> 7;
  std::string out(size, '\0');
  char* at = out.data();
  for (char c : bytes) {
    auto b = static_cast<uint8_t>(c);
    if (b < 0x80) {
      *at++ = static_cast<char>(b);
    } else {
      *at++ = static_cast<char>(0xC0 | (b >> 6));
      *at++ = static_cast<char>(0x80 | (b & 0x3F));
    }
  }
  return out;
}

std::string detail_of(std::string_view prefix, std::string_view what) {
  std::string out(prefix);
  out += what;
  return out;
}

// PDF names are plain bytes with no declared encoding. Valid UTF-8 is kept and anything else is
// read as Latin-1, so the text tests and failure details get UTF-8 either way.
std::string name_text(std::string_view bytes) { return is_valid_utf8(bytes) ? std::string(bytes) : latin1(bytes); }

bool in_list(std::string_view s, std::initializer_list<std::string_view> list) {
  for (std::string_view x : list)
    if (s == x) return true;
  return false;
}

// The key here is the entry a name value sits under, not the name itself. FinalScan::walk() leaves
// names under these keys untested, including names inside an array, since array items inherit the
// key.
bool exempt_name_key(std::string_view key) {
  return in_list(key, {"Type", "Subtype", "Filter", "BaseEncoding", "S", "FT", "Ff", "ProcSet", "ColorSpace", "CS",
                       "Intent", "RI", "FontStretch", "Ordering", "Registry", "CMapName"});
}

bool standard_name(std::string_view name) {
  return in_list(name, {"ICCBased", "DeviceRGB", "DeviceGray", "DeviceCMYK", "CalRGB", "CalGray", "Lab", "Pattern",
                        "Identity", "Identity-H", "Identity-V", "WinAnsiEncoding", "MacRomanEncoding",
                        "StandardEncoding", "MacExpertEncoding", "PDFDocEncoding"});
}

// A key is neutral if it is one of the prefixes followed by nothing or by up to six digits. A
// prefix that leaves other characters does not end the search: "Image1" fails on "Im" with "age1"
// left over, then passes on "Image". "Im1234567" has seven digits and is not neutral, so it gets
// tested.
bool neutral_resource_name(std::string_view key) {
  static const char* const kPrefixes[] = {
      "Im", "Img", "Image", "Fm",  "Form", "MWFOForm", "X",  "XOb", "XObject",
      "im", "img", "image", "fm",  "form", "x",        "R",  "r",   "A",
      "a",  "F",   "Ob",    "Obj", "I",    "i",        "RE", "REI", "QuenlowInline"};
  for (std::string_view p : kPrefixes) {
    if (key.size() < p.size() || key.substr(0, p.size()) != p) continue;
    std::string_view rest = key.substr(p.size());
    if (rest.size() <= 6 && std::all_of(rest.begin(), rest.end(), [](char c) { return c >= '0' && c <= '9'; }))
      return true;
  }
  return false;
}

bool resource_category(std::string_view key) {
  return in_list(key, {"Font", "XObject", "Pattern", "Shading", "ColorSpace", "ExtGState", "Properties"});
}

// The stream kinds the final scan reads differently.
enum class StreamRole : uint8_t { Other, Content, Pattern, Program };

// One pending value of the walk, with the context its parents gave it. The value alone does not
// tell how to read it: a page's content stream, for example, is known only by the Contents entry
// that leads to it. The pointer is borrowed from the document or from the walk's trailer copy.
struct ScanItem {
  const PDFObject* value = nullptr;
  std::string key;          // the entry it was met under
  bool resources = false;   // a Resources or DR dictionary
  bool categories = false;  // a resource sub-dictionary: its keys are names to test
  bool contents = false;    // under a page's Contents
  bool glyphs = false;      // a glyph procedure (under CharProcs)
  size_t depth = 0;
};

// Numbers of a content stream, grouped for numeric_test. After "72 10 l" and "69 20 l", all holds
// 72, 10, 69, 20, while by_position[0] holds 72, 69 and by_position[1] holds 10, 20. A sequence
// spread over one operand of many operators stands together only in by_position.
struct ContentScan {
  std::vector<double> all;
  std::vector<std::vector<double>> by_position;
  std::vector<double> tj;
  std::vector<std::string> comments;
};

// A strict read of content: every token, the numbers of each operator, the TJ arrays, and
// the comments between tokens.
bool read_content(ByteView bytes, ContentScan& scan) {
  ContentLexer lexer(bytes);
  std::vector<ContentOperand> operands;
  size_t last_end = 0;
  // Looks for comments only in the bytes between two tokens, so a percent sign inside a string
  // operand is not taken for one. The text kept starts after the percent sign and stops before the
  // line end.
  auto gap = [&](size_t from, size_t to) {
    size_t i = from;
    while (i < to) {
      if (bytes[i] != '%') {
        ++i;
        continue;
      }
      size_t start = ++i;
      while (i < to && bytes[i] != '\n' && bytes[i] != '\r') ++i;
      scan.comments.emplace_back(reinterpret_cast<const char*>(bytes.data()) + start, i - start);
    }
  };
  for (;;) {
    auto token = lex_content_token(lexer, 0);
    if (!token.ok()) return false;
    if (token->kind == ContentTokenKind::End) {
      // A comment after the last token has no following token to trigger the gap check, so the
      // tail is searched here.
      gap(last_end, bytes.size());
      return true;
    }
    gap(last_end, token->start);
    last_end = token->end;
    if (token->kind == ContentTokenKind::Operand) {
      operands.push_back(std::move(token->operand));
      continue;
    }
    // Other token kinds are passed over without clearing the operands gathered so far.
    if (token->kind != ContentTokenKind::Operator) continue;
    size_t position = 0;
    for (const ContentOperand& o : operands) {
      if (o.is_num()) {
        scan.all.push_back(o.num);
        // The position counts every operand, numeric or not: a name followed by 5 puts the 5 in
        // by_position[1] and leaves by_position[0] without a new entry.
        if (scan.by_position.size() <= position) scan.by_position.resize(position + 1);
        scan.by_position[position].push_back(o.num);
      }
      if (o.is_array()) {
        for (const ContentOperand& item : o.array)
          if (item.is_num()) {
            scan.all.push_back(item.num);
            if (token->op == "TJ") scan.tj.push_back(item.num);
          }
      }
      ++position;
    }
    operands.clear();
  }
}

// Holds references to the caller's document, record and name source, so these must outlive it. A
// scan is meant for one run: read_ keeps adding up, and a successful run leaves the record empty.
class FinalScan {
 public:
  FinalScan(PDFDocument& doc, RemovedText& record, NeutralNames& names) : doc_(doc), record_(record), names_(names) {}

  CodedStatus run(const std::vector<std::string>& hidden_texts) {
    // A record past its limit is refused before any font is renamed.
    if (record_.over_limit()) return fail(leak_refusal(""));
    // Renaming must come before the walk, which tests BaseFont and FontName like other names and
    // would refuse the document for a name that can still be replaced.
    TARVIK_TRY(rename_fonts());
    TARVIK_TRY(walk());
    for (const std::string& t : hidden_texts)
      if (record_.text_test(t)) return fail(leak_refusal("hidden text"));
    // Reached only when every test passed; a refusal returns earlier and leaves the record filled.
    record_ = RemovedText();
    return {};
  }

 private:
  // Fonts whose names repeat the removed text get a neutral name, where nothing else holds it.
  CodedStatus rename_fonts() {
    // The object numbers are copied first because the loop below changes entries of doc_ while it
    // goes through them.
    std::vector<uint32_t> numbers;
    for (const auto& entry : doc_.objects) numbers.push_back(entry.first);
    for (uint32_t n : numbers) {
      const PDFObject* object = doc_.get(n);
      const Dict* d = object ? object->entries() : nullptr;
      if (!d || !dict_get(doc_.objects, *d, "Type").is_name("Font")) continue;
      auto subtype = dict_get_name(doc_.objects, *d, "Subtype");
      // Descendant CID fonts are not handled on their own. They are checked through the composite
      // font whose DescendantFonts array refers to them.
      if (!subtype || *subtype == "CIDFontType0" || *subtype == "CIDFontType2") continue;
      bool hit = false, embedded = false;
      // Adds to hit and embedded rather than setting them afresh, so the results for a composite
      // font cover both its own dictionary and its first descendant.
      auto check = [&](const Dict& font) {
        if (auto base = dict_get_name(doc_.objects, font, "BaseFont");
            base && record_.text_test(name_text(*base), false))
          hit = true;
        if (const Dict* fd = resolve_dict(doc_, dict_get(doc_.objects, font, "FontDescriptor"))) {
          if (auto fn = dict_get_name(doc_.objects, *fd, "FontName"); fn && record_.text_test(name_text(*fn), false))
            hit = true;
          for (const char* k : {"FontFile", "FontFile2", "FontFile3"})
            if (dict_lookup(*fd, k)) embedded = true;
        }
      };
      check(*d);
      const PDFObject& descendants = dict_get(doc_.objects, *d, "DescendantFonts");
      const Dict* descendant = nullptr;
      if (descendants.is_array() && !descendants.array_items().empty())
        descendant = resolve_dict(doc_, descendants.array_items()[0]);
      if (descendant) check(*descendant);
      if (!hit) continue;
      // Without the program rebuild a name inside an embedded program cannot follow.
      bool supported = !embedded && supported_simple(*d, *subtype);
      // A matching name that cannot be replaced stops the whole scan. This includes every
      // composite font, since supported_simple() accepts only TrueType, Type1 and MMType1.
      if (!supported) return fail(leak_refusal("font name"));
      auto name = names_.next(record_);
      if (!name) return fail(leak_refusal("font name"));
      set_object_entry(doc_, n, "BaseFont", PDFObject::name(*name));
      // The font is fetched again because its entries have just been changed, so d is not relied
      // on after the edit. FontName is set only through an indirect descriptor; the name in a
      // direct one stays and is tested by the walk.
      if (const PDFObject* fd = dict_lookup(*doc_.get(n)->entries(), "FontDescriptor"); fd && fd->is_ref())
        set_object_entry(doc_, fd->ref().num, "FontName", PDFObject::name(*name));
    }
    return {};
  }

  // Requires a Widths entry and an encoding that is absent, a dictionary or one of three
  // predefined names. Any other encoding makes the font unsupported, which turns a name match into
  // a refusal.
  bool supported_simple(const Dict& font, const std::string& subtype) {
    if (subtype != "TrueType" && subtype != "Type1" && subtype != "MMType1") return false;
    if (!dict_lookup(font, "Widths")) return false;
    const PDFObject& encoding = dict_get(doc_.objects, font, "Encoding");
    return encoding.is_null() || encoding.is_dict() || encoding.is_name("WinAnsiEncoding") ||
           encoding.is_name("MacRomanEncoding") || encoding.is_name("StandardEncoding");
  }

  // Depth-first walk from the trailer with an explicit stack, so deep nesting uses heap memory and
  // not the call stack. A refusal ends it at the first match.
  CodedStatus walk() {
    std::vector<ScanItem> stack;
    stack.push_back(ScanItem{nullptr, "", false, false, false, false, 0});
    std::vector<ScanItem> roots;
    // A local dictionary object made from the trailer. Stack items point into it, so it must live
    // until the loop ends.
    PDFObject trailer = PDFObject::dictionary(doc_.trailer);
    stack.back().value = &trailer;
    std::set<uint32_t> visited;
    size_t visits = 0;
    while (!stack.empty()) {
      ScanItem item = std::move(stack.back());
      stack.pop_back();
      // Passing either limit refuses the document instead of ending the walk early, because a
      // partial walk would say nothing about the rest.
      if (++visits > kScanVisits || item.depth > kScanDepth) return fail(leak_refusal(""));
      const PDFObject* v = item.value;
      if (v->is_ref()) {
        uint32_t n = v->ref().num;
        // Each object number is followed once. This ends cycles such as a page's Parent leading
        // back to Kids, and keeps shared objects from being read repeatedly.
        if (!visited.insert(n).second) continue;
        const PDFObject* target = doc_.get(n);
        if (!target) continue;
        item.value = target;
        v = target;
      }
      switch (v->kind()) {
        case ObjKind::Name: {
          const std::string& name = v->name_bytes();
          // Glyph names are let through because encodings are full of them: names in a Differences
          // array such as "A" or "uni0041" are ordinary there and would otherwise match removed
          // words.
          if (exempt_name_key(item.key) || standard_name(name) || known_glyph_name(name)) break;
          if (record_.text_test(name_text(name), false)) return fail(leak_refusal(detail_of("name:", name_text(name))));
          break;
        }
        case ObjKind::String:
          if (item.key == "Ordering" || item.key == "Registry") break;
          if (string_hits(record_, *v, true)) return fail(leak_refusal("string"));
          break;
        case ObjKind::Array:
          for (const PDFObject& child : v->array_items()) {
            // The copy keeps the key and the contents and glyphs flags, so the streams in a
            // Contents array are still read as page content. The two resource flags are cleared,
            // as they describe a dictionary met directly under its key.
            ScanItem next = item;
            next.value = &child;
            next.depth = item.depth + 1;
            next.resources = next.categories = false;
            stack.push_back(std::move(next));
          }
          break;
        case ObjKind::Dictionary:
        case ObjKind::Stream: {
          const Dict& d = *v->entries();
          // A stream's data is tested first; its dictionary entries are then walked like those of
          // any other dictionary.
          if (v->is_stream()) TARVIK_TRY(scan_stream(*v, item));
          bool page = dict_get(doc_.objects, d, "Type").is_name("Page");
          for (const DictEntry& e : d) {
            if (item.categories && !neutral_resource_name(e.key) && record_.text_test(name_text(e.key), false))
              return fail(leak_refusal(detail_of("name:", name_text(e.key))));
            if (v->is_stream() && e.key == "Length") continue;
            ScanItem next;
            next.value = &e.value;
            next.key = e.key;
            next.depth = item.depth + 1;
            next.resources = e.key == "Resources" || e.key == "DR";
            // Marks dictionaries whose keys are chosen by the producer. With Resources, Font and
            // F1 nested in that order, Font gets the flag and the key F1 is then checked, though
            // it passes as neutral. The N, R and D entries of an AP dictionary are treated alike
            // because their keys can be state names.
            next.categories = (item.resources && resource_category(e.key)) ||
                              (item.key == "AP" && (e.key == "N" || e.key == "R" || e.key == "D"));
            next.contents = page && e.key == "Contents";
            next.glyphs = item.key == "CharProcs";
            stack.push_back(std::move(next));
          }
          break;
        }
        default: break;
      }
    }
    return {};
  }

  // The total runs over the whole scan, not per stream. A filtered stream counts twice: 100 stored
  // bytes that decode to 500 use up 600.
  CodedStatus budget(size_t bytes) {
    read_ += bytes;
    if (read_ > kScanStreamBytes) return fail(leak_refusal("stream budget"));
    return {};
  }

  CodedStatus scan_stream(const PDFObject& stream, const ScanItem& item) {
    const Dict& d = stream.stream_value().dict;
    ByteView stored = stream.stream_value().data.bytes();
    // The skip needs both conditions: a stream with this CMapName under any key other than
    // ToUnicode is still read.
    if (dict_get(doc_.objects, d, "CMapName").is_name("QuenlowUnicodeMap") && item.key == "ToUnicode") return {};
    StreamRole role = StreamRole::Other;
    // The order decides between overlapping signs: a font program key wins over everything, and a
    // form or page content wins over PatternType. PatternType 1 is a tiling pattern, whose stream
    // holds drawing operators.
    if (item.key == "FontFile" || item.key == "FontFile2" || item.key == "FontFile3")
      role = StreamRole::Program;
    else if (item.contents || item.glyphs || dict_get(doc_.objects, d, "Subtype").is_name("Form"))
      role = StreamRole::Content;
    else if (auto type = dict_get_number(doc_.objects, d, "PatternType"); type && *type == 1)
      role = StreamRole::Pattern;
    bool filtered = !filter_chain(d, doc_.objects).empty();
    TARVIK_TRY(budget(stored.size()));
    if (role == StreamRole::Other || filtered) {
      // Stored bytes of a content stream are its text only when unfiltered, read below.
      if (role == StreamRole::Other && record_.byte_test(stored)) return fail(leak_refusal("stored stream bytes"));
    }
    Bytes decoded;
    if (filtered) {
      auto result = decode_stream(stored, d, doc_);
      // A stream that cannot be decoded cannot be searched, so it is refused rather than skipped.
      if (!result.ok()) return fail(leak_refusal("undecodable stream"));
      decoded = std::move(result).value();
      TARVIK_TRY(budget(decoded.size()));
    } else {
      decoded.assign(stored.begin(), stored.end());
    }
    ByteView data(decoded);
    switch (role) {
      case StreamRole::Program: {
        const PDFObject* subtype = dict_lookup(d, "Subtype");
        bool open_type = subtype && subtype->is_name("OpenType");
        // The leading bytes count as well as the key, so a FontFile or FontFile3 entry that holds
        // an sfnt font goes to the sfnt reader. This must come before the FontFile test below,
        // which takes whatever data is left under that key as Type 1.
        if (item.key == "FontFile2" || open_type || (data.size() >= 4 && (data[0] == 0 && data[1] == 1)) ||
            (data.size() >= 4 && (std::string_view(reinterpret_cast<const char*>(data.data()), 4) == "true" ||
                                  std::string_view(reinterpret_cast<const char*>(data.data()), 4) == "OTTO")))
          return scan_sfnt_program(data, record_);
        if (item.key == "FontFile3" && !data.empty() && data[0] == 1) return scan_cff_program(data, record_);
        if (item.key == "FontFile") return scan_type1_program(data, record_);
        if (record_.byte_test(data)) return fail(leak_refusal("decoded stream bytes"));
        return {};
      }
      case StreamRole::Content:
      case StreamRole::Pattern: {
        ContentScan scan;
        if (!read_content(data, scan)) {
          // Content the lexer rejects yields no usable tokens, so its raw decoded bytes are tested
          // instead.
          if (record_.byte_test(data)) return fail(leak_refusal("decoded stream bytes"));
          return {};
        }
        for (const std::string& c : scan.comments)
          if (record_.text_test(latin1(c), false)) return fail(leak_refusal("content comment"));
        // Patterns are tested on all their numbers, first as one list and then per operand
        // position. Page content, forms and glyph procedures are tested only on the numbers inside
        // TJ arrays.
        if (role == StreamRole::Pattern) {
          if (record_.numeric_test(scan.all)) return fail(leak_refusal("numeric paint"));
          for (const auto& list : scan.by_position)
            if (record_.numeric_test(list)) return fail(leak_refusal("numeric paint"));
        } else if (record_.numeric_test(scan.tj)) {
          return fail(leak_refusal("numeric paint"));
        }
        return {};
      }
      case StreamRole::Other:
        // Unfiltered data of this role was already tested as stored bytes above.
        if (filtered && record_.byte_test(data)) return fail(leak_refusal("decoded stream bytes"));
        return {};
    }
    return {};
  }

  PDFDocument& doc_;
  RemovedText& record_;
  NeutralNames& names_;
  uint64_t read_ = 0;
};

// Gives the rectangle's bounds in the page view's coordinates. The result of read_rect is used
// unchecked, so the caller must first make sure that the value is an array of four finite numbers.
Rect annotation_rect(const PDFDocument& doc, const Dict& page, const PDFObject& rect_value) {
  PageView view = page_view(doc, page);
  return transform_rect_bounds(*read_rect(doc.objects, rect_value), view.transform);
}

}  // namespace

// A string in its four readings: as a text string, Latin-1, UTF-16BE and UTF-16LE.
bool string_hits(const RemovedText& record, const PDFObject& value, bool short_words) {
  // The value must be a string object. All readings are tried because the bytes need not say which
  // encoding they use: 00 41 is "A" in UTF-16BE, but a null and "A" in Latin-1.
  const std::string& bytes = value.string_bytes();
  if (record.text_test(decode_text_string(value), short_words)) return true;
  if (record.text_test(latin1(bytes), short_words)) return true;
  const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
  // A single byte cannot hold a UTF-16 unit.
  if (bytes.size() >= 2) {
    if (record.text_test(utf16_to_utf8(data, bytes.size(), true), short_words)) return true;
    if (record.text_test(utf16_to_utf8(data, bytes.size(), false), short_words)) return true;
  }
  return false;
}

// Accepts listed glyph names and two computed forms: "uni" with groups of four hex digits, as in
// "uni00410042", and "u" with four to six, as in "u1F600". The digits must be uppercase, so
// "uni00e9" does not pass as a computed form.
bool known_glyph_name(std::string_view name) {
  if (glyph_list_lookup(name).size > 0) return true;
  auto hex_run = [](std::string_view s) {
    return !s.empty() &&
           std::all_of(s.begin(), s.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); });
  };
  if (name.size() >= 7 && name.substr(0, 3) == "uni" && (name.size() - 3) % 4 == 0 && hex_run(name.substr(3)))
    return true;
  if (name.size() >= 5 && name.size() <= 7 && name[0] == 'u' && hex_run(name.substr(1))) return true;
  return false;
}

// The counter moves on before each try and stays in the object, so a name is not given out twice
// and a rejected one is not tried again. With the counter at 4, the next candidate is "R5". An
// empty result means the limit is used up.
std::optional<std::string> NeutralNames::next(const RemovedText& record) {
  while (counter < kNeutralNameLimit) {
    ++counter;
    std::string name = "R";
    name += std::to_string(counter);
    if (!record.text_test(name)) return name;
  }
  return std::nullopt;
}

// Removing an annotation adds its text to the record, and that text may match another annotation
// that passed before. Rounds therefore repeat until one removes nothing or max_rounds is reached.
// The returned list covers the removals of all rounds.
CodedResult<std::vector<OverRemoval>> annotation_leak_rounds(PDFDocument& doc, RemovedText& record, size_t max_rounds) {
  std::vector<OverRemoval> over;
  size_t round = 0;
  for (bool again = true; again && round < max_rounds; ++round) {
    again = false;
    for (uint32_t page_object : collect_page_refs(doc)) {
      const PDFObject* page_object_value = doc.get(page_object);
      const Dict* page = page_object_value ? page_object_value->entries() : nullptr;
      if (!page) continue;
      const PDFObject* entry = dict_lookup(*page, "Annots");
      if (!entry) continue;
      const PDFObject& stored = doc.resolve(*entry);
      if (!stored.is_array()) continue;
      // A copy of the list, so that positions in items and removed keep matching when the page's
      // Annots is replaced below.
      Array items = stored.array_items();
      std::vector<bool> removed(items.size(), false);
      std::set<uint32_t> removed_numbers;
      bool any = false;
      for (size_t i = 0; i < items.size(); ++i) {
        const Dict* annot = resolve_dict(doc, items[i]);
        if (!annot) continue;
        const PDFObject& subtype = dict_get(doc.objects, *annot, "Subtype");
        // Widgets are not tested on their own strings, but the link pass below can still remove
        // one that points to a removed annotation.
        if (subtype.is_name("Widget")) continue;
        bool hit = false;
        for (const char* key : {"Contents", "NM", "M", "T", "Subj", "CreationDate", "RC", "DA", "DS"}) {
          const PDFObject& v = dict_get(doc.objects, *annot, key);
          if (v.is_string() && string_hits(record, v, true)) hit = true;
        }
        if (const Dict* action = resolve_dict(doc, dict_get(doc.objects, *annot, "A"))) {
          const PDFObject& uri = dict_get(doc.objects, *action, "URI");
          if (uri.is_string() && string_hits(record, uri, true)) hit = true;
        }
        if (!hit) continue;
        removed[i] = true;
        any = true;
        if (items[i].is_ref()) removed_numbers.insert(items[i].ref().num);
      }
      if (!any) continue;
      // Also removes annotations of this page that point to a removed one, and repeats until
      // nothing changes because a link may point further down the list. If C, B and A are listed
      // in that order, C replies to B, B replies to A and only A matched, the first pass removes B
      // and the second removes C.
      for (bool changed = true; changed;) {
        changed = false;
        for (size_t i = 0; i < items.size(); ++i) {
          if (removed[i]) continue;
          const Dict* annot = resolve_dict(doc, items[i]);
          if (!annot) continue;
          for (const char* key : {"Parent", "IRT", "Popup"}) {
            const PDFObject* link = dict_lookup(*annot, key);
            if (link && link->is_ref() && removed_numbers.count(link->ref().num)) {
              removed[i] = true;
              if (items[i].is_ref()) removed_numbers.insert(items[i].ref().num);
              changed = true;
              break;
            }
          }
        }
      }
      std::vector<RemovalEdge> removal;
      for (size_t i = 0; i < items.size(); ++i) {
        if (!removed[i]) continue;
        const Dict* annot = resolve_dict(doc, items[i]);
        if (!annot) continue;
        const PDFObject& rect_value = dict_get(doc.objects, *annot, "Rect");
        bool four = rect_value.is_array() && rect_value.array_items().size() == 4;
        if (four)
          for (const PDFObject& n : rect_value.array_items())
            if (!doc.resolve(n).is_number() || !std::isfinite(doc.resolve(n).number())) four = false;
        // Each removal is reported with its bounds, so an annotation without four finite Rect
        // numbers refuses the document. This page is still unedited at that point, but earlier
        // pages may already have lost annotations.
        if (!four) return fail(CodedFailure(FailureCode::Unsupported, kAnnotationNoBounds));
        bool link = dict_get(doc.objects, *annot, "Subtype").is_name("Link");
        over.push_back(OverRemoval{"annotation", annotation_rect(doc, *page, rect_value),
                                   link ? kLinkRepeatsText : kAnnotationRepeatsText, page_object});
        // The edge names the entry by its array and index; the key is empty since arrays have
        // none. It points at the stored array, so it must be used before that array is changed.
        removal.push_back(RemovalEdge{&stored, std::string(), i, true});
      }
      // Gathered over the whole document, not only this page, because P, Parent, IRT and Popup can
      // refer to objects on other pages.
      std::set<uint32_t> page_numbers, annotation_numbers;
      for (uint32_t p : collect_page_refs(doc)) {
        page_numbers.insert(p);
        const PDFObject* po = doc.get(p);
        const Dict* pd = po ? po->entries() : nullptr;
        const PDFObject& list = pd ? dict_get(doc.objects, *pd, "Annots") : NULL_PDF_OBJECT;
        if (!list.is_array()) continue;
        for (const PDFObject& a : list.array_items())
          if (a.is_ref()) annotation_numbers.insert(a.ref().num);
      }
      // Answers true for a standard Type1 font without a descriptor and for links back to pages or
      // listed annotations. Followed further, a P link would lead from the annotation into its
      // page and so to content that stays. The font case comes before the reference check, so it
      // also holds for a font stored directly.
      BoundaryTest boundary = [&](std::string_view key, const PDFObject& stored_value, const PDFObject& value) {
        if (const Dict* d = value.entries()) {
          if (dict_get(doc.objects, *d, "Type").is_name("Font") &&
              dict_get(doc.objects, *d, "Subtype").is_name("Type1") && !dict_lookup(*d, "FontDescriptor")) {
            auto base = dict_get_name(doc.objects, *d, "BaseFont");
            if (base && standard_font_metrics(*base)) return true;
          }
        }
        if (!stored_value.is_ref()) return false;
        uint32_t n = stored_value.ref().num;
        if (key == "P" && page_numbers.count(n)) return true;
        if ((key == "Parent" || key == "IRT" || key == "Popup") && annotation_numbers.count(n)) return true;
        return false;
      };
      // Runs before any edit for this page, while the edges still point at the unchanged array; a
      // failure leaves the page's list as it was.
      TARVIK_TRY(check_ancillary_removal(doc, removal, boundary));
      // The removed annotations join the record.
      for (size_t i = 0; i < items.size(); ++i) {
        if (!removed[i]) continue;
        const Dict* annot = resolve_dict(doc, items[i]);
        if (!annot) continue;
        for (const char* key : {"Contents", "V", "DV"}) {
          const PDFObject& v = dict_get(doc.objects, *annot, key);
          if (v.is_string()) record.add_text(decode_text_string(v));
          if (v.is_name()) record.add_text(name_text(v.name_bytes()));
        }
        // The text drawn by the appearance can differ from the Contents entry, so both are
        // recorded.
        auto drawn = appearance_text(doc, *annot);
        if (!drawn.ok()) return fail(drawn.error());
        record.add_text(*drawn);
      }
      Array kept;
      for (size_t i = 0; i < items.size(); ++i)
        if (!removed[i]) kept.push_back(items[i]);
      // An empty list drops the entry. An Annots entry that is a reference has its target array
      // overwritten, so the reference stays valid; a direct array is replaced in the page
      // dictionary. Of three items with the second removed, the first and third remain in order.
      if (kept.empty())
        remove_object_entry(doc, page_object, "Annots");
      else if (entry->is_ref() && get_object_mut(doc, entry->ref().num))
        *get_object_mut(doc, entry->ref().num) = PDFObject::array(std::move(kept));
      else
        set_object_entry(doc, page_object, "Annots", PDFObject::array(std::move(kept)));
      again = true;
    }
  }
  return over;
}

// Changes its arguments: fonts may be renamed in doc, names moves on with each neutral name taken,
// and record is emptied on success.
CodedStatus final_leak_scan(PDFDocument& doc, RemovedText& record, NeutralNames& names,
                            const std::vector<std::string>& hidden_texts) {
  FinalScan scan(doc, record, names);
  return scan.run(hidden_texts);
}

}  // namespace tarvik::redaction
