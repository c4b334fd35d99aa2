// The generated table of compatibility forms (compat_gen.cpp).
#pragma once

#include <cstddef>
#include <cstdint>

namespace tarvik::text_tables {

struct CompatForm {
  uint32_t code_point;
  const char* utf8;  // its NFKC form
};

extern const CompatForm kCompatForms[];
extern const size_t kCompatFormCount;

}  // namespace tarvik::text_tables
