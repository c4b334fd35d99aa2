/*
 * Places the glyphs of shown strings and moves the pen along the caller's text matrix, which is
 * updated in place. Constructing a TextShowing reports the run to the sink before any glyph.
 * show() then splits its bytes into codes and hands each to emit_glyph(), which reports the glyph
 * first and advances after, while adjust() moves the pen and reports nothing. State, matrix and
 * sink are held by reference, so they must outlive the object.
 */
#include "pdffont/text_show.h"

namespace tarvik {

void GlyphSink::on_begin_glyph_run(const GlyphRunStart&) {}
void GlyphSink::on_glyph(const GlyphEvent&) {}

// Dereferences the font at once, so the state must hold one.
TextShowing::TextShowing(const TextState& state, Matrix& tm, GlyphSink& sink)
    : state_(state),
      font_(*state.font),
      tm_(tm),
      sink_(sink),
      scale_(font_glyph_space_scale(*state.font)),
      vertical_(state.font->vertical),
      size_scaled_(state.font_size * state.horizontal_scaling) {
  sink_.on_begin_glyph_run(GlyphRunStart{state.clip_box, state.render_mode, state.fill_alpha, state.fill_space,
                                         state.fill_colour, state.fill_space_object, state.fill_pattern});
}

void TextShowing::adjust(double number) {
  // Positive numbers move the pen back: at size 10, -500 gives d = 0.5 and a move of +5.
  double d = number / -1000;
  if (vertical_) {
    double ty = d * state_.font_size;
    tm_[4] += tm_[2] * ty;
    tm_[5] += tm_[3] * ty;
  } else {
    double tx = d * size_scaled_;
    tm_[4] += tm_[0] * tx;
    tm_[5] += tm_[1] * tx;
  }
}

void TextShowing::emit_glyph(const ShownGlyph& glyph) {
  Matrix& tm = tm_;
  const double size = state_.font_size;
  // The origin in text space, relative to the text matrix's translation.
  double px = 0, py = state_.rise;
  if (vertical_) {
    // Without vertical metrics the origin is half the width across and 880 up: width 1000 at size
    // 10 and scale 0.001 gives px = -5, py = -8.8.
    double vx = glyph.vertical ? glyph.vertical->vx : glyph.width / 2;
    double vy = glyph.vertical ? glyph.vertical->vy : 880;
    px = -vx * scale_ * size_scaled_;
    py = state_.rise - vy * scale_ * size;
  }
  double x = tm[0] * px + tm[2] * py + tm[4];
  double y = tm[1] * px + tm[3] * py + tm[5];
  GlyphEvent event{glyph.text,
                   state_.font,
                   glyph.width * scale_,
                   {tm[0] * size_scaled_, tm[1] * size_scaled_, tm[2] * size, tm[3] * size, x, y},
                   size,
                   state_.ctm,
                   glyph.code,
                   glyph.code_length,
                   glyph.cid,
                   glyph.word_space};
  sink_.on_glyph(event);

  // Spacing is already in text space, so the font size does not multiply it.
  double extra = state_.char_spacing + (glyph.word_space ? state_.word_spacing : 0);
  if (vertical_) {
    double w1y = glyph.vertical ? glyph.vertical->w1y : -1000;
    double ty = w1y * scale_ * size + extra;
    tm[4] += tm[2] * ty;
    tm[5] += tm[3] * ty;
  } else {
    double tx = (glyph.width * scale_ * size + extra) * state_.horizontal_scaling;
    tm[4] += tm[0] * tx;
    tm[5] += tm[1] * tx;
  }
}

void TextShowing::show(ByteView bytes) {
  ShownGlyph glyph;
  if (!font_.is_composite) {
    for (uint8_t code : bytes) {
      glyph.text = font_simple_code_text(font_, code);
      glyph.width = font_code_width(font_, code);
      glyph.word_space = code == 32;
      glyph.code = code;
      glyph.cid = code;
      emit_glyph(glyph);
    }
    return;
  }
  size_t pos = 0;
  while (pos < bytes.size()) {
    NextCode next = font_next_code(font_, bytes, pos);
    pos += next.length;
    const DecodedCode& decoded = font_decode_ref(font_, next.code, next.length, scratch_);
    // One ShownGlyph serves the whole string, so a code without text would otherwise keep the
    // previous code's.
    glyph.text.reset();
    if (decoded.text) glyph.text = std::string_view(*decoded.text);
    glyph.width = decoded.width;
    glyph.vertical = decoded.vertical;
    glyph.word_space = next.length == 1 && next.code == 32;
    glyph.code = next.code;
    glyph.code_length = static_cast<uint32_t>(next.length);
    glyph.cid = decoded.cid;
    emit_glyph(glyph);
  }
}

}  // namespace tarvik
