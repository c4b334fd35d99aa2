// The page build's platform layer: DEFLATE and inflate through the page's DEFLATE
// library (pako 2.x) and randomness from crypto.getRandomValues, both reached through
// the small synchronous JavaScript bridge in platform_wasm.js.
//
// Inflate keeps the native inflater's contract to the byte: the zlib wrapper (header,
// Adler-32) is checked here, the raw DEFLATE data is inflated by the bridge, and the
// same messages come back for the same failures, including the output cap.
#include <cstring>
#include <memory>

#include "platform/platform.h"

extern "C" {
// Inflates raw DEFLATE data, stopping once more than `cap` bytes would come out. The
// output waits on the JavaScript side until tarvik_js_take_output copies it.
// Returns 0 at the end of the stream, 1 when the input ran out first, 2 on malformed
// data, 3 when the output would pass the cap; sets the input consumed and the output
// produced (for 1 and 2: produced before the stop).
int tarvik_js_inflate_raw(const uint8_t* input, size_t size, size_t cap, size_t* consumed, size_t* produced);
// The raw DEFLATE data of the input at the level (window bits 15, memory level 8,
// default strategy), written to out; returns its length, or more than `room` when it
// did not fit.
size_t tarvik_js_deflate_raw(const uint8_t* input, size_t size, int level, uint8_t* out, size_t room);
// Copies the waiting inflate output to `out` (which has room for all of it) and drops it.
void tarvik_js_take_output(uint8_t* out);
// performance.now(), else Date.now().
double tarvik_js_now_ms(void);
// Fills out from crypto.getRandomValues; 0 when that is not available or fails.
int tarvik_js_random(uint8_t* out, size_t size);
}

