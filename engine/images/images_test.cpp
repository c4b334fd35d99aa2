/*
 * Checks the image decoder on small images built in memory, whose expected samples can be worked
 * out by hand. Helpers assemble dictionaries and streams, Doc stores them under object numbers,
 * and the tests decode by number so that references between images and masks resolve as in a real
 * document. The first tests cover plain samples, masks, limits, JPEG and the codecs; the later
 * ones cover colour spaces and inline images, which take content-stream operands instead of
 * objects. Refusals are compared by their exact text, so rewording a message in the decoder breaks
 * these tests.
 */
#include "images/images.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/platform.h"
#include "testing/jpeg_builder.h"

namespace tarvik {
namespace {

PDFObject nm(const char* n) { return PDFObject::name(n); }
// Whole numbers become integer objects and the rest reals, so 2.9 reaches the decoder as a real.
// The value must fit in int64_t for the cast to be defined.
PDFObject num(double v) {
  return v == static_cast<int64_t>(v) ? PDFObject::integer(static_cast<int64_t>(v)) : PDFObject::real(v);
}
PDFObject arr(std::vector<PDFObject> items) { return PDFObject::array(std::move(items)); }
PDFObject ref(uint32_t n) { return PDFObject::reference(n); }
PDFObject str(const Bytes& b) { return PDFObject::string(std::string(b.begin(), b.end())); }
Dict dict(std::vector<std::pair<const char*, PDFObject>> entries = {}) {
  Dict d;
  for (auto& [k, v] : entries) dict_set(d, k, std::move(v));
  return d;
}
PDFObject image(std::vector<std::pair<const char*, PDFObject>> entries, Bytes data) {
  return PDFObject::stream(dict(std::move(entries)), StreamData(std::move(data)));
}
Bytes bytes(const std::string& s) { return Bytes(s.begin(), s.end()); }

// Owns the document for one test. Objects are added under numbers the test picks, and a reference
// may be created before its target exists, as long as the target is added before decoding.
struct Doc {
  PDFDocument d;
  uint32_t add(uint32_t n, PDFObject o) {
    insert_object(d, n, std::move(o));
    return n;
  }
  // Starts at depth 0, like an image drawn on a page. The object must have been added, since the
  // pointer from get is dereferenced unchecked.
  Result<DecodedImage> decode(uint32_t n, uint64_t cap = 25000000) { return decode_image(d, *d.get(n), 0, cap); }
};

// Runs a table of images without a codec or a mask. Each row gives the dictionary, the raw data
// and the exact size, component count and samples expected.
TEST(Images, PlainSamples) {
  Doc doc;
  struct Case {
    const char* what;
    std::vector<std::pair<const char*, PDFObject>> dict;
    Bytes data;
    uint64_t w, h, comps;
    Bytes expect;
  };
  std::vector<Case> cases;
  cases.push_back({"missing size gives 1 x 1", {{"ColorSpace", nm("DeviceGray")}}, {7}, 1, 1, 1, {7}});
  // 2.9 is truncated to 2 and -4 becomes 1, so two samples are read and the third data byte is
  // ignored.
  cases.push_back({"2.9 wide, negative high",
                   {{"Width", num(2.9)}, {"Height", num(-4)}, {"ColorSpace", nm("DeviceGray")}},
                   {1, 2, 3},
                   2,
                   1,
                   1,
                   {1, 2}});
  // 0xA0 is 1010 0000; its first three bits, 1 0 1, give 255, 0, 255.
  cases.push_back({"image mask: 1 bit, bit 1 white",
                   {{"Width", num(3)}, {"Height", num(1)}, {"ImageMask", PDFObject::boolean(true)}},
                   {0xA0},
                   3,
                   1,
                   1,
                   {255, 0, 255}});
  // The same bits as in the case before, complemented.
  cases.push_back({"image mask with Decode 1 0",
                   {{"Width", num(3)},
                    {"Height", num(1)},
                    {"ImageMask", PDFObject::boolean(true)},
                    {"Decode", arr({num(1), num(0)})}},
                   {0xA0},
                   3,
                   1,
                   1,
                   {0, 255, 0}});
  // Four samples are wanted and three are there: 10, 20, 30 turn into 245, 235, 225, and the
  // missing one stays 0, not 255.
  cases.push_back(
      {"short 8-bit data: tail 0, inverted only where copied",
       {{"Width", num(2)}, {"Height", num(2)}, {"ColorSpace", nm("DeviceGray")}, {"Decode", arr({num(1), num(0)})}},
       {10, 20, 30},
       2,
       2,
       1,
       {245, 235, 225, 0}});
  // The expected values equal the high bytes: 0x8000 gives 128, 0xFFFF gives 255 and 0x0100 gives
  // 1.
  cases.push_back(
      {"16-bit",
       {{"Width", num(3)}, {"Height", num(1)}, {"ColorSpace", nm("DeviceGray")}, {"BitsPerComponent", num(16)}},
       {0x80, 0x00, 0xFF, 0xFF, 0x01, 0x00},
       3,
       1,
       1,
       {128, 255, 1}});
  // A 4-bit sample is multiplied by 17, so 8, 15, 1 become 136, 255, 17. A row of three samples
  // takes 12 bits and is padded to 16, so the second row starts at byte 2 with 2, 14, 0.
  cases.push_back(
      {"4-bit: 8 gives 136; rows pad to bytes",
       {{"Width", num(3)}, {"Height", num(2)}, {"ColorSpace", nm("DeviceGray")}, {"BitsPerComponent", num(4)}},
       {0x8F, 0x10, 0x2E, 0x00},
       3,
       2,
       1,
       {136, 255, 17, 34, 238, 0}});
  // 0x1B is 00 01 10 11. The first three samples, 0, 1, 2, scale by 85 to 0, 85, 170 and are then
  // inverted.
  cases.push_back({"2-bit RGB with Decode 1 0",
                   {{"Width", num(1)},
                    {"Height", num(1)},
                    {"ColorSpace", nm("DeviceRGB")},
                    {"BitsPerComponent", num(2)},
                    {"Decode", arr({num(1), num(0), num(1), num(0), num(1), num(0)})}},
                   {0x1B},
                   1,
                   1,
                   3,
                   {255, 170, 85}});
  // 0x80 gives index 1 and then index 0: green, the second palette entry, followed by red, the
  // first.
  cases.push_back({"Indexed RGB, hival 1, 1-bit",
                   {{"Width", num(2)},
                    {"Height", num(1)},
                    {"ColorSpace", arr({nm("Indexed"), nm("DeviceRGB"), num(1), str({0xFF, 0, 0, 0, 0xFF, 0})})},
                    {"BitsPerComponent", num(1)}},
                   {0x80},
                   2,
                   1,
                   3,
                   {0, 255, 0, 255, 0, 0}});
  // hival allows three entries, but the string holds two bytes. Index 1 gives 8, index 0 gives 9,
  // and index 5 lies past the data and gives 0.
  cases.push_back({"Indexed over an ICC gray base, 8-bit, index past the palette",
                   {{"Width", num(3)},
                    {"Height", num(1)},
                    {"ColorSpace", arr({nm("I"), arr({nm("ICCBased"), ref(90)}), num(2), str({9, 8})})}},
                   {1, 0, 5},
                   3,
                   1,
                   1,
                   {8, 9, 0}});
  // The indices are 2 and 1, which look up 7 and 6; an inversion of the indices would show as
  // other values.
  cases.push_back({"Indexed 4-bit ignores Decode",
                   {{"Width", num(2)},
                    {"Height", num(1)},
                    {"BitsPerComponent", num(4)},
                    {"ColorSpace", arr({nm("Indexed"), nm("DeviceGray"), num(2), str({5, 6, 7})})},
                    {"Decode", arr({num(1), num(0)})}},
                   {0x21},
                   2,
                   1,
                   1,
                   {7, 6}});
  // Two colourants are named, yet the expected model has three components, so one pixel takes all
  // three bytes.
  cases.push_back({"Separation is gray; DeviceN reads three samples",
                   {{"Width", num(1)},
                    {"Height", num(1)},
                    {"ColorSpace", arr({nm("DeviceN"), arr({nm("a"), nm("b")}), nm("DeviceRGB"), nm("x")})}},
                   {1, 2, 3},
                   1,
                   1,
                   3,
                   {1, 2, 3}});
  // The profile stream that the Indexed case refers to. It has number 90 to stay clear of the
  // numbers the loop hands out from 1.
  doc.add(90, PDFObject::stream(dict({{"N", num(1)}}), StreamData(Bytes())));
  uint32_t n = 1;
  for (Case& c : cases) {
    doc.add(n, image(std::move(c.dict), std::move(c.data)));
    auto r = doc.decode(n);
    // Stops at the first image that fails, because the checks below read the result.
    ASSERT_TRUE(r.ok()) << c.what << ": " << r.error();
    EXPECT_EQ(r->width, c.w) << c.what;
    EXPECT_EQ(r->height, c.h) << c.what;
    EXPECT_EQ(r->components, c.comps) << c.what;
    EXPECT_EQ(r->pixels, c.expect) << c.what;
    EXPECT_FALSE(r->mask) << c.what;
    ++n;
  }
}

// Covers the two kinds of mask: colour keys, which are computed from the image's own samples, and
// mask streams, which are decoded as images and attached.
TEST(Images, Masks) {
  Doc doc;
  // Colour key: six zeros on 8-bit RGB masks exactly the black pixels.
  doc.add(1, image({{"Width", num(2)},
                    {"Height", num(1)},
                    {"ColorSpace", nm("DeviceRGB")},
                    {"Mask", arr({num(0), num(0), num(0), num(0), num(0), num(0)})}},
                   {0, 0, 0, 0, 1, 0}));
  auto r = doc.decode(1);
  ASSERT_TRUE(r.ok());
  ASSERT_TRUE(r->mask);
  // The first pixel lies in all three ranges and gives 255, meaning masked; the second has a green
  // value of 1, which is enough to leave it at 0.
  EXPECT_EQ(r->mask->pixels, (Bytes{255, 0}));
  EXPECT_TRUE(r->mask->is_mask);
  EXPECT_EQ(r->mask->colour_model, ColourModel::Gray);
  // Five entries: no mask.
  doc.add(2, image({{"Width", num(1)},
                    {"Height", num(1)},
                    {"ColorSpace", nm("DeviceRGB")},
                    {"Mask", arr({num(0), num(0), num(0), num(0), num(0)})}},
                   {0, 0, 0}));
  r = doc.decode(2);
  ASSERT_TRUE(r.ok());
  // RGB needs six numbers. A short list is not an error: the image decodes as if it had no key.
  EXPECT_FALSE(r->mask);
  // 3-bit samples cross bytes, most significant bit first: 011 110 101 | 1...
  doc.add(3, image({{"Width", num(3)},
                    {"Height", num(1)},
                    {"ColorSpace", nm("DeviceGray")},
                    {"BitsPerComponent", num(3)},
                    {"Mask", arr({num(5), num(6)})}},
                   {0x7A, 0x80}));
  r = doc.decode(3);
  ASSERT_TRUE(r.ok());
  ASSERT_TRUE(r->mask);
  // The three samples are 3, 6 and 5, and the range runs from 5 to 6 with both ends included.
  EXPECT_EQ(r->mask->pixels, (Bytes{0, 255, 255}));
  // A palette image keys its indices.
  doc.add(4, image({{"Width", num(2)},
                    {"Height", num(1)},
                    {"ColorSpace", arr({nm("Indexed"), nm("DeviceRGB"), num(1), str(Bytes(6, 9))})},
                    {"Mask", arr({num(1), num(1)})}},
                   {0, 1}));
  r = doc.decode(4);
  ASSERT_TRUE(r.ok());
  ASSERT_TRUE(r->mask);
  // Both palette entries hold the same colour, so only a comparison of the indices can tell the
  // two pixels apart.
  EXPECT_EQ(r->mask->pixels, (Bytes{0, 255}));

  // SMask (an opacity) and Mask (a stencil) streams, nested, each with its own size.
  doc.add(10,
          image({{"Width", num(1)}, {"Height", num(1)}, {"ColorSpace", nm("DeviceGray")}, {"SMask", ref(11)}}, {5}));
  doc.add(11, image({{"Width", num(2)}, {"Height", num(1)}, {"ColorSpace", nm("DeviceGray")}, {"Mask", ref(12)}},
                    {100, 200}));
  // The eight bits of 0x0F become four samples of 0 and four of 255.
  doc.add(12, image({{"Width", num(8)}, {"Height", num(1)}, {"ImageMask", PDFObject::boolean(true)}}, {0x0F}));
  r = doc.decode(10);
  ASSERT_TRUE(r.ok()) << r.error();
  ASSERT_TRUE(r->mask);
  // Reached through SMask, so it is an opacity mask; the level below it was reached through Mask
  // and is a stencil.
  EXPECT_FALSE(r->mask->is_mask);
  EXPECT_EQ(r->mask->pixels, (Bytes{100, 200}));
  ASSERT_TRUE(r->mask->mask);
  // The flag comes from the parent's Mask entry, not from this stream's own ImageMask, which
  // happens to be true as well.
  EXPECT_TRUE(r->mask->mask->is_mask);
  EXPECT_EQ(r->mask->mask->pixels, (Bytes{0, 0, 0, 0, 255, 255, 255, 255}));

  // An SMask pointing back at the image: nine levels, then the cyclic-mask failure.
  doc.add(20,
          image({{"Width", num(1)}, {"Height", num(1)}, {"ColorSpace", nm("DeviceGray")}, {"SMask", ref(20)}}, {1}));
  // Each level decodes without trouble by itself, so only the depth limit can end this call.
  r = doc.decode(20);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "This PDF has a cyclic image mask.");
  // A mask failure fails the image.
  doc.add(21, image({{"Width", num(1)}, {"Height", num(1)}, {"SMask", ref(22)}}, {1}));
  // Without a size this mask counts as 1 x 1 and passes the cap, so the error comes from inflating
  // its three bytes.
  doc.add(22, image({{"Filter", nm("FlateDecode")}}, {1, 2, 3}));
  r = doc.decode(21);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Failed to decompress Flate stream");
}

// Separates the limits from one another: the caller's pixel cap on each level, the memory budget
// of one call, and the cap inside the JPEG decoder, which has a text of its own.
TEST(Images, CapsAndBudget) {
  Doc doc;
  // The third level of a mask chain declares 50,000 x 50,000.
  doc.add(1, image({{"Width", num(10)}, {"Height", num(10)}, {"ColorSpace", nm("DeviceGray")}, {"SMask", ref(2)}},
                   Bytes(100, 1)));
  doc.add(2, image({{"Width", num(10)}, {"Height", num(10)}, {"ColorSpace", nm("DeviceGray")}, {"SMask", ref(3)}},
                   Bytes(100, 1)));
  doc.add(3, image({{"Width", num(50000)}, {"Height", num(50000)}, {"ColorSpace", nm("DeviceGray")}}, Bytes(10, 1)));
  // 50,000 x 50,000 is 2,500,000,000 pixels against a cap of 25,000,000. The first two levels are
  // fine, which shows that the cap holds for masks too.
  auto r = doc.decode(1);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "This PDF has an image too large to draw safely.");
  // 2^40 x 2^40, unfiltered.
  doc.add(4, image({{"Width", num(1099511627776.0)}, {"Height", num(1099511627776.0)}}, Bytes(10, 1)));
  // With the cap at UINT64_MAX the saturated product is not greater than it, so the refusal has to
  // come from the memory reservation.
  r = doc.decode(4, UINT64_MAX);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "This PDF has an image too large to draw safely.");
  // Within the cap but past the budget: 20,000 x 20,000 RGB is 1.2 GB.
  doc.add(5, image({{"Width", num(20000)}, {"Height", num(20000)}, {"ColorSpace", nm("DeviceRGB")}}, Bytes(10, 1)));
  // 400,000,000 pixels stay under this cap of 1,000,000,000; it is the three bytes for each pixel
  // that go past the budget.
  r = doc.decode(5, 1000000000);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "This PDF has an image too large to draw safely.");
  // A JPEG frame larger than the cap: the decoder's own limit phrase.
  doc.add(6, image({{"Width", num(16)}, {"Height", num(16)}}, bytes(testing::dc_only_jpeg(4000, 4000, {0}))));
  // The dictionary's 256 pixels pass; the frame's 4000 x 4000 = 16,000,000 exceed the cap of
  // 1,000,000.
  r = doc.decode(6, 1000000);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Invalid typed array length");
}

