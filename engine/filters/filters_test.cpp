/*
 * Encodes known bytes with small encoders of its own, runs them through the filter chain, the
 * single decoders and the predictors, and requires the same bytes back. Malformed input is written
 * out by hand next to the exact output or failure expected. Cases stand in tables whose `what`
 * text labels a failing one. Tests that follow references first put the target objects into a
 * local PDFDocument, because the dictionaries hold only object numbers. The size test runs the
 * full decode as well and compares the two.
 */
#include "filters/filters.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/platform.h"
#include "testing/testing.h"

namespace tarvik {
namespace {

using testing::to_bytes;

Dict dict(std::initializer_list<std::pair<const char*, PDFObject>> entries) {
  Dict d;
  for (const auto& [k, v] : entries) dict_set(d, k, v);
  return d;
}

PDFObject name(const char* n) { return PDFObject::name(n); }
PDFObject integer(int64_t v) { return PDFObject::integer(v); }
PDFObject names(std::initializer_list<const char*> ns) {
  Array a;
  for (const char* n : ns) a.push_back(PDFObject::name(n));
  return PDFObject::array(std::move(a));
}

Bytes zlib(const Bytes& data) { return platform::deflate_zlib_stream(data, 6); }
// The same DEFLATE data without the zlib header and Adler-32 trailer.
Bytes raw_deflate(const Bytes& data) {
  Bytes z = zlib(data);
  // The fixed cuts hold because this zlib stream has a 2-byte header with no preset dictionary id,
  // then the DEFLATE data, then 4 checksum bytes.
  return Bytes(z.begin() + 2, z.end() - 4);
}
Bytes concat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}
std::string str(const Bytes& b) { return std::string(b.begin(), b.end()); }

// PNG rows with the given filter type each, encoded the way a PNG writer does.
Bytes png_encode(const Bytes& data, size_t row, size_t bpp, const std::vector<uint8_t>& types) {
  Bytes out;
  size_t rows = data.size() / row;
  for (size_t r = 0; r < rows; ++r) {
    // The types repeat from the start when there are more rows than types, so {2} filters every
    // row with Up and {1, 4} alternates Sub and Paeth. The list must not be empty, or the modulo
    // divides by zero.
    uint8_t type = types[r % types.size()];
    out.push_back(type);
    for (size_t i = 0; i < row; ++i) {
      int x = data[r * row + i];
      // Neighbours come from the original bytes, not the filtered ones, since the decoder has
      // already restored them when it needs them. Those left of the row or above the image count
      // as 0.
      int a = i >= bpp ? data[r * row + i - bpp] : 0;
      int b = r > 0 ? data[(r - 1) * row + i] : 0;
      int c = (r > 0 && i >= bpp) ? data[(r - 1) * row + i - bpp] : 0;
      int pred = 0;
      if (type == 1) pred = a;
      if (type == 2) pred = b;
      // The sum is taken in int: 200 and 100 predict 150, where a byte sum would have wrapped to
      // 44 and predicted 22.
      if (type == 3) pred = (a + b) / 2;
      if (type == 4) {
        // p estimates the byte from the gradient and the nearest neighbour wins, ties going to a,
        // then b. With a = 10, b = 20, c = 12, p is 18, the distances are 8, 2 and 6, and b is
        // chosen.
        int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
        pred = (pa <= pb && pa <= pc) ? a : (pb <= pc ? b : c);
      }
      // The difference is kept modulo 256: 5 - 10 is stored as 251, and the decoder's 251 + 10
      // wraps back to 5.
      out.push_back(static_cast<uint8_t>(x - pred));
    }
  }
  return out;
}

Bytes base85(const Bytes& data) {
  Bytes out;
  for (size_t i = 0; i < data.size(); i += 4) {
    size_t n = std::min<size_t>(4, data.size() - i);
    uint32_t w = 0;
    for (size_t k = 0; k < 4; ++k) w = (w << 8) | (k < n ? data[i + k] : 0);
    char digits[5];
    for (int k = 4; k >= 0; --k, w /= 85) digits[k] = static_cast<char>('!' + w % 85);
    // n bytes need n + 1 digits, so one left-over byte writes 2 and a full group 5. A zero group
    // is written as five '!' and never as z.
    out.insert(out.end(), digits, digits + n + 1);
    if (i % 64 == 60) out.push_back('\n');
  }
  out.push_back('~');
  out.push_back('>');
  return out;
}

Bytes sample_pixels(size_t n) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>((i * 37 + (i / 7) * 11) ^ (i >> 3));
  return b;
}

