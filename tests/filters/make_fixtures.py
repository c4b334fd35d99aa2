"""Writes fixtures/filters.pdf: one stream per filter case the real-world corpus has
little of (LZW with either EarlyChange, run length, the ASCII filters, every PNG row type,
TIFF predictors, chains, abbreviated names, parameters by reference). The encoded data
comes from Ghostscript's own encoders, so the decoders are checked against an independent
implementation; a few streams are written by hand for edge cases. Run it by hand after a
change (needs gs); the result is committed.

    python3 tests/filters/make_fixtures.py
"""
import subprocess
import tempfile
from pathlib import Path

HERE = Path(__file__).resolve().parent
OUT = HERE / "fixtures" / "filters.pdf"


def lcg(seed):
    x = seed
    while True:
        x = (x * 1103515245 + 12345) & 0x7FFFFFFF
        yield x >> 16


def sample_text():
    words = "stream filter table code width early change predictor row colour sample".split()
    g = lcg(3)
    lines = []
    for i in range(260):
        picked = " ".join(words[next(g) % len(words)] for _ in range(6))
        lines.append(f"Line {i:04d}: {picked}.")
    return ("\n".join(lines) + "\n").encode()


def rgb_pixels(columns, rows):
    g = lcg(5)
    out = bytearray()
    for y in range(rows):
        for x in range(columns):
            out += bytes([(x * 13 + y * 3) & 255, (y * 7) & 255, (x * y + next(g) % 5) & 255])
    return bytes(out)


def noise(n, seed):
    g = lcg(seed)
    return bytes(next(g) & 255 for _ in range(n))


def runs():
    return b"A" * 200 + b"BCDEFG" + b"\0" * 300 + noise(50, 9) + b"Z" * 129 + b"end"


def gs_encode(data, *chain):
    """Encodes with Ghostscript's filters: each item of `chain` is PostScript that turns
    the file or filter on the stack into a writable filter; the data is written to the
    last one, so it passes through the chain from the last item to the first."""
    with tempfile.TemporaryDirectory() as tmp:
        src, dst = Path(tmp) / "in.bin", Path(tmp) / "out.bin"
        src.write_bytes(data)
        build = " ".join(f"{step} dup /f{i} exch def" for i, step in enumerate(chain))
        # Each filter is closed in turn: closing one does not close the one below it.
        close = " ".join(f"f{i} closefile" for i in reversed(range(len(chain))))
        program = (
            f"/o ({dst}) (w) file def /i ({src}) (r) file def "
            f"o {build} /f exch def /buf 4096 string def "
            "{ i buf readstring exch f exch writestring not {exit} if } loop "
            f"{close} o closefile i closefile"
        )
        subprocess.run(
            ["gs", "-q", "-dNOSAFER", "-dBATCH", "-dNOPAUSE", "-dNODISPLAY", "-c", program],
            check=True,
        )
        return dst.read_bytes()


def flate(data, params=""):
    return gs_encode(data, f"<< {params} >> /FlateEncode filter")


