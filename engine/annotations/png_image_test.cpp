/*
 * Feeds the PNG reader files assembled in memory and compares the complete colour and alpha
 * buffers, or the failure code, with values written out by hand. Most tests are tables of named
 * cases run through one loop, so a failing case is identified by its name. The pixel limit passed
 * to the reader is part of several tests, chosen to sit exactly at or just below a picture's size.
 * The last test goes the other way: it adds pictures to a new document and inspects the resulting
 * objects.
 */
#include "annotations/png_image.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "annotations/png_test_files.h"
#include "filters/encode.h"
#include "filters/filters.h"

namespace tarvik {
namespace {

using namespace png_test;
using Rows = std::vector<std::vector<uint32_t>>;

Bytes plte(const Bytes& rgb) { return chunk("PLTE", rgb); }
Bytes trns(const Bytes& alpha) { return chunk("tRNS", alpha); }

// Consecutive values: iota_row(5, 5) is 5, 6, 7, 8, 9.
std::vector<uint32_t> iota_row(uint32_t from, uint32_t count) {
  std::vector<uint32_t> r;
  for (uint32_t i = 0; i < count; ++i) r.push_back(from + i);
  return r;
}

TEST(PngPicture, DecodesEveryDepthAndColourTypeToEightBits) {
  // Each sample equals its own position, y × 5 + x, so a pixel put in the wrong place by
  // interlacing shows up against the ramp. Five is also the smallest side at which none of the
  // seven passes is empty, since two of them start at column or row 4.
  const Rows five_by_five = {iota_row(0, 5), iota_row(5, 5), iota_row(10, 5), iota_row(15, 5), iota_row(20, 5)};
  Bytes ramp;
  for (uint32_t i = 0; i < 25; ++i) ramp.push_back(static_cast<uint8_t>(i));
  // An `alpha` of nullopt means that no mask may be produced, which differs from a mask full of
  // 255. In the first palette case, index 3 lies past three entries and past the two tRNS bytes,
  // so it comes out black and opaque. The 9-pixel 1-bit rows spill into a second byte, which
  // exercises the packing across a byte boundary.
  struct Case {
    const char* name;
    Bytes png;
    int components;
    Bytes colour;
    std::optional<Bytes> alpha;
  } cases[] = {
      {"RGB", image({{255, 0, 0, 0, 0, 255}}, 2, 8, 2), 3, {255, 0, 0, 0, 0, 255}, std::nullopt},
      {"RGBA, every alpha 255",
       image({{10, 20, 30, 255, 40, 50, 60, 255}}, 2, 8, 6),
       3,
       {10, 20, 30, 40, 50, 60},
       std::nullopt},
      {"RGBA, one alpha 254",
       image({{10, 20, 30, 255, 40, 50, 60, 254}}, 2, 8, 6),
       3,
       {10, 20, 30, 40, 50, 60},
       Bytes{255, 254}},
      {"grey and alpha, opaque", image({{7, 255, 9, 255}}, 2, 8, 4), 1, {7, 9}, Bytes{255, 255}},
      {"grey", image({{0, 128, 255}}, 3, 8, 0), 1, {0, 128, 255}, std::nullopt},
      {"grey, 1 bit",
       image({{0, 1, 1, 0, 1, 0, 0, 1, 1}}, 9, 1, 0),
       1,
       {0, 255, 255, 0, 255, 0, 0, 255, 255},
       std::nullopt},
      {"grey, 2 bits",
       image({{0, 1, 2, 3}, {3, 2, 1, 0}}, 4, 2, 0),
       1,
       {0, 85, 170, 255, 255, 170, 85, 0},
       std::nullopt},
      {"grey, 4 bits", image({{0, 15, 5}}, 3, 4, 0), 1, {0, 255, 85}, std::nullopt},
      {"grey, 16 bits", image({{0x1234, 0xFF00}}, 2, 16, 0), 1, {0x12, 0xFF}, std::nullopt},
      {"RGB, 16 bits", image({{0xFFFF, 0, 0x8080}}, 1, 16, 2), 3, {255, 0, 128}, std::nullopt},
      {"RGBA, 16 bits", image({{0, 0x0100, 0xFFFF, 0x8000}}, 1, 16, 6), 3, {0, 1, 255}, Bytes{128}},
      {"grey and alpha, 16 bits", image({{0x1000, 0xFFFF}}, 1, 16, 4), 1, {16}, Bytes{255}},
      {"palette, 2 bits, tRNS shorter than the palette, an index past it",
       image({{0, 1, 2, 3}}, 4, 2, 3, false, {plte({255, 0, 0, 0, 255, 0, 0, 0, 255}), trns({0, 128})}),
       3,
       {255, 0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0},
       Bytes{0, 128, 255, 255}},
      {"palette, no tRNS",
       image({{1, 0}}, 2, 8, 3, false, {plte({1, 2, 3, 4, 5, 6})}),
       3,
       {4, 5, 6, 1, 2, 3},
       std::nullopt},
      {"palette, tRNS all opaque",
       image({{1}}, 1, 4, 3, false, {plte({1, 2, 3, 4, 5, 6}), trns({255, 255})}),
       3,
       {4, 5, 6},
       std::nullopt},
      {"interlaced grey", image(five_by_five, 5, 8, 0, true), 1, ramp, std::nullopt},
      {"interlaced, one pixel", image({{200, 100, 50}}, 1, 8, 2, true), 3, {200, 100, 50}, std::nullopt},
      {"interlaced RGBA, 16 bits",
       image({{0xFF00, 0, 0, 0xFFFF, 0, 0xFF00, 0, 0x7F00}}, 2, 16, 6, true),
       3,
       {255, 0, 0, 0, 255, 0},
       Bytes{255, 127}},
      {"interlaced palette, 1 bit",
       image({{0, 1, 0, 1, 0, 1, 0, 1, 0}, {1, 0, 1, 0, 1, 0, 1, 0, 1}}, 9, 1, 3, true, {plte({0, 0, 0, 9, 9, 9})}),
       3,
       {0, 0, 0, 9, 9, 9, 0, 0, 0, 9, 9, 9, 0, 0, 0, 9, 9, 9, 0, 0, 0, 9, 9, 9, 0, 0, 0,
        9, 9, 9, 0, 0, 0, 9, 9, 9, 0, 0, 0, 9, 9, 9, 0, 0, 0, 9, 9, 9, 0, 0, 0, 9, 9, 9},
       std::nullopt},
  };
  for (const Case& c : cases) {
    auto p = read_png_picture(c.png, 1000);
    // An assertion rather than an expectation, because the lines below read the decoded value.
    ASSERT_TRUE(p.ok()) << c.name;
    EXPECT_EQ(p->components, c.components) << c.name;
    EXPECT_EQ(p->colour, c.colour) << c.name;
    EXPECT_EQ(p->alpha, c.alpha) << c.name;
  }
}

// The first byte of each four-byte row is its filter type, so the rows are compressed directly
// instead of going through image(), which writes filter 0 only.
TEST(PngPicture, UndoesEachRowFilter) {
  // Sub, Up, Average and Paeth rows of a 3 × 4 grey picture.
  const Bytes rows = {1, 10, 5, 5, 2, 1, 1, 1, 3, 0, 0, 0, 4, 0, 0, 0};
  auto p = read_png_picture(file({ihdr(3, 4, 8, 0), chunk("IDAT", zlib_compress(rows)), chunk("IEND", {})}), 100);
  ASSERT_TRUE(p.ok());
  // Sub adds the left neighbour: 10, 15, 20. Up adds 1 to each of those: 11, 16, 21. Average has
  // zero residuals, so it halves left plus above, rounding down: 11 / 2 = 5, (5 + 16) / 2 = 10,
  // (10 + 21) / 2 = 15. Paeth, also with zero residuals, picks the value above each time and
  // repeats 5, 10, 15.
  EXPECT_EQ(p->colour, (Bytes{10, 15, 20, 11, 16, 21, 5, 10, 15, 5, 10, 15}));
}

TEST(PngPicture, Refusals) {
  const Bytes good = image({{1, 2, 3}}, 1, 8, 2);
  // Padded to 40 bytes below so that it passes the minimum length and is refused for its
  // signature.
  Bytes jpeg = {0xFF, 0xD8, 0xFF, 0xE0};
  jpeg.resize(40, 0);
  // The header is valid, so the refusal has to come from the inflation step.
  Bytes corrupt_data = file({ihdr(1, 1, 8, 2), chunk("IDAT", {1, 2, 3, 4, 5}), chunk("IEND", {})});
  // Header cases need no image data, because the reader refuses them before it walks the chunks.
  // The cut header carries 10 bytes where 13 are needed. The 4 × 4 picture has 16 pixels against
  // the limit of 15 used below, and the sizes with a zero side must give NoPixels rather than
  // NotPng.
  struct Case {
    const char* name;
    Bytes png;
    PngFailure failure;
  } cases[] = {
      {"23 bytes", Bytes(good.begin(), good.begin() + 23), PngFailure::NotPng},
      {"a JPEG", jpeg, PngFailure::NotPng},
      {"first chunk not the header", file({chunk("IDAT", {0}), ihdr(1, 1, 8, 2)}), PngFailure::NotPng},
      {"header cut short", file({chunk("IHDR", {0, 0, 0, 1, 0, 0, 0, 1, 8, 2})}), PngFailure::NotPng},
      {"RGB at 4 bits", file({ihdr(1, 1, 4, 2)}), PngFailure::NotPng},
      {"palette at 16 bits", file({ihdr(1, 1, 16, 3)}), PngFailure::NotPng},
      {"grey at 3 bits", file({ihdr(1, 1, 3, 0)}), PngFailure::NotPng},
      {"colour type 5", file({ihdr(1, 1, 8, 5)}), PngFailure::NotPng},
      {"interlace method 2", file({ihdr(1, 1, 8, 2, 2)}), PngFailure::NotPng},
      {"palette picture without a palette", image({{0}}, 1, 8, 3), PngFailure::NotPng},
      {"image data that does not inflate", corrupt_data, PngFailure::NotPng},
      {"no width", file({ihdr(0, 5, 8, 2)}), PngFailure::NoPixels},
      {"no height", file({ihdr(5, 0, 8, 2)}), PngFailure::NoPixels},
      {"100,000 × 100,000", file({ihdr(100000, 100000, 8, 6)}), PngFailure::TooManyPixels},
      {"one pixel over", file({ihdr(4, 4, 8, 2)}), PngFailure::TooManyPixels},
  };
  for (const Case& c : cases) {
    auto p = read_png_picture(c.png, 15);
    ASSERT_FALSE(p.ok()) << c.name;
    EXPECT_EQ(p.error(), c.failure) << c.name;
  }
  // The limit is inclusive: one pixel is accepted with a limit of 1, and below 5 × 3 = 15 with a
  // limit of 15.
  EXPECT_TRUE(read_png_picture(image({{1, 2, 3}}, 1, 8, 2), 1).ok());
  EXPECT_TRUE(read_png_picture(image(Rows(3, {0, 0, 0, 0, 0}), 5, 8, 0), 15).ok());  // exactly at the limit
}

TEST(PngPicture, ChunkWalk) {
  const Rows rows = {{1, 2, 3, 4, 5, 6}, {7, 8, 9, 10, 11, 12}};
  const Bytes data = zlib_compress(raw_data(rows, 2, 3, 8, false));
  const Bytes expected = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  // Cuts the compressed stream at a and b into three IDAT chunks; it needs a ≤ b ≤ data.size().
  auto split = [&](size_t a, size_t b) {
    return std::vector<Bytes>{chunk("IDAT", Bytes(data.begin(), data.begin() + a)),
                              chunk("IDAT", Bytes(data.begin() + a, data.begin() + b)),
                              chunk("IDAT", Bytes(data.begin() + b, data.end()))};
  };
  // The first piece has three bytes and the last has two, so both cuts fall inside the zlib
  // stream. The case below also puts a tEXt chunk between pieces, whose byte must not get into the
  // joined data.
  std::vector<Bytes> three = split(3, data.size() - 2);
  Bytes odd_signature = image(rows, 2, 8, 2);
  // Only the first four signature bytes are compared, so changing the other four must make no
  // difference.
  for (int i = 4; i < 8; ++i) odd_signature[i] = 'x';
  // All cases hold the same 2 × 2 picture and must decode alike. The giant second header would
  // exceed the limit of 4 pixels if it took effect, and the chunks after IEND would spoil the data
  // or the size if they were read.
  struct Case {
    const char* name;
    Bytes png;
  } cases[] = {
      {"signature bytes 4 to 7 not the usual ones", odd_signature},
      {"three IDATs joined in order",
       file({ihdr(2, 2, 8, 2), three[0], chunk("tEXt", {'a'}), three[1], three[2], chunk("IEND", {})})},
      {"chunks after IEND ignored",
       file({ihdr(2, 2, 8, 2), chunk("IDAT", data), chunk("IEND", {}), chunk("IDAT", {9, 9, 9}), ihdr(1, 1, 8, 0)})},
      {"a second, giant IHDR ignored",
       file({ihdr(2, 2, 8, 2), ihdr(100000, 100000, 16, 6, 1), chunk("IDAT", data), chunk("IEND", {})})},
      {"no IEND", file({ihdr(2, 2, 8, 2), chunk("IDAT", data)})},
  };
  for (const Case& c : cases) {
    auto p = read_png_picture(c.png, 4);
    ASSERT_TRUE(p.ok()) << c.name;
    EXPECT_EQ(p->colour, expected) << c.name;
    EXPECT_FALSE(p->alpha) << c.name;
  }
}

TEST(PngPicture, DataEndingEarlyIsZeroAndDataPastThePictureIsNotRead) {
  // One row of a 2 × 2 RGBA picture: the rest is black and fully transparent.
  const Bytes one_row = {0, 1, 2, 3, 4, 5, 6, 7, 8};
  // The header implies 2 × (1 + 8) = 18 bytes and the stream holds 9, so the whole second row is
  // filled with zeros, its alpha included.
  auto short_data = read_png_picture(file({ihdr(2, 2, 8, 6), chunk("IDAT", zlib_compress(one_row))}), 4);
  ASSERT_TRUE(short_data.ok());
  EXPECT_EQ(short_data->colour, (Bytes{1, 2, 3, 5, 6, 7, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(short_data->alpha, (Bytes{4, 8, 0, 0}));
  // A chunk whose length runs past the end stops the walk; what came before is used.
  Bytes cut = file({ihdr(2, 1, 8, 0), chunk("IDAT", zlib_compress(Bytes{0, 40, 50}))});
  // Appends a chunk header that claims 1000 bytes but is followed by three. Those 11 bytes are
  // enough for the walk to read the length and name, so it is the length check that ends it.
  put_be32(cut, 1000);
  cut.insert(cut.end(), {'I', 'D', 'A', 'T', 1, 2, 3});
  auto walked = read_png_picture(cut, 4);
  ASSERT_TRUE(walked.ok());
  EXPECT_EQ(walked->colour, (Bytes{40, 50}));

  // A megabyte past a one-pixel picture, its stream broken off: reading stops at the
  // picture's size and never meets the break.
  Bytes big = {0, 77};
  // The picture needs two bytes, filter 0 and the sample 77; the remaining zeros are surplus that
  // should not be inflated.
  big.resize(1 << 20, 0);
  Bytes stream = zlib_compress(big);
  // Makes sure the stream is long enough for the 20-byte cut below.
  ASSERT_GT(stream.size(), 20u);
  // Removes the end of the stream, its checksum included, so inflating it to the end could not
  // succeed.
  stream.erase(stream.end() - 20, stream.end());
  auto bounded = read_png_picture(file({ihdr(1, 1, 8, 0), chunk("IDAT", stream), chunk("IEND", {})}), 1);
  ASSERT_TRUE(bounded.ok());
  EXPECT_EQ(bounded->colour, Bytes{77});
}

// Joins the keys in dictionary order, so one comparison checks which entries exist, their order
// and that there are no extra ones.
std::string keys_of(const Dict& d) {
  std::string out;
  for (const DictEntry& e : d) out += (out.empty() ? "" : " ") + e.key;
  return out;
}

TEST(PngPicture, ImageObjectsWithTheSoftMaskFirst) {
  // Two RGB pixels with alpha 0 and 200, given in field order: width, height, components, colour,
  // alpha.
  PngPicture masked{2, 1, 3, {1, 2, 3, 4, 5, 6}, Bytes{0, 200}};
  PDFDocument doc = new_document();
  const PDFObject ref = add_png_image(doc, masked);
  ASSERT_TRUE(ref.is_ref());
  const PDFObject* im = doc.get(ref.ref().num);
  ASSERT_TRUE(im && im->is_stream());
  const Dict& d = im->stream_value().dict;
  EXPECT_EQ(keys_of(d), "Type Subtype Width Height ColorSpace BitsPerComponent Filter Length SMask");
  EXPECT_EQ(dict_get(doc.objects, d, "ColorSpace").name_bytes(), "DeviceRGB");
  EXPECT_EQ(dict_get(doc.objects, d, "Width").int_value(), 2);
  // Decoding the stored stream has to give back the exact samples, which checks the filter entry
  // and the compressed data together.
  EXPECT_EQ(decoded_stream_data(doc, *im).value(), masked.colour);
  const PDFObject& mask_ref = *dict_lookup(d, "SMask");
  ASSERT_TRUE(mask_ref.is_ref());
  // A lower object number shows that the mask was added before the image.
  EXPECT_LT(mask_ref.ref().num, ref.ref().num);
  const PDFObject& mask = doc.resolve(mask_ref);
  // The same keys without SMask: a mask carries no mask of its own.
  EXPECT_EQ(keys_of(mask.stream_value().dict), "Type Subtype Width Height ColorSpace BitsPerComponent Filter Length");
  EXPECT_EQ(dict_get(doc.objects, mask.stream_value().dict, "ColorSpace").name_bytes(), "DeviceGray");
  EXPECT_EQ(decoded_stream_data(doc, mask).value(), *masked.alpha);

  PngPicture grey{1, 1, 1, {9}, std::nullopt};
  PDFDocument plain = new_document();
  const size_t before = plain.objects.size();
  const PDFObject only = add_png_image(plain, grey);
  // A picture without alpha adds exactly one object, so no empty mask is left in the document.
  EXPECT_EQ(plain.objects.size(), before + 1);
  const Dict& g = plain.get(only.ref().num)->stream_value().dict;
  EXPECT_EQ(keys_of(g), "Type Subtype Width Height ColorSpace BitsPerComponent Filter Length");
  EXPECT_EQ(dict_get(plain.objects, g, "ColorSpace").name_bytes(), "DeviceGray");
}

}  // namespace
}  // namespace tarvik