// The JPEGs here are flat, one value for each component, so a result can be compared with a buffer
// filled with a single byte.
TEST(Images, JpegSamples) {
  Doc doc;
  std::string gray = testing::dc_only_jpeg(8, 8, {80});
  std::string cmyk = testing::dc_only_jpeg(8, 8, {0, 0, 0, 0}, 0);
  doc.add(1,
          image({{"Width", num(8)}, {"Height", num(8)}, {"ColorSpace", nm("DeviceGray")}, {"Filter", nm("DCTDecode")}},
                bytes(gray)));
  auto g = doc.decode(1);
  // Fatal on purpose, like the size check after it: the first pixel is read next and serves as the
  // reference for later cases.
  ASSERT_TRUE(g.ok()) << g.error();
  ASSERT_EQ(g->pixels.size(), 64u);
  // Taken from a decode instead of being written as a number, so the cases below test the relation
  // between results, not the decoder's arithmetic.
  uint8_t v = g->pixels[0];
  // Declared RGB: the gray value three times.
  doc.add(2, image({{"Width", num(8)}, {"Height", num(8)}, {"ColorSpace", nm("DeviceRGB")}}, bytes(gray)));
  auto rgb = doc.decode(2);
  ASSERT_TRUE(rgb.ok());
  // 192 is 8 x 8 x 3.
  EXPECT_EQ(rgb->pixels, Bytes(192, v));
  // Decode 1 0 inverts JPEG samples too.
  doc.add(
      3,
      image(
          {{"Width", num(8)}, {"Height", num(8)}, {"ColorSpace", nm("DeviceGray")}, {"Decode", arr({num(1), num(0)})}},
          bytes(gray)));
  auto inv = doc.decode(3);
  ASSERT_TRUE(inv.ok());
  EXPECT_EQ(inv->pixels, Bytes(64, static_cast<uint8_t>(255 - v)));
  // CMYK declared CMYK keeps four components; declared RGB it is converted.
  doc.add(4, image({{"Width", num(8)}, {"Height", num(8)}, {"ColorSpace", nm("DeviceCMYK")}}, bytes(cmyk)));
  auto c4 = doc.decode(4);
  ASSERT_TRUE(c4.ok());
  EXPECT_EQ(c4->components, 4u);
  // Four components of 64 pixels each, all at the mid level of 128 that a zero coefficient stands
  // for.
  EXPECT_EQ(c4->pixels, Bytes(256, 128));
  doc.add(5, image({{"Width", num(8)}, {"Height", num(8)}, {"ColorSpace", nm("DeviceRGB")}}, bytes(cmyk)));
  auto c3 = doc.decode(5);
  ASSERT_TRUE(c3.ok()) << c3.error();
  uint8_t expect[3];
  // The expected colour comes from the library's own conversion of one pixel with all four inks at
  // 128 / 255.
  cmyk_to_rgb(128 / 255.0, 128 / 255.0, 128 / 255.0, 128 / 255.0, expect);
  EXPECT_EQ(c3->components, 3u);
  EXPECT_EQ(c3->pixels[0], expect[0]);
  // A colour key on a JPEG is not built.
  doc.add(
      6,
      image(
          {{"Width", num(8)}, {"Height", num(8)}, {"ColorSpace", nm("DeviceGray")}, {"Mask", arr({num(0), num(255)})}},
          bytes(gray)));
  auto keyed = doc.decode(6);
  ASSERT_TRUE(keyed.ok());
  // The range 0 to 255 covers every gray value, so a key, had one been built, would have masked
  // the whole image.
  EXPECT_FALSE(keyed->mask);
  // Asked at a smaller size than the frame; a broken JPEG fails with its text.
  doc.add(7, image({{"Width", num(4)}, {"Height", num(4)}, {"ColorSpace", nm("DeviceGray")}}, bytes(gray)));
  auto small = doc.decode(7);
  ASSERT_TRUE(small.ok());
  // The dictionary's 4 x 4 decides the output size, not the frame's 8 x 8.
  EXPECT_EQ(small->pixels.size(), 16u);
  // The two bytes are just enough to be taken for a JPEG, and nothing follows them.
  doc.add(8, image({{"Width", num(8)}, {"Height", num(8)}}, {0xFF, 0xD8}));
  auto broken = doc.decode(8);
  ASSERT_FALSE(broken.ok());
  EXPECT_EQ(broken.error(), "JpegImage.parse - no frame data found.");
}

