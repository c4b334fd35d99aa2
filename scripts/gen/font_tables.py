#!/usr/bin/python3
"""Generates the engine's static font tables (engine/fontdata/*_gen.cpp).

Sources:
  - the Adobe Core 14 AFM files: the standard-14 widths, Ascender, Descender and FontBBox,
    StandardEncoding (the code assignments of the Latin fonts) and the Symbol and
    ZapfDingbats built-in encodings;
  - the Adobe Glyph List (glyphlist.txt): glyph name to Unicode;
  - Debian's python3-fonttools for two published lists that the reference data lacks: the 258
    standard Macintosh glyph names (TrueType 'post' format 1) and the 391 CFF standard strings;
  - the tables written out below: WinAnsiEncoding, the engine's Mac OS Roman table and the CFF
    Expert encoding.

Run with Debian's own Python (it needs fontTools):
    scripts/gen/font_tables.py [--data DIR] [--out DIR]
DIR defaults: ../shared/data beside the project, engine/fontdata. Commit the output; nothing
reads the reference data at run time.
"""
import argparse
import codecs
import sys
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]

STD14 = [
    "Courier", "Courier-Bold", "Courier-BoldOblique", "Courier-Oblique",
    "Helvetica", "Helvetica-Bold", "Helvetica-BoldOblique", "Helvetica-Oblique",
    "Symbol",
    "Times-Bold", "Times-BoldItalic", "Times-Italic", "Times-Roman",
    "ZapfDingbats",
]
assert STD14 == sorted(STD14, key=str.encode)  # looked up by bisection

ASCII_NAMES = (
    "space exclam quotedbl numbersign dollar percent ampersand quotesingle parenleft parenright "
    "asterisk plus comma hyphen period slash zero one two three four five six seven eight nine "
    "colon semicolon less equal greater question at A B C D E F G H I J K L M N O P Q R S T U V W "
    "X Y Z bracketleft backslash bracketright asciicircum underscore grave a b c d e f g h i j k l "
    "m n o p q r s t u v w x y z braceleft bar braceright asciitilde"
).split()
assert len(ASCII_NAMES) == 95

# WinAnsiEncoding 127-255. The codes the Windows code page leaves empty (127, 129, 141, 143,
# 144, 157) are bullets, 160 is space and 173 hyphen.
WIN_ANSI_HIGH = (
    "bullet Euro bullet quotesinglbase florin quotedblbase ellipsis dagger daggerdbl circumflex "
    "perthousand Scaron guilsinglleft OE bullet Zcaron bullet bullet quoteleft quoteright "
    "quotedblleft quotedblright bullet endash emdash tilde trademark scaron guilsinglright oe "
    "bullet zcaron Ydieresis space exclamdown cent sterling currency yen brokenbar section "
    "dieresis copyright ordfeminine guillemotleft logicalnot hyphen registered macron degree "
    "plusminus twosuperior threesuperior acute mu paragraph periodcentered cedilla onesuperior "
    "ordmasculine guillemotright onequarter onehalf threequarters questiondown Agrave Aacute "
    "Acircumflex Atilde Adieresis Aring AE Ccedilla Egrave Eacute Ecircumflex Edieresis Igrave "
    "Iacute Icircumflex Idieresis Eth Ntilde Ograve Oacute Ocircumflex Otilde Odieresis multiply "
    "Oslash Ugrave Uacute Ucircumflex Udieresis Yacute Thorn germandbls agrave aacute acircumflex "
    "atilde adieresis aring ae ccedilla egrave eacute ecircumflex edieresis igrave iacute "
    "icircumflex idieresis eth ntilde ograve oacute ocircumflex otilde odieresis divide oslash "
    "ugrave uacute ucircumflex udieresis yacute thorn ydieresis"
).split()
assert len(WIN_ANSI_HIGH) == 129

