// Native build only: zlib streams that end themselves. zlib keeps a stream's state in
// memory of its own until deflateEnd or inflateEnd; any of our allocations that fails
// while a stream is open unwinds past the code that would end it, so the end belongs to
// the stream's lifetime. Every z_stream of the tree (engine, tests, tools) is one of these.
#pragma once

#include <zlib.h>

#include <new>

namespace tarvik::platform {

// zlib's state points back at its z_stream, so a stream stays where it was made: no
// copies, no moves. Construction that fails for want of memory throws std::bad_alloc,
// as any allocation does; other refusals (bad parameters) leave ok() false.
class DeflateStream {
 public:
  explicit DeflateStream(int level, int window_bits = 15, int memory_level = 8, int strategy = Z_DEFAULT_STRATEGY)
      : status_(deflateInit2(&zs_, level, Z_DEFLATED, window_bits, memory_level, strategy)) {
    if (status_ == Z_MEM_ERROR) throw std::bad_alloc();
  }
  ~DeflateStream() {
    if (status_ == Z_OK) deflateEnd(&zs_);
  }
  DeflateStream(const DeflateStream&) = delete;
  DeflateStream& operator=(const DeflateStream&) = delete;

  bool ok() const { return status_ == Z_OK; }
  z_stream& operator*() { return zs_; }
  z_stream* operator->() { return &zs_; }

 private:
  z_stream zs_{};
  int status_;
};

// window_bits as inflateInit2 takes them: 15 for a zlib stream, -15 for raw DEFLATE.
class InflateStream {
 public:
  explicit InflateStream(int window_bits) : status_(inflateInit2(&zs_, window_bits)) {
    if (status_ == Z_MEM_ERROR) throw std::bad_alloc();
  }
  ~InflateStream() {
    if (status_ == Z_OK) inflateEnd(&zs_);
  }
  InflateStream(const InflateStream&) = delete;
  InflateStream& operator=(const InflateStream&) = delete;

  bool ok() const { return status_ == Z_OK; }
  z_stream& operator*() { return zs_; }
  z_stream* operator->() { return &zs_; }

 private:
  z_stream zs_{};
  int status_;
};

}  // namespace tarvik::platform
