// tarvik-dev image FILE OBJNUM [-o OUT.pam] [--mask-out OUT.pam] [--max-pixels N]: decodes one
// image XObject (as the image jobs do) and prints one JSON line: object, width, height,
// components, colourModel, isMask and mask (null or the same keys, nested), or object and
// error with exit 1. The samples are written unconverted as PAM.
// tarvik-dev image FILE --all DIR [--max-pixels N]: every stream whose Subtype is Image,
// by ascending object number, into DIR/N.pam and DIR/N.mask.pam; exit 1 when one failed.
// --repeat N decodes N times before printing (for benchmarks).
#include <sys/stat.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "command.h"
#include "images/images.h"
#include "lib/json.h"
#include "pam.h"
#include "parser/load.h"

namespace tarvik::dev {
namespace {

const char kUsage[] =
    "image FILE OBJNUM [-o OUT.pam] [--mask-out OUT.pam] [--max-pixels N] [--repeat N] | "
    "image FILE --all DIR [--max-pixels N]";

bool parse_u64(const std::string& s, uint64_t& out) {
  if (s.empty() || s[0] == '-') return false;
  char* end = nullptr;
  errno = 0;
  unsigned long long v = std::strtoull(s.c_str(), &end, 10);
  if (*end != '\0' || errno != 0) return false;
  out = v;
  return true;
}

JsonValue describe(const DecodedImage& top) {
  // Nested masks are described from the innermost out (no recursion).
  std::vector<const DecodedImage*> chain;
  for (const DecodedImage* d = &top; d; d = d->mask.get()) chain.push_back(d);
  JsonValue inner = nullptr;
  for (size_t i = chain.size(); i-- > 0;) {
    const DecodedImage& d = *chain[i];
    JsonValue v = JsonValue::object();
    v.append("width", JsonValue(static_cast<unsigned long long>(d.width)));
    v.append("height", JsonValue(static_cast<unsigned long long>(d.height)));
    v.append("components", JsonValue(static_cast<unsigned long long>(d.components)));
    v.append("colourModel", JsonValue(colour_model_name(d.colour_model)));
    v.append("isMask", JsonValue(d.is_mask));
    v.append("mask", std::move(inner));
    inner = std::move(v);
  }
  return inner;
}

// Decodes object `num` and prints its line; false when it failed.
bool one(const PDFDocument& doc, uint32_t num, uint64_t max_pixels, const std::string& out, const std::string& mask_out,
         bool& io_error, uint64_t repeat = 1) {
  JsonValue line = JsonValue::object();
  line.append("object", JsonValue(num));
  const PDFObject* object = doc.get(num);
  for (uint64_t i = 1; object && i < repeat; ++i) (void)decode_image(doc, *object, 0, max_pixels);
  Result<DecodedImage> r =
      object ? decode_image(doc, *object, 0, max_pixels) : Result<DecodedImage>(fail(std::string("object not found")));
  bool ok = r.ok();
  if (ok) {
    JsonValue d = describe(*r);
    for (auto& [k, v] : d.members()) line.append(k, v);
    if (!out.empty() && !write_pam(out, r->pixels.data(), r->width, r->height, r->components)) io_error = true;
    if (!mask_out.empty() && r->mask) {
      const DecodedImage& m = *r->mask;
      if (!write_pam(mask_out, m.pixels.data(), m.width, m.height, m.components)) io_error = true;
    }
  } else {
    line.append("error", JsonValue(r.error()));
  }
  std::string text;
  line.serialize_to(text);
  std::printf("%s\n", text.c_str());
  return ok;
}

int run(const Args& args) {
  if (args.size() < 2) return usage_error(kUsage);
  std::string out, mask_out, dir;
  uint64_t max_pixels = 25000000;
  uint64_t num = 0, repeat = 1;
  bool all = false;
  for (size_t i = 1; i < args.size(); ++i) {
    const std::string& a = args[i];
    bool has_value = i + 1 < args.size();
    if (a == "--all" && has_value) {
      all = true;
      dir = args[++i];
    } else if (a == "-o" && has_value) {
      out = args[++i];
    } else if (a == "--mask-out" && has_value) {
      mask_out = args[++i];
    } else if (a == "--max-pixels" && has_value) {
      if (!parse_u64(args[++i], max_pixels)) return usage_error(kUsage);
    } else if (a == "--repeat" && has_value) {
      if (!parse_u64(args[++i], repeat) || repeat == 0) return usage_error(kUsage);
    } else if (i == 1 && parse_u64(a, num) && num <= 0xFFFFFFFFull) {
    } else {
      return usage_error(kUsage);
    }
  }
  if (all == (num != 0 || args[1] == "0")) return usage_error(kUsage);
  Bytes bytes;
  std::string error;
  if (!read_file(args[0], bytes, error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  auto loaded = load_document(bytes);
  if (!loaded.ok()) {
    std::fprintf(stderr, "%s\n", load_error_message(loaded.error()).c_str());
    return 1;
  }
  const PDFDocument& doc = loaded.value();
  bool io_error = false;
  bool failed = false;
  if (!all) {
    failed = !one(doc, static_cast<uint32_t>(num), max_pixels, out, mask_out, io_error, repeat);
  } else {
    if (mkdir(dir.c_str(), 0777) != 0 && errno != EEXIST) {
      std::fprintf(stderr, "cannot create %s: %s\n", dir.c_str(), std::strerror(errno));
      return 1;
    }
    for (const auto& [n, entry] : doc.objects) {
      if (!entry.object.is_stream()) continue;
      const PDFObject& subtype = dict_get(doc.objects, entry.object.stream_value().dict, "Subtype");
      if (!subtype.is_name("Image")) continue;
      std::string base = dir + "/" + std::to_string(n);
      failed |= !one(doc, n, max_pixels, base + ".pam", base + ".mask.pam", io_error);
    }
  }
  if (io_error) std::fprintf(stderr, "cannot write an output file\n");
  return failed || io_error || std::fflush(stdout) != 0 ? 1 : 0;
}

const DevCommand kImage("image", kUsage, run);

}  // namespace
}  // namespace tarvik::dev