// Writes LZW codes with the widths a decoder expects for the given EarlyChange.
class LzwWriter {
 public:
  explicit LzwWriter(int early_change) : early_(early_change) {}
  // Follows only the decoder's table size and code width, with no table of its own, so a test can
  // write any code, even one the decoder must refuse. The width is adjusted after the code is
  // written and so applies to the next one.
  void code(uint32_t c) {
    for (int k = width_ - 1; k >= 0; --k) put_bit((c >> k) & 1);
    // The clear code itself still goes out at the old width; size, width and the first-code state
    // restart after it, as lzw_decode does on reading it.
    if (c == 256) {
      size_ = 258;
      width_ = 9;
      first_ = true;
      return;
    }
    // The first code after a start or clear has no predecessor, so the decoder adds no entry for
    // it. Counting one here would widen the codes one too soon.
    if (!first_) {
      if (size_ < 4096) ++size_;
      // With EarlyChange 1 the step to 10 bits comes at size 511, with 0 at size 512. The width
      // stays at 12 once the table is full.
      if (width_ < 12 && static_cast<int>(size_) >= (1 << width_) - early_) ++width_;
    }
    first_ = false;
  }
  Bytes finish() {
    Bytes out = bytes_;
    // The left-over bits move to the top of the last byte, with zeros below: three 9-bit codes are
    // 27 bits, so 4 bytes with 5 bits of padding.
    if (nbits_) out.push_back(static_cast<uint8_t>(acc_ << (8 - nbits_)));
    return out;
  }
  int width() const { return width_; }

 private:
  void put_bit(uint32_t b) {
    acc_ = static_cast<uint8_t>((acc_ << 1) | b);
    if (++nbits_ == 8) {
      bytes_.push_back(acc_);
      acc_ = 0;
      nbits_ = 0;
    }
  }
  int early_;
  uint32_t size_ = 258;
  int width_ = 9;
  bool first_ = true;
  Bytes bytes_;
  uint8_t acc_ = 0;
  int nbits_ = 0;
};

TEST(FilterChain, StepsAndParameters) {
  PDFDocument doc;
  insert_object(doc, 5, name("ASCIIHexDecode"));
  insert_object(doc, 6, PDFObject::dictionary(dict({{"Predictor", integer(12)}})));
  insert_object(doc, 7, names({"FlateDecode", "AHx"}));
  struct Case {
    const char* what;
    Dict stream;
    std::vector<std::string> names;
    std::vector<bool> has_params;
  };
  // Holds two things that are not names and a reference to a name: the first two are skipped, the
  // reference is followed to object 5.
  Array mixed{integer(1), name("FlateDecode"), PDFObject::string("x"), PDFObject::reference(5)};
  const Case cases[] = {
      {"no Filter", dict({}), {}, {}},
      {"one name", dict({{"Filter", name("Fl")}}), {"Fl"}, {false}},
      {"numbers only", dict({{"Filter", PDFObject::array({integer(1), integer(2)})}}), {}, {}},
      {"other items skipped",
       dict({{"Filter", PDFObject::array(mixed)}}),
       {"FlateDecode", "ASCIIHexDecode"},
       {false, false}},
      {"chain by reference", dict({{"Filter", PDFObject::reference(7)}}), {"FlateDecode", "AHx"}, {false, false}},
      {"a string is no chain", dict({{"Filter", PDFObject::string("FlateDecode")}}), {}, {}},
      {"single parameters go to the first step",
       dict({{"Filter", names({"FlateDecode", "LZWDecode"})}, {"DecodeParms", PDFObject::reference(6)}}),
       {"FlateDecode", "LZWDecode"},
       {true, false}},
      {"parameter array by index",
       dict({{"Filter", names({"FlateDecode", "LZWDecode", "RL"})},
             {"DecodeParms", PDFObject::array({integer(0), PDFObject::reference(6)})}}),
       {"FlateDecode", "LZWDecode", "RL"},
       {false, true, false}},
  };
  for (const Case& c : cases) {
    auto steps = filter_chain(c.stream, doc.objects);
    ASSERT_EQ(steps.size(), c.names.size()) << c.what;
    for (size_t i = 0; i < steps.size(); ++i) {
      EXPECT_EQ(steps[i].name, c.names[i]) << c.what;
      EXPECT_EQ(steps[i].params != nullptr, c.has_params[i]) << c.what << " step " << i;
    }
  }
}

