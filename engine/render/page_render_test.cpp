// Whole pages through the content walk into pixels: page geometry, annotations, images,
// stencils, shadings, patterns, groups, text and what is recorded as not drawn.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "assets/assets.h"
#include "page/page.h"
#include "parser/load.h"
#include "platform/platform.h"
#include "render/page_render.h"
#include "testing/pdf_builder.h"

namespace tarvik {
namespace {

using namespace std::string_literals;

constexpr const char* kFontDir = "/usr/share/fonts/truetype/liberation2";

struct Doc {
  std::shared_ptr<const Bytes> bytes;
  PDFDocument doc;
  uint32_t page = 0;
};

// One page of `box` with the content and resources given, and extra objects from 10 on.
std::unique_ptr<Doc> page_pdf(const std::string& content, const std::string& resources = "<<>>",
                              const std::vector<std::string>& extra = {}, const std::string& page_entries = "",
                              const std::string& box = "[0 0 40 30]") {
  testing::PdfBuilder c;
  c.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
  c.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  c.object(3, "<< /Type /Page /Parent 2 0 R /MediaBox " + box + " /Resources " + resources + " /Contents 4 0 R " +
                  page_entries + " >>");
  c.stream(4, "", content);
  for (size_t i = 0; i < extra.size(); ++i) {
    const std::string& e = extra[i];
    // "<< entries >>\nstream\nDATA\nendstream" becomes a stream (its Length added).
    size_t s = e.find("\nstream\n");
    if (s != std::string::npos) {
      size_t end = e.rfind("\nendstream");
      std::string dict = e.substr(0, e.rfind(">>", s));
      dict = dict.substr(dict.find("<<") + 2);
      c.stream(static_cast<uint32_t>(10 + i), dict, e.substr(s + 8, end - (s + 8)));
    } else {
      c.object(static_cast<uint32_t>(10 + i), e);
    }
  }
  c.finish_classic("/Root 1 0 R");
  auto d = std::make_unique<Doc>();
  d->bytes = std::make_shared<const Bytes>(c.text().begin(), c.text().end());
  auto loaded = load_document(d->bytes);
  EXPECT_TRUE(loaded.ok());
  d->doc = std::move(loaded).value();
  d->page = collect_page_refs(d->doc).at(0);
  return d;
}

StandardFonts& liberation() {
  static StandardFonts* fonts = [] {
    auto* f = new StandardFonts();
    for (std::string_view name : kStandardFontFiles) {
      std::ifstream in(std::string(kFontDir) + "/" + std::string(name), std::ios::binary);
      if (!in) continue;
      Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      f->put(standard_font_asset_name(name), std::move(bytes));
    }
    return f;
  }();
  return *fonts;
}

RenderedPage render(const Doc& d, RenderOptions o = {}) {
  if (!o.fonts) o.fonts = &liberation();
  auto r = render_page(d.doc, d.page, o);
  EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().message);
  return r.ok() ? std::move(r).value() : RenderedPage{};
}

// Pixel (x, y) of an RGB render as 0xRRGGBB.
uint32_t rgb(const Pixmap& p, int x, int y) {
  return uint32_t{p.sample(x, y, 0)} << 16 | uint32_t{p.sample(x, y, 1)} << 8 | p.sample(x, y, 2);
}

bool all_white(const Pixmap& p) {
  for (uint8_t v : p.pixels())
    if (v != 255) return false;
  return true;
}

TEST(PageRender, GeometryRotationTranslationAndTooLarge) {
  auto d = page_pdf("", "<<>>", {}, "/Rotate 90", "[0 0 612 792]");
  RenderOptions o;
  o.matrix = {2, 0, 0, 2, 0, 0};
  RenderedPage r = render(*d, o);
  EXPECT_EQ(r.pixmap.width(), 1584);
  EXPECT_EQ(r.pixmap.height(), 1224);
  EXPECT_EQ(r.pixmap.x(), 0);
  EXPECT_EQ(r.pixmap.y(), 0);

  auto e = page_pdf("", "<<>>", {}, "", "[0 0 612 792]");
  o.matrix = {1, 0, 0, 1, 0.4, 0};
  r = render(*e, o);
  EXPECT_EQ(r.pixmap.x(), 0);
  EXPECT_EQ(r.pixmap.width(), 613);

  // 216 points at 150 dpi are 450 pixels, though 216 x (150 / 72) is a little more.
  auto square = page_pdf("", "<<>>", {}, "", "[0 0 216 216]");
  o.matrix = {150.0 / 72, 0, 0, 150.0 / 72, 0, 0};
  r = render(*square, o);
  EXPECT_EQ(r.pixmap.width(), 450);
  EXPECT_EQ(r.pixmap.height(), 450);

  o.matrix = {20, 0, 0, 20, 0, 0};
  auto big = render_page(e->doc, e->page, o);
  ASSERT_FALSE(big.ok());
  EXPECT_EQ(big.error().code, JobErrorCode::LIMIT_EXCEEDED);
  EXPECT_EQ(big.error().message, "The page is too large to draw (12240 x 15840 pixels).");
}

TEST(PageRender, FilledRectangleAndSameBytesTwice) {
  auto d = page_pdf("1 0 0 rg 10 10 20 10 re f");
  RenderedPage a = render(*d), b = render(*d);
  EXPECT_EQ(a.pixmap.pixels(), b.pixmap.pixels());
  EXPECT_TRUE(a.skipped.empty());
  // PDF y 10..20 of a 30 high page is view rows 10..20.
  for (int y = 0; y < 30; ++y)
    for (int x = 0; x < 40; ++x) {
      bool in = x >= 10 && x < 30 && y >= 10 && y < 20;
      ASSERT_EQ(rgb(a.pixmap, x, y), in ? 0xFF0000u : 0xFFFFFFu) << x << "," << y;
    }
}

TEST(PageRender, ClipsPopAtRestore) {
  // A clip to the left half, then after Q the whole page fills.
  auto d = page_pdf("q 0 0 20 30 re W n 0 0 1 rg 0 0 40 30 re f Q 0 g 0 0 40 5 re f");
  RenderedPage r = render(*d);
  EXPECT_EQ(rgb(r.pixmap, 5, 10), 0x0000FFu);
  EXPECT_EQ(rgb(r.pixmap, 30, 10), 0xFFFFFFu);
  EXPECT_EQ(rgb(r.pixmap, 35, 27), 0u);
}

TEST(PageRender, FillUnderManyEdgedClip) {
  // Both the clip and the fill have more edges than the short scan list: the clip's
  // coverage is computed while the fill scans.
  std::string poly;
  for (int i = 0; i < 24; ++i) {
    double a = i * 3.14159265358979 * 2 / 24;
    poly += std::to_string(20 + 14 * std::cos(a)) + " " + std::to_string(15 + 14 * std::sin(a)) + (i ? " l " : " m ");
  }
  auto d = page_pdf("q " + poly + "h W n 0 g " + poly + "h f Q");
  RenderedPage r = render(*d);
  EXPECT_EQ(rgb(r.pixmap, 20, 15), 0u);
  EXPECT_EQ(rgb(r.pixmap, 1, 1), 0xFFFFFFu);
}

TEST(PageRender, AnnotationFlagsAndOpacity) {
  std::string ap = "<< /Type /XObject /Subtype /Form /BBox [0 0 10 10] >>\nstream\n0 0 1 rg 0 0 10 10 re f\nendstream";
  auto hidden =
      page_pdf("", "<<>>", {"<< /Type /Annot /Subtype /Square /Rect [5 5 15 15] /F 2 /AP << /N 11 0 R >> >>", ap},
               "/Annots [10 0 R]");
  EXPECT_TRUE(all_white(render(*hidden).pixmap));
  auto shown =
      page_pdf("", "<<>>", {"<< /Type /Annot /Subtype /Square /Rect [5 5 15 15] /F 4 /AP << /N 11 0 R >> >>", ap},
               "/Annots [10 0 R]");
  RenderedPage r = render(*shown);
  EXPECT_EQ(rgb(r.pixmap, 10, 20), 0x0000FFu);
  RenderOptions o;
  o.annotations = false;
  EXPECT_TRUE(all_white(render(*shown, o).pixmap));
  // Half opacity, through the group wrapper: blue over white at 0.5.
  auto half =
      page_pdf("", "<<>>", {"<< /Type /Annot /Subtype /Square /Rect [5 5 15 15] /CA 0.5 /AP << /N 11 0 R >> >>", ap},
               "/Annots [10 0 R]");
  r = render(*half);
  EXPECT_EQ(rgb(r.pixmap, 10, 20), 0x8080FFu);
}

// JBIG2 segments: a page information segment, then a segment of each type given, its
// data zeros of the length given (a generic region's flags then say arithmetic coding).
std::string jbig2_segments(std::initializer_list<std::pair<uint8_t, uint32_t>> kinds) {
  std::string out;
  auto u32 = [&](uint32_t v) {
    for (int sh = 24; sh >= 0; sh -= 8) out.push_back(static_cast<char>(v >> sh));
  };
  auto segment = [&](uint8_t type, uint32_t length) {
    u32(0);
    out.push_back(static_cast<char>(type));
    out.push_back('\0');  // no referred-to segments
    out.push_back('\1');  // page 1
    u32(length);
  };
  segment(48, 19);
  out.append(19, '\0');
  for (auto [type, length] : kinds) {
    segment(type, length);
    out.append(length, '\0');
  }
  return out;
}

// Images whose format the decoder refuses are each recorded with what they are, in words
// of drawing rather than the decoder's own sentence about redaction.
TEST(PageRender, FormatRefusalsNameWhatWasNotDrawn) {
  auto image = [](const std::string& entries, const std::string& data) {
    return "<< /Type /XObject /Subtype /Image /Width 8 /Height 2 " + entries + " >>\nstream\n" + data + "\nendstream";
  };
  const std::string jbig2 = "/ColorSpace /DeviceGray /BitsPerComponent 1 /Filter /JBIG2Decode";
  const struct {
    std::string object;
    const char* kind;
    const char* reason;
  } cases[] = {
      {image(jbig2, jbig2_segments({{16, 7}, {22, 35}})), "image",
       "This PDF has a JBIG2 image with halftone regions, which cannot be drawn."},
      {image(jbig2, jbig2_segments({{42, 19}})), "image",
       "This PDF has a JBIG2 image with refinement regions, which cannot be drawn."},
      {image(jbig2, jbig2_segments({{38, 18}})), "image",
       "This PDF has a JBIG2 image with arithmetic-coded regions, which cannot be drawn."},
      {image("/ImageMask true /Filter /JBIG2Decode", jbig2_segments({{38, 18}})), "image mask",
       "This PDF has a JBIG2 image with arithmetic-coded regions, which cannot be drawn."},
      {image(jbig2 + " /DecodeParms << /JBIG2Globals 20 0 R >>", jbig2_segments({{6, 17}})), "image",
       "This PDF has a JBIG2 image with text regions, which cannot be drawn."},
      {image(jbig2, jbig2_segments({})), "image", "This PDF has a JBIG2 image without a region to draw."},
      {image("/ColorSpace /DeviceRGB /BitsPerComponent 8 /Filter /JPXDecode", "not a codestream"), "image",
       "This PDF has a JPEG 2000 image that cannot be drawn."},
      {image("/ColorSpace /DeviceRGB /BitsPerComponent 1 /Filter /CCITTFaxDecode", "\xFF"), "image",
       "This PDF has a CCITT fax image that cannot be drawn."},
      // Its mask is the image refused.
      {image("/ColorSpace /DeviceGray /BitsPerComponent 8 /SMask 21 0 R", std::string(16, '\x80')), "image",
       "This PDF has a JPEG 2000 image that cannot be drawn."},
  };
  std::string content, names;
  std::vector<std::string> objects;
  for (size_t i = 0; i < std::size(cases); ++i) {
    content += "q 4 0 0 2 " + std::to_string(4 * i) + " 0 cm /I" + std::to_string(i) + " Do Q ";
    names += "/I" + std::to_string(i) + " " + std::to_string(10 + i) + " 0 R ";
    objects.push_back(cases[i].object);
  }
  objects.resize(10);
  objects.push_back("<<>>\nstream\n" + jbig2_segments({{0, 20}}) + "\nendstream");  // 20: the symbols
  objects.push_back(image("/ColorSpace /DeviceGray /BitsPerComponent 8 /Filter /JPXDecode", "x"));
  for (std::string& o : objects)
    if (o.empty()) o = "null";
  auto d = page_pdf(content, "<< /XObject << " + names + ">> >>", objects);
  RenderedPage r = render(*d);
  ASSERT_EQ(r.skipped.size(), std::size(cases));
  for (size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(r.skipped[i].kind, cases[i].kind) << i;
    EXPECT_EQ(r.skipped[i].reason, cases[i].reason) << i;
  }
}

TEST(PageRender, NoRotateAnnotationsStayUpright) {
  // A red 10 x 10 appearance with a blue top-left quarter, flagged NoRotate and pinned so its
  // view area is [14 12 24 22] on every turn: upright there, as pdftoppm and mutool draw it.
  std::string ap =
      "<< /Type /XObject /Subtype /Form /BBox [0 0 10 10] >>\nstream\n1 0 0 rg 0 0 10 10 re f 0 0 1 rg 0 5 5 5 re "
      "f\nendstream";
  struct Case {
    int turn;
    const char* rect;
  } cases[] = {{0, "[14 8 24 18]"}, {90, "[12 4 22 14]"}, {180, "[26 2 36 12]"}, {270, "[28 6 38 16]"}};
  for (const Case& c : cases) {
    for (int opacity : {100, 50}) {
      auto d = page_pdf("", "<<>>",
                        {std::string("<< /Type /Annot /Subtype /Square /F 28 /Rect ") + c.rect +
                             (opacity < 100 ? " /CA 0.5" : "") + " /AP << /N 11 0 R >> >>",
                         ap},
                        "/Annots [10 0 R] /Rotate " + std::to_string(c.turn));
      RenderedPage r = render(*d);
      const bool half = opacity < 100;
      EXPECT_EQ(rgb(r.pixmap, 16, 14), half ? 0x8080FFu : 0x0000FFu) << c.turn;
      EXPECT_EQ(rgb(r.pixmap, 21, 19), half ? 0xFF8080u : 0xFF0000u) << c.turn;
      EXPECT_EQ(rgb(r.pixmap, 10, 14), 0xFFFFFFu) << c.turn;
      EXPECT_EQ(rgb(r.pixmap, 26, 14), 0xFFFFFFu) << c.turn;
    }
  }
}

TEST(PageRender, ImagesStencilsAndUndecodable) {
  // A 2x1 RGB picture over the left half, a broken one recorded and left white.
  std::string img =
      "<< /Type /XObject /Subtype /Image /Width 2 /Height 1 /ColorSpace /DeviceRGB "
      "/BitsPerComponent 8 >>\nstream\n\xFF\x00\x00\x00\xFF\x00\nendstream"s;
  std::string broken =
      "<< /Type /XObject /Subtype /Image /Width 2 /Height 2 /ColorSpace /DeviceRGB "
      "/BitsPerComponent 8 /Filter /FlateDecode >>\nstream\njunk\nendstream";
  auto d = page_pdf("q 20 0 0 30 0 0 cm /I Do Q q 20 0 0 30 20 0 cm /B Do Q",
                    "<< /XObject << /I 10 0 R /B 11 0 R >> >>", {img, broken});
  RenderedPage r = render(*d);
  EXPECT_EQ(rgb(r.pixmap, 3, 15), 0xFF0000u);
  EXPECT_EQ(rgb(r.pixmap, 15, 15), 0x00FF00u);
  EXPECT_EQ(rgb(r.pixmap, 30, 15), 0xFFFFFFu);
  ASSERT_EQ(r.skipped.size(), 1u);
  EXPECT_EQ(r.skipped[0].kind, "image");

  // A 1x1 stencil of value 0 paints its whole square in the fill colour.
  auto s = page_pdf("0 0 1 rg q 10 0 0 10 5 5 cm BI /W 1 /H 1 /IM true /BPC 1 ID \x00 EI Q"s);
  r = render(*s);
  for (int y = 15; y < 25; ++y)
    for (int x = 5; x < 15; ++x) ASSERT_EQ(rgb(r.pixmap, x, y), 0x0000FFu) << x << "," << y;
  EXPECT_EQ(rgb(r.pixmap, 4, 20), 0xFFFFFFu);

  // At 150 dpi a stencil ending at 156 points ends on pixel row 125, though the numbers land
  // a rounding error beyond it: the row below stays white, the last row is painted.
  auto edge = page_pdf("0 g q 46.08 0 0 46.08 120 156 cm BI /W 2 /H 2 /IM true /BPC 1 ID \x00\x00 EI Q"s, "<<>>", {},
                       "", "[0 0 216 216]");
  RenderOptions at150;
  at150.matrix = {150.0 / 72, 0, 0, 150.0 / 72, 0, 0};
  r = render(*edge, at150);
  for (int x = 251; x < 345; ++x) {
    ASSERT_EQ(rgb(r.pixmap, x, 124), 0x000000u) << x;
    ASSERT_EQ(rgb(r.pixmap, x, 125), 0xFFFFFFu) << x;
  }
}

TEST(PageRender, ShadingsAndTheirRefusals) {
  // Axial from x 10 to 30, black to white, extended at the end only.
  std::string sh =
      "<< /ShadingType 2 /ColorSpace /DeviceGray /Coords [10 0 30 0] /Extend [false true] "
      "/Function << /FunctionType 2 /Domain [0 1] /C0 [0] /C1 [1] /N 1 >> >>";
  auto d = page_pdf("1 0 0 rg 0 0 40 30 re f /S sh", "<< /Shading << /S 10 0 R >> >>", {sh});
  RenderedPage r = render(*d);
  EXPECT_EQ(rgb(r.pixmap, 5, 15), 0xFF0000u);   // before the start: untouched
  EXPECT_EQ(rgb(r.pixmap, 35, 15), 0xFFFFFFu);  // after the end: the end colour
  EXPECT_EQ(r.pixmap.sample(20, 15, 0), r.pixmap.sample(20, 15, 2));
  EXPECT_NEAR(r.pixmap.sample(20, 15, 0), 134, 8);
  // Radial, one centre, radii 0 and 10, no extension: a disc.
  std::string radial =
      "<< /ShadingType 3 /ColorSpace /DeviceRGB /Coords [20 15 0 20 15 10] "
      "/Function << /FunctionType 2 /Domain [0 1] /C0 [0 0 1] /C1 [0 0 1] /N 1 >> >>";
  auto e = page_pdf("/S sh", "<< /Shading << /S 10 0 R >> >>", {radial});
  r = render(*e);
  EXPECT_EQ(rgb(r.pixmap, 20, 15), 0x0000FFu);
  EXPECT_EQ(rgb(r.pixmap, 20, 2), 0xFFFFFFu);
  auto f = page_pdf("/S sh", "<< /Shading << /S 10 0 R >> >>", {"<< /ShadingType 8 /ColorSpace /DeviceRGB >>"});
  r = render(*f);
  ASSERT_EQ(r.skipped.size(), 1u);
  EXPECT_EQ(r.skipped[0].kind, "shading");
  EXPECT_EQ(r.skipped[0].reason, "shading type 8");
  // A free-form triangle mesh over the page's lower left.
  std::string mesh =
      "<< /ShadingType 4 /ColorSpace /DeviceRGB /BitsPerCoordinate 8 /BitsPerComponent 8 "
      "/BitsPerFlag 8 /Decode [0 255 0 255 0 1 0 1 0 1] >>\nstream\n"
      "\x00\x00\x00\xFF\x00\x00\x00\x28\x00\xFF\x00\x00\x00\x00\x1E\xFF\x00\x00\nendstream"s;
  auto g = page_pdf("/S sh", "<< /Shading << /S 10 0 R >> >>", {mesh});
  r = render(*g);
  EXPECT_TRUE(r.skipped.empty());
  EXPECT_EQ(rgb(r.pixmap, 3, 25), 0xFF0000u);
  EXPECT_EQ(rgb(r.pixmap, 38, 2), 0xFFFFFFu);
}

TEST(PageRender, GroupsAndUncolouredPatterns) {
  // Two overlapping opaque red squares in a group at alpha 0.5: the overlap is no darker.
  std::string form =
      "<< /Type /XObject /Subtype /Form /BBox [0 0 40 30] /Group << /S /Transparency >> "
      ">>\nstream\n1 0 0 rg 0 0 20 20 re f 10 0 20 20 re f\nendstream";
  auto d = page_pdf("/G gs /F Do", "<< /XObject << /F 10 0 R >> /ExtGState << /G << /ca 0.5 >> >> >>", {form});
  RenderedPage r = render(*d);
  EXPECT_EQ(rgb(r.pixmap, 5, 25), rgb(r.pixmap, 15, 25));
  EXPECT_EQ(rgb(r.pixmap, 5, 25), 0xFF8080u);
  // Multiply inside a group at alpha 1 over grey: a non-isolated group multiplies with the
  // grey behind it, an isolated one only with its own transparent start, so yellow stays.
  struct {
    const char* flags;
    uint32_t over_grey, over_white;
  } groups[] = {{"", 0x808000u, 0xFFFF00u}, {"/I false", 0x808000u, 0xFFFF00u}, {"/I true", 0xFFFF00u, 0xFFFF00u}};
  for (const auto& g : groups) {
    std::string multiply =
        std::string("<< /Type /XObject /Subtype /Form /BBox [0 0 40 30] /Group << /S /Transparency ") + g.flags +
        " >> /Resources << /ExtGState << /M << /BM /Multiply >> >> >> " +
        ">>\nstream\n/M gs 1 1 0 rg 0 0 40 30 re f\nendstream";
    auto m = page_pdf("0.5 g 0 0 20 30 re f /F Do", "<< /XObject << /F 10 0 R >> >>", {multiply});
    r = render(*m);
    EXPECT_EQ(rgb(r.pixmap, 5, 15), g.over_grey) << g.flags;
    EXPECT_EQ(rgb(r.pixmap, 30, 15), g.over_white) << g.flags;
  }
  // An uncoloured tiling pattern painted red whatever its content sets.
  std::string pattern =
      "<< /PatternType 1 /PaintType 2 /TilingType 1 /BBox [0 0 4 4] /XStep 4 /YStep 4 "
      "/Resources << >> >>\nstream\n0 1 0 rg 0 0 4 4 re f\nendstream";
  auto p = page_pdf("/P cs 1 0 0 /T scn 0 0 40 30 re f",
                    "<< /Pattern << /T 10 0 R >> /ColorSpace << /P [/Pattern /DeviceRGB] >> >>", {pattern});
  r = render(*p);
  EXPECT_TRUE(r.skipped.empty());
  EXPECT_EQ(rgb(r.pixmap, 5, 5), 0xFF0000u);
  EXPECT_EQ(rgb(r.pixmap, 37, 27), 0xFF0000u);
}

TEST(PageRender, TextModesThroughStandardFonts) {
  if (!std::filesystem::exists(std::string(kFontDir) + "/LiberationSans-Regular.ttf"))
    GTEST_SKIP() << "the Liberation fonts are not installed";
  std::string font = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>";
  auto count_dark = [](const Pixmap& p) {
    int n = 0;
    for (int y = 0; y < p.height(); ++y)
      for (int x = 0; x < p.width(); ++x) n += p.sample(x, y, 0) < 128;
    return n;
  };
  std::string res = "<< /Font << /F 10 0 R >> >>";
  int filled = count_dark(render(*page_pdf("BT /F 24 Tf 2 8 Td (HI) Tj ET", res, {font})).pixmap);
  EXPECT_GT(filled, 40);
  EXPECT_TRUE(all_white(render(*page_pdf("BT /F 24 Tf 3 Tr 2 8 Td (HI) Tj ET", res, {font})).pixmap));
  // Stroked text is drawn (its outline), and clipping text hides what is outside it.
  int stroked = count_dark(render(*page_pdf("BT /F 24 Tf 1 Tr 2 8 Td (HI) Tj ET", res, {font})).pixmap);
  EXPECT_GT(stroked, 20);
  RenderedPage clipped = render(*page_pdf("BT /F 24 Tf 7 Tr 2 8 Td (HI) Tj ET 0 g 0 0 40 30 re f", res, {font}));
  EXPECT_EQ(count_dark(clipped.pixmap), filled);
  // The same glyph at x and x + 10 on one baseline: identical pixels shifted by 10.
  RenderedPage two = render(*page_pdf("BT /F 12 Tf 2.25 8 Td (I) Tj 10 0 Td (I) Tj ET", res, {font}));
  for (int y = 0; y < 30; ++y)
    for (int x = 0; x < 10; ++x) ASSERT_EQ(rgb(two.pixmap, x, y), rgb(two.pixmap, x + 10, y)) << x << "," << y;
  // Without the assets the render ends with the missing asset.
  StandardFonts none;
  RenderOptions o;
  o.fonts = &none;
  auto d = page_pdf("BT /F 24 Tf 2 8 Td (HI) Tj ET", res, {font});
  auto failed = render_page(d->doc, d->page, o);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().code, JobErrorCode::ASSET_MISSING);
  EXPECT_EQ(failed.error().message,
            "Required PDF engine asset is missing (font: fonts/standard/LiberationSans-Regular.ttf).");
}

