/*
 * Assembles small CFF fonts byte by byte in memory, runs them through the rebuild and checks
 * either the result or the exact refusal text. The string helpers encode numbers, operators, DICT
 * offsets and INDEXes; Cff::build joins them into a program whose defaults form a working font,
 * and a test case changes a field or patches bytes to reach one condition. Table-driven tests
 * reduce each outcome to a string, so accepted and refused fonts share one list. The later tests
 * read the rebuilt bytes back through FontProgram, which checks glyph order, names, encoding and
 * outlines independently of what the rebuild reports.
 */
#include "redaction/cff_rebuild.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fontprog/font_program.h"
#include "fonts/subset.h"

namespace tarvik::redaction {
namespace {

// Type 2 charstring pieces.
std::string n(int v) { return std::string(1, char(v + 139)); }  // -107 to 107
// Byte 255 opens a 32-bit big-endian value with 16 fraction bits, so fixed(1) is FF 00 01 00 00.
// Five bytes for one operand is what lets the byte-limit case grow large with few operators.
std::string fixed(int v) {                                      // 16.16, five bytes
  uint32_t w = uint32_t(v) << 16;
  return std::string{char(255), char(w >> 24), char(w >> 16), char(w >> 8), char(w)};
}
const std::string kEndchar(1, char(14));
const std::string kReturn(1, char(11));
// Type 2 subroutine numbers are stored with a bias, which is 107 for an INDEX of fewer than 1240
// entries. Index 0 is therefore written as -107, the single byte 32. The one-byte number form
// limits this helper to indexes 0 to 214.
std::string callsubr(int index) { return n(index - 107) + char(10); }
std::string callgsubr(int index) { return n(index - 107) + char(29); }
// Moves to (10, 10), then draws right 50, up 50 and left 50; the fourth side comes from the
// implicit closing of the path. The move has just its two operands, so no glyph width is given in
// front of it.
const std::string kSquare = n(10) + n(10) + char(21) + n(50) + char(6) + n(50) + char(7) + n(-50) + char(6);

void put32(std::string& s, uint32_t v) {
  for (int k = 3; k >= 0; --k) s.push_back(char(v >> (8 * k)));
}
// DICT integer in its five-byte form, whatever the value. This constant length is what lets
// build() measure the Top DICT before the real offsets are known. It belongs in DICT data alone:
// in a charstring byte 29 is callgsubr.
std::string offset(uint32_t v) {
  std::string s(1, char(29));
  put32(s, v);
  return s;
}
// An empty INDEX is just its two-byte count, with no offSize or offsets. Otherwise count + 1
// four-byte offsets follow, counted from the byte before the data, so the first is 1. For {"Test"}
// this gives 00 01, 04, offsets 1 and 5, then the four letters: 15 bytes.
std::string index(const std::vector<std::string>& items) {
  std::string s;
  s.push_back(char(items.size() >> 8));
  s.push_back(char(items.size()));
  if (items.empty()) return s;
  s.push_back(4);
  uint32_t at = 1;
  put32(s, at);
  for (const std::string& i : items) put32(s, at += uint32_t(i.size()));
  for (const std::string& i : items) s += i;
  return s;
}

// A small CFF: glyph 0 and glyphs named A, B, C, … (name-keyed) or CIDs 11, 12, … (CID-keyed),
// with local and global subroutines.
struct Cff {
  std::vector<std::string> glyphs = {kEndchar, kSquare + kEndchar, kSquare + kEndchar};
  std::vector<std::string> subrs, gsubrs;
  bool cid = false;
  // 3 writes one range covering the whole font, 0 writes one byte per glyph, and another value
  // writes that format byte alone, enough to test the refusal.
  int fd_select_format = 3;
  // The FDArray built below holds a single Font DICT, so a value other than 0 points past it.
  int fd_index = 0;
  // When false, the FDSelect bytes are still laid out but the Top DICT has no entry pointing to
  // them.
  bool fd_select = true;
  std::string top_extra;  // raw Top DICT entries, first
  // A value of 0 or more becomes the operand of the charset operator in place of an offset; the
  // custom charset bytes are then written but not referenced.
  int predefined_charset = -1;
  int major = 1, header_size = 4;

