#include "filters/filters.h"

namespace tarvik {
namespace {

constexpr uint32_t kClear = 256;
constexpr uint32_t kEnd = 257;
constexpr uint32_t kFirstFree = 258;
constexpr uint32_t kTableLimit = 4096;

// A table entry is its prefix entry plus one byte, so the table stays 4,096 small records
// whatever the data; output walks the prefix chain backwards.
struct Entry {
  uint16_t prefix;
  uint8_t last;
  uint8_t first;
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
  Bytes out;
  if (data.size() < 2) return out;
  std::vector<Entry> table(kTableLimit);
  for (uint32_t i = 0; i < 256; ++i) table[i] = Entry{0, static_cast<uint8_t>(i), static_cast<uint8_t>(i), 1};
  uint32_t size = kFirstFree;
  int width = 9;
  bool has_prev = false;
  uint32_t prev = 0;
  BitReader bits(data);

  // Appends the bytes of entry `code`, then `extra` bytes (0 or 1) equal to `tail`.
  auto emit = [&](uint32_t code, int extra, uint8_t tail) -> bool {
    size_t len = table[code].length;
    size_t at = out.size();
    if (at + len + static_cast<size_t>(extra) > kMaxDecodedStepBytes) return false;
    out.resize(at + len + static_cast<size_t>(extra));
    uint32_t c = code;
    for (size_t k = len; k > 0; --k) {
      out[at + k - 1] = table[c].last;
      c = table[c].prefix;
    }
    if (extra) out[at + len] = tail;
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
    uint8_t first;
    if (code < size) {
      if (!emit(code, 0, 0)) return fail("Failed to decompress LZW stream");
      first = table[code].first;
    } else if (code == size && has_prev) {
      first = table[prev].first;
      if (!emit(prev, 1, first)) return fail("Failed to decompress LZW stream");
    } else {
      break;
    }
    if (has_prev) {
      if (size < kTableLimit) {
        table[size] = Entry{static_cast<uint16_t>(prev), first, table[prev].first, table[prev].length + 1};
        ++size;
      }
      if (width < 12 && static_cast<int64_t>(size) >= (int64_t{1} << width) - early_change) ++width;
    }
    prev = code;
    has_prev = true;
  }
  return out;
}

}  // namespace tarvik
