// The Type 2 (CFF) and Type 1 charstring interpreters. Internal to fontprog.
#pragma once

#include <functional>

#include "fontprog/program_impl.h"

namespace tarvik::fontprog {

// Subroutines of a Type 2 charstring, as spans of the program.
struct Type2Context {
  ByteView program;
  const CffIndex* global_subrs = nullptr;
  const CffIndex* local_subrs = nullptr;
  // The outline of a glyph named by a standard-encoding code, for seac; nothing when the
  // font has none.
  std::function<Result<GlyphOutline>(int code, uint32_t level)> accent;
};

Result<GlyphOutline> run_type2(ByteView charstring, const Type2Context& context, uint32_t level);

struct Type1Context {
  const std::vector<Bytes>* subrs = nullptr;
  std::function<Result<GlyphOutline>(int code, uint32_t level)> accent;
};

Result<GlyphOutline> run_type1(ByteView charstring, const Type1Context& context, uint32_t level);

// Appends `part` moved by (dx, dy).
void append_outline(GlyphOutline& out, const GlyphOutline& part, double dx, double dy);

}  // namespace tarvik::fontprog
