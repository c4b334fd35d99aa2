/*
 * Checks the decoder from two sides. Whole files are assembled marker by marker and run through
 * decode_jpeg, then through jpeg_get_data where samples are wanted, while other tests skip the
 * parser and hand blocks or planes straight to the output stage. The expected values come from
 * plain scalar arithmetic kept here (dc_sample, reference_idct, spec_round). Comparisons are
 * exact, so a changed rounding constant, wrap or clamp in the output stage needs the same change
 * here.
 */
#include "jpeg_decode/jpeg_decode.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "jpeg_decode/jpeg_internal.h"
#include "testing/jpeg_builder.h"

namespace tarvik {
namespace {

using jpeg_detail::kZigZag;

using testing::BitWriter;
using testing::dc_blocks;
using testing::Jpeg;

// A gray frame of width x lines whose blocks all have DC `dc` (table of ones).
std::string gray_jpeg(uint32_t width, uint32_t lines, int dc, uint32_t sof_lines) {
  Jpeg j;
  j.dqt();
  j.sof(0xC0, sof_lines, width, {{1, 0x11, 0}});
  j.dht();
  j.sos({1});
  // Partial blocks count as whole ones: 17 x 9 gives 3 x 2 = 6 blocks. The count follows `lines`,
  // the data really present, while the frame header carries `sof_lines`, so the two can disagree
  // on purpose.
  size_t blocks = ((width + 7) / 8) * ((lines + 7) / 8);
  std::vector<int> diffs(blocks, 0);
  // DC values are coded as differences from the previous block, so one nonzero difference followed
  // by zeros gives every block the same DC.
  if (!diffs.empty()) diffs[0] = dc;
  j.raw(dc_blocks(diffs));
  j.eoi();
  return j.b;
}

// Repeats the two DC-only roundings, row pass then column pass, so the result matches the decoder
// bit for bit. For dc = 40: t0 = 232232 >> 10 = 226, t = 1317410 >> 14 = 80, and (80 + 2056) >> 4
// = 133. For -40 the result is 123, and for 0 it is 128.
uint8_t dc_sample(int dc) {
  // The transform of a DC-only block of table 1.
  int32_t t0 = static_cast<int16_t>((5793 * dc + 512) >> 10);
  int32_t t = (5793 * t0 + 8192) >> 14;
  return t < -2040 ? 0 : t >= 2024 ? 255 : static_cast<uint8_t>((t + 2056) >> 4);
}

Result<Bytes> decode_at(const std::string& jpeg, uint64_t w, uint64_t h, bool rgb = false) {
  auto img = decode_jpeg(as_bytes(jpeg));
  // The two stages have different error types. A decode error is turned into its text here, so
  // callers see one Result with a string error whichever stage failed.
  if (!img.ok()) return fail(jpeg_error_text(img.error()));
  return jpeg_get_data(*img, w, h, rgb);
}

std::string message_of(const std::string& jpeg, JpegOptions options = {}) {
  auto img = decode_jpeg(as_bytes(jpeg), options);
  // Success becomes the text "ok", so a case that expects a failure also fails visibly when the
  // decode goes through.
  return img.ok() ? std::string("ok") : jpeg_error_text(img.error());
}

TEST(JpegDecode, StructuralFailuresAreTheirMessages) {
  Jpeg sof3;
  sof3.sof(0xC3, 8, 8, {{1, 0x11, 0}});
  sof3.eoi();
  Jpeg dqt2;
  dqt2.marker(0xDB);
  // The length counts itself: 2 bytes, 1 spec byte and 64 table entries make 67. The segment is
  // well formed apart from the spec byte, whose high half (the precision) is 2 where only 0 and 1
  // are defined.
  dqt2.u16(67);
  dqt2.u8(0x20);
  for (int i = 0; i < 64; ++i) dqt2.u8(1);
  dqt2.eoi();
  Jpeg sos_first;
  sos_first.sos({1});
  Jpeg selector;
  selector.dqt();
  selector.sof(0xC0, 8, 8, {{1, 0x11, 0}});
  selector.dht();
  // The scan asks for component 7, but the frame declares only component 1.
  selector.sos({7});
  Jpeg two_frames;
  two_frames.sof(0xC0, 8, 8, {{1, 0x11, 0}});
  two_frames.sof(0xC0, 8, 8, {{1, 0x11, 0}});
  Jpeg arithmetic;
  arithmetic.sof(0xC9, 8, 8, {{1, 0x11, 0}});
  arithmetic.eoi();
  Jpeg no_table = Jpeg();
  no_table.sof(0xC0, 8, 8, {{1, 0x11, 0}});
  no_table.dht();
  no_table.sos({1});
  // The scan has to decode, because a missing table is reported by build_component when it reaches
  // the first block, not by the parser at the frame header.
  no_table.raw(dc_blocks({3}));
  no_table.eoi();
  Jpeg sampling;
  // The factor byte holds the horizontal factor in its high half, so 0x01 means 0 horizontally and
  // 1 vertically.
  sampling.sof(0xC0, 8, 8, {{1, 0x01, 0}});
  Jpeg bad_code;  // the AC table has only the end-of-block code 0: a 1 bit is no code
  bad_code.dqt();
  bad_code.sof(0xC0, 8, 8, {{1, 0x11, 0}});
  bad_code.dht();
  bad_code.sos({1});
  bad_code.raw("\x0F\xFF\x00");
  bad_code.eoi();

  const std::pair<std::string, std::string> cases[] = {
      {"\xFF\xD8", "JpegImage.parse - no frame data found."},
      {"\xFF", "SOI not found"},
      {"\xFF\xD9\x00", "SOI not found"},
      {sof3.b, "JpegImage.parse - unknown marker: ffc3"},
      {arithmetic.b, "JpegImage.parse - unknown marker: ffc9"},
      {dqt2.b, "DQT - invalid table spec"},
      {std::string("\xFF\xD8\xFF\xDB\x00\xC8\x00\x01", 8), "DQT truncated"},
      {sos_first.b, "SOS before SOF"},
      {selector.b, "invalid component selector"},
      {two_frames.b, "Only single frame JPEGs supported"},
      {no_table.b, "missing required Quantization Table."},
      {sampling.b, "invalid sampling factors"},
      {bad_code.b, "invalid huffman sequence"},
  };
  // Decoding without samples fails exactly where decoding with them does.
  JpegOptions check;
  check.samples = false;
  for (const auto& [jpeg, message] : cases) {
    EXPECT_EQ(message_of(jpeg), message) << message;
    // build_component tests the table and the block offset before it skips the transform, which is
    // why this mode still reports the missing quantization table.
    EXPECT_EQ(message_of(jpeg, check), message) << message;
  }
  auto checked = decode_jpeg(as_bytes(gray_jpeg(17, 9, 40, 9)), check);
  ASSERT_TRUE(checked.ok());
  EXPECT_EQ(checked->width, 17u);
  EXPECT_EQ(checked->num_components, 1u);
  // Frame facts are filled in as usual; only the sample plane stays empty.
  EXPECT_EQ(checked->components[0].samples.size(), 0u);
}

TEST(JpegDecode, DcOnlyBlocksDecodeAndShortDataFails) {
  // 16 x 8: two blocks, DC 40 then difference -80 (DC -40).
  Jpeg j;
  j.dqt();
  j.sof(0xC0, 8, 16, {{1, 0x11, 0}});
  j.dht();
  j.sos({1});
  // The second block stores its change from the first: 40 + (-80) = -40.
  std::string entropy = dc_blocks({40, -80});
  j.raw(entropy);
  j.eoi();
  auto out = decode_at(j.b, 16, 8);
  ASSERT_TRUE(out.ok()) << out.error();
  ASSERT_EQ(out->size(), 128u);
  EXPECT_EQ((*out)[0], dc_sample(40));
  EXPECT_EQ((*out)[15], dc_sample(-40));
  // Row 7, column 3 still lies in the first block, while index 15 above is the last column of row
  // 0 and so in the second. Together they show that blocks sit side by side at a stride of 16.
  EXPECT_EQ((*out)[7 * 16 + 3], dc_sample(40));

  // Cut inside the entropy data: the decoder runs out of bits.
  Jpeg cut;
  cut.dqt();
  cut.sof(0xC0, 8, 16, {{1, 0x11, 0}});
  cut.dht();
  cut.sos({1});
  // One byte cannot hold both blocks, and no EOI is appended: a marker here would end the scan
  // quietly, as the next case shows, instead of running out of data.
  cut.raw(entropy.substr(0, 1));
  EXPECT_EQ(message_of(cut.b), "unexpected end of JPEG data");

  // An EOI inside the scan stops it: the rest decodes as zero coefficients (128). The
  // zero padding after the first block reads as a second block of difference 0.
  Jpeg early;
  early.dqt();
  // The frame is three blocks wide but only one is encoded.
  early.sof(0xC0, 8, 24, {{1, 0x11, 0}});
  early.dht();
  early.sos({1});
  early.raw(dc_blocks({40}, 0));
  early.eoi();
  out = decode_at(early.b, 24, 8);
  ASSERT_TRUE(out.ok()) << out.error();
  EXPECT_EQ((*out)[0], dc_sample(40));
  EXPECT_EQ((*out)[8], dc_sample(40));
  // A block left at zero coefficients has DC 0, not the running predictor, hence (0 + 2056) >> 4 =
  // 128 and not dc_sample(40).
  EXPECT_EQ((*out)[16], 128);

  // Other markers inside entropy data fail with their code.
  Jpeg marker;
  marker.dqt();
  marker.sof(0xC0, 8, 16, {{1, 0x11, 0}});
  marker.dht();
  marker.sos({1});
  marker.raw(std::string("\xFF\xE1", 2));
  EXPECT_EQ(message_of(marker.b), "unexpected marker ffe1");
}

TEST(JpegDecode, DnlGivesTheLineCount) {
  // SOF of 0 lines; the DNL segment after the scan says 16.
  Jpeg j;
  j.dqt();
  j.sof(0xC0, 0, 8, {{1, 0x11, 0}});
  j.dht();
  j.sos({1});
  // The frame is one block wide, so these are two stacked blocks with DC 24 and 24 - 48 = -24.
  j.raw(dc_blocks({24, -48}));
  j.marker(0xDC);
  // The segment length counts its own two bytes plus the two-byte line count.
  j.u16(4);
  j.u16(16);
  j.eoi();
  auto img = decode_jpeg(j.bytes());
  ASSERT_TRUE(img.ok()) << jpeg_error_text(img.error());
  EXPECT_EQ(img->height, 16u);
  auto out = jpeg_get_data(*img, 8, 16, false);
  ASSERT_TRUE(out.ok());
  EXPECT_EQ((*out)[0], dc_sample(24));
  // Index 8 * 8 is the start of row 8, the first row of the second block, which exists only if the
  // late line count was applied.
  EXPECT_EQ((*out)[8 * 8], dc_sample(-24));

  // An SOF that claims 480 lines over data of 16: the EOI met on block row 2 retries
  // with 16 lines.
  std::string tall = gray_jpeg(8, 16, 24, 480);
  img = decode_jpeg(as_bytes(tall));
  ASSERT_TRUE(img.ok()) << jpeg_error_text(img.error());
  // The header promises 60 block rows and the data fills rows 0 and 1. Counting from zero, the EOI
  // turns up at row 2, and 2 x 8 gives 16 lines.
  EXPECT_EQ(img->height, 16u);
}

TEST(JpegDecode, RestartIntervalsAndDriLength) {
  // DRI with a length field of 6 is still 4 bytes long; restart after every block.
  Jpeg j;
  j.dqt();
  j.sof(0xC0, 8, 24, {{1, 0x11, 0}});
  j.dht();
  j.marker(0xDD);
  j.u16(6);
  // The restart interval, in MCUs; with one component of 1 x 1 sampling an MCU is one block.
  j.u16(1);
  j.sos({1});
  // Each interval is built by its own call because entropy data must be padded to a whole byte
  // before a restart marker.
  j.raw(dc_blocks({16}));
  j.marker(0xD0);
  j.raw(dc_blocks({-16}));
  j.marker(0xD1);
  j.raw(dc_blocks({32}));
  j.eoi();
  auto out = decode_at(j.b, 24, 8);
  ASSERT_TRUE(out.ok()) << out.error();
  // The predictor restarts: each block's DC is its own difference.
  EXPECT_EQ((*out)[0], dc_sample(16));
  // This is the check that tells a reset from a carried predictor: carried over, the second DC
  // would be 16 - 16 = 0. The third would come to 32 either way.
  EXPECT_EQ((*out)[8], dc_sample(-16));
  EXPECT_EQ((*out)[16], dc_sample(32));
}

TEST(JpegDecode, DamagedMarkerRunsEnd) {
  // FF FF 00 after a segment would send the marker search back and forth.
  Jpeg j;
  j.dqt();
  j.raw(std::string("\xFF\xFF\x00\x00\x00", 5));
  // The message is reached only once the search has run to the end of the data, so a search that
  // loops shows up as a hanging test and not as a wrong string.
  EXPECT_EQ(message_of(j.b), "JpegImage.parse - no frame data found.");
}

TEST(JpegDecode, FrameSizeLimits) {
  Jpeg huge;  // 16376 x 16376, four components: over the pixel cap
  huge.sof(0xC0, 16376, 16376, {{1, 0x11, 0}, {2, 0x11, 0}, {3, 0x11, 0}, {4, 0x11, 0}});
  huge.eoi();
  JpegOptions capped;
  // 16376 x 16376 is about 268 million pixels, more than ten times this cap.
  capped.max_pixels = 25000000;
  EXPECT_EQ(message_of(huge.b, capped), "Invalid typed array length");
  // Without a cap the coefficient bound (summed over components) refuses it.
  EXPECT_EQ(message_of(huge.b), "Invalid typed array length");

  Jpeg many;
  many.marker(0xC0);
  many.u16(8 + 3 * 255);
  many.u8(8);
  many.u16(8);
  many.u16(8);
  many.u8(255);
  for (int i = 0; i < 255; ++i) {
    many.u8(static_cast<uint32_t>(i));
    many.u8(0x11);
    many.u8(0);
  }
  EXPECT_EQ(message_of(many.b), "Unsupported color mode");

  // The budget: 8,000 x 8,000 gray (64 M values, 128 MB) within 100 MB refuses.
  Jpeg big;
  big.sof(0xC0, 8000, 8000, {{1, 0x11, 0}});
  big.eoi();
  MemoryBudget budget(100 << 20);
  JpegOptions tight;
  tight.budget = &budget;
  EXPECT_EQ(message_of(big.b, tight), "This PDF has an image too large to draw safely.");
  // A refused decode must leave nothing reserved, or later images sharing the budget would be
  // turned away for memory nobody holds.
  EXPECT_EQ(budget.used(), 0u);
}

// ---- the inverse transform against a literal one ------------------------------------

int32_t wrap(int64_t v) { return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(v))); }
// Wraps to 32 bits before shifting, in the same order as the output stage's asr. Shifting the
// 64-bit value first would keep high bits that the real transform loses. The shift is arithmetic
// and rounds down: sh(-1, 1) is -1.
int32_t sh(int64_t v, int n) { return wrap(v) >> n; }

