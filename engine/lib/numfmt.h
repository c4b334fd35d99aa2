// Number to text the way JavaScript's String(number) does, and the JSON variants.
#pragma once

#include <string>

namespace tarvik {

// Shortest round-trip digits of a finite positive double: digits without a point and
// the decimal exponent `point` such that the value is 0.DIGITS x 10^point.
void shortest_digits(double x, std::string& digits, int& point);

// NaN, Infinity, -Infinity, 0 for either zero, plain decimals for 1e-6 <= |x| < 1e21,
// exponent form (1e+21, 1.5e-7) otherwise.
std::string format_js_number(double x);
// The same, appended.
void append_js_number(std::string& out, double x);

// Integral values below 1e21 with all their digits; others the shortest decimal, never
// in exponent form.
std::string format_json_number(double x);

}  // namespace tarvik
