// Paths and stroke styles as a drawing walk builds them from page content: moves, lines,
// cubic curves and closes in user space, painted under a matrix given at painting.
#pragma once

#include <cstdint>
#include <vector>

#include "model/object.h"
#include "pdffont/text_show.h"

namespace tarvik {

struct StrokeState {
  int32_t line_cap = 0;
  int32_t line_join = 0;
  double line_width = 1;
  double miter_limit = 10;
  double dash_phase = 0;
  std::vector<double> dash;
};

class Path {
 public:
  enum class Verb : uint8_t { Move, Line, Curve, Close };

  void move_to(double x, double y);
  void line_to(double x, double y);
  void curve_to(double x1, double y1, double x2, double y2, double x3, double y3);
  // The current point as the first control point (v), or the end point as the second (y).
  void curve_to_v(double x2, double y2, double x3, double y3);
  void curve_to_y(double x1, double y1, double x3, double y3);
  void close();
  void rect(double x, double y, double w, double h);
  void clear();

  bool empty() const { return verbs_.empty(); }
  const std::vector<Verb>& verbs() const { return verbs_; }
  // Two numbers per point: one point for Move and Line, three for Curve, none for Close.
  const std::vector<double>& points() const { return points_; }
  size_t point_count() const { return points_.size() / 2; }

  // The box of every point under the matrix (control points included), grown by half the
  // line width times the larger column length of the matrix when a stroke is given.
  Rect bounds(const StrokeState* stroke, const Matrix& m) const;

 private:
  std::vector<Verb> verbs_;
  std::vector<double> points_;
  double cx_ = 0, cy_ = 0, sx_ = 0, sy_ = 0;
};

}  // namespace tarvik
