// Glyph outlines from font programs: TrueType 'glyf' (simple and composite glyphs), CFF
// Type 2 charstrings (bare, inside OpenType, CID-keyed with FDSelect) and Type 1 (eexec,
// subroutines, flex and hint replacement, seac). Outlines are in the program's own units;
// glyph_matrix maps them to em. Every interpretation is bounded: subroutines nest at
// most 10 deep, composite glyphs 8 levels, a glyph runs at most 65,536 operators, and the
// argument stacks keep their formats' sizes.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/bytes.h"
#include "lib/result.h"

namespace tarvik {

inline constexpr uint32_t kMaxSubroutineNesting = 10;
inline constexpr uint32_t kMaxCompositeLevels = 8;
inline constexpr uint32_t kMaxGlyphOperators = 65536;
// Programs larger than this are not read.
inline constexpr size_t kMaxFontProgramBytes = size_t{64} << 20;

// Move, line, quadratic, cubic and close commands; points follow in `coords` (two
// numbers per point: one point for Move and Line, two for Quad, three for Cubic).
struct GlyphOutline {
  enum class Op : uint8_t { Move, Line, Quad, Cubic, Close };
  std::vector<Op> ops;
  std::vector<double> coords;

  bool empty() const { return ops.empty(); }
  void move_to(double x, double y);
  void line_to(double x, double y);
  void quad_to(double x1, double y1, double x, double y);
  void cubic_to(double x1, double y1, double x2, double y2, double x, double y);
  void close();
  // Lowest and highest y over every point (control points included); nothing when empty.
  std::optional<std::array<double, 2>> y_range() const;
};

enum class FontProgramFormat : uint8_t { TrueType, Cff, OpenTypeCff, Type1 };

// x' = a x + c y + e, y' = b x + d y + f.
using FontMatrix = std::array<double, 6>;

class FontProgram {
 public:
  // Reads an sfnt (TrueType outlines, or CFF inside OpenType), a bare CFF program or a
  // Type 1 program (PFB segments, PFA hex or binary eexec), by its first bytes.
  static Result<FontProgram> read(ByteView bytes);
  // The embedded-program test of the renderer: bare CFF (1 0 and a header of at least 4
  // bytes), OpenType with a version-1 CFF table, or Type 1 ("%", byte 128, or "eexec" in
  // the first 4,096 bytes).
  static bool is_cff_or_type1(ByteView bytes);

  FontProgramFormat format() const;
  uint32_t glyph_count() const;
  // TrueType: the head table's units; CFF and Type 1: 1 / the font matrix's first number.
  double units_per_em() const;
  // Program units to em for one glyph (CID-keyed CFF: the glyph's font dictionary matrix
  // after the top matrix).
  FontMatrix glyph_matrix(uint32_t glyph) const;

  // Glyph names: CFF charset names, Type 1 CharStrings keys, TrueType 'post' names.
  std::optional<std::string> glyph_name(uint32_t glyph) const;
  std::optional<uint32_t> glyph_by_name(std::string_view name) const;
  // CID-keyed CFF: the glyph of a CID through the charset.
  bool is_cid_keyed() const;
  std::optional<uint32_t> glyph_for_cid(uint32_t cid) const;
  // The sfnt character map (TrueType and OpenType).
  bool has_unicode_map() const;
  uint32_t glyph_for_code_point(uint32_t code_point) const;
  // The program's own encoding (Type 1 Encoding, CFF Encoding): the glyph of a code.
  std::optional<uint32_t> builtin_glyph(uint8_t code) const;

  // The glyph's outline in program units. A glyph that cannot be interpreted fails; an
  // empty glyph gives an empty outline.
  Result<GlyphOutline> outline(uint32_t glyph) const;

  struct Impl;

 private:
  explicit FontProgram(std::shared_ptr<const Impl> impl) : impl_(std::move(impl)) {}
  std::shared_ptr<const Impl> impl_;
};

}  // namespace tarvik
