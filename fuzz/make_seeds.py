"""Seed inputs for the content, font, JSON, annotation-job, image-decoder, repair, load and
organise fuzzers (the last two from the structure-tree fixtures of tests/organise),
made at run time into one folder per fuzzer: small inputs of our own, fonts subset from the
installed Debian font packages (needs Debian's python3 with fontTools), the annotation
fixtures of tests/annotations, JPEGs made with cjpeg when it is there, and, when a corpus
folder is given, content streams, CMaps, font programs and JPEG, CCITT and JBIG2 image data
taken out of its PDFs with qpdf, the PDFs whose pages hold annotations, and damaged variants
of its small PDFs.

    /usr/bin/python3 fuzz/make_seeds.py OUT [CORPUS]
"""
import hashlib
import io
import json
import os
import re
import struct
import subprocess
import sys
import zlib
from concurrent.futures import ThreadPoolExecutor
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "tests" / "annotations"))
import make_fixtures as annotation_fixtures  # noqa: E402

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "tests" / "forms"))
import form_fixtures  # noqa: E402

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "tests" / "organise"))
import structure_fixtures  # noqa: E402

SANS = "/usr/share/fonts/truetype/liberation2/LiberationSans-Regular.ttf"
DEJAVU = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"
TEXT = "Hello, World! ABCabc 0123 fi \u00e9\u00fc\u00df\u20ac\u2013\u201c\u201d"
MAX_SEED = 65536

# fontdata_fuzzer: the first byte picks what the rest is (low three bits) and details of
# the font dictionary built around it (the upper bits).
CMAP, SFNT, TYPE1, CFF, NAMES, WIDTHS = 0, 2, 4, 5, 6, 7


class Seeds:
    def __init__(self, out):
        self.out = Path(out)
        self.seen = set()

    def add(self, fuzzer, data):
        data = data[:MAX_SEED * 2]
        digest = hashlib.sha1(fuzzer.encode() + data).hexdigest()
        if digest in self.seen:
            return
        self.seen.add(digest)
        folder = self.out / fuzzer
        folder.mkdir(parents=True, exist_ok=True)
        (folder / digest).write_bytes(data)

    def fontdata(self, mode, data, variants=(0,)):
        for v in variants:
            self.add("fontdata_fuzzer", bytes([mode | v << 3]) + data)


# ---- inputs of our own -------------------------------------------------------------

TO_UNICODE = b"""/CIDInit /ProcSet findresource begin
12 dict begin
begincmap
/CIDSystemInfo << /Registry (Adobe) /Ordering (UCS) /Supplement 0 >> def
/CMapName /Fuzz-UCS def
/CMapType 2 def
1 begincodespacerange
<0000> <FFFF>
endcodespacerange
% a comment with endbfchar inside
3 beginbfchar
<0003> <0020>
<0024> /A
<0041> <D83DDE00>
endbfchar
3 beginbfrange
<0010> <001F> <0061>
<0100> <0102> [<0041> <00660069> <20AC>]
<FFF0> <FFFF> <D800>
endbfrange
endcmap
CMapName currentdict /CMap defineresource pop
end
end
"""

ENCODING_CMAP = b"""%!PS-Adobe-3.0 Resource-CMap
/CIDInit /ProcSet findresource begin
12 dict begin
begincmap
/CMapName /Fuzz-RKSJ-V def
/WMode 1 def
/Fuzz-Base usecmap
2 begincodespacerange
<00> <80>
<8140> <9FFC>
endcodespacerange
2 begincidrange
<20> <7e> 231
<8140> <817e> 633
endcidrange
2 begincidchar
<80> 97
<8150> 12
endcidchar
endcmap
end
end
"""

USE_IDENTITY = b"""begincmap
/Identity-H usecmap
/WMode 0 def
1 begincidchar
<0041> 3
endcidchar
1 beginbfchar
<0041> <0041>
endbfchar
endcmap
"""

TYPE1_ARRAY = b"""%!PS-AdobeFont-1.0: FuzzSerif 001.000
12 dict begin
/FontName /FuzzSerif def
/Encoding 256 array
0 1 255 {1 index exch /.notdef put} for
dup 32 /space put
dup 65 /A put
dup 66 /B put
dup 300 /C put
dup 97 /a.sc put
dup 128 /Euro put
readonly def
currentfile eexec
\x8f\x12\x00\xff
"""

TYPE1_STANDARD = b"""%!PS-AdobeFont-1.0: FuzzSans 001.000
/FontName /FuzzSans def
/Encoding StandardEncoding def
currentfile eexec
"""

GLYPH_NAMES = (b"A a.sc f_f_i uni00410042 uni004 u1F600 uD800 a65 a0 g123 .notdef Euro space "
               b"uniD83DDE00 u10FFFF _ f_ .a Arial,Bold ArialMT ABCDEF+Arial Times-Roman Symbol "
               b"ZapfDingbats CourierNewPS-BoldMT Identity-H Identity-V 90ms-RKSJ-H Uni+JIS "
               b"StandardEncoding MacRomanEncoding WinAnsiEncoding MacExpertEncoding")

CONTENTS = [
    b"BT /F1 12 Tf 72 700 Td (Hello \\(World\\)\\n\\101\\060) Tj [(A) -120 (B)] TJ ET",
    b"q 1 0 0 1 0 0 cm /GS1 gs BT /F2 9.5 Tf <48656C6C6F> Tj T* (a(b)c) ' 1 2 (x) \" ET Q",
    b"BI /W 2 /H 2 /BPC 8 /CS /G /F [/AHx] ID 00ff00ff> EI /Name#20with#23 -.5 +3 --2 5. 1.5.3 12-3 1e3",
    b"<< /A 1 /B foo /C >> [1 2 [3 [4]] << /D [5] >>] true false null ] >> ) { } %comment\r\n/F 1 Tf",
    b"[" * 70 + b"1" + b"]" * 70,
    b"/MC0 <</MCID 0 /ActualText (\xfe\xff\x00A)>> BDC (text) Tj EMC",
    # Names of the walk's fixed resources in content_lexer_fuzzer.
    b"q /CS cs 0.1 0.2 0.3 0.4 sc /X Do /GS gs 0 0 5 5 re W n /Pattern cs /P scn 1 1 2 2 re f Q /Im Do",
    b"BT /F2 12 Tf 3 Tr 2 Tz 1 Ts <0001000200> Tj /F1 7 Tf 10 TL (a) ' 1 2 (b) \" ET /MC BDC EMC /MC MP",
    b"q 2 0 0 2 0 0 cm BI /W 2 /H 2 /BPC 8 /CS /G ID \x00\x01\x02\x03 EI Q /X Do /X Do",
]

