/*
 * Checks glyph placement and pen movement by running small content strings through TextShowing and
 * comparing the matrices it reports and leaves behind. A Showing holds the text state, the text
 * matrix and a Collector that records what the sink receives. Tests build one from a font
 * dictionary, change its state, call show() with operands as they would stand in a TJ array, then
 * read the recorded glyphs and the final matrix.
 */
#include "pdffont/text_show.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "content_lexer/content_lexer.h"

namespace tarvik {
namespace {

// Reads a single operand, so only the first object in the text counts.
PDFObject pdf(std::string_view text) {
  ContentLexer lexer(text);
  auto token = lex_content_token(lexer, 0);
  EXPECT_TRUE(token.ok() && token->kind == ContentTokenKind::Operand) << text;
  return operand_to_pdf_object(token->operand);
}

// Stops at the first token that is not an operand, which also covers the end of the text and a
// lexing failure; whatever was read until then is returned.
std::vector<ContentOperand> items(std::string_view text) {
  ContentLexer lexer(text);
  std::vector<ContentOperand> out;
  for (;;) {
    auto token = lex_content_token(lexer, 0);
    if (!token.ok() || token->kind != ContentTokenKind::Operand) return out;
    out.push_back(std::move(token->operand));
  }
}

// A dictionary that fails to load is recorded as a test failure and replaced by a default PdfFont,
// so the pointer is never null.
SharedFont font(std::string_view dict) {
  auto loaded = load_font(new_document(), pdf(dict).dict_entries());
  EXPECT_TRUE(loaded.ok()) << dict;
  return std::make_shared<const PdfFont>(loaded.ok() ? std::move(loaded).value() : PdfFont());
}

// Widths 500 for A and B, 250 for the space.
const char* kSimple =
    "<< /Subtype /Type1 /FirstChar 32 /Widths [250 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 "
    "0 0 0 0 0 0 0 500 500] >>";

struct Shown {
  std::optional<std::string> text;
  double advance;
  Matrix matrix;
};

// Copies each glyph's text into a string, because the view in the event is only borrowed for the
// call. A missing text stays distinct from an empty one.
struct Collector : GlyphSink {
  std::vector<Shown> glyphs;
  std::vector<GlyphRunStart> runs;
  void on_begin_glyph_run(const GlyphRunStart& run) override { runs.push_back(run); }
  void on_glyph(const GlyphEvent& g) override {
    glyphs.push_back({g.text ? std::optional<std::string>(std::string(*g.text)) : std::nullopt, g.advance, g.matrix});
  }
};

// The text state of a graphics state in its initial values, with a font.
struct State {
  SharedFont font;
  double font_size = 10;
  double char_spacing = 0;
  double word_spacing = 0;
  double horizontal_scaling = 1;
  double rise = 0;
  int32_t render_mode = 0;
  double fill_alpha = 1;
  std::optional<Rect> clip_box;
  Matrix ctm = kIdentityMatrix;
};

// One showing operation over TJ-like items: strings show, numbers move the pen.
struct Showing {
  State state;
  Matrix tm = kIdentityMatrix;
  Collector out;

