/*
 * Turns PNG bytes into separate 8-bit colour and alpha buffers, and turns those buffers into
 * compressed image streams in a document. The reader checks the header, works out the inflated
 * size it implies, joins the image data chunks and inflates them up to that size. Plain 8-bit
 * pictures then take a short path, while palettes, interlacing and other depths take a general one
 * that spreads samples pass by pass. Both paths undo the row filters through the shared predictor
 * code. The size limits must be checked before anything is allocated, because the later steps
 * narrow products of width and height to size_t without checking again.
 */
#include "annotations/png_image.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <utility>

#include "annotations/helpers.h"
#include "filters/encode.h"
#include "filters/filters.h"
#include "platform/platform.h"

namespace tarvik {

namespace {

// Width and height are 64-bit so that the product of two 32-bit header fields cannot wrap before
// it is compared with the limits.
struct Header {
  uint64_t width = 0;
  uint64_t height = 0;
  int depth = 8;
  int type = 2;
  bool interlaced = false;
};

// Samples per pixel as stored.
int stored_channels(int type) {
  // Types 0 and 3 reach the default: a palette pixel is stored as one index, although it comes out
  // as three colour bytes.
  switch (type) {
    case 2: return 3;
    case 4: return 2;
    case 6: return 4;
    default: return 1;
  }
}

// Passing this check means that sample_at meets only 1, 2 or 4 in its sub-byte branch, and that a
// palette index fits in one byte.
bool valid_pair(int depth, int type) {
  switch (type) {
    case 0: return depth == 1 || depth == 2 || depth == 4 || depth == 8 || depth == 16;
    case 3: return depth == 1 || depth == 2 || depth == 4 || depth == 8;
    case 2:
    case 4:
    case 6: return depth == 8 || depth == 16;
    default: return false;
  }
}

// `o` is the offset of the chunk's length field, so the name starts four bytes later. Nothing is
// bounds-checked here: the caller must know that o + 8 bytes exist.
bool is_type(ByteView b, size_t o, const char* name) { return std::memcmp(b.data() + o + 4, name, 4) == 0; }

// Bytes of one filtered row (without its filter byte).
uint64_t row_bytes(uint64_t columns, const Header& h) {
  // Rows start on byte boundaries, so a partial byte counts as a whole one: 9 columns of 1-bit
  // grey are 9 bits, hence 2 bytes.
  const uint64_t bits = columns * static_cast<uint64_t>(stored_channels(h.type)) * static_cast<uint64_t>(h.depth);
  return bits / 8 + (bits % 8 != 0);
}

// First pixel of a pass and the distance between its neighbours, in picture coordinates.
struct Pass {
  uint32_t x0, y0, dx, dy;
};
// The order matters: the inflated data holds the passes one after another in this sequence.
constexpr Pass kAdam7[7] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                            {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};
constexpr Pass kWhole = {0, 0, 1, 1};

// Counts the columns or rows a pass touches. For size 5, start 1, step 2 it gives (5 - 1 + 1) / 2
// = 2, namely columns 1 and 3. The comparison also keeps the unsigned subtraction from wrapping.
uint64_t pass_extent(uint64_t size, uint32_t start, uint32_t step) {
  return size > start ? (size - start + step - 1) / step : 0;
}

// The inflated size the header implies: every pass's rows with their filter bytes.
uint64_t implied_size(const Header& h) {
  uint64_t total = 0;
  const Pass* passes = h.interlaced ? kAdam7 : &kWhole;
  const int count = h.interlaced ? 7 : 1;
  for (int i = 0; i < count; ++i) {
    const uint64_t w = pass_extent(h.width, passes[i].x0, passes[i].dx);
    const uint64_t rows = pass_extent(h.height, passes[i].y0, passes[i].dy);
    // A pass without columns or rows stores nothing, not even filter bytes. An interlaced 1 × 1
    // RGB picture has only its first pass: 1 × (1 + 3) = 4 bytes.
    if (w && rows) total += rows * (1 + row_bytes(w, h));
  }
  return total;
}

// The image data inflated, at most `cap` bytes: data that would go on past the picture
// is never inflated. zlib, else raw DEFLATE, else both again without trailing white space.
Result<Bytes> bounded_inflate(ByteView data, size_t cap) {
  using platform::InflateFormat;
  auto attempt = [cap](ByteView in) -> std::optional<Bytes> {
    for (InflateFormat f : {InflateFormat::Zlib, InflateFormat::Raw}) {
      auto r = platform::inflate_head(in, f, cap);
      if (r.ok()) return std::move(r).value();
    }
    return std::nullopt;
  };
  // Empty input counts as success, so a file with no image data is not refused here.
  if (data.empty()) return Bytes();
  if (auto r = attempt(data)) return std::move(*r);
  size_t n = data.size();
  while (n > 0 && (data[n - 1] == 0 || data[n - 1] == 9 || data[n - 1] == 10 || data[n - 1] == 13 || data[n - 1] == 32))
    --n;
  if (n < data.size())
    if (auto r = attempt(data.first(n))) return std::move(*r);
  return fail("inflate failed");
}

// `columns` is the width of the pass being decoded, which for interlaced pictures is usually less
// than the picture's. The parameters are all direct integers, so an empty document, built once, is
// enough for any lookups.
Bytes unfilter(Bytes data, uint64_t columns, const Header& h) {
  static const PDFDocument kNoObjects = new_document();
  // In PDF, predictor 15 covers PNG rows whose own leading byte selects the filter, so one call
  // handles rows with mixed filters.
  Dict params{{"Predictor", PDFObject::integer(15)},
              {"Colors", PDFObject::integer(stored_channels(h.type))},
              {"BitsPerComponent", PDFObject::integer(h.depth)},
              {"Columns", PDFObject::integer(static_cast<int64_t>(columns))}};
  return apply_predictor(std::move(data), params, kNoObjects);
}

// The pictures the simple path gives byte for byte: 8-bit grey, RGB, grey and alpha, RGBA
// without interlacing.
PngPicture simple_picture(Bytes pixels, const Header& h) {
  PngPicture p;
  p.width = static_cast<uint32_t>(h.width);
  p.height = static_cast<uint32_t>(h.height);
  p.components = (h.type == 2 || h.type == 6) ? 3 : 1;
  bool has_alpha = h.type == 4 || h.type == 6;
  if (h.type == 6) {
    bool opaque = true;
    // Looks at every fourth byte, the alpha of each RGBA pixel, and stops at the first that is not
    // 255.
    for (size_t i = 3; i < pixels.size() && opaque; i += 4) opaque = pixels[i] == 255;
    if (opaque) {
      pixels = rgba_to_rgb(pixels);
      has_alpha = false;
    }
  }
  const size_t n = static_cast<size_t>(p.components) + (has_alpha ? 1 : 0);
  const size_t count = static_cast<size_t>(h.width * h.height);
  // Pads short data with zeros and cuts any excess, so the loop below can index every pixel. It
  // must follow the RGB conversion, which changes the bytes per pixel from 4 to 3.
  pixels.resize(n * count, 0);
  if (!has_alpha) {
    p.colour = std::move(pixels);
    return p;
  }
  // Alpha sits right after the colour samples: for RGBA, c is 3 and pixel 1 has its colour in
  // bytes 4 to 6 and its alpha in byte 7.
  const size_t c = n - 1;
  p.colour.resize(c * count);
  Bytes alpha(count);
  for (size_t i = 0; i < count; ++i) {
    std::memcpy(p.colour.data() + i * c, pixels.data() + i * n, c);
    alpha[i] = pixels[i * n + c];
  }
  p.alpha = std::move(alpha);
  return p;
}

// One stored sample of a row as 8 bits; grey below 8 bits is scaled to the full range,
// palette indices are not.
uint8_t sample_at(const uint8_t* row, uint64_t index, const Header& h) {
  switch (h.depth) {
    // Samples are big-endian, so this keeps the high byte and drops the low one: 0x1234 becomes
    // 0x12.
    case 16: return row[index * 2];
    case 8: return row[index];
    default: {
      const uint64_t bit = index * static_cast<uint64_t>(h.depth);
      // The leftmost sample occupies the highest bits. At depth 2, index 1 starts at bit 2, so the
      // shift is 8 - 2 - 2 = 4.
      const int shift = 8 - h.depth - static_cast<int>(bit % 8);
      const int mask = (1 << h.depth) - 1;
      const int v = (row[bit / 8] >> shift) & mask;
      // The masks 1, 3 and 15 all divide 255, so the scaling is exact: a 2-bit 2 becomes 2 × 255 /
      // 3 = 170.
      return static_cast<uint8_t>(h.type == 3 ? v : v * 255 / mask);
    }
  }
}

// Both arrays are looked up by the same index and hold at most 256 entries, as many as an 8-bit
// index can name.
struct Palette {
  Bytes rgb;    // 3 bytes an entry
  Bytes alpha;  // tRNS, shorter than the palette when later entries are opaque
};

// Every other picture: samples of each pass (or of the whole image) spread to their
// pixels, then the palette applied and alpha kept where it is not all opaque.
PngPicture general_picture(const Bytes& inflated, const Header& h, const Palette& palette) {
  const int channels = stored_channels(h.type);
  const size_t count = static_cast<size_t>(h.width * h.height);
  Bytes samples(count * static_cast<size_t>(channels), 0);
  const Pass* passes = h.interlaced ? kAdam7 : &kWhole;
  const int pass_count = h.interlaced ? 7 : 1;
  size_t offset = 0;
  for (int i = 0; i < pass_count; ++i) {
    const Pass& pass = passes[i];
    const uint64_t pw = pass_extent(h.width, pass.x0, pass.dx), ph = pass_extent(h.height, pass.y0, pass.dy);
    // Has to skip the same passes as implied_size, or the offsets of later passes would be wrong.
    if (!pw || !ph) continue;
    const uint64_t row = row_bytes(pw, h);
    const size_t size = static_cast<size_t>(ph * (row + 1));
    // Missing data reads as rows of zeros with no filter.
    Bytes part(size, 0);
    // The test keeps the subtraction from wrapping once the data has run out; such a pass stays
    // all zeros.
    if (offset < inflated.size())
      std::memcpy(part.data(), inflated.data() + offset, std::min(size, inflated.size() - offset));
    offset += size;
    const Bytes rows = unfilter(std::move(part), pw, h);
    // If unfiltering returns fewer bytes than the pass needs, its pixels stay 0 rather than being
    // read past the end.
    if (rows.size() < ph * row) continue;
    for (uint64_t y = 0; y < ph; ++y) {
      const uint8_t* src = rows.data() + y * row;
      const uint64_t ty = pass.y0 + y * pass.dy;
      for (uint64_t x = 0; x < pw; ++x) {
        // Maps a pass pixel to its place in the picture. In the sixth pass (x0 1, dx 2) of a
        // 5-wide picture, x = 1, y = 0 lands on column 1 + 1 × 2 = 3.
        uint8_t* dst = samples.data() + ((ty * h.width) + pass.x0 + x * pass.dx) * static_cast<uint64_t>(channels);
        for (int k = 0; k < channels; ++k) dst[k] = sample_at(src, x * channels + k, h);
      }
    }
  }

  PngPicture p;
  p.width = static_cast<uint32_t>(h.width);
  p.height = static_cast<uint32_t>(h.height);
  if (h.type == 3) {
    p.components = 3;
    p.colour.resize(count * 3);
    Bytes alpha(count);
    bool opaque = true;
    const size_t entries = palette.rgb.size() / 3;
    for (size_t i = 0; i < count; ++i) {
      const size_t index = samples[i];
      // An index past the palette gives black instead of failing the picture.
      if (index < entries)
        std::memcpy(p.colour.data() + i * 3, palette.rgb.data() + index * 3, 3);
      else
        std::memset(p.colour.data() + i * 3, 0, 3);
      alpha[i] = index < palette.alpha.size() ? palette.alpha[index] : 255;
      opaque = opaque && alpha[i] == 255;
    }
    if (!opaque) p.alpha = std::move(alpha);
    return p;
  }
  p.components = (h.type == 2 || h.type == 6) ? 3 : 1;
  const bool has_alpha = h.type == 4 || h.type == 6;
  if (!has_alpha) {
    p.colour = std::move(samples);
    return p;
  }
  const size_t c = static_cast<size_t>(p.components);
  p.colour.resize(count * c);
  Bytes alpha(count);
  bool opaque = true;
  for (size_t i = 0; i < count; ++i) {
    std::memcpy(p.colour.data() + i * c, samples.data() + i * (c + 1), c);
    alpha[i] = samples[i * (c + 1) + c];
    opaque = opaque && alpha[i] == 255;
  }
  // Grey and alpha keeps its mask even when opaque, as the 8-bit reading does.
  if (!opaque || h.type == 4) p.alpha = std::move(alpha);
  return p;
}

PDFObject image_object(uint32_t width, uint32_t height, const char* colour_space, const Bytes& samples,
                       const PDFObject* soft_mask) {
  // Compression comes first because the Length entry needs the compressed size.
  Bytes data = zlib_compress(samples, DeflateChoice::Parity);
  Dict d{
      {"Type", PDFObject::name("XObject")},          {"Subtype", PDFObject::name("Image")},
      {"Width", PDFObject::integer(width)},          {"Height", PDFObject::integer(height)},
      {"ColorSpace", PDFObject::name(colour_space)}, {"BitsPerComponent", PDFObject::integer(8)},
      {"Filter", PDFObject::name("FlateDecode")},    {"Length", PDFObject::integer(static_cast<int64_t>(data.size()))}};
  if (soft_mask) d.push_back({"SMask", *soft_mask});
  return PDFObject::stream(std::move(d), StreamData(std::move(data)));
}

}  // namespace

Result<PngPicture, PngFailure> read_png_picture(ByteView png, uint64_t max_pixels) {
  static constexpr uint8_t kMagic[4] = {0x89, 0x50, 0x4E, 0x47};
  // 24 bytes reach the end of the height field; the bytes after it are covered by the chunk length
  // check below.
  if (png.size() < 24 || std::memcmp(png.data(), kMagic, 4) != 0) return fail(PngFailure::NotPng);
  // The header: the first chunk, whole.
  const uint64_t header_length = read_be_u32(png, 8);
  if (!is_type(png, 8, "IHDR") || header_length < 13 || 16 + header_length > png.size())
    return fail(PngFailure::NotPng);
  Header h;
  h.width = read_be_u32(png, 16);
  h.height = read_be_u32(png, 20);
  h.depth = png[24];
  h.type = png[25];
  if (!valid_pair(h.depth, h.type) || png[28] > 1) return fail(PngFailure::NotPng);
  h.interlaced = png[28] == 1;
  if (h.width == 0 || h.height == 0) return fail(PngFailure::NoPixels);
  // Past 2^40 pixels no buffer could hold the picture, whatever the caller allows.
  if (h.width * h.height > max_pixels || h.width * h.height > (uint64_t{1} << 40))
    return fail(PngFailure::TooManyPixels);
  const uint64_t implied = implied_size(h);
  // Each pixel needs at most 4 bytes in the buffers made later, so these bounds leave room for the
  // size_t casts there.
  if (implied > std::numeric_limits<size_t>::max() / 2 || h.width * h.height > std::numeric_limits<size_t>::max() / 8)
    return fail(PngFailure::TooManyPixels);

  // The chunk walk: image data joined in file order, the palette and its transparency.
  Bytes data;
  Palette palette;
  bool have_palette = false;
  // Starts again at the header chunk, which matches no branch and is passed over, as are unknown
  // chunks.
  for (uint64_t o = 8;;) {
    const uint64_t length = read_be_u32(png, static_cast<size_t>(o));
    const uint64_t end = o + 8 + length;
    if (end > png.size()) break;
    const ByteView body = png.subspan(static_cast<size_t>(o + 8), static_cast<size_t>(length));
    const size_t at = static_cast<size_t>(o);
    if (is_type(png, at, "IDAT")) {
      data.insert(data.end(), body.begin(), body.end());
    } else if (is_type(png, at, "IEND")) {
      break;
    } else if (is_type(png, at, "PLTE") && !have_palette) {
      have_palette = true;
      palette.rgb.assign(body.begin(),
                         body.begin() + static_cast<ptrdiff_t>(std::min<size_t>(body.size() / 3, 256) * 3));
    } else if (is_type(png, at, "tRNS") && palette.alpha.empty()) {
      palette.alpha.assign(body.begin(), body.begin() + static_cast<ptrdiff_t>(std::min<size_t>(body.size(), 256)));
    }
    // `end` stops before the 4-byte CRC. The next round needs that CRC plus 8 bytes of length and
    // name, hence the 12 below.
    o = end + 4;
    if (end + 12 > png.size()) break;
  }
  if (h.type == 3 && !have_palette) return fail(PngFailure::NotPng);

  auto inflated = bounded_inflate(data, static_cast<size_t>(implied));
  if (!inflated.ok()) return fail(PngFailure::NotPng);
  if (h.depth == 8 && !h.interlaced && h.type != 3)
    return simple_picture(unfilter(std::move(inflated).value(), h.width, h), h);
  return general_picture(inflated.value(), h, palette);
}

// The mask goes in first because the image's dictionary has to hold a reference to it.
PDFObject add_png_image(PDFDocument& doc, const PngPicture& picture) {
  std::optional<PDFObject> mask;
  if (picture.alpha)
    mask = add_object(doc, image_object(picture.width, picture.height, "DeviceGray", *picture.alpha, nullptr));
  return add_object(doc,
                    image_object(picture.width, picture.height, picture.components == 3 ? "DeviceRGB" : "DeviceGray",
                                 picture.colour, mask ? &*mask : nullptr));
}

}  // namespace tarvik