// Each annotation's appearance walk loads its own faces; a later face at a freed one's
// address must not be handed the earlier face's glyph outlines.
TEST(PageRender, AnnotationFacesNeverShareOutlinesByAddress) {
  if (!std::filesystem::exists(std::string(kFontDir) + "/LiberationMono-Regular.ttf"))
    GTEST_SKIP() << "the Liberation fonts are not installed";
  auto widget = [](int x, int font) {
    return "<< /Type /Annot /Subtype /Widget /Rect [" + std::to_string(x) + " 0 " + std::to_string(x + 20) +
           " 30] /AP << /N " + std::to_string(font + 1) + " 0 R >> >>";
  };
  auto appearance = [](int font) {
    return "<< /Type /XObject /Subtype /Form /BBox [0 0 20 30] /Resources << /Font << /F " + std::to_string(font) +
           " 0 R >> >> >>\nstream\nBT /F 24 Tf 4 8 Td (I) Tj ET\nendstream";
  };
  std::string courier = "<< /Type /Font /Subtype /Type1 /BaseFont /Courier >>";
  std::string helvetica = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>";
  // Objects from 10: widget, font, appearance; then the same for the second one.
  auto both = page_pdf("", "<<>>", {widget(0, 11), courier, appearance(11), widget(20, 14), helvetica, appearance(14)},
                       "/Annots [10 0 R 13 0 R]", "[0 0 40 30]");
  auto alone =
      page_pdf("", "<<>>", {widget(0, 11), helvetica, appearance(11), widget(20, 14), helvetica, appearance(14)},
               "/Annots [13 0 R]", "[0 0 40 30]");
  RenderedPage a = render(*both), b = render(*alone);
  for (int y = 0; y < 30; ++y)
    for (int x = 20; x < 40; ++x) ASSERT_EQ(rgb(a.pixmap, x, y), rgb(b.pixmap, x, y)) << x << "," << y;
}

