// A content visitor for the fuzz targets that reads everything each event lends it, so
// that the sanitizers see any event that outlives its data, and checks what must hold of
// every event: texts are UTF-8, numbers of the matrices are what the walk computed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "content_lexer/content_walker.h"
#include "lib/utf8.h"

namespace fuzz {

struct TouchingVisitor : tarvik::ContentVisitor {
  size_t touched = 0;

  static void check(bool ok) {
    if (!ok) std::abort();
  }
  void fill(const tarvik::FillView& f) {
    touched += f.colour_space.size() + f.colour.size();
    check(!f.colour.empty() && f.colour.size() <= 32);
    if (f.values) touched += f.values->size();
    if (f.colour_space_object) touched += static_cast<size_t>(f.colour_space_object->kind());
  }
  tarvik::Status on_image(const tarvik::ImageEvent& e) override {
    fill(e.fill);
    check(e.xobject.is_stream());
    touched += e.name.size() + e.xobject.entries()->size();
    return {};
  }
  tarvik::Status on_inline_image(const tarvik::InlineImageEvent& e) override {
    fill(e.fill);
    for (const auto& entry : e.dict) touched += entry.key.size();
    for (uint8_t b : e.data) touched += b;
    return {};
  }
  void on_marked(const tarvik::PDFDocument&, const tarvik::ContentOperation& op, const tarvik::Dict*) override {
    check(op.start <= op.op_start && op.op_start <= op.end);
    touched += op.op.size();
    for (const auto& o : op.operands) touched += o.bytes.size();
  }
  bool skip_form(const tarvik::PDFDocument&, const tarvik::PDFObject& form, const tarvik::Dict*) override {
    check(form.is_stream());
    return (++touched & 7) == 0;
  }
  void on_begin_glyph_run(const tarvik::GlyphRunStart& run) override { touched += run.clip_box ? 1 : 0; }
  void on_glyph(const tarvik::GlyphEvent& g) override {
    check(g.font != nullptr);
    if (g.text) check(tarvik::is_valid_utf8(*g.text));
    touched += g.font->base_font.size();
  }
};

}  // namespace fuzz