MAC_ROMAN_LOW = (
    "NUL Eth eth Lslash lslash Scaron scaron Yacute yacute HT LF Thorn thorn CR Zcaron zcaron "
    "DLE DC1 DC2 DC3 DC4 onehalf onequarter onesuperior threequarters threesuperior twosuperior "
    "brokenbar minus multiply RS US"
).split()
MAC_ROMAN_HIGH = (
    "DEL Adieresis Aring Ccedilla Eacute Ntilde Odieresis Udieresis aacute agrave acircumflex "
    "adieresis atilde aring ccedilla eacute egrave ecircumflex edieresis iacute igrave icircumflex "
    "idieresis ntilde oacute ograve ocircumflex odieresis otilde uacute ugrave ucircumflex "
    "udieresis dagger degree cent sterling section bullet paragraph germandbls registered "
    "copyright trademark acute dieresis notequal AE Oslash infinity plusminus lessequal "
    "greaterequal yen mu partialdiff summation product pi integral ordfeminine ordmasculine Omega "
    "ae oslash questiondown exclamdown logicalnot radical florin approxequal Delta guillemotleft "
    "guillemotright ellipsis nbspace Agrave Atilde Otilde OE oe endash emdash quotedblleft "
    "quotedblright quoteleft quoteright divide lozenge ydieresis Ydieresis fraction currency "
    "guilsinglleft guilsinglright fi fl daggerdbl periodcentered quotesinglbase quotedblbase "
    "perthousand Acircumflex Ecircumflex Aacute Edieresis Egrave Iacute Icircumflex Idieresis "
    "Igrave Oacute Ocircumflex apple Ograve Uacute Ucircumflex Ugrave dotlessi circumflex tilde "
    "macron breve dotaccent ring cedilla hungarumlaut ogonek caron"
).split()
assert len(MAC_ROMAN_LOW) == 32 and len(MAC_ROMAN_HIGH) == 129

# CFF Expert encoding: codes whose glyph is a standard string below 229, and the codes that
# take the expert strings 229-378 in order.
EXPERT_FIXED = {32: 1, 44: 13, 45: 14, 46: 15, 47: 99, 58: 27, 59: 28, 87: 109, 88: 110,
                188: 158, 189: 155, 190: 163, 201: 150, 202: 164, 203: 169}
EXPERT_SEQUENTIAL = (
    [33, 34, 36, 37, 38, 39, 40, 41, 42, 43] + list(range(48, 58)) + [60, 61, 62, 63]
    + [65, 66, 67, 68, 69, 73, 76, 77, 78, 79, 82, 83, 84, 86, 89, 90, 91, 93, 94, 95, 96]
    + list(range(97, 123)) + [123, 124, 125, 126]
    + [161, 162, 163, 166, 167, 168, 169, 170, 172, 175, 178, 179, 182, 183, 184, 191]
    + list(range(192, 198)) + [200] + list(range(204, 256))
)
assert len(EXPERT_SEQUENTIAL) == 378 - 229 + 1


def read_afm(path):
    info = {"chars": []}
    in_metrics = False
    for line in path.read_text(encoding="latin-1").splitlines():
        if line.startswith("StartCharMetrics"):
            in_metrics = True
            continue
        if line.startswith("EndCharMetrics"):
            in_metrics = False
            continue
        if in_metrics:
            fields = {}
            for part in line.split(";"):
                words = part.split()
                if words:
                    fields[words[0]] = words[1:]
            info["chars"].append((int(fields["C"][0]), fields["N"][0], int(fields["WX"][0])))
            continue
        words = line.split()
        if not words:
            continue
        if words[0] == "FontName":
            info["name"] = words[1]
        elif words[0] in ("Ascender", "Descender"):
            info[words[0]] = int(words[1])
        elif words[0] == "FontBBox":
            info["FontBBox"] = [int(w) for w in words[1:5]]
    return info


def read_glyph_list(path):
    entries = {}
    for line in path.read_text(encoding="ascii").splitlines():
        if not line or line.startswith("#"):
            continue
        name, codes = line.split(";")
        assert name not in entries, name
        entries[name] = [int(c, 16) for c in codes.split()]
    return entries


def table_from(pairs):
    table = [None] * 256
    for code, name in pairs:
        if 0 <= code <= 255:
            assert table[code] is None or table[code] == name, (code, name)
            table[code] = name
    return table