// A document's render cache keeps fonts, faces and glyphs from page to page: every page
// drawn through it is the page drawn alone, also once the cache has started over.
TEST(PageRender, DocumentCacheDrawsEveryPageAsAlone) {
  if (!std::filesystem::exists(std::string(kFontDir) + "/LiberationSans-Regular.ttf"))
    GTEST_SKIP() << "the Liberation fonts are not installed";
  const char* names[] = {"Helvetica", "Courier", "Times-Roman", "Helvetica-Bold"};
  testing::PdfBuilder c;
  constexpr uint32_t kPages = 80;  // more fonts than the cache keeps faces
  std::string kids;
  for (uint32_t i = 0; i < kPages; ++i) kids += std::to_string(10 + 3 * i) + " 0 R ";
  c.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
  c.object(2, "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(kPages) + " >>");
  for (uint32_t i = 0; i < kPages; ++i) {
    uint32_t n = 10 + 3 * i;
    // Pages share font 3 and each has one of its own.
    c.object(n, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 60 30] /Resources << /Font << /A 3 0 R /B " +
                    std::to_string(n + 2) + " 0 R >> >> /Contents " + std::to_string(n + 1) + " 0 R >>");
    c.stream(n + 1, "", "BT /A " + std::to_string(10 + i % 7) + " Tf 2 8 Td (Hi) Tj /B 14 Tf (gs) Tj ET");
    c.object(n + 2, std::string("<< /Type /Font /Subtype /Type1 /BaseFont /") + names[i % 4] + " >>");
  }
  c.object(3, "<< /Type /Font /Subtype /Type1 /BaseFont /Times-Italic >>");
  c.finish_classic("/Root 1 0 R");
  auto bytes = std::make_shared<const Bytes>(c.text().begin(), c.text().end());
  auto loaded = load_document(bytes);
  ASSERT_TRUE(loaded.ok());
  std::vector<uint32_t> pages = collect_page_refs(*loaded);
  ASSERT_EQ(pages.size(), kPages);
  RenderCache cache;
  RenderOptions shared;
  shared.fonts = &liberation();
  shared.cache = &cache;
  RenderOptions own;
  own.fonts = &liberation();
  size_t most_faces = 0;
  for (uint32_t i = 0; i < kPages; ++i) {
    auto through = render_page(*loaded, pages[i], shared);
    auto single = render_page(*loaded, pages[i], own);
    ASSERT_TRUE(through.ok() && single.ok());
    ASSERT_EQ(through->pixmap.pixels(), single->pixmap.pixels()) << "page " << i + 1;
    most_faces = std::max(most_faces, cache.faces.size());
  }
  EXPECT_LE(most_faces, kRenderCacheFaces + 2);
  EXPECT_LE(cache.glyphs.row_lru.size(), kGlyphRowEntries);
  EXPECT_LE(cache.glyphs.row_bytes, kGlyphRowBytes);
}

