// How the renderer draws a font: its embedded program or a standard program standing in
// for it, glyph outlines picked by code, CID, name or Unicode, and the placeholder for a
// visible glyph without an outline.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>

#include "assets/assets.h"
#include "content_lexer/content_path.h"
#include "fontprog/font_program.h"
#include "model/document.h"
#include "pdffont/pdffont.h"
#include "render/pixmap.h"

namespace tarvik {

// The twelve standard programs (Liberation TrueType files) by standard name, parsed once
// per name and kept as long as this object: the caller keeps one for the page engine's
// life. Symbol, ZapfDingbats and any other name take Helvetica's program.
class StandardFonts {
 public:
  StandardFonts() = default;
  explicit StandardFonts(AssetMap assets) : assets_(std::move(assets)) {}
  void put(std::string asset_name, Bytes bytes);
  // The program standing for a standard name; ASSET_MISSING when its asset is absent or
  // unusable.
  RenderResult<const FontProgram*> program(std::string_view standard_name);

 private:
  AssetMap assets_;
  std::map<std::string, std::shared_ptr<const FontProgram>, std::less<>> parsed_;
};

// The Liberation asset file of a standard name ("LiberationSans-Regular.ttf").
std::string_view standard_font_file(std::string_view standard_name);

namespace render {

// A glyph outline as a path in em units, with an identity for the glyph row cache.
struct GlyphPath {
  Path path;
  uint64_t id = 0;
  bool cacheable = false;    // every coordinate finite and within 16 em
  bool placeholder = false;  // no outline for a visible glyph: drawn as a placeholder
};

class FontFace {
 public:
  FontFace(SharedFont font, const PDFDocument& doc, const Dict* font_dict, StandardFonts* fonts);

  const PdfFont& font() const { return *font_; }
  bool composite() const { return font_->is_composite; }
  // The base name's standard font (standard 14 names and their aliases), and the one
  // chosen from the descriptor for a font without one.
  const std::optional<std::string>& standard() const { return standard_; }
  const std::string& substitute() const { return substitute_; }

  // The outline of a glyph in em units (y up), with the vertical scale lowered for a
  // program that is not the font's own. Without one, `placeholder` tells whether a
  // visible glyph is missing (drawn as a placeholder) or there is nothing to draw. A
  // missing standard asset ends the render: it comes back as the failure.
  struct Answer {
    std::optional<Path> path;
    bool placeholder = false;
  };
  RenderResult<Answer> glyph(uint64_t code, uint32_t cid, std::string_view text, bool space);
  // The glyph's advance in em from the font's own widths.
  double advance_em(uint64_t code, uint32_t cid) const;

 private:
  std::optional<GlyphOutline> offered_outline(uint64_t code, uint32_t cid);
  const FontProgram* embedded();
  std::optional<uint32_t> glyph_by_name_rules(const FontProgram& program, std::string_view name) const;

  SharedFont font_;
  StandardFonts* fonts_;
  std::optional<std::string> standard_;
  std::string substitute_;
  bool offered_ = false;  // outlineGlyph: an embedded CFF or Type 1 program
  bool embedded_read_ = false;
  std::optional<FontProgram> embedded_;
  double ascent_ = 0.72, descent_ = -0.2;
  bool has_metrics_ = false;
  std::unordered_map<uint64_t, std::optional<GlyphOutline>> offered_cache_;
};

}  // namespace render
}  // namespace tarvik
