#include "content_lexer/content_walker.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace tarvik {
namespace {

// Names written /@N in fixtures become references to object N.
PDFObject with_refs(PDFObject o) {
  if (o.is_name() && o.name_bytes().size() > 1 && o.name_bytes()[0] == '@') {
    return PDFObject::reference(static_cast<uint32_t>(std::stoul(o.name_bytes().substr(1))));
  }
  if (o.is_array()) {
    for (PDFObject& item : o.array_items()) item = with_refs(std::move(item));
  } else if (o.is_dict()) {
    for (DictEntry& e : o.dict_entries()) e.value = with_refs(std::move(e.value));
  }
  return o;
}

PDFObject pdf(std::string_view text) {
  ContentLexer lexer(text);
  auto token = lex_content_token(lexer, 0);
  EXPECT_TRUE(token.ok() && token->kind == ContentTokenKind::Operand) << text;
  return with_refs(operand_to_pdf_object(token->operand));
}

std::vector<ContentOperand> pdf_operands(std::string_view text) {
  ContentLexer lexer(text);
  std::vector<ContentOperand> out;
  for (;;) {
    auto token = lex_content_token(lexer, 0);
    if (!token.ok() || token->kind != ContentTokenKind::Operand) return out;
    out.push_back(std::move(token->operand));
  }
}

std::string repeat(std::string_view s, size_t n) {
  std::string out;
  out.reserve(s.size() * n);
  for (size_t i = 0; i < n; ++i) out += s;
  return out;
}

// A document of objects written in PDF syntax, and resources to walk with.
struct Fixture {
  PDFDocument doc = new_document();
  Dict resources;

  Fixture& obj(uint32_t num, std::string_view text) {
    insert_object(doc, num, pdf(text));
    return *this;
  }
  Fixture& stream(uint32_t num, std::string_view dict, std::string_view data) {
    insert_object(doc, num, PDFObject::stream(pdf(dict).dict_entries(), StreamData(Bytes(data.begin(), data.end()))));
    return *this;
  }
  Fixture& form(uint32_t num, std::string_view data, std::string_view extra = "") {
    return stream(num, std::string("<< /Type /XObject /Subtype /Form ").append(extra) + " >>", data);
  }
  Fixture& res(std::string_view text) {
    resources = pdf(text).dict_entries();
    return *this;
  }
};

struct Recorder : ContentVisitor {
  std::vector<std::string> log;
  std::vector<GlyphRunStart> runs;
  struct Glyph {
    std::optional<std::string> text;
    SharedFont font;
    double advance;
    Matrix matrix;
    double size;
    Matrix ctm;
  };
  std::vector<Glyph> glyphs;
  std::vector<Matrix> image_ctms;
  std::vector<std::string> fills;  // colour space and colour of each image event
  struct Marked {
    std::string op;
    ContentOp code;
    size_t start, op_start, end;
  };
  std::vector<Marked> marked;
  std::vector<std::vector<std::string>> marked_operands;
  std::string fail_images;
  bool skip_forms = false;
  int skip_asked = 0;

