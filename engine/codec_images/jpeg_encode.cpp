/*
 * Turns 8-bit gray or RGB pixels into a baseline JPEG in one pass. encode_jpeg checks the input,
 * derives quantisation tables and Huffman codes, and appends the header segments straight to the
 * output. It then cuts the image into blocks, and each one goes through the transform, division by
 * the quantisation table, zigzag ordering and Huffman coding into a BitWriter on the same output.
 * The tables written in the headers are the ones the blocks are coded with, so the two must change
 * together. Between blocks the scan carries one DC predictor per component and the bits not yet
 * making up a full word. The bit writer must be flushed before the end marker is appended.
 */
#include "codec_images/jpeg_encode.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

namespace tarvik {

const std::array<uint8_t, 64> kJpegLuminanceQuant = {
    16, 11,  10,  16, 24, 40, 51, 61, 12,  12,  14,  19,  26, 58, 60, 55,  14,  13,  16,  24, 40, 57,
    69, 56,  14,  17, 22, 29, 51, 87, 80,  62,  18,  22,  37, 56, 68, 109, 103, 77,  24,  35, 55, 64,
    81, 104, 113, 92, 49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98,  112, 100, 103, 99};

const std::array<uint8_t, 64> kJpegChrominanceQuant = {17, 18, 24, 47, 99, 99, 99, 99, 18, 21, 26, 66, 99, 99, 99, 99,
                                                       24, 26, 56, 99, 99, 99, 99, 99, 47, 66, 99, 99, 99, 99, 99, 99,
                                                       99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99,
                                                       99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99};

// Maps a position in coefficient scan order to row * 8 + column: position 2 holds 8, which is row
// 1, column 0. Both the quantisation tables and the coefficients are reordered through it, so
// position k of one always matches position k of the other.
const std::array<uint8_t, 64> kJpegZigzag = {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,
                                             12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28,
                                             35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
                                             58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

namespace {

// The typical tables of the JPEG standard's annex K.
constexpr uint8_t kDcSymbols[12] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
// The high four bits of a symbol are the count of zeros before a coefficient, the low four the bit
// size of that coefficient: 0x23 is two zeros, then a 3-bit value. 0x00 ends a block and 0xf0
// stands for sixteen zeros. Symbols are listed by rising code length, so their order decides the
// codes.
constexpr uint8_t kAcLuminanceSymbols[162] = {
    0x01, 0x02, 0x03, 0x00, 0x04, 0x11, 0x05, 0x12, 0x21, 0x31, 0x41, 0x06, 0x13, 0x51, 0x61, 0x07, 0x22, 0x71,
    0x14, 0x32, 0x81, 0x91, 0xa1, 0x08, 0x23, 0x42, 0xb1, 0xc1, 0x15, 0x52, 0xd1, 0xf0, 0x24, 0x33, 0x62, 0x72,
    0x82, 0x09, 0x0a, 0x16, 0x17, 0x18, 0x19, 0x1a, 0x25, 0x26, 0x27, 0x28, 0x29, 0x2a, 0x34, 0x35, 0x36, 0x37,
    0x38, 0x39, 0x3a, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0x4a, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59,
    0x5a, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x6a, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7a, 0x83,
    0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x8a, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99, 0x9a, 0xa2, 0xa3,
    0xa4, 0xa5, 0xa6, 0xa7, 0xa8, 0xa9, 0xaa, 0xb2, 0xb3, 0xb4, 0xb5, 0xb6, 0xb7, 0xb8, 0xb9, 0xba, 0xc2, 0xc3,
    0xc4, 0xc5, 0xc6, 0xc7, 0xc8, 0xc9, 0xca, 0xd2, 0xd3, 0xd4, 0xd5, 0xd6, 0xd7, 0xd8, 0xd9, 0xda, 0xe1, 0xe2,
    0xe3, 0xe4, 0xe5, 0xe6, 0xe7, 0xe8, 0xe9, 0xea, 0xf1, 0xf2, 0xf3, 0xf4, 0xf5, 0xf6, 0xf7, 0xf8, 0xf9, 0xfa};
// The order differs from the luminance list: here 0x00 comes first and gets a 2-bit code, against
// 4 bits there.
constexpr uint8_t kAcChrominanceSymbols[162] = {
    0x00, 0x01, 0x02, 0x03, 0x11, 0x04, 0x05, 0x21, 0x31, 0x06, 0x12, 0x41, 0x51, 0x07, 0x61, 0x71, 0x13, 0x22,
    0x32, 0x81, 0x08, 0x14, 0x42, 0x91, 0xa1, 0xb1, 0xc1, 0x09, 0x23, 0x33, 0x52, 0xf0, 0x15, 0x62, 0x72, 0xd1,
    0x0a, 0x16, 0x24, 0x34, 0xe1, 0x25, 0xf1, 0x17, 0x18, 0x19, 0x1a, 0x26, 0x27, 0x28, 0x29, 0x2a, 0x35, 0x36,
    0x37, 0x38, 0x39, 0x3a, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0x4a, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58,
    0x59, 0x5a, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x6a, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7a,
    0x82, 0x83, 0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x8a, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99, 0x9a,
    0xa2, 0xa3, 0xa4, 0xa5, 0xa6, 0xa7, 0xa8, 0xa9, 0xaa, 0xb2, 0xb3, 0xb4, 0xb5, 0xb6, 0xb7, 0xb8, 0xb9, 0xba,
    0xc2, 0xc3, 0xc4, 0xc5, 0xc6, 0xc7, 0xc8, 0xc9, 0xca, 0xd2, 0xd3, 0xd4, 0xd5, 0xd6, 0xd7, 0xd8, 0xd9, 0xda,
    0xe2, 0xe3, 0xe4, 0xe5, 0xe6, 0xe7, 0xe8, 0xe9, 0xea, 0xf2, 0xf3, 0xf4, 0xf5, 0xf6, 0xf7, 0xf8, 0xf9, 0xfa};

// The DCT basis, correctly rounded (not the C library's cos, whose last bit differs
// between builds).
constexpr double kBasis[8][8] = {
#include "codec_images/dct_basis.inc"
};

// The frame header stores height and width in 16 bits each.
constexpr uint32_t kMaxDimension = 65535;

// floor(x + 0.5) clamped to the 32-bit range, NaN giving 0. Without a rounding
// instruction in the base instruction set floor is a library call; the conversion is
// exact for every value the transform can give.
int32_t round_half_up(double x) {
  // Adding one half and then flooring sends ties upwards: 2.5 gives 3 and -2.5 gives -2.
  const double y = x + 0.5;
  // Converting an out-of-range double to int32_t is undefined, so the range is tested first. A NaN
  // fails both comparisons and falls through to the test below.
  if (y > -2147483648.0 && y < 2147483647.0) {
    const int32_t i = static_cast<int32_t>(y);  // toward zero
    // The cast truncates toward zero, which is one too high for negative fractions: x = -2.7 gives
    // y = -2.2 and i = -2, corrected to -3.
    return static_cast<double>(i) > y ? i - 1 : i;
  }
  if (std::isnan(y)) return 0;
  return y < 0 ? std::numeric_limits<int32_t>::min() : std::numeric_limits<int32_t>::max();
}

// Packs variable-length codes into bytes, inserting the 0x00 that must follow a 0xFF in
// entropy-coded data. Between calls acc_ holds just the pending_ unwritten bits, fewer than 32 of
// them, with the oldest at the top. Finished bytes collect in buffer_ and reach the output in
// drain(), so nothing else may append to the output while bytes are still held here.
class BitWriter {
 public:
  explicit BitWriter(Bytes& out) : out_(out) {}
  // Moves out finished bytes only; up to 31 pending bits would be lost without a flush() before.
  // The output must outlive the writer.
  ~BitWriter() { drain(); }
  // Appends the low `length` bits of `bits`, most significant first (length <= 32).
  void put(uint32_t bits, unsigned length) {
    // At most 31 bits are waiting and at most 32 arrive, so the 64-bit accumulator cannot
    // overflow. The mask is built in 64 bits because a 32-bit shift by 32 would be undefined.
    acc_ = (acc_ << length) | (bits & ((uint64_t{1} << length) - 1));
    pending_ += length;
    if (pending_ >= 32) emit_word();
  }
  // A partial last byte is filled with 1 bits.
  void flush() {
    while (pending_ >= 8) emit_byte();
    // With 3 bits pending this appends five 1 bits (31) to complete the byte. The padded byte can
    // itself be 0xFF, and emit_byte() then stuffs it like any other.
    if (pending_) {
      put((1u << (8 - pending_)) - 1, 8 - pending_);
      emit_byte();
    }
    drain();
  }

 private:
  // The four oldest pending bytes; a 0xFF among them is followed by 0x00.
  void emit_word() {
    pending_ -= 32;
    const uint32_t word = static_cast<uint32_t>(acc_ >> pending_);
    // Clears the bits just taken, so that acc_ again holds nothing but pending ones.
    acc_ &= (uint64_t{1} << pending_) - 1;
    // Four bytes grow to eight if each of them is 0xFF.
    if (used_ + 8 > sizeof buffer_) drain();
    // A byte is 0xFF exactly when it has no zero bit.
    const uint32_t inverted = ~word;
    // Finds a zero byte in the inverted word without a loop. For 0x12FF3456 the inverse is
    // 0xED00CBA9, and the expression leaves 0x00800000, which is non-zero. Most words hold no
    // 0xFF, so the loop below can usually skip the comparison.
    const bool has_ff = ((inverted - 0x01010101u) & ~inverted & 0x80808080u) != 0;
    for (int shift = 24; shift >= 0; shift -= 8) {
      const uint8_t byte = static_cast<uint8_t>(word >> shift);
      buffer_[used_++] = byte;
      if (has_ff && byte == 0xFF) buffer_[used_++] = 0x00;
    }
  }
  void emit_byte() {
    pending_ -= 8;
    const uint8_t byte = static_cast<uint8_t>(acc_ >> pending_);
    acc_ &= (uint64_t{1} << pending_) - 1;
    // Leaves room for the byte and a possible stuffed 0x00.
    if (used_ + 2 > sizeof buffer_) drain();
    buffer_[used_++] = byte;
    if (byte == 0xFF) buffer_[used_++] = 0x00;
  }
  void drain() {
    out_.insert(out_.end(), buffer_, buffer_ + used_);
    used_ = 0;
  }

  // Held by reference: the headers written before the scan and the end marker after it go into the
  // same buffer.
  Bytes& out_;
  uint64_t acc_ = 0;
  unsigned pending_ = 0;
  size_t used_ = 0;
  uint8_t buffer_[4096];
};

// Big-endian, as JPEG segment fields require.
void put_u16(Bytes& out, uint32_t v) {
  out.push_back(static_cast<uint8_t>(v >> 8));
  out.push_back(static_cast<uint8_t>(v));
}

// Goes directly to the output, past the bit writer, because a marker's 0xFF must not be followed
// by a stuffed 0x00.
void jpeg_write_marker(Bytes& out, uint8_t code) {
  out.push_back(0xFF);
  out.push_back(code);
}

unsigned magnitude_size(int64_t v) {
  // Takes the absolute value without overflowing on the smallest int64_t. The bit width of the
  // result is the size category: 0 gives 0, 5 and -5 both give 3.
  const uint64_t a = v < 0 ? uint64_t(-(v + 1)) + 1 : uint64_t(v);
  return static_cast<unsigned>(std::bit_width(a));
}

// The one's-complement form of a negative value in `size` bits.
uint32_t magnitude_bits(int64_t v, unsigned size) {
  if (v >= 0) return static_cast<uint32_t>(v);
  // For -5 in 3 bits, -6 & 7 gives 010, the complement of 101 for +5. A leading 0 bit therefore
  // marks a negative value to the decoder.
  return static_cast<uint32_t>((v - 1) & ((int64_t{1} << size) - 1));
}

// A symbol the table does not hold has length 0, so nothing is written for it and no error is
// raised.
void put_symbol(BitWriter& w, const JpegHuffmanCodes& codes, unsigned symbol) {
  w.put(codes.code[symbol & 0xFF], codes.length[symbol & 0xFF]);
}

// Codes one quantised block: the DC value as a difference from the previous block of the same
// component, then the AC values as zero runs and sizes. The predictor is updated in place, so
// blocks must arrive in scan order.
void jpeg_encode_block(BitWriter& w, const std::array<int32_t, 64>& zz, int32_t& predictor, const JpegHuffmanCodes& dc,
                       const JpegHuffmanCodes& ac) {
  // Widened first, since the difference of two int32_t values can overflow. For 8-bit samples the
  // difference stays within 2040 either way, which needs at most 11 bits, the largest size in the
  // DC tables.
  const int64_t diff = int64_t{zz[0]} - predictor;
  predictor = zz[0];
  const unsigned size = magnitude_size(diff);
  put_symbol(w, dc, size);
  if (diff != 0) w.put(magnitude_bits(diff, size), size);
  // Trailing zeros are found beforehand so that they never turn into 0xF0 symbols; the
  // end-of-block symbol covers them.
  int last = 63;
  while (last > 0 && zz[last] == 0) --last;
  unsigned run = 0;
  for (int k = 1; k <= last; ++k) {
    const int32_t v = zz[k];
    if (v == 0) {
      ++run;
      continue;
    }
    // A symbol has room for a run of at most 15. Eighteen zeros before a 3 become one 0xF0, then
    // 0x22 (two zeros, size 2) and the bits 11.
    for (; run >= 16; run -= 16) put_symbol(w, ac, 0xF0);
    const unsigned s = magnitude_size(v);
    put_symbol(w, ac, run * 16 + s);
    w.put(magnitude_bits(v, s), s);
    run = 0;
  }
  // A block whose last coefficient is non-zero is already complete at 64 values and must not get
  // an end-of-block symbol.
  if (last < 63) put_symbol(w, ac, 0x00);
}

// The high four bits of class_id choose DC (0) or AC (1), the low four the table number that the
// scan header refers to. The 16 counts come before the symbols, as the decoder needs them to know
// how many symbols follow.
void write_huffman_table(Bytes& out, uint8_t class_id, const JpegHuffmanSpec& spec) {
  out.push_back(class_id);
  out.insert(out.end(), spec.counts, spec.counts + 16);
  out.insert(out.end(), spec.symbols, spec.symbols + spec.symbol_count);
}

// What one colour component needs during the scan. The tables are borrowed and must outlive it;
// the predictor starts at 0 and runs through the whole scan because no restart marker resets it.
struct Component {
  const std::array<uint8_t, 64>* table;
  const JpegHuffmanCodes* dc;
  const JpegHuffmanCodes* ac;
  int32_t predictor = 0;
};

void encode_samples(BitWriter& w, Component& c, const double* block) {
  jpeg_encode_block(w, jpeg_fdct_quantize(block, *c.table), c.predictor, *c.dc, *c.ac);
}

}  // namespace

// counts[i] is the number of codes of i + 1 bits, and the counts must add up to the symbol count.
const JpegHuffmanSpec kJpegDcLuminance = {{0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0}, kDcSymbols, 12};
const JpegHuffmanSpec kJpegDcChrominance = {{0, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0}, kDcSymbols, 12};
const JpegHuffmanSpec kJpegAcLuminance = {
    {0, 2, 1, 3, 3, 2, 4, 3, 5, 5, 4, 4, 0, 0, 1, 0x7d}, kAcLuminanceSymbols, 162};
const JpegHuffmanSpec kJpegAcChrominance = {
    {0, 2, 1, 2, 4, 4, 3, 4, 7, 5, 4, 4, 0, 1, 2, 0x77}, kAcChrominanceSymbols, 162};

// Both scale formulas give 100 at quality 50, which leaves the base values unchanged. Quality 25
// doubles them (scale 200) and quality 100 gives scale 0.
std::array<uint8_t, 64> jpeg_quant_table(const std::array<uint8_t, 64>& base, int32_t quality) {
  const int32_t q = std::clamp(quality, 1, 100);
  const int32_t scale = q < 50 ? 5000 / q : 200 - 2 * q;
  std::array<uint8_t, 64> out{};
  for (size_t k = 0; k < 64; ++k) {
    const int32_t v = int32_t{base[kJpegZigzag[k]]} * scale;
    // Products under 50 would round to 0, which cannot serve as a divisor, so they become 1. The
    // cap of 255 keeps entries in one byte: 99 at quality 10 is 495 before the cap.
    out[k] = v < 50 ? 1 : static_cast<uint8_t>(std::min((v + 50) / 100, 255));
  }
  return out;
}

// Assigns canonical codes: consecutive numbers within one length, then a shift left for the next.
// With DC luminance counts 0, 1, 5 the single 2-bit code is 00, the code becomes 1, shifts to 010,
// and the five 3-bit codes run from 010 to 110. A decoder rebuilds the same codes from the counts
// and symbols in the file.
JpegHuffmanCodes jpeg_huffman_codes(const JpegHuffmanSpec& spec) {
  JpegHuffmanCodes out;
  uint32_t code = 0;
  size_t k = 0;
  for (unsigned length = 1; length <= 16; ++length) {
    for (unsigned i = 0; i < spec.counts[length - 1] && k < spec.symbol_count; ++i, ++k) {
      out.code[spec.symbols[k]] = static_cast<uint16_t>(code);
      out.length[spec.symbols[k]] = static_cast<uint8_t>(length);
      ++code;
    }
    code <<= 1;
  }
  return out;
}

std::array<int32_t, 64> jpeg_fdct_quantize(const double* block, const std::array<uint8_t, 64>& table) {
  // T = X C^T, then C T: a plain product, each sum taken in index order.
  double t[8][8];
  for (int i = 0; i < 8; ++i) {
    for (int j = 0; j < 8; ++j) {
      double s = 0;
      for (int k = 0; k < 8; ++k) s += block[i * 8 + k] * kBasis[j][k];
      t[i][j] = s;
    }
  }
  double coefficient[64];
  for (int u = 0; u < 8; ++u) {
    for (int v = 0; v < 8; ++v) {
      double s = 0;
      // Floating-point sums depend on the order of their terms, so reordering these loops can
      // change the last bits and, near a rounding tie, the output bytes.
      for (int k = 0; k < 8; ++k) s += kBasis[u][k] * t[k][v];
      coefficient[u * 8 + v] = s;
    }
  }
  std::array<int32_t, 64> out;
  // The coefficients are in natural order while the table is already in zigzag order, so only the
  // former go through kJpegZigzag.
  for (size_t k = 0; k < 64; ++k) out[k] = round_half_up(coefficient[kJpegZigzag[k]] / table[k]);
  return out;
}

Result<Bytes> encode_jpeg(uint64_t width, uint64_t height, uint32_t samples_per_pixel, ByteView pixels,
                          const JpegEncodeOptions& options) {
  // Checked before the sizes are multiplied: the largest product, 65535 * 65535 * 3, then fits
  // easily in 64 bits.
  if (width < 1 || width > kMaxDimension || height < 1 || height > kMaxDimension)
    return fail("Invalid JPEG dimensions: " + std::to_string(width) + "x" + std::to_string(height));
  if (samples_per_pixel != 1 && samples_per_pixel != 3)
    return fail("Unsupported JPEG sample count: " + std::to_string(samples_per_pixel));
  const uint64_t need = width * height * samples_per_pixel;
  if (pixels.size() < need) return fail("Insufficient pixel data for JPEG encoding.");

  const bool colour = samples_per_pixel == 3;
  bool subsample = false;
  if (colour) {
    if (options.subsampling == "4:4:4")
      subsample = false;
    else if (options.subsampling == "4:2:0")
      subsample = true;
    else
      subsample = options.quality < 90;
  }
  const std::array<uint8_t, 64> luminance = jpeg_quant_table(kJpegLuminanceQuant, options.quality);
  const std::array<uint8_t, 64> chrominance = jpeg_quant_table(kJpegChrominanceQuant, options.quality);
  const JpegHuffmanCodes dc_luminance = jpeg_huffman_codes(kJpegDcLuminance);
  const JpegHuffmanCodes ac_luminance = jpeg_huffman_codes(kJpegAcLuminance);
  // Left empty for gray input. The chroma components below still point at them but are not used in
  // that case.
  JpegHuffmanCodes dc_chrominance, ac_chrominance;
  if (colour) {
    dc_chrominance = jpeg_huffman_codes(kJpegDcChrominance);
    ac_chrominance = jpeg_huffman_codes(kJpegAcChrominance);
  }

  Bytes out;
  const uint64_t guess = width * height * samples_per_pixel / 2;
  out.reserve(guess > 1024 ? static_cast<size_t>(guess) : 1024);

  jpeg_write_marker(out, 0xD8);
  // APP0: JFIF 1.01 with the density.
  jpeg_write_marker(out, 0xE0);
  // Segment lengths count their own two bytes: 2 + 5 for the name + 2 version + 1 units + 4
  // density + 2 thumbnail = 16.
  put_u16(out, 16);
  out.insert(out.end(), {'J', 'F', 'I', 'F', 0, 1, 1});
  const bool has_dpi = std::isfinite(options.dpi) && options.dpi > 0;
  uint32_t density = 1;
  // Clamped before the cast so that it fits the 16-bit field and is never 0: 0.2 gives 1 and
  // 100000 gives 65535.
  if (has_dpi) density = static_cast<uint32_t>(std::clamp(std::floor(options.dpi + 0.5), 1.0, 65535.0));
  out.push_back(has_dpi ? 1 : 0);
  put_u16(out, density);
  put_u16(out, density);
  // Thumbnail width and height: none is stored.
  out.push_back(0);
  out.push_back(0);
  // DQT: one segment with each table.
  jpeg_write_marker(out, 0xDB);
  // Two length bytes plus 65 per table, one for its number and 64 for the entries.
  put_u16(out, colour ? 132 : 67);
  out.push_back(0);
  out.insert(out.end(), luminance.begin(), luminance.end());
  if (colour) {
    out.push_back(1);
    out.insert(out.end(), chrominance.begin(), chrominance.end());
  }
  // SOF0.
  const unsigned components = colour ? 3 : 1;
  jpeg_write_marker(out, 0xC0);
  put_u16(out, 8 + 3 * components);
  out.push_back(8);
  put_u16(out, static_cast<uint32_t>(height));
  put_u16(out, static_cast<uint32_t>(width));
  out.push_back(static_cast<uint8_t>(components));
  // Component 1 uses quantisation table 0. 0x22 gives it twice the sampling of the 0x11 chroma
  // components in both directions, which is what makes the chroma half size.
  out.insert(out.end(), {1, static_cast<uint8_t>(subsample ? 0x22 : 0x11), 0});
  if (colour) out.insert(out.end(), {2, 0x11, 1, 3, 0x11, 1});
  // DHT: one segment with every table.
  jpeg_write_marker(out, 0xC4);
  // Each table takes a class byte, 16 counts and its symbols: 210 in total for gray, 418 for
  // colour.
  size_t dht_length = 2 + (17 + 12) + (17 + 162);
  if (colour) dht_length += (17 + 12) + (17 + 162);
  put_u16(out, static_cast<uint32_t>(dht_length));
  write_huffman_table(out, 0x00, kJpegDcLuminance);
  write_huffman_table(out, 0x10, kJpegAcLuminance);
  if (colour) {
    write_huffman_table(out, 0x01, kJpegDcChrominance);
    write_huffman_table(out, 0x11, kJpegAcChrominance);
  }
  // SOS.
  jpeg_write_marker(out, 0xDA);
  put_u16(out, 6 + 2 * components);
  out.push_back(static_cast<uint8_t>(components));
  // Pairs of component number and table choice; 0x11 selects DC table 1 and AC table 1, matching
  // the numbers written in the DHT segment.
  if (colour)
    out.insert(out.end(), {1, 0x00, 2, 0x11, 3, 0x11});
  else
    out.insert(out.end(), {1, 0x00});
  // Coefficients 0 to 63 in a single scan without successive approximation, the fixed values for
  // baseline.
  out.insert(out.end(), {0, 63, 0});

  const size_t w = static_cast<size_t>(width), h = static_cast<size_t>(height);
  // Columns of a block row, the last column repeated past the right edge.
  size_t columns[16];
  auto set_columns = [&](size_t bx, size_t unit) {
    // Stores byte offsets, not pixel numbers. For a gray image 5 wide the first block gets 0, 1,
    // 2, 3, 4, 4, 4, 4.
    for (size_t c = 0; c < unit; ++c) columns[c] = std::min(bx + c, w - 1) * samples_per_pixel;
  };
  // The start of a row, the last row repeated past the bottom.
  auto row = [&](size_t y) { return pixels.data() + std::min(y, h - 1) * w * samples_per_pixel; };

  // Created once the headers are complete; from here to the flush the output is appended to
  // through this writer alone.
  BitWriter bits(out);
  Component y_component{&luminance, &dc_luminance, &ac_luminance};
  // Cb and Cr share their tables but need separate predictors, as each is predicted from its own
  // previous block.
  Component cb_component{&chrominance, &dc_chrominance, &ac_chrominance};
  Component cr_component{&chrominance, &dc_chrominance, &ac_chrominance};
  if (!colour) {
    double block[64];
    for (size_t by = 0; by < h; by += 8) {
      for (size_t bx = 0; bx < w; bx += 8) {
        set_columns(bx, 8);
        for (size_t r = 0; r < 8; ++r) {
          const uint8_t* src = row(by + r);
          for (size_t c = 0; c < 8; ++c) block[r * 8 + c] = double(src[columns[c]]) - 128;
        }
        encode_samples(bits, y_component, block);
      }
    }
  } else {
    const size_t unit = subsample ? 16 : 8;
    // Y in its 8 x 8 blocks (four for 4:2:0: top-left, top-right, bottom-left,
    // bottom-right); Cb and Cr per pixel of the unit.
    double ys[4][64], cbs[16 * 16], crs[16 * 16];
    for (size_t by = 0; by < h; by += unit) {
      for (size_t bx = 0; bx < w; bx += unit) {
        set_columns(bx, unit);
        for (size_t r = 0; r < unit; ++r) {
          const uint8_t* src = row(by + r);
          for (size_t c = 0; c < unit; ++c) {
            const uint8_t* p = src + columns[c];
            const double R = p[0], G = p[1], B = p[2];
            // Row 9, column 3 lands in block 2 (bottom-left) at index 11. Y is shifted by 128 to
            // centre it on zero; Cb and Cr need no shift, since their weights sum to 0. With an
            // 8-pixel unit only ys[0] is filled, and the chroma arrays are already plain 8 x 8
            // blocks.
            ys[(r / 8) * 2 + c / 8][(r % 8) * 8 + c % 8] = 0.299 * R + 0.587 * G + 0.114 * B - 128;
            cbs[r * unit + c] = -0.168736 * R - 0.331264 * G + 0.5 * B;
            crs[r * unit + c] = 0.5 * R - 0.418688 * G - 0.081312 * B;
          }
        }
        if (!subsample) {
          encode_samples(bits, y_component, ys[0]);
          encode_samples(bits, cb_component, cbs);
          encode_samples(bits, cr_component, crs);
          continue;
        }
        // Decoders expect the blocks of a unit as the four Y, then Cb, then Cr.
        for (const double* block : ys) encode_samples(bits, y_component, block);
        double block[64];
        for (const double* plane : {cbs, crs}) {
          for (size_t r = 0; r < 8; ++r) {
            for (size_t c = 0; c < 8; ++c) {
              // The top-left of a 2 x 2 group in the 16-wide plane: r = 1, c = 3 gives 38, and the
              // mean covers 38, 39, 54 and 55.
              const size_t i = 2 * r * 16 + 2 * c;
              block[r * 8 + c] = 0.25 * (plane[i] + plane[i + 1] + plane[i + 16] + plane[i + 17]);
            }
          }
          encode_samples(bits, plane == cbs ? cb_component : cr_component, block);
        }
      }
    }
  }
  // Pads and writes the last bits; the end marker would otherwise land ahead of data still in the
  // buffer.
  bits.flush();
  jpeg_write_marker(out, 0xD9);
  return out;
}

}  // namespace tarvik
