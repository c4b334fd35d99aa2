"""Annotation fixtures: small PDFs of our own, written object by object with computed
offsets, covering every readable subtype and some unreadable ones, replies (also a reply to
a reply and one pointing at another page), popups, links and widgets, duplicate and
shared NMs, direct annotations, pages rotated 0/90/180/270 with and without a CropBox
offset, free-text DA variants and colour arrays of every length. The tests make them at
run time; the fuzz seeds are made from them too.

    python3 tests/annotations/make_fixtures.py OUT_DIR
"""
import struct
import sys
import zlib
from pathlib import Path


def assemble(objects, root=1):
    """A classic-xref PDF of numbered object bodies; a body that is a tuple is a stream
    (dictionary entries, data)."""
    out = bytearray(b"%PDF-1.7\n%\xe2\xe3\xcf\xd3\n")
    offsets = {}
    for num in sorted(objects):
        offsets[num] = len(out)
        body = objects[num]
        out += b"%d 0 obj\n" % num
        if isinstance(body, tuple):
            entries, data = body
            out += b"<< " + entries + b" /Length %d >>\nstream\n" % len(data) + data + b"\nendstream"
        else:
            out += body
        out += b"\nendobj\n"
    size = max(objects) + 1
    xref = len(out)
    out += b"xref\n0 %d\n0000000000 65535 f \n" % size
    for num in range(1, size):
        out += b"%010d 00000 n \n" % offsets[num] if num in offsets else b"0000000000 00000 f \n"
    out += b"trailer\n<< /Size %d /Root %d 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (size, root, xref)
    return bytes(out)


def compressed(objects):
    """A PDF whose objects all sit in one Flate-compressed object stream, listed by a
    compressed cross-reference stream: small files that load into large documents."""
    numbers = sorted(objects)
    stream_num, xref_num = max(numbers) + 1, max(numbers) + 2
    index = {n: i for i, n in enumerate(numbers)}
    header, body = bytearray(), bytearray()
    for n in numbers:
        header += b"%d %d " % (n, len(body))
        body += objects[n] + b"\n"
    data = zlib.compress(bytes(header) + bytes(body), 9)
    out = bytearray(b"%PDF-1.7\n%\xe2\xe3\xcf\xd3\n")
    stream_at = len(out)
    out += b"%d 0 obj\n<< /Type /ObjStm /N %d /First %d /Filter /FlateDecode /Length %d >>\nstream\n" % (
        stream_num, len(numbers), len(header), len(data)) + data + b"\nendstream\nendobj\n"
    xref_at = len(out)
    rows = bytearray(b"\x00\x00\x00\x00\x00\xff\xff")
    for n in range(1, xref_num + 1):
        if n in objects:
            rows += struct.pack(">BIH", 2, stream_num, index[n])
        elif n == stream_num:
            rows += struct.pack(">BIH", 1, stream_at, 0)
        elif n == xref_num:
            rows += struct.pack(">BIH", 1, xref_at, 0)
        else:
            rows += struct.pack(">BIH", 0, 0, 0)
    xref = zlib.compress(bytes(rows), 9)
    out += b"%d 0 obj\n<< /Type /XRef /Size %d /W [1 4 2] /Root 1 0 R /Filter /FlateDecode /Length %d >>\nstream\n" % (
        xref_num, xref_num + 1, len(xref)) + xref + b"\nendstream\nendobj\nstartxref\n%d\n%%%%EOF\n" % xref_at
    return bytes(out)


def document(pages, objects=None, pages_entries=b""):
    """Catalog 1, page tree 2, the pages from 3 on (each: its entries after /Type and
    /Parent), and further objects (numbers from 100 on by convention)."""
    objs = {1: b"<< /Type /Catalog /Pages 2 0 R >>"}
    kids = b" ".join(b"%d 0 R" % (3 + i) for i in range(len(pages)))
    objs[2] = b"<< /Type /Pages /Kids [" + kids + b"] /Count %d " % len(pages) + pages_entries + b" >>"
    for i, entries in enumerate(pages):
        objs[3 + i] = b"<< /Type /Page /Parent 2 0 R " + entries + b" >>"
    objs.update(objects or {})
    return assemble(objs)


def annots(*numbers, direct=()):
    return b"/Annots [" + b" ".join([b"%d 0 R" % n for n in numbers] + list(direct)) + b"]"


def png(width=2, height=1):
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    rows = b"".join(b"\x00" + b"\xff\x00\x00" * width for _ in range(height))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))


LETTER = b"/MediaBox [0 0 612 792]"


