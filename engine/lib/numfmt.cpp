#include "lib/numfmt.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace tarvik {

namespace {

// Digits of x printed with `precision` significant digits, and their exponent.
void digits_at(double x, int precision, std::string& digits, int& sci_exp, char* buf, size_t bufsize) {
  std::snprintf(buf, bufsize, "%.*e", precision - 1, x);
  digits.clear();
  const char* p = buf;
  for (; *p && *p != 'e'; ++p)
    if (*p >= '0' && *p <= '9') digits.push_back(*p);
  sci_exp = *p == 'e' ? std::atoi(p + 1) : 0;
}

constexpr double kPow10[] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6};

// Most numbers of a document (coordinates, widths) have a few decimals. Below 2^32 the
// doubles lie closer together than half of 10^-6, so at most one decimal of k <= 6 places
// reads back as x, and the smallest k at which one does gives the shortest digits. A
// quotient of two exact doubles is correctly rounded: it is what reading the decimal
// gives. False when none of 0 to 6 places does.
bool few_decimals(double x, std::string& digits, int& point) {
  if (!(x > 0 && x < 4294967296.0)) return false;
  for (int k = 0; k <= 6; ++k) {
    const double scaled = x * kPow10[k];
    const double base = std::floor(scaled);
    for (double c : {base, base + 1, base - 1}) {
      if (c <= 0 || c / kPow10[k] != x) continue;
      char buf[32];
      int len = std::snprintf(buf, sizeof buf, "%.0f", c);
      digits.assign(buf, static_cast<size_t>(len));
      point = len - k;
      while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
      return true;
    }
  }
  return false;
}

}  // namespace

void shortest_digits(double x, std::string& digits, int& point) {
  char buf[64];
  // Integers below 2^53 print exactly; strip trailing zeros into the exponent.
  if (x < 9007199254740992.0 && x == std::floor(x)) {
    std::snprintf(buf, sizeof buf, "%.0f", x);
    digits = buf;
    point = static_cast<int>(digits.size());
    while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
    return;
  }
  if (few_decimals(x, digits, point)) return;
  // Round-tripping is monotone in the precision: search the smallest that reads back.
  int lo = 1, hi = 17;
  std::string d;
  int e = 0;
  while (lo < hi) {
    int mid = (lo + hi) / 2;
    digits_at(x, mid, d, e, buf, sizeof buf);
    if (std::strtod(buf, nullptr) == x)
      hi = mid;
    else
      lo = mid + 1;
  }
  digits_at(x, lo, d, e, buf, sizeof buf);
  while (d.size() > 1 && d.back() == '0') d.pop_back();
  digits = d;
  point = e + 1;
}

std::string format_js_number(double x) {
  if (std::isnan(x)) return "NaN";
  if (std::isinf(x)) return x > 0 ? "Infinity" : "-Infinity";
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
  if (k <= n && n <= 21) {
    out += d;
    out.append(n - k, '0');
  } else if (0 < n && n <= 21) {
    out.append(d, 0, n);
    out.push_back('.');
    out.append(d, n, std::string::npos);
  } else if (-6 < n && n <= 0) {
    out += "0.";
    out.append(-n, '0');
    out += d;
  } else {
    out.push_back(d[0]);
    if (k > 1) {
      out.push_back('.');
      out.append(d, 1, std::string::npos);
    }
    out.push_back('e');
    int e = n - 1;
    out.push_back(e >= 0 ? '+' : '-');
    out += std::to_string(e >= 0 ? e : -e);
  }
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
    std::snprintf(buf, sizeof buf, "%.0f", x);
    out += buf;
  } else if (k <= n) {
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