// One block as the transform is specified, one row and one column at a time, in natural
// order with 32-bit wrapping arithmetic.
void reference_idct(const int16_t z[64], const uint16_t q[64], uint8_t out[64]) {
  // Row results are kept in 16 bits on purpose: the output stage cuts them with to_int16 between
  // its passes, and oversized values must lose the same bits here.
  int16_t rows[64];
  for (int i = 0; i < 64; i += 8) {
    int32_t p[8];
    for (int k = 0; k < 8; ++k) p[k] = wrap(int64_t{z[i + k]} * q[i + k]);
    // The shortcut is part of the expected result, not a speedup, because it rounds differently.
    // For p[0] = 2 it gives (11586 + 512) >> 10 = 11, whereas the full path gives 45, then 23,
    // then 12.
    if (!(p[1] | p[2] | p[3] | p[4] | p[5] | p[6] | p[7])) {
      for (int k = 0; k < 8; ++k) rows[i + k] = static_cast<int16_t>(sh(5793LL * p[0] + 512, 10));
      continue;
    }
    int32_t w0 = sh(5793LL * p[0] + 128, 8), w1 = sh(5793LL * p[4] + 128, 8), w2 = p[2], w3 = p[6];
    int32_t w4 = sh(2896LL * wrap(int64_t{p[1]} - p[7]) + 128, 8),
            w7 = sh(2896LL * wrap(int64_t{p[1]} + p[7]) + 128, 8);
    int32_t w5 = wrap(int64_t{p[3]} << 4), w6 = wrap(int64_t{p[5]} << 4);
    w0 = sh(int64_t{w0} + w1 + 1, 1);
    // Uses the w0 just halved, not the old one, so the order of these pairs matters. With w0 = 5
    // and w1 = 2, the sum becomes 4 and the difference 4 - 2 = 2.
    w1 = wrap(int64_t{w0} - w1);
    int32_t t = sh(int64_t{w2} * 3784 + int64_t{w3} * 1567 + 128, 8);
    w2 = sh(int64_t{w2} * 1567 - int64_t{w3} * 3784 + 128, 8);
    // The new w3 waits in t because the line for w2 still needs the old w3; the later rotations
    // use t in the same way.
    w3 = t;
    w4 = sh(int64_t{w4} + w6 + 1, 1);
    w6 = wrap(int64_t{w4} - w6);
    w7 = sh(int64_t{w7} + w5 + 1, 1);
    w5 = wrap(int64_t{w7} - w5);
    w0 = sh(int64_t{w0} + w3 + 1, 1);
    w3 = wrap(int64_t{w0} - w3);
    w1 = sh(int64_t{w1} + w2 + 1, 1);
    w2 = wrap(int64_t{w1} - w2);
    t = sh(int64_t{w4} * 2276 + int64_t{w7} * 3406 + 2048, 12);
    w4 = sh(int64_t{w4} * 3406 - int64_t{w7} * 2276 + 2048, 12);
    w7 = t;
    t = sh(int64_t{w5} * 799 + int64_t{w6} * 4017 + 2048, 12);
    w5 = sh(int64_t{w5} * 4017 - int64_t{w6} * 799 + 2048, 12);
    w6 = t;
    int64_t r[8] = {int64_t{w0} + w7, int64_t{w1} + w6, int64_t{w2} + w5, int64_t{w3} + w4,
                    int64_t{w3} - w4, int64_t{w2} - w5, int64_t{w1} - w6, int64_t{w0} - w7};
    for (int k = 0; k < 8; ++k) rows[i + k] = static_cast<int16_t>(wrap(r[k]));
  }
  auto sample = [](int64_t v) -> uint8_t {
    int32_t t = wrap(v);
    // The limits are where the shift leaves the byte range: below 16 it yields 0 or less, and 4080
    // >> 4 is exactly 255.
    return t < 16 ? 0 : t >= 4080 ? 255 : static_cast<uint8_t>(t >> 4);
  };
  for (int j = 0; j < 8; ++j) {
    int32_t p[8];
    for (int k = 0; k < 8; ++k) p[k] = rows[j + 8 * k];
    if (!(p[1] | p[2] | p[3] | p[4] | p[5] | p[6] | p[7])) {
      int32_t t = sh(5793LL * p[0] + 8192, 14);
      // These are the limits of `sample` moved by 2056: -2040 + 2056 = 16 and 2024 + 2056 = 4080.
      uint8_t s = t < -2040 ? 0 : t >= 2024 ? 255 : static_cast<uint8_t>((t + 2056) >> 4);
      for (int k = 0; k < 8; ++k) out[j + 8 * k] = s;
      continue;
    }
    int32_t w0 = sh(5793LL * p[0] + 2048, 12), w1 = sh(5793LL * p[4] + 2048, 12), w2 = p[2], w3 = p[6];
    int32_t w4 = sh(2896LL * (p[1] - p[7]) + 2048, 12), w7 = sh(2896LL * (p[1] + p[7]) + 2048, 12);
    int32_t w5 = p[3], w6 = p[5];
    // 4112 is halved once more below, leaving 2056 = 128 x 16 + 8: the level shift to 128 plus
    // half a unit for the final >> 4. It must be added before w1 is derived, so that w1 carries it
    // as well.
    w0 = wrap(int64_t{sh(int64_t{w0} + w1 + 1, 1)} + 4112);
    w1 = wrap(int64_t{w0} - w1);
    int32_t t = sh(int64_t{w2} * 3784 + int64_t{w3} * 1567 + 2048, 12);
    w2 = sh(int64_t{w2} * 1567 - int64_t{w3} * 3784 + 2048, 12);
    w3 = t;
    w4 = sh(int64_t{w4} + w6 + 1, 1);
    w6 = wrap(int64_t{w4} - w6);
    w7 = sh(int64_t{w7} + w5 + 1, 1);
    w5 = wrap(int64_t{w7} - w5);
    w0 = sh(int64_t{w0} + w3 + 1, 1);
    w3 = wrap(int64_t{w0} - w3);
    w1 = sh(int64_t{w1} + w2 + 1, 1);
    w2 = wrap(int64_t{w1} - w2);
    t = sh(int64_t{w4} * 2276 + int64_t{w7} * 3406 + 2048, 12);
    w4 = sh(int64_t{w4} * 3406 - int64_t{w7} * 2276 + 2048, 12);
    w7 = t;
    t = sh(int64_t{w5} * 799 + int64_t{w6} * 4017 + 2048, 12);
    w5 = sh(int64_t{w5} * 4017 - int64_t{w6} * 799 + 2048, 12);
    w6 = t;
    int64_t r[8] = {int64_t{w0} + w7, int64_t{w1} + w6, int64_t{w2} + w5, int64_t{w3} + w4,
                    int64_t{w3} - w4, int64_t{w2} - w5, int64_t{w1} - w6, int64_t{w0} - w7};
    for (int k = 0; k < 8; ++k) out[j + 8 * k] = sample(r[k]);
  }
}

