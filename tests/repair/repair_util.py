"""Shared by the repair tests and the repair benchmark: the damage kinds made from a
sound PDF, small fixture PDFs with incremental updates, and the outside tools' readings
(page texts, qpdf's cross-reference listing)."""
import re
import zlib

# ---- damage kinds ---------------------------------------------------------------------


def _last_startxref(data):
    m = list(re.finditer(rb"startxref\s+(\d+)", data))
    return m[-1] if m else None


def zero_xref(data):
    """A classic table's entries (the keyword kept) or a cross-reference stream's data
    zeroed; startxref still names the section."""
    m = _last_startxref(data)
    if not m:
        return None
    start = int(m.group(1))
    if start >= len(data):
        return None
    if data.startswith(b"xref", start):
        end = data.find(b"trailer", start)
        if end < 0:
            return None
        # The line break before "trailer" stays: readers that look for the keyword at the
        # start of a line still find the trailer.
        return data[:start + 4] + b"\0" * (end - start - 5) + b"\n" + data[end:]
    s = re.compile(rb"stream\r?\n").search(data, start)
    if not s:
        return None
    end = data.find(b"endstream", s.end())
    if end < 0:
        return None
    return data[:s.end()] + b"\0" * (end - s.end()) + data[end:]


def garble_startxref(data):
    m = _last_startxref(data)
    if not m:
        return None
    return data[:m.start(1)] + b"9x" + data[m.start(1) + 1:]


def junk_before(data):
    return bytes((i * 37 + 11) % 251 for i in range(500)) + data


def header_removed(data):
    m = re.match(rb"%PDF-[0-9.]*", data)
    return data[m.end():] if m else None


def trailer_deleted(data):
    out, found = bytearray(data), False
    for m in re.finditer(rb"trailer\s*<<", data):
        end = data.find(b"startxref", m.end())
        if end > 0:
            out[m.start():end] = b" " * (end - m.start())
            found = True
    return bytes(out) if found else None


def cut_tail(data):
    keep = len(data) - max(1, len(data) * 2 // 100)
    return data[:keep]


def zero_middle(data):
    if len(data) < 4096:
        return None
    mid = len(data) // 2 - 512
    return data[:mid] + b"\0" * 1024 + data[mid + 1024:]


DAMAGES = {
    "xref-zeroed": zero_xref,
    "startxref-garbled": garble_startxref,
    "junk-before-header": junk_before,
    "header-removed": header_removed,
    "trailer-deleted": trailer_deleted,
    "tail-cut": cut_tail,
    "middle-zeroed": zero_middle,
}

# ---- outside tools ----------------------------------------------------------------------


def page_texts(run, path, pages, timeout=60):
    """Each page's text through pdftotext, white space collapsed; None when it fails or
    takes longer than `timeout` seconds."""
    r = run(["pdftotext", "-q", "-enc", "UTF-8", str(path), "-"], timeout=timeout)
    if r.returncode != 0:
        return None
    parts = r.stdout.decode("utf-8", "replace").split("\f")
    texts = [" ".join(p.split()) for p in parts]
    if texts and texts[-1] == "" and len(texts) > pages:
        texts.pop()
    return texts


def qpdf_objects(run, path):
    """The object numbers qpdf --show-xref lists as in use (uncompressed and compressed)."""
    r = run(["qpdf", "--show-xref", str(path)], timeout=120)
    if r.returncode not in (0, 3):
        return None
    nums = set()
    for line in r.stdout.decode(errors="replace").splitlines():
        m = re.match(r"(\d+)/\d+: (uncompressed|compressed)", line)
        if m:
            nums.add(int(m.group(1)))
    return nums


# ---- fixtures ---------------------------------------------------------------------------


def content(text):
    return b"BT /F1 18 Tf 40 700 Td (%s) Tj ET\n" % text.encode()


def _body(num, obj):
    out = b"%d 0 obj\n" % num
    if isinstance(obj, tuple):
        head, data = obj
        out += head + b" /Length %d >>\nstream\n" % len(data) + data + b"\nendstream"
    else:
        out += obj
    return out + b"\nendobj\n"


class Pdf:
    """A PDF written section by section: the first with a classic table, updates appended
    with a classic table or a cross-reference stream, each naming the one before."""

    def __init__(self, objects):
        self.data = bytearray(b"%PDF-1.7\n%\xe2\xe3\xcf\xd3\n")
        self.size = 0
        self.last = None
        self.classic_update(objects, first=True)

    def _objects(self, objects):
        offsets = {}
        for num in sorted(objects):
            offsets[num] = len(self.data)
            self.data += _body(num, objects[num])
        self.size = max([self.size, *[n + 1 for n in objects]])
        return offsets

    def classic_update(self, objects, first=False):
        offsets = self._objects(objects)
        xref = len(self.data)
        self.data += b"xref\n"
        if first:
            self.data += b"0 %d\n0000000000 65535 f \n" % self.size
            for n in range(1, self.size):
                self.data += b"%010d 00000 n \n" % offsets[n] if n in offsets else b"0000000000 00000 f \n"
        else:
            for n in sorted(offsets):
                self.data += b"%d 1\n%010d 00000 n \n" % (n, offsets[n])
        prev = b"" if first else b" /Prev %d" % self.last
        self.data += b"trailer\n<< /Size %d /Root 1 0 R%s >>\nstartxref\n%d\n%%%%EOF\n" % (self.size, prev, xref)
        self.last = xref

    def stream_update(self, objects, compressed, objstm_num, xref_num):
        """`objects` written in the body, `compressed` (num -> body) in a new object stream."""
        offsets = self._objects(objects)
        header, body = b"", b""
        for n in sorted(compressed):
            header += b"%d %d " % (n, len(body))
            body += compressed[n] + b" "
        data = zlib.compress(header + body)
        offsets[objstm_num] = len(self.data)
        self.data += _body(objstm_num, (b"<< /Type /ObjStm /N %d /First %d /Filter /FlateDecode" %
                                        (len(compressed), len(header)), data))
        self.size = max([self.size, objstm_num + 1, xref_num + 1, *[n + 1 for n in compressed]])
        xref = len(self.data)
        offsets[xref_num] = xref
        rows, index = b"", b""
        entries = {n: (1, off, 0) for n, off in offsets.items()}
        for i, n in enumerate(sorted(compressed)):
            entries[n] = (2, objstm_num, i)
        for n in sorted(entries):
            t, f2, f3 = entries[n]
            rows += bytes([t]) + f2.to_bytes(4, "big") + f3.to_bytes(2, "big")
            index += b"%d 1 " % n
        self.data += _body(xref_num, (b"<< /Type /XRef /Size %d /W [1 4 2] /Index [%s] /Root 1 0 R /Prev %d" %
                                      (self.size, index, self.last), rows))
        self.data += b"startxref\n%d\n%%%%EOF\n" % xref
        self.last = xref

    def bytes(self):
        return bytes(self.data)


def three_pages():
    """Catalog 1, Pages 2, pages 3 4 5 with text, contents 6 7 8, font 9."""
    font = b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"
    objs = {1: b"<< /Type /Catalog /Pages 2 0 R >>",
            2: b"<< /Type /Pages /Kids [3 0 R 4 0 R 5 0 R] /Count 3 >>",
            9: font}
    for i, words in enumerate(["First page words", "Second page words", "Third page words"]):
        objs[3 + i] = (b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 400 500] /Contents %d 0 R "
                       b"/Resources << /Font << /F1 9 0 R >> >> >>" % (6 + i))
        objs[6 + i] = (b"<<", content(words))
    return objs
