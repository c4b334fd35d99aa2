/*
 * Checks the number formatters against fixed tables of expected text, then compares
 * format_js_number with node's String() on about 46,000 doubles. The comparison passes bit
 * patterns through a file in a temporary directory, runs a small script over them and reads its
 * output back through a pipe. Line n of that output belongs to value n, so the order of the list
 * must hold from start to end. The two table tests need nothing outside the process.
 */
#include "lib/numfmt.h"

#include <gtest/gtest.h>

#include <unistd.h>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <random>
#include <sstream>

namespace tarvik {
namespace {

TEST(NumFmt, JsNumberCases) {
  // The pairs 1e20 and 1e21, and 1e-6 and 1e-7, sit on either side of the switches between plain
  // and exponent form. 9007199254740993 is 2^53 + 1, which no double holds; the literal itself
  // rounds to 2^53, hence the text ending in 992.
  const std::pair<double, const char*> cases[] = {
      {std::nan(""), "NaN"},
      {std::numeric_limits<double>::infinity(), "Infinity"},
      {-std::numeric_limits<double>::infinity(), "-Infinity"},
      {0.0, "0"},
      {-0.0, "0"},
      {1e21, "1e+21"},
      {1e-7, "1e-7"},
      {1.5e-7, "1.5e-7"},
      {1e-6, "0.000001"},
      {0.5, "0.5"},
      {1.5, "1.5"},
      {1e20, "100000000000000000000"},
      {123456789012345680000.0, "123456789012345680000"},
      {-2.5, "-2.5"},
      {0.1 + 0.2, "0.30000000000000004"},
      {5e-324, "5e-324"},
      {1.7976931348623157e308, "1.7976931348623157e+308"},
      {9007199254740993.0, "9007199254740992"},
      {1e16, "10000000000000000"},
      {123e-20, "1.23e-18"},
  };
  for (auto [x, want] : cases) EXPECT_EQ(format_js_number(x), want) << want;
}

TEST(NumFmt, JsonNumberCases) {
  const std::pair<double, const char*> cases[] = {
      {1e20, "100000000000000000000"},
      {2.5, "2.5"},
      {1e-7, "0.0000001"},
      {-0.0, "0"},
      {-3.0, "-3"},
      {0.1, "0.1"},
      {1.5e-10, "0.00000000015"},
      {123.456, "123.456"},
      {1e21, "1000000000000000000000"},
  };
  for (auto [x, want] : cases) EXPECT_EQ(format_json_number(x), want) << want;
}

// Compares with the script engine itself on many random doubles, when node is present.
TEST(NumFmt, AgreesWithNodeOnRandomDoubles) {
  if (std::system("command -v node >/dev/null 2>&1") != 0) GTEST_SKIP() << "node is not installed";
  // The fixed seed gives the same values on each run, so a mismatch can be reproduced.
  std::mt19937_64 rng(20261221);
  std::vector<double> values;
  std::uniform_real_distribution<double> unit(0, 1);
  // Powers of two and their neighbours: where the interval of values that read back is
  // narrower below than above, and the subnormals.
  for (int e = -1074; e <= 1023; e += 1) {
    double p = std::ldexp(1.0, e);
    values.push_back(p);
    // For the smallest power, 2^-1074, the lower neighbour is 0, so zero is among the values too.
    values.push_back(std::nextafter(p, 0.0));
    values.push_back(std::nextafter(p, INFINITY));
  }
  for (int i = 0; i < 40000; ++i) {
    double x;
    switch (i % 5) {
      case 4: {  // subnormals and numbers near the ends of the range
        // A shift by 12 leaves only the 52 mantissa bits, which makes a subnormal or zero; a shift
        // by 1 clears just the sign and keeps the full exponent range.
        uint64_t bits = rng() >> (rng() % 2 ? 12 : 1);
        std::memcpy(&x, &bits, sizeof x);
        if (!std::isfinite(x)) x = 1.5;
        break;
      }
      case 0: {  // any bit pattern
        uint64_t bits = rng();
        std::memcpy(&x, &bits, sizeof x);
        break;
      }
      // At most three decimals: 0.1234567 becomes 123457 and then 123.457.
      case 1: x = std::round(unit(rng) * 1e6) / 1000.0; break;              // short decimals
      case 2: x = unit(rng) * std::pow(10.0, int(rng() % 40) - 20); break;  // around the form switches
      default: x = static_cast<double>(static_cast<int64_t>(rng() >> (rng() % 64))); break;
    }
    if (rng() % 2) x = -x;
    values.push_back(x);
  }
  // mkdtemp writes the chosen name over the X's, so this must be a writable array and not a
  // pointer to a literal.
  char dir[] = "/tmp/tarvik-numfmt-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  std::string in = std::string(dir) + "/in.txt", script = std::string(dir) + "/fmt.js";
  {
    // The enclosing block closes both streams, which flushes them before node opens the files.
    std::ofstream f(in);
    for (double x : values) {
      uint64_t bits;
      std::memcpy(&bits, &x, sizeof bits);
      // The bits travel as a decimal integer, so no number parsing on node's side can blur the
      // value under test.
      f << bits << "\n";
    }
    std::ofstream s(script);
    s << "const lines = require('fs').readFileSync(process.argv[2], 'utf8').trim().split('\\n');\n"
         "const b = new DataView(new ArrayBuffer(8)); const out = [];\n"
         "for (const l of lines) { b.setBigUint64(0, BigInt(l)); out.push(String(b.getFloat64(0))); }\n"
         "process.stdout.write(out.join('\\n') + '\\n');\n";
  }
  std::string cmd = "node " + script + " " + in;
  FILE* p = popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string output;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) output.append(buf, n);
  ASSERT_EQ(pclose(p), 0);
  std::istringstream lines(output);
  std::string line;
  size_t i = 0, mismatches = 0;
  while (std::getline(lines, line) && i < values.size()) {
    std::string ours = format_js_number(values[i]);
    // Mismatches are all counted, but only the first nine are printed.
    if (ours != line && ++mismatches < 10) ADD_FAILURE() << "ours " << ours << " node " << line;
    ++i;
  }
  // Fails when node printed fewer lines than there are values, which the loop above would
  // otherwise pass over.
  EXPECT_EQ(i, values.size());
  EXPECT_EQ(mismatches, 0u);
  std::remove(in.c_str());
  std::remove(script.c_str());
  rmdir(dir);
}

}  // namespace
}  // namespace tarvik