JSON_SEEDS = [
    {"bytes": {"$bytes": [37, 80, 68, 70]}, "password": "", "pages": [1, 2],
     "limits": {"maxInputBytes": 1000000, "maxPages": 10}},
    {"bytes": {"$bytes": []}, "add": [{"title": "Intro", "pageNumber": 1}], "remove": ["1"],
     "rename": [{"id": "2", "title": "New"}]},
    {"bytes": {"$bytes": [0]}, "pageNumbers": [1, 1, 2]},
    {"bytes": {"$bytes": [0]}, "preset": "custom", "quality": 0.75, "maxDimension": 2000, "subsampling": "4:2:0"},
    {"bytes": {"$bytes": [0]}, "add": [
        {"id": "a1", "pageNumber": 1, "colour": "#ff00AA", "kind": "highlight",
         "quads": [[0, 0, 10, 0, 0, 10, 10, 10]], "quotedText": "x", "opacity": 0.5,
         "replies": [{"id": "r", "text": "ok"}]},
        {"id": "a2", "pageNumber": 2, "colour": "#000000", "kind": "ink", "paths": [[[1, 2], [3, 4]]], "width": 1.5},
        {"id": "a3", "pageNumber": 1, "colour": "#123456", "kind": "signature", "box": [0, 0, 1, 1],
         "image": {"$bytes": [137, 80]}, "imageType": "png"}],
     "update": [], "remove": ["a9"]},
    {"ok": True, "job": "extractImages", "pageCount": 1, "selectedPages": [1], "imageCount": 0,
     "totalOccurrences": 0, "deduplicatedCount": 0, "totalDecodedPixels": 0, "totalOutputBytes": 0, "images": []},
    [{"a": [1, -1, 1.0, -0.0, 1e300, 9007199254740993, 18446744073709551616]}, {"type": "object"}],
    [[1, 2, 3], {"type": "array", "maxItems": 2, "items": {"oneOf": [{"type": "integer"}, {"const": 2}]}}],
]

JSON_TEXTS = [
    b'"\\ud83d\\ude00 \\ud800 \\u00e9 \\/ \\b\\f\\n\\r\\t"',
    b'{"a":1,"a":2,"b":{"$bytes":[1,2,256]},"c":{"$bytes":[1],"x":0}}',
    b"[" * 600 + b"]" * 600,
    b" [ -0 , 0.0 , 1E+2 , -9223372036854775808 , -9223372036854775809 , 1e400 ] ",
]


def our_own(seeds):
    for cmap in (TO_UNICODE, ENCODING_CMAP, USE_IDENTITY):
        seeds.fontdata(CMAP, cmap, variants=(0, 1, 2, 3, 14, 15))
    seeds.fontdata(TYPE1, TYPE1_ARRAY, variants=(0, 4))
    seeds.fontdata(TYPE1, TYPE1_STANDARD)
    seeds.fontdata(NAMES, GLYPH_NAMES)
    widths = bytes([0, 32, 0x55, 3, 250, 251, 252, 1, 10, 0, 100, 0x56, 6, 200, 0, 0, 10, 20, 30])
    seeds.fontdata(WIDTHS, widths, variants=(0, 1, 2, 4, 8, 6))
    seeds.fontdata(WIDTHS, bytes([0, 0, 0x11, 0x70, 1, 0xF4, 0, 0x55, 0, 2, 1, 0, 2, 0]), variants=(16, 17, 20))
    for c in CONTENTS:
        seeds.add("content_lexer_fuzzer", c)
    for j in JSON_SEEDS:
        seeds.add("json_fuzzer", json.dumps(j).encode())
    for j in JSON_TEXTS:
        seeds.add("json_fuzzer", j)


# ---- fonts subset from the installed packages ------------------------------------------

def subset_font(path, text=TEXT):
    from fontTools import subset
    from fontTools.ttLib import TTFont
    options = subset.Options()
    options.glyph_names = True
    options.hinting = False
    options.layout_features = []
    options.drop_tables += ["GSUB", "GPOS", "GDEF", "kern", "DSIG", "gasp", "FFTM"]
    options.name_IDs = [1, 2]
    font = TTFont(path)
    subsetter = subset.Subsetter(options)
    subsetter.populate(text=text)
    subsetter.subset(font)
    return font


def font_bytes(font):
    buf = io.BytesIO()
    font.save(buf)
    return buf.getvalue()


def with_cmaps(font, kinds):
    """The font with its character map replaced by subtables of the given
    (format, platform, encoding) kinds."""
    from fontTools.ttLib.tables._c_m_a_p import CmapSubtable
    best = font.getBestCmap()
    tables = []
    for fmt, platform, encoding in kinds:
        t = CmapSubtable.newSubtable(fmt)
        t.platformID, t.platEncID, t.language = platform, encoding, 0
        if platform == 1:
            mapping = {}
            for cp, glyph in best.items():
                try:
                    code = chr(cp).encode("mac_roman")[0]
                except (UnicodeEncodeError, ValueError):
                    continue
                mapping[code] = glyph
            t.cmap = mapping
        elif fmt == 6:
            t.cmap = {cp: g for cp, g in best.items() if 0x20 <= cp < 0x80}
        else:
            t.cmap = dict(best)
        tables.append(t)
    font["cmap"].tables = tables
    return font


