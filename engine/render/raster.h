// Scan conversion: paths flattened into edge lists in device pixels, anti-aliased by
// sub-scanlines into coverage rows; strokes as round-capped capsules.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <utility>
#include <vector>

#include "content_lexer/content_path.h"
#include "lib/min_max.h"

namespace tarvik::render {

struct Edge {
  double x0, y0, x1, y1;
};

// Edges one outline may hold: a path past it is not drawn in full (the caller records it).
inline constexpr size_t kMaxOutlineEdges = size_t{1} << 22;

struct EdgeList {
  std::vector<Edge> edges;
  bool overflow = false;                  // edges were left out at kMaxOutlineEdges
  double x0 = 0, y0 = 0, x1 = 0, y1 = 0;  // bounds; empty when there are no edges
  bool empty() const { return edges.empty(); }
  void clear() {
    edges.clear();
    overflow = false;
  }
  // Adds an edge unless it is horizontal or has an end y that is not a number.
  void add(double ax, double ay, double bx, double by);
  void finish_bounds();
};

// The fill outline of a path under m: curves in clamp(ceil(sqrt(2 L)), 1, 24) pieces (L
// the control polygon's length in pixels), every subpath closed.
void flatten_fill(const Path& path, const Matrix& m, EdgeList& out);
// The capsule outline of a stroke: half width r, dashes scaled by `scale`.
void stroke_outline(const Path& path, const Matrix& m, double r, const std::vector<double>& dash, double phase,
                    double scale, EdgeList& out);
// The stroke's half width in device pixels: at least 0.65.
double stroke_radius(double line_width, const Matrix& m);

// Sub-scanlines per pixel row: 16 for at most 512 edges, 8 for at most 4,096, 4 above.
int sample_count(size_t edges);

// Area and cover of one pixel row: spans add coverage, resolve turns it into area per pixel.
class CoverageRow {
 public:
  void reset(int width);  // width pixels, from column 0
  void span(double x0, double x1, double w) {
    if (x0 < 0) x0 = 0;
    if (x1 > width_) x1 = width_;
    if (!(x1 > x0)) return;
    int i0 = static_cast<int>(x0), i1 = static_cast<int>(x1);
    double* area = area_.data();
    if (i0 == i1) {
      area[i0] += w * (x1 - x0);
      t0_ = std::min(t0_, i0);
      t1_ = std::max(t1_, i0 + 1);
      return;
    }
    double* cover = cover_.data();
    area[i0] += w * (i0 + 1 - x0);
    area[i1] += w * (x1 - i1);
    cover[i0 + 1] += w;
    cover[i1] -= w;
    t0_ = std::min(t0_, i0);
    t1_ = std::max(t1_, i1 + 1);
  }
  // span(xs[2 i] - ox, xs[2 i + 1] - ox, w) for each of n pairs, in order.
  void spans(const double* xs, uint32_t n, double ox, double w) {
    double* area = area_.data();
    double* cover = cover_.data();
    const double width = width_;
    int t0 = t0_, t1 = t1_;
    for (uint32_t k = 0; k < n; ++k) {
      double x0 = xs[2 * k] - ox, x1 = xs[2 * k + 1] - ox;
      if (x0 < 0) x0 = 0;
      if (x1 > width) x1 = width;
      if (!(x1 > x0)) continue;
      int i0 = static_cast<int>(x0), i1 = static_cast<int>(x1);
      if (i0 == i1) {
        area[i0] += w * (x1 - x0);
        t0 = std::min(t0, i0);
        t1 = std::max(t1, i0 + 1);
        continue;
      }
      area[i0] += w * (i0 + 1 - x0);
      area[i1] += w * (x1 - i1);
      cover[i0 + 1] += w;
      cover[i1] -= w;
      t0 = std::min(t0, i0);
      t1 = std::max(t1, i1 + 1);
    }
    t0_ = t0;
    t1_ = t1;
  }
  void resolve();
  void clear();
  // resolve(), then pixel(i, area) for each touched column below `limit`, then clear(),
  // in one pass.
  template <class Pixel>
  void drain(int limit, Pixel&& pixel) {
    double* area = area_.data();
    double* cover = cover_.data();
    double acc = 0;
    for (int i = t0_; i < t1_; ++i) {
      acc += cover[i];
      cover[i] = 0;
      double a = area[i] + acc;
      area[i] = 0;
      if (i < limit) pixel(i, a);
    }
    if (t1_ < static_cast<int>(cover_.size())) cover[t1_] = 0;
    t0_ = width_;
    t1_ = 0;
  }
  int width() const { return width_; }
  int t0() const { return t0_; }
  int t1() const { return t1_; }  // exclusive
  bool touched() const { return t1_ > t0_; }
  double* area() { return area_.data(); }

