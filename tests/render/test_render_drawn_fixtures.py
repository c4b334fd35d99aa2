"""The renderer against the peers on hand-written PDFs: every image kind the decoders read, at
1:1 and reduced, stencil masks, transparency groups, the blend modes, luminosity and alpha soft
masks, and shadings over sampled and calculator functions. At 150 dpi each page is within PSNR
30 dB of `mutool draw -r 150 -c rgb` with at least 99% of pixels within 32 levels, wherever
mutool and pdftoppm agree with each other (30 dB). Text pages (embedded TrueType, OpenType CFF,
Type 1 and Type 3 fonts, every render mode) meet the nearer-peer rule instead: PSNR to the
nearer peer at least min(30, PSNR between the peers) - 2 dB, since glyph edges differ between
any two rasterisers."""
import io
import re
import sys
import zlib
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "support"))
sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "images"))
import imagetools  # noqa: E402
import tarvik_test as t  # noqa: E402

imagetools.use_debian_python()
import numpy as np  # noqa: E402
from PIL import Image  # noqa: E402

FONTS = "/usr/share/fonts/truetype/liberation2"
URW_OTF = Path("/usr/share/fonts/opentype/urw-base35/NimbusSans-Regular.otf")
URW_T1 = Path("/usr/share/fonts/type1/urw-base35/NimbusSans-Regular.t1")
URW_AFM = Path("/usr/share/fonts/type1/urw-base35/NimbusSans-Regular.afm")
SIZE = 216  # points: 450 pixels at 150 dpi, so multiples of 12 points fall on whole pixels


def write_pdf(path, content, resources=b"", objects=None):
    """A one-page SIZE x SIZE PDF; `objects` maps numbers from 5 up to bodies (bytes) or
    (dictionary text without its closing >>, data) streams."""
    objs = {
        1: b"<< /Type /Catalog /Pages 2 0 R >>",
        2: b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        3: b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 %d %d] /Resources << %s >> /Contents 4 0 R >>" %
        (SIZE, SIZE, resources),
        4: (b"<<", content.encode() if isinstance(content, str) else content),
    }
    objs.update(objects or {})
    out = bytearray(b"%PDF-1.7\n%\xe2\xe3\xcf\xd3\n")
    offsets = {}
    for num in sorted(objs):
        offsets[num] = len(out)
        body = objs[num]
        out += b"%d 0 obj\n" % num
        if isinstance(body, tuple):
            head, data = body
            out += head + b" /Length %d >>\nstream\n" % len(data) + data + b"\nendstream"
        else:
            out += body
        out += b"\nendobj\n"
    size = max(objs) + 1
    xref = len(out)
    out += b"xref\n0 %d\n0000000000 65535 f \n" % size
    for num in range(1, size):
        out += b"%010d 00000 n \n" % offsets[num] if num in offsets else b"0000000000 00000 f \n"
    out += b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (size, xref)
    Path(path).write_bytes(bytes(out))


# ---- images --------------------------------------------------------------------------

N = 64
_y, _x = np.mgrid[0:N, 0:N]
# Smooth pictures that fade to white at their edges, and 1-bit ones of 16-pixel blocks inside a
# white margin: the peers place picture edges a pixel apart from each other, which says nothing
# about the colours.
_WINDOW = np.sin(np.pi * (_x + 0.5) / N) * np.sin(np.pi * (_y + 0.5) / N)


def _faded(v):
    return (255 - (255 - v) * _WINDOW).round().clip(0, 255).astype(np.uint8)


