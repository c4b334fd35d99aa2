// tarvik-dev png WIDTH HEIGHT CHANNELS < pixels > out.png
//   write_png: 8-bit RGB (CHANNELS 3) or RGBA (4) pixels, rows top to bottom.
// tarvik-dev jpeg-encode WIDTH HEIGHT SAMPLES QUALITY [--subsampling 4:2:0|4:4:4] [--dpi D]
//     < pixels > out.jpg
//   encode_jpeg: 8-bit gray (SAMPLES 1) or RGB (3) pixels; its error text with exit 1.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "codec_images/jpeg_encode.h"
#include "command.h"
#include "images/png.h"

namespace tarvik::dev {
namespace {

// Two commands that turn raw 8-bit pixels from standard input into an image file on standard
// output. Both check their arguments first, so a usage error comes before any input is read. They
// then read the pixels whole, pass them to the encoder and write its bytes. Messages go to stderr,
// since stdout carries the image.
const char* kPngUsage = "png WIDTH HEIGHT CHANNELS  (< pixels > out.png)";
const char* kJpegUsage =
    "jpeg-encode WIDTH HEIGHT SAMPLES QUALITY [--subsampling 4:2:0|4:4:4] [--dpi D]  (< pixels > out.jpg)";

// The whole text must be a decimal number: "12" passes, while "12x" stops at the x and fails. A
// value too large for long long is clamped by strtoll rather than refused.
bool parse_number(const std::string& text, long long& out) {
  if (text.empty()) return false;
  char* end = nullptr;
  out = std::strtoll(text.c_str(), &end, 10);
  return *end == 0;
}

int png(const Args& args) {
  long long w, h, c;
  // The order matters: w, h and c are compared only once all three have been parsed, as they hold
  // nothing before that.
  if (args.size() != 3 || !parse_number(args[0], w) || !parse_number(args[1], h) || !parse_number(args[2], c) ||
      w < 0 || h < 0 || (c != 3 && c != 4))
    return usage_error(kPngUsage);
  std::vector<uint8_t> pixels;
  if (!read_stdin(pixels)) {
    std::fprintf(stderr, "cannot read standard input\n");
    return 1;
  }
  Bytes out = write_png(uint64_t(w), uint64_t(h), unsigned(c), pixels);
  return write_stdout(out.data(), out.size()) ? 0 : 1;
}

int jpeg_encode(const Args& args) {
  long long w, h, s, q;
  if (args.size() < 4 || !parse_number(args[0], w) || !parse_number(args[1], h) || !parse_number(args[2], s) ||
      !parse_number(args[3], q) || w < 0 || h < 0 || s < 0)
    return usage_error(kJpegUsage);
  JpegEncodeOptions options;
  // Clamped before narrowing, so that 4294967371 becomes 2147483647 instead of wrapping round to a
  // plausible 75.
  options.quality = static_cast<int32_t>(q < -2147483647 ? -2147483647 : q > 2147483647 ? 2147483647 : q);
  for (size_t i = 4; i < args.size(); ++i) {
    if (args[i] == "--subsampling" && i + 1 < args.size()) {
      options.subsampling = args[++i];
    } else if (args[i] == "--dpi" && i + 1 < args.size()) {
      char* end = nullptr;
      options.dpi = std::strtod(args[++i].c_str(), &end);
      if (*end) return usage_error(kJpegUsage);
    } else {
      // A flag given last, without its value, also ends up here.
      return usage_error(kJpegUsage);
    }
  }
  std::vector<uint8_t> pixels;
  if (!read_stdin(pixels)) {
    std::fprintf(stderr, "cannot read standard input\n");
    return 1;
  }
  auto out = encode_jpeg(uint64_t(w), uint64_t(h), uint32_t(s), pixels, options);
  // Nothing has been written to stdout at this point, so a refusal leaves the output empty.
  if (!out.ok()) {
    std::fprintf(stderr, "%s\n", out.error().c_str());
    return 1;
  }
  return write_stdout(out->data(), out->size()) ? 0 : 1;
}

const DevCommand kPng("png", kPngUsage, png);
const DevCommand kJpegEncode("jpeg-encode", kJpegUsage, jpeg_encode);

}  // namespace
}  // namespace tarvik::dev
