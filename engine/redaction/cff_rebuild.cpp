/*
 * Rebuilds an embedded CFF font so that it holds just the kept glyphs, either as a bare program or
 * inside an OpenType wrapper. The input is parsed into INDEX, DICT, charset and FDSelect
 * structures, the charstrings of the kept glyphs are expanded so that they need no subroutines,
 * and a new program is laid out in a new glyph order. That program is then parsed again and its
 * outlines compared with the original ones before it is returned. The OpenType path runs the same
 * rebuild on the "CFF " table and then assembles the remaining tables around the result. A
 * construct that the code cannot carry over exactly ends the work with an Unsupported failure, not
 * an approximate font.
 */
#include "redaction/cff_rebuild.h"

#include <algorithm>
#include <cmath>

#include "fontdata/tables.h"
#include "fontprog/font_program.h"
#include "fonts/subset.h"

namespace tarvik::redaction {
namespace {

constexpr const char* kIndexTruncated = "An embedded CFF font has a truncated INDEX. No redacted copy was created.";
constexpr const char* kIndexHeader = "An embedded CFF font has a truncated INDEX header. No redacted copy was created.";
constexpr const char* kIndexOffSize =
    "An embedded CFF font has an invalid INDEX offSize. No redacted copy was created.";
constexpr const char* kIndexOffsets =
    "An embedded CFF font has a truncated INDEX offset array. No redacted copy was created.";
constexpr const char* kIndexFirst =
    "An embedded CFF font has an invalid first INDEX offset. No redacted copy was created.";
constexpr const char* kIndexData = "An embedded CFF font has out-of-bounds INDEX data. No redacted copy was created.";
constexpr const char* kReservedByte = "An embedded CFF font has a reserved DICT byte. No redacted copy was created.";
constexpr const char* kBounds =
    "An embedded CFF font has retained bounds outside the verified range. No redacted copy was created.";
constexpr const char* kCidPredefined =
    "An embedded CID CFF font uses a predefined charset. No redacted copy was created.";
constexpr const char* kExpert =
    "An embedded CFF font uses an Expert predefined charset that cannot be scrubbed safely. No redacted copy was "
    "created.";
constexpr const char* kCharsetBounds =
    "An embedded CFF font has an out-of-bounds charset. No redacted copy was created.";
constexpr const char* kCharset0 =
    "An embedded CFF font has a truncated format 0 charset. No redacted copy was created.";
constexpr const char* kCharset1 = "An embedded CFF font has a truncated range charset. No redacted copy was created.";
constexpr const char* kCharset2 =
    "An embedded CFF font has a truncated format 2 charset. No redacted copy was created.";
constexpr const char* kCharsetFormat =
    "An embedded CFF font has an unknown charset format. No redacted copy was created.";
constexpr const char* kFdSelectBounds =
    "An embedded CFF font has an out-of-bounds FDSelect. No redacted copy was created.";
constexpr const char* kFdSelectShort = "An embedded CFF font has a truncated FDSelect. No redacted copy was created.";
constexpr const char* kFdSelect3 =
    "An embedded CFF font has a truncated format 3 FDSelect. No redacted copy was created.";
constexpr const char* kFdSelectFormat =
    "An embedded CFF font uses an unsupported FDSelect format. No redacted copy was created.";
constexpr const char* kFdSelectRange =
    "An embedded CFF font has an invalid FDSelect range. No redacted copy was created.";
constexpr const char* kFontDict = "An embedded CFF font names an invalid Font DICT. No redacted copy was created.";
constexpr const char* kHeader = "An embedded CFF font has an invalid header. No redacted copy was created.";
constexpr const char* kHeaderSize = "An embedded CFF font has an invalid header size. No redacted copy was created.";
constexpr const char* kTopDicts = "An embedded CFF font has multiple Top DICTs. No redacted copy was created.";
constexpr const char* kCharstringType =
    "An embedded CFF font uses an unsupported CharstringType. No redacted copy was created.";
constexpr const char* kNoCharStrings = "An embedded CFF font has no CharStrings table. No redacted copy was created.";
constexpr const char* kNoGlyphs = "An embedded CFF font has no glyphs. No redacted copy was created.";
constexpr const char* kMissingString =
    "An embedded CFF font references a missing string. No redacted copy was created.";
constexpr const char* kPrivate = "An embedded CFF font has an invalid Private DICT. No redacted copy was created.";
constexpr const char* kLocalSubrs =
    "An embedded CFF font has an invalid local subroutine offset. No redacted copy was created.";
constexpr const char* kNoFdArray =
    "An embedded CID CFF font is missing FDArray or FDSelect. No redacted copy was created.";
constexpr const char* kFdArray = "An embedded CID CFF font has an invalid FDArray. No redacted copy was created.";
constexpr const char* kDuplicate = "An embedded CFF font has duplicate glyph identities. No redacted copy was created.";
constexpr const char* kSimpleMapping =
    "An embedded CID CFF font has an unsupported simple-font mapping. No redacted copy was created.";
constexpr const char* kUnverified =
    "An embedded CFF font has retained outlines that cannot be verified. No redacted copy was created.";
constexpr const char* kGlyphIndex =
    "An embedded font has an invalid retained glyph index. No redacted copy was created.";
constexpr const char* kDiffers =
    "An embedded font in this PDF cannot be rebuilt without the removed glyphs. Convert the document's fonts or "
    "redact a copy made by another producer. No redacted copy was created.";
// A fragment: rebuild_opentype_cff appends the table tag and the closing words.
constexpr const char* kOtfTable = "An embedded OpenType font contains an unsupported glyph table (";
constexpr const char* kOtfMissing =
    "An embedded OpenType CFF font is missing required tables. No redacted copy was created.";
constexpr const char* kOtfCounts =
    "An embedded OpenType CFF font has inconsistent glyph counts. No redacted copy was created.";

// The charstring reasons.
constexpr const char* kMalformed = "has a malformed retained charstring or subroutine";
constexpr const char* kInexact = "has retained arithmetic that cannot be represented exactly";
constexpr const char* kTooLong = "has a retained subroutine expansion that exceeds the verified limit";
constexpr const char* kNested = "has a recursive or excessively nested retained subroutine";
constexpr const char* kMissingSubr = "calls a missing or empty retained subroutine";
constexpr const char* kComposite =
    "uses a retained composite charstring that cannot be rebuilt without the removed glyphs";
constexpr const char* kTransient = "reads an unassigned transient charstring value";
constexpr const char* kRandom = "uses random retained charstring arithmetic that cannot be verified";
constexpr const char* kUnterminated = "has an unterminated retained charstring or subroutine";

CodedFailure refusal(const char* m) { return CodedFailure(FailureCode::Unsupported, m); }
// The charstring reasons are sentence fragments, so they go through here and not through refusal,
// which takes a complete message.
CodedFailure charstring_refusal(const char* reason) {
  std::string m = "An embedded CFF font ";
  m += reason;
  m += ". No redacted copy was created.";
  return CodedFailure(FailureCode::Unsupported, std::move(m));
}

// Big-endian read that yields 0 when two bytes are not there. A 0 is also a valid value, so
// callers check the length first and do not use it to detect the end.
uint32_t u16(ByteView d, size_t p) { return p + 2 <= d.size() ? (uint32_t{d[p]} << 8) | d[p + 1] : 0; }

// A parsed INDEX, which holds positions and no data. An empty INDEX has no offsets at all, so
// item() may be called just for i < count(), and with the same bytes that read_index was given.
struct Index {
  std::vector<uint32_t> offsets;  // absolute; entry i is [offsets[i], offsets[i + 1])
  size_t end = 0;
  uint32_t count() const { return offsets.empty() ? 0 : uint32_t(offsets.size() - 1); }
  ByteView item(ByteView d, uint32_t i) const { return d.subspan(offsets[i], offsets[i + 1] - offsets[i]); }
};

// Turns the stored offsets into absolute positions, checking as it goes that they start at 1,
// never decrease and stay inside the data. Because of these checks item() can subtract and slice
// without checks of its own.
CodedResult<Index> read_index(ByteView d, size_t pos) {
  Index out;
  if (pos > d.size() || d.size() - pos < 2) return fail(refusal(kIndexHeader));
  uint32_t count = u16(d, pos);
  if (count == 0) {
    // An empty INDEX is its two count bytes and nothing more: no offSize and no offsets follow.
    out.end = pos + 2;
    return out;
  }
  if (d.size() - pos < 3) return fail(refusal(kIndexHeader));
  uint32_t off_size = d[pos + 2];
  if (off_size < 1 || off_size > 4) return fail(refusal(kIndexOffSize));
  size_t at = pos + 3;
  // There is one more offset than there are items, since the last one marks the end of the data.
  // The sum is done in 64 bits so that a large count cannot wrap before the comparison with the
  // size.
  uint64_t data_at = uint64_t(at) + (uint64_t(count) + 1) * off_size;
  if (data_at > d.size()) return fail(refusal(kIndexOffsets));
  out.offsets.resize(size_t(count) + 1);
  uint64_t previous = 0;
  for (size_t i = 0; i <= count; ++i) {
    uint64_t v = 0;
    for (uint32_t k = 0; k < off_size; ++k) v = v << 8 | d[at + i * off_size + k];
    if (i == 0 && v != 1) return fail(refusal(kIndexFirst));
    if (v < previous) return fail(refusal(kIndexData));
    // Stored offsets count from the byte before the data, hence the - 1. For an INDEX at 10 with
    // two items and one-byte offsets 1, 4, 6, the offset array starts at 13 and the data at 16,
    // which gives 16, 19 and 21. The items are then 3 and 2 bytes long and `end` is 21.
    uint64_t abs = data_at - 1 + v;
    if (abs > d.size()) return fail(refusal(kIndexTruncated));
    previous = v;
    out.offsets[i] = uint32_t(abs);
  }
  out.end = out.offsets.back();
  return out;
}

// One DICT entry: its operator, operands and the bytes from its first operand to its
// operator's end (copied as they are where the entry is kept).
struct Entry {
  // A two-byte operator, 12 followed by b, is held as 1200 + b, so 12 30 becomes 1230 and cannot
  // clash with a one-byte operator. put_op reverses this.
  uint32_t op = 0;
  std::vector<double> operands;
  // A view into the font bytes, not a copy: the input has to outlive the Dict.
  ByteView raw;
};
using Dict = std::vector<Entry>;

// Unpacks the nibbles into text first and then converts the text. The bytes E2 A2 5F give "-2.25":
// the mantissa becomes 225, the scale 100, and the sign is applied last. `pos` is left after the
// byte that holds the closing F nibble.
bool real_operand(ByteView d, size_t& pos, double& out) {
  std::string text;
  bool done = false;
  while (!done) {
    // The length limit stops a run of nibbles without a terminator from growing the text up to the
    // end of the DICT.
    if (pos >= d.size() || text.size() > 64) return false;
    uint8_t b = d[pos++];
    for (int half = 0; half < 2 && !done; ++half) {
      int nib = half == 0 ? b >> 4 : b & 15;
      if (nib <= 9)
        text.push_back(char('0' + nib));
      else if (nib == 0xA)
        text.push_back('.');
      else if (nib == 0xB)
        text.push_back('E');
      else if (nib == 0xC)
        text += "E-";
      else if (nib == 0xE)
        text.push_back('-');
      else if (nib == 0xF)
        done = true;
      else
        return false;
    }
  }
  // By hand, so no locale's decimal separator applies.
  double mantissa = 0, scale = 1;
  bool negative = false, point = false;
  int exponent = 0, exp_sign = 1;
  size_t i = 0;
  if (i < text.size() && text[i] == '-') negative = true, ++i;
  for (; i < text.size() && text[i] != 'E'; ++i) {
    if (text[i] == '.') {
      point = true;
    } else if (text[i] >= '0' && text[i] <= '9') {
      mantissa = mantissa * 10 + (text[i] - '0');
      if (point) scale *= 10;
    } else {
      return false;
    }
  }
  if (i < text.size()) {
    ++i;
    if (i < text.size() && text[i] == '-') exp_sign = -1, ++i;
    for (; i < text.size(); ++i) {
      if (text[i] < '0' || text[i] > '9') return false;
      // Clamping keeps the int from overflowing on a long exponent. 1E999 is held at 400, the
      // power becomes infinite, and the isfinite test at the end rejects the operand.
      exponent = std::min(exponent * 10 + (text[i] - '0'), 400);
    }
  }
  out = mantissa / scale * std::pow(10.0, exp_sign * exponent);
  if (negative) out = -out;
  return std::isfinite(out);
}

// Operands come before their operator, so they gather in `e` until an operator byte closes the
// entry. `malformed` lets the caller name the DICT that failed.
CodedResult<Dict> read_dict(ByteView d, const char* malformed) {
  Dict out;
  Entry e;
  size_t start = 0, pos = 0;
  while (pos < d.size()) {
    uint8_t b0 = d[pos];
    // Bytes 0 to 21 are operators; the higher ones start a number or are reserved.
    if (b0 <= 21) {
      e.op = b0;
      ++pos;
      if (b0 == 12) {
        if (pos >= d.size()) return fail(refusal(malformed));
        e.op = 1200 + d[pos++];
      }
      // `start` is still at the first operand here, so the span covers operands and operator
      // together, in their original encoding. copy_entry relies on that to keep real numbers
      // exact.
      e.raw = d.subspan(start, pos - start);
      out.push_back(std::move(e));
      e = Entry();
      start = pos;
      if (out.size() > 4096) return fail(refusal(malformed));
      continue;
    }
    double v = 0;
    if (b0 == 28) {
      if (pos + 3 > d.size()) return fail(refusal(malformed));
      v = int16_t(u16(d, pos + 1));
      pos += 3;
    } else if (b0 == 29) {
      if (pos + 5 > d.size()) return fail(refusal(malformed));
      v = int32_t(u16(d, pos + 1) << 16 | u16(d, pos + 3));
      pos += 5;
    } else if (b0 == 30) {
      ++pos;
      if (!real_operand(d, pos, v)) return fail(refusal(malformed));
    } else if (b0 >= 32 && b0 <= 246) {
      v = int(b0) - 139;
      ++pos;
    } else if (b0 >= 247 && b0 <= 254) {
      if (pos + 2 > d.size()) return fail(refusal(malformed));
      // The two-byte forms continue where the one-byte form stops at 107. 247 0 is 108 and 250 255
      // is 1131; 251 0 is -108 and 254 255 is -1131.
      int w = (int(b0) - (b0 <= 250 ? 247 : 251)) * 256 + int(d[pos + 1]) + 108;
      v = b0 <= 250 ? w : -w;
      pos += 2;
    } else {
      return fail(refusal(kReservedByte));
    }
    if (e.operands.size() >= 48) return fail(refusal(malformed));
    e.operands.push_back(v);
  }
  // Operands left without an operator mean that the DICT was cut short.
  if (!e.operands.empty()) return fail(refusal(malformed));
  return out;
}

// Where an operator is repeated, the first entry wins. The pointer refers into the Dict's own
// storage, so the Dict must stay alive and unchanged while it is used.
const Entry* find(const Dict& d, uint32_t op) {
  for (const Entry& e : d)
    if (e.op == op) return &e;
  return nullptr;
}

// An integer operand in [0, limit]; nothing otherwise.
std::optional<size_t> integer(const Entry* e, size_t i, size_t limit) {
  if (!e || i >= e->operands.size()) return std::nullopt;
  double v = e->operands[i];
  // Written as !(v >= 0) so that a NaN is refused as well. The limit is tested before the cast,
  // which keeps the conversion to size_t in range.
  if (!(v >= 0) || v > double(limit) || v != std::floor(v)) return std::nullopt;
  return size_t(v);
}

// The local subroutines are kept beside the DICT because expansion needs them, though the written
// Private DICT no longer refers to them.
struct Private {
  Dict dict;
  Index subrs;
};

// `parent` is the Top DICT of a name-keyed font or one Font DICT of a CID font. Both give the
// Private DICT as a size followed by an absolute offset.
CodedResult<Private> read_private(ByteView d, const Dict& parent) {
  Private out;
  const Entry* p = find(parent, 18);
  if (!p) return out;  // no Private DICT: defaults
  auto size = integer(p, 0, d.size()), at = integer(p, 1, d.size());
  // The size is compared with what remains after the offset, not added to it, so the test cannot
  // overflow.
  if (!size || !at || p->operands.size() != 2 || *size > d.size() - *at) return fail(refusal(kPrivate));
  auto dict = read_dict(d.subspan(*at, *size), kPrivate);
  if (!dict.ok()) return fail(dict.error());
  out.dict = std::move(dict).value();
  if (const Entry* s = find(out.dict, 19)) {
    auto offset = integer(s, 0, d.size());
    // The subroutine offset counts from the start of the Private DICT, not of the font. With the
    // DICT at 900 and an offset of 40, the INDEX is read at 940.
    if (!offset || *offset == 0 || *offset > d.size() - *at) return fail(refusal(kLocalSubrs));
    auto subrs = read_index(d, *at + *offset);
    if (!subrs.ok()) return fail(subrs.error());
    out.subrs = std::move(subrs).value();
  }
  return out;
}

// Returns one SID or CID per glyph, indexed by the old glyph number. Glyph 0 is not stored in a
// charset, so its 0 is put in first. `glyphs` has to be at least 1, or glyphs - 1 would wrap;
// rebuild_cff refuses a font with no glyphs before it calls this.
CodedResult<std::vector<uint32_t>> read_charset(ByteView d, const Entry* entry, uint32_t glyphs, bool cid) {
  std::vector<uint32_t> out = {0};
  // A missing entry counts as 0, the ISOAdobe charset. The values 0 to 2 name predefined charsets
  // and are not offsets.
  double at = entry && !entry->operands.empty() ? entry->operands[0] : 0;
  if (at == 0 || at == 1 || at == 2) {
    if (cid) return fail(refusal(kCidPredefined));
    if (at != 0) return fail(refusal(kExpert));
    if (glyphs > 229) return fail(refusal(kCharsetBounds));  // ISOAdobe holds SIDs 0 to 228
    for (uint32_t g = 1; g < glyphs; ++g) out.push_back(g);
    return out;
  }
  auto pos = integer(entry, 0, d.size());
  if (!pos || *pos >= d.size()) return fail(refusal(kCharsetBounds));
  size_t p = *pos;
  uint32_t format = d[p++];
  if (format == 0) {
    if ((d.size() - p) / 2 < glyphs - 1) return fail(refusal(kCharset0));
    for (uint32_t g = 1; g < glyphs; ++g, p += 2) out.push_back(u16(d, p));
    return out;
  }
  if (format != 1 && format != 2) return fail(refusal(kCharsetFormat));
  // Ranges carry no count of their own and are read until every glyph has an id. `left` counts the
  // ids after the first, so first 40 with left 2 gives 40, 41 and 42. A last range that is longer
  // than needed is cut off at the glyph count.
  while (out.size() < glyphs) {
    size_t need = format == 1 ? 3 : 4;
    if (d.size() - p < need) return fail(refusal(format == 1 ? kCharset1 : kCharset2));
    uint32_t first = u16(d, p), left = format == 1 ? d[p + 2] : u16(d, p + 2);
    p += need;
    for (uint32_t k = 0; k <= left && out.size() < glyphs; ++k) out.push_back(first + k);
  }
  return out;
}

// Gives the Font DICT number of each old glyph. The final loop checks each number against the
// FDArray's count, so the result can index `privates` and `font_dicts` directly.
CodedResult<std::vector<uint32_t>> read_fd_select(ByteView d, const Entry* entry, uint32_t glyphs, uint32_t fds) {
  auto pos = integer(entry, 0, d.size());
  if (!pos || *pos >= d.size()) return fail(refusal(kFdSelectBounds));
  size_t p = *pos;
  uint32_t format = d[p++];
  std::vector<uint32_t> out(glyphs, 0);
  if (format == 0) {
    if (d.size() - p < glyphs) return fail(refusal(kFdSelectShort));
    for (uint32_t g = 0; g < glyphs; ++g) out[g] = d[p + g];
  } else if (format == 3) {
    if (d.size() - p < 2) return fail(refusal(kFdSelect3));
    uint32_t ranges = u16(d, p);
    p += 2;
    // Each range takes three bytes, and two more must remain after them for the sentinel.
    if (ranges == 0 || (d.size() - p) / 3 < ranges || d.size() - p - size_t(ranges) * 3 < 2)
      return fail(refusal(kFdSelect3));
    uint32_t sentinel = u16(d, p + size_t(ranges) * 3);
    // The ranges have to start at glyph 0 and end at the glyph count. Together with the strict
    // increase checked below, this means that they cover each glyph once and that the writes to
    // `out` stay in bounds.
    if (u16(d, p) != 0 || sentinel != glyphs) return fail(refusal(kFdSelectRange));
    for (uint32_t r = 0; r < ranges; ++r) {
      uint32_t first = u16(d, p + 3 * size_t(r)), fd = d[p + 3 * size_t(r) + 2];
      // For the last range this reads the sentinel, which sits where the first glyph of another
      // range would be.
      uint32_t next = u16(d, p + 3 * size_t(r + 1));
      if (next <= first) return fail(refusal(kFdSelectRange));
      for (uint32_t g = first; g < next; ++g) out[g] = fd;
    }
  } else {
    return fail(refusal(kFdSelectFormat));
  }
  for (uint32_t fd : out)
    if (fd >= fds) return fail(refusal(kFontDict));
  return out;
}

// One charstring with every subroutine call expanded in place: the bytes the interpreter
// would read, less the calls, their subroutine numbers and the returns. What the expansion
// cannot keep exact (random numbers, composite accents, computed subroutine numbers) refuses.
class Expander {
 public:
  // Both INDEXes are held by reference and must outlive the Expander. They contain positions in
  // `program`, so it has to be the same bytes they were read from.
  Expander(ByteView program, const Index& global, const Index& local) : d_(program), global_(global), local_(local) {}

