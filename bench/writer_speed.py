#!/usr/bin/env python3
"""Load + write of large PDFs: `tarvik-dev write IN OUT` against `qpdf IN OUT` and
`mutool clean IN OUT`, as ratios of wall time (theirs / ours: 2.0 means we are twice as
fast). Each command runs ROUNDS times (default 3), interleaved; the best time counts.

    bench/writer_speed.py [--files N] [--rounds R] [--debian]

Inputs: the N largest PDFs of the shared corpus (default 6); --debian adds the big books
of two Debian documentation packages (fetched once with apt-get download into
build/bench/debian). Builds tarvik-dev in Release mode into build/bench/release.
Our writes use the compress job's settings (garbage collection, stream compression) and
the repair job's (renumbering, unchanged objects copied)."""
import argparse
import shutil
import subprocess
import sys
import tempfile
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
OUT = ROOT / "build" / "bench"
CORPUS = ROOT.parent / "shared" / "corpus"
DEBIAN = [("texlive-pictures-doc", "pgfmanual.pdf"), ("lilypond-doc-pdf", "notation.pdf")]


def build():
    build_dir = OUT / "release"
    subprocess.run(["cmake", "-S", ROOT, "-B", build_dir, "-G", "Ninja", "-DCMAKE_BUILD_TYPE=Release"],
                   check=True, capture_output=True)
    subprocess.run(["cmake", "--build", build_dir, "--target", "tarvik-dev"], check=True, capture_output=True)
    return build_dir / "tools" / "tarvik-dev"


def debian_files():
    folder = OUT / "debian"
    folder.mkdir(parents=True, exist_ok=True)
    found = []
    for package, name in DEBIAN:
        hits = list(folder.rglob(name))
        if not hits:
            subprocess.run(["apt-get", "download", package], cwd=folder, check=True, capture_output=True)
            deb = sorted(folder.glob(f"{package}_*.deb"))[-1]
            subprocess.run(["dpkg-deb", "-x", deb, folder / package], check=True)
            hits = list(folder.rglob(name)) + list(folder.rglob(name + ".gz"))
            for h in hits:
                if h.suffix == ".gz":
                    subprocess.run(["gunzip", "-kf", h], check=True)
            hits = list(folder.rglob(name))
        found += hits[:1]
    return found


def timed(cmd):
    start = time.perf_counter()
    r = subprocess.run([str(c) for c in cmd], capture_output=True)
    elapsed = time.perf_counter() - start
    return elapsed if r.returncode in (0, 3) else None


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--files", type=int, default=6)
    ap.add_argument("--rounds", type=int, default=3)
    ap.add_argument("--debian", action="store_true")
    a = ap.parse_args()
    for tool in ("qpdf", "mutool"):
        if shutil.which(tool) is None:
            sys.exit(f"{tool} is not installed")
    dev = build()
    files = sorted((p for p in CORPUS.rglob("*.pdf") if p.is_file()), key=lambda p: p.stat().st_size)
    files = files[-a.files:][::-1]
    if a.debian:
        files = debian_files() + files
    tmp = Path(tempfile.mkdtemp(prefix="tarvik-bench-"))
    commands = {
        "ours (compress)": lambda i, o: [dev, "write", i, o, "--gc"],
        "ours (repair)": lambda i, o: [dev, "write", i, o, "--renumber", "--preserve"],
        "qpdf": lambda i, o: ["qpdf", i, o],
        "mutool clean": lambda i, o: ["mutool", "clean", i, o],
    }
    print(f"{'file':42}{'MB':>7}" + "".join(f"{k:>17}" for k in commands) + f"{'qpdf/ours':>11}{'mutool/ours':>13}")
    for f in files:
        best = {}
        for _ in range(a.rounds):
            for name, make in commands.items():
                t = timed(make(f, tmp / "out.pdf"))
                if t is not None:
                    best[name] = min(best.get(name, t), t)
        ours = best.get("ours (compress)")
        row = f"{f.name[:41]:42}{f.stat().st_size / 1e6:7.1f}"
        row += "".join(f"{best[k]:16.3f}s" if k in best else f"{'failed':>17}" for k in commands)
        if ours:
            row += f"{best.get('qpdf', 0) / ours:11.2f}{best.get('mutool clean', 0) / ours:13.2f}"
        print(row)
    shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    main()
