/*
 * Decodes a JPEG byte stream into component samples. `decode_jpeg` settles which memory budget
 * applies and calls `decode_once`, which walks the markers, gathers tables, allocates the frame's
 * coefficient blocks and passes each scan to `decode_scan`. That steps through the blocks while
 * `ScanDecoder` turns bits into coefficients; progressive scans return to the same blocks and add
 * to them. After the marker loop, `build_component` makes samples from the blocks. When a scan
 * shows that the height in the frame header is wrong, `decode_once` starts over with the new
 * height, at most once.
 */
#include "jpeg_decode/jpeg_decode.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>

#include "jpeg_decode/jpeg_internal.h"

namespace tarvik {

using namespace jpeg_detail;

namespace {

// A frame's coefficient buffers together hold at most this many values.
constexpr uint64_t kMaxCoefficientValues = 268435456;
// Codes of up to 9 bits are found with one read from a table of 512 entries. Longer ones, up to 16
// bits, continue in the tree.
constexpr int kLookupBits = 9;

// Digits come out lowest first and go in at the front. The loop body runs before the test, so 0
// gives "0" and not an empty string.
std::string hex_lower(uint32_t v) {
  static const char* digits = "0123456789abcdef";
  std::string s;
  do {
    s.insert(s.begin(), digits[v & 15]);
    v >>= 4;
  } while (v);
  return s;
}

// ---- Huffman tables ----------------------------------------------------------

// The code tree as the segment builds it, with a lookup by the next few bits in front.
struct HuffmanTable {
  // Empty marks a bit path that belongs to no code; meeting it while decoding is an error in the
  // data.
  enum Kind : uint8_t { Empty = 0, Leaf = 1, Inner = 2 };
  struct Node {
    int32_t child[2] = {-1, -1};  // -1: an Empty node
    Kind kind = Empty;
    uint8_t value = 0;
  };
  // What the next kLookupBits bits lead to. For a code whose extra bits fit in the same
  // look-ahead (a coefficient of `size` bits after it), `fast_length` is the length of
  // both and `fast_value` the extended coefficient; `fast_run` its AC zero run.
  struct Lookup {
    Kind kind = Empty;  // Empty: no code; Leaf: a value; Inner: go on bit by bit
    uint8_t length = 0;
    uint8_t value = 0;
    // 0 means the shortcut does not apply and the symbol has to be taken through `length` and
    // `value`.
    uint8_t fast_length = 0;
    uint8_t fast_run = 0;
    // Code and extra bits share 9 bits and a code has at least one, so at most 8 extra bits remain
    // and the value lies within -255..255.
    int16_t fast_value = 0;
    // Set for Inner entries: the node from which decoding goes on once 9 bits are used up.
    int32_t node = 0;
  };
  // The root is node 0 and exists from the start. Children are indices and not pointers, because
  // growing the vector moves its nodes.
  std::vector<Node> nodes{Node{}};
  std::vector<Lookup> lookup;

  // Follows the code from its highest bit down and creates the nodes that are missing. Only the
  // low `length` bits of the code are looked at.
  void insert(uint32_t code, int length, uint8_t value) {
    int32_t n = 0;
    for (int i = length - 1; i >= 0; --i) {
      // A leaf that lies on the way becomes an inner node and loses its value, so counts that
      // describe too many codes still build a tree.
      if (nodes[n].kind != Inner) nodes[n] = Node{{-1, -1}, Inner, 0};
      int bit = static_cast<int>((code >> i) & 1);
      if (nodes[n].child[bit] < 0) {
        // The size before the push is the index the new node will get, so these two lines must
        // keep their order.
        nodes[n].child[bit] = static_cast<int32_t>(nodes.size());
        nodes.push_back(Node{});
      }
      n = nodes[n].child[bit];
    }
    nodes[n] = Node{{-1, -1}, Leaf, value};
  }

