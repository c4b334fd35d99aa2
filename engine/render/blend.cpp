/*
 * Maps blend mode names to small integers and computes the blended colour of a backdrop and a
 * source. Modes below kHue work on one channel at a time through separable; from kHue on, the
 * three channels are mixed together by giving one colour the saturation or luminosity of the
 * other.
 */
#include "render/blend.h"

#include <algorithm>
#include <cmath>

namespace tarvik::render {
namespace {

// The order matters twice: blend_mode_id returns a name's position in kNames plus one, and
// blend_colour treats values from kHue up as non-separable.
enum : int {
  kMultiply = 1,
  kScreen,
  kOverlay,
  kDarken,
  kLighten,
  kColorDodge,
  kColorBurn,
  kHardLight,
  kSoftLight,
  kDifference,
  kExclusion,
  kHue,
  kSaturation,
  kColor,
  kLuminosity
};

double hard_light(double b, double s) { return s <= 0.5 ? b * 2 * s : b + (2 * s - 1) - b * (2 * s - 1); }

double separable(int mode, double b, double s) {
  switch (mode) {
    case kMultiply: return b * s;
    case kScreen: return b + s - b * s;
    // Overlay is hard light with the roles swapped, so the backdrop decides between darkening and
    // lightening.
    case kOverlay: return hard_light(s, b);
    case kDarken: return std::min(b, s);
    case kLighten: return std::max(b, s);
    // A source of 1 would divide by zero here, as would a source of 0 in the burn below; each is
    // answered with its limit value.
    case kColorDodge: return s < 1 ? std::min(1.0, b / (1 - s)) : 1;
    case kColorBurn: return s > 0 ? 1 - std::min(1.0, (1 - b) / s) : 0;
    case kHardLight: return hard_light(b, s);
    case kSoftLight: {
      if (s <= 0.5) return b - (1 - 2 * s) * b * (1 - b);
      // The two curves meet at b = 0.25, where both give 0.5.
      double d = b <= 0.25 ? ((16 * b - 12) * b + 4) * b : std::sqrt(b);
      return b + (2 * s - 1) * (d - b);
    }
    case kDifference: return std::fabs(b - s);
    case kExclusion: return b + s - 2 * b * s;
    default: return s;
  }
}

double lum(const double c[3]) { return 0.3 * c[0] + 0.59 * c[1] + 0.11 * c[2]; }

void clip_colour(double c[3]) {
  // Taken once before the loop, since the loop overwrites c. Scaling about l brings the outlying
  // channel to 0 or 1 and keeps the luminosity.
  double l = lum(c), n = std::min({c[0], c[1], c[2]}), x = std::max({c[0], c[1], c[2]});
  for (int i = 0; i < 3; ++i) {
    if (n < 0 && l - n != 0) c[i] = l + (c[i] - l) * l / (l - n);
    if (x > 1 && x - l != 0) c[i] = l + (c[i] - l) * (1 - l) / (x - l);
  }
}

void set_lum(const double c[3], double l, double out[3]) {
  double d = l - lum(c);
  for (int i = 0; i < 3; ++i) out[i] = c[i] + d;
  clip_colour(out);
}

double sat(const double c[3]) { return std::max({c[0], c[1], c[2]}) - std::min({c[0], c[1], c[2]}); }

void set_sat(const double c[3], double s, double out[3]) {
  int mx = 0, mn = 0;
  for (int i = 1; i < 3; ++i) {
    if (c[i] > c[mx]) mx = i;
    if (c[i] < c[mn]) mn = i;
  }
  // The strict comparisons leave both indices at 0 only when the channels are equal; such a grey
  // has no saturation to scale, and the division below would be by zero.
  if (mx == mn) {
    out[0] = out[1] = out[2] = 0;
    return;
  }
  // The indices sum to 3, so this is the remaining one. For (0.2, 0.8, 0.5) and s = 0.3 the result
  // is (0, 0.3, 0.15).
  int md = 3 - mx - mn;
  out[md] = (c[md] - c[mn]) * s / (c[mx] - c[mn]);
  out[mx] = s;
  out[mn] = 0;
}

}  // namespace

int blend_mode_id(std::string_view name) {
  static constexpr std::string_view kNames[] = {"Multiply",   "Screen",    "Overlay",    "Darken",    "Lighten",
                                                "ColorDodge", "ColorBurn", "HardLight",  "SoftLight", "Difference",
                                                "Exclusion",  "Hue",       "Saturation", "Color",     "Luminosity"};
  for (int i = 0; i < 15; ++i)
    if (kNames[i] == name) return i + 1;
  return 0;
}

void blend_colour(int mode, const double cb[3], const double cs[3], double out[3]) {
  if (mode >= kHue) {
    double t[3];
    switch (mode) {
      case kHue:
        set_sat(cs, sat(cb), t);
        set_lum(t, lum(cb), out);
        break;
      case kSaturation:
        set_sat(cb, sat(cs), t);
        set_lum(t, lum(cb), out);
        break;
      case kColor: set_lum(cs, lum(cb), out); break;
      default: set_lum(cb, lum(cs), out); break;
    }
    return;
  }
  for (int i = 0; i < 3; ++i) out[i] = separable(mode, cb[i], cs[i]);
}

}  // namespace tarvik::render