TEST(PageRender, HostileContentStaysBounded) {
  // 32 nested full-page groups at alpha 0.5, each holding the next.
  std::vector<std::string> forms;
  for (int i = 0; i < 32; ++i) {
    std::string inner = i + 1 < 32 ? "/G gs /F Do" : "0 g 0 0 400 400 re f";
    forms.push_back(
        "<< /Type /XObject /Subtype /Form /BBox [0 0 400 400] /Group << /S /Transparency >> "
        "/Resources << /XObject << /F " +
        std::to_string(12 + i) + " 0 R >> /ExtGState << /G << /ca 0.9 >> >> >> >>\nstream\n" + inner + "\nendstream");
  }
  forms.insert(forms.begin(), "<< /ca 0.9 >>");
  auto nested =
      page_pdf("/G gs /F Do", "<< /XObject << /F 11 0 R >> /ExtGState << /G 10 0 R >> >>", forms, "", "[0 0 400 400]");
  RenderedPage r = render(*nested);
  EXPECT_TRUE(r.skipped.empty());
  EXPECT_LT(r.pixmap.sample(200, 200, 0), 255);

  // A lattice mesh of 400,002 triangles keeps 400,000 of them.
  std::string data;
  for (int row = 0; row < 200001; ++row) {
    for (int k = 0; k < 2; ++k) {
      data.push_back(static_cast<char>(k * 255));
      data.push_back(static_cast<char>(row * 255 / 200000));
      data += std::string("\xFF\x00\x00", 3);
    }
  }
  std::string mesh =
      "<< /ShadingType 5 /ColorSpace /DeviceRGB /BitsPerCoordinate 8 /BitsPerComponent 8 "
      "/VerticesPerRow 2 /Decode [0 40 0 30 0 1 0 1 0 1] >>\nstream\n" +
      data + "\nendstream";
  auto m = page_pdf("/S sh", "<< /Shading << /S 10 0 R >> >>", {mesh});
  r = render(*m);
  EXPECT_TRUE(r.skipped.empty());
  EXPECT_EQ(rgb(r.pixmap, 20, 15), 0xFF0000u);

  // A pattern cell of 4,000,000 pixels tiled over the page.
  std::string pattern =
      "<< /PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 2000 2000] /XStep 2000 "
      "/YStep 2000 /Resources << >> >>\nstream\n0 0 1 rg 0 0 1000 1000 re f\nendstream";
  auto t = page_pdf("/Pattern cs /T scn 0 0 2100 2100 re f", "<< /Pattern << /T 10 0 R >> >>", {pattern}, "",
                    "[0 0 2100 2100]");
  r = render(*t);
  EXPECT_TRUE(r.skipped.empty());
  EXPECT_EQ(rgb(r.pixmap, 10, 2090), 0x0000FFu);
  EXPECT_EQ(rgb(r.pixmap, 1500, 2090), 0xFFFFFFu);
  EXPECT_EQ(rgb(r.pixmap, 2010, 90), 0x0000FFu);

  // A cell past the cap drawn as direct tiles: more than 256 are refused.
  std::string wide =
      "<< /PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 3000 3000] /XStep 10 "
      "/YStep 10 /Resources << >> >>\nstream\n0 0 1 rg 0 0 5 5 re f\nendstream";
  auto w =
      page_pdf("/Pattern cs /T scn 0 0 170 170 re f", "<< /Pattern << /T 10 0 R >> >>", {wide}, "", "[0 0 400 400]");
  r = render(*w);
  ASSERT_EQ(r.skipped.size(), 1u);
  // Every tile whose BBox reaches the painted area counts.
  EXPECT_EQ(r.skipped[0].reason, "tiling pattern with 99856 tiles too large to draw directly");
}