TEST(DecodeStream, Chains) {
  PDFDocument doc;
  const Bytes text = to_bytes("BT /F1 12 Tf (Hello) Tj ET\n");
  const Bytes jpeg = to_bytes("\xFF\xD8\xFF\xE0 pretend JPEG \xFF\xD9");
  const Bytes pixels = sample_pixels(60);
  // Colors and BitsPerComponent fall back to 1 and 8, so a row is 6 bytes and its encoded form 7;
  // the 60 pixels become 70 bytes.
  const Dict up12 = dict({{"Predictor", integer(12)}, {"Columns", integer(6)}});
  // Flate, then a second Flate whose input is PNG-predicted: predictor on step 2 only.
  const Bytes inner = zlib(png_encode(pixels, 6, 1, {2}));
  const Bytes predicted_then_plain = zlib(inner);
  // Predictor on the first of two Flate steps.
  Bytes padded = zlib(text);  // whole rows; bytes after the zlib data are ignored
  // Rounds up to whole 6-byte rows, 32 bytes becoming 36 for example, because png_encode would
  // otherwise drop the end of the zlib data.
  padded.resize((padded.size() + 5) / 6 * 6);
  const Bytes plain_then_predicted = zlib(png_encode(padded, 6, 1, {2}));

  struct Case {
    const char* what;
    Dict stream;
    Bytes data;
    Bytes expected;
  };
  const Case cases[] = {
      {"no filter copies", dict({}), text, text},
      {"filter of numbers only", dict({{"Filter", PDFObject::array({integer(3)})}}), text, text},
      {"image filter passes", dict({{"Filter", name("DCTDecode")}}), jpeg, jpeg},
      {"Flate then DCT", dict({{"Filter", names({"FlateDecode", "DCTDecode"})}}), zlib(jpeg), jpeg},
      {"Crypt and unknown pass", dict({{"Filter", names({"Crypt", "Bogus", "Fl"})}}), zlib(text), text},
      {"A85 then Flate", dict({{"Filter", names({"ASCII85Decode", "FlateDecode"})}}), base85(zlib(text)), text},
      {"AHx then Flate", dict({{"Filter", names({"AHx", "Fl"})}}),
       [&] {
         static const char* hex = "0123456789abcdef";
         Bytes h;
         for (uint8_t b : zlib(text)) {
           h.push_back(hex[b >> 4]);
           h.push_back(hex[b & 15]);
         }
         h.push_back('>');
         return h;
       }(),
       text},
      {"single DecodeParms: first step only",
       dict({{"Filter", names({"FlateDecode", "FlateDecode"})}, {"DecodeParms", PDFObject::dictionary(up12)}}),
       plain_then_predicted, text},
      {"DecodeParms array: second step only",
       dict({{"Filter", names({"FlateDecode", "FlateDecode"})},
             {"DecodeParms", PDFObject::array({PDFObject::null(), PDFObject::dictionary(up12)})}}),
       predicted_then_plain, pixels},
  };
  for (const Case& c : cases) {
    auto r = decode_stream(c.data, c.stream, doc);
    ASSERT_TRUE(r.ok()) << c.what << ": " << r.error();
    EXPECT_EQ(*r, c.expected) << c.what;
  }

  // A failing Flate step fails the chain, wherever it stands, with no partial data.
  for (const PDFObject& filter : {name("FlateDecode"), names({"AHx", "FlateDecode", "RL"})}) {
    // In the chain, AHx keeps d, e, f, a, e from the text and gives Flate the bytes DE FA E0, so
    // the failure arises in the middle step and its message must come through unchanged.
    auto r = decode_stream(to_bytes("not deflate"), dict({{"Filter", filter}}), doc);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "Failed to decompress Flate stream");
  }
}