// One white row of 16 columns and one black: Group 4 data made by hand
// (V0 | H, white 0, black 16: 1 001 00110101 0000010111, zero padded).
Bytes g4_two_rows() { return {0x93, 0x50, 0x5C}; }

// Fax, JBIG2 and JPEG 2000 images: what decodes, what is refused and with which text, and the raw
// samples for callers that write them back.
TEST(Images, CodecPaths) {
  Doc doc;
  Dict fax = dict({{"K", num(-1)}, {"Columns", num(16)}});
  // Adds a 16 x 2 image with extra entries, the size that g4_two_rows encodes; a case that needs
  // another size has to build its image directly.
  auto ccitt = [&](uint32_t n, std::vector<std::pair<const char*, PDFObject>> extra, Bytes data) {
    std::vector<std::pair<const char*, PDFObject>> d = {{"Width", num(16)}, {"Height", num(2)}};
    for (auto& e : extra) d.push_back(std::move(e));
    doc.add(n, image(std::move(d), std::move(data)));
  };
  ccitt(1, {{"Filter", nm("CCITTFaxDecode")}, {"DecodeParms", PDFObject::dictionary(fax)}}, g4_two_rows());
  auto r = doc.decode(1);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->colour_model, ColourModel::Gray);
  // Without BlackIs1 a white pixel is a 1 bit, so the white row expands to sixteen 255 and the
  // black row to sixteen 0.
  Bytes expect(16, 255);
  expect.resize(32, 0);
  EXPECT_EQ(r->pixels, expect);
  // Flate first, then the fax data; parameters follow the filter's position.
  Bytes deflated = platform::deflate_zlib_stream(g4_two_rows(), 6);
  // The null in front holds the place of the Flate step. If the parameters were not matched by
  // position, the fax codec would miss Columns 16.
  ccitt(2,
        {{"Filter", arr({nm("FlateDecode"), nm("CCF")})},
         {"DecodeParms", arr({PDFObject(), PDFObject::dictionary(fax)})}},
        deflated);
  r = doc.decode(2);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->pixels, expect);
  // BlackIs1 flips the fill; Indexed over one component is accepted and looked up.
  Dict black1 = fax;
  dict_set(black1, "BlackIs1", PDFObject::boolean(true));
  // A palette over RGB still stores a single index for each pixel, so it passes the one-component
  // test that DeviceRGB fails.
  ccitt(3,
        {{"Filter", nm("CCITTFaxDecode")},
         {"DecodeParms", PDFObject::dictionary(black1)},
         {"ColorSpace", arr({nm("Indexed"), nm("DeviceRGB"), num(1), str({1, 2, 3, 4, 5, 6})})}},
        g4_two_rows());
  r = doc.decode(3);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->components, 3u);
  EXPECT_EQ(r->pixels[0], 1);   // white bit 0 with BlackIs1: index 0
  // Sixteen pixels of three bytes make up the first row, so byte 48 is the first byte of the
  // second.
  EXPECT_EQ(r->pixels[48], 4);  // the black row, index 1

  const std::string refuse = "PDF_UNSUPPORTED:This image format cannot be redacted safely.";
  // DeviceRGB refused; Width 0 refused (no default of 1 here); empty data refused.
  ccitt(4, {{"Filter", nm("CCITTFaxDecode")}, {"ColorSpace", nm("DeviceRGB")}}, g4_two_rows());
  // Built without the helper, because that fixes Width at 16.
  doc.add(5, image({{"Width", num(0)}, {"Height", num(2)}, {"Filter", nm("CCITTFaxDecode")}}, g4_two_rows()));
  ccitt(6, {{"Filter", nm("CCITTFaxDecode")}}, {});
  // 2,000,000 is above the limit of 1,048,576 columns; the image's own size is fine.
  ccitt(7,
        {{"Filter", nm("CCITTFaxDecode")}, {"DecodeParms", PDFObject::dictionary(dict({{"Columns", num(2000000)}}))}},
        g4_two_rows());
  ccitt(8, {{"Filter", nm("JBIG2Decode")}}, {0, 0, 0, 0, 48});
  // Five different causes lead to one sentence, which callers recognise by its exact text.
  for (uint32_t n : {4u, 5u, 6u, 7u, 8u}) {
    r = doc.decode(n);
    ASSERT_FALSE(r.ok()) << n;
    EXPECT_EQ(r.error(), refuse) << n;
  }
  // JPEG 2000: refused, or the size message when its SIZ disagrees.
  Bytes siz(48, 0);
  // The marker starts at offset 4, which shows that it is searched for and not expected at the
  // start. With 48 bytes, the 40 it needs from there are present.
  siz[4] = 0xFF;
  siz[5] = 0x51;
  // The fields are big-endian, so a small number sits in the last of the four bytes: Xsiz covers
  // offsets 6 to 9 from the marker.
  siz[4 + 9] = 20;   // Xsiz 20
  siz[4 + 13] = 10;  // Ysiz 10
  siz[4 + 39] = 1;   // Csiz 1
  doc.add(9, image({{"Width", num(20)}, {"Height", num(10)}, {"Filter", nm("JPXDecode")}}, siz));
  // One pixel wider than the 20 in the data, which is enough to change the message.
  doc.add(10, image({{"Width", num(21)}, {"Height", num(10)}, {"Filter", nm("JPXDecode")}}, siz));
  r = doc.decode(9);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), refuse);
  r = doc.decode(10);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "PDF_UNSUPPORTED:This PDF has an image whose size disagrees with its data.");

  // The hostile fax image: 1 column, 25,000,000 rows, Columns 1,048,576.
  doc.add(11, image({{"Width", num(1)},
                     {"Height", num(25000000)},
                     {"Filter", nm("CCITTFaxDecode")},
                     {"DecodeParms", PDFObject::dictionary(dict({{"K", num(-1)}, {"Columns", num(1048576)}}))}},
                    Bytes(64, 0x80)));
  // The pixel count equals the cap, and the cap is inclusive, so this one decodes.
  r = doc.decode(11, 25000000);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->pixels.size(), 25000000u);

  // The samples as the codec gives them, for callers that write them back.
  auto samples = decode_image_codec_samples(doc.d, *doc.d.get(1), 25000000);
  ASSERT_TRUE(samples.ok()) << samples.error();
  EXPECT_EQ(samples->codec, "CCITTFaxDecode");
  // Two packed rows of two bytes, white as 1 bits and black as 0 bits, not expanded to a byte for
  // each pixel.
  EXPECT_EQ(samples->samples, (Bytes{0xFF, 0xFF, 0x00, 0x00}));
  EXPECT_EQ(samples->bits_per_component, 1u);
  // ColorTransform 0 turns off the YCbCr conversion that a three-component JPEG would otherwise be
  // open to.
  doc.add(12, image({{"Width", num(8)},
                     {"Height", num(8)},
                     {"Filter", nm("DCTDecode")},
                     {"DecodeParms", PDFObject::dictionary(dict({{"ColorTransform", num(0)}}))}},
                    bytes(testing::dc_only_jpeg(8, 8, {0, 8, 16}))));
  samples = decode_image_codec_samples(doc.d, *doc.d.get(12), 25000000);
  ASSERT_TRUE(samples.ok()) << samples.error();
  EXPECT_EQ(samples->codec, "DCTDecode");
  EXPECT_EQ(samples->components, 3u);
  EXPECT_EQ(samples->samples.size(), 192u);
  // The components were encoded with different levels, so unconverted samples have to differ
  // within one pixel.
  EXPECT_NE(samples->samples[0], samples->samples[1]);  // no colour transform: Y, Cb, Cr as stored
}

