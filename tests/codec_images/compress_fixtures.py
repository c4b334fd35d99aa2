"""Fixtures of the compressImages tests and benchmark, written into a folder:
- photo-rgb.pdf, photo-gray.pdf: a corpus photo page rendered with pdftoppm, scaled to
  2,800 x 1,980 (RGB) and 2,400 x 1,700 (gray), stored with Flate, beside a line of text;
- drawn-small.pdf: a 3,000 x 2,000 photo drawn at 300 x 200 points;
- masks.pdf: an image with an SMask (and the mask itself), a 1-bit image, a tiny image, a
  stencil mask and a colour-keyed image, beside one plain photo;
- cmyk-inverted.pdf: a CMYK JPEG stored inverted, with Decode [1 0 1 0 1 0 1 0];
- kept.pdf: a Separation image, a Lab image and a gray image with Decode [0 0.5];
- many.pdf: 501 image objects.
Run as a program: python3 compress_fixtures.py FOLDER."""
import io
import os
import subprocess
import sys
import tempfile
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
PHOTO = os.path.join(HERE, "..", "..", "..", "shared", "corpus", "debian", "felsen-wasser-small.pdf")


def photo(size, mode):
    """The corpus photo page at `size` (width, height) in PIL mode "RGB" or "L"."""
    from PIL import Image
    with tempfile.TemporaryDirectory() as tmp:
        subprocess.run(["pdftoppm", "-r", "100", "-f", "1", "-l", "1", "-png", PHOTO, os.path.join(tmp, "p")],
                       check=True, capture_output=True)
        name = sorted(n for n in os.listdir(tmp) if n.endswith(".png"))[0]
        image = Image.open(os.path.join(tmp, name)).convert("RGB")
    return image.resize(size, Image.LANCZOS).convert(mode)


def write_pdf(path, objects):
    """objects: {number: bytes of the object's body}; 1 is the catalog."""
    out = bytearray(b"%PDF-1.7\n%\xe2\xe3\xcf\xd3\n")
    offsets = {}
    for number in sorted(objects):
        offsets[number] = len(out)
        out += b"%d 0 obj\n" % number + objects[number] + b"\nendobj\n"
    size = max(objects) + 1
    xref = len(out)
    out += b"xref\n0 %d\n0000000000 65535 f \n" % size
    for number in range(1, size):
        out += b"%010d 00000 n \n" % offsets[number] if number in offsets else b"0000000000 65535 f \n"
    out += b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (size, xref)
    with open(path, "wb") as f:
        f.write(out)


def stream(entries, data):
    return b"<< " + entries + b" /Length %d >>\nstream\n" % len(data) + data + b"\nendstream"


def page_pdf(path, images, draws, text=b"This page keeps its text beside the images."):
    """One page; images: {number: stream body}; draws: content drawing them (names /Im<n>)."""
    xobjects = b" ".join(b"/Im%d %d 0 R" % (n, n) for n in images)
    content = b"BT /F1 14 Tf 36 760 Td (" + text + b") Tj ET\n" + draws
    objects = {
        1: b"<< /Type /Catalog /Pages 2 0 R >>",
        2: b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        3: b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 4 0 R >> "
           b"/XObject << " + xobjects + b" >> >> /Contents 5 0 R >>",
        4: b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
        5: stream(b"", content),
    }
    objects.update(images)
    write_pdf(path, objects)


def flate_image(image, extra=b""):
    space = b"/DeviceGray" if image.mode == "L" else b"/DeviceRGB"
    entries = (b"/Type /XObject /Subtype /Image /Width %d /Height %d /ColorSpace " % image.size + space +
               b" /BitsPerComponent 8 /Filter /FlateDecode " + extra)
    return stream(entries, zlib.compress(image.tobytes(), 6))


