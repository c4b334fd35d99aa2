/*
 * Turns one image XObject or inline image into a JPEG or PNG held in memory, together with the
 * facts reported about it. For an XObject the dictionary is first read into Entries; if that and
 * the JPEG header agree, the stream's own JPEG data is handed out, otherwise the pixels are
 * decoded and written as PNG. Pixel limits are checked on declared sizes before decoding, and the
 * XObject path checks the decoded size again. After decoding, a stencil is painted in the fill
 * colour, an image with a mask becomes RGBA and one without becomes RGB. Inline images join at
 * that last stage, without the JPEG shortcut or the mask step.
 */
#include "images/output.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <set>

#include "filters/filters.h"
#include "images/png.h"
#include "jpeg_decode/jpeg_decode.h"
#include "lib/memory_budget.h"
#include "lib/utf8.h"

namespace tarvik {
namespace {

// How far the pixel pre-check follows masks of masks (as the decoder does).
constexpr uint32_t kMaxMaskDepth = 8;

// Scales a fraction to a byte without clamping first, so out-of-range fractions are left to
// byte_rule. 0.5 becomes 127.5, which is stored as 128.
uint8_t unit_byte(double v) { return byte_rule(v * 255); }

double clamp_unit(double v) { return v < 0 ? 0 : v > 1 ? 1 : v; }

// A missing operand reads as 0, so the converters below accept a list of any length. CMYK with no
// operands is therefore white, while RGB and gray are black.
double operand(std::span<const double> ops, size_t i) { return i < ops.size() ? ops[i] : 0; }

// The operands are clamped before the conversion because cmyk_to_rgb takes fractions; rgb_of
// leaves that to unit_byte.
std::array<uint8_t, 3> cmyk_of(std::span<const double> ops) {
  std::array<uint8_t, 3> rgb{};
  cmyk_to_rgb(clamp_unit(operand(ops, 0)), clamp_unit(operand(ops, 1)), clamp_unit(operand(ops, 2)),
              clamp_unit(operand(ops, 3)), rgb.data());
  return rgb;
}

std::array<uint8_t, 3> rgb_of(std::span<const double> ops) {
  return {unit_byte(operand(ops, 0)), unit_byte(operand(ops, 1)), unit_byte(operand(ops, 2))};
}

std::array<uint8_t, 3> gray_of(std::span<const double> ops) {
  const uint8_t g = ops.empty() ? 0 : unit_byte(ops[0]);
  return {g, g, g};
}

// A number truncated toward zero, negative and NaN giving 0, saturating.
uint64_t non_negative(double v) {
  // Written as a negated test so that NaN, which fails every comparison, returns here too instead
  // of reaching the cast.
  if (!(v > 0)) return 0;
  // The literal rounds to 2^64 as a double, the first value that does not fit. Casting it or
  // anything larger would be undefined behaviour.
  if (v >= 18446744073709551615.0) return UINT64_MAX;
  return static_cast<uint64_t>(v);
}

// Width or Height of an image dictionary: truncated, at least 1, 1 when absent.
uint64_t dimension(const PDFDocument& doc, const Dict& d, std::string_view key) {
  const PDFObject& o = dict_get(doc.objects, d, key);
  if (!o.is_number()) return 1;
  const double v = o.number();
  // 0, negative numbers, fractions below 1 and NaN all become 1, so a dimension is never 0.
  if (!(v >= 1)) return 1;
  return non_negative(v);
}

// NaN is settled as 0 before truncate_to_i64 is asked to convert.
int64_t saturating_i64(double v) {
  if (std::isnan(v)) return 0;
  return truncate_to_i64(v);
}

// The text is what the output reports. The component count is compared with the JPEG header for
// passthrough and sets how many Matte entries are read; decode_image is not given it.
struct ColourSpaceText {
  std::string text;
  uint64_t components = 3;
};

// Colour space names are read as UTF-8 with bad bytes replaced, whereas filter names are converted
// from Latin-1. A lone byte E9 therefore becomes U+FFFD here.
std::string name_as_text(const PDFObject& name) { return sanitize_utf8(name.name_bytes()); }

// Goes by the name alone and does not check the rest of the space. Names without a case of their
// own, such as Lab or DeviceN, keep their text and count as 3 components.
ColourSpaceText colour_space_text(const PDFDocument& doc, const PDFObject& entry, bool stencil) {
  if (stencil) return {"ImageMask", 1};
  const PDFObject& cs = doc.resolve(entry);
  // Abbreviations depend on where the name stands: [/I ...] is reported as Indexed with 1
  // component, but a bare /I stays "I" with 3.
  auto by_name = [](const std::string& n, bool in_array) -> ColourSpaceText {
    if (n == "G") return {"DeviceGray", 1};
    if (n == "RGB" || (!in_array && n.empty())) return {"DeviceRGB", 3};
    if (n == "CMYK" || n == "DeviceCMYK") return {"DeviceCMYK", 4};
    if (n == "CalGray" || n == "DeviceGray" || n == "Separation") return {n, 1};
    if (in_array && (n == "I" || n == "Indexed")) return {"Indexed", 1};
    return {n, 3};
  };
  if (cs.is_name()) return by_name(name_as_text(cs), false);
  if (cs.is_array() && !cs.array_items().empty()) {
    const Array& items = cs.array_items();
    const PDFObject& first = doc.resolve(items[0]);
    if (!first.is_name() || first.name_bytes().empty()) return {"DeviceRGB", 3};
    const std::string n = name_as_text(first);
    if (n == "ICCBased" && items.size() >= 2) {
      uint64_t count = 3;
      if (const Dict* e = doc.resolve(items[1]).entries()) {
        std::optional<double> v = dict_get_number(doc.objects, *e, "N");
        // A missing or zero N leaves the count at 3. A negative N becomes 0, which rules out
        // passthrough.
        if (v && *v != 0) count = non_negative(std::trunc(*v));
      }
      return {"ICCBased", count};
    }
    return by_name(n, true);
  }
  return {"DeviceRGB", 3};
}

// The filter names: a name, or an array's elements that are non-empty names.
std::vector<std::string> filter_list(const PDFDocument& doc, const Dict& d) {
  const PDFObject* entry = dict_lookup(d, "Filter");
  // F is consulted when Filter is absent or resolves to null, not when Filter has some other
  // unusable value.
  if (!entry || doc.resolve(*entry).is_null()) entry = dict_lookup(d, "F");
  const PDFObject& filter = entry ? doc.resolve(*entry) : NULL_PDF_OBJECT;
  std::vector<std::string> out;
  if (filter.is_name()) {
    out.push_back(latin1_to_utf8(filter.name_bytes()));
  } else if (filter.is_array()) {
    for (const PDFObject& e : filter.array_items()) {
      const PDFObject& f = doc.resolve(e);
      if (f.is_name() && !f.name_bytes().empty()) out.push_back(latin1_to_utf8(f.name_bytes()));
    }
  }
  return out;
}

// Decode is absent, or every pair of its 2n entries is exactly 0 and 1.
bool default_decode(const PDFDocument& doc, const PDFObject& decode, uint64_t n) {
  if (!decode.is_array()) return true;
  const Array& items = decode.array_items();
  // A wrong number of entries is treated as not default, even if the pairs present are 0 and 1.
  // The caller has already narrowed n to 1 or 3.
  if (items.size() != 2 * n) return false;
  for (size_t i = 0; i < items.size(); ++i) {
    const PDFObject& v = doc.resolve(items[i]);
    // Values are compared as numbers, so the integer 1 and the real 1.0 both match.
    if (!v.is_number() || v.number() != (i % 2 == 0 ? 0 : 1)) return false;
  }
  return true;
}

// The image dictionary digested once for the later steps. The two pointers borrow objects found
// through the document, so this must not outlive it or be kept while its objects change.
struct Entries {
  uint64_t width = 1, height = 1;
  bool stencil = false;
  int64_t bpc = 8;
  std::vector<std::string> filters;
  std::string filter_text;
  ColourSpaceText colour;
  const PDFObject* smask = nullptr;  // a stream, or null
  const PDFObject* mask = nullptr;   // the Mask entry resolved (stream, array or other)
};

Entries read_entries(const PDFDocument& doc, const Dict& d) {
  Entries e;
  e.width = dimension(doc, d, "Width");
  e.height = dimension(doc, d, "Height");
  const PDFObject& im = dict_get(doc.objects, d, "ImageMask");
  e.stencil = im.is_bool() && im.bool_value();
  const PDFObject& bpc = dict_get(doc.objects, d, "BitsPerComponent");
  e.bpc = bpc.is_number() ? saturating_i64(bpc.number()) : 0;
  // An explicit 0 is handled like a missing entry: 1 bit for a stencil, 8 for other images.
  if (e.bpc == 0) e.bpc = e.stencil ? 1 : 8;
  e.filters = filter_list(doc, d);
  // Filters are undone in list order, so the last one names the image coding itself:
  // [/ASCII85Decode /DCTDecode] reports DCTDecode.
  e.filter_text = e.filters.empty() ? "Raw" : e.filters.back();
  e.colour = colour_space_text(doc, dict_get(doc.objects, d, "ColorSpace"), e.stencil);
  const PDFObject& smask = dict_get(doc.objects, d, "SMask");
  if (smask.is_stream()) e.smask = &smask;
  // Set on every read, whatever the entry holds, which is why passthrough_candidate can
  // dereference it without a null test.
  e.mask = &dict_get(doc.objects, d, "Mask");
  return e;
}

// Decides from the dictionary alone, before any data is touched. Each test rejects a case where
// the JPEG's own samples would not be the finished picture or could not be described by the
// reported fields, such as masks, a remapping Decode or CMYK.
bool passthrough_candidate(const PDFDocument& doc, const Dict& d, const Entries& e) {
  if (e.mask->is_stream() || e.mask->is_array() || e.smask) return false;
  if (e.bpc != 8 || e.stencil) return false;
  // A value above 0 says that the image data carries its own mask, so the colours alone would not
  // be enough.
  std::optional<double> in_data = dict_get_number(doc.objects, d, "SMaskInData");
  if (in_data && *in_data > 0) return false;
  const std::string& cs = e.colour.text;
  const bool colour_ok = cs == "CalRGB" || cs == "CalGray" || cs == "DeviceRGB" || cs == "DeviceGray" ||
                         (cs == "ICCBased" && (e.colour.components == 1 || e.colour.components == 3));
  if (!colour_ok || e.filters.empty()) return false;
  // DCT has to come last, because then undoing the filters before it leaves plain JPEG data to
  // hand out.
  if (e.filters.back() != "DCT" && e.filters.back() != "DCTDecode") return false;
  return default_decode(doc, dict_get(doc.objects, d, "Decode"), e.colour.components);
}

// The image's own JPEG data, when it decodes and agrees with the dictionary.
std::optional<Bytes> passthrough_bytes(const PDFDocument& doc, const PDFObject& image, const Entries& e) {
  auto data = decoded_stream_data(doc, image);
  // An empty result here is no failure of the image: the caller goes on to the decoding path,
  // which reports its own errors.
  if (!data.ok()) return std::nullopt;
  const Bytes& jpeg = *data;
  // FF D8 is the marker that starts a JPEG.
  if (jpeg.size() < 4 || jpeg[0] != 0xFF || jpeg[1] != 0xD8) return std::nullopt;
  {
    JpegOptions check;
    check.samples = false;  // only whether it decodes
    // A frame larger than the dictionary's size cannot pass, so it need not be decoded.
    check.max_pixels = saturating_mul(e.width, e.height);
    auto decoded = decode_jpeg(jpeg, check);
    if (!decoded.ok()) return std::nullopt;
    // The caller reports the dictionary's width and height with these bytes, so they must match
    // the frame. A header of 16x8 under Width 15 goes to the decoder instead.
    if (decoded->width != e.width || decoded->height != e.height || decoded->num_components != e.colour.components)
      return std::nullopt;
  }
  return std::move(data).value();
}

// The mask streams below an image, level by level as the decoder follows them (the
// SMask when there is one, else the Mask stream), at most kMaxMaskDepth levels down; at
// each level the larger of the two streams' pixel counts is checked.
std::optional<ImageFailure> mask_pixel_check(const PDFDocument& doc, const Dict& image, uint64_t max_pixels) {
  const Dict* level = &image;
  // Streams already followed, so that a mask leading back to an earlier one ends the walk.
  std::set<const PDFObject*> seen;
  for (uint32_t depth = 0; level && depth < kMaxMaskDepth; ++depth) {
    const PDFObject& smask = dict_get(doc.objects, *level, "SMask");
    const PDFObject& mask = dict_get(doc.objects, *level, "Mask");
    uint64_t count = 0;
    // Both streams are measured although one at most is followed. With an SMask of 10x10 and a
    // Mask of 30x5 the count is 150, not 100.
    for (const PDFObject* m : {&smask, &mask}) {
      if (!m->is_stream()) continue;
      const Dict& md = m->stream_value().dict;
      count = std::max(count, saturating_mul(dimension(doc, md, "Width"), dimension(doc, md, "Height")));
    }
    if (count > max_pixels) return pixel_limit_error(max_pixels, "Image mask", count);
    const PDFObject* next = smask.is_stream() ? &smask : mask.is_stream() ? &mask : nullptr;
    // insert reports false for a stream seen before; the null level then ends the loop, as does a
    // level without mask streams.
    level = next && seen.insert(next).second ? &next->stream_value().dict : nullptr;
  }
  return std::nullopt;
}

// The colour that the samples were blended with beforehand, as fractions of 255. While present is
// false, compose_rgba leaves the colours alone.
struct Matte {
  bool present = false;
  double value[3] = {0, 0, 0};
};

Matte read_matte(const PDFDocument& doc, const Entries& e) {
  Matte m;
  if (!e.smask) return m;
  const PDFObject& matte = dict_get(doc.objects, e.smask->stream_value().dict, "Matte");
  const size_t n = e.colour.components == 1 ? 1 : 3;
  // A short array means no matte at all; entries beyond the first n are ignored.
  if (!matte.is_array() || matte.array_items().size() < n) return m;
  for (size_t i = 0; i < n; ++i) {
    const PDFObject& v = doc.resolve(matte.array_items()[i]);
    // Values already stored do no harm on this return, since present is still false.
    if (!v.is_number() || !std::isfinite(v.number())) return m;
    m.value[i] = v.number();
  }
  // A gray matte is repeated because compose_rgba applies it after the pixel has become RGB.
  if (n == 1) m.value[1] = m.value[2] = m.value[0];
  m.present = true;
  return m;
}

// One pixel of to_rgb: gray repeated, CMYK converted, else the first three samples; a
// sample past the data counts as 0.
struct RgbSource {
  // A borrowed view: the sample buffer must stay alive for as long as this source is used.
  ByteView samples;
  uint64_t components;
  bool cmyk;

