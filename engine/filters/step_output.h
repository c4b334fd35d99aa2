// The output buffer of one decode step: grows geometrically up to the step cap, and
// refuses any write that would pass it, so a step never holds more than the cap.
#pragma once

#include <algorithm>
#include <cstring>

#include "filters/filters.h"

namespace tarvik::filters_detail {

class StepOutput {
 public:
  // Room for n more bytes at the end, or nullptr when they would pass the cap.
  uint8_t* extend(size_t n) {
    if (n > kMaxDecodedStepBytes - size_) return nullptr;
    if (size_ + n > buf_.size()) {
      size_t want = std::max({buf_.size() * 2, size_ + n, size_t{4096}});
      want = std::min(want, kMaxDecodedStepBytes);
      buf_.reserve(want);  // exactly this much: the buffer never holds twice the cap
      buf_.resize(want);
    }
    uint8_t* p = buf_.data() + size_;
    size_ += n;
    return p;
  }
  bool push(uint8_t b) {
    uint8_t* p = extend(1);
    if (!p) return false;
    *p = b;
    return true;
  }
  bool append(const uint8_t* data, size_t n) {
    uint8_t* p = extend(n);
    if (!p) return false;
    if (n) std::memcpy(p, data, n);
    return true;
  }
  bool fill(uint8_t b, size_t n) {
    uint8_t* p = extend(n);
    if (!p) return false;
    std::memset(p, b, n);
    return true;
  }
  size_t size() const { return size_; }
  uint8_t* data() { return buf_.data(); }
  Bytes finish() {
    buf_.resize(size_);
    return std::move(buf_);
  }

 private:
  Bytes buf_;
  size_t size_ = 0;
};

}  // namespace tarvik::filters_detail