  static std::string fill_text(const FillView& f) {
    std::string s(f.colour_space);
    for (double c : f.colour) {
      s += ' ';
      s += std::to_string(c);
    }
    if (f.values) {
      s += " values ";
      s += std::to_string(f.values->size());
    }
    if (f.colour_space_object) s += " object";
    return s;
  }
  Status on_image(const ImageEvent& e) override {
    log.push_back(std::string("image ").append(e.name) +
                  (e.object_number ? std::string(" ").append(std::to_string(*e.object_number)) : ""));
    image_ctms.push_back(e.ctm);
    fills.push_back(fill_text(e.fill));
    if (!fail_images.empty()) return fail(fail_images);
    return {};
  }
  Status on_inline_image(const InlineImageEvent& e) override {
    std::string keys;
    for (const auto& entry : e.dict) keys += "/" + entry.key;
    log.push_back("inline " + keys + " " + std::string(as_chars(e.data)));
    image_ctms.push_back(e.ctm);
    fills.push_back(fill_text(e.fill));
    return {};
  }
  void on_marked(const PDFDocument&, const ContentOperation& op, const Dict*) override {
    log.push_back(std::string("marked ").append(op.op));
    marked.push_back({std::string(op.op), op.code, op.start, op.op_start, op.end});
    std::vector<std::string> operands;
    for (const auto& o : op.operands) operands.push_back(operand_debug_text(o));
    marked_operands.push_back(operands);
  }
  bool skip_form(const PDFDocument&, const PDFObject&, const Dict*) override {
    ++skip_asked;
    log.push_back("form");
    return skip_forms;
  }
  void on_begin_glyph_run(const GlyphRunStart& run) override {
    log.push_back("run");
    runs.push_back(run);
  }
  void on_glyph(const GlyphEvent& g) override {
    log.push_back("glyph " + (g.text ? std::string(*g.text) : std::string("-")));
    glyphs.push_back({g.text ? std::optional<std::string>(std::string(*g.text)) : std::nullopt, g.font, g.advance,
                      g.matrix, g.font_size, g.ctm});
  }
};

Status walk(Fixture& fx, std::string_view content, Recorder& rec, bool masks = false,
            const Matrix& initial = kIdentityMatrix) {
  return walk_content(fx.doc, as_bytes(content), &fx.resources, initial, rec, masks);
}

std::string walk_error(Fixture& fx, std::string_view content, bool masks = false) {
  Recorder rec;
  Status s = walk(fx, content, rec, masks);
  return s.ok() ? std::string("ok") : s.error();
}

void expect_rect(const std::optional<Rect>& r, double x0, double y0, double x1, double y1) {
  ASSERT_TRUE(r);
  EXPECT_DOUBLE_EQ(r->x0, x0);
  EXPECT_DOUBLE_EQ(r->y0, y0);
  EXPECT_DOUBLE_EQ(r->x1, x1);
  EXPECT_DOUBLE_EQ(r->y1, y1);
}

// The clip in force, as the next glyph run sees it.
std::optional<Rect> clip_after(Fixture& fx, std::string_view content) {
  Recorder rec;
  Status s = walk(fx, std::string(content) + " BT /F1 1 Tf (a) Tj ET", rec);
  EXPECT_TRUE(s.ok()) << content;
  EXPECT_FALSE(rec.runs.empty()) << content;
  return rec.runs.empty() ? std::nullopt : rec.runs.back().clip_box;
}

TEST(ContentWalker, MatrixHelpers) {
  Matrix scale{2, 0, 0, 3, 0, 0}, move{1, 0, 0, 1, 10, 20};
  EXPECT_EQ(concat_matrix(scale, move), (Matrix{2, 0, 0, 3, 10, 20}));
  EXPECT_EQ(concat_matrix(move, scale), (Matrix{2, 0, 0, 3, 20, 60}));
  Rect r = transform_rect_bounds(Rect{0, 0, 10, 5}, Matrix{0, 1, -1, 0, 0, 0});
  EXPECT_DOUBLE_EQ(r.x0, -5);
  EXPECT_DOUBLE_EQ(r.x1, 0);
  EXPECT_DOUBLE_EQ(r.y0, 0);
  EXPECT_DOUBLE_EQ(r.y1, 10);
  EXPECT_EQ(device_colour_components("CalRGB"), 3u);
  EXPECT_EQ(device_colour_components("G"), 1u);
  EXPECT_EQ(device_colour_components("CMYK"), 4u);
  EXPECT_FALSE(device_colour_components("Indexed"));
}

TEST(ContentWalker, ResourceLookups) {
  Fixture fx;
  fx.obj(1, "<< /Im0 /@2 /Direct 5 >>").obj(2, "/@3").obj(3, "(image)").obj(4, "<< /N 4 /Alternate /DeviceCMYK >>");
  fx.res("<< /XObject /@1 /Font 7 >>");
  EXPECT_TRUE(lookup_resource(fx.doc, &fx.resources, "XObject", "Im0").is_string());
  EXPECT_TRUE(lookup_resource(fx.doc, &fx.resources, "XObject", "Direct").is_integer());
  EXPECT_TRUE(lookup_resource(fx.doc, &fx.resources, "XObject", "Missing").is_null());
  EXPECT_TRUE(lookup_resource(fx.doc, &fx.resources, "Font", "F1").is_null());  // not a dictionary
  EXPECT_TRUE(lookup_resource(fx.doc, nullptr, "XObject", "Im0").is_null());
  ASSERT_TRUE(resource_entry(fx.doc, &fx.resources, "XObject", "Im0"));
  EXPECT_TRUE(resource_entry(fx.doc, &fx.resources, "XObject", "Im0")->is_ref());
  EXPECT_TRUE(resolve_dict(fx.doc, PDFObject::reference(1)));
  EXPECT_FALSE(resolve_dict(fx.doc, PDFObject::reference(3)));
  EXPECT_EQ(icc_component_count(fx.doc, *resolve_dict(fx.doc, PDFObject::reference(4))), 4.0);
  EXPECT_FALSE(icc_component_count(fx.doc, Dict{}));
  Array objects = operands_to_objects(pdf_operands("1 /A (s)"));
  ASSERT_EQ(objects.size(), 3u);
  EXPECT_TRUE(objects[0].is_integer());
  EXPECT_TRUE(objects[1].is_name("A"));
  EXPECT_TRUE(objects[2].is_string());
}

// ---- limits: each at its boundary and one past it -----------------------------------

TEST(ContentWalker, SavedStatesLimit) {
  Fixture fx;
  EXPECT_EQ(walk_error(fx, repeat("q ", 8192) + repeat("Q ", 9000)), "ok");
  EXPECT_EQ(walk_error(fx, repeat("q ", 8193)), kStatesNestedTooDeeply);
  // Saved states belong to one stream: a form starts with none.
  fx.form(5, repeat("q ", 8192)).res("<< /XObject << /X /@5 >> >>");
  EXPECT_EQ(walk_error(fx, repeat("q ", 8192) + "/X Do"), "ok");
}

TEST(ContentWalker, FormNestingLimit) {
  // Form N draws form N + 1; the last draws nothing.
  for (uint32_t levels : {32u, 33u}) {
    Fixture fx;
    for (uint32_t i = 1; i <= levels; ++i) {
      std::string draw = i < levels ? "/X Do" : "";
      fx.form(i, draw, std::string("/Resources << /XObject << /X /@").append(std::to_string(i + 1)) + " >> >>");
    }
    fx.res("<< /XObject << /X /@1 >> >>");
    Recorder rec;
    Status s = walk(fx, "/X Do", rec);
    if (levels == 32) {
      EXPECT_TRUE(s.ok()) << s.error();
      EXPECT_EQ(rec.skip_asked, 32);
    } else {
      ASSERT_FALSE(s.ok());
      EXPECT_EQ(s.error(), kFormsNestedTooDeeply);
    }
  }
}

TEST(ContentWalker, OperandsPerOperationLimit) {
  Fixture fx;
  EXPECT_EQ(walk_error(fx, repeat("1 ", 100000) + "n"), "ok");
  EXPECT_EQ(walk_error(fx, repeat("1 ", 100001) + "n"), kOversizedOperation);
  // Operands left at the end of the stream are counted too.
  EXPECT_EQ(walk_error(fx, repeat("1 ", 100001)), kOversizedOperation);
  // Elements nested in operands count towards one operation as well.
  EXPECT_EQ(walk_error(fx, repeat("[" + repeat("0 ", 99999) + "] ", 11) + "TJ"), kOversizedOperation);
}

TEST(ContentWalker, OperatorsPerStreamLimit) {
  Fixture fx;
  EXPECT_EQ(walk_error(fx, repeat("n\n", 5000000)), "ok");
  Recorder rec;
  Status s = walk(fx, repeat("n\n", 5000000) + "BT /F1 1 Tf (a) Tj", rec);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error(), kStreamTooMuchContent);
  EXPECT_TRUE(rec.log.empty());  // the parse fails before anything runs
}

