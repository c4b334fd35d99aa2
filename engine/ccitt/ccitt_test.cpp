/*
 * Builds fax and JBIG2 fixtures bit by bit, decodes them and compares the packed rows byte for
 * byte. The encoder takes its codes from the same lists the lookup tables are built from, so round
 * trips check the coding logic, while the code lists get only a prefix check of their own. A row
 * travels from random_rows or a literal through encode to the decoder, and pack gives the bytes
 * expected back. The JBIG2 tests wrap the same Group 4 output in hand-made segments. Random
 * generators have fixed seeds, so a failing case comes back on the next run.
 */
#include "ccitt/ccitt.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "ccitt/ccitt_tables.h"

namespace tarvik {
namespace {

using namespace ccitt_detail;

// ---- an encoder for fixtures ------------------------------------------------------

struct Bits {
  Bytes out;
  uint32_t acc = 0;
  // Bits waiting in `acc`, 0 to 7 between calls; a full byte is moved to `out` at once.
  int n = 0;
  // Writes the low `count` bits, most significant first. put(1, 12) on an empty buffer emits the
  // byte 0x00 and leaves 0001 pending; align() would then complete it to 0x10.
  void put(uint32_t bits, int count) {
    for (int i = count - 1; i >= 0; --i) {
      acc = (acc << 1) | ((bits >> i) & 1);
      if (++n == 8) {
        out.push_back(static_cast<uint8_t>(acc));
        acc = 0;
        n = 0;
      }
    }
  }
  // Adds nothing when already on a byte boundary, so it never inserts a whole byte of zeros.
  void align() {
    while (n) put(0, 1);
  }
  Bytes finish() {
    align();
    return out;
  }
};

// Looks in the colour's own list first and then in the extended codes, which both colours share.
void put_code(Bits& b, const Code* codes, size_t count, int value) {
  for (size_t i = 0; i < count; ++i)
    if (codes[i].value == value) return b.put(codes[i].bits, codes[i].length);
  for (const Code& c : kExtendedCodes)
    if (c.value == value) return b.put(c.bits, c.length);
  // Records a test failure without stopping; no bits are written for the run.
  ADD_FAILURE() << "no code for run " << value;
}

// Splits a run into make-up codes and one terminating code below 64. A run of 5000 becomes 2560,
// 2432 and 8.
void put_run(Bits& b, int run, bool black) {
  const Code* codes = black ? kBlackCodes : kWhiteCodes;
  size_t count = black ? std::size(kBlackCodes) : std::size(kWhiteCodes);
  // Stopping below 2624 rather than 2560 lets the next step handle 2560 to 2623 with the single
  // make-up code 2560, the largest in the lists.
  while (run >= 2560 + 64) {
    put_code(b, codes, count, 2560);
    run -= 2560;
  }
  if (run >= 64) {
    int makeup = run / 64 * 64;
    put_code(b, codes, count, makeup);
    run -= makeup;
  }
  // Written even when nothing remains: only a terminating code ends a run, so a run of exactly 64
  // is the make-up code 64 followed by the code for 0.
  put_code(b, codes, count, run);
}

void put_mode(Bits& b, Mode m) {
  for (const Code& c : kModeCodes)
    if (c.value == m) return b.put(c.bits, c.length);
}

using Row = std::vector<bool>;  // true: black

// Changing elements of a row (imaginary white before it), then columns twice.
std::vector<int> changes(const Row& row) {
  std::vector<int> c;
  bool colour = false;
  for (size_t i = 0; i < row.size(); ++i)
    if (row[i] != colour) {
      // Colours alternate from the imaginary white, so even indices are changes to black and odd
      // ones to white, which find_b1 relies on. White, white, black, black, white gives 2, 4, 5,
      // 5; a row that starts black begins with 0.
      c.push_back(static_cast<int>(i));
      colour = row[i];
    }
  c.push_back(static_cast<int>(row.size()));
  c.push_back(static_cast<int>(row.size()));
  return c;
}

// Writes alternating runs starting with white. A row that starts black differs at pixel 0 already,
// so it gets a white run of 0 first, as the coding requires.
void encode_1d(Bits& b, const Row& row) {
  bool colour = false;
  int start = 0;
  for (size_t i = 0; i <= row.size(); ++i) {
    // The end test comes first so that row[i] is not read past the last pixel.
    if (i == row.size() || row[i] != colour) {
      put_run(b, static_cast<int>(i) - start, colour);
      start = static_cast<int>(i);
      colour = !colour;
      if (i == row.size()) break;
    }
  }
  // A row ending in black still needs the closing white run only when it ended white;
  // the loop above wrote the last run of whichever colour.
}

// Codes a row against the one above by the T.6 procedure. Each turn picks pass, vertical or
// horizontal mode and moves a0 strictly to the right, so the loop ends once a0 reaches the width.
void encode_2d(Bits& b, const Row& row, const Row& ref) {
  const int columns = static_cast<int>(row.size());
  std::vector<int> cur = changes(row), refc = changes(ref);
  // The imaginary position before the first pixel. Searches look strictly after a0, so starting at
  // 0 would miss a change at pixel 0.
  int a0 = -1;
  bool colour = false;
  auto next_change = [&](const std::vector<int>& c, int after) {
    for (int p : c)
      if (p > after) return p;
    return columns;
  };
  // b1: the first change of the reference line after a0 whose new colour is the
  // opposite of a0's colour (changes alternate, starting with a change to black).
  auto find_b1 = [&](int a0v, bool col) {
    for (size_t i = 0; i < refc.size(); ++i) {
      int p = refc[i];
      // The closing entries must be caught before the parity test, since their index says nothing
      // about a colour.
      if (p >= columns) return columns;
      bool to_black = i % 2 == 0;
      if (p > a0v && to_black != col) return p;
    }
    return columns;
  };
  while (a0 < columns) {
    int a1 = next_change(cur, a0);
    int b1 = find_b1(a0, colour);
    int b2 = next_change(refc, b1);
    if (b2 < a1) {
      put_mode(b, kPass);
      // Pass mode moves a0 under b2 and keeps the colour: the current run goes on beyond this pair
      // of reference changes.
      a0 = b2;
      continue;
    }
    int d = a1 - b1;
    if (d >= -3 && d <= 3) {
      // Indexed by d + 3, from three left to three right. With a1 = 10 and b1 = 12, d is -2 and
      // entry 1, kVertL2, is written.
      static const Mode v[] = {kVertL3, kVertL2, kVertL1, kVert0, kVertR1, kVertR2, kVertR3};
      put_mode(b, v[d + 3]);
      a0 = a1;
      colour = !colour;
      continue;
    }
    int a2 = next_change(cur, a1);
    put_mode(b, kHoriz);
    // At the start of a row a0 is -1 but the run counts from pixel 0, so a1 = 5 must give a run of
    // 5, not 6.
    put_run(b, a1 - std::max(a0, 0), colour);
    put_run(b, a2 - a1, !colour);
    // Two runs of opposite colours were written, so the colour at a0 is the same as before.
    a0 = a2;
  }
}

struct Options {
  // As in CcittParams: negative for Group 4, 0 for one-dimensional rows, positive for mixed rows.
  int64_t k = -1;
  bool eol = false, align = false;
  bool fill_before_eol = false;  // T.4 fill: zeros so that each EOL ends on a byte
};

Bytes encode(const std::vector<Row>& rows, Options o) {
  Bits b;
  // The first row has an all-white reference line.
  Row ref(rows.empty() ? 0 : rows[0].size(), false);
  for (size_t r = 0; r < rows.size(); ++r) {
    // With k = 4, rows 0, 4, 8 and so on are one-dimensional and the rest two-dimensional. With k
    // = 1 each row is one-dimensional but still carries its tag bit.
    bool two_d = o.k < 0 || (o.k > 0 && r % static_cast<size_t>(o.k) != 0);
    if (o.eol && o.fill_before_eol)
      while ((b.n + 12) % 8) b.put(0, 1);
    if (o.eol) b.put(1, 12);
    // The tag bit telling how the next row is coded: 1 for one-dimensional, 0 for two-dimensional.
    // It is written for positive k even without an EOL.
    if (o.k > 0) b.put(two_d ? 0 : 1, 1);
    if (two_d)
      encode_2d(b, rows[r], ref);
    else
      encode_1d(b, rows[r]);
    // Pads after the row so the next starts on a byte. With fill, the zeros before the EOL do the
    // aligning instead.
    if (o.align && !o.fill_before_eol) b.align();
    // One-dimensional rows become the reference too, since a two-dimensional row may follow them.
    ref = rows[r];
  }
  return b.finish();
}

// Packed rows, 1 = white (BlackIs1 false), padding bits 0.
Bytes pack(const std::vector<Row>& rows) {
  size_t w = rows.empty() ? 0 : rows[0].size(), stride = (w + 7) / 8;
  // Starts from zeros and sets a bit for each white pixel, so the padding stays 0 with no extra
  // masking.
  Bytes out(rows.size() * stride, 0);
  for (size_t r = 0; r < rows.size(); ++r)
    for (size_t x = 0; x < w; ++x)
      if (!rows[r][x]) out[r * stride + x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
  return out;
}

// Needs a width of at least 1, because the flipped pixel is picked modulo `w`.
std::vector<Row> random_rows(std::mt19937& rng, size_t w, size_t h) {
  std::vector<Row> rows(h, Row(w, false));
  for (size_t r = 0; r < h; ++r) {
    // Runs of varied length, partly copied from the row above (vertical modes).
    bool colour = rng() % 2;
    size_t x = 0;
    while (x < w) {
      // About one run in five may reach 3000 pixels, so that wide rows need make-up codes, the
      // extended ones included.
      size_t len = rng() % 5 == 0 ? 1 + rng() % 3000 : 1 + rng() % 20;
      for (size_t i = x; i < std::min(w, x + len); ++i) rows[r][i] = colour;
      x += len;
      colour = !colour;
    }
    // About a third of the rows after the first become the row above with one pixel flipped, which
    // makes nearly all their changes line up with the reference.
    if (r > 0 && rng() % 3 == 0) {
      rows[r] = rows[r - 1];
      size_t at = rng() % w;
      rows[r][at] = !rows[r][at];
    }
  }
  return rows;
}

// Rows stays 0 and EndOfBlock stays true. There is no key for fill_before_eol, so the decoder has
// to cope with the fill unannounced.
CcittParams params(Options o, uint64_t columns) {
  CcittParams p;
  p.K = o.k;
  p.Columns = columns;
  p.EndOfLine = o.eol;
  p.EncodedByteAlign = o.align;
  return p;
}

TEST(Ccitt, RoundTripsEveryCoding) {
  std::mt19937 rng(3);
  const Options cases[] = {{-1, false, false},    {0, false, false},     {0, true, false},     {0, true, true},
                           {2, true, false},      {4, false, false},     {-1, false, true},    {3, true, true},
                           {0, true, true, true}, {2, true, true, true}, {1, true, true, true}};
  for (const Options& o : cases) {
    // Covers a single pixel, widths that leave padding bits, whole bytes, the default width, and
    // one with room for runs that take two make-up codes.
    for (size_t w : {1u, 7u, 13u, 64u, 1728u, 5000u}) {
      std::vector<Row> rows = random_rows(rng, w, 23);
      Bytes data = encode(rows, o);
      auto out = decode_ccitt(data, params(o, w), rows.size());
      ASSERT_TRUE(out.ok());
      ASSERT_EQ(*out, pack(rows)) << "K " << o.k << " EOL " << o.eol << " align " << o.align << " width " << w;
    }
  }
}

TEST(Ccitt, OutputShapeAndFill) {
  std::vector<Row> rows(3, Row(13, false));
  rows[1][0] = rows[1][12] = true;
  Bytes data = encode(rows, {-1, false, false});
  // 13 columns: 2-byte rows, the last byte's 3 low bits 0 before inversion.
  auto out = decode_ccitt(data, params({-1, false, false}, 13), 3);
  ASSERT_TRUE(out.ok());
  // The middle row is black at pixels 0 and 12: 01111111 is 0x7F, and 11110 with three padding
  // zeros is 0xF0.
  EXPECT_EQ(*out, (Bytes{0xFF, 0xF8, 0x7F, 0xF0, 0xFF, 0xF8}));
  // BlackIs1: every byte inverted, padding included; the fill too.
  CcittParams p = params({-1, false, false}, 13);
  p.BlackIs1 = true;
  out = decode_ccitt(data, p, 4);
  ASSERT_TRUE(out.ok());
  // Decoded white rows end in 0x07 because their padding is inverted as well; the fourth row has
  // no data and is plain fill, so it ends in 0x00.
  EXPECT_EQ(*out, (Bytes{0x00, 0x07, 0x80, 0x0F, 0x00, 0x07, 0x00, 0x00}));
  // Fewer rows asked than coded: the buffer ends it. More: the rest stays white.
  out = decode_ccitt(data, params({-1, false, false}, 13), 1);
  ASSERT_TRUE(out.ok());
  EXPECT_EQ(*out, (Bytes{0xFF, 0xF8}));
  // Columns 0 means 1728: 216-byte rows.
  std::vector<Row> wide(2, Row(1728, false));
  wide[0][100] = true;
  data = encode(wide, {-1, false, false});
  out = decode_ccitt(data, params({-1, false, false}, 0), 2);
  ASSERT_TRUE(out.ok());
  EXPECT_EQ(out->size(), 432u);
  EXPECT_EQ(*out, pack(wide));
}

TEST(Ccitt, Group4StopsAtTheBufferWhateverFollows) {
  std::mt19937 rng(11);
  std::vector<Row> rows = random_rows(rng, 100, 5);
  Bytes data = encode(rows, {-1, false, false});
  Bits eofb;
  // Two EOL codes in a row, the end-of-block mark of Group 4: the bytes 0x00, 0x10, 0x01.
  eofb.put(1, 12);
  eofb.put(1, 12);
  Bytes tail = eofb.finish();
  Bytes with_eofb = data;
  with_eofb.insert(with_eofb.end(), tail.begin(), tail.end());
  Bytes with_more = data;
  Bytes again = encode(rows, {-1, false, false});
  with_more.insert(with_more.end(), again.begin(), again.end());
  for (const Bytes& d : {data, with_eofb, with_more}) {
    auto out = decode_ccitt(d, params({-1, false, false}, 100), 5);
    ASSERT_TRUE(out.ok());
    EXPECT_EQ(*out, pack(rows));
  }
}

TEST(Ccitt, Group3ResumesAtTheNextEolAfterDamage) {
  std::vector<Row> rows(4, Row(40, false));
  // The first black pixel moves from column 5 to 8, so each row is distinct and a shifted row
  // shows in the comparison.
  for (size_t r = 0; r < 4; ++r) rows[r][5 + r] = rows[r][20] = true;
  Bits b;
  for (size_t r = 0; r < 4; ++r) {
    b.put(1, 12);
    if (r == 1) {
      // A damaged row: a white run far past the columns.
      put_run(b, 1000, false);
    } else {
      encode_1d(b, rows[r]);
    }
  }
  Bytes data = b.finish();
  CcittParams p = params({0, true, false}, 40);
  auto out = decode_ccitt(data, p, 4);
  ASSERT_TRUE(out.ok());
  Bytes expect = pack(rows);
  const size_t stride = 5;
  EXPECT_TRUE(std::equal(expect.begin(), expect.begin() + stride, out->begin()));
  // The damaged row comes out white; the EOL after it ends the row, and the resync
  // then runs to the EOL after that one, so decoding resumes with the fourth row.
  EXPECT_EQ(Bytes(out->begin() + stride, out->begin() + 2 * stride), Bytes(stride, 0xFF));
  // The third coded row is lost to the resync, so the third output row holds the fourth coded one
  // and the last output row is only fill.
  EXPECT_EQ(Bytes(out->begin() + 2 * stride, out->begin() + 3 * stride),
            Bytes(expect.begin() + 3 * stride, expect.end()));
  EXPECT_EQ(Bytes(out->begin() + 3 * stride, out->end()), Bytes(stride, 0xFF));
}

TEST(Ccitt, DamagedDataNeverFails) {
  std::mt19937 rng(5);
  for (int i = 0; i < 200; ++i) {
    // Lengths run from 0 to 63, so empty input is tried too.
    Bytes junk(rng() % 64);
    for (uint8_t& c : junk) c = static_cast<uint8_t>(rng());
    // The cast comes before the subtraction because the generator's type is unsigned; K then
    // ranges from -2 to 2.
    Options o{static_cast<int64_t>(rng() % 5) - 2, rng() % 2 == 0, rng() % 2 == 0};
    CcittParams p = params(o, 1 + rng() % 300);
    p.EndOfBlock = rng() % 2;
    p.Rows = rng() % 4;
    auto out = decode_ccitt(junk, p, 17);
    ASSERT_TRUE(out.ok());
    // The size follows from the requested 17 rows and the width alone, even where Rows is smaller.
    // 300 columns give 38 bytes a row, 646 in all.
    EXPECT_EQ(out->size(), 17 * ((p.Columns + 7) / 8));
  }
}

TEST(Ccitt, RowsFitTheImageWidth) {
  std::mt19937 rng(9);
  std::vector<Row> rows = random_rows(rng, 30, 6);
  Bytes data = encode(rows, {-1, false, false});
  Bytes full = pack(rows);  // 4-byte rows
  // Narrower image rows take the first bytes; wider ones are padded white.
  auto narrow = decode_ccitt_rows(data, params({-1, false, false}, 30), 8, 2, nullptr);
  ASSERT_TRUE(narrow.ok());
  EXPECT_EQ(*narrow, repack_rows(full, 4, 2, 8, 0xFF));
  auto wide = decode_ccitt_rows(data, params({-1, false, false}, 30), 6, 6, nullptr);
  ASSERT_TRUE(wide.ok());
  EXPECT_EQ(*wide, repack_rows(full, 4, 6, 6, 0xFF));
  EXPECT_EQ((*wide)[5], 0xFF);
  // repack_rows with equal lengths copies and pads.
  EXPECT_EQ(repack_rows(Bytes{1, 2, 3}, 2, 2, 3, 9), (Bytes{1, 2, 3, 9, 9, 9}));
  // A budget too small for the output refuses it.
  MemoryBudget small(10);
  auto refused = decode_ccitt_rows(data, params({-1, false, false}, 30), 6, 4, &small);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "This PDF has an image too large to draw safely.");
}

TEST(Ccitt, TablesArePrefixFree) {
  // Within each colour (with the extended codes and EOL) no code is a prefix of another.
  auto check = [](std::vector<Code> codes) {
    // place() overwrites slots without checking, so two codes sharing a prefix would silently
    // replace each other's table entries.
    for (const Code& a : codes)
      for (const Code& b : codes) {
        if (&a == &b || a.length > b.length) continue;
        // Cuts the longer code to the shorter one's length. White 2 is 0111 and white 1 is 000111;
        // the latter cut to four bits is 0001, so they do not clash.
        bool prefix = (b.bits >> (b.length - a.length)) == a.bits;
        EXPECT_FALSE(prefix && !(a.length == b.length && a.bits == b.bits && a.value == b.value))
            << a.value << " / " << b.value;
      }
  };
  std::vector<Code> white(std::begin(kWhiteCodes), std::end(kWhiteCodes));
  std::vector<Code> black(std::begin(kBlackCodes), std::end(kBlackCodes));
  for (const Code& c : kExtendedCodes) {
    white.push_back(c);
    black.push_back(c);
  }
  check(white);
  check(black);
  check(std::vector<Code>(std::begin(kModeCodes), std::end(kModeCodes)));
}

// ---- JBIG2 ---------------------------------------------------------------------------

struct Segments {
  Bytes b;
  void u32(uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) b.push_back(static_cast<uint8_t>(v >> s));
  }
  void u8(uint32_t v) { b.push_back(static_cast<uint8_t>(v)); }
  // Eleven bytes, numbers big-endian. `length` must match the data appended afterwards, or the
  // next header is looked for in the wrong place.
  void header(uint32_t number, uint8_t type, uint32_t length) {
    u32(number);
    u8(type);
    u8(0);  // no referred-to segments
    u8(1);  // page 1
    u32(length);
  }
  // The 19 bytes are four 32-bit fields, the flags and two bytes of striping information. Flags of
  // 4 make the default pixel black.
  void page(uint32_t w, uint32_t h, uint8_t flags) {
    header(0, 48, 19);
    u32(w);
    u32(h);
    u32(0);
    u32(0);
    u8(flags);
    b.push_back(0);
    b.push_back(0);
  }
  // The data length is 18 bytes of region fields plus the coded rows. `op` is 0 for OR, 2 for XOR
  // and 4 for REPLACE; `flags` of 1 marks MMR coding and 0 arithmetic coding.
  void region(uint32_t w, uint32_t h, uint32_t x, uint32_t y, uint8_t op, const Bytes& mmr, uint8_t flags = 1) {
    header(1, 38, static_cast<uint32_t>(18 + mmr.size()));
    u32(w);
    u32(h);
    u32(x);
    u32(y);
    u8(op);
    u8(flags);
    b.insert(b.end(), mmr.begin(), mmr.end());
  }
  void end_of_page() { header(2, 49, 0); }
};

// Gives nothing for a refusal; an outright failure also fails the test, so the two are not
// confused.
std::optional<Bytes> jbig2(const Bytes& data, uint64_t w, uint64_t h, std::optional<Bytes> globals = std::nullopt) {
  std::optional<ByteView> g;
  // The view points into the `globals` parameter, which lives until this function returns.
  if (globals) g = ByteView(*globals);
  auto r = decode_jbig2_mmr(data, g, w, h, nullptr);
  EXPECT_TRUE(r.ok());
  return r.ok() ? *r : std::nullopt;
}

TEST(Jbig2, GenericRegionsOnThePage) {
  std::mt19937 rng(2);
  std::vector<Row> rows = random_rows(rng, 21, 9);
  Bytes mmr = encode(rows, {-1, false, false});
  Segments s;
  s.page(21, 9, 0);
  s.region(21, 9, 0, 0, 0, mmr);
  s.end_of_page();
  auto out = jbig2(s.b, 21, 9);
  ASSERT_TRUE(out);
  EXPECT_EQ(*out, pack(rows));

  // Default pixel black, then OR: all black; REPLACE: the region's pixels.
  Segments black_or;
  black_or.page(21, 9, 4);
  black_or.region(21, 9, 0, 0, 0, mmr);
  out = jbig2(black_or.b, 21, 9);
  ASSERT_TRUE(out);
  EXPECT_EQ(*out, pack(std::vector<Row>(9, Row(21, true))));
  Segments black_replace;
  black_replace.page(21, 9, 4);
  black_replace.region(21, 9, 0, 0, 4, mmr);
  out = jbig2(black_replace.b, 21, 9);
  ASSERT_TRUE(out);
  EXPECT_EQ(*out, pack(rows));

  // Placed at (5, 3) and clipped by the page; outside the page it changes nothing but
  // still counts as decoded. An end-of-file segment may be followed by more segments.
  Segments moved;
  // There is no page segment here: the page takes the size passed to the decoder and starts white.
  moved.region(21, 9, 5, 3, 0, mmr);
  moved.header(3, 51, 0);
  moved.region(21, 9, 100, 100, 0, mmr);
  out = jbig2(moved.b, 21, 9);
  ASSERT_TRUE(out);
  std::vector<Row> expect(9, Row(21, false));
  // Region pixel (0, 0) lands at column 5, row 3; 16 columns and 6 rows of it stay on the page.
  for (size_t y = 3; y < 9; ++y)
    for (size_t x = 5; x < 21; ++x) expect[y][x] = rows[y - 3][x - 5];
  EXPECT_EQ(*out, pack(expect));

  // XOR twice clears; globals are read first.
  Segments twice;
  twice.region(21, 9, 0, 0, 2, mmr);
  Segments globals;
  globals.region(21, 9, 0, 0, 2, mmr);
  out = jbig2(twice.b, 21, 9, globals.b);
  ASSERT_TRUE(out);
  // Either region alone would leave the random rows visible, so a white page shows that both were
  // applied.
  EXPECT_EQ(*out, pack(std::vector<Row>(9, Row(21, false))));
}

TEST(Jbig2, Refusals) {
  Bytes mmr = encode(std::vector<Row>(2, Row(8, false)), {-1, false, false});
  Segments only_page;
  only_page.page(8, 2, 0);
  Segments arithmetic;
  arithmetic.region(8, 2, 0, 0, 0, mmr, 0);
  Segments symbols;
  symbols.header(0, 0, 0);
  Segments unknown_length;
  // All ones is the JBIG2 mark for a length not known in advance.
  unknown_length.header(0, 38, 0xFFFFFFFFu);
  Segments too_big;
  // The coding itself is plain MMR, so the size is what gets this region refused.
  too_big.region(10001, 10000, 0, 0, 0, mmr);
  Segments short_page;
  // Three bytes short of the 19 that page information takes.
  short_page.header(0, 48, 16);
  for (int i = 0; i < 16; ++i) short_page.u8(0);
  Segments past_end;
  past_end.header(0, 38, 500);
  Segments long_form;  // 2^29 - 1 referred-to segments: skipped by arithmetic, past the end
  long_form.u32(0);
  long_form.u8(38);
  long_form.u32(0xFFFFFFFFu);
  for (const Bytes& d :
       {only_page.b, arithmetic.b, symbols.b, unknown_length.b, too_big.b, short_page.b, past_end.b, long_form.b})
    EXPECT_FALSE(jbig2(d, 8, 2));
  // Refused in the globals too.
  Segments good;
  good.region(8, 2, 0, 0, 0, mmr);
  // The same data decodes without globals on the next line, so the symbol segment alone causes the
  // refusal.
  EXPECT_FALSE(jbig2(good.b, 8, 2, symbols.b));
  EXPECT_TRUE(jbig2(good.b, 8, 2));
  EXPECT_EQ(jbig2_unsupported_error(), "PDF_UNSUPPORTED:This image format cannot be redacted safely.");
}

TEST(Jbig2, WhatIsRefused) {
  // Read from the segment headers: the first region of a kind not decoded (globals
  // first), before the dictionaries that serve it.
  Bytes mmr = encode(std::vector<Row>(2, Row(8, false)), {-1, false, false});
  // Builds a page followed by segments of the given types with zero-filled data; the contents do
  // not matter because the refusal is read from the headers.
  auto with = [](std::initializer_list<std::pair<uint8_t, uint32_t>> kinds) {
    Segments s;
    s.page(8, 2, 0);
    for (auto [type, length] : kinds) {
      s.header(1, type, length);
      for (uint32_t i = 0; i < length; ++i) s.u8(0);
    }
    return s.b;
  };
  Segments good;
  good.region(8, 2, 0, 0, 0, mmr);
  Segments arithmetic = good;
  // The decodable region comes first, so the search must go on past it to find the refused one.
  arithmetic.region(8, 2, 0, 0, 0, mmr, 0);
  Segments damaged = good;
  damaged.header(2, 38, 500);
  Segments too_big;
  too_big.region(10001, 10000, 0, 0, 0, mmr);
  const Bytes symbols = with({{0, 20}});
  const struct {
    const char* label;
    Bytes data;
    std::optional<Bytes> globals;
    Jbig2Refusal expected;
    bool decoded = false;
  } cases[] = {
      {"MMR generic region", good.b, std::nullopt, Jbig2Refusal::None, true},
      {"region too large", too_big.b, std::nullopt, Jbig2Refusal::None},
      {"arithmetic-coded generic region", arithmetic.b, std::nullopt, Jbig2Refusal::ArithmeticGenericRegion},
      {"symbols in the globals, text region", with({{6, 17}}), symbols, Jbig2Refusal::TextRegion},
      {"pattern dictionary, halftone region", with({{16, 7}, {22, 35}}), std::nullopt, Jbig2Refusal::HalftoneRegion},
      {"refinement region", with({{42, 19}}), std::nullopt, Jbig2Refusal::RefinementRegion},
      {"halftone region in the globals first", with({{40, 19}}), with({{23, 35}}), Jbig2Refusal::HalftoneRegion},
      {"coding tables only", with({{53, 4}}), std::nullopt, Jbig2Refusal::Other},
      {"page information only", with({}), std::nullopt, Jbig2Refusal::NoRegion},
      {"data past the end", damaged.b, std::nullopt, Jbig2Refusal::Damaged},
      {"region, then data past the end",
       [&] {
         // The refused region comes before the damage, so its kind is reported rather than
         // Damaged.
         Bytes b = with({{42, 19}});
         Segments tail;
         tail.header(3, 38, 500);
         b.insert(b.end(), tail.b.begin(), tail.b.end());
         return b;
       }(),
       std::nullopt, Jbig2Refusal::RefinementRegion},
  };
  for (const auto& c : cases) {
    std::optional<ByteView> g;
    if (c.globals) g = ByteView(*c.globals);
    EXPECT_EQ(jbig2_refusal(c.data, g), c.expected) << c.label;
    // Checked apart from the refusal kind, because None does not imply success: the oversized
    // region reports None and still is not decoded.
    EXPECT_EQ(jbig2(c.data, 8, 2, c.globals).has_value(), c.decoded) << c.label;
  }
}

}  // namespace
}  // namespace tarvik