def cff_font(source):
    """An OpenType font with CFF outlines of the source's glyphs, and its bare CFF
    table with a custom encoding."""
    from fontTools.fontBuilder import FontBuilder
    from fontTools.pens.t2CharStringPen import T2CharStringPen
    order = source.getGlyphOrder()
    glyphs = source.getGlyphSet()
    metrics = {g: source["hmtx"][g] for g in order}
    charstrings = {}
    for g in order:
        pen = T2CharStringPen(width=metrics[g][0], glyphSet=glyphs)
        glyphs[g].draw(pen)
        charstrings[g] = pen.getCharString()
    fb = FontBuilder(source["head"].unitsPerEm, isTTF=False)
    fb.setupGlyphOrder(order)
    fb.setupCharacterMap(source.getBestCmap())
    fb.setupCFF("FuzzSans", {"FullName": "Fuzz Sans"}, charstrings, {})
    fb.setupHorizontalMetrics(metrics)
    fb.setupHorizontalHeader(ascent=900, descent=-200)
    fb.setupNameTable({"familyName": "Fuzz Sans", "styleName": "Regular"})
    fb.setupOS2()
    fb.setupPost()
    otf = font_bytes(fb.font)

    cff = fb.font["CFF "].cff
    encoding = [".notdef"] * 256
    for cp, g in source.getBestCmap().items():
        if cp < 256:
            encoding[cp] = g
    cff.topDictIndex[0].Encoding = encoding
    buf = io.BytesIO()
    cff.compile(buf, fb.font)
    return otf, buf.getvalue()


def installed_fonts():
    """(name, sfnt bytes) variants, and the bare CFF programs."""
    try:
        import fontTools  # noqa: F401
    except ImportError:
        return [], []
    if not (os.path.exists(SANS) and os.path.exists(DEJAVU)):
        return [], []
    from fontTools.ttLib import TTFont
    from fontTools.ttLib.ttCollection import TTCollection
    sfnts = [("sans", font_bytes(subset_font(SANS))), ("dejavu", font_bytes(subset_font(DEJAVU)))]
    sfnts.append(("fmt12", font_bytes(with_cmaps(subset_font(SANS), [(12, 3, 10), (4, 3, 1)]))))
    sfnts.append(("mac0", font_bytes(with_cmaps(subset_font(SANS), [(0, 1, 0)]))))
    sfnts.append(("fmt6", font_bytes(with_cmaps(subset_font(DEJAVU), [(6, 0, 3), (6, 1, 0)]))))
    symbol = with_cmaps(subset_font(SANS), [(4, 3, 0)])
    best = {0xF000 + cp: g for cp, g in subset_font(SANS).getBestCmap().items() if cp < 256}
    symbol["cmap"].tables[0].cmap = best
    symbol["post"].formatType = 3.0
    sfnts.append(("symbol", font_bytes(symbol)))
    collection = TTCollection()
    collection.fonts = [TTFont(io.BytesIO(sfnts[1][1])), TTFont(io.BytesIO(sfnts[0][1]))]
    buf = io.BytesIO()
    collection.save(buf)
    sfnts.append(("ttc", buf.getvalue()))
    otf, cff = cff_font(subset_font(SANS))
    sfnts.append(("otf", otf))
    return sfnts, [cff]


# ---- small PDFs around those fonts ---------------------------------------------------------

def stream(dict_text, data, compress=True):
    if compress:
        data = zlib.compress(data)
        dict_text += b" /Filter /FlateDecode"
    return b"<< " + dict_text + b" /Length %d >>\nstream\n" % len(data) + data + b"\nendstream"


def pdf(objects):
    """A PDF of the numbered object bodies (1 is the catalog) with a correct xref table."""
    out = bytearray(b"%PDF-1.7\n%\xe2\xe3\xcf\xd3\n")
    offsets = []
    for i, body in enumerate(objects, start=1):
        offsets.append(len(out))
        out += b"%d 0 obj\n" % i + body + b"\nendobj\n"
    xref = len(out)
    out += b"xref\n0 %d\n0000000000 65535 f \n" % (len(objects) + 1)
    for o in offsets:
        out += b"%010d 00000 n \n" % o
    out += b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (len(objects) + 1, xref)
    return bytes(out)


def page_pdf(font_objects, content):
    """Catalog, pages, one page whose /F1 is object 5, its content, then the font's objects
    (numbered from 5; they may refer to each other by those numbers)."""
    objects = [
        b"<< /Type /Catalog /Pages 2 0 R >>",
        b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 5 0 R >> >> "
        b"/Contents 4 0 R >>",
        stream(b"", content),
    ]
    return pdf(objects + font_objects)