// Checks two separate answers for each colour space: the model, which sets how many components the
// output has, and the component count, which the codec path uses to accept or refuse an image.
TEST(ImageColourSpaces, Models) {
  Doc doc;
  doc.add(1, PDFObject::stream(dict({{"N", num(4)}}), StreamData(Bytes())));
  // A profile without N: the table expects RGB as the model and 0 as the count.
  doc.add(2, PDFObject::stream(dict(), StreamData(Bytes())));
  struct Case {
    PDFObject cs;
    ColourModel model;
    bool palette;
    uint64_t components;
  };
  // The model and the count need not agree. DeviceN with two colourants counts 2 but is treated as
  // RGB, and an Indexed space counts 1 whatever its base. The bare name Separation gives 0, while
  // the array form gives 1. An Indexed array without a lookup keeps its base model but has no
  // palette.
  const Case cases[] = {
      {nm("Separation"), ColourModel::Gray, false, 0},
      {arr({nm("Separation"), nm("x"), nm("DeviceCMYK"), PDFObject()}), ColourModel::Gray, false, 1},
      {arr({nm("DeviceN"), arr({nm("a"), nm("b")}), nm("DeviceRGB"), PDFObject()}), ColourModel::Rgb, false, 2},
      {arr({nm("ICCBased"), ref(1)}), ColourModel::Cmyk, false, 4},
      {arr({nm("ICCBased"), ref(2)}), ColourModel::Rgb, false, 0},
      {arr({nm("Indexed"), nm("DeviceRGB"), num(1)}), ColourModel::Rgb, false, 1},
      {arr({nm("Indexed"), nm("CMYK"), num(1), str({1})}), ColourModel::Cmyk, true, 1},
      {arr({nm("DeviceGray")}), ColourModel::Rgb, false, 1},
      {nm("CalGray"), ColourModel::Gray, false, 1},
      {nm("Lab"), ColourModel::Rgb, false, 3},
      {PDFObject(), ColourModel::Rgb, false, 0},
      {arr({num(1)}), ColourModel::Rgb, false, 0},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    ImageColour m = image_colour_model(doc.d, c.cs);
    // The case number is all that identifies a failing row, so rows are best added at the end.
    EXPECT_EQ(m.model, c.model) << "case " << i;
    EXPECT_EQ(m.palette.has_value(), c.palette) << "case " << i;
    EXPECT_EQ(colour_space_components(doc.d, c.cs), c.components) << "case " << i;
  }
}

