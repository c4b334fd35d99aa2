// The CCITT fax decoder on arbitrary data with parameters from the first six bytes: K
// (-1, 0 or 1 to 4), the four flags, Columns and the row count (both at most 8,192), then
// the data itself; the rows are fitted to a second width as the image decoder does.
#include <cstddef>
#include <cstdint>

#include "ccitt/ccitt.h"

using namespace tarvik;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 6) return 0;
  CcittParams p;
  p.K = static_cast<int64_t>(data[0] % 6) - 1;
  p.EndOfLine = data[1] & 1;
  p.EncodedByteAlign = data[1] & 2;
  p.EndOfBlock = data[1] & 4;
  p.BlackIs1 = data[1] & 8;
  p.Columns = ((uint64_t{data[2]} << 8) | data[3]) % 8193;
  uint64_t rows = ((uint64_t{data[4]} << 8) | data[5]) % 8193;
  p.Rows = data[1] & 16 ? rows : 0;
  ByteView coded(data + 6, size - 6);
  MemoryBudget budget(64 << 20);
  (void)decode_ccitt(coded, p, rows, &budget);
  uint64_t width = 1 + (data[0] >> 3) * 97 % 4000;
  (void)decode_ccitt_rows(coded, p, rows, (width + 7) / 8, &budget);
  return 0;
}
