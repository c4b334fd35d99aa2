// The run-length and mode code tables of ITU-T T.4 and T.6 as lookup tables indexed by a
// fixed number of look-ahead bits. Each entry is {code length, value}; length -1 marks
// a bit pattern that is no code.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace tarvik::ccitt_detail {

// Mode codes (values of the two-dimensional table).
enum Mode : int16_t { kPass = 0, kHoriz, kVert0, kVertR1, kVertR2, kVertR3, kVertL1, kVertL2, kVertL3 };
// A run-length table's value for the EOL pattern.
inline constexpr int16_t kEolValue = -2;

using Entry = std::array<int16_t, 2>;

struct Code {
  uint8_t length;
  uint16_t bits;
  int16_t value;
};

// White runs: terminating codes 0-63, make-up codes 64-1728.
inline constexpr Code kWhiteCodes[] = {
    {8, 0x35, 0},    {6, 0x07, 1},    {4, 0x07, 2},    {4, 0x08, 3},    {4, 0x0B, 4},    {4, 0x0C, 5},
    {4, 0x0E, 6},    {4, 0x0F, 7},    {5, 0x13, 8},    {5, 0x14, 9},    {5, 0x07, 10},   {5, 0x08, 11},
    {6, 0x08, 12},   {6, 0x03, 13},   {6, 0x34, 14},   {6, 0x35, 15},   {6, 0x2A, 16},   {6, 0x2B, 17},
    {7, 0x27, 18},   {7, 0x0C, 19},   {7, 0x08, 20},   {7, 0x17, 21},   {7, 0x03, 22},   {7, 0x04, 23},
    {7, 0x28, 24},   {7, 0x2B, 25},   {7, 0x13, 26},   {7, 0x24, 27},   {7, 0x18, 28},   {8, 0x02, 29},
    {8, 0x03, 30},   {8, 0x1A, 31},   {8, 0x1B, 32},   {8, 0x12, 33},   {8, 0x13, 34},   {8, 0x14, 35},
    {8, 0x15, 36},   {8, 0x16, 37},   {8, 0x17, 38},   {8, 0x28, 39},   {8, 0x29, 40},   {8, 0x2A, 41},
    {8, 0x2B, 42},   {8, 0x2C, 43},   {8, 0x2D, 44},   {8, 0x04, 45},   {8, 0x05, 46},   {8, 0x0A, 47},
    {8, 0x0B, 48},   {8, 0x52, 49},   {8, 0x53, 50},   {8, 0x54, 51},   {8, 0x55, 52},   {8, 0x24, 53},
    {8, 0x25, 54},   {8, 0x58, 55},   {8, 0x59, 56},   {8, 0x5A, 57},   {8, 0x5B, 58},   {8, 0x4A, 59},
    {8, 0x4B, 60},   {8, 0x32, 61},   {8, 0x33, 62},   {8, 0x34, 63},   {5, 0x1B, 64},   {5, 0x12, 128},
    {6, 0x17, 192},  {7, 0x37, 256},  {8, 0x36, 320},  {8, 0x37, 384},  {8, 0x64, 448},  {8, 0x65, 512},
    {8, 0x68, 576},  {8, 0x67, 640},  {9, 0xCC, 704},  {9, 0xCD, 768},  {9, 0xD2, 832},  {9, 0xD3, 896},
    {9, 0xD4, 960},  {9, 0xD5, 1024}, {9, 0xD6, 1088}, {9, 0xD7, 1152}, {9, 0xD8, 1216}, {9, 0xD9, 1280},
    {9, 0xDA, 1344}, {9, 0xDB, 1408}, {9, 0x98, 1472}, {9, 0x99, 1536}, {9, 0x9A, 1600}, {6, 0x18, 1664},
    {9, 0x9B, 1728},
};

// Black runs: terminating codes 0-63, make-up codes 64-1728.
inline constexpr Code kBlackCodes[] = {
    {10, 0x37, 0},    {3, 0x02, 1},     {2, 0x03, 2},     {2, 0x02, 3},     {3, 0x03, 4},     {4, 0x03, 5},
    {4, 0x02, 6},     {5, 0x03, 7},     {6, 0x05, 8},     {6, 0x04, 9},     {7, 0x04, 10},    {7, 0x05, 11},
    {7, 0x07, 12},    {8, 0x04, 13},    {8, 0x07, 14},    {9, 0x18, 15},    {10, 0x17, 16},   {10, 0x18, 17},
    {10, 0x08, 18},   {11, 0x67, 19},   {11, 0x68, 20},   {11, 0x6C, 21},   {11, 0x37, 22},   {11, 0x28, 23},
    {11, 0x17, 24},   {11, 0x18, 25},   {12, 0xCA, 26},   {12, 0xCB, 27},   {12, 0xCC, 28},   {12, 0xCD, 29},
    {12, 0x68, 30},   {12, 0x69, 31},   {12, 0x6A, 32},   {12, 0x6B, 33},   {12, 0xD2, 34},   {12, 0xD3, 35},
    {12, 0xD4, 36},   {12, 0xD5, 37},   {12, 0xD6, 38},   {12, 0xD7, 39},   {12, 0x6C, 40},   {12, 0x6D, 41},
    {12, 0xDA, 42},   {12, 0xDB, 43},   {12, 0x54, 44},   {12, 0x55, 45},   {12, 0x56, 46},   {12, 0x57, 47},
    {12, 0x64, 48},   {12, 0x65, 49},   {12, 0x52, 50},   {12, 0x53, 51},   {12, 0x24, 52},   {12, 0x37, 53},
    {12, 0x38, 54},   {12, 0x27, 55},   {12, 0x28, 56},   {12, 0x58, 57},   {12, 0x59, 58},   {12, 0x2B, 59},
    {12, 0x2C, 60},   {12, 0x5A, 61},   {12, 0x66, 62},   {12, 0x67, 63},   {10, 0x0F, 64},   {12, 0xC8, 128},
    {12, 0xC9, 192},  {12, 0x5B, 256},  {12, 0x33, 320},  {12, 0x34, 384},  {12, 0x35, 448},  {13, 0x6C, 512},
    {13, 0x6D, 576},  {13, 0x4A, 640},  {13, 0x4B, 704},  {13, 0x4C, 768},  {13, 0x4D, 832},  {13, 0x72, 896},
    {13, 0x73, 960},  {13, 0x74, 1024}, {13, 0x75, 1088}, {13, 0x76, 1152}, {13, 0x77, 1216}, {13, 0x52, 1280},
    {13, 0x53, 1344}, {13, 0x54, 1408}, {13, 0x55, 1472}, {13, 0x5A, 1536}, {13, 0x5B, 1600}, {13, 0x64, 1664},
    {13, 0x65, 1728},
};

