"""Small PDFs of our own for the script tests: a minimal file of empty pages, a plain
two-page file, the same with a cross-reference stream outside its own /Index, its
qpdf-encrypted variants (made at test time), and a revision 4 file whose streams and
strings use different crypt filters (StmF AESV2, StrF Identity), which qpdf cannot make."""
import hashlib
import os
import subprocess
import zlib

USER = "view"
OWNER = "master"
FIRST_ID = bytes.fromhex("0123456789abcdef0123456789abcdef")

PAGE_TEXTS = ["Fixture page one: alpha beta gamma", "Second page (with parentheses) and more text"]
XMP = (b'<?xpacket begin="" id="W5M0MpCehiHzreSzNTczkc9d"?>\n'
       b'<x:xmpmeta xmlns:x="adobe:ns:meta/"><rdf:RDF xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#">'
       b'<rdf:Description rdf:about="" xmlns:dc="http://purl.org/dc/elements/1.1/"><dc:title>Fixture</dc:title>'
       b'</rdf:Description></rdf:RDF></x:xmpmeta>\n<?xpacket end="w"?>')


def minimal_pdf(pages=1):
    """A catalog, one Pages node and `pages` empty 200 x 200 pages, with correct offsets."""
    objs = [b"<< /Type /Catalog /Pages 2 0 R >>",
            b"<< /Type /Pages /Kids [%s] /Count %d >>" % (b" ".join(b"%d 0 R" % (3 + i) for i in range(pages)), pages)]
    for _ in range(pages):
        objs.append(b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] >>")
    out = bytearray(b"%PDF-1.7\n")
    offsets = []
    for i, body in enumerate(objs, 1):
        offsets.append(len(out))
        out += b"%d 0 obj\n%s\nendobj\n" % (i, body)
    xref = len(out)
    out += b"xref\n0 %d\n0000000000 65535 f \n" % (len(objs) + 1)
    for o in offsets:
        out += b"%010d 00000 n \n" % o
    out += b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (len(objs) + 1, xref)
    return bytes(out)


def content_stream(text):
    escaped = text.replace("\\", "\\\\").replace("(", "\\(").replace(")", "\\)")
    return f"BT /F1 14 Tf 40 700 Td ({escaped}) Tj ET\n".encode()


def plain_objects():
    """Object bodies (bytes) of the plain fixture, numbered from 1, and its stream data.
    Streams are (dictionary text without Length, data)."""
    page1 = zlib.compress(content_stream(PAGE_TEXTS[0]))
    return {
        1: b"<< /Type /Catalog /Pages 2 0 R /Metadata 9 0 R >>",
        2: b"<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>",
        3: b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 5 0 R "
           b"/Resources << /Font << /F1 7 0 R >> >> /Annots [8 0 R] >>",
        4: b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 6 0 R "
           b"/Resources << /Font << /F1 7 0 R >> >> >>",
        5: (b"<< /Filter /FlateDecode", page1),
        6: (b"<<", content_stream(PAGE_TEXTS[1])),
        7: b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>",
        8: b"<< /Type /Annot /Subtype /Text /Rect [10 10 30 30] /Contents (A note \\(nested\\) here) >>",
        9: (b"<< /Type /Metadata /Subtype /XML", XMP),
        10: b"<< /Title (Fixture title) /Author <feff00c40062> /Producer (tarvik tests) >>",
    }


def assemble(objects, trailer_extra=b""):
    out = bytearray(b"%PDF-1.7\n%\xe2\xe3\xcf\xd3\n")
    offsets = {}
    for num in sorted(objects):
        offsets[num] = len(out)
        body = objects[num]
        out += b"%d 0 obj\n" % num
        if isinstance(body, tuple):
            head, data = body
            out += head + b" /Length %d >>\nstream\n" % len(data) + data + b"\nendstream"
        else:
            out += body
        out += b"\nendobj\n"
    size = max(objects) + 1
    xref = len(out)
    out += b"xref\n0 %d\n0000000000 65535 f \n" % size
    for num in range(1, size):
        out += b"%010d 00000 n \n" % offsets[num] if num in offsets else b"0000000000 00000 f \n"
    ids = b"[<%s> <%s>]" % (FIRST_ID.hex().encode(), FIRST_ID.hex().encode())
    out += b"trailer\n<< /Size %d /Root 1 0 R /Info 10 0 R /ID %s %s>>\nstartxref\n%d\n%%%%EOF\n" % (
        size, ids, trailer_extra, xref)
    return bytes(out)


