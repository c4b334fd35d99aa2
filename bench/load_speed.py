#!/usr/bin/env python3
"""Loading speed on large real files: `tarvik-dev info` (the load plus the page walk and
every page's geometry) against `qpdf --show-npages` and `mutool info`, as ratios of wall
time from one run (ours / theirs: below 1 means we are faster), and each program's peak
resident memory in MB.

    bench/load_speed.py [PDF ...]
Without arguments it fetches the big books of Debian's documentation packages into
build/bench/pdfs (apt-get download; nothing is installed) and uses those, plus the
largest files of the shared corpus when it is there. Builds a release tree in
build/release first.
"""
import glob
import os
import subprocess
import sys
import tempfile
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
OUT = ROOT / "build" / "bench" / "pdfs"
BOOKS = {
    "axiom-doc": "bookvol10.5.pdf",
    "texlive-pictures-doc": "pgfmanual.pdf",
    "texlive-latex-base-doc": "source3.pdf",
    "lilypond-doc-pdf": "notation.pdf",
}


def fetch_books():
    OUT.mkdir(parents=True, exist_ok=True)
    found = []
    for package, name in BOOKS.items():
        hits = list(OUT.rglob(name)) or list(OUT.rglob(name + ".gz"))
        if not hits:
            with tempfile.TemporaryDirectory() as tmp:
                r = subprocess.run(["apt-get", "download", package], cwd=tmp, capture_output=True)
                debs = glob.glob(os.path.join(tmp, "*.deb"))
                if r.returncode != 0 or not debs:
                    print(f"skipping {package}: apt-get download failed", file=sys.stderr)
                    continue
                subprocess.run(["dpkg-deb", "-x", debs[0], str(OUT / package)], check=True)
            hits = list(OUT.rglob(name)) or list(OUT.rglob(name + ".gz"))
        for h in hits[:1]:
            if h.suffix == ".gz":
                plain = h.with_suffix("")
                if not plain.exists():
                    subprocess.run(["gunzip", "-kf", str(h)], check=True)
                h = plain
            found.append(h)
    return found


def best_time(cmd, rounds):
    """Best wall time of `rounds` runs and the last run's result; (None, result) once a run
    fails (qpdf's exit status 3 after warnings counts as success)."""
    best, r = None, None
    for _ in range(rounds):
        start = time.perf_counter()
        r = subprocess.run([str(c) for c in cmd], capture_output=True)
        elapsed = time.perf_counter() - start
        if r.returncode not in (0, 3):
            return None, r
        best = elapsed if best is None else min(best, elapsed)
    return best, r


def timed(cmd):
    """Wall time, exit status and peak resident memory (MB) of one run."""
    start = time.perf_counter()
    p = subprocess.Popen(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    _, status, usage = os.wait4(p.pid, 0)
    elapsed = time.perf_counter() - start
    p.returncode = os.waitstatus_to_exitcode(status)
    return elapsed, p.returncode, usage.ru_maxrss / 1024


def main():
    subprocess.run(["cmake", "-S", ROOT, "-B", ROOT / "build" / "release", "-G", "Ninja",
                    "-DCMAKE_BUILD_TYPE=Release"], check=True, capture_output=True)
    subprocess.run(["cmake", "--build", ROOT / "build" / "release", "--target", "tarvik-dev"], check=True,
                   capture_output=True)
    dev = ROOT / "build" / "release" / "tools" / "tarvik-dev"
    files = [Path(a) for a in sys.argv[1:]] or fetch_books()
    corpus = ROOT.parent / "shared" / "corpus"
    if not sys.argv[1:] and corpus.is_dir():
        files += sorted(corpus.rglob("*.pdf"), key=lambda p: p.stat().st_size)[-3:]
    print(f"{'file':28}{'MB':>7}{'ours s':>9}{'qpdf s':>9}{'mutool s':>10}{'/qpdf':>8}{'/mutool':>9}"
          f"{'ours MB':>9}{'qpdf MB':>9}{'mutool MB':>10}")
    for f in files:
        ours, rc, ours_mem = timed([dev, "info", f])
        if rc != 0:
            print(f"{f.name}: our load failed")
            continue
        qpdf, _, qpdf_mem = timed(["qpdf", "--show-npages", f])
        mutool, _, mutool_mem = timed(["mutool", "info", f])
        mb = f.stat().st_size / 1e6
        print(f"{f.name[:27]:28}{mb:7.1f}{ours:9.3f}{qpdf:9.3f}{mutool:10.3f}{ours / qpdf:8.2f}{ours / mutool:9.2f}"
              f"{ours_mem:9.0f}{qpdf_mem:9.0f}{mutool_mem:10.0f}")


if __name__ == "__main__":
    main()