  // Walks the tree to the look-ahead depth (iteratively) and fills every entry below
  // each node reached.
  void build_lookup(bool is_ac) {
    // All entries start as Empty, so bit patterns that lead to no code need no further write.
    lookup.assign(size_t{1} << kLookupBits, Lookup{});
    struct Item {
      int32_t node;
      uint32_t prefix;
      int depth;
    };
    std::vector<Item> stack{{0, 0, 0}};
    while (!stack.empty()) {
      Item it = stack.back();
      stack.pop_back();
      const Node* nd = it.node < 0 ? nullptr : &nodes[static_cast<size_t>(it.node)];
      // A node at depth d owns all entries that begin with its bits. For the code 101, `first` is
      // 5 << 6 = 320 and `span` is 64, so entries 320 to 383 lead to it.
      uint32_t first = it.prefix << (kLookupBits - it.depth);
      uint32_t span = 1u << (kLookupBits - it.depth);
      if (nd && nd->kind == Inner && it.depth < kLookupBits) {
        stack.push_back({nd->child[1], (it.prefix << 1) | 1, it.depth + 1});
        stack.push_back({nd->child[0], it.prefix << 1, it.depth + 1});
        continue;
      }
      for (uint32_t i = 0; i < span; ++i) {
        Lookup& e = lookup[first + i];
        if (!nd || nd->kind == Empty) continue;  // Empty entries already
        // Inner nodes above the look-ahead depth were split earlier, so this one is at depth 9 and
        // owns a single entry.
        if (nd->kind == Inner) {
          e = Lookup{Inner, static_cast<uint8_t>(it.depth), 0, 0, 0, 0, it.node};
          continue;
        }
        e = Lookup{Leaf, static_cast<uint8_t>(it.depth), nd->value, 0, 0, 0, 0};
        // A DC value is itself the number of extra bits. An AC value holds that number in its low
        // four bits and the count of zeros before the coefficient in its high four.
        int size = is_ac ? (nd->value & 15) : nd->value;
        if (is_ac && size == 0) continue;  // end of band or a run of 16: the slow way
        // The extra bits must lie wholly inside the 9 bits looked at. This also keeps the shifts
        // below in range for large DC values.
        if (it.depth + size > kLookupBits) continue;
        // For a 3-bit code with size 2 and the look-ahead 101 01 0000, the shift is 9 - 3 - 2 = 4
        // and `extra` is 1. That is below 2, so the coefficient is 1 - 4 + 1 = -2, the same result
        // `receive_extend` gives.
        uint32_t extra = size ? ((first + i) >> (kLookupBits - it.depth - size)) & ((1u << size) - 1) : 0;
        int32_t v = size == 0                    ? 0
                    : extra < (1u << (size - 1)) ? static_cast<int32_t>(extra) - (1 << size) + 1
                                                 : static_cast<int32_t>(extra);
        // A DC size of 0 still gets a length above 0, since codes have at least one bit. That is
        // how it differs from an entry without the shortcut.
        e.fast_length = static_cast<uint8_t>(it.depth + size);
        e.fast_run = static_cast<uint8_t>(is_ac ? nd->value >> 4 : 0);
        e.fast_value = static_cast<int16_t>(v);
      }
    }
  }
};

// Codes are handed out in rising order and doubled when the length grows by one. With no code of
// length 1, one of length 2 and five of length 3, they are 00, then 010 to 110. `values` lists the
// symbols in the same order; codes beyond its end get symbol 0.
HuffmanTable build_huffman(const uint8_t counts[16], const uint8_t* values, size_t value_count, bool is_ac) {
  HuffmanTable t;
  uint32_t code = 0;
  size_t k = 0;
  for (int length = 1; length <= 16; ++length) {
    for (uint32_t j = 0; j < counts[length - 1]; ++j) {
      t.insert(code, length, k < value_count ? values[k] : 0);
      ++k;
      ++code;
    }
    code <<= 1;
  }
  // Must come last, because the lookup is a copy of what the finished tree says.
  t.build_lookup(is_ac);
  return t;
}

// ---- markers -----------------------------------------------------------------

struct Marker {
  uint32_t marker;
  size_t offset;
  bool invalid;  // found after bytes that were no marker
};

// The range leaves out FF 00, which is a data byte of FF, and FF FF, which is padding.
bool is_marker(uint32_t m) { return m >= 0xFFC0 && m <= 0xFFFE; }

// A marker exactly at `current` is returned as valid. Otherwise the search runs byte by byte from
// the smaller of `start` and `current`, and what it finds is flagged invalid, which tells the
// caller that it had to skip bytes. The last byte alone cannot be a marker, so the search ends
// before it.
std::optional<Marker> find_next_marker(ByteView data, int64_t current, int64_t start) {
  int64_t last = static_cast<int64_t>(data.size()) - 1;
  if (current >= last) return std::nullopt;
  // Bytes outside the data read as 0, which cannot form a marker, so the callers may pass
  // positions that are negative or past the end.
  auto pair = [&](int64_t i) -> uint32_t {
    if (i < 0) return 0;
    uint32_t hi = static_cast<size_t>(i) < data.size() ? data[static_cast<size_t>(i)] : 0;
    uint32_t lo = static_cast<size_t>(i) + 1 < data.size() ? data[static_cast<size_t>(i) + 1] : 0;
    return (hi << 8) | lo;
  };
  if (current >= 0 && is_marker(pair(current))) return Marker{pair(current), static_cast<size_t>(current), false};
  int64_t p = std::max<int64_t>(std::min(start, current), 0);
  while (!is_marker(pair(p))) {
    if (++p >= last) return std::nullopt;
  }
  return Marker{pair(p), static_cast<size_t>(p), true};
}

// ---- the frame ---------------------------------------------------------------

struct Frame {
  bool extended = false, progressive = false;
  uint8_t precision = 0;
  uint32_t scan_lines = 0, samples_per_line = 0;
  std::vector<FrameComponent> components;
  uint32_t max_h = 0, max_v = 0;
  uint64_t mcus_per_line = 0, mcus_per_column = 0;
  // Maps a component id, which can be any byte, to its place in `components`; -1 means the frame
  // has no such id. If an id occurs twice, the later component takes the entry.
  int16_t component_index[256];
};

// `b` must not be 0; the frame code refuses sampling maxima of 0 before it calls this with them.
uint64_t ceil_div(uint64_t a, uint64_t b) { return (a + b - 1) / b; }

// ---- scan decoding -----------------------------------------------------------

enum Mode { kBaseline = 0, kDcFirst, kDcRefine, kAcFirst, kAcRefine };

// The bit reader and the run state of one scan; a new one is made for each scan, so none of this
// carries over. What must last longer, the coefficients and the DC prediction, is kept in
// `FrameComponent`. The bits of `acc` below the top `nbits` are 0, which `fill` relies on when it
// ORs new bytes in.
struct ScanDecoder {
  const uint8_t* data;
  size_t len;
  size_t pos;
  // Bits not yet used, most significant first; `stuffed` has one bit per byte loaded
  // (the newest lowest), set when the byte came from an FF 00 pair.
  uint64_t acc = 0;
  int nbits = 0;
  uint32_t stuffed = 0;

  // True only in the first scan of a run that is not a retry. It allows `fail_unit` to ask for a
  // new run with another height.
  bool parse_dnl = false;
  uint32_t scan_lines = 0;
  uint8_t precision = 0;
  // Row of the block being decoded, kept so that `fail_unit` can tell how many lines the data
  // really covered.
  uint64_t block_row = 0;

  // Blocks still covered by an end-of-band run.
  uint32_t eobrun = 0;
  // Step of the AC refinement. 0 reads the next symbol, 1 passes sixteen zeros, 2 passes the zeros
  // before a new coefficient, 3 puts that coefficient down, and 4 only corrects existing ones
  // until the end-of-band run is over.
  int ac_state = 0;
  int32_t ac_next = 0;
  int spectral_start = 0, spectral_end = 63;
  int al = 0;

  JpegError error;