 private:
  int width_ = 0;
  std::vector<double> area_, cover_;
  int t0_ = 0, t1_ = 0;
};

// Runs the sub-scanlines of rows [row0, row1) over the edges; for each inside interval
// calls span(row, x0, x1) (device x), and row_done(row) after each row that had any.
struct ScanScratch {
  std::vector<double> xs;
  std::vector<int8_t> dirs;
  std::vector<uint32_t> order;  // edges by their top
  std::vector<uint32_t> active;
};

template <class Span, class RowDone>
void scan_edges(const EdgeList& list, bool even_odd, int samples, int row0, int row1, ScanScratch& scratch, Span&& span,
                RowDone&& row_done);

// ---- the scan template -------------------------------------------------------------------

template <class Span, class RowDone>
void scan_edges(const EdgeList& list, bool even_odd, int samples, int row0, int row1, ScanScratch& s, Span&& span,
                RowDone&& row_done) {
  const std::vector<Edge>& edges = list.edges;
  if (edges.empty() || row1 <= row0) return;
  const bool use_active = edges.size() > 8;
  size_t next = 0;
  if (use_active) {
    s.order.resize(edges.size());
    for (uint32_t i = 0; i < edges.size(); ++i) s.order[i] = i;
    std::sort(s.order.begin(), s.order.end(), [&](uint32_t a, uint32_t b) {
      return min_number(edges[a].y0, edges[a].y1) < min_number(edges[b].y0, edges[b].y1);
    });
    s.active.clear();
  }
  std::vector<std::pair<double, int8_t>> crossings;
  crossings.reserve(32);
  for (int row = row0; row < row1; ++row) {
    bool any = false;
    for (int k = 0; k < samples; ++k) {
      double y = row + (k + 0.5) / samples;
      crossings.clear();
      auto cross = [&](const Edge& e) {
        double lo = e.y0 < e.y1 ? e.y0 : e.y1, hi = e.y0 < e.y1 ? e.y1 : e.y0;
        if (!(lo <= y && y < hi)) return;
        double x = e.x0 + (y - e.y0) / (e.y1 - e.y0) * (e.x1 - e.x0);
        if (std::isnan(x)) return;
        crossings.emplace_back(x, e.y1 > e.y0 ? int8_t{1} : int8_t{-1});
      };
      if (use_active) {
        while (next < s.order.size() && min_number(edges[s.order[next]].y0, edges[s.order[next]].y1) <= y)
          s.active.push_back(s.order[next++]);
        size_t keep = 0;
        for (uint32_t i : s.active) {
          const Edge& e = edges[i];
          if (max_number(e.y0, e.y1) > y) s.active[keep++] = i;
        }
        s.active.resize(keep);
        for (uint32_t i : s.active) cross(edges[i]);
      } else {
        for (const Edge& e : edges) cross(e);
      }
      if (crossings.size() < 2) continue;
      if (crossings.size() < 32) {
        for (size_t i = 1; i < crossings.size(); ++i) {
          auto c = crossings[i];
          size_t j = i;
          while (j > 0 && (crossings[j - 1].first > c.first ||
                           (crossings[j - 1].first == c.first && crossings[j - 1].second < c.second))) {
            crossings[j] = crossings[j - 1];
            --j;
          }
          crossings[j] = c;
        }
      } else {
        std::sort(crossings.begin(), crossings.end(), [](const auto& a, const auto& b) {
          return a.first < b.first || (a.first == b.first && a.second > b.second);
        });
      }
      int sum = 0;
      for (size_t i = 0; i + 1 < crossings.size(); ++i) {
        sum += crossings[i].second;
        bool inside = even_odd ? (i % 2 == 0) : sum != 0;
        if (inside && crossings[i + 1].first > crossings[i].first) {
          span(row, crossings[i].first, crossings[i + 1].first);
          any = true;
        }
      }
    }
    if (any) row_done(row);
  }
}

}  // namespace tarvik::render
