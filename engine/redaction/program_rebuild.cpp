// The embedded programs of scrubRedactedFonts: each TrueType program (shared ones once, with
// all their users) rebuilt to the glyphs still shown, renamed or given a digest-derived
// subset tag, and its users' descriptors and CID-to-glyph maps set to match.
#include <algorithm>
#include <cmath>

#include "crypto/sha2.h"
#include "filters/filters.h"
#include "fontdata/glyph_names.h"
#include "fontprog/font_program.h"
#include "lib/utf8.h"
#include "pdffont/pdffont.h"
#include "redaction/leak_scan.h"
#include "redaction/scrub_fonts.h"
#include "redaction/subset_tags.h"
#include "redaction/truetype_rebuild.h"
#include "redaction/type1_rebuild.h"

namespace tarvik::redaction {
namespace {

constexpr const char* kEmptyProgram = "An embedded font stream is empty. No redacted copy was created.";
constexpr const char* kUnrecognized =
    "An embedded font program has an unrecognized format. No redacted copy was created.";
constexpr const char* kNoRebuiltGlyph = "A retained CID has no rebuilt glyph. No redacted copy was created.";

// The refusals made here carry Unsupported, which step_error in redact_pdf.cpp turns into
// PDF_UNSUPPORTED.
CodedFailure refusal(const char* m) { return CodedFailure(FailureCode::Unsupported, m); }

// Null when the object does not exist or has no dictionary, so callers test one pointer.
const Dict* dict_at(const PDFDocument& doc, uint32_t n) {
  const PDFObject* o = doc.get(n);
  return o ? o->entries() : nullptr;
}

// A direct value gives none: the caller needs an object number, to group users by program and to
// write the descriptor back later.
std::optional<uint32_t> ref_of(const Dict& d, std::string_view key) {
  const PDFObject* v = dict_lookup(d, key);
  if (v && v->is_ref()) return v->ref().num;
  return std::nullopt;
}

// One user of a program: the font dictionary that names it, and the Type 0 font above a
// CID font.
struct User {
  // For a Type 0 font this is the descendant CID font, while its usage stays filed under `parent`.
  uint32_t font = 0;
  std::optional<uint32_t> parent;
  uint32_t descriptor = 0;
};

}  // namespace

// The name needs at least one character after the plus sign: "ABCDEF+A" has a tag, "ABCDEF+" (7
// characters) has none.
bool has_subset_tag(std::string_view name) {
  return name.size() > 7 && name[6] == '+' &&
         std::all_of(name.begin(), name.begin() + 6, [](char c) { return c >= 'A' && c <= 'Z'; });
}

// The tag depends on the identity and a counter alone, so equal programs get equal tags. Each of
// the first six digest bytes gives a letter by its remainder: byte 27 becomes 'B'. A tag that
// itself matches removed text is dropped and the next counter tried; none is returned once
// kNeutralNameLimit counters are used up.
std::optional<std::string> digest_subset_tag(const std::string& identity, const RemovedText& record) {
  for (uint32_t counter = 0; counter < kNeutralNameLimit; ++counter) {
    std::string input = identity;
    input.push_back('\0');
    input += std::to_string(counter);
    Sha256Digest d = sha256(ByteView(reinterpret_cast<const uint8_t*>(input.data()), input.size()));
    std::string tag;
    for (int i = 0; i < 6; ++i) tag.push_back(char('A' + d[size_t(i)] % 26));
    if (!record.text_test(tag)) return tag;
  }
  return std::nullopt;
}

// Users are first grouped by FontFile2 object, because a shared program has to keep the glyphs of
// all its users together. Each program is then rebuilt once to learn its identity and, if its name
// changes, a second time with that name. Any failure ends the whole operation, possibly after some
// fonts were already changed, so the document must then be discarded.
CodedStatus rebuild_font_programs(PDFDocument& doc, const std::map<uint32_t, FontUsage>& usage,
                                  const RemovedText& record, NeutralNames& names,
                                  std::set<uint32_t>& rebuilt_cid_fonts) {
  TARVIK_TRY(rebuild_type1_programs(doc, usage, record, names));
  // The TrueType programs and their users.
  std::map<uint32_t, std::vector<User>> programs;
  for (const auto& [n, u] : usage) {
    const Dict* font = dict_at(doc, n);
    if (!font) continue;
    User user{n, std::nullopt, 0};
    if (dict_get(doc.objects, *font, "Subtype").is_name("Type0")) {
      const PDFObject& descendants = dict_get(doc.objects, *font, "DescendantFonts");
      if (!descendants.is_array() || descendants.array_items().empty() || !descendants.array_items()[0].is_ref())
        continue;
      // From here `font` is the descendant, since the descriptor and the program hang on it and
      // not on the Type 0 font.
      user = User{descendants.array_items()[0].ref().num, n, 0};
      font = dict_at(doc, user.font);
      if (!font || !dict_get(doc.objects, *font, "Subtype").is_name("CIDFontType2")) continue;
    } else if (!dict_get(doc.objects, *font, "Subtype").is_name("TrueType")) {
      continue;
    }
    auto fd = ref_of(*font, "FontDescriptor");
    const Dict* descriptor = fd ? dict_at(doc, *fd) : nullptr;
    if (!descriptor) continue;
    auto file = ref_of(*descriptor, "FontFile2");
    if (!file) continue;
    user.descriptor = *fd;
    // Fonts naming the same stream number land in one list; the map also fixes the order in which
    // programs are handled.
    programs[*file].push_back(user);
  }
  for (const auto& [file, users] : programs) {
    const PDFObject* stream = doc.get(file);
    if (!stream || !stream->is_stream()) continue;
    auto data = decoded_stream_data(doc, *stream);
    if (!data.ok()) return fail(refusal(kUnrecognized));
    if (data->empty()) return fail(refusal(kEmptyProgram));
    ByteView program(*data);
    // The length is capped at the program's size, so a program of one to three bytes is not read
    // past its end.
    std::string_view start(reinterpret_cast<const char*>(program.data()), std::min<size_t>(4, program.size()));
    if (start == "OTTO") continue;  // OpenType CFF: not rebuilt here
    // The explicit length of 4 is needed because the signature starts with a zero byte, which
    // would end a plain C string at once.
    if (!(start == std::string_view("\x00\x01\x00\x00", 4) || start == "true")) return fail(refusal(kUnrecognized));
    // A failed read is not refused here: it is used for looking glyphs up by name, and that lookup
    // is then left out.
    auto read = FontProgram::read(program);
    std::vector<KeptGlyph> kept;
    std::set<uint32_t> keys;
    for (const User& user : users) {
      // The key came out of `usage` in the grouping loop above, so at() finds it.
      const FontUsage& u = usage.at(user.parent ? *user.parent : user.font);
      if (user.parent) {
        // CIDs through the CID-to-glyph map (Identity when it is a name or absent).
        const PDFObject& map = dict_get(doc.objects, *dict_at(doc, user.font), "CIDToGIDMap");
        Bytes bytes;
        if (map.is_stream()) {
          auto decoded = decoded_stream_data(doc, map);
          if (decoded.ok()) bytes = std::move(decoded).value();
        }
        for (uint32_t cid : u.cids) {
          uint32_t g = cid;
          // The map holds two bytes per CID, high byte first: CID 5 reads bytes 10 and 11, and
          // 0x01 0x2C give glyph 300. A CID beyond the map's end gets glyph 0.
          if (map.is_stream())
            g = 2 * size_t(cid) + 1 < bytes.size() ? (uint32_t(bytes[2 * cid]) << 8) | bytes[2 * cid + 1] : 0;
          kept.push_back(KeptGlyph{1, cid, g});
        }
        continue;
      }
      auto loaded = load_font(doc, *dict_at(doc, user.font));
      std::map<uint32_t, std::set<uint32_t>> code_keys;
      for (const MapCode& mc : u.codes) {
        uint32_t c = mc.second & 255;
        std::set<uint32_t>& ck = code_keys[c];
        // A code can be looked up under several character keys, so every candidate is collected.
        // Code 0x41 gives 0x41 and 0xF041, the second being where symbol fonts keep their codes.
        ck.insert(c);
        ck.insert(0xF000 + c);
        if (loaded.ok() && loaded->encoding[c]) {
          const std::string& glyph_name = *loaded->encoding[c];
          std::string text = glyph_name_to_unicode(glyph_name);
          size_t pos = 0;
          if (!text.empty()) {
            // Only the first code point of the glyph name's text becomes a key.
            uint32_t cp = next_utf8(text, pos);
            ck.insert(cp);
            const auto& mac = build_unicode_to_code_map();
            if (auto it = mac.find(cp); it != mac.end()) ck.insert(it->second);
          }
          if (read.ok())
            if (auto g = read->glyph_by_name(glyph_name)) kept.push_back(KeptGlyph{0, c, *g});
        }
      }
      std::set<uint32_t> all;
      for (const auto& [c, ck] : code_keys) all.insert(ck.begin(), ck.end());
      auto glyphs = truetype_key_glyphs(program, all);
      if (!glyphs.ok()) return fail(glyphs.error());
      // One key can lead to more than one glyph, hence a multimap; all of them are kept for the
      // code.
      std::multimap<uint32_t, uint32_t> by_key(glyphs->begin(), glyphs->end());
      for (const auto& [c, ck] : code_keys)
        for (uint32_t key : ck)
          for (auto [it, end] = by_key.equal_range(key); it != end; ++it) kept.push_back(KeptGlyph{0, c, it->second});
      // The keys of all simple-font users are joined, as the one rebuilt program has to serve each
      // of them.
      keys.insert(all.begin(), all.end());
    }
    auto first = rebuild_truetype(program, kept, keys, std::nullopt);
    // This first result carries the program's own names and the identity from which a new tag is
    // derived.
    if (!first.ok()) return fail(first.error());
    // Names: neutral when any repeats removed text, else a digest-derived tag.
    bool repeats = !scan_sfnt_program(ByteView(first->program), record).ok();
    std::vector<std::pair<uint32_t, std::string>> named;  // object, key holding a name
    for (const User& user : users) {
      named.emplace_back(user.font, "BaseFont");
      named.emplace_back(user.descriptor, "FontName");
      if (user.parent) named.emplace_back(*user.parent, "BaseFont");
    }
    std::string current;
    for (const auto& [object, key] : named) {
      auto value = dict_get_name(doc.objects, *dict_at(doc, object), key);
      if (!value) continue;
      if (record.text_test(*value, false)) repeats = true;
      // The first FontName found decides whether the program counts as tagged.
      if (current.empty() && key == "FontName") current = *value;
    }
    std::optional<std::string> new_name;
    bool tagged = has_subset_tag(current);
    if (repeats) {
      // A new name is given only when no user leans on the old one for its encoding or widths. One
      // unsupported user is enough to keep the names for the whole program.
      bool supported = true;
      for (const User& user : users) {
        const Dict& f = *dict_at(doc, user.parent ? *user.parent : user.font);
        if (user.parent) {
          const PDFObject& enc = dict_get(doc.objects, f, "Encoding");
          if (!enc.is_name("Identity-H") && !enc.is_name("Identity-V")) supported = false;
        } else {
          const PDFObject& enc = dict_get(doc.objects, f, "Encoding");
          if (!dict_lookup(f, "Widths") || !(enc.is_null() || enc.is_dict() || enc.is_name("WinAnsiEncoding") ||
                                             enc.is_name("MacRomanEncoding") || enc.is_name("StandardEncoding")))
            supported = false;
        }
      }
      if (supported) new_name = names.next(record);
    } else if (tagged) {
      auto tag = digest_subset_tag(first->identity, record);
      // The rest of the name keeps its plus sign: "ABCDEF+Foo" with the tag "QWERTY" becomes
      // "QWERTY+Foo".
      if (tag) new_name = *tag + current.substr(6);
    }
    TrueTypeRebuild rebuilt = std::move(first).value();
    if (new_name) {
      // The name is also written inside the program, so it is rebuilt again from the same glyphs
      // and keys.
      auto again = rebuild_truetype(program, kept, keys, new_name);
      if (!again.ok()) return fail(again.error());
      rebuilt = std::move(again).value();
      for (const auto& [object, key] : named) {
        auto value = dict_get_name(doc.objects, *dict_at(doc, object), key);
        if (!value) continue;
        std::string replaced = *new_name;
        // With a mere change of tag, each tagged name keeps its own ending, so "ABCDEF+Foo-Bold"
        // does not turn into "Foo". A neutral name replaces the whole value.
        if (!repeats && has_subset_tag(*value)) replaced = new_name->substr(0, 6) + value->substr(6);
        set_object_entry(doc, object, key, PDFObject::name(replaced));
      }
    }
    // The stream, the descriptors' bounds and the CID-to-glyph maps.
    Dict entries;
    // These entries describe the old encoded data and its length; the new program is stored
    // unfiltered.
    for (const DictEntry& e : stream->stream_value().dict)
      if (e.key != "Filter" && e.key != "DecodeParms" && e.key != "Length" && e.key != "DL" && e.key != "Length1")
        entries.push_back(e);
    dict_set(entries, "Length1", PDFObject::integer(int64_t(rebuilt.program.size())));
    double scale = 1000.0 / rebuilt.units_per_em;
    std::vector<double> bbox;
    // Descriptor bounds are in thousandths of an em, to three decimals: 1434 units at 2048 per em
    // become 700.195.
    for (double v : rebuilt.bbox) bbox.push_back(std::round(v * scale * 1000) / 1000);
    for (const User& user : users) {
      set_object_entry(doc, user.descriptor, "FontBBox", number_array_object(bbox));
      if (!user.parent) continue;
      const FontUsage& u = usage.at(*user.parent);
      Bytes map(u.cids.empty() ? 0 : (size_t(*u.cids.rbegin()) + 1) * 2, 0);
      for (const KeptGlyph& k : kept) {
        if (k.kind != 1) continue;
        auto it = rebuilt.new_glyph.find(k.glyph);
        if (it == rebuilt.new_glyph.end()) return fail(refusal(kNoRebuiltGlyph));
        map[2 * size_t(k.key)] = uint8_t(it->second >> 8);
        map[2 * size_t(k.key) + 1] = uint8_t(it->second);
      }
      PDFObject map_stream = add_object(doc, PDFObject::stream(Dict{}, StreamData(std::move(map))));
      // The map is replaced even where it was Identity, because the rebuilt program numbers its
      // glyphs anew.
      set_object_entry(doc, user.font, "CIDToGIDMap", map_stream);
      rebuilt_cid_fonts.insert(user.font);
    }
    // The stream is replaced under its old object number, so the FontFile2 references stay valid.
    if (PDFObject* target = get_object_mut(doc, file))
      *target = PDFObject::stream(std::move(entries), StreamData(std::move(rebuilt.program)));
  }
  return {};
}

}  // namespace tarvik::redaction