  // Loads whole bytes until more than 56 bits are held, or stops earlier at a marker or the end of
  // the data. It reports nothing, so a caller has to check `nbits` afterwards. `pos` runs ahead of
  // the bits used; `logical_position` works out the real place.
  void fill() {
    // Eight bytes at once while none of them is 0xFF (no stuffing, no marker).
    if (nbits <= 56 && len - pos >= 8 && pos <= len) {
      const uint8_t* p = data + pos;
      uint64_t w = (uint64_t{p[0]} << 56) | (uint64_t{p[1]} << 48) | (uint64_t{p[2]} << 40) | (uint64_t{p[3]} << 32) |
                   (uint64_t{p[4]} << 24) | (uint64_t{p[5]} << 16) | (uint64_t{p[6]} << 8) | p[7];
      uint64_t x = ~w;
      // The inverted word has a zero byte where the data has FF, and this test is nonzero when
      // such a byte exists. Those words are left to the loop below, which knows stuffing and
      // markers.
      if (((x - 0x0101010101010101ull) & ~x & 0x8080808080808080ull) == 0) {
        // Only whole bytes that fit are taken: with 20 bits held, 44 are free and `k` is 5.
        int k = (64 - nbits) >> 3;
        // The bytes that do not fit are masked off. Left in, they would mix with the bytes loaded
        // next time. Taking all 8 is a separate case because shifting a 64-bit value by 64 is
        // undefined.
        uint64_t taken = k == 8 ? w : w & ~(~uint64_t{0} >> (8 * k));
        acc |= taken >> nbits;
        pos += static_cast<size_t>(k);
        nbits += 8 * k;
        stuffed = k >= 32 ? 0 : stuffed << k;
        return;
      }
    }
    while (nbits <= 56) {
      if (pos >= len) return;
      uint8_t b = data[pos];
      if (b != 0xFF) {
        ++pos;
        stuffed <<= 1;
      } else if (pos + 1 >= len) {
        ++pos;  // a last 0xFF byte is used as it is
        stuffed <<= 1;
      } else if (data[pos + 1] == 0) {
        // The pair counts as one data byte but two bytes of input, and the set bit records that
        // for `logical_position`.
        pos += 2;
        stuffed = (stuffed << 1) | 1;
      } else {
        return;  // a marker: the slow path decides
      }
      acc |= uint64_t{b} << (56 - nbits);
      nbits += 8;
    }
  }

  // The position as if bytes were read one at a time when a bit was needed.
  size_t logical_position() const {
    // Gives back the whole bytes still unread, plus one more for each of them that came from an FF
    // 00 pair. With 19 bits left, two bytes are unread; if one was stuffed, the position is `pos`
    // - 3.
    int unread = nbits / 8;
    uint32_t mask = unread >= 32 ? 0xFFFFFFFFu : ((1u << unread) - 1);
    return pos - static_cast<size_t>(unread) - static_cast<size_t>(__builtin_popcount(stuffed & mask));
  }
  void reset_bits() {
    // Has to run before the fields are cleared, as the position is worked out from `nbits` and
    // `stuffed`. The bits left of a partly used byte are dropped, which puts the reader on a byte
    // boundary.
    pos = logical_position();
    acc = 0;
    nbits = 0;
    stuffed = 0;
  }

  // A byte was needed and none could be loaded: the end of the data or a marker.
  bool fail_unit() {
    // Called with no bits left, so `pos` is the true position. It returns false in each case and
    // leaves the reason in `error`. The byte after FF exists, because `fill` uses up an FF that
    // stands last in the data.
    if (pos >= len) {
      error = JpegError::text("unexpected end of JPEG data");
      return false;
    }
    size_t ff = pos;
    uint8_t c = data[pos + 1];
    pos += 2;
    auto at = [&](size_t i) -> uint32_t { return i < len ? data[i] : 0; };
    if (c == 0xDC && parse_dnl) {
      // The line count follows the marker and the two length bytes. A count that is new and not 0
      // stops the scan, so that `decode_once` can start again with it; blocks laid out for the old
      // height would not fit.
      uint32_t count = (at(ff + 4) << 8) | at(ff + 5);
      pos = ff + 6;
      if (count != 0 && count != scan_lines) {
        error = JpegError{JpegError::Kind::DnlMarker, static_cast<uint16_t>(count), {}};
        return false;
      }
    } else if (c == 0xD9) {
      if (parse_dnl) {
        // An early end of image may mean that the header claims too many lines. With 1000 lines
        // claimed and block row 25 reached, 200 lines are covered; 1000 / 200 + 0.5 is 5 as a
        // whole number, so the decode is repeated with 200. At block row 28 the quotient gives 4
        // and the claimed height stays.
        uint64_t e = block_row * 8;
        if (precision == 8 && e > 0 &&
            static_cast<uint64_t>(static_cast<double>(scan_lines) / static_cast<double>(e) + 0.5) >= 5) {
          error = JpegError{JpegError::Kind::DnlMarker, static_cast<uint16_t>(std::min<uint64_t>(e, 65535)), {}};
          return false;
        }
      }
      // Reported as an error to unwind the block decoder, but `decode_scan` turns it into a normal
      // end that keeps the blocks decoded so far.
      error = JpegError{JpegError::Kind::EoiMarker, 0, {}};
      return false;
    }
    error = JpegError::text("unexpected marker " + hex_lower(0xFF00u + c));
    return false;
  }

  bool read_bit(uint32_t& bit) {
    if (nbits == 0) {
      fill();
      if (nbits == 0) return fail_unit();
    }
    bit = static_cast<uint32_t>(acc >> 63);
    acc <<= 1;
    --nbits;
    return true;
  }

  // n bits, most significant first, wrapping at 32 bits as the reference arithmetic does.
  bool receive(int n, uint32_t& v) {
    // When the accumulator cannot hold or supply all n bits, the loop below takes them one at a
    // time, so an error is raised exactly at the first missing bit. The count can be as large as a
    // table's symbol, which is why more than 32 is handled.
    if (nbits < n) fill();
    if (n <= nbits && n <= 32) {
      // Zero bits are a separate case, since the shift would then be by 64.
      v = n == 0 ? 0 : static_cast<uint32_t>(acc >> (64 - n));
      acc = n == 64 ? 0 : acc << n;
      nbits -= n;
      return true;
    }
    uint32_t r = 0;
    for (int i = 0; i < n; ++i) {
      uint32_t bit = 0;
      if (!read_bit(bit)) return false;
      r = (r << 1) | bit;
    }
    v = r;
    return true;
  }

  // Reads n bits and maps the lower half of their range to negative numbers. For n = 3, the bits
  // 101 give 5, and 010 give 2 - 8 + 1 = -5.
  bool receive_extend(int n, int32_t& out) {
    if (n >= 1 && n <= 16) {
      if (nbits < n) fill();
      if (nbits >= n) {
        int32_t v = static_cast<int32_t>(acc >> (64 - n));
        acc <<= n;
        nbits -= n;
        out = v < (1 << (n - 1)) ? v - (1 << n) + 1 : v;
        return true;
      }
    }
    return receive_extend_slow(n, out);
  }

