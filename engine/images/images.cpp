/*
 * Turns a PDF image stream, and the chain of mask streams hanging from it, into 8-bit samples.
 * decode_image walks the chain, and decode_level handles one level: it settles size and colour,
 * undoes the stream filters, sends fax or JBIG2 data to its codec, then expands packed samples or
 * takes JPEG output. Pixel buffers are charged to a memory budget, shared by the whole chain,
 * before they are allocated. decode_image_codec_samples uses the same codec helpers but returns
 * the samples unexpanded, under a budget of its own. Formats it cannot handle end in a prefixed
 * refusal text.
 */
#include "images/images.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "filters/filters.h"
#include "images/unpack.h"

namespace tarvik {

namespace {

// The deepest level allowed, counted from 0: a chain started at depth 0 may have nine levels, and
// a tenth fails.
constexpr uint32_t kMaxDepth = 8;
// Inclusive, and separate from the caller's cap: 10,000 x 10,000 passes here and can still exceed
// max_pixels.
constexpr uint64_t kMaxCodecPixels = 100000000;
constexpr uint64_t kMaxCcittColumns = 1048576;
// Chosen by depth alone, so a chain of ten different masks ends with this text just as a loop
// does.
const char kCyclicMask[] = "This PDF has a cyclic image mask.";

std::string refusal(std::string_view sentence) { return std::string(kRefusalPrefix) + std::string(sentence); }
const char kCannotRedact[] = "This image format cannot be redacted safely.";
const char kSizeDisagrees[] = "This PDF has an image whose size disagrees with its data.";

// A Width or Height of the plain path: max(1, number) truncated; 1 when not a number.
uint64_t plain_dimension(const PDFDocument& doc, const Dict& d, std::string_view key) {
  const PDFObject& o = dict_get(doc.objects, d, key);
  if (!o.is_number()) return 1;
  double v = o.number();
  // Written as a negation so that NaN ends up here too; 0, 0.9 and -4 also give 1.
  if (!(v >= 1)) return 1;
  // The literal is 2^64. Converting a double that large to uint64_t is undefined behaviour, so the
  // value is pinned to the maximum.
  if (v >= 1.8446744073709552e19) return UINT64_MAX;
  return static_cast<uint64_t>(v);
}

// Looks at the first pair alone and wants exactly 1 and 0. Other ranges, such as [1 0.5], count as
// not inverted, and the answer then applies to all components of the image.
bool is_decode_inverted(const PDFDocument& doc, const Dict& d) {
  const PDFObject& decode = dict_get(doc.objects, d, "Decode");
  if (!decode.is_array() || decode.array_items().size() < 2) return false;
  const PDFObject& a = doc.resolve(decode.array_items()[0]);
  const PDFObject& b = doc.resolve(decode.array_items()[1]);
  return a.is_number() && b.is_number() && a.number() == 1 && b.number() == 0;
}

// Charges bytes to the budget before the caller allocates them. The SIZE_MAX test keeps the later
// casts to size_t from cutting the number short where size_t is 32 bits wide.
bool reserve(BudgetHold& hold, MemoryBudget& budget, uint64_t bytes) {
  return bytes <= SIZE_MAX && hold.add(budget, bytes);
}

// What the CCITT and JBIG2 paths share: the size, colour and data checks.
struct CodecSize {
  int64_t w = 0, h = 0;
};
// Unlike the plain path, a missing or zero Width or Height is refused here instead of becoming 1,
// because dict_get_int32 yields 0 for it. An Indexed space counts as one component and is
// accepted; DeviceRGB is not.
Result<CodecSize> codec_size(const PDFDocument& doc, const Dict& d, bool image_mask, const PDFObject& colour_space) {
  CodecSize s{dict_get_int32(doc, d, "Width"), dict_get_int32(doc, d, "Height")};
  bool one_component = image_mask || colour_space.is_null() || colour_space_components(doc, colour_space) == 1;
  if (!one_component) return fail(refusal(kCannotRedact));
  // Both factors are positive 32-bit values by the time they are multiplied, so the product stays
  // below 2^62 and cannot wrap.
  if (s.w <= 0 || s.h <= 0 || uint64_t(s.w) * uint64_t(s.h) > kMaxCodecPixels) return fail(refusal(kCannotRedact));
  return s;
}

// Collects the fax parameters; an entry of the wrong type is treated like a missing one and gets
// its default. The argument may be a reference or null, and without a dictionary the struct is
// returned as constructed.
CcittParams ccitt_params(const PDFDocument& doc, const PDFObject& params_object) {
  CcittParams p;
  const PDFObject& params = doc.resolve(params_object);
  const Dict* e = params.entries();
  if (!e) return p;
  auto boolean = [&](std::string_view key, bool fallback) {
    const PDFObject& o = dict_get(doc.objects, *e, key);
    return o.is_bool() ? o.bool_value() : fallback;
  };
  auto unsigned_number = [&](std::string_view key, uint64_t fallback) -> uint64_t {
    const PDFObject& o = dict_get(doc.objects, *e, key);
    if (!o.is_number()) return fallback;
    int64_t v = truncate_to_i64(o.number());
    // Negative numbers become 0 instead of wrapping to huge unsigned ones; the column check in
    // ccitt_samples then counts a Columns of 0 as 1728.
    return v < 0 ? 0 : static_cast<uint64_t>(v);
  };
  const PDFObject& k = dict_get(doc.objects, *e, "K");
  p.K = k.is_number() ? truncate_to_i64(k.number()) : 0;
  p.EndOfLine = boolean("EndOfLine", false);
  p.EncodedByteAlign = boolean("EncodedByteAlign", false);
  p.Columns = unsigned_number("Columns", 1728);
  p.Rows = unsigned_number("Rows", 0);
  p.EndOfBlock = boolean("EndOfBlock", true);
  p.BlackIs1 = boolean("BlackIs1", false);
  return p;
}

// The CCITT path: packed rows of ceil(W / 8) bytes.
Result<Bytes> ccitt_samples(const PDFDocument& doc, const ImageCodec& codec, ByteView data, CodecSize size,
                            uint64_t max_pixels, MemoryBudget& budget) {
  CcittParams p = ccitt_params(doc, codec.params);
  if (data.empty()) return fail(refusal(kCannotRedact));
  // Only the limit test below uses this value; p itself goes to the decoder as it was read.
  uint64_t columns = p.Columns ? p.Columns : 1728;
  if (columns > kMaxCcittColumns) return fail(refusal(kCannotRedact));
  if (uint64_t(size.w) * uint64_t(size.h) > max_pixels) return fail(kImageTooLarge);
  // Rows are asked for at the image's width, not at Columns: a Width of 16 gives 2 bytes a row and
  // a Width of 1 gives 1, however wide the fax rows are.
  return decode_ccitt_rows(data, p, uint64_t(size.h), (uint64_t(size.w) + 7) / 8, &budget);
}

// The decoded JBIG2Globals stream of the codec's parameters; none when it cannot be read.
std::optional<Bytes> jbig2_globals(const PDFDocument& doc, const ImageCodec& codec) {
  const PDFObject& params = doc.resolve(codec.params);
  if (const Dict* e = params.entries()) {
    const PDFObject& g = dict_get(doc.objects, *e, "JBIG2Globals");
    if (g.is_stream()) {
      auto decoded = decoded_stream_data(doc, g);
      // Globals that fail to decode are not an error here; the caller goes on without them.
      if (decoded.ok()) return std::move(decoded).value();
    }
  }
  return std::nullopt;
}

Result<Bytes> jbig2_samples(const PDFDocument& doc, const ImageCodec& codec, ByteView data, CodecSize size,
                            uint64_t max_pixels, MemoryBudget& budget) {
  // This object owns the bytes that g views further down, so it has to stay alive until the
  // decoder has returned.
  std::optional<Bytes> globals = jbig2_globals(doc, codec);
  if (data.empty()) return fail(refusal(kCannotRedact));
  if (uint64_t(size.w) * uint64_t(size.h) > max_pixels) return fail(kImageTooLarge);
  std::optional<ByteView> g;
  if (globals) g = ByteView(*globals);
  TARVIK_ASSIGN(std::optional<Bytes> out, decode_jbig2_mmr(data, g, uint64_t(size.w), uint64_t(size.h), &budget));
  // Two outcomes are kept apart: an error, such as one about size, is passed on as it is, while a
  // success without a value means that the data uses something the decoder does not handle.
  if (!out) return fail(jbig2_unsupported_error());
  return std::move(*out);
}

// JPEG 2000 is never decoded: the size in its SIZ marker is compared with the dictionary's.
std::string jpx_refusal(const PDFDocument& doc, const Dict& d, ByteView data) {
  // Reads four bytes, most significant first. It checks no bounds itself; the n + 40 test in the
  // loop covers the highest offset used.
  auto be32 = [&](size_t i) {
    return (uint32_t{data[i]} << 24) | (uint32_t{data[i + 1]} << 16) | (uint32_t{data[i + 2]} << 8) | data[i + 3];
  };
  for (size_t n = 0; n + 1 < data.size(); ++n) {
    if (data[n] != 0xFF || data[n + 1] != 0x51) continue;
    // The fields read below end at n + 39, so a marker too close to the end of the data is passed
    // over.
    if (n + 40 > data.size()) continue;
    // Held as signed 64-bit values so that subtracting an offset larger than the size gives a
    // negative number instead of wrapping.
    int64_t xsiz = be32(n + 6), ysiz = be32(n + 10), xo = be32(n + 14), yo = be32(n + 18);
    uint32_t csiz = (uint32_t{data[n + 38]} << 8) | data[n + 39];
    // The two marker bytes can also turn up by chance in other data, so a match with an empty area
    // or no components is skipped and the search goes on.
    if (xsiz - xo <= 0 || ysiz - yo <= 0 || csiz == 0) continue;
    int32_t w = dict_get_int32(doc, d, "Width"), h = dict_get_int32(doc, d, "Height");
    // A Width or Height of 0, which also stands for a missing entry, agrees with any size. For
    // Xsiz 20 without an offset, a Width of 21 gives the size message and a Width of 20 the
    // general refusal.
    if ((w != 0 && w != xsiz - xo) || (h != 0 && h != ysiz - yo)) return refusal(kSizeDisagrees);
    return refusal(kCannotRedact);
  }
  return refusal(kCannotRedact);
}

// One level of the mask chain: its samples, a colour-key mask already attached, and the
// mask stream that comes next (if any).
struct Level {
  DecodedImage image;
  const PDFObject* next = nullptr;
  bool next_is_smask = false;
};

// Decodes a single level without following its mask stream; the caller does that through
// level.next. The reservation for the pixels goes into holds, which must outlive this call because
// the samples do, while the one for the packed data ends with it.
Result<Level> decode_level(const PDFDocument& doc, const PDFObject& stream, uint64_t max_pixels, MemoryBudget& budget,
                           std::vector<BudgetHold>& holds) {
  if (!stream.is_stream()) return fail("The object is not a stream.");
  const Dict& d = stream.stream_value().dict;
  uint64_t width = plain_dimension(doc, d, "Width");
  uint64_t height = plain_dimension(doc, d, "Height");
  const PDFObject& image_mask_entry = dict_get(doc.objects, d, "ImageMask");
  bool image_mask = image_mask_entry.is_bool() && image_mask_entry.bool_value();
  const PDFObject& bpc_entry = dict_get(doc.objects, d, "BitsPerComponent");
  int64_t bpc = bpc_entry.is_number() ? truncate_to_i64(bpc_entry.number()) : 0;
  // A missing, non-numeric or zero depth falls back to the default, 1 bit for a stencil and 8
  // otherwise; an explicit value on a stencil is kept.
  if (bpc == 0) bpc = image_mask ? 1 : 8;
  const PDFObject& colour_space = dict_get(doc.objects, d, "ColorSpace");

  ImageColour colour;
  colour.model = ColourModel::Gray;
  // A stencil stays gray whatever ColorSpace it declares.
  if (!image_mask) colour = image_colour_model(doc, colour_space);
  std::optional<ImageCodec> codec = find_image_codec(doc, d);

  Bytes data;
  if (!codec) {
    // Tested before the stream is decoded, so an oversized claim costs no decompression. Width and
    // height can each be as large as UINT64_MAX, hence the saturating product.
    if (saturating_mul(width, height) > max_pixels) return fail(kImageTooLarge);
    TARVIK_ASSIGN(data, decoded_stream_data(doc, stream));
  } else {
    // Undoes the filters in front of the codec, for example Flate around fax data; the codec's own
    // data is what the branches below work on.
    TARVIK_ASSIGN(data, decoded_stream_data(doc, stream));
    const std::string& name = codec->name;
    if (name == "CCITTFaxDecode" || name == "CCF" || name == "JBIG2Decode") {
      TARVIK_ASSIGN(CodecSize size, codec_size(doc, d, image_mask, colour_space));
      if (name == "JBIG2Decode") {
        TARVIK_ASSIGN(data, jbig2_samples(doc, *codec, data, size, max_pixels, budget));
      } else {
        TARVIK_ASSIGN(data, ccitt_samples(doc, *codec, data, size, max_pixels, budget));
      }
      // The codec's rows were produced for these sizes, so they replace the plain-path values, and
      // the depth becomes 1 whatever the dictionary says.
      width = uint64_t(size.w);
      height = uint64_t(size.h);
      bpc = 1;
      // A missing ColorSpace otherwise gives the RGB model, which would read three bits for each
      // pixel of a one-component image.
      if (colour_space.is_null() && !image_mask) colour = ImageColour{ColourModel::Gray, std::nullopt};
    } else if (name == "JPXDecode") {
      return fail(jpx_refusal(doc, d, data));
    } else {
      return fail(refusal(kCannotRedact));
    }
  }
  // The packed samples are held until this level is done.
  BudgetHold data_hold;
  if (!reserve(data_hold, budget, data.size())) return fail(kImageTooLarge);

  Level level;
  DecodedImage& img = level.image;
  img.width = width;
  img.height = height;
  img.colour_model = colour.model;
  img.components = model_components(colour.model);
  img.is_mask = image_mask;
  // Saturated so that an overflowing size reaches the reservation as a huge number and is refused,
  // even when the caller's cap is UINT64_MAX.
  const uint64_t pixels = saturating_mul(width, height);
  const uint64_t buffer_size = saturating_mul(pixels, img.components);
  holds.emplace_back();
  // Must come before the JPEG decoder runs and before pixels is sized; 20,000 x 20,000 in RGB asks
  // for 1,200,000,000 bytes at this point.
  if (!reserve(holds.back(), budget, buffer_size)) return fail(kImageTooLarge);

  bool inverted = is_decode_inverted(doc, d);
  // JPEG is recognised by its first two bytes, not by the filter name, so JPEG data in a stream
  // without any Filter takes this path too.
  bool jpeg = !codec && data.size() >= 2 && data[0] == 0xFF && data[1] == 0xD8;
  if (jpeg) {
    Bytes samples;
    {
      // The inner block ends the decoded frame's life before the pixel buffer below is allocated,
      // so the two do not add up in memory.
      JpegOptions options;
      options.max_pixels = max_pixels;
      options.budget = &budget;
      auto decoded = decode_jpeg(data, options);
      if (!decoded.ok()) return fail(jpeg_error_text(decoded.error()));
      TARVIK_ASSIGN(samples, jpeg_get_data(*decoded, width, height, colour.model == ColourModel::Rgb));
    }
    // The sizes differ when the JPEG's component count does not fit the declared colour space;
    // otherwise the samples are taken over without a copy.
    if (samples.size() == buffer_size) {
      img.pixels = std::move(samples);
    } else {
      img.pixels.assign(static_cast<size_t>(buffer_size), 0);
      size_t n = std::min(samples.size(), img.pixels.size());
      // Copies the common prefix and leaves the rest at 0: 300 samples in a 400-byte buffer leave
      // bytes 300 to 399 zero, also when Decode inverts.
      if (n) std::memcpy(img.pixels.data(), samples.data(), n);
      // Swapping with an empty vector releases the memory, which clear() would not have to do.
      Bytes().swap(samples);
      // Only the bytes the decoder gave are complemented below.
      if (inverted)
        for (size_t i = 0; i < n; ++i) img.pixels[i] = static_cast<uint8_t>(255 - img.pixels[i]);
      // The copied bytes are already complemented; the loop below would flip them back and turn
      // the zero tail into 255.
      inverted = false;
    }
    if (inverted)
      for (uint8_t& v : img.pixels) v = static_cast<uint8_t>(255 - v);
  } else {
    img.pixels.assign(static_cast<size_t>(buffer_size), 0);
    images_detail::unpack_samples(data, img, bpc, colour.palette ? &*colour.palette : nullptr, inverted);
  }

  // Masks.
  const PDFObject& smask = dict_get(doc.objects, d, "SMask");
  const PDFObject& mask = dict_get(doc.objects, d, "Mask");
  if (smask.is_stream()) {
    // Points into the document, so the document must stay unchanged until the chain has been
    // walked. An SMask stream wins when a Mask is present as well.
    level.next = &smask;
    level.next_is_smask = true;
  } else if (mask.is_stream()) {
    level.next = &mask;
  } else if (mask.is_array() && bpc <= 8 && !jpeg && !image_mask) {
    // A palette image is keyed by its index, so it needs one range, while RGB needs three ranges,
    // which makes six numbers.
    uint64_t n = colour.palette ? 1 : img.components;
    std::vector<ListedNumber> list = read_number_list(doc, mask, static_cast<size_t>(2 * n));
    // Every number must be there: too short an array or a non-number in it means no colour key at
    // all. A longer array passes, since read_number_list stops after 2 * n entries.
    bool all = list.size() == 2 * n;
    for (const ListedNumber& e : list) all = all && e.present;
    if (all) {
      auto key = std::make_unique<DecodedImage>();
      holds.emplace_back();
      if (!reserve(holds.back(), budget, pixels)) return fail(kImageTooLarge);
      key->pixels.assign(static_cast<size_t>(pixels), 0);
      key->width = width;
      key->height = height;
      key->components = 1;
      key->is_mask = true;
      key->colour_model = ColourModel::Gray;
      // Works on the packed data and not on img.pixels, because the ranges are in raw sample
      // units, before scaling, Decode or palette lookup.
      images_detail::colour_key_mask(data, width, height, bpc, n, list, key->pixels);
      img.mask = std::move(key);
    }
  }
  return level;
}

}  // namespace

// Wraps modulo 2^32 and then reads the bits as signed: 4294967297 gives 1, 2147483648 gives
// -2147483648, -1 stays -1 and 2^40 gives 0.
int32_t dict_get_int32(const PDFDocument& doc, const Dict& dict, std::string_view key) {
  std::optional<double> v = dict_get_number(doc.objects, dict, key);
  if (!v || !std::isfinite(*v)) return 0;
  double t = std::trunc(*v);
  double m = std::fmod(t, 4294967296.0);
  // fmod keeps the sign of its first argument, and converting a negative double to uint32_t would
  // be undefined.
  if (m < 0) m += 4294967296.0;
  uint32_t u = static_cast<uint32_t>(m);
  return static_cast<int32_t>(u);
}

// Reads at most n entries. An entry that is not a finite number keeps its place with present
// unset, so positions stay aligned with the array; anything but an array gives an empty list.
std::vector<ListedNumber> read_number_list(const PDFDocument& doc, const PDFObject& array, size_t n) {
  std::vector<ListedNumber> out;
  const PDFObject& a = doc.resolve(array);
  if (!a.is_array()) return out;
  size_t count = std::min(n, a.array_items().size());
  out.reserve(count);
  for (size_t i = 0; i < count; ++i) {
    const PDFObject& e = doc.resolve(a.array_items()[i]);
    ListedNumber ln;
    if (e.is_number() && std::isfinite(e.number())) {
      ln.present = true;
      ln.value = e.number();
    }
    out.push_back(ln);
  }
  return out;
}

// Drops the placeholders, so positions in the result no longer match those of the source array.
std::vector<double> collect_present_numbers(const std::vector<ListedNumber>& list) {
  std::vector<double> out;
  for (const ListedNumber& e : list)
    if (e.present) out.push_back(e.value);
  return out;
}

// Finds the first filter that is one of the four codec names, with the parameters that belong to
// it. DCT is not among them, so a JPEG image gives nullopt and is handled on the plain path.
std::optional<ImageCodec> find_image_codec(const PDFDocument& doc, const Dict& d) {
  auto is_codec = [](std::string_view n) {
    return n == "JPXDecode" || n == "JBIG2Decode" || n == "CCITTFaxDecode" || n == "CCF";
  };
  const PDFObject* filter_entry = dict_lookup(d, "Filter");
  // The short key is tried when the full one is missing or resolves to null.
  if (!filter_entry || doc.resolve(*filter_entry).is_null()) filter_entry = dict_lookup(d, "F");
  const PDFObject* parms_entry = dict_lookup(d, "DecodeParms");
  if (!parms_entry || doc.resolve(*parms_entry).is_null()) parms_entry = dict_lookup(d, "DP");
  const PDFObject& filter = filter_entry ? doc.resolve(*filter_entry) : NULL_PDF_OBJECT;
  const PDFObject& parms = parms_entry ? doc.resolve(*parms_entry) : NULL_PDF_OBJECT;
  if (filter.is_name()) {
    if (!is_codec(filter.name_bytes())) return std::nullopt;
    ImageCodec c{filter.name_bytes(), PDFObject()};
    // For a single filter name, an array of parameters contributes its first element.
    if (parms.is_array())
      c.params = parms.array_items().empty() ? PDFObject() : parms.array_items()[0];
    else
      c.params = parms;
    return c;
  }
  if (filter.is_array()) {
    const Array& items = filter.array_items();
    for (size_t i = 0; i < items.size(); ++i) {
      const PDFObject& f = doc.resolve(items[i]);
      if (!f.is_name() || !is_codec(f.name_bytes())) continue;
      ImageCodec c{f.name_bytes(), PDFObject()};
      // Parameters are matched by position: in [FlateDecode CCF] the fax codec takes element 1. A
      // missing position gives null, and a lone dictionary serves whichever codec was found.
      if (parms.is_array())
        c.params = i < parms.array_items().size() ? parms.array_items()[i] : PDFObject();
      else
        c.params = parms;
      return c;
    }
  }
  return std::nullopt;
}

Result<DecodedImage> decode_image(const PDFDocument& doc, const PDFObject& image, uint32_t depth, uint64_t max_pixels) {
  // Declared before holds and levels, so it is destroyed after the reservations made against it.
  MemoryBudget budget(kDecodeBudgetBytes);
  std::vector<BudgetHold> holds;
  // The mask chain is walked level by level (not recursively): each level names the
  // mask stream below it, up to the depth limit.
  std::vector<Level> levels;
  const PDFObject* current = &doc.resolve(image);
  for (uint32_t d = depth;; ++d) {
    // This test is what ends a mask chain that loops back on itself; visited streams are not
    // recorded.
    if (d > kMaxDepth) return fail(kCyclicMask);
    TARVIK_ASSIGN(Level level, decode_level(doc, *current, max_pixels, budget, holds));
    const PDFObject* next = level.next;
    levels.push_back(std::move(level));
    if (!next) break;
    current = next;
  }
  // Links from the deepest level upwards, so each child is complete, with its own mask attached,
  // before it moves into its parent. Level 0 stays in place, and i never drops below 1, so i - 1
  // is valid.
  for (size_t i = levels.size() - 1; i > 0; --i) {
    auto child = std::make_unique<DecodedImage>(std::move(levels[i].image));
    // Replaces the child's own ImageMask value: what counts now is whether the parent reached it
    // through Mask or SMask. A colour key is never overwritten here, as decode_level sets either a
    // key or a next stream.
    child->is_mask = !levels[i - 1].next_is_smask;
    levels[i - 1].image.mask = std::move(child);
  }
  return std::move(levels[0].image);
}

// Length, prefix and ending together amount to an exact comparison without building the string. A
// refusal for a size that disagrees with the data gives false.
bool is_image_format_refusal(std::string_view failure) {
  return failure.size() == kRefusalPrefix.size() + std::strlen(kCannotRedact) && failure.starts_with(kRefusalPrefix) &&
         failure.ends_with(kCannotRedact);
}

std::string undrawable_image_sentence(const PDFDocument& doc, const PDFObject& image) {
  // The refused level is the first of the mask chain with an image codec.
  const PDFObject* level = &doc.resolve(image);
  // Follows the same SMask-before-Mask order as decode_level; the depth limit keeps a looping
  // chain from running on.
  for (uint32_t depth = 0; depth <= kMaxDepth && level && level->is_stream(); ++depth) {
    const Dict& d = level->stream_value().dict;
    if (std::optional<ImageCodec> codec = find_image_codec(doc, d)) {
      if (codec->name == "JPXDecode") return "This PDF has a JPEG 2000 image that cannot be drawn.";
      // find_image_codec returns only four names, so what is left here is one of the two fax
      // names.
      if (codec->name != "JBIG2Decode") return "This PDF has a CCITT fax image that cannot be drawn.";
      auto data = decoded_stream_data(doc, *level);
      if (!data.ok()) return "This PDF has a JBIG2 image that cannot be drawn.";
      std::optional<Bytes> globals = jbig2_globals(doc, *codec);
      std::optional<ByteView> g;
      if (globals) g = ByteView(*globals);
      switch (jbig2_refusal(*data, g)) {
        case Jbig2Refusal::TextRegion: return "This PDF has a JBIG2 image with text regions, which cannot be drawn.";
        case Jbig2Refusal::HalftoneRegion:
          return "This PDF has a JBIG2 image with halftone regions, which cannot be drawn.";
        case Jbig2Refusal::RefinementRegion:
          return "This PDF has a JBIG2 image with refinement regions, which cannot be drawn.";
        case Jbig2Refusal::ArithmeticGenericRegion:
          return "This PDF has a JBIG2 image with arithmetic-coded regions, which cannot be drawn.";
        case Jbig2Refusal::Damaged: return "This PDF has a JBIG2 image whose data is damaged.";
        case Jbig2Refusal::NoRegion: return "This PDF has a JBIG2 image without a region to draw.";
        case Jbig2Refusal::None:
        // Neither value names a feature to report, so both fall through to the general JBIG2
        // sentence.
        case Jbig2Refusal::Other: break;
      }
      return "This PDF has a JBIG2 image that cannot be drawn.";
    }
    const PDFObject& smask = dict_get(doc.objects, d, "SMask");
    const PDFObject& mask = dict_get(doc.objects, d, "Mask");
    level = smask.is_stream() ? &smask : mask.is_stream() ? &mask : nullptr;
  }
  return "This PDF has an image in a format that cannot be drawn.";
}

// Handles this one stream and ignores its masks. Palette, Decode array and scaling are not applied
// either, so the result is what the codec produced.
Result<CodecSamples> decode_image_codec_samples(const PDFDocument& doc, const PDFObject& image_object,
                                                uint64_t max_pixels) {
  const PDFObject& image = doc.resolve(image_object);
  if (!image.is_stream()) return fail("The object is not a stream.");
  const Dict& d = image.stream_value().dict;
  MemoryBudget budget(kDecodeBudgetBytes);
  // DCT: the last DCTDecode step of the chain, with its ColorTransform.
  for (const FilterStep& step : filter_chain(d, doc.objects)) {
    if (step.name != "DCTDecode" && step.name != "DCT") continue;
    JpegOptions options;
    options.max_pixels = max_pixels;
    options.budget = &budget;
    if (step.params) {
      const PDFObject& t = dict_get(doc.objects, *step.params, "ColorTransform");
      // Only exact 0 and 1 are taken over; any other value leaves the decoder's default choice in
      // place.
      if (t.is_number() && (t.number() == 0 || t.number() == 1)) options.colour_transform = t.number() == 1 ? 1 : 0;
    }
    TARVIK_ASSIGN(Bytes data, decoded_stream_data(doc, image));
    auto decoded = decode_jpeg(data, options);
    if (!decoded.ok()) return fail(jpeg_error_text(decoded.error()));
    CodecSamples out;
    out.codec = "DCTDecode";
    out.width = decoded->width;
    out.height = decoded->height;
    out.components = decoded->num_components;
    out.bits_per_component = 8;
    // Asks for the frame's own size and passes false where decode_level requests RGB, so CMYK data
    // keeps four components.
    TARVIK_ASSIGN(out.samples, jpeg_get_data(*decoded, decoded->width, decoded->height, false));
    return out;
  }
  std::optional<ImageCodec> codec = find_image_codec(doc, d);
  if (!codec) return fail(refusal(kCannotRedact));
  TARVIK_ASSIGN(Bytes data, decoded_stream_data(doc, image));
  const PDFObject& im = dict_get(doc.objects, d, "ImageMask");
  bool image_mask = im.is_bool() && im.bool_value();
  const PDFObject& colour_space = dict_get(doc.objects, d, "ColorSpace");
  // Comes before codec_size, so JPEG 2000 data gets its own size comparison even when the
  // dictionary's size would be refused.
  if (codec->name == "JPXDecode") return fail(jpx_refusal(doc, d, data));
  TARVIK_ASSIGN(CodecSize size, codec_size(doc, d, image_mask, colour_space));
  CodecSamples out;
  out.width = uint64_t(size.w);
  out.height = uint64_t(size.h);
  out.components = 1;
  out.bits_per_component = 1;
  if (codec->name == "JBIG2Decode") {
    out.codec = "JBIG2Decode";
    TARVIK_ASSIGN(out.samples, jbig2_samples(doc, *codec, data, size, max_pixels, budget));
  } else {
    out.codec = "CCITTFaxDecode";
    TARVIK_ASSIGN(out.samples, ccitt_samples(doc, *codec, data, size, max_pixels, budget));
  }
  return out;
}

}  // namespace tarvik
