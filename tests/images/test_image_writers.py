"""The PNG writer and the JPEG encoder against outside tools. PNG: every file passes
pngcheck (but the height-0 one, which PNG forbids), PIL reads back the pixels (short input padded with zeros), and the IDAT payload
is zlib.compress(raw, 6) byte for byte. JPEG: every file decodes with djpeg; the
quantisation tables are cjpeg's (-quality Q -baseline) for Q 1, 20, 50, 75, 90 and 100,
the Huffman tables those cjpeg writes without optimisation (the typical tables); the
subsampling rule and the JFIF density; entropy data never holds 0xFF without 0x00; on
photo-like pictures at quality 75, 4:2:0, the file is within 10% of cjpeg's
(-quality 75 -sample 2x2) and at least 30 dB from the source."""
import os
import random
import struct
import sys
import zlib

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "support"))
import tarvik_test as t  # noqa: E402
import imagetools as it  # noqa: E402

it.use_debian_python()
import numpy as np  # noqa: E402
from PIL import Image  # noqa: E402

PHOTO_PDF = t.CORPUS / "debian" / "felsen-wasser-small.pdf"


def dev(args, data):
    return t.run([t.tool("tarvik-dev"), *map(str, args)], input=data, timeout=300)


def png_chunks(data):
    assert data[:8] == b"\x89PNG\r\n\x1a\n"
    at, out = 8, []
    while at < len(data):
        (n,) = struct.unpack(">I", data[at:at + 4])
        out.append((data[at + 4:at + 8], data[at + 8:at + 8 + n]))
        at += 12 + n
    return out


def jpeg_segments(data):
    """(marker, body) up to SOS, then the entropy data."""
    at, out = 2, []
    while True:
        marker = data[at + 1]
        (n,) = struct.unpack(">H", data[at + 2:at + 4])
        out.append((marker, data[at + 4:at + 2 + n]))
        at += 2 + n
        if marker == 0xDA:
            return out, data[at:-2]


def quant_tables(data):
    tables = {}
    for marker, body in jpeg_segments(data)[0]:
        if marker != 0xDB:
            continue
        at = 0
        while at < len(body):
            precision, ident = body[at] >> 4, body[at] & 15
            size = 128 if precision else 64
            tables[ident] = bytes(body[at + 1:at + 1 + size])
            at += 1 + size
    return tables


def huffman_tables(data):
    tables = {}
    for marker, body in jpeg_segments(data)[0]:
        if marker != 0xC4:
            continue
        at = 0
        while at < len(body):
            ident = body[at]
            counts = body[at + 1:at + 17]
            n = sum(counts)
            tables[ident] = (bytes(counts), bytes(body[at + 17:at + 17 + n]))
            at += 17 + n
    return tables


def photo_like(w, h, seed):
    y, x = np.mgrid[0:h, 0:w]
    rng = np.random.default_rng(seed)
    img = np.stack([120 + 80 * np.sin(x / 37.0) * np.cos(y / 29.0), 90 + 0.3 * y + 30 * np.cos(x / 13.0),
                    60 + 0.2 * (x + y) + 20 * np.sin((x - y) / 7.0)], axis=2)
    return np.clip(img + rng.normal(0, 6, img.shape), 0, 255).astype(np.uint8)


def corpus_photo(work):
    if not PHOTO_PDF.exists():
        return None
    if t.run(["pdfimages", "-j", "-f", "1", "-l", "1", PHOTO_PDF, work / "corpus"]).returncode != 0:
        return None
    jpg = work / "corpus-000.jpg"
    return np.asarray(Image.open(jpg).convert("RGB")) if jpg.exists() else None