TEST(DecodeStream, StreamObjectsAndReferencedParameters) {
  PDFDocument doc;
  insert_object(doc, 3, integer(0));
  insert_object(doc, 4, PDFObject::dictionary(dict({{"EarlyChange", PDFObject::reference(3)}})));
  // "AB" coded with 9-bit codes, EarlyChange 0 (the widths do not change this early).
  LzwWriter w(0);
  for (uint32_t c : {256u, 65u, 66u, 257u}) w.code(c);
  PDFObject stream = PDFObject::stream(dict({{"Filter", name("LZW")}, {"DecodeParms", PDFObject::reference(4)}}),
                                       StreamData(w.finish()));
  auto r = decoded_stream_data(doc, stream);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(str(*r), "AB");

  // Two bytes stand before the zlib data, so the decode works only if the span's start of 2 is
  // respected.
  auto buf = std::make_shared<const Bytes>(to_bytes("xx" + str(zlib(to_bytes("shared"))) + "yy"));
  PDFObject shared =
      PDFObject::stream(dict({{"Filter", name("FlateDecode")}}), StreamData(SourceSpan{buf, 2, buf->size() - 2}));
  auto s = decoded_stream_data(doc, shared);
  ASSERT_TRUE(s.ok());
  EXPECT_EQ(str(*s), "shared");
  EXPECT_FALSE(decoded_stream_data(doc, PDFObject::integer(1)).ok());
}

TEST(Flate, Attempts) {
  const Bytes text = to_bytes(std::string(300, 'a') + "tail of the stream");
  Bytes bad_adler = zlib(text);
  // Flips a bit of the checksum's last byte; the DEFLATE data stay intact, so the zlib attempt can
  // fail only on the Adler-32.
  bad_adler.back() ^= 0x01;
  Bytes truncated = zlib(text);
  // Removes the 4 checksum bytes and the last 4 bytes of compressed data, so the stream has no
  // proper end.
  truncated.resize(truncated.size() - 8);
  struct Case {
    const char* what;
    Bytes data;
    bool ok;
  };
  // The length 4 passed to std::string keeps the leading NUL, at which a plain literal would end
  // as an empty string.
  const Case cases[] = {
      {"zlib", zlib(text), true},
      {"raw DEFLATE", raw_deflate(text), true},
      {"zlib followed by CR LF", concat(zlib(text), to_bytes("\r\n")), true},
      {"raw followed by NUL, TAB and spaces", concat(raw_deflate(text), to_bytes(std::string("\0\t  ", 4))), true},
      {"bytes after the end are ignored", concat(zlib(text), to_bytes("garbage")), true},
      {"wrong Adler-32", bad_adler, false},
      {"truncated", truncated, false},
      {"not compressed at all", to_bytes("plain text"), false},
  };
  for (const Case& c : cases) {
    auto r = flate_decode(c.data);
    EXPECT_EQ(r.ok(), c.ok) << c.what;
    if (r.ok()) {
      EXPECT_EQ(*r, text) << c.what;
    } else {
      EXPECT_EQ(r.error(), "Failed to decompress Flate stream") << c.what;
    }
  }
  // Empty input is a success with no bytes, not a failure, and stands apart because the loop
  // compares with `text`.
  auto empty = flate_decode(Bytes());
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(empty->empty());
}