def font_pdfs(sfnts, cffs):
    out = []
    sans = dict(sfnts).get("sans")
    show = b"BT /F1 12 Tf 72 700 Td (Hello, World! ABCabc 0123 \xe9\xfc\x80) Tj [(fi) -50 (\x96)] TJ ET"
    if sans:
        out.append(page_pdf([
            b"<< /Type /Font /Subtype /TrueType /BaseFont /ABCDEF+LiberationSans /FirstChar 32 /LastChar 40 "
            b"/Widths [278 278 355 556 556 889 667 191 333] /FontDescriptor 6 0 R >>",
            b"<< /Type /FontDescriptor /FontName /ABCDEF+LiberationSans /Flags 32 /Ascent 905 /Descent -212 "
            b"/FontBBox [-543 -303 1301 980] /FontFile2 7 0 R >>",
            stream(b"/Length1 %d" % len(sans), sans),
        ], show))
    for name, data in sfnts:
        cids = b"<0003002400250026004400450046>"
        w = b"/W [3 [278 667] 36 40 600 100 [500 500]] /DW 1000"
        gid_map = bytes(range(0, 200)) * 2
        out.append(page_pdf([
            b"<< /Type /Font /Subtype /Type0 /BaseFont /Fuzz /Encoding /Identity-H /DescendantFonts [6 0 R] "
            b"/ToUnicode 9 0 R >>",
            b"<< /Type /Font /Subtype /CIDFontType2 /BaseFont /Fuzz /CIDSystemInfo << /Registry (Adobe) "
            b"/Ordering (Identity) /Supplement 0 >> /FontDescriptor 7 0 R " + w + b" /CIDToGIDMap 10 0 R >>",
            b"<< /Type /FontDescriptor /FontName /Fuzz /Flags 4 /Ascent 1200 /Descent 250 /FontFile2 8 0 R >>",
            stream(b"", data),
            stream(b"", TO_UNICODE),
            stream(b"", gid_map),
        ], b"BT /F1 10 Tf " + cids + b" Tj [" + cids + b" 250 <0041>] TJ ET"))
    out.append(page_pdf([
        b"<< /Type /Font /Subtype /Type0 /BaseFont /FuzzMincho /Encoding 6 0 R /DescendantFonts [7 0 R] >>",
        stream(b"/Type /CMap /CMapName /Fuzz-RKSJ-V", ENCODING_CMAP.replace(b"/Fuzz-Base usecmap", b"")),
        b"<< /Type /Font /Subtype /CIDFontType0 /BaseFont /FuzzMincho /CIDSystemInfo << /Registry (Adobe) "
        b"/Ordering (Japan1) /Supplement 4 >> /DW 1000 /W2 [231 240 -1000 500 880 633 [-1000 500 900]] "
        b"/DW2 [880 -1000] >>",
    ], b"BT /F1 10 Tf (AB\x81\x40\x81\x50\x80) Tj ET"))
    out.append(page_pdf([
        b"<< /Type /Font /Subtype /Type3 /FontMatrix [0.01 0 0 0.01 0 0] /FontBBox [0 -20 100 80] "
        b"/FirstChar 65 /LastChar 66 /Widths [50 60] /Encoding << /Differences [65 /A /B] >> "
        b"/CharProcs << /A 6 0 R /B 6 0 R >> /Resources << >> >>",
        stream(b"", b"50 0 d0 0 0 50 50 re f"),
    ], b"BT /F1 1 Tf (ABAB) Tj ET"))
    out.append(page_pdf([
        b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica-Bold /Encoding << /BaseEncoding /WinAnsiEncoding "
        b"/Differences [32 /space /exclam 128 /Euro /uni20AC 300 /foo] >> >>",
    ], b"BT /F1 12 Tf (Hi! \x80\x81 there) Tj ET"))
    for cff in cffs:
        out.append(page_pdf([
            b"<< /Type /Font /Subtype /Type1 /BaseFont /ABCDEF+FuzzSans /FontDescriptor 6 0 R >>",
            b"<< /Type /FontDescriptor /FontName /ABCDEF+FuzzSans /Flags 32 /FontFile3 7 0 R >>",
            stream(b"/Subtype /Type1C", cff),
        ], show))
    out.append(page_pdf([
        b"<< /Type /Font /Subtype /Type1 /BaseFont /FuzzSerif /FontDescriptor 6 0 R >>",
        b"<< /Type /FontDescriptor /FontName /FuzzSerif /Flags 2 /MissingWidth 500 /FontFile 7 0 R >>",
        stream(b"/Length1 %d /Length2 0 /Length3 0" % len(TYPE1_ARRAY), TYPE1_ARRAY),
    ], b"BT /F1 12 Tf (AB a\x80) Tj ET"))
    return out


# ---- the corpus, through qpdf -------------------------------------------------------------

OBJECT = re.compile(rb"(?m)^(\d+) 0 obj\n")
FONT_FILE = re.compile(rb"/FontFile([23]?) (\d+) 0 R")


def from_corpus_file(path):
    """Content streams, CMaps and font programs (kind, bytes) of one PDF."""
    try:
        r = subprocess.run(["qpdf", "--qdf", "--object-streams=disable", "--decode-level=generalized",
                            "--no-warn", str(path), "-"], capture_output=True, timeout=60)
    except subprocess.TimeoutExpired:
        return []
    if r.returncode not in (0, 3):
        return []
    data = r.stdout
    starts = [(m.start(), m.end(), int(m.group(1))) for m in OBJECT.finditer(data)]
    bodies, before = {}, {}
    for i, (start, end, num) in enumerate(starts):
        stop = starts[i + 1][0] if i + 1 < len(starts) else len(data)
        bodies[num] = data[end:stop]
        before[num] = data[starts[i - 1][1] if i else 0:start][-200:]
    programs = {}
    for body in bodies.values():
        for kind, num in FONT_FILE.findall(body.split(b"\nstream\n", 1)[0]):
            programs[int(num)] = {b"": "type1", b"2": "sfnt", b"3": "cff"}[kind]
    found = []
    for num, body in bodies.items():
        if b"\nstream\n" not in body:
            continue
        head, rest = body.split(b"\nstream\n", 1)
        payload = rest.rsplit(b"\nendstream", 1)[0]
        if b"/Filter" in head:
            # Image data qpdf leaves encoded.
            if re.search(rb"/Filter\s*/DCTDecode", head):
                found.append(("jpeg", payload))
            elif re.search(rb"/Filter\s*/CCITTFaxDecode", head):
                found.append(("ccitt", ccitt_seed(head, payload)))
            elif re.search(rb"/Filter\s*/JBIG2Decode", head) and b"/JBIG2Globals" not in head:
                found.append(("jbig2", jbig2_seed(head, payload)))
            continue
        if b"%% Contents for page" in before[num]:
            found.append(("content", payload[:16384]))
        elif num in programs:
            found.append((programs[num], payload))
        elif b"begincmap" in payload:
            found.append(("cmap", payload[:MAX_SEED * 2]))
    return found


def number(head, key, default):
    m = re.search(rb"/" + key + rb"\s+(-?\d+)", head)
    return int(m.group(1)) if m else default