  // Takes over when the bits at hand do not suffice or n lies outside 1..16, which a damaged DC
  // table can cause. It is kept out of line so that the common path stays small.
  __attribute__((noinline)) bool receive_extend_slow(int n, int32_t& out) {
    if (n == 1) {
      uint32_t bit = 0;
      if (!read_bit(bit)) return false;
      out = bit ? 1 : -1;
      return true;
    }
    uint32_t v = 0;
    if (!receive(n, v)) return false;
    int32_t sv = static_cast<int32_t>(v);
    // Shift counts taken modulo 32, as the 32-bit reference arithmetic does.
    int32_t half = static_cast<int32_t>(1u << ((n - 1) & 31));
    if (sv >= half) {
      out = sv;
      return true;
    }
    // Computed without sign, so that wrapping is well defined; for ordinary n it equals the
    // formula of the fast path.
    out = static_cast<int32_t>(v + (0xFFFFFFFFu << (n & 31)) + 1u);
    return true;
  }

  // The lookup is used only with 9 real bits at hand. Near the end of the data, the zero bits
  // below `nbits` could otherwise be taken for part of a code.
  bool decode_huffman(const HuffmanTable* t, uint32_t& value) {
    if (nbits < kLookupBits) fill();
    if (t && nbits >= kLookupBits) {
      const HuffmanTable::Lookup& e = t->lookup[static_cast<size_t>(acc >> (64 - kLookupBits))];
      if (e.kind == HuffmanTable::Leaf) {
        acc <<= e.length;
        nbits -= e.length;
        value = e.value;
        return true;
      }
    }
    return decode_huffman_slow(t, value);
  }

  __attribute__((noinline)) bool decode_huffman_slow(const HuffmanTable* t, uint32_t& value) {
    // Covers both a table the file did not define and one defined without codes.
    if (!t || t->nodes[0].kind == HuffmanTable::Empty) {
      error = JpegError::text("invalid huffman sequence");
      return false;
    }
    int32_t n = 0;
    // The caller has already ruled out a leaf, so the code is longer than 9 bits. Those bits are
    // used up together and the walk resumes at the node they lead to. With fewer bits the walk
    // starts at the root.
    if (nbits >= kLookupBits) {
      const HuffmanTable::Lookup& e = t->lookup[static_cast<size_t>(acc >> (64 - kLookupBits))];
      if (e.kind == HuffmanTable::Empty) {
        error = JpegError::text("invalid huffman sequence");
        return false;
      }
      acc <<= kLookupBits;
      nbits -= kLookupBits;
      n = e.node;
    }
    while (true) {
      // A negative index is a child that was not created, which is the same as an Empty node.
      if (n < 0 || t->nodes[n].kind == HuffmanTable::Empty) {
        error = JpegError::text("invalid huffman sequence");
        return false;
      }
      if (t->nodes[n].kind == HuffmanTable::Leaf) {
        value = t->nodes[n].value;
        return true;
      }
      uint32_t bit = 0;
      if (!read_bit(bit)) return false;
      n = t->nodes[n].child[bit];
    }
  }

