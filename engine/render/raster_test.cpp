// The exact pixels of fills, strokes, clips and compositing.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <tuple>

#include "render/draw_device.h"

namespace tarvik {
namespace {

const double kBlack[1] = {0};
const DeviceColour kBlackGray{"DeviceGray", kBlack};

Pixmap white(int w, int h, PixmapSpace space = PixmapSpace::Rgb, bool alpha = false) {
  Pixmap p = Pixmap::make_pixels(space, 0, 0, w, h, alpha).value();
  p.clear(255);
  return p;
}

Path rect(double x, double y, double w, double h) {
  Path p;
  p.rect(x, y, w, h);
  return p;
}

int at(const Pixmap& p, int x, int y, int c = 0) { return p.sample(x, y, c); }

TEST(Fills, UnitSquareHalfPixelAndTinyCoverage) {
  Pixmap p = white(8, 8);
  DrawDevice d(kIdentityMatrix, p);
  d.fill_path(rect(2, 2, 1, 1), false, kIdentityMatrix, kBlackGray, 1);
  EXPECT_EQ(at(p, 2, 2), 0);
  for (auto [x, y] : {std::pair{1, 2}, {3, 2}, {2, 1}, {2, 3}, {1, 1}, {3, 3}}) EXPECT_EQ(at(p, x, y), 255);
  // Half a pixel across: coverage 0.5 gives round(255 x 0.5).
  d.fill_path(rect(5, 5, 0.5, 1), false, kIdentityMatrix, kBlackGray, 1);
  EXPECT_EQ(at(p, 5, 5), 128);
  // 1/1024 of a pixel: left alone.
  d.fill_path(rect(6, 0, 1.0 / 32, 1.0 / 32), false, kIdentityMatrix, kBlackGray, 1);
  EXPECT_EQ(at(p, 6, 0), 255);
}

TEST(Fills, WholePixelRectanglesAreExact) {
  Pixmap p = white(40, 30);
  DrawDevice d(kIdentityMatrix, p);
  const double red[3] = {1, 0, 0};
  d.fill_path(rect(5, 7, 20, 11), false, kIdentityMatrix, DeviceColour{"DeviceRGB", red}, 1);
  for (int y = 0; y < 30; ++y) {
    for (int x = 0; x < 40; ++x) {
      bool in = x >= 5 && x < 25 && y >= 7 && y < 18;
      ASSERT_EQ(at(p, x, y, 0), 255) << x << "," << y;
      ASSERT_EQ(at(p, x, y, 1), in ? 0 : 255) << x << "," << y;
    }
  }
}

TEST(Fills, EvenOddAndNonZero) {
  Path nested;
  nested.rect(0, 0, 10, 10);
  nested.rect(3, 3, 4, 4);  // the same direction
  Pixmap eo = white(12, 12), nz = white(12, 12);
  DrawDevice a(kIdentityMatrix, eo), b(kIdentityMatrix, nz);
  a.fill_path(nested, true, kIdentityMatrix, kBlackGray, 1);
  b.fill_path(nested, false, kIdentityMatrix, kBlackGray, 1);
  EXPECT_EQ(at(eo, 5, 5), 255);
  EXPECT_EQ(at(eo, 1, 1), 0);
  EXPECT_EQ(at(nz, 5, 5), 0);
}

// Across a row: the width of a vertical line, measured exactly (columns are areas).
double row_coverage(const Pixmap& p, int y) {
  double sum = 0;
  for (int x = 0; x < p.width(); ++x) sum += (255 - at(p, x, y)) / 255.0;
  return sum;
}

TEST(Strokes, WidthsDashesAndRoundEnds) {
  struct Case {
    double width, scale, expected;
  };
  for (Case c : {Case{0.1, 1, 1.3}, Case{10, 2, 20}, Case{3, 1, 3}}) {
    Pixmap p = white(60, 40);
    DrawDevice d(kIdentityMatrix, p);
    Path line;
    line.move_to(15 / c.scale, 2);
    line.line_to(15 / c.scale, 18);
    StrokeState s;
    s.line_width = c.width;
    Matrix m = {c.scale, 0, 0, c.scale, 0, 0};
    d.stroke_path(line, s, m, kBlackGray, 1);
    EXPECT_NEAR(row_coverage(p, static_cast<int>(10 * c.scale)), c.expected, 0.01) << c.width << " at " << c.scale;
  }
  // A dash of 4 on, 4 off from x = 0: gaps where the pattern is off; the ends are round.
  Pixmap p = white(40, 10);
  DrawDevice d(kIdentityMatrix, p);
  Path line;
  line.move_to(0, 5);
  line.line_to(32, 5);
  StrokeState s;
  s.line_width = 2;
  s.dash = {4, 4};
  s.line_cap = 2;  // square: drawn round
  d.stroke_path(line, s, kIdentityMatrix, kBlackGray, 1);
  EXPECT_EQ(at(p, 2, 5), 0);
  EXPECT_EQ(at(p, 6, 5), 255);
  EXPECT_EQ(at(p, 10, 5), 0);
  // Round: the end of a dash is a half disc, partly covering the pixel after it.
  EXPECT_EQ(at(p, 3, 5), 0);
  EXPECT_GT(at(p, 4, 5), 0);
  EXPECT_LT(at(p, 4, 5), 255);
  EXPECT_EQ(at(p, 5, 5), 255);
}

TEST(Clips, HalfPixelRectangleAndNesting) {
  Pixmap p = white(20, 20);
  DrawDevice d(kIdentityMatrix, p);
  d.clip_path(rect(10, 0, 0.5, 20), false, kIdentityMatrix);
  d.fill_path(rect(0, 0, 20, 20), false, kIdentityMatrix, kBlackGray, 1);
  EXPECT_EQ(at(p, 10, 5), 128);
  EXPECT_EQ(at(p, 9, 5), 255);
  EXPECT_EQ(at(p, 11, 5), 255);
  d.pop_clip();

  Pixmap q = white(20, 20);
  DrawDevice e(kIdentityMatrix, q);
  e.clip_path(rect(0, 0, 10, 20), false, kIdentityMatrix);
  e.clip_path(rect(0, 0, 5, 20), false, kIdentityMatrix);
  e.pop_clip();
  e.fill_path(rect(0, 0, 20, 20), false, kIdentityMatrix, kBlackGray, 1);
  EXPECT_EQ(at(q, 7, 5), 0);  // the first clip is still in force
  EXPECT_EQ(at(q, 12, 5), 255);
}

TEST(Clips, EdgeClipsAndRemovingMasks) {
  Path tri;
  tri.move_to(0, 0);
  tri.line_to(20, 0);
  tri.line_to(0, 20);
  tri.close();
  Pixmap p = white(20, 20);
  DrawDevice d(kIdentityMatrix, p);
  d.clip_path(tri, false, kIdentityMatrix);
  d.fill_path(rect(0, 0, 20, 20), false, kIdentityMatrix, kBlackGray, 1);
  EXPECT_EQ(at(p, 2, 2), 0);
  EXPECT_EQ(at(p, 17, 17), 255);
  EXPECT_NEAR(at(p, 9, 10), 128, 2);  // on the diagonal: half covered
  EXPECT_FALSE(d.remove_mask());
  d.pop_clip();
}

TEST(Compositing, GreyAndAlphaTargets) {
  Pixmap g = white(4, 4, PixmapSpace::Gray);
  DrawDevice dg(kIdentityMatrix, g);
  const double red[3] = {1, 0, 0};
  dg.fill_path(rect(0, 0, 4, 4), false, kIdentityMatrix, DeviceColour{"DeviceRGB", red}, 0.5);
  // grey of red = round(0.299 x 255) = 76, then halfway to white.
  EXPECT_EQ(at(g, 1, 1), 166);

  Pixmap a = Pixmap::make_pixels(PixmapSpace::Rgb, 0, 0, 4, 4, true).value();
  DrawDevice da(kIdentityMatrix, a);
  da.fill_path(rect(0, 0, 4, 4), false, kIdentityMatrix, DeviceColour{"DeviceRGB", red}, 0.5);
  EXPECT_EQ(at(a, 1, 1, 0), 128);  // premultiplied
  EXPECT_EQ(at(a, 1, 1, 3), 128);
}

TEST(Pixmaps, TooLargeAndGeometry) {
  auto big = Pixmap::make_pixels(PixmapSpace::Rgb, 0, 0, 20000, 10000, false);
  ASSERT_FALSE(big.ok());
  EXPECT_EQ(big.error().message, "The page is too large to draw (20000 x 10000 pixels).");
  EXPECT_EQ(big.error().code, JobErrorCode::LIMIT_EXCEEDED);
  Pixmap p = Pixmap::make(PixmapSpace::Rgb, 0.4, 0.4, 10.4, 5.4, false).value();
  EXPECT_EQ(p.x(), 0);
  EXPECT_EQ(p.width(), 11);
  EXPECT_EQ(p.height(), 6);
  Pixmap w = white(4, 2);
  Pixmap half = w.warp(2, 1);
  EXPECT_EQ(half.width(), 2);
  EXPECT_EQ(half.sample(0, 0, 0), 255);
  Pixmap grey = w.convert(PixmapSpace::Gray);
  EXPECT_EQ(grey.components(), 1);
  EXPECT_EQ(grey.sample(1, 1, 0), 255);
}

// The glyph row index against a map, through growth, colliding keys and erasures that
// shift runs back (few distinct homes: many keys share the glyph and scales).
TEST(GlyphRows, IndexAgreesWithAMap) {
  render::GlyphRowIndex<int> index;
  std::map<std::tuple<uint64_t, uint64_t, int>, int> want;
  uint64_t seed = 12345;
  auto next = [&] {
    seed = seed * 6364136223846793005ull + 1442695040888963407ull;
    return seed >> 33;
  };
  for (int step = 0; step < 60000; ++step) {
    render::GlyphRowKey key{next() % 40, 7, next() % 3, static_cast<int>(next() % 16)};
    auto t = std::make_tuple(key.glyph, key.sy, key.phase);
    int* got = index.find(key);
    auto it = want.find(t);
    ASSERT_EQ(got != nullptr, it != want.end()) << "step " << step;
    if (got) {
      ASSERT_EQ(*got, it->second);
    }
    if (next() % 3 == 0) {
      index.erase(key);
      want.erase(t);
    } else if (!got) {
      index.insert(key, step);
      want[t] = step;
    }
    ASSERT_EQ(index.size(), want.size());
  }
  for (const auto& [t, v] : want) {
    render::GlyphRowKey key{std::get<0>(t), 7, std::get<1>(t), std::get<2>(t)};
    ASSERT_NE(index.find(key), nullptr);
    EXPECT_EQ(*index.find(key), v);
  }
  index.clear();
  EXPECT_EQ(index.find(render::GlyphRowKey{1, 7, 1, 1}), nullptr);
}

}  // namespace
}  // namespace tarvik
