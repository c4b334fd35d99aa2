#!/usr/bin/env python3
"""JPEG decoding speed in megapixels per second: the engine's decoder (`tarvik-dev jpeg
--repeat N`: decoded N times in one process, sampled at the frame size, no output)
against `djpeg -dct int` writing to /dev/null (libjpeg-turbo, with SIMD), on cjpeg-made
24-megapixel baseline and progressive pictures and on the JPEGs of the shared corpus;
the goal is at least a third of djpeg's speed. Beside it a CCITT Group 4 page
(600 dpi, 5100 x 6600) through the image decoder (`tarvik-dev image --repeat N`) against
libtiff's decoder (`tiffcp -c none`). Figures are from one run: each program's best of a
few. Builds a release tree in build/release first; needs libjpeg-turbo-progs, libtiff-tools,
poppler-utils and Debian's python3-pil.

    bench/jpeg_speed.py [JPEG ...]
"""
import os
import subprocess
import sys
import tempfile
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
CORPUS = ROOT.parent / "shared" / "corpus"
PHOTO_PDF = CORPUS / "debian" / "felsen-wasser-small.pdf"
TEXT_PDF = CORPUS / "py-pdf" / "001-trivial__minimal-document.pdf"
ROUNDS = 3
sys.path.insert(0, str(ROOT / "tests" / "images"))


