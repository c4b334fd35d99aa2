/*
 * Decodes CCITT fax data, one- and two-dimensional, into rows of packed bits. A row is held in
 * coding_ as run end positions, even entries ending white runs and odd ones black; next_row fills
 * it and row_bytes paints it, so row_bytes belongs after a next_row that returned true. The
 * previous coding line becomes the reference of a two-dimensional row, which is why rows are
 * decoded in order. Damaged data is patched and decode_ccitt_rows leaves absent rows white, while
 * running out of memory budget fails the decode.
 */
#include "ccitt/ccitt.h"

#include <algorithm>
#include <cstring>

#include "ccitt/ccitt_tables.h"

namespace tarvik {

using namespace ccitt_detail;

namespace {

constexpr uint32_t kEnd = 0xFFFFFFFFu;  // look_bits: no bit left
constexpr int kEndCode = -1;            // two_dim_code: end of data or no mode code
// Past this the coding lines' 32-bit entries could not hold a position.
constexpr uint64_t kMaxColumns = uint64_t{1} << 31;
// Entries beyond the reference line's two closing ones: the changing-element search may
// look up to two past them on damaged rows.
constexpr size_t kRefSlack = 4;

}  // namespace

CcittDecoder::CcittDecoder(ByteView data, const CcittParams& params, MemoryBudget* budget)
    : data_(data.data()),
      total_bits_(uint64_t{data.size()} * 8),
      p_(params),
      columns_(params.Columns ? params.Columns : 1728),
      budget_(budget),
      white_byte_(params.BlackIs1 ? 0x00 : 0xFF) {
  // The width is checked first because positions are stored in 32 bits. If either check fails, the
  // decoder starts at its end and the first next_row returns false.
  if (columns_ > kMaxColumns || !ensure_coding(2)) {
    eof_ = true;
    return;
  }
  // An all-white line, one white run up to the right edge, is the reference for a first row that
  // is two-dimensional.
  coding_[0] = static_cast<uint32_t>(columns_);
  next_2d_ = p_.K < 0;
  // Skip fill until the 12-bit window is not zero. An end-of-line code reads as 1 (eleven zeros
  // and a one) and is consumed if present. At the end of the data look_bits gives kEnd, so the
  // loop stops.
  uint32_t code;
  while ((code = look_bits(12)) == 0) eat_bits(1);
  if (code == 1) eat_bits(12);
  // With K above 0 a tag bit announces how the next row is coded: 1 for one-dimensional, 0 for
  // two-dimensional.
  if (p_.K > 0) {
    next_2d_ = !look_bits(1);
    eat_bits(1);
  }
}

// Peeks at the next n bits without moving. kEnd means that no bit is left; a code cut off by the
// end is read with zeros after it.
uint32_t CcittDecoder::look_bits(int n) const {
  if (pos_ >= total_bits_) return kEnd;
  uint64_t byte = pos_ >> 3;
  uint64_t size = total_bits_ >> 3;
  uint64_t window = 0;  // 40 bits from `byte`, zeros past the end
  if (byte + 5 <= size) {
    const uint8_t* p = data_ + byte;
    window = (uint64_t{p[0]} << 32) | (uint64_t{p[1]} << 24) | (uint64_t{p[2]} << 16) | (uint64_t{p[3]} << 8) | p[4];
  } else {
    for (int i = 0; i < 5; ++i) window = (window << 8) | (byte + i < size ? data_[byte + i] : 0);
  }
  // With pos_ 13 and n 12 the window starts at byte 1, five of its bits are already used, and the
  // shift is 40 - 5 - 12 = 23.
  int shift = 40 - static_cast<int>(pos_ & 7) - n;
  return static_cast<uint32_t>(window >> shift) & ((1u << n) - 1);
}

void CcittDecoder::eat_bits(int n) { pos_ = std::min<uint64_t>(pos_ + static_cast<uint64_t>(n), total_bits_); }

// Tries the code lengths from `start` to `end`, shortest first, and consumes bits only on a match.
// The end of the data counts as found with value 1 and `real` false, so the run decoders get a
// short run while two_dim_code can tell it apart.
CcittDecoder::Found CcittDecoder::find_table_code(int start, int end, const int16_t (*table)[2], size_t table_size,
                                                  uint32_t limit) {
  for (int i = start; i <= end; ++i) {
    uint32_t code = look_bits(i);
    if (code == kEnd) return {true, 1, false};
    // Tables are indexed by the code padded to `end` bits, less `limit`. With `end` 12 and `limit`
    // 64, the 7-bit code 4 becomes 4 << 5 = 128 and index 64; the entry counts if its stored
    // length is 7 too.
    if (i < end) code <<= end - i;
    if (code >= limit && code - limit < table_size) {
      const int16_t* e = table[code - limit];
      if (e[0] == i) {
        eat_bits(i);
        return {true, e[1], true};
      }
    }
  }
  return {false, 0, false};
}

int CcittDecoder::white_code() {
  if (p_.EndOfBlock) {
    uint32_t code = look_bits(12);
    if (code == kEnd) return 1;
    // A value below 32 has seven leading zeros and needs all 12 bits as its index; the others are
    // settled by their first 9 bits.
    const Entry& e = (code >> 5) == 0 ? kWhiteTable1[code] : kWhiteTable2[code >> 3];
    if (e[0] > 0) {
      eat_bits(e[0]);
      return e[1];
    }
  } else {
    Found r = find_table_code(1, 9, reinterpret_cast<const int16_t(*)[2]>(kWhiteTable2.data()), kWhiteTable2.size(), 0);
    if (r.found) return r.value;
    r = find_table_code(11, 12, reinterpret_cast<const int16_t(*)[2]>(kWhiteTable1.data()), kWhiteTable1.size(), 0);
    if (r.found) return r.value;
  }
  // No code matched. Dropping one bit makes sure damaged data gets used up, and 1 is below 64, so
  // the caller's run loop ends.
  eat_bits(1);
  return 1;
}

int CcittDecoder::black_code() {
  if (p_.EndOfBlock) {
    uint32_t code = look_bits(13);
    if (code == kEnd) return 1;
    // The 13-bit value picks the table: below 128 by the whole value, 128 to 511 by its top 12
    // bits less 64 (index 0 to 191), above that by its top 6 bits.
    const Entry& e = (code >> 7) == 0   ? kBlackTable1[code]
                     : (code >> 9) == 0 ? kBlackTable2[(code >> 1) - 64]
                                        : kBlackTable3[code >> 7];
    if (e[0] > 0) {
      eat_bits(e[0]);
      return e[1];
    }
  } else {
    Found r = find_table_code(2, 6, reinterpret_cast<const int16_t(*)[2]>(kBlackTable3.data()), kBlackTable3.size(), 0);
    if (r.found) return r.value;
    r = find_table_code(7, 12, reinterpret_cast<const int16_t(*)[2]>(kBlackTable2.data()), kBlackTable2.size(), 64);
    if (r.found) return r.value;
    r = find_table_code(10, 13, reinterpret_cast<const int16_t(*)[2]>(kBlackTable1.data()), kBlackTable1.size(), 0);
    if (r.found) return r.value;
  }
  eat_bits(1);
  return 1;
}

int CcittDecoder::two_dim_code() {
  if (p_.EndOfBlock) {
    uint32_t code = look_bits(7);
    if (code == kEnd) return kEndCode;
    const Entry& e = kTwoDimTable[code];
    if (e[0] > 0) {
      eat_bits(e[0]);
      return e[1];
    }
  } else {
    Found r = find_table_code(1, 7, reinterpret_cast<const int16_t(*)[2]>(kTwoDimTable.data()), kTwoDimTable.size(), 0);
    if (r.found && r.real) return r.value;
  }
  return kEndCode;
}

bool CcittDecoder::ensure_coding(size_t entries) {
  if (coding_.size() >= entries) return true;
  uint64_t cap = columns_ + 2;
  // Doubling, with a floor of 64 and a ceiling of columns + 2, keeps wide images with few changes
  // cheap: the first 64 entries of both lines cost 512 bytes.
  uint64_t want = std::max<uint64_t>({entries, coding_.size() * 2, 64});
  want = std::min(want, cap);
  if (want < entries) return false;  // positions never need more than columns + 2
  // Both lines grow together; the reference line keeps a few entries of slack.
  uint64_t extra = (want - coding_.size()) * sizeof(uint32_t) * 2;
  // Charged before the vectors grow, so a refusal leaves both lines as they were. The flag tells a
  // shortage from damaged input.
  if (budget_ && !hold_.add(*budget_, extra)) {
    out_of_memory_ = true;
    return false;
  }
  coding_.resize(want, 0);
  ref_.resize(want + kRefSlack, static_cast<uint32_t>(columns_));
  return true;
}

// Extends the line to a1 in the given colour; a position at or before the current one is ignored.
// White 4 then black 3 gives {4, 7}. If a white run of 0 and black 2 follow, the parity is already
// black and the entry grows, giving {4, 9}.
void CcittDecoder::add_pixels(int64_t a1, int black) {
  size_t pos = coding_pos_;
  if (a1 > coding_[pos]) {
    if (a1 > static_cast<int64_t>(columns_)) {
      err_ = true;
      a1 = static_cast<int64_t>(columns_);
    }
    if ((pos & 1) ^ static_cast<size_t>(black)) ++pos;
    coding_[pos] = static_cast<uint32_t>(a1);
  }
  coding_pos_ = pos;
}

void CcittDecoder::add_pixels_neg(int64_t a1, int black) {
  size_t pos = coding_pos_;
  if (a1 > coding_[pos]) {
    if (a1 > static_cast<int64_t>(columns_)) {
      err_ = true;
      a1 = static_cast<int64_t>(columns_);
    }
    if ((pos & 1) ^ static_cast<size_t>(black)) ++pos;
    coding_[pos] = static_cast<uint32_t>(a1);
  } else if (a1 < coding_[pos]) {
    if (a1 < 0) {
      err_ = true;
      a1 = 0;
    }
    while (pos > 0 && a1 < coding_[pos - 1]) --pos;
    // Changes right of a1 have been dropped by now: with {4, 7, 10} and a1 5, pos steps back to 1
    // and the line becomes {4, 5}.
    coding_[pos] = static_cast<uint32_t>(a1);
  }
  coding_pos_ = pos;
}

// The changes of one row into the coding line; false when memory ran out.
bool CcittDecoder::decode_row_changes() {
  const uint32_t columns = static_cast<uint32_t>(columns_);
  // A code can leave the position where it is, as a zero run does, so their number is capped: 6976
  // for 1728 columns.
  const uint64_t max_codes = columns_ * 4 + 64;
  uint64_t codes = 0;
  int black = 0;
  if (next_2d_) {
    size_t i = 0;
    while (i <= coding_pos_ && coding_[i] < columns) ++i;
    // Room is needed before the copy: ref_ takes the i changes plus six closing entries at the
    // right edge.
    if (!ensure_coding(i + 2)) return false;
    std::copy(coding_.begin(), coding_.begin() + static_cast<ptrdiff_t>(i), ref_.begin());
    std::fill(ref_.begin() + static_cast<ptrdiff_t>(i), ref_.begin() + static_cast<ptrdiff_t>(i + 2 + kRefSlack),
              columns);
    coding_[0] = 0;
    coding_pos_ = 0;
    size_t ref_pos = 0;
    // Steps by two so that ref_pos stays on changes of the same colour, up to the first one right
    // of the current position or the edge.
    auto advance_ref = [&] {
      while (ref_[ref_pos] <= coding_[coding_pos_] && ref_[ref_pos] < columns) ref_pos += 2;
    };
    while (coding_[coding_pos_] < columns) {
      // Horizontal mode may add two entries, so indexes up to coding_pos_ + 2 must exist.
      if (!ensure_coding(coding_pos_ + 3)) return false;
      if (++codes > max_codes) {
        add_pixels(columns, 0);
        err_ = true;
        break;
      }
      int code = two_dim_code();
      switch (code) {
        case kPass:
          add_pixels(ref_[ref_pos + 1], black);
          if (ref_[ref_pos + 1] < columns) ref_pos += 2;
          break;
        case kHoriz: {
          // Two runs, the current colour first. Values of 64 and more continue a run: 200 arrives
          // as 192 and 8.
          int64_t run1 = 0, run2 = 0;
          int c;
          if (black) {
            do run1 += c = black_code();
            while (c >= 64);
            do run2 += c = white_code();
            while (c >= 64);
          } else {
            do run1 += c = white_code();
            while (c >= 64);
            do run2 += c = black_code();
            while (c >= 64);
          }
          add_pixels(int64_t{coding_[coding_pos_]} + run1, black);
          if (coding_[coding_pos_] < columns) add_pixels(int64_t{coding_[coding_pos_]} + run2, black ^ 1);
          advance_ref();
          break;
        }
        case kVertR3:
        case kVertR2:
        case kVertR1:
        case kVert0: {
          int offset = code == kVert0 ? 0 : code == kVertR1 ? 1 : code == kVertR2 ? 2 : 3;
          add_pixels(int64_t{ref_[ref_pos]} + offset, black);
          black ^= 1;
          if (coding_[coding_pos_] < columns) {
            // The colour has flipped, so ref_pos takes a single step before advance_ref goes on in
            // twos.
            ++ref_pos;
            advance_ref();
          }
          break;
        }
        case kVertL3:
        case kVertL2:
        case kVertL1: {
          int offset = code == kVertL1 ? 1 : code == kVertL2 ? 2 : 3;
          add_pixels_neg(int64_t{ref_[ref_pos]} - offset, black);
          black ^= 1;
          if (coding_[coding_pos_] < columns) {
            // After a move left, the preceding reference change may again lie ahead. With changes
            // at 10 and 12, going from 12 to 9 makes 10 the next candidate.
            if (ref_pos > 0)
              --ref_pos;
            else
              ++ref_pos;
            advance_ref();
          }
          break;
        }
        default:  // the end of the data, or no mode code
          // The rest of the row is filled white, and eof_ makes the following next_row return
          // false.
          add_pixels(columns, 0);
          eof_ = true;
          break;
      }
    }
  } else {
    coding_[0] = 0;
    coding_pos_ = 0;
    while (coding_[coding_pos_] < columns) {
      if (!ensure_coding(coding_pos_ + 3)) return false;
      if (++codes > max_codes) {
        add_pixels(columns, 0);
        err_ = true;
        break;
      }
      // Runs alternate from white, so a row that begins black opens with a white run of 0.
      int64_t run = 0;
      int c;
      if (black) {
        do run += c = black_code();
        while (c >= 64);
      } else {
        do run += c = white_code();
        while (c >= 64);
      }
      add_pixels(int64_t{coding_[coding_pos_]} + run, black);
      black ^= 1;
    }
  }
  return true;
}

bool CcittDecoder::next_row() {
  // rows_done_ was set along with the last row; turning it into eof_ one call later lets that row
  // be delivered.
  if (rows_done_) eof_ = true;
  if (eof_) return false;
  err_ = false;
  if (!decode_row_changes()) {
    eof_ = true;
    return false;
  }

  bool got_eol = false;
  // Byte-aligned rows that are preceded by EOLs have the fill before the EOL, so that the
  // EOL ends on the byte boundary (T.4's fill bits): the EOL search below skips it. Only
  // rows without EOLs start on the next byte.
  if (p_.EncodedByteAlign && !p_.EndOfLine) pos_ = std::min<uint64_t>((pos_ + 7) & ~uint64_t{7}, total_bits_);
  if (!p_.EndOfBlock && p_.Rows > 0 && row_ == p_.Rows - 1) {
    rows_done_ = true;
  } else {
    uint32_t code = look_bits(12);
    // With EndOfLine the search goes bit by bit to the next end-of-line code. Otherwise just zero
    // fill is skipped, since other bits belong to the next row.
    if (p_.EndOfLine) {
      while (code != kEnd && code != 1) {
        eat_bits(1);
        code = look_bits(12);
      }
    } else {
      while (code == 0) {
        eat_bits(1);
        code = look_bits(12);
      }
    }
    if (code == 1) {
      eat_bits(12);
      got_eol = true;
    } else if (code == kEnd) {
      eof_ = true;
    }
  }

  if (!eof_ && p_.K > 0 && !rows_done_) {
    next_2d_ = !look_bits(1);
    eat_bits(1);
  }

  if (p_.EndOfBlock && got_eol && p_.EncodedByteAlign) {
    // A second end-of-line straight after the first ends the block. For K of 0 or more, four
    // further codes are skipped, six in total.
    if (look_bits(12) == 1) {
      eat_bits(12);
      if (p_.K > 0) eat_bits(1);
      if (p_.K >= 0) {
        for (int i = 0; i < 4; ++i) {
          eat_bits(12);
          if (p_.K > 0) eat_bits(1);
        }
      }
      eof_ = true;
    }
  } else if (err_ && p_.EndOfLine) {
    // Resynchronise at the next EOL; a damaged row that runs into the end is dropped.
    uint32_t code;
    while (true) {
      // Thirteen bits show the end-of-line code and the tag bit after it in one look.
      code = look_bits(13);
      if (code == kEnd) {
        eof_ = true;
        return false;
      }
      if ((code >> 1) == 1) break;
      eat_bits(1);
    }
    eat_bits(12);
    if (p_.K > 0) {
      eat_bits(1);
      next_2d_ = !(code & 1);
    }
  }
  ++row_;
  return true;
}

void CcittDecoder::row_bytes(uint8_t* out, size_t n) const {
  size_t row = static_cast<size_t>((columns_ + 7) / 8);
  size_t m = std::min(n, row);
  std::memset(out, 0, m);
  uint64_t limit = uint64_t{m} * 8;
  uint64_t start = 0;
  for (size_t i = 0; i <= coding_pos_ && start < limit; ++i) {
    uint64_t end = std::min<uint64_t>({coding_[i], columns_, limit});
    if ((i & 1) == 0 && end > start) {
      // White run [start, end): set those bits.
      uint64_t a = start, b = end;
      size_t first = static_cast<size_t>(a >> 3), last = static_cast<size_t>((b - 1) >> 3);
      // A white run from 3 to 13 gives head 0x1F in byte 0 and tail 0xF8 in byte 1; within a
      // single byte both masks apply together.
      uint8_t head = static_cast<uint8_t>(0xFF >> (a & 7));
      uint8_t tail = static_cast<uint8_t>(0xFF << (7 - ((b - 1) & 7)));
      if (first == last) {
        out[first] |= head & tail;
      } else {
        out[first] |= head;
        if (last > first + 1) std::memset(out + first + 1, 0xFF, last - first - 1);
        out[last] |= tail;
      }
    }
    if (end > start) start = end;
  }
  // Runs were painted with white as 1, so the row is inverted when black is to be 1.
  if (p_.BlackIs1)
    for (size_t i = 0; i < m; ++i) out[i] = static_cast<uint8_t>(~out[i]);
  if (n > m) std::memset(out + m, white_byte_, n - m);
}

Result<Bytes> decode_ccitt_rows(ByteView data, const CcittParams& params, uint64_t output_rows, uint64_t row_bytes,
                                MemoryBudget* budget) {
  MemoryBudget local(kDecodeBudgetBytes);
  if (!budget) budget = &local;
  uint64_t total = saturating_mul(output_rows, row_bytes);
  BudgetHold hold;
  if (total > SIZE_MAX || !hold.add(*budget, total)) return fail(kImageTooLarge);
  uint8_t white = params.BlackIs1 ? 0x00 : 0xFF;
  Bytes out(static_cast<size_t>(total), white);
  CcittDecoder decoder(data, params, budget);
  for (uint64_t r = 0; r < output_rows && row_bytes > 0; ++r) {
    // The buffer was filled with white beforehand, so rows after an early end stay white.
    if (!decoder.next_row()) break;
    decoder.row_bytes(out.data() + r * row_bytes, static_cast<size_t>(row_bytes));
  }
  if (decoder.out_of_memory()) return fail(kImageTooLarge);
  return out;
}

Result<Bytes> decode_ccitt(ByteView data, const CcittParams& params, uint64_t output_rows, MemoryBudget* budget) {
  // The same default width as in the constructor; 1728 columns make 216 bytes a row.
  uint64_t columns = params.Columns ? params.Columns : 1728;
  return decode_ccitt_rows(data, params, output_rows, (columns + 7) / 8, budget);
}

Bytes repack_rows(ByteView source, size_t n, size_t m, size_t rows, uint8_t fill) {
  Bytes out(saturating_mul(m, rows) > SIZE_MAX ? 0 : m * rows, fill);
  // Equal widths are one copy, which keeps an incomplete last row; the loop below drops a row that
  // lacks its first k bytes.
  if (n == m) {
    size_t count = std::min(out.size(), source.size());
    if (count) std::memcpy(out.data(), source.data(), count);
    return out;
  }
  size_t k = std::min(n, m);
  for (size_t r = 0; r < rows; ++r) {
    uint64_t at = uint64_t{r} * n;
    // With n 4, m 3 and 11 source bytes, the row at 8 still has its 3 bytes and is copied.
    if (at + k > source.size()) break;
    if (k) std::memcpy(out.data() + r * m, source.data() + at, k);
  }
  return out;
}

}  // namespace tarvik
