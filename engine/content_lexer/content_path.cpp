/*
 * Records a path as a list of verbs beside a flat list of coordinates, and measures its box under
 * a matrix. The current point is kept up to date with each segment because curve_to_v takes its
 * first control point from it.
 */
#include "content_lexer/content_path.h"

#include <algorithm>
#include <cmath>

namespace tarvik {

void Path::move_to(double x, double y) {
  verbs_.push_back(Verb::Move);
  points_.insert(points_.end(), {x, y});
  cx_ = sx_ = x;
  cy_ = sy_ = y;
}

void Path::line_to(double x, double y) {
  verbs_.push_back(Verb::Line);
  points_.insert(points_.end(), {x, y});
  cx_ = x;
  cy_ = y;
}

void Path::curve_to(double x1, double y1, double x2, double y2, double x3, double y3) {
  verbs_.push_back(Verb::Curve);
  points_.insert(points_.end(), {x1, y1, x2, y2, x3, y3});
  cx_ = x3;
  cy_ = y3;
}

void Path::curve_to_v(double x2, double y2, double x3, double y3) { curve_to(cx_, cy_, x2, y2, x3, y3); }
void Path::curve_to_y(double x1, double y1, double x3, double y3) { curve_to(x1, y1, x3, y3, x3, y3); }

void Path::close() {
  // The current point goes back to where the subpath began, and no coordinates are added.
  verbs_.push_back(Verb::Close);
  cx_ = sx_;
  cy_ = sy_;
}

void Path::rect(double x, double y, double w, double h) {
  move_to(x, y);
  line_to(x + w, y);
  line_to(x + w, y + h);
  line_to(x, y + h);
  close();
}

void Path::clear() {
  verbs_.clear();
  points_.clear();
  cx_ = cy_ = sx_ = sy_ = 0;
}

Rect Path::bounds(const StrokeState* stroke, const Matrix& m) const {
  // Starts inside out so that the first point sets every side; fmin and fmax pass over NaN.
  Rect box{INFINITY, INFINITY, -INFINITY, -INFINITY};
  for (size_t i = 0; i + 1 < points_.size(); i += 2) {
    double x = points_[i], y = points_[i + 1];
    double tx = m[0] * x + m[2] * y + m[4], ty = m[1] * x + m[3] * y + m[5];
    box.x0 = std::fmin(box.x0, tx);
    box.y0 = std::fmin(box.y0, ty);
    box.x1 = std::fmax(box.x1, tx);
    box.y1 = std::fmax(box.y1, ty);
  }
  if (points_.empty()) return Rect{0, 0, 0, 0};
  if (stroke) {
    // For the matrix 2 0 0 3 0 0 and line width 4, s is 3 and each side grows by 6.
    double s = std::max(std::hypot(m[0], m[1]), std::hypot(m[2], m[3]));
    double grow = stroke->line_width * s / 2;
    box.x0 -= grow;
    box.y0 -= grow;
    box.x1 += grow;
    box.y1 += grow;
  }
  return box;
}

}  // namespace tarvik