  explicit Showing(std::string_view font_dict, double size = 10) {
    state.font = font(font_dict);
    state.font_size = size;
  }
  // Builds a new TextShowing per call, so every call reports one run, while tm carries over from
  // one call to the next. State changes must be made before calling, since the text state is put
  // together here.
  void show(std::string_view text) {
    if (!state.font) return;  // as the walk does: no font, no run
    TextState text_state{
        state.font, state.font_size,   state.char_spacing, state.word_spacing, state.horizontal_scaling,
        state.rise, state.render_mode, state.fill_alpha,   state.clip_box,     state.ctm};
    TextShowing showing(text_state, tm, out);
    for (const ContentOperand& item : items(text)) {
      if (item.is_num()) showing.adjust(item.num);
      if (item.is_str()) showing.show(as_bytes(item.bytes));
    }
  }
};

TEST(TextShow, PlacesAndAdvancesSimpleGlyphs) {
  Showing s(kSimple);
  s.show("(A)");
  ASSERT_EQ(s.out.glyphs.size(), 1u);
  const Shown& g = s.out.glyphs[0];
  EXPECT_EQ(g.text, "A");
  EXPECT_DOUBLE_EQ(g.advance, 0.5);
  // The matrix is the one before the advance: size 10 on both axes with the origin still at 0.
  // Only tm has moved, by 500 / 1000 * 10 = 5.
  EXPECT_EQ(g.matrix, (Matrix{10, 0, 0, 10, 0, 0}));
  EXPECT_DOUBLE_EQ(s.tm[4], 5);

  // Character and word spacing: the space moves by 2.5 + 1 + 2, a letter by 5 + 1.
  Showing sp(kSimple);
  sp.state.char_spacing = 1;
  sp.state.word_spacing = 2;
  sp.show("( A)");
  EXPECT_DOUBLE_EQ(sp.out.glyphs[1].matrix[4], 2.5 + 1 + 2);
  EXPECT_DOUBLE_EQ(sp.tm[4], 2.5 + 1 + 2 + 5 + 1);
}

TEST(TextShow, WordSpacingOnlyForOneByteSpaces) {
  // Identity-H reads two bytes per code, so <0020> is one code of value 32 but length 2, and word
  // spacing must not apply.
  const char* composite = "<< /Subtype /Type0 /Encoding /Identity-H /DescendantFonts [<< /DW 1000 /W [32 [600]] >>] >>";
  Showing s(composite);
  s.state.word_spacing = 2;
  s.show("<0020>");
  ASSERT_EQ(s.out.glyphs.size(), 1u);
  EXPECT_DOUBLE_EQ(s.tm[4], 6);  // 600 / 1000 * 10, no word spacing
}

TEST(TextShow, TjAdjustmentsScalingAndRise) {
  Showing plain(kSimple), adjusted(kSimple);
  plain.show("(AB)");
  // -500 moves the pen by 500 / 1000 * 10 = 5 to the right, so B lands 5 further than without it.
  adjusted.show("(A) -500 (B)");
  EXPECT_DOUBLE_EQ(adjusted.out.glyphs[1].matrix[4] - plain.out.glyphs[1].matrix[4], 5);

  Showing half(kSimple);
  half.state.horizontal_scaling = 0.5;
  half.show("(A)");
  // Horizontal scaling shrinks only the baseline vector, 10 * 0.5 = 5; the up vector keeps the
  // full size.
  EXPECT_EQ(half.out.glyphs[0].matrix, (Matrix{5, 0, 0, 10, 0, 0}));
  EXPECT_DOUBLE_EQ(half.tm[4], 2.5);

  Showing rise(kSimple);
  rise.state.rise = 3;
  // The rise of 3 goes along the up vector (-1, 0), so x = 7 - 3 and y is unchanged. The advance
  // of 5 goes along the baseline (0, 1), so it shows up in tm[5].
  rise.tm = {0, 1, -1, 0, 7, 9};  // rotated: the up direction is -x
  rise.show("(A)");
  EXPECT_DOUBLE_EQ(rise.out.glyphs[0].matrix[4], 7 - 3);
  EXPECT_DOUBLE_EQ(rise.out.glyphs[0].matrix[5], 9);
  EXPECT_DOUBLE_EQ(rise.tm[5], 9 + 5);
}

TEST(TextShow, VerticalWriting) {
  Showing v("<< /Subtype /Type0 /Encoding /Identity-V /DescendantFonts [<< /DW 1000 >>] >>");
  v.show("<0001>");
  ASSERT_EQ(v.out.glyphs.size(), 1u);
  // The dictionary gives no vertical metrics, so the origin shifts by half the width, 500 / 1000 *
  // 10 = 5, and by 880 / 1000 * 10 = 8.8. The pen then goes down a full 10.
  EXPECT_DOUBLE_EQ(v.out.glyphs[0].matrix[4], -5);
  EXPECT_DOUBLE_EQ(v.out.glyphs[0].matrix[5], -8.8);
  EXPECT_DOUBLE_EQ(v.tm[4], 0);
  EXPECT_DOUBLE_EQ(v.tm[5], -10);
  // Horizontal scaling does not apply to the vertical advance; TJ numbers move down.
  Showing w("<< /Subtype /Type0 /Encoding /Identity-V /DescendantFonts [<< /DW 1000 >>] >>");
  w.state.horizontal_scaling = 0.5;
  w.show("<0001> 500");
  // Scaling does halve the sideways origin shift, from -5 to -2.5. The number 500 gives -0.5 * 10
  // = -5 on top of the glyph's own -10.
  EXPECT_DOUBLE_EQ(w.out.glyphs[0].matrix[4], -2.5);
  EXPECT_DOUBLE_EQ(w.tm[5], -10 - 5);
}

TEST(TextShow, Type3ScaleUnmappedCodesAndEmptyRuns) {
  // The width goes through the font matrix rather than 1/1000: 50 * 0.01 = 0.5 at size 1.
  Showing t3("<< /Subtype /Type3 /FontMatrix [0.01 0 0 0.01 0 0] /FirstChar 65 /Widths [50] >>", 1);
  t3.show("(A)");
  EXPECT_DOUBLE_EQ(t3.out.glyphs[0].advance, 0.5);
  EXPECT_DOUBLE_EQ(t3.tm[4], 0.5);

  // A code its encoding maps to CID 0 and no text: a glyph without text or width, which
  // still moves the pen by the character spacing.
  PDFDocument doc = new_document();
  std::string cmap =
      "/CIDInit /ProcSet findresource begin 12 dict begin begincmap 1 begincodespacerange <00> <FF> "
      "endcodespacerange 1 begincidrange <41> <41> 7 endcidrange endcmap end end";
  insert_object(doc, 1, PDFObject::stream({}, StreamData(Bytes(cmap.begin(), cmap.end()))));
  Dict dict = pdf("<< /Subtype /Type0 /DescendantFonts [<< /DW 700 >>] >>").dict_entries();
  dict_set(dict, "Encoding", PDFObject::reference(1));
  auto loaded = load_font(doc, dict);
  ASSERT_TRUE(loaded.ok()) << loaded.error();
  Showing u(kSimple);
  u.state.font = std::make_shared<const PdfFont>(std::move(loaded).value());
  u.state.char_spacing = 1;
  u.show("(BA)");
  ASSERT_EQ(u.out.glyphs.size(), 2u);
  EXPECT_FALSE(u.out.glyphs[0].text);
  EXPECT_DOUBLE_EQ(u.out.glyphs[0].advance, 0);
  EXPECT_DOUBLE_EQ(u.out.glyphs[1].matrix[4], 1);
  // B adds only the spacing, 1; A has CID 7 and the default width 700, so it adds 7 + 1, which
  // makes 9.
  EXPECT_DOUBLE_EQ(u.tm[4], 1 + 7 + 1);

  Showing empty(kSimple);
  // No items means no show() call on the TextShowing, yet its constructor has already reported the
  // run.
  empty.show("");
  EXPECT_EQ(empty.out.runs.size(), 1u);
  EXPECT_TRUE(empty.out.glyphs.empty());

  Showing none(kSimple);
  none.state.font.reset();
  none.show("(A)");
  EXPECT_TRUE(none.out.runs.empty());
}

TEST(TextShow, RunStartCarriesClipModeAndAlpha) {
  Showing s(kSimple);
  s.state.clip_box = Rect{1, 2, 3, 4};
  s.state.render_mode = 7;
  s.state.fill_alpha = 0.25;
  // Two strings in one operation still share a single run start.
  s.show("(A) (B)");
  ASSERT_EQ(s.out.runs.size(), 1u);
  EXPECT_EQ(s.out.runs[0].render_mode, 7);
  EXPECT_EQ(s.out.runs[0].fill_alpha, 0.25);
  ASSERT_TRUE(s.out.runs[0].clip_box);
  EXPECT_EQ(s.out.runs[0].clip_box->x1, 3);
  EXPECT_EQ(s.out.glyphs.size(), 2u);
}

}  // namespace
}  // namespace tarvik
