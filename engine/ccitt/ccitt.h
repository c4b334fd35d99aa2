// CCITT Group 3 (one- and two-dimensional) and Group 4 fax decoding into 1-bit rows, and
// the MMR-coded JBIG2 streams built on it. The fax decoder never fails: damaged data
// gives white or partly decoded rows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "lib/bytes.h"
#include "lib/memory_budget.h"
#include "lib/result.h"

namespace tarvik {

// The DecodeParms keys of CCITTFaxDecode; the image decoder fills in the defaults.
struct CcittParams {
  int64_t K = 0;
  uint64_t Columns = 1728;  // 0 also means 1728
  uint64_t Rows = 0;
  bool EndOfLine = false;
  bool EncodedByteAlign = false;
  bool EndOfBlock = true;
  bool BlackIs1 = false;
};

// Decodes one row at a time. The coding lines grow with what the data asks for (never
// past Columns + 2 entries), reserved on the budget when one is given.
class CcittDecoder {
 public:
  CcittDecoder(ByteView data, const CcittParams& params, MemoryBudget* budget = nullptr);

  // Decodes the next row. False when decoding has ended (no row was decoded), or when
  // the budget refused the memory a row needed (`out_of_memory` then tells).
  bool next_row();
  bool out_of_memory() const { return out_of_memory_; }
  uint64_t columns() const { return columns_; }
  // The current row's first n bytes, most significant bit first: 1 white, 0 black,
  // inverted with BlackIs1; bits past the columns are 0 before inversion. Bytes past
  // the row get the white byte.
  void row_bytes(uint8_t* out, size_t n) const;

 private:
  // Bit input: `pos_` counts bits; bits past the end read as 0.
  uint32_t look_bits(int n) const;  // kEnd when no bit is left
  void eat_bits(int n);
  bool at_end() const { return pos_ >= total_bits_; }

  int white_code();
  int black_code();
  int two_dim_code();
  // Table search one length at a time (EndOfBlock false): found, value, and whether a
  // real code (not the end) was found.
  struct Found {
    bool found;
    int value;
    bool real;
  };
  Found find_table_code(int start, int end, const int16_t (*table)[2], size_t table_size, uint32_t limit);

  bool ensure_coding(size_t entries);  // room for this many coding-line entries
  void add_pixels(int64_t a1, int black);
  void add_pixels_neg(int64_t a1, int black);
  bool decode_row_changes();

  const uint8_t* data_;
  uint64_t total_bits_;
  uint64_t pos_ = 0;
  CcittParams p_;
  uint64_t columns_;
  MemoryBudget* budget_;
  BudgetHold hold_;
  std::vector<uint32_t> coding_;
  std::vector<uint32_t> ref_;
  size_t coding_pos_ = 0;
  uint64_t row_ = 0;
  bool eof_ = false;
  bool rows_done_ = false;
  bool next_2d_ = false;
  bool err_ = false;
  bool out_of_memory_ = false;
  uint8_t white_byte_;
};

// All rows at once: rows of ceil(columns / 8) bytes for `output_rows` rows, white where
// the data gave none. Fails only when the budget refuses the memory.
Result<Bytes> decode_ccitt(ByteView data, const CcittParams& params, uint64_t output_rows,
                           MemoryBudget* budget = nullptr);

// decode_ccitt followed by repack_rows to `row_bytes` per row, decoded row by row so
// only the output is held: what the image decoder uses.
Result<Bytes> decode_ccitt_rows(ByteView data, const CcittParams& params, uint64_t output_rows, uint64_t row_bytes,
                                MemoryBudget* budget);

// Rows of n bytes to `rows` rows of m bytes, filled with `fill` where no source row is.
Bytes repack_rows(ByteView source, size_t n, size_t m, size_t rows, uint8_t fill);

// JBIG2 in the embedded organisation, generic regions coded with MMR only: packed rows
// of ceil(width / 8) bytes, 1 white and 0 black. Nothing (a refusal) for every other
// kind of content; a failure only when the budget refuses the memory.
Result<std::optional<Bytes>> decode_jbig2_mmr(ByteView data, std::optional<ByteView> globals, uint64_t width,
                                              uint64_t height, MemoryBudget* budget);
// The failure text of a refusal.
std::string jbig2_unsupported_error();

// What decode_jbig2_mmr refuses in a stream, read from the segment headers alone: the
// first region (globals first) of a kind it does not decode, else Other for any other
// segment it refuses, Damaged when the segments run past their data, NoRegion when there
// is no region at all; None when nothing there is refused (a refusal then came from the
// image's size).
enum class Jbig2Refusal {
  None,
  Damaged,
  NoRegion,
  TextRegion,
  HalftoneRegion,
  RefinementRegion,
  ArithmeticGenericRegion,
  Other
};
Jbig2Refusal jbig2_refusal(ByteView data, std::optional<ByteView> globals);

}  // namespace tarvik
