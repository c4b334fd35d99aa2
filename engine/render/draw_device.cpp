// DrawDevice's core: matrices, fills, strokes, clips and compositing.
#include "render/draw_device.h"

#include <algorithm>
#include <cmath>

#include "content_lexer/content_walker.h"
#include "render/blend.h"
#include "render/clip.h"
#include "render/colour_rules.h"

namespace tarvik {

using render::Clip;
using render::ClipPart;
using render::CoverageRow;
using render::EdgeList;

namespace {

// With bytes of 0..255, coverage below 1/512 moves a channel by less than 255/512, under half a
// level, so such pixels are skipped. The full threshold mirrors it: from 511/512 up, the
// backdrop's share is as small, and the colour is stored without blending.
constexpr double kMinCoverage = 1.0 / 512;
constexpr double kFullCoverage = 511.0 / 512;

bool is_identity(const Matrix& m) { return m == kIdentityMatrix; }

// A path that was not drawn in full because its outline had too many edges.
constexpr const char* kPathTooComplex = "a path too complex to draw safely";

}  // namespace

DrawDevice::DrawDevice(const Matrix& top, Pixmap& target, DrawOptions options)
    : top_(top), top_identity_(is_identity(top)), target_(&target), options_(options) {
  // row_ starts at the width of the first target; fill_edges sizes it again when target_ has
  // another width.
  row_.reset(target.width());
}

DrawDevice::~DrawDevice() = default;

// top_ takes view space to device pixels, so it applies after ctm. The product is skipped when
// top_ was found to be the identity at construction.
Matrix DrawDevice::device_matrix(const Matrix& ctm) const {
  if (top_identity_) return ctm;
  return concat_matrix(ctm, top_);
}

// Once kMaxSkipRecords entries are held, further ones are dropped without a sign, so a full list
// may be incomplete.
void DrawDevice::skip(std::string_view kind, std::string_view reason) {
  if (skipped_.size() < kMaxSkipRecords) skipped_.push_back(SkipRecord{std::string(kind), std::string(reason)});
}

void DrawDevice::set_fatal(RenderError error) {
  // The first error is kept, and later ones do not replace it.
  if (!fatal_) fatal_ = std::move(error);
}

void DrawDevice::set_blend_mode(std::string_view name) {
  // An empty name means Normal. Setting the name already in force returns before the id is looked
  // up again.
  std::string n = name.empty() ? std::string("Normal") : std::string(name);
  if (n == blend_name_) return;
  blend_name_ = n;
  blend_ = render::blend_mode_id(n);
}

render::ColourRules& DrawDevice::colour_rules() {
  if (!colours_) colours_ = std::make_unique<render::ColourRules>();
  return *colours_;
}

std::optional<std::array<double, 3>> DrawDevice::lock_colour_of(const PDFDocument& doc, const PDFObject& space,
                                                                std::span<const double> values, const Dict* resources) {
  auto rgb = colour_rules().to_rgb(doc, space, values, resources);
  if (!rgb) return std::nullopt;
  // The components are scaled from 0..1 to 0..255 and left unrounded, so 0.5 gives 127.5.
  return std::array<double, 3>{(*rgb)[0] * 255, (*rgb)[1] * 255, (*rgb)[2] * 255};
}

// The condition for writing three bytes per pixel directly: no clip to multiply in, no alpha byte
// to update and no blend function. The fast loops step by 3 bytes and depend on it; callers still
// have to check that alpha is at least 1.
bool DrawDevice::opaque_target() const {
  return !clip_ && target_->colour_components() == 3 && !target_->has_alpha() && blend_ == 0;
}

bool DrawDevice::reserve_layer(uint64_t bytes) {
  // Comparing with what is left avoids an overflow that adding bytes first could cause. With 900
  // MiB held of the 1024 MiB limit, 124 MiB remain, so a request for 200 MiB is refused and the
  // count stays as it was.
  if (bytes > kMaxLayerBytes - layer_bytes_) return false;
  layer_bytes_ += bytes;
  return true;
}

// The count is unsigned, so the amount released is capped at what is held; otherwise it could wrap
// to a huge value and upset the test in reserve_layer.
void DrawDevice::release_layer(uint64_t bytes) { layer_bytes_ -= std::min(bytes, layer_bytes_); }

// ---- clips ----------------------------------------------------------------------------------

namespace {

// Coverage of rows [row0, row1) of an edge part into `out` (row-major over the part's
// width), by the fill's sampling with the part's own sample count and rule.
void edge_part_rows(const ClipPart& part, int row0, int row1, float* out, render::ScanScratch& scratch) {
  int width = part.x1 - part.x0;
  // Only touched pixels are written below, and the buffer may be scratch with an earlier row's
  // values, so all of it starts at zero.
  std::fill(out, out + static_cast<size_t>(width) * (row1 - row0), 0.0f);
  CoverageRow row;
  row.reset(width);
  // Each sub-scanline adds an equal share: with 4 samples, a pixel wholly inside the outline on 3
  // of them ends at 0.75.
  double w = 1.0 / part.samples;
  render::scan_edges(
      part.edges, part.even_odd, part.samples, row0, row1, scratch,
      [&](int, double x0, double x1) { row.span(x0 - part.x0, x1 - part.x0, w); },
      [&](int y) {
        row.resolve();
        float* o = out + static_cast<size_t>(y - row0) * width;
        const double* a = row.area();
        for (int i = row.t0(); i < row.t1() && i < width; ++i) {
          double c = a[i];
          o[i] = c < kMinCoverage ? 0.0f : c > 1 ? 1.0f : static_cast<float>(c);
        }
        row.clear();
      });
}

}  // namespace

// Starts from 1 inside the clip's box and multiplies in the coverage of each part, so the result
// is their product. When it returns false, out may not have been written, and the caller must skip
// the row.
bool DrawDevice::clip_row(int y, int xa, int xb, float* out) {
  int n = xb - xa;
  if (n <= 0) return false;
  if (!clip_) {
    std::fill(out, out + n, 1.0f);
    return true;
  }
  const Clip& clip = *clip_;
  if (clip.empty || y < clip.y0 || y >= clip.y1) return false;
  std::fill(out, out + n, 0.0f);
  int a = std::max(xa, clip.x0), b = std::min(xb, clip.x1);
  // The row itself is visible but these columns lie outside the clip's box, so the result is true
  // with zeros.
  if (b <= a) return true;
  for (int x = a; x < b; ++x) out[x - xa] = 1.0f;
  for (const auto& p : clip.parts) {
    const ClipPart& part = *p;
    if (y < part.y0 || y >= part.y1) {
      std::fill(out, out + n, 0.0f);
      return false;
    }
    switch (part.kind) {
      case ClipPart::Kind::Rect: {
        // Empty rows or cols stand for full coverage along that axis. Otherwise the two multiply:
        // a column of 0.5 in a row of 0.25 gives 0.125.
        float r = part.rows.empty() ? 1.0f : part.rows[y - part.y0];
        for (int x = a; x < b; ++x) {
          float c = x < part.x0 || x >= part.x1 ? 0.0f : part.cols.empty() ? 1.0f : part.cols[x - part.x0];
          out[x - xa] *= c * r;
        }
        break;
      }
      case ClipPart::Kind::Mask: {
        // Two boxes apply here: beyond the part's columns coverage is 0, while inside the part but
        // off the inner sample box it is part.outside.
        bool in_rows = y >= part.iy0 && y < part.iy1;
        int iw = part.ix1 - part.ix0;
        for (int x = a; x < b; ++x) {
          float c;
          if (x < part.x0 || x >= part.x1) {
            c = 0;
          } else if (in_rows && x >= part.ix0 && x < part.ix1) {
            c = part.values[static_cast<size_t>(y - part.iy0) * iw + (x - part.ix0)];
          } else {
            c = part.outside;
          }
          out[x - xa] *= c;
        }
        break;
      }
      case ClipPart::Kind::Edges: {
        int width = part.x1 - part.x0;
        int band = (y - part.y0) / render::kClipBandRows;
        const float* row = nullptr;
        // The cache is made on first use and lives in the part itself. Clips copy pointers to
        // parts, so every clip holding this one shares the rows already computed.
        if (part.map.empty() && part.bands_done.empty()) {
          uint64_t bytes = uint64_t{4} * width * (part.y1 - part.y0);
          // The map takes 4 bytes per pixel, so a part of 1000 by 500 needs 2,000,000. The inner
          // min keeps the unsigned subtraction from wrapping if the count is over the budget.
          if (bytes <= render::kClipCacheBytes - std::min(clip_cache_bytes_, render::kClipCacheBytes)) {
            clip_cache_bytes_ += bytes;
            part.map.assign(static_cast<size_t>(width) * (part.y1 - part.y0), 0.0f);
            part.bands_done.assign((part.y1 - part.y0 + render::kClipBandRows - 1) / render::kClipBandRows, 0);
          }
        }
        if (!part.map.empty()) {
          // The first request in a band computes all its rows; later requests read them from the
          // map.
          if (!part.bands_done[band]) {
            int r0 = part.y0 + band * render::kClipBandRows, r1 = std::min(part.y1, r0 + render::kClipBandRows);
            edge_part_rows(part, r0, r1, part.map.data() + static_cast<size_t>(r0 - part.y0) * width, clip_scan_);
            part.bands_done[band] = 1;
          }
          row = part.map.data() + static_cast<size_t>(y - part.y0) * width;
        } else {
          // Without room for a map, just this row is computed, and again at each request.
          clip_scratch_.resize(width);
          edge_part_rows(part, y, y + 1, clip_scratch_.data(), clip_scan_);
          row = clip_scratch_.data();
        }
        for (int x = a; x < b; ++x) out[x - xa] *= x < part.x0 || x >= part.x1 ? 0.0f : row[x - part.x0];
        break;
      }
    }
  }
  return true;
}

// Builds a new Clip instead of changing the current one, because entries further down the stack
// still point at theirs and pop_clip goes back to them. The box becomes the intersection of both,
// and the part joins those clip_row multiplies.
void DrawDevice::push_clip_part(std::shared_ptr<ClipPart> part, bool mask) {
  auto clip = std::make_shared<Clip>();
  if (clip_) *clip = *clip_;
  if (clip_) {
    clip->x0 = std::max(clip->x0, part->x0);
    clip->y0 = std::max(clip->y0, part->y0);
    clip->x1 = std::min(clip->x1, part->x1);
    clip->y1 = std::min(clip->y1, part->y1);
  } else {
    clip->x0 = part->x0;
    clip->y0 = part->y0;
    clip->x1 = part->x1;
    clip->y1 = part->y1;
  }
  // The flag is only ever set here: a clip copied from an empty one stays empty whatever is pushed
  // on it.
  if (clip->x1 <= clip->x0 || clip->y1 <= clip->y0) clip->empty = true;
  clip->parts.push_back(part);
  clip_ = clip;
  clip_stack_.push_back(ClipEntry{clip_, mask ? part : nullptr, mask});
}

void DrawDevice::push_empty_clip() {
  // A box of zero size makes push_clip_part mark the clip empty, which hides all drawing. It takes
  // a stack entry like other clips, so the matching pop_clip removes it.
  auto part = std::make_shared<ClipPart>();
  part->kind = ClipPart::Kind::Rect;
  part->x0 = part->x1 = target_->x();
  part->y0 = part->y1 = target_->y();
  push_clip_part(part, false);
}

void DrawDevice::pop_clip() {
  if (clip_stack_.empty()) return;
  clip_stack_.pop_back();
  // clip_ has to mirror the top entry, since the drawing code reads clip_ and not the stack.
  clip_ = clip_stack_.empty() ? nullptr : clip_stack_.back().clip;
}

bool DrawDevice::remove_mask() {
  size_t at = clip_stack_.size();
  while (at > 0 && !clip_stack_[at - 1].mask) --at;
  if (at == 0) return false;
  // The search leaves at one past the entry found. For path, mask, path it goes from 3 to 2, and
  // this step gives index 1, the mask.
  --at;
  clip_stack_.erase(clip_stack_.begin() + static_cast<ptrdiff_t>(at));
  // The entries above are combined again from the one below: a mask entry with its own
  // part, a path clip keeping the clip it had.
  std::shared_ptr<const Clip> below = at > 0 ? clip_stack_[at - 1].clip : nullptr;
  for (size_t i = at; i < clip_stack_.size(); ++i) {
    ClipEntry& e = clip_stack_[i];
    if (e.part) {
      // A fresh Clip is built because the old combined one still contains the removed mask's part.
      auto clip = std::make_shared<Clip>();
      const ClipPart& part = *e.part;
      if (below) {
        *clip = *below;
        clip->x0 = std::max(clip->x0, part.x0);
        clip->y0 = std::max(clip->y0, part.y0);
        clip->x1 = std::min(clip->x1, part.x1);
        clip->y1 = std::min(clip->y1, part.y1);
      } else {
        clip->x0 = part.x0;
        clip->y0 = part.y0;
        clip->x1 = part.x1;
        clip->y1 = part.y1;
      }
      clip->empty = clip->x1 <= clip->x0 || clip->y1 <= clip->y0;
      clip->parts.push_back(e.part);
      e.clip = clip;
    }
    // The next entry up combines with this one's clip as just rebuilt, so the loop must run from
    // the bottom to the top.
    below = e.clip;
  }
  clip_ = clip_stack_.empty() ? nullptr : clip_stack_.back().clip;
  return true;
}

Rect DrawDevice::clip_box_device() const {
  double x0 = target_->x(), y0 = target_->y(), x1 = x0 + target_->width(), y1 = y0 + target_->height();
  if (clip_) {
    x0 = clip_->x0;
    y0 = clip_->y0;
    x1 = clip_->x1;
    y1 = clip_->y1;
  }
  Rect box{x0, y0, x1, y1};
  if (top_identity_) return box;
  const Matrix& m = top_;
  double det = m[0] * m[3] - m[1] * m[2];
  // A top_ without a usable inverse leaves the box in device pixels.
  if (det == 0 || !std::isfinite(det)) return box;
  // The inverse of top_, from device pixels back to view space. For a scale of 2 with an x offset
  // of 10, det is 4 and the inverse offset is -20 / 4 = -5, so device x 10 maps to 10 * 0.5 - 5 =
  // 0.
  Matrix inv = {m[3] / det,
                -m[1] / det,
                -m[2] / det,
                m[0] / det,
                (m[2] * m[5] - m[3] * m[4]) / det,
                (m[1] * m[4] - m[0] * m[5]) / det};
  return transform_rect_bounds(box, inv);
}

// A clip part from an outline: a rectangle when it is two vertical edges over one span
// of rows, else an edge part.
std::shared_ptr<ClipPart> render::clip_part_of(EdgeList&& edges, bool even_odd, const Pixmap& target) {
  // Takes over the edge list. The box is cut to the target, so coverage is not computed for pixels
  // that cannot be drawn.
  auto part = std::make_shared<ClipPart>();
  int px0 = target.x(), py0 = target.y(), px1 = px0 + target.width(), py1 = py0 + target.height();
  auto cut = [](double v, int lo, int hi) {
    // The negated tests send NaN to lo and limit huge values before the cast, which is undefined
    // for a double outside the range of int.
    if (!(v > lo)) return lo;
    if (!(v < hi)) return hi;
    return static_cast<int>(v);
  };
  // An empty outline gives a box of zero size, so the clip hides everything instead of having no
  // effect.
  if (edges.empty()) {
    part->x0 = part->x1 = px0;
    part->y0 = part->y1 = py0;
    return part;
  }
  // Floor and ceil widen the box to whole pixels, so partly covered border pixels stay inside it.
  part->x0 = cut(std::floor(edges.x0), px0, px1);
  part->y0 = cut(std::floor(edges.y0), py0, py1);
  part->x1 = cut(std::ceil(edges.x1), px0, px1);
  part->y1 = cut(std::ceil(edges.y1), py0, py1);
  const auto& e = edges.edges;
  bool rect = e.size() == 2 && e[0].x0 == e[0].x1 && e[1].x0 == e[1].x1 &&
              std::fmin(e[0].y0, e[0].y1) == std::fmin(e[1].y0, e[1].y1) &&
              std::fmax(e[0].y0, e[0].y1) == std::fmax(e[1].y0, e[1].y1);
  if (rect) {
    part->kind = ClipPart::Kind::Rect;
    double left = std::fmin(e[0].x0, e[1].x0), right = std::fmax(e[0].x0, e[1].x0);
    double top = std::fmin(e[0].y0, e[0].y1), bottom = std::fmax(e[0].y0, e[0].y1);
    bool partial = false;
    for (int x = part->x0; x < part->x1; ++x) {
      // The overlap of pixel column x with the rectangle. For left 2.25 and right 5, column 2 gets
      // 3 - 2.25 = 0.75, and columns 3 and 4 get 1.
      double c = std::fmin(x + 1, right) - std::fmax(x, left);
      float v = static_cast<float>(std::clamp(c, 0.0, 1.0));
      part->cols.push_back(v);
      partial = partial || v < 1;
    }
    // When all columns are full the list is dropped, and clip_row takes the empty list as 1
    // throughout.
    if (!partial) part->cols.clear();
    partial = false;
    for (int y = part->y0; y < part->y1; ++y) {
      double c = std::fmin(y + 1, bottom) - std::fmax(y, top);
      float v = static_cast<float>(std::clamp(c, 0.0, 1.0));
      part->rows.push_back(v);
      partial = partial || v < 1;
    }
    if (!partial) part->rows.clear();
    return part;
  }
  part->kind = ClipPart::Kind::Edges;
  part->samples = render::sample_count(e.size());
  part->even_odd = even_odd;
  // The move comes last because e refers into edges, and its size sets the sample count above.
  part->edges = std::move(edges);
  return part;
}

void DrawDevice::clip_path(const Path& path, bool even_odd, const Matrix& ctm) {
  EdgeList edges;
  render::flatten_fill(path, device_matrix(ctm), edges);
  // An overflow is recorded, but the clip is pushed all the same, so the stack depth still matches
  // the caller's pop_clip.
  if (edges.overflow) skip("clip", kPathTooComplex);
  push_clip_part(render::clip_part_of(std::move(edges), even_odd, *target_), false);
}

void DrawDevice::clip_stroke_path(const Path& path, const StrokeState& stroke, const Matrix& ctm) {
  Matrix m = device_matrix(ctm);
  double r = render::stroke_radius(stroke.line_width, m);
  // The longer of the two transformed unit axes: a matrix scaling by 2 and 3 gives 3.
  double s = std::max(std::hypot(m[0], m[1]), std::hypot(m[2], m[3]));
  EdgeList edges;
  render::stroke_outline(path, m, r, stroke.dash, stroke.dash_phase, s, edges);
  if (edges.overflow) skip("clip", kPathTooComplex);
  push_clip_part(render::clip_part_of(std::move(edges), false, *target_), false);
}

// ---- fills ----------------------------------------------------------------------------------

void DrawDevice::fill_edges(const EdgeList& edges, bool even_odd, const double rgb[3], double alpha) {
  // Written as a negated test so that a NaN alpha also draws nothing.
  if (edges.empty() || !(alpha > 0)) return;
  if (clip_ && clip_->empty) return;
  int py0 = target_->y(), py1 = py0 + target_->height();
  // The rows are clamped while still doubles, so outlines far off the target cannot overflow the
  // cast to int.
  int row0 = static_cast<int>(std::clamp(std::floor(edges.y0), static_cast<double>(py0), static_cast<double>(py1)));
  int row1 = static_cast<int>(std::clamp(std::ceil(edges.y1), static_cast<double>(py0), static_cast<double>(py1)));
  // Rows outside the clip's box are cut here, before the scan, so no coverage is computed for
  // them.
  if (clip_) {
    row0 = std::max(row0, clip_->y0);
    row1 = std::min(row1, clip_->y1);
  }
  if (row1 <= row0) return;
  if (row_.width() != target_->width()) row_.reset(target_->width());
  int samples = options_.antialias ? render::sample_count(edges.edges.size()) : 1;
  double w = 1.0 / samples;
  double ox = target_->x();
  render::scan_edges(
      edges, even_odd, samples, row0, row1, scratch_,
      [&](int, double x0, double x1) { row_.span(x0 - ox, x1 - ox, w); },
      [&](int y) { paint_and_clear_row(y, rgb, alpha); });
}

namespace {

// One pixel of an opaque target under coverage c (at least kMinCoverage) of colour rgb,
// whose bytes are cr, cg, cb.
inline void paint_opaque_pixel(uint8_t* p, double c, const double rgb[3], uint8_t cr, uint8_t cg, uint8_t cb) {
  if (c > 1) c = 1;
  if (c >= kFullCoverage) {
    p[0] = cr;
    p[1] = cg;
    p[2] = cb;
  } else {
    // A plain mix by coverage: at c = 0.25, a colour of 200 over a stored 100 gives 50 + 75 = 125.
    p[0] = clamp_byte(rgb[0] * c + p[0] * (1 - c));
    p[1] = clamp_byte(rgb[1] * c + p[1] * (1 - c));
    p[2] = clamp_byte(rgb[2] * c + p[2] * (1 - c));
  }
}

}  // namespace

void DrawDevice::paint_and_clear_row(int y, const double rgb[3], double alpha) {
  // The general path also takes untouched rows, for which paint_row returns at once. Either way
  // row_ must end up cleared, or its coverage would leak into the next row.
  if (!(opaque_target() && alpha >= 1) || !row_.touched()) {
    row_.resolve();
    paint_row(y, row_, rgb, alpha);
    row_.clear();
    return;
  }
  // paint_row's opaque case, fused with the resolve and the clear.
  uint8_t* line = target_->row(y - target_->y());
  uint8_t cr = clamp_byte(rgb[0]), cg = clamp_byte(rgb[1]), cb = clamp_byte(rgb[2]);
  row_.drain(target_->width(), [&](int i, double c) {
    // The threshold and pixel routine must match paint_row's opaque loop, or the same shape would
    // differ with the path taken.
    if (c >= kMinCoverage) paint_opaque_pixel(line + static_cast<size_t>(i) * 3, c, rgb, cr, cg, cb);
  });
}

void DrawDevice::paint_row(int y, CoverageRow& row, const double rgb[3], double alpha) {
  if (!row.touched()) return;
  int t0 = row.t0(), t1 = std::min(row.t1(), target_->width());
  const double* area = row.area();
  int ox = target_->x();
  if (opaque_target() && alpha >= 1) {
    uint8_t* line = target_->row(y - target_->y());
    uint8_t cr = clamp_byte(rgb[0]), cg = clamp_byte(rgb[1]), cb = clamp_byte(rgb[2]);
    for (int i = t0; i < t1; ++i) {
      const double c = area[i];
      if (c >= kMinCoverage) paint_opaque_pixel(line + static_cast<size_t>(i) * 3, c, rgb, cr, cg, cb);
    }
    return;
  }
  // Kept between rows: clip_row may use clip_scratch_ itself.
  std::vector<float>& clip = paint_clip_;
  clip.resize(static_cast<size_t>(std::max(0, t1 - t0)));
  // The clip is asked for in device columns, while area and clip are indexed from the target's
  // edge and from t0.
  if (!clip_row(y, t0 + ox, t1 + ox, clip.data())) return;
  for (int i = t0; i < t1; ++i) {
    double c = area[i];
    if (c < kMinCoverage) continue;
    if (c > 1) c = 1;
    // Opacity, shape and clip multiply: 0.5 for each gives 0.125.
    double a = alpha * c * clip[i - t0];
    if (a > 0) composite(i + ox, y, rgb, a);
  }
}

void DrawDevice::composite(int x, int y, const double rgb[3], double a) {
  if (!(a > 0)) return;
  if (a > 1) a = 1;
  Pixmap& t = *target_;
  int px = x - t.x(), py = y - t.y();
  // Pixels off the target are dropped here, so callers may pass coordinates beyond its edges.
  if (px < 0 || py < 0 || px >= t.width() || py >= t.height()) return;
  uint8_t* p = t.row(py) + static_cast<size_t>(px) * t.components();
  int c = t.colour_components();
  bool alpha = t.has_alpha();
  if (c == 1) {
    // The weights add up to 1, so greys keep their value. Pure red gives 76.245, rounded to 76.
    double grey = std::floor(0.299 * rgb[0] + 0.587 * rgb[1] + 0.114 * rgb[2] + 0.5);
    p[0] = clamp_byte(grey * a + p[0] * (1 - a));
    if (alpha) p[1] = clamp_byte(255 * a + p[1] * (1 - a));
    return;
  }
  // blend_pixel takes a writable colour, so it gets a copy; the caller's rgb is used again for the
  // next pixels. It has to run before the mix below overwrites the backdrop in p.
  double src[3] = {rgb[0], rgb[1], rgb[2]};
  if (blend_ != 0) blend_pixel(p, x, y, src);
  for (int i = 0; i < 3; ++i) p[i] = clamp_byte(src[i] * a + p[i] * (1 - a));
  // Alpha builds up by the same mix: a = 0.5 over a stored 128 gives 127.5 + 64 = 191.5 before
  // conversion to a byte.
  if (alpha) p[c] = clamp_byte(255 * a + p[c] * (1 - a));
}

void DrawDevice::fill_path(const Path& path, bool even_odd, const Matrix& ctm, const DeviceColour& colour,
                           double alpha) {
  EdgeList edges;
  render::flatten_fill(path, device_matrix(ctm), edges);
  // On overflow the path is noted as skipped, yet the edges that were collected are still filled.
  if (edges.overflow) skip("path", kPathTooComplex);
  double rgb[3];
  device_rgb(colour, rgb);
  fill_edges(edges, even_odd, rgb, alpha);
}

void DrawDevice::stroke_path(const Path& path, const StrokeState& stroke, const Matrix& ctm, const DeviceColour& colour,
                             double alpha) {
  Matrix m = device_matrix(ctm);
  double r = render::stroke_radius(stroke.line_width, m);
  double s = std::max(std::hypot(m[0], m[1]), std::hypot(m[2], m[3]));
  EdgeList edges;
  render::stroke_outline(path, m, r, stroke.dash, stroke.dash_phase, s, edges);
  if (edges.overflow) skip("path", kPathTooComplex);
  double rgb[3];
  device_rgb(colour, rgb);
  // The outline is filled by the non-zero rule: under even-odd, places where pieces of the stroke
  // overlap could turn into holes.
  fill_edges(edges, false, rgb, alpha);
}

void DrawDevice::destroy() {
  clip_stack_.clear();
  clip_.reset();
  layers_.clear();
  pictures_.clear();
  reductions_.clear();
  summed_areas_.clear();
  own_glyphs_.clear();
  // Drops the pointer to a shared cache, whose contents are left alone. The skip records and the
  // fatal error also stay, so they can be read afterwards.
  glyphs_ = &own_glyphs_;
}

}  // namespace tarvik
