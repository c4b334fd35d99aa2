/*
 * Assembles small Type 1 programs in memory, runs them through the rebuild and checks what comes
 * out by reading it back. Cs writes charstrings, encrypt applies the Type 1 cipher, and Font joins
 * the two into a program that binary, hex or pfb wraps. Font's text is put together when one of
 * those three is called, so a test changes the fields first. Results are compared as parsed
 * outlines, as decrypted private text or as exact refusal sentences. The last test works one level
 * up, on two PDF fonts that share one program stream.
 */
#include "redaction/type1_rebuild.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "filters/filters.h"
#include "fontprog/font_program.h"
#include "parser/load.h"
#include "redaction/leak_scan.h"
#include "redaction/removed_text.h"
#include "testing/pdf_builder.h"

namespace tarvik::redaction {
namespace {

// A charstring written by hand: numbers and operators (escaped ones as 100 + code).
struct Cs {
  Bytes b;
  // Picks the Type 1 number form by range, so a value takes one, two or five bytes. The first byte
  // tells a reader which form follows: 107 is the single byte 246, and from 247 on more bytes
  // belong to the number.
  Cs& n(int32_t v) {
    if (v >= -107 && v <= 107) {
      b.push_back(uint8_t(v + 139));
    } else if (v >= 108 && v <= 1131) {
      // 600 gives 600 - 108 = 492, written as 248 and 236; a reader gets back (248 - 247) * 256 +
      // 236 + 108 = 600.
      b.push_back(uint8_t(247 + (v - 108) / 256));
      b.push_back(uint8_t((v - 108) % 256));
    } else if (v <= -108 && v >= -1131) {
      // The negative form counts down from -108: -700 gives 592, written as 253 and 80.
      b.push_back(uint8_t(251 + (-v - 108) / 256));
      b.push_back(uint8_t((-v - 108) % 256));
    } else {
      // Four bytes follow, high byte first: 10004 is 255 0 0 39 20. The cast to unsigned makes a
      // negative value come out as its two's complement bytes.
      b.push_back(255);
      for (int s = 24; s >= 0; s -= 8) b.push_back(uint8_t(uint32_t(v) >> s));
    }
    return *this;
  }
  // Codes from 100 up stand for two-byte operators behind the escape byte 12, so kDiv (112) is
  // written as 12 12 and kSeac (106) as 12 6.
  Cs& op(int o) {
    if (o >= 100) b.push_back(12);
    b.push_back(uint8_t(o >= 100 ? o - 100 : o));
    return *this;
  }
};
enum {
  kHsbw = 13,
  kRmoveto = 21,
  kRlineto = 5,
  kClose = 9,
  kEndchar = 14,
  kCallsubr = 10,
  kReturn = 11,
  kSeac = 106,
  kDiv = 112,
  kCallOther = 116,
  kPop = 117
};

// The Type 1 cipher, used at two levels: with key 4330 for a single charstring and with 55665 for
// the whole private part, in which the charstrings are already encrypted. `r` is by value, so a
// call starts from the fresh key.
Bytes encrypt(const Bytes& plain, uint16_t r, size_t iv) {
  Bytes out;
  auto put = [&](uint8_t p) {
    uint8_t c = uint8_t(p ^ (r >> 8));
    // The key advances from the cipher byte, not the plain one, so a decoder can follow it. The
    // sum reaches 65790 and the product about 3.48 billion, too large for a signed 32-bit int,
    // hence the unsigned constants.
    r = uint16_t((c + r) * 52845u + 22719u);
    out.push_back(c);
  };
  // The lead bytes are encrypted like data and dropped by the reader. With key 55665 the first one
  // becomes 0x5a ^ 0xd9 = 0x83, which is no hex digit, so the encrypted part is recognisable as
  // binary.
  for (size_t i = 0; i < iv; ++i) put(uint8_t(0x5a + i));
  for (uint8_t p : plain) put(p);
  return out;
}

// Draws three corners, (x, 0), (x + 300, 0) and (x + 300, 300), and closes the path. There is no
// hsbw, return or endchar, so the same outline can end a subroutine or a glyph; the caller adds
// what it needs.
Cs square(int x) {
  Cs c;
  c.n(x).n(0).op(kRmoveto).n(300).n(0).op(kRlineto).n(0).n(300).op(kRlineto).op(kClose);
  return c;
}

// A small Type 1 program: .notdef, A, B (through subroutine 5), acute and Aacute (seac),
// with Encoding entries for A, B and acute.
struct Font {
  std::string first_line = "%!PS-AdobeFont-1.0: ABCDEF+Smith-Regular 001.000";
  std::string comments = "%%Title: Smith Sans\n";
  // Carries the same subset tag as the FontName, while FamilyName in clear() has none. That
  // difference decides which of the two keeps a value when a new tag is given.
  std::string full_name = "ABCDEF+Smith Sans";
  // Aacute and Smithglyph have no entry here, so a test that retains Aacute has to supply a code
  // for it.
  std::string encoding =
      "/Encoding 256 array\n0 1 255 {1 index exch /.notdef put} for\n"
      "dup 65 /A put\ndup 66 /B put\ndup 194 /acute put\nreadonly def\n";
  std::map<int, Bytes> subrs;
  // The declared array size, independent of `subrs`. Slots 4 and 7 are within it but undefined:
  // one refusal case calls 4 as a missing subroutine, another fills 7.
  int subr_count = 8;
  // Order matters to the refusal cases, which pick glyphs by position: 1 is A, 2 is B, 3 is acute,
  // 4 is Aacute.
  std::vector<std::pair<std::string, Bytes>> glyphs;
  std::string other_subrs = "/OtherSubrs [{}{}{}{pop 3}] ND\n";
  std::string private_extra = "% Smith private comment\n";
  bool notdef = true;

