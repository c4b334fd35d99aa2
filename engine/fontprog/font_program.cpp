/*
 * Recognises a font program by its first bytes, reads it with the reader for that format and
 * answers questions about its glyphs. read fills one Impl with exactly one of truetype, cff and
 * type1, and sets sfnt_info for the sfnt kinds. The queries rely on this: several test for the
 * other formats and then use the last one without a test, so a new format has to be added to each
 * of those chains. Copies of a FontProgram share the same constant Impl.
 */
#include "fontprog/font_program.h"

#include <algorithm>
#include <cmath>

#include "fontprog/program_impl.h"

namespace tarvik {
namespace {

bool starts_with(ByteView d, std::string_view s) { return d.size() >= s.size() && as_chars(d.first(s.size())) == s; }

bool is_sfnt(ByteView d) {
  return d.size() >= 12 && ((d[0] == 0 && d[1] == 1 && d[2] == 0 && d[3] == 0) || starts_with(d, "true") ||
                            starts_with(d, "OTTO") || starts_with(d, "typ1"));
}

// The leading 1 keeps this apart from an sfnt, whose first byte is 0 or a letter.
bool is_bare_cff(ByteView d) { return d.size() >= 4 && d[0] == 1 && d[1] == 0 && d[2] >= 4; }

bool is_type1(ByteView d) {
  if (d.empty()) return false;
  // A single '%' is enough here, which makes this the loosest test, so callers try the other kinds
  // first.
  if (d[0] == '%' || d[0] == 0x80) return true;
  return as_chars(d.first(std::min<size_t>(d.size(), 4096))).find("eexec") != std::string_view::npos;
}

// Gives the matrix that applies a first and then b. The order matters: a move by 10 in a and a
// scale of 0.5 in b give a move by 5.
FontMatrix multiply(const FontMatrix& a, const FontMatrix& b) {
  return {a[0] * b[0] + a[1] * b[2], a[0] * b[1] + a[1] * b[3],        a[2] * b[0] + a[3] * b[2],
          a[2] * b[1] + a[3] * b[3], a[4] * b[0] + a[5] * b[2] + b[4], a[4] * b[1] + a[5] * b[3] + b[5]};
}

}  // namespace

// ---- outlines -------------------------------------------------------------------

void GlyphOutline::move_to(double x, double y) {
  ops.push_back(Op::Move);
  coords.insert(coords.end(), {x, y});
}
void GlyphOutline::line_to(double x, double y) {
  ops.push_back(Op::Line);
  coords.insert(coords.end(), {x, y});
}
void GlyphOutline::quad_to(double x1, double y1, double x, double y) {
  ops.push_back(Op::Quad);
  coords.insert(coords.end(), {x1, y1, x, y});
}
void GlyphOutline::cubic_to(double x1, double y1, double x2, double y2, double x, double y) {
  ops.push_back(Op::Cubic);
  coords.insert(coords.end(), {x1, y1, x2, y2, x, y});
}
void GlyphOutline::close() { ops.push_back(Op::Close); }

std::optional<std::array<double, 2>> GlyphOutline::y_range() const {
  if (coords.empty()) return std::nullopt;
  // Points are x, y pairs, so the y values are at the odd indices, and non-empty coords have at
  // least this one.
  double lo = coords[1], hi = coords[1];
  for (size_t i = 1; i < coords.size(); i += 2) {
    lo = std::min(lo, coords[i]);
    hi = std::max(hi, coords[i]);
  }
  return std::array<double, 2>{lo, hi};
}

// ---- programs -----------------------------------------------------------------------

bool FontProgram::is_cff_or_type1(ByteView d) {
  if (is_bare_cff(d)) return true;
  if (starts_with(d, "OTTO")) {
    auto tables = read_table_directory(d);
    auto cff = tables.find("CFF ");
    return cff != tables.end() && !cff->second.empty() && cff->second[0] == 1;
  }
  // Other sfnt kinds stop here, so that a chance "eexec" near their start does not make them Type
  // 1.
  if (is_sfnt(d)) return false;
  return is_type1(d);
}

Result<FontProgram> FontProgram::read(ByteView bytes) {
  if (bytes.size() > kMaxFontProgramBytes) return fail("This font program is too large to read.");
  auto impl = std::make_shared<Impl>();
  if (is_sfnt(bytes)) {
    auto tables = read_table_directory(bytes);
    auto cff = tables.find("CFF ");
    // A font with both tables is read for its glyf outlines.
    if (cff != tables.end() && tables.find("glyf") == tables.end()) {
      TARVIK_ASSIGN(fontprog::CffFont font, fontprog::read_cff(cff->second));
      impl->format = FontProgramFormat::OpenTypeCff;
      impl->cff = std::move(font);
      // Needed for the character map; glyph names and outlines come from the CFF data.
      impl->sfnt_info = read_truetype(bytes);
    } else {
      TARVIK_ASSIGN(fontprog::TrueTypeFont font, fontprog::read_truetype_glyphs(bytes));
      impl->format = FontProgramFormat::TrueType;
      // Moved out before font itself is moved, so that the character map and name lookups find it
      // in the same place for both sfnt kinds.
      impl->sfnt_info = std::move(font.info);
      font.info.reset();
      impl->truetype = std::move(font);
    }
  } else if (is_bare_cff(bytes)) {
    TARVIK_ASSIGN(fontprog::CffFont font, fontprog::read_cff(bytes));
    impl->format = FontProgramFormat::Cff;
    impl->cff = std::move(font);
  } else if (is_type1(bytes)) {
    TARVIK_ASSIGN(fontprog::Type1Font font, fontprog::read_type1(bytes));
    impl->format = FontProgramFormat::Type1;
    impl->type1 = std::move(font);
  } else {
    return fail("This font program is of a kind that cannot be read.");
  }
  return FontProgram(std::move(impl));
}

FontProgramFormat FontProgram::format() const { return impl_->format; }

uint32_t FontProgram::glyph_count() const {
  // loca has one entry more than there are glyphs, as each glyph ends where the next begins. The
  // empty case keeps size - 1 from wrapping.
  if (impl_->truetype)
    return impl_->truetype->loca.empty() ? 0 : static_cast<uint32_t>(impl_->truetype->loca.size() - 1);
  if (impl_->cff) return impl_->cff->charstrings.count();
  return static_cast<uint32_t>(impl_->type1->charstrings.size());
}

double FontProgram::units_per_em() const {
  if (impl_->truetype) return impl_->truetype->units_per_em;
  const FontMatrix& m = impl_->cff ? impl_->cff->matrix : impl_->type1->matrix;
  // A first number of 0.001 gives 1000. The sign is dropped, so a mirrored font still has a
  // positive size, and 0 or a non-finite number falls back to 1000. CID-keyed fonts use the top
  // matrix here, even where glyph_matrix uses a font dictionary's own.
  double a = std::fabs(m[0]);
  return a > 0 && std::isfinite(a) ? 1 / a : 1000;
}

FontMatrix FontProgram::glyph_matrix(uint32_t glyph) const {
  if (impl_->truetype) {
    double s = 1 / impl_->truetype->units_per_em;
    return {s, 0, 0, s, 0, 0};
  }
  if (impl_->type1) return impl_->type1->matrix;
  const fontprog::CffFont& cff = *impl_->cff;
  if (cff.cid_keyed) {
    // A glyph without an entry, or a dictionary number out of range, falls back to dictionary 0,
    // so privates must not be empty.
    size_t fd = glyph < cff.fd_select.size() ? cff.fd_select[glyph] : 0;
    const fontprog::CffPrivate& priv = cff.privates[fd < cff.privates.size() ? fd : 0];
    if (priv.has_matrix) return cff.has_matrix ? multiply(priv.matrix, cff.matrix) : priv.matrix;
  }
  return cff.matrix;
}

std::optional<std::string> FontProgram::glyph_name(uint32_t glyph) const {
  if (impl_->type1) {
    if (glyph < impl_->type1->names.size()) return impl_->type1->names[glyph];
    return std::nullopt;
  }
  if (impl_->cff) {
    const fontprog::CffFont& cff = *impl_->cff;
    // The charset of a CID-keyed font holds CIDs and not name numbers, so there is no name to look
    // up.
    if (cff.cid_keyed || glyph >= cff.charset.size()) return std::nullopt;
    return cff.name_of_sid(cff.charset[glyph]);
  }
  const auto& info = impl_->sfnt_info;
  if (info && info->glyph_names && glyph < info->glyph_names->size()) return (*info->glyph_names)[glyph];
  return std::nullopt;
}

std::optional<uint32_t> FontProgram::glyph_by_name(std::string_view name) const {
  if (impl_->type1) {
    auto it = impl_->type1->by_name.find(std::string(name));
    if (it != impl_->type1->by_name.end()) return it->second;
    return std::nullopt;
  }
  if (impl_->cff) {
    auto it = impl_->cff->by_name.find(std::string(name));
    if (it != impl_->cff->by_name.end()) return it->second;
    return std::nullopt;
  }
  const auto& info = impl_->sfnt_info;
  if (!info || !info->glyph_names) return std::nullopt;
  const auto& names = *info->glyph_names;
  // This list has no map, so the search is linear. Entries may lack a name, and of equal names the
  // lowest glyph wins.
  for (uint32_t g = 0; g < names.size(); ++g)
    if (names[g] && *names[g] == name) return g;
  return std::nullopt;
}

bool FontProgram::is_cid_keyed() const { return impl_->cff && impl_->cff->cid_keyed; }

std::optional<uint32_t> FontProgram::glyph_for_cid(uint32_t cid) const {
  if (!is_cid_keyed()) return std::nullopt;
  // cff can be used without a test because is_cid_keyed has just checked it.
  auto it = impl_->cff->by_cid.find(cid);
  if (it == impl_->cff->by_cid.end()) return std::nullopt;
  return it->second;
}

bool FontProgram::has_unicode_map() const { return impl_->sfnt_info && !impl_->sfnt_info->char_map.empty(); }

uint32_t FontProgram::glyph_for_code_point(uint32_t code_point) const {
  // Glyph 0 is the missing glyph, so the result alone does not show whether there is a map;
  // has_unicode_map does.
  if (!impl_->sfnt_info) return 0;
  return truetype_glyph_for(*impl_->sfnt_info, code_point);
}

std::optional<uint32_t> FontProgram::builtin_glyph(uint8_t code) const {
  if (impl_->type1) {
    // Type 1 goes from code to name to glyph, so a code gives nothing when it has no name or when
    // no glyph has that name.
    const std::string& name = impl_->type1->encoding[code];
    if (name.empty()) return std::nullopt;
    return glyph_by_name(name);
  }
  if (impl_->cff && !impl_->cff->cid_keyed) {
    int32_t g = impl_->cff->encoding[code];
    // A negative entry marks a code without a glyph.
    if (g >= 0) return static_cast<uint32_t>(g);
  }
  return std::nullopt;
}

Result<GlyphOutline> FontProgram::outline(uint32_t glyph) const {
  if (impl_->truetype) return fontprog::truetype_outline(*impl_->truetype, glyph);
  if (impl_->cff) return fontprog::cff_outline(*impl_->cff, glyph);
  return fontprog::type1_outline(*impl_->type1, glyph);
}

}  // namespace tarvik