ContentOperand cname(const char* n) { return ContentOperand::name(n); }
ContentOperand cnum(double v) { return ContentOperand::number(v); }
ContentOperand carr(OperandArray items) { return ContentOperand::make_array(std::move(items)); }

// Colour spaces of inline images, given either directly as operands or as a name looked up in the
// resources. Names that lead to nothing usable are refused, with the name in the message.
TEST(ImageColourSpaces, InlineSpaces) {
  Doc doc;
  doc.add(5, PDFObject::stream(dict(), StreamData(Bytes{1, 2, 3})));
  // Loop names itself, so looking it up must not go on for ever; P leads to a stream whose bytes
  // later serve as a palette.
  Dict resources = dict({{"CS0", nm("DeviceGray")},
                         {"CS1", arr({nm("ICCBased"), ref(9)})},
                         {"CS2", arr({nm("Indexed"), nm("DeviceRGB"), num(1), str({1, 2, 3, 4, 5, 6})})},
                         {"Loop", nm("Loop")},
                         {"P", ref(5)}});
  auto cs = [&](const ContentOperand* op) { return inline_image_colour_space(doc.d, op, &resources); };
  ContentOperand cs0 = cname("CS0");
  auto r = cs(&cs0);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->model, ColourModel::Gray);
  ContentOperand cs1 = cname("CS1");
  r = cs(&cs1);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(
      r.error(),
      "PDF_UNSUPPORTED:inline image colour space CS1 (named resource spaces are not supported by the wasm engine)");
  ContentOperand lab = cname("Lab");
  // Lab is not among the resources, and it is not accepted as a built-in name either.
  r = cs(&lab);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "PDF_UNSUPPORTED:inline image colour space Lab");
  ContentOperand loop = cname("Loop");
  r = cs(&loop);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "PDF_UNSUPPORTED:inline image colour space Loop");
  ContentOperand cs2 = cname("CS2");
  r = cs(&cs2);
  ASSERT_TRUE(r.ok());
  EXPECT_TRUE(r->indexed);
  EXPECT_EQ(r->hival, 1u);
  // hival 1 means two entries, and with an RGB base these take six bytes.
  EXPECT_EQ(r->palette.size(), 6u);
  ContentOperand indexed =
      carr({cname("I"), cname("RGB"), cnum(1), ContentOperand::string("\x01\x02\x03\x04\x05\x06")});
  r = cs(&indexed);
  ASSERT_TRUE(r.ok());
  EXPECT_TRUE(r->indexed);
  EXPECT_EQ(r->model, ColourModel::Rgb);
  EXPECT_EQ(r->hival, 1u);
  EXPECT_EQ(r->palette.size(), 6u);
  // Lookup named as a resource stream; a base that is itself Indexed lends its base.
  ContentOperand nested =
      carr({cname("I"), carr({cname("I"), cname("G"), cnum(1), ContentOperand::string("")}), cnum(-3), cname("P")});
  r = cs(&nested);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->model, ColourModel::Gray);
  EXPECT_EQ(r->hival, 0u);
  EXPECT_EQ(r->palette, (Bytes{1, 2, 3}));
  ContentOperand sep = carr({cname("Separation"), cname("x")});
  r = cs(&sep);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "PDF_UNSUPPORTED:inline image colour space Separation");
  ContentOperand empty = carr({});
  // With no first element there is no name to put into the message, so it ends after the fixed
  // words.
  r = cs(&empty);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "PDF_UNSUPPORTED:inline image colour space");
  ContentOperand one = carr({cname("CMYK")});
  r = cs(&one);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->model, ColourModel::Cmyk);
  // No operand at all is valid and means gray, which is why later cases can leave CS out.
  r = cs(nullptr);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->model, ColourModel::Gray);
}