def ccitt_seed(head, payload):
    """The header ccitt_fuzzer reads: K, flags, Columns, rows, then the data."""
    k = number(head, b"K", 0)
    flags = (1 if b"/EndOfLine true" in head else 0) | (2 if b"/EncodedByteAlign true" in head else 0) | \
        (0 if b"/EndOfBlock false" in head else 4) | (8 if b"/BlackIs1 true" in head else 0)
    columns = number(head, b"Columns", 1728) % 8193
    rows = number(head, b"Height", 0) % 8193
    return bytes([min(max(k, -1), 4) + 1, flags, columns >> 8, columns & 255, rows >> 8, rows & 255]) + payload


def jbig2_seed(head, payload):
    w, h = number(head, b"Width", 1) % 2048, number(head, b"Height", 1) % 2048
    return bytes([w >> 8, w & 255, h >> 8, h & 255, 0, 0]) + payload


def image_seeds(seeds):
    """JPEGs of every kind cjpeg makes, and JBIG2 / fax data of our own."""
    import shutil
    import tempfile
    seeds.add("jpeg_fuzzer", b"\xff\xd8\xff\xc0\x00\x0b\x08\x00\x08\x00\x08\x01\x01\x11\x00\xff\xd9")
    if shutil.which("cjpeg"):
        width, height = 40, 24
        rgb = bytes(v for y in range(height) for x in range(width)
                    for v in ((x * 7 + y * 3) % 256, (x * y) % 256, (255 - x * 5) % 256))
        with tempfile.TemporaryDirectory() as d:
            src = os.path.join(d, "in.ppm")
            with open(src, "wb") as f:
                f.write(b"P6\n%d %d\n255\n" % (width, height) + rgb)
            for opts in ([], ["-progressive"], ["-sample", "1x1"], ["-grayscale"], ["-restart", "1"],
                         ["-sample", "2x1", "-progressive", "-restart", "2"], ["-quality", "100"]):
                r = subprocess.run(["cjpeg", *opts, src], capture_output=True)
                if r.returncode == 0:
                    seeds.add("jpeg_fuzzer", r.stdout)
    # Group 4: a white row of 16 columns, then a black one.
    g4 = bytes([0x93, 0x50, 0x5C])
    seeds.add("ccitt_fuzzer", bytes([0, 4, 0, 16, 0, 2]) + g4)
    seeds.add("ccitt_fuzzer", bytes([1, 5, 0, 16, 0, 2]) + b"\x00\x1b\x59\x00\x1b\x59")

    def seg(number, kind, data):
        return number.to_bytes(4, "big") + bytes([kind, 0, 1]) + len(data).to_bytes(4, "big") + data
    page = (16).to_bytes(4, "big") + (2).to_bytes(4, "big") + bytes(8) + b"\x00\x00\x00"
    region = (16).to_bytes(4, "big") + (2).to_bytes(4, "big") + bytes(8) + b"\x00\x01" + g4
    seeds.add("jbig2_fuzzer", bytes([0, 16, 0, 2, 0, 0]) + seg(0, 48, page) + seg(1, 38, region) + seg(2, 49, b""))
    glob = seg(1, 38, region)
    seeds.add("jbig2_fuzzer", bytes([0, 16, 0, 2, 0, len(glob)]) + glob + seg(2, 38, region))


def corpus(seeds, folder):
    pdfs = sorted(p for p in Path(folder).rglob("*") if p.suffix.lower() == ".pdf" and p.stat().st_size < 20 << 20)
    counts = {"content": 0, "cmap": 0, "sfnt": 0, "cff": 0, "type1": 0, "jpeg": 0, "ccitt": 0, "jbig2": 0}
    caps = {"content": 400, "cmap": 200, "sfnt": 60, "cff": 40, "type1": 30, "jpeg": 60, "ccitt": 30, "jbig2": 30}
    with ThreadPoolExecutor(max_workers=len(os.sched_getaffinity(0)) or 4) as pool:
        for found in pool.map(from_corpus_file, pdfs):
            for kind, data in found:
                if counts[kind] >= caps[kind] or (kind != "content" and len(data) > MAX_SEED * 2):
                    continue
                counts[kind] += 1
                if kind == "content":
                    seeds.add("content_lexer_fuzzer", data)
                elif kind in ("jpeg", "ccitt", "jbig2"):
                    seeds.add(kind + "_fuzzer", data)
                elif kind == "cmap":
                    seeds.fontdata(CMAP, data, variants=(counts[kind] % 16,))
                elif kind == "sfnt":
                    seeds.fontdata(SFNT, data, variants=(counts[kind] % 32,))
                elif kind == "cff":
                    seeds.fontdata(CFF, data, variants=(counts[kind] % 16,))
                else:
                    seeds.fontdata(TYPE1, data[:MAX_SEED], variants=(counts[kind] % 8,))
    return counts


def has_annotations(path):
    r = subprocess.run(["qpdf", "--json", "--json-key=qpdf", "--password=", str(path)], capture_output=True,
                       timeout=120)
    return r.returncode in (0, 3) and b'"/Annots"' in r.stdout


def png_seeds():
    """Small PNGs for the signature and stamp image reader: palette with tRNS, 16-bit
    RGBA, 2-bit grey, Adam7, split and trailing chunks; each also without its signature,
    as the target puts one in front of every input."""
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    def make(width, height, depth, colour_type, interlace, row_bytes, extra=b""):
        rows = 7 * height if interlace else height  # enough for every pass
        data = zlib.compress(b"".join(bytes([r % 5]) + bytes((r * 7 + i) % 256 for i in range(row_bytes))
                                      for r in range(rows)))
        header = chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, depth, colour_type, 0, 0, interlace))
        return header + extra + chunk(b"IDAT", data[:5]) + chunk(b"IDAT", data[5:]) + chunk(b"IEND", b"")

    palette = chunk(b"PLTE", bytes(range(12))) + chunk(b"tRNS", b"\x00\x80")
    bodies = [make(5, 3, 2, 3, 0, 2, palette), make(3, 3, 16, 6, 1, 24), make(9, 2, 2, 0, 0, 3),
              make(4, 4, 8, 4, 0, 8), make(4, 2, 8, 6, 0, 16) + chunk(b"IDAT", b"after")]
    for body in bodies:
        yield b"\x89PNG\r\n\x1a\n" + body
        yield body


