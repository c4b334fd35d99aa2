// Internals shared by the JPEG parser and its output stage.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "jpeg_decode/jpeg_decode.h"

namespace tarvik::jpeg_detail {

inline constexpr uint8_t kZigZag[64] = {
    0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,  12, 19, 26, 33, 40, 48,
    41, 34, 27, 20, 13, 6,  7,  14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23,
    30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63,
};

// Where coefficient k (in zigzag order) is stored in a block: transposed, entry
// 8 x column + row, which is how the inverse transform reads it.
constexpr std::array<uint8_t, 64> make_stored_zigzag() {
  std::array<uint8_t, 64> t{};
  for (int k = 0; k < 64; ++k) t[k] = static_cast<uint8_t>((kZigZag[k] % 8) * 8 + kZigZag[k] / 8);
  return t;
}
inline constexpr std::array<uint8_t, 64> kStoredZigZag = make_stored_zigzag();

using QuantTable = std::array<uint16_t, 64>;

struct FrameComponent {
  uint8_t h = 0, v = 0;
  uint8_t quant_id = 0;
  uint8_t id = 0;
  uint32_t blocks_per_line = 0, blocks_per_column = 0;
  uint32_t blocks_per_line_mcu = 0, blocks_per_column_mcu = 0;
  // 64 values per block; block row r, column c at 64 x ((blocks_per_line + 1) x r + c).
  HeapArray<int16_t> blocks;
  BudgetHold hold;    // the budget share of `blocks`
  uint32_t pred = 0;  // DC predictor, wrapping
  uint8_t dc_table = 0, ac_table = 0;
};

// Transforms every block of `c` into samples (the output stage). Without `samples` it
// makes the same checks and reservations but leaves the samples out.
Result<JpegComponent, JpegError> build_component(FrameComponent& c, const QuantTable* table, uint32_t max_h,
                                                 uint32_t max_v, MemoryBudget& budget, BudgetHold& hold,
                                                 bool samples = true);

}  // namespace tarvik::jpeg_detail