TEST(DecodeStream, SizesAsTheDecodeGivesThem) {
  PDFDocument doc;
  insert_object(doc, 3, integer(12));
  const Bytes text = to_bytes(std::string(300, 'a') + "tail of the stream");
  const Bytes pixels = sample_pixels(4 * 3 * 9);
  Bytes bad_adler = zlib(text);
  bad_adler.back() ^= 0x01;
  Bytes truncated = zlib(text);
  truncated.resize(truncated.size() - 8);
  // 3 colours of 8 bits by 4 columns make 12-byte rows, 13 with the type byte. The 9 rows encode
  // to 117 bytes; three extra bytes make 120, and 120 / 13 * 12 is still 108.
  const Dict png = dict({{"Predictor", integer(12)}, {"Colors", integer(3)}, {"Columns", integer(4)}});
  const Dict png_ref = dict({{"Predictor", PDFObject::reference(3)}, {"Colors", integer(3)}, {"Columns", integer(4)}});
  struct Case {
    const char* what;
    Dict stream;
    Bytes data;
  };
  const Dict flate = dict({{"Filter", name("FlateDecode")}});
  const Case cases[] = {
      {"zlib", flate, zlib(text)},
      {"raw", dict({{"Filter", name("Fl")}}), raw_deflate(text)},
      {"spaces after", flate, concat(raw_deflate(text), to_bytes(std::string("\0\t  ", 4)))},
      {"wrong Adler-32", flate, bad_adler},
      {"truncated", flate, truncated},
      {"not compressed", flate, to_bytes("plain text")},
      {"empty", flate, Bytes()},
      {"PNG rows", dict({{"Filter", name("FlateDecode")}, {"DecodeParms", PDFObject::dictionary(png)}}),
       zlib(png_encode(pixels, 12, 3, {1, 4}))},
      {"PNG rows, a referenced Predictor",
       dict({{"Filter", name("FlateDecode")}, {"DecodeParms", PDFObject::dictionary(png_ref)}}),
       zlib(png_encode(pixels, 12, 3, {2}))},
      {"PNG rows, a partial row", dict({{"Filter", name("FlateDecode")}, {"DecodeParms", PDFObject::dictionary(png)}}),
       zlib(concat(png_encode(pixels, 12, 3, {2}), to_bytes("abc")))},
      {"no filter", dict({}), text},
      {"two steps", dict({{"Filter", names({"AHx", "Fl"})}}), to_bytes("78 9c 4b 4c 04 00 01 25 00 c3>")},
      {"Flate then DCT", dict({{"Filter", names({"FlateDecode", "DCTDecode"})}}), zlib(text)},
      {"DCT then Flate", dict({{"Filter", names({"DCTDecode", "FlateDecode"})}}), zlib(text)},
      {"CCITT and JBIG2 only", dict({{"Filter", names({"CCITTFaxDecode", "JBIG2Decode"})}}), text},
      {"Flate, PNG rows, then JPX",
       dict({{"Filter", names({"FlateDecode", "JPXDecode"})},
             {"DecodeParms", PDFObject::array({PDFObject::dictionary(png), PDFObject::null()})}}),
       zlib(png_encode(pixels, 12, 3, {1}))},
      {"Flate twice", dict({{"Filter", names({"FlateDecode", "FlateDecode"})}}), zlib(zlib(text))},
      {"RunLength", dict({{"Filter", name("RL")}}), Bytes{2, 'a', 'b', 'c', 0xFE, 'd', 0x80}},
  };
  for (const Case& c : cases) {
    const PDFObject stream = PDFObject::stream(c.stream, StreamData(c.data));
    auto whole = decoded_stream_data(doc, stream);
    auto size = decoded_stream_size(doc, stream);
    ASSERT_EQ(size.ok(), whole.ok()) << c.what;
    if (whole.ok())
      EXPECT_EQ(*size, whole->size()) << c.what;
    else
      EXPECT_EQ(size.error(), whole.error()) << c.what;
  }
  EXPECT_FALSE(decoded_stream_size(doc, integer(1)).ok());
}