// Counts glyphs and nothing else.
struct GlyphCounter : ContentVisitor {
  size_t glyphs = 0;
  void on_glyph(const GlyphEvent&) override { ++glyphs; }
};

TEST(ContentWalker, ExecutedOperationsLimit) {
  // Ten runs of a form that runs a form of 10,100 operations 99 times:
  // 10 * (1 + 99 * (1 + 10,100)) = 10,000,000 operations.
  Fixture fx;
  fx.form(5, repeat("n\n", 10100));
  fx.form(6, repeat("/L Do ", 99), "/Resources << /XObject << /L /@5 >> >>");
  fx.res("<< /XObject << /M /@6 >> >>");
  WalkState walk(fx.doc, false);
  GlyphCounter quiet;
  std::string page = repeat("/M Do ", 10);
  ASSERT_TRUE(walk_content(walk, as_bytes(page), &fx.resources, kIdentityMatrix, quiet).ok());
  EXPECT_EQ(walk.operations_executed, 10000000u);
  EXPECT_EQ(walk.form_runs, 1000u);
  Status over = walk_content(fx.doc, as_bytes(page + "n"), &fx.resources, kIdentityMatrix, quiet);
  ASSERT_FALSE(over.ok());
  EXPECT_EQ(over.error(), kWalkTooMuchContent);
}

TEST(ContentWalker, FormRunsLimit) {
  // A thousand runs of a form that runs an empty form 999 times: 1,000,000 runs.
  Fixture fx;
  fx.form(5, "");
  fx.form(6, repeat("/L Do ", 999), "/Resources << /XObject << /L /@5 >> >>");
  fx.res("<< /XObject << /M /@6 /L /@5 >> >>");
  std::string page = repeat("/M Do ", 1000);
  GlyphCounter quiet;
  EXPECT_TRUE(walk_content(fx.doc, as_bytes(page), &fx.resources, kIdentityMatrix, quiet).ok());
  Status over = walk_content(fx.doc, as_bytes(page + "/L Do"), &fx.resources, kIdentityMatrix, quiet);
  ASSERT_FALSE(over.ok());
  EXPECT_EQ(over.error(), kWalkTooMuchContent);
  // Every Do of a form counts, skipped ones too.
  fx.form(7, "/X Do /X Do", "/Resources << /XObject << /X /@7 >> >>").res("<< /XObject << /X /@7 >> >>");
  WalkState walk(fx.doc, false);
  Recorder rec;
  ASSERT_TRUE(walk_content(walk, as_bytes("/X Do /X Do"), &fx.resources, kIdentityMatrix, rec).ok());
  EXPECT_EQ(walk.form_runs, 6u);
  EXPECT_EQ(rec.skip_asked, 2);
}

TEST(ContentWalker, ShownTextLimit) {
  Fixture fx;
  std::string half = std::string("(").append(1000000, 'a') + ") Tj ";
  std::string page = "BT /F1 1 Tf " + half + half;
  GlyphCounter ok;
  EXPECT_TRUE(walk_content(fx.doc, as_bytes(page + "ET"), nullptr, kIdentityMatrix, ok).ok());
  EXPECT_EQ(ok.glyphs, 2000000u);
  GlyphCounter over;
  Status s = walk_content(fx.doc, as_bytes(page + "[(b)] TJ ET"), nullptr, kIdentityMatrix, over);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error(), kTooMuchShownText);
  EXPECT_EQ(over.glyphs, 2000000u);  // nothing of the string past the limit
  // Without a font nothing is shown, so nothing is counted.
  EXPECT_EQ(walk_error(fx, "BT " + half + half + "(b) Tj ET"), "ok");
}

TEST(ContentWalker, UnterminatedInlineImages) {
  Fixture fx;
  const char* cases[] = {
      "BI /W 1 /H 1",         // no ID
      "BI /W",                // no value
      "BI /W 1 /H 1 ID",      // no data
      "BI /W 1 /H 1 ID abc",  // no EI
      "BI ID xEIx",           // EI not standing alone
  };
  for (const char* c : cases) EXPECT_EQ(walk_error(fx, c), kUnterminatedInlineImage) << c;
  EXPECT_EQ(walk_error(fx, "BI ID x EI"), "ok");
}