def plain_pdf():
    return assemble(plain_objects())


def xref_stream_outside_index(objects=None, packed=False, counted=True, trailer=b"/Root 1 0 R /Info 10 0 R"):
    """The plain fixture (or `objects`) with a cross-reference stream for its table,
    numbered one past the objects its /Index lists and left out of it. One PDF/A producer
    writes them so, its /Size counting the stream (`counted`; qpdf warns "reported number
    of objects (N) is not one plus the highest object number"); without `counted` /Size
    leaves it out too. `packed` stores the dictionaries in an object stream, numbered
    past the others."""
    objects = dict(objects or plain_objects())
    rows = {0: (0, 0, 65535)}
    if packed:
        container = max(objects) + 1
        header, body = b"", b""
        for n in sorted(objects):
            if not isinstance(objects[n], tuple):
                rows[n] = (2, container, len(header.split()) // 2)
                header += b"%d %d " % (n, len(body))
                body += objects.pop(n) + b"\n"
        objects[container] = (b"<< /Type /ObjStm /N %d /First %d" % (len(header.split()) // 2, len(header)),
                              header + body)
    out = bytearray(b"%PDF-1.7\n%\xe2\xe3\xcf\xd3\n")
    for num in sorted(objects):
        rows[num] = (1, len(out), 0)
        body = objects[num]
        if isinstance(body, tuple):
            body = body[0] + b" /Length %d >>\nstream\n" % len(body[1]) + body[1] + b"\nendstream"
        out += b"%d 0 obj\n%s\nendobj\n" % (num, body)
    size = max(rows) + 1
    data = b"".join(bytes([kind]) + a.to_bytes(4, "big") + b.to_bytes(2, "big")
                    for kind, a, b in (rows.get(n, (0, 0, 0)) for n in range(size)))
    ids = b"[<%s> <%s>]" % (FIRST_ID.hex().encode(), FIRST_ID.hex().encode())
    xref = len(out)
    out += (b"%d 0 obj\n<< /Type /XRef /Size %d /Index [0 %d] /W [1 4 2] %s /ID %s /Length %d >>\nstream\n"
            % (size, size + counted, size, trailer, ids, len(data)) + data + b"\nendstream\nendobj\n")
    out += b"startxref\n%d\n%%%%EOF\n" % xref
    return bytes(out)


# qpdf --encrypt variants: name -> (arguments between the passwords' key length and "--")
QPDF_VARIANTS = {
    "R2": ["40"],
    "R3-RC4": ["128", "--use-aes=n"],
    "R4-RC4": ["128", "--use-aes=n", "--force-V4"],
    "R4-AESV2": ["128", "--use-aes=y"],
    "R4-AESV2-cleartext-metadata": ["128", "--use-aes=y", "--cleartext-metadata"],
    "R5": ["256", "--force-R5"],
    "R6": ["256"],
    "R6-cleartext-metadata": ["256", "--cleartext-metadata"],
}
# Variants that also pack their objects into object streams.
OBJSTM_VARIANTS = ("R4-AESV2", "R6")

DESCRIPTIONS = {
    "R2": "Standard V1 R2 40-bit RC4",
    "R3-RC4": "Standard V2 R3 128-bit RC4",
    "R4-RC4": "Standard V4 R4 128-bit RC4",
    "R4-AESV2": "Standard V4 R4 128-bit AES",
    "R4-AESV2-cleartext-metadata": "Standard V4 R4 128-bit AES",
    "R5": "Standard V5 R5 256-bit AES",
    "R6": "Standard V5 R6 256-bit AES",
    "R6-cleartext-metadata": "Standard V5 R6 256-bit AES",
    "mixed": "Standard V4 R4 128-bit AES",
}


def qpdf_encrypt(src, dst, args, object_streams=False):
    cmd = ["qpdf", "--allow-weak-crypto"]
    if object_streams:
        cmd.append("--object-streams=generate")
    cmd += [str(src), "--encrypt", USER, OWNER] + args + ["--", str(dst)]
    subprocess.run(cmd, check=True, capture_output=True)


def make_encrypted_fixtures(folder, source=None):
    """Writes the plain fixture (or `source`) and its encrypted variants into folder;
    returns {name: path}."""
    folder = str(folder)
    src = source or os.path.join(folder, "plain.pdf")
    if source is None:
        with open(src, "wb") as f:
            f.write(plain_pdf())
    out = {}
    for name, args in QPDF_VARIANTS.items():
        out[name] = os.path.join(folder, name + ".pdf")
        qpdf_encrypt(src, out[name], args)
        if name in OBJSTM_VARIANTS:
            out[name + "-objstm"] = os.path.join(folder, name + "-objstm.pdf")
            qpdf_encrypt(src, out[name + "-objstm"], args, object_streams=True)
    out["mixed"] = os.path.join(folder, "mixed.pdf")
    with open(out["mixed"], "wb") as f:
        f.write(mixed_methods_pdf())
    return out


# ---- a hand-made revision 4 handler: streams AESV2, strings Identity ----------------

PADDING = bytes.fromhex("28bf4e5e4e758a4164004e56fffa01082e2e00b6d0683e802f0ca9fe6453697a")


def rc4(key, data):
    s = list(range(256))
    j = 0
    for i in range(256):
        j = (j + s[i] + key[i % len(key)]) % 256
        s[i], s[j] = s[j], s[i]
    i = j = 0
    out = bytearray()
    for b in data:
        i = (i + 1) % 256
        j = (j + s[i]) % 256
        s[i], s[j] = s[j], s[i]
        out.append(b ^ s[(s[i] + s[j]) % 256])
    return bytes(out)


def md5(b):
    return hashlib.md5(b).digest()


def pad(password):
    return (password.encode("latin-1") + PADDING)[:32]


def r4_handler(user, owner, p, first_id):
    """O, U and the 16-byte file key of a revision 4 handler (ISO 32000-1 Algorithms 2, 3, 5)."""
    h = md5(pad(owner))
    for _ in range(50):
        h = md5(h)
    o = pad(user)
    for i in range(20):
        o = rc4(bytes(b ^ i for b in h), o)
    key = md5(pad(user) + o + (p & 0xFFFFFFFF).to_bytes(4, "little") + first_id)
    for _ in range(50):
        key = md5(key)
    u = md5(PADDING + first_id)
    for i in range(20):
        u = rc4(bytes(b ^ i for b in key), u)
    return o, u + bytes(16), key


def aes128_cbc(key, data):
    iv = os.urandom(16)
    r = subprocess.run(["openssl", "enc", "-aes-128-cbc", "-K", key.hex(), "-iv", iv.hex()],
                       input=data, capture_output=True, check=True)
    return iv + r.stdout


def mixed_methods_pdf():
    o, u, key = r4_handler(USER, OWNER, -4, FIRST_ID)
    objects = plain_objects()
    for num, body in objects.items():
        if isinstance(body, tuple):
            obj_key = md5(key + num.to_bytes(3, "little") + b"\0\0" + b"sAlT")[:16]
            objects[num] = (body[0], aes128_cbc(obj_key, body[1]))
    objects[11] = (b"<< /Filter /Standard /V 4 /R 4 /Length 128 /P -4 /StmF /StdCF /StrF /Identity "
                   b"/CF << /StdCF << /AuthEvent /DocOpen /CFM /AESV2 /Length 16 >> >> "
                   b"/O <" + o.hex().encode() + b"> /U <" + u.hex().encode() + b"> >>")
    return assemble(objects, b"/Encrypt 11 0 R ")
