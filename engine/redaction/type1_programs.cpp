// The Type 1 programs of scrubRedactedFonts: each FontFile (shared ones once, with all their
// users) rebuilt to the glyphs its users' retained codes show, renamed or given a
// digest-derived subset tag, its stream and the users' descriptors set to match.
#include <algorithm>
#include <cmath>

#include "crypto/sha2.h"
#include "filters/filters.h"
#include "pdffont/pdffont.h"
#include "redaction/scrub_fonts.h"
#include "redaction/subset_tags.h"
#include "redaction/type1_rebuild.h"

namespace tarvik::redaction {
namespace {

constexpr const char* kEmptyProgram = "An embedded font stream is empty. No redacted copy was created.";
constexpr const char* kUnrecognized =
    "An embedded font program has an unrecognized format. No redacted copy was created.";
constexpr const char* kConflicting =
    "A shared Type 1 font has conflicting builtin encodings. No redacted copy was created.";

CodedFailure refusal(const char* m) { return CodedFailure(FailureCode::Unsupported, m); }

const Dict* dict_at(const PDFDocument& doc, uint32_t n) {
  const PDFObject* o = doc.get(n);
  return o ? o->entries() : nullptr;
}

std::optional<uint32_t> ref_of(const Dict& d, std::string_view key) {
  const PDFObject* v = dict_lookup(d, key);
  if (v && v->is_ref()) return v->ref().num;
  return std::nullopt;
}

struct User {
  uint32_t font = 0;
  uint32_t descriptor = 0;
};

}  // namespace

// Handles one program at a time: collect its users, merge the codes they show, rebuild once to
// learn the name and identity, rebuild again if the name changes, then write names, bounds,
// lengths and stream. A refusal returns at once, and programs earlier in the map have then already
// been changed in doc.
CodedStatus rebuild_type1_programs(PDFDocument& doc, const std::map<uint32_t, FontUsage>& usage,
                                   const RemovedText& record, NeutralNames& names) {
  // Keyed by the FontFile object, so fonts that share a program meet in one entry and one rebuilt
  // program serves them all.
  std::map<uint32_t, std::vector<User>> programs;
  for (const auto& [n, u] : usage) {
    const Dict* font = dict_at(doc, n);
    if (!font) continue;
    const PDFObject& subtype = dict_get(doc.objects, *font, "Subtype");
    if (!subtype.is_name("Type1") && !subtype.is_name("MMType1")) continue;
    auto fd = ref_of(*font, "FontDescriptor");
    const Dict* descriptor = fd ? dict_at(doc, *fd) : nullptr;
    if (!descriptor) continue;
    auto file = ref_of(*descriptor, "FontFile");
    if (!file) continue;
    programs[*file].push_back(User{n, *fd});
  }
  for (const auto& [file, users] : programs) {
    const PDFObject* stream = doc.get(file);
    if (!stream || !stream->is_stream()) continue;
    auto data = decoded_stream_data(doc, *stream);
    if (!data.ok()) return fail(refusal(kUnrecognized));
    if (data->empty()) return fail(refusal(kEmptyProgram));
    ByteView program(*data);
    if (!(program[0] == 0x80 || (program.size() >= 2 && program[0] == '%' && program[1] == '!')))
      return fail(refusal(kUnrecognized));
    // The glyph names the users' retained codes show; one name a code across users.
    std::map<uint32_t, std::string> codes;
    for (const User& user : users) {
      const Dict* font = dict_at(doc, user.font);
      if (!font) continue;
      auto loaded = load_font(doc, *font);
      if (!loaded.ok()) continue;
      for (const MapCode& mc : usage.at(user.font).codes) {
        // A simple font has one-byte codes, so the low byte is the index into the encoding; a code
        // with no name there adds nothing.
        uint32_t c = mc.second & 255;
        if (!loaded->encoding[c]) continue;
        // The rebuilt program has one builtin encoding. Two users that both show 65 as A agree; if
        // one shows 65 as A and the other as B, no single encoding fits and the file is refused.
        auto [it, inserted] = codes.emplace(c, *loaded->encoding[c]);
        if (!inserted && it->second != *loaded->encoding[c]) return fail(refusal(kConflicting));
      }
    }
    // This pass keeps the program's own name. Its identity does not include the name, so a tag can
    // be derived from it before the name is settled.
    auto first = rebuild_type1(program, codes, std::nullopt);
    if (!first.ok()) return fail(first.error());
    // Names: neutral when any repeats removed text, else a digest-derived tag.
    bool repeats = !first->font_name.empty() && record.text_test(first->font_name, false);
    std::vector<std::pair<uint32_t, std::string>> named;
    for (const User& user : users) {
      named.emplace_back(user.font, "BaseFont");
      named.emplace_back(user.descriptor, "FontName");
    }
    std::string current = first->font_name;
    for (const auto& [object, key] : named) {
      const Dict* d = dict_at(doc, object);
      auto value = d ? dict_get_name(doc.objects, *d, key) : std::nullopt;
      if (!value) continue;
      if (record.text_test(*value, false)) repeats = true;
      if (current.empty() && key == "FontName") current = *value;
    }
    std::optional<std::string> new_name;
    if (repeats) {
      // One program carries one name, so a single user without Widths, or with an Encoding outside
      // the listed forms, leaves new_name unset for all of them.
      bool supported = true;
      for (const User& user : users) {
        const Dict& f = *dict_at(doc, user.font);
        const PDFObject& enc = dict_get(doc.objects, f, "Encoding");
        if (!dict_lookup(f, "Widths") || !(enc.is_null() || enc.is_dict() || enc.is_name("WinAnsiEncoding") ||
                                           enc.is_name("MacRomanEncoding") || enc.is_name("StandardEncoding")))
          supported = false;
      }
      if (supported) new_name = names.next(record);
    } else if (has_subset_tag(current)) {
      auto tag = digest_subset_tag(first->identity, record);
      // The tag is six letters and substr(6) starts at the plus sign: ABCDEF+Sample with the tag
      // QRSTUV becomes QRSTUV+Sample.
      if (tag) new_name = *tag + current.substr(6);
    }
    Type1Rebuild rebuilt = std::move(first).value();
    if (new_name) {
      // Starts from the source program again with the same codes, so that the name inside the
      // program and the names in the dictionaries change together.
      auto again = rebuild_type1(program, codes, new_name);
      if (!again.ok()) return fail(again.error());
      rebuilt = std::move(again).value();
      for (const auto& [object, key] : named) {
        const Dict* d = dict_at(doc, object);
        auto value = d ? dict_get_name(doc.objects, *d, key) : std::nullopt;
        if (!value) continue;
        std::string replaced = *new_name;
        // A tag change keeps what follows the tag in each value, so ABCDEF+Sample-Bold keeps its
        // -Bold even if the program's name lacks it. A neutral name replaces the whole value.
        if (!repeats && has_subset_tag(*value)) replaced = new_name->substr(0, 6) + value->substr(6);
        set_object_entry(doc, object, key, PDFObject::name(replaced));
      }
    }
    Dict entries;
    // The dropped keys describe the old bytes: the new data is stored unfiltered and the three
    // section lengths are set anew below.
    for (const DictEntry& e : stream->stream_value().dict)
      if (e.key != "Filter" && e.key != "DecodeParms" && e.key != "Length" && e.key != "DL" && e.key != "Length1" &&
          e.key != "Length2" && e.key != "Length3")
        entries.push_back(e);
    dict_set(entries, "Length1", PDFObject::integer(int64_t(rebuilt.length1)));
    dict_set(entries, "Length2", PDFObject::integer(int64_t(rebuilt.length2)));
    dict_set(entries, "Length3", PDFObject::integer(int64_t(rebuilt.length3)));
    std::vector<double> bbox;
    for (double v : rebuilt.bbox) bbox.push_back(std::round(v * 1000) / 1000);
    // The bounds come from the kept glyphs, so the old box, which could reflect removed ones, does
    // not stay.
    for (const User& user : users) set_object_entry(doc, user.descriptor, "FontBBox", number_array_object(bbox));
    // The object number stays the same, so the descriptors' FontFile references still hold.
    if (PDFObject* target = get_object_mut(doc, file))
      *target = PDFObject::stream(std::move(entries), StreamData(std::move(rebuilt.program)));
  }
  return {};
}

}  // namespace tarvik::redaction