def main():
    text = sample_text()
    pix = rgb_pixels(17, 40)
    gray16 = noise(10 * 2 * 20, 11)
    gray4 = noise(17 * 12, 13)
    zeros_and_text = b"\0" * 40 + text[:101] + b"\0" * 8

    # (dictionary entries after /Length, data); "{LEN}" marks an indirect Length.
    streams = []

    def add(entries, data):
        streams.append((entries, data))

    add("/Filter /LZWDecode", gs_encode(text, "<< >> /LZWEncode filter"))
    add("/Filter /LZWDecode /DecodeParms << /EarlyChange 0 >>",
        gs_encode(text, "<< /EarlyChange 0 >> /LZWEncode filter"))
    add("/Filter /LZWDecode /DecodeParms << /Predictor 12 /Colors 3 /Columns 17 >>",
        gs_encode(pix, "<< /Predictor 12 /Colors 3 /Columns 17 >> /LZWEncode filter"))
    for predictor in range(10, 16):
        add(f"/Filter /FlateDecode /DecodeParms << /Predictor {predictor} /Colors 3 /Columns 17 >>",
            flate(pix, f"/Predictor {predictor} /Colors 3 /Columns 17"))
    add("/Filter /FlateDecode /DecodeParms << /Predictor 2 /Colors 3 /BitsPerComponent 8 /Columns 17 >>",
        flate(pix, "/Predictor 2 /Colors 3 /BitsPerComponent 8 /Columns 17"))
    add("/Filter /FlateDecode /DecodeParms << /Predictor 15 /BitsPerComponent 16 /Columns 10 >>",
        flate(gray16, "/Predictor 15 /BitsPerComponent 16 /Columns 10"))
    add("/Filter /FlateDecode /DecodeParms << /Predictor 14 /BitsPerComponent 4 /Columns 33 >>",
        flate(gray4, "/Predictor 14 /BitsPerComponent 4 /Columns 33"))
    add("/Filter /RunLengthDecode", gs_encode(runs(), "0 /RunLengthEncode filter"))
    add("/Filter /ASCII85Decode", gs_encode(zeros_and_text + noise(333, 17), "/ASCII85Encode filter"))
    add("/Filter /ASCIIHexDecode", gs_encode(noise(301, 19), "/ASCIIHexEncode filter"))
    add("/Filter [/ASCII85Decode /FlateDecode]", gs_encode(text, "/ASCII85Encode filter", "<< >> /FlateEncode filter"))
    add("/Filter [/ASCIIHexDecode /LZWDecode] /DecodeParms [null << /EarlyChange 0 >>]",
        gs_encode(text, "/ASCIIHexEncode filter", "<< /EarlyChange 0 >> /LZWEncode filter"))
    add("/Filter [/FlateDecode /RunLengthDecode]", gs_encode(runs(), "<< >> /FlateEncode filter", "0 /RunLengthEncode filter"))
    add("/Filter [/A85 /Fl] /DecodeParms [null << /Predictor 11 /Colors 3 /Columns 17 >>]",
        gs_encode(pix, "/ASCII85Encode filter", "<< /Predictor 11 /Colors 3 /Columns 17 >> /FlateEncode filter"))
    add("/Filter /AHx", b"48 65 6c 6C\n6f 2\n>")
    add("/Filter /RL", b"\x04Hello\xfd!\x80")
    add("/Filter /LZW", gs_encode(text[:700], "<< >> /LZWEncode filter"))
    add("/Filter {FILTERS} /DecodeParms [{PARMS}]", flate(pix, "/Predictor 13 /Colors 3 /Columns 17"))
    add("/Filter /FlateDecode {LEN}", flate(text) + b"\r\n")
    add("", b"no filter at all\n")
    add("/Filter /FlateDecode", b"")

    content = b"q 0.2 0.4 0.8 rg 72 72 200 100 re f Q\nBT /F1 12 Tf 72 200 Td (Filter fixtures) Tj ET\n"
    objects = {
        1: b"<< /Type /Catalog /Pages 2 0 R /TarvikFixtureStreams STREAMS >>",
        2: b"<< /Type /Pages /Kids [3 0 R] /Count 1 /MediaBox [0 0 612 792] >>",
        3: b"<< /Type /Page /Parent 2 0 R /Contents 4 0 R "
           b"/Resources << /Font << /F1 << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> >> >> >>",
    }
    packed = flate(content)
    objects[4] = b"<< /Length %d /Filter /FlateDecode >>\nstream\n" % len(packed) + packed + b"\nendstream"
    first = 5
    aux = first + len(streams)  # helper objects after the streams
    filters_obj, parms_obj, length_obj = aux, aux + 1, aux + 2
    refs = []
    for i, (entries, data) in enumerate(streams):
        num = first + i
        refs.append(f"{num} 0 R")
        entries = entries.replace("{FILTERS}", f"{filters_obj} 0 R").replace("{PARMS}", f"{parms_obj} 0 R")
        if "{LEN}" in entries:
            entries = entries.replace("{LEN}", "")
            length = f"{length_obj} 0 R"
            objects[length_obj] = str(len(data)).encode()
        else:
            length = str(len(data))
        objects[num] = (f"<< /Length {length} {entries} >>\nstream\n".encode() + data + b"\nendstream")
    objects[filters_obj] = b"[/FlateDecode]"
    objects[parms_obj] = b"<< /Predictor 13 /Colors 3 /Columns 17 >>"
    objects[1] = objects[1].replace(b"STREAMS", ("[" + " ".join(refs) + "]").encode())

    out = bytearray(b"%PDF-1.4\n%\xe2\xe3\xcf\xd3\n")
    offsets = {}
    for num in sorted(objects):
        offsets[num] = len(out)
        out += b"%d 0 obj\n" % num + objects[num] + b"\nendobj\n"
    xref = len(out)
    size = max(objects) + 1
    out += b"xref\n0 %d\n0000000000 65535 f \n" % size
    for num in range(1, size):
        out += b"%010d 00000 n \n" % offsets[num]
    out += b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (size, xref)
    OUT.parent.mkdir(exist_ok=True)
    OUT.write_bytes(bytes(out))
    print(f"wrote {OUT} ({len(out)} bytes, {len(streams) + 1} streams)")


if __name__ == "__main__":
    main()