TEST(Lzw, Codes) {
  // The example of the PDF reference: 45 45 45 45 45 65 45 45 45 66.
  const Bytes reference = {0x80, 0x0B, 0x60, 0x50, 0x22, 0x0C, 0x0C, 0x85, 0x01};
  auto r = lzw_decode(reference, 1);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(*r, (Bytes{0x2D, 0x2D, 0x2D, 0x2D, 0x2D, 0x41, 0x2D, 0x2D, 0x2D, 0x42}));

  struct Case {
    const char* what;
    std::vector<uint32_t> codes;
    std::string expected;
  };
  // In the first case 65 writes A, 258 is the entry being defined and writes AA, and 259 in the
  // same way writes AAA, six in all. Code 300 is above the table size of 259, and 258 right after
  // a clear has no previous code to build on, so both stop the decode without an error.
  const Case cases[] = {
      {"code equal to the table size repeats the previous entry", {65, 258, 259, 257}, "AAAAAA"},
      {"clear forgets the table", {65, 66, 256, 67, 258, 257}, "ABCCC"},
      {"an unknown code ends decoding", {65, 66, 300, 67}, "AB"},
      {"table size right after a clear ends decoding", {256, 258, 65}, ""},
      {"end code", {72, 105, 257, 65, 66}, "Hi"},
  };
  for (const Case& c : cases) {
    LzwWriter w(1);
    for (uint32_t code : c.codes) w.code(code);
    auto d = lzw_decode(w.finish(), 1);
    ASSERT_TRUE(d.ok()) << c.what;
    EXPECT_EQ(str(*d), c.expected) << c.what;
  }

  EXPECT_TRUE(lzw_decode(Bytes{0x80}, 1)->empty());  // shorter than 2 bytes
  // Without an end code the leftover bits (fewer than a code) are ignored.
  LzwWriter w(1);
  // The three codes fill 27 of 32 bits; the 5 left are too few for a 9-bit read, so the loop in
  // lzw_decode ends there.
  for (uint32_t code : {65u, 66u, 67u}) w.code(code);
  EXPECT_EQ(str(*lzw_decode(w.finish(), 1)), "ABC");
}

TEST(Lzw, EarlyChangeMovesTheWidthChange) {
  // 300 literal codes: the table grows by one per code after the first, so 10-bit codes
  // begin at code 255 with EarlyChange 1 and at code 256 with EarlyChange 0.
  std::string expected;
  for (int i = 0; i < 300; ++i) expected.push_back(static_cast<char>('a' + i % 26));
  std::vector<int> width_of_code[2];
  Bytes coded[2];
  for (int ec = 0; ec < 2; ++ec) {
    LzwWriter w(ec);
    for (char ch : expected) {
      // Read before the call, because code() may already widen for the next code.
      width_of_code[ec].push_back(w.width());
      w.code(static_cast<uint8_t>(ch));
    }
    w.code(257);
    coded[ec] = w.finish();
  }
  // After code 253, counting from 0, the size is 258 + 253 = 511, which is 512 - 1, so code 254 is
  // the first wide one. EarlyChange 0 waits for 512, one code later.
  EXPECT_EQ(width_of_code[1][253], 9);
  EXPECT_EQ(width_of_code[1][254], 10);
  EXPECT_EQ(width_of_code[0][254], 9);
  EXPECT_EQ(width_of_code[0][255], 10);
  for (int ec = 0; ec < 2; ++ec) EXPECT_EQ(str(*lzw_decode(coded[ec], ec)), expected) << "EarlyChange " << ec;
  EXPECT_NE(str(*lzw_decode(coded[0], 1)), expected);
  EXPECT_NE(str(*lzw_decode(coded[1], 0)), expected);
  EXPECT_EQ(str(*lzw_decode(coded[0], -5)), expected);  // negative counts as 0
}