def annotations(seeds, folder):
    """The annotation fixtures, their hostile large ones (compressed, so they fit a seed),
    small PNGs, and the corpus PDFs with annotations."""
    fixtures = {**annotation_fixtures.fixtures(), **annotation_fixtures.hostile_fixtures()}
    for data in fixtures.values():
        seeds.add("annotation_jobs_fuzzer", data)
    for data in png_seeds():
        seeds.add("annotation_jobs_fuzzer", data)
    if not folder:
        return 0
    pdfs = sorted(p for p in Path(folder).rglob("*") if p.suffix.lower() == ".pdf" and p.stat().st_size < 20 << 20)
    with ThreadPoolExecutor(max_workers=len(os.sched_getaffinity(0)) or 4) as pool:
        found = [p for p, yes in zip(pdfs, pool.map(has_annotations, pdfs)) if yes]
    for p in found:
        seeds.add("annotation_jobs_fuzzer", p.read_bytes())
    return len(found)


def damaged(seeds, folder, cap=120):
    """The repair tests' damage kinds applied to the small PDFs of a folder."""
    sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "tests" / "repair"))
    import repair_util
    pdfs = sorted(p for p in Path(folder).rglob("*") if p.suffix.lower() == ".pdf" and p.stat().st_size <= MAX_SEED * 2)
    made = 0
    for path in pdfs[:cap]:
        data = path.read_bytes()
        for make in repair_util.DAMAGES.values():
            variant = make(data)
            if variant is not None:
                seeds.add("repair_fuzzer", variant)
                made += 1
    return made