  // Works in two passes: sizes are taken first with zero offsets, then the Top DICT is written
  // again with the real ones. The order of the additions to the offsets must match the order of
  // the final concatenation, or each later offset points into the wrong structure.
  Bytes build() const {
    std::vector<std::string> strings;
    // CFF has 391 standard strings, numbered 0 to 390, so these two become SIDs 391 and 392, which
    // the Top DICT names as registry and ordering.
    if (cid) strings = {"Adobe", "Identity"};
    // Charset format 0: a zero format byte, then a two-byte id for each glyph from 1 on. Glyph 0
    // is implied and must not be listed.
    std::string charset(1, '\0');
    for (size_t g = 1; g < glyphs.size(); ++g) {
      uint32_t id = cid ? uint32_t(10 + g) : uint32_t(33 + g);  // SID 34 is "A"
      charset.push_back(char(id >> 8));
      charset.push_back(char(id));
    }
    std::string fds;
    if (fd_select_format == 3) {
      // One range starting at glyph 0, then the closing sentinel, which is the glyph count. The
      // sentinel's high byte is fixed at 0, so this form holds for at most 255 glyphs.
      fds = std::string{3, 0, 1, 0, 0, char(fd_index), 0, char(glyphs.size())};
    } else if (fd_select_format == 0) {
      fds = std::string(1, '\0') + std::string(glyphs.size(), char(fd_index));
    } else {
      fds = std::string(1, char(fd_select_format));
    }
    // A name-keyed font has no FDSelect. Clearing it here also makes its size zero in the offset
    // sums, so the charstrings follow the charset directly.
    if (!cid) fds.clear();
    std::string subr_index = index(subrs);
    // The Subrs offset counts from the start of the Private DICT. With subroutines that DICT is 2
    // + 5 + 1 = 8 bytes, so 8 points just past it, where the local subroutine INDEX is appended.
    // Another entry added here would have to change that 8.
    std::string priv = n(0) + char(20) + (subrs.empty() ? std::string() : offset(8) + char(19));
    auto top = [&](uint32_t charset_at, uint32_t charstrings_at, uint32_t fd_array_at, uint32_t fd_select_at,
                   uint32_t private_at) {
      std::string t = top_extra;
      // The registry, ordering and supplement entry is what marks the font as CID-keyed.
      if (cid) t += offset(391) + offset(392) + n(0) + char(12) + char(30);
      t += predefined_charset >= 0 ? n(predefined_charset) + char(15) : offset(charset_at) + char(15);
      t += offset(charstrings_at) + char(17);
      if (cid) {
        t += offset(fd_array_at) + char(12) + char(36);
        if (fd_select) t += offset(fd_select_at) + char(12) + char(37);
      } else {
        // The Private operator takes size first, then offset. A CID-keyed font carries this entry
        // in its Font DICT instead of the Top DICT.
        t += offset(uint32_t(priv.size())) + offset(private_at) + char(18);
      }
      return t;
    };
    auto fd_array = [&](uint32_t private_at) {
      return index({offset(uint32_t(priv.size())) + offset(private_at) + char(18)});
    };
    std::string name = index({"Test"});
    std::string head{char(major), 0, char(header_size), 4};
    std::string head_pad(size_t(std::max(0, header_size - 4)), '\0');
    // Zeros stand in for the offsets. The size is already final, because each offset takes five
    // bytes regardless of value.
    size_t top_size = index({top(0, 0, 0, 0, 0)}).size();
    uint32_t at =
        uint32_t(head.size() + head_pad.size() + name.size() + top_size + index(strings).size() + index(gsubrs).size());
    uint32_t charset_at = at, fd_select_at = at + uint32_t(charset.size());
    uint32_t charstrings_at = fd_select_at + uint32_t(fds.size());
    uint32_t fd_array_at = charstrings_at + uint32_t(index(glyphs).size());
    uint32_t private_at = fd_array_at + (cid ? uint32_t(fd_array(0).size()) : 0);
    // With header_size 3 the four header bytes are still written and there is no padding, so just
    // the declared size is wrong.
    std::string out = head + head_pad + name +
                      index({top(charset_at, charstrings_at, fd_array_at, fd_select_at, private_at)}) + index(strings) +
                      index(gsubrs) + charset + fds + index(glyphs) + (cid ? fd_array(private_at) : std::string()) +
                      priv + (subrs.empty() ? "" : subr_index);
    return Bytes(out.begin(), out.end());
  }
};

// Keeps glyph 1 (code 65 or CID 11); the answer is the glyph count or the refusal.
std::string rebuild(const Cff& c) {
  // A success reads "glyphs 2", glyph 0 plus the one kept. Glyph 2 is not in the kept list, so it
  // must not be counted.
  Bytes bytes = c.build();
  auto r = rebuild_cff(ByteView(bytes), {KeptGlyph{c.cid ? 1 : 0, c.cid ? 11u : 65u, 1}}, c.cid, std::nullopt);
  if (!r.ok()) return r.error().message;
  return "glyphs " + std::to_string(r->glyphs);
}

std::string reason(const char* r) {
  return std::string("An embedded CFF font ") + r + ". No redacted copy was created.";
}

// The accepted cases sit beside the refused ones, so a limit that is one too strict fails here as
// well as one that is too loose.
TEST(CffRebuild, SubroutinesExpandedAndBounded) {
  Cff with_subrs;  // a local and a global subroutine, nested
  with_subrs.subrs = {kSquare + callgsubr(0) + kReturn};
  with_subrs.gsubrs = {n(5) + char(6) + kReturn};
  with_subrs.glyphs[1] = callsubr(0) + kEndchar;
  // The glyph itself has no endchar and the subroutine has no return; ending the glyph from within
  // the call is valid.
  Cff endchar_in_subr;
  endchar_in_subr.subrs = {kSquare + kEndchar};
  endchar_in_subr.glyphs[1] = callsubr(0);
  Cff self;
  self.subrs = {callsubr(0) + kReturn};
  self.glyphs[1] = callsubr(0) + kEndchar;
  // A chain of subroutines, each calling the next: `levels` deep.
  auto chain = [](int levels) {
    // chain(3) gives subroutine 0 calling 1, 1 calling 2, and 2 drawing the square. Ten levels
    // equal kCffSubrLevels and must pass; eleven must not.
    Cff c;
    for (int i = 0; i < levels; ++i) c.subrs.push_back(i + 1 < levels ? callsubr(i + 1) + kReturn : kSquare + kReturn);
    c.glyphs[1] = callsubr(0) + kEndchar;
    return c;
  };
  // Nine levels each calling the next twice: 512 calls of the last, which holds `last`.
  auto fan = [](const std::string& last) {
    // Subroutine k runs 2^k times, so the tenth, number 9, runs 512 times. The depth is exactly
    // the ten levels allowed, which leaves the expansion limits, not the nesting limit, to refuse
    // the glyph.
    Cff c;
    for (int i = 0; i < 9; ++i) c.subrs.push_back(callsubr(i + 1) + callsubr(i + 1) + kReturn);
    c.subrs.push_back(last + kReturn);
    c.glyphs[1] = callsubr(0) + kEndchar;
    return c;
  };
  std::string many_ops, many_bytes;
  // 250 × 512 = 128,000 passes the limit of 100,000 operators, while at two bytes each the
  // expansion is about 256,000 bytes, well below the byte limit.
  for (int i = 0; i < 250; ++i) many_ops += n(0) + char(22);  // 128,000 operators in all
  // 60 × 41 × 512 = 1,259,520 bytes passes the limit of 1,048,576, while the 30,720 line operators
  // stay below the operator limit. Each of the two fan cases thus tests one limit.
  for (int i = 0; i < 60; ++i) {                              // 41 bytes an operator, 1.26 MB in all
    for (int k = 0; k < 8; ++k) many_bytes += fixed(1);
    many_bytes += char(5);
  }
  Cff missing;
  missing.subrs = {kSquare + kReturn};
  // Index 3 is past the single subroutine the font has.
  missing.glyphs[1] = callsubr(3) + kEndchar;
  Cff empty;
  empty.subrs = {""};
  empty.glyphs[1] = callsubr(0) + kEndchar;
  Cff computed;  // the subroutine number comes from arithmetic
  computed.subrs = {kSquare + kReturn};
  // The add operator yields -107, which is subroutine 0 and does exist. The refusal is therefore
  // about the number being computed, not about the target.
  computed.glyphs[1] = n(-107) + n(0) + char(12) + char(10) + char(10) + kEndchar;
  Cff random;
  random.glyphs[1] = std::string{char(12), char(23)} + kEndchar;
  Cff accent;
  // With four operands, endchar builds an accented glyph from two others named by character code,
  // here 65 and 66. Code 66 is glyph 2, which is not kept, so the outline would depend on a
  // removed glyph.
  accent.glyphs[1] = n(0) + n(0) + n(65) + n(66) + kEndchar;
  Cff transient;
  // Reads transient slot 3 with no earlier put to fill it.
  transient.glyphs[1] = n(3) + char(12) + char(21) + kEndchar;
  Cff unterminated;
  unterminated.glyphs[1] = kSquare;
  Cff unterminated_subr;
  unterminated_subr.subrs = {kSquare};
  unterminated_subr.glyphs[1] = callsubr(0) + kEndchar;
  Cff truncated;
  // Byte 28 announces a two-byte integer, but the charstring ends there.
  truncated.glyphs[1] = kSquare + char(28);
  Cff hintmask;  // two stems, then a mask byte that happens to look like an operator
  // Four operands make two stems, so the mask takes one byte. If the stems were miscounted, 0x0C
  // would be read as the escape prefix and would swallow the first byte of the square.
  hintmask.glyphs[1] = n(0) + n(10) + n(20) + n(10) + char(18) + char(19) + char(0x0C) + kSquare + kEndchar;
  struct Case {
    const char* name;
    Cff cff;
    std::string answer;
  } cases[] = {
      {"local and global subroutines", with_subrs, "glyphs 2"},
      {"endchar inside a subroutine", endchar_in_subr, "glyphs 2"},
      {"ten levels", chain(10), "glyphs 2"},
      {"a hint mask", hintmask, "glyphs 2"},
      {"a self-calling subroutine", self, reason("has a recursive or excessively nested retained subroutine")},
      {"eleven levels", chain(11), reason("has a recursive or excessively nested retained subroutine")},
      {"too many operators", fan(many_ops),
       reason("has a retained subroutine expansion that exceeds the verified limit")},
      {"too many bytes", fan(many_bytes),
       reason("has a retained subroutine expansion that exceeds the verified limit")},
      {"a missing subroutine", missing, reason("calls a missing or empty retained subroutine")},
      {"an empty subroutine", empty, reason("calls a missing or empty retained subroutine")},
      {"a computed subroutine number", computed, reason("has retained arithmetic that cannot be represented exactly")},
      {"random", random, reason("uses random retained charstring arithmetic that cannot be verified")},
      {"an accented composite", accent,
       reason("uses a retained composite charstring that cannot be rebuilt without the removed glyphs")},
      {"an unassigned transient", transient, reason("reads an unassigned transient charstring value")},
      {"no endchar", unterminated, reason("has an unterminated retained charstring or subroutine")},
      {"no return", unterminated_subr, reason("has an unterminated retained charstring or subroutine")},
      {"a truncated number", truncated, reason("has a malformed retained charstring or subroutine")},
  };
  for (const Case& c : cases) EXPECT_EQ(rebuild(c.cff), c.answer) << c.name;
}

// These cases concern the header, DICTs and charset or FDSelect structure rather than charstrings.
// The format 0 font is the accepted control, showing that a CID-keyed font from this builder does
// rebuild.
TEST(CffRebuild, StructureRefusals) {
  auto with_top = [](std::string extra) {
    Cff c;
    c.top_extra = std::move(extra);
    return c;
  };
  Cff expert;
  expert.predefined_charset = 1;
  Cff major;
  major.major = 2;
  Cff header;
  header.header_size = 3;
  Cff cid_predefined;
  cid_predefined.cid = true;
  // Charset 0 is a predefined list of glyph names, which cannot supply CIDs.
  cid_predefined.predefined_charset = 0;
  Cff fd_format;
  fd_format.cid = true;
  fd_format.fd_select_format = 2;
  Cff fd_index;
  fd_index.cid = true;
  fd_index.fd_index = 3;
  Cff no_fd_select;
  no_fd_select.cid = true;
  no_fd_select.fd_select = false;
  Cff cid;
  cid.cid = true;
  cid.fd_select_format = 0;
  struct Case {
    const char* name;
    Cff cff;
    std::string answer;
  } cases[] = {
      {"CID-keyed, FDSelect format 0", cid, "glyphs 2"},
      {"a reserved DICT byte", with_top(std::string(1, char(255))),
       "An embedded CFF font has a reserved DICT byte. No redacted copy was created."},
      {"Type 1 charstrings", with_top(n(1) + char(12) + char(6)),
       "An embedded CFF font uses an unsupported CharstringType. No redacted copy was created."},
      {"an Expert charset", expert,
       "An embedded CFF font uses an Expert predefined charset that cannot be scrubbed safely. No redacted copy was "
       "created."},
      {"major version 2", major, "An embedded CFF font has an invalid header. No redacted copy was created."},
      {"a header of 3 bytes", header, "An embedded CFF font has an invalid header size. No redacted copy was created."},
      {"a CID font with a predefined charset", cid_predefined,
       "An embedded CID CFF font uses a predefined charset. No redacted copy was created."},
      {"FDSelect format 2", fd_format,
       "An embedded CFF font uses an unsupported FDSelect format. No redacted copy was created."},
      {"a Font DICT past the FDArray", fd_index,
       "An embedded CFF font names an invalid Font DICT. No redacted copy was created."},
      {"no FDSelect", no_fd_select,
       "An embedded CID CFF font is missing FDArray or FDSelect. No redacted copy was created."},
  };
  for (const Case& c : cases) EXPECT_EQ(rebuild(c.cff), c.answer) << c.name;
}

TEST(CffRebuild, IndexRefusals) {
  Bytes good = Cff().build();
  // The Name INDEX starts at byte 4: count, offSize, offsets 1 and 5, "Test".
  auto patched = [&](size_t at, std::vector<uint8_t> bytes) {
    Bytes b = good;
    for (size_t i = 0; i < bytes.size(); ++i) b[at + i] = bytes[i];
    return b;
  };
  auto answer = [](const Bytes& b) {
    auto r = rebuild_cff(ByteView(b), {KeptGlyph{0, 65, 1}}, false, std::nullopt);
    return r.ok() ? std::string("rebuilt") : r.error().message;
  };
  // The patches reach successive INDEX checks. A count of 0xFFFF asks for 65,536 offsets of four
  // bytes, 262,144 bytes, far more than the font holds. The last case keeps five bytes, which cuts
  // the two-byte count in half.
  struct Case {
    const char* name;
    Bytes bytes;
    std::string answer;
  } cases[] = {
      {"offSize 5", patched(6, {5}),
       "An embedded CFF font has an invalid INDEX offSize. No redacted copy was created."},
      {"offSize 0", patched(6, {0}),
       "An embedded CFF font has an invalid INDEX offSize. No redacted copy was created."},
      {"a huge count", patched(4, {0xFF, 0xFF}),
       "An embedded CFF font has a truncated INDEX offset array. No redacted copy was created."},
      {"first offset 2", patched(7, {0, 0, 0, 2}),
       "An embedded CFF font has an invalid first INDEX offset. No redacted copy was created."},
      {"offsets going back", patched(11, {0, 0, 0, 0}),
       "An embedded CFF font has out-of-bounds INDEX data. No redacted copy was created."},
      {"an offset past the end", patched(11, {0x7F, 0, 0, 0}),
       "An embedded CFF font has a truncated INDEX. No redacted copy was created."},
      {"cut in the header", Bytes(good.begin(), good.begin() + 5),
       "An embedded CFF font has a truncated INDEX header. No redacted copy was created."},
  };
  for (const Case& c : cases) EXPECT_EQ(answer(c.bytes), c.answer) << c.name;
}

TEST(CffRebuild, KeptGlyphsOrderNamesAndOutlines) {
  Cff c;
  c.subrs = {kSquare + kReturn};
  // Glyph 2 draws through a subroutine and then adds a line of its own, so comparing its outline
  // later also tests the expansion.
  c.glyphs = {kEndchar, kSquare + kEndchar, callsubr(0) + n(7) + char(6) + kEndchar, kSquare + kEndchar};
  Bytes bytes = c.build();
  // Glyph 2 ("B") by code 66 and glyph 3 ("C") by code 40; glyph 1 ("A") goes.
  auto r = rebuild_cff(ByteView(bytes), {KeptGlyph{0, 66, 2}, KeptGlyph{0, 40, 3}}, false, std::string("R1"));
  ASSERT_TRUE(r.ok()) << r.error().message;
  EXPECT_EQ(r->glyphs, 3u);
  // The kept list gives code 66 first, so this shows that the code, not the list order, decides:
  // old glyph 3 has code 40 and becomes 1.
  EXPECT_EQ(r->new_glyph.at(3), 1u);  // by smallest code
  EXPECT_EQ(r->new_glyph.at(2), 2u);
  EXPECT_EQ(r->new_glyph.count(1), 0u);
  auto before = FontProgram::read(ByteView(bytes));
  auto after = FontProgram::read(ByteView(r->program));
  ASSERT_TRUE(before.ok() && after.ok());
  EXPECT_EQ(after->glyph_name(1), std::optional<std::string>("C"));
  EXPECT_EQ(after->glyph_name(2), std::optional<std::string>("B"));
  EXPECT_EQ(after->builtin_glyph(40), std::optional<uint32_t>(1));  // the encoding follows the codes
  EXPECT_EQ(after->builtin_glyph(66), std::optional<uint32_t>(2));
  EXPECT_FALSE(after->builtin_glyph(65).has_value());
  // The same number works on both sides because old glyph 2 also becomes new glyph 2; old glyph 3
  // would have to be compared with new glyph 1.
  EXPECT_EQ(before->outline(2)->coords, after->outline(2)->coords);
  std::string text(r->program.begin(), r->program.end());
  EXPECT_NE(text.find("R1"), std::string::npos);
  // The original font name must be gone from the whole program, not just from the Name INDEX.
  EXPECT_EQ(text.find("Test"), std::string::npos);
  // Each line is kind, code and new glyph number, sorted by code. The two lines take 14
  // characters, and what follows them is left unchecked.
  EXPECT_EQ(r->identity.substr(0, 14), "0:40:1\n0:66:2\n");
  // As a CID font's program: CID-keyed, each CID its old glyph number.
  auto cid = rebuild_cff(ByteView(bytes), {KeptGlyph{1, 3, 3}}, true, std::nullopt);
  ASSERT_TRUE(cid.ok()) << cid.error().message;
  auto read = FontProgram::read(ByteView(cid->program));
  ASSERT_TRUE(read.ok());
  EXPECT_TRUE(read->is_cid_keyed());
  EXPECT_EQ(read->glyph_for_cid(3), std::optional<uint32_t>(1));
  // A CID-keyed program cannot serve a simple font.
  Cff keyed;
  // Refused even with nothing kept, so the check does not depend on the glyph list.
  keyed.cid = true;
  Bytes keyed_bytes = keyed.build();
  EXPECT_EQ(rebuild_cff(ByteView(keyed_bytes), {}, false, std::nullopt).error().message,
            "An embedded CID CFF font has an unsupported simple-font mapping. No redacted copy was created.");
}

TEST(CffRebuild, EncodingForms) {
  // 256 glyphs shown by the codes 0 to 255 (more than format 0 lists), glyph 1 by code 0
  // (which some readers skip in format 0), and glyph 2 by a second code too (a supplement).
  Cff c;
  // Glyph 256 gets SID 33 + 256 = 289, still a standard string, so the font needs no String INDEX
  // entries of its own.
  c.glyphs.assign(257, kSquare + kEndchar);
  c.glyphs[0] = kEndchar;
  Bytes bytes = c.build();
  struct Case {
    const char* name;
    std::vector<KeptGlyph> kept;
    // New numbers follow each glyph's smallest code. In the two-code case, glyph 3 has codes 65
    // and 90 and glyph 4 has 66, so they become 1 and 2, and code 90 must lead back to 1.
    std::vector<std::pair<uint8_t, uint32_t>> codes;  // code, new glyph
  };
  std::vector<KeptGlyph> all;
  for (uint32_t code = 0; code < 256; ++code) all.push_back(KeptGlyph{0, code, code + 1});
  std::vector<Case> cases = {
      {"every code", all, {{0, 1}, {1, 2}, {128, 129}, {255, 256}}},
      {"code 0", {KeptGlyph{0, 0, 5}, KeptGlyph{0, 7, 9}}, {{0, 1}, {7, 2}}},
      {"a glyph of two codes",
       {KeptGlyph{0, 65, 3}, KeptGlyph{0, 66, 4}, KeptGlyph{0, 90, 3}},
       {{65, 1}, {66, 2}, {90, 1}}},
  };
  for (const Case& k : cases) {
    auto r = rebuild_cff(ByteView(bytes), k.kept, false, std::nullopt);
    ASSERT_TRUE(r.ok()) << k.name << ": " << r.error().message;
    auto read = FontProgram::read(ByteView(r->program));
    ASSERT_TRUE(read.ok()) << k.name;
    for (const auto& [code, glyph] : k.codes)
      EXPECT_EQ(read->builtin_glyph(code), std::optional<uint32_t>(glyph)) << k.name << " code " << int(code);
    // Code 200 is unused in the shorter cases and must stay unmapped; the case with all 256 codes
    // is exempt.
    EXPECT_FALSE(read->builtin_glyph(200).has_value() && k.kept.size() < 256) << k.name;
  }
}

TEST(CffRebuild, OpenTypeShell) {
  Cff c;
  Bytes cff = c.build();
  // Bytes 18 and 19 hold the units per em, 0x03E8 = 1000.
  std::string head(54, '\0');
  head[18] = 3;  // 1000 units
  head[19] = char(0xE8);
  // The last two bytes are the number of full hmtx entries, here one for each of the three glyphs.
  std::string hhea(36, '\0');
  hhea[35] = 3;
  // Version 0.5, the form used with CFF outlines, then the glyph count 3. The explicit length is
  // needed because the text contains zero bytes.
  std::string maxp("\x00\x00\x50\x00\x00\x03", 6);
  std::string hmtx;
  // Each entry is an advance of 0x01F4 = 500 and a side bearing of 0.
  for (int i = 0; i < 3; ++i) hmtx += std::string{char(1), char(0xF4), 0, 0};
  std::string cmap{0, 0, 0, 1, 0, 3, 0, 1, 0, 0, 0, 12};  // one format 6 subtable: 'A' 'B'
  // Subtable length 14, first code 65 and two entries, so 'A' maps to glyph 1 and 'B' to glyph 2.
  cmap += std::string{0, 6, 0, 14, 0, 0, 0, 65, 0, 2, 0, 1, 0, 2};
  std::string post(32, '\0');
  // Version 3.0 carries no glyph names.
  post[1] = 3;
  auto build = [&](const std::string& maxp_bytes, const char* extra) {
    std::vector<std::pair<std::string, std::string>> tables = {{"CFF ", std::string(cff.begin(), cff.end())},
                                                               {"head", head},
                                                               {"hhea", hhea},
                                                               {"maxp", maxp_bytes},
                                                               {"hmtx", hmtx},
                                                               {"cmap", cmap},
                                                               {"post", post}};
    if (extra) tables.emplace_back(extra, std::string(8, '\0'));
    // The entries are views into the strings of `tables`, so that vector has to outlive the
    // assembly.
    std::vector<SfntTable> list;
    for (const auto& [tag, data] : tables)
      list.push_back(SfntTable{tag, ByteView(reinterpret_cast<const uint8_t*>(data.data()), data.size())});
    Bytes b = assemble_sfnt(list);
    // OTTO is the sfnt tag for CFF outlines.
    b[0] = 'O', b[1] = 'T', b[2] = 'T', b[3] = 'O';
    return b;
  };
  Bytes otf = build(maxp, nullptr);
  // Old glyph 2 becomes new glyph 1, so the character map has to be renumbered as well as trimmed.
  auto r = rebuild_opentype_cff(ByteView(otf), {KeptGlyph{0, 'B', 2}}, {'B'}, false, std::nullopt);
  ASSERT_TRUE(r.ok()) << r.error().message;
  EXPECT_EQ(r->glyphs, 2u);
  auto read = FontProgram::read(ByteView(r->program));
  ASSERT_TRUE(read.ok());
  EXPECT_EQ(read->format(), FontProgramFormat::OpenTypeCff);
  EXPECT_EQ(read->glyph_for_code_point('B'), 1u);
  EXPECT_EQ(read->glyph_for_code_point('A'), 0u);  // its glyph went, and its mapping with it
  // The whole file sums to the magic number once head's adjustment is in.
  EXPECT_EQ(sfnt_checksum(ByteView(r->program)), 0xB1B0AFBAu);
  // EBDT holds bitmap glyph images. The font is otherwise the one just rebuilt, so its presence
  // alone causes the refusal.
  Bytes bitmap = build(maxp, "EBDT");
  EXPECT_EQ(rebuild_opentype_cff(ByteView(bitmap), {}, {}, false, std::nullopt).error().message,
            "An embedded OpenType font contains an unsupported glyph table (EBDT). No redacted copy was created.");
  // maxp claims 4 glyphs while the CFF table has 3.
  Bytes counts = build(std::string("\x00\x00\x50\x00\x00\x04", 6), nullptr);
  EXPECT_EQ(rebuild_opentype_cff(ByteView(counts), {}, {}, false, std::nullopt).error().message,
            "An embedded OpenType CFF font has inconsistent glyph counts. No redacted copy was created.");
}

}  // namespace
}  // namespace tarvik::redaction
