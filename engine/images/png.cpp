/*
 * Assembles a PNG in one growing buffer. Rows gather in a zeroed batch, full batches go through
 * the deflate writer, and the compressed bytes land in that buffer right behind the IDAT head, so
 * the chunk's length and CRC can be filled in only once compression has finished. The one-call
 * function drives the row writer, so both routes give the same bytes.
 */
#include "images/png.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "filters/encode.h"

namespace tarvik {
namespace {

// Eight tables for the CRC taken eight bytes at a step (table k: a byte followed by k
// zero bytes); table 0 is the plain byte-at-a-time one.
using CrcTables = std::array<std::array<uint32_t, 256>, 8>;
constexpr CrcTables make_crc_tables() {
  CrcTables t{};
  for (uint32_t n = 0; n < 256; ++n) {
    uint32_t c = n;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    t[0][n] = c;
  }
  // Feeding one more zero byte to an entry of table k - 1 gives the entry of table k, so the
  // tables are filled in rising k.
  for (size_t k = 1; k < 8; ++k)
    for (uint32_t n = 0; n < 256; ++n) t[k][n] = (t[k - 1][n] >> 8) ^ t[0][t[k - 1][n] & 0xFF];
  return t;
}
constexpr CrcTables kCrcTables = make_crc_tables();

uint32_t load_le32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

void put_u32(Bytes& out, uint32_t v) {
  out.push_back(static_cast<uint8_t>(v >> 24));
  out.push_back(static_cast<uint8_t>(v >> 16));
  out.push_back(static_cast<uint8_t>(v >> 8));
  out.push_back(static_cast<uint8_t>(v));
}

}  // namespace

uint32_t png_crc32(ByteView data, uint32_t crc) {
  const auto& t = kCrcTables;
  uint32_t c = ~crc;
  const uint8_t* p = data.data();
  size_t n = data.size();
  for (; n >= 8; n -= 8, p += 8) {
    // The running CRC goes into the first four bytes only. The first byte has seven more behind it
    // in this step and takes table 7; the last has none and takes table 0.
    const uint32_t lo = c ^ load_le32(p), hi = load_le32(p + 4);
    c = t[7][lo & 0xFF] ^ t[6][(lo >> 8) & 0xFF] ^ t[5][(lo >> 16) & 0xFF] ^ t[4][lo >> 24] ^ t[3][hi & 0xFF] ^
        t[2][(hi >> 8) & 0xFF] ^ t[1][(hi >> 16) & 0xFF] ^ t[0][hi >> 24];
  }
  for (; n > 0; --n, ++p) c = t[0][(c ^ *p) & 0xFF] ^ (c >> 8);
  return ~c;
}

void png_chunk(Bytes& out, std::string_view type, ByteView data) {
  put_u32(out, static_cast<uint32_t>(data.size()));
  // An offset, not a pointer: the inserts below may move the buffer.
  const size_t type_at = out.size();
  out.insert(out.end(), type.begin(), type.end());
  out.insert(out.end(), data.begin(), data.end());
  put_u32(out, png_crc32(ByteView(out.data() + type_at, out.size() - type_at)));
}

namespace {

constexpr uint8_t kSignature[8] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
// Rows go to the compressor in batches of about this many bytes (at least one row).
constexpr size_t kBatchBytes = 256 * 1024;

size_t png_row_bytes(uint64_t width, unsigned channels) {
  // The extra filter byte keeps the result at 1 for width 0, so the constructor can divide by it.
  return static_cast<size_t>(width) * (channels == 4 ? 4 : 3) + 1;
}

// Signature, IHDR and the IDAT chunk's length (filled in at the end) and type.
Bytes png_head(uint64_t width, uint64_t height, unsigned channels) {
  Bytes out(kSignature, kSignature + 8);
  Bytes ihdr;
  put_u32(ihdr, static_cast<uint32_t>(width));
  put_u32(ihdr, static_cast<uint32_t>(height));
  ihdr.push_back(8);                      // bit depth
  ihdr.push_back(channels == 4 ? 6 : 2);  // RGBA or RGB
  ihdr.insert(ihdr.end(), {0, 0, 0});     // compression, filter, interlace
  png_chunk(out, "IHDR", ihdr);
  put_u32(out, 0);
  out.insert(out.end(), {'I', 'D', 'A', 'T'});
  return out;
}

}  // namespace

// Members initialise in declaration order, and idat_at_ and deflate_ need out_ built first. The
// head is 8 + 25 + 8 = 41 bytes, so idat_at_ is 37, where the IDAT type starts.
PngWriter::PngWriter(uint64_t width, uint64_t height, unsigned channels)
    : height_(height),
      row_(png_row_bytes(width, channels)),
      out_(png_head(width, height, channels)),
      idat_at_(out_.size() - 4),
      deflate_(6, out_) {
  const uint64_t rows = std::min<uint64_t>(height, std::max<size_t>(1, kBatchBytes / row_));
  batch_.assign(static_cast<size_t>(rows) * row_, 0);
}

void PngWriter::flush(bool last) {
  if (batch_used_ == 0) return;
  deflate_.add(ByteView(batch_.data(), batch_used_));
  if (!last) std::memset(batch_.data(), 0, batch_used_);
  batch_used_ = 0;
}

uint8_t* PngWriter::next_row() {
  if (rows_given_ >= height_) return nullptr;
  // A full batch waits until the next request, because the caller fills its row after this method
  // has returned.
  if (batch_used_ == batch_.size()) flush();
  uint8_t* row = batch_.data() + batch_used_ + 1;
  batch_used_ += row_;
  ++rows_given_;
  return row;
}

Bytes PngWriter::finish() {
  // Rows not asked for are already zero in the batch, so counting them as used is enough. With
  // 112-row batches and 321 of 500 rows given, the passes add 15, 112 and 52 rows.
  while (rows_given_ < height_) {
    if (batch_used_ == batch_.size()) flush();
    const uint64_t n = std::min<uint64_t>(height_ - rows_given_, (batch_.size() - batch_used_) / row_);
    batch_used_ += static_cast<size_t>(n) * row_;
    rows_given_ += n;
  }
  flush(true);
  deflate_.finish();
  // The length counts the data alone, so the four type bytes come off; the CRC below covers both.
  const uint32_t length = static_cast<uint32_t>(out_.size() - idat_at_ - 4);
  for (int k = 0; k < 4; ++k) out_[idat_at_ - 4 + k] = static_cast<uint8_t>(length >> (24 - 8 * k));
  put_u32(out_, png_crc32(ByteView(out_.data() + idat_at_, out_.size() - idat_at_)));
  png_chunk(out_, "IEND", {});
  // The compressor's room grew by doubling: the file keeps only its size.
  if (out_.capacity() - out_.size() > 4096) out_.shrink_to_fit();
  return std::move(out_);
}

Bytes write_png(uint64_t width, uint64_t height, unsigned channels, ByteView pixels) {
  const size_t row = png_row_bytes(width, channels) - 1;
  PngWriter png(width, height, channels);
  for (size_t y = 0; y < height; ++y) {
    const size_t from = y * row;
    if (from >= pixels.size()) break;  // the rest stays zero
    // The break above keeps this subtraction from wrapping.
    const size_t n = std::min(row, pixels.size() - from);
    std::memcpy(png.next_row(), pixels.data() + from, n);
  }
  return png.finish();
}

}  // namespace tarvik