def form_seeds(seeds):
    """The form fixtures, the flat form (when ghostscript is there) and hostile forms kept
    small by an object stream: MaxLen 1e12 with a border, a 4 MB DA of "/a" runs and a
    10 MB multiline value. (The deep Parent chain and the wide Kids tree do not fit a
    seed; the unit tests hold them.)"""
    seeds.add("annotation_jobs_fuzzer", form_fixtures.text_form())
    seeds.add("annotation_jobs_fuzzer", form_fixtures.text_form(90))
    try:
        r = subprocess.run(["gs", "-q", "-dNOPAUSE", "-dBATCH", "-dSAFER", "-sDEVICE=pdfwrite", "-sOutputFile=-", "-"],
                           input=form_fixtures.flat_form_postscript().encode(), capture_output=True, timeout=120)
        if r.returncode == 0:
            seeds.add("annotation_jobs_fuzzer", r.stdout)
    except (OSError, subprocess.TimeoutExpired):
        pass

    def one_page(annots, more):
        objects = {1: b"<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [] >> >>",
                   2: b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                   3: b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Annots [%s] >>" % annots}
        objects.update(more)
        return annotation_fixtures.compressed(objects)

    seeds.add("annotation_jobs_fuzzer", one_page(b"10 0 R", {
        10: b"<< /Subtype /Widget /FT /Tx /T (comb) /Ff 16777216 /MaxLen 1000000000000 /MK << /BC [0] >> "
            b"/V (abc) /Rect [0 0 300 20] >>"}))
    seeds.add("annotation_jobs_fuzzer", one_page(b"10 0 R", {
        10: b"<< /Subtype /Widget /FT /Tx /T (da) /V (x) /DA (" + b"/a" * (2 << 20) + b" 9 Tf) /Rect [0 0 300 20] >>"}))
    seeds.add("annotation_jobs_fuzzer", one_page(b"10 0 R", {
        10: b"<< /Subtype /Widget /FT /Tx /T (long) /Ff 4096 /DA (/Helv 10 Tf 0 g) /V ("
            + b"word " * (2 << 20) + b") /Rect [0 0 300 200] >>"}))


def proof_seeds(seeds):
    """The proof target's redacted copies: the fixed original's true redaction, the original
    with a box laid over, the same with an earlier revision left in, and a rasterised page."""
    head = b"BT /F1 12 Tf 72 700 Td (Public heading) Tj ET\n"
    secret = b"BT /F1 12 Tf 72 650 Td (Secretword) Tj ET\n"
    image = b"q 20 0 0 10 72 600 cm /Im1 Do Q\n"
    box = b"0 0 0 rg 68 644 77 18 re f\n"
    resources = (b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R /Resources << /Font "
                 b"<< /F1 5 0 R >> /XObject << /Im1 6 0 R >> >> >>")
    base = {1: b"<< /Type /Catalog /Pages 2 0 R >>", 2: b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>", 3: resources,
            5: b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
            6: b"<< /Type /XObject /Subtype /Image /Width 2 /Height 1 /ColorSpace /DeviceGray "
               b"/BitsPerComponent 8 /Length 2 >>\nstream\n\x10\x80\nendstream"}
    for content, compress in ((head + box + image, False), (head + secret + image + box, False),
                              (head + box + image, True)):
        objects = dict(base)
        objects[4] = stream(b"", content, compress)
        seeds.add("proof_fuzzer", pdf([objects[n] for n in sorted(objects)]))
    objects = dict(base)
    objects[4] = stream(b"", head + secret + image, True)
    objects[7] = stream(b"", b"q 612 0 0 792 0 0 cm /Im1 Do Q", False)
    seeds.add("proof_fuzzer", pdf([objects[n] for n in sorted(objects)]))


def t1_encrypt(plain, key, iv):
    out = bytearray()
    for b in bytes(iv) + plain:
        c = b ^ (key >> 8)
        key = ((c + key) * 52845 + 22719) & 0xFFFF
        out.append(c)
    return bytes(out)


def t1_number(v):
    if -107 <= v <= 107:
        return bytes([v + 139])
    if 108 <= v <= 1131:
        return bytes([247 + (v - 108) // 256, (v - 108) % 256])
    if -1131 <= v <= -108:
        return bytes([251 + (-v - 108) // 256, (-v - 108) % 256])
    return b"\xff" + (v & 0xFFFFFFFF).to_bytes(4, "big")


def t1_charstring(*items):
    """Numbers, operators ("o", n) and escaped operators ("e", n)."""
    return b"".join(t1_number(i) if isinstance(i, int) else bytes([12, i[1]]) if i[0] == "e" else bytes([i[1]])
                    for i in items)


def type1_program(name=b"ABCDEF+FuzzSans"):
    """A small Type 1 program with flex and hint-replacement subroutines, a subroutine call,
    an accented glyph and a builtin encoding; hex eexec."""
    hsbw, rmoveto, rlineto, close, endchar, callsubr, ret = (("o", n) for n in (13, 21, 5, 9, 14, 10, 11))
    other, pop, setcp, seac = ("e", 16), ("e", 17), ("e", 33), ("e", 6)
    subrs = [t1_charstring(3, 0, other, pop, pop, setcp, ret), t1_charstring(0, 1, other, ret),
             t1_charstring(0, 2, other, ret), t1_charstring(ret),
             t1_charstring(3, 1, 3, other, pop, callsubr, ret),
             t1_charstring(100, 0, rmoveto, 300, 0, rlineto, 0, 300, rlineto, close, ret)]
    square = [50, 0, rmoveto, 200, 0, rlineto, 0, 600, rlineto, close]
    glyphs = [(b".notdef", t1_charstring(0, 500, hsbw, endchar)),
              (b"A", t1_charstring(0, 600, hsbw, 5, 1, 3, other, pop, callsubr, 5, callsubr, endchar)),
              (b"B", t1_charstring(0, 600, hsbw, *square, endchar)),
              (b"acute", t1_charstring(0, 333, hsbw, 5, callsubr, endchar)),
              (b"Aacute", t1_charstring(0, 0, 100, 65, 194, seac))]
    clear = (b"%!PS-AdobeFont-1.0: " + name + b" 001.000\n%%Title: fuzz\n11 dict begin\n/FontInfo 3 dict dup begin\n"
             b"/FullName (Fuzz Sans) readonly def\n/FamilyName (Fuzz) readonly def\nend readonly def\n"
             b"/FontName /" + name + b" def\n/Encoding 256 array\n0 1 255 {1 index exch /.notdef put} for\n"
             b"dup 65 /A put\ndup 66 /B put\ndup 201 /Aacute put\nreadonly def\n/PaintType 0 def\n/FontType 1 def\n"
             b"/FontMatrix [0.001 0 0 0.001 0 0] readonly def\n/FontBBox {0 0 700 700} readonly def\n"
             b"currentdict end\ncurrentfile eexec\n")
    priv = bytearray(b"dup /Private 8 dict dup begin\n/RD{string currentfile exch readstring pop}executeonly def\n"
                     b"/ND{noaccess def}executeonly def\n/NP{noaccess put}executeonly def\n/lenIV 4 def\n"
                     b"/OtherSubrs [{}{}{}{pop 3}] ND\n/Subrs %d array\n" % len(subrs))
    for i, cs in enumerate(subrs):
        e = t1_encrypt(cs, 4330, b"\0\0\0\0")
        priv += b"dup %d %d RD " % (i, len(e)) + e + b" NP\n"
    priv += b"ND\n2 index /CharStrings %d dict dup begin\n" % len(glyphs)
    for glyph, cs in glyphs:
        e = t1_encrypt(cs, 4330, b"\0\0\0\0")
        priv += b"/" + glyph + b" %d RD " % len(e) + e + b" ND\n"
    priv += b"end\nend\nreadonly put\nnoaccess put\ndup/FontName get exch definefont pop\nmark currentfile closefile\n"
    cipher = t1_encrypt(bytes(priv), 55665, b"\x11\x22\x33\x44").hex()
    hex_lines = b"\n".join(cipher[i:i + 64].encode() for i in range(0, len(cipher), 64))
    trailer = b"\n" + b"\n".join([b"0" * 64] * 8) + b"\ncleartomark\n"
    return clear, hex_lines + trailer


def type1_pdf():
    """The program as FontFile of a simple font, its text under the fuzz target's mark."""
    clear, rest = type1_program()
    program = clear + rest
    page = (b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 300] /Contents 4 0 R /Resources << /Font "
            b"<< /F1 5 0 R >> >> >>")
    text = b"BT /F1 40 Tf 20 140 Td (AB\311) Tj 0 -100 Td (BA) Tj ET"
    return pdf([b"<< /Type /Catalog /Pages 2 0 R >>", b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>", page,
                stream(b"", text, True),
                b"<< /Type /Font /Subtype /Type1 /BaseFont /ABCDEF+FuzzSans /FirstChar 65 /LastChar 201 "
                b"/Widths [600 600" + b" 0" * 134 + b" 600] /FontDescriptor 6 0 R >>",
                b"<< /Type /FontDescriptor /FontName /ABCDEF+FuzzSans /Flags 4 /FontBBox [0 0 700 700] "
                b"/ItalicAngle 0 /Ascent 700 /Descent 0 /CapHeight 700 /StemV 80 /FontFile 7 0 R >>",
                stream(b"/Length1 %d /Length2 %d /Length3 0" % (len(clear), len(rest)), program, True)])


def redaction_seeds(seeds):
    """The clean-up's shapes for the redaction target: a tagged page, a form with a checkbox and
    a text field, and an attachment beside a script."""
    text = b"BT /F1 12 Tf 72 700 Td (Some words here) Tj ET"
    page = (b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R /Resources << /Font "
            b"<< /F1 5 0 R >> >> %s>>")
    font = b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"
    tagged = [b"<< /Type /Catalog /Pages 2 0 R /StructTreeRoot 6 0 R /MarkInfo << /Marked true >> >>",
              b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>", page % b"/StructParents 0 ",
              stream(b"", b"/P <</MCID 0>> BDC " + text + b" EMC", False), font,
              b"<< /Type /StructTreeRoot /K 7 0 R /ParentTree << /Nums [0 [7 0 R]] >> >>",
              b"<< /Type /StructElem /S /P /P 6 0 R /Pg 3 0 R /K 0 /Alt (words) >>"]
    seeds.add("redaction_fuzzer", pdf(tagged))
    glyph = b"BT 0 0 0 rg / 12 Tf 1 1 Td (4) Tj ET"
    form = [b"<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [6 0 R 7 0 R] /DR << /Font << /F1 5 0 R >> >> >> >>",
            b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>", page % b"/Annots [6 0 R 7 0 R] ",
            stream(b"", text, True), font,
            b"<< /Type /Annot /Subtype /Widget /FT /Btn /T (box) /V /Off /DV /Off /AS /Off /Rect [72 600 84 612] "
            b"/P 3 0 R /AP << /N << /Off 8 0 R /Yes 9 0 R >> >> >>",
            b"<< /Type /Annot /Subtype /Widget /FT /Tx /T (name) /V (Some words) /Rect [100 600 300 620] /P 3 0 R >>",
            stream(b"/Type /XObject /Subtype /Form /BBox [0 0 12 12]", b"0 0 12 12 re S", False),
            stream(b"/Type /XObject /Subtype /Form /BBox [0 0 12 12]", glyph + b" 0 0 12 12 re S", False)]
    seeds.add("redaction_fuzzer", pdf(form))
    attached = [b"<< /Type /Catalog /Pages 2 0 R /Names << /EmbeddedFiles << /Names [(a.txt) 6 0 R] >> "
                b"/JavaScript << /Names [(s) << /S /JavaScript /JS (x) >>] >> /Dests << /Names [(d) [3 0 R /Fit]] >> "
                b">> /OpenAction << /S /Named /N /Print >> /Outlines << /Count 0 >> >>",
                b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>", page % b"", stream(b"", text, True), font,
                b"<< /Type /Filespec /F (a.txt) /EF << /F 7 0 R >> >>",
                stream(b"/Type /EmbeddedFile", b"attached words", True)]
    seeds.add("redaction_fuzzer", pdf(attached))
    # An orphaned widget drawing text, a form nothing paints, prefixed page labels, and one
    # content stream with an inline image that two pages draw.
    image = b"q 10 0 0 10 72 500 cm BI /W 2 /H 2 /BPC 8 /CS /G ID\n\x10\x20\x30\x40\nEI Q "
    shared = [b"<< /Type /Catalog /Pages 2 0 R /PageLabels << /Nums [0 << /S /D /P (A-) >> 1 9 0 R] >> >>",
              b"<< /Type /Pages /Kids [3 0 R 6 0 R] /Count 2 >>",
              page % b"/Annots [7 0 R] ", stream(b"", image + text, False), font,
              b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R /Resources << /Font "
              b"<< /F1 5 0 R >> /XObject << /Fm1 10 0 R >> >> >>",
              b"<< /Type /Annot /Subtype /Widget /Rect [72 600 172 620] /Parent 3 0 R /P 3 0 R /T (w) "
              b"/AP << /N 8 0 R >> >>",
              stream(b"/Type /XObject /Subtype /Form /BBox [0 0 100 20] /Resources << /Font << /F1 5 0 R >> >>",
                     b"BT /F1 10 Tf 2 5 Td (Some words) Tj ET", False),
              b"<< /S /r /P (B-) >>",
              stream(b"/Type /XObject /Subtype /Form /BBox [0 0 100 20] /Resources << /Font << /F1 11 0 R >> >>",
                     b"BT /F1 10 Tf 2 5 Td (Other words) Tj ET", True), font]
    seeds.add("redaction_fuzzer", pdf(shared))
    seeds.add("redaction_fuzzer", type1_pdf())


def structure_seeds(seeds):
    """One tagged file per shape of structure tree, for the targets that run the census and
    the model (the one whose K array alone is half a megabyte left out)."""
    for name, (changes, _, _) in structure_fixtures.FIXTURES.items():
        if name == "k-array-100001":
            continue
        data = structure_fixtures.fixture(changes)
        seeds.add("load_fuzzer", data)
        seeds.add("organise_fuzzer", data)


def main():
    if len(sys.argv) not in (2, 3):
        sys.exit(__doc__)
    seeds = Seeds(sys.argv[1])
    our_own(seeds)
    form_seeds(seeds)
    structure_seeds(seeds)
    image_seeds(seeds)
    sfnts, cffs = installed_fonts()
    for i, (_, data) in enumerate(sfnts):
        seeds.fontdata(SFNT, data, variants=(0, 3 + (i % 2) * 4, 16, 24))
    for data in cffs:
        seeds.fontdata(CFF, data, variants=(0, 4, 8))
    # fontprog_fuzzer: the first byte frames the program (0 as given, 1 bare CFF, 2 Type 1).
    for _, data in sfnts[:2]:
        seeds.add("fontprog_fuzzer", bytes([0]) + data)
    for data in cffs:
        seeds.add("fontprog_fuzzer", bytes([1]) + data)
    seeds.add("fontprog_fuzzer", bytes([2]) + TYPE1_STANDARD)
    seeds.add("fontprog_fuzzer", bytes([0]) + b"".join(type1_program()))
    for data in font_pdfs(sfnts, cffs):
        seeds.add("font_fuzzer", data)
    folder = sys.argv[2] if len(sys.argv) == 3 and os.path.isdir(sys.argv[2]) else None
    counts = corpus(seeds, folder) if folder else {}
    counts["annotated PDFs"] = annotations(seeds, folder)
    proof_seeds(seeds)
    redaction_seeds(seeds)
    # The repair target starts from damaged files of our own too: without the corpus it has
    # no other seeds, and libFuzzer will not start on a seed folder that is not there.
    damaged(seeds, Path(__file__).resolve().parent / "seeds")
    if folder:
        counts["damaged"] = damaged(seeds, folder)
    made = {d.name: len(list(d.iterdir())) for d in sorted(seeds.out.iterdir()) if d.is_dir()}
    print("seeds:", ", ".join(f"{k} {v}" for k, v in made.items()),
          f"(installed fonts: {len(sfnts) + len(cffs)}; from the corpus: {counts or 'none'})")


if __name__ == "__main__":
    main()
