// tarvik-dev font-rebuild cff|otf, shared by both builds.
#include "fontprog/font_program.h"
#include "redaction/cff_rebuild.h"
#include "redaction/leak_driver.h"

namespace tarvik::redaction {

// Rebuilds one font program for the given codes and returns the new bytes with a JSON summary, or
// a JSON refusal carrying the rebuild's message. With cids set, the codes are CIDs.
DevOutput dev_cff_font_rebuild(bool opentype, ByteView program, const std::vector<uint32_t>& codes, bool cids) {
  auto answer = [](const std::string& message) {
    DevOutput out;
    JsonValue v = JsonValue::object();
    v.append("ok", false);
    v.append("code", "PDF_UNSUPPORTED");
    v.append("message", message);
    out.json = v.serialize();
    return out;
  };
  std::vector<KeptGlyph> kept;
  std::set<uint32_t> keys;
  auto read = FontProgram::read(program);
  // A failed read is not reported here: kept and keys stay empty, and the rebuild's own result
  // decides the answer.
  if (read.ok()) {
    for (uint32_t c : codes) {
      std::optional<uint32_t> g;
      // A program that is not CID-keyed has no CID table, so the CID serves directly as the glyph
      // index.
      if (cids)
        g = read->is_cid_keyed() ? read->glyph_for_cid(c) : std::optional<uint32_t>(c);
      else if (opentype)
        g = read->glyph_for_code_point(c);
      else if (c < 256)
        g = read->builtin_glyph(uint8_t(c));
      if (g && *g < read->glyph_count()) kept.push_back(KeptGlyph{cids ? 1 : 0, c, *g});
      // The code is recorded even when no glyph was found for it.
      if (!cids) keys.insert(c);
    }
  }
  auto rebuilt = opentype ? rebuild_opentype_cff(program, kept, keys, cids, std::nullopt)
                          : rebuild_cff(program, kept, cids, std::nullopt);
  if (!rebuilt.ok()) return answer(rebuilt.error().message);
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
