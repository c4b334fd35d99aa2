// The generated powers of five of the shortest-digits conversion (numfmt_tables.cpp).
#pragma once

#include <cstdint>

namespace tarvik::numfmt_tables {

extern const uint64_t kPow5[326][2];
extern const uint64_t kPow5Inverse[342][2];

}  // namespace tarvik::numfmt_tables
