/*
 * Makes a copy of a PDF image in which the samples under the given marks are overwritten.
 * blank_image obtains raw samples in one of two ways: image codecs go through the image module,
 * which reports size and depth, while other data is unpacked by its stream filters and sized from
 * the dictionary. It then maps sample positions to device space, lets blank_samples overwrite the
 * buffer in place, and builds a new unfiltered stream whose dictionary fits the raw samples.
 * Anything it cannot measure exactly is turned down before a sample is touched.
 */
#include "redaction/image_blank.h"

#include <algorithm>
#include <cmath>
#include <string_view>

#include "content_lexer/content_walker.h"
#include "filters/filters.h"
#include "images/images.h"
#include "redaction/rewrite.h"

namespace tarvik::redaction {
namespace {

// Upper limit on width times height. It is handed to the codec decoder and checked directly for
// other images, so buffer sizes stay bounded.
constexpr uint64_t kMaxBlankPixels = 64000000;

CodedFailure refusal(std::string message) { return CodedFailure(FailureCode::Unsupported, std::move(message)); }

// The image module's refusals carry their kind in front.
CodedFailure from_image_failure(const std::string& message) {
  // A message with this prefix becomes Unsupported with the prefix cut off; any other message
  // becomes Damaged, which tells the caller to drop the whole image instead of refusing.
  static constexpr std::string_view kPrefix = "PDF_UNSUPPORTED:";
  if (message.rfind(kPrefix, 0) == 0) return refusal(message.substr(kPrefix.size()));
  return CodedFailure(FailureCode::Damaged, message);
}

// Filters are listed in decoding order, so the last one produces the samples and decides whether
// an image codec is involved. For [/ASCII85Decode /DCTDecode] the result is DCTDecode. A missing
// filter, an empty array or a last item that is not a name gives none.
std::optional<std::string> last_filter(const PDFDocument& doc, const Dict& dict) {
  const PDFObject& filter = dict_get(doc.objects, dict, "Filter");
  if (filter.is_name()) return filter.name_bytes();
  if (filter.is_array() && !filter.array_items().empty()) {
    const PDFObject& last = doc.resolve(filter.array_items().back());
    if (last.is_name()) return last.name_bytes();
  }
  return std::nullopt;
}

// Components of an image's colour space; none when unknown.
std::optional<uint32_t> colour_components(const PDFDocument& doc, const PDFObject& space_entry) {
  const PDFObject& space = doc.resolve(space_entry);
  if (space.is_name()) {
    std::string name = space.name_bytes();
    if (auto n = device_colour_components(name)) return n;
    return std::nullopt;
  }
  if (!space.is_array() || space.array_items().empty()) return std::nullopt;
  const Array& items = space.array_items();
  const PDFObject& family = doc.resolve(items[0]);
  if (!family.is_name()) return std::nullopt;
  std::string name = family.name_bytes();
  // An Indexed sample is a single palette index whatever the base space is, and Separation has one
  // tint, so both count as one component.
  if (name == "Indexed" || name == "I" || name == "Separation") return 1;
  if (name == "CalGray") return 1;
  if (name == "CalRGB" || name == "Lab") return 3;
  // DeviceN has one component for each colorant name, so [/DeviceN [/Cyan /Spot] ...] gives 2.
  if (name == "DeviceN" && items.size() > 1) {
    const PDFObject& names = doc.resolve(items[1]);
    if (names.is_array() && !names.array_items().empty() && names.array_items().size() <= 32)
      return static_cast<uint32_t>(names.array_items().size());
    return std::nullopt;
  }
  if (name == "ICCBased" && items.size() > 1) {
    const PDFObject& profile = doc.resolve(items[1]);
    if (!profile.is_stream()) return std::nullopt;
    auto n = dict_get_number(doc.objects, *profile.entries(), "N");
    // An ICC profile stream counts only with N of 1, 3 or 4. Any other value leaves the pixel size
    // unknown, and blank_image then refuses.
    if (n && (*n == 1 || *n == 3 || *n == 4)) return static_cast<uint32_t>(*n);
    return std::nullopt;
  }
  if (auto n = device_colour_components(name)) return n;
  return std::nullopt;
}

// True when the first Decode pair is exactly [1 0]. A 1-bit sample of 1 then decodes to 0, so
// blanking has to set bits to reach the value that cleared bits give by default.
bool decode_inverted(const PDFDocument& doc, const Dict& dict) {
  const PDFObject& decode = dict_get(doc.objects, dict, "Decode");
  if (!decode.is_array() || decode.array_items().size() < 2) return false;
  const PDFObject& a = doc.resolve(decode.array_items()[0]);
  const PDFObject& b = doc.resolve(decode.array_items()[1]);
  return a.is_number() && b.is_number() && a.number() == 1 && b.number() == 0;
}

// Device-space bounding box of a rectangle given in sample coordinates. Under rotation or skew it
// is larger than the true shape, so the tests built on it lean towards blanking more.
Rect device_square(const Matrix& m, double x0, double y0, double x1, double y1) {
  return transform_rect_bounds(Rect{x0, y0, x1, y1}, m);
}

}  // namespace

// The buffer must already hold height full rows, since nothing here checks its size. set_bits has
// an effect only on the bit-by-bit path; the whole-byte path writes zeros.
void blank_samples(Bytes& samples, uint64_t width, uint64_t height, uint32_t components, uint32_t bits,
                   const Matrix& sample_to_device, const std::vector<Rect>& marks, bool set_bits) {
  uint64_t row_bits = width * components * bits;
  // Rows start on byte boundaries: 10 pixels of one 1-bit component take 10 bits, so 2 bytes.
  uint64_t row_bytes = (row_bits + 7) / 8;
  auto inverse = inverse_matrix(sample_to_device);
  if (!inverse || width == 0 || height == 0) return;
  const Matrix& m = sample_to_device;
  bool axis = m[1] == 0 && m[2] == 0;
  bool whole_bytes = bits % 8 == 0;
  for (const Rect& mark : marks) {
    Rect s = transform_rect_bounds(mark, *inverse);
    // Marks that miss the image are skipped before the conversions to unsigned. The ranges below
    // are then clamped to the image and rounded outwards: s.x0 = 2.3 and s.x1 = 5.1 give columns 2
    // up to but not including 6.
    if (!(s.x1 > 0) || !(s.y1 > 0) || !(s.x0 < double(width)) || !(s.y0 < double(height))) continue;
    uint64_t x0 = uint64_t(std::fmax(0.0, std::floor(s.x0)));
    uint64_t y0 = uint64_t(std::fmax(0.0, std::floor(s.y0)));
    uint64_t x1 = uint64_t(std::fmin(double(width), std::ceil(s.x1)));
    uint64_t y1 = uint64_t(std::fmin(double(height), std::ceil(s.y1)));
    if (x0 >= x1 || y0 >= y1) continue;
    // Without rotation or skew the touched samples form a rectangle, so whole row slices can be
    // filled. The loops first trim edge columns and rows that rounding in the inverse transform
    // brought in but whose device area does not touch the mark.
    if (axis && whole_bytes) {
      auto column_touches = [&](uint64_t x) {
        return rect_touches(device_square(m, double(x), double(y0), double(x + 1), double(y1)), mark, 0);
      };
      auto row_touches = [&](uint64_t y) {
        return rect_touches(device_square(m, double(x0), double(y), double(x1), double(y + 1)), mark, 0);
      };
      while (x0 < x1 && !column_touches(x0)) ++x0;
      while (x1 > x0 && !column_touches(x1 - 1)) --x1;
      while (y0 < y1 && !row_touches(y0)) ++y0;
      while (y1 > y0 && !row_touches(y1 - 1)) --y1;
      if (x0 >= x1 || y0 >= y1) continue;
      uint64_t bytes_per_pixel = uint64_t(components) * bits / 8;
      for (uint64_t y = y0; y < y1; ++y) {
        uint8_t* row = samples.data() + y * row_bytes;
        std::fill(row + x0 * bytes_per_pixel, row + x1 * bytes_per_pixel, uint8_t(0));
      }
      continue;
    }
    // For rotated or skewed placement, or samples smaller than a byte, each pixel is tested by
    // itself, because the range above is only the bounding box of the mark in sample space.
    for (uint64_t y = y0; y < y1; ++y) {
      uint8_t* row = samples.data() + y * row_bytes;
      for (uint64_t x = x0; x < x1; ++x) {
        if (!rect_touches(device_square(m, double(x), double(y), double(x + 1), double(y + 1)), mark, 0.001)) continue;
        for (uint64_t bit = x * components * bits; bit < (x + 1) * components * bits; ++bit) {
          // Samples are packed from the high bit down, so bit 0 of a row has mask 0x80 and bit 9
          // has mask 0x40 in the second byte.
          uint8_t mask = uint8_t(0x80u >> (bit % 8));
          if (set_bits) {
            row[bit / 8] |= mask;
          } else {
            row[bit / 8] &= uint8_t(~mask);
          }
        }
      }
    }
  }
  // Padding bits at the end of each row.
  if (row_bits % 8) {
    // With 10 bits in a row, 10 % 8 = 2 and the mask is 0xC0, which keeps the two real bits of the
    // last byte and clears the six unused ones. This happens on every row, marked or not.
    uint8_t keep = uint8_t(0xffu << (8 - row_bits % 8));
    for (uint64_t y = 0; y < height; ++y) samples[y * row_bytes + row_bytes - 1] &= keep;
  }
}

CodedResult<PDFObject> blank_image(const PDFDocument& doc, const PDFObject& image, const Matrix& ctm,
                                   const std::vector<Rect>& marks) {
  const Dict& dict = *image.entries();
  auto filter = last_filter(doc, dict);
  Bytes samples;
  uint64_t width = 0, height = 0;
  uint32_t components = 0, bits = 0;
  bool codec = filter && (*filter == "DCTDecode" || *filter == "DCT" || *filter == "JPXDecode" ||
                          *filter == "CCITTFaxDecode" || *filter == "CCF" || *filter == "JBIG2Decode");
  auto declared_w = dict_get_number(doc.objects, dict, "Width");
  auto declared_h = dict_get_number(doc.objects, dict, "Height");
  if (codec) {
    auto smask_in_data = dict_get_number(doc.objects, dict, "SMaskInData");
    // The copy drops SMaskInData, so a mask carried inside the coded data would be lost; such an
    // image is refused instead.
    if (smask_in_data && *smask_in_data > 0) return fail(refusal(kImageMaskInData));
    auto decoded = decode_image_codec_samples(doc, image, kMaxBlankPixels);
    if (!decoded.ok()) return fail(from_image_failure(decoded.error()));
    CodecSamples& c = decoded.value();
    // Except for JPXDecode, the copy keeps the declared Width and Height, so they must equal the
    // decoded size or the raw rows would be read out of step. Fractions are cut first: 200.7
    // counts as 200.
    if (!declared_w || !declared_h || double(c.width) != std::trunc(*declared_w) ||
        double(c.height) != std::trunc(*declared_h))
      return fail(refusal(kImageSizeDisagrees));
    samples = std::move(c.samples);
    width = c.width;
    height = c.height;
    components = static_cast<uint32_t>(c.components);
    bits = static_cast<uint32_t>(c.bits_per_component);
  } else {
    auto bpc = dict_get_number(doc.objects, dict, "BitsPerComponent");
    auto n = colour_components(doc, dict_get(doc.objects, dict, "ColorSpace"));
    // The negated comparisons also reject NaN. With each side at most 1e6, the product checked
    // below cannot overflow 64 bits.
    if (!declared_w || !declared_h || !bpc || !n || !(*declared_w >= 1) || !(*declared_h >= 1) || *declared_w > 1e6 ||
        *declared_h > 1e6 || !(*bpc == 1 || *bpc == 2 || *bpc == 4 || *bpc == 8 || *bpc == 16))
      return fail(refusal(kImageCannotRedact));
    width = uint64_t(*declared_w);
    height = uint64_t(*declared_h);
    if (width * height > kMaxBlankPixels) return fail(refusal(kImageCannotRedact));
    components = *n;
    bits = static_cast<uint32_t>(*bpc);
    auto decoded = decoded_stream_data(doc, image);
    if (!decoded.ok()) return fail(CodedFailure(FailureCode::Damaged, decoded.error()));
    samples = std::move(decoded).value();
  }
  uint64_t row_bytes = (width * components * bits + 7) / 8;
  // Too little data is refused, because blank_samples would write past the end. Surplus bytes are
  // cut off, so nothing after the last row reaches the copy.
  if (samples.size() < row_bytes * height) return fail(refusal(kImageMissingData));
  samples.resize(row_bytes * height);
  // Sample rows run downwards while the unit image square has y upwards, hence the flip. For 200
  // by 100 samples, (0, 0) maps to (0, 1) and (200, 100) to (1, 0), before ctm places them on the
  // page.
  Matrix to_device = concat_matrix({1.0 / double(width), 0, 0, -1.0 / double(height), 0, 1}, ctm);
  if (!inverse_matrix(to_device)) return fail(refusal(kImageSingular));
  bool set_bits = bits == 1 && components == 1 && decode_inverted(doc, dict);
  blank_samples(samples, width, height, components, bits, to_device, marks, set_bits);

  Dict entries;
  for (const DictEntry& e : dict) {
    std::string_view k = e.key;
    // Length, Filter and DecodeParms describe the old encoding and would make readers decode raw
    // samples again. Keys such as Alternates and Metadata can lead to other versions or
    // descriptions of the unblanked picture, so they go too.
    if (k == "Length" || k == "Filter" || k == "DecodeParms" || k == "Metadata" || k == "PieceInfo" || k == "ID" ||
        k == "OPI" || k == "Alternates" || k == "SMaskInData")
      continue;
    entries.push_back(e);
  }
  if (codec) {
    dict_set(entries, "BitsPerComponent", PDFObject::integer(bits));
    // JPEG 2000 data may define its own colour space, and readers normally ignore Decode for it.
    // Raw samples have no such rules, so Decode is removed and a missing ColorSpace is filled in
    // from the component count.
    if (filter == "JPXDecode") {
      dict_set(entries, "Width", PDFObject::integer(int64_t(width)));
      dict_set(entries, "Height", PDFObject::integer(int64_t(height)));
      dict_remove(entries, "Decode");
      if (!dict_lookup(entries, "ColorSpace"))
        dict_set(entries, "ColorSpace", PDFObject::name(components == 1 ? "DeviceGray" : "DeviceRGB"));
    }
  }
  return PDFObject::stream(std::move(entries), StreamData(std::move(samples)));
}

}  // namespace tarvik::redaction
