/*
 * Builds small TrueType, CFF and Type 1 fonts in memory and compares the outlines read from them
 * as text. The builders nest: byte writers feed the glyph and charstring encoders, a container
 * builder wraps their results with computed offsets, and Type 1 adds two layers of encryption. A
 * finished font goes to outline_of, which reads it, asks for one glyph and returns either its
 * drawing commands or the error as a string, so the same comparison covers success and failure.
 * The tests share no state; each builds its own fonts.
 */
#include "fontprog/font_program.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace tarvik {
namespace {

// ---- small program builders -----------------------------------------------------------

void put16(Bytes& b, uint32_t v) {
  b.push_back(static_cast<uint8_t>(v >> 8));
  b.push_back(static_cast<uint8_t>(v));
}
void put32(Bytes& b, uint32_t v) {
  put16(b, v >> 16);
  put16(b, v & 0xFFFF);
}

// An sfnt of the given tables (tags of four characters), offsets computed.
Bytes sfnt(const std::map<std::string, Bytes>& tables) {
  Bytes out;
  put32(out, 0x00010000);
  put16(out, static_cast<uint32_t>(tables.size()));
  put16(out, 0);
  put16(out, 0);
  put16(out, 0);
  // Table data starts after the 12-byte header and one 16-byte record per table, so the four
  // tables of truetype_font begin at 12 + 64 = 76.
  size_t offset = 12 + 16 * tables.size();
  Bytes data;
  for (const auto& [tag, body] : tables) {
    out.insert(out.end(), tag.begin(), tag.end());
    put32(out, 0);
    // data holds only the tables already placed, padded to four bytes, so its size is this table's
    // distance from the first one. The length that follows leaves the padding out.
    put32(out, static_cast<uint32_t>(offset + data.size()));
    put32(out, static_cast<uint32_t>(body.size()));
    data.insert(data.end(), body.begin(), body.end());
    while (data.size() % 4) data.push_back(0);
  }
  out.insert(out.end(), data.begin(), data.end());
  return out;
}

// A TrueType font of the given glyf entries (long loca offsets), units per em 1000.
Bytes truetype_font(const std::vector<Bytes>& glyphs) {
  Bytes head(54, 0);
  head[18] = 1000 >> 8;
  head[19] = 1000 & 0xFF;
  head[51] = 1;  // long loca
  Bytes maxp(6, 0);
  maxp[4] = static_cast<uint8_t>(glyphs.size() >> 8);
  maxp[5] = static_cast<uint8_t>(glyphs.size());
  Bytes loca, glyf;
  for (const Bytes& g : glyphs) {
    // An entry is its glyph's start and the next entry its end, so an empty glyph gives two equal
    // offsets. The entry added after the loop ends the last glyph.
    put32(loca, static_cast<uint32_t>(glyf.size()));
    glyf.insert(glyf.end(), g.begin(), g.end());
    while (glyf.size() % 4) glyf.push_back(0);
  }
  put32(loca, static_cast<uint32_t>(glyf.size()));
  return sfnt({{"head", head}, {"maxp", maxp}, {"loca", loca}, {"glyf", glyf}});
}

struct Point {
  int x, y;
  bool on;
};

// A simple glyph of contours of points (word coordinates, no instructions).
Bytes simple_glyph(const std::vector<std::vector<Point>>& contours) {
  Bytes g;
  put16(g, static_cast<uint32_t>(contours.size()));
  // The bounding box stays zero. These fonts have no hmtx table, so the reader has no side bearing
  // to compare with it and shifts nothing.
  for (int i = 0; i < 4; ++i) put16(g, 0);
  uint32_t end = 0;
  std::vector<Point> all;
  for (const auto& c : contours) {
    end += static_cast<uint32_t>(c.size());
    put16(g, end - 1);
    all.insert(all.end(), c.begin(), c.end());
  }
  put16(g, 0);
  // Only the on-curve bit is ever set. With the short and same bits clear, the reader takes each
  // coordinate as a signed 16-bit delta, even a zero one.
  for (const Point& p : all) g.push_back(p.on ? 1 : 0);
  int last = 0;
  for (const Point& p : all) {
    // The format stores all x deltas before the y deltas, and last carries over between contours.
    // A step from 100 to 0 is -100, written as FF9C.
    put16(g, static_cast<uint16_t>(p.x - last));
    last = p.x;
  }
  last = 0;
  for (const Point& p : all) {
    put16(g, static_cast<uint16_t>(p.y - last));
    last = p.y;
  }
  return g;
}

// One part of a composite glyph. With point_match set, dx and dy are point numbers instead of
// offsets: dx in the glyph assembled so far, dy in this component.
struct Component {
  uint16_t glyph;
  int dx, dy;
  double scale = 0;  // 0: none
  bool point_match = false;
};

Bytes composite_glyph(const std::vector<Component>& parts) {
  Bytes g;
  put16(g, 0xFFFF);
  for (int i = 0; i < 4; ++i) put16(g, 0);
  for (size_t i = 0; i < parts.size(); ++i) {
    const Component& c = parts[i];
    uint32_t flags = 0x0001 | (c.point_match ? 0 : 0x0002);
    if (c.scale != 0) flags |= 0x0008;
    if (i + 1 < parts.size()) flags |= 0x0020;
    put16(g, flags);
    put16(g, c.glyph);
    put16(g, static_cast<uint16_t>(c.dx));
    put16(g, static_cast<uint16_t>(c.dy));
    // The scale is fixed point with 14 fraction bits, so 1.5 becomes 24576 (0x6000). Values from
    // -2 to just below 2 fit.
    if (c.scale != 0) put16(g, static_cast<uint16_t>(static_cast<int>(c.scale * 16384)));
  }
  return g;
}

std::string commands(const GlyphOutline& o) {
  std::string out;
  size_t c = 0;
  for (GlyphOutline::Op op : o.ops) {
    int n = 0;
    switch (op) {
      case GlyphOutline::Op::Move:
        out += "M";
        n = 2;
        break;
      case GlyphOutline::Op::Line:
        out += "L";
        n = 2;
        break;
      case GlyphOutline::Op::Quad:
        out += "Q";
        n = 4;
        break;
      case GlyphOutline::Op::Cubic:
        out += "C";
        n = 6;
        break;
      case GlyphOutline::Op::Close: out += "Z"; break;
    }
    for (int i = 0; i < n; ++i) {
      char buf[32];
      std::snprintf(buf, sizeof buf, "%s%g", i ? "," : "", o.coords[c++]);
      out += buf;
    }
    out += ' ';
  }
  return out;
}

// The prefix tells a font that failed to read from a glyph that failed to draw. A glyph without
// commands gives an empty string.
std::string outline_of(const Bytes& program, uint32_t glyph) {
  auto read = FontProgram::read(ByteView(program));
  if (!read.ok()) return "read: " + read.error();
  auto outline = read->outline(glyph);
  if (!outline.ok()) return "error: " + outline.error();
  return commands(*outline);
}

// ---- TrueType ---------------------------------------------------------------------------

TEST(TrueTypeOutlines, ImpliedPointsAndContoursWithoutOnCurvePoints) {
  Bytes font = truetype_font({
      simple_glyph({{{0, 0, true}, {100, 0, false}, {100, 100, false}, {0, 100, true}}}),
      // Every point off the curve: the contour starts between the last and the first.
      simple_glyph({{{0, 0, false}, {100, 0, false}, {100, 100, false}, {0, 100, false}}}),
      // Starting off the curve: the first on-curve point begins it.
      simple_glyph({{{50, 0, false}, {100, 50, true}, {50, 100, true}}}),
      Bytes(),  // an empty glyph
  });
  // Two off-curve points in a row, (100,0) and (100,100), imply an on-curve point halfway, at
  // (100,50).
  EXPECT_EQ(outline_of(font, 0), "M0,0 Q100,0,100,50 Q100,100,0,100 Z ");
  EXPECT_EQ(outline_of(font, 1), "M0,50 Q0,0,50,0 Q100,0,100,50 Q100,100,50,100 Q0,100,0,50 Z ");
  // The skipped off-curve point (50,0) returns at the end as the control point of the closing
  // curve.
  EXPECT_EQ(outline_of(font, 2), "M100,50 L50,100 Q50,0,100,50 Z ");
  EXPECT_EQ(outline_of(font, 3), "");
  EXPECT_EQ(outline_of(font, 9), "");  // past the glyph count
}

TEST(TrueTypeOutlines, CompositesMoveScaleAndMatchPoints) {
  Bytes square = simple_glyph({{{0, 0, true}, {10, 0, true}, {10, 10, true}}});
  Bytes font = truetype_font({
      square,
      composite_glyph({{0, 100, 5}}),
      composite_glyph({{0, 0, 0, 1.5}}),
      // The second copy's point 0 lands on the first copy's point 2.
      composite_glyph({{0, 0, 0}, {0, 2, 0, 0, true}}),
  });
  EXPECT_EQ(outline_of(font, 1), "M100,5 L110,5 L110,15 Z ");
  EXPECT_EQ(outline_of(font, 2), "M0,0 L15,0 L15,15 Z ");
  // Point 2 of the first copy is (10,10) and point 0 of the second is (0,0), so the second copy
  // moves by (10,10).
  EXPECT_EQ(outline_of(font, 3), "M0,0 L10,0 L10,10 Z M10,10 L20,10 L20,20 Z ");
}

TEST(TrueTypeOutlines, CompositeCyclesAndExplosionsAreBounded) {
  // Glyph 0 contains itself; glyph 1 fans out to 2^8 copies of 3 per level.
  Bytes fan = composite_glyph({{1, 0, 0}, {1, 0, 0}, {1, 0, 0}, {1, 0, 0}});
  Bytes font = truetype_font({composite_glyph({{0, 1, 1}}), fan});
  EXPECT_EQ(outline_of(font, 0), "error: This font has composite glyphs nested too deeply.");
  EXPECT_NE(outline_of(font, 1).find("error:"), std::string::npos);
}

// ---- CFF ----------------------------------------------------------------------------------

Bytes cff_index(const std::vector<Bytes>& entries) {
  Bytes out;
  put16(out, static_cast<uint32_t>(entries.size()));
  // An empty INDEX is its two-byte count alone, without offset size or offsets.
  if (entries.empty()) return out;
  out.push_back(4);
  // Offsets count from the byte before the data, so the first is 1, and n entries need n + 1 of
  // them. Entries of 3 and 2 bytes give 1, 4, 6.
  uint32_t offset = 1;
  put32(out, offset);
  for (const Bytes& e : entries) {
    offset += static_cast<uint32_t>(e.size());
    put32(out, offset);
  }
  for (const Bytes& e : entries) out.insert(out.end(), e.begin(), e.end());
  return out;
}

// A 5-byte DICT integer.
void dict_int(Bytes& d, int32_t v) {
  d.push_back(29);
  put32(d, static_cast<uint32_t>(v));
}

// A bare CFF font of the charstrings (glyph 0 first), with local subroutines; glyph i
// (i >= 1) is named by SID i (the standard strings: 1 "space", 34 "A", ...).
Bytes cff_font(const std::vector<Bytes>& charstrings, const std::vector<Bytes>& subrs, int encoding = 0) {
  Bytes header = {1, 0, 4, 4};
  Bytes names = cff_index({Bytes{'T'}});
  Bytes strings = cff_index({});
  Bytes gsubrs = cff_index({});
  Bytes chars = cff_index(charstrings);
  Bytes local = cff_index(subrs);
  // defaultWidthX 0, and the Subrs right after the dictionary (12 bytes of fixed-size
  // operands).
  Bytes priv;
  dict_int(priv, 0);
  priv.push_back(20);
  // The Subrs offset counts from the start of the private dictionary, whose operands and operators
  // take 5 + 1 + 5 + 1 = 12 bytes. Adding an entry to the dictionary changes this number.
  dict_int(priv, 12);
  priv.push_back(19);
  // Top DICT with fixed-size operands, so its size does not depend on the offsets.
  auto top_dict = [&](size_t charstrings_at, size_t private_at) {
    Bytes d;
    dict_int(d, encoding);
    d.push_back(16);
    dict_int(d, static_cast<int32_t>(charstrings_at));
    d.push_back(17);
    dict_int(d, static_cast<int32_t>(priv.size()));
    dict_int(d, static_cast<int32_t>(private_at));
    d.push_back(18);
    return d;
  };
  // Measured with zero offsets: the real ones only replace bytes inside five-byte operands, so the
  // final dictionary has the same size.
  size_t top_size = cff_index({top_dict(0, 0)}).size();
  size_t charstrings_at = header.size() + names.size() + top_size + strings.size() + gsubrs.size();
  size_t private_at = charstrings_at + chars.size();
  Bytes out = header;
  // The order must match the sums above: charstrings_at counts everything before chars and
  // private_at everything before priv. local has to follow priv directly.
  for (const Bytes& part :
       {names, cff_index({top_dict(charstrings_at, private_at)}), strings, gsubrs, chars, priv, local})
    out.insert(out.end(), part.begin(), part.end());
  return out;
}

// Type 2 numbers for the charstring text helpers.
Bytes t2(std::initializer_list<int> items) {
  Bytes out;
  for (int v : items) {
    // Plain numbers must therefore stay below 1000. kHflex, 1234, becomes the escape byte 12 and
    // then 34.
    if (v >= 1000) {  // an operator written as 1000 + its code (escapes as 1200 + code)
      if (v >= 1200) {
        out.push_back(12);
        out.push_back(static_cast<uint8_t>(v - 1200));
      } else {
        out.push_back(static_cast<uint8_t>(v - 1000));
      }
    } else if (v >= -107 && v <= 107) {
      out.push_back(static_cast<uint8_t>(v + 139));
    } else {
      out.push_back(28);
      out.push_back(static_cast<uint8_t>(static_cast<uint16_t>(v) >> 8));
      out.push_back(static_cast<uint8_t>(v & 0xFF));
    }
  }
  return out;
}

constexpr int kRmoveto = 1021, kRlineto = 1005, kHstem = 1001, kHintmask = 1019, kCallsubr = 1010, kReturn = 1011,
              kEndchar = 1014, kRrcurveto = 1008, kHflex = 1234, kVstemhm = 1023;

TEST(CffOutlines, WidthHintsAndMasks) {
  // hstem takes its operands in pairs, so the extra first number, 500, is the width. The 30 and 40
  // left before hintmask form a second, implied stem hint.
  Bytes hinted = t2({500, 10, 20, kHstem, 30, 40, kHintmask});
  // The mask is raw data and not a number, so it is appended outside t2. The reader can find its
  // length only by counting the hints.
  hinted.push_back(0xC0);  // the mask: 2 hints, one byte
  Bytes rest = t2({100, 200, kRmoveto, 50, 0, 0, 50, kRlineto, kEndchar});
  hinted.insert(hinted.end(), rest.begin(), rest.end());
  Bytes font = cff_font({t2({kEndchar}), hinted, t2({5, 5, kRmoveto, 10, 0, 0, 10, 0, 10, kRrcurveto, kEndchar})}, {});
  EXPECT_EQ(outline_of(font, 0), "");
  // Type 2 has no closing operator, so the Z comes from endchar finishing the open contour.
  EXPECT_EQ(outline_of(font, 1), "M100,200 L150,200 L150,250 Z ");
  EXPECT_EQ(outline_of(font, 2), "M5,5 C15,5,15,15,15,25 Z ");
}

TEST(CffOutlines, FlexAndSubroutines) {
  // Subroutine 0 (index -107 with the bias) draws a line and returns.
  Bytes font = cff_font(
      {
          t2({kEndchar}),
          t2({0, 0, kRmoveto, 10, 20, 10, 10, 10, 20, 10, kHflex, kEndchar}),
          t2({0, 0, kRmoveto, -107, kCallsubr, kEndchar}),
      },
      {t2({30, 0, kRlineto, kReturn})});
  // hflex leaves and returns to the same height: the curves rise to y = 10 in the middle and end
  // at y = 0 again.
  EXPECT_EQ(outline_of(font, 1), "M0,0 C10,0,30,10,40,10 C50,10,70,0,80,0 Z ");
  EXPECT_EQ(outline_of(font, 2), "M0,0 L30,0 Z ");
}

TEST(CffOutlines, HostileProgramsFailBounded) {
  Bytes self_calling = t2({-107, kCallsubr, kReturn});
  Bytes deep = cff_font({t2({kEndchar}), t2({-107, kCallsubr, kEndchar})}, {self_calling});
  EXPECT_EQ(outline_of(deep, 1), "error: This font has subroutines nested too deeply.");
  Bytes many;
  // 49 zeros, each stored as byte 139: one more than the 48 operands a Type 2 stack holds.
  for (int i = 0; i < 49; ++i) many.push_back(139);
  many.push_back(14);
  Bytes overflow = cff_font({t2({kEndchar}), many}, {});
  EXPECT_EQ(outline_of(overflow, 1), "error: This font has a glyph program that cannot be read.");
  // 70,000 operators, each a clean stack.
  Bytes long_program;
  for (int i = 0; i < 70000; ++i) {
    long_program.push_back(139);
    long_program.push_back(23);  // vstemhm
  }
  Bytes runs_long = cff_font({t2({kEndchar}), long_program}, {});
  EXPECT_EQ(outline_of(runs_long, 1), "error: This font has a glyph program that runs too long.");
  (void)kVstemhm;
}

// ---- Type 1 -----------------------------------------------------------------------------

Bytes encrypt(const Bytes& plain, uint16_t r, size_t lead) {
  Bytes in(lead, 0);
  in.insert(in.end(), plain.begin(), plain.end());
  Bytes out;
  for (uint8_t p : in) {
    uint8_t c = static_cast<uint8_t>(p ^ (r >> 8));
    out.push_back(c);
    // The key advances with the cipher byte, which the reader also has, so both sides stay in
    // step. From key 4330, a zero byte encrypts to 16 and the next key is 48945.
    r = static_cast<uint16_t>((c + r) * 52845u + 22719u);
  }
  return out;
}

Bytes t1(std::initializer_list<int> items) {
  Bytes out;
  for (int v : items) {
    if (v >= 1000) {
      if (v >= 1200) {
        out.push_back(12);
        out.push_back(static_cast<uint8_t>(v - 1200));
      } else {
        out.push_back(static_cast<uint8_t>(v - 1000));
      }
    } else if (v >= -107 && v <= 107) {
      out.push_back(static_cast<uint8_t>(v + 139));
    } else {
      out.push_back(255);
      put32(out, static_cast<uint32_t>(v));
    }
  }
  return out;
}

constexpr int kHsbw = 1013, kT1Rmoveto = 1021, kT1Rlineto = 1005, kClosepath = 1009, kT1Endchar = 1014,
              kT1Callsubr = 1010, kT1Return = 1011, kCallothersubr = 1216, kPop = 1217, kSetcurrentpoint = 1233,
              kSeac = 1206, kDiv = 1212;

Bytes type1_font(const std::vector<std::pair<std::string, Bytes>>& glyphs, const std::vector<Bytes>& subrs) {
  std::string clear =
      "%!FontType1-1.0: Test\n/FontMatrix [0.001 0 0 0.001 0 0] readonly def\n/Encoding StandardEncoding def\n"
      "currentfile eexec\n";
  Bytes priv;
  auto text = [&](const std::string& s) { priv.insert(priv.end(), s.begin(), s.end()); };
  text("dup /Private 8 dict dup begin /RD{string currentfile exch readstring pop}executeonly def\n");
  text("/Subrs " + std::to_string(subrs.size()) + " array\n");
  for (size_t i = 0; i < subrs.size(); ++i) {
    // Each subroutine and charstring is encrypted by itself with key 4330, then again with the
    // whole private section under 55665. The length written in the text includes the four lead
    // bytes.
    Bytes e = encrypt(subrs[i], 4330, 4);
    text("dup " + std::to_string(i) + " " + std::to_string(e.size()) + " RD ");
    priv.insert(priv.end(), e.begin(), e.end());
    text(" NP\n");
  }
  text("ND\n2 index /CharStrings " + std::to_string(glyphs.size()) + " dict dup begin\n");
  for (const auto& [name, code] : glyphs) {
    Bytes e = encrypt(code, 4330, 4);
    text("/" + name + " " + std::to_string(e.size()) + " RD ");
    priv.insert(priv.end(), e.begin(), e.end());
    text(" ND\n");
  }
  text("end end\nmark currentfile closefile\n");
  Bytes out(clear.begin(), clear.end());
  Bytes enc = encrypt(priv, 55665, 4);
  out.insert(out.end(), enc.begin(), enc.end());
  return out;
}

uint32_t glyph_named(const Bytes& font, const std::string& name) {
  auto read = FontProgram::read(ByteView(font));
  // 9999 lies past the glyphs of every font built here and stands for a failed read as well as an
  // unknown name.
  return read.ok() ? read->glyph_by_name(name).value_or(9999) : 9999;
}

TEST(Type1Outlines, FlexHintReplacementSeacAndDiv) {
  // By Type 1 convention subroutine 0 ends a flex, 1 starts it, 2 records one of its points and 3
  // just returns. Subroutine 4 passes the caller's number, here 5, to other-subroutine 3, pops a
  // number back and calls that subroutine.
  std::vector<Bytes> subrs = {
      t1({3, 0, kCallothersubr, kPop, kPop, kSetcurrentpoint, kT1Return}),
      t1({0, 1, kCallothersubr, kT1Return}),
      t1({0, 2, kCallothersubr, kT1Return}),
      t1({kT1Return}),
      t1({1, 3, kCallothersubr, kPop, kT1Callsubr, kT1Return}),
      t1({0, 10, 1001, kT1Return}),  // hints
  };
  Bytes flex = t1({0, 500, kHsbw, 0, 0, kT1Rmoveto, 1, kT1Callsubr});
  // The reference point and six points of two curves, each "dx dy rmoveto 2 callsubr".
  int moves[7][2] = {{10, 0}, {10, 5}, {10, 5}, {10, 0}, {10, -5}, {10, -5}, {10, 0}};
  // The moves add up to (10,0), (20,5), (30,10), (40,10), (50,5), (60,0) and (70,0). The first is
  // the reference point and does not appear in the curves.
  for (auto& m : moves) {
    Bytes part = t1({m[0], m[1], kT1Rmoveto, 2, kT1Callsubr});
    flex.insert(flex.end(), part.begin(), part.end());
  }
  // Flex height 50, end point (70,0), then subroutine number 0. The end point has to agree with
  // the sum of the moves.
  Bytes tail = t1({50, 70, 0, 0, kT1Callsubr, kClosepath, kT1Endchar});
  flex.insert(flex.end(), tail.begin(), tail.end());
  Bytes font = type1_font(
      {
          {"A", t1({20, 600, kHsbw, 0, 0, kT1Rmoveto, 100, 0, kT1Rlineto, kClosepath, kT1Endchar})},
          {"grave", t1({0, 300, kHsbw, 0, 0, kT1Rmoveto, 0, 10, kT1Rlineto, kClosepath, kT1Endchar})},
          // Agrave: accent moved by adx + sbx - asb = 100 + 20 - 0.
          {"Agrave", t1({20, 600, kHsbw, 0, 100, 200, 65, 193, kSeac})},
          {"flexed", flex},
          {"hinted",
           t1({0, 500, kHsbw, 5, 4, kT1Callsubr, 0, 0, kT1Rmoveto, 7, 2, kDiv, 0, kT1Rlineto, kClosepath, kT1Endchar})},
      },
      subrs);
  EXPECT_EQ(outline_of(font, glyph_named(font, "A")), "M20,0 L120,0 Z ");
  // Codes 65 and 193 are A and grave in the standard encoding. The base keeps its own place, and
  // the accent's origin lands at (120,200).
  EXPECT_EQ(outline_of(font, glyph_named(font, "Agrave")), "M20,0 L120,0 Z M120,200 L120,210 Z ");
  EXPECT_EQ(outline_of(font, glyph_named(font, "flexed")), "M0,0 C20,5,30,10,40,10 C50,5,60,0,70,0 Z ");
  // 7 2 div leaves 3.5 as the horizontal step, and the hints reached through subroutine 4 draw
  // nothing.
  EXPECT_EQ(outline_of(font, glyph_named(font, "hinted")), "M0,0 L3.5,0 Z ");
}

TEST(Type1Outlines, SelfCallingSubroutinesFail) {
  Bytes font = type1_font({{"x", t1({0, 500, kHsbw, 0, kT1Callsubr, kT1Endchar})}}, {t1({0, kT1Callsubr})});
  EXPECT_EQ(outline_of(font, 0), "error: This font has subroutines nested too deeply.");
  // The font still reads although its only glyph cannot be drawn: the failure belongs to the
  // outline call.
  auto read = FontProgram::read(ByteView(font));
  ASSERT_TRUE(read.ok());
  EXPECT_EQ(read->units_per_em(), 1000);
  EXPECT_EQ(read->builtin_glyph(static_cast<uint8_t>('x')).value_or(99), 0u);
}

// The CFF program begins with bytes 1, 0 and the TrueType one with 0, 1, 0, 0, so their openings
// differ from the first byte on.
TEST(FontPrograms, KindsByTheirFirstBytes) {
  EXPECT_TRUE(FontProgram::is_cff_or_type1(as_bytes("%!PS-AdobeFont")));
  EXPECT_TRUE(FontProgram::is_cff_or_type1(ByteView(cff_font({t2({kEndchar})}, {}))));
  EXPECT_FALSE(FontProgram::is_cff_or_type1(ByteView(truetype_font({Bytes()}))));
  EXPECT_FALSE(FontProgram::read(as_bytes("not a font at all")).ok());
}

}  // namespace
}  // namespace tarvik
