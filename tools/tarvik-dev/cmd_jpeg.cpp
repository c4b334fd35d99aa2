// tarvik-dev jpeg IN.jpg [--size WxH] [--rgb] [--transform -1|0|1] [-o OUT.pam]: the engine's
// JPEG decoder on a JPEG file, sampled at the frame size (or WxH) as the image decoder asks
// for it. Prints JSON: width, height, components, adobe (null or the transform code),
// outWidth, outHeight, outComponents; or error with exit 1.
// With --repeat N it decodes N times and prints nothing but the JSON (for benchmarks).
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "command.h"
#include "jpeg_decode/jpeg_decode.h"
#include "lib/json.h"
#include "pam.h"

namespace tarvik::dev {
namespace {

const char kUsage[] = "jpeg IN.jpg [--size WxH] [--rgb] [--transform -1|0|1] [-o OUT.pam] [--repeat N]";

int run(const Args& args) {
  if (args.empty()) return usage_error(kUsage);
  std::string out;
  uint64_t w = 0, h = 0, repeat = 1;
  bool rgb = false, sized = false;
  int transform = -1;
  for (size_t i = 1; i < args.size(); ++i) {
    const std::string& a = args[i];
    bool has_value = i + 1 < args.size();
    if (a == "--size" && has_value) {
      unsigned long long a1 = 0, a2 = 0;
      char x = 0, extra = 0;
      if (std::sscanf(args[++i].c_str(), "%llu%c%llu%c", &a1, &x, &a2, &extra) != 3 || x != 'x')
        return usage_error(kUsage);
      w = a1;
      h = a2;
      sized = true;
    } else if (a == "--rgb") {
      rgb = true;
    } else if (a == "--transform" && has_value) {
      std::string t = args[++i];
      if (t != "-1" && t != "0" && t != "1") return usage_error(kUsage);
      transform = std::atoi(t.c_str());
    } else if (a == "-o" && has_value) {
      out = args[++i];
    } else if (a == "--repeat" && has_value) {
      repeat = std::strtoull(args[++i].c_str(), nullptr, 10);
      if (repeat == 0) return usage_error(kUsage);
    } else {
      return usage_error(kUsage);
    }
  }
  Bytes bytes;
  std::string error;
  if (!read_file(args[0], bytes, error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  JsonValue line = JsonValue::object();
  auto fail_with = [&](const std::string& message) {
    JsonValue e = JsonValue::object();
    e.append("error", JsonValue(message));
    std::printf("%s\n", e.serialize().c_str());
    return 1;
  };
  for (uint64_t round = 0; round < repeat; ++round) {
    JpegOptions options;
    options.colour_transform = transform;
    auto decoded = decode_jpeg(bytes, options);
    if (!decoded.ok()) return fail_with(jpeg_error_text(decoded.error()));
    const JpegImage& image = *decoded;
    uint64_t ow = sized ? w : image.width, oh = sized ? h : image.height;
    auto samples = jpeg_get_data(image, ow, oh, rgb);
    if (!samples.ok()) return fail_with(samples.error());
    if (round + 1 < repeat) continue;
    uint64_t pixels = ow * oh;
    uint64_t oc = pixels ? samples->size() / pixels : image.num_components;
    line.append("width", JsonValue(image.width));
    line.append("height", JsonValue(image.height));
    line.append("components", JsonValue(image.num_components));
    line.append("adobe", image.adobe ? JsonValue(unsigned{image.adobe_transform}) : JsonValue());
    line.append("outWidth", JsonValue(static_cast<unsigned long long>(ow)));
    line.append("outHeight", JsonValue(static_cast<unsigned long long>(oh)));
    line.append("outComponents", JsonValue(static_cast<unsigned long long>(oc)));
    if (!out.empty() && !write_pam(out, samples->data(), ow, oh, oc)) {
      std::fprintf(stderr, "cannot write %s\n", out.c_str());
      return 1;
    }
  }
  std::printf("%s\n", line.serialize().c_str());
  return std::fflush(stdout) == 0 ? 0 : 1;
}

const DevCommand kJpeg("jpeg", kUsage, run);

}  // namespace
}  // namespace tarvik::dev