TEST(ContentWalker, ContentBudget) {
  // A leaf of 50 MB of comments drawn through forms that double 21 levels deep: parsed
  // once, and the runs stop at their limit (without the cache, two million parses).
  Fixture fx;
  std::string comments = repeat(std::string(1023, '%') + "\n", 48828);  // 50,000,000 bytes, nearly
  Bytes packed = platform::deflate_zlib_stream(as_bytes(comments), 6);
  insert_object(fx.doc, 100,
                PDFObject::stream(pdf("<< /Subtype /Form /Filter /FlateDecode >>").dict_entries(),
                                  StreamData(std::move(packed))));
  for (uint32_t i = 1; i <= 21; ++i) {
    fx.form(i, "/X Do /X Do",
            std::string("/Resources << /XObject << /X /@").append(std::to_string(i == 21 ? 100 : i + 1)) + " >> >>");
  }
  fx.res("<< /XObject << /X /@1 >> >>");
  EXPECT_EQ(walk_error(fx, "/X Do"), kWalkTooMuchContent);

  // Seven different 50 MB leaves pass the budget on the seventh, whatever the cache holds;
  // six fit, and the cached runs cost nothing more.
  Fixture many;
  std::string page;
  for (uint32_t i = 1; i <= 7; ++i) {
    insert_object(many.doc, i,
                  PDFObject::stream(pdf("<< /Subtype /Form /Filter /FlateDecode >>").dict_entries(),
                                    StreamData(platform::deflate_zlib_stream(as_bytes(comments), 1))));
    page += std::string("/X").append(std::to_string(i)) + " Do ";
  }
  many.res("<< /XObject << /X1 /@1 /X2 /@2 /X3 /@3 /X4 /@4 /X5 /@5 /X6 /@6 /X7 /@7 >> >>");
  Recorder rec;
  Status s = walk(many, page, rec);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error(), kWalkTooMuchContent);
  EXPECT_EQ(rec.skip_asked, 7);
  EXPECT_EQ(walk_error(many, "/X1 Do /X2 Do /X3 Do /X4 Do /X5 Do /X6 Do /X1 Do /X1 Do"), "ok");
}

// ---- forms, patterns and masks ----------------------------------------------------

TEST(ContentWalker, FormDrawingItselfIsEnteredOnce) {
  Fixture fx;
  fx.form(5, "/Im Do /X Do /Im Do", "/Resources << /XObject << /X /@5 /Im /@6 >> >>");
  fx.stream(6, "<< /Subtype /Image /Width 1 /Height 1 >>", "x");
  fx.res("<< /XObject << /X /@5 >> >>");
  Recorder rec;
  ASSERT_TRUE(walk(fx, "/X Do /X Do", rec).ok());
  // The inner Do of itself is skipped without asking the visitor; the second page Do
  // enters the form again once the first run has ended.
  EXPECT_EQ(rec.log,
            (std::vector<std::string>{"form", "image Im 6", "image Im 6", "form", "image Im 6", "image Im 6"}));

  rec = Recorder();
  rec.skip_forms = true;
  ASSERT_TRUE(walk(fx, "/X Do", rec).ok());
  EXPECT_EQ(rec.log, (std::vector<std::string>{"form"}));
}

TEST(ContentWalker, FormMatrixResourcesAndInheritance) {
  Fixture fx;
  fx.stream(6, "<< /Subtype /Image >>", "");
  // Form 5 has no Resources: the current ones serve. Form 7 brings its own.
  fx.form(5, "/Im Do /Y Do", "/Matrix [2 0 0 2 10 0]");
  fx.form(7, "1 0 0 1 5 5 cm /Im2 Do BT (a) Tj ET", "/Resources << /XObject << /Im2 /@6 >> >> /Matrix [1 0 0 1 0 1 7]");
  fx.res("<< /XObject << /X /@5 /Im /@6 /Y /@7 >> >>");
  Recorder rec;
  ASSERT_TRUE(walk(fx, "0.5 g 2 Tc /F1 9 Tf 1 0 0 1 100 200 cm /X Do", rec).ok());
  ASSERT_EQ(rec.image_ctms.size(), 2u);
  EXPECT_EQ(rec.image_ctms[0], (Matrix{2, 0, 0, 2, 110, 200}));
  EXPECT_EQ(rec.image_ctms[1], (Matrix{2, 0, 0, 2, 120, 212}));  // 5 5 cm inside, Matrix [1 0 0 1 0 1]
  EXPECT_EQ(rec.fills[1], "DeviceGray 0.500000");                // fill colour carried into both forms
  // The font and its size are carried over, character spacing is not.
  ASSERT_EQ(rec.glyphs.size(), 1u);
  EXPECT_EQ(rec.glyphs[0].size, 9);
}

TEST(ContentWalker, ClipBoxes) {
  Fixture fx;
  fx.form(5, "", "/BBox [0 0 100 100] /Matrix [2 0 0 2 0 0]");
  expect_rect(clip_after(fx, "10 20 m 30 40 l W n"), 10, 20, 30, 40);
  expect_rect(clip_after(fx, "10 20 m 30 40 l W n 0 0 m 15 25 l W n"), 10, 20, 15, 25);
  expect_rect(clip_after(fx, "10 20 m 30 40 l W n q 0 0 m 15 25 l W n Q"), 10, 20, 30, 40);
  EXPECT_FALSE(clip_after(fx, "q 10 20 m 30 40 l W n Q"));
  // The clip takes the CTM at painting time, for every point of the path.
  expect_rect(clip_after(fx, "2 0 0 2 1 1 cm 0 0 10 10 re W* f"), 1, 1, 21, 21);
  expect_rect(clip_after(fx, "0 0 m 2 0 0 2 0 0 cm 10 10 l W n"), 0, 0, 20, 20);
  expect_rect(clip_after(fx, "0 0 m 10 10 l 0 1 -1 0 0 0 cm W n"), -10, 0, 0, 10);
  // A long path: its bounds are kept as it grows.
  expect_rect(clip_after(fx, "0 1 -1 0 0 0 cm 3 4 m " + repeat("1 1 l ", 70000) + "-2 9 l W n"), -9, -2, -1, 3);
  // An empty intersection stays in force.
  expect_rect(clip_after(fx, "0 0 10 10 re W n 20 20 5 5 re W n"), 20, 20, 10, 10);
  // W then n without a current point: no clip, and none pending for the next path.
  EXPECT_FALSE(clip_after(fx, "W n 0 0 50 50 re f"));
  // h makes a current point: an empty path clips to a zero box.
  expect_rect(clip_after(fx, "h W n"), 0, 0, 0, 0);

  // A form's BBox through its matrix clips its content.
  fx.form(6, "BT /F1 1 Tf (a) Tj ET", "/BBox [0 0 100 100] /Matrix [2 0 0 2 0 0]");
  fx.res("<< /XObject << /X /@6 >> >>");
  Recorder rec;
  ASSERT_TRUE(walk(fx, "/X Do", rec).ok());
  ASSERT_EQ(rec.runs.size(), 1u);
  expect_rect(rec.runs[0].clip_box, 0, 0, 200, 200);
  rec = Recorder();
  ASSERT_TRUE(walk(fx, "0 0 50 300 re W n /X Do", rec).ok());
  expect_rect(rec.runs[0].clip_box, 0, 0, 50, 200);
  // A BBox with a value that is not finite leaves the clip alone.
  fx.form(7, "BT /F1 1 Tf (a) Tj ET", "/BBox [0 0 100 /x]");
  fx.res("<< /XObject << /X /@7 >> >>");
  rec = Recorder();
  ASSERT_TRUE(walk(fx, "/X Do", rec).ok());
  expect_rect(rec.runs[0].clip_box, 0, 0, 100, 0);  // a name counts 0
}

