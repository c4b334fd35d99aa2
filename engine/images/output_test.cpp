/*
 * Checks the image output functions on small documents built in memory, comparing exact bytes,
 * pixels, messages and reported fields. Short helpers build PDF objects, JPEG data and fill
 * colours, and read_png turns a PNG result back into pixels so that they can be compared without
 * depending on how they were compressed. Most tests are tables: each row is stored as a numbered
 * object or lexed into operands, run through one of the two entry points and compared with its
 * expected values. Objects that rows refer to must be added before the loop runs.
 */
#include "images/output.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "filters/encode.h"
#include "platform/platform.h"
#include "testing/jpeg_builder.h"

namespace tarvik {
namespace {

PDFObject nm(const char* n) { return PDFObject::name(n); }
// Whole values become PDF integers, so num(1.0) is the integer 1. A test that needs a real with a
// whole value has to call PDFObject::real itself.
PDFObject num(double v) {
  return v == static_cast<int64_t>(v) ? PDFObject::integer(static_cast<int64_t>(v)) : PDFObject::real(v);
}
PDFObject arr(std::vector<PDFObject> items) { return PDFObject::array(std::move(items)); }
PDFObject ref(uint32_t n) { return PDFObject::reference(n); }
PDFObject yes() { return PDFObject::boolean(true); }
// Built from a byte range and not from a C string, so zero bytes in a palette are kept.
PDFObject str(const Bytes& b) { return PDFObject::string(std::string(b.begin(), b.end())); }
using Entries = std::vector<std::pair<const char*, PDFObject>>;
// Entries are set in order, and the tests count on a later entry replacing an earlier one with the
// same key. That is how a case overrides a default such as Width.
Dict dict(Entries entries = {}) {
  Dict d;
  for (auto& [k, v] : entries) dict_set(d, k, std::move(v));
  return d;
}
// The data is stored as given, so it must already be encoded to suit any Filter entry.
PDFObject stream(Entries entries, Bytes data) {
  return PDFObject::stream(dict(std::move(entries)), StreamData(std::move(data)));
}
Bytes bytes(const std::string& s) { return Bytes(s.begin(), s.end()); }

// A decoded PNG: 8-bit samples, row after row without the filter bytes, with 3 or 4 channels per
// pixel.
struct Png {
  uint32_t width = 0, height = 0, channels = 0;
  Bytes pixels;
};

// Big-endian, as PNG stores its numbers. The casts come before the shifts because a byte would
// otherwise be promoted to a signed int, which a shift by 24 can overflow.
uint32_t be32(const Bytes& b, size_t at) {
  return (uint32_t{b[at]} << 24) | (uint32_t{b[at + 1]} << 16) | (uint32_t{b[at + 2]} << 8) | b[at + 3];
}

// Reads back what write_png writes (filter byte 0 on every row).
Png read_png(const Bytes& png) {
  Png out;
  Bytes z;
  // Chunks start after the 8-byte signature. Each has 12 bytes besides its data: length, type and
  // checksum. The checksum is skipped, not verified.
  for (size_t at = 8; at + 12 <= png.size();) {
    const uint32_t length = be32(png, at);
    const std::string type(png.begin() + at + 4, png.begin() + at + 8);
    if (type == "IHDR") {
      out.width = be32(png, at + 8);
      out.height = be32(png, at + 12);
      // The chunk's data starts 8 bytes in, and the colour type is its tenth byte, hence 17. Type
      // 6 is RGBA; anything else is read as RGB.
      out.channels = png[at + 17] == 6 ? 4 : 3;
    } else if (type == "IDAT") {
      // The IDAT chunks form one zlib stream together, so they are joined before inflating.
      z.insert(z.end(), png.begin() + at + 8, png.begin() + at + 8 + length);
    }
    at += 12 + length;
  }
  auto raw = platform::inflate(z, platform::InflateFormat::Zlib, 1 << 26);
  EXPECT_TRUE(raw.ok());
  // A fatal assertion needs a function returning void, so this one returns an image without
  // pixels, and the caller's comparison then fails as well.
  if (!raw.ok()) return out;
  const size_t row = size_t{out.width} * out.channels;
  for (size_t y = 0; y < out.height; ++y) {
    // Each row is preceded by its filter byte, so rows lie row + 1 bytes apart: 10 bytes for three
    // RGB pixels. Filter 0 means that the samples are stored unchanged.
    EXPECT_EQ((*raw)[y * (row + 1)], 0);
    out.pixels.insert(out.pixels.end(), raw->begin() + y * (row + 1) + 1, raw->begin() + (y + 1) * (row + 1));
  }
  return out;
}

// A document filled by object number, so that ref(n) in one object finds another one added under
// n.
struct Doc {
  PDFDocument d;
  uint32_t add(uint32_t n, PDFObject o) {
    insert_object(d, n, std::move(o));
    return n;
  }
};

// The fill borrows the colour vector and the name instead of copying them, so both must outlive
// it. Passing a temporary vector would leave it dangling.
ImageFill fill_of(std::string_view space, const std::vector<double>& colour, double alpha = 1) {
  ImageFill f;
  f.colour_space = space;
  f.colour = colour;
  f.alpha = alpha;
  return f;
}

// Kept at namespace scope so that fills made from it stay valid in every test.
const std::vector<double> kBlack = {0};

// A DC-only JPEG whose every sample is 128 + dc / 8.
Bytes jpeg(uint32_t w, uint32_t h, std::vector<int> dcs) { return bytes(testing::dc_only_jpeg(w, h, dcs)); }

std::string ascii85(const Bytes& data) {
  std::string out;
  // Four bytes become one number written as five base-85 digits. A last group of n bytes is padded
  // with zeros and keeps n + 1 digits, so a single zero byte gives "!!". The short form "z" for
  // four zero bytes is not used.
  for (size_t i = 0; i < data.size(); i += 4) {
    uint32_t v = 0;
    size_t n = std::min<size_t>(4, data.size() - i);
    for (size_t k = 0; k < 4; ++k) v = v * 256 + (k < n ? data[i + k] : 0);
    char group[5];
    // Digits come out lowest first, so the group is filled from the end.
    for (int k = 4; k >= 0; --k) {
      group[k] = static_cast<char>('!' + v % 85);
      v /= 85;
    }
    out.append(group, n + 1);
  }
  return out + "~>";
}

// Each case changes one thing in an image that would otherwise pass through, so a wrong result
// points to a single condition. Cases that must not pass still have to succeed, as a PNG.
TEST(ImageOutput, PassthroughAndItsExceptions) {
  Doc doc;
  // One value per component, giving flat samples of 138, 123 and 129.
  const Bytes rgb = jpeg(16, 8, {80, -40, 8});
  struct Case {
    const char* what;
    Entries entries;
    Bytes data;
    bool passthrough;
  };
  std::vector<Case> cases;
  auto base = [](Entries more) {
    Entries e = {{"Subtype", nm("Image")},
                 {"Width", num(16)},
                 {"Height", num(8)},
                 {"BitsPerComponent", num(8)},
                 {"Filter", nm("DCTDecode")}};
    // The additions follow the defaults, so a repeated key such as Width or Filter overrides the
    // default.
    for (auto& m : more) e.push_back(std::move(m));
    return e;
  };
  cases.push_back({"DeviceRGB, default Decode", base({{"ColorSpace", nm("DeviceRGB")}}), rgb, true});
  cases.push_back({"explicit identity Decode, reals",
                   base({{"ColorSpace", nm("DeviceRGB")},
                         {"Decode", arr({num(0), num(1.0), num(0), num(1), PDFObject::real(0), PDFObject::real(1)})}}),
                   rgb, true});
  cases.push_back({"ICCBased N 3", base({{"ColorSpace", arr({nm("ICCBased"), ref(50)})}}), rgb, true});
  cases.push_back({"abbreviated DCT", base({{"ColorSpace", nm("CalRGB")}, {"Filter", nm("DCT")}}), rgb, true});
  // Handing out this JPEG unchanged would lose the inversion.
  cases.push_back(
      {"inverted Decode",
       base({{"ColorSpace", nm("DeviceRGB")}, {"Decode", arr({num(1), num(0), num(1), num(0), num(1), num(0)})}}), rgb,
       false});
  cases.push_back({"with an SMask", base({{"ColorSpace", nm("DeviceRGB")}, {"SMask", ref(51)}}), rgb, false});
  cases.push_back(
      {"4 bits per component", base({{"ColorSpace", nm("DeviceRGB")}, {"BitsPerComponent", num(4)}}), rgb, false});
  // Here the header and the dictionary agree on four components; the colour space alone rules out
  // passthrough.
  cases.push_back({"DeviceCMYK", base({{"ColorSpace", nm("DeviceCMYK")}}), jpeg(16, 8, {0, 0, 0, 400}), false});
  // The JPEG frame is 16 wide, so its bytes would contradict the reported width of 15.
  cases.push_back(
      {"header disagrees with Width", base({{"ColorSpace", nm("DeviceRGB")}, {"Width", num(15)}}), rgb, false});
  // The dictionary promises one component and the JPEG has three. The image is still decoded and
  // written, not refused.
  cases.push_back({"component count disagrees", base({{"ColorSpace", nm("DeviceGray")}}), rgb, false});
  cases.push_back(
      {"colour-key Mask array", base({{"ColorSpace", nm("DeviceRGB")}, {"Mask", arr({num(0), num(9)})}}), rgb, false});
  cases.push_back({"SMaskInData 1", base({{"ColorSpace", nm("DeviceRGB")}, {"SMaskInData", num(1)}}), rgb, false});
  // Numbers from 50 up stay clear of the cases, which the loop stores from 1 on.
  doc.add(50, stream({{"N", num(3)}}, {}));
  doc.add(
      51,
      stream({{"Width", num(16)}, {"Height", num(8)}, {"ColorSpace", nm("DeviceGray")}, {"BitsPerComponent", num(8)}},
             Bytes(128, 200)));
  uint32_t n = 1;
  for (Case& c : cases) {
    // The entries can be moved away, but the data is copied because it is compared with the output
    // below.
    doc.add(n, stream(std::move(c.entries), c.data));
    auto r = xobject_image_output(doc.d, 25000000, *doc.d.get(n), fill_of("DeviceGray", kBlack));
    ++n;
    ASSERT_TRUE(r.ok()) << c.what << ": " << r.error().message;
    EXPECT_EQ(r->passthrough, c.passthrough) << c.what;
    if (c.passthrough) {
      // Byte for byte the same JPEG, not merely an equivalent picture.
      EXPECT_EQ(r->bytes, c.data) << c.what;
      EXPECT_EQ(r->format, "jpeg");
      EXPECT_EQ(r->filter, "DCTDecode");
      EXPECT_EQ(r->bits_per_component, 8);
      EXPECT_FALSE(r->has_alpha);
      EXPECT_FALSE(r->masked);
    } else {
      EXPECT_EQ(r->format, "png") << c.what;
      // The second byte of the PNG signature is 'P', while a JPEG has D8 there.
      EXPECT_EQ(r->bytes[1], 'P') << c.what;
    }
  }
  // ASCII85 around the JPEG: the JPEG data without that layer.
  doc.add(60, stream({{"Width", num(16)},
                      {"Height", num(8)},
                      {"BitsPerComponent", num(8)},
                      {"ColorSpace", nm("DeviceRGB")},
                      {"Filter", arr({nm("ASCII85Decode"), nm("DCTDecode")})}},
                     bytes(ascii85(rgb))));
  auto r = xobject_image_output(doc.d, 25000000, *doc.d.get(60), fill_of("DeviceGray", kBlack));
  ASSERT_TRUE(r.ok());
  EXPECT_TRUE(r->passthrough);
  EXPECT_EQ(r->bytes, rgb);
  EXPECT_EQ(r->colour_space, "DeviceRGB");
  EXPECT_EQ(r->pixel_count, 128u);
}

// Runs objects with a limit exactly at their pixel count and one below it, which fixes that a
// count equal to the limit passes. The message tells which check refused the image.
TEST(ImageOutput, PixelLimits) {
  Doc doc;
  doc.add(1, stream({{"Width", num(16)},
                     {"Height", num(8)},
                     {"BitsPerComponent", num(8)},
                     {"ColorSpace", nm("DeviceRGB")},
                     {"Filter", nm("DCTDecode")}},
                    jpeg(16, 8, {0, 0, 0})));
  // Raw samples, so this one is refused by the check before decoding, whose message gives a count
  // and not a size.
  doc.add(2, stream({{"Width", num(16)}, {"Height", num(8)}, {"ColorSpace", nm("DeviceGray")}}, Bytes(128, 1)));
  // The image has 16 pixels, its SMask 100 and its Mask 150. The decoder would use the SMask, yet
  // the larger Mask decides, so 149 must fail.
  doc.add(3, stream({{"Width", num(4)},
                     {"Height", num(4)},
                     {"ColorSpace", nm("DeviceGray")},
                     {"SMask", ref(4)},
                     {"Mask", ref(5)}},
                    Bytes(16, 1)));
  doc.add(4, stream({{"Width", num(10)}, {"Height", num(10)}, {"ColorSpace", nm("DeviceGray")}}, Bytes(100, 9)));
  // One bit per sample with rows padded to whole bytes: 30 pixels take 4 bytes, and 5 rows take
  // 20.
  doc.add(5, stream({{"Width", num(30)}, {"Height", num(5)}, {"ImageMask", yes()}}, Bytes(20, 0)));
  // The SMask of an SMask, two levels down.
  doc.add(6, stream({{"Width", num(4)}, {"Height", num(4)}, {"ColorSpace", nm("DeviceGray")}, {"SMask", ref(7)}},
                    Bytes(16, 1)));
  doc.add(7, stream({{"Width", num(4)}, {"Height", num(4)}, {"ColorSpace", nm("DeviceGray")}, {"SMask", ref(8)}},
                    Bytes(16, 1)));
  // Objects 6 and 7 have 16 pixels each, so a failure at 399 shows that the check went two levels
  // down to this one.
  doc.add(8, stream({{"Width", num(20)}, {"Height", num(20)}, {"ColorSpace", nm("DeviceGray")}}, Bytes(400, 1)));
  struct Case {
    uint32_t object;
    uint64_t limit;
    const char* message;  // null: succeeds
  };
  const Case cases[] = {
      {1, 128, nullptr},
      {1, 127, "Embedded image (16x8) exceeds the per-image limit of 127 pixels."},
      {2, 127, "Embedded image (128 pixels) exceeds the per-image limit of 127 pixels."},
      {3, 150, nullptr},
      {3, 149, "Image mask (150 pixels) exceeds the per-image limit of 149 pixels."},
      {6, 399, "Image mask (400 pixels) exceeds the per-image limit of 399 pixels."},
      {6, 400, nullptr},
  };
  for (const Case& c : cases) {
    auto r = xobject_image_output(doc.d, c.limit, *doc.d.get(c.object), fill_of("DeviceGray", kBlack));
    // Succeeding cases end here, since there is no failure to inspect.
    if (!c.message) {
      EXPECT_TRUE(r.ok()) << c.object << " at " << c.limit << ": " << r.error().message;
      continue;
    }
    ASSERT_FALSE(r.ok()) << c.message;
    const ImageFailure& f = r.error();
    EXPECT_FALSE(f.engine);
    EXPECT_EQ(f.code, JobErrorCode::LIMIT_EXCEEDED);
    EXPECT_EQ(f.reason, "IMAGE_PIXEL_LIMIT_EXCEEDED");
    EXPECT_EQ(f.limit, std::optional<std::string>("maxImagePixels"));
    EXPECT_EQ(f.message, c.message);
  }
  // Called directly to compare both wordings with grouped digits, without building an image of 30
  // million pixels.
  EXPECT_EQ(pixel_limit_error(25000000, "Embedded image", 30000000).message,
            "Embedded image (30,000,000 pixels) exceeds the per-image limit of 25,000,000 pixels.");
  EXPECT_EQ(pixel_limit_error(25000000, "Embedded image", 30000000, std::pair{6000, 5000}).message,
            "Embedded image (6000x5000) exceeds the per-image limit of 25,000,000 pixels.");
}

TEST(ImageOutput, GroupThousands) {
  // Covers zero, both sides of the first comma, a leading group shorter than three digits, and the
  // largest 64-bit value.
  const std::pair<uint64_t, const char*> cases[] = {{0, "0"},
                                                    {999, "999"},
                                                    {1000, "1,000"},
                                                    {100000000, "100,000,000"},
                                                    {1234567, "1,234,567"},
                                                    {18446744073709551615u, "18,446,744,073,709,551,615"}};
  for (auto& [v, text] : cases) EXPECT_EQ(group_thousands(v), text);
}

// Each case gives the complete expected pixels. The expected count includes the mask's pixels, so
// it exceeds width x height where there is a mask or colour key.
TEST(ImageOutput, PngCases) {
  Doc doc;
  struct Case {
    const char* what;
    Entries entries;
    Bytes data;
    ImageFill fill;
    std::string colour_space;
    int64_t bpc;
    uint32_t channels;
    Bytes pixels;
    uint64_t pixel_count;
  };
  // Declared before the cases because the stencil's fill keeps a view of it.
  const std::vector<double> red = {1, 0, 0};
  std::vector<Case> cases;
  // A0 starts with the bits 101, so the pixels are white, black, white. The PNG is 8-bit, but the
  // reported depth stays the image's own.
  cases.push_back(
      {"1-bit gray becomes RGB; bpc stays 1",
       {{"Width", num(3)}, {"Height", num(1)}, {"ColorSpace", nm("DeviceGray")}, {"BitsPerComponent", num(1)}},
       {0xA0},
       fill_of("DeviceGray", kBlack),
       "DeviceGray",
       1,
       3,
       {255, 255, 255, 0, 0, 0, 255, 255, 255},
       3});
  // The first pixel has all components within 0 to 10 and is cut out. The second has a green of
  // 50, and one component outside its range is enough to keep a pixel. Three image pixels and
  // three mask pixels make 6.
  cases.push_back({"colour key: keyed pixels transparent",
                   {{"Width", num(3)},
                    {"Height", num(1)},
                    {"ColorSpace", nm("DeviceRGB")},
                    {"Mask", arr({num(0), num(10), num(0), num(10), num(0), num(10)})}},
                   {5, 5, 5, 5, 50, 5, 200, 100, 0},
                   fill_of("DeviceGray", kBlack),
                   "DeviceRGB",
                   8,
                   4,
                   {0, 0, 0, 0, 5, 50, 5, 255, 200, 100, 0, 255},
                   6});
  // The 0 bits are painted, so pixels 0 and 2 are red. Alpha 0.5 gives 127.5, stored as 128.
  cases.push_back({"stencil after rg 1 0 0 at alpha 0.5",
                   {{"Width", num(4)}, {"Height", num(1)}, {"ImageMask", yes()}},
                   {0x50},  // 0101
                   fill_of("DeviceRGB", red, 0.5),
                   "ImageMask",
                   1,
                   4,
                   {255, 0, 0, 128, 0, 0, 0, 0, 255, 0, 0, 128, 0, 0, 0, 0},
                   4});
  // The mask's bits are 10, so the first pixel goes and the second stays opaque.
  cases.push_back({"Mask stream: its 1 bits are cut out",
                   {{"Width", num(2)}, {"Height", num(1)}, {"ColorSpace", nm("DeviceGray")}, {"Mask", ref(40)}},
                   {10, 20},
                   fill_of("DeviceGray", kBlack),
                   "DeviceGray",
                   8,
                   4,
                   {0, 0, 0, 0, 20, 20, 20, 255},
                   4});
  // The four columns map to mask samples 0, 0, 1, 1. No blending takes place at the edge, so alpha
  // goes straight from 0 to 255.
  cases.push_back({"SMask smaller than the image: nearest sample at pixel centres",
                   {{"Width", num(4)}, {"Height", num(1)}, {"ColorSpace", nm("DeviceGray")}, {"SMask", ref(41)}},
                   {100, 100, 100, 100},
                   fill_of("DeviceGray", kBlack),
                   "DeviceGray",
                   8,
                   4,
                   {0, 0, 0, 0, 0, 0, 0, 0, 100, 100, 100, 255, 100, 100, 100, 255},
                   6});
  // The blue sample of 255 would come out above the byte range and is held at 255. The second
  // pixel has alpha 0, so its colours are dropped and never divided by zero.
  cases.push_back({"SMask with Matte: colours un-premultiplied",
                   {{"Width", num(2)}, {"Height", num(1)}, {"ColorSpace", nm("DeviceRGB")}, {"SMask", ref(42)}},
                   {160, 100, 255, 10, 20, 30},
                   fill_of("DeviceGray", kBlack),
                   "DeviceRGB",
                   8,
                   4,
                   // alpha 128, a = 128/255: (160 - 127.5 (1 - a)) / a = 192.2 -> 192; 100 -> 72.7 -> 73
                   {192, 73, 255, 128, 0, 0, 0, 0},
                   4});
  // Full cyan with no other ink removes all the red.
  cases.push_back({"CMYK through the conversion",
                   {{"Width", num(1)}, {"Height", num(1)}, {"ColorSpace", nm("DeviceCMYK")}},
                   {255, 0, 0, 0},
                   fill_of("DeviceGray", kBlack),
                   "DeviceCMYK",
                   8,
                   3,
                   {0, 255, 255},
                   1});
  doc.add(40, stream({{"Width", num(2)}, {"Height", num(1)}, {"ImageMask", yes()}}, {0x80}));
  doc.add(41, stream({{"Width", num(2)}, {"Height", num(1)}, {"ColorSpace", nm("DeviceGray")}}, {0, 255}));
  doc.add(42, stream({{"Width", num(2)},
                      {"Height", num(1)},
                      {"ColorSpace", nm("DeviceGray")},
                      {"Matte", arr({num(0.5), num(0.5), num(0.5)})}},
                     {128, 0}));
  uint32_t n = 1;
  for (Case& c : cases) {
    doc.add(n, stream(std::move(c.entries), c.data));
    auto r = xobject_image_output(doc.d, 25000000, *doc.d.get(n), c.fill);
    ++n;
    ASSERT_TRUE(r.ok()) << c.what << ": " << r.error().message;
    EXPECT_EQ(r->format, "png") << c.what;
    EXPECT_EQ(r->colour_space, c.colour_space) << c.what;
    EXPECT_EQ(r->bits_per_component, c.bpc) << c.what;
    EXPECT_EQ(r->pixel_count, c.pixel_count) << c.what;
    // In these cases an alpha channel comes from a mask or a stencil, so both flags must match a
    // four-channel PNG.
    EXPECT_EQ(r->has_alpha, c.channels == 4) << c.what;
    EXPECT_EQ(r->masked, c.channels == 4) << c.what;
    EXPECT_FALSE(r->passthrough);
    // None of the cases has a Filter entry, and "Raw" is the text reported for that.
    EXPECT_EQ(r->filter, "Raw") << c.what;
    Png png = read_png(r->bytes);
    EXPECT_EQ(png.channels, c.channels) << c.what;
    EXPECT_EQ(png.pixels, c.pixels) << c.what;
  }
}

// Looks at the reported names alone; the pixels are not compared. A null object in a case means
// that the entry is left out of the dictionary.
TEST(ImageOutput, ColourSpaceAndFilterTexts) {
  Doc doc;
  doc.add(70, stream({{"N", num(1)}}, {}));
  doc.add(71, stream({{"N", num(-2)}}, {}));
  struct Case {
    PDFObject colour_space;
    PDFObject filter;
    const char* colour_text;
    const char* filter_text;
  };
  std::vector<Case> cases;
  cases.push_back({nm("G"), PDFObject(), "DeviceGray", "Raw"});
  cases.push_back({nm("RGB"), nm("AHx"), "DeviceRGB", "AHx"});
  // An empty colour space name counts as DeviceRGB. In the filter array the number and the empty
  // name are dropped, which leaves the first element as the last filter.
  cases.push_back({nm(""), arr({nm("ASCIIHexDecode"), num(3), nm("")}), "DeviceRGB", "ASCIIHexDecode"});
  cases.push_back({nm("CMYK"), PDFObject(), "DeviceCMYK", "Raw"});
  cases.push_back({nm("Lab"), PDFObject(), "Lab", "Raw"});
  cases.push_back({nm("I"), PDFObject(), "I", "Raw"});
  cases.push_back({arr({nm("G")}), PDFObject(), "DeviceGray", "Raw"});
  cases.push_back({arr({nm("I"), nm("DeviceRGB"), num(0), str({0, 0, 0})}), PDFObject(), "Indexed", "Raw"});
  cases.push_back(
      {arr({nm("Separation"), nm("Spot"), nm("DeviceCMYK"), PDFObject()}), PDFObject(), "Separation", "Raw"});
  cases.push_back({arr({nm("DeviceN"), arr({nm("a")}), nm("DeviceCMYK"), PDFObject()}), PDFObject(), "DeviceN", "Raw"});
  cases.push_back({arr({nm("ICCBased"), ref(70)}), PDFObject(), "ICCBased", "Raw"});
  cases.push_back({arr({}), PDFObject(), "DeviceRGB", "Raw"});
  cases.push_back({arr({num(1)}), PDFObject(), "DeviceRGB", "Raw"});
  cases.push_back({PDFObject(), PDFObject(), "DeviceRGB", "Raw"});
  // E9 alone is not valid UTF-8, so it is replaced by U+FFFD, whose three bytes are EF BF BD.
  cases.push_back({nm("Caf\xE9"), PDFObject(), "Caf\xEF\xBF\xBD", "Raw"});
  uint32_t n = 1;
  for (Case& c : cases) {
    Entries e = {{"Width", num(1)}, {"Height", num(1)}, {"BitsPerComponent", num(8)}};
    if (!c.colour_space.is_null()) e.push_back({"ColorSpace", std::move(c.colour_space)});
    if (!c.filter.is_null()) e.push_back({"Filter", std::move(c.filter)});
    // The same text serves with and without a hex filter: decoded it is four zero bytes, raw it is
    // twelve bytes. Either is enough for one 8-bit pixel of up to four components.
    doc.add(n, stream(std::move(e), bytes("00 00 00 00>")));
    auto r = xobject_image_output(doc.d, 25000000, *doc.d.get(n), fill_of("DeviceGray", kBlack));
    ++n;
    ASSERT_TRUE(r.ok()) << c.colour_text << ": " << r.error().message;
    EXPECT_EQ(r->colour_space, c.colour_text);
    EXPECT_EQ(r->filter, c.filter_text);
  }
}

// Covers the order in which the fill colour is chosen: the colour space object first, then the
// name together with the number of operands.
TEST(ImageOutput, StencilFill) {
  Doc doc;
  // Three RGB palette entries of three bytes each, so index 2 reads bytes 6 to 8: 40, 50, 60.
  doc.add(80, stream({}, {0, 0, 0, 10, 20, 30, 40, 50, 60}));
  doc.add(81, stream({{"N", num(4)}}, {}));
  doc.add(82, stream({{"N", num(1)}}, {}));
  PDFObject indexed_string = arr({nm("Indexed"), nm("DeviceRGB"), num(2), str({1, 2, 3, 255, 0, 0, 9, 9, 9})});
  PDFObject indexed_stream = arr({nm("I"), nm("DeviceRGB"), num(2), ref(80)});
  PDFObject indexed_gray = arr({nm("Indexed"), nm("DeviceGray"), num(2), str({0, 51, 255})});
  // The lookup is missing, so this array must not be used as a palette.
  PDFObject indexed_short = arr({nm("Indexed"), nm("DeviceRGB"), num(2)});
  PDFObject icc4 = arr({nm("ICCBased"), ref(81)});
  PDFObject icc1 = arr({nm("ICCBased"), ref(82)});
  PDFObject lab = arr({nm("Lab"), PDFObject::dictionary()});
  struct Case {
    const char* what;
    std::string space;
    std::vector<double> colour;
    std::optional<std::vector<double>> values;
    // Points to one of the locals above, or is null when the fill has no colour space object.
    const PDFObject* object;
    double alpha;
    Rgba expect;
  };
  // Cases without an object test names and operand counts, the others the arrays. Index 7 in a
  // three-entry palette reads 0 and gives black. Where the array is not usable, 0.5 or 0.6 is
  // taken as gray, giving 128 or 153.
  const std::vector<Case> cases = {
      {"rg", "DeviceRGB", {1, 0.5, 0}, {}, nullptr, 1, {255, 128, 0, 255}},
      {"k", "DeviceCMYK", {0, 1, 0, 0}, {}, nullptr, 1, {255, 0, 255, 255}},
      {"CMYK without operands is white", "DeviceCMYK", {}, {}, nullptr, 1, {255, 255, 255, 255}},
      {"g", "DeviceGray", {0.2}, {}, nullptr, 0.25, {51, 51, 51, 64}},
      {"other name, no operand: black", "Pattern", {}, {}, nullptr, 1, {0, 0, 0, 255}},
      {"three operands whatever the name", "DeviceGray", {0, 0, 1}, {}, nullptr, 1, {0, 0, 255, 255}},
      {"four operands under another name", "CS0", {0, 0, 0, 1}, {}, nullptr, 1, {0, 0, 0, 255}},
      {"Indexed string lookup", "CS0", {1}, {}, &indexed_string, 1, {255, 0, 0, 255}},
      {"Indexed stream lookup, index truncated", "CS0", {2.9}, {}, &indexed_stream, 1, {40, 50, 60, 255}},
      {"Indexed over gray", "CS0", {1}, {}, &indexed_gray, 1, {51, 51, 51, 255}},
      {"Indexed past the lookup", "CS0", {7}, {}, &indexed_gray, 1, {0, 0, 0, 255}},
      {"Indexed negative index", "CS0", {-3}, {}, &indexed_string, 1, {1, 2, 3, 255}},
      {"scn values kept apart win", "CS0", {0}, std::vector<double>{2}, &indexed_string, 1, {9, 9, 9, 255}},
      {"Indexed of three elements falls back", "CS0", {0.5}, {}, &indexed_short, 1, {128, 128, 128, 255}},
      {"ICCBased N 4", "CS0", {0, 0, 1, 0}, {}, &icc4, 1, {255, 255, 0, 255}},
      {"ICCBased N 1", "CS0", {0.6}, {}, &icc1, 1, {153, 153, 153, 255}},
      {"another array space uses the name", "CS0", {0.6}, {}, &lab, 1, {153, 153, 153, 255}},
  };
  for (const Case& c : cases) {
    ImageFill f = fill_of(c.space, c.colour, c.alpha);
    // The case that sets this has 0 as its colour and 2 as its value, so the expected third
    // palette entry shows which of them was used.
    if (c.values) f.values = std::span<const double>(*c.values);
    f.colour_space_object = c.object;
    EXPECT_EQ(stencil_fill_rgba(doc.d, f), c.expect) << c.what;
  }
}

// Writes each image dictionary as content text and lexes it, so the abbreviated keys and values
// arrive in the form the parser gives them.
TEST(ImageOutput, InlineImages) {
  PDFDocument doc;
  struct Case {
    const char* what;
    std::string dict;  // operands as content text
    Bytes data;
    std::vector<double> fill;
    const char* failure;  // the message, or null
    // Compared for failing cases only; the successful ones leave it at its default. The members
    // after it have defaults, so a failing case can end here.
    JobErrorCode code;
    std::string colour_space = {}, filter = {};
    int64_t bpc = 0;
    Bytes pixels = {};  // RGB or RGBA
  };
  // Expected values follow from the samples: inverting 7 gives 255 - 7 = 248, a 4-bit 5 gives 5 *
  // 17 = 85, and the stencil bits 101 with an inverted Decode paint pixels 0 and 2.
  const std::vector<Case> cases = {
      {"8-bit gray copies bytes",
       "/W 2 /H 1 /CS /G",
       {7, 200},
       {0},
       nullptr,
       {},
       "DeviceGray",
       "Inline",
       8,
       {7, 7, 7, 200, 200, 200}},
      {"D [1 0] inverts",
       "/W 2 /H 1 /CS /G /D [1 0]",
       {7, 200},
       {0},
       nullptr,
       {},
       "DeviceGray",
       "Inline",
       8,
       {248, 248, 248, 55, 55, 55}},
      {"4-bit sample 5 is 85",
       "/W 1 /H 1 /CS /G /BPC 4",
       {0x50},
       {0},
       nullptr,
       {},
       "DeviceGray",
       "Inline",
       4,
       {85, 85, 85}},
      {"W wins over Width",
       "/W 1 /Width 5 /H 1 /CS /RGB",
       {1, 2, 3},
       {0},
       nullptr,
       {},
       "DeviceRGB",
       "Inline",
       8,
       {1, 2, 3}},
      {"stencil with D [1 0] paints the 1 bits",
       "/IM true /W 3 /H 1 /D [1 0]",
       {0xA0},
       {1, 0, 0},
       nullptr,
       {},
       "ImageMask",
       "Inline",
       1,
       {255, 0, 0, 255, 0, 0, 0, 0, 255, 0, 0, 255}},
      {"filter text as written",
       "/W 1 /H 1 /CS /G /F [/AHx]",
       bytes("7f>"),
       {0},
       nullptr,
       {},
       "DeviceGray",
       "AHx",
       8,
       {127, 127, 127}},
      {"last element not a name",
       "/W 1 /H 1 /CS /G /F [/AHx 5]",
       bytes("09>"),
       {0},
       nullptr,
       {},
       "DeviceGray",
       "Inline",
       8,
       {9, 9, 9}},
      {"W 0", "/W 0 /H 1", {}, {0}, "Inline image has invalid dimensions.", JobErrorCode::DAMAGED},
      {"W 2147483648 wraps negative",
       "/W 2147483648 /H 1",
       {},
       {0},
       "Inline image has invalid dimensions.",
       JobErrorCode::DAMAGED},
      {"CCITT", "/W 8 /H 1 /F /CCF", {0}, {0}, "inline image filter CCITTFaxDecode", JobErrorCode::UNSUPPORTED},
      {"bits per component 3",
       "/W 8 /H 1 /BPC 3 /CS /G",
       {0},
       {0},
       "inline image bits per component",
       JobErrorCode::UNSUPPORTED},
  };
  for (const Case& c : cases) {
    std::vector<ContentOperand> ops;
    ContentLexer lexer(std::string_view(c.dict));
    for (;;) {
      auto token = lex_content_token(lexer, 0);
      ASSERT_TRUE(token.ok()) << c.what;
      // The dictionaries hold nothing but operands, so the first token of another kind means that
      // the text has ended.
      if (token->kind != ContentTokenKind::Operand) break;
      ops.push_back(std::move(token->operand));
    }
    OperandDict params;
    // Operands alternate between key and value. The bound i + 1 leaves out a last key that has no
    // value.
    for (size_t i = 0; i + 1 < ops.size(); i += 2) params.push_back({ops[i].bytes, ops[i + 1]});
    // The number of fill operands picks the space name: three for the red stencil, one for the
    // rest.
    ImageFill f = fill_of(c.fill.size() == 3 ? "DeviceRGB" : "DeviceGray", c.fill);
    // No colour space resources are passed, as the cases use built-in abbreviations or no colour
    // space at all.
    auto r = inline_image_output(doc, 25000000, params, c.data, nullptr, f);
    if (c.failure) {
      ASSERT_FALSE(r.ok()) << c.what;
      EXPECT_FALSE(r.error().engine);
      EXPECT_EQ(r.error().message, c.failure) << c.what;
      EXPECT_EQ(r.error().code, c.code) << c.what;
      EXPECT_EQ(r.error().reason, "IMAGE_DECODE_FAILED") << c.what;
      // Bad sizes and unsupported features are not limit failures, so no option is named.
      EXPECT_FALSE(r.error().limit) << c.what;
      continue;
    }
    ASSERT_TRUE(r.ok()) << c.what << ": " << r.error().message;
    EXPECT_EQ(r->colour_space, c.colour_space) << c.what;
    EXPECT_EQ(r->filter, c.filter) << c.what;
    EXPECT_EQ(r->bits_per_component, c.bpc) << c.what;
    EXPECT_EQ(read_png(r->bytes).pixels, c.pixels) << c.what;
  }
  // The per-image limit, before anything is decoded.
  OperandDict params = {{"W", ContentOperand::number(6000)}, {"H", ContentOperand::number(5000)}};
  // 6000 x 5000 is 30,000,000 pixels, above the limit of 25,000,000. The data is empty, so
  // reaching the decoder first could not lead to the expected message.
  auto r = inline_image_output(doc, 25000000, params, {}, nullptr, fill_of("DeviceGray", kBlack));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message, "Inline image (6000x5000) exceeds the per-image limit of 25,000,000 pixels.");
  EXPECT_EQ(r.error().reason, "IMAGE_PIXEL_LIMIT_EXCEEDED");
  EXPECT_EQ(r.error().limit, std::optional<std::string>("maxImagePixels"));
}

}  // namespace
}  // namespace tarvik