TEST(JpegDecode, InverseTransformMatchesTheLiteralOne) {
  std::mt19937 rng(7);
  const int kBlocks = 4000;
  jpeg_detail::FrameComponent c;
  c.h = c.v = 1;
  c.blocks_per_line = 40;
  c.blocks_per_column = kBlocks / 40;
  // Each block row has one spare block at its end, the layout build_component indexes by; without
  // the + 1 its range check would fail on the last rows.
  size_t values = 64 * size_t{c.blocks_per_column} * (c.blocks_per_line + 1);
  c.blocks = HeapArray<int16_t>::zeroed(values);
  jpeg_detail::QuantTable table;
  for (auto& v : table) v = static_cast<uint16_t>(1 + rng() % 60);
  table[5] = 65535;  // wraps the 32-bit products of large coefficients
  std::vector<std::vector<int16_t>> natural(kBlocks, std::vector<int16_t>(64, 0));
  for (int b = 0; b < kBlocks; ++b) {
    int kind = b % 5;
    // The kinds steer blocks into different branches: DC only, 3 or 12 leading coefficients, and
    // two full ones. Kind 4 draws from the whole 16-bit range to force wrapping and clamping.
    int count = kind == 0 ? 0 : kind == 1 ? 3 : kind == 2 ? 12 : 64;
    natural[b][0] = static_cast<int16_t>(static_cast<int>(rng() % 2048) - 1024);
    for (int k = 1; k < count; ++k) {
      int range = kind == 4 ? 65536 : 200;
      // Filling in zigzag order keeps short blocks in the low frequencies. A count of 3 touches
      // only natural positions 1 and 8, so rows 2 to 7 are all zero.
      natural[b][kZigZag[k]] = static_cast<int16_t>(static_cast<int>(rng() % range) - range / 2);
    }
    if (kind == 3) natural[b][8 * (rng() % 8)] = 0;  // rows and columns with only a DC
    int r = b / 40, col = b % 40;
    int16_t* stored = c.blocks.data() + 64 * ((c.blocks_per_line + 1) * r + col);
    // Storage is transposed: row 0, column 1 (n = 1) goes to entry 8. The quantization table is
    // passed in natural order, since build_component transposes it itself.
    for (int n = 0; n < 64; ++n) stored[(n % 8) * 8 + n / 8] = natural[b][n];
  }
  MemoryBudget budget(kDecodeBudgetBytes);
  BudgetHold hold;
  auto out = jpeg_detail::build_component(c, &table, 1, 1, budget, hold);
  ASSERT_TRUE(out.ok());
  // The sample plane has no spare column, so its stride is 40 blocks of 8 samples, unlike the 41
  // blocks per row of the coefficients.
  const size_t stride = 40 * 8;
  for (int b = 0; b < kBlocks; ++b) {
    uint8_t expect[64];
    reference_idct(natural[b].data(), table.data(), expect);
    int r = b / 40, col = b % 40;
    for (int y = 0; y < 8; ++y)
      for (int x = 0; x < 8; ++x)
        ASSERT_EQ(out->samples.data()[(r * 8 + y) * stride + col * 8 + x], expect[8 * y + x])
            << "block " << b << " sample " << y << "," << x;
  }
  // An all-zero block gives 128 everywhere.
  uint8_t zero_out[64];
  int16_t zeros[64] = {};
  reference_idct(zeros, table.data(), zero_out);
  EXPECT_EQ(zero_out[0], 128);
  EXPECT_EQ(zero_out[63], 128);
}