TEST(ContentWalker, TilingPatterns) {
  Fixture fx;
  fx.stream(6, "<< /Subtype /Image >>", "");
  fx.stream(10, "<< /PatternType 1 /Matrix [1 0 0 1 7 7] /Resources << /XObject << /Im /@6 >> >> >>", "/Im Do");
  fx.stream(11, "<< /PatternType 1 /Resources << /XObject << /Im /@6 >> >> >>", "/Im Do /Im Do");
  fx.stream(12, "<< /PatternType 2 >>", "/Im Do");
  fx.res("<< /Pattern << /P1 /@10 /P2 /@11 /P3 /@12 >> >>");
  Recorder rec;
  // The pattern is placed from the walk's base matrix, not the CTM at the fill.
  ASSERT_TRUE(
      walk(fx, "2 0 0 2 0 0 cm /Pattern cs /P1 scn 0 0 1 1 re f 0 0 1 1 re f", rec, false, Matrix{1, 0, 0, 1, 100, 0})
          .ok());
  ASSERT_EQ(rec.image_ctms.size(), 1u);
  EXPECT_EQ(rec.image_ctms[0], (Matrix{1, 0, 0, 1, 107, 7}));

  // Fill before stroke; shading patterns and fills without a current point walk nothing.
  rec = Recorder();
  ASSERT_TRUE(walk(fx, "/Pattern cs /P1 scn /Pattern CS /P2 SCN f 0 0 1 1 re B /P3 scn 0 0 1 1 re f", rec).ok());
  EXPECT_EQ(rec.image_ctms.size(), 3u);
  // A name outside the Pattern resources does nothing.
  EXPECT_EQ(walk_error(fx, "/Pattern cs /Nope scn 0 0 1 1 re f"), "ok");
}

TEST(ContentWalker, SoftMaskGroups) {
  Fixture fx;
  fx.obj(9, "<< /Subtype /Type1 /BaseFont /Courier >>");
  fx.form(10, "BT (m) Tj ET /GS1 gs");  // sets its own mask again
  fx.obj(11, "<< /Font [/@9 12] /SMask << /G /@10 >> /ca 0.5 >>");
  fx.res("<< /ExtGState << /GS1 /@11 >> >>");
  Recorder rec;
  ASSERT_TRUE(walk(fx, "/GS1 gs BT (x) Tj ET", rec, true).ok());
  // The mask runs once, with the font the entries before it set and full alpha; the
  // entries after it apply once it has run.
  ASSERT_EQ(rec.glyphs.size(), 2u);
  EXPECT_EQ(rec.glyphs[0].text, "m");
  EXPECT_EQ(rec.glyphs[0].font->base_font, "Courier");
  EXPECT_EQ(rec.runs[0].fill_alpha, 1);
  EXPECT_EQ(rec.runs[1].fill_alpha, 0.5);
  EXPECT_EQ(rec.glyphs[1].size, 12);
  // Image walks do not run masks.
  rec = Recorder();
  ASSERT_TRUE(walk(fx, "/GS1 gs BT (x) Tj ET", rec, false).ok());
  EXPECT_EQ(rec.glyphs.size(), 1u);
}

TEST(ContentWalker, ExtGStateEntries) {
  Fixture fx;
  fx.obj(7, "0.25").obj(8, "<< /Subtype /Type0 /Encoding 5 >>");
  fx.res("<< /ExtGState << /A << /ca 0.5 >> /R << /ca /@7 >> /N << /ca /x >> /F << /Font [/@8 3] >> /D /@99 >> >>");
  struct Case {
    const char* content;
    double alpha;
  } cases[] = {{"/A gs", 0.5}, {"/R gs", 0.25}, {"/N gs", 0}, {"/D gs", 1}, {"/Missing gs", 1}, {"5 gs", 1}};
  for (const auto& c : cases) {
    Recorder rec;
    ASSERT_TRUE(walk(fx, std::string(c.content) + " BT /F1 1 Tf (a) Tj ET", rec).ok()) << c.content;
    EXPECT_EQ(rec.runs.at(0).fill_alpha, c.alpha) << c.content;
  }
  EXPECT_EQ(walk_error(fx, "/F gs"), "This PDF has a composite font without a character map.");
}

// ---- text state, fonts and colours -----------------------------------------------