  // The CMYK choice is made once for the whole image. Four components under another model are not
  // converted; their first three are taken as RGB.
  RgbSource(ByteView s, uint64_t c, ColourModel model)
      : samples(s), components(c), cmyk(c >= 4 && model == ColourModel::Cmyk) {}

  // Writes three bytes at dst. A pixel wholly inside the data takes the direct path, and the
  // checked reads further down serve truncated data.
  void pixel(uint64_t p, uint8_t* dst) const {
    const uint64_t base = p * components;
    if (base + components <= samples.size()) {
      const uint8_t* s = samples.data() + base;
      if (components <= 2) {
        dst[0] = dst[1] = dst[2] = s[0];
      } else if (cmyk) {
        cmyk_to_rgb(s[0] / 255.0, s[1] / 255.0, s[2] / 255.0, s[3] / 255.0, dst);
      } else {
        dst[0] = s[0];
        dst[1] = s[1];
        dst[2] = s[2];
      }
      return;
    }
    // The check is made per sample, so a cut pixel keeps what it has. With 5 bytes of RGB, pixel 1
    // starts at 3, reads samples 3 and 4 and gets 0 for blue. A CMYK pixel wholly past the data
    // has no ink and comes out white.
    auto at = [&](uint64_t i) -> uint8_t { return i < samples.size() ? samples[static_cast<size_t>(i)] : 0; };
    if (components <= 2) {
      dst[0] = dst[1] = dst[2] = at(base);
    } else if (cmyk) {
      cmyk_to_rgb(at(base) / 255.0, at(base + 1) / 255.0, at(base + 2) / 255.0, at(base + 3) / 255.0, dst);
    } else {
      dst[0] = at(base);
      dst[1] = at(base + 1);
      dst[2] = at(base + 2);
    }
  }
};

// The RGB PNG of to_rgb, converted straight into the image data.
Bytes rgb_png(ByteView samples, uint64_t width, uint64_t height, uint64_t components, ColourModel model) {
  const RgbSource source(samples, components, model);
  PngWriter png(width, height, 3);
  for (uint64_t y = 0; y < height; ++y) {
    uint8_t* row = png.next_row();
    // Samples that are already RGB are copied a row at a time, provided the whole row is present.
    // A truncated row goes pixel by pixel, where missing samples become 0.
    if (components == 3 && !source.cmyk && (y + 1) * width * 3 <= samples.size()) {
      std::memcpy(row, samples.data() + y * width * 3, static_cast<size_t>(width * 3));
      continue;
    }
    for (uint64_t x = 0; x < width; ++x) source.pixel(y * width + x, row + x * 3);
  }
  return png.finish();
}

// The RGBA PNG of an image and its mask.
Bytes compose_rgba(const DecodedImage& image, const Matte& matte) {
  // The caller must have checked that the image has a mask.
  const DecodedImage& mask = *image.mask;
  const uint64_t W = image.width, H = image.height, w = mask.width, h = mask.height;
  // At least 1, so that the sample index still advances. The first component of each mask pixel is
  // the one used.
  const uint64_t c = std::max<uint64_t>(mask.components, 1);
  const RgbSource source(image.pixels, image.components, image.colour_model);
  PngWriter png(W, H, 4);
  // Nearest mask sample at each pixel centre.
  auto map = [](uint64_t i, uint64_t big, uint64_t small) -> uint64_t {
    // Equal sizes need no scaling. Otherwise, with an image 4 wide and a mask 2 wide, x = 1 gives
    // floor(1.5 / 4 * 2) = 0 and x = 2 gives floor(2.5 / 4 * 2) = 1.
    if (small == big) return i;
    if (small == 0) return 0;
    const double f = std::floor((double(i) + 0.5) / double(big) * double(small));
    const uint64_t v = f > 0 ? static_cast<uint64_t>(f) : 0;
    // Keeps the index inside the mask should the floating-point product round up to its size.
    return std::min(v, small - 1);
  };
  // The column mapping is the same for every row, so it is worked out once.
  std::vector<uint64_t> columns(static_cast<size_t>(W));
  for (uint64_t x = 0; x < W; ++x) columns[x] = map(x, W, w);
  for (uint64_t y = 0; y < H; ++y) {
    const uint64_t my = map(y, H, h);
    uint8_t* row = png.next_row();
    for (uint64_t x = 0; x < W; ++x) {
      const uint64_t at = c * (my * w + columns[x]);
      // A sample past the mask data reads as 0, which means opaque for a stencil mask but fully
      // transparent for a soft mask.
      const uint8_t s = at < mask.pixels.size() ? mask.pixels[static_cast<size_t>(at)] : 0;
      double alpha = 255;
      if (mask.is_mask) {
        if (s != 0) continue;  // stays 0, 0, 0, 0
      } else {
        alpha = std::floor(alpha * s / 255 + 0.5);
      }
      // Skipping leaves the four bytes as next_row supplied them, which this code counts on being
      // 0. It also keeps the division by a below away from zero.
      if (alpha <= 0) continue;
      uint8_t* px = row + x * 4;
      source.pixel(y * W + x, px);
      // At full alpha the formula would give the colour back unchanged, so it is skipped.
      if (matte.present && alpha < 255) {
        const double a = alpha / 255;
        // Takes the matte's share out and scales the rest back up, which can leave the byte range.
        // With a matte of 0.5 and alpha 128, a sample of 255 gives (255 - 63.5) / 0.502 = 381.5,
        // stored as 255.
        for (int k = 0; k < 3; ++k) px[k] = byte_rule((px[k] - 255 * matte.value[k] * (1 - a)) / a);
      }
      px[3] = static_cast<uint8_t>(alpha);
    }
  }
  return png.finish();
}

}  // namespace

std::string group_thousands(uint64_t value) {
  const std::string digits = std::to_string(value);
  std::string out;
  for (size_t i = 0; i < digits.size(); ++i) {
    // A comma goes before a digit when the digits left, itself included, are a multiple of three.
    // 1234567 gets them at i = 1 and i = 4; testing i keeps 999 from starting with one.
    if (i && (digits.size() - i) % 3 == 0) out.push_back(',');
    out.push_back(digits[i]);
  }
  return out;
}

ImageFailure pixel_limit_error(uint64_t max_image_pixels, std::string_view label, uint64_t pixel_count,
                               std::optional<std::pair<uint64_t, uint64_t>> size) {
  std::string message(label);
  // When a size is given, pixel_count does not appear in the message.
  if (size)
    message += " (" + std::to_string(size->first) + "x" + std::to_string(size->second) + ")";
  else
    message += " (" + group_thousands(pixel_count) + " pixels)";
  message += " exceeds the per-image limit of " + group_thousands(max_image_pixels) + " pixels.";
  return ImageFailure::image(JobErrorCode::LIMIT_EXCEEDED, "IMAGE_PIXEL_LIMIT_EXCEEDED", std::move(message),
                             "maxImagePixels");
}

// Counts other than 1 and 4, including 0 and 2, are taken as RGB with the missing operands read as
// 0.
std::array<uint8_t, 3> components_to_rgb(uint64_t n, std::span<const double> operands) {
  if (n == 1) return gray_of(operands);
  if (n == 4) return cmyk_of(operands);
  return rgb_of(operands);
}

std::vector<double> palette_components(uint64_t index, uint64_t b, ByteView lookup) {
  std::vector<double> out(static_cast<size_t>(b), 0);
  for (uint64_t i = 0; i < b; ++i) {
    // index x b + i, without wrapping.
    if (index > (UINT64_MAX - i) / std::max<uint64_t>(b, 1)) break;
    const uint64_t at = index * b + i;
    // Entries start out as 0 and stay so past the end of the lookup. Index 1 with b = 3 reads
    // bytes 3, 4 and 5.
    if (at < lookup.size()) out[i] = lookup[static_cast<size_t>(at)] / 255.0;
  }
  return out;
}

// An Indexed or ICCBased array settles the colour from its own contents. Any other space falls
// through to the name and the number of operands, and that part reads fill.colour, not
// fill.values.
Rgba stencil_fill_rgba(const PDFDocument& doc, const ImageFill& fill) {
  const uint8_t alpha = unit_byte(fill.alpha);
  std::span<const double> ops = fill.values ? *fill.values : fill.colour;
  if (fill.colour_space_object) {
    const PDFObject& cs = doc.resolve(*fill.colour_space_object);
    const PDFObject& first =
        cs.is_array() && !cs.array_items().empty() ? doc.resolve(cs.array_items()[0]) : NULL_PDF_OBJECT;
    if (first.is_name()) {
      // A name in first implies that cs is a non-empty array, so reading its items is valid from
      // here on.
      const Array& items = cs.array_items();
      const std::string& name = first.name_bytes();
      // All four elements are needed, as the lookup is the fourth. A shorter array falls through
      // to the choice by name.
      if ((name == "Indexed" || name == "I") && items.size() >= 4) {
        const PDFObject& base = doc.resolve(items[1]);
        // A base space given as anything but a name counts as 3 components.
        const uint64_t b =
            base.is_name() ? model_components(colour_model_of_name(latin1_to_utf8(base.name_bytes()))) : 3;
        Bytes lookup;
        const PDFObject& table = doc.resolve(items[3]);
        if (table.is_string()) {
          lookup.assign(table.string_bytes().begin(), table.string_bytes().end());
        } else if (table.is_stream()) {
          auto data = decoded_stream_data(doc, table);
          // If the stream does not decode, the lookup stays empty and every component reads as 0.
          if (data.ok()) lookup = std::move(data).value();
        }
        // Truncated toward zero with negatives raised to 0: 2.9 selects entry 2 and -3 selects
        // entry 0.
        const uint64_t index = ops.empty() ? 0 : non_negative(std::trunc(ops[0]));
        const std::vector<double> colour = palette_components(index, b, lookup);
        const auto rgb = components_to_rgb(b, colour);
        return {rgb[0], rgb[1], rgb[2], alpha};
      }
      if (name == "ICCBased") {
        uint64_t n = 3;
        if (items.size() >= 2) {
          if (const Dict* e = doc.resolve(items[1]).entries()) {
            if (std::optional<double> v = dict_get_number(doc.objects, *e, "N")) n = non_negative(std::trunc(*v));
          }
        }
        const auto rgb = components_to_rgb(n, ops);
        return {rgb[0], rgb[1], rgb[2], alpha};
      }
    }
  }
  const std::string_view name = fill.colour_space;
  const std::span<const double> k = fill.colour;
  std::array<uint8_t, 3> rgb;
  // The order matters: three operands mean RGB even under a CMYK or gray name, and an RGB name
  // wins even with four operands. One operand under an unknown name ends up as gray.
  if (name == "RGB" || name == "DeviceRGB" || name == "CalRGB" || k.size() == 3)
    rgb = rgb_of(k);
  else if (name == "CMYK" || name == "DeviceCMYK" || k.size() == 4)
    rgb = cmyk_of(k);
  else
    rgb = gray_of(k);
  return {rgb[0], rgb[1], rgb[2], alpha};
}

Bytes paint_stencil_png(ByteView samples, uint64_t width, uint64_t height, const Rgba& rgba) {
  PngWriter png(width, height, 4);
  // The samples that can be used, one byte per pixel: surplus data is ignored and missing data
  // shortens the painting.
  const uint64_t known = std::min<uint64_t>(width * height, samples.size());
  // Stops at the first row without samples. Rows not requested here are left to finish() and have
  // to come out transparent.
  for (uint64_t y = 0; y < height && y * width < known; ++y) {
    uint8_t* row = png.next_row();
    // The last row with data may be partial: with a width of 4 and 6 known samples, row 1 paints
    // at most 2 pixels.
    const uint64_t end = std::min<uint64_t>(width, known - y * width);
    const uint8_t* in = samples.data() + y * width;
    for (uint64_t x = 0; x < end; ++x)
      if (in[x] == 0) std::copy(rgba.begin(), rgba.end(), row + x * 4);
  }
  return png.finish();
}

Bytes to_rgb(ByteView samples, uint64_t width, uint64_t height, uint64_t components, ColourModel model) {
  const RgbSource source(samples, components, model);
  // Plain products size the buffer, so the caller has to keep width and height within bounds.
  const uint64_t n = width * height;
  Bytes out(static_cast<size_t>(n * 3), 0);
  for (uint64_t p = 0; p < n; ++p) source.pixel(p, out.data() + p * 3);
  return out;
}

// The order of steps is part of the result: passthrough first, then the limits on declared sizes,
// and decoding last. A failed passthrough attempt is not reported; it just leads on to decoding.
ImageResult<ImageOutput> xobject_image_output(const PDFDocument& doc, uint64_t max_image_pixels,
                                              const PDFObject& image_object, const ImageFill& fill) {
  const PDFObject& image = doc.resolve(image_object);
  if (!image.is_stream()) return fail(ImageFailure::engine_failure("The object is not a stream."));
  const Dict& d = image.stream_value().dict;
  const Entries e = read_entries(doc, d);
  // Saturating, so that huge declared sizes cannot wrap to a small count and pass the limit.
  const uint64_t declared = saturating_mul(e.width, e.height);

  if (passthrough_candidate(doc, d, e)) {
    if (std::optional<Bytes> jpeg = passthrough_bytes(doc, image, e)) {
      // Checked inside the passthrough branch, so a usable JPEG over the limit is refused with its
      // size, as "(16x8)"; the check below names a pixel count instead.
      if (declared > max_image_pixels)
        return fail(pixel_limit_error(max_image_pixels, "Embedded image", declared, std::pair{e.width, e.height}));
      ImageOutput out;
      out.colour_space = e.colour.text;
      // The full name is reported even when the dictionary says DCT.
      out.filter = "DCTDecode";
      out.bytes = std::move(*jpeg);
      out.format = "jpeg";
      out.width = e.width;
      out.height = e.height;
      out.bits_per_component = 8;
      out.pixel_count = declared;
      out.passthrough = true;
      return out;
    }
  }

  // Has to come before decode_image, so that an image declared too large is refused without being
  // decoded.
  if (declared > max_image_pixels) return fail(pixel_limit_error(max_image_pixels, "Embedded image", declared));
  if (auto failure = mask_pixel_check(doc, d, max_image_pixels)) return fail(std::move(*failure));

  auto decoded_result = decode_image(doc, image, 0, max_image_pixels);
  if (!decoded_result.ok()) return fail(ImageFailure::engine_failure(std::move(decoded_result).error()));
  DecodedImage decoded = std::move(decoded_result).value();
  const uint64_t pixels = saturating_mul(decoded.width, decoded.height);
  // The decoder's size can differ from the declared one, and the PNG is built from the decoded
  // size, so the limit is applied again.
  if (pixels > max_image_pixels)
    return fail(
        pixel_limit_error(max_image_pixels, "Embedded image", pixels, std::pair{decoded.width, decoded.height}));

  ImageOutput out;
  out.colour_space = e.colour.text;
  out.filter = e.filter_text;
  out.format = "png";
  out.width = decoded.width;
  out.height = decoded.height;
  out.bits_per_component = e.bpc;
  out.pixel_count = pixels;
  if (e.stencil) {
    out.colour_space = "ImageMask";
    out.bytes = paint_stencil_png(decoded.pixels, decoded.width, decoded.height, stencil_fill_rgba(doc, fill));
    out.bits_per_component = 1;
    out.has_alpha = out.masked = true;
  } else if (!decoded.mask) {
    out.bytes = rgb_png(decoded.pixels, decoded.width, decoded.height, decoded.components, decoded.colour_model);
  } else {
    out.bytes = compose_rgba(decoded, read_matte(doc, e));
    // Mask pixels count toward the total too: a 4x1 image with a 2x1 mask counts 6.
    out.pixel_count = saturating_mul(decoded.mask->width, decoded.mask->height) + pixels;
    out.has_alpha = out.masked = true;
  }
  return out;
}

ImageResult<ImageOutput> inline_image_output(const PDFDocument& doc, uint64_t max_image_pixels,
                                             const OperandDict& params, ByteView data, const Dict* colour_spaces,
                                             const ImageFill& fill) {
  const ContentOperand* im = inline_image_entry(params, "IM", "ImageMask");
  const bool stencil = im && im->kind == OperandKind::Bool && im->boolean;
  const int64_t w = inline_dimension(inline_image_entry(params, "W", "Width"));
  const int64_t h = inline_dimension(inline_image_entry(params, "H", "Height"));
  // Tested while still signed, before the conversion below would turn a negative size into a huge
  // one. A W of 2147483648 arrives here as negative.
  if (w < 1 || h < 1)
    return fail(
        ImageFailure::image(JobErrorCode::DAMAGED, "IMAGE_DECODE_FAILED", "Inline image has invalid dimensions."));
  const uint64_t W = static_cast<uint64_t>(w), H = static_cast<uint64_t>(h);
  // Refused before the data is decoded.
  if (W * H > max_image_pixels)
    return fail(ImageFailure::image(JobErrorCode::LIMIT_EXCEEDED, "IMAGE_PIXEL_LIMIT_EXCEEDED",
                                    "Inline image (" + std::to_string(W) + "x" + std::to_string(H) +
                                        ") exceeds the per-image limit of " + group_thousands(max_image_pixels) +
                                        " pixels.",
                                    "maxImagePixels"));
  auto decoded_result = decode_inline_image(doc, params, data, colour_spaces);
  if (!decoded_result.ok()) {
    std::string text = std::move(decoded_result).error();
    // The prefix is cut off so that the message holds just the reason, for example "inline image
    // filter CCITTFaxDecode".
    if (text.size() > 15 && text.compare(0, kRefusalPrefix.size(), kRefusalPrefix) == 0)
      text.erase(0, kRefusalPrefix.size());
    return fail(ImageFailure::image(JobErrorCode::UNSUPPORTED, "IMAGE_DECODE_FAILED", std::move(text)));
  }
  DecodedInlineImage decoded = std::move(decoded_result).value();

  // Stands when there is no filter, or when the last array element is not a name, as in [/AHx 5].
  std::string filter = "Inline";
  if (const ContentOperand* f = inline_image_entry(params, "F", "Filter")) {
    if (f->is_name())
      filter = latin1_to_utf8(f->bytes);
    else if (f->is_array() && !f->array.empty() && f->array.back().is_name())
      filter = latin1_to_utf8(f->array.back().bytes);
  }
  ImageOutput out;
  out.filter = std::move(filter);
  out.format = "png";
  out.width = W;
  out.height = H;
  out.pixel_count = W * H;
  if (stencil) {
    out.colour_space = "ImageMask";
    out.bytes = paint_stencil_png(decoded.samples, W, H, stencil_fill_rgba(doc, fill));
    out.bits_per_component = 1;
    out.has_alpha = out.masked = true;
    return out;
  }
  // Named after the model of the decoded samples, not after the text of the CS entry as for an
  // XObject.
  out.colour_space = decoded.colour_model == ColourModel::Gray   ? "DeviceGray"
                     : decoded.colour_model == ColourModel::Cmyk ? "DeviceCMYK"
                                                                 : "DeviceRGB";
  // Reports the depth written in the image, so BPC 4 gives 4 although the PNG holds 8-bit samples.
  int64_t bpc = 8;
  if (const ContentOperand* b = inline_image_entry(params, "BPC", "BitsPerComponent"); b && b->is_num())
    bpc = saturating_i64(b->num);
  out.bits_per_component = bpc;
  out.bytes = rgb_png(decoded.samples, W, H, decoded.components, decoded.colour_model);
  return out;
}

}  // namespace tarvik
