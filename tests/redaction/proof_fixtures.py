"""Small hand-written PDFs for the redaction proof's tests: an original with one marked word
and its true and false redactions."""
import zlib

HEAD = b"BT /F1 12 Tf 72 700 Td (Public heading text) Tj ET\n"
SECRET = b"BT /F1 12 Tf 72 650 Td (Secretword) Tj ET\n"
TAIL = b"BT /F1 12 Tf 72 600 Td (More visible words here) Tj ET\n"
BOX = b"0 0 0 rg 68 644 77 18 re f\n"
# The user-space rectangle over "Secretword" (Helvetica 12 at 72 650).
MARK = [68, 644, 145, 662]
MARKS = [{"page": 1, "rect": MARK}]

FONT = b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>"


def stream(data, extra=b"", compress=False):
    if compress:
        return (b"<< /Filter /FlateDecode" + extra, zlib.compress(data))
    return (b"<<" + extra, data)


def assemble(objects, info=None, root=1):
    """A classic file from {number: body}; a tuple body is (dictionary head, stream data)."""
    out = bytearray(b"%PDF-1.7\n%\xe2\xe3\xcf\xd3\n")
    offsets = {}
    for num in sorted(objects):
        offsets[num] = len(out)
        out += b"%d 0 obj\n" % num + body_bytes(objects[num]) + b"\nendobj\n"
    size = max(objects) + 1
    xref = len(out)
    out += b"xref\n0 %d\n0000000000 65535 f \n" % size
    for num in range(1, size):
        out += b"%010d 00000 n \n" % offsets[num] if num in offsets else b"0000000000 00000 f \n"
    extra = b" /Info %d 0 R" % info if info else b""
    out += b"trailer\n<< /Size %d /Root %d 0 R%s >>\nstartxref\n%d\n%%%%EOF\n" % (size, root, extra, xref)
    return bytes(out)


def body_bytes(body):
    if isinstance(body, tuple):
        head, data = body
        return head + b" /Length %d >>\nstream\n" % len(data) + data + b"\nendstream"
    return body


def append_update(base, objects, info=None):
    """An incremental update of `base` replacing `objects`."""
    prev = int(base.rsplit(b"startxref", 1)[1].split()[0])
    size = int(base.split(b"/Size", 1)[1].split()[0])
    out = bytearray(base)
    offsets = {}
    for num in sorted(objects):
        offsets[num] = len(out)
        out += b"%d 0 obj\n" % num + body_bytes(objects[num]) + b"\nendobj\n"
    size = max(size, max(objects) + 1)
    xref = len(out)
    out += b"xref\n"
    for num in sorted(offsets):
        out += b"%d 1\n%010d 00000 n \n" % (num, offsets[num])
    extra = b" /Info %d 0 R" % info if info else b""
    out += b"trailer\n<< /Size %d /Root 1 0 R /Prev %d%s >>\nstartxref\n%d\n%%%%EOF\n" % (size, prev, extra, xref)
    return bytes(out)


def page_objects(content, compress=False, extra_objects=None, resources=b""):
    objects = {
        1: b"<< /Type /Catalog /Pages 2 0 R >>",
        2: b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        3: b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R "
           b"/Resources << /Font << /F1 5 0 R >>" + resources + b" >> >>",
        4: stream(content, compress=compress),
        5: FONT,
    }
    objects.update(extra_objects or {})
    return objects


def original(compress=False):
    return assemble(page_objects(HEAD + SECRET + TAIL, compress))


def true_redaction(compress=False):
    return assemble(page_objects(HEAD + BOX + TAIL, compress))
