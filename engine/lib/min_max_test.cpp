#include "lib/min_max.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

namespace tarvik {
namespace {

// Every pair of a table of awkward values against the C library: the same bits, but for
// two zeros (the libraries differ by platform there: ours gives the second) and two NaNs.
TEST(MinMax, AgreesWithTheCLibrary) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const double values[] = {0.0, -0.0, 1.0, -1.0, 0.5, 1e-310, -1e-310, 1e308, -1e308, inf, -inf, nan, -nan};
  for (double a : values) {
    for (double b : values) {
      const double lo = min_number(a, b), hi = max_number(a, b);
      if (std::isnan(a) && std::isnan(b)) {
        EXPECT_TRUE(std::isnan(lo) && std::isnan(hi));
      } else if (a == 0 && b == 0) {
        EXPECT_EQ(std::bit_cast<uint64_t>(lo), std::bit_cast<uint64_t>(b)) << a << " " << b;
        EXPECT_EQ(std::bit_cast<uint64_t>(hi), std::bit_cast<uint64_t>(b)) << a << " " << b;
      } else {
        EXPECT_EQ(std::bit_cast<uint64_t>(lo), std::bit_cast<uint64_t>(std::fmin(a, b))) << a << " " << b;
        EXPECT_EQ(std::bit_cast<uint64_t>(hi), std::bit_cast<uint64_t>(std::fmax(a, b))) << a << " " << b;
      }
    }
  }
#if defined(__x86_64__) && defined(__GLIBC__)
  // Here the C library also gives the second of two zeros: the same bits everywhere.
  for (double a : {0.0, -0.0})
    for (double b : {0.0, -0.0}) {
      EXPECT_EQ(std::bit_cast<uint64_t>(min_number(a, b)), std::bit_cast<uint64_t>(std::fmin(a, b)));
      EXPECT_EQ(std::bit_cast<uint64_t>(max_number(a, b)), std::bit_cast<uint64_t>(std::fmax(a, b)));
    }
#endif
}

}  // namespace
}  // namespace tarvik
