#!/usr/bin/env python3
"""The extractImages job in-process (bench/job_time) against `mutool extract` and
`pdfimages -all` on the image-heavy files of the shared corpus and on made ones (many
small images; a few large photos, as JPEG and as Flate RGB), wall time as ratios from
one run (each command's best of ROUNDS; below 1 means faster); the goal is at least as
fast as mutool extract. Then the JPEG encoder's speed in megapixels per second
(`tarvik-dev jpeg-encode`, start-up taken out) against cjpeg at quality 75, 4:2:0 and
4:4:4; the goal is within 4 times cjpeg's time (its DCT is a plain matrix product).

Builds a release tree in build/release and job_time into build/bench first; needs
mupdf-tools, poppler-utils, libjpeg-turbo-progs and Debian's python3-pil.

    bench/extract_speed.py [--rounds R] [PDF ...]
"""
import argparse
import json
import subprocess
import sys
import tempfile
import time
import zlib
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
CORPUS = ROOT.parent / "shared" / "corpus"
OUT = ROOT / "build" / "bench"
PHOTO_PDF = CORPUS / "debian" / "felsen-wasser-small.pdf"
OPTIONS = json.dumps({"maxImages": 1000000, "maxOccurrences": 1000000, "maxImagePixels": 1000000000,
                      "maxDecodedPixels": 100000000000, "limits": {"maxOutputBytes": 4000000000,
                                                                     "maxOutputChars": 100000000000}})


def build():
    release = ROOT / "build" / "release"
    subprocess.run(["cmake", "-S", ROOT, "-B", release, "-G", "Ninja", "-DCMAKE_BUILD_TYPE=Release"], check=True,
                   stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", release, "--target", "tarvik_engine", "tarvik-dev"], check=True,
                   stdout=subprocess.DEVNULL)
    OUT.mkdir(parents=True, exist_ok=True)
    exe = OUT / "job_time"
    subprocess.run(["g++", "-std=c++20", "-O2", "-I", ROOT / "engine", "-o", exe, ROOT / "bench" / "job_time.cpp",
                    release / "engine" / "libtarvik_engine.a", "-lz"], check=True)
    return exe, release / "tools" / "tarvik-dev"


def best(cmd, rounds, cwd=None):
    t = None
    for _ in range(rounds):
        start = time.perf_counter()
        r = subprocess.run([str(c) for c in cmd], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, cwd=cwd)
        elapsed = time.perf_counter() - start
        if r.returncode != 0:
            return None
        t = elapsed if t is None else min(t, elapsed)
    return t


