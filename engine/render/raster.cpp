#include "render/raster.h"

#include <algorithm>
#include <cmath>

namespace tarvik::render {
namespace {

constexpr double kPi = 3.14159265358979323846;

struct Point {
  double x, y;
};

Point apply(const Matrix& m, double x, double y) { return {m[0] * x + m[2] * y + m[4], m[1] * x + m[3] * y + m[5]}; }

Point bezier(const Point& p0, const Point& p1, const Point& p2, const Point& p3, double t) {
  double u = 1 - t;
  double a = u * u * u, b = 3 * u * u * t, c = 3 * u * t * t, d = t * t * t;
  return {a * p0.x + b * p1.x + c * p2.x + d * p3.x, a * p0.y + b * p1.y + c * p2.y + d * p3.y};
}

// The points of each subpath in device space, curves in `pieces(L)` pieces; closed
// subpaths end with their first point. `closed` tells which were closed by a Close.
template <class Pieces, class Emit>
void polylines(const Path& path, const Matrix& m, Pieces&& pieces, Emit&& emit) {
  std::vector<Point> line;
  bool closed = false;
  Point start{0, 0}, current{0, 0};
  const std::vector<double>& pts = path.points();
  size_t p = 0;
  auto flush = [&]() {
    if (!line.empty()) emit(line, closed);
    line.clear();
    closed = false;
  };
  for (Path::Verb verb : path.verbs()) {
    switch (verb) {
      case Path::Verb::Move:
        flush();
        start = current = apply(m, pts[p], pts[p + 1]);
        p += 2;
        line.push_back(current);
        break;
      case Path::Verb::Line:
        if (line.empty()) line.push_back(current);
        current = apply(m, pts[p], pts[p + 1]);
        p += 2;
        line.push_back(current);
        break;
      case Path::Verb::Curve: {
        if (line.empty()) line.push_back(current);
        Point p1 = apply(m, pts[p], pts[p + 1]), p2 = apply(m, pts[p + 2], pts[p + 3]),
              p3 = apply(m, pts[p + 4], pts[p + 5]);
        p += 6;
        double length = std::hypot(p1.x - current.x, p1.y - current.y) + std::hypot(p2.x - p1.x, p2.y - p1.y) +
                        std::hypot(p3.x - p2.x, p3.y - p2.y);
        int n = pieces(length);
        for (int i = 1; i < n; ++i) line.push_back(bezier(current, p1, p2, p3, static_cast<double>(i) / n));
        line.push_back(p3);
        current = p3;
        break;
      }
      case Path::Verb::Close:
        if (!line.empty()) {
          line.push_back(start);
          closed = true;
          emit(line, closed);
          line.clear();
          closed = false;
        }
        current = start;
        break;
    }
  }
  flush();
}

// One capsule around a segment (or a circle for a segment of no length), in one
// orientation for every segment so that the non-zero fill joins them.
void capsule(const Point& a, const Point& b, double r, int f, EdgeList& out) {
  double dx = b.x - a.x, dy = b.y - a.y, len = std::hypot(dx, dy);
  std::vector<Point> poly;
  if (!(len >= 1e-9)) {
    for (int i = 0; i < 2 * f; ++i) {
      double t = -kPi * i / f;
      poly.push_back({a.x + r * std::cos(t), a.y + r * std::sin(t)});
    }
  } else {
    double an = std::atan2(dx / len, -dy / len);  // the normal (-dy, dx) as an angle
    for (int i = 0; i <= f; ++i) {
      double t = an - kPi * i / f;
      poly.push_back({b.x + r * std::cos(t), b.y + r * std::sin(t)});
    }
    for (int i = 0; i <= f; ++i) {
      double t = an - kPi - kPi * i / f;
      poly.push_back({a.x + r * std::cos(t), a.y + r * std::sin(t)});
    }
  }
  for (size_t i = 0; i < poly.size(); ++i) {
    const Point& p = poly[i];
    const Point& q = poly[(i + 1) % poly.size()];
    out.add(p.x, p.y, q.x, q.y);
  }
}

}  // namespace

void EdgeList::add(double ax, double ay, double bx, double by) {
  if (ay == by || std::isnan(ay) || std::isnan(by)) return;
  if (edges.size() >= kMaxOutlineEdges) {
    overflow = true;
    return;
  }
  edges.push_back({ax, ay, bx, by});
}

void EdgeList::finish_bounds() {
  x0 = y0 = INFINITY;
  x1 = y1 = -INFINITY;
  for (const Edge& e : edges) {
    // Inline, and as fmin/fmax answer (a NaN x gives the other operand).
    x0 = min_number(x0, min_number(e.x0, e.x1));
    x1 = max_number(x1, max_number(e.x0, e.x1));
    y0 = min_number(y0, min_number(e.y0, e.y1));
    y1 = max_number(y1, max_number(e.y0, e.y1));
  }
  if (edges.empty()) x0 = y0 = x1 = y1 = 0;
}

void flatten_fill(const Path& path, const Matrix& m, EdgeList& out) {
  out.clear();
  auto pieces = [](double length) {
    if (!(length > 0) || !std::isfinite(length)) return 1;
    return static_cast<int>(std::clamp(std::ceil(std::sqrt(2 * length)), 1.0, 24.0));
  };
  polylines(path, m, pieces, [&](const std::vector<Point>& line, bool) {
    for (size_t i = 0; i + 1 < line.size(); ++i) out.add(line[i].x, line[i].y, line[i + 1].x, line[i + 1].y);
    // Every subpath is closed by an edge back to its first point.
    const Point& a = line.back();
    const Point& b = line.front();
    out.add(a.x, a.y, b.x, b.y);
  });
  out.finish_bounds();
}

double stroke_radius(double line_width, const Matrix& m) {
  double s = std::max(std::hypot(m[0], m[1]), std::hypot(m[2], m[3]));
  double r = line_width * s / 2;
  return std::isfinite(r) ? std::max(0.65, r) : 0.65;
}

void stroke_outline(const Path& path, const Matrix& m, double r, const std::vector<double>& dash, double phase,
                    double scale, EdgeList& out) {
  out.clear();
  int f = static_cast<int>(std::clamp(std::ceil(2 * r), 3.0, 32.0));
  // A usable dash: finite, none negative, some length in total.
  double total = 0;
  bool dashed = !dash.empty();
  for (double d : dash) {
    if (!(d >= 0) || !std::isfinite(d)) dashed = false;
    total += d;
  }
  if (!(total * scale > 1e-6) || !std::isfinite(total * scale)) dashed = false;
  auto segment = [&](const Point& a, const Point& b) {
    if (std::isfinite(a.x) && std::isfinite(a.y) && std::isfinite(b.x) && std::isfinite(b.y)) capsule(a, b, r, f, out);
  };
  polylines(
      path, m, [](double) { return 12; },
      [&](const std::vector<Point>& line, bool) {
        if (line.size() == 1) return;  // a move alone draws nothing
        if (!dashed) {
          for (size_t i = 0; i + 1 < line.size(); ++i) segment(line[i], line[i + 1]);
          return;
        }
        // The dash pattern restarts at every subpath, at the phase.
        size_t index = 0;
        double period = total * scale;
        double offset = std::fmod(phase * scale, period);
        if (offset < 0) offset += period;
        bool on = true;
        double left = dash[0] * scale;
        while (offset > 0) {
          if (offset >= left) {
            offset -= left;
            index = (index + 1) % dash.size();
            on = !on;
            left = dash[index] * scale;
          } else {
            left -= offset;
            offset = 0;
          }
        }
        for (size_t i = 0; i + 1 < line.size(); ++i) {
          Point a = line[i];
          const Point& b = line[i + 1];
          double len = std::hypot(b.x - a.x, b.y - a.y);
          if (!(len > 0)) {
            if (on) segment(a, a);
            continue;
          }
          double done = 0;
          int guard = 0;
          while (done < len && guard++ < 100000 && !out.overflow) {
            double step = std::min(left, len - done);
            double t0 = done / len, t1 = (done + step) / len;
            Point p{a.x + (b.x - a.x) * t0, a.y + (b.y - a.y) * t0};
            Point q{a.x + (b.x - a.x) * t1, a.y + (b.y - a.y) * t1};
            if (on) segment(p, q);
            done += step;
            left -= step;
            if (left <= 1e-12) {
              index = (index + 1) % dash.size();
              on = !on;
              left = dash[index] * scale;
            }
          }
        }
      });
  out.finish_bounds();
}

int sample_count(size_t edges) { return edges <= 512 ? 16 : edges <= 4096 ? 8 : 4; }

void CoverageRow::reset(int width) {
  width_ = width;
  area_.assign(static_cast<size_t>(width) + 2, 0.0);
  cover_.assign(static_cast<size_t>(width) + 2, 0.0);
  t0_ = width;
  t1_ = 0;
}

void CoverageRow::resolve() {
  double acc = 0;
  for (int i = t0_; i < t1_; ++i) {
    acc += cover_[i];
    cover_[i] = 0;
    area_[i] += acc;
  }
}

void CoverageRow::clear() {
  for (int i = t0_; i < t1_ && i < static_cast<int>(area_.size()); ++i) {
    area_[i] = 0;
    cover_[i] = 0;
  }
  if (t1_ < static_cast<int>(cover_.size())) cover_[t1_] = 0;
  t0_ = width_;
  t1_ = 0;
}

}  // namespace tarvik::render
