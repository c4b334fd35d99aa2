// JBIG2 streams of the embedded organisation (no file header) whose regions are all
// MMR-coded generic regions; every other kind of content is refused.
#include <algorithm>
#include <cstring>

#include "ccitt/ccitt.h"

namespace tarvik {
namespace {

// Big-endian cursor over a byte view. A read that does not fit returns false and leaves both `pos`
// and the output untouched, so these methods never move `pos` past the end.
struct Reader {
  ByteView data;
  uint64_t pos = 0;

  bool u8(uint32_t& v) {
    if (pos + 1 > data.size()) return false;
    v = data[pos++];
    return true;
  }
  bool u16(uint32_t& v) {
    if (pos + 2 > data.size()) return false;
    v = (uint32_t{data[pos]} << 8) | data[pos + 1];
    pos += 2;
    return true;
  }
  bool u32(uint32_t& v) {
    if (pos + 4 > data.size()) return false;
    v = (uint32_t{data[pos]} << 24) | (uint32_t{data[pos + 1]} << 16) | (uint32_t{data[pos + 2]} << 8) | data[pos + 3];
    pos += 4;
    return true;
  }
  // Comparing with the bytes left, instead of adding to `pos`, keeps a huge `n` from wrapping the
  // sum.
  bool skip(uint64_t n) {
    if (n > data.size() - pos) return false;
    pos += n;
    return true;
  }
};

// The page: packed rows, 1 = black.
struct Page {
  // `stride` is the bytes per row, (width + 7) / 8; pixel (x, y) sits in byte y * stride + x / 8,
  // highest bit first.
  uint64_t width = 0, height = 0, stride = 0;
  Bytes bits;
};

// Combines eight pixels at once, `p` from the page and `b` from the region; combine_row then masks
// off those outside the region. Values 4 to 7 all replace the page pixels.
uint8_t apply_op(uint8_t p, uint8_t b, uint32_t op) {
  switch (op) {
    case 0: return p | b;
    case 1: return p & b;
    case 2: return p ^ b;
    case 3: return static_cast<uint8_t>(~(p ^ b));
    default: return b;
  }
}

// Combines the first `n` bits of the region row `src` (`src_bytes` long, most
// significant bit first; all white when null) onto page row `dst` from bit `x` on.
void combine_row(uint8_t* dst, uint64_t x, const uint8_t* src, uint64_t src_bytes, uint64_t n, uint32_t op) {
  if (n == 0) return;
  // A null row must still run for the other operators: AND and replace clear the bits, XNOR
  // inverts them.
  if (!src && (op == 0 || op == 2)) return;  // OR / XOR with white changes nothing
  uint64_t end = x + n;                      // page bits [x, end)
  for (uint64_t byte = x >> 3; byte <= (end - 1) >> 3; ++byte) {
    uint64_t lo = std::max(x, byte * 8), hi = std::min(end, byte * 8 + 8);
    // The mask marks the bits of this byte that lie in [x, end). With x = 5 and n = 6, byte 0 gets
    // 0x07 (bits 5 to 7) and byte 1 gets 0xE0 (bits 8 to 10).
    uint8_t mask = static_cast<uint8_t>((0xFF >> (lo - byte * 8)) & (0xFF << (byte * 8 + 8 - hi)));
    uint8_t b = 0;
    if (src) {
      // Page bit byte*8 + k holds region bit byte*8 + k - x.
      if (byte * 8 >= x) {
        uint64_t first = byte * 8 - x, i = first >> 3;
        unsigned sh = static_cast<unsigned>(first & 7);
        // Eight region bits may straddle two source bytes. With x = 5 and byte 1, `first` is 3, so
        // the pair shifted right by 5 yields region bits 3 to 10. Past the end of the row the
        // second byte counts as white.
        unsigned pair = (unsigned{src[i]} << 8) | (i + 1 < src_bytes ? src[i + 1] : 0u);
        b = static_cast<uint8_t>(pair >> (8 - sh));
      } else {
        b = static_cast<uint8_t>(src[0] >> (x - byte * 8));
      }
    }
    uint8_t p = dst[byte];
    dst[byte] = static_cast<uint8_t>((p & ~mask) | (apply_op(p, b, op) & mask));
  }
}

enum class Step { Ok, Refuse, OutOfMemory };

// Decodes one region row by row straight onto the page, so only a single region row is buffered.
// Parts beyond the page edges are clipped, not refused.
Step generic_region(Reader& seg, Page& page, MemoryBudget* budget) {
  uint32_t w, h, x, y, flags, region_flags;
  if (!seg.u32(w) || !seg.u32(h) || !seg.u32(x) || !seg.u32(y) || !seg.u8(flags) || !seg.u8(region_flags))
    return Step::Refuse;
  uint64_t area = uint64_t{w} * h;
  if (w == 0 || h == 0 || area > 100000000 || !(region_flags & 1)) return Step::Refuse;
  uint32_t op = flags & 7;
  CcittParams params;
  params.K = -1;
  params.Columns = w;
  params.Rows = h;
  params.EndOfLine = false;
  params.EncodedByteAlign = false;
  params.EndOfBlock = false;
  // Decoded rows must use the page's polarity, 1 for black, or the operators would combine
  // inverted pixels.
  params.BlackIs1 = true;
  ByteView coded = seg.data.subspan(static_cast<size_t>(seg.pos));
  uint64_t region_stride = (uint64_t{w} + 7) / 8;
  BudgetHold hold;
  if (budget && !hold.add(*budget, region_stride)) return Step::OutOfMemory;
  Bytes row(static_cast<size_t>(region_stride));
  CcittDecoder decoder(coded, params, budget);
  // With a page height of 100, y = 90 and h = 20, ten rows are painted; a region starting at or
  // below the bottom edge gives none. Testing y first keeps the subtraction from wrapping.
  uint64_t rows = y < page.height ? std::min<uint64_t>(h, page.height - y) : 0;
  uint64_t cols = x < page.width ? std::min<uint64_t>(w, page.width - x) : 0;
  bool decoding = true;
  for (uint64_t r = 0; r < rows; ++r) {
    const uint8_t* src = nullptr;  // null: the decoder gave no row (white)
    if (decoding && decoder.next_row()) {
      decoder.row_bytes(row.data(), row.size());
      src = row.data();
    } else {
      // After the first failed row the decoder is not asked again, and the remaining rows are
      // combined as white. Running out of memory is the exception and ends the region.
      decoding = false;
      if (decoder.out_of_memory()) return Step::OutOfMemory;
    }
    if (cols == 0) continue;
    uint8_t* dst = page.bits.data() + (y + r) * page.stride;
    combine_row(dst, x, src, row.size(), cols, op);
  }
  if (decoder.out_of_memory()) return Step::OutOfMemory;
  return Step::Ok;
}

// The next segment's header; false when it, or the data it announces, runs past the end
// (or the length is the one for "not given").
bool next_segment(Reader& r, uint32_t& type, Reader& seg) {
  uint32_t number, flags, first;
  if (!r.u32(number) || !r.u8(flags) || !r.u8(first)) return false;
  type = flags & 63;
  uint64_t count = first >> 5;
  if (count == 7) {
    // Long form: the count in the low 29 bits of four bytes, then retention bits.
    r.pos -= 1;
    uint32_t long_count;
    if (!r.u32(long_count)) return false;
    count = long_count & 0x1FFFFFFF;
    // One retention bit per referred segment plus one, rounded up to bytes: a count of 8 needs 9
    // bits, so 2 bytes.
    if (!r.skip((count + 1 + 7) / 8)) return false;
  }
  // The width of each reference depends on this segment's own number: 256 still uses one byte, 257
  // uses two. References are skipped, not resolved.
  uint64_t ref_size = number <= 256 ? 1 : number <= 65536 ? 2 : 4;
  if (!r.skip(count * ref_size)) return false;
  if (!r.skip((flags & 64) ? 4 : 1)) return false;
  uint32_t length;
  if (!r.u32(length) || length == 0xFFFFFFFFu || length > r.data.size() - r.pos) return false;
  // `seg` sees its own data only, and `r` moves past it however much the caller reads.
  seg = Reader{r.data.subspan(static_cast<size_t>(r.pos), length)};
  r.pos += length;
  return true;
}

// This list and the next must match the cases in segments(), or jbig2_refusal would report None
// for a stream the decoder refuses.
bool is_generic_region(uint32_t type) { return type == 36 || type == 38 || type == 39; }
bool is_skipped_segment(uint32_t type) { return type == 49 || type == 50 || type == 51 || type == 62; }

// One stream of segments; `decoded` is set once a region was decoded.
Step segments(ByteView data, Page& page, bool& decoded, MemoryBudget* budget) {
  Reader r{data};
  while (r.pos < data.size()) {
    uint32_t type;
    Reader seg;
    if (!next_segment(r, type, seg)) return Step::Refuse;
    switch (type) {
      case 36:
      case 38:
      case 39: {
        Step s = generic_region(seg, page, budget);
        if (s != Step::Ok) return s;
        decoded = true;
        break;
      }
      case 48: {
        if (!seg.skip(16)) return Step::Refuse;
        uint32_t page_flags;
        if (!seg.u8(page_flags)) return Step::Refuse;
        // The fill covers the whole page, including anything already painted, and the padding bits
        // that the final mask clears.
        if (page_flags & 4) std::fill(page.bits.begin(), page.bits.end(), uint8_t{0xFF});
        break;
      }
      case 49:
      case 50:
      case 51:
      case 62: break;
      default: return Step::Refuse;
    }
  }
  return Step::Ok;
}

}  // namespace

// Walks the headers without decoding, globals first. The first unsupported region kind wins over
// Other, which wins over NoRegion; on a broken header a region kind already found is still
// reported, otherwise Damaged.
Jbig2Refusal jbig2_refusal(ByteView data, std::optional<ByteView> globals) {
  std::optional<Jbig2Refusal> region, other;
  bool generic = false;
  for (ByteView part : {globals.value_or(ByteView()), data}) {
    Reader r{part};
    while (r.pos < part.size()) {
      uint32_t type;
      Reader seg;
      if (!next_segment(r, type, seg)) return region.value_or(Jbig2Refusal::Damaged);
      std::optional<Jbig2Refusal> found;
      if (type == 4 || type == 6 || type == 7) {
        found = Jbig2Refusal::TextRegion;
      } else if (type == 20 || type == 22 || type == 23) {
        found = Jbig2Refusal::HalftoneRegion;
      } else if (type == 40 || type == 42 || type == 43) {
        found = Jbig2Refusal::RefinementRegion;
      } else if (is_generic_region(type)) {
        // The region information, then the flags whose bit 0 says MMR.
        if (seg.skip(17)) {
          uint32_t region_flags = 0;
          seg.u8(region_flags);
          if (!(region_flags & 1)) found = Jbig2Refusal::ArithmeticGenericRegion;
        }
        generic = generic || !found;
      } else if (type != 48 && !is_skipped_segment(type) && !other) {
        other = Jbig2Refusal::Other;
      }
      if (found && !region) region = found;
    }
  }
  if (region) return *region;
  if (other) return *other;
  return generic ? Jbig2Refusal::None : Jbig2Refusal::NoRegion;
}

std::string jbig2_unsupported_error() { return "PDF_UNSUPPORTED:This image format cannot be redacted safely."; }

// Three outcomes: the bitmap, an empty optional when the content is refused or holds no region,
// and a failure when memory runs out.
Result<std::optional<Bytes>> decode_jbig2_mmr(ByteView data, std::optional<ByteView> globals, uint64_t width,
                                              uint64_t height, MemoryBudget* budget) {
  Page page;
  page.width = width;
  page.height = height;
  page.stride = (width + 7) / 8;
  uint64_t pixels = 0;
  if (__builtin_mul_overflow(width, height, &pixels)) return std::optional<Bytes>();
  MemoryBudget local(kDecodeBudgetBytes);
  if (!budget) budget = &local;
  uint64_t size = saturating_mul(page.stride, height);
  BudgetHold hold;
  // The page is charged to the budget before it is allocated, so an oversized image fails without
  // the allocation being tried.
  if (size > SIZE_MAX || !hold.add(*budget, size)) return fail(kImageTooLarge);
  page.bits.assign(static_cast<size_t>(size), 0);
  bool decoded = false;
  for (ByteView part : {globals.value_or(ByteView()), data}) {
    if (part.empty()) continue;
    Step s = segments(part, page, decoded, budget);
    if (s == Step::OutOfMemory) return fail(kImageTooLarge);
    if (s == Step::Refuse) return std::optional<Bytes>();
  }
  if (!decoded) return std::optional<Bytes>();
  // Out: 1 where the page is white; bits past the width stay 0.
  uint8_t last_mask = width % 8 ? static_cast<uint8_t>(0xFF << (8 - width % 8)) : 0xFF;
  for (uint64_t y = 0; y < height; ++y) {
    uint8_t* row = page.bits.data() + y * page.stride;
    for (uint64_t i = 0; i < page.stride; ++i) row[i] = static_cast<uint8_t>(~row[i]);
    if (page.stride) row[page.stride - 1] &= last_mask;
  }
  return std::optional<Bytes>(std::move(page.bits));
}

}  // namespace tarvik
