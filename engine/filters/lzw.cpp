#include <cstring>

#include "filters/filters.h"
#include "filters/step_output.h"

namespace tarvik {
namespace {

using filters_detail::StepOutput;

constexpr uint32_t kClear = 256;
constexpr uint32_t kEnd = 257;
constexpr uint32_t kFirstFree = 258;
constexpr uint32_t kTableLimit = 4096;

// Every entry above 257 is the previous output plus the first byte of the next, and both
// stand side by side in the output: an entry is a place in the output already written,
// and emitting it is one copy. The table stays 4,096 small records whatever the data.
struct Entry {
  size_t offset;
  uint32_t length;
};

class BitReader {
 public:
  explicit BitReader(ByteView data) : data_(data), bits_left_(static_cast<uint64_t>(data.size()) * 8) {}
  uint64_t bits_left() const { return bits_left_; }
  uint32_t read(int width) {  // most significant bit first; caller checks bits_left
    while (held_ < width) {
      acc_ = (acc_ << 8) | data_[next_++];
      held_ += 8;
    }
    held_ -= width;
    bits_left_ -= static_cast<uint64_t>(width);
    return static_cast<uint32_t>(acc_ >> held_) & ((1u << width) - 1);
  }

 private:
  ByteView data_;
  size_t next_ = 0;
  uint32_t acc_ = 0;  // at most 7 + 12 bits are ever held
  int held_ = 0;
  uint64_t bits_left_;
};

}  // namespace

Result<Bytes> lzw_decode(ByteView data, int64_t early_change) {
  if (early_change < 0) early_change = 0;
  if (data.size() < 2) return Bytes();
  StepOutput out;
  Entry table[kTableLimit];
  uint32_t size = kFirstFree;
  int width = 9;
  bool has_prev = false;
  uint32_t prev = 0;
  Entry prev_out{0, 0};  // where the previous code's bytes were written
  BitReader bits(data);

  // Appends the bytes of entry `code` (a literal below 256); false at the cap.
  auto emit = [&](uint32_t code) -> bool {
    if (code < 256) return out.push(static_cast<uint8_t>(code));
    const Entry e = table[code];
    uint8_t* p = out.extend(e.length);
    if (!p) return false;
    std::memcpy(p, out.data() + e.offset, e.length);  // the source lies wholly before p
    return true;
  };

  while (bits.bits_left() >= static_cast<uint64_t>(width)) {
    uint32_t code = bits.read(width);
    if (code == kClear) {
      size = kFirstFree;
      width = 9;
      has_prev = false;
      continue;
    }
    if (code == kEnd) break;
    const size_t at = out.size();
    if (code < size) {
      if (!emit(code)) return fail("Failed to decompress LZW stream");
    } else if (code == size && has_prev) {
      // The entry being defined: the previous bytes and their own first byte.
      if (!emit(prev)) return fail("Failed to decompress LZW stream");
      if (!out.push(out.data()[at])) return fail("Failed to decompress LZW stream");
    } else {
      break;
    }
    const Entry current{at, static_cast<uint32_t>(out.size() - at)};
    if (has_prev) {
      if (size < kTableLimit) table[size++] = Entry{prev_out.offset, prev_out.length + 1};
      if (width < 12 && static_cast<int64_t>(size) >= (int64_t{1} << width) - early_change) ++width;
    }
    prev = code;
    prev_out = current;
    has_prev = true;
  }
  return out.finish();
}

}  // namespace tarvik
