// The engine's JPEG (DCT) decoder: baseline, extended and progressive Huffman-coded
// frames to 8-bit samples, sampled at a requested size with the colour transforms
// (YCbCr to RGB, YCCK to CMYK). Arithmetic coding, lossless and hierarchical frames are
// not supported. Every read past the end of the data yields 0; the structural faults
// are reported as texts.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "lib/bytes.h"
#include "lib/memory_budget.h"
#include "lib/result.h"

namespace tarvik {

struct JpegError {
  enum class Kind { DnlMarker, EoiMarker, Message };
  Kind kind = Kind::Message;
  uint16_t scan_lines = 0;  // DnlMarker
  std::string message;      // Message

  static JpegError text(std::string m) { return JpegError{Kind::Message, 0, std::move(m)}; }
};

std::string jpeg_error_text(const JpegError& error);

// A plain heap array: zero-filled (calloc, so fresh pages are not written twice) or
// left as it comes, for buffers that are overwritten whole. Empty when allocation failed.
template <class T>
class HeapArray {
 public:
  HeapArray() = default;
  static HeapArray zeroed(size_t n) { return HeapArray(static_cast<T*>(n ? std::calloc(n, sizeof(T)) : nullptr), n); }
  static HeapArray uninitialised(size_t n) {
    return HeapArray(static_cast<T*>(n ? std::malloc(n * sizeof(T)) : nullptr), n);
  }
  HeapArray(HeapArray&& o) noexcept : p_(o.p_), n_(o.n_) {
    o.p_ = nullptr;
    o.n_ = 0;
  }
  HeapArray& operator=(HeapArray&& o) noexcept {
    if (this != &o) {
      std::free(p_);
      p_ = o.p_;
      n_ = o.n_;
      o.p_ = nullptr;
      o.n_ = 0;
    }
    return *this;
  }
  HeapArray(const HeapArray&) = delete;
  HeapArray& operator=(const HeapArray&) = delete;
  ~HeapArray() { std::free(p_); }

  bool allocated(size_t n) const { return n == 0 || p_; }
  T* data() { return p_; }
  const T* data() const { return p_; }
  size_t size() const { return p_ ? n_ : 0; }
  void reset() {
    std::free(p_);
    p_ = nullptr;
    n_ = 0;
  }

 private:
  HeapArray(T* p, size_t n) : p_(p), n_(n) {}
  T* p_ = nullptr;
  size_t n_ = 0;
};

struct JpegComponent {
  // Samples 0..255, row by row: blocks_per_line * 8 wide, blocks_per_column * 8 high.
  HeapArray<uint8_t> samples;
  double scale_x = 1, scale_y = 1;  // h / maxH, v / maxV
  uint32_t blocks_per_line = 0;
  uint32_t blocks_per_column = 0;
  uint8_t id = 0;
};

struct JpegImage {
  // The decoder's own budget when the caller gave none (before `memory`, which it outlives).
  std::unique_ptr<MemoryBudget> owned_budget;
  std::vector<JpegComponent> components;
  uint32_t width = 0;   // samplesPerLine
  uint32_t height = 0;  // scanLines
  uint32_t num_components = 0;
  int32_t colour_transform = -1;  // -1: not given by the caller; 0 or 1: the caller's
  bool adobe = false;
  uint8_t adobe_transform = 0;
  BudgetHold memory;               // what the samples hold of the budget
  MemoryBudget* budget = nullptr;  // for the output of jpeg_get_data

  JpegImage() = default;
  JpegImage(JpegImage&&) = default;
  // The old hold is released before the old budget can go.
  JpegImage& operator=(JpegImage&& o) noexcept {
    if (this != &o) {
      memory.reset();
      components = std::move(o.components);
      memory = std::move(o.memory);
      owned_budget = std::move(o.owned_budget);
      width = o.width;
      height = o.height;
      num_components = o.num_components;
      colour_transform = o.colour_transform;
      adobe = o.adobe;
      adobe_transform = o.adobe_transform;
      budget = o.budget;
    }
    return *this;
  }
};

struct JpegOptions {
  // -1 (automatic), or 0 / 1 from a ColorTransform entry.
  int32_t colour_transform = -1;
  // A frame of more samples per line x scan lines fails with "Invalid typed array length".
  uint64_t max_pixels = std::numeric_limits<uint64_t>::max();
  // Where the coefficient buffers and samples are reserved; the decoder's own budget of
  // kDecodeBudgetBytes when null. Must outlive the image.
  MemoryBudget* budget = nullptr;
  // False: the data is decoded and checked as always (the same failures), but the
  // components get no samples; for callers that only need to know that it decodes.
  bool samples = true;
};

// Callers pass retry false; the decoder retries itself once after a DNL marker.
Result<JpegImage, JpegError> decode_jpeg(ByteView data, const JpegOptions& options = {}, bool retry = false,
                                         uint16_t retry_scan_lines = 0);

bool colour_conversion_needed(const JpegImage& image);

// Samples at width x height: components per pixel as the frame has them (gray three
// times when force_rgb), YCbCr converted to RGB and YCCK to CMYK where needed; with
// force_rgb a four-component image is converted to RGB as well.
Result<Bytes> jpeg_get_data(const JpegImage& image, uint64_t width, uint64_t height, bool force_rgb);

// The CMYK (fractions 0..1) to RGB conversion of the image output: each channel
// 255 x (1 - min(1, c x (1 - k) + k)) as a byte.
void cmyk_to_rgb(double c, double m, double y, double k, uint8_t rgb[3]);
// A value already scaled to 0..255: at or below 0 (or NaN) 0, at or above 255 255,
// else floor(x + 0.5).
uint8_t byte_rule(double x);

}  // namespace tarvik
