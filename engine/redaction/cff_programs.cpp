// The CFF programs of scrubRedactedFonts (FontFile3: bare CFF and OpenType CFF), each shared
// program once with all its users: rebuilt to the glyphs still shown, renamed or given a
// digest-derived subset tag, the descriptors' bounds set to match.
#include <algorithm>
#include <cmath>

#include "crypto/sha2.h"
#include "filters/filters.h"
#include "fontdata/glyph_names.h"
#include "fontprog/font_program.h"
#include "lib/utf8.h"
#include "pdffont/pdffont.h"
#include "redaction/cff_rebuild.h"
#include "redaction/leak_scan.h"
#include "redaction/scrub_fonts.h"
#include "redaction/subset_tags.h"

namespace tarvik::redaction {
namespace {

constexpr const char* kEmptyProgram = "An embedded font stream is empty. No redacted copy was created.";
constexpr const char* kUnrecognized =
    "An embedded font program has an unrecognized format. No redacted copy was created.";
constexpr const char* kSimpleMapping =
    "An embedded CID CFF font has an unsupported simple-font mapping. No redacted copy was created.";
constexpr const char* kUnverified =
    "An embedded CFF font has retained outlines that cannot be verified. No redacted copy was created.";

CodedFailure refusal(const char* m) { return CodedFailure(FailureCode::Unsupported, m); }

// Null when the object is missing or has no entries; a stream yields its dictionary. The pointer
// is borrowed from the document.
const Dict* dict_at(const PDFDocument& doc, uint32_t n) {
  const PDFObject* o = doc.get(n);
  return o ? o->entries() : nullptr;
}

// A direct value gives nullopt: descriptors and programs are tracked by object number, which only
// a reference has.
std::optional<uint32_t> ref_of(const Dict& d, std::string_view key) {
  const PDFObject* v = dict_lookup(d, key);
  if (v && v->is_ref()) return v->ref().num;
  return std::nullopt;
}

struct User {
  uint32_t font = 0;               // the simple font, or the CID font
  std::optional<uint32_t> parent;  // the Type 0 font above a CID font
  uint32_t descriptor = 0;
};

}  // namespace

// Groups the used fonts by the FontFile3 object they share, then takes each program in turn:
// collect the glyphs to keep, rebuild, settle the name, rebuild again if it changes, and write
// back. A failure returns at once, with the programs handled before it already replaced in doc.
CodedStatus rebuild_cff_programs(PDFDocument& doc, const std::map<uint32_t, FontUsage>& usage,
                                 const RemovedText& record, NeutralNames& names) {
  std::map<uint32_t, std::vector<User>> programs;
  for (const auto& [n, u] : usage) {
    const Dict* font = dict_at(doc, n);
    if (!font) continue;
    User user{n, std::nullopt, 0};
    const PDFObject& subtype = dict_get(doc.objects, *font, "Subtype");
    if (subtype.is_name("Type0")) {
      const PDFObject& descendants = dict_get(doc.objects, *font, "DescendantFonts");
      if (!descendants.is_array() || descendants.array_items().empty() || !descendants.array_items()[0].is_ref())
        continue;
      // Usage is recorded under the Type 0 font, while the descriptor hangs on its descendant, so
      // both numbers are kept.
      user = User{descendants.array_items()[0].ref().num, n, 0};
      font = dict_at(doc, user.font);
      if (!font || !dict_get(doc.objects, *font, "Subtype").is_name("CIDFontType0")) continue;
    } else if (!subtype.is_name("Type1") && !subtype.is_name("MMType1")) {
      continue;
    }
    auto fd = ref_of(*font, "FontDescriptor");
    const Dict* descriptor = fd ? dict_at(doc, *fd) : nullptr;
    if (!descriptor) continue;
    auto file = ref_of(*descriptor, "FontFile3");
    if (!file) continue;
    user.descriptor = *fd;
    programs[*file].push_back(user);
  }
  for (const auto& [file, users] : programs) {
    const PDFObject* stream = doc.get(file);
    if (!stream || !stream->is_stream()) continue;
    auto data = decoded_stream_data(doc, *stream);
    if (!data.ok()) return fail(refusal(kUnrecognized));
    if (data->empty()) return fail(refusal(kEmptyProgram));
    ByteView program(*data);
    // "OTTO" is the sfnt signature for CFF outlines; a bare CFF starts with its major version, 1.
    // Reading program[0] relies on the empty check above.
    bool opentype = program.size() >= 4 && std::equal(program.begin(), program.begin() + 4, "OTTO");
    if (!opentype && program[0] != 1) {
      // TrueType data in a FontFile3 is the TrueType rebuild's.
      if (program.size() >= 4 && (std::equal(program.begin(), program.begin() + 4, "\x00\x01\x00\x00") ||
                                  std::equal(program.begin(), program.begin() + 4, "true")))
        continue;
      return fail(refusal(kUnrecognized));
    }
    bool cid_output = std::any_of(users.begin(), users.end(), [](const User& u) { return bool(u.parent); });
    // One program gets one output form, CID or simple, so fonts of both kinds cannot share it.
    if (cid_output && !std::all_of(users.begin(), users.end(), [](const User& u) { return bool(u.parent); }))
      return fail(refusal(kSimpleMapping));
    auto rebuild = [&](const std::vector<KeptGlyph>& kept, const std::set<uint32_t>& keys,
                       const std::optional<std::string>& name) {
      return opentype ? rebuild_opentype_cff(program, kept, keys, cid_output, name)
                      : rebuild_cff(program, kept, cid_output, name);
    };
    auto read = FontProgram::read(program);
    if (!read.ok()) {
      // The rebuild's own reading says what is wrong.
      auto strict = rebuild({}, {}, std::nullopt);
      if (!strict.ok()) return fail(strict.error());
      return fail(refusal(kUnverified));
    }
    std::vector<KeptGlyph> kept;
    std::set<uint32_t> keys;
    for (const User& user : users) {
      // Both numbers came from the keys of usage, so at() finds an entry.
      const FontUsage& u = usage.at(user.parent ? *user.parent : user.font);
      if (user.parent) {
        for (uint32_t cid : u.cids) {
          // Without a CID-keyed program the CID is itself the glyph index; either way an index
          // past the glyph count is dropped.
          std::optional<uint32_t> g = read->is_cid_keyed() ? read->glyph_for_cid(cid) : std::optional<uint32_t>(cid);
          if (g && *g < read->glyph_count()) kept.push_back(KeptGlyph{1, cid, *g});
        }
        continue;
      }
      if (read->is_cid_keyed()) return fail(refusal(kSimpleMapping));
      // As the scrubbed Encoding shows each code: its glyph name, else the program's encoding.
      auto loaded = load_font(doc, *dict_at(doc, user.font));
      for (const MapCode& mc : u.codes) {
        // The low byte indexes the 256-entry encoding: 0x141 becomes 0x41.
        uint32_t c = mc.second & 255;
        std::optional<uint32_t> glyph;
        if (loaded.ok() && loaded->encoding[c]) glyph = read->glyph_by_name(*loaded->encoding[c]);
        if (!glyph) glyph = read->builtin_glyph(uint8_t(c));
        if (!glyph) continue;
        kept.push_back(KeptGlyph{0, c, *glyph});
        keys.insert(c);
        // Keys collect the character codes under which an OpenType program may look the glyph up:
        // for code 0x41 the code itself, its symbol-font form 0xF041, and the first code point of
        // the text its glyph name stands for. The bare CFF rebuild takes no keys.
        keys.insert(0xF000 + c);
        if (auto name = read->glyph_name(*glyph)) {
          std::string text = glyph_name_to_unicode(*name);
          size_t pos = 0;
          if (!text.empty()) keys.insert(next_utf8(text, pos));
        }
      }
    }
    // This unnamed rebuild comes first because both naming decisions need it: the scan for removed
    // text reads its bytes, and the digest tag derives from its identity.
    auto first = rebuild(kept, keys, std::nullopt);
    if (!first.ok()) return fail(first.error());
    // Names: neutral when any repeats removed text, else a digest-derived tag.
    bool repeats = !(opentype ? scan_sfnt_program(ByteView(first->program), record)
                              : scan_cff_program(ByteView(first->program), record))
                        .ok();
    // Fonts sharing a descriptor list it more than once. That is harmless, as replacing an already
    // replaced name gives the same result.
    std::vector<std::pair<uint32_t, std::string>> named;  // object, key holding a name
    for (const User& user : users) {
      named.emplace_back(user.font, "BaseFont");
      named.emplace_back(user.descriptor, "FontName");
      if (user.parent) named.emplace_back(*user.parent, "BaseFont");
    }
    std::string current;
    for (const auto& [object, key] : named) {
      const Dict* holder = dict_at(doc, object);
      auto value = holder ? dict_get_name(doc.objects, *holder, key) : std::nullopt;
      if (!value) continue;
      if (record.text_test(*value, false)) repeats = true;
      if (current.empty() && key == "FontName") current = *value;
    }
    std::optional<std::string> new_name;
    if (repeats) {
      // Supported: Type 0 over Identity, simple fonts with Widths and a plain encoding.
      bool supported = true;
      for (const User& user : users) {
        const Dict* f = dict_at(doc, user.parent ? *user.parent : user.font);
        if (!f) {
          supported = false;
          continue;
        }
        const PDFObject& enc = dict_get(doc.objects, *f, "Encoding");
        if (user.parent) {
          if (!enc.is_name("Identity-H") && !enc.is_name("Identity-V")) supported = false;
        } else if (!dict_lookup(*f, "Widths") ||
                   !(enc.is_null() || enc.is_dict() || enc.is_name("WinAnsiEncoding") ||
                     enc.is_name("MacRomanEncoding") || enc.is_name("StandardEncoding"))) {
          supported = false;
        }
      }
      if (supported) new_name = names.next(record);
    } else if (has_subset_tag(current)) {
      // The tag is the first six characters, so "ABCDEF+Name" keeps "+Name" behind the new tag. If
      // no tag can be derived, the name stays.
      if (auto tag = digest_subset_tag(first->identity, record)) new_name = *tag + current.substr(6);
    }
    // Moves out of first, so its identity and program must have been used by now.
    CffRebuild rebuilt = std::move(first).value();
    if (new_name) {
      // Same glyphs and keys as before; only the name differs, so that the program and the
      // dictionaries agree on it.
      auto again = rebuild(kept, keys, new_name);
      if (!again.ok()) return fail(again.error());
      rebuilt = std::move(again).value();
      for (const auto& [object, key] : named) {
        // Looked up afresh each round, since set_object_entry changes the document's objects.
        const Dict* holder = dict_at(doc, object);
        auto value = holder ? dict_get_name(doc.objects, *holder, key) : std::nullopt;
        if (!value) continue;
        std::string replaced = *new_name;
        // A tag change touches only the first six characters and leaves each name its own
        // remainder; a neutral name replaces the whole value.
        if (!repeats && has_subset_tag(*value)) replaced = new_name->substr(0, 6) + value->substr(6);
        set_object_entry(doc, object, key, PDFObject::name(replaced));
      }
    }
    // The stream (its Subtype kept) and the descriptors' bounds.
    Dict entries;
    // The new bytes are stored unfiltered, so the old filter entries and lengths would misdescribe
    // them. The other entries are copied before the stream object is overwritten below.
    for (const DictEntry& e : stream->stream_value().dict)
      if (e.key != "Filter" && e.key != "DecodeParms" && e.key != "Length" && e.key != "DL") entries.push_back(e);
    // Descriptor bounds are in thousandths of an em, rounded to three decimals: 1434 at 2048 units
    // per em becomes 700.195.
    double scale = 1000.0 / rebuilt.units_per_em;
    std::vector<double> bbox;
    for (double v : rebuilt.bbox) bbox.push_back(std::round(v * scale * 1000) / 1000);
    for (const User& user : users) set_object_entry(doc, user.descriptor, "FontBBox", number_array_object(bbox));
    // The object keeps its number, so every descriptor that refers to it now finds the rebuilt
    // program.
    if (PDFObject* target = get_object_mut(doc, file))
      *target = PDFObject::stream(std::move(entries), StreamData(std::move(rebuilt.program)));
  }
  return {};
}

}  // namespace tarvik::redaction