TEST(PageRender, TilingCellsReadEveryTileThatReachesAPixel) {
  auto count_dark = [](const Pixmap& p) {
    int n = 0;
    for (int y = 0; y < p.height(); ++y)
      for (int x = 0; x < p.width(); ++x) n += p.sample(x, y, 0) < 128;
    return n;
  };
  auto tiling = [](const std::string& box_and_steps, const std::string& cell) {
    return "<< /PatternType 1 /PaintType 1 /TilingType 1 " + box_and_steps + " /Resources << >> >>\nstream\n" + cell +
           "\nendstream";
  };
  // A BBox of 80 over steps of 15: the 4-point square repeats every 15 points wherever in the
  // BBox it lies (the dark pixels pdftoppm and mutool draw: 11 x 11 or 13 x 14 squares of 4 x 4,
  // minus what the page edge cuts).
  struct Case {
    const char* square;
    int dark;
  };
  for (const Case& c :
       {Case{"2 2 4 4", 3025}, Case{"2 62 4 4", 3025}, Case{"62 62 4 4", 3025}, Case{"70 30 4 4", 2912}}) {
    auto d = page_pdf("/Pattern cs /T scn 0 0 200 200 re f", "<< /Pattern << /T 10 0 R >> >>",
                      {tiling("/BBox [0 0 80 80] /XStep 15 /YStep 15", "0 g " + std::string(c.square) + " re f")}, "",
                      "[0 0 200 200]");
    RenderedPage r = render(*d);
    EXPECT_TRUE(r.skipped.empty()) << c.square;
    EXPECT_NEAR(count_dark(r.pixmap), c.dark, 30) << c.square;
  }
  {
    // Four tiles reach every point; the two that draw there are the third and fourth back,
    // and the later one (green) lies over the earlier (blue), as in pdftoppm and mutool draw.
    auto d =
        page_pdf("/Pattern cs /T scn 0 0 200 200 re f", "<< /Pattern << /T 10 0 R >> >>",
                 {tiling("/BBox [0 0 40 10] /XStep 10 /YStep 10", "0 0 1 rg 30 0 10 10 re f 0 1 0 rg 20 0 5 10 re f")},
                 "", "[0 0 200 200]");
    RenderedPage r = render(*d);
    EXPECT_TRUE(r.skipped.empty());
    for (int x : {2, 7, 102, 107}) {
      bool green = x % 10 < 5;
      EXPECT_EQ(r.pixmap.sample(x, 100, 0), 0) << x;
      EXPECT_EQ(r.pixmap.sample(x, 100, 1), green ? 255 : 0) << x;
      EXPECT_EQ(r.pixmap.sample(x, 100, 2), green ? 0 : 255) << x;
    }
  }
  // More than 64 tiles over one point makes no cell: the direct tiles draw a small area (the
  // 4 x 4 square pdftoppm and mutool draw) and refuse a large one.
  const std::string dense = tiling("/BBox [0 0 80 80] /XStep 8 /YStep 8", "0 g 60 60 4 4 re f");
  {
    auto d =
        page_pdf("/Pattern cs /T scn 0 0 10 10 re f", "<< /Pattern << /T 10 0 R >> >>", {dense}, "", "[0 0 200 200]");
    RenderedPage r = render(*d);
    EXPECT_TRUE(r.skipped.empty());
    EXPECT_EQ(count_dark(r.pixmap), 16);
  }
  {
    auto d =
        page_pdf("/Pattern cs /T scn 0 0 200 200 re f", "<< /Pattern << /T 10 0 R >> >>", {dense}, "", "[0 0 200 200]");
    RenderedPage r = render(*d);
    ASSERT_EQ(r.skipped.size(), 1u);
    EXPECT_EQ(r.skipped[0].kind, "pattern");
    EXPECT_EQ(r.skipped[0].reason, "tiling pattern with 1156 tiles too large to draw directly");
  }
}