namespace tarvik::platform {
namespace {

enum RawStatus { kEnd = 0, kTruncated = 1, kMalformed = 2, kOverCap = 3 };

uint32_t adler32(const uint8_t* p, size_t n) {
  constexpr uint32_t kMod = 65521;
  constexpr size_t kBlock = 5552;  // the most bytes before the sums can overflow 32 bits
  uint32_t a = 1, b = 0;
  while (n > 0) {
    size_t step = n < kBlock ? n : kBlock;
    n -= step;
    size_t i = 0;
    // Eight bytes a step, the sums as eight single steps leave them (b gains 8a and each
    // byte times the steps it stays in a): no longer one dependent add per byte.
    for (; step - i >= 8; i += 8) {
      const uint8_t* q = p + i;
      b += 8 * a + 8u * q[0] + 7u * q[1] + 6u * q[2] + 5u * q[3] + 4u * q[4] + 3u * q[5] + 2u * q[6] + q[7];
      a += uint32_t(q[0]) + q[1] + q[2] + q[3] + q[4] + q[5] + q[6] + q[7];
    }
    for (; i < step; ++i) {
      a += p[i];
      b += a;
    }
    p += step;
    a %= kMod;
    b %= kMod;
  }
  return (b << 16) | a;
}

Result<Bytes> failure_at(int status, size_t produced, size_t max_output) {
  // As natively: with no room at all every failure is the cap's, and data that runs
  // out once the output is full counts as going over the cap.
  if (status == kOverCap || max_output == 0 || (status == kTruncated && produced >= max_output))
    return fail("inflate output limit exceeded");
  if (status == kTruncated) return fail("truncated deflate data");
  return fail("malformed deflate data");
}

}  // namespace

Result<Bytes> inflate(ByteView input, InflateFormat format, size_t max_output) {
  const uint8_t* data = input.data();
  size_t size = input.size();
  if (format == InflateFormat::Zlib) {
    // The two header bytes as zlib checks them with window bits 15.
    if (size < 2) return failure_at(kTruncated, 0, max_output);
    unsigned cmf = data[0], flg = data[1];
    if ((cmf * 256 + flg) % 31 != 0 || (cmf & 0x0F) != 8 || (cmf >> 4) + 8 > 15)
      return failure_at(kMalformed, 0, max_output);
    if (flg & 0x20) return failure_at(size < 6 ? kTruncated : kMalformed, 0, max_output);  // preset dictionary
    data += 2;
    size -= 2;
  }
  size_t consumed = 0, produced = 0;
  int status = tarvik_js_inflate_raw(data, size, max_output, &consumed, &produced);
  Bytes out;
  if (status == kEnd) {
    out.resize(produced);
    tarvik_js_take_output(out.data());
  } else {
    tarvik_js_take_output(nullptr);
    return failure_at(status, produced, max_output);
  }
  if (format == InflateFormat::Zlib) {
    if (size - consumed < 4) return failure_at(kTruncated, produced, max_output);
    const uint8_t* t = data + consumed;
    uint32_t want = (uint32_t(t[0]) << 24) | (uint32_t(t[1]) << 16) | (uint32_t(t[2]) << 8) | t[3];
    if (adler32(out.data(), out.size()) != want) return failure_at(kMalformed, produced, max_output);
  }
  return out;
}

Result<Bytes> inflate(ByteView input, InflateFormat format, size_t max_output, Bytes&) {
  // The output is taken from the page at its exact size already.
  return inflate(input, format, max_output);
}

Result<uint64_t> inflate_size(ByteView input, InflateFormat format, size_t max_output) {
  Result<Bytes> r = inflate(input, format, max_output);
  if (!r.ok()) return std::move(r).failure();
  return static_cast<uint64_t>(r->size());
}

Result<Bytes> inflate_head(ByteView input, InflateFormat format, size_t max_output) {
  const uint8_t* data = input.data();
  size_t size = input.size();
  if (format == InflateFormat::Zlib) {
    if (size < 2) return failure_at(kTruncated, 0, 1);
    unsigned cmf = data[0], flg = data[1];
    if ((cmf * 256 + flg) % 31 != 0 || (cmf & 0x0F) != 8 || (cmf >> 4) + 8 > 15) return failure_at(kMalformed, 0, 1);
    if (flg & 0x20) return failure_at(size < 6 ? kTruncated : kMalformed, 0, 1);
    data += 2;
    size -= 2;
  }
  size_t consumed = 0, produced = 0;
  int status = tarvik_js_inflate_raw(data, size, max_output, &consumed, &produced);
  // Reaching the cap is the end of the head, whatever follows (the native inflater
  // stops there too, before any checksum).
  const bool full = status == kOverCap || (status == kTruncated && produced >= max_output);
  if (status != kEnd && !full) {
    tarvik_js_take_output(nullptr);
    return failure_at(status, produced, 1);
  }
  Bytes out(produced);
  tarvik_js_take_output(out.data());
  if (format == InflateFormat::Zlib && status == kEnd) {
    if (size - consumed < 4) {
      if (produced >= max_output) return out;
      return failure_at(kTruncated, produced, 1);
    }
    const uint8_t* t = data + consumed;
    uint32_t want = (uint32_t(t[0]) << 24) | (uint32_t(t[1]) << 16) | (uint32_t(t[2]) << 8) | t[3];
    if (adler32(out.data(), out.size()) != want) return failure_at(kMalformed, produced, 1);
  }
  return out;
}

Bytes inflate_prefix(ByteView input, InflateFormat format, size_t max_output) {
  const uint8_t* data = input.data();
  size_t size = input.size();
  if (format == InflateFormat::Zlib) {
    if (size < 2) return Bytes();
    unsigned cmf = data[0], flg = data[1];
    if ((cmf * 256 + flg) % 31 != 0 || (cmf & 0x0F) != 8 || (cmf >> 4) + 8 > 15 || (flg & 0x20)) return Bytes();
    data += 2;
    size -= 2;
  }
  size_t consumed = 0, produced = 0;
  int status = tarvik_js_inflate_raw(data, size, max_output, &consumed, &produced);
  if (status == kOverCap) {
    tarvik_js_take_output(nullptr);
    return Bytes();
  }
  // The end of the stream (whatever its checksum), or the bytes before the break.
  Bytes out(produced);
  tarvik_js_take_output(out.data());
  return out;
}

Bytes deflate_zlib_stream(ByteView input, int level) {
  if (level < 0 || level > 9) level = 6;  // zlib's default level
  // The zlib wrapper is written here, as zlib writes it; the raw data between is the
  // same as in a wrapped stream. The checksum runs faster here than in pako.
  unsigned level_flags = level < 2 ? 0 : level < 6 ? 1 : level == 6 ? 2 : 3;
  unsigned header = (0x78u << 8) | (level_flags << 6);
  header += 31 - header % 31;
  const size_t n = input.size();
  // The worst case, stored blocks, adds 5 bytes per block of 16 K input bytes or more.
  size_t room = n + (n >> 8) + 64;
  for (;;) {
    // Written into uninitialised room, then copied at its size: zeroing the worst case
    // took a tenth of the time a plain page image takes to compress, and a result that
    // kept its room held the whole input's size in memory.
    std::unique_ptr<uint8_t[]> raw(new uint8_t[room]);
    size_t got = tarvik_js_deflate_raw(input.data(), n, level, raw.get(), room);
    if (got > room) {
      room *= 2;
      continue;
    }
    Bytes out(2 + got + 4);
    if (got) std::memcpy(out.data() + 2, raw.get(), got);
    out[0] = static_cast<uint8_t>(header >> 8);
    out[1] = static_cast<uint8_t>(header & 0xFF);
    uint32_t sum = adler32(input.data(), n);
    uint8_t* t = out.data() + 2 + got;
    t[0] = static_cast<uint8_t>(sum >> 24);
    t[1] = static_cast<uint8_t>(sum >> 16);
    t[2] = static_cast<uint8_t>(sum >> 8);
    t[3] = static_cast<uint8_t>(sum);
    return out;
  }
}

struct DeflateWriter::State {
  State(int l, Bytes& sink) : level(l), out(sink) {}
  int level;
  Bytes& out;
  Bytes pending;
  bool done = false;
};

DeflateWriter::DeflateWriter(int level, Bytes& out) : state_(std::make_unique<State>(level, out)) {}

DeflateWriter::~DeflateWriter() = default;

void DeflateWriter::add(ByteView input) {
  if (!state_->done) state_->pending.insert(state_->pending.end(), input.begin(), input.end());
}

void DeflateWriter::finish() {
  if (state_->done) return;
  state_->done = true;
  const Bytes compressed = deflate_zlib_stream(state_->pending, state_->level);
  Bytes().swap(state_->pending);
  state_->out.insert(state_->out.end(), compressed.begin(), compressed.end());
}

std::string deflate_library_version() { return "pako 2"; }

double monotonic_ms() { return tarvik_js_now_ms(); }

bool random_bytes(uint8_t* out, size_t size) { return size == 0 || tarvik_js_random(out, size) != 0; }

}  // namespace tarvik::platform