TEST(ContentWalker, TextStateOperators) {
  struct Case {
    const char* ops;
    int32_t mode;
  } modes[] = {{"1 Tr", 1}, {"4294967297 Tr", 1}, {"-1 Tr", -1}, {"2.7 Tr", 2}, {"Tr", 0}, {"/x Tr", 0}};
  Fixture fx;
  for (const auto& c : modes) {
    Recorder rec;
    ASSERT_TRUE(walk(fx, std::string("BT ") + c.ops + " /F1 1 Tf (a) Tj ET", rec).ok());
    EXPECT_EQ(rec.runs.at(0).render_mode, c.mode) << c.ops;
  }
  struct Origin {
    const char* ops;
    double x, y;
  } origins[] = {
      {"BT 1 2 3 4 5 Tm (a) Tj ET", 0, 0},  // five operands: nothing
      {"BT 1 0 0 1 5 6 Tm (a) Tj ET", 5, 6},     {"BT 3 4 Td 1 1 Td (a) Tj ET", 4, 5},
      {"BT 3 4 TD T* (a) Tj ET", 3, 8},                                                // TD sets the leading to -4
      {"BT 10 TL 0 50 Td (x) ' ET", 0, 40},                                            // the glyph of '
      {"BT 10 TL 0 50 Td 1 2 (x) \" ET", 0, 40}, {"1 2 3 4 5 cm BT (a) Tj ET", 0, 0},  // cm with five operands: nothing
      {"BT 5 5 Td ET BT (a) Tj ET", 0, 0},                                             // BT resets the text matrices
  };
  for (const auto& c : origins) {
    Recorder rec;
    ASSERT_TRUE(walk(fx, std::string("/F1 10 Tf ") + c.ops, rec).ok()) << c.ops;
    ASSERT_EQ(rec.glyphs.size(), 1u) << c.ops;
    EXPECT_DOUBLE_EQ(rec.glyphs[0].matrix[4], c.x) << c.ops;
    EXPECT_DOUBLE_EQ(rec.glyphs[0].matrix[5], c.y) << c.ops;
    EXPECT_EQ(rec.glyphs[0].ctm, kIdentityMatrix) << c.ops;
  }
  // " sets word and character spacing before it shows: the pen moves by them.
  Recorder rec;
  ASSERT_TRUE(walk(fx, "BT /F1 10 Tf 7 1 ( a) \" (b) Tj ET", rec).ok());
  ASSERT_EQ(rec.glyphs.size(), 3u);
  double space = 278 * 0.01;  // Helvetica's space at 10 pt
  EXPECT_NEAR(rec.glyphs[1].matrix[4], space + 1 + 7, 1e-9);
}

TEST(ContentWalker, FontsForTf) {
  Fixture fx;
  fx.obj(5, "<< /Subtype /Type1 /BaseFont /Courier >>");
  fx.obj(6, "<< /Subtype /Type0 /BaseFont /Broken /Encoding /UniJIS-UCS2-H >>");
  fx.stream(7, "<< >>", std::string(16777217, ' '));
  fx.obj(8, "<< /Subtype /Type1 /BaseFont /Times-Roman /ToUnicode /@7 >>");
  fx.res("<< /Font << /C /@5 /B /@6 /Huge /@8 /Direct << /BaseFont /Symbol >> /Num 3 >> >>");
  Recorder rec;
  ASSERT_TRUE(walk(fx,
                   "BT /C 1 Tf (a) Tj /Missing 2 Tf (b) Tj /B 3 Tf (c) Tj /Num 4 Tf (d) Tj /C 5 Tf (e) Tj "
                   "/Direct 6 Tf (f) Tj 5 7 Tf (g) Tj /Direct 8 Tf (h) Tj ET",
                   rec)
                  .ok());
  ASSERT_EQ(rec.glyphs.size(), 8u);
  EXPECT_EQ(rec.glyphs[0].font->base_font, "Courier");
  EXPECT_EQ(rec.glyphs[1].font->base_font, "Helvetica");  // missing: the default font
  EXPECT_EQ(rec.glyphs[2].font, rec.glyphs[1].font);      // a failed load: the default font too
  EXPECT_EQ(rec.glyphs[3].font, rec.glyphs[1].font);
  EXPECT_EQ(rec.glyphs[4].font, rec.glyphs[0].font);  // loaded once per walk
  EXPECT_EQ(rec.glyphs[5].font->base_font, "Symbol");
  EXPECT_EQ(rec.glyphs[6].font, rec.glyphs[5].font);  // a Tf without a name keeps the font
  EXPECT_EQ(rec.glyphs[6].size, 7);
  EXPECT_EQ(rec.glyphs[7].font, rec.glyphs[5].font);  // a direct font too, once per walk
  EXPECT_EQ(walk_error(fx, "BT /Huge 1 Tf ET"), "This PDF has an oversized character map.");
  // Text before any Tf shows nothing and does not fail.
  rec = Recorder();
  ASSERT_TRUE(walk(fx, "BT (a) Tj [(b)] TJ ET", rec).ok());
  EXPECT_TRUE(rec.log.empty());
}