  // Runs the charstring as an interpreter would, but copies tokens to `out` and draws nothing.
  // Arithmetic operators stay in the output; their values are worked out to know the stack depth,
  // which decides the stem count, and to check the arguments of operators such as roll and index.
  CodedResult<Bytes> run(ByteView charstring) {
    struct Frame {
      ByteView code;
      size_t pos;
    };
    // The first frame is the charstring itself, and each open subroutine adds one.
    std::vector<Frame> frames = {{charstring, 0}};
    Bytes out;
    std::vector<double> stack;
    std::array<std::optional<double>, 32> transient{};
    uint32_t stems = 0, operators = 0;
    bool masked = false;
    // SIZE_MAX means that the last token was not a number, or that its position is no longer
    // known.
    size_t last_number = SIZE_MAX;  // where the last token, if a number, starts in `out`
    auto need = [&](size_t n) { return stack.size() >= n; };
    while (true) {
      Frame& f = frames.back();
      // Each level must end with its own return or with endchar. Running off the end of the bytes
      // is refused, not taken as a return.
      if (f.pos >= f.code.size()) return fail(charstring_refusal(kUnterminated));
      if (out.size() > kCffGlyphBytes) return fail(charstring_refusal(kTooLong));
      ByteView c = f.code;
      size_t start = f.pos;
      uint8_t b0 = c[f.pos++];
      if (b0 >= 32 || b0 == 28) {
        double v = 0;
        if (b0 == 28) {
          if (f.pos + 2 > c.size()) return fail(charstring_refusal(kMalformed));
          v = int16_t(u16(c, f.pos));
          f.pos += 2;
        } else if (b0 <= 246) {
          v = int(b0) - 139;
        } else if (b0 <= 254) {
          if (f.pos >= c.size()) return fail(charstring_refusal(kMalformed));
          int w = (int(b0) - (b0 <= 250 ? 247 : 251)) * 256 + int(c[f.pos++]) + 108;
          v = b0 <= 250 ? w : -w;
        } else {
          if (f.pos + 4 > c.size()) return fail(charstring_refusal(kMalformed));
          // 16.16 fixed point: the stored integer 98304 stands for 1.5.
          v = int32_t(u16(c, f.pos) << 16 | u16(c, f.pos + 2)) / 65536.0;
          f.pos += 4;
        }
        if (stack.size() >= 48) return fail(charstring_refusal(kMalformed));
        stack.push_back(v);
        last_number = out.size();
        // The number is copied in its original encoding and not written again from `v`, so it
        // loses no precision.
        out.insert(out.end(), c.begin() + long(start), c.begin() + long(f.pos));
        continue;
      }
      // Calls and returns count too, although they write nothing. Nested subroutines that call one
      // another many times could otherwise cost a great deal of work while `out` stays small.
      if (++operators > kCffGlyphOperators) return fail(charstring_refusal(kTooLong));
      // Copies from the operator byte to the current position, so a case that has more bytes, such
      // as a hint mask, must move f.pos past them first.
      auto emit = [&] {
        out.insert(out.end(), c.begin() + long(start), c.begin() + long(f.pos));
        last_number = SIZE_MAX;
      };
      switch (b0) {
        case 10:
        case 29: {
          const Index& subrs = b0 == 10 ? local_ : global_;
          if (stack.empty()) return fail(charstring_refusal(kMalformed));
          // The subroutine number has to be the literal written last, because that literal is cut
          // from `out` just below. If an operator produced the number, there is no single token to
          // remove, so the font is refused.
          if (last_number == SIZE_MAX) return fail(charstring_refusal(kInexact));
          double n = stack.back();
          stack.pop_back();
          // Drops the bytes of the subroutine number. What remains reads as if the body of the
          // subroutine had stood here from the start.
          out.resize(last_number);
          last_number = SIZE_MAX;
          if (n != std::floor(n)) return fail(charstring_refusal(kMalformed));
          uint32_t count = subrs.count();
          // Subroutine numbers are stored with a bias that depends on how many there are. With 100
          // subroutines the bias is 107, so -107 calls number 0 and -7 calls number 100, which
          // does not exist and is refused.
          int64_t i = int64_t(n) + (count < 1240 ? 107 : count < 33900 ? 1131 : 32768);
          if (i < 0 || i >= int64_t(count) || subrs.offsets[size_t(i)] == subrs.offsets[size_t(i) + 1])
            return fail(charstring_refusal(kMissingSubr));
          if (frames.size() > kCffSubrLevels) return fail(charstring_refusal(kNested));
          // The push may move the frames and leave `f` dangling, so the loop goes straight back to
          // take the reference again.
          frames.push_back(Frame{subrs.item(d_, uint32_t(i)), 0});
          continue;
        }
        // A return leaves last_number as it was: a number pushed at the end of one subroutine is
        // still the last token in `out` and can serve the next call. A return outside a subroutine
        // is malformed.
        case 11:
          if (frames.size() == 1) return fail(charstring_refusal(kMalformed));
          frames.pop_back();
          continue;
        case 14:
          // Four or more operands here mean the accented form of endchar, which draws two other
          // glyphs by their codes. Those glyphs may not be among the kept ones.
          if (stack.size() >= 4) return fail(charstring_refusal(kComposite));
          emit();
          // endchar finishes the whole glyph even from inside a subroutine, so the frames still
          // open do not matter.
          return out;
        case 1:
        case 3:
        case 18:
        case 23:
          // Each stem takes two operands. An odd one out is the glyph's width, which the division
          // drops: five operands are two stems.
          stems += uint32_t(stack.size() / 2);
          stack.clear();
          emit();
          continue;
        case 19:
        case 20: {
          // Operands before the first mask are vertical stems whose operator was left out, so they
          // have to be counted as well.
          if (!masked) stems += uint32_t(stack.size() / 2);
          masked = true;
          stack.clear();
          // One bit per stem, rounded up to whole bytes. Two stems from a stem operator and seven
          // more ahead of the mask make 9, so the mask takes 2 bytes. With a wrong count, mask
          // bytes would be read as operators.
          size_t bytes = (size_t(stems) + 7) / 8;
          if (c.size() - f.pos < bytes) return fail(charstring_refusal(kMalformed));
          f.pos += bytes;
          emit();
          continue;
        }
        case 4:
        case 5:
        case 6:
        case 7:
        case 8:
        case 21:
        case 22:
        case 24:
        case 25:
        case 26:
        case 27:
        case 30:
        case 31:
          stack.clear();
          emit();
          continue;
        case 12: break;
        default: return fail(charstring_refusal(kMalformed));
      }
      if (f.pos >= c.size()) return fail(charstring_refusal(kMalformed));
      uint8_t b1 = c[f.pos++];
      auto pop = [&] {
        double v = stack.back();
        stack.pop_back();
        return v;
      };
      // Reports through `status` because a lambda cannot return from run. An overflow is caught
      // here before it can reach the stack.
      auto result = [&](double v) -> CodedStatus {
        if (!std::isfinite(v)) return fail(charstring_refusal(kInexact));
        stack.push_back(v);
        return {};
      };
      CodedStatus status;
      switch (b1) {
        case 0:  // dotsection: nothing
          break;
        case 34:
        case 35:
        case 36:
        case 37: stack.clear(); break;
        case 3:
        case 4:
        case 10:
        case 11:
        case 12:
        case 15:
        case 24: {
          if (!need(2)) return fail(charstring_refusal(kMalformed));
          // The top of the stack is the second operand, so `b` is popped before `a`. For sub and
          // div the order changes the result.
          double b = pop(), a = pop();
          if (b1 == 12 && b == 0) return fail(charstring_refusal(kInexact));
          double v = b1 == 3    ? double(a != 0 && b != 0)
                     : b1 == 4  ? double(a != 0 || b != 0)
                     : b1 == 10 ? a + b
                     : b1 == 11 ? a - b
                     : b1 == 12 ? a / b
                     : b1 == 15 ? double(a == b)
                                : a * b;
          status = result(v);
          break;
        }
        case 5:
        case 9:
        case 14:
        case 26: {
          if (!need(1)) return fail(charstring_refusal(kMalformed));
          double a = pop();
          if (b1 == 26 && a < 0) return fail(charstring_refusal(kInexact));
          status = result(b1 == 5 ? double(a == 0) : b1 == 9 ? std::fabs(a) : b1 == 14 ? -a : std::sqrt(a));
          break;
        }
        case 18:
          if (!need(1)) return fail(charstring_refusal(kMalformed));
          pop();
          break;
        case 20:
        case 21: {
          if (!need(b1 == 20 ? 2 : 1)) return fail(charstring_refusal(kMalformed));
          double i = pop();
          if (!(i >= 0 && i < 32) || i != std::floor(i)) return fail(charstring_refusal(kMalformed));
          if (b1 == 20) {
            transient[size_t(i)] = pop();
          } else {
            // Reading a slot that this glyph has not written is refused, since the value would
            // depend on the interpreter. `transient` starts empty in each run.
            if (!transient[size_t(i)]) return fail(charstring_refusal(kTransient));
            status = result(*transient[size_t(i)]);
          }
          break;
        }
        case 22: {
          if (!need(4)) return fail(charstring_refusal(kMalformed));
          double v2 = pop(), v1 = pop(), s2 = pop(), s1 = pop();
          // The operands are s1 s2 v1 v2 from the bottom, hence the reverse order of the pops.
          status = result(v1 <= v2 ? s1 : s2);
          break;
        }
        case 23: return fail(charstring_refusal(kRandom));
        case 27:
          if (!need(1) || stack.size() >= 48) return fail(charstring_refusal(kMalformed));
          stack.push_back(stack.back());
          break;
        case 28:
          if (!need(2)) return fail(charstring_refusal(kMalformed));
          std::swap(stack[stack.size() - 1], stack[stack.size() - 2]);
          break;
        case 29: {
          if (!need(1)) return fail(charstring_refusal(kMalformed));
          double i = pop();
          if (i != std::floor(i) || stack.empty()) return fail(charstring_refusal(kMalformed));
          // A negative index means the top element. The cap at 48, the stack limit, keeps the cast
          // in range, and a value that large then fails the depth test below.
          size_t k = i < 0 ? 0 : size_t(std::min(i, 48.0));
          if (k >= stack.size()) return fail(charstring_refusal(kMalformed));
          stack.push_back(stack[stack.size() - 1 - k]);
          break;
        }
        case 30: {
          if (!need(2)) return fail(charstring_refusal(kMalformed));
          double j = pop(), n = pop();
          if (n != std::floor(n) || j != std::floor(j) || n < 0 || n > double(stack.size()) || std::fabs(j) > 1e6)
            return fail(charstring_refusal(kMalformed));
          size_t count = size_t(n);
          if (count > 0) {
            // The shift is brought into 0 to count - 1, also for a negative j. With a b c on the
            // stack, n 3 and j 1, the shift is 1 and the result is c a b; j -1 becomes a shift of
            // 2 and gives b c a.
            int64_t shift = int64_t(j) % int64_t(count);
            if (shift < 0) shift += int64_t(count);
            std::rotate(stack.end() - long(count), stack.end() - long(shift), stack.end());
          }
          break;
        }
        default: return fail(charstring_refusal(kMalformed));
      }
      // Checked before emit, so an operator whose result was refused is not copied.
      if (!status.ok()) return fail(status.error());
      emit();
    }
  }