TEST(AsciiFilters, Base85AndHex) {
  struct Case {
    const char* what;
    std::string input;
    std::string expected;
  };
  // Inside this test `base85` is this table and hides the encoder function. A partial group of n
  // digits gives n - 1 bytes, so four give 3, two give 1, and a single one gives nothing. The
  // wrapping case is 4437053124 - 4294967296 = 142085828, or 0x08780EC4.
  const Case base85[] = {
      {"z then end", "z~>", std::string(4, '\0')},
      {"five digits", "9jqo^", "Man "},
      {"partial group of four", "9jqo", "Man"},
      {"partial group of two", "9j", "M"},
      {"single left-over digit dropped", "9jqo^9", "Man "},
      {"white space skipped", std::string(" 9j\tq\r\n\0o\f^", 11), "Man "},
      {"z inside a group is skipped", "9jzqo^", "Man "},
      {"~ without > is skipped", "9j~qo^", "Man "},
      {"end marker stops", "9jqo^~>9jqo^", "Man "},
      {"bytes outside the digits skipped", "9j{q|o}^", "Man "},
      {"out-of-range group wraps", "uuuuu", "\x08\x78\x0e\xc4"},  // 85^5 - 1 modulo 2^32
      {"empty", "", ""},
  };
  for (const Case& c : base85) {
    auto r = ascii85_decode(to_bytes(c.input));
    ASSERT_TRUE(r.ok()) << c.what;
    EXPECT_EQ(str(*r), c.expected) << c.what;
  }
  const Case hex[] = {
      {"odd final digit", "41 4>", "A@"},        {"either case", "4a4B", "JK"},  {"> ends the data", "41>42", "A"},
      {"other bytes skipped", "4x1\n4 2", "AB"}, {"no end marker", "414", "A@"},
  };
  for (const Case& c : hex) {
    auto r = ascii_hex_decode(to_bytes(c.input));
    ASSERT_TRUE(r.ok()) << c.what;
    EXPECT_EQ(str(*r), c.expected) << c.what;
  }
}

TEST(RunLength, Runs) {
  struct Case {
    const char* what;
    Bytes input;
    Bytes expected;
  };
  // A length byte up to 127 copies that many plus one; from 129 it repeats the next byte 257 minus
  // itself times, so 0xFE gives 3 and 0x81 the longest run, 128. Input that ends early keeps the
  // bytes it had.
  const Case cases[] = {
      {"literal and repeat", {0x02, 0x41, 0x42, 0x43, 0xFE, 0x44, 0x80}, {0x41, 0x42, 0x43, 0x44, 0x44, 0x44}},
      {"128 ends the data", {0x00, 0x41, 0x80, 0x00, 0x42}, {0x41}},
      {"short literal", {0x05, 0x41, 0x42}, {0x41, 0x42}},
      {"repeat without its byte", {0x00, 0x41, 0xFF}, {0x41}},
      {"longest repeat", {0x81, 0x7A}, Bytes(128, 0x7A)},
      {"no end marker", {0x01, 0x31, 0x32}, {0x31, 0x32}},
  };
  for (const Case& c : cases) {
    auto r = run_length_decode(c.input);
    ASSERT_TRUE(r.ok()) << c.what;
    EXPECT_EQ(*r, c.expected) << c.what;
  }
}