def best(cmd, rounds=ROUNDS):
    t = None
    for _ in range(rounds):
        start = time.perf_counter()
        r = subprocess.run([str(c) for c in cmd], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        elapsed = time.perf_counter() - start
        if r.returncode != 0:
            return None
        t = elapsed if t is None else min(t, elapsed)
    return t


def size_of(dev, jpeg):
    r = subprocess.run([str(dev), "jpeg", str(jpeg)], capture_output=True, text=True)
    if r.returncode != 0:
        return None
    import json
    j = json.loads(r.stdout)
    return j["width"] * j["height"]


def pictures(work):
    """24-megapixel baseline and progressive pictures: the corpus photo tiled, else a
    made-up one."""
    from PIL import Image
    import numpy as np
    src = None
    if PHOTO_PDF.exists():
        subprocess.run(["pdfimages", "-j", str(PHOTO_PDF), str(work / "photo")], check=False)
        found = sorted(work.glob("photo*.jpg"))
        if found:
            src = np.array(Image.open(found[0]).convert("RGB"))
    if src is None:
        y, x = np.mgrid[0:500, 0:1900]
        rng = np.random.default_rng(1)
        src = np.clip(np.stack([x * 0.13, y * 0.5, (x + y) * 0.07], 2) + rng.normal(0, 20, (500, 1900, 3)), 0,
                      255).astype(np.uint8)
    reps = (4000 // src.shape[0] + 1, 6000 // src.shape[1] + 1, 1)
    big = np.tile(src, reps)[:4000, :6000]
    ppm = work / "picture.ppm"
    Image.fromarray(big).save(ppm)
    out = []
    for name, opts in (("baseline", []), ("progressive", ["-progressive"])):
        jpeg = work / f"{name}-24mp.jpg"
        subprocess.run(["cjpeg", "-quality", "90", *opts, "-outfile", str(jpeg), str(ppm)], check=True)
        out.append(jpeg)
    return out


def corpus_jpegs(work):
    found = []
    if not CORPUS.is_dir():
        return found
    for i, pdf in enumerate(sorted(CORPUS.rglob("*.pdf"))):
        try:
            listing = subprocess.run(["pdfimages", "-list", str(pdf)], capture_output=True, timeout=20).stdout
        except subprocess.TimeoutExpired:
            continue
        if b" jpeg " not in listing:
            continue
        d = work / "corpus" / str(i)
        d.mkdir(parents=True)
        subprocess.run(["pdfimages", "-j", str(pdf), str(d / "img")], capture_output=True, timeout=120)
        found += sorted(d.glob("*.jpg"))
    return found


def g4_page(work, dev):
    """A 600 dpi text page as Group 4 data: ours and libtiff's decode speed."""
    import imagetools as it
    import numpy as np
    from PIL import Image
    if not TEXT_PDF.exists():
        return None
    subprocess.run(["pdftoppm", "-mono", "-r", "600", "-f", "1", "-l", "1", "-singlefile", str(TEXT_PDF),
                    str(work / "page")], check=True)
    black = it.read_netpbm(work / "page.pbm")[:, :, 0] == 1
    h, w = black.shape
    Image.fromarray(~black).convert("1").save(work / "page.tif")
    subprocess.run(["tiffcp", "-c", "g4", "-r", str(h), str(work / "page.tif"), str(work / "g4.tif")], check=True)
    import test_fax_tools as tf
    strip, photometric, _ = tf.tiff_strip(work / "g4.tif")
    pdf = work / "g4.pdf"
    it.image_pdf(pdf, f"/Width {w} /Height {h} /BitsPerComponent 1 /ColorSpace /DeviceGray /Filter /CCITTFaxDecode "
                      f"/DecodeParms << /K -1 /Columns {w} /Rows {h} /BlackIs1 {str(photometric == 1).lower()} >>", strip)
    n = 10
    ours = best([dev, "image", pdf, "4", "--max-pixels", "100000000", "--repeat", n])
    one = best([dev, "image", pdf, "4", "--max-pixels", "100000000"])
    libtiff = best(["tiffcp", "-c", "none", work / "g4.tif", work / "plain.tif"])
    if not ours or not libtiff:
        return None
    per = (ours - one) / (n - 1) if ours > one else ours / n
    return w * h, per, libtiff, len(strip)


def main():
    subprocess.run(["cmake", "-S", ROOT, "-B", ROOT / "build" / "release", "-G", "Ninja",
                    "-DCMAKE_BUILD_TYPE=Release"], check=True, capture_output=True)
    subprocess.run(["cmake", "--build", ROOT / "build" / "release", "--target", "tarvik-dev"], check=True,
                   capture_output=True)
    dev = ROOT / "build" / "release" / "tools" / "tarvik-dev"
    with tempfile.TemporaryDirectory() as tmp:
        work = Path(tmp)
        files = [Path(a) for a in sys.argv[1:]] or pictures(work)
        rows = [(f.name, f) for f in files]
        corpus = [] if sys.argv[1:] else corpus_jpegs(work)
        print(f"{'picture':30}{'Mpx':>7}{'ours Mpx/s':>12}{'djpeg Mpx/s':>13}{'ours/djpeg':>12}")

        def measure(f, repeat):
            px = size_of(dev, f)
            if not px:
                return None
            ours = best([dev, "jpeg", f, "--repeat", repeat])
            one = best([dev, "jpeg", f])
            theirs = best(["djpeg", "-dct", "int", "-outfile", "/dev/null", f])
            if ours is None or theirs is None:
                return None
            # The repeats share one start-up and file read: take them out.
            per = (ours - one) / (repeat - 1) if ours > one else ours / repeat
            return px, per, theirs

        for name, f in rows:
            m = measure(f, 5)
            if m:
                px, ours, theirs = m
                print(f"{name[:29]:30}{px / 1e6:7.1f}{px / ours / 1e6:12.1f}{px / theirs / 1e6:13.1f}"
                      f"{theirs / ours:12.2f}")
        if corpus:
            total_px = total_ours = total_theirs = 0
            for f in corpus:
                m = measure(f, 5)
                if m:
                    total_px += m[0]
                    total_ours += m[1]
                    total_theirs += m[2]
            if total_px:
                print(f"{'corpus JPEGs (%d)' % len(corpus):30}{total_px / 1e6:7.1f}{total_px / total_ours / 1e6:12.1f}"
                      f"{total_px / total_theirs / 1e6:13.1f}{total_theirs / total_ours:12.2f}")
        g4 = g4_page(work, dev)
        if g4:
            px, ours, libtiff, size = g4
            print(f"\nCCITT G4 page {px / 1e6:.1f} Mpx ({size} bytes): ours {px / ours / 1e6:.1f} Mpx/s, "
                  f"libtiff (tiffcp, with its file writing) {px / libtiff / 1e6:.1f} Mpx/s")


if __name__ == "__main__":
    main()
