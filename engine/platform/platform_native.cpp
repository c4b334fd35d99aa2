#include <sys/random.h>
#include <zlib.h>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <memory>

#include "platform/platform.h"
#include "platform/zlib_stream.h"

namespace tarvik::platform {

namespace {

// With `keep_prefix`, data that breaks off (truncated or corrupt) gives the bytes decoded
// before the break instead of a failure; with `head`, output that reaches the cap ends
// the inflation there as a success. With `work`, the output grows in that buffer, kept
// for the next call, and is returned as a copy of its exact size: the same steps and the
// same answer, without a buffer zeroed and copied as it doubles at every call.
Result<Bytes> run_inflate(ByteView input, InflateFormat format, size_t max_output, bool keep_prefix, bool head = false,
                          Bytes* work = nullptr) {
  InflateStream stream(format == InflateFormat::Zlib ? 15 : -15);
  if (!stream.ok()) return fail("inflate init failed");
  z_stream& zs = *stream;
  Bytes own;
  Bytes& out = work ? *work : own;
  // The room inflate is given: the buffer may hold more when it is a kept one.
  size_t cap = input.size() * 2;
  if (cap < 1024) cap = 1024;
  if (cap > max_output) cap = max_output;
  if (out.size() < cap) out.resize(cap);
  auto finish = [&](size_t produced) -> Bytes {
    if (work) return Bytes(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(produced));
    out.resize(produced);
    return std::move(out);
  };
  zs.next_in = const_cast<Bytef*>(input.data());
  size_t in_left = input.size();
  size_t produced = 0;
  int rc = Z_OK;
  for (;;) {
    if (zs.avail_in == 0 && in_left > 0) {
      uInt chunk = in_left > (1u << 30) ? (1u << 30) : static_cast<uInt>(in_left);
      zs.avail_in = chunk;
      in_left -= chunk;
    }
    if (produced == cap) {
      if (cap >= max_output) {
        if (head) break;
        // Output full at the cap: the stream must end here without another byte.
        uint8_t probe;
        zs.next_out = &probe;
        zs.avail_out = 1;
        rc = ::inflate(&zs, Z_NO_FLUSH);
        if (rc == Z_STREAM_END && zs.avail_out == 1) break;
        if (keep_prefix && zs.avail_out == 1) break;  // the data breaks off exactly at the cap
        return fail("inflate output limit exceeded");
      }
      size_t grow = cap * 2;
      if (grow > max_output) grow = max_output;
      if (out.size() < grow) {
        out.reserve(grow);  // exactly: a plain resize may round the capacity up to twice the size
        out.resize(grow);
      }
      cap = grow;
    }
    size_t room = cap - produced;
    uInt step = room > (1u << 30) ? (1u << 30) : static_cast<uInt>(room);
    zs.next_out = out.data() + produced;
    zs.avail_out = step;
    rc = ::inflate(&zs, Z_NO_FLUSH);
    produced += step - zs.avail_out;
    if (rc == Z_STREAM_END) break;
    bool truncated = rc == Z_BUF_ERROR && zs.avail_in == 0 && in_left == 0;
    bool malformed = rc != Z_OK && rc != Z_BUF_ERROR;
    if (truncated || malformed) {
      if (keep_prefix) return finish(produced);
      return fail(truncated ? "truncated deflate data" : "malformed deflate data");
    }
  }
  return finish(produced);
}

}  // namespace

Result<uint64_t> inflate_size(ByteView input, InflateFormat format, size_t max_output) {
  // run_inflate's steps with the output written over one window again and again: zlib
  // keeps the history it needs itself, and its answers do not depend on where the
  // output goes.
  InflateStream stream(format == InflateFormat::Zlib ? 15 : -15);
  if (!stream.ok()) return fail("inflate init failed");
  z_stream& zs = *stream;
  constexpr size_t kWindow = size_t{1} << 20;
  std::unique_ptr<uint8_t[]> window(new uint8_t[kWindow]);
  zs.next_in = const_cast<Bytef*>(input.data());
  size_t in_left = input.size();
  size_t produced = 0;
  for (;;) {
    if (zs.avail_in == 0 && in_left > 0) {
      uInt chunk = in_left > (1u << 30) ? (1u << 30) : static_cast<uInt>(in_left);
      zs.avail_in = chunk;
      in_left -= chunk;
    }
    if (produced >= max_output) {
      uint8_t probe;
      zs.next_out = &probe;
      zs.avail_out = 1;
      int rc = ::inflate(&zs, Z_NO_FLUSH);
      if (rc == Z_STREAM_END && zs.avail_out == 1) break;
      return fail("inflate output limit exceeded");
    }
    const size_t room = max_output - produced < kWindow ? max_output - produced : kWindow;
    const uInt step = static_cast<uInt>(room);
    zs.next_out = window.get();
    zs.avail_out = step;
    int rc = ::inflate(&zs, Z_NO_FLUSH);
    produced += step - zs.avail_out;
    if (rc == Z_STREAM_END) break;
    bool truncated = rc == Z_BUF_ERROR && zs.avail_in == 0 && in_left == 0;
    bool malformed = rc != Z_OK && rc != Z_BUF_ERROR;
    if (truncated || malformed) return fail(truncated ? "truncated deflate data" : "malformed deflate data");
  }
  return static_cast<uint64_t>(produced);
}

Result<Bytes> inflate(ByteView input, InflateFormat format, size_t max_output) {
  return run_inflate(input, format, max_output, false);
}

Result<Bytes> inflate(ByteView input, InflateFormat format, size_t max_output, Bytes& work) {
  return run_inflate(input, format, max_output, false, false, &work);
}

Result<Bytes> inflate_head(ByteView input, InflateFormat format, size_t max_output) {
  return run_inflate(input, format, max_output, false, true);
}

Bytes inflate_prefix(ByteView input, InflateFormat format, size_t max_output) {
  auto r = run_inflate(input, format, max_output, true);
  return r.ok() ? std::move(r).value() : Bytes();
}

Bytes deflate_zlib_stream(ByteView input, int level) {
  if (level < 0 || level > 9) level = Z_DEFAULT_COMPRESSION;
  // Without memory the stream throws as any allocation does; these parameters are valid.
  DeflateStream stream(level);
  if (!stream.ok()) std::abort();
  z_stream& zs = *stream;
  // Starts at half the input plus a little and grows: most PDF streams shrink well.
  Bytes out(input.size() / 2 + 64);
  const uInt kMaxStep = 1u << 30;  // zlib counts in 32 bits
  zs.next_in = const_cast<Bytef*>(input.data());
  size_t in_left = input.size();
  size_t produced = 0;
  for (;;) {
    if (zs.avail_in == 0 && in_left > 0) {
      zs.avail_in = in_left > kMaxStep ? kMaxStep : static_cast<uInt>(in_left);
      in_left -= zs.avail_in;
    }
    if (produced == out.size()) out.resize(out.size() * 2);
    size_t room = out.size() - produced;
    uInt step = room > kMaxStep ? kMaxStep : static_cast<uInt>(room);
    zs.next_out = out.data() + produced;
    zs.avail_out = step;
    int rc = ::deflate(&zs, in_left == 0 ? Z_FINISH : Z_NO_FLUSH);
    produced += step - zs.avail_out;
    if (rc == Z_STREAM_END) break;
    // Z_OK and Z_BUF_ERROR only mean more room or more input is needed.
    if (rc != Z_OK && rc != Z_BUF_ERROR) break;
  }
  out.resize(produced);
  return out;
}

struct DeflateWriter::State {
  State(int level, Bytes& sink) : stream(level), out(sink), produced(sink.size()) {}
  DeflateStream stream;
  Bytes& out;
  size_t produced;  // bytes of `out` written; the rest is room
  bool done = false;

