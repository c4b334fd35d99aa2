// DrawDevice's tiling pattern cells: the cell content drawn once into a transparent RGBA
// pixmap of its own device, then repeated over the clip by mapping every pixel centre
// back into the cell, over every tile whose BBox reaches the pixel.
#include <algorithm>
#include <cmath>

#include "content_lexer/content_walker.h"
#include "render/clip.h"
#include "render/draw_device.h"

namespace tarvik {

namespace {

constexpr uint64_t kMaxCellPixels = 4000000;
// Tiles one pixel may read: a BBox many steps wide goes to the direct tiles instead, which
// have their own bound.
constexpr double kMaxCellOverlap = 64;

// The most tiles of one axis that can cover a point of a box `size` wide repeated every `step`.
double tiles_over(double size, double step) { return std::max(1.0, std::ceil(size / step)); }

}  // namespace

std::unique_ptr<PatternCell> DrawDevice::begin_pattern_cell(const PatternCellSpec& spec) {
  Matrix pm = device_matrix(spec.matrix);
  Matrix linear = {pm[0], pm[1], pm[2], pm[3], 0, 0};
  Rect box = transform_rect_bounds(spec.bbox, linear);
  double bw = box.x1 - box.x0, bh = box.y1 - box.y0;
  if (!std::isfinite(bw) || !std::isfinite(bh) || !inverse_matrix(pm)) return nullptr;
  double w = std::max(1.0, std::ceil(bw - 1e-7)), h = std::max(1.0, std::ceil(bh - 1e-7));
  if (w * h > double(kMaxCellPixels)) return nullptr;
  const double nx = tiles_over(spec.bbox.x1 - spec.bbox.x0, spec.x_step);
  const double ny = tiles_over(spec.bbox.y1 - spec.bbox.y0, spec.y_step);
  if (!(nx * ny <= kMaxCellOverlap)) return nullptr;
  uint64_t bytes = static_cast<uint64_t>(w * h) * 4;
  if (!reserve_layer(bytes)) return nullptr;
  auto pixmap = Pixmap::make_pixels(PixmapSpace::Rgb, 0, 0, static_cast<int64_t>(w), static_cast<int64_t>(h), true);
  if (!pixmap.ok()) {
    release_layer(bytes);
    return nullptr;
  }
  auto cell = std::make_unique<PatternCell>();
  cell->pixmap = std::make_unique<Pixmap>(std::move(pixmap).value());
  cell->cell_matrix = {pm[0], pm[1], pm[2], pm[3], -box.x0, -box.y0};
  cell->pattern_matrix = pm;
  cell->bbox = spec.bbox;
  cell->x_step = spec.x_step;
  cell->y_step = spec.y_step;
  cell->x_tiles = static_cast<int>(nx);
  cell->y_tiles = static_cast<int>(ny);
  cell->bytes = bytes;
  cell->device = std::make_unique<DrawDevice>(cell->cell_matrix, *cell->pixmap, options_);
  // One glyph cache (and its bound) for the render, however many cells are open.
  cell->device->share_glyphs(glyphs_);
  Path clip;
  clip.rect(spec.bbox.x0, spec.bbox.y0, spec.bbox.x1 - spec.bbox.x0, spec.bbox.y1 - spec.bbox.y0);
  cell->device->clip_path(clip, false, kIdentityMatrix);
  return cell;
}

void DrawDevice::end_pattern_cell(std::unique_ptr<PatternCell> cell, double alpha) {
  if (!cell) return;
  for (const SkipRecord& s : cell->device->skipped()) skip(s.kind, s.reason);
  if (cell->device->fatal()) set_fatal(*cell->device->fatal());
  release_layer(cell->bytes);
  auto inv = inverse_matrix(cell->pattern_matrix);
  if (!inv || !(alpha > 0) || (clip_ && clip_->empty)) return;
  const Pixmap& cp = *cell->pixmap;
  const Matrix& iv = *inv;
  const Matrix& cm = cell->cell_matrix;
  const Rect& b = cell->bbox;
  const double xs = cell->x_step, ys = cell->y_step;
  int r[4] = {target_->x(), target_->y(), target_->x() + target_->width(), target_->y() + target_->height()};
  if (clip_) {
    r[0] = std::max(r[0], clip_->x0), r[1] = std::max(r[1], clip_->y0);
    r[2] = std::min(r[2], clip_->x1), r[3] = std::min(r[3], clip_->y1);
  }
  if (r[2] <= r[0] || r[3] <= r[1]) return;
  std::vector<float> clip(static_cast<size_t>(r[2] - r[0]));
  for (int y = r[1]; y < r[3]; ++y) {
    if (!clip_row(y, r[0], r[2], clip.data())) continue;
    for (int x = r[0]; x < r[2]; ++x) {
      float cc = clip[x - r[0]];
      if (!(cc > 0)) continue;
      double px = x + 0.5, py = y + 0.5;
      double u = iv[0] * px + iv[2] * py + iv[4], v = iv[1] * px + iv[3] * py + iv[5];
      // The last tile whose box holds the point, and the ones before it (its box starts a step
      // earlier each): drawn in the direct tiles' order, each later one over the earlier.
      double ti = std::floor((u - b.x0) / xs), tj = std::floor((v - b.y0) / ys);
      if (!std::isfinite(ti) || !std::isfinite(tj)) continue;
      double acc[4] = {0, 0, 0, 0};
      for (int dj = 1 - cell->y_tiles; dj <= 0; ++dj) {
        for (int di = 1 - cell->x_tiles; di <= 0; ++di) {
          double qu = u - (ti + di) * xs, qv = v - (tj + dj) * ys;
          if (qu < b.x0 || qu >= b.x1 || qv < b.y0 || qv >= b.y1) continue;
          double cx = cm[0] * qu + cm[2] * qv + cm[4], cy = cm[1] * qu + cm[3] * qv + cm[5];
          int ix = static_cast<int>(std::floor(cx)), iy = static_cast<int>(std::floor(cy));
          if (ix < 0 || iy < 0 || ix >= cp.width() || iy >= cp.height()) continue;
          const uint8_t* s = cp.row(iy) + static_cast<size_t>(ix) * 4;
          double sa = s[3] / 255.0;
          for (int k = 0; k < 3; ++k) acc[k] = s[k] + acc[k] * (1 - sa);
          acc[3] = sa + acc[3] * (1 - sa);
        }
      }
      if (!(acc[3] > 0)) continue;
      double rgb[3] = {acc[0] / acc[3], acc[1] / acc[3], acc[2] / acc[3]};
      composite(x, y, rgb, acc[3] * alpha * cc);
    }
  }
}

}  // namespace tarvik
