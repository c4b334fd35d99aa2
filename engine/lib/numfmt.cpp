/*
 * Writes doubles as decimal text with the fewest digits that read back as the same value.
 * shortest_digit_chars takes small integers as they are and sends the rest to shortest_decimal;
 * both paths end in a digit string and the position of the decimal point. append_js_number and
 * format_json_number then lay those out, the first with exponents for very large and very small
 * values, the second without. They deal with zero, sign and non-finite values first, because the
 * digit routines expect a finite value that is not negative.
 */
#include "lib/numfmt.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "lib/numfmt_tables.h"

namespace tarvik {

namespace {

// Shortest round-trip digits by exact integer arithmetic on the double's bits: the
// decimal interval of the values that read back as x is scaled by a power of ten held in
// 128 bits, and digits are dropped while both ends of the interval still differ. Of the
// shortest candidates the one closest to x wins (an exact tie goes to the even digit),
// which is what a script engine prints.
using u128 = unsigned __int128;

uint32_t pow5_bits(int32_t e) { return static_cast<uint32_t>(((static_cast<uint32_t>(e) * 1217359u) >> 19) + 1); }
uint32_t log10_pow2(int32_t e) { return (static_cast<uint32_t>(e) * 78913u) >> 18; }
uint32_t log10_pow5(int32_t e) { return (static_cast<uint32_t>(e) * 732923u) >> 20; }

// v must not be 0, which divides by 5 forever.
uint32_t pow5_factor(uint64_t v) {
  uint32_t count = 0;
  while (v % 5 == 0) {
    v /= 5;
    ++count;
  }
  return count;
}
bool multiple_of_pow5(uint64_t v, uint32_t p) { return pow5_factor(v) >= p; }
bool multiple_of_pow2(uint64_t v, uint32_t p) { return (v & ((uint64_t{1} << p) - 1)) == 0; }

// Computes (m * mul) >> j, with mul a 128-bit factor stored low word first. The lowest 64 bits of
// the product are dropped early, so j must be at least 64.
uint64_t mul_shift(uint64_t m, const uint64_t* mul, int32_t j) {
  u128 low = static_cast<u128>(m) * mul[0];
  u128 high = static_cast<u128>(m) * mul[1];
  return static_cast<uint64_t>(((low >> 64) + high) >> (j - 64));
}

// x finite and above 0: x = digits * 10^exponent with the fewest digits.
void shortest_decimal(double x, uint64_t& digits, int32_t& exponent) {
  uint64_t bits;
  std::memcpy(&bits, &x, sizeof bits);
  const uint64_t mantissa = bits & ((uint64_t{1} << 52) - 1);
  const uint32_t biased = static_cast<uint32_t>((bits >> 52) & 0x7FF);
  int32_t e2;
  uint64_t m2;
  // Subnormals have no implicit leading bit and share the exponent of the smallest normal. The
  // extra -2 pays for the factor 4 in mv: 0.5 gives m2 = 2^52 and e2 = -55, and 4 * 2^52 * 2^-55
  // is 0.5.
  if (biased == 0) {
    e2 = 1 - 1023 - 52 - 2;
    m2 = mantissa;
  } else {
    e2 = static_cast<int32_t>(biased) - 1023 - 52 - 2;
    m2 = (uint64_t{1} << 52) | mantissa;
  }
  // A value halfway to a neighbour reads back as the even mantissa, so the ends of the interval
  // count as x only when m2 is even.
  const bool accept_bounds = (m2 & 1) == 0;
  const uint64_t mv = 4 * m2;
  // Just above a power of two the gap below is half as wide, so the lower end is mv - 1 instead of
  // mv - 2. The lowest exponents keep the full gap, as the spacing does not change there.
  const uint32_t mm_shift = mantissa != 0 || biased <= 1;

  uint64_t vr, vp, vm;
  int32_t e10;
  bool vm_trailing_zeros = false, vr_trailing_zeros = false;
  if (e2 >= 0) {
    const uint32_t q = log10_pow2(e2) - (e2 > 3);
    e10 = static_cast<int32_t>(q);
    const int32_t k = 125 + static_cast<int32_t>(pow5_bits(static_cast<int32_t>(q))) - 1;
    const int32_t i = -e2 + static_cast<int32_t>(q) + k;
    const uint64_t* mul = numfmt_tables::kPow5Inverse[q];
    vr = mul_shift(4 * m2, mul, i);
    vp = mul_shift(4 * m2 + 2, mul, i);
    vm = mul_shift(4 * m2 - 1 - mm_shift, mul, i);
    if (q <= 21) {
      // mv, its lower end and its upper end lie within 4 of each other, so at most one is a
      // multiple of 5 and one test is enough.
      if (mv % 5 == 0) {
        vr_trailing_zeros = multiple_of_pow5(mv, q);
      } else if (accept_bounds) {
        vm_trailing_zeros = multiple_of_pow5(mv - 1 - mm_shift, q);
      } else {
        // An upper end that is hit exactly but not allowed is lowered by one to keep it out.
        vp -= multiple_of_pow5(mv + 2, q);
      }
    }
  } else {
    const uint32_t q = log10_pow5(-e2) - (-e2 > 1);
    e10 = static_cast<int32_t>(q) + e2;
    const int32_t i = -e2 - static_cast<int32_t>(q);
    const int32_t k = static_cast<int32_t>(pow5_bits(i)) - 125;
    const int32_t j = static_cast<int32_t>(q) - k;
    const uint64_t* mul = numfmt_tables::kPow5[i];
    vr = mul_shift(4 * m2, mul, j);
    vp = mul_shift(4 * m2 + 2, mul, j);
    vm = mul_shift(4 * m2 - 1 - mm_shift, mul, j);
    if (q <= 1) {
      // mv is a multiple of 4, so dividing by 2^q loses nothing here. The upper end mv + 2 is even
      // and exact too, hence the decrement below.
      vr_trailing_zeros = true;
      if (accept_bounds) {
        vm_trailing_zeros = mm_shift == 1;
      } else {
        --vp;
      }
    } else if (q < 63) {
      vr_trailing_zeros = multiple_of_pow2(mv, q);
    }
  }

  int32_t removed = 0;
  uint8_t last_removed = 0;
  uint64_t output;
  if (vm_trailing_zeros || vr_trailing_zeros) {
    while (vp / 10 > vm / 10) {
      vm_trailing_zeros &= vm % 10 == 0;
      vr_trailing_zeros &= last_removed == 0;
      last_removed = static_cast<uint8_t>(vr % 10);
      vr /= 10;
      vp /= 10;
      vm /= 10;
      ++removed;
    }
    if (vm_trailing_zeros) {
      // The lower end is exact and allowed, so its trailing zeros can go as well, giving a still
      // shorter result.
      while (vm % 10 == 0) {
        vr_trailing_zeros &= last_removed == 0;
        last_removed = static_cast<uint8_t>(vr % 10);
        vr /= 10;
        vp /= 10;
        vm /= 10;
        ++removed;
      }
    }
    if (vr_trailing_zeros && last_removed == 5 && vr % 2 == 0) last_removed = 4;  // ties to even
    // When vr equals vm, rounding down would land on the lower end, which is only right if that
    // end is exact and allowed; otherwise go one up.
    output = vr + ((vr == vm && (!accept_bounds || !vm_trailing_zeros)) || last_removed >= 5);
  } else {
    bool round_up = false;
    if (vp / 100 > vm / 100) {
      round_up = vr % 100 >= 50;
      vr /= 100;
      vp /= 100;
      vm /= 100;
      removed += 2;
    }
    while (vp / 10 > vm / 10) {
      round_up = vr % 10 >= 5;
      vr /= 10;
      vp /= 10;
      vm /= 10;
      ++removed;
    }
    output = vr + (vr == vm || round_up);
  }
  digits = output;
  exponent = e10 + removed;
}

}  // namespace

namespace {

// The digits into `buf` (at least 20 bytes); their count.
size_t shortest_digit_chars(double x, char* buf, int& point) {
  char rev[24];
  size_t n = 0;
  uint64_t output;
  int32_t exponent = 0;
  // Integers below 2^53 are exact; their trailing zeros go into the exponent.
  if (x < 9007199254740992.0 && x == std::floor(x)) {
    output = static_cast<uint64_t>(x);
  } else {
    shortest_decimal(x, output, exponent);
  }
  do {
    rev[n++] = static_cast<char>('0' + output % 10);
    output /= 10;
  } while (output);
  // Counts the digits before the decimal point: 1500 gives digits "15" and point 4, 0.25 gives
  // "25" and point 0.
  point = static_cast<int>(n) + exponent;
  size_t zeros = 0;
  while (zeros + 1 < n && rev[zeros] == '0') ++zeros;
  size_t count = n - zeros;
  for (size_t i = 0; i < count; ++i) buf[i] = rev[n - 1 - i];
  return count;
}

}  // namespace

void shortest_digits(double x, std::string& digits, int& point) {
  char buf[24];
  size_t n = shortest_digit_chars(x, buf, point);
  digits.assign(buf, n);
}

void append_js_number(std::string& out, double x) {
  if (std::isnan(x)) {
    out += "NaN";
    return;
  }
  if (std::isinf(x)) {
    out += x > 0 ? "Infinity" : "-Infinity";
    return;
  }
  // Also catches -0, which is written without its sign.
  if (x == 0) {
    out.push_back('0');
    return;
  }
  if (x < 0) {
    out.push_back('-');
    x = -x;
  }
  char buf[24];
  int n;
  int k = static_cast<int>(shortest_digit_chars(x, buf, n));
  std::string_view d(buf, static_cast<size_t>(k));
  // 1500 has k = 2 and n = 4, so two zeros follow "15". 1e21 has n = 22 and falls through to the
  // exponent form.
  if (k <= n && n <= 21) {
    out += d;
    out.append(static_cast<size_t>(n - k), '0');
  } else if (0 < n && n <= 21) {
    out += d.substr(0, static_cast<size_t>(n));
    out.push_back('.');
    out += d.substr(static_cast<size_t>(n));
  } else if (-6 < n && n <= 0) {
    // 0.000001 has n = -5 and gets five zeros after the point; 1e-7 has n = -6 and is written with
    // an exponent.
    out += "0.";
    out.append(static_cast<size_t>(-n), '0');
    out += d;
  } else {
    out.push_back(d[0]);
    if (k > 1) {
      out.push_back('.');
      out += d.substr(1);
    }
    out.push_back('e');
    int e = n - 1;
    out.push_back(e >= 0 ? '+' : '-');
    out += std::to_string(e >= 0 ? e : -e);
  }
}

std::string format_js_number(double x) {
  std::string out;
  append_js_number(out, x);
  return out;
}

std::string format_json_number(double x) {
  if (!std::isfinite(x)) return format_js_number(x);
  if (x == 0) return "0";
  std::string out;
  if (x < 0) {
    out.push_back('-');
    x = -x;
  }
  std::string d;
  int n;
  shortest_digits(x, d, n);
  int k = static_cast<int>(d.size());
  if (x == std::floor(x) && x < 1e21) {
    // All the digits of the integral value, not only the shortest ones.
    char buf[400];
    // 2^64 comes out as 18446744073709551616 here, where append_js_number gives
    // 18446744073709552000. Below 1e21 there are at most 21 digits, well within buf.
    std::snprintf(buf, sizeof buf, "%.0f", x);
    out += buf;
  } else if (k <= n) {
    // Reached only from 1e21 up, where zeros fill in for an exponent.
    out += d;
    out.append(n - k, '0');
  } else if (n > 0) {
    out.append(d, 0, n);
    out.push_back('.');
    out.append(d, n, std::string::npos);
  } else {
    out += "0.";
    out.append(-n, '0');
    out += d;
  }
  return out;
}

}  // namespace tarvik