def make_fixtures(folder):
    """Writes the fixtures; answers {name: path}."""
    import numpy as np
    from PIL import Image
    os.makedirs(folder, exist_ok=True)
    paths = {}

    def target(name):
        paths[name] = os.path.join(folder, name + ".pdf")
        return paths[name]

    page_pdf(target("photo-rgb"), {10: flate_image(photo((2800, 1980), "RGB"))},
             b"q 540 0 0 382 36 300 cm /Im10 Do Q")
    page_pdf(target("photo-gray"), {10: flate_image(photo((2400, 1700), "L"))},
             b"q 540 0 0 382 36 300 cm /Im10 Do Q")
    page_pdf(target("drawn-small"), {10: flate_image(photo((3000, 2000), "RGB"))},
             b"q 300 0 0 200 36 400 cm /Im10 Do Q")

    plain = photo((800, 600), "RGB")
    alpha = Image.linear_gradient("L").resize((400, 300))
    bits = np.packbits((np.indices((200, 200)).sum(axis=0) // 10) % 2, axis=1).astype(np.uint8).tobytes()
    tiny = photo((12, 12), "RGB")
    page_pdf(target("masks"), {
        10: flate_image(plain),
        11: flate_image(photo((400, 300), "RGB"), b"/SMask 12 0 R"),
        12: flate_image(alpha),
        13: stream(b"/Type /XObject /Subtype /Image /Width 200 /Height 200 /ColorSpace /DeviceGray "
                   b"/BitsPerComponent 1", bits),
        14: flate_image(tiny),
        15: stream(b"/Type /XObject /Subtype /Image /Width 200 /Height 200 /ImageMask true", bits),
        16: flate_image(photo((300, 200), "RGB"), b"/Mask [0 40 0 40 0 40]"),
    }, b"q 270 0 0 202 36 500 cm /Im10 Do Q q 200 0 0 150 320 500 cm /Im11 Do Q "
       b"q 100 0 0 100 36 300 cm /Im13 Do Q q 20 0 0 20 200 300 cm /Im14 Do Q "
       b"0 0 1 rg q 100 0 0 100 250 300 cm /Im15 Do Q q 150 0 0 100 400 300 cm /Im16 Do Q")

    # CMYK samples stored inverted (as Adobe's CMYK JPEGs are), undone by the Decode array.
    cmyk = np.array(photo((900, 600), "RGB").convert("CMYK"))
    inverted = Image.fromarray((255 - cmyk).astype(np.uint8), "CMYK")
    buffer = io.BytesIO()
    inverted.save(buffer, "JPEG", quality=95)
    page_pdf(target("cmyk-inverted"), {
        10: stream(b"/Type /XObject /Subtype /Image /Width 900 /Height 600 /ColorSpace /DeviceCMYK "
                   b"/BitsPerComponent 8 /Decode [1 0 1 0 1 0 1 0] /Filter /DCTDecode", buffer.getvalue()),
    }, b"q 450 0 0 300 36 400 cm /Im10 Do Q")

    gray = photo((600, 400), "L")
    page_pdf(target("kept"), {
        10: stream(b"/Type /XObject /Subtype /Image /Width 600 /Height 400 /ColorSpace [/Separation /Spot "
                   b"/DeviceCMYK << /FunctionType 2 /Domain [0 1] /C0 [0 0 0 0] /C1 [0 1 1 0] /N 1 >>] "
                   b"/BitsPerComponent 8", gray.tobytes()),
        11: stream(b"/Type /XObject /Subtype /Image /Width 600 /Height 400 /ColorSpace [/Lab << /WhitePoint "
                   b"[0.9505 1 1.089] /Range [-100 100 -100 100] >>] /BitsPerComponent 8",
                   photo((600, 400), "RGB").tobytes()),
        12: stream(b"/Type /XObject /Subtype /Image /Width 600 /Height 400 /ColorSpace /DeviceGray "
                   b"/BitsPerComponent 8 /Decode [0 0.5]", gray.tobytes()),
    }, b"q 180 0 0 120 36 500 cm /Im10 Do Q q 180 0 0 120 230 500 cm /Im11 Do Q "
       b"q 180 0 0 120 420 500 cm /Im12 Do Q")

    # A font whose ToUnicode stream also calls itself an image: recompressing it changes the
    # page's text, which the read-back must catch.
    cmap = (b"/CIDInit /ProcSet findresource begin 12 dict begin begincmap /CMapName /T def "
            b"1 begincodespacerange <00> <FF> endcodespacerange 1 beginbfrange <20> <7E> <0058> endbfrange "
            b"endcmap CMapName currentdict /CMap defineresource pop end end\n").ljust(1024, b" ")
    write_pdf(target("text-altered"), {
        1: b"<< /Type /Catalog /Pages 2 0 R >>",
        2: b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        3: b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 4 0 R >> "
           b"/XObject << /Im10 10 0 R >> >> /Contents 5 0 R >>",
        4: b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /ToUnicode 6 0 R >>",
        5: stream(b"", b"BT /F1 14 Tf 36 760 Td (Mapped text) Tj ET q 300 0 0 200 36 400 cm /Im10 Do Q"),
        6: stream(b"/Subtype /Image /Width 32 /Height 32 /ColorSpace /DeviceGray /BitsPerComponent 8", cmap),
        10: flate_image(photo((300, 200), "RGB")),
    })

    many = {10 + i: stream(b"/Type /XObject /Subtype /Image /Width 64 /Height 64 /ColorSpace /DeviceGray "
                           b"/BitsPerComponent 8 /Filter /FlateDecode", zlib.compress(bytes([i % 256]) * 4096))
            for i in range(501)}
    page_pdf(target("many"), many, b"q 64 0 0 64 36 400 cm /Im10 Do Q")
    return paths


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit("usage: compress_fixtures.py FOLDER")
    for name, path in make_fixtures(sys.argv[1]).items():
        print(name, path, os.path.getsize(path))
