// The developer drivers of the leak checks, shared by tarvik-dev and the page engine.
#include "redaction/leak_driver.h"

#include <cmath>

#include "filters/filters.h"
#include "fontprog/font_program.h"
#include "redaction/leak_scan.h"
#include "redaction/scrub_fonts.h"
#include "redaction/truetype_rebuild.h"
#include "redaction/type1_rebuild.h"

namespace tarvik::redaction {
namespace {

// Runs the leak checks that follow a redaction's page work, and opens single parts of them to
// developers. run_leak_checks changes the document in a fixed order and scans it last, so the scan
// sees the final state; the session's record of removed text is passed to each of those steps.
// dev_leak_test builds such a record from a request and puts one question to it, while
// dev_font_rebuild picks a rebuild by font kind and returns the new program in out.pdf. Input they
// turn down themselves goes through refusal.
DevOutput refusal(const std::string& message) {
  DevOutput out;
  JsonValue v = JsonValue::object();
  v.append("ok", false);
  v.append("code", "PDF_UNSUPPORTED");
  v.append("message", message);
  out.json = v.serialize();
  return out;
}

}  // namespace

CodedStatus check_leak_admission(const PDFDocument& doc) { return check_font_maps(doc); }

namespace {

// Gives the report's glyph figures. Zero covers several cases alike: no such object, no font
// program, or one that cannot be decoded or read.
uint32_t program_glyphs(const PDFDocument& doc, uint32_t font_object) {
  const PDFObject* font = doc.get(font_object);
  if (!font || !font->entries()) return 0;
  const Dict* d = font->entries();
  if (dict_get(doc.objects, *d, "Subtype").is_name("Type3")) {
    const Dict* procs = resolve_dict(doc, dict_get(doc.objects, *d, "CharProcs"));
    return procs ? uint32_t(procs->size()) : 0;
  }
  const PDFObject& descendants = dict_get(doc.objects, *d, "DescendantFonts");
  if (descendants.is_array() && !descendants.array_items().empty()) d = resolve_dict(doc, descendants.array_items()[0]);
  const Dict* fd = d ? resolve_dict(doc, dict_get(doc.objects, *d, "FontDescriptor")) : nullptr;
  if (!fd) return 0;
  for (const char* key : {"FontFile", "FontFile2", "FontFile3"}) {
    const PDFObject& file = dict_get(doc.objects, *fd, key);
    // The first key that holds a stream decides. If its data fails to decode or parse, the result
    // is 0 and the later keys are not tried.
    if (!file.is_stream()) continue;
    auto data = decoded_stream_data(doc, file);
    if (!data.ok()) return 0;
    auto program = FontProgram::read(ByteView(*data));
    return program.ok() ? program->glyph_count() : 0;
  }
  return 0;
}

}  // namespace

// Ends at the first step that fails, by which time earlier steps may already have changed doc and
// filled part of report.
CodedStatus run_leak_checks(PDFDocument& doc, RedactionSession& session, LeakCheckReport& report) {
  if (session.removed.over_limit()) return fail(leak_refusal(""));
  std::map<uint32_t, uint32_t> before;
  for (const auto& entry : doc.objects) {
    const Dict* d = entry.second.object.entries();
    if (d && dict_get(doc.objects, *d, "Type").is_name("Font")) before[entry.first] = 0;
  }
  // Counted before the scrub, which may replace the programs; the old figures could not be had
  // afterwards.
  for (auto& [n, count] : before) count = program_glyphs(doc, n);
  NeutralNames names;
  std::set<uint32_t> rebuilt_cid_fonts;
  // The scrub must come first: names and rebuilt_cid_fonts are handed to it fresh, then the set
  // goes to the map rebuild and the names to the final scan.
  auto scrubbed = scrub_redacted_fonts(doc, true, session.removed, names, rebuilt_cid_fonts);
  if (!scrubbed.ok()) return fail(scrubbed.error());
  TARVIK_TRY(rebuild_planned_maps(doc, session.removed, report.notices, rebuilt_cid_fonts));
  auto rounds = annotation_leak_rounds(doc, session.removed);
  if (!rounds.ok()) return fail(rounds.error());
  report.beyond = std::move(rounds).value();
  TARVIK_TRY(final_leak_scan(doc, session.removed, names, session.hidden_texts));
  for (const ScrubbedFont& f : *scrubbed) {
    const PDFObject* font = doc.get(f.object);
    std::string base =
        font && font->entries() ? dict_get_name(doc.objects, *font->entries(), "BaseFont").value_or("") : std::string();
    JsonValue item = JsonValue::object();
    item.append("object", static_cast<unsigned long long>(f.object));
    item.append("kind", f.kind);
    // A font object missing from before, such as one whose dictionary has no Type, shows 0, since
    // operator[] inserts a zero entry.
    item.append("glyphsBefore", static_cast<unsigned long long>(before[f.object]));
    item.append("glyphsAfter", static_cast<unsigned long long>(program_glyphs(doc, f.object)));
    item.append("baseFont", base);
    item.append("renamed", base != f.base_font);
    report.fonts.push_back(std::move(item));
  }
  return {};
}

// Tells whether one text or one list of numbers hits a record built from the removed runs. A
// numbers array takes precedence: text is then not looked at, and the mode printed is numeric
// whatever the request asked for.
DevOutput dev_leak_test(ByteView request_json) {
  auto request = json_parse(std::string_view(reinterpret_cast<const char*>(request_json.data()), request_json.size()));
  const char* kUsage = "Pass {text or numbers, removed, mode}.";
  if (!request.ok() || !request->is_object()) return refusal(kUsage);
  RemovedText record;
  const JsonValue& removed = request->get("removed");
  if (!removed.is_array()) return refusal(kUsage);
  for (size_t i = 0; i < removed.size(); ++i) {
    auto run = removed[i].get_string();
    if (!run) return refusal(kUsage);
    record.add_run(*run);
  }
  std::string mode = "text";
  if (auto m = request->get("mode").get_string()) mode = std::string(*m);
  bool hit = false;
  const JsonValue& numbers = request->get("numbers");
  if (numbers.is_array()) {
    std::vector<double> list;
    for (size_t i = 0; i < numbers.size(); ++i) {
      auto n = numbers[i].get_number();
      if (!n || !std::isfinite(*n)) return refusal(kUsage);
      list.push_back(*n);
    }
    mode = "numeric";
    hit = record.numeric_test(list);
  } else {
    auto text = request->get("text").get_string();
    if (!text) return refusal(kUsage);
    // The name mode differs from text by the false argument, which leaves the short needles out. A
    // mode outside these four is refused.
    if (mode == "text")
      hit = record.text_test(*text);
    else if (mode == "name")
      hit = record.text_test(*text, false);
    else if (mode == "long")
      hit = record.long_test(*text);
    else if (mode == "byte")
      hit = record.byte_test(ByteView(reinterpret_cast<const uint8_t*>(text->data()), text->size()));
    else
      return refusal(kUsage);
  }
  DevOutput out;
  out.ok = true;
  JsonValue v = JsonValue::object();
  v.append("hit", hit);
  v.append("mode", mode);
  out.json = v.serialize();
  return out;
}

namespace {

// Type 1: the codes through the program's own Encoding.
DevOutput type1_font_rebuild(ByteView program, const std::vector<uint32_t>& codes) {
  auto read = FontProgram::read(program);
  if (!read.ok() || read->format() != FontProgramFormat::Type1)
    return refusal("An embedded font program has an unrecognized format. No redacted copy was created.");
  std::map<uint32_t, std::string> names;
  for (uint32_t c : codes) {
    // The cast to uint8_t below would wrap a larger code, reading 321 as 65. Such codes are
    // skipped, not refused.
    if (c > 255) continue;
    auto g = read->builtin_glyph(uint8_t(c));
    auto name = g ? read->glyph_name(*g) : std::nullopt;
    if (name) names[c] = *name;
  }
  auto rebuilt = rebuild_type1(program, names, std::nullopt);
  if (!rebuilt.ok()) return refusal(rebuilt.error().message);
  DevOutput out;
  out.ok = true;
  JsonValue v = JsonValue::object();
  v.append("ok", true);
  v.append("glyphs", static_cast<unsigned long long>(rebuilt->glyphs));
  JsonValue bbox = JsonValue::array();
  for (double d : rebuilt->bbox) bbox.push_back(std::round(d * 1000) / 1000);
  v.append("bbox", std::move(bbox));
  out.json = v.serialize();
  out.pdf = std::move(rebuilt->program);
  return out;
}

}  // namespace

// A type1 request with cids fails the first test and ends in the not-available refusal, as an
// unknown kind does. What gets past all three tests is truetype.
DevOutput dev_font_rebuild(std::string_view kind, ByteView program, const std::vector<uint32_t>& codes, bool cids) {
  if (kind == "type1" && !cids) return type1_font_rebuild(program, codes);
  if (kind == "cff" || kind == "otf") return dev_cff_font_rebuild(kind == "otf", program, codes, cids);
  if (kind != "truetype") return refusal("This feature is not available yet.");
  std::vector<KeptGlyph> kept;
  std::set<uint32_t> keys(codes.begin(), codes.end());
  if (cids) {
    // Each number serves as both key and glyph here. The numbers are not Unicode codes, so keys is
    // emptied before it reaches the rebuild.
    for (uint32_t c : codes) kept.push_back(KeptGlyph{1, c, c});
    keys.clear();
  } else {
    // The Unicode map: the first subtable that maps each code.
    auto glyphs = truetype_key_glyphs(program, keys);
    if (!glyphs.ok()) return refusal(glyphs.error().message);
    std::set<uint32_t> seen;
    // Should a code come up more than once, the first pair stays: of (65, 36) and (65, 70), glyph
    // 36 is kept.
    for (const auto& [code, glyph] : *glyphs)
      if (seen.insert(code).second) kept.push_back(KeptGlyph{0, code, glyph});
  }
  auto rebuilt = rebuild_truetype(program, kept, keys, std::nullopt);
  if (!rebuilt.ok()) return refusal(rebuilt.error().message);
  DevOutput out;
  out.ok = true;
  JsonValue v = JsonValue::object();
  v.append("ok", true);
  v.append("glyphs", static_cast<unsigned long long>(rebuilt->glyphs));
  JsonValue bbox = JsonValue::array();
  for (double d : rebuilt->bbox) bbox.push_back(d);
  v.append("bbox", std::move(bbox));
  out.json = v.serialize();
  out.pdf = std::move(rebuilt->program);
  return out;
}

}  // namespace tarvik::redaction
