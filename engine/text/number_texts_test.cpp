#include "text/number_texts.h"

#include <gtest/gtest.h>

#include <limits>
#include <random>
#include <vector>

namespace tarvik {
namespace {

// Through one table, many numbers that share slots (coordinates, their neighbours one bit
// apart, both zeros, NaN and infinities, repeats near and far) read as written alone.
TEST(NumberTexts, EveryTextIsTheNumbersOwn) {
  std::mt19937_64 rng(52);
  std::uniform_real_distribution<double> coordinate(-1000, 1000);
  std::vector<double> values = {0.0,
                                -0.0,
                                std::numeric_limits<double>::quiet_NaN(),
                                std::numeric_limits<double>::infinity(),
                                -std::numeric_limits<double>::infinity(),
                                1e21,
                                1e-7,
                                5e-324};
  for (int i = 0; i < 3000; ++i) {
    const double v = coordinate(rng);
    values.push_back(v);
    values.push_back(std::nextafter(v, 0.0));
    values.push_back(static_cast<double>(static_cast<int>(v)));
  }
  for (int i = 0; i < 6000; ++i) values.push_back(values[rng() % values.size()]);
  NumberTexts table;
  std::string through, alone;
  for (double v : values) {
    through.clear();
    alone.clear();
    table.append(through, v);
    append_report_number(alone, v);
    ASSERT_EQ(through, alone) << v;
  }
}

}  // namespace
}  // namespace tarvik