TEST(PageRender, Type3GlyphProcedures) {
  // A d1 glyph paints in the text's colour whatever its own operators say; d0 keeps them.
  std::string font =
      "<< /Type /Font /Subtype /Type3 /FontBBox [0 0 1000 1000] /FontMatrix [0.001 0 0 0.001 0 0] "
      "/CharProcs << /a 11 0 R /b 12 0 R >> /Encoding << /Type /Encoding /Differences [97 /a /b] >> "
      "/FirstChar 97 /LastChar 98 /Widths [1000 1000] /Resources << >> >>";
  std::string a = "<< >>\nstream\n1000 0 0 0 1000 1000 d1 0 1 0 rg 0 0 1000 1000 re f\nendstream";
  std::string b = "<< >>\nstream\n1000 0 d0 0 1 0 rg 0 0 1000 1000 re f\nendstream";
  auto d = page_pdf("1 0 0 rg BT /T 10 Tf 5 5 Td (ab) Tj ET BT /T 10 Tf 3 Tr 5 18 Td (a) Tj ET",
                    "<< /Font << /T 10 0 R >> >>", {font, a, b});
  RenderedPage r = render(*d);
  EXPECT_TRUE(r.skipped.empty());
  EXPECT_EQ(rgb(r.pixmap, 10, 20), 0xFF0000u);  // a: the text's red
  EXPECT_EQ(rgb(r.pixmap, 20, 20), 0x00FF00u);  // b: its own green
  EXPECT_EQ(rgb(r.pixmap, 10, 7), 0xFFFFFFu);   // mode 3: nothing
}