// Extended make-up codes 1792-2560, shared by both colours, and the EOL pattern.
inline constexpr Code kExtendedCodes[] = {
    {11, 0x08, 1792}, {11, 0x0C, 1856}, {11, 0x0D, 1920}, {12, 0x12, 1984},      {12, 0x13, 2048},
    {12, 0x14, 2112}, {12, 0x15, 2176}, {12, 0x16, 2240}, {12, 0x17, 2304},      {12, 0x1C, 2368},
    {12, 0x1D, 2432}, {12, 0x1E, 2496}, {12, 0x1F, 2560}, {12, 0x01, kEolValue},
};

inline constexpr Code kModeCodes[] = {
    {4, 0x1, kPass},    {3, 0x1, kHoriz},  {1, 0x1, kVert0},   {3, 0x3, kVertR1},  {6, 0x03, kVertR2},
    {7, 0x03, kVertR3}, {3, 0x2, kVertL1}, {6, 0x02, kVertL2}, {7, 0x02, kVertL3},
};

// Fills `table` (indexed by `width` look-ahead bits, less `offset`) with every code of
// the list that lands in it.
template <size_t N, size_t M>
constexpr void place(std::array<Entry, N>& table, int width, uint32_t offset, const Code (&codes)[M], int min_len,
                     int max_len, int zero_prefix, bool must_not_zero_prefix) {
  for (const Code& c : codes) {
    if (c.length < min_len || c.length > max_len) continue;
    uint32_t index = uint32_t{c.bits} << (width - c.length);
    // Codes of the table are those whose first `zero_prefix` bits are (or are not) zero.
    bool zero = zero_prefix == 0 || (index >> (width - zero_prefix)) == 0;
    if (zero == must_not_zero_prefix) continue;
    if (index < offset) continue;
    uint32_t span = uint32_t{1} << (width - c.length);
    for (uint32_t k = 0; k < span; ++k) {
      uint32_t i = index - offset + k;
      if (i < N) table[i] = Entry{static_cast<int16_t>(c.length), c.value};
    }
  }
}

template <size_t N>
constexpr std::array<Entry, N> empty_table() {
  std::array<Entry, N> t{};
  for (auto& e : t) e = Entry{-1, -1};
  return t;
}

// Mode codes by 7 bits.
constexpr std::array<Entry, 128> make_two_dim() {
  auto t = empty_table<128>();
  place(t, 7, 0, kModeCodes, 1, 7, 0, false);
  return t;
}
// White codes of 11-12 bits by 12 bits (the first 7 bits zero).
constexpr std::array<Entry, 32> make_white1() {
  auto t = empty_table<32>();
  place(t, 12, 0, kExtendedCodes, 11, 12, 7, false);
  return t;
}
// White codes of up to 9 bits by 9 bits.
constexpr std::array<Entry, 512> make_white2() {
  auto t = empty_table<512>();
  place(t, 9, 0, kWhiteCodes, 1, 9, 0, false);
  return t;
}
// Black codes whose first 6 bits are zero, by 13 bits.
constexpr std::array<Entry, 128> make_black1() {
  auto t = empty_table<128>();
  place(t, 13, 0, kBlackCodes, 10, 13, 6, false);
  place(t, 13, 0, kExtendedCodes, 11, 12, 6, false);
  return t;
}
// Black codes whose first 4 (but not 6) bits are zero, by 12 bits less 64.
constexpr std::array<Entry, 192> make_black2() {
  auto t = empty_table<192>();
  std::array<Entry, 256> full = empty_table<256>();
  place(full, 12, 0, kBlackCodes, 7, 12, 6, true);
  for (size_t i = 64; i < 256; ++i) t[i - 64] = full[i];
  return t;
}
// Black codes of up to 6 bits by 6 bits.
constexpr std::array<Entry, 64> make_black3() {
  auto t = empty_table<64>();
  place(t, 6, 0, kBlackCodes, 2, 6, 0, false);
  return t;
}

inline constexpr std::array<Entry, 128> kTwoDimTable = make_two_dim();
inline constexpr std::array<Entry, 32> kWhiteTable1 = make_white1();
inline constexpr std::array<Entry, 512> kWhiteTable2 = make_white2();
inline constexpr std::array<Entry, 128> kBlackTable1 = make_black1();
inline constexpr std::array<Entry, 192> kBlackTable2 = make_black2();
inline constexpr std::array<Entry, 64> kBlackTable3 = make_black3();

}  // namespace tarvik::ccitt_detail
