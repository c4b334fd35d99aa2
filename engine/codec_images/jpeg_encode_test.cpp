/*
 * Tests the encoder at three levels: its table and transform steps directly, the bytes of the
 * files it writes, and the pictures that come back through the engine's decoder. A small marker
 * parser splits a file into header segments and entropy-coded data so that the layout tests can
 * compare exact bytes. Input pictures are generated by fixed formulas, so runs are repeatable.
 * Most tests loop over a table of cases and attach the case to the failure message.
 */
#include "codec_images/jpeg_encode.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>

#include "jpeg_decode/jpeg_decode.h"

namespace tarvik {
namespace {

// One marker segment, with the marker's 0xFF and the two length bytes removed; offsets into the
// body are therefore four less than in the file segment.
struct Segment {
  uint8_t marker;
  Bytes body;  // after the length
};

// The marker segments up to SOS, and the entropy-coded data between SOS and EOI.
struct Parsed {
  std::vector<Segment> segments;
  // Still holds the stuffed 0x00 bytes, which the stuffing test relies on.
  Bytes scan;
  bool ends_with_eoi = false;
  // Gives the first match, or null if the marker is absent. The pointer refers into this object,
  // so the Parsed must be kept alive while it is used.
  const Segment* find(uint8_t marker) const {
    for (const Segment& s : segments)
      if (s.marker == marker) return &s;
    return nullptr;
  }
};

// Walks from segment to segment by their length fields, so a wrong length in any header shows up
// as a missing 0xFF at the next step.
Parsed parse(const Bytes& jpeg) {
  Parsed p;
  EXPECT_GE(jpeg.size(), 4u);
  EXPECT_EQ(jpeg[0], 0xFF);
  EXPECT_EQ(jpeg[1], 0xD8);
  size_t at = 2;
  while (at + 4 <= jpeg.size()) {
    EXPECT_EQ(jpeg[at], 0xFF);
    const uint8_t marker = jpeg[at + 1];
    const size_t length = (size_t{jpeg[at + 2]} << 8) | jpeg[at + 3];
    // The length includes its own two bytes: the body starts at at + 4 and ends at at + 2 +
    // length.
    p.segments.push_back({marker, Bytes(jpeg.begin() + at + 4, jpeg.begin() + at + 2 + length)});
    at += 2 + length;
    // The entropy-coded data after SOS has no length field, so the walk has to stop here, with
    // `at` on its first byte.
    if (marker == 0xDA) break;
  }
  p.ends_with_eoi = jpeg.size() >= 2 && jpeg[jpeg.size() - 2] == 0xFF && jpeg.back() == 0xD9;
  // The last two bytes are left out as the end marker; ends_with_eoi tells whether they really
  // were one.
  p.scan.assign(jpeg.begin() + at, jpeg.end() - 2);
  return p;
}

// Repeatable noise from a linear congruential generator whose uint32_t state wraps by design. The
// top byte is used because the low bits of such a generator have short periods.
Bytes pattern(size_t n, uint32_t seed) {
  Bytes out(n);
  uint32_t x = seed;
  for (uint8_t& b : out) {
    x = x * 1664525u + 1013904223u;
    b = static_cast<uint8_t>(x >> 24);
  }
  return out;
}

// A smooth picture with some texture: what photographs look like to the encoder.
Bytes photo_like(uint64_t w, uint64_t h, uint32_t channels) {
  Bytes out(w * h * channels);
  for (uint64_t y = 0; y < h; ++y)
    for (uint64_t x = 0; x < w; ++x)
      for (uint32_t c = 0; c < channels; ++c) {
        // The value stays within 128 ± 110, so the clamp below does not cut it. The 1.7 * c phase
        // makes the channels differ, which gives the chroma planes something to carry.
        double v = 128 + 90 * std::sin(0.03 * x + 1.7 * c) * std::cos(0.045 * y) + 20 * std::sin(0.4 * (x + y));
        out[(y * w + x) * channels + c] = static_cast<uint8_t>(std::clamp(v, 0.0, 255.0));
      }
  return out;
}

Result<Bytes> encode(uint64_t w, uint64_t h, uint32_t s, const Bytes& px, int32_t q, std::string sub = "",
                     double dpi = 0) {
  JpegEncodeOptions o;
  o.quality = q;
  o.subsampling = std::move(sub);
  o.dpi = dpi;
  return encode_jpeg(w, h, s, px, o);
}

// Peak signal-to-noise ratio in decibels, higher meaning closer. Both buffers must have the same
// length. Identical ones return 99 in place of a division by zero.
double psnr(const Bytes& a, const Bytes& b) {
  double sum = 0;
  for (size_t i = 0; i < a.size(); ++i) sum += (double(a[i]) - b[i]) * (double(a[i]) - b[i]);
  return sum == 0 ? 99 : 10 * std::log10(255.0 * 255.0 * a.size() / sum);
}

// The dimension cases pass just 16 bytes, yet must report the dimensions, which fixes the order of
// the checks. The short buffers miss the required size by one byte: 4 * 2 * 3 = 24 against 23, and
// 4 * 4 = 16 against 15.
TEST(JpegEncode, Validation) {
  const Bytes px(16, 0);
  struct Case {
    uint64_t w, h;
    uint32_t s;
    size_t bytes;
    const char* message;
  };
  const Case cases[] = {
      {0, 5, 1, 16, "Invalid JPEG dimensions: 0x5"},
      {5, 0, 1, 16, "Invalid JPEG dimensions: 5x0"},
      {65536, 1, 1, 16, "Invalid JPEG dimensions: 65536x1"},
      {1, 65536, 3, 16, "Invalid JPEG dimensions: 1x65536"},
      {4, 2, 3, 23, "Insufficient pixel data for JPEG encoding."},
      {4, 4, 1, 15, "Insufficient pixel data for JPEG encoding."},
  };
  for (const Case& c : cases) {
    auto r = encode(c.w, c.h, c.s, Bytes(c.bytes, 0), 75);
    ASSERT_FALSE(r.ok()) << c.message;
    EXPECT_EQ(r.error(), c.message);
  }
  // Exactly enough data is enough; 65535 is a valid size.
  EXPECT_TRUE(encode(4, 2, 3, Bytes(24, 0), 75).ok());
  EXPECT_TRUE(encode(65535, 1, 1, Bytes(65535, 7), 75).ok());
}

TEST(JpegEncode, QuantTables) {
  std::array<uint8_t, 64> base_zigzag;
  for (size_t k = 0; k < 64; ++k) base_zigzag[k] = kJpegLuminanceQuant[kJpegZigzag[k]];
  // Scale 100 leaves each value as it was, so the result is the base table merely reordered.
  EXPECT_EQ(jpeg_quant_table(kJpegLuminanceQuant, 50), base_zigzag);
  std::array<uint8_t, 64> ones;
  ones.fill(1);
  // Scale 0 would make the entries 0; the lower limit turns them into 1. Quality 150 below is
  // clamped to the same table.
  EXPECT_EQ(jpeg_quant_table(kJpegLuminanceQuant, 100), ones);
  EXPECT_EQ(jpeg_quant_table(kJpegChrominanceQuant, 150), ones);
  EXPECT_EQ(jpeg_quant_table(kJpegLuminanceQuant, 0), jpeg_quant_table(kJpegLuminanceQuant, 1));
  EXPECT_EQ(jpeg_quant_table(kJpegLuminanceQuant, -40), jpeg_quant_table(kJpegLuminanceQuant, 1));
  // Quality 1: scale 5000, capped at 255. Quality 75: scale 50, (16 * 50 + 50) / 100 = 8.
  EXPECT_EQ(jpeg_quant_table(kJpegLuminanceQuant, 1)[0], 255);
  EXPECT_EQ(jpeg_quant_table(kJpegLuminanceQuant, 75)[0], 8);
  // Quality 99: scale 2; 11 * 2 = 22 < 50 gives 1, 61 * 2 = 122 gives 1 ((122 + 50) / 100).
  EXPECT_EQ(jpeg_quant_table(kJpegLuminanceQuant, 99)[1], 1);
  EXPECT_EQ(jpeg_quant_table(kJpegLuminanceQuant, 99)[63], 2);  // 99 * 2 = 198 -> 2
}

// The expected codes follow from counting upwards within a length and shifting at the next one: DC
// symbol 5 ends the 3-bit codes at 110, so symbol 6 starts the 4-bit ones at 111 shifted left,
// 1110.
TEST(JpegEncode, HuffmanCodes) {
  const JpegHuffmanCodes dc = jpeg_huffman_codes(kJpegDcLuminance);
  const std::pair<unsigned, std::pair<uint16_t, uint8_t>> dc_expect[] = {
      {0, {0b00, 2}}, {1, {0b010, 3}}, {5, {0b110, 3}}, {6, {0b1110, 4}}, {11, {0b111111110, 9}}};
  for (auto& [symbol, code] : dc_expect) {
    EXPECT_EQ(dc.code[symbol], code.first) << symbol;
    EXPECT_EQ(dc.length[symbol], code.second) << symbol;
  }
  const JpegHuffmanCodes ac = jpeg_huffman_codes(kJpegAcLuminance);
  const std::pair<unsigned, std::pair<uint16_t, uint8_t>> ac_expect[] = {
      {0x01, {0b00, 2}}, {0x00, {0b1010, 4}}, {0xF0, {0b11111111001, 11}}, {0xFA, {0xFFFE, 16}}};
  for (auto& [symbol, code] : ac_expect) {
    EXPECT_EQ(ac.code[symbol], code.first) << symbol;
    EXPECT_EQ(ac.length[symbol], code.second) << symbol;
  }
  // Every table holds as many symbols as its counts say, each once.
  for (const JpegHuffmanSpec* s : {&kJpegDcLuminance, &kJpegDcChrominance, &kJpegAcLuminance, &kJpegAcChrominance}) {
    size_t n = 0;
    for (uint8_t c : s->counts) n += c;
    EXPECT_EQ(n, s->symbol_count);
    const JpegHuffmanCodes codes = jpeg_huffman_codes(*s);
    // A symbol listed twice would overwrite its first code and leave fewer non-zero lengths than
    // symbols, so this count also catches duplicates.
    size_t coded = 0;
    for (uint8_t l : codes.length) coded += l ? 1 : 0;
    EXPECT_EQ(coded, s->symbol_count);
  }
}

// A table of ones leaves the rounded transform itself visible.
TEST(JpegEncode, FlatBlockIsDcOnly) {
  std::array<uint8_t, 64> ones;
  ones.fill(1);
  for (double v : {-128.0, -3.0, 0.0, 57.0, 127.0}) {
    double block[64];
    std::fill(block, block + 64, v);
    auto zz = jpeg_fdct_quantize(block, ones);
    // The DC coefficient is the sum of the 64 samples divided by 8, so a flat block of 57 gives
    // 456 and one of -128 gives -1024.
    EXPECT_EQ(zz[0], static_cast<int32_t>(8 * v)) << v;
    for (size_t k = 1; k < 64; ++k) EXPECT_EQ(zz[k], 0) << v << " at " << k;
  }
  // A horizontal ramp has energy only in the first row of frequencies (zigzag 1, 5, 6, ...).
  double ramp[64];
  for (int r = 0; r < 8; ++r)
    for (int c = 0; c < 8; ++c) ramp[r * 8 + c] = 10.0 * c - 35;
  auto zz = jpeg_fdct_quantize(ramp, ones);
  for (size_t k = 0; k < 64; ++k) {
    // The row of the coefficient, meaning its vertical frequency. The rows of the ramp are
    // identical, so anything below row 0 must round to zero.
    const int u = kJpegZigzag[k] / 8;
    if (u > 0) {
      EXPECT_EQ(zz[k], 0) << k;
    }
  }
  // The first basis row falls from positive to negative while the ramp rises, hence the minus
  // sign; the value is about -182. A sign or transposition error in the transform would fail here
  // or in the loop above.
  EXPECT_LT(zz[1], -50);  // the first horizontal frequency of a rising ramp
}

// Checks header bytes for each way of choosing the subsampling. The 9 x 7 picture has different
// sides, neither a multiple of 8, so swapped dimensions or sizes rounded up to whole blocks would
// be noticed.
TEST(JpegEncode, Layout) {
  struct Case {
    const char* what;
    uint32_t samples;
    int32_t quality;
    const char* subsampling;
    uint8_t y_sampling;
  };
  const Case cases[] = {
      {"colour at 89 defaults to 4:2:0", 3, 89, "", 0x22},
      {"colour at 90 defaults to 4:4:4", 3, 90, "", 0x11},
      {"4:4:4 asked for at 20", 3, 20, "4:4:4", 0x11},
      {"4:2:0 asked for at 95", 3, 95, "4:2:0", 0x22},
      {"150 counts as 90 or more", 3, 150, "", 0x11},
      {"other text leaves it to quality", 3, 50, "4:2:2", 0x22},
      {"gray", 1, 50, "4:2:0", 0x11},
  };
  for (const Case& c : cases) {
    auto r = encode(9, 7, c.samples, pattern(9 * 7 * c.samples, 3), c.quality, c.subsampling);
    ASSERT_TRUE(r.ok()) << c.what;
    Parsed p = parse(*r);
    ASSERT_TRUE(p.ends_with_eoi) << c.what;
    std::vector<uint8_t> markers;
    for (const Segment& s : p.segments) markers.push_back(s.marker);
    // Compares the full list, so a missing, repeated or reordered segment fails too.
    EXPECT_EQ(markers, (std::vector<uint8_t>{0xE0, 0xDB, 0xC0, 0xC4, 0xDA})) << c.what;
    const Segment& sof = *p.find(0xC0);
    const bool colour = c.samples == 3;
    // Six fixed bytes plus three per component.
    ASSERT_EQ(sof.body.size(), colour ? 15u : 9u) << c.what;
    EXPECT_EQ(sof.body[0], 8);
    // Height comes before width in the frame header.
    EXPECT_EQ((sof.body[1] << 8) | sof.body[2], 7);
    EXPECT_EQ((sof.body[3] << 8) | sof.body[4], 9);
    EXPECT_EQ(sof.body[5], c.samples);
    // Byte 5 is the component count and byte 6 the first component's number, so byte 7 is its
    // sampling factors.
    EXPECT_EQ(sof.body[7], c.y_sampling) << c.what;
    if (colour) {
      EXPECT_EQ(Bytes(sof.body.begin() + 9, sof.body.end()), (Bytes{2, 0x11, 1, 3, 0x11, 1}));
    }
    const Segment& dqt = *p.find(0xDB);
    ASSERT_EQ(dqt.body.size(), colour ? 130u : 65u) << c.what;
    auto luma = jpeg_quant_table(kJpegLuminanceQuant, c.quality);
    EXPECT_EQ(dqt.body[0], 0);
    EXPECT_TRUE(std::equal(luma.begin(), luma.end(), dqt.body.begin() + 1)) << c.what;
    if (colour) {
      auto chroma = jpeg_quant_table(kJpegChrominanceQuant, c.quality);
      // The second table's number byte follows the first 65 bytes, and its entries begin at 66.
      EXPECT_EQ(dqt.body[65], 1);
      EXPECT_TRUE(std::equal(chroma.begin(), chroma.end(), dqt.body.begin() + 66)) << c.what;
    }
    const Segment& dht = *p.find(0xC4);
    // A DC table takes 1 + 16 + 12 = 29 bytes and an AC table 1 + 16 + 162 = 179, together 208 and
    // twice that for colour. The AC table therefore starts at byte 29.
    EXPECT_EQ(dht.body.size(), colour ? 416u : 208u) << c.what;
    EXPECT_EQ(dht.body[0], 0x00);
    EXPECT_EQ(dht.body[29], 0x10);
    const Segment& sos = *p.find(0xDA);
    EXPECT_EQ(sos.body, colour ? (Bytes{3, 1, 0x00, 2, 0x11, 3, 0x11, 0, 63, 0}) : (Bytes{1, 1, 0x00, 0, 63, 0}));
  }
}

// Covers rounding on both sides of one half, the clamp at both ends of the 16-bit field, and the
// values that count as no density: zero, negative, infinite and NaN.
TEST(JpegEncode, Density) {
  struct Case {
    double dpi;
    uint8_t units;
    uint32_t density;
  };
  const Case cases[] = {{300.4, 1, 300}, {300.5, 1, 301}, {0.2, 1, 1},      {100000, 1, 65535},
                        {0, 0, 1},       {-72, 0, 1},     {INFINITY, 0, 1}, {NAN, 0, 1}};
  for (const Case& c : cases) {
    auto r = encode(1, 1, 1, {128}, 75, "", c.dpi);
    ASSERT_TRUE(r.ok());
    const Parsed p = parse(*r);
    const Segment& app0 = *p.find(0xE0);
    ASSERT_EQ(app0.body.size(), 14u);
    // The length is given explicitly because the name includes its terminating zero, which a plain
    // C string conversion would drop.
    EXPECT_EQ(std::string(app0.body.begin(), app0.body.begin() + 5), std::string("JFIF\0", 5));
    EXPECT_EQ(app0.body[5], 1);
    EXPECT_EQ(app0.body[6], 1);
    EXPECT_EQ(app0.body[7], c.units) << c.dpi;
    EXPECT_EQ((app0.body[8] << 8) | app0.body[9], c.density) << c.dpi;
    EXPECT_EQ((app0.body[10] << 8) | app0.body[11], c.density) << c.dpi;
    EXPECT_EQ(app0.body[12], 0);
    EXPECT_EQ(app0.body[13], 0);
  }
}

// Decoded by the engine's own decoder: one pixel by edge replication, and photo-like
// pictures close to their source.
TEST(JpegEncode, DecodesBack) {
  struct Case {
    const char* what;
    uint64_t w, h;
    uint32_t s;
    const char* sub;
    int32_t q;
    double min_psnr;
  };
  const Case cases[] = {
      {"1x1 gray", 1, 1, 1, "", 90, 40},
      {"1x1 4:4:4", 1, 1, 3, "4:4:4", 90, 35},
      {"1x1 4:2:0", 1, 1, 3, "4:2:0", 90, 35},
      {"odd sizes 4:2:0", 37, 21, 3, "4:2:0", 75, 30},
      {"odd sizes 4:4:4", 37, 21, 3, "4:4:4", 75, 30},
      {"gray 75", 64, 48, 1, "", 75, 33},
      {"quality 100", 40, 40, 3, "4:4:4", 100, 45},
  };
  for (const Case& c : cases) {
    // The single pixel is spread over a whole block or unit by the encoder, so the picture is flat
    // inside and little but rounding is lost.
    Bytes px = c.w == 1 ? (c.s == 1 ? Bytes{200} : Bytes{200, 40, 90}) : photo_like(c.w, c.h, c.s);
    auto r = encode(c.w, c.h, c.s, px, c.q, c.sub);
    ASSERT_TRUE(r.ok()) << c.what;
    auto decoded = decode_jpeg(*r);
    ASSERT_TRUE(decoded.ok()) << c.what << ": " << jpeg_error_text(decoded.error());
    EXPECT_EQ(decoded->width, c.w);
    EXPECT_EQ(decoded->height, c.h);
    EXPECT_EQ(decoded->num_components, c.s);
    auto samples = jpeg_get_data(*decoded, c.w, c.h, false);
    ASSERT_TRUE(samples.ok());
    // Must hold before psnr(), which indexes the second buffer by the size of the first.
    ASSERT_EQ(samples->size(), px.size());
    // The limits are floors rather than exact values, set per case since the loss depends on
    // quality and subsampling.
    EXPECT_GE(psnr(px, *samples), c.min_psnr) << c.what;
  }
}

// In the scan a 0xFF may occur only with a 0x00 after it, or a decoder would read it as a marker.
TEST(JpegEncode, EntropyDataStuffsEveryFF) {
  // Noise at quality 100 makes long codes and many 0xFF bytes.
  for (uint32_t s : {1u, 3u}) {
    auto r = encode(64, 64, s, pattern(64 * 64 * s, 11), 100, "4:4:4");
    ASSERT_TRUE(r.ok());
    Parsed p = parse(*r);
    size_t ff = 0;
    for (size_t i = 0; i < p.scan.size(); ++i) {
      if (p.scan[i] != 0xFF) continue;
      ++ff;
      // Asserts rather than expects, because the next line reads the byte after. A 0xFF at the
      // very end of the scan would also run into the end marker.
      ASSERT_LT(i + 1, p.scan.size());
      EXPECT_EQ(p.scan[i + 1], 0x00) << i;
      // Steps over the stuffed zero, so the loop continues at the next data byte.
      ++i;
    }
    // Without at least one 0xFF in the data the loop would have checked nothing.
    EXPECT_GT(ff, 0u);
  }
}

}  // namespace
}  // namespace tarvik