  // Decodes one block's share of the current scan. `offset` counts coefficients from the start of
  // the component's buffer. On false, `error` is set and the block may be partly written.
  bool decode_block(FrameComponent& c, const HuffmanTable* dc, const HuffmanTable* ac, uint64_t offset, int mode) {
    // One test covers all 64 values of the block, so the loops below need only keep their index
    // under 64.
    if (offset + 64 > c.blocks.size()) {
      error = JpegError::text("block offset out of range");
      return false;
    }
    int16_t* block = c.blocks.data() + offset;
    switch (mode) {
      case kBaseline: {
        int32_t diff = 0;
        if (nbits < 16) fill();
        // The fast entry holds the size code and the difference together, so both are used up in
        // one step.
        const HuffmanTable::Lookup* f = dc && nbits >= kLookupBits ? &dc->lookup[acc >> (64 - kLookupBits)] : nullptr;
        if (f && f->fast_length) {
          acc <<= f->fast_length;
          nbits -= f->fast_length;
          diff = f->fast_value;
        } else {
          uint32_t t = 0;
          if (!decode_huffman(dc, t)) return false;
          if (t != 0 && !receive_extend(static_cast<int>(t), diff)) return false;
        }
        // The stream holds differences from the previous block of the component. The sum is
        // unsigned so that wrapping on bad data is defined, and its low 16 bits are stored.
        c.pred += static_cast<uint32_t>(diff);
        block[0] = static_cast<int16_t>(c.pred);
        int k = 1;
        while (k < 64) {
          if (nbits < 16) fill();
          if (ac && nbits >= kLookupBits) {
            const HuffmanTable::Lookup& e = ac->lookup[acc >> (64 - kLookupBits)];
            if (e.fast_length) {
              int nk = k + e.fast_run;
              // Only the code is used up here and not its extra bits, which matches the slow path
              // below: it leaves the loop before it calls `receive_extend`.
              if (nk >= 64) {  // the run passes the block: its code alone ends it
                acc <<= e.length;
                nbits -= e.length;
                break;
              }
              acc <<= e.fast_length;
              nbits -= e.fast_length;
              block[kStoredZigZag[nk]] = e.fast_value;
              k = nk + 1;
              continue;
            }
          }
          uint32_t rs = 0;
          if (!decode_huffman(ac, rs)) return false;
          int s = static_cast<int>(rs & 15), r = static_cast<int>(rs >> 4);
          // A size of 0 with a run under 15 ends the block and leaves the rest at 0. A run of 15
          // stands for sixteen zeros, after which the block goes on.
          if (s == 0) {
            if (r < 15) break;
            k += 16;
            continue;
          }
          k += r;
          if (k >= 64) break;
          int32_t v;
          if (!receive_extend(s, v)) return false;
          block[kStoredZigZag[k]] = static_cast<int16_t>(v);
          ++k;
        }
        return true;
      }
      case kDcFirst: {
        uint32_t t = 0;
        if (!decode_huffman(dc, t)) return false;
        int32_t diff = 0;
        if (t != 0 && !receive_extend(static_cast<int>(t), diff)) return false;
        // The first DC scan holds the value without its low `al` bits, so the difference is moved
        // up by that much. Refining scans fill the gap.
        c.pred += static_cast<uint32_t>(diff) << al;
        block[0] = static_cast<int16_t>(c.pred);
        return true;
      }
      case kDcRefine: {
        // A refining DC scan is one plain bit per block, with neither a Huffman code nor a
        // prediction.
        uint32_t bit = 0;
        if (!read_bit(bit)) return false;
        block[0] = static_cast<int16_t>(static_cast<uint16_t>(block[0]) | (bit << al));
        return true;
      }
      case kAcFirst: {
        // This block lies inside a run announced by an earlier one and has no bits of its own.
        if (eobrun > 0) {
          --eobrun;
          return true;
        }
        int k = spectral_start;
        while (k <= spectral_end) {
          uint32_t rs = 0;
          if (!decode_huffman(ac, rs)) return false;
          int s = static_cast<int>(rs & 15), r = static_cast<int>(rs >> 4);
          if (s == 0) {
            if (r < 15) {
              uint32_t v = 0;
              if (!receive(r, v)) return false;
              // The run counts this block, which ends here, hence the - 1. With r = 3 and extra
              // bits 5, the run is 13 blocks long and 12 remain.
              eobrun = v + (1u << r) - 1;
              break;
            }
            k += 16;
            continue;
          }
          k += r;
          if (k >= 64) break;
          int32_t v;
          if (!receive_extend(s, v)) return false;
          // Multiplied as unsigned, so a negative coefficient scales without a signed shift.
          block[kStoredZigZag[k]] = static_cast<int16_t>(static_cast<uint32_t>(v) * (1u << al));
          ++k;
        }
        return true;
      }
      // Walks the band while mixing two kinds of data: coefficients that are already nonzero each
      // take one correction bit as they are passed, and those still 0 are counted off against the
      // run or receive the new value. `ac_state` says which step is due.
      default: {  // kAcRefine
        int k = spectral_start;
        int e = std::min(spectral_end, 63);
        int r = 0;
        while (k <= e) {
          int16_t& coef = block[kStoredZigZag[k]];
          // A correction bit moves a coefficient away from 0. With `al` 1, a set bit turns 4 into
          // 6 and -4 into -6.
          int sign = coef < 0 ? -1 : 1;
          switch (ac_state) {
            case 0: {
              uint32_t rs = 0;
              if (!decode_huffman(ac, rs)) return false;
              int s = static_cast<int>(rs & 15);
              r = static_cast<int>(rs >> 4);
              if (s == 0) {
                if (r < 15) {
                  uint32_t v = 0;
                  if (!receive(r, v)) return false;
                  // Unlike in `kAcFirst`, this block stays in the count, because its remaining
                  // nonzero coefficients still need correction bits. It is taken off after the
                  // loop.
                  eobrun = v + (1u << r);
                  ac_state = 4;
                } else {
                  r = 16;
                  ac_state = 1;
                }
              } else {
                // A new coefficient in a refining scan has a magnitude of one bit, so its size can
                // only be 1.
                if (s != 1) {
                  error = JpegError::text("invalid ACn encoding");
                  return false;
                }
                // The sign bit comes right after the symbol, before the correction bits of the
                // run, so it is read now and kept in `ac_next` until the place is found.
                if (!receive_extend(s, ac_next)) return false;
                ac_state = r ? 2 : 3;
              }
              continue;  // the same coefficient again, in the new state
            }
            case 1:
            case 2:
              if (coef) {
                uint32_t bit = 0;
                if (!read_bit(bit)) return false;
                coef = static_cast<int16_t>(coef + sign * static_cast<int32_t>(bit << al));
              } else if (--r == 0) {
                // Only coefficients that are 0 use up the run. When it is done, state 2 goes on to
                // place the waiting value and state 1 reads a new symbol.
                ac_state = ac_state == 2 ? 3 : 0;
              }
              break;
            case 3:
              if (coef) {
                uint32_t bit = 0;
                if (!read_bit(bit)) return false;
                coef = static_cast<int16_t>(coef + sign * static_cast<int32_t>(bit << al));
              } else {
                // The first zero after the run takes the new value, raised to the bit position of
                // this scan.
                coef = static_cast<int16_t>(static_cast<uint32_t>(ac_next) << al);
                ac_state = 0;
              }
              break;
            default:  // 4
              if (coef) {
                uint32_t bit = 0;
                if (!read_bit(bit)) return false;
                coef = static_cast<int16_t>(coef + sign * static_cast<int32_t>(bit << al));
              }
              break;
          }
          ++k;
        }
        // This block has used one step of the end-of-band run. When none is left, the next block
        // starts with a symbol again.
        if (ac_state == 4) {
          if (eobrun > 0) --eobrun;
          if (eobrun == 0) ac_state = 0;
        }
        return true;
      }
    }
  }
};

// Borrowed pointers, valid for one scan. A table may be null if the file has not defined it; that
// fails only when a code is actually read from it.
struct ScanComponent {
  FrameComponent* c;
  const HuffmanTable* dc;
  const HuffmanTable* ac;
};

// Eoi means the image ended inside the scan: decoding stops, but the frame is kept. Failed leaves
// the reason in the decoder's `error`.
enum class ScanEnd { Ok, Eoi, Failed };

// Decodes one scan from `pos`; on return `pos` is where the marker loop goes on.
ScanEnd decode_scan(ScanDecoder& s, Frame& frame, std::vector<ScanComponent>& comps, uint32_t restart, int mode) {
  // A scan of one component covers just the blocks that component needs. An interleaved scan
  // counts whole MCUs, which include padding blocks at the right and bottom edges.
  uint64_t mcu_expected;
  if (comps.size() == 1) {
    const FrameComponent& c = *comps[0].c;
    mcu_expected = uint64_t{c.blocks_per_line} * c.blocks_per_column;
  } else {
    mcu_expected = frame.mcus_per_line * frame.mcus_per_column;
  }
  uint64_t mcu = 0;
  while (mcu <= mcu_expected) {
    uint64_t count = restart ? std::min<uint64_t>(restart, mcu_expected - mcu) : mcu_expected;
    if (count > 0) {
      // Each restart interval begins without a DC prediction and without an open end-of-band run,
      // so one interval does not depend on the one before.
      for (ScanComponent& sc : comps) sc.c->pred = 0;
      s.eobrun = 0;
      if (comps.size() == 1) {
        ScanComponent& sc = comps[0];
        FrameComponent& c = *sc.c;
        uint64_t bpl = c.blocks_per_line ? c.blocks_per_line : 1;
        for (uint64_t n = 0; n < count; ++n) {
          // Blocks an end-of-band run covers read nothing: skip them at once.
          if (mode == kAcFirst && s.eobrun > 0 && mcu < mcu_expected) {
            uint64_t skip = std::min<uint64_t>({s.eobrun, count - n, mcu_expected - mcu});
            s.eobrun -= static_cast<uint32_t>(skip);
            mcu += skip;
            // One less than the blocks skipped, since the loop adds the last one itself.
            n += skip - 1;
            continue;
          }
          uint64_t row = mcu / bpl, col = mcu % bpl;
          s.block_row = row;
          // The row stride is `blocks_per_line` + 1, the same as in the interleaved branch, so
          // scans of either kind find a given block in the same place.
          uint64_t offset = 64 * ((uint64_t{c.blocks_per_line} + 1) * row + col);
          if (!s.decode_block(c, sc.dc, sc.ac, offset, mode))
            return s.error.kind == JpegError::Kind::EoiMarker ? ScanEnd::Eoi : ScanEnd::Failed;
          ++mcu;
        }
      } else {
        for (uint64_t n = 0; n < count; ++n) {
          uint64_t mcu_row = mcu / frame.mcus_per_line, mcu_col = mcu % frame.mcus_per_line;
          for (ScanComponent& sc : comps) {
            FrameComponent& c = *sc.c;
            // A component with a zero sampling factor has no blocks in an MCU.
            if (c.h == 0 || c.v == 0) continue;
            for (uint32_t j = 0; j < c.v; ++j) {
              for (uint32_t k = 0; k < c.h; ++k) {
                // With `v` 2, MCU row 3 covers block rows 6 and 7. The blocks must be visited row
                // by row in this order, as the bits are stored that way.
                uint64_t row = uint64_t{c.v} * mcu_row + j;
                uint64_t col = uint64_t{c.h} * mcu_col + k;
                s.block_row = row;
                uint64_t offset = 64 * ((uint64_t{c.blocks_per_line} + 1) * row + col);
                if (!s.decode_block(c, sc.dc, sc.ac, offset, mode))
                  return s.error.kind == JpegError::Kind::EoiMarker ? ScanEnd::Eoi : ScanEnd::Failed;
              }
            }
          }
          ++mcu;
        }
      }
    }
    // Puts the position back on the first byte not used, which the marker search needs because the
    // reader loads ahead.
    s.reset_bits();
    auto m = find_next_marker(ByteView(s.data, s.len), static_cast<int64_t>(s.pos), static_cast<int64_t>(s.pos));
    if (!m) break;
    if (m->invalid) s.pos = m->offset;
    if (m->marker >= 0xFFD0 && m->marker <= 0xFFD7) {
      // Steps over the restart marker. A marker of another kind stays unread, so that the loop in
      // `decode_once` finds it at `pos`.
      s.pos += 2;
      if (mcu > mcu_expected) break;
    } else {
      break;
    }
  }
  return ScanEnd::Ok;
}

// Runs the whole decode once. With `retry` set, a nonzero `retry_scan_lines` replaces the height
// of the frame header, and no further restart is possible because both places that call this
// function again ask for `retry` to be false.
Result<JpegImage, JpegError> decode_once(ByteView data, const JpegOptions& options, bool retry,
                                         uint16_t retry_scan_lines, MemoryBudget& budget) {
  const size_t len = data.size();
  if (len < 2 || data[0] != 0xFF || data[1] != 0xD8) return fail(JpegError::text("SOI not found"));
  // Reads past the end give 0, so a header cut short is seen as zeros; the places that need
  // another default or an error check the length themselves.
  auto u8 = [&](uint64_t i) -> uint32_t { return i < len ? data[static_cast<size_t>(i)] : 0; };
  auto u16 = [&](uint64_t i) -> uint32_t { return (u8(i) << 8) | u8(i + 1); };

  // A later definition replaces the earlier one in its slot. The slots are looked up after the
  // marker loop, so a component gets the last table defined for its id.
  std::optional<QuantTable> quant[16];
  std::unique_ptr<HuffmanTable> dc_tables[16], ac_tables[16];
  uint32_t restart = 0;
  bool adobe = false;
  uint8_t adobe_transform = 0;
  std::optional<Frame> frame;
  bool first_scan = true;
  int64_t last_resync = -1;

  // At the top of the loop `marker` has been read and `pos` is just behind it, at the length field
  // for segments that have one. Each branch must leave `pos` at the next marker.
  uint64_t pos = 4;
  uint32_t marker = len == 2 ? 0 : u16(2);
  while (marker != 0xFFD9) {
    bool stop = false;
    if ((marker >= 0xFFE0 && marker <= 0xFFEF) || marker == 0xFFFE) {
      uint32_t length = u16(pos);
      uint64_t start = pos + 2;
      // The length counts its own two bytes. A value of 2 or less is treated as an empty segment,
      // so `end` does not go back before `start`.
      uint64_t end = start + (length > 2 ? length - 2 : 0);
      auto m = find_next_marker(data, static_cast<int64_t>(end), static_cast<int64_t>(start));
      // When no marker stands at the declared end, the length is taken to be wrong and the segment
      // stops at the first marker found from its start on.
      if (m && m->invalid) end = m->offset;
      end = std::min<uint64_t>(end, len);
      start = std::min(start, end);
      if (marker == 0xFFEE && end - start >= 12 && std::memcmp(data.data() + start, "Adobe", 5) == 0) {
        adobe = true;
        adobe_transform = data[static_cast<size_t>(start + 11)];
      }
      pos = end;
    } else if (marker == 0xFFDB) {
      uint64_t end = pos + u16(pos);
      uint64_t p = pos + 2;
      // One segment may hold several tables, each with its own leading byte: the high four bits
      // give the entry width and the low four the slot.
      while (p < end) {
        if (p >= len) return fail(JpegError::text("DQT truncated"));
        uint32_t spec = u8(p++);
        QuantTable t{};
        if ((spec >> 4) == 0) {
          // Entries arrive in zigzag order and are stored by their place in the block.
          for (int j = 0; j < 64; ++j) t[kZigZag[j]] = static_cast<uint16_t>(u8(p++));
        } else if ((spec >> 4) == 1) {
          for (int j = 0; j < 64; ++j) {
            t[kZigZag[j]] = static_cast<uint16_t>(u16(p));
            p += 2;
          }
        } else {
          return fail(JpegError::text("DQT - invalid table spec"));
        }
        quant[spec & 15] = t;
      }
      pos = p;
    } else if (marker == 0xFFC0 || marker == 0xFFC1 || marker == 0xFFC2) {
      if (frame) return fail(JpegError::text("Only single frame JPEGs supported"));
      Frame f;
      f.extended = marker == 0xFFC1;
      f.progressive = marker == 0xFFC2;
      f.precision = static_cast<uint8_t>(u8(pos + 2));
      f.scan_lines = u16(pos + 3);
      // The height must be replaced before the pixel check and the block counts below, since all
      // of them follow from it.
      if (retry && retry_scan_lines != 0) f.scan_lines = retry_scan_lines;
      f.samples_per_line = u16(pos + 5);
      uint32_t n = u8(pos + 7);
      if (n > 4) return fail(JpegError::text("Unsupported color mode"));
      std::fill(std::begin(f.component_index), std::end(f.component_index), int16_t{-1});
      for (uint32_t i = 0; i < n; ++i) {
        uint64_t base = pos + 8 + 3 * uint64_t{i};
        FrameComponent c;
        c.id = static_cast<uint8_t>(u8(base));
        // A sampling byte past the end counts as 1 by 1; the usual 0 would describe a component
        // without blocks.
        uint32_t sampling = base + 1 < len ? data[static_cast<size_t>(base + 1)] : 0x11;
        c.h = static_cast<uint8_t>(sampling >> 4);
        c.v = static_cast<uint8_t>(sampling & 15);
        c.quant_id = static_cast<uint8_t>(u8(base + 2));
        f.max_h = std::max<uint32_t>(f.max_h, c.h);
        f.max_v = std::max<uint32_t>(f.max_v, c.v);
        f.component_index[c.id] = static_cast<int16_t>(i);
        f.components.push_back(std::move(c));
      }
      // Both maxima are divisors further down, so this test has to come first.
      if (n == 0 || f.max_h == 0 || f.max_v == 0) return fail(JpegError::text("invalid sampling factors"));
      // The product stops at the largest value instead of wrapping, so huge sizes cannot come out
      // below the limit.
      if (saturating_mul(f.samples_per_line, f.scan_lines) > options.max_pixels)
        return fail(JpegError::text("Invalid typed array length"));
      f.mcus_per_line = ceil_div(f.samples_per_line, 8 * uint64_t{f.max_h});
      f.mcus_per_column = ceil_div(f.scan_lines, 8 * uint64_t{f.max_v});
      uint64_t total = 0;
      for (FrameComponent& c : f.components) {
        // For a width of 20 and `max_h` 2, there are two MCUs per line. A component with `h` 2
        // needs 3 blocks across but is given 4 by its MCUs; one with `h` 1 needs 2 and is given 2.
        c.blocks_per_line = static_cast<uint32_t>(ceil_div(ceil_div(f.samples_per_line, 8) * c.h, f.max_h));
        c.blocks_per_column = static_cast<uint32_t>(ceil_div(ceil_div(f.scan_lines, 8) * c.v, f.max_v));
        c.blocks_per_line_mcu = static_cast<uint32_t>(f.mcus_per_line * c.h);
        c.blocks_per_column_mcu = static_cast<uint32_t>(f.mcus_per_column * c.v);
        total += 64 * uint64_t{c.blocks_per_column_mcu} * (uint64_t{c.blocks_per_line_mcu} + 1);
      }
      // The sum over all components is tested before the first buffer is allocated.
      if (total > kMaxCoefficientValues) return fail(JpegError::text("Invalid typed array length"));
      for (FrameComponent& c : f.components) {
        uint64_t values = 64 * uint64_t{c.blocks_per_column_mcu} * (uint64_t{c.blocks_per_line_mcu} + 1);
        // The bytes are charged to the budget before they are allocated, and a refusal by either
        // one gives the same error.
        if (!c.hold.add(budget, values * sizeof(int16_t))) return fail(JpegError::text(kImageTooLarge));
        c.blocks = HeapArray<int16_t>::zeroed(static_cast<size_t>(values));
        if (!c.blocks.allocated(static_cast<size_t>(values))) return fail(JpegError::text(kImageTooLarge));
      }
      // Set only when all buffers exist, so a frame seen by a scan is complete.
      frame = std::move(f);
      pos = pos + 8 + 3 * uint64_t{n};
    } else if (marker == 0xFFC4) {
      uint32_t length = u16(pos);
      uint64_t p = pos + 2;
      if (length > 2) {
        // Starts at 2 for the length field. Each table then takes 17 bytes plus its symbols, and
        // the loop goes on until the declared length is used up.
        uint64_t consumed = 2;
        while (consumed < length) {
          uint32_t cls = u8(p);
          uint8_t counts[16];
          uint64_t sum = 0;
          for (int j = 0; j < 16; ++j) {
            counts[j] = static_cast<uint8_t>(u8(p + 1 + j));
            sum += counts[j];
          }
          std::vector<uint8_t> values(static_cast<size_t>(sum));
          for (uint64_t j = 0; j < sum; ++j) values[static_cast<size_t>(j)] = static_cast<uint8_t>(u8(p + 17 + j));
          // The high four bits of the class byte separate DC from AC tables and the low four give
          // the slot. The kind is needed while building, because the fast entries read a symbol
          // differently for each.
          auto table = std::make_unique<HuffmanTable>(build_huffman(counts, values.data(), values.size(), cls >= 0x10));
          if (cls < 0x10)
            dc_tables[cls] = std::move(table);
          else
            ac_tables[cls & 15] = std::move(table);
          p += 17 + sum;
          consumed += 17 + sum;
        }
      }
      pos = p;
    } else if (marker == 0xFFDD) {
      // The interval is counted in MCUs; 0 means the scan is not divided.
      restart = u16(pos + 2);
      pos += 4;
    } else if (marker == 0xFFDC) {
      // A height segment met between other segments is only stepped over. Its value matters right
      // after the first scan and is looked for there.
      pos += 4;
    } else if (marker == 0xFFFF) {
      // Handles padding. In FF FF DA, `pos` is at DA, so stepping back pairs the second FF with
      // it. If another FF follows, `pos` is already at a possible marker start.
      if (u8(pos) != 0xFF) pos -= 1;
    } else if (marker == 0xFFDA) {
      if (!frame) return fail(JpegError::text("SOS before SOF"));
      ScanDecoder s;
      s.data = data.data();
      s.len = len;
      s.parse_dnl = first_scan && !retry;
      first_scan = false;
      s.scan_lines = frame->scan_lines;
      s.precision = frame->precision;
      uint32_t k = u8(pos + 2);
      std::vector<FrameComponent*> selected;
      for (uint32_t i = 0; i < k; ++i) {
        uint32_t id = u8(pos + 3 + 2 * uint64_t{i});
        int16_t index = frame->component_index[id];
        if (index < 0) return fail(JpegError::text("invalid component selector"));
        FrameComponent& c = frame->components[static_cast<size_t>(index)];
        uint32_t tables = u8(pos + 4 + 2 * uint64_t{i});
        // The table choice belongs to the scan, so a later scan overwrites it for the same
        // component.
        c.dc_table = static_cast<uint8_t>(tables >> 4);
        c.ac_table = static_cast<uint8_t>(tables & 15);
        selected.push_back(&c);
      }
      uint64_t p = pos + 3 + 2 * uint64_t{k};
      // The band is held within 0..63, as it indexes a block. A missing end byte means 63, the
      // whole block.
      s.spectral_start = static_cast<int>(std::min<uint32_t>(u8(p), 63));
      s.spectral_end = static_cast<int>(std::min<uint32_t>(p + 1 < len ? data[static_cast<size_t>(p + 1)] : 63, 63));
      uint32_t approx = u8(p + 2);
      s.al = static_cast<int>(approx & 15);
      uint32_t ah = approx >> 4;
      // `ah` is 0 the first time a band is sent and otherwise says that earlier bits exist, so it
      // chooses between first and refining passes. A start of 0 selects DC.
      int mode = !frame->progressive     ? kBaseline
                 : s.spectral_start == 0 ? (ah == 0 ? kDcFirst : kDcRefine)
                                         : (ah == 0 ? kAcFirst : kAcRefine);
      std::vector<ScanComponent> comps;
      for (FrameComponent* c : selected) {
        HuffmanTable* dc = dc_tables[c->dc_table].get();
        HuffmanTable* ac = ac_tables[c->ac_table].get();
        comps.push_back({c, dc, ac});
      }
      // Held to the data length, because `fill` subtracts `pos` from it without sign and would
      // wrap.
      s.pos = static_cast<size_t>(std::min<uint64_t>(p + 3, len));
      if (s.parse_dnl && frame->scan_lines == 0) {
        // A frame of no lines takes its height from the DNL segment after the first
        // scan; without one the scan would read nothing and the image stay empty.
        auto m = find_next_marker(data, static_cast<int64_t>(s.pos), static_cast<int64_t>(s.pos));
        if (m && m->marker == 0xFFDC) {
          uint32_t lines = u16(m->offset + 4);
          if (lines != 0) {
            // Drops the blocks of this run before the next one allocates its own, so the two are
            // not held together.
            frame.reset();
            return decode_once(data, options, true, static_cast<uint16_t>(lines), budget);
          }
        }
      }
      ScanEnd end = decode_scan(s, *frame, comps, restart, mode);
      if (end == ScanEnd::Failed) {
        // The new height changes the block counts of all components, so the scan cannot simply go
        // on and the data is decoded from the beginning.
        if (s.error.kind == JpegError::Kind::DnlMarker && !retry) {
          uint16_t lines = s.error.scan_lines;
          frame.reset();
          return decode_once(data, options, true, lines, budget);
        }
        return fail(std::move(s.error));
      }
      // The image ended inside the scan; the loop stops and samples are built from what was
      // decoded.
      if (end == ScanEnd::Eoi) break;
      pos = s.pos;
    } else {
      // The search starts at the unknown marker itself. A well-formed one is an error, other bytes
      // lead to a jump to the next marker, and if none is found the loop ends with the frame read
      // so far.
      auto m = find_next_marker(data, static_cast<int64_t>(pos) - 2, static_cast<int64_t>(pos) - 3);
      if (m && m->invalid) {
        // Resynchronise at the marker found; such a jump never goes back to an earlier
        // one, so damaged data cannot loop.
        if (static_cast<int64_t>(m->offset) <= last_resync) {
          stop = true;
        } else {
          last_resync = static_cast<int64_t>(m->offset);
          pos = m->offset;
        }
      } else if (m && pos < len - 1) {
        return fail(JpegError::text("JpegImage.parse - unknown marker: " + hex_lower(marker)));
      } else {
        stop = true;
      }
    }
    if (stop) break;
    if (pos + 1 < len) {
      marker = u16(pos);
      pos += 2;
    } else {
      // Too few bytes for another marker. 0 is no marker, so the next round goes to the last
      // branch.
      marker = 0;
    }
  }

  if (!frame) return fail(JpegError::text("JpegImage.parse - no frame data found."));
  JpegImage image;
  image.width = frame->samples_per_line;
  image.height = frame->scan_lines;
  image.num_components = static_cast<uint32_t>(frame->components.size());
  image.colour_transform = options.colour_transform;
  image.adobe = adobe;
  image.adobe_transform = adobe_transform;
  // The image keeps a pointer to the budget, which therefore has to outlive it.
  image.budget = &budget;
  // Components are built one after another, and each gives up its coefficients before the next one
  // starts, which keeps the peak memory down.
  for (FrameComponent& c : frame->components) {
    // A null table is passed on when the component's id is out of range or its slot was not
    // filled.
    const QuantTable* table = c.quant_id < 16 && quant[c.quant_id] ? &*quant[c.quant_id] : nullptr;
    TARVIK_ASSIGN(JpegComponent out,
                  build_component(c, table, frame->max_h, frame->max_v, budget, image.memory, options.samples));
    // The coefficients are no longer needed once the samples exist.
    c.blocks.reset();
    c.hold.reset();
    image.components.push_back(std::move(out));
  }
  return image;
}

}  // namespace

// The two marker kinds are created without a message, so their text is supplied here; other errors
// carry their own.
std::string jpeg_error_text(const JpegError& error) {
  switch (error.kind) {
    case JpegError::Kind::DnlMarker: return "Found DNL marker (0xFFDC) while parsing scan data";
    case JpegError::Kind::EoiMarker: return "Found EOI marker (0xFFD9) while parsing scan data";
    default: return error.message;
  }
}

Result<JpegImage, JpegError> decode_jpeg(ByteView data, const JpegOptions& options, bool retry,
                                         uint16_t retry_scan_lines) {
  // The caller's budget is borrowed and must live as long as the returned image.
  if (options.budget) return decode_once(data, options, retry, retry_scan_lines, *options.budget);
  // Held on the heap so that its address stays the same when ownership moves into the image, whose
  // `budget` pointer already refers to it. On failure it is released here with nothing left
  // pointing at it.
  auto own = std::make_unique<MemoryBudget>(kDecodeBudgetBytes);
  auto r = decode_once(data, options, retry, retry_scan_lines, *own);
  if (!r.ok()) return r;
  r->owned_budget = std::move(own);
  return r;
}

}  // namespace tarvik