TEST(ContentWalker, ColourSpaces) {
  Fixture fx;
  fx.stream(5, "<< /Subtype /Image >>", "");
  fx.stream(6, "<< /N 4 >>", "");
  fx.stream(7, "<< /N 1000000000000 >>", "");
  fx.stream(8, "<< /N 0 >>", "");
  fx.res(
      "<< /XObject << /Im /@5 >> /ColorSpace << /ICC [/ICCBased /@6] /Huge [/ICCBased /@7] /Zero [/ICCBased /@8] "
      "/Sep [/Separation /Spot /DeviceCMYK 1] /N3 [/DeviceN [/A /B /C] /DeviceRGB 1] /Alias /DeviceRGB "
      "/Pat [/Pattern /DeviceRGB] /Odd [5] >> >>");
  struct Case {
    const char* ops;
    std::string fill;
  } cases[] = {
      {"", "DeviceGray 0.000000"},
      {"/ICC cs", "ICCBased 0.000000 0.000000 0.000000 0.000000 object"},
      {"/DeviceCMYK cs", "DeviceCMYK 0.000000 0.000000 0.000000 1.000000"},
      {"/CMYK cs", "CMYK 0.000000 0.000000 0.000000 0.000000"},
      {"/Zero cs", "ICCBased 0.000000 0.000000 0.000000 object"},
      {"/Sep cs", "Separation 0.000000 object"},
      {"/N3 cs", "DeviceN 0.000000 0.000000 0.000000 object"},
      {"/Alias cs", "DeviceRGB 0.000000 0.000000 0.000000"},
      {"/Pat cs", "Pattern 0.000000 object"},
      {"/Pattern cs", "Pattern 0.000000"},
      {"/Odd cs", " 0.000000 object"},
      {"/Unknown cs", "Unknown 0.000000"},
      {"5 cs", "DeviceGray 0.000000"},
      {"/ICC cs 0.1 0.2 sc", "ICCBased 0.100000 0.200000 values 2 object"},
      {"/ICC cs /P1 scn", "ICCBased 0.000000 0.000000 0.000000 0.000000 values 0 object"},
      {"/ICC cs 0.5 g", "DeviceGray 0.500000"},
      {"1 0 0 rg", "DeviceRGB 1.000000 0.000000 0.000000"},
      {"0.1 0.2 0.3 0.4 k", "DeviceCMYK 0.100000 0.200000 0.300000 0.400000"},
      {"0.5 g /ICC CS 1 SC", "DeviceGray 0.500000"},  // stroke colours change no fill
  };
  for (const auto& c : cases) {
    Recorder rec;
    ASSERT_TRUE(walk(fx, std::string(c.ops) + " /Im Do", rec).ok()) << c.ops;
    EXPECT_EQ(rec.fills.at(0), c.fill) << c.ops;
  }
  // A component count from the file is held to 32, and so are the numbers of sc.
  Recorder rec;
  ASSERT_TRUE(walk(fx, "/Huge cs /Im Do " + repeat("0.5 ", 40) + "sc /Im Do", rec).ok());
  EXPECT_EQ(std::count(rec.fills[0].begin(), rec.fills[0].end(), ' '), 33);
  EXPECT_EQ(rec.fills[1].substr(rec.fills[1].size() - 17), " values 32 object");
}

// ---- images, marked content and events ------------------------------------------------

TEST(ContentWalker, ImageEvents) {
  Fixture fx;
  fx.stream(5, "<< /Subtype /Image >>", "");
  fx.obj(6, "/@5");
  fx.res("<< /XObject << /Im /@5 /Chain /@6 /Direct /@5 /Inline 4 >> >>");
  fx.resources[0].value.dict_entries()[2].value = *fx.doc.get(5);  // a direct stream
  Recorder rec;
  ASSERT_TRUE(walk(fx, "/Im Do /Chain Do /Direct Do /Inline Do /Gone Do 5 Do", rec).ok());
  EXPECT_EQ(rec.log, (std::vector<std::string>{"image Im 5", "image Chain 6", "image Direct"}));
  // A failing visitor stops the walk there.
  rec = Recorder();
  rec.fail_images = "stop here";
  Status s = walk(fx, "/Im Do BT /F1 1 Tf (a) Tj ET", rec);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error(), "stop here");
  EXPECT_EQ(rec.log.size(), 1u);
}

TEST(ContentWalker, InlineImages) {
  Fixture fx;
  struct Case {
    std::string content;
    std::string want;  // keys as written and the data
  } cases[] = {
      // The promised 8 bytes hold " EI": the data ends after them, not at that EI.
      {"BI /W 4 /H 2 /BPC 8 /CS /G ID ab EIxyz EI", "inline /W/H/BPC/CS ab EIxyz"},
      {"BI /Width 4 /Height 2 /ColorSpace /DeviceGray ID\r\nab EIxyz\nEI", "inline /Width/Height/ColorSpace ab EIxyz"},
      // A filter: the first EI standing alone ends the data (the white space before it too).
      {"BI /W 4 /H 2 /F /AHx ID 0102> EI Q", "inline /W/H/F 0102>"},
      // Mask images take one bit per pixel.
      {"BI /W 9 /H 2 /IM true ID abcd EI", "inline /W/H/IM abcd"},
      // A promised length without EI after it: searched for instead.
      {"BI /W 2 /H 1 ID abcdef EI", "inline /W/H abcdef"},
      // Values that are operators count as null; a key repeated keeps its place.
      {"BI /W 9 /D ] /W 1 /H 1 /CS /RGB ID abcEI", "inline /W/D/H/CS abc"},
      {"BI ID x EI", "inline  x"},
  };
  for (const auto& c : cases) {
    Recorder rec;
    Status s = walk(fx, c.content + " /F1 1 Tf", rec);
    ASSERT_TRUE(s.ok()) << c.content << ": " << s.error();
    ASSERT_EQ(rec.log.size(), 1u) << c.content;
    EXPECT_EQ(rec.log[0], c.want) << c.content;
  }
  Recorder rec;
  ASSERT_TRUE(walk(fx, "0 0 1 rg 2 0 0 3 4 5 cm BI /W 1 /H 1 ID x EI", rec).ok());
  EXPECT_EQ(rec.image_ctms[0], (Matrix{2, 0, 0, 3, 4, 5}));
  EXPECT_EQ(rec.fills[0], "DeviceRGB 0.000000 0.000000 1.000000");
}

