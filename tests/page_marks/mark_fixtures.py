"""Fixtures of the page-mark tests: a two-page PDF (the second page turned 90° with a
CropBox offset, the first holding a foreign square), PNGs written with zlib, and one mark
of every markup type."""
import base64
import struct
import zlib


def pdf(objects, trailer_extra=""):
    """A classic PDF whose object i (from 1) is objects[i - 1]; object 1 is the catalog."""
    out = b"%PDF-1.7\n"
    offsets = []
    for i, body in enumerate(objects, 1):
        offsets.append(len(out))
        out += b"%d 0 obj\n" % i + body + b"\nendobj\n"
    xref = len(out)
    out += b"xref\n0 %d\n0000000000 65535 f \n" % (len(objects) + 1)
    for o in offsets:
        out += b"%010d 00000 n \n" % o
    out += b"trailer\n<< /Size %d /Root 1 0 R %s>>\nstartxref\n%d\n%%%%EOF\n" % (
        len(objects) + 1, trailer_extra.encode(), xref)
    return out


def two_pages():
    content = b"BT /F1 24 Tf 72 700 Td (Marks) Tj ET"
    return pdf([
        b"<< /Type /Catalog /Pages 2 0 R >>",
        b"<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>",
        b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 5 0 R"
        b" /Resources << /Font << /F1 6 0 R >> >> /Annots [7 0 R] >>",
        b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /CropBox [20 30 600 780] /Rotate 90"
        b" /Contents 5 0 R /Resources << /Font << /F1 6 0 R >> >> >>",
        b"<< /Length %d >>\nstream\n" % len(content) + content + b"\nendstream",
        b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
        b"<< /Type /Annot /Subtype /Square /Rect [300 300 350 350] /NM (theirs) /C [1 0 0] /F 4 >>",
    ])


def png(width, height, pixel, colour_type=2):
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)
    raw = b"".join(b"\0" + bytes(pixel) * width for _ in range(height))
    header = struct.pack(">IIBBBBB", width, height, 8, colour_type, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b"")


CREATED = 1700000000000


def mark(mark_id, kind, page, data, text="", note="a note"):
    return {"id": mark_id, "type": kind, "page": page, "color": "#3366cc", "text": text, "note": note,
            "createdAt": CREATED, "data": data}


def shape_data(rect, **extra):
    data = {"rect": rect, "points": [[rect[0], rect[1]], [rect[2], rect[3]]], "width": 2, "opacity": 1,
            "fill": "", "dashed": False}
    data.update(extra)
    return data


def every_type():
    """One mark of each type but measurements, spread over both pages."""
    image = base64.b64encode(png(4, 4, [255, 0, 0, 128], colour_type=6)).decode()
    quads = [100, 650, 180, 650, 100, 630, 180, 630]
    return [
        mark("rect", "rectangle", 0, shape_data([100, 100, 200, 150])),
        mark("oval", "ellipse", 0, shape_data([300, 100, 400, 150], fill="#ff0000")),
        mark("line", "line", 1, shape_data([100, 200, 200, 250], dashed=True, width=1.5)),
        mark("arrow", "arrow", 1, shape_data([100, 300, 200, 350])),
        mark("stamp", "stamp", 0, shape_data([100, 400, 150, 450], image=image), text="Approved"),
        mark("strike", "strikeout", 0, {"rect": [100, 630, 180, 650], "quadPoints": quads}),
        mark("box", "freetext", 1, {"rect": [100, 500, 200, 520], "fontSize": 12, "textFont": "serif",
                                    "textBold": True, "textItalic": False}, text="Free text é"),
        {"id": "u", "type": "underline", "page": 0, "color": "#00aa00", "note": "", "createdAt": CREATED,
         "data": {"quadPoints": [100, 610, 180, 610, 100, 590, 180, 590]}},
        mark("note", "comment", 1, {"rect": [50, 50, 70, 70]}, note="A comment"),
    ]