def kinds():
    """One annotation per readable subtype, a signature, the private keys, and the
    annotations that are never read."""
    return document([LETTER + b" " + annots(*range(100, 116))], {
        100: b"<< /Type /Annot /Subtype /Highlight /Rect [72 700 300 720] /QuadPoints [72 720 300 720 72 700 300 700 "
             b"80 690 200 690 80 680 200 680] /C [1 0.85 0] /CA 0.4 /T (Reviewer) /Contents (Check this) "
             b"/NM (hl-1) /QuenlowQuotedText (the quoted words) /CreationDate (D:20240501082030Z) "
             b"/M (D:20240502090000+02'00') /QuenlowcreatedAt (2024-05-01T10:20:30.456+02:00) /Popup 101 0 R >>",
        101: b"<< /Type /Annot /Subtype /Popup /Parent 100 0 R /Rect [300 700 400 760] >>",
        102: b"<< /Type /Annot /Subtype /Underline /Rect [72 650 200 670] /QuadPoints [72.5 670 200.25 670 72.5 650 "
             b"200.25 650] /C [0.5] >>",
        103: b"<< /Type /Annot /Subtype /StrikeOut /Rect [72 600 200 620] /QuadPoints [72 620 200 620 72 600 200 600 "
             b"1 2 3] /C [0 1 1 0] /CA 1 >>",
        104: b"<< /Type /Annot /Subtype /Ink /Rect [100 100 300 300] /InkList [[100 100 150 180 200 120] "
             b"[250 250 260 270.5 7]] /Border [0 0 3] /C [0 0 1] /CA 0.75 >>",
        105: b"<< /Type /Annot /Subtype /Ink /Rect [0 0 10 10] /InkList [[1 1 2 2]] /BS << /W 1.5 >> >>",
        106: b"<< /Type /Annot /Subtype /Text /Rect [400 500 420 520] /Contents <FEFF00DC00620065007200200064> "
             b"/T (Ann) /C [1 0] /StateModel /Review /State /Completed /QuenlowStatus (open) /Name /Comment >>",
        107: b"<< /Type /Annot /Rect [400 450 420 470] /Contents (no subtype) >>",
        108: b"<< /Type /Annot /Subtype /FreeText /Rect [72 400 300 440] /Contents (Typed words) "
             b"/DA (0 g /Helv 12 Tf) /QuenlowNote (a note on it) /QuenlowKind (freetext) /C [] >>",
        109: b"<< /Type /Annot /Subtype /Line /Rect [50 50 150 60] /L [50 55 150 55] /C [1 0 0] >>",
        110: b"<< /Type /Annot /Subtype /Square /Rect [50 300 150 350] /C [0 0.5 0] /T (Sq) >>",
        111: b"<< /Type /Annot /Subtype /Circle /Rect [200 300 250 350] /QuenlowMark (check) /QuenlowText (yes) "
             b"/QuenlowKind (mark) >>",
        112: b"<< /Type /Annot /Subtype /Stamp /Rect [350 100 450 150] /QuenlowKind (signature) "
             b"/QuenlowImage 120 0 R /NM (sig) >>",
        113: b"<< /Type /Annot /Subtype /Link /Rect [0 0 10 10] /A << /S /URI /URI (x) >> >>",
        114: b"<< /Type /Annot /Subtype /Widget /FT /Tx /T (field) /Rect [300 50 400 70] >>",
        115: b"<< /Type /Annot /Subtype /Square /Rect [10 10 20 20] /NM (QuenlowPDF-markup:r1) /QuenlowMarkup ({}) >>",
        120: (b"/Filter /FlateDecode", zlib.compress(png())),
    })


def rotations():
    """The same annotations on pages rotated 0, 90, 180 and 270, each without and with a
    CropBox offset, and a page that inherits its boxes and rotation."""
    pages, objects = [], {}
    number = 100
    for crop in (b"", b"/CropBox [36 18 576 774] "):
        for rotate in (0, 90, 180, 270):
            first = number
            objects[number] = b"<< /Subtype /Text /Rect [100 600 120 620] >>"
            objects[number + 1] = b"<< /Subtype /Square /Rect [100.5 600.25 200 700] >>"
            objects[number + 2] = b"<< /Subtype /Ink /InkList [[10 20 30 40.5]] >>"
            objects[number + 3] = b"<< /Subtype /Highlight /QuadPoints [1 2 3 4 5 6 7 8] >>"
            number += 4
            pages.append(LETTER + b" " + crop + b"/Rotate %d " % rotate + annots(*range(first, number)))
    objects[number] = b"<< /Subtype /Square /Rect [10 10 30 30] >>"
    pages.append(b"/Rotate -90 " + annots(number))  # inherits MediaBox [0 0 400 300] and CropBox
    return document(pages, objects, pages_entries=b"/MediaBox [0 0 400 300] /CropBox [0 0 380 280]")


