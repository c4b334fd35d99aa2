#!/usr/bin/env python3
"""compressImages (a release tarvik-job) on the fixtures of tests/codec_images and the
image-heavy corpus files: output size, wall time (best of ROUNDS) and the worst page PSNR
at 72 dpi against the input, beside `qpdf --optimize-images` (compared with the default
preset) and ghostscript's pdfwrite with -dPDFSETTINGS=/ebook (compared with targetDpi
150, its resolution). Goals: output no larger than qpdf's, time no more than
ghostscript's. Needs qpdf, ghostscript, poppler-utils and Debian's python3-numpy and
python3-pil.

    bench/compress_images.py [--rounds R] [PDF ...]
"""
import argparse
import os
import subprocess
import sys
import tempfile
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
CORPUS = ROOT.parent / "shared" / "corpus"
sys.path.insert(0, str(ROOT / "tests" / "codec_images"))
sys.path.insert(0, str(ROOT / "tests" / "images"))
import imagetools as it  # noqa: E402

it.use_debian_python()
import compress_fixtures  # noqa: E402

CORPUS_FILES = ["debian/felsen-wasser-small.pdf", "py-pdf/018-base64-image__base64image.pdf",
                "debian/alpha-persian-l.userguide.pdf", "debian/microtype-code.pdf"]


def build():
    release = ROOT / "build" / "release"
    subprocess.run(["cmake", "-S", ROOT, "-B", release, "-G", "Ninja", "-DCMAKE_BUILD_TYPE=Release"], check=True,
                   stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", release, "--target", "tarvik-job"], check=True, stdout=subprocess.DEVNULL)
    return release / "tools" / "tarvik-job" / "tarvik-job"


def timed(cmd, rounds):
    best = None
    for _ in range(rounds):
        start = time.perf_counter()
        r = subprocess.run([str(c) for c in cmd], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        elapsed = time.perf_counter() - start
        if r.returncode != 0:
            return None
        best = elapsed if best is None else min(best, elapsed)
    return best


def worst_psnr(a, b, tmp):
    pa, pb = Path(tempfile.mkdtemp(dir=tmp)), Path(tempfile.mkdtemp(dir=tmp))
    subprocess.run(["pdftoppm", "-r", "72", a, pa / "p"], capture_output=True)
    subprocess.run(["pdftoppm", "-r", "72", b, pb / "p"], capture_output=True)
    worst = float("inf")
    for name in sorted(os.listdir(pa)):
        if not (pb / name).exists():
            return 0.0
        x, y = it.read_netpbm(pa / name), it.read_netpbm(pb / name)
        worst = min(worst, it.psnr(x, y) if x.shape == y.shape else 0.0)
    return worst


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--rounds", type=int, default=3)
    ap.add_argument("pdfs", nargs="*")
    args = ap.parse_args()
    job = build()
    tmp = Path(tempfile.mkdtemp(prefix="compress-bench-"))
    inputs = [Path(p) for p in args.pdfs]
    if not inputs:
        fixtures = compress_fixtures.make_fixtures(str(tmp / "fixtures"))
        inputs = [Path(fixtures[n]) for n in ("photo-rgb", "photo-gray", "drawn-small", "masks", "cmyk-inverted")]
        inputs += [CORPUS / f for f in CORPUS_FILES if (CORPUS / f).exists()]
    print(f"{'file':42} {'input':>9} | {'ours':>9} {'qpdf':>9} {'s ours':>7} {'s qpdf':>7} {'dB':>5} {'dB':>5} | "
          f"{'150dpi':>9} {'gs':>9} {'s ours':>7} {'s gs':>7} {'dB':>5} {'dB':>5}")
    for pdf in inputs:
        outs = {k: tmp / f"{pdf.stem}.{k}.pdf" for k in ("ours", "qpdf", "dpi", "gs")}
        t_ours = timed([job, "compressImages", pdf, "{}", "-o", outs["ours"]], args.rounds)
        t_qpdf = timed(["qpdf", "--optimize-images", pdf, outs["qpdf"]], args.rounds)
        t_dpi = timed([job, "compressImages", pdf, '{"targetDpi":150}', "-o", outs["dpi"]], args.rounds)
        t_gs = timed(["gs", "-q", "-dNOPAUSE", "-dBATCH", "-dSAFER", "-sDEVICE=pdfwrite", "-dPDFSETTINGS=/ebook",
                      f"-sOutputFile={outs['gs']}", pdf], args.rounds)

        def size(k):
            return outs[k].stat().st_size if outs[k].exists() else 0

        def db(k):
            return worst_psnr(pdf, outs[k], tmp) if outs[k].exists() else 0.0

        def s(v):
            return f"{v:7.2f}" if v is not None else "   fail"

        print(f"{pdf.name[:42]:42} {pdf.stat().st_size:9} | {size('ours'):9} {size('qpdf'):9} {s(t_ours)} "
              f"{s(t_qpdf)} {db('ours'):5.1f} {db('qpdf'):5.1f} | {size('dpi'):9} {size('gs'):9} {s(t_dpi)} "
              f"{s(t_gs)} {db('dpi'):5.1f} {db('gs'):5.1f}")


if __name__ == "__main__":
    main()