// ---- sampling and colour -------------------------------------------------------------

// An image of planes given directly (one block per 8 x 8 samples).
JpegImage planes(uint32_t width, uint32_t height, const std::vector<std::vector<uint8_t>>& comps,
                 const std::vector<std::pair<uint32_t, uint32_t>>& blocks, const std::vector<double>& scales_x,
                 const std::vector<double>& scales_y) {
  JpegImage img;
  img.width = width;
  img.height = height;
  img.num_components = static_cast<uint32_t>(comps.size());
  for (size_t i = 0; i < comps.size(); ++i) {
    JpegComponent c;
    // The caller must supply 64 samples for each block declared here, because jpeg_get_data bounds
    // its reads by the block counts and not by the size of the plane.
    c.blocks_per_line = blocks[i].first;
    c.blocks_per_column = blocks[i].second;
    c.scale_x = scales_x[i];
    c.scale_y = scales_y[i];
    // Ids run from 1, so three planes do not pass for R, G, B and are converted by default.
    c.id = static_cast<uint8_t>(i + 1);
    c.samples = HeapArray<uint8_t>::zeroed(comps[i].size());
    std::copy(comps[i].begin(), comps[i].end(), c.samples.data());
    img.components.push_back(std::move(c));
  }
  return img;
}

uint8_t spec_round(double v) {
  // Written as a negated test so that a NaN also gives 0. Ties go to the even neighbour, 2.5 to 2
  // and 3.5 to 4, given the default floating-point rounding mode.
  if (!(v > 0)) return 0;
  if (v >= 255) return 255;
  return static_cast<uint8_t>(std::nearbyint(v));  // round to nearest, ties to even
}

