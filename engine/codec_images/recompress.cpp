/*
 * Makes the images of a PDF smaller by decoding them, scaling them down where the settings allow
 * it and storing them again as JPEG. A walk over the pages first records how large each image
 * object is drawn, then a pass over the object table collects the images and those that serve as
 * masks. The main loop filters, decodes, converts, scales and encodes one image at a time, and
 * replaces the object when the JPEG is smaller than the old stream. Each outcome goes into a
 * report that can be written as JSON.
 */
#include "codec_images/recompress.h"

#include <algorithm>
#include <cmath>
#include <set>

#include "codec_images/jpeg_encode.h"
#include "content_lexer/content_walker.h"
#include "images/colour_space.h"
#include "images/extract_images.h"
#include "images/output.h"
#include "job/failure.h"
#include "lib/memory_budget.h"
#include "page/page.h"

namespace tarvik {
namespace {

constexpr std::string_view kJob = "compressImages";
constexpr uint64_t kMinSide = 16;
// Both minimums apply: 16x16 passes the side test but has 256 pixels and is skipped, while 32x32
// has exactly 1024 and goes on.
constexpr uint64_t kMinPixels = 1024;

// Whole pixels of a dictionary dimension: truncated, absent / negative / NaN as 0.
uint64_t dimension(const PDFDocument& doc, const Dict& d, std::string_view key) {
  const std::optional<double> v = dict_get_number(doc.objects, d, key);
  if (!v) return 0;
  // Truncation comes before the sign test, so 100.9 gives 100 and both 0.7 and -3 give 0. An
  // unmasked image with such a side is later skipped as small.
  const int64_t t = truncate_to_i64(*v);
  return t > 0 ? static_cast<uint64_t>(t) : 0;
}

// Square roots round alike in both builds; the C library's hypot need not.
double displayed_length(double a, double b) { return std::sqrt(a * a + b * b); }

// Folds each drawing of an image object into the caller's map, held by reference, so the map must
// outlive the visitor. Width and height keep separate maxima, which may come from two different
// placements of the image.
class UsageVisitor final : public ContentVisitor {
 public:
  explicit UsageVisitor(ImageUsageMap& usage) : usage_(usage) {}

  Status on_image(const ImageEvent& event) override {
    if (!event.object_number) return {};
    const Matrix& m = event.ctm;
    // An image fills the unit square of its own space, so the first matrix row is its bottom edge
    // on the page and the second its left edge. Row lengths stay right under rotation: a first row
    // of 0, 200 gives a width of 200 points, where m[0] alone would give 0.
    const double width = displayed_length(m[0], m[1]);
    const double height = displayed_length(m[2], m[3]);
    auto& entry = usage_.try_emplace(*event.object_number, 0.0, 0.0).first->second;
    // A length that is not finite leaves the entry as it was, at first 0, and
    // recompress_target_size ignores a usage that is not positive on both axes.
    if (std::isfinite(width) && width > entry.first) entry.first = width;
    if (std::isfinite(height) && height > entry.second) entry.second = height;
    return {};
  }
  // Inline images, marked content and glyphs are of no interest; forms are entered.
  Status on_inline_image(const InlineImageEvent& event) override { return accept_and_drop(event); }
  void on_glyph(const GlyphEvent&) override {}