def replies():
    """Replies in Annots order (a private date, a PDF date, an author), direct annotations,
    an NM that repeats on the second page."""
    return document([
        LETTER + b" " + annots(101, 100, 102, 103, direct=[b"<< /Subtype /Text /Rect [5 5 6 6] >>",
                                                          b"<< /Subtype /Link >>",
                                                          b"<< /Subtype /Square /Rect [1 1 2 2] /NM (direct-nm) >>",
                                                          b"<< /Subtype /Circle /Rect [3 3 4 4] >>"]),
        LETTER + b" /Rotate 90 " + annots(110, 111, 112, 113, 114),
    ], {
        100: b"<< /Subtype /Text /NM (same) /Rect [10 10 30 30] /Contents (Parent note) >>",
        101: b"<< /Subtype /Text /IRT 100 0 R /Contents (First reply) /T (Bo) "
             b"/QuenlowcreatedAt (2024-06-01T12:00:00Z) /CreationDate (D:2019) >>",
        102: b"<< /Subtype /Text /IRT 100 0 R /Contents (Second reply) /CreationDate (D:20240102030405Z) >>",
        103: b"<< /Subtype /Ink /InkList [[0 0 1 1]] /Border [0 0 1] >>",
        110: b"<< /Subtype /Text /NM (same) /Rect [10 10 30 30] >>",
        111: b"<< /Subtype /Text /IRT 110 0 R /Contents () /T <FEFF0041> >>",
        112: b"<< /Subtype /Square /Rect [50 50 80 80] /C [0.2 0.4 0.6] >>",
        113: b"<< /Subtype /Text /IRT 112 0 R /Contents (On the square) >>",
        114: b"<< /Subtype /Text /IRT 112 0 R /Contents (Again) /CreationDate (D:20240229) >>",
    })


def free_texts():
    """Free texts whose DA the size scan reads."""
    das = [b"/Helv 12 Tf", b"0 g /Helv 9.5 Tf", b"/F1\t7 Tf 1 0 0 rg", b"/F1 10 Tx /F2 8 Tf", b"x/F3 5 Tf /F4 11 Tf",
           b"/Helv .5 Tf"]
    objects = {}
    for i, da in enumerate(das):
        objects[100 + i] = (b"<< /Subtype /FreeText /Rect [%d 100 %d 130] /Contents (t%d) /DA (" % (i * 50, i * 50 + 40, i)
                            + da + b") >>")
    return document([LETTER + b" " + annots(*objects)], objects)


def colours():
    cs = [b"[0 0 0 1]", b"[0.5]", b"[1 0]", b"[]", b"[0.2 0.4 0.6]", b"[2 -1 0.5]", b"[/x 1 0]", b"[1 0 0 0 0]",
          b"[0.25 0.5 0.75 0.125]", b"/Red"]
    objects = {100 + i: b"<< /Subtype /Square /Rect [0 0 10 10] /C " + c + b" >>" for i, c in enumerate(cs)}
    return document([LETTER + b" " + annots(*objects)], objects)


def page_marks():
    """The page's own marks: read when the records describe them, else passed over."""
    objects = {
        100: b"<< /Subtype /Stamp /NM (QuenlowPDF-markup:s1) /Rect [0 0 50 50] /QuenlowMarkup ({\"type\":\"stamp\"}) >>",
        101: b"<< /Subtype /Polygon /IT /PolygonDimension /NM (QuenlowPDF-measure:m1) /Vertices [0 0 10 0 10 10] "
             b"/QuenlowMeasure ({}) >>",
        102: b"<< /Subtype /Line /IT /LineDimension /NM (QuenlowPDF-measure:m2) /Rect [0 0 10 10] "
             b"/QuenlowMeasure ({}) >>",
        103: b"<< /Subtype /FreeText /NM (QuenlowPDF-markup:f1) /Rect [0 0 50 20] /DA (/Helv 14 Tf 0 0 0 rg) "
             b"/Contents (mark text) /QuenlowKind (freetext) /QuenlowMarkup ({}) >>",
    }
    return document([LETTER + b" " + annots(*objects)], objects)


def refusal(objects, *page_entries):
    pages = [LETTER + b" " + e for e in page_entries] or [LETTER + b" " + annots(*objects)]
    return document(pages, objects)


def many_annotations(count=100000):
    """One page with `count` direct annotations (every tenth a highlight), all inside a
    compressed object stream."""
    plain = b"<< /Subtype /Text /Rect [10 10 20 20] >>"
    marked = b"<< /Subtype /Highlight /QuadPoints [0 0 1 0 0 1 1 1] /C [1 1 0] >>"
    items = b" ".join(marked if i % 10 == 9 else plain for i in range(count))
    return compressed({1: b"<< /Type /Catalog /Pages 2 0 R >>",
                       2: b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                       3: b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Annots 4 0 R >>",
                       4: b"[" + items + b"]"})