TEST(Predictor, PngRows) {
  PDFDocument doc;
  const Bytes pixels = sample_pixels(4 * 3 * 9);  // 9 rows of 4 RGB pixels
  auto params = [](int64_t predictor, int64_t colors, int64_t bpc, int64_t columns) {
    return dict({{"Predictor", integer(predictor)},
                 {"Colors", integer(colors)},
                 {"BitsPerComponent", integer(bpc)},
                 {"Columns", integer(columns)}});
  };
  for (uint8_t type = 0; type <= 4; ++type) {
    Bytes encoded = png_encode(pixels, 12, 3, {type});
    EXPECT_EQ(apply_predictor(encoded, params(10 + type, 3, 8, 4), doc), pixels) << "type " << int(type);
  }
  // Each row carries its own type, whatever the Predictor value above 10 says.
  EXPECT_EQ(apply_predictor(png_encode(pixels, 12, 3, {4, 0, 3, 1, 2}), params(15, 3, 8, 4), doc), pixels);
  // Every type on the first row (whose row above is zeros) and after each other, for
  // pixels of 1 to 8 bytes, including rows only one pixel wide.
  struct Layout {
    int64_t colors, bpc, columns;
  };
  for (const Layout& l : {Layout{1, 8, 7}, Layout{1, 16, 5}, Layout{3, 8, 4}, Layout{4, 8, 3}, Layout{3, 16, 2},
                          Layout{4, 16, 1}, Layout{1, 1, 19}}) {
    // Rounds down where layout_of rounds up. The two agree on the layouts listed, whose pixels are
    // whole bytes or a single bit; a 12-bit pixel would give 1 here and 2 there.
    const size_t bpp = static_cast<size_t>(std::max<int64_t>(1, l.colors * l.bpc / 8));
    const size_t row = static_cast<size_t>((l.colors * l.bpc * l.columns + 7) / 8);
    const Bytes image = sample_pixels(row * 10);
    for (uint8_t first = 0; first <= 4; ++first) {
      std::vector<uint8_t> types;
      // Starting at 3 the list is 3, 4, 0, 1, 2, 3; as it repeats over the 10 rows, the last 3
      // meets the first one.
      for (uint8_t k = 0; k < 5; ++k) types.push_back(static_cast<uint8_t>((first + k) % 5));
      types.push_back(first);  // the same type twice running
      EXPECT_EQ(apply_predictor(png_encode(image, row, bpp, types), params(15, l.colors, l.bpc, l.columns), doc), image)
          << "colors " << l.colors << " bpc " << l.bpc << " columns " << l.columns << " first type " << int(first);
    }
  }

  struct Case {
    const char* what;
    Bytes data;
    Dict params;
    Bytes expected;
  };
  // Partial row: 10 bytes at 4 a row are 2 rows, so 6 come out and 2, 9 are dropped. 16-bit
  // samples: each byte adds the one two places back, 1 + 3 = 4 and 2 + 4 = 6. Non-positive values:
  // 1 bit in 1 column is a 1-byte row, so the three pairs decode to 5, 6, 7. Huge values saturate
  // into a row longer than the data, which comes back unchanged.
  const Case cases[] = {
      {"type 5 counts as None", {5, 1, 2, 3, 5, 4, 5, 6}, params(12, 1, 8, 3), {1, 2, 3, 4, 5, 6}},
      {"partial last row dropped", {2, 1, 2, 3, 2, 1, 1, 1, 2, 9}, params(12, 1, 8, 3), {1, 2, 3, 2, 3, 4}},
      {"row as long as the data: unchanged", {1, 2, 3}, params(12, 1, 8, 3), {1, 2, 3}},
      {"bpp 2 for 16-bit samples", {1, 1, 2, 3, 4}, params(11, 1, 16, 2), {1, 2, 4, 6}},
      {"1-bit samples: bpp 1", {1, 0x0F, 0x01, 0x10}, params(11, 1, 1, 24), {0x0F, 0x10, 0x20}},
      {"Predictor 1", {9, 9, 9}, params(1, 1, 8, 1), {9, 9, 9}},
      {"Predictor 5", {9, 9, 9}, params(5, 1, 8, 1), {9, 9, 9}},
      {"TIFF, RGB",
       {10, 20, 30, 1, 1, 1, 10, 20, 30, 2, 2, 2},
       params(2, 3, 8, 2),
       {10, 20, 30, 11, 21, 31, 10, 20, 30, 12, 22, 32}},
      {"TIFF, trailing partial row kept", {1, 1, 1, 5, 5}, params(2, 1, 8, 3), {1, 2, 3, 5, 5}},
      {"TIFF, wrapping modulo 256", {200, 100}, params(2, 1, 8, 2), {200, 44}},
      {"TIFF other than 8 bits unchanged", {1, 1, 1, 1}, params(2, 1, 4, 2), {1, 1, 1, 1}},
      {"huge Columns unchanged", {2, 1, 2, 3}, params(12, 1, 8, 1LL << 61), {2, 1, 2, 3}},
      {"huge Colors and bits unchanged", {2, 1, 2, 3}, params(12, 1LL << 40, 1LL << 40, 3), {2, 1, 2, 3}},
      {"non-positive values count as 1", {2, 5, 2, 1, 2, 1}, params(12, -3, 0, -1), {5, 6, 7}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(apply_predictor(c.data, c.params, doc), c.expected) << c.what;
    // Runs on the same cases so that the computed size cannot drift from what apply_predictor
    // returns, unchanged data included.
    EXPECT_EQ(predicted_size(c.data.size(), c.params, doc), c.expected.size()) << c.what;
  }
  EXPECT_EQ(predicted_size(0, params(12, 1, 8, 3), doc), 0u);
  EXPECT_EQ(apply_predictor({7, 8}, dict({}), doc), (Bytes{7, 8}));  // no parameters: Predictor 1
}

}  // namespace
}  // namespace tarvik