  Font() {
    // Subroutines 0 to 3 are the usual flex and hint replacement entries, which the rebuild leaves
    // at their numbers. Before callothersubr stand the argument count and the procedure number, so
    // this one passes 3 arguments to procedure 0.
    subrs[0] = Cs().n(3).n(0).op(kCallOther).op(kPop).op(kPop).op(133).op(kReturn).b;
    subrs[1] = Cs().n(0).n(1).op(kCallOther).op(kReturn).b;
    subrs[2] = Cs().n(0).n(2).op(kCallOther).op(kReturn).b;
    subrs[3] = Cs().op(kReturn).b;
    Cs b = square(150);
    b.op(kReturn);
    subrs[5] = b.b;
    subrs[6] = square(400).op(kReturn).b;  // used by no glyph
    glyphs.emplace_back(".notdef", Cs().n(0).n(500).op(kHsbw).op(kEndchar).b);
    // Corners at (100, 0), (300, 700) and (500, 0); the bounding boxes expected further down
    // follow from these.
    glyphs.emplace_back("A", Cs().n(0)
                                 .n(600)
                                 .op(kHsbw)
                                 .n(100)
                                 .n(0)
                                 .op(kRmoveto)
                                 .n(200)
                                 .n(700)
                                 .op(kRlineto)
                                 .n(200)
                                 .n(-700)
                                 .op(kRlineto)
                                 .op(kClose)
                                 .op(kEndchar)
                                 .b);
    glyphs.emplace_back("B", Cs().n(0).n(600).op(kHsbw).n(5).op(kCallsubr).op(kEndchar).b);
    // The outline comes from subroutine 6, so 6 is reached when acute is kept, directly or as the
    // accent of Aacute.
    glyphs.emplace_back("acute", Cs().n(0).n(333).op(kHsbw).n(6).op(kCallsubr).op(kEndchar).b);
    // The seac operands are accent side bearing 0, shift (0, 100), base 65 and accent 194. The
    // last two are StandardEncoding codes, A and acute, whatever the font's own encoding says.
    glyphs.emplace_back("Aacute", Cs().n(0).n(0).n(100).n(65).n(194).op(kSeac).b);
    // No code shows this glyph and no other glyph refers to it, so both its outline and its name
    // have to disappear in a rebuild.
    glyphs.emplace_back("Smithglyph", square(10).op(kEndchar).b);
  }