GRADIENT = _faded(_x * 4.0)
RGB = np.stack([_faded(_x * 4.0), _faded(_y * 4.0), _faded((_x + _y) * 2.0)], axis=2)
BLOCKS = np.where((_x < 8) | (_y < 8) | (_x >= 56) | (_y >= 56), 1, ((_x // 16) + (_y // 16)) % 2).astype(np.uint8)


def pack_bits(samples, bits):
    """Rows of `bits`-bit samples packed MSB first, each row padded to a byte."""
    rows = []
    for row in samples.reshape(samples.shape[0], -1):
        acc, n, out = 0, 0, bytearray()
        for v in row:
            acc = (acc << bits) | int(v)
            n += bits
            while n >= 8:
                n -= 8
                out.append((acc >> n) & 0xFF)
        if n:
            out.append((acc << (8 - n)) & 0xFF)
        rows.append(bytes(out))
    return b"".join(rows)


def png_predicted(samples, colours):
    """Flate data with the PNG Up predictor on every row."""
    rows = samples.reshape(samples.shape[0], -1).astype(np.int32)
    out = bytearray()
    prev = np.zeros(rows.shape[1], np.int32)
    for row in rows:
        out.append(2)
        out += ((row - prev) % 256).astype(np.uint8).tobytes()
        prev = row
    return zlib.compress(bytes(out))


def jpeg(samples, mode):
    buf = io.BytesIO()
    Image.fromarray(samples, mode).save(buf, "JPEG", quality=90)
    return buf.getvalue()


def ccitt_g4(bits):
    """Group 4 data of a 1-bit picture (1 = white), taken out of PIL's single-strip TIFF."""
    buf = io.BytesIO()
    Image.fromarray((bits * 255).astype(np.uint8), "L").convert("1").save(buf, "TIFF", compression="group4")
    tif = Image.open(io.BytesIO(buf.getvalue()))
    offsets, counts = tif.tag_v2[273], tif.tag_v2[279]
    if len(offsets) != 1:
        return None
    data = buf.getvalue()[offsets[0]:offsets[0] + counts[0]]
    return data, tif.tag_v2.get(262, 0)


def image_kinds():
    """(name, dictionary entries, data) of every picture kind of the decoders."""
    cmyk = np.stack([255 - RGB[..., 0], 255 - RGB[..., 1], 255 - RGB[..., 2], 255 - _faded(255 - _x * _y / 16.0)],
                    axis=2).astype(np.uint8)
    palette = bytes(v for i in range(256) for v in (i, 255 - (255 - i) // 2, 128 + i // 2))
    palette16 = bytes(v for i in range(16) for v in palette[i * 17 * 3:i * 17 * 3 + 3])
    kinds = [
        ("gray8", "/ColorSpace /DeviceGray /BitsPerComponent 8", GRADIENT.tobytes()),
        ("gray1", "/ColorSpace /DeviceGray /BitsPerComponent 1", pack_bits(BLOCKS, 1)),
        ("gray2", "/ColorSpace /DeviceGray /BitsPerComponent 2", pack_bits(GRADIENT >> 6, 2)),
        ("gray4", "/ColorSpace /DeviceGray /BitsPerComponent 4", pack_bits(GRADIENT >> 4, 4)),
        ("gray16", "/ColorSpace /DeviceGray /BitsPerComponent 16",
         np.repeat(GRADIENT, 2).reshape(N, N * 2).tobytes()),
        ("gray_decode", "/ColorSpace /DeviceGray /BitsPerComponent 8 /Decode [1 0]", (255 - GRADIENT).tobytes()),
        ("rgb8", "/ColorSpace /DeviceRGB /BitsPerComponent 8", RGB.tobytes()),
        ("rgb16", "/ColorSpace /DeviceRGB /BitsPerComponent 16", np.repeat(RGB, 2).tobytes()),
        ("rgb_predictor", "/ColorSpace /DeviceRGB /BitsPerComponent 8 /Filter /FlateDecode "
         "/DecodeParms << /Predictor 12 /Colors 3 /Columns 64 >>", png_predicted(RGB, 3)),
        ("cmyk8", "/ColorSpace /DeviceCMYK /BitsPerComponent 8", cmyk.tobytes()),
        ("indexed8", "/ColorSpace [/Indexed /DeviceRGB 255 <%s>] /BitsPerComponent 8" % palette.hex(),
         GRADIENT.tobytes()),
        ("indexed4", "/ColorSpace [/Indexed /DeviceRGB 15 <%s>] /BitsPerComponent 4" % palette16.hex(),
         pack_bits(GRADIENT >> 4, 4)),
        ("separation", "/ColorSpace [/Separation /Spot /DeviceRGB << /FunctionType 2 /Domain [0 1] "
         "/C0 [1 1 1] /C1 [0.2 0.5 0.9] /N 1 >>] /BitsPerComponent 8", (255 - GRADIENT).tobytes()),
        ("colour_key", "/ColorSpace /DeviceGray /BitsPerComponent 8 /Mask [200 230]", GRADIENT.tobytes()),
        ("dct_gray", "/ColorSpace /DeviceGray /BitsPerComponent 8 /Filter /DCTDecode", jpeg(GRADIENT, "L")),
        ("dct_rgb", "/ColorSpace /DeviceRGB /BitsPerComponent 8 /Filter /DCTDecode", jpeg(RGB, "RGB")),
        ("dct_cmyk", "/ColorSpace /DeviceCMYK /BitsPerComponent 8 /Filter /DCTDecode /Decode [1 0 1 0 1 0 1 0]",
         jpeg(cmyk, "CMYK")),
    ]
    g4 = ccitt_g4(BLOCKS)
    if g4:
        data, photometric = g4
        kinds.append(("ccitt_g4", "/ColorSpace /DeviceGray /BitsPerComponent 1 /Filter /CCITTFaxDecode "
                      "/DecodeParms << /K -1 /Columns 64 /Rows 64 /BlackIs1 %s >>" %
                      ("true" if photometric == 1 else "false"), data))
    return kinds


SHARP = ("gray1", "ccitt_g4", "colour_key")


def image_page(path, kinds):
    """Each picture at 1:1 (64 pixels = 30.72 points) and reduced 2.56 times, on whole pixels."""
    content, xobjects, objects = [], [], {}
    for i, (name, entries, data) in enumerate(kinds):
        num = 5 + i
        objects[num] = (b"<< /Type /XObject /Subtype /Image /Width 64 /Height 64 " + entries.encode(), data)
        xobjects.append(b"/Im%d %d 0 R" % (i, num))
        col, row = i % 4, i // 4
        x, y = 12 + col * 48, SIZE - 48 - row * 48
        content.append(f"q 30.72 0 0 30.72 {x} {y} cm /Im{i} Do Q q 12 0 0 12 {x + 33.6:.2f} {y} cm /Im{i} Do Q")
    write_pdf(path, "\n".join(content), b"/XObject << %s >>" % b" ".join(xobjects), objects)


def stencil_page(path):
    mask = pack_bits(((_x[:16, :16] // 4 + _y[:16, :16] // 4) % 2) ^ (_x[:16, :16] > _y[:16, :16]), 1)
    smask = (_x * 2 + _y * 2).clip(0, 255).astype(np.uint8)
    objects = {
        5: (b"<< /Type /XObject /Subtype /Image /Width 16 /Height 16 /ImageMask true /BitsPerComponent 1", mask),
        6: (b"<< /Type /XObject /Subtype /Image /Width 16 /Height 16 /ImageMask true /Decode [1 0]", mask),
        7: (b"<< /Type /XObject /Subtype /Image /Width 64 /Height 64 /ColorSpace /DeviceRGB /BitsPerComponent 8 "
            b"/SMask 8 0 R", RGB.tobytes()),
        8: (b"<< /Type /XObject /Subtype /Image /Width 64 /Height 64 /ColorSpace /DeviceGray /BitsPerComponent 8",
            smask.tobytes()),
        9: (b"<< /Type /XObject /Subtype /Image /Width 64 /Height 64 /ColorSpace /DeviceRGB /BitsPerComponent 8 "
            b"/Mask 10 0 R", RGB.tobytes()),
        10: (b"<< /Type /XObject /Subtype /Image /Width 16 /Height 16 /ImageMask true", mask),
    }
    # Samples on whole pixels (1, 6 and 12 pixels a sample): where a mask's edge falls
    # between pixels the peers part by a pixel.
    content = """
        0.8 0.1 0.1 rg q 7.68 0 0 7.68 12 180 cm /M0 Do Q q 92.16 0 0 92.16 12 72 cm /M0 Do Q
        0 0.3 0.9 rg q 7.68 0 0 7.68 36 180 cm /M1 Do Q q 0.5 0 0 rg 46.08 0 0 46.08 120 156 cm /M1 Do Q
        q 61.44 0 0 61.44 120 72 cm /Soft Do Q
        q 30.72 0 0 30.72 120 12 cm /Masked Do Q
        q /Half gs 0 0.5 0 rg 46.08 0 0 46.08 12 12 cm /M0 Do Q
    """
    resources = (b"/XObject << /M0 5 0 R /M1 6 0 R /Soft 7 0 R /Masked 9 0 R >> "
                 b"/ExtGState << /Half << /ca 0.5 >> >>")
    write_pdf(path, content, resources, objects)


# ---- transparency ---------------------------------------------------------------------

BLEND_MODES = ["Normal", "Multiply", "Screen", "Overlay", "Darken", "Lighten", "ColorDodge", "ColorBurn",
               "HardLight", "SoftLight", "Difference", "Exclusion", "Hue", "Saturation", "Color", "Luminosity"]


def blend_page(path):
    """Each blend mode: a square of one colour over four stripes of others."""
    content, states = [], []
    for i, mode in enumerate(BLEND_MODES):
        col, row = i % 4, i // 4
        x, y = 12 + col * 48, SIZE - 60 - row * 48
        content.append(f"q 0.9 0.2 0.1 rg {x} {y} 10 40 re f 0.1 0.7 0.2 rg {x + 10} {y} 10 40 re f "
                       f"0.2 0.3 0.9 rg {x + 20} {y} 10 40 re f 0.95 0.9 0.3 rg {x + 30} {y} 10 40 re f "
                       f"/B{i} gs 0.6 0.4 0.8 rg {x + 4} {y + 8} 32 24 re f Q")
        states.append(f"/B{i} << /BM /{mode} /ca 0.85 >>")
    write_pdf(path, "\n".join(content), ("/ExtGState << %s >>" % " ".join(states)).encode())


def group_page(path):
    """A group drawn at half opacity as a whole, one whose shapes are translucent, a
    non-isolated group whose Multiply reaches the backdrop and an isolated one whose Multiply
    does not. (Knockout is left out: it has no effect here, which one peer does not share.)"""
    form = b"<< /Type /XObject /Subtype /Form /BBox [0 0 %d %d] /Group << /S /Transparency %s >>"
    overlap = b"0.9 0.1 0.1 rg 12 12 60 60 re f 0.1 0.1 0.9 rg 40 40 60 60 re f"
    faded = b"/A gs 0.9 0.1 0.1 rg 12 12 60 60 re f 0.1 0.1 0.9 rg 40 40 60 60 re f"
    multiplied = b"/M gs 0.9 0.8 0.1 rg 12 12 60 60 re f 0.1 0.8 0.9 rg 40 40 60 60 re f"
    ext = b"/ExtGState << /A << /ca 0.6 >> /M << /BM /Multiply >> >>"
    objects = {
        5: (form % (SIZE, SIZE, b"") + b" /Resources << " + ext + b" >>", overlap),
        6: (form % (SIZE, SIZE, b"") + b" /Resources << " + ext + b" >>", faded),
        7: (form % (SIZE, SIZE, b"/I false") + b" /Resources << " + ext + b" >>", multiplied),
        8: (form % (SIZE, SIZE, b"/I true") + b" /Resources << " + ext + b" >>", multiplied),
    }
    content = """
        0.2 0.7 0.3 rg 0 100 216 20 re f 0 20 216 20 re f
        q /Half gs /G0 Do Q
        q /Half gs 1 0 0 1 108 0 cm /G1 Do Q
        q 1 0 0 1 0 100 cm 0.5 0.5 0.5 rg 0 30 100 20 re f /G2 Do Q
        q 1 0 0 1 108 100 cm 0.5 0.5 0.5 rg 0 30 100 20 re f /G3 Do Q
    """
    resources = (b"/XObject << /G0 5 0 R /G1 6 0 R /G2 7 0 R /G3 8 0 R >> "
                 b"/ExtGState << /Half << /ca 0.5 >> >>")
    write_pdf(path, content, resources, objects)


def soft_mask_page(path):
    """A luminosity mask from an axial shading, one with a grey backdrop colour, and an alpha
    mask from shapes of two opacities."""
    shading = (b"<< /ShadingType 2 /ColorSpace /DeviceGray /Coords [0 0 216 0] /Extend [true true] "
               b"/Function << /FunctionType 2 /Domain [0 1] /C0 [0] /C1 [1] /N 1 >> >>")
    group = b"<< /Type /XObject /Subtype /Form /BBox [0 0 216 216] /Group << /S /Transparency /CS /DeviceGray >>"
    objects = {
        5: (group + b" /Resources << /Shading << /Sh " + shading + b" >> >>", b"/Sh sh"),
        6: (group + b" /Resources << /ExtGState << /H << /ca 0.4 >> >> >>",
            b"0 g 20 120 80 80 re f /H gs 0 g 110 120 80 80 re f"),
        7: (group + b" /Resources << >>", b"1 g 20 10 60 60 re f"),
    }
    content = """
        q /L gs 0.8 0.1 0.1 rg 0 0 216 100 re f Q
        q /A gs 0.1 0.2 0.8 rg 0 110 216 106 re f Q
        q /B gs 0.1 0.6 0.2 rg 100 0 116 100 re f Q
    """
    resources = (b"/ExtGState << /L << /SMask << /S /Luminosity /G 5 0 R >> >> "
                 b"/A << /SMask << /S /Alpha /G 6 0 R >> >> "
                 b"/B << /SMask << /S /Luminosity /G 7 0 R /BC [0.3] >> >> >>")
    write_pdf(path, content, resources, objects)


def shading_functions_page(path):
    """Axial and radial shadings over calculator, sampled (16-bit, 3 inputs) and stitching
    functions, and a function-based shading."""
    sampled = b"".join(v.to_bytes(2, "big") for v in (65535, 0, 0, 0, 65535, 20000, 30000, 10000, 65535))
    objects = {
        5: (b"<< /FunctionType 4 /Domain [0 1] /Range [0 1 0 1 0 1]",
            b"{ dup 0.5 mul exch dup mul 1 exch sub 0.3 }"),
        6: (b"<< /FunctionType 0 /Domain [0 1] /Range [0 1 0 1 0 1] /Size [3] /BitsPerSample 16", sampled),
        7: (b"<< /FunctionType 4 /Domain [0 1 0 1] /Range [0 1 0 1 0 1]",
            b"{ 2 copy mul 3 1 roll exch }"),
    }
    content = "/S0 sh /S1 sh /S2 sh"
    resources = (b"/Shading << "
                 b"/S0 << /ShadingType 2 /ColorSpace /DeviceRGB /Coords [0 0 216 0] /Function 5 0 R >> "
                 b"/S1 << /ShadingType 3 /ColorSpace /DeviceRGB /Coords [60 150 0 60 150 50] /Function 6 0 R "
                 b"/Extend [false true] /BBox [0 100 120 216] >> "
                 b"/S2 << /ShadingType 1 /ColorSpace /DeviceRGB /Domain [0 1 0 1] /Matrix [80 0 0 80 130 20] "
                 b"/Function 7 0 R >> >>")
    write_pdf(path, content, resources, objects)


# ---- text ------------------------------------------------------------------------------

def afm_widths():
    widths = {}
    for line in URW_AFM.read_text(errors="replace").splitlines():
        m = re.match(r"C (\d+) ; WX (\d+)", line)
        if m and 32 <= int(m.group(1)) <= 126:
            widths[int(m.group(1))] = int(m.group(2))
    return " ".join(str(widths.get(c, 0)) for c in range(32, 127))


TEXT_LINES = ["Sphinx of black quartz, judge my vow", "THE FIVE BOXING WIZARDS 0123456789", "(jumped) {quickly}!?"]


def text_content(font):
    # Baselines on whole pixels: both peers snap a glyph's baseline to the pixel grid, where
    # ours keeps sixteenths, and half a pixel apart costs more than the rule's margin.
    escaped = [s.replace("(", "\\(").replace(")", "\\)") for s in TEXT_LINES]
    lines = [f"BT /{font} 14 Tf 12 180 Td 24 TL"] + [f"({s}) '" for s in escaped]
    lines.append(f"/{font} 30 Tf 0.2 0.3 0.8 rg (Quartz) ' ET")
    return "\n".join(lines)


def embedded_font_page(path, kind):
    widths = afm_widths().encode()
    desc = b"<< /Type /FontDescriptor /FontName /%s /Flags 32 /FontBBox [-200 -300 1100 1000] /ItalicAngle 0 " \
           b"/Ascent 729 /Descent -218 /CapHeight 729 /StemV 80 %s 7 0 R >>"
    if kind == "truetype":
        program = (Path(FONTS) / "LiberationSans-Regular.ttf").read_bytes()
        font = b"<< /Type /Font /Subtype /TrueType /BaseFont /LiberationSans /Encoding /WinAnsiEncoding " \
               b"/FirstChar 32 /LastChar 126 /Widths [%s] /FontDescriptor 6 0 R >>" % widths
        objects = {5: font, 6: desc % (b"LiberationSans", b"/FontFile2"),
                   7: (b"<< /Length1 %d" % len(program), program)}
    elif kind == "cff":
        program = URW_OTF.read_bytes()
        font = b"<< /Type /Font /Subtype /Type1 /BaseFont /NimbusSans-Regular /FirstChar 32 /LastChar 126 " \
               b"/Widths [%s] /FontDescriptor 6 0 R >>" % widths
        objects = {5: font, 6: desc % (b"NimbusSans-Regular", b"/FontFile3"),
                   7: (b"<< /Subtype /OpenType", program)}
    else:
        program = URW_T1.read_bytes()
        clear = program.index(b"eexec") + 6
        zeros = program.rindex(b"cleartomark")
        while zeros > 0 and program[zeros - 1:zeros] in b"0\r\n":
            zeros -= 1
        font = b"<< /Type /Font /Subtype /Type1 /BaseFont /NimbusSans-Regular /FirstChar 32 /LastChar 126 " \
               b"/Widths [%s] /FontDescriptor 6 0 R >>" % widths
        objects = {5: font, 6: desc % (b"NimbusSans-Regular", b"/FontFile"),
                   7: (b"<< /Length1 %d /Length2 %d /Length3 %d" % (clear, zeros - clear, len(program) - zeros),
                       program)}
    write_pdf(path, text_content("F1"), b"/Font << /F1 5 0 R >>", objects)


def render_modes_page(path):
    """Modes 0 to 7 of one embedded TrueType font (baselines on whole pixels, as the text
    pages); the clipping modes then fill a stripe."""
    program = (Path(FONTS) / "LiberationSans-Regular.ttf").read_bytes()
    widths = afm_widths().encode()
    objects = {
        5: b"<< /Type /Font /Subtype /TrueType /BaseFont /LiberationSans /Encoding /WinAnsiEncoding "
           b"/FirstChar 32 /LastChar 126 /Widths [%s] /FontDescriptor 6 0 R >>" % widths,
        6: b"<< /Type /FontDescriptor /FontName /LiberationSans /Flags 32 /FontBBox [-200 -300 1100 1000] "
           b"/ItalicAngle 0 /Ascent 905 /Descent -212 /CapHeight 729 /StemV 80 /FontFile2 7 0 R >>",
        7: (b"<< /Length1 %d" % len(program), program),
    }
    content = ["0.8 0.1 0.1 rg 0.1 0.1 0.7 RG 1 w"]
    for mode in range(8):
        y = SIZE - 36 - mode * 24
        content.append(f"q BT /F1 22 Tf {mode} Tr 12 {y} Td (Mode {mode} Wg) Tj ET")
        if mode >= 4:
            content.append(f"0.1 0.6 0.2 rg 12 {y} 170 9 re f")
        content.append("Q")
    write_pdf(path, "\n".join(content), b"/Font << /F1 5 0 R >>", objects)


def type3_page(path):
    """A Type 3 font: a d0 glyph with its own colour and a d1 glyph in the text's colour."""
    objects = {
        5: b"<< /Type /Font /Subtype /Type3 /FontBBox [0 0 1000 1000] /FontMatrix [0.001 0 0 0.001 0 0] "
           b"/CharProcs << /sq 6 0 R /tri 7 0 R >> /Encoding << /Type /Encoding /Differences [65 /sq /tri] >> "
           b"/FirstChar 65 /LastChar 66 /Widths [1100 1100] /Resources << >> >>",
        6: (b"<<", b"1000 0 d0 0.1 0.6 0.2 rg 100 100 800 800 re f 1 g 300 300 400 400 re f"),
        7: (b"<<", b"1000 0 0 0 1000 1000 d1 0 0 m 1000 0 l 500 1000 l f"),
    }
    content = ("0.8 0.1 0.1 rg BT /T3 24 Tf 12 170 Td (ABABAB) Tj 0 -40 Td /T3 30 Tf 150 Tz (BABA) Tj "
               "0 -60 Td 100 Tz 1 0 0.5 1 12 40 Tm (AB) Tj ET")
    write_pdf(path, content, b"/Font << /T3 5 0 R >>", objects)


# ---- comparison ------------------------------------------------------------------------

def read(path):
    a = imagetools.read_netpbm(path)
    return a[..., :3] if a.shape[2] >= 3 else np.repeat(a, 3, axis=2)


def measure(a, b):
    h, w = min(a.shape[0], b.shape[0]), min(a.shape[1], b.shape[1])
    a, b = a[:h, :w].astype(np.int32), b[:h, :w].astype(np.int32)
    d = np.abs(a - b)
    mse = float((d * d).mean())
    return (99.0 if mse == 0 else 10 * np.log10(255 ** 2 / mse)), float((d.max(axis=2) <= 32).mean())


def render_all(work, name, pdf):
    ours, mu, pp = work / f"{name}.ppm", work / f"{name}.mu.ppm", work / f"{name}.pp"
    r = t.run([t.tool("tarvik-dev"), "render", pdf, "1", "--dpi", "150", "--fonts", FONTS, "-o", ours])
    t.run(["mutool", "draw", "-q", "-r", "150", "-c", "rgb", "-o", mu, pdf, "1"])
    t.run(["pdftoppm", "-r", "150", "-singlefile", pdf, pp])
    if r.returncode != 0 or not ours.exists():
        return None, r.stdout.decode(errors="replace") + r.stderr.decode(errors="replace")
    info = r.stdout.decode(errors="replace").strip().splitlines()
    return (read(ours), read(mu), read(Path(str(pp) + ".ppm"))), info[-1] if info else ""


def main():
    t.need("mutool", "pdftoppm")
    if not Path(FONTS).is_dir():
        t.skip("fonts-liberation2 is not installed")
    work = t.scratch()
    pages = {}
    # Pictures with hard edges inside (1-bit blocks, a colour key) on a page of their own:
    # there the peers part by a pixel, and only our own failures count.
    kinds = [k for k in image_kinds() if k[0] not in SHARP]
    for i in range(0, len(kinds), 8):
        pages[f"images{i // 8}"] = lambda p, k=kinds[i:i + 8]: image_page(p, k)
    pages["images_sharp"] = lambda p: image_page(p, [k for k in image_kinds() if k[0] in SHARP])
    pages.update(stencils=stencil_page, blend_modes=blend_page, groups=group_page, soft_masks=soft_mask_page,
                 shading_functions=shading_functions_page)
    text_pages = {"render_modes": render_modes_page, "type3": type3_page, "truetype": lambda p: embedded_font_page(
        p, "truetype")}
    if URW_OTF.exists() and URW_T1.exists() and URW_AFM.exists():
        text_pages.update(cff=lambda p: embedded_font_page(p, "cff"), type1=lambda p: embedded_font_page(p, "type1"))
    else:
        print("SKIP the CFF and Type 1 pages: fonts-urw-base35 is not installed")
    failures = []
    for name, make in list(pages.items()) + list(text_pages.items()):
        pdf = work / f"{name}.pdf"
        make(pdf)
        images, info = render_all(work, name, pdf)
        if images is None:
            failures.append(f"{name}: our render failed: {info[-300:]}")
            continue
        ours, mu, pp = images
        p, within = measure(ours, mu)
        p_pp, _ = measure(ours, pp)
        peers, _ = measure(mu, pp)
        print(f"{name}: PSNR {p:.1f} dB to mutool ({within:.4f} within 32), {p_pp:.1f} dB to pdftoppm, "
              f"peers {peers:.1f} dB; {info}")
        if ours.shape != mu.shape:
            failures.append(f"{name}: size {ours.shape[:2]} vs mutool's {mu.shape[:2]}")
        elif '"skipped":[]' not in info.replace(" ", ""):
            failures.append(f"{name}: something was not drawn: {info}")
        elif name in text_pages:
            goal = min(30.0, peers) - 2
            if max(p, p_pp) < goal:
                failures.append(f"{name}: {max(p, p_pp):.1f} dB to the nearer peer, below {goal:.1f}")
        elif peers < 30:
            print(f"  {name}: the peers disagree; not counted")
        elif p < 30 or within < 0.99:
            failures.append(f"{name}: PSNR {p:.1f}, within 32 {within:.4f}")
    # A page past the end fails with a line saying so.
    r = t.run([t.tool("tarvik-dev"), "render", work / "groups.pdf", "2", "--fonts", FONTS])
    if r.returncode != 1 or b'"page":2,"error":{"code":"INVALID_INPUT"' not in r.stdout:
        failures.append(f"page 2 of a one-page file: exit {r.returncode}, {r.stdout[-200:]!r}")
    for f in failures:
        print("FAIL " + f)
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