// Keeps the entries in the order given and does not remove duplicates, as a content stream would
// deliver them.
OperandDict params(std::vector<std::pair<const char*, ContentOperand>> entries) {
  OperandDict d;
  for (auto& [k, v] : entries) d.push_back({k, std::move(v)});
  return d;
}

// Follows inline images from operands to samples: size, depth, Decode, palette, stencil, filters
// and the size limit. The cases pass short keys such as W, BPC and F.
TEST(InlineImages, Decoding) {
  Doc doc;
  // Passes no ColorSpace resources, so only built-in names and arrays can resolve here.
  auto decode = [&](OperandDict p, const std::string& data) {
    return decode_inline_image(doc.d, p, as_bytes(data), nullptr);
  };
  // Dimensions wrap to 32 bits; W wins over Width.
  auto r = decode(params({{"W", cnum(4294967297.0)}, {"H", cnum(1)}, {"Width", cnum(5)}, {"CS", cname("G")}}), "\x07");
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->width, 1u);
  EXPECT_EQ(inline_dimension(nullptr), 0);
  ContentOperand big = cnum(2147483648.0), frac = cnum(3.9);
  EXPECT_EQ(inline_dimension(&big), -2147483648LL);
  EXPECT_EQ(inline_dimension(&frac), 3);
  // The width wraps to -2147483648, which is refused instead of being raised to 1 as for image
  // streams.
  r = decode(params({{"W", cnum(2147483648.0)}, {"H", cnum(1)}}), "");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "PDF_UNSUPPORTED:inline image size");
  // 8-bit gray copies; D [1 0] inverts.
  r = decode(params({{"W", cnum(2)}, {"H", cnum(1)}, {"BPC", cnum(8)}}), "\x10\xF0");
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->samples, (Bytes{0x10, 0xF0}));
  // BPC is left out and 8 bits are assumed; 0x10 becomes 0xEF, which is 255 - 16.
  r = decode(params({{"W", cnum(2)}, {"H", cnum(1)}, {"D", carr({cnum(1), cnum(0)})}}), "\x10\xF0");
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->samples, (Bytes{0xEF, 0x0F}));
  // 4-bit 5 gives 85; a half goes to the even neighbour (D [0 0.5] on 1 bit: 127.5).
  r = decode(params({{"W", cnum(2)}, {"H", cnum(1)}, {"BPC", cnum(4)}}), "\x51");
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->samples, (Bytes{85, 17}));
  // The 1 bit maps to the upper end of the Decode range, 0.5, and 0.5 x 255 is 127.5.
  r = decode(params({{"W", cnum(1)}, {"H", cnum(1)}, {"BPC", cnum(1)}, {"D", carr({cnum(0), cnum(0.5)})}}), "\x80");
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->samples, (Bytes{128}));  // 127.5 rounds to 128
  // Indexed: index from the Decode pair, clamped to hival.
  r = decode(params({{"W", cnum(2)},
                     {"H", cnum(1)},
                     {"CS", carr({cname("I"), cname("G"), cnum(1), ContentOperand::string("\x05\x09")})}}),
             std::string("\x00\x07", 2));
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->samples, (Bytes{5, 9}));
  // Stencil: D [1 0] paints the 1 bits (255 where bit XOR invert is 1).
  r = decode(
      params(
          {{"IM", ContentOperand::make_bool(true)}, {"W", cnum(4)}, {"H", cnum(1)}, {"D", carr({cnum(1), cnum(0)})}}),
      "\xA0");
  ASSERT_TRUE(r.ok());
  EXPECT_TRUE(r->stencil);
  EXPECT_EQ(r->samples, (Bytes{0, 255, 0, 255}));
  // Bits per component 3 is refused; CCITT and JPX inline images are refused by name.
  r = decode(params({{"W", cnum(1)}, {"H", cnum(1)}, {"BPC", cnum(3)}}), "\x00");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "PDF_UNSUPPORTED:inline image bits per component");
  // The message gives the full filter name although the operand used the abbreviation.
  r = decode(params({{"W", cnum(1)}, {"H", cnum(1)}, {"F", cname("CCF")}}), "\x00");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "PDF_UNSUPPORTED:inline image filter CCITTFaxDecode");
  // The whole filter list appears in the message, in order and with abbreviations expanded, not
  // just the filter that caused the refusal.
  r = decode(params({{"W", cnum(1)}, {"H", cnum(1)}, {"F", carr({cname("DCT"), cname("JPXDecode")})}}), "\x00");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "PDF_UNSUPPORTED:inline image filter DCTDecode, JPXDecode");
  // ASCII hex, then DCT.
  std::string jpeg = testing::dc_only_jpeg(8, 8, {40});
  std::string hex;
  // Unsigned, so that bytes from 0x80 upwards index the digit table correctly after the shift.
  for (unsigned char c : jpeg) {
    static const char* d = "0123456789ABCDEF";
    hex += d[c >> 4];
    hex += d[c & 15];
  }
  // The end marker of ASCII hex data.
  hex += ">";
  // Filters are undone in the order listed, so the hex text has to come off before the JPEG
  // decoder sees its data.
  r = decode(params({{"W", cnum(8)}, {"H", cnum(8)}, {"F", carr({cname("AHx"), cname("DCT")})}}), hex);
  ASSERT_TRUE(r.ok()) << r.error();
  // No colour space was given, so the image is gray with one byte for each of its 64 pixels.
  EXPECT_EQ(r->components, 1u);
  EXPECT_EQ(r->samples.size(), 64u);
  // A colour space that does not resolve fails even for a JPEG.
  r = decode(params({{"W", cnum(8)}, {"H", cnum(8)}, {"F", cname("DCT")}, {"CS", cname("Nope")}}), jpeg);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "PDF_UNSUPPORTED:inline image colour space Nope");
  // 50,000,000 pixels decode; one more does not.
  r = decode(params({{"W", cnum(50000000)}, {"H", cnum(1)}, {"BPC", cnum(1)}}), "");
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->samples.size(), 50000000u);
  r = decode(params({{"W", cnum(50000001)}, {"H", cnum(1)}, {"BPC", cnum(1)}}), "");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "PDF_UNSUPPORTED:inline image size");
}

}  // namespace
}  // namespace tarvik