 private:
  ByteView d_;
  const Index& global_;
  const Index& local_;
};

// Writers.
void put16(Bytes& b, uint32_t v) {
  b.push_back(uint8_t(v >> 8));
  b.push_back(uint8_t(v));
}

// Writes what read_index reads: count, offSize, offsets from 1 upwards, then the data. An empty
// list becomes the two zero count bytes alone.
Bytes write_index(const std::vector<Bytes>& items) {
  Bytes out;
  put16(out, uint32_t(items.size()));
  if (items.empty()) return out;
  uint64_t total = 1;
  for (const Bytes& i : items) total += i.size();
  // The width follows from the last offset, which is the data size plus 1. 254 bytes of data still
  // fit one-byte offsets, while 255 bytes need two.
  uint32_t off_size = total <= 0xFF ? 1 : total <= 0xFFFF ? 2 : total <= 0xFFFFFF ? 3 : 4;
  out.push_back(uint8_t(off_size));
  uint64_t offset = 1;
  auto put_offset = [&](uint64_t v) {
    for (uint32_t k = off_size; k-- > 0;) out.push_back(uint8_t(v >> (8 * k)));
  };
  put_offset(offset);
  for (const Bytes& i : items) {
    offset += i.size();
    put_offset(offset);
  }
  for (const Bytes& i : items) out.insert(out.end(), i.begin(), i.end());
  return out;
}

// Picks the shortest integer form, the inverse of the decoding in read_dict. 1000 becomes 892
// after the subtraction, so the bytes are 250 and 124, and reading gives 3 * 256 + 124 + 108 =
// 1000. Its length varies with the value, so offsets use put_offset instead.
void put_int(Bytes& b, int64_t v) {
  if (v >= -107 && v <= 107) {
    b.push_back(uint8_t(v + 139));
  } else if (v >= 108 && v <= 1131) {
    v -= 108;
    b.push_back(uint8_t((v >> 8) + 247));
    b.push_back(uint8_t(v));
  } else if (v >= -1131 && v <= -108) {
    v = -v - 108;
    b.push_back(uint8_t((v >> 8) + 251));
    b.push_back(uint8_t(v));
  } else {
    b.push_back(29);
    for (int k = 3; k >= 0; --k) b.push_back(uint8_t(uint32_t(int32_t(v)) >> (8 * k)));
  }
}
// A fixed-size offset operand, so a DICT's size does not depend on where things land.
void put_offset(Bytes& b, size_t v) {
  b.push_back(29);
  for (int k = 3; k >= 0; --k) b.push_back(uint8_t(uint32_t(v) >> (8 * k)));
}
void put_op(Bytes& b, uint32_t op) {
  if (op >= 1200) {
    b.push_back(12);
    b.push_back(uint8_t(op - 1200));
  } else {
    b.push_back(uint8_t(op));
  }
}
// Does nothing for a null entry, so the result of find can be passed in directly.
void copy_entry(Bytes& b, const Entry* e) {
  if (e) b.insert(b.end(), e->raw.begin(), e->raw.end());
}

// A Private DICT without its subroutines (every call is expanded).
Bytes private_without_subrs(const Dict& d) {
  Bytes out;
  for (const Entry& e : d)
    if (e.op != 19) copy_entry(out, &e);
  // Never empty: an empty DICT at the end of the program would point past it. defaultWidthX
  // is 0 when absent, so this says nothing new.
  if (out.empty()) out = {139, 20};
  return out;
}

bool same_outline(const GlyphOutline& a, const GlyphOutline& b) { return a.ops == b.ops && a.coords == b.coords; }

}  // namespace

// `kept` lists glyphs with the codes or CIDs that reach them, and a glyph may appear more than
// once. `cid_output` chooses the form of the result: a name-keyed font can become CID-keyed, but
// the reverse is refused. Without a `name` the font's own name is kept.
CodedResult<CffRebuild> rebuild_cff(ByteView d, const std::vector<KeptGlyph>& kept, bool cid_output,
                                    const std::optional<std::string>& name) {
  if (d.size() < 4 || d[0] != 1) return fail(refusal(kHeader));
  if (d[2] < 4 || d[2] > d.size()) return fail(refusal(kHeaderSize));
  auto names = read_index(d, d[2]);
  if (!names.ok()) return fail(names.error());
  // The four INDEXes follow one another without gaps, so each can be found only by reading the one
  // before it.
  auto tops = read_index(d, names->end);
  if (!tops.ok()) return fail(tops.error());
  if (tops->count() != 1 || names->count() != 1) return fail(refusal(tops->count() == 0 ? kHeader : kTopDicts));
  auto strings = read_index(d, tops->end);
  if (!strings.ok()) return fail(strings.error());
  auto global = read_index(d, strings->end);
  if (!global.ok()) return fail(global.error());
  auto top = read_dict(tops->item(d, 0), kReservedByte);
  if (!top.ok()) return fail(top.error());
  if (const Entry* t = find(*top, 1206); t && (t->operands.size() != 1 || t->operands[0] != 2))
    return fail(refusal(kCharstringType));
  const Entry* cs = find(*top, 17);
  auto cs_at = integer(cs, 0, d.size());
  if (!cs_at) return fail(refusal(kNoCharStrings));
  auto charstrings = read_index(d, *cs_at);
  if (!charstrings.ok()) return fail(charstrings.error());
  uint32_t count = charstrings->count();
  if (count == 0) return fail(refusal(kNoGlyphs));
  bool cid_input = find(*top, 1230) != nullptr;
  auto charset = read_charset(d, find(*top, 15), count, cid_input);
  if (!charset.ok()) return fail(charset.error());
  uint32_t string_count = strings->count();
  // SIDs below 391 are the standard strings; from 391 on they index the font's own String INDEX,
  // so 391 is its item 0.
  auto string_of = [&](uint32_t sid) -> std::optional<std::string> {
    if (sid < 391) return std::string(fontdata::kCffStandardStrings[sid]);
    if (sid - 391 >= string_count) return std::nullopt;
    ByteView s = strings->item(d, sid - 391);
    return std::string(reinterpret_cast<const char*>(s.data()), s.size());
  };
  {
    // Refuses two glyphs with the same SID or CID. For name-keyed fonts it also makes sure that
    // each SID has a string, which the later unchecked use of string_of depends on.
    std::set<uint32_t> seen;
    for (uint32_t id : *charset) {
      if (!cid_input && !string_of(id)) return fail(refusal(kMissingString));
      if (!seen.insert(id).second) return fail(refusal(kDuplicate));
    }
  }
  // The Private DICTs: one, or one per Font DICT with the glyphs' choice of them.
  std::vector<Private> privates;
  // Runs parallel to `privates`, and fd_of holds indexes into both. A name-keyed font gets one
  // empty Font DICT and fd_of stays all 0, so the code below needs no separate case.
  std::vector<Dict> font_dicts;
  std::vector<uint32_t> fd_of(count, 0);
  if (cid_input) {
    const Entry* fda = find(*top, 1236);
    const Entry* fds = find(*top, 1237);
    if (!fda || !fds) return fail(refusal(kNoFdArray));
    auto at = integer(fda, 0, d.size());
    if (!at) return fail(refusal(kFdArray));
    auto fd_index = read_index(d, *at);
    if (!fd_index.ok()) return fail(fd_index.error());
    if (fd_index->count() == 0 || fd_index->count() > 256) return fail(refusal(kFdArray));
    for (uint32_t i = 0; i < fd_index->count(); ++i) {
      auto fd = read_dict(fd_index->item(d, i), kFdArray);
      if (!fd.ok()) return fail(fd.error());
      auto priv = read_private(d, *fd);
      if (!priv.ok()) return fail(priv.error());
      privates.push_back(std::move(priv).value());
      font_dicts.push_back(std::move(fd).value());
    }
    auto select = read_fd_select(d, fds, count, fd_index->count());
    if (!select.ok()) return fail(select.error());
    fd_of = std::move(select).value();
  } else {
    auto priv = read_private(d, *top);
    if (!priv.ok()) return fail(priv.error());
    privates.push_back(std::move(priv).value());
    font_dicts.emplace_back();
  }
  if (cid_input && !cid_output) return fail(refusal(kSimpleMapping));

  // New order: .notdef, then the kept glyphs by their smallest code or CID, then by number.
  CffRebuild out;
  // order[new] is the old glyph, and out.new_glyph[old] is the new one. The two must stay inverse
  // to each other. .notdef is always new glyph 0, whether or not it was asked for.
  std::vector<uint32_t> order = {0};
  out.new_glyph[0] = 0;
  std::vector<KeptGlyph> sorted = kept;
  std::stable_sort(sorted.begin(), sorted.end(), [](const KeptGlyph& a, const KeptGlyph& b) {
    return a.key != b.key ? a.key < b.key : a.kind < b.kind;
  });
  for (const KeptGlyph& k : sorted) {
    if (k.glyph >= count) return fail(refusal(kGlyphIndex));
    // A glyph with several keys is placed by its first, and later entries find it already there.
    // Keys 66 and 70 for glyph 9 and key 65 for glyph 12 give the order 0, 12, 9.
    if (out.new_glyph.emplace(k.glyph, uint32_t(order.size())).second) order.push_back(k.glyph);
  }

  // The charstrings, expanded, and the original outlines they must equal.
  auto original = FontProgram::read(d);
  if (!original.ok()) return fail(refusal(kUnverified));
  std::vector<Bytes> glyphs;
  size_t total = 0;
  for (uint32_t g : order) {
    // Local subroutines belong to the glyph's own Font DICT, so the Expander is made anew for each
    // glyph.
    Expander expander(d, *global, privates[fd_of[g]].subrs);
    auto expanded = expander.run(charstrings->item(d, g));
    if (!expanded.ok()) return fail(expanded.error());
    total += expanded->size();
    if (total > kCffProgramBytes) return fail(charstring_refusal(kTooLong));
    glyphs.push_back(std::move(expanded).value());
  }

  // Strings: glyph names (name-keyed) or the ROS (CID-keyed) that the new program uses.
  std::vector<Bytes> new_strings;
  std::map<std::string, uint32_t> sids;
  // Returns the standard SID where the text is a standard string, and otherwise adds the string
  // once and reuses its number. The String INDEX must therefore be written after the last call.
  auto sid_for = [&](const std::string& s) -> uint32_t {
    for (uint32_t i = 0; i < 391; ++i)
      if (s == fontdata::kCffStandardStrings[i]) return i;
    auto [it, fresh] = sids.emplace(s, uint32_t(391 + new_strings.size()));
    if (fresh) new_strings.emplace_back(s.begin(), s.end());
    return it->second;
  };
  std::vector<uint32_t> new_charset;  // by new glyph: SID or CID
  for (uint32_t g : order) {
    // .notdef has no place in a charset, so new glyph g is at new_charset[g - 1].
    if (g == 0) continue;
    if (cid_output)
      new_charset.push_back(cid_input ? (*charset)[g] : g);
    else
      new_charset.push_back((*charset)[g] < 391 ? (*charset)[g] : sid_for(*string_of((*charset)[g])));
  }

  // The Font DICTs the kept glyphs use, renumbered.
  std::map<uint32_t, uint32_t> new_fd;
  std::vector<uint32_t> fd_order;
  for (uint32_t g : order)
    if (new_fd.emplace(fd_of[g], uint32_t(fd_order.size())).second) fd_order.push_back(fd_of[g]);

  // The header, Name INDEX, Top DICT INDEX, String INDEX, empty Global Subr INDEX, then
  // charset, encoding, FDSelect, CharStrings, FDArray and the Private DICTs.
  std::string font_name = name.value_or(std::string());
  if (!name) {
    ByteView n = names->item(d, 0);
    font_name.assign(reinterpret_cast<const char*>(n.data()), n.size());
  }
  Bytes top_dict;
  uint32_t registry = 0, ordering = 0;
  double supplement = 0;
  if (cid_output) {
    const Entry* ros = find(*top, 1230);
    std::string r = "Adobe", o = "Identity";
    if (ros && ros->operands.size() == 3) {
      auto rs = integer(ros, 0, 65535), os = integer(ros, 1, 65535);
      auto rt = rs ? string_of(uint32_t(*rs)) : std::nullopt, ot = os ? string_of(uint32_t(*os)) : std::nullopt;
      if (!rt || !ot) return fail(refusal(kMissingString));
      r = *rt;
      o = *ot;
      supplement = ros->operands[2];
    }
    // These two calls can still add strings, so they have to come before string_index is built.
    registry = sid_for(r);
    ordering = sid_for(o);
  }
  Bytes string_index = write_index(new_strings);
  Bytes name_index = write_index({Bytes(font_name.begin(), font_name.end())});

  // The leading 0 is the charset format: a plain list of ids.
  Bytes charset_bytes = {0};
  for (uint32_t id : new_charset) put16(charset_bytes, id);
  Bytes encoding_bytes;
  if (!cid_output) {
    // Format 0 gives glyph i its smallest code; a glyph's other codes are supplements.
    std::map<uint32_t, std::set<uint32_t>> codes_of;  // new glyph to codes
    for (const KeptGlyph& k : kept)
      if (k.kind == 0 && k.key < 256 && out.new_glyph[k.glyph] != 0) codes_of[out.new_glyph[k.glyph]].insert(k.key);
    Bytes first, supplements;
    uint32_t listed = 0, extra = 0;
    std::set<uint32_t> used;
    for (uint32_t g = 1; g < order.size(); ++g) {
      auto it = codes_of.find(g);
      if (it == codes_of.end()) break;  // no code: the rest are not encoded
      auto code = it->second.begin();
      first.push_back(uint8_t(*code));
      used.insert(*code);
      ++listed;
      for (++code; code != it->second.end(); ++code) {
        // A code already given to a glyph is skipped, so a repeated code does not become a second
        // supplement.
        if (!used.insert(*code).second) continue;
        supplements.push_back(uint8_t(*code));
        // A supplement names its glyph by SID and not by glyph number.
        put16(supplements, new_charset[g - 1]);
        ++extra;
      }
    }
    // Format 0 lists at most 255 codes, and some readers skip code 0 there; otherwise runs
    // of consecutive codes (format 1).
    bool format0 = listed <= 255 && std::find(first.begin(), first.end(), 0) == first.end();
    Bytes body;
    if (format0) {
      body.push_back(uint8_t(listed));
      body.insert(body.end(), first.begin(), first.end());
    } else {
      std::vector<std::pair<uint8_t, uint8_t>> ranges;  // first code, codes left
      for (size_t i = 0; i < first.size(); ++i) {
        // Extends the run when this code follows its last one; the test on 255 keeps the 8-bit
        // count from wrapping. The codes 65, 66, 67, 70 become the ranges (65, 2) and (70, 0).
        if (!ranges.empty() && ranges.back().second < 255 &&
            uint32_t(ranges.back().first) + ranges.back().second + 1 == first[i])
          ++ranges.back().second;
        else
          ranges.emplace_back(first[i], 0);
      }
      if (ranges.size() > 255)
        return fail(refusal("An embedded CFF encoding cannot be rebuilt safely. No redacted copy was created."));
      body.push_back(uint8_t(ranges.size()));
      for (const auto& [code, left] : ranges) body.insert(body.end(), {code, left});
    }
    if (extra > 255)
      return fail(refusal("An embedded CFF encoding cannot be rebuilt safely. No redacted copy was created."));
    // The low bits hold the format and the top bit says that supplements follow, so the bit and
    // the block written below have to agree.
    encoding_bytes.push_back(uint8_t((format0 ? 0 : 1) | (extra ? 0x80 : 0)));
    encoding_bytes.insert(encoding_bytes.end(), body.begin(), body.end());
    if (extra) {
      encoding_bytes.push_back(uint8_t(extra));
      encoding_bytes.insert(encoding_bytes.end(), supplements.begin(), supplements.end());
    }
  }
  Bytes fd_select;
  if (cid_output) {
    fd_select.push_back(3);
    std::vector<std::pair<uint32_t, uint32_t>> ranges;  // first glyph, font dictionary
    for (uint32_t g = 0; g < order.size(); ++g) {
      uint32_t fd = new_fd[fd_of[order[g]]];
      // A new range starts only where the Font DICT changes. The first always starts at glyph 0,
      // as the format requires.
      if (ranges.empty() || ranges.back().second != fd) ranges.emplace_back(g, fd);
    }
    put16(fd_select, uint32_t(ranges.size()));
    for (const auto& [g, fd] : ranges) {
      put16(fd_select, g);
      fd_select.push_back(uint8_t(fd));
    }
    // The sentinel closes the last range and must equal the number of glyphs.
    put16(fd_select, uint32_t(order.size()));
  }
  Bytes charstring_index = write_index(glyphs);
  std::vector<Bytes> private_bytes;
  // In the same order as the new Font DICT numbers; build_fd_array pairs the two lists by
  // position.
  for (uint32_t fd : fd_order) private_bytes.push_back(private_without_subrs(privates[fd].dict));
  if (!cid_output) private_bytes.resize(1);

  // The kept outlines' bounds, from the original outlines (equal to the rebuilt ones below).
  double xmin = INFINITY, ymin = INFINITY, xmax = -INFINITY, ymax = -INFINITY;
  for (uint32_t g : order) {
    auto outline = original->outline(g);
    if (!outline.ok()) return fail(refusal(kUnverified));
    for (size_t i = 0; i + 1 < outline->coords.size(); i += 2) {
      xmin = std::min(xmin, outline->coords[i]);
      xmax = std::max(xmax, outline->coords[i]);
      ymin = std::min(ymin, outline->coords[i + 1]);
      ymax = std::max(ymax, outline->coords[i + 1]);
    }
  }
  // With no coordinates at all, as when the kept glyphs are blank, the limits are still infinite
  // and the box becomes all zeros.
  if (xmin > xmax) xmin = ymin = xmax = ymax = 0;
  // Rounds outwards so that the box still holds the outlines: -12.4 becomes -13 and 700.2 becomes
  // 701.
  xmin = std::floor(xmin), ymin = std::floor(ymin), xmax = std::ceil(xmax), ymax = std::ceil(ymax);
  for (double v : {xmin, ymin, xmax, ymax})
    if (!(std::fabs(v) <= 32767)) return fail(refusal(kBounds));

  // Top DICT: the numeric entries worth keeping, the bounds, and fixed-size offsets.
  auto build_top = [&](size_t charset_at, size_t encoding_at, size_t fd_select_at, size_t charstrings_at,
                       size_t fd_array_at, size_t private_size, size_t private_at) {
    Bytes t;
    if (cid_output) {
      // The ROS entry comes first because that is how a CID-keyed Top DICT is recognised.
      put_int(t, registry);
      put_int(t, ordering);
      put_int(t, int64_t(supplement));
      put_op(t, 1230);
    }
    // Copying raw bytes works here because the operands are plain numbers. An entry that holds an
    // SID or an offset would still point into the old program, so such entries are written anew or
    // left out.
    for (uint32_t op : {1201u, 1202u, 1203u, 1204u, 1205u, 1207u, 1208u, 1231u, 1232u, 1233u})
      copy_entry(t, find(*top, op));
    for (double v : {xmin, ymin, xmax, ymax}) put_int(t, int64_t(v));
    put_op(t, 5);
    if (cid_output) {
      uint32_t cid_count = 0;
      // The CID count has to be above the highest CID in use. It is raised to the original count
      // where that is larger.
      for (uint32_t id : new_charset) cid_count = std::max(cid_count, id + 1);
      if (auto c = integer(find(*top, 1234), 0, 0xFFFFFFFFu)) cid_count = std::max<uint32_t>(cid_count, uint32_t(*c));
      put_int(t, cid_count);
      put_op(t, 1234);
    }
    put_offset(t, charset_at);
    put_op(t, 15);
    if (!cid_output) {
      put_offset(t, encoding_at);
      put_op(t, 16);
    }
    put_offset(t, charstrings_at);
    put_op(t, 17);
    if (cid_output) {
      put_offset(t, fd_array_at);
      put_op(t, 1236);
      put_offset(t, fd_select_at);
      put_op(t, 1237);
    } else {
      put_offset(t, private_size);
      put_offset(t, private_at);
      put_op(t, 18);
    }
    return t;
  };
  auto build_fd_array = [&](size_t private_start) {
    std::vector<Bytes> fds;
    size_t at = private_start;
    for (size_t i = 0; i < fd_order.size(); ++i) {
      Bytes f;
      // A Font DICT can have its own matrix, which is part of the glyph's scaling and is compared
      // at the end, so it goes along with the Font DICT.
      copy_entry(f, find(font_dicts[fd_order[i]], 1207));
      put_offset(f, private_bytes[i].size());
      put_offset(f, at);
      put_op(f, 18);
      // The Private DICTs lie back to back from private_start, so each offset is the sum of the
      // sizes before it.
      at += private_bytes[i].size();
      fds.push_back(std::move(f));
    }
    return write_index(fds);
  };
  // Sizes do not depend on offsets (all offsets are five bytes), so one measuring pass fixes
  // every position.
  size_t top_size = write_index({build_top(0, 0, 0, 0, 0, 0, 0)}).size();
  // The 4 is the header and the 2 is the empty Global Subr INDEX. The additions below must follow
  // the same order in which the parts are appended to `p`, or the offsets in the Top DICT would
  // point at the wrong tables.
  size_t at = 4 + name_index.size() + top_size + string_index.size() + 2;
  size_t charset_at = at;
  at += charset_bytes.size();
  size_t encoding_at = at;
  at += encoding_bytes.size();
  size_t fd_select_at = at;
  at += fd_select.size();
  size_t charstrings_at = at;
  at += charstring_index.size();
  size_t fd_array_at = at;
  size_t fd_array_size = cid_output ? build_fd_array(0).size() : 0;
  at += fd_array_size;
  size_t private_at = at;
  // Built twice: the first call gave the size that private_at depends on, and this one writes the
  // real offsets.
  Bytes fd_array = cid_output ? build_fd_array(private_at) : Bytes();
  Bytes top_index = write_index({build_top(charset_at, encoding_at, fd_select_at, charstrings_at, fd_array_at,
                                           private_bytes[0].size(), private_at)});

  Bytes& p = out.program;
  p = {1, 0, 4, 4};
  for (const Bytes* part : {&name_index, &top_index, &string_index}) p.insert(p.end(), part->begin(), part->end());
  put16(p, 0);  // no global subroutines
  for (const Bytes* part : {&charset_bytes, &encoding_bytes, &fd_select, &charstring_index, &fd_array})
    p.insert(p.end(), part->begin(), part->end());
  for (const Bytes& b : private_bytes) p.insert(p.end(), b.begin(), b.end());

  // Every kept outline read back from the rebuilt program must equal the original's.
  auto reread = FontProgram::read(ByteView(p));
  if (!reread.ok() || reread->glyph_count() != order.size()) return fail(refusal(kUnverified));
  for (uint32_t n = 0; n < order.size(); ++n) {
    auto before = original->outline(order[n]);
    auto after = reread->outline(n);
    if (!before.ok() || !after.ok()) return fail(refusal(kUnverified));
    // The matrices are compared too, because equal coordinates under a different matrix would draw
    // at another size or slant.
    if (!same_outline(*before, *after) || original->glyph_matrix(order[n]) != reread->glyph_matrix(n))
      return fail(refusal(kDiffers));
  }

  std::vector<std::string> lines;
  for (const KeptGlyph& k : kept) {
    std::string line = std::to_string(k.kind);
    line += ':';
    line += std::to_string(k.key);
    line += ':';
    line += std::to_string(out.new_glyph[k.glyph]);
    lines.push_back(std::move(line));
  }
  std::sort(lines.begin(), lines.end());
  lines.erase(std::unique(lines.begin(), lines.end()), lines.end());
  for (const std::string& l : lines) {
    out.identity += l;
    out.identity += '\n';
  }
  out.identity.append(reinterpret_cast<const char*>(charstring_index.data()), charstring_index.size());
  out.bbox = {xmin, ymin, xmax, ymax};
  out.units_per_em = reread->units_per_em();
  out.glyphs = uint32_t(order.size());
  return out;
}

// Returns an empty view both for a program that cannot be read as sfnt and for one without a "CFF
// " table. The view refers to the caller's bytes.
ByteView opentype_cff_table(ByteView program) {
  auto tables = sfnt_table_directory(program);
  if (!tables.ok() || !tables->count("CFF ")) return ByteView();
  return tables->at("CFF ");
}

CodedResult<CffRebuild> rebuild_opentype_cff(ByteView program, const std::vector<KeptGlyph>& kept,
                                             const std::set<uint32_t>& cmap_keys, bool cid_output,
                                             const std::optional<std::string>& name) {
  auto dir = sfnt_table_directory(program);
  if (!dir.ok()) return fail(dir.error());
  const auto& tables = *dir;
  // These tables are not rebuilt here, so a font that has one of them is refused and not written
  // without it.
  for (const char* tag : {"EBDT", "EBLC", "EBSC", "CBDT", "CBLC", "COLR", "CPAL", "SVG ", "sbix", "glyx", "locx"})
    if (tables.count(tag)) {
      std::string m = kOtfTable;
      m += tag;
      m += "). No redacted copy was created.";
      return fail(CodedFailure(FailureCode::Unsupported, std::move(m)));
    }
  for (const char* tag : {"CFF ", "head", "hhea", "maxp", "hmtx"})
    if (!tables.count(tag)) return fail(refusal(kOtfMissing));
  ByteView head = tables.at("head"), maxp = tables.at("maxp");
  // These minimum sizes cover the fixed positions used below: the glyph count at byte 4 of maxp,
  // and the checksum and box fields of head.
  if (head.size() < 54 || tables.at("hhea").size() < 36 || maxp.size() < 6) return fail(refusal(kOtfMissing));
  uint32_t count = u16(maxp, 4);
  auto original = FontProgram::read(tables.at("CFF "));
  // A CFF table that cannot be read is passed over here, since rebuild_cff refuses it with a more
  // exact reason.
  if (original.ok() && original->glyph_count() != count) return fail(refusal(kOtfCounts));
  auto rebuilt = rebuild_cff(tables.at("CFF "), kept, cid_output, name);
  if (!rebuilt.ok()) return fail(rebuilt.error());
  std::vector<uint32_t> order(rebuilt->glyphs, 0);
  // Inverts the map back into new order. New numbers run from 0 to glyphs - 1 without gaps, so
  // every slot is filled.
  for (const auto& [old_glyph, new_glyph] : rebuilt->new_glyph) order[new_glyph] = old_glyph;

  std::vector<std::pair<std::string, Bytes>> written;
  Bytes new_hmtx;
  auto shared =
      rebuild_sfnt_shared(tables, count, order, rebuilt->new_glyph, kept, cmap_keys, name, true, written, new_hmtx);
  if (!shared.ok()) return fail(shared.error());
  Bytes new_head(head.begin(), head.end());
  auto set16 = [&](size_t p, double v) {
    // Goes through a signed integer first, because converting a negative double straight to
    // unsigned is undefined. -100 becomes FF 9C. The values fit 16 bits because rebuild_cff has
    // limited the box to 32767 either way.
    uint32_t w = uint32_t(int32_t(v)) & 0xFFFF;
    new_head[p] = uint8_t(w >> 8);
    new_head[p + 1] = uint8_t(w);
  };
  // The four box fields of head, in the order xMin, yMin, xMax, yMax, so that it agrees with the
  // box in the CFF Top DICT.
  set16(36, rebuilt->bbox[0]);
  set16(38, rebuilt->bbox[1]);
  set16(40, rebuilt->bbox[2]);
  set16(42, rebuilt->bbox[3]);
  for (size_t i = 8; i < 12; ++i) new_head[i] = 0;  // checkSumAdjustment, set once assembled
  written.emplace_back("head", std::move(new_head));
  // This has to be a copy made before `rebuilt` is moved from below.
  written.emplace_back("CFF ", rebuilt->program);
  for (const char* tag : {"cvt ", "fpgm", "gasp", "prep"})
    if (tables.count(tag)) written.emplace_back(tag, Bytes(tables.at(tag).begin(), tables.at(tag).end()));
  std::vector<SfntTable> list;
  // The list holds views into `written`, so nothing may be added to or removed from it until
  // assemble_sfnt has run.
  for (const auto& [tag, bytes] : written) list.push_back(SfntTable{tag, ByteView(bytes)});
  CffRebuild out = std::move(rebuilt).value();
  // The metrics are added to the identity because two fonts with equal charstrings can still
  // differ in hmtx.
  out.identity.append(reinterpret_cast<const char*>(new_hmtx.data()), new_hmtx.size());
  out.program = assemble_sfnt(list);
  // An OpenType program with CFF outlines starts "OTTO".
  if (out.program.size() >= 4) out.program[0] = 'O', out.program[1] = 'T', out.program[2] = 'T', out.program[3] = 'O';
  // Comes last because the adjustment covers the whole file, including the tag changed just above.
  set_checksum_adjustment(out.program);
  return out;
}

}  // namespace tarvik::redaction