def pdf_with_images(path, pages):
    """pages: for each page a list of (dictionary text, data) images, each drawn once."""
    objects = [b"<< /Type /Catalog /Pages 2 0 R >>", None]
    kids = []
    body = []
    next_number = 3
    for images in pages:
        page_number = next_number
        next_number += 1
        refs, content = [], b""
        for k, (entries, data) in enumerate(images):
            refs.append((k, next_number + 1 + k))
            content += b"q 20 0 0 20 %d %d cm /I%d Do Q\n" % (20 * (k % 25), 20 * (k // 25), k)
        content_number = next_number
        next_number += 1 + len(images)
        xobjects = b" ".join(b"/I%d %d 0 R" % (k, n) for k, n in refs)
        body.append((page_number, b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /XObject << " +
                     xobjects + b" >> >> /Contents %d 0 R >>" % content_number))
        body.append((content_number, b"<< /Length %d >>\nstream\n" % len(content) + content + b"\nendstream"))
        for (k, n), (entries, data) in zip(refs, images):
            body.append((n, b"<< /Type /XObject /Subtype /Image " + entries + b" /Length %d >>\nstream\n" % len(data) +
                         data + b"\nendstream"))
        kids.append(page_number)
    objects[1] = b"<< /Type /Pages /Kids [" + b" ".join(b"%d 0 R" % k for k in kids) + b"] /Count %d >>" % len(kids)
    numbered = [(1, objects[0]), (2, objects[1])] + sorted(body)
    out = bytearray(b"%PDF-1.7\n")
    offsets = {}
    for n, text in numbered:
        offsets[n] = len(out)
        out += b"%d 0 obj\n" % n + text + b"\nendobj\n"
    xref = len(out)
    size = max(offsets) + 1
    out += b"xref\n0 %d\n0000000000 65535 f \n" % size
    for n in range(1, size):
        out += b"%010d 00000 n \n" % offsets[n] if n in offsets else b"0000000000 65535 f \n"
    out += b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (size, xref)
    path.write_bytes(bytes(out))
    return path


def photo(work):
    from PIL import Image
    import numpy as np
    src = None
    if PHOTO_PDF.exists():
        subprocess.run(["pdfimages", "-j", PHOTO_PDF, work / "photo"], capture_output=True)
        found = sorted(work.glob("photo*.jpg"))
        if found:
            src = np.array(Image.open(found[0]).convert("RGB"))
    if src is None:
        y, x = np.mgrid[0:500, 0:1900]
        rng = np.random.default_rng(1)
        src = np.clip(np.stack([x * 0.13, y * 0.5, (x + y) * 0.07], 2) + rng.normal(0, 20, (500, 1900, 3)), 0,
                      255).astype(np.uint8)
    return src


def made_files(work):
    import numpy as np
    from PIL import Image
    rng = np.random.default_rng(7)
    small = []
    for page in range(40):
        images = []
        for k in range(25):
            a = (rng.integers(0, 64, (32, 32, 3)) + np.uint8(page * 5 + k)).astype(np.uint8)
            images.append((b"/Width 32 /Height 32 /ColorSpace /DeviceRGB /BitsPerComponent 8 /Filter /FlateDecode",
                           zlib.compress(a.tobytes(), 6)))
        small.append(images)
    files = [pdf_with_images(work / "made-1000-small-images.pdf", small)]
    src = photo(work)
    big = np.tile(src, (3000 // src.shape[0] + 1, 4000 // src.shape[1] + 1, 1))[:3000, :4000]
    ppm = work / "big.ppm"
    Image.fromarray(big).save(ppm)
    jpegs = []
    for q in (85, 90, 95):
        jpg = work / f"big{q}.jpg"
        subprocess.run(["cjpeg", "-quality", str(q), "-outfile", jpg, ppm], check=True)
        jpegs.append([(b"/Width 4000 /Height 3000 /ColorSpace /DeviceRGB /BitsPerComponent 8 /Filter /DCTDecode",
                       jpg.read_bytes())])
    files.append(pdf_with_images(work / "made-3-jpeg-photos-12mpx.pdf", jpegs))
    flate = [[(b"/Width 4000 /Height 3000 /ColorSpace /DeviceRGB /BitsPerComponent 8 /Filter /FlateDecode",
               zlib.compress(np.roll(big, 97 * i, axis=1).tobytes(), 6))] for i in range(2)]
    files.append(pdf_with_images(work / "made-2-flate-photos-12mpx.pdf", flate))
    return files, big


def corpus_files():
    """The corpus files with the most image data on their pages."""
    scored = []
    for pdf in sorted(CORPUS.rglob("*.pdf")) if CORPUS.is_dir() else []:
        try:
            r = subprocess.run(["pdfimages", "-list", pdf], capture_output=True, timeout=20)
        except subprocess.TimeoutExpired:
            continue
        pixels = 0
        for line in r.stdout.decode(errors="replace").splitlines()[2:]:
            f = line.split()
            if len(f) > 4 and f[3].isdigit() and f[4].isdigit():
                pixels += int(f[3]) * int(f[4])
        if pixels:
            scored.append((pixels, pdf))
    return [p for _, p in sorted(scored)[-8:]]


def job_time(exe, pdf, rounds):
    out = subprocess.run([exe, "extractImages", pdf, OPTIONS, str(rounds)], capture_output=True, text=True).stdout
    ms, outcome, _ = out.split()
    return float(ms) / 1000, outcome


def encoder(dev, big, rounds, work):
    from PIL import Image
    raw = big.tobytes()
    h, w = big.shape[:2]
    ppm = work / "enc.ppm"
    Image.fromarray(big).save(ppm)
    print(f"\nJPEG encoder on {w}x{h} ({w * h / 1e6:.1f} Mpx), quality 75")
    print(f"{'sampling':10}{'ours Mpx/s':>12}{'cjpeg Mpx/s':>13}{'ours/cjpeg time':>17}")
    tiny = work / "tiny.raw"
    tiny.write_bytes(b"\0" * 3)
    for sub, sample in (("4:2:0", "2x2"), ("4:4:4", "1x1")):
        src = work / "enc.raw"
        src.write_bytes(raw)

        def ours_cmd(path, width, height):
            return ["sh", "-c", f'"{dev}" jpeg-encode {width} {height} 3 75 --subsampling {sub} < "{path}" > /dev/null']
        ours = best(ours_cmd(src, w, h), rounds)
        startup = best(ours_cmd(tiny, 1, 1), rounds)
        theirs = best(["cjpeg", "-quality", "75", "-sample", sample, "-outfile", "/dev/null", ppm], rounds)
        ours -= startup
        print(f"{sub:10}{w * h / ours / 1e6:12.1f}{w * h / theirs / 1e6:13.1f}{ours / theirs:17.2f}")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--rounds", type=int, default=3)
    ap.add_argument("files", nargs="*")
    a = ap.parse_args()
    exe, dev = build()
    with tempfile.TemporaryDirectory() as tmp:
        work = Path(tmp)
        made, big = made_files(work)
        files = [Path(f) for f in a.files] or corpus_files() + made
        print(f"{'file':44}{'ours s':>9}{'mutool s':>10}{'pdfimages s':>13}{'ours/mutool':>13}{'ours/pdfimages':>16}")
        total_ours = total_mutool = 0.0
        for pdf in files:
            ours, outcome = job_time(exe, pdf, a.rounds)
            out = work / "out"
            out.mkdir(exist_ok=True)
            mutool = best(["mutool", "extract", pdf.resolve()], a.rounds, cwd=out)
            pdfimages = best(["pdfimages", "-all", pdf, out / "pi"], a.rounds)
            for f in out.iterdir():
                f.unlink()
            if outcome != "ok" or not mutool or not pdfimages:
                print(f"{pdf.name[:43]:44} ours {outcome}, mutool {mutool}, pdfimages {pdfimages}")
                continue
            total_ours += ours
            total_mutool += mutool
            print(f"{pdf.name[:43]:44}{ours:9.3f}{mutool:10.3f}{pdfimages:13.3f}{ours / mutool:13.2f}"
                  f"{ours / pdfimages:16.2f}")
        if total_mutool:
            print(f"{'all files':44}{total_ours:9.3f}{total_mutool:10.3f}{'':13}{total_ours / total_mutool:13.2f}")
        encoder(dev, big, a.rounds, work)


if __name__ == "__main__":
    main()