  // Ends right after "eexec" and one newline; pfb() relies on that last character being the
  // newline, and the wrappers append the encrypted part directly.
  std::string clear() const {
    return first_line + "\n" + comments +
           "11 dict begin\n/FontInfo 4 dict dup begin\n/version (001.000) readonly def\n" + "/FullName (" + full_name +
           ") readonly def\n/FamilyName (Smith Sans) readonly def\n" +
           "/Weight (Book) readonly def\nend readonly def\n/FontName /ABCDEF+Smith-Regular def\n" + encoding +
           "/PaintType 0 def\n/FontType 1 def\n/FontMatrix [0.001 0 0 0.001 0 0] readonly def\n"
           "/FontBBox {0 0 1000 1000} readonly def\ncurrentdict end\ncurrentfile eexec\n";
  }
  // The plain text of the encrypted part. Binary charstrings sit between text tokens, so a reader
  // has to go by the byte counts and cannot split on white space.
  Bytes private_part() const {
    std::string p =
        "dup /Private 8 dict dup begin\n/RD{string currentfile exch readstring pop}executeonly def\n"
        "/ND{noaccess def}executeonly def\n/NP{noaccess put}executeonly def\n" +
        private_extra + other_subrs + "/Subrs " + std::to_string(subr_count) + " array\n";
    Bytes out(p.begin(), p.end());
    auto add = [&](const std::string& s) { out.insert(out.end(), s.begin(), s.end()); };
    for (const auto& [i, cs] : subrs) {
      Bytes e = encrypt(cs, 4330, 4);
      // The count is that of the encrypted bytes, four more than the charstring itself, and
      // exactly one space separates RD from the data.
      add("dup " + std::to_string(i) + " " + std::to_string(e.size()) + " RD ");
      out.insert(out.end(), e.begin(), e.end());
      add(" NP\n");
    }
    // The number is the capacity of the dictionary, so it may stay one too high when .notdef is
    // left out below.
    add("ND\n2 index /CharStrings " + std::to_string(glyphs.size()) + " dict dup begin\n");
    for (const auto& [name, cs] : glyphs) {
      if (name == ".notdef" && !notdef) continue;
      Bytes e = encrypt(cs, 4330, 4);
      add("/" + name + " " + std::to_string(e.size()) + " RD ");
      out.insert(out.end(), e.begin(), e.end());
      add(" ND\n");
    }
    add("end\nend\nreadonly put\nnoaccess put\ndup/FontName get exch definefont pop\nmark currentfile closefile\n");
    return out;
  }
  // The plain layout: clear text, encrypted bytes, then eight lines of 64 zeros and cleartomark.
  Bytes binary() const {
    std::string c = clear();
    Bytes out(c.begin(), c.end());
    Bytes e = encrypt(private_part(), 55665, 4);
    out.insert(out.end(), e.begin(), e.end());
    std::string tail;
    for (int i = 0; i < 8; ++i) tail += std::string(64, '0') + "\n";
    tail += "cleartomark\n";
    out.insert(out.end(), tail.begin(), tail.end());
    return out;
  }
  // The same encrypted bytes as hex, 40 to a line, with a trailer that has no zeros. Line length
  // and trailer both differ from the rebuild's own output, which therefore has to write its own.
  Bytes hex() const {
    std::string c = clear();
    Bytes out(c.begin(), c.end());
    Bytes e = encrypt(private_part(), 55665, 4);
    static const char* kHex = "0123456789ABCDEF";
    for (size_t i = 0; i < e.size(); ++i) {
      out.push_back(uint8_t(kHex[e[i] >> 4]));
      out.push_back(uint8_t(kHex[e[i] & 15]));
      if (i % 40 == 39) out.push_back('\n');
    }
    std::string tail = "\ncleartomark\n";
    out.insert(out.end(), tail.begin(), tail.end());
    return out;
  }
  // Segments are 0x80, a type byte (1 text, 2 binary) and a length with its low byte first; type 3
  // ends the file and has no length. `after_eexec` takes the place of the newline that ends the
  // clear text.
  Bytes pfb(const std::string& after_eexec = "\n") const {
    std::string c = clear();
    c = c.substr(0, c.size() - 1) + after_eexec;
    Bytes e = encrypt(private_part(), 55665, 4);
    Bytes out;
    auto segment = [&](uint8_t type, const Bytes& data) {
      out.push_back(0x80);
      out.push_back(type);
      for (int s = 0; s < 32; s += 8) out.push_back(uint8_t(data.size() >> s));
      out.insert(out.end(), data.begin(), data.end());
    };
    segment(1, Bytes(c.begin(), c.end()));
    segment(2, e);
    out.push_back(0x80);
    out.push_back(3);
    return out;
  }
};

// Leaves out Aacute, and with it acute and subroutine 6.
const std::map<uint32_t, std::string> kAB = {{65, "A"}, {66, "B"}};

// A success reads "ok", so comparing with a refusal sentence also fails cleanly when nothing was
// refused.
std::string message(const CodedResult<Type1Rebuild>& r) { return r.ok() ? "ok" : r.error().message; }

std::string text_of(const Bytes& b) { return std::string(b.begin(), b.end()); }

// The rebuilt program's decrypted private part.
std::string private_text(const Type1Rebuild& r) {
  std::string hex(r.program.begin() + long(r.length1), r.program.begin() + long(r.length1 + r.length2));
  Bytes cipher;
  int high = -1;
  for (char c : hex) {
    // Skips the line breaks between the hex digits; `high` holds the first digit of a pair across
    // them, with -1 meaning none yet.
    if (!std::isxdigit(uint8_t(c))) continue;
    // Setting bit 0x20 folds capitals to small letters: 'B' becomes 'b', 1 + 10 = 11.
    int v = std::isdigit(uint8_t(c)) ? c - '0' : (c | 0x20) - 'a' + 10;
    if (high < 0) {
      high = v;
    } else {
      cipher.push_back(uint8_t(high * 16 + v));
      high = -1;
    }
  }
  std::string out;
  uint16_t key = 55665;
  for (size_t i = 0; i < cipher.size(); ++i) {
    uint8_t c = cipher[i];
    // The four lead bytes are left out of the text, but the key still has to advance over them or
    // the rest would decrypt to noise.
    if (i >= 4) out.push_back(char(c ^ (key >> 8)));
    key = uint16_t((c + key) * 52845u + 22719u);
  }
  return out;
}

TEST(Type1Rebuild, KeepsRetainedGlyphsAndWhatTheyNeed) {
  Font font;
  // acute is not listed. It has to arrive as the accent of Aacute, and code 200 is new to the
  // font's encoding.
  std::map<uint32_t, std::string> codes = {{65, "A"}, {66, "B"}, {200, "Aacute"}};
  auto rebuilt = rebuild_type1(ByteView(font.binary()), codes, std::nullopt);
  ASSERT_TRUE(rebuilt.ok()) << message(rebuilt);
  auto read = FontProgram::read(ByteView(rebuilt->program));
  ASSERT_TRUE(read.ok());
  // .notdef, then by smallest code, then the seac components by name.
  std::vector<std::string> names;
  for (uint32_t g = 0; g < read->glyph_count(); ++g) names.push_back(read->glyph_name(g).value_or("?"));
  EXPECT_EQ(names, (std::vector<std::string>{".notdef", "A", "B", "Aacute", "acute"}));
  EXPECT_EQ(rebuilt->glyphs, 5u);
  // Outlines as before, B's subroutine renumbered from 5 to 4; 6 (acute's) follows.
  auto original = FontProgram::read(ByteView(font.binary()));
  for (const std::string& n : names) {
    auto a = original->outline(*original->glyph_by_name(n));
    auto b = read->outline(*read->glyph_by_name(n));
    ASSERT_TRUE(a.ok() && b.ok()) << n;
    EXPECT_EQ(a->coords, b->coords) << n;
  }
  std::string priv = private_text(*rebuilt);
  // Slots 0 to 3, then old 5 as 4 and old 6 as 5, which makes six.
  EXPECT_NE(priv.find("/Subrs 6 array"), std::string::npos) << priv;
  // Two things would leave the word here: the private comment and the name of the glyph that no
  // code shows.
  EXPECT_EQ(priv.find("Smith"), std::string::npos);  // the comment is gone
  EXPECT_NE(priv.find("/OtherSubrs [ systemdict"), std::string::npos);
  EXPECT_NE(priv.find("mark currentfile closefile"), std::string::npos);
  // The encoding holds only the retained codes; the bounds are the kept outlines'.
  std::string clear = text_of(Bytes(rebuilt->program.begin(), rebuilt->program.begin() + long(rebuilt->length1)));
  // "readonly def" directly after code 200 shows that acute, though kept as a glyph, got no entry
  // at 194.
  EXPECT_NE(clear.find("dup 65 /A put\ndup 66 /B put\ndup 200 /Aacute put\nreadonly def"), std::string::npos) << clear;
  EXPECT_EQ(clear.find("acute put\ndup 194"), std::string::npos);
  // A spans 100 to 500 and reaches 700 high. The acute part spans 400 to 700 and, moved up by 100,
  // reaches 400, so it sets just the right edge.
  EXPECT_EQ(rebuilt->bbox, (std::array<double, 4>{100, 0, 700, 700}));
  // The trailer: eight lines of zeros and cleartomark, and the lengths add up.
  std::string tail(rebuilt->program.end() - long(rebuilt->length3), rebuilt->program.end());
  // Eight lines of 64 zeros and a newline, 520 bytes, plus the 12 of "cleartomark\n".
  EXPECT_EQ(tail.size(), 8 * 65 + 12u);
  EXPECT_EQ(tail.substr(tail.size() - 12), "cleartomark\n");
  EXPECT_EQ(rebuilt->length1 + rebuilt->length2 + rebuilt->length3, rebuilt->program.size());
  // Hex lines of 32 bytes.
  std::string hex(rebuilt->program.begin() + long(rebuilt->length1),
                  rebuilt->program.begin() + long(rebuilt->length1) + 65);
  EXPECT_EQ(hex.find('\n'), 64u);
}

TEST(Type1Rebuild, WrappingsGiveTheSameProgram) {
  Font font;
  auto a = rebuild_type1(ByteView(font.binary()), kAB, std::nullopt);
  auto b = rebuild_type1(ByteView(font.hex()), kAB, std::nullopt);
  auto c = rebuild_type1(ByteView(font.pfb()), kAB, std::nullopt);
  // A PFB's binary part starts with its segment, whatever white space ends the clear text.
  auto d = rebuild_type1(ByteView(font.pfb(" \r\n")), kAB, std::nullopt);
  ASSERT_TRUE(a.ok() && b.ok() && c.ok() && d.ok()) << message(a) << message(b) << message(c) << message(d);
  EXPECT_EQ(a->program, b->program);
  EXPECT_EQ(a->program, c->program);
  EXPECT_EQ(a->program, d->program);
  EXPECT_EQ(a->identity, c->identity);
  // Rebuilding the rebuilt program changes nothing.
  auto again = rebuild_type1(ByteView(a->program), kAB, std::nullopt);
  // Besides stable formatting this needs stable numbering: subroutine 4 of the first result has to
  // stay 4, and the glyph order has to repeat.
  ASSERT_TRUE(again.ok()) << message(again);
  EXPECT_EQ(again->program, a->program);
}

TEST(Type1Rebuild, NamesAndCommentsLeaveTheProgram) {
  Font font;
  RemovedText record;
  record.add_run("Smith");
  // Shows that the scan does find the word in the source program; without this the clean scan
  // below would prove nothing.
  ASSERT_FALSE(scan_type1_program(ByteView(font.binary()), record).ok());
  // Renamed: FontName, the first line and the descriptive names.
  auto renamed = rebuild_type1(ByteView(font.binary()), kAB, std::string("R1"));
  ASSERT_TRUE(renamed.ok()) << message(renamed);
  std::string text = text_of(renamed->program);
  // rfind from position 0 tests the start of the text. "11 dict begin" right after the first line
  // means the %%Title comment is gone.
  EXPECT_EQ(text.rfind("%!PS-AdobeFont-1.0: R1\n11 dict begin\n", 0), 0u) << text.substr(0, 80);
  EXPECT_NE(text.find("/FontName /R1 def"), std::string::npos);
  // "R1" carries no subset tag, so the tagged FullName is emptied too, just like version.
  EXPECT_NE(text.find("/FullName () readonly def"), std::string::npos);
  EXPECT_NE(text.find("/version () readonly def"), std::string::npos);
  EXPECT_EQ(renamed->font_name, "R1");
  // Glyph names, strings, comments and the standard procedures pass the scan; the glyph
  // named for the removed text is not kept.
  record.add_run("internaldict");
  CodedStatus scan = scan_type1_program(ByteView(renamed->program), record);
  EXPECT_TRUE(scan.ok()) << scan.error().message;
  // A new subset tag: names carrying the old tag get the new one.
  font.full_name = "ABCDEF+Plain Sans";
  auto tagged = rebuild_type1(ByteView(font.binary()), kAB, std::string("QWERTY+Smith-Regular"));
  ASSERT_TRUE(tagged.ok());
  // The old tag ABCDEF is exchanged and the rest of the value stays. FamilyName never had the tag,
  // so it is emptied even though the new name has one.
  EXPECT_NE(text_of(tagged->program).find("/FullName (QWERTY+Plain Sans)"), std::string::npos);
  EXPECT_NE(text_of(tagged->program).find("/FamilyName ()"), std::string::npos);
  EXPECT_EQ(type1_font_name(ByteView(tagged->program)).value_or(""), "QWERTY+Smith-Regular");
}

// The frame shared by many refusals. Sentences with another subject, such as a glyph or a PFB
// font, are written out in the cases.
std::string refusal(const std::string& what) {
  return "An embedded Type 1 font " + what + ". No redacted copy was created.";
}

TEST(Type1Rebuild, HostileProgramsAreRefused) {
  struct Case {
    const char* name;
    // Runs on a fresh Font before `write` turns it into bytes. Damage that Font's fields cannot
    // express, such as a cut file, goes into `write` instead.
    std::function<void(Font&)> change;
    std::string expected;
    std::function<Bytes(const Font&)> write = [](const Font& f) { return f.binary(); };
  };
  const std::vector<Case> cases = {
      {"self-calling subroutine", [](Font& f) { f.subrs[5] = Cs().n(5).op(kCallsubr).op(kReturn).b; },
       refusal("has a recursive subroutine")},
      {"10,000 nested calls",
       [](Font& f) {
         // Subroutines 5 to 10004 each call the next and the last returns, so B, which calls 5,
         // starts a chain 10,000 deep. No subroutine repeats, which makes this a matter of depth
         // and not of recursion.
         f.subr_count = 10005;
         for (int i = 5; i < 10005; ++i)
           f.subrs[i] = i + 1 < 10005 ? Cs().n(i + 1).op(kCallsubr).op(kReturn).b : Cs().op(kReturn).b;
       },
       refusal("has excessive subroutine nesting")},
      {"computed subroutine number",
       [](Font& f) {
         // 10 2 div leaves 5, a subroutine that exists. It is refused all the same, because no
         // single number in the charstring could be rewritten when 5 is renumbered.
         f.glyphs[1].second = Cs().n(0).n(600).op(kHsbw).n(10).n(2).op(kDiv).op(kCallsubr).op(kEndchar).b;
       },
       refusal("has a computed subroutine call that cannot be verified")},
      {"subroutine number shared with outline data",
       [](Font& f) {
         // Subroutine 7 just leaves a 5 on the stack. A uses it as a subroutine number, B as the
         // dx of a line. Renumbering 5 to 4 would have to change that byte for A and keep it for
         // B, which one shared copy cannot do.
         f.subrs[7] = Cs().n(5).op(kReturn).b;
         f.glyphs[1].second = Cs().n(0).n(600).op(kHsbw).n(7).op(kCallsubr).op(kCallsubr).op(kEndchar).b;
         f.glyphs[2].second = Cs().n(0).n(600).op(kHsbw).n(7).op(kCallsubr).n(1).op(kRlineto).op(kEndchar).b;
       },
       refusal("has a subroutine operand shared with outline data")},
      {"missing subroutine",
       [](Font& f) { f.glyphs[1].second = Cs().n(0).n(600).op(kHsbw).n(4).op(kCallsubr).op(kEndchar).b; },
       refusal("calls a missing or invalid subroutine")},
      {"unverified OtherSubr",
       [](Font& f) { f.glyphs[1].second = Cs().n(0).n(600).op(kHsbw).n(0).n(12).op(kCallOther).op(kEndchar).b; },
       refusal("uses an unverified OtherSubr procedure")},
      {"stack past 24",
       [](Font& f) {
         Cs c;
         // Pushes 25 numbers, one more than the 24 a Type 1 stack holds.
         for (int i = 0; i < 25; ++i) c.n(i);
         f.glyphs[1].second = c.op(kEndchar).b;
       },
       refusal("has an excessive charstring stack")},
      {"glyph without endchar", [](Font& f) { f.glyphs[1].second = Cs().n(0).n(600).op(kHsbw).b; },
       "An embedded Type 1 font has a truncated charstring. No redacted copy was created."},
      {"truncated number",
       [](Font& f) {
         // 0 0 hsbw, then 255, which announces four more bytes where a single one follows.
         f.glyphs[1].second = Bytes{139, 139, 13, 255, 1};
       },
       refusal("has a truncated charstring number")},
      {"unknown operator",
       [](Font& f) {
         // 0 0 hsbw, then 2, which is no Type 1 operator; the endchar after it keeps the
         // charstring from also being truncated.
         f.glyphs[1].second = Bytes{139, 139, 13, 2, 14};
       },
       refusal("uses an unsupported charstring operator")},
      {"seac component missing", [](Font& f) { f.glyphs[3].second = Cs().n(0).n(0).n(100).n(65).n(199).op(kSeac).b; },
       "An embedded Type 1 glyph has a missing composite component. No redacted copy was created."},
      {"drawing after seac, which the read-back comparison catches",
       [](Font& f) {
         f.glyphs[4].second = Cs().n(0).n(0).n(100).n(65).n(194).op(kSeac).n(5).op(kCallsubr).op(kEndchar).b;
       },
       "An embedded font in this PDF cannot be rebuilt without the removed glyphs. Convert the document's fonts or "
       "redact a copy made by another producer. No redacted copy was created."},
      {"no .notdef", [](Font& f) { f.notdef = false; },
       "An embedded Type 1 font is missing its .notdef glyph. No redacted copy was created."},
      {"duplicate glyph names", [](Font& f) { f.glyphs.push_back(f.glyphs[1]); },
       "An embedded Type 1 font has duplicate glyph names. No redacted copy was created."},
      {"two encodings", [](Font& f) { f.encoding += "/Encoding StandardEncoding def\n"; },
       "An embedded Type 1 font has multiple encoding definitions. No redacted copy was created."},
      {"unsupported encoding", [](Font& f) { f.encoding = "/Encoding ISOLatin1Encoding def\n"; },
       "An embedded Type 1 font has an unsupported builtin encoding. No redacted copy was created."},
      {"unterminated header string", [](Font& f) { f.full_name = "Smith (Sans"; },
       "An embedded Type 1 font has a malformed header string. No redacted copy was created."},
      {"duplicate OtherSubrs", [](Font& f) { f.other_subrs += f.other_subrs; },
       refusal("has duplicate OtherSubrs definitions")},
      {"unclosed OtherSubrs", [](Font& f) { f.other_subrs = "/OtherSubrs [{}{}{}{pop 3}\n"; },
       refusal("has incomplete OtherSubrs")},
      {"invalid lenIV", [](Font& f) { f.private_extra = "/lenIV -2 def\n"; }, refusal("has an invalid lenIV")},
      {"subroutine index past the count", [](Font& f) { f.subr_count = 6; },
       refusal("has an invalid subroutine index")},
      {"missing eexec", [](Font&) {},
       "An embedded Type 1 font is missing its eexec section. No redacted copy was created.",
       [](const Font& f) {
         // Cuts just before the word, so the text ends in "currentfile ".
         std::string c = f.clear();
         return Bytes(c.begin(), c.begin() + long(c.find("eexec")));
       }},
      {"truncated eexec", [](Font&) {},
       "An embedded Type 1 font has a truncated eexec section. No redacted copy was created.",
       [](const Font& f) {
         Bytes b = f.binary();
         // Keeps the clear text and the first 400 encrypted bytes, which ends the file inside the
         // private part.
         b.resize(f.clear().size() + 400);
         return b;
       }},
      {"eexec of three bytes", [](Font&) {},
       "An embedded Type 1 font has a truncated eexec section. No redacted copy was created.",
       [](const Font& f) {
         // Three bytes are fewer than the four lead bytes, so there is no private text to decrypt.
         std::string c = f.clear() + "abc";
         return Bytes(c.begin(), c.end());
       }},
      {"PFB segment longer than the file", [](Font&) {},
       "An embedded Type 1 PFB font is truncated. No redacted copy was created.",
       [](const Font& f) {
         Bytes b = f.pfb();
         b.resize(b.size() - 100);  // the binary segment's length now runs past the end
         return b;
       }},
      {"binary string past the end", [](Font&) {}, refusal("has a truncated private binary string"),
       [](const Font& f) {
         Bytes p = f.private_part();
         std::string s(p.begin(), p.end());
         size_t at = s.find("/.notdef ");
         // "/.notdef " is 9 characters long, so the old count and RD stay behind the new ones as
         // data. What matters is that 9999 reaches past the end of the private part.
         s = s.substr(0, at) + "/.notdef 9999 RD " + s.substr(at + 9);
         std::string c = f.clear();
         Bytes out(c.begin(), c.end());
         Bytes e = encrypt(Bytes(s.begin(), s.end()), 55665, 4);
         out.insert(out.end(), e.begin(), e.end());
         return out;
       }},
  };
  for (const Case& c : cases) {
    Font font;
    c.change(font);
    Bytes program = c.write(font);
    // These three codes reach glyphs 0 to 4 and subroutines 5 and 6, so damage to one of them is
    // met during the rebuild.
    auto rebuilt = rebuild_type1(ByteView(program), {{65, "A"}, {66, "B"}, {200, "Aacute"}}, std::nullopt);
    EXPECT_EQ(message(rebuilt), c.expected) << c.name;
    // An unexpected success has no error to read; it has already failed the comparison above as
    // "ok", so this line lets it pass.
    EXPECT_EQ(rebuilt.ok() ? FailureCode::Unsupported : rebuilt.error().code, FailureCode::Unsupported) << c.name;
  }
}

TEST(Type1Rebuild, RealProgramsKeepTheirOutlines) {
  std::filesystem::path dir = "/usr/share/fonts/type1/urw-base35";
  // The fonts come from a system package, so the test is skipped, not failed, on a machine without
  // it.
  if (!std::filesystem::exists(dir / "NimbusSans-Regular.t1")) GTEST_SKIP() << "fonts-urw-base35 is not installed";
  for (const char* file : {"NimbusSans-Regular.t1", "NimbusRoman-Italic.t1", "URWGothic-Demi.t1"}) {
    std::ifstream in(dir / file, std::ios::binary);
    Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto original = FontProgram::read(ByteView(bytes));
    ASSERT_TRUE(original.ok()) << file;
    std::map<uint32_t, std::string> codes;
    // Takes every third code from 33 to 255 and passes over those without a glyph, so the subset
    // is spread out but clearly smaller than the font.
    for (uint32_t c = 33; c < 256; c += 3)
      if (auto g = original->builtin_glyph(uint8_t(c))) codes[c] = original->glyph_name(*g).value_or("");
    auto rebuilt = rebuild_type1(ByteView(bytes), codes, std::nullopt);
    ASSERT_TRUE(rebuilt.ok()) << file << ": " << message(rebuilt);
    auto read = FontProgram::read(ByteView(rebuilt->program));
    ASSERT_TRUE(read.ok()) << file;
    EXPECT_LT(read->glyph_count(), original->glyph_count());
    for (const auto& [code, name] : codes) {
      // Looks the glyph up by code, not by name, so the rewritten encoding is checked together
      // with the outline.
      auto g = read->builtin_glyph(uint8_t(code));
      ASSERT_TRUE(g) << file << " " << name;
      EXPECT_EQ(read->glyph_name(*g).value_or(""), name);
      EXPECT_EQ(read->outline(*g)->coords, original->outline(*original->glyph_by_name(name))->coords) << name;
    }
    // The standard procedures and hint replacement survive the final scan's reading.
    RemovedText record;
    record.add_run("startlock");
    record.add_run("FlxProc");
    CodedStatus scan = scan_type1_program(ByteView(rebuilt->program), record);
    EXPECT_TRUE(scan.ok()) << file << ": " << scan.error().message;
  }
}

// Two simple fonts sharing one program (with wrong lengths), each with its own Differences
// for code 65.
PDFDocument shared_program(const std::string& second_name) {
  // Objects 5 and 6 are the fonts, 7 and 8 their descriptors, and both descriptors point to stream
  // 9. `second_name` is the glyph font 6 shows for code 65; font 5 shows A.
  Font font;
  Bytes program = font.binary();
  testing::PdfBuilder b;
  b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
  b.object(2, "<< /Type /Pages /Kids [] /Count 0 >>");
  for (uint32_t n : {5u, 6u})
    b.object(n,
             "<< /Type /Font /Subtype /Type1 /BaseFont /ABCDEF+Smith-Regular /FirstChar 65 /LastChar 66 "
             "/Widths [600 600] /Encoding << /Differences [65 /" +
                 std::string(n == 5 ? "A" : second_name) + "] >> /FontDescriptor " + std::to_string(n + 2) + " 0 R >>");
  for (uint32_t n : {7u, 8u})
    b.object(n,
             "<< /Type /FontDescriptor /FontName /ABCDEF+Smith-Regular /Flags 4 /FontBBox [0 0 1 1] "
             "/FontFile 9 0 R >>");
  // The three lengths are far too small, so the parts have to be found from the program's content.
  b.stream(9, "/Length1 3 /Length2 4 /Length3 5", std::string(program.begin(), program.end()));
  b.finish_classic("/Root 1 0 R");
  auto loaded = load_document(ByteView(reinterpret_cast<const uint8_t*>(b.text().data()), b.text().size()));
  EXPECT_TRUE(loaded.ok());
  return std::move(loaded).value();
}

TEST(Type1Rebuild, SharedProgramsAreRebuiltOnceForAllUsers) {
  std::map<uint32_t, FontUsage> usage;
  // Keyed by the font's object number; the second number of the pair is the code still shown. Font
  // 5 gets A for 65 from its Differences, while font 6 has no entry for 66 and falls back on the
  // program's encoding, which gives B.
  usage[5].codes = {{1, 65}};
  usage[6].codes = {{1, 66}};
  // The rebuild changes the document in place, so each pass loads its own. A fresh NeutralNames
  // also makes R1 the first name handed out.
  for (bool repeats : {false, true}) {
    PDFDocument doc = shared_program("B");
    RemovedText record;
    if (repeats) record.add_run("Smith");
    NeutralNames names;
    CodedStatus status = rebuild_type1_programs(doc, usage, record, names);
    ASSERT_TRUE(status.ok()) << status.error().message;
    const PDFObject* stream = doc.get(9);
    ASSERT_TRUE(stream && stream->is_stream());
    auto data = decoded_stream_data(doc, *stream);
    ASSERT_TRUE(data.ok());
    const Dict& dict = stream->stream_value().dict;
    int64_t l1 = dict_get(doc.objects, dict, "Length1").int_value(),
            l2 = dict_get(doc.objects, dict, "Length2").int_value(),
            l3 = dict_get(doc.objects, dict, "Length3").int_value();
    EXPECT_EQ(size_t(l1 + l2 + l3), data->size());
    // Length1 has to take in the newline after "eexec", so that Length2 starts at the first hex
    // digit.
    EXPECT_EQ(std::string(data->begin() + l1 - 6, data->begin() + l1), "eexec\n");
    auto read = FontProgram::read(ByteView(*data));
    ASSERT_TRUE(read.ok());
    EXPECT_EQ(read->glyph_count(), 3u);  // .notdef, A (code 65 of one), B (code 66 of the other)
    // One name for every user: neutral when a name repeats removed text, else a new tag.
    std::string base = dict_get_name(doc.objects, *doc.get(5)->entries(), "BaseFont").value_or("");
    for (uint32_t n : {5u, 6u}) EXPECT_EQ(dict_get_name(doc.objects, *doc.get(n)->entries(), "BaseFont"), base);
    for (uint32_t n : {7u, 8u}) {
      EXPECT_EQ(dict_get_name(doc.objects, *doc.get(n)->entries(), "FontName"), base);
      const PDFObject& box = dict_get(doc.objects, *doc.get(n)->entries(), "FontBBox");
      ASSERT_TRUE(box.is_array() && box.array_items().size() == 4);
      EXPECT_EQ(box.array_items()[2].number(), 500);  // A reaches 500, B's square 450
    }
    EXPECT_EQ(type1_font_name(ByteView(*data)).value_or(""), base);
    if (repeats) {
      // The old name contains the removed word, so a new tag in front of it would not be enough.
      EXPECT_EQ(base, "R1");
    } else {
      // Six tag letters come first, so position 6 is the plus sign; the rest of the name stays and
      // just the tag changes.
      EXPECT_EQ(base.substr(6), "+Smith-Regular");
      EXPECT_NE(base.substr(0, 6), "ABCDEF");
    }
  }
  // Code 65 named A by one user and B by the other cannot share one built-in encoding.
  PDFDocument conflicting = shared_program("B");
  // Both fonts now show code 65, but as A through one Differences array and as B through the
  // other.
  usage[6].codes = {{1, 65}};
  RemovedText record;
  NeutralNames names;
  CodedStatus status = rebuild_type1_programs(conflicting, usage, record, names);
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error().message,
            "A shared Type 1 font has conflicting builtin encodings. No redacted copy was created.");
}

}  // namespace
}  // namespace tarvik::redaction