 private:
  ImageUsageMap& usage_;
};

std::optional<std::string> first_name(const PDFDocument& doc, const PDFObject& colour_space) {
  const PDFObject& cs = doc.resolve(colour_space);
  if (cs.is_name()) return cs.name_bytes();
  if (cs.is_array() && !cs.array_items().empty()) {
    const PDFObject& head = doc.resolve(cs.array_items()[0]);
    if (head.is_name()) return head.name_bytes();
  }
  return std::nullopt;
}

// Reads N from the profile in the second array item without looking at the family name, so callers
// test for ICCBased first and check the value themselves.
std::optional<double> icc_components(const PDFDocument& doc, const PDFObject& colour_space) {
  const PDFObject& cs = doc.resolve(colour_space);
  if (!cs.is_array() || cs.array_items().size() < 2) return std::nullopt;
  const Dict* profile = doc.resolve(cs.array_items()[1]).entries();
  if (!profile) return std::nullopt;
  return dict_get_number(doc.objects, *profile, "N");
}

// The spaces whose samples decoding gives as they are meant (no tint transform, no Lab);
// the component count, 0 for any other space.
uint64_t faithful_components(const PDFDocument& doc, const PDFObject& colour_space) {
  const std::optional<std::string> name = first_name(doc, colour_space);
  if (!name) return 0;
  // The two forms take different names: device spaces count as bare names, the calibrated and ICC
  // spaces as arrays with parameters. An array holding just DeviceRGB therefore gives 0, and its
  // image is kept.
  const bool array = doc.resolve(colour_space).is_array();
  if (!array) {
    if (*name == "DeviceGray" || *name == "G") return 1;
    if (*name == "DeviceRGB" || *name == "RGB") return 3;
    if (*name == "DeviceCMYK" || *name == "CMYK") return 4;
    return 0;
  }
  if (*name == "CalGray") return 1;
  if (*name == "CalRGB") return 3;
  if (*name == "ICCBased") {
    const std::optional<double> n = icc_components(doc, colour_space);
    // Comparing the double itself refuses a fractional N such as 3.5, which the cast would turn
    // into 3.
    if (n && (*n == 1 || *n == 3 || *n == 4)) return static_cast<uint64_t>(*n);
  }
  return 0;
}

bool is_indexed(const PDFDocument& doc, const PDFObject& colour_space) {
  const std::optional<std::string> name = first_name(doc, colour_space);
  return name && (*name == "Indexed" || *name == "I") && doc.resolve(colour_space).is_array();
}

CompressImageItem unchanged_item(uint32_t number, std::string status, uint64_t w, uint64_t h, uint64_t bytes) {
  return CompressImageItem{number, std::move(status), w, h, w, h, bytes, bytes};
}

EngineError limit_error(std::string_view reason, std::string_view limit, std::string message, bool provided) {
  return job_limit_error(kJob, JobErrorCode::LIMIT_EXCEEDED, reason, message, std::string(limit), provided);
}

}  // namespace

ImageUsageMap measure_image_usage(const PDFDocument& doc, const std::vector<PageEntry>& pages) {
  ImageUsageMap usage;
  UsageVisitor visitor(usage);
  WalkState walk(doc, false);
  for (const PageEntry& page : pages) {
    auto content = page_contents(doc, page.entries);
    // A page with unreadable contents adds nothing. An image that ends up without an entry is
    // limited by max_dimension alone, not by the dpi target.
    if (!content.ok()) continue;
    const std::optional<Dict> resources = page_resources(doc.objects, page.entries);
    // A page whose walk fails only loses what it had not yet drawn.
    (void)walk_content(walk, *content, resources ? &*resources : nullptr, kIdentityMatrix, visitor);
  }
  return usage;
}

// Decides whether the JPEG can have a single component. It looks at the outer family alone, so an
// Indexed space over gray gives false and such an image is written as RGB.
bool is_gray_colour_space(const PDFDocument& doc, const PDFObject& colour_space) {
  const PDFObject& cs = doc.resolve(colour_space);
  auto gray_name = [](const std::string& n) { return n == "DeviceGray" || n == "CalGray" || n == "G"; };
  if (cs.is_name()) return gray_name(cs.name_bytes());
  if (!cs.is_array() || cs.array_items().empty()) return false;
  const PDFObject& head = doc.resolve(cs.array_items()[0]);
  if (!head.is_name()) return false;
  if (gray_name(head.name_bytes())) return true;
  if (head.name_bytes() != "ICCBased") return false;
  const std::optional<double> n = icc_components(doc, cs);
  return n && *n == 1;
}

// The gate before decoding. A replaced image gets a plain device colour space and loses its Decode
// array, so the decoded samples must already carry the colours as shown.
bool image_colours_kept_by_decoding(const PDFDocument& doc, const Dict& image) {
  const PDFObject& cs = dict_get(doc.objects, image, "ColorSpace");
  const bool indexed = is_indexed(doc, cs);
  uint64_t components = 0;
  if (indexed) {
    const Array& items = cs.array_items();
    if (items.size() < 2 || is_indexed(doc, items[1])) return false;
    if (faithful_components(doc, items[1]) == 0) return false;
    // A palette image has one sample per pixel, the index, so its Decode array holds two numbers
    // whatever the base space is.
    components = 1;
  } else {
    components = faithful_components(doc, cs);
    if (components == 0) return false;
  }
  const PDFObject& decode = dict_get(doc.objects, image, "Decode");
  if (decode.is_null()) return true;
  if (!decode.is_array() || decode.array_items().size() != 2 * components) return false;
  std::vector<double> values;
  for (const PDFObject& item : decode.array_items()) {
    const PDFObject& v = doc.resolve(item);
    if (!v.is_number()) return false;
    values.push_back(v.number());
  }
  if (indexed) {
    const std::optional<double> bpc = dict_get_number(doc.objects, image, "BitsPerComponent");
    // Bounds the depth before it becomes an exponent; the negated form also refuses NaN.
    if (!bpc || !(*bpc >= 1 && *bpc <= 16)) return false;
    // The default Decode maps indices to themselves, from 0 to 2^bits - 1: 0 15 for 4 bits, 0 255
    // for 8.
    return values[0] == 0 && values[1] == std::ldexp(1.0, static_cast<int>(*bpc)) - 1;
  }
  // All components must agree. For RGB, 0 1 0 1 0 1 is plain and 1 0 1 0 1 0 is inverted; 0 1 1 0
  // 0 1 clears both flags and the image is kept.
  bool plain = true, inverted = true;
  for (size_t i = 0; i < values.size(); i += 2) {
    plain = plain && values[i] == 0 && values[i + 1] == 1;
    inverted = inverted && values[i] == 1 && values[i + 1] == 0;
  }
  return plain || inverted;
}

// Turns interleaved samples with 1, 3 or 4 components into one or three bytes per pixel. Another
// component count leaves r, g and b at 0, which gives black. Samples missing from a short buffer
// are read as 0.
Bytes to_gray_or_rgb(const DecodedImage& image, bool gray) {
  const uint64_t count = saturating_mul(image.width, image.height);
  const uint64_t comps = image.components;
  const Bytes& src = image.pixels;
  auto sample = [&](uint64_t i) -> uint8_t { return i < src.size() ? src[static_cast<size_t>(i)] : 0; };
  auto clamp = [](double v) -> uint8_t {
    // Rounds half up, then limits to 0..255 before the cast, since converting an out-of-range
    // double to uint8_t is undefined.
    const double r = std::floor(v + 0.5);
    return static_cast<uint8_t>(r < 0 ? 0 : r > 255 ? 255 : r);
  };
  auto cmyk = [](uint8_t c, uint8_t k) -> double {
    const double cf = c / 255.0, kf = k / 255.0;
    // Ink and black combine as c(1 - k) + k, which leaves 255(1 - c)(1 - k) of light. Cyan 128
    // without black gives 127; black 255 gives 0 for any ink.
    return 255.0 * (1.0 - std::min(1.0, cf * (1.0 - kf) + kf));
  };
  Bytes out(static_cast<size_t>(count * (gray ? 1 : 3)));
  for (uint64_t p = 0; p < count; ++p) {
    const uint64_t at = p * comps;
    double r = 0, g = 0, b = 0;
    if (comps == 1) {
      r = g = b = sample(at);
    } else if (comps == 3) {
      r = sample(at);
      g = sample(at + 1);
      b = sample(at + 2);
    } else if (comps == 4) {
      const uint8_t k = sample(at + 3);
      r = clamp(cmyk(sample(at), k));
      g = clamp(cmyk(sample(at + 1), k));
      b = clamp(cmyk(sample(at + 2), k));
    }
    if (gray) {
      out[static_cast<size_t>(p)] = clamp(0.299 * r + 0.587 * g + 0.114 * b);
    } else {
      uint8_t* px = out.data() + p * 3;
      px[0] = clamp(r);
      px[1] = clamp(g);
      px[2] = clamp(b);
    }
  }
  return out;
}

// Averages the source area that each target pixel covers. Windows are worked out once per row and
// once per column; the product of two weights is the covered part of a source pixel.
Bytes downscale_area_average(ByteView pixels, uint64_t width, uint64_t height, uint64_t samples, uint64_t target_width,
                             uint64_t target_height) {
  if (target_width == 0 || target_height == 0 || samples == 0) return {};
  // The same size needs no averaging, but the copy is still filled with zeros to its full length
  // when the input is short.
  if (target_width == width && target_height == height) {
    Bytes copy(static_cast<size_t>(width * height * samples), 0);
    const size_t n = std::min(copy.size(), pixels.size());
    std::copy(pixels.begin(), pixels.begin() + static_cast<ptrdiff_t>(n), copy.begin());
    return copy;
  }
  const double fx = static_cast<double>(width) / static_cast<double>(target_width);
  const double fy = static_cast<double>(height) / static_cast<double>(target_height);
  // One window of source indices and their weights per target row or column.
  struct Window {
    uint64_t first = 0;
    std::vector<double> weights;
  };
  // Target cell i covers the source from i*f to (i+1)*f. Scaling 5 to 2 gives f = 2.5: cell 0
  // takes pixels 0, 1, 2 with weights 1, 1, 0.5 and cell 1 takes 2, 3, 4 with 0.5, 1, 1, so the
  // shared pixel is split between them.
  auto windows = [](uint64_t target, uint64_t source, double f) {
    std::vector<Window> out(static_cast<size_t>(target));
    for (uint64_t i = 0; i < target; ++i) {
      const double a0 = static_cast<double>(i) * f;
      const double a1 = std::min(static_cast<double>(i + 1) * f, static_cast<double>(source));
      const uint64_t lo = static_cast<uint64_t>(std::floor(a0));
      // An exact end belongs to the next cell: with a1 = 2 the last index is 1, since pixel 2
      // would get weight 0. The cap at source - 1 keeps the window inside the image.
      const double top = std::ceil(a1) - 1;
      const uint64_t hi = std::min(top < 0 ? 0 : static_cast<uint64_t>(top), source - 1);
      Window& w = out[static_cast<size_t>(i)];
      w.first = lo;
      for (uint64_t k = lo; k <= hi; ++k) {
        const double kd = static_cast<double>(k);
        w.weights.push_back(std::min(kd + 1, a1) - std::max(a0, kd));
      }
    }
    return out;
  };
  const std::vector<Window> rows = windows(target_height, height, fy);
  const std::vector<Window> cols = windows(target_width, width, fx);
  Bytes out(static_cast<size_t>(target_width * target_height * samples), 0);
  std::vector<double> sums(static_cast<size_t>(samples));
  const size_t available = pixels.size();
  for (uint64_t i = 0; i < target_height; ++i) {
    const Window& row = rows[static_cast<size_t>(i)];
    for (uint64_t j = 0; j < target_width; ++j) {
      const Window& col = cols[static_cast<size_t>(j)];
      std::fill(sums.begin(), sums.end(), 0.0);
      double total = 0;
      for (size_t ky = 0; ky < row.weights.size(); ++ky) {
        const double wy = row.weights[ky];
        if (!(wy > 0)) continue;
        const uint64_t base = (row.first + ky) * width;
        for (size_t kx = 0; kx < col.weights.size(); ++kx) {
          const double wx = col.weights[kx];
          if (!(wx > 0)) continue;
          const double weight = wx * wy;
          const uint64_t at = (base + col.first + kx) * samples;
          for (uint64_t c = 0; c < samples; ++c) {
            const uint64_t idx = at + c;
            const double v = idx < available ? pixels[static_cast<size_t>(idx)] : 0;
            sums[static_cast<size_t>(c)] += v * weight;
          }
          total += weight;
        }
      }
      if (!(total > 0)) continue;
      uint8_t* px = out.data() + (i * target_width + j) * samples;
      for (uint64_t c = 0; c < samples; ++c) {
        // Dividing by the weights really summed, not by fx * fy, keeps rounding errors at the
        // window edges from shifting the brightness.
        const double v = std::floor(sums[static_cast<size_t>(c)] / total + 0.5);
        px[c] = static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
      }
    }
  }
  return out;
}

// Finds one scale factor for both sides, the smallest of 1, the max_dimension factor and the dpi
// factor. For 4000x3000 and a max_dimension of 2000 it is 0.5, giving 2000x1500.
std::pair<uint64_t, uint64_t> recompress_target_size(uint64_t w, uint64_t h, const CompressSettings& settings,
                                                     const std::pair<double, double>* usage) {
  const double wd = static_cast<double>(w), hd = static_cast<double>(h);
  const double longest = std::max(wd, hd);
  double s = 1;
  if (settings.max_dimension < longest) s = std::min(settings.max_dimension / longest, 1.0);
  if (settings.target_dpi && usage && usage->first > 0 && usage->second > 0) {
    const double dpi = *settings.target_dpi;
    // Points / 72 * dpi is the number of pixels needed on an axis. A 4000x3000 image drawn at
    // 288x216 points for 150 dpi needs 600x450, so r is 0.15. The larger ratio wins, so that
    // neither axis falls short of the target.
    const double r = std::max(usage->first / 72 * dpi / wd, usage->second / 72 * dpi / hd);
    if (r > 0) s = std::min(r, s);
  }
  if (!(s < 1)) return {w, h};
  auto side = [&](double v, uint64_t original) {
    // Each side is rounded and limited on its own, so the minimum can change the aspect ratio:
    // 4000x20 at s = 0.5 becomes 2000x16, not 2000x10.
    const double scaled = std::floor(v * s + 0.5);
    uint64_t n = scaled >= static_cast<double>(original) ? original : static_cast<uint64_t>(scaled);
    // The floor of 16 pixels never makes an image larger than it was.
    return std::min(std::max(n, kMinSide), original);
  };
  return {side(wd, w), side(hd, h)};
}

JsonValue image_item_json(const CompressImageItem& item) {
  JsonValue o = JsonValue::object();
  o.append("objectNumber", JsonValue(item.object_number));
  o.append("status", JsonValue(item.status));
  o.append("originalWidth", JsonValue(item.original_width));
  o.append("originalHeight", JsonValue(item.original_height));
  o.append("outputWidth", JsonValue(item.output_width));
  o.append("outputHeight", JsonValue(item.output_height));
  o.append("originalBytes", JsonValue(item.original_bytes));
  o.append("compressedBytes", JsonValue(item.compressed_bytes));
  // The sizes are unsigned, so a negative difference would wrap to a huge number; it is reported
  // as 0.
  o.append("savedBytes",
           JsonValue(item.original_bytes > item.compressed_bytes ? item.original_bytes - item.compressed_bytes : 0));
  return o;
}

JsonValue image_report_json(const ImageRecompressionReport& r) {
  JsonValue o = JsonValue::object();
  o.append("totalImages", JsonValue(r.total_images));
  o.append("recompressedImages", JsonValue(r.recompressed_images));
  o.append("downsampledImages", JsonValue(r.downsampled_images));
  o.append("skippedMaskedImages", JsonValue(r.skipped_masked_images));
  o.append("skippedSmallImages", JsonValue(r.skipped_small_images));
  o.append("keptOriginalImages", JsonValue(r.kept_original_images));
  o.append("originalImageBytes", JsonValue(r.original_image_bytes));
  o.append("compressedImageBytes", JsonValue(r.compressed_image_bytes));
  o.append("savedImageBytes", JsonValue(r.original_image_bytes > r.compressed_image_bytes
                                            ? r.original_image_bytes - r.compressed_image_bytes
                                            : 0));
  JsonValue items = JsonValue::array();
  items.items().reserve(r.items.size());
  for (const CompressImageItem& item : r.items) items.push_back(image_item_json(item));
  o.append("items", std::move(items));
  return o;
}

// Changes the document in place. Drawn sizes are measured and candidate numbers collected before
// the first replacement, so neither the page walk nor the pass over the object table runs while
// objects change.
EngineResult<ImageRecompressionReport> recompress_images(PDFDocument& doc, const CompressSettings& settings,
                                                         const CompressImageLimits& limits,
                                                         const std::vector<PageEntry>& pages, bool provided) {
  const ImageUsageMap usage = measure_image_usage(doc, pages);

  // Candidates and the images that serve as another's mask.
  std::vector<uint32_t> candidates;
  std::set<uint32_t> masks;
  for (const auto& [number, entry] : doc.objects) {
    if (!entry.object.is_stream()) continue;
    const Dict& d = entry.object.stream_value().dict;
    // The raw entry is looked up because the mask's object number is wanted, not its contents. A
    // Mask given as an array of colour keys is no reference and adds nothing here.
    for (std::string_view key : {std::string_view("SMask"), std::string_view("Mask")}) {
      const PDFObject* v = dict_lookup(d, key);
      if (v && v->is_ref() && v->ref().num != 0) masks.insert(v->ref().num);
    }
    const std::optional<std::string> subtype = dict_get_name(doc.objects, d, "Subtype");
    if (subtype && *subtype == "Image") candidates.push_back(number);
  }
  if (candidates.size() > limits.max_images)
    return fail(limit_error("IMAGE_COUNT_LIMIT_EXCEEDED", "maxImages",
                            "This PDF contains " + std::to_string(candidates.size()) +
                                " image objects, exceeding the limit of " + std::to_string(limits.max_images) + ".",
                            provided));

  ImageRecompressionReport report;
  uint64_t total_pixels = 0;
  // Books an image that stays as it is. When the job succeeds, masked, small, kept and
  // recompressed images add up to total_images; downsampled images are a part of the recompressed
  // ones.
  auto keep = [&](CompressImageItem item) {
    if (item.status == "skipped_masked")
      ++report.skipped_masked_images;
    else if (item.status == "skipped_small")
      ++report.skipped_small_images;
    else
      ++report.kept_original_images;
    report.compressed_image_bytes += item.compressed_bytes;
    report.items.push_back(std::move(item));
  };
  for (uint32_t number : candidates) {
    const PDFObject* object = doc.get(number);
    if (!object || !object->is_stream()) continue;
    const StreamObject& stream = object->stream_value();
    const Dict& d = stream.dict;
    const uint64_t original_bytes = stream.data.size();
    ++report.total_images;
    report.original_image_bytes += original_bytes;

    const uint64_t w = dimension(doc, d, "Width");
    const uint64_t h = dimension(doc, d, "Height");
    const PDFObject& image_mask = dict_get(doc.objects, d, "ImageMask");
    const std::optional<double> bpc = dict_get_number(doc.objects, d, "BitsPerComponent");
    const std::optional<double> smask_in_data = dict_get_number(doc.objects, d, "SMaskInData");
    // A JPEG carries no transparency, and an image used as another's mask holds shape, not colour.
    // One-bit images get the same status even when no mask is involved.
    const bool masked = (image_mask.is_bool() && image_mask.bool_value()) ||
                        !dict_get(doc.objects, d, "SMask").is_null() || !dict_get(doc.objects, d, "Mask").is_null() ||
                        (smask_in_data && *smask_in_data > 0) || masks.count(number) != 0 || (bpc && *bpc == 1);
    if (masked) {
      keep(unchanged_item(number, "skipped_masked", w, h, original_bytes));
      continue;
    }
    // Saturating, so huge dimensions run into the pixel limit instead of wrapping round to a small
    // product.
    const uint64_t pixels = saturating_mul(w, h);
    if (w < kMinSide || h < kMinSide || pixels < kMinPixels) {
      keep(unchanged_item(number, "skipped_small", w, h, original_bytes));
      continue;
    }
    if (pixels > limits.max_image_pixels)
      return fail(limit_error("IMAGE_PIXEL_LIMIT_EXCEEDED", "maxImagePixels",
                              "Image object #" + std::to_string(number) + " (" + std::to_string(w) + "x" +
                                  std::to_string(h) + ") exceeds the per-image limit of " +
                                  group_thousands(limits.max_image_pixels) + " pixels.",
                              provided));
    // Images kept below because of their colours count here too; masked and small ones have
    // already left the loop.
    total_pixels = saturating_add(total_pixels, pixels);
    if (total_pixels > limits.max_decoded_pixels)
      return fail(limit_error(
          "IMAGE_TOTAL_PIXEL_LIMIT_EXCEEDED", "maxDecodedPixels",
          "Total decoded image pixels exceed the limit of " + group_thousands(limits.max_decoded_pixels) + " pixels.",
          provided));
    // Colours the decoder only approximates (tint transforms, Lab, unusual Decode arrays)
    // would be stored approximated: such images stay as they are.
    if (!image_colours_kept_by_decoding(doc, d)) {
      keep(unchanged_item(number, "kept_original", w, h, original_bytes));
      continue;
    }

    // These results outlive the inner block; the decoded and converted pixels are released at its
    // end, before the next image is decoded.
    Bytes jpeg;
    uint64_t out_w = 0, out_h = 0;
    bool downsampled = false, gray = false;
    {
      // An image that cannot be decoded is kept and the job goes on, whereas an encoder failure
      // ends the job.
      Result<DecodedImage> decoded = decode_image(doc, *object, 0, limits.max_image_pixels);
      if (!decoded.ok() || decoded->width == 0 || decoded->height == 0) {
        keep(unchanged_item(number, "kept_original", w, h, original_bytes));
        continue;
      }
      DecodedImage image = std::move(decoded).value();
      image.mask.reset();
      gray = is_gray_colour_space(doc, dict_get(doc.objects, d, "ColorSpace")) && image.components == 1;
      const bool matches = gray ? image.colour_model == ColourModel::Gray : image.colour_model == ColourModel::Rgb;
      Bytes converted;
      if (matches) {
        // Pixels already in the wanted layout are moved, not copied. A short buffer is padded with
        // 0 so that scaling and encoding get width * height * samples bytes.
        converted = std::move(image.pixels);
        const size_t need = static_cast<size_t>(image.width * image.height * (gray ? 1 : 3));
        if (converted.size() < need) converted.resize(need, 0);
      } else {
        converted = to_gray_or_rgb(image, gray);
      }
      Bytes().swap(image.pixels);
      const uint64_t samples = gray ? 1 : 3;
      // Works from the decoded size, which need not equal the dictionary's Width and Height. A
      // null usage turns the dpi target off for this image.
      const auto [tw, th] = recompress_target_size(image.width, image.height, settings, [&] {
        auto found = usage.find(number);
        return found == usage.end() ? nullptr : &found->second;
      }());
      if (tw < image.width || th < image.height) {
        converted = downscale_area_average(converted, image.width, image.height, samples, tw, th);
        downsampled = true;
      }
      out_w = tw;
      out_h = th;
      JpegEncodeOptions options;
      options.subsampling = gray ? "4:4:4" : settings.subsampling;
      options.dpi = settings.target_dpi ? *settings.target_dpi : 0;
      options.quality = settings.quality;
      Result<Bytes> encoded = encode_jpeg(out_w, out_h, static_cast<uint32_t>(samples), converted, options);
      if (!encoded.ok()) return fail(job_error_from_failure(kJob, std::string_view(encoded.error()), provided));
      jpeg = std::move(encoded).value();
    }
    // An equal size is no gain, so the original stream stays and loses no quality.
    if (jpeg.size() >= original_bytes) {
      keep(unchanged_item(number, "kept_original", w, h, original_bytes));
      continue;
    }

    // A copy, because d lives inside the object that is overwritten below. Entries neither set nor
    // removed here carry over to the new stream.
    Dict entries = d;
    dict_set(entries, "Type", PDFObject::name("XObject"));
    dict_set(entries, "Subtype", PDFObject::name("Image"));
    dict_set(entries, "Width", PDFObject::integer(static_cast<int64_t>(out_w)));
    dict_set(entries, "Height", PDFObject::integer(static_cast<int64_t>(out_h)));
    dict_set(entries, "ColorSpace", PDFObject::name(gray ? "DeviceGray" : "DeviceRGB"));
    dict_set(entries, "BitsPerComponent", PDFObject::integer(8));
    dict_set(entries, "Filter", PDFObject::name("DCTDecode"));
    // These describe the old encoding: the parameters belonged to the old filter, and the decoded
    // samples already include the effect of Decode. Left in place, an inverting Decode would be
    // applied a second time.
    for (std::string_view key : {"DecodeParms", "DP", "Decode", "D"}) dict_remove(entries, key);
    dict_set(entries, "Length", PDFObject::integer(static_cast<int64_t>(jpeg.size())));
    const uint64_t jpeg_size = jpeg.size();
    CompressImageItem item{
        number,   downsampled ? "downsampled_and_recompressed" : "recompressed", w, h, out_w, out_h, original_bytes,
        jpeg_size};
    report.items.push_back(std::move(item));
    ++report.recompressed_images;
    if (downsampled) ++report.downsampled_images;
    report.compressed_image_bytes += jpeg_size;
    *get_object_mut(doc, number) = PDFObject::stream(std::move(entries), StreamData(std::move(jpeg)));
  }
  return report;
}

}  // namespace tarvik