TEST(JpegDecode, ColourTransformsAreExactOverTheSampleRange) {
  // 2048 x 2048 samples: every (Y, Cb) with a quarter of the Cr values each, every Cr
  // value met (the exact-half cases of each formula among them).
  const uint32_t n = 2048;
  std::vector<uint8_t> y(n * n), cb(n * n), cr(n * n);
  for (uint32_t r = 0; r < n; ++r)
    for (uint32_t x = 0; x < n; ++x) {
      y[r * n + x] = static_cast<uint8_t>(x % 256);
      cb[r * n + x] = static_cast<uint8_t>(r % 256);
      // The image is 8 x 8 tiles of 256 x 256, and each tile owns four neighbouring Cr values. At
      // x = 300, r = 600 the tile is (1, 2), giving 4 x (1 + 16) + 900 % 4 = 68.
      cr[r * n + x] = static_cast<uint8_t>(4 * (x / 256 + 8 * (r / 256)) + (x + r) % 4);
    }
  std::vector<std::pair<uint32_t, uint32_t>> blocks(3, {n / 8, n / 8});
  JpegImage img = planes(n, n, {y, cb, cr}, blocks, {1, 1, 1}, {1, 1, 1});
  auto out = jpeg_get_data(img, n, n, false);
  ASSERT_TRUE(out.ok());
  size_t bad = 0;
  for (size_t i = 0; i < size_t{n} * n && bad < 5; ++i) {
    double Y = y[i], Cb = cb[i], Cr = cr[i];
    // The terms must stay in the order the output stage uses, because at a tie the binary64 result
    // decides the byte. Cb = 3, for example, makes the blue offset exactly -221.5.
    uint8_t e[3] = {spec_round(Y - 179.456 + 1.402 * Cr), spec_round(Y + 135.459 - 0.344 * Cb - 0.714 * Cr),
                    spec_round(Y - 226.816 + 1.772 * Cb)};
    for (int c = 0; c < 3; ++c)
      if ((*out)[3 * i + c] != e[c]) {
        ADD_FAILURE() << "Y " << Y << " Cb " << Cb << " Cr " << Cr << " channel " << c;
        // Counting stops both loops soon after five mismatches, so a broken formula does not print
        // millions of lines.
        ++bad;
      }
  }
  // YCCK to CMYK (Adobe transform 2), K kept.
  std::vector<uint8_t> k(n * n, 77);
  blocks.push_back({n / 8, n / 8});
  JpegImage ycck = planes(n, n, {y, cb, cr, k}, blocks, {1, 1, 1, 1}, {1, 1, 1, 1});
  ycck.adobe = true;
  ycck.adobe_transform = 2;
  out = jpeg_get_data(ycck, n, n, false);
  ASSERT_TRUE(out.ok());
  for (size_t i = 0; i < size_t{n} * n && bad < 5; ++i) {
    double Y = y[i], Cb = cb[i], Cr = cr[i];
    // Each constant is 255 minus the matching RGB formula, e.g. 255 + 179.456 = 434.456, so the
    // conversion and the inversion to CMY are rounded once, together.
    uint8_t e[4] = {spec_round(434.456 - Y - 1.402 * Cr), spec_round(119.541 - Y + 0.344 * Cb + 0.714 * Cr),
                    spec_round(481.816 - Y - 1.772 * Cb), 77};
    for (int c = 0; c < 4; ++c)
      if ((*out)[4 * i + c] != e[c]) {
        ADD_FAILURE() << "YCCK Y " << Y << " Cb " << Cb << " Cr " << Cr << " channel " << c;
        ++bad;
      }
  }
  // Y = Cb = Cr = 128 gives 128 128 128.
  JpegImage mid =
      planes(8, 8, {std::vector<uint8_t>(64, 128), std::vector<uint8_t>(64, 128), std::vector<uint8_t>(64, 128)},
             {{1, 1}, {1, 1}, {1, 1}}, {1, 1, 1}, {1, 1, 1});
  // At 64 pixels the image is below the 65536 at which jpeg_get_data builds its two-sample table,
  // so green is computed per pixel here, unlike in the large images above.
  out = jpeg_get_data(mid, 8, 8, false);
  ASSERT_TRUE(out.ok());
  EXPECT_EQ((*out)[0], 128);
  EXPECT_EQ((*out)[1], 128);
  EXPECT_EQ((*out)[2], 128);
}