def check_png(f, work):
    rng = random.Random(5)
    cases = [(1, 1, 3), (1, 1, 4), (17, 5, 3), (300, 200, 4), (1000, 3, 3), (3, 0, 3), (64, 64, 4)]
    for w, h, c in cases:
        pixels = bytes(rng.randrange(256) for _ in range(w * h * c))
        if w == 64:
            pixels = pixels[: len(pixels) // 3]  # short: padded with zeros
        r = dev(["png", w, h, c], pixels)
        label = f"png {w}x{h}x{c}"
        if r.returncode != 0:
            f.add(f"{label}: exit {r.returncode} {r.stderr.decode()}")
            continue
        path = work / f"p{w}x{h}x{c}.png"
        path.write_bytes(r.stdout)
        # A height of 0 is laid out like any other file, but PNG forbids empty images, so
        # pngcheck refuses it (the image jobs never write one).
        if h and t.run(["pngcheck", path]).returncode != 0:
            f.add(f"{label}: pngcheck refuses it")
        full = pixels + bytes(w * h * c - len(pixels))
        raw = b"".join(b"\0" + full[y * w * c:(y + 1) * w * c] for y in range(h))
        idat = b"".join(d for kind, d in png_chunks(r.stdout) if kind == b"IDAT")
        f.check(idat == zlib.compress(raw, 6), f"{label}: IDAT differs from zlib.compress(raw, 6)")
        if h:
            img = np.asarray(Image.open(path))
            f.check(img.shape == (h, w, c) and img.tobytes() == full, f"{label}: PIL reads other pixels")


def encode(args, data):
    return dev(["jpeg-encode", *args], data)


def check_jpeg_tables(f, work):
    img = photo_like(48, 40, 1)
    ppm = work / "q.ppm"
    Image.fromarray(img).save(ppm)
    for q in (1, 20, 50, 75, 90, 100):
        ours = encode([48, 40, 3, q], img.tobytes())
        theirs = t.run(["cjpeg", "-quality", q, "-baseline", ppm])
        if ours.returncode != 0 or theirs.returncode != 0:
            f.add(f"quality {q}: ours exit {ours.returncode}, cjpeg exit {theirs.returncode}")
            continue
        f.check(quant_tables(ours.stdout) == quant_tables(theirs.stdout), f"quality {q}: quantisation tables differ")
        f.check(huffman_tables(ours.stdout) == huffman_tables(theirs.stdout), f"quality {q}: Huffman tables differ")
        path = work / f"q{q}.jpg"
        path.write_bytes(ours.stdout)
        f.check(t.run(["djpeg", "-outfile", work / "q.out", path]).returncode == 0, f"quality {q}: djpeg refuses it")


def check_jpeg_layouts(f, work):
    rng = np.random.default_rng(3)
    noise = rng.integers(0, 256, (33, 70, 3), dtype=np.uint8)
    # (args, samples, expected sampling of component 1, expected units and density)
    cases = [
        ([70, 33, 3, 89], 3, 0x22, (0, 1)),
        ([70, 33, 3, 90], 3, 0x11, (0, 1)),
        ([70, 33, 3, 20, "--subsampling", "4:4:4"], 3, 0x11, (0, 1)),
        ([70, 33, 3, 150], 3, 0x11, (0, 1)),
        ([70, 33, 3, 0, "--subsampling", "4:2:0"], 3, 0x22, (0, 1)),
        ([70, 33, 1, 75, "--dpi", "300.4"], 1, 0x11, (1, 300)),
        ([70, 33, 1, 75, "--dpi", "0.2"], 1, 0x11, (1, 1)),
        ([70, 33, 1, 75, "--dpi", "100000"], 1, 0x11, (1, 65535)),
        ([70, 33, 1, 75, "--dpi", "-5"], 1, 0x11, (0, 1)),
        ([70, 33, 1, 75, "--dpi", "nan"], 1, 0x11, (0, 1)),
        ([1, 1, 3, 75, "--subsampling", "4:2:0"], 3, 0x22, (0, 1)),
        ([1, 1, 1, 75], 1, 0x11, (0, 1)),
    ]
    for i, (args, samples, sampling, (units, density)) in enumerate(cases):
        w, h = args[0], args[1]
        data = noise[:h, :w, :samples].tobytes() if samples == 3 else noise[:h, :w, 0].tobytes()
        r = encode(args, data)
        label = "jpeg-encode " + " ".join(map(str, args))
        if r.returncode != 0:
            f.add(f"{label}: exit {r.returncode} {r.stderr.decode()}")
            continue
        segments, scan = jpeg_segments(r.stdout)
        sof = dict(segments)[0xC0]
        app0 = dict(segments)[0xE0]
        f.check(sof[7] == sampling, f"{label}: sampling {sof[7]:#x}")
        f.check((app0[7], struct.unpack(">H", app0[8:10])[0], struct.unpack(">H", app0[10:12])[0]) ==
                (units, density, density), f"{label}: density {app0[7:12].hex()}")
        stuffed = all(scan[k + 1] == 0 for k in range(len(scan) - 1) if scan[k] == 0xFF) and scan[-1:] != b"\xff"
        f.check(stuffed, f"{label}: 0xFF without 0x00 in the entropy data")
        path = work / f"l{i}.jpg"
        path.write_bytes(r.stdout)
        out = work / f"l{i}.pnm"
        if t.run(["djpeg", "-pnm", "-outfile", out, path]).returncode != 0:
            f.add(f"{label}: djpeg refuses it")
            continue
        back = it.read_netpbm(out)
        f.check(back.shape == (h, w, samples), f"{label}: djpeg reads {back.shape}")
    # Refusals: the error text, exit 1, nothing written.
    for args, data, message in [([0, 5, 1, 75], b"\0" * 5, "Invalid JPEG dimensions: 0x5"),
                                ([65536, 1, 1, 75], b"\0" * 65536, "Invalid JPEG dimensions: 65536x1"),
                                ([4, 4, 3, 75], b"\0" * 47, "Insufficient pixel data for JPEG encoding.")]:
        r = encode(args, data)
        f.check(r.returncode == 1 and r.stderr.decode().strip() == message and not r.stdout,
                f"jpeg-encode {args}: exit {r.returncode} {r.stderr.decode().strip()!r}")


def check_photos(f, work):
    pictures = [("made-up 1", photo_like(640, 480, 7)), ("made-up 2", photo_like(1001, 333, 8))]
    corpus = corpus_photo(work)
    if corpus is not None:
        pictures.append((PHOTO_PDF.name, corpus))
    else:
        print("NOTE: the corpus photo is absent; made-up pictures only")
    for label, img in pictures:
        h, w = img.shape[:2]
        ppm = work / "photo.ppm"
        Image.fromarray(img).save(ppm)
        ours = encode([w, h, 3, 75, "--subsampling", "4:2:0"], img.tobytes())
        theirs = t.run(["cjpeg", "-quality", 75, "-sample", "2x2", ppm])
        if ours.returncode != 0 or theirs.returncode != 0:
            f.add(f"{label}: ours exit {ours.returncode}, cjpeg exit {theirs.returncode}")
            continue
        path = work / "photo.jpg"
        path.write_bytes(ours.stdout)
        out = work / "photo.out.ppm"
        if t.run(["djpeg", "-pnm", "-outfile", out, path]).returncode != 0:
            f.add(f"{label}: djpeg refuses it")
            continue
        p = it.psnr(it.read_netpbm(out), img)
        ratio = len(ours.stdout) / len(theirs.stdout)
        print(f"{label}: {w}x{h}, {len(ours.stdout)} bytes ({ratio:.3f} of cjpeg's), PSNR {p:.2f} dB")
        f.check(abs(ratio - 1) <= 0.10, f"{label}: {len(ours.stdout)} bytes against cjpeg's {len(theirs.stdout)}")
        f.check(p >= 30, f"{label}: PSNR {p:.2f} dB")


def main():
    t.need("pngcheck", "djpeg", "cjpeg")
    f = t.Failures()
    work = t.scratch()
    check_png(f, work)
    check_jpeg_tables(f, work)
    check_jpeg_layouts(f, work)
    check_photos(f, work)
    f.finish(4)


if __name__ == "__main__":
    main()
