#include "annotations/appearance.h"

#include <gtest/gtest.h>

#include <cmath>

#include "annotations/test_docs.h"
#include "filters/filters.h"

namespace tarvik {
namespace {

using annotations_test::one_page;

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
  EXPECT_EQ(keys_of(d.annotation), "Type F Rect AP");
  EXPECT_EQ(d.content,
            "1 0.85 0.2 rg\n1 w\n0.5 0.5 15 15 re\nb\n"
            "1 0 0 -1 4 12 cm\n0 g\n0 0 8 1 re\n0 2 8 1 re\n0 4 8 1 re\n0 6 8 1 re\nf\n");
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
    if (expected[0] == '~') {
      std::string part = expected.substr(1);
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
  EXPECT_EQ(lines[1], "20 5 m");
  EXPECT_EQ(lines[5].substr(lines[5].size() - 3), "c f");
  EXPECT_EQ(lines[5].rfind("20 5 c f"), lines[5].size() - 8);
  EXPECT_EQ(lines[6], "Q");
  EXPECT_EQ(keys_of(d.form), "Type Subtype BBox Resources Length");
}

TEST(AnnotationAppearance, UnderlineGrowsRectByItsLineWidth) {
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
  Drawn kept = draw("<< /Subtype /Underline /Rect [0 0 30 20] /QuadPoints [1 2] /AP << /N 11 0 R >> >>",
                    {{11, "stream:/Subtype /Form /BBox [0 0 1 1]|old"}});
  EXPECT_EQ(kept.content, "old");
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
  Drawn whole = draw("<< /Subtype /Ink /Rect [0 0 10 10] >>");
  o = dict_lookup(whole.form, "QuenlowInkOpacity");
  ASSERT_TRUE(o && o->is_integer());
  EXPECT_EQ(o->int_value(), 1);
}

TEST(AnnotationAppearance, SignatureStampSaysItIsNotBuilt) {
  PDFDocument doc =
      one_page("/Annots [10 0 R]", {{10, "<< /Subtype /Stamp /QuenlowImage 11 0 R >>"}, {11, "stream:/Length 3|png"}});
  WidgetTextContext context{{}, nullptr, "writeAnnotations", false};
  auto built = build_annotation_appearance(doc, 10, 0, context);
  ASSERT_FALSE(built.ok());
  EXPECT_EQ(built.error().message, kSignatureNotBuiltMessage);
  EXPECT_EQ(built.error().code, JobErrorCode::UNSUPPORTED);
}

TEST(AnnotationAppearance, ContentNumbers) {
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
