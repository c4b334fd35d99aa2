/*
 * Builds one-page documents from PDF source text, runs build_annotation_appearance on object 10
 * and compares the resulting content, numbers and keys with exact expected values. draw serves the
 * ordinary subtypes and returns copies of what the build produced; sign serves signature stamps
 * and keeps the result and the object count from before the build, so that refusals can be tested
 * too. keys_of and numbers_text turn dictionary parts into short texts to compare. Key order shows
 * in those texts, so adding entries in another order fails here.
 */
#include "annotations/appearance.h"

#include <gtest/gtest.h>

#include <cmath>

#include "annotations/build_annotation.h"
#include "annotations/helpers.h"
#include "annotations/png_test_files.h"
#include "annotations/test_docs.h"
#include "filters/encode.h"
#include "filters/filters.h"

namespace tarvik {
namespace {

using annotations_test::one_page;

// The strings and dictionaries are copies taken after the build. content and form stay empty when
// the annotation ends up without a normal appearance stream.
struct Drawn {
  PDFDocument doc;
  std::string content;
  Dict form;  // the appearance stream's dictionary
  Dict annotation;
};

// Annotation 10 (the given body) on a letter page, given its appearance.
Drawn draw(const std::string& body, const std::vector<annotations_test::Obj>& more = {}) {
  std::vector<annotations_test::Obj> objects = {{10, body}};
  objects.insert(objects.end(), more.begin(), more.end());
  Drawn d{one_page("/MediaBox [0 0 612 792] /Annots [10 0 R]", objects), {}, {}, {}};
  WidgetTextContext context{{}, nullptr, "writeAnnotations", false};
  auto built = build_annotation_appearance(d.doc, 10, 0, context);
  EXPECT_TRUE(built.ok()) << (built.ok() ? "" : built.error().message);
  d.annotation = *d.doc.get(10)->entries();
  const PDFObject& ap = dict_get(d.doc.objects, d.annotation, "AP");
  if (!ap.is_dict()) return d;
  const PDFObject& n = dict_get(d.doc.objects, ap.dict_entries(), "N");
  if (!n.is_stream()) return d;
  d.form = n.stream_value().dict;
  auto data = decoded_stream_data(d.doc, n);
  if (data.ok()) d.content.assign(data.value().begin(), data.value().end());
  return d;
}

std::string keys_of(const Dict& d) {
  std::string out;
  for (const DictEntry& e : d) out += (out.empty() ? "" : " ") + e.key;
  return out;
}

std::string first_line(const std::string& s) { return s.substr(0, s.find('\n')); }

TEST(AnnotationAppearance, BareAnnotationGetsDefaultsAndTheFourBars) {
  Drawn d = draw("<< >>");
  // The order shows the steps: Type, F and Rect are filled in first and AP is stored last. No
  // Subtype is added, though the drawing treated it as Text.
  EXPECT_EQ(keys_of(d.annotation), "Type F Rect AP");
  EXPECT_EQ(d.content,
            "1 0.85 0.2 rg\n1 w\n0.5 0.5 15 15 re\nb\n"
            "1 0 0 -1 4 12 cm\n0 g\n0 0 8 1 re\n0 2 8 1 re\n0 4 8 1 re\n0 6 8 1 re\nf\n");
  // The glyph's bytes counted after the shared head: 17 for the matrix line, 4 for the colour, 44
  // for four bars and 2 for f.
  EXPECT_EQ(d.content.size() - std::string("1 0.85 0.2 rg\n1 w\n0.5 0.5 15 15 re\nb\n").size(), 67u);
  EXPECT_EQ(keys_of(d.form), "Type Subtype BBox Matrix Resources Length");
  // AP holds only N.
  EXPECT_EQ(keys_of(dict_get(d.doc.objects, d.annotation, "AP").dict_entries()), "N");
}

TEST(AnnotationAppearance, CommentIconIsTheSpeechBubbleOtherIconsTheBars) {
  Drawn bubble = draw("<< /Subtype /Text /Name /Comment /Rect [0 0 16 16] >>");
  const std::string head = "1 0.85 0.2 rg\n1 w\n0.5 0.5 15 15 re\nb\n";
  ASSERT_EQ(bubble.content.rfind(head, 0), 0u);
  EXPECT_EQ(bubble.content.size() - head.size(), 140u);
  EXPECT_NE(bubble.content.find("8 .02 7.96 -.01 7.91 -.01 c\n.1 -.01 l\nh\nf\n"), std::string::npos);
  Drawn help = draw("<< /Subtype /Text /Name /Help /Rect [0 0 16 16] >>");
  EXPECT_EQ(help.content.size() - head.size(), 67u);
}

TEST(AnnotationAppearance, ContentTemplates) {
  // The cases cover short and uneven input as well as normal drawings. Of twelve QuadPoints
  // numbers eight are used and four ignored; a highlight without quads gives just the colour line
  // and Q; the ink element 5 yields an S of its own; the kind (marker) is not "mark", so it gets
  // the filled box.
  struct Case {
    const char* body;
    const char* expected;  // the whole content, or with a leading '~' a text it contains
  } cases[] = {
      {"<< /Subtype /Text /C [0] >>", "~0 0.85 0.2 rg\n"},
      {"<< /Subtype /Text /C [0 0] >>", "~0 0 0.2 rg\n"},
      {"<< /Subtype /Highlight /Rect [0 0 10 10] /C [1 0 0] >>", "q /GS0 gs 1 0 0 rg 1 0 0 RG\nQ"},
      {"<< /Subtype /Highlight /C [0 0 1] /QuadPoints [0 20 10 20 0 10 10 10 1 2 3 4] >>",
       "q /GS0 gs 0 0 1 rg 0 0 1 RG\n0 20 m 10 20 l 10 10 l 0 10 l h f\nQ"},
      {"<< /Subtype /StrikeOut /C [0 0 0] /QuadPoints [0 4 10 4 0 0 10 0] >>",
       "q /GS0 gs 0 0 0 rg 0 0 0 RG\n0.5 w 0 2 m 10 2 l S\nQ"},
      {"<< /Subtype /StrikeOut /C [0 0 0] /QuadPoints [0 32 10 32 0 0 10 0] >>",
       "q /GS0 gs 0 0 0 rg 0 0 0 RG\n2 w 0 16 m 10 16 l S\nQ"},
      {"<< /Subtype /Square /QuenlowKind (mark) /C [1 0 0] /Border [0 0 2] /Rect [10 10 30 20] >>",
       "q 1 0 0 RG 1 0 0 rg 2 w 1 J 1 j\n11 11 18 8 re S\nQ"},
      {"<< /Subtype /Line /C [0 0 0] /L [1 2 3] /Rect [0 0 10 10] >>",
       "q 0 0 0 RG 0 0 0 rg 1 w 1 J 1 j\n1 2 m 3 0 l S\nQ"},
      {"<< /Subtype /Ink /C [0 0 0] /InkList [[1 2 3] 5 [4 5 6 7]] /Rect [0 0 10 10] >>",
       "q /GSInk gs 0 0 0 RG 0 0 0 rg 1 w 1 J 1 j\n1 2 m\nS\nS\n4 5 m\n6 7 l\nS\nQ"},
      {"<< /Subtype /Square /QuenlowKind (marker) /C [0 1 0] /Rect [0 0 30 20] >>", "q 0 1 0 rg 0 0 30 20 re f Q"},
      {"<< /Subtype /Underline /C [0 0 0] /QuadPoints [1 2 3] /Rect [0 0 30 20] >>", "q 0 0 0 RG 1 w 0 1 m 30 1 l S Q"},
      // Tiny and huge values are never written in exponent form.
      {"<< /Subtype /Text /C [0.0000001 1 1] >>", "~\n0 1 1 rg"},
  };
  for (const Case& c : cases) {
    Drawn d = draw(c.body);
    std::string expected = c.expected;
    // No drawing starts with '~', so it is free to mark a partial match.
    if (expected[0] == '~') {
      std::string part = expected.substr(1);
      // The added newline lets a pattern that begins with one match the first line. That proves
      // the tiny red component was written as exactly 0 and not as the end of a longer number.
      EXPECT_NE(("\n" + d.content).find(part), std::string::npos) << c.body << "\n" << d.content;
    } else {
      EXPECT_EQ(d.content, expected) << c.body;
    }
  }
}

TEST(AnnotationAppearance, CircleStartsAtTheRightAndEndsFilled) {
  Drawn d = draw("<< /Subtype /Circle /C [0 0 0] /Rect [0 0 20 10] >>");
  std::vector<std::string> lines;
  for (size_t at = 0, nl; at <= d.content.size(); at = nl + 1) {
    nl = d.content.find('\n', at);
    if (nl == std::string::npos) nl = d.content.size();
    lines.push_back(d.content.substr(at, nl - at));
  }
  ASSERT_EQ(lines.size(), 7u);
  // The centre is 10 5 and the horizontal radius 10, so the path starts at 20 5.
  EXPECT_EQ(lines[1], "20 5 m");
  EXPECT_EQ(lines[5].substr(lines[5].size() - 3), "c f");
  // These eight characters must end the line: the last curve returns to the starting point before
  // the fill.
  EXPECT_EQ(lines[5].rfind("20 5 c f"), lines[5].size() - 8);
  EXPECT_EQ(lines[6], "Q");
  EXPECT_EQ(keys_of(d.form), "Type Subtype BBox Resources Length");
}

TEST(AnnotationAppearance, UnderlineGrowsRectByItsLineWidth) {
  // The quad is 16 high, so the line width and the margin are 1: x 100 to 200 becomes 99 to 201
  // and y 500 to 516 becomes 499 to 517. The old Rect 0 0 1 1 has no part in it.
  Drawn d = draw("<< /Subtype /Underline /C [0 0 0] /Rect [0 0 1 1] /QuadPoints [100 516 200 516 100 500 200 500] >>");
  const PDFObject& rect = dict_get(d.doc.objects, d.annotation, "Rect");
  ASSERT_TRUE(rect.is_array());
  std::vector<double> r;
  for (const PDFObject& e : rect.array_items()) {
    EXPECT_TRUE(e.is_integer());
    r.push_back(e.number());
  }
  EXPECT_EQ(r, (std::vector<double>{99, 499, 201, 517}));
  EXPECT_EQ(d.content.back(), '\n');
  EXPECT_EQ(first_line(d.content), "0 0 0 RG");
  EXPECT_EQ(keys_of(d.form), "Type Subtype BBox Matrix Length");
}

TEST(AnnotationAppearance, PlainDrawingsKeepAnExistingAppearance) {
  // Two numbers are no full quad, so this takes the plain route, which must leave the old stream
  // in place.
  Drawn kept = draw("<< /Subtype /Underline /Rect [0 0 30 20] /QuadPoints [1 2] /AP << /N 11 0 R >> >>",
                    {{11, "stream:/Subtype /Form /BBox [0 0 1 1]|old"}});
  EXPECT_EQ(kept.content, "old");
  // Free text without a kind entry is passed over before the text writer is reached, so the empty
  // context does not matter.
  Drawn free_text = draw("<< /Subtype /FreeText /Rect [0 0 30 20] /Contents (x) >>");
  EXPECT_EQ(dict_lookup(free_text.annotation, "AP"), nullptr);
}

TEST(AnnotationAppearance, OldAppearanceIsReplacedUndecoded) {
  // D and R appearances, a stream that claims to be flate but is not, and one that refers
  // to itself: none is read, all are replaced by N alone.
  Drawn d = draw("<< /Subtype /Highlight /Rect [0 0 10 10] /AP << /N 11 0 R /D 12 0 R /R 11 0 R >> >>",
                 {{11, "stream:/Filter /FlateDecode /Length 4 /Self 11 0 R|junk"},
                  {12, "stream:/Filter /FlateDecode /Length 4|junk"}});
  EXPECT_EQ(keys_of(dict_get(d.doc.objects, d.annotation, "AP").dict_entries()), "N");
  EXPECT_EQ(first_line(d.content), "q /GS0 gs 1 0.85 0.2 rg 1 0.85 0.2 RG");
}

TEST(AnnotationAppearance, InkOpacityIsStoredOnTheForm) {
  Drawn half = draw("<< /Subtype /Ink /CA 0.5 /Rect [0 0 10 10] >>");
  EXPECT_EQ(keys_of(half.form), "Type Subtype BBox QuenlowInkOpacity Resources Length");
  const PDFObject* o = dict_lookup(half.form, "QuenlowInkOpacity");
  ASSERT_TRUE(o && o->is_real());
  EXPECT_EQ(o->real_value(), 0.5);
  const PDFObject& gs = dict_get(
      half.doc.objects,
      dict_get(half.doc.objects, dict_get(half.doc.objects, half.form, "Resources").dict_entries(), "ExtGState")
          .dict_entries(),
      "GSInk");
  EXPECT_EQ(keys_of(gs.dict_entries()), "Type CA ca");
  // Without CA the opacity is 1, and number_object stores a whole value as an integer, so the type
  // differs from the case above.
  Drawn whole = draw("<< /Subtype /Ink /Rect [0 0 10 10] >>");
  o = dict_lookup(whole.form, "QuenlowInkOpacity");
  ASSERT_TRUE(o && o->is_integer());
  EXPECT_EQ(o->int_value(), 1);
}

// A signature stamp whose image (object 11) holds `png`, stored with `filter` when given.
struct Signed {
  PDFDocument doc;
  EngineResult<void> result;
  size_t objects_before = 0;
};
// The limit defaults to 100 pixels here; the images that must pass have one or two. rect is
// inserted as source text, so it need not be an array.
Signed sign(const Bytes& png, int64_t rotation, const std::string& rect = "[10 20 210 70]", uint64_t limit = 100,
            bool flate = false) {
  const Bytes stored = flate ? zlib_compress(png) : png;
  PDFDocument doc = one_page("/Annots [10 0 R]", {{10, "<< /Subtype /Stamp /Rect " + rect + " /QuenlowImage 11 0 R >>"},
                                                  {11, std::string("stream:") + (flate ? "/Filter /FlateDecode" : "") +
                                                           "|" + std::string(stored.begin(), stored.end())}});
  Signed s{std::move(doc), {}, 0};
  s.objects_before = s.doc.objects.size();
  WidgetTextContext context{{}, nullptr, "writeAnnotations", true};
  s.result = build_annotation_appearance(s.doc, 10, rotation, context, limit);
  return s;
}

// Use only after a successful build. The reference points into doc and must not outlive it.
const Dict& form_of(const PDFDocument& doc) {
  const PDFObject& ap = dict_get(doc.objects, *doc.get(10)->entries(), "AP");
  return dict_get(doc.objects, ap.dict_entries(), "N").stream_value().dict;
}

std::string numbers_text(const PDFDocument& doc, const Dict& d, const char* key) {
  const PDFObject& a = dict_get(doc.objects, d, key);
  if (!a.is_array()) return "none";
  std::string out;
  for (double v : array_numbers(doc, a.array_items())) out += (out.empty() ? "" : " ") + content_number(v);
  return out;
}

TEST(AnnotationAppearance, SignatureStampTurnsWithThePage) {
  const Bytes png = png_test::image({{255, 0, 0, 0, 0, 255}}, 2, 8, 2);
  // For quarter turns the BBox swaps the 200 by 50 size and the matrix maps it back onto the
  // Rect's size. At 90, a point x y goes to 200 - y, x, so 0 0 lands on 200 0 and 50 200 on 0 50.
  // At 45, no multiple of 90, the result is that of 0.
  struct Case {
    int64_t rotation;
    const char* bbox;
    const char* matrix;
    const char* content;
  } cases[] = {
      {0, "0 0 200 50", "none", "q 200 0 0 50 0 0 cm /Im0 Do Q"},
      {90, "0 0 50 200", "0 1 -1 0 200 0", "q 50 0 0 200 0 0 cm /Im0 Do Q"},
      {180, "0 0 200 50", "-1 0 0 -1 200 50", "q 200 0 0 50 0 0 cm /Im0 Do Q"},
      {270, "0 0 50 200", "0 -1 1 0 0 50", "q 50 0 0 200 0 0 cm /Im0 Do Q"},
      {45, "0 0 200 50", "none", "q 200 0 0 50 0 0 cm /Im0 Do Q"},
  };
  for (const Case& c : cases) {
    Signed s = sign(png, c.rotation);
    ASSERT_TRUE(s.result.ok()) << c.rotation;
    const Dict& form = form_of(s.doc);
    // Matrix is expected just for 90, 180 and 270, in its place between BBox and Resources.
    EXPECT_EQ(keys_of(form), std::string("Type Subtype BBox ") + (c.rotation % 90 || c.rotation == 0 ? "" : "Matrix ") +
                                 "Resources Length")
        << c.rotation;
    EXPECT_EQ(numbers_text(s.doc, form, "BBox"), c.bbox) << c.rotation;
    EXPECT_EQ(numbers_text(s.doc, form, "Matrix"), c.matrix) << c.rotation;
    const PDFObject& ap = dict_get(s.doc.objects, *s.doc.get(10)->entries(), "AP");
    EXPECT_EQ(keys_of(ap.dict_entries()), "N");
    auto content = decoded_stream_data(s.doc, dict_get(s.doc.objects, ap.dict_entries(), "N"));
    EXPECT_EQ(std::string(content.value().begin(), content.value().end()), c.content) << c.rotation;
    const PDFObject& xobjects =
        dict_get(s.doc.objects, dict_get(s.doc.objects, form, "Resources").dict_entries(), "XObject");
    EXPECT_EQ(keys_of(xobjects.dict_entries()), "Im0");
    const PDFObject& im = dict_get(s.doc.objects, xobjects.dict_entries(), "Im0");
    ASSERT_TRUE(im.is_stream());
    EXPECT_EQ(decoded_stream_data(s.doc, im).value(), (Bytes{255, 0, 0, 0, 0, 255}));
    EXPECT_EQ(s.doc.objects.size(), s.objects_before + 2);  // image and form
  }
  // A missing rectangle is 0 0 16 16; a stored image is read through its own filters.
  Signed bare = sign(png, 0, "(none)", 100, true);
  ASSERT_TRUE(bare.result.ok());
  EXPECT_EQ(numbers_text(bare.doc, form_of(bare.doc), "BBox"), "0 0 16 16");
}

TEST(AnnotationAppearance, SignatureTransparency) {
  // An alpha channel that is 255 throughout needs no mask in RGBA, while a single 254 does. For
  // grey with alpha a mask is expected even when opaque.
  struct Case {
    const char* name;
    Bytes png;
    bool mask;
  } cases[] = {
      {"opaque RGBA", png_test::image({{1, 2, 3, 255, 4, 5, 6, 255}}, 2, 8, 6), false},
      {"one alpha of 254", png_test::image({{1, 2, 3, 255, 4, 5, 6, 254}}, 2, 8, 6), true},
      {"opaque grey and alpha", png_test::image({{1, 255}}, 1, 8, 4), true},
  };
  for (const Case& c : cases) {
    Signed s = sign(c.png, 0);
    ASSERT_TRUE(s.result.ok()) << c.name;
    EXPECT_EQ(s.doc.objects.size(), s.objects_before + (c.mask ? 3 : 2)) << c.name;
    const Dict& form = form_of(s.doc);
    const PDFObject& im = dict_get(
        s.doc.objects,
        dict_get(s.doc.objects, dict_get(s.doc.objects, form, "Resources").dict_entries(), "XObject").dict_entries(),
        "Im0");
    const Dict& d = im.stream_value().dict;
    // SMask comes after the other entries, so the last key tells whether a mask was linked.
    EXPECT_EQ(d.back().key, c.mask ? "SMask" : "Length") << c.name;
  }
}

TEST(AnnotationAppearance, SignatureRefusalsAddNothing) {
  Bytes jpeg = {0xFF, 0xD8, 0xFF, 0xE0};
  // Padded so that the file signature, not a short length, is what fails.
  jpeg.resize(64, 0);
  const Bytes good = png_test::image({{1, 2, 3}}, 1, 8, 2);
  // A PNG's width and height end at byte 24, so 23 bytes cut into the header. The header-only
  // files hold no pixel data, so the limit must be decided from the header alone; 100,000 ×
  // 100,000 is 10,000,000,000 pixels, more than 32 bits can count, and zero pixels are refused
  // with the same code.
  struct Case {
    const char* name;
    Bytes png;
    JobErrorCode code;
    const char* message;
  } cases[] = {
      {"23 bytes", Bytes(good.begin(), good.begin() + 23), JobErrorCode::UNSUPPORTED, kSignaturePngMessage},
      {"a JPEG", jpeg, JobErrorCode::UNSUPPORTED, kSignaturePngMessage},
      {"RGB at 2 bits", png_test::file({png_test::ihdr(1, 1, 2, 2)}), JobErrorCode::UNSUPPORTED, kSignaturePngMessage},
      {"100,000 × 100,000", png_test::file({png_test::ihdr(100000, 100000, 8, 6)}), JobErrorCode::LIMIT_EXCEEDED,
       kSignaturePixelsMessage},
      {"no pixels", png_test::file({png_test::ihdr(0, 1, 8, 6)}), JobErrorCode::LIMIT_EXCEEDED,
       kSignaturePixelsMessage},
  };
  for (const Case& c : cases) {
    Signed s = sign(c.png, 90);
    ASSERT_FALSE(s.result.ok()) << c.name;
    EXPECT_EQ(s.result.error().code, c.code) << c.name;
    EXPECT_EQ(s.result.error().message, c.message) << c.name;
    // A refusal must leave no trace in the document: no new object and no AP.
    EXPECT_EQ(s.doc.objects.size(), s.objects_before) << c.name;
    EXPECT_EQ(dict_lookup(*s.doc.get(10)->entries(), "AP"), nullptr) << c.name;
  }
  // A stored image whose filter fails to decode is no PNG either.
  PDFDocument doc = one_page("/Annots [10 0 R]", {{10, "<< /Subtype /Stamp /QuenlowImage 11 0 R >>"},
                                                  {11, "stream:/Filter /FlateDecode|not deflate"}});
  WidgetTextContext context{{}, nullptr, "writeAnnotations", false};
  auto built = build_annotation_appearance(doc, 10, 0, context);
  ASSERT_FALSE(built.ok());
  EXPECT_EQ(built.error().message, kSignaturePngMessage);
}

TEST(AnnotationAppearance, ContentNumbers) {
  // The cases sit on both edges: 1e-6 keeps its digits while 1e-7 is 0, and 1e21 is the first size
  // that leaves JavaScript's form. Negative zero must lose its sign.
  struct Case {
    double value;
    const char* text;
  } cases[] = {{0.5, "0.5"},       {1e-7, "0"},     {-1e-7, "0"},
               {1e-6, "0.000001"}, {12, "12"},      {-0.0, "0"},
               {NAN, "0"},         {INFINITY, "0"}, {1e21, "1000000000000000000000"},
               {123.25, "123.25"}};
  for (const Case& c : cases) EXPECT_EQ(content_number(c.value), c.text) << c.value;
}

}  // namespace
}  // namespace tarvik
