"""Helpers of the image script tests: reading PAM/PNM/PBM samples, PSNR, building PDFs
with one image XObject, running the engine's image drivers. numpy and PIL come from
Debian's Python (python3-numpy, python3-pil); tests re-run themselves under it."""
import os
import subprocess
import sys

DEBIAN_PYTHON = "/usr/bin/python3"


def use_debian_python():
    """Re-runs the calling test under Debian's Python when numpy or PIL is missing here."""
    try:
        import numpy  # noqa: F401
        import PIL  # noqa: F401
        return
    except ImportError:
        pass
    if os.path.realpath(sys.executable) != os.path.realpath(DEBIAN_PYTHON) and os.path.exists(DEBIAN_PYTHON):
        probe = subprocess.run([DEBIAN_PYTHON, "-c", "import numpy, PIL"], capture_output=True)
        if probe.returncode == 0:
            os.execv(DEBIAN_PYTHON, [DEBIAN_PYTHON] + sys.argv)
    print("SKIP: python3-numpy and python3-pil are not installed for Debian's Python")
    sys.exit(77)


def read_netpbm(path):
    """Samples of a P4/P5/P6/P7 file as a (height, width, depth) uint8 array; P4 as 0/1."""
    import numpy as np
    data = open(path, "rb").read()
    if data.startswith(b"P7"):
        end = data.index(b"ENDHDR\n") + 7
        head = dict(line.split(" ", 1) for line in data[:end].decode().split("\n")[1:-2])
        w, h, d = int(head["WIDTH"]), int(head["HEIGHT"]), int(head["DEPTH"])
        return np.frombuffer(data[end:end + w * h * d], np.uint8).reshape(h, w, d)
    magic = data[:2]
    fields, pos = [], 2
    need = 2 if magic == b"P4" else 3
    while len(fields) < need:
        while data[pos:pos + 1].isspace():
            pos += 1
        if data[pos:pos + 1] == b"#":
            while data[pos:pos + 1] not in (b"\n", b""):
                pos += 1
            continue
        start = pos
        while not data[pos:pos + 1].isspace():
            pos += 1
        fields.append(int(data[start:pos]))
    pos += 1
    w, h = fields[0], fields[1]
    if magic == b"P4":
        stride = (w + 7) // 8
        bits = np.unpackbits(np.frombuffer(data[pos:pos + stride * h], np.uint8).reshape(h, stride), axis=1)
        return bits[:, :w].reshape(h, w, 1)
    depth = 3 if magic == b"P6" else 1
    return np.frombuffer(data[pos:pos + w * h * depth], np.uint8).reshape(h, w, depth)


def psnr(a, b):
    import numpy as np
    d = a.astype(np.int64) - b.astype(np.int64)
    mse = float((d * d).mean())
    return float("inf") if mse == 0 else 10 * np.log10(255.0 ** 2 / mse)


def max_diff(a, b):
    import numpy as np
    return int(np.abs(a.astype(np.int64) - b.astype(np.int64)).max())


def image_pdf(path, dict_entries, data):
    """A one-page PDF whose page draws image XObject 4 (dictionary entries as PDF text)."""
    content = b"q 100 0 0 100 0 0 cm /Im0 Do Q"
    objects = [
        b"<< /Type /Catalog /Pages 2 0 R >>",
        b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 100] /Resources << /XObject << /Im0 4 0 R >> >> /Contents 5 0 R >>",
        b"<< /Type /XObject /Subtype /Image " + dict_entries.encode() + b" /Length %d >>\nstream\n" % len(data) + data +
        b"\nendstream",
        b"<< /Length %d >>\nstream\n" % len(content) + content + b"\nendstream",
    ]
    out = bytearray(b"%PDF-1.7\n%\xe2\xe3\xcf\xd3\n")
    offsets = []
    for i, body in enumerate(objects, 1):
        offsets.append(len(out))
        out += b"%d 0 obj\n" % i + body + b"\nendobj\n"
    xref = len(out)
    out += b"xref\n0 %d\n0000000000 65535 f \n" % (len(objects) + 1)
    for off in offsets:
        out += b"%010d 00000 n \n" % off
    out += b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (len(objects) + 1, xref)
    with open(path, "wb") as f:
        f.write(out)
