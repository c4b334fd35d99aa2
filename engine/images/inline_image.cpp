// Inline images (BI ... ID ... EI): their own rules of 32-bit wrapped dimensions, a fixed
// size ceiling, a fixed set of sample widths and halves rounded to even.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "filters/filters.h"
#include "images/images.h"

namespace tarvik {
namespace {

// Turns an inline image's operand dictionary and raw data into 8-bit samples, row by row with
// components interleaved. Lookups and number conversions feed decode_inline_image, which validates
// size and depth, undoes the transport filters, then takes one of four exits: stencil, direct
// colour, indexed colour or JPEG. The first three read packed bits through Samples, where data
// that ends early reads as zeros instead of failing. The JPEG exit leaves unpacking to the decoder
// and fits its output to the dictionary's dimensions.
constexpr int64_t kMaxInlinePixels = 50000000;
constexpr const char kUnsupported[] = "PDF_UNSUPPORTED:";

// The clamped byte: at or below 0 (or NaN) 0, at or above 255 255, else the nearest
// integer with halves to even.
uint8_t round_even_byte(double v) {
  // Written as a negated comparison so that NaN, for which every comparison is false, also returns
  // 0 and never reaches the integer cast.
  if (!(v > 0)) return 0;
  if (v >= 255) return 255;
  double f = v + 0.5;
  int r = static_cast<int>(f);
  // The sum is exactly whole only on a tie, so an odd result steps back to the even neighbour: 2.5
  // gives 3, then 2, while 3.5 gives 4 and stays.
  if (static_cast<double>(r) == f && (r & 1)) --r;
  return static_cast<uint8_t>(r);
}

struct Samples {
  ByteView data;
  uint8_t at(uint64_t i) const { return i < data.size() ? data[static_cast<size_t>(i)] : 0; }
  // The sample of `bpc` bits (1, 2, 4, 8 or 16) at sample index `i` of the row at `base`.
  uint32_t get(uint64_t base, uint64_t i, int bpc) const {
    if (bpc == 16) return (uint32_t{at(base + 2 * i)} << 8) | at(base + 2 * i + 1);
    if (bpc == 8) return at(base + i);
    uint64_t bit = i * static_cast<uint64_t>(bpc);
    // Samples are packed from the high bit down, and widths 1, 2 and 4 never straddle a byte. With
    // bpc 2 and i 5, bit is 10, so byte 1 is shifted right by 4 and masked with 3.
    return (at(base + bit / 8) >> (8 - bpc - static_cast<int>(bit % 8))) & ((1u << bpc) - 1);
  }
};

}  // namespace

// The abbreviated key wins wherever it stands, because the full key is searched only after a
// complete pass fails. Among duplicates the first entry wins. The pointer refers into params, so
// it must not outlive it.
const ContentOperand* inline_image_entry(const OperandDict& params, std::string_view abbreviation,
                                         std::string_view full) {
  for (const OperandDictEntry& e : params)
    if (e.key == abbreviation) return &e.value;
  for (const OperandDictEntry& e : params)
    if (e.key == full) return &e.value;
  return nullptr;
}

// Non-numbers are dropped, which shifts later positions; a caller that relies on positions must
// first check that all elements are numbers, as step 6 does.
std::vector<double> inline_numbers(const ContentOperand& array) {
  std::vector<double> out;
  if (!array.is_array()) return out;
  for (const ContentOperand& e : array.array)
    if (e.is_num()) out.push_back(e.num);
  return out;
}

// Converts the decoder's own error type into error text, so that JPEG failures can be returned
// like the others here.
Result<JpegImage> inline_jpeg_result(Result<JpegImage, JpegError> result) {
  if (!result.ok()) return fail(jpeg_error_text(result.error()));
  return std::move(result).value();
}

// A null pointer, a non-stream object and a failed decode all give nullopt, so the caller cannot
// tell them apart.
std::optional<Bytes> optional_stream_bytes(const PDFDocument& doc, const PDFObject* object) {
  if (!object) return std::nullopt;
  const PDFObject& o = doc.resolve(*object);
  if (!o.is_stream()) return std::nullopt;
  auto data = decoded_stream_data(doc, o);
  if (!data.ok()) return std::nullopt;
  return std::move(data).value();
}

int64_t inline_dimension(const ContentOperand* operand) {
  double v = 0;
  if (!operand || operand->kind == OperandKind::Null)
    v = 0;
  else if (operand->kind == OperandKind::Bool)
    v = operand->boolean ? 1 : 0;
  else if (operand->kind == OperandKind::Num)
    v = operand->num;
  else
    return 0;
  if (!std::isfinite(v)) return 0;
  // The value wraps modulo 2^32 and is then read as signed: 4294967297 becomes 1, and 2147483648
  // becomes negative and is refused by the size check.
  double m = std::fmod(std::trunc(v), 4294967296.0);
  // fmod keeps the sign of its dividend, so negatives are lifted into the unsigned range before
  // the cast, which would otherwise be undefined.
  if (m < 0) m += 4294967296.0;
  return static_cast<int32_t>(static_cast<uint32_t>(m));
}

Result<DecodedInlineImage> decode_inline_image(const PDFDocument& doc, const OperandDict& params, ByteView data,
                                               const Dict* colour_spaces) {
  // 1. Size.
  const int64_t w = inline_dimension(inline_image_entry(params, "W", "Width"));
  const int64_t h = inline_dimension(inline_image_entry(params, "H", "Height"));
  // Both factors fit in 31 bits, so the product cannot overflow int64_t. Exactly 50000000 pixels
  // still passes.
  if (w < 1 || h < 1 || w * h >= kMaxInlinePixels + 1) return fail(std::string(kUnsupported) + "inline image size");

  // 2. Bits per component.
  const ContentOperand* im = inline_image_entry(params, "IM", "ImageMask");
  const bool stencil = im && im->kind == OperandKind::Bool && im->boolean;
  int64_t bpc = 8;
  // A mask is always one bit deep, whatever BPC says. For other images a missing or non-numeric
  // BPC leaves the default of 8.
  if (stencil) {
    bpc = 1;
  } else if (const ContentOperand* b = inline_image_entry(params, "BPC", "BitsPerComponent"); b && b->is_num()) {
    bpc = truncate_to_i64(b->num);
  }
  if (bpc != 1 && bpc != 2 && bpc != 4 && bpc != 8 && bpc != 16)
    return fail(std::string(kUnsupported) + "inline image bits per component");

  // 3. Filters: image codecs set aside, the rest decoded here.
  std::vector<std::string> names;
  if (const ContentOperand* f = inline_image_entry(params, "F", "Filter")) {
    if (f->is_name()) {
      names.push_back(f->bytes);
    } else if (f->is_array()) {
      // An element that is not a name still takes a slot, so that later filters keep the index
      // that pairs them with their parameters.
      for (const ContentOperand& e : f->array) names.push_back(e.is_name() ? e.bytes : std::string());
    } else if (f->kind != OperandKind::Null) {
      names.push_back(operand_debug_text(*f));  // no filter has such a name: data unchanged
    }
  }
  std::vector<PDFObject> parms;
  if (const ContentOperand* dp = inline_image_entry(params, "DP", "DecodeParms")) {
    if (dp->is_array()) {
      for (const ContentOperand& e : dp->array) parms.push_back(operand_to_pdf_object(e));
    } else {
      parms.push_back(operand_to_pdf_object(*dp));
    }
  }
  std::vector<std::string> codecs;
  Array transport_names, transport_parms;
  for (size_t k = 0; k < names.size(); ++k) {
    std::string full = expand_filter_abbreviation(names[k]);
    if (full == "DCTDecode" || full == "JPXDecode" || full == "JBIG2Decode" || full == "CCITTFaxDecode") {
      codecs.push_back(full);
      continue;
    }
    transport_names.push_back(PDFObject::name(full));
    // k counts positions in the full filter list, codecs included, so skipping a codec does not
    // shift the parameters of the filters after it.
    transport_parms.push_back(k < parms.size() ? parms[k] : PDFObject());
  }

  // 4. Transport decode.
  Bytes decoded;
  ByteView bytes = data;
  if (!transport_names.empty()) {
    Dict d;
    dict_set(d, "Filter", PDFObject::array(std::move(transport_names)));
    dict_set(d, "DecodeParms", PDFObject::array(std::move(transport_parms)));
    TARVIK_ASSIGN(decoded, decode_stream(data, d, doc));
    // bytes now views decoded, which must stay alive and unmodified until the samples have been
    // read.
    bytes = decoded;
  }

  // 5. At most one codec, and only DCT.
  if (!(codecs.empty() || (codecs.size() == 1 && codecs[0] == "DCTDecode"))) {
    std::string joined;
    for (const std::string& c : codecs) joined += (joined.empty() ? "" : ", ") + c;
    return fail(std::string(kUnsupported) + "inline image filter " + joined);
  }

  // 6. Decode array, numbers only.
  std::optional<std::vector<double>> decode;
  if (const ContentOperand* d = inline_image_entry(params, "D", "Decode"); d && d->is_array()) {
    bool numbers = std::all_of(d->array.begin(), d->array.end(), [](const ContentOperand& e) { return e.is_num(); });
    // One non-number discards the whole array. An empty array passes the test, so decode can be
    // set yet empty, hence the size checks below.
    if (numbers) decode = inline_numbers(*d);
  }

  const uint64_t W = static_cast<uint64_t>(w), H = static_cast<uint64_t>(h);
  const Samples src{bytes};
  DecodedInlineImage out;
  out.width = W;
  out.height = H;

  // 7. Stencil.
  if (stencil) {
    // Only the first number matters, and only when exactly 1. Without inversion a 1 bit gives 255;
    // with it a 0 bit does.
    const uint32_t invert = decode && !decode->empty() && (*decode)[0] == 1 ? 1 : 0;
    const uint64_t row = (W + 7) / 8;
    out.samples.assign(static_cast<size_t>(W * H), 0);
    for (uint64_t y = 0; y < H; ++y)
      for (uint64_t x = 0; x < W; ++x)
        if ((((src.at(y * row + x / 8) >> (7 - x % 8)) & 1) ^ invert) == 1) out.samples[y * W + x] = 255;
    out.components = 1;
    out.stencil = true;
    out.colour_model = ColourModel::Gray;
    return out;
  }

  // 8. Colour space.
  TARVIK_ASSIGN(InlineColourSpace cs,
                inline_image_colour_space(doc, inline_image_entry(params, "CS", "ColorSpace"), colour_spaces));

  const int bits = static_cast<int>(bpc);
  const double max = std::ldexp(1.0, bits) - 1;
  if (codecs.empty() && !cs.indexed) {
    // 9. A colour model.
    const uint64_t n = model_components(cs.model);
    // Each row starts on a byte boundary: 5 pixels of 3 components at 4 bits are 60 bits, so 8
    // bytes.
    const uint64_t row = (static_cast<uint64_t>(bits) * W * n + 7) / 8;
    // A Decode array too short to hold a pair for each component is ignored as a whole.
    const bool mapped = decode && decode->size() >= 2 * n;
    uint8_t table[256];
    out.samples.assign(static_cast<size_t>(W * H * n), 0);
    for (uint64_t i = 0; i < n; ++i) {
      // Per component, the byte of each possible sample (16-bit samples computed directly).
      auto convert = [&](uint32_t v) -> uint8_t {
        double x;
        // Decode maps 0..max linearly onto its pair: at 1 bit with [1 0], sample 0 gives 255 and
        // sample 1 gives 0. Results outside the byte range are clamped by round_even_byte.
        if (mapped)
          x = (((*decode)[2 * i + 1] - (*decode)[2 * i]) * v / max + (*decode)[2 * i]) * 255;
        else
          x = bits == 8 ? v : v * 255.0 / max;
        return round_even_byte(x);
      };
      // The table is refilled for each component because each has its own Decode pair. 16-bit
      // samples would overrun its 256 entries, so they are converted one by one.
      if (bits <= 8)
        for (uint32_t v = 0; v <= static_cast<uint32_t>(max); ++v) table[v] = convert(v);
      for (uint64_t y = 0; y < H; ++y) {
        uint8_t* dst = out.samples.data() + y * W * n;
        for (uint64_t x = 0; x < W; ++x) {
          uint32_t v = src.get(y * row, x * n + i, bits);
          dst[x * n + i] = bits <= 8 ? table[v] : convert(v);
        }
      }
    }
    out.components = n;
    out.colour_model = cs.model;
    return out;
  }
  if (codecs.empty()) {
    // 10. Indexed.
    const uint64_t b = model_components(cs.model);
    const uint64_t row = (static_cast<uint64_t>(bits) * W + 7) / 8;
    // These defaults make the index equal to the sample. With 4 bits and Decode [15 0], sample 3
    // gives 12.5 before flooring, so index 12.
    double d0 = 0, d1 = max;
    if (decode && decode->size() >= 2) {
      d0 = (*decode)[0];
      d1 = (*decode)[1];
    }
    out.samples.assign(static_cast<size_t>(W * H * b), 0);
    for (uint64_t y = 0; y < H; ++y) {
      for (uint64_t x = 0; x < W; ++x) {
        uint32_t v = src.get(y * row, x, bits);
        double fi = std::floor((d1 - d0) * v / max + d0 + 0.5);
        // The comparison with hival is made in double before the cast, so a huge Decode value
        // cannot overflow the integer.
        uint64_t index = fi > 0 ? (fi >= static_cast<double>(cs.hival) ? cs.hival : static_cast<uint64_t>(fi)) : 0;
        uint8_t* px = out.samples.data() + (y * W + x) * b;
        for (uint64_t c = 0; c < b; ++c) {
          // The palette holds b bytes per entry, so with 3 components index 2 starts at byte 6.
          // Entries beyond its end give 0.
          uint64_t at = index * b + c;
          px[c] = at < cs.palette.size() ? cs.palette[static_cast<size_t>(at)] : 0;
        }
      }
    }
    out.components = b;
    out.colour_model = cs.model;
    return out;
  }

  // 11. DCT.
  JpegOptions options;
  // The earlier check covers only the dictionary's size; the JPEG header states its own, so the
  // decoder gets the same limit.
  options.max_pixels = kMaxInlinePixels;
  TARVIK_ASSIGN(JpegImage jpeg, inline_jpeg_result(decode_jpeg(bytes, options)));
  const uint32_t jn = jpeg.num_components;
  TARVIK_ASSIGN(Bytes pixels, jpeg_get_data(jpeg, W, H, jn != 1 && jn != 4));
  const uint64_t c = jn == 4 ? 4 : jn == 1 ? 1 : 3;
  out.samples.assign(static_cast<size_t>(W * H * c), 0);
  // Surplus decoder output is cut off, and a shortfall leaves the zeros already filled in.
  size_t count = std::min(out.samples.size(), pixels.size());
  if (count) std::memcpy(out.samples.data(), pixels.data(), count);
  // Decode affects only single-component JPEGs, and only as a full inversion when its first number
  // is 1.
  if (jn == 1 && decode && !decode->empty() && (*decode)[0] == 1)
    for (uint8_t& v : out.samples) v = static_cast<uint8_t>(255 - v);
  out.components = c;
  out.colour_model = c == 1 ? ColourModel::Gray : c == 4 ? ColourModel::Cmyk : ColourModel::Rgb;
  return out;
}

}  // namespace tarvik