def c_string(s):
    assert all(0x20 <= ord(c) < 0x7F and c not in '"\\' for c in s), s
    return '"' + s + '"'


def emit_name_table(out, ident, table, comment):
    out.append(f"// {comment}, {sum(1 for n in table if n is not None)} names.")
    out.append(f"const char* const {ident}[256] = {{")
    for row in range(0, 256, 8):
        cells = [c_string(n) if n is not None else "nullptr" for n in table[row:row + 8]]
        out.append(f"    /* {row:3d} */ " + ", ".join(cells) + ",")
    out.append("};")
    out.append("")


def emit_string_list(out, ident, names, comment):
    out.append(f"// {comment}.")
    out.append(f"const char* const {ident}[{len(names)}] = {{")
    line = "   "
    for n in names:
        cell = " " + c_string(n) + ","
        if len(line) + len(cell) > 100:
            out.append(line)
            line = "   "
        line += cell
    out.append(line)
    out.append("};")
    out.append("")


HEADER = """// Generated by scripts/gen/font_tables.py from the Adobe Core 14 AFM files and the Adobe
// Glyph List (Copyright 2002, 2010, 2015 Adobe Systems Incorporated, Apache License 2.0).
// Do not edit; run the script again.
"""


def generate(data_dir, out_dir):
    from fontTools import cffLib
    from fontTools.ttLib.standardGlyphOrder import standardGlyphOrder

    afm = {name: read_afm(data_dir / "afm" / f"{name}.afm") for name in STD14}
    for name, info in afm.items():
        assert info["name"] == name, name
    agl = read_glyph_list(data_dir / "agl" / "glyphlist.txt")

    latin = [n for n in STD14 if n not in ("Symbol", "ZapfDingbats")]
    standard = table_from((c, n) for c, n, _ in afm["Times-Roman"]["chars"])
    for name in latin:
        assert table_from((c, n) for c, n, _ in afm[name]["chars"]) == standard, name
    symbol = table_from((c, n) for c, n, _ in afm["Symbol"]["chars"])
    assert symbol[128] is None
    symbol[128] = "apple"
    dingbats = table_from((c, n) for c, n, _ in afm["ZapfDingbats"]["chars"])

    win_ansi = [None] * 32 + ASCII_NAMES + WIN_ANSI_HIGH
    mac_roman = MAC_ROMAN_LOW + ASCII_NAMES + MAC_ROMAN_HIGH
    # The written-out tables must agree with the code pages they stand for, except where the
    # PDF tables differ on purpose.
    for code in range(32, 256):
        if code in (127, 129, 141, 143, 144, 157):
            assert win_ansi[code] == "bullet"
            continue
        want = codecs.decode(bytes([code]), "cp1252")
        if code == 160:
            want = " "
        if code == 173:
            want = "-"
        assert agl[win_ansi[code]] == [ord(want)], (code, win_ansi[code])
    for code in range(128, 256):
        want = ord(codecs.decode(bytes([code]), "mac_roman"))
        got = agl[mac_roman[code]]
        if code == 0xBD:  # Omega: the glyph list gives the ohm sign, the code page capital omega
            assert got == [0x2126]
        elif code == 0xF0:
            assert got == [0xF8FF]
        elif code == 0xDB:  # currency (the code page later became the euro sign)
            assert got == [0xA4]
        else:
            assert got == [want], (code, mac_roman[code], got, hex(want))

    strings = list(cffLib.cffStandardStrings)
    assert len(strings) == 391 and strings[229] == "exclamsmall" and strings[378] == "Ydieresissmall"
    expert_pairs = list(EXPERT_FIXED.items()) + [(code, 229 + i) for i, code in enumerate(EXPERT_SEQUENTIAL)]
    expert = table_from((code, strings[sid]) for code, sid in expert_pairs)
    mac_glyphs = list(standardGlyphOrder)
    assert len(mac_glyphs) == 258 and mac_glyphs[-1] == "dcroat"

    counts = {"StandardEncoding": (standard, 149), "WinAnsiEncoding": (win_ansi, 224),
              "MacRoman": (mac_roman, 256), "Symbol": (symbol, 190), "ZapfDingbats": (dingbats, 202),
              "Expert": (expert, 165)}
    for label, (table, want) in counts.items():
        got = sum(1 for n in table if n is not None)
        assert got == want, (label, got, want)

    out = [HEADER, '#include "fontdata/tables.h"', "", "namespace tarvik::fontdata {", ""]
    emit_name_table(out, "kStandardEncoding", standard, "StandardEncoding: the codes of the Latin AFM files")
    emit_name_table(out, "kWinAnsiEncoding", win_ansi, "WinAnsiEncoding")
    emit_name_table(out, "kMacRomanEncoding", mac_roman, "The full Mac OS Roman table")
    emit_name_table(out, "kSymbolEncoding", symbol, "Symbol built-in: the AFM codes, plus apple at 128")
    emit_name_table(out, "kZapfDingbatsEncoding", dingbats, "ZapfDingbats built-in: the AFM codes")
    emit_name_table(out, "kExpertEncoding", expert, "CFF predefined Expert encoding")
    emit_string_list(out, "kMacGlyphNames", mac_glyphs, "The 258 standard Macintosh glyph names, in 'post' order")
    emit_string_list(out, "kCffStandardStrings", strings, "The 391 CFF standard strings, by SID")

    names = sorted(agl, key=lambda n: n.encode())
    codes = []
    out.append(f"// The Adobe Glyph List: {len(names)} names in byte order; code points in kGlyphListCodes.")
    out.append(f"const GlyphListEntry kGlyphList[{len(names)}] = {{")
    for n in names:
        out.append(f"    {{{c_string(n)}, {len(codes)}, {len(agl[n])}}},")
        codes.extend(agl[n])
    out.append("};")
    out.append(f"const size_t kGlyphListSize = {len(names)};")
    out.append("")
    out.append(f"const uint32_t kGlyphListCodes[{len(codes)}] = {{")
    for row in range(0, len(codes), 10):
        out.append("    " + ", ".join(f"0x{c:04X}" for c in codes[row:row + 10]) + ",")
    out.append("};")
    out.append("")
    out.append("}  // namespace tarvik::fontdata")
    (out_dir / "tables_gen.cpp").write_text("\n".join(out) + "\n")

    out = [HEADER, '#include "fontdata/std14.h"', "", "namespace tarvik::fontdata {", "namespace {", ""]
    for name in STD14:
        info = afm[name]
        widths = sorted({n: w for _, n, w in info["chars"]}.items(), key=lambda kv: kv[0].encode())
        assert len(widths) == len(info["chars"]), name
        ident = "k" + name.replace("-", "") + "Widths"
        out.append(f"const GlyphWidth {ident}[{len(widths)}] = {{")
        line = "   "
        for n, w in widths:
            cell = f" {{{c_string(n)}, {w}}},"
            if len(line) + len(cell) > 100:
                out.append(line)
                line = "   "
            line += cell
        out.append(line)
        out.append("};")
        out.append("")
    out.append("}  // namespace")
    out.append("")
    out.append("// In byte order of the names.")
    out.append(f"const StandardFontMetrics kStandardFontMetrics[{len(STD14)}] = {{")
    for name in STD14:
        info = afm[name]
        ident = "k" + name.replace("-", "") + "Widths"
        box = ", ".join(str(v) for v in info["FontBBox"])
        out.append(f"    {{{c_string(name)}, {ident}, {len(info['chars'])}, {info.get('Ascender', 0)}, "
                   f"{info.get('Descender', 0)}, {{{box}}}}},")
    out.append("};")
    out.append("")
    out.append("}  // namespace tarvik::fontdata")
    (out_dir / "std14_gen.cpp").write_text("\n".join(out) + "\n")


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--data", type=Path, default=ROOT.parent / "shared" / "data")
    parser.add_argument("--out", type=Path, default=ROOT / "engine" / "fontdata")
    args = parser.parse_args()
    if not (args.data / "afm").is_dir():
        sys.exit(f"no reference data at {args.data}")
    args.out.mkdir(parents=True, exist_ok=True)
    generate(args.data, args.out)


if __name__ == "__main__":
    main()