  // Runs deflate over `input` with `flush` until it is taken (and, finishing, ended).
  void run(ByteView input, int flush) {
    z_stream& zs = *stream;
    const uInt kMaxStep = 1u << 30;  // zlib counts in 32 bits
    zs.next_in = const_cast<Bytef*>(input.data());
    size_t in_left = input.size();
    for (;;) {
      if (zs.avail_in == 0 && in_left > 0) {
        zs.avail_in = in_left > kMaxStep ? kMaxStep : static_cast<uInt>(in_left);
        in_left -= zs.avail_in;
      }
      const bool last = in_left == 0;
      if (last && zs.avail_in == 0 && flush == Z_NO_FLUSH) return;
      if (out.size() - produced < 1024) out.resize(std::max<size_t>(out.size() * 2, produced + 4096));
      const size_t room = out.size() - produced;
      const uInt step = room > kMaxStep ? kMaxStep : static_cast<uInt>(room);
      zs.next_out = out.data() + produced;
      zs.avail_out = step;
      const int rc = ::deflate(&zs, last ? flush : Z_NO_FLUSH);
      produced += step - zs.avail_out;
      if (rc == Z_STREAM_END) return;
      // Z_OK and Z_BUF_ERROR only mean more room or more input is needed.
      if (rc != Z_OK && rc != Z_BUF_ERROR) return;
    }
  }
};

DeflateWriter::DeflateWriter(int level, Bytes& out) {
  if (level < 0 || level > 9) level = Z_DEFAULT_COMPRESSION;
  state_ = std::make_unique<State>(level, out);
  // Without memory the stream throws as any allocation does; these parameters are valid.
  if (!state_->stream.ok()) std::abort();
}

DeflateWriter::~DeflateWriter() = default;

void DeflateWriter::add(ByteView input) {
  if (!state_->done && !input.empty()) state_->run(input, Z_NO_FLUSH);
}

void DeflateWriter::finish() {
  if (state_->done) return;
  state_->run(ByteView(), Z_FINISH);
  state_->done = true;
  state_->out.resize(state_->produced);
}

std::string deflate_library_version() { return std::string("zlib ") + zlibVersion(); }

double monotonic_ms() {
  using namespace std::chrono;
  return duration<double, std::milli>(steady_clock::now().time_since_epoch()).count();
}

bool random_bytes(uint8_t* out, size_t size) {
  while (size > 0) {
    ssize_t n = getrandom(out, size, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    out += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

}  // namespace tarvik::platform
