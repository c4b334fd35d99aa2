// The generated full lower-case mapping (lower_case_gen.cpp).
#pragma once

#include <cstddef>
#include <cstdint>

namespace tarvik::text_tables {

struct LowerCaseEntry {
  uint32_t code_point;
  uint8_t count;
  uint32_t lower[3];
};

extern const LowerCaseEntry kLowerCase[];
extern const size_t kLowerCaseCount;

}  // namespace tarvik::text_tables