TEST(ContentWalker, MarkedContentAndOperationRanges) {
  Fixture fx;
  Recorder rec;
  std::string content = "  /Span <</ActualText (x)>> BDC /P BMC EMC /Tag MP /Tag /Props DP EMC 1 2 BI ID z EI";
  ASSERT_TRUE(walk(fx, content, rec).ok());
  EXPECT_EQ(rec.log, (std::vector<std::string>{"marked BDC", "marked BMC", "marked EMC", "marked MP", "marked DP",
                                               "marked EMC", "inline  z"}));
  EXPECT_EQ(rec.marked_operands[0],
            (std::vector<std::string>{"Name(\"Span\")", "Dict([(\"ActualText\", Str([120]))])"}));
  EXPECT_EQ(rec.marked_operands[4], (std::vector<std::string>{"Name(\"Tag\")", "Name(\"Props\")"}));
  const Recorder::Marked& bdc = rec.marked[0];
  EXPECT_EQ(content.substr(bdc.start, bdc.end - bdc.start), "/Span <</ActualText (x)>> BDC");
  EXPECT_EQ(content.substr(bdc.op_start, bdc.end - bdc.op_start), "BDC");
  EXPECT_EQ(bdc.code, ContentOp::BDC);
  const Recorder::Marked& emc = rec.marked[2];
  EXPECT_EQ(content.substr(emc.start, emc.end - emc.start), "EMC");
}

// A stream too large to hold parsed runs from its content as it goes: same events, same
// failures before anything runs.
TEST(ContentWalker, LargeStreamsRunUnheld) {
  Fixture fx;
  std::string paths = repeat("0 0 m 1 1 l ", 120000);
  Recorder big;
  ASSERT_TRUE(walk(fx, paths + "BT /F1 10 Tf (ab) Tj /Tag MP ET", big).ok());
  EXPECT_EQ(big.log, (std::vector<std::string>{"run", "glyph a", "glyph b", "marked MP"}));
  EXPECT_EQ(big.marked[0].op, "MP");
  Recorder late;
  Status s = walk(fx, paths + "BT /F1 10 Tf (ab) Tj ET BI /W 1", late);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error(), kUnterminatedInlineImage);
  EXPECT_TRUE(late.log.empty());
  // The same for a large form.
  fx.form(5, paths + "BT /F1 10 Tf (c) Tj ET").res("<< /XObject << /X /@5 >> >>");
  Recorder form;
  ASSERT_TRUE(walk(fx, "/X Do /X Do", form).ok());
  EXPECT_EQ(form.glyphs.size(), 2u);
}

}  // namespace
}  // namespace tarvik

namespace tarvik {
namespace {

// The rewriting side: every operator with its bytes, forms handed over instead of entered,
// stroke state and clip flags kept, no pattern run, the outermost stream's open states.
struct Rewriting : ContentVisitor, ContentRewriting {
  std::string content;
  std::vector<std::string> ops;
  std::vector<std::string> forms;
  std::vector<double> widths;
  std::vector<bool> unverified;
  size_t glyphs = 0;
  Status on_operation(const OperationEvent& e) override {
    ops.push_back(content.substr(e.operation.start, e.operation.end - e.operation.start));
    widths.push_back(e.state.stroke.line_width);
    unverified.push_back(e.state.clip_unverified);
    return {};
  }
  Status on_form(const FormEvent& e) override {
    forms.push_back(std::string(e.name));
    return {};
  }
  void on_glyph(const GlyphEvent&) override { ++glyphs; }
};

TEST(ContentWalker, RewritingWalk) {
  Fixture fx;
  fx.form(5, "BT (inside) Tj ET");
  fx.stream(6, "<< /PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 1 1] /XStep 1 /YStep 1 >>", "0 0 1 1 re f");
  fx.res("<< /XObject << /X /@5 >> /Pattern << /P /@6 >> >>");
  Rewriting r;
  r.content = "q 2 w %c\n/X Do /Pattern cs /P scn 0 0 5 5 re f Q Q Q q 0 1 -1 0 0 0 cm 0 0 9 9 re W n 1 1 m q";
  WalkState walk(fx.doc, false);
  walk.rewriting = &r;
  ASSERT_TRUE(walk_content(walk, as_bytes(r.content), &fx.resources, kIdentityMatrix, r).ok());
  EXPECT_EQ(r.ops, (std::vector<std::string>{"q", "2 w", "/X Do", "/Pattern cs", "/P scn", "0 0 5 5 re", "f", "Q", "Q",
                                             "Q", "q", "0 1 -1 0 0 0 cm", "0 0 9 9 re", "W", "n", "1 1 m", "q"}));
  EXPECT_EQ(r.forms, std::vector<std::string>{"X"});
  EXPECT_EQ(r.widths[2], 2);                // w is kept without a drawing
  EXPECT_EQ(walk.patterns_run.size(), 0u);  // nothing of the pattern is reported
  EXPECT_FALSE(r.unverified[14]);
  EXPECT_TRUE(r.unverified[15]);  // a clip under a turning matrix
  EXPECT_EQ(walk.unmatched_restores, 2u);
  EXPECT_EQ(walk.open_states, 2u);
  EXPECT_EQ(r.glyphs, 0u);  // the form was not entered

  // The glyph limit of a rewriting walk, beside the shown-bytes one.
  Fixture text;
  Rewriting g;
  WalkState counted(text.doc, false);
  counted.max_glyphs = 3;
  Status over = walk_content(counted, as_bytes("BT /F1 1 Tf (ab) Tj (cd) Tj ET"), nullptr, kIdentityMatrix, g);
  ASSERT_FALSE(over.ok());
  EXPECT_EQ(over.error(), kTooMuchShownText);
  EXPECT_EQ(g.glyphs, 3u);
}

}  // namespace
}  // namespace tarvik
