#include "pdffont/text_show.h"

namespace tarvik {

void emit_glyph(const GlyphPlacement& p, const ShownGlyph& glyph) {
  Matrix& tm = p.tm;
  // The origin in text space, relative to the text matrix's translation.
  double px = 0, py = p.rise;
  if (p.vertical) {
    double vx = glyph.vertical ? glyph.vertical->vx : glyph.width / 2;
    double vy = glyph.vertical ? glyph.vertical->vy : 880;
    px = -vx * p.scale * p.size_scaled;
    py = p.rise - vy * p.scale * p.size;
  }
  double x = tm[0] * px + tm[2] * py + tm[4];
  double y = tm[1] * px + tm[3] * py + tm[5];
  GlyphEvent event{glyph.text,
                   p.state.font,
                   glyph.width * p.scale,
                   {tm[0] * p.size_scaled, tm[1] * p.size_scaled, tm[2] * p.size, tm[3] * p.size, x, y},
                   p.size,
                   p.state.ctm};
  p.visitor.on_glyph(event);

  double extra = p.char_spacing + (glyph.word_space ? p.word_spacing : 0);
  if (p.vertical) {
    double w1y = glyph.vertical ? glyph.vertical->w1y : -1000;
    double ty = w1y * p.scale * p.size + extra;
    tm[4] += tm[2] * ty;
    tm[5] += tm[3] * ty;
  } else {
    double tx = (glyph.width * p.scale * p.size + extra) * p.scaling;
    tm[4] += tm[0] * tx;
    tm[5] += tm[1] * tx;
  }
}

Status show_text(WalkState& walk, std::span<const ContentOperand> items, const GraphicsState& state, Matrix& tm,
                 const Dict* /*resources*/, ContentVisitor& visitor) {
  if (!state.font) return {};
  const PdfFont& font = *state.font;
  GlyphPlacement place{state,
                       tm,
                       visitor,
                       font_glyph_space_scale(font),
                       font.vertical,
                       state.font_size,
                       state.horizontal_scaling,
                       state.font_size * state.horizontal_scaling,
                       state.rise,
                       state.char_spacing,
                       state.word_spacing};
  visitor.on_begin_glyph_run(GlyphRunStart{state.clip_box, state.render_mode, state.fill_alpha});

  DecodedCode scratch;
  for (const ContentOperand& item : items) {
    if (item.is_num()) {
      double d = item.num / -1000;
      if (place.vertical) {
        double ty = d * place.size;
        tm[4] += tm[2] * ty;
        tm[5] += tm[3] * ty;
      } else {
        double tx = d * place.size_scaled;
        tm[4] += tm[0] * tx;
        tm[5] += tm[1] * tx;
      }
      continue;
    }
    if (!item.is_str()) continue;
    walk.shown_text_bytes += item.bytes.size();
    if (walk.shown_text_bytes > kMaxShownTextBytes) return fail(kTooMuchShownText);
    ByteView bytes = as_bytes(item.bytes);
    ShownGlyph glyph;
    if (!font.is_composite) {
      for (uint8_t code : bytes) {
        glyph.text = font_simple_code_text(font, code);
        glyph.width = font_code_width(font, code);
        glyph.word_space = code == 32;
        emit_glyph(place, glyph);
      }
      continue;
    }
    size_t pos = 0;
    while (pos < bytes.size()) {
      NextCode next = font_next_code(font, bytes, pos);
      pos += next.length;
      const DecodedCode& decoded = font_decode_ref(font, next.code, next.length, scratch);
      glyph.text.reset();
      if (decoded.text) glyph.text = std::string_view(*decoded.text);
      glyph.width = decoded.width;
      glyph.vertical = decoded.vertical;
      glyph.word_space = next.length == 1 && next.code == 32;
      emit_glyph(place, glyph);
    }
  }
  return {};
}

}  // namespace tarvik