def huge_da(da):
    """A free text whose DA (megabytes, compressed) is given."""
    return compressed({1: b"<< /Type /Catalog /Pages 2 0 R >>",
                       2: b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                       3: b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Annots [4 0 R] >>",
                       4: b"<< /Subtype /FreeText /Rect [0 0 100 20] /Contents (big) /DA (" + da + b") >>"})


def shared_annots(pages=10000, count=100000):
    """`pages` pages that share one Annots array of `count` annotations: a small file that
    reads as pages × count records."""
    items = b" ".join(b"<< /Rect [0 0 1 1] >>" for _ in range(count))
    return compressed({1: b"<< /Type /Catalog /Pages 2 0 R >>",
                       2: b"<< /Type /Pages /Kids [" + b"3 0 R " * pages + b"] /Count %d >>" % pages,
                       3: b"<< /Type /Page /Parent 2 0 R /Annots 4 0 R >>",
                       4: b"[" + items + b"]"})


# Inputs for the bounds of the reading: sizes the other fixtures do not reach.
def hostile_fixtures():
    four_mb = 4 << 20
    return {
        "many-annotations.pdf": many_annotations(),
        "huge-da-names.pdf": huge_da(b"/a " * (four_mb // 3) + b"/Helv 12 Tf"),
        "huge-da-size.pdf": huge_da(b"/F " + b"1" * four_mb + b" Tf"),
        "huge-da-spaces.pdf": huge_da(b"/F" + b" " * four_mb + b"12"),
    }


# name -> bytes; the readable ones first.
def fixtures():
    return {
        "kinds.pdf": kinds(),
        "rotations.pdf": rotations(),
        "replies.pdf": replies(),
        "free-texts.pdf": free_texts(),
        "colours.pdf": colours(),
        "page-marks.pdf": page_marks(),
        "no-annots.pdf": document([LETTER, LETTER + b" /Annots 100 0 R"], {100: b"<< /Subtype /Text >>"}),
        "stamp.pdf": refusal({100: b"<< /Subtype /Stamp /Rect [0 0 10 10] >>"}),
        "polygon.pdf": refusal({100: b"<< /Subtype /Polygon /Vertices [0 0 1 1 2 0] >>"}),
        "duplicate-nm.pdf": refusal({100: b"<< /Subtype /Text /NM (twice) >>", 101: b"<< /Subtype /Ink /NM (twice) >>"}),
        "reply-to-reply.pdf": refusal({100: b"<< /Subtype /Text >>", 101: b"<< /Subtype /Text /IRT 100 0 R >>",
                                       102: b"<< /Subtype /Text /IRT 101 0 R >>"}),
        "reply-other-page.pdf": refusal({100: b"<< /Subtype /Text >>", 101: b"<< /Subtype /Text /IRT 100 0 R >>"},
                                        annots(100), annots(101)),
        "reply-to-popup.pdf": refusal({100: b"<< /Subtype /Popup >>", 101: b"<< /Subtype /Text /IRT 100 0 R >>"}),
        "da-no-size.pdf": refusal({100: b"<< /Subtype /FreeText /DA (/Helv12 Tf) >>"}),
        "da-no-space.pdf": refusal({100: b"<< /Subtype /FreeText /DA (/Helv 12Tf) >>"}),
        "da-two-points.pdf": refusal({100: b"<< /Subtype /FreeText /DA (/Helv 1.2.3 Tf) >>"}),
        "da-zero.pdf": refusal({100: b"<< /Subtype /FreeText /DA (/Helv 0 Tf) >>"}),
        "ink-width-0.pdf": refusal({100: b"<< /Subtype /Ink /InkList [[1 1 2 2]] /Border [0 0 0] >>"}),
        "highlight-7.pdf": refusal({100: b"<< /Subtype /Highlight /QuadPoints [1 2 3 4 5 6 7] >>"}),
        "signature-no-image.pdf": refusal({100: b"<< /Subtype /Stamp /QuenlowKind (signature) /QuenlowImage (x) >>"}),
        "unknown-kind.pdf": refusal({100: b"<< /Subtype /Text /QuenlowKind (sticker) >>"}),
    }


def main():
    if len(sys.argv) != 2:
        raise SystemExit(__doc__)
    out = Path(sys.argv[1])
    out.mkdir(parents=True, exist_ok=True)
    for name, data in {**fixtures(), **hostile_fixtures()}.items():
        (out / name).write_bytes(data)


if __name__ == "__main__":
    main()
