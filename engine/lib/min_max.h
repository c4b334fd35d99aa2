// fmin and fmax as the hot loops of the text and content walks need them: inline, where
// std::fmin and std::fmax are calls into the maths library. A NaN operand gives the other
// operand (both NaN: the first); otherwise the smaller (larger) one, and of two equal
// operands, zeros of either sign included, the second, as the x86-64 C library answers.
#pragma once

namespace tarvik {

inline double min_number(double a, double b) {
  if (b != b) return a;
  if (a != a) return b;
  return a < b ? a : b;
}

inline double max_number(double a, double b) {
  if (b != b) return a;
  if (a != a) return b;
  return a > b ? a : b;
}

}  // namespace tarvik