TEST(PageRender, InlineFaxImagesInType3Glyphs) {
  // Glyphs drawn as inline fax image masks (one white row of 16 and one black, Group 4): a d1
  // glyph's mask takes the text's colour, a d0 glyph's its own; [1 0] paints the white row.
  const std::string fax = "/F /CCF /DP << /K -1 /Columns 16 >> ID \x93\x50\x5C EI";
  std::string font =
      "<< /Type /Font /Subtype /Type3 /FontBBox [0 0 1000 1000] /FontMatrix [0.001 0 0 0.001 0 0] "
      "/CharProcs << /a 11 0 R /b 12 0 R /c 13 0 R >> /Encoding << /Type /Encoding /Differences [97 /a /b /c] >> "
      "/FirstChar 97 /LastChar 99 /Widths [1000 1000 1000] /Resources << >> >>";
  auto proc = [&](const std::string& start, const std::string& entries) {
    return "<< >>\nstream\n" + start + " q 1000 0 0 1000 0 0 cm BI /IM true /W 16 /H 2 " + entries + " " + fax +
           " Q\nendstream";
  };
  std::string a = proc("1000 0 0 0 1000 1000 d1 0 1 0 rg", "");
  std::string b = proc("1000 0 d0 0 0 1 rg", "");
  std::string c = proc("1000 0 0 0 1000 1000 d1", "/D [1 0]");
  auto d = page_pdf("1 0 0 rg BT /T 10 Tf 5 5 Td (abc) Tj ET", "<< /Font << /T 10 0 R >> >>", {font, a, b, c}, "",
                    "[0 0 40 30]");
  RenderedPage r = render(*d);
  EXPECT_TRUE(r.skipped.empty());
  EXPECT_EQ(rgb(r.pixmap, 10, 22), 0xFF0000u);  // a: the black row in the text's red
  EXPECT_EQ(rgb(r.pixmap, 10, 17), 0xFFFFFFu);
  EXPECT_EQ(rgb(r.pixmap, 20, 22), 0x0000FFu);  // b: its own blue
  EXPECT_EQ(rgb(r.pixmap, 20, 17), 0xFFFFFFu);
  EXPECT_EQ(rgb(r.pixmap, 30, 17), 0xFF0000u);  // c: the white row
  EXPECT_EQ(rgb(r.pixmap, 30, 22), 0xFFFFFFu);

  // On the page: a grey fax picture (abbreviated or named through the ColorSpace resources),
  // Flate before the fax data; fax and JBIG2 data the decoders refuse is recorded, not drawn.
  const std::string g4 = "\x93\x50\x5C";
  Bytes deflated = platform::deflate_zlib_stream(Bytes(g4.begin(), g4.end()), 6);
  std::string content =
      "q 10 0 0 10 2 10 cm BI /W 16 /H 2 /CS /G /BPC 1 " + fax +
      " Q q 10 0 0 10 14 10 cm BI /W 16 /H 2 /CS /Gr /BPC 1 /F [/Fl /CCF] /DP [null << /K -1 /Columns 16 >>] ID " +
      std::string(deflated.begin(), deflated.end()) +
      " EI Q q 10 0 0 10 26 10 cm BI /W 16 /H 2 /IM true /F /CCITTFaxDecode /DP << /Columns 2000000 >> ID \xFF EI Q" +
      " q 10 0 0 10 26 0 cm BI /W 8 /H 2 /CS /G /BPC 1 /F /JBIG2Decode ID " + jbig2_segments({{38, 18}}) + " EI Q";
  auto p = page_pdf(content, "<< /ColorSpace << /Gr /DeviceGray >> >>");
  r = render(*p);
  for (int x : {5, 17}) {
    EXPECT_EQ(rgb(r.pixmap, x, 12), 0xFFFFFFu) << x;
    EXPECT_EQ(rgb(r.pixmap, x, 17), 0x000000u) << x;
  }
  EXPECT_EQ(rgb(r.pixmap, 30, 17), 0xFFFFFFu);
  ASSERT_EQ(r.skipped.size(), 2u);
  EXPECT_EQ(r.skipped[0].kind, "image mask");
  EXPECT_EQ(r.skipped[0].reason, "This PDF has a CCITT fax image that cannot be drawn.");
  EXPECT_EQ(r.skipped[1].kind, "image");
  EXPECT_EQ(r.skipped[1].reason, "This PDF has a JBIG2 image with arithmetic-coded regions, which cannot be drawn.");
}

}  // namespace
}  // namespace tarvik