TEST(JpegDecode, SamplingAndColourChoices) {
  // 4:2:0 at 16 x 16: each chroma sample covers 2 x 2 pixels. Ids R, G, B: no conversion.
  std::vector<uint8_t> luma(256), chroma(64);
  // Each luma sample equals its own index, so a wrong row or column shows up as a wrong value.
  for (int i = 0; i < 256; ++i) luma[i] = static_cast<uint8_t>(i);
  for (int i = 0; i < 64; ++i) chroma[i] = static_cast<uint8_t>(100 + i);
  JpegImage img = planes(16, 16, {luma, chroma, chroma}, {{2, 2}, {1, 1}, {1, 1}}, {1, 0.5, 0.5}, {1, 0.5, 0.5});
  img.components[0].id = 'R';
  img.components[1].id = 'G';
  img.components[2].id = 'B';
  auto out = jpeg_get_data(img, 16, 16, false);
  ASSERT_TRUE(out.ok());
  for (int yy = 0; yy < 16; ++yy)
    for (int x = 0; x < 16; ++x) {
      ASSERT_EQ((*out)[(yy * 16 + x) * 3], luma[yy * 16 + x]);
      ASSERT_EQ((*out)[(yy * 16 + x) * 3 + 1], chroma[(yy / 2) * 8 + x / 2]);
    }
  // Asked at half size: every second sample, no averaging.
  out = jpeg_get_data(img, 8, 8, false);
  ASSERT_TRUE(out.ok());
  // Output row 3, column 5 maps to source row 6, column 10, whose luma value is 106.
  EXPECT_EQ((*out)[(3 * 8 + 5) * 3], luma[6 * 16 + 10]);

  // Gray forced to RGB: three equal bytes.
  JpegImage gray = planes(8, 8, {std::vector<uint8_t>(64, 9)}, {{1, 1}}, {1}, {1});
  out = jpeg_get_data(gray, 8, 8, true);
  ASSERT_TRUE(out.ok());
  ASSERT_EQ(out->size(), 192u);
  EXPECT_EQ((*out)[0], 9);
  EXPECT_EQ((*out)[2], 9);

  // CMYK (Adobe transform 0) is returned as stored; forced to RGB it goes through the
  // CMYK conversion of the image output.
  JpegImage cmyk = planes(8, 8,
                          {std::vector<uint8_t>(64, 128), std::vector<uint8_t>(64, 0), std::vector<uint8_t>(64, 0),
                           std::vector<uint8_t>(64, 0)},
                          {{1, 1}, {1, 1}, {1, 1}, {1, 1}}, {1, 1, 1, 1}, {1, 1, 1, 1});
  cmyk.adobe = true;
  out = jpeg_get_data(cmyk, 8, 8, false);
  ASSERT_TRUE(out.ok());
  EXPECT_EQ((*out)[0], 128);
  out = jpeg_get_data(cmyk, 8, 8, true);
  ASSERT_TRUE(out.ok());
  ASSERT_EQ(out->size(), 192u);
  // Cyan 128 with no black gives 255 - 128 = 127, and the unused inks leave green and blue at 255.
  EXPECT_EQ((*out)[0], 127);
  EXPECT_EQ((*out)[1], 255);
  EXPECT_EQ((*out)[2], 255);
  // Without the Adobe marker a three-component image is converted unless told not to.
  JpegImage ycc =
      planes(8, 8, {std::vector<uint8_t>(64, 50), std::vector<uint8_t>(64, 60), std::vector<uint8_t>(64, 70)},
             {{1, 1}, {1, 1}, {1, 1}}, {1, 1, 1}, {1, 1, 1});
  EXPECT_TRUE(colour_conversion_needed(ycc));
  ycc.colour_transform = 0;
  EXPECT_FALSE(colour_conversion_needed(ycc));
  cmyk.adobe = false;
  // With four components and no Adobe marker the default is reversed: conversion happens only when
  // colour_transform is 1.
  EXPECT_FALSE(colour_conversion_needed(cmyk));
  cmyk.colour_transform = 1;
  EXPECT_TRUE(colour_conversion_needed(cmyk));
}

TEST(JpegDecode, CmykToRgb) {
  uint8_t rgb[3];
  // Full black drives every channel to 0 whatever the other inks are, since c * (1 - k) + k is
  // then 1.
  cmyk_to_rgb(0, 0, 0, 1, rgb);
  EXPECT_EQ(rgb[0], 0);
  cmyk_to_rgb(1, 0, 0, 0, rgb);
  EXPECT_EQ(rgb[0], 0);
  EXPECT_EQ(rgb[1], 255);
  cmyk_to_rgb(128 / 255.0, 0, 0, 0, rgb);
  EXPECT_EQ(rgb[0], 127);
}

}  // namespace
}  // namespace tarvik
